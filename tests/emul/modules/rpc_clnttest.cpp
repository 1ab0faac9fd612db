/*
 * A test module: the kernel's RPC client calling a program a peer serves.
 * Loading it makes "calls" NULL calls of version 1 of program "prog" at
 * "server" over "proto" (udp or tcp), with AUTH_UNIX credentials; port 0
 * asks the server's rpcbind first. It prints what they took and the
 * replies the transport matched, and stays loaded; a call that fails
 * fails the load. "timeo" (tenths of a second) and "retrans" set the
 * time-outs, "hard" retries for ever.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktime.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

char *server;
char *proto;
unsigned prog, port, calls = 1;
/* 0: the class's time-outs; else the first one in tenths of a second, and the retries */
unsigned timeo, retrans = 2;
bool hard;
rpc_timeout to;

/* A decoder makes the call wait for its reply: without one it is sent and done. */
int decode_void(rpc_rqst *, xdr_stream *, void *) { return 0; }

rpc_procedure procs[1] = { { .p_proc = 0, .p_encode = nullptr, .p_decode = decode_void, .p_arglen = 0, .p_replen = 0,
			     .p_count = 0, .p_timer = 0, .p_statidx = 0, .p_name = "NULL" } };
const rpc_version_record vers1 = { .number = 1, .nrprocs = 1, .procs = procs };
const rpc_version_record *versions[2] = { nullptr, &vers1 };
rpc_program_stats stats;
rpc_program_record program = { .name = "clnttest", .number = 0, .nrvers = 2, .version = versions,
			       .stats = &stats, .pipe_dir_name = nullptr };

} // namespace

static int __init rpc_clnttest_init()
{
	if (!server || !proto || !prog)
		return -EINVAL;
	int transport = !strcmp(proto, "udp") ? XPRT_TRANSPORT_UDP : !strcmp(proto, "tcp") ? XPRT_TRANSPORT_TCP : -1;
	if (transport < 0)
		return -EINVAL;
	sockaddr_in sin = {};
	if (!rpc_pton(&init_net, server, strlen(server), reinterpret_cast<sockaddr *>(&sin), sizeof(sin)))
		return -EINVAL;
	sin.sin_port = htons(port);
	program.number = prog;
	stats.program = &program;
	rpc_create_record args = {};
	args.net = &init_net;
	args.protocol = transport;
	args.address = reinterpret_cast<sockaddr *>(&sin);
	args.addrsize = sizeof(sin);
	args.program = &program;
	args.version = 1;
	args.authflavor = RPC_AUTH_UNIX;
	args.flags = RPC_CLNT_CREATE_NOPING | (port ? 0 : RPC_CLNT_CREATE_AUTOBIND) | (hard ? RPC_CLNT_CREATE_HARDRTRY : 0);
	if (timeo) {
		/* as a mount gives them: datagrams back off linearly, streams keep the first */
		to.to_initval = timeo * HZ / 10;
		to.to_increment = transport == XPRT_TRANSPORT_UDP ? to.to_initval : 0;
		to.to_retries = retrans;
		to.to_maxval = to.to_initval + to.to_increment * retrans;
		args.timeout = &to;
	}
	rpc_clnt *clnt = rpc_create(&args);
	if (IS_ERR(clnt))
		return (int)PTR_ERR(clnt);
	rpc_message msg = { .rpc_proc = &procs[0], .rpc_argp = nullptr, .rpc_resp = nullptr, .rpc_cred = nullptr };
	ktime_t start = ktime_get();
	int err = 0;
	unsigned done = 0;
	while (done < calls && !(err = rpc_call_sync(clnt, &msg, 0)))
		done++;
	s64 ns = ktime_to_ns(ktime_sub(ktime_get(), start));
	unsigned long replies = clnt->cl_xprt->stat.recvs;
	rpc_shutdown_client(clnt);
	printk(KERN_INFO "rpc_clnttest: %u of %u NULL calls over %s answered (%lu replies) in %lld ns\n", done, calls,
	       proto, replies, ns);
	return err;
}

static void rpc_clnttest_exit() {}

module_param(server, charp, 0444);
module_param(proto, charp, 0444);
module_param(prog, uint, 0444);
module_param(port, uint, 0444);
module_param(calls, uint, 0444);
module_param(timeo, uint, 0444);
module_param(retrans, uint, 0444);
module_param(hard, bool, 0444);
module_init(rpc_clnttest_init);
module_exit(rpc_clnttest_exit);
MODULE_INFO(intree, "Y");
