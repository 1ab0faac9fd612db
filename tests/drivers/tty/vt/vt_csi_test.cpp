/*
 * The control parser on the recording back-end: cursor motions, erasing,
 * inserting and deleting cells and lines, the scrolling region, tab
 * stops, saved cursors, terminal reset, graphic rendition to attribute
 * bytes, answers into the tty's input, the keyboard's modes and lights,
 * the palette and console settings.
 */
#include <qarno/kbd_kern.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include "tests/drivers/tty/vt/kbd_fixture.h"
#include "tests/drivers/tty/vt/vt_tty_fixture.h"

using namespace vtrec;

namespace {

/* Row y's glyphs as text. */
const char *row(vt_tty &t, unsigned y)
{
	static char line[MAX_CELLS + 1];
	t.row_text(y, line);
	return line;
}

/* Every row starts with its letter: "aaaa...", "bbbb...", ... */
void fill_rows(vt_tty &t)
{
	for (unsigned y = 0; y < t.vc->rows; y++)
		for (unsigned x = 0; x < t.vc->cols; x++)
			((u16 *)t.vc->origin)[y * t.vc->cols + x] = 0x0700 | ('a' + y);
}

} // namespace

KTEST(vt_csi, cursor_motions_clamp_to_the_screen)
{
	static const struct {
		const char *in;
		unsigned x, y;
	} cases[] = {
		{ "\x1b[3;5H", 4, 2 },
		{ "\x1b[3;5H\x1b[H", 0, 0 },
		{ "\x1b[99;99f", 19, 7 },
		{ "\x1b[2;2H\x1b[5G", 4, 1 },
		{ "\x1b[2;2H\x1b[0`", 0, 1 },
		{ "\x1b[2;9H\x1b[3d", 8, 2 },
		{ "\x1b[4;4H\x1b[2A", 3, 1 },
		{ "\x1b[A", 0, 0 },
		{ "\x1b[4;4H\x1b[B", 3, 4 },
		{ "\x1b[4;4H\x1b[2e", 3, 5 },
		{ "\x1b[4;4H\x1b[2C", 5, 3 },
		{ "\x1b[4;4H\x1b[0a", 4, 3 },
		{ "\x1b[4;4H\x1b[9D", 0, 3 },
		{ "\x1b[4;4H\x1b[E", 0, 4 },
		{ "\x1b[4;4H\x1b[2F", 0, 1 },
		{ "\x1b[4;4H\x1b[4294967295A", 3, 0 },   /* a huge count goes to the edge */
		{ "\x1b[4;4H\x1b[4294967295D", 0, 3 },
		{ "\x1b[4294967295G", 19, 0 },
		{ "\x1b[4;4H\x1b[2\bA", 2, 1 },		/* BS acted on inside the sequence */
		{ "\x1b[4;4H\x1b[1\x18" "A", 4, 3 },	/* CAN ends it: A is printed */
		{ "\x1b[4;4H\x1b[5;5\x1b[H", 0, 0 },	/* ESC starts a new one */
		{ "\x1b%@\x1b[4;4H\x9b" "2;2H", 1, 1 }, /* the one-byte introducer, outside UTF-8 */
		{ "\x1b[4;4H\x1b[[A", 3, 3 },		/* function-key form swallows A */
		{ "\x1b[4;4H\x1b" "E", 0, 4 },
		{ "\x1b[4;4H\x1b" "D", 3, 4 },
		{ "\x1b[4;4H\x1bM", 3, 2 },
		/* 15 semicolons collect 16 parameters; the 16th ends the sequence unacted. */
		{ "\x1b[4;4H\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;2H", 0, 0 },
		{ "\x1b[4;4H\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;H", 4, 3 },
	};
	for (const auto &c : cases) {
		vt_tty t;
		t.write(c.in);
		KT_EXPECT_EQ(t.vc->x, c.x);
		KT_EXPECT_EQ(t.vc->y, c.y);
		KT_EXPECT_EQ(t.vc->pos, t.vc->origin + 2 * (c.y * t.vc->cols + c.x));
		KT_EXPECT_EQ(t.vc->state, (unsigned)ST_NORMAL);
	}
}

KTEST(vt_csi, erasing_writes_the_erase_cell_over_the_named_part)
{
	static const struct {
		const char *in;
		const char *rows[3]; /* rows 1, 2, 3 after "ESC [ 3 ; 6 H" and in */
	} cases[] = {
		{ "\x1b[K", { "bbbbbbbbbbbbbbbbbbbb", "ccccc               ", "dddddddddddddddddddd" } },
		{ "\x1b[1K", { "bbbbbbbbbbbbbbbbbbbb", "      cccccccccccccc", "dddddddddddddddddddd" } },
		{ "\x1b[2K", { "bbbbbbbbbbbbbbbbbbbb", "                    ", "dddddddddddddddddddd" } },
		{ "\x1b[3K", { "bbbbbbbbbbbbbbbbbbbb", "cccccccccccccccccccc", "dddddddddddddddddddd" } },
		{ "\x1b[J", { "bbbbbbbbbbbbbbbbbbbb", "ccccc               ", "                    " } },
		{ "\x1b[1J", { "                    ", "      cccccccccccccc", "dddddddddddddddddddd" } },
		{ "\x1b[2J", { "                    ", "                    ", "                    " } },
		{ "\x1b[4J", { "bbbbbbbbbbbbbbbbbbbb", "cccccccccccccccccccc", "dddddddddddddddddddd" } },
		{ "\x1b[3X", { "bbbbbbbbbbbbbbbbbbbb", "ccccc   cccccccccccc", "dddddddddddddddddddd" } },
		{ "\x1b[99X", { "bbbbbbbbbbbbbbbbbbbb", "ccccc               ", "dddddddddddddddddddd" } },
		{ "\x1b[2P", { "bbbbbbbbbbbbbbbbbbbb", "cccccccccccccccccc  ", "dddddddddddddddddddd" } },
		{ "\x1b[99P", { "bbbbbbbbbbbbbbbbbbbb", "ccccc               ", "dddddddddddddddddddd" } },
		{ "\x1b[2@", { "bbbbbbbbbbbbbbbbbbbb", "ccccc  ccccccccccccc", "dddddddddddddddddddd" } },
		{ "\x1b[L", { "bbbbbbbbbbbbbbbbbbbb", "                    ", "cccccccccccccccccccc" } },
		{ "\x1b[2M", { "bbbbbbbbbbbbbbbbbbbb", "eeeeeeeeeeeeeeeeeeee", "ffffffffffffffffffff" } },
		/* Every line from the cursor down: none of the old ones stays. */
		{ "\x1b[9M", { "bbbbbbbbbbbbbbbbbbbb", "                    ", "                    " } },
		{ "\x1b[6L", { "bbbbbbbbbbbbbbbbbbbb", "                    ", "                    " } },
		{ "\x1b#8", { "EEEEEEEEEEEEEEEEEEEE", "EEEEEEEEEEEEEEEEEEEE", "EEEEEEEEEEEEEEEEEEEE" } },
	};
	for (const auto &c : cases) {
		vt_tty t;
		fill_rows(t);
		t.write("\x1b[44m\x1b[3;6H");
		t.write(c.in);
		for (int r = 0; r < 3; r++)
			KT_EXPECT_STREQ(row(t, r + 1), c.rows[r]);
		/* The erase cell carries the current background. */
		KT_EXPECT_EQ(t.vc->erase_char, 0x1720);
		KT_EXPECT_FALSE(t.vc->need_wrap);
	}

	/* The blanks are erase cells, and X asks the back-end to clear the span. */
	vt_tty t;
	t.write("\x1b[44m\x1b[3;6H\x1b[3X");
	KT_EXPECT_EQ(t.cell(5, 2), 0x1720);
	KT_EXPECT_EQ(t.cell(8, 2), 0x0720);
	const op_record *clear = nth(OP_CLEAR);
	KT_ASSERT_NOT_NULL(clear);
	KT_EXPECT_EQ(clear->a[0], 2);
	KT_EXPECT_EQ(clear->a[1], 5);
	KT_EXPECT_EQ(clear->a[2], 1);
	KT_EXPECT_EQ(clear->a[3], 3);
	/* Deleting cells redraws the rest of the row only. */
	clear_log();
	t.write("\x1b[P");
	KT_ASSERT_EQ(count(OP_PUTCS), 3); /* one run per attribute */
	KT_EXPECT_EQ(nth(OP_PUTCS, 0)->a[0], 2);
	KT_EXPECT_EQ(nth(OP_PUTCS, 0)->a[2], 5);
	KT_EXPECT_EQ(nth(OP_PUTCS, 1)->a[0], 12);
	KT_EXPECT_EQ(nth(OP_PUTCS, 1)->a[2], 7);
	KT_EXPECT_EQ(nth(OP_PUTCS, 2)->a[0], 1);
	KT_EXPECT_EQ(nth(OP_PUTCS, 2)->a[2], 19);
	KT_EXPECT_EQ(nth(OP_PUTCS, 2)->cells[0], 0x1720);
}

KTEST(vt_csi, erasing_the_whole_screen_and_the_saved_buffer)
{
	cfg = {};
	cfg.set_origin_ok = true;
	vt_tty t(false);
	KT_EXPECT_EQ(t.vc->origin, (unsigned long)vram);
	for (unsigned i = 0; i < 160; i++) {
		vram[i] = 0x0771;
		t.vc->screenbuf[i] = 0x077a;
	}
	vram[160] = 0x1234;
	t.write("\x1b[2J");
	KT_EXPECT_EQ(vram[0], 0x0720);
	KT_EXPECT_EQ(vram[159], 0x0720);
	KT_EXPECT_EQ(vram[160], 0x1234);
	KT_EXPECT_EQ(t.vc->screenbuf[0], 0x077a);
	KT_EXPECT_EQ(nth(OP_PUTCS)->a[0], 20); /* redrawn row by row */
	KT_EXPECT_EQ(count(OP_PUTCS), 8);
	t.write("\x1b[3J");
	KT_EXPECT_EQ(t.vc->screenbuf[0], 0x0720);
	KT_EXPECT_EQ(t.vc->screenbuf[159], 0x0720);
	KT_EXPECT_EQ(count(OP_SET_ORIGIN), 1);
}

KTEST(vt_csi, a_scrolling_region_keeps_line_feeds_inside_it)
{
	cfg = {};
	cfg.rows = 12;
	vt_tty t(false);
	fill_rows(t);
	t.write("\x1b[3;3H\x1b[5;10r");
	KT_EXPECT_EQ(t.vc->top, 4u);
	KT_EXPECT_EQ(t.vc->bottom, 10u);
	KT_EXPECT_EQ(t.vc->x, 0u);
	KT_EXPECT_EQ(t.vc->y, 0u);
	t.write("\x1b[10;1H\n");
	KT_EXPECT_EQ(t.vc->y, 9u);
	char col[13];
	for (unsigned y = 0; y < 12; y++)
		col[y] = t.cell(0, y) & 0xff;
	col[12] = 0;
	KT_EXPECT_STREQ(col, "abcdfghij kl");
	const op_record *s = nth(OP_SCROLL);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(s->a[0], 4);
	KT_EXPECT_EQ(s->a[1], 10);
	KT_EXPECT_EQ(s->a[2], SM_UP);
	KT_EXPECT_EQ(s->a[3], 1);

	/* Reverse index at the top scrolls down; lines inserted stop at the region's end. */
	t.write("\x1b[5;1H\x1bM\x1b[8;1H\x1b[9L");
	for (unsigned y = 0; y < 12; y++)
		col[y] = t.cell(0, y) & 0xff;
	KT_EXPECT_STREQ(col, "abcd fg   kl"); /* 5 asked, 3 fit below row 7 */

	/* Origin mode: rows count from the region's top, and the cursor stays in it. */
	t.write("\x1b[?6h");
	KT_EXPECT_EQ(t.vc->y, 4u);
	t.write("\x1b[2;3H");
	KT_EXPECT_EQ(t.vc->y, 5u);
	KT_EXPECT_EQ(t.vc->x, 2u);
	t.write("\x1b[99B");
	KT_EXPECT_EQ(t.vc->y, 9u);
	t.write("\x1b[?6l");
	KT_EXPECT_EQ(t.vc->y, 0u);

	/* Refused regions leave it as it was. */
	static const char *const refused[] = { "\x1b[6;6r", "\x1b[7;5r", "\x1b[1;13r" };
	for (const char *bad : refused) {
		t.write(bad);
		KT_EXPECT_EQ(t.vc->top, 4u);
		KT_EXPECT_EQ(t.vc->bottom, 10u);
	}
	t.write("\x1b[r");
	KT_EXPECT_EQ(t.vc->top, 0u);
	KT_EXPECT_EQ(t.vc->bottom, 12u);
}

KTEST(vt_csi, tab_stops_exist_for_columns_below_256_only)
{
	cfg = {};
	cfg.cols = 300;
	cfg.rows = 2;
	vt_tty t(false);
	static const struct {
		const char *in;
		unsigned x;
	} cases[] = {
		{ "\t", 8 },
		{ "\t\t", 16 },
		{ "\x1b[1;250H\t", 299 },			  /* nothing from 248 on */
		{ "\x1b[1;256H\x1bH\x1b[1;250H\t", 255 },	  /* set at column 255 */
		{ "\x1b[1;257H\x1bH\x1b[1;257H\t", 299 },	  /* 256: no stop can be set */
		{ "\x1b[1;9H\x1b[g\x1b[1;1H\t", 16 },	  /* cleared at 8 */
		{ "\x1b[3g\x1b[1;1H\t", 299 },		  /* all cleared */
		{ "\x1b[1;3H\x1bH\x1b[1;1H\t", 2 },
		{ "\x1b" "c\t", 8 },				  /* reset puts them back */
	};
	for (const auto &c : cases) {
		t.write("\x1b[1;1H");
		t.write(c.in);
		KT_EXPECT_EQ(t.vc->x, c.x);
	}
	/* A tab does not wrap, even from the last column. */
	t.write("\x1b[1;300H\t");
	KT_EXPECT_EQ(t.vc->x, 299u);
	KT_EXPECT_EQ(t.vc->y, 0u);
}

KTEST(vt_csi, graphic_rendition_gives_exact_attribute_bytes)
{
	static const struct {
		const char *sgr;
		u8 color, mono, wide; /* wide: colour with a 512-glyph font */
	} cases[] = {
		{ "0", 0x07, 0x01, 0x0e },    { "1", 0x0f, 0x02, 0x1e },    { "2", 0x08, 0x00, 0x10 },
		{ "3", 0x02, 0x03, 0x04 },    { "4", 0x03, 0x05, 0x06 },    { "5", 0x87, 0x81, 0x0e },
		{ "7", 0x70, 0x09, 0xe0 },    { "5;7", 0xf0, 0x89, 0xe0 },  { "31", 0x04, 0x01, 0x08 },
		{ "44", 0x17, 0x01, 0x2e },   { "1;34;47", 0x79, 0x02, 0xf2 }, { "38", 0x03, 0x05, 0x06 },
		{ "31;39", 0x07, 0x01, 0x0e }, { "44;49", 0x07, 0x01, 0x0e }, { "1;22", 0x07, 0x01, 0x0e },
		{ "1;21", 0x07, 0x01, 0x0e }, { "7;27", 0x07, 0x01, 0x0e },  { "3;23", 0x07, 0x01, 0x0e },
		{ "4;24", 0x07, 0x01, 0x0e }, { "5;25", 0x07, 0x01, 0x0e },  { "1;31;0", 0x07, 0x01, 0x0e },
		{ "3;4", 0x02, 0x07, 0x04 },  { "2;4", 0x03, 0x04, 0x06 },   { "37;40;1", 0x0f, 0x02, 0x1e },
		{ "36;45", 0x53, 0x01, 0xa6 }, { "99", 0x07, 0x01, 0x0e },   { "", 0x07, 0x01, 0x0e },
	};
	for (int mode = 0; mode < 3; mode++) {
		for (const auto &c : cases) {
			cfg = {};
			cfg.color = mode != 1;
			cfg.font512 = mode == 2;
			vt_tty t(false);
			char seq[32];
			snprintf(seq, sizeof(seq), "\x1b[%sm", c.sgr);
			t.write(seq);
			u8 want = mode == 0 ? c.color : mode == 1 ? c.mono : c.wide;
			KT_EXPECT_EQ(t.vc->attr, want);
		}
	}

	/* Reverse video on the whole screen flips new characters and the erase cell. */
	vt_tty t;
	t.write("\x1b[?5h");
	KT_EXPECT_TRUE(t.vc->reverse_screen);
	KT_EXPECT_EQ(t.vc->attr, 0x70);
	KT_EXPECT_EQ(t.vc->erase_char, 0x7020);
	t.write("\x1b[7m");
	KT_EXPECT_EQ(t.vc->attr, 0x07);
	t.write("\x1b[?5l");
	KT_EXPECT_EQ(t.vc->erase_char, 0x0720);
}

KTEST(vt_csi, answers_reach_the_ttys_input)
{
	static const struct {
		const char *in;
		const char *answer;
	} cases[] = {
		{ "\x1b[4;8H\x1b[6n", "\x1b[4;8R" },
		{ "\x1b[5n", "\x1b[0n" },
		{ "\x1b[?6n\x1b[?5n\x1b[7n", "" },
		{ "\x1bZ", "\x1b[?6c" },
		{ "\x1b[c\x1b[0c", "\x1b[?6c\x1b[?6c" },
		{ "\x1b[1c", "" },
		{ "\x1b[3;7r\x1b[?6h\x1b[2;5H\x1b[6n", "\x1b[2;5R" }, /* origin mode counts from the top */
		{ "\x1b[20;30H\x1b[6n", "\x1b[8;20R" },
	};
	for (const auto &c : cases) {
		vt_tty t;
		t.write(c.in);
		KT_EXPECT_STREQ(t.answers(), c.answer);
	}
}

KTEST(vt_csi, saved_cursor_and_reset)
{
	vt_tty t;
	/* ESC 7 / ESC 8 and CSI s / CSI u keep position, rendition and character sets. */
	static const char *const pairs[] = { "\x1b" "7|\x1b" "8", "\x1b[s|\x1b[u" };
	for (const char *pair : pairs) {
		char save[8], restore[8];
		const char *bar = strchr(pair, '|');
		memcpy(save, pair, bar - pair);
		save[bar - pair] = 0;
		strcpy(restore, bar + 1);
		t.write("\x1b[3;5H\x1b[1;31m\x1b)U\x0e");
		t.write(save);
		t.write("\x1b[H\x1b[0m\x1b)0\x0f\x1b[7;7H");
		t.write(restore);
		KT_EXPECT_EQ(t.vc->x, 4u);
		KT_EXPECT_EQ(t.vc->y, 2u);
		KT_EXPECT_EQ(t.vc->attr, 0x0c);
		KT_EXPECT_EQ(t.vc->charset, 1u);
		KT_EXPECT_EQ(t.vc->g1_charset, IBMPC_MAP);
		KT_EXPECT_EQ(t.vc->translate, translations[IBMPC_MAP]);
		t.write("\x0f\x1b[0m");
	}

	t.write("\x1b[1;31m\x1b[3;5r\x1b[?7l\x1b[4h\x1b[?25l\x1b[?1000h\x1b[?3h\x1b[?5hxyz\x1b[?12;1;2c\x1b%@");
	t.write("\x1b" "c");
	KT_EXPECT_EQ(t.vc->x, 0u);
	KT_EXPECT_EQ(t.vc->y, 0u);
	KT_EXPECT_EQ(t.vc->attr, 0x07);
	KT_EXPECT_EQ(t.vc->top, 0u);
	KT_EXPECT_EQ(t.vc->bottom, 8u);
	KT_EXPECT_TRUE(t.vc->autowrap);
	KT_EXPECT_FALSE(t.vc->insert_mode);
	KT_EXPECT_FALSE(t.vc->reverse_screen);
	KT_EXPECT_TRUE(t.vc->utf);
	KT_EXPECT_EQ(t.vc->report_mouse, 0u);
	KT_EXPECT_EQ(t.vc->cursor_type, (unsigned)CUR_UNDERLINE);
	KT_EXPECT_TRUE(t.vc->col132); /* kept */
	KT_EXPECT_EQ(t.vc->cursor_visible, (unsigned)(global_cursor_default & 1));
	KT_EXPECT_STREQ(row(t, 0), "                    ");
}

KTEST(vt_csi, private_settings_cursor_shape_and_pointer_mask)
{
	vt_tty t;
	int saved_blank = blankinterval, saved_vesa = vesa_off_interval;
	static const struct {
		const char *in;
		unsigned pitch, duration;
	} bells[] = {
		{ "\x1b[10;500]", 500, 125 }, { "\x1b[10]", 750, 125 },	 { "\x1b[11;300]", 750, 300 },
		{ "\x1b[11;2000]", 750, 0 },  { "\x1b[11;1999]", 750, 1999 }, { "\x1b[11]", 750, 125 },
	};
	for (const auto &b : bells) {
		t.write(b.in);
		KT_EXPECT_EQ(t.vc->bell_pitch, b.pitch);
		KT_EXPECT_EQ(t.vc->bell_duration, b.duration);
	}
	t.write("\x1b[9;0]");
	KT_EXPECT_EQ(blankinterval, 0);
	t.write("\x1b[9;90]");
	KT_EXPECT_EQ(blankinterval, 3600);
	t.write("\x1b[9;5]");
	KT_EXPECT_EQ(blankinterval, 300);
	t.write("\x1b[14;5]");
	KT_EXPECT_EQ(vesa_off_interval, 300000);
	blankinterval = saved_blank;
	vesa_off_interval = saved_vesa;

	t.write("\x1b[1;1]\x1b[4m");
	KT_EXPECT_EQ(t.vc->ul_color, 4);
	KT_EXPECT_EQ(t.vc->attr, 0x04);
	t.write("\x1b[1;16]\x1b[2;2]\x1b[0;2m");
	KT_EXPECT_EQ(t.vc->ul_color, 4);
	KT_EXPECT_EQ(t.vc->attr, 0x02);
	t.write("\x1b[0;1;44m\x1b[8]\x1b[0m");
	KT_EXPECT_EQ(t.vc->def_color, 0x1f);
	KT_EXPECT_EQ(t.vc->attr, 0x1f);

	t.write("\x1b[?17;85;16c");
	KT_EXPECT_EQ(t.vc->cursor_type, 0x105511u);
	t.write("\x1b[?0c");
	KT_EXPECT_EQ(t.vc->cursor_type, (unsigned)CUR_UNDERLINE);
	t.write("\x1b[?1;2m");
	KT_EXPECT_EQ(t.vc->complement_mask, 0x0102);
	t.write("\x1b[?0m");
	KT_EXPECT_EQ(t.vc->complement_mask, 0x7700);

	/* Mode switches that only record. */
	t.write("\x1b[?9h");
	KT_EXPECT_EQ(t.vc->report_mouse, 1u);
	t.write("\x1b[?1000h");
	KT_EXPECT_EQ(t.vc->report_mouse, 2u);
	t.write("\x1b[?9;25l");
	KT_EXPECT_EQ(t.vc->report_mouse, 0u);
	KT_EXPECT_FALSE(t.vc->cursor_visible);
	t.write("\x1b[3h");
	KT_EXPECT_TRUE(t.vc->disp_ctrl);
}

KTEST(vt_csi, the_palette_sequence_sets_one_entry)
{
	vt_tty t;
	t.write("\x1b]P1ff0000");
	KT_EXPECT_EQ(t.vc->palette[3], 255);
	KT_EXPECT_EQ(t.vc->palette[4], 0);
	KT_EXPECT_EQ(t.vc->palette[5], 0);
	KT_ASSERT_EQ(count(OP_SET_PALETTE), 1);
	static const u16 table[] = { 0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15 };
	KT_EXPECT_MEMEQ(nth(OP_SET_PALETTE)->cells, table, sizeof(table));
	t.write("\x1b]PaFfEe01");
	KT_EXPECT_EQ(t.vc->palette[30], 0xff);
	KT_EXPECT_EQ(t.vc->palette[31], 0xee);
	KT_EXPECT_EQ(t.vc->palette[32], 0x01);
	/* A non-digit ends it unapplied. */
	t.write("\x1b]P2ffgA");
	KT_EXPECT_EQ(t.vc->palette[6], 0);
	KT_EXPECT_EQ(t.cell(0, 0), 0x0741);
	t.write("\x1b]R");
	KT_EXPECT_EQ(t.vc->palette[3], 170);
	KT_EXPECT_EQ(t.vc->palette[30], 85);
	KT_EXPECT_EQ(count(OP_SET_PALETTE), 3);
}

KTEST(vt_csi, insert_mode_shifts_the_row_and_the_last_cell_falls_off)
{
	vt_tty t;
	t.write("abcdefghijklmnopqrst\x1b[1;2H\x1b[4hXY\x1b[4lZ");
	KT_EXPECT_STREQ(row(t, 0), "aXYZcdefghijklmnopqr");
}

KTEST(vt_csi, keyboard_modes_and_new_line_mode_reach_the_consoles_keyboard)
{
	vt_tty t;
	static const struct {
		const char *set, *clear;
		int bit;
	} modes[] = {
		{ "\x1b=", "\x1b>", VC_APPLIC },
		{ "\x1b[?1h", "\x1b[?1l", VC_CKMODE },
		{ "\x1b[?8l", "\x1b[?8h", VC_REPEAT }, /* on after reset: cleared first */
		{ "\x1b[20h", "\x1b[20l", VC_CRLF },
	};
	for (const auto &m : modes) {
		bool on_first = m.bit != VC_REPEAT;
		t.write(m.set);
		KT_EXPECT_EQ(vt_get_kbd_mode_bit(NUM, m.bit), on_first ? 1 : 0);
		t.write(m.clear);
		KT_EXPECT_EQ(vt_get_kbd_mode_bit(NUM, m.bit), on_first ? 0 : 1);
	}

	/* New-line mode: a line feed returns the carriage too; reset ends it. */
	t.write("\x1b[20hab\ncd");
	KT_EXPECT_EQ(t.cell(0, 1), 0x0763);
	t.write("\x1b" "c\x1b[?1hab\ncd");
	KT_EXPECT_EQ(vt_get_kbd_mode_bit(NUM, VC_CRLF), 0);
	KT_EXPECT_EQ(vt_get_kbd_mode_bit(NUM, VC_CKMODE), 1);
	KT_EXPECT_EQ(t.cell(2, 1), 0x0763);

	vt_reset_keyboard(NUM);
}

KTEST(vt_csi, q_lights_the_chosen_keyboard_leds)
{
	vt_tty t;
	kbdt::ensure_kbd_init();
	/* The lights show the shown console's choice. */
	console_lock();
	int saved_fg = fg_console;
	fg_console = NUM;
	console_unlock();
	static const struct {
		const char *seq;
		u8 leds;
	} cases[] = {
		{ "\x1b[1q", 1 }, { "\x1b[2q", 2 }, { "\x1b[3q", 4 }, { "\x1b[q", 0 },
		{ "\x1b[2q\x1b[4q", 2 }, /* no such choice: unchanged */
	};
	for (const auto &c : cases) {
		t.write(c.seq);
		kbdt::run_tasklets();
		KT_EXPECT_EQ(getledstate(), c.leds);
	}
	vt_reset_keyboard(NUM);
	console_lock();
	fg_console = saved_fg;
	console_unlock();
	kbdt::run_tasklets();
}
