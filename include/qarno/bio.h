/*
 * Block I/O descriptors, as far as swap moves pages with them: one page
 * of memory to or from a device's 512-byte sectors, and the completion
 * that ends the transfer. Submission is the block layer's
 * (standins/block/bio.cpp until it exists).
 */
#pragma once

#include <qarno/file.h> /* READ, WRITE */
#include <qarno/types.h>

struct block_device;
struct page;

struct bio_vec {
	page *bv_page;
	unsigned bv_len;
	unsigned bv_offset;
};

struct bio {
	u64 bi_sector;           /* first 512-byte sector on the device */
	block_device *bi_bdev;
	unsigned long bi_flags;  /* 1 << BIO_UPTODATE: the transfer succeeded */
	unsigned long bi_rw;     /* REQ_* bits */
	unsigned short bi_vcnt;
	unsigned bi_size;        /* bytes */
	void (*bi_end_io)(bio *b, int err);
	void *bi_private;
	bio_vec bi_io_vec[1];
};

constexpr unsigned BIO_UPTODATE = 0;
constexpr unsigned long REQ_WRITE = 0x1, REQ_SYNC = 0x10;

/* A descriptor with room for nr_vecs segments (at most 1), or null. */
bio *bio_alloc(gfp_t gfp, unsigned nr_vecs);
void bio_put(bio *b);
/* Starts the transfer; the completion runs when it ends (rw: READ, or REQ_* bits). */
void submit_bio(int rw, bio *b);

/*
 * A disk of page-sized blocks held in RAM, for a swap file whose
 * filesystem has no disk under it (standins/block/bio.cpp): blocks never
 * written read as zeros; null when memory is short.
 */
block_device *swap_ram_disk_create(unsigned long nr_blocks);
void swap_ram_disk_destroy(block_device *bdev);
