/*
 * Selection and paste on the shown console: what each mode selects,
 * which cells it inverts, the bytes it stores (blanks at a row's end,
 * Unicode), the word table, and pastes into a terminal on N_TTY.
 */
#include <qarno/errno.h>
#include <qarno/kbd_kern.h>
#include <qarno/ktest.h>
#include <qarno/vt_kern.h>
#include "tests/drivers/tty/n_tty_fixture.h"
#include "tests/drivers/tty/vt/shown_console.h"
#include "tests/kernel/sleep_fixture.h"

using namespace vtbt;

namespace {

constexpr u16 ATTR = 0x0700;

/* The shown console with the text rows written into its cells, and a raw terminal to paste into. */
struct screen : shown_console {
	nttyt::fixture term;
	explicit screen(const char *const *rows, unsigned n)
	{
		u16 *cells = reinterpret_cast<u16 *>(vc.origin);
		for (unsigned i = 0; i < COLS * ROWS; i++)
			cells[i] = ATTR | ' ';
		for (unsigned y = 0; y < n; y++)
			for (unsigned x = 0; rows[y][x]; x++)
				cells[y * COLS + x] = ATTR | (u8)rows[y][x];
		term.tty->driver_data = &vc;
		term.raw(0, 0);
		term.set(0, ICRNL, 0, 0);
		kbd_table[fg_console].kbdmode = VC_XLATE;
	}
	~screen()
	{
		console_lock();
		clear_selection();
		console_unlock();
	}
	/* A request (columns and rows from 1) with the console lock held, as the control request makes it. */
	int select(u16 xs, u16 ys, u16 xe, u16 ye, u16 mode)
	{
		const u16 req[5] = { xs, ys, xe, ye, mode };
		console_lock();
		int ret = set_selection(req, term.tty);
		console_unlock();
		return ret;
	}
	/* What a paste gives the terminal, as text. */
	const char *pasted()
	{
		static char got[512];
		KT_EXPECT_EQ(paste_selection(term.tty), 0);
		long n = term.read(got, sizeof(got) - 1, O_NONBLOCK);
		got[n > 0 ? n : 0] = 0;
		return got;
	}
	/* Inverted cells of row y as a mark per cell ('^' inverted, '.' not), up to the last inverted one. */
	const char *inverted(unsigned y)
	{
		static char marks[COLS + 1];
		unsigned end = 0;
		for (unsigned x = 0; x < COLS; x++) {
			bool inv = (rc.cell(x, y) & 0xff00) != ATTR;
			marks[x] = inv ? '^' : '.';
			if (inv)
				end = x + 1;
		}
		marks[end] = 0;
		return marks;
	}
};

const char *const text[] = {
	"say foo_bar1,   x.y",
	"second line",
};

} // namespace

KTEST(vt_selection, words_lines_and_characters_select_what_the_mode_says)
{
	static const struct {
		u16 xs, ys, xe, ye, mode;
		const char *want;
	} cases[] = {
		{ 7, 1, 7, 1, 1, "foo_bar1" },		/* inside a word, underscore and digit included */
		{ 15, 1, 15, 1, 1, "   " },		/* on a blank: the run of blanks */
		{ 18, 1, 18, 1, 1, "." },		/* punctuation alone */
		{ 5, 1, 2, 2, 1, "foo_bar1,   x.y\rsecond" },	/* the ends ordered, each widened */
		{ 3, 2, 3, 2, 2, "second line\r" },	/* a line of text and blanks: one carriage return */
		{ 1, 1, 3, 1, 0, "say" },
		{ 17, 1, 30, 1, 0, "x.y\r" },		/* ending in blanks: the rest of the line */
		{ 0, 0, 0, 0, 0, "Z" },			/* 0 wraps to the last column of the last row */
		{ 80, 1, 1, 2, 0, "\rs" },		/* a blank row end before the next row */
	};
	screen s(text, 2);
	reinterpret_cast<u16 *>(s.vc.origin)[COLS * ROWS - 1] = ATTR | 'Z';
	for (const auto &c : cases) {
		KT_EXPECT_EQ(s.select(c.xs, c.ys, c.xe, c.ye, c.mode), 0);
		KT_EXPECT_STREQ(s.pasted(), c.want);
	}
}

KTEST(vt_selection, the_highlight_changes_only_the_cells_added_or_removed)
{
	screen s(text, 2);
	KT_ASSERT_EQ(s.select(5, 1, 7, 1, 0), 0);
	KT_EXPECT_STREQ(s.inverted(0), "....^^^");
	vtrec::clear_log();
	KT_ASSERT_EQ(s.select(5, 1, 10, 1, 0), 0);
	KT_EXPECT_STREQ(s.inverted(0), "....^^^^^^");
	KT_EXPECT_EQ(vtrec::count(vtrec::OP_INVERT_REGION), 1);
	KT_EXPECT_EQ(vtrec::nth(vtrec::OP_INVERT_REGION)->a[0], 3);
	vtrec::clear_log();
	KT_ASSERT_EQ(s.select(2, 1, 10, 1, 0), 0);
	KT_EXPECT_STREQ(s.inverted(0), ".^^^^^^^^^");
	KT_EXPECT_EQ(vtrec::nth(vtrec::OP_INVERT_REGION)->a[0], 3);
	/* The same selection again inverts nothing. */
	vtrec::clear_log();
	KT_ASSERT_EQ(s.select(2, 1, 10, 1, 0), 0);
	KT_EXPECT_EQ(vtrec::count(vtrec::OP_INVERT_REGION), 0);
	/* A new start and end: the old cells back, the new ones inverted. */
	KT_ASSERT_EQ(s.select(1, 2, 3, 2, 0), 0);
	KT_EXPECT_STREQ(s.inverted(0), "");
	KT_EXPECT_STREQ(s.inverted(1), "^^^");
	KT_EXPECT_EQ(s.select(1, 1, 1, 1, 4), 0);
	KT_EXPECT_STREQ(s.inverted(1), "");
	/* The buffer outlives the clear. */
	KT_EXPECT_STREQ(s.pasted(), "sec");
}

KTEST(vt_selection, unicode_keyboards_store_utf8_and_the_word_table_can_be_replaced)
{
	static const char *const rows[] = { "caf\x82 ab" };	/* glyph 0x82 is U+00E9 */
	screen s(rows, 1);
	KT_ASSERT_EQ(s.select(1, 1, 4, 1, 0), 0);
	const char *latin = s.pasted();
	KT_EXPECT_EQ(strlen(latin), 4ul);
	/* The same cells again after the keyboard went Unicode: copied anew, in UTF-8. */
	kbd_table[fg_console].kbdmode = VC_UNICODE;
	KT_ASSERT_EQ(s.select(1, 1, 4, 1, 0), 0);
	KT_EXPECT_STREQ(s.pasted(), "caf\xc3\xa9");
	KT_ASSERT_EQ(s.select(2, 1, 2, 1, 1), 0);
	KT_EXPECT_STREQ(s.pasted(), "caf\xc3\xa9");

	/* All zero: every code below 256 stands alone. */
	alignas(4) u8 lut[4 + 32] = { 5 };
	alignas(4) static u8 saved[4 + 32] = { 5 };
	static const u32 defaults[8] = { 0, 0x03FF0000, 0x87FFFFFE, 0x07FFFFFE, 0, 0, 0xFF7FFFFF, 0xFF7FFFFF };
	memcpy(saved + 4, defaults, 32);
	KT_ASSERT_EQ(sel_loadlut(lut), 0);
	KT_ASSERT_EQ(s.select(7, 1, 7, 1, 1), 0);
	KT_EXPECT_STREQ(s.pasted(), "b");
	KT_ASSERT_EQ(sel_loadlut(saved), 0);
	KT_ASSERT_EQ(s.select(7, 1, 7, 1, 1), 0);
	KT_EXPECT_STREQ(s.pasted(), "ab");
}

KTEST(vt_selection, bad_requests_are_refused_and_a_throttled_tty_waits_for_its_paste)
{
	screen s(text, 2);
	KT_EXPECT_EQ(s.select(1, 1, 3, 1, 5), -EINVAL);
	KT_EXPECT_EQ(as_user([] {
			     console_lock();
			     int r = set_selection(bad_user(), nullptr);
			     console_unlock();
			     return r;
		     }),
		     -EFAULT);
	KT_EXPECT_EQ(as_user([] { return sel_loadlut(bad_user()); }), -EFAULT);

	/* With mouse reporting on, a report request answers as input: button 1 at column 5, row 3. */
	s.vc.report_mouse = 2;
	KT_ASSERT_EQ(s.select(5, 3, 9, 9, 0x11), 0);
	s.vc.report_mouse = 0;
	char report[16] = {};
	KT_EXPECT_EQ(s.term.read(report, sizeof(report) - 1, O_NONBLOCK), 6);
	KT_EXPECT_STREQ(report, "\033[M!%#");

	/* The pointer highlight alone: no selection, the buffer kept. */
	KT_ASSERT_EQ(s.select(1, 2, 6, 2, 0), 0);
	vtrec::clear_log();
	KT_ASSERT_EQ(s.select(3, 1, 3, 1, 3), 0);
	KT_EXPECT_EQ(vtrec::count(vtrec::OP_INVERT_REGION), 0);
	KT_EXPECT_STREQ(s.inverted(1), "^^^^^^");

	/* Throttled: the paste sleeps until the driver's unthrottle wakes it. */
	set_bit(TTY_THROTTLED, &s.term.tty->flags);
	static tty_struct *tty;
	tty = s.term.tty;
	sleept::thread *t = sleept::spawn([](void *) -> long { return paste_selection(tty); });
	KT_EXPECT_FALSE(t->done);
	/* A selection made meanwhile replaces the buffer, not the waiting paste's text. */
	KT_ASSERT_EQ(s.select(1, 1, 3, 1, 0), 0);
	clear_bit(TTY_THROTTLED, &tty->flags);
	wake_up_interruptible(&s.vc.paste_wait);
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0);
	char got[16] = {};
	KT_EXPECT_EQ(s.term.read(got, sizeof(got) - 1, O_NONBLOCK), 6);
	KT_EXPECT_STREQ(got, "second");
}
