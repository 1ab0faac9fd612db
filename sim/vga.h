/*
 * A VGA text adapter on an ISA bus: the CRTC (at 0x3D4/0x3D5 with the
 * colour I/O address select of the miscellaneous output register, else at
 * 0x3B4/0x3B5), sequencer, graphics controller, attribute controller with
 * its index/data flip-flop, the DAC, and the video memory: the text cells
 * (planes 0 and 1 seen as one byte array in odd/even mode) and the font
 * plane 2, reached through the window the graphics controller selects.
 * CRTC registers 0-7 ignore writes while register 0x11 bit 7 is set
 * (bit 4 of register 7 excepted). Tests read every register through these
 * hooks.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

/*
 * Physical address of the ISA I/O window (port p at +p) and of ISA memory
 * address 0: clear of the board's registers and of both flash windows.
 */
constexpr unsigned long VGA_IO_WINDOW = 0x13000000ul;
constexpr unsigned long VGA_ISA_MEMORY = 0x10000000ul;
constexpr unsigned VGA_TEXT_SIZE = 0x8000, VGA_PLANE_SIZE = 0x10000;

struct vga_registers {
	u8 misc;
	u8 seq[5], gr[9], attr[0x15], crtc[0x19];
	u8 seq_index, gr_index, attr_index, crtc_index;
	bool attr_flip;		/* the next 0x3C0 write is data */
	u8 dac_mask;
	u8 dac[256][3];		/* 6-bit red, green, blue */
	unsigned crtc_writes[0x19]; /* data writes that reached each CRTC register */
	unsigned crtc_word_writes;  /* 16-bit writes at the CRTC index port */
};

/* The adapter as the firmware leaves it in text mode 3 (colour) or 7 (monochrome); memory cleared. */
void vga_reset(bool mono);
/* Without an adapter the memory reads all ones and keeps nothing; ports still answer. */
void vga_set_memory_absent(bool absent);
vga_registers &vga_regs();
u8 *vga_text();
u8 *vga_font_plane();

} // namespace sim
