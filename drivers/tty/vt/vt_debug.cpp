/*
 * The kernel debugger's use of a console: it is shown in text mode and
 * unblanked while the debugger runs, and put back as it was afterwards.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/vt_kern.h>

static int saved_fg_console, saved_last_console, saved_want_console, saved_console_blanked;
static u8 saved_vc_mode;
/* The console whose mode was saved: the mode goes back to it, shown or not. */
static vc_record *saved_vc;

int con_debug_enter(vc_record *vc)
{
	saved_fg_console = fg_console;
	saved_last_console = last_console;
	saved_want_console = want_console;
	saved_vc = vc;
	saved_vc_mode = vc->mode;
	saved_console_blanked = console_blanked;
	vc->mode = KD_TEXT;
	console_blanked = 0;
	return vc->sw->con_debug_enter ? vc->sw->con_debug_enter(vc) : 0;
}

int con_debug_leave()
{
	fg_console = saved_fg_console;
	last_console = saved_last_console;
	want_console = saved_want_console;
	console_blanked = saved_console_blanked;
	if (saved_vc)
		saved_vc->mode = saved_vc_mode;
	vc_record *vc = vc_cons[fg_console].d;
	return vc->sw->con_debug_leave ? vc->sw->con_debug_leave(vc) : 0;
}
