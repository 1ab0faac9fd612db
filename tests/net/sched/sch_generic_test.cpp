/*
 * Queueing disciplines: pfifo_fast's bands, limit and statistics, the
 * noop and noqueue instances, the defaults dev_activate attaches and
 * their switching with carrier and deactivation, the drain loop's
 * requeue, driver answers and quota, the mq root's classes, the
 * watchdog, and the rate precomputation.
 */
#include <net/dst.h>
#include <net/netlink.h>
#include <net/sch_generic.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/timer.h>
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_module.h"
#include "tests/net/sched/qdisc_fixture.h"
#include "tests/ktest/irqs_on.h"
#include "tests/kernel/settle.h"

using namespace schedt;

namespace {

/* How often needle occurs in text. */
int occurrences(const char *text, const char *needle)
{
	int n = 0;
	// The search resumes one character past the start of each match, so overlapping occurrences
	// count separately.
	for (const char *p = strstr(text, needle); p; p = strstr(p + 1, needle))
		n++;
	return n;
}

// Creates a discipline for queue 0 without attaching it: the queue keeps its current one. The
// caller owns the result and must pass it to destroy() before the test_dev ends, because a live
// discipline holds a reference on the device.
qdisc *new_pfifo_fast(test_dev &d)
{
	rtnl_lock();
	qdisc *q = qdisc_create_dflt(d.txq(), &pfifo_fast_ops, TC_H_ROOT);
	rtnl_unlock();
	return q;
}

// Takes the RTNL lock itself, so a caller already holding it must use qdisc_destroy directly.
void destroy(qdisc *q)
{
	rtnl_lock();
	qdisc_destroy(q);
	rtnl_unlock();
}

} // namespace

KTEST(net_sched, pfifo_fast_serves_band_0_then_1_then_2_by_the_low_four_bits_of_priority)
{
	kt_irqs_on irqs;
	test_dev d;
	KT_ASSERT_NOT_NULL(d.dev);
	qdisc *q = new_pfifo_fast(d);
	KT_ASSERT_NOT_NULL(q);
	KT_EXPECT_EQ(q->flags, TCQ_F_CAN_BYPASS);
	KT_EXPECT_EQ((uintptr_t)q % 64, 0u);

	static const u32 offered[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 22 };
	// Only priority & 15 selects the band: 22 & 15 is 6, so 22 shares band 0 with 6 and 7. Within
	// a band arrival order holds, so 22, offered last, leaves third, ahead of 0, which was offered
	// first.
	static const u32 served[] = { 6, 7, 22, 0, 4, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2, 3, 5 };
	unsigned backlog = 0;
	for (u32 prio : offered) {
		KT_ASSERT_EQ(q->enqueue(frame(prio, 100 + prio), q), NET_XMIT_SUCCESS);
		// Each frame has its own length, so a miscounted one shows in the sum: 17 * 100 + 120 + 22
		// = 1842 bytes.
		backlog += 100 + prio;
	}
	KT_EXPECT_EQ(q->q.qlen, 17u);
	KT_EXPECT_EQ(q->qstats.backlog, backlog);
	KT_EXPECT_EQ(q->ops->peek(q)->priority, 6u);

	for (size_t i = 0; i < sizeof(served) / sizeof(served[0]); i++) {
		skbuff *skb = q->dequeue(q);
		KT_ASSERT_NOT_NULL(skb);
		KT_EXPECT_EQ(skb->priority, served[i]);
		kfree_skb(skb);
	}
	KT_EXPECT_NULL(q->dequeue(q));
	KT_EXPECT_NULL(q->ops->peek(q));
	KT_EXPECT_EQ(q->q.qlen, 0u);
	KT_EXPECT_EQ(q->qstats.backlog, 0u);
	// The totals are cumulative: they still read 1842 bytes and 17 packets once the queue is
	// empty, while qlen and backlog have returned to 0.
	KT_EXPECT_EQ(q->bstats.bytes, (u64)backlog);
	KT_EXPECT_EQ(q->bstats.packets, 17u);

	/* A segmentation buffer counts its segments. */
	skbuff *gso = frame(0, 3000);
	// A non-zero gso_size is what marks a buffer as segmented; gso_segs then adds 3 to the packet
	// count, 17 + 3 = 20.
	skb_shinfo(gso)->gso_size = 1000;
	skb_shinfo(gso)->gso_segs = 3;
	q->enqueue(gso, q);
	kfree_skb(q->dequeue(q));
	KT_EXPECT_EQ(q->bstats.packets, 20u);
	destroy(q);
}

KTEST(net_sched, pfifo_fast_drops_past_tx_queue_len_counting_the_requeued_packet)
{
	kt_irqs_on irqs;
	// The limit of 4 is shared by the bands: priorities 0 to 3 fall into bands 1 and 2, and the
	// fifth frame is refused although its own band holds just one.
	test_dev d(1, 4);
	d.activate();
	qdisc *q = d.txq()->qdisc;
	KT_ASSERT_TRUE(q->ops == &pfifo_fast_ops);

	for (u32 i = 0; i < 4; i++)
		KT_EXPECT_EQ(q->enqueue(frame(i), q), NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(q->enqueue(frame(0), q), NET_XMIT_DROP);
	KT_EXPECT_EQ(q->qstats.drops, 1u);
	KT_EXPECT_EQ(q->q.qlen, 4u);

	/* The driver refuses: one packet waits as the requeued one and still counts. */
	d.drv()->answer = NETDEV_TX_BUSY;
	local_bh_disable();
	// qdisc_run needs bottom halves disabled. With interrupts on, local_bh_enable may at once run
	// the transmit software interrupt that the refusal scheduled; the driver is still busy then,
	// so the packet ends up in gso_skb again.
	qdisc_run(q);
	local_bh_enable();
	KT_EXPECT_NOT_NULL(q->gso_skb);
	// Three packets in the bands plus the one in gso_skb, so the limit of 4 is still reached and
	// the next enqueue drops.
	KT_EXPECT_EQ(q->q.qlen, 4u);
	KT_EXPECT_EQ(q->enqueue(frame(0), q), NET_XMIT_DROP);

	/* Reset empties every band and the requeued slot. */
	qdisc_reset(q);
	KT_EXPECT_EQ(q->q.qlen, 0u);
	KT_EXPECT_NULL(q->gso_skb);
	KT_EXPECT_EQ(q->qstats.backlog, 0u);
	KT_EXPECT_NULL(q->ops->peek(q));
}

KTEST(net_sched, a_discipline_holds_its_kinds_module_while_it_lives)
{
	kt_irqs_on irqs;
	test_dev d;
	static ktmod::counted owner;
	static qdisc_ops kind;
	// A private copy of the operations gets the counted owner, so the shared pfifo_fast_ops stays
	// unchanged for the other tests.
	kind = pfifo_fast_ops;
	kind.owner = owner.live();
	int dev_refs = netdev_refcnt_read(d.dev);
	// The lock is held across creation and destruction, which is why this test calls qdisc_destroy
	// and not the destroy() helper.
	rtnl_lock();
	qdisc *q = qdisc_create_dflt(d.txq(), &kind, TC_H_ROOT);
	KT_EXPECT_EQ(owner.refs(), 1);
	KT_EXPECT_EQ(netdev_refcnt_read(d.dev), dev_refs + 1);
	qdisc_destroy(q);
	// Both references are checked straight after qdisc_destroy, so they have to be dropped within
	// the call and not in a deferred callback.
	KT_EXPECT_EQ(owner.refs(), 0);
	KT_EXPECT_EQ(netdev_refcnt_read(d.dev), dev_refs);
	/* A kind whose module is going away makes nothing. */
	owner.going(true);
	KT_EXPECT_NULL(qdisc_create_dflt(d.txq(), &kind, TC_H_ROOT));
	rtnl_unlock();
	KT_EXPECT_EQ(owner.refs(), 0);
}

KTEST(net_sched, noop_drops_with_congestion_and_noqueue_has_no_enqueue)
{
	KT_EXPECT_EQ(noop_qdisc.enqueue(frame(0), &noop_qdisc), NET_XMIT_CN);
	KT_EXPECT_NULL(noop_qdisc.dequeue(&noop_qdisc));
	KT_EXPECT_TRUE(noqueue_qdisc.enqueue == nullptr);
	KT_EXPECT_NULL(noqueue_qdisc.dequeue(&noqueue_qdisc));
	KT_EXPECT_STREQ(noop_qdisc.ops->id, "noop");
	KT_EXPECT_STREQ(noqueue_qdisc.ops->id, "noqueue");
	KT_EXPECT_TRUE(noop_qdisc.dev_queue->qdisc == &noop_qdisc);
	KT_EXPECT_TRUE(noop_qdisc.dev_queue->qdisc_sleeping == &noop_qdisc);
	/* Built in: destroying them does nothing. */
	destroy(&noop_qdisc);
	destroy(&noqueue_qdisc);
	// The flags are unchanged, and the enqueue below shows that the shared instance still works
	// after the destroy.
	KT_EXPECT_EQ(noop_qdisc.flags, TCQ_F_BUILTIN);
	KT_EXPECT_EQ(noop_qdisc.enqueue(frame(0), &noop_qdisc), NET_XMIT_CN);
}

KTEST(net_sched, dev_activate_attaches_the_default_each_kind_of_device_gets)
{
	kt_irqs_on irqs;
	// A tx_queue_len of 0 selects noqueue whatever the number of queues. Otherwise a single queue
	// gets one pfifo_fast that is also the root, and several queues get an mq root with a
	// pfifo_fast for each.
	static const struct {
		unsigned queues;
		unsigned long tx_queue_len;
		const qdisc_ops *root, *each;
		u32 each_flags;
	} cases[] = {
		{ 1, 0, &noqueue_qdisc_ops, &noqueue_qdisc_ops, TCQ_F_BUILTIN },
		{ 1, 1000, &pfifo_fast_ops, &pfifo_fast_ops, TCQ_F_CAN_BYPASS | TCQ_F_ONETXQUEUE },
		{ 4, 0, &noqueue_qdisc_ops, &noqueue_qdisc_ops, TCQ_F_BUILTIN },
		{ 4, 1000, &mq_qdisc_ops, &pfifo_fast_ops, TCQ_F_CAN_BYPASS | TCQ_F_ONETXQUEUE },
	};
	for (const auto &c : cases) {
		// A new device for each case, so that activation starts from noop_qdisc and not from the
		// previous case's disciplines.
		test_dev d(c.queues, c.tx_queue_len);
		KT_EXPECT_TRUE(d.dev->qdisc == &noop_qdisc);
		KT_EXPECT_TRUE(d.txq()->qdisc == &noop_qdisc);
		d.activate();
		KT_EXPECT_TRUE(d.dev->qdisc->ops == c.root);
		for (unsigned i = 0; i < c.queues; i++) {
			qdisc *q = d.txq(i)->qdisc_sleeping;
			KT_EXPECT_TRUE(q->ops == c.each);
			KT_EXPECT_TRUE(d.txq(i)->qdisc == q);
			KT_EXPECT_EQ(q->flags, c.each_flags);
			// Children of the mq root are numbered from 1: queue 0 has handle 1, queue 3 has
			// handle 4.
			if (c.root == &mq_qdisc_ops)
				KT_EXPECT_EQ(q->handle, i + 1);
		}
		if (c.root == &pfifo_fast_ops) {
			/* Root and queue 0's sleeping discipline: one record, two references. */
			KT_EXPECT_TRUE(d.dev->qdisc == d.txq()->qdisc_sleeping);
			KT_EXPECT_EQ(d.dev->qdisc->refcnt, 2);
		}
		if (c.root == &mq_qdisc_ops)
			KT_EXPECT_EQ(d.dev->qdisc->flags, TCQ_F_MQROOT);
		/* A watchdog only where a real discipline serves. */
		KT_EXPECT_EQ(timer_pending(&d.dev->watchdog_timer), c.tx_queue_len != 0);
	}
}

KTEST(net_sched, carrier_and_deactivation_switch_the_current_discipline)
{
	kt_irqs_on irqs;
	test_dev d(1, 1000, false);
	// Without carrier the default is still created, but it is kept only in qdisc_sleeping; the
	// current discipline remains noop_qdisc, so nothing queues up behind a dead link.
	d.activate();
	qdisc *q = d.txq()->qdisc_sleeping;
	KT_EXPECT_TRUE(q->ops == &pfifo_fast_ops);
	KT_EXPECT_TRUE(d.txq()->qdisc == &noop_qdisc);
	KT_EXPECT_FALSE(timer_pending(&d.dev->watchdog_timer));

	// The bit is cleared by hand, so a second activation is needed to switch the queue. It must
	// bring back the same record q and not make another.
	clear_bit(__LINK_STATE_NOCARRIER, &d.dev->state);
	d.activate();
	KT_EXPECT_TRUE(d.txq()->qdisc == q);
	KT_EXPECT_TRUE(d.txq()->qdisc_sleeping == q);
	KT_EXPECT_TRUE(timer_pending(&d.dev->watchdog_timer));

	/* Down: noop again, the held packets and the requeued one dropped, no watchdog. */
	q->enqueue(frame(1), q);
	q->enqueue(frame(2), q);
	d.drv()->answer = NETDEV_TX_BUSY;
	local_bh_disable();
	qdisc_run(q);
	local_bh_enable();
	KT_EXPECT_NOT_NULL(q->gso_skb);
	d.drv()->answer = NETDEV_TX_OK;
	// With the driver accepting again, the software interrupt sends the two waiting frames. Two
	// more are then queued so that deactivation finds packets to drop.
	run_softirqs();
	q->enqueue(frame(1), q);
	q->enqueue(frame(2), q);
	d.deactivate();
	KT_EXPECT_TRUE(d.txq()->qdisc == &noop_qdisc);
	// Deactivation marks the discipline but does not destroy it: q stays usable here, and the next
	// activation reinstalls it and clears the bit.
	KT_EXPECT_TRUE(test_bit(__QDISC_STATE_DEACTIVATED, &q->state));
	KT_EXPECT_EQ(q->q.qlen, 0u);
	KT_EXPECT_NULL(q->gso_skb);
	KT_EXPECT_FALSE(timer_pending(&d.dev->watchdog_timer));

	d.activate();
	KT_EXPECT_TRUE(d.txq()->qdisc == q);
	KT_EXPECT_FALSE(test_bit(__QDISC_STATE_DEACTIVATED, &q->state));
}

KTEST(net_sched, a_busy_driver_keeps_one_packet_requeued_and_it_leaves_first)
{
	// There is no kt_irqs_on in this test: a software interrupt raised by a refusal must wait
	// until run_softirqs, or extra attempts would upset the requeue count.
	test_dev d;
	d.activate();
	qdisc *q = d.txq()->qdisc;
	static const u32 prios[] = { 1, 0, 6 };
	for (u32 prio : prios)
		q->enqueue(frame(prio), q);

	d.drv()->answer = NETDEV_TX_BUSY;
	for (int round = 1; round <= 3; round++) {
		/* Software interrupts stay pending: only this run tries the driver. */
		local_bh_disable();
		qdisc_run(q);
		// Unlike local_bh_enable, this only lowers the count and does not run pending software
		// interrupts.
		_local_bh_enable();
		KT_EXPECT_EQ(q->qstats.requeues, (u32)round);
		KT_EXPECT_EQ(q->q.qlen, 3u);
		// A refused packet leaves the discipline scheduled for a retry, while the running mark is
		// released so that the retry can take it.
		KT_EXPECT_TRUE(test_bit(__QDISC_STATE_SCHED, &q->state));
		KT_EXPECT_FALSE(qdisc_is_running(q));
	}
	// Priority 6 was queued last but belongs to band 0, so it was dequeued first. Later rounds
	// retry this same packet from gso_skb before looking at the bands.
	KT_EXPECT_EQ(q->gso_skb->priority, 6u);
	KT_EXPECT_EQ(d.drv()->sent, 0);

	/* Once the driver takes frames the transmit software interrupt drains in order. */
	d.drv()->answer = NETDEV_TX_OK;
	run_softirqs();
	KT_EXPECT_EQ(d.drv()->sent, 3);
	// The requeued 6 goes first, then 0 from band 1, then 1 from band 2.
	KT_EXPECT_EQ(d.drv()->order[0], 6u);
	KT_EXPECT_EQ(d.drv()->order[1], 0u);
	KT_EXPECT_EQ(d.drv()->order[2], 1u);
	KT_EXPECT_EQ(q->q.qlen, 0u);
	KT_EXPECT_NULL(q->gso_skb);
}

KTEST(net_sched, a_borrowed_destination_is_warned_once_and_the_requeued_packet_holds_its_own)
{
	kt_expect_warning("net/sched/sch_generic");
	test_dev d;
	d.activate();
	/* A device that keeps destinations to its driver, so the refused packet still has one. */
	d.dev->priv_flags &= ~IFF_XMIT_DST_RELEASE;
	qdisc *q = d.txq()->qdisc;
	static dst_cache_entry dst;
	// The test's own reference keeps the count above zero, so releasing the packets never tries to
	// free this static entry.
	dst.__refcnt = 1;
	/* Queued past the transmit path, which would have taken references. */
	for (int i = 0; i < 2; i++) {
		skbuff *skb = frame(0);
		// The pointer's low bits carry the flag: SKB_DST_NOREF says that the packet uses the entry
		// without having counted a reference.
		skb->dst_ref = (unsigned long)&dst | SKB_DST_NOREF;
		q->enqueue(skb, q);
	}
	u64 mark = ring_mark();
	d.drv()->answer = NETDEV_TX_BUSY;
	local_bh_disable();
	qdisc_run(q);
	_local_bh_enable();
	KT_ASSERT_NOT_NULL(q->gso_skb);
	// The flag is gone and the count went from 1 to 2: the waiting packet now owns a reference.
	// The other frame is still in its band, still borrowing.
	KT_EXPECT_EQ(q->gso_skb->dst_ref, (unsigned long)&dst);
	KT_EXPECT_EQ(dst.__refcnt, 2);

	/* The second borrowed one goes out too, without a second warning. */
	d.drv()->answer = NETDEV_TX_OK;
	run_softirqs();
	KT_EXPECT_EQ(d.drv()->sent, 2);
	// Both packets have been consumed and each gave back what it held, leaving the test's own
	// reference.
	KT_EXPECT_EQ(dst.__refcnt, 1);
	size_t len;
	// The mark was taken before the first run, so this covers both packets. The text includes the
	// warning's source position and has to follow if that statement moves.
	KT_EXPECT_EQ(occurrences(ring_text_since(mark, &len), "WARNING: at /usr/src/kernel/net/sched/sch_generic:181 "), 1);
}

KTEST(net_sched, driver_answers_other_than_sent_or_busy)
{
	// LOCKED on a lockless device whose queue this processor already owns means recursion, and the
	// packet is dropped. Without that ownership it is mere contention: counted and requeued. An
	// unknown code is reported in decimal, 0x30 as 48, with qlen 1 because one of the two frames
	// was already dequeued, and then requeued.
	static const struct {
		int answer;
		bool lockless_and_owned; /* the queue's lock is already this processor's */
		bool requeued;
		const char *message;
	} cases[] = {
		{ NETDEV_TX_LOCKED, true, false, "Dead loop on netdevice qs0, fix it urgently!\n" },
		{ NETDEV_TX_LOCKED, false, true, nullptr },
		{ 0x30, false, true, "BUG qs0 code 48 qlen 1\n" },
	};
	for (const auto &c : cases) {
		test_dev d;
		d.activate();
		qdisc *q = d.txq()->qdisc;
		if (c.lockless_and_owned) {
			d.dev->features |= NETIF_F_LLTX;
			d.txq()->xmit_lock_owner = 0;
		}
		// The counter is global and carries over between cases, so only its difference is
		// compared.
		unsigned collisions = softnet.cpu_collision;
		q->enqueue(frame(0), q);
		q->enqueue(frame(0), q);
		d.drv()->answer = c.answer;
		u64 mark = ring_mark();
		local_bh_disable();
		skbuff *skb = q->dequeue(q);
		int ret = sch_direct_xmit(skb, q, d.dev, d.txq(), nullptr);
		_local_bh_enable();
		size_t len;
		const char *log = ring_text_since(mark, &len);
		if (c.message)
			KT_EXPECT_EQ(occurrences(log, c.message), 1);
		KT_EXPECT_EQ(q->gso_skb != nullptr, c.requeued);
		/* A requeue stops the caller; a dropped packet lets it go on. */
		KT_EXPECT_EQ(ret, c.requeued ? 0 : 1);
		KT_EXPECT_EQ(q->q.qlen, c.requeued ? 2u : 1u);
		KT_EXPECT_EQ(softnet.cpu_collision - collisions, c.answer == NETDEV_TX_LOCKED && c.requeued ? 1u : 0u);
		// -1 means that no processor owns the queue; it is restored before the device is torn down
		// at the end of this iteration.
		d.txq()->xmit_lock_owner = -1;
	}
}

KTEST(net_sched, the_drain_loop_stops_after_dev_weight_packets_and_reschedules)
{
	test_dev d;
	d.activate();
	qdisc *q = d.txq()->qdisc;
	// Six more than one run may send, so a full run leaves exactly 6 behind.
	for (int i = 0; i < weight_p + 6; i++)
		q->enqueue(frame(0), q);
	/* Let a woken thread run first: a pending reschedule also ends the loop, before the weight. */
	sleept::settle();
	local_irq_disable();
	local_bh_disable();
	qdisc_run(q);
	// Read before bottom halves are enabled, while the flag still tells whether the loop had a
	// reason to yield early.
	bool cut_short = test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags);
	_local_bh_enable();
	if (!cut_short) {
		KT_EXPECT_EQ(d.drv()->sent, weight_p);
		KT_EXPECT_EQ(q->q.qlen, 6u);
	} else {
		/* A tick of a loaded emulator woke a thread meanwhile: the loop yielded early, as it must. */
		KT_EXPECT_LT(d.drv()->sent, weight_p);
	}
	// Packets remain in either case, so the loop must have scheduled the discipline again;
	// otherwise they would wait for the next enqueue.
	KT_EXPECT_TRUE(test_bit(__QDISC_STATE_SCHED, &q->state));
	/* Each run sends one at least, however often a wake-up cuts it short. */
	for (int i = 0; i < 100 && q->q.qlen; i++)
		run_softirqs();
	KT_EXPECT_EQ(d.drv()->sent, weight_p + 6);
}

KTEST(net_sched, a_stopped_queue_stops_the_drain_and_the_watchdog_calls_tx_timeout_warning_once)
{
	kt_expect_warning("dev_watchdog");
	kt_irqs_on irqs;
	test_dev d;
	KT_EXPECT_EQ(d.dev->watchdog_timeo, 0);
	d.activate();
	/* A time-out of 0 is 5 s once the watchdog is armed. */
	KT_EXPECT_EQ(d.dev->watchdog_timeo, 5000);
	KT_EXPECT_TRUE(timer_pending(&d.dev->watchdog_timer));
	// Taken after activation, so it includes the reference held by the armed watchdog. That
	// explains the refs - 1 once deactivation has removed the timer.
	int refs = netdev_refcnt_read(d.dev);

	qdisc *q = d.txq()->qdisc;
	q->enqueue(frame(0), q);
	netif_tx_stop_queue(d.txq());
	local_bh_disable();
	qdisc_run(q);
	local_bh_enable();
	KT_EXPECT_EQ(d.drv()->sent, 0);
	KT_EXPECT_EQ(q->q.qlen, 1u);

	u64 mark = ring_mark();
	for (int expiry = 1; expiry <= 3; expiry++) {
		// One tick beyond the 5000 allowed, so the stopped queue counts as stuck without any
		// waiting.
		d.txq()->trans_start = jiffies - 5001;
		/* The timer fires: its reference passes to the handler. */
		KT_ASSERT_TRUE(del_timer(&d.dev->watchdog_timer));
		d.dev->watchdog_timer.function(d.dev->watchdog_timer.data);
		KT_EXPECT_EQ(d.drv()->timeouts, expiry);
		KT_EXPECT_EQ(d.txq()->trans_timeout, (unsigned long)expiry);
		KT_EXPECT_TRUE(timer_pending(&d.dev->watchdog_timer));
		// The handler rearms the timer with a new reference and drops the one it was given, so the
		// count is level after each expiry.
		KT_EXPECT_EQ(netdev_refcnt_read(d.dev), refs);
	}
	size_t len;
	// Three expiries called tx_timeout three times and raised trans_timeout to 3, but the message
	// and the warning appear only once.
	KT_EXPECT_EQ(occurrences(ring_text_since(mark, &len), "NETDEV WATCHDOG: qs0 (): transmit queue 0 timed out\n"), 1);
	KT_EXPECT_EQ(occurrences(ring_text_since(mark, &len), "WARNING: at /usr/src/kernel/net/sched/sch_generic:254 "), 1);

	/* A queue that sent recently is not stuck. */
	d.txq()->trans_start = jiffies;
	KT_ASSERT_TRUE(del_timer(&d.dev->watchdog_timer));
	d.dev->watchdog_timer.function(d.dev->watchdog_timer.data);
	KT_EXPECT_EQ(d.drv()->timeouts, 3);

	netif_tx_start_queue(d.txq());
	d.deactivate();
	KT_EXPECT_FALSE(timer_pending(&d.dev->watchdog_timer));
	KT_EXPECT_EQ(netdev_refcnt_read(d.dev), refs - 1);
}

KTEST(net_sched, dev_trans_start_is_the_latest_time_a_queue_or_the_device_sent)
{
	test_dev d(2);
	KT_ASSERT_NOT_NULL(d.dev);
	// The clock is compared by signed difference. This value is negative as a signed long, so a
	// plain comparison would prefer 0 to it; last is 16 ticks before the wrap, so 0x10 lies 32
	// ticks after it.
	constexpr unsigned long early = (~0ul >> 1) + 0x11; /* "before" 0 on the wrapping clock */
	constexpr unsigned long last = ~0ul - 0xf;
	static const struct {
		unsigned long dev, q0, q1, latest;
	} cases[] = {
		{ 0, 0, early, early }, /* 0 is never, and any time beats it */
		{ early, 0, 0, early },
		{ last, 0x10, 0, 0x10 }, /* across the wrap */
		{ 0x100, 0x80, last, 0x100 },
	};
	for (const auto &c : cases) {
		d.dev->trans_start = c.dev;
		d.txq(0)->trans_start = c.q0;
		d.txq(1)->trans_start = c.q1;
		KT_EXPECT_EQ(dev_trans_start(d.dev), c.latest);
		// The result is also stored in the device, which is why each case sets all three times
		// again.
		KT_EXPECT_EQ(d.dev->trans_start, c.latest);
	}
}

KTEST(net_sched, mq_classes_are_the_transmit_queues)
{
	kt_irqs_on irqs;
	test_dev d(4, 1000);
	d.activate();
	qdisc *root = d.dev->qdisc;
	const qdisc_class_ops *cl = root->ops->cl_ops;
	KT_ASSERT_NOT_NULL(cl);

	// Class numbers are queue indexes plus one: 4 is the last of four queues, and 5 yields 0,
	// meaning no such class.
	KT_EXPECT_EQ(cl->get(root, 4), 4ul);
	KT_EXPECT_EQ(cl->get(root, 5), 0ul);
	KT_EXPECT_TRUE(cl->leaf(root, 2) == d.txq(1)->qdisc_sleeping);

	tcmsg tcm = {};
	tcm.tcm_parent = 3;
	KT_EXPECT_TRUE(cl->select_queue(root, &tcm) == d.txq(2));
	tcm.tcm_parent = 9;
	// A parent that names no class falls back to queue 0 and not to a null pointer.
	KT_EXPECT_TRUE(cl->select_queue(root, &tcm) == d.txq(0));

	tcm = {};
	tcm.tcm_handle = 0x10000;
	KT_EXPECT_EQ(cl->dump(root, 3, nullptr, &tcm), 0);
	KT_EXPECT_EQ(tcm.tcm_parent, TC_H_ROOT);
	// The class number is merged into the root's handle, 0x10000 | 3. tcm_info is the handle of
	// the child on that queue, also 3.
	KT_EXPECT_EQ(tcm.tcm_handle, 0x10003u);
	KT_EXPECT_EQ(tcm.tcm_info, 3u);

	// Static, because a lambda without captures, as a plain function pointer requires, can reach
	// only static storage.
	static unsigned long seen[8];
	static int calls;
	calls = 0;
	qdisc_walker w = {};
	// Skipping one class starts the walk at class 2; the callback's negative answer at class 3
	// ends it and sets stop, so class 4 is not visited.
	w.skip = 1;
	w.fn = [](qdisc *, unsigned long c, qdisc_walker *) {
		seen[calls++] = c;
		return c == 3 ? -1 : 0;
	};
	cl->walk(root, &w);
	KT_EXPECT_EQ(calls, 2);
	KT_EXPECT_EQ(seen[0], 2ul);
	KT_EXPECT_EQ(seen[1], 3ul);
	KT_EXPECT_EQ(w.stop, 1);
	KT_EXPECT_EQ(w.count, 2);

	/* The root's dump sums its children. */
	for (unsigned i = 0; i < 4; i++) {
		qdisc *q = d.txq(i)->qdisc_sleeping;
		q->enqueue(frame(0, 50 + i), q);
	}
	// The frames went straight into the children, so the root's own counters are filled in by the
	// dump: 4 packets and 206 bytes.
	KT_EXPECT_EQ(root->ops->dump(root, nullptr), 0);
	KT_EXPECT_EQ(root->q.qlen, 4u);
	KT_EXPECT_EQ(root->qstats.backlog, 50u + 51 + 52 + 53);
}

KTEST(net_sched, pfifo_fast_dumps_its_bands_and_map)
{
	kt_irqs_on irqs;
	test_dev d;
	qdisc *q = new_pfifo_fast(d);
	skbuff *skb = alloc_skb(64, GFP_KERNEL);
	KT_ASSERT_EQ(q->ops->dump(q, skb), 24);
	static const u8 want[24] = { 24, 0, 2, 0, 3, 0, 0, 0, 1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1 };
	KT_EXPECT_MEMEQ(skb->data, want, 24);
	kfree_skb(skb);

	skbuff *small = alloc_skb(16, GFP_KERNEL);
	// The tail room is measured because the allocator may round the size up. Just 8 bytes are left
	// for a dump of 24, which therefore fails with -1.
	skb_put(small, skb_tailroom(small) - 8);
	KT_EXPECT_EQ(q->ops->dump(q, small), -1);
	kfree_skb(small);
	destroy(q);
}

KTEST(net_sched, psched_ratecfg_precompute_keeps_the_largest_shift_that_fits)
{
	// mult is the nanoseconds per byte scaled by 2^shift, with shift at most 15. At 125000 bytes/s
	// a byte takes 8000 ns, and 8000 << 15 is 262144000. At 1 byte/s, 10^9 << 2 still fits 32 bits
	// and << 3 does not, so shift is 2. A rate of 0 keeps 0 and 1, with no division.
	static const struct {
		u32 rate;
		// Eight times the byte rate, held in 64 bits: 1250000000 * 8 is 10^10, beyond 32 bits.
		u64 rate_bps;
		u32 shift, mult;
	} cases[] = {
		{ 0, 0, 0, 1 },
		{ 1, 8, 2, 4000000000u },
		{ 125000, 1000000, 15, 262144000u },
		{ 1250000000, 10000000000ull, 15, 26214u },
	};
	for (const auto &c : cases) {
		psched_ratecfg r = {};
		psched_ratecfg_precompute(&r, c.rate);
		KT_EXPECT_EQ(r.rate_bps, c.rate_bps);
		KT_EXPECT_EQ(r.shift, c.shift);
		KT_EXPECT_EQ(r.mult, c.mult);
	}
}
