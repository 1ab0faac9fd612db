/*
 * The access cache: the server's answers to permission checks, kept per
 * inode and per credential so that repeated checks cost no call. Each
 * inode keeps its entries in a tree ordered by credential address (one
 * entry per credential) and in a list oldest first; the inodes that have
 * entries are on nfs_access_lru_list, which the shrinker walks taking the
 * oldest entry of one inode per unit it is asked to scan. Entries age with
 * the inode's attribute timeout and all go when the inode's access-invalid
 * bit is set.
 *
 * Version 2 has no ACCESS procedure: its checks are the mode bits after an
 * attribute revalidation.
 *
 * Locks: uniprocessor without preemption; nothing between the reads and
 * writes of a tree, list or the global list sleeps. Credentials are
 * dropped only after the entries are off every list.
 */
#include "internal.h"
#include <net/sunrpc/auth.h>
#include <qarno/bitops.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/list.h>
#include <qarno/namei.h>
#include <qarno/rbtree.h>
#include <qarno/shrinker.h>
#include <qarno/slab.h>

list_head nfs_access_lru_list = LIST_HEAD_INIT(nfs_access_lru_list);
long nfs_access_nr_entries;

namespace {

constexpr int PERM_RWX = PERM_READ | PERM_WRITE | PERM_EXEC;

void nfs_access_free_entry(nfs_access_entry *entry)
{
	put_rpccred(entry->cred);
	kfree(entry);
	__atomic_sub_fetch(&nfs_access_nr_entries, 1, __ATOMIC_RELAXED);
}

void nfs_access_free_list(list_head *head)
{
	while (!list_empty(head)) {
		nfs_access_entry *cache = list_first_entry(head, nfs_access_entry, lru);
		list_del(&cache->lru);
		nfs_access_free_entry(cache);
	}
}

/* Takes every entry off the tree onto head, and clears access-invalid. */
void __nfs_access_zap_cache(nfs_inode *nfsi, list_head *head)
{
	rb_node *n;
	while ((n = rb_first(&nfsi->access_cache)) != nullptr) {
		nfs_access_entry *entry = rb_entry(n, nfs_access_entry, rb_node);
		rb_erase(n, &nfsi->access_cache);
		list_move(&entry->lru, head);
	}
	nfsi->cache_validity &= ~NFS_INO_INVALID_ACCESS;
}

nfs_access_entry *nfs_access_search_rbtree(inode *i, const rpc_cred *cred)
{
	rb_node *n = NFS_I(i)->access_cache.node;
	while (n) {
		nfs_access_entry *entry = rb_entry(n, nfs_access_entry, rb_node);
		if ((unsigned long)cred < (unsigned long)entry->cred)
			n = n->left;
		else if ((unsigned long)cred > (unsigned long)entry->cred)
			n = n->right;
		else
			return entry;
	}
	return nullptr;
}

bool nfs_have_delegated_attributes(inode *i)
{
	return NFS_PROTO(i)->have_delegation(i, FMODE_NFS_READ) &&
	       !(NFS_I(i)->cache_validity & NFS_INO_REVAL_FORCED);
}

/* The live answer for cred, moved to the young end of the list; -ENOENT when there is none. */
int nfs_access_get_cached(inode *i, rpc_cred *cred, nfs_access_entry *res)
{
	nfs_inode *nfsi = NFS_I(i);
	if (nfsi->cache_validity & NFS_INO_INVALID_ACCESS) {
		nfs_access_zap_cache(i);
		return -ENOENT;
	}
	nfs_access_entry *cache = nfs_access_search_rbtree(i, cred);
	if (!cache)
		return -ENOENT;
	bool fresh = time_after_eq(jiffies, cache->jiffies) && time_before(jiffies, cache->jiffies + nfsi->attrtimeo);
	if (!nfs_have_delegated_attributes(i) && !fresh) {
		rb_erase(&cache->rb_node, &nfsi->access_cache);
		list_del(&cache->lru);
		nfs_access_free_entry(cache);
		return -ENOENT;
	}
	res->jiffies = cache->jiffies;
	res->cred = cache->cred;
	res->mask = cache->mask;
	list_move_tail(&cache->lru, &nfsi->access_cache_entry_lru);
	return 0;
}

void nfs_access_add_rbtree(inode *i, nfs_access_entry *set)
{
	nfs_inode *nfsi = NFS_I(i);
	rb_root *root = &nfsi->access_cache;
	rb_node **p = &root->node, *parent = nullptr;
	while (*p) {
		parent = *p;
		nfs_access_entry *entry = rb_entry(parent, nfs_access_entry, rb_node);
		if ((unsigned long)set->cred < (unsigned long)entry->cred) {
			p = &parent->left;
		} else if ((unsigned long)set->cred > (unsigned long)entry->cred) {
			p = &parent->right;
		} else {
			/* a newer answer for the same credential takes the old one's place */
			rb_replace_node(parent, &set->rb_node, root);
			list_add_tail(&set->lru, &nfsi->access_cache_entry_lru);
			list_del(&entry->lru);
			nfs_access_free_entry(entry);
			return;
		}
	}
	rb_link_node(&set->rb_node, parent, p);
	rb_insert_color(&set->rb_node, root);
	list_add_tail(&set->lru, &nfsi->access_cache_entry_lru);
}

int nfs_open_permission_mask(unsigned openflags)
{
	if (openflags & __FMODE_EXEC)
		return PERM_EXEC;
	int mask = 0;
	if ((openflags & O_ACCMODE) != O_WRONLY)
		mask |= PERM_READ;
	if ((openflags & O_ACCMODE) != O_RDONLY)
		mask |= PERM_WRITE;
	return mask;
}

bool execute_ok(const inode *i) { return (i->i_mode & 0111) || S_ISDIR(i->i_mode); }

int nfs_access_cache_shrinker(shrinker *, shrink_control *sc)
{
	unsigned long nr_to_scan = sc->nr_to_scan;
	if ((sc->gfp_mask & GFP_KERNEL) != GFP_KERNEL)
		return nr_to_scan == 0 ? 0 : -1;
	LIST_HEAD(head);
	list_head *pos, *next;
	list_for_each_safe (pos, next, &nfs_access_lru_list) {
		if (nr_to_scan-- == 0)
			break;
		nfs_inode *nfsi = list_entry(pos, nfs_inode, access_cache_inode_lru);
		if (!list_empty(&nfsi->access_cache_entry_lru)) {
			nfs_access_entry *cache = list_first_entry(&nfsi->access_cache_entry_lru, nfs_access_entry, lru);
			list_move(&cache->lru, &head);
			rb_erase(&cache->rb_node, &nfsi->access_cache);
		}
		if (list_empty(&nfsi->access_cache_entry_lru)) {
			list_del_init(&nfsi->access_cache_inode_lru);
			clear_bit(NFS_INO_ACL_LRU_SET, &nfsi->flags);
		} else {
			list_move_tail(&nfsi->access_cache_inode_lru, &nfs_access_lru_list);
		}
	}
	nfs_access_free_list(&head);
	long entries = __atomic_load_n(&nfs_access_nr_entries, __ATOMIC_RELAXED);
	return (int)(entries / 100 * sysctl_vfs_cache_pressure);
}

/* 0 when every wanted bit among read, write and exec is granted to cred, else -EACCES or the call's error. */
int nfs_do_access(inode *i, rpc_cred *cred, int mask)
{
	nfs_access_entry cache = {};
	int status = nfs_access_get_cached(i, cred, &cache);
	if (status != 0) {
		/* ask for all three, so that the next check of another kind is answered here */
		cache.mask = PERM_RWX;
		cache.cred = cred;
		cache.jiffies = jiffies;
		status = NFS_PROTO(i)->access(i, &cache);
		if (status != 0) {
			if (status == -ESTALE) {
				nfs_zap_caches(i);
				if (!S_ISDIR(i->i_mode))
					set_bit(NFS_INO_STALE, &NFS_I(i)->flags);
			}
			return status;
		}
		nfs_access_add_cache(i, &cache);
	}
	if ((mask & ~cache.mask & PERM_RWX) == 0)
		return 0;
	return -EACCES;
}

} // namespace

shrinker acl_shrinker = {
	.shrink = nfs_access_cache_shrinker,
	.seeks = DEFAULT_SEEKS,
	.batch = 0,
	.list = LIST_HEAD_INIT(acl_shrinker.list),
	.nr_in_batch = 0,
};

void nfs_access_zap_cache(inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	if (!test_bit(NFS_INO_ACL_LRU_SET, &nfsi->flags))
		return;
	if (test_and_clear_bit(NFS_INO_ACL_LRU_SET, &nfsi->flags))
		list_del_init(&nfsi->access_cache_inode_lru);
	LIST_HEAD(head);
	__nfs_access_zap_cache(nfsi, &head);
	nfs_access_free_list(&head);
}

void nfs_access_add_cache(inode *i, nfs_access_entry *set)
{
	auto *cache = static_cast<nfs_access_entry *>(kmalloc(sizeof(nfs_access_entry), GFP_KERNEL));
	if (!cache)
		return; /* the answer still counts, only not remembered */
	RB_CLEAR_NODE(&cache->rb_node);
	cache->jiffies = set->jiffies;
	cache->cred = get_rpccred(set->cred);
	cache->mask = set->mask;
	nfs_access_add_rbtree(i, cache);
	__atomic_add_fetch(&nfs_access_nr_entries, 1, __ATOMIC_RELAXED);
	nfs_inode *nfsi = NFS_I(i);
	if (!test_and_set_bit(NFS_INO_ACL_LRU_SET, &nfsi->flags))
		list_add_tail(&nfsi->access_cache_inode_lru, &nfs_access_lru_list);
}

void nfs_access_set_mask(nfs_access_entry *entry, u32 access_result)
{
	entry->mask = 0;
	if (access_result & NFS3_ACCESS_READ)
		entry->mask |= PERM_READ;
	if (access_result & (NFS3_ACCESS_MODIFY | NFS3_ACCESS_EXTEND | NFS3_ACCESS_DELETE))
		entry->mask |= PERM_WRITE;
	if (access_result & (NFS3_ACCESS_LOOKUP | NFS3_ACCESS_EXECUTE))
		entry->mask |= PERM_EXEC;
}

int nfs_may_open(inode *i, rpc_cred *cred, int openflags)
{
	return nfs_do_access(i, cred, nfs_open_permission_mask((unsigned)openflags));
}

int nfs_permission(inode *i, int mask)
{
	if (mask & PERM_NOT_BLOCK)
		return -ECHILD;
	nfs_inc_stats(i, NFSIOS_VFSACCESS);
	if ((mask & PERM_RWX) == 0)
		return 0;
	int res = 0;
	if (!(mask & (PERM_ACCESS | PERM_CHDIR))) {
		switch (i->i_mode & S_IFMT) {
		case S_IFLNK:
			goto out;
		case S_IFREG:
			/* an atomic open asks the server as it opens */
			if ((NFS_SERVER(i)->caps & NFS_CAP_ATOMIC_OPEN) && (mask & PERM_OPEN) && !(mask & PERM_EXEC))
				return 0;
			break;
		case S_IFDIR:
			/* the server checks a change when it is made */
			if ((mask & PERM_WRITE) && !(mask & PERM_READ))
				goto out;
			break;
		default:
			break;
		}
	}
	if (NFS_PROTO(i)->access) {
		rpc_cred *cred = rpc_lookup_cred();
		if (IS_ERR(cred))
			return nfs_user_errno((int)PTR_ERR(cred));
		res = nfs_do_access(i, cred, mask);
		put_rpccred(cred);
	} else {
		res = nfs_revalidate_inode(NFS_SERVER(i), i);
		if (res == 0)
			res = generic_permission(i, mask);
	}
out:
	if (res == 0 && (mask & PERM_EXEC) && !execute_ok(i))
		res = -EACCES;
	return nfs_user_errno(res);
}
