/*
 * Least bodies of what the virtual consoles' lifecycle calls on the
 * emulator, keyboard, screen-memory devices and VT ioctls
 * until those land.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/kbd_kern.h>
#include <qarno/notifier.h>
#include <qarno/string.h>
#include <qarno/vt_kern.h>

/* Consumes everything. */
int do_con_write(tty_struct *, const u8 *, int count) { return count; }

/* Keyboard: no state to change, no LEDs to refresh. */
static void no_leds(unsigned long) {}
DECLARE_TASKLET(keyboard_tasklet, no_leds, 0);
int kbd_init() { return 0; }
void vt_kbd_con_start(int) {}
void vt_kbd_con_stop(int) {}
void compute_shiftstate() {}

/* Screen-memory devices: none yet. */
int vcs_init() { return 0; }
void vcs_make_sysfs(int) {}
void vcs_remove_sysfs(int) {}

/* VT ioctls: a switch happens at once, nothing is posted, no request is known. */
u8 vt_dont_switch;
void change_console(vc_record *new_vc) { redraw_screen(new_vc, 1); }
void vt_event_post(unsigned, unsigned, unsigned) {}
void vc_SAK(work_item *) {}
int vt_ioctl(tty_struct *, unsigned, unsigned long) { return -ENOIOCTLCMD; }
