/*
 * The RPC server judging crafted calls over UDP on "lo": each row is a
 * call and the reply words it must get back (none for a dropped call).
 */
#include "tests/net/sunrpc/svc_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace svct;

namespace {

struct call_case {
	const char *what;
	call c;
	unsigned bytes; /* 0: the whole call */
	int nwords;     /* reply words; 0: no reply */
	u32 words[8];   /* after the XID */
};

constexpr u32 X = 0x1234abcd;

call with_arg(call c, u32 v) { return c.add(v); }
call reply_type() { call c = call::header(X, PROG, 1, PROC_NULL); c.w[1] = 1; return c; }
call des_cred() { call c = call::header(X, PROG, 1, PROC_NULL); c.w[6] = RPC_AUTH_DES; return c; }

} // namespace

KTEST(svc_process, crafted_calls_answered_as_rfc5531_says)
{
	static const call_case cases[] = {
		{ "NULL", call::header(X, PROG, 1, PROC_NULL), 0, 6, { 1, 0, 0, 0, 0 } },
		{ "ECHO", with_arg(call::header(X, PROG, 3, PROC_ECHO), 0xfeedf00d), 0, 7, { 1, 0, 0, 0, 0, 0xfeedf00d } },
		{ "RPC version 3", call::header(X, PROG, 1, PROC_NULL, 3), 0, 6, { 1, 1, 0, 2, 2 } },
		{ "unknown program", call::header(X, PROG + 1, 1, PROC_NULL), 0, 6, { 1, 0, 0, 0, 1 } },
		{ "empty version slot", call::header(X, PROG, 2, PROC_NULL), 0, 8, { 1, 0, 0, 0, 2, 1, 3 } },
		{ "version past the slots", call::header(X, PROG, 4, PROC_NULL), 0, 8, { 1, 0, 0, 0, 2, 1, 3 } },
		{ "procedure = count", call::header(X, PROG, 1, NPROCS), 0, 6, { 1, 0, 0, 0, 3 } },
		{ "procedure 0xffffffff", call::header(X, PROG, 1, 0xffffffff), 0, 6, { 1, 0, 0, 0, 3 } },
		{ "undecodable argument", call::header(X, PROG, 1, PROC_ECHO), 0, 6, { 1, 0, 0, 0, 4 } },
		{ "denied credential: no verifier", des_cred(), 0, 5, { 1, 1, 1, RPC_AUTH_BADCRED } },
		{ "no result encoder", call::header(X, PROG, 1, PROC_QUIET), 0, 0, {} },
		{ "20-byte call", call::header(X, PROG, 1, PROC_NULL), 20, 0, {} },
		{ "a REPLY", reply_type(), 0, 0, {} },
	};
	service s;
	KT_ASSERT_EQ(s.udp_port, (int)UDP_PORT);
	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	for (const call_case &k : cases) {
		reply r = udp_exchange(s, cl, k.c, k.bytes);
		if (r.n != k.nwords)
			printk("case %s: %d reply words\n", k.what, r.n);
		KT_EXPECT_EQ(r.n, k.nwords);
		if (r.n != k.nwords || !r.n)
			continue;
		KT_EXPECT_EQ(r.w[0], X);
		for (int i = 1; i < k.nwords; i++) {
			if (r.w[i] != k.words[i - 1])
				printk("case %s: word %d\n", k.what, i);
			KT_EXPECT_EQ(r.w[i], k.words[i - 1]);
		}
	}
	/* bad format: RPC version, program, 2 versions, 2 procedures, argument, the REPLY */
	KT_EXPECT_EQ(stats.rpcbadfmt, 8u);
	KT_EXPECT_EQ(stats.rpcbadauth, 1u);
	KT_EXPECT_EQ(stats.rpccnt, 4u);
	sock_release(cl);
}

KTEST(svc_create, sizes_from_the_buffer_size)
{
	kt_irqs_on irqs;
	static const struct { unsigned bufsize, payload, mesg, pages; } cases[] = {
		{ 0, 4096, 8192, 3 },
		{ 2 * 1048576, 1048576, 1052672, 258 },
		{ 8192, 8192, 12288, 4 },
		{ 5000, 5000, 12288, 4 },
	};
	for (const auto &k : cases) {
		svc_server *serv = svc_create(&program, k.bufsize, nullptr);
		KT_ASSERT_NOT_NULL(serv);
		KT_EXPECT_EQ(serv->sv_max_payload, k.payload);
		KT_EXPECT_EQ(serv->sv_max_mesg, k.mesg);
		KT_EXPECT_EQ(program.pg_lovers, 1u);
		KT_EXPECT_EQ(program.pg_hivers, 3u);
		KT_EXPECT_EQ(serv->sv_xdrsize, 8u);
		svc_rqst *rqstp = svc_prepare_thread(serv, &serv->sv_pools[0], 0);
		KT_ASSERT_FALSE(IS_ERR(rqstp));
		KT_EXPECT_EQ(serv->sv_nrthreads, 2u);
		unsigned pages = 0;
		for (page *p : rqstp->rq_pages)
			pages += p != nullptr;
		KT_EXPECT_EQ(pages, k.pages);
		svc_exit_thread(rqstp);
		KT_EXPECT_EQ(serv->sv_nrthreads, 1u);
		svc_destroy(serv);
	}
}

/* The page a datagram lands in still holds the call before it: a short one must not be read past its end. */
KTEST(svc_process, short_datagram_not_read_past_its_end)
{
	service s;
	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	call c = call::header(X, PROG, 1, PROC_NULL);
	KT_EXPECT_EQ(udp_exchange(s, cl, c).n, 6);
	static const unsigned lens[] = {4, 7};
	for (unsigned len : lens) {
		KT_EXPECT_EQ(udp_exchange(s, cl, c, len).n, 0);
		KT_EXPECT_EQ(stats.rpccnt, 1u);
	}
	sock_release(cl);
}

/* The AUTH_UNIX flavour where it is built: at most 16 groups and a 256-byte machine name. */
extern svc_auth_flavour_ops svcauth_unix __attribute__((weak));

namespace {

call unix_call(unsigned namelen, unsigned ngroups)
{
	call c;
	c.add(X).add(0).add(2).add(PROG).add(1).add(PROC_NULL);
	c.add(RPC_AUTH_UNIX).add(4 * (1 + 1 + XDR_QUADLEN(namelen) + 3 + ngroups));
	c.add(0x5eed).add(namelen);
	for (unsigned i = 0; i < XDR_QUADLEN(namelen); i++)
		c.add(0x61626364);
	c.add(1000).add(1000).add(ngroups);
	for (unsigned i = 0; i < ngroups; i++)
		c.add(100 + i);
	c.add(0).add(0);
	return c;
}

} // namespace

KTEST(svc_process, auth_unix_limits)
{
	if (!&svcauth_unix)
		KT_SKIP_LACKING("the AUTH_UNIX flavour");
	static const struct { unsigned namelen, ngroups; int nwords; u32 words[5]; } cases[] = {
		{ 256, 16, 6, { 1, 0, 0, 0, 0 } },
		{ 257, 16, 5, { 1, 1, 1, RPC_AUTH_BADCRED } },
		{ 8, 17, 5, { 1, 1, 1, RPC_AUTH_BADCRED } },
		{ 0, 0, 6, { 1, 0, 0, 0, 0 } },
	};
	service s;
	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	for (const auto &k : cases) {
		reply r = udp_exchange(s, cl, unix_call(k.namelen, k.ngroups));
		KT_EXPECT_EQ(r.n, k.nwords);
		for (int i = 1; i < r.n && i < k.nwords; i++)
			KT_EXPECT_EQ(r.w[i], k.words[i - 1]);
	}
	sock_release(cl);
}

/* A datagram to the second address of the host is answered from that address. */
KTEST(svc_process, udp_reply_from_the_address_called)
{
	service s;
	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	static const char *const addrs[] = { "127.0.0.2", "127.0.0.1" };
	for (const char *a : addrs) {
		sockaddr_in from = {};
		reply r = udp_exchange(s, cl, call::header(X, PROG, 1, PROC_NULL), 0, a, &from);
		KT_EXPECT_EQ(r.n, 6);
		KT_EXPECT_EQ(from.sin_addr.s_addr, in_aton(a));
		KT_EXPECT_EQ(ntohs(from.sin_port), UDP_PORT);
	}
	sock_release(cl);
}

namespace {

int hook_outcome;
int chosen_outcome(svc_rqst *) { return hook_outcome; }

} // namespace

/* What the program's own check decides after the flavour accepted: each outcome's reply, or none. */
KTEST(svc_process, program_authenticate_outcomes)
{
	static const struct { const char *what; int outcome, nwords; u32 words[6]; } cases[] = {
		{ "garbage", SVC_GARBAGE, 6, { 1, 0, 0, 0, RPC_GARBAGE_ARGS } },
		{ "system error", SVC_SYSERR, 6, { 1, 0, 0, 0, RPC_SYSTEM_ERR } },
		{ "denied: bad credential", SVC_DENIED, 5, { 1, 1, 1, RPC_AUTH_BADCRED } },
		{ "drop", SVC_DROP, 0, {} },
		{ "close on a datagram transport: dropped, kept", SVC_CLOSE, 0, {} },
		{ "complete: as the flavour left it", SVC_COMPLETE, 5, { 1, 0, 0, 0 } },
		{ "ok", SVC_OK, 6, { 1, 0, 0, 0, RPC_SUCCESS } },
	};
	service s;
	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	program.pg_authenticate = chosen_outcome;
	for (const auto &k : cases) {
		hook_outcome = k.outcome;
		reply r = udp_exchange(s, cl, call::header(X, PROG, 1, PROC_NULL));
		if (r.n != k.nwords)
			printk("case %s: %d reply words\n", k.what, r.n);
		KT_EXPECT_EQ(r.n, k.nwords);
		for (int i = 1; i < r.n && i < k.nwords; i++)
			KT_EXPECT_EQ(r.w[i], k.words[i - 1]);
	}
	/* close on a connection shuts it */
	socket *tc = tcp_client(s);
	KT_ASSERT_NOT_NULL(tc);
	KT_EXPECT_EQ(s.serv->sv_tmpcnt, 1);
	hook_outcome = SVC_CLOSE;
	call c = call::header(X, PROG, 1, PROC_NULL);
	__be32 rec[16];
	rec[0] = htonl(RPC_LAST_STREAM_FRAGMENT | c.bytes());
	c.wire(rec + 1);
	KT_EXPECT_EQ(send_bytes(tc, rec, 4 + c.bytes()), (int)(4 + c.bytes()));
	KT_EXPECT_EQ(s.serve(), 0);
	u8 buf[8];
	KT_EXPECT_EQ(read_bytes(tc, buf, sizeof(buf)), 0);
	s.drain(2);
	KT_EXPECT_EQ(s.serv->sv_tmpcnt, 0);
	sock_release(tc);
	program.pg_authenticate = allow_all;
	KT_EXPECT_EQ(stats.rpcbadfmt, 2u);
	KT_EXPECT_EQ(stats.rpcbadauth, 1u);
	KT_EXPECT_EQ(stats.rpccnt, 1u);
	sock_release(cl);
}

namespace {

int dispatch_rc, releases;
u32 dispatch_status;

/* Answers one word of its own under the status the case gives. */
int word_dispatch(svc_rqst *rqstp, __be32 *statp)
{
	kvec *resv = &rqstp->rq_res.head;
	*statp = htonl(dispatch_status);
	*reinterpret_cast<__be32 *>(static_cast<char *>(resv->iov_base) + resv->iov_len) = htonl(0xd15b);
	resv->iov_len += 4;
	return dispatch_rc;
}
int count_release(svc_rqst *, __be32 *, void *)
{
	releases++;
	return 1;
}

} // namespace

/* A version's dispatcher stands in for decode, handler and encode; the procedure is released once either way. */
KTEST(svc_process, version_dispatcher)
{
	static const struct { const char *what; int rc; u32 status; int nwords; u32 words[6]; } cases[] = {
		{ "success", 1, RPC_SUCCESS, 7, { 1, 0, 0, 0, RPC_SUCCESS, 0xd15b } },
		{ "failure: cut after the status", 1, RPC_SYSTEM_ERR, 6, { 1, 0, 0, 0, RPC_SYSTEM_ERR } },
		{ "0: dropped", 0, RPC_SUCCESS, 0, {} },
	};
	service s;
	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	vers3.vs_dispatch = word_dispatch;
	procs1[PROC_NULL].pc_release = count_release;
	for (const auto &k : cases) {
		dispatch_rc = k.rc;
		dispatch_status = k.status;
		releases = 0;
		reply r = udp_exchange(s, cl, call::header(X, PROG, 3, PROC_NULL));
		if (r.n != k.nwords)
			printk("case %s: %d reply words\n", k.what, r.n);
		KT_EXPECT_EQ(r.n, k.nwords);
		for (int i = 1; i < r.n && i < k.nwords; i++)
			KT_EXPECT_EQ(r.w[i], k.words[i - 1]);
		KT_EXPECT_EQ(releases, 1);
	}
	/* version 1 has none: its handler runs */
	reply r = udp_exchange(s, cl, call::header(X, PROG, 1, PROC_NULL));
	KT_EXPECT_EQ(r.n, 6);
	vers3.vs_dispatch = nullptr;
	procs1[PROC_NULL].pc_release = nullptr;
	sock_release(cl);
}
