/*
 * The zone list of the node: its populated zones, highest index first,
 * ended by a null zone; allocations walk it from the top down to the
 * highest zone their flags allow. Built at start-up (start_kernel step 8)
 * with the boot page set, which every zone uses until it gets its own.
 */
#include <qarno/gfp.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/start_kernel.h>
#include "internal.h"

constinit per_cpu_pageset boot_pageset;
constinit int current_zonelist_order;
constinit const char zonelist_order_name[3][8] = { "Default", "Node", "Zone" };
constinit unsigned long vm_total_pages;
constinit int page_group_by_mobility_disabled;

namespace {

constexpr int ZONELIST_ORDER_ZONE = 2;

int build_zonelists_node(pglist_data *pgdat, zonelist *zl, int nr_zones)
{
	for (int zone_type = MAX_NR_ZONES - 1; zone_type >= 0; zone_type--) {
		zone *z = pgdat->node_zones + zone_type;
		if (populated_zone(z))
			zl->_zonerefs[nr_zones++] = { z, zone_type };
	}
	return nr_zones;
}

} // namespace

void setup_pageset(per_cpu_pageset *p, unsigned long batch)
{
	p->count = 0;
	p->high = (int)(6 * batch);
	p->batch = (int)max(1ul, batch);
	for (list_head &l : p->lists)
		INIT_LIST_HEAD(&l);
}

void build_zonelists(pglist_data *pgdat)
{
	zonelist *zl = &pgdat->node_zonelists[0];
	int j = build_zonelists_node(pgdat, zl, 0);
	zl->_zonerefs[j] = { nullptr, 0 };
	zl->zlcache_ptr = nullptr;
}

void __build_all_zonelists(pglist_data *self)
{
	if (self && self->node_id != 0)
		build_zonelists(self);
	build_zonelists(&contig_page_data);
	setup_pageset(&boot_pageset, 0);
}

void build_all_zonelists(pglist_data *pgdat, zone *)
{
	current_zonelist_order = ZONELIST_ORDER_ZONE;
	if (system_state == SYSTEM_BOOTING) {
		__build_all_zonelists(nullptr);
	} else {
		unsigned long flags = local_irq_save();
		__build_all_zonelists(pgdat);
		local_irq_restore(flags);
	}
	vm_total_pages = nr_free_pagecache_pages();
	/* Fewer than four page blocks above the high watermarks: grouping by mobility cannot pay off. */
	page_group_by_mobility_disabled = vm_total_pages < pageblock_nr_pages * MIGRATE_TYPES;
	printk("Built %i zonelists in %s order, mobility grouping %s.  Total pages: %ld\n", 1,
	       zonelist_order_name[current_zonelist_order], page_group_by_mobility_disabled ? "off" : "on",
	       (long)vm_total_pages);
}

/* Nothing to do on one processor: there is no processor to take pages back from. */
void page_alloc_init() {}

unsigned long nr_free_zone_pages(int offset)
{
	unsigned long sum = 0;
	zoneref *zr;
	zone *z;
	for_each_zone_zonelist(z, zr, node_zonelist(0, GFP_KERNEL), offset) {
		unsigned long size = z->managed_pages, high = high_wmark_pages(z);
		if (size > high)
			sum += size - high;
	}
	return sum;
}

unsigned long nr_free_buffer_pages() { return nr_free_zone_pages(ZONE_NORMAL); }
unsigned long nr_free_pagecache_pages() { return nr_free_zone_pages(ZONE_MOVABLE); }
