/*
 * Weak stand-ins for the version-4 functions of the other NFSv4 branches
 * (and of the next item's Parts) that this branch calls, until those
 * exist. The slot-table ones hand out the lowest free slot, as the real
 * table does, so the call framework runs against them.
 */
#include "nfs4_fs.h"
#include <qarno/bitops.h>
#include <qarno/slab.h>

// Supplies weak definitions of the state, session, codec and file calls used by the version-4
// procedure code. The slot table is the working part: nfs4_alloc_slot and nfs4_free_slot keep a
// linked list of slots, a bitmap of those in use and the highest used number in step. Recovery
// requests only set bits in the client state, and waiting for recovery just reads the client's
// state. Calls that would need a server mostly return errors, while the pNFS page-I/O setup passes
// straight on to the ordinary one.
#define WEAK __attribute__((weak))

/* wire tables (nfs4-xdr) */
WEAK rpc_procedure nfs4_procedures[NFSPROC4_CLNT_NR];
// With all three words zero, no attribute is named in a request built from this bitmap.
extern const u32 nfs4_fattr_bitmap[3] WEAK = {};
extern const u32 nfs41_maxread_overhead WEAK = 904;
extern const u32 nfs41_maxwrite_overhead WEAK = 1044;
WEAK int nfs4_decode_dirent(xdr_stream *, nfs_entry *, int) { return -EIO; }

/* records and mounting (nfs4-core) */
extern const file_operations nfs4_file_operations WEAK = {};
WEAK dentry *nfs4_try_mount(int, const char *, nfs_mount_context *, nfs_subversion *)
{
	// ERR_PTR gives an untyped pointer here, so it is cast to the declared return type; the caller
	// finds the error with IS_ERR.
	return static_cast<dentry *>(ERR_PTR(-EPROTONOSUPPORT));
}
WEAK nfs_client *nfs4_alloc_client(const nfs_client_initdata *) { return static_cast<nfs_client *>(ERR_PTR(-ENOMEM)); }
WEAK nfs_client *nfs4_init_client(nfs_client *, const rpc_timeout *, const char *, int)
{
	return static_cast<nfs_client *>(ERR_PTR(-EPROTONOSUPPORT));
}
WEAK void nfs4_free_client(nfs_client *) {}
WEAK nfs_server *nfs4_create_server(nfs_mount_context *, nfs_subversion *)
{
	return static_cast<nfs_server *>(ERR_PTR(-EPROTONOSUPPORT));
}

/* state, recovery, renewal, sessions (nfs4-state) */
extern const nfs4_stateid zero_stateid WEAK = {};
WEAK unsigned short max_session_slots = 16;
// Leaves a mark and returns; no recovery is run from here, so the bit stays set until something
// else clears it.
WEAK void nfs4_schedule_lease_recovery(nfs_client *clp) { set_bit(NFS4CLNT_CHECK_LEASE, &clp->cl_state); }
WEAK void nfs4_schedule_session_recovery(nfs4_session *session, int)
{
	// The mark goes on the client that owns the session, not on the session itself; the error code
	// is ignored.
	set_bit(NFS4CLNT_SESSION_RESET, &session->clp->cl_state);
}
WEAK void nfs4_schedule_stateid_recovery(const nfs_server *, nfs4_state *) {}
// Does not block. A negative cl_cons_state is an error and is returned as it is, while zero and
// positive states give 0: -5 returns -5, and 1 returns 0.
WEAK int nfs4_wait_clnt_recover(nfs_client *clp) { return clp->cl_cons_state < 0 ? clp->cl_cons_state : 0; }
WEAK void nfs41_handle_sequence_flag_errors(nfs_client *, u32) {}
WEAK void nfs41_server_notify_highest_slotid_update(nfs_client *) {}
WEAK void nfs4_schedule_state_renewal(nfs_client *) {}
WEAK int nfs4_init_clientid(nfs_client *, rpc_cred *) { return -ENOSYS; }
WEAK int nfs41_init_clientid(nfs_client *, rpc_cred *) { return -ENOSYS; }
WEAK int nfs40_discover_server_trunking(nfs_client *, nfs_client **, rpc_cred *) { return -ENOSYS; }
WEAK int nfs41_discover_server_trunking(nfs_client *, nfs_client **, rpc_cred *) { return -ENOSYS; }
WEAK rpc_cred *nfs4_get_setclientid_cred(nfs_client *) { return nullptr; }
WEAK rpc_cred *nfs4_get_exchange_id_cred(nfs_client *) { return nullptr; }
WEAK rpc_cred *nfs4_get_renew_cred_locked(nfs_client *) { return nullptr; }
WEAK rpc_cred *nfs4_get_machine_cred_locked(nfs_client *) { return nullptr; }
// Copies the open stateid whatever the access mode or lock context, so a lock held by the caller
// does not change the choice.
WEAK void nfs4_select_rw_stateid(nfs4_stateid *dst, nfs4_state *state, unsigned, const nfs_lock_context *)
{
	*dst = state->stateid;
}
WEAK int nfs4_setup_session_slot_tables(nfs4_session *) { return 0; }

WEAK nfs4_slot *nfs4_alloc_slot(nfs4_slot_table *tbl)
{
	// p addresses the link that leads to slot id, not the slot, so a slot that does not exist yet
	// can be hooked in through the same pointer.
	nfs4_slot **p = &tbl->slots;
	// Both limits apply: max_slotid is inclusive, and NFS4_MAX_SLOT_TABLE bounds the index into
	// the used_slots bitmap. With max_slotid 0 and slot 0 busy, the loop ends after one pass and
	// the result is -EBUSY.
	for (u32 id = 0; id <= tbl->max_slotid && id < NFS4_MAX_SLOT_TABLE; id++, p = &(*p)->next) {
		// Slots are created on first need. Since the walk adds them one after another at the end,
		// a slot's position in the list equals its slot_nr.
		if (!*p) {
			// GFP_ATOMIC keeps the allocation from sleeping. Zeroing leaves next null, which is
			// what marks the end of the list.
			auto *slot = static_cast<nfs4_slot *>(kmalloc(sizeof(nfs4_slot), GFP_ATOMIC | __GFP_ZERO));
			if (!slot)
				return static_cast<nfs4_slot *>(ERR_PTR(-ENOMEM));
			slot->table = tbl;
			slot->slot_nr = id;
			// Sequence numbers start at 1. This is set only at creation, so a slot that is freed
			// and handed out again keeps its count.
			slot->seq_nr = 1;
			*p = slot;
			tbl->max_slots++;
		}
		// One bit per slot, 32 to a word: slot 37 is bit 5 of word 1. If slots 0 and 2 are busy,
		// the first clear bit is that of slot 1, which is returned.
		if (!(tbl->used_slots[id / 32] & (1u << (id % 32)))) {
			tbl->used_slots[id / 32] |= 1u << (id % 32);
			// NFS4_NO_SLOT means that no slot is in use, so it has to be tested apart from the
			// numeric comparison.
			if (tbl->highest_used_slotid == NFS4_NO_SLOT || id > tbl->highest_used_slotid)
				tbl->highest_used_slotid = id;
			return *p;
		}
	}
	// Every slot up to the limit is in use. -EBUSY differs from the -ENOMEM above, so a caller can
	// tell a full table from a failed allocation.
	return static_cast<nfs4_slot *>(ERR_PTR(-EBUSY));
}

WEAK void nfs4_free_slot(nfs4_slot_table *tbl, nfs4_slot *slot)
{
	// Only the bitmap changes; the slot stays in the list with its sequence number, ready for
	// reuse.
	u32 id = slot->slot_nr;
	tbl->used_slots[id / 32] &= ~(1u << (id % 32));
	// The highest used number is found afresh by scanning the bitmap upwards, so the last hit
	// wins. With slots 0, 2 and 5 in use, freeing 5 gives 2; freeing the only used slot leaves
	// NFS4_NO_SLOT.
	tbl->highest_used_slotid = NFS4_NO_SLOT;
	for (u32 i = 0; i < NFS4_MAX_SLOT_TABLE; i++)
		if (tbl->used_slots[i / 32] & (1u << (i % 32)))
			tbl->highest_used_slotid = i;
}

// False says that the slot was not passed to a waiting task, so it is still the caller's to free.
WEAK bool nfs41_wake_and_assign_slot(nfs4_slot_table *, nfs4_slot *) { return false; }
WEAK void nfs41_update_target_slotid(nfs4_slot_table *, nfs4_slot *, nfs4_sequence_res *) {}

/* the next item's Parts (standins/fs/nfs/nfs4_next.cpp) */
WEAK int nfs4_have_delegation(inode *, unsigned) { return 0; }
WEAK int nfs4_inode_return_delegation(inode *) { return 0; }
WEAK void nfs_remove_bad_delegation(inode *) {}
// On false the destination is left unwritten, so the caller must take its stateid from elsewhere.
WEAK bool nfs4_copy_delegation_stateid(nfs4_stateid *, inode *, unsigned) { return false; }
WEAK vfsmount *nfs4_submount(nfs_server *, dentry *, nfs_fh *, nfs_fattr *)
{
	return static_cast<vfsmount *>(ERR_PTR(-ENOSYS));
}
WEAK inode *nfs4_atomic_open(inode *, nfs_open_context *, int, attr_change *)
{
	return static_cast<inode *>(ERR_PTR(-ENOSYS));
}
WEAK int nfs4_proc_create(inode *, dentry *, attr_change *, int) { return -ENOSYS; }
WEAK void nfs4_close_context(nfs_open_context *, int) {}
WEAK int nfs4_proc_lock(file *, int, file_lock *) { return -ENOLCK; }
WEAK void nfs4_zap_acl_attr(inode *) {}
WEAK int nfs4_open_reclaim(nfs4_state_owner *, nfs4_state *) { return 0; }
WEAK int nfs4_open_expired(nfs4_state_owner *, nfs4_state *) { return 0; }
WEAK int nfs41_open_expired(nfs4_state_owner *, nfs4_state *) { return 0; }
WEAK int nfs4_lock_reclaim(nfs4_state *, file_lock *) { return 0; }
WEAK int nfs4_lock_expired(nfs4_state *, file_lock *) { return 0; }
WEAK int nfs41_lock_expired(nfs4_state *, file_lock *) { return 0; }
// The procedure number is used directly as an index, so the table must be laid out in the order of
// the enumeration.
WEAK void nfs4_proc_read_setup(nfs_read_data *, rpc_message *msg) { msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_READ]; }
WEAK int nfs4_read_done(rpc_task *, nfs_read_data *) { return 0; }
WEAK void nfs4_proc_write_setup(nfs_write_data *, rpc_message *msg) { msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_WRITE]; }
WEAK int nfs4_write_done(rpc_task *, nfs_write_data *) { return 0; }
WEAK void nfs4_proc_commit_setup(nfs_commit_data *, rpc_message *msg) { msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_COMMIT]; }
WEAK int nfs4_commit_done(rpc_task *, nfs_commit_data *) { return 0; }
WEAK void pnfs_pageio_init_read(nfs_pageio_descriptor *pgio, inode *i, const nfs_pgio_completion_ops *compl_ops)
{
	// No layout driver takes part: the descriptor is set up for reads through the metadata server.
	nfs_pageio_init_read(pgio, i, compl_ops);
}
WEAK void pnfs_pageio_init_write(nfs_pageio_descriptor *pgio, inode *i, int ioflags,
				 const nfs_pgio_completion_ops *compl_ops)
{
	nfs_pageio_init_write(pgio, i, ioflags, compl_ops);
}
WEAK void set_pnfs_layoutdriver(nfs_server *, const nfs_fh *, u32) {}
WEAK bool pnfs_ld_layoutret_on_setattr(inode *) { return false; }
WEAK int pnfs_commit_and_return_layout(inode *) { return 0; }
// Picks AUTH_UNIX without looking at the flavours the server offered.
WEAK u32 nfs_find_best_sec(const nfs4_secinfo_flavors *) { return RPC_AUTH_UNIX; }
WEAK rpc_clnt *nfs4_create_sec_client(rpc_clnt *, inode *, const hashed_name *)
{
	return static_cast<rpc_clnt *>(ERR_PTR(-EPERM));
}
