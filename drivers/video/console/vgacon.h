/* The VGA text console's adapter state, shared with its tests. */
#pragma once

#include <qarno/types.h>

enum : u8 {
	VIDEO_TYPE_MDA = 0x10,
	VIDEO_TYPE_CGA = 0x11,
	VIDEO_TYPE_EGAM = 0x20,
	VIDEO_TYPE_EGAC = 0x21,
	VIDEO_TYPE_VGAC = 0x22,
};

struct vgacon_state {
	u8 type;			/* VIDEO_TYPE_*; 0 before an adapter is found */
	unsigned long vram_base, vram_end; /* ISA addresses of the text memory */
	unsigned vram_size;		/* bytes */
	u16 crtc_reg, crtc_val;		/* CRTC index and data ports */
	unsigned columns, lines;
	unsigned font_height, default_font_height, scan_lines;
	unsigned xres, yres;		/* text geometry in pixels */
	u8 can_do_color;
	bool has_512_chars;
	bool hardscroll_enabled, hardscroll_user_enable;
	bool is_gfx;			/* a program owns the screen */
	bool boot_saved;		/* boot cursor taken from the boot record */
	u8 boot_x, boot_y;
};

extern vgacon_state vga;
/* Where ISA address 0 is reached; tests point it at a buffer of their own. */
extern unsigned long vga_isa_mem_base;
