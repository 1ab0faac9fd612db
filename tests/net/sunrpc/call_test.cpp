/*
 * Whole calls on the virtual clock: a client made by rpc_create over a
 * transport class of the test's, whose sends reach a scripted server that
 * answers the n-th transmission or none. The UDP defaults' timing (waits
 * of 5, 10 and 20 s, the major timeout 35 s after the first send), the
 * notices hard calls give, and the call's bytes on the wire. Hosted only:
 * the waits add up to over a minute, which the emulator spends in real time.
 */
#include "sim/timers.h"
#include "tests/net/sunrpc/scripted_xprt.h"
#include "tests/ktest/log_text.h"
#include <net/net_namespace.h>
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>

namespace {

constexpr int TEST_IDENT = 0x5151;
constexpr u32 PROGRAM = 400123;

/* The scripted server: answers the transmission numbered answer_at (from 1), or none when 0. */
struct server {
	int answer_at;
	u32 value;
	int sends;
	unsigned long sent_at[8]; /* jiffies */
	u8 first_call[256];
	unsigned first_len;
} srv;

int scripted_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	int n = srv.sends++;
	if (n < 8)
		srv.sent_at[n] = jiffies;
	if (n == 0) {
		srv.first_len = min(req->rq_snd_buf.head.iov_len, sizeof(srv.first_call));
		memcpy(srv.first_call, req->rq_snd_buf.head.iov_base, srv.first_len);
	}
	req->rq_xmit_bytes_sent += req->rq_snd_buf.len;
	req->rq_bytes_sent = 0;
	if (srv.answer_at != srv.sends)
		return 0;
	__be32 value = cpu_to_be32(srv.value);
	sxprt::reply(task, &value, 4);
	return 0;
}

/* The UDP class's defaults: 5 s, growing by 5 s to 30 s, five retries, linear. */
const rpc_timeout udp_defaults = { 5 * HZ, 30 * HZ, 5 * HZ, 5, 0 };

constexpr sxprt::params test_params = { TEST_IDENT, "qtest", scripted_send, &udp_defaults, IPPROTO_UDP, 8192,
				    xprt_set_retrans_timeout_rtt };
rpc_xprt_class &test_class = sxprt::transport<test_params>::cls;

void encode_word(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	__be32 *p = xdr_reserve_space(xdr, 4);
	*p = cpu_to_be32(*static_cast<u32 *>(obj));
}

int decode_word(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	*static_cast<u32 *>(obj) = be32_to_cpu(*p);
	return 0;
}

rpc_procedure procs[2] = {
	{ 0, nullptr, nullptr, 0, 0, 0, 0, 0, "NULL" },
	{ 1, encode_word, decode_word, 1, 1, 0, 0, 1, "ECHO" },
};
const rpc_version_record version1 = { 1, 2, procs };
const rpc_version_record *versions[2] = { nullptr, &version1 };
rpc_program_stats program_stats;
const rpc_program_record program = { "qtest", PROGRAM, 2, versions, &program_stats, nullptr };

/* ping: leave the ping on (the flag given is dropped); named: give the server name "peer". */
rpc_clnt *make_client(unsigned long flags, bool ping = false, bool named = true)
{
	xprt_register_transport(sxprt::transport<test_params>::named());
	return sxprt::client(TEST_IDENT, &program, 1, named ? "peer" : nullptr, 0x7f000001,
			     ping ? flags & ~RPC_CLNT_CREATE_NOPING : flags | RPC_CLNT_CREATE_NOPING);
}

int echo(rpc_clnt *clnt, u32 in, u32 *out)
{
	rpc_message msg = {};
	msg.rpc_proc = &procs[1];
	msg.rpc_argp = &in;
	msg.rpc_resp = out;
	return rpc_call_sync(clnt, &msg, 0);
}

/* Timers fire on the tick after their expiry: each wait may run a few jiffies long. */
constexpr unsigned long SLACK = 100;
void expect_about(unsigned long want, unsigned long got)
{
	KT_EXPECT_GE(got, want);
	KT_EXPECT_LE(got, want + SLACK);
}

/* Whole calls need the task scheduler and rpciod. */
bool lacking_scheduler() { return !rpciod_workqueue; }

} // namespace

KTEST(sunrpc_call, answered_call_sends_the_header_and_decodes_the_result)
{
	if (lacking_scheduler())
		KT_SKIP_LACKING("the RPC task scheduler");
	local_irq_enable();
	memset(&srv, 0, sizeof(srv));
	srv.answer_at = 1;
	srv.value = 0xfeedface;
	rpc_clnt *clnt = make_client(0);
	KT_ASSERT_FALSE(IS_ERR(clnt));
	u32 out = 0;
	KT_EXPECT_EQ(0, echo(clnt, 77, &out));
	KT_EXPECT_EQ(0xfeedfaceu, out);
	KT_EXPECT_EQ(1, srv.sends);
	KT_EXPECT_EQ(1u, procs[1].p_count);
	KT_EXPECT_EQ(1u, program_stats.rpccnt);

	const __be32 *w = reinterpret_cast<const __be32 *>(srv.first_call);
	KT_EXPECT_EQ(0u, be32_to_cpu(w[1]));       /* CALL */
	KT_EXPECT_EQ(2u, be32_to_cpu(w[2]));       /* RPC version */
	KT_EXPECT_EQ(PROGRAM, be32_to_cpu(w[3]));
	KT_EXPECT_EQ(1u, be32_to_cpu(w[4]));
	KT_EXPECT_EQ(1u, be32_to_cpu(w[5]));       /* procedure */
	KT_EXPECT_EQ(1u, be32_to_cpu(w[6]));       /* AUTH_UNIX */
	u32 credlen = be32_to_cpu(w[7]);
	const __be32 *verf = w + 8 + credlen / 4;
	KT_EXPECT_EQ(0u, be32_to_cpu(verf[0]));
	KT_EXPECT_EQ(0u, be32_to_cpu(verf[1]));
	KT_EXPECT_EQ(77u, be32_to_cpu(verf[2]));   /* the argument */
	KT_EXPECT_EQ((unsigned)((verf + 3 - w) * 4), srv.first_len);
	rpc_shutdown_client(clnt);
	xprt_unregister_transport(&test_class);
	local_irq_disable();
}

KTEST_LONG(sunrpc_call, udp_defaults_wait_5_10_and_20_seconds_and_a_hard_call_says_so_once)
{
	if (lacking_scheduler())
		KT_SKIP_LACKING("the RPC task scheduler");
	local_irq_enable();
	static const struct {
		unsigned long flags;
		int answer_at;
		int status;
		int sends;
	} cases[] = {
		{ 0, 0, -EIO, 3 },                           /* soft: gives up at the major timeout */
		{ RPC_CLNT_CREATE_HARDRTRY, 5, 0, 5 },       /* hard: goes on, answered at the fifth */
	};
	for (const auto &c : cases) {
		memset(&srv, 0, sizeof(srv));
		srv.answer_at = c.answer_at;
		srv.value = 5;
		u64 mark = ring_mark();
		rpc_clnt *clnt = make_client(c.flags);
		KT_ASSERT_FALSE(IS_ERR(clnt));
		unsigned long start = jiffies;
		u32 out = 0;
		KT_EXPECT_EQ(c.status, echo(clnt, 1, &out));
		KT_EXPECT_EQ(c.sends, srv.sends);
		KT_EXPECT_LE(srv.sent_at[0] - start, SLACK);
		expect_about(5 * HZ, srv.sent_at[1] - srv.sent_at[0]);
		expect_about(10 * HZ, srv.sent_at[2] - srv.sent_at[1]);
		if (c.status == 0) {
			/* the major timeout 35 s after the first send, then it starts over */
			expect_about(35 * HZ, srv.sent_at[3] - srv.sent_at[0]);
			KT_EXPECT_EQ(1, logged_times(mark, "qtest: server peer not responding, still trying\n"));
			KT_EXPECT_EQ(1, logged_times(mark, "qtest: server peer OK\n"));
			KT_EXPECT_EQ(5u, out);
		} else {
			expect_about(35 * HZ, jiffies - srv.sent_at[0]);
			KT_EXPECT_EQ(1, logged_times(mark, "qtest: server peer not responding, timed out\n"));
		}
		rpc_shutdown_client(clnt);
		xprt_unregister_transport(&test_class);
	}
	local_irq_disable();
}

KTEST(sunrpc_call, create_pings_with_auth_null_unless_told_not_to)
{
	if (lacking_scheduler())
		KT_SKIP_LACKING("the RPC task scheduler");
	local_irq_enable();
	memset(&srv, 0, sizeof(srv));
	rpc_clnt *clnt = make_client(0);
	KT_ASSERT_FALSE(IS_ERR(clnt));
	KT_EXPECT_EQ(0, srv.sends);
	rpc_shutdown_client(clnt);
	xprt_unregister_transport(&test_class);

	/* without a server name the client is named after the address */
	memset(&srv, 0, sizeof(srv));
	srv.answer_at = 1;
	clnt = make_client(RPC_CLNT_CREATE_NOPING, true, false);
	KT_ASSERT_FALSE(IS_ERR(clnt));
	KT_EXPECT_EQ(1, srv.sends);
	const __be32 *w = reinterpret_cast<const __be32 *>(srv.first_call);
	KT_EXPECT_EQ(0u, be32_to_cpu(w[5])); /* procedure 0 */
	KT_EXPECT_EQ(0u, be32_to_cpu(w[6])); /* AUTH_NULL credential */
	KT_EXPECT_EQ(0u, be32_to_cpu(w[7]));
	KT_EXPECT_EQ(40u, srv.first_len);
	KT_EXPECT_STREQ("127.0.0.1", clnt->cl_xprt->servername);
	rpc_shutdown_client(clnt);
	xprt_unregister_transport(&test_class);
	local_irq_disable();
}

namespace {

/* A credential whose refresh is refused: its call ends before it gets a buffer. */
void refused_destroy(rpc_cred *) {}
int refused_refresh(rpc_task *) { return -EACCES; }
const rpc_credops refused_ops = { "REFUSED", nullptr, refused_destroy, nullptr, rpcauth_generic_bind_cred,
				  nullptr, refused_refresh, nullptr, nullptr, nullptr };

} // namespace

KTEST(sunrpc_call, a_call_that_never_reached_the_wire_was_queued_for_no_time)
{
	if (lacking_scheduler())
		KT_SKIP_LACKING("the RPC task scheduler");
	local_irq_enable();
	memset(&srv, 0, sizeof(srv));
	rpc_clnt *clnt = make_client(0);
	KT_ASSERT_FALSE(IS_ERR(clnt));
	static rpc_cred cred;
	memset(&cred, 0, sizeof(cred));
	cred.cr_ops = &refused_ops;
	cred.cr_count = 1;
	INIT_LIST_HEAD(&cred.cr_lru);
	u32 in = 1, out = 0;
	rpc_message msg = { &procs[1], &in, &out, &cred };
	KT_EXPECT_EQ(rpc_call_sync(clnt, &msg, 0), -EACCES);
	KT_EXPECT_EQ(0, srv.sends);
	KT_EXPECT_EQ(1, cred.cr_count);

	static char text[512];
	seq_file seq = {};
	seq.buf = text;
	seq.size = sizeof(text) - 1;
	rpc_print_iostats(&seq, clnt);
	text[seq.count] = 0;
	/* one operation, never sent, no time queued or on the wire, and none spent on the virtual clock */
	const char *line = strstr(text, "\t        ECHO: ");
	KT_ASSERT_NOT_NULL(line);
	const char *want = "\t        ECHO: 1 0 0 0 0 0 0 0\n";
	KT_EXPECT_MEMEQ(line, want, strlen(want));
	rpc_shutdown_client(clnt);
	xprt_unregister_transport(&test_class);
	local_irq_disable();
}
