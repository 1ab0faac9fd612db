/*
 * Request timeouts: a started request of a queue with a timeout handler
 * gets a deadline; one timer per queue, on whole seconds, finds the
 * expired ones. Completion and timeout both claim RQ_ATOM_COMPLETE first,
 * so exactly one of them finishes a request.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/timer.h>
#include <asm/bitops.h>

void blk_delete_timer(request *rq) { list_del_init(&rq->timeout_list); }

/* The next whole second after j, or j itself once that is not ahead of now. */
static unsigned long round_deadline(unsigned long j)
{
	unsigned long rounded = j - j % HZ + HZ;
	return time_after(rounded, jiffies) ? rounded : j;
}

static void blk_rq_timed_out(request *rq)
{
	blk_queue *q = rq->q;
	blk_eh_timer_return ret = q->rq_timed_out_fn(rq);
	switch (ret) {
	case BLK_EH_HANDLED:
		__blk_complete_request(rq);
		break;
	case BLK_EH_RESET_TIMER:
		clear_bit(RQ_ATOM_COMPLETE, &rq->atomic_flags);
		blk_add_timer(rq);
		break;
	case BLK_EH_NOT_HANDLED:
		break;
	default:
		printk(KERN_ERR "block: bad eh return: %d\n", int(ret));
		break;
	}
}

void blk_rq_timed_out_timer(unsigned long data)
{
	blk_queue *q = reinterpret_cast<blk_queue *>(data);
	unsigned long next = 0;
	bool have_next = false;
	guard<irqsave> g;
	request *rq, *tmp;
	list_for_each_entry_safe(rq, tmp, &q->timeout_list, timeout_list) {
		if (time_after_eq(jiffies, rq->deadline)) {
			list_del_init(&rq->timeout_list);
			if (!test_and_set_bit(RQ_ATOM_COMPLETE, &rq->atomic_flags))
				blk_rq_timed_out(rq);
		} else if (!have_next || time_after(next, rq->deadline)) {
			next = rq->deadline;
			have_next = true;
		}
	}
	if (have_next)
		mod_timer_pinned(&q->timeout, round_deadline(next));
}

void blk_abort_request(request *rq)
{
	if (test_and_set_bit(RQ_ATOM_COMPLETE, &rq->atomic_flags))
		return;
	blk_delete_timer(rq);
	blk_rq_timed_out(rq);
}

void blk_add_timer(request *rq)
{
	blk_queue *q = rq->q;
	if (!q->rq_timed_out_fn)
		return;
	BUG_ON(!list_empty(&rq->timeout_list));
	BUG_ON(test_bit(RQ_ATOM_COMPLETE, &rq->atomic_flags));
	if (!rq->timeout)
		rq->timeout = q->rq_timeout;
	rq->deadline = jiffies + rq->timeout;
	list_add_tail(&rq->timeout_list, &q->timeout_list);
	unsigned long expiry = round_deadline(rq->deadline);
	if (!timer_pending(&q->timeout) || time_before(expiry, q->timeout.expires))
		mod_timer_pinned(&q->timeout, expiry);
}
