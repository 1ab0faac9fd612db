/*
 * Least bodies of what the virtual consoles' lifecycle calls on the
 * emulator, keyboard, screen-memory devices, VT ioctls and blanking
 * until those land.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/kbd_kern.h>
#include <qarno/notifier.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/vt_kern.h>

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

/* Blanking: never blanks. */
int blank_state;
int blank_timer_expired;
int scrollback_delta;
int do_poke_blanked_console;
timer_list console_timer;
/* Blanks nothing when the delay has passed. */
void blank_screen_t(unsigned long) {}
