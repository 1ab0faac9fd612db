/*
 * The VGA text console: finds a text adapter from the boot screen record,
 * checks its text memory answers, and gives the virtual terminals its
 * geometry and attribute rules. Without an adapter the dummy back-end
 * takes over.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/io.h>
#include <qarno/screen_info.h>
#include "vgacon.h"

struct screen_info screen_info;

/* The uncached window onto ISA memory (physical 0x10000000). */
unsigned long vga_isa_mem_base = 0xb0000000UL;

vgacon_state vga;

static u16 *vga_mem(unsigned long isa_address)
{
	return reinterpret_cast<u16 *>(vga_isa_mem_base + isa_address);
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

static const char *vgacon_startup()
{
	const struct screen_info &si = screen_info;
	const char *display_desc;
	bool cga_or_mda;
	vga = vgacon_state{};
	vga.hardscroll_user_enable = true;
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
			display_desc = "*MDA";
		} else {
			vga.type = VIDEO_TYPE_EGAM;
			vga.vram_size = 0x8000;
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
			display_desc = "*CGA";
		} else {
			vga.vram_size = 0x8000;
			if (!si.orig_video_isVGA) {
				vga.type = VIDEO_TYPE_EGAC;
				display_desc = "EGA";
			} else {
				vga.type = VIDEO_TYPE_VGAC;
				display_desc = "VGA+";
			}
		}
	}
	vga.vram_end = vga.vram_base + vga.vram_size;

	if (!vga_memory_answers(vga_mem(vga.vram_base)))
		goto no_vga;

	if (vga.type >= VIDEO_TYPE_EGAM) {
		vga.hardscroll_enabled = vga.hardscroll_user_enable;
		vga.font_height = si.orig_video_points;
	}
	vga.default_font_height = vga.font_height;
	vga.scan_lines = vga.font_height * vga.lines;
	vga.xres = vga.columns * 8;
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
	}
	vc->scan_lines = vga.scan_lines;
	vc->font.height = vga.font_height;
	vc->complement_mask = 0x7700;
	if (vga.has_512_chars)
		vc->hi_font_mask = 0x0800;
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

/* Keeps what the adapter shows in the console's own buffer. */
static void vgacon_save_screen(vc_record *vc)
{
	if (!vga.boot_saved) {
		vga.boot_saved = true;
		vga.boot_x = screen_info.orig_x;
		vga.boot_y = screen_info.orig_y;
	}
	if (vga.is_gfx)
		return;
	unsigned bytes = vc->screenbuf_size < vga.vram_size ? vc->screenbuf_size : vga.vram_size;
	const u16 *src = vga_mem(vga.vram_base);
	for (unsigned i = 0; i < bytes / 2; i++)
		vc->screenbuf[i] = u16(ioread16(src + i));
}

/* Every scroll is left to the terminal layer, which copies the cells. */
static int vgacon_scroll(vc_record *, int, int, int, int)
{
	return 0;
}

constinit const consw vga_con = {
	.owner = nullptr,
	.con_startup = vgacon_startup,
	.con_init = vgacon_init,
	.con_scroll = vgacon_scroll,
	.con_save_screen = vgacon_save_screen,
	.con_build_attr = vgacon_build_attr,
	.con_invert_region = vgacon_invert_region,
};
