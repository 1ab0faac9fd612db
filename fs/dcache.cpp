/*
 * Dentries: allocation, binding to an inode, references and the last
 * put, deletion after an unlink, and the inode's list of aliases.
 *
 * A dentry's count is its users; at 0 a hashed dentry stays cached on
 * its super block's unused list (newest at the head) and anything else is
 * killed. Killing unlinks it from its parent, lets its inode go and drops
 * the reference it held on the parent, which may kill the parent in turn.
 * A dentry that was ever hashed is freed after a grace period.
 */
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "internal.h"

static constinit kmem_cache *dentry_cache;
constinit int nr_dentry;
constinit dentry_stat_t dentry_stat = { .age_limit = 45 };

void dcache_init()
{
	dentry_cache = kmem_cache_create("dentry", sizeof(dentry), 8, SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEM_SPREAD,
					 nullptr);
}

/* A one-shot change that lock-free walkers must notice. */
static inline void dentry_rcuwalk_barrier(dentry *d)
{
	guard<irqsave> g;
	write_seqcount_begin(&d->d_seq);
	write_seqcount_end(&d->d_seq);
}

dentry *__d_alloc(super_block *sb, const hashed_name *name)
{
	dentry *d = static_cast<dentry *>(kmem_cache_alloc(dentry_cache, GFP_KERNEL));
	if (!d)
		return nullptr;
	d->d_iname[DNAME_INLINE_LEN - 1] = 0;
	unsigned char *dname = d->d_iname;
	if (name->len > DNAME_INLINE_LEN - 1) {
		dname = static_cast<unsigned char *>(kmalloc(name->len + 1, GFP_KERNEL));
		if (!dname) {
			kmem_cache_free(dentry_cache, d);
			return nullptr;
		}
	}
	d->d_name.len = name->len;
	d->d_name.hash = name->hash;
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;
	d->d_name.name = dname;

	d->d_count = 1;
	d->d_flags = 0;
	d->d_seq.sequence = 0;
	d->d_inode = nullptr;
	d->d_parent = d;
	d->d_sb = sb;
	d->d_op = nullptr;
	d->d_fsdata = nullptr;
	d->d_time = 0;
	INIT_HLIST_NODE(&d->d_hash);
	INIT_LIST_HEAD(&d->d_lru);
	INIT_LIST_HEAD(&d->d_subdirs);
	INIT_LIST_HEAD(&d->d_child);
	INIT_HLIST_NODE(&d->d_alias);
	d_set_d_op(d, sb->s_d_op);
	{
		guard<irqsave> g;
		nr_dentry++;
	}
	return d;
}

dentry *d_alloc(dentry *parent, const hashed_name *name)
{
	dentry *d = __d_alloc(parent->d_sb, name);
	if (!d)
		return nullptr;
	d->d_parent = dget_dlock(parent);
	list_add(&d->d_child, &parent->d_subdirs);
	return d;
}

dentry *d_alloc_name(dentry *parent, const char *name)
{
	hashed_name q;
	q.name = reinterpret_cast<const unsigned char *>(name);
	q.len = strlen(name);
	q.hash = full_name_hash(q.name, q.len);
	return d_alloc(parent, &q);
}

dentry *d_alloc_pseudo(super_block *sb, const hashed_name *name)
{
	dentry *d = __d_alloc(sb, name);
	if (d)
		d->d_flags |= DCACHE_DISCONNECTED;
	return d;
}

static constexpr unsigned char slash[] = "/";
static constexpr hashed_name root_name = { 0, 1, slash };

dentry *d_make_root(inode *root_inode)
{
	if (!root_inode)
		return nullptr;
	dentry *d = __d_alloc(root_inode->i_sb, &root_name);
	if (!d) {
		iput(root_inode);
		return nullptr;
	}
	d_instantiate(d, root_inode);
	return d;
}

void d_set_d_op(dentry *d, const dentry_operations *op)
{
	WARN_ON_ONCE(d->d_op);
	WARN_ON_ONCE(d->d_flags & (DCACHE_OP_HASH | DCACHE_OP_COMPARE | DCACHE_OP_REVALIDATE |
				   DCACHE_OP_WEAK_REVALIDATE | DCACHE_OP_DELETE));
	d->d_op = op;
	if (!op)
		return;
	if (op->d_hash)
		d->d_flags |= DCACHE_OP_HASH;
	if (op->d_compare)
		d->d_flags |= DCACHE_OP_COMPARE;
	if (op->d_revalidate)
		d->d_flags |= DCACHE_OP_REVALIDATE;
	if (op->d_weak_revalidate)
		d->d_flags |= DCACHE_OP_WEAK_REVALIDATE;
	if (op->d_delete)
		d->d_flags |= DCACHE_OP_DELETE;
	if (op->d_prune)
		d->d_flags |= DCACHE_OP_PRUNE;
}

void d_update_parent_watched(dentry *d)
{
	inode *dir = d->d_parent->d_inode;
	if (dir && (dir->i_fsnotify_mask & FS_EVENT_ON_CHILD) && (dir->i_fsnotify_mask & FS_EVENTS_POSS_ON_CHILD))
		d->d_flags |= DCACHE_FSNOTIFY_PARENT_WATCHED;
	else
		d->d_flags &= ~DCACHE_FSNOTIFY_PARENT_WATCHED;
}

void __d_instantiate(dentry *d, inode *i)
{
	if (i) {
		if (i->i_flags & S_AUTOMOUNT)
			d->d_flags |= DCACHE_NEED_AUTOMOUNT;
		hlist_add_head(&d->d_alias, &i->i_dentry);
	}
	d->d_inode = i;
	dentry_rcuwalk_barrier(d);
	if (i)
		d_update_parent_watched(d);
}

void d_instantiate(dentry *d, inode *i)
{
	BUG_ON(!hlist_unhashed(&d->d_alias));
	__d_instantiate(d, i);
}

static bool same_name(const dentry *a, const dentry *parent, const hashed_name *name)
{
	return a->d_name.hash == name->hash && a->d_parent == parent && a->d_name.len == name->len &&
	       !memcmp(a->d_name.name, name->name, name->len);
}

dentry *__d_instantiate_unique(dentry *d, inode *i)
{
	if (!i) {
		__d_instantiate(d, nullptr);
		return nullptr;
	}
	for (hlist_node *n = i->i_dentry.first; n; n = n->next) {
		dentry *alias = hlist_entry(n, dentry, d_alias);
		if (same_name(alias, d->d_parent, &d->d_name))
			return dget_dlock(alias);
	}
	__d_instantiate(d, i);
	return nullptr;
}

dentry *d_instantiate_unique(dentry *d, inode *i)
{
	BUG_ON(!hlist_unhashed(&d->d_alias));
	dentry *result = __d_instantiate_unique(d, i);
	if (!result)
		return nullptr;
	BUG_ON(!d_unhashed(result));
	iput(i);
	return result;
}

dentry *dget_parent(dentry *d)
{
	dentry *parent = d->d_parent;
	BUG_ON(!parent->d_count);
	return dget_dlock(parent);
}

void dentry_lru_add(dentry *d)
{
	if (!list_empty(&d->d_lru))
		return;
	list_add(&d->d_lru, &d->d_sb->s_dentry_lru);
	d->d_sb->s_nr_dentry_unused++;
	dentry_stat.nr_unused++;
}

void dentry_lru_del(dentry *d)
{
	if (list_empty(&d->d_lru))
		return;
	list_del_init(&d->d_lru);
	d->d_flags &= ~DCACHE_SHRINK_LIST;
	d->d_sb->s_nr_dentry_unused--;
	dentry_stat.nr_unused--;
}

void dentry_lru_prune(dentry *d)
{
	if (list_empty(&d->d_lru))
		return;
	if (d->d_flags & DCACHE_OP_PRUNE)
		d->d_op->d_prune(d);
	dentry_lru_del(d);
}

void dentry_lru_move_list(dentry *d, list_head *list)
{
	if (list_empty(&d->d_lru)) {
		list_add_tail(&d->d_lru, list);
		d->d_sb->s_nr_dentry_unused++;
		dentry_stat.nr_unused++;
	} else {
		list_move_tail(&d->d_lru, list);
	}
}

void __d_shrink(dentry *d)
{
	if (d_unhashed(d))
		return;
	/* next stays, so that a walker standing on d still reaches the rest of the chain. */
	*d->d_hash.pprev = d->d_hash.next;
	if (d->d_hash.next)
		d->d_hash.next->pprev = d->d_hash.pprev;
	d->d_hash.pprev = nullptr;
}

void __d_drop(dentry *d)
{
	if (d_unhashed(d))
		return;
	__d_shrink(d);
	dentry_rcuwalk_barrier(d);
}

void d_drop(dentry *d) { __d_drop(d); }

static void __d_free(rcu_callback *head)
{
	dentry *d = container_of(head, dentry, d_rcu);
	WARN_ON_ONCE(!hlist_unhashed(&d->d_alias));
	if (dname_external(d))
		kfree(const_cast<unsigned char *>(d->d_name.name));
	kmem_cache_free(dentry_cache, d);
}

void d_free(dentry *d)
{
	BUG_ON(d->d_count);
	{
		guard<irqsave> g;
		nr_dentry--;
	}
	if (d->d_op && d->d_op->d_release)
		d->d_op->d_release(d);
	if (d->d_flags & DCACHE_RCUACCESS)
		call_rcu_sched(&d->d_rcu, __d_free);
	else
		__d_free(&d->d_rcu);
}

/* Lets the inode go; with bump, lock-free walkers are told before the inode reference is dropped. */
static void dentry_iput(dentry *d, bool bump)
{
	inode *i = d->d_inode;
	if (!i)
		return;
	d->d_inode = nullptr;
	hlist_del_init(&d->d_alias);
	if (bump)
		dentry_rcuwalk_barrier(d);
	if (!i->i_nlink)
		fsnotify_inoderemove(i);
	if (d->d_op && d->d_op->d_iput)
		d->d_op->d_iput(d, i);
	else
		iput(i);
}

static dentry *d_kill(dentry *d)
{
	dentry *parent = IS_ROOT(d) ? nullptr : d->d_parent;
	list_del(&d->d_child);
	d->d_flags |= DCACHE_DENTRY_KILLED;
	dentry_iput(d, false);
	d_free(d);
	return parent;
}

dentry *dentry_kill(dentry *d)
{
	d->d_count = 0;
	dentry_lru_prune(d);
	__d_drop(d);
	return d_kill(d);
}

void dput(dentry *d)
{
	while (d) {
		BUG_ON(!d->d_count);
		if (d->d_count > 1) {
			d->d_count--;
			return;
		}
		/* The filesystem is asked even about an unhashed dentry, which goes anyway. */
		bool refused = (d->d_flags & DCACHE_OP_DELETE) && d->d_op->d_delete(d);
		bool kill = refused || d_unhashed(d);
		if (!kill) {
			d->d_flags |= DCACHE_REFERENCED;
			dentry_lru_add(d);
			d->d_count = 0;
			return;
		}
		/* The parent loses the reference its child held. */
		d = dentry_kill(d);
	}
}

void d_delete(dentry *d)
{
	bool isdir = S_ISDIR(d->d_inode->i_mode);
	if (d->d_count == 1) {
		d->d_flags &= ~DCACHE_CANT_MOUNT;
		dentry_iput(d, true);
	} else {
		__d_drop(d);
	}
	fsnotify_nameremove(d, isdir);
}

dentry *__d_find_alias(inode *i, bool want_discon)
{
	for (;;) {
		dentry *discon = nullptr;
		for (hlist_node *n = i->i_dentry.first; n; n = n->next) {
			dentry *alias = hlist_entry(n, dentry, d_alias);
			if (!S_ISDIR(i->i_mode) && d_unhashed(alias))
				continue;
			if (IS_ROOT(alias) && (alias->d_flags & DCACHE_DISCONNECTED))
				discon = alias;
			else if (!want_discon)
				return dget_dlock(alias);
		}
		if (!discon)
			return nullptr;
		if ((S_ISDIR(i->i_mode) || !d_unhashed(discon)) && IS_ROOT(discon) &&
		    (discon->d_flags & DCACHE_DISCONNECTED))
			return dget_dlock(discon);
	}
}

dentry *d_find_alias(inode *i)
{
	if (hlist_empty(&i->i_dentry))
		return nullptr;
	return __d_find_alias(i, false);
}

dentry *d_find_any_alias(inode *i)
{
	if (hlist_empty(&i->i_dentry))
		return nullptr;
	return dget_dlock(hlist_entry(i->i_dentry.first, dentry, d_alias));
}

void d_prune_aliases(inode *i)
{
restart:
	for (hlist_node *n = i->i_dentry.first; n; n = n->next) {
		dentry *alias = hlist_entry(n, dentry, d_alias);
		if (alias->d_count)
			continue;
		dget_dlock(alias);
		__d_drop(alias);
		dput(alias);
		goto restart;
	}
}

int d_validate(dentry *d, dentry *parent)
{
	dentry *child;
	list_for_each_entry(child, &parent->d_subdirs, d_child)
		if (child == d) {
			dget_dlock(d);
			return 1;
		}
	return 0;
}
