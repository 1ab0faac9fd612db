/*
 * Until the scheduler, statistics, transport and rpc_pipefs land: weak
 * stand-ins for what the client and the flavours call of them.
 */
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <net/sunrpc/stats.h>
#include <qarno/errno.h>
#include <qarno/slab.h>

#define PENDING __attribute__((weak))

PENDING void rpc_exit(rpc_task *task, int status)
{
	task->tk_status = status;
	task->tk_action = rpc_exit_task;
}
PENDING void rpc_exit_task(rpc_task *task) { task->tk_action = nullptr; }
PENDING void rpc_prepare_task(rpc_task *) {}
PENDING rpc_task *rpc_new_task(const rpc_task_setup_record *) { return ERR_PTR<rpc_task>(-ENOMEM); }
PENDING void rpc_execute(rpc_task *) {}
PENDING void rpc_put_task(rpc_task *) {}
PENDING void rpc_delay(rpc_task *, unsigned long) {}
PENDING void rpc_wake_up_queued_task(rpc_wait_queue *, rpc_task *) {}
PENDING void xdr_init_encode(xdr_stream *, xdr_buf *, __be32 *) {}
PENDING void xdr_init_decode(xdr_stream *, xdr_buf *, __be32 *) {}
PENDING rpc_iostats *rpc_alloc_iostats(rpc_clnt *) { return nullptr; }
PENDING void rpc_free_iostats(rpc_iostats *) {}
PENDING sunrpc_net *sunrpc_net_of(const net *) { return nullptr; }

PENDING void xprt_reserve(rpc_task *task) { task->tk_status = -EIO; }
PENDING void xprt_release(rpc_task *) {}
PENDING int xprt_prepare_transmit(rpc_task *) { return -EIO; }
PENDING void xprt_transmit(rpc_task *task) { task->tk_status = -EIO; }
PENDING void xprt_end_transmit(rpc_task *) {}
PENDING void xprt_connect(rpc_task *task) { task->tk_status = -EIO; }
PENDING int xprt_adjust_timeout(rpc_rqst *) { return -ETIMEDOUT; }
PENDING void xprt_conditional_disconnect(rpc_xprt *, unsigned int) {}
PENDING rpc_xprt *xprt_create_transport(xprt_create_record *) { return ERR_PTR<rpc_xprt>(-EIO); }
PENDING rpc_xprt *xprt_get(rpc_xprt *) { return nullptr; }
PENDING void xprt_put(rpc_xprt *) {}
PENDING void rpc_init_rtt(rpc_rtt *, unsigned long) {}

PENDING super_block *rpc_get_sb_net(const net *) { return nullptr; }
PENDING void rpc_put_sb_net(const net *) {}
PENDING dentry *rpc_d_lookup_sb(const super_block *, const char *) { return nullptr; }
PENDING dentry *rpc_create_client_dir(dentry *, const char *, rpc_clnt *) { return ERR_PTR<dentry>(-ENOENT); }
PENDING int rpc_remove_client_dir(dentry *) { return 0; }
PENDING int rpc_pipefs_notifier_register(notifier_block *) { return 0; }
PENDING void rpc_pipefs_notifier_unregister(notifier_block *) {}
PENDING void rpc_init_wait_queue(rpc_wait_queue *, const char *) {}
PENDING void rpc_init_priority_wait_queue(rpc_wait_queue *, const char *) {}
