/*
 * Buffers tied to an inode: block-device buffers a filesystem dirtied on
 * an inode's behalf (its directory and allocation blocks) hang on the
 * inode mapping's private_list, so its fsync writes exactly those;
 * private_data names the device mapping they live in. The passes of a
 * sync take buffers off the list one at a time and hold a reference
 * across every sleep, so the list may change meanwhile.
 */
#include <qarno/blkdev.h>
#include <qarno/buffer_head.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/pagemap.h>
#include "buffer_internal.h"

namespace {

buffer_head *bh_entry(list_head *l) { return container_of(l, buffer_head, b_assoc_buffers); }

/* Waits for the locked buffers still on the list, newest first: 0 or -EIO. */
int osync_buffers_list(list_head *list)
{
	int err = 0;
repeat:
	for (list_head *p = list->prev; p != list; p = p->prev) {
		buffer_head *bh = bh_entry(p);
		if (buffer_locked(bh)) {
			get_bh(bh);
			wait_on_buffer(bh);
			if (!buffer_uptodate(bh))
				err = -EIO;
			brelse(bh);
			goto repeat;
		}
	}
	return err;
}

} // namespace

void mark_buffer_dirty_inode(buffer_head *bh, inode *i)
{
	address_space *mapping = i->i_mapping, *buffer_mapping = bh->b_page->mapping;
	mark_buffer_dirty(bh);
	if (!mapping->private_data)
		mapping->private_data = buffer_mapping;
	else
		BUG_ON(mapping->private_data != buffer_mapping);
	if (!bh->b_assoc_map) {
		list_move_tail(&bh->b_assoc_buffers, &mapping->private_list);
		bh->b_assoc_map = mapping;
	}
}

void __remove_assoc_queue(buffer_head *bh)
{
	list_del_init(&bh->b_assoc_buffers);
	WARN_ON_AT(!bh->b_assoc_map, "fs/buffer", __LINE__);
	if (bh->b_assoc_map && buffer_write_io_error(bh))
		set_bit(AS_EIO, &bh->b_assoc_map->flags);
	bh->b_assoc_map = nullptr;
}

int inode_has_buffers(const inode *i) { return !list_empty(&i->i_data.private_list); }

int fsync_buffers_list(list_head *list)
{
	LIST_HEAD(tmp);
	blk_plug plug;
	int err = 0;
	blk_start_plug(&plug);
	while (!list_empty(list)) {
		buffer_head *bh = bh_entry(list->next);
		address_space *mapping = bh->b_assoc_map;
		__remove_assoc_queue(bh);
		if (buffer_dirty(bh) || buffer_locked(bh)) {
			list_add(&bh->b_assoc_buffers, &tmp);
			bh->b_assoc_map = mapping;
			if (buffer_dirty(bh)) {
				get_bh(bh);
				/* Waits for a write under way before it writes the current contents. */
				write_dirty_buffer(bh, WRITE_SYNC);
				brelse(bh);
			}
		}
	}
	blk_finish_plug(&plug);
	while (!list_empty(&tmp)) {
		buffer_head *bh = bh_entry(tmp.prev);
		get_bh(bh);
		address_space *mapping = bh->b_assoc_map;
		__remove_assoc_queue(bh);
		/* Dirtied again during the sync: left for the next one. */
		if (buffer_dirty(bh)) {
			list_add(&bh->b_assoc_buffers, &mapping->private_list);
			bh->b_assoc_map = mapping;
		}
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			err = -EIO;
		brelse(bh);
	}
	int err2 = osync_buffers_list(list);
	return err ? err : err2;
}

int sync_mapping_buffers(address_space *mapping)
{
	if (!mapping->private_data || list_empty(&mapping->private_list))
		return 0;
	return fsync_buffers_list(&mapping->private_list);
}

void invalidate_inode_buffers(inode *i)
{
	list_head *list = &i->i_data.private_list;
	while (!list_empty(list))
		__remove_assoc_queue(bh_entry(list->next));
}

int remove_inode_buffers(inode *i)
{
	list_head *list = &i->i_data.private_list;
	while (!list_empty(list)) {
		buffer_head *bh = bh_entry(list->next);
		if (buffer_dirty(bh))
			return 0;
		__remove_assoc_queue(bh);
	}
	return 1;
}
