/*
 * The NFS version 4 COMPOUND framing (RFC 3530, RFC 5661): the call and
 * reply headers every procedure shares, the per-operation header with
 * its reply accounting, and the mapping of protocol statuses to errors.
 *
 * Statuses that the error handling acts on (10001-10100) travel on
 * negated; the POSIX-like ones become this system's error numbers.
 */
#include "nfs4xdr_shared.h"
#include <asm/page.h>
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/string.h>

namespace {

// Turns each NFSv4 procedure into one COMPOUND call and its reply back into a result structure. An
// encoder starts with encode_head or encode_client_head, appends its operations and ends with
// encode_nops, which fills in the operation count. The matching decoder starts with decode_head
// and must read results in the order in which the operations were sent. A compound_header carries
// the running operation count and expected reply length between the encoding steps.
// nfs4_procedures ties the pairs to procedure indexes, and nfs4_stat_to_errno converts the
// statuses that the header decoders meet.
struct nfs_errtbl_entry {
	int stat;
	int errno_;
};

// Searched from the top, and before the numeric range is tried, so a status listed here gets its
// system error even when it lies between 10001 and 10100. The entry with stat -1 ends the search.
constexpr nfs_errtbl_entry nfs_errtbl[] = {
	{ NFS4_OK, 0 },
	{ NFS4ERR_PERM, -EPERM },
	{ NFS4ERR_NOENT, -ENOENT },
	{ NFS4ERR_IO, -EIO },
	{ NFS4ERR_NXIO, -ENXIO },
	{ NFS4ERR_ACCESS, -EACCES },
	{ NFS4ERR_EXIST, -EEXIST },
	{ NFS4ERR_XDEV, -EXDEV },
	{ NFS4ERR_NOTDIR, -ENOTDIR },
	{ NFS4ERR_ISDIR, -EISDIR },
	{ NFS4ERR_INVAL, -EINVAL },
	{ NFS4ERR_FBIG, -EFBIG },
	{ NFS4ERR_NOSPC, -ENOSPC },
	{ NFS4ERR_ROFS, -EROFS },
	{ NFS4ERR_MLINK, -EMLINK },
	{ NFS4ERR_NAMETOOLONG, -ENAMETOOLONG },
	{ NFS4ERR_NOTEMPTY, -ENOTEMPTY },
	{ NFS4ERR_DQUOT, -EDQUOT },
	{ NFS4ERR_STALE, -ESTALE },
	{ NFS4ERR_BADHANDLE, -EBADHANDLE },
	{ NFS4ERR_BAD_COOKIE, -EBADCOOKIE },
	{ NFS4ERR_NOTSUPP, -ENOTSUPP },
	{ NFS4ERR_TOOSMALL, -ETOOSMALL },
	{ NFS4ERR_SERVERFAULT, -EREMOTEIO },
	{ NFS4ERR_BADTYPE, -EBADTYPE },
	{ NFS4ERR_LOCKED, -EAGAIN },
	{ NFS4ERR_SYMLINK, -ELOOP },
	{ NFS4ERR_OP_ILLEGAL, -EOPNOTSUPP },
	{ NFS4ERR_DEADLOCK, -EDEADLK },
	{ -1, -EIO },
};

} // namespace

// Returns 0 or a negative number. NFS4ERR_LOCKED is in the table and becomes -EAGAIN, while
// NFS4ERR_DENIED is not and comes back as -NFS4ERR_DENIED, the value that lock recovery tests for.
int nfs4_stat_to_errno(int stat)
{
	for (unsigned i = 0; nfs_errtbl[i].stat != -1; i++)
		if (nfs_errtbl[i].stat == stat)
			return nfs_errtbl[i].errno_;
	// The bounds are inclusive: 10001 and 10100 are negated, 10101 falls through to the line
	// below.
	if (stat >= 10001 && stat <= 10100)
		return -stat;
	// A status that is neither in the table nor in the protocol range, for example 99, is reported
	// as a remote failure.
	return -EREMOTEIO;
}

// Must come first in a call: it sets the reply length that the operations add to, and remembers
// where the count has to be written. The caller sets minorversion beforehand.
void encode_compound_hdr(xdr_stream *xdr, rpc_rqst *req, compound_header *hdr)
{
	// Counted in 32-bit words: the RPC reply header, the slack for the credential's verifier, and
	// 3 words for status, tag length and operation count.
	hdr->replen = NFS_RPC_REPHDRSIZE + req->rq_cred->cr_auth->au_rslack + 3 + hdr->taglen;
	// The headers built here start zeroed, so their tag is empty; the reply estimate and the space
	// reserved below rely on that.
	WARN_ON_ONCE_AT(hdr->taglen != 0, "fs/nfs/nfs4xdr", 1);
	// With an empty tag this is 12 bytes: tag length, minor version and operation count.
	__be32 *p = nfs_xdr_reserve(xdr, 4 + hdr->taglen + 8);
	p = xdr_encode_opaque(p, hdr->tag, hdr->taglen);
	*p++ = cpu_to_be32(hdr->minorversion);
	// The count is still 0 here; encode_nops overwrites this word once the operations are known.
	hdr->nops_p = p;
	*p = cpu_to_be32(hdr->nops);
}

// Starts one operation. replen is the largest reply expected for it in 32-bit words, including its
// own header.
void encode_op_hdr(xdr_stream *xdr, u32 op, u32 replen, compound_header *hdr)
{
	encode_uint32(xdr, op);
	hdr->nops++;
	// This sum locates page data in the reply, so an operation encoded before the pages are
	// attached must have added its share already.
	hdr->replen += replen;
}

// Has to be the last step of an encoder: an operation added afterwards would be on the wire but
// missing from the count.
void encode_nops(compound_header *hdr)
{
	// The longest call here is LINK, with seven operations when SEQUENCE is included. A larger
	// count is warned about and still written.
	WARN_ON_ONCE_AT(hdr->nops > 8, "fs/nfs/nfs4xdr", 2);
	*hdr->nops_p = cpu_to_be32(hdr->nops);
}

// *v is left untouched when the reply is too short, so the result must be checked before the value
// is used.
int decode_uint32(xdr_stream *xdr, u32 *v)
{
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	*v = be32_to_cpu(*p);
	return 0;
}

// Takes the high word first: the words 1 and 2 give 0x100000002. *v is unchanged on failure.
int decode_uint64(xdr_stream *xdr, u64 *v)
{
	__be32 *p = xdr_inline_decode(xdr, 8);
	if (!p)
		return -EIO;
	xdr_decode_hyper(p, v);
	return 0;
}

// Hands out a pointer into the stream's storage instead of a copy. The bytes are not
// NUL-terminated and last no longer than that storage. A length above max fails with -EIO, and
// *len and *data are set only on success.
int decode_opaque_inline(xdr_stream *xdr, u32 max, u32 *len, const u8 **data)
{
	u32 n;
	// The order matters: n has no value if the decode failed, and the short circuit keeps it from
	// being compared.
	if (decode_uint32(xdr, &n) || n > max)
		return -EIO;
	__be32 *p = xdr_inline_decode(xdr, n);
	if (!p)
		return -EIO;
	*len = n;
	*data = reinterpret_cast<const u8 *>(p);
	return 0;
}

// A failed COMPOUND normally still returns 0 here, because the failing operation reports the error
// in its own header. The overall status decides only when the reply holds no operations.
int decode_compound_hdr(xdr_stream *xdr, compound_header *hdr)
{
	__be32 *p = xdr_inline_decode(xdr, 8);
	if (!p)
		return -EIO;
	hdr->status = be32_to_cpu(p[0]);
	hdr->taglen = be32_to_cpu(p[1]);
	/* the tag and the count word: a length near 2^32 must not wrap the sum */
	if (hdr->taglen > 0xFFFFFFFFu - 8)
		return -EIO;
	// The decode rounds up to whole words. A 5-byte tag asks for 9 bytes and gets 12: two words of
	// padded tag and the count.
	p = xdr_inline_decode(xdr, hdr->taglen + 4);
	if (!p)
		return -EIO;
	hdr->tag = reinterpret_cast<const char *>(p);
	// Skips the padding too: a tag of 5 bytes takes 2 words, so the count is at p[2].
	p += XDR_QUADLEN(hdr->taglen);
	hdr->nops = be32_to_cpu(*p);
	// Without results there is no operation header to carry the error, as when the server rejects
	// the minor version.
	if (hdr->nops == 0)
		return nfs4_stat_to_errno((int)hdr->status);
	return 0;
}

// Reads the two words that begin an operation's result. On success the stream stands at the
// operation's body; on a non-zero status the converted error is returned and the caller must stop
// decoding.
int decode_op_hdr(xdr_stream *xdr, u32 expected)
{
	__be32 *p = xdr_inline_decode(xdr, 8);
	// Checked before the status: a result for another operation means the stream is out of step,
	// and its status must not be taken for this one's.
	if (!p || be32_to_cpu(p[0]) != expected)
		return -EIO;
	u32 status = be32_to_cpu(p[1]);
	if (status == NFS4_OK)
		return 0;
	return nfs4_stat_to_errno((int)status);
}

/* ---- the procedures: which operations each COMPOUND carries, and how its reply is judged ---- */

namespace {

/* A call with a session slot speaks its session's minor version; without one, 0. */
u32 nfs4_xdr_minorversion(const nfs4_sequence_args *args)
{
	// Version 4.0 calls and calls without a session have no slot.
	const nfs4_slot *slot = args->sa_slot;
	return slot ? slot->table->session->clp->cl_mvops->minor_version : 0;
}

/* The call's COMPOUND header, SEQUENCE when it holds a slot, and PUTFH of fh when one is given. */
compound_header encode_head(rpc_rqst *req, xdr_stream *xdr, const nfs4_sequence_args *seq, const nfs_fh *fh)
{
	// Returned by value, which works because nops_p points into the send buffer and not into this
	// structure.
	compound_header hdr = {};
	// Must precede encode_compound_hdr, which writes the minor version to the wire. A null seq
	// leaves it at 0.
	if (seq)
		hdr.minorversion = nfs4_xdr_minorversion(seq);
	encode_compound_hdr(xdr, req, &hdr);
	// SEQUENCE has to be the first operation of a session call, so it goes ahead of PUTFH.
	if (seq)
		encode_sequence(xdr, seq, &hdr);
	if (fh)
		encode_putfh(xdr, fh, &hdr);
	return hdr;
}

/* The COMPOUND header of a call on the client itself, in the client's minor version. */
compound_header encode_client_head(rpc_rqst *req, xdr_stream *xdr, const nfs_client *clp)
{
	// Serves calls that manage the client or its session and so cannot run under a slot.
	// encode_head without sequence arguments would send minor version 0 for them.
	compound_header hdr = {};
	hdr.minorversion = clp->cl_mvops->minor_version;
	encode_compound_hdr(xdr, req, &hdr);
	return hdr;
}

/* The reply header, the SEQUENCE result when the call carried one, and the first operation's header when named. */
int decode_head(rpc_rqst *req, xdr_stream *xdr, nfs4_sequence_res *seq, u32 first_op)
{
	// The header is dropped on return; its status has already been used where it matters.
	compound_header hdr = {};
	int status = decode_compound_hdr(xdr, &hdr);
	if (!status && seq)
		status = decode_sequence(xdr, seq, req);
	// A first_op of 0 skips this check, either because SEQUENCE was the whole call or because the
	// next decoder reads its own operation header.
	if (!status && first_op)
		status = decode_op_hdr(xdr, first_op);
	return status;
}

// Asks for the lease time alone; shared by SETCLIENTID_CONFIRM and GET_LEASE_TIME.
const u32 nfs4_lease_bitmap[3] = { FATTR4_WORD0_LEASE_TIME, 0, 0 };

/* A GETATTR whose failure does not fail its call; decoded into the caller's record when there is one. */
void decode_trailing_getattr(xdr_stream *xdr, nfs_fattr *fattr, const nfs_server *server)
{
	// The result is dropped on purpose: the operation before it has already taken effect on the
	// server. After a failure the stream position is unknown, so this may only be the last thing
	// decoded. A null fattr leaves the bytes unread.
	if (fattr)
		decode_getfattr(xdr, fattr, server);
}

void nfs4_xdr_enc_read(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_readargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_read(xdr, args, &hdr);
	// Must follow encode_read: the data begins in the pages where hdr.replen ends, so that sum has
	// to include the READ header. The other calls that attach pages this way keep the same order.
	nfs4_inline_pages(req, &hdr, 0, args->pages, args->pgbase, args->count);
	req->rq_rcv_buf.flags |= XDRBUF_READ;
	encode_nops(&hdr);
}

// Returns the number of bytes read, 0 or more, or a negative error. Callers must not test for
// non-zero to find failures.
int nfs4_xdr_dec_read(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_readres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_read(xdr, req, res);
	return status ? status : (int)res->count;
}

// The GETATTR is sent only if the caller supplied a bitmask. The reply side looks at res->fattr
// instead, so the two must be set or left null together.
void nfs4_xdr_enc_write(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_writeargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_write(xdr, args, &hdr);
	req->rq_snd_buf.flags |= XDRBUF_WRITE;
	if (args->bitmask)
		encode_getfattr(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

// Returns the byte count like the READ decoder. It comes from the WRITE result, so a failed
// GETATTR does not turn a completed write into an error.
int nfs4_xdr_dec_write(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_writeres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_write(xdr, res);
	if (status)
		return status;
	decode_trailing_getattr(xdr, res->fattr, res->server);
	return (int)res->count;
}

// Asks for no attributes, so the COMMIT result ends the reply.
void nfs4_xdr_enc_commit(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_commitargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_commit(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_commit(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_commitres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_commit(xdr, res);
	return status;
}

// ACCESS is optional and comes before GETATTR. The decoder decides by res->access_request whether
// to expect it, so that field must agree with args->access; otherwise an operation number does not
// match and the attributes are lost.
void encode_open_tail(xdr_stream *xdr, const nfs_openargs *args, compound_header *hdr)
{
	if (args->access)
		encode_access(xdr, args->access, hdr);
	encode_getfattr_open(xdr, args->bitmask, args->open_bitmap, hdr);
}

// OPEN makes the opened file the current filehandle, so GETFH, ACCESS and GETATTR after it refer
// to that file and not to the handle given to PUTFH.
void nfs4_xdr_enc_open(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_openargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_open(xdr, args, &hdr);
	encode_getfh(xdr, &hdr);
	encode_open_tail(xdr, args, &hdr);
	encode_nops(&hdr);
}

/* The ACCESS and GETATTR after an OPEN: decoded when there, their failures dropped. */
void decode_open_tail(xdr_stream *xdr, nfs_openres *res)
{
	// A failed ACCESS ends the COMPOUND at the server, so no GETATTR result follows and decoding
	// stops here.
	if (res->access_request && decode_access(xdr, &res->access_supported, &res->access_result))
		return;
	decode_trailing_getattr(xdr, res->f_attr, res->server);
}

// The OPEN result and the filehandle are both required, and a failure in either fails the call.
// Access rights and attributes are extras that the caller may find missing.
int nfs4_xdr_dec_open(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_openres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_open(xdr, res);
	if (!status)
		status = decode_getfh(xdr, &res->fh);
	if (status)
		return status;
	decode_open_tail(xdr, res);
	return 0;
}

// Confirms an open owner, which exists only in version 4.0; the null sequence arguments give minor
// version 0 and no SEQUENCE.
void nfs4_xdr_enc_open_confirm(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_open_confirmargs *>(data);
	compound_header hdr = encode_head(req, xdr, nullptr, args->fh);
	encode_open_confirm(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_open_confirm(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_open_confirmres *>(data);
	int status = decode_head(req, xdr, nullptr, OP_PUTFH);
	if (!status)
		status = decode_open_confirm(xdr, res);
	return status;
}

// Differs from the plain OPEN encoder only in leaving out GETFH. Despite the name, the attributes
// are still requested.
void nfs4_xdr_enc_open_noattr(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_openargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_open(xdr, args, &hdr);
	encode_open_tail(xdr, args, &hdr);
	encode_nops(&hdr);
}

// Goes straight from OPEN to the optional tail: expecting a filehandle here would hit the ACCESS
// or GETATTR header and fail the call.
int nfs4_xdr_dec_open_noattr(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_openres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_open(xdr, res);
	if (status)
		return status;
	decode_open_tail(xdr, res);
	return 0;
}

/* CLOSE and OPEN_DOWNGRADE: the operation on the file, then its attributes, whose failure is dropped. */
void encode_close_or_downgrade(rpc_rqst *req, xdr_stream *xdr, const nfs_closeargs *args,
			       void (*op)(xdr_stream *, const nfs_closeargs *, compound_header *))
{
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	// op must add exactly the operation that the reply callback of the same procedure expects; the
	// wrappers below pair them up.
	op(xdr, args, &hdr);
	encode_getfattr(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

int decode_close_or_downgrade(rpc_rqst *req, xdr_stream *xdr, nfs_closeres *res,
			      int (*op)(xdr_stream *, nfs_closeres *))
{
	// decode_head checks as far as PUTFH, so the callback begins at the header of CLOSE or
	// OPEN_DOWNGRADE.
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = op(xdr, res);
	if (status)
		return status;
	decode_trailing_getattr(xdr, res->fattr, res->server);
	return 0;
}

// Shares its argument and result types with CLOSE; only the callback differs.
void nfs4_xdr_enc_open_downgrade(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	encode_close_or_downgrade(req, xdr, static_cast<const nfs_closeargs *>(data), encode_open_downgrade);
}

int nfs4_xdr_dec_open_downgrade(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	return decode_close_or_downgrade(req, xdr, static_cast<nfs_closeres *>(data), decode_open_downgrade);
}

void nfs4_xdr_enc_close(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	encode_close_or_downgrade(req, xdr, static_cast<const nfs_closeargs *>(data), encode_close);
}

int nfs4_xdr_dec_close(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	return decode_close_or_downgrade(req, xdr, static_cast<nfs_closeres *>(data), decode_close);
}

// GETATTR follows SETATTR so that the caller sees the attributes as the server left them,
// including those changed as a side effect.
void nfs4_xdr_enc_setattr(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_setattrargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_setattr(xdr, args, args->server, &hdr);
	encode_getfattr(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

// Once SETATTR has succeeded the call succeeds, even if the new attributes could not be read.
int nfs4_xdr_dec_setattr(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_setattrres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_setattr(xdr);
	if (status)
		return status;
	decode_trailing_getattr(xdr, res->fattr, res->server);
	return 0;
}

void nfs4_xdr_enc_fsinfo(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_fsinfo_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_fsinfo(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

// The attributes are the purpose of this call, so a decoding failure is returned and not dropped.
int nfs4_xdr_dec_fsinfo(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_fsinfo_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_fsinfo(xdr, res->fsinfo);
	return status;
}

// Takes the client itself as argument. RENEW belongs to version 4.0, where no SEQUENCE renews the
// lease, hence the null arguments to encode_head.
void nfs4_xdr_enc_renew(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *clp = static_cast<const nfs_client *>(data);
	compound_header hdr = encode_head(req, xdr, nullptr, nullptr);
	encode_renew(xdr, clp->cl_clientid, &hdr);
	encode_nops(&hdr);
}

// RENEW has no result body: its header says whether the lease is still valid, and an expired one
// comes back as -NFS4ERR_EXPIRED.
int nfs4_xdr_dec_renew(rpc_rqst *req, xdr_stream *xdr, void *)
{
	return decode_head(req, xdr, nullptr, OP_RENEW);
}

void nfs4_xdr_enc_setclientid(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *sc = static_cast<const nfs4_setclientid *>(data);
	compound_header hdr = encode_head(req, xdr, nullptr, nullptr);
	encode_setclientid(xdr, sc, &hdr);
	encode_nops(&hdr);
}

// With first_op 0 the whole SETCLIENTID result, operation header included, is left to
// decode_setclientid.
int nfs4_xdr_dec_setclientid(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_setclientid_res *>(data);
	int status = decode_head(req, xdr, nullptr, 0);
	return status ? status : decode_setclientid(xdr, res);
}

// Its argument is the result of the preceding SETCLIENTID. The lease time is fetched in the same
// round trip; since GETATTR needs a current filehandle, PUTROOTFH supplies one.
void nfs4_xdr_enc_setclientid_confirm(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *arg = static_cast<const nfs4_setclientid_res *>(data);
	compound_header hdr = encode_head(req, xdr, nullptr, nullptr);
	encode_setclientid_confirm(xdr, arg, &hdr);
	encode_putrootfh(xdr, &hdr);
	encode_fsinfo(xdr, nfs4_lease_bitmap, &hdr);
	encode_nops(&hdr);
}

// The result is an nfs_fsinfo, not a client id record. A failure to read the lease time fails the
// call although the server may have confirmed the client id already.
int nfs4_xdr_dec_setclientid_confirm(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *fsinfo = static_cast<nfs_fsinfo *>(data);
	int status = decode_head(req, xdr, nullptr, OP_SETCLIENTID_CONFIRM);
	if (!status)
		status = decode_op_hdr(xdr, OP_PUTROOTFH);
	if (!status)
		status = decode_fsinfo(xdr, fsinfo);
	return status;
}

void nfs4_xdr_enc_lock(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_lock_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_lock(xdr, args, &hdr);
	encode_nops(&hdr);
}

// A conflicting lock comes back as -NFS4ERR_DENIED, since that status has no table entry and is
// merely negated.
int nfs4_xdr_dec_lock(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_lock_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_lock(xdr, res);
	return status;
}

// LOCKT only asks whether a lock would conflict; unlike LOCK it creates no state on the server.
void nfs4_xdr_enc_lockt(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_lockt_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_lockt(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_lockt(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_lockt_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_lockt(xdr, res);
	return status;
}

// No attributes are requested, so LOCKU is the last result in the reply.
void nfs4_xdr_enc_locku(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_locku_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_locku(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_locku(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_locku_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_locku(xdr, res);
	return status;
}

// Fetches attributes along with the access rights to save a second call.
void nfs4_xdr_enc_access(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_accessargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_access(xdr, args->access, &hdr);
	encode_getfattr(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

// res->supported tells which of the requested rights the server could judge. A right missing from
// res->access is a denial only if it is set there.
int nfs4_xdr_dec_access(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_accessres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_access(xdr, &res->supported, &res->access);
	if (status)
		return status;
	decode_trailing_getattr(xdr, res->fattr, res->server);
	return 0;
}

void nfs4_xdr_enc_getattr(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_getattr_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_getfattr(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

// Uses decode_getfattr directly: here the attributes are the result, so their failure must reach
// the caller.
int nfs4_xdr_dec_getattr(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_getattr_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_getfattr(xdr, res->fattr, res->server);
	return status;
}

// LOOKUP replaces the current filehandle with the child's, so GETFH and GETATTR must come after it
// to describe the child and not the directory.
void nfs4_xdr_enc_lookup(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_lookup_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->dir_fh);
	encode_lookup(xdr, args->name, &hdr);
	encode_getfh(xdr, &hdr);
	encode_getfattr(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

// Each of the four results is needed; a name that does not exist fails at the LOOKUP header with
// -ENOENT.
int nfs4_xdr_dec_lookup(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_lookup_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_op_hdr(xdr, OP_LOOKUP);
	if (!status)
		status = decode_getfh(xdr, res->fh);
	if (!status)
		status = decode_getfattr(xdr, res->fattr, res->server);
	return status;
}

// Passes no handle to encode_head because none is known yet: PUTROOTFH sets the current filehandle
// and GETFH returns it.
void nfs4_xdr_enc_lookup_root(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_lookup_root_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, nullptr);
	encode_putrootfh(xdr, &hdr);
	encode_getfh(xdr, &hdr);
	encode_getfattr(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

// The first operation after SEQUENCE is PUTROOTFH, so that is the one checked in place of PUTFH.
int nfs4_xdr_dec_lookup_root(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_lookup_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTROOTFH);
	if (!status)
		status = decode_getfh(xdr, res->fh);
	if (!status)
		status = decode_getfattr(xdr, res->fattr, res->server);
	return status;
}

void nfs4_xdr_enc_remove(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_removeargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_remove(xdr, &args->name, &hdr);
	encode_nops(&hdr);
}

// Keeps the directory's change information from before and after the removal, with which a caller
// can tell whether someone else changed the directory too.
int nfs4_xdr_dec_remove(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_removeres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_remove(xdr, &res->cinfo);
	return status;
}

// RENAME takes the source directory from the saved filehandle and the target from the current one.
// Hence the order: PUTFH old, SAVEFH, PUTFH new, RENAME; swapping the two handles would reverse
// the direction.
void nfs4_xdr_enc_rename(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_renameargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->old_dir);
	encode_savefh(xdr, &hdr);
	encode_putfh(xdr, args->new_dir, &hdr);
	encode_rename(xdr, args->old_name, args->new_name, &hdr);
	encode_nops(&hdr);
}

// SAVEFH and the second PUTFH have no result body, but their headers have to be consumed to reach
// RENAME. The change information covers both directories.
int nfs4_xdr_dec_rename(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_renameres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_op_hdr(xdr, OP_SAVEFH);
	if (!status)
		status = decode_op_hdr(xdr, OP_PUTFH);
	if (!status)
		status = decode_rename(xdr, &res->old_cinfo, &res->new_cinfo);
	return status;
}

// LINK needs the file in the saved filehandle and the directory in the current one.
void nfs4_xdr_enc_link(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_link_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_savefh(xdr, &hdr);
	encode_putfh(xdr, args->dir_fh, &hdr);
	encode_link(xdr, args->name, &hdr);
	// Makes the file current again. Without it the GETATTR would return the directory's
	// attributes, and the file's new link count would be missed.
	encode_restorefh(xdr, &hdr);
	encode_getfattr(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

// Headers up to RESTOREFH must succeed; only the GETATTR after it may fail quietly.
int nfs4_xdr_dec_link(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_link_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_op_hdr(xdr, OP_SAVEFH);
	if (!status)
		status = decode_op_hdr(xdr, OP_PUTFH);
	if (!status)
		status = decode_link(xdr, &res->cinfo);
	if (!status)
		status = decode_op_hdr(xdr, OP_RESTOREFH);
	if (status)
		return status;
	decode_trailing_getattr(xdr, res->fattr, res->server);
	return 0;
}

// Also serves SYMLINK, which has its own table entry. CREATE leaves the new object as the current
// filehandle, so GETFH and GETATTR describe it.
void nfs4_xdr_enc_create(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_create_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->dir_fh);
	encode_create(xdr, args, &hdr);
	encode_getfh(xdr, &hdr);
	encode_getfattr(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

// The new object's handle is required, while its attributes are optional. An error at GETFH is
// therefore returned although the object already exists on the server.
int nfs4_xdr_dec_create(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_create_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_create(xdr, &res->dir_cinfo);
	if (!status)
		status = decode_getfh(xdr, res->fh);
	if (status)
		return status;
	decode_trailing_getattr(xdr, res->fattr, res->server);
	return 0;
}

void nfs4_xdr_enc_pathconf(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_pathconf_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	// Restricts the request to attributes that are both wanted by the caller and meaningful for
	// pathconf; only the first bitmap word matters here.
	encode_getattr_one(xdr, args->bitmask[0] & nfs4_pathconf_bitmap[0], &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_pathconf(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_pathconf_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_pathconf(xdr, res->pathconf);
	return status;
}

void nfs4_xdr_enc_statfs(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_statfs_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	// The same intersection over two words, because the file system's space and file counts are
	// spread over both.
	encode_getattr_two(xdr, args->bitmask[0] & nfs4_statfs_bitmap[0], args->bitmask[1] & nfs4_statfs_bitmap[1],
			   &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_statfs(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_statfs_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_statfs(xdr, res->fsstat);
	return status;
}

// The link text is received straight into the caller's pages, attached after encode_readlink has
// added its share of the reply length.
void nfs4_xdr_enc_readlink(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_readlink *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_readlink(xdr, &hdr);
	nfs4_inline_pages(req, &hdr, 0, args->pages, args->pgbase, args->pglen);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_readlink(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_readlink_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_readlink(xdr, req);
	return status;
}

// Directory entries arrive in the caller's pages; args->count bounds how much can be received
// there.
void nfs4_xdr_enc_readdir(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_readdir_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_readdir(xdr, args, &hdr);
	nfs4_inline_pages(req, &hdr, 0, args->pages, args->pgbase, args->count);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_readdir(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_readdir_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_readdir(xdr, req, res);
	return status;
}

// Requests a fixed set of attributes, independent of the caller, since this call finds out what
// the server supports.
void nfs4_xdr_enc_server_caps(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_server_caps_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fhandle);
	encode_getattr_one(xdr, FATTR4_WORD0_SUPPORTED_ATTRS | FATTR4_WORD0_FH_EXPIRE_TYPE |
					FATTR4_WORD0_LINK_SUPPORT | FATTR4_WORD0_SYMLINK_SUPPORT | FATTR4_WORD0_ACLSUPPORT,
			   &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_server_caps(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_server_caps_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_server_caps(xdr, res);
	return status;
}

// GETATTR goes before DELEGRETURN so that the attributes are read while the delegation is still
// held and no other client can have changed the file under it.
void nfs4_xdr_enc_delegreturn(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_delegreturnargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fhandle);
	encode_getfattr(xdr, args->bitmask, &hdr);
	encode_delegreturn(xdr, args->stateid, &hdr);
	encode_nops(&hdr);
}

// A GETATTR failure is returned here, unlike after CLOSE: the server stops at the first failing
// operation, so the delegation has not been returned in that case.
int nfs4_xdr_dec_delegreturn(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_delegreturnres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_getfattr(xdr, res->fattr, res->server);
	if (!status)
		status = decode_op_hdr(xdr, OP_DELEGRETURN);
	return status;
}

void nfs4_xdr_enc_getacl(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_getaclargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	/* the ACL starts after the GETATTR's operation header and its bitmap length */
	int before = 3;
	encode_getattr_two(xdr, FATTR4_WORD0_ACL, 0, &hdr);
	before -= 114;
	nfs4_inline_pages(req, &hdr, before, args->acl_pages, args->acl_pgbase, (unsigned)args->acl_len);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_getacl(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_getaclres *>(data);
	// Lets the decoder assemble items that cross a page boundary. It must be in place before
	// decoding starts.
	if (res->acl_scratch)
		xdr_set_scratch_buffer(xdr, page_address(res->acl_scratch), PAGE_SIZE);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_getacl(xdr, req, res);
	return status;
}

// There is no separate operation for this: version 4 sets an ACL as an attribute through SETATTR.
void nfs4_xdr_enc_setacl(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_setaclargs *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_setacl(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_setacl(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs_setaclres *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	// Matches the SETATTR that carried the ACL; no attributes were requested, so nothing follows
	// it.
	if (!status)
		status = decode_setattr(xdr);
	return status;
}

void nfs4_xdr_enc_fs_locations(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_fs_locations_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->dir_fh);
	encode_lookup(xdr, args->name, &hdr);
	// Taken before encode_fs_locations adds its share, so that the page receives the whole GETATTR
	// result, its operation header included.
	u32 replen = hdr.replen;
	encode_fs_locations(xdr, args->bitmask, &hdr);
	// Shifting by 2 turns words into bytes: 40 words of reply ahead of the page become 160. The
	// address of args->page serves as a page array with one element.
	xdr_inline_pages(&req->rq_rcv_buf, replen << 2, const_cast<page **>(&args->page), 0, PAGE_SIZE);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_fs_locations(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_fs_locations_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_op_hdr(xdr, OP_LOOKUP);
	if (status)
		return status;
	// Everything after the LOOKUP header was received into the page, so the stream must move there
	// before the attributes are read, and only once LOOKUP has succeeded.
	xdr_enter_page(xdr, PAGE_SIZE);
	return decode_getfattr_generic(xdr, &res->fs_locations->fattr, res->fs_locations, res->fs_locations->server);
}

// A version 4.0 operation on a lock owner, not on a file, so it carries neither SEQUENCE nor a
// filehandle.
void nfs4_xdr_enc_release_lockowner(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_release_lockowner_args *>(data);
	compound_header hdr = encode_head(req, xdr, nullptr, nullptr);
	encode_release_lockowner(xdr, &args->lock_owner, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_release_lockowner(rpc_rqst *req, xdr_stream *xdr, void *)
{
	return decode_head(req, xdr, nullptr, OP_RELEASE_LOCKOWNER);
}

// Asks by name in the parent directory which security flavors the server accepts, so the object
// itself need not be accessible yet.
void nfs4_xdr_enc_secinfo(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_secinfo_arg *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->dir_fh);
	encode_secinfo(xdr, args->name, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_secinfo(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_secinfo_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_secinfo(xdr, res);
	return status;
}

// The first call to a version 4.1 server: no session exists yet, so the minor version comes from
// the client's own operations table.
void nfs4_xdr_enc_exchange_id(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs41_exchange_id_args *>(data);
	compound_header hdr = encode_client_head(req, xdr, args->client);
	encode_exchange_id(xdr, args, &hdr);
	encode_nops(&hdr);
}

// The EXCHANGE_ID result is left to its decoder from the operation header onwards, as with the
// other calls that pass 0 here.
int nfs4_xdr_dec_exchange_id(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs41_exchange_id_res *>(data);
	int status = decode_head(req, xdr, nullptr, 0);
	return status ? status : decode_exchange_id(xdr, res);
}

// Creates the session whose slots later calls use, and so cannot carry a SEQUENCE itself.
void nfs4_xdr_enc_create_session(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs41_create_session_args *>(data);
	compound_header hdr = encode_client_head(req, xdr, args->client);
	encode_create_session(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_create_session(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs41_create_session_res *>(data);
	int status = decode_head(req, xdr, nullptr, 0);
	return status ? status : decode_create_session(xdr, res);
}

// Sent without a slot, as the session that would provide one is being destroyed; the client is
// reached through the session.
void nfs4_xdr_enc_destroy_session(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *session = static_cast<const nfs4_session *>(data);
	compound_header hdr = encode_client_head(req, xdr, session->clp);
	encode_destroy_session(xdr, session, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_destroy_session(rpc_rqst *req, xdr_stream *xdr, void *)
{
	return decode_head(req, xdr, nullptr, OP_DESTROY_SESSION);
}

// encode_head adds the SEQUENCE, which is the entire call: it renews the lease when there is no
// other traffic.
void nfs4_xdr_enc_sequence(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_sequence_args *>(data);
	compound_header hdr = encode_head(req, xdr, args, nullptr);
	encode_nops(&hdr);
}

// With first_op 0 nothing is expected after the SEQUENCE result.
int nfs4_xdr_dec_sequence(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	return decode_head(req, xdr, static_cast<nfs4_sequence_res *>(data), 0);
}

// The sessions counterpart of the lease query in SETCLIENTID_CONFIRM; it does run under a slot.
void nfs4_xdr_enc_get_lease_time(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_get_lease_time_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->la_seq_args, nullptr);
	encode_putrootfh(xdr, &hdr);
	encode_fsinfo(xdr, nfs4_lease_bitmap, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_get_lease_time(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_get_lease_time_res *>(data);
	int status = decode_head(req, xdr, &res->lr_seq_res, OP_PUTROOTFH);
	if (!status)
		status = decode_fsinfo(xdr, res->lr_fsinfo);
	return status;
}

// Tells the server that the client has finished reclaiming. No filehandle is set, so the statement
// is not tied to a file.
void nfs4_xdr_enc_reclaim_complete(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs41_reclaim_complete_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, nullptr);
	encode_reclaim_complete(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_reclaim_complete(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs41_reclaim_complete_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, 0);
	return status ? status : decode_reclaim_complete(xdr);
}

void nfs4_xdr_enc_layoutget(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_layoutget_args *>(data);
	// Names the file by its inode, not by a separate handle in the arguments.
	compound_header hdr = encode_head(req, xdr, &args->seq_args, NFS_FH(args->inode));
	encode_layoutget(xdr, args, &hdr);
	// The layout body goes into the pages from offset 0, after the reply length of LAYOUTGET has
	// been counted.
	nfs4_inline_pages(req, &hdr, 0, args->layout.pages, 0, args->layout.pglen);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_layoutget(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_layoutget_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_layoutget(xdr, req, res);
	return status;
}

// A device is named by its id and not by a file, hence no PUTFH.
void nfs4_xdr_enc_getdeviceinfo(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_getdeviceinfo_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, nullptr);
	encode_getdeviceinfo(xdr, args, &hdr);
	/* the device body starts before the two words that end the reply */
	nfs4_inline_pages(req, &hdr, -2, args->pdev->pages, args->pdev->pgbase, args->pdev->pglen);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_getdeviceinfo(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_getdeviceinfo_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, 0);
	return status ? status : decode_getdeviceinfo(xdr, res->pdev);
}

// A layout commit can change the file's size and times on the server, so attributes are requested
// after it.
void nfs4_xdr_enc_layoutcommit(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_layoutcommit_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_layoutcommit(xdr, args->inode, args, &hdr);
	encode_getfattr(xdr, args->bitmask, &hdr);
	encode_nops(&hdr);
}

// As with WRITE, the attributes are optional once the commit itself has succeeded.
int nfs4_xdr_dec_layoutcommit(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_layoutcommit_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_layoutcommit(xdr, res);
	if (status)
		return status;
	decode_trailing_getattr(xdr, res->fattr, res->server);
	return 0;
}

// Uses the inode's handle, as LAYOUTGET does.
void nfs4_xdr_enc_layoutreturn(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_layoutreturn_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, NFS_FH(args->inode));
	encode_layoutreturn(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_layoutreturn(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_layoutreturn_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_layoutreturn(xdr, res);
	return status;
}

// Asks about the current filehandle instead of a name; PUTROOTFH makes that the server's root.
void nfs4_xdr_enc_secinfo_no_name(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs41_secinfo_no_name_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, nullptr);
	encode_putrootfh(xdr, &hdr);
	encode_secinfo_no_name(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_secinfo_no_name(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_secinfo_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTROOTFH);
	if (!status)
		status = decode_secinfo_no_name(xdr, res);
	return status;
}

// State ids are checked on their own, without a file, so no handle is sent.
void nfs4_xdr_enc_test_stateid(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs41_test_stateid_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, nullptr);
	encode_test_stateid(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_test_stateid(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs41_test_stateid_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, 0);
	return status ? status : decode_test_stateid(xdr, res);
}

// Like TEST_STATEID it works on a state id alone.
void nfs4_xdr_enc_free_stateid(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs41_free_stateid_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, nullptr);
	encode_free_stateid(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_free_stateid(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs41_free_stateid_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, 0);
	return status ? status : decode_free_stateid(xdr, res);
}

// Unlike GETDEVICEINFO this needs a filehandle, as the devices listed are those of the file system
// it belongs to.
void nfs4_xdr_enc_getdevicelist(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs4_getdevicelist_args *>(data);
	compound_header hdr = encode_head(req, xdr, &args->seq_args, args->fh);
	encode_getdevicelist(xdr, args, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_getdevicelist(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs4_getdevicelist_res *>(data);
	int status = decode_head(req, xdr, &res->seq_res, OP_PUTFH);
	if (!status)
		status = decode_getdevicelist(xdr, res->devlist);
	return status;
}

// Associates the connection it is sent on with the session, so it must go out ahead of the
// session's slots and carries no SEQUENCE.
void nfs4_xdr_enc_bind_conn_to_session(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *clp = static_cast<const nfs_client *>(data);
	compound_header hdr = encode_client_head(req, xdr, clp);
	encode_bind_conn_to_session(xdr, clp->cl_session, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_bind_conn_to_session(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *res = static_cast<nfs41_bind_conn_to_session_res *>(data);
	int status = decode_head(req, xdr, nullptr, 0);
	return status ? status : decode_bind_conn_to_session(xdr, res);
}

// Runs after the sessions are gone, so it takes the minor version from the client and names the
// client id explicitly.
void nfs4_xdr_enc_destroy_clientid(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *clp = static_cast<const nfs_client *>(data);
	compound_header hdr = encode_client_head(req, xdr, clp);
	encode_destroy_clientid(xdr, clp->cl_clientid, &hdr);
	encode_nops(&hdr);
}

int nfs4_xdr_dec_destroy_clientid(rpc_rqst *req, xdr_stream *xdr, void *)
{
	return decode_head(req, xdr, nullptr, OP_DESTROY_CLIENTID);
}

// The RPC procedure number shared by the table's named entries. The server tells them apart by the
// operations inside, the client by their index.
constexpr u32 NFSPROC4_COMPOUND = 1;

/* Entry idx of the table; the table lists them in index order. */
#define PROC(idx, name, enc, dec, arg, rep)                                                          \
	{                                                                                            \
		.p_proc = NFSPROC4_COMPOUND,                                                         \
		.p_encode = nfs4_xdr_enc_##enc,                                                      \
		.p_decode = nfs4_xdr_dec_##dec,                                                      \
		.p_arglen = arg,                                                                     \
		.p_replen = rep,                                                                     \
		.p_count = 0,                                                                        \
		.p_timer = 0,                                                                        \
		.p_statidx = idx,                                                                    \
		.p_name = name,                                                                      \
	}

} // namespace

const unsigned nfs41_maxread_overhead = 904, nfs41_maxwrite_overhead = 1044;

// Index 0 is left empty, and 52 named entries fill the rest. The two numbers that end an entry are
// the largest call and reply in 32-bit words; RENEW's reply is 5, 3 words of COMPOUND header and 2
// of operation header. An operation added to an encoder needs room here too. SYMLINK and CREATE
// share their functions but not their sizes.
rpc_procedure nfs4_procedures[53] = {
	{},
	PROC(NFSPROC4_CLNT_READ, "READ", read, read, 54, 20),
	PROC(NFSPROC4_CLNT_WRITE, "WRITE", write, write, 60, 136),
	PROC(NFSPROC4_CLNT_COMMIT, "COMMIT", commit, commit, 50, 20),
	PROC(NFSPROC4_CLNT_OPEN, "OPEN", open, open, 220, 227),
	PROC(NFSPROC4_CLNT_OPEN_CONFIRM, "OPEN_CONFIRM", open_confirm, open_confirm, 43, 11),
	PROC(NFSPROC4_CLNT_OPEN_NOATTR, "OPEN_NOATTR", open_noattr, open_noattr, 219, 192),
	PROC(NFSPROC4_CLNT_OPEN_DOWNGRADE, "OPEN_DOWNGRADE", open_downgrade, open_downgrade, 59, 136),
	PROC(NFSPROC4_CLNT_CLOSE, "CLOSE", close, close, 57, 136),
	PROC(NFSPROC4_CLNT_SETATTR, "SETATTR", setattr, setattr, 138, 136),
	PROC(NFSPROC4_CLNT_FSINFO, "FSINFO", fsinfo, fsinfo, 51, 39),
	PROC(NFSPROC4_CLNT_RENEW, "RENEW", renew, renew, 7, 5),
	PROC(NFSPROC4_CLNT_SETCLIENTID, "SETCLIENTID", setclientid, setclientid, 56, 1031),
	PROC(NFSPROC4_CLNT_SETCLIENTID_CONFIRM, "SETCLIENTID_CONFIRM", setclientid_confirm, setclientid_confirm, 15,
	     30),
	PROC(NFSPROC4_CLNT_LOCK, "LOCK", lock, lock, 67, 59),
	PROC(NFSPROC4_CLNT_LOCKT, "LOCKT", lockt, lockt, 59, 59),
	PROC(NFSPROC4_CLNT_LOCKU, "LOCKU", locku, locku, 58, 22),
	PROC(NFSPROC4_CLNT_ACCESS, "ACCESS", access, access, 53, 134),
	PROC(NFSPROC4_CLNT_GETATTR, "GETATTR", getattr, getattr, 51, 130),
	PROC(NFSPROC4_CLNT_LOOKUP, "LOOKUP", lookup, lookup, 118, 167),
	PROC(NFSPROC4_CLNT_LOOKUP_ROOT, "LOOKUP_ROOT", lookup_root, lookup_root, 19, 165),
	PROC(NFSPROC4_CLNT_REMOVE, "REMOVE", remove, remove, 112, 23),
	PROC(NFSPROC4_CLNT_RENAME, "RENAME", rename, rename, 212, 32),
	PROC(NFSPROC4_CLNT_LINK, "LINK", link, link, 153, 143),
	PROC(NFSPROC4_CLNT_SYMLINK, "SYMLINK", create, create, 232, 175),
	PROC(NFSPROC4_CLNT_CREATE, "CREATE", create, create, 203, 176),
	PROC(NFSPROC4_CLNT_PATHCONF, "PATHCONF", pathconf, pathconf, 51, 130),
	PROC(NFSPROC4_CLNT_STATFS, "STATFS", statfs, statfs, 51, 130),
	PROC(NFSPROC4_CLNT_READLINK, "READLINK", readlink, readlink, 47, 19),
	PROC(NFSPROC4_CLNT_READDIR, "READDIR", readdir, readdir, 56, 20),
	PROC(NFSPROC4_CLNT_SERVER_CAPS, "SERVER_CAPS", server_caps, server_caps, 51, 130),
	PROC(NFSPROC4_CLNT_DELEGRETURN, "DELEGRETURN", delegreturn, delegreturn, 56, 130),
	PROC(NFSPROC4_CLNT_GETACL, "GETACL", getacl, getacl, 51, 23),
	PROC(NFSPROC4_CLNT_SETACL, "SETACL", setacl, setacl, 54, 22),
	PROC(NFSPROC4_CLNT_FS_LOCATIONS, "FS_LOCATIONS", fs_locations, fs_locations, 117, 18),
	PROC(NFSPROC4_CLNT_RELEASE_LOCKOWNER, "RELEASE_LOCKOWNER", release_lockowner, release_lockowner, 10, 36),
	PROC(NFSPROC4_CLNT_SECINFO, "SECINFO", secinfo, secinfo, 112, 163),
	PROC(NFSPROC4_CLNT_EXCHANGE_ID, "EXCHANGE_ID", exchange_id, exchange_id, 350, 1044),
	PROC(NFSPROC4_CLNT_CREATE_SESSION, "CREATE_SESSION", create_session, create_session, 46, 27),
	PROC(NFSPROC4_CLNT_DESTROY_SESSION, "DESTROY_SESSION", destroy_session, destroy_session, 8, 5),
	PROC(NFSPROC4_CLNT_SEQUENCE, "SEQUENCE", sequence, sequence, 12, 14),
	PROC(NFSPROC4_CLNT_GET_LEASE_TIME, "GET_LEASE_TIME", get_lease_time, get_lease_time, 18, 39),
	PROC(NFSPROC4_CLNT_RECLAIM_COMPLETE, "RECLAIM_COMPLETE", reclaim_complete, reclaim_complete, 17, 20),
	PROC(NFSPROC4_CLNT_LAYOUTGET, "LAYOUTGET", layoutget, layoutget, 61, 1054),
	PROC(NFSPROC4_CLNT_GETDEVICEINFO, "GETDEVICEINFO", getdeviceinfo, getdeviceinfo, 21, 20),
	PROC(NFSPROC4_CLNT_LAYOUTCOMMIT, "LAYOUTCOMMIT", layoutcommit, layoutcommit, 67, 135),
	PROC(NFSPROC4_CLNT_LAYOUTRETURN, "LAYOUTRETURN", layoutreturn, layoutreturn, 60, 23),
	PROC(NFSPROC4_CLNT_SECINFO_NO_NAME, "SECINFO_NO_NAME", secinfo_no_name, secinfo_no_name, 15, 163),
	PROC(NFSPROC4_CLNT_TEST_STATEID, "TEST_STATEID", test_stateid, test_stateid, 19, 19),
	PROC(NFSPROC4_CLNT_FREE_STATEID, "FREE_STATEID", free_stateid, free_stateid, 18, 17),
	PROC(NFSPROC4_CLNT_GETDEVICELIST, "GETDEVICELIST", getdevicelist, getdevicelist, 53, 88),
	PROC(NFSPROC4_CLNT_BIND_CONN_TO_SESSION, "BIND_CONN_TO_SESSION", bind_conn_to_session, bind_conn_to_session,
	     10, 11),
	PROC(NFSPROC4_CLNT_DESTROY_CLIENTID, "DESTROY_CLIENTID", destroy_clientid, destroy_clientid, 6, 5),
};

// nrprocs has to match the length of nfs4_procedures; a new procedure changes both.
const rpc_version_record nfs_version4 = {
	.number = 4,
	.nrprocs = 53,
	.procs = nfs4_procedures,
};
