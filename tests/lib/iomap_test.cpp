/*
 * I/O accessors on a memory word standing for a register: widths, byte
 * order, the repeated forms (one register, no swapping, no transfer for a
 * count of zero or less) and port cookies.
 */
#include <qarno/io.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/board.h>

namespace {

/* Four 32-bit registers, the last two guarding against stray stores. */
struct regs {
	u32 *r;
	regs()
	{
		r = static_cast<u32 *>(kmalloc(4 * sizeof(u32), GFP_KERNEL));
		r[0] = 0x11223344;
		r[1] = 0x55667788;
		r[2] = r[3] = 0xa5a5a5a5;
	}
	~regs() { kfree(r); }
	const u8 *bytes() const { return reinterpret_cast<const u8 *>(r); }
};

} // namespace

KTEST(lib_iomap, widths_and_byte_order)
{
	regs g;
	KT_EXPECT_EQ(ioread32(g.r), 0x11223344u);
	KT_EXPECT_EQ(ioread32be(g.r), 0x44332211u);
	KT_EXPECT_EQ(ioread16(g.r), 0x3344u);
	KT_EXPECT_EQ(ioread16be(g.r), 0x4433u);
	KT_EXPECT_EQ(ioread8(g.bytes() + 1), 0x33u);

	iowrite16be(0x1234, g.r);
	KT_EXPECT_EQ(g.bytes()[0], 0x12);
	KT_EXPECT_EQ(g.bytes()[1], 0x34);
	KT_EXPECT_EQ(g.r[0], 0x11223412u); /* upper half untouched */
	iowrite32be(0xdeadbeef, g.r + 1);
	KT_EXPECT_EQ(g.r[1], 0xefbeaddeu);
	iowrite8(0x99, g.r);
	KT_EXPECT_EQ(g.r[0], 0x11223499u);
	iowrite32(0x01020304, g.r);
	KT_EXPECT_EQ(g.r[0], 0x01020304u);
	KT_EXPECT_EQ(g.r[2], 0xa5a5a5a5u);
}

KTEST(lib_iomap, repeated_forms_use_one_register_and_do_not_swap)
{
	regs g;
	u32 buf[4] = { 0, 0, 0, 0x77 };
	ioread32_rep(g.r, buf, 3);
	KT_EXPECT_EQ(buf[0], 0x11223344u);
	KT_EXPECT_EQ(buf[2], 0x11223344u);
	KT_EXPECT_EQ(buf[3], 0x77u);

	u16 h[3] = { 1, 1, 1 };
	ioread16_rep(g.r, h, 0);
	ioread16_rep(g.r, h, -1);
	KT_EXPECT_EQ(h[0], 1); /* nothing read */
	ioread16_rep(g.r, h, 2);
	KT_EXPECT_EQ(h[1], 0x3344);
	KT_EXPECT_EQ(h[2], 1);

	u8 b[3];
	ioread8_rep(g.bytes() + 2, b, 3);
	KT_EXPECT_EQ(b[2], 0x22);

	const u32 out[3] = { 1, 2, 3 };
	iowrite32_rep(g.r, out, 3);
	KT_EXPECT_EQ(g.r[0], 3u); /* the last one stays */
	KT_EXPECT_EQ(g.r[1], 0x55667788u);
	const u16 hs[2] = { 0xaaaa, 0xbbcc };
	iowrite16_rep(g.r + 1, hs, 2);
	KT_EXPECT_EQ(g.r[1], 0x5566bbccu);
	iowrite8_rep(g.r + 1, hs, 0);
	KT_EXPECT_EQ(g.r[1], 0x5566bbccu);
	const u8 bs[2] = { 0x10, 0x20 };
	iowrite8_rep(g.r + 1, bs, 2);
	KT_EXPECT_EQ(g.r[1], 0x5566bb20u);
}

KTEST(lib_iomap, copies_go_to_ascending_addresses)
{
	regs g;
	const u32 src[3] = { 0xa, 0xb, 0xc };
	__iowrite32_copy(g.r, src, 2);
	KT_EXPECT_EQ(g.r[0], 0xau);
	KT_EXPECT_EQ(g.r[1], 0xbu);
	KT_EXPECT_EQ(g.r[2], 0xa5a5a5a5u);

	const u64 w = 0x1122334455667788ull;
	__iowrite64_copy(g.r + 1, &w, 1);
	KT_EXPECT_EQ(g.r[1], 0x55667788u);
	KT_EXPECT_EQ(g.r[2], 0x11223344u);
	KT_EXPECT_EQ(g.r[3], 0xa5a5a5a5u);
	__iowrite64_copy(g.r, &w, 0);
	KT_EXPECT_EQ(g.r[0], 0xau);
}

KTEST(lib_iomap, ports_below_64k_map_onto_the_port_window)
{
	KT_EXPECT_EQ((unsigned long)ioport_map(0, 1), mips_io_port_base);
	KT_EXPECT_EQ((unsigned long)ioport_map(0xffff, 1), mips_io_port_base + 0xffff);
	KT_EXPECT_NULL(ioport_map(0x10000, 1));
}
