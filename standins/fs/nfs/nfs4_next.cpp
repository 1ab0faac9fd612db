/*
 * What the first NFSv4 work calls of the parts still to come: no
 * delegation, layout or remote lock owner ever exists, files are not
 * opened or locked (so CLOSE is not sent), READ, WRITE and COMMIT are sent
 * plainly through the metadata server, referrals and security clients are
 * refused (a file system the server mounts below the export is crossed as
 * versions 2 and 3 cross it), and recovery only marks open states (nothing is reclaimed on
 * the server: no open is ever made yet).
 */
#include "../../../fs/nfs/delegation.h"
#include "../../../fs/nfs/nfs4_fs.h"
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <net/sunrpc/msg_prot.h>
#include <qarno/rbtree.h>

/* ---- delegations: none is ever granted ---- */

void nfs_delegation_mark_reclaim(nfs_client *) {}
void nfs_delegation_reap_unclaimed(nfs_client *) {}
int nfs_client_return_marked_delegations(nfs_client *) { return 0; }
void nfs_expire_all_delegations(nfs_client *) {}
void nfs_expire_unreferenced_delegations(nfs_client *) {}
int nfs_delegations_present(nfs_client *) { return 0; }
bool nfs4_copy_delegation_stateid(nfs4_stateid *, inode *, unsigned) { return false; }
void nfs_server_return_all_delegations(nfs_server *) {}
int nfs4_have_delegation(inode *, unsigned) { return 0; }
int nfs4_inode_return_delegation(inode *) { return 0; }
void nfs_inode_return_delegation_noreclaim(inode *) {}
void nfs_remove_bad_delegation(inode *) {}

/* ---- referrals, security flavours, ACLs ---- */

/* A file system the server mounted below the export is crossed as the core crosses it; a referral is refused. */
vfsmount *nfs4_submount(nfs_server *server, dentry *d, nfs_fh *fh, nfs_fattr *fattr)
{
	if (fattr->valid & NFS_ATTR_FATTR_V4_REFERRAL)
		return static_cast<vfsmount *>(ERR_PTR(-ENOSYS));
	return nfs_submount(server, d, fh, fattr);
}
u32 nfs_find_best_sec(const nfs4_secinfo_flavors *) { return RPC_AUTH_UNIX; }
rpc_clnt *nfs4_create_sec_client(rpc_clnt *, inode *, const hashed_name *)
{
	return static_cast<rpc_clnt *>(ERR_PTR(-EPERM));
}
const xattr_handler *nfs4_xattr_handlers[] = { nullptr };
void nfs4_zap_acl_attr(inode *) {}

/* ---- open, lock and I/O ---- */

inode *nfs4_atomic_open(inode *, nfs_open_context *, int, attr_change *)
{
	return static_cast<inode *>(ERR_PTR(-ENOSYS));
}
int nfs4_proc_create(inode *, dentry *, attr_change *, int) { return -ENOSYS; }
void nfs4_close_context(nfs_open_context *, int) {}
int nfs4_proc_lock(file *, int, file_lock *) { return -ENOLCK; }
void nfs4_proc_read_setup(nfs_read_data *, rpc_message *msg) { msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_READ]; }
int nfs4_read_done(rpc_task *, nfs_read_data *) { return 0; }
void nfs4_proc_write_setup(nfs_write_data *, rpc_message *msg) { msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_WRITE]; }
int nfs4_write_done(rpc_task *, nfs_write_data *) { return 0; }
void nfs4_proc_commit_setup(nfs_commit_data *, rpc_message *msg) { msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_COMMIT]; }
int nfs4_commit_done(rpc_task *, nfs_commit_data *) { return 0; }

/* ---- layouts: no layout driver ---- */

void pnfs_destroy_all_layouts(nfs_client *) {}
void set_pnfs_layoutdriver(nfs_server *, const nfs_fh *, u32) {}
void unset_pnfs_layoutdriver(nfs_server *) {}
void pnfs_destroy_layout(nfs_inode *) {}
int _pnfs_return_layout(inode *) { return 0; }
int pnfs_layoutcommit_inode(inode *, bool) { return 0; }
bool pnfs_ld_layoutret_on_setattr(inode *) { return false; }
int pnfs_commit_and_return_layout(inode *) { return 0; }
void pnfs_pageio_init_read(nfs_pageio_descriptor *pgio, inode *i, const nfs_pgio_completion_ops *compl_ops)
{
	nfs_pageio_init_read(pgio, i, compl_ops);
}
void pnfs_pageio_init_write(nfs_pageio_descriptor *pgio, inode *i, int ioflags,
			    const nfs_pgio_completion_ops *compl_ops)
{
	nfs_pageio_init_write(pgio, i, ioflags, compl_ops);
}

/* ---- close and lock owners ---- */

/* Nothing is open on the server: the references the close held go. */
int nfs4_do_close(nfs4_state *state, gfp_t, int)
{
	nfs4_state_owner *owner = state->owner;
	nfs4_put_open_state(state);
	nfs4_put_state_owner(owner);
	return 0;
}

/* Reclaim of what was never opened or locked: nothing to send. */
int nfs4_open_reclaim(nfs4_state_owner *, nfs4_state *) { return 0; }
int nfs4_open_expired(nfs4_state_owner *, nfs4_state *) { return 0; }
int nfs41_open_expired(nfs4_state_owner *, nfs4_state *) { return 0; }
int nfs4_lock_reclaim(nfs4_state *, file_lock *) { return 0; }
int nfs4_lock_expired(nfs4_state *, file_lock *) { return 0; }
int nfs41_lock_expired(nfs4_state *, file_lock *) { return 0; }

/* No LOCK is ever sent, so the server knows no lock owner: the caller frees it. */
int nfs4_release_lockowner(nfs_server *, nfs4_lock_state *) { return -ENOSYS; }

/* ---- reclaim: marking only ---- */

int nfs4_state_mark_reclaim_reboot(nfs_client *clp, nfs4_state *state)
{
	set_bit(NFS_STATE_RECLAIM_REBOOT, &state->flags);
	if (test_bit(NFS_STATE_RECLAIM_NOGRACE, &state->flags)) {
		clear_bit(NFS_STATE_RECLAIM_REBOOT, &state->flags);
		return 0;
	}
	set_bit(NFS_OWNER_RECLAIM_REBOOT, &state->owner->so_flags);
	set_bit(NFS4CLNT_RECLAIM_REBOOT, &clp->cl_state);
	return 1;
}

int nfs4_state_mark_reclaim_nograce(nfs_client *clp, nfs4_state *state)
{
	set_bit(NFS_STATE_RECLAIM_NOGRACE, &state->flags);
	clear_bit(NFS_STATE_RECLAIM_REBOOT, &state->flags);
	set_bit(NFS_OWNER_RECLAIM_NOGRACE, &state->owner->so_flags);
	set_bit(NFS4CLNT_RECLAIM_NOGRACE, &clp->cl_state);
	return 1;
}

void nfs4_state_mark_reclaim_helper(nfs_client *clp, int (*mark_reclaim)(nfs_client *, nfs4_state *))
{
	nfs_server *server;
	list_for_each_entry (server, &clp->cl_superblocks, client_link) {
		for (rb_node *pos = rb_first(&server->state_owners); pos; pos = rb_next(pos)) {
			nfs4_state_owner *sp = rb_entry(pos, nfs4_state_owner, so_server_node);
			sp->so_seqid.flags = 0;
			nfs4_state *state;
			list_for_each_entry (state, &sp->so_states, open_states) {
				if (!mark_reclaim(clp, state))
					continue;
				clear_bit(NFS_DELEGATED_STATE, &state->flags);
				clear_bit(NFS_O_RDONLY_STATE, &state->flags);
				clear_bit(NFS_O_WRONLY_STATE, &state->flags);
				clear_bit(NFS_O_RDWR_STATE, &state->flags);
				nfs4_lock_state *lsp;
				list_for_each_entry (lsp, &state->lock_states, ls_locks) {
					lsp->ls_seqid.flags = 0;
					clear_bit(NFS_LOCK_INITIALIZED, &lsp->ls_flags);
				}
			}
		}
	}
}

void nfs4_state_start_reclaim_reboot(nfs_client *clp)
{
	nfs_delegation_mark_reclaim(clp);
	nfs4_state_mark_reclaim_helper(clp, nfs4_state_mark_reclaim_reboot);
}

void nfs4_state_start_reclaim_nograce(nfs_client *clp)
{
	nfs_delegation_mark_reclaim(clp);
	nfs_delegation_reap_unclaimed(clp);
	nfs4_state_mark_reclaim_helper(clp, nfs4_state_mark_reclaim_nograce);
}

int nfs4_state_clear_reclaim_reboot(nfs_client *clp)
{
	if (!test_and_clear_bit(NFS4CLNT_RECLAIM_REBOOT, &clp->cl_state))
		return 0;
	nfs_server *server;
	list_for_each_entry (server, &clp->cl_superblocks, client_link) {
		for (rb_node *pos = rb_first(&server->state_owners); pos; pos = rb_next(pos)) {
			nfs4_state_owner *sp = rb_entry(pos, nfs4_state_owner, so_server_node);
			nfs4_state *state;
			list_for_each_entry (state, &sp->so_states, open_states)
				if (test_and_clear_bit(NFS_STATE_RECLAIM_REBOOT, &state->flags))
					nfs4_state_mark_reclaim_nograce(clp, state);
		}
	}
	nfs_delegation_reap_unclaimed(clp);
	return 1;
}

/* The owners' marks are taken down; no open or lock is sent again. */
int nfs4_do_reclaim(nfs_client *clp, const nfs4_recovery_ops *ops)
{
	nfs_server *server;
	list_for_each_entry (server, &clp->cl_superblocks, client_link) {
		nfs4_purge_state_owners(server);
		for (rb_node *pos = rb_first(&server->state_owners); pos; pos = rb_next(pos)) {
			nfs4_state_owner *sp = rb_entry(pos, nfs4_state_owner, so_server_node);
			if (!test_and_clear_bit(ops->owner_flag_bit, &sp->so_flags))
				continue;
			nfs4_state *state;
			list_for_each_entry (state, &sp->so_states, open_states)
				clear_bit(ops->state_flag_bit, &state->flags);
		}
	}
	return 0;
}
