/*
 * Block I/O, until the block layer exists: a descriptor is a kmalloc'd
 * record, and the only disks are RAM disks of page-sized blocks, made for
 * swap files whose filesystem has no disk under it (every filesystem
 * today). A submitted transfer is copied at once and its completion runs
 * before submit_bio returns; a block beyond the disk fails the transfer
 * with -EIO. A block is given a page when it is first written and keeps
 * it until the disk goes; one never written reads as zeros.
 */
#include <qarno/bio.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <asm/page.h>

struct block_device {
	unsigned long nr_blocks;
	page **blocks;
};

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
	return bdev;
}

void swap_ram_disk_destroy(block_device *bdev)
{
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
	page *&stored = bdev->blocks[block];
	char *data = static_cast<char *>(page_address(v.bv_page));
	if (!(rw & REQ_WRITE)) {
		if (stored)
			memcpy(data, page_address(stored), PAGE_SIZE);
		else
			memset(data, 0, PAGE_SIZE);
		return 0;
	}
	if (!stored && !(stored = alloc_page(GFP_NOIO | __GFP_NOWARN)))
		return -EIO;
	memcpy(page_address(stored), data, PAGE_SIZE);
	return 0;
}

void submit_bio(int rw, bio *b)
{
	int err = transfer(rw, b);
	if (!err)
		b->bi_flags |= 1ul << BIO_UPTODATE;
	b->bi_end_io(b, err);
}
