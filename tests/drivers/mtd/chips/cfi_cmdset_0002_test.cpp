/*
 * The AMD/Fujitsu command set against the simulated chip (sim/amd_flash.h)
 * through a map: the probe's set-up from the chip's query, the command
 * sequences the chip sees, erase suspension, and the failures.
 */
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/mtd/cfi.h>
#include <qarno/mtd/map.h>
#include <qarno/mtd/mtd.h>
#include <qarno/reboot.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/io.h>
#include "sim/amd_flash.h"
#include "tests/drivers/mtd/chips/cfi_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

using cfit::amd_window;
using sim::amd_flash_config;

/* Byte offsets of the unlock cycles on an x16 chip. */
constexpr u32 UNLOCK1 = 0x555 * 2, UNLOCK2 = 0x2aa * 2;

// One erase region as the probe should report it: where it starts, the size of its blocks and how
// many there are. The regions of a case are listed in address order, so the second begins where
// the first ends: 8 blocks of 0x2000 put it at 0x10000.
struct region {
	u64 offset;
	u32 erasesize, numblocks;
};

// One probe to try. shape edits a copy of the default chip before the probe. With accepted false
// the test stops after the log and the null device, so size, nregions and regions are only fillers
// there.
struct geometry_case {
	const char *what;
	void (*shape)(amd_flash_config &c);
	bool accepted;
	u64 size;
	int nregions;
	region regions[2];
	const char *message; /* logged by the set-up, or null */
};

/* A 4 MiB top-boot chip whose query lists the small blocks first. */
void top_boot(amd_flash_config &c)
{
	// The chip size is a power of two: 1 << 22 is 4 MiB. It must equal the sum of the regions
	// below, or the set-up refuses the chip.
	c.dev_size = 22;
	// A region word holds the block count less one in its low half and the block size in units of
	// 256 bytes in its high half. 0x00200007 is 8 blocks of 0x20 * 256 = 8 KiB; 0x0100003e is 63
	// blocks of 64 KiB. Together they make 64 KiB + 4032 KiB = 4 MiB.
	c.region[0] = 0x00200007;
	c.region[1] = 0x0100003e;
	// With 3 here the set-up turns the region list round, so the 63 large blocks come first and
	// the small ones start at 0x3f0000.
	c.top_bottom = 3;
}

// An empty shape leaves the default chip: 2 MiB, bottom boot, table version 1.3. The sizes follow
// from the region words: in the case that falls short, 0x0100001d gives 30 blocks of 64 KiB, and
// 0x1e0000 + 0x10000 is the 0x1f0000 of the message.
const geometry_case geometry_cases[] = {
	{ "bottom boot", [](amd_flash_config &) {}, true, 0x200000, 2,
	  { { 0, 0x2000, 8 }, { 0x10000, 0x10000, 31 } }, "  Amd/Fujitsu Extended Query version 1.3." },
	{ "top boot reversed", top_boot, true, 0x400000, 2, { { 0, 0x10000, 63 }, { 0x3f0000, 0x2000, 8 } },
	  "amdflash: Swapping erase regions for top-boot CFI table." },
	{ "old table, device code with bit 7: top boot",
	  [](amd_flash_config &c) {
		  top_boot(c);
		  c.pri_minor = '0';
		  // This undoes the 3 that top_boot() set, so the table no longer names the boot end and
		  // the device code has to: the low byte of 0x22c4 is 0xc4, which has bit 7 set, hence top
		  // boot.
		  c.top_bottom = 0;
		  c.id = 0x22c4;
	  },
	  true, 0x400000, 2, { { 0, 0x10000, 63 }, { 0x3f0000, 0x2000, 8 } },
	  "amdflash: JEDEC Device ID is 0x22C4. Assuming broken CFI table." },
	{ "old Macronix table: bottom boot",
	  [](amd_flash_config &c) {
		  c.mfr = 0xc2;
		  // The low byte 0xba has bit 7 set too, and top_bottom below says 3. Both would give top
		  // boot by the rules of the other cases, so the bottom-boot result shows that this
		  // maker's old tables are handled apart.
		  c.id = 0x22ba;
		  c.pri_minor = '0';
		  c.top_bottom = 3;
	  },
	  true, 0x200000, 2, { { 0, 0x2000, 8 }, { 0x10000, 0x10000, 31 } }, nullptr },
	{ "unknown boot location counts as bottom", [](amd_flash_config &c) { c.top_bottom = 7; }, true, 0x200000, 2,
	  { { 0, 0x2000, 8 }, { 0x10000, 0x10000, 31 } },
	  "amdflash: CFI contains unrecognised boot bank location (7). Assuming bottom." },
	{ "Samsung 0.0 is 1.0",
	  [](amd_flash_config &c) {
		  c.mfr = 0xec;
		  c.pri_major = '0';
		  c.pri_minor = '0';
	  },
	  true, 0x200000, 2, { { 0, 0x2000, 8 }, { 0x10000, 0x10000, 31 } },
	  "  Fixing Samsung's Amd/Fujitsu Extended Query version to 1.0" },
	{ "Samsung 0.1 refused",
	  [](amd_flash_config &c) {
		  c.mfr = 0xec;
		  c.pri_major = '0';
		  c.pri_minor = '1';
	  },
	  false, 0, 0, {}, "  Unknown Amd/Fujitsu Extended Query version 0.1 (0x30/0x31)." },
	{ "version 1.6 refused", [](amd_flash_config &c) { c.pri_minor = '6'; }, false, 0, 0, {},
	  "  Unknown Amd/Fujitsu Extended Query version 1.6 (0x31/0x36)." },
	{ "SST 38VF640x: 8 KiB sectors",
	  [](amd_flash_config &c) {
		  c.mfr = 0xbf;
		  c.id = 0x536b;
		  c.pri_major = 0xff;
		  c.pri_minor = 0xff;
		  c.dev_size = 23;
		  c.nregions = 1;
		  // The table claims 128 blocks of 64 KiB, which does add up to the 8 MiB chip. The
		  // expected 1024 blocks of 8 KiB cover the same 8 MiB, so the correction changes both the
		  // size and the count.
		  c.region[0] = 0x0100007f;
	  },
	  true, 0x800000, 1, { { 0, 0x2000, 1024 } },
	  "amdflash: Bad 38VF640x CFI data; adjusting sector size from 64 to 8KiB" },
	{ "regions short of the chip",
	  [](amd_flash_config &c) { c.region[1] = 0x0100001d; }, false, 0, 0, {},
	  "Sum of regions (1f0000) != total size of set of interleaved chips (200000)" },
	/* Nothing says where its unlock cycles go: refused, and the command set says nothing of it. */
	{ "no extended table", [](amd_flash_config &c) { c.no_pri = true; }, false, 0, 0, {},
	  "gen_probe: No supported Vendor Command Set found" },
};

} // namespace

KTEST(cfi_cmdset_0002, setup_takes_the_geometry_from_the_query)
{
	for (const geometry_case &t : geometry_cases) {
		amd_flash_config c = sim::amd_flash_default();
		t.shape(c);
		// The window's constructor runs the probe, so the mark has to be taken before it or the
		// set-up's messages would lie behind the mark.
		u64 mark = ring_mark();
		amd_window w(c);
		// The expectation below does not say which table entry it was checking, so the case is
		// named in the log first.
		if (t.message && !ring_logged_since(mark, t.message))
			printk("case \"%s\": no \"%s\"\n", t.what, t.message);
		KT_EXPECT_TRUE(!t.message || ring_logged_since(mark, t.message));
		KT_EXPECT_EQ(w.mtd != nullptr, t.accepted);
		// A refused chip has no device to look at; the remaining checks would go through a null
		// pointer.
		if (!w.mtd)
			continue;
		KT_EXPECT_EQ(w.mtd->size, t.size);
		KT_EXPECT_EQ(w.mtd->type, MTD_TYPE_NOR);
		KT_EXPECT_EQ(w.mtd->flags, 0xc00u);
		KT_EXPECT_EQ(w.mtd->writesize, 1u);
		KT_EXPECT_STREQ(w.mtd->name, "amdflash");
		// This one is an assertion because the loop below indexes erase_regions up to t.nregions.
		KT_ASSERT_EQ(w.mtd->numeraseregions, t.nregions);
		u32 largest = 0;
		for (int i = 0; i < t.nregions; i++) {
			KT_EXPECT_EQ(w.mtd->erase_regions[i].offset, t.regions[i].offset);
			KT_EXPECT_EQ(w.mtd->erase_regions[i].erasesize, t.regions[i].erasesize);
			KT_EXPECT_EQ(w.mtd->erase_regions[i].numblocks, t.regions[i].numblocks);
			largest = max(largest, t.regions[i].erasesize);
		}
		// With mixed block sizes the device's single erasesize is that of the largest blocks:
		// 0x10000 for the boot-block chips, though some of their blocks are 0x2000.
		KT_EXPECT_EQ(w.mtd->erasesize, largest);
		KT_EXPECT_TRUE(ring_logged_since(mark, "number of CFI chips: 1"));
	}
}

/*
 * A chip of the S29GL032N's identifiers that reports one region: the fixup
 * for its second region word has none to look at. The query record is
 * placed over a freed block whose bytes after the first region word would
 * read as that fixup's bad count.
 */
KTEST(cfi_cmdset_0002, a_fixup_reads_no_region_word_past_the_query_record)
{
	// The block is meant to be handed out again for the query record, which takes 29 bytes and 4
	// for each region word, 33 here. That is why it is allocated, filled and freed just before the
	// probe, with no other allocation in between in this test.
	u8 *stale = static_cast<u8 *>(kmalloc(64, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(stale);
	memset(stale, 0, 64);
	// Byte 33 is the first one past a record with a single region word, where the low byte of a
	// second word would be. A fixup that read it would find a count and log the message that is
	// checked for below.
	stale[29 + 4] = 126;
	kfree(stale);
	amd_flash_config c = sim::amd_flash_default();
	c.id = 0x1a00;
	c.nregions = 1;
	// 32 blocks of 64 KiB cover the default 2 MiB by themselves, so the set-up accepts the chip
	// with this one region.
	c.region[0] = 0x0100001f;
	u64 mark = ring_mark();
	amd_window w(c);
	KT_ASSERT_NOT_NULL(w.mtd);
	/* The fixture holds only where the record took the block. */
	KT_ASSERT_TRUE(static_cast<void *>(static_cast<cfi_private *>(w.map.chip_priv)->ident) == stale);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Bad S29GL032N CFI data"));
	KT_EXPECT_EQ(w.mtd->numeraseregions, 1);
}

namespace {

/* The log from first on is exactly these writes. */
bool log_is(int first, const sim::amd_flash_write *want, int n)
{
	// The whole log is printed, not just the part from first on, so that a mismatch can be read in
	// its context. The second bound keeps the loop inside the array, whatever the length counter
	// says.
	for (int i = 0; i < sim::amd_flash_log_len && i < sim::AMD_FLASH_LOG; i++)
		printk("  write %#x at %#x\n", sim::amd_flash_log[i].value, sim::amd_flash_log[i].ofs);
	// The lengths must agree as well, so a stray extra write after the wanted sequence fails the
	// test just as a missing one does.
	if (sim::amd_flash_log_len - first != n)
		return false;
	for (int i = 0; i < n; i++)
		if (sim::amd_flash_log[first + i].ofs != want[i].ofs || sim::amd_flash_log[first + i].value != want[i].value)
			return false;
	return true;
}

// The default chip with its write buffer taken away: the driver then programs each bus word with
// its own unlock and 0xa0 sequence, even where a longer write would have gone through the buffer.
amd_flash_config word_only()
{
	amd_flash_config c = sim::amd_flash_default();
	c.buf_write_typ = 0;
	return c;
}

// An erase request that remembers whether its completion callback ran. done() is handed only the
// inner erase_info and finds the enclosing object by container_of, so ei must stay a member of
// this struct and the object must outlive the request.
struct erase_req {
	erase_info ei = {};
	bool called = false;
	static void done(erase_info *e) { container_of(e, erase_req, ei)->called = true; }
	erase_req(mtd_info *mtd, u64 addr, u64 len)
	{
		ei.mtd = mtd;
		ei.addr = addr;
		ei.len = len;
		ei.fail_addr = MTD_FAIL_ADDR_UNKNOWN;
		ei.callback = done;
	}
};

} // namespace

/* Without an extended table only a fixup that knows the chip gives the unlock addresses. */
KTEST(cfi_cmdset_0002, a_chip_without_extended_table_is_driven_by_its_fixup)
{
	amd_flash_config c = sim::amd_flash_default();
	c.mfr = 0xbf;
	c.id = 0x234b;
	c.no_pri = true;
	c.region[0] = 0x0100001f; /* the one region the fixup keeps: 32 x 64 KiB */
	amd_window w(c);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_EQ(w.mtd->numeraseregions, 1);
	static const u8 data[2] = { 0x34, 0x12 };
	size_t retlen = 0;
	KT_EXPECT_EQ(mtd_write(w.mtd, 0x20000, 2, &retlen, data), 0);
	// The unlock cycles go to 0x5555 and 0x2aaa, not to the 0x555 and 0x2aa of UNLOCK1 and
	// UNLOCK2, which shows that the fixup's addresses are in use. The bytes 0x34, 0x12 reach the
	// chip as the little-endian word 0x1234.
	static const sim::amd_flash_write program[] = {
		{ 0x5555 * 2, 0xaa }, { 0x2aaa * 2, 0x55 }, { 0x5555 * 2, 0xa0 }, { 0x20000, 0x1234 },
	};
	KT_EXPECT_TRUE(log_is(0, program, 4));
}

KTEST(cfi_cmdset_0002, word_writes_keep_the_bytes_around_and_skip_unchanged_words)
{
	amd_window w(word_only());
	KT_ASSERT_NOT_NULL(w.mtd);
	const u8 before = 0x12;
	// The poke changes the cells without a command, so the log still starts with the driver's own
	// first write.
	sim::amd_flash_poke(0, &before, 1);
	static const u8 data[3] = { 0xa1, 0xb2, 0xc3 };
	size_t retlen = 0;
	KT_EXPECT_EQ(mtd_write(w.mtd, 1, 3, &retlen, data), 0);
	KT_EXPECT_EQ(retlen, 3u);
	// Bytes 1 to 3 touch two bus words. The first is completed with the 0x12 already at byte 0 and
	// becomes 0xa112; the second is covered in full and is 0xc3b2.
	static const sim::amd_flash_write program[] = {
		{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { UNLOCK1, 0xa0 }, { 0, 0xa112 },
		{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { UNLOCK1, 0xa0 }, { 2, 0xc3b2 },
	};
	KT_EXPECT_TRUE(log_is(0, program, 8));
	u8 cells[4];
	sim::amd_flash_peek(0, cells, 4);
	static const u8 want[4] = { 0x12, 0xa1, 0xb2, 0xc3 };
	KT_EXPECT_MEMEQ(cells, want, 4);

	/* The same bytes again: nothing reaches the chip. */
	sim::amd_flash_log_clear();
	retlen = 0;
	KT_EXPECT_EQ(mtd_write(w.mtd, 1, 3, &retlen, data), 0);
	KT_EXPECT_EQ(retlen, 3u);
	KT_EXPECT_EQ(sim::amd_flash_log_len, 0);

	u8 back[4];
	retlen = 0;
	KT_EXPECT_EQ(mtd_read(w.mtd, 0, 4, &retlen, back), 0);
	KT_EXPECT_EQ(retlen, 4u);
	KT_EXPECT_MEMEQ(back, want, 4);
}

KTEST(cfi_cmdset_0002, buffered_writes_split_at_buffer_boundaries)
{
	amd_window w(sim::amd_flash_default());
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_EQ(w.mtd->writebufsize, 32u);
	static u8 data[40];
	for (int i = 0; i < 40; i++)
		data[i] = u8(i * 7 + 1);

	/* 40 bytes at 24: 8 bytes to the boundary at 32, then one whole buffer. */
	size_t retlen = 0;
	KT_EXPECT_EQ(mtd_write(w.mtd, 24, 40, &retlen, data), 0);
	KT_EXPECT_EQ(retlen, 40u);
	KT_EXPECT_EQ(sim::amd_flash_log_count(0, 24, 0x25), 1);
	KT_EXPECT_EQ(sim::amd_flash_log_count(0, 32, 0x25), 1);
	KT_EXPECT_EQ(sim::amd_flash_log_count(0, UNLOCK1, 0xa0), 0);
	/* Unlock, 0x25, the count of words less one, the words, 0x29. */
	KT_EXPECT_EQ(sim::amd_flash_log[3].value, 3);
	// The first buffer takes log entries 0 to 8: two unlocks, 0x25, the count at 3, four words at
	// 4 to 7, and the 0x29 at 8. The count is 3 because 8 bytes are 4 words.
	KT_EXPECT_EQ(sim::amd_flash_log[3 + 1 + 4].ofs, 24u);
	KT_EXPECT_EQ(sim::amd_flash_log[3 + 1 + 4].value, 0x29);
	// The second buffer starts at entry 9, so its count is at 12: 32 bytes are 16 words, less one
	// is 15.
	KT_EXPECT_EQ(sim::amd_flash_log[9 + 3].value, 15);
	KT_EXPECT_EQ(sim::amd_flash_seen.buffers_done, 2);
	u8 back[40];
	sim::amd_flash_peek(24, back, 40);
	KT_EXPECT_MEMEQ(back, data, 40);

	/* Two bus words: one buffer with a count of 1; one bus word: a word program. */
	sim::amd_flash_log_clear();
	KT_EXPECT_EQ(mtd_write(w.mtd, 0x100, 4, &retlen, data), 0);
	// The first four bytes of data are 1, 8, 15 and 22, which make the words 0x0801 and 0x160f.
	// The command, the count and the closing 0x29 go to the first word's address.
	static const sim::amd_flash_write two[] = {
		{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { 0x100, 0x25 }, { 0x100, 1 },
		{ 0x100, 0x0801 }, { 0x102, 0x160f }, { 0x100, 0x29 },
	};
	KT_EXPECT_TRUE(log_is(0, two, 7));
	sim::amd_flash_log_clear();
	KT_EXPECT_EQ(mtd_write(w.mtd, 0x200, 2, &retlen, data), 0);
	KT_EXPECT_EQ(sim::amd_flash_log_count(0, UNLOCK1, 0xa0), 1);
	KT_EXPECT_EQ(sim::amd_flash_log_count(0, 0x200, 0x25), 0);
}

KTEST(cfi_cmdset_0002, erase_clears_the_block_and_completes_the_request)
{
	local_irq_enable();
	amd_window w(sim::amd_flash_default());
	KT_ASSERT_NOT_NULL(w.mtd);
	static const u8 zeros[8] = {};
	size_t retlen = 0;
	// The zeros straddle the start of the second 8 KiB block, four bytes on each side. After the
	// erase the lower four must still be 0, which shows that the neighbouring block was left
	// alone.
	KT_EXPECT_EQ(mtd_write(w.mtd, 0x2000 - 4, 8, &retlen, zeros), 0);
	sim::amd_flash_log_clear();

	erase_req e(w.mtd, 0x2000, 0x2000);
	KT_EXPECT_EQ(mtd_erase(w.mtd, &e.ei), 0);
	KT_EXPECT_TRUE(e.called);
	KT_EXPECT_EQ(e.ei.state, MTD_ERASE_STATE_DONE);
	static const sim::amd_flash_write erase[] = {
		{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { UNLOCK1, 0x80 },
		{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { 0x2000, 0x30 },
	};
	KT_EXPECT_TRUE(log_is(0, erase, 6));
	u8 cells[8];
	sim::amd_flash_peek(0x2000 - 4, cells, 8);
	static const u8 want[8] = { 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff };
	KT_EXPECT_MEMEQ(cells, want, 8);

	/* An end inside a block: refused before anything is erased, no completion. */
	erase_req bad(w.mtd, 0, 0x3000);
	sim::amd_flash_log_clear();
	KT_EXPECT_EQ(mtd_erase(w.mtd, &bad.ei), -EINVAL);
	KT_EXPECT_FALSE(bad.called);
	KT_EXPECT_EQ(sim::amd_flash_log_len, 0);
	local_irq_disable();
}

namespace {

// What the test and its erasing thread share. The thread writes result and then completes done;
// the test may read result, reuse the object or let the window go only after waiting for done.
struct eraser {
	mtd_info *mtd;
	u64 addr;
	u32 len;
	int result;
	completion done;
};

int erase_thread(void *arg)
{
	eraser *e = static_cast<eraser *>(arg);
	erase_req r(e->mtd, e->addr, e->len);
	// The result is stored before complete(), since the waiter reads it as soon as it wakes.
	e->result = mtd_erase(e->mtd, &r.ei);
	complete(&e->done);
	return 0;
}

// Runs an erase in a thread and returns once the chip has been given the 0x30 for the block, so
// the caller knows that the erase is under way. The log is searched from its start: a 0x30 left
// there from an earlier erase at the same address would end the wait too soon.
void start_eraser(eraser *e)
{
	init_completion(&e->done);
	task_struct *t = kthread_create(erase_thread, e, "amd-eraser");
	wake_up_process(t);
	/* Until the chip has its erase command. */
	while (sim::amd_flash_log_count(0, u32(e->addr), 0x30) == 0)
		msleep(1);
}

} // namespace

KTEST(cfi_cmdset_0002, a_read_suspends_an_erase_where_the_chip_allows_it)
{
	// With erase_suspend 2 or 1 the read interrupts the erase, so no erase is finished when the
	// data comes back. With 0 the read has to wait, and finds one erase done and no suspension.
	static const struct {
		u8 erase_suspend;
		int suspends; /* taken for the read */
		int erases_done_at_read;
	} cases[] = { { 2, 1, 0 }, { 1, 1, 0 }, { 0, 0, 1 } };
	// start_eraser() and wait_for_completion() sleep, so interrupts stay on until the end of the
	// test.
	local_irq_enable();
	for (const auto &t : cases) {
		amd_flash_config c = sim::amd_flash_default();
		c.erase_suspend = t.erase_suspend;
		amd_window w(c);
		KT_ASSERT_NOT_NULL(w.mtd);
		static const u8 mark[2] = { 0x5a, 0xa5 };
		sim::amd_flash_poke(0x100, mark, 2);
		static eraser e;
		// The object is static and is filled anew for each case. That is sound because the round
		// before waited for its thread. The result starts as 1, which cannot pass for success if
		// the thread never stored one.
		e = { w.mtd, 0x10000, 0x10000, 1, {} };
		start_eraser(&e);
		if (t.erase_suspend)
			KT_EXPECT_EQ(mtd_suspend(w.mtd), -EAGAIN);
		u8 got[2] = {};
		size_t retlen = 0;
		KT_EXPECT_EQ(mtd_read(w.mtd, 0x100, 2, &retlen, got), 0);
		KT_EXPECT_MEMEQ(got, mark, 2);
		KT_EXPECT_EQ(sim::amd_flash_seen.suspends, t.suspends);
		KT_EXPECT_EQ(sim::amd_flash_seen.erases_done, t.erases_done_at_read);
		wait_for_completion(&e.done);
		KT_EXPECT_EQ(e.result, 0);
		// The erase counts once although it was interrupted: a resume carries on with the same
		// erase and does not start a second one.
		KT_EXPECT_EQ(sim::amd_flash_seen.erases_done, 1);
		KT_EXPECT_EQ(sim::amd_flash_seen.resumes, t.suspends);
		KT_EXPECT_EQ(sim::amd_flash_log_count(0, 0x10000, 0xb0), t.suspends);
		/* The resume is the erase command again at the block. */
		KT_EXPECT_EQ(sim::amd_flash_log_count(0, 0x10000, 0x30), 1 + t.suspends);
	}
	local_irq_disable();
}

KTEST(cfi_cmdset_0002, operations_the_chip_fails_give_eio_with_the_message)
{
	local_irq_enable();
	amd_window w(sim::amd_flash_default());
	KT_ASSERT_NOT_NULL(w.mtd);

	/* An erase whose chip sets DQ5 and keeps toggling: the deadline, then the reset. */
	sim::amd_flash_fail_erases(1);
	erase_req e(w.mtd, 0, 0x2000);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mtd_erase(w.mtd, &e.ei), -EIO);
	KT_EXPECT_FALSE(e.called);
	KT_EXPECT_TRUE(ring_logged_since(mark, "MTD do_erase_oneblock(): software timeout\n"));
	// The last write in the log must be the reset, as it is what takes the chip out of the failed
	// erase and back to mode 0.
	KT_EXPECT_EQ(sim::amd_flash_log[sim::amd_flash_log_len - 1].ofs, 0u);
	KT_EXPECT_EQ(sim::amd_flash_log[sim::amd_flash_log_len - 1].value, 0xf0);
	KT_EXPECT_EQ(sim::amd_flash_mode(), 0);

	/* A buffer program the same: the abort reset. */
	static const u8 data[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	sim::amd_flash_fail_programs(1);
	sim::amd_flash_log_clear();
	mark = ring_mark();
	size_t retlen = 0;
	KT_EXPECT_EQ(mtd_write(w.mtd, 0x400, 8, &retlen, data), -EIO);
	KT_EXPECT_EQ(retlen, 0u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "MTD do_write_buffer(): software timeout\n"));
	static const sim::amd_flash_write abort[] = { { UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { UNLOCK1, 0xf0 } };
	// The count back from the end leaves out the buffer program itself, whose writes come first;
	// only the closing reset is compared. It needs the unlock cycles, unlike the plain 0xf0 after
	// a failed erase.
	KT_EXPECT_TRUE(log_is(sim::amd_flash_log_len - 3, abort, 3));

	/* A word program is tried four times. */
	amd_window words(word_only());
	sim::amd_flash_fail_programs(4);
	mark = ring_mark();
	retlen = 0;
	KT_EXPECT_EQ(mtd_write(words.mtd, 0x400, 2, &retlen, data), -EIO);
	KT_EXPECT_EQ(logged_times(mark, "MTD do_write_oneword(): software timeout\n"), 4);
	// Three failures are the most that a word survives: the fourth and last try succeeds and the
	// write returns 0. With four failures, as above, no try is left.
	sim::amd_flash_fail_programs(3);
	KT_EXPECT_EQ(mtd_write(words.mtd, 0x400, 2, &retlen, data), 0);
	local_irq_disable();
}

KTEST(cfi_cmdset_0002, nothing_reaches_the_chip_after_the_reboot_reset)
{
	amd_window w(sim::amd_flash_default());
	KT_ASSERT_NOT_NULL(w.mtd);
	// The notifier is called directly, so the test gets the effect of a restart on this device
	// without restarting anything.
	KT_EXPECT_EQ(w.mtd->reboot_notifier.notifier_call(&w.mtd->reboot_notifier, SYS_RESTART, nullptr), 0);
	KT_EXPECT_EQ(sim::amd_flash_log_count(0, 0, 0xf0), 1);
	sim::amd_flash_log_clear();
	u8 buf[4];
	size_t retlen = 0;
	KT_EXPECT_EQ(mtd_read(w.mtd, 0, 4, &retlen, buf), -EIO);
	KT_EXPECT_EQ(mtd_write(w.mtd, 0, 4, &retlen, buf), -EIO);
	erase_req e(w.mtd, 0, 0x2000);
	KT_EXPECT_EQ(mtd_erase(w.mtd, &e.ei), -EIO);
	// The read, the write and the erase were refused before any command was sent, so the chip
	// stays as the reset left it.
	KT_EXPECT_EQ(sim::amd_flash_log_len, 0);
	KT_EXPECT_EQ(retlen, 0u);
}

KTEST(cfi_cmdset_0002, a_chip_of_one_block_erases_only_as_a_whole)
{
	local_irq_enable();
	amd_flash_config c = sim::amd_flash_default();
	c.nregions = 1;
	// The low half 0 means one block, and 0x2000 * 256 is its 0x200000 bytes.
	c.region[0] = 0x20000000; /* one block of 2 MiB */
	c.chip_erase_typ = 10;
	amd_window w(c);
	KT_ASSERT_NOT_NULL(w.mtd);
	static const u8 zeros[2] = {};
	size_t retlen = 0;
	// The last word of the chip is written, so the later check shows that the erase reached the
	// end and not just the start.
	KT_EXPECT_EQ(mtd_write(w.mtd, 0x1ffffe, 2, &retlen, zeros), 0);

	erase_req part(w.mtd, 0, 0x100000);
	KT_EXPECT_EQ(mtd_erase(w.mtd, &part.ei), -EINVAL);
	sim::amd_flash_log_clear();
	erase_req whole(w.mtd, 0, 0x200000);
	KT_EXPECT_EQ(mtd_erase(w.mtd, &whole.ei), 0);
	KT_EXPECT_TRUE(whole.called);
	// The last cycle is 0x10 at the unlock address, the erase of the whole chip, in place of the
	// 0x30 at a block's address that other erases end with.
	static const sim::amd_flash_write erase[] = {
		{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { UNLOCK1, 0x80 },
		{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { UNLOCK1, 0x10 },
	};
	KT_EXPECT_TRUE(log_is(0, erase, 6));
	u8 cells[2];
	sim::amd_flash_peek(0x1ffffe, cells, 2);
	// The AND of the two bytes is 0xff only if both are 0xff.
	KT_EXPECT_EQ(cells[0] & cells[1], 0xff);
	local_irq_disable();
}

/* A chip that reports a buffer program done is not taken at its word: bits that did not program fail it. */
KTEST(cfi_cmdset_0002, a_buffer_program_that_left_wrong_bits_fails)
{
	// In both worn words the data has bit 0 clear in each byte (0x98, 0xba and 0xdc, 0xfe), just
	// the bits of 0x0101, so a cell that stays 1 there shows as a difference. In the third case
	// the cells are all 0, and a program can clear bits but not set them.
	static const struct {
		const char *what;
		u32 stuck_ofs; /* a worn word; ~0: none */
		u8 before;     /* what the cells held */
	} cases[] = {
		{ "worn middle word", 0x104, 0xff },
		{ "worn last word", 0x10e, 0xff },
		{ "target not erased", ~0u, 0x00 },
	};
	for (const auto &t : cases) {
		amd_window w(sim::amd_flash_default());
		KT_ASSERT_NOT_NULL(w.mtd);
		u8 before[16];
		memset(before, t.before, sizeof(before));
		sim::amd_flash_poke(0x100, before, sizeof(before));
		if (t.stuck_ofs != ~0u)
			sim::amd_flash_stuck_bits(t.stuck_ofs, 0x0101);
		static const u8 data[16] = { 0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
					     0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe };
		size_t retlen = 0;
		int ret = mtd_write(w.mtd, 0x100, 16, &retlen, data);
		if (ret != -EIO)
			printk("case \"%s\": %d\n", t.what, ret);
		KT_EXPECT_EQ(ret, -EIO);
		KT_EXPECT_EQ(sim::amd_flash_mode(), 0);
	}
}

KTEST(cfi_cmdset_0002, the_panic_write_busy_waits_and_gives_up_on_a_busy_chip)
{
	local_irq_enable();
	amd_window w(word_only());
	KT_ASSERT_NOT_NULL(w.mtd);
	static const u8 data[3] = { 0xa1, 0xb2, 0xc3 };
	size_t retlen = 0;
	// The write starts at an odd address, so byte 0x100 shares a bus word with the first data byte
	// and has to keep its 0xff.
	KT_EXPECT_EQ(mtd_panic_write(w.mtd, 0x101, 3, &retlen, data), 0);
	KT_EXPECT_EQ(retlen, 3u);
	u8 cells[4];
	sim::amd_flash_peek(0x100, cells, 4);
	static const u8 want[4] = { 0xff, 0xa1, 0xb2, 0xc3 };
	KT_EXPECT_MEMEQ(cells, want, 4);

	/* An erase holds the chip: the resets do not stop it, and the panic write ends. */
	static eraser e;
	e = { w.mtd, 0x10000, 0x10000, 1, {} };
	start_eraser(&e);
	retlen = 0;
	KT_EXPECT_EQ(mtd_panic_write(w.mtd, 0x200, 2, &retlen, data), -EIO);
	KT_EXPECT_EQ(retlen, 0u);
	// The ten resets are all that the panic write sends to the busy chip at address 0 before it
	// gives up. The erase goes on regardless and still ends with 0.
	KT_EXPECT_EQ(sim::amd_flash_log_count(0, 0, 0xf0), 10);
	// The thread is still using the window's device, so it must be finished before w goes out of
	// scope.
	wait_for_completion(&e.done);
	KT_EXPECT_EQ(e.result, 0);
	local_irq_disable();
}

KTEST(cfi_cmdset_0002, atmel_tables_are_converted_and_blocks_locked_by_command)
{
	amd_flash_config c = sim::amd_flash_default();
	top_boot(c);
	c.mfr = 0x1f;
	c.id = 0xd6;
	c.top_bottom = 0;
	c.erase_suspend = 1; /* where this maker's table says bottom boot: the reverse for this chip */
	amd_window w(c);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_EQ(w.mtd->flags, 0x2c00u);
	KT_ASSERT_EQ(w.mtd->numeraseregions, 2);
	// Large blocks first means that the chip was taken as top boot: 63 blocks of 64 KiB put the
	// small ones at 0x3f0000.
	KT_EXPECT_EQ(w.mtd->erase_regions[0].erasesize, 0x10000u);
	KT_EXPECT_EQ(w.mtd->erase_regions[1].offset, 0x3f0000u);

	/* No write buffer: two bus words are two word programs. */
	static const u8 data[4] = { 1, 2, 3, 4 };
	size_t retlen = 0;
	KT_EXPECT_EQ(mtd_write(w.mtd, 0, 4, &retlen, data), 0);
	KT_EXPECT_EQ(sim::amd_flash_log_count(0, UNLOCK1, 0xa0), 2);

	sim::amd_flash_log_clear();
	// 0x4000 bytes are two of the 8 KiB blocks at the top. Each gets the full six cycles, with
	// 0x40 at its own address; the unlocking below takes only two writes for its block.
	KT_EXPECT_EQ(mtd_lock(w.mtd, 0x3f0000, 0x4000), 0);
	static const sim::amd_flash_write lock[] = {
		{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { UNLOCK1, 0x80 }, { UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { 0x3f0000, 0x40 },
		{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { UNLOCK1, 0x80 }, { UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { 0x3f2000, 0x40 },
	};
	KT_EXPECT_TRUE(log_is(0, lock, 12));
	sim::amd_flash_log_clear();
	KT_EXPECT_EQ(mtd_unlock(w.mtd, 0, 0x10000), 0);
	static const sim::amd_flash_write unlock[] = { { UNLOCK1, 0xaa }, { 0, 0x70 } };
	KT_EXPECT_TRUE(log_is(0, unlock, 2));
}

/* 8 bytes a chip: a read from byte 4 of the only chip ends with that chip's area. */
KTEST(cfi_cmdset_0002, the_secured_silicon_area_is_read_in_its_mode_chip_by_chip)
{
	amd_flash_config c = sim::amd_flash_default();
	c.id = 0x0050;
	amd_window w(c);
	KT_ASSERT_NOT_NULL(w.mtd);
	static const u8 cells[8] = { 0, 1, 2, 3, 0x44, 0x55, 0x66, 0x77 };
	sim::amd_flash_poke(0, cells, sizeof(cells));
	for (int user = 0; user < 2; user++) {
		sim::amd_flash_log_clear();
		u8 got[16] = {};
		size_t retlen = 0;
		// 16 bytes are asked for from byte 4, but the area ends at 8. The call still succeeds and
		// reports the 4 bytes it could give.
		int ret = user ? mtd_read_user_prot_reg(w.mtd, 4, 16, &retlen, got)
			       : mtd_read_fact_prot_reg(w.mtd, 4, 16, &retlen, got);
		KT_EXPECT_EQ(ret, 0);
		KT_EXPECT_EQ(retlen, 4u);
		KT_EXPECT_MEMEQ(got, cells + 4, 4);
		// 0x88 enters the area, 0x90 and 0x00 leave it. The log is cleared for each round, so both
		// the factory and the user call must enter and leave once by themselves.
		static const sim::amd_flash_write seq[] = {
			{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { UNLOCK1, 0x88 },
			{ UNLOCK1, 0xaa }, { UNLOCK2, 0x55 }, { UNLOCK1, 0x90 }, { UNLOCK1, 0x00 },
		};
		KT_EXPECT_TRUE(log_is(0, seq, 7));
	}
}

/* A firmware-hub chip's lock registers lie 4 MiB below it: a chip at the window's start has none to reach. */
KTEST(cfi_cmdset_0002, firmware_hub_locks_below_the_window_are_refused)
{
	amd_flash_config c = sim::amd_flash_default();
	c.mfr = 0x00bf;
	c.id = 0x0060; /* SST 49LF004B, found as two x8 chips by their identifiers */
	c.dev_size = 20;
	c.no_pri = true;
	u64 mark = ring_mark();
	amd_window w(c, "jedec_probe");
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_TRUE(ring_logged_since(mark, "using fwh lock/unlock method\n"));
	KT_EXPECT_EQ(w.mtd->erasesize, 0x2000u);
	KT_EXPECT_EQ(mtd_lock(w.mtd, 0, 0x2000), -EIO);
	KT_EXPECT_EQ(mtd_unlock(w.mtd, 0x2000, 0x2000), -EIO);
	KT_EXPECT_EQ(sim::amd_flash_log_len, 0);
}

KTEST(cfi_cmdset_0002, sync_waits_for_an_erase_and_suspend_holds_idle_chips)
{
	local_irq_enable();
	amd_window w(sim::amd_flash_default());
	KT_ASSERT_NOT_NULL(w.mtd);
	static eraser e;
	e = { w.mtd, 0x10000, 0x10000, 1, {} };
	start_eraser(&e);
	mtd_sync(w.mtd);
	// This is checked before wait_for_completion(), so it is mtd_sync() alone that must have
	// waited for the erase.
	KT_EXPECT_EQ(sim::amd_flash_seen.erases_done, 1);
	wait_for_completion(&e.done);

	KT_EXPECT_EQ(mtd_suspend(w.mtd), 0);
	sim::amd_flash_log_clear();
	// One mark serves both resumes: the first follows a suspend and must log nothing, the second
	// has no suspend to undo and must log the complaint.
	u64 mark = ring_mark();
	mtd_resume(w.mtd);
	static const sim::amd_flash_write reset[] = { { 0, 0xf0 } };
	KT_EXPECT_TRUE(log_is(0, reset, 1));
	u8 buf[2];
	size_t retlen = 0;
	KT_EXPECT_EQ(mtd_read(w.mtd, 0, 2, &retlen, buf), 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Argh."));
	mtd_resume(w.mtd);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Argh. Chip not in PM_SUSPENDED state upon resume()\n"));
	local_irq_disable();
}

namespace {

/* The power back: the device goes and the chip is probed anew, cells kept. */
bool power_back(amd_window &w)
{
	sim::amd_flash_power_on();
	map_destroy(w.mtd);
	w.mtd = do_map_probe("cfi_probe", &w.map);
	return w.mtd;
}

// Sixteen erased bytes, as many as the longest comparison made with it.
constexpr char ERASED[] = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";

} // namespace

KTEST(cfi_cmdset_0002, a_program_cut_by_the_power_leaves_half_its_bits)
{
	/*
	 * "01" is 0x3130, 11 bits to clear from 0xffff: the low 5 cleared give 0xffb0. In the buffer, the
	 * first 4 of the 8 words are done and "89" (0x3938, 9 bits) has its low 4 cleared: 0xffb8.
	 */
	static const struct {
		bool buffered;
		// The buffered case is cut at its third status read or so only if the count runs as set
		// here; the word case has its power cut with a count of 0.
		unsigned reads; /* status reads before the cut */
		const char *data, *left;
		size_t len;
	} cases[] = {
		{ false, 0, "01", "\xb0\xff", 2 },
		{ true, 2, "0123456789abcdef", "01234567\xb8\xff\xff\xff\xff\xff\xff\xff", 16 },
	};
	local_irq_enable();
	for (const auto &t : cases) {
		amd_window w(t.buffered ? sim::amd_flash_default() : word_only());
		KT_ASSERT_NOT_NULL(w.mtd);
		sim::amd_flash_power_cut(t.reads);
		size_t retlen = 0;
		KT_EXPECT_EQ(mtd_write(w.mtd, 0x10000, t.len, &retlen, reinterpret_cast<const u8 *>(t.data)), -EIO);
		KT_EXPECT_TRUE(sim::amd_flash_off());

		KT_ASSERT_TRUE(power_back(w));
		KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x10000, t.left, t.len));
		// The half-programmed cells cannot take the data again as they are, since bits already
		// cleared stay so until an erase. After it the same write must succeed in full.
		erase_req e(w.mtd, 0x10000, 0x10000);
		KT_EXPECT_EQ(mtd_erase(w.mtd, &e.ei), 0);
		KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x10000, ERASED, t.len));
		KT_EXPECT_EQ(mtd_write(w.mtd, 0x10000, t.len, &retlen, reinterpret_cast<const u8 *>(t.data)), 0);
		KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x10000, t.data, t.len));
	}
	local_irq_disable();
}

KTEST(cfi_cmdset_0002, an_erase_cut_by_the_power_leaves_half_the_sector_erased)
{
	local_irq_enable();
	amd_window w(sim::amd_flash_default());
	KT_ASSERT_NOT_NULL(w.mtd);
	// The sector runs from 0x10000 to 0x1ffff and the cut leaves its lower half erased, up to
	// 0x18000. "midl" lies across that line: two bytes are gone and "dl" is left. "next" is in the
	// following sector and must not change. The literal with "dl" is split because a d straight
	// after \xff would be read as part of the hex escape.
	static const struct {
		u32 ofs;
		const char *data, *after_cut;
	} cells[] = {
		{ 0x10000, "head", "\xff\xff\xff\xff" },
		{ 0x17ffe, "midl", "\xff\xff" "dl" },
		{ 0x1fffc, "tail", "tail" },
		{ 0x20000, "next", "next" },
	};
	size_t retlen = 0;
	for (const auto &c : cells)
		KT_ASSERT_EQ(mtd_write(w.mtd, c.ofs, 4, &retlen, reinterpret_cast<const u8 *>(c.data)), 0);
	sim::amd_flash_power_cut(3);
	erase_req e(w.mtd, 0x10000, 0x10000);
	KT_EXPECT_EQ(mtd_erase(w.mtd, &e.ei), -EIO);
	KT_EXPECT_FALSE(e.called);

	KT_ASSERT_TRUE(power_back(w));
	for (const auto &c : cells)
		KT_EXPECT_TRUE(cfit::reads(w.mtd, c.ofs, c.after_cut, 4));
	erase_req again(w.mtd, 0x10000, 0x10000);
	// A second erase of the sector that was left half done clears the rest, "dl" and "tail"
	// included, and the write after it shows that the upper half takes data again.
	KT_EXPECT_EQ(mtd_erase(w.mtd, &again.ei), 0);
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x17ffe, ERASED, 4));
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x1fffc, ERASED, 4));
	KT_EXPECT_EQ(mtd_write(w.mtd, 0x1fffc, 4, &retlen, reinterpret_cast<const u8 *>("anew")), 0);
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x1fffc, "anew", 4));
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x20000, "next", 4));
	local_irq_disable();
}

