/*
 * Memory counters: 28 page counters per zone mirrored by 28 global ones,
 * and 37 event counters. A change adds the same amount, atomically, to the
 * zone's counter and to the global one; readers see exact values (one
 * processor, no per-CPU differentials).
 */
#pragma once

#include <qarno/types.h>

enum zone_stat_item {
	NR_FREE_PAGES,
	NR_INACTIVE_ANON, /* the five LRU lists, in lruvec order */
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
	NR_VM_ZONE_STAT_ITEMS
};
static_assert(NR_VM_ZONE_STAT_ITEMS == 28);

enum vm_event_item {
	PGPGIN,
	PGPGOUT,
	PSWPIN,
	PSWPOUT,
	PGALLOC_NORMAL, /* per zone: Normal, Movable */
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
	NR_VM_EVENT_ITEMS
};
static_assert(NR_VM_EVENT_ITEMS == 37);

struct zone;

/* [a] The global page counters: each the sum of the zones'. */
extern int vm_stat[NR_VM_ZONE_STAT_ITEMS];
/* Changed with interrupts masked. */
extern unsigned long vm_event_states[NR_VM_EVENT_ITEMS];

/* Adds delta to the zone's counter and to the global one. */
void mod_zone_page_state(zone *z, zone_stat_item item, int delta);
inline void __mod_zone_page_state(zone *z, zone_stat_item item, int delta) { mod_zone_page_state(z, item, delta); }
/* A counter's value, 0 when it has gone negative. */
unsigned long zone_page_state(const zone *z, zone_stat_item item);
unsigned long global_page_state(zone_stat_item item);

void count_vm_events(vm_event_item item, unsigned long delta);
inline void count_vm_event(vm_event_item item) { count_vm_events(item, 1); }
/* The per-zone event of a zone index: Normal's counter + index. */
inline void count_zone_vm_events(vm_event_item normal_item, int zone_idx, unsigned long delta)
{
	count_vm_events((vm_event_item)(normal_item + zone_idx), delta);
}
