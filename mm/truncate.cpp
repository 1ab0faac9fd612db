/*
 * Truncation and invalidation: removing a file's pages from its page
 * cache, all of them or only the idle ones.
 */
#include <qarno/buffer_head.h>
#include <qarno/pagemap.h>

void do_invalidatepage(page *pg, unsigned long offset)
{
	void (*invalidatepage)(page *, unsigned long) = pg->mapping->a_ops->invalidatepage;
	if (!invalidatepage)
		invalidatepage = block_invalidatepage;
	invalidatepage(pg, offset);
}
