/*
 * The page and event counters and their reports (vmstat, zoneinfo,
 * buddyinfo, pagetypeinfo). A page counter moves in its zone and globally
 * together; events are counted with interrupts masked.
 */
#include "internal.h"
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>
#include <qarno/proc_fs.h>
#include <asm/atomic.h>

constinit int vm_stat[NR_VM_ZONE_STAT_ITEMS];
constinit unsigned long vm_event_states[NR_VM_EVENT_ITEMS];

void count_vm_events(vm_event_item item, unsigned long delta)
{
	guard<irqsave> g;
	vm_event_states[item] += delta;
}

void all_vm_events(unsigned long *ret)
{
	guard<irqsave> g;
	memcpy(ret, vm_event_states, sizeof(vm_event_states));
}

/* The /proc/vmstat names: the page counters, the two dirty limits, then the events. */
static constexpr const char *vmstat_text[] = {
	"nr_free_pages", "nr_inactive_anon", "nr_active_anon", "nr_inactive_file", "nr_active_file",
	"nr_unevictable", "nr_mlock", "nr_anon_pages", "nr_mapped", "nr_file_pages", "nr_dirty",
	"nr_writeback", "nr_slab_reclaimable", "nr_slab_unreclaimable", "nr_page_table_pages",
	"nr_kernel_stack", "nr_unstable", "nr_bounce", "nr_vmscan_write", "nr_vmscan_immediate_reclaim",
	"nr_writeback_temp", "nr_isolated_anon", "nr_isolated_file", "nr_shmem", "nr_dirtied",
	"nr_written", "nr_anon_transparent_hugepages", "nr_free_cma",
	"nr_dirty_threshold", "nr_dirty_background_threshold",
	"pgpgin", "pgpgout", "pswpin", "pswpout", "pgalloc_normal", "pgalloc_movable", "pgfree",
	"pgactivate", "pgdeactivate", "pgfault", "pgmajfault", "pgrefill_normal", "pgrefill_movable",
	"pgsteal_kswapd_normal", "pgsteal_kswapd_movable", "pgsteal_direct_normal",
	"pgsteal_direct_movable", "pgscan_kswapd_normal", "pgscan_kswapd_movable",
	"pgscan_direct_normal", "pgscan_direct_movable", "pgscan_direct_throttle", "pginodesteal",
	"slabs_scanned", "kswapd_inodesteal", "kswapd_low_wmark_hit_quickly",
	"kswapd_high_wmark_hit_quickly", "pageoutrun", "allocstall", "pgrotated",
	"unevictable_pgs_culled", "unevictable_pgs_scanned", "unevictable_pgs_rescued",
	"unevictable_pgs_mlocked", "unevictable_pgs_munlocked", "unevictable_pgs_cleared",
	"unevictable_pgs_stranded",
};
constexpr int NR_VMSTAT_ITEMS = NR_VM_ZONE_STAT_ITEMS + 2 + NR_VM_EVENT_ITEMS;
static_assert(sizeof(vmstat_text) / sizeof(vmstat_text[0]) == NR_VMSTAT_ITEMS && NR_VMSTAT_ITEMS == 67);

namespace {

/* Each start takes a fresh snapshot, so one read's lines agree with each other. */
void *vmstat_start(seq_file *m, loff_t *pos)
{
	if (*pos >= NR_VMSTAT_ITEMS)
		return nullptr;
	unsigned long *v = static_cast<unsigned long *>(kmalloc(NR_VMSTAT_ITEMS * sizeof(unsigned long), GFP_KERNEL));
	m->private_data = v;
	if (!v)
		return ERR_PTR(-ENOMEM);
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		v[i] = global_page_state((zone_stat_item)i);
	global_dirty_limits(&v[NR_VM_ZONE_STAT_ITEMS + 1], &v[NR_VM_ZONE_STAT_ITEMS]);
	unsigned long *ev = v + NR_VM_ZONE_STAT_ITEMS + 2;
	all_vm_events(ev);
	/* Counted in 512-byte sectors, reported in KB. */
	ev[PGPGIN] /= 2;
	ev[PGPGOUT] /= 2;
	return v + *pos;
}

void *vmstat_next(seq_file *m, void *, loff_t *pos)
{
	(*pos)++;
	if (*pos >= NR_VMSTAT_ITEMS)
		return nullptr;
	return static_cast<unsigned long *>(m->private_data) + *pos;
}

int vmstat_show(seq_file *m, void *arg)
{
	unsigned long *l = static_cast<unsigned long *>(arg);
	unsigned long off = l - static_cast<unsigned long *>(m->private_data);
	seq_printf(m, "%s %lu\n", vmstat_text[off], *l);
	return 0;
}

void vmstat_stop(seq_file *m, void *)
{
	kfree(m->private_data);
	m->private_data = nullptr;
}

/* One node: the node for position 0, nothing after it. */
void *frag_start(seq_file *, loff_t *pos) { return *pos ? nullptr : NODE_DATA(0); }
void *frag_next(seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return nullptr;
}
void frag_stop(seq_file *, void *) {}

/* Each populated zone printed with interrupts masked, so it is seen in one state. */
template <typename Print> void walk_zones(seq_file *m, pglist_data *pgdat, Print print)
{
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		if (!populated_zone(z))
			continue;
		guard<irqsave> g;
		print(m, pgdat, z);
	}
}

int frag_show(seq_file *m, void *arg)
{
	walk_zones(m, static_cast<pglist_data *>(arg), [](seq_file *m, pglist_data *pgdat, zone *z) {
		seq_printf(m, "Node %d, zone %8s ", pgdat->node_id, z->name);
		for (unsigned order = 0; order < MAX_ORDER; ++order)
			seq_printf(m, "%6lu ", z->free_area[order].nr_free);
		seq_putc(m, '\n');
	});
	return 0;
}

int pagetypeinfo_show(seq_file *m, void *arg)
{
	pglist_data *pgdat = static_cast<pglist_data *>(arg);
	if (!pgdat->node_present_pages)
		return 0;
	seq_printf(m, "Page block order: %d\n", pageblock_order);
	seq_printf(m, "Pages per block:  %lu\n", pageblock_nr_pages);
	seq_putc(m, '\n');

	seq_printf(m, "%-43s ", "Free pages count per migrate type at order");
	for (unsigned order = 0; order < MAX_ORDER; ++order)
		seq_printf(m, "%6d ", order);
	seq_putc(m, '\n');
	walk_zones(m, pgdat, [](seq_file *m, pglist_data *pgdat, zone *z) {
		for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++) {
			seq_printf(m, "Node %4d, zone %8s, type %12s ", pgdat->node_id, z->name,
				   migratetype_names[mtype]);
			for (unsigned order = 0; order < MAX_ORDER; ++order) {
				unsigned long n = 0;
				const list_head *head = &z->free_area[order].free_list[mtype];
				for (const list_head *p = head->next; p != head; p = p->next)
					n++;
				seq_printf(m, "%6lu ", n);
			}
			seq_putc(m, '\n');
		}
	});

	seq_printf(m, "\n%-23s", "Number of blocks type ");
	for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++)
		seq_printf(m, "%12s ", migratetype_names[mtype]);
	seq_putc(m, '\n');
	walk_zones(m, pgdat, [](seq_file *m, pglist_data *pgdat, zone *z) {
		unsigned long count[MIGRATE_TYPES] = {};
		unsigned long end = z->zone_start_pfn + z->spanned_pages;
		for (unsigned long pfn = z->zone_start_pfn; pfn < end; pfn += pageblock_nr_pages) {
			if (pfn < min_low_pfn || pfn >= max_mapnr)
				continue;
			int mtype = get_pageblock_migratetype(pfn_to_page(pfn));
			if (mtype < MIGRATE_TYPES)
				count[mtype]++;
		}
		seq_printf(m, "Node %d, zone %8s ", pgdat->node_id, z->name);
		for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++)
			seq_printf(m, "%12lu ", count[mtype]);
		seq_putc(m, '\n');
	});
	return 0;
}

int zoneinfo_show(seq_file *m, void *arg)
{
	walk_zones(m, static_cast<pglist_data *>(arg), [](seq_file *m, pglist_data *pgdat, zone *z) {
		seq_printf(m, "Node %d, zone %8s", pgdat->node_id, z->name);
		seq_printf(m,
			   "\n  pages free     %lu"
			   "\n        min      %lu"
			   "\n        low      %lu"
			   "\n        high     %lu"
			   "\n        scanned  %lu"
			   "\n        spanned  %lu"
			   "\n        present  %lu"
			   "\n        managed  %lu",
			   zone_page_state(z, NR_FREE_PAGES), min_wmark_pages(z), low_wmark_pages(z),
			   high_wmark_pages(z), z->pages_scanned, z->spanned_pages, z->present_pages,
			   z->managed_pages);
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
			seq_printf(m, "\n    %-12s %lu", vmstat_text[i], zone_page_state(z, (zone_stat_item)i));
		seq_printf(m, "\n        protection: (%lu", z->lowmem_reserve[0]);
		for (int i = 1; i < MAX_NR_ZONES; i++)
			seq_printf(m, ", %lu", z->lowmem_reserve[i]);
		seq_printf(m, ")\n  pagesets");
		per_cpu_pageset *pset = z->pageset;
		seq_printf(m,
			   "\n    cpu: %i"
			   "\n              count: %i"
			   "\n              high:  %i"
			   "\n              batch: %i",
			   0, pset->count, pset->high, pset->batch);
		seq_printf(m,
			   "\n  all_unreclaimable: %u"
			   "\n  start_pfn:         %lu"
			   "\n  inactive_ratio:    %u",
			   (unsigned)z->all_unreclaimable, z->zone_start_pfn, z->inactive_ratio);
		seq_putc(m, '\n');
	});
	return 0;
}

} // namespace

constinit const seq_operations vmstat_op = { vmstat_start, vmstat_stop, vmstat_next, vmstat_show };
constinit const seq_operations zoneinfo_op = { frag_start, frag_stop, frag_next, zoneinfo_show };
constinit const seq_operations fragmentation_op = { frag_start, frag_stop, frag_next, frag_show };
constinit const seq_operations pagetypeinfo_op = { frag_start, frag_stop, frag_next, pagetypeinfo_show };

namespace {
int vmstat_open(inode *, file *f) { return seq_open(f, &vmstat_op); }
int zoneinfo_open(inode *, file *f) { return seq_open(f, &zoneinfo_op); }
int fragmentation_open(inode *, file *f) { return seq_open(f, &fragmentation_op); }
int pagetypeinfo_open(inode *, file *f) { return seq_open(f, &pagetypeinfo_op); }
} // namespace

constinit const file_operations proc_vmstat_file_operations = seq_file_operations(vmstat_open);
constinit const file_operations proc_zoneinfo_file_operations = seq_file_operations(zoneinfo_open);
constinit const file_operations fragmentation_file_operations = seq_file_operations(fragmentation_open);
constinit const file_operations pagetypeinfo_file_ops = seq_file_operations(pagetypeinfo_open);

static int __init setup_vmstat()
{
	proc_create("buddyinfo", 0444, nullptr, &fragmentation_file_operations);
	proc_create("pagetypeinfo", 0444, nullptr, &pagetypeinfo_file_ops);
	proc_create("vmstat", 0444, nullptr, &proc_vmstat_file_operations);
	proc_create("zoneinfo", 0444, nullptr, &proc_zoneinfo_file_operations);
	return 0;
}
device_initcall(setup_vmstat, 085);
