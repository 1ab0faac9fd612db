/*
 * Puts partitions on RAM-backed master devices and checks where they land, how requests are
 * translated to the master and back, and when a partition is cut, disabled or made read-only.
 * Tables go in through add_mtd_partitions or mtd_device_parse_register, and the resulting devices
 * are looked up by name. A partition's position is found by reading from it and looking at the
 * address the master saw. Names must be free when a test starts, so masters drop their partitions
 * at the end of the scope and the board's own table is unregistered where it would clash.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/string.h>
#include "tests/drivers/mtd/maps/board_flash.h"
#include "tests/drivers/mtd/ram_mtd.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

/* A master and the partitions made on it, removed with the scope. */
struct partitioned : ramtd::dev {
	using ramtd::dev::dev;
	~partitioned() { del_mtd_partitions(&mtd); }
};

/* The registered device named name; the reference is dropped at once. */
mtd_info *named(const char *name)
{
	mtd_info *m = get_mtd_device_nm(name);
	if (IS_ERR(m))
		return nullptr;
	put_mtd_device(m);
	return m;
}

/* The partition's offset in its master, from where a read at 0 lands. */
u64 offset_of(ramtd::dev &master, mtd_info *part)
{
	u8 b;
	size_t n;
	master.seen.last_addr = ~0ull;
	mtd_read(part, 0, part->size ? 1 : 0, &n, &b);
	return master.seen.last_addr;
}

} // namespace

KTEST(mtdpart, board_table_makes_three_overlapping_devices)
{
	KT_ASSERT_EQ(board_flash_unregister(), 0); /* the same names, registered at start-up */
	partitioned master(0x8000000, 0x20000, "physmap-flash.0");
	KT_ASSERT_TRUE(master.ok());
	// An entry gives name, size, offset, then the flags to mask out. A size of 0 means up to the
	// end of the master, which is how "all" gets 0x8000000 bytes.
	const mtd_partition table[] = {
		{ "rootfs", 0x7800000, 0x400000, 0, nullptr },
		{ "all", 0, 0, 0, nullptr },
		{ "kernel", 0x400000, 0, 0, nullptr },
	};
	u64 mark = ring_mark();
	KT_ASSERT_EQ(mtd_device_parse_register(&master.mtd, nullptr, nullptr, table, 3), 0);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len),
			"Creating 3 MTD partitions on \"physmap-flash.0\":\n"
			"0x000000400000-0x000007c00000 : \"rootfs\"\n"
			"0x000000000000-0x000008000000 : \"all\"\n"
			"0x000000000000-0x000000400000 : \"kernel\"\n");
	mtd_info *rootfs = named("rootfs"), *all = named("all"), *kernel = named("kernel");
	KT_ASSERT_TRUE(rootfs && all && kernel);
	// Numbers follow the order of the table, not the position on the flash.
	KT_EXPECT_EQ(all->index, rootfs->index + 1);
	KT_EXPECT_EQ(kernel->index, rootfs->index + 2);
	KT_EXPECT_NULL(named("physmap-flash.0")); /* the master itself is not registered */
	KT_EXPECT_EQ(rootfs->size, 0x7800000ull);
	KT_EXPECT_EQ(all->size, 0x8000000ull);
	KT_EXPECT_EQ(rootfs->flags, MTD_FLAG_CAP_NORFLASH);
	KT_EXPECT_EQ(mtd_is_partition(rootfs), 1);
	KT_EXPECT_EQ(mtd_is_partition(&master.mtd), 0);
	// Asked through a partition, this gives the size of the whole chip.
	KT_EXPECT_EQ(mtd_get_device_size(rootfs), 0x8000000ull);

	/* The partition's own size bounds its requests; its offset is added on the way down. */
	master.put(0x400000, "root", 4);
	u8 buf[4];
	size_t n;
	KT_EXPECT_EQ(mtd_read(rootfs, 0, 4, &n, buf), 0);
	KT_EXPECT_MEMEQ(buf, "root", 4);
	// The master goes on for another 0x400000 bytes after this partition, so the refusal has to
	// come from the partition's own size.
	KT_EXPECT_EQ(mtd_read(rootfs, 0x7800000 - 2, 4, &n, buf), -EINVAL);

	/* What the master counts during a partition's read is counted for the partition too. */
	master.mtd.ecc_stats = { 10, 20, 0, 0 };
	master.read_counts = { 2, 1, 0, 0 };
	master.read_result = -EBADMSG;
	KT_EXPECT_EQ(mtd_read(rootfs, 0, 4, &n, buf), -EBADMSG);
	KT_EXPECT_EQ(rootfs->ecc_stats.failed, 1u);
	KT_EXPECT_EQ(rootfs->ecc_stats.corrected, 0u);
	master.read_result = 3;
	KT_EXPECT_EQ(mtd_read(rootfs, 0, 4, &n, buf), 0);
	KT_EXPECT_EQ(rootfs->ecc_stats.corrected, 2u);
	KT_EXPECT_EQ(rootfs->ecc_stats.failed, 1u);
	KT_EXPECT_EQ(master.mtd.ecc_stats.corrected, 14u);
	master.read_result = 0;

	/* A failure at master offset X is reported at X - offset, through the return and the callback. */
	master.fail_erase_at = 0x460000;
	erase_info e = {};
	e.mtd = rootfs;
	e.addr = 0x40000;
	e.len = 0x40000;
	KT_EXPECT_EQ(mtd_erase(rootfs, &e), -EIO);
	KT_EXPECT_EQ(e.fail_addr, 0x60000ull);
	KT_EXPECT_EQ(e.addr, 0x40000ull);
	KT_EXPECT_EQ(e.state, MTD_ERASE_STATE_FAILED);
	KT_EXPECT_EQ(master.seen.last_addr, 0x440000ull);
	// Now the driver turns the whole request down. The failing address is then the start of the
	// request, again in the partition's offsets, and addr must be restored on this path too.
	master.erase_refusal = -EROFS;
	e.state = 0;
	KT_EXPECT_EQ(mtd_erase(rootfs, &e), -EROFS);
	KT_EXPECT_EQ(e.fail_addr, 0x40000ull);
	KT_EXPECT_EQ(e.addr, 0x40000ull);

	KT_EXPECT_EQ(mtd_device_unregister(&master.mtd), 0);
	KT_EXPECT_NULL(named("rootfs"));
}

namespace {

// What a partition must look like once added. The offset goes unchecked when the size is 0,
// because such a partition cannot be read.
struct placed {
	const char *name;
	u64 offset, size;
	bool writeable;
};

// A null name in parts[1] marks a case with a single partition.
struct placement_case {
	const char *what;
	u64 master_size;
	u32 erasesize;
	mtd_partition parts[2];
	placed want[2];
	const char *message; /* logged while adding, or null */
};

// Some of the sums: an end at 0x10001 rounds up to the next block, 0x20000. RETAIN keeps its size
// free at the end, so 0x100000 - 0x20000 - 0x10000 leaves 0xd0000; with p0 ending at 0xf0000 just
// 0x10000 is left, too little for 0x20000. A partition disabled for being out of reach takes no
// space, so the one appended after it starts at 0.
const placement_case placements[] = {
	{ "next block after an odd end", 0x100000, 0x10000,
	  { { "p0", 0x10001, 0, 0, nullptr }, { "p1", 0x10000, MTD_PART_OFS_NEXT_BLOCK, 0, nullptr } },
	  { { "p0", 0, 0x10001, false }, { "p1", 0x20000, 0x10000, true } },
	  "Moving partition 1: 0x000000010001 -> 0x000000020000\n" },
	{ "next block at a boundary", 0x100000, 0x10000,
	  { { "p0", 0x20000, 0, 0, nullptr }, { "p1", 0x10000, MTD_PART_OFS_NEXT_BLOCK, 0, nullptr } },
	  { { "p0", 0, 0x20000, true }, { "p1", 0x20000, 0x10000, true } }, nullptr },
	{ "append and the rest", 0x100000, 0x10000,
	  { { "p0", 0x30000, 0x10000, 0, nullptr }, { "p1", MTD_PART_SIZ_FULL, MTD_PART_OFS_APPEND, 0, nullptr } },
	  { { "p0", 0x10000, 0x30000, true }, { "p1", 0x40000, 0xc0000, true } }, nullptr },
	{ "retain leaves the size at the end", 0x100000, 0x10000,
	  { { "p0", 0x20000, 0, 0, nullptr }, { "p1", 0x10000, MTD_PART_OFS_RETAIN, 0, nullptr } },
	  { { "p0", 0, 0x20000, true }, { "p1", 0x20000, 0xd0000, true } }, nullptr },
	{ "retain without room", 0x100000, 0x10000,
	  { { "p0", 0xf0000, 0, 0, nullptr }, { "p1", 0x20000, MTD_PART_OFS_RETAIN, 0, nullptr } },
	  { { "p0", 0, 0xf0000, true }, { "p1", 0, 0, true } },
	  "mtd partition \"p1\" doesn't have enough space: 0x10000 < 0x20000, disabled\n" },
	{ "start off a block", 0x8000000, 0x20000,
	  { { "p0", 0x20000, 0x500, 0, nullptr }, {} },
	  { { "p0", 0x500, 0x20000, false }, {} },
	  "mtd: partition \"p0\" doesn't start on an erase block boundary -- force read-only\n" },
	{ "end off a block", 0x100000, 0x10000,
	  { { "p0", 0x18000, 0, 0, nullptr }, {} },
	  { { "p0", 0, 0x18000, false }, {} },
	  "mtd: partition \"p0\" doesn't end on an erase block -- force read-only\n" },
	{ "out of reach", 0x100000, 0x10000,
	  { { "p0", 0x10000, 0x100000, 0, nullptr }, { "p1", 0x10000, MTD_PART_OFS_APPEND, 0, nullptr } },
	  { { "p0", 0, 0, true }, { "p1", 0, 0x10000, true } },
	  "mtd: partition \"p0\" is out of reach -- disabled\n" },
	{ "beyond the end", 0x100000, 0x10000,
	  { { "p0", 0x40000, 0xe0000, 0, nullptr }, {} },
	  { { "p0", 0xe0000, 0x20000, true }, {} },
	  "mtd: partition \"p0\" extends beyond the end of device \"m\" -- size truncated to 0x20000\n" },
	{ "masked read-only", 0x100000, 0x10000,
	  { { "p0", 0x10000, 0, MTD_FLAG_WRITEABLE, nullptr }, {} },
	  { { "p0", 0, 0x10000, false }, {} }, nullptr },
};

} // namespace

KTEST(mtdpart, misplaced_entries_are_moved_cut_or_made_read_only)
{
	for (const placement_case &c : placements) {
		// A master per case: its destructor frees the names p0 and p1 for the next round.
		partitioned master(c.master_size, c.erasesize, "m");
		KT_ASSERT_TRUE(master.ok());
		int n = c.parts[1].name ? 2 : 1;
		u64 mark = ring_mark();
		KT_ASSERT_EQ(add_mtd_partitions(&master.mtd, c.parts, n), 0);
		for (int i = 0; i < n; i++) {
			mtd_info *p = named(c.want[i].name);
			KT_ASSERT_NOT_NULL(p);
			KT_EXPECT_EQ(p->size, c.want[i].size);
			if (p->size)
				KT_EXPECT_EQ(offset_of(master, p), c.want[i].offset);
			KT_EXPECT_EQ(bool(p->flags & MTD_FLAG_WRITEABLE), c.want[i].writeable);
		}
		// Cases without a message must not have moved anything; other log text is not looked at
		// for them.
		bool moved = ring_logged_since(mark, "Moving partition");
		if (c.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		else
			KT_EXPECT_FALSE(moved);
		// Repeats the check just made, in order to print which case failed.
		if (c.message ? !ring_logged_since(mark, c.message) : moved)
			printk("case: %s\n", c.what);
	}
}

KTEST(mtdpart, erase_size_follows_the_regions_a_partition_spans)
{
	// Eight blocks of 0x2000 end at 0x10000, where fifteen of 0x10000 take over and run to
	// 0x100000.
	mtd_erase_region regions[] = { { 0, 0x2000, 8, nullptr }, { 0x10000, 0x10000, 15, nullptr } };
	partitioned master(0x100000, 0x2000, "m");
	master.with_regions(regions, 2);
	// Marked before the partitions are made, since the bad blocks are counted at that moment.
	master.mark_bad(0x30000);
	master.mark_bad(0x50000);
	// "small" lies within the first region and keeps 0x2000. "mixed" runs from 0x8000 to 0x20000
	// across both, takes the larger 0x10000, and its start is not a multiple of that. "big" starts
	// at 0x20000 and so holds both bad blocks.
	const mtd_partition table[] = {
		{ "small", 0x10000, 0, 0, nullptr },
		{ "mixed", 0x18000, 0x8000, 0, nullptr },
		{ "big", 0x40000, 0x20000, 0, nullptr },
	};
	u64 mark = ring_mark();
	KT_ASSERT_EQ(add_mtd_partitions(&master.mtd, table, 3), 0);
	mtd_info *small = named("small"), *mixed = named("mixed"), *big = named("big");
	KT_ASSERT_TRUE(small && mixed && big);
	KT_EXPECT_EQ(small->erasesize, 0x2000u);
	KT_EXPECT_TRUE(small->flags & MTD_FLAG_WRITEABLE);
	KT_EXPECT_EQ(mixed->erasesize, 0x10000u);
	KT_EXPECT_FALSE(mixed->flags & MTD_FLAG_WRITEABLE);
	KT_EXPECT_TRUE(ring_logged_since(mark, "mtd: partition \"mixed\" doesn't start on an erase block boundary"));
	KT_EXPECT_EQ(big->erasesize, 0x10000u);
	KT_EXPECT_EQ(big->ecc_stats.badblocks, 2u); /* counted once, at creation */
	// Offset 0x10000 in "big" is 0x30000 on the master.
	KT_EXPECT_EQ(mtd_block_isbad(big, 0x10000), 1);
	KT_EXPECT_EQ(mtd_block_markbad(big, 0x20000), 0);
	KT_EXPECT_EQ(big->ecc_stats.badblocks, 3u);
	KT_EXPECT_EQ(mtd_block_isbad(&master.mtd, 0x40000), 1);
}

KTEST(mtdpart, run_time_partitions_may_not_overlap)
{
	partitioned master(0x8000000, 0x20000, "flash");
	// Size 0 runs to the end, so the range from 0x400000 up to 0x8000000 is taken and just the
	// first 0x400000 bytes are free.
	const mtd_partition table[] = { { "upper", 0, 0x400000, 0, nullptr } };
	KT_ASSERT_EQ(add_mtd_partitions(&master.mtd, table, 1), 0);
	struct {
		s64 offset, length;
		int want;
	} cases[] = {
		{ 0x300000, 0x200000, -EINVAL },
		{ 0, 0x8000000, -EINVAL }, /* holds the existing one */
		{ -1, 0x1000, -EINVAL },   /* append is not an offset here */
		{ -2, 0x1000, -EINVAL },
		{ 0x100000, -5, -EINVAL },
		{ 0, 0x400000, 0 }, /* touching at an end is no overlap */
	};
	// The cases share one name; a refused one must leave nothing registered, so the lookup below
	// finds the partition of the last case.
	for (auto c : cases)
		KT_EXPECT_EQ(mtd_add_partition(&master.mtd, "lower", c.offset, c.length), c.want);
	mtd_info *lower = named("lower"), *upper = named("upper");
	KT_ASSERT_TRUE(lower && upper);
	KT_EXPECT_EQ(offset_of(master, lower), 0ull);
	KT_EXPECT_EQ(lower->size, 0x400000ull);

	/* Numbers of devices that are not this master's partitions are refused; a busy one stays. */
	ramtd::dev other(0x10000, 0x1000, "other");
	KT_ASSERT_EQ(add_mtd_device(&other.mtd), 0);
	KT_EXPECT_EQ(mtd_del_partition(&master.mtd, other.mtd.index), -EINVAL);
	// Takes a real reference, unlike named, so that the removal below finds the partition in use.
	KT_ASSERT_TRUE(get_mtd_device(lower, -1) == lower);
	KT_EXPECT_EQ(mtd_del_partition(&master.mtd, lower->index), -EBUSY);
	KT_EXPECT_TRUE(named("lower") == lower);
	put_mtd_device(lower);
	KT_EXPECT_EQ(mtd_del_partition(&master.mtd, lower->index), 0);
	KT_EXPECT_NULL(named("lower"));
}

namespace {

const mtd_partition parsed[] = { { "from-parser", 0x10000, 0, 0, nullptr } };

// The return value is the number of partitions found. Null data makes it report none, which lets a
// test choose whether the parser succeeds.
int test_parse(mtd_info *, mtd_partition **pparts, void *data)
{
	if (!data)
		return 0;
	*pparts = static_cast<mtd_partition *>(kmemdup(parsed, sizeof(parsed), GFP_KERNEL));
	return 1;
}

// The name here is what the list of types is matched against, and it appears in the log line as
// well.
mtd_part_parser test_parser = { {}, nullptr, "qtestpart", test_parse };

} // namespace

KTEST(mtdpart, parse_register_prefers_a_parser_then_the_table_then_the_device)
{
	const char *const types[] = { "qtestpart", nullptr };
	const mtd_partition table[] = { { "from-table", 0x10000, 0, 0, nullptr } };
	register_mtd_parser(&test_parser);

	partitioned a(0x100000, 0x10000, "a");
	u64 mark = ring_mark();
	// The parser checks just that the pointer is not null; the value behind it is not read.
	int yes = 1;
	KT_EXPECT_EQ(mtd_device_parse_register(&a.mtd, types, &yes, table, 1), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "1 qtestpart partitions found on MTD device a\n"));
	KT_EXPECT_NOT_NULL(named("from-parser"));
	KT_EXPECT_NULL(named("from-table"));

	partitioned b(0x100000, 0x10000, "b");
	// Without data the parser finds nothing, so the table is used next.
	KT_EXPECT_EQ(mtd_device_parse_register(&b.mtd, types, nullptr, table, 1), 0);
	KT_EXPECT_NOT_NULL(named("from-table"));

	// With neither parsed partitions nor a table the device itself is registered. There are no
	// partitions to clean up, hence the plain ramtd::dev and the explicit unregister below.
	ramtd::dev c(0x100000, 0x10000, "whole");
	KT_EXPECT_EQ(mtd_device_parse_register(&c.mtd, types, nullptr, nullptr, 0), 0);
	KT_EXPECT_TRUE(named("whole") == &c.mtd);
	KT_EXPECT_EQ(mtd_device_unregister(&c.mtd), 0);
	KT_EXPECT_NULL(named("whole"));
	// Tied to the registration at the top, so that the parser is not found by later tests.
	deregister_mtd_parser(&test_parser);
}

/* An offset equal to the size names the next partition's first block, or a block past the device. */
KTEST(mtdpart, bad_block_offset_at_the_size_is_refused)
{
	partitioned master(0x100000, 0x10000, "m");
	master.with_bad_blocks();
	// "first" ends at 0x40000, exactly where "second" begins.
	const mtd_partition table[] = {
		{ "first", 0x40000, 0, 0, nullptr },
		{ "second", 0xc0000, 0x40000, 0, nullptr },
	};
	KT_ASSERT_EQ(add_mtd_partitions(&master.mtd, table, 2), 0);
	mtd_info *first = named("first"), *second = named("second");
	KT_ASSERT_TRUE(first && second);
	static const struct {
		int which; /* 0 master, 1 first */
		u64 ofs;
		int want;
	} cases[] = {
		{ 1, 0x40000, -EINVAL },
		{ 1, 0x30000, 0 },
		{ 0, 0x100000, -EINVAL },
	};
	for (const auto &c : cases) {
		mtd_info *m = c.which ? first : &master.mtd;
		// Marking comes before asking: an accepted offset must then read as bad, and a refused one
		// gives the same error from both calls.
		KT_EXPECT_EQ(mtd_block_markbad(m, c.ofs), c.want);
		KT_EXPECT_EQ(mtd_block_isbad(m, c.ofs), c.want ? c.want : 1);
	}
	// The two refused offsets never got to the driver.
	KT_EXPECT_EQ(master.seen.markbads, 1);
	KT_EXPECT_EQ(mtd_block_isbad(second, 0), 0);
	KT_EXPECT_EQ(second->ecc_stats.badblocks, 0u);
}

/* Flash drivers and parser modules link against the whole partition layer. */
KTEST(mtdpart, the_partition_layer_is_exported_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(mtd_device_parse_register), OFFERED(mtd_device_unregister), OFFERED(parse_mtd_partitions),
		OFFERED(register_mtd_parser),	    OFFERED(deregister_mtd_parser), OFFERED(get_partition_parser),
		OFFERED(add_mtd_partitions),	    OFFERED(del_mtd_partitions),    OFFERED(mtd_add_partition),
		OFFERED(mtd_del_partition),	    OFFERED(mtd_is_partition),	    OFFERED(mtd_get_device_size),
		OFFERED(mtd_erase_callback),
	};
	for (const offered_symbol &c : calls) {
		bool found = false;
		// Walks the GPL export table between its section bounds and compares addresses, not names.
		// A function exported only through another table would not be found here.
		for (const kernel_symbol *s = __start___ksymtab_gpl; s < __stop___ksymtab_gpl && !found; s++)
			found = s->value == c.addr;
		if (!found)
			printk("not exported: %s\n", c.name);
		KT_EXPECT_TRUE(found);
	}
}
