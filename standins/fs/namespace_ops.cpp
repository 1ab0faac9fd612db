/*
 * Making names, until the namespace operations exist: creating a regular
 * file checks the caller's rights and asks the directory.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>

int vfs_create(inode *dir, dentry *d, u16 mode, bool excl)
{
	int err = may_create(dir, d);
	if (err)
		return err;
	if (!dir->i_op->create)
		return -EACCES;
	return dir->i_op->create(dir, d, (mode & 07777) | S_IFREG, excl);
}
