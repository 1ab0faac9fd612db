/*
 * ioctl(2): the commands every open file understands, then the regular
 * files' own (block map, bytes readable, preallocation), then the file's
 * unlocked_ioctl. Also the extent-map request and the routines through
 * which filesystems fill it.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/ioctl.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/sched/core.h>
#include <qarno/stat.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>

/* The file's own command; a driver that does not know it answers -ENOIOCTLCMD. */
static long vfs_ioctl(file *filp, unsigned cmd, unsigned long arg)
{
	if (!filp->f_op || !filp->f_op->unlocked_ioctl)
		return -ENOTTY;
	long error = filp->f_op->unlocked_ioctl(filp, cmd, arg);
	return error == -ENOIOCTLCMD ? -ENOTTY : error;
}

static int ioctl_fibmap(file *filp, int *p)
{
	address_space *mapping = filp->f_mapping;
	if (!mapping->a_ops || !mapping->a_ops->bmap)
		return -EINVAL;
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	int block;
	int res = user_read_value(block, p);
	if (res)
		return res;
	return user_write_value((int)mapping->a_ops->bmap(mapping, block), p);
}

int fiemap_fill_next_extent(fiemap_extent_info *fieinfo, u64 logical, u64 phys, u64 len, u32 flags)
{
	if (fieinfo->fi_extents_max == 0) {
		fieinfo->fi_extents_mapped++;
		return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
	}
	if (fieinfo->fi_extents_mapped >= fieinfo->fi_extents_max)
		return 1;
	if (flags & FIEMAP_EXTENT_DELALLOC)
		flags |= FIEMAP_EXTENT_UNKNOWN;
	if (flags & FIEMAP_EXTENT_DATA_ENCRYPTED)
		flags |= FIEMAP_EXTENT_ENCODED;
	if (flags & (FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_DATA_INLINE))
		flags |= FIEMAP_EXTENT_NOT_ALIGNED;
	fiemap_extent extent = {};
	extent.fe_logical = logical;
	extent.fe_physical = phys;
	extent.fe_length = len;
	extent.fe_flags = flags;
	if (user_write_block(fieinfo->fi_extents_start + fieinfo->fi_extents_mapped, &extent, sizeof(extent)))
		return -EFAULT;
	fieinfo->fi_extents_mapped++;
	if (fieinfo->fi_extents_mapped == fieinfo->fi_extents_max)
		return 1;
	return (flags & FIEMAP_EXTENT_LAST) ? 1 : 0;
}

int fiemap_check_flags(fiemap_extent_info *fieinfo, u32 fs_flags)
{
	u32 incompat = fieinfo->fi_flags & ~(FIEMAP_FLAGS_COMPAT & fs_flags);
	if (incompat) {
		fieinfo->fi_flags = incompat;
		return -EBADR;
	}
	return 0;
}

int __generic_block_fiemap(inode *i, fiemap_extent_info *fieinfo, loff_t start, loff_t len, get_block_t *get_block)
{
	int ret = fiemap_check_flags(fieinfo, FIEMAP_FLAG_SYNC);
	if (ret)
		return ret;
	unsigned bits = i->i_blkbits;
	loff_t isize = i_size_read(i);
	bool whole_file = false, past_eof = false;
	if (len >= isize) {
		whole_file = true;
		len = isize;
	}
	if ((len >> bits) == 0)
		len = 1ll << bits;
	u64 start_blk = (u64)start >> bits, last_blk = (u64)(start + len - 1) >> bits;
	/* The pending extent: reported when the next run or hole shows where it ends. */
	u64 logical = 0, phys = 0, size = 0;
	u32 flags = FIEMAP_EXTENT_MERGED;
	for (;;) {
		buffer_head map_bh = {};
		map_bh.b_size = len;
		ret = get_block(i, start_blk, &map_bh, 0);
		if (ret)
			break;
		if (!buffer_mapped(&map_bh)) {
			start_blk++;
			if (!past_eof && (loff_t)(start_blk << bits) >= isize)
				past_eof = true;
			if (past_eof && size) {
				flags = FIEMAP_EXTENT_MERGED | FIEMAP_EXTENT_LAST;
				ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, flags);
			} else if (size) {
				ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, flags);
				size = 0;
			}
			if (start_blk > last_blk || past_eof || ret)
				break;
		} else {
			if (start_blk > last_blk && !whole_file) {
				ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, flags);
				break;
			}
			if (size) {
				ret = fiemap_fill_next_extent(fieinfo, logical, phys, size, flags);
				if (ret)
					break;
			}
			logical = start_blk << bits;
			phys = (u64)map_bh.b_blocknr << bits;
			size = map_bh.b_size;
			flags = FIEMAP_EXTENT_MERGED;
			start_blk += size >> bits;
			if (!past_eof && logical + size >= (u64)isize)
				past_eof = true;
		}
		_cond_resched();
	}
	/* A full array or the last extent: done. */
	return ret == 1 ? 0 : ret;
}

int generic_block_fiemap(inode *i, fiemap_extent_info *fieinfo, u64 start, u64 len, get_block_t *get_block)
{
	mutex_lock(&i->i_mutex);
	int ret = __generic_block_fiemap(i, fieinfo, start, len, get_block);
	mutex_unlock(&i->i_mutex);
	return ret;
}

/* The length to map: 0 and starts past the largest size are refused, lengths cut at it. */
static int fiemap_check_ranges(super_block *sb, u64 start, u64 len, u64 *new_len)
{
	u64 maxbytes = (u64)sb->s_maxbytes;
	*new_len = len;
	if (len == 0)
		return -EINVAL;
	if (start > maxbytes)
		return -EFBIG;
	if (len > maxbytes || maxbytes - len < start)
		*new_len = maxbytes - start;
	return 0;
}

static int ioctl_fiemap(file *filp, unsigned long arg)
{
	fiemap *ufiemap = reinterpret_cast<fiemap *>(arg);
	inode *i = file_inode(filp);
	if (!i->i_op || !i->i_op->fiemap)
		return -EOPNOTSUPP;
	fiemap req;
	if (user_read_block(&req, ufiemap, sizeof(req)))
		return -EFAULT;
	if (req.fm_extent_count > FIEMAP_MAX_EXTENTS)
		return -EINVAL;
	u64 len;
	int error = fiemap_check_ranges(i->i_sb, req.fm_start, req.fm_length, &len);
	if (error)
		return error;
	fiemap_extent_info fieinfo = { req.fm_flags, 0, req.fm_extent_count,
				       reinterpret_cast<fiemap_extent *>(ufiemap + 1) };
	if (req.fm_extent_count &&
	    !user_range_ok(fieinfo.fi_extents_start, fieinfo.fi_extents_max * sizeof(fiemap_extent)))
		return -EFAULT;
	if (fieinfo.fi_flags & FIEMAP_FLAG_SYNC)
		filemap_write_and_wait(i->i_mapping);
	error = i->i_op->fiemap(i, &fieinfo, req.fm_start, len);
	/* Also after a refusal: it reports the unsupported flags. */
	req.fm_flags = fieinfo.fi_flags;
	req.fm_mapped_extents = fieinfo.fi_extents_mapped;
	if (user_write_block(ufiemap, &req, sizeof(req)))
		error = -EFAULT;
	return error;
}

static int ioctl_preallocate(file *filp, const space_resv *argp)
{
	space_resv sr;
	if (user_read_block(&sr, argp, sizeof(sr)))
		return -EFAULT;
	switch (sr.l_whence) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		sr.l_start += filp->f_pos;
		break;
	case SEEK_END:
		sr.l_start += i_size_read(file_inode(filp));
		break;
	default:
		return -EINVAL;
	}
	return do_fallocate(filp, FALLOC_FL_KEEP_SIZE, sr.l_start, sr.l_len);
}

static long file_ioctl(file *filp, unsigned cmd, unsigned long arg)
{
	int *p = reinterpret_cast<int *>(arg);
	switch (cmd) {
	case FIBMAP:
		return ioctl_fibmap(filp, p);
	case FIONREAD:
		return user_write_value((int)(i_size_read(file_inode(filp)) - filp->f_pos), p);
	case FS_IOC_RESVSP:
	case FS_IOC_RESVSP64:
		return ioctl_preallocate(filp, reinterpret_cast<const space_resv *>(arg));
	}
	return vfs_ioctl(filp, cmd, arg);
}

static int ioctl_fionbio(file *filp, const int *argp)
{
	int on;
	int error = user_read_value(on, argp);
	if (error)
		return error;
	if (on)
		filp->f_flags |= O_NONBLOCK;
	else
		filp->f_flags &= ~O_NONBLOCK;
	return 0;
}

/* The file's fasync operation changes the flag. */
static int ioctl_fioasync(unsigned fd, file *filp, const int *argp)
{
	int on;
	int error = user_read_value(on, argp);
	if (error)
		return error;
	unsigned flag = on ? FASYNC : 0;
	if ((flag ^ filp->f_flags) & FASYNC) {
		if (filp->f_op && filp->f_op->fasync)
			error = filp->f_op->fasync(fd, filp, on);
		else
			error = -ENOTTY;
	}
	return error < 0 ? error : 0;
}

static int ioctl_fsfreeze(file *filp)
{
	super_block *sb = file_inode(filp)->i_sb;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!sb->s_op || !sb->s_op->freeze_fs)
		return -EOPNOTSUPP;
	return freeze_super(sb);
}

static int ioctl_fsthaw(file *filp)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	return thaw_super(file_inode(filp)->i_sb);
}

int do_vfs_ioctl(file *filp, unsigned fd, unsigned cmd, unsigned long arg)
{
	inode *i = file_inode(filp);
	int *argp = reinterpret_cast<int *>(arg);
	switch (cmd) {
	case FIOCLEX:
		set_close_on_exec(fd, 1);
		return 0;
	case FIONCLEX:
		set_close_on_exec(fd, 0);
		return 0;
	case FIONBIO:
		return ioctl_fionbio(filp, argp);
	case FIOASYNC:
		return ioctl_fioasync(fd, filp, argp);
	case FIOQSIZE:
		if (S_ISDIR(i->i_mode) || S_ISREG(i->i_mode) || S_ISLNK(i->i_mode))
			return user_write_value((u64)inode_get_bytes(i), reinterpret_cast<u64 *>(arg));
		return -ENOTTY;
	case FIFREEZE:
		return ioctl_fsfreeze(filp);
	case FITHAW:
		return ioctl_fsthaw(filp);
	case FS_IOC_FIEMAP:
		return ioctl_fiemap(filp, arg);
	case FIGETBSZ:
		return user_write_value((int)i->i_sb->s_blocksize, argp);
	}
	if (S_ISREG(i->i_mode))
		return (int)file_ioctl(filp, cmd, arg);
	return (int)vfs_ioctl(filp, cmd, arg);
}

long sys_ioctl(unsigned fd, unsigned cmd, unsigned long arg)
{
	int fput_needed;
	file *filp = fget_light(fd, &fput_needed);
	if (!filp)
		return -EBADF;
	long error = do_vfs_ioctl(filp, fd, cmd, arg);
	fput_light(filp, fput_needed);
	return error;
}
