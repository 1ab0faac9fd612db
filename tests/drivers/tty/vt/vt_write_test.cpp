/*
 * The writer on the recording back-end: cells and runs, autowrap, the
 * UTF-8 decoder and its replacement rules, wide characters, fallback
 * glyphs, 512-glyph cells, the notifier events and a write on a tty
 * without a console.
 */
#include <qarno/consolemap.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/uaccess.h>
#include "tests/drivers/tty/vt/vt_tty_fixture.h"
#include "tests/ktest/console_text.h"

using namespace vtrec;

KTEST(vt_write, text_is_stored_with_the_attribute_and_drawn_in_one_run_per_row)
{
	vt_tty t;
	KT_EXPECT_EQ(t.write("abc\r\ndef"), 8);
	KT_EXPECT_EQ(t.cell(0, 0), 0x0761);
	KT_EXPECT_EQ(t.cell(2, 1), 0x0766);
	KT_EXPECT_EQ(t.vc->x, 3u);
	KT_EXPECT_EQ(t.vc->y, 1u);
	KT_ASSERT_EQ(count(OP_PUTCS), 2);
	const op_record *first = nth(OP_PUTCS, 0), *second = nth(OP_PUTCS, 1);
	KT_EXPECT_EQ(first->a[0], 3);
	KT_EXPECT_EQ(first->a[1], 0);
	KT_EXPECT_EQ(first->a[2], 0);
	static const u16 abc[] = { 0x0761, 0x0762, 0x0763 };
	KT_EXPECT_MEMEQ(first->cells, abc, sizeof(abc));
	KT_EXPECT_EQ(second->a[0], 3);
	KT_EXPECT_EQ(second->a[1], 1);
	KT_EXPECT_EQ(second->cells[2], 0x0766);
	/* The cursor is hidden once before the write. */
	KT_EXPECT_EQ(count(OP_CURSOR), 1);
	KT_EXPECT_EQ(nth(OP_CURSOR)->a[0], CM_ERASE);

	/* Not shown: stored, not drawn. */
	clear_log();
	vc_record *saved = master_display_fg;
	master_display_fg = nullptr;
	t.write("gh");
	master_display_fg = saved;
	KT_EXPECT_EQ(log.count, 0);
	KT_EXPECT_EQ(t.cell(4, 1), 0x0768);
}

KTEST(vt_write, the_last_column_waits_for_the_next_character_before_wrapping)
{
	vt_tty t;
	char line[32];
	t.write("01234567890123456789");
	KT_EXPECT_EQ(t.vc->x, 19u);
	KT_EXPECT_EQ(t.vc->y, 0u);
	KT_EXPECT_TRUE(t.vc->need_wrap);
	clear_log();
	t.write("W");
	KT_EXPECT_EQ(t.vc->x, 1u);
	KT_EXPECT_EQ(t.vc->y, 1u);
	KT_EXPECT_EQ(t.cell(0, 1), 0x0757);
	KT_EXPECT_EQ(nth(OP_PUTCS)->a[1], 1);

	/* A motion clears need_wrap: the next character lands in place. */
	t.write("\x1b[H0123456789012345678X\x1b[DY");
	t.row_text(0, line);
	KT_EXPECT_STREQ(line, "012345678901234567YX");
	KT_EXPECT_EQ(t.vc->y, 0u);

	/* A run cut at the wrap: 20 cells on row 2, then 2 on row 3. */
	t.write("\x1b[3;1H");
	clear_log();
	t.write("abcdefghijklmnopqrstuv");
	KT_ASSERT_EQ(count(OP_PUTCS), 2);
	KT_EXPECT_EQ(nth(OP_PUTCS, 0)->a[0], 20);
	KT_EXPECT_EQ(nth(OP_PUTCS, 0)->a[1], 2);
	KT_EXPECT_EQ(nth(OP_PUTCS, 1)->a[0], 2);
	KT_EXPECT_EQ(nth(OP_PUTCS, 1)->a[1], 3);

	/* Without autowrap the last column is overwritten. */
	t.write("\x1b[?7l\x1b[5;1Habcdefghijklmnopqrstuvwxyz");
	t.row_text(4, line);
	KT_EXPECT_STREQ(line, "abcdefghijklmnopqrsz");
	KT_EXPECT_EQ(t.vc->y, 4u);
}

KTEST(vt_write, utf8_errors_give_one_replacement_each_and_the_interrupting_byte_is_kept)
{
	static const struct {
		const char *in;
		const char *glyphs; /* row 0 from column 0, the cursor at its end */
	} cases[] = {
		{ "\xc3\x28", "\xfe(" },
		{ "\xe0\x80\x80", "\xfe" },		/* overlong */
		{ "\xc1\xbf", "\xfe" },			/* overlong */
		{ "\xed\xa0\x80", "\xfe" },		/* surrogate */
		{ "\xef\xbf\xbf", "\xfe" },		/* U+FFFF */
		{ "\x80", "\xfe" },			/* stray continuation */
		{ "\xfe\xff", "\xfe\xfe" },
		{ "\xc3\xa9", "\x82" },			/* e acute */
		{ "\xe2\x94\x80", "\xc4" },		/* U+2500 */
		{ "\xf0\x9f\x98\x80", "\xfe" },		/* no glyph */
		{ "\xe2\x80\x8bx", "x" },		/* zero width */
		{ "\xe4\xb8\x80", "\xfe " },		/* U+4E00: two cells */
		{ "\xef\xbc\xa1", "\xfe " },		/* U+FF21: two cells */
		{ "\xe3\x80\xbf", "\xfe" },		/* U+303F: one cell */
		{ "\xc3\x1b[Cx", "\xfe x" },		/* ESC after a lead byte */
		{ "\x1b%@\xe9\x1b%G\xc3\xa9", "\x82\x82" }, /* Latin-1 then UTF-8 again */
		{ "\x01\x1f", "" },			/* controls are not shown in UTF-8 mode */
	};
	for (const auto &c : cases) {
		vt_tty t;
		t.write(c.in);
		char line[32];
		t.row_text(0, line, 0, t.vc->x);
		KT_EXPECT_STREQ(line, c.glyphs);
		KT_EXPECT_EQ(t.vc->x, strlen(c.glyphs));
	}
}

KTEST(vt_write, bytes_split_across_writes_keep_their_place_in_a_character_or_sequence)
{
	vt_tty t;
	t.write("\xc3");
	t.write("\xa9");
	t.write("\x1b");
	t.write("[3");
	t.write(";5");
	t.write("H");
	t.write("\x1b[");
	t.write("1;31");
	t.write("mZ");
	KT_EXPECT_EQ(t.cell(0, 0), 0x0782);
	KT_EXPECT_EQ(t.cell(4, 2), 0x0c5a);
	KT_EXPECT_EQ(t.vc->x, 5u);
}

KTEST(vt_write, outside_utf8_mode_bytes_go_through_the_translation_and_controls_may_be_shown)
{
	vt_tty t;
	t.write("\x1b%@\x0e" "q\x0f" "q\x01");
	/* G1 is the line-drawing table: q is U+2500; shift-out shows control codes. */
	KT_EXPECT_EQ(t.cell(0, 0), 0x07c4);
	KT_EXPECT_EQ(t.cell(1, 0), 0x0771);
	KT_EXPECT_EQ(t.vc->x, 2u); /* Latin-1 0x01 is a control: no glyph */
	t.write("\x1b[11m\x01\x1b[10m");
	KT_EXPECT_EQ(t.cell(2, 0), 0x0701);
	t.write("\x1b(0q\x1b(Bq");
	KT_EXPECT_EQ(t.cell(3, 0), 0x07c4);
	KT_EXPECT_EQ(t.cell(4, 0), 0x0771);
}

KTEST(vt_write, without_a_glyph_or_a_replacement_an_inverted_question_mark_is_drawn_alone)
{
	vt_tty t;
	console_lock();
	con_free_unimap(t.vc);
	console_unlock();
	t.write("a\xc4\x80" "b");
	KT_EXPECT_EQ(t.cell(0, 0), 0x0761);
	KT_EXPECT_EQ(t.cell(1, 0), 0x703f);
	KT_EXPECT_EQ(t.cell(2, 0), 0x0762);
	KT_ASSERT_EQ(count(OP_PUTCS), 3);
	KT_EXPECT_EQ(nth(OP_PUTCS, 1)->a[0], 1);
	KT_EXPECT_EQ(nth(OP_PUTCS, 1)->a[2], 1);
	KT_EXPECT_EQ(nth(OP_PUTCS, 1)->cells[0], 0x703f);
}

KTEST(vt_write, a_replacement_glyph_beyond_the_font_counts_as_missing)
{
	vt_tty t;
	static const unipair pairs[] = { { 0xfffd, 0x12c }, { '?', 0x1f0 }, { 'x', 0x78 } };
	unsigned long limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	KT_ASSERT_EQ(con_set_unimap(t.vc, 3, (unipair *)pairs), 0);
	set_addr_limit(limit);
	/* Glyph 0x12c of a 256-glyph font would add 0x100 to the cell. */
	t.write("\xc4\x80x");
	KT_EXPECT_EQ(t.cell(0, 0), 0x703f);
	KT_EXPECT_EQ(t.cell(1, 0), 0x0778);
}

KTEST(vt_write, a_512_glyph_font_keeps_glyph_bit_8_in_the_cell)
{
	cfg = {};
	cfg.font512 = true;
	vt_tty t(false);
	t.write("A\xef\x87\xbf\x1b[4m\xef\x84\x80");
	KT_EXPECT_EQ(t.cell(0, 0), 0x0e41);
	KT_EXPECT_EQ(t.cell(1, 0), 0x0fff); /* direct font position 0x1ff */
	KT_EXPECT_EQ(t.cell(2, 0), 0x0700); /* underline colour 3 shifted, glyph 0x100 */
	KT_EXPECT_EQ(t.vc->erase_char, 0x0e20);
}

namespace {

struct seen_event {
	unsigned long event;
	unsigned c;
};
seen_event events[64];
int nevents;
vc_record *watched;

int watch(notifier_block *, unsigned long event, void *data)
{
	auto *p = static_cast<vt_notifier_param *>(data);
	if (p->vc != watched)
		return NOTIFY_DONE;
	if (nevents < 64)
		events[nevents++] = { event, p->c };
	return event == VT_PREWRITE && p->c == 'x' ? NOTIFY_STOP : NOTIFY_OK;
}

} // namespace

KTEST(vt_write, notifier_events_follow_each_byte_and_a_stop_drops_it)
{
	vt_tty t;
	notifier_block nb = {};
	nb.notifier_call = watch;
	nevents = 0;
	watched = t.vc;
	register_vt_notifier(&nb);
	t.write("a\r\b\txb\n");
	unregister_vt_notifier(&nb);
	static const seen_event want[] = {
		{ VT_PREWRITE, 'a' }, { VT_WRITE, 'a' }, { VT_PREWRITE, '\r' }, { VT_WRITE, '\r' },
		{ VT_PREWRITE, '\b' }, /* at column 0: no movement, no event */
		{ VT_PREWRITE, '\t' }, { VT_WRITE, '\t' }, { VT_PREWRITE, 'x' }, { VT_PREWRITE, 'b' },
		{ VT_WRITE, 'b' }, { VT_PREWRITE, '\n' }, { VT_WRITE, '\n' }, { VT_UPDATE, 0 },
	};
	KT_ASSERT_EQ(nevents, (int)(sizeof(want) / sizeof(want[0])));
	for (int i = 0; i < nevents; i++) {
		KT_EXPECT_EQ(events[i].event, want[i].event);
		KT_EXPECT_EQ(events[i].c, want[i].c);
	}
	KT_EXPECT_EQ(t.cell(8, 0), 0x0762);
	KT_EXPECT_EQ(t.cell(9, 0), 0x0720);
}

KTEST(vt_write, a_tty_without_a_console_consumes_nothing)
{
	vt_tty t;
	size_t mark = log_mark();
	t.tty->driver_data = nullptr;
	KT_EXPECT_EQ(t.write("abc"), 0);
	KT_EXPECT_TRUE(logged_since(mark, "vt: argh, driver_data is NULL !\n"));
	t.tty->driver_data = t.vc;
	vc_cons[NUM].d = nullptr;
	KT_EXPECT_EQ(t.write("abc"), 0);
	vc_cons[NUM].d = t.vc;
	KT_EXPECT_TRUE(logged_since(mark, "con_write: tty 60 not allocated\n"));
	KT_EXPECT_EQ(t.cell(0, 0), 0x0720);
	KT_EXPECT_EQ(log.count, 0);

	/* A stopped tty takes nothing. */
	t.tty->stopped = 1;
	KT_EXPECT_EQ(t.write("abc"), 0);
	t.tty->stopped = 0;
	KT_EXPECT_EQ(t.cell(0, 0), 0x0720);
}
