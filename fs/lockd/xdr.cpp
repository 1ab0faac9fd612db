/*
 * The lock manager's wire format, versions 1 and 3: 32-bit ranges and
 * the fixed 32-byte handles of NFS version 2; the client's procedure
 * table and program record, the client cookie counter, and the server's
 * argument decoders and result encoders of these versions.
 */
#include "xdr_shared.h"

namespace {

// Supplies the parts of the wire format that differ between versions, as static members for
// client<V> and server<V>. The client half uses encode_fh, encode_range, decode_holder_range and
// max_status; the server half uses decode_fh, decode_range and put_range. encode_fh and
// encode_range are passed as function pointers to encode_lock, so their signatures must stay the
// same as in nlm4.
struct nlm3 {
	// decode_status answers -EIO for a larger status: 4 is accepted, 5 fails the whole reply.
	static constexpr u32 max_status = 4; /* LCK_DENIED_GRACE_PERIOD */
	// range_to_wire clamps to this, so a start of 0x80000000 is sent as 0x7fffffff.
	static constexpr u32 limit = 0x7fffffff;

	// Ignores fh->size: the length word is 32 for every handle, which gives the 9 words counted in
	// fhandle_sz.
	static void encode_fh(xdr_stream *xdr, const nfs_fh *fh) { nlmxdr::encode_opaque(xdr, fh->data, NLM2_FHSIZE); }
	// Bytes 100 to 199 go out as offset 100, length 100; a lock whose end is OFFSET_MAX goes out
	// with length 0.
	static void encode_range(xdr_stream *xdr, const file_lock *fl)
	{
		u32 offset, len;
		nlmxdr::range_to_wire<u32>(fl, limit, &offset, &len);
		nlmxdr::encode_u32(xdr, offset);
		nlmxdr::encode_u32(xdr, len);
	}
	// Writes straight into the reply buffer and returns the position after the two words, from
	// which enc_testres measures the reply.
	static __be32 *put_range(__be32 *p, const file_lock *fl)
	{
		u32 offset, len;
		nlmxdr::range_to_wire<u32>(fl, limit, &offset, &len);
		p = nlmxdr::put_u32(p, offset);
		return nlmxdr::put_u32(p, len);
	}
	/* The holder of a denied TEST: the offset as unsigned, its end in signed 32-bit arithmetic. */
	static int decode_holder_range(xdr_stream *xdr, loff_t *start, loff_t *end)
	{
		u32 offset, len;
		if (nlmxdr::decode_u32(xdr, &offset) || nlmxdr::decode_u32(xdr, &len))
			return -EIO;
		// The sum is made unsigned and only then read as signed, so it may wrap. Offset 100 and
		// length 50 end at 149; offset 0x7fffffff and length 2 give 0x80000000, which is negative
		// and becomes OFFSET_MAX.
		s32 e = (s32)(offset + len - 1);
		*start = offset;
		*end = (len == 0 || e < 0) ? OFFSET_MAX : e;
		return 0;
	}
	/* A request's range: the offset sign-extended, its end in signed 32-bit arithmetic. */
	static bool decode_range(nlmxdr::cursor &c, loff_t *start, loff_t *end)
	{
		u32 offset, len;
		if (!c.u32_(&offset) || !c.u32_(&len))
			return false;
		s32 e = (s32)(offset + len - 1);
		*start = (s32)offset;
		*end = (len == 0 || e < 0) ? OFFSET_MAX : e;
		return true;
	}
	/* Exactly 32 bytes, kept with the rest of the handle zeroed. */
	static bool decode_fh(nlmxdr::cursor &c, nfs_fh *fh)
	{
		u32 len;
		if (!c.u32_(&len) || len != NLM2_FHSIZE)
			return false;
		// Eight words, checked against the received bytes before any is copied.
		__be32 *p = c.take(NLM2_FHSIZE / 4);
		if (!p)
			return false;
		// Must come before the size is set, since it clears the whole record. The handle is copied
		// out of the request, while the caller name and owner stay pointers into it.
		memset(fh, 0, sizeof(*fh));
		fh->size = NLM2_FHSIZE;
		memcpy(fh->data, p, NLM2_FHSIZE);
		return true;
	}
};

using clnt = nlmxdr::client<nlm3>;
using svc = nlmxdr::server<nlm3>;

constexpr unsigned fhandle_sz = 1 + NLM2_FHSIZE / 4;
// The 3 words are svid, offset and length; the holder's 4 add the exclusive flag.
constexpr unsigned lock_sz = 3 + nlmxdr::caller_sz + nlmxdr::owner_sz + fhandle_sz,
		   holder_sz = 4 + nlmxdr::owner_sz;
// With a 9-word cookie and a 50-word lock, TEST adds the exclusive flag (60), LOCK adds block,
// exclusive, reclaim and state (63), and CANCEL adds block and exclusive (61).
constexpr unsigned testargs_sz = nlmxdr::cookie_sz + 1 + lock_sz, lockargs_sz = nlmxdr::cookie_sz + 4 + lock_sz,
		   cancargs_sz = nlmxdr::cookie_sz + 2 + lock_sz, unlockargs_sz = nlmxdr::cookie_sz + lock_sz,
		   res_sz = nlmxdr::cookie_sz + 1, testres_sz = res_sz + holder_sz;
// A changed constant stops the build here instead of reaching the BUG_ON in reserve() when an
// encoder runs out of space.
static_assert(testargs_sz == 60 && lockargs_sz == 63 && cancargs_sz == 61 && unlockargs_sz == 59);
static_assert(res_sz == 10 && testres_sz == 33);
constexpr unsigned granted_sz = testargs_sz - nlmxdr::owner_sz + nlmxdr::request_owner_sz;

// Versions 1 and 3 both point at this one table, so whatever is kept in its entries is common to
// the two.
rpc_procedure nlm_procedures[NLM_NRPROCS] =
	NLM_PROCEDURES(nlm3, testargs_sz, lockargs_sz, cancargs_sz, unlockargs_sz, res_sz, testres_sz, granted_sz);

// Indexed by version number, with null for 0 and 2; its length must agree with nrvers in
// nlm_program.
const rpc_version_record *nlm_versions[5] = { nullptr, &nlm_version1, nullptr, &nlm_version3, &nlm_version4 };

rpc_program_stats nlm_rpc_stats = { .program = &nlm_program };

} // namespace

u32 nlm_cookie = 0x1234;

void nlmclnt_next_cookie(nlm_cookie_record *c)
{
	// The atomic add gives concurrent callers different values, starting at 0x1235; relaxed order
	// is enough because nothing else is published with the counter. Values repeat after 2^32
	// calls.
	u32 cookie = __atomic_add_fetch(&nlm_cookie, 1, __ATOMIC_RELAXED);
	memcpy(c->data, &cookie, 4);
	c->len = 4;
}

const rpc_version_record nlm_version1 = { .number = 1, .nrprocs = NLM_NRPROCS, .procs = nlm_procedures };
const rpc_version_record nlm_version3 = { .number = 3, .nrprocs = NLM_NRPROCS, .procs = nlm_procedures };

const rpc_program_record nlm_program = {
	.name = "lockd",
	.number = NLM_PROGRAM,
	.nrvers = 5,
	.version = nlm_versions,
	.stats = &nlm_rpc_stats,
	.pipe_dir_name = nullptr,
};

void nlm_xdr_enc_testargs(rpc_rqst *req, xdr_stream *xdr, void *args) { clnt::testargs(req, xdr, args); }
void nlm_xdr_enc_lockargs(rpc_rqst *req, xdr_stream *xdr, void *args) { clnt::lockargs(req, xdr, args); }
void nlm_xdr_enc_cancargs(rpc_rqst *req, xdr_stream *xdr, void *args) { clnt::cancargs(req, xdr, args); }
void nlm_xdr_enc_unlockargs(rpc_rqst *req, xdr_stream *xdr, void *args) { clnt::unlockargs(req, xdr, args); }
void nlm_xdr_enc_res(rpc_rqst *req, xdr_stream *xdr, void *res) { clnt::res(req, xdr, res); }
void nlm_xdr_enc_testres(rpc_rqst *req, xdr_stream *xdr, void *res) { clnt::testres(req, xdr, res); }
// The client decoders return 0 on success and -EIO on a short or invalid reply.
int nlm_xdr_dec_res(rpc_rqst *req, xdr_stream *xdr, void *res) { return clnt::dec_res(req, xdr, res); }
int nlm_xdr_dec_testres(rpc_rqst *req, xdr_stream *xdr, void *res) { return clnt::dec_testres(req, xdr, res); }

// The server decoders use the opposite convention: 1 when the arguments are whole, 0 when the
// request is refused.
int nlmsvc_decode_testargs(svc_rqst *rqstp, __be32 *p, void *args) { return svc::testargs(rqstp, p, args); }
int nlmsvc_decode_lockargs(svc_rqst *rqstp, __be32 *p, void *args) { return svc::lockargs(rqstp, p, args); }
int nlmsvc_decode_cancargs(svc_rqst *rqstp, __be32 *p, void *args) { return svc::cancargs(rqstp, p, args); }
int nlmsvc_decode_unlockargs(svc_rqst *rqstp, __be32 *p, void *args) { return svc::unlockargs(rqstp, p, args); }
int nlmsvc_decode_shareargs(svc_rqst *rqstp, __be32 *p, void *args) { return svc::shareargs(rqstp, p, args); }
int nlmsvc_decode_notify(svc_rqst *rqstp, __be32 *p, void *args) { return svc::notify(rqstp, p, args); }
int nlmsvc_decode_reboot(svc_rqst *rqstp, __be32 *p, void *args) { return svc::reboot(rqstp, p, args); }
int nlmsvc_decode_res(svc_rqst *rqstp, __be32 *p, void *res) { return svc::res(rqstp, p, res); }
int nlmsvc_decode_void(svc_rqst *rqstp, __be32 *p, void *dummy) { return svc::void_args(rqstp, p, dummy); }
// The server encoders set the length of the reply's first segment and return nonzero when it is at
// most 4096 bytes.
int nlmsvc_encode_testres(svc_rqst *rqstp, __be32 *p, void *res) { return svc::enc_testres(rqstp, p, res); }
int nlmsvc_encode_res(svc_rqst *rqstp, __be32 *p, void *res) { return svc::enc_res(rqstp, p, res); }
int nlmsvc_encode_shareres(svc_rqst *rqstp, __be32 *p, void *res) { return svc::enc_shareres(rqstp, p, res); }
int nlmsvc_encode_void(svc_rqst *rqstp, __be32 *p, void *dummy) { return svc::enc_void(rqstp, p, dummy); }
