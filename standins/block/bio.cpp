/*
 * Block I/O, until the block layer exists: a descriptor is a kmalloc'd
 * record, and the only disks are RAM disks of page-sized blocks, made for
 * swap files whose filesystem has no disk under it (every filesystem
 * today). A submitted transfer is copied at once and its completion runs
 * before submit_bio returns; a block beyond the disk fails the transfer
 * with -EIO. A block is given a page when it is first written and keeps
 * it until the disk goes; one never written reads as zeros.
 *
 * Such a disk takes its pages from the memory it should relieve. With
 * "qarno_test.swap_ram=SIZE" among the firmware's arguments, SIZE of
 * memory is set aside at start-up, away from the kernel's use as a disk's
 * would be, and holds the blocks of the first disk that fits in it:
 * swapping to that disk then frees memory.
 */
#include <qarno/bio.h>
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

struct block_device {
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

block_device *swap_ram_disk_create(unsigned long nr_blocks)
{
	block_device *bdev = static_cast<block_device *>(kmalloc(sizeof(*bdev), GFP_KERNEL | __GFP_ZERO));
	if (!bdev)
		return nullptr;
	bdev->blocks = static_cast<page **>(vzalloc(nr_blocks * sizeof(page *)));
	if (!bdev->blocks) {
		kfree(bdev);
		return nullptr;
	}
	bdev->nr_blocks = nr_blocks;
	if (!swap_ram_taken && nr_blocks <= swap_ram_nr) {
		swap_ram_taken = bdev->set_aside = true;
		vfree(bdev->blocks);
		bdev->blocks = swap_ram_pages;
	}
	return bdev;
}

void swap_ram_disk_destroy(block_device *bdev)
{
	if (bdev->set_aside) {
		/* Back to zeros for the next disk. */
		for (unsigned long i = 0; i < bdev->nr_blocks; i++)
			memset(page_address(swap_ram_pages[i]), 0, PAGE_SIZE);
		swap_ram_taken = false;
		kfree(bdev);
		return;
	}
	for (unsigned long i = 0; i < bdev->nr_blocks; i++)
		if (bdev->blocks[i])
			__free_page(bdev->blocks[i]);
	vfree(bdev->blocks);
	kfree(bdev);
}

bio *bio_alloc(gfp_t gfp, unsigned nr_vecs)
{
	if (nr_vecs > 1)
		return nullptr;
	return static_cast<bio *>(kmalloc(sizeof(bio), gfp | __GFP_ZERO));
}

void bio_put(bio *b) { kfree(b); }

static int transfer(int rw, bio *b)
{
	block_device *bdev = b->bi_bdev;
	const bio_vec &v = b->bi_io_vec[0];
	u64 block = b->bi_sector >> 3;
	if (!bdev || b->bi_vcnt != 1 || (b->bi_sector & 7) || v.bv_offset || v.bv_len != PAGE_SIZE ||
	    block >= bdev->nr_blocks)
		return -EIO;
	char *stored = bdev->blocks[block] ? static_cast<char *>(page_address(bdev->blocks[block])) : nullptr;
	char *data = static_cast<char *>(page_address(v.bv_page));
	if (!(rw & REQ_WRITE)) {
		if (stored)
			memcpy(data, stored, PAGE_SIZE);
		else
			memset(data, 0, PAGE_SIZE);
		return 0;
	}
	if (!stored) {
		page *pg = alloc_page(GFP_NOIO | __GFP_NOWARN);
		if (!pg)
			return -EIO;
		bdev->blocks[block] = pg;
		stored = static_cast<char *>(page_address(pg));
	}
	memcpy(stored, data, PAGE_SIZE);
	return 0;
}

void submit_bio(int rw, bio *b)
{
	int err = transfer(rw, b);
	if (!err)
		b->bi_flags |= 1ul << BIO_UPTODATE;
	b->bi_end_io(b, err);
}
