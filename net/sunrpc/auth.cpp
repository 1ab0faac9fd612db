/*
 * The authentication switch and the credential cache.
 *
 * Each client holds one rpc_auth of one flavour; the flavour's table in
 * auth_flavors makes it. Flavours with an identity keep their credentials
 * in a hashed cache of the auth (buckets by uid). A credential nobody
 * holds stays hashed and, when it is up to date, sits on cred_unused in
 * release order, so that its user's next call finds it again; memory
 * pressure prunes that list from the oldest end, sparing the last minute.
 *
 * Life of a credential: created unhashed with one reference; hashed by the
 * lookup that inserts it; destroyed once it is both unhashed and
 * unreferenced. Readers walk the buckets without the cache lock; the
 * flavours free credentials after a grace period.
 *
 * Locks: rpc_credcache_lock (the unused list and its count), then a
 * cache's lock (its buckets). This is a uniprocessor without preemption
 * and no software interrupt touches credentials, so both are the code
 * between two sleeps; they are named where they hold.
 */
#include "auth_internal.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <qarno/bitops.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/shrinker.h>
#include <qarno/slab.h>
#include <qarno/string.h>

static constinit const rpc_authops *auth_flavors[RPC_AUTH_MAXFLAVOR] = {
	&authnull_ops,
	&authunix_ops,
};

static constinit LIST_HEAD(cred_unused);
static constinit unsigned long number_cred_unused;

/* Hash bits of caches made from now on; "sunrpc.auth_hashtable_size" writes it. */
constinit unsigned int auth_hashbits = 4; /* 16 buckets */

static int param_set_hashtbl_sz(const char *val, const kernel_param *kp)
{
	unsigned long num;
	if (!val || kstrtoul(val, 0, &num))
		return -EINVAL;
	unsigned int nbits = num ? __fls(num) + 1 : 0;
	if (nbits < 2 || nbits > 14)
		return -EINVAL;
	*static_cast<unsigned int *>(kp->arg) = nbits;
	return 0;
}

static int param_get_hashtbl_sz(char *buffer, const kernel_param *kp)
{
	return sprintf(buffer, "%u", 1U << *static_cast<unsigned int *>(kp->arg));
}

static constinit const param_ops param_ops_hashtbl_sz = {
	.set = param_set_hashtbl_sz,
	.get = param_get_hashtbl_sz,
	.free = nullptr,
};
kernel_param_named("sunrpc.auth_hashtable_size", auth_hashbits, param_ops_hashtbl_sz, 0644);

int rpcauth_register(const rpc_authops *ops)
{
	u32 flavor = ops->au_flavor;
	if (flavor >= RPC_AUTH_MAXFLAVOR)
		return -EINVAL;
	if (auth_flavors[flavor])
		return -EPERM;
	auth_flavors[flavor] = ops;
	return 0;
}

int rpcauth_unregister(const rpc_authops *ops)
{
	u32 flavor = ops->au_flavor;
	if (flavor >= RPC_AUTH_MAXFLAVOR)
		return -EINVAL;
	if (auth_flavors[flavor] != ops)
		return -EPERM;
	auth_flavors[flavor] = nullptr;
	return 0;
}

int rpcauth_list_flavors(u32 *array, int size)
{
	int result = 0;
	for (u32 flavor = 0; flavor < RPC_AUTH_MAXFLAVOR; flavor++) {
		if (result >= size)
			return -ENOMEM;
		const rpc_authops *ops = auth_flavors[flavor];
		if (!ops)
			continue;
		if (!ops->list_pseudoflavors) {
			array[result++] = ops->au_flavor;
			continue;
		}
		u32 pseudos[4];
		int len = ops->list_pseudoflavors(pseudos, ARRAY_SIZE(pseudos));
		if (len < 0)
			return len;
		if (len > (int)ARRAY_SIZE(pseudos))
			len = ARRAY_SIZE(pseudos);
		for (int i = 0; i < len; i++) {
			if (result >= size)
				return -ENOMEM;
			array[result++] = pseudos[i];
		}
	}
	return result;
}

rpc_auth *rpcauth_create(u32 pseudoflavor, rpc_clnt *clnt)
{
	u32 flavor = pseudoflavor < RPC_AUTH_MAXFLAVOR ? pseudoflavor : (u32)RPC_AUTH_GSS;
	const rpc_authops *ops = auth_flavors[flavor];
	if (!ops) {
		request_module("rpc-auth-%u", flavor);
		ops = auth_flavors[flavor];
	}
	if (!ops || !try_module_get(ops->owner))
		return ERR_PTR<rpc_auth>(-EINVAL);
	rpc_auth *auth = ops->create(clnt, pseudoflavor);
	module_put(ops->owner);
	if (IS_ERR(auth))
		return auth;
	if (clnt->cl_auth)
		rpcauth_release(clnt->cl_auth);
	clnt->cl_auth = auth;
	return auth;
}

void rpcauth_release(rpc_auth *auth)
{
	if (__atomic_sub_fetch(&auth->au_count, 1, __ATOMIC_ACQ_REL) != 0)
		return;
	auth->au_ops->destroy(auth);
}

int rpcauth_init_credcache(rpc_auth *auth)
{
	unsigned int bits = auth_hashbits;
	unsigned long buckets = 1UL << bits;
	if (buckets > 0x3fffffff)
		return -ENOMEM;
	rpc_cred_cache *cache = static_cast<rpc_cred_cache *>(kmalloc(sizeof(*cache), GFP_KERNEL | __GFP_ZERO));
	if (!cache)
		return -ENOMEM;
	cache->hashbits = bits;
	cache->hashtable = static_cast<hlist_head *>(kmalloc(buckets * sizeof(hlist_head), GFP_KERNEL | __GFP_ZERO));
	if (!cache->hashtable) {
		kfree(cache);
		return -ENOMEM;
	}
	auth->au_credcache = cache;
	return 0;
}

static inline unsigned int rpc_cred_hash(u32 uid, unsigned int bits) { return (uid * 0x9E370001u) >> (32 - bits); }

static bool cred_hashed(const rpc_cred *cred) { return test_bit(RPCAUTH_CRED_HASHED, &cred->cr_flags); }

static void rpcauth_unhash_cred_locked(rpc_cred *cred)
{
	hlist_del_init(&cred->cr_hash);
	clear_bit(RPCAUTH_CRED_HASHED, &cred->cr_flags);
}

/* Unhashes an unreferenced credential under its cache's lock; false when someone took it meanwhile. */
static bool rpcauth_unhash_cred(rpc_cred *cred)
{
	if (__atomic_load_n(&cred->cr_count, __ATOMIC_ACQUIRE) != 0)
		return false;
	rpcauth_unhash_cred_locked(cred);
	return true;
}

/* Each entry of free holds the last reference of an unhashed credential. */
static void rpcauth_destroy_credlist(list_head *free)
{
	while (!list_empty(free)) {
		rpc_cred *cred = list_first_entry(free, rpc_cred, cr_lru);
		list_del_init(&cred->cr_lru);
		put_rpccred(cred);
	}
}

void rpcauth_clear_credcache(rpc_cred_cache *cache)
{
	LIST_HEAD(free);
	/* rpc_credcache_lock, then the cache's lock */
	for (unsigned int i = 0; i < (1U << cache->hashbits); i++) {
		hlist_head *head = &cache->hashtable[i];
		while (!hlist_empty(head)) {
			rpc_cred *cred = hlist_entry(head->first, rpc_cred, cr_hash);
			get_rpccred(cred);
			if (!list_empty(&cred->cr_lru)) {
				list_del(&cred->cr_lru);
				number_cred_unused--;
			}
			list_add_tail(&cred->cr_lru, &free);
			rpcauth_unhash_cred_locked(cred);
		}
	}
	rpcauth_destroy_credlist(&free);
}

void rpcauth_destroy_credcache(rpc_auth *auth)
{
	rpc_cred_cache *cache = auth->au_credcache;
	if (!cache)
		return;
	auth->au_credcache = nullptr;
	rpcauth_clear_credcache(cache);
	kfree(cache->hashtable);
	kfree(cache);
}

constexpr unsigned long RPC_AUTH_EXPIRY_MORATORIUM = 60 * HZ;

/*
 * Takes up to nr_to_scan of the oldest unused credentials that are past the
 * moratorium; false when it stopped at one released within it (the list is
 * in release order: all that follow are younger still).
 */
static bool rpcauth_prune_expired(list_head *free, unsigned long nr_to_scan)
{
	unsigned long expired = jiffies - RPC_AUTH_EXPIRY_MORATORIUM;
	while (!list_empty(&cred_unused) && nr_to_scan-- > 0) {
		rpc_cred *cred = list_first_entry(&cred_unused, rpc_cred, cr_lru);
		if (time_after_eq(cred->cr_expire, expired) && time_before_eq(cred->cr_expire, jiffies) &&
		    cred_hashed(cred))
			return false;
		list_del_init(&cred->cr_lru);
		number_cred_unused--;
		if (__atomic_load_n(&cred->cr_count, __ATOMIC_ACQUIRE) != 0)
			continue;
		/* the cache's lock */
		if (__atomic_load_n(&cred->cr_count, __ATOMIC_ACQUIRE) == 0) {
			get_rpccred(cred);
			list_add_tail(&cred->cr_lru, free);
			rpcauth_unhash_cred_locked(cred);
		}
	}
	return true;
}

int rpcauth_cache_shrinker(shrinker *, shrink_control *sc)
{
	if ((sc->gfp_mask & GFP_KERNEL) != GFP_KERNEL)
		return sc->nr_to_scan == 0 ? 0 : -1;
	if (list_empty(&cred_unused))
		return 0;
	LIST_HEAD(free);
	bool more = rpcauth_prune_expired(&free, sc->nr_to_scan);
	rpcauth_destroy_credlist(&free);
	/* nothing left is old enough to give up */
	if (!more)
		return 0;
	return (number_cred_unused / 100) * sysctl_vfs_cache_pressure;
}

static constinit shrinker rpc_cred_shrinker = {
	.shrink = rpcauth_cache_shrinker,
	.seeks = DEFAULT_SEEKS,
	.batch = 0,
	.list = {},
	.nr_in_batch = 0,
};

unsigned long rpcauth_unused_count() { return number_cred_unused; }

rpc_cred *rpcauth_lookup_credcache(rpc_auth *auth, auth_cred *acred, int flags)
{
	rpc_cred_cache *cache = auth->au_credcache;
	hlist_head *head = &cache->hashtable[rpc_cred_hash(acred->uid, cache->hashbits)];
	rpc_cred *cred = nullptr, *made = nullptr;

	rcu_read_lock();
	for (hlist_node *n = rcu_dereference(head->first); n; n = rcu_dereference(n->next)) {
		rpc_cred *entry = hlist_entry(n, rpc_cred, cr_hash);
		if (!entry->cr_ops->crmatch(acred, entry, flags) || !cred_hashed(entry))
			continue;
		cred = get_rpccred(entry);
		break;
	}
	rcu_read_unlock();

	if (!cred) {
		made = auth->au_ops->crcreate(auth, acred, flags);
		if (IS_ERR(made))
			return made;
		/* the cache's lock: the create may have slept while another lookup hashed one */
		for (hlist_node *n = head->first; n; n = n->next) {
			rpc_cred *entry = hlist_entry(n, rpc_cred, cr_hash);
			if (!entry->cr_ops->crmatch(acred, entry, flags))
				continue;
			cred = get_rpccred(entry);
			break;
		}
		if (!cred) {
			set_bit(RPCAUTH_CRED_HASHED, &made->cr_flags);
			hlist_add_head(&made->cr_hash, head);
			cred = made;
			made = nullptr;
		}
	}

	if (test_bit(RPCAUTH_CRED_NEW, &cred->cr_flags) && cred->cr_ops->cr_init &&
	    !(flags & RPCAUTH_LOOKUP_NEW)) {
		int res = cred->cr_ops->cr_init(auth, cred);
		if (res < 0) {
			put_rpccred(cred);
			cred = ERR_PTR<rpc_cred>(res);
		}
	}
	if (made)
		put_rpccred(made);
	return cred;
}

rpc_cred *rpcauth_lookupcred(rpc_auth *auth, int flags)
{
	const ::cred *c = current_cred();
	auth_cred acred = {};
	acred.uid = c->fsuid;
	acred.gid = c->fsgid;
	acred.group_info = c->group_info;
	get_group_info(acred.group_info);
	rpc_cred *ret = auth->au_ops->lookup_cred(auth, &acred, flags);
	put_group_info(acred.group_info);
	return ret;
}

void rpcauth_init_cred(rpc_cred *cred, const auth_cred *acred, rpc_auth *auth, const rpc_credops *ops)
{
	INIT_HLIST_NODE(&cred->cr_hash);
	INIT_LIST_HEAD(&cred->cr_lru);
	cred->cr_count = 1;
	cred->cr_auth = auth;
	cred->cr_ops = ops;
	cred->cr_expire = jiffies;
	cred->cr_uid = acred->uid;
}

rpc_cred *rpcauth_generic_bind_cred(rpc_task *, rpc_cred *cred, int) { return get_rpccred(cred); }

void put_rpccred(rpc_cred *cred)
{
	if (!cred)
		return;
	if (!cred_hashed(cred)) {
		if (__atomic_sub_fetch(&cred->cr_count, 1, __ATOMIC_ACQ_REL) == 0)
			cred->cr_ops->crdestroy(cred);
		return;
	}
	if (__atomic_sub_fetch(&cred->cr_count, 1, __ATOMIC_ACQ_REL) != 0)
		return;
	/* rpc_credcache_lock */
	if (!list_empty(&cred->cr_lru)) {
		number_cred_unused--;
		list_del_init(&cred->cr_lru);
	}
	if (cred_hashed(cred)) {
		if (test_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags)) {
			cred->cr_expire = jiffies;
			list_add_tail(&cred->cr_lru, &cred_unused);
			number_cred_unused++;
			return;
		}
		if (!rpcauth_unhash_cred(cred))
			return;
	}
	cred->cr_ops->crdestroy(cred);
}

static int rpcauth_bindcred(rpc_task *task, rpc_cred *cred, int flags)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_auth *auth = task->tk_client->cl_auth;
	int lookupflags = (flags & RPC_TASK_ASYNC) ? RPCAUTH_LOOKUP_NEW : 0;
	rpc_cred *made;
	if (cred) {
		made = cred->cr_ops->crbind(task, cred, lookupflags);
	} else if (flags & RPC_TASK_ROOTCREDS) {
		auth_cred acred = {};
		made = auth->au_ops->lookup_cred(auth, &acred, lookupflags);
	} else {
		made = rpcauth_lookupcred(auth, lookupflags);
	}
	if (IS_ERR(made))
		return PTR_ERR(made);
	if (req->rq_cred)
		put_rpccred(req->rq_cred);
	req->rq_cred = made;
	return 0;
}

int rpcauth_refreshcred(rpc_task *task)
{
	int err = 0;
	if (!task->tk_rqstp->rq_cred)
		err = rpcauth_bindcred(task, task->tk_msg.rpc_cred, task->tk_flags);
	if (err == 0)
		err = task->tk_rqstp->rq_cred->cr_ops->crrefresh(task);
	if (err < 0)
		task->tk_status = err;
	return err;
}

int rpcauth_uptodatecred(rpc_task *task)
{
	rpc_cred *cred = task->tk_rqstp->rq_cred;
	return !cred || test_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags);
}

void rpcauth_invalcred(rpc_task *task)
{
	rpc_cred *cred = task->tk_rqstp->rq_cred;
	if (cred)
		clear_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags);
}

__be32 *rpcauth_marshcred(rpc_task *task, __be32 *p)
{
	return task->tk_rqstp->rq_cred->cr_ops->crmarshal(task, p);
}

__be32 *rpcauth_checkverf(rpc_task *task, __be32 *p)
{
	return task->tk_rqstp->rq_cred->cr_ops->crvalidate(task, p);
}

int rpcauth_wrap_req(rpc_task *task, kxdreproc_t encode, void *rqstp, __be32 *data, void *obj)
{
	rpc_rqst *req = static_cast<rpc_rqst *>(rqstp);
	const rpc_credops *ops = req->rq_cred->cr_ops;
	if (ops->crwrap_req)
		return ops->crwrap_req(task, encode, rqstp, data, obj);
	xdr_stream xdr;
	xdr_init_encode(&xdr, &req->rq_snd_buf, data);
	encode(req, &xdr, obj);
	return 0;
}

int rpcauth_unwrap_resp(rpc_task *task, kxdrdproc_t decode, void *rqstp, __be32 *data, void *obj)
{
	rpc_rqst *req = static_cast<rpc_rqst *>(rqstp);
	const rpc_credops *ops = req->rq_cred->cr_ops;
	if (ops->crunwrap_resp)
		return ops->crunwrap_resp(task, decode, rqstp, data, obj);
	xdr_stream xdr;
	xdr_init_decode(&xdr, &req->rq_rcv_buf, data);
	return decode(req, &xdr, obj);
}

int rpcauth_init_module()
{
	int err = rpc_init_authunix();
	if (err < 0)
		return err;
	err = rpc_init_generic_auth();
	if (err < 0) {
		rpc_destroy_authunix();
		return err;
	}
	register_shrinker(&rpc_cred_shrinker);
	return 0;
}

void rpcauth_remove_module()
{
	rpc_destroy_authunix();
	rpc_destroy_generic_auth();
	unregister_shrinker(&rpc_cred_shrinker);
}
