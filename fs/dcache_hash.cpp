/*
 * The dentry hash: finding a child by (parent, name), moving a dentry to
 * a new name and parent, and the splices through which a filesystem's
 * lookup hands back an inode while each directory inode keeps at most one
 * dentry. Also the caches' start-up.
 *
 * Chains gain entries only at the head, after name, parent and inode are
 * set; every change of a hashed dentry moves its d_seq; every move is
 * inside a rename_lock write section, so a reader that saw nothing
 * repeats its lookup when rename_lock moved.
 */
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/large_hash.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "internal.h"

constinit seqcount rename_lock;
constinit hlist_head *dentry_hashtable;
constinit unsigned d_hash_shift, d_hash_mask;
constinit unsigned long dhash_entries;
constinit kmem_cache *names_cachep;

static int __init set_dhash_entries(char *str)
{
	if (!str)
		return 0;
	dhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("dhash_entries=", set_dhash_entries, 061);

hlist_head *d_hash(const dentry *parent, u32 hash)
{
	/* The parent's address in cache lines, so that equal names in different directories spread. */
	hash += (unsigned long)parent / 64;
	hash = hash + (hash >> d_hash_shift);
	return dentry_hashtable + (hash & d_hash_mask);
}

void dcache_init_early()
{
	dentry_hashtable = static_cast<hlist_head *>(alloc_large_system_hash(
		"Dentry cache", sizeof(hlist_head), dhash_entries, 13, HASH_EARLY, &d_hash_shift, &d_hash_mask, 0, 0));
	for (unsigned i = 0; i <= d_hash_mask; i++)
		dentry_hashtable[i].first = nullptr;
}

void vfs_caches_init_early()
{
	dcache_init_early();
	inode_init_early();
}

void vfs_caches_init(unsigned long mempages)
{
	/* Open files may take what is left after what the kernel holds already, and half as much again. */
	unsigned long reserve = min((mempages - nr_free_pages()) * 3 / 2, mempages - 1);
	mempages -= reserve;
	names_cachep = kmem_cache_create("names_cache", PATH_MAX, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	dcache_init();
	inode_init();
	files_init(mempages);
	mnt_init();
	bdev_cache_init();
	chrdev_init();
}

void _d_rehash(dentry *d)
{
	d->d_flags |= DCACHE_RCUACCESS;
	hlist_add_head(&d->d_hash, d_hash(d->d_parent, d->d_name.hash));
}

void d_rehash(dentry *d)
{
	BUG_ON(!d_unhashed(d));
	_d_rehash(d);
}

void d_add(dentry *d, inode *i)
{
	d_instantiate(d, i);
	d_rehash(d);
}

dentry *__d_lookup(const dentry *parent, const hashed_name *name)
{
	for (hlist_node *n = d_hash(parent, name->hash)->first; n; n = n->next) {
		dentry *d = hlist_entry(n, dentry, d_hash);
		if (d->d_name.hash != name->hash || d->d_parent != parent || d_unhashed(d))
			continue;
		if (parent->d_flags & DCACHE_OP_COMPARE) {
			if (parent->d_op->d_compare(parent, parent->d_inode, d, d->d_inode, d->d_name.len,
						    reinterpret_cast<const char *>(d->d_name.name), name))
				continue;
		} else if (d->d_name.len != name->len || memcmp(d->d_name.name, name->name, name->len)) {
			continue;
		}
		return dget_dlock(d);
	}
	return nullptr;
}

dentry *d_lookup(const dentry *parent, const hashed_name *name)
{
	dentry *d;
	unsigned seq;
	do {
		seq = read_seqcount_begin(&rename_lock);
		d = __d_lookup(parent, name);
	} while (!d && read_seqcount_retry(&rename_lock, seq));
	return d;
}

/* 0 the names match, 1 they differ, 2 the candidate changed under us. */
static int slow_dentry_cmp(const dentry *parent, inode *dir, dentry *d, unsigned seq, const hashed_name *name)
{
	unsigned len = d->d_name.len;
	const char *str = reinterpret_cast<const char *>(d->d_name.name);
	if (read_seqcount_retry(&d->d_seq, seq))
		return 2;
	return parent->d_op->d_compare(parent, dir, d, d->d_inode, len, str, name) ? 1 : 0;
}

dentry *__d_lookup_rcu(const dentry *parent, const hashed_name *name, unsigned *seqp, inode *dir)
{
	for (hlist_node *n = d_hash(parent, name->hash)->first; n; n = n->next) {
		dentry *d = hlist_entry(n, dentry, d_hash);
	seqretry:
		unsigned seq = __atomic_load_n(&d->d_seq.sequence, __ATOMIC_RELAXED) & ~1u;
		seqcount_fence();
		if (d->d_parent != parent || d_unhashed(d))
			continue;
		*seqp = seq;
		if (parent->d_flags & DCACHE_OP_COMPARE) {
			if (d->d_name.hash != name->hash)
				continue;
			switch (slow_dentry_cmp(parent, dir, d, seq, name)) {
			case 0:
				return d;
			case 1:
				continue;
			default:
				goto seqretry;
			}
		}
		if (d->d_name.hash == name->hash && d->d_name.len == name->len &&
		    !memcmp(d->d_name.name, name->name, name->len))
			return d;
	}
	return nullptr;
}

dentry *d_hash_and_lookup(dentry *dir, hashed_name *name)
{
	name->hash = full_name_hash(name->name, name->len);
	if (dir->d_flags & DCACHE_OP_HASH) {
		int err = dir->d_op->d_hash(dir, dir->d_inode, name);
		if (err < 0)
			return ERR_PTR<dentry>(err);
	}
	return d_lookup(dir, name);
}

unsigned long find_inode_number(dentry *dir, hashed_name *name)
{
	dentry *d = d_hash_and_lookup(dir, name);
	if (IS_ERR_OR_NULL(d))
		return 0;
	unsigned long ino = d->d_inode ? d->d_inode->i_ino : 0;
	dput(d);
	return ino;
}

dentry *d_ancestor(dentry *p1, dentry *p2)
{
	for (dentry *p = p2; !IS_ROOT(p); p = p->d_parent)
		if (p->d_parent == p1)
			return p;
	return nullptr;
}

int is_subdir(dentry *new_dentry, dentry *old_dentry)
{
	if (new_dentry == old_dentry)
		return 1;
	int result;
	unsigned seq;
	do {
		seq = read_seqcount_begin(&rename_lock);
		result = d_ancestor(old_dentry, new_dentry) ? 1 : 0;
	} while (read_seqcount_retry(&rename_lock, seq));
	return result;
}

template <typename T> static inline void swap_values(T &a, T &b)
{
	T t = a;
	a = b;
	b = t;
}

/* d ends with target's name; target keeps a name of its own (its old one, or d's). */
static void switch_names(dentry *d, dentry *target)
{
	unsigned char *dname = const_cast<unsigned char *>(d->d_name.name);
	unsigned char *tname = const_cast<unsigned char *>(target->d_name.name);
	if (dname_external(target)) {
		if (dname_external(d)) {
			d->d_name.name = tname;
			target->d_name.name = dname;
		} else {
			memcpy(target->d_iname, dname, d->d_name.len + 1);
			d->d_name.name = tname;
			target->d_name.name = target->d_iname;
		}
	} else if (dname_external(d)) {
		memcpy(d->d_iname, tname, target->d_name.len + 1);
		target->d_name.name = dname;
		d->d_name.name = d->d_iname;
	} else {
		memcpy(d->d_iname, tname, target->d_name.len + 1);
		d->d_name.len = target->d_name.len;
		return;
	}
	swap_values(d->d_name.len, target->d_name.len);
}

/* Inside a rename_lock write section. */
static void __d_move(dentry *d, dentry *target)
{
	if (!d->d_inode)
		printk(KERN_WARNING "VFS: moving negative dcache entry\n");
	BUG_ON(d_ancestor(d, target));
	BUG_ON(d_ancestor(target, d));

	write_seqcount_begin(&d->d_seq);
	write_seqcount_begin(&target->d_seq);

	__d_shrink(d);
	d->d_flags |= DCACHE_RCUACCESS;
	hlist_add_head(&d->d_hash, d_hash(target->d_parent, target->d_name.hash));
	/* The target's last dput kills it. */
	__d_shrink(target);

	list_del(&d->d_child);
	list_del(&target->d_child);

	switch_names(d, target);
	swap_values(d->d_name.hash, target->d_name.hash);

	if (IS_ROOT(d)) {
		d->d_parent = target->d_parent;
		target->d_parent = target;
		INIT_LIST_HEAD(&target->d_child);
	} else {
		swap_values(d->d_parent, target->d_parent);
		list_add(&target->d_child, &target->d_parent->d_subdirs);
	}
	list_add(&d->d_child, &d->d_parent->d_subdirs);

	write_seqcount_end(&target->d_seq);
	write_seqcount_end(&d->d_seq);
	d_update_parent_watched(d);
}

void d_move(dentry *d, dentry *target)
{
	guard<seqcount_write> g(&rename_lock);
	__d_move(d, target);
}

void dentry_update_name_case(dentry *d, const hashed_name *name)
{
	BUG_ON(!mutex_is_locked(&d->d_parent->d_inode->i_mutex));
	BUG_ON(d->d_name.len != name->len);
	guard<seqcount_write> g(&d->d_seq);
	memcpy(const_cast<unsigned char *>(d->d_name.name), name->name, name->len);
}

dentry *d_splice_alias(inode *i, dentry *d)
{
	if (IS_ERR(i))
		return reinterpret_cast<dentry *>(i);
	if (i && S_ISDIR(i->i_mode)) {
		dentry *alias = __d_find_alias(i, true);
		if (alias) {
			BUG_ON(!(alias->d_flags & DCACHE_DISCONNECTED));
			d_move(alias, d);
			iput(i);
			return alias;
		}
		__d_instantiate(d, i);
	} else {
		d_instantiate(d, i);
	}
	d_rehash(d);
	return nullptr;
}

/* anon, a disconnected tree top, takes d's place in the tree; inside a rename_lock write section. */
static void __d_materialise_dentry(dentry *d, dentry *anon)
{
	write_seqcount_begin(&d->d_seq);
	write_seqcount_begin(&anon->d_seq);
	dentry *dparent = d->d_parent;
	switch_names(anon, d);
	swap_values(d->d_name.hash, anon->d_name.hash);
	d->d_parent = d;
	list_del_init(&d->d_child);
	anon->d_parent = dparent;
	list_move(&anon->d_child, &dparent->d_subdirs);
	write_seqcount_end(&anon->d_seq);
	write_seqcount_end(&d->d_seq);
	anon->d_flags &= ~DCACHE_DISCONNECTED;
}

/* Moves a connected alias onto d when its parents can be locked without waiting; inside rename_lock. */
static dentry *__d_unalias(dentry *d, dentry *alias)
{
	mutex *m1 = nullptr, *m2 = nullptr;
	dentry *ret = ERR_PTR<dentry>(-EBUSY);
	if (alias->d_parent != d->d_parent) {
		if (!mutex_trylock(&d->d_sb->s_vfs_rename_mutex))
			goto out;
		m1 = &d->d_sb->s_vfs_rename_mutex;
		if (!mutex_trylock(&alias->d_parent->d_inode->i_mutex))
			goto out;
		m2 = &alias->d_parent->d_inode->i_mutex;
	}
	if (!d_mountpoint(alias)) {
		__d_move(alias, d);
		ret = alias;
	}
out:
	if (m2)
		mutex_unlock(m2);
	if (m1)
		mutex_unlock(m1);
	return ret;
}

static DEFINE_RATELIMIT_STATE(loop_warnings, 5 * HZ, 10);

dentry *d_materialise_unique(dentry *d, inode *i)
{
	BUG_ON(!d_unhashed(d));
	dentry *actual;
	if (!i) {
		__d_instantiate(d, nullptr);
		_d_rehash(d);
		return nullptr;
	}
	if (S_ISDIR(i->i_mode)) {
		dentry *alias = __d_find_alias(i, false);
		if (alias) {
			bool spliced = false;
			{
				guard<seqcount_write> g(&rename_lock);
				if (d_ancestor(alias, d)) {
					actual = ERR_PTR<dentry>(-ELOOP);
				} else if (IS_ROOT(alias)) {
					__d_materialise_dentry(d, alias);
					spliced = true;
					actual = alias;
				} else {
					actual = __d_unalias(d, alias);
				}
			}
			if (spliced) {
				__d_drop(alias);
				_d_rehash(alias);
			} else if (IS_ERR(actual)) {
				if (PTR_ERR(actual) == -ELOOP && __ratelimit(&loop_warnings))
					printk(KERN_WARNING "VFS: Lookup of '%s' in %s %s would have caused loop\n",
					       d->d_name.name, d->d_sb->s_type->name, d->d_sb->s_id);
				dput(alias);
			}
			iput(i);
			return actual;
		}
	}
	actual = __d_instantiate_unique(d, i);
	if (!actual) {
		_d_rehash(d);
		return nullptr;
	}
	BUG_ON(!d_unhashed(actual));
	_d_rehash(actual);
	iput(i);
	return actual;
}

dentry *d_add_ci(dentry *d, inode *i, const hashed_name *name)
{
	hashed_name stored = *name;
	dentry *found = d_hash_and_lookup(d->d_parent, &stored);
	if (IS_ERR(found)) {
		iput(i);
		return found;
	}
	if (!found) {
		dentry *fresh = d_alloc(d->d_parent, &stored);
		if (!fresh) {
			iput(i);
			return ERR_PTR<dentry>(-ENOMEM);
		}
		found = d_splice_alias(i, fresh);
		if (found) {
			dput(fresh);
			return found;
		}
		return fresh;
	}
	if (found->d_inode) {
		if (found->d_inode != i) {
			BUG_ON(!is_bad_inode(i));
			BUG_ON(!is_bad_inode(found->d_inode));
		}
		iput(i);
		return found;
	}
	/* A hashed negative entry: out of the table first, so that the splice may hash it again. */
	__d_drop(found);
	dentry *alias = d_splice_alias(i, found);
	if (alias) {
		dput(found);
		return alias;
	}
	return found;
}

dentry *d_obtain_alias(inode *i)
{
	if (!i)
		return ERR_PTR<dentry>(-ESTALE);
	if (IS_ERR(i))
		return reinterpret_cast<dentry *>(i);
	dentry *res = d_find_any_alias(i);
	if (res)
		goto out_iput;
	{
		static constexpr unsigned char slash[] = "/";
		static constexpr hashed_name anon = { 0, 1, slash };
		dentry *tmp = __d_alloc(i->i_sb, &anon);
		if (!tmp) {
			res = ERR_PTR<dentry>(-ENOMEM);
			goto out_iput;
		}
		res = d_find_any_alias(i);
		if (res) {
			dput(tmp);
			goto out_iput;
		}
		tmp->d_flags |= DCACHE_DISCONNECTED;
		tmp->d_inode = i;
		hlist_add_head(&tmp->d_alias, &i->i_dentry);
		hlist_add_head(&tmp->d_hash, &i->i_sb->s_anon);
		return tmp;
	}
out_iput:
	iput(i);
	return res;
}
