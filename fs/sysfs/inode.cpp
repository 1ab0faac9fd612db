/*
 * sysfs inodes: made on demand for a node and numbered with its inode
 * number; what user space changes (owner, group, mode, times) is kept on
 * the node, so a later inode of the same node shows it.
 */
#include <qarno/attr.h>
#include <qarno/backing-dev.h>
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/libfs.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include "sysfs.h"

// Builds an inode from a sysfs node the first time a super block asks for its number, and keeps
// the two in step afterwards. The node is the lasting copy: attribute changes are stored in s_mode
// and s_iattr first, and permission checks and stat calls copy them back into the inode under
// sysfs_mutex. An inode holds a counted reference on its node from initialisation until eviction.
static constinit const address_space_operations sysfs_aops = {
	.readpage = simple_readpage,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

static constinit backing_dev_info sysfs_backing_dev_info = {
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK,
	.name = "sysfs",
};

static constinit const inode_operations sysfs_inode_operations = {
	.permission = sysfs_permission,
	.setattr = sysfs_setattr,
	.getattr = sysfs_getattr,
	.setxattr = sysfs_setxattr,
};

int __init sysfs_inode_init() { return bdi_init(&sysfs_backing_dev_info); }

// Owner and group start as 0 from the zeroed allocation, so a first change that sets only the mode
// also fixes the owner at 0. The caller stores the result on the node.
static sysfs_inode_attrs *sysfs_init_inode_attrs(sysfs_dirent *sd)
{
	auto *attrs = static_cast<sysfs_inode_attrs *>(kmalloc(sizeof(sysfs_inode_attrs), GFP_KERNEL | __GFP_ZERO));
	if (!attrs)
		return nullptr;
	attrs->mode = sd->s_mode;
	attrs->atime = attrs->mtime = attrs->ctime = current_kernel_time();
	return attrs;
}

int sysfs_sd_setattr(sysfs_dirent *sd, const attr_change *iattr)
{
	// A null s_iattr means nothing has been changed yet. If the allocation fails, the node is left
	// exactly as it was.
	if (!sd->s_iattr) {
		sd->s_iattr = sysfs_init_inode_attrs(sd);
		if (!sd->s_iattr)
			return -ENOMEM;
	}
	sysfs_inode_attrs *a = sd->s_iattr;
	unsigned valid = iattr->valid;
	if (valid & ATTR_UID)
		a->uid = iattr->uid;
	if (valid & ATTR_GID)
		a->gid = iattr->gid;
	if (valid & ATTR_ATIME)
		a->atime = iattr->atime;
	if (valid & ATTR_MTIME)
		a->mtime = iattr->mtime;
	if (valid & ATTR_CTIME)
		a->ctime = iattr->ctime;
	// The mode goes to both places because sysfs_refresh_inode reads sd->s_mode, not the saved
	// copy.
	if (valid & ATTR_MODE)
		a->mode = sd->s_mode = iattr->mode;
	return 0;
}

int sysfs_setattr(dentry *d, attr_change *iattr)
{
	inode *i = d->d_inode;
	auto *sd = static_cast<sysfs_dirent *>(d->d_fsdata);
	if (!sd)
		return -EINVAL;
	mutex_lock(&sysfs_mutex);
	int error = inode_change_ok(i, iattr);
	// The node is updated before the inode, so a failed allocation leaves the inode untouched too.
	if (!error)
		error = sysfs_sd_setattr(sd, iattr);
	if (!error) {
		/* Sizes are ignored: the files have no length of their own. */
		attr_change copy = *iattr;
		// Clearing the bit in a copy leaves the caller's request unaltered.
		copy.valid &= ~ATTR_SIZE;
		setattr_copy(i, &copy);
	}
	mutex_unlock(&sysfs_mutex);
	return error;
}

static void sysfs_refresh_inode(sysfs_dirent *sd, inode *i)
{
	i->i_mode = sd->s_mode;
	if (sysfs_inode_attrs *a = sd->s_iattr) {
		i->i_uid = a->uid;
		i->i_gid = a->gid;
		i->i_atime = a->atime;
		i->i_mtime = a->mtime;
		i->i_ctime = a->ctime;
	}
	// A directory is linked from its parent, from its own "." and from the ".." of each
	// subdirectory: 3 subdirectories give 5 links.
	if (sysfs_type(sd) == SYSFS_DIR)
		set_nlink(i, sd->s_dir.subdirs + 2);
}

int sysfs_getattr(vfsmount *, dentry *d, kstat *stat)
{
	auto *sd = static_cast<sysfs_dirent *>(d->d_fsdata);
	inode *i = d->d_inode;
	mutex_lock(&sysfs_mutex);
	sysfs_refresh_inode(sd, i);
	mutex_unlock(&sysfs_mutex);
	generic_fillattr(i, stat);
	return 0;
}

int sysfs_permission(inode *i, int mask)
{
	// The refresh below takes a mutex and may sleep, so a caller that must not block is turned
	// away first.
	if (mask & PERM_NOT_BLOCK)
		return -ECHILD;
	auto *sd = static_cast<sysfs_dirent *>(i->i_private);
	mutex_lock(&sysfs_mutex);
	sysfs_refresh_inode(sd, i);
	mutex_unlock(&sysfs_mutex);
	return generic_permission(i, mask);
}

int sysfs_setxattr(dentry *d, const char *name, const void *, size_t, int)
{
	if (!d->d_fsdata)
		return -EINVAL;
	/* No security module is present to take the label. */
	if (!strncmp(name, "security.", 9))
		return -EOPNOTSUPP;
	return -EINVAL;
}

static void sysfs_init_inode(sysfs_dirent *sd, inode *i)
{
	// This reference keeps the node alive while i_private points to it; sysfs_evict_inode drops
	// it.
	i->i_private = sysfs_get(sd);
	i->i_mapping->a_ops = &sysfs_aops;
	i->i_mapping->backing_dev_info = &sysfs_backing_dev_info;
	i->i_op = &sysfs_inode_operations;
	i->i_mode = sd->s_mode;
	// The current time is only a default: the refresh that follows replaces it when the node has
	// saved times, so the order matters.
	i->i_atime = i->i_mtime = i->i_ctime = current_kernel_time();
	sysfs_refresh_inode(sd, i);
	switch (sysfs_type(sd)) {
	case SYSFS_DIR:
		i->i_op = &sysfs_dir_inode_operations;
		i->i_fop = &sysfs_dir_operations;
		break;
	case SYSFS_KOBJ_ATTR:
		i->i_size = PAGE_SIZE;
		i->i_fop = &sysfs_file_operations;
		break;
	case SYSFS_KOBJ_BIN_ATTR:
		i->i_size = sd->s_bin_attr.bin_attr->size;
		i->i_fop = &bin_fops;
		break;
	case SYSFS_KOBJ_LINK:
		i->i_op = &sysfs_symlink_inode_operations;
		break;
	default:
		BUG();
	}
	// Has to come last: others looking up the same number wait for the new inode to be unlocked,
	// and must then find it complete.
	unlock_new_inode(i);
}

inode *sysfs_get_inode(super_block *sb, sysfs_dirent *sd)
{
	inode *i = iget_locked(sb, sd->s_ino);
	// An inode found in the cache is returned as it is; its attributes are refreshed when they are
	// next needed.
	if (i && (i->i_state & I_NEW))
		sysfs_init_inode(sd, i);
	return i;
}

void sysfs_evict_inode(inode *i)
{
	auto *sd = static_cast<sysfs_dirent *>(i->i_private);
	truncate_inode_pages(&i->i_data, 0);
	clear_inode(i);
	sysfs_put(sd);
}
