/*
 * Filesystems on block devices (bdev_fs_fixture.h on the test disk of
 * gendisk_fixture.h): one instance per device however often it is
 * mounted, the device held exclusively by the filesystem kind while
 * mounted, read-only devices and frozen ones, and the unmount that
 * writes the device's cache and closes it.
 */
#include <qarno/block_device.h>
#include <qarno/buffer_head.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/syscalls.h>
#include <qarno/workqueue.h>
#include "tests/block/gendisk_fixture.h"
#include "tests/fs/bdev_fs_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

vfsmount *mount_on(const char *dev, int flags = 0) { return vfs_kern_mount(&bdfs::type, flags, dev, nullptr); }

long mount_error(vfsmount *m) { return IS_ERR(m) ? PTR_ERR(m) : 0; }

/* The record of the test disk, referenced for a look. */
struct peek {
	block_device *bdev = bdget(gdt::devt(0));
	~peek() { bdput(bdev); }
	block_device *operator->() { return bdev; }
};

} // namespace

KTEST(fs_mount_bdev, mounts_of_one_device_share_its_instance_until_the_last_goes)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	bdfs::fills = 0;
	vfsmount *m1 = mount_on("/bd0");
	KT_ASSERT_EQ(mount_error(m1), 0l);
	vfsmount *m2 = mount_on("/bd0");
	KT_ASSERT_EQ(mount_error(m2), 0l);
	super_block *sb = m1->mnt_sb;
	KT_EXPECT_EQ(m2->mnt_sb, sb);
	KT_EXPECT_EQ(bdfs::fills, 1);
	block_device *bdev = sb->s_bdev;
	KT_EXPECT_EQ(bdev->bd_dev, gdt::devt(0));
	KT_EXPECT_EQ(sb->s_dev, gdt::devt(0));
	KT_EXPECT_EQ(bdev->bd_super, sb);
	KT_EXPECT_STREQ(sb->s_id, "tdisk");
	KT_EXPECT_EQ(sb->s_blocksize, 4096ul);
	KT_EXPECT_EQ(sb->s_bdi, blk_get_backing_dev_info(bdev));
	KT_EXPECT_EQ(sb->s_mode, FMODE_READ | FMODE_WRITE | FMODE_EXCL);
	KT_EXPECT_TRUE(sb->s_flags & MS_NOSEC);
	/* One open, held by the kind: the second mount's open was closed again. */
	KT_EXPECT_EQ(bdev->bd_open_count, 1);
	KT_EXPECT_EQ(bdev->bd_holder, &bdfs::type);
	KT_EXPECT_EQ(bdev->bd_holder_count, 2);
	/* Another holder cannot have it; a read-only mount of the writable instance is refused. */
	int other;
	KT_EXPECT_EQ(PTR_ERR(blkdev_get_by_dev(gdt::devt(0), FMODE_READ | FMODE_EXCL, &other)), long(-EBUSY));
	KT_EXPECT_EQ(mount_error(mount_on("/bd0", MS_RDONLY)), long(-EBUSY));
	KT_EXPECT_EQ(bdev->bd_open_count, 1);

	/* Bytes left in the device's cache reach the disk at the unmount. */
	file *f = filp_open("/bd0", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(kernel_write(f, "unmount", 7, 100), 7);
	proct::close(f);
	KT_EXPECT_EQ(d.at(100)[0], 0);
	mntput(m2);
	KT_EXPECT_EQ(peek()->bd_super, sb);
	mntput(m1);
	KT_EXPECT_MEMEQ(d.at(100), "unmount", 7);
	KT_EXPECT_NULL(peek()->bd_super);
	KT_EXPECT_EQ(peek()->bd_open_count, 0);
	KT_EXPECT_NULL(peek()->bd_holder);
	KT_EXPECT_EQ(gdt::drv.opens, gdt::drv.releases);
	sys_unlink("/bd0");
}

KTEST(fs_mount_bdev, a_read_only_device_mounts_read_only_a_frozen_one_or_a_failed_fill_not_at_all)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	set_disk_ro(d.gd, 1);
	KT_EXPECT_EQ(mount_error(mount_on("/bd0")), long(-EACCES));
	KT_EXPECT_EQ(peek()->bd_open_count, 0);
	vfsmount *m = mount_on("/bd0", MS_RDONLY);
	KT_ASSERT_EQ(mount_error(m), 0l);
	KT_EXPECT_TRUE(m->mnt_sb->s_flags & MS_RDONLY);
	KT_EXPECT_EQ(m->mnt_sb->s_mode, FMODE_READ | FMODE_EXCL);
	mntput(m);
	set_disk_ro(d.gd, 0);

	/* A fill that fails leaves the device closed. */
	bdfs::fill_error = -EIO;
	KT_EXPECT_EQ(mount_error(mount_on("/bd0")), long(-EIO));
	bdfs::fill_error = 0;
	KT_EXPECT_EQ(peek()->bd_open_count, 0);
	KT_EXPECT_NULL(peek()->bd_holder);
	KT_EXPECT_NULL(peek()->bd_super);

	peek bdev;
	KT_EXPECT_NULL(freeze_bdev(bdev.bdev));
	KT_EXPECT_EQ(mount_error(mount_on("/bd0")), long(-EBUSY));
	KT_EXPECT_EQ(bdev->bd_open_count, 0);
	KT_EXPECT_EQ(thaw_bdev(bdev.bdev, nullptr), 0);
	m = mount_on("/bd0");
	KT_ASSERT_EQ(mount_error(m), 0l);
	mntput(m);
	KT_EXPECT_EQ(gdt::drv.opens, gdt::drv.releases);
	sys_unlink("/bd0");
}

KTEST(fs_mount_bdev, a_mounted_device_freezes_its_filesystem)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	vfsmount *m = mount_on("/bd0");
	KT_ASSERT_EQ(mount_error(m), 0l);
	block_device *bdev = m->mnt_sb->s_bdev;
	super_block *sb = freeze_bdev(bdev);
	KT_EXPECT_EQ(sb, m->mnt_sb);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	/* Nested: the same instance, frozen once. */
	KT_EXPECT_EQ(freeze_bdev(bdev), sb);
	KT_EXPECT_EQ(thaw_bdev(bdev, sb), 0);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KT_EXPECT_EQ(thaw_bdev(bdev, sb), 0);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	mntput(m);
	sys_unlink("/bd0");
}

/* The emergency thaw thaws a frozen device once and ends: thawing what is not frozen fails. */
KTEST(fs_mount_bdev, the_emergency_thaw_thaws_a_frozen_device_once)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	vfsmount *m = mount_on("/bd0");
	KT_ASSERT_EQ(mount_error(m), 0l);
	block_device *bdev = m->mnt_sb->s_bdev;
	KT_EXPECT_EQ(freeze_bdev(bdev), m->mnt_sb);
	u64 mark = ring_mark();
	emergency_thaw_all();
	flush_workqueue(system_wq);
	KT_EXPECT_EQ(logged_times(mark, "Emergency Thaw on tdisk\n"), 1);
	KT_EXPECT_EQ(logged_times(mark, "Emergency Thaw complete\n"), 1);
	KT_EXPECT_EQ(bdev->bd_fsfreeze_count, 0);
	KT_EXPECT_EQ(m->mnt_sb->s_writers.frozen, SB_UNFROZEN);
	mntput(m);
	sys_unlink("/bd0");
}

KTEST(fs_mount_bdev, block_sizes_of_an_instance)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	vfsmount *m = mount_on("/bd0");
	KT_ASSERT_EQ(mount_error(m), 0l);
	super_block *sb = m->mnt_sb;
	KT_EXPECT_EQ(sb_set_blocksize(sb, 1024), 1024);
	KT_EXPECT_EQ(sb->s_blocksize_bits, 10);
	KT_EXPECT_EQ(sb->s_bdev->bd_block_size, 1024u);
	KT_EXPECT_EQ(sb_set_blocksize(sb, 3000), 0);
	KT_EXPECT_EQ(sb->s_blocksize, 1024ul);
	/* The smallest is the queue's block. */
	d.rd->q->limits.logical_block_size = 2048;
	KT_EXPECT_EQ(sb_min_blocksize(sb, 512), 2048);
	KT_EXPECT_EQ(sb->s_blocksize_bits, 11);
	d.rd->q->limits.logical_block_size = 512;
	KT_EXPECT_EQ(sb_min_blocksize(sb, 512), 512);
	mntput(m);
	sys_unlink("/bd0");
}

KTEST(fs_mount_bdev, a_media_change_drops_what_it_can_and_reports_busy_inodes)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	vfsmount *m = mount_on("/bd0");
	KT_ASSERT_EQ(mount_error(m), 0l);
	block_device *bdev = m->mnt_sb->s_bdev;
	KT_EXPECT_EQ(check_disk_change(bdev), 0);
	KT_EXPECT_EQ(gdt::drv.revalidates, 0);
	gdt::drv.media_changed = 1;
	u64 mark = ring_mark();
	/* The mounted root is in use: busy. */
	KT_EXPECT_EQ(check_disk_change(bdev), 1);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "VFS: busy inodes on changed media or resized disk tdisk\n");
	KT_EXPECT_EQ(gdt::drv.revalidates, 1);
	KT_EXPECT_EQ(bdev->bd_rescan_pending, 1);
	gdt::drv.media_changed = 0;
	mntput(m);
	sys_unlink("/bd0");
}
