/*
 * Deferred completion: a driver's interrupt queues a finished request and
 * the BLOCK software interrupt hands it to the queue's softirq_done_fn,
 * outside hard-interrupt context.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/list.h>
#include <asm/bitops.h>

namespace {

constinit list_head blk_cpu_done = LIST_HEAD_INIT(blk_cpu_done);

} // namespace

static void blk_done_softirq(softirq_action *)
{
	LIST_HEAD(local_list);
	local_irq_disable();
	list_splice_init(&blk_cpu_done, &local_list);
	local_irq_enable();
	while (!list_empty(&local_list)) {
		request *rq = list_first_entry(&local_list, request, done_link);
		list_del_init(&rq->done_link);
		rq->q->softirq_done_fn(rq);
	}
}

void __blk_complete_request(request *rq)
{
	BUG_ON(!rq->q->softirq_done_fn);
	guard<irqsave> g;
	list_add_tail(&rq->done_link, &blk_cpu_done);
	/* Already raised when others wait. */
	if (blk_cpu_done.next == &rq->done_link)
		raise_softirq_irqoff(BLOCK_SOFTIRQ);
}

void blk_complete_request(request *rq)
{
	if (!test_and_set_bit(RQ_ATOM_COMPLETE, &rq->atomic_flags))
		__blk_complete_request(rq);
}

static int __init blk_softirq_init()
{
	open_softirq(BLOCK_SOFTIRQ, blk_done_softirq);
	return 0;
}

subsys_initcall(blk_softirq_init, 009);
