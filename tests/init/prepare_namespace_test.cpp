/*
 * The whole root mount, once per suite (it moves process 1's root): a
 * partition whose disk is added while the name is looked for, waited for with
 * "rootwait", mounted read-only after the read-write try is refused, and
 * made "/" in place of rootfs (which has no "dev" to mount devtmpfs on:
 * devtmpfs says so and the move goes on).
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/ramfs.h>
#include <qarno/root_dev.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "init/do_mounts.h"
#include "tests/ktest/log_text.h"
#include "tests/block/disk_fixture.h"
#include <qarno/workqueue.h>

namespace {

dentry *read_only_root(fs_type *t, int flags, const char *, void *data)
{
	if (!(flags & MS_RDONLY))
		return ERR_PTR<dentry>(-EACCES);
	return mount_nodev(t, flags, data, ramfs_fill_super);
}
fs_type root_fs = { .name = "ktroot_pn", .fs_flags = FS_REQUIRES_DEV, .mount = read_only_root, .kill_sb = kill_litter_super };

/* The disk, added 150 ms after the root mount started looking for it. */
diskt::tdisk late_disk;
delayed_work late_add;
void add_late_disk(work_item *) { add_disk(late_disk.gd); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, init_prepare_namespace, a_waited_for_partition_becomes_the_root)
{
	KT_ASSERT_EQ(register_filesystem(&root_fs), 0);
	static char names[] = "ktroot_pn";
	strlcpy(saved_root_name, "/dev/sda1", sizeof(saved_root_name));
	root_fs_names = names;
	root_wait = 1;
	late_disk = diskt::make("sda", 8, 16, &part_img_mbr);
	INIT_DELAYED_WORK(&late_add, add_late_disk);
	schedule_delayed_work(&late_add, 150);
	int flags = root_mountflags;
	root_mountflags &= ~int(MS_RDONLY);
	u64 mark = ring_mark();
	unsigned long start = jiffies;

	local_irq_enable();
	prepare_namespace();
	local_irq_disable();

	KT_EXPECT_TRUE(ring_logged_since(mark, "Waiting for root device /dev/sda1...\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "VFS: Mounted root (ktroot_pn filesystem) readonly on device 0:"));
	/* Looked for at once, after 100 ms and after 200 ms, when the disk had come. */
	KT_EXPECT_GE(jiffies - start, 200ul);
	KT_EXPECT_LT(jiffies - start, 300ul);
	KT_EXPECT_STREQ(root_device_name, "sda1");
	/* The new filesystem is "/" and the current directory; rootfs's files are out of sight. */
	stat st;
	KT_EXPECT_EQ(sys_newstat("/", &st), 0);
	KT_EXPECT_EQ(new_decode_dev(st.st_dev), ROOT_DEV);
	KT_EXPECT_EQ(MAJOR(ROOT_DEV), 0u);
	KT_EXPECT_EQ(sys_newstat(".", &st), 0);
	KT_EXPECT_EQ(new_decode_dev(st.st_dev), ROOT_DEV);
	KT_EXPECT_EQ(sys_access("/dev/console", 0), -ENOENT);
	KT_EXPECT_EQ(sys_access("/root", 0), -ENOENT);
	root_mountflags = flags;
}

namespace {

char flash_dev_name[32];
dentry *flash_root(fs_type *t, int flags, const char *dev_name, void *data)
{
	strlcpy(flash_dev_name, dev_name, sizeof(flash_dev_name));
	return mount_nodev(t, flags, data, ramfs_fill_super);
}
fs_type flash_fs = { .name = "ktroot_flash", .fs_flags = FS_REQUIRES_DEV, .mount = flash_root, .kill_sb = kill_litter_super };

/* prepare_namespace for root=root with rootfstype=ktroot_flash; the log's mark from before it. */
u64 prepare_flash_root(const char *root)
{
	static char names[] = "ktroot_flash";
	register_filesystem(&flash_fs);
	strlcpy(saved_root_name, root, sizeof(saved_root_name));
	root_fs_names = names;
	u64 mark = ring_mark();
	prepare_namespace();
	return mark;
}

} // namespace

/* A flash root names its volume itself: no disk is looked up, and the mount gets the name as it is. */
KTEST_AT(KT_STAGE_MOUNTS, init_prepare_namespace_flash, a_flash_volume_name_goes_to_the_mount_unchanged)
{
	u64 mark = prepare_flash_root("ubi0:rootfs");
	KT_EXPECT_STREQ(flash_dev_name, "ubi0:rootfs");
	KT_EXPECT_TRUE(ring_logged_since(mark, "VFS: Mounted root (ktroot_flash filesystem) on device 0:"));
	stat st;
	KT_EXPECT_EQ(sys_newstat("/", &st), 0);
	KT_EXPECT_EQ(new_decode_dev(st.st_dev), ROOT_DEV);
	KT_EXPECT_EQ(sys_access("/dev/console", 0), -ENOENT);
}

/* With no network root configured, root=/dev/nfs falls back to the floppy's node. */
KTEST_AT(KT_STAGE_MOUNTS, init_prepare_namespace_nfs, a_network_root_without_a_network_tries_the_floppy)
{
	u64 mark = prepare_flash_root("/dev/nfs");
	KT_EXPECT_TRUE(ring_logged_since(mark, "VFS: Unable to mount root fs via NFS, trying floppy.\n"
					       "VFS: Mounted root (ktroot_flash filesystem) on device 0:"));
	KT_EXPECT_STREQ(flash_dev_name, "/dev/root");
	KT_EXPECT_STREQ(root_device_name, "nfs");
}
