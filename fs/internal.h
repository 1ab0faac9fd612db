/*
 * What the files of the filesystem core share and its tests reach: the
 * two hash tables, the dentry list bookkeeping and the kill step, and the
 * counters behind the statistics.
 */
#pragma once

#include <qarno/dcache.h>
#include <qarno/fs.h>

/* The inode hash ("Inode-cache"): 2^i_hash_shift buckets. */
extern hlist_head *inode_hashtable;
extern unsigned i_hash_shift, i_hash_mask;
/* The bucket index of (sb, hashval). */
unsigned long inode_hash(const super_block *sb, unsigned long hashval);

/* The dentry hash ("Dentry cache"). */
extern hlist_head *dentry_hashtable;
extern unsigned d_hash_shift, d_hash_mask;
hlist_head *d_hash(const dentry *parent, u32 hash);

/* Allocated dentries and inodes, and inodes on unused lists; may dip below 0 while racing, read clamped. */
extern int nr_dentry;
extern int nr_inodes, nr_inodes_unused;

/* The name lives in a block of its own. */
inline bool dname_external(const dentry *d) { return d->d_name.name != d->d_iname; }

/* Dentry kinds of life, for the hash, the moves and reclaim. */
void __d_instantiate(dentry *d, inode *i);
dentry *__d_find_alias(inode *i, bool want_discon);
dentry *__d_instantiate_unique(dentry *d, inode *i);
/* Inserts in the table (marking the dentry as seen by lock-free walkers). */
void _d_rehash(dentry *d);
/* Recomputes DCACHE_FSNOTIFY_PARENT_WATCHED from the parent's inode. */
void d_update_parent_watched(dentry *d);
/* Count 0 already: off its list, unhashed, killed; the parent it held, or null. */
dentry *dentry_kill(dentry *d);
void d_free(dentry *d);
/* Unhashes without moving the sequence count (nobody may walk to it any more). */
void __d_shrink(dentry *d);

/* The unused-list bookkeeping: the super block's count and dentry_stat.nr_unused move together. */
void dentry_lru_add(dentry *d);
void dentry_lru_del(dentry *d);
void dentry_lru_prune(dentry *d);
void dentry_lru_move_list(dentry *d, list_head *list);

/* Sizes of the two early tables when asked on the command line; 0 sizes them from memory. */
extern unsigned long dhash_entries, ihash_entries;
