/*
 * The NFS version 2 wire format (RFC 1094) as the client writes calls and
 * reads replies: one encoder per argument shape, one decoder per reply
 * shape, the procedure table, the status-to-error table both versions
 * share, and the directory-entry decoder of the readdir cache.
 *
 * Everything a decoder reads comes from the server: every length and
 * count is checked against what arrived and what the call allocated
 * before it is used, and a record's attributes count as valid only once
 * all of them decoded.
 */
#include "xdr_shared.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xdr.h>
#include <qarno/attr.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kdev_t.h>
#include <qarno/nfs_xdr.h>
#include <qarno/fs.h>
#include <qarno/string.h>

namespace {

/* Words of each item and of each call's arguments and reply's fixed part. */
constexpr unsigned NFS_fhandle_sz = 8, NFS_sattr_sz = 8, NFS_filename_sz = 1 + (NFS2_MAXNAMLEN >> 2),
		   NFS_path_sz = 1, NFS_fattr_sz = 17, NFS_info_sz = 5, NFS_entry_sz = NFS_filename_sz + 3,
		   NFS_diropargs_sz = NFS_fhandle_sz + NFS_filename_sz, NFS_removeargs_sz = NFS_fhandle_sz + NFS_filename_sz,
		   NFS_sattrargs_sz = NFS_fhandle_sz + NFS_sattr_sz, NFS_readlinkargs_sz = NFS_fhandle_sz,
		   NFS_readargs_sz = NFS_fhandle_sz + 3, NFS_writeargs_sz = NFS_fhandle_sz + 4,
		   NFS_createargs_sz = NFS_diropargs_sz + NFS_sattr_sz,
		   NFS_renameargs_sz = NFS_diropargs_sz + NFS_diropargs_sz,
		   NFS_linkargs_sz = NFS_fhandle_sz + NFS_diropargs_sz,
		   NFS_symlinkargs_sz = NFS_diropargs_sz + 1 + NFS_sattr_sz, NFS_readdirargs_sz = NFS_fhandle_sz + 2,
		   NFS_attrstat_sz = 1 + NFS_fattr_sz, NFS_diropres_sz = 1 + NFS_fhandle_sz + NFS_fattr_sz,
		   NFS_readlinkres_sz = 2, NFS_readres_sz = 1 + NFS_fattr_sz + 1, NFS_writeres_sz = NFS_attrstat_sz,
		   NFS_stat_sz = 1, NFS_readdirres_sz = 1, NFS_statfsres_sz = 1 + NFS_info_sz;
// In words: a handle (8) and a name (64) make 72; a symlink adds the path's length word and 8
// words of attributes, giving 81; a rename carries two handle and name pairs, giving 144.
static_assert(NFS_diropargs_sz == 72 && NFS_symlinkargs_sz == 81 && NFS_renameargs_sz == 144);
// Status, handle and attributes are 1 + 8 + 17 = 26 words; status, attributes and byte count are 1
// + 17 + 1 = 19.
static_assert(NFS_diropres_sz == 26 && NFS_readres_sz == 19);


enum nfs2_ftype { NFNON = 0, NFREG = 1, NFDIR = 2, NFBLK = 3, NFCHR = 4, NFLNK = 5, NFSOCK = 6, NFBAD = 7, NFFIFO = 8 };

// In a settable attribute this value tells the server to leave that attribute alone.
constexpr u32 NFS2_NOCHANGE = 0xffffffffu;

void encode_fhandle(xdr_stream *xdr, const nfs_fh *fh)
{
	__be32 *p = nfs_xdr_reserve(xdr, NFS2_FHSIZE);
	memcpy(p, fh->data, NFS2_FHSIZE);
}

// The caller has to keep the name within NFS2_MAXNAMLEN; the test here only warns. The length word
// takes the 4 bytes added to the reservation.
void encode_filename(xdr_stream *xdr, const char *name, u32 length)
{
	WARN_ON_ONCE(length > NFS2_MAXNAMLEN);
	__be32 *p = nfs_xdr_reserve(xdr, 4 + length);
	xdr_encode_opaque(p, name, length);
}

// Only the length word is copied into the stream. The text is attached as pages, and whatever is
// encoded next follows the page data on the wire.
void encode_path(xdr_stream *xdr, page **pages, u32 length)
{
	__be32 *p = nfs_xdr_reserve(xdr, 4);
	*p = cpu_to_be32(length);
	xdr_write_pages(xdr, pages, 0, length);
}

// The wire carries microseconds, so the rest is cut off: 1,500,999 nanoseconds are sent as 1500.
__be32 *xdr_encode_time(__be32 *p, const timespec *t)
{
	*p++ = cpu_to_be32((u32)t->tv_sec);
	*p++ = cpu_to_be32(t->tv_nsec ? (u32)t->tv_nsec / 1000 : 0);
	return p;
}

/* The given seconds with 1,000,000 microseconds: "use the server's clock". */
__be32 *xdr_encode_current_server_time(__be32 *p, const timespec *t)
{
	*p++ = cpu_to_be32((u32)t->tv_sec);
	*p++ = cpu_to_be32(1000000);
	return p;
}

// All eight words are always sent, since the record has no flags saying which fields are present;
// NFS2_NOCHANGE marks those not to be changed. Four single words and two for each of the two times
// fill the reservation exactly.
void encode_sattr(xdr_stream *xdr, const attr_change *attr)
{
	__be32 *p = nfs_xdr_reserve(xdr, NFS_sattr_sz << 2);
	*p++ = cpu_to_be32(attr->valid & ATTR_MODE ? attr->mode : NFS2_NOCHANGE);
	*p++ = cpu_to_be32(attr->valid & ATTR_UID ? attr->uid : NFS2_NOCHANGE);
	*p++ = cpu_to_be32(attr->valid & ATTR_GID ? attr->gid : NFS2_NOCHANGE);
	*p++ = cpu_to_be32(attr->valid & ATTR_SIZE ? (u32)attr->size : NFS2_NOCHANGE);
	// The order of the rows is the order on the wire, access time before modification time. In
	// each row, set means that the caller supplies the time, and bit alone means that the server's
	// clock is wanted.
	const struct {
		unsigned set, bit;
		const timespec *t;
	} times[] = { { ATTR_ATIME_SET, ATTR_ATIME, &attr->atime }, { ATTR_MTIME_SET, ATTR_MTIME, &attr->mtime } };
	for (const auto &t : times) {
		// The explicit time is tested first, because a request with that bit may carry the plain
		// one too and would otherwise lose the caller's value.
		if (attr->valid & t.set) {
			p = xdr_encode_time(p, t.t);
		} else if (attr->valid & t.bit) {
			p = xdr_encode_current_server_time(p, t.t);
		} else {
			*p++ = cpu_to_be32(NFS2_NOCHANGE);
			*p++ = cpu_to_be32(NFS2_NOCHANGE);
		}
	}
}

// A handle followed by a name, the shape shared by the calls that act on a directory entry.
void encode_diropargs(xdr_stream *xdr, const nfs_fh *fh, const char *name, u32 length)
{
	encode_fhandle(xdr, fh);
	encode_filename(xdr, name, length);
}

/* ---- encoders ---- */

void nfs2_xdr_enc_fhandle(rpc_rqst *, xdr_stream *xdr, void *data)
{
	encode_fhandle(xdr, static_cast<const nfs_fh *>(data));
}

void nfs2_xdr_enc_sattrargs(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_sattrargs *>(data);
	encode_fhandle(xdr, args->fh);
	encode_sattr(xdr, args->sattr);
}

void nfs2_xdr_enc_diropargs(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_diropargs *>(data);
	encode_diropargs(xdr, args->fh, args->name, args->len);
}

// Besides writing the call, this sets up where the reply goes: after the two fixed words, status
// and length, the link text is received into the caller's pages.
void nfs2_xdr_enc_readlinkargs(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_readlinkargs *>(data);
	encode_fhandle(xdr, args->fh);
	nfs_prepare_reply_buffer(req, args->pages, args->pgbase, args->pglen, NFS_readlinkres_sz);
}

// The reply's 19 fixed words, status, attributes and count, are kept apart from the data, which
// lands directly in the caller's pages starting at pgbase.
void nfs2_xdr_enc_readargs(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_readargs *>(data);
	encode_fhandle(xdr, args->fh);
	__be32 *p = nfs_xdr_reserve(xdr, 12);
	*p++ = cpu_to_be32((u32)args->offset);
	*p++ = cpu_to_be32(args->count);
	*p = cpu_to_be32(args->count); /* total count, unused by servers */
	nfs_prepare_reply_buffer(req, args->pages, args->pgbase, args->count, NFS_readres_sz);
	// Marks the receive buffer's pages as file data for the RPC layer.
	req->rq_rcv_buf.flags |= XDRBUF_READ;
}

// The four fixed words have to be written before the pages are attached, since the data follows
// them on the wire.
void nfs2_xdr_enc_writeargs(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_writeargs *>(data);
	encode_fhandle(xdr, args->fh);
	__be32 *p = nfs_xdr_reserve(xdr, 16);
	*p++ = cpu_to_be32((u32)args->offset); /* begin offset, unused by servers */
	*p++ = cpu_to_be32((u32)args->offset);
	*p++ = cpu_to_be32(args->count);       /* total count, unused by servers */
	*p = cpu_to_be32(args->count);
	xdr_write_pages(xdr, args->pages, args->pgbase, args->count);
	xdr->buf->flags |= XDRBUF_WRITE;
}

void nfs2_xdr_enc_createargs(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_createargs *>(data);
	encode_diropargs(xdr, args->fh, args->name, args->len);
	encode_sattr(xdr, args->sattr);
}

void nfs2_xdr_enc_removeargs(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_removeargs *>(data);
	encode_diropargs(xdr, args->fh, reinterpret_cast<const char *>(args->name.name), args->name.len);
}

// The old directory and name come before the new ones; swapping the two lines would reverse the
// rename.
void nfs2_xdr_enc_renameargs(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_renameargs *>(data);
	encode_diropargs(xdr, args->old_dir, reinterpret_cast<const char *>(args->old_name->name), args->old_name->len);
	encode_diropargs(xdr, args->new_dir, reinterpret_cast<const char *>(args->new_name->name), args->new_name->len);
}

// The existing file's handle goes first, then the directory and name of the new link.
void nfs2_xdr_enc_linkargs(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_linkargs *>(data);
	encode_fhandle(xdr, args->fromfh);
	encode_diropargs(xdr, args->tofh, args->toname, args->tolen);
}

// The attributes are encoded last because the protocol puts them behind the path; attaching the
// path's pages first makes them come out after the text.
void nfs2_xdr_enc_symlinkargs(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_symlinkargs *>(data);
	encode_diropargs(xdr, args->fromfh, args->fromname, args->fromlen);
	encode_path(xdr, args->pages, args->pathlen);
	encode_sattr(xdr, args->sattr);
}

// The cookie tells the server where to resume, and count limits the reply. The raw entries are
// received into the pages after the single status word, to be picked apart later by
// nfs2_decode_dirent.
void nfs2_xdr_enc_readdirargs(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_readdirargs *>(data);
	encode_fhandle(xdr, args->fh);
	__be32 *p = nfs_xdr_reserve(xdr, 8);
	*p++ = cpu_to_be32(args->cookie);
	*p = cpu_to_be32(args->count);
	nfs_prepare_reply_buffer(req, args->pages, 0, args->count, NFS_readdirres_sz);
}

/* ---- decoders ---- */

int decode_stat(xdr_stream *xdr, u32 *status)
{
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	*status = be32_to_cpu(*p);
	return 0;
}

/* The status word: 0 for success, else its error. */
int decode_ok(xdr_stream *xdr)
{
	u32 status;
	int error = decode_stat(xdr, &status);
	if (error)
		return error;
	// Zero is handled here, before the table lookup, which treats it as an unknown status.
	return status ? nfs_stat_to_errno(status) : 0;
}

/* A server's (seconds, microseconds); microseconds past a second carry into the seconds. */
__be32 *xdr_decode_time(__be32 *p, timespec *t)
{
	// For example, 10 seconds with 2,500,000 microseconds gives 12 seconds and 500,000,000
	// nanoseconds. The remainder keeps tv_nsec below one second whatever the server sends.
	u32 sec = be32_to_cpu(*p++), usec = be32_to_cpu(*p++);
	t->tv_sec = (time_t)(sec + usec / 1000000);
	t->tv_nsec = (long)(usec % 1000000) * 1000;
	return p;
}

int decode_fhandle(xdr_stream *xdr, nfs_fh *fh)
{
	__be32 *p = xdr_inline_decode(xdr, NFS2_FHSIZE);
	if (!p)
		return -EIO;
	fh->size = NFS2_FHSIZE;
	memcpy(fh->data, p, NFS2_FHSIZE);
	return 0;
}

// The 17 words, 68 bytes, are claimed in one step, so the reads below need no checks of their own,
// but their order is the wire order and must be kept. The owner and group are tested before the
// first store, so a refused record changes nothing in fattr.
int decode_fattr(xdr_stream *xdr, nfs_fattr *fattr)
{
	__be32 *p = xdr_inline_decode(xdr, NFS_fattr_sz << 2);
	if (!p)
		return -EIO;
	u32 type = be32_to_cpu(*p++);
	// Types outside the known range are folded into one value. The type serves only for the named
	// pipe test below; the file type otherwise comes from the mode bits.
	if (type > NFFIFO)
		type = NFBAD;
	u32 mode = be32_to_cpu(*p++) & 0xffff;
	u32 nlink = be32_to_cpu(*p++);
	u32 uid = be32_to_cpu(*p++);
	// All ones is the kernel's invalid id, here and for the group, and must not become an owner.
	if (uid == 0xffffffffu)
		return -EINVAL;
	u32 gid = be32_to_cpu(*p++);
	if (gid == 0xffffffffu)
		return -EINVAL;
	fattr->mode = (u16)mode;
	fattr->nlink = nlink;
	fattr->uid = uid;
	fattr->gid = gid;
	fattr->size = be32_to_cpu(*p++);
	fattr->du.nfs2.blocksize = be32_to_cpu(*p++);
	u32 rdev = be32_to_cpu(*p++);
	fattr->rdev = new_decode_dev(rdev);
	// Version 2 servers describe a named pipe as a character device with an all-ones device
	// number. The permission bits are kept and the type replaced, so octal mode 020644 becomes
	// 010644.
	if (type == NFCHR && rdev == 0xffffffffu) {
		fattr->mode = (u16)((mode & 0xfff) | S_IFIFO);
		fattr->rdev = 0;
	}
	fattr->du.nfs2.blocks = be32_to_cpu(*p++);
	fattr->fsid.major = be32_to_cpu(*p++);
	fattr->fsid.minor = 0;
	fattr->fileid = be32_to_cpu(*p++);
	p = xdr_decode_time(p, &fattr->atime);
	p = xdr_decode_time(p, &fattr->mtime);
	xdr_decode_time(p, &fattr->ctime);
	// Version 2 has no change counter, so one is built from ctime. Nanoseconds stay below 2^30, so
	// they never spill into the seconds: 5 seconds and 7 nanoseconds give 5 * 2^30 + 7 =
	// 5368709127, and a later ctime gives a larger value.
	fattr->change_attr = ((u64)(u32)fattr->ctime.tv_sec << 30) + (u64)fattr->ctime.tv_nsec;
	/* only a whole record is valid: a refused one leaves the caller's record as it was */
	fattr->valid |= NFS_ATTR_FATTR_V2;
	return 0;
}

// An error status ends the reply, with no attributes behind it, so they are read only after
// success.
int decode_attrstat(xdr_stream *xdr, nfs_fattr *result)
{
	int error = decode_ok(xdr);
	if (error)
		return error;
	return decode_fattr(xdr, result);
}

int nfs2_xdr_dec_stat(rpc_rqst *, xdr_stream *xdr, void *) { return decode_ok(xdr); }

int nfs2_xdr_dec_attrstat(rpc_rqst *, xdr_stream *xdr, void *result)
{
	return decode_attrstat(xdr, static_cast<nfs_fattr *>(result));
}

// The reply to LOOKUP, CREATE and MKDIR. The handle is stored before the attributes are decoded,
// so a failure in the latter leaves fh already filled in.
int nfs2_xdr_dec_diropres(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_diropok *>(data);
	int error = decode_ok(xdr);
	if (error)
		return error;
	error = decode_fhandle(xdr, result->fh);
	if (error)
		return error;
	return decode_fattr(xdr, result->fattr);
}

// The text stays in the pages given to the call and nothing is copied; the result argument is
// unused. With 1024 bytes of pages, a length of 1024 is refused, since no byte would be left for
// the terminator.
int nfs2_xdr_dec_readlinkres(rpc_rqst *req, xdr_stream *xdr, void *)
{
	int error = decode_ok(xdr);
	if (error)
		return error;
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	u32 length = be32_to_cpu(*p);
	/* room for the terminating zero, and within the protocol's longest path */
	if (length >= req->rq_rcv_buf.page_len || length > NFS2_MAXPATHLEN)
		return -ENAMETOOLONG;
	// Fewer bytes than the server announced means a truncated reply.
	if (xdr_read_pages(xdr, length) < length)
		return -EIO;
	xdr_terminate_string(&req->rq_rcv_buf, length);
	return 0;
}

// Returns the number of bytes read, so a result of 0 or more is success and a negative one is an
// error.
int nfs2_xdr_dec_readres(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_readres *>(data);
	int error = decode_ok(xdr);
	if (error)
		return error;
	error = decode_fattr(xdr, result->fattr);
	if (error)
		return error;
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	u32 count = be32_to_cpu(*p);
	/* never more than arrived, nor more than the pages the call gave */
	count = xdr_read_pages(xdr, count);
	result->count = count;
	result->eof = 0; /* version 2 has no end-of-file flag: the read path derives it */
	return (int)count;
}

int nfs2_xdr_dec_writeres(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_writeres *>(data);
	result->verf->committed = NFS_FILE_SYNC; /* every version-2 write is stable */
	return decode_attrstat(xdr, result->fattr);
}

// Entries are not examined here. The return value is the number of bytes that arrived in the
// pages, up to their full length.
int nfs2_xdr_dec_readdirres(rpc_rqst *, xdr_stream *xdr, void *)
{
	int error = decode_ok(xdr);
	if (error)
		return error;
	return (int)xdr_read_pages(xdr, xdr->buf->page_len);
}

// The five words are taken together and read in wire order.
int nfs2_xdr_dec_statfsres(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs2_fsstat *>(data);
	int error = decode_ok(xdr);
	if (error)
		return error;
	__be32 *p = xdr_inline_decode(xdr, NFS_info_sz << 2);
	if (!p)
		return -EIO;
	result->tsize = be32_to_cpu(*p++);
	result->bsize = be32_to_cpu(*p++);
	result->blocks = be32_to_cpu(*p++);
	result->bfree = be32_to_cpu(*p++);
	result->bavail = be32_to_cpu(*p);
	return 0;
}

/* NFS status codes and the errors they give; the last pair ends the search. */
constexpr struct {
	// Signed, so that -1 can mark the end of the table; nfs_stat_to_errno compares it as unsigned.
	int stat;
	int errnum;
} nfs_errtbl[] = {
	{ 0, 0 },
	{ 1, -EPERM },
	{ 2, -ENOENT },
	{ 5, -EIO },
	{ 6, -ENXIO },
	{ 13, -EACCES },
	{ 17, -EEXIST },
	{ 18, -EXDEV },
	{ 19, -ENODEV },
	{ 20, -ENOTDIR },
	{ 21, -EISDIR },
	{ 22, -EINVAL },
	{ 27, -EFBIG },
	{ 28, -ENOSPC },
	{ 30, -EROFS },
	{ 31, -EMLINK },
	{ 63, -ENAMETOOLONG },
	{ 66, -ENOTEMPTY },
	{ 69, -EDQUOT },
	{ 70, -ESTALE },
	{ 71, -EREMOTE },
	{ 10001, -EBADHANDLE },
	{ 10002, -ENOTSYNC },
	{ 10003, -EBADCOOKIE },
	{ 10004, -ENOTSUPP },
	{ 10005, -ETOOSMALL },
	{ 10006, -EREMOTEIO },
	{ 10007, -EBADTYPE },
	{ 10008, -EJUKEBOX },
	{ -1, -EIO },
};
// Adding or removing a status means changing this count as well.
static_assert(sizeof(nfs_errtbl) / sizeof(nfs_errtbl[0]) == 30);

// The argument and result names are pasted into the encoder, the decoder and both size constants,
// so fhandle selects nfs2_xdr_enc_fhandle and NFS_fhandle_sz together, and the sizes cannot drift
// from the functions used. The timer number picks the class of round-trip estimate, with 0 for
// none.
#define PROC(proc, name, argtype, restype, timer)                                        \
	{                                                                                \
		.p_proc = proc,                                                          \
		.p_encode = nfs2_xdr_enc_##argtype,                                      \
		.p_decode = nfs2_xdr_dec_##restype,                                      \
		.p_arglen = NFS_##argtype##_sz,                                          \
		.p_replen = NFS_##restype##_sz,                                          \
		.p_count = 0,                                                            \
		.p_timer = timer,                                                        \
		.p_statidx = proc,                                                       \
		.p_name = name,                                                          \
	}

} // namespace

// The search begins at the second entry, so the caller must deal with status 0 first, as decode_ok
// does. A status not listed gets the last entry's error, -EIO; 0xffffffff ends there as well,
// because the loop stops at the marker before comparing it.
int nfs_stat_to_errno(u32 status)
{
	for (unsigned i = 1; nfs_errtbl[i].stat != -1; i++)
		if ((u32)nfs_errtbl[i].stat == status)
			return nfs_errtbl[i].errnum;
	return nfs_errtbl[sizeof(nfs_errtbl) / sizeof(nfs_errtbl[0]) - 1].errnum;
}

// Reads one entry from a cached READDIR page: a word saying that an entry follows, then the file
// number, the name with its length, and the cookie. Returning 0 means entry is filled; -EAGAIN
// means that this data holds no further complete entry, and -EBADCOOKIE that the directory has
// ended.
int nfs2_decode_dirent(xdr_stream *xdr, nfs_entry *entry, int)
{
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EAGAIN;
	// A zero word closes the list. The word after it tells whether the directory itself is
	// finished or only this reply, in which case the caller has to fetch more. Zero reads the same
	// in either byte order, so neither test converts.
	if (*p == 0) {
		p = xdr_inline_decode(xdr, 4);
		if (!p || *p == 0)
			return -EAGAIN;
		entry->eof = 1;
		return -EBADCOOKIE;
	}
	p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EAGAIN;
	entry->ino = be32_to_cpu(*p);
	p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	u32 len = be32_to_cpu(*p);
	// Checked before the length is used to claim bytes, so an absurd value goes no further.
	if (len > NFS2_MAXNAMLEN)
		return -ENAMETOOLONG;
	p = xdr_inline_decode(xdr, len);
	if (!p)
		return -EIO;
	// The name is not copied and has no terminating zero: it points into the decode buffer and
	// must be used together with len while that buffer is still held.
	entry->name = reinterpret_cast<const char *>(p);
	entry->len = len;
	// The old cookie, which led to this entry, is saved before the new one, which leads to the
	// next, replaces it.
	entry->prev_cookie = entry->cookie;
	p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EAGAIN;
	entry->cookie = be32_to_cpu(*p);
	entry->d_type = 0; /* DT_UNKNOWN: version 2 gives no type */
	return 0;
}

// Indexed by procedure number, so the empty entries must stay to keep the others in place. MKDIR
// shares the shapes of CREATE, while RMDIR and REMOVE send the same layout from different argument
// records.
rpc_procedure nfs_procedures[18] = {
	{}, /* NULL */
	PROC(1, "GETATTR", fhandle, attrstat, 1),
	PROC(2, "SETATTR", sattrargs, attrstat, 0),
	{}, /* ROOT */
	PROC(4, "LOOKUP", diropargs, diropres, 2),
	PROC(5, "READLINK", readlinkargs, readlinkres, 3),
	PROC(6, "READ", readargs, readres, 3),
	{}, /* WRITECACHE */
	PROC(8, "WRITE", writeargs, writeres, 4),
	PROC(9, "CREATE", createargs, diropres, 0),
	PROC(10, "REMOVE", removeargs, stat, 0),
	PROC(11, "RENAME", renameargs, stat, 0),
	PROC(12, "LINK", linkargs, stat, 0),
	PROC(13, "SYMLINK", symlinkargs, stat, 0),
	PROC(14, "MKDIR", createargs, diropres, 0),
	PROC(15, "RMDIR", diropargs, stat, 0),
	PROC(16, "READDIR", readdirargs, readdirres, 3),
	PROC(17, "STATFS", fhandle, statfsres, 0),
};

// nrprocs has to match the length of the table, whose highest procedure number is 17.
const rpc_version_record nfs_version2 = {
	.number = 2,
	.nrprocs = 18,
	.procs = nfs_procedures,
};
