/*
 * Forcing data to storage: sync, syncfs, fsync, fdatasync and
 * sync_file_range, the per-file and per-filesystem syncs the write paths
 * and the VFS use, and the emergency sync before an emergency power-off.
 */
#include <qarno/backing-dev.h>
#include <qarno/block_device.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include <qarno/workqueue.h>
#include <qarno/writeback.h>

namespace {

constexpr unsigned SYNC_FILE_RANGE_WAIT_BEFORE = 1, SYNC_FILE_RANGE_WRITE = 2, SYNC_FILE_RANGE_WAIT_AFTER = 4;
constexpr unsigned VALID_FLAGS = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
/* The page cache indexes pages in 32 bits. */
constexpr loff_t MAX_CACHE_BYTES = loff_t(1) << (32 + PAGE_SHIFT);

// With wait 0 this only starts inode write-back; with wait 1 it also waits for it. The block
// device comes last because writing inodes and running sync_fs can dirty its pages.
int __sync_filesystem(super_block *sb, int wait)
{
	if (wait)
		sync_inodes_sb(sb);
	else
		writeback_inodes_sb(sb, WB_REASON_SYNC);
	if (sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, wait);
	return __sync_blockdev(sb->s_bdev, wait);
}

void sync_inodes_one_sb(super_block *sb, void *)
{
	if (!(sb->s_flags & MS_RDONLY))
		sync_inodes_sb(sb);
}

void sync_fs_one_sb(super_block *sb, void *arg)
{
	if (!(sb->s_flags & MS_RDONLY) && sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, *static_cast<int *>(arg));
}

void fdatawrite_one_bdev(block_device *bdev, void *) { filemap_fdatawrite(bdev->bd_inode->i_mapping); }

void fdatawait_one_bdev(block_device *bdev, void *) { filemap_fdatawait(bdev->bd_inode->i_mapping); }

/* Emergency sync only starts the devices' write-out. */
void sync_all(bool wait)
{
	// The callbacks take a pointer argument, so the two wait values need addresses that last
	// through the iteration.
	int nowait = 0, waitfs = 1;
	iterate_supers(sync_inodes_one_sb, nullptr);
	// The first pass lets every writable filesystem start its work without waiting, so the waiting
	// pass below finds much of it under way.
	iterate_supers(sync_fs_one_sb, &nowait);
	if (wait)
		iterate_supers(sync_fs_one_sb, &waitfs);
	// Devices follow the filesystems, whose metadata ends up in the devices' page caches.
	// Write-out is started on all of them before waiting on any, so they work in parallel.
	iterate_bdevs(fdatawrite_one_bdev, nullptr);
	if (wait)
		iterate_bdevs(fdatawait_one_bdev, nullptr);
}

void do_sync_work(work_item *work)
{
	/* Twice: inodes and pages locked the first time are caught the second. */
	sync_all(false);
	sync_all(false);
	printk("Emergency Sync complete\n");
	// The item was allocated by emergency_sync and belongs to this function once it is running.
	kfree(work);
}

// The reference from fget keeps the file open through the sync even if another thread closes the
// descriptor.
long do_fsync(unsigned fd, int datasync)
{
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	long ret = vfs_fsync(f, datasync);
	fput(f);
	return ret;
}

} // namespace

int sync_filesystem(super_block *sb)
{
	// The caller holds s_umount, for reading or writing, so that the filesystem cannot be
	// unmounted during the two passes.
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	if (sb->s_flags & MS_RDONLY)
		return 0;
	// The first pass submits as much as it can without waiting; the second waits and catches what
	// the first left. An error in the first ends the sync.
	int ret = __sync_filesystem(sb, 0);
	if (ret < 0)
		return ret;
	return __sync_filesystem(sb, 1);
}

long sys_sync()
{
	wakeup_flusher_threads(0, WB_REASON_SYNC);
	sync_all(true);
	if (laptop_mode)
		laptop_sync_completion();
	return 0;
}

void emergency_sync()
{
	// GFP_ATOMIC because the caller may be unable to sleep; the sync itself does sleep and so is
	// left to a worker. Without memory the request is dropped.
	auto *work = static_cast<work_item *>(kmalloc(sizeof(work_item), GFP_ATOMIC));
	if (!work)
		return;
	INIT_WORK(work, do_sync_work);
	schedule_work(work);
}

long sys_syncfs(int fd)
{
	file *f = fget(unsigned(fd));
	if (!f)
		return -EBADF;
	// The open file pins its filesystem, so sb stays valid until fput; the semaphore is therefore
	// released first.
	super_block *sb = f->f_path.dentry->d_sb;
	down_read(&sb->s_umount);
	int ret = sync_filesystem(sb);
	up_read(&sb->s_umount);
	fput(f);
	return ret;
}

int vfs_fsync_range(file *f, loff_t start, loff_t end, int datasync)
{
	if (!f->f_op || !f->f_op->fsync)
		return -EINVAL;
	return f->f_op->fsync(f, start, end, datasync);
}

// The range covers the whole file, from byte 0 to the largest offset.
int vfs_fsync(file *f, int datasync) { return vfs_fsync_range(f, 0, LLONG_MAX_RANGE, datasync); }

long sys_fsync(unsigned fd) { return do_fsync(fd, 0); }

long sys_fdatasync(unsigned fd) { return do_fsync(fd, 1); }

int generic_write_sync(file *f, loff_t pos, loff_t count)
{
	inode *i = f->f_mapping->host;
	bool sync_inode = (i->i_sb->s_flags & MS_SYNCHRONOUS) || (i->i_flags & S_SYNC);
	// O_SYNC includes the O_DSYNC bit, so this one test lets through both kinds of synchronous
	// file.
	if (!(f->f_flags & O_DSYNC) && !sync_inode)
		return 0;
	// The end is inclusive: pos 4096 and count 100 sync bytes 4096 to 4195. Only __O_SYNC asks for
	// a full fsync; O_DSYNC alone, or a synchronous mount or inode, gives a datasync.
	return vfs_fsync_range(f, pos, pos + count - 1, (f->f_flags & __O_SYNC) ? 0 : 1);
}

long sys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned flags)
{
	if (flags & ~VALID_FLAGS)
		return -EINVAL;
	/* Wrapping sums, checked without signed overflow. */
	loff_t endbyte = loff_t(u64(offset) + u64(nbytes));
	// An offset near the top of the range plus a large nbytes wraps to a negative sum and is
	// refused here.
	if (offset < 0 || endbyte < 0 || endbyte < offset)
		return -EINVAL;
	// No cached page can lie this far out, so there is nothing to sync; the descriptor has not
	// been looked at yet.
	if (offset >= MAX_CACHE_BYTES)
		return 0;
	if (endbyte >= MAX_CACHE_BYTES)
		nbytes = 0;
	// From here the end is inclusive, and nbytes 0 means up to the end of the file: offset 4096
	// with nbytes 8192 gives 12287.
	endbyte = nbytes ? endbyte - 1 : LLONG_MAX_RANGE;

	file *f = fget(unsigned(fd));
	if (!f)
		return -EBADF;
	long ret = 0;
	umode_t mode = file_inode(f)->i_mode;
	address_space *mapping = f->f_mapping;
	if (!S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode) && !S_ISBLK(mode))
		ret = -ESPIPE;
	else if (!mapping)
		ret = -EINVAL;
	// The three steps run in this fixed order whatever the flag combination, and each is skipped
	// once an earlier one has failed. Waiting first makes sure that pages already under write-out
	// are written again with their newer data.
	if (!ret && (flags & SYNC_FILE_RANGE_WAIT_BEFORE))
		ret = filemap_fdatawait_range(mapping, offset, endbyte);
	if (ret >= 0 && (flags & SYNC_FILE_RANGE_WRITE))
		ret = filemap_fdatawrite_range(mapping, offset, endbyte);
	if (ret >= 0 && (flags & SYNC_FILE_RANGE_WAIT_AFTER))
		ret = filemap_fdatawait_range(mapping, offset, endbyte);
	fput(f);
	return ret < 0 ? ret : 0;
}

/* The flags come second, for machines that pass 64-bit values in aligned register pairs. */
long sys_sync_file_range2(int fd, unsigned flags, loff_t offset, loff_t nbytes)
{
	return sys_sync_file_range(fd, offset, nbytes, flags);
}
