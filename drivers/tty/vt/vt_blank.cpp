/*
 * Screen blanking. After blankinterval seconds without a poke the shown
 * console blanks (blank_state 1 -> 0); with both vesa_off_interval and
 * vesa_blank_mode set it enters the power-saving mode vesa_blank_mode + 1
 * vesa_off_interval ticks later (1 -> 2 -> 0). A poke or an unblank
 * re-arms the timer. The timer only flags its expiry: the console work
 * blanks, under the console lock.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/timer.h>
#include <qarno/vt_kern.h>
#include <qarno/workqueue.h>

int blankinterval = 600;
kernel_param_named("consoleblank", blankinterval, param_ops_int, 0444);
int vesa_off_interval;
int vesa_blank_mode;
int blank_state;
int blank_timer_expired;
int ignore_poke;
int (*console_blank_hook)(int);
int scrollback_delta;
int do_poke_blanked_console;

constinit timer_list console_timer = {
	.entry = { nullptr, nullptr },
	.expires = 0,
	.base = &boot_tvec_bases,
	.function = blank_screen_t,
	.data = 0,
	.slack = -1,
};

static void arm_blank_timer()
{
	mod_timer(&console_timer, jiffies + (unsigned long)blankinterval * HZ);
	blank_state = BLANK_NORMAL_WAIT;
}

static int con_blank(vc_record *vc, int mode, int mode_switch)
{
	return vc->sw->con_blank ? vc->sw->con_blank(vc, mode, mode_switch) : 0;
}

static void save_screen(vc_record *vc)
{
	if (vc->sw->con_save_screen)
		vc->sw->con_save_screen(vc);
}

void blank_screen_t(unsigned long)
{
	if (!keventd_up()) {
		mod_timer(&console_timer, jiffies + (unsigned long)blankinterval * HZ);
		return;
	}
	blank_timer_expired = 1;
	schedule_console_callback();
}

void do_blank_screen(int entering_gfx)
{
	vc_record *vc = vc_cons[fg_console].d;
	if (!vc)
		return;
	if (console_blanked) {
		if (blank_state == BLANK_VESA_WAIT) {
			blank_state = BLANK_OFF;
			con_blank(vc, vesa_blank_mode + 1, 0);
		}
		return;
	}
	if (entering_gfx) {
		hide_cursor(vc);
		save_screen(vc);
		con_blank(vc, -1, 1);
		console_blanked = fg_console + 1;
		blank_state = BLANK_OFF;
		set_origin(vc);
		return;
	}
	if (blank_state != BLANK_NORMAL_WAIT)
		return;
	blank_state = BLANK_OFF;
	/* A graphics console is only marked: its owner draws it. */
	if (vc->mode != KD_TEXT) {
		console_blanked = fg_console + 1;
		return;
	}
	hide_cursor(vc);
	del_timer_sync(&console_timer);
	blank_timer_expired = 0;
	save_screen(vc);
	int moved = con_blank(vc, vesa_off_interval ? 1 : vesa_blank_mode + 1, 0);
	console_blanked = fg_console + 1;
	if (moved)
		set_origin(vc);
	if (console_blank_hook && console_blank_hook(1))
		return;
	if (vesa_off_interval && vesa_blank_mode) {
		blank_state = BLANK_VESA_WAIT;
		mod_timer(&console_timer, jiffies + vesa_off_interval);
	}
	vt_event_post(VT_EVENT_BLANK, vc->num, vc->num);
}

void do_unblank_screen(int leaving_gfx)
{
	ignore_poke = 0;
	if (!console_blanked)
		return;
	if (!vc_cons_allocated(fg_console)) {
		printk(KERN_WARNING "unblank_screen: tty %d not allocated ??\n", fg_console + 1);
		return;
	}
	vc_record *vc = vc_cons[fg_console].d;
	/* An oops may still show itself on a console in graphics mode. */
	bool force = oops_in_progress && vc->panic_force_write && panic_timeout >= 0;
	if (vc->mode != KD_TEXT && !force)
		return;
	if (blankinterval)
		arm_blank_timer();
	console_blanked = 0;
	if (con_blank(vc, 0, leaving_gfx) || force)
		redraw_screen(vc, 0);
	if (console_blank_hook)
		console_blank_hook(0);
	set_palette(vc);
	set_cursor(vc);
	vt_event_post(VT_EVENT_UNBLANK, vc->num, vc->num);
}

void unblank_screen() { do_unblank_screen(0); }

void poke_blanked_console()
{
	del_timer(&console_timer);
	blank_timer_expired = 0;
	vc_record *vc = vc_cons[fg_console].d;
	if (ignore_poke || !vc || vc->mode == KD_GRAPHICS)
		return;
	if (console_blanked)
		unblank_screen();
	else if (blankinterval)
		arm_blank_timer();
}

static void scrolldelta(int lines)
{
	scrollback_delta += lines;
	schedule_console_callback();
}

void scrollback(vc_record *vc, int lines) { scrolldelta(-(lines ? lines : (int)vc->rows / 2)); }

void scrollfront(vc_record *vc, int lines) { scrolldelta(lines ? lines : (int)vc->rows / 2); }
