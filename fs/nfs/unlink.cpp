/*
 * Silly rename: an NFS server keeps no record of open files, so removing
 * the last name of a file still in use here would leave its users with a
 * stale handle. Such a file is renamed on the server to a hidden name in
 * the same directory (".nfs", the file id in 16 hex digits, a counter in
 * 8), and that name is removed when the dentry's last reference goes.
 *
 * Lifecycle: silly name chosen; the dentry becomes unlink-pending
 * (DCACHE_NFSFS_RENAMED, its d_fsdata the deferred-unlink data); the
 * RENAME (asynchronous, but waited for) moves the dentry to the silly name
 * or fails and cancels the pending unlink; at the last iput the REMOVE of
 * the silly name is sent, queued while the directory is blocked, or handed
 * to a newer dentry of the same name; the REMOVE task's release frees it.
 *
 * A directory's silly_count is 1 when idle, +1 for each REMOVE in flight,
 * and 0 while a reader (readdir, lookup) has blocked it: REMOVEs that come
 * meanwhile wait on its silly_list and go when it is unblocked.
 *
 * Locks: uniprocessor without preemption; the dentry flag and d_fsdata,
 * and the directory's list, change with nothing that sleeps in between;
 * silly_count only with atomic operations.
 */
#include "internal.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/namei.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>

namespace {

constexpr unsigned SILLYNAME_PREFIX_LEN = 4, SILLYNAME_FILEID_LEN = 16, SILLYNAME_COUNTER_LEN = 8,
		   SILLYNAME_LEN = SILLYNAME_PREFIX_LEN + SILLYNAME_FILEID_LEN + SILLYNAME_COUNTER_LEN;
static_assert(SILLYNAME_LEN == 28);

unsigned sillycounter; /* the first name tried after start-up uses 1; wraps */

/* Room for a name of len bytes: len + 16, cut down to a multiple of 16. */
constexpr size_t name_alloc_len(size_t len) { return (len + 16) & ~(size_t)15; }

rpc_clnt *NFS_CLIENT(const inode *i) { return NFS_SERVER(i)->client; }

/* Adds to v only when it is not 0; whether it did. */
bool atomic_inc_not_zero(int *v)
{
	int old = __atomic_load_n(v, __ATOMIC_RELAXED);
	while (old != 0)
		if (__atomic_compare_exchange_n(v, &old, old + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return true;
	return false;
}

/* An asynchronous call of dir's client whose steps and release are ops'; a task reference or an error pointer. */
rpc_task *run_async(inode *dir, rpc_message *msg, const rpc_call_ops *ops, void *data)
{
	rpc_task_setup_record setup = {};
	setup.rpc_client = NFS_CLIENT(dir);
	setup.rpc_message = msg;
	setup.callback_ops = ops;
	setup.callback_data = data;
	setup.workqueue = nfsiod_workqueue;
	setup.flags = RPC_TASK_ASYNC;
	return rpc_run_task(&setup);
}

void nfs_free_dname(nfs_unlinkdata *data)
{
	kfree(const_cast<unsigned char *>(data->args.name.name));
	data->args.name.name = nullptr;
	data->args.name.len = 0;
}

void nfs_free_unlinkdata(nfs_unlinkdata *data)
{
	iput(data->dir);
	put_rpccred(data->cred);
	nfs_free_dname(data);
	kfree(data);
}

int nfs_copy_dname(dentry *d, nfs_unlinkdata *data)
{
	size_t len = d->d_name.len;
	auto *str = static_cast<unsigned char *>(kmalloc(name_alloc_len(len), GFP_KERNEL));
	if (!str)
		return -ENOMEM;
	memcpy(str, d->d_name.name, len);
	str[len] = '\0';
	nfs_free_dname(data);
	data->args.name.name = str;
	data->args.name.len = (u32)len;
	data->args.name.hash = d->d_name.hash;
	return 0;
}

/* A REMOVE has ended: when none is left in flight, blocked readers may go. */
void nfs_dec_sillycount(inode *dir)
{
	nfs_inode *nfsi = NFS_I(dir);
	if (__atomic_sub_fetch(&nfsi->silly_count, 1, __ATOMIC_SEQ_CST) == 1)
		wake_up(&nfsi->waitqueue);
}

void nfs_unlink_prepare(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs_unlinkdata *>(calldata);
	NFS_PROTO(data->dir)->unlink_rpc_prepare(task, data);
}

void nfs_async_unlink_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs_unlinkdata *>(calldata);
	if (!NFS_PROTO(data->dir)->unlink_done(task, data->dir))
		rpc_restart_call_prepare(task);
}

void nfs_async_unlink_release(void *calldata)
{
	auto *data = static_cast<nfs_unlinkdata *>(calldata);
	super_block *sb = data->dir->i_sb;
	nfs_dec_sillycount(data->dir);
	nfs_free_unlinkdata(data);
	nfs_sb_deactive(sb);
}

const rpc_call_ops nfs_unlink_ops = {
	.rpc_call_prepare = nfs_unlink_prepare,
	.rpc_call_done = nfs_async_unlink_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs_async_unlink_release,
};

/*
 * Sends the REMOVE of data's name in dir, the caller having raised the
 * directory's count. 1 when it went (or a newer dentry of the name took it
 * over), 0 when the caller is to free data.
 */
int nfs_do_call_unlink(dentry *parent, inode *dir, nfs_unlinkdata *data)
{
	dentry *alias = d_lookup(parent, &data->args.name);
	if (alias) {
		/* someone looked the silly name up meanwhile: the removal waits for that dentry */
		void *devname_garbage = nullptr;
		int ret = nfs_copy_dname(alias, data);
		if (ret == 0 && alias->d_inode && !(alias->d_flags & DCACHE_NFSFS_RENAMED)) {
			devname_garbage = alias->d_fsdata;
			alias->d_fsdata = data;
			alias->d_flags |= DCACHE_NFSFS_RENAMED;
			ret = 1;
		} else {
			ret = 0;
		}
		nfs_dec_sillycount(dir);
		dput(alias);
		kfree(devname_garbage);
		return ret;
	}
	data->dir = igrab(dir);
	if (!data->dir) {
		nfs_dec_sillycount(dir);
		return 0;
	}
	nfs_sb_active(dir->i_sb);
	data->args.fh = NFS_FH(dir);
	nfs_fattr_init(data->res.dir_attr);

	rpc_message msg = { nullptr, &data->args, &data->res, data->cred };
	NFS_PROTO(dir)->unlink_setup(&msg, dir);
	rpc_task *task = run_async(dir, &msg, &nfs_unlink_ops, data); /* a failed start has released data */
	if (!IS_ERR(task))
		rpc_put_task_async(task);
	return 1;
}

/* The REMOVE for a dentry at its last iput: sent, or queued while its directory is blocked. */
bool nfs_call_unlink(dentry *d, nfs_unlinkdata *data)
{
	dentry *parent = dget_parent(d);
	if (!parent)
		return false;
	inode *dir = parent->d_inode;
	nfs_inode *nfsi = NFS_I(dir);
	bool ret;
	if (!atomic_inc_not_zero(&nfsi->silly_count)) {
		hlist_add_head(&data->list, &nfsi->silly_list);
		ret = true;
	} else {
		ret = nfs_do_call_unlink(parent, dir, data) != 0;
	}
	dput(parent);
	return ret;
}

/* Makes d unlink-pending with fresh deferred-unlink data, the caller's credential in it. */
int nfs_async_unlink(dentry *d)
{
	auto *data = static_cast<nfs_unlinkdata *>(kmalloc(sizeof(nfs_unlinkdata), GFP_KERNEL | __GFP_ZERO));
	if (!data)
		return -ENOMEM;
	data->cred = rpc_lookup_cred();
	if (IS_ERR(data->cred)) {
		int status = (int)PTR_ERR(data->cred);
		kfree(data);
		return status;
	}
	data->res.dir_attr = &data->dir_attr;
	if (d->d_flags & DCACHE_NFSFS_RENAMED) {
		put_rpccred(data->cred);
		kfree(data);
		return -EBUSY;
	}
	d->d_flags |= DCACHE_NFSFS_RENAMED;
	void *devname_garbage = d->d_fsdata; /* a mount root's device name */
	d->d_fsdata = data;
	kfree(devname_garbage);
	return 0;
}

void nfs_rename_prepare(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs_renamedata *>(calldata);
	NFS_PROTO(data->old_dir)->rename_rpc_prepare(task, data);
}

void nfs_async_rename_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs_renamedata *>(calldata);
	if (!NFS_PROTO(data->old_dir)->rename_done(task, data->old_dir, data->new_dir)) {
		rpc_restart_call_prepare(task);
		return;
	}
	if (task->tk_status != 0)
		nfs_cancel_async_unlink(data->old_dentry);
}

void nfs_async_rename_release(void *calldata)
{
	auto *data = static_cast<nfs_renamedata *>(calldata);
	super_block *sb = data->old_dir->i_sb;
	if (data->old_dentry->d_inode)
		nfs_mark_for_revalidate(data->old_dentry->d_inode);
	dput(data->old_dentry);
	dput(data->new_dentry);
	iput(data->old_dir);
	iput(data->new_dir);
	nfs_sb_deactive(sb);
	put_rpccred(data->cred);
	kfree(data);
}

const rpc_call_ops nfs_rename_ops = {
	.rpc_call_prepare = nfs_rename_prepare,
	.rpc_call_done = nfs_async_rename_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs_async_rename_release,
};

/* The asynchronous RENAME of old_dentry to new_dentry; a task reference or an error pointer. */
rpc_task *nfs_async_rename(inode *old_dir, inode *new_dir, dentry *old_dentry, dentry *new_dentry)
{
	auto *data = static_cast<nfs_renamedata *>(kmalloc(sizeof(nfs_renamedata), GFP_KERNEL | __GFP_ZERO));
	if (!data)
		return ERR_PTR<rpc_task>(-ENOMEM);
	data->cred = rpc_lookup_cred();
	if (IS_ERR(data->cred)) {
		long err = PTR_ERR(data->cred);
		kfree(data);
		return ERR_PTR<rpc_task>(err);
	}
	data->old_dir = old_dir;
	ihold(old_dir);
	data->new_dir = new_dir;
	ihold(new_dir);
	data->old_dentry = dget(old_dentry);
	data->new_dentry = dget(new_dentry);
	nfs_fattr_init(&data->old_fattr);
	nfs_fattr_init(&data->new_fattr);
	data->args.old_dir = NFS_FH(old_dir);
	data->args.old_name = &old_dentry->d_name;
	data->args.new_dir = NFS_FH(new_dir);
	data->args.new_name = &new_dentry->d_name;
	data->res.old_fattr = &data->old_fattr;
	data->res.new_fattr = &data->new_fattr;
	nfs_sb_active(old_dir->i_sb);

	rpc_message msg = { nullptr, &data->args, &data->res, data->cred };
	NFS_PROTO(old_dir)->rename_setup(&msg, old_dir);
	return run_async(old_dir, &msg, &nfs_rename_ops, data);
}

} // namespace

void nfs_cancel_async_unlink(dentry *d)
{
	if (!(d->d_flags & DCACHE_NFSFS_RENAMED))
		return;
	auto *data = static_cast<nfs_unlinkdata *>(d->d_fsdata);
	d->d_flags &= ~DCACHE_NFSFS_RENAMED;
	d->d_fsdata = nullptr;
	nfs_free_unlinkdata(data);
}

void nfs_complete_unlink(dentry *d, inode *i)
{
	nfs_unlinkdata *data = nullptr;
	if (d->d_flags & DCACHE_NFSFS_RENAMED) {
		d->d_flags &= ~DCACHE_NFSFS_RENAMED;
		data = static_cast<nfs_unlinkdata *>(d->d_fsdata);
		d->d_fsdata = nullptr;
	}
	if (data && (NFS_STALE(i) || !nfs_call_unlink(d, data)))
		nfs_free_unlinkdata(data);
}

void nfs_block_sillyrename(dentry *d)
{
	nfs_inode *nfsi = NFS_I(d->d_inode);
	DEFINE_WAIT(w);
	for (;;) {
		prepare_to_wait(&nfsi->waitqueue, &w, TASK_UNINTERRUPTIBLE);
		int idle = 1;
		if (__atomic_compare_exchange_n(&nfsi->silly_count, &idle, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			break;
		schedule();
	}
	finish_wait(&nfsi->waitqueue, &w);
}

void nfs_unblock_sillyrename(dentry *d)
{
	inode *dir = d->d_inode;
	nfs_inode *nfsi = NFS_I(dir);
	__atomic_add_fetch(&nfsi->silly_count, 1, __ATOMIC_SEQ_CST);
	while (!hlist_empty(&nfsi->silly_list)) {
		if (!atomic_inc_not_zero(&nfsi->silly_count))
			break; /* blocked again */
		nfs_unlinkdata *data = hlist_entry(nfsi->silly_list.first, nfs_unlinkdata, list);
		hlist_del(&data->list);
		if (nfs_do_call_unlink(d, dir, data) == 0)
			nfs_free_unlinkdata(data);
	}
}

int nfs_sillyrename(inode *dir, dentry *d)
{
	nfs_inc_stats(dir, NFSIOS_SILLYRENAME);
	if (d->d_flags & DCACHE_NFSFS_RENAMED)
		return -EBUSY;
	char silly[SILLYNAME_LEN + 1];
	u64 fileid = NFS_FILEID(d->d_inode);
	NFS_PROTO(d->d_inode)->return_delegation(d->d_inode);

	dentry *sdentry = nullptr;
	do {
		dput(sdentry);
		sillycounter++;
		snprintf(silly, sizeof(silly), ".nfs%016llx%08x", (unsigned long long)fileid, sillycounter);
		sdentry = lookup_one_len(silly, d->d_parent, SILLYNAME_LEN);
		if (IS_ERR(sdentry))
			return -EBUSY;
	} while (sdentry->d_inode); /* a free name is a negative one */

	/* the deferred unlink first: a task's release cannot allocate */
	int error = nfs_async_unlink(d);
	if (error)
		goto out_dput;
	error = nfs_copy_dname(sdentry, static_cast<nfs_unlinkdata *>(d->d_fsdata));
	if (error) {
		nfs_cancel_async_unlink(d);
		goto out_dput;
	}
	{
		rpc_task *task = nfs_async_rename(dir, dir, d, sdentry);
		if (IS_ERR(task)) {
			error = -EBUSY;
			nfs_cancel_async_unlink(d);
			goto out_dput;
		}
		error = rpc_wait_for_completion_task(task);
		if (error == 0)
			error = task->tk_status;
		if (error == 0) {
			/* the file lives on under the silly name; the old name is free */
			d->d_time = NFS_I(dir)->cache_change_attribute;
			d_move(d, sdentry);
		} else if (error == -ERESTARTSYS) {
			/* the outcome is unknown: both names are looked up afresh */
			d_drop(d);
			d_drop(sdentry);
		}
		rpc_put_task(task);
	}
out_dput:
	dput(sdentry);
	return error;
}
