/*
 * The NFS version 3 operations (RFC 1813): each slot of nfs_rpc_ops as
 * calls of the version-3 procedures, applying the post-operation and
 * weak-cache-consistency attributes nearly every reply carries. A server
 * answering JUKEBOX ("try again later") is asked again after five
 * seconds, as often as it takes: synchronous callers sleep (killable),
 * asynchronous tasks are delayed and restarted. JUKEBOX never reaches a
 * caller of these operations.
 */
#include "internal.h"
#include <net/sunrpc/clnt.h>
#include <qarno/attr.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/jiffies.h>
#include <qarno/lockd_bind.h>
#include <qarno/namei.h>
#include <qarno/nfs_page.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>

namespace {

// Each value is both the procedure number sent to the server and the index of its slot in
// nfs3_procedures, so the two must stay in step. Slot 0 is the empty NULL procedure, which is why
// the numbering starts at 1.
enum nfs3_proc : unsigned {
	NFS3PROC_GETATTR = 1, NFS3PROC_SETATTR = 2, NFS3PROC_LOOKUP = 3, NFS3PROC_ACCESS = 4, NFS3PROC_READLINK = 5,
	NFS3PROC_READ = 6, NFS3PROC_WRITE = 7, NFS3PROC_CREATE = 8, NFS3PROC_MKDIR = 9, NFS3PROC_SYMLINK = 10,
	NFS3PROC_MKNOD = 11, NFS3PROC_REMOVE = 12, NFS3PROC_RMDIR = 13, NFS3PROC_RENAME = 14, NFS3PROC_LINK = 15,
	NFS3PROC_READDIR = 16, NFS3PROC_READDIRPLUS = 17, NFS3PROC_FSSTAT = 18, NFS3PROC_FSINFO = 19,
	NFS3PROC_PATHCONF = 20, NFS3PROC_COMMIT = 21,
};

// In jiffies, HZ of them to the second. The synchronous sleep and the asynchronous delay both use
// it.
constexpr unsigned long NFS_JUKEBOX_RETRY_TIME = 5 * HZ;

// Holds pointers only, so the argument and result objects must outlive the call. proc indexes the
// table directly and so must be one of the enum's values; without a cred the message's credential
// is null.
rpc_message message(unsigned proc, void *argp, void *resp, rpc_cred *cred = nullptr)
{
	return { &nfs3_procedures[proc], argp, resp, cred };
}

/* A synchronous call, repeated every five seconds while the server answers JUKEBOX. */
int nfs3_rpc_wrapper(rpc_clnt *clnt, const rpc_message *msg, int flags)
{
	int res;
	for (;;) {
		res = rpc_call_sync(clnt, msg, flags);
		if (res != -EJUKEBOX)
			break;
		// Only a fatal signal cuts this sleep short. Its return value is not needed, since the
		// check for a pending signal below decides.
		schedule_timeout_killable((long)NFS_JUKEBOX_RETRY_TIME);
		// Preset for the killed case: if no fatal signal is pending, the loop goes round and the
		// next call overwrites it. Without it a killed caller would be handed -EJUKEBOX.
		res = -ERESTARTSYS;
		if (fatal_signal_pending(current))
			break;
	}
	return res;
}

// The synchronous version-3 calls here go through this function with no RPC flags, and so share
// the JUKEBOX retry.
int nfs3_rpc(rpc_clnt *clnt, const rpc_message *msg) { return nfs3_rpc_wrapper(clnt, msg, 0); }

/* An asynchronous step's JUKEBOX: counted, restarted and delayed. 1 when it was one. */
int nfs3_async_handle_jukebox(rpc_task *task, inode *i)
{
	if (task->tk_status != -EJUKEBOX)
		return 0;
	nfs_inc_stats(i, NFSIOS_DELAY);
	// The old error is cleared so that the restarted call does not start out with it; the delay
	// then holds the task back for the five seconds.
	task->tk_status = 0;
	rpc_restart_call(task);
	rpc_delay(task, NFS_JUKEBOX_RETRY_TIME);
	// The done handlers turn this into "not finished yet": the unlink and rename ones return 0,
	// the read, write and commit ones -EAGAIN.
	return 1;
}

// FSINFO fills info and may bring the root's attributes along. If the server left them out, a
// GETATTR on the same handle fetches them into info->fattr, and its failure becomes the failure of
// the whole operation.
int do_proc_get_root(rpc_clnt *client, nfs_fh *fhandle, nfs_fsinfo *info)
{
	// The decoders only add bits to valid, so old bits have to go before the call; otherwise a
	// reply without attributes would pass for one that has them.
	nfs_fattr_init(info->fattr);
	rpc_message msg = message(NFS3PROC_FSINFO, fhandle, info);
	int status = nfs3_rpc(client, &msg);
	if (status == 0 && !(info->fattr->valid & NFS_ATTR_FATTR)) {
		msg = message(NFS3PROC_GETATTR, fhandle, info->fattr);
		status = nfs3_rpc(client, &msg);
	}
	return status;
}

int nfs3_proc_getattr(nfs_server *server, nfs_fh *fhandle, nfs_fattr *fattr)
{
	nfs_fattr_init(fattr);
	rpc_message msg = message(NFS3PROC_GETATTR, fhandle, fattr);
	return nfs3_rpc(server->client, &msg);
}

// On success the requested changes are applied to the inode. The attributes from the reply are
// only left in fattr: applying those is up to the caller, as nfs3_proc_create does.
int nfs3_proc_setattr(dentry *d, nfs_fattr *fattr, attr_change *sattr)
{
	inode *i = d->d_inode;
	// The zero is the guard flag: the server is asked to make the change without first comparing
	// the file's ctime.
	nfs3_sattrargs arg = { NFS_FH(i), sattr, 0, {} };
	rpc_message msg = message(NFS3PROC_SETATTR, &arg, fattr);
	// A change made through an open file goes out with the credential kept in that file's open
	// context.
	if (sattr->valid & ATTR_FILE)
		msg.rpc_cred = nfs_file_open_context(sattr->file)->cred;
	nfs_fattr_init(fattr);
	int status = nfs3_rpc(NFS_SERVER(i)->client, &msg);
	if (status == 0)
		nfs_setattr_update_inode(i, sattr);
	return status;
}

int nfs3_proc_lookup(inode *dir, hashed_name *name, nfs_fh *fhandle, nfs_fattr *fattr)
{
	nfs_fattr *dir_attr = nfs_alloc_fattr();
	if (!dir_attr)
		return -ENOMEM;
	nfs3_diropargs arg = { NFS_FH(dir), reinterpret_cast<const char *>(name->name), name->len };
	nfs3_diropres res = { dir_attr, fhandle, fattr };
	rpc_message msg = message(NFS3PROC_LOOKUP, &arg, &res);
	nfs_fattr_init(fattr);
	int status = nfs3_rpc(NFS_SERVER(dir)->client, &msg);
	// Done before the status is looked at, because a failing LOOKUP, such as one for a missing
	// name, can carry the directory's attributes too.
	nfs_refresh_inode(dir, dir_attr);
	// A server may answer with a handle but no attributes. A second call fetches them, and if that
	// one fails the lookup fails, although a handle was found.
	if (status == 0 && !(fattr->valid & NFS_ATTR_FATTR)) {
		msg = message(NFS3PROC_GETATTR, fhandle, fattr);
		status = nfs3_rpc(NFS_SERVER(dir)->client, &msg);
	}
	nfs_free_fattr(dir_attr);
	return status;
}

// Translates the wanted permissions into the protocol's access bits, asks the server, and
// translates the answer back into entry->mask. On failure the mask still holds what was asked for,
// so the return value has to be checked first.
int nfs3_proc_access(inode *i, nfs_access_entry *entry)
{
	u32 want = 0;
	if (entry->mask & PERM_READ)
		want |= NFS3_ACCESS_READ;
	// Writing to a directory includes removing names, so DELETE is asked for only there. Execute
	// permission means searching on a directory and running on a file: PERM_READ | PERM_EXEC asks
	// for READ and LOOKUP on the one, READ and EXECUTE on the other.
	if (S_ISDIR(i->i_mode)) {
		if (entry->mask & PERM_WRITE)
			want |= NFS3_ACCESS_MODIFY | NFS3_ACCESS_EXTEND | NFS3_ACCESS_DELETE;
		if (entry->mask & PERM_EXEC)
			want |= NFS3_ACCESS_LOOKUP;
	} else {
		if (entry->mask & PERM_WRITE)
			want |= NFS3_ACCESS_MODIFY | NFS3_ACCESS_EXTEND;
		if (entry->mask & PERM_EXEC)
			want |= NFS3_ACCESS_EXECUTE;
	}
	nfs_fattr *fattr = nfs_alloc_fattr();
	if (!fattr)
		return -ENOMEM;
	nfs3_accessargs arg = { NFS_FH(i), want };
	nfs3_accessres res = { fattr, 0 };
	rpc_message msg = message(NFS3PROC_ACCESS, &arg, &res, entry->cred);
	int status = nfs3_rpc(NFS_SERVER(i)->client, &msg);
	nfs_refresh_inode(i, fattr);
	if (status == 0) {
		// The request is replaced by the answer. Any one of MODIFY, EXTEND and DELETE counts as
		// write permission: a grant of READ and EXTEND gives PERM_READ | PERM_WRITE.
		entry->mask = 0;
		if (res.access & NFS3_ACCESS_READ)
			entry->mask |= PERM_READ;
		if (res.access & (NFS3_ACCESS_MODIFY | NFS3_ACCESS_EXTEND | NFS3_ACCESS_DELETE))
			entry->mask |= PERM_WRITE;
		if (res.access & (NFS3_ACCESS_LOOKUP | NFS3_ACCESS_EXECUTE))
			entry->mask |= PERM_EXEC;
	}
	nfs_free_fattr(fattr);
	return status;
}

// The link's text arrives in pg, not through the message's result, which holds the attributes
// alone. The encoder sets the page up to receive the reply's data, and the decoder checks the
// length and ends the text with a zero byte.
int nfs3_proc_readlink(inode *i, page *pg, unsigned pgbase, unsigned pglen)
{
	nfs_fattr *fattr = nfs_alloc_fattr();
	if (!fattr)
		return -ENOMEM;
	// The array can live on the stack because the call is synchronous: nothing uses it after
	// nfs3_rpc returns.
	page *pages[1] = { pg };
	nfs3_readlinkargs args = { NFS_FH(i), pgbase, pglen, pages };
	rpc_message msg = message(NFS3PROC_READLINK, &args, fattr);
	int status = nfs3_rpc(NFS_SERVER(i)->client, &msg);
	nfs_refresh_inode(i, fattr);
	nfs_free_fattr(fattr);
	return status;
}

/* The message, arguments and results of one CREATE, MKDIR, SYMLINK or MKNOD. */
struct nfs3_createdata {
	rpc_message msg;
	// A call uses the one member that belongs to the procedure set in msg. rpc_argp can point at
	// the union itself, since its members share one address.
	union {
		nfs3_createargs create;
		nfs3_mkdirargs mkdir;
		nfs3_symlinkargs symlink;
		nfs3_mknodargs mknod;
	} arg;
	// Its pointers lead to fh, fattr and dir_attr below, so the struct must not be copied or moved
	// once set up. One kfree releases it all.
	nfs3_diropres res;
	nfs_fh fh;
	nfs_fattr fattr;
	nfs_fattr dir_attr;
};

// The caller still has to set msg.rpc_proc and fill the matching member of arg, and owns the
// result, to be released with kfree. Zeroing leaves msg.rpc_cred null. Returns null when memory
// runs out.
nfs3_createdata *nfs3_alloc_createdata()
{
	auto *data = static_cast<nfs3_createdata *>(kmalloc(sizeof(nfs3_createdata), GFP_KERNEL | __GFP_ZERO));
	if (!data)
		return nullptr;
	data->msg.rpc_argp = &data->arg;
	data->msg.rpc_resp = &data->res;
	data->res = { &data->dir_attr, &data->fh, &data->fattr };
	nfs_fattr_init(&data->fattr);
	nfs_fattr_init(&data->dir_attr);
	return data;
}

int nfs3_do_create(inode *dir, dentry *d, nfs3_createdata *data)
{
	int status = nfs3_rpc(NFS_SERVER(dir)->client, &data->msg);
	// Runs whatever the status, since a refused create also reports the directory's attributes.
	// Only a successful one goes on to tie the new object to the dentry.
	nfs_post_op_update_inode(dir, data->res.dir_attr);
	if (status == 0)
		status = nfs_instantiate(d, data->res.fh, data->res.fattr);
	return status;
}

// For example, mode 0666 under a umask of 022 becomes 0644.
u16 without_umask(u16 mode) { return (u16)(mode & ~current_umask()); }

int nfs3_proc_create(inode *dir, dentry *d, attr_change *sattr, int flags)
{
	nfs3_createdata *data = nfs3_alloc_createdata();
	if (!data)
		return -ENOMEM;
	data->msg.rpc_proc = &nfs3_procedures[NFS3PROC_CREATE];
	nfs3_createargs *args = &data->arg.create;
	*args = { NFS_FH(dir), reinterpret_cast<const char *>(d->d_name.name), d->d_name.len, sattr,
		  NFS3_CREATE_UNCHECKED, {} };
	if (flags & O_EXCL) {
		// An exclusive create sends this verifier in place of the attributes. Time and pid set it
		// apart from other requests, so that a server can tell a repeat of this create from
		// somebody else's.
		args->createmode = NFS3_CREATE_EXCLUSIVE;
		args->verifier[0] = (u32)jiffies;
		args->verifier[1] = (u32)current->pid;
	}
	sattr->mode = without_umask(sattr->mode);

	int status;
	for (;;) {
		// The message points at data->arg, so a createmode changed through args is what the next
		// round encodes. There are at most three rounds, exclusive, guarded and unchecked; a
		// create that began as unchecked ends after the first.
		status = nfs3_do_create(dir, d, data);
		if (status != -ENOTSUPP)
			break;
		/* a server without exclusive create: guarded, then unchecked */
		if (args->createmode == NFS3_CREATE_EXCLUSIVE)
			args->createmode = NFS3_CREATE_GUARDED;
		else if (args->createmode == NFS3_CREATE_GUARDED)
			args->createmode = NFS3_CREATE_UNCHECKED;
		else
			break;
		// Bits set by the refused attempt must not be taken for the next reply's.
		nfs_fattr_init(data->res.dir_attr);
		nfs_fattr_init(data->res.fattr);
	}
	// Holds only if the server accepted the exclusive form. After a fallback the attributes went
	// out in the CREATE itself and no SETATTR is needed. The plain ATTR_ATIME and ATTR_MTIME bits
	// make encode_sattr3 ask for the server's own time.
	if (status == 0 && args->createmode == NFS3_CREATE_EXCLUSIVE) {
		/* the verifier took the place of the attributes: set them now */
		if (!(sattr->valid & ATTR_ATIME_SET))
			sattr->valid |= ATTR_ATIME;
		if (!(sattr->valid & ATTR_MTIME_SET))
			sattr->valid |= ATTR_MTIME;
		// The dentry has its inode by now, because nfs3_do_create returned 0. The reply's
		// attributes land in data again, so kfree has to wait, and the SETATTR's status becomes
		// the result of the create.
		status = nfs3_proc_setattr(d, data->res.fattr, sattr);
		nfs_post_op_update_inode(d->d_inode, data->res.fattr);
	}
	kfree(data);
	return status;
}

int nfs3_proc_remove(inode *dir, hashed_name *name)
{
	nfs_fattr *dir_attr = nfs_alloc_fattr();
	if (!dir_attr)
		return -ENOMEM;
	nfs_removeargs arg = {};
	arg.fh = NFS_FH(dir);
	arg.name = *name;
	nfs_removeres res = {};
	res.dir_attr = dir_attr;
	rpc_message msg = message(NFS3PROC_REMOVE, &arg, &res);
	int status = nfs3_rpc(NFS_SERVER(dir)->client, &msg);
	nfs_post_op_update_inode(dir, dir_attr);
	nfs_free_fattr(dir_attr);
	return status;
}

// Only the procedure is chosen here. The arguments and result are the caller's to attach, and
// nfs3_proc_unlink_done expects the result to be an nfs_removeres.
void nfs3_proc_unlink_setup(rpc_message *msg, inode *) { msg->rpc_proc = &nfs3_procedures[NFS3PROC_REMOVE]; }

// Version 3 has no session slot or open state to wait for, so the task can start its call at once.
// The other prepare steps do the same.
void nfs3_proc_unlink_rpc_prepare(rpc_task *task, nfs_unlinkdata *) { rpc_call_start(task); }

// 0 means that the task was restarted and still needs its data. 1 means that the reply is final,
// whether a success or an error, and that the directory's attributes were applied.
int nfs3_proc_unlink_done(rpc_task *task, inode *dir)
{
	if (nfs3_async_handle_jukebox(task, dir))
		return 0;
	auto *res = static_cast<nfs_removeres *>(task->tk_msg.rpc_resp);
	nfs_post_op_update_inode(dir, res->dir_attr);
	return 1;
}

int nfs3_proc_rename(inode *old_dir, hashed_name *old_name, inode *new_dir, hashed_name *new_name)
{
	nfs_fattr *old_attr = nfs_alloc_fattr(), *new_attr = nfs_alloc_fattr();
	// Stands as the result unless both allocations succeeded.
	int status = -ENOMEM;
	if (old_attr && new_attr) {
		nfs_renameargs arg = {};
		arg.old_dir = NFS_FH(old_dir);
		arg.old_name = old_name;
		arg.new_dir = NFS_FH(new_dir);
		arg.new_name = new_name;
		nfs_renameres res = {};
		res.old_fattr = old_attr;
		res.new_fattr = new_attr;
		rpc_message msg = message(NFS3PROC_RENAME, &arg, &res);
		// Both handles go to the old directory's server, so the two directories must live on the
		// same one.
		status = nfs3_rpc(NFS_SERVER(old_dir)->client, &msg);
		nfs_post_op_update_inode(old_dir, old_attr);
		nfs_post_op_update_inode(new_dir, new_attr);
	}
	nfs_free_fattr(old_attr);
	nfs_free_fattr(new_attr);
	return status;
}

void nfs3_proc_rename_setup(rpc_message *msg, inode *) { msg->rpc_proc = &nfs3_procedures[NFS3PROC_RENAME]; }

void nfs3_proc_rename_rpc_prepare(rpc_task *task, nfs_renamedata *) { rpc_call_start(task); }

// Same return values as nfs3_proc_unlink_done. The delay is counted against the old directory
// only.
int nfs3_proc_rename_done(rpc_task *task, inode *old_dir, inode *new_dir)
{
	if (nfs3_async_handle_jukebox(task, old_dir))
		return 0;
	auto *res = static_cast<nfs_renameres *>(task->tk_msg.rpc_resp);
	nfs_post_op_update_inode(old_dir, res->old_fattr);
	nfs_post_op_update_inode(new_dir, res->new_fattr);
	return 1;
}

int nfs3_proc_link(inode *i, inode *dir, hashed_name *name)
{
	nfs_fattr *fattr = nfs_alloc_fattr(), *dir_attr = nfs_alloc_fattr();
	int status = -ENOMEM;
	if (fattr && dir_attr) {
		nfs3_linkargs arg = { NFS_FH(i), NFS_FH(dir), reinterpret_cast<const char *>(name->name), name->len };
		nfs3_linkres res = { dir_attr, fattr };
		rpc_message msg = message(NFS3PROC_LINK, &arg, &res);
		status = nfs3_rpc(NFS_SERVER(i)->client, &msg);
		nfs_post_op_update_inode(dir, dir_attr);
		// The linked file is updated as well as the directory, because its link count and ctime
		// change.
		nfs_post_op_update_inode(i, fattr);
	}
	nfs_free_fattr(dir_attr);
	nfs_free_fattr(fattr);
	return status;
}

int nfs3_proc_symlink(inode *dir, dentry *d, page *pg, unsigned len, attr_change *sattr)
{
	// Checked before anything is allocated or sent. The target text itself stays in pg;
	// sattr->mode goes out as given, without the umask that the other creating calls apply.
	if (len > NFS3_MAXPATHLEN)
		return -ENAMETOOLONG;
	nfs3_createdata *data = nfs3_alloc_createdata();
	if (!data)
		return -ENOMEM;
	page *pages[1] = { pg };
	data->msg.rpc_proc = &nfs3_procedures[NFS3PROC_SYMLINK];
	data->arg.symlink = { NFS_FH(dir), reinterpret_cast<const char *>(d->d_name.name), d->d_name.len, pages, len,
			      sattr };
	int status = nfs3_do_create(dir, d, data);
	kfree(data);
	return status;
}

int nfs3_proc_mkdir(inode *dir, dentry *d, attr_change *sattr)
{
	// Changes the caller's own sattr, and does so even if the allocation below fails.
	sattr->mode = without_umask(sattr->mode);
	nfs3_createdata *data = nfs3_alloc_createdata();
	if (!data)
		return -ENOMEM;
	data->msg.rpc_proc = &nfs3_procedures[NFS3PROC_MKDIR];
	data->arg.mkdir = { NFS_FH(dir), reinterpret_cast<const char *>(d->d_name.name), d->d_name.len, sattr };
	int status = nfs3_do_create(dir, d, data);
	kfree(data);
	return status;
}

int nfs3_proc_rmdir(inode *dir, hashed_name *name)
{
	nfs_fattr *dir_attr = nfs_alloc_fattr();
	if (!dir_attr)
		return -ENOMEM;
	nfs3_diropargs arg = { NFS_FH(dir), reinterpret_cast<const char *>(name->name), name->len };
	// RMDIR has no result struct: its reply is a status and wcc data, so dir_attr is the result
	// itself and SETATTR's decoder fills it. The arguments have LOOKUP's form.
	rpc_message msg = message(NFS3PROC_RMDIR, &arg, dir_attr);
	int status = nfs3_rpc(NFS_SERVER(dir)->client, &msg);
	nfs_post_op_update_inode(dir, dir_attr);
	nfs_free_fattr(dir_attr);
	return status;
}

/* One READDIR or READDIRPLUS; the reply's cookie verifier replaces the directory's. */
int nfs3_proc_readdir(dentry *d, rpc_cred *cred, u64 cookie, page **pages, unsigned count, int plus)
{
	inode *dir = d->d_inode;
	nfs_fattr *dir_attr = nfs_alloc_fattr();
	if (!dir_attr)
		return -ENOMEM;
	nfs3_readdirargs arg = { NFS_FH(dir), cookie, {}, plus, count, pages };
	// Copied, because the decoder writes the new verifier straight into the directory's inode
	// through res. The request keeps the one that belongs to the cookie it sends.
	memcpy(arg.verf, NFS_I(dir)->cookieverf, sizeof(arg.verf));
	nfs3_readdirres res = { dir_attr, reinterpret_cast<u32 *>(NFS_I(dir)->cookieverf), plus };
	rpc_message msg = message(plus ? NFS3PROC_READDIRPLUS : NFS3PROC_READDIR, &arg, &res, cred);
	int status = nfs3_rpc(NFS_SERVER(dir)->client, &msg);
	// Reading a directory changes its access time on the server, so the cached one is marked stale
	// before the reply's attributes are applied.
	nfs_invalidate_atime(dir);
	nfs_refresh_inode(dir, dir_attr);
	nfs_free_fattr(dir_attr);
	return status;
}

int nfs3_proc_mknod(inode *dir, dentry *d, attr_change *sattr, dev_t rdev)
{
	int type;
	// The protocol sends the type as a word of its own. Regular files, directories and anything
	// else without a case here end in -EINVAL before sattr is changed.
	switch (sattr->mode & S_IFMT) {
	case S_IFBLK:
		type = NF3BLK;
		break;
	case S_IFCHR:
		type = NF3CHR;
		break;
	case S_IFIFO:
		type = NF3FIFO;
		break;
	case S_IFSOCK:
		type = NF3SOCK;
		break;
	default:
		return -EINVAL;
	}
	sattr->mode = without_umask(sattr->mode);
	nfs3_createdata *data = nfs3_alloc_createdata();
	if (!data)
		return -ENOMEM;
	data->msg.rpc_proc = &nfs3_procedures[NFS3PROC_MKNOD];
	data->arg.mknod = { NFS_FH(dir), reinterpret_cast<const char *>(d->d_name.name), d->d_name.len, type, sattr,
			    rdev };
	int status = nfs3_do_create(dir, d, data);
	kfree(data);
	return status;
}

int nfs3_proc_statfs(nfs_server *server, nfs_fh *fhandle, nfs_fsstat *stat)
{
	nfs_fattr_init(stat->fattr);
	rpc_message msg = message(NFS3PROC_FSSTAT, fhandle, stat);
	return nfs3_rpc(server->client, &msg);
}

int do_proc_fsinfo(rpc_clnt *client, nfs_fh *fhandle, nfs_fsinfo *info)
{
	nfs_fattr_init(info->fattr);
	rpc_message msg = message(NFS3PROC_FSINFO, fhandle, info);
	return nfs3_rpc(client, &msg);
}

int nfs3_proc_fsinfo(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info)
{
	int status = do_proc_fsinfo(server->client, fhandle, info);
	// A second try through the client's shared cl_rpcclient. If the server uses that same client,
	// the try would only repeat the failed call and is left out.
	if (status && server->nfs_client->cl_rpcclient != server->client)
		status = do_proc_fsinfo(server->nfs_client->cl_rpcclient, fhandle, info);
	return status;
}

int nfs3_proc_pathconf(nfs_server *server, nfs_fh *fhandle, nfs_pathconf *info)
{
	nfs_fattr_init(info->fattr);
	rpc_message msg = message(NFS3PROC_PATHCONF, fhandle, info);
	return nfs3_rpc(server->client, &msg);
}

// -EAGAIN tells the caller that the task was restarted and this reply is to be ignored. 0 says
// only that the reply was handled: a read error stays in task->tk_status.
int nfs3_read_done(rpc_task *task, nfs_read_data *data)
{
	inode *i = data->header->inode;
	if (nfs3_async_handle_jukebox(task, i))
		return -EAGAIN;
	nfs_invalidate_atime(i);
	nfs_refresh_inode(i, data->res.fattr);
	return 0;
}

void nfs3_proc_read_setup(nfs_read_data *, rpc_message *msg) { msg->rpc_proc = &nfs3_procedures[NFS3PROC_READ]; }

void nfs3_proc_read_rpc_prepare(rpc_task *task, nfs_read_data *) { rpc_call_start(task); }

int nfs3_write_done(rpc_task *task, nfs_write_data *data)
{
	inode *i = data->header->inode;
	if (nfs3_async_handle_jukebox(task, i))
		return -EAGAIN;
	// The decoder returns the byte count, so success is 0 or more. After a failed write the inode
	// is left alone.
	if (task->tk_status >= 0)
		nfs_post_op_update_inode_force_wcc(i, data->res.fattr);
	return 0;
}

/* The stable mode stays as the write path chose it. */
void nfs3_proc_write_setup(nfs_write_data *, rpc_message *msg) { msg->rpc_proc = &nfs3_procedures[NFS3PROC_WRITE]; }

void nfs3_proc_write_rpc_prepare(rpc_task *task, nfs_write_data *) { rpc_call_start(task); }

void nfs3_proc_commit_setup(nfs_commit_data *, rpc_message *msg) { msg->rpc_proc = &nfs3_procedures[NFS3PROC_COMMIT]; }

void nfs3_proc_commit_rpc_prepare(rpc_task *task, nfs_commit_data *) { rpc_call_start(task); }

// Unlike the write step, this applies the reply's attributes after a failed commit too.
int nfs3_commit_done(rpc_task *task, nfs_commit_data *data)
{
	if (nfs3_async_handle_jukebox(task, data->inode))
		return -EAGAIN;
	nfs_refresh_inode(data->inode, data->res.fattr);
	return 0;
}

int nfs3_proc_lock(file *filp, int cmd, file_lock *fl)
{
	// Version 3 has no locking of its own; locks go through the separate lock manager protocol, to
	// the host kept for this server.
	return nlmclnt_proc(NFS_SERVER(file_inode(filp))->nlm_host, cmd, fl);
}

/* This system keeps no ACLs for version 3. */
void nfs3_forget_cached_acls(inode *) {}

// Version 3 has no delegations, so the answer is no for any inode and mode.
int nfs3_have_delegation(inode *, unsigned) { return 0; }

// There is nothing to give back, but the inode's dirty data is still written out.
int nfs3_return_delegation(inode *i)
{
	nfs_wb_all(i);
	return 0;
}

} // namespace

int nfs3_proc_get_root(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info)
{
	int status = do_proc_get_root(server->client, fhandle, info);
	// The whole sequence, FSINFO and any GETATTR, starts over on the other client, with the
	// attributes cleared again.
	if (status && server->nfs_client->cl_rpcclient != server->client)
		status = do_proc_get_root(server->nfs_client->cl_rpcclient, fhandle, info);
	return status;
}

// A null slot is an operation that version 3 does not provide. C++ wants designated initialisers
// in the order of the members' declaration, so a new slot has to go in at its place in
// nfs_rpc_ops.
const nfs_rpc_ops nfs_v3_clientops = {
	.version = 3,
	.dentry_ops = &nfs_dentry_operations,
	.dir_inode_ops = &nfs3_dir_inode_operations,
	.file_inode_ops = &nfs3_file_inode_operations,
	.file_ops = &nfs_file_operations,
	.getroot = nfs3_proc_get_root,
	.submount = nfs_submount,
	.try_mount = nfs_try_mount,
	.getattr = nfs3_proc_getattr,
	.setattr = nfs3_proc_setattr,
	.lookup = nfs3_proc_lookup,
	.access = nfs3_proc_access,
	.readlink = nfs3_proc_readlink,
	.create = nfs3_proc_create,
	.remove = nfs3_proc_remove,
	.unlink_setup = nfs3_proc_unlink_setup,
	.unlink_rpc_prepare = nfs3_proc_unlink_rpc_prepare,
	.unlink_done = nfs3_proc_unlink_done,
	.rename = nfs3_proc_rename,
	.rename_setup = nfs3_proc_rename_setup,
	.rename_rpc_prepare = nfs3_proc_rename_rpc_prepare,
	.rename_done = nfs3_proc_rename_done,
	.link = nfs3_proc_link,
	.symlink = nfs3_proc_symlink,
	.mkdir = nfs3_proc_mkdir,
	.rmdir = nfs3_proc_rmdir,
	.readdir = nfs3_proc_readdir,
	.mknod = nfs3_proc_mknod,
	.statfs = nfs3_proc_statfs,
	.fsinfo = nfs3_proc_fsinfo,
	.pathconf = nfs3_proc_pathconf,
	.set_capabilities = nullptr,
	.decode_dirent = nfs3_decode_dirent,
	.read_setup = nfs3_proc_read_setup,
	.read_pageio_init = nfs_pageio_init_read,
	.read_rpc_prepare = nfs3_proc_read_rpc_prepare,
	.read_done = nfs3_read_done,
	.write_setup = nfs3_proc_write_setup,
	.write_pageio_init = nfs_pageio_init_write,
	.write_rpc_prepare = nfs3_proc_write_rpc_prepare,
	.write_done = nfs3_write_done,
	.commit_setup = nfs3_proc_commit_setup,
	.commit_rpc_prepare = nfs3_proc_commit_rpc_prepare,
	.commit_done = nfs3_commit_done,
	.lock = nfs3_proc_lock,
	.lock_check_bounds = nullptr,
	.clear_acl_cache = nfs3_forget_cached_acls,
	.close_context = nfs_close_context,
	.open_context = nullptr,
	.have_delegation = nfs3_have_delegation,
	.return_delegation = nfs3_return_delegation,
	.alloc_client = nfs_alloc_client,
	.init_client = nfs_init_client,
	.free_client = nfs_free_client,
	.create_server = nfs3_create_server,
	.clone_server = nfs3_clone_server,
};
