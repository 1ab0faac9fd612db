/*
 * Weak stand-ins for the version-4 functions and tables of the other
 * NFSv4 branches that this branch calls, until those exist.
 */
#include <qarno/errno.h>

#include "nfs4_fs.h"

// Supplies weak definitions of the version-4 tables and calls that the NFSv4 client and mount code
// uses. The tables are wired to one another: the version record points at the procedure array, the
// minor-version array at its two records, and the client operations at the nfs4 mount and client
// functions. Calls that need a server's answer fail with -EIO, while recovery, renewal and
// teardown calls succeed or do nothing.
#define WEAK __attribute__((weak))

/* nfs4-xdr */
WEAK extern const u32 nfs41_maxread_overhead = 904;
WEAK extern const u32 nfs41_maxwrite_overhead = 1044;
// Zero-filled, but sized for the whole procedure enumeration, so any procedure number below
// NFSPROC4_CLNT_NR indexes a real entry.
WEAK rpc_procedure nfs4_procedures[NFSPROC4_CLNT_NR];
WEAK extern const rpc_version_record nfs_version4 = {
	.number = 4,
	.nrprocs = NFSPROC4_CLNT_NR,
	.procs = nfs4_procedures,
};

/* nfs4-proc */
WEAK extern const nfs4_minor_ops nfs_v4_0_minor_ops = {.minor_version = 0};
WEAK extern const nfs4_minor_ops nfs_v4_1_minor_ops = {.minor_version = 1};
// Indexed by minor version, so the order matters: entry 0 must be the 4.0 record and entry 1 the
// 4.1 record.
WEAK extern const nfs4_minor_ops *const nfs_v4_minor_ops[NFS4_MAX_MINOR_VERSION + 1] = {
	&nfs_v4_0_minor_ops, &nfs_v4_1_minor_ops};
WEAK extern const nfs_rpc_ops nfs_v4_clientops = {
	.version = 4,
	.file_ops = &nfs4_file_operations,
	.try_mount = nfs4_try_mount,
	.alloc_client = nfs4_alloc_client,
	.init_client = nfs4_init_client,
	.free_client = nfs4_free_client,
	.create_server = nfs4_create_server,
	.clone_server = nfs_clone_server,
};
WEAK int nfs4_proc_get_rootfh(nfs_server *, nfs_fh *, nfs_fsinfo *) { return -EIO; }
WEAK int nfs4_proc_setclientid_confirm(nfs_client *, nfs4_setclientid_res *, rpc_cred *) { return -EIO; }
WEAK int nfs4_destroy_clientid(nfs_client *) { return 0; }

/* nfs4-state */
WEAK nfs4_session *nfs4_alloc_session(nfs_client *) { return nullptr; }
WEAK void nfs4_destroy_session(nfs4_session *) {}
WEAK int nfs4_init_session(nfs_server *) { return 0; }
// Finds no trunking: the client passed in is also the result.
WEAK int nfs4_discover_server_trunking(nfs_client *clp, nfs_client **result)
{
	// The result carries a reference of its own, which its receiver must drop; without this
	// increment, that drop would release the reference held on clp.
	__atomic_add_fetch(&clp->cl_count, 1, __ATOMIC_SEQ_CST);
	*result = clp;
	return 0;
}
WEAK void nfs4_schedule_lease_recovery(nfs_client *) {}
WEAK int nfs4_wait_clnt_recover(nfs_client *) { return 0; }
WEAK void nfs4_renew_state(work_item *) {}
WEAK void nfs4_kill_renewd(nfs_client *) {}
WEAK void nfs4_purge_state_owners(nfs_server *) {}

/* the next item's (standins/fs/nfs/nfs4_next.cpp) */
WEAK int nfs_callback_up(u32, rpc_xprt *) { return 0; }
WEAK void nfs_callback_down(int, ::net *) {}
WEAK void nfs_server_return_all_delegations(nfs_server *) {}
WEAK void nfs_inode_return_delegation_noreclaim(inode *) {}
WEAK void unset_pnfs_layoutdriver(nfs_server *) {}
WEAK void pnfs_destroy_layout(nfs_inode *) {}
WEAK int _pnfs_return_layout(inode *) { return 0; }
WEAK int pnfs_layoutcommit_inode(inode *, bool) { return 0; }
// The list is ended by a null entry; this one holds nothing but the end mark.
WEAK const xattr_handler *nfs4_xattr_handlers[] = {nullptr};
