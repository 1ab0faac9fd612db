/*
 * The disks under the test programs' swap files, which live in the root,
 * where no disk is: RAM disks of page-sized blocks on a request queue,
 * one made for each such swap file at swapon and taken down at swapoff
 * (swap_file_disks). The request function copies each request's segments
 * at once and ends it; a request beyond the disk or not in whole blocks
 * fails with -EIO. A block is given a page when it is first written and
 * keeps it until the disk goes; one never written reads as zeros.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/genhd.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/vmalloc.h>
#include <asm/page.h>

struct swap_ram_disk {
	block_device bdev;
	gendisk disk;
	unsigned long nr_blocks;
	page **blocks;
};

static swap_ram_disk *to_ram_disk(block_device *bdev) { return container_of(bdev, swap_ram_disk, bdev); }

/* One segment to or from block at byte offset within it. */
static int transfer_segment(swap_ram_disk *d, bool write, u64 pos, const bio_vec *v)
{
	u64 block = pos >> PAGE_SHIFT;
	unsigned in_block = unsigned(pos & (PAGE_SIZE - 1));
	if (block >= d->nr_blocks || in_block + v->bv_len > PAGE_SIZE)
		return -EIO;
	char *stored = d->blocks[block] ? static_cast<char *>(page_address(d->blocks[block])) : nullptr;
	char *data = static_cast<char *>(page_address(v->bv_page)) + v->bv_offset;
	if (!write) {
		if (stored)
			memcpy(data, stored + in_block, v->bv_len);
		else
			memset(data, 0, v->bv_len);
		return 0;
	}
	if (!stored) {
		page *pg = alloc_page(GFP_ATOMIC | __GFP_ZERO | __GFP_NOWARN);
		if (!pg)
			return -EIO;
		d->blocks[block] = pg;
		stored = static_cast<char *>(page_address(pg));
	}
	memcpy(stored + in_block, data, v->bv_len);
	return 0;
}

static int transfer_request(swap_ram_disk *d, request *rq)
{
	u64 pos = rq->sector << 9;
	bool write = rq_data_dir(rq);
	for (bio *b = rq->bio; b; b = b->bi_next)
		for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++) {
			int err = transfer_segment(d, write, pos, &b->bi_io_vec[i]);
			if (err)
				return err;
			pos += b->bi_io_vec[i].bv_len;
		}
	return 0;
}

static void swap_ram_request(blk_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q)))
		__blk_end_request_all(rq, transfer_request(static_cast<swap_ram_disk *>(q->queuedata), rq));
}

static void free_blocks(swap_ram_disk *d)
{
	for (unsigned long i = 0; i < d->nr_blocks; i++)
		if (d->blocks[i])
			__free_page(d->blocks[i]);
	vfree(d->blocks);
}

static block_device *swap_ram_disk_create(unsigned long nr_blocks)
{
	swap_ram_disk *d = static_cast<swap_ram_disk *>(kmalloc(sizeof(*d), GFP_KERNEL | __GFP_ZERO));
	if (!d)
		return nullptr;
	d->nr_blocks = nr_blocks;
	d->blocks = static_cast<page **>(vzalloc(nr_blocks * sizeof(page *)));
	if (!d->blocks) {
		kfree(d);
		return nullptr;
	}
	blk_queue *q = blk_init_queue(swap_ram_request, nullptr);
	if (!q) {
		free_blocks(d);
		kfree(d);
		return nullptr;
	}
	q->queuedata = d;
	q->limits.max_sectors = q->limits.max_hw_sectors = 1024;
	strlcpy(d->disk.disk_name, "swapram", sizeof(d->disk.disk_name));
	d->disk.queue = q;
	d->disk.part0.disk = &d->disk;
	d->disk.part0.ref = 1; /* the whole disk is never deleted */
	d->bdev.bd_disk = &d->disk;
	d->bdev.bd_whole = &d->bdev;
	d->bdev.bd_part = &d->disk.part0;
	return &d->bdev;
}

static void swap_ram_disk_destroy(block_device *bdev)
{
	swap_ram_disk *d = to_ram_disk(bdev);
	blk_cleanup_queue(d->disk.queue);
	free_blocks(d);
	kfree(d);
}

static const swap_file_disk_ops ram_disks = {swap_ram_disk_create, swap_ram_disk_destroy};

static int __init swap_file_disks_up()
{
	swap_file_disks = &ram_disks;
	return 0;
}

core_initcall(swap_file_disks_up, 900);
