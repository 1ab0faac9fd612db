/*
 * The virtual terminals' screen model: each console's cells, cursor,
 * attributes and modes, the set-up of a record on its display back-end,
 * and the drawing of changed cells through that back-end.
 */
#include <qarno/bug.h>
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/consolemap.h>
#include <qarno/kbd_kern.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>
#include <qarno/vt_kern.h>
#include "vt_emul.h"

// Keeps each console as an array of 16-bit cells, glyph in the low byte and attribute in the high
// one, and changes that memory first, then asks the back-end in sw to paint it. A new record goes
// through visual_init, which picks the back-end and learns the size, then gets its screenbuf, then
// vc_init, which ends in reset_terminal. From there the cursor methods keep x, y and pos in step,
// and the erase and scroll methods fill with erase_char, which update_attr derives from the
// current colours. The drawing and cursor entry points expect the console lock.
vc vc_cons[MAX_NR_CONSOLES];
int fg_console;
int last_console;
int want_console = -1;
int console_blanked;
tty_driver *console_driver;
vc_record *master_display_fg;
// The cell under the software cursor as it was before add_softcursor altered it, or -1 when none
// is drawn. One value serves all consoles, so one such cursor can exist at a time.
int softcursor_original = -1;
constinit const consw *conswitchp;
ATOMIC_NOTIFIER_HEAD(vt_notifier_list);

const u8 color_table[16] = { 0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15 };
// Copied into a console by load_default_palette, so a later change through the parameters reaches
// a console at its next palette reset or set-up.
u8 default_red[16] = { 0, 170, 0, 170, 0, 170, 0, 170, 85, 255, 85, 255, 85, 255, 85, 255 };
u8 default_grn[16] = { 0, 0, 170, 85, 0, 0, 170, 170, 85, 85, 255, 255, 85, 85, 255, 255 };
u8 default_blu[16] = { 0, 0, 0, 0, 170, 170, 170, 170, 85, 85, 85, 85, 255, 255, 255, 255 };

int default_utf8 = 1;
// -1 means not chosen: vc_allocate turns it into 1, while a 0 or 1 given by parameter stays.
int global_cursor_default = -1;
int cur_default = CUR_UNDERLINE;
int default_italic_color = 2;
int default_underline_color = 3;

kernel_param_named("vt.default_utf8", default_utf8, param_ops_int, 0644);
kernel_param_named("vt.global_cursor_default", global_cursor_default, param_ops_int, 0644);
kernel_param_named("vt.cur_default", cur_default, param_ops_int, 0644);
kernel_param_named("vt.italic", default_italic_color, param_ops_int, 0644);
kernel_param_named("vt.underline", default_underline_color, param_ops_int, 0644);
static constinit param_array_arg red_arg = { 16, 1, nullptr, &param_ops_byte, default_red };
static constinit param_array_arg grn_arg = { 16, 1, nullptr, &param_ops_byte, default_grn };
static constinit param_array_arg blu_arg = { 16, 1, nullptr, &param_ops_byte, default_blu };
kernel_param_named("vt.default_red", red_arg, param_array_ops, 0644);
kernel_param_named("vt.default_grn", grn_arg, param_array_ops, 0644);
kernel_param_named("vt.default_blu", blu_arg, param_array_ops, 0644);

void vt_warn_unlocked(int line)
{
	// An oops may print without the lock, so no warning is raised then.
	if (!is_console_locked() && !oops_in_progress)
		warn_slowpath_null(WARN_SITE("drivers/tty/vt/vt"), line);
}

int register_vt_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&vt_notifier_list, nb);
}

int unregister_vt_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&vt_notifier_list, nb);
}

void vt_notify_write(vc_record *vc, unsigned c)
{
	vt_notifier_param param = { vc, c };
	atomic_notifier_call_chain(&vt_notifier_list, VT_WRITE, &param);
}

// True when a listener answered NOTIFY_STOP to the character; other answers, NOTIFY_DONE included,
// give false.
bool vt_notify_prewrite(vc_record *vc, unsigned c)
{
	vt_notifier_param param = { vc, c };
	return atomic_notifier_call_chain(&vt_notifier_list, VT_PREWRITE, &param) == NOTIFY_STOP;
}

/* ---- Drawing ---- */

void do_update_region(vc_record *vc, unsigned long start, int count)
{
	u16 *p = cell_at(start);
	int x, y;
	unsigned long next_row;
	if (vc->sw->con_getxy) {
		next_row = vc->sw->con_getxy(vc, start, &x, &y);
	} else {
		// Addresses count bytes, two a cell: with 80 columns, a start 340 bytes past origin is
		// offset 170, so x is 10 and y is 2.
		int offset = (start - vc->origin) / 2;
		x = offset % vc->cols;
		y = offset / vc->cols;
		next_row = start + 2 * (vc->cols - x);
	}
	while (count > 0) {
		u16 *run = p;
		int run_x = x;
		u16 run_attr = *p & 0xff00;
		while (x < (int)vc->cols && count > 0) {
			u16 attr = *p & 0xff00;
			// The attribute changed, so the run up to here is painted and a new one begins at this
			// cell.
			if (attr != run_attr) {
				vc->sw->con_putcs(vc, run, p - run, y, run_x);
				run_x = x;
				run = p;
				run_attr = attr;
			}
			x++;
			p++;
			count--;
		}
		if (p > run)
			vc->sw->con_putcs(vc, run, p - run, y, run_x);
		if (count <= 0)
			break;
		x = 0;
		y++;
		// Rows need not follow each other in memory when the back-end has con_getxy, so the
		// address it gave for the next row is used. Otherwise p already stands there.
		if (vc->sw->con_getxy) {
			p = cell_at(next_row);
			next_row = vc->sw->con_getxy(vc, next_row, nullptr, nullptr);
		}
	}
}

void update_region(vc_record *vc, unsigned long start, int count)
{
	WARN_CONSOLE_UNLOCKED();
	if (vc_drawn(vc)) {
		// The software cursor lives in the cell itself, so it is taken out before the cells are
		// read; otherwise its altered colours would be painted as text.
		hide_cursor(vc);
		do_update_region(vc, start, count);
		set_cursor(vc);
	}
}

/* ---- Attributes ---- */

u8 build_attr(vc_record *vc, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse, u8 italic)
{
	if (vc->sw->con_build_attr)
		return vc->sw->con_build_attr(vc, color, intensity, blink, underline, reverse, italic);
	if (!vc->can_do_color)
		return intensity | italic << 1 | underline << 2 | reverse << 3 | blink << 7;
	u8 a = color;
	if (italic)
		a = (a & 0xf0) | vc->it_color;
	else if (underline)
		a = (a & 0xf0) | vc->ul_color;
	else if (intensity == 0)
		a = (a & 0xf0) | vc->half_color;
	// Swaps the two three-bit colours and leaves bits 3 and 7 in place: 0x1e becomes 0x08 | 0x61 =
	// 0x69, and 0x07 becomes 0x70.
	if (reverse)
		a = (a & 0x88) | (((a >> 4) | (a << 4)) & 0x77);
	if (blink)
		a ^= 0x80;
	if (intensity == 2)
		a ^= 0x08;
	// Moves the attribute up one bit, which leaves bit 8 of the cell to the glyph and drops the
	// top attribute bit.
	if (attr_shifted(vc))
		a <<= 1;
	return a;
}

void update_attr(vc_record *vc)
{
	// Reverse text on a reversed screen comes out normal, hence the exclusive or.
	vc->attr = build_attr(vc, vc->color, vc->intensity, vc->blink, vc->underline,
			      vc->reverse ^ vc->reverse_screen, vc->italic);
	// Blanks follow the colour, blink and screen reversal but not the text's underline, italic,
	// intensity or own reverse, so erased areas look uniform.
	vc->erase_char = build_attr(vc, vc->color, 1, vc->blink, 0, vc->reverse_screen, 0) << 8 | ' ';
}

void vt_default_attr(vc_record *vc)
{
	vc->intensity = 1;
	vc->italic = vc->underline = vc->blink = vc->reverse = 0;
	vc->color = vc->def_color;
}

/* ---- Cursor ---- */

void add_softcursor(vc_record *vc)
{
	u16 *p = cell_at(vc->pos);
	int cell = *p, type = vc->cursor_type;
	if (!(type & CUR_SW) || softcursor_original != -1)
		return;
	softcursor_original = cell;
	// Bits 16-23 of the type are set in the attribute, then bits 8-15 are flipped. If only 0x7000
	// is flipped, 0x0741 becomes 0x7741; with CUR_INVERT_FG_BG the equal foreground and background
	// are then told apart, giving 0x7041.
	cell |= (type >> 8) & 0xff00;
	cell ^= type & 0xff00;
	if ((type & CUR_ALWAYS_BG) && (softcursor_original & 0x7000) == (cell & 0x7000))
		cell ^= 0x7000;
	if ((type & CUR_INVERT_FG_BG) && (cell & 0x0700) == ((cell & 0x7000) >> 4))
		cell ^= 0x0700;
	*p = cell;
	if (vc_drawn(vc))
		vc->sw->con_putc(vc, cell, vc->y, vc->x);
}

void hide_cursor(vc_record *vc)
{
	WARN_CONSOLE_UNLOCKED();
	if (vc == sel_cons)
		clear_selection();
	vc->sw->con_cursor(vc, CM_ERASE);
	// The saved cell goes back at the current pos, so the cursor must be hidden before pos or
	// origin moves.
	if (softcursor_original != -1) {
		*cell_at(vc->pos) = softcursor_original;
		if (vc_drawn(vc))
			vc->sw->con_putc(vc, softcursor_original, vc->y, vc->x);
		softcursor_original = -1;
	}
}

void set_cursor(vc_record *vc)
{
	WARN_CONSOLE_UNLOCKED();
	if (!con_is_visible(vc) || console_blanked || vc->mode == KD_GRAPHICS)
		return;
	if (vc->cursor_visible) {
		if (vc == sel_cons)
			clear_selection();
		add_softcursor(vc);
		if ((vc->cursor_type & 0x0f) != CUR_NONE)
			vc->sw->con_cursor(vc, CM_DRAW);
	} else {
		hide_cursor(vc);
	}
}

/* ---- Positions and scrolling ---- */

void gotoxy(vc_record *vc, int new_x, int new_y)
{
	int min_y, max_y;
	if (new_x < 0)
		vc->x = 0;
	else if (new_x >= (int)vc->cols)
		vc->x = vc->cols - 1;
	else
		vc->x = new_x;
	if (vc->origin_mode) {
		min_y = vc->top;
		max_y = vc->bottom;
	} else {
		min_y = 0;
		max_y = vc->rows;
	}
	if (new_y < min_y)
		vc->y = min_y;
	else if (new_y >= max_y)
		vc->y = max_y - 1;
	else
		vc->y = new_y;
	vc->pos = vc->origin + vc->y * vc->row_bytes + (vc->x << 1);
	vc->need_wrap = 0;
}

void gotoxay(vc_record *vc, int new_x, int new_y)
{
	gotoxy(vc, new_x, vc->origin_mode ? vc->top + new_y : new_y);
}

// Call this after screenbuf, its size or the visibility changes. A shown console may live where
// the back-end says; otherwise, or when con_set_origin returns zero, origin is the start of
// screenbuf. The end and pos are derived from origin, so they are recomputed with it.
void set_origin(vc_record *vc)
{
	WARN_CONSOLE_UNLOCKED();
	if (!con_is_visible(vc) || !vc->sw->con_set_origin || !vc->sw->con_set_origin(vc))
		vc->origin = (unsigned long)vc->screenbuf;
	vc->visible_origin = vc->origin;
	vc->scr_end = vc->origin + vc->screenbuf_size;
	vc->pos = vc->origin + vc->row_bytes * vc->y + 2 * vc->x;
}

/* A count of the whole region or more erases all of it: no old line may stay behind. */
void scrup(vc_record *vc, unsigned t, unsigned b, int nr)
{
	if (t + nr > b)
		nr = b - t;
	if (b > vc->rows || t >= b || nr < 1)
		return;
	// A true answer ends the call with no cell moved here, so the back-end must have done the
	// whole scroll.
	if (con_is_visible(vc) && vc->sw->con_scroll(vc, t, b, SM_UP, nr))
		return;
	u16 *d = cell_at(vc->origin + vc->row_bytes * t);
	u16 *s = cell_at(vc->origin + vc->row_bytes * (t + nr));
	// With nr equal to the region's height the move covers zero cells and the fill covers the
	// whole region.
	cells_move(d, s, (b - t - nr) * vc->cols);
	cells_fill(d + (b - t - nr) * vc->cols, vc->erase_char, vc->cols * nr);
}

void scrdown(vc_record *vc, unsigned t, unsigned b, int nr)
{
	if (t + nr > b)
		nr = b - t;
	if (b > vc->rows || t >= b || nr < 1)
		return;
	if (con_is_visible(vc) && vc->sw->con_scroll(vc, t, b, SM_DOWN, nr))
		return;
	u16 *s = cell_at(vc->origin + vc->row_bytes * t);
	unsigned step = vc->cols * nr;
	// The move must come before the fill, which overwrites the rows being moved.
	cells_move(s + step, s, (b - t - nr) * vc->cols);
	cells_fill(s, vc->erase_char, step);
}

// Scrolls only from the last row of the region. A cursor below the region moves down until the
// last screen row and then stays, with no scroll. The column is kept.
void lf(vc_record *vc)
{
	if (vc->y + 1 == vc->bottom) {
		scrup(vc, vc->top, vc->bottom, 1);
	} else if (vc->y < vc->rows - 1) {
		vc->y++;
		vc->pos += vc->row_bytes;
	}
	vc->need_wrap = 0;
	vt_notify_write(vc, '\n');
}

void vt_ri(vc_record *vc)
{
	if (vc->y == vc->top) {
		scrdown(vc, vc->top, vc->bottom, 1);
	} else if (vc->y > 0) {
		vc->y--;
		vc->pos -= vc->row_bytes;
	}
	vc->need_wrap = 0;
}

void vt_cr(vc_record *vc)
{
	vc->pos -= vc->x << 1;
	vc->x = 0;
	vc->need_wrap = 0;
	vt_notify_write(vc, '\r');
}

void vt_bs(vc_record *vc)
{
	if (vc->x) {
		vc->pos -= 2;
		vc->x--;
		vc->need_wrap = 0;
		vt_notify_write(vc, '\b');
	}
}

void vt_ht(vc_record *vc)
{
	// pos goes back to column 0 first, so that the final x can simply be added.
	vc->pos -= vc->x << 1;
	while (vc->x < vc->cols - 1) {
		vc->x++;
		// The bitmap holds 256 columns; past them there are no stops and the cursor runs to the
		// last column. With the default stops, column 3 goes to 8.
		if (vc->x < 256 && (vc->tab_stop[vc->x >> 5] & (1u << (vc->x & 31))))
			break;
	}
	vc->pos += vc->x << 1;
	vt_notify_write(vc, '\t');
}

// Cells pushed beyond the row's end are lost. nr must not exceed the cells from the cursor to the
// row's end, as rest - nr is unsigned.
void vt_insert_char(vc_record *vc, unsigned nr)
{
	u16 *p = cell_at(vc->pos);
	unsigned rest = vc->cols - vc->x;
	cells_move(p + nr, p, rest - nr);
	cells_fill(p, vc->erase_char, nr);
	vc->need_wrap = 0;
	if (vc_drawn(vc))
		do_update_region(vc, vc->pos, rest);
}

void csi_J(vc_record *vc, int vpar)
{
	unsigned long start;
	unsigned count;
	switch (vpar) {
	case 0:
		start = vc->pos;
		count = (vc->scr_end - vc->pos) >> 1;
		break;
	case 1:
		start = vc->origin;
		// The cursor's own cell is included: at row 1, column 4 of 80 columns, 168 bytes make 84
		// cells, plus one.
		count = ((vc->pos - vc->origin) >> 1) + 1;
		break;
	case 3:
		// Clears the whole of screenbuf too, then falls through, because origin may point into the
		// back-end's memory instead.
		cells_fill(vc->screenbuf, vc->erase_char, vc->screenbuf_size >> 1);
		set_origin(vc);
		[[fallthrough]];
	case 2:
		start = vc->origin;
		count = vc->cols * vc->rows;
		break;
	default:
		return;
	}
	cells_fill(cell_at(start), vc->erase_char, count);
	if (vc_drawn(vc))
		do_update_region(vc, start, count);
	vc->need_wrap = 0;
}

void vt_save_cur(vc_record *vc)
{
	vc->saved_x = vc->x;
	vc->saved_y = vc->y;
	vc->saved_intensity = vc->intensity;
	vc->saved_italic = vc->italic;
	vc->saved_underline = vc->underline;
	vc->saved_blink = vc->blink;
	vc->saved_reverse = vc->reverse;
	vc->saved_charset = vc->charset;
	vc->saved_color = vc->color;
	vc->saved_g0 = vc->g0_charset;
	vc->saved_g1 = vc->g1_charset;
}

void vt_restore_cur(vc_record *vc)
{
	// gotoxy clamps the saved position, which may lie outside the present region or screen.
	gotoxy(vc, vc->saved_x, vc->saved_y);
	vc->intensity = vc->saved_intensity;
	vc->italic = vc->saved_italic;
	vc->underline = vc->saved_underline;
	vc->blink = vc->saved_blink;
	vc->reverse = vc->saved_reverse;
	vc->charset = vc->saved_charset;
	vc->color = vc->saved_color;
	vc->g0_charset = vc->saved_g0;
	vc->g1_charset = vc->saved_g1;
	// The translation table and the attribute byte are not saved, so both are derived again from
	// the restored fields.
	vc->translate = set_translate(vc->charset ? vc->g1_charset : vc->g0_charset, vc);
	update_attr(vc);
	vc->need_wrap = 0;
}

/* ---- Palette, reset and set-up ---- */

void set_palette(vc_record *vc)
{
	WARN_CONSOLE_UNLOCKED();
	// In graphics mode only the record's palette is kept; the back-end is not called.
	if (vc->mode != KD_GRAPHICS && vc->sw->con_set_palette)
		vc->sw->con_set_palette(vc, color_table);
}

static void load_default_palette(vc_record *vc)
{
	for (int j = 0, k = 0; j < 16; j++) {
		vc->palette[k++] = default_red[j];
		vc->palette[k++] = default_grn[j];
		vc->palette[k++] = default_blu[j];
	}
}

void reset_palette(vc_record *vc)
{
	load_default_palette(vc);
	set_palette(vc);
}

// The order carries meaning: region and origin mode are reset before gotoxy, so home is the real
// corner, and update_attr runs before csi_J, which fills with the new erase_char. Saving the
// cursor here gives a later restore without a save the reset state.
void reset_terminal(vc_record *vc, int do_clear)
{
	WARN_CONSOLE_UNLOCKED();
	vc->top = 0;
	vc->bottom = vc->rows;
	vc->state = ST_NORMAL;
	vc->ques = 0;
	vc->translate = set_translate(LAT1_MAP, vc);
	vc->g0_charset = LAT1_MAP;
	vc->g1_charset = GRAF_MAP;
	vc->charset = 0;
	vc->need_wrap = 0;
	vc->report_mouse = 0;
	vc->utf = default_utf8;
	vc->utf_count = 0;
	vc->disp_ctrl = 0;
	vc->toggle_meta = 0;
	vc->reverse_screen = 0;
	vc->origin_mode = 0;
	vc->insert_mode = 0;
	vc->autowrap = 1;
	vc->cursor_visible = global_cursor_default & 1;
	vt_reset_keyboard(vc->num);
	vc->cursor_type = cur_default;
	vc->complement_mask = vc->saved_complement_mask;
	vt_default_attr(vc);
	update_attr(vc);
	memset(vc->tab_stop, 0, sizeof(vc->tab_stop));
	// One bit a column, every eighth one set: 8, 16, 24 in this word, then 32, 40 and so on up to
	// 248. Column 0 has none.
	vc->tab_stop[0] = 0x01010100;
	for (int i = 1; i < 8; i++)
		vc->tab_stop[i] = 0x01010101;
	vc->bell_pitch = DEFAULT_BELL_PITCH;
	vc->bell_duration = DEFAULT_BELL_DURATION;
	gotoxy(vc, 0, 0);
	vt_save_cur(vc);
	if (do_clear)
		csi_J(vc, 2);
}

// Needs sw and screenbuf in place. The geometry is set before set_origin, which uses it, and
// def_color before reset_terminal, which copies it into the current colour.
void vc_init(vc_record *vc, unsigned rows, unsigned cols, int do_clear)
{
	vc->cols = cols;
	vc->rows = rows;
	vc->row_bytes = cols << 1;
	vc->screenbuf_size = vc->rows * vc->row_bytes;
	set_origin(vc);
	vc->pos = vc->origin;
	reset_vc(vc);
	load_default_palette(vc);
	vc->def_color = 0x07;
	vc->ul_color = default_underline_color;
	vc->it_color = default_italic_color;
	vc->half_color = 0x08;
	init_waitqueue_head(&vc->paste_wait);
	reset_terminal(vc, do_clear);
}

void visual_init(vc_record *vc, int num, int init)
{
	if (vc->sw)
		module_put(vc->sw->owner);
	// The console's own mapping wins over the boot default; one of the two must be set, as sw is
	// used at once.
	vc->sw = con_driver_map[num] ? con_driver_map[num] : conswitchp;
	try_module_get(vc->sw->owner);
	vc->num = num;
	vc->display_fg = &master_display_fg;
	vc->uni_pagedir_loc = &vc->uni_pagedir;
	vc->uni_pagedir = nullptr;
	// Cleared before con_init so that whatever the back-end sets there stands.
	vc->hi_font_mask = 0;
	vc->complement_mask = 0;
	vc->can_do_color = 0;
	vc->panic_force_write = 0;
	vc->sw->con_init(vc, init);
	// Zero means the back-end chose no mask. The default flips both three-bit colours on a colour
	// screen and one attribute bit on a monochrome one.
	if (!vc->complement_mask)
		vc->complement_mask = vc->can_do_color ? 0x7700 : 0x0800;
	vc->saved_complement_mask = vc->complement_mask;
	vc->row_bytes = vc->cols << 1;
	// vc_allocate sizes screenbuf by this, so it must follow con_init.
	vc->screenbuf_size = vc->rows * vc->row_bytes;
}

/* ---- Answers ---- */

void respond_string(const char *p, tty_port *port)
{
	while (*p)
		tty_insert_flip_char(port, *p++, 0);
	tty_schedule_flip(port);
}
