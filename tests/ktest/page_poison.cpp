/*
 * The single pages of the hunting aid (slab_poison.h): a page
 * whose last reference goes is filled with the poison and held back for a
 * while before the page allocator takes it; a write to it meanwhile, or a
 * reference taken again, stops the machine when it is found. Compound
 * blocks go back as they come.
 */
#include <qarno/bug.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <asm/page.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "slab_poison.h"

extern "C" void __real__Z18free_hot_cold_pageP4pagei(page *pg, int cold);
extern "C" void __real__Z12__free_pagesP4pagej(page *pg, unsigned order);

namespace slabpoison {

namespace {

constexpr int HELD_PAGES = 1024;

struct held_page {
	page *pg;
	const void *site;
};

held_page pages[HELD_PAGES]; /* [Q] oldest at first */
int first_page, page_count;  /* [Q] */

void give_page_back(const held_page &h)
{
	const u8 *p = static_cast<const u8 *>(page_address(h.pg));
	for (unsigned i = 0; i < PAGE_SIZE; i++) {
		if (p[i] != POISON_BYTE) {
			printk(KERN_EMERG "page poison: page %p (pfn %lu) written after its free by %pS at offset %u: %02x\n",
			       h.pg, page_to_pfn(h.pg), h.site, i, p[i]);
			BUG();
		}
	}
	if (h.pg->_count != 0) {
		printk(KERN_EMERG "page poison: page %p (pfn %lu) referenced again after its free by %pS\n", h.pg,
		       page_to_pfn(h.pg), h.site);
		BUG();
	}
	__real__Z18free_hot_cold_pageP4pagei(h.pg, 0);
}

/* Takes a single page whose last reference went; true when it did. */
bool hold_page(page *pg, const void *site)
{
	if (!(whole_run() || enabled))
		return false;
	guard<irqsave> g;
	if (page_count == HELD_PAGES) {
		held_page h = pages[first_page];
		first_page = (first_page + 1) % HELD_PAGES;
		page_count--;
		give_page_back(h);
	}
	memset(page_address(pg), POISON_BYTE, PAGE_SIZE);
	pages[(first_page + page_count) % HELD_PAGES] = { pg, site };
	page_count++;
	return true;
}

} // namespace

void release_pages()
{
	guard<irqsave> g;
	while (page_count) {
		held_page h = pages[first_page];
		first_page = (first_page + 1) % HELD_PAGES;
		page_count--;
		give_page_back(h);
	}
}

} // namespace slabpoison

extern "C" void __wrap__Z18free_hot_cold_pageP4pagei(page *pg, int cold)
{
	if (!slabpoison::hold_page(pg, __builtin_return_address(0)))
		__real__Z18free_hot_cold_pageP4pagei(pg, cold);
}

extern "C" void __wrap__Z12__free_pagesP4pagej(page *pg, unsigned order)
{
	if (order != 0 || PageCompound(pg) || !(slabpoison::whole_run() || slabpoison::enabled)) {
		__real__Z12__free_pagesP4pagej(pg, order);
		return;
	}
	if (atomic_sub_return(1, &pg->_count) == 0 && !slabpoison::hold_page(pg, __builtin_return_address(0)))
		__real__Z18free_hot_cold_pageP4pagei(pg, 0);
}

/*
 * For a whole run the opportunistic compound requests (the network's fragment
 * caches ask for them and fall back to single pages) fail, so that their
 * pages are single ones the hunt can hold back.
 */
extern "C" page *__real__Z11alloc_pagesjj(gfp_t gfp, unsigned order);

constinit bool slabpoison::compound_fails;

extern "C" page *__wrap__Z11alloc_pagesjj(gfp_t gfp, unsigned order)
{
	constexpr gfp_t opportunistic = __GFP_COMP | __GFP_NOWARN;
	if ((slabpoison::whole_run() || slabpoison::compound_fails) && order && (gfp & opportunistic) == opportunistic &&
	    !(gfp & __GFP_NORETRY))
		return nullptr;
	return __real__Z11alloc_pagesjj(gfp, order);
}
