/*
 * The VGA text adapter: byte registers behind index/data pairs, 16-bit
 * port writes seen as the index then the data byte, and video memory
 * whose window and plane selection follow the sequencer and graphics
 * controller as a font load programs them.
 */
#include "sim.h"
#include "vga.h"

namespace sim {

namespace {

constexpr u8 MODE3_SEQ[5] = { 0x03, 0x00, 0x03, 0x00, 0x02 };
constexpr u8 MODE3_GR[9] = { 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF };
constexpr u8 MODE3_ATTR[0x15] = { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
				  0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00 };
constexpr u8 MODE3_CRTC[0x19] = { 0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
				  0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF };
constexpr u8 MISC_COLOUR = 0x01; /* CRTC at 0x3Dx */
constexpr u8 SEQ_MEM_SEQUENTIAL = 0x04;
constexpr u8 CRTC_PROTECT = 0x80;
constexpr unsigned long PORT_FIRST = 0x3B0, PORT_COUNT = 0x30, MEMORY_FIRST = 0xA0000, MEMORY_SIZE = 0x20000;

// dac_write and dac_read are bytes, so stepping past entry 255 wraps to 0 and stays inside
// dac[256]. Each has a part counter that runs 0, 1, 2, so reading and writing the palette keep
// separate places.
struct vga_model {
	vga_registers regs;
	u8 dac_write, dac_read, dac_write_part, dac_read_part;
	bool absent;
	u8 text[VGA_TEXT_SIZE];
	u8 font[VGA_PLANE_SIZE];
};

vga_model adapter;

/* The CRTC's ports answer only at the base the miscellaneous output selects. */
bool crtc_port(unsigned long port, unsigned long base)
{
	// With misc 0x67 bit 0 is set, so port 0x3D4 matches base 0x3D0 and low digit 4. With 0x66 the
	// same port fails and 0x3B4 matches instead.
	return (port & ~0xful) == ((adapter.regs.misc & MISC_COLOUR) ? 0x3D0ul : 0x3B0ul) && (port & 0xf) == base;
}

// Reads can change state: the CRTC status port and 0x3C9 both do. An index past the end of its
// register array reads 0xFF, as does a port with no case here.
u8 port_read(unsigned long port)
{
	vga_registers &r = adapter.regs;
	if (crtc_port(port, 4))
		return r.crtc_index;
	if (crtc_port(port, 5))
		return r.crtc_index < 0x19 ? r.crtc[r.crtc_index] : 0xFF;
	if (crtc_port(port, 0xA)) {
		// The next write to 0x3C0 is then taken as an index, whatever half of a pair came before.
		r.attr_flip = false;
		return 0;
	}
	switch (port) {
	case 0x3C0: return r.attr_index;
	// Only the low five bits select a register, so the index 0x20 left by vga_reset reads
	// attribute register 0.
	case 0x3C1: return (r.attr_index & 0x1f) < 0x15 ? r.attr[r.attr_index & 0x1f] : 0xFF;
	case 0x3C4: return r.seq_index;
	case 0x3C5: return r.seq_index < 5 ? r.seq[r.seq_index] : 0xFF;
	case 0x3C6: return r.dac_mask;
	case 0x3C8: return adapter.dac_write;
	case 0x3C9: {
		u8 v = r.dac[adapter.dac_read][adapter.dac_read_part];
		if (++adapter.dac_read_part == 3) {
			adapter.dac_read_part = 0;
			adapter.dac_read++;
		}
		return v;
	}
	case 0x3CC: return r.misc;
	case 0x3CE: return r.gr_index;
	case 0x3CF: return r.gr_index < 9 ? r.gr[r.gr_index] : 0xFF;
	}
	return 0xFF;
}

void crtc_write(u8 v)
{
	vga_registers &r = adapter.regs;
	unsigned i = r.crtc_index;
	if (i >= 0x19)
		return;
	// Counted before the protection test, so a write that register 0x11 then blocks is still
	// counted.
	r.crtc_writes[i]++;
	if (i <= 7 && (r.crtc[0x11] & CRTC_PROTECT)) {
		// With register 7 at 0x1F, a protected write of 0x00 changes bit 4 alone and leaves 0x0F.
		// Register 0x11 lies outside 0-7, so the protection can still be lifted.
		if (i == 7)
			r.crtc[7] = u8((r.crtc[7] & ~0x10) | (v & 0x10));
		return;
	}
	r.crtc[i] = v;
}

void port_write(unsigned long port, u8 v)
{
	vga_registers &r = adapter.regs;
	if (crtc_port(port, 4)) {
		r.crtc_index = v;
		return;
	}
	if (crtc_port(port, 5)) {
		crtc_write(v);
		return;
	}
	switch (port) {
	case 0x3C0:
		if (!r.attr_flip)
			r.attr_index = v;
		else if ((r.attr_index & 0x1f) < 0x15)
			r.attr[r.attr_index & 0x1f] = v;
		// The flip-flop turns even when the data was dropped for a bad index, which keeps later
		// index/data pairs in step.
		r.attr_flip = !r.attr_flip;
		break;
	case 0x3C2: r.misc = v; break;
	case 0x3C4: r.seq_index = v; break;
	case 0x3C5: if (r.seq_index < 5) r.seq[r.seq_index] = v; break;
	case 0x3C6: r.dac_mask = v; break;
	case 0x3C7: adapter.dac_read = v; adapter.dac_read_part = 0; break;
	case 0x3C8: adapter.dac_write = v; adapter.dac_write_part = 0; break;
	case 0x3C9:
		// Three writes fill one entry, then the index moves on by itself, so a whole palette can
		// be loaded after a single write to 0x3C8.
		r.dac[adapter.dac_write][adapter.dac_write_part] = v & 0x3f;
		if (++adapter.dac_write_part == 3) {
			adapter.dac_write_part = 0;
			adapter.dac_write++;
		}
		break;
	case 0x3CE: r.gr_index = v; break;
	case 0x3CF: if (r.gr_index < 9) r.gr[r.gr_index] = v; break;
	}
}

u32 ports_read(unsigned long offset, unsigned size)
{
	u32 v = 0;
	for (unsigned i = 0; i < size; i++)
		v |= u32(port_read(PORT_FIRST + offset + i)) << (8 * i);
	return v;
}

void ports_write(unsigned long offset, unsigned size, u32 value)
{
	if (size == 2 && crtc_port(PORT_FIRST + offset, 4))
		adapter.regs.crtc_word_writes++;
	// The low byte must go first: 0x2007 written at 0x3D4 sets the index to 7, and only then does
	// 0x20 reach register 7 through 0x3D5.
	for (unsigned i = 0; i < size; i++)
		port_write(PORT_FIRST + offset + i, u8(value >> (8 * i)));
}

/* Planes 0 and 1 hold the even and odd bytes of the text. */
u8 *plane_byte(unsigned plane, unsigned long a)
{
	if (plane == 2)
		return &adapter.font[a & (VGA_PLANE_SIZE - 1)];
	// Plane 3 has no storage: reads through it give 0 and writes to it vanish.
	if (plane == 3)
		return nullptr;
	// The plane number replaces address bit 0: address 5 is byte 4 in plane 0 and byte 5 in plane
	// 1.
	return &adapter.text[((a & ~1ul) | plane) & (VGA_TEXT_SIZE - 1)];
}

/* Where a memory byte of the window lands for a read (plane from the read map) or null. */
bool in_window(unsigned long offset, unsigned long *a)
{
	static constexpr unsigned long start[4] = { 0, 0, 0x10000, 0x18000 };
	static constexpr unsigned long size[4] = { 0x20000, 0x10000, 0x8000, 0x8000 };
	// The colour reset value 0x0E gives map 3, the 32 KiB from 0xB8000; the monochrome 0x0A gives
	// map 2, from 0xB0000. The offset is compared with the start first, so the unsigned
	// subtraction cannot wrap.
	unsigned map = (adapter.regs.gr[6] >> 2) & 3;
	if (adapter.absent || offset < start[map] || offset - start[map] >= size[map])
		return false;
	*a = offset - start[map];
	return true;
}

u8 memory_read_byte(unsigned long offset)
{
	unsigned long a;
	if (!in_window(offset, &a))
		return 0xFF;
	// In odd/even mode the address indexes the text array directly, and the read map and the write
	// plane mask are not consulted.
	if (!(adapter.regs.seq[4] & SEQ_MEM_SEQUENTIAL))
		return adapter.text[a & (VGA_TEXT_SIZE - 1)];
	u8 *p = plane_byte(adapter.regs.gr[4] & 3, a);
	return p ? *p : 0;
}

void memory_write_byte(unsigned long offset, u8 v)
{
	unsigned long a;
	if (!in_window(offset, &a))
		return;
	if (!(adapter.regs.seq[4] & SEQ_MEM_SEQUENTIAL)) {
		adapter.text[a & (VGA_TEXT_SIZE - 1)] = v;
		return;
	}
	// One byte may land in several planes: a mask of 0x04 writes the font alone, while 0x03 writes
	// both text bytes of the pair.
	for (unsigned plane = 0; plane < 4; plane++)
		if (adapter.regs.seq[2] & (1u << plane))
			if (u8 *p = plane_byte(plane, a))
				*p = v;
}

u32 memory_read(unsigned long offset, unsigned size)
{
	u32 v = 0;
	// The window is checked for each byte, so an access that crosses its end reads 0xFF for the
	// bytes outside.
	for (unsigned i = 0; i < size; i++)
		v |= u32(memory_read_byte(offset + i)) << (8 * i);
	return v;
}

void memory_write(unsigned long offset, unsigned size, u32 value)
{
	for (unsigned i = 0; i < size; i++)
		memory_write_byte(offset + i, u8(value >> (8 * i)));
}

} // namespace

extern const mmio_device vga_ports_device = { "vga ports", VGA_IO_WINDOW + PORT_FIRST, PORT_COUNT, ports_read,
					      ports_write };
extern const mmio_device vga_memory_device = { "vga memory", VGA_ISA_MEMORY + MEMORY_FIRST, MEMORY_SIZE,
					       memory_read, memory_write };

void vga_reset(bool mono)
{
	// This also clears the write counters and the absent flag, so vga_set_memory_absent(true) has
	// to come after the reset. The adapter is one static object, so pointers from the hooks stay
	// valid.
	adapter = vga_model{};
	vga_registers &r = adapter.regs;
	r.misc = mono ? 0x66 : 0x67;
	__builtin_memcpy(r.seq, MODE3_SEQ, sizeof r.seq);
	__builtin_memcpy(r.gr, MODE3_GR, sizeof r.gr);
	__builtin_memcpy(r.attr, MODE3_ATTR, sizeof r.attr);
	__builtin_memcpy(r.crtc, MODE3_CRTC, sizeof r.crtc);
	r.attr_index = 0x20;
	r.dac_mask = 0xFF;
	if (mono) {
		r.gr[6] = 0x0A;
		r.attr[0x10] = 0x0E;
		r.crtc[0x09] = 0x4D;
		r.crtc[0x0A] = 0x0B;
		r.crtc[0x0B] = 0x0C;
	}
}

void vga_set_memory_absent(bool absent) { adapter.absent = absent; }
vga_registers &vga_regs() { return adapter.regs; }
u8 *vga_text() { return adapter.text; }
u8 *vga_font_plane() { return adapter.font; }

} // namespace sim
