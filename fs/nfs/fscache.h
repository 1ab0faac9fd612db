/*
 * What the two halves of the NFS glue to the caching layer share: the
 * cookie definitions of the three index levels (fscache_index.cpp) and
 * the superblock's key record, which the key tree (fscache.cpp) orders
 * and the "NFS.super" key hands to the cache byte for byte.
 */
#pragma once

#include <qarno/fscache.h>
#include <qarno/rbtree.h>
#include <qarno/types.h>

struct nfs_client;

extern fscache_netfs nfs_fscache_netfs;
extern const fscache_cookie_def nfs_fscache_server_index_def;
extern const fscache_cookie_def nfs_fscache_super_index_def;
extern const fscache_cookie_def nfs_fscache_inode_object_def;

/* The superblock flags a cache index tells apart: read-only, nosuid, nodev, noexec, sync. */
constexpr unsigned long NFS_MS_MASK = 0x1f;

/*
 * The 64 bytes that tell one superblock's cache index from another's: the
 * uniquifier's first three bytes sit in its tail and the rest run past it.
 */
struct nfs_fscache_key_block {
	u32 s_flags;   /* superblock flags & NFS_MS_MASK */
	u32 pad0;
	u64 fsid_major, fsid_minor;
	u32 flags;     /* NFS_MOUNT_* */
	u32 rsize, wsize;
	u32 acregmin, acregmax, acdirmin, acdirmax; /* jiffies */
	u32 pad1;
	u32 au_flavor;
	u8 uniq_len;
	char uniquifier[3];
} __attribute__((packed, aligned(8)));
static_assert(sizeof(nfs_fscache_key_block) == 64 && __builtin_offsetof(nfs_fscache_key_block, fsid_major) == 8 &&
	      __builtin_offsetof(nfs_fscache_key_block, flags) == 24 &&
	      __builtin_offsetof(nfs_fscache_key_block, au_flavor) == 56 &&
	      __builtin_offsetof(nfs_fscache_key_block, uniq_len) == 60 &&
	      __builtin_offsetof(nfs_fscache_key_block, uniquifier) == 61);

/* One per superblock that asked for caching, owned by its nfs_server; allocated zeroed. */
struct nfs_fscache_superblock_key {
	rb_node node;               /* in the tree of every such key */
	::nfs_client *nfs_client;
	nfs_fscache_key_block key;  /* the uniquifier's bytes run on past it */
};
static_assert(__builtin_offsetof(nfs_fscache_superblock_key, key) % 8 == 0);

/* The "NFS.fh" auxiliary data: a cached copy whose stored data differs is obsolete. */
struct nfs_fscache_inode_auxdata {
	u32 mtime_sec, mtime_nsec;
	u32 ctime_sec, ctime_nsec;
	u64 size;
	u64 change_attr; /* version 4 only */
} __attribute__((packed));
static_assert(sizeof(nfs_fscache_inode_auxdata) == 32);
