/*
 * The disks under swap files, until block devices exist: RAM disks of
 * page-sized blocks on a request queue, made for swap files whose
 * filesystem has no disk under it (every filesystem today). The request
 * function copies each request's segments at once and ends it; a request
 * beyond the disk or not in whole blocks fails with -EIO. A block is given
 * a page when it is first written and keeps it until the disk goes; one
 * never written reads as zeros.
 *
 * Such a disk takes its pages from the memory it should relieve. With
 * "qarno_test.swap_ram=SIZE" among the firmware's arguments, SIZE of
 * memory is set aside at start-up, away from the kernel's use as a disk's
 * would be, and holds the blocks of the first disk that fits in it:
 * swapping to that disk then frees memory.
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
#include <qarno/vmalloc.h>
#include <asm/bootinfo.h>
#include <asm/page.h>

struct swap_ram_disk {
	block_device bdev;
	gendisk disk;
	unsigned long nr_blocks;
	page **blocks;
	bool set_aside; /* the blocks are the set-aside pages */
};

namespace {

constinit page **swap_ram_pages; /* the set-aside pages, zeroed */
constinit unsigned long swap_ram_nr;
constinit bool swap_ram_taken;

int __init swap_ram_setup()
{
	const char *arg = strstr(arcs_cmdline, "qarno_test.swap_ram=");
	if (!arg)
		return 0;
	unsigned long nr = (unsigned long)(memparse(arg + strlen("qarno_test.swap_ram="), nullptr) / PAGE_SIZE);
	swap_ram_pages = static_cast<page **>(vzalloc(nr * sizeof(page *)));
	if (!swap_ram_pages)
		return -ENOMEM;
	while (swap_ram_nr < nr) {
		page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN);
		if (!pg)
			break;
		swap_ram_pages[swap_ram_nr++] = pg;
	}
	pr_info("swap RAM: %lu kB set aside\n", swap_ram_nr * (PAGE_SIZE / 1024));
	return 0;
}

} // namespace

late_initcall(swap_ram_setup, 993);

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
	if (d->set_aside) {
		/* Back to zeros for the next disk. */
		for (unsigned long i = 0; i < d->nr_blocks; i++)
			memset(page_address(swap_ram_pages[i]), 0, PAGE_SIZE);
		swap_ram_taken = false;
		return;
	}
	for (unsigned long i = 0; i < d->nr_blocks; i++)
		if (d->blocks[i])
			__free_page(d->blocks[i]);
	vfree(d->blocks);
}

block_device *swap_ram_disk_create(unsigned long nr_blocks)
{
	swap_ram_disk *d = static_cast<swap_ram_disk *>(kmalloc(sizeof(*d), GFP_KERNEL | __GFP_ZERO));
	if (!d)
		return nullptr;
	d->nr_blocks = nr_blocks;
	if (!swap_ram_taken && nr_blocks <= swap_ram_nr) {
		swap_ram_taken = d->set_aside = true;
		d->blocks = swap_ram_pages;
	} else {
		d->blocks = static_cast<page **>(vzalloc(nr_blocks * sizeof(page *)));
		if (!d->blocks) {
			kfree(d);
			return nullptr;
		}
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

void swap_ram_disk_destroy(block_device *bdev)
{
	swap_ram_disk *d = to_ram_disk(bdev);
	blk_cleanup_queue(d->disk.queue);
	free_blocks(d);
	kfree(d);
}
