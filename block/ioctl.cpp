/*
 * The generic ioctls of a block device node: sizes and block sizes, the
 * read-only state, readahead, flushing, table re-reads, partition changes,
 * range commands, geometry and queue limits. What is not known here goes
 * to the disk's driver.
 */
#include <qarno/blk_ioctl.h>
#include <qarno/blkdev.h>
#include <qarno/blkpg.h>
#include <qarno/bootmem.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/hdreg.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {


template <typename T> int put(unsigned long arg, T value) { return user_write_value(value, reinterpret_cast<T *>(arg)); }

/* A driver's answer that says it does not know the request. */
bool unrecognised(int ret) { return ret == -EINVAL || ret == -ENOTTY || ret == -ENOIOCTLCMD; }

bool overlaps(u64 start, u64 len, const hd_struct *p)
{
	return !(start + len <= p->start_sect || start >= p->start_sect + p->nr_sects);
}

/* Whether a partition of disk other than skip overlaps the range; under the whole disk's open mutex. */
bool any_overlap(gendisk *disk, u64 start, u64 len, int skip)
{
	disk_part_iter it;
	hd_struct *p;
	bool found = false;
	disk_part_iter_init(&it, disk, DISK_PITER_INCL_EMPTY);
	while (!found && (p = disk_part_iter_next(&it)))
		found = p->partno != skip && overlaps(start, len, p);
	disk_part_iter_exit(&it);
	return found;
}

int blkpg_add(block_device *bdev, gendisk *disk, const blkpg_partition &p)
{
	u64 start = u64(p.start >> 9), len = u64(p.length >> 9);
	mutex_lock(&bdev->bd_mutex);
	int ret = 0;
	if (any_overlap(disk, start, len, -1))
		ret = -EBUSY;
	else {
		hd_struct *part = add_partition(disk, p.pno, start, len, ADDPART_FLAG_NONE, nullptr);
		ret = IS_ERR(part) ? int(PTR_ERR(part)) : 0;
	}
	mutex_unlock(&bdev->bd_mutex);
	return ret;
}

int blkpg_delete(block_device *bdev, gendisk *disk, int pno)
{
	hd_struct *part = disk_get_part(disk, pno);
	if (!part)
		return -ENXIO;
	block_device *pdev = bdget(part_devt(part));
	disk_put_part(part);
	if (!pdev)
		return -ENOMEM;
	mutex_lock(&pdev->bd_mutex);
	if (pdev->bd_open_count) {
		mutex_unlock(&pdev->bd_mutex);
		bdput(pdev);
		return -EBUSY;
	}
	fsync_bdev(pdev);
	invalidate_bdev(pdev);
	mutex_lock(&bdev->bd_mutex);
	delete_partition(disk, pno);
	mutex_unlock(&bdev->bd_mutex);
	mutex_unlock(&pdev->bd_mutex);
	bdput(pdev);
	return 0;
}

int blkpg_resize(block_device *bdev, gendisk *disk, const blkpg_partition &p)
{
	u64 start = u64(p.start >> 9), len = u64(p.length >> 9);
	hd_struct *part = disk_get_part(disk, p.pno);
	if (!part)
		return -ENXIO;
	block_device *pdev = bdget(part_devt(part));
	if (!pdev) {
		disk_put_part(part);
		return -ENOMEM;
	}
	int ret = 0;
	mutex_lock(&pdev->bd_mutex);
	mutex_lock(&bdev->bd_mutex);
	if (start != part->start_sect)
		ret = -EINVAL;
	else if (any_overlap(disk, start, len, p.pno))
		ret = -EBUSY;
	else {
		part->nr_sects = len;
		i_size_write(pdev->bd_inode, p.length);
	}
	mutex_unlock(&bdev->bd_mutex);
	mutex_unlock(&pdev->bd_mutex);
	bdput(pdev);
	disk_put_part(part);
	return ret;
}

int blkpg_ioctl(block_device *bdev, const blkpg_ioctl_arg *uarg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	blkpg_ioctl_arg a;
	blkpg_partition p;
	if (user_read_block(&a, uarg, sizeof(a)) || user_read_block(&p, a.data, sizeof(p)))
		return -EFAULT;
	gendisk *disk = bdev->bd_disk;
	if (bdev != bdev->bd_whole || p.pno <= 0)
		return -EINVAL;
	switch (a.op) {
	case BLKPG_ADD_PARTITION:
		return blkpg_add(bdev, disk, p);
	case BLKPG_DEL_PARTITION:
		return blkpg_delete(bdev, disk, p.pno);
	case BLKPG_RESIZE_PARTITION:
		return blkpg_resize(bdev, disk, p);
	default:
		return -EINVAL;
	}
}

int blkdev_reread_part(block_device *bdev)
{
	gendisk *disk = bdev->bd_disk;
	if (!disk_part_scan_enabled(disk) || bdev != bdev->bd_whole)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (!mutex_trylock(&bdev->bd_mutex))
		return -EBUSY;
	int ret = rescan_partitions(disk, bdev);
	mutex_unlock(&bdev->bd_mutex);
	return ret;
}

/* Discard, secure discard and zero-out of a byte range. */
int blk_range_ioctl(block_device *bdev, unsigned mode, unsigned cmd, const u64 *uarg)
{
	if (!(mode & FMODE_WRITE))
		return -EBADF;
	u64 range[2];
	if (user_read_block(range, uarg, sizeof(range)))
		return -EFAULT;
	u64 start = range[0], len = range[1];
	if ((start | len) & 511)
		return -EINVAL;
	start >>= 9;
	len >>= 9;
	if (start + len > u64(i_size_read(bdev->bd_inode) >> 9))
		return -EINVAL;
	if (cmd == BLKZEROOUT)
		return blkdev_issue_zeroout(bdev, start, len, GFP_KERNEL);
	return blkdev_issue_discard(bdev, start, len, GFP_KERNEL, cmd == BLKSECDISCARD ? BLKDEV_DISCARD_SECURE : 0);
}

int blkdev_getgeo(block_device *bdev, hd_geometry *ugeo)
{
	gendisk *disk = bdev->bd_disk;
	if (!ugeo)
		return -EINVAL;
	if (!disk->fops->getgeo)
		return -ENOTTY;
	hd_geometry geo;
	memset(&geo, 0, sizeof(geo));
	geo.start = (unsigned long)bdev->bd_part->start_sect;
	int ret = disk->fops->getgeo(bdev, &geo);
	if (ret)
		return ret;
	return user_write_block(ugeo, &geo, sizeof(geo)) ? -EFAULT : 0;
}

int blkdev_bszset(block_device *bdev, unsigned mode, const int *uarg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (!uarg)
		return -EINVAL;
	int n;
	if (user_read_value(n, uarg))
		return -EFAULT;
	if (mode & FMODE_EXCL)
		return set_blocksize(bdev, n);
	/* The change may not race a mount: hold the device exclusively for it. */
	bdgrab(bdev);
	if (blkdev_get(bdev, mode | FMODE_EXCL, &bdev))
		return -EBUSY;
	int ret = set_blocksize(bdev, n);
	blkdev_put(bdev, mode | FMODE_EXCL);
	return ret;
}

int blkdev_flsbuf(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	int ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	if (!unrecognised(ret))
		return ret;
	fsync_bdev(bdev);
	invalidate_bdev(bdev);
	return 0;
}

int blkdev_roset(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	int ret = __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	if (!unrecognised(ret))
		return ret;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	int n;
	if (user_read_value(n, reinterpret_cast<const int *>(arg)))
		return -EFAULT;
	set_device_ro(bdev, n);
	return 0;
}

unsigned logical_block_size(blk_queue *q)
{
	return q && q->limits.logical_block_size ? q->limits.logical_block_size : 512;
}

int alignment_offset(block_device *bdev, blk_queue *q)
{
	if (q->limits.misaligned)
		return -1;
	if (bdev != bdev->bd_whole)
		return int(bdev->bd_part->alignment_offset);
	return int(q->limits.alignment_offset);
}

} // namespace

int __blkdev_driver_ioctl(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	gendisk *disk = bdev->bd_disk;
	if (disk->fops->ioctl)
		return disk->fops->ioctl(bdev, mode, cmd, arg);
	return -ENOTTY;
}

int blkdev_ioctl(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	blk_queue *q = bdev_get_queue(bdev);
	backing_dev_info *bdi;
	u64 size;
	switch (cmd) {
	case BLKFLSBUF:
		return blkdev_flsbuf(bdev, mode, cmd, arg);
	case BLKROSET:
		return blkdev_roset(bdev, mode, cmd, arg);
	case BLKROGET:
		return put<int>(arg, bdev_read_only(bdev) != 0);
	case BLKRRPART:
		return blkdev_reread_part(bdev);
	case BLKGETSIZE:
		size = u64(i_size_read(bdev->bd_inode)) >> 9;
		if (size > 0xffffffffull)
			return -EFBIG;
		return put<unsigned long>(arg, (unsigned long)size);
	case BLKGETSIZE64:
		return put<u64>(arg, u64(i_size_read(bdev->bd_inode)));
	case BLKRASET:
	case BLKFRASET:
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		bdi = blk_get_backing_dev_info(bdev);
		if (!bdi)
			return -ENOTTY;
		bdi->ra_pages = unsigned(arg * 512) / PAGE_SIZE;
		return 0;
	case BLKRAGET:
	case BLKFRAGET:
		if (!arg)
			return -EINVAL;
		bdi = blk_get_backing_dev_info(bdev);
		if (!bdi)
			return -ENOTTY;
		return put<unsigned long>(arg, unsigned(bdi->ra_pages * PAGE_SIZE) / 512);
	case BLKSECTGET:
		return put<unsigned short>(arg, (unsigned short)q->limits.max_sectors);
	case BLKSSZGET:
		return put<int>(arg, int(logical_block_size(q)));
	case BLKPBSZGET:
		return put<unsigned>(arg, q->limits.physical_block_size);
	case BLKIOMIN:
		return put<unsigned>(arg, q->limits.io_min);
	case BLKIOOPT:
		return put<unsigned>(arg, q->limits.io_opt);
	case BLKALIGNOFF:
		return put<int>(arg, alignment_offset(bdev, q));
	case BLKDISCARDZEROES:
		return put<unsigned>(arg, blk_queue_flag(q, QUEUE_DISCARD) && q->limits.discard_zeroes_data);
	case BLKROTATIONAL:
		return put<unsigned short>(arg, !blk_queue_flag(q, QUEUE_NONROT));
	case BLKBSZGET:
		return put<int>(arg, int(block_size(bdev)));
	case BLKBSZSET:
		return blkdev_bszset(bdev, mode, reinterpret_cast<const int *>(arg));
	case BLKPG:
		return blkpg_ioctl(bdev, reinterpret_cast<const blkpg_ioctl_arg *>(arg));
	case BLKDISCARD:
	case BLKSECDISCARD:
	case BLKZEROOUT:
		return blk_range_ioctl(bdev, mode, cmd, reinterpret_cast<const u64 *>(arg));
	case HDIO_GETGEO:
		return blkdev_getgeo(bdev, reinterpret_cast<hd_geometry *>(arg));
	case BLKTRACESTART:
	case BLKTRACESTOP:
	case BLKTRACETEARDOWN:
	case BLKTRACESETUP:
		return -ENOTTY;
	default:
		return __blkdev_driver_ioctl(bdev, mode, cmd, arg);
	}
}
