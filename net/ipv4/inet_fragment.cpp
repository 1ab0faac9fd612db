/*
 * The generic fragment-queue manager: queues hashed with a seed that is
 * renewed every interval, created on a datagram's first fragment and
 * killed when glued, evicted or expired; memory is counted per namespace
 * and the oldest queues go when it passes the high threshold, down to the
 * low one.
 */
#include <net/inet_frag.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/mm.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>

static void inet_frag_secret_rebuild(unsigned long data)
{
	auto *f = reinterpret_cast<frag_manager *>(data);
	local_bh_disable();
	get_random_bytes(&f->rnd, sizeof(u32));
	for (unsigned i = 0; i < INETFRAGS_HASHSZ; i++) {
		hlist_node *n = f->hash[i].first;
		while (n) {
			hlist_node *next = n->next;
			frag_queue *q = hlist_entry(n, frag_queue, list);
			unsigned hval = f->hashfn(q);
			if (hval != i) {
				hlist_del(&q->list);
				hlist_add_head(&q->list, &f->hash[hval]);
			}
			n = next;
		}
	}
	local_bh_enable();
	mod_timer(&f->secret_timer, jiffies + f->secret_interval);
}

void inet_frags_init(frag_manager *f)
{
	for (auto &h : f->hash)
		h.first = nullptr;
	unsigned long pages = num_physpages, now = jiffies;
	f->rnd = (u32)((pages ^ (pages >> 7)) ^ (now ^ (now >> 6)));
	setup_timer(&f->secret_timer, inet_frag_secret_rebuild, reinterpret_cast<unsigned long>(f));
	f->secret_timer.expires = jiffies + f->secret_interval;
	add_timer(&f->secret_timer);
}

void inet_frags_fini(frag_manager *f) { del_timer(&f->secret_timer); }

void inet_frags_init_net(netns_frags *nf)
{
	nf->nqueues = 0;
	nf->mem = 0;
	INIT_LIST_HEAD(&nf->lru_list);
}

void inet_frags_exit_net(netns_frags *nf, frag_manager *f)
{
	nf->low_thresh = 0;
	local_bh_disable();
	inet_frag_evictor(nf, f, true);
	local_bh_enable();
}

void inet_frag_kill(frag_queue *q, frag_manager *)
{
	if (del_timer(&q->timer))
		q->refcnt--;
	if (!(q->last_in & INET_FRAG_COMPLETE)) {
		hlist_del(&q->list);
		q->net->nqueues--;
		list_del_init(&q->lru_list);
		q->refcnt--;
		q->last_in |= INET_FRAG_COMPLETE;
	}
}

void inet_frag_destroy(frag_queue *q, frag_manager *f, int *work)
{
	WARN_ON(!(q->last_in & INET_FRAG_COMPLETE));
	WARN_ON(timer_pending(&q->timer));
	netns_frags *nf = q->net;
	int sum = 0;
	for (skbuff *fp = q->fragments; fp;) {
		skbuff *next = fp->next;
		sum += (int)fp->mem_charge;
		if (f->skb_free)
			f->skb_free(fp);
		kfree_skb(fp);
		fp = next;
	}
	sum += f->qsize;
	if (work)
		*work -= sum;
	nf->mem -= sum;
	if (f->destructor)
		f->destructor(q);
	kfree(q);
}

int inet_frag_evictor(netns_frags *nf, frag_manager *f, bool force)
{
	if (!force && nf->mem <= nf->high_thresh)
		return 0;
	int work = nf->mem - nf->low_thresh;
	int evicted = 0;
	while (work > 0 && !list_empty(&nf->lru_list)) {
		frag_queue *q = list_first_entry(&nf->lru_list, frag_queue, lru_list);
		q->refcnt++;
		if (!(q->last_in & INET_FRAG_COMPLETE))
			inet_frag_kill(q, f);
		if (--q->refcnt == 0)
			inet_frag_destroy(q, f, &work);
		evicted++;
	}
	return evicted;
}

static frag_queue *inet_frag_alloc(netns_frags *nf, frag_manager *f, void *arg)
{
	auto *q = static_cast<frag_queue *>(kmalloc(f->qsize, GFP_ATOMIC | __GFP_ZERO));
	if (!q)
		return nullptr;
	q->net = nf;
	f->constructor(q, arg);
	nf->mem += f->qsize;
	setup_timer(&q->timer, f->frag_expire, reinterpret_cast<unsigned long>(q));
	INIT_LIST_HEAD(&q->lru_list);
	q->refcnt = 1;
	return q;
}

frag_queue *inet_frag_find(netns_frags *nf, frag_manager *f, void *key, unsigned hash)
{
	int depth = 0;
	for (hlist_node *n = f->hash[hash].first; n; n = n->next) {
		frag_queue *q = hlist_entry(n, frag_queue, list);
		if (q->net == nf && f->match(q, key)) {
			q->refcnt++;
			return q;
		}
		depth++;
	}
	if (depth > INETFRAGS_MAXDEPTH)
		return static_cast<frag_queue *>(ERR_PTR(-ENOBUFS));
	frag_queue *q = inet_frag_alloc(nf, f, key);
	if (!q)
		return nullptr;
	/* The seed may have changed since the caller hashed. */
	hash = f->hashfn(q);
	q->timer.expires = jiffies + nf->timeout;
	add_timer(&q->timer);
	q->refcnt++; /* the running timer's */
	q->refcnt++; /* the table's */
	hlist_add_head(&q->list, &f->hash[hash]);
	nf->nqueues++;
	list_add_tail(&q->lru_list, &nf->lru_list);
	return q;
}

void inet_frag_maybe_warn_overflow(frag_queue *q, const char *prefix)
{
	if (PTR_ERR(q) == -ENOBUFS && net_msg_warn && net_ratelimit())
		pr_warn("%s%s", prefix,
			"inet_frag_find: Fragment hash bucket list length grew over limit 128. Dropping fragment.\n");
}
