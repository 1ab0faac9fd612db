/*
 * The NFS client's hooks into the local caching layer (fs/nfs/fscache.cpp,
 * fs/nfs/fscache_index.cpp). A file has a cookie only while a mount asked
 * for caching ("fsc") and the file was last opened for reading; the page
 * hooks below do nothing for a page the cache does not know.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/fscache.h>
#include <qarno/gfp.h>
#include <qarno/nfs_fs.h>

struct address_space;
struct file;
struct inode;
struct list_head;
struct nfs_client;
struct nfs_open_context;
struct page;
struct super_block;

int nfs_fscache_register();
void nfs_fscache_unregister();

void nfs_fscache_get_client_cookie(nfs_client *clp);
void nfs_fscache_release_client_cookie(nfs_client *clp);
/* uniq null: none given (the key then holds one NUL byte). */
void nfs_fscache_get_super_cookie(super_block *sb, const char *uniq, int ulen);
void nfs_fscache_release_super_cookie(super_block *sb);

void nfs_fscache_init_inode_cookie(inode *i);
/* Relinquish keeping the cached data; zap discards it. */
void nfs_fscache_release_inode_cookie(inode *i);
void nfs_fscache_zap_inode_cookie(inode *i);
/* Every open: writing ends caching for the inode, reading starts it. */
void nfs_fscache_set_inode_cookie(inode *i, ::file *filp);
void nfs_fscache_reset_inode_cookie(inode *i);
void nfs_fscache_invalidate(inode *i);
void nfs_fscache_wait_on_invalidate(inode *i);

/* 1: the page may be released; 0: not. */
int nfs_fscache_release_page(page *pg, gfp_t gfp);
void __nfs_fscache_invalidate_page(page *pg, inode *i);
/* 0: the cache reads the page (or pages); 1: read from the server; or an error. */
int __nfs_readpage_from_fscache(nfs_open_context *ctx, inode *i, page *pg);
int __nfs_readpages_from_fscache(nfs_open_context *ctx, inode *i, address_space *mapping, list_head *pages,
				 unsigned *nr_pages);
void __nfs_readpage_to_fscache(inode *i, page *pg, int sync);

inline int nfs_readpage_from_fscache(nfs_open_context *ctx, inode *i, page *pg)
{
	return NFS_I(i)->fscache ? __nfs_readpage_from_fscache(ctx, i, pg) : -ENOBUFS;
}
inline int nfs_readpages_from_fscache(nfs_open_context *ctx, inode *i, address_space *mapping, list_head *pages,
				      unsigned *nr_pages)
{
	return NFS_I(i)->fscache ? __nfs_readpages_from_fscache(ctx, i, mapping, pages, nr_pages) : -ENOBUFS;
}
/* A page the server filled, offered to the cache that made room for it. */
inline void nfs_readpage_to_fscache(inode *i, page *pg, int sync)
{
	if (PageFsCache(pg))
		__nfs_readpage_to_fscache(i, pg, sync);
}
inline void nfs_fscache_invalidate_page(page *pg, inode *i)
{
	if (PageFsCache(pg))
		__nfs_fscache_invalidate_page(pg, i);
}
inline void nfs_fscache_wait_on_page_write(nfs_inode *nfsi, page *pg)
{
	if (PageFsCache(pg) && nfsi->fscache)
		__fscache_wait_on_page_write(nfsi->fscache, pg);
}
