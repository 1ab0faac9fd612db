/* The NAND chip model driven over its window as a controller driver would. */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <asm/io.h>
#include "sim/nand_flash.h"

namespace {

// Each test sets up a chip configuration, selects chip 0 and then sends command, address and data
// bytes through these helpers, which reach the model by uncached window addresses. Results are
// read back from the data register or peeked straight from the cells, while poke plants contents
// without a program command. The model is shared state, so a test begins with its own setup call.
unsigned long reg(unsigned r) { return KSEG1ADDR(sim::NAND_FLASH_PHYS) + r; }
void cmd(u8 c) { __raw_writeb(c, reg(sim::NAND_REG_CMD)); }
void addr(u8 a) { __raw_writeb(a, reg(sim::NAND_REG_ADDR)); }
u8 rd() { return __raw_readb(reg(sim::NAND_REG_DATA)); }
void wr(u8 v) { __raw_writeb(v, reg(sim::NAND_REG_DATA)); }
void select(u8 n) { __raw_writeb(n, reg(sim::NAND_REG_SELECT)); }

// Gives up after 100 polls without reporting it, so a chip that stays busy shows only as wrong
// data in the caller's checks.
void wait_ready()
{
	for (int i = 0; i < 100 && !__raw_readb(reg(sim::NAND_REG_READY)); i++)
		;
}

/* Large-page address: two column bytes, two page bytes (128 MiB). */
void lp_addr(u32 col, u32 page)
{
	addr(u8(col));
	addr(u8(col >> 8));
	addr(u8(page));
	addr(u8(page >> 8));
}

// Bit 0x40 means ready. The last byte read is returned even when the polls run out, so callers
// that care must test that bit themselves.
u8 status()
{
	cmd(0x70);
	u8 s;
	for (int i = 0; i < 100 && !((s = rd()) & 0x40); i++)
		;
	return s;
}

} // namespace

KTEST(sim_nand_flash, read_id_repeats_and_onfi_signature)
{
	sim::nand_flash_config c = sim::nand_flash_large_page();
	static const u8 onfi[4] = { 1, 2, 3, 4 };
	c.onfi = onfi;
	c.onfi_len = 4;
	sim::nand_flash_setup(c);
	select(0);
	cmd(0x90);
	addr(0x00);
	u8 id[8];
	for (u8 &b : id)
		b = rd();
	// The ID is five bytes long, so the sixth read starts again at the first.
	static const u8 want[8] = { 0xec, 0xf1, 0x00, 0x95, 0x40, 0xec, 0xf1, 0x00 };
	KT_EXPECT_MEMEQ(id, want, 8);
	cmd(0x90);
	addr(0x20);
	char sig[5] = {};
	for (int i = 0; i < 4; i++)
		sig[i] = char(rd());
	KT_EXPECT_STREQ(sig, "ONFI");
	cmd(0xec);
	addr(0);
	wait_ready();
	u8 p[4];
	for (u8 &b : p)
		b = rd();
	KT_EXPECT_MEMEQ(p, onfi, 4);
}

KTEST(sim_nand_flash, large_page_program_clears_bits_and_random_output_moves)
{
	sim::nand_flash_setup(sim::nand_flash_large_page());
	select(0);
	cmd(0x80);
	lp_addr(2046, 70);
	wr(0x5a);
	wr(0xf0);
	cmd(0x85); /* random data input: into the OOB */
	addr(0x01);
	addr(0x08);
	wr(0x0f);
	cmd(0x10);
	// Ready (0x40) and not write-protected (0x80), with the fail bit (0x01) clear.
	KT_EXPECT_EQ(status() & 0xc1, 0xc0);
	cmd(0x80); /* a second program only clears more bits */
	lp_addr(2046, 70);
	wr(0xff);
	wr(0x3c);
	cmd(0x10);
	status();
	u8 cellsv[4];
	sim::nand_flash_peek(0, 70, 2046, cellsv, 4);
	// Programming ANDs into the cells: 0x5a & 0xff stays 0x5a and 0xf0 & 0x3c gives 0x30. Column
	// 2048 was never written, and 0x0f went to column 0x0801, which is 2049.
	const u8 want[4] = { 0x5a, 0x30, 0xff, 0x0f };
	KT_EXPECT_MEMEQ(cellsv, want, 4);
	cmd(0x00);
	lp_addr(2047, 70);
	cmd(0x30);
	wait_ready();
	KT_EXPECT_EQ(rd(), 0x30);
	KT_EXPECT_EQ(rd(), 0xff);
	// Moves the column within the page already loaded, which is why page_loads stays at 1.
	cmd(0x05);
	addr(0x01);
	addr(0x08);
	cmd(0xe0);
	KT_EXPECT_EQ(rd(), 0x0f);
	KT_EXPECT_EQ(sim::nand_flash_seen.page_loads, 1);
	KT_EXPECT_EQ(sim::nand_flash_seen.programs, 2);
}

KTEST(sim_nand_flash, small_page_pointers_and_16_bit_columns)
{
	sim::nand_flash_setup(sim::nand_flash_small_page());
	u8 b = 0x11;
	sim::nand_flash_poke(0, 3, 300, &b, 1);
	b = 0x22;
	sim::nand_flash_poke(0, 3, 512 + 5, &b, 1);
	select(0);
	cmd(0x01); /* column 300 is 44 past the second half's pointer */
	addr(44);
	addr(3);
	addr(0);
	KT_EXPECT_EQ(rd(), 0x11);
	cmd(0x50);
	addr(5);
	addr(3);
	addr(0);
	KT_EXPECT_EQ(rd(), 0x22);

	sim::nand_flash_setup(sim::nand_flash_small_page(true));
	b = 0x33;
	sim::nand_flash_poke(0, 1, 200, &b, 1);
	select(0);
	cmd(0x00);
	addr(100); /* word 100 is byte 200 */
	addr(1);
	addr(0);
	// Byte 200 is the low half of the word and the erased byte 201 the high half.
	KT_EXPECT_EQ(__raw_readw(reg(sim::NAND_REG_DATA)), 0xff33);
}

KTEST(sim_nand_flash, erase_faults_write_protect_and_power_cut)
{
	sim::nand_flash_setup(sim::nand_flash_large_page());
	u8 z[2] = {};
	// Pages 64 and 127 are the first and last of one 64-page block, so clearing both shows that
	// the whole block was erased.
	sim::nand_flash_poke(0, 64, 0, z, 2);
	sim::nand_flash_poke(0, 127, 0, z, 2);
	select(0);
	auto erase = [](u32 page) {
		cmd(0x60);
		addr(u8(page));
		addr(u8(page >> 8));
		cmd(0xd0);
		return status();
	};
	sim::nand_flash_fail_erases(1);
	KT_EXPECT_EQ(erase(64) & 1, 1);
	u8 v;
	sim::nand_flash_peek(0, 64, 0, &v, 1);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(erase(64) & 1, 0);
	sim::nand_flash_peek(0, 127, 0, &v, 1);
	KT_EXPECT_EQ(v, 0xff);

	sim::nand_flash_write_protect(true);
	// A protected chip reports failure and drops the 0x80 bit.
	KT_EXPECT_EQ(erase(64) & 0x81, 0x01);
	sim::nand_flash_write_protect(false);

	sim::nand_flash_poke(0, 128, 0, z, 2);
	sim::nand_flash_poke(0, 191, 0, z, 2);
	sim::nand_flash_power_cut(1);
	erase(128);
	KT_EXPECT_TRUE(sim::nand_flash_off());
	sim::nand_flash_peek(0, 128, 0, &v, 1);
	KT_EXPECT_EQ(v, 0xff); /* the first half went */
	sim::nand_flash_peek(0, 191, 0, &v, 1);
	KT_EXPECT_EQ(v, 0);
	// An unpowered chip reads as 0xff, which has the ready bit set, so a status poll ends at once.
	KT_EXPECT_EQ(rd(), 0xff);
	sim::nand_flash_power_on();
	KT_EXPECT_EQ(erase(128) & 1, 0);
	sim::nand_flash_peek(0, 191, 0, &v, 1);
	KT_EXPECT_EQ(v, 0xff);
}
