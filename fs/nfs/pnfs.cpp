/*
 * The layout cache: the registry of layout drivers and the choice of one
 * per mount, the per-file layout header with its segments sorted by range,
 * their references and invalidation, the layout stateid and its barrier,
 * LAYOUTGET for an I/O request, and the destruction of layouts on recall
 * or a lost lease. Without a layout, I/O goes to the metadata server.
 */
#include "callback.h"
#include "pnfs.h"

#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

// Finds or fetches a layout segment for each I/O request and takes layouts away again when they
// are recalled or fail. pnfs_update_layout looks in the inode's header first and sends a LAYOUTGET
// only if no segment fits; pnfs_layout_process turns the reply into a segment on that header. A
// header lives on counted references: one for each listed segment, one for each failure mark and
// one for each current user. Invalidated segments are gathered on a local list and freed
// afterwards, while a header reference is still held, because freeing a segment reaches the driver
// through its header.
constinit LIST_HEAD(pnfs_modules_tbl);

/* A failed LAYOUTGET keeps its I/O mode on the metadata server this long. */
constexpr unsigned long PNFS_LAYOUTGET_RETRY_TIMEOUT = 120 * HZ;

pnfs_layoutdriver_type *find_pnfs_driver_locked(u32 id)
{
	pnfs_layoutdriver_type *local;
	list_for_each_entry (local, &pnfs_modules_tbl, pnfs_tblid)
		if (local->id == id)
			return local;
	return nullptr;
}

// A driver that is found comes back with a reference on its module, which the holder must drop
// with module_put. A module that is already unloading refuses the reference and counts as not
// found.
pnfs_layoutdriver_type *find_pnfs_driver(u32 id)
{
	pnfs_layoutdriver_type *local = find_pnfs_driver_locked(id);
	if (local && !try_module_get(local->owner))
		local = nullptr;
	return local;
}

/* ---- ranges ---- */

bool lo_seg_intersecting(const pnfs_layout_range *l1, const pnfs_layout_range *l2)
{
	// Ranges are half-open, so ones that merely touch do not meet: [0, 4096) and [4096, 8192) give
	// false, as 4096 > 4096 fails. An end of NFS4_MAX_UINT64 means that the range has no upper
	// limit.
	u64 start1 = l1->offset, end1 = end_offset(start1, l1->length);
	u64 start2 = l2->offset, end2 = end_offset(start2, l2->length);
	return (end1 == NFS4_MAX_UINT64 || end1 > start2) && (end2 == NFS4_MAX_UINT64 || end2 > start1);
}

bool lo_seg_contained(const pnfs_layout_range *l1, const pnfs_layout_range *l2)
{
	// True if l1 covers the whole of l2; the I/O modes are not compared.
	return l1->offset <= l2->offset && end_offset(l1->offset, l1->length) >= end_offset(l2->offset, l2->length);
}

bool should_free_lseg(const pnfs_layout_range *lseg_range, const pnfs_layout_range *recall_range)
{
	// A recall for IOMODE_ANY hits both modes; otherwise the modes must be equal, so a read recall
	// spares read-write segments.
	return (recall_range->iomode == IOMODE_ANY || lseg_range->iomode == recall_range->iomode) &&
	       lo_seg_intersecting(lseg_range, recall_range);
}

bool is_matching_lseg(const pnfs_layout_range *ls_range, const pnfs_layout_range *range)
{
	// A read-write segment can serve a read, but a read segment cannot serve a write.
	if (range->iomode == IOMODE_RW && ls_range->iomode != IOMODE_RW)
		return false;
	if (!lo_seg_intersecting(ls_range, range))
		return false;
	/* the segment holds the request's first byte */
	pnfs_layout_range range1 = { 0, range->offset, 1 };
	// Covering the first byte is enough, so a match may end before the request does: a segment [0,
	// 8192) matches a request for [4096, 16384). The caller has to handle the rest separately.
	return lo_seg_contained(ls_range, &range1);
}

/* Below 0: l1 sorts first. By offset, then longer first, then read-write before read. */
int cmp_layout(const pnfs_layout_range *l1, const pnfs_layout_range *l2)
{
	// Compared, not subtracted: a difference of two unsigned 64-bit offsets could wrap or lose
	// bits in the int result.
	if (l1->offset != l2->offset)
		return l1->offset < l2->offset ? -1 : 1;
	if (l1->length != l2->length)
		return l1->length > l2->length ? -1 : 1;
	// For equal ranges, read against read-write gives 1 - 0 = 1, which puts the read-write segment
	// first, where a search meets it before the read-only one.
	return (int)(l1->iomode == IOMODE_READ) - (int)(l2->iomode == IOMODE_READ);
}

/* ---- headers and segments ---- */

void pnfs_free_layout_hdr(pnfs_layout_hdr *lo)
{
	// The header may still be on its server's list; it must come off before the driver frees the
	// memory.
	if (!list_empty(&lo->plh_layouts))
		list_del_init(&lo->plh_layouts);
	if (lo->plh_lc_cred)
		put_rpccred(lo->plh_lc_cred);
	NFS_SERVER(lo->plh_inode)->pnfs_curr_ld->free_layout_hdr(lo);
}

// Cuts the inode's link so that later lookups build a new header, and restarts the I/O byte counts
// that pnfs_within_mdsthreshold compares.
void pnfs_detach_layout_hdr(pnfs_layout_hdr *lo)
{
	nfs_inode *nfsi = NFS_I(lo->plh_inode);
	nfsi->layout = nullptr;
	nfsi->write_io = 0;
	nfsi->read_io = 0;
}

void pnfs_free_lseg(pnfs_layout_segment *lseg)
{
	::inode *ino = lseg->pls_layout->plh_inode;
	NFS_SERVER(ino)->pnfs_curr_ld->free_lseg(lseg);
}

// A set failure bit owns one header reference; it is dropped only when this call really cleared
// the bit, so repeated calls do not drop it twice.
void pnfs_layout_clear_fail_bit(pnfs_layout_hdr *lo, unsigned fail_bit)
{
	if (test_and_clear_bit(fail_bit, &lo->plh_flags))
		lo->plh_refcount--; /* never the last: the caller holds one */
}

void pnfs_layout_set_fail_bit(pnfs_layout_hdr *lo, unsigned fail_bit)
{
	// The time is renewed on every failure, but the reference is taken only when the bit goes from
	// clear to set. The header thus outlives its segments and remembers the failure.
	lo->plh_retry_timestamp = jiffies;
	if (!test_and_set_bit(fail_bit, &lo->plh_flags))
		lo->plh_refcount++;
}

unsigned pnfs_iomode_to_fail_bit(u32 iomode) { return iomode == IOMODE_RW ? NFS_LAYOUT_RW_FAILED : NFS_LAYOUT_RO_FAILED; }

/* Still failed (within the retry time-out); a stale mark is cleared. */
bool pnfs_layout_io_test_failed(pnfs_layout_hdr *lo, u32 iomode)
{
	unsigned fail_bit = pnfs_iomode_to_fail_bit(iomode);
	if (!test_bit(fail_bit, &lo->plh_flags))
		return false;
	// Unsigned differences keep the test right when jiffies wraps. With end at 1000 s, start is
	// 880 s: a failure at 900 s gives 20 <= 120 and still holds, while one at 870 s wraps to a
	// huge value and is cleared.
	unsigned long end = jiffies, start = end - PNFS_LAYOUTGET_RETRY_TIMEOUT;
	if (lo->plh_retry_timestamp - start > end - start) {
		pnfs_layout_clear_fail_bit(lo, fail_bit);
		return false;
	}
	return true;
}

// lget is the number of outstanding requests that belong to the caller: 0 before it has counted
// its own, 1 after. While there are no segments, one request at a time may run, as each would
// start from the open stateid; once a segment exists, several may run together.
bool pnfs_layoutgets_blocked(const pnfs_layout_hdr *lo, int lget)
{
	return lo->plh_block_lgets || test_bit(NFS_LAYOUT_BULK_RECALL, &lo->plh_flags) ||
	       (list_empty(&lo->plh_segs) && __atomic_load_n(&lo->plh_outstanding, __ATOMIC_RELAXED) > lget);
}

pnfs_layout_hdr *alloc_init_layout_hdr(::inode *ino, nfs_open_context *ctx, gfp_t gfp_flags)
{
	pnfs_layout_hdr *lo = NFS_SERVER(ino)->pnfs_curr_ld->alloc_layout_hdr(ino, gfp_flags);
	if (!lo)
		return nullptr;
	// This first reference belongs to the caller, not to the inode's pointer: if no segment or
	// failure mark takes another, the caller's put frees the header.
	lo->plh_refcount = 1;
	INIT_LIST_HEAD(&lo->plh_layouts);
	INIT_LIST_HEAD(&lo->plh_segs);
	INIT_LIST_HEAD(&lo->plh_bulk_destroy);
	lo->plh_inode = ino;
	auto *state = ctx ? static_cast<nfs4_state *>(ctx->state) : nullptr;
	// Prefers the credential of the open state's owner, then that of the context, and does without
	// if there is neither. The reference taken here is dropped when the header is freed.
	rpc_cred *cred = state && state->owner ? state->owner->so_cred : ctx ? ctx->cred : nullptr;
	lo->plh_lc_cred = cred ? get_rpccred(cred) : nullptr;
	return lo;
}

// Returns the inode's header with a reference for the caller, or null if none exists and none
// could be allocated.
pnfs_layout_hdr *pnfs_find_alloc_layout(::inode *ino, nfs_open_context *ctx, gfp_t gfp_flags)
{
	nfs_inode *nfsi = NFS_I(ino);
	if (nfsi->layout) {
		pnfs_get_layout_hdr(static_cast<pnfs_layout_hdr *>(nfsi->layout));
		return static_cast<pnfs_layout_hdr *>(nfsi->layout);
	}
	pnfs_layout_hdr *new_lo = alloc_init_layout_hdr(ino, ctx, gfp_flags);
	/* the allocation may have slept: look again */
	if (!nfsi->layout) {
		// If the allocation failed, this stores null again and null is returned.
		nfsi->layout = new_lo;
		return new_lo;
	}
	// Another task installed a header first, so the new one is undone by hand; pnfs_put_layout_hdr
	// would detach the winner from the inode.
	if (new_lo) {
		if (new_lo->plh_lc_cred)
			put_rpccred(new_lo->plh_lc_cred);
		NFS_SERVER(ino)->pnfs_curr_ld->free_layout_hdr(new_lo);
	}
	pnfs_get_layout_hdr(static_cast<pnfs_layout_hdr *>(nfsi->layout));
	return static_cast<pnfs_layout_hdr *>(nfsi->layout);
}

pnfs_layout_segment *pnfs_find_lseg(pnfs_layout_hdr *lo, const pnfs_layout_range *range)
{
	pnfs_layout_segment *lseg;
	list_for_each_entry (lseg, &lo->plh_segs, pls_list) {
		if (test_bit(NFS_LSEG_VALID, &lseg->pls_flags) && is_matching_lseg(&lseg->pls_range, range)) {
			// This reference is the caller's, to be dropped with pnfs_put_lseg.
			lseg->pls_refcount++;
			return lseg;
		}
		// The list is sorted by offset, so every later segment also starts past the request's
		// first byte and cannot match.
		if (lseg->pls_range.offset > range->offset)
			break;
	}
	return nullptr;
}

void pnfs_layout_insert_lseg(pnfs_layout_hdr *lo, pnfs_layout_segment *lseg)
{
	pnfs_layout_segment *lp;
	list_for_each_entry (lp, &lo->plh_segs, pls_list) {
		// Skips the segments that sort before the new one; it goes in front of the first that does
		// not, or at the tail when the loop runs out.
		if (cmp_layout(&lseg->pls_range, &lp->pls_range) > 0)
			continue;
		list_add_tail(&lseg->pls_list, &lp->pls_list);
		goto out;
	}
	list_add_tail(&lseg->pls_list, &lo->plh_segs);
out:
	// Each listed segment holds one header reference, dropped again in pnfs_layout_remove_lseg.
	pnfs_get_layout_hdr(lo);
}

/* Whether the threshold hints send this I/O to the metadata server. */
bool pnfs_within_mdsthreshold(nfs_open_context *ctx, ::inode *ino, u32 iomode)
{
	// True keeps the I/O off the layout path. Without hints the answer is false.
	auto *t = static_cast<nfs4_threshold *>(ctx ? ctx->mdsthreshold : nullptr);
	if (!t)
		return false;
	nfs_inode *nfsi = NFS_I(ino);
	u64 fsize = (u64)i_size_read(ino);
	bool size = false, io = false, size_set = false, io_set = false;
	// Size and I/O hints are separate for each direction, and a hint counts only if its bit is set
	// in bm.
	if (iomode == IOMODE_READ) {
		if (t->bm & THRESHOLD_RD) {
			size_set = true;
			size = fsize < t->rd_sz;
		}
		if (t->bm & THRESHOLD_RD_IO) {
			io_set = true;
			io = nfsi->read_io < t->rd_io_sz;
		}
	} else {
		if (t->bm & THRESHOLD_WR) {
			size_set = true;
			size = fsize < t->wr_sz;
		}
		if (t->bm & THRESHOLD_WR_IO) {
			io_set = true;
			io = nfsi->write_io < t->wr_io_sz;
		}
	}
	// If both hints are given, both must say small. A file of 1000 bytes against a size limit of
	// 4096 is small, but with 9000 bytes already read against an I/O limit of 8192 the answer is
	// false and a layout is used.
	if (size_set && io_set)
		return size && io;
	return size_set ? size : io_set ? io : false;
}

pnfs_layout_segment *send_layoutget(pnfs_layout_hdr *lo, nfs_open_context *ctx,
				    const pnfs_layout_range *range, gfp_t gfp_flags)
{
	::inode *ino = lo->plh_inode;
	nfs_server *server = NFS_SERVER(ino);
	auto *lgp = static_cast<nfs4_layoutget *>(kmalloc(sizeof(nfs4_layoutget), gfp_flags | __GFP_ZERO));
	if (!lgp)
		return nullptr;
	// The least length worth having is 4096 bytes, cut to the request if that is shorter, so the
	// server is not told to refuse a layout that covers all that was asked for.
	lgp->args.minlength = 4096;
	if (lgp->args.minlength > range->length)
		lgp->args.minlength = range->length;
	lgp->args.maxcount = 4096;
	lgp->args.range = *range;
	lgp->args.type = server->pnfs_curr_ld->id;
	lgp->args.inode = ino;
	lgp->args.ctx = get_nfs_open_context(ctx);
	lgp->gfp_flags = gfp_flags;
	pnfs_layout_segment *lseg = nullptr;
	// The result is delivered through this pointer to a local variable, so it must be filled in
	// before nfs4_proc_layoutget returns.
	lgp->lsegpp = &lseg;
	int err = nfs4_proc_layoutget(lgp, gfp_flags);
	if (err) {
		// An interrupted wait or a lack of memory says nothing about the server, so neither blocks
		// later attempts; any other error marks the mode as failed.
		if (err != -ERESTARTSYS && err != -ENOMEM)
			pnfs_layout_io_set_failed(lo, range->iomode);
		return nullptr;
	}
	return lseg;
}

/* A header of an inode that is not going away, with an inode reference; ours is taken too. */
bool pnfs_layout_add_bulk_destroy_list(::inode *ino, list_head *layout_list)
{
	// A non-empty plh_bulk_destroy link means that the header is already collected; adding it
	// again would corrupt both lists.
	auto *lo = static_cast<pnfs_layout_hdr *>(NFS_I(ino)->layout);
	if (lo && list_empty(&lo->plh_bulk_destroy)) {
		pnfs_get_layout_hdr(lo);
		list_add(&lo->plh_bulk_destroy, layout_list);
		return true;
	}
	return false;
}

/* Collects the layouts of one mount; -EAGAIN: an inode was dropped and the walk must start again. */
int pnfs_layout_bulk_destroy_byserver_locked(nfs_server *server, list_head *layout_list)
{
	// The safe iterator is needed because headers are unlinked during the walk. An inode that is
	// already going away cannot be grabbed and is passed over.
	pnfs_layout_hdr *lo, *next;
	list_for_each_entry_safe (lo, next, &server->layouts, plh_layouts) {
		::inode *ino = igrab(lo->plh_inode);
		if (!ino)
			continue;
		list_del_init(&lo->plh_layouts);
		// On success the inode reference stays with the collected header, and
		// pnfs_layout_free_bulk_destroy_list drops it.
		if (pnfs_layout_add_bulk_destroy_list(ino, layout_list))
			continue;
		// Dropping an inode reference may tear down its layout and change this list, so the saved
		// next pointer can no longer be used and the caller starts over.
		iput(ino);
		return -EAGAIN;
	}
	return 0;
}

int pnfs_layout_free_bulk_destroy_list(list_head *layout_list, bool is_bulk_recall)
{
	int ret = 0;
	while (!list_empty(layout_list)) {
		pnfs_layout_hdr *lo = list_first_entry(layout_list, pnfs_layout_hdr, plh_bulk_destroy);
		::inode *ino = lo->plh_inode;
		LIST_HEAD(lseg_list);
		list_del_init(&lo->plh_bulk_destroy);
		// The count is not lowered again, so the header hands out no more layouts; new I/O needs a
		// fresh one after this is freed.
		lo->plh_block_lgets++; /* for good */
		if (is_bulk_recall)
			set_bit(NFS_LAYOUT_BULK_RECALL, &lo->plh_flags);
		// A non-zero result means that some segments are still in use by I/O; they are freed on
		// their last put, and the caller learns of it from -EAGAIN.
		if (pnfs_mark_matching_lsegs_invalid(lo, &lseg_list, nullptr))
			ret = -EAGAIN;
		pnfs_free_lseg_list(&lseg_list);
		// The header goes before the inode, since freeing the header reads its plh_inode.
		pnfs_put_layout_hdr(lo);
		iput(ino);
	}
	return ret;
}

int pnfs_destroy_layouts(nfs_client *clp, const nfs_fsid *fsid, bool is_recall)
{
	LIST_HEAD(layout_list);
// Restarting loses nothing: headers already collected have left server->layouts and wait on
// layout_list.
restart:
	{
		nfs_server *server;
		list_for_each_entry (server, &clp->cl_superblocks, client_link) {
			// A null fsid matches every mount of the client.
			if (fsid && memcmp(&server->fsid, fsid, sizeof(*fsid)))
				continue;
			if (pnfs_layout_bulk_destroy_byserver_locked(server, &layout_list) != 0)
				goto restart;
		}
	}
	if (list_empty(&layout_list))
		return 0;
	return pnfs_layout_free_bulk_destroy_list(&layout_list, is_recall);
}

} // namespace

/* ---- segments ---- */

void pnfs_layout_remove_lseg(pnfs_layout_hdr *lo, pnfs_layout_segment *lseg)
{
	// A listed segment that is still valid holds a reference for that state, so removal must come
	// after invalidation.
	WARN_ON_ONCE(test_bit(NFS_LSEG_VALID, &lseg->pls_flags));
	list_del_init(&lseg->pls_list);
	/* no free here: whoever invalidates holds or takes a header reference */
	lo->plh_refcount--;
	// The bulk recall is over once the last segment has gone, and new layouts may be requested
	// again.
	if (list_empty(&lo->plh_segs))
		clear_bit(NFS_LAYOUT_BULK_RECALL, &lo->plh_flags);
	// Wakes tasks on the server's return-on-close queue so that they can look at the segments
	// again.
	rpc_wake_up(&NFS_SERVER(lo->plh_inode)->roc_rpcwaitq);
}

bool mark_lseg_invalid(pnfs_layout_segment *lseg, list_head *tmp_list)
{
	// Only the call that clears the valid bit drops the reference that went with it, so marking a
	// segment twice has no further effect. True means that the segment is now on tmp_list, to be
	// freed by the caller.
	if (!test_and_clear_bit(NFS_LSEG_VALID, &lseg->pls_flags))
		return false;
	if (--lseg->pls_refcount != 0)
		return false;
	pnfs_layout_remove_lseg(lseg->pls_layout, lseg);
	list_add(&lseg->pls_list, tmp_list);
	return true;
}

/* ---- drivers ---- */

int pnfs_register_layoutdriver(pnfs_layoutdriver_type *ld)
{
	// Id 0 means that there is no driver, as set_pnfs_layoutdriver treats it, so no driver may
	// claim it.
	if (ld->id == 0) {
		printk(KERN_ERR "NFS: %s id 0 is reserved\n", __func__);
		return -EINVAL;
	}
	if (!ld->alloc_lseg || !ld->free_lseg) {
		printk(KERN_ERR "NFS: %s Layout driver must provide alloc_lseg and free_lseg.\n", __func__);
		return -EINVAL;
	}
	// Lookups stop at the first match, so a second driver with the same id could not be reached.
	if (find_pnfs_driver_locked(ld->id)) {
		printk(KERN_ERR "NFS: %s Module with id %d already loaded!\n", __func__, ld->id);
		return -EINVAL;
	}
	list_add(&ld->pnfs_tblid, &pnfs_modules_tbl);
	return 0;
}
EXPORT_SYMBOL(pnfs_register_layoutdriver);

void pnfs_unregister_layoutdriver(pnfs_layoutdriver_type *ld) { list_del(&ld->pnfs_tblid); }
EXPORT_SYMBOL(pnfs_unregister_layoutdriver);

void set_pnfs_layoutdriver(nfs_server *server, const nfs_fh *mntfh, u32 id)
{
	pnfs_layoutdriver_type *ld_type = nullptr;
	if (id == 0)
		goto out_no_driver;
	// The server must have offered one of these roles when the client id was set up; otherwise
	// layouts are not used on this mount.
	if (!(server->nfs_client->cl_exchange_flags & (EXCHGID4_FLAG_USE_NON_PNFS | EXCHGID4_FLAG_USE_PNFS_MDS))) {
		printk(KERN_ERR "NFS: %s: id %u cl_exchange_flags 0x%x\n", __func__, id,
		       server->nfs_client->cl_exchange_flags);
		goto out_no_driver;
	}
	ld_type = find_pnfs_driver(id);
	if (!ld_type) {
		// Loading the module should make the driver register itself, so the lookup is repeated
		// once. The name is built from the id: 1 gives nfs-layouttype4-1.
		request_module("%s-%u", "nfs-layouttype4", id);
		ld_type = find_pnfs_driver(id);
		if (!ld_type)
			goto out_no_driver;
	}
	// Set before set_layoutdriver is called, so the driver can find itself through the server; the
	// failure path clears it again.
	server->pnfs_curr_ld = ld_type;
	if (ld_type->set_layoutdriver && ld_type->set_layoutdriver(server, mntfh)) {
		printk(KERN_ERR "NFS: %s: Error initializing pNFS layout driver %u.\n", __func__, id);
		// Gives back the module reference from find_pnfs_driver; on success it is kept until
		// unset_pnfs_layoutdriver.
		module_put(ld_type->owner);
		goto out_no_driver;
	}
	server->nfs_client->cl_mds_count++;
	return;
out_no_driver:
	server->pnfs_curr_ld = nullptr;
}

void unset_pnfs_layoutdriver(nfs_server *server)
{
	const pnfs_layoutdriver_type *ld = server->pnfs_curr_ld;
	if (ld) {
		// The driver cleans up first, while its module reference is still held; the client's
		// device ids are purged only when its last mount with a driver goes.
		if (ld->clear_layoutdriver)
			ld->clear_layoutdriver(server);
		if (--server->nfs_client->cl_mds_count == 0)
			nfs4_deviceid_purge_client(server->nfs_client);
		module_put(ld->owner);
	}
	server->pnfs_curr_ld = nullptr;
}

/* ---- headers and segments ---- */

void pnfs_get_layout_hdr(pnfs_layout_hdr *lo) { lo->plh_refcount++; }
EXPORT_SYMBOL(pnfs_get_layout_hdr);

void pnfs_put_layout_hdr(pnfs_layout_hdr *lo)
{
	// The last put detaches the header from the inode before freeing it, so no lookup can find
	// freed memory.
	if (--lo->plh_refcount != 0)
		return;
	pnfs_detach_layout_hdr(lo);
	pnfs_free_layout_hdr(lo);
}
EXPORT_SYMBOL(pnfs_put_layout_hdr);

void pnfs_put_lseg(pnfs_layout_segment *lseg)
{
	if (!lseg)
		return;
	if (--lseg->pls_refcount != 0)
		return;
	pnfs_layout_hdr *lo = lseg->pls_layout;
	// Removing the segment drops the reference it held, perhaps the last; this extra one keeps the
	// header alive until pnfs_free_lseg has used it.
	pnfs_get_layout_hdr(lo);
	pnfs_layout_remove_lseg(lo, lseg);
	pnfs_free_lseg(lseg);
	pnfs_put_layout_hdr(lo);
}
EXPORT_SYMBOL(pnfs_put_lseg);

int pnfs_mark_matching_lsegs_invalid(pnfs_layout_hdr *lo, list_head *tmp_list, const pnfs_layout_range *recall_range)
{
	int invalid = 0, removed = 0;
	pnfs_layout_segment *lseg, *next;
	list_for_each_entry_safe (lseg, next, &lo->plh_segs, pls_list) {
		if (recall_range && !should_free_lseg(&lseg->pls_range, recall_range))
			continue;
		// Counts every match, including segments invalidated earlier that I/O still holds. With
		// three matches, two of them idle, the result is 3 - 2 = 1: one is still in use.
		invalid++;
		removed += mark_lseg_invalid(lseg, tmp_list);
	}
	return invalid - removed;
}
EXPORT_SYMBOL(pnfs_mark_matching_lsegs_invalid);

void pnfs_free_lseg_list(list_head *free_me)
{
	pnfs_layout_segment *lseg, *tmp;
	list_for_each_entry_safe (lseg, tmp, free_me, pls_list) {
		list_del(&lseg->pls_list);
		pnfs_free_lseg(lseg);
	}
}
EXPORT_SYMBOL(pnfs_free_lseg_list);

void pnfs_set_layout_stateid(pnfs_layout_hdr *lo, const nfs4_stateid *new_stateid, bool update_barrier)
{
	u32 newseq = pnfs_stateid_seq(new_stateid), oldseq = pnfs_stateid_seq(&lo->plh_stateid);
	bool empty = list_empty(&lo->plh_segs);
	// Replies can arrive out of order, so an older stateid must not replace a newer one. With no
	// segments left there is nothing to compare with, and the new stateid is taken as it is.
	if (!empty && !pnfs_seqid_is_newer(newseq, oldseq))
		return;
	nfs4_stateid_copy(&lo->plh_stateid, new_stateid);
	// Replies at or below the barrier are refused. After a reply with sequence 7 and 2 requests
	// outstanding, the barrier is 5, so a late reply with 6 is still taken; a recall with sequence
	// 7 puts it at 7, which refuses that reply.
	u32 new_barrier = update_barrier ? newseq
					 : newseq - (u32)__atomic_load_n(&lo->plh_outstanding, __ATOMIC_RELAXED);
	if (empty || pnfs_seqid_is_newer(new_barrier, lo->plh_barrier))
		lo->plh_barrier = new_barrier;
}
EXPORT_SYMBOL(pnfs_set_layout_stateid);

int pnfs_choose_layoutget_stateid(nfs4_stateid *dst, pnfs_layout_hdr *lo, nfs4_state *open_state)
{
	// The caller's own request is already counted in plh_outstanding, hence the 1.
	if (pnfs_layoutgets_blocked(lo, 1))
		return -EAGAIN;
	// With segments in hand the layout stateid is current; the first request for a layout has to
	// present the open stateid instead.
	if (!list_empty(&lo->plh_segs)) {
		nfs4_stateid_copy(dst, &lo->plh_stateid);
		return 0;
	}
	nfs4_copy_open_stateid(dst, open_state);
	return 0;
}

pnfs_layout_segment *pnfs_update_layout(::inode *ino, nfs_open_context *ctx, loff_t pos, u64 count, u32 iomode,
					gfp_t gfp_flags)
{
	// Null is an ordinary answer here, meaning that the I/O goes to the metadata server. A segment
	// that is returned carries a reference which the caller drops with pnfs_put_lseg.
	nfs_server *server = NFS_SERVER(ino);
	if (!server->pnfs_curr_ld)
		return nullptr;
	if (pnfs_within_mdsthreshold(ctx, ino, iomode))
		return nullptr;
	pnfs_layout_hdr *lo = pnfs_find_alloc_layout(ino, ctx, gfp_flags);
	if (!lo)
		return nullptr;
	pnfs_layout_segment *lseg = nullptr;
	pnfs_layout_range arg = { iomode, (u64)pos, count };
	if (test_bit(NFS_LAYOUT_BULK_RECALL, &lo->plh_flags))
		goto out;
	if (pnfs_layout_io_test_failed(lo, iomode))
		goto out;
	lseg = pnfs_find_lseg(lo, &arg);
	if (lseg)
		goto out;
	if (pnfs_layoutgets_blocked(lo, 0))
		goto out;
	// Counted before sending, because the check for blocked requests and the barrier both depend
	// on it.
	__atomic_add_fetch(&lo->plh_outstanding, 1, __ATOMIC_RELAXED);
	// The first request puts the header on its mount's list, where recalls and bulk destruction
	// look for it.
	if (list_empty(&lo->plh_layouts))
		list_add_tail(&lo->plh_layouts, &server->layouts);
	{
		// Widens the request to whole pages. Offset 5000 with length 100 has pg_offset 904, so the
		// offset becomes 4096 and the length 1004, rounded up to 4096. A length of all ones means
		// "to the end" and is left alone.
		u64 pg_offset = arg.offset & 4095;
		arg.offset -= pg_offset;
		if (arg.length != NFS4_MAX_UINT64) {
			arg.length += pg_offset;
			/* rounded up to a page, kept below the all-ones length */
			if (arg.length > NFS4_MAX_UINT64 - 4095)
				arg.length = NFS4_MAX_UINT64;
			else
				arg.length = (arg.length + 4095) & ~4095ull;
		}
	}
	lseg = send_layoutget(lo, ctx, &arg, gfp_flags);
	__atomic_sub_fetch(&lo->plh_outstanding, 1, __ATOMIC_RELAXED);
out:
	// Drops the reference from pnfs_find_alloc_layout; if no segment or failure mark was added,
	// this frees the header.
	pnfs_put_layout_hdr(lo);
	return lseg;
}
EXPORT_SYMBOL(pnfs_update_layout);

pnfs_layout_segment *pnfs_layout_process(nfs4_layoutget *lgp)
{
	// A refused reply gives an error pointer, but one overtaken by a recall gives null, so callers
	// must tell the three results apart.
	nfs4_layoutget_res *res = &lgp->res;
	pnfs_layout_hdr *lo = static_cast<pnfs_layout_hdr *>(NFS_I(lgp->args.inode)->layout);
	if (!lo)
		return nullptr;
	const pnfs_layoutdriver_type *ld = NFS_SERVER(lo->plh_inode)->pnfs_curr_ld;
	/* the driver reads only a layout of its own type for a mode and range there can be I/O in */
	if (res->type != ld->id || (res->range.iomode != IOMODE_READ && res->range.iomode != IOMODE_RW) ||
	    res->range.length == 0)
		return static_cast<pnfs_layout_segment *>(ERR_PTR(-EINVAL));
	pnfs_layout_segment *lseg = ld->alloc_lseg(lo, res, lgp->gfp_flags);
	if (!lseg)
		return static_cast<pnfs_layout_segment *>(ERR_PTR(-ENOMEM));
	if (IS_ERR(lseg))
		return lseg;
	// Tested after the allocation, since that may sleep and a recall may come in meanwhile.
	if (test_bit(NFS_LAYOUT_BULK_RECALL, &lo->plh_flags) || pnfs_layoutgets_blocked(lo, 1) ||
	    !pnfs_seqid_is_newer(pnfs_stateid_seq(&res->stateid), lo->plh_barrier)) {
		/* overtaken by a recall or a newer stateid */
		lseg->pls_layout = lo;
		ld->free_lseg(lseg);
		return nullptr;
	}
	// Must come before the insertion: on an empty list the stateid and barrier are replaced
	// outright, which the new segment would prevent.
	pnfs_set_layout_stateid(lo, &res->stateid, false);
	INIT_LIST_HEAD(&lseg->pls_list);
	INIT_LIST_HEAD(&lseg->pls_lc_list);
	// One reference stands for the valid bit and is dropped by mark_lseg_invalid; the second,
	// below, goes to the caller.
	lseg->pls_refcount = 1;
	lseg->pls_flags = 1ul << NFS_LSEG_VALID;
	lseg->pls_layout = lo;
	lseg->pls_range = res->range;
	lseg->pls_refcount++; /* the caller's */
	pnfs_layout_insert_lseg(lo, lseg);
	// The segment records that it goes back on close; the header flag lets a close see this
	// without walking the list.
	if (res->return_on_close) {
		set_bit(NFS_LSEG_ROC, &lseg->pls_flags);
		set_bit(NFS_LAYOUT_ROC, &lo->plh_flags);
	}
	return lseg;
}

void pnfs_layout_io_set_failed(pnfs_layout_hdr *lo, u32 iomode)
{
	pnfs_layout_range range = { iomode, 0, NFS4_MAX_UINT64 };
	LIST_HEAD(head);
	// Setting the bit first gives the header a reference of its own, so it survives the removal of
	// its last segment below.
	pnfs_layout_set_fail_bit(lo, pnfs_iomode_to_fail_bit(iomode));
	pnfs_mark_matching_lsegs_invalid(lo, &head, &range);
	pnfs_free_lseg_list(&head);
}

void pnfs_set_lo_fail(pnfs_layout_segment *lseg)
{
	pnfs_layout_io_set_failed(lseg->pls_layout, lseg->pls_range.iomode);
}
EXPORT_SYMBOL(pnfs_set_lo_fail);

nfs4_threshold *pnfs_mdsthreshold_alloc()
{
	return static_cast<nfs4_threshold *>(kmalloc(sizeof(nfs4_threshold), GFP_NOFS | __GFP_ZERO));
}

/* ---- destruction ---- */

void pnfs_destroy_layout(nfs_inode *nfsi)
{
	auto *lo = static_cast<pnfs_layout_hdr *>(nfsi->layout);
	if (!lo)
		return;
	LIST_HEAD(tmp_list);
	// Blocks further requests on this header for the rest of its life.
	lo->plh_block_lgets++;
	pnfs_mark_matching_lsegs_invalid(lo, &tmp_list, nullptr);
	// Removing segments lowers the count without freeing, so it may stand at 0 here. This
	// reference keeps the header through the steps below, and the final put frees it if nothing
	// else holds it.
	pnfs_get_layout_hdr(lo);
	pnfs_layout_clear_fail_bit(lo, NFS_LAYOUT_RO_FAILED);
	pnfs_layout_clear_fail_bit(lo, NFS_LAYOUT_RW_FAILED);
	pnfs_free_lseg_list(&tmp_list);
	pnfs_put_layout_hdr(lo);
}

int pnfs_destroy_layouts_byfsid(nfs_client *clp, const nfs_fsid *fsid, bool is_recall)
{
	return pnfs_destroy_layouts(clp, fsid, is_recall);
}

int pnfs_destroy_layouts_byclid(nfs_client *clp, bool is_recall) { return pnfs_destroy_layouts(clp, nullptr, is_recall); }

void pnfs_destroy_all_layouts(nfs_client *clp)
{
	// Device ids are invalidated before the layouts go, so I/O still running on a segment cannot
	// go on using them as valid.
	nfs4_deviceid_mark_client_invalid(clp);
	nfs4_deviceid_purge_client(clp);
	pnfs_destroy_layouts_byclid(clp, false);
}

__be32 pnfs_recall_file_layout(nfs_client *clp, const cb_layoutrecallargs *args)
{
	pnfs_layout_hdr *lo = nullptr;
	::inode *ino = nullptr;
	nfs_server *server;
	list_for_each_entry (server, &clp->cl_superblocks, client_link) {
		pnfs_layout_hdr *cand;
		list_for_each_entry (cand, &server->layouts, plh_layouts) {
			const nfs_fh *fh = NFS_FH(cand->plh_inode);
			// The sizes must be equal before the bytes are compared, which also bounds the memcmp.
			if (fh->size != args->cbl_fh.size || memcmp(fh->data, args->cbl_fh.data, fh->size))
				continue;
			// The inode reference keeps the header's inode in place while segments are freed; it
			// is dropped last.
			ino = igrab(cand->plh_inode);
			if (!ino)
				continue;
			if (NFS_I(ino)->layout != cand) {
				/* being torn down */
				iput(ino);
				ino = nullptr;
				continue;
			}
			lo = cand;
			pnfs_get_layout_hdr(lo);
			goto found;
		}
	}
	return htonl(NFS4ERR_NOMATCHING_LAYOUT);
found:
	u32 rv = NFS4ERR_NOMATCHING_LAYOUT;
	LIST_HEAD(free_me_list);
	// A bulk recall is already emptying this header, so the server is told to ask again later and
	// the stateid is left alone.
	if (test_bit(NFS_LAYOUT_BULK_RECALL, &lo->plh_flags)) {
		rv = NFS4ERR_DELAY;
	} else {
		if (pnfs_mark_matching_lsegs_invalid(lo, &free_me_list, &args->cbl_range))
			rv = NFS4ERR_DELAY; /* the server asks again once the I/O is done */
		// Raises the barrier to the recall's sequence, so a LAYOUTGET reply the server issued
		// before the recall is refused when it arrives.
		pnfs_set_layout_stateid(lo, &args->cbl_stateid, true);
	}
	// The segments go first, then the header, then the inode, since each is reached through the
	// next.
	pnfs_free_lseg_list(&free_me_list);
	pnfs_put_layout_hdr(lo);
	iput(ino);
	return htonl(rv);
}
