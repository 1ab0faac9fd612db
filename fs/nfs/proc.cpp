/*
 * The NFS version 2 operations (RFC 1094): each slot of nfs_rpc_ops as
 * calls of the version-2 procedures, with the inode caches brought up to
 * date after them. Version 2 has no ACCESS, no MKNOD (special files are
 * CREATEs with the device number in the size), no COMMIT (every WRITE is
 * stable) and no end-of-file flag (the read completion derives it).
 *
 * Every directory-changing call marks the directory for revalidation,
 * whether it succeeded or not: version 2 returns no directory attributes.
 */
#include "internal.h"
#include <net/sunrpc/clnt.h>
#include <qarno/attr.h>
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/lockd_bind.h>
#include <qarno/locks.h>
#include <qarno/nfs_page.h>
#include <qarno/slab.h>

namespace {

// Carries out each filesystem operation as one or more version-2 RPCs and hands the results to the
// inode and dentry code. The nfs_v2_clientops table at the end is the way in. Synchronous
// operations build their arguments, wrap them with message(), wait in rpc_call_sync and then
// refresh or invalidate what the client has cached. Asynchronous unlink, rename, read and write
// are split into setup, prepare and done hooks, with the calling code owning the task between
// them. The enum values index nfs_procedures directly, so they must stay equal to that table's
// positions.
enum nfs2_proc : unsigned {
	NFSPROC_GETATTR = 1, NFSPROC_SETATTR = 2, NFSPROC_LOOKUP = 4, NFSPROC_READLINK = 5, NFSPROC_READ = 6,
	NFSPROC_WRITE = 8, NFSPROC_CREATE = 9, NFSPROC_REMOVE = 10, NFSPROC_RENAME = 11, NFSPROC_LINK = 12,
	NFSPROC_SYMLINK = 13, NFSPROC_MKDIR = 14, NFSPROC_RMDIR = 15, NFSPROC_READDIR = 16, NFSPROC_STATFS = 17,
};

constexpr u32 NFS2_MAXDATA = 8192;

// Stores only pointers, so the argument and result records must outlive the call; the synchronous
// callers can keep them on their own stack for that reason. The procedure number is used as an
// index unchecked and must be an nfs2_proc value. No credential is named unless the caller passes
// one.
rpc_message message(unsigned proc, void *argp, void *resp, rpc_cred *cred = nullptr)
{
	return { &nfs_procedures[proc], argp, resp, cred };
}

/* A call on the mount's client, once more on the server's own client when that differs. */
int call_with_fallback(nfs_server *server, const rpc_message *msg)
{
	// Any nonzero status leads to the second attempt, whatever the error, and the second status
	// then replaces the first. When both clients are the same object the first error stands.
	int status = rpc_call_sync(server->client, msg, 0);
	if (status && server->nfs_client->cl_rpcclient != server->client)
		status = rpc_call_sync(server->nfs_client->cl_rpcclient, msg, 0);
	return status;
}

/* Limits of a version-2 server: 8 KB transfers at most, 31-bit files. */
void fill_fsinfo(nfs_fsinfo *info, const nfs2_fsstat *fs)
{
	// The maximum is a protocol limit, while the preferred size and the multiple come from the
	// server's STATFS reply.
	info->rtmax = NFS2_MAXDATA;
	info->rtpref = fs->tsize;
	info->rtmult = fs->bsize;
	info->wtmax = NFS2_MAXDATA;
	info->wtpref = fs->tsize;
	info->wtmult = fs->bsize;
	info->dtpref = fs->tsize;
	// 2147483647 bytes, the largest offset a signed 32-bit number can hold.
	info->maxfilesize = 0x7fffffff;
	info->lease_time = 0;
}

// Two calls are needed because GETATTR yields the root's attributes and STATFS the transfer sizes.
// Each falls back separately. If the second fails, info->fattr may already be filled, but the
// limits in info are untouched.
int nfs_proc_get_root(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info)
{
	nfs_fattr *fattr = info->fattr;
	nfs_fattr_init(fattr);
	rpc_message msg = message(NFSPROC_GETATTR, fhandle, fattr);
	int status = call_with_fallback(server, &msg);
	if (status)
		return status;
	// Zeroed first, so that no field holds stack contents before the decoder fills it.
	nfs2_fsstat fsinfo = {};
	msg = message(NFSPROC_STATFS, fhandle, &fsinfo);
	status = call_with_fallback(server, &msg);
	if (status)
		return status;
	fill_fsinfo(info, &fsinfo);
	return 0;
}

int nfs_proc_getattr(nfs_server *server, nfs_fh *fhandle, nfs_fattr *fattr)
{
	nfs_fattr_init(fattr);
	rpc_message msg = message(NFSPROC_GETATTR, fhandle, fattr);
	return rpc_call_sync(server->client, &msg, 0);
}

// Changes the caller's sattr as well: the mode is masked in place before it is sent. The inode is
// updated only after the server has accepted the change.
int nfs_proc_setattr(dentry *d, nfs_fattr *fattr, attr_change *sattr)
{
	inode *i = d->d_inode;
	/* version 2 sends the type bits in the mode; a change carries only permissions */
	if (sattr->valid & ATTR_MODE)
		sattr->mode &= 0xfff;
	nfs_sattrargs arg = { NFS_FH(i), sattr };
	rpc_message msg = message(NFSPROC_SETATTR, &arg, fattr);
	// A change made through an open file, such as a truncate, goes out with the credential of that
	// open rather than the one named by default.
	if (sattr->valid & ATTR_FILE)
		msg.rpc_cred = nfs_file_open_context(sattr->file)->cred;
	nfs_fattr_init(fattr);
	int status = rpc_call_sync(NFS_SERVER(i)->client, &msg, 0);
	if (status == 0)
		nfs_setattr_update_inode(i, sattr);
	return status;
}

// The result record merely points at the caller's handle and attributes, so the reply is decoded
// straight into them. Nothing is cached here, and the directory is not marked because a lookup
// does not change it.
int nfs_proc_lookup(inode *dir, hashed_name *name, nfs_fh *fhandle, nfs_fattr *fattr)
{
	nfs_diropargs arg = { NFS_FH(dir), reinterpret_cast<const char *>(name->name), name->len };
	nfs_diropok res = { fhandle, fattr };
	rpc_message msg = message(NFSPROC_LOOKUP, &arg, &res);
	nfs_fattr_init(fattr);
	return rpc_call_sync(NFS_SERVER(dir)->client, &msg, 0);
}

// There is no result record: the reply's text belongs in the page passed through the arguments,
// starting at pgbase and taking at most pglen bytes.
int nfs_proc_readlink(inode *i, page *pg, unsigned pgbase, unsigned pglen)
{
	page *pages[1] = { pg };
	nfs_readlinkargs args = { NFS_FH(i), pgbase, pglen, pages };
	rpc_message msg = message(NFSPROC_READLINK, &args, nullptr);
	return rpc_call_sync(NFS_SERVER(i)->client, &msg, 0);
}

/* The arguments and results of one CREATE or MKDIR. */
struct nfs_createdata {
	nfs_createargs arg;
	nfs_diropok res;
	nfs_fh fhandle;
	nfs_fattr fattr;
};

// kmalloc does not clear the memory, so each member is set here; a new member needs its own line.
// The name and sattr are borrowed, not copied, and must stay valid until the last call using the
// record. Returns null when memory is short, and the caller frees the record with kfree.
nfs_createdata *nfs_alloc_createdata(inode *dir, dentry *d, attr_change *sattr)
{
	auto *data = static_cast<nfs_createdata *>(kmalloc(sizeof(nfs_createdata), GFP_KERNEL));
	if (!data)
		return nullptr;
	data->arg = { NFS_FH(dir), reinterpret_cast<const char *>(d->d_name.name), d->d_name.len, sattr };
	data->fhandle = {};
	nfs_fattr_init(&data->fattr);
	data->res = { &data->fhandle, &data->fattr };
	return data;
}

// Shared by create, mknod and mkdir. The directory is marked before the status is looked at, since
// a failed status, a timeout for instance, does not prove that the server changed nothing.
int create_call(inode *dir, unsigned proc, nfs_createdata *data)
{
	rpc_message msg = message(proc, &data->arg, &data->res);
	int status = rpc_call_sync(NFS_SERVER(dir)->client, &msg, 0);
	nfs_mark_for_revalidate(dir);
	return status;
}

int nfs_proc_create(inode *dir, dentry *d, attr_change *sattr, int)
{
	nfs_createdata *data = nfs_alloc_createdata(dir, d, sattr);
	if (!data)
		return -ENOMEM;
	int status = create_call(dir, NFSPROC_CREATE, data);
	// Must come before the kfree, because the handle and attributes live inside data. Its own
	// error replaces the zero status, so a create can succeed on the server and still fail here.
	if (status == 0)
		status = nfs_instantiate(d, data->res.fh, data->res.fattr);
	kfree(data);
	return status;
}

/* Special files are CREATEs: a device number travels in the size, a FIFO as a character device. */
int nfs_proc_mknod(inode *dir, dentry *d, attr_change *sattr, dev_t rdev)
{
	// The original mode is kept because the FIFO branch overwrites sattr->mode, and the retry test
	// below must still see a FIFO.
	u16 mode = sattr->mode;
	if (S_ISFIFO(mode)) {
		// Swaps the type bits and keeps the permissions: octal 010644 becomes 020644. Dropping
		// ATTR_SIZE matters as well, since a size sent with this mode would be read as a device
		// number.
		sattr->mode = (u16)((mode & ~S_IFMT) | S_IFCHR);
		sattr->valid &= ~ATTR_SIZE;
	} else if (S_ISCHR(mode) || S_ISBLK(mode)) {
		sattr->valid |= ATTR_SIZE;
		sattr->size = new_encode_dev(rdev);
	}
	nfs_createdata *data = nfs_alloc_createdata(dir, d, sattr);
	if (!data)
		return -ENOMEM;
	int status = create_call(dir, NFSPROC_CREATE, data);
	if (status == -EINVAL && S_ISFIFO(mode)) {
		/* a server that refuses the character-device form may take the FIFO mode itself */
		sattr->mode = mode;
		// The record is used a second time, so attributes left by the first call are reset. Its
		// arguments need no rebuilding: they hold a pointer to sattr and pick up the restored
		// mode.
		nfs_fattr_init(data->res.fattr);
		status = create_call(dir, NFSPROC_CREATE, data);
	}
	if (status == 0)
		status = nfs_instantiate(d, data->res.fh, data->res.fattr);
	kfree(data);
	return status;
}

int nfs_proc_remove(inode *dir, hashed_name *name)
{
	nfs_removeargs arg = {};
	arg.fh = NFS_FH(dir);
	arg.name = *name;
	rpc_message msg = message(NFSPROC_REMOVE, &arg, nullptr);
	int status = rpc_call_sync(NFS_SERVER(dir)->client, &msg, 0);
	nfs_mark_for_revalidate(dir);
	return status;
}

// Fills in only the procedure; arguments, results and credential are left to the code that owns
// the message.
void nfs_proc_unlink_setup(rpc_message *msg, inode *) { msg->rpc_proc = &nfs_procedures[NFSPROC_REMOVE]; }

// Starts the call at once, as version 2 has no session slot or other sequencing to wait for.
void nfs_proc_unlink_rpc_prepare(rpc_task *task, nfs_unlinkdata *) { rpc_call_start(task); }

// Returns 1 whatever the task's status was, so this hook never asks for the call to be repeated.
int nfs_proc_unlink_done(rpc_task *, inode *dir)
{
	nfs_mark_for_revalidate(dir);
	return 1;
}

// One call names both directories but travels on the old directory's client, so both must belong
// to the same server. Both are marked, because a name leaves one and appears in the other.
int nfs_proc_rename(inode *old_dir, hashed_name *old_name, inode *new_dir, hashed_name *new_name)
{
	nfs_renameargs arg = {};
	arg.old_dir = NFS_FH(old_dir);
	arg.old_name = old_name;
	arg.new_dir = NFS_FH(new_dir);
	arg.new_name = new_name;
	rpc_message msg = message(NFSPROC_RENAME, &arg, nullptr);
	int status = rpc_call_sync(NFS_SERVER(old_dir)->client, &msg, 0);
	nfs_mark_for_revalidate(old_dir);
	nfs_mark_for_revalidate(new_dir);
	return status;
}

void nfs_proc_rename_setup(rpc_message *msg, inode *) { msg->rpc_proc = &nfs_procedures[NFSPROC_RENAME]; }

void nfs_proc_rename_rpc_prepare(rpc_task *task, nfs_renamedata *) { rpc_call_start(task); }

int nfs_proc_rename_done(rpc_task *, inode *old_dir, inode *new_dir)
{
	nfs_mark_for_revalidate(old_dir);
	nfs_mark_for_revalidate(new_dir);
	return 1;
}

// The linked inode is marked along with the directory: its link count has changed on the server,
// and the reply brings no attributes to update it from.
int nfs_proc_link(inode *i, inode *dir, hashed_name *name)
{
	nfs_linkargs arg = { NFS_FH(i), NFS_FH(dir), reinterpret_cast<const char *>(name->name), name->len };
	rpc_message msg = message(NFSPROC_LINK, &arg, nullptr);
	int status = rpc_call_sync(NFS_SERVER(i)->client, &msg, 0);
	nfs_mark_for_revalidate(i);
	nfs_mark_for_revalidate(dir);
	return status;
}

int nfs_proc_symlink(inode *dir, dentry *d, page *pg, unsigned len, attr_change *sattr)
{
	// Checked before anything is allocated or sent. A target of exactly NFS2_MAXPATHLEN bytes
	// still passes.
	if (len > NFS2_MAXPATHLEN)
		return -ENAMETOOLONG;
	nfs_fh *fh = nfs_alloc_fhandle();
	nfs_fattr *fattr = nfs_alloc_fattr();
	int status = -ENOMEM;
	// If either allocation fails nothing is sent, and the -ENOMEM set above is returned. Both
	// records are released at the common end, on success too.
	if (fh && fattr) {
		page *pages[1] = { pg };
		nfs_symlinkargs arg = { NFS_FH(dir), reinterpret_cast<const char *>(d->d_name.name), d->d_name.len,
					pages, len, sattr };
		rpc_message msg = message(NFSPROC_SYMLINK, &arg, nullptr);
		status = rpc_call_sync(NFS_SERVER(dir)->client, &msg, 0);
		nfs_mark_for_revalidate(dir);
		/* version 2 returns no handle: the empty one makes the name be looked up */
		if (status == 0)
			status = nfs_instantiate(d, fh, fattr);
	}
	nfs_free_fattr(fattr);
	nfs_free_fhandle(fh);
	return status;
}

int nfs_proc_mkdir(inode *dir, dentry *d, attr_change *sattr)
{
	nfs_createdata *data = nfs_alloc_createdata(dir, d, sattr);
	if (!data)
		return -ENOMEM;
	int status = create_call(dir, NFSPROC_MKDIR, data);
	if (status == 0)
		status = nfs_instantiate(d, data->res.fh, data->res.fattr);
	kfree(data);
	return status;
}

int nfs_proc_rmdir(inode *dir, hashed_name *name)
{
	nfs_diropargs arg = { NFS_FH(dir), reinterpret_cast<const char *>(name->name), name->len };
	rpc_message msg = message(NFSPROC_RMDIR, &arg, nullptr);
	int status = rpc_call_sync(NFS_SERVER(dir)->client, &msg, 0);
	nfs_mark_for_revalidate(dir);
	return status;
}

/* One READDIR; version 2 cookies are 32 bits and its entries carry no attributes. */
int nfs_proc_readdir(dentry *d, rpc_cred *cred, u64 cookie, page **pages, unsigned count, int)
{
	inode *dir = d->d_inode;
	nfs_readdirargs arg = { NFS_FH(dir), (u32)cookie, count, pages };
	rpc_message msg = message(NFSPROC_READDIR, &arg, nullptr, cred);
	int status = rpc_call_sync(NFS_SERVER(dir)->client, &msg, 0);
	// Reading a directory moves its access time on the server, so the cached one can no longer be
	// relied on, even after a failure.
	nfs_invalidate_atime(dir);
	return status;
}

// stat is filled only on success, apart from its attributes, which are reset before the call.
int nfs_proc_statfs(nfs_server *server, nfs_fh *fhandle, nfs_fsstat *stat)
{
	nfs2_fsstat fsinfo = {};
	rpc_message msg = message(NFSPROC_STATFS, fhandle, &fsinfo);
	nfs_fattr_init(stat->fattr);
	int status = rpc_call_sync(server->client, &msg, 0);
	if (status)
		return status;
	// Widened before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, more
	// than 32 bits can hold.
	stat->tbytes = (u64)fsinfo.blocks * fsinfo.bsize;
	stat->fbytes = (u64)fsinfo.bfree * fsinfo.bsize;
	stat->abytes = (u64)fsinfo.bavail * fsinfo.bsize;
	// The version-2 STATFS reply has no file counts, so all three are reported as zero.
	stat->tfiles = stat->ffiles = stat->afiles = 0;
	return 0;
}

// Uses the same STATFS and fill_fsinfo as the mount does, but only on the server's client, without
// the fallback.
int nfs_proc_fsinfo(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info)
{
	nfs2_fsstat fsinfo = {};
	rpc_message msg = message(NFSPROC_STATFS, fhandle, &fsinfo);
	nfs_fattr_init(info->fattr);
	int status = rpc_call_sync(server->client, &msg, 0);
	if (status)
		return status;
	fill_fsinfo(info, &fsinfo);
	return 0;
}

// Answers from constants without a call, as version 2 has no PATHCONF; a max_link of 0 stands for
// no known limit.
int nfs_proc_pathconf(nfs_server *, nfs_fh *, nfs_pathconf *info)
{
	info->max_link = 0;
	info->max_namelen = NFS2_MAXNAMLEN;
	return 0;
}

// Returning 0 lets the common read code go on to inspect the status and the count. It must run
// before that code, which relies on res.eof to tell the end of the file from a short reply.
int nfs_read_done(rpc_task *task, nfs_read_data *data)
{
	inode *i = data->header->inode;
	nfs_invalidate_atime(i);
	if (task->tk_status >= 0) {
		nfs_refresh_inode(i, data->res.fattr);
		/* no end-of-file flag in version 2: a read that reaches the size is at the end */
		if ((u64)data->args.offset + data->res.count >= data->res.fattr->size)
			data->res.eof = 1;
	}
	return 0;
}

void nfs_proc_read_setup(nfs_read_data *, rpc_message *msg) { msg->rpc_proc = &nfs_procedures[NFSPROC_READ]; }

void nfs_proc_read_rpc_prepare(rpc_task *task, nfs_read_data *) { rpc_call_start(task); }

// The version-2 reply has attributes from after the write but none from before it, so the forced
// variant is used, which does without them. A failed write leaves the inode alone.
int nfs_write_done(rpc_task *task, nfs_write_data *data)
{
	if (task->tk_status >= 0)
		nfs_post_op_update_inode_force_wcc(data->header->inode, data->res.fattr);
	return 0;
}

void nfs_proc_write_setup(nfs_write_data *data, rpc_message *msg)
{
	data->args.stable = NFS_FILE_SYNC; /* version 2 writes are stable, whatever was asked */
	msg->rpc_proc = &nfs_procedures[NFSPROC_WRITE];
}

void nfs_proc_write_rpc_prepare(rpc_task *task, nfs_write_data *) { rpc_call_start(task); }

/* No version-2 write is unstable, so nothing is ever committed. */
void nfs_proc_commit_setup(nfs_commit_data *, rpc_message *) { BUG(); }

void nfs_proc_commit_rpc_prepare(rpc_task *, nfs_commit_data *) { BUG(); }

// Version 2 has no locking of its own; requests go through the separate lock manager protocol to
// the host recorded for this mount.
int nfs_proc_lock(file *filp, int cmd, file_lock *fl)
{
	return nlmclnt_proc(NFS_SERVER(file_inode(filp))->nlm_host, cmd, fl);
}

/* Version-2 locks carry 32-bit signed offsets; "to the end of the file" is 0x7fffffff. */
int nfs_lock_check_bounds(const file_lock *fl)
{
	constexpr loff_t max32 = 0x7fffffff, min32 = -max32 - 1;
	loff_t start = fl->fl_start, end;
	if (start > max32 || start < min32)
		return -EINVAL;
	if (fl->fl_end == OFFSET_MAX)
		end = max32;
	else if (fl->fl_end > max32 || fl->fl_end < min32)
		return -EINVAL;
	else
		end = fl->fl_end;
	// A negative start within 32 bits gets past the first test and is refused here. Start equal to
	// end is a valid one-byte lock, because the end is inclusive.
	if (start < 0 || start > end)
		return -EINVAL;
	return 0;
}

// Version 2 has no delegations, so the answer is no for every inode and mode.
int nfs_have_delegation(inode *, unsigned) { return 0; }

// With no delegation to hand back, what remains is writing out the inode's dirty data.
int nfs_return_delegation(inode *i)
{
	nfs_wb_all(i);
	return 0;
}

} // namespace

// The functions above sit in an unnamed namespace and are reached from other files through this
// table. A null slot marks an operation with no version-2 counterpart or no work to do, so a
// caller has to test such a slot before using it.
const nfs_rpc_ops nfs_v2_clientops = {
	.version = 2,
	.dentry_ops = &nfs_dentry_operations,
	.dir_inode_ops = &nfs_dir_inode_operations,
	.file_inode_ops = &nfs_file_inode_operations,
	.file_ops = &nfs_file_operations,
	.getroot = nfs_proc_get_root,
	.submount = nfs_submount,
	.try_mount = nfs_try_mount,
	.getattr = nfs_proc_getattr,
	.setattr = nfs_proc_setattr,
	.lookup = nfs_proc_lookup,
	.access = nullptr,
	.readlink = nfs_proc_readlink,
	.create = nfs_proc_create,
	.remove = nfs_proc_remove,
	.unlink_setup = nfs_proc_unlink_setup,
	.unlink_rpc_prepare = nfs_proc_unlink_rpc_prepare,
	.unlink_done = nfs_proc_unlink_done,
	.rename = nfs_proc_rename,
	.rename_setup = nfs_proc_rename_setup,
	.rename_rpc_prepare = nfs_proc_rename_rpc_prepare,
	.rename_done = nfs_proc_rename_done,
	.link = nfs_proc_link,
	.symlink = nfs_proc_symlink,
	.mkdir = nfs_proc_mkdir,
	.rmdir = nfs_proc_rmdir,
	.readdir = nfs_proc_readdir,
	.mknod = nfs_proc_mknod,
	.statfs = nfs_proc_statfs,
	.fsinfo = nfs_proc_fsinfo,
	.pathconf = nfs_proc_pathconf,
	.set_capabilities = nullptr,
	.decode_dirent = nfs2_decode_dirent,
	.read_setup = nfs_proc_read_setup,
	.read_pageio_init = nfs_pageio_init_read,
	.read_rpc_prepare = nfs_proc_read_rpc_prepare,
	.read_done = nfs_read_done,
	.write_setup = nfs_proc_write_setup,
	.write_pageio_init = nfs_pageio_init_write,
	.write_rpc_prepare = nfs_proc_write_rpc_prepare,
	.write_done = nfs_write_done,
	.commit_setup = nfs_proc_commit_setup,
	.commit_rpc_prepare = nfs_proc_commit_rpc_prepare,
	.commit_done = nullptr,
	.lock = nfs_proc_lock,
	.lock_check_bounds = nfs_lock_check_bounds,
	.clear_acl_cache = nullptr,
	.close_context = nfs_close_context,
	.open_context = nullptr,
	.have_delegation = nfs_have_delegation,
	.return_delegation = nfs_return_delegation,
	.alloc_client = nfs_alloc_client,
	.init_client = nfs_init_client,
	.free_client = nfs_free_client,
	.create_server = nfs_create_server,
	.clone_server = nfs_clone_server,
};
