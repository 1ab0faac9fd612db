/*
 * NFSv4.1 sessions and their slot tables: every fore-channel request and
 * every callback holds one slot while it is outstanding; the server steers
 * how many slots the client may use through the target and highest slot
 * ids of each SEQUENCE reply and through CB_RECALL_SLOT.
 *
 * One processor without preemption: each table operation runs to its end,
 * so no lock is taken; none of them sleeps but the resize after
 * CREATE_SESSION, which runs with the table idle.
 */
#include "nfs4_fs.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xprt.h>
#include <qarno/bitops.h>
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/moduleparam.h>
#include <qarno/slab.h>
#include <qarno/string.h>

unsigned short max_session_slots = NFS4_DEF_SLOT_TABLE_SIZE;
kernel_param_named("nfs.max_session_slots", max_session_slots, param_ops_ushort, 0644);

namespace {

unsigned long *used_bits(nfs4_slot_table *tbl)
{
	static_assert(sizeof(unsigned long) == sizeof(u32));
	return reinterpret_cast<unsigned long *>(tbl->used_slots);
}

/* The smallest read and write size of a mount (a given one below 1024 becomes 4096). */
constexpr u32 NFS4_MIN_SESSION_IO = 1024;
/* The message sizes a mount without given sizes asks for. */
constexpr u32 NFS4_DEF_IO_SIZE = 8192;
/* The back channel's one slot, preallocated on the transport. */
constexpr unsigned NFS41_BC_SLOTS = 1;
/* Slot records are small and taken where the caller may not sleep. */
constexpr gfp_t GFP_SLOT_NOWAIT = GFP_ATOMIC & ~__GFP_HIGH;

nfs4_slot *nfs4_new_slot(nfs4_slot_table *tbl, u32 slotid, u32 seq_init, gfp_t gfp)
{
	auto *slot = static_cast<nfs4_slot *>(kmalloc(sizeof(nfs4_slot), gfp | __GFP_ZERO));
	if (slot) {
		slot->table = tbl;
		slot->slot_nr = slotid;
		slot->seq_nr = seq_init;
	}
	return slot;
}

/* The record of slotid, appending the missing ones; the list stays 0 .. max_slots - 1. */
nfs4_slot *nfs4_find_or_create_slot(nfs4_slot_table *tbl, u32 slotid, u32 seq_init, gfp_t gfp)
{
	nfs4_slot **p = &tbl->slots;
	for (;;) {
		if (!*p) {
			*p = nfs4_new_slot(tbl, tbl->max_slots, seq_init, gfp);
			if (!*p)
				return static_cast<nfs4_slot *>(ERR_PTR(-ENOMEM));
			tbl->max_slots++;
		}
		if ((*p)->slot_nr == slotid)
			return *p;
		p = &(*p)->next;
	}
}

/* Frees the records with ids at or above slotid. */
void nfs4_shrink_slot_table(nfs4_slot_table *tbl, u32 slotid)
{
	if (slotid >= tbl->max_slots)
		return;
	nfs4_slot **p = &tbl->slots;
	while (*p && (*p)->slot_nr < slotid)
		p = &(*p)->next;
	while (*p) {
		nfs4_slot *slot = *p;
		*p = slot->next;
		kfree(slot);
		tbl->max_slots--;
	}
}

void nfs4_reset_slot_table(nfs4_slot_table *tbl, u32 server_highest_slotid, u32 seq_init)
{
	for (nfs4_slot *p = tbl->slots; p; p = p->next) {
		p->seq_nr = seq_init;
		p->interrupted = 0;
	}
	tbl->highest_used_slotid = NFS4_NO_SLOT;
	tbl->target_highest_slotid = server_highest_slotid;
	tbl->server_highest_slotid = server_highest_slotid;
	tbl->d_target_highest_slotid = 0;
	tbl->d2_target_highest_slotid = 0;
	tbl->max_slotid = server_highest_slotid;
}

int nfs4_realloc_slot_table(nfs4_slot_table *tbl, u32 max_reqs, u32 seq_init)
{
	if (max_reqs > NFS4_MAX_SLOT_TABLE)
		max_reqs = NFS4_MAX_SLOT_TABLE;
	if (max_reqs > tbl->max_slots) {
		nfs4_slot *slot = nfs4_find_or_create_slot(tbl, max_reqs - 1, seq_init, GFP_NOFS);
		if (IS_ERR(slot))
			return PTR_ERR(slot);
	}
	nfs4_shrink_slot_table(tbl, max_reqs);
	nfs4_reset_slot_table(tbl, max_reqs - 1, seq_init);
	return 0;
}

void nfs4_destroy_slot_table(nfs4_slot_table *tbl)
{
	nfs4_shrink_slot_table(tbl, 0);
}

/*
 * Half the difference, rounded away from zero; computed unsigned so that
 * the difference of two far-apart ids does not overflow.
 */
s32 nfs41_derivative_target_slotid(s32 s1, s32 s2)
{
	u32 d = static_cast<u32>(s1) - static_cast<u32>(s2);
	if (d == 0)
		return 0;
	s32 sd = static_cast<s32>(d);
	if (sd < 0)
		return static_cast<s32>(d - 1) >> 1;
	return static_cast<s32>(d + 1) >> 1;
}

bool nfs41_same_sign_or_zero_s32(s32 s1, s32 s2)
{
	if (s1 == 0 || s2 == 0)
		return true;
	return (s1 < 0) == (s2 < 0);
}

/* A sudden swing of the server's target against its trend is taken once it repeats. */
bool nfs41_is_outlier_target_slotid(nfs4_slot_table *tbl, u32 newvalue)
{
	s32 d_target = nfs41_derivative_target_slotid(static_cast<s32>(newvalue),
						       static_cast<s32>(tbl->target_highest_slotid));
	s32 d2_target = nfs41_derivative_target_slotid(d_target, tbl->d_target_highest_slotid);
	bool ret = !nfs41_same_sign_or_zero_s32(d_target, tbl->d_target_highest_slotid) &&
		   !nfs41_same_sign_or_zero_s32(d2_target, tbl->d2_target_highest_slotid);
	tbl->d_target_highest_slotid = d_target;
	tbl->d2_target_highest_slotid = d2_target;
	return ret;
}

u32 min3_u32(u32 a, u32 b, u32 c)
{
	u32 m = a < b ? a : b;
	return m < c ? m : c;
}

void nfs41_set_max_slotid_locked(nfs4_slot_table *tbl, u32 target)
{
	u32 max_slotid = min3_u32(NFS4_MAX_SLOT_TABLE - 1, target, tbl->server_highest_slotid);
	if (max_slotid > tbl->target_highest_slotid)
		max_slotid = tbl->target_highest_slotid;
	tbl->max_slotid = max_slotid;
}

void nfs41_set_target_slotid_locked(nfs4_slot_table *tbl, u32 highest_slotid)
{
	if (tbl->target_highest_slotid == highest_slotid)
		return;
	tbl->target_highest_slotid = highest_slotid;
	tbl->generation++;
}

void nfs41_set_server_slotid_locked(nfs4_slot_table *tbl, u32 highest_slotid)
{
	if (tbl->server_highest_slotid == highest_slotid)
		return;
	/* never below a slot still held */
	if (tbl->highest_used_slotid > highest_slotid && tbl->highest_used_slotid != NFS4_NO_SLOT)
		return;
	/* the server's number: all ones names no record and must not wrap to "free them all" */
	if (highest_slotid < tbl->max_slots)
		nfs4_shrink_slot_table(tbl, highest_slotid + 1);
	tbl->server_highest_slotid = highest_slotid;
}

} // namespace

/* ---- slots ---- */

nfs4_slot *nfs4_alloc_slot(nfs4_slot_table *tbl)
{
	unsigned long slotid = find_first_zero_bit(used_bits(tbl), static_cast<unsigned long>(tbl->max_slotid) + 1);
	if (slotid > tbl->max_slotid)
		return static_cast<nfs4_slot *>(ERR_PTR(-EBUSY));
	nfs4_slot *slot = nfs4_find_or_create_slot(tbl, static_cast<u32>(slotid), 1, GFP_SLOT_NOWAIT);
	if (IS_ERR(slot))
		return slot;
	__set_bit(slotid, used_bits(tbl));
	if (tbl->highest_used_slotid == NFS4_NO_SLOT || slotid > tbl->highest_used_slotid)
		tbl->highest_used_slotid = static_cast<u32>(slotid);
	slot->generation = tbl->generation;
	return slot;
}

void nfs4_free_slot(nfs4_slot_table *tbl, nfs4_slot *slot)
{
	u32 slotid = slot->slot_nr;
	__clear_bit(slotid, used_bits(tbl));
	if (slotid != tbl->highest_used_slotid)
		return;
	unsigned long below = slotid ? find_last_bit(used_bits(tbl), slotid) : slotid;
	if (below < slotid) {
		tbl->highest_used_slotid = static_cast<u32>(below);
		return;
	}
	tbl->highest_used_slotid = NFS4_NO_SLOT;
	nfs4_session_drain_complete(tbl->session, tbl);
}

bool nfs41_assign_slot(rpc_task *task, void *pslot)
{
	auto *args = static_cast<nfs4_sequence_args *>(task->tk_msg.rpc_argp);
	auto *res = static_cast<nfs4_sequence_res *>(task->tk_msg.rpc_resp);
	auto *slot = static_cast<nfs4_slot *>(pslot);
	nfs4_slot_table *tbl = slot->table;
	if (nfs4_session_draining(tbl->session) && !args->sa_privileged)
		return false;
	slot->generation = tbl->generation;
	args->sa_slot = slot;
	res->sr_timestamp = jiffies;
	res->sr_slot = slot;
	res->sr_status_flags = 0;
	res->sr_status = 1;
	return true;
}

bool nfs41_wake_and_assign_slot(nfs4_slot_table *tbl, nfs4_slot *slot)
{
	if (slot->slot_nr > tbl->max_slotid)
		return false;
	return rpc_wake_up_first(&tbl->slot_tbl_waitq, nfs41_assign_slot, slot) != nullptr;
}

void nfs41_wake_slot_table(nfs4_slot_table *tbl)
{
	while (!rpc_queue_empty(&tbl->slot_tbl_waitq)) {
		nfs4_slot *slot = nfs4_alloc_slot(tbl);
		if (IS_ERR(slot))
			break;
		if (!nfs41_wake_and_assign_slot(tbl, slot)) {
			nfs4_free_slot(tbl, slot);
			break;
		}
	}
}

void nfs41_set_target_slotid(nfs4_slot_table *tbl, u32 target_highest_slotid)
{
	nfs41_set_target_slotid_locked(tbl, target_highest_slotid);
	tbl->d_target_highest_slotid = 0;
	tbl->d2_target_highest_slotid = 0;
	nfs41_set_max_slotid_locked(tbl, target_highest_slotid);
	nfs41_wake_slot_table(tbl);
}

void nfs41_update_target_slotid(nfs4_slot_table *tbl, nfs4_slot *slot, nfs4_sequence_res *res)
{
	if (!nfs41_is_outlier_target_slotid(tbl, res->sr_target_highest_slotid))
		nfs41_set_target_slotid_locked(tbl, res->sr_target_highest_slotid);
	if (tbl->generation == slot->generation)
		nfs41_set_server_slotid_locked(tbl, res->sr_highest_slotid);
	nfs41_set_max_slotid_locked(tbl, res->sr_target_highest_slotid);
	nfs41_wake_slot_table(tbl);
}

/* ---- sessions ---- */

nfs4_session *nfs4_alloc_session(nfs_client *clp)
{
	auto *session = static_cast<nfs4_session *>(kmalloc(sizeof(nfs4_session), GFP_NOFS | __GFP_ZERO));
	if (!session)
		return nullptr;
	nfs4_slot_table *tbl = &session->fc_slot_table;
	tbl->highest_used_slotid = NFS4_NO_SLOT;
	rpc_init_priority_wait_queue(&tbl->slot_tbl_waitq, "ForeChannel Slot table");
	init_completion(&tbl->complete);
	tbl->session = session;
	tbl = &session->bc_slot_table;
	tbl->highest_used_slotid = NFS4_NO_SLOT;
	rpc_init_wait_queue(&tbl->slot_tbl_waitq, "BackChannel Slot table");
	init_completion(&tbl->complete);
	tbl->session = session;
	session->session_state = 1ul << NFS4_SESSION_INITING;
	session->clp = clp;
	return session;
}

/*
 * Sizes both tables after CREATE_SESSION. The I/O sizes of every mount are
 * the granted message sizes less the COMPOUND overhead: a grant that leaves
 * less data than the smallest read or write size a mount asks for (1024)
 * is refused; below the overhead that difference would wrap.
 */
int nfs4_setup_session_slot_tables(nfs4_session *ses)
{
	if (ses->fc_attrs.max_reqs == 0 || ses->bc_attrs.max_reqs == 0)
		return -EINVAL;
	if (ses->fc_attrs.max_resp_sz < nfs41_maxread_overhead + NFS4_MIN_SESSION_IO ||
	    ses->fc_attrs.max_rqst_sz < nfs41_maxwrite_overhead + NFS4_MIN_SESSION_IO)
		return -EINVAL;
	int status = nfs4_realloc_slot_table(&ses->fc_slot_table, ses->fc_attrs.max_reqs, 1);
	if (status)
		return status;
	status = nfs4_realloc_slot_table(&ses->bc_slot_table, ses->bc_attrs.max_reqs, 0);
	if (status && !ses->bc_slot_table.slots)
		/* both channels ride one connection: neither without the other */
		nfs4_destroy_slot_table(&ses->fc_slot_table);
	return status;
}

void nfs4_destroy_session(nfs4_session *session)
{
	nfs_client *clp = session->clp;
	rpc_cred *cred = nfs4_get_exchange_id_cred(clp);
	nfs4_proc_destroy_session(session, cred);
	if (cred)
		put_rpccred(cred);
	if (!IS_ERR_OR_NULL(clp->cl_rpcclient))
		xprt_destroy_backchannel(clp->cl_rpcclient->cl_xprt, NFS41_BC_SLOTS);
	nfs4_destroy_slot_table(&session->fc_slot_table);
	nfs4_destroy_slot_table(&session->bc_slot_table);
	rpc_destroy_wait_queue(&session->fc_slot_table.slot_tbl_waitq);
	rpc_destroy_wait_queue(&session->bc_slot_table.slot_tbl_waitq);
	kfree(session);
}

namespace {

int nfs41_check_session_ready(nfs_client *clp)
{
	if (clp->cl_cons_state == NFS_CS_SESSION_INITING) {
		int ret = nfs4_client_recover_expired_lease(clp);
		if (ret)
			return ret;
	}
	if (clp->cl_cons_state < NFS_CS_READY)
		return -EPROTONOSUPPORT;
	return 0;
}

} // namespace

int nfs4_init_session(nfs_server *server)
{
	nfs_client *clp = server->nfs_client;
	nfs4_session *session = clp->cl_session;
	if (!session)
		return 0;
	u32 target_max_rqst_sz = (server->wsize ? server->wsize : NFS4_DEF_IO_SIZE) +
				 nfs41_maxwrite_overhead;
	u32 target_max_resp_sz = (server->rsize ? server->rsize : NFS4_DEF_IO_SIZE) +
				 nfs41_maxread_overhead;
	if (test_and_clear_bit(NFS4_SESSION_INITING, &session->session_state)) {
		session->fc_target_max_rqst_sz = target_max_rqst_sz;
		session->fc_target_max_resp_sz = target_max_resp_sz;
		/* A session the client already created keeps what the server granted: the mount is held to that. */
		if (!session->fc_attrs.max_reqs) {
			session->fc_attrs.max_rqst_sz = target_max_rqst_sz;
			session->fc_attrs.max_resp_sz = target_max_resp_sz;
		}
	} else {
		/* a mount wanting larger messages than the session carries needs a new session */
		if (target_max_rqst_sz > session->fc_target_max_rqst_sz) {
			session->fc_target_max_rqst_sz = target_max_rqst_sz;
			set_bit(NFS4CLNT_SESSION_RESET, &clp->cl_state);
		}
		if (target_max_resp_sz > session->fc_target_max_resp_sz) {
			session->fc_target_max_resp_sz = target_max_resp_sz;
			set_bit(NFS4CLNT_SESSION_RESET, &clp->cl_state);
		}
	}
	if (test_bit(NFS4CLNT_SESSION_RESET, &clp->cl_state))
		nfs4_schedule_lease_recovery(clp);
	return nfs41_check_session_ready(clp);
}

int nfs4_init_ds_session(nfs_client *clp, unsigned long lease_time)
{
	nfs4_session *session = clp->cl_session;
	if (test_and_clear_bit(NFS4_SESSION_INITING, &session->session_state)) {
		clp->cl_lease_time = lease_time;
		clp->cl_last_renewal = jiffies;
	}
	int ret = nfs41_check_session_ready(clp);
	if (ret)
		return ret;
	if (!(clp->cl_exchange_flags & EXCHGID4_FLAG_USE_PNFS_DS))
		return -ENODEV;
	return 0;
}
