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

/* The registers VESA blanking changes, as they were before it. */
struct vgacon_saved_regs {
	u8 seq_index, crtc_index, misc;
	u8 h_total, h_disp_end, h_sync_start, h_sync_end, overflow, v_sync_start, v_sync_end, mode_control;
	u8 clocking_mode;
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
	bool hardscroll_enabled;
	bool is_gfx;			/* a program owns the screen */
	bool palette_blanked;
	int vesa_blanked;		/* the VESA level in force, or 0 */
	unsigned rolled_over;		/* bytes of old screens behind a wrap to the memory base */
	bool boot_saved;		/* the first console took the boot cursor */
	int cursor_from, cursor_to;	/* the cursor size last written */
	vgacon_saved_regs saved;
};

extern vgacon_state vga;
/* Where ISA address 0 is reached. */
extern unsigned long vga_isa_mem_base;
/* Boot options: "no-scroll" clears the first, "nomodeset" sets the second. */
extern bool vga_hardscroll_user_enable;
extern bool vgacon_text_mode_force;
