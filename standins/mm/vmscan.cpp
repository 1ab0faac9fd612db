/*
 * Reclaim, until it exists: only the removal of an idle page from its
 * page cache, which invalidation uses. The page goes when the cache's
 * reference and the caller's are the only ones and it is clean.
 */
#include <qarno/bug.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/pagemap.h>
#include <qarno/swap.h>

int remove_mapping(address_space *mapping, page *p)
{
	BUG_ON(!PageLocked(p));
	void (*freed)(page *) = mapping->a_ops->page_freed;
	{
		guard<irqsave> g;
		/* Nobody else may take a reference meanwhile: the count drops to 0 only if it was 2. */
		if (p->_count != 2 || PageDirty(p))
			return 0;
		__delete_from_page_cache(p);
		p->_count = 1;
	}
	if (freed)
		freed(p);
	return 1;
}
