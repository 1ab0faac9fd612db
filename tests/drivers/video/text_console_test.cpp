/*
 * The text display back-ends: the dummy's fixed geometry and silent
 * operations, the adapter probe from the boot screen record, and the VGA
 * attribute rules, over the simulated adapter.
 */
#include <qarno/ioport.h>
#include <qarno/slab.h>
#include "vga_fixture.h"

// Runs the operations of the dummy and VGA text consoles against a simulated adapter. Most tests
// build a text_memory, which resets the adapter, writes two marker cells and selects vga_con, then
// fill in screen_info and call con_startup(). What startup decided shows in conswitchp, the shared
// vga state, the claimed port regions and the cells. screen_info has to be set after text_memory
// is built, because the fixture saves the old record on construction and puts it back on
// destruction.
KTEST(text_console, the_dummy_is_80_by_25_and_draws_nothing)
{
	vc_record vc{};
	KT_EXPECT_STREQ(dummy_con.con_startup(), "dummy device");
	dummy_con.con_init(&vc, 1);
	KT_EXPECT_EQ(vc.cols, 80u);
	KT_EXPECT_EQ(vc.rows, 25u);
	KT_EXPECT_EQ(vc.can_do_color, 1);

	KT_EXPECT_EQ(dummy_con.con_scroll(&vc, 0, 25, 1, 3), 0);
	KT_EXPECT_EQ(dummy_con.con_blank(&vc, 1, 0), 0);
	KT_EXPECT_EQ(dummy_con.con_switch(&vc), 0);
	KT_EXPECT_EQ(dummy_con.con_scrolldelta(&vc, 5), 0);
	KT_EXPECT_NULL(dummy_con.con_resize);
	KT_EXPECT_NULL(dummy_con.con_set_origin);
	KT_EXPECT_NULL(dummy_con.con_build_attr);
}

KTEST(text_console, without_a_text_screen_the_dummy_takes_over)
{
	struct {
		struct screen_info si;
	} cases[] = {
		{ {} },				 /* nothing filled in: these boards */
		{ text_mode(0x12, 0, 1) },	 /* 16-colour graphics */
		{ text_mode(0x6A, 0, 1) },
		{ text_mode(3, 0, 0x23) },	 /* linear frame buffer */
		{ text_mode(3, 0, 0x70) },	 /* EFI */
	};
	for (auto &c : cases) {
		// Built anew for each case, so conswitchp starts at vga_con and the check below proves
		// that startup itself moved it to the dummy.
		text_memory mem(0xB8000);
		screen_info = c.si;
		KT_EXPECT_STREQ(vga_con.con_startup(), "dummy device");
		KT_EXPECT_EQ(conswitchp, &dummy_con);
		/* The text memory is not touched. */
		KT_EXPECT_EQ(mem.cells[0], 0x0741);
		KT_EXPECT_EQ(mem.cells[1], 0x0742);
	}
}

KTEST(text_console, text_memory_that_keeps_nothing_means_no_adapter)
{
	text_memory mem(0xB8000);
	// This same record yields "VGA+" when the memory answers, so only the memory probe can cause
	// the fallback here.
	screen_info = text_mode(3, 3, 1);
	sim::vga_set_memory_absent(true);
	KT_EXPECT_STREQ(vga_con.con_startup(), "dummy device");
	KT_EXPECT_EQ(conswitchp, &dummy_con);
	// The text_memory destructor does not clear this flag, so the test does.
	sim::vga_set_memory_absent(false);
	KT_EXPECT_EQ(mem.cells[0], 0x0741);
}

namespace {

/* The claimed port region over exactly [first, last], anywhere in the tree, or null. */
resource *claimed_ports(resource *parent, resource_size_t first, resource_size_t last)
{
	for (resource *r = parent->child; r; r = r->sibling) {
		if (r->start == first && r->end == last && (r->flags & IORESOURCE_BUSY))
			return r;
		// A region that does not match is still searched, since a busy claim may sit below a wider
		// or non-busy parent.
		if (resource *c = claimed_ports(r, first, last))
			return c;
	}
	return nullptr;
}

/* Earlier probes keep their claims: give the range back so the next probe can take it. */
void unclaim_ports(resource_size_t first, resource_size_t last)
{
	// Ranges nobody has claimed are skipped, as on the first pass. Both bounds are inclusive:
	// 0x3BF to 0x3BF is a length of 1.
	if (claimed_ports(&ioport_resource, first, last))
		release_region(first, last - first + 1);
}

// Inclusive bounds; a first of 0 marks an unused slot in the case table.
struct port_claim {
	resource_size_t first, last;
};

} // namespace

KTEST(text_console, the_boot_record_chooses_the_adapter_and_the_probe_restores_its_cells)
{
	struct {
		u8 mode;
		// With 0x10 the rows expect a plain MDA or CGA even though is_vga is 1; with 0x03 they
		// expect an EGA or VGA.
		u16 ega_bx;
		u8 is_vga;
		unsigned long base;
		const char *desc;
		u8 type, colour;
		// MDA and CGA have fixed heights of 14 and 8; the other rows get the 16 that text_mode()
		// puts in orig_video_points.
		unsigned font_height;
		const char *ports;
		port_claim claims[2];
	} cases[] = {
		{ 7, 0x10, 1, 0xB0000, "*MDA", VIDEO_TYPE_MDA, 0, 14, "mda", { { 0x3B0, 0x3BB }, { 0x3BF, 0x3BF } } },
		{ 7, 0x03, 1, 0xB0000, "EGA+", VIDEO_TYPE_EGAM, 0, 16, "ega", { { 0x3B0, 0x3BF }, {} } },
		{ 3, 0x10, 1, 0xB8000, "*CGA", VIDEO_TYPE_CGA, 1, 8, "cga", { { 0x3D4, 0x3D5 }, {} } },
		{ 3, 0x03, 0, 0xB8000, "EGA", VIDEO_TYPE_EGAC, 1, 16, "ega", { { 0x3C0, 0x3DF }, {} } },
		{ 3, 0x03, 1, 0xB8000, "VGA+", VIDEO_TYPE_VGAC, 1, 16, "vga+", { { 0x3C0, 0x3DF }, {} } },
	};
	// All ranges are released before each case because they overlap: 0x3B0-0x3BB left over from
	// the MDA row would block the 0x3B0-0x3BF claim of the next one.
	const port_claim every[] = { { 0x3B0, 0x3BB }, { 0x3BF, 0x3BF }, { 0x3B0, 0x3BF }, { 0x3D4, 0x3D5 },
				     { 0x3C0, 0x3DF } };
	for (auto &c : cases) {
		for (auto &e : every)
			unclaim_ports(e.first, e.last);
		text_memory mem(c.base);
		screen_info = text_mode(c.mode, c.ega_bx, c.is_vga);
		KT_EXPECT_STREQ(vga_con.con_startup(), c.desc);
		KT_EXPECT_EQ(conswitchp, &vga_con);
		KT_EXPECT_EQ(vga.type, c.type);
		KT_EXPECT_EQ(vga.vram_base, c.base);
		KT_EXPECT_EQ(vga.crtc_reg, c.mode == 7 ? 0x3B4 : 0x3D4);
		KT_EXPECT_EQ(vga.can_do_color, c.colour);
		KT_EXPECT_EQ(vga.font_height, c.font_height);
		// For example 14 * 25 = 350 lines on MDA and 16 * 25 = 400 on VGA.
		KT_EXPECT_EQ(vga.scan_lines, c.font_height * 25);
		KT_EXPECT_EQ(vga.xres, 640u);
		KT_EXPECT_EQ(mem.cells[0], 0x0741);
		KT_EXPECT_EQ(mem.cells[1], 0x0742);
		KT_EXPECT_EQ(mem.cells[2], 0);
		for (auto &p : c.claims) {
			if (!p.first)
				continue;
			resource *r = claimed_ports(&ioport_resource, p.first, p.last);
			KT_ASSERT_NOT_NULL(r);
			KT_EXPECT_STREQ(r->name, c.ports);
		}

		vc_record vc{};
		// A zeroed vc_record leaves this pointer null, and the VGA con_init() reaches the
		// console's unicode map through it.
		vc.uni_pagedir_loc = &vc.uni_pagedir;
		vga_con.con_init(&vc, 1);
		KT_EXPECT_EQ(vc.cols, 80u);
		KT_EXPECT_EQ(vc.rows, 25u);
		KT_EXPECT_EQ(vc.font.height, c.font_height);
		KT_EXPECT_EQ(vc.can_do_color, c.colour);
		KT_EXPECT_EQ(vc.complement_mask, 0x7700);
	}
}

KTEST(text_console, attributes_and_inverted_cells_follow_the_adapter)
{
	vc_record vc{};
	// These replace the low four bits of the attribute: 0x17 becomes 0x12 for italic, 0x1F for
	// underline and 0x18 for half intensity. In mono, underline gives foreground 1 instead, hence
	// 0x11.
	vc.it_color = 2;
	vc.ul_color = 0xF;
	vc.half_color = 8;
	/* color, intensity, blink, underline, reverse, italic -> attribute */
	struct { u8 color, intensity, blink, underline, reverse, italic, colour, mono; } cases[] = {
		{ 0x17, 1, 0, 0, 0, 0, 0x17, 0x17 },
		{ 0x17, 1, 0, 0, 0, 1, 0x12, 0x12 },
		{ 0x17, 1, 0, 1, 0, 0, 0x1F, 0x11 },
		{ 0x17, 0, 0, 0, 0, 0, 0x18, 0x18 },
		{ 0x9F, 1, 0, 0, 1, 0, 0xF9, 0xF9 }, /* 0x88 stays where it was */
		{ 0x07, 1, 1, 0, 0, 0, 0x87, 0x87 },
		{ 0x07, 2, 0, 0, 0, 0, 0x0F, 0x0F },
	};
	u16 colour_cells[2] = { 0x1741, 0x9F20 };
	u16 mono_cells[2] = { 0x0741, 0x0141 };
	// The test leaves vc.can_do_color at 0 in both passes, so differing results come from the
	// adapter that con_startup() found.
	for (int mono = 0; mono < 2; mono++) {
		text_memory mem(mono ? 0xB0000 : 0xB8000);
		screen_info = text_mode(mono ? 7 : 3, 3, 1);
		KT_ASSERT_EQ(vga_con.con_startup(), mono ? "EGA+" : "VGA+");
		for (auto &c : cases)
			KT_EXPECT_EQ(vga_con.con_build_attr(&vc, c.color, c.intensity, c.blink, c.underline,
							    c.reverse, c.italic),
				     mono ? c.mono : c.colour);
		u16 *cells = mono ? mono_cells : colour_cells;
		// Inverts in place, so each array goes through once. The colour digits swap while bits
		// 0x8800 stay: 0x9F20 becomes 0xF920.
		vga_con.con_invert_region(&vc, cells, 2);
	}
	KT_EXPECT_EQ(colour_cells[0], 0x7141);
	KT_EXPECT_EQ(colour_cells[1], 0xF920);
	KT_EXPECT_EQ(mono_cells[0], 0x7041);
	KT_EXPECT_EQ(mono_cells[1], 0x7141); /* underlined: the foreground stays */
}

KTEST(text_console, saving_the_screen_copies_no_more_than_both_sides_hold)
{
	text_memory mem(0xB0000);
	screen_info = text_mode(7, 0x10, 1); /* MDA: 0x2000 bytes of text memory */
	KT_ASSERT_EQ(vga_con.con_startup(), "*MDA");
	u16 *buf = static_cast<u16 *>(kmalloc(8, GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(buf);
	mem.cells[2] = 0x0743;
	mem.cells[3] = 0x0744;
	vc_record vc{};
	vc.screenbuf = buf;
	// Six bytes are three cells, while the allocation holds four. The fourth is a guard: the
	// adapter has 0x0744 there, so copying too much would show.
	vc.screenbuf_size = 6;
	vga_con.con_save_screen(&vc);
	KT_EXPECT_EQ(buf[0], 0x0741);
	KT_EXPECT_EQ(buf[1], 0x0742);
	KT_EXPECT_EQ(buf[2], 0x0743);
	KT_EXPECT_EQ(buf[3], 0); /* beyond the console's buffer */
	kfree(buf);
}

KTEST(text_console, the_first_saved_console_continues_at_the_boot_cursor)
{
	struct {
		u8 boot_x, boot_y;
		unsigned x, y;
	} cases[] = {
		{ 5, 7, 5, 7 },
		{ 200, 90, 79, 24 }, /* a firmware position off the screen stays on it */
	};
	for (auto &c : cases) {
		text_memory mem(0xB8000);
		screen_info = text_mode(3, 3, 1);
		screen_info.orig_x = c.boot_x;
		screen_info.orig_y = c.boot_y;
		// Starting up again in each pass lets the next save count as the first one and take the
		// boot cursor.
		KT_ASSERT_EQ(vga_con.con_startup(), "VGA+");
		u16 *buf = static_cast<u16 *>(kmalloc(80 * 25 * 2, GFP_KERNEL | __GFP_ZERO));
		KT_ASSERT_NOT_NULL(buf);
		vc_record vc{};
		vc.cols = 80;
		vc.rows = 25;
		vc.row_bytes = 160;
		vc.screenbuf = buf;
		vc.screenbuf_size = 80 * 25 * 2;
		vc.origin = reinterpret_cast<unsigned long>(buf);
		vga_con.con_save_screen(&vc);
		KT_EXPECT_EQ(vc.x, c.x);
		KT_EXPECT_EQ(vc.y, c.y);
		// The clamped case gives 24 * 160 + 79 * 2 = 3998, the last cell of the 4000-byte buffer.
		KT_EXPECT_EQ(vc.pos, vc.origin + c.y * 160 + c.x * 2);
		/* Only the first console. */
		vc.x = vc.y = 0;
		// A save that applied the boot position again would bring x back to 5 or 79.
		vga_con.con_save_screen(&vc);
		KT_EXPECT_EQ(vc.x, 0u);
		kfree(buf);
	}
}
