/*
 * The RPCSEC_GSS client end to end: NFS version 3 clients made by
 * rpc_create with the test mechanism's pseudo-flavours over a scripted
 * transport, whose server checks nothing and answers with the test
 * mechanism's tokens, and a fake daemon reading and writing the client's
 * pipes in rpc_pipefs. The calls on the wire are compared with the bytes
 * tests/vectors/gss-clnt-vectors packs from the protocol (and tshark reads).
 * Hosted only: waiting for a daemon and the retry delay take seconds of
 * virtual time.
 */
#include "sim/timers.h"
#include "tests/ktest/log_text.h"
#include "tests/net/sunrpc/gss_clnt_vectors.h"
#include "tests/net/sunrpc/gss_test_mech.h"
#include "tests/net/sunrpc/pipefs_fixture.h"
#include "tests/net/sunrpc/scripted_xprt.h"
#include <net/sunrpc/auth_gss.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/stats.h>
#include <qarno/jiffies.h>
#include <qarno/bitops.h>
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/gfp.h>
#include <qarno/irqflags.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/mm_types.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include "tests/ktest/irqs_on.h"

namespace {

constexpr int GSS_IDENT = 0x5153;
constexpr u32 XID = 0x47535301, RESULT = 0xc0ffee01;
constexpr u8 KEY = 0x5a;
const char HANDLE[] = "ctx-handle-01";
const u8 DATA_PATTERN_MUL = 7, DATA_PATTERN_ADD = 3; /* WRITE's bytes, as the vectors make them */
constexpr unsigned DATA_LEN = 99;

u32 get32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
void put32(u8 *p, u32 v)
{
	p[0] = v >> 24;
	p[1] = v >> 16;
	p[2] = v >> 8;
	p[3] = v;
}

/* How the scripted server spoils its reply. */
enum fault { FINE, INTEG_LEN_ODD, INTEG_LEN_ZERO, INTEG_LEN_LONG, INTEG_SEQ, INTEG_MIC, PRIV_SEQ, PRIV_SEAL, BAD_VERF };

struct server {
	fault spoil;
	int calls;
	u8 call[8][640];
	unsigned call_len[8];
} srv;

/*
 * Records the call flattened and answers it: the verifier is the MIC of
 * the call's sequence number; the body is the result word as the call's
 * service protects it (none for the NULL procedure).
 */
int scripted_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	xdr_buf b = req->rq_snd_buf;
	int n = srv.calls++ & 7;
	u8 *c = srv.call[n];
	unsigned len = xdr_buf_length(&b);
	srv.call_len[n] = len <= sizeof(srv.call[n]) && !read_bytes_from_xdr_buf(&b, 0, c, len) ? len : 0;
	req->rq_xmit_bytes_sent += req->rq_snd_buf.len;
	req->rq_bytes_sent = 0;
	if (!srv.call_len[n])
		return 0;
	u32 seq = get32(c + 40), svc = get32(c + 44), proc = get32(c + 20);

	u8 r[128] = {};
	memcpy(r, &req->rq_xid, 4);
	put32(r + 4, RPC_REPLY);
	put32(r + 12, RPC_AUTH_GSS);
	put32(r + 16, GTM_MIC_LEN);
	u8 seqbytes[4];
	put32(seqbytes, seq);
	gss_test_mech_mic(KEY, seqbytes, 4, r + 20);
	if (srv.spoil == BAD_VERF)
		r[20] ^= 1;
	unsigned at = 32; /* accept status SUCCESS at 28 */
	u8 plain[8];
	put32(plain, srv.spoil == INTEG_SEQ || srv.spoil == PRIV_SEQ ? seq + 1 : seq);
	put32(plain + 4, RESULT);
	if (proc == 0 || get32(c + 36) != RPC_GSS_PROC_DATA) {
	} else if (svc == RPC_GSS_SVC_NONE) {
		put32(r + at, RESULT);
		at += 4;
	} else if (svc == RPC_GSS_SVC_INTEGRITY) {
		u32 ilen = srv.spoil == INTEG_LEN_ODD ? 7 : srv.spoil == INTEG_LEN_ZERO ? 0 : srv.spoil == INTEG_LEN_LONG ? 200 : 8;
		put32(r + at, ilen);
		memcpy(r + at + 4, plain, 8);
		put32(r + at + 12, GTM_MIC_LEN);
		gss_test_mech_mic(KEY, plain, 8, r + at + 16);
		if (srv.spoil == INTEG_MIC)
			r[at + 16] ^= 1;
		at += 24;
	} else {
		put32(r + at, 8 + GTM_WRAP_OVERHEAD);
		gss_test_mech_seal(KEY, plain, 8, r + at + 4);
		if (srv.spoil == PRIV_SEAL)
			r[at + 4 + 9] ^= 1;
		at += 4 + 8 + GTM_WRAP_OVERHEAD;
	}
	memcpy(req->rq_private_buf.head.iov_base, r, at);
	guard<bh_disabled> g;
	xprt_complete_rqst(task, (int)at);
	return 0;
}

const rpc_timeout udp_defaults = { 5 * HZ, 30 * HZ, 5 * HZ, 5, 0 };
constexpr sxprt::params gss_params = { GSS_IDENT, "qgss", scripted_send, &udp_defaults, IPPROTO_UDP, 8192,
				       xprt_set_retrans_timeout_rtt };

struct write_args {
	page *data;
};

void encode_getattr(rpc_rqst *, xdr_stream *xdr, void *)
{
	__be32 *p = xdr_reserve_space(xdr, 12);
	xdr_encode_opaque(p, "gss-clnt", 8);
}

/* WRITE of DATA_LEN bytes at 0, the bytes in a page (the fill byte goes to the tail). */
void encode_write(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	__be32 *p = xdr_reserve_space(xdr, 32);
	p = xdr_encode_opaque(p, "gss-clnt", 8);
	p = xdr_encode_hyper(p, 0);
	*p++ = cpu_to_be32(DATA_LEN);
	*p++ = 0;
	*p = cpu_to_be32(DATA_LEN);
	xdr_write_pages(xdr, &static_cast<write_args *>(obj)->data, 0, DATA_LEN);
}

int decode_word(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	*static_cast<u32 *>(obj) = be32_to_cpu(*p);
	return 0;
}

rpc_procedure procs[8] = {
	{ 0, nullptr, nullptr, 0, 0, 0, 0, 0, "NULL" },
	{ 1, encode_getattr, decode_word, 3, 1, 0, 0, 1, "GETATTR" },
	{}, {}, {}, {}, {},
	{ 7, encode_write, decode_word, 8, 1, 0, 0, 7, "WRITE" },
};
const rpc_version_record version3 = { 3, 8, procs };
const rpc_version_record *versions[4] = { nullptr, nullptr, nullptr, &version3 };
rpc_program_stats program_stats;
const rpc_program_record program = { "nfs", 100003, 4, versions, &program_stats, "nfs" };

rpc_clnt *gss_client(u32 flavor, const char *principal = nullptr)
{
	xprt_register_transport(sxprt::transport<gss_params>::named());
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = cpu_to_be32(0x7f000001);
	rpc_create_record args = {};
	args.net = &init_net;
	args.protocol = GSS_IDENT;
	args.address = reinterpret_cast<sockaddr *>(&sin);
	args.addrsize = sizeof(sin);
	args.servername = "peer";
	args.program = &program;
	args.version = 3;
	args.authflavor = flavor;
	args.flags = RPC_CLNT_CREATE_NOPING;
	args.client_name = const_cast<char *>(principal);
	rpc_clnt *clnt = rpc_create(&args);
	if (!IS_ERR(clnt))
		clnt->cl_xprt->xid = cpu_to_be32(XID); /* the XID of the vectors */
	return clnt;
}

/* A credential of uid that establishes no context when looked up. */
rpc_cred *cred_of(rpc_clnt *clnt, u32 uid)
{
	auth_cred acred = {};
	acred.uid = uid;
	return clnt->cl_auth->au_ops->lookup_cred(clnt->cl_auth, &acred, RPCAUTH_LOOKUP_NEW);
}

struct call {
	rpc_message msg = {};
	u32 result = 0;
	write_args wargs = {};
	rpc_task *task = nullptr;
	call(rpc_clnt *clnt, rpc_cred *cred, unsigned proc = 1, unsigned short flags = RPC_TASK_ASYNC)
	{
		msg.rpc_proc = &procs[proc];
		msg.rpc_argp = &wargs;
		msg.rpc_resp = &result;
		msg.rpc_cred = cred;
		rpc_task_setup_record setup = {};
		setup.rpc_client = clnt;
		setup.rpc_message = &msg;
		setup.callback_ops = &rpc_default_ops;
		setup.flags = flags;
		if (proc == 7)
			wargs.data = write_page;
		task = rpc_run_task(&setup);
	}
	call(const call &) = delete;
	/* The task's status once it ends. */
	int finish()
	{
		if (IS_ERR(task))
			return (int)PTR_ERR(task);
		if (RPC_IS_ASYNC(task))
			rpc_wait_for_completion_task(task); /* a synchronous one ran to its end in rpc_run_task */
		int status = task->tk_status;
		rpc_put_task(task);
		task = ERR_PTR<rpc_task>(-ESRCH);
		return status;
	}
	~call()
	{
		if (!IS_ERR_OR_NULL(task))
			finish();
	}
	static inline page *write_page;
};

/* The fake daemon on one of a client's pipes. */
struct daemon {
	pipe_file f;
	static const char *path(rpc_clnt *clnt, const char *name)
	{
		static char buf[96];
		snprintf(buf, sizeof(buf), "/pipefs/nfs/%s/%s", reinterpret_cast<const char *>(clnt->cl_dentry->d_name.name),
			 name);
		return buf;
	}
	explicit daemon(rpc_clnt *clnt, const char *name = "gssd") : f(path(clnt, name)) {}
	/* The next upcall, waiting up to 100 ms for one: its length, 0 if none came. */
	long upcall(char *buf, size_t room)
	{
		for (int i = 0; i < 100; i++) {
			long n = f.read(buf, room);
			if (n)
				return n;
			msleep(1);
		}
		return 0;
	}
	long write(const void *bytes, size_t n) { return f.write(bytes, n); }
	/* The answer that establishes a context: uid, lifetime, window, handle, context (the key). */
	long establish(u32 uid, u32 lifetime = 0)
	{
		u8 d[64];
		size_t n = 0;
		auto word = [&](u32 v) { memcpy(d + n, &v, 4), n += 4; };
		word(uid);
		word(lifetime);
		word(128);
		word(sizeof(HANDLE) - 1);
		memcpy(d + n, HANDLE, sizeof(HANDLE) - 1);
		n += sizeof(HANDLE) - 1;
		word(1);
		d[n++] = KEY;
		return write(d, n);
	}
	/*
	 * A GETATTR with cred that asks for a context, which this daemon
	 * gives: the call's status (-ENODATA when no upcall came or the
	 * answer was refused); result, when given, gets the call's result.
	 */
	int serve_call(rpc_clnt *clnt, rpc_cred *cred, u32 lifetime = 0, u32 *result = nullptr)
	{
		call c(clnt, cred);
		char text[160];
		bool answered = upcall(text, sizeof(text) - 1) > 0 && establish(cred->cr_uid, lifetime) == 34;
		int status = c.finish();
		if (result)
			*result = c.result;
		return answered ? status : -ENODATA;
	}
	/* The answer of a failed establishment: window 0 and the error. */
	long refuse(u32 uid, int err)
	{
		u32 d[4] = { uid, 0, 0, (u32)err };
		return write(d, sizeof(d));
	}
};

/* The mechanism, rpc_pipefs, and a clean scripted server for one test. */
using irqs_on = kt_irqs_on;

struct gss_env {
	irqs_on irqs;
	pipefs fs;
	bool ok;
	gss_env()
	{
		memset(&srv, 0, sizeof(srv));
		ok = rpciod_workqueue && gss_test_mech_register() == 0;
		if (!call::write_page) {
			call::write_page = alloc_page(GFP_KERNEL);
			u8 *d = static_cast<u8 *>(page_address(call::write_page));
			for (unsigned i = 0; i < DATA_LEN; i++)
				d[i] = (u8)(i * DATA_PATTERN_MUL + DATA_PATTERN_ADD);
		}
	}
	/* Clients gone: their credentials end with DESTROY calls on rpciod, their contexts after a grace period. */
	static void settle()
	{
		for (int i = 0; i < 200 && gss_test_mech_ctl.deletes < gss_test_mech_ctl.imports; i++)
			msleep(1);
	}
	~gss_env()
	{
		settle();
		if (ok)
			gss_test_mech_unregister();
	}
	gss_env(const gss_env &) = delete;
};

/* A test's environment, or the test skipped where the board lacks the task scheduler. */
#define GSS_ENV_OR_SKIP(env)                                                                                \
	gss_env env;                                                                                        \
	if (!env.ok)                                                                                        \
		KT_SKIP_LACKING("the RPC task scheduler")

/* A client for a test's scope. */
struct client {
	rpc_clnt *c;
	explicit client(u32 flavor, const char *principal = nullptr) : c(gss_client(flavor, principal)) {}
	~client()
	{
		if (!IS_ERR(c))
			rpc_shutdown_client(c);
	}
	client(const client &) = delete;
	bool ok() const { return !IS_ERR(c) && c->cl_dentry; }
};

/* A credential reference for a test's scope. */
struct held_cred {
	rpc_cred *cred;
	held_cred(rpc_clnt *clnt, u32 uid) : cred(cred_of(clnt, uid)) {}
	~held_cred()
	{
		if (!IS_ERR(cred))
			put_rpccred(cred);
	}
	held_cred(const held_cred &) = delete;
};

} // namespace

KTEST(sunrpc_auth_gss, two_tasks_of_a_uid_make_one_upcall_and_send_the_integrity_call)
{
	GSS_ENV_OR_SKIP(env);
	client cl(GTM_PF_INTEGRITY, "nfs@server.example");
	KT_ASSERT_TRUE(cl.ok());
	KT_EXPECT_EQ(mode_of(daemon::path(cl.c, "gssd")), S_IFIFO | 0600);
	KT_EXPECT_EQ(mode_of(daemon::path(cl.c, "testmech")), S_IFIFO | 0600);
	held_cred hc(cl.c, 1000);
	KT_ASSERT_FALSE(IS_ERR(hc.cred));

	/* No daemon yet: both tasks wait for a pipe to be opened, with one warning. */
	msleep(16 * 1000);
	u64 mark = ring_mark();
	call a(cl.c, hc.cred), b(cl.c, hc.cred);
	msleep(10);
	KT_EXPECT_EQ(logged_times(mark, "RPC: AUTH_GSS upcall timed out.\nPlease check user daemon is running.\n"), 1);
	KT_EXPECT_EQ(srv.calls, 0);

	daemon d(cl.c);
	char text[160];
	KT_ASSERT_EQ(d.upcall(text, sizeof(text) - 1), 65L);
	KT_EXPECT_STREQ(text, "mech=testmech uid=1000 target=nfs@server.example enctypes=18,17 \n");
	KT_EXPECT_EQ(d.upcall(text, sizeof(text) - 1), 0L);

	KT_EXPECT_EQ(d.establish(1000), 34L);
	KT_EXPECT_EQ(a.finish(), 0);
	KT_EXPECT_EQ(b.finish(), 0);
	KT_EXPECT_EQ(a.result, RESULT);
	KT_EXPECT_EQ(b.result, RESULT);
	KT_EXPECT_EQ(gss_test_mech_ctl.imports, 1);
	KT_EXPECT_EQ(gss_test_mech_ctl.last_key, KEY);
	KT_EXPECT_TRUE(test_bit(RPCAUTH_CRED_UPTODATE, &hc.cred->cr_flags));

	/* The first call as the protocol packs it; the second has the next sequence number in both places. */
	KT_ASSERT_EQ(srv.calls, 2);
	const gss_clnt_vector *v = gss_clnt_vector_find("getattr_integ");
	KT_ASSERT_NOT_NULL(v);
	KT_ASSERT_EQ(srv.call_len[0], v->len);
	KT_EXPECT_MEMEQ(srv.call[0], v->bytes, v->len);
	KT_EXPECT_EQ(get32(srv.call[1] + 40), 2u);
	KT_EXPECT_EQ(get32(srv.call[1] + 88), 2u);
}

KTEST(sunrpc_auth_gss, writes_with_page_data_are_checksummed_or_sealed_and_the_pages_left_alone)
{
	GSS_ENV_OR_SKIP(env);
	const struct {
		u32 flavor;
		const char *vector;
	} services[] = { { GTM_PF_INTEGRITY, "write_integ" }, { GTM_PF_PRIVACY, "write_priv" } };
	for (const auto &sv : services) {
		gss_env::settle();
		srv.calls = 0;
		client cl(sv.flavor);
		KT_ASSERT_TRUE(cl.ok());
		held_cred hc(cl.c, 1000);
		daemon d(cl.c);
		call w(cl.c, hc.cred, 7);
		char text[160];
		KT_ASSERT_EQ(d.upcall(text, sizeof(text) - 1), 39L);
		KT_EXPECT_STREQ(text, "mech=testmech uid=1000 enctypes=18,17 \n");
		KT_EXPECT_EQ(d.establish(1000), 34L);
		KT_EXPECT_EQ(w.finish(), 0);
		KT_EXPECT_EQ(w.result, RESULT);

		const gss_clnt_vector *v = gss_clnt_vector_find(sv.vector);
		KT_ASSERT_NOT_NULL(v);
		KT_ASSERT_EQ(srv.calls, 1);
		KT_ASSERT_EQ(srv.call_len[0], v->len);
		KT_EXPECT_MEMEQ(srv.call[0], v->bytes, v->len);
		const u8 *data = static_cast<const u8 *>(page_address(call::write_page));
		for (unsigned i = 0; i < DATA_LEN; i++)
			KT_ASSERT_EQ(data[i], (u8)(i * DATA_PATTERN_MUL + DATA_PATTERN_ADD));
	}
}

KTEST(sunrpc_auth_gss, destroying_a_live_credential_sends_one_destroy_call)
{
	GSS_ENV_OR_SKIP(env);
	client cl(GTM_PF_INTEGRITY);
	KT_ASSERT_TRUE(cl.ok());
	rpc_cred *cred = cred_of(cl.c, 1000);
	KT_ASSERT_FALSE(IS_ERR(cred));
	{
		daemon d(cl.c);
		KT_EXPECT_EQ(d.serve_call(cl.c, cred), 0);
	}
	KT_ASSERT_EQ(srv.calls, 1);
	put_rpccred(cred);
	cl.c->cl_xprt->xid = cpu_to_be32(XID);
	rpcauth_clear_credcache(cl.c->cl_auth->au_credcache);
	for (int i = 0; i < 100 && srv.calls < 2; i++)
		msleep(1);
	msleep(10);
	KT_ASSERT_EQ(srv.calls, 2);
	const gss_clnt_vector *v = gss_clnt_vector_find("null_destroy");
	KT_ASSERT_NOT_NULL(v);
	KT_ASSERT_EQ(srv.call_len[1], v->len);
	KT_EXPECT_MEMEQ(srv.call[1], v->bytes, v->len);
	for (int i = 0; i < 100 && gss_test_mech_ctl.deletes < 1; i++)
		msleep(1);
	KT_EXPECT_EQ(gss_test_mech_ctl.deletes, 1);
}

namespace {

/* A downcall built word by word, in the daemon's native byte order. */
struct downcall {
	u8 b[1100];
	size_t n = 0;
	downcall &word(u32 v)
	{
		memcpy(b + n, &v, 4);
		n += 4;
		return *this;
	}
	downcall &bytes(const void *p, size_t len)
	{
		memcpy(b + n, p, len);
		n += len;
		return *this;
	}
};

} // namespace

KTEST(sunrpc_auth_gss, the_daemon_s_answers_are_checked_before_use)
{
	GSS_ENV_OR_SKIP(env);
	client cl(GTM_PF_INTEGRITY);
	KT_ASSERT_TRUE(cl.ok());
	daemon d(cl.c);
	u8 big[1025] = {};
	KT_EXPECT_EQ(d.write(big, 1025), (long)-EFBIG);
	KT_EXPECT_EQ(d.write(big, 3), (long)-EFAULT);
	KT_EXPECT_EQ(d.write(downcall().word(0xFFFFFFFFu).b, 4), (long)-EINVAL);
	KT_EXPECT_EQ(d.establish(4242), (long)-ENOENT);
	KT_EXPECT_EQ(gss_test_mech_ctl.imports, 0);

	/* Answers cut short: the waiting task asks again, as often as its retries allow. */
	held_cred hc(cl.c, 1000);
	char text[160];
	{
		call a(cl.c, hc.cred);
		KT_ASSERT_GT(d.upcall(text, sizeof(text) - 1), 0L);
		downcall handle_past_end;
		handle_past_end.word(1000).word(0).word(128).word(200).bytes("ab", 2);
		KT_EXPECT_EQ(d.write(handle_past_end.b, handle_past_end.n), (long)-EFAULT);
		KT_ASSERT_GT(d.upcall(text, sizeof(text) - 1), 0L);
		downcall context_past_end;
		context_past_end.word(1000).word(0).word(128).word(13).bytes(HANDLE, 13).word(50).bytes("\x5a", 1);
		KT_EXPECT_EQ(d.write(context_past_end.b, context_past_end.n), (long)-EFAULT);
		KT_ASSERT_GT(d.upcall(text, sizeof(text) - 1), 0L);
		downcall empty_context;
		empty_context.word(1000).word(0).word(128).word(13).bytes(HANDLE, 13).word(0);
		KT_EXPECT_EQ(d.write(empty_context.b, empty_context.n), (long)-EINVAL);
		KT_EXPECT_EQ(a.finish(), -EACCES);
		KT_EXPECT_EQ(d.upcall(text, sizeof(text) - 1), 0L);
	}
	/* The mechanism's own error is logged and refuses the waiter. */
	{
		u64 mark = ring_mark();
		gss_test_mech_ctl.import_result = -E2BIG;
		call b(cl.c, hc.cred);
		KT_ASSERT_GT(d.upcall(text, sizeof(text) - 1), 0L);
		KT_EXPECT_EQ(d.establish(1000), (long)-E2BIG);
		KT_EXPECT_EQ(b.finish(), -EACCES);
		KT_EXPECT_TRUE(ring_logged_since(mark, "gss_pipe_downcall: bad return from gss_fill_context: -7\n"));
		gss_test_mech_ctl.import_result = 0;
	}
	/* A refusal other than an expired key is -EACCES; the write takes the whole answer. */
	{
		call c(cl.c, hc.cred);
		KT_ASSERT_GT(d.upcall(text, sizeof(text) - 1), 0L);
		KT_EXPECT_EQ(d.refuse(1000, -1), 16L);
		KT_EXPECT_EQ(c.finish(), -EACCES);
	}
	KT_EXPECT_EQ(srv.calls, 0);
	KT_EXPECT_TRUE(test_bit(RPCAUTH_CRED_NEW, &hc.cred->cr_flags));

	/* What follows the context (a daemon may add the acceptor's name) is left alone. */
	{
		call e(cl.c, hc.cred);
		KT_ASSERT_GT(d.upcall(text, sizeof(text) - 1), 0L);
		downcall with_acceptor;
		with_acceptor.word(1000).word(0).word(128).word(13).bytes(HANDLE, 13).word(1).bytes("\x5a", 1);
		with_acceptor.word(13).bytes("nfs@nfs-host", 13);
		KT_EXPECT_EQ(d.write(with_acceptor.b, with_acceptor.n), (long)with_acceptor.n);
		KT_EXPECT_EQ(e.finish(), 0);
		KT_EXPECT_EQ(gss_test_mech_ctl.last_key, KEY);
	}

	/* A machine credential names its principal to the daemon and serves only that principal. */
	auth_cred machine = {};
	machine.principal = "nfs-client@box";
	machine.machine_cred = 1;
	rpc_cred *mc = cl.c->cl_auth->au_ops->lookup_cred(cl.c->cl_auth, &machine, RPCAUTH_LOOKUP_NEW);
	KT_ASSERT_FALSE(IS_ERR(mc));
	{
		call m(cl.c, mc);
		KT_ASSERT_EQ(d.upcall(text, sizeof(text) - 1), 59L);
		KT_EXPECT_STREQ(text, "mech=testmech uid=0 service=nfs-client@box enctypes=18,17 \n");
		KT_EXPECT_EQ(d.establish(0), 34L);
		KT_EXPECT_EQ(m.finish(), 0);
	}
	rpc_cred *again = cl.c->cl_auth->au_ops->lookup_cred(cl.c->cl_auth, &machine, RPCAUTH_LOOKUP_NEW);
	KT_EXPECT_EQ(again, mc);
	held_cred root(cl.c, 0);
	KT_EXPECT_NE(root.cred, mc);
	if (!IS_ERR(again))
		put_rpccred(again);
	put_rpccred(mc);

	/* An answer before the daemon read the upcall is taken; the upcall is still read, and the next one after it. */
	held_cred early(cl.c, 1007), later(cl.c, 1008);
	{
		call f(cl.c, early.cred);
		msleep(10);
		KT_EXPECT_EQ(d.establish(1007), 34L);
		KT_EXPECT_EQ(f.finish(), 0);
	}
	call g(cl.c, later.cred);
	KT_EXPECT_EQ(d.upcall(text, sizeof(text) - 1), 39L);
	KT_EXPECT_STREQ(text, "mech=testmech uid=1007 enctypes=18,17 \n");
	KT_EXPECT_EQ(d.establish(1007), (long)-ENOENT);
	KT_EXPECT_EQ(d.upcall(text, sizeof(text) - 1), 39L);
	KT_EXPECT_STREQ(text, "mech=testmech uid=1008 enctypes=18,17 \n");
	KT_EXPECT_EQ(d.establish(1008), 34L);
	KT_EXPECT_EQ(g.finish(), 0);
}

namespace {

struct sync_lookup {
	rpc_clnt *clnt;
	u32 uid;
	long result;
	completion done;
	static int run(void *arg)
	{
		sync_lookup *s = static_cast<sync_lookup *>(arg);
		auth_cred acred = {};
		acred.uid = s->uid;
		rpc_cred *cred = s->clnt->cl_auth->au_ops->lookup_cred(s->clnt->cl_auth, &acred, 0);
		s->result = IS_ERR(cred) ? PTR_ERR(cred) : 0;
		if (!IS_ERR(cred))
			put_rpccred(cred);
		complete(&s->done);
		return 0;
	}
	/* Looks up uid in a thread of its own; false if none could be made. */
	bool start(rpc_clnt *c, u32 id)
	{
		clnt = c;
		uid = id;
		result = 1;
		init_completion(&done);
		task_struct *th = kthread_create(run, this, "gsslookup");
		if (IS_ERR(th))
			return false;
		wake_up_process(th);
		return true;
	}
	/* Waits in steps, so that the machine is seen to be alive through long waits. */
	void wait()
	{
		while (!completion_done(&done))
			msleep(500);
	}
};

} // namespace

KTEST(sunrpc_auth_gss, an_expired_key_is_not_asked_for_again_within_the_retry_delay)
{
	GSS_ENV_OR_SKIP(env);
	client cl(GTM_PF_INTEGRITY);
	KT_ASSERT_TRUE(cl.ok());
	daemon d(cl.c);
	char text[160];

	/* A process waiting in the lookup hears the daemon's -EKEYEXPIRED itself. */
	sync_lookup s;
	KT_ASSERT_TRUE(s.start(cl.c, 1002));
	KT_ASSERT_GT(d.upcall(text, sizeof(text) - 1), 0L);
	KT_EXPECT_STREQ(text, "mech=testmech uid=1002 enctypes=18,17 \n");
	KT_EXPECT_EQ(d.refuse(1002, -EKEYEXPIRED), 16L);
	s.wait();
	KT_EXPECT_EQ(s.result, (long)-EKEYEXPIRED);

	/* A task's credential turns negative: its retries and the next calls make no upcall for the delay. */
	const kernel_param *kp = nullptr;
	for (const kernel_param *k = __start___param; k < __stop___param; k++)
		if (!strcmp(k->name, "auth_rpcgss.expired_cred_retry_delay"))
			kp = k;
	KT_ASSERT_NOT_NULL(kp);
	KT_EXPECT_EQ(kp->perm, 0644);
	char value[16];
	KT_ASSERT_EQ(kp->ops->get(value, kp), 1);
	KT_EXPECT_MEMEQ(value, "5", 1);
	KT_ASSERT_EQ(kp->ops->set("3", kp), 0);
	held_cred hc(cl.c, 1001);
	{
		call a(cl.c, hc.cred);
		KT_ASSERT_GT(d.upcall(text, sizeof(text) - 1), 0L);
		KT_EXPECT_EQ(d.refuse(1001, -EKEYEXPIRED), 16L);
		KT_EXPECT_EQ(a.finish(), -EACCES);
	}
	KT_EXPECT_TRUE(test_bit(RPCAUTH_CRED_NEGATIVE, &hc.cred->cr_flags));
	unsigned long t0 = jiffies;
	{
		call b(cl.c, hc.cred);
		KT_EXPECT_EQ(b.finish(), -EACCES);
	}
	KT_EXPECT_LT(jiffies - t0, 100ul);
	msleep(2000);
	{
		call c(cl.c, hc.cred);
		KT_EXPECT_EQ(c.finish(), -EACCES);
	}
	KT_EXPECT_EQ(d.upcall(text, sizeof(text) - 1), 0L);
	msleep(1000);
	call e(cl.c, hc.cred);
	KT_ASSERT_GT(d.upcall(text, sizeof(text) - 1), 0L);
	KT_EXPECT_EQ(d.establish(1001), 34L);
	KT_EXPECT_EQ(e.finish(), 0);
	KT_EXPECT_FALSE(test_bit(RPCAUTH_CRED_NEGATIVE, &hc.cred->cr_flags));
	kp->ops->set("5", kp);
}

KTEST(sunrpc_auth_gss, one_pipe_version_at_a_time_and_the_bare_uid_upcall)
{
	GSS_ENV_OR_SKIP(env);
	client a(GTM_PF_INTEGRITY), b(GTM_PF_INTEGRITY);
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_TRUE(b.ok());
	{
		daemon v1(a.c);
		KT_ASSERT_FALSE(IS_ERR(v1.f.f));
		daemon v0(b.c, "testmech");
		KT_EXPECT_EQ(PTR_ERR(v0.f.f), (long)-EBUSY);
	}
	daemon v0(b.c, "testmech");
	KT_ASSERT_FALSE(IS_ERR(v0.f.f));
	daemon v1(a.c);
	KT_EXPECT_EQ(PTR_ERR(v1.f.f), (long)-EBUSY);

	held_cred hc(b.c, 0x01020304);
	call t(b.c, hc.cred);
	char bytes[16];
	KT_ASSERT_EQ(v0.upcall(bytes, sizeof(bytes) - 1), 4L);
	KT_EXPECT_MEMEQ(bytes, "\x04\x03\x02\x01", 4);
	KT_EXPECT_EQ(v0.establish(0x01020304), 34L);
	KT_EXPECT_EQ(t.finish(), 0);
}

KTEST(sunrpc_auth_gss, an_upcall_text_fills_its_128_bytes_and_no_more)
{
	GSS_ENV_OR_SKIP(env);
	char principal[86];
	memset(principal, 'p', 85);
	principal[85] = 0;
	client longer(GTM_PF_INTEGRITY, principal);
	principal[84] = 0;
	client fits(GTM_PF_INTEGRITY, principal);
	KT_ASSERT_TRUE(fits.ok());
	KT_ASSERT_TRUE(longer.ok());
	char text[160];
	{
		daemon d(fits.c);
		held_cred hc(fits.c, 7);
		call t(fits.c, hc.cred);
		KT_ASSERT_EQ(d.upcall(text, sizeof(text) - 1), 128L);
		KT_EXPECT_MEMEQ(text, "mech=testmech uid=7 target=pppp", 31);
		KT_EXPECT_STREQ(text + 112, "enctypes=18,17 \n");
		KT_EXPECT_EQ(d.establish(7), 34L);
		KT_EXPECT_EQ(t.finish(), 0);
	}
	daemon d(longer.c);
	held_cred hc(longer.c, 7);
	call t(longer.c, hc.cred);
	KT_EXPECT_EQ(t.finish(), -EINVAL);
	KT_EXPECT_EQ(d.upcall(text, sizeof(text) - 1), 0L);
}

KTEST(sunrpc_auth_gss, replies_that_fail_their_checks_are_eio)
{
	GSS_ENV_OR_SKIP(env);
	client integ(GTM_PF_INTEGRITY), priv(GTM_PF_PRIVACY);
	KT_ASSERT_TRUE(integ.ok());
	KT_ASSERT_TRUE(priv.ok());
	held_cred ic(integ.c, 1000), pc(priv.c, 1000);
	{
		daemon d(integ.c), e(priv.c);
		call a(integ.c, ic.cred), b(priv.c, pc.cred);
		char text[160];
		KT_ASSERT_GT(d.upcall(text, sizeof(text) - 1), 0L);
		KT_ASSERT_GT(e.upcall(text, sizeof(text) - 1), 0L);
		KT_EXPECT_EQ(d.establish(1000), 34L);
		KT_EXPECT_EQ(e.establish(1000), 34L);
		KT_EXPECT_EQ(a.finish(), 0);
		KT_EXPECT_EQ(b.finish(), 0);
	}
	const struct {
		fault spoil;
		bool privacy;
		int status;
	} cases[] = {
		{ FINE, false, 0 },          { INTEG_LEN_ODD, false, -EIO }, { INTEG_LEN_ZERO, false, -EIO },
		{ INTEG_LEN_LONG, false, -EIO }, { INTEG_SEQ, false, -EIO }, { INTEG_MIC, false, -EIO },
		{ BAD_VERF, false, -EIO },   { FINE, true, 0 },             { PRIV_SEQ, true, -EIO },
		{ PRIV_SEAL, true, -EIO },
	};
	for (const auto &c : cases) {
		srv.spoil = c.spoil;
		call s(c.privacy ? priv.c : integ.c, c.privacy ? pc.cred : ic.cred, 1, 0);
		KT_EXPECT_EQ(s.finish(), c.status);
		KT_EXPECT_EQ(s.result, c.status ? 0u : RESULT);
	}
	srv.spoil = FINE;
}

KTEST(sunrpc_auth_gss, without_a_daemon_lookups_give_up_and_tasks_hear_the_pipe_close)
{
	GSS_ENV_OR_SKIP(env);
	client a(GTM_PF_INTEGRITY), b(GTM_PF_INTEGRITY);
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_TRUE(b.ok());
	const char *warning = "RPC: AUTH_GSS upcall timed out.\nPlease check user daemon is running.\n";

	/* No GSS pipe was ever opened: a process waits 15 s, warns and is refused. */
	msleep(16 * 1000);
	u64 mark = ring_mark();
	sync_lookup s;
	unsigned long t0 = jiffies;
	KT_ASSERT_TRUE(s.start(a.c, 1003));
	s.wait();
	KT_EXPECT_EQ(s.result, (long)-EACCES);
	KT_EXPECT_GE(jiffies - t0, 15 * HZ);
	KT_EXPECT_LT(jiffies - t0, 16 * HZ);
	KT_EXPECT_EQ(logged_times(mark, warning), 1);

	/* A daemon on another client's pipe only: the upcall waits 30 s for a reader, then the wait ends. */
	daemon other(a.c);
	msleep(16 * 1000);
	mark = ring_mark();
	sync_lookup w;
	t0 = jiffies;
	KT_ASSERT_TRUE(w.start(b.c, 1004));
	w.wait();
	KT_EXPECT_EQ(w.result, (long)-ETIMEDOUT);
	KT_EXPECT_GE(jiffies - t0, 30 * HZ);
	KT_EXPECT_EQ(logged_times(mark, warning), 1);

	/* The daemon read the upcall and closed its pipe: the task waiting for the answer hears -EPIPE. */
	held_cred hc(a.c, 1005);
	call t(a.c, hc.cred);
	char text[160];
	KT_ASSERT_GT(other.upcall(text, sizeof(text) - 1), 0L);
	other.f.close();
	KT_EXPECT_EQ(t.finish(), -EPIPE);
	KT_EXPECT_EQ(srv.calls, 0);
}

KTEST(sunrpc_auth_gss, an_expired_context_makes_the_next_call_ask_the_daemon_again)
{
	GSS_ENV_OR_SKIP(env);
	client cl(GTM_PF_INTEGRITY);
	KT_ASSERT_TRUE(cl.ok());
	daemon d(cl.c);
	held_cred hc(cl.c, 1000);
	KT_EXPECT_EQ(d.serve_call(cl.c, hc.cred, 2), 0);
	/* The mechanism says the context expired: the call still goes, the credential is then stale. */
	gss_test_mech_ctl.get_mic_status = GSS_S_CONTEXT_EXPIRED;
	{
		call b(cl.c, hc.cred);
		KT_EXPECT_EQ(b.finish(), 0);
	}
	gss_test_mech_ctl.get_mic_status = 0;
	KT_EXPECT_EQ(srv.calls, 2);
	KT_EXPECT_FALSE(test_bit(RPCAUTH_CRED_UPTODATE, &hc.cred->cr_flags));
	KT_EXPECT_EQ(d.serve_call(cl.c, hc.cred, 2), 0);
	KT_EXPECT_EQ(gss_test_mech_ctl.imports, 2);
	/* Past its 2 s lifetime a context no longer serves lookups: the uid gets a new credential. */
	rpc_cred *renewed = cred_of(cl.c, 1000);
	KT_ASSERT_FALSE(IS_ERR(renewed));
	KT_EXPECT_FALSE(test_bit(RPCAUTH_CRED_NEW, &renewed->cr_flags));
	put_rpccred(renewed);
	msleep(2100);
	rpc_cred *fresh = cred_of(cl.c, 1000);
	KT_ASSERT_FALSE(IS_ERR(fresh));
	KT_EXPECT_TRUE(test_bit(RPCAUTH_CRED_NEW, &fresh->cr_flags));
	put_rpccred(fresh);

	/* The longest lifetime a daemon can give does not wrap the clock into an expired context. */
	held_cred forever(cl.c, 2000);
	KT_EXPECT_EQ(d.serve_call(cl.c, forever.cred, 0xFFFFFFFFu), 0);
	msleep(10 * 1000);
	rpc_cred *same = cred_of(cl.c, 2000);
	KT_ASSERT_FALSE(IS_ERR(same));
	KT_EXPECT_EQ(same, forever.cred);
	put_rpccred(same);
}

KTEST(sunrpc_auth_gss, the_pipes_follow_rpc_pipefs_being_mounted)
{
	GSS_ENV_OR_SKIP(env);
	char dir[96];
	{
		client cl(GTM_PF_NONE);
		KT_ASSERT_TRUE(cl.ok());
		KT_ASSERT_EQ(sys_umount("/pipefs", 0), 0L);
		KT_EXPECT_NULL(cl.c->cl_dentry);
		KT_ASSERT_EQ(do_mount("rpc_pipefs", "/pipefs", "rpc_pipefs", 0, nullptr), 0L);
		KT_ASSERT_NOT_NULL(cl.c->cl_dentry);
		KT_EXPECT_EQ(mode_of(daemon::path(cl.c, "gssd")), S_IFIFO | 0600);
		KT_EXPECT_EQ(mode_of(daemon::path(cl.c, "testmech")), S_IFIFO | 0600);

		/* The service none: a plain body after the credential, and a plain result. */
		held_cred hc(cl.c, 1000);
		daemon d(cl.c);
		u32 result = 0;
		KT_EXPECT_EQ(d.serve_call(cl.c, hc.cred, 0, &result), 0);
		KT_EXPECT_EQ(result, RESULT);
		KT_ASSERT_EQ(srv.calls, 1);
		KT_EXPECT_EQ(get32(srv.call[0] + 44), (u32)RPC_GSS_SVC_NONE);
		KT_EXPECT_MEMEQ(srv.call[0] + srv.call_len[0] - 12, "\0\0\0\x08gss-clnt", 12);
		strcpy(dir, daemon::path(cl.c, ""));
		KT_EXPECT_EQ(mode_of(dir), S_IFDIR | 0555);
	}
	/* The client gone, its credential's DESTROY answered: the pipes and the directory are gone too. */
	gss_env::settle();
	KT_EXPECT_EQ(mode_of(dir), 0);
}
