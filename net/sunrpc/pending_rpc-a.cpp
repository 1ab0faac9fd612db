/*
 * What the scheduler and the start-up call of the client, transport,
 * credential, cache, pipe and server code until those land.
 */
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/cache.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcauth.h>
#include <net/sunrpc/xprt.h>

__attribute__((weak)) void xprt_release(rpc_task *task) { task->tk_rqstp = nullptr; }
__attribute__((weak)) void put_rpccred(rpc_cred *) {}
__attribute__((weak)) void rpc_task_release_client(rpc_task *task) { task->tk_client = nullptr; }

/* Start-up steps of the other parts of the subsystem: nothing to start yet. */
__attribute__((weak)) int rpcauth_init_module() { return 0; }
__attribute__((weak)) void rpcauth_remove_module() {}
__attribute__((weak)) void cache_initialize() {}
__attribute__((weak)) int register_rpc_pipefs() { return 0; }
__attribute__((weak)) void unregister_rpc_pipefs() {}
__attribute__((weak)) void rpc_pipefs_init_net(net *) {}
__attribute__((weak)) void svc_init_xprt_sock() {}
__attribute__((weak)) void svc_cleanup_xprt_sock() {}
__attribute__((weak)) int init_socket_xprt() { return 0; }
__attribute__((weak)) void cleanup_socket_xprt() {}
__attribute__((weak)) int ip_map_cache_create(net *) { return 0; }
__attribute__((weak)) void ip_map_cache_destroy(net *) {}
__attribute__((weak)) int unix_gid_cache_create(net *) { return 0; }
__attribute__((weak)) void unix_gid_cache_destroy(net *) {}
