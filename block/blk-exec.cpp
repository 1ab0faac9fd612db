/*
 * Executing prepared requests for pass-through users: inserted at the
 * front or back of the dispatch list and the queue run; the waiting form
 * sleeps until the driver has ended the request.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/string.h>

/* The waiter may free the request as soon as it is woken: signal last. */
static void blk_end_sync_rq(request *rq, int)
{
	completion *waiting = static_cast<completion *>(rq->end_io_data);
	rq->end_io_data = nullptr;
	__blk_put_request(rq->q, rq);
	complete(waiting);
}

void blk_execute_rq_nowait(blk_queue *q, gendisk *disk, request *rq, int at_head, rq_end_io_fn_t *done)
{
	WARN_ON_AT(irqs_disabled(), "block/blk-exec", __LINE__);
	/* Read before the run: the request may be gone after it. */
	bool is_pm_resume = rq->cmd_type == RQ_TYPE_PM_RESUME;
	rq->rq_disk = disk;
	rq->end_io = done;
	guard<irqsave> g;
	if (blk_queue_dying(q)) {
		rq->errors = -ENXIO;
		if (rq->end_io)
			rq->end_io(rq, -ENXIO);
		return;
	}
	__elv_add_request(q, rq, at_head ? ELV_INSERT_FRONT : ELV_INSERT_BACK);
	__blk_run_queue(q);
	/* A stopped queue still takes a resume request. */
	if (is_pm_resume)
		__blk_run_queue_uncond(q);
}

constexpr unsigned SENSE_BUFFERSIZE = 96;

int blk_execute_rq(blk_queue *q, gendisk *disk, request *rq, int at_head)
{
	completion wait;
	init_completion(&wait);
	char sense[SENSE_BUFFERSIZE];
	{
		/* The caller inspects the request after its completion. */
		guard<irqsave> g;
		rq->ref_count++;
	}
	if (!rq->sense) {
		memset(sense, 0, sizeof(sense));
		rq->sense = sense;
		rq->sense_len = 0;
	}
	rq->end_io_data = &wait;
	blk_execute_rq_nowait(q, disk, rq, at_head, blk_end_sync_rq);
	wait_for_completion_io(&wait);
	int err = rq->errors ? -EIO : 0;
	if (rq->sense == sense) {
		rq->sense = nullptr;
		rq->sense_len = 0;
	}
	return err;
}
