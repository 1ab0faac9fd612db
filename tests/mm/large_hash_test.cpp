/*
 * Large hash tables: the count from memory and scale, its bounds, the
 * report with its order (negative below a page), boot-time memory for
 * early tables, and halving when a table cannot be had.
 */
#include <qarno/bootmem.h>
#include <qarno/ktest.h>
#include <qarno/large_hash.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/string.h>
#include "tests/ktest/boot_text.h"
#include "tests/ktest/console_text.h"
#include "tests/mm/bootmem_fixture.h"

namespace {

/* The memory sizes of start-up, set for the scope. */
struct memory_size {
	unsigned long kernel = nr_kernel_pages, all = nr_all_pages;
	memory_size(unsigned long kernel_pages, unsigned long all_pages)
	{
		nr_kernel_pages = kernel_pages;
		nr_all_pages = all_pages;
	}
	~memory_size()
	{
		nr_kernel_pages = kernel;
		nr_all_pages = all;
	}
};

/* Gives a page-allocator table's pages back. */
void free_table(void *table, unsigned long bytes)
{
	for (unsigned long off = 0; off < bytes; off += PAGE_SIZE)
		free_pages((unsigned long)table + off, 0);
}

} // namespace

KTEST(mm_large_hash, sized_from_memory_and_bounded)
{
	static const struct {
		unsigned long kernel_pages, all_pages, bucket, count;
		int scale, flags;
		unsigned long low, high;
		unsigned shift;
		const char *text;
	} cases[] = {
		/* 30000 pages, whole megabytes: 30208 >> 1, rounded up. */
		{ 30000, 30000, 4, 0, 13, 0, 0, 0, 14, "T hash table entries: 16384 (order: 4, 65536 bytes)\n" },
		/* A count is rounded up to a power of two. */
		{ 30000, 30000, 8, 1000, 13, 0, 0, 0, 10, "T hash table entries: 1024 (order: 1, 8192 bytes)\n" },
		/* At most 1/16 of memory (300 pages: 19200 buckets of 4 bytes), then down to a power of two. */
		{ 30000, 300, 4, 100000, 13, 0, 0, 0, 14, "T hash table entries: 16384 (order: 4, 65536 bytes)\n" },
		/* A scale far below a page shifts past 32 bits: bounded, not wrapped. */
		{ 30000, 300, 4, 0, -30, 0, 0, 0, 14, "T hash table entries: 16384 (order: 4, 65536 bytes)\n" },
		/* A scale far above it leaves nothing: one page's worth. */
		{ 30000, 30000, 16, 0, 40, 0, 0, 0, 8, "T hash table entries: 256 (order: 0, 4096 bytes)\n" },
		/* The limits: the high one caps, the low one raises; both before the power of two is taken. */
		{ 30000, 30000, 4, 0, 13, 0, 0, 100, 6, "T hash table entries: 64 (order: -4, 256 bytes)\n" },
		{ 30000, 30000, 4, 10, 13, 0, 300, 0, 8, "T hash table entries: 256 (order: -2, 1024 bytes)\n" },
		/* Below a page the order is negative. */
		{ 30000, 30000, 4, 512, 13, 0, 0, 0, 9, "T hash table entries: 512 (order: -1, 2048 bytes)\n" },
	};
	for (const auto &c : cases) {
		memory_size m(c.kernel_pages, c.all_pages);
		unsigned shift = 0, mask = 0;
		size_t mark = log_mark();
		void *t = alloc_large_system_hash("T", c.bucket, c.count, c.scale, c.flags, &shift, &mask, c.low, c.high);
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_EQ(shift, c.shift);
		KT_EXPECT_EQ(mask, (1u << c.shift) - 1);
		KT_EXPECT_STREQ(console_since(mark), c.text);
		free_table(t, c.bucket << c.shift);
	}
}

/* Early tables are zeroed boot-time memory; a small one may go below a page, down to the given shift. */
KTEST(mm_large_hash, early_small_tables)
{
	kt_expect_warning("alloc_large_system_hash");
	memory_size m(3000, 3000); /* 12 MB: 3072 >> 6 = 48 buckets */
	unsigned shift = 4;
	size_t mark;
	{
		/* boot-time memory as start-up has it, before the slab allocator is up */
		scratch_bootmem node;
		mark = log_mark();
		auto *t = static_cast<u32 *>(alloc_large_system_hash("E", 4, 0, 18, HASH_EARLY | HASH_SMALL, &shift, nullptr, 0, 4096));
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_EQ(shift, 6u);
		KT_EXPECT_STREQ(console_since(mark), "E hash table entries: 64 (order: -4, 256 bytes)\n");
		static const u32 zeros[64] = {};
		KT_EXPECT_MEMEQ(t, zeros, sizeof(zeros));

		/* Less memory than the minimum asks for: the minimum. */
		memory_size tiny(0, 3000);
		shift = 4;
		KT_ASSERT_NOT_NULL(alloc_large_system_hash("E", 4, 0, 18, HASH_EARLY | HASH_SMALL, &shift, nullptr, 0, 4096));
		KT_EXPECT_EQ(shift, 4u);
	}
	memory_size tiny(0, 3000);

	/* Small without early: a warning from the allocator's source place, then the same sizing. */
	shift = 4;
	mark = log_mark();
	void *late = alloc_large_system_hash("L", 4, 0, 18, HASH_SMALL, &shift, nullptr, 0, 4096);
	KT_ASSERT_NOT_NULL(late);
	KT_EXPECT_EQ(shift, 4u);
	const char *text = console_since(mark);
	KT_EXPECT_NOT_NULL(strstr(text, "WARNING: at /usr/src/kernel/mm/page_alloc:5549 "));
	KT_EXPECT_NOT_NULL(strstr(text, "L hash table entries: 16 (order: -6, 64 bytes)\n"));
	free_table(late, PAGE_SIZE);
}

/* The process-identifier hash was sized at start-up by these rules: 4-byte buckets, one per 256 KB. */
KTEST(mm_large_hash, pid_hash_from_start_up)
{
	unsigned long mb_pages = (nr_kernel_pages + 255) & ~255ul;
	unsigned long want = mb_pages >> 6;
	unsigned shift = 4;
	while (shift < 12 && (1ul << shift) < want)
		shift++;
	KT_EXPECT_EQ(pidhash_shift, shift);
	char line[64];
	snprintf(line, sizeof(line), "PID hash table entries: %lu (order: %d, %lu bytes)\n", 1ul << shift,
		 (int)shift + 2 - 12, 4ul << shift);
	KT_EXPECT_TRUE(boot_logged(line));
}

/*
 * Too large for any block (16 and 8 MB are never asked for; the page
 * allocator's largest is 4 MB): halved until it fits, and reported at the
 * size it got. Its own suite: the table stays.
 */
KTEST(mm_large_hash_halving, a_table_that_cannot_be_had_is_halved)
{
	memory_size m(30000, 1ul << 20);
	unsigned shift = 0;
	size_t mark = log_mark();
	void *t = alloc_large_system_hash("H", 4096, 4096, 13, 0, &shift, nullptr, 0, 0);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_LE(shift, 10u);
	char want[80];
	snprintf(want, sizeof(want), "H hash table entries: %lu (order: %u, %lu bytes)\n", 1ul << shift, shift,
		 4096ul << shift);
	KT_EXPECT_STREQ(console_since(mark), want);
}
