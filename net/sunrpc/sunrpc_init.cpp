/*
 * The RPC subsystem's start: the task pools and rpciod, the credential
 * caches, the upcall cache cleaner, the per-namespace data (/proc/net/rpc
 * and the AUTH_UNIX caches), rpc_pipefs, and the server and client socket
 * transport classes. It runs at the fs level, so that /proc/net/rpc is
 * there before the NFS client registers its statistics.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/auth.h>
#include <net/sunrpc/cache.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/sunrpc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcauth.h>
#include <net/sunrpc/xprt.h>
#include <qarno/init.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/rcupdate.h>

int sunrpc_net_id;

sunrpc_net *sunrpc_net_of(const net *net) { return static_cast<sunrpc_net *>(net_generic(net, sunrpc_net_id)); }

static int sunrpc_init_net(net *net)
{
	sunrpc_net *sn = sunrpc_net_of(net);
	int err = rpc_proc_init(net);
	if (err)
		return err;
	err = ip_map_cache_create(net);
	if (err)
		goto no_ip_map;
	err = unix_gid_cache_create(net);
	if (err)
		goto no_unix_gid;
	rpc_pipefs_init_net(net);
	INIT_LIST_HEAD(&sn->all_clients);
	mutex_init(&sn->rpcb_create_local_mutex);
	return 0;
no_unix_gid:
	ip_map_cache_destroy(net);
no_ip_map:
	rpc_proc_exit(net);
	return err;
}

static void sunrpc_exit_net(net *net)
{
	unix_gid_cache_destroy(net);
	ip_map_cache_destroy(net);
	rpc_proc_exit(net);
}

static pernet_operations sunrpc_net_ops = {
	.init = sunrpc_init_net,
	.exit = sunrpc_exit_net,
	.id = &sunrpc_net_id,
	.size = sizeof(sunrpc_net),
};

int init_sunrpc()
{
	int err = rpc_init_mempool();
	if (err)
		return err;
	err = rpcauth_init_module();
	if (err)
		goto no_auth;
	cache_initialize();
	err = register_pernet_subsys(&sunrpc_net_ops);
	if (err)
		goto no_pernet;
	err = register_rpc_pipefs();
	if (err)
		goto no_pipefs;
	svc_init_xprt_sock();
	init_socket_xprt();
	return 0;
no_pipefs:
	unregister_pernet_subsys(&sunrpc_net_ops);
no_pernet:
	rpcauth_remove_module();
no_auth:
	rpc_destroy_mempool();
	return err;
}
fs_initcall(init_sunrpc, 017);

void cleanup_sunrpc()
{
	rpcauth_remove_module();
	cleanup_socket_xprt();
	svc_cleanup_xprt_sock();
	unregister_rpc_pipefs();
	rpc_destroy_mempool();
	unregister_pernet_subsys(&sunrpc_net_ops);
	synchronize_sched();
}
