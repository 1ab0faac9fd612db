/*
 * The server's root and what it supports: the root file handle and a
 * security flavour the server takes for it, the capability probe,
 * GETATTR, and the file-system statistics and limits. Each call is one
 * attempt through the minor version's synchronous call inside the retry
 * loop of the error handling.
 */
#include "nfs4_fs.h"
#include "pnfs.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/jiffies.h>
#include <qarno/mm.h>
#include <qarno/string.h>

namespace {

// Wraps the requests a mount makes about a server in stack-built arguments and results that start
// zeroed. An underscore function sends one attempt; its counterpart repeats it until the error
// handler leaves exception.retry clear. Order matters: the root lookup yields the file handle, the
// capability probe uses that handle to fill server->attr_bitmask, and FSINFO, GETATTR, STATFS and
// PATHCONF then ask for attributes through that mask. The security search sits between the lookup
// and the probe and runs only when the server answers WRONGSEC.
rpc_message message(unsigned proc, void *argp, void *resp, rpc_cred *cred = nullptr)
{
	return { &nfs4_procedures[proc], argp, resp, cred };
}

int _nfs4_lookup_root(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info)
{
	nfs4_lookup_root_arg args = {};
	// The fixed bitmap is used because server->attr_bitmask is filled by the probe, which needs
	// the handle this lookup returns.
	args.bitmask = nfs4_fattr_bitmap;
	nfs4_lookup_res res = {};
	res.server = server;
	res.fattr = info->fattr;
	res.fh = fhandle;
	rpc_message msg = message(NFSPROC4_CLNT_LOOKUP_ROOT, &args, &res);
	// Initialising inside the attempt means a retry does not start with attributes left by the one
	// before.
	nfs_fattr_init(info->fattr);
	return nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 0);
}

int _nfs4_server_capabilities(nfs_server *server, nfs_fh *fhandle)
{
	nfs4_server_caps_arg args = {};
	args.fhandle = fhandle;
	nfs4_server_caps_res res = {};
	rpc_message msg = message(NFSPROC4_CLNT_SERVER_CAPS, &args, &res);
	int status = nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 0);
	if (status != 0)
		return status;
	// Nothing in server changes until the call has succeeded, so a failed probe leaves the earlier
	// mask and capabilities in force.
	memcpy(server->attr_bitmask, res.attr_bitmask, sizeof(server->attr_bitmask));
	// Clearing before setting lets a repeated probe withdraw a capability the server no longer
	// reports. Capability bits outside this list are kept.
	server->caps &= ~(NFS_CAP_ACLS | NFS_CAP_HARDLINKS | NFS_CAP_SYMLINKS | NFS_CAP_FILEID | NFS_CAP_MODE |
			  NFS_CAP_NLINK | NFS_CAP_OWNER | NFS_CAP_OWNER_GROUP | NFS_CAP_ATIME | NFS_CAP_CTIME |
			  NFS_CAP_MTIME);
	if (res.attr_bitmask[0] & FATTR4_WORD0_ACL)
		server->caps |= NFS_CAP_ACLS;
	// Hard link and symlink support arrive in result fields of their own, not as bits of the
	// attribute mask.
	if (res.has_links != 0)
		server->caps |= NFS_CAP_HARDLINKS;
	if (res.has_symlinks != 0)
		server->caps |= NFS_CAP_SYMLINKS;
	if (res.attr_bitmask[0] & FATTR4_WORD0_FILEID)
		server->caps |= NFS_CAP_FILEID;
	if (res.attr_bitmask[1] & FATTR4_WORD1_MODE)
		server->caps |= NFS_CAP_MODE;
	if (res.attr_bitmask[1] & FATTR4_WORD1_NUMLINKS)
		server->caps |= NFS_CAP_NLINK;
	if (res.attr_bitmask[1] & FATTR4_WORD1_OWNER)
		server->caps |= NFS_CAP_OWNER;
	if (res.attr_bitmask[1] & FATTR4_WORD1_OWNER_GROUP)
		server->caps |= NFS_CAP_OWNER_GROUP;
	if (res.attr_bitmask[1] & FATTR4_WORD1_TIME_ACCESS)
		server->caps |= NFS_CAP_ATIME;
	if (res.attr_bitmask[1] & FATTR4_WORD1_TIME_METADATA)
		server->caps |= NFS_CAP_CTIME;
	if (res.attr_bitmask[1] & FATTR4_WORD1_TIME_MODIFY)
		server->caps |= NFS_CAP_MTIME;
	// Keeps only the consistency attributes the server supports. If it reports CHANGE but not
	// SIZE, word 0 holds CHANGE alone, so SIZE is not part of the mask.
	server->cache_consistency_bitmask[0] = res.attr_bitmask[0] & (FATTR4_WORD0_CHANGE | FATTR4_WORD0_SIZE);
	server->cache_consistency_bitmask[1] =
		res.attr_bitmask[1] & (FATTR4_WORD1_TIME_METADATA | FATTR4_WORD1_TIME_MODIFY);
	server->acl_bitmask = res.acl_bitmask;
	server->fh_expire_type = res.fh_expire_type;
	return 0;
}

int _nfs4_do_fsinfo(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *fsinfo)
{
	nfs4_fsinfo_arg args = {};
	args.fh = fhandle;
	args.bitmask = server->attr_bitmask;
	nfs4_fsinfo_res res = {};
	res.fsinfo = fsinfo;
	rpc_message msg = message(NFSPROC4_CLNT_FSINFO, &args, &res);
	return nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 0);
}

int nfs4_do_fsinfo(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *fsinfo)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		// Taken before each send, so the renewal time never falls after the request went out. Sent
		// at jiffy 1000 and answered at 1300, the lease counts from 1000; using 1300 could make
		// the client renew too late.
		unsigned long now = jiffies;
		err = nfs4_handle_exception(server, _nfs4_do_fsinfo(server, fhandle, fsinfo), &exception);
		/*
		 * A 4.1 client's first session is made before it is told to ask
		 * for the lease, so the mount's FSINFO is where it learns it:
		 * without, an idle client would never renew.
		 */
		if (err == 0 && fsinfo->lease_time) {
			nfs_client *clp = server->nfs_client;
			// The lease arrives in seconds and is kept in jiffies: 90 becomes 90 * HZ. A reported
			// lease of zero leaves both lease fields as they were.
			clp->cl_lease_time = static_cast<unsigned long>(fsinfo->lease_time) * HZ;
			clp->cl_last_renewal = now;
			// Moves the renewal work only if it has been armed before. Both fields above must be
			// set first, because the delay is computed from them: a 90 s lease puts the next run
			// about 60 s after the send.
			if (test_bit(NFS_CS_RENEWD, &clp->cl_res_state))
				nfs4_schedule_state_renewal(clp);
		}
	} while (exception.retry);
	return err;
}

int _nfs4_proc_statfs(nfs_server *server, nfs_fh *fhandle, nfs_fsstat *fsstat)
{
	nfs4_statfs_arg args = {};
	args.fh = fhandle;
	args.bitmask = server->attr_bitmask;
	nfs4_statfs_res res = {};
	res.fsstat = fsstat;
	rpc_message msg = message(NFSPROC4_CLNT_STATFS, &args, &res);
	nfs_fattr_init(fsstat->fattr);
	return nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 0);
}

int _nfs4_proc_pathconf(nfs_server *server, nfs_fh *fhandle, nfs_pathconf *pathconf)
{
	// Either attribute is enough to send the request. With neither, the caller gets success and a
	// zeroed result without any traffic.
	if ((server->attr_bitmask[0] & (FATTR4_WORD0_MAXLINK | FATTR4_WORD0_MAXNAME)) == 0) {
		memset(pathconf, 0, sizeof(*pathconf));
		return 0;
	}
	nfs4_pathconf_arg args = {};
	args.fh = fhandle;
	args.bitmask = server->attr_bitmask;
	nfs4_pathconf_res res = {};
	res.pathconf = pathconf;
	rpc_message msg = message(NFSPROC4_CLNT_PATHCONF, &args, &res);
	nfs_fattr_init(pathconf->fattr);
	return nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 0);
}

int nfs4_lookup_root_sec(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info, u32 flavor)
{
	rpc_auth *auth = rpcauth_create(flavor, server->client);
	// The new auth is only checked for failure here; the lookup that follows goes out on the same
	// server->client it was created for.
	if (IS_ERR(auth))
		return -EIO;
	return nfs4_lookup_root(server, fhandle, info);
}

} // namespace

int nfs4_lookup_root(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = _nfs4_lookup_root(server, fhandle, info);
		// WRONGSEC leaves before the error handler sees it, so callers can test for the raw code
		// and try another flavour.
		if (err == 0 || err == -NFS4ERR_WRONGSEC)
			break;
		err = nfs4_handle_exception(server, err, &exception);
	} while (exception.retry);
	return err;
}

int nfs4_find_root_sec(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info)
{
	u32 flav_array[NFS_MAX_SECFLAVORS];
	int len = rpcauth_list_flavors(flav_array, static_cast<int>(NFS_MAX_SECFLAVORS));
	if (len < 0)
		return len;
	int status = 0;
	for (int i = 0; i < len; i++) {
		/* the mount has tried AUTH_UNIX already */
		if (flav_array[i] == RPC_AUTH_UNIX)
			continue;
		// Any result other than the two refusals, success included, ends the search. With
		// AUTH_UNIX and two more flavours listed, the first is skipped, a WRONGSEC on the second
		// moves on, and success on the third returns 0.
		status = nfs4_lookup_root_sec(server, fhandle, info, flav_array[i]);
		if (status == -NFS4ERR_WRONGSEC || status == -EACCES)
			continue;
		break;
	}
	/* every flavour refused */
	if (status == -EACCES)
		status = -EPERM;
	return status;
}

int nfs41_find_root_sec(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info)
{
	// The page receives the flavour list and must live until nfs_find_best_sec has read it; each
	// later path leaves through out_freepage.
	page *pg = alloc_page(GFP_KERNEL);
	if (!pg)
		return -ENOMEM;
	auto *flavors = static_cast<nfs4_secinfo_flavors *>(page_address(pg));
	nfs4_error_retry exception = {};
	int err;
	do {
		err = _nfs41_proc_secinfo_no_name(server, fhandle, info, flavors);
		if (err == 0)
			break;
		if (err == -NFS4ERR_WRONGSEC || err == -NFS4ERR_NOTSUPP) {
			/* the server does not offer SECINFO_NO_NAME */
			err = nfs4_find_root_sec(server, fhandle, info);
			// The fallback has done its own root lookup, so its result stands and the selection
			// from the flavour list is skipped.
			goto out_freepage;
		}
		err = nfs4_handle_exception(server, err, &exception);
	} while (exception.retry);
	if (err == 0) {
		rpc_auth *auth = rpcauth_create(nfs_find_best_sec(flavors), server->client);
		if (IS_ERR(auth))
			err = -EIO;
		else
			err = nfs4_lookup_root(server, fhandle, info);
	}
out_freepage:
	__free_page(pg);
	if (err == -EACCES)
		return -EPERM;
	return err;
}

int _nfs41_proc_secinfo_no_name(nfs_server *server, nfs_fh *, nfs_fsinfo *, nfs4_secinfo_flavors *flavors)
{
	nfs41_secinfo_no_name_args args = {};
	// The request carries only this style; the handle and info parameters are ignored.
	args.style = SECINFO_STYLE_CURRENT_FH;
	nfs4_secinfo_res res = {};
	res.flavors = flavors;
	rpc_message msg = message(NFSPROC4_CLNT_SECINFO_NO_NAME, &args, &res);
	return nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 0);
}

int nfs4_proc_get_rootfh(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info)
{
	int status = nfs4_lookup_root(server, fhandle, info);
	// A mount that set its own flavour gets no search, and the WRONGSEC stands. Otherwise the
	// minor version's operations choose the search.
	if (status == -NFS4ERR_WRONGSEC && !(server->flags & NFS_MOUNT_SECFLAVOUR))
		status = server->nfs_client->cl_mvops->find_root_sec(server, fhandle, info);
	if (status == 0)
		status = nfs4_server_capabilities(server, fhandle);
	if (status == 0)
		status = nfs4_do_fsinfo(server, fhandle, info);
	// Raw NFSv4 codes such as WRONGSEC can get this far and must become errnos for the caller.
	return nfs4_status_to_errno(status);
}

int nfs4_server_capabilities(nfs_server *server, nfs_fh *fhandle)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(server, _nfs4_server_capabilities(server, fhandle), &exception);
	} while (exception.retry);
	return err;
}

int nfs4_proc_get_root(nfs_server *server, nfs_fh *mntfh, nfs_fsinfo *info)
{
	// Must precede the GETATTR, which requests the attributes in the mask this probe fills.
	int error = nfs4_server_capabilities(server, mntfh);
	if (error < 0)
		return error;
	nfs_fattr *fattr = info->fattr;
	error = nfs4_proc_getattr(server, mntfh, fattr);
	if (error < 0)
		return error;
	// The stored fsid changes only if the reply carried one and either half differs: 0:1 becomes
	// 0:2, while a reply without an fsid keeps 0:1.
	if ((fattr->valid & NFS_ATTR_FATTR_FSID) &&
	    (server->fsid.major != fattr->fsid.major || server->fsid.minor != fattr->fsid.minor))
		server->fsid = fattr->fsid;
	return error;
}

int _nfs4_proc_getattr(nfs_server *server, nfs_fh *fhandle, nfs_fattr *fattr)
{
	nfs4_getattr_arg args = {};
	args.fh = fhandle;
	args.bitmask = server->attr_bitmask;
	nfs4_getattr_res res = {};
	res.fattr = fattr;
	res.server = server;
	rpc_message msg = message(NFSPROC4_CLNT_GETATTR, &args, &res);
	nfs_fattr_init(fattr);
	return nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 0);
}

int nfs4_proc_getattr(nfs_server *server, nfs_fh *fhandle, nfs_fattr *fattr)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		// The attempt is an argument of the handler, so each pass sends a new GETATTR and
		// reinitialises fattr.
		err = nfs4_handle_exception(server, _nfs4_proc_getattr(server, fhandle, fattr), &exception);
	} while (exception.retry);
	return err;
}

int nfs4_proc_statfs(nfs_server *server, nfs_fh *fhandle, nfs_fsstat *fsstat)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(server, _nfs4_proc_statfs(server, fhandle, fsstat), &exception);
	} while (exception.retry);
	return err;
}

int nfs4_proc_fsinfo(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *fsinfo)
{
	// nfs4_do_fsinfo does not initialise the attributes itself. nfs4_proc_get_rootfh calls it
	// directly, so the attributes from its root lookup are not reset there.
	nfs_fattr_init(fsinfo->fattr);
	int error = nfs4_do_fsinfo(server, fhandle, fsinfo);
	if (error == 0) {
		// Stored before the layout driver is set, so the block size is already in server when that
		// call runs.
		server->pnfs_blksize = fsinfo->blksize;
		set_pnfs_layoutdriver(server, fhandle, fsinfo->layouttype);
	}
	return error;
}

int nfs4_proc_pathconf(nfs_server *server, nfs_fh *fhandle, nfs_pathconf *pathconf)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		// The check for supported attributes lies inside the attempt, so its shortcut passes
		// through the handler as a plain 0.
		err = nfs4_handle_exception(server, _nfs4_proc_pathconf(server, fhandle, pathconf), &exception);
	} while (exception.retry);
	return err;
}
