/*
 * Flush sequencing, until the block layer breaks flushes into their
 * steps: a request carrying RQ_FLUSH or RQ_FUA goes to the tail of the
 * dispatch list as it is, nothing waits for a flush, and no queue is known
 * to have a volatile cache to flush.
 */
#include <qarno/blkdev.h>
#include <qarno/errno.h>

void blk_insert_flush(request *rq) { list_add_tail(&rq->queuelist, &rq->q->queue_head); }

void blk_abort_flushes(blk_queue *) {}

int blkdev_issue_flush(block_device *, gfp_t, sector_t *) { return -EOPNOTSUPP; }
