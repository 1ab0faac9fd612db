/*
 * Flush sequencing, until the block layer breaks flushes into their
 * steps: a request carrying RQ_FLUSH or RQ_FUA goes to the tail of the
 * dispatch list as it is, nothing waits for a flush, and no queue is known
 * to have a volatile cache to flush. A packet request runs by going to the
 * back (or front) of the dispatch list with the queue run, and is waited
 * for.
 */
#include <qarno/blkdev.h>
#include <qarno/completion.h>
#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>

void blk_insert_flush(request *rq) { list_add_tail(&rq->queuelist, &rq->q->queue_head); }

void blk_abort_flushes(blk_queue *) {}

int blkdev_issue_flush(block_device *, gfp_t, sector_t *) { return -EOPNOTSUPP; }

namespace {

void execute_done(request *rq, int) { complete(static_cast<completion *>(rq->end_io_data)); }

} // namespace

int blk_execute_rq(blk_queue *q, gendisk *disk, request *rq, int at_head)
{
	completion done;
	init_completion(&done);
	rq->rq_disk = disk;
	rq->end_io = execute_done;
	rq->end_io_data = &done;
	{
		guard<irqsave> g;
		__elv_add_request(q, rq, at_head ? ELV_INSERT_FRONT : ELV_INSERT_BACK);
		__blk_run_queue(q);
	}
	wait_for_completion_io(&done);
	return rq->errors ? -EIO : 0;
}
