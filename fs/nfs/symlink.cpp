/*
 * Symbolic links: the target lives in page 0 of the link's page cache,
 * read there with the version's READLINK (whose decoders end it with a
 * zero byte) and kept while the page cache is valid. A link made through
 * this client has its page from the start (nfs_symlink).
 */
#include "internal.h"
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/namei.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>

namespace {

int nfs_symlink_filler(void *data, page *pg)
{
	auto *i = static_cast<inode *>(data);
	int error = NFS_PROTO(i)->readlink(i, pg, 0, PAGE_SIZE);
	if (error < 0) {
		set_page_bit(pg, PG_error);
		unlock_page(pg);
		return -EIO;
	}
	set_page_bit(pg, PG_uptodate);
	unlock_page(pg);
	return 0;
}

void *nfs_follow_link(dentry *d, walk_state *nd)
{
	inode *i = d->d_inode;
	int error = nfs_revalidate_mapping(i, i->i_mapping);
	if (error == 0) {
		page *pg = read_cache_page(&i->i_data, 0, nfs_symlink_filler, i);
		if (!IS_ERR(pg)) {
			nd_set_link(nd, static_cast<char *>(page_address(pg)));
			return pg; /* page_put_link drops it */
		}
		error = (int)PTR_ERR(pg);
	}
	nd_set_link(nd, ERR_PTR<char>(nfs_user_errno(error)));
	return nullptr;
}

} // namespace

const inode_operations nfs_symlink_inode_operations = {
	.lookup = nullptr,
	.follow_link = nfs_follow_link,
	.permission = nullptr,
	.get_acl = nullptr,
	.readlink = generic_readlink,
	.put_link = page_put_link,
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
	.setxattr = nullptr,
	.getxattr = nullptr,
	.listxattr = nullptr,
	.removexattr = nullptr,
	.fiemap = nullptr,
	.update_time = nullptr,
	.atomic_open = nullptr,
};
