/*
 * Bringing opens and locks back onto a server that restarted (reclaim in
 * its grace period) or dropped the client's state (opening and locking
 * anew): marking which state needs which recovery, the pass over every
 * owner of every mount with the recovery table's open and lock entries,
 * the per-state and per-lock error handling, and the end of a reboot
 * reclaim.
 *
 * Runs in the state manager thread only. An owner's states are walked
 * from the head again after each one, since the list may change while a
 * recovery call sleeps; a state reference keeps the current one alive.
 * The owner's reclaim count is odd while its states are being reclaimed.
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/locks.h>
#include <qarno/nfs_fs.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/rbtree.h>
#include <qarno/string.h>

int nfs4_state_mark_reclaim_reboot(nfs_client *clp, nfs4_state *state)
{
	set_bit(NFS_STATE_RECLAIM_REBOOT, &state->flags);
	/* a state that expired before the restart is recovered without grace */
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
			/* the open owner must be confirmed again */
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

namespace {

/* Whether the owner holds a lock on the file: the state of a request still waiting holds none. */
bool nfs4_lock_state_holds_lock(nfs4_lock_state *lsp)
{
	bool held = false;
	lock_flocks();
	for (file_lock *fl = lsp->ls_state->inode->i_flock; fl && !held; fl = fl->fl_inode_next)
		held = (fl->fl_flags & (FLK_POSIX | FLK_FLOCK)) && nfs4_fl_lock_state(fl) == lsp;
	unlock_flocks();
	return held;
}

int nfs4_reclaim_locks(nfs4_state *state, const nfs4_recovery_ops *ops)
{
	inode *ino = state->inode;
	nfs_inode *nfsi = NFS_I(ino);
	int status = 0;
	if (!ino->i_flock)
		return 0;
	/* keeps delegation returns, new locks and unlocks out */
	down_write(&nfsi->rwsem);
	lock_flocks();
	for (file_lock *fl = ino->i_flock; fl; fl = fl->fl_inode_next) {
		if (!(fl->fl_flags & (FLK_POSIX | FLK_FLOCK)))
			continue;
		if (static_cast<nfs4_state *>(nfs_file_open_context(fl->fl_file)->state) != state)
			continue;
		unlock_flocks();
		status = ops->recover_lock(state, fl);
		switch (status) {
		case 0:
		case -ENOMEM:
		case -NFS4ERR_DENIED:
		case -NFS4ERR_RECLAIM_BAD:
		case -NFS4ERR_RECLAIM_CONFLICT:
			break; /* given up on the server side; reported per lock state below */
		case -ESTALE:
		case -NFS4ERR_ADMIN_REVOKED:
		case -NFS4ERR_STALE_STATEID:
		case -NFS4ERR_BAD_STATEID:
		case -NFS4ERR_EXPIRED:
		case -NFS4ERR_NO_GRACE:
		case -NFS4ERR_STALE_CLIENTID:
		case -NFS4ERR_BADSESSION:
		case -NFS4ERR_BADSLOT:
		case -NFS4ERR_BAD_HIGH_SLOT:
		case -NFS4ERR_CONN_NOT_BOUND_TO_SESSION:
			goto out;
		default:
			printk(KERN_ERR "NFS: %s: unhandled error %d. Zeroing state\n", "nfs4_reclaim_locks", status);
		}
		status = 0;
		lock_flocks();
	}
	unlock_flocks();
out:
	up_write(&nfsi->rwsem);
	return status;
}

/* The file counts as closed on the server: later I/O on it fails there and is handled then. */
void nfs4_reset_open_state(nfs4_state *state)
{
	memset(&state->stateid, 0, sizeof(state->stateid));
	state->state = 0;
}

int nfs4_reclaim_open_state(nfs4_state_owner *sp, const nfs4_recovery_ops *ops)
{
	static DEFINE_RATELIMIT_STATE(lock_failed_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	nfs_client *clp = sp->so_server->nfs_client;
	nfs4_state *state;
	int status = 0;
	__atomic_add_fetch(&sp->so_reclaim_seqcount, 1, __ATOMIC_RELEASE);
restart:
	list_for_each_entry (state, &sp->so_states, open_states) {
		if (!test_and_clear_bit(ops->state_flag_bit, &state->flags))
			continue;
		if (state->state == 0)
			continue;
		state->count++;
		status = ops->recover_open(sp, state);
		if (status >= 0) {
			status = nfs4_reclaim_locks(state, ops);
			if (status >= 0) {
				nfs4_lock_state *lsp;
				list_for_each_entry (lsp, &state->lock_states, ls_locks) {
					/* under a delegation the lock stays local: nothing was lost */
					if (test_bit(NFS_LOCK_INITIALIZED, &lsp->ls_flags) ||
					    test_bit(NFS_DELEGATED_STATE, &state->flags))
						continue;
					/* the owner must not go on as if the server still held its lock */
					if (nfs4_lock_state_holds_lock(lsp))
						set_bit(NFS_LOCK_LOST, &lsp->ls_flags);
					if (__ratelimit(&lock_failed_rs))
						printk(KERN_WARNING "NFS: %s: Lock reclaim failed!\n", "nfs4_reclaim_open_state");
				}
				nfs4_put_open_state(state);
				goto restart;
			}
		}
		switch (status) {
		default:
			printk(KERN_ERR "NFS: %s: unhandled error %d. Zeroing state\n", "nfs4_reclaim_open_state", status);
			[[fallthrough]];
		case -ENOENT:
		case -ENOMEM:
		case -ESTALE:
			nfs4_reset_open_state(state);
			break;
		case -NFS4ERR_ADMIN_REVOKED:
		case -NFS4ERR_STALE_STATEID:
		case -NFS4ERR_BAD_STATEID:
		case -NFS4ERR_RECLAIM_BAD:
		case -NFS4ERR_RECLAIM_CONFLICT:
			nfs4_state_mark_reclaim_nograce(clp, state);
			break;
		case -NFS4ERR_EXPIRED:
		case -NFS4ERR_NO_GRACE:
			nfs4_state_mark_reclaim_nograce(clp, state);
			[[fallthrough]];
		case -NFS4ERR_STALE_CLIENTID:
		case -NFS4ERR_BADSESSION:
		case -NFS4ERR_BADSLOT:
		case -NFS4ERR_BAD_HIGH_SLOT:
		case -NFS4ERR_CONN_NOT_BOUND_TO_SESSION:
			/* the lease or session is gone: the manager restores it and comes back */
			nfs4_put_open_state(state);
			__atomic_add_fetch(&sp->so_reclaim_seqcount, 1, __ATOMIC_RELEASE);
			return status;
		}
		nfs4_put_open_state(state);
		goto restart;
	}
	__atomic_add_fetch(&sp->so_reclaim_seqcount, 1, __ATOMIC_RELEASE);
	return 0;
}

} // namespace

int nfs4_do_reclaim(nfs_client *clp, const nfs4_recovery_ops *ops)
{
	nfs_server *server;
restart:
	list_for_each_entry (server, &clp->cl_superblocks, client_link) {
		nfs4_purge_state_owners(server);
		for (rb_node *pos = rb_first(&server->state_owners); pos; pos = rb_next(pos)) {
			nfs4_state_owner *sp = rb_entry(pos, nfs4_state_owner, so_server_node);
			if (!test_and_clear_bit(ops->owner_flag_bit, &sp->so_flags))
				continue;
			if (sp->so_count++ == 0)
				list_del_init(&sp->so_lru);
			int status = nfs4_reclaim_open_state(sp, ops);
			if (status < 0) {
				set_bit(ops->owner_flag_bit, &sp->so_flags);
				nfs4_put_state_owner(sp);
				return nfs4_recovery_handle_error(clp, status);
			}
			nfs4_put_state_owner(sp);
			/* the tree may have changed meanwhile */
			goto restart;
		}
	}
	return 0;
}

void nfs_inode_find_state_and_recover(inode *ino, const nfs4_stateid *stateid)
{
	nfs_client *clp = NFS_SERVER(ino)->nfs_client;
	bool found = false;
	nfs_open_context *ctx;
	list_for_each_entry (ctx, &NFS_I(ino)->open_files, list) {
		auto *state = static_cast<nfs4_state *>(ctx->state);
		if (!state || !test_bit(NFS_DELEGATED_STATE, &state->flags))
			continue;
		if (memcmp(&state->stateid, stateid, sizeof(*stateid)) != 0)
			continue;
		nfs4_state_mark_reclaim_nograce(clp, state);
		found = true;
	}
	if (found)
		nfs4_schedule_state_manager(clp);
}
