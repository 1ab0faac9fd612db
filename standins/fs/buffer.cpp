/*
 * Buffer heads, until they exist: no page carries buffers, so dirtying a
 * page marks only the page (as for a mapping without buffers), there is
 * nothing to free (any private mark is dropped, and no inode has buffers
 * tied to it) and nothing to invalidate; start-up makes no buffer-head cache.
 */
#include <qarno/buffer_head.h>
#include <qarno/page-flags.h>
#include <qarno/writeback.h>

int __set_page_dirty_buffers(page *pg) { return __set_page_dirty_nobuffers(pg); }

int try_to_free_buffers(page *pg)
{
	clear_page_bit(pg, PG_private);
	pg->private_ = 0;
	return 1;
}

void block_invalidatepage(page *, unsigned long) {}

int remove_inode_buffers(inode *) { return 1; }

int sync_mapping_buffers(address_space *) { return 0; }

void buffer_init() {}
