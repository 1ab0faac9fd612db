/*
 * Memory statistics: 28 page counters per zone with their global sums, and
 * 37 event counters, named by the /proc/vmstat names. A page counter
 * changes in its zone and globally by the same amount, each with an atomic
 * add; readers see exact values (no per-processor differentials).
 */
#pragma once

#include <qarno/types.h>

enum zone_stat_item {
	NR_FREE_PAGES,
	NR_LRU_BASE,
	NR_INACTIVE_ANON = NR_LRU_BASE,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_MLOCK,
	NR_ANON_PAGES,
	NR_FILE_MAPPED,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_SLAB_RECLAIMABLE,
	NR_SLAB_UNRECLAIMABLE,
	NR_PAGETABLE,
	NR_KERNEL_STACK,
	NR_UNSTABLE_NFS,
	NR_BOUNCE,
	NR_VMSCAN_WRITE,
	NR_VMSCAN_IMMEDIATE,
	NR_WRITEBACK_TEMP,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	NR_SHMEM,
	NR_DIRTIED,
	NR_WRITTEN,
	NR_ANON_TRANSPARENT_HUGEPAGES,
	NR_FREE_CMA_PAGES,
	NR_VM_ZONE_STAT_ITEMS,
};
static_assert(NR_FILE_PAGES == 9 && NR_SHMEM == 23 && NR_VM_ZONE_STAT_ITEMS == 28);

enum vm_event_item {
	PGPGIN,
	PGPGOUT,
	PSWPIN,
	PSWPOUT,
	PGALLOC_NORMAL,
	PGALLOC_MOVABLE,
	PGFREE,
	PGACTIVATE,
	PGDEACTIVATE,
	PGFAULT,
	PGMAJFAULT,
	PGREFILL_NORMAL,
	PGREFILL_MOVABLE,
	PGSTEAL_KSWAPD_NORMAL,
	PGSTEAL_KSWAPD_MOVABLE,
	PGSTEAL_DIRECT_NORMAL,
	PGSTEAL_DIRECT_MOVABLE,
	PGSCAN_KSWAPD_NORMAL,
	PGSCAN_KSWAPD_MOVABLE,
	PGSCAN_DIRECT_NORMAL,
	PGSCAN_DIRECT_MOVABLE,
	PGSCAN_DIRECT_THROTTLE,
	PGINODESTEAL,
	SLABS_SCANNED,
	KSWAPD_INODESTEAL,
	KSWAPD_LOW_WMARK_HIT_QUICKLY,
	KSWAPD_HIGH_WMARK_HIT_QUICKLY,
	PAGEOUTRUN,
	ALLOCSTALL,
	PGROTATED,
	UNEVICTABLE_PGCULLED,
	UNEVICTABLE_PGSCANNED,
	UNEVICTABLE_PGRESCUED,
	UNEVICTABLE_PGMLOCKED,
	UNEVICTABLE_PGMUNLOCKED,
	UNEVICTABLE_PGCLEARED,
	UNEVICTABLE_PGSTRANDED,
	NR_VM_EVENT_ITEMS,
};
static_assert(PGROTATED == 59 - 30 && NR_VM_EVENT_ITEMS == 37);

struct zone;
struct page;

/* [a] The global page counters: each the sum of the zones'. */
extern int vm_stat[NR_VM_ZONE_STAT_ITEMS];
extern unsigned long vm_event_states[NR_VM_EVENT_ITEMS];

/*
 * mod_zone_page_state, its page and interrupts-masked forms and
 * zone_page_state are inline in mmzone.h, after the zone.
 */

/* Reported clamped at 0. */
inline unsigned long global_page_state(zone_stat_item item)
{
	int x = __atomic_load_n(&vm_stat[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : x;
}

void count_vm_events(vm_event_item item, unsigned long delta);
inline void count_vm_event(vm_event_item item) { count_vm_events(item, 1); }
/* For callers that mask interrupts already. */
inline void __count_vm_events(vm_event_item item, unsigned long delta) { vm_event_states[item] += delta; }
inline void __count_vm_event(vm_event_item item) { __count_vm_events(item, 1); }
/* The per-zone event of a zone index: Normal's counter + index. */
inline void count_zone_vm_events(vm_event_item normal_item, int zone_idx, unsigned long delta)
{
	count_vm_events((vm_event_item)(normal_item + zone_idx), delta);
}
inline void __count_zone_vm_events(vm_event_item normal_item, int zone_idx, unsigned long delta)
{
	__count_vm_events((vm_event_item)(normal_item + zone_idx), delta);
}

/* Zeroes ret and adds the event counters into it. */
void all_vm_events(unsigned long *ret);

/* The four reports as sequential files: one line per counter, or the node's zones. */
struct seq_operations;
struct file_operations;
extern const seq_operations vmstat_op, zoneinfo_op, fragmentation_op, pagetypeinfo_op;
extern const file_operations proc_vmstat_file_operations, proc_zoneinfo_file_operations,
	fragmentation_file_operations, pagetypeinfo_file_ops;
