/*
 * NFS version 4 as the NFS client core sees it: the operation table, the
 * inode operations of its inodes, and the constant tables of the state
 * machinery per minor version (synchronous call, stateid match, root
 * security search, recovery after a reboot or a lost lease, renewal).
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include "pnfs.h"
#include <qarno/fs.h>
#include <qarno/xattr.h>

namespace {

// Binds the NFS client core to version 4 through constant tables of function pointers; no logic
// runs here. One operation table, nfs_v4_clientops, serves both minor versions, and what differs
// between them is reached through nfs_v4_minor_ops, whose entries point on to the recovery and
// renewal tables. A null slot means there is no such operation, so a slot that is null in one
// table must be tested before a call that may go through either.
constexpr inode_operations nfs4_dir_ops = {
	.lookup = nfs_lookup,
	.follow_link = nullptr,
	.permission = nfs_permission,
	.get_acl = nullptr,
	.readlink = nullptr,
	.put_link = nullptr,
	.create = nfs_create,
	.link = nfs_link,
	.unlink = nfs_unlink,
	.symlink = nfs_symlink,
	.mkdir = nfs_mkdir,
	.rmdir = nfs_rmdir,
	.mknod = nfs_mknod,
	.rename = nfs_rename,
	.setattr = nfs_setattr,
	.getattr = nfs_getattr,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = generic_listxattr,
	.removexattr = generic_removexattr,
	.fiemap = nullptr,
	.update_time = nullptr,
	.atomic_open = nfs_atomic_open,
};

// A regular file has no names below it, so the lookup, create and rename slots are null. Opening
// is not here either: for a cached name it goes through nfs4_file_open in the file operations.
constexpr inode_operations nfs4_file_ops = {
	.lookup = nullptr,
	.follow_link = nullptr,
	.permission = nfs_permission,
	.get_acl = nullptr,
	.readlink = nullptr,
	.put_link = nullptr,
	.create = nullptr,
	.link = nullptr,
	.unlink = nullptr,
	.symlink = nullptr,
	.mkdir = nullptr,
	.rmdir = nullptr,
	.mknod = nullptr,
	.rename = nullptr,
	.setattr = nfs_setattr,
	.getattr = nfs_getattr,
	.setxattr = generic_setxattr,
	.getxattr = generic_getxattr,
	.listxattr = generic_listxattr,
	.removexattr = generic_removexattr,
	.fiemap = nullptr,
	.update_time = nullptr,
	.atomic_open = nullptr,
};

} // namespace

// A separate object with its own address, which nfs_v4_clientops points to. Its source is
// constexpr, so it is filled before any run-time initializer could read it.
const inode_operations nfs4_dir_inode_operations = nfs4_dir_ops;
const inode_operations nfs4_file_inode_operations = nfs4_file_ops;

// nfs4_file_open reaches nfs4_atomic_open through open_context, so that function must return an
// inode reference or an error pointer. rmdir shares nfs4_proc_remove with remove, and page reads
// and writes are set up by the pNFS functions for both minor versions.
const nfs_rpc_ops nfs_v4_clientops = {
	.version = 4,
	.dentry_ops = &nfs4_dentry_operations,
	.dir_inode_ops = &nfs4_dir_inode_operations,
	.file_inode_ops = &nfs4_file_inode_operations,
	.file_ops = &nfs4_file_operations,
	.getroot = nfs4_proc_get_root,
	.submount = nfs4_submount,
	.try_mount = nfs4_try_mount,
	.getattr = nfs4_proc_getattr,
	.setattr = nfs4_proc_setattr,
	.lookup = nfs4_proc_lookup,
	.access = nfs4_proc_access,
	.readlink = nfs4_proc_readlink,
	.create = nfs4_proc_create,
	.remove = nfs4_proc_remove,
	.unlink_setup = nfs4_proc_unlink_setup,
	.unlink_rpc_prepare = nfs4_proc_unlink_rpc_prepare,
	.unlink_done = nfs4_proc_unlink_done,
	.rename = nfs4_proc_rename,
	.rename_setup = nfs4_proc_rename_setup,
	.rename_rpc_prepare = nfs4_proc_rename_rpc_prepare,
	.rename_done = nfs4_proc_rename_done,
	.link = nfs4_proc_link,
	.symlink = nfs4_proc_symlink,
	.mkdir = nfs4_proc_mkdir,
	.rmdir = nfs4_proc_remove,
	.readdir = nfs4_proc_readdir,
	.mknod = nfs4_proc_mknod,
	.statfs = nfs4_proc_statfs,
	.fsinfo = nfs4_proc_fsinfo,
	.pathconf = nfs4_proc_pathconf,
	.set_capabilities = nfs4_server_capabilities,
	.decode_dirent = nfs4_decode_dirent,
	.read_setup = nfs4_proc_read_setup,
	.read_pageio_init = pnfs_pageio_init_read,
	.read_rpc_prepare = nfs4_proc_read_rpc_prepare,
	.read_done = nfs4_read_done,
	.write_setup = nfs4_proc_write_setup,
	.write_pageio_init = pnfs_pageio_init_write,
	.write_rpc_prepare = nfs4_proc_write_rpc_prepare,
	.write_done = nfs4_write_done,
	.commit_setup = nfs4_proc_commit_setup,
	.commit_rpc_prepare = nfs4_proc_commit_rpc_prepare,
	.commit_done = nfs4_commit_done,
	.lock = nfs4_proc_lock,
	.lock_check_bounds = nullptr,
	.clear_acl_cache = nfs4_zap_acl_attr,
	.close_context = nfs4_close_context,
	.open_context = nfs4_atomic_open,
	.have_delegation = nfs4_have_delegation,
	.return_delegation = nfs4_inode_return_delegation,
	.alloc_client = nfs4_alloc_client,
	.init_client = nfs4_init_client,
	.free_client = nfs4_free_client,
	.create_server = nfs4_create_server,
	.clone_server = nfs_clone_server,
};

// After a server reboot, opens and locks are reclaimed as state the client held before. The client
// id is set up with SETCLIENTID, hence that credential. Version 4.0 has no RECLAIM_COMPLETE
// operation, so that slot is null.
const nfs4_recovery_ops nfs40_reboot_recovery_ops = {
	.owner_flag_bit = NFS_OWNER_RECLAIM_REBOOT,
	.state_flag_bit = NFS_STATE_RECLAIM_REBOOT,
	.recover_open = nfs4_open_reclaim,
	.recover_lock = nfs4_lock_reclaim,
	.establish_clid = nfs4_init_clientid,
	.get_clid_cred = nfs4_get_setclientid_cred,
	.reclaim_complete = nullptr,
	.detect_trunking = nfs40_discover_server_trunking,
};

// The flag bits and reclaim functions are those of 4.0, but the client id comes from EXCHANGE_ID,
// and RECLAIM_COMPLETE tells the server that this client has nothing more to reclaim.
const nfs4_recovery_ops nfs41_reboot_recovery_ops = {
	.owner_flag_bit = NFS_OWNER_RECLAIM_REBOOT,
	.state_flag_bit = NFS_STATE_RECLAIM_REBOOT,
	.recover_open = nfs4_open_reclaim,
	.recover_lock = nfs4_lock_reclaim,
	.establish_clid = nfs41_init_clientid,
	.get_clid_cred = nfs4_get_exchange_id_cred,
	.reclaim_complete = nfs41_proc_reclaim_complete,
	.detect_trunking = nfs41_discover_server_trunking,
};

// For state that can no longer be reclaimed, such as after a lost lease: the expired functions
// replace the reclaim ones, and flag bits of their own keep this work apart from reboot recovery.
const nfs4_recovery_ops nfs40_nograce_recovery_ops = {
	.owner_flag_bit = NFS_OWNER_RECLAIM_NOGRACE,
	.state_flag_bit = NFS_STATE_RECLAIM_NOGRACE,
	.recover_open = nfs4_open_expired,
	.recover_lock = nfs4_lock_expired,
	.establish_clid = nfs4_init_clientid,
	.get_clid_cred = nfs4_get_setclientid_cred,
	.reclaim_complete = nullptr,
	.detect_trunking = nullptr,
};

// Unlike the 4.1 reboot table, this one leaves reclaim_complete null, so minor version 1 alone
// does not mean that the slot is set.
const nfs4_recovery_ops nfs41_nograce_recovery_ops = {
	.owner_flag_bit = NFS_OWNER_RECLAIM_NOGRACE,
	.state_flag_bit = NFS_STATE_RECLAIM_NOGRACE,
	.recover_open = nfs41_open_expired,
	.recover_lock = nfs41_lock_expired,
	.establish_clid = nfs41_init_clientid,
	.get_clid_cred = nfs4_get_exchange_id_cred,
	.reclaim_complete = nullptr,
	.detect_trunking = nullptr,
};

// A 4.0 lease is kept alive by an explicit RENEW, sent asynchronously by the scheduled path and
// synchronously by renew_lease.
const nfs4_renewal_ops nfs40_state_renewal_ops = {
	.sched_state_renewal = nfs4_proc_async_renew,
	.get_state_renewal_cred_locked = nfs4_get_renew_cred_locked,
	.renew_lease = nfs4_proc_renew,
};

// In 4.1 a SEQUENCE operation renews the lease, so a SEQUENCE on its own takes the place of RENEW,
// and it uses the machine credential.
const nfs4_renewal_ops nfs41_state_renewal_ops = {
	.sched_state_renewal = nfs41_proc_async_sequence,
	.get_state_renewal_cred_locked = nfs4_get_machine_cred_locked,
	.renew_lease = nfs4_proc_sequence,
};

const nfs4_minor_ops nfs_v4_0_minor_ops = {
	.minor_version = 0,
	.call_sync = _nfs4_call_sync,
	.match_stateid = nfs4_match_stateid,
	.find_root_sec = nfs4_find_root_sec,
	.reboot_recovery_ops = &nfs40_reboot_recovery_ops,
	.nograce_recovery_ops = &nfs40_nograce_recovery_ops,
	.state_renewal_ops = &nfs40_state_renewal_ops,
};

// The members belong together: 4.1 requests run in a session and carry a SEQUENCE, so pairing this
// table with the 4.0 call function or renewal table would break the protocol.
const nfs4_minor_ops nfs_v4_1_minor_ops = {
	.minor_version = 1,
	.call_sync = nfs4_call_sync_sequence,
	.match_stateid = nfs41_match_stateid,
	.find_root_sec = nfs41_find_root_sec,
	.reboot_recovery_ops = &nfs41_reboot_recovery_ops,
	.nograce_recovery_ops = &nfs41_nograce_recovery_ops,
	.state_renewal_ops = &nfs41_state_renewal_ops,
};

// Indexed by minor version: entry 1 is the table whose minor_version is 1, so the order must
// follow that field. An index of 2 or more reads past the end and has to be ruled out beforehand.
const nfs4_minor_ops *const nfs_v4_minor_ops[2] = { &nfs_v4_0_minor_ops, &nfs_v4_1_minor_ops };
