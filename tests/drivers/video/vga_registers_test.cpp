/*
 * The VGA console's register half against the simulated adapter: cursor
 * shapes, hardware scrolling and the ring of old screens, CRTC geometry,
 * blanking, the DAC palette, fonts in plane 2 and the boot options.
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/string.h>
#include <qarno/vt_kern.h>
#include "tests/ktest/exported.h"
#include "vga_fixture.h"

namespace {

int boot_option_handler(const char *name)
{
	static char empty[1];
	for (const boot_option *o = __setup_start; o < __setup_end; o++)
		if (!strcmp(o->text, name))
			return o->handler(empty);
	return -1;
}

} // namespace

KTEST(vga_console, cursor_shape_follows_the_type_and_font_height)
{
	struct { u8 type; unsigned height; u8 is_vga; int from, to; } cases[] = {
		{ CUR_NONE, 16, 1, 31, 30 },
		{ CUR_NONE, 16, 0, 31, 31 },
		{ CUR_UNDERLINE, 16, 1, 13, 14 },
		{ CUR_LOWER_THIRD, 16, 1, 10, 14 },
		{ CUR_LOWER_HALF, 16, 1, 8, 14 },
		{ CUR_TWO_THIRDS, 16, 1, 5, 14 },
		{ CUR_BLOCK, 16, 1, 1, 16 },
		{ CUR_DEF, 16, 1, 1, 16 },
		{ CUR_UNDERLINE, 14, 1, 11, 12 },
		{ CUR_LOWER_THIRD, 14, 1, 9, 12 },
		{ CUR_LOWER_HALF, 14, 1, 7, 12 },
		{ CUR_TWO_THIRDS, 14, 1, 4, 12 },
		{ CUR_BLOCK, 14, 1, 1, 14 },
		{ CUR_UNDERLINE, 8, 1, 6, 7 },
	};
	for (auto &c : cases) {
		vga_console con(25, u16(c.height), c.is_vga);
		/* VGA keeps the top bits of both registers; older adapters cannot be read. */
		con.regs().crtc[0x0A] = 0xC0;
		con.regs().crtc[0x0B] = 0xE0;
		con.vc.cursor_type = 0x100 | c.type;
		con.vc.pos = con.vc.origin + 2 * (2 * 80 + 5);
		vga_con.con_cursor(&con.vc, CM_DRAW);
		u8 keep_s = c.is_vga ? 0xC0 : 0, keep_e = c.is_vga ? 0xE0 : 0;
		KT_EXPECT_EQ(con.crtc(0x0A), u8(keep_s | c.from));
		KT_EXPECT_EQ(con.crtc(0x0B), u8(keep_e | c.to));
		KT_EXPECT_EQ(unsigned(con.crtc(0x0E)) << 8 | con.crtc(0x0F), 165u);
	}
}

KTEST(vga_console, cursor_size_is_written_once_and_hidden_on_erase)
{
	vga_console con;
	con.vc.cursor_type = CUR_UNDERLINE;
	vga_con.con_cursor(&con.vc, CM_DRAW);
	unsigned writes = con.regs().crtc_writes[0x0A];
	con.vc.pos += 2;
	vga_con.con_cursor(&con.vc, CM_MOVE);
	KT_EXPECT_EQ(con.regs().crtc_writes[0x0A], writes);
	KT_EXPECT_EQ(con.crtc(0x0F), 1);

	vga_con.con_cursor(&con.vc, CM_ERASE);
	KT_EXPECT_EQ(con.crtc(0x0A), 31);
	KT_EXPECT_EQ(con.crtc(0x0B), 30);

	/* A console in graphics mode leaves the adapter alone. */
	con.vc.mode = KD_GRAPHICS;
	con.vc.pos += 2;
	vga_con.con_cursor(&con.vc, CM_DRAW);
	KT_EXPECT_EQ(con.crtc(0x0A), 31);
	KT_EXPECT_EQ(con.crtc(0x0F), 1);
}

KTEST(vga_console, whole_screen_scrolls_below_half_the_rows_move_the_start_address)
{
	vga_console con;
	con.mark_rows(con.vc.origin);
	con.vc.pos = con.vc.origin + 10 * 160;
	unsigned words = con.regs().crtc_word_writes;
	KT_ASSERT_EQ(vga_con.con_scroll(&con.vc, 0, 25, SM_UP, 3), 1);
	KT_EXPECT_EQ(con.vc.origin, con.base() + 3 * 160);
	KT_EXPECT_EQ(con.vc.visible_origin, con.vc.origin);
	KT_EXPECT_EQ(con.vc.scr_end, con.vc.origin + 4000);
	KT_EXPECT_EQ(con.vc.pos, con.vc.origin + 10 * 160);
	KT_EXPECT_EQ(con.start(), 240u);
	KT_EXPECT_EQ(con.regs().crtc_word_writes, words + 2);
	KT_EXPECT_EQ(con.cells()[240], 0x0744); /* row 'D' on top */
	for (unsigned i = 240 + 22 * 80; i < 240 + 25 * 80; i++)
		KT_ASSERT_EQ(con.cells()[i], 0x0720);

	KT_ASSERT_EQ(vga_con.con_scroll(&con.vc, 0, 25, SM_DOWN, 1), 1);
	KT_EXPECT_EQ(con.start(), 160u);
	KT_EXPECT_EQ(con.cells()[160], 0x0720);
	KT_EXPECT_EQ(con.cells()[240], 0x0744);

	/* Left to the terminal layer: half the rows or more, part of the screen, graphics, or no-scroll. */
	struct { int top, bottom, lines; } refused[] = { { 0, 25, 13 }, { 1, 25, 1 }, { 0, 24, 1 }, { 0, 25, 0 } };
	for (auto &r : refused)
		KT_EXPECT_EQ(vga_con.con_scroll(&con.vc, r.top, r.bottom, SM_UP, r.lines), 0);
	vga_console half(24);
	KT_EXPECT_EQ(vga_con.con_scroll(&half.vc, 0, 24, SM_UP, 12), 0);
	KT_EXPECT_EQ(vga_con.con_scroll(&half.vc, 0, 24, SM_UP, 11), 1);
	half.vc.mode = KD_GRAPHICS;
	KT_EXPECT_EQ(vga_con.con_scroll(&half.vc, 0, 24, SM_UP, 1), 0);
	KT_EXPECT_EQ(half.vc.origin, half.base() + 11 * 160);
	/* 12 of 25 rows is fewer than half; a console not shown is never scrolled here. */
	vga_console odd;
	KT_EXPECT_EQ(vga_con.con_scroll(&odd.vc, 0, 25, SM_UP, 12), 1);
	vc_record *other = nullptr;
	odd.vc.display_fg = &other;
	KT_EXPECT_EQ(vga_con.con_scroll(&odd.vc, 0, 25, SM_UP, 1), 0);
	KT_EXPECT_EQ(odd.start(), 12u * 80);
}

KTEST(vga_console, scrolling_past_either_end_of_the_memory_wraps_the_screen)
{
	vga_console con;
	/* The screen ends where the text memory ends. */
	unsigned long top = con.base() + 0x8000 - 4000;
	con.vc.origin = con.vc.visible_origin = top;
	con.vc.scr_end = top + 4000;
	con.vc.pos = top + 160;
	con.mark_rows(top);
	KT_ASSERT_EQ(vga_con.con_scroll(&con.vc, 0, 25, SM_UP, 1), 1);
	KT_EXPECT_EQ(con.vc.origin, con.base());
	KT_EXPECT_EQ(con.vc.pos, con.base() + 160);
	KT_EXPECT_EQ(vga.rolled_over, 0x8000u - 4000);
	KT_EXPECT_EQ(con.start(), 0u);
	KT_EXPECT_EQ(con.cells()[0], 0x0742);	   /* row 'B' */
	KT_EXPECT_EQ(con.cells()[23 * 80], 0x0759); /* row 'Y' */
	KT_EXPECT_EQ(con.cells()[24 * 80], 0x0720);

	/* Down from the memory base: the screen moves to the end of the memory. */
	KT_ASSERT_EQ(vga_con.con_scroll(&con.vc, 0, 25, SM_DOWN, 1), 1);
	KT_EXPECT_EQ(con.vc.origin, top);
	KT_EXPECT_EQ(vga.rolled_over, 0u);
	KT_EXPECT_EQ(con.start(), (0x8000u - 4000) / 2);
	u16 *screen = con.cells() + (0x8000 - 4000) / 2;
	KT_EXPECT_EQ(screen[0], 0x0720);
	KT_EXPECT_EQ(screen[80], 0x0742);
	KT_EXPECT_EQ(screen[24 * 80], 0x0759);
}

KTEST(vga_console, a_screen_larger_than_the_text_memory_stays_in_its_own_buffer)
{
	/* 80 x 205 cells, one row more than 32 KB: resized while a program owned the screen. */
	vga_console con;
	constexpr unsigned rows = 205, size = rows * 160;
	u16 *big = static_cast<u16 *>(kmalloc(size + 160, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(big);
	for (unsigned i = 0; i < (size + 160) / 2; i++)
		big[i] = 0x5a5a;
	kfree(con.vc.screenbuf);
	con.vc.screenbuf = big;
	con.vc.rows = rows;
	con.vc.screenbuf_size = size;
	KT_EXPECT_EQ(vga_con.con_set_origin(&con.vc), 0);

	/* The terminal layer then keeps it in its buffer: no scroll or look-back treats that as text memory. */
	con.vc.origin = con.vc.visible_origin = reinterpret_cast<unsigned long>(big);
	con.vc.scr_end = con.vc.origin + size;
	con.vc.pos = con.vc.origin;
	KT_EXPECT_EQ(vga_con.con_scroll(&con.vc, 0, int(rows), SM_UP, 1), 0);
	KT_EXPECT_EQ(vga_con.con_scroll(&con.vc, 0, int(rows), SM_DOWN, 1), 0);
	KT_EXPECT_EQ(vga_con.con_scrolldelta(&con.vc, -3), 1);
	KT_EXPECT_EQ(con.vc.origin, reinterpret_cast<unsigned long>(big));
	KT_EXPECT_EQ(con.vc.visible_origin, con.vc.origin);
	KT_EXPECT_EQ(big[size / 2], 0x5a5a); /* nothing written past the buffer */
}

KTEST(vga_console, looking_back_stays_inside_the_ring_of_old_screens)
{
	vga_console con;
	for (int i = 0; i < 3; i++)
		vga_con.con_scroll(&con.vc, 0, 25, SM_UP, 1);
	/* Nothing wrapped: the ring is the whole memory, and three rows lie behind. */
	struct { int lines; unsigned long start; } cases[] = {
		{ -1, 2 * 80 }, { -10, 0 }, { 10, 3 * 80 },
	};
	for (auto &c : cases) {
		vga_con.con_scrolldelta(&con.vc, 0);
		KT_EXPECT_EQ(vga_con.con_scrolldelta(&con.vc, c.lines), 1);
		KT_EXPECT_EQ(con.vc.visible_origin, con.base() + 2 * c.start);
		KT_EXPECT_EQ(con.start(), c.start);
	}
	/* The cursor goes back to the live screen first. */
	vga_con.con_scrolldelta(&con.vc, -1);
	vga_con.con_cursor(&con.vc, CM_DRAW);
	KT_EXPECT_EQ(con.vc.visible_origin, con.vc.origin);
	KT_EXPECT_EQ(con.start(), 240u);

	/* After a wrap the ring holds what was above the screen before it. */
	vga_console wrapped;
	unsigned long top = wrapped.base() + 0x8000 - 4000;
	wrapped.vc.origin = wrapped.vc.visible_origin = top;
	wrapped.vc.scr_end = top + 4000;
	vga_con.con_scroll(&wrapped.vc, 0, 25, SM_UP, 1);
	struct { int lines; unsigned long offset; } ring[] = {
		{ -5, 0x8000 - 4000 - 4 * 160 }, /* five rows back: the four rows above the old screen first */
		{ -2, 0 },			 /* within four rows of the live screen: back to it */
		{ -1000, 4000 },		 /* the oldest screen */
	};
	for (auto &r : ring) {
		vga_con.con_scrolldelta(&wrapped.vc, 0);
		vga_con.con_scrolldelta(&wrapped.vc, r.lines);
		KT_EXPECT_EQ(wrapped.vc.visible_origin, wrapped.base() + r.offset);
	}
}

KTEST(vga_console, resize_reprograms_the_crtc_within_the_boot_mode)
{
	vga_console con;
	unsigned writes = con.regs().crtc_writes[0x01];
	/* Odd, too wide or too tall: the kernel is refused, user space is told it worked. */
	struct { unsigned w, h; } refused[] = { { 81, 25 }, { 79, 25 }, { 82, 25 }, { 80, 26 } };
	for (auto &r : refused) {
		KT_EXPECT_EQ(vga_con.con_resize(&con.vc, r.w, r.h, 1), 0);
		KT_EXPECT_EQ(vga_con.con_resize(&con.vc, r.w, r.h, 0), -EINVAL);
	}
	KT_EXPECT_EQ(con.regs().crtc_writes[0x01], writes);
	/* More cells than the 32 KB of text memory hold is refused whoever asks. */
	KT_EXPECT_EQ(vga_con.con_resize(&con.vc, 200, 100, 1), -EINVAL);
	KT_EXPECT_EQ(vga_con.con_resize(&con.vc, 80, 205, 1), -EINVAL);
	KT_EXPECT_EQ(vga_con.con_resize(&con.vc, 80, 204, 1), 0);

	struct { u8 max_scan; unsigned h; u8 vde, overflow; } cases[] = {
		{ 0x4F, 15, 0xEF, 0x1D },	  /* 239: bit 8 clear */
		{ 0xCF, 15, 0xDF, 0x1F },	  /* double scan: 479 */
		{ 0x4F, 25, 0x8F, 0x1F },	  /* 399 */
	};
	for (auto &c : cases) {
		vga_console v;
		v.regs().crtc[0x09] = c.max_scan;
		KT_ASSERT_EQ(vga_con.con_resize(&v.vc, 40, c.h, 0), 0);
		KT_EXPECT_EQ(v.crtc(0x01), 39);
		KT_EXPECT_EQ(v.crtc(0x13), 20);
		KT_EXPECT_EQ(v.crtc(0x12), c.vde);
		KT_EXPECT_EQ(v.crtc(0x07), c.overflow);
		KT_EXPECT_EQ(v.crtc(0x11), 0x8E); /* write protection back on */
		KT_EXPECT_EQ(vga.xres, 320u);
		KT_EXPECT_EQ(vga.yres, c.h * 16);
	}

	/* A console not shown changes nothing. */
	vga_console hidden;
	vc_record *other = nullptr;
	hidden.vc.display_fg = &other;
	writes = hidden.regs().crtc_writes[0x01];
	KT_EXPECT_EQ(vga_con.con_resize(&hidden.vc, 40, 25, 0), 0);
	KT_EXPECT_EQ(hidden.regs().crtc_writes[0x01], writes);
}

KTEST(vga_console, switching_copies_the_console_in_and_adapts_the_geometry)
{
	vga_console con;
	con.vc.screenbuf[0] = 0x1741;
	con.vc.screenbuf[1999] = 0x1742;
	con.vc.cols = 40;
	con.vc.rows = 25;
	KT_EXPECT_EQ(vga_con.con_switch(&con.vc), 0);
	KT_EXPECT_EQ(con.cells()[0], 0x1741);
	KT_EXPECT_EQ(con.cells()[1999], 0x1742);
	KT_EXPECT_EQ(con.crtc(0x01), 39);
	KT_EXPECT_EQ(vga.columns, 40u);
}

KTEST(vga_console, blanking_levels_and_their_undoing)
{
	vga_console con;
	for (unsigned i = 0; i < 48; i++)
		con.vc.palette[i] = u8(0x40 + 4 * i);
	vga_con.con_set_palette(&con.vc, color_table);
	con.regs().dac_mask = 0x0F;

	/* Level 1 on VGA: the 16 colours go black; unblanking loads the console's palette again. */
	KT_EXPECT_EQ(vga_con.con_blank(&con.vc, 1, 0), 0);
	KT_EXPECT_EQ(con.regs().dac_mask, 0xFF);
	for (unsigned i = 0; i < 16; i++)
		KT_ASSERT_EQ(con.regs().dac[i][0] | con.regs().dac[i][1] | con.regs().dac[i][2], 0);
	KT_EXPECT_EQ(vga_con.con_set_palette(&con.vc, color_table), -EINVAL);
	KT_EXPECT_EQ(vga_con.con_blank(&con.vc, 0, 0), 0);
	KT_EXPECT_EQ(con.regs().dac[4][0], (0x40 + 4 * 3) >> 2); /* colour 1 is DAC entry 4 */
	KT_EXPECT_EQ(con.regs().dac[15][2], (0x40 + 4 * 47) >> 2);
	KT_EXPECT_EQ(vga_con.con_blank(&con.vc, 0, 0), 1);

	/* With a mode switch the cells are cleared and the adapter belongs to a program. */
	con.cells()[5] = 0x0741;
	KT_EXPECT_EQ(vga_con.con_blank(&con.vc, -1, 1), 1);
	KT_EXPECT_EQ(con.cells()[5], 0x0020);
	KT_EXPECT_TRUE(vga.is_gfx);
	KT_EXPECT_EQ(vga_con.con_set_origin(&con.vc), 0);
	KT_EXPECT_EQ(vga_con.con_blank(&con.vc, 0, 0), 1);
	KT_EXPECT_FALSE(vga.is_gfx);

	/* VESA levels: screen off, then vertical, horizontal or both syncs stopped. */
	struct { int level; u8 r04, r05, r07, r10, r11; } vesa[] = {
		{ 2, 0x55, 0x81, 0x9F, 0xFF, 0x40 },
		{ 3, 0xFF, 0x00, 0x1F, 0x9C, 0x8E },
		{ 4, 0xFF, 0x00, 0x9F, 0xFF, 0x40 },
	};
	for (auto &v : vesa) {
		vga_console c;
		c.regs().misc = 0xF7;
		c.regs().seq_index = 0x02;
		c.regs().crtc_index = 0x0E;
		KT_EXPECT_EQ(vga_con.con_blank(&c.vc, v.level, 0), 0);
		KT_EXPECT_EQ(c.regs().seq[1], 0x20);
		KT_EXPECT_EQ(c.regs().misc, 0xE7);
		KT_EXPECT_EQ(c.crtc(0x04), v.r04);
		KT_EXPECT_EQ(c.crtc(0x05), v.r05);
		KT_EXPECT_EQ(c.crtc(0x07), v.r07);
		KT_EXPECT_EQ(c.crtc(0x10), v.r10);
		KT_EXPECT_EQ(c.crtc(0x11), v.r11);
		KT_EXPECT_EQ(c.regs().seq_index, 0x02);
		KT_EXPECT_EQ(c.regs().crtc_index, 0x0E);
		/* A deeper level keeps the registers saved by the first. */
		vga_con.con_blank(&c.vc, 4, 0);
		KT_EXPECT_EQ(vga_con.con_blank(&c.vc, 0, 0), 1);
		KT_EXPECT_EQ(c.regs().misc, 0xF7);
		KT_EXPECT_EQ(c.regs().seq[1], 0x00);
		const u8 mode3[] = { 0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F };
		for (unsigned r = 0; r < 8; r++)
			KT_EXPECT_EQ(c.crtc(r), mode3[r]);
		KT_EXPECT_EQ(c.crtc(0x10), 0x9C);
		KT_EXPECT_EQ(c.crtc(0x11), 0x8E);
		KT_EXPECT_EQ(c.regs().crtc_index, 0x0E);
	}

	/* EGA has no DAC and no VESA levels: level 1 clears the cells. */
	vga_console ega(25, 14, 0);
	KT_EXPECT_EQ(vga_con.con_blank(&ega.vc, 1, 0), 1);
	KT_EXPECT_EQ(vga_con.con_blank(&ega.vc, 2, 0), 0);
	KT_EXPECT_EQ(ega.crtc(0x10), 0x9C);
	KT_EXPECT_EQ(vga_con.con_set_palette(&ega.vc, color_table), -EINVAL);
}

KTEST(vga_console, startup_points_the_attribute_palette_at_the_default_colours)
{
	vga_console con;
	for (unsigned i = 0; i < 16; i++)
		KT_ASSERT_EQ(con.regs().attr[i], i);
	KT_EXPECT_EQ(con.regs().attr_index & 0x20, 0x20);
	/* Colour 1 (red) is DAC entry 4, colour 9 (bright red) entry 12: 6-bit components. */
	KT_EXPECT_EQ(con.regs().dac[4][0], 0x2A);
	KT_EXPECT_EQ(con.regs().dac[4][1], 0);
	KT_EXPECT_EQ(con.regs().dac[12][0], 0x3F);
	KT_EXPECT_EQ(con.regs().dac[12][1], 0x15);

	/* Not shown: the palette is left alone. */
	vc_record *other = nullptr;
	con.vc.display_fg = &other;
	KT_EXPECT_EQ(vga_con.con_set_palette(&con.vc, color_table), -EINVAL);
}

KTEST(vga_console, fonts_go_through_plane_2_and_512_glyphs_switch_the_attribute_bit)
{
	vga_console con;
	con.cells()[0] = 0x1741;
	u8 *font = static_cast<u8 *>(kmalloc(2 * 8192, GFP_KERNEL));
	u8 *back = static_cast<u8 *>(kmalloc(2 * 8192, GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(font);
	KT_ASSERT_NOT_NULL(back);
	for (unsigned i = 0; i < 2 * 8192; i++)
		font[i] = u8(i * 7 + (i >> 8));

	console_font bad[] = { { 8, 16, 128, font }, { 9, 16, 256, font }, { 8, 0, 256, font }, { 8, 33, 256, font } };
	for (auto &f : bad)
		KT_EXPECT_EQ(vga_con.con_font_set(&con.vc, &f, 0), -EINVAL);

	console_font f = { 8, 16, 256, font };
	KT_ASSERT_EQ(vga_con.con_font_set(&con.vc, &f, KD_FONT_FLAG_DONT_RECALC), 0);
	KT_EXPECT_EQ(memcmp(sim::vga_font_plane(), font, 8192), 0);
	KT_EXPECT_EQ(con.cells()[0], 0x1741); /* the text planes were not written */
	const u8 seq[5] = { 0x03, 0x00, 0x03, 0x00, 0x03 };
	KT_EXPECT_EQ(memcmp(con.regs().seq, seq, 5), 0);
	KT_EXPECT_EQ(con.regs().gr[4], 0x00);
	KT_EXPECT_EQ(con.regs().gr[5], 0x10);
	KT_EXPECT_EQ(con.regs().gr[6], 0x0E);

	console_font got = { 0, 0, 0, back };
	KT_ASSERT_EQ(vga_con.con_font_get(&con.vc, &got), 0);
	KT_EXPECT_EQ(got.width, 8u);
	KT_EXPECT_EQ(got.height, 16u);
	KT_EXPECT_EQ(got.charcount, 256u);
	KT_EXPECT_EQ(memcmp(back, font, 8192), 0);

	/* 512 glyphs: the second half at 16 KB, the intensity bit selects the font. */
	vc_record *saved = vc_cons[MAX_NR_CONSOLES - 1].d;
	vc_cons[MAX_NR_CONSOLES - 1].d = &con.vc;
	con.vc.erase_char = 0x3720;
	con.cells()[1] = 0x0F42;
	f.charcount = 512;
	KT_ASSERT_EQ(vga_con.con_font_set(&con.vc, &f, KD_FONT_FLAG_DONT_RECALC), 0);
	KT_EXPECT_EQ(memcmp(sim::vga_font_plane() + 0x4000, font + 8192, 8192), 0);
	KT_EXPECT_EQ(con.regs().seq[3], 0x04);
	KT_EXPECT_EQ(con.regs().attr[0x12], 0x07);
	KT_EXPECT_EQ(con.regs().attr_index, 0x20);
	KT_EXPECT_EQ(con.vc.hi_font_mask, 0x0800);
	KT_EXPECT_EQ(con.cells()[0], 0x3741);
	KT_EXPECT_EQ(con.cells()[1], 0x3742);
	memset(back, 0, 2 * 8192);
	KT_ASSERT_EQ(vga_con.con_font_get(&con.vc, &got), 0);
	KT_EXPECT_EQ(got.charcount, 512u);
	KT_EXPECT_EQ(memcmp(back, font, 2 * 8192), 0);

	f.charcount = 256;
	KT_ASSERT_EQ(vga_con.con_font_set(&con.vc, &f, KD_FONT_FLAG_DONT_RECALC), 0);
	KT_EXPECT_EQ(con.regs().seq[3], 0x00);
	KT_EXPECT_EQ(con.regs().attr[0x12], 0x0F);
	KT_EXPECT_EQ(con.vc.hi_font_mask, 0);
	vc_cons[MAX_NR_CONSOLES - 1].d = saved;

	/* Older adapters keep their font in ROM. */
	vga_console cga;
	vga.type = VIDEO_TYPE_CGA;
	KT_EXPECT_EQ(vga_con.con_font_set(&cga.vc, &f, 0), -EINVAL);
	KT_EXPECT_EQ(vga_con.con_font_get(&cga.vc, &got), -EINVAL);
	kfree(font);
	kfree(back);
}

KTEST(vga_console, a_new_font_height_recalculates_the_rows)
{
	u8 *font = static_cast<u8 *>(kmalloc(8192, GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(font);
	/* 400 scan lines: 50 rows of 8, 28 rows of 14 (392 lines shown). */
	struct { unsigned height; u8 max_scan, vde, overflow; } cases[] = {
		{ 8, 0x47, 0x8F, 0x1F },
		{ 14, 0x4D, 0x87, 0x1F },
		{ 32, 0x5F, 0x7F, 0x1F },
	};
	for (auto &c : cases) {
		vga_console con;
		con.regs().crtc[0x09] = 0x4F;
		console_font f = { 8, c.height, 256, font };
		KT_ASSERT_EQ(vga_con.con_font_set(&con.vc, &f, 0), 0);
		KT_EXPECT_EQ(con.crtc(0x09), c.max_scan);
		KT_EXPECT_EQ(con.crtc(0x12), c.vde);
		KT_EXPECT_EQ(con.crtc(0x07), c.overflow);
		KT_EXPECT_EQ(con.crtc(0x11), 0x8E);
		KT_EXPECT_EQ(vga.font_height, c.height);
	}

	/* The shown console's cursor is redrawn for the new height (the rows stay 25 here). */
	vga_console con;
	con.vc.font.height = 14;
	con.vc.cursor_type = CUR_UNDERLINE;
	vga_con.con_cursor(&con.vc, CM_DRAW);
	KT_ASSERT_EQ(con.crtc(0x0A), 11);
	vc_record *saved = vc_cons[MAX_NR_CONSOLES - 1].d;
	vc_cons[MAX_NR_CONSOLES - 1].d = &con.vc;
	console_font f = { 8, 16, 256, font };
	KT_EXPECT_EQ(vga_con.con_font_set(&con.vc, &f, 0), 0);
	vc_cons[MAX_NR_CONSOLES - 1].d = saved;
	KT_EXPECT_EQ(con.vc.font.height, 16u);
	KT_EXPECT_EQ(con.vc.rows, 25u);
	KT_EXPECT_EQ(con.crtc(0x0A), 13);
	KT_EXPECT_EQ(con.crtc(0x0B), 14);
	kfree(font);
}

KTEST(vga_console, boot_options_nomodeset_and_no_scroll)
{
	bool saved_force = vgacon_text_mode_force, saved_user = vga_hardscroll_user_enable;
	KT_EXPECT_EQ(vgacon_text_force(), 0);
	KT_EXPECT_EQ(boot_option_handler("nomodeset"), 1);
	KT_EXPECT_EQ(vgacon_text_force(), 1);
	/* Display drivers loaded as modules ask it before they set a mode. */
	static const offered_symbol calls[] = { OFFERED(vgacon_text_force) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");

	KT_EXPECT_EQ(boot_option_handler("no-scroll"), 1);
	{
		vga_console con;
		KT_EXPECT_FALSE(vga.hardscroll_enabled);
		KT_EXPECT_EQ(vga_con.con_scroll(&con.vc, 0, 25, SM_UP, 1), 0);
	}
	vgacon_text_mode_force = saved_force;
	vga_hardscroll_user_enable = saved_user;
}

KTEST(vga_console, consoles_share_one_unicode_map_and_deinit_shows_the_memory_base)
{
	int saved_cursor = global_cursor_default;
	global_cursor_default = -1;
	vga_console con;
	KT_EXPECT_EQ(global_cursor_default, 1);
	vc_record other{};
	other.uni_pagedir_loc = &other.uni_pagedir;
	other.display_fg = &con.shown;
	global_cursor_default = -1;
	screen_info.orig_video_flags = 1; /* the boot record asks for no cursor */
	vga_con.con_init(&other, 1);
	KT_EXPECT_EQ(global_cursor_default, 0);
	KT_EXPECT_EQ(other.uni_pagedir_loc, con.vc.uni_pagedir_loc);
	KT_EXPECT_NOT_NULL(*other.uni_pagedir_loc);

	vga_con.con_scroll(&con.vc, 0, 25, SM_UP, 2);
	KT_ASSERT_EQ(con.start(), 160u);
	vga_con.con_deinit(&other); /* not shown: the start address stays */
	KT_EXPECT_EQ(con.start(), 160u);
	KT_EXPECT_EQ(other.uni_pagedir_loc, &other.uni_pagedir);
	KT_EXPECT_NOT_NULL(*con.vc.uni_pagedir_loc);
	vga_con.con_deinit(&con.vc);
	KT_EXPECT_EQ(con.start(), 0u);
	KT_EXPECT_EQ(con.vc.visible_origin, con.base());
	KT_EXPECT_EQ(con.vc.uni_pagedir_loc, &con.vc.uni_pagedir);
	global_cursor_default = saved_cursor;
}
