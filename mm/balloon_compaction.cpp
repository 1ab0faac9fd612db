/*
 * Balloon page lists. A fresh page is locked while it goes on the list
 * and a listed page while it comes off, so that a page someone else holds
 * locked is passed over rather than waited for.
 */
#include <qarno/balloon_compaction.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/slab.h>

/* User pages, high memory allowed, not worth hard retries or the emergency reserves. */
static constexpr gfp_t GFP_BALLOON = GFP_HIGHUSER | __GFP_NORETRY | __GFP_NOMEMALLOC;
static_assert(GFP_BALLOON == 0x310d2);

balloon_dev_info *balloon_devinfo_alloc(void *balloon_dev_descriptor)
{
	auto *b = static_cast<balloon_dev_info *>(kmalloc(sizeof(balloon_dev_info), GFP_KERNEL));
	if (!b)
		return ERR_PTR<balloon_dev_info>(-ENOMEM);
	b->balloon_device = balloon_dev_descriptor;
	b->mapping = nullptr;
	b->isolated_pages = 0;
	INIT_LIST_HEAD(&b->pages);
	return b;
}

page *balloon_page_enqueue(balloon_dev_info *b_dev_info)
{
	page *pg = alloc_page(GFP_BALLOON);
	if (!pg)
		return nullptr;
	/* Nobody else can know a page this fresh. */
	BUG_ON(!trylock_page(pg));
	{
		guard<irqsave> g;
		list_add(&pg->lru, &b_dev_info->pages);
	}
	unlock_page(pg);
	return pg;
}

page *balloon_page_dequeue(balloon_dev_info *b_dev_info)
{
	page *pg, *tmp;
	list_for_each_entry_safe(pg, tmp, &b_dev_info->pages, lru) {
		if (!trylock_page(pg))
			continue;
		{
			guard<irqsave> g;
			get_page(pg);
			list_del(&pg->lru);
		}
		unlock_page(pg);
		return pg;
	}
	/* An empty balloon with nothing isolated: the driver asked for a page it never put in. */
	{
		guard<irqsave> g;
		BUG_ON(list_empty(&b_dev_info->pages) && !b_dev_info->isolated_pages);
	}
	return nullptr;
}
