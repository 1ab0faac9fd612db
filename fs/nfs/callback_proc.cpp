/*
 * What the client does for each callback operation. Recalls only mark
 * delegations and layouts for return: the returns run later in the state
 * manager. Every function answers a wire-order NFSv4 status and drops
 * each reference it took before returning.
 */
#include "callback.h"
#include "delegation.h"
#include "internal.h"
#include "pnfs.h"

#include <qarno/bitops.h>
#include <qarno/fs.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* the one back-channel slot */
constexpr u32 NFS41_BC_MAX_CALLBACKS = 1;

/* The slot of that id, or null when the table has none. */
nfs4_slot *find_slot(nfs4_slot_table *tbl, u32 slotid)
{
	for (nfs4_slot *slot = tbl->slots; slot; slot = slot->next)
		if (slot->slot_nr == slotid)
			return slot;
	return nullptr;
}

// Checks a CB_SEQUENCE against its back-channel slot and takes the slot when the call is new. With
// seq_nr at 7, id 8 is accepted and stored, id 7 is a retry whose error depends on csa_cachethis,
// and id 9 is misordered. No reply is ever replayed from here.
__be32 validate_seqid(nfs4_slot_table *tbl, const cb_sequenceargs *args)
{
	if (args->csa_slotid >= NFS41_BC_MAX_CALLBACKS)
		return htonl(NFS4ERR_BADSLOT);
	nfs4_slot *slot = find_slot(tbl, args->csa_slotid);
	if (!slot)
		return htonl(NFS4ERR_BADSLOT);
	if (args->csa_sequenceid == slot->seq_nr + 1) {
		slot->seq_nr++;
		goto out_ok;
	}
	if (args->csa_sequenceid == slot->seq_nr) {
		if (args->csa_cachethis == 0)
			return htonl(NFS4ERR_RETRY_UNCACHED_REP);
		if (args->csa_cachethis == 1)
			return htonl(NFS4ERR_REP_TOO_BIG_TO_CACHE);
	}
	// At seq_nr 0xFFFFFFFF the sum wraps to 0, so id 0 was already accepted above; this also
	// accepts a server that skips 0 and goes on with 1.
	if (args->csa_sequenceid == 1 && slot->seq_nr + 1 == 0) {
		slot->seq_nr = 1;
		goto out_ok;
	}
	return htonl(NFS4ERR_SEQ_MISORDERED);
out_ok:
	// Marks the slot as in use until nfs4_cb_free_slot resets it at the end of the COMPOUND.
	tbl->highest_used_slotid = args->csa_slotid;
	return 0;
}

/* A callback that overtook the reply to one of our own calls still in flight. */
bool referring_call_exists(nfs_client *clp, u32 nrclists, const referring_call_list *rclists)
{
	nfs4_session *session = clp->cl_session;
	nfs4_slot_table *tbl = &session->fc_slot_table;
	for (u32 i = 0; i < nrclists; i++) {
		const referring_call_list *rclist = &rclists[i];
		if (memcmp(session->sess_id.data, rclist->rcl_sessionid.data, NFS4_MAX_SESSIONID_LEN) != 0)
			continue;
		for (u32 j = 0; j < rclist->rcl_nrefcalls; j++) {
			const referring_call *ref = &rclist->rcl_refcalls[j];
			// The slot id comes from the wire, so it is bounded before it indexes the used_slots
			// bitmap. Slot 37, for example, is bit 5 of word 1.
			if (ref->rc_slotid >= tbl->max_slots || ref->rc_slotid >= NFS4_MAX_SLOT_TABLE)
				continue;
			if (!(tbl->used_slots[ref->rc_slotid / 32] & (1u << (ref->rc_slotid % 32))))
				continue;
			nfs4_slot *slot = find_slot(tbl, ref->rc_slotid);
			// A busy slot counts only if it still carries the very call the server named; another
			// sequence id means that call is over and the slot has been reused.
			if (slot && slot->seq_nr == ref->rc_sequenceid)
				return true;
		}
	}
	return false;
}

// Relies on csa_nrclists matching the array, as the decoder leaves it: both set on success, or 0
// and null. Clearing them keeps a stale pointer out of the shared argument area.
void free_rclists(cb_sequenceargs *args)
{
	for (u32 i = 0; i < args->csa_nrclists; i++)
		kfree(args->csa_rclists[i].rcl_refcalls);
	kfree(args->csa_rclists);
	args->csa_rclists = nullptr;
	args->csa_nrclists = 0;
}

/* The first mount of the client whose layout driver has that layout type. */
nfs_server *server_of_layout_type(nfs_client *clp, u32 layout_type)
{
	nfs_server *server;
	list_for_each_entry (server, &clp->cl_superblocks, client_link)
		if (server->pnfs_curr_ld && server->pnfs_curr_ld->id == layout_type)
			return server;
	return nullptr;
}

} // namespace

// Answers from the cached inode while this client holds a write delegation. An inode found without
// one gets the same NFS4ERR_BADHANDLE as no inode at all, because the status set at the start is
// replaced only in the delegation branch.
__be32 nfs4_callback_getattr(cb_getattrargs *args, cb_getattrres *res, cb_process_state *cps)
{
	if (!cps->clp)
		return htonl(NFS4ERR_OP_NOT_IN_SESSION);
	res->bitmap[0] = res->bitmap[1] = 0;
	res->status = htonl(NFS4ERR_BADHANDLE);
	::inode *i = nfs_delegation_find_inode(cps->clp, &args->fh);
	if (!i)
		return res->status;
	nfs_inode *nfsi = NFS_I(i);
	// The delegation may be detached and freed by a return running elsewhere, so it is looked at
	// only inside the RCU read section.
	rcu_read_lock();
	auto *delegation = static_cast<nfs_delegation *>(nfsi->delegation);
	if (delegation && (delegation->type & FMODE_NFS_WRITE)) {
		res->size = i_size_read(i);
		/* data the server has not seen yet moves the change attribute */
		res->change_attr = delegation->change_attr + (nfsi->npages != 0 ? 1 : 0);
		res->ctime = i->i_ctime;
		res->mtime = i->i_mtime;
		// Offers only the requested attributes that were filled in above; the encoder takes its
		// list of values from these two words.
		res->bitmap[0] = args->bitmap[0] & ((1u << 3) | (1u << 4));
		res->bitmap[1] = args->bitmap[1] & ((1u << 20) | (1u << 21));
		res->status = 0;
	}
	rcu_read_unlock();
	iput(i);
	return res->status;
}

// Starts the return of the delegation and answers at once. A stateid that matches no delegation of
// the inode comes back as -ENOENT and becomes NFS4ERR_BAD_STATEID.
__be32 nfs4_callback_recall(cb_recallargs *args, void *, cb_process_state *cps)
{
	if (!cps->clp)
		return htonl(NFS4ERR_OP_NOT_IN_SESSION);
	::inode *i = nfs_delegation_find_inode(cps->clp, &args->fh);
	if (!i)
		return htonl(NFS4ERR_BADHANDLE);
	__be32 res;
	switch (nfs_async_inode_return_delegation(i, &args->stateid)) {
	case 0: res = 0; break;
	case -ENOENT: res = htonl(NFS4ERR_BAD_STATEID); break;
	default: res = htonl(NFS4ERR_RESOURCE); break;
	}
	iput(i);
	return res;
}

// A file recall gets its status from the pnfs code as it is. The wider recalls get NFS4ERR_DELAY
// while layouts are still to be returned, and NFS4ERR_NOMATCHING_LAYOUT when there was nothing to
// recall.
__be32 nfs4_callback_layoutrecall(cb_layoutrecallargs *args, void *, cb_process_state *cps)
{
	if (!cps->clp)
		return htonl(NFS4ERR_OP_NOT_IN_SESSION);
	int busy;
	switch (args->cbl_recall_type) {
	case RETURN_FILE:
		return pnfs_recall_file_layout(cps->clp, args);
	case RETURN_FSID:
		busy = pnfs_destroy_layouts_byfsid(cps->clp, &args->cbl_fsid, true);
		break;
	// Only RETURN_ALL arrives here, since the decoder refuses every type it does not know.
	default:
		busy = pnfs_destroy_layouts_byclid(cps->clp, true);
		break;
	}
	return htonl(busy ? NFS4ERR_DELAY : NFS4ERR_NOMATCHING_LAYOUT);
}

__be32 nfs4_callback_devicenotify(cb_devicenotifyargs *args, void *, cb_process_state *cps)
{
	nfs_client *clp = cps->clp;
	__be32 res = 0;
	if (!clp) {
		res = htonl(NFS4ERR_OP_NOT_IN_SESSION);
		goto out;
	}
	{
		nfs_server *server = nullptr;
		for (int i = 0; i < args->ndevs; i++) {
			const cb_devicenotifyitem *dev = &args->devs[i];
			// The mount found for one item is kept for the next, so a run of items with one layout
			// type searches the list once. A failed search leaves server null and the next item
			// searches again.
			if (!server || !server->pnfs_curr_ld || server->pnfs_curr_ld->id != dev->cbd_layout_type) {
				server = server_of_layout_type(clp, dev->cbd_layout_type);
				if (!server)
					continue;
			}
			// Change and delete notifications are treated alike: the cached device id is dropped
			// in both cases.
			nfs4_delete_deviceid(server->pnfs_curr_ld, clp, &dev->cbd_dev_id);
		}
	}
out:
	// The decoder's array is owned here once decoding succeeded, so the path without a client has
	// to pass through this point too.
	kfree(args->devs);
	args->devs = nullptr;
	args->ndevs = 0;
	return res;
}

// Finds the client by session id, claims the slot and leaves both in cps for the operations that
// follow and for the end of the COMPOUND.
__be32 nfs4_callback_sequence(cb_sequenceargs *args, cb_sequenceres *res, cb_process_state *cps)
{
	__be32 status = htonl(NFS4ERR_BADSESSION);
	nfs_client *clp = nfs4_find_client_sessionid(cps->net, args->csa_addr, &args->csa_sessionid);
	if (clp == nullptr)
		goto out;
	if (nfs4_session_draining(clp->cl_session)) {
		/* a session reset replaces the session: the server is to forget this one */
		status = test_bit(NFS4CLNT_SESSION_RESET, &clp->cl_state) ? htonl(NFS4ERR_BADSESSION)
									 : htonl(NFS4ERR_DELAY);
		goto out;
	}
	status = validate_seqid(&clp->cl_session->bc_slot_table, args);
	if (status == 0) {
		// Recorded before the referring calls are checked, so that a callback answered with
		// NFS4ERR_DELAY still gives its slot back at the end.
		cps->slotid = args->csa_slotid;
		if (referring_call_exists(clp, args->csa_nrclists, args->csa_rclists))
			status = htonl(NFS4ERR_DELAY);
	}
	if (status == 0 || status == htonl(NFS4ERR_RETRY_UNCACHED_REP)) {
		res->csr_sessionid = args->csa_sessionid;
		res->csr_sequenceid = args->csa_sequenceid;
		res->csr_slotid = args->csa_slotid;
		res->csr_highestslotid = 0;
		res->csr_target_highestslotid = 0;
	}
out:
	// The reference passes to cps even on failure; nfs4_callback_compound drops it after the last
	// operation.
	cps->clp = clp;
	free_rclists(args);
	// An uncached retry lets CB_SEQUENCE itself succeed with its results filled in, and hands the
	// error to the next operation through drc_status.
	if (status == htonl(NFS4ERR_RETRY_UNCACHED_REP)) {
		cps->drc_status = status;
		status = 0;
	}
	res->csr_status = status;
	return status;
}

// The RCA4_TYPE_MASK_ constants other than ALL are bit numbers, not masks. A mask of 0x3 expires
// read and write delegations, 0x8 recalls file layouts, and 0x20 lies outside 0xF31F and is
// refused before anything is recalled.
__be32 nfs4_callback_recallany(cb_recallanyargs *args, void *, cb_process_state *cps)
{
	if (!cps->clp)
		return htonl(NFS4ERR_OP_NOT_IN_SESSION);
	u32 mask = args->craa_type_mask;
	if (mask & ~RCA4_TYPE_MASK_ALL)
		return htonl(NFS4ERR_INVAL);
	unsigned flags = 0;
	if (mask & (1u << RCA4_TYPE_MASK_RDATA_DLG))
		flags = FMODE_NFS_READ;
	if (mask & (1u << RCA4_TYPE_MASK_WDATA_DLG))
		flags |= FMODE_NFS_WRITE;
	if (mask & (1u << RCA4_TYPE_MASK_FILE_LAYOUT))
		pnfs_destroy_layouts_byclid(cps->clp, true);
	if (flags)
		nfs_expire_all_delegation_types(cps->clp, flags);
	return 0;
}

__be32 nfs4_callback_recallslot(cb_recallslotargs *args, void *, cb_process_state *cps)
{
	if (!cps->clp)
		return htonl(NFS4ERR_OP_NOT_IN_SESSION);
	// The target applies to the fore channel, the slots of the client's own calls, not to the
	// back-channel slot this callback runs in. It must be stored before the update is announced.
	nfs41_set_target_slotid(&cps->clp->cl_session->fc_slot_table, args->crsa_target_max_slots);
	nfs41_server_notify_target_slotid_update(cps->clp);
	return 0;
}

void nfs4_cb_free_slot(cb_process_state *cps)
{
	// Version 0 never takes a slot, and neither does a COMPOUND whose CB_SEQUENCE failed before
	// the claim. A held slot implies that cps->clp is set.
	if (cps->slotid == NFS4_NO_SLOT)
		return;
	nfs4_session *session = cps->clp->cl_session;
	nfs4_slot_table *tbl = &session->bc_slot_table;
	// The table must show no slot in use before the drain check looks at it.
	tbl->highest_used_slotid = NFS4_NO_SLOT;
	nfs4_session_drain_complete(session, tbl);
	cps->slotid = NFS4_NO_SLOT;
}
