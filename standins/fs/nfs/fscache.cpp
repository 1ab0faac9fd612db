/*
 * The NFS glue to the local caching layer, until it exists: this system
 * has no cache back end, so no object ever gets a cookie and every hook
 * has nothing to do.
 */
#include <qarno/nfs_fs.h>
#include <qarno/nfs_fs_sb.h>
#include <qarno/nfs_fscache.h>

void nfs_fscache_get_client_cookie(nfs_client *clp) { clp->fscache = nullptr; }
void nfs_fscache_release_client_cookie(nfs_client *) {}
void nfs_fscache_get_super_cookie(super_block *, const char *, int) {}
void nfs_fscache_release_super_cookie(super_block *) {}
void nfs_fscache_init_inode_cookie(inode *i) { NFS_I(i)->fscache = nullptr; }
void nfs_fscache_release_inode_cookie(inode *) {}
void nfs_fscache_set_inode_cookie(inode *, ::file *) {}
void nfs_fscache_reset_inode_cookie(inode *) {}
void nfs_fscache_invalidate(inode *) {}
void nfs_fscache_wait_on_invalidate(inode *) {}
int nfs_fscache_register() { return 0; }
void nfs_fscache_unregister() {}
