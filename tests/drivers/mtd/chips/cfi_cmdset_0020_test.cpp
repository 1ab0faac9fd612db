/*
 * The ST Advanced Architecture command set against the Intel-style chip
 * model answering with command set 0x0020: set-up, the 8-byte units of the
 * vector write, the command sequences, erase retries and locks.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/mtd/cfi.h>
#include <qarno/mtd/mtd.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/uio.h>
#include "tests/drivers/mtd/chips/cfi_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 CHIP = 0x200000;

/* A 2 MiB chip of 16 blocks of 128 KiB naming the ST set, with a 32-byte write buffer. */
sim::cfi_flash_config st_chip(u8 minor = '0')
{
	sim::cfi_flash_config c = sim::cfi_flash_board;
	c.chip_size = CHIP;
	// The upper 16 bits give the block size in units of 256 bytes and the lower 16 the number of
	// blocks less one. 0x20000 / 256 is 0x200 and 15 means 16 blocks, together 0x200000, which has
	// to agree with chip_size.
	c.region_info[0] = (0x20000 / 256) << 16 | 15;
	c.primary_id = 0x0020;
	c.pri_minor = minor;
	return c;
}

const u8 *bytes(const char *s) { return reinterpret_cast<const u8 *>(s); }

// Interrupts go on around the call because the driver's waits sleep, and off again before the
// caller's checks run.
int writev(mtd_info *mtd, const kvec *vecs, unsigned long n, u64 to, size_t *retlen)
{
	local_irq_enable();
	int ret = mtd_writev(mtd, vecs, n, to, retlen);
	local_irq_disable();
	return ret;
}

int lock(mtd_info *mtd, u64 ofs, u64 len, bool on)
{
	local_irq_enable();
	int ret = on ? mtd_lock(mtd, ofs, len) : mtd_unlock(mtd, ofs, len);
	local_irq_disable();
	return ret;
}

} // namespace

KTEST(cfi_cmdset_0020, setup_makes_a_buffer_programmed_device_of_8_byte_units)
{
	cfit::window w(st_chip(), CHIP);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_EQ(w.mtd->type, MTD_TYPE_NOR);
	KT_EXPECT_EQ(w.mtd->flags, MTD_FLAG_WRITEABLE);
	KT_EXPECT_EQ(w.mtd->writesize, 8u);
	KT_EXPECT_EQ(w.mtd->writebufsize, 32u);
	KT_EXPECT_EQ(w.mtd->size, u64(CHIP));
	KT_EXPECT_EQ(w.mtd->erasesize, 0x20000u);
	KT_ASSERT_EQ(w.mtd->numeraseregions, 1);
	KT_EXPECT_EQ(w.mtd->erase_regions[0].numblocks, 16u);
	KT_EXPECT_NULL(w.mtd->point);
	KT_EXPECT_STREQ(w.map.chip_drv->name, "cfi_cmdset_0020");

	u64 mark = ring_mark();
	// The minor digit goes into the query as a character, so '4' reads as version 1.4, which the
	// set refuses with a message and no device.
	cfit::window old(st_chip('4'), CHIP);
	KT_EXPECT_NULL(old.mtd);
	size_t n;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &n), "  Unknown ST Microelectronics Extended Query version 1.4.\n"));
}

KTEST(cfi_cmdset_0020, vector_writes_gather_whole_units_and_write_the_rest_as_it_is)
{
	static u8 a[3] = { 1, 2, 3 }, b[3] = { 4, 5, 6 }, c[5] = { 7, 8, 9, 10, 11 }, d[20];
	for (unsigned i = 0; i < sizeof(d); i++)
		d[i] = u8(0x40 + i);
	// In the first case 3 + 3 + 5 bytes make one whole unit of 8, gathered across all three
	// vectors: count 3 means 4 words, and bytes 1, 2 travel as 0x201. The 3 bytes left go out as 2
	// words, the odd last one filled up with 0xff (ff0b). In the second case a single vector gives
	// 16 bytes in one program (count 7), then the last 4.
	static const struct {
		kvec vecs[3];
		unsigned long n;
		const char *writes; /* the buffer programs' bus writes */
		const u8 *data;
		size_t len;
	} cases[] = {
		{ { { a, 3 }, { b, 3 }, { c, 5 } }, 3,
		  "e8@0 3@0 201@0 403@2 605@4 807@6 d0@0 e8@0 1@0 a09@8 ff0b@a d0@0",
		  bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\xff"), 12 },
		{ { { d, 20 } }, 1,
		  "e8@0 7@0 4140@0 4342@2 4544@4 4746@6 4948@8 4b4a@a 4d4c@c 4f4e@e d0@0 e8@0 1@0 5150@10 5352@12 d0@0",
		  d, 20 },
	};
	for (const auto &t : cases) {
		cfit::window w(st_chip(), CHIP);
		KT_ASSERT_NOT_NULL(w.mtd);
		// Drops the probe's own bus writes, so the log starts with the vector write.
		sim::cfi_flash_log_clear();
		size_t retlen = 0;
		KT_EXPECT_EQ(writev(w.mtd, t.vecs, t.n, 0, &retlen), 0);
		size_t total = 0;
		for (unsigned long i = 0; i < t.n; i++)
			total += t.vecs[i].iov_len;
		// The caller's bytes are counted without the filler: 11 in the first case, though 12 reach
		// the chip.
		KT_EXPECT_EQ(retlen, total);
		const char *log = cfit::writes();
		KT_EXPECT_NOT_NULL(strstr(log, t.writes));
		u8 got[24];
		sim::cfi_flash_peek(0, got, t.len);
		KT_EXPECT_MEMEQ(got, t.data, t.len);
	}
}

KTEST(cfi_cmdset_0020, a_buffer_program_off_the_bus_word_touches_nothing)
{
	cfit::window w(st_chip(), CHIP);
	KT_ASSERT_NOT_NULL(w.mtd);
	sim::cfi_flash_log_clear();
	// 0x101 is odd on a 2-byte bus. The empty log shows that the refusal comes before any command
	// is sent.
	KT_EXPECT_EQ(cfit::write(w.mtd, 0x101, 4, bytes("abcd")), -EINVAL);
	KT_EXPECT_STREQ(cfit::writes(), "");
}

KTEST(cfi_cmdset_0020, erase_errors_are_retried_three_times_a_second_apart)
{
	cfit::window w(st_chip(), CHIP);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_ASSERT_EQ(cfit::write(w.mtd, 0x20000, 4, bytes("data")), 0);
	KT_ASSERT_EQ(cfit::erase(w.mtd, 0x20000, 0x20000), 0);
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x20000, "\xff\xff\xff\xff", 4));

	// Four failures use up the first attempt and its three retries. The status 0xa0 in the
	// messages is this 0x20 with the ready bit 0x80.
	sim::cfi_flash_fail(sim::CFI_OP_ERASE, 0x20, 4);
	u64 mark = ring_mark();
	unsigned long start = jiffies;
	KT_EXPECT_EQ(cfit::erase(w.mtd, 0x40000, 0x20000), -EIO);
	// The second's wait follows the last failure too, hence four and not three. The signed
	// difference stays right if jiffies wraps.
	KT_EXPECT_GE(long(jiffies - start), 4 * HZ);
	size_t n;
	const char *log = ring_text_since(mark, &n);
	int retries = 0;
	for (const char *p = log; (p = strstr(p, "Chip erase failed at 0x00040000: status 0xa0. Retrying...\n")); p++)
		retries++;
	KT_EXPECT_EQ(retries, 3);
	// The newline straight after the status matches the final message only, since the retry lines
	// go on with "Retrying...".
	KT_EXPECT_NOT_NULL(strstr(log, "Chip erase failed at 0x00040000: status 0xa0\n"));

	/* A locked block: the program fails read-only. */
	KT_ASSERT_EQ(lock(w.mtd, 0x60000, 0x20000, true), 0);
	KT_EXPECT_TRUE(sim::cfi_flash_locked(0x60000));
	KT_EXPECT_EQ(cfit::write(w.mtd, 0x60000, 2, bytes("xy")), -EROFS);
	// 0x61000 lies inside a 128 KiB block, and a lock has to start on a block boundary.
	KT_EXPECT_EQ(lock(w.mtd, 0x61000, 0x20000, true), -EINVAL);
}

KTEST(cfi_cmdset_0020, unlock_sends_one_command_whatever_the_length)
{
	cfit::window w(st_chip(), CHIP);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_ASSERT_EQ(lock(w.mtd, 0, 0x60000, true), 0);
	sim::cfi_flash_log_clear();
	// The range covers two blocks, yet a single 60/d0 pair goes out, at its first address.
	KT_ASSERT_EQ(lock(w.mtd, 0x20000, 0x40000, false), 0);
	KT_EXPECT_STREQ(cfit::writes(), "60@20000 d0@20000");
}

KTEST(cfi_cmdset_0020, a_read_during_an_erase_suspends_it_only_where_the_chip_can)
{
	static const struct {
		u32 feature_bits;
		unsigned suspends;
		bool erasing_after_read;
	} cases[] = { { 1u << 1, 1, true }, { 0, 0, false } };
	for (const auto &t : cases) {
		sim::cfi_flash_config c = st_chip();
		c.feature_bits = t.feature_bits;
		c.erase_polls = 2000; /* long enough to be caught in course */
		cfit::window w(c, CHIP);
		KT_ASSERT_NOT_NULL(w.mtd);
		KT_ASSERT_EQ(cfit::write(w.mtd, 0xa0000, 4, bytes("keep")), 0);

		// The result starts as 1, so a 0 at the end can only come from the thread. The struct is
		// on this stack, so the loop must not move on before done completes.
		cfit::eraser e = { w.mtd, 0x20000, 1, {} };
		init_completion(&e.done);
		local_irq_enable();
		task_struct *task = kthread_create(cfit::run_eraser, &e, "qtest_eraser");
		KT_ASSERT_NOT_NULL(task);
		wake_up_process(task);
		for (int i = 0; i < 3000 && !sim::cfi_flash_erasing(); i++)
			msleep(1);
		KT_ASSERT_TRUE(sim::cfi_flash_erasing());

		sim::cfi_flash_log_clear();
		u8 got[4];
		size_t n = 0;
		KT_EXPECT_EQ(mtd_read(w.mtd, 0xa0000, 4, &n, got), 0);
		KT_EXPECT_MEMEQ(got, "keep", 4);
		KT_EXPECT_EQ(sim::cfi_flash_suspends(), t.suspends);
		KT_EXPECT_EQ(sim::cfi_flash_erasing(), t.erasing_after_read);
		// Suspend (b0), status (70), read array (ff), resume (d0), status again: all go to the
		// address being read, not to the block being erased. Without the feature bit the read
		// waits for the erase to end.
		if (t.suspends)
			KT_EXPECT_STREQ(cfit::writes(), "b0@a0000 70@a0000 ff@a0000 d0@a0000 70@a0000");
		wait_for_completion(&e.done);
		local_irq_disable();
		KT_EXPECT_EQ(e.ret, 0);
	}
}
