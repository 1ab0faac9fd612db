/*
 * NFS inodes and the attribute cache.
 *
 * One nfs_inode per file met on a server, hashed under its file id folded
 * to 32 bits. Every reply that carries attributes goes through
 * nfs_refresh_inode or a post-operation update: attributes that are newer
 * (by generation, ctime or size) are applied by nfs_update_inode, older
 * ones only checked, so replies that overtake each other never move an
 * inode back. What changed becomes cache-validity bits that the caches
 * consume on their next use; unchanged attributes are trusted for longer
 * and longer, from the mount's minimum to its maximum, and any change
 * brings the timeout back to the minimum. Open contexts carry an opener's
 * credential and mode for as long as a file or a page request uses them.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/stats.h>
#include <qarno/attr.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/mm.h>
#include <qarno/moduleparam.h>
#include <qarno/mount.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

#include "internal.h"

// Read on each call of nfs_compat_user_ino64, so a change made through the parameter shows in the
// next stat without a remount.
bool nfs_enable_ino64 = true;
kernel_param_named("nfs.enable_ino64", nfs_enable_ino64, param_ops_bool, 0644);

// Source of the order between requests and inode updates. Each nfs_fattr_init and each detected
// change takes the next number, so a reply whose number is below the inode's attr_gencount was
// asked for before the inode last changed.
unsigned long nfs_attr_generation_counter;
::workqueue *nfsiod_workqueue;

namespace {
kmem_cache *nfs_inode_cachep;

inline bool has(u32 valid, u32 bits) { return (valid & bits) != 0; }

bool timespec_equal(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool timespec_later(const timespec &a, const timespec &b)
{
	return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// A relaxed load is enough, since the value is only compared by signed difference and orders no
// other memory access.
unsigned long nfs_read_attr_generation_counter() { return __atomic_load_n(&nfs_attr_generation_counter, __ATOMIC_RELAXED); }

// Lower bound of the attribute timeout. Directories and other inodes have separate limits on the
// mount, and attrtimeo restarts from here after a change.
unsigned acmin(const ::inode *i)
{
	const nfs_server *s = NFS_SERVER(i);
	return S_ISDIR(i->i_mode) ? s->acdirmin : s->acregmin;
}
unsigned acmax(const ::inode *i)
{
	const nfs_server *s = NFS_SERVER(i);
	return S_ISDIR(i->i_mode) ? s->acdirmax : s->acregmax;
}

/* (bytes + 511) / 512 without the wrap, all ones when it does not fit 32 bits. */
u64 nfs_calc_block_size(u64 bytes)
{
	// The remainder is counted separately because adding 511 first could overflow: 2^64 - 1 bytes
	// would wrap to 510 and give 0 blocks, where this gives 2^55 and then the cap.
	u64 blocks = bytes / 512 + (bytes % 512 != 0);
	return blocks > 0xFFFFFFFFull ? 0xFFFFFFFFull : blocks;
}

// True while a read delegation vouches for the cached attributes, in which case timeouts and
// mismatching replies are disregarded. NFS_INO_REVAL_FORCED overrides the delegation. The
// have_delegation hook may be null, which counts as no delegation.
bool nfs_delegated(::inode *i)
{
	const nfs_rpc_ops *ops = NFS_PROTO(i);
	return ops->have_delegation && ops->have_delegation(i, FMODE_NFS_READ) &&
	       !(NFS_I(i)->cache_validity & NFS_INO_REVAL_FORCED);
}

bool has_cap(const ::inode *i, unsigned cap) { return NFS_SERVER(i)->caps & cap; }

void nfs_set_cache_invalid(::inode *i, unsigned long flags) { NFS_I(i)->cache_validity |= flags; }

// Atomic because flags is a word of separate bits, so setting this one must not lose another. Once
// set, nfs_find_actor stops matching the inode, revalidation answers -ESTALE, and nfs_drop_inode
// lets it go with its last reference.
void nfs_mark_stale(::inode *i) { __atomic_or_fetch(&NFS_I(i)->flags, 1UL << NFS_INO_STALE, __ATOMIC_SEQ_CST); }

// Match callback for iget5_locked; opaque is the two-pointer array built in nfs_fhget, file handle
// first and attributes second. The hash is only a folded id, so the full id, the file type and the
// handle must all agree before the inode is taken as the same file.
int nfs_find_actor(::inode *i, void *opaque)
{
	const nfs_fattr *fattr = static_cast<const nfs_fattr *>(static_cast<void **>(opaque)[1]);
	const nfs_fh *fh = static_cast<const nfs_fh *>(static_cast<void **>(opaque)[0]);
	if (NFS_FILEID(i) != fattr->fileid)
		return 0;
	if ((i->i_mode & S_IFMT) != (fattr->mode & S_IFMT))
		return 0;
	if (nfs_compare_fh(NFS_FH(i), fh))
		return 0;
	// A bad or stale inode never matches, so a lookup of the same handle builds a new inode
	// instead of bringing the dead one back.
	if (is_bad_inode(i) || NFS_STALE(i))
		return 0;
	return 1;
}

// Fills a new inode with the keys nfs_find_actor compares, before other lookups can find it in the
// hash. iget5_locked calls it with the inode hash lock held, so it must not sleep.
int nfs_init_locked(::inode *i, void *opaque)
{
	const nfs_fattr *fattr = static_cast<const nfs_fattr *>(static_cast<void **>(opaque)[1]);
	const nfs_fh *fh = static_cast<const nfs_fh *>(static_cast<void **>(opaque)[0]);
	NFS_I(i)->fileid = fattr->fileid;
	nfs_copy_fh(NFS_FH(i), fh);
	return 0;
}

/* Newer than what the inode holds: generation, then ctime, then a larger size. */
bool nfs_inode_attrs_need_update(const ::inode *i, const nfs_fattr *fattr)
{
	const nfs_inode *nfsi = NFS_I(i);
	// The signed difference keeps the order across a counter wrap: with attr_gencount at ULONG_MAX
	// - 1 and a reply numbered 2, it is 4, hence newer. A later ctime or larger size admits a
	// reply with an older number too. The last test finds an inode number ahead of the global
	// counter, which happens only when it is so old that the difference itself has turned over;
	// anything is then accepted.
	return (long)(fattr->gencount - nfsi->attr_gencount) > 0 ||
	       (has(fattr->valid, NFS_ATTR_FATTR_CTIME) && timespec_later(fattr->ctime, i->i_ctime)) ||
	       (has(fattr->valid, NFS_ATTR_FATTR_SIZE) && nfs_size_to_loff_t(fattr->size) > i_size_read(i)) ||
	       (long)(nfsi->attr_gencount - nfs_read_attr_generation_counter()) > 0;
}

// Handles a reply that is not newer than the inode: differences only set validity bits and no
// attribute is copied, since either side could be the outdated one. The next revalidation settles
// it with a fresh request. A different file id or type means the reply is about another file and
// gives -EIO.
int nfs_check_inode_attributes(::inode *i, nfs_fattr *fattr)
{
	nfs_inode *nfsi = NFS_I(i);
	// Under a delegation the local attributes are the authority, so a mismatch proves nothing.
	if (nfs_delegated(i))
		return 0;
	if (has(fattr->valid, NFS_ATTR_FATTR_FILEID) && nfsi->fileid != fattr->fileid)
		return -EIO;
	if (has(fattr->valid, NFS_ATTR_FATTR_TYPE) && (i->i_mode & S_IFMT) != (fattr->mode & S_IFMT))
		return -EIO;
	unsigned long invalid = 0;
	if (has(fattr->valid, NFS_ATTR_FATTR_CHANGE) && i->i_version != fattr->change_attr)
		invalid |= NFS_INO_INVALID_ATTR | NFS_INO_REVAL_PAGECACHE;
	if (has(fattr->valid, NFS_ATTR_FATTR_MTIME) && !timespec_equal(i->i_mtime, fattr->mtime))
		invalid |= NFS_INO_INVALID_ATTR;
	// With page requests outstanding the local size may rightly be ahead of the server's, so sizes
	// are compared only when there are none.
	if (has(fattr->valid, NFS_ATTR_FATTR_SIZE) && nfsi->npages == 0 &&
	    i_size_read(i) != nfs_size_to_loff_t(fattr->size))
		invalid |= NFS_INO_INVALID_ATTR | NFS_INO_REVAL_PAGECACHE;
	// Mode, owner and group decide access, so a difference in one of them discredits cached access
	// results and ACLs as well as the attributes.
	constexpr unsigned long owner_bits = NFS_INO_INVALID_ATTR | NFS_INO_INVALID_ACCESS | NFS_INO_INVALID_ACL;
	if (has(fattr->valid, NFS_ATTR_FATTR_MODE) && (i->i_mode & 07777) != (fattr->mode & 07777))
		invalid |= owner_bits;
	if (has(fattr->valid, NFS_ATTR_FATTR_OWNER) && i->i_uid != fattr->uid)
		invalid |= owner_bits;
	if (has(fattr->valid, NFS_ATTR_FATTR_GROUP) && i->i_gid != fattr->gid)
		invalid |= owner_bits;
	if (has(fattr->valid, NFS_ATTR_FATTR_NLINK) && i->i_nlink != fattr->nlink)
		invalid |= NFS_INO_INVALID_ATTR;
	if (has(fattr->valid, NFS_ATTR_FATTR_ATIME) && !timespec_equal(i->i_atime, fattr->atime))
		invalid |= NFS_INO_INVALID_ATIME;
	nfs_set_cache_invalid(i, invalid);
	// The age of the attributes counts from when the request was prepared, not from when the reply
	// arrived, so a slow reply does not extend their life.
	nfsi->read_cache_jiffies = fattr->time_start;
	return 0;
}

// Applies a newer reply in stages: reject another file's attributes, absorb changes explained by
// pre-operation values, copy what the reply carries, then adjust the timeout and publish the
// validity bits. For an attribute that is missing though the server supports it, the earlier
// invalid bits are carried over from save. Returns 0, or -ESTALE after marking the inode stale.
int nfs_update_inode(::inode *i, nfs_fattr *fattr)
{
	nfs_server *server = NFS_SERVER(i);
	nfs_inode *nfsi = NFS_I(i);
	unsigned long now = jiffies;
	u32 valid = fattr->valid;

	if (has(valid, NFS_ATTR_FATTR_FILEID) && nfsi->fileid != fattr->fileid) {
		printk(KERN_ERR "NFS: server %s error: fileid changed\nfsid %s: expected fileid 0x%Lx, got 0x%Lx\n",
		       server->nfs_client->cl_hostname ? server->nfs_client->cl_hostname : "", i->i_sb->s_id,
		       (unsigned long long)nfsi->fileid, (unsigned long long)fattr->fileid);
		goto out_err;
	}
	if (has(valid, NFS_ATTR_FATTR_TYPE) && (i->i_mode & S_IFMT) != (fattr->mode & S_IFMT)) {
		printk(KERN_DEBUG "NFS: %s: inode %ld mode changed, %07o to %07o\n", "nfs_update_inode",
		       (long)i->i_ino, i->i_mode, fattr->mode);
		goto out_err;
	}
	// server->fsid is what nfs_fhget compares against to recognise mountpoints, so it follows a
	// change seen on a directory. Automount points are left out because they carry the fsid of the
	// other filesystem.
	if (S_ISDIR(i->i_mode) && has(valid, NFS_ATTR_FATTR_FSID) && !(i->i_flags & S_AUTOMOUNT) &&
	    (server->fsid.major != fattr->fsid.major || server->fsid.minor != fattr->fsid.minor))
		server->fsid = fattr->fsid;

	{
		nfsi->read_cache_jiffies = fattr->time_start;
		// Remember the old bits before clearing those that this reply can settle. Data, access and
		// ACL bits are not cleared here; they stay until the cache concerned has been dropped.
		unsigned long save = nfsi->cache_validity;
		nfsi->cache_validity &= ~(NFS_INO_INVALID_ATTR | NFS_INO_INVALID_ATIME | NFS_INO_REVAL_PAGECACHE |
					  NFS_INO_REVAL_FORCED);
		// Collects the outcome of the whole update. In this variable NFS_INO_INVALID_ATTR means
		// that something changed or is still unknown; it resets the timeout below and is then
		// removed.
		unsigned long invalid = 0;

		/* Weak cache consistency: the operation was the only change. */
		if ((valid & (NFS_ATTR_FATTR_CHANGE | NFS_ATTR_FATTR_PRECHANGE)) ==
			    (NFS_ATTR_FATTR_CHANGE | NFS_ATTR_FATTR_PRECHANGE) &&
		    i->i_version == fattr->pre_change_attr) {
			// Taking over the new value now makes the general comparison further down find no
			// difference, so the data cache survives. Example: the inode holds 7 and the reply
			// says 7 before and 8 after; i_version becomes 8 and NFS_INO_INVALID_DATA is not
			// raised for a regular file.
			i->i_version = fattr->change_attr;
			// For a directory the operation itself altered the entries, so the cached listing is
			// dropped even though nobody else made the change. The bit goes straight into
			// cache_validity and so bypasses the delegation test at the end.
			if (S_ISDIR(i->i_mode))
				nfs_set_cache_invalid(i, NFS_INO_INVALID_DATA);
			invalid |= NFS_INO_INVALID_ATTR;
		}
		if ((valid & (NFS_ATTR_FATTR_CTIME | NFS_ATTR_FATTR_PRECTIME)) ==
			    (NFS_ATTR_FATTR_CTIME | NFS_ATTR_FATTR_PRECTIME) &&
		    timespec_equal(i->i_ctime, fattr->pre_ctime)) {
			i->i_ctime = fattr->ctime;
			invalid |= NFS_INO_INVALID_ATTR;
		}
		if ((valid & (NFS_ATTR_FATTR_MTIME | NFS_ATTR_FATTR_PREMTIME)) ==
			    (NFS_ATTR_FATTR_MTIME | NFS_ATTR_FATTR_PREMTIME) &&
		    timespec_equal(i->i_mtime, fattr->pre_mtime)) {
			i->i_mtime = fattr->mtime;
			if (S_ISDIR(i->i_mode))
				nfs_set_cache_invalid(i, NFS_INO_INVALID_DATA);
			invalid |= NFS_INO_INVALID_ATTR;
		}
		// The size is adopted only when no page requests are outstanding, as these may still
		// extend the file.
		if ((valid & (NFS_ATTR_FATTR_SIZE | NFS_ATTR_FATTR_PRESIZE)) ==
			    (NFS_ATTR_FATTR_SIZE | NFS_ATTR_FATTR_PRESIZE) &&
		    i_size_read(i) == nfs_size_to_loff_t(fattr->pre_size) && nfsi->npages == 0) {
			i_size_write(i, nfs_size_to_loff_t(fattr->size));
			invalid |= NFS_INO_INVALID_ATTR;
		}
		if (nfsi->cache_validity & NFS_INO_INVALID_DATA)
			nfs_fscache_invalidate(i);

		if (has(valid, NFS_ATTR_FATTR_CHANGE)) {
			// The change attribute differs and no pre-operation value explained it, so somebody
			// else may have modified the file: everything derived from the old contents or
			// permissions is invalidated. On a directory the earlier name lookups are also made to
			// revalidate.
			if (i->i_version != fattr->change_attr) {
				if (S_ISDIR(i->i_mode))
					nfs_force_lookup_revalidate(i);
				i->i_version = fattr->change_attr;
				invalid |= NFS_INO_INVALID_ATTR | NFS_INO_INVALID_DATA | NFS_INO_INVALID_ACCESS |
					   NFS_INO_INVALID_ACL | NFS_INO_REVAL_PAGECACHE;
			}
		} else if (has_cap(i, NFS_CAP_CHANGE_ATTR))
			invalid |= save;

		if (has(valid, NFS_ATTR_FATTR_MTIME))
			i->i_mtime = fattr->mtime;
		else if (has_cap(i, NFS_CAP_MTIME))
			invalid |= save & (NFS_INO_INVALID_ATTR | NFS_INO_REVAL_FORCED);

		if (has(valid, NFS_ATTR_FATTR_CTIME))
			i->i_ctime = fattr->ctime;
		else if (has_cap(i, NFS_CAP_CTIME))
			invalid |= save & (NFS_INO_INVALID_ATTR | NFS_INO_REVAL_FORCED);

		if (has(valid, NFS_ATTR_FATTR_SIZE)) {
			// Example with page requests outstanding and a local size of 8192: a reply of 4096 is
			// ignored, because the writes have not all reached the server, while 12288 is taken
			// since the file was extended elsewhere.
			loff_t new_isize = nfs_size_to_loff_t(fattr->size);
			loff_t cur_isize = i_size_read(i);
			if (new_isize != cur_isize) {
				/* A smaller size while writes are outstanding is theirs to settle. */
				if ((nfsi->npages == 0 && !(nfsi->flags & (1UL << NFS_INO_LAYOUTCOMMIT))) ||
				    new_isize > cur_isize) {
					i_size_write(i, new_isize);
					invalid |= NFS_INO_INVALID_ATTR | NFS_INO_INVALID_DATA;
				}
			}
		} else
			invalid |= save & (NFS_INO_INVALID_ATTR | NFS_INO_REVAL_PAGECACHE | NFS_INO_REVAL_FORCED);

		if (has(valid, NFS_ATTR_FATTR_ATIME))
			i->i_atime = fattr->atime;
		else if (has_cap(i, NFS_CAP_ATIME))
			invalid |= save & (NFS_INO_INVALID_ATIME | NFS_INO_REVAL_FORCED);

		// These three attributes share the same consequence: a changed value also drops cached
		// access results and ACLs.
		constexpr unsigned long owner_bits = NFS_INO_INVALID_ATTR | NFS_INO_INVALID_ACCESS | NFS_INO_INVALID_ACL;
		if (has(valid, NFS_ATTR_FATTR_MODE)) {
			if ((i->i_mode & 07777) != (fattr->mode & 07777)) {
				// Only the permission bits are replaced; the type bits were checked above and must
				// not change during the life of an inode.
				i->i_mode = (i->i_mode & S_IFMT) | (fattr->mode & 07777);
				invalid |= owner_bits;
			}
		} else if (has_cap(i, NFS_CAP_MODE))
			invalid |= save & (owner_bits | NFS_INO_REVAL_FORCED);

		if (has(valid, NFS_ATTR_FATTR_OWNER)) {
			if (i->i_uid != fattr->uid) {
				invalid |= owner_bits;
				i->i_uid = fattr->uid;
			}
		} else if (has_cap(i, NFS_CAP_OWNER))
			invalid |= save & (owner_bits | NFS_INO_REVAL_FORCED);

		if (has(valid, NFS_ATTR_FATTR_GROUP)) {
			if (i->i_gid != fattr->gid) {
				invalid |= owner_bits;
				i->i_gid = fattr->gid;
			}
		} else if (has_cap(i, NFS_CAP_OWNER_GROUP))
			invalid |= save & (owner_bits | NFS_INO_REVAL_FORCED);

		if (has(valid, NFS_ATTR_FATTR_NLINK)) {
			if (i->i_nlink != fattr->nlink) {
				invalid |= NFS_INO_INVALID_ATTR;
				// A directory's link count moves when subdirectories come or go, so a new count
				// means the cached listing is out of date.
				if (S_ISDIR(i->i_mode))
					invalid |= NFS_INO_INVALID_DATA;
				set_nlink(i, fattr->nlink);
			}
		} else if (has_cap(i, NFS_CAP_NLINK))
			invalid |= save & (NFS_INO_INVALID_ATTR | NFS_INO_REVAL_FORCED);

		// The two forms of space accounting share a union, and the valid bit tells which member
		// was filled: bytes here, ready-made block counts below.
		if (has(valid, NFS_ATTR_FATTR_SPACE_USED))
			i->i_blocks = nfs_calc_block_size(fattr->du.nfs3.used);
		if (has(valid, NFS_ATTR_FATTR_BLOCKS_USED))
			i->i_blocks = fattr->du.nfs2.blocks;

		// After a change, trust drops back to the minimum. The new generation number is higher
		// than that of any request already under way, so their replies will count as older than
		// this state.
		if (invalid & NFS_INO_INVALID_ATTR) {
			nfs_inc_stats(i, NFSIOS_ATTRINVALIDATE);
			nfsi->attrtimeo = acmin(i);
			nfsi->attrtimeo_timestamp = now;
			nfsi->attr_gencount = nfs_inc_attr_generation_counter();
		} else if (!(now - nfsi->attrtimeo_timestamp < nfsi->attrtimeo)) {
			// Nothing changed for a full timeout, so the next one is twice as long. With limits of
			// 3 and 60 the timeout runs 3, 6, 12, 24, 48, 60 and then stays. The unsigned
			// subtraction in the test also holds when jiffies wraps.
			unsigned long doubled = nfsi->attrtimeo << 1;
			nfsi->attrtimeo = doubled > acmax(i) ? acmax(i) : doubled;
			nfsi->attrtimeo_timestamp = now;
		}
		// The attributes have just been refreshed, so the bit must not reach cache_validity, or
		// the next use would ask the server again at once.
		invalid &= ~NFS_INO_INVALID_ATTR;
		if (!S_ISREG(i->i_mode) && !S_ISDIR(i->i_mode) && !S_ISLNK(i->i_mode))
			invalid &= ~NFS_INO_INVALID_DATA;
		// The forced bit was cleared from cache_validity above, so nfs_delegated can no longer see
		// it and the saved copy has to be consulted. Under an unforced delegation the collected
		// bits are discarded.
		if (!nfs_delegated(i) || (save & NFS_INO_REVAL_FORCED))
			nfsi->cache_validity |= invalid;
		if (invalid & NFS_INO_INVALID_DATA)
			nfs_fscache_invalidate(i);
		return 0;
	}
out_err:
	// The handle now names a different object. Marking the inode stale stops further use, and
	// zapping the caches keeps its old contents from being served as the new file's.
	nfs_mark_stale(i);
	nfs_zap_caches_locked(i);
	return -ESTALE;
}

// Common entry for reply attributes. A reply without them is not an error and leaves the inode as
// it is; otherwise the age of the reply chooses between applying and merely checking.
int nfs_refresh_inode_locked(::inode *i, nfs_fattr *fattr)
{
	if (!(fattr->valid & NFS_ATTR_FATTR))
		return 0;
	if (nfs_inode_attrs_need_update(i, fattr))
		return nfs_update_inode(i, fattr);
	return nfs_check_inode_attributes(i, fattr);
}

int nfs_post_op_update_inode_locked(::inode *i, nfs_fattr *fattr)
{
	// The operation has changed the inode, so doubt is recorded before the reply is looked at. If
	// the reply has no attributes the bits remain and the next use revalidates; if it has newer
	// ones, nfs_update_inode clears them.
	unsigned long invalid = NFS_INO_INVALID_ATTR | NFS_INO_REVAL_PAGECACHE;
	if (S_ISDIR(i->i_mode)) {
		invalid |= NFS_INO_INVALID_DATA;
		nfs_fscache_invalidate(i);
	}
	nfs_set_cache_invalid(i, invalid);
	return nfs_refresh_inode_locked(i, fattr);
}

// Declares all cached state doubtful without freeing pages. nfs_revalidate_mapping drops the pages
// on the next use, and the zeroed cookie verifier makes directory reading start afresh.
void nfs_zap_caches_validity(::inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	nfs_inc_stats(i, NFSIOS_ATTRINVALIDATE);
	nfsi->attrtimeo = acmin(i);
	nfsi->attrtimeo_timestamp = jiffies;
	memset(nfsi->cookieverf, 0, sizeof(nfsi->cookieverf));
	nfsi->cache_validity |= NFS_INO_INVALID_ATTR | NFS_INO_INVALID_ACCESS | NFS_INO_INVALID_ACL |
				NFS_INO_REVAL_PAGECACHE;
	if (S_ISREG(i->i_mode) || S_ISDIR(i->i_mode) || S_ISLNK(i->i_mode)) {
		nfsi->cache_validity |= NFS_INO_INVALID_DATA;
		nfs_fscache_invalidate(i);
	}
}

// Drops one reference; the count of the embedded lock context serves as the count of the whole
// open context. The last one unlinks it, closes it through the protocol and releases what
// alloc_nfs_open_context took. is_sync tells the protocol whether the closer may wait.
void __put_nfs_open_context(nfs_open_context *ctx, int is_sync)
{
	::inode *i = ctx->dentry->d_inode;
	if (!list_empty(&ctx->list)) {
		if (__atomic_sub_fetch(&ctx->lock_context.count, 1, __ATOMIC_SEQ_CST) != 0)
			return;
		// Unlinking comes before close_context because nfs_close_context looks at open_files to
		// see whether other openers remain; this context would otherwise count as one.
		list_del(&ctx->list);
	} else if (__atomic_sub_fetch(&ctx->lock_context.count, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	if (i)
		NFS_PROTO(i)->close_context(ctx, is_sync);
	if (ctx->cred)
		put_rpccred(ctx->cred);
	// Read the superblock pointer while the dentry is still held. The dentry is put before
	// nfs_sb_deactive, since it must not outlive the superblock it belongs to.
	super_block *sb = ctx->dentry->d_sb;
	dput(ctx->dentry);
	nfs_sb_deactive(sb);
	kfree(ctx->mdsthreshold);
	kfree(ctx);
}

// Finds the caller's lock context by its file table and thread group and returns it with an extra
// reference. The walk begins after the embedded head, so the head is never returned;
// nfs_put_lock_context frees what it is given, and the head is not an allocation of its own.
nfs_lock_context *__nfs_find_lock_context(nfs_open_context *ctx)
{
	nfs_lock_context *head = &ctx->lock_context;
	for (list_head *p = head->list.next; p != &head->list; p = p->next) {
		nfs_lock_context *pos = list_entry(p, nfs_lock_context, list);
		if (pos->lockowner == current->files && pos->pid == current->tgid) {
			__atomic_add_fetch(&pos->count, 1, __ATOMIC_SEQ_CST);
			return pos;
		}
	}
	return nullptr;
}

// Slab constructor: it runs when an object is created, not on every allocation. An inode must
// therefore go back to the cache with these lists empty and counters at their initial values, as
// the next user gets them unchanged. Fields that vary are reset in nfs_alloc_inode and nfs_fhget.
void init_once(void *foo)
{
	nfs_inode *nfsi = static_cast<nfs_inode *>(foo);
	inode_init_once(&nfsi->vfs_inode);
	INIT_LIST_HEAD(&nfsi->open_files);
	INIT_LIST_HEAD(&nfsi->access_cache_entry_lru);
	INIT_LIST_HEAD(&nfsi->access_cache_inode_lru);
	INIT_LIST_HEAD(&nfsi->commit_info.list);
	INIT_LIST_HEAD(&nfsi->open_states);
	nfsi->npages = 0;
	nfsi->commit_info.ncommit = 0;
	nfsi->commit_info.rpcs_out = 0;
	nfsi->silly_count = 1;
	nfsi->silly_list.first = nullptr;
	init_waitqueue_head(&nfsi->waitqueue);
	init_rwsem(&nfsi->rwsem);
}

// Runs after the grace period started by nfs_destroy_inode, when no RCU reader can still hold a
// pointer to the inode.
void nfs_i_callback(rcu_callback *head)
{
	::inode *i = container_of(head, ::inode, i_rcu);
	kmem_cache_free(nfs_inode_cachep, NFS_I(i));
}

int nfs_net_init(::net *n)
{
	nfs_clients_init(n);
	return 0;
}
void nfs_net_exit(::net *n) { nfs_cleanup_cb_ident_idr(n); }
} // namespace

// Filled in when nfs_net_ops is registered. Since the operations give an id and a size, the
// network core allocates one nfs_net for each namespace, and nfs_net_of fetches it by this id.
int nfs_net_id;
static pernet_operations nfs_net_ops = {
	.init = nfs_net_init,
	.exit = nfs_net_exit,
	.id = &nfs_net_id,
	.size = sizeof(nfs_net),
};

nfs_net *nfs_net_of(const ::net *n) { return static_cast<nfs_net *>(net_generic(n, nfs_net_id)); }

void nfs_inc_stats(const ::inode *i, nfs_stat_eventcounters stat) { nfs_inc_server_stats(NFS_SERVER(i), stat); }
// Counters are optional: a server without io_stats is simply not counted.
void nfs_inc_server_stats(const nfs_server *server, nfs_stat_eventcounters stat)
{
	if (server->io_stats)
		server->io_stats->events[stat]++;
}
void nfs_add_stats(const ::inode *i, nfs_stat_bytecounters stat, long addend)
{
	nfs_add_server_stats(NFS_SERVER(i), stat, addend);
}
void nfs_add_server_stats(const nfs_server *server, nfs_stat_bytecounters stat, unsigned long addend)
{
	if (server->io_stats)
		server->io_stats->bytes[stat] += addend;
}
/* Cache pages are counted from the read completions too: whole 64-bit adds. */
void nfs_add_fscache_stats(const ::inode *i, nfs_stat_fscachecounters stat, unsigned long addend)
{
	const nfs_server *server = NFS_SERVER(i);
	guard<irqsave> g;
	if (server->io_stats)
		server->io_stats->fscache[stat] += addend;
}

unsigned long nfs_inc_attr_generation_counter()
{
	return __atomic_add_fetch(&nfs_attr_generation_counter, 1, __ATOMIC_SEQ_CST);
}

// Must run before the request is sent. Both time_start and gencount describe the moment of asking:
// a change recorded on the inode while the request is under way gets a higher number, which makes
// this reply the older of the two. With valid at 0, no attribute counts until the decoder sets its
// bit.
void nfs_fattr_init(nfs_fattr *fattr)
{
	fattr->valid = 0;
	fattr->time_start = jiffies;
	fattr->gencount = nfs_inc_attr_generation_counter();
	fattr->owner_name = nullptr;
	fattr->group_name = nullptr;
	fattr->mdsthreshold = nullptr;
}

nfs_fattr *nfs_alloc_fattr()
{
	// GFP_NOFS keeps memory reclaim from re-entering a filesystem, as this may be called while
	// filesystem work is in progress.
	nfs_fattr *fattr = static_cast<nfs_fattr *>(kmalloc(sizeof(*fattr), GFP_NOFS));
	if (fattr)
		nfs_fattr_init(fattr);
	return fattr;
}

nfs_fh *nfs_alloc_fhandle()
{
	nfs_fh *fh = static_cast<nfs_fh *>(kmalloc(sizeof(*fh), GFP_NOFS));
	if (fh)
		fh->size = 0;
	return fh;
}

void nfs_free_fattr(const nfs_fattr *fattr) { kfree(fattr); }
void nfs_free_fhandle(const nfs_fh *fh) { kfree(fh); }

// Folds the upper half of the id into the lower. With a 32-bit unsigned long, ids 0x100000005 and
// 4 both give 4, so the result serves as a hash key and not as an identity; nfs_find_actor
// compares the full id.
unsigned long nfs_fattr_to_ino_t(const nfs_fattr *fattr) { return (unsigned long)(fattr->fileid ^ (fattr->fileid >> 32)); }

// The inode number shown to user space. With 64-bit numbers turned off, 0x100000005 is shown as 4,
// which lets programs with a 32-bit field work at the price of possible duplicates.
u64 nfs_compat_user_ino64(u64 fileid)
{
	if (nfs_enable_ino64)
		return fileid;
	return (u32)(fileid ^ (fileid >> 32));
}

// The server's size is unsigned and may exceed what loff_t can hold. Such sizes are capped at one
// below the maximum, so they never become negative.
loff_t nfs_size_to_loff_t(u64 size)
{
	if (size >= 0x7FFFFFFFFFFFFFFFull)
		return 0x7FFFFFFFFFFFFFFEll;
	return (loff_t)size;
}

::inode *nfs_fhget(super_block *sb, nfs_fh *fh, nfs_fattr *fattr)
{
	nfs_server *server = NFS_SB(sb);
	// A different fsid shows that the server crossed into another filesystem here, so the object
	// is treated as a mountpoint below.
	if (server->fsid.major != fattr->fsid.major || server->fsid.minor != fattr->fsid.minor)
		fattr->valid |= NFS_ATTR_FATTR_MOUNTPOINT;
	if (!(fattr->valid & NFS_ATTR_FATTR_FILEID)) {
		if (!(fattr->valid & NFS_ATTR_FATTR_MOUNTED_ON_FILEID))
			return ERR_PTR<::inode>(-ENOENT);
		if (!(fattr->valid & (NFS_ATTR_FATTR_V4_REFERRAL | NFS_ATTR_FATTR_MOUNTPOINT)))
			return ERR_PTR<::inode>(-ENOENT);
		// At a referral or mountpoint the server may give only the id of the covered directory,
		// which then stands in as the identity. Elsewhere a missing file id makes the reply
		// unusable, and so does a missing type.
		fattr->fileid = fattr->mounted_on_fileid;
	}
	if (!(fattr->valid & NFS_ATTR_FATTR_TYPE))
		return ERR_PTR<::inode>(-ENOENT);

	void *desc[2] = {fh, fattr};
	::inode *i = iget5_locked(sb, nfs_fattr_to_ino_t(fattr), nfs_find_actor, nfs_init_locked, desc);
	if (!i)
		return ERR_PTR<::inode>(-ENOMEM);
	// The file is already known: its inode only takes in the new attributes, through the same age
	// check as other replies. The setup below is for an inode that is still locked as new.
	if (!(i->i_state & I_NEW)) {
		nfs_refresh_inode(i, fattr);
		return i;
	}

	nfs_inode *nfsi = NFS_I(i);
	unsigned long now = jiffies;
	// The server maintains the timestamps, so the VFS must not update them locally.
	i->i_flags |= S_NOATIME | S_NOCMTIME;
	i->i_ino = nfs_fattr_to_ino_t(fattr);
	i->i_mode = fattr->mode;
	// The rule for the attributes below as well: one that the server supports but did not send
	// marks the inode for a fresh fetch. One that it does not support is not waited for, as it
	// would keep the inode invalid for ever.
	if (!(fattr->valid & NFS_ATTR_FATTR_MODE) && has_cap(i, NFS_CAP_MODE))
		nfs_set_cache_invalid(i, NFS_INO_INVALID_ATTR);
	const nfs_rpc_ops *ops = NFS_PROTO(i);
	i->i_op = ops->file_inode_ops;
	if (S_ISREG(i->i_mode)) {
		i->i_fop = ops->file_ops;
		i->i_data.a_ops = &nfs_file_aops;
		i->i_data.backing_dev_info = &server->backing_dev_info;
	} else if (S_ISDIR(i->i_mode)) {
		i->i_op = ops->dir_inode_ops;
		i->i_fop = &nfs_dir_operations;
		i->i_data.a_ops = &nfs_dir_aops;
		// The directory is only the place where another filesystem is to be mounted, so it gets no
		// file operations. S_AUTOMOUNT also stops nfs_update_inode from taking this directory's
		// fsid for the server's own.
		if (fattr->valid & (NFS_ATTR_FATTR_V4_REFERRAL | NFS_ATTR_FATTR_MOUNTPOINT)) {
			i->i_op = (fattr->valid & NFS_ATTR_FATTR_V4_REFERRAL) ? &nfs_referral_inode_operations
									      : &nfs_mountpoint_inode_operations;
			i->i_fop = nullptr;
			i->i_flags |= S_AUTOMOUNT;
		}
	} else if (S_ISLNK(i->i_mode))
		i->i_op = &nfs_symlink_inode_operations;
	else
		init_special_inode(i, i->i_mode, fattr->rdev);

	// The slab object may still hold values of an earlier file, so each attribute gets a defined
	// value before the reply is consulted.
	memset(&i->i_atime, 0, sizeof(i->i_atime));
	memset(&i->i_mtime, 0, sizeof(i->i_mtime));
	memset(&i->i_ctime, 0, sizeof(i->i_ctime));
	i->i_version = 0;
	i->i_size = 0;
	clear_nlink(i);
	i->i_uid = 0xFFFFFFFE;
	i->i_gid = 0xFFFFFFFE;
	i->i_blocks = 0;
	memset(nfsi->cookieverf, 0, sizeof(nfsi->cookieverf));
	nfsi->write_io = 0;
	nfsi->read_io = 0;
	nfsi->read_cache_jiffies = fattr->time_start;
	// The inode starts with the age of the request that created it, so a reply to a later request
	// is recognised as newer.
	nfsi->attr_gencount = fattr->gencount;

	u32 valid = fattr->valid;
	if (valid & NFS_ATTR_FATTR_ATIME)
		i->i_atime = fattr->atime;
	else if (has_cap(i, NFS_CAP_ATIME))
		nfs_set_cache_invalid(i, NFS_INO_INVALID_ATTR);
	if (valid & NFS_ATTR_FATTR_MTIME)
		i->i_mtime = fattr->mtime;
	else if (has_cap(i, NFS_CAP_MTIME))
		nfs_set_cache_invalid(i, NFS_INO_INVALID_ATTR);
	if (valid & NFS_ATTR_FATTR_CTIME)
		i->i_ctime = fattr->ctime;
	else if (has_cap(i, NFS_CAP_CTIME))
		nfs_set_cache_invalid(i, NFS_INO_INVALID_ATTR);
	if (valid & NFS_ATTR_FATTR_CHANGE)
		i->i_version = fattr->change_attr;
	else if (has_cap(i, NFS_CAP_CHANGE_ATTR))
		nfs_set_cache_invalid(i, NFS_INO_INVALID_ATTR);
	if (valid & NFS_ATTR_FATTR_SIZE)
		i->i_size = nfs_size_to_loff_t(fattr->size);
	else
		nfs_set_cache_invalid(i, NFS_INO_INVALID_ATTR | NFS_INO_REVAL_PAGECACHE);
	if (valid & NFS_ATTR_FATTR_NLINK)
		set_nlink(i, fattr->nlink);
	else if (has_cap(i, NFS_CAP_NLINK))
		nfs_set_cache_invalid(i, NFS_INO_INVALID_ATTR);
	if (valid & NFS_ATTR_FATTR_OWNER)
		i->i_uid = fattr->uid;
	else if (has_cap(i, NFS_CAP_OWNER))
		nfs_set_cache_invalid(i, NFS_INO_INVALID_ATTR);
	if (valid & NFS_ATTR_FATTR_GROUP)
		i->i_gid = fattr->gid;
	else if (has_cap(i, NFS_CAP_OWNER_GROUP))
		nfs_set_cache_invalid(i, NFS_INO_INVALID_ATTR);
	if (valid & NFS_ATTR_FATTR_BLOCKS_USED)
		i->i_blocks = fattr->du.nfs2.blocks;
	if (valid & NFS_ATTR_FATTR_SPACE_USED)
		i->i_blocks = nfs_calc_block_size(fattr->du.nfs3.used);

	nfsi->attrtimeo = acmin(i);
	nfsi->attrtimeo_timestamp = now;
	nfsi->access_cache = RB_ROOT;
	nfs_fscache_init_inode_cookie(i);
	// Wakes lookups that found this inode and are waiting for it; everything above has to be in
	// place by then.
	unlock_new_inode(i);
	return i;
}

int nfs_refresh_inode(::inode *i, nfs_fattr *fattr) { return nfs_refresh_inode_locked(i, fattr); }

int nfs_post_op_update_inode(::inode *i, nfs_fattr *fattr) { return nfs_post_op_update_inode_locked(i, fattr); }

// For operations whose change is known to be the caller's own. Missing pre-operation values are
// filled from the inode, so the consistency test in nfs_update_inode matches and cached data is
// kept. Example: the inode is at version 7 and the reply says 8 with no earlier value; 7 is filled
// in and the step to 8 passes as ours. For an outdated reply the pre-operation bits are removed,
// as they describe a state already left behind.
int nfs_post_op_update_inode_force_wcc(::inode *i, nfs_fattr *fattr)
{
	if ((fattr->valid & NFS_ATTR_FATTR) && nfs_inode_attrs_need_update(i, fattr)) {
		if ((fattr->valid & NFS_ATTR_FATTR_CHANGE) && !(fattr->valid & NFS_ATTR_FATTR_PRECHANGE)) {
			fattr->pre_change_attr = i->i_version;
			fattr->valid |= NFS_ATTR_FATTR_PRECHANGE;
		}
		if ((fattr->valid & NFS_ATTR_FATTR_CTIME) && !(fattr->valid & NFS_ATTR_FATTR_PRECTIME)) {
			fattr->pre_ctime = i->i_ctime;
			fattr->valid |= NFS_ATTR_FATTR_PRECTIME;
		}
		if ((fattr->valid & NFS_ATTR_FATTR_MTIME) && !(fattr->valid & NFS_ATTR_FATTR_PREMTIME)) {
			fattr->pre_mtime = i->i_mtime;
			fattr->valid |= NFS_ATTR_FATTR_PREMTIME;
		}
		if ((fattr->valid & NFS_ATTR_FATTR_SIZE) && !(fattr->valid & NFS_ATTR_FATTR_PRESIZE)) {
			fattr->pre_size = i_size_read(i);
			fattr->valid |= NFS_ATTR_FATTR_PRESIZE;
		}
	} else
		fattr->valid &= ~NFS_ATTR_WCC;
	return nfs_post_op_update_inode_locked(i, fattr);
}

// Mirrors an attribute change in the local inode. New permissions or ownership make cached access
// results and ACLs worthless, so both are invalidated with them.
void nfs_setattr_update_inode(::inode *i, attr_change *attr)
{
	if (attr->valid & (ATTR_MODE | ATTR_UID | ATTR_GID)) {
		if (attr->valid & ATTR_MODE)
			i->i_mode = (i->i_mode & S_IFMT) | (attr->mode & 07777);
		if (attr->valid & ATTR_UID)
			i->i_uid = attr->uid;
		if (attr->valid & ATTR_GID)
			i->i_gid = attr->gid;
		nfs_set_cache_invalid(i, NFS_INO_INVALID_ACCESS | NFS_INO_INVALID_ACL);
	}
	if (attr->valid & ATTR_SIZE) {
		nfs_inc_stats(i, NFSIOS_SETATTRTRUNC);
		if (inode_newsize_ok(i, attr->size) == 0) {
			loff_t oldsize = i_size_read(i);
			// The size is set before the pages are cut, so that a fault on a page beyond the new
			// end already sees the smaller size and does not bring the page back.
			i_size_write(i, attr->size);
			truncate_pagecache(i, oldsize, attr->size);
		}
	}
}

// Asks the server unconditionally and feeds the answer to nfs_refresh_inode. May sleep, and
// returns 0 or a negative error.
int __nfs_revalidate_inode(nfs_server *server, ::inode *i)
{
	if (is_bad_inode(i) || NFS_STALE(i))
		return -ESTALE;
	nfs_fattr *fattr = nfs_alloc_fattr();
	if (!fattr)
		return -ENOMEM;
	nfs_inc_stats(i, NFSIOS_INODEREVALIDATE);
	int status = NFS_PROTO(i)->getattr(server, NFS_FH(i), fattr);
	if (status) {
		if (status == -ESTALE) {
			nfs_zap_caches(i);
			// A stale non-directory is finished for good. A directory only loses its cached state,
			// so later calls may still ask the server about it.
			if (!S_ISDIR(i->i_mode))
				nfs_mark_stale(i);
		}
		goto out;
	}
	status = nfs_refresh_inode(i, fattr);
	if (status)
		goto out;
	if (NFS_I(i)->cache_validity & NFS_INO_INVALID_ACL)
		nfs_zap_acl_cache(i);
out:
	nfs_free_fattr(fattr);
	return status;
}

// Unsigned arithmetic handles a jiffies wrap: read at 100 with a timeout of 30, attributes are
// good up to 129 and expired from 130. A timeout of 0 is expired at once.
int nfs_attribute_timeout(::inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	return !(jiffies - nfsi->read_cache_jiffies < nfsi->attrtimeo);
}

// Contacts the server only when needed: the cached attributes serve while they are not marked
// invalid and either a delegation covers them or the timeout has not run out.
int nfs_revalidate_inode(nfs_server *server, ::inode *i)
{
	if (!(NFS_I(i)->cache_validity & NFS_INO_INVALID_ATTR) && (nfs_delegated(i) || !nfs_attribute_timeout(i)))
		return NFS_STALE(i) ? -ESTALE : 0;
	return __nfs_revalidate_inode(server, i);
}

// To be called before cached pages or directory contents are used. It first makes sure the
// attributes are current, which may raise NFS_INO_INVALID_DATA, and then acts on that bit by
// dropping the pages.
int nfs_revalidate_mapping(::inode *i, address_space *mapping)
{
	nfs_inode *nfsi = NFS_I(i);
	// Pages of a swap file belong to the swap code and must not be dropped from here.
	if (i->i_flags & S_SWAPFILE)
		return 0;
	if (!nfs_delegated(i) &&
	    ((nfsi->cache_validity & NFS_INO_REVAL_PAGECACHE) || nfs_attribute_timeout(i) || NFS_STALE(i))) {
		int ret = __nfs_revalidate_inode(NFS_SERVER(i), i);
		if (ret < 0)
			return ret;
	}
	if (nfsi->cache_validity & NFS_INO_INVALID_DATA) {
		if (mapping->nrpages) {
			int ret = invalidate_inode_pages2(mapping);
			if (ret < 0)
				return ret;
		}
		// Cleared only after the pages are gone; a failed invalidation returned above with the bit
		// still set, so the next caller tries again.
		nfsi->cache_validity &= ~NFS_INO_INVALID_DATA;
		if (S_ISDIR(i->i_mode))
			memset(nfsi->cookieverf, 0, sizeof(nfsi->cookieverf));
		nfs_inc_stats(i, NFSIOS_DATAINVALIDATE);
		nfs_fscache_wait_on_invalidate(i);
	}
	return 0;
}

void nfs_zap_caches_locked(::inode *i) { nfs_zap_caches_validity(i); }
void nfs_zap_caches(::inode *i) { nfs_zap_caches_locked(i); }

// With no pages cached there is nothing to distrust, so the flag and the fscache are left alone.
void nfs_zap_mapping(::inode *i, address_space *mapping)
{
	if (mapping->nrpages) {
		nfs_set_cache_invalid(i, NFS_INO_INVALID_DATA);
		nfs_fscache_invalidate(i);
	}
}

// The hook is null for protocols without an ACL cache; the bit is cleared all the same, as nothing
// stale remains.
void nfs_zap_acl_cache(::inode *i)
{
	void (*clear)(::inode *) = NFS_PROTO(i)->clear_acl_cache;
	if (clear)
		clear(i);
	NFS_I(i)->cache_validity &= ~NFS_INO_INVALID_ACL;
}

void nfs_invalidate_atime(::inode *i) { nfs_set_cache_invalid(i, NFS_INO_INVALID_ATIME); }

// Dentries looked up under the old value no longer match the directory's counter and have to be
// checked again.
void nfs_force_lookup_revalidate(::inode *dir) { NFS_I(dir)->cache_change_attribute++; }

void nfs_mark_for_revalidate(::inode *i)
{
	unsigned long bits = NFS_INO_INVALID_ATTR | NFS_INO_INVALID_ACCESS;
	if (S_ISDIR(i->i_mode))
		bits |= NFS_INO_REVAL_PAGECACHE | NFS_INO_INVALID_DATA;
	nfs_set_cache_invalid(i, bits);
}

// Mapped pages are unmapped first, so that changes made through a mapping are seen as dirty and a
// later store has to fault again; a length of 0 means up to the end of the file. Then everything
// dirty is written back.
int nfs_sync_mapping(address_space *mapping)
{
	if (!mapping->nrpages)
		return 0;
	unmap_mapping_range(mapping, 0, 0, 0);
	return nfs_wb_all(mapping->host);
}

int nfs_getattr(vfsmount *mnt, ::dentry *d, kstat *stat)
{
	::inode *i = d->d_inode;
	int err;
	// Data still held here is unknown to the server, so it is written first; otherwise the size
	// and mtime fetched below could be older than the caller's own writes.
	if (S_ISREG(i->i_mode)) {
		inode_dio_wait(i);
		err = filemap_write_and_wait(i->i_mapping);
		if (err)
			return err;
	}
	// An invalid atime alone does not make nfs_revalidate_inode ask the server, so it is tested
	// here. On mounts that do not track atime the extra request is saved.
	bool need_atime = (NFS_I(i)->cache_validity & NFS_INO_INVALID_ATIME) && !(mnt->mnt_flags & MNT_NOATIME) &&
			  !(S_ISDIR(i->i_mode) && (mnt->mnt_flags & MNT_NODIRATIME));
	if (need_atime)
		err = __nfs_revalidate_inode(NFS_SERVER(i), i);
	else
		err = nfs_revalidate_inode(NFS_SERVER(i), i);
	if (!err) {
		generic_fillattr(i, stat);
		stat->ino = nfs_compat_user_ino64(NFS_FILEID(i));
	}
	return nfs_user_errno(err);
}

int nfs_setattr(::dentry *d, attr_change *attr)
{
	::inode *i = d->d_inode;
	nfs_inc_stats(i, NFSIOS_VFSSETATTR);
	// The mode that accompanies these flags only serves to strip the setuid and setgid bits, so it
	// is not sent as a change of its own.
	if (attr->valid & (ATTR_KILL_SUID | ATTR_KILL_SGID))
		attr->valid &= ~ATTR_MODE;
	if (attr->valid & ATTR_SIZE) {
		// Truncating to the current size changes nothing, and only regular files have a size to
		// set.
		if (!S_ISREG(i->i_mode) || attr->size == i_size_read(i))
			attr->valid &= ~ATTR_SIZE;
	}
	constexpr unsigned nfs_valid_attrs = ATTR_MODE | ATTR_UID | ATTR_GID | ATTR_SIZE | ATTR_ATIME | ATTR_ATIME_SET |
					     ATTR_MTIME | ATTR_MTIME_SET | ATTR_FILE | ATTR_OPEN;
	// Catches a change in the values of the ATTR_ flags at build time.
	static_assert(nfs_valid_attrs == 0xA1BF);
	attr->valid &= nfs_valid_attrs;
	// ATTR_FILE and ATTR_OPEN only describe the circumstances of the call; if nothing else is
	// left, no request is needed.
	if ((attr->valid & ~(ATTR_FILE | ATTR_OPEN)) == 0)
		return 0;
	if (S_ISREG(i->i_mode)) {
		inode_dio_wait(i);
		/* Data the server refused is reported here, not hidden behind the new attributes. */
		int err = nfs_wb_all(i);
		if (err)
			return nfs_user_errno(err);
	}
	nfs_fattr *fattr = nfs_alloc_fattr();
	if (!fattr)
		return -ENOMEM;
	// Delegated attributes are trusted without asking the server, so the delegation is returned
	// before permissions or ownership change.
	if (attr->valid & (ATTR_MODE | ATTR_UID | ATTR_GID))
		NFS_PROTO(i)->return_delegation(i);
	int error = NFS_PROTO(i)->setattr(d, fattr, attr);
	if (error == 0)
		error = nfs_refresh_inode(i, fattr);
	nfs_free_fattr(fattr);
	return nfs_user_errno(error);
}

// Returns a context with one reference, owned by the caller, or an error pointer. It holds the
// credential, the dentry and the superblock until __put_nfs_open_context releases them. It is not
// yet on the inode's open_files; nfs_file_set_open_context puts it there.
nfs_open_context *alloc_nfs_open_context(::dentry *d, unsigned mode)
{
	rpc_cred *cred = rpc_lookup_cred();
	if (IS_ERR(cred))
		return ERR_PTR<nfs_open_context>(PTR_ERR(cred));
	nfs_open_context *ctx = static_cast<nfs_open_context *>(kmalloc(sizeof(*ctx), GFP_KERNEL | __GFP_ZERO));
	if (!ctx) {
		put_rpccred(cred);
		return ERR_PTR<nfs_open_context>(-ENOMEM);
	}
	nfs_sb_active(d->d_sb);
	ctx->dentry = dget(d);
	ctx->cred = cred;
	ctx->mode = mode;
	INIT_LIST_HEAD(&ctx->list);
	nfs_lock_context *l = &ctx->lock_context;
	l->count = 1;
	INIT_LIST_HEAD(&l->list);
	l->lockowner = current->files;
	l->pid = current->tgid;
	l->open_context = ctx;
	return ctx;
}

// Accepts null and hands it back, so the result can be stored directly.
nfs_open_context *get_nfs_open_context(nfs_open_context *ctx)
{
	if (ctx)
		__atomic_add_fetch(&ctx->lock_context.count, 1, __ATOMIC_SEQ_CST);
	return ctx;
}

void put_nfs_open_context(nfs_open_context *ctx) { __put_nfs_open_context(ctx, 0); }

// The file gets its own reference, and the caller keeps and must still drop his. New contexts go
// to the head of open_files, so nfs_find_open_context meets recent openers first.
void nfs_file_set_open_context(::file *filp, nfs_open_context *ctx)
{
	filp->private_data = get_nfs_open_context(ctx);
	list_add(&ctx->list, &NFS_I(ctx->dentry->d_inode)->open_files);
}

nfs_open_context *nfs_file_open_context(::file *filp) { return static_cast<nfs_open_context *>(filp->private_data); }

// Returns a context with a reference the caller must put, or null. A null cred matches any opener.
// The mode must match exactly in its read and write bits: a read-only request does not find a
// context opened for both.
nfs_open_context *nfs_find_open_context(::inode *i, rpc_cred *cred, unsigned mode)
{
	nfs_inode *nfsi = NFS_I(i);
	for (list_head *p = nfsi->open_files.next; p != &nfsi->open_files; p = p->next) {
		nfs_open_context *pos = list_entry(p, nfs_open_context, list);
		if (cred && pos->cred != cred)
			continue;
		if ((pos->mode & (FMODE_NFS_READ | FMODE_NFS_WRITE)) != mode)
			continue;
		return get_nfs_open_context(pos);
	}
	return nullptr;
}

int nfs_open(::inode *, ::file *filp)
{
	unsigned mode = filp->f_mode & (FMODE_READ | FMODE_WRITE | FMODE_NFS_EXEC);
	nfs_open_context *ctx = alloc_nfs_open_context(filp->f_path.dentry, mode);
	if (IS_ERR(ctx))
		return PTR_ERR(ctx);
	nfs_file_set_open_context(filp, ctx);
	// Drops the reference from the allocation: the count went from 1 to 2 when the file took its
	// own and is now back at 1, held by the file.
	put_nfs_open_context(ctx);
	nfs_fscache_set_inode_cookie(filp->f_path.dentry->d_inode, filp);
	return 0;
}

int nfs_release(::inode *, ::file *filp)
{
	nfs_open_context *ctx = nfs_file_open_context(filp);
	if (!ctx)
		return 0;
	filp->private_data = nullptr;
	nfs_inode *nfsi = NFS_I(ctx->dentry->d_inode);
	// Page requests may keep the context alive after the file is closed. At the tail it is found
	// only after the contexts of files still open.
	list_move_tail(&ctx->list, &nfsi->open_files);
	__put_nfs_open_context(ctx, (filp->f_flags & O_DIRECT) ? 0 : 1);
	return 0;
}

// Close-to-open consistency: when the last context of a file written to is closed synchronously,
// the attributes are brought up to date, so a later open can tell whether somebody else changed
// the file. Mounts with NFS_MOUNT_NOCTO skip this.
void nfs_close_context(nfs_open_context *ctx, int is_sync)
{
	if (!is_sync || !(ctx->mode & FMODE_NFS_WRITE))
		return;
	::inode *i = ctx->dentry->d_inode;
	if (!list_empty(&NFS_I(i)->open_files))
		return;
	nfs_server *server = NFS_SERVER(i);
	if (server->flags & NFS_MOUNT_NOCTO)
		return;
	nfs_revalidate_inode(server, i);
}

// Returns the lock context of the calling process with a reference, or an error pointer. A new one
// stores ctx without taking a reference, so the caller must keep the open context alive for as
// long as it is used.
nfs_lock_context *nfs_get_lock_context(nfs_open_context *ctx)
{
	nfs_lock_context *res = __nfs_find_lock_context(ctx);
	if (res)
		return res;
	nfs_lock_context *n = static_cast<nfs_lock_context *>(kmalloc(sizeof(*n), GFP_KERNEL));
	if (!n)
		return ERR_PTR<nfs_lock_context>(-ENOMEM);
	n->count = 1;
	n->lockowner = current->files;
	n->pid = current->tgid;
	INIT_LIST_HEAD(&n->list);
	// The allocation may have slept, and another thread of the process may have added a context
	// meanwhile. Searching again prevents two entries for one owner.
	res = __nfs_find_lock_context(ctx);
	if (res) {
		kfree(n);
		return res;
	}
	n->open_context = ctx;
	list_add_tail(&n->list, &ctx->lock_context.list);
	return n;
}

void nfs_put_lock_context(nfs_lock_context *l_ctx)
{
	if (__atomic_sub_fetch(&l_ctx->count, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	list_del(&l_ctx->list);
	kfree(l_ctx);
}

// Action for waits on a bit: a nonzero return ends the wait, so only a fatal signal interrupts it.
int nfs_wait_bit_killable(void *)
{
	if (fatal_signal_pending(current))
		return -ERESTARTSYS;
	schedule();
	return 0;
}

::inode *nfs_alloc_inode(super_block *)
{
	nfs_inode *nfsi = static_cast<nfs_inode *>(kmem_cache_alloc(nfs_inode_cachep, GFP_KERNEL));
	if (!nfsi)
		return nullptr;
	// Resets the fields that the slab constructor does not cover, since they may still hold values
	// of the previous inode.
	nfsi->flags = 0;
	nfsi->cache_validity = 0;
	nfsi->nfs4_acl = nullptr;
	nfsi->delegation = nullptr;
	nfsi->delegation_state = 0;
	nfsi->layout = nullptr;
	return &nfsi->vfs_inode;
}

// Path lookup may be reading the inode under RCU, so its memory is given back only after a grace
// period.
void nfs_destroy_inode(::inode *i) { call_rcu_sched(&i->i_rcu, nfs_i_callback); }

int nfs_drop_inode(::inode *i) { return NFS_STALE(i) || generic_drop_inode(i); }

void nfs_clear_inode(::inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	WARN_ON_ONCE(nfsi->npages != 0);
	WARN_ON_ONCE(!list_empty(&nfsi->open_files));
	nfs_zap_acl_cache(i);
	nfs_access_zap_cache(i);
	nfs_fscache_release_inode_cookie(i);
}

// Pages go first because they still refer to the inode, and clear_inode expects an empty mapping.
// The NFS caches are released last.
void nfs_evict_inode(::inode *i)
{
	truncate_inode_pages(&i->i_data, 0);
	clear_inode(i);
	nfs_clear_inode(i);
}

namespace {
int nfs_init_inodecache()
{
	nfs_inode_cachep = kmem_cache_create("nfs_inode_cache", sizeof(nfs_inode), 0,
					     SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, init_once);
	return nfs_inode_cachep ? 0 : -ENOMEM;
}

void nfs_destroy_inodecache()
{
	wait_rcu_gp(call_rcu_sched);
	kmem_cache_destroy(nfs_inode_cachep);
}

int nfsiod_start()
{
	// WQ_MEM_RECLAIM reserves a rescuer thread, so queued work still makes progress when memory is
	// too short to create a worker.
	nfsiod_workqueue = alloc_workqueue("nfsiod", WQ_MEM_RECLAIM, 0);
	return nfsiod_workqueue ? 0 : -ENOMEM;
}

void nfsiod_stop()
{
	::workqueue *wq = nfsiod_workqueue;
	if (!wq)
		return;
	nfsiod_workqueue = nullptr;
	destroy_workqueue(wq);
}
} // namespace

// Sets up the parts in order and registers the filesystem last, so no mount can arrive before the
// caches exist. A failing step jumps to the label that undoes only the steps before it, in
// reverse: if nfs_init_inodecache fails, out_pagecache removes the page cache, proc entries,
// workqueue, fscache and namespace operations.
int init_nfs_fs()
{
	int err = register_pernet_subsys(&nfs_net_ops);
	if (err < 0)
		return err;
	err = nfs_fscache_register();
	if (err < 0)
		goto out_net;
	err = nfsiod_start();
	if (err)
		goto out_fscache;
	err = nfs_fs_proc_init();
	if (err)
		goto out_nfsiod;
	err = nfs_init_nfspagecache();
	if (err)
		goto out_proc;
	err = nfs_init_inodecache();
	if (err)
		goto out_pagecache;
	err = nfs_init_readpagecache();
	if (err)
		goto out_inodecache;
	err = nfs_init_writepagecache();
	if (err)
		goto out_readcache;
	err = nfs_init_directcache();
	if (err)
		goto out_writecache;
	rpc_proc_register(&init_net, &nfs_rpcstat);
	err = register_nfs_fs();
	if (err)
		goto out_rpcstat;
	return 0;
out_rpcstat:
	rpc_proc_unregister(&init_net, "nfs");
	nfs_destroy_directcache();
out_writecache:
	nfs_destroy_writepagecache();
out_readcache:
	nfs_destroy_readpagecache();
out_inodecache:
	nfs_destroy_inodecache();
out_pagecache:
	nfs_destroy_nfspagecache();
out_proc:
	nfs_fs_proc_exit();
out_nfsiod:
	nfsiod_stop();
out_fscache:
	nfs_fscache_unregister();
out_net:
	unregister_pernet_subsys(&nfs_net_ops);
	return err;
}

void exit_nfs_fs()
{
	nfs_destroy_directcache();
	nfs_destroy_writepagecache();
	nfs_destroy_readpagecache();
	nfs_destroy_inodecache();
	nfs_destroy_nfspagecache();
	nfs_fscache_unregister();
	unregister_pernet_subsys(&nfs_net_ops);
	rpc_proc_unregister(&init_net, "nfs");
	unregister_nfs_fs();
	nfs_fs_proc_exit();
	nfsiod_stop();
}

device_initcall(init_nfs_fs, 046);
