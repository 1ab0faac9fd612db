/*
 * The screen model on the recording back-end: set-up of a record,
 * erasing, scrolling with and without the back-end's help, and where
 * set_origin leaves the screen.
 */
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include "tests/drivers/tty/vt/recording_consw.h"
#include "tests/ktest/console_text.h"

using namespace vtrec;

// Runs once as a colour and once as a monochrome display, since the masks, the default attribute
// and the blank cell depend on which one the back-end reports.
KTEST(vt_screen, set_up_gives_blank_cells_defaults_and_the_masks_of_the_display)
{
	for (int color = 1; color >= 0; color--) {
		// The configuration is shared by the tests, so it is cleared first, and it must be
		// complete before the console is built because set-up reads it.
		cfg = {};
		cfg.color = color;
		rec_console c(false);
		vc_record *vc = c.vc;
		KT_EXPECT_EQ(vc->cols, 20u);
		KT_EXPECT_EQ(vc->rows, 8u);
		// 20 columns by 8 rows at 2 bytes per cell make 320 bytes, which is also the distance from
		// origin to scr_end.
		KT_EXPECT_EQ(vc->screenbuf_size, 320u);
		KT_EXPECT_EQ(vc->origin, (unsigned long)vc->screenbuf);
		KT_EXPECT_EQ(vc->scr_end, vc->origin + 320);
		KT_EXPECT_EQ(vc->complement_mask, color ? 0x7700 : 0x0800);
		KT_EXPECT_EQ(vc->attr, color ? 0x07 : 0x01);
		// The attribute sits in the high byte over a space: 0x07 gives 0x0720, and 0x01 gives
		// 0x0120.
		KT_EXPECT_EQ(vc->erase_char, color ? 0x0720 : 0x0120);
		int wrong = 0;
		for (unsigned i = 0; i < 160; i++)
			wrong += vc->screenbuf[i] != vc->erase_char;
		KT_EXPECT_EQ(wrong, 0);
		KT_EXPECT_EQ(vc->cursor_type, (unsigned)CUR_UNDERLINE);
		// One bit per column, lowest first: columns 8, 16 and 24 are stops and column 0 is not.
		KT_EXPECT_EQ(vc->tab_stop[0], 0x01010100u);
		KT_EXPECT_EQ(vc->bell_pitch, 750u);
		KT_EXPECT_EQ(vc->bell_duration, 125u);
		KT_EXPECT_EQ(vc->bottom, 8u);
		KT_EXPECT_TRUE(con_is_visible(vc));
		// The palette holds three bytes per colour, so index 27 starts colour 9.
		KT_EXPECT_EQ(vc->palette[3 * 9], 255);
		KT_EXPECT_EQ(vc->palette[3 * 9 + 1], 85);
	}
}

KTEST(vt_screen, scrolling_moves_cells_unless_the_back_end_did_it)
{
	for (int done_there = 0; done_there < 2; done_there++) {
		cfg = {};
		cfg.scroll_does_work = done_there;
		rec_console c(false);
		vc_record *vc = c.vc;
		console_lock();
		// Marks the first cell of each row with its own letter, a to h, so that one column shows
		// where every row went.
		for (unsigned y = 0; y < vc->rows; y++)
			vc->screenbuf[y * vc->cols] = 'a' + y;
		// Rows 2 to 5 hold c, d, e, f; moving them up by 2 leaves e, f and two blanks. The scroll
		// down by 5 is then cut to the 3 rows of its region and blanks rows 0 to 2, leaving f in
		// row 3 and g, h untouched at the bottom.
		scrup(vc, 2, 6, 2);
		scrdown(vc, 0, 3, 5); /* the whole region: 3 lines */
		scrup(vc, 5, 5, 1);   /* empty region */
		scrup(vc, 0, 9, 1);   /* past the last row */
		console_unlock();
		// The empty region and the one reaching past the last row must not get as far as the
		// back-end.
		KT_EXPECT_EQ(count(OP_SCROLL), 2);
		const op_record *up = nth(OP_SCROLL, 0), *down = nth(OP_SCROLL, 1);
		KT_ASSERT_NOT_NULL(down);
		KT_EXPECT_EQ(up->a[0], 2);
		KT_EXPECT_EQ(up->a[1], 6);
		KT_EXPECT_EQ(up->a[2], SM_UP);
		KT_EXPECT_EQ(up->a[3], 2);
		KT_EXPECT_EQ(down->a[2], SM_DOWN);
		KT_EXPECT_EQ(down->a[3], 3);
		char col[9];
		for (unsigned y = 0; y < 8; y++)
			col[y] = c.cell(0, y) & 0xff;
		col[8] = 0;
		// When the back-end claims the work, the cells in memory are left alone and the letters
		// keep their order.
		KT_EXPECT_STREQ(col, done_there ? "abcdefgh" : "   f  gh");
	}
}

KTEST(vt_screen, a_software_cursor_changes_the_cell_under_it_until_hidden)
{
	// Traces of the attribute byte: 0x07 XOR 0x77 is 0x70, and 0x07 OR 0x08 is 0x0f. In the third
	// row the background would stay 0, so it is flipped to 7; in the fourth the mask has already
	// made it 1. In the fifth, foreground and background are both 7, so the foreground is flipped
	// to 0.
	static const struct {
		u16 cell;
		unsigned type;
		u16 shown;
	} cases[] = {
		{ 0x0741, CUR_SW | 0x7700, 0x7041 },		 /* XOR mask */
		{ 0x0741, CUR_SW | 0x080000, 0x0f41 },		 /* OR mask */
		{ 0x0741, CUR_SW | CUR_ALWAYS_BG, 0x7741 },	 /* background forced to change */
		{ 0x0741, CUR_SW | CUR_ALWAYS_BG | 0x1000, 0x1741 }, /* already changed */
		{ 0x7741, CUR_SW | CUR_INVERT_FG_BG, 0x7041 },	 /* equal colours split */
		{ 0x0741, CUR_UNDERLINE | 0x7700, 0x0741 },	 /* not a software cursor */
	};
	for (const auto &c : cases) {
		rec_console k;
		vc_record *vc = k.vc;
		console_lock();
		gotoxy(vc, 3, 2);
		*(u16 *)vc->pos = c.cell;
		vc->cursor_type = c.type;
		set_cursor(vc);
		u16 shown = k.cell(3, 2);
		bool soft = c.type & CUR_SW;
		// While the software cursor is up, this holds the cell to be put back; -1 means that
		// nothing is saved.
		KT_EXPECT_EQ(softcursor_original, soft ? c.cell : -1);
		hide_cursor(vc);
		console_unlock();
		KT_EXPECT_EQ(shown, c.shown);
		KT_EXPECT_EQ(k.cell(3, 2), c.cell);
		KT_EXPECT_EQ(softcursor_original, -1);
		/* Drawn once, put back once, the driver's own cursor drawn then erased. */
		KT_EXPECT_EQ(count(OP_PUTC), soft ? 2 : 0);
		if (soft) {
			KT_EXPECT_EQ(nth(OP_PUTC, 0)->a[0], c.shown);
			KT_EXPECT_EQ(nth(OP_PUTC, 1)->a[0], c.cell);
			KT_EXPECT_EQ(nth(OP_PUTC, 0)->a[1], 2);
			KT_EXPECT_EQ(nth(OP_PUTC, 0)->a[2], 3);
		}
		KT_EXPECT_EQ(nth(OP_CURSOR, 0)->a[0], CM_DRAW);
		KT_EXPECT_EQ(nth(OP_CURSOR, 1)->a[0], CM_ERASE);
	}

	/* Size 1 draws no driver cursor; a hidden cursor, a graphics console or one not shown draws nothing. */
	rec_console k;
	console_lock();
	k.vc->cursor_type = CUR_NONE;
	set_cursor(k.vc);
	KT_EXPECT_EQ(count(OP_CURSOR), 0);
	k.vc->cursor_type = CUR_UNDERLINE;
	k.vc->cursor_visible = 0;
	set_cursor(k.vc);
	KT_EXPECT_EQ(nth(OP_CURSOR)->a[0], CM_ERASE);
	k.vc->cursor_visible = 1;
	k.vc->mode = KD_GRAPHICS;
	// Cleared once for the three calls that follow, so the final count of zero covers the
	// graphics, the not shown and the blanked case together.
	clear_log();
	set_cursor(k.vc);
	k.vc->mode = KD_TEXT;
	master_display_fg = nullptr;
	set_cursor(k.vc);
	master_display_fg = k.vc;
	console_blanked = 1;
	set_cursor(k.vc);
	console_blanked = 0;
	console_unlock();
	KT_EXPECT_EQ(log.count, 0);
}

KTEST(vt_screen, a_region_is_drawn_in_runs_of_one_attribute_and_one_row)
{
	rec_console k;
	vc_record *vc = k.vc;
	u16 *s = (u16 *)vc->origin;
	s[18] = s[19] = 0x1741;
	s[20] = s[21] = 0x0742;
	s[22] = 0x1743;
	console_lock();
	// The start is a byte address and the length a number of cells: from cell 18, the region
	// covers two cells of row 0 and four of row 1.
	do_update_region(vc, vc->origin + 2 * 18, 6);
	console_unlock();
	static const struct {
		int count, y, x;
		u16 first;
	} want[] = { { 2, 0, 18, 0x1741 }, { 2, 1, 0, 0x0742 }, { 1, 1, 2, 0x1743 }, { 1, 1, 3, 0x0720 } };
	// The break between the first two runs falls at the row end and at a change of attribute; the
	// later breaks, at columns 2 and 3 of row 1, come from the attribute alone.
	KT_ASSERT_EQ(count(OP_PUTCS), 4);
	for (int i = 0; i < 4; i++) {
		const op_record *r = nth(OP_PUTCS, i);
		KT_EXPECT_EQ(r->a[0], want[i].count);
		KT_EXPECT_EQ(r->a[1], want[i].y);
		KT_EXPECT_EQ(r->a[2], want[i].x);
		KT_EXPECT_EQ(r->cells[0], want[i].first);
	}

	/* update_region draws only a shown, unblanked console, between cursor hide and show. */
	clear_log();
	console_lock();
	// This call must log nothing, so the three operations counted at the end belong to the second
	// call.
	console_blanked = 1;
	update_region(vc, vc->origin, 4);
	console_blanked = 0;
	update_region(vc, vc->origin, 4);
	console_unlock();
	KT_EXPECT_EQ(log.ops[0].op, OP_CURSOR);
	KT_EXPECT_EQ(log.ops[1].op, OP_PUTCS);
	KT_EXPECT_EQ(log.ops[2].op, OP_CURSOR);
	KT_EXPECT_EQ(log.count, 3);
}

KTEST(vt_screen, set_origin_uses_the_back_ends_memory_only_for_the_shown_console)
{
	cfg = {};
	cfg.set_origin_ok = true;
	rec_console k(false);
	vc_record *vc = k.vc;
	console_lock();
	gotoxy(vc, 2, 1);
	KT_EXPECT_EQ(vc->origin, (unsigned long)vram);
	// Column 2 of row 1 is cell 22, 44 bytes from the origin. The same distance must hold below,
	// after the screen has moved to the record's own buffer.
	KT_EXPECT_EQ(vc->pos, (unsigned long)vram + 2 * 22);
	master_display_fg = nullptr;
	set_origin(vc);
	master_display_fg = vc;
	KT_EXPECT_EQ(vc->origin, (unsigned long)vc->screenbuf);
	KT_EXPECT_EQ(vc->visible_origin, vc->origin);
	KT_EXPECT_EQ(vc->scr_end, vc->origin + 320);
	KT_EXPECT_EQ(vc->pos, vc->origin + 2 * 22);
	// The back-end now declines, so even the shown console has to fall back to its own buffer.
	cfg.set_origin_ok = false;
	set_origin(vc);
	KT_EXPECT_EQ(vc->origin, (unsigned long)vc->screenbuf);
	console_unlock();
}

KTEST(vt_screen, the_command_line_sets_what_new_consoles_start_with)
{
	// These settings are global and affect every console built later, so the old values are kept
	// and put back at the end.
	int utf8 = default_utf8, cur = cur_default, italic = default_italic_color;
	int underline = default_underline_color, cursor = global_cursor_default;
	u8 red[16];
	memcpy(red, default_red, sizeof(red));
	static char line[] = "vt.default_utf8=0 vt.cur_default=0x31 vt.italic=5 vt.underline=6 "
			     "vt.global_cursor_default=0 vt.default_red=1,2,3";
	KT_EXPECT_EQ(parse_args("Booting kernel", line, __start___param, __stop___param - __start___param, -1, -1,
				nullptr),
		     0);
	{
		// Built after the parameters are parsed, because a console takes its defaults when it is
		// set up, and gone again before they are restored.
		rec_console k;
		KT_EXPECT_FALSE(k.vc->utf);
		KT_EXPECT_EQ(k.vc->cursor_type, 0x31u);
		KT_EXPECT_EQ(k.vc->it_color, 5);
		KT_EXPECT_EQ(k.vc->ul_color, 6);
		KT_EXPECT_FALSE(k.vc->cursor_visible);
		KT_EXPECT_EQ(k.vc->palette[0], 1);
		KT_EXPECT_EQ(k.vc->palette[3], 2);
		KT_EXPECT_EQ(k.vc->palette[6], 3);
		// Only three reds were given, so colour 3 keeps its old value.
		KT_EXPECT_EQ(k.vc->palette[9], 170);
	}
	const kernel_param *kp = nullptr;
	for (const kernel_param *p = __start___param; p < __stop___param; p++)
		if (strcmp(p->name, "vt.default_blu") == 0)
			kp = p;
	KT_ASSERT_NOT_NULL(kp);
	KT_EXPECT_EQ(kp->perm, 0644);
	default_utf8 = utf8;
	cur_default = cur;
	default_italic_color = italic;
	default_underline_color = underline;
	global_cursor_default = cursor;
	memcpy(default_red, red, sizeof(red));
}

KTEST(vt_screen, changing_a_console_without_the_console_lock_warns)
{
	kt_expect_warning("drivers/tty/vt/vt");
	rec_console k;
	// Taken after the console is built, so the search covers just the set_palette call below; the
	// mark is moved again for the locked call.
	size_t mark = log_mark();
	set_palette(k.vc);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/drivers/tty/vt/vt:"));
	mark = log_mark();
	console_lock();
	set_palette(k.vc);
	console_unlock();
	KT_EXPECT_FALSE(logged_since(mark, "WARNING"));
}

namespace {

int getxy_calls;

/* Rows as the terminal lays them out, reported 100 rows further down. */
unsigned long shifted_getxy(vc_record *vc, unsigned long pos, int *px, int *py)
{
	getxy_calls++;
	// Cells are two bytes wide, so the byte distance is halved.
	int offset = (pos - vc->origin) / 2;
	// py is filled along with px, so a caller that passes no px gets just the address of the next
	// row's first cell.
	if (px) {
		*px = offset % vc->cols;
		*py = offset / vc->cols + 100;
	}
	return pos + 2 * (vc->cols - offset % vc->cols);
}

} // namespace

KTEST(vt_screen, a_back_end_with_getxy_places_the_runs_itself)
{
	rec_console k;
	// Installed after the console is built and removed before the checks, because the operations
	// table is shared with the other tests.
	recording_con.con_getxy = shifted_getxy;
	getxy_calls = 0;
	console_lock();
	// Cell 38 is column 18 of row 1, so two cells fit before the row ends and three go to the next
	// one. The hook reports those rows as 101 and 102, and is asked once for each.
	do_update_region(k.vc, k.vc->origin + 2 * 38, 5);
	console_unlock();
	recording_con.con_getxy = nullptr;
	KT_ASSERT_EQ(count(OP_PUTCS), 2);
	KT_EXPECT_EQ(nth(OP_PUTCS, 0)->a[0], 2);
	KT_EXPECT_EQ(nth(OP_PUTCS, 0)->a[1], 101);
	KT_EXPECT_EQ(nth(OP_PUTCS, 0)->a[2], 18);
	KT_EXPECT_EQ(nth(OP_PUTCS, 1)->a[0], 3);
	KT_EXPECT_EQ(nth(OP_PUTCS, 1)->a[1], 102);
	KT_EXPECT_EQ(nth(OP_PUTCS, 1)->a[2], 0);
	KT_EXPECT_EQ(getxy_calls, 2);
}
