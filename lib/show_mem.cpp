/*
 * The memory report: the zones' state, then how the page frames are used.
 * The page records are read without a lock, so the counts are a snapshot.
 */
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>

void show_mem_pages(page *first, unsigned long nr)
{
	unsigned long total = 0, reserved = 0, shared = 0, nonshared = 0;
	for (unsigned long i = 0; i < nr; i++) {
		page *pg = first + i;
		total++;
		if (pg->flags & (1ul << PG_reserved)) {
			reserved++;
			continue;
		}
		int count = compound_head(pg)->_count;
		if (count == 1)
			nonshared++;
		else if (count > 1)
			shared += count - 1;
	}
	printk("%lu pages RAM\n", total);
	printk("%lu pages reserved\n", reserved);
	printk("%lu pages shared\n", shared);
	printk("%lu pages non-shared\n", nonshared);
}

void show_mem(unsigned filter)
{
	printk("Mem-Info:\n");
	show_free_areas(filter);
	pglist_data *pgdat = NODE_DATA(0);
	unsigned long start = pgdat->node_start_pfn;
	unsigned long end = start + pgdat->node_spanned_pages;
	if (end > max_mapnr)
		end = max_mapnr;
	show_mem_pages(mem_map ? pfn_to_page(start) : nullptr, end > start && mem_map ? end - start : 0);
}
