/*
 * Request batching of a task with an I/O context past a full pool.
 * Hosted: virtual time stands still while the pool is filled, so no tick
 * moves a batch out of its 20-jiffy window behind the test's back.
 */
#include <qarno/ktest.h>
#include <qarno/iocontext.h>
#include <qarno/jiffies.h>
#include <qarno/sched.h>
#include "sim/mmu.h"
#include "tests/block/ram_queue.h"
#include "tests/ktest/irqs_on.h"

/*
 * Past a full pool only a batching task gets requests: nr_batching of
 * them from the moment the direction filled, or those left of a batch
 * begun within 20 jiffies; never more than three halves of nr_requests.
 */
KTEST(block_ioc_batch, limits_and_window)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16, ramq::HOLD);
	blk_queue *q = d->q;
	io_context *ioc = get_task_io_context(get_current(), GFP_KERNEL, -1);
	put_io_context(ioc);
	KT_ASSERT_NOT_NULL(ioc);
	static request *rqs[200];
	static const struct {
		unsigned nr_batching;
		int outstanding; /* when the first refusal comes */
		int left;        /* of the batch then */
	} cases[] = { { 32, 159, 0 }, { 100, 192, 35 }, { 1, 128, 0 } };
	for (const auto &c : cases) {
		q->nr_batching = c.nr_batching;
		ioc->nr_batch_requests = 0;
		int n = 0;
		while (n < 200 && (rqs[n] = blk_get_request(q, WRITE, GFP_ATOMIC)))
			n++;
		KT_EXPECT_EQ(n, c.outstanding);
		KT_EXPECT_EQ(ioc->nr_batch_requests, c.left);
		KT_EXPECT_EQ(ioc->last_waited, jiffies);
		while (n)
			blk_put_request(rqs[--n]);
	}

	/* A partly used batch counts only within its window. */
	q->nr_batching = 32;
	int n = 0;
	while ((rqs[n] = blk_get_request(q, WRITE, GFP_ATOMIC)))
		n++;
	KT_ASSERT_EQ(n, 159);
	static const struct {
		unsigned long waited_ago;
		bool granted;
	} window[] = { { 20, false }, { 19, true } };
	for (const auto &w : window) {
		ioc->nr_batch_requests = 5;
		ioc->last_waited = jiffies - w.waited_ago;
		rqs[n] = blk_get_request(q, WRITE, GFP_ATOMIC);
		KT_EXPECT_EQ(rqs[n] != nullptr, w.granted);
		KT_EXPECT_EQ(ioc->nr_batch_requests, w.granted ? 4 : 5);
		if (rqs[n])
			n++;
	}
	KT_EXPECT_EQ(n, 160);
	while (n)
		blk_put_request(rqs[--n]);
	KT_EXPECT_EQ(q->root_rl.count[BLK_RW_ASYNC], 0);
	ramq::destroy(d);
}
