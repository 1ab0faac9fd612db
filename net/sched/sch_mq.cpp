/*
 * "mq": the root of a device with several transmit queues. It queues
 * nothing itself; at creation it builds one "pfifo_fast" child per
 * queue and, when attached, grafts each onto its queue. Class n is
 * transmit queue n-1.
 */
#include <net/gen_stats.h>
#include <net/sch_generic.h>

#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>

namespace {

// The array lives from mq_init to mq_attach. A null pointer afterwards tells mq_destroy that the
// children belong to their queues.
struct mq_sched {
	qdisc **qdiscs; /* children not yet attached, one per queue */
};
static_assert(sizeof(mq_sched) == 4);

mq_sched *priv_of(qdisc *q) { return (mq_sched *)qdisc_priv(q); }

void mq_destroy(qdisc *sch)
{
	mq_sched *priv = priv_of(sch);
	if (!priv->qdiscs)
		return;
	net_device *dev = qdisc_dev(sch);
	// mq_init fills the zeroed array in order, so the first null marks the end of what was built.
	for (unsigned i = 0; i < dev->num_tx_queues && priv->qdiscs[i]; i++)
		qdisc_destroy(priv->qdiscs[i]);
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

int mq_init(qdisc *sch, void *)
{
	net_device *dev = qdisc_dev(sch);
	mq_sched *priv = priv_of(sch);

	if (sch->parent != TC_H_ROOT || dev->num_tx_queues < 2)
		return -EOPNOTSUPP;
	// Keeps the size multiplication from wrapping. With 4-byte pointers the largest accepted count
	// is 0x3FFFFFFF.
	if (dev->num_tx_queues > 0xFFFFFFFFu / sizeof(qdisc *))
		return -ENOMEM;
	priv->qdiscs = (qdisc **)kmalloc(dev->num_tx_queues * sizeof(qdisc *), GFP_KERNEL | __GFP_ZERO);
	if (!priv->qdiscs)
		return -ENOMEM;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		/* Class i+1 of the root is the child's parent and names it. */
		u32 classid = TC_H_MAKE(TC_H_MAJ(sch->handle), TC_H_MIN(i + 1));
		qdisc *child = qdisc_create_dflt(netdev_get_tx_queue(dev, i), &pfifo_fast_ops, classid);
		if (!child) {
			// qdisc_create_dflt destroys the root again after this failure. mq_destroy has set the
			// array pointer to null by then, so the children are not released twice.
			mq_destroy(sch);
			return -ENOMEM;
		}
		child->handle = classid;
		priv->qdiscs[i] = child;
		// Each child feeds exactly one queue, so dequeue_skb may test that queue before it takes a
		// packet out.
		child->flags |= TCQ_F_ONETXQUEUE;
	}
	sch->flags |= TCQ_F_MQROOT;
	return 0;
}

void mq_attach(qdisc *sch)
{
	net_device *dev = qdisc_dev(sch);
	mq_sched *priv = priv_of(sch);

	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		// The graft moves the child's reference from the array to the queue. The discipline that
		// was there comes back with its reference, which is dropped here.
		qdisc *old = dev_graft_qdisc(netdev_get_tx_queue(dev, i), priv->qdiscs[i]);
		if (old)
			qdisc_destroy(old);
	}
	// Frees the array alone; the children live on in their queues and shutdown_scheduler_queue
	// destroys them.
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

// The root keeps no running totals, so each dump starts from zero and sums the children. Software
// interrupts are off during one child's sums, so its counters are read without a transmit run in
// between.
int mq_dump(qdisc *sch, skbuff *)
{
	net_device *dev = qdisc_dev(sch);

	sch->q.qlen = 0;
	sch->bstats = {};
	sch->qstats = {};
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		qdisc *q = netdev_get_tx_queue(dev, i)->qdisc_sleeping;
		local_bh_disable();
		sch->q.qlen += q->q.qlen;
		sch->bstats.bytes += q->bstats.bytes;
		sch->bstats.packets += q->bstats.packets;
		sch->qstats.qlen += q->qstats.qlen;
		sch->qstats.backlog += q->qstats.backlog;
		sch->qstats.drops += q->qstats.drops;
		sch->qstats.requeues += q->qstats.requeues;
		sch->qstats.overlimits += q->qstats.overlimits;
		local_bh_enable();
	}
	return 0;
}

netdev_queue *mq_queue_get(qdisc *sch, unsigned long cl)
{
	net_device *dev = qdisc_dev(sch);
	// Class 0 wraps to the largest unsigned long and fails the range check, so it gives null like
	// a class past the last queue. Class 1 gives queue 0.
	unsigned long ntx = cl - 1;
	if (ntx >= dev->num_tx_queues)
		return nullptr;
	return netdev_get_tx_queue(dev, ntx);
}

netdev_queue *mq_select_queue(qdisc *sch, tcmsg *tcm)
{
	netdev_queue *txq = mq_queue_get(sch, TC_H_MIN(tcm->tcm_parent));
	return txq ? txq : netdev_get_tx_queue(qdisc_dev(sch), 0);
}

// Replaces the discipline of one queue and passes the old one to the caller through old. cl must
// be a class that mq_get accepted, because the queue is used without a null check.
int mq_graft(qdisc *sch, unsigned long cl, qdisc *new_q, qdisc **old)
{
	netdev_queue *txq = mq_queue_get(sch, cl);
	net_device *dev = qdisc_dev(sch);

	// A running device is stopped first so that no sender is still inside the old discipline.
	// Activation afterwards makes the new one current.
	if (dev->flags & IFF_UP)
		dev_deactivate(dev);
	*old = dev_graft_qdisc(txq, new_q);
	if (new_q)
		new_q->flags |= TCQ_F_ONETXQUEUE;
	if (dev->flags & IFF_UP)
		dev_activate(dev);
	return 0;
}

qdisc *mq_leaf(qdisc *sch, unsigned long cl) { return mq_queue_get(sch, cl)->qdisc_sleeping; }

// Classes are plain numbers and not counted objects: the result is the minor number itself, or 0
// for no such class. That is why mq_put has nothing to do.
unsigned long mq_get(qdisc *sch, u32 classid)
{
	unsigned int ntx = TC_H_MIN(classid);
	return mq_queue_get(sch, ntx) ? ntx : 0;
}

void mq_put(qdisc *, unsigned long) {}

int mq_dump_class(qdisc *sch, unsigned long cl, skbuff *, tcmsg *tcm)
{
	netdev_queue *txq = mq_queue_get(sch, cl);
	tcm->tcm_parent = TC_H_ROOT;
	tcm->tcm_handle |= TC_H_MIN(cl);
	tcm->tcm_info = txq->qdisc_sleeping->handle;
	return 0;
}

int mq_dump_class_stats(qdisc *sch, unsigned long cl, gnet_dump *d)
{
	qdisc *q = mq_queue_get(sch, cl)->qdisc_sleeping;
	// The queueing paths maintain q.qlen, so the statistics copy is brought up to date just before
	// it is sent.
	q->qstats.qlen = q->q.qlen;
	if (gnet_stats_copy_basic(d, &q->bstats) < 0 || gnet_stats_copy_queue(d, &q->qstats) < 0)
		return -1;
	return 0;
}

void mq_walk(qdisc *sch, qdisc_walker *arg)
{
	net_device *dev = qdisc_dev(sch);
	if (arg->stop)
		return;
	// count goes on from the entries skipped. With 4 queues and a skip of 2, the callback sees
	// classes 3 and 4 and count ends at 4; a negative answer stops the walk without counting that
	// class.
	arg->count = arg->skip;
	for (unsigned ntx = arg->skip; ntx < dev->num_tx_queues; ntx++) {
		if (arg->fn(sch, ntx + 1, arg) < 0) {
			arg->stop = 1;
			break;
		}
		arg->count++;
	}
}

constexpr qdisc_class_ops mq_class_ops = {
	.select_queue = mq_select_queue,
	.graft = mq_graft,
	.leaf = mq_leaf,
	.get = mq_get,
	.put = mq_put,
	.walk = mq_walk,
	.dump = mq_dump_class,
	.dump_stats = mq_dump_class_stats,
};

} // namespace

constinit qdisc_ops mq_qdisc_ops = {
	.cl_ops = &mq_class_ops,
	.id = "mq",
	.priv_size = sizeof(mq_sched),
	.init = mq_init,
	.destroy = mq_destroy,
	.attach = mq_attach,
	.dump = mq_dump,
};
