/*
 * Symbolic links: the target lives in memory from the inode's read on, so
 * following a link reads no flash.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/namei.h>
#include <qarno/printk.h>

#include "nodelist.h"

namespace {

void *jffs2_follow_link(dentry *d, walk_state *nd)
{
	jffs2_i_info *f = jffs2_inode_info(d->d_inode);
	char *p = reinterpret_cast<char *>(f->target);
	if (!p) {
		pr_err("jffs2: %s(): can't find symlink target\n", __func__);
		p = ERR_PTR<char>(-EIO);
	}
	nd_set_link(nd, p);
	return nullptr;
}

} // namespace

const inode_operations jffs2_symlink_inode_operations = {
	.follow_link = jffs2_follow_link,
	.readlink = generic_readlink,
	.setattr = jffs2_setattr,
};
