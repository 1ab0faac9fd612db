/*
 * Delegations: installed from OPEN replies, asked whether they cover an
 * access, marked for return from any context, and returned by the state
 * manager or by the task that needs the server's view. A return first
 * makes the opens and locks that rode on the delegation real server
 * state, then sends DELEGRETURN; a conversion that fails leaves the
 * delegation marked for the state manager to try again.
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/locks.h>
#include <qarno/mutex.h>
#include <qarno/nfs_page.h>
#include <qarno/pagemap.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

nfs_delegation *inode_delegation(nfs_inode *nfsi) { return static_cast<nfs_delegation *>(rcu_dereference(nfsi->delegation)); }

bool stateid_equal(const nfs4_stateid *a, const nfs4_stateid *b) { return memcmp(a, b, sizeof(*a)) == 0; }

/* Off the list with its forward link kept, for a walker that stands on it. */
void delegation_unlink(nfs_delegation *d)
{
	__list_del(d->super_list.prev, d->super_list.next);
	d->super_list.prev = LIST_POISON2;
}

void nfs_free_delegation(nfs_delegation *d)
{
	if (d->cred) {
		put_rpccred(d->cred);
		d->cred = nullptr;
	}
	call_rcu_sched(&d->rcu, [](rcu_callback *head) { kfree(container_of(head, nfs_delegation, rcu)); });
}

/* DELEGRETURN, then the record goes whatever the server said. */
int nfs_do_return_delegation(::inode *i, nfs_delegation *d, int issync)
{
	int res = nfs4_proc_delegreturn(i, d->cred, &d->stateid, issync);
	nfs_free_delegation(d);
	return res;
}

void nfs_mark_return_delegation(nfs_server *server, nfs_delegation *d)
{
	set_bit(NFS_DELEGATION_RETURN, &d->flags);
	set_bit(NFS4CLNT_DELEGRETURN, &server->nfs_client->cl_state);
}

void nfs_delegation_run_state_manager(nfs_client *clp)
{
	if (test_bit(NFS4CLNT_DELEGRETURN, &clp->cl_state))
		nfs4_schedule_state_manager(clp);
}

/* Only one return of a delegation runs at a time. */
nfs_delegation *nfs_start_delegation_return_locked(nfs_inode *nfsi)
{
	nfs_delegation *d = inode_delegation(nfsi);
	if (!d || test_and_set_bit(NFS_DELEGATION_RETURNING, &d->flags))
		return nullptr;
	return d;
}

nfs_delegation *nfs_start_delegation_return(nfs_inode *nfsi)
{
	rcu_read_lock();
	nfs_delegation *d = nfs_start_delegation_return_locked(nfsi);
	rcu_read_unlock();
	return d;
}

/* Under the client lock: the delegation leaves the inode and the list, if it is still the inode's. */
nfs_delegation *nfs_detach_delegation_locked(nfs_inode *nfsi, nfs_delegation *d)
{
	if (!d || d != inode_delegation(nfsi))
		return nullptr;
	set_bit(NFS_DELEGATION_RETURNING, &d->flags);
	delegation_unlink(d);
	d->inode = nullptr;
	nfsi->delegation_state = 0;
	rcu_assign_pointer(nfsi->delegation, nullptr);
	return d;
}

nfs_delegation *nfs_inode_detach_delegation(::inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	nfs_delegation *d = nfs_start_delegation_return(nfsi);
	return d ? nfs_detach_delegation_locked(nfsi, d) : nullptr;
}

/* A failed conversion: the delegation stays and the state manager tries again. */
void nfs_abort_delegation_return(nfs_delegation *d, nfs_client *clp)
{
	clear_bit(NFS_DELEGATION_RETURNING, &d->flags);
	set_bit(NFS_DELEGATION_RETURN, &d->flags);
	set_bit(NFS4CLNT_DELEGRETURN, &clp->cl_state);
}

/* The local locks of ctx become server locks; the first failure stops the walk. */
int nfs_delegation_claim_locks(nfs_open_context *ctx, nfs4_state *state)
{
	::inode *i = state->inode;
	if (!i->i_flock)
		return 0;
	lock_flocks();
	for (file_lock *fl = i->i_flock; fl; fl = fl->fl_inode_next) {
		if (!(fl->fl_flags & (FLK_POSIX | FLK_FLOCK)) || !fl->fl_file)
			continue;
		if (nfs_file_open_context(fl->fl_file) != ctx)
			continue;
		unlock_flocks();
		int status = nfs4_lock_delegation_recall(state, fl);
		if (status < 0)
			return status;
		lock_flocks();
	}
	unlock_flocks();
	return 0;
}

/* Every open that rode on the delegation becomes a real open, with its locks. */
int nfs_delegation_claim_opens(::inode *i, const nfs4_stateid *stateid)
{
	nfs_inode *nfsi = NFS_I(i);
again:
	nfs_open_context *ctx;
	list_for_each_entry (ctx, &nfsi->open_files, list) {
		auto *state = static_cast<nfs4_state *>(ctx->state);
		if (!state || !test_bit(NFS_DELEGATED_STATE, &state->flags))
			continue;
		if (!stateid_equal(&state->stateid, stateid))
			continue;
		get_nfs_open_context(ctx);
		nfs4_state_owner *sp = state->owner;
		mutex_lock(&sp->so_delegreturn_mutex);
		/* a reclaim of the owner that ran meanwhile, or was running, voids the conversion */
		unsigned seq = __atomic_load_n(&sp->so_reclaim_seqcount, __ATOMIC_ACQUIRE) & ~1u;
		int err = nfs4_open_delegation_recall(ctx, state, stateid);
		if (!err)
			err = nfs_delegation_claim_locks(ctx, state);
		if (!err && __atomic_load_n(&sp->so_reclaim_seqcount, __ATOMIC_ACQUIRE) != seq)
			err = -EAGAIN;
		mutex_unlock(&sp->so_delegreturn_mutex);
		put_nfs_open_context(ctx);
		if (err != 0)
			return err;
		goto again; /* the list may have changed while we slept */
	}
	return 0;
}

int nfs_end_delegation_return(::inode *i, nfs_delegation *d, int issync)
{
	nfs_client *clp = NFS_SERVER(i)->nfs_client;
	nfs_inode *nfsi = NFS_I(i);
	int err = 0;

	if (!d)
		return 0;
	do {
		err = nfs_delegation_claim_opens(i, &d->stateid);
		if (!issync || err != -EAGAIN)
			break;
		err = nfs4_wait_clnt_recover(clp);
	} while (err == 0);

	if (err) {
		nfs_abort_delegation_return(d, clp);
		return err;
	}
	if (!nfs_detach_delegation_locked(nfsi, d))
		return 0;
	return nfs_do_return_delegation(i, d, issync);
}

/* Each delegation of each mount of the client, under rcu_read_lock. */
#define for_each_client_delegation(clp, server, d)                                          \
	list_for_each_entry (server, &(clp)->cl_superblocks, client_link)                    \
		list_for_each_entry (d, &server->delegations, super_list)

} // namespace

/* ---- installing ---- */

int nfs_inode_set_delegation(::inode *i, rpc_cred *cred, nfs_openres *res)
{
	nfs_server *server = NFS_SERVER(i);
	nfs_inode *nfsi = NFS_I(i);
	nfs_delegation *freeme = nullptr;

	auto *d = static_cast<nfs_delegation *>(kmalloc(sizeof(nfs_delegation), GFP_NOFS | __GFP_ZERO));
	if (!d)
		return -ENOMEM;
	nfs4_stateid_copy(&d->stateid, &res->delegation);
	d->type = res->delegation_type;
	d->maxsize = res->maxsize;
	d->change_attr = i->i_version;
	d->cred = get_rpccred(cred);
	d->inode = i;
	d->flags = 1ul << NFS_DELEGATION_REFERENCED;
	INIT_LIST_HEAD(&d->super_list);

	/* client lock */
	nfs_delegation *old = inode_delegation(nfsi);
	if (old) {
		if (stateid_equal(&old->stateid, &d->stateid) && old->type == d->type)
			goto out; /* the same one again */
		if (d->type == old->type || !(d->type & FMODE_NFS_WRITE)) {
			/* a second one of no more use: give it back at once */
			freeme = d;
			d = nullptr;
			goto out;
		}
		/* a write delegation replaces a read one, unless that one is already going away */
		if (test_and_set_bit(NFS_DELEGATION_RETURNING, &old->flags))
			goto out;
		freeme = nfs_detach_delegation_locked(nfsi, old);
		if (!freeme)
			goto out;
	}
	list_add(&d->super_list, &server->delegations);
	nfsi->delegation_state = (int)d->type;
	rcu_assign_pointer(nfsi->delegation, d);
	d = nullptr;
	/* the caches are checked once more, even under the delegation */
	nfsi->cache_validity |= NFS_INO_REVAL_FORCED;
out:
	if (freeme)
		nfs_do_return_delegation(i, freeme, 0);
	if (d)
		nfs_free_delegation(d);
	return 0;
}

void nfs_inode_reclaim_delegation(::inode *i, rpc_cred *cred, nfs_openres *res)
{
	nfs_inode *nfsi = NFS_I(i);
	rcu_read_lock();
	nfs_delegation *d = inode_delegation(nfsi);
	if (!d) {
		rcu_read_unlock();
		return;
	}
	if (d->inode) {
		nfs4_stateid_copy(&d->stateid, &res->delegation);
		d->type = res->delegation_type;
		d->maxsize = res->maxsize;
		rpc_cred *oldcred = d->cred;
		d->cred = get_rpccred(cred);
		clear_bit(NFS_DELEGATION_NEED_RECLAIM, &d->flags);
		nfsi->delegation_state = (int)d->type;
		rcu_read_unlock();
		if (oldcred)
			put_rpccred(oldcred);
		return;
	}
	/* a return raced with the reclaim: the reclaimed delegation is a new one */
	rcu_read_unlock();
	nfs_inode_set_delegation(i, cred, res);
}

/* ---- querying ---- */

void nfs_mark_delegation_referenced(nfs_delegation *d) { set_bit(NFS_DELEGATION_REFERENCED, &d->flags); }

int nfs4_have_delegation(::inode *i, unsigned fmode)
{
	fmode &= FMODE_NFS_READ | FMODE_NFS_WRITE;
	rcu_read_lock();
	nfs_delegation *d = inode_delegation(NFS_I(i));
	int ret = 0;
	if (d && (d->type & fmode) == fmode && !test_bit(NFS_DELEGATION_RETURNING, &d->flags)) {
		nfs_mark_delegation_referenced(d);
		ret = 1;
	}
	rcu_read_unlock();
	return ret;
}

bool nfs4_copy_delegation_stateid(nfs4_stateid *dst, ::inode *i, unsigned fmode)
{
	fmode &= FMODE_NFS_READ | FMODE_NFS_WRITE;
	rcu_read_lock();
	nfs_delegation *d = inode_delegation(NFS_I(i));
	bool ret = d && (d->type & fmode) == fmode;
	if (ret) {
		nfs4_stateid_copy(dst, &d->stateid);
		nfs_mark_delegation_referenced(d);
	}
	rcu_read_unlock();
	return ret;
}

int nfs_delegations_present(nfs_client *clp)
{
	int ret = 0;
	rcu_read_lock();
	nfs_server *server;
	list_for_each_entry (server, &clp->cl_superblocks, client_link)
		if (!list_empty(&server->delegations)) {
			ret = 1;
			break;
		}
	rcu_read_unlock();
	return ret;
}

::inode *nfs_delegation_find_inode(nfs_client *clp, const nfs_fh *fh)
{
	::inode *res = nullptr;
	nfs_server *server;
	nfs_delegation *d;
	rcu_read_lock();
	for_each_client_delegation(clp, server, d)
	{
		if (!d->inode)
			continue;
		const nfs_fh *have = NFS_FH(d->inode);
		if (have->size == fh->size && fh->size <= NFS_MAXFHSIZE && !memcmp(have->data, fh->data, fh->size)) {
			res = igrab(d->inode);
			if (res)
				break;
		}
	}
	rcu_read_unlock();
	return res;
}

/* ---- returning ---- */

int nfs4_inode_return_delegation(::inode *i)
{
	nfs_wb_all(i);
	nfs_delegation *d = nfs_start_delegation_return(NFS_I(i));
	if (!d)
		return 0;
	return nfs_end_delegation_return(i, d, 1);
}

void nfs_inode_return_delegation_noreclaim(::inode *i)
{
	nfs_delegation *d = nfs_inode_detach_delegation(i);
	if (d)
		nfs_do_return_delegation(i, d, 0);
}

void nfs_remove_bad_delegation(::inode *i)
{
	nfs_delegation *d = nfs_inode_detach_delegation(i);
	if (!d)
		return;
	nfs_inode_find_state_and_recover(i, &d->stateid);
	nfs_free_delegation(d);
}

int nfs_async_inode_return_delegation(::inode *i, const nfs4_stateid *stateid)
{
	nfs_server *server = NFS_SERVER(i);
	nfs_client *clp = server->nfs_client;

	filemap_flush(i->i_mapping);
	rcu_read_lock();
	nfs_delegation *d = inode_delegation(NFS_I(i));
	if (!d || !clp->cl_mvops->match_stateid(&d->stateid, stateid)) {
		rcu_read_unlock();
		return -ENOENT;
	}
	nfs_mark_return_delegation(server, d);
	rcu_read_unlock();
	nfs_delegation_run_state_manager(clp);
	return 0;
}

void nfs_expire_all_delegation_types(nfs_client *clp, unsigned fmode)
{
	nfs_server *server;
	nfs_delegation *d;
	rcu_read_lock();
	for_each_client_delegation(clp, server, d)
	{
		/* a write delegation goes only when writes are recalled */
		if (d->type == (FMODE_NFS_READ | FMODE_NFS_WRITE) && !(fmode & FMODE_NFS_WRITE))
			continue;
		if (d->type & fmode)
			nfs_mark_return_delegation(server, d);
	}
	rcu_read_unlock();
	nfs_delegation_run_state_manager(clp);
}

void nfs_expire_all_delegations(nfs_client *clp) { nfs_expire_all_delegation_types(clp, FMODE_NFS_READ | FMODE_NFS_WRITE); }

void nfs_expire_unreferenced_delegations(nfs_client *clp)
{
	nfs_server *server;
	nfs_delegation *d;
	rcu_read_lock();
	for_each_client_delegation(clp, server, d)
	{
		if (test_and_clear_bit(NFS_DELEGATION_REFERENCED, &d->flags))
			continue;
		nfs_mark_return_delegation(server, d);
	}
	rcu_read_unlock();
	nfs_delegation_run_state_manager(clp);
}

int nfs_client_return_marked_delegations(nfs_client *clp)
{
	nfs_server *server;
	nfs_delegation *d;
restart:
	rcu_read_lock();
	for_each_client_delegation(clp, server, d)
	{
		if (!test_and_clear_bit(NFS_DELEGATION_RETURN, &d->flags))
			continue;
		::inode *i = d->inode ? igrab(d->inode) : nullptr;
		if (!i)
			continue;
		nfs_delegation *started = nfs_start_delegation_return_locked(NFS_I(i));
		rcu_read_unlock();
		int err = nfs_end_delegation_return(i, started, 0);
		iput(i);
		if (!err)
			goto restart;
		set_bit(NFS4CLNT_DELEGRETURN, &clp->cl_state);
		return err;
	}
	rcu_read_unlock();
	return 0;
}

void nfs_server_return_all_delegations(nfs_server *server)
{
	nfs_client *clp = server->nfs_client;
	if (!clp)
		return;
	rcu_read_lock();
	nfs_delegation *d;
	list_for_each_entry (d, &server->delegations, super_list)
		set_bit(NFS_DELEGATION_RETURN, &d->flags);
	rcu_read_unlock();
	if (nfs_client_return_marked_delegations(clp) != 0)
		nfs4_schedule_state_manager(clp);
}

/* ---- recovery ---- */

void nfs_delegation_mark_reclaim(nfs_client *clp)
{
	nfs_server *server;
	nfs_delegation *d;
	rcu_read_lock();
	for_each_client_delegation(clp, server, d)
		set_bit(NFS_DELEGATION_NEED_RECLAIM, &d->flags);
	rcu_read_unlock();
}

void nfs_delegation_reap_unclaimed(nfs_client *clp)
{
	nfs_server *server;
	nfs_delegation *d;
restart:
	rcu_read_lock();
	for_each_client_delegation(clp, server, d)
	{
		/* one being returned is left to its returner, which still uses the record */
		if (!test_bit(NFS_DELEGATION_NEED_RECLAIM, &d->flags) ||
		    test_bit(NFS_DELEGATION_RETURNING, &d->flags))
			continue;
		::inode *i = d->inode ? igrab(d->inode) : nullptr;
		if (!i)
			continue;
		nfs_delegation *detached = nfs_detach_delegation_locked(NFS_I(i), d);
		rcu_read_unlock();
		if (detached)
			nfs_free_delegation(detached);
		else
			clear_bit(NFS_DELEGATION_NEED_RECLAIM, &d->flags); /* no longer the inode's: not again */
		iput(i);
		goto restart;
	}
	rcu_read_unlock();
}
