/*
 * Names and their attributes: LOOKUP (with referrals and directories
 * that need another security flavour), ACCESS, READLINK, SETATTR,
 * CREATE, REMOVE, RENAME, LINK, READDIR, SECINFO and FS_LOCATIONS.
 * Every change to a directory applies the change information of the
 * reply to the directory's caches.
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include "pnfs.h"
#include <net/sunrpc/clnt.h>
#include <qarno/attr.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/gfp.h>
#include <qarno/jiffies.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/nfs_fscache.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>

namespace {

// The record keeps argp and resp as pointers, so the blocks they name have to live until the call
// has finished. A null cred, the default, means the caller names no credential; ACCESS, SETATTR
// and READDIR pass on the one they were given.
rpc_message message(unsigned proc, void *argp, void *resp, rpc_cred *cred = nullptr)
{
	return { &nfs4_procedures[proc], argp, resp, cred };
}

/* A directory or mount point made up by the client: mode 0555, two links. */
void nfs_fixup_directory_attrs(nfs_fattr *fattr, u32 mark)
{
	// Adds to valid instead of replacing it, so attributes already decoded, such as the fsid of a
	// referral, stay marked as present. The caller's mark is what tells a referral from a mount
	// point afterwards.
	fattr->valid |= NFS_ATTR_FATTR_TYPE | NFS_ATTR_FATTR_MODE | NFS_ATTR_FATTR_NLINK | mark;
	fattr->mode = S_IFDIR | 0555;
	fattr->nlink = 2;
}

} // namespace

// Call once for each directory change the server reports. With i_version 7, an atomic reply of
// before 7 and after 8 proves that nothing else changed the directory in between, so the names
// cached under it still hold. A reply of before 9 means somebody else changed it first, and cached
// lookups must be checked again. Attributes and listing are marked stale in both cases.
void update_changeattr(inode *dir, const nfs4_change_info *cinfo)
{
	nfs_inode *nfsi = NFS_I(dir);
	nfsi->cache_validity |= NFS_INO_INVALID_ATTR | NFS_INO_INVALID_DATA;
	// Must run before i_version is overwritten below, since it compares the server's old value
	// with the one the client last knew. A reply that is not atomic proves nothing even when the
	// numbers match.
	if (!cinfo->atomic || cinfo->before != dir->i_version)
		nfs_force_lookup_revalidate(dir);
	dir->i_version = cinfo->after;
	nfs_fscache_invalidate(dir);
}

/* FS_LOCATIONS and SECINFO */

int nfs4_proc_fs_locations(rpc_clnt *client, inode *dir, const hashed_name *name, nfs4_fs_locations *fs_locations,
			   page *pg)
{
	nfs_server *server = NFS_SERVER(dir);
	// Word 0 of the request always asks for the fsid, which lets nfs4_get_referral tell a real
	// referral from a name that stays on the same file system.
	u32 bitmask[2] = { FATTR4_WORD0_FSID | FATTR4_WORD0_FS_LOCATIONS, 0 };
	/* the file id below the name, as the parent's file system sees it */
	if (server->attr_bitmask[1] & FATTR4_WORD1_MOUNTED_ON_FILEID)
		bitmask[1] |= FATTR4_WORD1_MOUNTED_ON_FILEID;
	else
		bitmask[0] |= FATTR4_WORD0_FILEID;
	nfs4_fs_locations_arg args = {};
	args.dir_fh = NFS_FH(dir);
	args.name = name;
	args.page = pg;
	args.bitmask = bitmask;
	nfs4_fs_locations_res res = {};
	res.fs_locations = fs_locations;
	rpc_message msg = message(NFSPROC4_CLNT_FS_LOCATIONS, &args, &res);
	// Cleared here because the structure may come straight from kmalloc, as it does in
	// nfs4_get_referral: valid bits and location count have to start from nothing before the reply
	// is decoded.
	nfs_fattr_init(&fs_locations->fattr);
	fs_locations->server = server;
	fs_locations->nlocations = 0;
	nfs4_error_retry exception = {};
	int err;
	do {
		// The pattern of the public calls here: one attempt yields a raw status, the handler turns
		// it into the caller's error and sets retry when the attempt should be repeated. The
		// exception record lives outside the loop, so it carries over from one attempt to the
		// next.
		err = nfs4_handle_exception(
			server, nfs4_call_sync(client, server, &msg, &args.seq_args, &res.seq_res, 0), &exception);
	} while (exception.retry);
	return err;
}

// Asks which security flavours the server accepts for name in dir. The call goes out on the
// server's own client, not on one chosen by the caller as in nfs4_proc_fs_locations, and the list
// is decoded into the caller's flavors.
int nfs4_proc_secinfo(inode *dir, const hashed_name *name, nfs4_secinfo_flavors *flavors)
{
	nfs_server *server = NFS_SERVER(dir);
	nfs4_secinfo_arg args = {};
	args.dir_fh = NFS_FH(dir);
	args.name = name;
	nfs4_secinfo_res res = {};
	res.flavors = flavors;
	rpc_message msg = message(NFSPROC4_CLNT_SECINFO, &args, &res);
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(
			server, nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 0),
			&exception);
	} while (exception.retry);
	return err;
}

/* LOOKUP */

namespace {

/* NFS4ERR_MOVED: the name is a referral; its attributes come from FS_LOCATIONS. */
int nfs4_get_referral(rpc_clnt *client, inode *dir, const hashed_name *name, nfs_fattr *fattr, nfs_fh *fhandle)
{
	// Preset so that either failed allocation can jump to out, which releases whichever of the two
	// did succeed.
	int status = -ENOMEM;
	page *pg = alloc_page(GFP_KERNEL);
	auto *locations = static_cast<nfs4_fs_locations *>(kmalloc(sizeof(nfs4_fs_locations), GFP_KERNEL));
	if (!pg || !locations)
		goto out;
	status = nfs4_proc_fs_locations(client, dir, name, locations, pg);
	if (status != 0)
		goto out;
	/* a referral to the same file system is no referral */
	if (locations->fattr.fsid.major == NFS_SERVER(dir)->fsid.major &&
	    locations->fattr.fsid.minor == NFS_SERVER(dir)->fsid.minor) {
		status = -EIO;
		goto out;
	}
	// The made-up mode and the referral mark are added only when the reply carried a file id, the
	// fsid and the locations. Otherwise the attributes are passed on as they came, without the
	// mark.
	if ((locations->fattr.valid & (NFS_ATTR_FATTR_MOUNTED_ON_FILEID | NFS_ATTR_FATTR_FILEID)) &&
	    (locations->fattr.valid & NFS_ATTR_FATTR_FSID) && (locations->fattr.valid & NFS_ATTR_FATTR_V4_LOCATIONS))
		nfs_fixup_directory_attrs(&locations->fattr, NFS_ATTR_FATTR_V4_REFERRAL);
	memcpy(fattr, &locations->fattr, sizeof(nfs_fattr));
	// The object lives elsewhere, so there is no handle for it on this server. Zeroing makes sure
	// the caller does not go on with bytes left from an earlier use of fhandle.
	memset(fhandle, 0, sizeof(nfs_fh));
out:
	if (pg)
		__free_page(pg);
	kfree(locations);
	return status;
}

// One LOOKUP without retries. The reply is decoded straight into the caller's fhandle and fattr,
// and fattr is reset here rather than in the caller so that a repeated attempt does not inherit
// valid bits from the one before.
int _nfs4_proc_lookup(rpc_clnt *clnt, inode *dir, const hashed_name *name, nfs_fh *fhandle, nfs_fattr *fattr)
{
	nfs_server *server = NFS_SERVER(dir);
	nfs4_lookup_arg args = {};
	args.bitmask = server->attr_bitmask;
	args.dir_fh = NFS_FH(dir);
	args.name = name;
	nfs4_lookup_res res = {};
	res.server = server;
	res.fattr = fattr;
	res.fh = fhandle;
	rpc_message msg = message(NFSPROC4_CLNT_LOOKUP, &args, &res);
	nfs_fattr_init(fattr);
	return nfs4_call_sync(clnt, server, &msg, &args.seq_args, &res.seq_res, 0);
}

} // namespace

// clnt is read and written. On success it holds the client that worked, which may be a new one of
// another flavour that the caller then has to shut down. On failure it is left as it was, and a
// client made here is shut down before returning.
int nfs4_proc_lookup_common(rpc_clnt **clnt, inode *dir, const hashed_name *name, nfs_fh *fhandle, nfs_fattr *fattr)
{
	nfs4_error_retry exception = {};
	rpc_clnt *client = *clnt;
	int err;
	do {
		err = _nfs4_proc_lookup(client, dir, name, fhandle, fattr);
		switch (err) {
		// A name the server cannot represent cannot exist there either, so the lookup reports a
		// plain missing entry and the error handler is not involved.
		case -NFS4ERR_BADNAME:
			err = -ENOENT;
			goto out;
		case -NFS4ERR_MOVED:
			err = nfs4_get_referral(client, dir, name, fattr, fhandle);
			goto out;
		case -NFS4ERR_WRONGSEC:
			// The first refusal finds client still equal to *clnt and goes on to build a client of
			// another flavour. A second refusal finds them different and ends with this -EPERM, so
			// one lookup changes flavour at most once.
			err = -EPERM;
			if (client != *clnt)
				goto out; /* the flavour the server listed was refused too */
			client = nfs4_create_sec_client(client, dir, name);
			// Returns directly instead of through out: client is an error pointer at this point,
			// and the code there would try to shut it down.
			if (IS_ERR(client))
				return static_cast<int>(PTR_ERR(client));
			// Set by hand because this branch does not pass through nfs4_handle_exception, and
			// without it the loop would end before the new client was used.
			exception.retry = 1;
			break;
		default:
			err = nfs4_handle_exception(NFS_SERVER(dir), err, &exception);
		}
	} while (exception.retry);
out:
	if (err == 0)
		*clnt = client;
	else if (client != *clnt)
		rpc_shutdown_client(client);
	return err;
}

// Looks the name up on a local copy of the server's client, so a changed pointer afterwards means
// that the name needs another flavour. That client has then served its purpose and is shut down,
// while the attributes are dressed up as a mount point, which is how the caller learns of the
// crossing.
int nfs4_proc_lookup(inode *dir, hashed_name *name, nfs_fh *fhandle, nfs_fattr *fattr)
{
	rpc_clnt *client = NFS_SERVER(dir)->client;
	int status = nfs4_proc_lookup_common(&client, dir, name, fhandle, fattr);
	if (client != NFS_SERVER(dir)->client) {
		/* another flavour below the name: the core mounts it there */
		rpc_shutdown_client(client);
		nfs_fixup_directory_attrs(fattr, NFS_ATTR_FATTR_MOUNTPOINT);
	}
	return status;
}

// Returns a client that the caller owns and must shut down, or an error pointer. Looking up on a
// clone gives the caller one of its own even when the flavour does not change: then the clone
// itself is returned. If the flavour does change, the new client is returned and the clone is let
// go; on failure only the error remains.
rpc_clnt *nfs4_proc_lookup_mountpoint(inode *dir, hashed_name *name, nfs_fh *fhandle, nfs_fattr *fattr)
{
	rpc_clnt *clone = rpc_clone_client(NFS_SERVER(dir)->client);
	if (IS_ERR(clone))
		return clone;
	rpc_clnt *client = clone;
	int status = nfs4_proc_lookup_common(&client, dir, name, fhandle, fattr);
	/* a client of another flavour holds its parent: the clone is no longer needed */
	if (status < 0 || client != clone)
		rpc_shutdown_client(clone);
	if (status < 0)
		return static_cast<rpc_clnt *>(ERR_PTR(status));
	return client;
}

/* ACCESS and READLINK */

namespace {

// Turns the wanted permissions into the protocol's rights and the answer back again. Read and
// write on a regular file ask for READ, MODIFY and EXTEND; on a directory the same mask also asks
// for DELETE, since removing entries counts as writing there. The entry is changed only on
// success, so a retry asks for the same mask again.
int _nfs4_proc_access(inode *ino, nfs_access_entry *entry)
{
	nfs_server *server = NFS_SERVER(ino);
	nfs4_accessargs args = {};
	args.fh = NFS_FH(ino);
	args.bitmask = server->cache_consistency_bitmask;
	nfs4_accessres res = {};
	res.server = server;
	int mode = entry->mask;
	if (mode & PERM_READ)
		args.access |= NFS4_ACCESS_READ;
	if (S_ISDIR(ino->i_mode)) {
		if (mode & PERM_WRITE)
			args.access |= NFS4_ACCESS_MODIFY | NFS4_ACCESS_EXTEND | NFS4_ACCESS_DELETE;
		// Execute on a directory is the right to search it, hence LOOKUP here and EXECUTE for
		// other files below.
		if (mode & PERM_EXEC)
			args.access |= NFS4_ACCESS_LOOKUP;
	} else {
		if (mode & PERM_WRITE)
			args.access |= NFS4_ACCESS_MODIFY | NFS4_ACCESS_EXTEND;
		if (mode & PERM_EXEC)
			args.access |= NFS4_ACCESS_EXECUTE;
	}
	res.fattr = nfs_alloc_fattr();
	if (!res.fattr)
		return -ENOMEM;
	rpc_message msg = message(NFSPROC4_CLNT_ACCESS, &args, &res, entry->cred);
	int status = nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 0);
	if (status == 0) {
		nfs_access_set_mask(entry, res.access);
		// The reply carries attributes besides the rights, and they are used to bring the cached
		// inode up to date at no extra cost.
		nfs_refresh_inode(ino, res.fattr);
	}
	nfs_free_fattr(res.fattr);
	return status;
}

int _nfs4_proc_readlink(inode *ino, page *pg, unsigned pgbase, unsigned pglen)
{
	nfs4_readlink args = {};
	args.fh = NFS_FH(ino);
	args.pgbase = pgbase;
	args.pglen = pglen;
	// The address of the parameter serves as an array of one page. That works because the call is
	// synchronous and this frame outlives it.
	args.pages = &pg;
	nfs4_readlink_res res = {};
	rpc_message msg = message(NFSPROC4_CLNT_READLINK, &args, &res);
	return nfs4_call_sync(NFS_SERVER(ino)->client, NFS_SERVER(ino), &msg, &args.seq_args, &res.seq_res, 0);
}

} // namespace

int nfs4_proc_access(inode *ino, nfs_access_entry *entry)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(ino), _nfs4_proc_access(ino, entry), &exception);
	} while (exception.retry);
	return err;
}

int nfs4_proc_readlink(inode *ino, page *pg, unsigned pgbase, unsigned pglen)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(ino), _nfs4_proc_readlink(ino, pg, pgbase, pglen), &exception);
	} while (exception.retry);
	return err;
}

/* SETATTR */

namespace {

int _nfs4_do_setattr(inode *ino, rpc_cred *cred, nfs_fattr *fattr, attr_change *sattr, nfs4_state *state)
{
	nfs_server *server = NFS_SERVER(ino);
	nfs_setattrargs arg = {};
	arg.fh = NFS_FH(ino);
	arg.iap = sattr;
	arg.server = server;
	arg.bitmask = server->attr_bitmask;
	nfs_setattrres res = {};
	res.fattr = fattr;
	res.server = server;
	rpc_message msg = message(NFSPROC4_CLNT_SETATTR, &arg, &res, cred);
	// Taken before the request leaves. The server may renew the lease at any moment after that, so
	// counting from the reply could make the client believe in a lease that has already run out.
	unsigned long timestamp = jiffies;
	nfs_fattr_init(fattr);
	// Picks the stateid in order of preference: with an open state, the one that fits the current
	// process as lock owner; without one, a delegation that allows writing; failing both, the zero
	// stateid, which names no open at all.
	if (state) {
		nfs_lock_context lockowner = {};
		lockowner.lockowner = current->files;
		lockowner.pid = current->tgid;
		nfs4_select_rw_stateid(&arg.stateid, state, FMODE_NFS_WRITE, &lockowner);
	} else if (!nfs4_copy_delegation_stateid(&arg.stateid, ino, FMODE_NFS_WRITE)) {
		arg.stateid = zero_stateid;
	}
	// The last argument is 1 in the calls here that change something on the server and 0 in those
	// that only read.
	int status = nfs4_call_sync(server->client, server, &msg, &arg.seq_args, &res.seq_res, 1);
	// The lease is renewed only when the request named a state; a change made without one is not
	// taken as proof that the lease is alive.
	if (status == 0 && state)
		renew_lease(server, timestamp);
	return status;
}

} // namespace

// Repeats the change until it succeeds or the error is final. The state and the inode go into the
// exception record so that the handler knows which open or delegation an error is about.
int nfs4_do_setattr(inode *ino, rpc_cred *cred, nfs_fattr *fattr, attr_change *sattr, nfs4_state *state)
{
	nfs4_error_retry exception = {};
	exception.state = state;
	exception.inode = ino;
	int err;
	do {
		err = _nfs4_do_setattr(ino, cred, fattr, sattr, state);
		// Only a state without write mode ends here, because recovery cannot give it a right it
		// never had. If the state does allow writing, the same error goes to the handler like the
		// others.
		if (err == -NFS4ERR_OPENMODE && state && !(state->state & FMODE_NFS_WRITE)) {
			/* a truncate of an open for reading is refused as the open would be */
			if (sattr->valid & ATTR_OPEN)
				return -EACCES;
			return -EBADF;
		}
		err = nfs4_handle_exception(NFS_SERVER(ino), err, &exception);
	} while (exception.retry);
	return err;
}

int nfs4_proc_setattr(dentry *d, nfs_fattr *fattr, attr_change *sattr)
{
	inode *ino = d->d_inode;
	rpc_cred *cred = nullptr;
	nfs4_state *state = nullptr;

	// The layout is committed and returned before the attributes change, so that the SETATTR does
	// not overtake writes still described by it.
	if (pnfs_ld_layoutret_on_setattr(ino))
		pnfs_commit_and_return_layout(ino);
	// Done ahead of the early return below, so the caller finds empty attributes and not
	// uninitialised ones when no request is sent.
	nfs_fattr_init(fattr);
	/* the open's truncate sets the times itself */
	if (sattr->valid & ATTR_OPEN)
		sattr->valid &= ~(ATTR_MTIME | ATTR_CTIME | ATTR_OPEN);
	// ATTR_FILE only says that sattr->file is usable and changes nothing by itself. ATTR_OPEN,
	// ATTR_MTIME and ATTR_FILE together shrink to ATTR_FILE above, so that call ends here without
	// a request.
	if ((sattr->valid & ~ATTR_FILE) == 0)
		return 0;
	if (sattr->valid & ATTR_FILE) {
		// A change through an open file uses the credential and state from the time of opening,
		// not those of the current caller. Without a file or a context both stay null.
		nfs_open_context *ctx = nfs_file_open_context(sattr->file);
		if (ctx) {
			cred = ctx->cred;
			state = static_cast<nfs4_state *>(ctx->state);
		}
	}
	int status = nfs4_do_setattr(ino, cred, fattr, sattr, state);
	if (status == 0)
		nfs_setattr_update_inode(ino, sattr);
	return status;
}

/* CREATE of directories, special files and symbolic links */

namespace {

// One block for everything a CREATE needs. The message, the arguments and the results point into
// the same block, so it must not be copied or moved, and a single kfree releases it. The name and
// the attributes it points to still belong to the caller.
struct nfs4_createdata {
	rpc_message msg;
	nfs4_create_arg arg;
	nfs4_create_res res;
	nfs_fh fh;
	nfs_fattr fattr;
};

// Returns null when memory is short. The block is set up for a plain CREATE of the given type;
// _nfs4_proc_mknod may still change the type, and _nfs4_proc_symlink changes the procedure, before
// nfs4_do_create sends it.
nfs4_createdata *nfs4_alloc_createdata(inode *dir, const hashed_name *name, attr_change *sattr, u32 ftype)
{
	auto *data = static_cast<nfs4_createdata *>(kmalloc(sizeof(nfs4_createdata), GFP_KERNEL | __GFP_ZERO));
	if (!data)
		return nullptr;
	nfs_server *server = NFS_SERVER(dir);
	data->msg.rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_CREATE];
	data->msg.rpc_argp = &data->arg;
	data->msg.rpc_resp = &data->res;
	data->arg.dir_fh = NFS_FH(dir);
	data->arg.server = server;
	data->arg.name = name;
	data->arg.attrs = sattr;
	data->arg.ftype = ftype;
	data->arg.bitmask = server->attr_bitmask;
	data->res.server = server;
	data->res.fh = &data->fh;
	data->res.fattr = &data->fattr;
	nfs_fattr_init(data->res.fattr);
	return data;
}

int nfs4_do_create(inode *dir, dentry *d, nfs4_createdata *data)
{
	int status = nfs4_call_sync(NFS_SERVER(dir)->client, NFS_SERVER(dir), &data->msg, &data->arg.seq_args,
				    &data->res.seq_res, 1);
	if (status == 0) {
		// The directory's caches are updated as soon as the server has made the object, before the
		// dentry is given its inode, so they are right even when nfs_instantiate fails.
		update_changeattr(dir, &data->res.dir_cinfo);
		status = nfs_instantiate(d, data->res.fh, data->res.fattr);
	}
	return status;
}

int _nfs4_proc_mkdir(inode *dir, dentry *d, attr_change *sattr)
{
	nfs4_createdata *data = nfs4_alloc_createdata(dir, &d->d_name, sattr, NF4DIR);
	if (!data)
		return -ENOMEM;
	int status = nfs4_do_create(dir, d, data);
	kfree(data);
	return status;
}

// Starts out as a socket and corrects the type from the mode; a mode that is none of the four
// kinds ends with -EINVAL and no request. A block device with major 8 and minor 1 is sent as
// NF4BLK with specdata1 8 and specdata2 1.
int _nfs4_proc_mknod(inode *dir, dentry *d, attr_change *sattr, dev_t rdev)
{
	nfs4_createdata *data = nfs4_alloc_createdata(dir, &d->d_name, sattr, NF4SOCK);
	if (!data)
		return -ENOMEM;
	int mode = sattr->mode;
	int status = -EINVAL;
	if (S_ISFIFO(mode)) {
		data->arg.ftype = NF4FIFO;
	} else if (S_ISBLK(mode)) {
		data->arg.ftype = NF4BLK;
		data->arg.u.device.specdata1 = MAJOR(rdev);
		data->arg.u.device.specdata2 = MINOR(rdev);
	} else if (S_ISCHR(mode)) {
		data->arg.ftype = NF4CHR;
		data->arg.u.device.specdata1 = MAJOR(rdev);
		data->arg.u.device.specdata2 = MINOR(rdev);
	} else if (!S_ISSOCK(mode)) {
		goto out_free;
	}
	status = nfs4_do_create(dir, d, data);
out_free:
	kfree(data);
	return status;
}

int _nfs4_proc_symlink(inode *dir, dentry *d, page *pg, unsigned len, attr_change *sattr)
{
	// Checked before anything is allocated. A target of exactly NFS4_MAXPATHLEN bytes is still
	// accepted.
	if (len > NFS4_MAXPATHLEN)
		return -ENAMETOOLONG;
	nfs4_createdata *data = nfs4_alloc_createdata(dir, &d->d_name, sattr, NF4LNK);
	if (!data)
		return -ENOMEM;
	data->msg.rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_SYMLINK];
	// The target text stays in the caller's page and is sent from there; the pointer to the
	// parameter is good for as long as this synchronous call runs.
	data->arg.u.symlink.pages = &pg;
	data->arg.u.symlink.len = len;
	int status = nfs4_do_create(dir, d, data);
	kfree(data);
	return status;
}

} // namespace

int nfs4_proc_mkdir(inode *dir, dentry *d, attr_change *sattr)
{
	nfs4_error_retry exception = {};
	// Applied once, outside the loop, and written to the caller's sattr: mode 0777 with a umask of
	// 022 goes out as 0755 on every attempt.
	sattr->mode &= ~current_umask();
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(dir), _nfs4_proc_mkdir(dir, d, sattr), &exception);
	} while (exception.retry);
	return err;
}

int nfs4_proc_mknod(inode *dir, dentry *d, attr_change *sattr, dev_t rdev)
{
	nfs4_error_retry exception = {};
	sattr->mode &= ~current_umask();
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(dir), _nfs4_proc_mknod(dir, d, sattr, rdev), &exception);
	} while (exception.retry);
	return err;
}

// Unlike mkdir and mknod this leaves the mode alone: the umask is not applied to a symbolic link.
int nfs4_proc_symlink(inode *dir, dentry *d, page *pg, unsigned len, attr_change *sattr)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(dir), _nfs4_proc_symlink(dir, d, pg, len, sattr), &exception);
	} while (exception.retry);
	return err;
}

/* REMOVE, RENAME and LINK */

namespace {

int _nfs4_proc_remove(inode *dir, const hashed_name *name)
{
	nfs_server *server = NFS_SERVER(dir);
	nfs_removeargs args = {};
	args.fh = NFS_FH(dir);
	// The name is stored by value here, while the other argument structures in this group hold a
	// pointer to it.
	args.name = *name;
	nfs_removeres res = {};
	res.server = server;
	rpc_message msg = message(NFSPROC4_CLNT_REMOVE, &args, &res);
	int status = nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 1);
	if (status == 0)
		update_changeattr(dir, &res.cinfo);
	return status;
}

int _nfs4_proc_rename(inode *old_dir, const hashed_name *old_name, inode *new_dir, const hashed_name *new_name)
{
	nfs_server *server = NFS_SERVER(old_dir);
	nfs_renameargs arg = {};
	arg.old_dir = NFS_FH(old_dir);
	arg.new_dir = NFS_FH(new_dir);
	arg.old_name = old_name;
	arg.new_name = new_name;
	nfs_renameres res = {};
	res.server = server;
	rpc_message msg = message(NFSPROC4_CLNT_RENAME, &arg, &res);
	int status = nfs4_call_sync(server->client, server, &msg, &arg.seq_args, &res.seq_res, 1);
	if (status == 0) {
		// A rename changes two directories, and the reply carries change information for each, so
		// each gets its own and not the other's.
		update_changeattr(old_dir, &res.old_cinfo);
		update_changeattr(new_dir, &res.new_cinfo);
	}
	return status;
}

// Both ends change: the directory gains an entry and the file gains a link. The reply therefore
// brings the directory's change information and the file's new attributes, and each is applied to
// its own inode.
int _nfs4_proc_link(inode *ino, inode *dir, const hashed_name *name)
{
	nfs_server *server = NFS_SERVER(ino);
	nfs4_link_arg arg = {};
	arg.fh = NFS_FH(ino);
	arg.dir_fh = NFS_FH(dir);
	arg.name = name;
	arg.bitmask = server->attr_bitmask;
	nfs4_link_res res = {};
	res.server = server;
	res.fattr = nfs_alloc_fattr();
	if (!res.fattr)
		return -ENOMEM;
	rpc_message msg = message(NFSPROC4_CLNT_LINK, &arg, &res);
	int status = nfs4_call_sync(server->client, server, &msg, &arg.seq_args, &res.seq_res, 1);
	if (status == 0) {
		update_changeattr(dir, &res.cinfo);
		nfs_post_op_update_inode(ino, res.fattr);
	}
	nfs_free_fattr(res.fattr);
	return status;
}

} // namespace

int nfs4_proc_remove(inode *dir, hashed_name *name)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(dir), _nfs4_proc_remove(dir, name), &exception);
	} while (exception.retry);
	return err;
}

// Completes a message whose argument and result blocks the caller has already attached. Storing
// the server in the result matters later, because nfs4_proc_unlink_done takes it from there for
// its error handling.
void nfs4_proc_unlink_setup(rpc_message *msg, inode *dir)
{
	auto *args = static_cast<nfs_removeargs *>(msg->rpc_argp);
	auto *res = static_cast<nfs_removeres *>(msg->rpc_resp);
	res->server = NFS_SERVER(dir);
	msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_REMOVE];
	nfs41_init_sequence(&args->seq_args, &res->seq_res, 1);
}

// Returns 0 while the task still has to go on and 1 once it is finished. The directory must not be
// touched on a 0, as the reply that counts has not arrived yet.
int nfs4_proc_unlink_done(rpc_task *task, inode *dir)
{
	auto *res = static_cast<nfs_removeres *>(task->tk_msg.rpc_resp);
	if (!nfs4_sequence_done(task, &res->seq_res))
		return 0;
	if (nfs4_async_handle_error(task, res->server, nullptr) == -EAGAIN)
		return 0;
	update_changeattr(dir, &res->cinfo);
	return 1;
}

int nfs4_proc_rename(inode *old_dir, hashed_name *old_name, inode *new_dir, hashed_name *new_name)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(old_dir), _nfs4_proc_rename(old_dir, old_name, new_dir, new_name),
					    &exception);
	} while (exception.retry);
	return err;
}

// Counterpart of nfs4_proc_unlink_setup for RENAME; the server is taken from the one directory
// passed in and is read back by nfs4_proc_rename_done.
void nfs4_proc_rename_setup(rpc_message *msg, inode *dir)
{
	auto *arg = static_cast<nfs_renameargs *>(msg->rpc_argp);
	auto *res = static_cast<nfs_renameres *>(msg->rpc_resp);
	msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_RENAME];
	res->server = NFS_SERVER(dir);
	nfs41_init_sequence(&arg->seq_args, &res->seq_res, 1);
}

int nfs4_proc_rename_done(rpc_task *task, inode *old_dir, inode *new_dir)
{
	auto *res = static_cast<nfs_renameres *>(task->tk_msg.rpc_resp);
	if (!nfs4_sequence_done(task, &res->seq_res))
		return 0;
	if (nfs4_async_handle_error(task, res->server, nullptr) == -EAGAIN)
		return 0;
	// Reached only when neither check above asked for another run, so each directory gets the
	// reply's change information once.
	update_changeattr(old_dir, &res->old_cinfo);
	update_changeattr(new_dir, &res->new_cinfo);
	return 1;
}

int nfs4_proc_link(inode *ino, inode *dir, hashed_name *name)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(ino), _nfs4_proc_link(ino, dir, name), &exception);
	} while (exception.retry);
	return err;
}

/* READDIR */

namespace {

/* One made-up entry in READDIR's XDR form: cookie, name, FILEID. 40 bytes. */
__be32 *nfs4_fake_dirent(__be32 *p, u64 cookie, const char *name, unsigned len, u64 fileid)
{
	*p++ = cpu_to_be32(1); /* an entry follows */
	*p++ = cpu_to_be32(static_cast<u32>(cookie >> 32));
	*p++ = cpu_to_be32(static_cast<u32>(cookie));
	*p++ = cpu_to_be32(len);
	// XDR fills strings up to four bytes, so "." is sent as 2e 00 00 00. The buffer holds just one
	// such unit, which limits len to 4.
	u8 padded[4] = {};
	memcpy(padded, name, len);
	memcpy(p++, padded, 4);
	*p++ = cpu_to_be32(1); /* bitmap length */
	*p++ = cpu_to_be32(FATTR4_WORD0_FILEID);
	*p++ = cpu_to_be32(8); /* attribute length */
	*p++ = cpu_to_be32(static_cast<u32>(fileid >> 32));
	*p++ = cpu_to_be32(static_cast<u32>(fileid));
	// Points just past the entry, ten words of four bytes, so that the next entry can be written
	// right behind it.
	return p;
}

/* Cookies 0 to 2 start the directory: send 0, and place "." and ".." ourselves. */
void nfs4_setup_readdir(u64 cookie, const u8 *verifier, dentry *d, nfs4_readdir_arg *readdir)
{
	// Cookies above 2 came from the server and mean something only together with the verifier that
	// was returned with them, so both are sent back.
	if (cookie > 2) {
		readdir->cookie = cookie;
		memcpy(&readdir->verifier, verifier, sizeof(readdir->verifier));
		return;
	}
	readdir->cookie = 0;
	memset(&readdir->verifier, 0, sizeof(readdir->verifier));
	// Both dot entries were delivered earlier; the server's listing starts at the beginning of the
	// page.
	if (cookie == 2)
		return;
	auto *start = static_cast<__be32 *>(page_address(*readdir->pages));
	__be32 *p = start;
	if (cookie == 0)
		p = nfs4_fake_dirent(p, 1, ".", 1, NFS_FILEID(d->d_inode));
	p = nfs4_fake_dirent(p, 2, "..", 2, NFS_FILEID(d->d_parent->d_inode));
	// Tells the decoder where the server's entries begin and takes the space used off the request.
	// Cookie 0 places two entries, 80 bytes, so a count of 4096 becomes 4016; cookie 1 places only
	// "..", 40 bytes, and leaves 4056.
	readdir->pgbase = static_cast<unsigned>(reinterpret_cast<char *>(p) - reinterpret_cast<char *>(start));
	readdir->count -= readdir->pgbase;
}

int _nfs4_proc_readdir(dentry *d, rpc_cred *cred, u64 cookie, page **pages, unsigned count, int plus)
{
	inode *dir = d->d_inode;
	nfs4_readdir_arg args = {};
	args.fh = NFS_FH(dir);
	args.pages = pages;
	args.pgbase = 0;
	args.count = count;
	args.bitmask = NFS_SERVER(dir)->attr_bitmask;
	args.plus = plus;
	nfs4_readdir_res res = {};
	rpc_message msg = message(NFSPROC4_CLNT_READDIR, &args, &res, cred);
	nfs4_setup_readdir(cookie, NFS_I(dir)->cookieverf, d, &args);
	// Has to follow nfs4_setup_readdir, which may have moved pgbase past the made-up entries.
	res.pgbase = args.pgbase;
	int status = nfs4_call_sync(NFS_SERVER(dir)->client, NFS_SERVER(dir), &msg, &args.seq_args, &res.seq_res, 0);
	if (status >= 0) {
		memcpy(NFS_I(dir)->cookieverf, res.verifier.data, NFS4_VERIFIER_SIZE);
		// The call's own result does not cover the entries placed by the client, so they are
		// added: 1000 bytes behind two dot entries give 1080.
		status += args.pgbase;
	}
	nfs_invalidate_atime(dir);
	return status;
}

} // namespace

// Each attempt builds its arguments afresh from count, so a retry does not take the room for the
// dot entries off twice.
int nfs4_proc_readdir(dentry *d, rpc_cred *cred, u64 cookie, page **pages, unsigned count, int plus)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(d->d_inode), _nfs4_proc_readdir(d, cred, cookie, pages, count, plus),
					    &exception);
	} while (exception.retry);
	return err;
}
