/*
 * Weak stand-ins for what other files of the NFS client define (inodes,
 * superblocks, clients, page I/O, files, submounts), until they are merged:
 * the least that lets the protocol and name-space files link and their
 * tests run. Deleted at merge.
 */
#include "internal.h"
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Supplies weak definitions that let the protocol and name-space code link and run without the
// rest of the client. Attribute and file-handle buffers are really allocated and freed, and the
// cache calls really set validity flags in the inode, so the effects of an operation on them can
// be observed. Revalidation and attribute updates report success without touching the inode, while
// calls that would build an inode, mount, client or server return -ENOSYS as an error pointer.
#define WEAK __attribute__((weak))

// Clears only the valid mask and stamps the start time; the other fields keep their old contents
// and mean nothing until their valid bits are set.
WEAK void nfs_fattr_init(nfs_fattr *fattr)
{
	fattr->valid = 0;
	fattr->time_start = jiffies;
}
WEAK nfs_fattr *nfs_alloc_fattr()
{
	// Zeroed memory already has valid equal to 0; the init call is still needed for time_start. On
	// failure null is passed back and the init is skipped.
	auto *f = static_cast<nfs_fattr *>(kmalloc(sizeof(nfs_fattr), GFP_KERNEL | __GFP_ZERO));
	if (f)
		nfs_fattr_init(f);
	return f;
}
// Zeroed, so a new handle starts with size 0. The caller owns it and releases it with
// nfs_free_fhandle.
WEAK nfs_fh *nfs_alloc_fhandle() { return static_cast<nfs_fh *>(kmalloc(sizeof(nfs_fh), GFP_KERNEL | __GFP_ZERO)); }
// The parameter is const so that holders of a read-only pointer can free it; kfree needs the const
// cast away.
WEAK void nfs_free_fattr(const nfs_fattr *fattr) { kfree(const_cast<nfs_fattr *>(fattr)); }
WEAK void nfs_free_fhandle(const nfs_fh *fh) { kfree(const_cast<nfs_fh *>(fh)); }
WEAK void nfs_inc_stats(const inode *, nfs_stat_eventcounters) {}
WEAK void nfs_mark_for_revalidate(inode *i)
{
	// Flags are OR-ed in, so marks set earlier and not yet acted on survive.
	NFS_I(i)->cache_validity |= NFS_INO_INVALID_ATTR | NFS_INO_INVALID_ACCESS;
	// Only a directory has its cached contents marked stale as well; for a regular file the data
	// stays valid and just attributes and access rights are checked again.
	if (S_ISDIR(i->i_mode))
		NFS_I(i)->cache_validity |= NFS_INO_INVALID_DATA;
}
WEAK void nfs_zap_caches(inode *i)
{
	// Unlike nfs_mark_for_revalidate, this marks the data stale for every kind of inode.
	NFS_I(i)->cache_validity |= NFS_INO_INVALID_ATTR | NFS_INO_INVALID_DATA | NFS_INO_INVALID_ACCESS;
}
WEAK void nfs_invalidate_atime(inode *i) { NFS_I(i)->cache_validity |= NFS_INO_INVALID_ATIME; }
WEAK int nfs_refresh_inode(inode *, nfs_fattr *) { return 0; }
WEAK int nfs_post_op_update_inode(inode *, nfs_fattr *) { return 0; }
WEAK int nfs_post_op_update_inode_force_wcc(inode *, nfs_fattr *) { return 0; }
WEAK void nfs_setattr_update_inode(inode *, attr_change *) {}
WEAK int nfs_revalidate_inode(nfs_server *, inode *) { return 0; }
WEAK int __nfs_revalidate_inode(nfs_server *, inode *) { return 0; }
WEAK int nfs_revalidate_mapping(inode *, address_space *) { return 0; }
// The templated ERR_PTR gives a typed error pointer. It is not null, so a null test alone would
// take it for a real inode.
WEAK inode *nfs_fhget(super_block *, nfs_fh *, nfs_fattr *) { return ERR_PTR<inode>(-ENOSYS); }
WEAK int nfs_getattr(vfsmount *, dentry *, kstat *) { return -ENOSYS; }
WEAK int nfs_setattr(dentry *, attr_change *) { return -ENOSYS; }
// Null means that the file has no open context; callers must not dereference the result unchecked.
WEAK nfs_open_context *nfs_file_open_context(file *) { return nullptr; }
WEAK void nfs_close_context(nfs_open_context *, int) {}
WEAK void nfs_sb_active(super_block *) {}
WEAK void nfs_sb_deactive(super_block *) {}
WEAK int nfs_wb_all(inode *) { return 0; }
// Has no initializer, so static storage makes it null until something assigns a queue.
WEAK workqueue *nfsiod_workqueue;
WEAK vfsmount *nfs_d_automount(path *) { return ERR_PTR<vfsmount>(-ENOSYS); }
WEAK vfsmount *nfs_submount(nfs_server *, dentry *, nfs_fh *, nfs_fattr *) { return ERR_PTR<vfsmount>(-ENOSYS); }
WEAK dentry *nfs_try_mount(int, const char *, nfs_mount_context *, nfs_subversion *) { return ERR_PTR<dentry>(-ENOSYS); }
WEAK nfs_client *nfs_alloc_client(const nfs_client_initdata *) { return ERR_PTR<nfs_client>(-ENOSYS); }
WEAK nfs_client *nfs_init_client(nfs_client *, const rpc_timeout *, const char *, int) { return ERR_PTR<nfs_client>(-ENOSYS); }
WEAK void nfs_free_client(nfs_client *) {}
WEAK nfs_server *nfs_create_server(nfs_mount_context *, nfs_subversion *) { return ERR_PTR<nfs_server>(-ENOSYS); }
WEAK nfs_server *nfs_clone_server(nfs_server *, nfs_fh *, nfs_fattr *, int) { return ERR_PTR<nfs_server>(-ENOSYS); }
WEAK nfs_server *nfs3_create_server(nfs_mount_context *, nfs_subversion *) { return ERR_PTR<nfs_server>(-ENOSYS); }
WEAK nfs_server *nfs3_clone_server(nfs_server *, nfs_fh *, nfs_fattr *, int) { return ERR_PTR<nfs_server>(-ENOSYS); }
WEAK void nfs_pageio_init_read(nfs_pageio_descriptor *, inode *, const nfs_pgio_completion_ops *) {}
WEAK void nfs_pageio_init_write(nfs_pageio_descriptor *, inode *, int, const nfs_pgio_completion_ops *) {}
WEAK extern const file_operations nfs_file_operations = {};
WEAK extern const inode_operations nfs_file_inode_operations = {};
WEAK extern const inode_operations nfs3_file_inode_operations = {};
