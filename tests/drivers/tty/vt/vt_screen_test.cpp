/*
 * The screen model on the recording back-end: set-up of a record,
 * erasing, scrolling with and without the back-end's help, and where
 * set_origin leaves the screen.
 */
#include <qarno/ktest.h>
#include "tests/drivers/tty/vt/recording_consw.h"

using namespace vtrec;

KTEST(vt_screen, set_up_gives_blank_cells_defaults_and_the_masks_of_the_display)
{
	for (int color = 1; color >= 0; color--) {
		cfg = {};
		cfg.color = color;
		rec_console c(false);
		vc_record *vc = c.vc;
		KT_EXPECT_EQ(vc->cols, 20u);
		KT_EXPECT_EQ(vc->rows, 8u);
		KT_EXPECT_EQ(vc->screenbuf_size, 320u);
		KT_EXPECT_EQ(vc->origin, (unsigned long)vc->screenbuf);
		KT_EXPECT_EQ(vc->scr_end, vc->origin + 320);
		KT_EXPECT_EQ(vc->complement_mask, color ? 0x7700 : 0x0800);
		KT_EXPECT_EQ(vc->attr, color ? 0x07 : 0x01);
		KT_EXPECT_EQ(vc->erase_char, color ? 0x0720 : 0x0120);
		int wrong = 0;
		for (unsigned i = 0; i < 160; i++)
			wrong += vc->screenbuf[i] != vc->erase_char;
		KT_EXPECT_EQ(wrong, 0);
		KT_EXPECT_EQ(vc->cursor_type, (unsigned)CUR_UNDERLINE);
		KT_EXPECT_EQ(vc->tab_stop[0], 0x01010100u);
		KT_EXPECT_EQ(vc->bell_pitch, 750u);
		KT_EXPECT_EQ(vc->bell_duration, 125u);
		KT_EXPECT_EQ(vc->bottom, 8u);
		KT_EXPECT_TRUE(con_is_visible(vc));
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
		for (unsigned y = 0; y < vc->rows; y++)
			vc->screenbuf[y * vc->cols] = 'a' + y;
		scrup(vc, 2, 6, 2);
		scrdown(vc, 0, 3, 5); /* limited to 2 lines */
		scrup(vc, 5, 5, 1);   /* empty region */
		scrup(vc, 0, 9, 1);   /* past the last row */
		console_unlock();
		KT_EXPECT_EQ(count(OP_SCROLL), 2);
		const op_record *up = nth(OP_SCROLL, 0), *down = nth(OP_SCROLL, 1);
		KT_ASSERT_NOT_NULL(down);
		KT_EXPECT_EQ(up->a[0], 2);
		KT_EXPECT_EQ(up->a[1], 6);
		KT_EXPECT_EQ(up->a[2], SM_UP);
		KT_EXPECT_EQ(up->a[3], 2);
		KT_EXPECT_EQ(down->a[2], SM_DOWN);
		KT_EXPECT_EQ(down->a[3], 2);
		char col[9];
		for (unsigned y = 0; y < 8; y++)
			col[y] = c.cell(0, y) & 0xff;
		col[8] = 0;
		KT_EXPECT_STREQ(col, done_there ? "abcdefgh" : "  af  gh");
	}
}
