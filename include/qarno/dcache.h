/*
 * Dentries: the names of the tree. A dentry binds (parent, name) to an
 * inode, or to nothing (negative: the name does not exist). Hashed
 * dentries are found by (parent, name) through one global table; unused
 * ones stay cached on their super block's LRU until reclaim, an unmount
 * or an invalidation kills them. Killing a dentry drops its reference on
 * its parent, so releases cascade up.
 *
 * Lifecycle: allocated (count 1, unhashed, negative) -> bound
 * (d_instantiate) -> hashed (d_rehash; DCACHE_RCUACCESS from then on) ->
 * unused (count 0, on the LRU) or killed -> freed, after a grace period
 * when it was ever hashed, because lock-free walkers may still read it.
 *
 * Locks: [R] rename_lock, a sequence count that moves around every move;
 * [q] d_seq: every change of a hashed dentry's name, parent, inode or
 * hashing moves it, odd while a change is under way. The per-dentry and
 * LRU locks are empty on this processor; nothing here sleeps but the
 * allocations, iput and the filesystem's operations.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/rcupdate.h>
#include <qarno/seqlock.h>
#include <qarno/types.h>

struct dentry;
struct inode;
struct path;
struct super_block;
struct vfsmount;
struct ctl_table;

/* One name component and its hash: the key of the dentry cache. */
struct hashed_name {
	u32 hash;
	u32 len;                  /* bytes, without a NUL */
	const unsigned char *name; /* not NUL-terminated at len when it points into a path */
};

/* The name hash: per byte, hash = (hash + (c << 4) + (c >> 4)) * 11. */
constexpr u32 full_name_hash(const unsigned char *name, unsigned len)
{
	u32 hash = 0;
	while (len--) {
		u32 c = *name++;
		hash = (hash + (c << 4) + (c >> 4)) * 11;
	}
	return hash;
}

/* Names shorter than this live in the dentry itself. */
constexpr unsigned DNAME_INLINE_LEN = 40;

/* d_flags. */
constexpr unsigned DCACHE_OP_HASH = 0x1, DCACHE_OP_COMPARE = 0x2, DCACHE_OP_REVALIDATE = 0x4,
		   DCACHE_OP_DELETE = 0x8, DCACHE_OP_PRUNE = 0x10, DCACHE_DISCONNECTED = 0x20,
		   DCACHE_REFERENCED = 0x40, DCACHE_RCUACCESS = 0x80, DCACHE_CANT_MOUNT = 0x100,
		   DCACHE_GENOCIDE = 0x200, DCACHE_SHRINK_LIST = 0x400, DCACHE_OP_WEAK_REVALIDATE = 0x800,
		   DCACHE_NFSFS_RENAMED = 0x1000, DCACHE_FSNOTIFY_PARENT_WATCHED = 0x4000,
		   DCACHE_MOUNTED = 0x10000, DCACHE_NEED_AUTOMOUNT = 0x20000, DCACHE_MANAGE_TRANSIT = 0x40000,
		   DCACHE_DENTRY_KILLED = 0x100000;
constexpr unsigned DCACHE_OP_FLAGS = DCACHE_OP_HASH | DCACHE_OP_COMPARE | DCACHE_OP_REVALIDATE |
				     DCACHE_OP_DELETE | DCACHE_OP_PRUNE | DCACHE_OP_WEAK_REVALIDATE;

/*
 * A filesystem's dentry operations; any slot may be null. Lookup tests
 * the DCACHE_OP_* flags that d_set_d_op sets, never the slots.
 */
struct dentry_operations {
	/* positive: still valid; 0: drop it; negative: an error */
	int (*d_revalidate)(dentry *d, unsigned flags);
	int (*d_weak_revalidate)(dentry *d, unsigned flags);
	/* may replace name->hash; 0 or a negative error */
	int (*d_hash)(const dentry *parent, const inode *dir, hashed_name *name);
	/* 0 when the candidate's name equals the wanted one */
	int (*d_compare)(const dentry *parent, const inode *dir, const dentry *d, const inode *i, unsigned len,
			 const char *str, const hashed_name *name);
	int (*d_delete)(const dentry *d);       /* nonzero: do not keep it cached once unused */
	void (*d_release)(dentry *d);           /* just before the memory goes */
	void (*d_prune)(dentry *d);             /* when taken off a list to be killed */
	void (*d_iput)(dentry *d, inode *i);    /* instead of iput */
	char *(*d_dname)(dentry *d, char *buf, int buflen);
	vfsmount *(*d_automount)(path *p);
	int (*d_manage)(dentry *d, bool rcu_walk);
};

struct dentry {
	unsigned d_flags;        /* DCACHE_* */
	seqcount d_seq;          /* [q] */
	hlist_node d_hash;       /* in a bucket or s_anon; pprev null = unhashed */
	dentry *d_parent;        /* itself for a root or a dentry without parent */
	hashed_name d_name;
	::inode *d_inode;        /* null: negative */
	unsigned char d_iname[DNAME_INLINE_LEN]; /* the last byte is always NUL */
	unsigned d_count;        /* 0: unused */
	const dentry_operations *d_op;
	super_block *d_sb;       /* [C] */
	unsigned long d_time;    /* the filesystem's revalidate keeps it */
	void *d_fsdata;
	list_head d_lru;         /* in s_dentry_lru or a disposal list; self-linked when in neither */
	union {
		list_head d_child;   /* in d_parent->d_subdirs */
		rcu_callback d_rcu;  /* once killed: the deferred free */
	};
	list_head d_subdirs;
	hlist_node d_alias;      /* in d_inode->i_dentry while d_inode is set */
};

/* The rename sequence: readers retry a walk that a move overlapped. */
extern seqcount rename_lock;

/* /proc/sys/fs/dentry-state: dentries, unused, age limit 45, and three words 0. */
struct dentry_stat_t {
	int nr_dentry;
	int nr_unused;
	int age_limit;
	int want_pages;
	int dummy[2];
};
extern dentry_stat_t dentry_stat;
/* Weighs the super-block shrinker's counts (/proc/sys/vm/vfs_cache_pressure). */
extern int sysctl_vfs_cache_pressure;

/* The caches' start-up: the hash table (early) and the "dentry" cache. */
void dcache_init_early();
void dcache_init();

/* Allocation and binding (fs/dcache.cpp). */
dentry *__d_alloc(super_block *sb, const hashed_name *name);
dentry *d_alloc(dentry *parent, const hashed_name *name);
dentry *d_alloc_name(dentry *parent, const char *name);
dentry *d_alloc_pseudo(super_block *sb, const hashed_name *name);
/* "/" bound to root_inode; null (and the inode put) when it cannot be had. */
dentry *d_make_root(inode *root_inode);
void d_set_d_op(dentry *d, const dentry_operations *op);
/* Takes over the caller's inode reference. */
void d_instantiate(dentry *d, inode *i);
dentry *d_instantiate_unique(dentry *d, inode *i);

inline dentry *dget_dlock(dentry *d)
{
	d->d_count++;
	return d;
}
inline dentry *dget(dentry *d)
{
	if (d)
		d->d_count++;
	return d;
}
dentry *dget_parent(dentry *d);
void dput(dentry *d);
void d_delete(dentry *d);
void __d_drop(dentry *d);
void d_drop(dentry *d);
dentry *d_find_alias(inode *i);
dentry *d_find_any_alias(inode *i);
void d_prune_aliases(inode *i);
int d_validate(dentry *d, dentry *parent);

inline bool d_unhashed(const dentry *d) { return hlist_unhashed(&d->d_hash); }
inline bool d_unlinked(const dentry *d) { return d_unhashed(d) && d->d_parent != d; }
inline bool IS_ROOT(const dentry *d) { return d == d->d_parent; }
inline bool d_mountpoint(const dentry *d) { return d->d_flags & DCACHE_MOUNTED; }
inline bool d_managed(const dentry *d) { return d->d_flags & (DCACHE_MOUNTED | DCACHE_NEED_AUTOMOUNT | DCACHE_MANAGE_TRANSIT); }

/* Hash, lookup, moves and splicing. */
void d_rehash(dentry *d);
/* Binds and hashes a new name, as a lookup or create does. */
void d_add(dentry *d, inode *i);
/* The child named with a new reference, or null. */
dentry *d_lookup(const dentry *parent, const hashed_name *name);
dentry *__d_lookup(const dentry *parent, const hashed_name *name);
/* No reference: *seqp is the child's d_seq, to be checked before trusting what was read. */
dentry *__d_lookup_rcu(const dentry *parent, const hashed_name *name, unsigned *seqp, inode *dir);
/* null, the dentry, or the hash operation's error as an error pointer. */
dentry *d_hash_and_lookup(dentry *dir, hashed_name *name);
unsigned long find_inode_number(dentry *dir, hashed_name *name);
void d_move(dentry *d, dentry *target);
void dentry_update_name_case(dentry *d, const hashed_name *name);
dentry *d_splice_alias(inode *i, dentry *d);
dentry *d_materialise_unique(dentry *d, inode *i);
dentry *d_add_ci(dentry *d, inode *i, const hashed_name *name);
dentry *d_obtain_alias(inode *i);
dentry *d_ancestor(dentry *p1, dentry *p2);
int is_subdir(dentry *new_dentry, dentry *old_dentry);

/* Reclaim, invalidation and the tree walks. */
void prune_dcache_sb(super_block *sb, int count);
void shrink_dcache_sb(super_block *sb);
void shrink_dcache_parent(dentry *parent);
/* 0 when now unhashed, -EBUSY for a directory or mount point others use. */
int d_invalidate(dentry *d);
int have_submounts(dentry *parent);
void d_genocide(dentry *root);
/* The caller holds s_umount for writing. */
void shrink_dcache_for_umount(super_block *sb);
int proc_nr_dentry(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

/*
 * Path texts (fs/d_path.cpp), built backwards from the end of buf: a
 * pointer into buf, or an error pointer (-ENAMETOOLONG).
 */
/* From the task's root; " (deleted)" follows an unlinked name; the global top when not below the root. */
char *d_path(const path *p, char *buf, int buflen);
/* Relative to root: null when p is not below it. */
char *__d_path(const path *p, const path *root, char *buf, int buflen);
/* From the top of the mount tree: -EINVAL when p's mount is in no namespace. */
char *d_absolute_path(const path *p, char *buf, int buflen);
/* Inside d's own filesystem; dentry_path appends "//deleted" to an unlinked one. */
char *dentry_path_raw(dentry *d, char *buf, int buflen);
char *dentry_path(dentry *d, char *buf, int buflen);
/* For a d_dname: the formatted text (at most 63 bytes) at the end of buf. */
char *dynamic_dname(dentry *d, char *buf, int buflen, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
