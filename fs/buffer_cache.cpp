/*
 * The block device's buffer cache: blocks by number as buffers on the
 * pages of the device inode's own page cache, with a table of the 8 most
 * recently used buffers in front of the page-cache lookup. Each table
 * entry holds a reference, so it keeps its page's buffers from being
 * freed until it is evicted or the table is emptied.
 */
#include <qarno/blkdev.h>
#include <qarno/buffer_head.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mmzone.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/vmscan.h>
#include <qarno/writeback.h>
#include <asm/page.h>
#include <asm/traps.h>
#include "buffer_internal.h"

namespace {

constexpr int BH_LRU_SIZE = 8;
buffer_head *bh_lrus[BH_LRU_SIZE];

buffer_head *lookup_bh_lru(block_device *bdev, u64 block, unsigned size)
{
	for (int i = 0; i < BH_LRU_SIZE; i++) {
		buffer_head *bh = bh_lrus[i];
		if (bh && bh->b_bdev == bdev && bh->b_blocknr == block && bh->b_size == size) {
			for (; i; i--)
				bh_lrus[i] = bh_lrus[i - 1];
			bh_lrus[0] = bh;
			get_bh(bh);
			return bh;
		}
	}
	return nullptr;
}

/* The buffer becomes entry 0; the oldest entry drops out when the table was full. */
void bh_lru_install(buffer_head *bh)
{
	buffer_head *evictee = nullptr;
	if (bh_lrus[0] != bh) {
		buffer_head *bhs[BH_LRU_SIZE];
		int out = 0;
		get_bh(bh);
		bhs[out++] = bh;
		for (buffer_head *old : bh_lrus) {
			if (old == bh)
				__brelse(old);
			else if (out >= BH_LRU_SIZE)
				evictee = old;
			else
				bhs[out++] = old;
		}
		while (out < BH_LRU_SIZE)
			bhs[out++] = nullptr;
		memcpy(bh_lrus, bhs, sizeof(bhs));
	}
	if (evictee)
		__brelse(evictee);
}

unsigned bdev_logical_block_size(block_device *bdev)
{
	blk_queue *q = bdev_get_queue(bdev);
	return q && q->limits.logical_block_size ? q->limits.logical_block_size : 512;
}

/* The end of the device in blocks of size; every block is inside when the size is unknown. */
u64 blkdev_max_block(block_device *bdev, unsigned size)
{
	loff_t sz = bdev->bd_inode ? i_size_read(bdev->bd_inode) : 0;
	return sz ? u64(sz) >> __fls(size) : ~0ull;
}

/* Maps the page's buffers not mapped yet to consecutive blocks from block; the end of the device. */
u64 init_page_buffers(page *pg, block_device *bdev, u64 block, unsigned size)
{
	buffer_head *head = page_buffers(pg), *bh = head;
	bool uptodate = PageUptodate(pg);
	u64 end_block = blkdev_max_block(bdev, size);
	do {
		if (!buffer_mapped(bh)) {
			init_buffer(bh, nullptr, nullptr);
			bh->b_bdev = bdev;
			bh->b_blocknr = block;
			if (uptodate)
				set_buffer_uptodate(bh);
			if (block < end_block)
				set_buffer_mapped(bh);
		}
		block++;
		bh = bh->b_this_page;
	} while (bh != head);
	return end_block;
}

/* 1: the page has the block's buffers; 0: no memory for them (or they are busy); -ENXIO: past the end. */
int grow_dev_page(block_device *bdev, u64 block, pgoff_t index, unsigned size, unsigned sizebits)
{
	inode *i = bdev->bd_inode;
	gfp_t gfp = (mapping_gfp_mask(i->i_mapping) & ~__GFP_FS) | __GFP_MOVABLE;
	page *pg = find_or_create_page(i->i_mapping, index, gfp);
	if (!pg)
		return 0;
	BUG_ON(!PageLocked(pg));
	int ret = 0;
	if (page_has_buffers(pg)) {
		if (page_buffers(pg)->b_size == size)
			goto init;
		if (!try_to_free_buffers(pg))
			goto failed;
	}
	{
		buffer_head *head = alloc_page_buffers(pg, size, 0);
		if (!head)
			goto failed;
		buffer_head *bh = head;
		while (bh->b_this_page)
			bh = bh->b_this_page;
		bh->b_this_page = head;
		attach_page_buffers(pg, head);
	}
init:
	ret = block < init_page_buffers(pg, bdev, u64(index) << sizebits, size) ? 1 : -ENXIO;
failed:
	unlock_page(pg);
	page_cache_release(pg);
	return ret;
}

int grow_buffers(block_device *bdev, u64 block, unsigned size)
{
	unsigned sizebits = PAGE_SHIFT - __fls(size);
	u64 index = block >> sizebits;
	if (index > 0xffffffffull) {
		char b[BDEVNAME_SIZE];
		printk(KERN_ERR "%s: requested out-of-range block %llu for device %s\n", "grow_buffers",
		       (unsigned long long)block, bdevname(bdev, b));
		return -EIO;
	}
	return grow_dev_page(bdev, block, pgoff_t(index), size, sizebits);
}

buffer_head *__getblk_slow(block_device *bdev, u64 block, unsigned size)
{
	unsigned lbs = bdev_logical_block_size(bdev);
	/* A size that is not a power of two leaves a page no whole buffers of it: the cache could never find them. */
	if ((size & (lbs - 1)) || size < 512 || size > PAGE_SIZE || (size & (size - 1))) {
		printk(KERN_ERR "getblk(): invalid block size %d requested\n", size);
		printk(KERN_ERR "logical block size: %d\n", lbs);
		dump_stack();
		return nullptr;
	}
	for (;;) {
		if (buffer_head *bh = __find_get_block(bdev, block, size))
			return bh;
		int ret = grow_buffers(bdev, block, size);
		if (ret < 0)
			return nullptr;
		if (!ret) {
			/* The table's references alone can keep a page's buffers of another size busy for good. */
			invalidate_bh_lrus();
			free_more_memory();
		}
	}
}

} // namespace

/*
 * The page is found by size, and a buffer matches only at that size: a
 * lookup by the device inode's block size alone would look on the wrong
 * page for a block of another size, leaving __getblk growing the cache
 * forever, or hand back a buffer of another size.
 */
buffer_head *__find_get_block_slow(block_device *bdev, u64 block, unsigned size)
{
	inode *bd_inode = bdev->bd_inode;
	if (size < 512 || size > PAGE_SIZE || (size & (size - 1)))
		return nullptr;
	page *pg = find_get_page(bd_inode->i_mapping, pgoff_t(block >> (PAGE_SHIFT - __fls(size))));
	if (!pg)
		return nullptr;
	buffer_head *ret = nullptr;
	if (page_has_buffers(pg)) {
		buffer_head *head = page_buffers(pg), *bh = head;
		bool all_mapped = true;
		do {
			if (!buffer_mapped(bh)) {
				all_mapped = false;
			} else if (bh->b_blocknr == block && bh->b_size == size) {
				ret = bh;
				get_bh(bh);
				break;
			}
			bh = bh->b_this_page;
		} while (bh != head);
		/* Every block of the page mapped at this size, and not this one: the cache is inconsistent. */
		if (!ret && all_mapped && head->b_size == size) {
			char b[BDEVNAME_SIZE];
			printk("__find_get_block_slow() failed. block=%llu, b_blocknr=%llu\n", (unsigned long long)block,
			       (unsigned long long)bh->b_blocknr);
			printk("b_state=0x%08lx, b_size=%zu\n", bh->b_state, size_t(bh->b_size));
			printk("device %s blocksize: %d\n", bdevname(bdev, b), 1 << bd_inode->i_blkbits);
		}
	}
	page_cache_release(pg);
	return ret;
}

buffer_head *__find_get_block(block_device *bdev, u64 block, unsigned size)
{
	BUG_ON(irqs_disabled());
	buffer_head *bh = lookup_bh_lru(bdev, block, size);
	if (!bh) {
		bh = __find_get_block_slow(bdev, block, size);
		if (bh)
			bh_lru_install(bh);
	}
	if (bh)
		touch_buffer(bh);
	return bh;
}

buffer_head *__getblk(block_device *bdev, u64 block, unsigned size)
{
	buffer_head *bh = __find_get_block(bdev, block, size);
	return bh ? bh : __getblk_slow(bdev, block, size);
}

buffer_head *__bread(block_device *bdev, u64 block, unsigned size)
{
	buffer_head *bh = __getblk(bdev, block, size);
	if (!bh || buffer_uptodate(bh))
		return bh;
	lock_buffer(bh);
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return bh;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_read_sync;
	submit_bh(READ, bh);
	wait_on_buffer(bh);
	if (buffer_uptodate(bh))
		return bh;
	brelse(bh);
	return nullptr;
}

void __breadahead(block_device *bdev, u64 block, unsigned size)
{
	buffer_head *bh = __getblk(bdev, block, size);
	if (bh) {
		ll_rw_block(READA, 1, &bh);
		brelse(bh);
	}
}

void __brelse(buffer_head *bh)
{
	if (bh->b_count) {
		put_bh(bh);
		return;
	}
	WARN_AT(true, "fs/buffer", __LINE__, KERN_ERR "VFS: brelse: Trying to free free buffer\n");
}

void __bforget(buffer_head *bh)
{
	clear_buffer_dirty(bh);
	if (bh->b_assoc_map) {
		list_del_init(&bh->b_assoc_buffers);
		bh->b_assoc_map = nullptr;
	}
	__brelse(bh);
}

void invalidate_bh_lrus()
{
	guard<irqsave> g;
	bool any = false;
	for (buffer_head *bh : bh_lrus)
		any |= bh != nullptr;
	if (!any)
		return;
	for (buffer_head *&bh : bh_lrus) {
		brelse(bh);
		bh = nullptr;
	}
}

void unmap_underlying_metadata(block_device *bdev, u64 block)
{
	buffer_head *old = __find_get_block_slow(bdev, block, 1u << bdev->bd_inode->i_blkbits);
	if (!old)
		return;
	clear_buffer_dirty(old);
	wait_on_buffer(old);
	clear_buffer_req(old);
	__brelse(old);
}

void write_boundary_block(block_device *bdev, u64 block, unsigned size)
{
	buffer_head *bh = __find_get_block(bdev, block + 1, size);
	if (!bh)
		return;
	if (buffer_dirty(bh))
		ll_rw_block(WRITE, 1, &bh);
	put_bh(bh);
}

void free_more_memory()
{
	wakeup_flusher_threads(1024, WB_REASON_FREE_MORE_MEM);
	yield();
	zonelist *zl = node_zonelist(0, GFP_NOFS);
	zone *z;
	first_zones_zonelist(zl, gfp_zone(GFP_NOFS), nullptr, &z);
	if (z)
		try_to_free_pages(zl, 0, GFP_NOFS, nullptr);
}
