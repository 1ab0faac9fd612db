/*
 * The IPsec policy database: per namespace and direction, policies that
 * name single host pairs hashed by destination and source, the others on
 * the direction's inexact list, both ordered by priority; a by-index table
 * and the list of all policies beside. Tables double in a work item.
 *
 * Locks: [P] of include/net/xfrm.h is xfrm_policy_lock below.
 */
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <asm/page.h>

#include "xfrm_policy_hash.h"

// Policies enter through xfrm_policy_insert or a socket's slot, sit linked in a direction chain,
// the index table and the full list, and leave in two steps: unlinked under the policy lock, then
// killed once it is released. References tie this together: the tables own one, a pending expiry
// timer another, and lookups hand out held policies. Adding a policy may schedule the work item
// that doubles the tables, while the timer watches the lifetime limits and deletes the policy at a
// hard one. Namespace setup builds the policy tables after the state side, and teardown runs in
// reverse.
unsigned xfrm_policy_hashmax = 0x100000;
DEFINE_MUTEX(xfrm_cfg_mutex);

namespace {

// Serialises table growth, so a resize can read the mask and allocate the new table before it
// takes the policy lock.
DEFINE_MUTEX(hash_resize_mutex);
// One counter for all namespaces; it moves in steps of 8 to leave the low three bits free for the
// direction.
u32 idx_generator; /* [P] */

/* The policy lock: one processor without preemption, so holding off software interrupts is enough. */
using xfrm_policy_lock = bh_disabled;

// Doubles as the timer's "no deadline" mark and as the base of the cap in make_jiffies.
constexpr long XFRM_LONG_MAX = 0x7FFFFFFFL;
constexpr long XFRM_SOFT_RETRY_SECONDS = 30;

inline xfrm_policy *bydst_entry(hlist_node *n) { return hlist_entry(n, xfrm_policy, bydst); }
inline xfrm_policy *byidx_entry(hlist_node *n) { return hlist_entry(n, xfrm_policy, byidx); }

void hlist_add_behind_node(hlist_node *n, hlist_node *prev)
{
	// The new node takes over prev's successor before prev is redirected; the other way round the
	// rest of the chain would be lost.
	n->next = prev->next;
	prev->next = n;
	n->pprev = &prev->next;
	if (n->next)
		n->next->pprev = &n->next;
}

bool selector_equal(const xfrm_flow_selector *a, const xfrm_flow_selector *b)
{
	// The whole address union is compared whatever the family, so two IPv4 selectors are equal
	// only if the bytes beyond the IPv4 address agree as well.
	return !memcmp(&a->daddr, &b->daddr, sizeof(a->daddr)) && !memcmp(&a->saddr, &b->saddr, sizeof(a->saddr)) &&
	       a->dport == b->dport && a->dport_mask == b->dport_mask && a->sport == b->sport &&
	       a->sport_mask == b->sport_mask && a->family == b->family && a->prefixlen_d == b->prefixlen_d &&
	       a->prefixlen_s == b->prefixlen_s && a->proto == b->proto && a->ifindex == b->ifindex &&
	       a->user == b->user;
}

/* Whether new's mark makes it the same policy as old for insertion. */
bool xfrm_policy_mark_equal(const xfrm_policy *np, const xfrm_policy *old)
{
	if (np->mark.v == old->mark.v && np->mark.m == old->mark.m)
		return true;
	// Also equal when the new mark, cut down to the old mask, gives the old value at the same
	// priority: old 0x1/0xf and new 0x21/0xff match, since 0x21 & 0xff & 0xf is 0x1. The test is
	// not symmetric, so the order of the arguments matters.
	return (np->mark.v & np->mark.m & old->mark.m) == old->mark.v && np->priority == old->priority;
}

/* The chain of dir that sel's policy belongs in. [P] */
hlist_head *policy_hash_bysel(net *net, const xfrm_flow_selector *sel, unsigned short family, int dir)
{
	xfrm_per_net *x = xfrm_pernet(net);
	unsigned hmask = x->policy_bydst[dir].hmask;
	unsigned hash = __sel_hash(sel, family, hmask);
	// A hash one past the mask says that the selector does not name a single host pair. With a
	// mask of 7, results 0 to 7 pick a chain and 8 picks the inexact list.
	return hash == hmask + 1 ? &x->policy_inexact[dir] : x->policy_bydst[dir].table + hash;
}

hlist_head *policy_hash_direct(net *net, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
			       unsigned short family, int dir)
{
	xfrm_per_net *x = xfrm_pernet(net);
	unsigned hmask = x->policy_bydst[dir].hmask;
	return x->policy_bydst[dir].table + __addr_hash(daddr, saddr, family, hmask);
}

hlist_head *policy_hash_byidx(net *net, u32 index)
{
	xfrm_per_net *x = xfrm_pernet(net);
	return x->policy_byidx + idx_hash(index, x->policy_idx_hmask);
}

/* An index that no linked policy has, carrying dir in its low bits. [P] */
u32 xfrm_gen_index(net *net, int dir)
{
	for (;;) {
		// With the generator at 16 and direction 1 the index is 17, and 17 & 7 gives the direction
		// back, which xfrm_policy_byid and the timer rely on.
		u32 idx = idx_generator | (u32)dir;
		idx_generator += 8;
		// Index 0 is never handed out. It can arise only for direction 0, so 8 still carries the
		// right low bits.
		if (idx == 0)
			idx = 8;
		bool found = false;
		for (hlist_node *n = policy_hash_byidx(net, idx)->first; n; n = n->next)
			if (byidx_entry(n)->index == idx) {
				found = true;
				break;
			}
		// The generator wraps in time, so a candidate still in use is passed over and the next
		// step of 8 tried.
		if (!found)
			return idx;
	}
}

bool xfrm_bydst_should_resize(net *net, int dir)
{
	xfrm_per_net *x = xfrm_pernet(net);
	unsigned hmask = x->policy_bydst[dir].hmask;
	// Grows once there are as many policies as chains: mask 7 means 8 chains, and the eighth
	// policy triggers it. The count includes policies on the inexact list, although those occupy
	// no chain here.
	return hmask + 1 < xfrm_policy_hashmax && x->policy_count[dir] > hmask;
}

bool xfrm_byidx_should_resize(net *net, unsigned total)
{
	unsigned hmask = xfrm_pernet(net)->policy_idx_hmask;
	return hmask + 1 < xfrm_policy_hashmax && total > hmask;
}

/* Moves one old chain into the new table, keeping the order of the policies that share a new chain. [P] */
void xfrm_dst_hash_transfer(hlist_head *list, hlist_head *ndsttable, unsigned nhashmask)
{
	// Each pass moves the policies sharing the first one's new chain and leaves the others for a
	// later pass. The first goes to the head and the rest each behind the last one moved, so
	// priority order survives; adding them all at the head would reverse it.
	while (list->first) {
		hlist_node *entry0 = nullptr;
		unsigned h0 = 0;
		hlist_node *n = list->first;
		while (n) {
			// Fetched first, because moving the node rewrites its next pointer.
			hlist_node *next = n->next;
			xfrm_policy *pol = bydst_entry(n);
			unsigned h = __addr_hash(&pol->selector.daddr, &pol->selector.saddr, pol->family, nhashmask);
			if (!entry0) {
				hlist_del(&pol->bydst);
				hlist_add_head(&pol->bydst, ndsttable + h);
				h0 = h;
				entry0 = &pol->bydst;
			} else if (h == h0) {
				hlist_del(&pol->bydst);
				hlist_add_behind_node(&pol->bydst, entry0);
				entry0 = &pol->bydst;
			}
			n = next;
		}
	}
}

void xfrm_idx_hash_transfer(hlist_head *list, hlist_head *nidxtable, unsigned nhashmask)
{
	// Order does not matter in the index table, as it is searched for an exact index, so adding at
	// the head will do.
	while (list->first) {
		xfrm_policy *pol = byidx_entry(list->first);
		hlist_del(&pol->byidx);
		hlist_add_head(&pol->byidx, nidxtable + idx_hash(pol->index, nhashmask));
	}
}

void xfrm_bydst_resize(net *net, int dir)
{
	xfrm_per_net *x = xfrm_pernet(net);
	unsigned hmask = x->policy_bydst[dir].hmask;
	// Doubles the number of chains: a mask of 7 becomes 2 * 8 - 1 = 15.
	unsigned nhashmask = 2 * (hmask + 1) - 1;
	hlist_head *ndst = xfrm_hash_alloc((nhashmask + 1) * sizeof(hlist_head));
	// A failed allocation leaves the old table in service with longer chains; a later insertion
	// can schedule another attempt.
	if (!ndst)
		return;
	hlist_head *odst;
	{
		guard<xfrm_policy_lock> g;
		odst = x->policy_bydst[dir].table;
		for (int i = (int)hmask; i >= 0; i--)
			xfrm_dst_hash_transfer(odst + i, ndst, nhashmask);
		// Table and mask change within one locked section, since a chain is found from both and a
		// mismatched pair would lead to a wrong chain or past the end of the table.
		x->policy_bydst[dir].table = ndst;
		x->policy_bydst[dir].hmask = nhashmask;
	}
	// Chains are walked only under the policy lock, so once it is released nobody is left in the
	// old table.
	xfrm_hash_free(odst, (hmask + 1) * sizeof(hlist_head));
}

void xfrm_byidx_resize(net *net)
{
	xfrm_per_net *x = xfrm_pernet(net);
	unsigned hmask = x->policy_idx_hmask;
	unsigned nhashmask = 2 * (hmask + 1) - 1;
	hlist_head *nidx = xfrm_hash_alloc((nhashmask + 1) * sizeof(hlist_head));
	if (!nidx)
		return;
	hlist_head *oidx;
	{
		guard<xfrm_policy_lock> g;
		oidx = x->policy_byidx;
		for (int i = (int)hmask; i >= 0; i--)
			xfrm_idx_hash_transfer(oidx + i, nidx, nhashmask);
		x->policy_byidx = nidx;
		x->policy_idx_hmask = nhashmask;
	}
	xfrm_hash_free(oidx, (hmask + 1) * sizeof(hlist_head));
}

void xfrm_hash_resize(work_item *work)
{
	// The work item carries no namespace pointer; the owner is found by comparing addresses, and
	// nothing is done if no listed namespace owns it.
	net *net = nullptr, *it;
	for_each_net(it)
		if (&xfrm_pernet(it)->policy_hash_work == work)
			net = it;
	if (!net)
		return;
	xfrm_per_net *x = xfrm_pernet(net);
	mutex_lock(&hash_resize_mutex);
	// The index table holds the policies of all directions, the per-socket ones included, so its
	// size is judged by their sum.
	unsigned total = 0;
	for (int dir = 0; dir < XFRM_POLICY_DIRS; dir++) {
		if (xfrm_bydst_should_resize(net, dir))
			xfrm_bydst_resize(net, dir);
		total += x->policy_count[dir];
	}
	if (xfrm_byidx_should_resize(net, total))
		xfrm_byidx_resize(net);
	mutex_unlock(&hash_resize_mutex);
}

void xfrm_maybe_resize(net *net, int dir)
{
	if (xfrm_bydst_should_resize(net, dir))
		schedule_work(&xfrm_pernet(net)->policy_hash_work);
}

/* Frees the held packets with their device references. */
void xfrm_queue_purge(skbuff_queue *list)
{
	skbuff *skb;
	while ((skb = skb_dequeue(list)) != nullptr) {
		dev_put(skb->dev);
		kfree_skb(skb);
	}
}

// Second half of a removal, for a policy already unlinked. The dead mark comes first, so that a
// timer handler or flow cache check that comes later turns the policy away.
void xfrm_policy_kill(xfrm_policy *policy)
{
	policy->walk.dead = 1;
	__atomic_add_fetch(&policy->genid, 1, __ATOMIC_RELAXED);
	del_timer(&policy->polq.hold_timer);
	xfrm_queue_purge(&policy->polq.hold_queue);
	// A timer that was still pending will not run to drop its own reference, so that is done here.
	// If its handler is already running, del_timer returns 0 and the handler drops it.
	if (del_timer(&policy->timer))
		xfrm_pol_put(policy);
	// The tables' reference, left over by __xfrm_policy_unlink. The policy may be gone after this
	// unless the caller holds another.
	xfrm_pol_put(policy);
}

/* Links at the heads of the lists, without ordering (per-socket policies). [P] */
void __xfrm_policy_link(xfrm_policy *pol, int dir)
{
	net *net = pol->xp_net;
	xfrm_per_net *x = xfrm_pernet(net);
	list_add(&pol->walk.all, &x->policy_all);
	hlist_add_head(&pol->bydst, policy_hash_bysel(net, &pol->selector, pol->family, dir));
	// The index must be set before linking, as it selects this chain.
	hlist_add_head(&pol->byidx, policy_hash_byidx(net, pol->index));
	x->policy_count[dir]++;
	xfrm_pol_hold(pol);
	xfrm_maybe_resize(net, dir);
}

/* Unlinks a linked policy; the tables' reference stays with the caller. [P] */
xfrm_policy *__xfrm_policy_unlink(xfrm_policy *pol, int dir)
{
	// Makes removal happen once: of two callers racing to delete a policy, the second gets NULL
	// and must not kill it again.
	if (hlist_unhashed(&pol->bydst))
		return nullptr;
	hlist_del_init(&pol->bydst);
	hlist_del_init(&pol->byidx);
	list_del_init(&pol->walk.all);
	xfrm_pernet(pol->xp_net)->policy_count[dir]--;
	return pol;
}

/* 0 when pol applies to flow fl of family under type and direction, else -ESRCH. */
int xfrm_policy_match(const xfrm_policy *pol, const void *fl, u8 type, u16 family)
{
	// The mark test masks the flow's mark only: value 0x10 with mask 0xf0 accepts a flow marked
	// 0x1f, because 0x1f & 0xf0 is 0x10.
	if (pol->family != family || (xfrm_flowi_mark(fl) & pol->mark.m) != pol->mark.v || pol->type != type)
		return -ESRCH;
	return xfrm_selector_match(&pol->selector, fl, family) ? 0 : -ESRCH;
}

/* Whole seconds after now at which an expiry of exp seconds counted from base falls due. */
long xfrm_expiry_left(u64 exp, u64 base, u64 now) { return (long)(exp + base - now); }

unsigned long make_jiffies(long secs)
{
	// Tested by division, so the multiplication below cannot overflow. If HZ were 100, waits of
	// 21474836 seconds or more would be capped.
	if (secs >= (XFRM_LONG_MAX - 1) / (long)HZ)
		return XFRM_LONG_MAX - 1;
	return (unsigned long)secs * HZ;
}

flow_cache_object *xfrm_policy_flo_get(flow_cache_object *flo)
{
	xfrm_policy *pol = container_of(flo, xfrm_policy, flo);
	// A dead policy is refused, so a cached entry cannot bring a deleted policy back into use; a
	// live one is returned with a reference for the caller.
	if (pol->walk.dead)
		return nullptr;
	xfrm_pol_hold(pol);
	return flo;
}

int xfrm_policy_flo_check(flow_cache_object *flo) { return !container_of(flo, xfrm_policy, flo)->walk.dead; }

void xfrm_policy_flo_delete(flow_cache_object *flo) { xfrm_pol_put(container_of(flo, xfrm_policy, flo)); }

xfrm_policy **sk_policy_slot(sock *sk, int dir) { return dir ? &sk->policy_out : &sk->policy_in; }

xfrm_policy *clone_policy(const xfrm_policy *old, int dir)
{
	xfrm_policy *newp = xfrm_policy_alloc(old->xp_net, GFP_ATOMIC);
	if (!newp)
		return nullptr;
	newp->selector = old->selector;
	newp->lft = old->lft;
	newp->curlft = old->curlft;
	newp->mark = old->mark;
	newp->action = old->action;
	newp->flags = old->flags;
	newp->xfrm_nr = old->xfrm_nr;
	// The index is copied rather than generated; both policies belong to the same direction, so
	// its low bits stay right.
	newp->index = old->index;
	newp->type = old->type;
	newp->family = old->family;
	memcpy(newp->xfrm_vec, old->xfrm_vec, newp->xfrm_nr * sizeof(xfrm_policy_template));
	{
		guard<xfrm_policy_lock> g;
		__xfrm_policy_link(newp, XFRM_POLICY_MAX + dir);
	}
	// Drops the allocation's reference; the one taken by linking remains and is what keeps the
	// policy alive in the socket's slot.
	xfrm_pol_put(newp);
	return newp;
}

} // namespace

const flow_cache_ops xfrm_policy_fc_ops = {
	.get = xfrm_policy_flo_get,
	.check = xfrm_policy_flo_check,
	.del = xfrm_policy_flo_delete,
};

xfrm_policy *xfrm_policy_alloc(net *net, gfp_t gfp)
{
	xfrm_policy *policy = static_cast<xfrm_policy *>(kmalloc(sizeof(xfrm_policy), gfp | __GFP_ZERO));
	if (!policy)
		return nullptr;
	policy->xp_net = net;
	// The list nodes start out as unlinked, which is what lets __xfrm_policy_unlink recognise a
	// policy that was never inserted.
	INIT_LIST_HEAD(&policy->walk.all);
	INIT_HLIST_NODE(&policy->bydst);
	INIT_HLIST_NODE(&policy->byidx);
	// This first reference belongs to the caller; linking and arming the timer each take their
	// own.
	policy->refcnt = 1;
	skb_queue_head_init(&policy->polq.hold_queue);
	setup_timer(&policy->timer, xfrm_policy_timer, reinterpret_cast<unsigned long>(policy));
	/* The capped wait is the longest the wheel holds: any slack would put it past, firing every tick. */
	set_timer_slack(&policy->timer, 0);
	setup_timer(&policy->polq.hold_timer, xfrm_policy_queue_process, reinterpret_cast<unsigned long>(policy));
	policy->flo.ops = &xfrm_policy_fc_ops;
	return policy;
}

void xfrm_policy_destroy(xfrm_policy *policy)
{
	// A policy must be marked dead before its last reference goes, including one that was
	// allocated but never linked.
	BUG_ON(!policy->walk.dead);
	// A pending expiry timer holds a reference, so reaching this point with one armed means that
	// the count went wrong.
	if (del_timer(&policy->timer))
		BUG();
	/* A packet queued through a bundle after the kill may have re-armed the retry. */
	del_timer(&policy->polq.hold_timer);
	xfrm_queue_purge(&policy->polq.hold_queue);
	kfree(policy);
}

int xfrm_policy_insert(int dir, xfrm_policy *policy, int excl)
{
	net *net = policy->xp_net;
	xfrm_policy *delpol = nullptr;
	{
		guard<xfrm_policy_lock> g;
		hlist_head *chain = policy_hash_bysel(net, &policy->selector, policy->family, dir);
		hlist_node *newpos = nullptr;
		// The chain runs from the lowest priority number to the highest. One walk finds both an
		// equal policy to replace and the last policy the new one must follow; with 10, 20, 30 in
		// the chain, a new 20 lands behind the old 20.
		for (hlist_node *n = chain->first; n; n = n->next) {
			xfrm_policy *pol = bydst_entry(n);
			bool equal = pol->type == policy->type && selector_equal(&pol->selector, &policy->selector) &&
				     xfrm_policy_mark_equal(policy, pol);
			if (equal && delpol)
				WARN_ON(1); /* two equal policies in one chain: treated as different */
			else if (equal) {
				// Nothing has been changed yet, so an exclusive insertion can fail without
				// cleanup.
				if (excl)
					return -EEXIST;
				delpol = pol;
				// A replacement with a larger number belongs further down, so the walk goes on:
				// replacing 10 by 25 in 10, 20, 30 gives 20, 25, 30. Otherwise the position is
				// already known.
				if (policy->priority > pol->priority)
					continue;
				break;
			}
			// While no equal policy has been found, the walk continues past larger numbers, as the
			// one to replace may still follow.
			if (policy->priority >= pol->priority)
				newpos = &pol->bydst;
			else if (delpol)
				break;
		}
		if (newpos)
			hlist_add_behind_node(&policy->bydst, newpos);
		else
			hlist_add_head(&policy->bydst, chain);
		// The tables' reference; the caller keeps its own.
		xfrm_pol_hold(policy);
		xfrm_pernet(net)->policy_count[dir]++;
		// Flow results and routes worked out before now may have missed the new policy, so the
		// generation moves on and the route cache is flushed.
		__atomic_add_fetch(&flow_cache_genid, 1, __ATOMIC_RELAXED);
		rt_cache_flush(net);
		if (delpol) {
			xfrm_policy_requeue(delpol, policy);
			__xfrm_policy_unlink(delpol, dir);
		}
		// A replacement inherits the old index, so users who know the policy by number still find
		// it. The old one was unlinked just above, which keeps the number from appearing twice.
		policy->index = delpol ? delpol->index : xfrm_gen_index(net, dir);
		hlist_add_head(&policy->byidx, policy_hash_byidx(net, policy->index));
		policy->curlft.add_time = get_seconds();
		policy->curlft.use_time = 0;
		// The first check comes after a second and works out the real deadline from the limits. A
		// return of 0 means the timer was not pending, so it needs a reference of its own.
		if (!mod_timer(&policy->timer, jiffies + HZ))
			xfrm_pol_hold(policy);
		list_add(&policy->walk.all, &xfrm_pernet(net)->policy_all);
	}
	// A replacement leaves the policy count unchanged, so only a real addition can call for a
	// larger table.
	if (delpol)
		xfrm_policy_kill(delpol);
	else
		xfrm_maybe_resize(net, dir);
	return 0;
}

xfrm_policy *xfrm_policy_bysel_ctx(net *net, u32 mark, u8 type, int dir, xfrm_flow_selector *sel, void *,
				   int delete_it, int *err)
{
	xfrm_policy *ret = nullptr;
	*err = 0;
	{
		guard<xfrm_policy_lock> g;
		hlist_head *chain = policy_hash_bysel(net, sel, sel->family, dir);
		for (hlist_node *n = chain->first; n; n = n->next) {
			xfrm_policy *pol = bydst_entry(n);
			if (pol->type == type && xfrm_policy_mark_match(pol, mark) &&
			    selector_equal(sel, &pol->selector)) {
				// Taken before unlinking, so the returned policy stays valid after the kill drops
				// the tables' reference.
				xfrm_pol_hold(pol);
				if (delete_it)
					__xfrm_policy_unlink(pol, dir);
				ret = pol;
				break;
			}
		}
	}
	if (ret && delete_it)
		xfrm_policy_kill(ret);
	return ret;
}

xfrm_policy *xfrm_policy_byid(net *net, u32 mark, u8 type, int dir, u32 id, int delete_it, int *err)
{
	*err = -ENOENT;
	// The direction sits in the low three bits: id 17 belongs to direction 1 only. A mismatch
	// gives -ENOENT, whereas a search that finds nothing returns NULL with the error at 0.
	if ((int)(id & 7) != dir)
		return nullptr;
	*err = 0;
	xfrm_policy *ret = nullptr;
	{
		guard<xfrm_policy_lock> g;
		for (hlist_node *n = policy_hash_byidx(net, id)->first; n; n = n->next) {
			xfrm_policy *pol = byidx_entry(n);
			if (pol->type == type && pol->index == id && xfrm_policy_mark_match(pol, mark)) {
				xfrm_pol_hold(pol);
				if (delete_it)
					__xfrm_policy_unlink(pol, dir);
				ret = pol;
				break;
			}
		}
	}
	if (ret && delete_it)
		xfrm_policy_kill(ret);
	return ret;
}

int xfrm_policy_flush(net *net, u8 type, void *)
{
	xfrm_per_net *x = xfrm_pernet(net);
	int cnt = 0;
	// Stops at XFRM_POLICY_MAX, so the per-socket directions above it are left alone.
	for (int dir = 0; dir < XFRM_POLICY_MAX; dir++) {
		// One victim per round: the kill runs outside the lock, where the chains may change or the
		// table be replaced, so each search starts afresh.
		for (;;) {
			xfrm_policy *victim = nullptr;
			{
				guard<xfrm_policy_lock> g;
				auto pick = [&](hlist_head *chain) {
					for (hlist_node *n = chain->first; n && !victim; n = n->next)
						if (bydst_entry(n)->type == type)
							victim = bydst_entry(n);
				};
				pick(&x->policy_inexact[dir]);
				for (unsigned i = 0; !victim && i <= x->policy_bydst[dir].hmask; i++)
					pick(x->policy_bydst[dir].table + i);
				if (victim)
					__xfrm_policy_unlink(victim, dir);
			}
			if (!victim)
				break;
			cnt++;
			xfrm_policy_kill(victim);
		}
	}
	return cnt ? 0 : -ESRCH;
}

void xfrm_policy_walk_init(xfrm_policy_walker *walk, u8 type)
{
	INIT_LIST_HEAD(&walk->walk.all);
	// The walker's own entry is put into the policy list to mark a position; the dead flag makes
	// other walks step over it.
	walk->walk.dead = 1;
	walk->type = type;
	walk->seq = 0;
}

int xfrm_policy_walk(net *net, xfrm_policy_walker *walk, int (*func)(xfrm_policy *, int, int, void *), void *data)
{
	if (walk->type >= XFRM_POLICY_TYPE_SUB + 1 && walk->type < XFRM_POLICY_TYPE_ANY)
		return -EINVAL;
	// Unlinked with a nonzero count means that the walk has already finished, so a further call
	// reports the end instead of starting again.
	if (list_empty(&walk->walk.all) && walk->seq != 0)
		return 0;

	xfrm_per_net *x = xfrm_pernet(net);
	int error = 0;
	guard<xfrm_policy_lock> g;
	list_head *start = list_empty(&walk->walk.all) ? x->policy_all.next : walk->walk.all.next;
	for (list_head *p = start; p != &x->policy_all; p = p->next) {
		xfrm_policy_walk_entry *e = list_entry(p, xfrm_policy_walk_entry, all);
		// This must precede the container_of: an entry may be a walker's place marker, with no
		// policy around it.
		if (e->dead)
			continue;
		xfrm_policy *pol = container_of(e, xfrm_policy, walk);
		if (walk->type != XFRM_POLICY_TYPE_ANY && walk->type != pol->type)
			continue;
		error = func(pol, (int)(pol->index & 7), (int)walk->seq, data);
		if (error) {
			list_del_init(&walk->walk.all);
			// Parks the marker just in front of the policy the callback refused, so the next call
			// begins with that same policy. New policies go to the head of the list and do not
			// show up in a walk under way.
			list_add_tail(&walk->walk.all, &pol->walk.all);
			return error;
		}
		walk->seq++;
	}
	if (walk->seq == 0)
		return -ENOENT;
	list_del_init(&walk->walk.all);
	return 0;
}

// Needed when a walk is abandoned midway, as the marker would otherwise stay in the list after the
// walker's memory is gone.
void xfrm_policy_walk_done(xfrm_policy_walker *walk)
{
	if (list_empty(&walk->walk.all))
		return;
	guard<xfrm_policy_lock> g;
	list_del_init(&walk->walk.all);
}

int xfrm_policy_delete(xfrm_policy *pol, int dir)
{
	{
		guard<xfrm_policy_lock> g;
		pol = __xfrm_policy_unlink(pol, dir);
	}
	if (!pol)
		return -ENOENT;
	// The tables' reference goes here; a caller that still uses the policy afterwards, as the
	// timer does, needs one of its own.
	xfrm_policy_kill(pol);
	return 0;
}

void xfrm_spd_getinfo(net *net, xfrm_spd_info *si)
{
	xfrm_per_net *x = xfrm_pernet(net);
	guard<xfrm_policy_lock> g;
	si->incnt = x->policy_count[XFRM_POLICY_IN];
	si->outcnt = x->policy_count[XFRM_POLICY_OUT];
	si->fwdcnt = x->policy_count[XFRM_POLICY_FWD];
	si->inscnt = x->policy_count[XFRM_POLICY_IN + XFRM_POLICY_MAX];
	si->outscnt = x->policy_count[XFRM_POLICY_OUT + XFRM_POLICY_MAX];
	si->fwdscnt = x->policy_count[XFRM_POLICY_FWD + XFRM_POLICY_MAX];
	// This is the mask, one less than the number of chains: 7 for the initial table of 8.
	si->spdhcnt = x->policy_idx_hmask;
	si->spdhmcnt = xfrm_policy_hashmax;
}

void xfrm_policy_timer(unsigned long data)
{
	xfrm_policy *xp = reinterpret_cast<xfrm_policy *>(data);
	// The handler owns the reference taken when the timer was armed, and each way out gives it up.
	if (xp->walk.dead) {
		xfrm_pol_put(xp);
		return;
	}

	u64 now = get_seconds();
	long next = XFRM_LONG_MAX;
	bool warn = false;
	int dir = (int)(xp->index & 7);
	// Until the policy is first used, the use limits count from the time it was added.
	auto use_base = [xp] { return xp->curlft.use_time ? xp->curlft.use_time : xp->curlft.add_time; };

	if (xp->lft.hard_add_expires_seconds) {
		long tmo = xfrm_expiry_left(xp->lft.hard_add_expires_seconds, xp->curlft.add_time, now);
		// The hard limits come first, so a policy past one is deleted without a soft warning
		// before it.
		if (tmo <= 0)
			goto expired;
		next = tmo < next ? tmo : next;
	}
	if (xp->lft.hard_use_expires_seconds) {
		long tmo = xfrm_expiry_left(xp->lft.hard_use_expires_seconds, use_base(), now);
		if (tmo <= 0)
			goto expired;
		next = tmo < next ? tmo : next;
	}
	if (xp->lft.soft_add_expires_seconds) {
		long tmo = xfrm_expiry_left(xp->lft.soft_add_expires_seconds, xp->curlft.add_time, now);
		// A soft limit only warns, and warns again after 30 seconds. Added at 1000 with soft 3000
		// and hard 3600, at 4100 the soft limit is overdue by 100 and the hard one has 500 left,
		// so the next run is in 30 seconds.
		if (tmo <= 0) {
			warn = true;
			tmo = XFRM_SOFT_RETRY_SECONDS;
		}
		next = tmo < next ? tmo : next;
	}
	if (xp->lft.soft_use_expires_seconds) {
		long tmo = xfrm_expiry_left(xp->lft.soft_use_expires_seconds, use_base(), now);
		if (tmo <= 0) {
			warn = true;
			tmo = XFRM_SOFT_RETRY_SECONDS;
		}
		next = tmo < next ? tmo : next;
	}

	if (warn)
		km_policy_expired(xp, dir, 0, 0);
	// With no limit set the timer is not armed again. The new reference is taken before the old
	// one is dropped, so the count cannot touch zero in between.
	if (next != XFRM_LONG_MAX && !mod_timer(&xp->timer, jiffies + make_jiffies(next)))
		xfrm_pol_hold(xp);
	xfrm_pol_put(xp);
	return;

expired:
	// If someone else unlinked the policy first, no expiry is announced. The reference is dropped
	// last because the notification still uses the policy.
	if (!xfrm_policy_delete(xp, dir))
		km_policy_expired(xp, dir, 1, 0);
	xfrm_pol_put(xp);
}

int xfrm_sk_policy_insert(sock *sk, int dir, xfrm_policy *pol)
{
	net *net = sock_net(sk);
	xfrm_policy *old_pol;
	{
		guard<xfrm_policy_lock> g;
		xfrm_policy **slot = sk_policy_slot(sk, dir);
		old_pol = *slot;
		*slot = pol;
		// A null policy just clears the slot. Otherwise the index comes before the link, which
		// hashes by it.
		if (pol) {
			pol->curlft.add_time = get_seconds();
			pol->index = xfrm_gen_index(net, XFRM_POLICY_MAX + dir);
			__xfrm_policy_link(pol, XFRM_POLICY_MAX + dir);
		}
		if (old_pol) {
			if (pol)
				xfrm_policy_requeue(old_pol, pol);
			/* Unlinked here, killed after the lock. */
			__xfrm_policy_unlink(old_pol, XFRM_POLICY_MAX + dir);
		}
	}
	if (old_pol)
		xfrm_policy_kill(old_pol);
	return 0;
}

int __xfrm_sk_clone_policy(sock *sk)
{
	xfrm_policy *p0 = sk->policy_in, *p1 = sk->policy_out;
	// Cleared before cloning, so that on -ENOMEM the slots hold only this socket's own clones,
	// perhaps just the inbound one, and not the originals.
	sk->policy_in = sk->policy_out = nullptr;
	if (p0 && (sk->policy_in = clone_policy(p0, 0)) == nullptr)
		return -ENOMEM;
	if (p1 && (sk->policy_out = clone_policy(p1, 1)) == nullptr)
		return -ENOMEM;
	return 0;
}

int xfrm_user_policy(sock *sk, int optname, u8 *optval, int optlen)
{
	if (optlen <= 0 || optlen > (int)PAGE_SIZE)
		return -EMSGSIZE;
	u8 *data = static_cast<u8 *>(kmalloc(optlen, GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	int err = -EFAULT;
	if (user_read_block(data, optval, optlen))
		goto out;

	err = -EINVAL;
	{
		xfrm_policy *pol = nullptr;
		int dir = -1;
		{
			// Keeps the managers' list and the callbacks within one section with software
			// interrupts held off, as list changes are made under the same guard.
			guard<bh_disabled> g;
			xfrm_key_manager *km;
			list_for_each_entry (km, &xfrm_km_list, list) {
				if (!km->compile_policy)
					continue;
				pol = km->compile_policy(sk, optname, data, optlen, &err);
				// A result of 0 or more accepts the option and is also the direction; a negative
				// one passes the option on to the next manager, and the last error is returned if
				// none accepts.
				if (err >= 0)
					break;
			}
			dir = err;
		}
		if (dir >= 0) {
			xfrm_sk_policy_insert(sk, dir, pol);
			// The slot lives on the reference taken by linking, so the one that came with the
			// compiled policy is given up.
			xfrm_pol_put(pol);
			err = 0;
		}
	}
out:
	kfree(data);
	return err;
}

xfrm_policy *xfrm_sk_policy_lookup(sock *sk, int dir, const void *fl)
{
	guard<xfrm_policy_lock> g;
	xfrm_policy *pol = *sk_policy_slot(sk, dir);
	if (!pol)
		return nullptr;
	if (xfrm_selector_match(&pol->selector, fl, sk->family) && xfrm_policy_mark_match(pol, sk->mark)) {
		xfrm_pol_hold(pol);
		return pol;
	}
	return nullptr;
}

xfrm_policy *xfrm_policy_lookup_bytype(net *net, u8 type, const void *fl, u16 family, u8 dir)
{
	const xfrm_address_t *daddr = xfrm_flowi_daddr(fl, family), *saddr = xfrm_flowi_saddr(fl, family);
	if (!daddr || !saddr)
		return nullptr;

	guard<xfrm_policy_lock> g;
	xfrm_policy *ret = nullptr;
	// Only compared once a policy has been found, so an inexact policy with the largest priority
	// number can still win when there is no exact match.
	u32 priority = ~0u;
	for (hlist_node *n = policy_hash_direct(net, daddr, saddr, family, dir)->first; n; n = n->next) {
		xfrm_policy *pol = bydst_entry(n);
		if (!xfrm_policy_match(pol, fl, type, family)) {
			ret = pol;
			priority = pol->priority;
			// Chains are sorted, so the first match is the best one in its chain.
			break;
		}
	}
	for (hlist_node *n = xfrm_pernet(net)->policy_inexact[dir].first; n; n = n->next) {
		xfrm_policy *pol = bydst_entry(n);
		if (xfrm_policy_match(pol, fl, type, family))
			continue;
		// An inexact policy wins only with a strictly smaller number: against an exact 20, a 10
		// replaces it and another 20 does not.
		if (!ret || pol->priority < priority)
			ret = pol;
		break;
	}
	xfrm_pol_hold(ret);
	return ret;
}

flow_cache_object *xfrm_policy_lookup(net *net, const void *fl, u16 family, u8 dir, flow_cache_object *old_obj,
				      void *)
{
	// The cache hands over its reference to the outdated object, which is dropped even if the new
	// lookup finds nothing.
	if (old_obj)
		xfrm_pol_put(container_of(old_obj, xfrm_policy, flo));
	xfrm_policy *pol = xfrm_policy_lookup_bytype(net, XFRM_POLICY_TYPE_MAIN, fl, family, dir);
	if (!pol)
		return nullptr;
	/* One reference for the cache, one for the caller. */
	xfrm_pol_hold(pol);
	return &pol->flo;
}

namespace {

void xfrm_policy_copy_dst_ops(net *net);

int xfrm_policy_init(net *net)
{
	xfrm_per_net *x = xfrm_pernet(net);
	unsigned sz = 8 * sizeof(hlist_head);
	x->policy_byidx = xfrm_hash_alloc(sz);
	if (!x->policy_byidx)
		return -ENOMEM;
	x->policy_idx_hmask = 7;
	for (int dir = 0; dir < XFRM_POLICY_DIRS; dir++) {
		x->policy_count[dir] = 0;
		x->policy_inexact[dir].first = nullptr;
		x->policy_bydst[dir].table = xfrm_hash_alloc(sz);
		if (!x->policy_bydst[dir].table) {
			// Frees the tables of the directions before the failed one; that one has none.
			while (dir--)
				xfrm_hash_free(x->policy_bydst[dir].table, sz);
			xfrm_hash_free(x->policy_byidx, sz);
			return -ENOMEM;
		}
		x->policy_bydst[dir].hmask = 7;
	}
	INIT_LIST_HEAD(&x->policy_all);
	INIT_WORK(&x->policy_hash_work, xfrm_hash_resize);
	// The device notifier is shared by all namespaces, so it is registered with the first one
	// only.
	if (net == &init_net)
		register_netdevice_notifier(&xfrm_dev_notifier);
	xfrm_policy_copy_dst_ops(net);
	return 0;
}

void xfrm_policy_fini(net *net)
{
	xfrm_per_net *x = xfrm_pernet(net);
	// A resize still queued would work on tables about to be freed, so it has to finish first.
	flush_work(&x->policy_hash_work);
	xfrm_policy_flush(net, XFRM_POLICY_TYPE_MAIN, nullptr);
	// The flush covers main-type policies outside the per-socket directions; this warns if others
	// are still linked.
	WARN_ON(!list_empty(&x->policy_all));
	for (int dir = 0; dir < XFRM_POLICY_DIRS; dir++) {
		WARN_ON(!hlist_empty(&x->policy_inexact[dir]));
		WARN_ON(!hlist_empty(x->policy_bydst[dir].table));
		xfrm_hash_free(x->policy_bydst[dir].table, (x->policy_bydst[dir].hmask + 1) * sizeof(hlist_head));
	}
	WARN_ON(!hlist_empty(x->policy_byidx));
	xfrm_hash_free(x->policy_byidx, (x->policy_idx_hmask + 1) * sizeof(hlist_head));
}

/* The families' bundle route operations, as registered so far. */
void xfrm_policy_copy_dst_ops(net *net)
{
	xfrm_per_net *x = xfrm_pernet(net);
	const struct {
		unsigned family;
		dst_ops *copy;
	} fams[] = {{AF_INET, &x->xfrm4_dst_ops}, {AF_INET6, &x->xfrm6_dst_ops}};
	for (const auto &f : fams) {
		xfrm_policy_family *afinfo = xfrm_policy_get_afinfo(f.family);
		// A family that is not registered is skipped and its copy stays zeroed from the
		// allocation.
		if (!afinfo)
			continue;
		*f.copy = *afinfo->dst_ops;
		xfrm_policy_put_afinfo(afinfo);
	}
}

pernet_operations xfrm_net_ops = {.init = xfrm_net_init, .exit = xfrm_net_exit};

} // namespace

int xfrm_net_init(net *net)
{
	net->xfrm = static_cast<xfrm_per_net *>(kmalloc(sizeof(xfrm_per_net), GFP_KERNEL | __GFP_ZERO));
	if (!net->xfrm)
		return -ENOMEM;
	int rv = xfrm_state_init(net);
	if (rv < 0)
		goto out_state;
	// The bundle cache serves all namespaces, so the first to come up creates it and it stays on
	// failure.
	if (!xfrm_dst_cache)
		xfrm_dst_cache = kmem_cache_create("xfrm_dst_cache", sizeof(xfrm_dst), 0,
						   SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	rv = xfrm_policy_init(net);
	if (rv < 0)
		goto out_policy;
	rv = xfrm_sysctl_init(net);
	if (rv < 0)
		goto out_sysctl;
	return 0;

// Each label undoes the steps completed before the one that failed, latest first.
out_sysctl:
	xfrm_policy_fini(net);
out_policy:
	xfrm_state_fini(net);
out_state:
	kfree(net->xfrm);
	net->xfrm = nullptr;
	return rv;
}

void xfrm_net_exit(net *net)
{
	xfrm_sysctl_fini(net);
	xfrm_policy_fini(net);
	xfrm_state_fini(net);
	kfree(net->xfrm);
	net->xfrm = nullptr;
}

void xfrm_init()
{
	register_pernet_subsys(&xfrm_net_ops);
	xfrm_input_init();
}
