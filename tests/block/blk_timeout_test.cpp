#include <qarno/ktest.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <asm/bitops.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/irqs_on.h"

namespace {
blk_eh_timer_return verdict;
int timed_out;
blk_eh_timer_return answer(request *)
{
	timed_out++;
	return verdict;
}

/* An unstarted request of the queue whose timeout is started by hand. */
request *timed(blk_queue *q, unsigned timeout)
{
	/* Asked for in process context; off again after, so that a tick cannot run the BLOCK software interrupt early. */
	local_irq_enable();
	request *rq = blk_get_request(q, READ, GFP_KERNEL);
	local_irq_disable();
	rq->timeout = timeout;
	blk_add_timer(rq);
	return rq;
}
} // namespace

/*
 * The queue's timer sits on the whole second after the earliest deadline
 * (a deadline on a whole second moves a full second on) and moves only
 * for an earlier one; a timeout of 0 takes the queue's.
 */
KTEST(block_timeout, timer_on_whole_seconds)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16, ramq::HOLD);
	blk_queue *q = d->q;
	blk_queue_rq_timed_out(q, answer);
	blk_queue_rq_timeout(q, 7 * HZ);
	/*
	 * The request pool turns interrupts on, so a tick may fall between the
	 * requests: a run that saw the clock move is made again, so that every
	 * deadline is reckoned from the same jiffy.
	 */
	unsigned long now, whole, expires[3];
	request *on_second, *later, *earlier, *dflt;
	for (int tries = 0;; tries++) {
		now = jiffies;
		whole = now - now % HZ + 5 * HZ; /* a whole second, 4 to 5 s away */
		on_second = timed(q, unsigned(whole - now));
		bool pending = timer_pending(&q->timeout);
		expires[0] = q->timeout.expires;
		later = timed(q, unsigned(whole + 1 - now));
		expires[1] = q->timeout.expires;
		earlier = timed(q, unsigned(whole - 2 * HZ + 1 - now));
		expires[2] = q->timeout.expires;
		dflt = timed(q, 0);
		if (jiffies == now || tries == 4) {
			KT_EXPECT_TRUE(pending);
			break;
		}
		request *made[] = { on_second, later, earlier, dflt };
		for (request *rq : made) {
			blk_delete_timer(rq);
			blk_put_request(rq);
		}
	}
	KT_EXPECT_EQ(on_second->deadline, whole);
	KT_EXPECT_EQ(expires[0], whole + HZ);
	KT_EXPECT_EQ(expires[1], whole + HZ);
	KT_EXPECT_EQ(expires[2], whole - HZ);
	KT_EXPECT_EQ(dflt->timeout, 7u * HZ);
	KT_EXPECT_EQ(dflt->deadline, now + 7 * HZ);
	KT_EXPECT_EQ(q->timeout.expires, whole - HZ);
	request *all[] = { on_second, later, earlier, dflt };
	for (request *rq : all) {
		blk_delete_timer(rq);
		blk_put_request(rq);
	}
	ramq::destroy(d);
}

/* Forced timeout handling: a handled request completes through the queue's handler; an unknown verdict is reported. */
KTEST(block_timeout, abort_and_verdicts)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16, ramq::HOLD);
	blk_queue *q = d->q;
	blk_queue_rq_timed_out(q, answer);
	request *rq = timed(q, HZ);
	verdict = blk_eh_timer_return(7);
	u64 mark = ring_mark();
	blk_abort_request(rq);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "block: bad eh return: 7\n");
	KT_EXPECT_EQ(timed_out, 1);
	KT_EXPECT_TRUE(list_empty(&rq->timeout_list));
	/* Claimed already: neither a second abort nor the driver's completion does anything. */
	blk_abort_request(rq);
	blk_complete_request(rq);
	ramq::run_softirqs();
	KT_EXPECT_EQ(timed_out, 1);
	KT_EXPECT_EQ(q->root_rl.count[BLK_RW_SYNC], 1);
	blk_put_request(rq);

	rq = timed(q, HZ);
	verdict = BLK_EH_HANDLED;
	blk_abort_request(rq);
	KT_EXPECT_EQ(timed_out, 2);
	KT_EXPECT_EQ(q->root_rl.count[BLK_RW_SYNC], 1);
	ramq::run_softirqs();
	/* The handler ended it: back in the pool. */
	KT_EXPECT_EQ(q->root_rl.count[BLK_RW_SYNC], 0);
	ramq::destroy(d);
}

/*
 * The timer's pass: a due request it claims is handed to the driver, whose
 * reset gives it a full timeout from now; a due request the driver's
 * completion claimed first is only taken off the list; the timer is then
 * set on the whole second after the earliest deadline left.
 */
KTEST(block_timeout, timer_pass_hands_out_due_requests)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16, ramq::HOLD);
	blk_queue *q = d->q;
	blk_queue_rq_timed_out(q, answer);
	request *reset = timed(q, 3 * HZ), *claimed = timed(q, 3 * HZ), *waiting = timed(q, 20 * HZ);
	/* Interrupts are off from here: jiffies stands still. */
	unsigned long now = jiffies;
	reset->deadline = now;
	claimed->deadline = now - 1;
	set_bit(RQ_ATOM_COMPLETE, &claimed->atomic_flags);
	verdict = BLK_EH_RESET_TIMER;
	int before = timed_out;
	blk_rq_timed_out_timer((unsigned long)q);
	KT_EXPECT_EQ(timed_out, before + 1);
	KT_EXPECT_FALSE(test_bit(RQ_ATOM_COMPLETE, &reset->atomic_flags));
	KT_EXPECT_EQ(reset->deadline, now + 3 * HZ);
	KT_EXPECT_FALSE(list_empty(&reset->timeout_list));
	KT_EXPECT_TRUE(list_empty(&claimed->timeout_list));
	KT_EXPECT_TRUE(test_bit(RQ_ATOM_COMPLETE, &claimed->atomic_flags));
	/* The reset one, added again, is the earliest left. */
	unsigned long earliest = now + 3 * HZ;
	KT_EXPECT_TRUE(timer_pending(&q->timeout));
	KT_EXPECT_EQ(q->timeout.expires, earliest - earliest % HZ + HZ);
	blk_delete_timer(reset);
	blk_delete_timer(waiting);
	clear_bit(RQ_ATOM_COMPLETE, &claimed->atomic_flags);
	request *all[] = { reset, claimed, waiting };
	for (request *rq : all)
		blk_put_request(rq);
	ramq::destroy(d);
}

/* What a driver module calls from its interrupt, its polling and its error handling. */
KTEST(block_timeout, completion_interfaces_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(blk_complete_request), OFFERED(blk_abort_request), OFFERED(blk_iopoll_init),
		OFFERED(blk_iopoll_enable), OFFERED(blk_iopoll_disable), OFFERED(blk_iopoll_sched),
		OFFERED(blk_iopoll_complete), OFFERED(__blk_iopoll_complete), OFFERED(blk_iopoll_enabled),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

namespace {
int disable_polls;
int whole_weight(blk_iopoll *, int weight)
{
	disable_polls++;
	return weight;
}
} // namespace

/* Disabling a scheduled instance waits until a poll run takes it off, then keeps it from being scheduled. */
KTEST(block_timeout, iopoll_disable_waits_for_the_poll)
{
	blk_iopoll iop;
	blk_iopoll_init(&iop, 16, whole_weight);
	blk_iopoll_enable(&iop);
	KT_ASSERT_FALSE(test_and_set_bit(IOPOLL_F_SCHED, &iop.state));
	blk_iopoll_sched(&iop);
	local_irq_enable();
	blk_iopoll_disable(&iop);
	local_irq_disable();
	KT_EXPECT_GE(disable_polls, 1);
	KT_EXPECT_TRUE(list_empty(&iop.list));
	KT_EXPECT_TRUE(test_bit(IOPOLL_F_SCHED, &iop.state));
	KT_EXPECT_FALSE(test_bit(IOPOLL_F_DISABLE, &iop.state));
	int polls = disable_polls;
	ramq::run_softirqs();
	KT_EXPECT_EQ(disable_polls, polls);
}
