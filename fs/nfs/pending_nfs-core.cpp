/*
 * Weak stand-ins for what the other NFS files define (deleted at merge):
 * enough for the core to link and be tested alone.
 */
#include <qarno/errno.h>
#include <qarno/shrinker.h>

#include "internal.h"

// Supplies weak definitions of the operation tables, version records, tunables and hooks that the
// NFS core refers to. A weak symbol gives way at link time to a strong one of the same name, so
// these count only where nothing stronger is linked. The setup hooks report success and the
// matching teardown hooks do nothing, which keeps a caller's init and exit sequences balanced.
#define WEAK __attribute__((weak))

// A const object at namespace scope has internal linkage in C++; extern gives it the external
// linkage that a weak symbol needs.
WEAK extern const file_operations nfs_dir_operations = {};
WEAK extern const address_space_operations nfs_dir_aops = {};
WEAK extern const address_space_operations nfs_file_aops = {};
WEAK extern const inode_operations nfs_symlink_inode_operations = {};
WEAK extern const file_operations nfs_file_operations = {};
WEAK extern const inode_operations nfs_file_inode_operations = {};
WEAK extern const inode_operations nfs_dir_inode_operations = {};
WEAK extern const dentry_operations nfs_dentry_operations = {};
// A count of 0 goes with the null table: no procedure number is in range, so procs must not be
// indexed.
WEAK extern const rpc_version_record nfs_version2 = {.number = 2, .nrprocs = 0, .procs = nullptr};
WEAK extern const rpc_version_record nfs_version3 = {.number = 3, .nrprocs = 0, .procs = nullptr};
WEAK extern const nfs_rpc_ops nfs_v2_clientops = {.version = 2};
WEAK extern const nfs_rpc_ops nfs_v3_clientops = {.version = 3};
namespace {
// Reports an empty cache to memory reclaim, whatever the scan request says.
int no_count(shrinker *, shrink_control *) { return 0; }
} // namespace
WEAK shrinker acl_shrinker = {.shrink = no_count, .seeks = DEFAULT_SEEKS};
WEAK int nfs_congestion_kb = 16384;
WEAK void nfs_access_zap_cache(inode *) {}
WEAK int nfs_wb_all(inode *) { return 0; }
WEAK int nfs_write_inode(inode *, writeback_control *) { return 0; }
WEAK int nfs_init_nfspagecache() { return 0; }
WEAK void nfs_destroy_nfspagecache() {}
WEAK int nfs_init_readpagecache() { return 0; }
WEAK void nfs_destroy_readpagecache() {}
WEAK int nfs_init_writepagecache() { return 0; }
WEAK void nfs_destroy_writepagecache() {}
WEAK int nfs_init_directcache() { return 0; }
WEAK void nfs_destroy_directcache() {}
