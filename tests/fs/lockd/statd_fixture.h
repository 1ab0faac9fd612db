/*
 * A scripted local status monitor: one RPC service on 127.0.0.1 TCP port
 * 111 serving rpcbind version 2 GETPORT (which names port 111 for program
 * 100024 version 1 over TCP) and the status monitor's MON and UNMON,
 * which keep the raw arguments of the last call and answer with the
 * scripted status and state. A kernel thread serves it while it is up.
 */
#pragma once

#include "tests/net/ipv4/udp_fixture.h"
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
#include <net/net_namespace.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>

namespace statdt {

struct script {
	u32 status = 0, state = 7;  /* MON's answer; UNMON answers the state */
	unsigned mon_calls = 0, unmon_calls = 0, getport_calls = 0;
	u8 args[1200] = {};         /* the last MON or UNMON arguments as received */
	unsigned arglen = 0;
};
inline script scr;

/* Arguments are kept as they came: the decoder records the rest of the first segment. */
inline int raw_decode(svc_rqst *rqstp, __be32 *p, void *)
{
	const char *end = static_cast<const char *>(rqstp->rq_arg.head.iov_base) + rqstp->rq_arg.head.iov_len;
	size_t n = end - reinterpret_cast<const char *>(p);
	if (n > sizeof(scr.args))
		return 0;
	memcpy(scr.args, p, n);
	scr.arglen = n;
	return 1;
}

inline int words_encode(svc_rqst *rqstp, __be32 *p, void *resp)
{
	const u32 *w = static_cast<const u32 *>(resp);
	for (unsigned i = 1; i <= w[0]; i++)
		*p++ = htonl(w[i]);
	rqstp->rq_res.head.iov_len += 4 * w[0];
	return 1;
}

inline __be32 null_func(svc_rqst *, void *, void *) { return htonl(RPC_SUCCESS); }
inline int null_encode(svc_rqst *, __be32 *, void *) { return 1; }

inline __be32 mon_func(svc_rqst *, void *, void *resp)
{
	scr.mon_calls++;
	u32 *w = static_cast<u32 *>(resp);
	w[0] = 2, w[1] = scr.status, w[2] = scr.state;
	return htonl(RPC_SUCCESS);
}
inline __be32 unmon_func(svc_rqst *, void *, void *resp)
{
	scr.unmon_calls++;
	u32 *w = static_cast<u32 *>(resp);
	w[0] = 1, w[1] = scr.state;
	return htonl(RPC_SUCCESS);
}

/* GETPORT: program, version, protocol, port */
inline int mapping_decode(svc_rqst *rqstp, __be32 *p, void *argp)
{
	const char *end = static_cast<const char *>(rqstp->rq_arg.head.iov_base) + rqstp->rq_arg.head.iov_len;
	if (end - reinterpret_cast<const char *>(p) < 16)
		return 0;
	u32 *m = static_cast<u32 *>(argp);
	for (int i = 0; i < 4; i++)
		m[i] = ntohl(p[i]);
	return 1;
}
inline __be32 getport_func(svc_rqst *, void *argp, void *resp)
{
	const u32 *m = static_cast<const u32 *>(argp);
	u32 *w = static_cast<u32 *>(resp);
	scr.getport_calls++;
	w[0] = 1;
	w[1] = (m[0] == NSM_PROGRAM && m[1] == 1 && m[2] == IPPROTO_TCP) ? 111 : 0;
	return htonl(RPC_SUCCESS);
}

#define STATD_PROC(func, dec, enc, xdrwords)                                                                     \
	{ .pc_func = func, .pc_decode = dec, .pc_encode = enc, .pc_release = nullptr, .pc_argsize = 16,           \
	  .pc_ressize = 16, .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = xdrwords }

inline svc_procedure_record sm_procs[4] = {
	STATD_PROC(null_func, nullptr, null_encode, 1),
	STATD_PROC(null_func, nullptr, null_encode, 1),
	STATD_PROC(mon_func, raw_decode, words_encode, 3),
	STATD_PROC(unmon_func, raw_decode, words_encode, 2),
};
inline svc_procedure_record rpcb_procs[4] = {
	STATD_PROC(null_func, nullptr, null_encode, 1),
	STATD_PROC(null_func, nullptr, null_encode, 1),
	STATD_PROC(null_func, nullptr, null_encode, 1),
	STATD_PROC(getport_func, mapping_decode, words_encode, 2),
};
inline svc_version_record sm_vers1 = { .vs_vers = 1, .vs_nproc = 4, .vs_proc = sm_procs, .vs_xdrsize = 16,
				       .vs_hidden = 1, .vs_dispatch = nullptr };
inline svc_version_record rpcb_vers2 = { .vs_vers = 2, .vs_nproc = 4, .vs_proc = rpcb_procs, .vs_xdrsize = 16,
					 .vs_hidden = 1, .vs_dispatch = nullptr };
inline svc_version_record *sm_versions[2] = { nullptr, &sm_vers1 };
inline svc_version_record *rpcb_versions[3] = { nullptr, nullptr, &rpcb_vers2 };
inline svc_program_stats stats;
inline int allow_all(svc_rqst *) { return SVC_OK; }
inline svc_program_record sm_program = {
	.pg_next = nullptr, .pg_prog = NSM_PROGRAM, .pg_lovers = 0, .pg_hivers = 0, .pg_nvers = 2, .pg_vers = sm_versions,
	.pg_name = "statdt", .pg_class = "statdt", .pg_stats = &stats, .pg_authenticate = allow_all,
};
inline svc_program_record rpcb_program_rec = {
	.pg_next = &sm_program, .pg_prog = 100000, .pg_lovers = 0, .pg_hivers = 0, .pg_nvers = 3,
	.pg_vers = rpcb_versions, .pg_name = "rpcbindt", .pg_class = "statdt", .pg_stats = &stats,
	.pg_authenticate = allow_all,
};

inline int serve(void *data)
{
	svc_rqst *rqstp = static_cast<svc_rqst *>(data);
	while (!kthread_should_stop()) {
		int len = svc_recv(rqstp, HZ / 10);
		if (len > 0)
			svc_process(rqstp);
	}
	return 0;
}

/* The daemon on 127.0.0.1:111 while in scope; interrupts on, so calls to it can wait. */
struct statd {
	udpt::lo_up lo;
	svc_server *serv = nullptr;
	svc_rqst *rqstp = nullptr;
	task_struct *task = nullptr;
	int port = 0;

	statd()
	{
		scr = script();
		svc_init_xprt_sock();
		stats = {};
		serv = svc_create(&rpcb_program_rec, 0, nullptr);
		if (!serv)
			return;
		rqstp = svc_prepare_thread(serv, &serv->sv_pools[0], 0);
		if (IS_ERR(rqstp))
			return;
		port = svc_create_xprt(serv, "tcp", &init_net, AF_INET, 111, SVC_SOCK_ANONYMOUS);
		task = kthread_create(serve, rqstp, "statdt");
		if (!IS_ERR(task))
			wake_up_process(task);
	}
	~statd()
	{
		if (task && !IS_ERR(task))
			kthread_stop(task);
		if (!serv)
			return;
		svc_close_net(serv, &init_net);
		if (!IS_ERR(rqstp))
			svc_exit_thread(rqstp);
		svc_destroy(serv);
		udpt::settle();
	}
	bool up() const { return serv && !IS_ERR(rqstp) && port == 111 && task && !IS_ERR(task); }
};

} // namespace statdt
