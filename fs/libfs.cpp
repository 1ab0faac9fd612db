/* The in-memory filesystems' shared operations. */
#include <qarno/attr.h>
#include <qarno/dcache.h>
#include <qarno/fs.h>
#include <qarno/pagemap.h>

int simple_setattr(dentry *d, attr_change *attr)
{
	inode *i = d->d_inode;
	int error = inode_change_ok(i, attr);
	if (error)
		return error;
	if (attr->valid & ATTR_SIZE)
		truncate_setsize(i, attr->size);
	setattr_copy(i, attr);
	mark_inode_dirty(i);
	return 0;
}
