/*
 * Filesystem kinds and super blocks: registration and lookup by name,
 * the /proc/filesystems lines and sysfs(2), instances with their active
 * and passive references, a failed fill, sharing by mount_single,
 * anonymous device numbers, remount and the shrinker's shares.
 */
#include <qarno/backing-dev.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "tests/fs/testfs_fixture.h"
#include "tests/ktest/user_window.h"

using namespace fst;

namespace {

fs_type disk_fs = { .name = "diskfs", .fs_flags = FS_REQUIRES_DEV };
fs_type sub_fs = { .name = "subfs", .fs_flags = FS_HAS_SUBTYPE };
fs_type same_name = { .name = "testfs" };

/* The kinds registered, in order, as /proc/filesystems shows them. */
const char *proc_filesystems()
{
	static char buf[512];
	seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf) - 1;
	filesystems_proc_show(&m, nullptr);
	buf[m.count] = 0;
	return buf;
}

} // namespace

KTEST(fs_super, a_kind_registers_once_by_name_and_is_found_by_the_part_before_a_dot)
{
	KT_ASSERT_EQ(register_filesystem(&type), 0);
	KT_ASSERT_EQ(register_filesystem(&disk_fs), 0);
	KT_ASSERT_EQ(register_filesystem(&sub_fs), 0);
	/* "sysfs" comes first, then "rootfs" for the initial mount tree, "bdev" for block devices, then "proc", "tmpfs", "devtmpfs", "sockfs", "pipefs", "anon_inodefs", "rpc_pipefs" and, at their level, "devpts", "ramfs", "vfat", "nfs", "nfs4", "jffs2", "mtd_inodefs" and, at the late level, "ubifs". */
	const char *before = "nodev\tsysfs\nnodev\trootfs\nnodev\tbdev\nnodev\tproc\nnodev\ttmpfs\nnodev\tdevtmpfs\nnodev\tsockfs\nnodev\tpipefs\nnodev\tanon_inodefs\nnodev\trpc_pipefs\nnodev\tdevpts\nnodev\tramfs\n\tvfat\nnodev\tnfs\nnodev\tnfs4\nnodev\tjffs2\nnodev\tmtd_inodefs\nnodev\tubifs\nnodev\ttestfs\n\tdiskfs\nnodev\tsubfs\n";
	KT_EXPECT_STREQ(proc_filesystems(), before);

	/* Twice, or another record of a registered name: refused, the list as it was. */
	KT_EXPECT_EQ(register_filesystem(&type), -EBUSY);
	KT_EXPECT_EQ(register_filesystem(&disk_fs), -EBUSY);
	KT_EXPECT_EQ(register_filesystem(&same_name), -EBUSY);
	KT_EXPECT_STREQ(proc_filesystems(), before);

	KT_EXPECT_EQ(get_fs_type("diskfs"), &disk_fs);
	KT_EXPECT_EQ(get_fs_type("subfs.fuse"), &sub_fs);
	/* A kind without subtypes is not found through a dotted name. */
	KT_EXPECT_NULL(get_fs_type("diskfs.x"));
	KT_EXPECT_NULL(get_fs_type("disk"));

	char page[4096];
	KT_EXPECT_EQ(get_filesystem_list(page), int(strlen(before)));
	KT_EXPECT_MEMEQ(page, before, strlen(before));

	KT_EXPECT_EQ(unregister_filesystem(&disk_fs), 0);
	KT_EXPECT_EQ(unregister_filesystem(&disk_fs), -EINVAL);
	KT_EXPECT_STREQ(proc_filesystems(), "nodev\tsysfs\nnodev\trootfs\nnodev\tbdev\nnodev\tproc\nnodev\ttmpfs\nnodev\tdevtmpfs\nnodev\tsockfs\nnodev\tpipefs\nnodev\tanon_inodefs\nnodev\trpc_pipefs\nnodev\tdevpts\nnodev\tramfs\n\tvfat\nnodev\tnfs\nnodev\tnfs4\nnodev\tjffs2\nnodev\tmtd_inodefs\nnodev\tubifs\nnodev\ttestfs\nnodev\tsubfs\n");
	/* Unlinked, it may come back, at the end. */
	KT_EXPECT_EQ(register_filesystem(&disk_fs), 0);
	KT_EXPECT_STREQ(proc_filesystems(), "nodev\tsysfs\nnodev\trootfs\nnodev\tbdev\nnodev\tproc\nnodev\ttmpfs\nnodev\tdevtmpfs\nnodev\tsockfs\nnodev\tpipefs\nnodev\tanon_inodefs\nnodev\trpc_pipefs\nnodev\tdevpts\nnodev\tramfs\n\tvfat\nnodev\tnfs\nnodev\tnfs4\nnodev\tjffs2\nnodev\tmtd_inodefs\nnodev\tubifs\nnodev\ttestfs\nnodev\tsubfs\n\tdiskfs\n");
}

KTEST(fs_sysfs, the_call_counts_positions_and_copies_names)
{
	constexpr unsigned long BASE = 0x10000000;
	alignas(4096) static char user[4096];
	KT_ASSERT_EQ(ktest_map_user(BASE, user, sizeof(user)), 0);
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);

	/* Start-up registered "sysfs", at index 0, "rootfs", "bdev", "proc", "tmpfs", "devtmpfs", "sockfs", "pipefs", "anon_inodefs", "rpc_pipefs", "devpts", "ramfs", "vfat", "nfs", "nfs4", "jffs2", "mtd_inodefs" and, at the late level, "ubifs". */
	KT_EXPECT_EQ(sys_sysfs(3, 0, 0), 18L);
	register_filesystem(&type);
	register_filesystem(&sub_fs);
	KT_EXPECT_EQ(sys_sysfs(3, 0, 0), 20L);

	strcpy(user, "subfs");
	KT_EXPECT_EQ(sys_sysfs(1, BASE, 0), 19L);
	strcpy(user, "sub");
	KT_EXPECT_EQ(sys_sysfs(1, BASE, 0), long(-EINVAL));

	memset(user, 'x', 16);
	KT_EXPECT_EQ(sys_sysfs(2, 19, BASE), 0L);
	KT_EXPECT_MEMEQ(user, "subfs\0x", 7);
	KT_EXPECT_EQ(sys_sysfs(2, 20, BASE), long(-EINVAL));
	KT_EXPECT_EQ(sys_sysfs(2, 0, BASE + 8192), long(-EFAULT));
	KT_EXPECT_EQ(sys_sysfs(4, 0, 0), long(-EINVAL));

	set_addr_limit(old_limit);
	ktest_unmap_user();
}

KTEST(fs_super, an_instance_lives_while_active_and_its_record_while_passive)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	super_block *sb = m.sb;
	KT_EXPECT_EQ(sb->s_active, 1);
	KT_EXPECT_EQ(sb->s_count, 1);
	KT_EXPECT_EQ(sb->s_flags & (MS_ACTIVE | MS_BORN), MS_ACTIVE | MS_BORN);
	KT_EXPECT_STREQ(sb->s_id, "testfs");
	KT_EXPECT_EQ(MAJOR(sb->s_dev), 0u);
	KT_EXPECT_TRUE(listed(sb));
	KT_EXPECT_EQ(sb->s_bdi, &noop_backing_dev_info);
	/* s_umount is free again after mount_fs. */
	KT_EXPECT_TRUE(down_write_trylock(&sb->s_umount));
	up_write(&sb->s_umount);

	/* An internal user keeps it mounted past the mount's last reference. */
	__atomic_fetch_add(&sb->s_active, 1, __ATOMIC_RELAXED);
	deactivate_super(sb);
	KT_EXPECT_EQ(c.kill, 0);
	KT_EXPECT_EQ(sb->s_active, 1);

	/* A walker's passive reference keeps the record after the kill. */
	KT_ASSERT_EQ(grab_super_passive(sb), 1);
	up_read(&sb->s_umount);
	dput(m.root);
	deactivate_super(sb);
	m.sb = nullptr;
	KT_EXPECT_EQ(c.kill, 1);
	KT_EXPECT_EQ(c.put_super, 1);
	KT_EXPECT_TRUE(hlist_unhashed(&sb->s_instances));
	KT_EXPECT_FALSE(sb->s_flags & MS_ACTIVE);
	KT_EXPECT_TRUE(listed(sb));
	KT_EXPECT_EQ(grab_super_passive(sb), 0);
	KT_EXPECT_NULL(user_get_super(sb->s_dev));
	down_read(&sb->s_umount);
	drop_super(sb);
	KT_EXPECT_FALSE(listed(sb));
}

KTEST(fs_super, lookups_and_walks_see_only_live_instances)
{
	mounted a, b;
	super_block *found = user_get_super(b.sb->s_dev);
	KT_EXPECT_EQ(found, b.sb);
	KT_EXPECT_EQ(found->s_count, 2);
	drop_super(found);
	KT_EXPECT_EQ(b.sb->s_count, 1);

	static int seen;
	seen = 0;
	auto count = [](super_block *sb, void *) {
		if (sb->s_type == &type)
			seen++;
	};
	iterate_supers(count, nullptr);
	KT_EXPECT_EQ(seen, 2);
	seen = 0;
	iterate_supers_type(&type, count, nullptr);
	KT_EXPECT_EQ(seen, 2);

	dev_t dev = b.sb->s_dev;
	b.unmount();
	seen = 0;
	iterate_supers(count, nullptr);
	KT_EXPECT_EQ(seen, 1);
	KT_EXPECT_NULL(user_get_super(dev));
	KT_EXPECT_EQ(a.sb->s_count, 1);
}

KTEST(fs_super, a_failed_fill_leaves_no_instance_and_gives_its_number_back)
{
	dev_t first;
	KT_ASSERT_EQ(get_anon_bdev(&first), 0);
	free_anon_bdev(first);
	int before = 0;
	super_block *s;
	list_for_each_entry(s, &super_blocks, s_list)
		before++;

	c = {};
	c.fill_error = -EINVAL;
	dentry *root = mount_fs(&type, 0, "none", nullptr);
	KT_EXPECT_EQ(root, ERR_PTR<dentry>(-EINVAL));
	KT_EXPECT_EQ(c.fill, 1);
	KT_EXPECT_EQ(c.kill, 1);
	int after = 0;
	list_for_each_entry(s, &super_blocks, s_list)
		after++;
	KT_EXPECT_EQ(after, before);
	KT_EXPECT_TRUE(hlist_empty(&type.fs_supers));
	dev_t next;
	KT_ASSERT_EQ(get_anon_bdev(&next), 0);
	KT_EXPECT_EQ(next, first);
	free_anon_bdev(next);
}

KTEST(fs_super, anonymous_numbers_are_the_smallest_free)
{
	dev_t d[4];
	for (dev_t &x : d)
		KT_ASSERT_EQ(get_anon_bdev(&x), 0);
	for (int i = 1; i < 4; i++)
		KT_EXPECT_EQ(d[i], d[0] + i);
	free_anon_bdev(d[1]);
	free_anon_bdev(d[2]);
	dev_t x, y, z;
	KT_ASSERT_EQ(get_anon_bdev(&x), 0);
	KT_ASSERT_EQ(get_anon_bdev(&y), 0);
	KT_ASSERT_EQ(get_anon_bdev(&z), 0);
	KT_EXPECT_EQ(x, d[1]);
	KT_EXPECT_EQ(y, d[2]);
	KT_EXPECT_EQ(z, d[3] + 1);
}

namespace {

int remounts, remount_error;
unsigned long remount_flags_seen;

int test_remount(super_block *, int *flags, char *)
{
	remounts++;
	remount_flags_seen = *flags;
	*flags |= MS_SYNCHRONOUS | MS_NOUSER;
	return remount_error;
}

const super_operations remount_ops = { .evict_inode = evict_inode, .put_super = put_super, .remount_fs = test_remount };

int fill_single(super_block *sb, void *data, int silent)
{
	int err = fill(sb, data, silent);
	sb->s_op = &remount_ops;
	return err;
}

dentry *mount_single_fs(fs_type *t, int flags, const char *, void *data)
{
	return mount_single(t, flags, data, fill_single);
}

fs_type single_fs = { .name = "singlefs", .mount = mount_single_fs, .kill_sb = kill };

} // namespace

KTEST(fs_super, mount_single_shares_one_instance_and_reports_a_refused_remount)
{
	c = {};
	remounts = remount_error = 0;
	dentry *r1 = mount_fs(&single_fs, 0, "x", nullptr);
	KT_ASSERT_FALSE(IS_ERR(r1));
	dentry *r2 = mount_fs(&single_fs, MS_RDONLY, "x", nullptr);
	KT_ASSERT_EQ(r2, r1);
	KT_EXPECT_EQ(c.fill, 1);
	KT_EXPECT_EQ(r1->d_sb->s_active, 2);
	/* The remount changed only what a remount may: read-only and synchronous, not MS_NOUSER. */
	KT_EXPECT_EQ(remounts, 1);
	KT_EXPECT_EQ(remount_flags_seen, MS_RDONLY);
	KT_EXPECT_EQ(r1->d_sb->s_flags & (MS_RDONLY | MS_SYNCHRONOUS | MS_NOUSER), MS_RDONLY | MS_SYNCHRONOUS);

	/* Options the instance refuses fail the mount and leave the reference count as it was. */
	remount_error = -EINVAL;
	KT_EXPECT_EQ(mount_fs(&single_fs, 0, "x", nullptr), ERR_PTR<dentry>(-EINVAL));
	KT_EXPECT_EQ(r1->d_sb->s_active, 2);
	KT_EXPECT_TRUE(r1->d_sb->s_flags & MS_RDONLY);

	super_block *sb = r1->d_sb;
	dput(r2);
	deactivate_super(sb);
	KT_EXPECT_EQ(c.kill, 0);
	dput(r1);
	deactivate_super(sb);
	KT_EXPECT_EQ(c.kill, 1);
}

KTEST(fs_super, remount_refuses_a_frozen_instance_and_a_forced_one_goes_ahead)
{
	kt_expect_warning("do_remount_sb");
	remounts = 0;
	remount_error = -EIO;
	mounted m;
	m.sb->s_op = &remount_ops;
	down_write(&m.sb->s_umount);
	m.sb->s_writers.frozen = SB_FREEZE_COMPLETE;
	KT_EXPECT_EQ(do_remount_sb(m.sb, MS_RDONLY, nullptr, 0), -EBUSY);
	m.sb->s_writers.frozen = SB_UNFROZEN;
	KT_EXPECT_EQ(remounts, 0);
	KT_EXPECT_EQ(do_remount_sb(m.sb, MS_RDONLY, nullptr, 0), -EIO);
	KT_EXPECT_FALSE(m.sb->s_flags & MS_RDONLY);
	KT_EXPECT_EQ(do_remount_sb(m.sb, MS_RDONLY, nullptr, 1), 0);
	KT_EXPECT_TRUE(m.sb->s_flags & MS_RDONLY);
	up_write(&m.sb->s_umount);
}

KTEST(fs_super, the_shrinker_splits_a_scan_by_the_unused_counts)
{
	mounted m;
	/* Six unused dentries and no unused inode: the count is what is cached, weighed by the pressure. */
	dentry *kids[6];
	for (int i = 0; i < 6; i++) {
		char name[4] = { 'f', char('0' + i), 0 };
		kids[i] = m.child(m.root, name, 10 + i);
	}
	for (dentry *d : kids)
		dput(d);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 6);
	shrink_control sc = { GFP_KERNEL, 0 };
	/* (6 + 0 + 0 + 1) / 100 * 100 */
	KT_EXPECT_EQ(prune_super(&m.sb->s_shrink, &sc), 0);

	/* Without filesystem calls allowed, a scan does nothing. */
	sc = { GFP_NOFS, 100 };
	KT_EXPECT_EQ(prune_super(&m.sb->s_shrink, &sc), -1);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 6);

	/* A scan of 1 gives the dentries a share of 1 * 6 / 7 = 0: nothing goes (not the whole list). */
	sc = { GFP_KERNEL, 1 };
	prune_super(&m.sb->s_shrink, &sc);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 6);

	/* A scan of 7 prunes 6; they were referenced once, so this pass only ages them. */
	sc = { GFP_KERNEL, 7 };
	prune_super(&m.sb->s_shrink, &sc);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 6);
	prune_super(&m.sb->s_shrink, &sc);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 0);
}
