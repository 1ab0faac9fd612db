/*
 * A block device over the RAM queue disk for the buffer-head suites: its
 * inode (block size and, when bounded, the disk's size) holds the device's
 * page cache; the disk's bytes follow a known pattern. A file inode of its
 * own block size maps its blocks through a table (hole, device block or
 * error) as a filesystem's get_block would.
 */
#pragma once

#include <qarno/buffer_head.h>
#include <qarno/fs.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/writeback.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/log_text.h"

namespace bhdisk {

inline unsigned char pattern(u64 offset) { return (unsigned char)(offset * 7 + (offset >> 9) * 3 + 1); }

inline const super_operations plain_sops = {};

/* A super block with no operations: an inode of it is dirtied, never written. */
inline super_block &plain_sb()
{
	static super_block sb;
	if (!sb.s_op) {
		sb.s_op = &plain_sops;
		init_waitqueue_head(&sb.s_writers.wait);
		init_waitqueue_head(&sb.s_writers.wait_unfrozen);
	}
	return sb;
}

inline void init_inode(inode *i, unsigned blocksize, loff_t size, backing_dev_info *bdi)
{
	inode_init_once(i);
	inode_init_always(&plain_sb(), i);
	i->i_blkbits = __fls(blocksize);
	i->i_size = size;
	i->i_data.backing_dev_info = bdi;
}

struct dev {
	ramq::disk *d;
	explicit dev(unsigned nr_sectors, unsigned blocksize = 1024, bool bounded = true,
		     ramq::mode how = ramq::END_AT_ONCE)
	{
		/* The cache's lookups insist on interrupts enabled, as a task's filesystem calls run. */
		local_irq_enable();
		d = ramq::make(nr_sectors, how, bounded);
		init_inode(&d->bd_inode, blocksize, bounded ? loff_t(nr_sectors) << 9 : 0, &d->q->backing_dev_info);
		d->bdev.bd_inode = &d->bd_inode;
		for (u64 k = 0; k < u64(nr_sectors) << 9; k++)
			*ramq::bytes(d, k) = char(pattern(k));
	}
	~dev()
	{
		invalidate_bh_lrus();
		truncate_inode_pages(&d->bd_inode.i_data, 0);
		ramq::destroy(d);
		local_irq_disable();
	}
	block_device *bdev() { return &d->bdev; }
	address_space *mapping() { return &d->bd_inode.i_data; }
	/* Within one page of the disk. */
	const char *bytes(u64 offset) { return ramq::bytes(d, offset); }
};

/* Ends the held request k of a disk in HOLD mode, after moving its data. */
inline void end_held(dev &disk, int k)
{
	request *rq = disk.d->held[k];
	blk_end_request_all(rq, ramq::transfer(disk.d, rq));
}

/* Entries of a file's block map: a device block, or one of these. */
constexpr long HOLE = -1;
constexpr int MAP_BLOCKS = 32;

struct bfile {
	dev &disk;
	inode ino;
	long map[MAP_BLOCKS]; /* by file block; HOLE or a negative errno (below -1) */
	int calls;          /* get_block calls */
	u64 asked[8];       /* the blocks asked for, in order */
	int create_calls;
	long next_free;     /* with create, a hole takes this device block (then the next), new; 0: holes stay */
	bool runs;          /* a mapping reports the consecutive blocks after it too, as far as b_size asks */
	long boundary;      /* the file block whose mapping carries the boundary bit, ending a run; -1 none */
	bfile(dev &d, unsigned blocksize, loff_t size)
		: disk(d), map{}, calls(0), asked{}, create_calls(0), next_free(0), runs(false), boundary(-1)
	{
		init_inode(&ino, blocksize, size, &d.d->q->backing_dev_info);
		ino.i_private = this;
		for (long &m : map)
			m = HOLE;
	}
	~bfile() { truncate_inode_pages(&ino.i_data, 0); }
	address_space *mapping() { return &ino.i_data; }
	/* The page at index, locked, with a reference. */
	page *page_at(pgoff_t index) { return find_or_create_page(mapping(), index, GFP_KERNEL); }
};

inline int get_block(inode *i, u64 iblock, buffer_head *bh, int create)
{
	bfile *f = static_cast<bfile *>(i->i_private);
	if (f->calls < 8)
		f->asked[f->calls] = iblock;
	f->calls++;
	f->create_calls += create;
	long m = iblock < MAP_BLOCKS ? f->map[iblock] : HOLE;
	if (m < HOLE)
		return int(m);
	if (m == HOLE && create && f->next_free && iblock < MAP_BLOCKS) {
		m = f->map[iblock] = f->next_free++;
		set_buffer_new(bh);
	}
	if (m == HOLE)
		return 0;
	unsigned n = 1, want = bh->b_size >> i->i_blkbits;
	while (f->runs && n < want && iblock + n < MAP_BLOCKS && f->map[iblock + n] == m + long(n) &&
	       long(iblock + n) - 1 != f->boundary)
		n++;
	if (long(iblock + n) - 1 == f->boundary)
		set_buffer_boundary(bh);
	bh->b_bdev = f->disk.bdev();
	bh->b_blocknr = u64(m);
	bh->b_size = n << i->i_blkbits;
	set_buffer_mapped(bh);
	return 0;
}

inline char *page_bytes(page *pg) { return static_cast<char *>(page_address(pg)); }

inline bool all_bytes(const char *p, unsigned char c, size_t n)
{
	for (size_t k = 0; k < n; k++)
		if ((unsigned char)p[k] != c)
			return false;
	return true;
}

/* Writeback of everything that waits, as fsync asks. */
inline writeback_control integrity()
{
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.pages_to_write = 16;
	wbc.range_end = LLONG_MAX_RANGE;
	return wbc;
}

/* The file's page at index, every byte c, up to date and dirty, locked, with a reference. */
inline page *filled_dirty_page(bfile &f, pgoff_t index, unsigned char c)
{
	page *pg = f.page_at(index);
	memset(page_bytes(pg), c, PAGE_SIZE);
	set_page_bit(pg, PG_uptodate);
	set_page_dirty(pg);
	return pg;
}

/* Lets go of a page a test left dirty: clean, with its buffers, and released. */
inline void release_dirty(page *pg)
{
	lock_page(pg);
	if (page_has_buffers(pg)) {
		buffer_head *head = page_buffers(pg), *bh = head;
		do {
			clear_buffer_dirty(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	cancel_dirty_page(pg);
	unlock_page(pg);
	page_cache_release(pg);
}

/* The buffers of a page's ring, in order; their number. */
inline int ring(page *pg, buffer_head **out)
{
	buffer_head *head = page_buffers(pg), *bh = head;
	int n = 0;
	do {
		out[n++] = bh;
		bh = bh->b_this_page;
	} while (bh != head && n < 8);
	return n;
}

} // namespace bhdisk
