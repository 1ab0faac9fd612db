/* The attribute copies of stacked filesystems: the upper inode takes the lower one's. */
#include <qarno/fs.h>
#include <qarno/fs_stack.h>

void fsstack_copy_inode_size(inode *dst, const inode *src)
{
	i_size_write(dst, i_size_read(src));
	dst->i_blocks = src->i_blocks;
}

void fsstack_copy_attr_all(inode *dst, const inode *src)
{
	dst->i_mode = src->i_mode;
	dst->i_uid = src->i_uid;
	dst->i_gid = src->i_gid;
	dst->i_rdev = src->i_rdev;
	dst->i_atime = src->i_atime;
	dst->i_mtime = src->i_mtime;
	dst->i_ctime = src->i_ctime;
	dst->i_blkbits = src->i_blkbits;
	dst->i_flags = src->i_flags;
	set_nlink(dst, src->i_nlink);
}
