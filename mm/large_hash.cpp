/*
 * Sizing and allocating the large hash tables of start-up. Counts are
 * worked out in 64 bits: memory sizes shifted by the caller's scale and
 * multiplied by its bucket size cannot wrap before they are bounded.
 */
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/large_hash.h>
#include <qarno/math64.h>
#include <qarno/mm.h>
#include <qarno/printk.h>

namespace {

constexpr unsigned MAX_ORDER = 11;
/* No table has more buckets; sized counts are capped here before they are rounded. */
constexpr u64 MAX_ENTRIES = 0x80000000ull;

u64 roundup_pow_of_two(u64 n) { return n <= 1 ? 1 : 1ull << fls64(n - 1); }

/* One bucket per 2^scale bytes of low memory, counted in whole megabytes. */
u64 entries_for_memory(int scale)
{
	u64 n = ((u64)nr_kernel_pages + 255) & ~255ull;
	if (scale > (int)PAGE_SHIFT)
		return scale - PAGE_SHIFT < 64 ? n >> (scale - PAGE_SHIFT) : 0;
	unsigned shift = PAGE_SHIFT - scale;
	return shift >= 32 || n > (MAX_ENTRIES >> shift) ? MAX_ENTRIES : n << shift;
}

/* The smallest order of pages that holds size bytes (MAX_ORDER or more: none). */
unsigned size_order(u64 size)
{
	unsigned order = 0;
	while (order < MAX_ORDER && (u64)PAGE_SIZE << order < size)
		order++;
	return order;
}

} // namespace

void *__init alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
				     int scale, int flags, unsigned *hash_shift, unsigned *hash_mask,
				     unsigned long low_limit, unsigned long high_limit)
{
	u64 n = numentries;
	if (!n) {
		n = entries_for_memory(scale);
		if (flags & HASH_SMALL) {
			if (!(flags & HASH_EARLY))
				warn_slowpath_null(WARN_SITE("mm/page_alloc"), 5549);
			if (!(n >> *hash_shift))
				n = 1ull << *hash_shift;
		} else if (n * bucketsize < PAGE_SIZE) {
			n = PAGE_SIZE / bucketsize;
		}
	}
	n = roundup_pow_of_two(n);

	u64 max = high_limit;
	if (!max) {
		max = (u64)nr_all_pages << PAGE_SHIFT >> 4;
		do_div(max, bucketsize);
	}
	if (max > MAX_ENTRIES)
		max = MAX_ENTRIES;
	if (n < low_limit)
		n = low_limit;
	if (n > max)
		n = max;
	unsigned log2qty = n ? fls64(n) - 1 : 0;

	void *table = nullptr;
	u64 size;
	do {
		size = (u64)bucketsize << log2qty;
		if (size > ~0ul)
			continue;
		if (flags & HASH_EARLY)
			table = __alloc_bootmem_nopanic(size, SMP_CACHE_BYTES, BOOTMEM_GOAL);
		else if (size_order(size) < MAX_ORDER)
			table = alloc_pages_exact(size, GFP_ATOMIC);
	} while (!table && size > PAGE_SIZE && --log2qty);

	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);
	printk(KERN_INFO "%s hash table entries: %ld (order: %d, %lu bytes)\n", tablename, 1l << log2qty,
	       fls64(size) - 1 - PAGE_SHIFT, (unsigned long)size);
	if (hash_shift)
		*hash_shift = log2qty;
	if (hash_mask)
		*hash_mask = (1u << log2qty) - 1;
	return table;
}
