/*
 * A RAM "driver" on a request queue for the block suites: a buffer of
 * sectors that the request function copies to and from, ending each
 * request at once, from the BLOCK software interrupt, or not at all
 * (held, for the test to end); the order in which requests reached it.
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

namespace ramq {

enum mode { END_AT_ONCE, END_FROM_SOFTIRQ, HOLD };

struct disk {
	blk_queue *q;
	gendisk gd;
	block_device bdev;
	inode bd_inode;
	char *data;
	unsigned nr_sectors;
	mode how;
	int seen;              /* requests fetched */
	u64 seen_sector[32];
	request *held[32];
	int nr_held;
};

inline int transfer(disk *d, request *rq)
{
	u64 pos = rq->sector << 9;
	for (bio *b = rq->bio; b; b = b->bi_next)
		for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++) {
			bio_vec *v = &b->bi_io_vec[i];
			if (pos + v->bv_len > u64(d->nr_sectors) << 9)
				return -EIO;
			char *mem = static_cast<char *>(page_address(v->bv_page)) + v->bv_offset;
			if (rq_data_dir(rq))
				memcpy(d->data + pos, mem, v->bv_len);
			else
				memcpy(mem, d->data + pos, v->bv_len);
			pos += v->bv_len;
		}
	return 0;
}

inline void request_fn(blk_queue *q)
{
	disk *d = static_cast<disk *>(q->queuedata);
	request *rq;
	while ((rq = blk_fetch_request(q))) {
		if (d->seen < 32)
			d->seen_sector[d->seen] = rq->sector;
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

/* A disk of nr_sectors; bounded: its device's inode gives the size, so submission checks the end. */
inline disk *make(unsigned nr_sectors, mode how = END_AT_ONCE, bool bounded = false)
{
	disk *d = static_cast<disk *>(kmalloc(sizeof(disk), GFP_KERNEL | __GFP_ZERO));
	d->data = static_cast<char *>(vzalloc(size_t(nr_sectors) << 9));
	d->nr_sectors = nr_sectors;
	d->how = how;
	d->q = blk_init_queue(request_fn, nullptr);
	d->q->queuedata = d;
	blk_queue_softirq_done(d->q, softirq_done);
	strlcpy(d->gd.disk_name, "ramq", sizeof(d->gd.disk_name));
	d->gd.queue = d->q;
	d->gd.part0.disk = &d->gd;
	d->bdev.bd_dev = MKDEV(240, 0);
	d->bdev.bd_disk = &d->gd;
	d->bdev.bd_whole = &d->bdev;
	d->bdev.bd_part = &d->gd.part0;
	if (bounded) {
		d->bd_inode.i_size = loff_t(nr_sectors) << 9;
		d->bdev.bd_inode = &d->bd_inode;
	}
	return d;
}

inline void destroy(disk *d)
{
	blk_cleanup_queue(d->q);
	vfree(d->data);
	kfree(d);
}

/* Runs the software interrupts that became pending. */
inline void run_softirqs()
{
	local_irq_enable();
	local_bh_disable();
	local_bh_enable();
	local_irq_disable();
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
