/*
 * The LRU lists of the zones and the page vectors that feed them
 * (mm/swap.cpp), and the swap cache's mappings. A page is on exactly one
 * list when PG_lru is set, the one its flags name (page_lru). Additions
 * wait in per-processor vectors of 14 pages until the vector fills or is
 * drained.
 *
 * Locks: [L] the zone's LRU lock: interrupts masked. The add and
 * deactivate vectors are used from process context only; the rotate
 * vector is filled from writeback completion (any context) with
 * interrupts masked.
 */
#pragma once

#include <qarno/bug.h>
#include <qarno/mmzone.h>
#include <qarno/page-flags.h>
#include <qarno/pagevec.h>
#include <qarno/uio.h>
#include <asm/pgtable-bits.h>

/* The list a page's flags name. */
inline lru_list page_lru_base_type(const page *p) { return PageSwapBacked(p) ? LRU_INACTIVE_ANON : LRU_INACTIVE_FILE; }
inline lru_list page_lru(const page *p)
{
	if (PageUnevictable(p))
		return LRU_UNEVICTABLE;
	return lru_list(page_lru_base_type(p) + (PageActive(p) ? LRU_ACTIVE : 0));
}
inline bool is_file_lru(lru_list l) { return l == LRU_INACTIVE_FILE || l == LRU_ACTIVE_FILE; }
inline bool is_active_lru(lru_list l) { return l == LRU_ACTIVE_ANON || l == LRU_ACTIVE_FILE; }

/* [L] held: link at the head, unlink, with the counters. */
inline void add_page_to_lru_list(page *p, ::lruvec *lv, lru_list l)
{
	list_add(&p->lru, &lv->lists[l]);
	__mod_zone_page_state(page_zone(p), zone_stat_item(int(NR_LRU_BASE) + l), 1);
}
inline void del_page_from_lru_list(page *p, ::lruvec *, lru_list l)
{
	list_del(&p->lru);
	__mod_zone_page_state(page_zone(p), zone_stat_item(int(NR_LRU_BASE) + l), -1);
}

void __pagevec_lru_add(pagevec *pvec, lru_list l);
extern pagevec lru_add_pvecs[NR_LRU_LISTS];
/* Inline, as it runs for every new page; a full vector is flushed out of line. */
inline void __lru_cache_add(page *p, lru_list l)
{
	pagevec *pvec = &lru_add_pvecs[l];
	get_page(p);
	if (unlikely(!pagevec_space(pvec)))
		__pagevec_lru_add(pvec, l);
	pagevec_add(pvec, p);
}
inline void lru_cache_add_lru(page *p, lru_list l)
{
	if (PageActive(p))
		clear_page_bit(p, PG_active);
	else if (PageUnevictable(p))
		clear_page_bit(p, PG_unevictable);
	BUG_ON(PageLRU(p));
	__lru_cache_add(p, l);
}
inline void lru_cache_add_file(page *p) { __lru_cache_add(p, LRU_INACTIVE_FILE); }
inline void lru_cache_add_anon(page *p) { __lru_cache_add(p, LRU_INACTIVE_ANON); }
/* Runs move(page, its zone's lruvec, arg) on each page under the LRU lock, then releases the vector. */
void pagevec_lru_move_fn(pagevec *pvec, void (*move)(page *p, ::lruvec *lv, void *arg), void *arg);

void mark_page_accessed(page *p);
void activate_page(page *p);
void deactivate_page(page *p);
void rotate_reclaimable_page(page *p);
void add_page_to_unevictable_list(page *p);

void lru_add_drain();
void lru_add_drain_cpu(int cpu);
/* The per-processor work of lru_add_drain_all; the work record is not used. */
struct work_item;
void lru_add_drain_per_cpu(work_item *dummy);
int lru_add_drain_all();

void release_pages(page **pages, int nr, int cold);
void put_pages_list(list_head *pages);
int get_kernel_pages(const kvec *kiov, int nr_segs, int write, page **pages);
int get_kernel_page(unsigned long start, int write, page **pages);

int isolate_lru_page(page *p);
void putback_lru_page(page *p);
bool page_evictable(page *p);
void check_move_unevictable_pages(page **pages, int nr_pages);

/*
 * Reclaim's removal of a locked, clean page that only the cache and the
 * caller hold: 1 when it left the cache (the caller's reference is then
 * the last), else 0.
 */
int remove_mapping(address_space *mapping, page *p);


/* A compound page's destructor, kept in its second page. */
inline compound_page_dtor *get_compound_page_dtor(page *head) { return head[1].compound_dtor; }

/* The swap cache: one mapping per swap area, named by bits 25-29 of a swap entry. */
constexpr int NR_SWAP_SPACES = 32;
constexpr unsigned SWP_TYPE_SHIFT = 25;
extern address_space swapper_spaces[NR_SWAP_SPACES];
inline address_space *swap_address_space(unsigned long entry) { return &swapper_spaces[(entry >> SWP_TYPE_SHIFT) & 31]; }

/*
 * Swap entries in page tables: a not-present entry that is not none names
 * a swap slot. swap_duplicate takes one more reference on the slot (0, or
 * -ENOMEM when its count needs a continuation page, which
 * add_swap_count_continuation then allocates: 0 or -ENOMEM);
 * free_swap_and_cache drops one and the cached page with the last (1, or
 * 0 for an entry that names no slot).
 */
int swap_duplicate(unsigned long entry);
int add_swap_count_continuation(unsigned long entry, gfp_t gfp);
int free_swap_and_cache(unsigned long entry);
/*
 * Reclaim's side of the swap cache: free usable slots and all usable
 * slots ([a]); add_to_swap gives a locked anonymous page a slot and puts
 * it in the cache, dirty (1, or 0 when swap is full);
 * __delete_from_swap_cache takes it out (interrupts masked) and
 * swapcache_free then releases the slot's cache reference;
 * try_to_free_swap drops a locked page's slot when nothing else needs it
 * (1 when it did).
 */
extern long nr_swap_pages;
extern long total_swap_pages;
int add_to_swap(page *pg);
void __delete_from_swap_cache(page *pg);
void swapcache_free(unsigned long entry);
int try_to_free_swap(page *pg);
/* Releases a page taken out of a page table, and its swap-cache copy when that was the last user. */
void free_page_and_swap_cache(page *pg);
struct backing_dev_info;
/* The device of every swap-cache mapping. */
extern backing_dev_info swap_backing_dev_info;

/* Swap read-ahead takes 2^page_cluster slots together (sysctl vm "page-cluster"). */
extern int page_cluster;
/* Start-up of the swap cache's mappings and of page_cluster, from kswapd_init. */
void swap_setup();

/*
 * Whether a locked anonymous page may be written in place by its mapper:
 * it is mapped once and no swap slot holds another copy of it.
 */
int reuse_swap_page(page *pg);
/* The fault on a swap entry: the page read back and mapped; VM_FAULT_* bits. */
int do_swap_page(mm_struct *mm, vm_area_struct *vma, unsigned long addr, pte_t *ptep, pgd_t *slot,
		 unsigned flags, pte_t orig_pte);

/*
 * Swap areas (mm/swapfile.cpp): up to 32 block devices or files divided
 * into page-sized slots, slot 0 the area's header. Each slot has a byte
 * in the area's swap map: its reference count (page-table entries, tmpfs,
 * pages being read) in the low six bits, SWAP_MAP_HAS_CACHE while a
 * swap-cache page exists or is being added for it, SWAP_MAP_CONTINUED when
 * higher digits of the count sit in continuation pages.
 *
 * Locks: swapon_mutex, then swap_lock, then an area's lock (all spin
 * locks are empty here).
 */
constexpr int MAX_SWAPFILES = NR_SWAP_SPACES;

constexpr unsigned long SWAP_AREA_USED = 0x1, SWAP_AREA_WRITEOK = 0x2, SWAP_AREA_DISCARDABLE = 0x4,
			SWAP_AREA_DISCARDING = 0x8, SWAP_AREA_SOLIDSTATE = 0x10, SWAP_AREA_CONTINUED = 0x20,
			SWAP_AREA_BLKDEV = 0x40, SWAP_AREA_FILE = 0x80, SWAP_AREA_SCANNING = 0x100;

constexpr unsigned char SWAP_MAP_COUNT_MAX = 0x3e, SWAP_MAP_BAD_SLOT = 0x3f, SWAP_MAP_HAS_CACHE = 0x40,
			SWAP_MAP_CONTINUED = 0x80, SWAP_MAP_SHMEM_USE = 0xbf, SWAP_CONT_DIGIT_MAX = 0x7f;

/* Slots [start_page, start_page + nr_pages) lie at the device's page-sized blocks from start_block. */
struct swap_extent {
	list_head list;
	unsigned long start_page;
	unsigned long nr_pages;
	u64 start_block;
};

struct block_device;
struct file;
struct swap_area {
	unsigned long flags;           /* SWAP_AREA_*, and SWAP_AREA_SCANNING per scan in progress */
	short prio;
	signed char type;              /* own index in swap_info */
	signed char next;              /* next area in priority order, -1 at the end */
	unsigned max;                  /* slots, the header included */
	unsigned char *swap_map;
	unsigned lowest_bit;           /* lowest slot that may be free */
	unsigned highest_bit;          /* highest slot that may be free; 0: full or going */
	unsigned pages;                /* usable slots */
	unsigned inuse_pages;
	unsigned cluster_next;         /* where the next scan starts */
	unsigned cluster_nr;           /* allocations left in the current cluster */
	unsigned lowest_alloc, highest_alloc;
	swap_extent *curr_swap_extent; /* where the last lookup succeeded */
	swap_extent first_swap_extent; /* also the head of the extent list */
	block_device *bdev;
	file *swap_file;
	unsigned old_block_size;
};

struct swap_list_t {
	int head; /* highest priority area, -1: none */
	int next; /* where the next allocation starts */
};

extern swap_area *swap_info[MAX_SWAPFILES];
extern int nr_swapfiles;
extern swap_list_t swap_list;
/* Free usable slots of all writable areas, and all their usable slots. */
extern long nr_swap_pages;
extern long total_swap_pages;

/*
 * Disks for swap files whose filesystem has none under it, which swapon
 * otherwise refuses as all holes: set only by the test programs' support
 * (tests/mm/swap_file_disk.cpp), whose swap files live in the root.
 */
struct swap_file_disk_ops {
	block_device *(*create)(unsigned long nr_blocks); /* null when memory is short */
	void (*destroy)(block_device *bdev);
};
extern const swap_file_disk_ops *swap_file_disks;

/* Whether more than half of the swap space is in use. */
inline bool vm_swap_full() { return nr_swap_pages * 2 < total_swap_pages; }

/* Slot references (entries as qarno/swapops.h names them). */
unsigned long get_swap_page();
unsigned long get_swap_page_of_type(int type);
int swap_shmem_alloc(unsigned long entry);
int swapcache_prepare(unsigned long entry);
void swap_free(unsigned long entry);
void swapcache_free(unsigned long entry);
int page_swapcount(page *pg);
int try_to_free_swap(page *pg);
swap_area *swap_info_get(unsigned long entry);
unsigned char swap_entry_free(swap_area *p, unsigned long entry, unsigned char usage);
/* The page-sized device block of a swap-cache page's slot, and the device. */
u64 map_swap_page(page *pg, block_device **bdev);
int add_swap_extent(swap_area *sis, unsigned long start_page, unsigned long nr_pages, u64 start_block);
void destroy_swap_extents(swap_area *sis);
swap_area *page_swap_info(page *pg);
address_space *__page_file_mapping(page *pg);
unsigned long __page_file_index(page *pg);

/* The swap cache (mm/swap_state.cpp); the page is locked by the caller unless said. */
int __add_to_swap_cache(page *pg, unsigned long entry);
int add_to_swap_cache(page *pg, unsigned long entry, gfp_t gfp);
/* Gives an up-to-date anonymous page a slot and puts it in the cache, dirty: 1, or 0 when none. */
int add_to_swap(page *pg);
void __delete_from_swap_cache(page *pg);
void delete_from_swap_cache(page *pg);
page *lookup_swap_cache(unsigned long entry);
page *read_swap_cache_async(unsigned long entry, gfp_t gfp, vm_area_struct *vma, unsigned long addr);
page *swapin_readahead(unsigned long entry, gfp_t gfp, vm_area_struct *vma, unsigned long addr);
/* tmpfs's read of a slot: the page read (or being read) into the swap cache with a reference, or null. */
page *shmem_swapin(unsigned long entry, gfp_t gfp);
void free_pages_and_swap_cache(page **pages, int nr);
unsigned long total_swapcache_pages();
void show_swap_cache_info();
int swap_set_page_dirty(page *pg);

struct swap_cache_info_t {
	unsigned long add_total, del_total, find_success, find_total;
};
extern swap_cache_info_t swap_cache_info;

/* Page I/O between swap-cache pages and their slots (mm/page_io.cpp). */
struct writeback_control;
int swap_writepage(page *pg, writeback_control *wbc);
int swap_readpage(page *pg);
int generic_swapfile_activate(swap_area *sis, file *swap_file, u64 *span);

/* Turning areas on and off (mm/swapfile.cpp). */
int try_to_unuse(unsigned type);
constexpr int SWAP_FLAG_PREFER = 0x8000, SWAP_FLAG_PRIO_MASK = 0x7fff, SWAP_FLAG_DISCARD = 0x10000;

/*
 * Hands tmpfs the page read back for a slot it holds (SWAP_MAP_SHMEM_USE),
 * locked; it unlocks and releases the page. 0 or a negative error.
 */
int shmem_unuse(unsigned long entry, page *pg);
