/*
 * The lock manager's wire format, version 4: 64-bit ranges and handles of
 * their own length (NFS version 3's); the client's procedure table and
 * the server's argument decoders and result encoders of this version.
 */
#include "xdr_shared.h"

namespace {

// Used for the size sums below; decode_fh is bounded by NFS_MAXFHSIZE instead.
constexpr unsigned NFS3_FHSIZE = 64;

// Gives client<V> and server<V> the version 4 handle and range codecs under the same names and
// signatures as nlm3, so the shared record layouts need no knowledge of the wider fields.
struct nlm4 {
	static constexpr u32 max_status = 9; /* NLM4_FAILED */
	// Here clamping changes just one possible value: the most negative 64-bit number becomes
	// -0x7fffffffffffffff.
	static constexpr u64 limit = 0x7fffffffffffffffull;

	// Sends as many bytes as fh->size says, padded to a whole word, so the size must be set and
	// must fit the handle words reserved by the procedure table.
	static void encode_fh(xdr_stream *xdr, const nfs_fh *fh) { nlmxdr::encode_opaque(xdr, fh->data, fh->size); }
	static void encode_range(xdr_stream *xdr, const file_lock *fl)
	{
		u64 offset, len;
		nlmxdr::range_to_wire<u64>(fl, limit, &offset, &len);
		// Both 64-bit values are reserved in one step: 16 bytes, offset first.
		__be32 *p = nlmxdr::reserve(xdr, 16);
		p = xdr_encode_hyper(p, offset);
		xdr_encode_hyper(p, len);
	}
	static __be32 *put_range(__be32 *p, const file_lock *fl)
	{
		u64 offset, len;
		nlmxdr::range_to_wire<u64>(fl, limit, &offset, &len);
		p = xdr_encode_hyper(p, offset);
		return xdr_encode_hyper(p, len);
	}
	/* Unsigned on the wire, the end in signed 64-bit arithmetic (computed unsigned, then read as signed). */
	static void wire_to_range(u64 offset, u64 len, loff_t *start, loff_t *end)
	{
		// Offset 100 and length 50 end at 149. Offset 0x7ffffffffffffff0 and length 0x20 give
		// 0x800000000000000f, which reads as negative, so the lock runs to OFFSET_MAX.
		s64 e = (s64)(offset + len - 1);
		*start = (s64)offset;
		*end = (len == 0 || e < 0) ? OFFSET_MAX : e;
	}
	static int decode_holder_range(xdr_stream *xdr, loff_t *start, loff_t *end)
	{
		// One check covers both values, so a reply cut off between them yields -EIO and leaves
		// start and end unwritten.
		__be32 *p = xdr_inline_decode(xdr, 16);
		if (!p)
			return -EIO;
		u64 offset, len;
		p = xdr_decode_hyper(p, &offset);
		xdr_decode_hyper(p, &len);
		wire_to_range(offset, len, start, end);
		return 0;
	}
	static bool decode_range(nlmxdr::cursor &c, loff_t *start, loff_t *end)
	{
		// Four words are the two 64-bit values; a shorter request fails without moving the cursor.
		__be32 *p = c.take(4);
		if (!p)
			return false;
		u64 offset, len;
		p = xdr_decode_hyper(p, &offset);
		xdr_decode_hyper(p, &len);
		wire_to_range(offset, len, start, end);
		return true;
	}
	/* The length word's low 16 bits, at most a whole handle. */
	static bool decode_fh(nlmxdr::cursor &c, nfs_fh *fh)
	{
		u32 word;
		if (!c.u32_(&word))
			return false;
		// A length word of 0x00010020 therefore means 32 bytes.
		u32 len = word & 0xffff;
		if (len > NFS_MAXFHSIZE)
			return false;
		// The bytes are padded to whole words on the wire: a length of 30 consumes 8 words, of
		// which 30 bytes are copied. Length 0 consumes nothing and is accepted as an empty handle.
		__be32 *p = c.take(XDR_QUADLEN(len));
		if (!p)
			return false;
		memset(fh, 0, sizeof(*fh));
		fh->size = (u16)len;
		memcpy(fh->data, p, len);
		return true;
	}
};

using clnt = nlmxdr::client<nlm4>;
using svc = nlmxdr::server<nlm4>;

constexpr unsigned fhandle_sz = 1 + NFS3_FHSIZE / 4;
// The 5 words are svid and two 64-bit values; the holder's 6 add the exclusive flag. The lock
// comes to 5 + 19 + 19 + 17 = 60 words, the holder to 25.
constexpr unsigned lock_sz = 5 + nlmxdr::caller_sz + nlmxdr::owner_sz + fhandle_sz,
		   holder_sz = 6 + nlmxdr::owner_sz;
constexpr unsigned testargs_sz = nlmxdr::cookie_sz + 1 + lock_sz, lockargs_sz = nlmxdr::cookie_sz + 4 + lock_sz,
		   cancargs_sz = nlmxdr::cookie_sz + 2 + lock_sz, unlockargs_sz = nlmxdr::cookie_sz + lock_sz,
		   res_sz = nlmxdr::cookie_sz + 1, testres_sz = res_sz + holder_sz;
// These totals are 10 words above version 3's for the requests: 8 for the longer handle and 2 for
// the wider range. The TEST reply grows by the 2 range words alone.
static_assert(testargs_sz == 70 && lockargs_sz == 73 && cancargs_sz == 71 && unlockargs_sz == 69);
static_assert(res_sz == 10 && testres_sz == 35);
// A callback repeats an owner and a handle that came in a request, so both are counted at the
// largest size the decoders accept rather than at the client's own sizes.
constexpr unsigned granted_sz =
	testargs_sz - nlmxdr::owner_sz - fhandle_sz + nlmxdr::request_owner_sz + 1 + NFS_MAXFHSIZE / 4;

rpc_procedure nlm4_procedures[NLM_NRPROCS] =
	NLM_PROCEDURES(nlm4, testargs_sz, lockargs_sz, cancargs_sz, unlockargs_sz, res_sz, testres_sz, granted_sz);

} // namespace

// Reached through slot 4 of nlm_versions in xdr.cpp, which holds the program record for this
// version too.
const rpc_version_record nlm_version4 = { .number = 4, .nrprocs = NLM_NRPROCS, .procs = nlm4_procedures };

// The procedure table names the client<V> functions directly, so a layout change belongs in the
// template, where it reaches the table and these wrappers alike.
void nlm4_xdr_enc_testargs(rpc_rqst *req, xdr_stream *xdr, void *args) { clnt::testargs(req, xdr, args); }
void nlm4_xdr_enc_lockargs(rpc_rqst *req, xdr_stream *xdr, void *args) { clnt::lockargs(req, xdr, args); }
void nlm4_xdr_enc_cancargs(rpc_rqst *req, xdr_stream *xdr, void *args) { clnt::cancargs(req, xdr, args); }
void nlm4_xdr_enc_unlockargs(rpc_rqst *req, xdr_stream *xdr, void *args) { clnt::unlockargs(req, xdr, args); }
void nlm4_xdr_enc_res(rpc_rqst *req, xdr_stream *xdr, void *res) { clnt::res(req, xdr, res); }
void nlm4_xdr_enc_testres(rpc_rqst *req, xdr_stream *xdr, void *res) { clnt::testres(req, xdr, res); }
int nlm4_xdr_dec_res(rpc_rqst *req, xdr_stream *xdr, void *res) { return clnt::dec_res(req, xdr, res); }
int nlm4_xdr_dec_testres(rpc_rqst *req, xdr_stream *xdr, void *res) { return clnt::dec_testres(req, xdr, res); }

int nlm4svc_decode_testargs(svc_rqst *rqstp, __be32 *p, void *args) { return svc::testargs(rqstp, p, args); }
int nlm4svc_decode_lockargs(svc_rqst *rqstp, __be32 *p, void *args) { return svc::lockargs(rqstp, p, args); }
int nlm4svc_decode_cancargs(svc_rqst *rqstp, __be32 *p, void *args) { return svc::cancargs(rqstp, p, args); }
int nlm4svc_decode_unlockargs(svc_rqst *rqstp, __be32 *p, void *args) { return svc::unlockargs(rqstp, p, args); }
int nlm4svc_decode_shareargs(svc_rqst *rqstp, __be32 *p, void *args) { return svc::shareargs(rqstp, p, args); }
int nlm4svc_decode_notify(svc_rqst *rqstp, __be32 *p, void *args) { return svc::notify(rqstp, p, args); }
int nlm4svc_decode_reboot(svc_rqst *rqstp, __be32 *p, void *args) { return svc::reboot(rqstp, p, args); }
// The status is stored in wire byte order, the form in which the encoders write it back.
int nlm4svc_decode_res(svc_rqst *rqstp, __be32 *p, void *res) { return svc::res(rqstp, p, res); }
// Reads no words; it succeeds as long as the start lies within the received first segment.
int nlm4svc_decode_void(svc_rqst *rqstp, __be32 *p, void *dummy) { return svc::void_args(rqstp, p, dummy); }
int nlm4svc_encode_testres(svc_rqst *rqstp, __be32 *p, void *res) { return svc::enc_testres(rqstp, p, res); }
int nlm4svc_encode_res(svc_rqst *rqstp, __be32 *p, void *res) { return svc::enc_res(rqstp, p, res); }
int nlm4svc_encode_shareres(svc_rqst *rqstp, __be32 *p, void *res) { return svc::enc_shareres(rqstp, p, res); }
int nlm4svc_encode_void(svc_rqst *rqstp, __be32 *p, void *dummy) { return svc::enc_void(rqstp, p, dummy); }
