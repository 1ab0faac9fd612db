/* The simulated VGA adapter behind the port window, and a console shown from its memory. */
#pragma once

#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/ktest.h>
#include <qarno/screen_info.h>
#include <qarno/slab.h>
#include <asm/io.h>
#include "drivers/video/console/vgacon.h"
#include "sim/vga.h"

namespace {

/* The simulated adapter behind the port window, with two cells of text in its memory. */
struct text_memory {
	u16 *cells = reinterpret_cast<u16 *>(sim::vga_text());
	struct screen_info saved_si = screen_info;
	const consw *saved_sw = conswitchp;
	unsigned long saved_ports = mips_io_port_base;

	explicit text_memory(unsigned long isa_base)
	{
		sim::vga_reset(isa_base == 0xB0000);
		cells[0] = 0x0741;
		cells[1] = 0x0742;
		mips_io_port_base = KSEG1ADDR(sim::VGA_IO_WINDOW);
		conswitchp = &vga_con;
	}
	~text_memory()
	{
		screen_info = saved_si;
		conswitchp = saved_sw;
		mips_io_port_base = saved_ports;
	}
};

struct screen_info text_mode(u8 mode, u16 ega_bx, u8 is_vga)
{
	struct screen_info si{};
	si.orig_video_mode = mode;
	si.orig_video_cols = 80;
	si.orig_video_lines = 25;
	si.orig_video_ega_bx = ega_bx;
	si.orig_video_isVGA = is_vga;
	si.orig_video_points = 16;
	return si;
}


/* A VGA colour adapter with 80 x rows text of the given font height, and a visible console on it. */
struct vga_console {
	text_memory mem{0xB8000};
	vc_record vc{};
	vc_record *shown = &vc;

	explicit vga_console(unsigned rows = 25, u16 points = 16, u8 is_vga = 1)
	{
		screen_info = text_mode(3, 3, is_vga);
		screen_info.orig_video_lines = u8(rows);
		screen_info.orig_video_points = points;
		vga_con.con_startup();
		vc.uni_pagedir_loc = &vc.uni_pagedir;
		vc.display_fg = &shown;
		vc.sw = &vga_con;
		vga_con.con_init(&vc, 1);
		vc.row_bytes = vc.cols * 2;
		vc.screenbuf_size = vc.rows * vc.row_bytes;
		vc.screenbuf = static_cast<u16 *>(kmalloc(vc.screenbuf_size, GFP_KERNEL | __GFP_ZERO));
		vc.erase_char = 0x0720;
		vga_con.con_set_origin(&vc);
		vc.scr_end = vc.origin + vc.screenbuf_size;
		vc.pos = vc.origin;
	}
	~vga_console() { kfree(vc.screenbuf); }

	static sim::vga_registers &regs() { return sim::vga_regs(); }
	static u8 crtc(unsigned r) { return sim::vga_regs().crtc[r]; }
	/* The CRTC start address, in cells. */
	static unsigned start() { return unsigned(crtc(0x0C)) << 8 | crtc(0x0D); }
	unsigned long base() const { return vga_isa_mem_base + 0xB8000; }
	/* The model's text memory as cells. */
	u16 *cells() const { return mem.cells; }
	/* Row r of the screen holds 'A' + r in its first cell. */
	void mark_rows(unsigned long origin)
	{
		u16 *p = cells() + (origin - base()) / 2;
		for (unsigned r = 0; r < vc.rows; r++)
			p[r * vc.cols] = u16(0x0700 | ('A' + r));
	}
};

} // namespace
