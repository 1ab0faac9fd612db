/*
 * The VGA text console: finds a text adapter from the boot screen record,
 * checks its text memory answers, and shows the visible console straight
 * from the adapter's memory: hardware scrolling by moving the CRTC start
 * address (with a ring of old screens to look back at), the cursor, the
 * palette, blanking, fonts in plane 2 and the CRTC geometry. Without an
 * adapter the dummy back-end takes over. Register sequences run with
 * interrupts off: on one processor that is the adapter's lock.
 */
#include <qarno/compiler.h>
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/consolemap.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/io.h>
#include <qarno/ioport.h>
#include <qarno/irqflags.h>
#include <qarno/screen_info.h>
#include <qarno/vt_kern.h>
#include <asm/io.h>
#include "vgacon.h"

struct screen_info screen_info;

/* The uncached window onto ISA memory (physical 0x10000000). */
unsigned long vga_isa_mem_base = 0xb0000000UL;

vgacon_state vga;
bool vga_hardscroll_user_enable = true;
bool vgacon_text_mode_force;

/* The Unicode map every console of this back-end shares. [C] */
static uni_pagedir *vgacon_uni_pagedir;
static unsigned vgacon_refcount;

enum : u16 { ATTR_WRITE = 0x3C0, MISC_WRITE = 0x3C2, SEQ_INDEX = 0x3C4, SEQ_DATA = 0x3C5, DAC_MASK = 0x3C6,
	     DAC_WRITE_INDEX = 0x3C8, DAC_DATA = 0x3C9, MISC_READ = 0x3CC, GFX_INDEX = 0x3CE, GFX_DATA = 0x3CF };
enum : u8 {
	CRTC_H_TOTAL = 0x00, CRTC_H_DISP = 0x01, CRTC_H_SYNC_START = 0x04, CRTC_H_SYNC_END = 0x05,
	CRTC_OVERFLOW = 0x07, CRTC_MAX_SCAN = 0x09, CRTC_CURSOR_START = 0x0A, CRTC_CURSOR_END = 0x0B,
	CRTC_START_HI = 0x0C, CRTC_CURSOR_HI = 0x0E, CRTC_V_SYNC_START = 0x10, CRTC_V_SYNC_END = 0x11,
	CRTC_V_DISP_END = 0x12, CRTC_OFFSET = 0x13, CRTC_MODE = 0x17,
};
enum : u8 { SEQ_RESET = 0x00, SEQ_CLOCK_MODE = 0x01, SEQ_PLANE_WRITE = 0x02, SEQ_CHARACTER_MAP = 0x03,
	    SEQ_MEMORY_MODE = 0x04 };
enum : u8 { GFX_PLANE_READ = 0x04, GFX_MODE = 0x05, GFX_MISC = 0x06 };
constexpr u8 CRTC_PROTECT = 0x80;
constexpr unsigned FONT_WIDTH = 8, GLYPH_BYTES = 32, CMAP_BYTES = 256 * GLYPH_BYTES;
constexpr u16 BLANK_CELL = 0x0020;

static u16 *vga_mem(unsigned long isa_address)
{
	return reinterpret_cast<u16 *>(vga_isa_mem_base + isa_address);
}

/* The text memory as the consoles' addresses see it. */
static unsigned long vram_start() { return vga_isa_mem_base + vga.vram_base; }
static unsigned long vram_stop() { return vram_start() + vga.vram_size; }
static u16 *cells(unsigned long addr) { return reinterpret_cast<u16 *>(addr); }

static void cells_fill(unsigned long dst, u16 v, unsigned bytes)
{
	for (unsigned i = 0; i < bytes / 2; i++)
		iowrite16(v, cells(dst) + i);
}

/* Copies bytes of cells; the ranges may overlap. */
static void cells_move(unsigned long dst, unsigned long src, unsigned bytes)
{
	unsigned n = bytes / 2;
	if (dst <= src)
		for (unsigned i = 0; i < n; i++)
			iowrite16(u16(ioread16(cells(src) + i)), cells(dst) + i);
	else
		for (unsigned i = n; i-- > 0;)
			iowrite16(u16(ioread16(cells(src) + i)), cells(dst) + i);
}

static unsigned min_bytes(unsigned a, unsigned b) { return a < b ? a : b; }

static __noinline void crtc_out(u8 reg, u8 val)
{
	outb(reg, vga.crtc_reg);
	outb(val, vga.crtc_val);
}

static __noinline u8 crtc_in(u8 reg)
{
	outb(reg, vga.crtc_reg);
	return inb(vga.crtc_val);
}

static __noinline void seq_out(u8 reg, u8 val)
{
	outb(reg, SEQ_INDEX);
	outb(val, SEQ_DATA);
}

static __noinline void gfx_out(u8 reg, u8 val)
{
	outb(reg, GFX_INDEX);
	outb(val, GFX_DATA);
}

/* Reading the input status register makes the next attribute-controller write an index. */
static __noinline void attr_out(u8 reg, u8 val)
{
	inb(vga.crtc_reg + 6);
	outb(reg, ATTR_WRITE);
	outb(val, ATTR_WRITE);
}

/* A 16-bit value into the CRTC pair reg (high byte) and reg + 1, as two index/data words. */
static void write_vga(u8 reg, unsigned val)
{
	guard<irqsave> g;
	outw(u16(reg | (val & 0xff00)), vga.crtc_reg);
	outw(u16((reg + 1) | ((val << 8) & 0xff00)), vga.crtc_reg);
}

static void vga_set_mem_top(vc_record *vc)
{
	write_vga(CRTC_START_HI, (vc->visible_origin - vram_start()) / 2);
}

/*
 * The vertical display end (maxscan: the last scan line shown) into CRTC
 * 0x12 with bits 8 and 9 in the overflow register, which the write
 * protection of CRTC 0x11 would otherwise drop. Interrupts off.
 */
static void set_vertical_display_end(unsigned maxscan)
{
	u8 vsync_end = crtc_in(CRTC_V_SYNC_END);
	crtc_out(CRTC_V_SYNC_END, vsync_end & u8(~CRTC_PROTECT));
	u8 ovr = crtc_in(CRTC_OVERFLOW) & u8(~0x42);
	if (maxscan & 0x100)
		ovr |= 0x02;
	if (maxscan & 0x200)
		ovr |= 0x40;
	crtc_out(CRTC_OVERFLOW, ovr);
	crtc_out(CRTC_V_DISP_END, u8(maxscan));
	crtc_out(CRTC_V_SYNC_END, vsync_end);
}

static void vgacon_set_palette_regs(const u8 *table, const u8 *red, const u8 *grn, const u8 *blu, unsigned stride)
{
	guard<irqsave> g;
	outb(0xFF, DAC_MASK);
	for (unsigned i = 0; i < 16; i++) {
		outb(table[i], DAC_WRITE_INDEX);
		outb(u8(red[i * stride] >> 2), DAC_DATA);
		outb(u8(grn[i * stride] >> 2), DAC_DATA);
		outb(u8(blu[i * stride] >> 2), DAC_DATA);
	}
}

/* Whether the two cells at base keep what is written, both ways round; they are restored either way. */
static bool vga_memory_answers(u16 *base)
{
	u16 saved0 = ioread16(base), saved1 = ioread16(base + 1);
	bool ok = true;
	static const u16 patterns[2] = { 0xAA55, 0x55AA };
	for (u16 a : patterns) {
		u16 b = u16(a ^ 0xFFFF);
		iowrite16(a, base);
		iowrite16(b, base + 1);
		if (ioread16(base) != a || ioread16(base + 1) != b) {
			ok = false;
			break;
		}
	}
	iowrite16(saved0, base);
	iowrite16(saved1, base + 1);
	return ok;
}

static bool vga_graphics_mode(const struct screen_info &si)
{
	switch (si.orig_video_mode) {
	case 0x0D: case 0x0E: case 0x10: case 0x12: case 0x6A:
		return true;
	}
	return si.orig_video_isVGA == 0x23 || si.orig_video_isVGA == 0x70 ||
	       (si.orig_video_mode == 0 && si.orig_video_lines == 0 && si.orig_video_cols == 0);
}

/* The adapter's ports; a range another driver holds stays its own. */
static void claim_ports(resource_size_t first, resource_size_t last, const char *name)
{
	request_region(first, last - first + 1, name);
}

static const char *vgacon_startup()
{
	const struct screen_info &si = screen_info;
	const char *display_desc;
	bool cga_or_mda;
	vga = vgacon_state{};
	if (vga_graphics_mode(si))
		goto no_vga;

	vga.columns = si.orig_video_cols;
	vga.lines = si.orig_video_lines;
	vga.font_height = 16;
	cga_or_mda = (si.orig_video_ega_bx & 0xff) == 0x10;
	if (si.orig_video_mode == 7) {
		vga.vram_base = 0xB0000;
		vga.crtc_reg = 0x3B4;
		vga.crtc_val = 0x3B5;
		if (cga_or_mda) {
			vga.type = VIDEO_TYPE_MDA;
			vga.vram_size = 0x2000;
			vga.font_height = 14;
			claim_ports(0x3B0, 0x3BB, "mda");
			claim_ports(0x3BF, 0x3BF, "mda");
			display_desc = "*MDA";
		} else {
			vga.type = VIDEO_TYPE_EGAM;
			vga.vram_size = 0x8000;
			claim_ports(0x3B0, 0x3BF, "ega");
			display_desc = "EGA+";
		}
	} else {
		vga.can_do_color = 1;
		vga.vram_base = 0xB8000;
		vga.crtc_reg = 0x3D4;
		vga.crtc_val = 0x3D5;
		if (cga_or_mda) {
			vga.type = VIDEO_TYPE_CGA;
			vga.vram_size = 0x2000;
			vga.font_height = 8;
			claim_ports(0x3D4, 0x3D5, "cga");
			display_desc = "*CGA";
		} else {
			vga.vram_size = 0x8000;
			if (!si.orig_video_isVGA) {
				vga.type = VIDEO_TYPE_EGAC;
				claim_ports(0x3C0, 0x3DF, "ega");
				display_desc = "EGA";
			} else {
				vga.type = VIDEO_TYPE_VGAC;
				claim_ports(0x3C0, 0x3DF, "vga+");
				display_desc = "VGA+";
				/* Attribute palette entries 0-15 name DAC entries 0-15, loaded with the default colours. */
				for (u8 i = 0; i < 16; i++)
					attr_out(i, i);
				outb(0x20, ATTR_WRITE);
				vgacon_set_palette_regs(color_table, default_red, default_grn, default_blu, 1);
			}
		}
	}
	vga.vram_end = vga.vram_base + vga.vram_size;

	if (!vga_memory_answers(vga_mem(vga.vram_base)))
		goto no_vga;

	if (vga.type >= VIDEO_TYPE_EGAM) {
		vga.hardscroll_enabled = vga_hardscroll_user_enable;
		vga.font_height = si.orig_video_points;
	}
	vga.default_font_height = vga.font_height;
	vga.scan_lines = vga.font_height * vga.lines;
	vga.xres = vga.columns * FONT_WIDTH;
	vga.yres = vga.scan_lines;
	return display_desc;

no_vga:
	conswitchp = &dummy_con;
	return dummy_con.con_startup();
}

static void vgacon_init(vc_record *vc, int init)
{
	vc->can_do_color = vga.can_do_color;
	if (init) {
		vc->cols = vga.columns;
		vc->rows = vga.lines;
	} else {
		vc_resize(vc, vga.columns, vga.lines);
	}
	vc->scan_lines = vga.scan_lines;
	vc->font.height = vga.font_height;
	vc->complement_mask = 0x7700;
	if (vga.has_512_chars)
		vc->hi_font_mask = 0x0800;

	bool was_empty = !vgacon_uni_pagedir;
	if (vc->uni_pagedir_loc != &vgacon_uni_pagedir) {
		con_free_unimap(vc);
		vc->uni_pagedir_loc = &vgacon_uni_pagedir;
		vgacon_refcount++;
	}
	if (was_empty)
		con_set_default_unimap(vc);

	if (global_cursor_default == -1)
		global_cursor_default = !(screen_info.orig_video_flags & 1);
}

static void vgacon_deinit(vc_record *vc)
{
	if (con_is_visible(vc)) {
		vc->visible_origin = vram_start();
		vga_set_mem_top(vc);
	}
	if (vc->uni_pagedir_loc == &vgacon_uni_pagedir && !--vgacon_refcount)
		con_free_unimap(vc);
	vc->uni_pagedir_loc = &vc->uni_pagedir;
	con_set_default_unimap(vc);
}

static u8 vgacon_build_attr(vc_record *vc, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse, u8 italic)
{
	u8 attr = color;
	if (vga.can_do_color) {
		if (italic)
			attr = u8((attr & 0xF0) | vc->it_color);
		else if (underline)
			attr = u8((attr & 0xF0) | vc->ul_color);
		else if (intensity == 0)
			attr = u8((attr & 0xF0) | vc->half_color);
	}
	if (reverse)
		attr = u8((attr & 0x88) | ((attr >> 4) & 0x07) | ((attr & 0x07) << 4));
	if (blink)
		attr ^= 0x80;
	if (intensity == 2)
		attr ^= 0x08;
	if (!vga.can_do_color) {
		if (italic)
			attr = u8((attr & 0xF8) | 0x02);
		else if (underline)
			attr = u8((attr & 0xF8) | 0x01);
		else if (intensity == 0)
			attr = u8((attr & 0xF0) | 0x08);
	}
	return attr;
}

static void vgacon_invert_region(vc_record *, u16 *p, int count)
{
	for (; count > 0; count--, p++) {
		u16 a = *p;
		if (vga.can_do_color)
			a = u16((a & 0x88FF) | ((a & 0x7000) >> 4) | ((a & 0x0700) << 4));
		else
			a ^= (a & 0x0700) == 0x0100 ? 0x7000 : 0x7700;
		*p = a;
	}
}

/*
 * Keeps what the adapter shows in the console's own buffer. The first
 * console also takes the boot cursor, so that the boot text above it
 * stays when the terminal layer erases from the cursor down.
 */
static void vgacon_save_screen(vc_record *vc)
{
	if (!vga.boot_saved) {
		vga.boot_saved = true;
		/* The firmware's position, held inside the console's screen. */
		gotoxy(vc, screen_info.orig_x, screen_info.orig_y);
	}
	if (vga.is_gfx)
		return;
	cells_move(reinterpret_cast<unsigned long>(vc->screenbuf), vram_start(),
		   min_bytes(vc->screenbuf_size, vga.vram_size));
}

/*
 * A console resized while a program owned the screen may have outgrown
 * the text memory: it then stays in its own buffer, and nothing here may
 * treat its cells as part of that memory.
 */
static bool in_text_memory(const vc_record *vc)
{
	return vc->origin >= vram_start() && vc->origin + vc->screenbuf_size <= vram_stop();
}

/* Back to the live screen after looking back. */
static int vgacon_scrolldelta(vc_record *vc, int lines);
static void vgacon_restore_screen(vc_record *vc)
{
	if (vc->visible_origin != vc->origin)
		vgacon_scrolldelta(vc, 0);
}

static void vgacon_set_cursor_size(int from, int to)
{
	if (from == vga.cursor_from && to == vga.cursor_to)
		return;
	vga.cursor_from = from;
	vga.cursor_to = to;
	guard<irqsave> g;
	int curs = 0, cure = 0;
	if (vga.type >= VIDEO_TYPE_VGAC) {
		curs = crtc_in(CRTC_CURSOR_START);
		cure = crtc_in(CRTC_CURSOR_END);
	}
	crtc_out(CRTC_CURSOR_START, u8((curs & 0xC0) | from));
	crtc_out(CRTC_CURSOR_END, u8((cure & 0xE0) | to));
}

static void vgacon_cursor(vc_record *vc, int mode)
{
	if (vc->mode != KD_TEXT || (mode != CM_ERASE && mode != CM_DRAW && mode != CM_MOVE))
		return;
	vgacon_restore_screen(vc);
	int h = int(vc->font.height), bottom = h - (h < 10 ? 1 : 2);
	int hidden_end = vga.type >= VIDEO_TYPE_VGAC ? 30 : 31;
	write_vga(CRTC_CURSOR_HI, (vc->pos - vram_start()) / 2);
	if (mode == CM_ERASE) {
		vgacon_set_cursor_size(31, hidden_end);
		return;
	}
	switch (vc->cursor_type & 0x0f) {
	case CUR_NONE:
		vgacon_set_cursor_size(31, hidden_end);
		break;
	case CUR_UNDERLINE:
		vgacon_set_cursor_size(h - (h < 10 ? 2 : 3), bottom);
		break;
	case CUR_LOWER_THIRD:
		vgacon_set_cursor_size(2 * h / 3, bottom);
		break;
	case CUR_LOWER_HALF:
		vgacon_set_cursor_size(h / 2, bottom);
		break;
	case CUR_TWO_THIRDS:
		vgacon_set_cursor_size(h / 3, bottom);
		break;
	default:
		vgacon_set_cursor_size(1, h);
		break;
	}
}

/* Whole-screen scrolls of fewer than half the rows move the start address instead of the cells. */
static int vgacon_scroll(vc_record *vc, int top, int bottom, int dir, int lines)
{
	/* A console not shown keeps its cells in its own buffer, not in the text memory. */
	if (top || unsigned(bottom) != vc->rows || vga.is_gfx || vc->mode != KD_TEXT || !vga.hardscroll_enabled ||
	    lines <= 0 || unsigned(lines) * 2 >= vc->rows || !con_is_visible(vc) || !in_text_memory(vc))
		return 0;
	vgacon_restore_screen(vc);
	unsigned long oldo = vc->origin;
	unsigned delta = unsigned(lines) * vc->row_bytes, size = vc->screenbuf_size;
	if (dir == SM_UP) {
		if (vc->scr_end + delta > vram_stop()) {
			cells_move(vram_start(), oldo + delta, size - delta);
			vc->origin = vram_start();
			vga.rolled_over = unsigned(oldo - vram_start());
		} else {
			vc->origin += delta;
		}
		cells_fill(vc->origin + size - delta, vc->erase_char, delta);
	} else {
		if (oldo - delta < vram_start()) {
			cells_move(vram_stop() - size + delta, oldo, size - delta);
			vc->origin = vram_stop() - size;
			vga.rolled_over = 0;
		} else {
			vc->origin -= delta;
		}
		cells_fill(vc->origin, vc->erase_char, delta);
	}
	vc->scr_end = vc->origin + size;
	vc->visible_origin = vc->origin;
	vga_set_mem_top(vc);
	vc->pos = vc->pos - oldo + vc->origin;
	return 1;
}

/* Looks back (lines < 0) or forward through the screens the hardware scroll left behind. */
static int vgacon_scrolldelta(vc_record *vc, int lines)
{
	if (!lines || !in_text_memory(vc)) {
		vc->visible_origin = vc->origin;
	} else {
		int row = int(vc->row_bytes), margin = 4 * row, ring_start, ring_len;
		int screen_end = int(vc->scr_end - vram_start());
		if (int(vga.rolled_over) > screen_end + margin) {
			ring_start = screen_end;
			ring_len = int(vga.rolled_over) + row;
		} else {
			ring_start = 0;
			ring_len = int(vga.vram_size);
		}
		int p = (int(vc->visible_origin - vram_start()) - ring_start + ring_len) % ring_len + lines * row;
		int st = (int(vc->origin - vram_start()) - ring_start + ring_len) % ring_len;
		if (st < 2 * margin)
			margin = 0;
		if (p < margin)
			p = 0;
		if (p > st - margin)
			p = st;
		vc->visible_origin = vram_start() + unsigned((p + ring_start) % ring_len);
	}
	vga_set_mem_top(vc);
	return 1;
}

static int vgacon_set_origin(vc_record *vc)
{
	if (vga.is_gfx || (console_blanked && !vga.palette_blanked) || vc->screenbuf_size > vga.vram_size)
		return 0;
	vc->origin = vc->visible_origin = vram_start();
	vga_set_mem_top(vc);
	vga.rolled_over = 0;
	return 1;
}

/* The rows the boot mode's scan lines hold at this console's font height. */
static unsigned vgacon_max_rows(const vc_record *vc)
{
	return vc->font.height ? screen_info.orig_video_lines * vga.default_font_height / vc->font.height : 0;
}

static void vgacon_doresize(vc_record *vc, unsigned width, unsigned height)
{
	unsigned scanlines = height * vc->font.height;
	guard<irqsave> g;
	vga.xres = width * FONT_WIDTH;
	vga.yres = scanlines;
	if (vga.type >= VIDEO_TYPE_VGAC) {
		if (crtc_in(CRTC_MAX_SCAN) & 0x80)
			scanlines <<= 1;
		if (crtc_in(CRTC_MODE) & 0x04)
			scanlines >>= 1;
		u8 vsync_end = crtc_in(CRTC_V_SYNC_END);
		crtc_out(CRTC_V_SYNC_END, vsync_end & u8(~CRTC_PROTECT));
		crtc_out(CRTC_H_DISP, u8(width - 1));
		crtc_out(CRTC_OFFSET, u8(width / 2));
		set_vertical_display_end(scanlines - 1);
		crtc_out(CRTC_V_SYNC_END, vsync_end);
	} else {
		crtc_out(CRTC_H_DISP, u8(width - 1));
		crtc_out(CRTC_OFFSET, u8(width / 2));
	}
}

static int vgacon_resize(vc_record *vc, unsigned width, unsigned height, unsigned user)
{
	/* The shown console lives in the text memory: a bigger screen would write past its end. */
	if (width * 2 * height > vga.vram_size)
		return -EINVAL;
	if (width % 2 || width > screen_info.orig_video_cols || height > vgacon_max_rows(vc))
		return user ? 0 : -EINVAL;
	if (con_is_visible(vc) && !vga.is_gfx)
		vgacon_doresize(vc, width, height);
	return 0;
}

static int vgacon_switch(vc_record *vc)
{
	unsigned x = vc->cols * FONT_WIDTH, y = vc->rows * vc->font.height;
	vga.columns = vc->cols;
	vga.lines = vc->rows;
	if (!vga.is_gfx) {
		cells_move(vc->origin, reinterpret_cast<unsigned long>(vc->screenbuf),
			   min_bytes(vc->screenbuf_size, vga.vram_size));
		if ((vga.xres != x || vga.yres != y) && !(vc->cols % 2) && vc->cols <= screen_info.orig_video_cols &&
		    vc->rows <= vgacon_max_rows(vc))
			vgacon_doresize(vc, vc->cols, vc->rows);
	}
	return 0;
}

static void vga_vesa_blank(int mode)
{
	vgacon_saved_regs &s = vga.saved;
	guard<irqsave> g;
	if (!vga.vesa_blanked) {
		s.seq_index = inb(SEQ_INDEX);
		s.crtc_index = inb(vga.crtc_reg);
		s.misc = inb(MISC_READ);
		s.h_total = crtc_in(CRTC_H_TOTAL);
		s.h_disp_end = crtc_in(CRTC_H_DISP);
		s.h_sync_start = crtc_in(CRTC_H_SYNC_START);
		s.h_sync_end = crtc_in(CRTC_H_SYNC_END);
		s.overflow = crtc_in(CRTC_OVERFLOW);
		s.v_sync_start = crtc_in(CRTC_V_SYNC_START);
		s.v_sync_end = crtc_in(CRTC_V_SYNC_END);
		s.mode_control = crtc_in(CRTC_MODE);
		outb(SEQ_CLOCK_MODE, SEQ_INDEX);
		s.clocking_mode = inb(SEQ_DATA);
	}
	seq_out(SEQ_CLOCK_MODE, s.clocking_mode | 0x20);
	if (s.misc & 0x80)
		outb(s.misc & 0xEF, MISC_WRITE);
	/* The sync registers are write-protected while CRTC 0x11 bit 7 is set. */
	crtc_out(CRTC_V_SYNC_END, s.v_sync_end & u8(~CRTC_PROTECT));
	if (mode & 1) {
		crtc_out(CRTC_V_SYNC_START, 0xFF);
		crtc_out(CRTC_V_SYNC_END, 0x40);
		crtc_out(CRTC_OVERFLOW, s.overflow | 0x84);
	}
	if (mode & 2) {
		crtc_out(CRTC_H_SYNC_START, 0xFF);
		crtc_out(CRTC_H_SYNC_END, 0x00);
	}
	if (!(mode & 1))
		crtc_out(CRTC_V_SYNC_END, s.v_sync_end);
	outb(s.seq_index, SEQ_INDEX);
	outb(s.crtc_index, vga.crtc_reg);
}

static void vga_vesa_unblank()
{
	const vgacon_saved_regs &s = vga.saved;
	guard<irqsave> g;
	outb(s.misc, MISC_WRITE);
	crtc_out(CRTC_V_SYNC_END, s.v_sync_end & u8(~CRTC_PROTECT));
	crtc_out(CRTC_H_TOTAL, s.h_total);
	crtc_out(CRTC_H_DISP, s.h_disp_end);
	crtc_out(CRTC_H_SYNC_START, s.h_sync_start);
	crtc_out(CRTC_H_SYNC_END, s.h_sync_end);
	crtc_out(CRTC_OVERFLOW, s.overflow);
	crtc_out(CRTC_V_SYNC_START, s.v_sync_start);
	crtc_out(CRTC_V_SYNC_END, s.v_sync_end);
	crtc_out(CRTC_MODE, s.mode_control);
	seq_out(SEQ_CLOCK_MODE, s.clocking_mode);
	outb(s.seq_index, SEQ_INDEX);
	outb(s.crtc_index, vga.crtc_reg);
}

static void vga_set_palette(vc_record *vc, const u8 *table)
{
	vgacon_set_palette_regs(table, vc->palette, vc->palette + 1, vc->palette + 2, 3);
}

static int vgacon_blank(vc_record *vc, int blank, int mode_switch)
{
	switch (blank) {
	case 0:
		if (vga.vesa_blanked) {
			vga_vesa_unblank();
			vga.vesa_blanked = 0;
		}
		if (vga.palette_blanked) {
			vga_set_palette(vc, color_table);
			vga.palette_blanked = false;
			return 0;
		}
		vga.is_gfx = false;
		return 1;
	case 1:
	case -1:
		if (!mode_switch && vga.type == VIDEO_TYPE_VGAC) {
			guard<irqsave> g;
			outb(0xFF, DAC_MASK);
			for (u8 i = 0; i < 16; i++) {
				outb(i, DAC_WRITE_INDEX);
				outb(0, DAC_DATA);
				outb(0, DAC_DATA);
				outb(0, DAC_DATA);
			}
			vga.palette_blanked = true;
			return 0;
		}
		vgacon_set_origin(vc);
		cells_fill(vram_start(), BLANK_CELL, min_bytes(vc->screenbuf_size, vga.vram_size));
		if (mode_switch)
			vga.is_gfx = true;
		return 1;
	default:
		if (vga.type == VIDEO_TYPE_VGAC) {
			vga_vesa_blank(blank - 1);
			vga.vesa_blanked = blank;
		}
		return 0;
	}
}

static int vgacon_set_palette(vc_record *vc, const unsigned char *table)
{
	if (vga.type != VIDEO_TYPE_VGAC || vga.palette_blanked || !con_is_visible(vc))
		return -EINVAL;
	vga_set_palette(vc, table);
	return 0;
}

/* Every cell keeps its glyph byte and takes the erase character's attribute. */
static void clear_buffer_attributes(vc_record *vc)
{
	u16 *p = cells(vc->origin);
	for (unsigned i = 0; i < vc->screenbuf_size / 2; i++)
		iowrite16(u16((ioread16(p + i) & 0xFF) | (vc->erase_char & 0xFF00)), p + i);
}

static void font_copy(u8 *glyphs, unsigned long isa_address, bool set)
{
	u8 *plane = reinterpret_cast<u8 *>(vga_isa_mem_base + isa_address);
	for (unsigned i = 0; i < CMAP_BYTES; i++) {
		if (set)
			iowrite8(glyphs[i], plane + i);
		else
			glyphs[i] = u8(ioread8(plane + i));
	}
}

/* Moves glyphs (256 or 512 of 32 bytes) to or from plane 2; on set, selects the fonts and the 512-glyph mode. */
static void vgacon_do_font_op(u8 *glyphs, bool set, bool ch512)
{
	{
		guard<irqsave> g;
		seq_out(SEQ_RESET, 0x01);
		seq_out(SEQ_PLANE_WRITE, 0x04);
		seq_out(SEQ_MEMORY_MODE, 0x07);
		seq_out(SEQ_RESET, 0x03);
		gfx_out(GFX_PLANE_READ, 0x02);
		gfx_out(GFX_MODE, 0x00);
		gfx_out(GFX_MISC, 0x00);
	}
	if (glyphs) {
		font_copy(glyphs, 0xA0000, set);
		if (ch512)
			font_copy(glyphs + CMAP_BYTES, 0xA4000, set);
	}
	bool rebuild = false;
	{
		guard<irqsave> g;
		seq_out(SEQ_RESET, 0x01);
		seq_out(SEQ_PLANE_WRITE, 0x03);
		seq_out(SEQ_MEMORY_MODE, 0x03);
		if (set)
			seq_out(SEQ_CHARACTER_MAP, ch512 ? 0x04 : 0x00);
		seq_out(SEQ_RESET, 0x03);
		gfx_out(GFX_PLANE_READ, 0x00);
		gfx_out(GFX_MODE, 0x10);
		gfx_out(GFX_MISC, vga.type == VIDEO_TYPE_EGAM ? 0x0A : 0x0E);
		if (set && ch512 != vga.has_512_chars) {
			vga.has_512_chars = ch512;
			/* With 512 glyphs the intensity bit selects the font instead of the colour. */
			attr_out(0x12, ch512 ? 0x07 : 0x0F);
			inb(vga.crtc_reg + 6);
			outb(0x20, ATTR_WRITE);
			outb(0, ATTR_WRITE);
			rebuild = true;
		}
	}
	if (!rebuild)
		return;
	for (auto &slot : vc_cons) {
		vc_record *c = slot.d;
		if (c && c->sw == &vga_con) {
			clear_buffer_attributes(c);
			c->hi_font_mask = ch512 ? 0x0800 : 0;
		}
	}
}

/* The CRTC and every console of this back-end follow a new font height. */
static void vgacon_adjust_height(vc_record *vc, unsigned fontheight)
{
	unsigned rows = vc->scan_lines / fontheight;
	{
		guard<irqsave> g;
		u8 fsr = crtc_in(CRTC_MAX_SCAN);
		crtc_out(CRTC_MAX_SCAN, u8((fsr & 0xE0) | (fontheight - 1)));
		set_vertical_display_end(rows * fontheight - 1);
	}
	vga.font_height = fontheight;
	for (auto &slot : vc_cons) {
		vc_record *c = slot.d;
		if (!c || c->sw != &vga_con)
			continue;
		c->font.height = fontheight;
		vc_resize(c, 0, rows);
		/* Drawn after the height changed, so the shape fits the new font. */
		if (con_is_visible(c)) {
			vga.cursor_from = vga.cursor_to = 0;
			vgacon_cursor(c, CM_DRAW);
		}
	}
}

static int vgacon_font_set(vc_record *vc, console_font *font, unsigned flags)
{
	bool recalc = !(flags & KD_FONT_FLAG_DONT_RECALC);
	if (vga.type < VIDEO_TYPE_EGAM || font->width != FONT_WIDTH ||
	    (font->charcount != 256 && font->charcount != 512) || !font->data)
		return -EINVAL;
	/* A height of 0 or beyond a glyph's 32 rows has no geometry. */
	if (recalc && (font->height == 0 || font->height > GLYPH_BYTES))
		return -EINVAL;
	vgacon_do_font_op(font->data, true, font->charcount == 512);
	if (recalc)
		vgacon_adjust_height(vc, font->height);
	return 0;
}

static int vgacon_font_get(vc_record *vc, console_font *font)
{
	if (vga.type < VIDEO_TYPE_EGAM)
		return -EINVAL;
	font->width = FONT_WIDTH;
	font->height = vc->font.height;
	font->charcount = vga.has_512_chars ? 512 : 256;
	if (font->data)
		vgacon_do_font_op(font->data, false, vga.has_512_chars);
	return 0;
}

static void vgacon_noop_cells(vc_record *, int, int, int, int) {}
static void vgacon_noop_putc(vc_record *, int, int, int) {}
static void vgacon_noop_putcs(vc_record *, const u16 *, int, int, int) {}
static void vgacon_noop_bmove(vc_record *, int, int, int, int, int, int) {}

int vgacon_text_force() { return vgacon_text_mode_force; }

static int __init text_mode(char *)
{
	vgacon_text_mode_force = true;
	return 1;
}
__setup("nomodeset", text_mode, 069);

static int __init no_scroll(char *)
{
	vga.hardscroll_enabled = false;
	vga_hardscroll_user_enable = false;
	return 1;
}
__setup("no-scroll", no_scroll, 068);

constinit const consw vga_con = {
	.owner = nullptr,
	.con_startup = vgacon_startup,
	.con_init = vgacon_init,
	.con_deinit = vgacon_deinit,
	.con_clear = vgacon_noop_cells,
	.con_putc = vgacon_noop_putc,
	.con_putcs = vgacon_noop_putcs,
	.con_cursor = vgacon_cursor,
	.con_scroll = vgacon_scroll,
	.con_bmove = vgacon_noop_bmove,
	.con_switch = vgacon_switch,
	.con_blank = vgacon_blank,
	.con_font_set = vgacon_font_set,
	.con_font_get = vgacon_font_get,
	.con_resize = vgacon_resize,
	.con_set_palette = vgacon_set_palette,
	.con_scrolldelta = vgacon_scrolldelta,
	.con_set_origin = vgacon_set_origin,
	.con_save_screen = vgacon_save_screen,
	.con_build_attr = vgacon_build_attr,
	.con_invert_region = vgacon_invert_region,
};
