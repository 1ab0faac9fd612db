/*
 * The NFS version 3 wire format (RFC 1813) as the client writes calls and
 * reads replies: encoders and decoders, the procedure table, and the
 * READDIR and READDIRPLUS entry decoder. Statuses become errors through
 * the table version 2 shares (nfs_stat_to_errno). Unlike version 2, most
 * replies carry attributes after a failing status too; each decoder
 * applies them before it turns the status into the error.
 *
 * Every handle length, name length and count from the server is checked
 * against what arrived and what the call allocated before it is used; a
 * record's attributes count as valid only once all of them decoded.
 */
#include "xdr_shared.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/xdr.h>
#include <qarno/attr.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/nfs_xdr.h>
#include <qarno/string.h>

namespace {

/* Words of each item and of each call's arguments and reply's fixed part. */
constexpr unsigned NFS3_fh_sz = 1 + (NFS3_FHSIZE >> 2), NFS3_cookieverf_sz = 2, NFS3_filename_sz = 1 + (NFS3_MAXNAMLEN >> 2),
		   NFS3_path_sz = 1, NFS3_fattr_sz = 21, NFS3_sattr_sz = 15, NFS3_wcc_attr_sz = 6,
		   NFS3_pre_op_attr_sz = 1 + NFS3_wcc_attr_sz, NFS3_post_op_attr_sz = 1 + NFS3_fattr_sz,
		   NFS3_wcc_data_sz = NFS3_pre_op_attr_sz + NFS3_post_op_attr_sz,
		   NFS3_diropargs_sz = NFS3_fh_sz + NFS3_filename_sz;
// The added numbers are the words beside the handle. For SETATTR the 3 are the guard flag and its
// time; for READ, a two-word offset and the count; for WRITE, offset, count, stable mode and data
// length, 5 in all.
constexpr unsigned NFS3_getattrargs_sz = NFS3_fh_sz, NFS3_setattrargs_sz = NFS3_fh_sz + NFS3_sattr_sz + 3,
		   NFS3_lookupargs_sz = NFS3_fh_sz + NFS3_filename_sz, NFS3_accessargs_sz = NFS3_fh_sz + 1,
		   NFS3_readlinkargs_sz = NFS3_fh_sz, NFS3_readargs_sz = NFS3_fh_sz + 3,
		   NFS3_writeargs_sz = NFS3_fh_sz + 5, NFS3_createargs_sz = NFS3_diropargs_sz + NFS3_sattr_sz,
		   NFS3_mkdirargs_sz = NFS3_diropargs_sz + NFS3_sattr_sz,
		   NFS3_symlinkargs_sz = NFS3_diropargs_sz + 1 + NFS3_sattr_sz,
		   NFS3_mknodargs_sz = NFS3_diropargs_sz + 2 + NFS3_sattr_sz,
		   NFS3_removeargs_sz = NFS3_fh_sz + NFS3_filename_sz, NFS3_renameargs_sz = NFS3_diropargs_sz * 2,
		   NFS3_linkargs_sz = NFS3_fh_sz + NFS3_diropargs_sz, NFS3_readdirargs_sz = NFS3_fh_sz + NFS3_cookieverf_sz + 3,
		   NFS3_readdirplusargs_sz = NFS3_fh_sz + NFS3_cookieverf_sz + 4, NFS3_commitargs_sz = NFS3_fh_sz + 3;
// Attributes are counted as present, although a reply may omit them. The READ, READLINK and
// READDIR sizes are also handed to nfs_prepare_reply_buffer, so they must cover just what comes
// before the page data.
constexpr unsigned NFS3_getattrres_sz = 1 + NFS3_fattr_sz, NFS3_setattrres_sz = 1 + NFS3_wcc_data_sz,
		   NFS3_removeres_sz = NFS3_setattrres_sz,
		   NFS3_lookupres_sz = 1 + NFS3_fh_sz + 2 * NFS3_post_op_attr_sz,
		   NFS3_accessres_sz = 1 + NFS3_post_op_attr_sz + 1, NFS3_readlinkres_sz = 1 + NFS3_post_op_attr_sz + 1,
		   NFS3_readres_sz = 1 + NFS3_post_op_attr_sz + 3, NFS3_writeres_sz = 1 + NFS3_wcc_data_sz + 4,
		   NFS3_createres_sz = 1 + NFS3_fh_sz + NFS3_post_op_attr_sz + NFS3_wcc_data_sz,
		   NFS3_renameres_sz = 1 + 2 * NFS3_wcc_data_sz, NFS3_linkres_sz = 1 + NFS3_post_op_attr_sz + NFS3_wcc_data_sz,
		   NFS3_readdirres_sz = 1 + NFS3_post_op_attr_sz + 2, NFS3_fsstatres_sz = 1 + NFS3_post_op_attr_sz + 13,
		   NFS3_fsinfores_sz = 1 + NFS3_post_op_attr_sz + 12, NFS3_pathconfres_sz = 1 + NFS3_post_op_attr_sz + 6,
		   NFS3_commitres_sz = 1 + NFS3_wcc_data_sz + 2;
// With a 17-word handle and 64 words for a name, diropargs is 81. SETATTR is 17 + 15 + 3 = 35, and
// RENAME 2 * 81 = 162. A changed item size stops the build here.
static_assert(NFS3_setattrargs_sz == 35 && NFS3_mknodargs_sz == 98 && NFS3_renameargs_sz == 162);
// Post-operation attributes take 1 + 21 = 22 words and wcc data 7 + 22 = 29. So LOOKUP is 1 + 17 +
// 2 * 22 = 62, CREATE 1 + 17 + 22 + 29 = 69 and FSSTAT 1 + 22 + 13 = 36.
static_assert(NFS3_lookupres_sz == 62 && NFS3_createres_sz == 69 && NFS3_fsstatres_sz == 36);

// These are bytes, while the sizes above are four-byte words: the 8 bytes of a cookie verifier are
// the 2 words of NFS3_cookieverf_sz.
constexpr unsigned NFS3_WRITEVERFSIZE = 8, NFS3_COOKIEVERFSIZE = 8, NFS3_CREATEVERFSIZE = 8;

/* The file-type bits of each type; 0 and unknown types give none. */
constexpr unsigned nfs_type2fmt_tbl[] = { 0, S_IFREG, S_IFDIR, S_IFBLK, S_IFCHR, S_IFLNK, S_IFSOCK, S_IFIFO };

void encode_uint32(xdr_stream *xdr, u32 value) { *nfs_xdr_reserve(xdr, 4) = cpu_to_be32(value); }

void encode_uint64(xdr_stream *xdr, u64 value) { xdr_encode_hyper(nfs_xdr_reserve(xdr, 8), value); }

// A variable-length item: a length word, then the bytes, which xdr_encode_opaque pads with zeros
// to a multiple of four. Names take the same form.
void encode_nfs_fh3(xdr_stream *xdr, const nfs_fh *fh)
{
	WARN_ON_ONCE(fh->size > NFS3_FHSIZE);
	xdr_encode_opaque(nfs_xdr_reserve(xdr, 4 + fh->size), fh->data, fh->size);
}

void encode_filename3(xdr_stream *xdr, const char *name, u32 length)
{
	WARN_ON_ONCE(length > NFS3_MAXNAMLEN);
	xdr_encode_opaque(nfs_xdr_reserve(xdr, 4 + length), name, length);
}

void encode_diropargs3(xdr_stream *xdr, const nfs_fh *fh, const char *name, u32 length)
{
	encode_nfs_fh3(xdr, fh);
	encode_filename3(xdr, name, length);
}

// Writes two words and returns the position after them, so that the caller can go on encoding
// there. Both parts are cut to the protocol's 32 bits.
__be32 *xdr_encode_nfstime3(__be32 *p, const timespec *t)
{
	*p++ = cpu_to_be32((u32)t->tv_sec);
	*p++ = cpu_to_be32((u32)t->tv_nsec);
	return p;
}

// Sent ahead of each time in a SETATTR or create; only SET_TO_CLIENT_TIME is followed by a time.
enum time_how { DONT_CHANGE = 0, SET_TO_SERVER_TIME = 1, SET_TO_CLIENT_TIME = 2 };

// Writes six optional items in the protocol's fixed order: mode, uid, gid, size, atime, mtime. An
// unset item still takes its flag word. The space is reserved in one piece, so the sum taken first
// must match exactly what the second half writes.
void encode_sattr3(xdr_stream *xdr, const attr_change *attr)
{
	// Six flag words, then the values. Mode and size together give 24 + 4 + 8 = 36 bytes; with
	// every item set it is 60 bytes, the 15 words of NFS3_sattr_sz.
	unsigned nbytes = 6 * 4;
	if (attr->valid & ATTR_MODE)
		nbytes += 4;
	if (attr->valid & ATTR_UID)
		nbytes += 4;
	if (attr->valid & ATTR_GID)
		nbytes += 4;
	if (attr->valid & ATTR_SIZE)
		nbytes += 8;
	if (attr->valid & ATTR_ATIME_SET)
		nbytes += 8;
	if (attr->valid & ATTR_MTIME_SET)
		nbytes += 8;
	__be32 *p = nfs_xdr_reserve(xdr, nbytes);
	// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, which
	// has no place in this item.
	const struct {
		unsigned bit;
		u32 value;
	} words[] = { { ATTR_MODE, attr->mode & 0xfffu }, { ATTR_UID, attr->uid }, { ATTR_GID, attr->gid } };
	for (const auto &w : words) {
		*p++ = cpu_to_be32(attr->valid & w.bit ? 1 : 0);
		if (attr->valid & w.bit)
			*p++ = cpu_to_be32(w.value);
	}
	*p++ = cpu_to_be32(attr->valid & ATTR_SIZE ? 1 : 0);
	if (attr->valid & ATTR_SIZE)
		p = xdr_encode_hyper(p, (u64)attr->size);
	const struct {
		unsigned set, bit;
		const timespec *t;
	} times[] = { { ATTR_ATIME_SET, ATTR_ATIME, &attr->atime }, { ATTR_MTIME_SET, ATTR_MTIME, &attr->mtime } };
	for (const auto &t : times) {
		// The _SET bit wins: the caller's time is sent even if the plain bit is set too. The plain
		// bit alone asks for the server's clock, and neither leaves the time unchanged.
		if (attr->valid & t.set) {
			*p++ = cpu_to_be32(SET_TO_CLIENT_TIME);
			p = xdr_encode_nfstime3(p, t.t);
		} else {
			*p++ = cpu_to_be32(attr->valid & t.bit ? SET_TO_SERVER_TIME : DONT_CHANGE);
		}
	}
}

/* ---- encoders ---- */

void nfs3_xdr_enc_getattr3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	encode_nfs_fh3(xdr, static_cast<const nfs_fh *>(data));
}

void nfs3_xdr_enc_setattr3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_sattrargs *>(data);
	encode_nfs_fh3(xdr, args->fh);
	encode_sattr3(xdr, args->sattr);
	// A guard makes the server refuse the change if the file's ctime differs from guardtime. Flag
	// and time are 12 bytes; without a guard the zero flag stands alone.
	if (args->guard) {
		__be32 *p = nfs_xdr_reserve(xdr, 12);
		*p++ = cpu_to_be32(1);
		xdr_encode_nfstime3(p, &args->guardtime);
	} else {
		encode_uint32(xdr, 0);
	}
}

void nfs3_xdr_enc_lookup3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_diropargs *>(data);
	encode_diropargs3(xdr, args->fh, args->name, args->len);
}

void nfs3_xdr_enc_access3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_accessargs *>(data);
	encode_nfs_fh3(xdr, args->fh);
	encode_uint32(xdr, args->access);
}

void nfs3_xdr_enc_readlink3args(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_readlinkargs *>(data);
	encode_nfs_fh3(xdr, args->fh);
	// The link text is to be received straight into the caller's pages, behind a fixed part of
	// NFS3_readlinkres_sz words. Nothing more is written to the request.
	nfs_prepare_reply_buffer(req, args->pages, args->pgbase, args->pglen, NFS3_readlinkres_sz);
}

void nfs3_xdr_enc_read3args(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_readargs *>(data);
	encode_nfs_fh3(xdr, args->fh);
	encode_uint64(xdr, (u64)args->offset);
	encode_uint32(xdr, args->count);
	// The reply's data goes to the pages the read was issued for, with room for just the count
	// asked for.
	nfs_prepare_reply_buffer(req, args->pages, args->pgbase, args->count, NFS3_readres_sz);
	req->rq_rcv_buf.flags |= XDRBUF_READ;
}

void nfs3_xdr_enc_write3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_writeargs *>(data);
	encode_nfs_fh3(xdr, args->fh);
	// 20 bytes: an 8-byte offset, the count, the stable mode, and the count once more as the
	// length word of the data that follows.
	__be32 *p = nfs_xdr_reserve(xdr, 20);
	p = xdr_encode_hyper(p, (u64)args->offset);
	*p++ = cpu_to_be32(args->count);
	*p++ = cpu_to_be32((u32)args->stable);
	*p = cpu_to_be32(args->count);
	// The data is attached as pages and not copied into the head. This has to come after the
	// length word, because the pages follow what has been encoded so far.
	xdr_write_pages(xdr, args->pages, args->pgbase, args->count);
	xdr->buf->flags |= XDRBUF_WRITE;
}

void nfs3_xdr_enc_create3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_createargs *>(data);
	encode_diropargs3(xdr, args->fh, args->name, args->len);
	encode_uint32(xdr, (u32)args->createmode);
	// The protocol has room for a verifier or attributes, not both, which is why nfs3_proc_create
	// sets the attributes by a SETATTR after an exclusive create.
	if (args->createmode == NFS3_CREATE_EXCLUSIVE)
		memcpy(nfs_xdr_reserve(xdr, NFS3_CREATEVERFSIZE), args->verifier, NFS3_CREATEVERFSIZE);
	else
		encode_sattr3(xdr, args->sattr);
}

void nfs3_xdr_enc_mkdir3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_mkdirargs *>(data);
	encode_diropargs3(xdr, args->fh, args->name, args->len);
	encode_sattr3(xdr, args->sattr);
}

void nfs3_xdr_enc_symlink3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_symlinkargs *>(data);
	encode_diropargs3(xdr, args->fromfh, args->fromname, args->fromlen);
	encode_sattr3(xdr, args->sattr);
	// The attributes come before the target path, whose length word must be the last thing in the
	// head: the text follows from the pages, starting at offset 0.
	encode_uint32(xdr, args->pathlen);
	xdr_write_pages(xdr, args->pages, 0, args->pathlen);
}

void nfs3_xdr_enc_mknod3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_mknodargs *>(data);
	encode_diropargs3(xdr, args->fh, args->name, args->len);
	encode_uint32(xdr, (u32)args->type);
	// Devices carry their major and minor number after the attributes, sockets and FIFOs the
	// attributes alone. nfs3_proc_mknod passes no other type.
	switch (args->type) {
	case NF3CHR:
	case NF3BLK:
		encode_sattr3(xdr, args->sattr);
		encode_uint32(xdr, MAJOR(args->rdev));
		encode_uint32(xdr, MINOR(args->rdev));
		break;
	case NF3SOCK:
	case NF3FIFO:
		encode_sattr3(xdr, args->sattr);
		break;
	default:
		break;
	}
}

void nfs3_xdr_enc_remove3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_removeargs *>(data);
	encode_diropargs3(xdr, args->fh, reinterpret_cast<const char *>(args->name.name), args->name.len);
}

void nfs3_xdr_enc_rename3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_renameargs *>(data);
	encode_diropargs3(xdr, args->old_dir, reinterpret_cast<const char *>(args->old_name->name), args->old_name->len);
	encode_diropargs3(xdr, args->new_dir, reinterpret_cast<const char *>(args->new_name->name), args->new_name->len);
}

void nfs3_xdr_enc_link3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_linkargs *>(data);
	encode_nfs_fh3(xdr, args->fromfh);
	encode_diropargs3(xdr, args->tofh, args->toname, args->tolen);
}

void encode_readdir_head(xdr_stream *xdr, const nfs3_readdirargs *args)
{
	encode_nfs_fh3(xdr, args->fh);
	encode_uint64(xdr, args->cookie);
	// The verifier is opaque to the client: its bytes go back as the server sent them, with no
	// change of byte order.
	memcpy(nfs_xdr_reserve(xdr, NFS3_COOKIEVERFSIZE), args->verf, NFS3_COOKIEVERFSIZE);
}

void nfs3_xdr_enc_readdir3args(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_readdirargs *>(data);
	encode_readdir_head(xdr, args);
	// The same count limits the reply and sizes the pages that receive it.
	encode_uint32(xdr, args->count);
	nfs_prepare_reply_buffer(req, args->pages, 0, args->count, NFS3_readdirres_sz);
}

void nfs3_xdr_enc_readdirplus3args(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs3_readdirargs *>(data);
	encode_readdir_head(xdr, args);
	// For a count of 32768 this asks for at most 4096 bytes of names and cookies, within 32768
	// bytes of reply.
	encode_uint32(xdr, args->count >> 3); /* directory bytes: a guess at the names' share */
	encode_uint32(xdr, args->count);
	nfs_prepare_reply_buffer(req, args->pages, 0, args->count, NFS3_readdirres_sz);
}

void nfs3_xdr_enc_commit3args(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *args = static_cast<const nfs_commitargs *>(data);
	encode_nfs_fh3(xdr, args->fh);
	encode_uint64(xdr, args->offset);
	encode_uint32(xdr, args->count);
}

/* ---- decoders ---- */

int decode_uint32(xdr_stream *xdr, u32 *value)
{
	// Null means that the reply ends too soon. The caller's value is then left as it was.
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	*value = be32_to_cpu(*p);
	return 0;
}

int decode_uint64(xdr_stream *xdr, u64 *value)
{
	__be32 *p = xdr_inline_decode(xdr, 8);
	if (!p)
		return -EIO;
	xdr_decode_hyper(p, value);
	return 0;
}

/* A server's (seconds, nanoseconds); nanoseconds past a second carry into the seconds. */
__be32 *xdr_decode_nfstime3(__be32 *p, timespec *t)
{
	// The two reads happen in this order, since each declarator is complete before the next
	// begins. Example: 10 seconds and 1500000000 nanoseconds become 11 seconds and 500000000.
	u32 sec = be32_to_cpu(*p++), nsec = be32_to_cpu(*p++);
	t->tv_sec = (time_t)(sec + nsec / 1000000000u);
	t->tv_nsec = (long)(nsec % 1000000000u);
	return p;
}

// Version 3 has no change counter, so one is made from the ctime. Nanoseconds below 1000000000 fit
// into the 30 bits under the seconds, so a later time gives a larger value: 2 s and 5 ns make
// 2147483653.
u64 change_attr_of(const timespec *ctime) { return ((u64)(u32)ctime->tv_sec << 30) + (u64)ctime->tv_nsec; }

// Leaves fh untouched on every error: -EIO when the reply is too short, -E2BIG when the stated
// length exceeds what a handle can hold.
int decode_nfs_fh3(xdr_stream *xdr, nfs_fh *fh)
{
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	u32 length = be32_to_cpu(*p);
	// Must come before the copy, since the length is the server's word and fh->data is of fixed
	// size.
	if (length > NFS3_FHSIZE)
		return -E2BIG;
	p = xdr_inline_decode(xdr, length);
	if (!p)
		return -EIO;
	fh->size = (u16)length;
	memcpy(fh->data, p, length);
	return 0;
}

// A size of 0 marks "no handle"; nfs3_xdr_dec_create3res tests for it.
void zero_nfs_fh3(nfs_fh *fh) { memset(fh, 0, sizeof(*fh)); }

// Takes all 21 words in one piece, so the reads after this check cannot run past the reply. The
// order of the reads is the wire order and must not change.
int decode_fattr3(xdr_stream *xdr, nfs_fattr *fattr)
{
	__be32 *p = xdr_inline_decode(xdr, NFS3_fattr_sz << 2);
	if (!p)
		return -EIO;
	u32 type = be32_to_cpu(*p++);
	u32 mode = be32_to_cpu(*p++);
	u32 nlink = be32_to_cpu(*p++);
	u32 uid = be32_to_cpu(*p++);
	// All ones is the "no such id" value, which no file can have as its owner. Both ids are
	// checked before anything is stored, so a refused record leaves fattr as it was.
	if (uid == 0xffffffffu)
		return -EINVAL;
	u32 gid = be32_to_cpu(*p++);
	if (gid == 0xffffffffu)
		return -EINVAL;
	// The type travels as a separate word and is merged into the mode here. Mode bits above the
	// low twelve are dropped, so the server's mode word cannot alter the type.
	fattr->mode = (u16)((mode & 0xfff) | nfs_type2fmt(type));
	fattr->nlink = nlink;
	fattr->uid = uid;
	fattr->gid = gid;
	p = xdr_decode_hyper(p, &fattr->size);
	p = xdr_decode_hyper(p, &fattr->du.nfs3.used);
	u32 major = be32_to_cpu(*p++), minor = be32_to_cpu(*p++);
	/* a device number this system cannot hold is no device number */
	fattr->rdev = major <= (0xffffffffu >> MINORBITS) && minor <= MINORMASK ? MKDEV(major, minor) : 0;
	p = xdr_decode_hyper(p, &fattr->fsid.major);
	// Version 3 names a file system by a single 64-bit number, kept in major; the minor half is
	// fixed so that comparisons agree.
	fattr->fsid.minor = 0;
	p = xdr_decode_hyper(p, &fattr->fileid);
	p = xdr_decode_nfstime3(p, &fattr->atime);
	p = xdr_decode_nfstime3(p, &fattr->mtime);
	xdr_decode_nfstime3(p, &fattr->ctime);
	fattr->change_attr = change_attr_of(&fattr->ctime);
	// Added to the bits already there, because decode_wcc_data may have set the pre-operation ones
	// just before.
	fattr->valid |= NFS_ATTR_FATTR_V3;
	return 0;
}

// If the server sent no attributes, fattr is not touched at all and the result is still 0. Callers
// tell the cases apart by fattr->valid, which must have been cleared beforehand.
int decode_post_op_attr(xdr_stream *xdr, nfs_fattr *fattr)
{
	u32 follows;
	int error = decode_uint32(xdr, &follows);
	if (error)
		return error;
	return follows ? decode_fattr3(xdr, fattr) : 0;
}

// Weak cache consistency data: the size and times from before the operation, then the full
// attributes from after it. Either part may be missing without this being an error.
int decode_wcc_data(xdr_stream *xdr, nfs_fattr *fattr)
{
	u32 follows;
	int error = decode_uint32(xdr, &follows);
	if (error)
		return error;
	if (follows) {
		__be32 *p = xdr_inline_decode(xdr, NFS3_wcc_attr_sz << 2);
		if (!p)
			return -EIO;
		p = xdr_decode_hyper(p, &fattr->pre_size);
		p = xdr_decode_nfstime3(p, &fattr->pre_mtime);
		xdr_decode_nfstime3(p, &fattr->pre_ctime);
		// Built like the change attribute from after the operation, so that the two can be
		// compared.
		fattr->pre_change_attr = change_attr_of(&fattr->pre_ctime);
		fattr->valid |= NFS_ATTR_FATTR_PRESIZE | NFS_ATTR_FATTR_PREMTIME | NFS_ATTR_FATTR_PRECTIME |
				NFS_ATTR_FATTR_PRECHANGE;
	}
	return decode_post_op_attr(xdr, fattr);
}

// For creates, where a server need not return the new handle. The result is then an empty handle
// and not whatever fh held before.
int decode_post_op_fh3(xdr_stream *xdr, nfs_fh *fh)
{
	u32 follows;
	int error = decode_uint32(xdr, &follows);
	if (error)
		return error;
	if (follows)
		return decode_nfs_fh3(xdr, fh);
	zero_nfs_fh3(fh);
	return 0;
}

/* The reply's status word; 0 or the error a transport-level shortfall gives. */
int decode_status(xdr_stream *xdr, u32 *status) { return decode_uint32(xdr, status); }

/* The status, then what follows it in every reply: 0 when the call succeeded, else the error, the attributes applied first. */
int decode_status_attr(xdr_stream *xdr, nfs_fattr *fattr)
{
	u32 status;
	int error = decode_status(xdr, &status);
	if (!error)
		error = decode_post_op_attr(xdr, fattr);
	// A reply cut short while its attributes are read gives that error and hides the server's own
	// status.
	if (error)
		return error;
	return status ? nfs_stat_to_errno(status) : 0;
}

// As decode_status_attr, for operations that modify something and so report the state from before
// as well.
int decode_status_wcc(xdr_stream *xdr, nfs_fattr *fattr)
{
	u32 status;
	int error = decode_status(xdr, &status);
	if (!error)
		error = decode_wcc_data(xdr, fattr);
	if (error)
		return error;
	return status ? nfs_stat_to_errno(status) : 0;
}

int nfs3_xdr_dec_getattr3res(rpc_rqst *, xdr_stream *xdr, void *result)
{
	u32 status;
	int error = decode_status(xdr, &status);
	if (error)
		return error;
	// GETATTR is the exception to attributes after a failing status: nothing follows the error.
	if (status)
		return nfs_stat_to_errno(status);
	return decode_fattr3(xdr, static_cast<nfs_fattr *>(result));
}

/* SETATTR and RMDIR: wcc data, then the status. */
int nfs3_xdr_dec_setattr3res(rpc_rqst *, xdr_stream *xdr, void *result)
{
	// On the wire the status word does come first; what happens last is its conversion to an
	// error.
	return decode_status_wcc(xdr, static_cast<nfs_fattr *>(result));
}

int nfs3_xdr_dec_lookup3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs3_diropres *>(data);
	u32 status;
	int error = decode_status(xdr, &status);
	if (error)
		return error;
	// The two outcomes differ in layout: a failure is followed by the directory's attributes only,
	// a success by the handle, the object's attributes and then the directory's.
	if (status) {
		error = decode_post_op_attr(xdr, result->dir_attr);
		return error ? error : nfs_stat_to_errno(status);
	}
	error = decode_nfs_fh3(xdr, result->fh);
	if (!error)
		error = decode_post_op_attr(xdr, result->fattr);
	if (!error)
		error = decode_post_op_attr(xdr, result->dir_attr);
	return error;
}

int nfs3_xdr_dec_access3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs3_accessres *>(data);
	int error = decode_status_attr(xdr, result->fattr);
	if (error)
		return error;
	// The granted bits are in the reply only after a success.
	return decode_uint32(xdr, &result->access);
}

int nfs3_xdr_dec_readlink3res(rpc_rqst *req, xdr_stream *xdr, void *result)
{
	int error = decode_status_attr(xdr, static_cast<nfs_fattr *>(result));
	if (error)
		return error;
	u32 length;
	error = decode_uint32(xdr, &length);
	if (error)
		return error;
	/* room for the terminating zero, and within the protocol's longest path */
	if (length >= req->rq_rcv_buf.page_len || length > NFS3_MAXPATHLEN)
		return -ENAMETOOLONG;
	// The stated length may exceed what arrived. A shortened target would name another file, so
	// this is an error, while READ accepts a short result.
	if (xdr_read_pages(xdr, length) < length)
		return -EIO;
	xdr_terminate_string(&req->rq_rcv_buf, length);
	return 0;
}

int nfs3_xdr_dec_read3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_readres *>(data);
	int error = decode_status_attr(xdr, result->fattr);
	if (error)
		return error;
	__be32 *p = xdr_inline_decode(xdr, 12);
	if (!p)
		return -EIO;
	// Read data is preceded by its count, the end-of-file flag, and its length again as an opaque
	// item. The two lengths must agree.
	u32 count = be32_to_cpu(p[0]), eof = be32_to_cpu(p[1]), ocount = be32_to_cpu(p[2]);
	if (ocount != count)
		return -EIO;
	u32 recvd = xdr_read_pages(xdr, count);
	// Only what arrived is counted. The end-of-file flag described the full count, so it is
	// dropped: with 4096 announced and 1000 received, the result is 1000 bytes and no end of file.
	if (count > recvd) {
		count = recvd;
		eof = 0;
	}
	result->eof = (int)eof;
	result->count = count;
	// A positive result is the byte count, so callers must take only negative values for errors.
	return (int)count;
}

int nfs3_xdr_dec_write3res(rpc_rqst *req, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_writeres *>(data);
	int error = decode_status_wcc(xdr, result->fattr);
	if (error)
		return error;
	__be32 *p = xdr_inline_decode(xdr, 8 + NFS3_WRITEVERFSIZE);
	if (!p)
		return -EIO;
	// committed says how firmly the server stored the data. NFS_FILE_SYNC is the highest level the
	// protocol knows, so a larger value is a malformed reply.
	u32 count = be32_to_cpu(p[0]), committed = be32_to_cpu(p[1]);
	if (committed > NFS_FILE_SYNC)
		return -EIO;
	/* a server cannot have written more than was sent */
	if (req && req->rq_task) {
		auto *args = static_cast<const nfs_writeargs *>(req->rq_task->tk_msg.rpc_argp);
		if (args && count > args->count)
			return -EIO;
	}
	result->count = count;
	result->verf->committed = (int)committed;
	// Kept for comparison with the verifier of a later COMMIT: a different one tells that the
	// server restarted and may have lost uncommitted data.
	memcpy(result->verf->verifier, p + 2, NFS3_WRITEVERFSIZE);
	return (int)count;
}

/* CREATE, MKDIR, SYMLINK and MKNOD. */
int nfs3_xdr_dec_create3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs3_diropres *>(data);
	u32 status;
	int error = decode_status(xdr, &status);
	if (error)
		return error;
	// After a failure only the directory's wcc data follows, with no handle or attributes before
	// it.
	if (status) {
		error = decode_wcc_data(xdr, result->dir_attr);
		return error ? error : nfs_stat_to_errno(status);
	}
	error = decode_post_op_fh3(xdr, result->fh);
	if (!error)
		error = decode_post_op_attr(xdr, result->fattr);
	if (error)
		return error;
	/* without a handle the attributes belong to no object the caller can name */
	if (result->fh->size == 0)
		result->fattr->valid = 0;
	return decode_wcc_data(xdr, result->dir_attr);
}

int nfs3_xdr_dec_remove3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_removeres *>(data);
	return decode_status_wcc(xdr, result->dir_attr);
}

int nfs3_xdr_dec_rename3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_renameres *>(data);
	u32 status;
	int error = decode_status(xdr, &status);
	// Both directories are reported whether the rename worked or not, so the status is converted
	// only after both are decoded.
	if (!error)
		error = decode_wcc_data(xdr, result->old_fattr);
	if (!error)
		error = decode_wcc_data(xdr, result->new_fattr);
	if (error)
		return error;
	return status ? nfs_stat_to_errno(status) : 0;
}

int nfs3_xdr_dec_link3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs3_linkres *>(data);
	u32 status;
	int error = decode_status(xdr, &status);
	// The file's attributes come first and the directory's wcc data second; the order is the
	// protocol's.
	if (!error)
		error = decode_post_op_attr(xdr, result->fattr);
	if (!error)
		error = decode_wcc_data(xdr, result->dir_attr);
	if (error)
		return error;
	return status ? nfs_stat_to_errno(status) : 0;
}

int nfs3_xdr_dec_readdir3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs3_readdirres *>(data);
	int error = decode_status_attr(xdr, result->dir_attr);
	if (error)
		return error;
	__be32 *p = xdr_inline_decode(xdr, NFS3_COOKIEVERFSIZE);
	if (!p)
		return -EIO;
	// result->verf points into the directory's inode, so this replaces the verifier that the next
	// READDIR sends. Any earlier failure leaves the old one in place.
	memcpy(result->verf, p, NFS3_COOKIEVERFSIZE);
	// The entries stay undecoded in the pages; nfs3_decode_dirent takes them apart later. The
	// result is the number of bytes that arrived.
	return (int)xdr_read_pages(xdr, xdr->buf->page_len);
}

int nfs3_xdr_dec_fsstat3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_fsstat *>(data);
	int error = decode_status_attr(xdr, result->fattr);
	if (error)
		return error;
	// Six 64-bit numbers and one word: 6 * 2 + 1 = 13 words.
	__be32 *p = xdr_inline_decode(xdr, 13 * 4);
	if (!p)
		return -EIO;
	p = xdr_decode_hyper(p, &result->tbytes);
	p = xdr_decode_hyper(p, &result->fbytes);
	p = xdr_decode_hyper(p, &result->abytes);
	p = xdr_decode_hyper(p, &result->tfiles);
	p = xdr_decode_hyper(p, &result->ffiles);
	xdr_decode_hyper(p, &result->afiles);
	return 0; /* the invariance time is read and not used */
}

int nfs3_xdr_dec_fsinfo3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_fsinfo *>(data);
	int error = decode_status_attr(xdr, result->fattr);
	if (error)
		return error;
	// Seven words of transfer sizes, two for the largest file size, two for the time granularity
	// and one for the properties make 12.
	__be32 *p = xdr_inline_decode(xdr, 12 * 4);
	if (!p)
		return -EIO;
	result->rtmax = be32_to_cpu(*p++);
	result->rtpref = be32_to_cpu(*p++);
	result->rtmult = be32_to_cpu(*p++);
	result->wtmax = be32_to_cpu(*p++);
	result->wtpref = be32_to_cpu(*p++);
	result->wtmult = be32_to_cpu(*p++);
	result->dtpref = be32_to_cpu(*p++);
	p = xdr_decode_hyper(p, &result->maxfilesize);
	xdr_decode_nfstime3(p, &result->time_delta);
	result->lease_time = 0; /* the properties word is not used */
	return 0;
}

int nfs3_xdr_dec_pathconf3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_pathconf *>(data);
	int error = decode_status_attr(xdr, result->fattr);
	if (error)
		return error;
	__be32 *p = xdr_inline_decode(xdr, 6 * 4);
	if (!p)
		return -EIO;
	result->max_link = be32_to_cpu(p[0]);
	result->max_namelen = be32_to_cpu(p[1]);
	return 0; /* no_trunc, chown_restricted, case_insensitive, case_preserving: not used */
}

int nfs3_xdr_dec_commit3res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	auto *result = static_cast<nfs_commitres *>(data);
	int error = decode_status_wcc(xdr, result->fattr);
	if (error)
		return error;
	__be32 *p = xdr_inline_decode(xdr, NFS3_WRITEVERFSIZE);
	if (!p)
		return -EIO;
	// Only the verifier is stored. result->verf->committed is not set by a COMMIT.
	memcpy(result->verf->verifier, p, NFS3_WRITEVERFSIZE);
	return 0;
}

// argtype and restype are pasted into the names of the codec functions and of the size constants,
// so an encoder always goes with its own length. Procedures of the same wire form can name the
// same type.
#define PROC(proc, name, argtype, restype, timer)                                        \
	{                                                                                \
		.p_proc = proc,                                                          \
		.p_encode = nfs3_xdr_enc_##argtype##3args,                               \
		.p_decode = nfs3_xdr_dec_##restype##3res,                                \
		.p_arglen = NFS3_##argtype##args_sz,                                     \
		.p_replen = NFS3_##restype##res_sz,                                      \
		.p_count = 0,                                                            \
		.p_timer = timer,                                                        \
		.p_statidx = proc,                                                       \
		.p_name = name,                                                          \
	}

} // namespace

// type comes from the server, so it is checked against the table's eight entries: 2 gives S_IFDIR,
// 8 and above give 0.
unsigned nfs_type2fmt(u32 type)
{
	return type < sizeof(nfs_type2fmt_tbl) / sizeof(nfs_type2fmt_tbl[0]) ? nfs_type2fmt_tbl[type] : 0;
}

// Decodes one directory entry. 0 means an entry was read, -EAGAIN that this buffer has no further
// usable entry, and -EBADCOOKIE with entry->eof set that the directory ends here. Other errors
// mean a malformed record.
int nfs3_decode_dirent(xdr_stream *xdr, nfs_entry *entry, int plus)
{
	// A copy of the struct alone: what its fattr and fh pointers lead to is not saved.
	nfs_entry old = *entry;
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EAGAIN;
	// A zero word ends the list of entries, and the word after it tells whether that is also the
	// end of the directory. Zero is the same in either byte order, so no conversion is needed.
	if (*p == 0) {
		p = xdr_inline_decode(xdr, 4);
		if (!p || *p == 0)
			return -EAGAIN;
		entry->eof = 1;
		return -EBADCOOKIE;
	}
	if (decode_uint64(xdr, &entry->ino))
		return -EIO;
	u32 len;
	if (decode_uint32(xdr, &len))
		return -EIO;
	if (len > NFS3_MAXNAMLEN)
		return -ENAMETOOLONG;
	p = xdr_inline_decode(xdr, len);
	if (!p)
		return -EIO;
	// Points into the decoded data and is neither copied nor zero-terminated, so it lasts only as
	// long as that data and has to be used with len.
	entry->name = reinterpret_cast<const char *>(p);
	entry->len = len;
	// Saved before the next line overwrites it: prev_cookie is the position at which this entry
	// starts, cookie the one after it.
	entry->prev_cookie = entry->cookie;
	if (decode_uint64(xdr, &entry->cookie))
		return -EIO;
	entry->d_type = 0; /* DT_UNKNOWN */
	if (!plus)
		return 0;

	// The same fattr may serve entry after entry, so the previous one's bits must not be taken for
	// this one's.
	entry->fattr->valid = 0;
	int error = decode_post_op_attr(xdr, entry->fattr);
	if (error)
		return error;
	// The type bits of the mode, moved down, are the DT_ values: S_IFDIR, 0x4000, gives 4, and
	// S_IFREG, 0x8000, gives 8. Without attributes the type stays unknown.
	if (entry->fattr->valid & NFS_ATTR_FATTR_V3)
		entry->d_type = (unsigned char)((entry->fattr->mode & S_IFMT) >> 12);

	p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EAGAIN;
	if (*p == 0) {
		// Without this the entry would keep the handle of the one before it.
		zero_nfs_fh3(entry->fh);
		return 0;
	}
	error = decode_nfs_fh3(xdr, entry->fh);
	if (error == -E2BIG) {
		/* the page ends here for the caller: leave the entry as the last good one */
		*entry = old;
		return -EAGAIN;
	}
	return error ? -EIO : 0;
}

// Indexed by procedure number, so the order is fixed. RMDIR borrows LOOKUP's arguments and
// SETATTR's reply, MKDIR, SYMLINK and MKNOD share CREATE's reply, and the three calls that send
// only a handle besides GETATTR use its encoder.
rpc_procedure nfs3_procedures[22] = {
	{}, /* NULL */
	PROC(1, "GETATTR", getattr, getattr, 1),
	PROC(2, "SETATTR", setattr, setattr, 0),
	PROC(3, "LOOKUP", lookup, lookup, 2),
	PROC(4, "ACCESS", access, access, 1),
	PROC(5, "READLINK", readlink, readlink, 3),
	PROC(6, "READ", read, read, 3),
	PROC(7, "WRITE", write, write, 4),
	PROC(8, "CREATE", create, create, 0),
	PROC(9, "MKDIR", mkdir, create, 0),
	PROC(10, "SYMLINK", symlink, create, 0),
	PROC(11, "MKNOD", mknod, create, 0),
	PROC(12, "REMOVE", remove, remove, 0),
	PROC(13, "RMDIR", lookup, setattr, 0),
	PROC(14, "RENAME", rename, rename, 0),
	PROC(15, "LINK", link, link, 0),
	PROC(16, "READDIR", readdir, readdir, 3),
	PROC(17, "READDIRPLUS", readdirplus, readdir, 3),
	PROC(18, "FSSTAT", getattr, fsstat, 0),
	PROC(19, "FSINFO", getattr, fsinfo, 0),
	PROC(20, "PATHCONF", getattr, pathconf, 0),
	PROC(21, "COMMIT", commit, commit, 5),
};

// The count includes the NULL procedure in slot 0 and must equal the length of the table.
const rpc_version_record nfs_version3 = {
	.number = 3,
	.nrprocs = 22,
	.procs = nfs3_procedures,
};
