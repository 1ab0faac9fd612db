/*
 * The cell services of selection and the screen-memory devices: inversion,
 * the pointer mark, glyphs and positions, pointer reports, the cursor
 * position bytes, reads and writes around a software cursor, and the
 * debugger hooks.
 */
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include "tests/drivers/tty/hand_tty.h"
#include "tests/drivers/tty/vt/shown_console.h"
#include "tests/kernel/settle.h"

using namespace vtbt;

namespace {

struct guard_lock {
	guard_lock() { console_lock(); }
	~guard_lock() { console_unlock(); }
};

} // namespace

KTEST(vt_cells, inversion_swaps_colours_by_the_displays_kind)
{
	struct {
		bool color, font512;
		u16 before, after;
	} cases[] = {
		{ false, false, 0x0741, 0x0f41 }, { false, false, 0x0f41, 0x0741 },
		{ true, false, 0x1741, 0x7141 },  { true, false, 0x8f41, 0xf841 }, /* blink and bold stay */
		{ true, true, 0x1741, 0x7141 },   { true, true, 0x3f41, 0xf341 },  /* glyph bit 8 (0x100) stays */
		{ true, true, 0x0141, 0x0141 },
	};
	for (auto &c : cases) {
		shown_console s;
		vtrec::recording_con.con_invert_region = nullptr;
		s.vc.can_do_color = c.color;
		s.vc.hi_font_mask = c.font512 ? 0x100 : 0;
		*s.cell(3) = *s.cell(4) = c.before;
		*s.cell(5) = 0x1234;
		guard_lock l;
		/* Bytes 6-9: cells 3 and 4. */
		invert_screen(&s.vc, 6, 4, 0);
		vtrec::recording_con.con_invert_region = vtrec::rec_invert_region;
		KT_EXPECT_EQ(*s.cell(3), c.after);
		KT_EXPECT_EQ(*s.cell(4), c.after);
		KT_EXPECT_EQ(*s.cell(5), 0x1234);
		/* Drawn: the two cells from cell 3. */
		const vtrec::op_record *r = vtrec::nth(vtrec::OP_PUTCS);
		KT_ASSERT_NOT_NULL(r);
		KT_EXPECT_EQ(r->a[0], 2);
		KT_EXPECT_EQ(r->cells[0], c.after);
	}
}

KTEST(vt_cells, inversion_uses_the_back_end_and_the_view_and_draws_only_what_is_shown)
{
	shown_console s;
	guard_lock l;
	*s.cell(0) = 0x1741;
	invert_screen(&s.vc, 0, 2, 0);
	KT_EXPECT_EQ(vtrec::count(vtrec::OP_INVERT_REGION), 1);
	KT_EXPECT_EQ(*s.cell(0), 0x7141);

	/* Viewed cells count from the view's origin. */
	vtrec::recording_con.con_invert_region = nullptr;
	s.vc.visible_origin = s.vc.origin + 2 * COLS;
	*s.cell(COLS + 1) = 0x0741;
	invert_screen(&s.vc, 2, 2, 1);
	KT_EXPECT_EQ(*s.cell(COLS + 1), 0x7041);
	KT_EXPECT_EQ(*s.cell(1), 0x0720);
	s.vc.visible_origin = s.vc.origin;

	/* Blanked: changed, not drawn. */
	vtrec::clear_log();
	console_blanked = NUM + 1;
	invert_screen(&s.vc, 0, 2, 0);
	console_blanked = 0;
	vtrec::recording_con.con_invert_region = vtrec::rec_invert_region;
	KT_EXPECT_EQ(*s.cell(0), 0x1741);
	KT_EXPECT_EQ(vtrec::count(vtrec::OP_PUTCS), 0);
}

KTEST(vt_cells, the_pointer_mark_is_drawn_and_the_cell_restored_when_it_moves)
{
	shown_console s;
	guard_lock l;
	s.vc.complement_mask = 0x7700;
	*s.cell(3) = 0x0741;
	*s.cell(COLS + 5) = 0x1f42;
	complement_pos(&s.vc, 6);
	KT_EXPECT_EQ(*s.cell(3), 0x7041);
	const vtrec::op_record *r = vtrec::nth(vtrec::OP_PUTC);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->a[0], 0x7041);
	KT_EXPECT_EQ(r->a[1], 0);
	KT_EXPECT_EQ(r->a[2], 3);

	/* Moving restores the old cell where it was drawn and marks row 1, column 5. */
	complement_pos(&s.vc, 2 * (COLS + 5));
	KT_EXPECT_EQ(*s.cell(3), 0x0741);
	KT_EXPECT_EQ(*s.cell(COLS + 5), 0x6842);
	KT_ASSERT_EQ(vtrec::count(vtrec::OP_PUTC), 3);
	r = vtrec::nth(vtrec::OP_PUTC, 1);
	KT_EXPECT_EQ(r->a[0], 0x0741);
	KT_EXPECT_EQ(r->a[1], 0);
	KT_EXPECT_EQ(r->a[2], 3);
	r = vtrec::nth(vtrec::OP_PUTC, 2);
	KT_EXPECT_EQ(r->a[1], 1);
	KT_EXPECT_EQ(r->a[2], 5);

	/* An offset past the screen only removes the mark; -1 likewise. */
	complement_pos(&s.vc, s.vc.screenbuf_size);
	KT_EXPECT_EQ(*s.cell(COLS + 5), 0x1f42);
	KT_EXPECT_EQ(vtrec::count(vtrec::OP_PUTC), 4);
	complement_pos(&s.vc, -1);
	KT_EXPECT_EQ(vtrec::count(vtrec::OP_PUTC), 4);

	/* Not shown: the cells change, nothing is drawn. */
	master_display_fg = nullptr;
	complement_pos(&s.vc, 0);
	complement_pos(&s.vc, -1);
	master_display_fg = &s.vc;
	KT_EXPECT_EQ(*s.cell(0), 0x0720);
	KT_EXPECT_EQ(vtrec::count(vtrec::OP_PUTC), 4);
}

KTEST(vt_cells, glyphs_and_positions)
{
	shown_console s;
	guard_lock l;
	*s.cell(7) = 0x0741;
	*s.cell(8) = 0x0f41;
	KT_EXPECT_EQ(screen_glyph(&s.vc, 14), 0x41);
	KT_EXPECT_EQ(screen_glyph(&s.vc, 16), 0x41);
	s.vc.hi_font_mask = 0x100;
	KT_EXPECT_EQ(screen_glyph(&s.vc, 14), 0x141);
	KT_EXPECT_EQ(screen_glyph(&s.vc, 16), 0x141);
	*s.cell(8) = 0x0e41;
	KT_EXPECT_EQ(screen_glyph(&s.vc, 16), 0x41);

	s.vc.visible_origin = s.vc.origin + 2 * COLS;
	KT_EXPECT_EQ(screen_pos(&s.vc, 7, 0), s.cell(7));
	KT_EXPECT_EQ(screen_pos(&s.vc, 7, 1), s.cell(COLS + 7));
	s.vc.visible_origin = s.vc.origin;
}

KTEST(vt_cells, a_pointer_report_answers_esc_bracket_m_and_three_offset_bytes)
{
	shown_console s;
	handt::hand_tty h;
	mouse_report(h.tty, 3, 0, 9);
	mouse_report(h.tty, 0, 79, 24);
	/* Columns past 222 stay at the last byte value rather than wrap to NUL and cut the report. */
	mouse_report(h.tty, 1, 223, 300);
	sleept::settle();
	KT_ASSERT_EQ(handt::seen[0].len, 18);
	KT_EXPECT_MEMEQ(handt::seen[0].bytes, "\033[M#!*\033[M p9\033[M!\xff\xff", 18);

	s.vc.report_mouse = 1;
	KT_EXPECT_EQ(mouse_reporting(), 1);
	s.vc.report_mouse = 0;
	KT_EXPECT_EQ(mouse_reporting(), 0);
}

KTEST(vt_cells, the_cursor_position_bytes_go_out_and_come_back_limited)
{
	shown_console s;
	guard_lock l;
	u8 xy[2];
	struct {
		u8 x, y;
		bool origin_mode;
		unsigned want_x, want_y;
	} cases[] = { { 10, 4, false, 10, 4 }, { 200, 99, false, COLS - 1, ROWS - 1 }, { 5, 1, true, 5, 2 },
		      { 5, 20, true, 5, 9 } };
	for (auto &c : cases) {
		s.vc.origin_mode = c.origin_mode;
		s.vc.top = c.origin_mode ? 2 : 0;
		s.vc.bottom = c.origin_mode ? 10 : ROWS;
		xy[0] = c.x;
		xy[1] = c.y;
		putconsxy(&s.vc, xy);
		KT_EXPECT_EQ(s.vc.x, c.want_x);
		KT_EXPECT_EQ(s.vc.y, c.want_y);
		KT_EXPECT_EQ(s.vc.pos, s.vc.origin + s.vc.y * s.vc.row_bytes + 2 * s.vc.x);
		xy[0] = xy[1] = 0xff;
		getconsxy(&s.vc, xy);
		KT_EXPECT_EQ(xy[0], c.want_x);
		KT_EXPECT_EQ(xy[1], c.want_y);
	}
}

KTEST(vt_cells, reads_see_under_the_shown_consoles_software_cursor_only)
{
	shown_console s;
	guard_lock l;
	u16 *at = s.cell(10);
	s.vc.pos = reinterpret_cast<unsigned long>(at);
	*at = 0x7741; /* the cursor drawn over 0x0741 */
	*s.cell(11) = 0x0742;
	int saved = softcursor_original;
	softcursor_original = 0x0741;
	KT_EXPECT_EQ(vcs_scr_readw(&s.vc, at), 0x0741);
	KT_EXPECT_EQ(vcs_scr_readw(&s.vc, s.cell(11)), 0x0742);
	/* Another console's cursor cell holds its own value. */
	master_display_fg = nullptr;
	KT_EXPECT_EQ(vcs_scr_readw(&s.vc, at), 0x7741);

	/* A write there leaves the shown console's saved cell alone. */
	vcs_scr_writew(&s.vc, 0x0143, at);
	KT_EXPECT_EQ(*at, 0x0143);
	KT_EXPECT_EQ(softcursor_original, 0x0741);
	master_display_fg = &s.vc;

	/* On the shown console the cursor is dropped and drawn again over the new value. */
	s.vc.cursor_type = 0x10 | (0x77 << 16); /* a software cursor with the XOR mask 0x7700 */
	vcs_scr_writew(&s.vc, 0x0744, at);
	KT_EXPECT_EQ(softcursor_original, 0x0744);
	KT_EXPECT_EQ(vcs_scr_readw(&s.vc, at), 0x0744);
	KT_EXPECT_NE(*at, 0x0744);
	hide_cursor(&s.vc);
	KT_EXPECT_EQ(*at, 0x0744);
	softcursor_original = saved;
}

namespace {

int updates;
vc_record *updated;
int on_vt_event(notifier_block *, unsigned long event, void *data)
{
	if (event == VT_UPDATE) {
		updates++;
		updated = static_cast<vt_notifier_param *>(data)->vc;
	}
	return 0;
}
notifier_block vt_watch = { .notifier_call = on_vt_event };

} // namespace

KTEST(vt_cells, a_screen_memory_update_is_posted_to_the_notifier)
{
	shown_console s;
	KT_ASSERT_EQ(register_vt_notifier(&vt_watch), 0);
	guard_lock l;
	vcs_scr_updated(&s.vc);
	unregister_vt_notifier(&vt_watch);
	KT_EXPECT_EQ(updates, 1);
	KT_EXPECT_EQ(updated, &s.vc);
}

KTEST(vt_cells, the_debugger_hooks_show_the_console_in_text_mode_and_put_everything_back)
{
	shown_console s;
	s.vc.sw = &font_con;
	guard_lock l;
	s.vc.mode = KD_GRAPHICS;
	console_blanked = NUM + 1;
	int saved_last = last_console, saved_want = want_console;
	last_console = 3;
	want_console = 7;
	KT_EXPECT_EQ(con_debug_enter(&s.vc), 0);
	KT_EXPECT_EQ(s.vc.mode, KD_TEXT);
	KT_EXPECT_EQ(console_blanked, 0);
	KT_EXPECT_EQ(be.debug_enters, 1);
	last_console = want_console = 0;
	KT_EXPECT_EQ(con_debug_leave(), 0);
	KT_EXPECT_EQ(be.debug_leaves, 1);
	KT_EXPECT_EQ(s.vc.mode, KD_GRAPHICS);
	KT_EXPECT_EQ(console_blanked, NUM + 1);
	KT_EXPECT_EQ(last_console, 3);
	KT_EXPECT_EQ(want_console, 7);
	KT_EXPECT_EQ(fg_console, NUM);

	/* Entered for a console that is not shown: its own mode comes back, the shown one's is untouched. */
	fg_console = 0;
	u8 shown_mode = vc_cons[0].d->mode;
	KT_EXPECT_EQ(con_debug_enter(&s.vc), 0);
	KT_EXPECT_EQ(s.vc.mode, KD_TEXT);
	con_debug_leave();
	KT_EXPECT_EQ(s.vc.mode, KD_GRAPHICS);
	KT_EXPECT_EQ(vc_cons[0].d->mode, shown_mode);
	vc_cons[0].d->mode = shown_mode;
	s.vc.mode = KD_TEXT;
	console_blanked = 0;
	last_console = saved_last;
	want_console = saved_want;
}
