/*
 * Rate estimators: an exponentially weighted moving average of a traffic
 * object's byte and packet rates, sampled by one timer per interval of
 * 0.25 to 8 seconds. The averages are kept scaled (bytes by 2^5, packets
 * by 2^10) so that small rates keep their fraction. Records are found by
 * their (counters, rate) pair in a tree and freed a grace period after
 * they leave their list, since the timers walk the lists without a lock.
 */
#include <net/gen_stats.h>
#include <net/netlink.h>
#include <net/sch_generic.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/list.h>
#include <qarno/rbtree.h>
#include <qarno/rcupdate.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/timer.h>

namespace {

constexpr int EST_MAX_INTERVAL = 5;

struct gen_estimator {
	list_head list;
	gnet_stats_basic_packed *bstats; /* null once killed: the timer skips it */
	gnet_stats_rate_est *rate_est;
	void *stats_lock;
	int ewma_log;
	u64 last_bytes;
	u64 avbps; /* bytes per second << 5 */
	u32 last_packets;
	u32 avpps; /* packets per second << 10 */
	rcu_callback e_rcu;
	rb_node node;
};

struct gen_estimator_head {
	timer_list timer;
	list_head list;
};

constinit gen_estimator_head elist[EST_MAX_INTERVAL + 1];
constinit rb_root est_root = {};

unsigned long interval_jiffies(int idx) { return (HZ / 4) << idx; }

void est_timer(unsigned long arg)
{
	int idx = (int)arg;
	gen_estimator *e;

	rcu_read_lock();
	list_for_each_entry(e, &elist[idx].list, list) {
		if (!e->bstats)
			continue;
		u64 nbytes = e->bstats->bytes;
		u32 npackets = e->bstats->packets;

		u64 brate = (nbytes - e->last_bytes) << (7 - idx);
		e->last_bytes = nbytes;
		e->avbps += (brate >> e->ewma_log) - (e->avbps >> e->ewma_log);
		e->rate_est->bps = (u32)((e->avbps + 0xF) >> 5);

		u32 prate = (npackets - e->last_packets) << (12 - idx);
		e->last_packets = npackets;
		e->avpps += (prate >> e->ewma_log) - (e->avpps >> e->ewma_log);
		e->rate_est->pps = (e->avpps + 0x1FF) >> 10;
	}
	if (!list_empty(&elist[idx].list))
		mod_timer(&elist[idx].timer, jiffies + interval_jiffies(idx));
	rcu_read_unlock();
}

/* Orders by the counters' address, then the rate record's. */
bool est_less(const gen_estimator *a, const gnet_stats_basic_packed *b, const gnet_stats_rate_est *r)
{
	if (a->bstats != b)
		return (unsigned long)a->bstats < (unsigned long)b;
	return (unsigned long)a->rate_est < (unsigned long)r;
}

void gen_add_node(gen_estimator *est)
{
	rb_node **p = &est_root.node, *parent = nullptr;
	while (*p) {
		parent = *p;
		gen_estimator *e = rb_entry(parent, gen_estimator, node);
		p = est_less(est, e->bstats, e->rate_est) ? &parent->left : &parent->right;
	}
	rb_link_node(&est->node, parent, p);
	rb_insert_color(&est->node, &est_root);
}

gen_estimator *gen_find_node(const gnet_stats_basic_packed *bstats, const gnet_stats_rate_est *rate_est)
{
	rb_node *p = est_root.node;
	while (p) {
		gen_estimator *e = rb_entry(p, gen_estimator, node);
		if (e->bstats == bstats && e->rate_est == rate_est)
			return e;
		p = est_less(e, bstats, rate_est) ? p->right : p->left;
	}
	return nullptr;
}

void est_free(rcu_callback *head) { kfree(container_of(head, gen_estimator, e_rcu)); }

} // namespace

int gen_new_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est, void *stats_lock, nlattr *opt)
{
	if (nla_len(opt) < (int)sizeof(gnet_estimator))
		return -EINVAL;
	const gnet_estimator *parm = static_cast<const gnet_estimator *>(nla_data(opt));
	if (parm->interval < -2 || parm->interval > 3)
		return -EINVAL;

	gen_estimator *est = static_cast<gen_estimator *>(kmalloc(sizeof(*est), GFP_KERNEL | __GFP_ZERO));
	if (!est)
		return -ENOBUFS;

	int idx = parm->interval + 2;
	est->bstats = bstats;
	est->rate_est = rate_est;
	est->stats_lock = stats_lock;
	est->ewma_log = parm->ewma_log;
	est->last_bytes = bstats->bytes;
	est->avbps = (u64)rate_est->bps << 5;
	est->last_packets = bstats->packets;
	est->avpps = rate_est->pps << 10;

	local_bh_disable();
	if (!elist[idx].timer.function) {
		INIT_LIST_HEAD(&elist[idx].list);
		setup_timer(&elist[idx].timer, est_timer, (unsigned long)idx);
	}
	if (list_empty(&elist[idx].list))
		mod_timer(&elist[idx].timer, jiffies + interval_jiffies(idx));
	list_add(&est->list, &elist[idx].list);
	gen_add_node(est);
	local_bh_enable();
	return 0;
}

void gen_kill_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est)
{
	local_bh_disable();
	gen_estimator *e;
	while ((e = gen_find_node(bstats, rate_est)) != nullptr) {
		rb_erase(&e->node, &est_root);
		e->bstats = nullptr;
		list_del(&e->list);
		call_rcu_sched(&e->e_rcu, est_free);
	}
	local_bh_enable();
}

int gen_replace_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est, void *stats_lock, nlattr *opt)
{
	gen_kill_estimator(bstats, rate_est);
	return gen_new_estimator(bstats, rate_est, stats_lock, opt);
}

bool gen_estimator_active(const gnet_stats_basic_packed *bstats, const gnet_stats_rate_est *rate_est)
{
	ASSERT_RTNL_AT("net/core/gen_estimator", 313);
	local_bh_disable();
	bool res = gen_find_node(bstats, rate_est) != nullptr;
	local_bh_enable();
	return res;
}
