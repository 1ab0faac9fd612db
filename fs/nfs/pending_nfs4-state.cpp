/*
 * Weak stand-ins for the version-4 functions of the other NFSv4 branches
 * that the state files call, until those exist: every call fails as a
 * server that is not there would.
 */
#include "nfs4_fs.h"
#include <qarno/errno.h>

__attribute__((weak)) extern const u32 nfs41_maxread_overhead = 904;
__attribute__((weak)) extern const u32 nfs41_maxwrite_overhead = 1044;

__attribute__((weak)) int nfs4_proc_setclientid(nfs_client *, u32, unsigned short, rpc_cred *,
						 nfs4_setclientid_res *) { return -EIO; }
__attribute__((weak)) int nfs4_proc_setclientid_confirm(nfs_client *, nfs4_setclientid_res *, rpc_cred *) { return -EIO; }
__attribute__((weak)) int nfs4_proc_exchange_id(nfs_client *, rpc_cred *) { return -EIO; }
__attribute__((weak)) int nfs4_proc_create_session(nfs_client *, rpc_cred *) { return -EIO; }
__attribute__((weak)) int nfs4_proc_destroy_session(nfs4_session *, rpc_cred *) { return -EIO; }
__attribute__((weak)) int nfs4_proc_bind_conn_to_session(nfs_client *, rpc_cred *) { return -EIO; }
__attribute__((weak)) int nfs4_proc_get_lease_time(nfs_client *, nfs_fsinfo *) { return -EIO; }
__attribute__((weak)) int nfs40_walk_client_list(nfs_client *, nfs_client **, rpc_cred *) { return -EIO; }
__attribute__((weak)) int nfs41_walk_client_list(nfs_client *, nfs_client **, rpc_cred *) { return -EIO; }
