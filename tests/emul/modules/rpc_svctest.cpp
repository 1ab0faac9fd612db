/*
 * A test module: RPC program 0x20000099 version 1 with its NULL procedure,
 * served by one thread over UDP and TCP on port 8099, so that programs on
 * the host can reach a kernel RPC service. Its sockets are anonymous
 * (rpcinfo then calls it by its universal address) unless "registered=1",
 * when the service registers with the box's rpcbind.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>

namespace {

constexpr u32 PROG = 0x20000099;
constexpr unsigned short PORT = 8099;

bool registered;

__be32 null_func(svc_rqst *, void *, void *) { return htonl(0); }
int null_encode(svc_rqst *, __be32 *, void *) { return 1; }

svc_procedure_record procs[1] = {
	{ .pc_func = null_func, .pc_decode = nullptr, .pc_encode = null_encode, .pc_release = nullptr, .pc_argsize = 0,
	  .pc_ressize = 0, .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = 1 },
};
svc_version_record vers1 = { .vs_vers = 1, .vs_nproc = 1, .vs_proc = procs, .vs_xdrsize = 4, .vs_hidden = 0,
			     .vs_dispatch = nullptr };
svc_version_record *versions[2] = { nullptr, &vers1 };
svc_program_stats stats;
int allow(svc_rqst *) { return 5 /* SVC_OK */; }
svc_program_record program = {
	.pg_next = nullptr, .pg_prog = PROG, .pg_lovers = 0, .pg_hivers = 0, .pg_nvers = 2, .pg_vers = versions,
	.pg_name = "rpc_svctest", .pg_class = "svctest", .pg_stats = &stats, .pg_authenticate = allow,
};
svc_server *serv;

int svctest_thread(void *data)
{
	svc_rqst *rqstp = static_cast<svc_rqst *>(data);
	allow_signal(SIGINT);
	for (;;) {
		int err = svc_recv(rqstp, 60 * HZ);
		if (err == -EINTR)
			break;
		if (err > 0)
			svc_process(rqstp);
	}
	svc_exit_thread(rqstp);
	return 0;
}

} // namespace

static int __init rpc_svctest_init()
{
	stats.program = &program;
	/* no owner: the threads hold no module reference, and the exit waits for them */
	serv = svc_create_pooled(&program, 0, nullptr, svctest_thread, nullptr);
	if (!serv)
		return -ENOMEM;
	int err = svc_bind(serv, &init_net);
	int flags = registered ? 0 : SVC_SOCK_ANONYMOUS;
	if (!err) {
		err = svc_create_xprt(serv, "udp", &init_net, AF_INET, PORT, flags);
		if (err >= 0)
			err = svc_create_xprt(serv, "tcp", &init_net, AF_INET, PORT, flags);
		if (err >= 0)
			err = svc_set_num_threads(serv, nullptr, 1);
	}
	if (err < 0) {
		svc_shutdown_net(serv, &init_net);
		svc_destroy(serv);
		return err;
	}
	printk(KERN_INFO "rpc_svctest: program %u version 1 on port %u\n", PROG, PORT);
	return 0;
}

static void rpc_svctest_exit()
{
	svc_set_num_threads(serv, nullptr, 0);
	while (serv->sv_nrthreads > 1)
		msleep(10);
	svc_shutdown_net(serv, &init_net);
	svc_destroy(serv);
}

module_param(registered, bool, 0444);
module_init(rpc_svctest_init);
module_exit(rpc_svctest_exit);
MODULE_INFO(intree, "Y");
