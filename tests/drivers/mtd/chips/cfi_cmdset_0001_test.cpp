#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/mtd/cfi.h>
#include <qarno/mtd/mtd.h>
#include <qarno/delay.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/timer.h>
#include <qarno/uio.h>
#include <asm/nor_flash.h>
#include "tests/drivers/mtd/chips/cfi_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

/* The board's chip without a write buffer: word programs. */
sim::cfi_flash_config word_chip()
{
	sim::cfi_flash_config c = sim::cfi_flash_board;
	c.chip_size = 0x400000;
	c.region_info[0] = (0x20000 / 256) << 16 | 31;
	c.buf_typ = 0;
	return c;
}

const u8 *bytes(const char *s) { return reinterpret_cast<const u8 *>(s); }

using cfit::erase;
using cfit::write;

} // namespace

KTEST(cfi_cmdset_0001, word_writes_pad_the_unaligned_ends)
{
	cfit::window w(word_chip(), 0x400000);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_NULL(w.mtd->writev);
	sim::cfi_flash_log_clear();
	/* Three bytes at an odd offset: the first word keeps 0xff in its byte 0. */
	KT_ASSERT_EQ(write(w.mtd, 0x1001, 3, bytes("\x12\x34\x56")), 0);
	KT_EXPECT_STREQ(cfit::writes(), "40@1000 12ff@1000 40@1002 5634@1002");
	u8 got[6];
	sim::cfi_flash_peek(0x1000, got, 6);
	KT_EXPECT_MEMEQ(got, "\xff\x12\x34\x56\xff\xff", 6);
	/* Reading switches the chip back from status mode, once. */
	size_t n = 0;
	sim::cfi_flash_log_clear();
	KT_ASSERT_EQ(mtd_read(w.mtd, 0x1000, 6, &n, got), 0);
	KT_EXPECT_EQ(n, 6u);
	KT_EXPECT_MEMEQ(got, "\xff\x12\x34\x56\xff\xff", 6);
	KT_ASSERT_EQ(mtd_read(w.mtd, 0x1000, 2, &n, got), 0);
	KT_EXPECT_STREQ(cfit::writes(), "ff@1000");
	/* NOR programs only clear bits: writing again ANDs. */
	KT_ASSERT_EQ(write(w.mtd, 0x1002, 2, bytes("\x0f\xf0")), 0);
	sim::cfi_flash_peek(0x1002, got, 2);
	KT_EXPECT_MEMEQ(got, "\x04\x50", 2);
}

KTEST(cfi_cmdset_0001, buffer_writes_split_at_the_buffer)
{
	sim::cfi_flash_setup(nullptr);
	mtd_info *m = board_flash_master();
	sim::cfi_flash_log_clear();
	/* Five bytes from one before a 32-byte boundary: one sequence for 1 byte, one for 4. */
	KT_ASSERT_EQ(write(m, 0x2001f, 5, bytes("abcde")), 0);
	KT_EXPECT_STREQ(cfit::writes(), "70@20000 e8@20000 0@20000 61ff@2001e d0@20000 "
					"e8@20020 1@20020 6362@20020 6564@20022 d0@20020");
	u8 got[7];
	sim::cfi_flash_peek(0x2001e, got, 7);
	KT_EXPECT_MEMEQ(got, "\xff" "abcde\xff", 7);

	/* A vector of three single bytes on the 16-bit bus: two words, the second padded. */
	kvec v[] = { { const_cast<char *>("x"), 1 }, { const_cast<char *>("y"), 1 }, { const_cast<char *>("z"), 1 } };
	size_t n = 0;
	sim::cfi_flash_log_clear();
	local_irq_enable();
	KT_ASSERT_EQ(mtd_writev(m, v, 3, 0x20040, &n), 0);
	local_irq_disable();
	KT_EXPECT_EQ(n, 3u);
	KT_EXPECT_STREQ(cfit::writes(), "e8@20040 1@20040 7978@20040 ff7a@20042 d0@20040");

	/* Through the partitions: "all" and "rootfs" show the same chip. */
	mtd_info *all = get_mtd_device_nm("all"), *rootfs = get_mtd_device_nm("rootfs");
	KT_ASSERT_TRUE(!IS_ERR(all) && !IS_ERR(rootfs));
	KT_ASSERT_EQ(write(all, 0x400100, 6, bytes("shared")), 0);
	KT_ASSERT_EQ(mtd_read(rootfs, 0x100, 6, &n, got), 0);
	KT_EXPECT_MEMEQ(got, "shared", 6);
	put_mtd_device(all);
	put_mtd_device(rootfs);
}

KTEST(cfi_cmdset_0001, a_large_write_buffer_gets_its_whole_word_count)
{
	/* 1 KiB of buffer: 512 bus words, a count that does not fit in a byte. */
	sim::cfi_flash_config c = word_chip();
	c.buf_typ = 8;
	c.buf_shift = 10;
	cfit::window w(c, 0x400000);
	KT_ASSERT_NOT_NULL(w.mtd);
	static u8 data[1024];
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = u8(i * 7 + 1);
	sim::cfi_flash_log_clear();
	KT_ASSERT_EQ(write(w.mtd, 0x400, sizeof(data), data), 0);
	KT_EXPECT_NOT_NULL(strstr(cfit::writes(), "e8@400 1ff@400 "));
	static u8 got[1024];
	sim::cfi_flash_peek(0x400, got, sizeof(got));
	KT_EXPECT_MEMEQ(got, data, sizeof(data));
}

KTEST(cfi_cmdset_0001, erase_clears_a_block)
{
	sim::cfi_flash_setup(nullptr);
	mtd_info *m = board_flash_master();
	KT_ASSERT_EQ(write(m, 0x40010, 4, bytes("data")), 0);
	sim::cfi_flash_log_clear();
	KT_ASSERT_EQ(erase(m, 0x40000, 0x20000), 0);
	KT_EXPECT_STREQ(cfit::writes(), "50@40000 20@40000 d0@40000 70@40000");
	u8 got[4];
	size_t n;
	KT_ASSERT_EQ(mtd_read(m, 0x40010, 4, &n, got), 0);
	KT_EXPECT_MEMEQ(got, "\xff\xff\xff\xff", 4);
	KT_EXPECT_EQ(erase(m, 0x40000, 0x10000), -EINVAL);
	KT_EXPECT_EQ(erase(m, 0x41000, 0x20000), -EINVAL);
}

KTEST(cfi_cmdset_0001, program_status_errors)
{
	struct {
		u8 status;
		int ret;
		const char *message;
	} cases[] = {
		{ 0x12, -EROFS, nullptr },
		{ 0x18, -EIO, "physmap-flash.0: buffer write error (bad VPP)\n" },
		{ 0x10, -EINVAL, "physmap-flash.0: buffer write error (status 0x90)\n" },
	};
	mtd_info *m = board_flash_master();
	for (auto &t : cases) {
		sim::cfi_flash_setup(nullptr);
		sim::cfi_flash_fail(sim::CFI_OP_PROGRAM, t.status, 1);
		u64 mark = ring_mark();
		sim::cfi_flash_log_clear();
		KT_EXPECT_EQ(write(m, 0x60000, 2, bytes("ab")), t.ret);
		if (t.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, t.message));
		/* The status register is cleared before the error goes up. */
		const char *log = cfit::writes();
		KT_EXPECT_STREQ(log + strlen(log) - strlen("50@60000 70@60000"), "50@60000 70@60000");
	}
	/* A word program on a locked block. */
	cfit::window w(word_chip(), 0x400000);
	sim::cfi_flash_set_locked(0x20000, true);
	KT_EXPECT_EQ(write(w.mtd, 0x20000, 2, bytes("ab")), -EROFS);
	sim::cfi_flash_fail(sim::CFI_OP_PROGRAM, 0x18, 1);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(write(w.mtd, 0x40000, 2, bytes("ab")), -EIO);
	KT_EXPECT_TRUE(ring_logged_since(mark, "qtest-flash: word write error (bad VPP)\n"));
}

KTEST(cfi_cmdset_0001, erase_status_errors_and_retries)
{
	struct {
		u8 status;
		unsigned times;
		int ret;
		int retries;
		const char *message;
	} cases[] = {
		{ 0x30, 1, -EINVAL, 0, "physmap-flash.0: block erase error: (bad command sequence, status 0xb0)\n" },
		{ 0x22, 1, -EROFS, 0, nullptr },
		{ 0x08, 1, -EIO, 0, "physmap-flash.0: block erase error: (bad VPP)\n" },
		{ 0x20, 3, 0, 3, nullptr },
		{ 0x20, 4, -EIO, 3, "physmap-flash.0: block erase failed at 0x00020000 (status 0xa0)\n" },
	};
	mtd_info *m = board_flash_master();
	for (auto &t : cases) {
		sim::cfi_flash_setup(nullptr);
		KT_ASSERT_EQ(write(m, 0x20000, 2, bytes("ab")), 0);
		sim::cfi_flash_fail(sim::CFI_OP_ERASE, t.status, t.times);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(erase(m, 0x20000, 0x20000), t.ret);
		KT_EXPECT_EQ(logged_times(mark, "block erase failed at 0x00020000: status 0xa0. Retrying...\n"),
			     t.retries);
		if (t.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, t.message));
		u8 got[2];
		sim::cfi_flash_peek(0x20000, got, 2);
		KT_EXPECT_MEMEQ(got, t.ret ? "ab" : "\xff\xff", 2);
	}
}

KTEST(cfi_cmdset_0001, lock_unlock_and_query)
{
	sim::cfi_flash_setup(nullptr);
	mtd_info *m = board_flash_master();
	sim::cfi_flash_log_clear();
	local_irq_enable();
	KT_ASSERT_EQ(mtd_lock(m, 0x20000, 0x40000), 0);
	KT_EXPECT_STREQ(cfit::writes(), "60@20000 1@20000 60@40000 1@40000");
	KT_EXPECT_TRUE(sim::cfi_flash_locked(0x20000) && sim::cfi_flash_locked(0x40000));
	KT_EXPECT_FALSE(sim::cfi_flash_locked(0x60000));
	/* The lock status sits at word 2 of each block. */
	sim::cfi_flash_log_clear();
	KT_EXPECT_EQ(mtd_is_locked(m, 0, 0x40000), 1);
	KT_EXPECT_STREQ(cfit::writes(), "90@4 90@20004");
	KT_EXPECT_EQ(mtd_is_locked(m, 0x60000, 0x20000), 0);
	sim::cfi_flash_log_clear();
	KT_EXPECT_EQ(m->is_locked(m, 0x20001, 0x20000), 1);
	KT_EXPECT_STREQ(cfit::writes(), "");
	local_irq_disable();

	KT_EXPECT_EQ(write(m, 0x40000, 2, bytes("ab")), -EROFS);
	KT_EXPECT_EQ(erase(m, 0x40000, 0x20000), -EROFS);
	local_irq_enable();
	KT_EXPECT_EQ(mtd_unlock(m, 0x40000, 0x20000), 0);
	KT_EXPECT_EQ(mtd_unlock(m, 0x40000, 0x100), -EINVAL);
	local_irq_disable();
	KT_EXPECT_FALSE(sim::cfi_flash_locked(0x40000));
	KT_EXPECT_TRUE(sim::cfi_flash_locked(0x20000));
	KT_EXPECT_EQ(write(m, 0x40000, 2, bytes("ab")), 0);

	/* A lock that failed is not reported as done. */
	sim::cfi_flash_fail(sim::CFI_OP_LOCK, 0x18, 1);
	local_irq_enable();
	KT_EXPECT_EQ(mtd_lock(m, 0x60000, 0x20000), -EIO);
	local_irq_disable();
	KT_EXPECT_FALSE(sim::cfi_flash_locked(0x60000));
}

namespace {

} // namespace

KTEST(cfi_cmdset_0001, a_read_suspends_a_running_erase)
{
	/* 36 polls of 1 ms against a budget of 32 ms: the erase ends in time only if the time before the
	 * suspend is not counted. */
	sim::cfi_flash_config c = sim::cfi_flash_board;
	c.erase_polls = 36;
	sim::cfi_flash_setup(&c);
	mtd_info *m = board_flash_master();
	KT_ASSERT_EQ(write(m, 0x20000, 4, bytes("old!")), 0);
	KT_ASSERT_EQ(write(m, 0xa0000, 4, bytes("keep")), 0);

	cfit::eraser e = { m, 0x20000, 1, {} };
	init_completion(&e.done);
	local_irq_enable();
	task_struct *t = kthread_create(cfit::run_eraser, &e, "qtest_eraser");
	KT_ASSERT_NOT_NULL(t);
	wake_up_process(t);
	for (int i = 0; i < 100 && !sim::cfi_flash_erasing(); i++)
		msleep(1);
	KT_ASSERT_TRUE(sim::cfi_flash_erasing());
	msleep(12);

	/* Power management refuses while the erase runs. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mtd_suspend(m), -EAGAIN);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Flash device refused suspend due to active operation (state 4)\n"));

	sim::cfi_flash_log_clear();
	u8 got[4];
	size_t n = 0;
	KT_EXPECT_EQ(mtd_read(m, 0xa0000, 4, &n, got), 0);
	KT_EXPECT_MEMEQ(got, "keep", 4);
	KT_EXPECT_EQ(sim::cfi_flash_suspends(), 1u);
	/* Suspend and ask for status, read the array, then resume and ask again. */
	KT_EXPECT_STREQ(cfit::writes(), "b0@a0000 70@a0000 ff@a0000 d0@a0000 70@a0000");
	KT_EXPECT_FALSE(sim::cfi_flash_erase_suspended());

	wait_for_completion(&e.done);
	local_irq_disable();
	KT_EXPECT_EQ(e.ret, 0);
	KT_EXPECT_FALSE(sim::cfi_flash_erasing());
	sim::cfi_flash_peek(0x20000, got, 4);
	KT_EXPECT_MEMEQ(got, "\xff\xff\xff\xff", 4);
	sim::cfi_flash_peek(0xa0000, got, 4);
	KT_EXPECT_MEMEQ(got, "keep", 4);
}

KTEST(cfi_cmdset_0001, pm_suspend_holds_the_chips)
{
	sim::cfi_flash_setup(nullptr);
	mtd_info *m = board_flash_master();
	map_info *map = static_cast<map_info *>(m->priv);
	cfi_private *cfi = static_cast<cfi_private *>(map->chip_priv);
	KT_ASSERT_EQ(write(m, 0, 2, bytes("ab")), 0);
	KT_ASSERT_EQ(mtd_suspend(m), 0);
	KT_EXPECT_EQ(cfi->chips[0].state, int(CHIP_PM_SUSPENDED));
	KT_EXPECT_EQ(cfi->chips[0].oldstate, int(CHIP_STATUS));
	sim::cfi_flash_log_clear();
	mtd_resume(m);
	KT_EXPECT_STREQ(cfit::writes(), "ff@0");
	KT_EXPECT_EQ(cfi->chips[0].state, int(CHIP_READY));
	KT_EXPECT_EQ(cfi->chips[0].oldstate, int(CHIP_READY));
	/* A sync of an idle chip changes nothing. */
	sim::cfi_flash_log_clear();
	mtd_sync(m);
	KT_EXPECT_STREQ(cfit::writes(), "");
	KT_EXPECT_EQ(cfi->chips[0].state, int(CHIP_READY));
}

/* Blocks come up locked on a chip with instant block locking: resume unlocks those that were unlocked. */
KTEST(cfi_cmdset_0001, resume_unlocks_only_the_blocks_unlocked_at_the_suspend)
{
	sim::cfi_flash_config c = sim::cfi_flash_board;
	c.chip_size = 0x80000;
	c.region_info[0] = (0x20000 / 256) << 16 | 3;
	c.feature_bits |= 1u << 5;
	cfit::window w(c, 0x80000);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_TRUE(w.mtd->flags & MTD_FLAG_LOCKED_AT_POWERUP);
	sim::cfi_flash_set_locked(0x20000, true);
	sim::cfi_flash_set_locked(0x60000, true);
	sim::cfi_flash_log_clear();
	local_irq_enable();
	KT_EXPECT_EQ(mtd_suspend(w.mtd), 0);
	KT_EXPECT_STREQ(cfit::writes(), "90@4 90@20004 90@40004 90@60004 ff@0");
	for (u32 b = 0; b < 4; b++)
		sim::cfi_flash_set_locked(b * 0x20000, true);
	sim::cfi_flash_log_clear();
	mtd_resume(w.mtd);
	local_irq_disable();
	KT_EXPECT_STREQ(cfit::writes(), "ff@0 60@0 d0@0 60@40000 d0@40000");
	const bool want[] = { false, true, false, true };
	for (u32 b = 0; b < 4; b++)
		KT_EXPECT_EQ(sim::cfi_flash_locked(b * 0x20000), want[b]);
}

/* Instant block locking: a lock still busy after half a second of polls times out, and the walk stops. */
KTEST(cfi_cmdset_0001, a_lock_that_never_completes_times_out)
{
	sim::cfi_flash_config c = sim::cfi_flash_board;
	c.chip_size = 0x80000;
	c.region_info[0] = (0x20000 / 256) << 16 | 3;
	c.feature_bits |= 1u << 5;
	c.lock_polls = 600000;
	cfit::window w(c, 0x80000);
	KT_ASSERT_NOT_NULL(w.mtd);
	sim::cfi_flash_log_clear();
	u64 mark = ring_mark();
	local_irq_enable();
	KT_EXPECT_EQ(mtd_lock(w.mtd, 0x20000, 0x40000), -ETIME);
	local_irq_disable();
	KT_EXPECT_TRUE(ring_logged_since(mark, "qtest-flash: block unlock error: (status timeout)\n"));
	KT_EXPECT_STREQ(cfit::writes(), "60@20000 1@20000 70@20000 70@20000");
}

KTEST(cfi_reboot, the_reset_leaves_the_chips_reading_and_refusing)
{
	mtd_info *m = board_flash_master();
	KT_ASSERT_EQ(write(m, 0x20000, 2, bytes("ab")), 0);
	sim::cfi_flash_log_clear();
	KT_EXPECT_EQ(m->reboot_notifier.notifier_call(&m->reboot_notifier, 1, nullptr), 0);
	KT_EXPECT_STREQ(cfit::writes(), "ff@0");
	u8 got[2];
	size_t n;
	KT_EXPECT_EQ(mtd_read(m, 0x20000, 2, &n, got), -EIO);
	KT_EXPECT_EQ(write(m, 0x20000, 2, bytes("cd")), -EIO);
	KT_EXPECT_EQ(erase(m, 0x20000, 0x20000), -EIO);
	local_irq_enable();
	KT_EXPECT_EQ(mtd_lock(m, 0x20000, 0x20000), -EIO);
	local_irq_disable();
	/* The array reads straight through the window (a boot loader there could run). */
	u16 w = __raw_readw(KSEG1ADDR(sim::CFI_FLASH_BASE + 0x20000));
	KT_EXPECT_EQ(w, 0x6261);
}

namespace {

struct pri_case {
	const char *name;
	u16 id;
	u8 minor;
	u8 tail[32]; /* the table from its protection-field count on */
	u8 tail_len;
	unsigned nreads;
	unsigned reads[5]; /* the bytes of each read, in order */
	u8 minor_kept;
};

/* Protection-field counts, burst-read bytes and one region of two block types, by version. */
const pri_case pri_cases[] = {
	{ "1.0, three fields", 0x0018, '0', { 3, 0, 0, 0, 0, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa,
					     0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa },
	  25, 1, { 19 }, '0' },
	{ "1.1, burst bytes", 0x0018, '1', { 1, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4 }, 11, 2, { 19, 21 }, '1' },
	{ "1.2, two fields", 0x0018, '2', { 2, 0, 0, 0, 0, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0, 3,
					    1, 2, 3 },
	  20, 2, { 19, 31 }, '2' },
	{ "1.2, no field", 0x0018, '2', { 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4 }, 11, 1, { 19 }, '2' },
	{ "1.3 of 0x881c", 0x881c, '3', { 1, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4 }, 11, 2, { 19, 21 }, '1' },
	{ "1.3, one region", 0x0018, '3', { 1, 0, 0, 0, 0, 0, 2, 9, 9, 1, 1, 0, 0, 0, 0, 2 }, 32, 5, { 19, 21, 24, 38, 46 },
	  '3' },
};

} // namespace

KTEST(cfi_cmdset_0001, the_extended_table_is_read_as_far_as_its_version_needs)
{
	for (const pri_case &t : pri_cases) {
		sim::cfi_flash_config c = word_chip();
		c.id = t.id;
		c.pri_minor = t.minor;
		c.feature_bits |= 1u << 9; /* partitions: only 1.3 and later tables split */
		c.pri_tail = t.tail;
		c.pri_tail_len = t.tail_len;
		cfit::window w(c, 0x400000);
		KT_ASSERT_NOT_NULL(w.mtd);
		unsigned lens[8] = {};
		KT_EXPECT_EQ(sim::cfi_flash_pri_reads(lens, 8), t.nreads);
		for (unsigned i = 0; i < t.nreads; i++)
			if (lens[i] != t.reads[i])
				printk(KERN_ERR "%s: read %u took %u bytes, not %u\n", t.name, i, lens[i], t.reads[i]);
		KT_EXPECT_EQ(memcmp(lens, t.reads, sizeof(t.reads)), 0);
		map_info *map = static_cast<map_info *>(w.mtd->priv);
		cfi_private *cfi = static_cast<cfi_private *>(map->chip_priv);
		KT_EXPECT_EQ(static_cast<cfi_pri_intelext *>(cfi->cmdset_priv)->minor_version, t.minor_kept);
		/* One partition of the whole chip (a region of one): still a record of its own and a share. */
		KT_EXPECT_EQ(cfi->numchips, 1);
		KT_EXPECT_EQ(cfi->chips[0].priv != nullptr, t.minor_kept >= '3');
	}
	sim::cfi_flash_setup(nullptr);
}

namespace {

/* 1.4: one region of four partitions, a 64-byte programming region, on a 16 MiB chip of 128 KiB blocks. */
const u8 four_partitions_tail[] = { 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 4, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
				    6, 0, 8, 0, 16, 0 };

sim::cfi_flash_config four_partitions_chip()
{
	sim::cfi_flash_config c = sim::cfi_flash_board;
	c.chip_size = 0x1000000;
	c.region_info[0] = (0x20000 / 256) << 16 | 127;
	c.pri_minor = '4';
	c.feature_bits |= 1u << 9;
	c.pri_tail = four_partitions_tail;
	c.pri_tail_len = sizeof(four_partitions_tail);
	return c;
}

} // namespace

KTEST(cfi_cmdset_0001, hardware_partitions_split_the_chip)
{
	u64 mark = ring_mark();
	cfit::window w(four_partitions_chip(), 0x1000000);
	KT_ASSERT_NOT_NULL(w.mtd);
	unsigned lens[8] = {};
	KT_EXPECT_EQ(sim::cfi_flash_pri_reads(lens, 8), 5u);
	static const unsigned want[5] = { 19, 21, 22, 38, 44 };
	KT_EXPECT_MEMEQ(lens, want, sizeof(want));
	KT_EXPECT_TRUE(ring_logged_since(mark, "qtest-flash: program region size/ctrl_valid/ctrl_inval = 64/8/16\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "qtest-flash: 1 set(s) of 1 interleaved chips --> 4 partitions of 4096 KiB\n"));
	KT_EXPECT_EQ(w.mtd->writesize, 64u);
	KT_EXPECT_EQ(w.mtd->flags, 0x400u);
	KT_EXPECT_EQ(w.mtd->size, 0x1000000ull);
	map_info *map = static_cast<map_info *>(w.mtd->priv);
	cfi_private *cfi = static_cast<cfi_private *>(map->chip_priv);
	KT_ASSERT_EQ(cfi->numchips, 4);
	KT_EXPECT_EQ(cfi->chipshift, 22u);
	for (int j = 0; j < 4; j++) {
		KT_EXPECT_EQ(cfi->chips[j].start, u32(j) << 22);
		KT_EXPECT_EQ(cfi->chips[j].state, int(CHIP_READY));
		KT_EXPECT_TRUE(cfi->chips[j].priv && cfi->chips[j].priv == cfi->chips[0].priv);
	}
	/* The partitions still program the one chip. */
	KT_ASSERT_EQ(write(w.mtd, 0xc00000, 2, bytes("pq")), 0);
	u8 got[2];
	sim::cfi_flash_peek(0xc00000, got, 2);
	KT_EXPECT_MEMEQ(got, "pq", 2);
	sim::cfi_flash_setup(nullptr);
}

/* The second partition record busy or refusing: the first is given back as it was. */
KTEST(cfi_cmdset_0001, suspend_and_sync_release_the_records_they_held)
{
	cfit::window w(four_partitions_chip(), 0x1000000);
	KT_ASSERT_NOT_NULL(w.mtd);
	cfi_private *cfi = static_cast<cfi_private *>(w.map.chip_priv);
	KT_ASSERT_EQ(cfi->numchips, 4);
	const struct {
		int state, oldstate;
		const char *message;
	} busy[] = {
		{ CHIP_WRITING, CHIP_READY, "Flash device refused suspend due to active operation (state 7)\n" },
		{ CHIP_READY, CHIP_ERASING, "Flash device refused suspend due to pending operation (oldstate 4)\n" },
	};
	for (const auto &b : busy) {
		KT_ASSERT_EQ(write(w.mtd, 0, 2, bytes("ab")), 0);
		KT_ASSERT_EQ(cfi->chips[0].state, int(CHIP_STATUS));
		cfi->chips[1].state = b.state;
		cfi->chips[1].oldstate = b.oldstate;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(mtd_suspend(w.mtd), -EAGAIN);
		KT_EXPECT_TRUE(ring_logged_since(mark, b.message));
		KT_EXPECT_EQ(cfi->chips[0].state, int(CHIP_STATUS));
		KT_EXPECT_EQ(cfi->chips[0].oldstate, int(CHIP_READY));
		KT_EXPECT_EQ(cfi->chips[2].state, int(CHIP_READY));
		cfi->chips[1].state = CHIP_READY;
		cfi->chips[1].oldstate = CHIP_READY;
	}
	/* A shut-down record stops the sync, which still lets go of the first. */
	cfi->chips[1].state = CHIP_SHUTDOWN;
	local_irq_enable();
	mtd_sync(w.mtd);
	local_irq_disable();
	KT_EXPECT_EQ(cfi->chips[0].state, int(CHIP_STATUS));
	KT_EXPECT_EQ(cfi->chips[0].oldstate, int(CHIP_READY));
	KT_EXPECT_EQ(cfi->chips[1].state, int(CHIP_SHUTDOWN));
	cfi->chips[1].state = CHIP_READY;
	sim::cfi_flash_setup(nullptr);
}

KTEST(cfi_cmdset_0001, pointing_holds_adjacent_chip_records_until_released)
{
	/* Four partition records of 4 MiB: a range across the first two. */
	cfit::window w(four_partitions_chip(), 0x1000000);
	KT_ASSERT_NOT_NULL(w.mtd);
	w.map.phys = 0x18000000;
	cfi_private *cfi = static_cast<cfi_private *>(w.map.chip_priv);
	KT_ASSERT_EQ(cfi->numchips, 4);
	KT_ASSERT_EQ(write(w.mtd, 0x3ffff0, 4, bytes("edge")), 0);
	sim::cfi_flash_log_clear();
	size_t n = 0;
	void *virt = nullptr;
	u64 phys = 0;
	KT_ASSERT_EQ(mtd_point(w.mtd, 0x3ffff0, 0x20, &n, &virt, &phys), 0);
	KT_EXPECT_EQ(n, 0x20u);
	KT_EXPECT_TRUE(virt == static_cast<u8 *>(w.map.virt) + 0x3ffff0);
	KT_EXPECT_EQ(phys, 0x183ffff0ull);
	/* Only the record left in status mode by the write is switched to read array. */
	KT_EXPECT_STREQ(cfit::writes(), "ff@3ffff0");
	KT_EXPECT_TRUE(cfi->chips[0].state == CHIP_POINT && cfi->chips[1].state == CHIP_POINT);
	KT_EXPECT_EQ(cfi->chips[2].state, int(CHIP_READY));
	/* A read of a pointed record sends nothing and leaves it pointed. */
	sim::cfi_flash_log_clear();
	KT_ASSERT_TRUE(cfit::reads(w.mtd, 0x3ffff0, "edge", 4));
	KT_EXPECT_STREQ(cfit::writes(), "");
	KT_EXPECT_EQ(cfi->chips[0].state, int(CHIP_POINT));

	KT_EXPECT_EQ(cfi->chips[0].point_count, 1);
	KT_EXPECT_EQ(mtd_unpoint(w.mtd, 0x3ffff0, 0x20), 0);
	for (int i = 0; i < 2; i++)
		KT_EXPECT_TRUE(cfi->chips[i].state == CHIP_READY && cfi->chips[i].point_count == 0);

	/* A record that is not pointed: the error, the chip handed back, and no further record touched. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mtd_unpoint(w.mtd, 0x3ffff0, 0x20), -EINVAL);
	KT_EXPECT_EQ(logged_times(mark, "qtest-flash: Error: unpoint called on non pointed region\n"), 1);
	KT_EXPECT_TRUE(cfi->chips[0].state == CHIP_READY && cfi->chips[1].state == CHIP_READY);

	/* Records whose windows do not meet: only the first is pointed. */
	cfi->chips[1].start += 0x1000;
	n = 0;
	KT_EXPECT_EQ(mtd_point(w.mtd, 0x3ffff0, 0x20, &n, &virt, nullptr), 0);
	KT_EXPECT_EQ(n, 0x10u);
	KT_EXPECT_EQ(cfi->chips[0].state, int(CHIP_POINT));
	KT_EXPECT_EQ(cfi->chips[1].state, int(CHIP_READY));
	cfi->chips[1].start -= 0x1000;
	KT_EXPECT_EQ(mtd_unpoint(w.mtd, 0x3ffff0, 0x10), 0);

	/* No kernel address for the window: nothing to point at. */
	void *mapped = w.map.virt;
	w.map.virt = nullptr;
	KT_EXPECT_EQ(mtd_point(w.mtd, 0, 4, &n, &virt, nullptr), -EINVAL);
	w.map.virt = mapped;
	sim::cfi_flash_setup(nullptr);
}

KTEST(cfi_cmdset_0001, the_entries_are_exported)
{
	static const offered_symbol calls[] = { OFFERED(cfi_cmdset_0001), OFFERED(cfi_cmdset_0003),
						OFFERED(cfi_cmdset_0200) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(cfi_cmdset_0001, an_atmel_chip_converts_its_features_and_never_buffers)
{
	/* Every Atmel feature bit, a buffer-write time in the query: still word programs. */
	sim::cfi_flash_config c = word_chip();
	c.mfr = 0x001f;
	c.id = 0x02de;
	c.feature_bits = 0xff;
	c.buf_typ = 8;
	c.buf_max = 2;
	u64 mark = ring_mark();
	cfit::window w(c, 0x400000);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_TRUE(ring_logged_since(mark, "atmel Features: ff\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "Using buffer write method\n"));
	cfi_private *cfi = static_cast<cfi_private *>(w.map.chip_priv);
	const cfi_pri_intelext *extp = static_cast<const cfi_pri_intelext *>(cfi->cmdset_priv);
	/* Bit 4 dropped, the others moved; bit 5 from the AT49BV640D's own fixup. */
	KT_EXPECT_EQ(extp->feature_bits, 0x2f7u);
	KT_EXPECT_EQ(extp->suspend_bits, 0);
	KT_EXPECT_EQ(w.mtd->flags, 0x2c00u);
	KT_EXPECT_NULL(w.mtd->writev);
	KT_EXPECT_TRUE(cfi->chips[0].buffer_write_time == 0 && cfi->chips[0].buffer_write_time_max == 0);
	sim::cfi_flash_log_clear();
	KT_ASSERT_EQ(write(w.mtd, 0x1000, 2, bytes("ab")), 0);
	KT_EXPECT_STREQ(cfit::writes(), "40@1000 6261@1000");
	sim::cfi_flash_setup(nullptr);
}

KTEST(cfi_cmdset_0001, an_atmel_table_is_split_only_on_the_bytes_read)
{
	/* A 1.3 table read as three protection fields; converted, it has none, and its burst-read length
	 * (200) puts the region count far past the 42 bytes read. */
	static u8 tail[28];
	tail[0] = 3;
	tail[6] = 200;
	sim::cfi_flash_config c = word_chip();
	c.mfr = 0x001f;
	c.id = 0x0001;
	c.pri_minor = '3';
	c.feature_bits = 0x08; /* simultaneous operations */
	c.pri_tail = tail;
	c.pri_tail_len = sizeof(tail);
	cfit::window w(c, 0x400000);
	KT_ASSERT_NOT_NULL(w.mtd);
	unsigned lens[8] = {};
	KT_EXPECT_EQ(sim::cfi_flash_pri_reads(lens, 8), 3u);
	KT_EXPECT_EQ(lens[2], 42u);
	cfi_private *cfi = static_cast<cfi_private *>(w.map.chip_priv);
	KT_EXPECT_EQ(static_cast<const cfi_pri_intelext *>(cfi->cmdset_priv)->feature_bits, 1u << 9);
	KT_EXPECT_EQ(cfi->numchips, 1);
	KT_EXPECT_NULL(cfi->chips[0].priv);
	sim::cfi_flash_setup(nullptr);
}

KTEST(cfi_cmdset_0001, a_program_on_one_partition_borrows_the_engine_from_another_s_erase)
{
	/* The four-partition chip above; a program of the last partition while the first erases. */
	static const u8 tail[] = { 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 4, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
				   6, 0, 8, 0, 16, 0 };
	static const struct {
		u8 suspend_bits;
		unsigned suspends;
		bool erasing_after_write; /* resumed at once, or already over */
	} cases[] = { { 1, 1, true }, { 0, 0, false } };
	for (const auto &t : cases) {
		sim::cfi_flash_config c = sim::cfi_flash_board;
		c.chip_size = 0x1000000;
		c.region_info[0] = (0x20000 / 256) << 16 | 127;
		c.pri_minor = '4';
		c.feature_bits |= 1u << 9;
		c.suspend_bits = t.suspend_bits;
		c.pri_tail = tail;
		c.pri_tail_len = sizeof(tail);
		c.erase_polls = 300; /* long enough to be caught in course */
		c.erase_max = 9;      /* a budget of a second, which they fit in */
		cfit::window w(c, 0x1000000);
		KT_ASSERT_NOT_NULL(w.mtd);
		KT_ASSERT_EQ(write(w.mtd, 0x20000, 4, bytes("old!")), 0);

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
		size_t n = 0;
		KT_EXPECT_EQ(mtd_write(w.mtd, 0xc00000, 2, &n, bytes("pq")), 0);
		KT_EXPECT_EQ(sim::cfi_flash_suspends(), t.suspends);
		KT_EXPECT_EQ(sim::cfi_flash_erasing(), t.erasing_after_write);
		KT_EXPECT_FALSE(sim::cfi_flash_erase_suspended());
		if (t.suspends)
			KT_EXPECT_STREQ(cfit::writes(), "b0@0 70@0 70@c00000 e8@c00000 0@c00000 7170@c00000 d0@c00000 d0@0 70@0");
		wait_for_completion(&e.done);
		local_irq_disable();
		KT_EXPECT_EQ(e.ret, 0);
		/* Read through the partition: the model has one read mode for all of them. */
		KT_EXPECT_TRUE(cfit::reads(w.mtd, 0xc00000, "pq", 2));
		u8 got[4];
		sim::cfi_flash_peek(0x20000, got, 4);
		KT_EXPECT_MEMEQ(got, "\xff\xff\xff\xff", 4);
	}
	sim::cfi_flash_setup(nullptr);
}
