/*
 * Bodies the emulator calls until their owners' code lands.
 */
#include <qarno/console.h>
#include <qarno/errno.h>
#include <qarno/console_struct.h>
#include <qarno/kbd_kern.h>
#include <qarno/vt_kern.h>

/* Process-controlled switching state back to automatic. */
void reset_vc(vc_record *vc) { vc->vt_mode = {}; vc->vt_pid = nullptr; vc->vt_newvt = -1; }
/* The console's keyboard back to its defaults: nothing kept yet. */
void vt_reset_keyboard(int) {}
/* The speaker: no sound. */
void kd_mksound(unsigned, unsigned) {}
/* Keyboard mode bits: none kept, all clear. */
int vt_get_kbd_mode_bit(int, int) { return 0; }
void vt_set_kbd_mode_bit(int, int) {}
void vt_clr_kbd_mode_bit(int, int) {}
/* LEDs: not shown. */
void vt_set_led_state(int, int) {}
