/*
 * The inet peer store: an AVL tree per base of records keyed by remote
 * address. Lookups walk the tree without locks and trust what they find
 * only when the base's sequence counter did not move; writers redo the
 * walk with the counter odd, recording the path, which is all that
 * rebalancing and collection ever touch. Collection is lazy: only the
 * unreferenced records on the current path go, once idle longer than a
 * limit that shrinks from maxttl to minttl as the store fills and is 0
 * at the threshold. A flushed tree is detached whole and freed by a
 * worker as its records become unreferenced.
 */
#include <net/inetpeer.h>
#include <net/secure_seq.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/mm.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/workqueue.h>

constexpr int PEER_MAXDEPTH = 40;
constexpr int AF_INET_FAMILY = 2;

int inet_peer_threshold = 65536 + 128;
int inet_peer_minttl = 120 * HZ;
int inet_peer_maxttl = 10 * 60 * HZ;

static kmem_cache *peer_cachep;
static int v4_seq, v6_seq; /* [a] flush generations */

/* The empty child: height 0, its own children. */
static inet_peer peer_fake_node = {&peer_fake_node, &peer_fake_node};
#define peer_avl_empty (&peer_fake_node)

/* Detached trees waiting for their records to be unreferenced; software interrupts off. */
static LIST_HEAD(gc_list);
static delayed_work gc_work;

void inet_peer_base_init(inet_peer_base *base)
{
	base->root = peer_avl_empty;
	base->seq.sequence = 0;
	base->flush_seq = -1;
	base->total = 0;
}

static int family_seq(int family) { return __atomic_load_n(family == AF_INET_FAMILY ? &v4_seq : &v6_seq, __ATOMIC_RELAXED); }

/* Stored words compared as native unsigned integers, first word first. */
static int addr_compare(const inetpeer_addr *a, const inetpeer_addr *b)
{
	int n = a->family == AF_INET_FAMILY ? 1 : 4;
	for (int i = 0; i < n; i++) {
		if (a->a[i] == b->a[i])
			continue;
		return a->a[i] < b->a[i] ? -1 : 1;
	}
	return 0;
}

static void gc_worker(work_item *)
{
	LIST_HEAD(list);
	local_bh_disable();
	list_splice_init(&gc_list, &list);
	local_bh_enable();
	if (list_empty(&list))
		return;

	inet_peer *p, *n;
	list_for_each_entry_safe (p, n, &list, gc_list) {
		_cond_resched();
		/* Children join the list before their parent can go. */
		inet_peer **children[2] = {&p->avl_left, &p->avl_right};
		for (inet_peer **child : children) {
			if (*child != peer_avl_empty) {
				list_add_tail(&(*child)->gc_list, &list);
				*child = peer_avl_empty;
			}
		}
		n = list_next_entry(p, gc_list);
		if (__atomic_load_n(&p->refcnt, __ATOMIC_ACQUIRE) == 0) {
			list_del(&p->gc_list);
			kmem_cache_free(peer_cachep, p);
		}
	}
	if (list_empty(&list))
		return;
	local_bh_disable();
	list_splice_init(&list, &gc_list);
	local_bh_enable();
	schedule_delayed_work(&gc_work, 60 * HZ);
}

void inet_initpeers()
{
	unsigned long pages = totalram_pages;
	/* Small machines get a smaller store. */
	if (pages <= 2048)
		inet_peer_threshold >>= 4;
	else if (pages <= 4096)
		inet_peer_threshold >>= 2;
	else if (pages <= 8192)
		inet_peer_threshold >>= 1;
	peer_cachep = kmem_cache_create("inet_peer_cache", sizeof(inet_peer), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
					nullptr);
	INIT_DEFERRABLE_WORK(&gc_work, gc_worker);
}

/* Lock-free walk; a record being deleted counts as missing. */
static inet_peer *lookup_rcu(const inetpeer_addr *daddr, inet_peer_base *base)
{
	inet_peer *u = rcu_dereference(base->root);
	for (int count = 0; u != peer_avl_empty; count++) {
		if (count >= PEER_MAXDEPTH)
			return nullptr;
		int cmp = addr_compare(daddr, &u->daddr);
		if (cmp == 0) {
			int c = __atomic_load_n(&u->refcnt, __ATOMIC_RELAXED);
			while (c != -1) {
				if (__atomic_compare_exchange_n(&u->refcnt, &c, c + 1, false, __ATOMIC_ACQUIRE,
								__ATOMIC_RELAXED))
					return u;
			}
			return nullptr;
		}
		u = rcu_dereference(cmp == -1 ? u->avl_left : u->avl_right);
	}
	return nullptr;
}

/* The writer's walk: the path of links to the node or to its empty place. */
static inet_peer *lookup_path(const inetpeer_addr *daddr, inet_peer_base *base, inet_peer ***stack, int *depth)
{
	inet_peer **v = &base->root;
	int n = 0;
	stack[n++] = v;
	for (inet_peer *u = *v; u != peer_avl_empty; u = *v) {
		int cmp = addr_compare(daddr, &u->daddr);
		if (cmp == 0) {
			*depth = n;
			return u;
		}
		v = cmp == -1 ? &u->avl_left : &u->avl_right;
		stack[n++] = v;
	}
	*depth = n;
	return nullptr;
}

static u32 node_height(const inet_peer *x) { return x->avl_height; }

static void set_height(inet_peer *x)
{
	u32 l = node_height(x->avl_left), r = node_height(x->avl_right);
	x->avl_height = (l > r ? l : r) + 1;
}

/* Rebalances from the bottom of the recorded path upward. */
static void peer_avl_rebalance(inet_peer ***stack, int depth)
{
	while (depth-- > 0) {
		inet_peer **nodep = stack[depth];
		inet_peer *node = *nodep;
		inet_peer *l = node->avl_left, *r = node->avl_right;
		u32 lh = node_height(l), rh = node_height(r);
		if (lh > rh + 1) {
			inet_peer *ll = l->avl_left, *lr = l->avl_right;
			if (node_height(ll) >= node_height(lr)) {
				node->avl_left = lr;
				set_height(node);
				l->avl_right = node;
				set_height(l);
				*nodep = l;
			} else {
				node->avl_left = lr->avl_right;
				set_height(node);
				l->avl_right = lr->avl_left;
				set_height(l);
				lr->avl_left = l;
				lr->avl_right = node;
				set_height(lr);
				*nodep = lr;
			}
		} else if (rh > lh + 1) {
			inet_peer *rr = r->avl_right, *rl = r->avl_left;
			if (node_height(rr) >= node_height(rl)) {
				node->avl_right = rl;
				set_height(node);
				r->avl_left = node;
				set_height(r);
				*nodep = r;
			} else {
				node->avl_right = rl->avl_left;
				set_height(node);
				r->avl_left = rl->avl_right;
				set_height(r);
				rl->avl_right = r;
				rl->avl_left = node;
				set_height(rl);
				*nodep = rl;
			}
		} else {
			node->avl_height = (lh > rh ? lh : rh) + 1;
		}
	}
}

static void peer_free_rcu(rcu_callback *head)
{
	kmem_cache_free(peer_cachep, container_of(head, inet_peer, rcu));
}

/* Unlinks p, found again on a fresh path; the writer section is held. */
static void unlink_from_pool(inet_peer *p, inet_peer_base *base, inet_peer ***stack)
{
	int depth;
	if (lookup_path(&p->daddr, base, stack, &depth) != p)
		return;
	int at = depth - 1; /* stack[at] links to p */
	if (p->avl_left == peer_avl_empty) {
		*stack[at] = p->avl_right;
		--depth;
	} else {
		/* The rightmost node t of the left subtree takes p's place. */
		stack[depth++] = &p->avl_left;
		inet_peer *t = p->avl_left;
		while (t->avl_right != peer_avl_empty) {
			stack[depth++] = &t->avl_right;
			t = t->avl_right;
		}
		*stack[--depth] = t->avl_left;
		t->avl_left = p->avl_left;
		t->avl_right = p->avl_right;
		t->avl_height = p->avl_height;
		*stack[at] = t;
		stack[at + 1] = &t->avl_left; /* was &p->avl_left */
	}
	peer_avl_rebalance(stack, depth);
	base->total--;
	call_rcu_sched(&p->rcu, peer_free_rcu);
}

/* The idle limit: maxttl with an empty store falling to minttl near the threshold, 0 at it. */
static int peer_ttl(const inet_peer_base *base)
{
	if (base->total >= inet_peer_threshold)
		return 0;
	return inet_peer_maxttl -
	       (inet_peer_maxttl - inet_peer_minttl) / HZ * base->total / inet_peer_threshold * HZ;
}

/* Removes the unreferenced, idle records of the path; how many went. */
static int inet_peer_gc(inet_peer_base *base, inet_peer ***stack, int depth)
{
	int ttl = peer_ttl(base);
	inet_peer *gchead = nullptr;
	while (depth-- > 0) {
		inet_peer *p = *stack[depth];
		if (p == peer_avl_empty)
			continue;
		u32 delta = (u32)jiffies - p->dtime;
		int zero = 0;
		if (delta >= (u32)ttl &&
		    __atomic_compare_exchange_n(&p->refcnt, &zero, -1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
			p->gc_next = gchead;
			gchead = p;
		}
	}
	int cnt = 0;
	while (gchead) {
		inet_peer *p = gchead;
		gchead = p->gc_next;
		cnt++;
		unlink_from_pool(p, base, stack);
	}
	return cnt;
}

inet_peer *inet_getpeer(inet_peer_base *base, const inetpeer_addr *daddr, int create)
{
	int fseq = family_seq(daddr->family);
	if (base->flush_seq != fseq) {
		inetpeer_invalidate_tree(base);
		base->flush_seq = fseq;
	}

	rcu_read_lock();
	unsigned seq = read_seqcount_begin(&base->seq);
	inet_peer *p = lookup_rcu(daddr, base);
	bool invalidated = read_seqcount_retry(&base->seq, seq);
	rcu_read_unlock();
	if (p)
		return p;
	if (!create && !invalidated)
		return nullptr;

	inet_peer **stack[PEER_MAXDEPTH + 1];
	int depth;
	bool gc_done = false;
	local_bh_disable();
	write_seqcount_begin(&base->seq);
	for (;;) {
		p = lookup_path(daddr, base, stack, &depth);
		if (p) {
			__atomic_add_fetch(&p->refcnt, 1, __ATOMIC_RELAXED);
			goto out;
		}
		if (gc_done)
			break;
		gc_done = true;
		if (!inet_peer_gc(base, stack, depth) || !create)
			break;
	}
	p = create ? static_cast<inet_peer *>(kmem_cache_alloc(peer_cachep, GFP_ATOMIC)) : nullptr;
	if (p) {
		*p = {};
		p->daddr = *daddr;
		p->refcnt = 1;
		p->rid = 0;
		p->ip_id_count = (int)(daddr->family == AF_INET_FAMILY ? secure_ip_id(daddr->a[0])
								      : secure_ipv6_id(daddr->a));
		p->metrics[0] = ~0u;
		p->rate_tokens = 0;
		p->rate_last = jiffies - 60 * HZ;
		INIT_LIST_HEAD(&p->gc_list);
		p->avl_left = p->avl_right = peer_avl_empty;
		p->avl_height = 1;
		rcu_assign_pointer(*stack[depth - 1], p);
		peer_avl_rebalance(stack, depth - 1);
		base->total++;
	}
out:
	write_seqcount_end(&base->seq);
	local_bh_enable();
	return p;
}

void inet_putpeer(inet_peer *p)
{
	p->dtime = (u32)jiffies;
	__atomic_sub_fetch(&p->refcnt, 1, __ATOMIC_RELEASE);
}

bool inet_peer_xrlim_allow(inet_peer *peer, int timeout)
{
	constexpr int XRLIM_BURST_FACTOR = 6;
	if (!peer)
		return true;
	unsigned long now = jiffies;
	unsigned long token = peer->rate_tokens + (now - peer->rate_last);
	peer->rate_last = now;
	if (token > (unsigned long)XRLIM_BURST_FACTOR * timeout)
		token = (unsigned long)XRLIM_BURST_FACTOR * timeout;
	bool allow = false;
	if (token >= (unsigned long)timeout) {
		token -= timeout;
		allow = true;
	}
	peer->rate_tokens = (u32)token;
	return allow;
}

static void inetpeer_inval_rcu(rcu_callback *head)
{
	inet_peer *p = container_of(head, inet_peer, gc_rcu);
	local_bh_disable();
	list_add_tail(&p->gc_list, &gc_list);
	local_bh_enable();
	schedule_delayed_work(&gc_work, 60 * HZ);
}

void inetpeer_invalidate_tree(inet_peer_base *base)
{
	local_bh_disable();
	write_seqcount_begin(&base->seq);
	inet_peer *root = base->root;
	if (root != peer_avl_empty) {
		base->root = peer_avl_empty;
		base->total = 0;
	}
	write_seqcount_end(&base->seq);
	local_bh_enable();
	if (root != peer_avl_empty)
		call_rcu_sched(&root->gc_rcu, inetpeer_inval_rcu);
}

void inetpeer_invalidate_family(int family)
{
	__atomic_add_fetch(family == AF_INET_FAMILY ? &v4_seq : &v6_seq, 1, __ATOMIC_RELAXED);
}
