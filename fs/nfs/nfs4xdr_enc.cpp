/*
 * NFS version 4 operation encoders: one per operation the client sends,
 * each writing the operation header (with the words its reply adds) and
 * the operation's arguments in the order and widths of the protocol's
 * XDR. The owners, share values, lock types and lengths, create modes
 * and session arguments are this client's choices.
 *
 * Room is never tested: the procedure's argument words cover every
 * argument a caller can pass, so a failed reservation is a bug.
 */
#include "nfs4xdr_shared.h"
#include "pnfs.h"
#include <net/sunrpc/clnt.h>
#include <qarno/attr.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/locks.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/utsname.h>

/* Whether EXCHANGE_ID names this system's implementation (nfs.send_implementation_id). */
unsigned short send_implementation_id = 1;
// Mode 0644 lets root change the value at run time. encode_exchange_id reads it on each call, so a
// change takes effect with the next EXCHANGE_ID and does not touch what was already sent.
kernel_param_named("nfs.send_implementation_id", send_implementation_id, param_ops_ushort, 0644);

namespace {

/* The fixed domain of the implementation id: ten characters. */
constexpr char NFS4_IMPL_DOMAIN[] = "qarno.tech";
// The domain goes out as a counted string without its terminating NUL, hence the size less one
// here and in encode_exchange_id.
static_assert(sizeof(NFS4_IMPL_DOMAIN) - 1 == 10);

/* The implementation name's buffer, and the machine name's of CREATE_SESSION. */
constexpr unsigned IMPL_NAME_LIMIT = 268, NFS4_MAX_MACHINE_NAME_LEN = 64;

/* OPEN's largest reply (227 words) with a session's and a transport's framing, cached by the server. */
constexpr u32 NFS4_MAX_CACHED_RESPONSE = (227 + 4 + 400 + 2) * 4;
// 227 + 4 + 400 + 2 is 633 words, and 633 * 4 is 2532 bytes. Sent as the fore channel's cached
// reply size in encode_create_session, so a larger OPEN reply means changing the sum and this
// check together.
static_assert(NFS4_MAX_CACHED_RESPONSE == 2532);

// These values go on the wire as the word that starts a settable time. The server's time needs
// nothing more, while the client's time is followed by seconds and nanoseconds.
enum time_how4 : u32 { NFS4_SET_TO_SERVER_TIME = 0, NFS4_SET_TO_CLIENT_TIME = 1 };

} // namespace

// The reserved pointer is written through at once, so a reservation that returned null would fault
// here and not be reported to the caller.
void encode_uint32(xdr_stream *xdr, u32 v) { *nfs_xdr_reserve(xdr, 4) = cpu_to_be32(v); }

void encode_uint64(xdr_stream *xdr, u64 v) { xdr_encode_hyper(nfs_xdr_reserve(xdr, 8), v); }

namespace {

// Writes a length word and then the bytes. XDR pads opaque data to a multiple of four, so a
// six-byte name takes 4 + 8 bytes on the wire. A length of zero leaves just the length word.
void encode_string(xdr_stream *xdr, u32 len, const void *str)
{
	xdr_encode_opaque(nfs_xdr_reserve(xdr, 4 + len), str, len);
}

// Unlike encode_string, no length word is written: both ends know the size from the protocol.
// Using one in place of the other shifts whatever follows in the request.
void encode_opaque_fixed(xdr_stream *xdr, const void *buf, u32 len)
{
	xdr_encode_opaque_fixed(nfs_xdr_reserve(xdr, len), buf, len);
}

void encode_nfs4_stateid(xdr_stream *xdr, const nfs4_stateid *stateid)
{
	encode_opaque_fixed(xdr, stateid->data, NFS4_STATEID_SIZE);
}

void encode_nfs4_verifier(xdr_stream *xdr, const nfs4_verifier *verf)
{
	encode_opaque_fixed(xdr, verf->data, NFS4_VERIFIER_SIZE);
}

// The number is read from the shared sequence's counter at encoding time, not from a copy held in
// the seqid. The counter must therefore already hold the value meant for this request.
void encode_nfs4_seqid(xdr_stream *xdr, const nfs_seqid *seqid) { encode_uint32(xdr, seqid->sequence->counter); }

} // namespace

// Works in two passes over iap->valid: the first adds up the bytes needed and maps the owner
// names, the second writes the values and collects the bitmap. Both passes must test the same
// flags with the same precedence, so a new attribute needs a branch in each. Values must follow
// the ascending order of their bitmap bits, because the receiver has just the bitmap to tell it
// which value comes next.
void encode_attrs(xdr_stream *xdr, const attr_change *iap, const nfs_server *server)
{
	// Filled in the sizing pass and copied out in the writing pass, so each id is mapped once and
	// the length that was counted is the length that is sent.
	char owner_name[IDMAP_NAMESZ], owner_group[IDMAP_NAMESZ];
	int owner_namelen = 0, owner_grouplen = 0;
	// Starts at four words: the bitmap's count, its two words and the length of the attribute
	// values. They are sent even when no attribute is selected.
	u32 len = 16;
	if (iap->valid & ATTR_SIZE)
		len += 8;
	if (iap->valid & ATTR_MODE)
		len += 4;
	if (iap->valid & ATTR_UID) {
		owner_namelen = nfs_map_uid_to_name(server, iap->uid, owner_name, IDMAP_NAMESZ);
		// A failed mapping does not fail the request: the name "nobody" is sent in its place. Its
		// six characters round up to two words, so with the length word it adds 12 bytes.
		if (owner_namelen < 0) {
			strcpy(owner_name, "nobody");
			owner_namelen = sizeof("nobody") - 1;
		}
		len += 4 + (XDR_QUADLEN((u32)owner_namelen) << 2);
	}
	if (iap->valid & ATTR_GID) {
		owner_grouplen = nfs_map_gid_to_group(server, iap->gid, owner_group, IDMAP_NAMESZ);
		if (owner_grouplen < 0) {
			strcpy(owner_group, "nobody");
			owner_grouplen = sizeof("nobody") - 1;
		}
		len += 4 + (XDR_QUADLEN((u32)owner_grouplen) << 2);
	}
	// A caller's explicit time wins over the plain flag when both are set. The explicit form takes
	// 16 bytes (the kind, 64-bit seconds, nanoseconds), the server's own time a single word.
	if (iap->valid & ATTR_ATIME_SET)
		len += 16;
	else if (iap->valid & ATTR_ATIME)
		len += 4;
	if (iap->valid & ATTR_MTIME_SET)
		len += 16;
	else if (iap->valid & ATTR_MTIME)
		len += 4;

	__be32 *p = nfs_xdr_reserve(xdr, len);
	__be32 *start = p;
	*p++ = cpu_to_be32(2);
	// Remembers where the two bitmap words and the length belong. They are known once the values
	// are written, so p skips three words and q fills them in at the end.
	__be32 *q = p;
	p += 3;
	u32 bmval0 = 0, bmval1 = 0;
	if (iap->valid & ATTR_SIZE) {
		bmval0 |= FATTR4_WORD0_SIZE;
		p = xdr_encode_hyper(p, (u64)iap->size);
	}
	if (iap->valid & ATTR_MODE) {
		bmval1 |= FATTR4_WORD1_MODE;
		*p++ = cpu_to_be32(iap->mode & 07777);
	}
	if (iap->valid & ATTR_UID) {
		bmval1 |= FATTR4_WORD1_OWNER;
		p = xdr_encode_opaque(p, owner_name, (u32)owner_namelen);
	}
	if (iap->valid & ATTR_GID) {
		bmval1 |= FATTR4_WORD1_OWNER_GROUP;
		p = xdr_encode_opaque(p, owner_group, (u32)owner_grouplen);
	}
	// Pairs the explicit flag, the plain flag, the bit and the time for each timestamp. Access
	// time stands before modify time because its bit is lower.
	const struct {
		unsigned set, now;
		u32 bit;
		const timespec *t;
	} times[] = {
		{ ATTR_ATIME_SET, ATTR_ATIME, FATTR4_WORD1_TIME_ACCESS_SET, &iap->atime },
		{ ATTR_MTIME_SET, ATTR_MTIME, FATTR4_WORD1_TIME_MODIFY_SET, &iap->mtime },
	};
	for (const auto &t : times) {
		if (iap->valid & t.set) {
			bmval1 |= t.bit;
			*p++ = cpu_to_be32(NFS4_SET_TO_CLIENT_TIME);
			*p++ = 0;
			*p++ = cpu_to_be32((u32)t.t->tv_sec);
			*p++ = cpu_to_be32((u32)t.t->tv_nsec);
		} else if (iap->valid & t.now) {
			bmval1 |= t.bit;
			*p++ = cpu_to_be32(NFS4_SET_TO_SERVER_TIME);
		}
	}
	// Includes the 16 bytes of prefix, which the length word at the end must leave out. With a
	// size and a mode, len is 16 + 8 + 4 = 28, written must also be 28, and the length sent is 12.
	size_t written = (size_t)(reinterpret_cast<char *>(p) - reinterpret_cast<char *>(start));
	// A mismatch means the two passes disagree. The request would then have a gap or run past its
	// reservation, so it stops here and is not sent.
	if (len != written) {
		printk(KERN_ERR "NFS: Attr length error, %u != %Zu\n", len, written);
		BUG();
	}
	*q++ = cpu_to_be32(bmval0);
	*q++ = cpu_to_be32(bmval1);
	*q = cpu_to_be32((u32)(written - 16));
}

void encode_access(xdr_stream *xdr, u32 access, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_ACCESS, 4, hdr);
	encode_uint32(xdr, access);
}

// CLOSE takes the seqid before the stateid, the reverse of OPEN_CONFIRM and OPEN_DOWNGRADE. The
// order is the protocol's and cannot be made uniform.
void encode_close(xdr_stream *xdr, const nfs_closeargs *arg, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_CLOSE, 6, hdr);
	encode_nfs4_seqid(xdr, arg->seqid);
	encode_nfs4_stateid(xdr, arg->stateid);
}

void encode_commit(xdr_stream *xdr, const nfs_commitargs *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_COMMIT, 4, hdr);
	encode_uint64(xdr, args->offset);
	encode_uint32(xdr, args->count);
}

void encode_create(xdr_stream *xdr, const nfs4_create_arg *create, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_CREATE, 11, hdr);
	encode_uint32(xdr, create->ftype);
	// The type chooses what comes between it and the name: the link text for a symlink, two device
	// numbers for a block or character device. The other types have no data of their own, so the
	// default arm adds nothing.
	switch (create->ftype) {
	case NF4LNK:
		// The length word must come directly before the pages, as the two together form one
		// counted string. The name and attributes are encoded after the pages.
		encode_uint32(xdr, create->u.symlink.len);
		xdr_write_pages(xdr, create->u.symlink.pages, 0, create->u.symlink.len);
		break;
	case NF4BLK:
	case NF4CHR: {
		__be32 *p = nfs_xdr_reserve(xdr, 8);
		*p++ = cpu_to_be32(create->u.device.specdata1);
		*p = cpu_to_be32(create->u.device.specdata2);
		break;
	}
	default:
		break;
	}
	encode_string(xdr, create->name->len, create->name->name);
	encode_attrs(xdr, create->attrs, create->server);
}

// The bitmap is sent as given, without masking against what the server supports, so the caller
// must pass bits that are fit to ask for.
void encode_getattr_one(xdr_stream *xdr, u32 bitmap, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_GETATTR, 114, hdr);
	__be32 *p = nfs_xdr_reserve(xdr, 8);
	*p++ = cpu_to_be32(1);
	*p = cpu_to_be32(bitmap);
}

void encode_getattr_two(xdr_stream *xdr, u32 bm0, u32 bm1, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_GETATTR, 114, hdr);
	__be32 *p = nfs_xdr_reserve(xdr, 12);
	*p++ = cpu_to_be32(2);
	*p++ = cpu_to_be32(bm0);
	*p = cpu_to_be32(bm1);
}

void encode_getattr_three(xdr_stream *xdr, u32 bm0, u32 bm1, u32 bm2, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_GETATTR, 114, hdr);
	// Drops trailing empty words but keeps empty ones in the middle: with bm1 zero and bm2 set,
	// three words go out and the second is zero. With both zero one word is still sent, even if
	// bm0 is zero too.
	u32 n = bm2 ? 3 : bm1 ? 2 : 1;
	__be32 *p = nfs_xdr_reserve(xdr, 4 + 4 * n);
	*p++ = cpu_to_be32(n);
	*p++ = cpu_to_be32(bm0);
	if (n > 1)
		*p++ = cpu_to_be32(bm1);
	if (n > 2)
		*p = cpu_to_be32(bm2);
}

// The caller's bitmask narrows the fixed set of attributes: a bit is requested when it is in both.
// Two words are sent even when the second comes out empty.
void encode_getfattr(xdr_stream *xdr, const u32 *bitmask, compound_header *hdr)
{
	encode_getattr_two(xdr, bitmask[0] & nfs4_fattr_bitmap[0], bitmask[1] & nfs4_fattr_bitmap[1], hdr);
}

// Differs from encode_getfattr in taking the wanted set from the caller and in covering a third
// word, which encode_getattr_three leaves out when it is empty.
void encode_getfattr_open(xdr_stream *xdr, const u32 *bitmask, const u32 *open_bitmap, compound_header *hdr)
{
	encode_getattr_three(xdr, bitmask[0] & open_bitmap[0], bitmask[1] & open_bitmap[1],
			     bitmask[2] & open_bitmap[2], hdr);
}

void encode_fsinfo(xdr_stream *xdr, const u32 *bitmask, compound_header *hdr)
{
	encode_getattr_three(xdr, bitmask[0] & nfs4_fsinfo_bitmap[0], bitmask[1] & nfs4_fsinfo_bitmap[1],
			     bitmask[2] & nfs4_fsinfo_bitmap[2], hdr);
}

void encode_fs_locations(xdr_stream *xdr, const u32 *bitmask, compound_header *hdr)
{
	encode_getattr_two(xdr, bitmask[0] & nfs4_fs_locations_bitmap[0], bitmask[1] & nfs4_fs_locations_bitmap[1],
			   hdr);
}

void encode_getfh(xdr_stream *xdr, compound_header *hdr) { encode_op_hdr(xdr, OP_GETFH, 35, hdr); }

void encode_link(xdr_stream *xdr, const hashed_name *name, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_LINK, 7, hdr);
	encode_string(xdr, name->len, name->name);
}

namespace {

// Anything but F_RDLCK counts as a write lock. The W forms tell the server that the client is
// willing to wait. LOCKT and LOCKU pass block as 0 and so send the plain forms.
u32 nfs4_lock_type(const file_lock *fl, int block)
{
	if (fl->fl_type == F_RDLCK)
		return block ? NFS4_READW_LT : NFS4_READ_LT;
	return block ? NFS4_WRITEW_LT : NFS4_WRITE_LT;
}

u64 nfs4_lock_length(const file_lock *fl)
{
	// fl_end is inclusive, so bytes 0 to 99 give a length of 100. A lock to OFFSET_MAX is sent as
	// all ones, the protocol's way of saying "to the end of the file, however far it grows".
	if (fl->fl_end == OFFSET_MAX)
		return ~(u64)0;
	return (u64)(fl->fl_end - fl->fl_start + 1);
}

// The owner is the client id plus an opaque string of 20 bytes: the 8-byte tag, a 4-byte device
// and an 8-byte id. With the client id and the length word that makes 32 bytes. The server
// compares these bytes to recognise an owner, so LOCK, LOCKT and RELEASE_LOCKOWNER share this one
// encoder.
void encode_lockowner(xdr_stream *xdr, const nfs_lowner *lowner)
{
	__be32 *p = nfs_xdr_reserve(xdr, 32);
	p = xdr_encode_hyper(p, lowner->clientid);
	*p++ = cpu_to_be32(20);
	p = xdr_encode_opaque_fixed(p, "lock id:", 8);
	*p++ = cpu_to_be32(lowner->s_dev);
	xdr_encode_hyper(p, lowner->id);
}

} // namespace

void encode_lock(xdr_stream *xdr, const nfs_lock_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_LOCK, 43, hdr);
	// Type, reclaim flag, 64-bit offset, 64-bit length and the new-owner flag: 4 + 4 + 8 + 8 + 4 =
	// 28 bytes.
	__be32 *p = nfs_xdr_reserve(xdr, 28);
	*p++ = cpu_to_be32(nfs4_lock_type(args->fl, args->block));
	*p++ = cpu_to_be32(args->reclaim ? 1 : 0);
	p = xdr_encode_hyper(p, (u64)args->fl->fl_start);
	p = xdr_encode_hyper(p, nfs4_lock_length(args->fl));
	*p = cpu_to_be32(args->new_lock_owner ? 1 : 0);
	// The flag just written tells the server which of the two layouts follows. A new owner has no
	// lock stateid yet, so it is introduced through the open's seqid and stateid. A known owner is
	// identified by its lock stateid, and no owner string is sent.
	if (args->new_lock_owner) {
		encode_nfs4_seqid(xdr, args->open_seqid);
		encode_nfs4_stateid(xdr, args->open_stateid);
		encode_nfs4_seqid(xdr, args->lock_seqid);
		encode_lockowner(xdr, &args->lock_owner);
	} else {
		encode_nfs4_stateid(xdr, args->lock_stateid);
		encode_nfs4_seqid(xdr, args->lock_seqid);
	}
}

// A test changes no lock state, so it carries neither seqid nor stateid. The owner string alone
// lets the server tell the caller's own locks from conflicting ones.
void encode_lockt(xdr_stream *xdr, const nfs_lockt_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_LOCKT, 43, hdr);
	__be32 *p = nfs_xdr_reserve(xdr, 20);
	*p++ = cpu_to_be32(nfs4_lock_type(args->fl, 0));
	p = xdr_encode_hyper(p, (u64)args->fl->fl_start);
	xdr_encode_hyper(p, nfs4_lock_length(args->fl));
	encode_lockowner(xdr, &args->lock_owner);
}

void encode_locku(xdr_stream *xdr, const nfs_locku_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_LOCKU, 6, hdr);
	encode_uint32(xdr, nfs4_lock_type(args->fl, 0));
	encode_nfs4_seqid(xdr, args->seqid);
	encode_nfs4_stateid(xdr, args->stateid);
	__be32 *p = nfs_xdr_reserve(xdr, 16);
	p = xdr_encode_hyper(p, (u64)args->fl->fl_start);
	xdr_encode_hyper(p, nfs4_lock_length(args->fl));
}

// The owner must hold the same client id, device and id that were used for locking, or the server
// sees a different owner.
void encode_release_lockowner(xdr_stream *xdr, const nfs_lowner *lowner, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_RELEASE_LOCKOWNER, 2, hdr);
	encode_lockowner(xdr, lowner);
}

void encode_lookup(xdr_stream *xdr, const hashed_name *name, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_LOOKUP, 2, hdr);
	encode_string(xdr, name->len, name->name);
}

namespace {

void encode_share_access(xdr_stream *xdr, unsigned fmode)
{
	__be32 *p = nfs_xdr_reserve(xdr, 8);
	// Other bits in fmode are masked off before the choice. With neither read nor write set the
	// access word is 0.
	switch (fmode & (FMODE_NFS_READ | FMODE_NFS_WRITE)) {
	case FMODE_NFS_READ:
		*p++ = cpu_to_be32(NFS4_SHARE_ACCESS_READ);
		break;
	case FMODE_NFS_WRITE:
		*p++ = cpu_to_be32(NFS4_SHARE_ACCESS_WRITE);
		break;
	case FMODE_NFS_READ | FMODE_NFS_WRITE:
		*p++ = cpu_to_be32(NFS4_SHARE_ACCESS_BOTH);
		break;
	default:
		*p++ = cpu_to_be32(0);
	}
	*p = cpu_to_be32(0); /* deny none */
}

void encode_openhdr(xdr_stream *xdr, const nfs_openargs *arg)
{
	encode_nfs4_seqid(xdr, arg->seqid);
	encode_share_access(xdr, arg->fmode);
	// The client id, a length word and a 24-byte owner string: 8 + 4 + 24 = 36 bytes. The string
	// is the 8-byte tag, device, owner id and 64-bit creation time, so two owners that share an
	// owner id still differ if their creation times do.
	__be32 *p = nfs_xdr_reserve(xdr, 36);
	p = xdr_encode_hyper(p, arg->clientid);
	*p++ = cpu_to_be32(24);
	p = xdr_encode_opaque_fixed(p, "open id:", 8);
	*p++ = cpu_to_be32(arg->s_dev);
	*p++ = cpu_to_be32(arg->owner_id);
	xdr_encode_hyper(p, arg->create_time);
}

// Picks the create mode from the open flags, the minor version and the session. Some arms read
// u.attrs and others u.verifier, so whoever fills the arguments must reach the same choice as this
// function.
void encode_createmode(xdr_stream *xdr, const nfs_openargs *arg)
{
	const nfs_client *clp = arg->server->nfs_client;
	if (!(arg->open_flags & O_EXCL)) {
		encode_uint32(xdr, NFS4_CREATE_UNCHECKED);
		encode_attrs(xdr, arg->u.attrs, arg->server);
		return;
	}
	// In minor version 0 an exclusive create carries a verifier and no attributes, so those wanted
	// on the new file have to be set by a later request. The verifier lets the server recognise a
	// retransmitted create as the same one.
	if (clp->cl_mvops->minor_version == 0) {
		encode_uint32(xdr, NFS4_CREATE_EXCLUSIVE);
		encode_nfs4_verifier(xdr, &arg->u.verifier);
		return;
	}
	// A persistent session keeps its replies across a server restart, so a repeated request gets
	// its first answer back. A guarded create is then enough for O_EXCL and can carry the
	// attributes at once.
	if (clp->cl_session && (clp->cl_session->flags & SESSION4_PERSIST)) {
		encode_uint32(xdr, NFS4_CREATE_GUARDED);
		encode_attrs(xdr, arg->u.attrs, arg->server);
		return;
	}
	encode_uint32(xdr, NFS4_CREATE_EXCLUSIVE4_1);
	encode_nfs4_verifier(xdr, &arg->u.verifier);
	// This mode has room for attributes after the verifier, but none are sent: two empty bitmap
	// words and a value length of zero. The four words are required even so.
	__be32 *p = nfs_xdr_reserve(xdr, 16);
	*p++ = cpu_to_be32(2);
	*p++ = 0;
	*p++ = 0;
	*p = 0;
}

void encode_opentype(xdr_stream *xdr, const nfs_openargs *arg)
{
	if (!(arg->open_flags & O_CREAT)) {
		encode_uint32(xdr, NFS4_OPEN_NOCREATE);
		return;
	}
	encode_uint32(xdr, NFS4_OPEN_CREATE);
	encode_createmode(xdr, arg);
}

// Write alone is not a case: a write delegation is expressed as read and write together, and any
// other combination stops the kernel.
void encode_delegation_type(xdr_stream *xdr, unsigned delegation_type)
{
	switch (delegation_type) {
	case 0:
		encode_uint32(xdr, NFS4_OPEN_DELEGATE_NONE);
		break;
	case FMODE_NFS_READ:
		encode_uint32(xdr, NFS4_OPEN_DELEGATE_READ);
		break;
	case FMODE_NFS_WRITE | FMODE_NFS_READ:
		encode_uint32(xdr, NFS4_OPEN_DELEGATE_WRITE);
		break;
	default:
		BUG();
	}
}

} // namespace

// The order is fixed: seqid, share and owner, then how to create, then the claim. The claim
// decides what names the file. A NULL claim sends a name and DELEGATE_CUR a stateid and a name,
// while PREVIOUS sends no name and relies on the current filehandle being the file itself.
void encode_open(xdr_stream *xdr, const nfs_openargs *arg, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_OPEN, 58, hdr);
	encode_openhdr(xdr, arg);
	encode_opentype(xdr, arg);
	switch (arg->claim) {
	case NFS4_OPEN_CLAIM_NULL:
		encode_uint32(xdr, NFS4_OPEN_CLAIM_NULL);
		encode_string(xdr, arg->name->len, arg->name->name);
		break;
	case NFS4_OPEN_CLAIM_PREVIOUS:
		encode_uint32(xdr, NFS4_OPEN_CLAIM_PREVIOUS);
		encode_delegation_type(xdr, arg->delegation_type);
		break;
	case NFS4_OPEN_CLAIM_DELEGATE_CUR:
		encode_uint32(xdr, NFS4_OPEN_CLAIM_DELEGATE_CUR);
		encode_nfs4_stateid(xdr, &arg->delegation);
		encode_string(xdr, arg->name->len, arg->name->name);
		break;
	default:
		BUG();
	}
}

void encode_open_confirm(xdr_stream *xdr, const nfs_open_confirmargs *arg, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_OPEN_CONFIRM, 6, hdr);
	encode_nfs4_stateid(xdr, arg->stateid);
	encode_nfs4_seqid(xdr, arg->seqid);
}

// The access sent is what remains after the downgrade, not what is given up. It uses the same
// share words as OPEN.
void encode_open_downgrade(xdr_stream *xdr, const nfs_closeargs *arg, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_OPEN_DOWNGRADE, 6, hdr);
	encode_nfs4_stateid(xdr, arg->stateid);
	encode_nfs4_seqid(xdr, arg->seqid);
	encode_share_access(xdr, arg->fmode);
}

void encode_putfh(xdr_stream *xdr, const nfs_fh *fh, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_PUTFH, 2, hdr);
	encode_string(xdr, fh->size, fh->data);
}

void encode_putrootfh(xdr_stream *xdr, compound_header *hdr) { encode_op_hdr(xdr, OP_PUTROOTFH, 2, hdr); }

namespace {

// Chooses the stateid for READ and WRITE. Without open state the zero stateid is sent. Otherwise
// one is selected for the mode and lock context into a local copy, so clearing its first four
// bytes, the seqid, leaves the shared state unchanged.
void encode_open_stateid(xdr_stream *xdr, const nfs_open_context *ctx, const nfs_lock_context *l_ctx, unsigned fmode,
			 int zero_seqid)
{
	nfs4_stateid stateid;
	if (ctx->state) {
		nfs4_select_rw_stateid(&stateid, static_cast<nfs4_state *>(ctx->state), fmode, l_ctx);
		if (zero_seqid)
			memset(stateid.data, 0, 4);
	} else {
		stateid = zero_stateid;
	}
	encode_nfs4_stateid(xdr, &stateid);
}

} // namespace

void encode_read(xdr_stream *xdr, const nfs_readargs *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_READ, 4, hdr);
	// The minor version doubles as the zero_seqid flag. From version 1 on a zero seqid means the
	// current one, so parallel requests are not refused over an older number. Version 0 lacks that
	// meaning and keeps the real seqid.
	encode_open_stateid(xdr, args->context, args->lock_context, FMODE_NFS_READ, hdr->minorversion);
	__be32 *p = nfs_xdr_reserve(xdr, 12);
	p = xdr_encode_hyper(p, (u64)args->offset);
	*p = cpu_to_be32(args->count);
}

void encode_readdir(xdr_stream *xdr, const nfs4_readdir_arg *readdir, compound_header *hdr)
{
	u32 attrs[2] = { FATTR4_WORD0_RDATTR_ERROR, FATTR4_WORD1_MOUNTED_ON_FILEID };
	// A hint for how much of the reply may go to names and cookies: half of count, or a quarter
	// when full attributes are wanted, as they take up more of it. A count of 32768 gives 16384,
	// or 8192 with plus.
	u32 dircount = readdir->count >> 1;
	if (readdir->plus) {
		attrs[0] |= FATTR4_WORD0_TYPE | FATTR4_WORD0_CHANGE | FATTR4_WORD0_SIZE | FATTR4_WORD0_FSID |
			    FATTR4_WORD0_FILEHANDLE | FATTR4_WORD0_FILEID;
		attrs[1] |= FATTR4_WORD1_MODE | FATTR4_WORD1_NUMLINKS | FATTR4_WORD1_OWNER | FATTR4_WORD1_OWNER_GROUP |
			    FATTR4_WORD1_RAWDEV | FATTR4_WORD1_SPACE_USED | FATTR4_WORD1_TIME_ACCESS |
			    FATTR4_WORD1_TIME_METADATA | FATTR4_WORD1_TIME_MODIFY;
		dircount >>= 1;
	}
	// Without mounted_on_fileid some other inode number is needed for the entries, so the plain
	// fileid is requested. The unsupported bit needs no clearing here, as both words are masked
	// with the server's bitmask when written.
	if (!(readdir->bitmask[1] & FATTR4_WORD1_MOUNTED_ON_FILEID))
		attrs[0] |= FATTR4_WORD0_FILEID;
	encode_op_hdr(xdr, OP_READDIR, 4, hdr);
	encode_uint64(xdr, readdir->cookie);
	encode_nfs4_verifier(xdr, &readdir->verifier);
	__be32 *p = nfs_xdr_reserve(xdr, 20);
	*p++ = cpu_to_be32(dircount);
	*p++ = cpu_to_be32(readdir->count);
	*p++ = cpu_to_be32(2);
	*p++ = cpu_to_be32(attrs[0] & readdir->bitmask[0]);
	*p = cpu_to_be32(attrs[1] & readdir->bitmask[1]);
}

void encode_readlink(xdr_stream *xdr, compound_header *hdr) { encode_op_hdr(xdr, OP_READLINK, 3, hdr); }

void encode_remove(xdr_stream *xdr, const hashed_name *name, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_REMOVE, 7, hdr);
	encode_string(xdr, name->len, name->name);
}

// The old name is looked up in the saved filehandle and the new one in the current, so the
// directories must be set up in that order beforehand. The reply describes the change to both,
// hence five words more than REMOVE.
void encode_rename(xdr_stream *xdr, const hashed_name *oldname, const hashed_name *newname, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_RENAME, 12, hdr);
	encode_string(xdr, oldname->len, oldname->name);
	encode_string(xdr, newname->len, newname->name);
}

void encode_renew(xdr_stream *xdr, u64 clid, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_RENEW, 2, hdr);
	encode_uint64(xdr, clid);
}

void encode_restorefh(xdr_stream *xdr, compound_header *hdr) { encode_op_hdr(xdr, OP_RESTOREFH, 2, hdr); }

void encode_savefh(xdr_stream *xdr, compound_header *hdr) { encode_op_hdr(xdr, OP_SAVEFH, 2, hdr); }

void encode_setacl(xdr_stream *xdr, const nfs_setaclargs *arg, compound_header *hdr)
{
	// An ACL is set by an ordinary SETATTR carrying one attribute. It is built by hand because
	// encode_attrs has no branch for ACLs and takes no pages.
	encode_op_hdr(xdr, OP_SETATTR, 6, hdr);
	encode_nfs4_stateid(xdr, &zero_stateid);
	/* the bitmap's length and its one word, the attribute's length; the ACL follows from the pages */
	__be32 *p = nfs_xdr_reserve(xdr, 12);
	*p++ = cpu_to_be32(1);
	*p++ = cpu_to_be32(FATTR4_WORD0_ACL);
	*p = cpu_to_be32((u32)arg->acl_len);
	xdr_write_pages(xdr, arg->acl_pages, arg->acl_pgbase, (unsigned)arg->acl_len);
}

void encode_setattr(xdr_stream *xdr, const nfs_setattrargs *arg, const nfs_server *server, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_SETATTR, 6, hdr);
	encode_nfs4_stateid(xdr, &arg->stateid);
	encode_attrs(xdr, arg->iap, server);
}

// Gives the server the client's verifier and name, then where to reach its callback service:
// program, netid and address. The callback ident comes back in the server's calls. Strings go by
// their stored lengths, so each length must match its text.
void encode_setclientid(xdr_stream *xdr, const nfs4_setclientid *setclientid, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_SETCLIENTID, 1028, hdr);
	encode_nfs4_verifier(xdr, setclientid->sc_verifier);
	encode_string(xdr, setclientid->sc_name_len, setclientid->sc_name);
	encode_uint32(xdr, setclientid->sc_prog);
	encode_string(xdr, setclientid->sc_netid_len, setclientid->sc_netid);
	encode_string(xdr, setclientid->sc_uaddr_len, setclientid->sc_uaddr);
	encode_uint32(xdr, setclientid->sc_cb_ident);
}

// Returns the client id and confirm verifier that the server handed out in its SETCLIENTID reply,
// so that reply must have been decoded first.
void encode_setclientid_confirm(xdr_stream *xdr, const nfs4_setclientid_res *arg, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_SETCLIENTID_CONFIRM, 2, hdr);
	encode_uint64(xdr, arg->clientid);
	encode_nfs4_verifier(xdr, &arg->confirm);
}

void encode_write(xdr_stream *xdr, const nfs_writeargs *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_WRITE, 6, hdr);
	encode_open_stateid(xdr, args->context, args->lock_context, FMODE_NFS_WRITE, hdr->minorversion);
	// Offset, stability and count: 8 + 4 + 4 = 16 bytes. The count is also the length word of the
	// data, so the pages must follow it directly and supply that many bytes.
	__be32 *p = nfs_xdr_reserve(xdr, 16);
	p = xdr_encode_hyper(p, (u64)args->offset);
	*p++ = cpu_to_be32((u32)args->stable);
	*p = cpu_to_be32(args->count);
	xdr_write_pages(xdr, args->pages, args->pgbase, args->count);
}

void encode_delegreturn(xdr_stream *xdr, const nfs4_stateid *stateid, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_DELEGRETURN, 2, hdr);
	encode_nfs4_stateid(xdr, stateid);
}

void encode_secinfo(xdr_stream *xdr, const hashed_name *name, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_SECINFO, 147, hdr);
	encode_string(xdr, name->len, name->name);
}

void encode_bind_conn_to_session(xdr_stream *xdr, const nfs4_session *session, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_BIND_CONN_TO_SESSION, 8, hdr);
	encode_opaque_fixed(xdr, session->sess_id.data, NFS4_MAX_SESSIONID_LEN);
	__be32 *p = nfs_xdr_reserve(xdr, 8);
	*p++ = cpu_to_be32(NFS4_CDFC4_BACK_OR_BOTH);
	*p = 0; /* no RDMA */
}

void encode_exchange_id(xdr_stream *xdr, const nfs41_exchange_id_args *args, compound_header *hdr)
{
	char impl_name[IMPL_NAME_LIMIT];
	int len = 0;
	encode_op_hdr(xdr, OP_EXCHANGE_ID, 1041, hdr);
	encode_nfs4_verifier(xdr, args->verifier);
	encode_string(xdr, args->id_len, args->id);
	encode_uint32(xdr, args->flags);
	encode_uint32(xdr, 0); /* SP4_NONE */
	if (send_implementation_id) {
		const new_utsname *u = utsname();
		len = snprintf(impl_name, sizeof(impl_name), "%s %s %s %s", u->sysname, u->release, u->version,
			       u->machine);
		// snprintf returns the length the full text would have had. When the text was cut, the
		// length is lowered to the 267 characters in the buffer, so nothing beyond it is sent.
		if (len >= (int)sizeof(impl_name))
			len = sizeof(impl_name) - 1;
	}
	// The implementation id is an array of at most one entry. The entry holds the domain, the name
	// and a build date, here zero seconds and nanoseconds. If sending is switched off or
	// formatting yields nothing, an empty array goes out.
	if (len > 0) {
		encode_uint32(xdr, 1);
		encode_string(xdr, sizeof(NFS4_IMPL_DOMAIN) - 1, NFS4_IMPL_DOMAIN);
		encode_string(xdr, (u32)len, impl_name);
		__be32 *p = nfs_xdr_reserve(xdr, 12);
		p = xdr_encode_hyper(p, 0);
		*p = 0;
	} else {
		encode_uint32(xdr, 0);
	}
}

void encode_create_session(xdr_stream *xdr, const nfs41_create_session_args *args, compound_header *hdr)
{
	const nfs_client *clp = args->client;
	char machine_name[NFS4_MAX_MACHINE_NAME_LEN];
	const nfs_net *nn = nfs_net_of(clp->cl_net);
	int n = snprintf(machine_name, sizeof(machine_name), "%s", clp->cl_ipaddr);
	// The usable length of the name: 0 if formatting failed, at most 63 if it was cut, otherwise
	// what snprintf returned.
	u32 len = n < 0 ? 0 : (u32)n >= sizeof(machine_name) ? sizeof(machine_name) - 1 : (u32)n;
	encode_op_hdr(xdr, OP_CREATE_SESSION, 24, hdr);
	// 16 bytes for client id, sequence and flags; seven words for each channel; five words from
	// the callback program to the name's length; the name; three closing words. A 12-character
	// name gives 16 + 56 + 20 + 12 + 12 = 116. The closing words are uid, gid and an empty group
	// list for AUTH_UNIX callbacks.
	__be32 *p = nfs_xdr_reserve(xdr, 16 + 2 * 28 + 20 + len + 12);
	p = xdr_encode_hyper(p, clp->cl_clientid);
	*p++ = cpu_to_be32(clp->cl_seqid);
	*p++ = cpu_to_be32(args->flags);
	/* fore channel */
	*p++ = 0;
	*p++ = cpu_to_be32(args->fc_attrs.max_rqst_sz);
	*p++ = cpu_to_be32(args->fc_attrs.max_resp_sz);
	*p++ = cpu_to_be32(NFS4_MAX_CACHED_RESPONSE);
	*p++ = cpu_to_be32(args->fc_attrs.max_ops);
	*p++ = cpu_to_be32(args->fc_attrs.max_reqs);
	*p++ = 0;
	/* back channel */
	*p++ = 0;
	*p++ = cpu_to_be32(args->bc_attrs.max_rqst_sz);
	*p++ = cpu_to_be32(args->bc_attrs.max_resp_sz);
	*p++ = cpu_to_be32(args->bc_attrs.max_resp_sz_cached);
	*p++ = cpu_to_be32(args->bc_attrs.max_ops);
	*p++ = cpu_to_be32(args->bc_attrs.max_reqs);
	*p++ = 0;
	*p++ = cpu_to_be32(args->cb_program);
	*p++ = cpu_to_be32(1);
	*p++ = cpu_to_be32(RPC_AUTH_UNIX);
	*p++ = cpu_to_be32((u32)nn->boot_time.tv_nsec);
	p = xdr_encode_opaque(p, machine_name, len);
	*p++ = 0;
	*p++ = 0;
	*p = 0;
}

void encode_destroy_session(xdr_stream *xdr, const nfs4_session *session, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_DESTROY_SESSION, 2, hdr);
	encode_opaque_fixed(xdr, session->sess_id.data, NFS4_MAX_SESSIONID_LEN);
}

void encode_destroy_clientid(xdr_stream *xdr, u64 clientid, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_DESTROY_CLIENTID, 2, hdr);
	encode_uint64(xdr, clientid);
}

void encode_reclaim_complete(xdr_stream *xdr, const nfs41_reclaim_complete_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_RECLAIM_COMPLETE, 6, hdr);
	encode_uint32(xdr, args->one_fs & 1);
}

// Must be the first operation of its compound, as the protocol requires. With no slot nothing is
// written, not even the header, so callers can call it unconditionally. The session is found
// through the slot's table.
void encode_sequence(xdr_stream *xdr, const nfs4_sequence_args *args, compound_header *hdr)
{
	const nfs4_slot *slot = args->sa_slot;
	if (!slot)
		return;
	const nfs4_slot_table *tp = slot->table;
	const nfs4_session *session = tp->session;
	encode_op_hdr(xdr, OP_SEQUENCE, 11, hdr);
	__be32 *p = nfs_xdr_reserve(xdr, NFS4_MAX_SESSIONID_LEN + 16);
	p = xdr_encode_opaque_fixed(p, session->sess_id.data, NFS4_MAX_SESSIONID_LEN);
	*p++ = cpu_to_be32(slot->seq_nr);
	*p++ = cpu_to_be32(slot->slot_nr);
	*p++ = cpu_to_be32(tp->highest_used_slotid);
	*p = cpu_to_be32(args->sa_cache_this & 1);
}

void encode_getdeviceinfo(xdr_stream *xdr, const nfs4_getdeviceinfo_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_GETDEVICEINFO, 6, hdr);
	__be32 *p = nfs_xdr_reserve(xdr, NFS4_DEVICEID4_SIZE + 12);
	p = xdr_encode_opaque_fixed(p, args->pdev->dev_id.data, NFS4_DEVICEID4_SIZE);
	*p++ = cpu_to_be32(args->pdev->layout_type);
	*p++ = cpu_to_be32(args->pdev->pglen);
	*p = 0; /* no notifications */
}

void encode_getdevicelist(xdr_stream *xdr, const nfs4_getdevicelist_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_GETDEVICELIST, 72, hdr);
	// Layout type, maximum number of devices and a 64-bit cookie. A zero cookie asks for the list
	// from its start, where the verifier after it carries no meaning and any eight bytes will do.
	__be32 *p = nfs_xdr_reserve(xdr, 16);
	*p++ = cpu_to_be32(args->layoutclass);
	*p++ = cpu_to_be32(NFS4_PNFS_GETDEVLIST_MAXNUM);
	xdr_encode_hyper(p, 0); /* cookie */
	encode_opaque_fixed(xdr, "dummmmmy", 8);
}

void encode_layoutget(xdr_stream *xdr, const nfs4_layoutget_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_LAYOUTGET, 1038, hdr);
	// Three words and three 64-bit values, 36 bytes. minlength is the least the server may grant,
	// while range.length is what is wanted. The stateid and the reply's size limit follow.
	__be32 *p = nfs_xdr_reserve(xdr, 36);
	*p++ = 0; /* signal layout available */
	*p++ = cpu_to_be32(args->type);
	*p++ = cpu_to_be32(args->range.iomode);
	p = xdr_encode_hyper(p, args->range.offset);
	p = xdr_encode_hyper(p, args->range.length);
	xdr_encode_hyper(p, args->minlength);
	encode_nfs4_stateid(xdr, &args->stateid);
	encode_uint32(xdr, args->maxcount);
}

void encode_layoutcommit(xdr_stream *xdr, const inode *ino, const nfs4_layoutcommit_args *args,
			 compound_header *hdr)
{
	encode_op_hdr(xdr, OP_LAYOUTCOMMIT, 5, hdr);
	__be32 *p = nfs_xdr_reserve(xdr, 20);
	p = xdr_encode_hyper(p, 0);
	// The committed range runs from 0 through the last byte written, so its length is one more
	// than that offset. For a last byte of 4095 the length is 4096, while the new offset further
	// down is 4095 itself.
	p = xdr_encode_hyper(p, args->lastbytewritten + 1);
	*p = 0; /* reclaim */
	encode_nfs4_stateid(xdr, &args->stateid);
	p = nfs_xdr_reserve(xdr, 20);
	*p++ = cpu_to_be32(1); /* new offset */
	p = xdr_encode_hyper(p, args->lastbytewritten);
	*p++ = 0; /* no time */
	const nfs_server *server = NFS_SERVER(ino);
	const pnfs_layoutdriver_type *ld = server->pnfs_curr_ld;
	*p = cpu_to_be32(ld ? ld->id : 0);
	// The driver's hook writes the layout-specific body, including its length word, straight into
	// the stream, so the type word must already be in place. Without a hook a zero length stands
	// for an empty body.
	if (ld && ld->encode_layoutcommit)
		server->pnfs_curr_ld->encode_layoutcommit(static_cast<pnfs_layout_hdr *>(NFS_I(ino)->layout), xdr, args);
	else
		encode_uint32(xdr, 0);
}

// Returns the file's whole layout, whatever its I/O mode: offset 0 and a length of all ones,
// meaning to the end. As in encode_layoutcommit, the driver may append its own body and otherwise
// a zero length is sent.
void encode_layoutreturn(xdr_stream *xdr, const nfs4_layoutreturn_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_LAYOUTRETURN, 7, hdr);
	__be32 *p = nfs_xdr_reserve(xdr, 32);
	*p++ = 0; /* reclaim */
	*p++ = cpu_to_be32(args->layout_type);
	*p++ = cpu_to_be32(IOMODE_ANY);
	*p++ = cpu_to_be32(RETURN_FILE);
	p = xdr_encode_hyper(p, 0);
	xdr_encode_hyper(p, ~(u64)0);
	encode_nfs4_stateid(xdr, &args->stateid);
	const nfs_server *server = NFS_SERVER(args->inode);
	if (server->pnfs_curr_ld && server->pnfs_curr_ld->encode_layoutreturn)
		server->pnfs_curr_ld->encode_layoutreturn(args->layout, xdr, args);
	else
		encode_uint32(xdr, 0);
}

void encode_secinfo_no_name(xdr_stream *xdr, const nfs41_secinfo_no_name_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_SECINFO_NO_NAME, 147, hdr);
	encode_uint32(xdr, args->style);
}

void encode_test_stateid(xdr_stream *xdr, const nfs41_test_stateid_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_TEST_STATEID, 5, hdr);
	// The operation takes an array of stateids. This client tests one at a time, so the count is
	// fixed at 1.
	encode_uint32(xdr, 1);
	encode_nfs4_stateid(xdr, args->stateid);
}

void encode_free_stateid(xdr_stream *xdr, const nfs41_free_stateid_args *args, compound_header *hdr)
{
	encode_op_hdr(xdr, OP_FREE_STATEID, 3, hdr);
	encode_nfs4_stateid(xdr, args->stateid);
}
