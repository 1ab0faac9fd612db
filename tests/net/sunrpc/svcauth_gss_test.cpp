/*
 * The RPCSEC_GSS server: crafted calls to the test service over UDP
 * against a context installed through "auth.rpcsec.context" (sequence
 * window, header and body checks, protected bodies and replies, DESTROY,
 * context creation answered from "auth.rpcsec.init"), and the two caches'
 * upcall and downcall texts through their channel files.
 */
#include <net/sunrpc/svcauth_gss.h>
#include <qarno/printk.h>
#include "tests/ktest/exported.h"
#include "tests/net/sunrpc/gss_svc_fixture.h"

using namespace gsst;
using svct::call;
using svct::reply;

namespace {

constexpr u32 X = 0x5eed0001;

/* The reply head of an accepted data call: XID, REPLY, accepted, the verifier of seq. */
int expect_accepted_head(const reply &r, u32 seq)
{
	u32 v[2];
	verf_words(seq, v);
	const u32 head[] = { X, RPC_REPLY, RPC_MSG_ACCEPTED, RPC_AUTH_GSS, GTM_MIC_LEN, v[0], v[1] };
	for (int i = 0; i < 7; i++)
		KT_EXPECT_EQ(r.w[i], head[i]);
	return 7;
}

/* A denied reply: XID, REPLY, denied, AUTH_ERROR, the status. */
void expect_denied(const reply &r, u32 auth_stat)
{
	KT_ASSERT_EQ(r.n, 5);
	const u32 want[] = { X, RPC_REPLY, RPC_MSG_DENIED, RPC_AUTH_ERROR, auth_stat };
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(r.w[i], want[i]);
}

/* After the accepted head at i: SUCCESS, the sealed length and the sealed body of n plain words. */
void expect_sealed(const reply &r, int i, const u32 *plain, unsigned n)
{
	u32 sealed[16];
	seal_words(plain, n, sealed);
	KT_EXPECT_EQ(r.w[i], (u32)RPC_SUCCESS);
	KT_EXPECT_EQ(r.w[i + 1], n * 4 + GTM_WRAP_OVERHEAD);
	for (unsigned j = 0; j < n + GTM_WRAP_OVERHEAD / 4; j++)
		KT_EXPECT_EQ(r.w[i + 2 + j], sealed[j]);
}

call echo_none(u32 seq, u32 arg) { return gss_header(X, svct::PROC_ECHO, seq).add(arg); }

struct udp_session {
	gss_server g;
	svct::service s;
	socket *cl = svct::udp_client();
	~udp_session()
	{
		if (cl)
			sock_release(cl);
	}
	reply send(const call &c) { return svct::udp_exchange(s, cl, c); }
};

} // namespace

KTEST(svcauth_gss, the_sequence_window_drops_replays_and_refuses_numbers_past_the_maximum)
{
	udp_session u;
	KT_ASSERT_NOT_NULL(u.cl);
	KT_ASSERT_GT(u.g.install_context(), 0);
	static const struct {
		u32 seq;
		int outcome; /* 0 answered, -1 dropped, else the denied status */
	} calls[] = {
		{ 200, 0 },
		{ 71, -1 },                          /* 129 below the highest: outside the window */
		{ 72, -1 },                          /* 128 below */
		{ 73, 0 },                           /* 127 below, not seen */
		{ 73, -1 },                          /* seen */
		{ 200, -1 },
		{ 199, 0 },
		{ 0x80000001, RPCSEC_GSS_CTXPROBLEM },
		{ 0x80000000, 0 },                   /* the largest allowed, far ahead: a fresh window */
		{ 201, -1 },
	};
	for (auto &k : calls) {
		reply r = u.send(echo_none(k.seq, 0xfeed0000 + k.seq));
		printk(KERN_INFO "sequence %#x\n", k.seq);
		if (k.outcome == 0) {
			KT_ASSERT_EQ(r.n, 9);
			int i = expect_accepted_head(r, k.seq);
			KT_EXPECT_EQ(r.w[i], (u32)RPC_SUCCESS);
			KT_EXPECT_EQ(r.w[i + 1], 0xfeed0000 + k.seq);
		} else if (k.outcome < 0) {
			KT_EXPECT_EQ(r.n, 0);
		} else {
			expect_denied(r, k.outcome);
		}
	}
}

namespace {

constexpr u32 GARBAGE = 0x10000;

/* Calls that are refused, one built at a time (a kernel stack holds few of them): what each gets. */
const struct {
	const char *what;
	u32 result; /* a denied status, or GARBAGE | the sequence number */
} refused[] = {
	{ "version 2", RPC_AUTH_BADCRED },
	{ "credential length short of the handle", RPC_AUTH_BADCRED },
	{ "INIT to a procedure other than NULL", RPC_AUTH_BADCRED },
	{ "procedure 5", RPC_AUTH_REJECTEDCRED },
	{ "unknown handle", RPCSEC_GSS_CREDPROBLEM },
	{ "AUTH_NULL verifier", RPC_AUTH_BADVERF },
	{ "MIC of another key", RPCSEC_GSS_CREDPROBLEM },
	{ "service 4", RPC_AUTH_BADCRED },
	{ "integrity MIC of 404 bytes", GARBAGE | 310 },
	{ "integrity MIC not matching", GARBAGE | 311 },
	{ "integrity body of another sequence number", GARBAGE | 312 },
	{ "integrity length not whole words", GARBAGE | 313 },
	{ "integrity length past the call", GARBAGE | 314 },
	{ "privacy token altered", GARBAGE | 315 },
	{ "privacy body of another sequence number", GARBAGE | 316 },
};
constexpr int BIG_MIC = 8;

void refused_call(int row, call *c)
{
	cred_opts o;
	u32 seq = 300 + row, proc = svct::PROC_ECHO;
	switch (row) {
	case 0: o.version = 2; break;
	case 1: o.crlen = 20; break;
	case 2: o.gproc = RPC_GSS_PROC_INIT; break;
	case 3: o.gproc = 5; proc = svct::PROC_NULL; break;
	case 4: o.handle = 0xdeadbeef; break;
	case 5: o.verf = RPC_AUTH_NULL; break;
	case 6: o.key = KEY + 1; break;
	case 7: o.svc = 4; break;
	case 13: case 14: o.svc = RPC_GSS_SVC_PRIVACY; break;
	default: o.svc = RPC_GSS_SVC_INTEGRITY; break;
	}
	if (row >= BIG_MIC)
		seq = 310 + row - BIG_MIC;
	*c = gss_header(X, proc, seq, o);
	const u32 body[] = { seq, 1 }, other[] = { 999, 1 }, next[] = { seq + 1, 1 };
	switch (row) {
	case 8: /* a 404-byte MIC after a good body */
		c->add(8).add(seq).add(1).add(404);
		for (int i = 0; i < 101; i++)
			c->add(0);
		break;
	case 9:
		add_integ(*c, body, 2);
		c->w[c->n - 1] ^= 1;
		break;
	case 10: add_integ(*c, other, 2); break;
	case 11:
		add_integ(*c, body, 2);
		c->w[18] = 7; /* the length word, after header, credential and verifier */
		break;
	case 12: c->add(4000).add(seq).add(1); break;
	case 13:
		add_priv(*c, body, 2);
		c->w[c->n - 1] ^= 1;
		break;
	case 14: add_priv(*c, next, 2); break;
	default:
		if (row != 3)
			c->add(1);
	}
}

} // namespace

KTEST(svcauth_gss, calls_with_bad_credentials_verifiers_or_bodies_are_refused)
{
	udp_session u;
	KT_ASSERT_NOT_NULL(u.cl);
	KT_ASSERT_GT(u.g.install_context(), 0);
	static call c;
	for (int row = 0; row < (int)(sizeof(refused) / sizeof(refused[0])); row++) {
		const auto &k = refused[row];
		printk(KERN_INFO "case: %s\n", k.what);
		refused_call(row, &c);
		int verified = gss_test_mech_ctl.verify_mics;
		reply r = u.send(c);
		/* A MIC above 400 bytes is refused unread: only the header's was checked. */
		if (row == BIG_MIC)
			KT_EXPECT_EQ(gss_test_mech_ctl.verify_mics, verified + 1);
		if (!(k.result & GARBAGE)) {
			expect_denied(r, k.result);
			continue;
		}
		/* Accepted with a verifier; the status GARBAGE_ARGS where the protected body would be. */
		KT_ASSERT_EQ(r.n, 8);
		int i = expect_accepted_head(r, k.result & 0xffff);
		KT_EXPECT_EQ(r.w[i], (u32)RPC_GARBAGE_ARGS);
	}
	/* None of them spent a sequence number a good call may still use. */
	KT_EXPECT_EQ(u.send(echo_none(300, 5)).n, 9);
}

KTEST(svcauth_gss, integrity_and_privacy_bodies_are_unwrapped_and_replies_wrapped)
{
	udp_session u;
	KT_ASSERT_NOT_NULL(u.cl);
	KT_ASSERT_GT(u.g.install_context(), 0);
	cred_opts integ, priv;
	integ.svc = RPC_GSS_SVC_INTEGRITY;
	priv.svc = RPC_GSS_SVC_PRIVACY;

	/* An empty body has no sequence number, even when the MIC's length word equals it
	 * (the first call: the window is still below it). */
	{
		call c = gss_header(X, svct::PROC_NULL, GTM_MIC_LEN, integ);
		reply r = u.send(add_integ(c, nullptr, 0));
		KT_ASSERT_EQ(r.n, 8);
		KT_EXPECT_EQ(r.w[expect_accepted_head(r, GTM_MIC_LEN)], (u32)RPC_GARBAGE_ARGS);
	}
	/* ECHO with integrity: the reply is length, sequence number, result, then their MIC. */
	{
		const u32 body[] = { 400, 0xabcd0123 };
		call c = gss_header(X, svct::PROC_ECHO, 400, integ);
		reply r = u.send(add_integ(c, body, 2));
		KT_ASSERT_EQ(r.n, 14);
		int i = expect_accepted_head(r, 400);
		u32 mic[2];
		mic_words(body, 2, mic);
		const u32 want[] = { RPC_SUCCESS, 8, 400, 0xabcd0123, GTM_MIC_LEN, mic[0], mic[1] };
		for (int j = 0; j < 7; j++)
			KT_EXPECT_EQ(r.w[i + j], want[j]);
	}
	/* ECHO with privacy: the reply is the sealed sequence number and result. */
	{
		const u32 body[] = { 401, 0x600dcafe };
		call c = gss_header(X, svct::PROC_ECHO, 401, priv);
		reply r = u.send(add_priv(c, body, 2));
		KT_ASSERT_EQ(r.n, 15);
		expect_sealed(r, expect_accepted_head(r, 401), body, 2);
	}
	/* NULL with privacy is unwrapped like any other call. */
	{
		const u32 body[] = { 402 };
		call c = gss_header(X, svct::PROC_NULL, 402, priv);
		reply r = u.send(add_priv(c, body, 1));
		KT_ASSERT_EQ(r.n, 14);
		expect_sealed(r, expect_accepted_head(r, 402), body, 1);
	}
	/* An error status is not wrapped: verifier, then the status alone. */
	{
		const u32 body[] = { 403 };
		call c = gss_header(X, svct::NPROCS, 403, integ);
		reply r = u.send(add_integ(c, body, 1));
		KT_ASSERT_EQ(r.n, 8);
		int i = expect_accepted_head(r, 403);
		KT_EXPECT_EQ(r.w[i], (u32)RPC_PROC_UNAVAIL);
	}
	/* A reply the mechanism cannot wrap is not sent. */
	gss_test_mech_ctl.get_mic_status = 0;
	gss_test_mech_ctl.wrap_status = GTM_S_FAILURE;
	{
		const u32 body[] = { 404, 1 };
		call c = gss_header(X, svct::PROC_ECHO, 404, priv);
		KT_EXPECT_EQ(u.send(add_priv(c, body, 2)).n, 0);
	}
	gss_test_mech_ctl.wrap_status = 0;
}

KTEST(svcauth_gss, destroy_answers_a_verifier_and_success_and_ends_the_context)
{
	udp_session u;
	KT_ASSERT_NOT_NULL(u.cl);
	KT_ASSERT_GT(u.g.install_context(), 0);
	KT_EXPECT_EQ(u.send(echo_none(1, 1)).n, 9);
	cred_opts destroy;
	destroy.gproc = RPC_GSS_PROC_DESTROY;
	int deletes = gss_test_mech_ctl.deletes;
	reply r = u.send(gss_header(X, svct::PROC_NULL, 2, destroy));
	KT_ASSERT_EQ(r.n, 8);
	int i = expect_accepted_head(r, 2);
	KT_EXPECT_EQ(r.w[i], (u32)RPC_SUCCESS);
	expect_denied(u.send(echo_none(3, 1)), RPCSEC_GSS_CREDPROBLEM);
	/* DESTROY is for the NULL procedure only. */
	KT_ASSERT_GT(u.g.install_context(), 0);
	expect_denied(u.send(gss_header(X, svct::PROC_ECHO, 4, destroy).add(1)), RPC_AUTH_BADCRED);
	KT_EXPECT_EQ(u.send(echo_none(5, 1)).n, 9);
	/* The destroyed context's mechanism context goes with its entry. */
	cache_purge(u.g.sn->rsc_cache);
	KT_EXPECT_EQ(gss_test_mech_ctl.deletes, deletes + 2);
}

namespace {

/* An opaque of len bytes as words, zero padded. */
template <typename Put> void put_opaque(Put put, const u8 *p, u32 len)
{
	put(len);
	for (u32 i = 0; i < len; i += 4) {
		u8 w[4] = {};
		memcpy(w, p + i, len - i < 4 ? len - i : 4);
		put(be_word(w));
	}
}

/* An INIT or CONTINUE_INIT call: header, credential with the handle, AUTH_NULL verifier, the token. */
call init_call(u32 gproc, const u8 *handle, u32 hlen, const u8 *token, u32 tlen, u32 verf = RPC_AUTH_NULL)
{
	call c;
	c.add(X).add(RPC_CALL).add(RPC_VERSION).add(svct::PROG).add(1).add(svct::PROC_NULL);
	c.add(RPC_AUTH_GSS).add(20 + XDR_QUADLEN(hlen) * 4).add(RPC_GSS_VERSION).add(gproc).add(0).add(RPC_GSS_SVC_NONE);
	auto put = [&c](u32 v) { c.add(v); };
	put_opaque(put, handle, hlen);
	c.add(verf).add(0);
	put_opaque(put, token, tlen);
	return c;
}

} // namespace

KTEST(svcauth_gss, context_creation_is_answered_from_the_daemons_entries)
{
	udp_session u;
	KT_ASSERT_NOT_NULL(u.cl);
	static const u8 token[5] = { 1, 2, 3, 4, 5 }, handle[4] = { 0xc0, 0x01, 0xd0, 0x0d };
	expect_denied(u.send(init_call(RPC_GSS_PROC_INIT, handle, 4, token, 5)), RPC_AUTH_BADCRED);
	expect_denied(u.send(init_call(RPC_GSS_PROC_INIT, nullptr, 0, token, 5, RPC_AUTH_UNIX)), RPC_AUTH_BADVERF);

	/* The daemon's answer to (no handle, 0102030405): handle c001d00d, token 77 77, minor 9. */
	cache_file init("auth.rpcsec.init", "channel");
	KT_ASSERT_FALSE(IS_ERR(init.f));
	char line[128];
	snprintf(line, sizeof(line), "\\x \\x0102030405 %ld 0 9 \\xc001d00d \\x7777\n", wall_in(60));
	KT_ASSERT_EQ(init.write(line), (long)strlen(line));

	/* Not installed yet: a null verifier and GSS_S_NO_CONTEXT in place of the daemon's status. */
	for (int installed = 0; installed < 2; installed++) {
		reply r = u.send(init_call(RPC_GSS_PROC_INIT, nullptr, 0, token, 5));
		int i = 3;
		KT_ASSERT_GT(r.n, 5);
		KT_EXPECT_EQ(r.w[2], (u32)RPC_MSG_ACCEPTED);
		if (installed) {
			u32 v[2];
			verf_words(GSS_SEQ_WIN, v);
			const u32 verf[] = { RPC_AUTH_GSS, GTM_MIC_LEN, v[0], v[1] };
			for (int j = 0; j < 4; j++)
				KT_EXPECT_EQ(r.w[i + j], verf[j]);
			i += 4;
		} else {
			KT_EXPECT_EQ(r.w[i], (u32)RPC_AUTH_NULL);
			KT_EXPECT_EQ(r.w[i + 1], 0u);
			i += 2;
		}
		const u32 res[] = { RPC_SUCCESS, 4, HANDLE, installed ? GSS_S_COMPLETE : GSS_S_NO_CONTEXT, 9, 128, 2,
				    0x77770000 };
		KT_ASSERT_EQ(r.n, i + 8);
		for (int j = 0; j < 8; j++)
			KT_EXPECT_EQ(r.w[i + j], res[j]);
		KT_ASSERT_GT(u.g.install_context(), 0);
	}
	/* A daemon's failure status comes back as it is, with a null verifier. */
	snprintf(line, sizeof(line), "\\xc001d00d \\x06 %ld 851968 4 \\x \\x\n", wall_in(60));
	KT_ASSERT_EQ(init.write(line), (long)strlen(line));
	static const u8 t6[1] = { 6 };
	reply r = u.send(init_call(RPC_GSS_PROC_CONTINUE_INIT, handle, 4, t6, 1));
	const u32 want[] = { X, RPC_REPLY, 0, RPC_AUTH_NULL, 0, RPC_SUCCESS, 0, 851968, 4, 128, 0 };
	KT_ASSERT_EQ(r.n, 11);
	for (int j = 0; j < 11; j++)
		KT_EXPECT_EQ(r.w[j], want[j]);
}

namespace {

/* A context creation call of init_net run straight through svc_authenticate: it neither waits nor defers. */
struct direct_init {
	static inline svc_rqst rq;
	static inline svc_xprt xprt;
	static inline svc_server serv;
	static inline svc_program_record prog;
	static inline __be32 arg[1200];
	static inline char res[4096];
	__be32 auth = 0;
	direct_init()
	{
		memset(&rq, 0, sizeof(rq));
		memset(&xprt, 0, sizeof(xprt));
		serv.sv_program = &prog;
		prog.pg_class = "svctest";
		xprt.xpt_net = &init_net;
		rq.rq_xprt = &xprt;
		rq.rq_server = &serv;
	}
	~direct_init()
	{
		svc_authorise(&rq);
		kfree(rq.rq_auth_data);
	}
	direct_init(const direct_init &) = delete;
	/* From the credential's flavour on, as svc_process leaves the call. */
	int run(u32 gproc, const u8 *handle, u32 hlen, const u8 *token, u32 tlen)
	{
		unsigned n = 0;
		auto put = [&n](u32 v) { arg[n++] = htonl(v); };
		put(RPC_AUTH_GSS);
		put(20 + XDR_QUADLEN(hlen) * 4);
		put(RPC_GSS_VERSION);
		put(gproc);
		put(0);
		put(RPC_GSS_SVC_NONE);
		put_opaque(put, handle, hlen);
		put(RPC_AUTH_NULL);
		put(0);
		put_opaque(put, token, tlen);
		rq.rq_proc = 0;
		rq.rq_arg.head.iov_base = arg;
		rq.rq_arg.head.iov_len = n * 4;
		rq.rq_arg.len = n * 4 + 24;
		rq.rq_res.head.iov_base = res;
		rq.rq_res.head.iov_len = 0;
		svc_authorise(&rq);
		return svc_authenticate(&rq, &auth);
	}
};

/* The upcall text of a key: both as "\x" and lower-case hexadecimal, then a newline. */
int upcall_text(char *out, const u8 *handle, u32 hlen, const u8 *token, u32 tlen)
{
	int n = 0;
	out[n++] = '\\';
	out[n++] = 'x';
	for (u32 i = 0; i < hlen; i++)
		n += sprintf(out + n, "%02x", handle[i]);
	n += sprintf(out + n, " \\x");
	for (u32 i = 0; i < tlen; i++)
		n += sprintf(out + n, "%02x", token[i]);
	out[n++] = '\n';
	out[n] = 0;
	return n;
}

} // namespace

/*
 * The "auth.rpcsec.init" upcall carries handle and token in hexadecimal
 * in one 4096-byte text. A key that cannot fit used to overflow the text
 * and make the channel read retry for ever; it is refused before anything
 * is queued (the token cannot be read: AUTH_BADVERF), and a key that just
 * fits is read whole.
 */
KTEST(svcauth_gss, an_init_key_too_long_for_the_upcall_text_is_refused_and_the_channel_read_ends)
{
	gss_server g;
	cache_file ch("auth.rpcsec.init", "channel");
	KT_ASSERT_FALSE(IS_ERR(ch.f));
	static u8 bytes[3000];
	for (unsigned i = 0; i < sizeof(bytes); i++)
		bytes[i] = i * 7 + 1;
	static char text[8192], want[8192];
	static const struct {
		u32 gproc, hlen, tlen;
		int outcome;
	} cases[] = {
		{ RPC_GSS_PROC_INIT, 0, 3, SVC_CLOSE },
		{ RPC_GSS_PROC_INIT, 0, 2045, SVC_CLOSE }, /* 4096 bytes of text */
		{ RPC_GSS_PROC_INIT, 0, 2046, SVC_DENIED },
		{ RPC_GSS_PROC_INIT, 0, 3000, SVC_DENIED },
		{ RPC_GSS_PROC_CONTINUE_INIT, 45, 2000, SVC_CLOSE },
		{ RPC_GSS_PROC_CONTINUE_INIT, 45, 2001, SVC_DENIED },
	};
	for (auto &k : cases) {
		printk(KERN_INFO "handle %u, token %u\n", k.hlen, k.tlen);
		direct_init d;
		/* Nobody answers in time: the connection is closed, the upcall stays queued. */
		KT_EXPECT_EQ(d.run(k.gproc, bytes + 2000, k.hlen, bytes, k.tlen), k.outcome);
		if (k.outcome == SVC_DENIED) {
			KT_EXPECT_EQ(ntohl(d.auth), (u32)RPC_AUTH_BADVERF);
			KT_EXPECT_EQ(d.rq.rq_res.head.iov_len, 0u);
			KT_EXPECT_EQ(ch.nread(), 0);
			KT_EXPECT_EQ(ch.read(text, sizeof(text)), 0);
			continue;
		}
		int n = upcall_text(want, bytes + 2000, k.hlen, bytes, k.tlen);
		KT_EXPECT_EQ(ch.nread(), n);
		KT_EXPECT_EQ(ch.read(text, sizeof(text)), n);
		KT_EXPECT_MEMEQ(text, want, n);
	}
	KT_EXPECT_EQ(upcall_text(want, nullptr, 0, bytes, 3), 12);
	KT_EXPECT_STREQ(want, "\\x \\x01080f\n");
}

KTEST(svcauth_gss, downcalls_are_parsed_as_the_daemon_writes_them)
{
	gss_server g;
	cache_file init("auth.rpcsec.init", "channel"), ctx("auth.rpcsec.context", "channel");
	KT_ASSERT_FALSE(IS_ERR(init.f));
	KT_ASSERT_FALSE(IS_ERR(ctx.f));
	static const struct {
		bool context;
		const char *fmt; /* %ld: an expiry a minute ahead */
		long ret;
	} rows[] = {
		{ false, "\\x \\x0102 %ld 0 0 \\xc001d00d \\x7777\n", 0 },
		{ false, "\\x01 \\x0102 %ld 458752 12 \\x \\x\n", 0 },
		{ false, "\\x \\x0102 0 0 0 \\x \\x\n", -EINVAL },         /* expiry 0 */
		{ false, "\\x \\x0102 -%ld 0 0 \\x \\x\n", -EINVAL },
		{ false, "\\x \\x0102 %ld 0x1 0 \\x \\x\n", -EINVAL },     /* statuses are decimal */
		{ false, "\\x \\x0102 %ld -1 0 \\x \\x\n", -EINVAL },
		{ false, "\\x \\x0102 %ld 0 \\x \\x\n", -EINVAL },         /* a status missing */
		{ false, "\\xzz \\x0102 %ld 0 0 \\x \\x\n", -EINVAL },
		{ true, "\\xc001d00d %ld 1000 100 2 10 20 testmech \\x2a alice@EXAMPLE\n", 0 },
		{ true, "\\x02 %ld -1 -1 0 testmech \\x11\n", 0 },           /* ids as given, no principal */
		{ true, "\\xdeadbeef %ld\n", 0 },                            /* negative */
		{ true, "\\x03 0 1000 100 0 testmech \\x2a\n", -EINVAL },
		{ true, "\\x03 %ld 1000 100 1 -1 testmech \\x2a\n", -EINVAL },
		{ true, "\\x03 %ld 1000 100 2 10 testmech \\x2a\n", -EINVAL }, /* one group short */
		{ true, "\\x03 %ld 1000 100 8193\n", -EINVAL },
		{ true, "\\x03 %ld 1000 100 -1 testmech \\x2a\n", -EINVAL },
		{ true, "\\x03 %ld x 100 0 testmech \\x2a\n", -EINVAL },
		{ true, "\\x03 %ld 1000 100 0 nomech \\x2a\n", -EOPNOTSUPP },
		{ true, "\\x03 %ld 1000 100 0 testmech \\x\n", -EINVAL },     /* the mechanism refuses the import */
	};
	for (auto &k : rows) {
		char line[160];
		snprintf(line, sizeof(line), k.fmt, wall_in(60));
		irqs_on on;
		long got = (k.context ? ctx : init).write(line);
		if (got != (k.ret ? k.ret : (long)strlen(line)))
			printk(KERN_ERR "downcall %s", line);
		KT_EXPECT_EQ(got, k.ret ? k.ret : (long)strlen(line));
	}
	/* Only the rows that got as far as the mechanism data imported anything. */
	KT_EXPECT_EQ(gss_test_mech_ctl.imports, 3);

	u8 h1[4] = { 0xc0, 0x01, 0xd0, 0x0d }, h2[1] = { 2 }, h3[4] = { 0xde, 0xad, 0xbe, 0xef };
	xdr_netobj n1 = { 4, h1 }, n2 = { 1, h2 }, n3 = { 4, h3 };
	rsc_entry *r = gss_svc_searchbyctx(g.sn->rsc_cache, &n1);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->cred.cr_uid, 1000u);
	KT_EXPECT_EQ(r->cred.cr_gid, 100u);
	KT_ASSERT_EQ(r->cred.cr_group_info->ngroups, 2);
	KT_EXPECT_EQ(group_at(r->cred.cr_group_info, 0), 10u);
	KT_EXPECT_EQ(group_at(r->cred.cr_group_info, 1), 20u);
	KT_EXPECT_STREQ(r->cred.cr_principal, "alice@EXAMPLE");
	KT_EXPECT_EQ(r->mechctx->mech_type, &gss_test_mech);
	cache_put(&r->h, g.sn->rsc_cache);
	r = gss_svc_searchbyctx(g.sn->rsc_cache, &n2);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->cred.cr_uid, 0xffffffffu);
	KT_EXPECT_NULL(r->cred.cr_principal);
	cache_put(&r->h, g.sn->rsc_cache);
	KT_EXPECT_NULL(gss_svc_searchbyctx(g.sn->rsc_cache, &n3));

	/* A second answer for a handle replaces the first, in the chain the handle hashes to. */
	char line[160];
	snprintf(line, sizeof(line), "\\xc001d00d %ld 2000 200 0 testmech \\x2b\n", wall_in(60));
	{
		irqs_on on;
		KT_EXPECT_EQ(ctx.write(line), (long)strlen(line));
	}
	r = gss_svc_searchbyctx(g.sn->rsc_cache, &n1);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->cred.cr_uid, 2000u);
	KT_EXPECT_EQ(r->cred.cr_group_info->ngroups, 0);
	cache_put(&r->h, g.sn->rsc_cache);

	/* The same for the daemon's answer to a context creation step. */
	snprintf(line, sizeof(line), "\\x \\x0102 %ld 0 7 \\x0a \\x0b\n", wall_in(60));
	KT_EXPECT_EQ(init.write(line), (long)strlen(line));
	u8 tok[2] = { 1, 2 };
	xdr_netobj none = { 0, nullptr }, t = { 2, tok };
	rsi_entry *i = rsi_lookup_key(g.sn->rsi_cache, &none, &t);
	KT_ASSERT_NOT_NULL(i);
	KT_EXPECT_EQ(cache_check(g.sn->rsi_cache, &i->h, nullptr), 0);
	KT_EXPECT_EQ(i->minor_status, 7u);
	KT_ASSERT_EQ(i->out_handle.len, 1u);
	KT_EXPECT_EQ(i->out_handle.data[0], 0x0a);
	cache_put(&i->h, g.sn->rsi_cache);

	/* The two caches have channel and flush files only: nothing to show. */
	file *content = filp_open("/proc/net/rpc/auth.rpcsec.init/content", O_RDONLY, 0);
	KT_EXPECT_TRUE(IS_ERR(content));
	if (!IS_ERR(content))
		proct::close(content);
}

KTEST(svcauth_gss, pseudoflavours_are_client_domains_of_their_own)
{
	gss_server g;
	svc_auth_domain *d = auth_domain_find("gss/testi");
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(svcauth_gss_flavor(d), GTM_PF_INTEGRITY);
	int ref = d->ref;
	/* A second registration of a name keeps the first domain. */
	char name[] = "gss/testi";
	KT_EXPECT_EQ(svcauth_gss_register_pseudoflavor(1, name), 0);
	KT_EXPECT_EQ(auth_domain_find("gss/testi"), d);
	KT_EXPECT_EQ(d->ref, ref + 1);
	KT_EXPECT_EQ(svcauth_gss_flavor(d), GTM_PF_INTEGRITY);
	auth_domain_put(d);
	auth_domain_put(d);
	/* Nor can AUTH_UNIX take the name. */
	KT_EXPECT_NULL(unix_domain_find("gss/test"));
	/* A mechanism module registers its pseudo-flavours. */
	static const offered_symbol calls[] = { OFFERED(svcauth_gss_register_pseudoflavor), OFFERED(svcauth_gss_flavor) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(svcauth_gss, callers_map_to_the_pseudoflavour_domain_then_as_auth_unix_does)
{
	gss_server g;
	KT_ASSERT_GT(g.install_context(), 0);
	static const struct {
		u32 svc;
		const char *domain;
		u32 pseudoflavour;
	} cases[] = {
		{ RPC_GSS_SVC_NONE, "gss/test", GTM_PF_NONE },
		{ RPC_GSS_SVC_INTEGRITY, "gss/testi", GTM_PF_INTEGRITY },
	};
	u32 seq = 1;
	for (auto &k : cases) {
		cred_opts o;
		o.svc = k.svc;
		call c = gss_header(X, svct::PROC_ECHO, seq, o);
		const u32 body[] = { seq, 7 };
		if (k.svc == RPC_GSS_SVC_INTEGRITY)
			add_integ(c, body, 2);
		else
			c.add(7);
		seq++;
		direct_init d;
		for (unsigned i = 0; i < c.n; i++)
			d.arg[i] = htonl(c.w[i]);
		/* The server core has read the header and the flavour word. */
		d.rq.rq_proc = svct::PROC_ECHO;
		d.rq.rq_arg.head.iov_base = d.arg + 7;
		d.rq.rq_arg.head.iov_len = (c.n - 7) * 4;
		d.rq.rq_arg.len = c.n * 4;
		/* The reply so far: XID, REPLY, accepted. */
		memset(d.res, 0, 12);
		d.rq.rq_res.head.iov_base = d.res;
		d.rq.rq_res.head.iov_len = 12;
		d.rq.rq_authop = nullptr;
		sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&d.rq.rq_addr);
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = htonl(0xc0000201);
		/* svc_authenticate reads the flavour word itself. */
		d.rq.rq_arg.head.iov_base = d.arg + 6;
		d.rq.rq_arg.head.iov_len += 4;
		KT_ASSERT_EQ(svc_authenticate(&d.rq, &d.auth), SVC_OK);
		KT_EXPECT_EQ(d.rq.rq_cred.cr_uid, 1000u);
		KT_EXPECT_EQ(d.rq.rq_cred.cr_flavor, k.pseudoflavour);
		KT_EXPECT_STREQ(d.rq.rq_cred.cr_principal, "alice@EXAMPLE");
		/* The arguments are what is left. */
		KT_ASSERT_EQ(d.rq.rq_arg.head.iov_len, 4u);
		KT_EXPECT_EQ(ntohl(*static_cast<__be32 *>(d.rq.rq_arg.head.iov_base)), 7u);
		{
			/* A daemon on "auth.unix.ip" that has not answered: the connection is closed. */
			cache_file ip("auth.unix.ip", "channel");
			KT_ASSERT_FALSE(IS_ERR(ip.f));
			KT_EXPECT_EQ(svc_set_client(&d.rq), SVC_CLOSE);
			KT_ASSERT_NOT_NULL(d.rq.rq_gssclient);
			KT_EXPECT_STREQ(d.rq.rq_gssclient->name, k.domain);
			char text[64];
			KT_EXPECT_EQ(ip.read(text, sizeof(text)), 18);
			KT_EXPECT_STREQ(text, "svctest 192.0.2.1\n");
		}
		/* Its negative answer denies the AUTH_UNIX mapping, which this flavour lets through. */
		char line[96];
		snprintf(line, sizeof(line), "svctest 192.0.2.1 %ld\n", wall_in(60));
		{
			cache_file ip("auth.unix.ip", "channel");
			KT_EXPECT_EQ(ip.write(line), (long)strlen(line));
		}
		auth_domain_put(d.rq.rq_gssclient);
		d.rq.rq_gssclient = nullptr;
		KT_EXPECT_EQ(svc_set_client(&d.rq), SVC_OK);
		KT_EXPECT_NULL(d.rq.rq_client);
		cache_purge(sunrpc_net_of(&init_net)->ip_map_cache);
	}
}
