/*
 * The flow cache: per processor, a table of (namespace, family, direction,
 * key) to an object of the caller's, valid while the global generation is
 * unchanged and the object's own check agrees. Only one processor exists,
 * so there is one table; entries leave it by shrinking, flushing and
 * re-keying, and are freed by a work item outside packet processing.
 *
 * Locks: [B] software interrupts off (the table, the collection list).
 */
#include <net/flow.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/jhash.h>
#include <qarno/jiffies.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/workqueue.h>

int flow_cache_genid;

namespace {

constexpr unsigned FLOW_KEY_WORDS = 15;

struct flow_cache_entry {
	union {
		hlist_node hlist;  /* [B] in a bucket */
		list_head gc_list; /* [B] on flow_cache_gc_list once removed */
	} u;
	struct net *net;
	u16 family;
	u8 dir;
	u32 genid;
	u32 key[FLOW_KEY_WORDS];
	flow_cache_object *object;
};
static_assert(sizeof(flow_cache_entry) == 84);

struct flow_cache_percpu {
	hlist_head *hash_table; /* [B] 1 << hash_shift heads; null until prepared */
	int hash_count;		/* [B] */
	u32 hash_rnd;
	int hash_rnd_recalc; /* [B] re-key at the next lookup */
};

struct flow_cache {
	u32 hash_shift;
	flow_cache_percpu percpu; /* the one processor's */
	unsigned low_watermark;
	unsigned high_watermark;
	timer_list rnd_timer;
};

constexpr unsigned long FLOW_REKEY_INTERVAL = 10 * 60 * HZ;

flow_cache flow_cache_global;
kmem_cache *flow_cachep;
LIST_HEAD(flow_cache_gc_list); /* [B] */
DEFINE_MUTEX(flow_flush_sem);

void flow_cache_gc_task(work_item *);
void flow_cache_flush_task(work_item *);
DECLARE_WORK(flow_cache_gc_work, flow_cache_gc_task);
DECLARE_WORK(flow_cache_flush_work, flow_cache_flush_task);

constexpr unsigned flow_cache_hash_size(const flow_cache *fc) { return 1u << fc->hash_shift; }

/* 32-bit words of a family's key; 0: the family is not cached. */
constexpr unsigned flow_key_size(u16 family)
{
	switch (family) {
	case 2: /* AF_INET */
		return 8;
	case 10: /* AF_INET6 */
		return 15;
	case 12: /* AF_DECnet */
		return 7;
	}
	return 0;
}
static_assert(flow_key_size(2) * 4 == sizeof(ipv4_flow_key) && flow_key_size(10) * 4 == sizeof(ipv6_flow_key));

bool flow_entry_valid(const flow_cache_entry *fle)
{
	if (fle->genid != (u32)__atomic_load_n(&flow_cache_genid, __ATOMIC_RELAXED))
		return false;
	return !fle->object || fle->object->ops->check(fle->object);
}

void flow_entry_kill(flow_cache_entry *fle)
{
	if (fle->object)
		fle->object->ops->del(fle->object);
	kmem_cache_free(flow_cachep, fle);
}

void flow_cache_gc_task(work_item *)
{
	LIST_HEAD(gc_list);
	local_bh_disable();
	list_splice_tail_init(&flow_cache_gc_list, &gc_list);
	local_bh_enable();

	flow_cache_entry *fce, *n;
	list_for_each_entry_safe (fce, n, &gc_list, u.gc_list)
		flow_entry_kill(fce);
}

/* Hands removed entries to the collection work. [B] */
void flow_cache_queue_garbage(int deleted, list_head *gc_list)
{
	if (!deleted)
		return;
	list_splice_tail_init(gc_list, &flow_cache_gc_list);
	schedule_work(&flow_cache_gc_work);
}

/* Keeps the first shrink_to valid entries of every bucket, dropping the rest. [B] */
void __flow_cache_shrink(flow_cache *fc, flow_cache_percpu *fcp, unsigned shrink_to)
{
	LIST_HEAD(gc_list);
	int deleted = 0;
	for (unsigned i = 0; i < flow_cache_hash_size(fc); i++) {
		unsigned saved = 0;
		hlist_node *n = fcp->hash_table[i].first;
		while (n) {
			flow_cache_entry *fle = hlist_entry(n, flow_cache_entry, u.hlist);
			n = n->next;
			if (saved < shrink_to && flow_entry_valid(fle)) {
				saved++;
				continue;
			}
			deleted++;
			hlist_del(&fle->u.hlist);
			list_add_tail(&fle->u.gc_list, &gc_list);
		}
	}
	fcp->hash_count -= deleted;
	flow_cache_queue_garbage(deleted, &gc_list);
}

void flow_cache_shrink(flow_cache *fc, flow_cache_percpu *fcp)
{
	__flow_cache_shrink(fc, fcp, fc->low_watermark / flow_cache_hash_size(fc));
}

void flow_new_hash_rnd(flow_cache *fc, flow_cache_percpu *fcp)
{
	get_random_bytes(&fcp->hash_rnd, sizeof(u32));
	fcp->hash_rnd_recalc = 0;
	__flow_cache_shrink(fc, fcp, 0);
}

unsigned flow_hash_code(const flow_cache *fc, const flow_cache_percpu *fcp, const u32 *key, unsigned keysize)
{
	return jhash2(key, keysize, fcp->hash_rnd) & (flow_cache_hash_size(fc) - 1);
}

bool flow_key_equal(const u32 *a, const u32 *b, unsigned keysize)
{
	for (unsigned i = 0; i < keysize; i++)
		if (a[i] != b[i])
			return false;
	return true;
}

int flow_cache_cpu_prepare(flow_cache *fc, flow_cache_percpu *fcp)
{
	size_t sz = sizeof(hlist_head) * flow_cache_hash_size(fc);
	if (!fcp->hash_table) {
		fcp->hash_table = static_cast<hlist_head *>(kmalloc(sz, GFP_KERNEL | __GFP_ZERO));
		if (!fcp->hash_table) {
			pr_err("NET: failed to allocate flow cache sz %zu\n", sz);
			return -ENOMEM;
		}
		fcp->hash_rnd_recalc = 1;
		fcp->hash_count = 0;
	}
	return 0;
}

void flow_cache_new_hashrnd(unsigned long arg)
{
	flow_cache *fc = reinterpret_cast<flow_cache *>(arg);
	fc->percpu.hash_rnd_recalc = 1;
	mod_timer(&fc->rnd_timer, jiffies + FLOW_REKEY_INTERVAL);
}

/* Drops the invalid entries of the processor's table. [B] */
void flow_cache_flush_tasklet(flow_cache *fc)
{
	if (fc->percpu.hash_table)
		__flow_cache_shrink(fc, &fc->percpu, ~0u);
}

void flow_cache_flush_task(work_item *) { flow_cache_flush(); }

} // namespace

flow_cache_object *flow_cache_lookup(net *net, const void *key, u16 family, u8 dir, flow_resolve_t resolver,
				     void *ctx)
{
	flow_cache *fc = &flow_cache_global;
	flow_cache_entry *fle = nullptr;
	flow_cache_object *flo;

	guard<bh_disabled> bh;
	flow_cache_percpu *fcp = &fc->percpu;
	unsigned keysize = flow_key_size(family);

	if (!keysize || !fcp->hash_table)
		goto nocache;

	if (fcp->hash_rnd_recalc)
		flow_new_hash_rnd(fc, fcp);

	{
		u32 words[FLOW_KEY_WORDS];
		memcpy(words, key, keysize * 4);
		unsigned hash = flow_hash_code(fc, fcp, words, keysize);
		for (hlist_node *n = fcp->hash_table[hash].first; n; n = n->next) {
			flow_cache_entry *tfle = hlist_entry(n, flow_cache_entry, u.hlist);
			if (tfle->net == net && tfle->family == family && tfle->dir == dir &&
			    flow_key_equal(words, tfle->key, keysize)) {
				fle = tfle;
				break;
			}
		}
		if (!fle) {
			if ((unsigned)fcp->hash_count > fc->high_watermark)
				flow_cache_shrink(fc, fcp);
			fle = static_cast<flow_cache_entry *>(kmem_cache_alloc(flow_cachep, GFP_ATOMIC));
			if (fle) {
				fle->net = net;
				fle->family = family;
				fle->dir = dir;
				memcpy(fle->key, words, keysize * 4);
				fle->object = nullptr;
				hlist_add_head(&fle->u.hlist, &fcp->hash_table[hash]);
				fcp->hash_count++;
			}
		} else if (fle->genid == (u32)__atomic_load_n(&flow_cache_genid, __ATOMIC_RELAXED)) {
			flo = fle->object;
			if (!flo)
				return nullptr;
			flo = flo->ops->get(flo);
			if (flo)
				return flo;
		} else if (fle->object) {
			flo = fle->object;
			flo->ops->del(flo);
			fle->object = nullptr;
		}
	}

nocache:
	flo = nullptr;
	if (fle) {
		flo = fle->object;
		fle->object = nullptr;
	}
	flo = resolver(net, key, family, dir, flo, ctx);
	if (fle) {
		fle->genid = (u32)__atomic_load_n(&flow_cache_genid, __ATOMIC_RELAXED);
		if (!IS_ERR(flo))
			fle->object = flo;
		else
			fle->genid--;
	} else if (!IS_ERR_OR_NULL(flo)) {
		flo->ops->del(flo);
	}
	return flo;
}

void flow_cache_flush()
{
	/* One processor: the pass runs here, and nothing else needs waiting for. */
	mutex_lock(&flow_flush_sem);
	local_bh_disable();
	flow_cache_flush_tasklet(&flow_cache_global);
	local_bh_enable();
	mutex_unlock(&flow_flush_sem);
}

void flow_cache_flush_deferred() { schedule_work(&flow_cache_flush_work); }

int flow_cache_init_global()
{
	flow_cache *fc = &flow_cache_global;
	flow_cachep = kmem_cache_create("flow_cache", sizeof(flow_cache_entry), 0, SLAB_PANIC, nullptr);
	fc->hash_shift = 10;
	fc->low_watermark = 2 * flow_cache_hash_size(fc);
	fc->high_watermark = 4 * flow_cache_hash_size(fc);

	if (flow_cache_cpu_prepare(fc, &fc->percpu))
		return -ENOMEM;

	setup_timer(&fc->rnd_timer, flow_cache_new_hashrnd, reinterpret_cast<unsigned long>(fc));
	fc->rnd_timer.expires = jiffies + FLOW_REKEY_INTERVAL;
	add_timer(&fc->rnd_timer);
	return 0;
}
device_initcall(flow_cache_init_global, 680);
