/*
 * Request completion: the driver reports bytes done and an error; the
 * request's bios end for those bytes, and when nothing remains the request
 * is finished, counted in its disk's statistics and handed to its end
 * function or freed.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/elevator.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/ratelimit.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>

/* Statistics */

static void part_round_stats_single(hd_struct *part, unsigned long now)
{
	// Several events in one jiffy need no work, since no time has passed to charge.
	if (now == part->stamp)
		return;
	int inflight = part->in_flight[0] + part->in_flight[1];
	if (inflight) {
		// The queue time is weighted by the requests in flight, the busy time is not: 3 requests
		// over 4 jiffies add 12 to time_in_queue and 4 to io_ticks.
		part->dkstats.time_in_queue += inflight * (now - part->stamp);
		part->dkstats.io_ticks += now - part->stamp;
	}
	// The stamp moves even when nothing was in flight, so an idle stretch is never charged to the
	// next request.
	part->stamp = now;
}

void part_round_stats(int, hd_struct *part)
{
	unsigned long now = jiffies;
	if (part->partno)
		part_round_stats_single(&part->disk->part0, now);
	part_round_stats_single(part, now);
}

static bool blk_do_io_stat(const request *rq)
{
	return rq->rq_disk && (rq->cmd_flags & RQ_IO_STAT) && blk_fs_request(rq);
}

/* Adds to one counter of the partition and, for a partition, of its whole disk. */
#define part_stat_add(part, field, value)                                  \
	do {                                                               \
		hd_struct *__p = (part);                                   \
		__p->dkstats.field += (value);                             \
		if (__p->partno)                                           \
			__p->disk->part0.dkstats.field += (value);         \
	} while (0)

void drive_stat_acct(request *rq, int new_io)
{
	if (!blk_do_io_stat(rq))
		return;
	int rw = rq_data_dir(rq);
	if (!new_io) {
		// A merge adds no request in flight. It counts against the partition that was stored when
		// the request itself was accounted.
		part_stat_add(rq->part, merges[rw], 1);
		return;
	}
	rcu_read_lock();
	hd_struct *part = disk_map_sector_rcu(rq->rq_disk, rq->sector);
	// The RCU read section keeps the looked-up partition valid until a reference is taken. When
	// none can be had, the I/O is charged to the whole disk instead.
	if (!hd_struct_try_get(part)) {
		part = &rq->rq_disk->part0;
		hd_struct_get(part);
	}
	rcu_read_unlock();
	// Round before the in-flight count changes, so that the time gone by is charged at the old
	// count.
	part_round_stats(0, part);
	part_inc_in_flight(part, rw);
	// The reference taken above stays with the request until blk_account_io_done puts it.
	rq->part = part;
}

static void blk_account_io_completion(request *rq, unsigned bytes)
{
	if (blk_do_io_stat(rq) && rq->part)
		part_stat_add(rq->part, sectors[rq_data_dir(rq)], bytes >> 9);
}

static void blk_account_io_done(request *rq)
{
	// A step of a flush sequence is not counted. blk_flush_restore_request clears the flag before
	// the request's last ending, so the request is counted once, there.
	if (!blk_do_io_stat(rq) || (rq->cmd_flags & RQ_FLUSH_SEQ) || !rq->part)
		return;
	int rw = rq_data_dir(rq);
	hd_struct *part = rq->part;
	part_stat_add(part, ios[rw], 1);
	part_stat_add(part, ticks[rw], jiffies - rq->start_time);
	// As at the start, the elapsed time is charged while this request still counts as in flight;
	// the reference is put last because the lines before use the partition.
	part_round_stats(0, part);
	part_dec_in_flight(part, rw);
	hd_struct_put(part);
}

/* Completion of bytes */

static void req_bio_endio(request *rq, bio *b, unsigned nbytes, int error)
{
	// A bio that ends in several parts remembers an earlier failure through the cleared flag: a
	// later part that succeeds still reports -EIO.
	if (error)
		b->bi_flags &= ~(1u << BIO_UPTODATE);
	else if (!bio_flagged(b, BIO_UPTODATE))
		error = -EIO;
	if (nbytes > b->bi_size) {
		printk(KERN_ERR "%s: want %u bytes done, %u left\n", "req_bio_endio", nbytes, b->bi_size);
		nbytes = b->bi_size;
	}
	if (rq->cmd_flags & RQ_QUIET)
		b->bi_flags |= 1u << BIO_QUIET;
	b->bi_size -= nbytes;
	b->bi_sector += nbytes >> 9;
	// In a flush sequence the bio reaches size zero here without being ended. Once
	// blk_flush_restore_request has put it back and cleared the flag, a second pass over zero
	// bytes ends it.
	if (!b->bi_size && !(rq->cmd_flags & RQ_FLUSH_SEQ))
		bio_endio(b, error);
}

void blk_dump_rq_flags(request *rq, const char *msg)
{
	printk(KERN_INFO "%s: dev %s: type=%x, flags=%x\n", msg, disk_name_of(rq->rq_disk), rq->cmd_type,
	       rq->cmd_flags);
	printk(KERN_INFO "  sector %llu, nr/cnr %u/%u\n", (unsigned long long)rq->sector, rq->data_len >> 9,
	       blk_rq_cur_bytes(rq) >> 9);
	printk(KERN_INFO "  bio %p, biotail %p, buffer %p, len %u\n", rq->bio, rq->biotail, rq->buffer, rq->data_len);
	if (rq->cmd_type == RQ_TYPE_PACKET) {
		printk(KERN_INFO "  cdb: ");
		for (unsigned i = 0; i < 16; i++)
			printk(KERN_CONT "%02x ", rq->cmd[i]);
		printk(KERN_CONT "\n");
	}
}

static const char *error_kind(int error)
{
	switch (error) {
	case -ENOLINK:
		return "recoverable transport";
	case -EREMOTEIO:
		return "critical target";
	case -EBADE:
		return "critical nexus";
	default:
		return "I/O";
	}
}

// Returns true while bytes remain. Whole bios are ended and unlinked; a bio done in part is
// trimmed in place. With bios of 4096 and 8192 bytes and 6144 done, the first ends and the second,
// made of two 4096-byte segments, loses 2048 bytes from its first segment.
bool blk_update_request(request *rq, int error, unsigned nr_bytes)
{
	static DEFINE_RATELIMIT_STATE(end_request_errors, 5 * HZ, 10);
	if (!rq->bio)
		return false;
	if (blk_fs_request(rq)) {
		// Only filesystem requests have errors cleared; for other types the value stays for the
		// issuer, as blk_execute_rq reads it after the wait.
		rq->errors = 0;
		if (error && !(rq->cmd_flags & RQ_QUIET) && __ratelimit(&end_request_errors))
			printk(KERN_ERR "end_request: %s error, dev %s, sector %llu\n", error_kind(error),
			       disk_name_of(rq->rq_disk), (unsigned long long)rq->sector);
	}
	blk_account_io_completion(rq, nr_bytes);

	unsigned total_bytes = 0, bio_nbytes = 0;
	int next_idx = 0;
	bio *b;
	while ((b = rq->bio)) {
		// An empty bio passes this test even with no bytes left to hand out, which lets a request
		// without data end its bio.
		if (nr_bytes >= b->bi_size) {
			// Step past the bio before ending it, as it may be freed by its end function.
			rq->bio = b->bi_next;
			unsigned nbytes = b->bi_size;
			req_bio_endio(rq, b, nbytes, error);
			next_idx = 0;
			bio_nbytes = 0;
			total_bytes += nbytes;
			nr_bytes -= nbytes;
		} else {
			int idx = b->bi_idx + next_idx;
			if (idx >= b->bi_vcnt) {
				blk_dump_rq_flags(rq, "__end_that");
				printk(KERN_ERR "%s: bio idx %d >= vcnt %d\n", "blk_update_request", idx, b->bi_vcnt);
				break;
			}
			unsigned nbytes = bio_iovec_idx(b, idx)->bv_len;
			if (nbytes > nr_bytes) {
				/* Only some of this segment is done. */
				bio_nbytes += nr_bytes;
				total_bytes += nr_bytes;
				nr_bytes = 0;
				break;
			}
			// This segment is wholly done, but the bio is not: next_idx counts such segments, and
			// bi_idx is moved only after the loop.
			next_idx++;
			bio_nbytes += nbytes;
			total_bytes += nbytes;
			nr_bytes -= nbytes;
		}
		if (rq->bio && !nr_bytes)
			break;
	}

	if (!rq->bio) {
		rq->data_len = 0;
		return false;
	}
	// A nonzero count means the loop stopped inside b, which is still the request's first bio.
	if (bio_nbytes) {
		req_bio_endio(rq, b, bio_nbytes, error);
		b->bi_idx += next_idx;
		bio_vec *bv = bio_iovec(b);
		unsigned done_in_seg = bio_nbytes;
		// Taking off the finished segments leaves the bytes done in the current one: 6144 done
		// over 4096-byte segments gives 2048, by which its offset grows and its length shrinks.
		for (int i = 0; i < next_idx; i++)
			done_in_seg -= b->bi_io_vec[b->bi_idx - next_idx + i].bv_len;
		bv->bv_offset += done_in_seg;
		bv->bv_len -= done_in_seg;
	}
	rq->data_len -= total_bytes;
	rq->buffer = static_cast<char *>(page_address(bio_iovec(rq->bio)->bv_page)) + bio_iovec(rq->bio)->bv_offset;
	if (blk_fs_request(rq))
		rq->sector += total_bytes >> 9;
	// The bio now in front may carry other failfast bits than the ones just ended, so the request
	// takes its bits from that bio.
	if (rq->cmd_flags & RQ_MIXED_MERGE) {
		rq->cmd_flags &= ~RQ_FAILFAST_MASK;
		rq->cmd_flags |= rq->bio->bi_rw & RQ_FAILFAST_MASK;
	}
	// The total left can't be smaller than the current segment; if the counts disagree, the
	// segment's length wins.
	if (blk_rq_bytes(rq) < blk_rq_cur_bytes(rq)) {
		blk_dump_rq_flags(rq, "request botched");
		rq->data_len = blk_rq_cur_bytes(rq);
	}
	blk_recalc_rq_segments(rq);
	return true;
}

void blk_unprep_request(request *rq)
{
	blk_queue *q = rq->q;
	rq->cmd_flags &= ~RQ_DONTPREP;
	if (q->unprep_rq_fn)
		q->unprep_rq_fn(q, rq);
}

void blk_finish_request(request *rq, int error)
{
	/* The tag's busy list is the one the request may still be on. */
	if (blk_rq_tagged(rq))
		blk_queue_end_tag(rq->q, rq);
	BUG_ON(!list_empty(&rq->queuelist));
	if (laptop_mode && blk_fs_request(rq))
		laptop_io_completion(&rq->q->backing_dev_info);
	blk_delete_timer(rq);
	if (rq->cmd_flags & RQ_DONTPREP)
		blk_unprep_request(rq);
	// Account before end_io or the final put, since either may free the request.
	blk_account_io_done(rq);
	// An end function takes over the request: nothing is put here after it, and blk_end_sync_rq,
	// for one, drops the reference itself.
	if (rq->end_io) {
		rq->end_io(rq, error);
		return;
	}
	if (rq->next_rq)
		__blk_put_request(rq->next_rq->q, rq->next_rq);
	__blk_put_request(rq->q, rq);
}

static bool blk_update_bidi_request(request *rq, int error, unsigned nr_bytes, unsigned bidi_bytes)
{
	if (blk_update_request(rq, error, nr_bytes))
		return true;
	// The partner is reached only when the first request has no bytes left. If the partner stays
	// pending, a later call finds the first without bios and comes straight here.
	if (rq->next_rq && blk_update_request(rq->next_rq, error, bidi_bytes))
		return true;
	if (blk_queue_flag(rq->q, QUEUE_ADD_RANDOM))
		add_disk_randomness(rq->rq_disk);
	return false;
}

static bool blk_end_bidi_request(request *rq, int error, unsigned nr_bytes, unsigned bidi_bytes)
{
	if (blk_update_bidi_request(rq, error, nr_bytes, bidi_bytes))
		return true;
	// Only the finishing runs under the guard; the bios have already ended outside it. The
	// double-underscore variant takes no guard, so its caller must already hold the queue lock.
	guard<irqsave> g;
	blk_finish_request(rq, error);
	return false;
}

static bool __blk_end_bidi_request(request *rq, int error, unsigned nr_bytes, unsigned bidi_bytes)
{
	if (blk_update_bidi_request(rq, error, nr_bytes, bidi_bytes))
		return true;
	blk_finish_request(rq, error);
	return false;
}

unsigned blk_rq_err_bytes(const request *rq)
{
	if (!(rq->cmd_flags & RQ_MIXED_MERGE))
		return blk_rq_bytes(rq);
	unsigned ff = rq->cmd_flags & RQ_FAILFAST_MASK, bytes = 0;
	// Adds up the leading bios that carry all the request's failfast bits. Two such bios of 4096
	// bytes before one without them give 8192, so the error ends those two and the third stays
	// pending.
	for (bio *b = rq->bio; b; b = b->bi_next) {
		if ((b->bi_rw & ff) != ff)
			break;
		bytes += b->bi_size;
	}
	BUG_ON(blk_rq_bytes(rq) && !bytes);
	return bytes;
}

static unsigned bidi_bytes_of(const request *rq) { return rq->next_rq ? blk_rq_bytes(rq->next_rq) : 0; }

// Zero bytes are passed for a bidi partner, so a request whose partner still has data stays
// pending; the _all forms complete both sides.
bool blk_end_request(request *rq, int error, unsigned nr_bytes) { return blk_end_bidi_request(rq, error, nr_bytes, 0); }

void blk_end_request_all(request *rq, int error)
{
	bool pending = blk_end_bidi_request(rq, error, blk_rq_bytes(rq), bidi_bytes_of(rq));
	BUG_ON(pending);
}

bool blk_end_request_cur(request *rq, int error) { return blk_end_request(rq, error, blk_rq_cur_bytes(rq)); }

bool blk_end_request_err(request *rq, int error)
{
	WARN_ON(error >= 0);
	return blk_end_request(rq, error, blk_rq_err_bytes(rq));
}

bool __blk_end_request(request *rq, int error, unsigned nr_bytes)
{
	return __blk_end_bidi_request(rq, error, nr_bytes, 0);
}

void __blk_end_request_all(request *rq, int error)
{
	bool pending = __blk_end_bidi_request(rq, error, blk_rq_bytes(rq), bidi_bytes_of(rq));
	BUG_ON(pending);
}

bool __blk_end_request_cur(request *rq, int error) { return __blk_end_request(rq, error, blk_rq_cur_bytes(rq)); }

bool __blk_end_request_err(request *rq, int error)
{
	WARN_ON(error >= 0);
	return __blk_end_request(rq, error, blk_rq_err_bytes(rq));
}

int blk_lld_busy(blk_queue *q) { return q->lld_busy_fn ? q->lld_busy_fn(q) : 0; }

/* Driver services */

int blk_rq_check_limits(blk_queue *q, request *rq)
{
	if (!rq_mergeable(rq))
		return 0;
	if (blk_rq_sectors(rq) > blk_queue_get_max_sectors(q, rq)) {
		printk(KERN_ERR "%s: over max size limit.\n", "blk_rq_check_limits");
		return -EIO;
	}
	// Count the segments afresh before the comparison, as a clone arrives with the number copied
	// from its source.
	blk_recalc_rq_segments(rq);
	if (rq->nr_phys_segments > q->limits.max_segments) {
		printk(KERN_ERR "%s: over max segments limit.\n", "blk_rq_check_limits");
		return -EIO;
	}
	return 0;
}

void blk_add_request_payload(request *rq, page *pg, unsigned len)
{
	bio *b = rq->bio;
	// The request must already have a bio with room for one vector. The page replaces its data,
	// and the sizes and counts in bio and request must all change together.
	b->bi_io_vec[0] = { pg, len, 0 };
	b->bi_size = len;
	b->bi_vcnt = 1;
	b->bi_phys_segments = 1;
	rq->data_len = rq->resid_len = len;
	rq->nr_phys_segments = 1;
	rq->buffer = static_cast<char *>(page_address(pg));
}

void rq_flush_dcache_pages(request *rq)
{
	for (bio *b = rq->bio; b; b = b->bi_next)
		for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++)
			__flush_dcache_page(b->bi_io_vec[i].bv_page);
}

/* Request stacking */

void blk_rq_unprep_clone(request *rq)
{
	// Unlinks each bio before dropping it, so it also serves a partly built or empty list, as on
	// the failure path of blk_rq_prep_clone.
	while (bio *b = rq->bio) {
		rq->bio = b->bi_next;
		bio_put(b);
	}
	rq->biotail = nullptr;
}

int blk_rq_prep_clone(request *rq, request *rq_src, bio_set *bs, gfp_t gfp, bio_ctr_fn *ctr, void *data)
{
	blk_rq_init(nullptr, rq);
	if (!bs)
		bs = fs_bio_set;
	for (bio *src = rq_src->bio; src; src = src->bi_next) {
		bio *b = bio_clone_bioset(src, gfp, bs);
		if (!b)
			goto fail;
		if (ctr && ctr(b, src, data)) {
			// This clone is not linked yet, so the cleanup at fail would miss it.
			bio_put(b);
			goto fail;
		}
		if (rq->bio)
			rq->biotail->bi_next = b;
		else
			rq->bio = b;
		rq->biotail = b;
	}
	rq->cpu = rq_src->cpu;
	rq->cmd_flags |= (rq_src->cmd_flags & RQ_COMMON_MASK) | RQ_NOMERGE;
	rq->cmd_type = rq_src->cmd_type;
	rq->sector = rq_src->sector;
	rq->data_len = rq_src->data_len;
	rq->nr_phys_segments = rq_src->nr_phys_segments;
	rq->ioprio = rq_src->ioprio;
	rq->extra_len = rq_src->extra_len;
	return 0;
fail:
	blk_rq_unprep_clone(rq);
	return -ENOMEM;
}

int blk_insert_cloned_request(blk_queue *q, request *rq)
{
	if (blk_rq_check_limits(q, rq))
		return -EIO;
	guard<irqsave> g;
	// Checked under the same guard as the insertion, so a dying queue gets neither the request nor
	// its accounting.
	if (blk_queue_dying(q))
		return -ENODEV;
	BUG_ON(!list_empty(&rq->queuelist));
	/* New I/O for this queue, whatever the queue above counted. */
	drive_stat_acct(rq, 1);
	if (rq->cmd_flags & (RQ_FLUSH | RQ_FUA)) {
		__elv_add_request(q, rq, ELV_INSERT_FLUSH);
		__blk_run_queue(q);
	} else {
		__elv_add_request(q, rq, ELV_INSERT_BACK);
	}
	return 0;
}
