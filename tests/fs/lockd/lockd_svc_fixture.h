/*
 * The lock manager's service under test: a scripted rpcbind on
 * 127.0.0.1:111 (TCP, as the kernel's local rpcbind client falls back to
 * when no rpcbind socket file answers, and UDP, as clients of a peer on
 * this machine ask) that keeps every SET, UNSET and GETPORT it is sent,
 * byte for byte, says yes to each registration and gives one port for
 * every query; and helpers that look at the "lockd" thread and talk to
 * its listeners.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/lockd.h>
#include <qarno/moduleparam.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include "tests/net/ipv4/udp_fixture.h"

namespace lockdsvct {

/* One call rpcbind got: its version and procedure, and the argument bytes. */
struct rpcb_call {
	u32 vers, proc;
	unsigned len;
	u8 args[96];
};

struct rpcbind_log {
	rpcb_call calls[64];
	unsigned n;
};
inline rpcbind_log rpcb_log;
/* What rpcbind answers SET and UNSET: 1 (done) or 0 (refused); and GETPORT. */
inline u32 rpcb_answer = 1;
inline u32 rpcb_port;

inline int rpcb_decode(svc_rqst *rqstp, __be32 *p, void *)
{
	const u8 *end = static_cast<const u8 *>(rqstp->rq_arg.head.iov_base) + rqstp->rq_arg.head.iov_len;
	const u8 *at = reinterpret_cast<const u8 *>(p);
	if (at > end || rpcb_log.n == sizeof(rpcb_log.calls) / sizeof(rpcb_log.calls[0]))
		return 1;
	rpcb_call *c = &rpcb_log.calls[rpcb_log.n++];
	c->vers = rqstp->rq_vers;
	c->proc = rqstp->rq_proc;
	c->len = min((unsigned)(end - at), (unsigned)sizeof(c->args));
	memcpy(c->args, at, c->len);
	return 1;
}
inline int rpcb_encode_bool(svc_rqst *rqstp, __be32 *p, void *)
{
	*p = htonl(rqstp->rq_proc == 3 ? rpcb_port : rpcb_answer);
	rqstp->rq_res.head.iov_len += 4;
	return 1;
}
inline int rpcb_encode_void(svc_rqst *, __be32 *, void *) { return 1; }
inline __be32 rpcb_func(svc_rqst *, void *, void *) { return htonl(RPC_SUCCESS); }

/* NULL, SET, UNSET, GETPORT (version 2; version 4's GETADDR is never asked for IPv4) */
inline svc_procedure_record rpcb_procs[4] = {
	{ .pc_func = rpcb_func, .pc_decode = nullptr, .pc_encode = rpcb_encode_void, .pc_release = nullptr,
	  .pc_argsize = 0, .pc_ressize = 0, .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = 1 },
	{ .pc_func = rpcb_func, .pc_decode = rpcb_decode, .pc_encode = rpcb_encode_bool, .pc_release = nullptr,
	  .pc_argsize = 0, .pc_ressize = 0, .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = 2 },
	{ .pc_func = rpcb_func, .pc_decode = rpcb_decode, .pc_encode = rpcb_encode_bool, .pc_release = nullptr,
	  .pc_argsize = 0, .pc_ressize = 0, .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = 2 },
	{ .pc_func = rpcb_func, .pc_decode = rpcb_decode, .pc_encode = rpcb_encode_bool, .pc_release = nullptr,
	  .pc_argsize = 0, .pc_ressize = 0, .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = 2 },
};
/* hidden: rpcbind does not register itself */
inline svc_version_record rpcb_vers2 = { .vs_vers = 2, .vs_nproc = 4, .vs_proc = rpcb_procs, .vs_xdrsize = 4,
					 .vs_hidden = 1, .vs_dispatch = nullptr };
inline svc_version_record rpcb_vers4 = { .vs_vers = 4, .vs_nproc = 3, .vs_proc = rpcb_procs, .vs_xdrsize = 4,
					 .vs_hidden = 1, .vs_dispatch = nullptr };
inline svc_version_record *rpcb_versions[5] = { nullptr, nullptr, &rpcb_vers2, nullptr, &rpcb_vers4 };
inline svc_program_stats rpcb_stats;
inline int rpcb_allow(svc_rqst *) { return SVC_OK; }
inline svc_program_record rpcb_prog = {
	.pg_next = nullptr, .pg_prog = 100000, .pg_lovers = 0, .pg_hivers = 0, .pg_nvers = 5,
	.pg_vers = rpcb_versions, .pg_name = "rpcbindt", .pg_class = "rpcbindt", .pg_stats = &rpcb_stats,
	.pg_authenticate = rpcb_allow,
};

inline int rpcbind_loop(void *data)
{
	svc_rqst *rqstp = static_cast<svc_rqst *>(data);
	while (!kthread_should_stop()) {
		if (svc_recv(rqstp, HZ / 10) > 0)
			svc_process(rqstp);
	}
	return 0;
}

/* "lo" up, interrupts on, and rpcbind answering on 127.0.0.1:111 while it lives. */
struct rpcbind {
	udpt::lo_up lo;
	svc_server *serv = nullptr;
	svc_rqst *rqstp = nullptr;
	task_struct *task = nullptr;

	rpcbind()
	{
		rpcb_log.n = 0;
		rpcb_answer = 1;
		rpcb_port = 0;
		serv = svc_create(&rpcb_prog, 0, nullptr);
		if (!serv)
			return;
		rqstp = svc_prepare_thread(serv, &serv->sv_pools[0], 0);
		if (IS_ERR(rqstp) || svc_create_xprt(serv, "tcp", &init_net, AF_INET, 111, SVC_SOCK_ANONYMOUS) != 111 ||
		    svc_create_xprt(serv, "udp", &init_net, AF_INET, 111, SVC_SOCK_ANONYMOUS) != 111)
			return;
		task = kthread_create(rpcbind_loop, rqstp, "rpcbindt");
		if (!IS_ERR(task))
			wake_up_process(task);
		else
			task = nullptr;
	}
	~rpcbind()
	{
		if (task)
			kthread_stop(task);
		if (!serv)
			return;
		svc_close_net(serv, &init_net);
		if (!IS_ERR(rqstp))
			svc_exit_thread(rqstp);
		svc_destroy(serv);
		udpt::settle();
	}
	bool up() const { return task != nullptr; }
};

/* The lock manager's ports in the tests (nlm_udpport, nlm_tcpport). */
constexpr u16 NLM_UDP = 4045, NLM_TCP = 4046;

/* A datagram client bound to 127.0.0.1:port, or null. */
inline socket *client(u16 port)
{
	socket *cl = udpt::make();
	if (cl && udpt::bind(cl, "127.0.0.1", port)) {
		sock_release(cl);
		return nullptr;
	}
	return cl;
}

/* Sends a call to 127.0.0.1:to and waits up to ms (a second) for the reply: its length, or -EAGAIN for none. */
inline int exchange(socket *cl, u16 to, const void *call, unsigned len, u8 *reply, unsigned size, int ms = 1000)
{
	u8 junk[512];
	while (udpt::recv(cl, junk, sizeof(junk)).rc > 0)
		;
	udpt::send(cl, "127.0.0.1", to, len, 0, call);
	for (int i = 0; i < ms; i++) {
		udpt::received r = udpt::recv(cl, reply, size);
		if (r.rc != -EAGAIN)
			return r.rc;
		msleep(1);
	}
	return -EAGAIN;
}

inline u32 word(const u8 *p, unsigned i) { return (u32)p[4 * i] << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3]; }

/* Threads named name. */
inline int threads_named(const char *name)
{
	int n = 0;
	task_struct *t;
	list_for_each_entry (t, &init_task.tasks, tasks)
		if (!strcmp(t->comm, name))
			n++;
	return n;
}

/* The local port of a listener of the lock manager, or 0. */
inline unsigned listener_port(svc_server *serv, const char *cls, int family)
{
	svc_xprt *x = svc_find_xprt(serv, cls, &init_net, (sa_family_t)family, 0);
	if (!x)
		return 0;
	unsigned port = ntohs(reinterpret_cast<const sockaddr_in *>(&x->xpt_local)->sin_port);
	svc_xprt_put(x);
	return port;
}

inline const kernel_param *find_param(const char *name)
{
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, name))
			return kp;
	return nullptr;
}

/* The settings as a test found them, put back at its end; meanwhile the test ports. */
struct settings_kept {
	unsigned long grace = nlm_grace_period, timeout = nlm_timeout;
	int udp = nlm_udpport, tcp = nlm_tcpport, hostnames = nsm_use_hostnames;
	unsigned maxconn = nlm_max_connections;
	settings_kept()
	{
		nlm_udpport = NLM_UDP;
		nlm_tcpport = NLM_TCP;
	}
	~settings_kept()
	{
		nlm_grace_period = grace;
		nlm_timeout = timeout;
		nlm_udpport = udp;
		nlm_tcpport = tcp;
		nsm_use_hostnames = hostnames;
		nlm_max_connections = maxconn;
	}
};

} // namespace lockdsvct
