/*
 * The NFS client's use of the local caching layer: a cookie per client,
 * per superblock that asked for caching ("fsc", "fsc=UNIQ") and per
 * regular file open for reading only, and the page hooks of reading,
 * release and invalidation. A file opened for writing stops being cached
 * until its inode is made again.
 *
 * Locks: the superblock key tree is only touched by code that does not
 * sleep (one processor, no preemption, no interrupt handler touches it);
 * an inode's cookie changes under its FS-Cache switch, a bit lock.
 */
#include "fscache.h"
#include "internal.h"
#include <qarno/bitops.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>

/* ---- clients ---- */

void nfs_fscache_get_client_cookie(nfs_client *clp)
{
	// Without a primary index there is no parent for the client's cookie; the null pointer then
	// marks the client as uncached.
	clp->fscache = nfs_fscache_netfs.primary_index
			       ? __fscache_acquire_cookie(nfs_fscache_netfs.primary_index, &nfs_fscache_server_index_def, clp)
			       : nullptr;
}

void nfs_fscache_release_client_cookie(nfs_client *clp)
{
	// The false argument keeps the stored data for later use; true, as in
	// nfs_fscache_zap_inode_cookie, retires the object and discards its data.
	__fscache_relinquish_cookie(clp->fscache, false);
	clp->fscache = nullptr;
}

/* ---- superblocks ---- */

static constinit rb_root nfs_fscache_keys = {};

/* Client address, then the block, then the uniquifier over a's length. */
static int nfs_fscache_key_cmp(const nfs_fscache_superblock_key *a, const nfs_fscache_superblock_key *b)
{
	if (a->nfs_client != b->nfs_client)
		return (unsigned long)a->nfs_client < (unsigned long)b->nfs_client ? -1 : 1;
	// memcmp sees any padding too, which is one reason for allocating keys zeroed. uniq_len is
	// part of this block, so past this test both uniquifiers have the same length.
	int diff = memcmp(&a->key, &b->key, sizeof(a->key));
	if (diff)
		return diff;
	return memcmp(a->key.uniquifier, b->key.uniquifier, a->key.uniq_len);
}

void nfs_fscache_get_super_cookie(super_block *sb, const char *uniq, int ulen)
{
	nfs_server *nfss = NFS_SB(sb);
	// Cleared first, so that an early return, after a failed allocation or a duplicate key, leaves
	// the mount uncached rather than with stale pointers.
	nfss->fscache_key = nullptr;
	nfss->fscache = nullptr;
	if (!uniq) {
		uniq = "";
		ulen = 1;
	}
	/* the length is one byte of the key */
	if (ulen > 255)
		ulen = 255;
	// The uniquifier's bytes sit behind the struct in the same allocation, hence the added ulen.
	nfs_fscache_superblock_key *key =
		static_cast<nfs_fscache_superblock_key *>(kmalloc(sizeof(*key) + ulen, GFP_KERNEL | __GFP_ZERO));
	if (!key)
		return;
	key->nfs_client = nfss->nfs_client;
	key->key.s_flags = (u32)(sb->s_flags & NFS_MS_MASK);
	key->key.fsid_major = nfss->fsid.major;
	key->key.fsid_minor = nfss->fsid.minor;
	key->key.flags = nfss->flags;
	key->key.rsize = nfss->rsize;
	key->key.wsize = nfss->wsize;
	key->key.acregmin = nfss->acregmin;
	key->key.acregmax = nfss->acregmax;
	key->key.acdirmin = nfss->acdirmin;
	key->key.acdirmax = nfss->acdirmax;
	key->key.au_flavor = nfss->client->cl_auth->au_flavor;
	// The limit above keeps this cast exact: a length of 300 becomes 255, where the cast alone
	// would give 44 and leave the later bytes out of comparisons.
	key->key.uniq_len = (u8)ulen;
	memcpy(key->key.uniquifier, uniq, ulen);

	rb_node **p = &nfs_fscache_keys.node, *parent = nullptr;
	while (*p) {
		parent = *p;
		int diff = nfs_fscache_key_cmp(key, rb_entry(parent, nfs_fscache_superblock_key, node));
		// An equal key means that another superblock with the same client, file system and options
		// holds these cache objects. The newcomer goes uncached; a different uniquifier would tell
		// the two apart.
		if (diff == 0) {
			kfree(key);
			printk(KERN_WARNING "NFS: Cache request denied due to non-unique superblock keys\n");
			return;
		}
		p = diff < 0 ? &parent->left : &parent->right;
	}
	rb_link_node(&key->node, parent, p);
	rb_insert_color(&key->node, &nfs_fscache_keys);
	nfss->fscache_key = key;
	nfss->fscache = __fscache_acquire_cookie(nfss->nfs_client->fscache, &nfs_fscache_super_index_def, nfss);
}

void nfs_fscache_release_super_cookie(super_block *sb)
{
	nfs_server *nfss = NFS_SB(sb);
	__fscache_relinquish_cookie(nfss->fscache, false);
	nfss->fscache = nullptr;
	// fscache_key is set only once the key is linked into the tree, so a mount that was denied
	// caching skips the erase.
	if (nfss->fscache_key) {
		nfs_fscache_superblock_key *key = static_cast<nfs_fscache_superblock_key *>(nfss->fscache_key);
		rb_erase(&key->node, &nfs_fscache_keys);
		kfree(key);
		nfss->fscache_key = nullptr;
	}
}

/* ---- files ---- */

void nfs_fscache_init_inode_cookie(inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	nfsi->fscache = nullptr;
	// This only permits caching; the cookie itself is acquired at a read-only open, in
	// nfs_fscache_set_inode_cookie.
	if (S_ISREG(i->i_mode))
		set_bit(NFS_INO_FSCACHE, &nfsi->flags);
}

void nfs_fscache_release_inode_cookie(inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	__fscache_relinquish_cookie(nfsi->fscache, false);
	nfsi->fscache = nullptr;
}

void nfs_fscache_zap_inode_cookie(inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	__fscache_relinquish_cookie(nfsi->fscache, true);
	nfsi->fscache = nullptr;
}

static void nfs_fscache_inode_lock(inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	// The wait ends when the bit is cleared, but another task may set it again first, so the
	// test-and-set has to be retried.
	while (test_and_set_bit(NFS_INO_FSCACHE_LOCK, &nfsi->flags))
		out_of_line_wait_on_bit(&nfsi->flags, NFS_INO_FSCACHE_LOCK, fscache_wait_bit, TASK_UNINTERRUPTIBLE);
}

static void nfs_fscache_inode_unlock(inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	// The bit must be clear before the wake-up, or a woken waiter would find it set and go back to
	// sleep.
	clear_bit(NFS_INO_FSCACHE_LOCK, &nfsi->flags);
	wake_up_bit(&nfsi->flags, NFS_INO_FSCACHE_LOCK);
}

/* Caching ends for the inode's life: its cached data is discarded. */
static void nfs_fscache_disable_inode_cookie(inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	// Clearing the switch makes this last: nfs_fscache_enable_inode_cookie does nothing without
	// it, and a later read-only open does not set it again.
	clear_bit(NFS_INO_FSCACHE, &nfsi->flags);
	if (nfsi->fscache) {
		// Pages are detached while the cookie still exists, since the call needs it to find what
		// the cache holds of them.
		__fscache_uncache_all_inode_pages(nfsi->fscache, i);
		__fscache_relinquish_cookie(nfsi->fscache, true);
		nfsi->fscache = nullptr;
	}
}

static void nfs_fscache_enable_inode_cookie(inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	// A cookie from an earlier open is kept. The switch is tested again under the lock, as a
	// writer may have cleared it after the unlocked test in nfs_fscache_set_inode_cookie.
	if (nfsi->fscache || !test_bit(NFS_INO_FSCACHE, &nfsi->flags))
		return;
	nfs_server *nfss = NFS_SB(i->i_sb);
	if (nfss->options & NFS_OPTION_FSCACHE)
		nfsi->fscache = __fscache_acquire_cookie(nfss->fscache, &nfs_fscache_inode_object_def, nfsi);
}

void nfs_fscache_set_inode_cookie(inode *i, ::file *filp)
{
	if (!test_bit(NFS_INO_FSCACHE, &NFS_I(i)->flags))
		return;
	nfs_fscache_inode_lock(i);
	if ((filp->f_flags & O_ACCMODE) != O_RDONLY)
		nfs_fscache_disable_inode_cookie(i);
	else
		nfs_fscache_enable_inode_cookie(i);
	nfs_fscache_inode_unlock(i);
}

void nfs_fscache_reset_inode_cookie(inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	nfs_fscache_inode_lock(i);
	// Retires the object with its data and starts an empty one under the same superblock cookie.
	// An inode that has no cookie does not gain one here.
	if (nfsi->fscache) {
		__fscache_relinquish_cookie(nfsi->fscache, true);
		nfsi->fscache = __fscache_acquire_cookie(NFS_SB(i->i_sb)->fscache, &nfs_fscache_inode_object_def, nfsi);
	}
	nfs_fscache_inode_unlock(i);
}

void nfs_fscache_invalidate(inode *i)
{
	if (NFS_I(i)->fscache)
		__fscache_invalidate(NFS_I(i)->fscache);
}

void nfs_fscache_wait_on_invalidate(inode *i)
{
	if (NFS_I(i)->fscache)
		__fscache_wait_on_invalidate(NFS_I(i)->fscache);
}

/* ---- pages ---- */

int nfs_fscache_release_page(page *pg, gfp_t gfp)
{
	// The result is 1 when the page may be freed and 0 when the cache still needs it;
	// nfs_release_page passes it on.
	if (!PageFsCache(pg))
		return 1;
	inode *i = pg->mapping->host;
	fscache_cookie *cookie = NFS_I(i)->fscache;
	if (!cookie) {
		/* nothing holds the page for a cache any more */
		ClearPageFsCache(pg);
		return 1;
	}
	if (!__fscache_maybe_release_page(cookie, pg, gfp))
		return 0;
	nfs_add_fscache_stats(i, NFSIOS_FSCACHE_PAGES_UNCACHED, 1);
	return 1;
}

void __nfs_fscache_invalidate_page(page *pg, inode *i)
{
	fscache_cookie *cookie = NFS_I(i)->fscache;
	if (!cookie) {
		ClearPageFsCache(pg);
		return;
	}
	// The cache may still be storing this page, so that write must end before the page is
	// detached.
	__fscache_wait_on_page_write(cookie, pg);
	__fscache_uncache_page(cookie, pg);
	nfs_add_fscache_stats(i, NFSIOS_FSCACHE_PAGES_UNCACHED, 1);
}

/* The cache finished a page it took: up to date, or read from the server after all. */
static void nfs_readpage_from_fscache_complete(page *pg, void *context, int error)
{
	// The page is still locked when the cache finishes. Success unlocks it here; after an error
	// the lock is left to nfs_readpage_async.
	if (!error) {
		set_page_bit(pg, PG_uptodate);
		unlock_page(pg);
		return;
	}
	/* a read that cannot start has unlocked the page itself */
	nfs_readpage_async(static_cast<nfs_open_context *>(context), pg->mapping->host, pg);
}

int __nfs_readpage_from_fscache(nfs_open_context *ctx, inode *i, page *pg)
{
	fscache_cookie *cookie = NFS_I(i)->fscache;
	int ret = cookie ? __fscache_read_or_alloc_page(cookie, pg, nfs_readpage_from_fscache_complete, ctx, GFP_KERNEL)
			 : -ENOBUFS;
	// Tells the caller what is left to do: 0 means that the cache took the page and finishes it
	// through the callback, 1 that it must be read from the server, and a negative value is an
	// error. A missing cookie is treated as -ENOBUFS and so gives 1.
	switch (ret) {
	case 0:
		nfs_add_fscache_stats(i, NFSIOS_FSCACHE_PAGES_READ_OK, 1);
		return 0;
	case -ENOBUFS:
	case -ENODATA:
		nfs_add_fscache_stats(i, NFSIOS_FSCACHE_PAGES_READ_FAIL, 1);
		return 1;
	default:
		nfs_add_fscache_stats(i, NFSIOS_FSCACHE_PAGES_READ_FAIL, 1);
		return ret;
	}
}

int __nfs_readpages_from_fscache(nfs_open_context *ctx, inode *i, address_space *mapping, list_head *pages,
				 unsigned *nr_pages)
{
	fscache_cookie *cookie = NFS_I(i)->fscache;
	unsigned npages = *nr_pages;
	int ret = cookie ? __fscache_read_or_alloc_pages(cookie, mapping, pages, nr_pages,
							 nfs_readpage_from_fscache_complete, ctx, mapping_gfp_mask(mapping))
			 : -ENOBUFS;
	// The cache lowers *nr_pages by the pages it takes. If 8 were asked for and 3 remain, 5 count
	// as read and 3 as failed, whatever ret says.
	if (*nr_pages < npages)
		nfs_add_fscache_stats(i, NFSIOS_FSCACHE_PAGES_READ_OK, npages - *nr_pages);
	if (*nr_pages > 0)
		nfs_add_fscache_stats(i, NFSIOS_FSCACHE_PAGES_READ_FAIL, *nr_pages);
	// As for a single page, 1 sends the caller to the server, here for the pages still on the
	// list.
	switch (ret) {
	case 0:
		return 0;
	case -ENOBUFS:
	case -ENODATA:
		return 1;
	default:
		return ret;
	}
}

void __nfs_readpage_to_fscache(inode *i, page *pg, int)
{
	fscache_cookie *cookie = NFS_I(i)->fscache;
	if (cookie && __fscache_write_page(cookie, pg, GFP_KERNEL) == 0) {
		nfs_add_fscache_stats(i, NFSIOS_FSCACHE_PAGES_WRITTEN_OK, 1);
		return;
	}
	// A page that was not stored must not stay marked as the cache's. With a cookie the cache
	// detaches it; without one only the page flag is left to clear.
	if (cookie)
		__fscache_uncache_page(cookie, pg);
	else
		ClearPageFsCache(pg);
	// One failure counts twice, as a failed write and as a page uncached.
	nfs_add_fscache_stats(i, NFSIOS_FSCACHE_PAGES_WRITTEN_FAIL, 1);
	nfs_add_fscache_stats(i, NFSIOS_FSCACHE_PAGES_UNCACHED, 1);
}
