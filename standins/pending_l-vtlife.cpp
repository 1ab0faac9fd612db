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

/* Emulator globals. */
int last_console;
int want_console = -1;
tty_driver *console_driver;
vc_record *master_display_fg;
int default_utf8 = 1;
int global_cursor_default = -1;
ATOMIC_NOTIFIER_HEAD(vt_notifier_list);

/* Takes the back-end's size and points the record at the shared display and its own map. */
void visual_init(vc_record *vc, int num, int init)
{
	vc->num = (u16)num;
	vc->sw = con_driver_map[num] ? con_driver_map[num] : conswitchp;
	vc->display_fg = &master_display_fg;
	vc->uni_pagedir_loc = &vc->uni_pagedir;
	vc->hi_font_mask = 0;
	vc->complement_mask = 0;
	vc->can_do_color = 0;
	vc->sw->con_init(vc, init);
	vc->row_bytes = vc->cols << 1;
	vc->screenbuf_size = vc->rows * vc->row_bytes;
	vc->bottom = vc->rows;
}
/* Fills the screen with blanks, utf from default_utf8, cursor home. */
void vc_init(vc_record *vc, unsigned rows, unsigned cols, int do_clear)
{
	vc->rows = rows;
	vc->cols = cols;
	vc->row_bytes = cols << 1;
	vc->utf = default_utf8 ? 1 : 0;
	vc->erase_char = 0x0720;
	init_waitqueue_head(&vc->paste_wait);
	vc->origin = (unsigned long)vc->screenbuf;
	vc->scr_end = vc->origin + vc->screenbuf_size;
	vc->visible_origin = vc->origin;
	vc->top = 0;
	vc->bottom = rows;
	if (do_clear)
		for (unsigned i = 0; i < vc->screenbuf_size / 2; i++)
			vc->screenbuf[i] = vc->erase_char;
	gotoxy(vc, 0, 0);
}
/* The screen is the record's own buffer. */
void set_origin(vc_record *vc)
{
	vc->origin = (unsigned long)vc->screenbuf;
	vc->visible_origin = vc->origin;
	vc->scr_end = vc->origin + vc->screenbuf_size;
	vc->pos = vc->origin + vc->row_bytes * vc->y + 2 * vc->x;
}
/* Keeps the cursor's place. */
void save_cur(vc_record *vc)
{
	vc->saved_x = vc->x;
	vc->saved_y = vc->y;
}
/* Nothing: attributes are not kept. */
void update_attr(vc_record *) {}
/* Clamps and places the cursor. */
void gotoxy(vc_record *vc, int new_x, int new_y)
{
	if (new_x < 0)
		new_x = 0;
	else if (new_x >= (int)vc->cols)
		new_x = (int)vc->cols - 1;
	if (new_y < 0)
		new_y = 0;
	else if (new_y >= (int)vc->rows)
		new_y = (int)vc->rows - 1;
	vc->x = (unsigned)new_x;
	vc->y = (unsigned)new_y;
	vc->pos = vc->origin + vc->y * vc->row_bytes + 2 * vc->x;
}
/* Nothing: the screen is not erased. */
void csi_J(vc_record *, int) {}
/* Nothing: no cursor is drawn. */
void set_cursor(vc_record *) {}
void hide_cursor(vc_record *) {}
void do_update_region(vc_record *, unsigned long, int) {}
void set_palette(vc_record *) {}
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

/* Blanking: never blanks. */
int blankinterval = 600;
int blank_state;
int blank_timer_expired;
int scrollback_delta;
int do_poke_blanked_console;
timer_list console_timer;
void poke_blanked_console() {}
void do_blank_screen(int) {}
/* Blanks nothing when the delay has passed. */
void blank_screen_t(unsigned long) {}
