/*
 * Queueing disciplines: every frame a device sends waits in the
 * discipline of its transmit queue until the drain loop hands it to the
 * driver. A queue has a sleeping discipline (the configured one) and a
 * current one, which is noop_qdisc while the device is down or without
 * carrier; dev_activate and dev_deactivate switch between the two.
 *
 * Locks: [R] rtnl_mutex, [B] software interrupts off, [I] immutable
 * after creation, [a] atomic, [Q] interrupts masked. The single processor and [B] stand for the root lock.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/netdevice.h>
#include <qarno/rcupdate.h>
#include <qarno/skbuff.h>
#include <qarno/types.h>

struct module;
struct net_device;
struct netdev_queue;
struct gnet_dump;
struct qdisc;

/* Traffic-control message header of routing netlink (20 bytes on the wire). */
struct tcmsg {
	unsigned char tcm_family;
	unsigned char tcm__pad1;
	unsigned short tcm__pad2;
	int tcm_ifindex;
	u32 tcm_handle;
	u32 tcm_parent;
	u32 tcm_info;
};
static_assert(sizeof(tcmsg) == 20);

constexpr u32 TC_H_MAJ_MASK = 0xFFFF0000u, TC_H_MIN_MASK = 0x0000FFFFu;
constexpr u32 TC_H_ROOT = 0xFFFFFFFFu;
constexpr u32 TC_H_MAJ(u32 h) { return h & TC_H_MAJ_MASK; }
constexpr u32 TC_H_MIN(u32 h) { return h & TC_H_MIN_MASK; }
constexpr u32 TC_H_MAKE(u32 maj, u32 min) { return (maj & TC_H_MAJ_MASK) | (min & TC_H_MIN_MASK); }

constexpr int TC_PRIO_MAX = 15;
constexpr int TCA_OPTIONS = 2;

/* The "pfifo_fast" options dump. */
struct tc_prio_qopt {
	int bands;
	u8 priomap[TC_PRIO_MAX + 1];
};
static_assert(sizeof(tc_prio_qopt) == 20);

/* Basic, rate and queue statistics of a discipline. */
struct [[gnu::packed]] gnet_stats_basic_packed {
	u64 bytes;
	u32 packets;
};
static_assert(sizeof(gnet_stats_basic_packed) == 12);

struct gnet_stats_rate_est {
	u32 bps;
	u32 pps;
};

struct gnet_stats_queue {
	u32 qlen;
	u32 backlog;
	u32 drops;
	u32 requeues;
	u32 overlimits;
};
static_assert(sizeof(gnet_stats_queue) == 20);

/* A class walk: fn is called for classes skip+1 onwards; a negative answer sets stop. */
struct qdisc_walker {
	int stop;
	int skip;
	int count;
	int (*fn)(qdisc *sch, unsigned long cl, qdisc_walker *w);
};

/*
 * Class operations of a classful kind; every slot may be null. Slots
 * no kind of this system fills keep their places for modules.
 */
struct qdisc_class_ops {
	netdev_queue *(*select_queue)(qdisc *sch, tcmsg *tcm);
	int (*graft)(qdisc *sch, unsigned long cl, qdisc *new_q, qdisc **old);
	qdisc *(*leaf)(qdisc *sch, unsigned long cl);
	void (*qlen_notify)(qdisc *sch, unsigned long cl);
	unsigned long (*get)(qdisc *sch, u32 classid);
	void (*put)(qdisc *sch, unsigned long cl);
	int (*change)(qdisc *sch, u32 classid, u32 parentid, void **tca, unsigned long *arg);
	int (*del)(qdisc *sch, unsigned long cl);
	void (*walk)(qdisc *sch, qdisc_walker *w);
	void **(*tcf_chain)(qdisc *sch, unsigned long cl);
	unsigned long (*bind_tcf)(qdisc *sch, unsigned long parent, u32 classid);
	void (*unbind_tcf)(qdisc *sch, unsigned long cl);
	int (*dump)(qdisc *sch, unsigned long cl, skbuff *skb, tcmsg *tcm);
	int (*dump_stats)(qdisc *sch, unsigned long cl, gnet_dump *d);
};

/*
 * One discipline kind. All slots but id may be null; enqueue null means
 * the transmit path sends straight to the driver. Called with [B].
 */
struct qdisc_ops {
	qdisc_ops *next;
	const qdisc_class_ops *cl_ops;
	char id[16];
	int priv_size;
	/* 0 queued, 1 dropped, 2 congestion; the packet is the discipline's either way. */
	int (*enqueue)(skbuff *skb, qdisc *sch);
	skbuff *(*dequeue)(qdisc *sch);
	skbuff *(*peek)(qdisc *sch);
	unsigned int (*drop)(qdisc *sch);
	int (*init)(qdisc *sch, void *opt); /* [R]; opt is null for defaults */
	void (*reset)(qdisc *sch);
	void (*destroy)(qdisc *sch);
	int (*change)(qdisc *sch, void *opt);
	void (*attach)(qdisc *sch); /* [R] */
	int (*dump)(qdisc *sch, skbuff *skb);
	int (*dump_stats)(qdisc *sch, gnet_dump *d);
	module *owner;
};

/* flags */
constexpr u32 TCQ_F_BUILTIN = 0x1;     /* static instance: never counted or freed */
constexpr u32 TCQ_F_CAN_BYPASS = 0x4;  /* an empty, idle discipline may be skipped */
constexpr u32 TCQ_F_MQROOT = 0x8;
constexpr u32 TCQ_F_ONETXQUEUE = 0x10; /* serves exactly its own transmit queue */

/* state bits */
constexpr int __QDISC_STATE_SCHED = 0;       /* on the output list of softnet_data */
constexpr int __QDISC_STATE_DEACTIVATED = 1;
/* running bits */
constexpr int __QDISC___STATE_RUNNING = 0;

struct qdisc {
	int (*enqueue)(skbuff *skb, qdisc *sch); /* [I] */
	skbuff *(*dequeue)(qdisc *sch);          /* [I] */
	u32 flags;
	int padded; /* bytes from the allocation's start to the record */
	const qdisc_ops *ops; /* [I] */
	void *stab;
	list_head list;
	u32 handle;
	u32 parent;
	int refcnt; /* [a] */
	gnet_stats_rate_est rate_est;
	int (*reshape_fail)(skbuff *skb, qdisc *sch);
	void *u32_node;
	qdisc *__parent;
	netdev_queue *dev_queue; /* [I] */
	qdisc *next_sched;       /* [Q] output list link */
	skbuff *gso_skb;         /* [B] the requeued packet, sent first */
	unsigned long state;
	skbuff_queue q;          /* [B] qlen counts the requeued packet too */
	gnet_stats_basic_packed bstats;
	unsigned long __state;   /* running bit */
	gnet_stats_queue qstats;
	rcu_callback rcu; /* the deferred free */
	int limit;
};

/* The kind's private area follows the record on the next 64-byte boundary. */
constexpr unsigned QDISC_ALIGNTO = 64;
constexpr unsigned QDISC_ALIGN(unsigned len) { return (len + QDISC_ALIGNTO - 1) & ~(QDISC_ALIGNTO - 1); }
inline void *qdisc_priv(qdisc *q) { return (char *)q + QDISC_ALIGN(sizeof(qdisc)); }

struct psched_ratecfg {
	u64 rate_bps;
	u32 mult;
	u32 shift;
};

extern qdisc noop_qdisc;
extern qdisc noqueue_qdisc;
extern qdisc_ops noop_qdisc_ops;
extern qdisc_ops noqueue_qdisc_ops;
extern qdisc_ops pfifo_fast_ops;
extern qdisc_ops mq_qdisc_ops;

/* The length the discipline accounts for a packet: the first word of its control block. */
inline unsigned int qdisc_pkt_len(const skbuff *skb) { return *(const unsigned int *)skb->cb; }
inline net_device *qdisc_dev(const qdisc *q) { return q->dev_queue->dev; }
inline unsigned int qdisc_qlen(const qdisc *q) { return q->q.qlen; }
inline bool qdisc_is_running(const qdisc *q) { return q->__state & (1UL << __QDISC___STATE_RUNNING); }
/* Claims the drain loop; false when one runs already. [B] */
inline bool qdisc_run_begin(qdisc *q)
{
	if (qdisc_is_running(q))
		return false;
	q->__state |= 1UL << __QDISC___STATE_RUNNING;
	return true;
}
inline void qdisc_run_end(qdisc *q) { q->__state &= ~(1UL << __QDISC___STATE_RUNNING); }

/* A zeroed discipline of kind ops serving dev_queue, or ERR_PTR(-ENOBUFS). [R] */
qdisc *qdisc_alloc(netdev_queue *dev_queue, const qdisc_ops *ops);
/* qdisc_alloc and the kind's init; null on any failure. [R] */
qdisc *qdisc_create_dflt(netdev_queue *dev_queue, const qdisc_ops *ops, u32 parentid);
/* Drops a reference; the last one frees the discipline after a grace period. [R] */
void qdisc_destroy(qdisc *q);
void qdisc_reset(qdisc *q);
/* Installs q (noop_qdisc for null) as the sleeping discipline; returns the old one. [R] */
qdisc *dev_graft_qdisc(netdev_queue *dev_queue, qdisc *q);
unsigned long dev_trans_start(net_device *dev);

void dev_init_scheduler(net_device *dev); /* [R] at registration */
void dev_activate(net_device *dev);       /* [R] */
void dev_deactivate(net_device *dev);     /* [R] */
/* head links devices through their unreg_list. [R] */
void dev_deactivate_many(list_head *head);
void dev_shutdown(net_device *dev);       /* [R] at unregistration */

void netif_carrier_on(net_device *dev);
void netif_carrier_off(net_device *dev);
void __netdev_watchdog_up(net_device *dev);

/* Drains q into its driver; the caller has claimed the running bit, which this clears. [B] */
void __qdisc_run(qdisc *q);
/* Sends one packet; the discipline's queue length when more may follow, 0 to stop. [B] */
int sch_direct_xmit(skbuff *skb, qdisc *q, net_device *dev, netdev_queue *txq, void *root_lock);
inline void qdisc_run(qdisc *q)
{
	if (qdisc_run_begin(q))
		__qdisc_run(q);
}

void psched_ratecfg_precompute(psched_ratecfg *r, u32 rate);
