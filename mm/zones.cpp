/*
 * Zone watermarks and reserves: min_free_kbytes becomes each zone's min,
 * low and high marks in proportion to its managed pages, with up to two
 * page blocks set aside as the migrate reserve; lowmem_reserve_ratio
 * becomes what Normal keeps back from requests that could use Movable.
 * Their totals bound the dirtyable memory. Also the memory report of
 * allocation failures and the sysctl handlers of the three tunables.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/percpu.h>
#include <qarno/printk.h>
#include <qarno/sysctl.h>
#include <asm/bitops.h>
#include <asm/page.h>
#include "internal.h"

// Turns the tunables into per-zone limits and keeps them consistent when a tunable changes. The
// watermark and lowmem-reserve set-ups both read managed_pages and both finish in
// calculate_totalreserve_pages, which combines their results, so a change to either input must go
// through its set-up function. The sysctl handlers store the new value first and then rerun the
// matching set-up. Watermark updates are serialised by zonelists_mutex, and the changes to each
// zone are made with interrupts off. show_free_areas only reads this state and prints it.
constinit int min_free_kbytes = 1024;
// A divisor, so a larger number means a smaller reserve. There is one entry for each zone but the
// highest, which has no zone above it to guard against.
constinit int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES - 1] = { 32 };
// 0 keeps the page-set sizes derived from zone_batchsize; any other value is a divisor of the
// zone's managed pages.
constinit int percpu_pagelist_fraction;
constinit unsigned long totalram_pages, totalreserve_pages, dirty_balance_reserve, num_physpages;
constinit mutex zonelists_mutex = __MUTEX_INITIALIZER(zonelists_mutex);

namespace {

bool frame_valid(unsigned long pfn) { return pfn >= min_low_pfn && pfn < max_mapnr; }

/* Whether any frame of [start_pfn, end_pfn) has no record or is kept from the allocator. */
bool pageblock_is_reserved(unsigned long start_pfn, unsigned long end_pfn)
{
	// The range check comes first, so that the flags are read only for a frame within the record
	// limits.
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++)
		if (!frame_valid(pfn) || test_bit(PG_reserved, &pfn_to_page(pfn)->flags))
			return true;
	return false;
}

/* Up to two Movable page blocks, by the min watermark, become the zone's Reserve; further Reserve ones go back. */
void setup_zone_migrate_reserve(zone *z)
{
	// Rounded up, so a partial block at the start of the zone is never considered.
	unsigned long start_pfn = (z->zone_start_pfn + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);
	unsigned long end_pfn = z->zone_start_pfn + z->spanned_pages;
	// The min mark in page blocks, rounded up: with 1024-page blocks, 1500 pages give 2. A mark of
	// 0 gives 0, and every Reserve block then goes back to Movable.
	unsigned long reserve = (min_wmark_pages(z) + pageblock_nr_pages - 1) >> pageblock_order;
	reserve = min(2ul, reserve);

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		if (!frame_valid(pfn))
			continue;
		page *pg = pfn_to_page(pfn);
		int block_migratetype = get_pageblock_migratetype(pg);
		if (reserve > 0) {
			if (pageblock_is_reserved(pfn, min(pfn + pageblock_nr_pages, end_pfn)))
				continue;
			// Blocks already in Reserve count towards the quota, so running this again with the
			// same marks does not pile up more of them.
			if (block_migratetype == MIGRATE_RESERVE) {
				reserve--;
				continue;
			}
			if (block_migratetype == MIGRATE_MOVABLE) {
				// The block's type and its free pages must change together: the type decides where
				// pages freed later go, and the move relists those already free.
				set_pageblock_migratetype(pg, MIGRATE_RESERVE);
				move_freepages_block(z, pg, MIGRATE_RESERVE);
				reserve--;
				continue;
			}
		}
		// A Reserve block gets here only once the quota is filled, because the branch above skips
		// it otherwise.
		if (block_migratetype == MIGRATE_RESERVE) {
			set_pageblock_migratetype(pg, MIGRATE_MOVABLE);
			move_freepages_block(z, pg, MIGRATE_MOVABLE);
		}
	}
}

// Batch is a quarter of high, kept between 1 and PAGE_SHIFT * 8. With 4 KB pages, a high of 1000
// gives 96 rather than 250, and a high of 2 gives 1.
void setup_pagelist_highmark(per_cpu_pageset *p, unsigned long high)
{
	p->high = (int)high;
	p->batch = (int)max(1ul, high / 4);
	if (high / 4 > PAGE_SHIFT * 8)
		p->batch = PAGE_SHIFT * 8;
}

// Indexed by migrate type, so the order must follow the type numbers.
constexpr char MIGRATE_LETTERS[MIGRATE_TYPES] = { 'U', 'E', 'M', 'R' };

// Pages to kilobytes; with 4 KB pages, 25 becomes 100.
unsigned long k(unsigned long pages) { return pages << (PAGE_SHIFT - 10); }

} // namespace

void calculate_totalreserve_pages()
{
	unsigned long reserve_pages = 0;
	pglist_data *pgdat = NODE_DATA(0);
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = pgdat->node_zones + i;
		unsigned long r = 0;
		// Takes the largest reserve the zone holds against any request class, so the total covers
		// the strictest case. Reserves of 0 and 2048 with a high mark of 1500 make 3548, capped at
		// the zone's managed pages.
		for (int j = i; j < MAX_NR_ZONES; j++)
			r = max(r, z->lowmem_reserve[j]);
		r += high_wmark_pages(z);
		if (r > z->managed_pages)
			r = z->managed_pages;
		reserve_pages += r;
		z->dirty_balance_reserve = r;
	}
	dirty_balance_reserve = reserve_pages;
	totalreserve_pages = reserve_pages;
}

void setup_per_zone_lowmem_reserve()
{
	pglist_data *pgdat = NODE_DATA(0);
	for (int j = 0; j < MAX_NR_ZONES; j++) {
		zone *z = pgdat->node_zones + j;
		unsigned long managed_pages = z->managed_pages;
		z->lowmem_reserve[j] = 0;
		// Walks down from zone j while managed_pages adds up the zones passed, so each lower
		// zone's reserve grows with all the memory above it that the request could have used. With
		// 65536 managed pages in Movable and a ratio of 32, Normal keeps back 2048.
		for (int idx = j; idx > 0;) {
			idx--;
			// Keeps the division below from dividing by zero. The corrected value is stored in the
			// tunable itself, so later reads show 1.
			if (sysctl_lowmem_reserve_ratio[idx] < 1)
				sysctl_lowmem_reserve_ratio[idx] = 1;
			zone *lower_zone = pgdat->node_zones + idx;
			lower_zone->lowmem_reserve[j] = managed_pages / sysctl_lowmem_reserve_ratio[idx];
			managed_pages += lower_zone->managed_pages;
		}
	}
	calculate_totalreserve_pages();
}

void __setup_per_zone_wmarks()
{
	// The zone's share is the min mark; low and high add a quarter and a half of it. With 4 KB
	// pages, 4096 KB is 1024 pages, and a zone holding three quarters of the memory gets 768, 960
	// and 1152.
	unsigned long pages_min = (unsigned long)(min_free_kbytes >> (PAGE_SHIFT - 10));
	unsigned long lowmem_pages = 0;
	zone *z;
	for_each_zone(z)
		lowmem_pages += z->managed_pages;

	for_each_zone(z) {
		unsigned long flags = local_irq_save();
		/* No managed pages at all leaves every mark at 0 rather than dividing by it. */
		u64 tmp = lowmem_pages ? (u64)pages_min * z->managed_pages / lowmem_pages : 0;
		z->watermark[WMARK_MIN] = (unsigned long)tmp;
		z->watermark[WMARK_LOW] = min_wmark_pages(z) + (unsigned long)(tmp >> 2);
		z->watermark[WMARK_HIGH] = min_wmark_pages(z) + (unsigned long)(tmp >> 1);
		// Has to follow the marks, because it sizes the reserve from the new min mark.
		setup_zone_migrate_reserve(z);
		local_irq_restore(flags);
	}
	calculate_totalreserve_pages();
}

void setup_per_zone_wmarks()
{
	mutex_lock(&zonelists_mutex);
	__setup_per_zone_wmarks();
	mutex_unlock(&zonelists_mutex);
}

void setup_per_cpu_pageset()
{
	zone *z;
	for_each_populated_zone(z) {
		per_cpu_pageset *pcp = (per_cpu_pageset *)__alloc_percpu(sizeof(*pcp), alignof(per_cpu_pageset));
		BUG_ON(!pcp);
		// The set is filled in completely before z->pageset points to it; until then the zone goes
		// on using the shared boot set.
		setup_pageset(pcp, zone_batchsize(z));
		if (percpu_pagelist_fraction)
			setup_pagelist_highmark(pcp, z->managed_pages / percpu_pagelist_fraction);
		z->pageset = pcp;
	}
}

void zone_pcp_reset(zone *z)
{
	unsigned long flags = local_irq_save();
	// The boot set is a static object and must never reach free_percpu. A second reset therefore
	// does nothing.
	if (z->pageset != &boot_pageset) {
		free_percpu(z->pageset);
		z->pageset = &boot_pageset;
	}
	local_irq_restore(flags);
}

bool skip_free_areas_node(unsigned filter, int nid)
{
	/* Node 0, the only one, has memory. */
	return (filter & 1) && nid != 0;
}

void show_free_areas(unsigned filter)
{
	zone *z;
	for_each_populated_zone(z) {
		if (skip_free_areas_node(filter, 0))
			continue;
		printk("%s per-cpu:\n", z->name);
		printk("CPU %4d: hi:%5d, btch:%4d usd:%4d\n", 0, z->pageset->high, z->pageset->batch, z->pageset->count);
	}

	printk("active_anon:%lu inactive_anon:%lu isolated_anon:%lu\n"
	       " active_file:%lu inactive_file:%lu isolated_file:%lu\n"
	       " unevictable:%lu dirty:%lu writeback:%lu unstable:%lu\n"
	       " free:%lu slab_reclaimable:%lu slab_unreclaimable:%lu\n"
	       " mapped:%lu shmem:%lu pagetables:%lu bounce:%lu\n"
	       " free_cma:%lu\n",
	       global_page_state(NR_ACTIVE_ANON), global_page_state(NR_INACTIVE_ANON), global_page_state(NR_ISOLATED_ANON),
	       global_page_state(NR_ACTIVE_FILE), global_page_state(NR_INACTIVE_FILE), global_page_state(NR_ISOLATED_FILE),
	       global_page_state(NR_UNEVICTABLE), global_page_state(NR_FILE_DIRTY), global_page_state(NR_WRITEBACK),
	       global_page_state(NR_UNSTABLE_NFS), global_page_state(NR_FREE_PAGES),
	       global_page_state(NR_SLAB_RECLAIMABLE), global_page_state(NR_SLAB_UNRECLAIMABLE),
	       global_page_state(NR_FILE_MAPPED), global_page_state(NR_SHMEM), global_page_state(NR_PAGETABLE),
	       global_page_state(NR_BOUNCE), global_page_state(NR_FREE_CMA_PAGES));

	for_each_populated_zone(z) {
		if (skip_free_areas_node(filter, 0))
			continue;
		printk("%s free:%lukB min:%lukB low:%lukB high:%lukB active_anon:%lukB inactive_anon:%lukB "
		       "active_file:%lukB inactive_file:%lukB unevictable:%lukB isolated(anon):%lukB "
		       "isolated(file):%lukB present:%lukB managed:%lukB mlocked:%lukB dirty:%lukB writeback:%lukB "
		       "mapped:%lukB shmem:%lukB slab_reclaimable:%lukB slab_unreclaimable:%lukB kernel_stack:%lukB "
		       "pagetables:%lukB unstable:%lukB bounce:%lukB free_cma:%lukB writeback_tmp:%lukB "
		       "pages_scanned:%lu all_unreclaimable? %s\n",
		       z->name, k(zone_page_state(z, NR_FREE_PAGES)), k(min_wmark_pages(z)), k(low_wmark_pages(z)),
		       k(high_wmark_pages(z)), k(zone_page_state(z, NR_ACTIVE_ANON)),
		       k(zone_page_state(z, NR_INACTIVE_ANON)), k(zone_page_state(z, NR_ACTIVE_FILE)),
		       k(zone_page_state(z, NR_INACTIVE_FILE)), k(zone_page_state(z, NR_UNEVICTABLE)),
		       k(zone_page_state(z, NR_ISOLATED_ANON)), k(zone_page_state(z, NR_ISOLATED_FILE)),
		       k(z->present_pages), k(z->managed_pages), k(zone_page_state(z, NR_MLOCK)),
		       k(zone_page_state(z, NR_FILE_DIRTY)), k(zone_page_state(z, NR_WRITEBACK)),
		       k(zone_page_state(z, NR_FILE_MAPPED)), k(zone_page_state(z, NR_SHMEM)),
		       k(zone_page_state(z, NR_SLAB_RECLAIMABLE)), k(zone_page_state(z, NR_SLAB_UNRECLAIMABLE)),
		       zone_page_state(z, NR_KERNEL_STACK) * 8, k(zone_page_state(z, NR_PAGETABLE)),
		       k(zone_page_state(z, NR_UNSTABLE_NFS)), k(zone_page_state(z, NR_BOUNCE)),
		       k(zone_page_state(z, NR_FREE_CMA_PAGES)), k(zone_page_state(z, NR_WRITEBACK_TEMP)),
		       z->pages_scanned, z->all_unreclaimable ? "yes" : "no");
		printk("lowmem_reserve[]:");
		for (unsigned long r : z->lowmem_reserve)
			printk(KERN_CONT " %lu", r);
		printk(KERN_CONT "\n");
	}

	for_each_populated_zone(z) {
		if (skip_free_areas_node(filter, 0))
			continue;
		unsigned long nr[MAX_ORDER], total = 0;
		unsigned char types[MAX_ORDER];
		// The counts are copied with interrupts off and printed afterwards, so that they belong
		// together without holding interrupts off during slow output.
		unsigned long flags = local_irq_save();
		for (unsigned order = 0; order < MAX_ORDER; order++) {
			struct free_area *area = &z->free_area[order];
			nr[order] = area->nr_free;
			// A free block of order n holds 1 << n pages: 3 blocks of order 2 add 12.
			total += nr[order] << order;
			types[order] = 0;
			for (int type = 0; type < MIGRATE_TYPES; type++)
				if (!list_empty(&area->free_list[type]))
					types[order] |= 1 << type;
		}
		local_irq_restore(flags);

		printk("%s: ", z->name);
		for (unsigned order = 0; order < MAX_ORDER; order++) {
			// Prints the count times the block size; with 4 KB pages, order 2 shows as 16kB.
			printk(KERN_CONT "%lu*%lukB ", nr[order], k(1ul) << order);
			if (nr[order]) {
				char letters[MIGRATE_TYPES + 1];
				int n = 0;
				for (int type = 0; type < MIGRATE_TYPES; type++)
					if (types[order] & (1 << type))
						letters[n++] = MIGRATE_LETTERS[type];
				letters[n] = '\0';
				printk(KERN_CONT "(%s) ", letters);
			}
		}
		printk(KERN_CONT "= %lukB\n", k(total));
	}

	printk("%ld total pagecache pages\n", (long)global_page_state(NR_FILE_PAGES));
	show_swap_cache_info();
}

/* A failed write leaves the watermarks as they were and reports the parse error. */
int min_free_kbytes_sysctl_handler(ctl_table *table, int write, void *buffer, size_t *length, loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, length, ppos);
	if (rc)
		return rc;
	// Reads leave the marks alone; only a write can have changed their input.
	if (write)
		setup_per_zone_wmarks();
	return 0;
}

int lowmem_reserve_ratio_sysctl_handler(ctl_table *table, int write, void *buffer, size_t *length, loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, length, ppos);
	if (rc)
		return rc;
	// Runs after reads as well; with unchanged ratios and zone sizes it arrives at the same
	// reserves.
	setup_per_zone_lowmem_reserve();
	return 0;
}

int percpu_pagelist_fraction_sysctl_handler(ctl_table *table, int write, void *buffer, size_t *length, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, length, ppos);
	/*
	 * An empty write succeeds without storing anything, and the value
	 * holds its start-up 0 until a first write: the sizes divide by it.
	 */
	if (!write || ret < 0 || !*length || percpu_pagelist_fraction < *static_cast<int *>(table->extra1))
		return ret;
	zone *z;
	for_each_populated_zone(z) {
		// With interrupts off, nothing on this processor can use the page set between the changes
		// to high and batch.
		unsigned long flags = local_irq_save();
		setup_pagelist_highmark(z->pageset, z->managed_pages / percpu_pagelist_fraction);
		local_irq_restore(flags);
	}
	return 0;
}
