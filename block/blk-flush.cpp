/*
 * Flush sequencing: a write that asks for the device's volatile cache to
 * be flushed before it (RQ_FLUSH) or its data to reach the medium
 * (RQ_FUA, emulated by a flush after it where the device cannot) is run
 * as steps: pre-flush, data, post-flush. Every flush goes through the
 * queue's one embedded flush request, and one flush serves all the
 * requests waiting for one when it is issued; a request is ended itself
 * when its last step is done, or at the first error.
 *
 * Everything here but blkdev_issue_flush runs with the queue lock held.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/string.h>

namespace {

/* Bits of flush.seq: set when the step is done or not needed. */
constexpr unsigned FLUSH_STEP_PRE = 1, FLUSH_STEP_DATA = 2, FLUSH_STEP_POST = 4, FLUSH_STEP_DONE = 8;
constexpr unsigned FLUSH_STEPS = FLUSH_STEP_PRE | FLUSH_STEP_DATA | FLUSH_STEP_POST;
/* A pending flush stops waiting for data steps in flight after this long. */
constexpr unsigned long FLUSH_PENDING_TIMEOUT = 5 * HZ;

} // namespace

static unsigned blk_flush_policy(unsigned fflags, const request *rq)
{
	unsigned policy = 0;
	if (blk_rq_sectors(rq))
		policy |= FLUSH_STEP_DATA;
	if (fflags & RQ_FLUSH) {
		if (rq->cmd_flags & RQ_FLUSH)
			policy |= FLUSH_STEP_PRE;
		if (!(fflags & RQ_FUA) && (rq->cmd_flags & RQ_FUA))
			policy |= FLUSH_STEP_POST;
	}
	return policy;
}

static unsigned blk_flush_cur_seq(const request *rq) { return 1u << ffz(rq->flush.seq); }

static void blk_flush_restore_request(request *rq)
{
	/* The data step moved bio past the request's only bio; biotail still holds it. */
	rq->bio = rq->biotail;
	rq->cmd_flags &= ~RQ_FLUSH_SEQ;
	rq->end_io = rq->flush.saved_end_io;
}

static void flush_end_io(request *flush_rq, int error);

/* Issues the pending flush when none is in flight and it need not wait for data steps. */
static bool blk_kick_flush(blk_queue *q)
{
	list_head *pending = &q->flush_queue[q->flush_pending_idx];
	if (q->flush_pending_idx != q->flush_running_idx || list_empty(pending))
		return false;
	if (!list_empty(&q->flush_data_in_flight) &&
	    time_before(jiffies, q->flush_pending_since + FLUSH_PENDING_TIMEOUT))
		return false;
	request *first = list_first_entry(pending, request, flush.list);
	request *frq = &q->flush_rq;
	blk_rq_init(q, frq);
	frq->cmd_type = RQ_TYPE_FS;
	frq->cmd_flags = WRITE_FLUSH | RQ_FLUSH_SEQ;
	frq->rq_disk = first->rq_disk;
	frq->end_io = flush_end_io;
	/* New waiters collect for the next flush. */
	q->flush_pending_idx ^= 1;
	list_add_tail(&frq->queuelist, &q->queue_head);
	return true;
}

/* Marks steps done and moves the request on: whether it was queued or a flush issued. */
static bool blk_flush_complete_seq(request *rq, unsigned seq, int error)
{
	blk_queue *q = rq->q;
	list_head *pending = &q->flush_queue[q->flush_pending_idx];
	bool queued = false;
	BUG_ON(rq->flush.seq & seq);
	rq->flush.seq |= seq;
	seq = error ? FLUSH_STEP_DONE : blk_flush_cur_seq(rq);
	switch (seq) {
	case FLUSH_STEP_PRE:
	case FLUSH_STEP_POST:
		if (list_empty(pending))
			q->flush_pending_since = jiffies;
		list_move_tail(&rq->flush.list, pending);
		break;
	case FLUSH_STEP_DATA:
		list_move_tail(&rq->flush.list, &q->flush_data_in_flight);
		list_add(&rq->queuelist, &q->queue_head);
		queued = true;
		break;
	case FLUSH_STEP_DONE:
		BUG_ON(!list_empty(&rq->queuelist));
		list_del_init(&rq->flush.list);
		blk_flush_restore_request(rq);
		__blk_end_request_all(rq, error);
		break;
	default:
		BUG();
	}
	return blk_kick_flush(q) | queued;
}

static void flush_end_io(request *flush_rq, int error)
{
	blk_queue *q = flush_rq->q;
	list_head *running = &q->flush_queue[q->flush_running_idx];
	bool queued = false;
	BUG_ON(q->flush_pending_idx == q->flush_running_idx);
	q->flush_running_idx ^= 1;
	elv_completed_request(q, flush_rq);
	request *rq, *n;
	list_for_each_entry_safe(rq, n, running, flush.list) {
		unsigned seq = blk_flush_cur_seq(rq);
		BUG_ON(seq != FLUSH_STEP_PRE && seq != FLUSH_STEP_POST);
		queued |= blk_flush_complete_seq(rq, seq, error);
	}
	/* This is the driver's completion path: the queue runs later, from kblockd. */
	if (queued || q->flush_queue_delayed)
		blk_run_queue_async(q);
	q->flush_queue_delayed = 0;
}

static void flush_data_end_io(request *rq, int error)
{
	/* The sequence may end the request and free it. */
	blk_queue *q = rq->q;
	if (blk_flush_complete_seq(rq, FLUSH_STEP_DATA, error))
		blk_run_queue_async(q);
}

void blk_insert_flush(request *rq)
{
	blk_queue *q = rq->q;
	unsigned fflags = q->flush_flags;
	unsigned policy = blk_flush_policy(fflags, rq);
	rq->cmd_flags &= ~RQ_FLUSH;
	if (!(fflags & RQ_FUA))
		rq->cmd_flags &= ~RQ_FUA;
	if (!policy) {
		__blk_end_request_all(rq, 0);
		return;
	}
	BUG_ON(rq->bio != rq->biotail);
	if (!(policy & (FLUSH_STEP_PRE | FLUSH_STEP_POST))) {
		list_add_tail(&rq->queuelist, &q->queue_head);
		return;
	}
	memset(&rq->flush, 0, sizeof(rq->flush));
	INIT_LIST_HEAD(&rq->flush.list);
	rq->cmd_flags |= RQ_FLUSH_SEQ;
	rq->flush.saved_end_io = rq->end_io;
	rq->end_io = flush_data_end_io;
	blk_flush_complete_seq(rq, FLUSH_STEPS & ~policy, 0);
}

void blk_abort_flushes(blk_queue *q)
{
	request *rq, *n;
	/* The dispatch list or the driver owns these already. */
	list_for_each_entry_safe(rq, n, &q->flush_data_in_flight, flush.list) {
		list_del_init(&rq->flush.list);
		blk_flush_restore_request(rq);
	}
	for (list_head &waiting : q->flush_queue)
		list_for_each_entry_safe(rq, n, &waiting, flush.list) {
			list_del_init(&rq->flush.list);
			blk_flush_restore_request(rq);
			list_add_tail(&rq->queuelist, &q->queue_head);
		}
}

static void bio_end_flush(bio *b, int err)
{
	if (err)
		b->bi_flags &= ~(1u << BIO_UPTODATE);
	if (b->bi_private)
		complete(static_cast<completion *>(b->bi_private));
	bio_put(b);
}

int blkdev_issue_flush(block_device *bdev, gfp_t gfp, sector_t *error_sector)
{
	if (!bdev->bd_disk)
		return -ENXIO;
	blk_queue *q = bdev_get_queue(bdev);
	if (!q || !q->make_request_fn)
		return -ENXIO;
	bio *b = bio_alloc(gfp, 0);
	if (!b)
		return -ENOMEM;
	completion wait;
	init_completion(&wait);
	b->bi_end_io = bio_end_flush;
	b->bi_bdev = bdev;
	b->bi_private = &wait;
	bio_get(b);
	submit_bio(WRITE_FLUSH, b);
	wait_for_completion_io(&wait);
	/* A driver may leave the failing position in the sector. */
	if (error_sector)
		*error_sector = b->bi_sector;
	int ret = bio_flagged(b, BIO_UPTODATE) ? 0 : -EIO;
	bio_put(b);
	return ret;
}
