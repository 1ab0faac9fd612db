/*
 * The Intel-style chip losing its power in a program or an erase: the
 * command set's waits give up with their messages, and after the power
 * comes back and the chip is probed again the cells hold the partial state
 * the model leaves, which a new erase and program mend.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include "sim/sim.h"
#include "tests/drivers/mtd/chips/cfi_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

/* 4 MiB of 128 KiB blocks; buf_typ 0 takes word programs. */
sim::cfi_flash_config chip(u8 buf_typ)
{
	sim::cfi_flash_config c = sim::cfi_flash_board;
	c.chip_size = 0x400000;
	c.region_info[0] = (0x20000 / 256) << 16 | 31;
	c.buf_typ = buf_typ;
	return c;
}

const u8 *bytes(const char *s) { return reinterpret_cast<const u8 *>(s); }

using cfit::erase;
using cfit::write;

/* The power back: the device goes and the chip is probed anew, cells kept. */
bool power_back(cfit::window &w)
{
	sim::cfi_flash_power_on();
	map_destroy(w.mtd);
	w.mtd = do_map_probe("cfi_probe", &w.map);
	return w.mtd;
}

} // namespace

KTEST(cfi_power_cut, a_program_cut_midway_leaves_half_its_bits)
{
	/*
	 * "01" is 0x3130, 11 bits to clear from 0xffff: the low 5 cleared give 0xffb0. In the buffer, the
	 * first 4 of the 8 words are done and "89" (0x3938, 9 bits) has its low 4 cleared: 0xffb8.
	 */
	static const struct {
		u8 buf_typ;
		unsigned reads; /* status reads before the cut */
		const char *data, *left, *message;
		size_t len;
		int ret;
	} cases[] = {
		{ 0, 0, "01", "\xb0\xff", "qtest-flash: word write error (status timeout)\n", 2, -ETIME },
		{ 8, 3, "0123456789abcdef", "01234567\xb8\xff\xff\xff\xff\xff\xff\xff",
		  "qtest-flash: buffer write error (status timeout)\n", 16, -ETIME },
	};
	for (const auto &t : cases) {
		cfit::window w(chip(t.buf_typ), 0x400000);
		KT_ASSERT_NOT_NULL(w.mtd);
		sim::cfi_flash_power_cut(t.reads);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(write(w.mtd, 0x20000, t.len, bytes(t.data)), t.ret);
		KT_EXPECT_TRUE(ring_logged_since(mark, t.message));
		KT_EXPECT_TRUE(sim::cfi_flash_off());

		KT_ASSERT_TRUE(power_back(w));
		KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x20000, t.left, t.len));
		KT_EXPECT_EQ(erase(w.mtd, 0x20000, 0x20000), 0);
		KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x20000, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff",
				     t.len));
		KT_EXPECT_EQ(write(w.mtd, 0x20000, t.len, bytes(t.data)), 0);
		KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x20000, t.data, t.len));
	}
}

KTEST(cfi_power_cut, an_erase_cut_midway_leaves_half_the_block_erased)
{
	cfit::window w(chip(8), 0x400000);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_ASSERT_EQ(write(w.mtd, 0x20000, 4, bytes("head")), 0);
	KT_ASSERT_EQ(write(w.mtd, 0x2fffe, 4, bytes("midl")), 0);
	KT_ASSERT_EQ(write(w.mtd, 0x3fffc, 4, bytes("tail")), 0);
	KT_ASSERT_EQ(write(w.mtd, 0x40000, 4, bytes("next")), 0);
	sim::cfi_flash_power_cut(2);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(erase(w.mtd, 0x20000, 0x20000), -ETIME);
	KT_EXPECT_TRUE(ring_logged_since(mark, "qtest-flash: block erase error: (status timeout)\n"));

	KT_ASSERT_TRUE(power_back(w));
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x20000, "\xff\xff\xff\xff", 4));
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x2fffe, "\xff\xff" "dl", 4));
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x3fffc, "tail", 4));
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x40000, "next", 4));
	KT_EXPECT_EQ(erase(w.mtd, 0x20000, 0x20000), 0);
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x2fffe, "\xff\xff\xff\xff", 4));
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x3fffc, "\xff\xff\xff\xff", 4));
	KT_EXPECT_EQ(write(w.mtd, 0x3fffc, 4, bytes("anew")), 0);
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x3fffc, "anew", 4));
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x40000, "next", 4));
}

KTEST(cfi_power_cut, operations_take_their_typical_time)
{
	/* One status read would do: the chip still holds each operation for its query's typical time. */
	sim::cfi_flash_config c = chip(10); /* 1 ms buffer programs */
	c.erase_typ = 5;                    /* 32 ms */
	c.erase_max = 3;
	cfit::window w(c, 0x400000);
	KT_ASSERT_NOT_NULL(w.mtd);
	u64 t0 = sim::clock_ns();
	KT_ASSERT_EQ(erase(w.mtd, 0x20000, 0x20000), 0);
	u64 t1 = sim::clock_ns();
	KT_ASSERT_EQ(write(w.mtd, 0x20000, 16, bytes("0123456789abcdef")), 0);
	u64 t2 = sim::clock_ns();
	KT_EXPECT_GE(t1 - t0, 32000000ull);
	KT_EXPECT_GE(t2 - t1, 1000000ull);
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x20000, "0123456789abcdef", 16));

	cfit::window words(chip(0), 0x400000);
	KT_ASSERT_NOT_NULL(words.mtd);
	t0 = sim::clock_ns();
	KT_ASSERT_EQ(write(words.mtd, 0x20000, 2, bytes("ab")), 0);
	KT_EXPECT_GE(sim::clock_ns() - t0, 16000ull); /* the board's 16 us */
}
