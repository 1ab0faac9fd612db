/*
 * FAT files: I/O through the page cache with the cluster mapping, growing
 * without holes, attribute changes within what the DOS attributes and the
 * mount's masks can express, and the attribute ioctls.
 */
#include <qarno/attr.h>
#include <qarno/backing-dev.h>
#include <qarno/block_device.h>
#include <qarno/buffer_head.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/mpage.h>
#include <qarno/pagemap.h>
#include <qarno/splice.h>
#include <qarno/stat.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <qarno/writeback.h>
#include "fat.h"

namespace {

/* A failed or short write beyond the size leaves no page or cluster past it. */
void fat_write_failed(address_space *mapping, loff_t to)
{
	inode *i = mapping->host;
	if (to > i->i_size) {
		truncate_pagecache(i, to, i->i_size);
		fat_truncate_blocks(i, i->i_size);
	}
}

int fat_writepage(page *pg, writeback_control *wbc) { return block_write_full_page(pg, fat_get_block, wbc); }

int fat_writepages(address_space *mapping, writeback_control *wbc)
{
	return mpage_writepages(mapping, wbc, fat_get_block);
}

int fat_readpage(file *, page *pg) { return mpage_readpage(pg, fat_get_block); }

int fat_readpages(file *, address_space *mapping, list_head *pages, unsigned nr_pages)
{
	return mpage_readpages(mapping, pages, nr_pages, fat_get_block);
}

int fat_write_begin(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		    void **fsdata)
{
	*pagep = nullptr;
	int err = cont_write_begin(filp, mapping, pos, len, flags, pagep, fsdata, fat_get_block,
				   &FAT_I(mapping->host)->allocated_size);
	if (err < 0)
		fat_write_failed(mapping, pos + len);
	return err;
}

int fat_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		  void *fsdata)
{
	inode *i = mapping->host;
	int err = generic_write_end(filp, mapping, pos, len, copied, pg, fsdata);
	if (err < int(len))
		fat_write_failed(mapping, pos + len);
	if (!(err < 0) && !(FAT_I(i)->stored_attrs & ATTR_ARCH)) {
		i->i_mtime = i->i_ctime = fat_now();
		FAT_I(i)->stored_attrs |= ATTR_ARCH;
		mark_inode_dirty(i);
	}
	return err;
}

ssize_t fat_direct_IO(int rw, kiocb *iocb, const iovec *iov, loff_t offset, unsigned long nr_segs)
{
	file *filp = iocb->ki_filp;
	address_space *mapping = filp->f_mapping;
	inode *i = mapping->host;
	if (rw & WRITE) {
		/* Clusters are only added in order: writing past them is left to the page cache. */
		loff_t size = offset + loff_t(iov_length(iov, nr_segs));
		if (FAT_I(i)->allocated_size < size)
			return 0;
	}
	ssize_t ret = __blockdev_direct_IO(rw, iocb, i, i->i_sb->s_bdev, iov, offset, nr_segs, fat_get_block,
					   nullptr, nullptr, DIO_LOCKING | DIO_SKIP_HOLES);
	if (ret < 0 && (rw & WRITE))
		fat_write_failed(mapping, offset + loff_t(iov_length(iov, nr_segs)));
	return ret;
}

/* Whether the caller may set explicit times although not the owner (allow_utime=). */
bool fat_allow_set_time(const fat_sb_info *sbi, const inode *i)
{
	u16 allow_utime = sbi->options.allow_utime;
	if (current_cred()->fsuid != i->i_uid) {
		if (in_group_p(i->i_gid))
			allow_utime >>= 3;
		if (allow_utime & 0002)
			return true;
	}
	return false;
}

/* A mode change FAT cannot express is dropped (-EPERM) and the rest of the change goes on. */
int fat_sanitize_mode(const fat_sb_info *sbi, inode *i, u16 *mode_ptr)
{
	u16 mask = S_ISREG(*mode_ptr) ? sbi->options.fmask : sbi->options.dmask;
	u16 perm = u16(*mode_ptr & ~(S_IFMT | mask));
	u16 mode = *mode_ptr & S_IFMT;
	/* Read and execute bits are the mount's. */
	if ((perm & 0555) != (i->i_mode & 0555))
		return -EPERM;
	u16 wbits = u16(0222 & ~mask);
	if (fat_mode_can_hold_ro(i)) {
		if ((perm & 0222) && (perm & 0222) != wbits)
			return -EPERM;
	} else if ((perm & 0222) != wbits) {
		return -EPERM;
	}
	*mode_ptr = mode | perm;
	return 0;
}

int fat_cont_expand(inode *i, loff_t size)
{
	address_space *mapping = i->i_mapping;
	loff_t start = i->i_size, count = size - i->i_size;
	int err = generic_cont_expand_simple(i, size);
	if (err)
		return err;
	i->i_ctime = i->i_mtime = fat_now();
	mark_inode_dirty(i);
	/* The new zeros are data: written at once on a synchronous inode, not a directory-synchronous one. */
	if ((i->i_sb->s_flags & MS_SYNCHRONOUS) || (i->i_flags & S_SYNC)) {
		err = filemap_fdatawrite_range(mapping, start, start + count - 1);
		int err2 = sync_mapping_buffers(mapping);
		if (!err)
			err = err2;
		err2 = write_inode_now(i, 1);
		if (!err)
			err = err2;
		if (!err)
			err = filemap_fdatawait_range(mapping, start, start + count - 1);
	}
	return err;
}

int fat_ioctl_get_attributes(inode *i, u32 *user_attr)
{
	mutex_lock(&i->i_mutex);
	u32 attr = fat_make_attrs(i);
	mutex_unlock(&i->i_mutex);
	return user_write_value(attr, user_attr);
}

int fat_ioctl_set_attributes(file *filp, u32 *user_attr)
{
	inode *i = file_inode(filp);
	fat_sb_info *sbi = FAT_SB(i->i_sb);
	u32 attr;
	if (user_read_value(attr, user_attr))
		return -EFAULT;
	int err = mnt_want_write_file(filp);
	if (err)
		return err;
	mutex_lock(&i->i_mutex);
	bool is_dir = S_ISDIR(i->i_mode);
	u32 oldattr = fat_make_attrs(i);
	/* The volume and directory bits are the entry's, whatever the caller asks. */
	attr &= 0xff & ~u32(ATTR_VOLUME | ATTR_DIR);
	attr |= (FAT_I(i)->stored_attrs & ATTR_VOLUME) | (is_dir ? ATTR_DIR : 0);
	attr_change ia = {};
	ia.valid = ATTR_MODE | ATTR_CTIME;
	ia.ctime = current_fs_time(i->i_sb);
	ia.mode = is_dir ? fat_make_mode(sbi, u8(attr), 0777)
			 : fat_make_mode(sbi, u8(attr), u16(0666 | (i->i_mode & 0111)));
	if (i->i_ino == FAT_ROOT_INO && attr != ATTR_DIR) {
		err = -EINVAL;
		goto out;
	}
	if (sbi->options.sys_immutable && ((attr | oldattr) & ATTR_SYS) && !capable(CAP_IMMUTABLE)) {
		err = -EPERM;
		goto out;
	}
	err = fat_setattr(filp->f_path.dentry, &ia);
	if (err)
		goto out;
	/* The notification of a change of mode: to the inode and to its watching directory. */
	{
		u32 mask = fsnotify_change_mask(ia.valid) | (is_dir ? FS_ISDIR : 0);
		fsnotify(i, mask, i, FSNOTIFY_EVENT_INODE, nullptr, 0);
		__fsnotify_parent(nullptr, filp->f_path.dentry, mask);
	}
	if (sbi->options.sys_immutable) {
		if (attr & ATTR_SYS)
			i->i_flags |= S_IMMUTABLE;
		else
			i->i_flags &= ~S_IMMUTABLE;
	}
	fat_save_attrs(i, u8(attr));
	mark_inode_dirty(i);
out:
	mutex_unlock(&i->i_mutex);
	mnt_drop_write_file(filp);
	return err;
}

} // namespace

int fat_setattr(dentry *d, attr_change *attr)
{
	inode *i = d->d_inode;
	fat_sb_info *sbi = FAT_SB(i->i_sb);
	int error;

	/* Times the owner alone may set, allow_utime= lets others set too. */
	if (attr->valid & (ATTR_MTIME_SET | ATTR_ATIME_SET | ATTR_TIMES_SET)) {
		if (fat_allow_set_time(sbi, i))
			attr->valid &= ~(ATTR_MTIME_SET | ATTR_ATIME_SET | ATTR_TIMES_SET);
	}
	error = inode_change_ok(i, attr);
	attr->valid = attr->valid & ~ATTR_TIMES_SET;
	if (error)
		return sbi->options.quiet ? 0 : error;

	/* Growing: zeros through the page cache, since FAT has no holes. */
	if ((attr->valid & ATTR_SIZE) && attr->size > i->i_size) {
		inode_dio_wait(i);
		error = fat_cont_expand(i, attr->size);
		if (error || attr->valid == ATTR_SIZE)
			return error;
		attr->valid &= ~ATTR_SIZE;
	}
	if (((attr->valid & ATTR_UID) && attr->uid != sbi->options.uid) ||
	    ((attr->valid & ATTR_GID) && attr->gid != sbi->options.gid) ||
	    ((attr->valid & ATTR_MODE) && (attr->mode & ~(S_IFREG | S_IFDIR | 0777))))
		return sbi->options.quiet ? 0 : -EPERM;

	if (attr->valid & ATTR_MODE) {
		if (fat_sanitize_mode(sbi, i, &attr->mode) < 0)
			attr->valid &= ~ATTR_MODE;
	}
	if (attr->valid & ATTR_SIZE) {
		inode_dio_wait(i);
		down_write(&FAT_I(i)->truncate_lock);
		truncate_setsize(i, attr->size);
		fat_truncate_blocks(i, attr->size);
		up_write(&FAT_I(i)->truncate_lock);
	}
	setattr_copy(i, attr);
	mark_inode_dirty(i);
	return 0;
}
EXPORT_SYMBOL(fat_setattr);

int fat_getattr(vfsmount *, dentry *d, kstat *stat)
{
	inode *i = d->d_inode;
	generic_fillattr(i, stat);
	stat->blksize = FAT_SB(i->i_sb)->cluster_size;
	return 0;
}
EXPORT_SYMBOL(fat_getattr);

long fat_generic_ioctl(file *filp, unsigned cmd, unsigned long arg)
{
	auto *user_attr = reinterpret_cast<u32 *>(arg);
	switch (cmd) {
	case FAT_IOCTL_GET_ATTRIBUTES:
		return fat_ioctl_get_attributes(file_inode(filp), user_attr);
	case FAT_IOCTL_SET_ATTRIBUTES:
		return fat_ioctl_set_attributes(filp, user_attr);
	default:
		return -ENOTTY;
	}
}

int fat_file_fsync(file *filp, loff_t start, loff_t end, int datasync)
{
	inode *i = filp->f_mapping->host;
	int res = generic_file_fsync(filp, start, end, datasync);
	int err = sync_mapping_buffers(FAT_SB(i->i_sb)->fat_inode->i_mapping);
	return res ? res : err;
}

int fat_file_release(inode *i, file *filp)
{
	if ((filp->f_mode & FMODE_WRITE) && FAT_SB(i->i_sb)->options.flush) {
		fat_flush_inodes(i->i_sb, i, nullptr);
		congestion_wait(BLK_RW_ASYNC, HZ / 10);
	}
	return 0;
}

int fat_flush_inodes(super_block *sb, inode *i1, inode *i2)
{
	if (!FAT_SB(sb)->options.flush)
		return 0;
	int ret = 0;
	if (i1)
		ret = write_inode_now(i1, 0);
	if (!ret && i2)
		ret = write_inode_now(i2, 0);
	if (!ret)
		ret = filemap_flush(sb->s_bdev->bd_inode->i_mapping);
	return ret;
}
EXPORT_SYMBOL(fat_flush_inodes);

const file_operations fat_file_operations = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = generic_file_aio_write,
	.unlocked_ioctl = fat_generic_ioctl,
	.mmap = generic_file_mmap,
	.release = fat_file_release,
	.fsync = fat_file_fsync,
	.splice_read = generic_file_splice_read,
};

const inode_operations fat_file_inode_operations = {
	.setattr = fat_setattr,
	.getattr = fat_getattr,
};

const address_space_operations fat_aops = {
	.writepage = fat_writepage,
	.readpage = fat_readpage,
	.writepages = fat_writepages,
	.readpages = fat_readpages,
	.write_begin = fat_write_begin,
	.write_end = fat_write_end,
	.bmap = _fat_bmap,
	.direct_IO = fat_direct_IO,
};
