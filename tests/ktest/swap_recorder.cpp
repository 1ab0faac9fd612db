/* The wraps of the swap calls tmpfs makes: see swap_recorder.h. */
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include "swap_recorder.h"

extern "C" {
unsigned long __real__Z13get_swap_pagev();
void __real__Z9swap_freem(unsigned long entry);
int __real__Z16swap_shmem_allocm(unsigned long entry);
int __real__Z17add_to_swap_cacheP4pagemj(page *pg, unsigned long entry, gfp_t gfp);
void __real__Z22delete_from_swap_cacheP4page(page *pg);
page *__real__Z17lookup_swap_cachem(unsigned long entry);
page *__real__Z12shmem_swapinmj(unsigned long entry, gfp_t gfp);
int __real__Z14swap_writepageP4pageP17writeback_control(page *pg, writeback_control *wbc);
int __real__Z19free_swap_and_cachem(unsigned long entry);
int __real__Z14page_swapcountP4page(page *pg);
}

namespace swapt {

constinit state area;

address_space *space() { return &swapper_spaces[0]; }

swap_scope::swap_scope() : saved_total(total_swap_pages)
{
	// The clear wipes active too, so it has to come before the next assignment. Each scope starts
	// with free slots, zero counts and empty data.
	memset(&area, 0, sizeof(area));
	area.active = true;
	total_swap_pages = SLOTS;
}

swap_scope::~swap_scope()
{
	area.active = false;
	total_swap_pages = saved_total;
}

page *cached(unsigned long entry) { return find_get_page(space(), entry); }

// Drops the reference the cache took when the page was added, so the caller needs one of its own
// to touch the page afterwards. private_ is the tree key and is zeroed only once the delete has
// used it.
static void uncache(page *pg)
{
	{
		// Interrupts are off for the tree and its page count alone; the page is released after the
		// guard has ended.
		guard<irqsave> g;
		radix_tree_delete(&space()->page_tree, pg->private_);
		space()->nrpages--;
	}
	clear_page_bit(pg, PG_swapcache);
	pg->private_ = 0;
	page_cache_release(pg);
}

void drop_from_swap_cache(unsigned long entry)
{
	page *pg = cached(entry);
	if (!pg)
		return;
	lock_page(pg);
	uncache(pg);
	unlock_page(pg);
	// Drops the reference from cached(), which kept the page there for unlock_page() after
	// uncache() gave up the cache's.
	page_cache_release(pg);
}

} // namespace swapt

using swapt::area;

extern "C" unsigned long __wrap__Z13get_swap_pagev()
{
	if (!area.active)
		return __real__Z13get_swap_pagev();
	for (int k = 0; k < swapt::SLOTS; k++)
		if (!area.used[k]) {
			area.used[k] = true;
			return swapt::entry_of(k);
		}
	// All slots are taken. 0 cannot be mistaken for a slot, as slot 0 has entry 1.
	return 0;
}

extern "C" void __wrap__Z9swap_freem(unsigned long entry)
{
	if (!area.active)
		return __real__Z9swap_freem(entry);
	area.used[swapt::slot_of(entry)] = false;
	area.frees++;
}

extern "C" int __wrap__Z16swap_shmem_allocm(unsigned long entry)
{
	if (!area.active)
		return __real__Z16swap_shmem_allocm(entry);
	return 0;
}

/* A slot handed out is held once, by the file whose tree records it. */
extern "C" int __wrap__Z14page_swapcountP4page(page *pg)
{
	if (!area.active)
		return __real__Z14page_swapcountP4page(pg);
	return area.used[swapt::slot_of(pg->private_)] ? 1 : 0;
}

extern "C" int __wrap__Z17add_to_swap_cacheP4pagemj(page *pg, unsigned long entry, gfp_t gfp)
{
	if (!area.active)
		return __real__Z17add_to_swap_cacheP4pagemj(pg, entry, gfp);
	// Reference, bit and entry are in place before the page can be found in the tree, so a failed
	// insert has all three to undo.
	page_cache_get(pg);
	set_page_bit(pg, PG_swapcache);
	pg->private_ = entry;
	guard<irqsave> g;
	int err = radix_tree_insert(&swapt::space()->page_tree, entry, pg);
	if (err) {
		clear_page_bit(pg, PG_swapcache);
		pg->private_ = 0;
		put_page(pg);
		return err;
	}
	swapt::space()->nrpages++;
	return 0;
}

extern "C" void __wrap__Z22delete_from_swap_cacheP4page(page *pg)
{
	if (!area.active)
		return __real__Z22delete_from_swap_cacheP4page(pg);
	swapt::uncache(pg);
}

extern "C" page *__wrap__Z17lookup_swap_cachem(unsigned long entry)
{
	if (!area.active)
		return __real__Z17lookup_swap_cachem(entry);
	return swapt::cached(entry);
}

extern "C" page *__wrap__Z12shmem_swapinmj(unsigned long entry, gfp_t gfp)
{
	if (!area.active)
		return __real__Z12shmem_swapinmj(entry, gfp);
	page *pg = alloc_page(gfp);
	if (!pg)
		return nullptr;
	memcpy(page_address(pg), area.data[swapt::slot_of(entry)], PAGE_SIZE);
	set_page_bit(pg, PG_uptodate);
	set_page_bit(pg, PG_swapbacked);
	area.reads++;
	// On failure the add has already dropped the cache's reference, and put_page() drops the one
	// from alloc_page(). On success the page carries both, and the caller owns the second.
	if (__wrap__Z17add_to_swap_cacheP4pagemj(pg, entry, gfp)) {
		put_page(pg);
		return nullptr;
	}
	return pg;
}

extern "C" int __wrap__Z14swap_writepageP4pageP17writeback_control(page *pg, writeback_control *wbc)
{
	if (!area.active)
		return __real__Z14swap_writepageP4pageP17writeback_control(pg, wbc);
	// private_ holds the entry from when the page joined the cache: entry 3 is copied into slot 2.
	memcpy(area.data[swapt::slot_of(pg->private_)], page_address(pg), PAGE_SIZE);
	area.writes++;
	// The copy is already complete, so the page is unlocked here rather than by a later
	// completion.
	unlock_page(pg);
	return 0;
}

extern "C" int __wrap__Z19free_swap_and_cachem(unsigned long entry)
{
	if (!area.active)
		return __real__Z19free_swap_and_cachem(entry);
	swapt::drop_from_swap_cache(entry);
	__wrap__Z9swap_freem(entry);
	return 1;
}
