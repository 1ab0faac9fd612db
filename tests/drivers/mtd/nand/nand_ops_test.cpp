/* NAND device operations against the simulated chip: bytes on the chip, ECC results, errors. */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/nand.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "nand_sim_ctrl.h"

namespace {

// 64 pages to a block, so the tests address page n of block b on the chip as b * 64 + n.
constexpr u32 PAGE = 2048, BLOCK = 128 << 10;

// The i >> 8 term shifts each 256-byte stretch by one, so data from a wrong page does not match:
// pattern(0) is 1, pattern(256) is 2, pattern(2048) is 9.
u8 pattern(u32 i) { return u8(i * 7 + (i >> 8) + 1); }

// The caller frees the buffer with kfree.
u8 *pattern_buf(u32 len)
{
	u8 *b = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
	for (u32 i = 0; i < len; i++)
		b[i] = pattern(i);
	return b;
}

} // namespace

KTEST(nand_ops, write_then_read_pages_exact_bytes_and_spare_untouched)
{
	nandt::boxed d(1, 0, false);
	mtd_info *mtd = &d->mtd;
	u8 *src = pattern_buf(3 * PAGE), *dst = static_cast<u8 *>(kmalloc(3 * PAGE, GFP_KERNEL));
	size_t retlen;
	// Starts at the second page of block 5, so the data lands in chip pages 321 to 323.
	KT_ASSERT_EQ(mtd_write(mtd, 5 * BLOCK + PAGE, 3 * PAGE, &retlen, src), 0);
	KT_EXPECT_EQ(retlen, size_t(3 * PAGE));
	u8 chipb[PAGE];
	// Reads the simulated chip directly, so a write and a read that share the same mistake cannot
	// hide it. Page 322 is the second one written and must hold src from PAGE on.
	nandt::page_bytes(5 * 64 + 2, 0, chipb, PAGE);
	KT_EXPECT_MEMEQ(chipb, src + PAGE, PAGE);
	/* client OOB bytes stay erased; the page before is untouched */
	KT_EXPECT_EQ(nandt::page_byte(5 * 64 + 2, PAGE + 2), 0xff);
	KT_EXPECT_EQ(nandt::page_byte(5 * 64, 0), 0xff);
	// Clears the target so that leftover heap contents cannot pass for data that was read.
	memset(dst, 0, 3 * PAGE);
	KT_EXPECT_EQ(mtd_read(mtd, 5 * BLOCK + PAGE, 3 * PAGE, &retlen, dst), 0);
	KT_EXPECT_MEMEQ(dst, src, 3 * PAGE);
	kfree(src);
	kfree(dst);
}

KTEST(nand_ops, corrected_flip_counts_and_uncorrectable_step_gives_ebadmsg_with_all_pages)
{
	nandt::boxed d(1, 0, false);
	mtd_info *mtd = &d->mtd;
	u8 *src = pattern_buf(3 * PAGE), *dst = static_cast<u8 *>(kmalloc(3 * PAGE, GFP_KERNEL));
	size_t retlen;
	KT_ASSERT_EQ(mtd_write(mtd, 0, 3 * PAGE, &retlen, src), 0);

	// One flipped bit, bit 3 of byte 700 in page 0, is within what the ECC corrects. The read
	// returns the right data but reports -EUCLEAN so that the caller can move the data elsewhere.
	sim::nand_flash_flip(0, 0, 700, 3);
	KT_EXPECT_EQ(mtd_read(mtd, 0, PAGE, &retlen, dst), -EUCLEAN);
	KT_EXPECT_MEMEQ(dst, src, PAGE);
	KT_EXPECT_EQ(mtd->ecc_stats.corrected, 1u);

	sim::nand_flash_flip(0, 1, 10, 0);
	sim::nand_flash_flip(0, 1, 20, 5); /* two in one step */
	memset(dst, 0, 3 * PAGE);
	// An uncorrectable page does not end the read: all three pages are delivered and retlen is the
	// full length, with the error returned at the end.
	KT_EXPECT_EQ(mtd_read(mtd, 0, 3 * PAGE, &retlen, dst), -EBADMSG);
	KT_EXPECT_EQ(retlen, size_t(3 * PAGE));
	KT_EXPECT_EQ(mtd->ecc_stats.failed, 1u);
	KT_EXPECT_EQ(dst[PAGE + 10], u8(src[PAGE + 10] ^ 1)); /* the failed step stays as read */
	KT_EXPECT_MEMEQ(dst + 2 * PAGE, src + 2 * PAGE, PAGE);
	// Page 0 still has its flipped bit on the chip and is corrected again during this longer read.
	KT_EXPECT_MEMEQ(dst, src, PAGE);
	kfree(src);
	kfree(dst);
}

/* Small pages: no sub-page reads, so a partial read keeps its page. */
KTEST(nand_ops, partial_reads_share_one_page_load_until_a_write)
{
	constexpr u32 SP = 512, SB = 16 << 10;
	nandt::boxed d(1, 0, false, sim::nand_flash_small_page());
	mtd_info *mtd = &d->mtd;
	KT_ASSERT_EQ(d->scan_result, 0);
	KT_EXPECT_EQ(d->chip.options & NAND_OPT_SUBPAGE_READ, 0u);
	u8 *src = pattern_buf(SP);
	size_t retlen;
	KT_ASSERT_EQ(mtd_write(mtd, 4 * SP, SP, &retlen, src), 0);
	sim::nand_flash_flip(0, 4, 300, 1);
	u8 a[100], b[100];
	// The counter keeps running across operations, so the checks use differences from a saved
	// value.
	int loads = sim::nand_flash_seen.page_loads;
	// Called directly, nand_read returns the number of corrected bits, not an error code. The flip
	// at byte 300 lies outside both ranges, 10 to 109 and 200 to 299, yet both report it: the
	// correction belongs to the page load, and the second read reuses that load with its count.
	KT_EXPECT_EQ(nand_read(mtd, 4 * SP + 10, 100, &retlen, a), 1);
	KT_EXPECT_EQ(nand_read(mtd, 4 * SP + 200, 100, &retlen, b), 1);
	KT_EXPECT_EQ(sim::nand_flash_seen.page_loads - loads, 1);
	KT_EXPECT_MEMEQ(a, src + 10, 100);
	KT_EXPECT_MEMEQ(b, src + 200, 100);

	// The address stays 0, so this erases block 0, which contains page 4.
	erase_info ei = {};
	ei.mtd = mtd;
	ei.len = SB;
	KT_ASSERT_EQ(mtd_erase(mtd, &ei), 0);
	KT_ASSERT_EQ(mtd_write(mtd, 4 * SP, SP, &retlen, src), 0);
	loads = sim::nand_flash_seen.page_loads;
	KT_EXPECT_EQ(nand_read(mtd, 4 * SP + 10, 100, &retlen, a), 0); /* the flip went with the erase */
	KT_EXPECT_MEMEQ(a, src + 10, 100);
	// One new load shows that the page kept from before the erase was not handed out again.
	KT_EXPECT_EQ(sim::nand_flash_seen.page_loads - loads, 1);
	kfree(src);
}

KTEST(nand_ops, write_alignment_and_partial_page)
{
	nandt::boxed d(1, 0, false);
	mtd_info *mtd = &d->mtd;
	u8 *src = pattern_buf(512);
	size_t retlen;
	// Neither the offset nor the length may break a 512-byte sub-page: here the offset is 100, in
	// the next call the length.
	KT_EXPECT_EQ(mtd_write(mtd, 100, 512, &retlen, src), -EINVAL);
	KT_EXPECT_EQ(mtd_write(mtd, 512, 100, &retlen, src), -EINVAL);

	mtd_oob_request ops = {};
	u8 oob[4] = {};
	ops.datbuf = src;
	ops.len = 512;
	ops.oobbuf = oob;
	ops.ooblen = 4;
	// The data alone would be aligned, but OOB bytes are not accepted together with a partial
	// page.
	KT_EXPECT_EQ(mtd_write_oob(mtd, 512, &ops), -EINVAL);
	/* a whole page whose OOB range only fits the room once its end wraps round 32 bits */
	u8 spare[64] = {};
	ops.len = PAGE;
	ops.datbuf = static_cast<u8 *>(kmalloc(PAGE, GFP_KERNEL));
	memset(ops.datbuf, 0x11, PAGE);
	ops.oobbuf = spare;
	ops.ooboffs = 2;
	// In 32 bits 2 + 0xffffffff wraps to 1, which would look like a range that fits in the OOB
	// area.
	ops.ooblen = 0xffffffffu;
	KT_EXPECT_EQ(mtd_write_oob(mtd, 2 * PAGE, &ops), -EINVAL);
	// The first byte is still erased, so the refusal came before anything was programmed.
	KT_EXPECT_EQ(nandt::page_byte(2, 0), 0xff);
	kfree(ops.datbuf);

	KT_ASSERT_EQ(mtd_write(mtd, 512, 512, &retlen, src), 0);
	u8 chipb[PAGE];
	nandt::page_bytes(0, 0, chipb, PAGE);
	KT_EXPECT_MEMEQ(chipb + 512, src, 512);
	// Counts the erased bytes outside the written sub-page. Every one of the 2048 - 512 = 1536
	// must still be 0xff, or a later write to those sub-pages would meet bits already programmed.
	int ff = 0;
	for (u32 i = 0; i < PAGE; i++)
		ff += (i < 512 || i >= 1024) && chipb[i] == 0xff;
	KT_EXPECT_EQ(ff, int(PAGE - 512));
	kfree(src);
}

KTEST(nand_ops, oob_auto_mode_uses_free_bytes_and_checks_its_room)
{
	nandt::boxed d(1, 0, false);
	mtd_info *mtd = &d->mtd;
	u8 in[40], out[40];
	for (int i = 0; i < 40; i++)
		in[i] = u8(0xa0 + i);
	mtd_oob_request ops = {};
	ops.mode = MTD_OOB_MODE_AUTO;
	ops.oobbuf = in;
	// 38 is all the room this layout offers in auto mode: OOB bytes 2 to 39. Bytes 0 and 1 are
	// left for the bad-block marker, and byte 40 is the first one past the free area.
	ops.ooblen = 38;
	KT_ASSERT_EQ(mtd_write_oob(mtd, 3 * PAGE, &ops), 0);
	KT_EXPECT_EQ(ops.oobretlen, 38u);
	u8 spare[64];
	nandt::page_bytes(3, PAGE, spare, 64);
	KT_EXPECT_EQ(spare[0], 0xff);
	KT_EXPECT_EQ(spare[1], 0xff);
	KT_EXPECT_MEMEQ(spare + 2, in, 38);
	KT_EXPECT_EQ(spare[40], 0xff);

	ops = {};
	ops.mode = MTD_OOB_MODE_AUTO;
	ops.oobbuf = out;
	ops.ooblen = 4;
	// Offsets in auto mode count free bytes only, so 3 means OOB byte 5, which holds in[3].
	ops.ooboffs = 3;
	KT_EXPECT_EQ(mtd_read_oob(mtd, 3 * PAGE, &ops), 0);
	KT_EXPECT_MEMEQ(out, in + 3, 4);

	// The limits are exact: offset 38 is refused because valid ones end at 37, 65 bytes from the
	// last page run one past the device, and a start equal to the device size is already outside.
	struct {
		u32 mode, ooboffs, ooblen;
		u64 from;
		int want;
	} cases[] = {
		{ MTD_OOB_MODE_AUTO, 38, 1, 0, -EINVAL },            /* offset at the room */
		{ MTD_OOB_MODE_PLACE, 0, 65, mtd->size - PAGE, -EINVAL }, /* past the last page */
		{ MTD_OOB_MODE_PLACE, 0, 1, mtd->size, -EINVAL },
		{ 3, 0, 1, 0, -ENOTSUPP },
	};
	for (auto &c : cases) {
		ops = {};
		ops.mode = c.mode;
		ops.oobbuf = out;
		ops.ooblen = c.ooblen;
		ops.ooboffs = c.ooboffs;
		KT_EXPECT_EQ(mtd_read_oob(mtd, c.from, &ops), c.want);
	}
}

KTEST(nand_ops, oob_reads_at_an_offset_end_with_the_oob_area_and_report_what_they_delivered)
{
	nandt::boxed d(1, 0, false);
	mtd_info *mtd = &d->mtd;
	u8 in[64];
	for (int i = 0; i < 64; i++)
		in[i] = u8(0x40 + i);
	mtd_oob_request ops = {};
	ops.mode = MTD_OOB_MODE_PLACE;
	ops.oobbuf = in;
	ops.ooblen = 64;
	KT_ASSERT_EQ(mtd_write_oob(mtd, 3 * PAGE, &ops), 0);
	// Makes page 4's OOB differ from page 3's in its first byte.
	in[0] = 0x3f;
	KT_ASSERT_EQ(mtd_write_oob(mtd, 4 * PAGE, &ops), 0);
	/* Page 5 with data: its OOB holds the layout's ECC bytes where ours were. */
	u8 *data = pattern_buf(PAGE);
	ops.datbuf = data;
	ops.len = PAGE;
	KT_ASSERT_EQ(mtd_write_oob(mtd, 5 * PAGE, &ops), 0);

	// The length decides how many pages are visited, and the offset cuts what each one gives. From
	// offset 60 a 64-byte area has 4 bytes left: length 64 covers one page and delivers 4 bytes,
	// length 128 covers two and delivers 4 + 4 = 8.
	struct {
		u32 mode, ooboffs, ooblen;
		u32 page;
		bool with_data;
		u32 first, second; /* bytes expected from the page, then from the next */
	} cases[] = {
		{ MTD_OOB_MODE_PLACE, 2, 10, 3, false, 10, 0 }, /* in range: as before */
		{ MTD_OOB_MODE_PLACE, 60, 64, 3, false, 4, 0 },
		{ MTD_OOB_MODE_RAW, 60, 64, 3, false, 4, 0 },
		{ MTD_OOB_MODE_PLACE, 60, 128, 3, false, 4, 4 }, /* the offset applies on each page */
		{ MTD_OOB_MODE_PLACE, 40, 64, 5, true, 24, 0 },
		{ MTD_OOB_MODE_RAW, 40, 64, 5, true, 24, 0 },
	};
	static u8 out[160], data_out[PAGE];
	for (auto &c : cases) {
		printk(KERN_INFO "case: mode %u offset %u length %u page %u\n", c.mode, c.ooboffs, c.ooblen, c.page);
		/* Stale bytes past the OOB area, which a read must not hand out. */
		memset(d->chip.oob_buf + mtd->oobsize, 0xc3, 128);
		// The whole buffer is compared later, so any byte written past the delivered ones shows up
		// as a lost 0x5a.
		memset(out, 0x5a, sizeof(out));
		ops = {};
		ops.mode = c.mode;
		ops.oobbuf = out;
		ops.ooblen = c.ooblen;
		ops.ooboffs = c.ooboffs;
		if (c.with_data) {
			ops.datbuf = data_out;
			ops.len = PAGE;
		}
		KT_EXPECT_EQ(mtd_read_oob(mtd, c.page * PAGE, &ops), 0);
		u8 want[sizeof(out)];
		memset(want, 0x5a, sizeof(want));
		nandt::page_bytes(c.page, PAGE + c.ooboffs, want, c.first);
		// The second page's bytes follow directly after the first's, with no gap for the part that
		// the offset skipped.
		if (c.second)
			nandt::page_bytes(c.page + 1, PAGE + c.ooboffs, want + c.first, c.second);
		KT_EXPECT_MEMEQ(out, want, sizeof(out));
		KT_EXPECT_EQ(ops.oobretlen, c.first + c.second);
		if (c.with_data)
			KT_EXPECT_MEMEQ(data_out, data, PAGE);
	}
	kfree(data);
}

KTEST(nand_ops, erase_alignment_failures_and_bad_blocks)
{
	nandt::boxed d(1, 0, false, sim::nand_flash_large_page(), [] { sim::nand_flash_factory_bad(0, 7); });
	mtd_info *mtd = &d->mtd;
	u8 *src = pattern_buf(PAGE);
	size_t retlen;
	KT_ASSERT_EQ(mtd_write(mtd, 6 * BLOCK, PAGE, &retlen, src), 0);

	erase_info ei = {};
	ei.mtd = mtd;
	ei.addr = 6 * BLOCK + PAGE;
	ei.len = BLOCK;
	// Saved to show that a misaligned request is refused before any block is erased.
	int erases = sim::nand_flash_seen.erases;
	KT_EXPECT_EQ(mtd_erase(mtd, &ei), -EINVAL);
	KT_EXPECT_EQ(sim::nand_flash_seen.erases, erases);

	ei = {};
	ei.mtd = mtd;
	ei.addr = 6 * BLOCK;
	// Covers blocks 6 and 7: block 6 is erased, then the bad block 7 stops the request. The
	// address stays unknown because no erase was tried there, unlike the real failure below, which
	// reports block 6.
	ei.len = 2 * BLOCK;
	ei.fail_addr = MTD_FAIL_ADDR_UNKNOWN;
	KT_EXPECT_EQ(mtd_erase(mtd, &ei), -EIO); /* block 7 carries the factory marker */
	KT_EXPECT_EQ(ei.state, MTD_ERASE_STATE_FAILED);
	KT_EXPECT_EQ(ei.fail_addr, MTD_FAIL_ADDR_UNKNOWN);
	KT_EXPECT_EQ(nandt::page_byte(6 * 64, 0), 0xff);

	KT_ASSERT_EQ(mtd_write(mtd, 6 * BLOCK, PAGE, &retlen, src), 0);
	sim::nand_flash_fail_erases(1);
	// The request is reused, so its address is still block 6 and fail_addr still holds the unknown
	// value until this failure sets it.
	ei.len = BLOCK;
	KT_EXPECT_EQ(mtd_erase(mtd, &ei), -EIO);
	KT_EXPECT_EQ(ei.fail_addr, u64(6 * BLOCK));
	KT_EXPECT_EQ(nandt::page_byte(6 * 64, 0), src[0]);

	sim::nand_flash_fail_programs(1);
	KT_EXPECT_EQ(mtd_write(mtd, 8 * BLOCK, PAGE, &retlen, src), -EIO);
	KT_EXPECT_EQ(retlen, 0u);
	sim::nand_flash_write_protect(true);
	// Write protection shows up differently by path: the data write reports -EIO, the OOB-only
	// write -EROFS.
	KT_EXPECT_EQ(mtd_write(mtd, 8 * BLOCK, PAGE, &retlen, src), -EIO);
	mtd_oob_request ops = {};
	u8 oob[2] = {};
	ops.oobbuf = oob;
	ops.ooblen = 2;
	KT_EXPECT_EQ(mtd_write_oob(mtd, 8 * BLOCK, &ops), -EROFS);
	sim::nand_flash_write_protect(false);
	kfree(src);
}

KTEST(nand_ops, block_tests_and_marking_without_a_flash_table)
{
	nandt::boxed d(1, 0, true, sim::nand_flash_large_page(), [] { sim::nand_flash_factory_bad(0, 9); });
	mtd_info *mtd = &d->mtd;
	KT_ASSERT_EQ(d->scan_result, 0);
	KT_EXPECT_EQ(mtd_block_isbad(mtd, 9 * BLOCK), 1);
	KT_EXPECT_EQ(mtd_block_isbad(mtd, 10 * BLOCK), 0);
	// The scan has already counted the factory block, so marking block 10 below has to bring the
	// total to 2.
	KT_EXPECT_EQ(mtd->ecc_stats.badblocks, 1u);

	KT_EXPECT_EQ(mtd_block_markbad(mtd, 9 * BLOCK), 0); /* already bad: nothing */
	KT_EXPECT_EQ(mtd->ecc_stats.badblocks, 1u);
	KT_EXPECT_EQ(mtd_block_markbad(mtd, 10 * BLOCK), 0);
	KT_EXPECT_EQ(mtd_block_isbad(mtd, 10 * BLOCK), 1);
	KT_EXPECT_EQ(mtd->ecc_stats.badblocks, 2u);
	/* the marker in the first two pages (the chip's makers check both) */
	KT_EXPECT_EQ(nandt::page_byte(10 * 64, PAGE), 0);
	KT_EXPECT_EQ(nandt::page_byte(10 * 64 + 1, PAGE), 0);
	// Only the marker byte itself is cleared on this 8-bit chip.
	KT_EXPECT_EQ(nandt::page_byte(10 * 64, PAGE + 1), 0xff);
	// Asks the chip for its marker instead of the table in memory, so both records are checked.
	KT_EXPECT_EQ(nand_block_bad(mtd, 10 * BLOCK, 1), 1);
}

namespace {
// Lives on the test's stack and is shared with the reader thread, so the test must not return
// before the thread has finished.
struct reader {
	mtd_info *mtd;
	bool done;
	int ret;
};

int read_some(void *p)
{
	reader *r = static_cast<reader *>(p);
	u8 b[16];
	size_t n;
	r->ret = nand_read(r->mtd, 0, sizeof(b), &n, b);
	// Set after ret, so that a waiter who sees done finds the result already stored.
	r->done = true;
	return 0;
}

// Sleeps one tick at a time so that the reader can run, and returns early once it is done. The
// tick count bounds the wait if the reader stays blocked.
void let_run(const reader &r, int ticks)
{
	for (int k = 0; k < ticks && !r.done; k++)
		schedule_timeout_uninterruptible(1);
}
} // namespace

KTEST(nand_ops, suspend_holds_other_callers_until_resume)
{
	nandt::boxed d(1, 0, false);
	mtd_info *mtd = &d->mtd;
	KT_EXPECT_EQ(mtd_suspend(mtd), 0);
	// The result starts at 1, so the later 0 can only come from a read that returned.
	reader r = { mtd, false, 1 };
	// Sleeping by timeout relies on the timer tick, so interrupts are enabled for the waits and
	// disabled again before the final checks.
	local_irq_enable();
	wake_up_process(kthread_create(read_some, &r, "nand-reader"));
	// A short wait is enough to show the reader is held. After the resume the limit is 100 ticks,
	// but the wait ends as soon as the read does.
	let_run(r, 5);
	KT_EXPECT_FALSE(r.done);
	mtd_resume(mtd);
	let_run(r, 100);
	local_irq_disable();
	KT_EXPECT_TRUE(r.done);
	KT_EXPECT_EQ(r.ret, 0);
	KT_EXPECT_EQ(d->chip.state, int(CHIP_READY));
	KT_EXPECT_NULL(d->chip.controller->active);
	mtd_resume(mtd); /* not suspended: only the message */
	KT_EXPECT_EQ(d->chip.state, int(CHIP_READY));
}

KTEST(nand_ops, panic_write_takes_a_held_chip)
{
	nandt::boxed d(1, 0, false);
	mtd_info *mtd = &d->mtd;
	KT_EXPECT_EQ(mtd_suspend(mtd), 0);
	u8 *src = pattern_buf(PAGE);
	size_t retlen;
	// The suspend still holds the chip, so an ordinary write would wait here. The panic path must
	// go ahead, since nobody may be left running to release it.
	KT_EXPECT_EQ(mtd_panic_write(mtd, 2 * PAGE, PAGE, &retlen, src), 0);
	KT_EXPECT_EQ(retlen, size_t(PAGE));
	u8 b[PAGE];
	nandt::page_bytes(2, 0, b, PAGE);
	KT_EXPECT_MEMEQ(b, src, PAGE);
	// The panic path does not hand the chip back, so the state stays at writing.
	KT_EXPECT_EQ(d->chip.state, int(CHIP_WRITING));
	kfree(src);
}

KTEST(nand_ops, lock_and_unlock_send_the_page_range)
{
	nandt::boxed d(1, 0, false);
	mtd_info *mtd = &d->mtd;
	struct {
		bool lock;
		u64 ofs, len;
		// C is a command byte, A an address byte, with page numbers sent low byte first. Unlocking
		// block 2 sends pages 0x80 and 0xc0, or 128 and 192. For the whole device the end is
		// 0xffc0 = 1023 * 64, the first page of the last block. From byte 100, the start rounds
		// down to page 0 and the end, 131172 / 2048, to page 64 = 0x40.
		const char *seq;
	} cases[] = {
		/* the whole device: the last block's range is left out */
		{ false, 0, 1024ull * BLOCK, "C23 A00 A00 C24 Ac0 Aff C70" },
		{ false, 2ull * BLOCK, BLOCK, "C23 A80 A00 C24 Ac0 A00 C70" },
		/* a range off the block boundaries is sent as its pages: the results are 0 or -EIO only */
		{ false, 100, BLOCK, "C23 A00 A00 C24 A40 A00 C70" },
		/* lock, then the range with the low bit of its end page set */
		{ true, 0, BLOCK, "C2a A00 A00 C70 C23 A00 A00 C24 A41 A00 C70" },
	};
	for (auto &c : cases) {
		// Without this a sequence left by the previous case could satisfy the search.
		sim::nand_flash_log_clear();
		KT_EXPECT_EQ(c.lock ? nand_lock(mtd, c.ofs, c.len) : nand_unlock(mtd, c.ofs, c.len), 0);
		static char text[256];
		sim::nand_flash_log_text(0, text, sizeof(text));
		KT_EXPECT_NOT_NULL(strstr(text, c.seq));
	}
	sim::nand_flash_write_protect(true);
	KT_EXPECT_EQ(nand_lock(mtd, 0, BLOCK), -EIO);
	sim::nand_flash_write_protect(false);
}

KTEST(nand_ops, factory_marker_position_by_page_size_and_bus)
{
	struct {
		bool small, bus16;
		u32 marker_at; /* OOB byte set to 0 in the block's first page */
		int bad;       /* by the table scan */
		int marker;    /* by the layer's marker test */
	} cases[] = {
		{ true, false, 5, 1, 1 },
		{ true, false, 0, 0, 0 },
		/* 16 bits: the scan compares both bytes of word 0, the marker test its low byte */
		{ true, true, 0, 1, 1 },
		{ true, true, 1, 1, 0 },
		{ true, true, 5, 0, 0 },
		{ false, false, 0, 1, 1 },
		{ false, false, 5, 0, 0 },
	};
	for (auto &c : cases) {
		// The setup function below captures nothing, so it gets the case's values through statics.
		// They must be set before the device is built, because that is when it runs.
		static u32 at;
		static bool small;
		at = c.marker_at;
		small = c.small;
		sim::nand_flash_config cfg = c.small ? sim::nand_flash_small_page(c.bus16) : sim::nand_flash_large_page();
		nandt::boxed d(1, 0, true, cfg, [] {
			u8 z = 0;
			u32 ppb = small ? 32 : 64, page = small ? 512 : 2048;
			// Clears one byte in the first page of block 3: page 96 on small-page chips, 192 on
			// large-page ones. It is poked in directly, so the scan meets it as a factory mark.
			sim::nand_flash_poke(0, 3 * ppb, page + at, &z, 1);
		});
		KT_ASSERT_EQ(d->scan_result, 0);
		u64 block = c.small ? 16 << 10 : BLOCK;
		// The two answers are separate because they come from different code: on the 16-bit chip a
		// mark in OOB byte 1 is bad for the table scan but not for the marker test.
		KT_EXPECT_EQ(mtd_block_isbad(&d->mtd, 3 * block), c.bad);
		KT_EXPECT_EQ(nand_block_bad(&d->mtd, 3 * block, 1), c.marker);
	}
}

KTEST(nand_ops, reads_and_writes_cross_into_the_next_chip)
{
	nandt::boxed d(2, 0, false);
	mtd_info *mtd = &d->mtd;
	u8 *src = pattern_buf(2 * PAGE), *dst = static_cast<u8 *>(kmalloc(2 * PAGE, GFP_KERNEL));
	size_t retlen;
	// The last page of the first chip: 128 MiB holds 65536 pages, so this is page 65535 and the
	// second half of the data belongs in page 0 of the next chip.
	u64 at = (128ull << 20) - PAGE;
	KT_ASSERT_EQ(mtd_write(mtd, at, 2 * PAGE, &retlen, src), 0);
	u8 b[PAGE];
	nandt::page_bytes(65535, 0, b, PAGE, 0);
	KT_EXPECT_MEMEQ(b, src, PAGE);
	nandt::page_bytes(0, 0, b, PAGE, 1);
	KT_EXPECT_MEMEQ(b, src + PAGE, PAGE);
	// Reading back over the same boundary checks that the chip switch also works in the read path.
	KT_EXPECT_EQ(mtd_read(mtd, at, 2 * PAGE, &retlen, dst), 0);
	KT_EXPECT_MEMEQ(dst, src, 2 * PAGE);
	kfree(src);
	kfree(dst);
}
