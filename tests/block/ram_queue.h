/*
 * A RAM "driver" on a request queue for the block suites: sectors kept in
 * pages given on first write (zeros before), that the request function
 * copies to and from (a write-same request's block over its whole range),
 * ending each request at once, from the BLOCK software interrupt, or not
 * at all (held, for the test to end); the order in which requests reached
 * it, with each one's size, command flags and number of bios; and such a
 * disk behind a gendisk for add_disk, the set-up the registered-disk
 * fixtures share.
 */
#pragma once

#include <qarno/bio.h>
#include <qarno/errno.h>
#include <asm/page.h>
#include <qarno/blkdev.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/gfp.h>
#include <qarno/interrupt.h>
#include <qarno/mm.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "tests/ktest/irqs_on.h"

namespace ramq {

enum mode { END_AT_ONCE, END_FROM_SOFTIRQ, HOLD };

struct disk {
	blk_queue *q;
	gendisk gd;
	block_device bdev;
	inode bd_inode;
	page **chunks;         /* a page per 8 sectors, null until written */
	unsigned nr_sectors;
	mode how;
	int seen;              /* requests fetched */
	u64 seen_sector[32];
	unsigned seen_sectors[32];
	u32 seen_flags[32];
	int seen_bios[32];
	request *held[32];
	int nr_held;
};

/* The 512 bytes of sector n (below nr_sectors); alloc: given a page when it has none, else null for zeros. */
inline char *sector(disk *d, u64 n, bool alloc)
{
	page **chunk = &d->chunks[n / 8];
	if (!*chunk) {
		if (!alloc)
			return nullptr;
		*chunk = alloc_page(GFP_KERNEL | __GFP_ZERO);
	}
	return static_cast<char *>(page_address(*chunk)) + (n % 8) * 512;
}

/* Bytes at byte offset pos of the disk, made writable (within one sector). */
inline char *bytes(disk *d, u64 pos) { return sector(d, pos / 512, true) + pos % 512; }

/* A write-same request: its one block written over every sector of the request. */
inline int write_same(disk *d, request *rq)
{
	bio_vec *v = &rq->bio->bi_io_vec[0];
	const char *block = static_cast<const char *>(page_address(v->bv_page)) + v->bv_offset;
	for (u64 n = rq->sector; n < rq->sector + blk_rq_sectors(rq); n++) {
		if (n >= d->nr_sectors)
			return -EIO;
		memcpy(sector(d, n, true), block, 512);
	}
	return 0;
}

inline int transfer(disk *d, request *rq)
{
	if (rq->cmd_flags & RQ_WRITE_SAME)
		return write_same(d, rq);
	u64 n = rq->sector;
	for (bio *b = rq->bio; b; b = b->bi_next)
		for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++) {
			bio_vec *v = &b->bi_io_vec[i];
			char *mem = static_cast<char *>(page_address(v->bv_page)) + v->bv_offset;
			for (unsigned done = 0; done < v->bv_len; done += 512, n++) {
				if (n >= d->nr_sectors)
					return -EIO;
				char *s = sector(d, n, rq_data_dir(rq));
				if (rq_data_dir(rq))
					memcpy(s, mem + done, 512);
				else if (s)
					memcpy(mem + done, s, 512);
				else
					memset(mem + done, 0, 512);
			}
		}
	return 0;
}

inline void request_fn(blk_queue *q)
{
	disk *d = static_cast<disk *>(q->queuedata);
	request *rq;
	while ((rq = blk_fetch_request(q))) {
		if (d->seen < 32) {
			d->seen_sector[d->seen] = rq->sector;
			d->seen_sectors[d->seen] = blk_rq_sectors(rq);
			d->seen_flags[d->seen] = rq->cmd_flags;
			d->seen_bios[d->seen] = 0;
			for (bio *b = rq->bio; b; b = b->bi_next)
				d->seen_bios[d->seen]++;
		}
		d->seen++;
		if (d->how == HOLD) {
			d->held[d->nr_held++] = rq;
		} else if (d->how == END_FROM_SOFTIRQ) {
			rq->errors = transfer(d, rq);
			blk_complete_request(rq);
		} else {
			__blk_end_request_all(rq, transfer(d, rq));
		}
	}
}

inline void softirq_done(request *rq) { blk_end_request_all(rq, rq->errors); }

/*
 * A disk of nr_sectors; bounded: its device's inode gives the size, so
 * submission checks the end. unregistered: the queue stays in the bypass
 * it is born in, for a disk that add_disk registers.
 */
inline disk *make(unsigned nr_sectors, mode how = END_AT_ONCE, bool bounded = false, bool unregistered = false)
{
	disk *d = static_cast<disk *>(kmalloc(sizeof(disk), GFP_KERNEL | __GFP_ZERO));
	d->chunks = static_cast<page **>(vzalloc((nr_sectors / 8 + 1) * sizeof(page *)));
	d->nr_sectors = nr_sectors;
	d->how = how;
	d->q = blk_init_queue(request_fn, nullptr);
	d->q->queuedata = d;
	blk_queue_softirq_done(d->q, softirq_done);
	strlcpy(d->gd.disk_name, "ramq", sizeof(d->gd.disk_name));
	d->gd.queue = d->q;
	d->gd.part0.disk = &d->gd;
	d->gd.part0.ref = 1; /* the whole disk is never deleted */
	d->bdev.bd_dev = MKDEV(240, 0);
	d->bdev.bd_disk = &d->gd;
	d->bdev.bd_whole = &d->bdev;
	d->bdev.bd_part = &d->gd.part0;
	if (bounded) {
		d->bd_inode.i_size = loff_t(nr_sectors) << 9;
		d->bdev.bd_inode = &d->bd_inode;
	}
	/* As adding a disk does (this gendisk is no device): the queue leaves bypass, requests pass the scheduler. */
	if (!unregistered)
		blk_queue_bypass_end(d->q);
	return d;
}

inline void destroy(disk *d)
{
	blk_cleanup_queue(d->q);
	for (unsigned i = 0; i <= d->nr_sectors / 8; i++)
		if (d->chunks[i])
			__free_page(d->chunks[i]);
	vfree(d->chunks);
	kfree(d);
}

/*
 * A RAM disk of nr_sectors behind a gendisk of its own, filled as a
 * driver fills one before add_disk: name, major with minors from 0,
 * capacity sectors, its fops and flags. The queue is left unregistered,
 * for add_disk to register.
 */
struct with_gendisk {
	disk *ram;
	gendisk *gd;
};

inline with_gendisk make_gendisk(unsigned nr_sectors, const char *name, int major, int minors, u64 capacity,
				 const block_device_operations *fops, int flags = 0)
{
	with_gendisk d;
	d.ram = make(nr_sectors, END_AT_ONCE, false, true);
	d.gd = alloc_disk(minors);
	d.gd->major = major;
	d.gd->first_minor = 0;
	d.gd->flags = flags;
	d.gd->fops = fops;
	d.gd->queue = d.ram->q;
	d.gd->private_data = d.ram;
	strlcpy(d.gd->disk_name, name, sizeof(d.gd->disk_name));
	set_capacity(d.gd, capacity);
	return d;
}

/* Takes down a disk that add_disk added, and its RAM disk. */
inline void remove_gendisk(gendisk *gd, disk *ram)
{
	del_gendisk(gd);
	put_disk(gd);
	destroy(ram);
}

/* Runs the software interrupts that became pending. */
inline void run_softirqs()
{
	kt_irqs_on irqs;
	local_bh_disable();
	local_bh_enable();
}

/* A bio of nr_pages whole pages at sector, ending into the given record. */
struct done {
	int calls;
	int error;
	int seq;       /* the place of the last end among all */
};
inline int ends;

inline void record_end(bio *b, int error)
{
	done *r = static_cast<done *>(b->bi_private);
	r->calls++;
	r->error = error;
	r->seq = ++ends;
	bio_put(b);
}

inline bio *page_bio(disk *d, u64 sector, page **pages, unsigned nr_pages, done *r)
{
	bio *b = bio_alloc(GFP_KERNEL, nr_pages);
	b->bi_bdev = &d->bdev;
	b->bi_sector = sector;
	b->bi_end_io = record_end;
	b->bi_private = r;
	for (unsigned i = 0; i < nr_pages; i++)
		bio_add_page(b, pages[i], PAGE_SIZE, 0);
	return b;
}

} // namespace ramq
