/*
 * Console switches: a request (from the keyboard, an escape sequence or
 * an ioctl, possibly in interrupt context) only records the target and
 * queues console_work; the switch and the redraw run there, in process
 * context under the console lock.
 */
#include "vc_life.h"
#include <qarno/console.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/kbd_kern.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sysfs.h>
#include <qarno/vt_kern.h>
#include <qarno/workqueue.h>

// Carries a console switch from request to screen. set_console checks the target and stores it in
// want_console; console_callback later hands it to change_console under the console lock and then
// serves the other pending flags for unblanking, scrollback and blanking. A completed switch ends
// up in redraw_screen, which moves fg_console and redraws through the back-end.
static void console_callback(work_item *);
DECLARE_WORK(console_work, console_callback);

void schedule_console_callback() { schedule_work(&console_work); }

int set_console(int n)
{
	vc_record *shown = vc_cons[fg_console].d;
	// A graphics console in automatic mode has no process that could be asked to give up the
	// screen, so the request fails at once.
	if (!vc_cons_allocated((unsigned)n) || vt_dont_switch ||
	    (shown && shown->vt_mode.mode == VT_AUTO && shown->mode == KD_GRAPHICS))
		return -EINVAL;
	// A newer request replaces one not yet served: after 2 and then 5, only 5 is switched to.
	want_console = n;
	schedule_console_callback();
	return 0;
}

static void console_callback(work_item *)
{
	console_lock();
	if (want_console >= 0) {
		if (want_console != fg_console && vc_cons_allocated((unsigned)want_console)) {
			hide_cursor(vc_cons[fg_console].d);
			change_console(vc_cons[want_console].d);
		}
		want_console = -1;
	}
	if (do_poke_blanked_console) {
		do_poke_blanked_console = 0;
		poke_blanked_console();
	}
	if (scrollback_delta) {
		vc_record *vc = vc_cons[fg_console].d;
		clear_selection();
		if (vc && vc->mode == KD_TEXT && vc->sw->con_scrolldelta)
			vc->sw->con_scrolldelta(vc, scrollback_delta);
		scrollback_delta = 0;
	}
	if (blank_timer_expired) {
		do_blank_screen(0);
		blank_timer_expired = 0;
	}
	if (vc_cons[fg_console].d)
		vc_notify(vc_cons[fg_console].d, VT_UPDATE);
	console_unlock();
}

void redraw_screen(vc_record *vc, int is_switch)
{
	if (!vc)
		return;
	bool redraw = true;
	if (is_switch) {
		vc_record *old_vc = vc_cons[fg_console].d;
		if (old_vc == vc)
			return;
		// Must be read before the display's foreground pointer changes; a console already visible
		// needs no redraw.
		redraw = !con_is_visible(vc);
		*vc->display_fg = vc;
		fg_console = vc->num;
		if (old_vc) {
			hide_cursor(old_vc);
			if (!con_is_visible(old_vc)) {
				if (old_vc->sw->con_save_screen)
					old_vc->sw->con_save_screen(old_vc);
				set_origin(old_vc);
			}
		}
		if (tty0dev)
			sysfs_notify(&tty0dev->kobj, nullptr, "active");
	} else {
		hide_cursor(vc);
	}
	if (redraw) {
		// con_switch may change can_do_color, and then the attributes in the stored cells no
		// longer fit.
		unsigned old_was_color = vc->can_do_color;
		set_origin(vc);
		int update = vc->sw->con_switch ? vc->sw->con_switch(vc) : 0;
		set_palette(vc);
		if (old_was_color != vc->can_do_color) {
			update_attr(vc);
			clear_buffer_attributes(vc);
		}
		bool drawable = vc->mode != KD_GRAPHICS ||
				(oops_in_progress && vc->panic_force_write && panic_timeout >= 0);
		if (update && drawable)
			do_update_region(vc, vc->origin, (int)(vc->screenbuf_size / 2));
	}
	set_cursor(vc);
	if (is_switch) {
		tasklet_schedule(&keyboard_tasklet);
		compute_shiftstate();
		vc_notify(vc, VT_UPDATE);
	}
}
