/*
 * Page-block flags: 3 bits per block of 1024 pages in the zone's bitmap,
 * counted from the zone's first frame rounded down to a block, holding
 * the block's migrate type.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <asm/bitops.h>
#include "internal.h"

namespace {

unsigned long pfn_to_bitidx(const zone *z, unsigned long pfn)
{
	pfn -= z->zone_start_pfn & ~(pageblock_nr_pages - 1);
	return (pfn >> pageblock_order) * NR_PAGEBLOCK_BITS;
}

} // namespace

unsigned long get_pageblock_flags_group(page *pg, int start_bitidx, int end_bitidx)
{
	/* Read on every page freed: the group in one shift, from two words when it straddles them. */
	const zone *z = page_zone(pg);
	unsigned long first = pfn_to_bitidx(z, page_to_pfn(pg)) + (unsigned long)start_bitidx;
	unsigned n = (unsigned)(end_bitidx - start_bitidx + 1), shift = first % BITS_PER_LONG;
	const unsigned long *w = z->pageblock_flags + first / BITS_PER_LONG;
	unsigned long bits = w[0] >> shift;
	if (shift + n > BITS_PER_LONG)
		bits |= w[1] << (BITS_PER_LONG - shift);
	return bits & ((1ul << n) - 1);
}

void set_pageblock_flags_group(page *pg, unsigned long flags, int start_bitidx, int end_bitidx)
{
	zone *z = page_zone(pg);
	unsigned long pfn = page_to_pfn(pg), bitidx = pfn_to_bitidx(z, pfn), value = 1;
	BUG_ON(!zone_spans_pfn(z, pfn));
	for (; start_bitidx <= end_bitidx; start_bitidx++, value <<= 1) {
		if (flags & value)
			__set_bit(bitidx + start_bitidx, z->pageblock_flags);
		else
			__clear_bit(bitidx + start_bitidx, z->pageblock_flags);
	}
}

void set_pageblock_migratetype(page *pg, int migratetype)
{
	if (unlikely(page_group_by_mobility_disabled))
		migratetype = MIGRATE_UNMOVABLE;
	set_pageblock_flags_group(pg, (unsigned long)migratetype, PB_migrate, PB_migrate_end);
}
