/*
 * The MOUNT protocol client: the root file handle of an export (MNT) and
 * the notice that a mount will not be used after all (UMNT), each through
 * a short-lived RPC client. Every length and count in a reply is the
 * server's, so each is checked against what the caller has room for.
 */
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xdr.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/string.h>

#include "internal.h"

namespace {
constexpr unsigned MNTPATHLEN = 1024;
constexpr unsigned NFS_MAX_MNT_FLAVORS = 12;
enum { MOUNTPROC_NULL = 0, MOUNTPROC_MNT = 1, MOUNTPROC_UMNT = 3 };

// Pairs a status word from a MOUNT reply with the kernel error passed on to the caller. Both
// tables list 0 as well, so success goes through the same lookup as failure.
struct mnt_errtbl_entry {
	u32 status;
	int err;
};
constexpr mnt_errtbl_entry mnt_errtbl[] = {
	{0, 0}, {1, -EPERM}, {2, -ENOENT}, {22, -EINVAL},
};
constexpr mnt_errtbl_entry mnt3_errtbl[] = {
	{0, 0},	      {1, -EPERM},    {2, -ENOENT},	   {5, -EIO},		  {13, -EACCES},	{20, -ENOTDIR},
	{22, -EINVAL}, {63, -ENAMETOOLONG}, {10004, -ENOTSUPP}, {10006, -EREMOTEIO},
};

// N is deduced from the array argument, so tables of different lengths share this linear search. A
// status that the table lacks becomes -EACCES, so an unknown refusal is never taken for success.
// Status 13 gives -EACCES either way: from its own entry in mnt3_errtbl, and through the fallback
// for mnt_errtbl.
template <unsigned N> int map_status(const mnt_errtbl_entry (&tbl)[N], u32 status)
{
	for (const mnt_errtbl_entry &e : tbl)
		if (e.status == status)
			return e.err;
	return -EACCES;
}

void mnt_xdr_enc_dirpath(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	const char *pathname = static_cast<const char *>(obj);
	u32 len = strlen(pathname);
	__be32 *p = xdr_reserve_space(xdr, 4 + len);
	if (p)
		xdr_encode_opaque(p, pathname, len);
}

// Two kinds of failure leave here separately. A reply too short to read returns -EIO as the result
// of the RPC call, while a refusal by the server returns 0 and sits in errno_, where nfs_mount
// looks once the call itself has succeeded.
int mnt_xdr_dec_mountres(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	nfs_mount_result *res = static_cast<nfs_mount_result *>(obj);
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	u32 status = be32_to_cpu(*p);
	res->errno_ = map_status(mnt_errtbl, status);
	if (res->errno_)
		return 0;
	// A version 1 handle has one fixed size and no length word in front of it.
	p = xdr_inline_decode(xdr, NFS2_FHSIZE);
	if (!p)
		return -EIO;
	res->fh->size = NFS2_FHSIZE;
	memcpy(res->fh->data, p, NFS2_FHSIZE);
	return 0;
}

// Reads the status, then the handle with its length, then the list of authentication flavors. The
// handle is already stored when the flavor list is read, so after -EIO from that part fh has been
// written although the mount failed.
int mnt_xdr_dec_mountres3(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	nfs_mount_result *res = static_cast<nfs_mount_result *>(obj);
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	res->errno_ = map_status(mnt3_errtbl, be32_to_cpu(*p));
	if (res->errno_)
		return 0;

	p = xdr_inline_decode(xdr, 4);
	u32 size = p ? be32_to_cpu(*p) : 0;
	// The size is checked before it is used for reading or copying, because fh->data holds at most
	// NFS3_FHSIZE bytes. An empty handle is refused like an oversized one, and fh stays untouched
	// in both cases.
	if (!p || size == 0 || size > NFS3_FHSIZE || !(p = xdr_inline_decode(xdr, size))) {
		res->errno_ = -EBADHANDLE;
		return 0;
	}
	res->fh->size = size;
	memcpy(res->fh->data, p, size);

	// On entry auth_count is the number of slots in auth_flavors; on success it becomes the number
	// filled. A caller with no slots skips the list altogether.
	if (*res->auth_count == 0)
		return 0;
	p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	u32 entries = be32_to_cpu(*p);
	// The cap comes before the multiplication below, so 4 * entries is at most 48 and cannot wrap.
	// Flavors beyond the cap are left unread.
	if (entries > NFS_MAX_MNT_FLAVORS)
		entries = NFS_MAX_MNT_FLAVORS;
	p = xdr_inline_decode(xdr, 4 * entries);
	if (!p)
		return -EIO;
	// A second cap, for the caller's array: if the server lists 20 flavors and the caller has 4
	// slots, 12 are decoded and the first 4 stored.
	if (entries > *res->auth_count)
		entries = *res->auth_count;
	for (u32 i = 0; i < entries; i++)
		res->auth_flavors[i] = be32_to_cpu(p[i]);
	*res->auth_count = entries;
	return 0;
}

// An entry's position in the table has to equal its num, because nfs_mount and nfs_umount index
// cl_procinfo by procedure number. The empty entries hold the places of numbers that are not
// called.
#define MNT_PROC(num, enc, dec, argsz, ressz, label) \
	{ .p_proc = (num), .p_encode = (enc), .p_decode = (dec), .p_arglen = (argsz), .p_replen = (ressz), \
	  .p_count = 0, .p_timer = 0, .p_statidx = (num), .p_name = (label) }

/* The path is at most 1024 bytes: 257 words with its length. */
rpc_procedure mnt_procedures[4] = {
	{},
	MNT_PROC(MOUNTPROC_MNT, mnt_xdr_enc_dirpath, mnt_xdr_dec_mountres, 257, 9, "MOUNT"),
	{},
	MNT_PROC(MOUNTPROC_UMNT, mnt_xdr_enc_dirpath, nullptr, 257, 0, "UMOUNT"),
};
// The path is encoded as in version 1; only the reading of the MNT reply differs. UMNT has no
// decoder, since its reply brings no result.
rpc_procedure mnt3_procedures[4] = {
	{},
	MNT_PROC(MOUNTPROC_MNT, mnt_xdr_enc_dirpath, mnt_xdr_dec_mountres3, 257, 22, "MOUNT"),
	{},
	MNT_PROC(MOUNTPROC_UMNT, mnt_xdr_enc_dirpath, nullptr, 257, 0, "UMOUNT"),
};

const rpc_version_record mnt_version1 = {.number = 1, .nrprocs = 4, .procs = mnt_procedures};
const rpc_version_record mnt_version3 = {.number = 3, .nrprocs = 4, .procs = mnt3_procedures};
// Indexed by protocol version, so info->version selects 1 or 3, and the slots for 0 and 2 are
// empty.
const rpc_version_record *mnt_version[4] = {nullptr, &mnt_version1, nullptr, &mnt_version3};
// The statistics and the program record point at each other, so mnt_program has to be declared
// before this line.
rpc_program_stats mnt_stats = {.program = &mnt_program};
} // namespace

const rpc_program_record mnt_program = {
	.name = "mount",
	.number = NFS_MNT_PROGRAM,
	.nrvers = 4,
	.version = mnt_version,
	.stats = &mnt_stats,
	.pipe_dir_name = nullptr,
};

// The result record only borrows the caller's fh, auth_flav_len and auth_flavs, so the decoders
// write straight into the caller's memory.
int nfs_mount(nfs_mount_call_args *info)
{
	if (strlen(info->dirpath) > MNTPATHLEN)
		return -ENAMETOOLONG;
	nfs_mount_result result = {
		.errno_ = 0,
		.fh = info->fh,
		.auth_count = info->auth_flav_len,
		.auth_flavors = info->auth_flavs,
	};
	rpc_create_record args = {
		.net = info->net,
		.protocol = info->protocol,
		.address = info->sap,
		.addrsize = info->salen,
		.saddress = nullptr,
		.timeout = nullptr,
		.servername = info->hostname,
		.program = &mnt_program,
		.prognumber = 0,
		.version = info->version,
		.authflavor = 1, /* AUTH_UNIX */
		.flags = 0,
		.client_name = nullptr,
		.bc_xprt = nullptr,
	};
	if (info->noresvport)
		args.flags |= RPC_CLNT_CREATE_NONPRIVPORT;
	rpc_clnt *clnt = rpc_create(&args);
	if (IS_ERR(clnt))
		return PTR_ERR(clnt);
	rpc_message msg = {
		.rpc_proc = &clnt->cl_procinfo[MOUNTPROC_MNT],
		.rpc_argp = info->dirpath,
		.rpc_resp = &result,
		.rpc_cred = nullptr,
	};
	// The soft and timeout flags let the call fail when the server stays silent, instead of
	// retrying for ever.
	int status = rpc_call_sync(clnt, &msg, RPC_TASK_SOFT | RPC_TASK_TIMEOUT);
	// The client goes on both outcomes, before status is examined; msg.rpc_proc points into it and
	// must not be used afterwards. The result record is on this stack and stays readable.
	rpc_shutdown_client(clnt);
	if (status < 0)
		return status;
	return result.errno_;
}

// A courtesy to the server: nothing is reported back, and every failure simply ends the attempt.
void nfs_umount(const nfs_mount_call_args *info)
{
	if (strlen(info->dirpath) > MNTPATHLEN)
		return;
	// With no increment and no doubling, the wait does not grow from one retry to the next.
	static const rpc_timeout nfs_umnt_timeout = {
		.to_initval = 1000,
		.to_maxval = 3000,
		.to_increment = 0,
		.to_retries = 2,
		.to_exponential = 0,
	};
	// The notice goes over UDP whatever info->protocol says, and NOPING skips the probe that
	// creating a client otherwise makes, so an absent server delays the unmount less.
	rpc_create_record args = {
		.net = info->net,
		.protocol = XPRT_TRANSPORT_UDP,
		.address = info->sap,
		.addrsize = info->salen,
		.saddress = nullptr,
		.timeout = &nfs_umnt_timeout,
		.servername = info->hostname,
		.program = &mnt_program,
		.prognumber = 0,
		.version = info->version,
		.authflavor = 1,
		.flags = RPC_CLNT_CREATE_NOPING,
		.client_name = nullptr,
		.bc_xprt = nullptr,
	};
	if (info->noresvport)
		args.flags |= RPC_CLNT_CREATE_NONPRIVPORT;
	rpc_clnt *clnt = rpc_create(&args);
	if (IS_ERR(clnt))
		return;
	rpc_message msg = {
		.rpc_proc = &clnt->cl_procinfo[MOUNTPROC_UMNT],
		.rpc_argp = info->dirpath,
		.rpc_resp = nullptr,
		.rpc_cred = nullptr,
	};
	rpc_call_sync(clnt, &msg, 0);
	rpc_shutdown_client(clnt);
}
