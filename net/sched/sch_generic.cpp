/*
 * The generic half of the queueing disciplines: the discipline records,
 * the built-in noop and noqueue instances, the drain loop that feeds a
 * driver from a discipline, the attachment of defaults when a device
 * comes up and their switching off when it goes down, the transmit
 * watchdog and the carrier switches.
 *
 * A transmit queue holds two disciplines: the sleeping one is what the
 * device was given, the current one what transmission uses. While the
 * device is down or without carrier the current one is noop_qdisc,
 * which drops everything. A packet the driver refuses is kept as the
 * discipline's requeued packet and goes out before anything else.
 */
#include <net/sch_generic.h>

#include <net/dst.h>
#include <net/gen_stats.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/math64.h>
#include <qarno/module.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/timer.h>

#include <asm/thread_info.h>

namespace {

int noop_enqueue(skbuff *skb, qdisc *)
{
	// Frees the packet but answers NET_XMIT_CN rather than success, so the sender is told of
	// congestion and must not touch skb again.
	kfree_skb(skb);
	return NET_XMIT_CN;
}

skbuff *noop_dequeue(qdisc *) { return nullptr; }

} // namespace

extern netdev_queue noop_netdev_queue;
extern netdev_queue noqueue_netdev_queue;

constinit qdisc_ops noop_qdisc_ops = {
	.id = "noop",
	.priv_size = 0,
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
};

constinit qdisc_ops noqueue_qdisc_ops = {
	.id = "noqueue",
	.priv_size = 0,
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
};

constinit qdisc noop_qdisc = {
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.flags = TCQ_F_BUILTIN,
	.ops = &noop_qdisc_ops,
	.list = LIST_HEAD_INIT(noop_qdisc.list),
	.dev_queue = &noop_netdev_queue,
};

/* No enqueue: the transmit path hands packets straight to the driver. */
constinit qdisc noqueue_qdisc = {
	.enqueue = nullptr,
	.dequeue = noop_dequeue,
	.flags = TCQ_F_BUILTIN,
	.ops = &noqueue_qdisc_ops,
	.list = LIST_HEAD_INIT(noqueue_qdisc.list),
	.dev_queue = &noqueue_netdev_queue,
};

// The built-in disciplines need a queue behind their dev_queue pointer. These two stand-alone
// queues fill that place and point back at them, so both exist without a device.
constinit netdev_queue noop_netdev_queue = {
	.qdisc = &noop_qdisc,
	.qdisc_sleeping = &noop_qdisc,
};

constinit netdev_queue noqueue_netdev_queue = {
	.qdisc = &noqueue_qdisc,
	.qdisc_sleeping = &noqueue_qdisc,
};

namespace {

/* The one processor, as transmit-lock owner. */
constexpr int THIS_CPU = 0;

// The driver's and the stack's stop bits are tested together. The frozen bit is kept out of this
// mask because thaw_tx_queues must tell a queue that was merely frozen from one that is still
// stopped.
constexpr unsigned long QUEUE_STOPPED = (1UL << __QUEUE_STATE_DRV_XOFF) | (1UL << __QUEUE_STATE_STACK_XOFF);
constexpr unsigned long QUEUE_STOPPED_OR_FROZEN = QUEUE_STOPPED | (1UL << __QUEUE_STATE_FROZEN);

inline bool txq_stopped(const netdev_queue *txq) { return txq->state & QUEUE_STOPPED; }
inline bool txq_frozen_or_stopped(const netdev_queue *txq) { return txq->state & QUEUE_STOPPED_OR_FROZEN; }

inline bool need_resched_now() { return test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags); }

// q may lie some bytes into its allocation, so the start is found by going back q->padded bytes.
// With padded at 16, kfree gets the address 16 bytes before q.
void qdisc_rcu_free(rcu_callback *head)
{
	qdisc *q = container_of(head, qdisc, rcu);
	kfree((char *)q - q->padded);
}

/* The driver could not take skb now: keep it first in line and ask for a later run. */
int dev_requeue_skb(skbuff *skb, qdisc *q)
{
	// The packet now outlives the current transmit call, so its route entry must be one it may
	// keep. qdisc_restart warns when a packet with a borrowed one comes out.
	skb_dst_keep(skb);
	q->gso_skb = skb;
	q->qstats.requeues++;
	// A requeued packet counts in the queue length again, and dequeue_skb takes it off when it
	// leaves. Without this the discipline could look empty while it still holds a packet.
	q->q.qlen++;
	__netif_schedule(q);
	// Zero ends the drain loop in __qdisc_run. The run asked for just above tries the packet
	// again.
	return 0;
}

// Gives out the requeued packet before asking the discipline, which keeps the sending order.
// Returns null both when nothing is queued and when the queue concerned cannot send now.
skbuff *dequeue_skb(qdisc *q)
{
	skbuff *skb = q->gso_skb;
	netdev_queue *txq = q->dev_queue;

	if (skb) {
		// The discipline may serve several transmit queues, so the packet's own queue_mapping
		// decides which one is checked. If that queue is stopped or frozen, the packet stays in
		// gso_skb.
		txq = netdev_get_tx_queue(txq->dev, skb->queue_mapping);
		if (txq_frozen_or_stopped(txq))
			return nullptr;
		q->gso_skb = nullptr;
		q->q.qlen--;
		return skb;
	}
	// With a single queue behind the discipline, a stopped queue makes a dequeue pointless, since
	// the packet would just have to be requeued. Without the flag the target is not known until
	// the packet is out.
	if ((q->flags & TCQ_F_ONETXQUEUE) && txq_frozen_or_stopped(txq))
		return nullptr;
	return q->dequeue(q);
}

/* The driver's own lock was busy: either our own nesting (fatal to the packet) or a passing collision. */
int handle_dev_cpu_collision(skbuff *skb, netdev_queue *txq, qdisc *q)
{
	// An owner equal to this processor means the transmission was entered again from inside
	// itself. Requeueing would repeat that without end, so the packet is dropped and the loop may
	// go on with the remaining length.
	if (txq->xmit_lock_owner == THIS_CPU) {
		kfree_skb(skb);
		if (net_ratelimit())
			pr_warn("Dead loop on netdevice %s, fix it urgently!\n", txq->dev->name);
		return qdisc_qlen(q);
	}
	softnet.cpu_collision++;
	return dev_requeue_skb(skb, q);
}

/* One drain step; non-zero while the discipline may send more. */
int qdisc_restart(qdisc *q)
{
	skbuff *skb = dequeue_skb(q);
	if (!skb)
		return 0;
	WARN_ON_ONCE_AT(skb_dst_borrowed(skb), "net/sched/sch_generic", 181);
	net_device *dev = qdisc_dev(q);
	netdev_queue *txq = netdev_get_tx_queue(dev, skb->queue_mapping);
	return sch_direct_xmit(skb, q, dev, txq, nullptr);
}

bool qdisc_tx_is_noop(const net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		if (dev->_tx[i].qdisc != &noop_qdisc)
			return false;
	return true;
}

/* The transmit lock of every queue, taken to stop transmission while the watchdog looks. */
void freeze_tx_queues(net_device *dev)
{
	// A frozen queue makes sch_direct_xmit requeue instead of calling the driver, which holds new
	// transmissions off until thaw_tx_queues.
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		__set_bit(__QUEUE_STATE_FROZEN, &dev->_tx[i].state);
}

void thaw_tx_queues(net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		netdev_queue *txq = &dev->_tx[i];
		__clear_bit(__QUEUE_STATE_FROZEN, &txq->state);
		// Runs tried while the queue was frozen gave up without sending. Schedule the discipline
		// again or its packets would wait for some later event.
		if (!txq_stopped(txq))
			__netif_schedule(txq->qdisc);
	}
}

void dev_watchdog_rearm(net_device *dev)
{
	// mod_timer returns zero when the timer was not pending, and then a device reference is taken
	// for it. A timer that was already pending keeps the one reference it has, so there is one
	// reference per pending timer.
	if (!mod_timer(&dev->watchdog_timer, round_jiffies(jiffies + dev->watchdog_timeo)))
		dev_hold(dev);
}

void dev_watchdog(unsigned long data)
{
	net_device *dev = (net_device *)data;

	freeze_tx_queues(dev);
	// If one of these conditions fails, the timer is not armed again and the watchdog ends by
	// itself. __netdev_watchdog_up starts it anew.
	if (!qdisc_tx_is_noop(dev) && netif_device_present(dev) && netif_running(dev) && netif_carrier_ok(dev)) {
		for (unsigned i = 0; i < dev->num_tx_queues; i++) {
			netdev_queue *txq = &dev->_tx[i];
			// A queue's zero means it has not sent since activation, so the device's time, set by
			// dev_activate, stands in. With a start of 1000 and a timeout of 500, jiffies 1500 is
			// still in time and 1501 is late.
			unsigned long trans_start = txq->trans_start ? txq->trans_start : dev->trans_start;
			if (txq_stopped(txq) && time_after(jiffies, trans_start + dev->watchdog_timeo)) {
				txq->trans_timeout++;
				WARN_ONCE_AT(true, "net/sched/sch_generic", 254,
					     KERN_INFO "NETDEV WATCHDOG: %s (%s): transmit queue %u timed out\n",
					     dev->name, netdev_drivername(dev), i);
				dev->netdev_ops->ndo_tx_timeout(dev);
				// The driver's timeout handler takes the whole device, so one late queue is enough
				// for this tick.
				break;
			}
		}
		dev_watchdog_rearm(dev);
	}
	thaw_tx_queues(dev);
	// Gives back the reference of the timer that has just fired. If dev_watchdog_rearm ran above,
	// it took a new one for the next tick.
	dev_put(dev);
}

void dev_watchdog_down(net_device *dev)
{
	local_bh_disable();
	freeze_tx_queues(dev);
	// del_timer reports whether the timer was still pending. If it was, dev_watchdog will not run
	// to drop the timer's reference, so it is dropped here.
	if (del_timer(&dev->watchdog_timer))
		dev_put(dev);
	thaw_tx_queues(dev);
	local_bh_enable();
}

// Sets just the sleeping discipline; transition_one_qdisc makes it current later. A device with a
// zero tx_queue_len gets noqueue_qdisc, and when creation fails the queue keeps the sleeping
// discipline it had.
void attach_one_default_qdisc(net_device *dev, netdev_queue *txq)
{
	qdisc *q = &noqueue_qdisc;
	if (dev->tx_queue_len) {
		q = qdisc_create_dflt(txq, &pfifo_fast_ops, TC_H_ROOT);
		if (!q) {
			netdev_info(dev, "activation failed\n");
			return;
		}
		if (dev->num_tx_queues < 2)
			q->flags |= TCQ_F_ONETXQUEUE;
	}
	txq->qdisc_sleeping = q;
}

void attach_default_qdiscs(net_device *dev)
{
	netdev_queue *txq = netdev_get_tx_queue(dev, 0);

	if (dev->num_tx_queues < 2 || dev->tx_queue_len == 0) {
		for (unsigned i = 0; i < dev->num_tx_queues; i++)
			attach_one_default_qdisc(dev, &dev->_tx[i]);
		dev->qdisc = txq->qdisc_sleeping;
		// The discipline is now reached from both the queue and dev->qdisc, so it needs a second
		// reference. dev_shutdown drops the two separately.
		__atomic_add_fetch(&dev->qdisc->refcnt, 1, __ATOMIC_RELAXED);
		return;
	}
	// If the creation fails, dev->qdisc remains noop_qdisc and the next dev_activate tries again.
	// On success, attach hands the children to the queues and the root's one reference belongs to
	// dev->qdisc.
	qdisc *q = qdisc_create_dflt(txq, &mq_qdisc_ops, TC_H_ROOT);
	if (q) {
		q->ops->attach(q);
		dev->qdisc = q;
	}
}

// Makes the sleeping discipline the current one. Callers pass a null need_watchdog for the ingress
// queue, which has no transmissions to time.
void transition_one_qdisc(netdev_queue *txq, bool *need_watchdog)
{
	qdisc *q = txq->qdisc_sleeping;
	// The built-in instances are shared between devices, so one device's state bit must not be
	// written into them.
	if (!(q->flags & TCQ_F_BUILTIN))
		clear_bit(__QDISC_STATE_DEACTIVATED, &q->state);
	txq->qdisc = q;
	if (need_watchdog && q != &noqueue_qdisc) {
		// Zero makes the watchdog fall back on the device's start time, so a time from before the
		// device went down cannot cause a timeout.
		txq->trans_start = 0;
		*need_watchdog = true;
	}
}

void dev_deactivate_queue(netdev_queue *txq)
{
	qdisc *q = txq->qdisc;
	if (!q)
		return;
	local_bh_disable();
	// Mark the discipline before it is taken off the queue, then free its packets. Software
	// interrupts stay disabled over the three steps so that the transmit one cannot run in between
	// on this processor.
	if (!(q->flags & TCQ_F_BUILTIN))
		set_bit(__QDISC_STATE_DEACTIVATED, &q->state);
	txq->qdisc = &noop_qdisc;
	qdisc_reset(q);
	local_bh_enable();
}

bool some_qdisc_is_busy(const net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		// The sleeping discipline is examined because the current one has already been replaced by
		// noop_qdisc. Either a running drain or a scheduled one counts as busy.
		const qdisc *q = dev->_tx[i].qdisc_sleeping;
		if (qdisc_is_running(q) || test_bit(__QDISC_STATE_SCHED, &q->state))
			return true;
	}
	return false;
}

void shutdown_scheduler_queue(netdev_queue *txq)
{
	qdisc *q = txq->qdisc_sleeping;
	if (!q)
		return;
	txq->qdisc = &noop_qdisc;
	txq->qdisc_sleeping = &noop_qdisc;
	qdisc_destroy(q);
}

} // namespace

// Returns a zeroed discipline with the kind's private area behind it, or an ERR_PTR, not null, on
// failure. The caller owns the single reference and must already hold the kind's module.
qdisc *qdisc_alloc(netdev_queue *dev_queue, const qdisc_ops *ops)
{
	size_t size = QDISC_ALIGN(sizeof(qdisc)) + ops->priv_size;
	void *p = kmalloc(size, GFP_KERNEL | __GFP_ZERO);
	if (!p)
		return (qdisc *)ERR_PTR(-ENOBUFS);
	qdisc *q = (qdisc *)p;
	// When kmalloc's address is not aligned, a larger block is taken and q is moved up inside it.
	// With an alignment of 32 and p at 0x1010, q becomes 0x1020 and padded is 16, which
	// qdisc_rcu_free subtracts again.
	if ((unsigned long)p & (QDISC_ALIGNTO - 1)) {
		kfree(p);
		p = kmalloc(size + QDISC_ALIGNTO - 1, GFP_KERNEL | __GFP_ZERO);
		if (!p)
			return (qdisc *)ERR_PTR(-ENOBUFS);
		q = (qdisc *)QDISC_ALIGN((unsigned long)p);
		q->padded = (char *)q - (char *)p;
	}
	INIT_LIST_HEAD(&q->list);
	skb_queue_head_init(&q->q);
	q->ops = ops;
	q->enqueue = ops->enqueue;
	q->dequeue = ops->dequeue;
	q->dev_queue = dev_queue;
	// This reference keeps the device while the discipline exists; qdisc_destroy drops it.
	dev_hold(qdisc_dev(q));
	q->refcnt = 1;
	return q;
}

qdisc *qdisc_create_dflt(netdev_queue *dev_queue, const qdisc_ops *ops, u32 parentid)
{
	/* qdisc_destroy gives the kind's module back: hold it for the discipline's life. */
	if (!try_module_get(ops->owner))
		return nullptr;
	qdisc *q = qdisc_alloc(dev_queue, ops);
	if (IS_ERR(q)) {
		// No discipline was made, so nothing else would give the module back. Once qdisc_alloc has
		// succeeded, qdisc_destroy does that.
		module_put(ops->owner);
		return nullptr;
	}
	q->parent = parentid;
	if (!ops->init || ops->init(q, nullptr) == 0)
		return q;
	// The kind's destroy also runs after a failed init, so it has to cope with a private area that
	// is zeroed or filled in part, as mq_destroy does.
	qdisc_destroy(q);
	return nullptr;
}

void qdisc_reset(qdisc *q)
{
	if (q->ops->reset)
		q->ops->reset(q);
	if (q->gso_skb) {
		kfree_skb(q->gso_skb);
		q->gso_skb = nullptr;
		q->q.qlen = 0;
	}
}

// Drops one reference and takes the discipline apart when it was the last. Built-in instances are
// static and return at once, whatever their count.
void qdisc_destroy(qdisc *q)
{
	if (q->flags & TCQ_F_BUILTIN || __atomic_sub_fetch(&q->refcnt, 1, __ATOMIC_RELAXED) > 0)
		return;
	const qdisc_ops *ops = q->ops;
	gen_kill_estimator(&q->bstats, &q->rate_est);
	if (ops->reset)
		ops->reset(q);
	if (ops->destroy)
		ops->destroy(q);
	module_put(ops->owner);
	dev_put(qdisc_dev(q));
	kfree_skb(q->gso_skb);
	// A sender may have read the pointer just before it was replaced, so the memory is freed after
	// a grace period.
	call_rcu_sched(&q->rcu, qdisc_rcu_free);
}

// Puts q, or noop_qdisc for null, in as the sleeping discipline and returns the old one, whose
// reference passes to the caller. The queue drops packets until dev_activate makes the new one
// current.
qdisc *dev_graft_qdisc(netdev_queue *dev_queue, qdisc *q)
{
	qdisc *old = dev_queue->qdisc_sleeping;

	local_bh_disable();
	// With one reference left the caller's qdisc_destroy will end the old discipline, so its
	// packets can go now. One that is still shared keeps them.
	if (old && __atomic_load_n(&old->refcnt, __ATOMIC_RELAXED) <= 1)
		qdisc_reset(old);
	dev_queue->qdisc_sleeping = q ? q : &noop_qdisc;
	dev_queue->qdisc = &noop_qdisc;
	local_bh_enable();
	return old;
}

// Finds the latest transmit time over the device and its queues, and stores it back in the device.
// With 0 in the device and 0, 500 and 700 in the queues, the result is 700.
unsigned long dev_trans_start(net_device *dev)
{
	unsigned long res = dev->trans_start;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		unsigned long val = dev->_tx[i].trans_start;
		/* 0 is "never", not a time: it must not win over a queue that sent. */
		if (val && (!res || time_after(val, res)))
			res = val;
	}
	dev->trans_start = res;
	return res;
}

void dev_init_scheduler(net_device *dev)
{
	dev->qdisc = &noop_qdisc;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		dev->_tx[i].qdisc = &noop_qdisc;
		dev->_tx[i].qdisc_sleeping = &noop_qdisc;
	}
	if (dev->ingress_queue) {
		dev->ingress_queue->qdisc = &noop_qdisc;
		dev->ingress_queue->qdisc_sleeping = &noop_qdisc;
	}
	setup_timer(&dev->watchdog_timer, dev_watchdog, (unsigned long)dev);
}

void dev_activate(net_device *dev)
{
	if (dev->qdisc == &noop_qdisc)
		attach_default_qdiscs(dev);
	/* Carrier-on finishes the job through link watch. */
	if (!netif_carrier_ok(dev))
		return;

	bool need_watchdog = false;
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		transition_one_qdisc(&dev->_tx[i], &need_watchdog);
	if (dev->ingress_queue)
		transition_one_qdisc(dev->ingress_queue, nullptr);
	if (need_watchdog) {
		// Set this before the timer starts: the queues' own times were just zeroed, so the
		// watchdog measures from here.
		dev->trans_start = jiffies;
		__netdev_watchdog_up(dev);
	}
}

void dev_deactivate_many(list_head *head)
{
	net_device *dev;
	bool sync_needed = false;

	list_for_each_entry(dev, head, unreg_list) {
		for (unsigned i = 0; i < dev->num_tx_queues; i++)
			dev_deactivate_queue(&dev->_tx[i]);
		if (dev->ingress_queue)
			dev_deactivate_queue(dev->ingress_queue);
		dev_watchdog_down(dev);
		// Devices being dismantled do not ask for the grace period. One device in the list that
		// merely goes down is enough to make the whole batch wait.
		sync_needed |= !dev->dismantle;
	}
	/* Senders that still see the old disciplines must be gone before we look. */
	if (sync_needed)
		synchronize_net();
	// Wait until no drain runs or is scheduled, so callers may then replace or destroy the
	// disciplines. The loop yields, so this must be called where sleeping is allowed.
	list_for_each_entry(dev, head, unreg_list)
		while (some_qdisc_is_busy(dev))
			yield();
}

void dev_deactivate(net_device *dev)
{
	LIST_HEAD(single);
	// The device is linked through unreg_list, so it must not be on another such list during this
	// call.
	list_add(&dev->unreg_list, &single);
	dev_deactivate_many(&single);
	// Taking the head out leaves the device's link pointing at itself instead of at this stack
	// frame.
	list_del(&single);
}

void dev_shutdown(net_device *dev)
{
	for (unsigned i = 0; i < dev->num_tx_queues; i++)
		shutdown_scheduler_queue(&dev->_tx[i]);
	if (dev->ingress_queue)
		shutdown_scheduler_queue(dev->ingress_queue);
	// Drops the reference held by dev->qdisc. For a single-queue device the loop above has already
	// dropped the queue's reference to the same discipline.
	qdisc_destroy(dev->qdisc);
	dev->qdisc = &noop_qdisc;
	WARN_ON_AT(timer_pending(&dev->watchdog_timer), "net/sched/sch_generic", 898);
}

void __netdev_watchdog_up(net_device *dev)
{
	if (!dev->netdev_ops->ndo_tx_timeout)
		return;
	// A driver that gave no usable timeout gets five seconds.
	if (dev->watchdog_timeo <= 0)
		dev->watchdog_timeo = 5 * HZ;
	dev_watchdog_rearm(dev);
}

void netif_carrier_on(net_device *dev)
{
	// Acting on the change of the bit alone keeps repeated calls from firing further events.
	if (!test_and_clear_bit(__LINK_STATE_NOCARRIER, &dev->state))
		return;
	if (dev->reg_state == NETREG_UNINITIALIZED)
		return;
	linkwatch_fire_event(dev);
	// dev_watchdog does not arm itself again while the carrier is gone, so a running device needs
	// it started here.
	if (netif_running(dev))
		__netdev_watchdog_up(dev);
}

void netif_carrier_off(net_device *dev)
{
	if (test_and_set_bit(__LINK_STATE_NOCARRIER, &dev->state))
		return;
	if (dev->reg_state == NETREG_UNINITIALIZED)
		return;
	linkwatch_fire_event(dev);
}

// Hands one packet to the driver and returns non-zero while the discipline may send more. By then
// skb has been consumed or requeued, so callers must not use it.
int sch_direct_xmit(skbuff *skb, qdisc *q, net_device *dev, netdev_queue *txq, void *)
{
	// Busy is the answer when the queue is frozen or stopped: the driver is not called and the
	// packet is requeued below.
	int ret = NETDEV_TX_BUSY;
	bool lockless = dev->features & NETIF_F_LLTX;

	if (!lockless)
		txq->xmit_lock_owner = THIS_CPU;
	if (!txq_frozen_or_stopped(txq))
		ret = dev_hard_start_xmit(skb, dev, txq);
	if (!lockless)
		txq->xmit_lock_owner = -1;

	// Codes below NET_XMIT_MASK mean the packet was consumed, whether sent or dropped. The
	// remaining length becomes the result and keeps the drain loop going.
	if (ret < NET_XMIT_MASK)
		ret = qdisc_qlen(q);
	else if (ret == NETDEV_TX_LOCKED)
		ret = handle_dev_cpu_collision(skb, txq, q);
	else {
		if (ret != NETDEV_TX_BUSY && net_ratelimit())
			pr_warn("BUG %s code %d qlen %d\n", dev->name, ret, q->q.qlen);
		ret = dev_requeue_skb(skb, q);
	}
	// The driver may have stopped the queue while taking this packet. Returning zero ends the loop
	// even though packets remain.
	if (ret && txq_frozen_or_stopped(txq))
		ret = 0;
	return ret;
}

// Drains until the discipline is empty, the queue stops, the quota is used up or another task
// needs the processor. The caller must have marked the discipline as running, since qdisc_run_end
// clears that mark on the way out.
void __qdisc_run(qdisc *q)
{
	int quota = weight_p;

	// With a quota of 64, the loop breaks after the 64th step that reports more to send.
	while (qdisc_restart(q)) {
		/* The rest waits for the transmit software interrupt, so others get the processor. */
		if (--quota <= 0 || need_resched_now()) {
			__netif_schedule(q);
			break;
		}
	}
	qdisc_run_end(q);
}

// Turns a rate in bytes per second into a multiplier and shift, so that length * mult >> shift
// gives nanoseconds without a division. At 125000000 bytes per second the shift is 15 and mult is
// 8 << 15 = 262144, and 1500 bytes take 12000 ns.
void psched_ratecfg_precompute(psched_ratecfg *r, u32 rate)
{
	constexpr u64 bits_ns = 8ULL * 1000000000ULL;

	r->rate_bps = (u64)rate << 3;
	r->shift = 0;
	r->mult = 1;
	// A zero rate keeps mult 1 and shift 0, as the divisions below would otherwise divide by zero.
	if (!r->rate_bps)
		return;
	/* The largest shift whose multiplier still fits 32 bits keeps short packets exact. */
	int shift = 0;
	for (; shift < 16; shift++)
		if (div64_u64(bits_ns << shift, r->rate_bps) > 0xFFFFFFFFULL)
			break;
	// The loop stops one past the last shift that fits. Even at 1 byte per second shift 0 gives
	// 1000000000, which fits, so the result cannot be negative; there it is 2.
	r->shift = shift - 1;
	r->mult = (u32)div64_u64(bits_ns << r->shift, r->rate_bps);
}
