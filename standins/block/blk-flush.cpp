/*
 * Flush sequencing, until the block layer breaks flushes into their
 * steps: a request carrying RQ_FLUSH or RQ_FUA goes to the tail of the
 * dispatch list as it is, and nothing waits for a flush.
 */
#include <qarno/blkdev.h>

void blk_insert_flush(request *rq) { list_add_tail(&rq->queuelist, &rq->q->queue_head); }

void blk_abort_flushes(blk_queue *) {}
