/*
 * What the open code calls of delegation handling and state reclaim
 * before those land: no delegation is ever installed, and a bad
 * delegation stateid marks nothing.
 */
#include "delegation.h"
#include "nfs4_fs.h"

__attribute__((weak)) int nfs_inode_set_delegation(::inode *, rpc_cred *, nfs_openres *) { return 0; }
__attribute__((weak)) void nfs_inode_reclaim_delegation(::inode *, rpc_cred *, nfs_openres *) {}
__attribute__((weak)) void nfs_mark_delegation_referenced(nfs_delegation *) {}
__attribute__((weak)) void nfs_inode_find_state_and_recover(::inode *, const nfs4_stateid *) {}
