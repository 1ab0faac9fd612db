/*
 * Until the scheduler, statistics and rpc_pipefs land: weak stand-ins for
 * what the client calls of them beyond pending_rpc-a.cpp's.
 */
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <net/sunrpc/stats.h>
#include <qarno/errno.h>

// Gives the RPC client harmless answers: no statistics, no mounted superblock, success for steps
// with nothing to do. The macro marks each definition weak, so a strong one elsewhere wins at link
// time.
#define PENDING __attribute__((weak))

PENDING void rpc_prepare_task(rpc_task *) {}
PENDING void rpc_delay(rpc_task *, unsigned long) {}
PENDING rpc_iostats *rpc_alloc_iostats(rpc_clnt *) { return nullptr; }
PENDING void rpc_free_iostats(rpc_iostats *) {}

PENDING super_block *rpc_get_sb_net(const net *) { return nullptr; }
PENDING void rpc_put_sb_net(const net *) {}
PENDING dentry *rpc_d_lookup_sb(const super_block *, const char *) { return nullptr; }
// An error pointer, not null: callers have to test it with IS_ERR.
PENDING dentry *rpc_create_client_dir(dentry *, const char *, rpc_clnt *) { return ERR_PTR<dentry>(-ENOENT); }
PENDING int rpc_remove_client_dir(dentry *) { return 0; }
PENDING int rpc_pipefs_notifier_register(notifier_block *) { return 0; }
PENDING void rpc_pipefs_notifier_unregister(notifier_block *) {}
