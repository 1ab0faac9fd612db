/*
 * Weak stand-ins for the functions of the other NFS files that the page
 * I/O, file and directory-reading files call, until those files are
 * merged (this file goes at that merge).
 */
#include "internal.h"

#include <qarno/errno.h>

// Supplies weak, mostly inert definitions of the inode, open-context, attribute and cache calls
// made by the page I/O, file and directory code. Revalidation and syncing report success at once,
// while allocation and inode lookup fail, so callers run their plain I/O paths and their
// out-of-memory paths. A strong definition of the same name replaces each one separately at link
// time.
#define WEAK __attribute__((weak))

WEAK int __nfs_revalidate_inode(nfs_server *, inode *) { return 0; }
// Takes no reference, which matches the empty put_nfs_open_context below; the two must be replaced
// together or the counts no longer balance.
WEAK nfs_open_context *get_nfs_open_context(nfs_open_context *ctx) { return ctx; }
WEAK void put_nfs_open_context(nfs_open_context *) {}
WEAK void nfs_add_stats(const inode *, nfs_stat_bytecounters, long) {}
WEAK void nfs_inc_stats(const inode *, nfs_stat_eventcounters) {}
WEAK int nfs_attribute_timeout(inode *) { return 0; }
WEAK void nfs_fattr_init(nfs_fattr *fattr) { fattr->valid = 0; }
// Relies on private_data holding the open context; a file without one yields null.
WEAK nfs_open_context *nfs_file_open_context(::file *filp) { return static_cast<nfs_open_context *>(filp->private_data); }
WEAK nfs_open_context *nfs_find_open_context(inode *, rpc_cred *, unsigned) { return nullptr; }
// The lock context is embedded in the open context, so the pointer is valid only as long as ctx
// is, and the put has nothing to release.
WEAK nfs_lock_context *nfs_get_lock_context(nfs_open_context *ctx) { return &ctx->lock_context; }
WEAK void nfs_put_lock_context(nfs_lock_context *) {}
WEAK void nfs_mark_for_revalidate(inode *) {}
WEAK int nfs_open(inode *, ::file *) { return 0; }
WEAK int nfs_release(inode *, ::file *) { return 0; }
WEAK int nfs_revalidate_mapping(inode *, address_space *) { return 0; }
WEAK int nfs_sync_mapping(address_space *) { return 0; }
WEAK int nfs_wait_bit_killable(void *) { return 0; }
WEAK void nfs_zap_caches(inode *) {}
WEAK void nfs_zap_mapping(inode *, address_space *) {}
WEAK ::workqueue *nfsiod_workqueue;
WEAK unsigned long nfs_inc_attr_generation_counter() { return 0; }
// Null sends callers down their out-of-memory path, so the matching free has nothing to release.
WEAK nfs_fattr *nfs_alloc_fattr() { return nullptr; }
WEAK nfs_fh *nfs_alloc_fhandle() { return nullptr; }
WEAK void nfs_free_fattr(const nfs_fattr *) {}
WEAK void nfs_free_fhandle(const nfs_fh *) {}
// The failure is an encoded error pointer, not null: callers must test it with IS_ERR.
WEAK inode *nfs_fhget(super_block *, nfs_fh *, nfs_fattr *) { return static_cast<inode *>(ERR_PTR(-ENOMEM)); }
WEAK int nfs_refresh_inode(inode *, nfs_fattr *) { return 0; }
WEAK u64 nfs_compat_user_ino64(u64 fileid) { return fileid; }
WEAK void nfs_set_verifier(dentry *, unsigned long) {}
WEAK void nfs_block_sillyrename(dentry *) {}
WEAK void nfs_unblock_sillyrename(dentry *) {}
