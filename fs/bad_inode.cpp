/*
 * Bad inodes: an inode its filesystem could not read stays in memory with
 * operations that all fail with -EIO, so holders get clean errors instead
 * of reaching the filesystem.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>

namespace {

template <typename R, typename... A> R fail(A...) { return -EIO; }

dentry *bad_lookup(inode *, dentry *, unsigned) { return ERR_PTR<dentry>(-EIO); }
/* The error condition of poll(2). */
unsigned bad_poll(file *, poll_table *) { return 0x8; }

const file_operations bad_file_ops = {
	.llseek = fail<loff_t, file *, loff_t, int>,
	.read = fail<ssize_t, file *, char *, size_t, loff_t *>,
	.write = fail<ssize_t, file *, const char *, size_t, loff_t *>,
	.aio_read = fail<ssize_t, kiocb *, const iovec *, unsigned long, loff_t>,
	.aio_write = fail<ssize_t, kiocb *, const iovec *, unsigned long, loff_t>,
	.readdir = fail<int, file *, void *, filldir_t>,
	.poll = bad_poll,
	.unlocked_ioctl = fail<long, file *, unsigned, unsigned long>,
	.compat_ioctl = fail<long, file *, unsigned, unsigned long>,
	.mmap = fail<int, file *, vm_area_struct *>,
	.open = fail<int, inode *, file *>,
	.flush = fail<int, file *, void *>,
	.release = fail<int, inode *, file *>,
	.fsync = fail<int, file *, loff_t, loff_t, int>,
	.aio_fsync = fail<int, kiocb *, int>,
	.fasync = fail<int, int, file *, int>,
	.lock = fail<int, file *, int, file_lock *>,
	.sendpage = fail<ssize_t, file *, page *, int, size_t, loff_t *, int>,
	.get_unmapped_area = fail<unsigned long, file *, unsigned long, unsigned long, unsigned long, unsigned long>,
	.check_flags = fail<int, int>,
	.flock = fail<int, file *, int, file_lock *>,
	.splice_write = fail<ssize_t, pipe_info *, file *, loff_t *, size_t, unsigned>,
	.splice_read = fail<ssize_t, file *, loff_t *, pipe_info *, size_t, unsigned>,
};

const inode_operations bad_inode_ops = {
	.lookup = bad_lookup,
	.permission = fail<int, inode *, int>,
	.readlink = fail<int, dentry *, char *, int>,
	.create = fail<int, inode *, dentry *, u16, bool>,
	.link = fail<int, dentry *, inode *, dentry *>,
	.unlink = fail<int, inode *, dentry *>,
	.symlink = fail<int, inode *, dentry *, const char *>,
	.mkdir = fail<int, inode *, dentry *, u16>,
	.rmdir = fail<int, inode *, dentry *>,
	.mknod = fail<int, inode *, dentry *, u16, dev_t>,
	.rename = fail<int, inode *, dentry *, inode *, dentry *>,
	.setattr = fail<int, dentry *, attr_change *>,
	.getattr = fail<int, vfsmount *, dentry *, kstat *>,
	.setxattr = fail<int, dentry *, const char *, const void *, size_t, int>,
	.getxattr = fail<ssize_t, dentry *, const char *, void *, size_t>,
	.listxattr = fail<ssize_t, dentry *, char *, size_t>,
	.removexattr = fail<int, dentry *, const char *>,
};

} // namespace

/* Unhashed first, so that a later lookup by number reads the inode afresh. */
void make_bad_inode(inode *i)
{
	remove_inode_hash(i);
	i->i_mode = S_IFREG;
	i->i_atime = i->i_mtime = i->i_ctime = current_fs_time(i->i_sb);
	i->i_op = &bad_inode_ops;
	i->i_fop = &bad_file_ops;
}

bool is_bad_inode(inode *i) { return i->i_op == &bad_inode_ops; }

void iget_failed(inode *i)
{
	make_bad_inode(i);
	unlock_new_inode(i);
	iput(i);
}
