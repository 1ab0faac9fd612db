/*
 * Opening files on an NFSv4 server: OPEN as an asynchronous task on
 * "nfsiod" that the opener waits for, OPEN_CONFIRM when a 4.0 server asks
 * to confirm a new owner, the reply turned into the owner's open state,
 * opens served locally when the state or a delegation already covers the
 * mode, the access check carried in the same COMPOUND, and the times an
 * exclusive create left in the file set again.
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include "pnfs.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/attr.h>
#include <qarno/bitops.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/jiffies.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>

namespace {

/* The attributes an open wants of its reply, each with the server's attribute that carries it. */
constexpr struct {
	// The bit in nfs_fattr's valid mask. The other two fields give the word of the server's
	// attribute bitmap and the bit within it.
	u32 valid;
	unsigned word;
	u32 bit;
} open_attrs[] = {
	{ NFS_ATTR_FATTR_TYPE, 0, FATTR4_WORD0_TYPE },
	{ NFS_ATTR_FATTR_CHANGE, 0, FATTR4_WORD0_CHANGE },
	{ NFS_ATTR_FATTR_SIZE, 0, FATTR4_WORD0_SIZE },
	{ NFS_ATTR_FATTR_FSID, 0, FATTR4_WORD0_FSID },
	{ NFS_ATTR_FATTR_FILEID, 0, FATTR4_WORD0_FILEID },
	{ NFS_ATTR_FATTR_MODE, 1, FATTR4_WORD1_MODE },
	{ NFS_ATTR_FATTR_NLINK, 1, FATTR4_WORD1_NUMLINKS },
	{ NFS_ATTR_FATTR_OWNER, 1, FATTR4_WORD1_OWNER },
	{ NFS_ATTR_FATTR_GROUP, 1, FATTR4_WORD1_OWNER_GROUP },
	{ NFS_ATTR_FATTR_RDEV, 1, FATTR4_WORD1_RAWDEV },
	{ NFS_ATTR_FATTR_ATIME, 1, FATTR4_WORD1_TIME_ACCESS },
	{ NFS_ATTR_FATTR_CTIME, 1, FATTR4_WORD1_TIME_METADATA },
	{ NFS_ATTR_FATTR_MTIME, 1, FATTR4_WORD1_TIME_MODIFY },
};
// Breaks the build when a row is added or lost, so that the table cannot change unnoticed.
static_assert(sizeof(open_attrs) / sizeof(open_attrs[0]) == 13);

/*
 * The full set, less what the server does not support: no reply can carry
 * those, and waiting for them would repeat the OPEN for ever.
 */
u32 open_full_attrs(const nfs_server *server)
{
	// Built afresh from what this server supports. One that lacks only RAWDEV is asked for the
	// other twelve attributes, and a reply without a device number then counts as complete.
	u32 want = 0;
	for (const auto &a : open_attrs)
		if (server->attr_bitmask[a.word] & a.bit)
			want |= a.valid;
	return want;
}

/* An owner or group the server named but no local id matches came as far as it ever will. */
bool open_attrs_complete(const nfs_server *server, const nfs_fattr *fattr, u32 unmapped)
{
	// Without taking unmapped out, a file whose owner has no local id would look incomplete after
	// every OPEN, and the open would be repeated without end.
	u32 want = open_full_attrs(server) & ~unmapped;
	return (fattr->valid & want) == want;
}

rpc_message message(unsigned proc, void *argp, void *resp, rpc_cred *cred)
{
	return { &nfs4_procedures[proc], argp, resp, cred };
}

/* ---- the state's counts and stateids ---- */

bool can_open_cached(const nfs4_state *state, unsigned mode, int open_mode)
{
	// An exclusive create and a truncation need the server to act, so an open already held cannot
	// stand in for them.
	if (open_mode & (O_EXCL | O_TRUNC))
		return false;
	// The three modes are tracked apart: an open held for reading and writing does not satisfy a
	// request for reading alone. Both the flag and a count above zero are required.
	switch (mode & (FMODE_NFS_READ | FMODE_NFS_WRITE)) {
	case FMODE_NFS_READ:
		return test_bit(NFS_O_RDONLY_STATE, &state->flags) && state->n_rdonly != 0;
	case FMODE_NFS_WRITE:
		return test_bit(NFS_O_WRONLY_STATE, &state->flags) && state->n_wronly != 0;
	case FMODE_NFS_READ | FMODE_NFS_WRITE:
		return test_bit(NFS_O_RDWR_STATE, &state->flags) && state->n_rdwr != 0;
	}
	return false;
}

// Null is allowed and means no. The delegation must cover the whole mode, so a read delegation
// does not serve an open for reading and writing, and one that is being returned or still has to
// be reclaimed does not count.
bool can_open_delegated(const nfs_delegation *delegation, unsigned fmode)
{
	if (!delegation || (delegation->type & fmode) != fmode)
		return false;
	if (test_bit(NFS_DELEGATION_NEED_RECLAIM, &delegation->flags))
		return false;
	if (test_bit(NFS_DELEGATION_RETURNING, &delegation->flags))
		return false;
	return true;
}

nfs_delegation *inode_delegation(const ::inode *i) { return static_cast<nfs_delegation *>(NFS_I(i)->delegation); }

// Expects fmode reduced to the read and write bits, since another bit would match no case and
// leave the counts alone. Each call stands for one more opener of that mode.
void update_open_stateflags(nfs4_state *state, unsigned fmode)
{
	switch (fmode) {
	case FMODE_NFS_WRITE:
		state->n_wronly++;
		break;
	case FMODE_NFS_READ:
		state->n_rdonly++;
		break;
	case FMODE_NFS_READ | FMODE_NFS_WRITE:
		state->n_rdwr++;
	}
	nfs4_state_set_mode_locked(state, state->state | fmode);
}

} // namespace

void nfs_set_open_stateid_locked(nfs4_state *state, const nfs4_stateid *stateid, unsigned fmode)
{
	// While the state is delegated, stateid holds the delegation's and must stay; the open's own
	// stateid is then recorded only in open_stateid, where it is kept in either case.
	if (!test_bit(NFS_DELEGATED_STATE, &state->flags))
		nfs4_stateid_copy(&state->stateid, stateid);
	nfs4_stateid_copy(&state->open_stateid, stateid);
	switch (fmode) {
	case FMODE_NFS_READ:
		set_bit(NFS_O_RDONLY_STATE, &state->flags);
		break;
	case FMODE_NFS_WRITE:
		set_bit(NFS_O_WRONLY_STATE, &state->flags);
		break;
	case FMODE_NFS_READ | FMODE_NFS_WRITE:
		set_bit(NFS_O_RDWR_STATE, &state->flags);
	}
}

namespace {

void nfs_state_set_open_stateid(nfs4_state *state, const nfs4_stateid *open_stateid,
				const nfs4_stateid *deleg_stateid, unsigned fmode)
{
	/* readers of the stateids retry while the count is odd or moved */
	__atomic_add_fetch(&state->seqlock, 1, __ATOMIC_RELEASE);
	// With both stateids given, the state ends up using the delegation's while open_stateid
	// remembers the server's answer to the OPEN.
	if (deleg_stateid) {
		nfs4_stateid_copy(&state->stateid, deleg_stateid);
		set_bit(NFS_DELEGATED_STATE, &state->flags);
	}
	if (open_stateid)
		nfs_set_open_stateid_locked(state, open_stateid, fmode);
	// The count is even again, which tells readers that the stateids are whole: from 4 it went to
	// 5 during the change and is 6 now.
	__atomic_add_fetch(&state->seqlock, 1, __ATOMIC_RELEASE);
	update_open_stateflags(state, fmode);
}

/* ---- opens served locally ---- */

nfs4_state *nfs4_try_open_cached(nfs4_opendata *opendata)
{
	nfs4_state *state = opendata->state;
	nfs_delegation *delegation;
	/* the exec bit too: a program's open is checked for execute, not for read */
	int open_mode = opendata->o_arg.open_flags & (O_EXCL | O_TRUNC | (int)__FMODE_EXEC);
	unsigned fmode = opendata->o_arg.fmode;
	nfs4_stateid stateid;
	int ret = -EAGAIN;

	// Goes round again when update_open_stateid refuses the copied stateid because the delegation
	// was replaced or is being returned in the meantime. It ends with an open served, a refused
	// access check, or -EAGAIN when nothing covers the mode.
	for (;;) {
		if (can_open_cached(state, fmode, open_mode)) {
			if (can_open_cached(state, fmode, open_mode)) {
				update_open_stateflags(state, fmode);
				// The caller gets a reference of its own, apart from the one that opendata holds
				// and drops with nfs4_opendata_put.
				state->count++;
				return state;
			}
		}
		delegation = inode_delegation(state->inode);
		if (!can_open_delegated(delegation, fmode))
			break;
		nfs_mark_delegation_referenced(delegation);
		nfs4_stateid_copy(&stateid, &delegation->stateid);
		// No OPEN will be sent, so the owner's place in the sequence is given up before the access
		// check, which may take a while.
		nfs_release_seqid(opendata->o_arg.seqid);
		ret = nfs_may_open(state->inode, state->owner->so_cred, open_mode);
		if (ret != 0)
			break;
		ret = -EAGAIN;
		if (update_open_stateid(state, nullptr, &stateid, fmode)) {
			state->count++;
			return state;
		}
	}
	return static_cast<nfs4_state *>(ERR_PTR(ret));
}

void nfs4_opendata_check_deleg(nfs4_opendata *data, nfs4_state *state)
{
	// Static, so the limit on these messages is shared by all servers.
	static DEFINE_RATELIMIT_STATE(broken_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	nfs_client *clp = NFS_SERVER(state->inode)->nfs_client;
	// Such an open turns a delegation the client already holds into an ordinary open, so a new one
	// in the reply makes no sense and is ignored after a message.
	if (data->o_arg.claim == NFS4_OPEN_CLAIM_DELEGATE_CUR) {
		if (__ratelimit(&broken_rs))
			printk(KERN_ERR "NFS: Broken NFSv4 server %s is returning a delegation for "
					"OPEN(CLAIM_DELEGATE_CUR)\n",
			       clp->cl_hostname);
		return;
	}
	nfs_delegation *delegation = inode_delegation(state->inode);
	// A delegation waiting to be reclaimed is refreshed in place; in the other cases the reply's
	// delegation is recorded as a new one.
	if (delegation && test_bit(NFS_DELEGATION_NEED_RECLAIM, &delegation->flags))
		nfs_inode_reclaim_delegation(state->inode, data->owner->so_cred, &data->o_res);
	else
		nfs_inode_set_delegation(state->inode, data->owner->so_cred, &data->o_res);
}

/* The state of a reclaim: the file is known by its handle, the server must give back who it is. */
nfs4_state *_nfs4_opendata_reclaim_to_nfs4_state(nfs4_opendata *data)
{
	if (!data->rpc_done)
		return static_cast<nfs4_state *>(ERR_PTR(data->rpc_status));
	const u32 needed = NFS_ATTR_FATTR_TYPE | NFS_ATTR_FATTR_FILEID | NFS_ATTR_FATTR_CHANGE;
	// Without type, file id and change attribute it cannot be shown that the handle still names
	// the same file, so the reclaim fails as stale.
	if ((data->f_attr.valid & needed) != needed)
		return static_cast<nfs4_state *>(ERR_PTR(-ESTALE));
	::inode *inode = data->state->inode;
	nfs4_state *state = nfs4_get_open_state(inode, data->owner);
	if (!state)
		return static_cast<nfs4_state *>(ERR_PTR(-ENOMEM));
	int ret = nfs_refresh_inode(inode, &data->f_attr);
	if (ret) {
		nfs4_put_open_state(state);
		return static_cast<nfs4_state *>(ERR_PTR(ret));
	}
	// Done before update_open_stateid, which looks at the inode's current delegation and can then
	// adopt the one that has just arrived.
	if (data->o_res.delegation_type != 0)
		nfs4_opendata_check_deleg(data, state);
	update_open_stateid(state, &data->o_res.stateid, nullptr, data->o_arg.fmode);
	return state;
}

nfs4_state *_nfs4_opendata_to_nfs4_state(nfs4_opendata *data)
{
	nfs4_state *state;
	// No completed OPEN means that the prepare callback found the open could be served locally, so
	// the state comes from what is already held. That may have gone again by now, in which case
	// the result is -EAGAIN.
	if (!data->rpc_done) {
		state = nfs4_try_open_cached(data);
		nfs_release_seqid(data->o_arg.seqid);
		return state;
	}
	// An inode must not be built from partial attributes; nfs4_do_open answers this -EAGAIN with a
	// fresh attempt.
	if (!open_attrs_complete(data->o_arg.server, &data->f_attr, data->unmapped))
		return static_cast<nfs4_state *>(ERR_PTR(-EAGAIN));
	::inode *inode = nfs_fhget(data->dir->d_sb, &data->o_res.fh, &data->f_attr);
	if (IS_ERR(inode))
		return static_cast<nfs4_state *>(static_cast<void *>(inode));
	state = nfs4_get_open_state(inode, data->owner);
	if (!state) {
		iput(inode);
		return static_cast<nfs4_state *>(ERR_PTR(-ENOMEM));
	}
	if (data->o_res.delegation_type != 0)
		nfs4_opendata_check_deleg(data, state);
	update_open_stateid(state, &data->o_res.stateid, nullptr, data->o_arg.fmode);
	// Gives back the reference taken by nfs_fhget, just as the failure path above does.
	iput(inode);
	nfs_release_seqid(data->o_arg.seqid);
	return state;
}

/* ---- OPEN_CONFIRM ---- */

void nfs4_open_confirm_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_opendata *>(calldata);
	data->rpc_status = task->tk_status;
	// rpc_done is set only on success here, unlike in nfs4_open_done, so a failed confirmation
	// leaves nothing for the release callback to close. The confirmed stateid replaces the one
	// from the OPEN, as that is the one the state must be built with.
	if (data->rpc_status == 0) {
		nfs4_stateid_copy(&data->o_res.stateid, &data->c_res.stateid);
		data->owner->so_seqid.flags |= NFS_SEQID_CONFIRMED;
		renew_lease(data->o_res.server, data->timestamp);
		data->rpc_done = 1;
	}
}

/* An open nobody waits for any more is closed again. */
void close_abandoned_open(nfs4_opendata *data)
{
	// The reply has to be turned into a state first, since closing works on states; if that fails
	// there is nothing to close.
	nfs4_state *state = nfs4_opendata_to_nfs4_state(data);
	if (!IS_ERR(state))
		nfs4_close_state(state, data->o_arg.fmode);
}

// Runs when the task ends, whether or not the opener is still there. It drops the reference that
// _nfs4_proc_open_confirm took for the task.
void nfs4_open_confirm_release(void *calldata)
{
	auto *data = static_cast<nfs4_opendata *>(calldata);
	if (data->cancelled && data->rpc_done)
		close_abandoned_open(data);
	nfs4_opendata_put(data);
}

/* ---- OPEN ---- */

void nfs4_open_prepare(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_opendata *>(calldata);
	nfs4_state_owner *sp = data->owner;
	nfs_client *clp = sp->so_server->nfs_client;

	// OPENs of one owner must reach the server in sequence, so the task first waits for its turn;
	// a nonzero result means it is not due yet.
	if (nfs_wait_on_sequence(data->o_arg.seqid, task) != 0)
		goto out_wait;
	// Looked at only now because another open of the same owner may have finished during the wait
	// and made this request needless.
	if (data->state) {
		if (can_open_cached(data->state, data->o_arg.fmode, data->o_arg.open_flags))
			goto out_no_action;
		// This claim exists to replace the delegation with a real open, so the delegation itself
		// must not satisfy it.
		if (data->o_arg.claim != NFS4_OPEN_CLAIM_DELEGATE_CUR) {
			nfs_delegation *delegation = inode_delegation(data->state->inode);
			if (can_open_delegated(delegation, data->o_arg.fmode)) {
				nfs_mark_delegation_referenced(delegation);
				goto out_no_action;
			}
		}
	}
	// Read again although nfs4_opendata_alloc filled it in, because recovery may have given the
	// client a new id in the meantime.
	data->o_arg.clientid = clp->cl_clientid;
	if (data->o_arg.claim == NFS4_OPEN_CLAIM_PREVIOUS) {
		task->tk_msg.rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_OPEN_NOATTR];
		data->o_arg.open_bitmap = nfs4_open_noattr_bitmap;
		// A reclaim names the file by a handle already known and uses the procedure without
		// attributes, so the result's handle is filled in from the request.
		data->o_res.fh = *data->o_arg.fh;
	}
	data->timestamp = jiffies;
	// Without a slot the request cannot go out yet, so the place in the owner's sequence is given
	// back and does not hold up others.
	if (nfs4_setup_sequence(data->o_arg.server, &data->o_arg.seq_args, &data->o_res.seq_res, task) != 0)
		nfs_release_seqid(data->o_arg.seqid);
	return;
out_no_action:
	// Ends the task without sending anything. rpc_done stays 0, which later leads
	// _nfs4_opendata_to_nfs4_state to the local path.
	task->tk_action = nullptr;
out_wait:
	nfs4_sequence_done(task, &data->o_res.seq_res);
}

void nfs4_open_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_opendata *>(calldata);
	data->rpc_status = task->tk_status;
	if (!nfs4_sequence_done(task, &data->o_res.seq_res))
		return;
	if (task->tk_status == 0) {
		// OPEN is for regular files, so another type becomes the error the opener should see: a
		// symbolic link -ELOOP, a directory -EISDIR, the rest -ENOTDIR. The test is skipped when
		// the reply did not carry the type.
		if (data->o_res.f_attr->valid & NFS_ATTR_FATTR_TYPE) {
			switch (data->o_res.f_attr->mode & S_IFMT) {
			case S_IFREG:
				break;
			case S_IFLNK:
				data->rpc_status = -ELOOP;
				break;
			case S_IFDIR:
				data->rpc_status = -EISDIR;
				break;
			default:
				data->rpc_status = -ENOTDIR;
			}
		}
		renew_lease(data->o_res.server, data->timestamp);
		// A server that does not ask for confirmation has accepted the owner already.
		if (!(data->o_res.rflags & NFS4_OPEN_RESULT_CONFIRM))
			data->owner->so_seqid.flags |= NFS_SEQID_CONFIRMED;
	}
	data->rpc_done = 1;
}

void nfs4_open_release(void *calldata)
{
	auto *data = static_cast<nfs4_opendata *>(calldata);
	// Closes only an open that succeeded and whose opener has gone. One that still needs
	// confirming is left alone, as its stateid cannot be used before OPEN_CONFIRM.
	if (data->cancelled && data->rpc_status == 0 && data->rpc_done &&
	    !(data->o_res.rflags & NFS4_OPEN_RESULT_CONFIRM))
		close_abandoned_open(data);
	nfs4_opendata_put(data);
}

/* The task's wait, or the status its callbacks left; the caller's reference stays. */
int wait_for_open_task(nfs4_opendata *data, rpc_task *task)
{
	int status = rpc_wait_for_completion_task(task);
	if (status != 0) {
		// An interrupted wait does not stop the task. The flag asks its release callback to clean
		// up, and the fence orders that store before the reference to the task is dropped.
		data->cancelled = 1;
		__atomic_thread_fence(__ATOMIC_RELEASE);
	} else
		status = data->rpc_status;
	rpc_put_task(task);
	return status;
}

rpc_task_setup_record open_task_setup(nfs4_opendata *data, const rpc_message *msg, const rpc_call_ops *ops)
{
	rpc_task_setup_record setup = {};
	setup.rpc_client = NFS_SERVER(data->dir->d_inode)->client;
	setup.rpc_message = msg;
	setup.callback_ops = ops;
	setup.callback_data = data;
	setup.workqueue = nfsiod_workqueue;
	setup.flags = RPC_TASK_ASYNC;
	return setup;
}

/* ---- opening ---- */

void nfs4_exclusive_attrset(nfs4_opendata *opendata, attr_change *sattr)
{
	// For an exclusive create the server may keep the verifier in the file's times, and attrset
	// reports which ones it used. Those are marked to be set to the current time, unless the
	// caller gave an explicit time, which then stands.
	if ((opendata->o_res.attrset[1] & FATTR4_WORD1_TIME_ACCESS) && !(sattr->valid & ATTR_ATIME_SET))
		sattr->valid |= ATTR_ATIME;
	if ((opendata->o_res.attrset[1] & FATTR4_WORD1_TIME_MODIFY) && !(sattr->valid & ATTR_MTIME_SET))
		sattr->valid |= ATTR_MTIME;
}

int _nfs4_proc_open(nfs4_opendata *data)
{
	::inode *dir = data->dir->d_inode;
	nfs_server *server = NFS_SERVER(dir);
	nfs_openargs *o_arg = &data->o_arg;
	nfs_openres *o_res = &data->o_res;

	int status = nfs4_run_open_task(data, 0);
	// Either the open is to be served locally, with status 0, or the task did not get as far as a
	// reply. There are no results to look at in both cases.
	if (!data->rpc_done)
		return status;
	if (status != 0) {
		if (status == -NFS4ERR_BADNAME && !(o_arg->open_flags & O_CREAT))
			status = -ENOENT;
		return status;
	}
	nfs4_opendata_map_names(data);
	// An open that does not create leaves the directory as it was, so its change information is
	// applied only with O_CREAT.
	if (o_arg->open_flags & O_CREAT)
		update_changeattr(dir, &o_res->cinfo);
	// Takes the capability from the whole server; _nfs4_do_open reads it afterwards to decide
	// whether the state allows POSIX locks.
	if (!(o_res->rflags & NFS4_OPEN_RESULT_LOCKTYPE_POSIX))
		server->caps &= ~NFS_CAP_POSIX_LOCK;
	if (o_res->rflags & NFS4_OPEN_RESULT_CONFIRM) {
		status = _nfs4_proc_open_confirm(data);
		if (status != 0)
			return status;
	}
	// Fetches what the OPEN left out. The result is not checked here, because
	// _nfs4_opendata_to_nfs4_state tests the attributes again and returns -EAGAIN if they are
	// still short.
	if (!open_attrs_complete(server, o_res->f_attr, data->unmapped))
		_nfs4_proc_getattr(server, &o_res->fh, o_res->f_attr);
	return 0;
}

int nfs4_opendata_access(rpc_cred *cred, nfs4_opendata *opendata, nfs4_state *state, unsigned fmode,
			 int openflags)
{
	if (!opendata->o_res.access_supported)
		return 0;
	// Write access is left out on purpose of the check: a process may create a file with mode 0444
	// and still write through that first open.
	u32 mask = 0;
	if (openflags & __FMODE_EXEC)
		mask = PERM_EXEC;
	else if (fmode & FMODE_NFS_READ)
		mask = PERM_READ;
	nfs_access_entry cache = {};
	cache.cred = cred;
	cache.jiffies = jiffies;
	nfs_access_set_mask(&cache, opendata->o_res.access_result);
	nfs_access_add_cache(state->inode, &cache);
	// Denied when a wanted right is missing from the answer. A program opened for execution wants
	// PERM_EXEC; if the server granted only reading, that bit is left over and the open fails.
	if ((mask & ~cache.mask & (PERM_READ | PERM_EXEC)) == 0)
		return 0;
	// The server has already granted the OPEN, so refusing the caller here means closing the state
	// again.
	nfs4_close_state(state, fmode);
	return -EACCES;
}

int _nfs4_do_open(::inode *dir, ::dentry *d, unsigned fmode, int flags, attr_change *sattr, rpc_cred *cred,
		  nfs4_state **res, nfs4_threshold **ctx_th)
{
	nfs_server *server = NFS_SERVER(dir);
	nfs_client *clp = server->nfs_client;
	nfs4_opendata *opendata;
	nfs4_state *state = nullptr;
	nfs4_threshold *olabel_th = nullptr;
	unsigned seq;
	int status;

	nfs4_state_owner *sp = nfs4_get_state_owner(server, cred, GFP_KERNEL);
	if (!sp)
		return -ENOMEM;
	// An expired lease is dealt with before the OPEN, which could not succeed under it.
	status = nfs4_client_recover_expired_lease(clp);
	if (status != 0)
		goto err_put_state_owner;
	if (d->d_inode) {
		nfs_delegation *delegation = inode_delegation(d->d_inode);
		// A delegation too narrow for the requested mode is handed back first, so the server need
		// not recall it in the middle of this open.
		if (delegation && (delegation->type & fmode) != fmode)
			nfs4_inode_return_delegation(d->d_inode);
	}
	status = -ENOMEM;
	opendata = nfs4_opendata_alloc(d, sp, fmode, flags, sattr, GFP_KERNEL);
	if (!opendata)
		goto err_put_state_owner;
	if (ctx_th && (server->attr_bitmask[2] & FATTR4_WORD2_MDSTHRESHOLD)) {
		olabel_th = pnfs_mdsthreshold_alloc();
		opendata->f_attr.mdsthreshold = olabel_th;
		if (!olabel_th)
			goto err_opendata_put;
		opendata->o_arg.open_bitmap = nfs4_pnfs_open_bitmap;
	}
	// With the file already known, its state lets nfs4_open_prepare see that no request is needed.
	if (d->d_inode)
		opendata->state = nfs4_get_open_state(d->d_inode, sp);
	// The low bit is cleared so that a reclaim already running is noticed too: 5 is remembered as
	// 4 and differs at the check below, while 4 matches as long as no reclaim starts.
	seq = sp->so_reclaim_seqcount & ~1u;

	status = _nfs4_proc_open(opendata);
	if (status != 0)
		goto err_opendata_put;
	state = nfs4_opendata_to_nfs4_state(opendata);
	status = PTR_ERR(state);
	if (IS_ERR(state))
		goto err_opendata_put;
	if (server->caps & NFS_CAP_POSIX_LOCK)
		set_bit(NFS_STATE_POSIX_LOCKS, &state->flags);
	status = nfs4_opendata_access(sp->so_cred, opendata, state, fmode, flags);
	if (status != 0)
		goto err_opendata_put;
	// Recovery of this owner's states ran alongside the OPEN and may have passed over the new
	// state, so it is recovered separately and waited for.
	if (sp->so_reclaim_seqcount != seq) {
		nfs4_schedule_stateid_recovery(server, state);
		nfs4_wait_clnt_recover(clp);
	}
	// An exclusive create carries a verifier instead of the wanted attributes, so they are set
	// now, using the new open's state.
	if (flags & O_EXCL) {
		nfs4_exclusive_attrset(opendata, sattr);
		nfs_fattr_init(opendata->o_res.f_attr);
		status = nfs4_do_setattr(state->inode, cred, opendata->o_res.f_attr, sattr, state);
		if (status == 0)
			nfs_setattr_update_inode(state->inode, sattr);
		nfs_post_op_update_inode(state->inode, opendata->o_res.f_attr);
	}
	// The thresholds go to the caller only if a bitmap arrived and they are meant for the layout
	// type in use; otherwise they are freed here.
	if (olabel_th && olabel_th->bm && server->pnfs_curr_ld && olabel_th->l_type == server->pnfs_curr_ld->id)
		*ctx_th = olabel_th;
	else
		kfree(olabel_th);
	// The block has been handed over or freed by now, so the pointer is removed before the open
	// data gives up this reference.
	opendata->f_attr.mdsthreshold = nullptr;
	nfs4_opendata_put(opendata);
	nfs4_put_state_owner(sp);
	*res = state;
	return 0;
err_opendata_put:
	kfree(olabel_th);
	opendata->f_attr.mdsthreshold = nullptr;
	nfs4_opendata_put(opendata);
err_put_state_owner:
	nfs4_put_state_owner(sp);
	*res = nullptr;
	return status;
}

} // namespace

/* ---- the open data ---- */

void nfs4_opendata_map_names(nfs4_opendata *data)
{
	nfs_fattr *fattr = &data->f_attr;
	// Remembered before the mapping, which frees the names. Comparing before and after shows which
	// names arrived but found no local id.
	u32 named = fattr->valid;
	nfs_fattr_map_and_free_names(NFS_SERVER(data->dir->d_inode), fattr);
	data->unmapped = 0;
	if ((named & NFS_ATTR_FATTR_OWNER_NAME) && !(fattr->valid & NFS_ATTR_FATTR_OWNER))
		data->unmapped |= NFS_ATTR_FATTR_OWNER;
	if ((named & NFS_ATTR_FATTR_GROUP_NAME) && !(fattr->valid & NFS_ATTR_FATTR_GROUP))
		data->unmapped |= NFS_ATTR_FATTR_GROUP;
}

void nfs4_init_opendata_res(nfs4_opendata *p)
{
	p->unmapped = 0;
	p->o_res.f_attr = &p->f_attr;
	// The results share the seqid of their arguments, so this has to run after the arguments are
	// filled in.
	p->o_res.seqid = p->o_arg.seqid;
	p->c_res.seqid = p->c_arg.seqid;
	p->o_res.server = p->o_arg.server;
	p->o_res.access_request = p->o_arg.access;
	nfs_fattr_init(&p->f_attr);
	nfs_fattr_init_names(&p->f_attr, &p->owner_name, &p->group_name);
}

// Returns the data with one reference, or null with nothing held. It takes references on the
// dentry, its parent, the owner and the superblock, which nfs4_opendata_put gives back with the
// last reference.
nfs4_opendata *nfs4_opendata_alloc(::dentry *d, nfs4_state_owner *sp, unsigned fmode, int flags,
				   const attr_change *attrs, gfp_t gfp_mask)
{
	::dentry *parent = dget_parent(d);
	::inode *dir = parent->d_inode;
	nfs_server *server = NFS_SERVER(dir);
	auto *p = static_cast<nfs4_opendata *>(kmalloc(sizeof(nfs4_opendata), gfp_mask | __GFP_ZERO));
	if (!p)
		goto err;
	// Allocated before the other references are taken, so a failure has only the block and the
	// parent to undo.
	p->o_arg.seqid = nfs_alloc_seqid(&sp->so_seqid, gfp_mask);
	if (!p->o_arg.seqid)
		goto err_free;
	nfs_sb_active(d->d_sb);
	p->dentry = dget(d);
	p->dir = parent;
	p->owner = sp;
	sp->so_count++;
	p->o_arg.fh = NFS_FH(dir);
	p->o_arg.open_flags = flags;
	// Only read and write are sent as the share mode; an open for execution is still recognisable
	// from open_flags.
	p->o_arg.fmode = fmode & (FMODE_NFS_READ | FMODE_NFS_WRITE);
	/* an exclusive create checks nothing: the file is the caller's own */
	if (!(flags & O_EXCL))
		p->o_arg.access = NFS4_ACCESS_READ | NFS4_ACCESS_MODIFY | NFS4_ACCESS_EXTEND | NFS4_ACCESS_EXECUTE;
	p->o_arg.clientid = server->nfs_client->cl_clientid;
	p->o_arg.s_dev = server->s_dev;
	p->o_arg.owner_id = (u32)sp->so_seqid.owner_id;
	p->o_arg.create_time = (u64)ktime_to_ns(sp->so_seqid.create_time);
	p->o_arg.name = &d->d_name;
	p->o_arg.server = server;
	p->o_arg.bitmask = server->attr_bitmask;
	p->o_arg.open_bitmap = nfs4_fattr_bitmap;
	p->o_arg.claim = NFS4_OPEN_CLAIM_NULL;
	if (attrs && attrs->valid != 0) {
		// Copied into the block, because the asynchronous task may outlive a caller that was
		// interrupted.
		p->attrs = *attrs;
		p->o_arg.u.attrs = &p->attrs;
		u32 s[2] = { (u32)jiffies, (u32)current->pid };
		memcpy(p->o_arg.u.verifier.data, s, sizeof(s));
	}
	// The confirmation takes the handle and stateid straight from where the OPEN's reply puts
	// them, so nothing has to be copied between the two calls.
	p->c_arg.fh = &p->o_res.fh;
	p->c_arg.stateid = &p->o_res.stateid;
	p->c_arg.seqid = p->o_arg.seqid;
	nfs4_init_opendata_res(p);
	p->count = 1;
	return p;
err_free:
	kfree(p);
err:
	dput(parent);
	return nullptr;
}

void nfs4_opendata_put(nfs4_opendata *p)
{
	if (!p || --p->count != 0)
		return;
	// Fetched while the dentry is still held, as it is needed after the dentry has been dropped.
	super_block *sb = p->dentry->d_sb;
	nfs_free_seqid(p->o_arg.seqid);
	if (p->state)
		nfs4_put_open_state(p->state);
	nfs4_put_state_owner(p->owner);
	dput(p->dir);
	dput(p->dentry);
	nfs_sb_deactive(sb);
	nfs_fattr_free_names(&p->f_attr);
	kfree(p);
}

/* ---- the calls ---- */

const rpc_call_ops nfs4_open_ops = {
	.rpc_call_prepare = nfs4_open_prepare,
	.rpc_call_done = nfs4_open_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_open_release,
};

const rpc_call_ops nfs4_open_confirm_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = nfs4_open_confirm_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_open_confirm_release,
};

// Runs one OPEN and waits for it. Status and rpc_done must be read together: 0 without rpc_done
// means that nothing was sent because the open is covered locally.
int nfs4_run_open_task(nfs4_opendata *data, int isrecover)
{
	nfs41_init_sequence(&data->o_arg.seq_args, &data->o_res.seq_res, 1);
	// The task's own reference, dropped by nfs4_open_release, so the data survives even if the
	// waiting opener leaves first.
	data->count++;
	data->rpc_done = 0;
	data->rpc_status = 0;
	data->cancelled = 0;
	// Opens made during recovery are marked privileged so that they can get a slot while ordinary
	// requests are held back.
	if (isrecover)
		nfs4_set_sequence_privileged(&data->o_arg.seq_args);
	rpc_message msg = message(NFSPROC4_CLNT_OPEN, &data->o_arg, &data->o_res, data->owner->so_cred);
	rpc_task_setup_record setup = open_task_setup(data, &msg, &nfs4_open_ops);
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return static_cast<int>(PTR_ERR(task));
	return wait_for_open_task(data, task);
}

int _nfs4_proc_open_confirm(nfs4_opendata *data)
{
	data->count++;
	// Reset so that the two fields now speak of the confirmation and no longer of the OPEN before
	// it.
	data->rpc_done = 0;
	data->rpc_status = 0;
	data->timestamp = jiffies;
	/* only 4.0 servers ask for a confirmation: no session slot */
	nfs41_init_sequence(&data->c_arg.seq_args, &data->c_res.seq_res, 1);
	rpc_message msg = message(NFSPROC4_CLNT_OPEN_CONFIRM, &data->c_arg, &data->c_res, data->owner->so_cred);
	rpc_task_setup_record setup = open_task_setup(data, &msg, &nfs4_open_confirm_ops);
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return static_cast<int>(PTR_ERR(task));
	return wait_for_open_task(data, task);
}

nfs4_state *nfs4_opendata_to_nfs4_state(nfs4_opendata *data)
{
	if (data->o_arg.claim == NFS4_OPEN_CLAIM_PREVIOUS)
		return _nfs4_opendata_reclaim_to_nfs4_state(data);
	return _nfs4_opendata_to_nfs4_state(data);
}

// Records one more open of the given mode and returns 1, or returns 0 with the state unchanged. A
// current delegation that covers the mode is preferred for stateid. A caller that opens on a
// delegation alone passes no open_stateid and gets 0 if that delegation no longer applies.
int update_open_stateid(nfs4_state *state, const nfs4_stateid *open_stateid, const nfs4_stateid *delegation,
			unsigned fmode)
{
	nfs_inode *nfsi = NFS_I(state->inode);
	fmode &= FMODE_NFS_READ | FMODE_NFS_WRITE;
	nfs_delegation *deleg_cur = static_cast<nfs_delegation *>(nfsi->delegation);
	if (deleg_cur && deleg_cur->inode == state->inode &&
	    !test_bit(NFS_DELEGATION_RETURNING, &deleg_cur->flags) && (deleg_cur->type & fmode) == fmode) {
		// A delegation named by the caller must still be the inode's current one; null accepts
		// whichever is there.
		if (!delegation || !memcmp(deleg_cur->stateid.data, delegation->data, sizeof(delegation->data))) {
			nfs_mark_delegation_referenced(deleg_cur);
			nfs_state_set_open_stateid(state, open_stateid, &deleg_cur->stateid, fmode);
			return 1;
		}
	}
	if (open_stateid) {
		nfs_state_set_open_stateid(state, open_stateid, nullptr, fmode);
		return 1;
	}
	return 0;
}

// Returns a state with a reference for the caller, or an error pointer. Each round of the loop
// builds new open data, so nothing from a failed attempt is sent again.
nfs4_state *nfs4_do_open(::inode *dir, ::dentry *d, unsigned fmode, int flags, attr_change *sattr,
			 rpc_cred *cred, nfs4_threshold **ctx_th)
{
	static DEFINE_RATELIMIT_STATE(bad_seqid_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	nfs4_error_retry exception = {};
	nfs4_state *res;
	fmode &= FMODE_NFS_READ | FMODE_NFS_WRITE | FMODE_NFS_EXEC;
	for (;;) {
		int status = _nfs4_do_open(dir, d, fmode, flags, sattr, cred, &res, ctx_th);
		if (status == 0)
			return res;
		switch (status) {
		case -NFS4ERR_BAD_SEQID:
			/* the owner was dropped with the reply: the next try makes a new one */
			if (__ratelimit(&bad_seqid_rs))
				printk(KERN_WARNING "NFS: v4 server %s  returned a bad sequence-id error!\n",
				       NFS_SERVER(dir)->nfs_client->cl_hostname);
			exception.retry = 1;
			continue;
		// The stateid used was no longer valid, or the attempt found its local open gone or its
		// attributes incomplete. A new attempt starts from the present situation, so the general
		// handler is not asked.
		case -NFS4ERR_BAD_STATEID:
		case -EAGAIN:
			exception.retry = 1;
			continue;
		}
		res = static_cast<nfs4_state *>(ERR_PTR(nfs4_handle_exception(NFS_SERVER(dir), status, &exception)));
		if (!exception.retry)
			return res;
	}
}

/* ---- the slots of the operation table ---- */

::inode *nfs4_atomic_open(::inode *dir, nfs_open_context *ctx, int open_flags, attr_change *attr)
{
	nfs4_state *state = nfs4_do_open(dir, ctx->dentry, ctx->mode, open_flags, attr, ctx->cred,
					 reinterpret_cast<nfs4_threshold **>(&ctx->mdsthreshold));
	if (IS_ERR(state))
		return static_cast<::inode *>(static_cast<void *>(state));
	// The context takes over the state's reference; the caller gets a separate reference to the
	// inode.
	ctx->state = state;
	return igrab(state->inode);
}

int nfs4_proc_create(::inode *dir, ::dentry *d, attr_change *sattr, int flags)
{
	nfs_open_context *ctx = alloc_nfs_open_context(d, FMODE_NFS_READ);
	if (IS_ERR(ctx))
		return static_cast<int>(PTR_ERR(ctx));
	// Done once before nfs4_do_open, whose retries reuse the same sattr: 0666 with a umask of 022
	// becomes 0644.
	sattr->mode &= ~current_umask();
	nfs4_state *state = nfs4_do_open(dir, d, ctx->mode, flags, sattr, ctx->cred, nullptr);
	// The old dentry entry is unhashed whether or not the open worked, so a stale result cannot be
	// found; success hashes it again with the new inode.
	d_drop(d);
	int status = 0;
	if (IS_ERR(state)) {
		status = static_cast<int>(PTR_ERR(state));
	} else {
		d_add(d, igrab(state->inode));
		// Ties the dentry to the directory's present cache state, so that later lookups can tell
		// whether the name needs checking.
		nfs_set_verifier(d, NFS_I(dir)->cache_change_attribute);
		ctx->state = state;
	}
	// Creating does not keep the file open: the state was given to the context, and dropping the
	// context lets go of it. The inode reference taken for the dentry remains.
	put_nfs_open_context(ctx);
	return status;
}
