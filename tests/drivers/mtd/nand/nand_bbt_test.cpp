/*
 * The bad-block table on the simulated chip (1024 blocks of 64 pages): the
 * flash bytes are checked against the table format itself, 2 bits per
 * block from the least significant bit, 11 good, 10 marked, 00 factory
 * bad, reserved blocks stored as good; "Bbt0"/"1tbB" at OOB byte 8 and
 * the version at 12.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/nand.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "nand_sim_ctrl.h"
#include "tests/ktest/console_text.h"

namespace {

constexpr u32 PAGE = 2048, BLOCK = 128 << 10, PPB = 64;
constexpr u32 MAIN = 1023, MIRROR = 1022;

struct table_page {
	char pattern[5];
	u8 version;
	u8 bytes[256];
};

table_page on_flash(u32 block)
{
	table_page t = {};
	nandt::page_bytes(block * PPB, PAGE + 8, t.pattern, 4);
	t.version = nandt::page_byte(block * PPB, PAGE + 12);
	nandt::page_bytes(block * PPB, 0, t.bytes, 256);
	return t;
}

/* A table page written through the device as another system would have left it. */
void put_table(mtd_info *mtd, u32 block, const char *pattern, u8 version, const u8 *first, u32 n)
{
	static u8 data[PAGE], oob[64];
	memset(data, 0xff, PAGE);
	memcpy(data, first, n);
	memset(oob, 0xff, 64);
	memcpy(oob + 8, pattern, 4);
	oob[12] = version;
	mtd_oob_request ops = {};
	ops.datbuf = data;
	ops.len = PAGE;
	ops.oobbuf = oob;
	ops.ooblen = 64;
	KT_EXPECT_EQ(mtd_write_oob(mtd, u64(block) * BLOCK, &ops), 0);
}

/* Table bytes 2 and 3: block 11 marked (10), block 12 factory bad (00), block 13 written as 01. */
const u8 some_bad[4] = { 0xff, 0xff, 0xbf, 0xf4 };

} // namespace

KTEST(nand_bbt, fresh_chip_gets_both_tables_in_the_last_blocks)
{
	nandt::boxed d(1, BBT_USE_FLASH, true, sim::nand_flash_large_page(), [] { sim::nand_flash_factory_bad(0, 5); });
	mtd_info *mtd = &d->mtd;
	KT_ASSERT_EQ(d->scan_result, 0);
	table_page m = on_flash(MAIN), r = on_flash(MIRROR);
	KT_EXPECT_STREQ(m.pattern, "Bbt0");
	KT_EXPECT_EQ(m.version, 1);
	KT_EXPECT_STREQ(r.pattern, "1tbB");
	KT_EXPECT_EQ(r.version, 1);
	u8 want[256];
	memset(want, 0xff, 256);
	want[1] = 0xf3;
	KT_EXPECT_MEMEQ(m.bytes, want, 256);
	KT_EXPECT_MEMEQ(r.bytes, want, 256);
	KT_EXPECT_EQ(nandt::page_byte(MAIN * PPB, 256), 0xff);
	KT_EXPECT_EQ(mtd->ecc_stats.badblocks, 1u);

	for (u32 b = 1020; b < 1024; b++) {
		KT_EXPECT_EQ(nand_isbad_bbt(mtd, u64(b) * BLOCK, 0), 1);
		KT_EXPECT_EQ(nand_isbad_bbt(mtd, u64(b) * BLOCK, 1), 0);
	}
	KT_EXPECT_EQ(nand_isbad_bbt(mtd, 5ull * BLOCK, 1), 1);
	KT_EXPECT_EQ(nand_isbad_bbt(mtd, 1019ull * BLOCK, 0), 0);
	erase_info ei = {};
	ei.mtd = mtd;
	ei.addr = u64(MAIN) * BLOCK;
	ei.len = BLOCK;
	KT_EXPECT_EQ(mtd_erase(mtd, &ei), -EIO);
	KT_EXPECT_STREQ(on_flash(MAIN).pattern, "Bbt0");
}

KTEST(nand_bbt, a_restart_reads_the_tables_and_writes_nothing)
{
	{
		nandt::boxed d(1, BBT_USE_FLASH, true, sim::nand_flash_large_page(),
			       [] { sim::nand_flash_factory_bad(0, 5); });
		KT_ASSERT_EQ(d->scan_result, 0);
	}
	nandt::keep_flash = true;
	int programs = sim::nand_flash_seen.programs, erases = sim::nand_flash_seen.erases;
	nandt::boxed d(1, BBT_USE_FLASH);
	KT_ASSERT_EQ(d->scan_result, 0);
	KT_EXPECT_EQ(sim::nand_flash_seen.programs, programs);
	KT_EXPECT_EQ(sim::nand_flash_seen.erases, erases);
	KT_EXPECT_EQ(nand_isbad_bbt(&d->mtd, 5ull * BLOCK, 0), 1);
	KT_EXPECT_EQ(d->mtd.ecc_stats.badblocks, 1u);
	KT_EXPECT_EQ(d->chip.bbt_main->pages[0], int(MAIN * PPB));
	KT_EXPECT_EQ(d->chip.bbt_mirror->pages[0], int(MIRROR * PPB));
}

/*
 * A driver's tables that store reserved blocks as code 01: reserving the
 * candidate blocks rewrites the tables once, when an entry changes; a
 * factory-bad candidate (already 00, bad) changes nothing, at the first
 * start nor at the next.
 */
KTEST(nand_bbt, a_reserved_code_rewrites_the_tables_only_when_an_entry_changes)
{
	static u8 main_pattern[] = { 'B', 'b', 't', '0' }, mirror_pattern[] = { '1', 't', 'b', 'B' };
	bbt_descr td, md;
	auto install = [&](nandt::device *dev) {
		td = { 0x2392, {}, 8, 12, {}, 4, 4, 1, main_pattern };
		md = { 0x2392, {}, 8, 12, {}, 4, 4, 1, mirror_pattern };
		dev->chip.bbt_main = &td;
		dev->chip.bbt_mirror = &md;
		return dev->chip.scan_bbt(&dev->mtd);
	};
	{
		nandt::boxed d(1, BBT_USE_FLASH, false, sim::nand_flash_large_page(),
			       [] { sim::nand_flash_factory_bad(0, 1021); });
		KT_ASSERT_EQ(install(d.p), 0);
		table_page m = on_flash(MAIN), r = on_flash(MIRROR);
		KT_EXPECT_EQ(m.version, 2);
		KT_EXPECT_EQ(r.version, 2);
		/* blocks 1020 to 1023: 01 reserved, 00 factory bad, 01, 01 */
		KT_EXPECT_EQ(m.bytes[255], 0x51);
		KT_EXPECT_EQ(r.bytes[255], 0x51);
	}
	nandt::keep_flash = true;
	sim::nand_flash_counts before = sim::nand_flash_seen;
	nandt::boxed d(1, BBT_USE_FLASH, false);
	KT_ASSERT_EQ(install(d.p), 0);
	KT_EXPECT_EQ(sim::nand_flash_seen.programs, before.programs);
	KT_EXPECT_EQ(sim::nand_flash_seen.erases, before.erases);
	KT_EXPECT_EQ(on_flash(MAIN).version, 2);
	KT_EXPECT_EQ(nand_isbad_bbt(&d->mtd, 1020ull * BLOCK, 1), 0);
	KT_EXPECT_EQ(nand_isbad_bbt(&d->mtd, 1021ull * BLOCK, 1), 1);
	KT_EXPECT_EQ(nand_isbad_bbt(&d->mtd, 1022ull * BLOCK, 0), 1);
}

KTEST(nand_bbt, versions_decide_which_copy_is_read_and_which_rewritten)
{
	struct {
		u8 main, mirror;
		u8 flash_main, flash_mirror, both;
	} cases[] = {
		{ 5, 4, 5, 5, 5 },
		{ 4, 5, 5, 5, 5 },
		{ 0x01, 0xff, 0x01, 0xff, 0xff }, /* main newer by 2 as signed bytes; both then carry 0xff */
		{ 7, 7, 7, 7, 7 },
	};
	for (auto &c : cases) {
		nandt::boxed d(1, BBT_USE_FLASH, false);
		mtd_info *mtd = &d->mtd;
		/* the copy that is read carries the bad blocks; the other one none */
		bool main_read = c.main == c.mirror || s8(u8(c.main - c.mirror)) > 0;
		static const u8 none[4] = { 0xff, 0xff, 0xff, 0xff };
		put_table(mtd, MAIN, "Bbt0", c.main, main_read ? some_bad : none, 4);
		put_table(mtd, MIRROR, "1tbB", c.mirror, main_read ? none : some_bad, 4);
		int programs = sim::nand_flash_seen.programs;
		KT_ASSERT_EQ(d->chip.scan_bbt(mtd), 0);
		table_page m = on_flash(MAIN), r = on_flash(MIRROR);
		KT_EXPECT_EQ(m.version, c.flash_main);
		KT_EXPECT_EQ(r.version, c.flash_mirror);
		KT_EXPECT_EQ(d->chip.bbt_main->version[0], c.both);
		KT_EXPECT_EQ(d->chip.bbt_mirror->version[0], c.both);
		KT_EXPECT_EQ(nand_isbad_bbt(mtd, 11ull * BLOCK, 0), 1);
		KT_EXPECT_EQ(nand_isbad_bbt(mtd, 12ull * BLOCK, 0), 1);
		KT_EXPECT_EQ(nand_isbad_bbt(mtd, 13ull * BLOCK, 0), 1);
		KT_EXPECT_EQ(nand_isbad_bbt(mtd, 14ull * BLOCK, 0), 0);
		KT_EXPECT_EQ(mtd->ecc_stats.badblocks, 3u);
		if (c.main == c.mirror) {
			KT_EXPECT_EQ(sim::nand_flash_seen.programs, programs);
			continue;
		}
		/* the rewritten copy: 01 came back as 10 */
		const table_page &w = main_read ? r : m;
		KT_EXPECT_EQ(w.bytes[2], 0xbf);
		KT_EXPECT_EQ(w.bytes[3], 0xf8);
	}
}

KTEST(nand_bbt, unreadable_main_is_rebuilt_from_the_mirror)
{
	nandt::boxed d(1, BBT_USE_FLASH, false);
	mtd_info *mtd = &d->mtd;
	put_table(mtd, MAIN, "Bbt0", 3, some_bad, 4);
	put_table(mtd, MIRROR, "1tbB", 3, some_bad, 4);
	sim::nand_flash_flip(0, MAIN * PPB, 2, 0);
	sim::nand_flash_flip(0, MAIN * PPB, 3, 1); /* two flips in one step */
	KT_ASSERT_EQ(d->chip.scan_bbt(mtd), 0);
	/* the page was read by both searches (each starts at the last block) and as the table */
	KT_EXPECT_EQ(mtd->ecc_stats.failed, 3u);
	table_page m = on_flash(MAIN);
	KT_EXPECT_STREQ(m.pattern, "Bbt0");
	KT_EXPECT_EQ(m.version, 3);
	KT_EXPECT_EQ(m.bytes[2], 0xbf);
	KT_EXPECT_EQ(m.bytes[3], 0xf8);
	KT_EXPECT_EQ(nand_isbad_bbt(mtd, 12ull * BLOCK, 0), 1);
}

KTEST(nand_bbt, corrected_table_read_rewrites_both)
{
	nandt::boxed d(1, BBT_USE_FLASH, false);
	mtd_info *mtd = &d->mtd;
	put_table(mtd, MAIN, "Bbt0", 3, some_bad, 4);
	put_table(mtd, MIRROR, "1tbB", 3, some_bad, 4);
	sim::nand_flash_flip(0, MAIN * PPB, 100, 2);
	int programs = sim::nand_flash_seen.programs;
	KT_ASSERT_EQ(d->chip.scan_bbt(mtd), 0);
	KT_EXPECT_EQ(sim::nand_flash_seen.programs - programs, 2);
	KT_EXPECT_EQ(on_flash(MAIN).bytes[100], 0xff);
}

KTEST(nand_bbt, no_candidate_left_is_enospc)
{
	nandt::boxed d(1, BBT_USE_FLASH, true, sim::nand_flash_large_page(), [] {
		for (u32 b = 1020; b < 1024; b++)
			sim::nand_flash_factory_bad(0, b);
	});
	KT_EXPECT_EQ(d->scan_result, -ENOSPC);
	KT_EXPECT_EQ(nand_isbad_bbt(&d->mtd, 1023ull * BLOCK, 1), 1);
}

KTEST(nand_bbt, marking_bad_writes_marker_tables_and_count)
{
	nandt::boxed d(1, BBT_USE_FLASH);
	mtd_info *mtd = &d->mtd;
	KT_ASSERT_EQ(d->scan_result, 0);
	KT_EXPECT_EQ(mtd_block_markbad(mtd, 20ull * BLOCK), 0);
	KT_EXPECT_EQ(mtd->ecc_stats.badblocks, 1u);
	KT_EXPECT_EQ(nandt::page_byte(20 * PPB, PAGE), 0);
	KT_EXPECT_EQ(nandt::page_byte(20 * PPB + 1, PAGE), 0);
	table_page m = on_flash(MAIN), r = on_flash(MIRROR);
	KT_EXPECT_EQ(m.version, 2);
	KT_EXPECT_EQ(r.version, 2);
	KT_EXPECT_EQ(m.bytes[5], 0xfe);
	KT_EXPECT_EQ(r.bytes[5], 0xfe);
	KT_EXPECT_EQ(mtd_block_isbad(mtd, 20ull * BLOCK), 1);
}

KTEST(nand_bbt, memory_only_table_scans_markers_of_both_pages)
{
	nandt::boxed d(1, 0, true, sim::nand_flash_large_page(), [] {
		u8 z = 0;
		sim::nand_flash_poke(0, 30 * PPB + 1, PAGE, &z, 1); /* second page only */
	});
	KT_ASSERT_EQ(d->scan_result, 0);
	KT_EXPECT_NULL(d->chip.bbt_main);
	KT_EXPECT_EQ(mtd_block_isbad(&d->mtd, 30ull * BLOCK), 1);
	KT_EXPECT_EQ(mtd_block_isbad(&d->mtd, 31ull * BLOCK), 0);
	KT_EXPECT_EQ(nandt::page_byte(MAIN * PPB, PAGE + 8), 0xff);
}

/* Markers read from the last page of each block: the message names the block's own offset. */
KTEST(nand_bbt, a_last_page_marker_reports_the_block_offset)
{
	size_t mark = log_mark();
	nandt::boxed d(1, BBT_SCAN_LAST_PAGE, true, sim::nand_flash_large_page(), [] {
		u8 z = 0;
		sim::nand_flash_poke(0, 30 * PPB + PPB - 1, PAGE, &z, 1);
	});
	KT_ASSERT_EQ(d->scan_result, 0);
	KT_EXPECT_EQ(mtd_block_isbad(&d->mtd, 30ull * BLOCK), 1);
	KT_EXPECT_TRUE(logged_since(mark, "Scanning device for bad blocks\nBad eraseblock 30 at 0x0000003c0000\n"));
}

KTEST(nand_bbt, power_cut_in_a_table_update_leaves_the_mirror_to_rebuild_from)
{
	{
		nandt::boxed d(1, BBT_USE_FLASH, true, sim::nand_flash_large_page(),
			       [] { sim::nand_flash_factory_bad(0, 5); });
		KT_ASSERT_EQ(d->scan_result, 0);
		sim::nand_flash_power_cut(0); /* in the erase of the main table's block */
		KT_EXPECT_NE(nand_update_bbt(&d->mtd, 0), 0);
		KT_EXPECT_TRUE(sim::nand_flash_off());
		KT_EXPECT_EQ(nandt::page_byte(MAIN * PPB, PAGE + 8), 0xff);
		sim::nand_flash_power_on();
	}
	nandt::keep_flash = true;
	nandt::boxed d(1, BBT_USE_FLASH);
	KT_ASSERT_EQ(d->scan_result, 0);
	table_page m = on_flash(MAIN);
	KT_EXPECT_STREQ(m.pattern, "Bbt0");
	KT_EXPECT_EQ(m.version, 1);
	KT_EXPECT_EQ(m.bytes[1], 0xf3);
	KT_EXPECT_EQ(nand_isbad_bbt(&d->mtd, 5ull * BLOCK, 0), 1);
}

/* With auto refresh, erasing a block whose page number matches the table's but for bits 6 and 7 rewrites the table. */
KTEST(nand_bbt, erase_refresh_rewrites_the_tables)
{
	constexpr u32 SPPB = 32, SBLOCK = 16 << 10;
	nandt::boxed d(1, BBT_USE_FLASH, true, sim::nand_flash_small_page());
	mtd_info *mtd = &d->mtd;
	KT_ASSERT_EQ(d->scan_result, 0);
	KT_EXPECT_EQ(d->chip.bbt_main->pages[0], int(MAIN * SPPB));
	KT_EXPECT_EQ(nandt::page_byte(MAIN * SPPB, 512 + 12), 1);
	d->chip.options |= NAND_OPT_BBT_AUTO_REFRESH;
	struct {
		u32 block;
		u8 version;
	} cases[] = { { 1018, 1 }, { 1017, 2 } }; /* 1017's first page is the table's with bit 7 cleared */
	for (auto &c : cases) {
		erase_info ei = {};
		ei.mtd = mtd;
		ei.addr = u64(c.block) * SBLOCK;
		ei.len = SBLOCK;
		KT_EXPECT_EQ(mtd_erase(mtd, &ei), 0);
		KT_EXPECT_EQ(nandt::page_byte(MAIN * SPPB, 512 + 12), c.version);
		KT_EXPECT_EQ(nandt::page_byte(MIRROR * SPPB, 512 + 12), c.version);
	}
}

KTEST(nand_bbt, tables_per_chip_and_a_mark_rewrites_only_its_chips)
{
	nandt::boxed d(2, BBT_USE_FLASH);
	mtd_info *mtd = &d->mtd;
	KT_ASSERT_EQ(d->scan_result, 0);
	KT_EXPECT_EQ(d->chip.bbt_main->pages[0], int(MAIN * PPB));
	KT_EXPECT_EQ(d->chip.bbt_main->pages[1], int((1024 + MAIN) * PPB));
	KT_EXPECT_EQ(d->chip.bbt_mirror->pages[1], int((1024 + MIRROR) * PPB));
	KT_EXPECT_EQ(mtd_block_markbad(mtd, (1024ull + 40) * BLOCK), 0);
	/* block 40 of chip 1: its byte 10, bits 0-1 */
	KT_EXPECT_EQ(nandt::page_byte(MAIN * PPB, 10, 1), 0xfe);
	KT_EXPECT_EQ(nandt::page_byte(MAIN * PPB, PAGE + 12, 1), 2);
	KT_EXPECT_EQ(nandt::page_byte(MIRROR * PPB, PAGE + 12, 1), 2);
	KT_EXPECT_EQ(nandt::page_byte(MAIN * PPB, PAGE + 12, 0), 1);
	KT_EXPECT_EQ(nandt::page_byte(MAIN * PPB, 10, 0), 0xff);
	KT_EXPECT_EQ(mtd_block_isbad(mtd, (1024ull + 40) * BLOCK), 1);
	KT_EXPECT_EQ(mtd_block_isbad(mtd, 40ull * BLOCK), 0);
}

/* An offset at the device's size once erased block 0 and wrote a byte past the in-memory table. */
KTEST(nand_bbt, marking_bad_at_the_device_size_touches_no_block)
{
	nandt::boxed d(1, BBT_USE_FLASH);
	mtd_info *mtd = &d->mtd;
	KT_ASSERT_EQ(d->scan_result, 0);
	static u8 page[PAGE];
	memset(page, 0x5a, PAGE);
	size_t retlen;
	KT_ASSERT_EQ(mtd_write(mtd, 0, PAGE, &retlen, page), 0);
	sim::nand_flash_counts before = sim::nand_flash_seen;
	KT_EXPECT_EQ(mtd_block_markbad(mtd, mtd->size), -EINVAL);
	KT_EXPECT_EQ(mtd_block_isbad(mtd, mtd->size), -EINVAL);
	KT_EXPECT_EQ(sim::nand_flash_seen.erases, before.erases);
	KT_EXPECT_EQ(sim::nand_flash_seen.programs, before.programs);
	KT_EXPECT_EQ(nandt::page_byte(0, 0), 0x5a);
	KT_EXPECT_EQ(on_flash(MAIN).version, 1);
	KT_EXPECT_EQ(mtd->ecc_stats.badblocks, 0u);
}

/* The erase of block 0 was remembered as offset 0, which read as no refresh at all. */
KTEST(nand_bbt, erase_refresh_after_an_erase_of_block_0)
{
	static u8 pattern[] = { 'B', 'b', 't', '0' };
	/* One table at page 64 (block 1), so that blocks 0, 2 and 3 match it but for bits 6 and 7. */
	static bbt_descr at_block_1 = { BBT_CREATE | BBT_WRITE | 2 | BBT_VERSION | BBT_ABS_PAGE, { 64 }, 8, 12,
					{}, 4, 1, 0, pattern };
	nandt::boxed d(1, BBT_USE_FLASH, false);
	mtd_info *mtd = &d->mtd;
	d->chip.bbt_main = &at_block_1;
	d->chip.bbt_mirror = nullptr;
	KT_ASSERT_EQ(d->chip.scan_bbt(mtd), 0);
	KT_EXPECT_EQ(nand_isbad_bbt(mtd, BLOCK, 0), 1); /* reserved */
	d->chip.options |= NAND_OPT_BBT_AUTO_REFRESH;
	u8 version = nandt::page_byte(64, PAGE + 12);
	static const u32 erased[] = { 0, 2 };
	for (u32 block : erased) {
		erase_info ei = {};
		ei.mtd = mtd;
		ei.addr = u64(block) * BLOCK;
		ei.len = BLOCK;
		KT_EXPECT_EQ(mtd_erase(mtd, &ei), 0);
		KT_EXPECT_EQ(nandt::page_byte(64, PAGE + 12), ++version);
		KT_EXPECT_EQ(on_flash(1).pattern[0], 'B');
	}
}

/*
 * A mark cut by the power at each of its programs and erases in turn (the
 * block's erase, each table's erase and program, its markers): once a
 * marker is on the flash the block stays bad after the restart. Markers
 * written before the tables were lost to the older table copy when the
 * cut tore the one being rewritten.
 */
KTEST(nand_bbt, a_marker_before_a_torn_table_update_lost_the_mark)
{
	constexpr u32 MARKED = 20;
	for (unsigned k = 0; k < 16; k++) {
		bool cut;
		{
			nandt::boxed d(1, BBT_USE_FLASH);
			KT_ASSERT_EQ(d->scan_result, 0);
			sim::nand_flash_power_cut(1, k);
			int res = mtd_block_markbad(&d->mtd, u64(MARKED) * BLOCK);
			cut = sim::nand_flash_off();
			if (!cut)
				KT_EXPECT_EQ(res, 0);
			sim::nand_flash_power_on();
		}
		bool marker = nandt::page_byte(MARKED * PPB, PAGE) != 0xff || nandt::page_byte(MARKED * PPB + 1, PAGE) != 0xff;
		nandt::keep_flash = true;
		nandt::boxed d(1, BBT_USE_FLASH);
		KT_EXPECT_EQ(d->scan_result, 0);
		/* Past the block's erase and both tables' erases and programs, the tables hold the mark. */
		bool recorded = marker || k >= 5;
		if (recorded && mtd_block_isbad(&d->mtd, u64(MARKED) * BLOCK) != 1)
			KT_EXPECT_EQ(k, ~0u); /* the cut that lost the mark */
		KT_EXPECT_EQ(mtd_block_isbad(&d->mtd, 21ull * BLOCK), 0);
		if (!cut) {
			KT_EXPECT_TRUE(marker);
			KT_EXPECT_EQ(k, 7u); /* the block's erase, both tables' erases and programs, two markers */
			return;
		}
	}
	KT_EXPECT_TRUE(false); /* every cut fell inside the mark */
}

/*
 * A driver's scan descriptor that cannot describe markers (no OOB) fails
 * the marker scan: the scan stops with it, and no table of good blocks is
 * stored in its place.
 */
KTEST(nand_bbt, a_failed_marker_scan_stops_the_scan_and_writes_no_table)
{
	static u8 ff[1] = { 0xff };
	static bbt_descr no_oob = { BBT_NO_OOB, {}, 0, 0, {}, 1, 0, 0, ff };
	nandt::boxed d(1, BBT_USE_FLASH, false);
	d->chip.bad_block_pattern = &no_oob;
	KT_EXPECT_EQ(nand_default_bbt(&d->mtd), -EINVAL);
	KT_EXPECT_EQ(nandt::page_byte(MAIN * PPB, PAGE + 8), 0xff);
	KT_EXPECT_EQ(nandt::page_byte(MIRROR * PPB, PAGE + 8), 0xff);
	d->chip.bad_block_pattern = nullptr;
}

/*
 * An all-pages scan without a flash table has only the chip's one-page
 * buffer as scratch: a whole block read into it would run over what lies
 * behind, here a guard the size of a block.
 */
KTEST(nand_bbt, memory_only_all_pages_scan_finds_a_marker_in_a_later_page)
{
	static u8 ff[2] = { 0xff, 0xff };
	static bbt_descr all_pages = { BBT_SCAN_ALL_PAGES | BBT_SCAN_EMPTY, {}, 0, 0, {}, 2, 0, 0, ff };
	constexpr u32 GUARD = PPB * (PAGE + 64);
	nandt::boxed d(1, 0, false, sim::nand_flash_large_page(), [] {
		u8 z = 0;
		sim::nand_flash_poke(0, 30 * PPB + 40, PAGE + 1, &z, 1);
	});
	u8 *mem = static_cast<u8 *>(vmalloc(sizeof(nand_bufs) + GUARD));
	KT_ASSERT_NOT_NULL(mem);
	memset(mem + sizeof(nand_bufs), 0x5a, GUARD);
	nand_bufs *own = d->chip.bufs;
	d->chip.bufs = reinterpret_cast<nand_bufs *>(mem);
	d->chip.oob_buf = d->chip.bufs->databuf + PAGE;
	d->chip.bad_block_pattern = &all_pages;

	KT_EXPECT_EQ(nand_default_bbt(&d->mtd), 0);
	KT_EXPECT_EQ(mtd_block_isbad(&d->mtd, 30ull * BLOCK), 1);
	KT_EXPECT_EQ(mtd_block_isbad(&d->mtd, 31ull * BLOCK), 0);
	KT_EXPECT_EQ(d->mtd.ecc_stats.badblocks, 1u);
	u32 overrun = 0;
	for (u32 i = 0; i < GUARD; i++)
		overrun += mem[sizeof(nand_bufs) + i] != 0x5a;
	KT_EXPECT_EQ(overrun, 0u);

	d->chip.bad_block_pattern = nullptr;
	d->chip.bufs = own;
	d->chip.oob_buf = own->databuf + PAGE;
	vfree(mem);
}
