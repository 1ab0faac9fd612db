/*
 * CB_COMPOUND: the header, the operations run one by one through
 * callback_ops (decoder, processing, encoder) and the reply, with the
 * callback operations' wire format.
 *
 * Every count from the wire is bounded by the bytes the request still
 * holds before anything is allocated for it: a request is at most a few
 * kilobytes, whatever a count claims.
 */
#include "callback.h"
#include "internal.h"

#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/svc_xprt.h>
#include <asm/page.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* CB_GETATTR answers these attributes at most */
constexpr u32 CB_GETATTR_WORD0 = (1u << 3) | (1u << 4);     /* change, size */
// Bits of the second bitmap word stand for attributes 32 and up, so these are attributes 52 and
// 53.
constexpr u32 CB_GETATTR_WORD1 = (1u << 20) | (1u << 21);   /* metadata and modify times */
/* a CB_NOTIFY_DEVICEID count whose array size would not fit 32 bits */
constexpr u32 CB_MAX_DEVICE_NOTIFICATIONS = 153391689;
/* the fewest bytes one item takes on the wire */
constexpr u32 CB_RCLIST_MIN_BYTES = NFS4_MAX_SESSIONID_LEN + 4;   /* session id, empty call list */
// A sequence id and a slot id, one word each.
constexpr u32 CB_REFCALL_BYTES = 8;
// Bitmap length, type, opaque length and layout type take a word each, then the device id takes 16
// bytes: 32 in all. A change item has one word more.
constexpr u32 CB_DEVICE_NOTIFY_MIN_BYTES = 8 * 4;                  /* a delete item */

using callback_process_op_t = __be32 (*)(void *argp, void *resp, cb_process_state *cps);
using callback_decode_arg_t = __be32 (*)(svc_rqst *rqstp, xdr_stream *xdr, void *argp);
using callback_encode_res_t = __be32 (*)(svc_rqst *rqstp, xdr_stream *xdr, void *resp);

/* One row of callback_ops; a null process_op is an operation refused before decoding. */
struct callback_op {
	callback_process_op_t process_op;
	callback_decode_arg_t decode_args;   /* null with process_op */
	callback_encode_res_t encode_res;    /* may be null: status only */
	u32 res_maxsize;                     /* words */
};

// Gives a typed operation the untyped signature of the table. The function is a template argument,
// so it is called through its real type; nothing checks that a row's decoder and operation agree
// on A, so both must name the same record.
template <typename A, typename R, __be32 (*F)(A *, R *, cb_process_state *)>
__be32 process_as(void *argp, void *resp, cb_process_state *cps)
{
	return F(static_cast<A *>(argp), static_cast<R *>(resp), cps);
}

// The same adapter for decoders and encoders; p is the argument area for the first and the result
// area for the second.
template <typename A, __be32 (*F)(svc_rqst *, xdr_stream *, A *)>
__be32 xdr_as(svc_rqst *rqstp, xdr_stream *xdr, void *p)
{
	return F(rqstp, xdr, static_cast<A *>(p));
}

const sockaddr *svc_addr(const svc_rqst *rqstp) { return reinterpret_cast<const sockaddr *>(&rqstp->rq_addr); }

/* Bytes of the request not read yet. */
u32 cb_bytes_left(const xdr_stream *xdr) { return xdr->nwords << 2; }

// Returns a pointer into the request and moves past those bytes, or null when fewer are left. The
// decoders that follow must check for null before using it, and choose the NFS status themselves.
__be32 *read_buf(xdr_stream *xdr, size_t nbytes)
{
	__be32 *p = xdr_inline_decode(xdr, nbytes);
	if (p == nullptr)
		printk(KERN_WARNING "NFS: NFSv4 callback reply buffer overflowed!\n");
	return p;
}

// The string is not copied or terminated: *str points into the request and is valid only as long
// as the request is. A length of 0 gives a null pointer. Callers set their own upper limit on the
// length.
__be32 decode_string(xdr_stream *xdr, u32 *len, const char **str)
{
	__be32 *p = read_buf(xdr, 4);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	*len = ntohl(*p);
	if (*len == 0) {
		*str = nullptr;
		return 0;
	}
	p = read_buf(xdr, *len);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	*str = reinterpret_cast<const char *>(p);
	return 0;
}

// A handle is a length word followed by that many bytes.
__be32 decode_fh(xdr_stream *xdr, nfs_fh *fh)
{
	__be32 *p = read_buf(xdr, 4);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	u32 size = ntohl(*p);
	/* the whole word counts: 65,537 must not pass as 1 */
	if (size > NFS_MAXFHSIZE)
		return htonl(NFS4ERR_BADHANDLE);
	// The narrowing loses nothing after the check above.
	fh->size = (u16)size;
	p = read_buf(xdr, size);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	memcpy(fh->data, p, size);
	// The argument area is shared by the operations of a COMPOUND, so the tail is cleared rather
	// than left holding bytes of an earlier handle.
	memset(fh->data + size, 0, sizeof(fh->data) - size);
	return 0;
}

// Keeps the first two words but reads past all that were sent, so that the next field is decoded
// from the right place.
__be32 decode_bitmap(xdr_stream *xdr, u32 *bitmap)
{
	__be32 *p = read_buf(xdr, 4);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	u32 attrlen = ntohl(*p);
	// Without this limit a count of 0x40000000 would shift to 0 bytes, the read would succeed, and
	// the words below would be taken from data that was never checked.
	if (attrlen > 0xFFFFFFFFu / 4)
		return htonl(NFS4ERR_RESOURCE);
	p = read_buf(xdr, attrlen << 2);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	/* words not sent are 0, not what an earlier operation left in the shared argument area */
	bitmap[0] = attrlen >= 1 ? ntohl(p[0]) : 0;
	bitmap[1] = attrlen >= 2 ? ntohl(p[1]) : 0;
	return 0;
}

// Stateids and session ids are both 16 opaque bytes, copied without any byte swapping.
__be32 decode_opaque16(xdr_stream *xdr, unsigned char *dst)
{
	__be32 *p = read_buf(xdr, 16);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	memcpy(dst, p, 16);
	return 0;
}

__be32 decode_stateid(xdr_stream *xdr, nfs4_stateid *stateid) { return decode_opaque16(xdr, stateid->data); }
__be32 decode_sessionid(xdr_stream *xdr, nfs4_sessionid *sid) { return decode_opaque16(xdr, sid->data); }

// At most ten of these warnings are printed in five seconds, so a server that keeps sending a bad
// version cannot flood the log.
DEFINE_RATELIMIT_STATE(minor_version_rs, 5 * HZ, 10);

// The caller tells two kinds of failure apart. NFS4ERR_RESOURCE means the header could not be
// taken in, and the call is answered as garbage arguments; a version mismatch comes after the
// whole header was read, so it gets a normal reply with that status and no operations.
__be32 decode_compound_hdr_arg(xdr_stream *xdr, cb_compound_hdr_arg *hdr)
{
	__be32 status = decode_string(xdr, &hdr->taglen, &hdr->tag);
	if (status)
		return status;
	// The tag is echoed in the reply, so this also bounds what encode_string has to reserve: 500
	// bytes pass, 501 do not.
	if (hdr->taglen > NFS4_CALLBACK_MAXTAG) {
		printk("NFS: NFSv4 CALLBACK %s: client sent tag of length %u\n", "decode_compound_hdr_arg",
		       hdr->taglen);
		return htonl(NFS4ERR_RESOURCE);
	}
	__be32 *p = read_buf(xdr, 12);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	hdr->minorversion = ntohl(*p++);
	hdr->cb_ident = ntohl(*p++);
	hdr->nops = ntohl(*p);
	if (hdr->minorversion > 1) {
		if (__ratelimit(&minor_version_rs))
			printk(KERN_WARNING "NFS: %s: NFSv4 server callback with illegal minor version %u!\n",
			       "decode_compound_hdr_arg", hdr->minorversion);
		return htonl(NFS4ERR_MINOR_VERS_MISMATCH);
	}
	return 0;
}

__be32 decode_op_hdr(xdr_stream *xdr, u32 *op)
{
	__be32 *p = read_buf(xdr, 4);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	*op = ntohl(*p);
	return 0;
}

__be32 decode_getattr_args(svc_rqst *rqstp, xdr_stream *xdr, cb_getattrargs *args)
{
	args->addr = svc_addr(rqstp);
	__be32 status = decode_fh(xdr, &args->fh);
	if (status)
		return status;
	return decode_bitmap(xdr, args->bitmap);
}

// The wire order is stateid, truncate word, file handle; the reads must keep it.
__be32 decode_recall_args(svc_rqst *rqstp, xdr_stream *xdr, cb_recallargs *args)
{
	args->addr = svc_addr(rqstp);
	__be32 status = decode_stateid(xdr, &args->stateid);
	if (status)
		return status;
	__be32 *p = read_buf(xdr, 4);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	args->truncate = ntohl(*p);
	return decode_fh(xdr, &args->fh);
}

// Four fixed words come first, and the last of them, the recall type, decides what follows: a
// handle, range and stateid for a file, an fsid for a file system, nothing for all.
__be32 decode_layoutrecall_args(svc_rqst *rqstp, xdr_stream *xdr, cb_layoutrecallargs *args)
{
	args->cbl_addr = svc_addr(rqstp);
	__be32 *p = read_buf(xdr, 4 * 4);
	if (p == nullptr)
		return htonl(NFS4ERR_BADXDR);
	args->cbl_layout_type = ntohl(*p++);
	// Held in a local because it comes before the recall type, and only a file recall stores it.
	u32 iomode = ntohl(*p++);
	args->cbl_layoutchanged = ntohl(*p++);
	args->cbl_recall_type = ntohl(*p);
	switch (args->cbl_recall_type) {
	case RETURN_FILE: {
		args->cbl_range.iomode = iomode;
		__be32 status = decode_fh(xdr, &args->cbl_fh);
		if (status)
			return status;
		p = read_buf(xdr, 2 * 8);
		if (p == nullptr)
			return htonl(NFS4ERR_BADXDR);
		p = xdr_decode_hyper(p, &args->cbl_range.offset);
		xdr_decode_hyper(p, &args->cbl_range.length);
		return decode_stateid(xdr, &args->cbl_stateid);
	}
	case RETURN_FSID:
		p = read_buf(xdr, 2 * 8);
		if (p == nullptr)
			return htonl(NFS4ERR_BADXDR);
		p = xdr_decode_hyper(p, &args->cbl_fsid.major);
		xdr_decode_hyper(p, &args->cbl_fsid.minor);
		return 0;
	case RETURN_ALL:
		return 0;
	// Refusing unknown types here is what lets nfs4_callback_layoutrecall treat its default case
	// as a recall of everything.
	default:
		return htonl(NFS4ERR_BADXDR);
	}
}

// On success the array belongs to nfs4_callback_devicenotify, which frees it. On failure that
// operation never runs, so the array is freed here.
__be32 decode_devicenotify_args(svc_rqst *, xdr_stream *xdr, cb_devicenotifyargs *args)
{
	args->ndevs = 0;
	args->devs = nullptr;
	__be32 *p = read_buf(xdr, 4);
	if (p == nullptr)
		return htonl(NFS4ERR_BADXDR);
	int n = (int)ntohl(*p);
	if (n <= 0)
		return 0;
	// An item takes 28 bytes, and 28 * 153391689 is 4294967292, the largest multiple that still
	// fits 32 bits.
	if ((u32)n > CB_MAX_DEVICE_NOTIFICATIONS)
		return htonl(NFS4ERR_BADXDR);
	/*
	 * Room for the items the request can hold and the one after them,
	 * whose read fails: a larger count ends there, as with the whole array.
	 */
	u32 room = cb_bytes_left(xdr) / CB_DEVICE_NOTIFY_MIN_BYTES + 1;
	// With 100 bytes left, room is 100 / 32 + 1 = 4. A count of 1000 then allocates four items,
	// three can be read, and the fourth read fails with NFS4ERR_BADXDR.
	u32 nalloc = (u32)n < room ? (u32)n : room;
	cb_devicenotifyitem *devs =
		static_cast<cb_devicenotifyitem *>(kmalloc((size_t)nalloc * sizeof(*devs), GFP_KERNEL));
	if (!devs)
		return htonl(NFS4ERR_DELAY);
	// Set before the loop because the error path frees through args.
	args->devs = devs;
	__be32 status = 0;
	for (int i = 0; i < n; i++) {
		cb_devicenotifyitem *dev = &devs[i];
		// The index test keeps the loop inside the allocation even when n is larger; running past
		// it is reported like a short request.
		p = (u32)i < nalloc ? read_buf(xdr, 8 * 4) : nullptr;
		if (p == nullptr) {
			status = htonl(NFS4ERR_BADXDR);
			goto err;
		}
		if (ntohl(*p++) != 1) { /* bitmap length */
			status = htonl(NFS4ERR_INVAL);
			goto err;
		}
		dev->cbd_notify_type = ntohl(*p++);
		// The word must be exactly one of the two types: both bits together, 6, are refused.
		if (dev->cbd_notify_type != NOTIFY_DEVICEID4_CHANGE && dev->cbd_notify_type != NOTIFY_DEVICEID4_DELETE) {
			status = htonl(NFS4ERR_INVAL);
			goto err;
		}
		u32 opaque_len = ntohl(*p++);
		// The opaque length has to fit the type: 4 + 16 + 4 = 24 bytes for a change, 4 + 16 = 20
		// for a delete. Checking it keeps the fixed reads in step with the wire.
		if ((dev->cbd_notify_type == NOTIFY_DEVICEID4_CHANGE && opaque_len != 4 + NFS4_DEVICEID4_SIZE + 4) ||
		    (dev->cbd_notify_type == NOTIFY_DEVICEID4_DELETE && opaque_len != 4 + NFS4_DEVICEID4_SIZE)) {
			status = htonl(NFS4ERR_INVAL);
			goto err;
		}
		dev->cbd_layout_type = ntohl(*p++);
		memcpy(dev->cbd_dev_id.data, p, NFS4_DEVICEID4_SIZE);
		dev->cbd_immediate = 0;
		if (dev->cbd_notify_type == NOTIFY_DEVICEID4_CHANGE) {
			// Only a change carries this last word, which the 32 bytes read above do not include.
			p = read_buf(xdr, 4);
			if (p == nullptr) {
				status = htonl(NFS4ERR_BADXDR);
				goto err;
			}
			dev->cbd_immediate = ntohl(*p);
		}
		args->ndevs++;
	}
	return 0;
err:
	kfree(args->devs);
	args->devs = nullptr;
	args->ndevs = 0;
	return status;
}

// Works on a partly decoded array because the array was allocated zeroed: lists not reached yet
// hold null, which kfree ignores. n is therefore the number allocated, not the number decoded.
void free_rclists(referring_call_list *lists, u32 n)
{
	for (u32 i = 0; i < n; i++)
		kfree(lists[i].rcl_refcalls);
	kfree(lists);
}

// Expects a zeroed rc_list. With a count of 0, or on failure, rcl_refcalls stays null, so the
// caller can free every list in the same way.
__be32 decode_rc_list(xdr_stream *xdr, referring_call_list *rc_list)
{
	__be32 status = decode_sessionid(xdr, &rc_list->rcl_sessionid);
	if (status)
		return status;
	__be32 *p = read_buf(xdr, 4);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	rc_list->rcl_nrefcalls = ntohl(*p);
	if (rc_list->rcl_nrefcalls == 0)
		return 0;
	// Keeps the product below from wrapping: 0x20000000 calls of 8 bytes would come to 0 in 32
	// bits, and the read would prove nothing.
	if (rc_list->rcl_nrefcalls > 0xFFFFFFFFu / CB_REFCALL_BYTES)
		return htonl(NFS4ERR_RESOURCE);
	/* the block is read before the array is allocated: a count the request does not hold fails here */
	p = read_buf(xdr, rc_list->rcl_nrefcalls * CB_REFCALL_BYTES);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	rc_list->rcl_refcalls = static_cast<referring_call *>(
		kmalloc(rc_list->rcl_nrefcalls * sizeof(referring_call), GFP_KERNEL));
	if (!rc_list->rcl_refcalls)
		return htonl(NFS4ERR_RESOURCE);
	// The whole block was obtained in one read, so p needs no further checks in this loop.
	for (u32 i = 0; i < rc_list->rcl_nrefcalls; i++) {
		rc_list->rcl_refcalls[i].rc_sequenceid = ntohl(*p++);
		rc_list->rcl_refcalls[i].rc_slotid = ntohl(*p++);
	}
	return 0;
}

// Reads the fixed words, then the referring call lists. The arrays become the property of args
// only when every list was decoded; nfs4_callback_sequence then frees them on each of its paths.
__be32 decode_cb_sequence_args(svc_rqst *rqstp, xdr_stream *xdr, cb_sequenceargs *args)
{
	args->csa_addr = svc_addr(rqstp);
	__be32 status = decode_sessionid(xdr, &args->csa_sessionid);
	if (status)
		return status;
	__be32 *p = read_buf(xdr, 5 * 4);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	args->csa_sequenceid = ntohl(*p++);
	args->csa_slotid = ntohl(*p++);
	args->csa_highestslotid = ntohl(*p++);
	args->csa_cachethis = ntohl(*p++);
	args->csa_nrclists = ntohl(*p);
	args->csa_rclists = nullptr;
	if (args->csa_nrclists == 0)
		return 0;
	u32 n = args->csa_nrclists;
	// The count stays 0 until the lists are attached, so a failure below leaves no count beside a
	// null array.
	args->csa_nrclists = 0;
	if (n > 0xFFFFFFFFu / sizeof(referring_call_list))
		return htonl(NFS4ERR_RESOURCE);
	/*
	 * Room for the lists the request can hold and the one after them,
	 * whose read fails: a larger count ends there, as with the whole array.
	 */
	u32 room = cb_bytes_left(xdr) / CB_RCLIST_MIN_BYTES + 1;
	// A list takes at least 16 + 4 = 20 bytes. With 60 bytes left, room is 4, so a count of 1000
	// allocates four lists, at most three decode, and the fourth fails.
	u32 nalloc = n < room ? n : room;
	referring_call_list *lists =
		static_cast<referring_call_list *>(kmalloc(nalloc * sizeof(*lists), GFP_KERNEL | __GFP_ZERO));
	if (!lists)
		return htonl(NFS4ERR_RESOURCE);
	for (u32 i = 0; i < n; i++) {
		status = i < nalloc ? decode_rc_list(xdr, &lists[i]) : htonl(NFS4ERR_RESOURCE);
		if (status) {
			// Frees all nalloc lists, including a failing one that may already hold its call
			// array.
			free_rclists(lists, nalloc);
			return htonl(NFS4ERR_RESOURCE);
		}
	}
	args->csa_rclists = lists;
	args->csa_nrclists = n;
	return 0;
}

__be32 decode_recallany_args(svc_rqst *rqstp, xdr_stream *xdr, cb_recallanyargs *args)
{
	args->craa_addr = svc_addr(rqstp);
	__be32 *p = read_buf(xdr, 4);
	if (p == nullptr)
		return htonl(NFS4ERR_BADXDR);
	args->craa_objs_to_keep = ntohl(*p);
	// decode_bitmap writes two words while the record keeps only the first, hence the local array.
	u32 bitmap[2] = {0, 0};
	if (decode_bitmap(xdr, bitmap))
		return htonl(NFS4ERR_BADXDR);
	args->craa_type_mask = bitmap[0];
	return 0;
}

__be32 decode_recallslot_args(svc_rqst *rqstp, xdr_stream *xdr, cb_recallslotargs *args)
{
	args->crsa_addr = svc_addr(rqstp);
	__be32 *p = read_buf(xdr, 4);
	if (p == nullptr)
		return htonl(NFS4ERR_BADXDR);
	args->crsa_target_max_slots = ntohl(*p);
	return 0;
}

// Reserves the length word and the bytes, which XDR pads to a multiple of four: a 5-byte tag takes
// 4 + 8 = 12 bytes. A tag of length 0 arrives with a null str and only its length is written.
__be32 encode_string(xdr_stream *xdr, u32 len, const char *str)
{
	__be32 *p = xdr_reserve_space(xdr, 4 + len);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	xdr_encode_opaque(p, str, len);
	return 0;
}

// Writes the shortest bitmap that holds the attributes and reserves the attribute length word
// right behind it, returned in *savep for the caller to fill in.
__be32 encode_attr_bitmap(xdr_stream *xdr, const u32 *bitmap, __be32 **savep)
{
	u32 bm[2] = {bitmap[0] & CB_GETATTR_WORD0, bitmap[1] & CB_GETATTR_WORD1};
	__be32 *p;
	// Four words: the count 2, both bitmap words and the length. The first word is sent even when
	// it is 0, since the second is found by its position.
	if (bm[1] != 0) {
		p = xdr_reserve_space(xdr, 16);
		if (p == nullptr)
			return htonl(NFS4ERR_RESOURCE);
		*p++ = htonl(2);
		*p++ = htonl(bm[0]);
		*p++ = htonl(bm[1]);
	} else if (bm[0] != 0) {
		// Three words here: the count 1, one bitmap word and the length. With no attributes at
		// all, two words remain: the count 0 and the length.
		p = xdr_reserve_space(xdr, 12);
		if (p == nullptr)
			return htonl(NFS4ERR_RESOURCE);
		*p++ = htonl(1);
		*p++ = htonl(bm[0]);
	} else {
		p = xdr_reserve_space(xdr, 8);
		if (p == nullptr)
			return htonl(NFS4ERR_RESOURCE);
		*p++ = htonl(0);
	}
	*savep = p;
	return 0;
}

__be32 encode_attr_hyper(xdr_stream *xdr, u64 value)
{
	__be32 *p = xdr_reserve_space(xdr, 8);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	xdr_encode_hyper(p, value);
	return 0;
}

__be32 encode_attr_time(xdr_stream *xdr, const timespec *time)
{
	__be32 *p = xdr_reserve_space(xdr, 12);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	// The seconds go through a signed 64-bit value, so a time before 1970 keeps its sign: -1 is
	// sent as eight bytes of 0xFF.
	p = xdr_encode_hyper(p, (u64)(s64)time->tv_sec);
	*p = htonl((u32)time->tv_nsec);
	return 0;
}

// Values must follow in ascending order of attribute number, the order of the tests below, because
// the receiver pairs them with the bitmap by position. With all four, the length word becomes 8 +
// 8 + 12 + 12 = 40.
__be32 encode_getattr_res(svc_rqst *, xdr_stream *xdr, cb_getattrres *res)
{
	if (res->status != 0)
		return res->status;
	__be32 *savep = nullptr;
	__be32 status = encode_attr_bitmap(xdr, res->bitmap, &savep);
	if (status)
		return status;
	/* savep is the length word, reserved with the bitmap */
	__be32 *values = xdr->p;
	// The same masks as in encode_attr_bitmap, so that the values sent match the bits sent.
	u32 w0 = res->bitmap[0] & CB_GETATTR_WORD0, w1 = res->bitmap[1] & CB_GETATTR_WORD1;
	if (w0 & (1u << 3) && (status = encode_attr_hyper(xdr, res->change_attr)))
		return status;
	if (w0 & (1u << 4) && (status = encode_attr_hyper(xdr, res->size)))
		return status;
	if (w1 & (1u << 20) && (status = encode_attr_time(xdr, &res->ctime)))
		return status;
	if (w1 & (1u << 21) && (status = encode_attr_time(xdr, &res->mtime)))
		return status;
	*savep = htonl((u32)((char *)xdr->p - (char *)values));
	return 0;
}

__be32 encode_cb_sequence_res(svc_rqst *, xdr_stream *xdr, cb_sequenceres *res)
{
	if (res->csr_status != 0)
		return res->csr_status;
	__be32 *p = xdr_reserve_space(xdr, NFS4_MAX_SESSIONID_LEN);
	if (p != nullptr)
		memcpy(p, res->csr_sessionid.data, NFS4_MAX_SESSIONID_LEN);
	// A failed reservation does not move the stream, so if the 16 bytes for the session id did not
	// fit, these 16 do not fit either, and this one check covers both.
	p = xdr_reserve_space(xdr, 4 * 4);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	*p++ = htonl(res->csr_sequenceid);
	*p++ = htonl(res->csr_slotid);
	*p++ = htonl(res->csr_highestslotid);
	*p = htonl(res->csr_target_highestslotid);
	return 0;
}

constexpr u32 CB_OP_HDR_RES_MAXSZ = 2 + 512; /* operation header and tag allowance */

// Indexed by operation number. Row 0 serves every refused operation: it has no encoder, so only a
// status is sent. The empty rows fill numbers that the preprocess functions never select. A new
// operation needs its row here and a case in preprocess_nfs41_op or preprocess_nfs4_op.
constexpr callback_op callback_ops[] = {
	[0] = { .process_op = nullptr, .decode_args = nullptr, .encode_res = nullptr, .res_maxsize = CB_OP_HDR_RES_MAXSZ },
	[1] = {}, [2] = {},
	[OP_CB_GETATTR] = {
		.process_op = process_as<cb_getattrargs, cb_getattrres, nfs4_callback_getattr>,
		.decode_args = xdr_as<cb_getattrargs, decode_getattr_args>,
		.encode_res = xdr_as<cb_getattrres, encode_getattr_res>,
		.res_maxsize = CB_OP_HDR_RES_MAXSZ + 14,
	},
	[OP_CB_RECALL] = {
		.process_op = process_as<cb_recallargs, void, nfs4_callback_recall>,
		.decode_args = xdr_as<cb_recallargs, decode_recall_args>,
		.encode_res = nullptr,
		.res_maxsize = CB_OP_HDR_RES_MAXSZ,
	},
	[OP_CB_LAYOUTRECALL] = {
		.process_op = process_as<cb_layoutrecallargs, void, nfs4_callback_layoutrecall>,
		.decode_args = xdr_as<cb_layoutrecallargs, decode_layoutrecall_args>,
		.encode_res = nullptr,
		.res_maxsize = CB_OP_HDR_RES_MAXSZ,
	},
	[6] = {}, [7] = {},
	[OP_CB_RECALL_ANY] = {
		.process_op = process_as<cb_recallanyargs, void, nfs4_callback_recallany>,
		.decode_args = xdr_as<cb_recallanyargs, decode_recallany_args>,
		.encode_res = nullptr,
		.res_maxsize = CB_OP_HDR_RES_MAXSZ,
	},
	[9] = {},
	[OP_CB_RECALL_SLOT] = {
		.process_op = process_as<cb_recallslotargs, void, nfs4_callback_recallslot>,
		.decode_args = xdr_as<cb_recallslotargs, decode_recallslot_args>,
		.encode_res = nullptr,
		.res_maxsize = CB_OP_HDR_RES_MAXSZ,
	},
	[OP_CB_SEQUENCE] = {
		.process_op = process_as<cb_sequenceargs, cb_sequenceres, nfs4_callback_sequence>,
		.decode_args = xdr_as<cb_sequenceargs, decode_cb_sequence_args>,
		.encode_res = xdr_as<cb_sequenceres, encode_cb_sequence_res>,
		.res_maxsize = CB_OP_HDR_RES_MAXSZ + 8,
	},
	[12] = {}, [13] = {},
	[OP_CB_NOTIFY_DEVICEID] = {
		.process_op = process_as<cb_devicenotifyargs, void, nfs4_callback_devicenotify>,
		.decode_args = xdr_as<cb_devicenotifyargs, decode_devicenotify_args>,
		.encode_res = nullptr,
		.res_maxsize = CB_OP_HDR_RES_MAXSZ,
	},
};
// Numbers 0 to 14, the last being OP_CB_NOTIFY_DEVICEID.
static_assert(sizeof(callback_ops) / sizeof(callback_ops[0]) == 15);

// Sets *op only on success; otherwise the caller's row 0 stays in place.
__be32 preprocess_nfs4_op(u32 op_nr, const callback_op **op)
{
	switch (op_nr) {
	case OP_CB_GETATTR:
	case OP_CB_RECALL:
		*op = &callback_ops[op_nr];
		return 0;
	default:
		return htonl(NFS4ERR_OP_ILLEGAL);
	}
}

// Position is checked before the number. CB_SEQUENCE must be operation 0 and nothing else may be,
// so CB_RECALL in first place gets NFS4ERR_OP_NOT_IN_SESSION, as does an unknown number there, and
// a second CB_SEQUENCE gets NFS4ERR_SEQUENCE_POS.
__be32 preprocess_nfs41_op(unsigned nop, u32 op_nr, const callback_op **op)
{
	if (op_nr == OP_CB_SEQUENCE) {
		if (nop != 0)
			return htonl(NFS4ERR_SEQUENCE_POS);
	} else if (nop == 0) {
		return htonl(NFS4ERR_OP_NOT_IN_SESSION);
	}
	switch (op_nr) {
	case OP_CB_GETATTR:
	case OP_CB_RECALL:
	case OP_CB_SEQUENCE:
	case OP_CB_RECALL_ANY:
	case OP_CB_RECALL_SLOT:
	case OP_CB_LAYOUTRECALL:
	case OP_CB_NOTIFY_DEVICEID:
		*op = &callback_ops[op_nr];
		return 0;
	// Operations of the protocol that this client does not serve are told apart from numbers that
	// are not callback operations at all.
	case OP_CB_NOTIFY:
	case OP_CB_PUSH_DELEG:
	case OP_CB_RECALLABLE_OBJ_AVAIL:
	case OP_CB_WANTS_CANCELLED:
	case OP_CB_NOTIFY_LOCK:
		return htonl(NFS4ERR_NOTSUPP);
	default:
		return htonl(NFS4ERR_OP_ILLEGAL);
	}
}

/* One operation's status; *counted false when its header could not be read or written. */
__be32 process_op(unsigned nop, svc_rqst *rqstp, xdr_stream *xdr_in, void *argp, xdr_stream *xdr_out, void *resp,
		  cb_process_state *cps, bool *counted)
{
	*counted = false;
	u32 op_nr;
	if (decode_op_hdr(xdr_in, &op_nr))
		return htonl(NFS4ERR_RESOURCE);
	const callback_op *op = &callback_ops[0];
	__be32 status = cps->minorversion == 0 ? preprocess_nfs4_op(op_nr, &op) : preprocess_nfs41_op(nop, op_nr, &op);
	// The reply names the illegal operation code instead of echoing a number the protocol does not
	// define.
	if (status == htonl(NFS4ERR_OP_ILLEGAL))
		op_nr = OP_CB_ILLEGAL;
	if (status == 0) {
		// The arguments stay unread here. That does no harm, because a nonzero status ends the
		// COMPOUND and nothing after them is decoded.
		if (cps->drc_status) {
			status = cps->drc_status;
		} else {
			// Counted in words. The test comes before decoding, so an operation is not carried out
			// when the reply is already full and its outcome could not be reported.
			long maxlen = xdr_out->end - xdr_out->p;
			if (maxlen > 0 && maxlen < (long)PAGE_SIZE) {
				status = op->decode_args(rqstp, xdr_in, argp);
				if (status == 0)
					status = op->process_op(argp, resp, cps);
			} else {
				status = htonl(NFS4ERR_RESOURCE);
			}
		}
	}
	// The result header is written after the operation ran, since it carries the status; results
	// follow only on success.
	__be32 *p = xdr_reserve_space(xdr_out, 8);
	if (p == nullptr)
		return htonl(NFS4ERR_RESOURCE);
	*p++ = htonl(op_nr);
	*p = status;
	*counted = true;
	if (op->encode_res != nullptr && status == 0)
		status = op->encode_res(rqstp, xdr_out, resp);
	return status;
}

// Runs one COMPOUND from header to reply. The client in cps comes from the header's ident in
// version 0 and from CB_SEQUENCE in version 1, and its reference is dropped here on every path
// that can hold one.
__be32 nfs4_callback_compound(svc_rqst *rqstp, void *argp, void *resp)
{
	cb_process_state cps = {
		.drc_status = 0,
		.clp = nullptr,
		.slotid = NFS4_NO_SLOT,
		.minorversion = 0,
		.net = rqstp->rq_xprt->xpt_net,
	};
	/* what follows the RPC header, and no more */
	xdr_buf args = rqstp->rq_arg;
	args.len = xdr_buf_length(&args);
	xdr_stream xdr_in, xdr_out;
	xdr_init_decode(&xdr_in, &args, static_cast<__be32 *>(args.head.iov_base));
	// The reply starts behind what the RPC server has already put in the head.
	__be32 *p = reinterpret_cast<__be32 *>(static_cast<char *>(rqstp->rq_res.head.iov_base) +
					       rqstp->rq_res.head.iov_len);
	xdr_init_encode(&xdr_out, &rqstp->rq_res, p);

	cb_compound_hdr_arg hdr_arg = {};
	__be32 status = decode_compound_hdr_arg(&xdr_in, &hdr_arg);
	if (status == htonl(NFS4ERR_RESOURCE))
		return htonl(RPC_GARBAGE_ARGS);
	// Version 0 has no session, so the client is found before any operation runs. An unknown ident
	// or a wrong GSS principal gets no reply at all.
	if (hdr_arg.minorversion == 0) {
		cps.clp = nfs4_find_client_ident(cps.net, (int)hdr_arg.cb_ident);
		if (!cps.clp || !check_gss_callback_principal(cps.clp, rqstp)) {
			nfs_put_client(cps.clp);
			rqstp->rq_dropme = true;
			return htonl(NFS4_CALLBACK_DROP);
		}
	}
	cps.minorversion = hdr_arg.minorversion;

	cb_compound_hdr_res hdr_res = { .status = nullptr, .taglen = hdr_arg.taglen, .tag = hdr_arg.tag, .nops = nullptr };
	// The status and the operation count come before the results on the wire but are known only at
	// the end, so their words are reserved now and filled in after the loop.
	hdr_res.status = xdr_reserve_space(&xdr_out, 4);
	if (hdr_res.status == nullptr || encode_string(&xdr_out, hdr_res.taglen, hdr_res.tag) ||
	    (hdr_res.nops = xdr_reserve_space(&xdr_out, 4)) == nullptr) {
		nfs_put_client(cps.clp);
		return htonl(RPC_SYSTEM_ERR);
	}

	unsigned nops = 0;
	// Stops at the first failure, which is still counted: if the second of three operations fails,
	// the reply carries two results. After a version mismatch the loop is not entered and the
	// count is 0.
	while (status == 0 && nops != hdr_arg.nops) {
		bool counted;
		status = process_op(nops, rqstp, &xdr_in, argp, &xdr_out, resp, &cps, &counted);
		// An operation whose header could not be read or written has no result in the reply, so it
		// must not be counted; its status still becomes that of the COMPOUND.
		if (!counted)
			break;
		nops++;
	}

	*hdr_res.status = status;
	*hdr_res.nops = htonl(nops);
	// Must come before the reference is dropped, because the slot is reached through cps.clp and
	// its session.
	nfs4_cb_free_slot(&cps);
	nfs_put_client(cps.clp);
	// The RPC call succeeded even if an operation failed; the NFS status travels inside the reply.
	return htonl(RPC_SUCCESS);
}

__be32 nfs4_callback_null(svc_rqst *, void *, void *) { return htonl(RPC_SUCCESS); }

// Nothing to decode: returns nonzero when p lies within the request head, its end included.
int nfs4_decode_void(svc_rqst *rqstp, __be32 *p, void *)
{
	const char *base = static_cast<const char *>(rqstp->rq_arg.head.iov_base);
	const char *cp = reinterpret_cast<const char *>(p);
	return cp >= base && cp <= base + rqstp->rq_arg.head.iov_len;
}

// Sets the length of the reply head from p and returns 0 when that is more than one page.
int nfs4_encode_void(svc_rqst *rqstp, __be32 *p, void *)
{
	kvec *vec = &rqstp->rq_res.head;
	vec->iov_len = (char *)p - (char *)vec->iov_base;
	return vec->iov_len <= PAGE_SIZE;
}

} // namespace

// Indexed by procedure number and shared by both version records. CB_COMPOUND has no pc_decode
// because its arguments are decoded one operation at a time, each into the same area, just before
// the operation runs.
svc_procedure_record nfs4_callback_procedures1[2] = {
	[0] = {
		.pc_func = nfs4_callback_null,
		.pc_decode = nfs4_decode_void,
		.pc_encode = nfs4_encode_void,
		.pc_release = nullptr,
		.pc_argsize = 0,
		.pc_ressize = 0,
		.pc_count = 0,
		.pc_cachetype = 0,
		.pc_xdrressize = 1,
	},
	[1] = {
		.pc_func = nfs4_callback_compound,
		.pc_decode = nullptr,
		.pc_encode = nfs4_encode_void,
		.pc_release = nullptr,
		.pc_argsize = NFS4_CALLBACK_AREA,
		.pc_ressize = NFS4_CALLBACK_AREA,
		.pc_count = 0,
		.pc_cachetype = 0,
		.pc_xdrressize = NFS4_CALLBACK_BUFSIZE,
	},
};
