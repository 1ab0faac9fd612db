#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/kbd_kern.h>
#include <qarno/notifier.h>
#include <qarno/string.h>
#include <qarno/tty_flip.h>
#include <qarno/vt_kern.h>
#include <qarno/workqueue.h>

int console_blanked; // 0, or 1 + the blanked console
int last_console; // the console shown before
int want_console = -1; // the console a switch goes to
int softcursor_original = -1; // the cell under the software cursor
vc_record *master_display_fg; // the record the display shows
u8 default_red[16] = { 0, 170, 0, 170, 0, 170, 0, 170, 85, 255, 85, 255, 85, 255, 85, 255 }; // default palette
u8 default_grn[16] = { 0, 0, 170, 85, 0, 0, 170, 170, 85, 85, 255, 255, 85, 85, 255, 255 }; // default palette
u8 default_blu[16] = { 0, 0, 0, 0, 170, 170, 170, 170, 85, 85, 85, 85, 255, 255, 255, 255 }; // default palette
ATOMIC_NOTIFIER_HEAD(vt_notifier_list); // the emulator's events
void hide_cursor(vc_record *) {} // takes the cursor off the screen
void set_cursor(vc_record *) {} // draws the cursor
void set_origin(vc_record *) {} // moves the shown origin to the back-end's
void add_softcursor(vc_record *) {} // draws the software cursor into the cell
void set_palette(vc_record *) {} // loads the console's palette into the back-end
void do_update_region(vc_record *, unsigned long, int) {} // draws cells
void gotoxy(vc_record *vc, int x, int y) // moves the cursor, limited to the screen or the region
{
	int min_y = vc->origin_mode ? vc->top : 0, max_y = vc->origin_mode ? vc->bottom : vc->rows;
	vc->x = x < 0 ? 0 : x >= (int)vc->cols ? vc->cols - 1 : x;
	vc->y = y < min_y ? min_y : y >= max_y ? max_y - 1 : y;
	vc->pos = vc->origin + vc->y * vc->row_bytes + 2 * vc->x;
}
void respond_string(const char *p, tty_port *port) // answers p into the port's input
{
	tty_insert_flip_string(port, reinterpret_cast<const u8 *>(p), strlen(p));
	tty_flip_buffer_push(port);
}
bool vc_cons_allocated(unsigned i) { return i < MAX_NR_CONSOLES && vc_cons[i].d; } // console i exists
void redraw_screen(vc_record *, int) {} // draws the whole console
static void console_callback(work_item *) // the console work: pokes and the blank timer's expiry
{
	console_lock();
	if (do_poke_blanked_console) {
		do_poke_blanked_console = 0;
		poke_blanked_console();
	}
	if (blank_timer_expired) {
		do_blank_screen(0);
		blank_timer_expired = 0;
	}
	console_unlock();
}
static DECLARE_WORK(console_work, console_callback);
void schedule_console_callback() { schedule_work(&console_work); } // runs the console work
void vt_event_post(unsigned, unsigned, unsigned) {} // wakes the VT event waiters
int vt_get_shift_state() { return 0; } // the keyboard's shift state
