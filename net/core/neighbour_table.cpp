/*
 * Neighbour tables: registration, the per-device parameter sets with
 * their randomised reachable time, the periodic collection of stale
 * entries, flushes of a device's entries, walks over a table, and proxy
 * entries with the queue that delays their answers.
 */
#include <net/neighbour.h>

#include "neighbour_internal.h"

#include <net/dst.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/rtnetlink.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <asm/traps.h>

neigh_table *neigh_tables;

namespace {

/* Reachable times are drawn again this often. */
constexpr unsigned long REACH_REDRAW = 300 * HZ;

/* Unreferenced entries that failed or went unused for gc_staletime leave; nothing is done below gc_thresh1. */
void neigh_periodic_work(work_item *work)
{
	neigh_table *tbl = container_of(to_delayed_work(work), neigh_table, gc_work);
	tbl->stats.periodic_gc_runs++;

	local_bh_disable();
	if (__atomic_load_n(&tbl->entries, __ATOMIC_RELAXED) >= tbl->gc_thresh1) {
		if (time_after(jiffies, tbl->last_rand + REACH_REDRAW)) {
			tbl->last_rand = jiffies;
			for (neigh_parms *p = &tbl->parms; p; p = p->next)
				p->reachable_time = (int)neigh_rand_reach_time((unsigned long)p->base_reachable_time);
		}
		neigh_hash_table *nht = tbl->nht;
		for (unsigned i = 0; i < (1u << nht->hash_shift); i++) {
			neighbour **np = &nht->hash_buckets[i];
			neighbour *n;
			while ((n = *np) != nullptr) {
				u8 state = n->nud_state;
				if (state & (NUD_PERMANENT | NUD_IN_TIMER)) {
					np = &n->next;
					continue;
				}
				if (time_before(n->used, n->confirmed))
					n->used = n->confirmed;
				if (__atomic_load_n(&n->refcnt, __ATOMIC_RELAXED) == 1 &&
				    (state == NUD_FAILED ||
				     time_after(jiffies, n->used + (unsigned long)n->parms->gc_staletime))) {
					*np = n->next;
					n->dead = 1;
					neigh_cleanup_and_release(n);
					continue;
				}
				np = &n->next;
			}
			/* Packet processing gets in between buckets. */
			local_bh_enable();
			_cond_resched();
			local_bh_disable();
			nht = tbl->nht;
		}
	}
	/* Entries age between half and one and a half base reachable times. */
	queue_delayed_work(system_wq, &tbl->gc_work,
			   (unsigned long)(tbl->parms.base_reachable_time >> 1));
	local_bh_enable();
}

/* Unhashes the device's entries (all for none); an entry still held is left harmless. [B] */
void neigh_flush_dev(neigh_table *tbl, net_device *dev)
{
	neigh_hash_table *nht = tbl->nht;
	for (unsigned i = 0; i < (1u << nht->hash_shift); i++) {
		neighbour **np = &nht->hash_buckets[i];
		neighbour *n;
		while ((n = *np) != nullptr) {
			if (dev && n->dev != dev) {
				np = &n->next;
				continue;
			}
			*np = n->next;
			neigh_del_timer(n);
			n->dead = 1;
			if (__atomic_load_n(&n->refcnt, __ATOMIC_RELAXED) != 1) {
				/* Whoever holds it sends into a dead end until they let go. */
				neigh_purge_queue(n);
				n->output = neigh_blackhole;
				n->nud_state = (n->nud_state & NUD_VALID) ? NUD_NOARP : NUD_NONE;
			}
			neigh_cleanup_and_release(n);
		}
	}
}

u32 pneigh_hash(const void *pkey, int key_len)
{
	u32 hash_val;
	memcpy(&hash_val, (const u8 *)pkey + key_len - 4, 4);
	hash_val ^= hash_val >> 16;
	hash_val ^= hash_val >> 8;
	hash_val ^= hash_val >> 4;
	return hash_val & PNEIGH_HASHMASK;
}

pneigh_entry *__pneigh_lookup_1(pneigh_entry *n, const void *pkey, int key_len, net_device *dev)
{
	for (; n; n = n->next)
		if (!memcmp(n->key, pkey, (size_t)key_len) && (n->dev == dev || !n->dev))
			return n;
	return nullptr;
}

/* The device's proxy entries (all for none) are removed. [B] */
void pneigh_ifdown(neigh_table *tbl, net_device *dev)
{
	for (int h = 0; h <= PNEIGH_HASHMASK; h++) {
		pneigh_entry **np = &tbl->phash_buckets[h];
		pneigh_entry *n;
		while ((n = *np) != nullptr) {
			if (!dev || n->dev == dev) {
				*np = n->next;
				if (tbl->pdestructor)
					tbl->pdestructor(n);
				if (n->dev)
					dev_put(n->dev);
				kfree(n);
				continue;
			}
			np = &n->next;
		}
	}
}

void pneigh_queue_purge(skbuff_queue *list)
{
	skbuff *skb;
	while ((skb = skb_dequeue(list)) != nullptr) {
		dev_put(skb->dev);
		kfree_skb(skb);
	}
}

void neigh_proxy_process(unsigned long arg)
{
	neigh_table *tbl = (neigh_table *)arg;
	long sched_next = 0;
	unsigned long now = jiffies;
	skbuff *skb, *n;

	guard<bh_disabled> g;
	skb_queue_walk_safe(&tbl->proxy_queue, skb, n)
	{
		long tdif = (long)(NEIGH_CB(skb)->sched_next - now);
		if (tdif <= 0) {
			net_device *dev = skb->dev;
			__skb_unlink(skb, &tbl->proxy_queue);
			if (tbl->proxy_redo && netif_running(dev))
				tbl->proxy_redo(skb);
			else
				kfree_skb(skb);
			dev_put(dev);
		} else if (!sched_next || tdif < sched_next) {
			sched_next = tdif;
		}
	}
	del_timer(&tbl->proxy_timer);
	if (sched_next)
		mod_timer(&tbl->proxy_timer, jiffies + (unsigned long)sched_next);
}

void neigh_rcu_free_parms(rcu_callback *head) { neigh_parms_put(container_of(head, neigh_parms, rcu_head)); }

} // namespace

unsigned long neigh_rand_reach_time(unsigned long base)
{
	return base ? (prandom_u32() % base) + (base >> 1) : 0;
}

void neigh_parms_destroy(neigh_parms *parms) { kfree(parms); }

neigh_parms *neigh_parms_alloc(net_device *dev, neigh_table *tbl)
{
	neigh_parms *ref = nullptr;
	for (neigh_parms *p = &tbl->parms; p; p = p->next)
		if (!p->dev || p->dev->ifindex == 0) {
			ref = p;
			break;
		}
	if (!ref)
		return nullptr;
	neigh_parms *p = (neigh_parms *)kmalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return nullptr;
	*p = *ref;
	p->tbl = tbl;
	p->refcnt = 1;
	p->dead = 0;
	p->reachable_time = (int)neigh_rand_reach_time((unsigned long)p->base_reachable_time);
	const net_device_ops *ops = dev->netdev_ops;
	if (ops && ops->ndo_neigh_setup && ops->ndo_neigh_setup(dev, p)) {
		kfree(p);
		return nullptr;
	}
	dev_hold(dev);
	p->dev = dev;
	p->sysctl_table = nullptr;
	guard<bh_disabled> g;
	p->next = tbl->parms.next;
	tbl->parms.next = p;
	return p;
}

void neigh_parms_release(neigh_table *tbl, neigh_parms *parms)
{
	if (!parms || parms == &tbl->parms)
		return;
	local_bh_disable();
	for (neigh_parms **p = &tbl->parms.next; *p; p = &(*p)->next) {
		if (*p == parms) {
			*p = parms->next;
			parms->dead = 1;
			local_bh_enable();
			if (parms->dev)
				dev_put(parms->dev);
			call_rcu_bh(&parms->rcu_head, neigh_rcu_free_parms);
			return;
		}
	}
	local_bh_enable();
	printk(KERN_DEBUG "neigh_parms_release: not found\n");
}

void neigh_table_init(neigh_table *tbl)
{
	tbl->parms.refcnt = 1;
	tbl->parms.reachable_time = (int)neigh_rand_reach_time((unsigned long)tbl->parms.base_reachable_time);

	if (neigh_stat_proc_create(tbl))
		panic("cannot create neighbour proc dir entry");
	tbl->nht = neigh_hash_alloc(3);
	tbl->phash_buckets = (pneigh_entry **)kmalloc(sizeof(pneigh_entry *) * (PNEIGH_HASHMASK + 1), GFP_KERNEL | __GFP_ZERO);
	if (!tbl->nht || !tbl->phash_buckets)
		panic("cannot allocate neighbour cache hashes");

	if (!tbl->entry_size)
		tbl->entry_size = (int)((sizeof(neighbour) + (size_t)tbl->key_len + 7) & ~(size_t)7);
	else
		WARN_ON(tbl->entry_size % 8);

	INIT_DEFERRABLE_WORK(&tbl->gc_work, neigh_periodic_work);
	queue_delayed_work(system_wq, &tbl->gc_work, (unsigned long)tbl->parms.reachable_time);
	setup_timer(&tbl->proxy_timer, neigh_proxy_process, (unsigned long)tbl);
	skb_queue_head_init(&tbl->proxy_queue);
	tbl->last_flush = jiffies;
	tbl->last_rand = jiffies + (unsigned long)tbl->parms.reachable_time * 20;

	for (neigh_table *t = neigh_tables; t; t = t->next)
		if (t->family == tbl->family) {
			pr_err("neighbour: Registering multiple tables for family %d\n", tbl->family);
			dump_stack();
			break;
		}
	tbl->next = neigh_tables;
	neigh_tables = tbl;
}

int neigh_table_clear(neigh_table *tbl)
{
	cancel_delayed_work_sync(&tbl->gc_work);
	del_timer_sync(&tbl->proxy_timer);
	pneigh_queue_purge(&tbl->proxy_queue);
	neigh_ifdown(tbl, nullptr);
	if (__atomic_load_n(&tbl->entries, __ATOMIC_RELAXED))
		pr_crit("neighbour: neighbour leakage\n");
	for (neigh_table **tp = &neigh_tables; *tp; tp = &(*tp)->next)
		if (*tp == tbl) {
			*tp = tbl->next;
			break;
		}
	call_rcu_bh(&tbl->nht->rcu, neigh_hash_free_rcu);
	tbl->nht = nullptr;
	kfree(tbl->phash_buckets);
	tbl->phash_buckets = nullptr;
	neigh_stat_proc_remove(tbl);
	return 0;
}

void neigh_for_each(neigh_table *tbl, void (*cb)(neighbour *, void *), void *cookie)
{
	guard<bh_disabled> g;
	neigh_hash_table *nht = tbl->nht;
	for (unsigned i = 0; i < (1u << nht->hash_shift); i++)
		for (neighbour *n = nht->hash_buckets[i]; n; n = n->next)
			cb(n, cookie);
}

void __neigh_for_each_release(neigh_table *tbl, int (*cb)(neighbour *))
{
	neigh_hash_table *nht = tbl->nht;
	for (unsigned i = 0; i < (1u << nht->hash_shift); i++) {
		neighbour **np = &nht->hash_buckets[i];
		neighbour *n;
		while ((n = *np) != nullptr) {
			if (cb(n)) {
				*np = n->next;
				n->dead = 1;
				neigh_cleanup_and_release(n);
				continue;
			}
			np = &n->next;
		}
	}
}

void neigh_changeaddr(neigh_table *tbl, net_device *dev)
{
	guard<bh_disabled> g;
	neigh_flush_dev(tbl, dev);
}

int neigh_ifdown(neigh_table *tbl, net_device *dev)
{
	{
		guard<bh_disabled> g;
		neigh_flush_dev(tbl, dev);
		pneigh_ifdown(tbl, dev);
	}
	del_timer_sync(&tbl->proxy_timer);
	pneigh_queue_purge(&tbl->proxy_queue);
	return 0;
}

pneigh_entry *__pneigh_lookup(neigh_table *tbl, net *, const void *pkey, net_device *dev)
{
	return __pneigh_lookup_1(tbl->phash_buckets[pneigh_hash(pkey, tbl->key_len)], pkey, tbl->key_len, dev);
}

pneigh_entry *pneigh_lookup(neigh_table *tbl, net *ns, const void *pkey, net_device *dev, bool creat)
{
	int key_len = tbl->key_len;
	u32 hash_val = pneigh_hash(pkey, key_len);
	{
		guard<bh_disabled> g;
		pneigh_entry *n = __pneigh_lookup_1(tbl->phash_buckets[hash_val], pkey, key_len, dev);
		if (n || !creat)
			return n;
	}
	ASSERT_RTNL();

	pneigh_entry *n = (pneigh_entry *)kmalloc(sizeof(*n) + (size_t)key_len, GFP_KERNEL | __GFP_ZERO);
	if (!n)
		return nullptr;
	memcpy(n->key, pkey, (size_t)key_len);
	n->dev = dev;
	if (dev)
		dev_hold(dev);
	if (tbl->pconstructor && tbl->pconstructor(n)) {
		if (dev)
			dev_put(dev);
		kfree(n);
		return nullptr;
	}
	(void)ns;
	guard<bh_disabled> g;
	n->next = tbl->phash_buckets[hash_val];
	tbl->phash_buckets[hash_val] = n;
	return n;
}

int pneigh_delete(neigh_table *tbl, net *, const void *pkey, net_device *dev)
{
	int key_len = tbl->key_len;
	u32 hash_val = pneigh_hash(pkey, key_len);
	local_bh_disable();
	for (pneigh_entry **np = &tbl->phash_buckets[hash_val]; *np; np = &(*np)->next) {
		pneigh_entry *n = *np;
		if (!memcmp(n->key, pkey, (size_t)key_len) && n->dev == dev) {
			*np = n->next;
			local_bh_enable();
			if (tbl->pdestructor)
				tbl->pdestructor(n);
			if (n->dev)
				dev_put(n->dev);
			kfree(n);
			return 0;
		}
	}
	local_bh_enable();
	return -ENOENT;
}

void pneigh_enqueue(neigh_table *tbl, neigh_parms *p, skbuff *skb)
{
	unsigned long now = jiffies;
	/* A zero delay answers on the next tick rather than dividing by it. */
	unsigned long sched_next = now + (p->proxy_delay > 0 ? prandom_u32() % (unsigned)p->proxy_delay : 0);

	if ((int)skb_queue_len(&tbl->proxy_queue) > p->proxy_qlen) {
		kfree_skb(skb);
		return;
	}
	NEIGH_CB(skb)->sched_next = sched_next;
	NEIGH_CB(skb)->flags |= LOCALLY_ENQUEUED;

	guard<bh_disabled> g;
	if (del_timer(&tbl->proxy_timer) && time_before(tbl->proxy_timer.expires, sched_next))
		sched_next = tbl->proxy_timer.expires;
	if (skb->dst_ref && !(skb->dst_ref & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->dst_ref = 0;
	dev_hold(skb->dev);
	__skb_queue_tail(&tbl->proxy_queue, skb);
	mod_timer(&tbl->proxy_timer, sched_next);
}
