/*
 * The destination cache: allocation, release and the deferred collection
 * of entries their owner dropped while others still hold them.
 *
 * An owner hands an entry it no longer wants to __dst_free: it turns
 * dead (obsolete 2) and goes on the garbage list. The collector takes the
 * garbage list into its busy list and destroys what has no references
 * left; while entries stay referenced it backs off, 0.5 s longer each
 * run, up to 120 s. An entry marked not-cached never reaches the lists:
 * its last release destroys it. Device events walk both lists so that a
 * departing device's references can reach zero.
 */
#include <net/dst.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <qarno/bug.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/mutex.h>
#include <qarno/netdevice.h>
#include <qarno/notifier.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/timer.h>
#include <qarno/workqueue.h>

constexpr unsigned long DST_GC_MIN = HZ / 10, DST_GC_INC = HZ / 2, DST_GC_MAX = 120 * HZ;

const u32 dst_default_metrics[DST_METRICS_MAX + 1] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xdeadbeef};

static struct {
	dst_cache_entry *list; /* software interrupts off */
	unsigned long timer_inc;
	unsigned long timer_expires;
} dst_garbage = {nullptr, DST_GC_MAX, 0};

static dst_cache_entry *dst_busy_list; /* [dst_gc_mutex] */
static DEFINE_MUTEX(dst_gc_mutex);
static void dst_gc_task(work_item *work);
static delayed_work dst_gc_work;

/* Dead: handlers discard when the device cannot carry the packet any more. */
static void dst_mark_dead(dst_cache_entry *dst)
{
	if (!dst->dev || !(dst->dev->flags & IFF_UP)) {
		dst->input = dst_discard;
		dst->output = dst_discard;
	}
	dst->obsolete = DST_OBSOLETE_DEAD;
}

/* Destroys what of chain is unreferenced; the entries kept, linked through next. */
static dst_cache_entry *dst_collect(dst_cache_entry *chain, unsigned *work, unsigned *delayed,
				    dst_cache_entry *kept)
{
	dst_cache_entry *next = chain;
	while (next) {
		dst_cache_entry *dst = next;
		next = dst->next;
		_cond_resched();
		if (__atomic_load_n(&dst->__refcnt, __ATOMIC_RELAXED)) {
			dst->next = kept;
			kept = dst;
			++*delayed;
			continue;
		}
		++*work;
		dst_cache_entry *child = dst_destroy(dst);
		if (child && child->obsolete <= 0) {
			/* An unhashed child still held: collect it in its turn. */
			dst_mark_dead(child);
			child->next = next;
			next = child;
		}
	}
	return kept;
}

static void dst_gc_task(work_item *)
{
	unsigned work = 0, delayed = 0;
	mutex_lock(&dst_gc_mutex);
	dst_cache_entry *kept = dst_collect(dst_busy_list, &work, &delayed, nullptr);
	local_bh_disable();
	dst_cache_entry *garbage = dst_garbage.list;
	dst_garbage.list = nullptr;
	local_bh_enable();
	if (garbage)
		kept = dst_collect(garbage, &work, &delayed, kept);
	dst_busy_list = kept;

	local_bh_disable();
	if (!dst_busy_list && !dst_garbage.list) {
		dst_garbage.timer_inc = DST_GC_MAX;
		local_bh_enable();
		mutex_unlock(&dst_gc_mutex);
		return;
	}
	if (work > delayed / 10) {
		dst_garbage.timer_expires = DST_GC_MIN;
		dst_garbage.timer_inc = DST_GC_INC;
	} else {
		dst_garbage.timer_expires += dst_garbage.timer_inc;
		if (dst_garbage.timer_expires > DST_GC_MAX)
			dst_garbage.timer_expires = DST_GC_MAX;
		dst_garbage.timer_inc += DST_GC_INC;
	}
	unsigned long delay = dst_garbage.timer_expires;
	local_bh_enable();
	if (delay > 4 * HZ)
		delay = round_jiffies_relative(delay);
	schedule_delayed_work(&dst_gc_work, delay);
	mutex_unlock(&dst_gc_mutex);
}

int dst_discard(skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}

void *dst_alloc(dst_ops *ops, net_device *dev, int initial_ref, int initial_obsolete, unsigned short flags)
{
	if (ops->gc && (unsigned long long)ops->entries > ops->gc_thresh && ops->gc(ops))
		return nullptr;
	auto *dst = static_cast<dst_cache_entry *>(kmem_cache_alloc(ops->kmem_cachep, GFP_ATOMIC));
	if (!dst)
		return nullptr;
	*dst = {};
	dst->dev = dev;
	if (dev)
		dev_hold(dev);
	dst->ops = ops;
	dst_init_metrics(dst, dst_default_metrics, true);
	dst->path = dst;
	dst->input = dst_discard;
	dst->output = dst_discard;
	dst->obsolete = (s16)initial_obsolete;
	dst->__refcnt = initial_ref;
	dst->flags = flags;
	dst->lastuse = jiffies;
	if (!(flags & DST_NOCOUNT)) {
		local_bh_disable();
		ops->entries++;
		local_bh_enable();
	}
	return dst;
}

void __dst_free(dst_cache_entry *dst)
{
	local_bh_disable();
	dst_mark_dead(dst);
	dst->next = dst_garbage.list;
	dst_garbage.list = dst;
	if (dst_garbage.timer_inc > DST_GC_INC) {
		dst_garbage.timer_inc = DST_GC_INC;
		dst_garbage.timer_expires = DST_GC_MIN;
		mod_delayed_work(system_wq, &dst_gc_work, dst_garbage.timer_expires);
	}
	local_bh_enable();
}

dst_cache_entry *dst_destroy(dst_cache_entry *dst)
{
	for (;;) {
		dst_cache_entry *child = dst->child;
		if (!(dst->flags & DST_NOCOUNT)) {
			local_bh_disable();
			dst->ops->entries--;
			local_bh_enable();
		}
		if (dst->ops->destroy)
			dst->ops->destroy(dst);
		if (dst->dev)
			dev_put(dst->dev);
		kmem_cache_free(dst->ops->kmem_cachep, dst);
		if (!child)
			return nullptr;
		if (!(child->flags & DST_NOHASH)) {
			/* The chain's end is someone else's entry (a bundle's route): an uncached one goes with its last holder. */
			dst_release(child);
			return nullptr;
		}
		int left = __atomic_sub_fetch(&child->__refcnt, 1, __ATOMIC_ACQ_REL);
		if (left == 0) {
			dst = child;
			continue;
		}
		return child;
	}
}

dst_cache_entry *dst_clone(dst_cache_entry *dst)
{
	if (dst)
		dst_hold(dst);
	return dst;
}

void dst_release(dst_cache_entry *dst)
{
	if (!dst)
		return;
	unsigned short flags = dst->flags;
	int left = __atomic_sub_fetch(&dst->__refcnt, 1, __ATOMIC_ACQ_REL);
	if (WARN_ON(left < 0))
		return;
	if (!left && (flags & DST_NOCACHE)) {
		dst_cache_entry *child = dst_destroy(dst);
		if (child)
			__dst_free(child);
	}
}

void skb_dst_set_noref(skbuff *skb, dst_cache_entry *dst)
{
	if (dst->flags & DST_NOCACHE) {
		dst_hold(dst);
		skb->dst_ref = reinterpret_cast<unsigned long>(dst);
	} else {
		skb->dst_ref = reinterpret_cast<unsigned long>(dst) | SKB_DST_NOREF;
	}
}

u32 *dst_cow_metrics_generic(dst_cache_entry *dst, unsigned long old)
{
	auto *p = static_cast<u32 *>(kmalloc(sizeof(u32) * DST_METRICS_MAX, GFP_ATOMIC));
	if (!p)
		return nullptr;
	const u32 *old_p = reinterpret_cast<const u32 *>(old & ~DST_METRICS_READ_ONLY);
	for (int i = 0; i < DST_METRICS_MAX; i++)
		p[i] = old_p[i];
	unsigned long want = old;
	if (__atomic_compare_exchange_n(&dst->_metrics, &want, reinterpret_cast<unsigned long>(p), false,
					__ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
		return p;
	/* Another writer won: use its array unless it made the metrics read-only. */
	kfree(p);
	return want & DST_METRICS_READ_ONLY ? nullptr : reinterpret_cast<u32 *>(want);
}

void __dst_destroy_metrics_generic(dst_cache_entry *dst, unsigned long old)
{
	unsigned long want = old;
	unsigned long defaults = reinterpret_cast<unsigned long>(dst_default_metrics) | DST_METRICS_READ_ONLY;
	if (__atomic_compare_exchange_n(&dst->_metrics, &want, defaults, false, __ATOMIC_ACQ_REL,
					__ATOMIC_ACQUIRE))
		kfree(reinterpret_cast<void *>(old));
}

u32 *dst_metrics_write_ptr(dst_cache_entry *dst)
{
	unsigned long p = dst->_metrics;
	if (p & DST_METRICS_READ_ONLY)
		return dst->ops->cow_metrics ? dst->ops->cow_metrics(dst, p) : nullptr;
	return reinterpret_cast<u32 *>(p);
}

/* Device down (unregistering false) or gone: entries stop using it. */
static void dst_ifdown(dst_cache_entry *dst, net_device *dev, bool unregistering)
{
	if (dst->ops->ifdown)
		dst->ops->ifdown(dst, dev, unregistering);
	if (dev != dst->dev)
		return;
	if (!unregistering) {
		dst->input = dst_discard;
		dst->output = dst_discard;
	} else {
		/* Onto loopback, so the departing device's count can reach zero. */
		dst->dev = dev_net(dev)->loopback_dev;
		dev_hold(dst->dev);
		dev_put(dev);
	}
}

static int dst_dev_event(notifier_block *, unsigned long event, void *ptr)
{
	if (event != NETDEV_DOWN && event != NETDEV_UNREGISTER_FINAL)
		return NOTIFY_DONE;
	auto *dev = static_cast<net_device *>(ptr);
	bool unregistering = event != NETDEV_DOWN;
	mutex_lock(&dst_gc_mutex);
	dst_cache_entry *last = nullptr;
	for (dst_cache_entry *dst = dst_busy_list; dst; dst = dst->next) {
		last = dst;
		dst_ifdown(dst, dev, unregistering);
	}
	local_bh_disable();
	dst_cache_entry *garbage = dst_garbage.list;
	dst_garbage.list = nullptr;
	local_bh_enable();
	if (last)
		last->next = garbage;
	else
		dst_busy_list = garbage;
	for (dst_cache_entry *dst = garbage; dst; dst = dst->next)
		dst_ifdown(dst, dev, unregistering);
	mutex_unlock(&dst_gc_mutex);
	return NOTIFY_DONE;
}

static notifier_block dst_dev_notifier = {.notifier_call = dst_dev_event, .priority = -10};

void dst_init()
{
	INIT_DELAYED_WORK(&dst_gc_work, dst_gc_task);
	register_netdevice_notifier(&dst_dev_notifier);
}

static ATOMIC_NOTIFIER_HEAD(netevent_notif_chain);

int register_netevent_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&netevent_notif_chain, nb);
}

int unregister_netevent_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&netevent_notif_chain, nb);
}

int call_netevent_notifiers(unsigned long val, void *v)
{
	return atomic_notifier_call_chain(&netevent_notif_chain, val, v);
}

void dst_confirm_neigh(dst_cache_entry *dst, const void *daddr)
{
	if (!dst->ops->neigh_lookup)
		return;
	if (neighbour *n = dst->ops->neigh_lookup(dst, nullptr, daddr)) {
		neigh_confirm(n);
		neigh_release(n);
	}
}
