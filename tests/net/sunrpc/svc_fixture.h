/*
 * An RPC service on 127.0.0.1 for the server tests: program 0x20000099
 * with versions 1 and 3 (slot 2 empty), each with procedures NULL, ECHO
 * (one word back; an argument shorter than a word does not decode) and
 * QUIET (no result encoder: never answered) and DEFER (deferred on its
 * first pass, answered when replayed). One svc_rqst, run by the
 * test itself: `serve` receives and processes until a call is answered or
 * dropped. The clients are kernel sockets over "lo" that send calls
 * built word by word.
 */
#pragma once

#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
#include <net/net_namespace.h>
#include <qarno/bootmem.h>
#include <qarno/ktest.h>
#include "tests/ktest/log_text.h"
#include "tests/net/ipv4/udp_fixture.h"

namespace svct {

constexpr u32 PROG = 0x20000099;
constexpr u16 UDP_PORT = 8099, TCP_PORT = 8098;
enum : u32 { PROC_NULL = 0, PROC_ECHO = 1, PROC_QUIET = 2, PROC_DEFER = 3, NPROCS = 4 };

inline int echo_decode(svc_rqst *rqstp, __be32 *p, void *argp)
{
	if (rqstp->rq_arg.head.iov_len < (size_t)((char *)(p + 1) - (char *)rqstp->rq_arg.head.iov_base))
		return 0;
	*static_cast<__be32 *>(argp) = *p;
	return 1;
}
inline int echo_encode(svc_rqst *rqstp, __be32 *p, void *resp)
{
	*p = *static_cast<__be32 *>(resp);
	rqstp->rq_res.head.iov_len += 4;
	return 1;
}
inline int null_encode(svc_rqst *, __be32 *, void *) { return 1; }
inline __be32 null_func(svc_rqst *, void *, void *) { return htonl(RPC_SUCCESS); }
inline __be32 echo_func(svc_rqst *, void *argp, void *resp)
{
	*static_cast<__be32 *>(resp) = *static_cast<__be32 *>(argp);
	return htonl(RPC_SUCCESS);
}

/* The handle of the last deferral DEFER made. */
inline cache_deferred_handle *deferred;
inline __be32 defer_func(svc_rqst *rqstp, void *, void *)
{
	if (!rqstp->rq_deferred)
		deferred = rqstp->rq_chandle.defer(&rqstp->rq_chandle);
	return htonl(RPC_SUCCESS);
}

inline svc_procedure_record procs1[NPROCS] = {
	{ .pc_func = null_func, .pc_decode = nullptr, .pc_encode = null_encode, .pc_release = nullptr, .pc_argsize = 0,
	  .pc_ressize = 0, .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = 1 },
	{ .pc_func = echo_func, .pc_decode = echo_decode, .pc_encode = echo_encode, .pc_release = nullptr, .pc_argsize = 4,
	  .pc_ressize = 4, .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = 2 },
	{ .pc_func = null_func, .pc_decode = nullptr, .pc_encode = nullptr, .pc_release = nullptr, .pc_argsize = 0,
	  .pc_ressize = 0, .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = 0 },
	{ .pc_func = defer_func, .pc_decode = nullptr, .pc_encode = null_encode, .pc_release = nullptr, .pc_argsize = 0,
	  .pc_ressize = 0, .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = 0 },
};
inline svc_version_record vers1 = { .vs_vers = 1, .vs_nproc = NPROCS, .vs_proc = procs1, .vs_xdrsize = 4, .vs_hidden = 0,
				    .vs_dispatch = nullptr };
inline svc_version_record vers3 = { .vs_vers = 3, .vs_nproc = NPROCS, .vs_proc = procs1, .vs_xdrsize = 8, .vs_hidden = 0,
				    .vs_dispatch = nullptr };
inline svc_version_record *versions[4] = { nullptr, &vers1, nullptr, &vers3 };
inline svc_program_stats stats;
inline int allow_all(svc_rqst *) { return SVC_OK; }
inline svc_program_record program = {
	.pg_next = nullptr, .pg_prog = PROG, .pg_lovers = 0, .pg_hivers = 0, .pg_nvers = 4, .pg_vers = versions,
	.pg_name = "svctest", .pg_class = "svctest", .pg_stats = &stats, .pg_authenticate = allow_all,
};

/* A service with one thread's request and its UDP and TCP transports. */
struct service {
	udpt::lo_up lo;
	svc_server *serv = nullptr;
	svc_rqst *rqstp = nullptr;
	int udp_port = 0, tcp_port = 0;

	explicit service(unsigned bufsize = 0)
	{
		svc_init_xprt_sock(); /* already registered at start-up: -EEXIST, ignored */
		stats = {};
		stats.program = &program;
		serv = svc_create(&program, bufsize, nullptr);
		if (!serv)
			return;
		rqstp = svc_prepare_thread(serv, &serv->sv_pools[0], 0);
		udp_port = svc_create_xprt(serv, "udp", &init_net, AF_INET, UDP_PORT, SVC_SOCK_ANONYMOUS);
		tcp_port = svc_create_xprt(serv, "tcp", &init_net, AF_INET, TCP_PORT, SVC_SOCK_ANONYMOUS);
	}
	~service()
	{
		if (!serv)
			return;
		svc_close_net(serv, &init_net);
		if (!IS_ERR(rqstp))
			svc_exit_thread(rqstp);
		svc_destroy(serv);
		udpt::settle();
	}

	/* Receives and processes until a call came through svc_process (its result), or -EAGAIN after tries rounds. */
	int serve(int tries = 8)
	{
		for (int i = 0; i < tries; i++) {
			udpt::settle();
			int len = svc_recv(rqstp, 1);
			if (len > 0)
				return svc_process(rqstp);
		}
		return -EAGAIN;
	}
	/* Serves every round that finds work, without waiting for a call. */
	void drain(int rounds = 8)
	{
		for (int i = 0; i < rounds; i++) {
			udpt::settle();
			int len = svc_recv(rqstp, 1);
			if (len > 0)
				svc_process(rqstp);
		}
	}
};

/* A UDP client at 127.0.0.1:8100, or null. */
inline socket *udp_client()
{
	socket *cl = udpt::make();
	if (cl && udpt::bind(cl, "127.0.0.1", 8100)) {
		sock_release(cl);
		return nullptr;
	}
	return cl;
}

/* A call: words in host order, sent as big-endian words. */
struct call {
	u32 w[160];
	unsigned n = 0;
	call &add(u32 v)
	{
		w[n++] = v;
		return *this;
	}
	/* XID, CALL, RPC version, program, version, procedure, AUTH_NULL credential and verifier */
	static call header(u32 xid, u32 prog, u32 vers, u32 proc, u32 rpcvers = 2)
	{
		call c;
		c.add(xid).add(0).add(rpcvers).add(prog).add(vers).add(proc).add(0).add(0).add(0).add(0);
		return c;
	}
	unsigned bytes() const { return n * 4; }
	void wire(__be32 *out) const
	{
		for (unsigned i = 0; i < n; i++)
			out[i] = htonl(w[i]);
	}
};

/* A reply read back: its words in host order, or n = 0 when none came. */
struct reply {
	u32 w[64];
	int n = 0;
};

/* A call over UDP to addr (127.0.0.1 by default) and its reply; *from gets the reply's source when given. */
inline reply udp_exchange(service &s, socket *cl, const call &c, unsigned bytes = 0, const char *addr = "127.0.0.1",
			  sockaddr_in *from = nullptr)
{
	static __be32 buf[160];
	c.wire(buf);
	udpt::send(cl, addr, svct::UDP_PORT, bytes ? bytes : c.bytes(), 0, buf);
	s.serve();
	udpt::settle();
	reply r;
	__be32 in[64];
	udpt::received got = udpt::recv(cl, in, sizeof(in));
	if (from)
		*from = got.from;
	if (got.rc > 0) {
		r.n = got.rc / 4;
		for (int i = 0; i < r.n; i++)
			r.w[i] = ntohl(in[i]);
	}
	return r;
}

/* A stream client connected to the service, the connection accepted; or null. */
inline socket *tcp_client(service &s)
{
	socket *cl = udpt::make(SOCK_STREAM);
	if (!cl)
		return nullptr;
	if (udpt::connect(cl, "127.0.0.1", TCP_PORT)) {
		sock_release(cl);
		return nullptr;
	}
	s.drain(2); /* the listener accepts */
	return cl;
}

inline int send_bytes(socket *cl, const void *data, size_t len)
{
	msghdr msg = {};
	kvec v = {const_cast<void *>(data), len};
	int rc = kernel_sendmsg(cl, &msg, &v, 1, len);
	udpt::settle();
	return rc;
}

/* What the server sent back, non-blocking: bytes, 0 at the end of the stream, or an error. */
inline int read_bytes(socket *cl, void *buf, size_t len)
{
	udpt::settle();
	udpt::received r = udpt::recv(cl, buf, len);
	return r.rc;
}

} // namespace svct
