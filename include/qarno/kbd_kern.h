/*
 * The keyboard's state per console and the services the virtual
 * terminals call on it. Locks: [K] the keyboard event lock, taken with
 * interrupts off.
 */
#pragma once

#include <qarno/interrupt.h>
#include <qarno/types.h>

/* Keyboard modes. */
enum : u8 {
	VC_XLATE = 0,
	VC_MEDIUMRAW = 1,
	VC_RAW = 2,
	VC_UNICODE = 3,
	VC_OFF = 4,
};

/* Mode-flag bits. */
enum : int {
	VC_APPLIC = 0,	/* application keypad */
	VC_CKMODE = 1,	/* cursor keys send ESC O */
	VC_REPEAT = 2,	/* auto-repeat */
	VC_CRLF = 3,	/* Enter sends CR LF */
	VC_META = 4,	/* meta sends an ESC prefix */
};

/* LED flag bits. */
enum : u8 { VC_SCROLLOCK = 0, VC_NUMLOCK = 1, VC_CAPSLOCK = 2, VC_KANALOCK = 3 };

/* A console's keyboard state: five bytes. [K] */
struct kbd_struct {
	u8 lockstate;
	u8 slockstate;
	u8 ledmode : 1;	/* 0 show the flags, 1 the value set by ioctl */
	u8 ledflagstate : 4;
	u8 default_ledflagstate : 4;
	u8 kbdmode : 3;
	u8 modeflags : 5;
};
static_assert(sizeof(kbd_struct) == 5);

extern kbd_struct kbd_table[];

int vt_get_kbd_mode_bit(int console, int bit);
void vt_set_kbd_mode_bit(int console, int bit);
void vt_clr_kbd_mode_bit(int console, int bit);
void vt_set_led_state(int console, int leds);
void vt_reset_keyboard(int console);
void vt_reset_unicode(int console);
void vt_kbd_con_start(int console);
void vt_kbd_con_stop(int console);
int vt_get_shift_state();
void compute_shiftstate();
int vt_get_leds(int console, int flag);
/* Sounds hz for ticks (0: until stopped); hz 0 stops. */
void kd_mksound(unsigned hz, unsigned ticks);
void kd_nosound(unsigned long ignored);
/* Refreshes the shown console's LEDs. */
extern tasklet keyboard_tasklet;
int kbd_init();

/* The 8-byte repeat record, in milliseconds. */
struct kbd_repeat {
	int delay;
	int period;
};
static_assert(sizeof(kbd_repeat) == 8);

/* Sends the positive fields to every device with repeat events and writes back what the last one holds. 0. */
int kbd_rate(kbd_repeat *rep);

/* The keyboard requests of the VT ioctls: user records are user memory; perm: the caller may change the console. */
int vt_do_kdskbmode(int console, unsigned arg);
int vt_do_kdgkbmode(int console);
int vt_do_kdskbmeta(int console, unsigned arg);
int vt_do_kdgkbmeta(int console);
int vt_do_kbkeycode_ioctl(int cmd, void *arg, int perm);
int vt_do_kdsk_ioctl(int cmd, void *arg, int perm, int console);
int vt_do_kdgkb_ioctl(int cmd, void *arg, int perm);
int vt_do_diacrit(unsigned cmd, void *arg, int perm);
int vt_do_kdskled(int console, int cmd, unsigned long arg, int perm);
