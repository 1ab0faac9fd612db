/*
 * The NFS client's hooks into the local caching layer (fs/nfs/fscache.cpp;
 * standins/fs/nfs/fscache.cpp until that layer lands: with no cache back
 * end in this system no object ever gets a cookie).
 */
#pragma once

struct file;
struct inode;
struct nfs_client;
struct super_block;

void nfs_fscache_get_client_cookie(nfs_client *clp);
void nfs_fscache_release_client_cookie(nfs_client *clp);
void nfs_fscache_get_super_cookie(super_block *sb, const char *uniq, int ulen);
void nfs_fscache_release_super_cookie(super_block *sb);
void nfs_fscache_init_inode_cookie(inode *i);
void nfs_fscache_release_inode_cookie(inode *i);
void nfs_fscache_set_inode_cookie(inode *i, ::file *filp);
void nfs_fscache_reset_inode_cookie(inode *i);
void nfs_fscache_invalidate(inode *i);
void nfs_fscache_wait_on_invalidate(inode *i);
int nfs_fscache_register();
void nfs_fscache_unregister();
