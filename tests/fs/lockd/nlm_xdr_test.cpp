/*
 * The lock manager's wire format against bytes packed from the NLM
 * protocol's XDR (tests/vectors/nlm-xdr-vectors, which also has tshark read the
 * calls back): every version's client calls byte for byte with the 32-bit
 * and 64-bit range rules, the replies the client decodes, the requests
 * the server decodes and the replies it encodes, and the cookies, names,
 * handles and owners too long or cut short that must be refused.
 */
#include "tests/fs/lockd/nlm_xdr_fixture.h"
#include <qarno/errno.h>
#include <qarno/sched.h>

using nlmxt::client_lock;
using nlmxt::decodes;
using nlmxt::encodes;
using nlmxt::req;

namespace {

// The version number itself is the index, so vers must be 1, 3 or 4: slots 0 and 2 of the
// program's version table are null and would be dereferenced here. n is not checked against
// nrprocs.
const rpc_procedure *proc(u32 vers, unsigned n) { return &nlm_program.version[vers]->procs[n]; }

// One argument record and one result record serve the whole file, so values outlive a test. The
// memset before a decode keeps a field that the decoder left alone from passing on an earlier
// value.
nlm_args args;
nlm_res res;

} // namespace

KTEST(nlm_xdr, the_program_lists_versions_1_3_and_4_with_16_procedures_and_their_sizes)
{
	KT_EXPECT_STREQ(nlm_program.name, "lockd");
	KT_EXPECT_EQ(nlm_program.number, 100021u);
	// An assert, not an expectation: version[4] is read below and lies inside the table only if it
	// has five slots.
	KT_ASSERT_EQ(nlm_program.nrvers, 5u);
	KT_EXPECT_NULL(nlm_program.version[0]);
	KT_EXPECT_NULL(nlm_program.version[2]);
	KT_EXPECT_EQ(nlm_program.version[1], &nlm_version1);
	KT_EXPECT_EQ(nlm_program.version[3], &nlm_version3);
	KT_EXPECT_EQ(nlm_program.version[4], &nlm_version4);
	// The row index is the procedure number. Sizes count 4-byte words and follow the fields:
	// UNLOCK takes 59, TEST adds the exclusive flag for 60, CANCEL adds block for 61, LOCK adds
	// reclaim and state for 63. A plain reply is 10: the cookie's length word, 8 words for up to
	// 32 bytes, and the status.
	struct {
		const char *name;
		unsigned arg3, rep3, arg4, rep4;
		bool reply;
	} rows[] = {
		{ nullptr, 0, 0, 0, 0, false },          { "TEST", 60, 33, 70, 35, true },
		{ "LOCK", 63, 10, 73, 10, true },         { "CANCEL", 61, 10, 71, 10, true },
		{ "UNLOCK", 59, 10, 69, 10, true },       { "GRANTED", 298, 10, 324, 10, true },
		{ "TEST_MSG", 60, 0, 70, 0, false },      { "LOCK_MSG", 63, 0, 73, 0, false },
		{ "CANCEL_MSG", 61, 0, 71, 0, false },    { "UNLOCK_MSG", 59, 0, 69, 0, false },
		{ "GRANTED_MSG", 298, 0, 324, 0, false }, { "TEST_RES", 33, 0, 35, 0, false },
		{ "LOCK_RES", 10, 0, 10, 0, false },      { "CANCEL_RES", 10, 0, 10, 0, false },
		{ "UNLOCK_RES", 10, 0, 10, 0, false },    { "GRANTED_RES", 10, 0, 10, 0, false },
	};
	static const u32 versions[] = { 1, 3, 4 };
	for (u32 vers : versions) {
		const rpc_version_record *v = nlm_program.version[vers];
		KT_EXPECT_EQ(v->number, vers);
		// Stops the test before the loop can index procs beyond its end.
		KT_ASSERT_EQ(v->nrprocs, 16u);
		for (unsigned i = 0; i < 16; i++) {
			const rpc_procedure *p = proc(vers, i);
			if (!rows[i].name) {
				// Procedure 0 has no encoder, and its row has no name to compare, so the remaining
				// checks are skipped.
				KT_EXPECT_NULL(p->p_encode);
				continue;
			}
			KT_EXPECT_EQ(p->p_proc, i);
			KT_EXPECT_STREQ(p->p_name, rows[i].name);
			KT_EXPECT_EQ(p->p_arglen, vers == 4 ? rows[i].arg4 : rows[i].arg3);
			KT_EXPECT_EQ(p->p_replen, vers == 4 ? rows[i].rep4 : rows[i].rep3);
			// Only the five two-way calls have a reply to decode. The _MSG and _RES procedures
			// answer with nothing, hence their reply size of 0 and null decoder.
			KT_EXPECT_EQ(p->p_decode != nullptr, rows[i].reply);
		}
	}
}

KTEST(nlm_xdr, cookies_count_from_0x1234_in_memory_order)
{
	// The counter is global, so it is put back at the end and the cookies drawn here do not shift
	// the sequence for other users.
	u32 saved = nlm_cookie;
	nlm_cookie = 0x1234;
	nlm_cookie_record c = {};
	nlmclnt_next_cookie(&c);
	KT_EXPECT_EQ(c.len, 4u);
	// The counter is advanced before it is copied, so 0x1234 gives 0x1235. The bytes are the
	// host's little-endian ones, not XDR order: a cookie is opaque to the peer, which just echoes
	// it.
	KT_EXPECT_MEMEQ(c.data, "\x35\x12\x00\x00", 4);
	nlmclnt_next_cookie(&c);
	KT_EXPECT_MEMEQ(c.data, "\x36\x12\x00\x00", 4);
	nlm_cookie = saved;
}

KTEST(nlm_xdr, client_calls_of_versions_1_and_3_clamp_to_32_bits)
{
	// The rows overflow 32 bits in different places. 0x7ffffff0 to 0x1ffffffff has a start that
	// fits but a length of 0x180000010 that does not; 0x100000000 to 0x100000009 has a length of
	// 10 but a start that is too large. An end of OFFSET_MAX means "to the end of the file", which
	// the protocol writes as length 0.
	struct {
		u32 vers, proc;
		loff_t start, end;
		int type;
		u32 block, reclaim, state;
		const char *vector;
	} rows[] = {
		{ 3, NLMPROC_TEST, 0x100, 0x10f, F_WRLCK, 0, 0, 0, "v3_testargs" },
		{ 3, NLMPROC_LOCK, 0, OFFSET_MAX, F_RDLCK, 1, 0, 3, "v3_lockargs_whole" },
		{ 3, NLMPROC_LOCK, 0x7ffffff0, 0x1ffffffff, F_WRLCK, 0, 1, 0, "v3_lockargs_clamp" },
		{ 3, NLMPROC_CANCEL, 0x100000000, 0x100000009, F_WRLCK, 1, 0, 0, "v3_cancargs" },
		{ 1, NLMPROC_UNLOCK, 0, 99, F_UNLCK, 0, 0, 0, "v1_unlockargs" },
		/* the one-way twins encode the same arguments */
		{ 3, NLMPROC_TEST_MSG, 0x100, 0x10f, F_WRLCK, 0, 0, 0, "v3_testargs" },
		{ 3, NLMPROC_GRANTED_MSG, 0x100, 0x10f, F_WRLCK, 0, 0, 0, "v3_testargs" },
	};
	for (auto &r : rows) {
		client_lock(&args, false, r.start, r.end, r.type);
		args.block = r.block;
		args.reclaim = r.reclaim;
		args.state = r.state;
		KT_EXPECT_TRUE(encodes(proc(r.vers, r.proc)->p_encode, &args, r.vector));
	}
}

KTEST(nlm_xdr, client_calls_of_version_4_carry_64_bit_ranges_and_the_handle_s_own_length)
{
	// Ends are inclusive, so UNLOCK's length is 0x4ffffffff - 0x200000000 + 1 = 0x300000000.
	// CANCEL stops one byte short of OFFSET_MAX and so must send a real length,
	// 0x7fffffffffffffef, where LOCK's whole-file range sends 0.
	struct {
		u32 proc;
		loff_t start, end;
		int type;
		u32 block;
		const char *vector;
	} rows[] = {
		{ NLMPROC_TEST, 0x100000000, 0x10000000f, F_RDLCK, 0, "v4_testargs" },
		{ NLMPROC_LOCK, 0, OFFSET_MAX, F_WRLCK, 1, "v4_lockargs_whole" },
		{ NLMPROC_CANCEL, 0x10, OFFSET_MAX - 1, F_RDLCK, 0, "v4_cancargs" },
		{ NLMPROC_UNLOCK, 0x200000000, 0x4ffffffff, F_UNLCK, 0, "v4_unlockargs" },
	};
	for (auto &r : rows) {
		client_lock(&args, true, r.start, r.end, r.type);
		args.block = r.block;
		// Of these calls just LOCK has a state on the wire, so setting it for the other rows does
		// not change their bytes.
		args.state = 3;
		KT_EXPECT_TRUE(encodes(proc(4, r.proc)->p_encode, &args, r.vector));
	}
}

KTEST(nlm_xdr, the_server_s_one_way_results_go_out_through_the_client_codec)
{
	// The _RES encoders take an nlm_res instead of nlm_args. The record is built up in steps:
	// LOCK_RES needs just the cookie and status, and the denied status then makes TEST_RES append
	// the holder set below.
	memset(&res, 0, sizeof(res));
	res.cookie.len = 3;
	memcpy(res.cookie.data, "abc", 3);
	// The status is held in network byte order, so the constant is stored without conversion.
	res.status = nlm_lck_denied;
	KT_EXPECT_TRUE(encodes(proc(3, NLMPROC_LOCK_RES)->p_encode, &res, "v3_res_enc"));
	res.lock.fl.fl_type = F_WRLCK;
	res.lock.svid = 5;
	res.lock.fl.fl_start = 0x10;
	res.lock.fl.fl_end = 0x1f;
	KT_EXPECT_TRUE(encodes(proc(3, NLMPROC_TEST_RES)->p_encode, &res, "v3_testres_enc"));
	// The cookie, status and svid carry over from the version 3 case. The new start needs 64 bits,
	// and the end at OFFSET_MAX goes out as length 0.
	res.lock.fl.fl_type = F_RDLCK;
	res.lock.fl.fl_start = 0x100000000;
	res.lock.fl.fl_end = OFFSET_MAX;
	KT_EXPECT_TRUE(encodes(proc(4, NLMPROC_TEST_RES)->p_encode, &res, "v4_testres_enc"));
}

KTEST(nlm_xdr, replies_give_the_cookie_and_a_status_of_the_version_s_range)
{
	// rc3 and rc4 are the results expected from versions 3 and 4. Status 4 passes in both, 5 and 9
	// exist in version 4 alone, and 10 is refused by both. Where both results are errors the
	// status column is not looked at.
	struct {
		const char *vector;
		int rc3, rc4;
		u32 status;
	} rows[] = {
		{ "res_granted", 0, 0, 0 },     { "res_cookie0", 0, 0, 1 },       { "res_status4", 0, 0, 4 },
		{ "res_status5", -EIO, 0, 5 },  { "res_status9", -EIO, 0, 9 },    { "res_status10", -EIO, -EIO, 0 },
		{ "res_cookie33", -EIO, -EIO, 0 }, { "res_short", -EIO, -EIO, 0 },
	};
	static const u32 versions[] = { 3, 4 };
	for (auto &r : rows)
		for (u32 vers : versions) {
			// Filled with a non-zero pattern so that the four zero bytes expected for an empty
			// cookie must have been written by the decoder.
			memset(&res, 0x5a, sizeof(res));
			int rc = decodes(proc(vers, NLMPROC_LOCK)->p_decode, r.vector, &res);
			KT_EXPECT_EQ(rc, vers == 4 ? r.rc4 : r.rc3);
			if (rc)
				continue;
			KT_EXPECT_EQ(be32_to_cpu(res.status), r.status);
			KT_EXPECT_EQ(res.cookie.len, 4u);
			/* a cookie of no bytes stands for four zero bytes */
			KT_EXPECT_MEMEQ(res.cookie.data, strcmp(r.vector, "res_cookie0") ? "\x35\x12\x00\x00" : "\0\0\0\0", 4);
		}
}

KTEST(nlm_xdr, a_denied_test_names_the_holder_and_its_range)
{
	// A 16-byte lock at 0x100 ends at 0x10f, as fl_end is inclusive. In the wrap row the start is
	// 16 bytes from the top of the signed 64-bit range, so a longer length overflows and the end
	// becomes OFFSET_MAX. Unlike the server's decoder, which reads a 32-bit offset as signed, the
	// client keeps 0x80000010 positive.
	struct {
		u32 vers;
		const char *vector;
		int type;
		u32 svid;
		loff_t start, end;
	} rows[] = {
		{ 3, "v3_testres_denied", F_WRLCK, 99, 0x100, 0x10f },
		{ 3, "v3_testres_toend", F_RDLCK, 98, 0x100, OFFSET_MAX },
		/* the offset stays unsigned; its end is negative in 32 bits: to the end */
		{ 3, "v3_testres_high", F_WRLCK, 97, 0x80000010, OFFSET_MAX },
		{ 4, "v4_testres_denied", F_WRLCK, 99, 0x100000000, 0x10000000f },
		{ 4, "v4_testres_toend", F_WRLCK, 99, 5, OFFSET_MAX },
		{ 4, "v4_testres_wrap", F_WRLCK, 99, 0x7ffffffffffffff0, OFFSET_MAX },
	};
	for (auto &r : rows) {
		memset(&res, 0, sizeof(res));
		KT_ASSERT_EQ(decodes(proc(r.vers, NLMPROC_TEST)->p_decode, r.vector, &res), 0);
		KT_EXPECT_EQ(res.status, nlm_lck_denied);
		// fl_type is compared as a byte, so the int from the table is narrowed the same way first.
		KT_EXPECT_EQ(res.lock.fl.fl_type, (u8)r.type);
		KT_EXPECT_EQ(res.lock.fl.fl_flags, FLK_POSIX);
		KT_EXPECT_EQ(res.lock.fl.fl_pid, r.svid);
		KT_EXPECT_EQ(res.lock.fl.fl_start, r.start);
		KT_EXPECT_EQ(res.lock.fl.fl_end, r.end);
		KT_EXPECT_EQ(res.lock.oh.len, 6u);
		KT_EXPECT_MEMEQ(res.lock.oh.data, "holder", 6);
	}

	/* granted: the lock is left as it was */
	memset(&res, 0, sizeof(res));
	// A non-zero marker: a decoder that cleared the lock on a granted reply would go unnoticed if
	// the start were already 0.
	res.lock.fl.fl_start = 77;
	KT_ASSERT_EQ(decodes(proc(3, NLMPROC_TEST)->p_decode, "v3_testres_granted", &res), 0);
	KT_EXPECT_EQ(res.status, nlm_granted);
	KT_EXPECT_EQ(res.lock.fl.fl_start, 77);
	KT_EXPECT_EQ(decodes(proc(3, NLMPROC_TEST)->p_decode, "v3_testres_oh1025", &res), -EIO);
	KT_EXPECT_EQ(decodes(proc(3, NLMPROC_TEST)->p_decode, "v3_testres_cut", &res), -EIO);
}

KTEST(nlm_xdr, the_server_reads_requests_of_versions_1_and_3)
{
	/* LOCK 0x7FFFFFF0 + 0x20: the end is negative in 32 bits, so the lock reaches the end */
	memset(&args, 0, sizeof(args));
	// Server decoders return 1 for success and 0 for refusal, the reverse of the client's 0 and
	// -EIO.
	KT_ASSERT_EQ(req.decode(nlmsvc_decode_lockargs, "v3_srv_lockargs", &args), 1);
	KT_EXPECT_EQ(args.cookie.len, 3u);
	KT_EXPECT_MEMEQ(args.cookie.data, "abc", 3);
	KT_EXPECT_EQ(args.block, 1u);
	KT_EXPECT_EQ(args.reclaim, 1u);
	KT_EXPECT_EQ(args.state, 5u);
	// The LOCK decoder sets monitor itself. The test, cancel and unlock decoders below leave it 0.
	KT_EXPECT_EQ(args.monitor, 1u);
	KT_EXPECT_EQ(args.lock.len, 7u);
	KT_EXPECT_MEMEQ(args.lock.caller, "client9", 7);
	// Offset 20 is the cookie length (4), "abc" padded to a word (4), block (4), exclusive (4) and
	// the caller's length (4). The name points into the request, so it lasts no longer than that
	// buffer and must be read with lock.len, not as a terminated string.
	KT_EXPECT_EQ(args.lock.caller, reinterpret_cast<char *>(req.arg) + 20); /* in place */
	KT_EXPECT_EQ(args.lock.fh.size, 32u);
	for (unsigned i = 0; i < 32; i++)
		KT_EXPECT_EQ(args.lock.fh.data[i], (u8)i);
	KT_EXPECT_EQ(args.lock.fh.data[32], 0);
	KT_EXPECT_EQ(args.lock.oh.len, 5u);
	KT_EXPECT_MEMEQ(args.lock.oh.data, "oh-42", 5);
	KT_EXPECT_EQ(args.lock.svid, 42u);
	// The svid is also stored as the lock's pid.
	KT_EXPECT_EQ(args.lock.fl.fl_pid, 42u);
	KT_EXPECT_EQ(args.lock.fl.fl_flags, FLK_POSIX);
	KT_EXPECT_EQ(args.lock.fl.fl_type, (u8)F_WRLCK);
	// The owner set at decode is the files table of the decoding task, so it does not tell one
	// remote owner from another; svid and oh carry that identity.
	KT_EXPECT_EQ(args.lock.fl.fl_owner, (void *)current->files);
	KT_EXPECT_EQ(args.lock.fl.fl_start, 0x7ffffff0);
	KT_EXPECT_EQ(args.lock.fl.fl_end, OFFSET_MAX);

	// The ll suffix in the first row matters: 0x80000000 alone is an unsigned int, and negating it
	// would give +0x80000000 instead of the sign-extended start.
	struct {
		int (*dec)(svc_rqst *, __be32 *, void *);
		const char *vector;
		int type;
		loff_t start, end;
	} rows[] = {
		/* an offset of 0x80000000 or more is negative */
		{ nlmsvc_decode_testargs, "v3_srv_testargs_high", F_RDLCK, -0x80000000ll, OFFSET_MAX },
		{ nlmsvc_decode_testargs, "v3_srv_testargs_mid", F_WRLCK, 0x1000, 0x100f },
		{ nlmsvc_decode_cancargs, "v3_srv_cancargs", F_WRLCK, 0, OFFSET_MAX },
		{ nlmsvc_decode_unlockargs, "v3_srv_unlockargs", F_UNLCK, 0x10, 0x1f },
	};
	// The unlock row has to stay last, because the cookie checks after the loop read what its
	// decode left in args.
	for (auto &r : rows) {
		memset(&args, 0, sizeof(args));
		KT_ASSERT_EQ(req.decode(r.dec, r.vector, &args), 1);
		KT_EXPECT_EQ(args.lock.fl.fl_type, (u8)r.type);
		KT_EXPECT_EQ(args.lock.fl.fl_start, r.start);
		KT_EXPECT_EQ(args.lock.fl.fl_end, r.end);
		KT_EXPECT_EQ(args.monitor, 0u);
	}
	/* the unlock's empty cookie became four zero bytes */
	KT_EXPECT_EQ(args.cookie.len, 4u);
	KT_EXPECT_MEMEQ(args.cookie.data, "\0\0\0\0", 4);
}

KTEST(nlm_xdr, the_server_reads_version_4_ranges_unsigned_and_handles_of_their_own_length)
{
	memset(&args, 0, sizeof(args));
	KT_ASSERT_EQ(req.decode(nlm4svc_decode_lockargs, "v4_srv_lockargs", &args), 1);
	// Version 4 takes the handle's length from the wire: 21, 64 and 128 bytes are accepted in this
	// test, while 129 is refused further down.
	KT_EXPECT_EQ(args.lock.fh.size, 64u);
	KT_EXPECT_EQ(args.lock.fh.data[63], 63);
	KT_EXPECT_EQ(args.lock.fh.data[64], 0);
	KT_EXPECT_EQ(args.lock.fl.fl_start, 0x100000000);
	KT_EXPECT_EQ(args.lock.fl.fl_end, 0x1000000ff);
	KT_EXPECT_EQ(args.block, 0u);
	KT_EXPECT_EQ(args.lock.fl.fl_type, (u8)F_WRLCK);

	// From 0x7ffffffffffffff0 just 16 bytes remain up to OFFSET_MAX, so a longer length would wrap
	// negative; the decoder turns that into a lock to the end.
	struct {
		const char *vector;
		loff_t start, end;
		unsigned fhsize;
	} rows[] = {
		{ "v4_srv_testargs_toend", 0x100000000, OFFSET_MAX, 21 },
		{ "v4_srv_testargs_wrap", 0x7ffffffffffffff0, OFFSET_MAX, 21 },
		{ "v4_srv_fh128", 0, OFFSET_MAX, 128 },
	};
	for (auto &r : rows) {
		memset(&args, 0, sizeof(args));
		KT_ASSERT_EQ(req.decode(nlm4svc_decode_testargs, r.vector, &args), 1);
		KT_EXPECT_EQ(args.lock.fl.fl_start, r.start);
		KT_EXPECT_EQ(args.lock.fl.fl_end, r.end);
		KT_EXPECT_EQ(args.lock.fh.size, r.fhsize);
	}
}

KTEST(nlm_xdr, the_server_refuses_what_is_too_long_or_cut_short)
{
	// ok is the decoder's return value. The caller name is tried on both sides of its limit: 1024
	// bytes pass and 1025 fail.
	struct {
		int (*dec)(svc_rqst *, __be32 *, void *);
		const char *vector;
		int ok;
	} rows[] = {
		{ nlmsvc_decode_testargs, "v3_srv_fh28", 0 },
		{ nlmsvc_decode_testargs, "v3_srv_fh64", 0 },
		{ nlm4svc_decode_testargs, "v3_srv_fh64", 0 }, /* a version-4 request's ranges are longer */
		{ nlmsvc_decode_testargs, "v3_srv_cookie33", 0 },
		{ nlmsvc_decode_testargs, "v3_srv_caller1024", 1 },
		{ nlmsvc_decode_testargs, "v3_srv_caller1025", 0 },
		{ nlmsvc_decode_testargs, "v3_srv_oh1025", 0 },
		{ nlmsvc_decode_testargs, "v3_srv_caller_overrun", 0 },
		{ nlm4svc_decode_testargs, "v4_srv_fh129", 0 },
		{ nlm4svc_decode_lockargs, "v4_srv_lockargs_cut", 0 },
		{ nlmsvc_decode_reboot, "srv_reboot_cut", 0 },
		{ nlm4svc_decode_reboot, "srv_reboot_cut", 0 },
	};
	for (auto &r : rows) {
		memset(&args, 0, sizeof(args));
		KT_EXPECT_EQ(req.decode(r.dec, r.vector, &args), r.ok);
	}
	/* the same lockargs whole, then one word short */
	memset(&args, 0, sizeof(args));
	// Loaded once and decoded by hand, so that the same bytes can be tried with two lengths. The
	// first decode must succeed, or the second would not show that the missing word is the cause.
	req.load("v3_srv_lockargs");
	KT_EXPECT_EQ(nlmsvc_decode_lockargs(&req.rq, reinterpret_cast<__be32 *>(req.arg), &args), 1);
	// Takes away the last word, LOCK's state. The bytes are still in the buffer, so the refusal
	// has to come from checking iov_len.
	req.rq.rq_arg.head.iov_len -= 4;
	KT_EXPECT_EQ(nlmsvc_decode_lockargs(&req.rq, reinterpret_cast<__be32 *>(req.arg), &args), 0);
	/* the void decoder only checks the position */
	req.load("srv_res");
	KT_EXPECT_EQ(nlmsvc_decode_void(&req.rq, reinterpret_cast<__be32 *>(req.arg), nullptr), 1);
	// 512 bytes in is beyond the end of the loaded request. The null argument record is fine
	// because this decoder stores nothing.
	KT_EXPECT_EQ(nlmsvc_decode_void(&req.rq, reinterpret_cast<__be32 *>(req.arg + 512), nullptr), 0);
}

KTEST(nlm_xdr, shares_notices_and_granted_results_decode_on_both_families)
{
	// These messages hold no byte range, and a 32-byte handle suits both versions, so one set of
	// vectors serves the two families.
	struct {
		int (*share)(svc_rqst *, __be32 *, void *);
		int (*notify)(svc_rqst *, __be32 *, void *);
		int (*reboot)(svc_rqst *, __be32 *, void *);
		int (*res)(svc_rqst *, __be32 *, void *);
	} families[] = {
		{ nlmsvc_decode_shareargs, nlmsvc_decode_notify, nlmsvc_decode_reboot, nlmsvc_decode_res },
		{ nlm4svc_decode_shareargs, nlm4svc_decode_notify, nlm4svc_decode_reboot, nlm4svc_decode_res },
	};
	for (auto &f : families) {
		/* SHARE without its trailing reclaim word is whole */
		memset(&args, 0, sizeof(args));
		KT_ASSERT_EQ(req.decode(f.share, "v3_srv_shareargs", &args), 1);
		KT_EXPECT_EQ(args.fsm_mode, 1u);
		KT_EXPECT_EQ(args.fsm_access, 2u);
		// SHARE arguments carry no svid. The record was cleared beforehand, so the all-ones value
		// in svid and fl_pid comes from the decoder.
		KT_EXPECT_EQ(args.lock.svid, ~0u);
		KT_EXPECT_EQ(args.lock.fl.fl_pid, ~0u);
		KT_EXPECT_MEMEQ(args.lock.caller, "client9", 7);
		KT_EXPECT_EQ(args.lock.fh.size, 32u);
		KT_EXPECT_MEMEQ(args.lock.oh.data, "oh-42", 5);
		KT_ASSERT_EQ(req.decode(f.share, "v3_srv_shareargs_reclaim", &args), 1);
		KT_EXPECT_EQ(args.fsm_mode, 3u);
		KT_EXPECT_EQ(args.reclaim, 0u);

		memset(&args, 0, sizeof(args));
		KT_ASSERT_EQ(req.decode(f.notify, "srv_notify", &args), 1);
		KT_EXPECT_EQ(args.lock.len, 7u);
		KT_EXPECT_MEMEQ(args.lock.caller, "client9", 7);
		KT_EXPECT_EQ(args.state, 17u);

		nlm_reboot rb = {};
		KT_ASSERT_EQ(req.decode(f.reboot, "srv_reboot", &rb), 1);
		KT_EXPECT_EQ(rb.len, 14u);
		KT_EXPECT_MEMEQ(rb.mon, "server.example", 14);
		KT_EXPECT_EQ(rb.state, 12u);
		// The 16 private bytes must come through unchanged, since nsm_reboot_lookup matches a
		// reboot notice to its handle by them.
		for (unsigned i = 0; i < 16; i++)
			KT_EXPECT_EQ(rb.priv.data[i], (u8)(0xd0 + i));

		memset(&res, 0, sizeof(res));
		KT_ASSERT_EQ(req.decode(f.res, "srv_res", &res), 1);
		KT_EXPECT_EQ(res.status, nlm_lck_denied_grace_period);
		KT_EXPECT_MEMEQ(res.cookie.data, "abc", 3);
	}
}

KTEST(nlm_xdr, server_replies_pad_the_cookie_and_name_a_denied_test_s_holder)
{
	memset(&res, 0, sizeof(res));
	res.cookie.len = 3;
	memcpy(res.cookie.data, "abc", 3);
	// Denied is the status that makes the test reply carry a holder. The two families need
	// separate vectors here because the offset and length take 4 bytes each in one and 8 in the
	// other.
	res.status = nlm_lck_denied;
	res.lock.fl.fl_type = F_WRLCK;
	res.lock.svid = 5;
	res.lock.fl.fl_start = 0x10;
	res.lock.fl.fl_end = 0x1f;
	KT_EXPECT_TRUE(req.encodes(nlmsvc_encode_testres, &res, "v3_srv_testres"));
	KT_EXPECT_TRUE(req.encodes(nlm4svc_encode_testres, &res, "v4_srv_testres"));
	// The holder fields stay set on purpose: a granted reply must ignore them. What is left is the
	// cookie and status, so both families give identical bytes.
	res.status = nlm_granted;
	KT_EXPECT_TRUE(req.encodes(nlmsvc_encode_testres, &res, "srv_testres_granted"));
	KT_EXPECT_TRUE(req.encodes(nlm4svc_encode_testres, &res, "srv_testres_granted"));
	res.status = nlm_lck_blocked;
	KT_EXPECT_TRUE(req.encodes(nlmsvc_encode_res, &res, "srv_res_enc"));
	KT_EXPECT_TRUE(req.encodes(nlm4svc_encode_res, &res, "srv_res_enc"));
	res.status = nlm_lck_denied;
	KT_EXPECT_TRUE(req.encodes(nlmsvc_encode_shareres, &res, "srv_shareres"));
	KT_EXPECT_TRUE(req.encodes(nlm4svc_encode_shareres, &res, "srv_shareres"));

	/* the void reply is empty; a reply past a page is refused */
	req.rq.rq_res.head = { req.res, 0 };
	KT_EXPECT_EQ(nlmsvc_encode_void(&req.rq, reinterpret_cast<__be32 *>(req.res), nullptr), 1);
	// The encoder sets the length from the position it is given, and that is still the start of
	// the buffer.
	KT_EXPECT_EQ(req.rq.rq_res.head.iov_len, 0u);
	// 4100 is one word past 4096, so the reply would not fit in its page.
	KT_EXPECT_EQ(nlm4svc_encode_void(&req.rq, reinterpret_cast<__be32 *>(req.res + 4100), nullptr), 0);
}
