/*
 * The keyboard's state per console and the services the virtual
 * terminals call on it. Locks: [K] the keyboard event lock, taken with
 * interrupts off.
 */
#pragma once

#include <qarno/interrupt.h>
#include <qarno/notifier.h>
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

/* LED modes: show the flags, or the value set by ioctl. */
enum : u8 { LED_SHOW_FLAGS = 0, LED_SHOW_IOCTL = 1 };

/* A console's keyboard state: five bytes. [K] */
struct kbd_struct {
	u8 lockstate;
	u8 slockstate;
	u8 ledmode : 2;	/* LED_SHOW_FLAGS or LED_SHOW_IOCTL */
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
/* The keyboard mode it set: unicode when default_utf8 is on, else translate. */
int vt_reset_unicode(int console);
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
/* The handler of the letter type, which is turned into Latin before dispatch: never runs. */
void k_lowercase();

struct input_handler;
/* The input handler "kbd": attaches to devices with keys or sound. */
extern input_handler kbd_handler;

/* Events of the keyboard notifier chain; "stop" is any answer with NOTIFY_STOP_MASK. */
enum : unsigned long {
	KBD_KEYCODE = 1,	 /* value: the keycode; stop skips the key */
	KBD_UNBOUND_KEYCODE = 2, /* no keymap for the shift state, or KBD_KEYCODE stopped */
	KBD_UNICODE = 3,	 /* value: a Unicode keysym; stop skips it */
	KBD_KEYSYM = 4,		 /* value: the keysym; stop skips it */
	KBD_POST_KEYSYM = 5,	 /* after the keysym was handled */
};

struct vc_record;
/* What every notifier event carries. */
struct keyboard_notifier_param {
	vc_record *vc;
	int down;	/* 0 release, 1 press, 2 repeat */
	int shift;	/* the effective shift state */
	int ledstate;	/* the console's LED flags */
	unsigned value;
};

/* An atomic chain: callbacks run with interrupts masked. */
int register_keyboard_notifier(notifier_block *nb);
int unregister_keyboard_notifier(notifier_block *nb);

/* The 8-byte repeat record, in milliseconds. */
struct kbd_repeat {
	int delay;
	int period;
};
static_assert(sizeof(kbd_repeat) == 8);

/* Sends the positive fields to every device with repeat events and writes back what the last one holds. 0. */
int kbd_rate(kbd_repeat *rep);

/* Keyboard modes as user space numbers them. */
enum : unsigned { K_RAW = 0, K_XLATE = 1, K_MEDIUMRAW = 2, K_UNICODE = 3, K_OFF = 4 };
/* Meta handling: set the high bit, or send an ESC prefix. */
enum : unsigned { K_METABIT = 3, K_ESCPREFIX = 4 };

/* User records of the keyboard requests. */
struct kbentry {
	u8 kb_table;	/* keymap: the OR of the modifier bits */
	u8 kb_index;	/* keycode */
	u16 kb_value;	/* keysym, 0xF000 removed */
};
static_assert(sizeof(kbentry) == 4);

struct kbsentry {
	u8 kb_func;
	u8 kb_string[512];
};
static_assert(sizeof(kbsentry) == 513);

struct kbdiacr {
	u8 diacr, base, result;
};
struct kbdiacrs {
	unsigned kb_cnt;
	kbdiacr entries[256];
};
static_assert(sizeof(kbdiacrs) == 772);

struct kbdiacruc {
	u32 diacr, base, result;
};
struct kbdiacrsuc {
	unsigned kb_cnt;
	kbdiacruc entries[256];
};
static_assert(sizeof(kbdiacrsuc) == 3076);

struct kbkeycode {
	unsigned scancode, keycode;
};
static_assert(sizeof(kbkeycode) == 8);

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
