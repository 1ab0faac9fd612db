/*
 * devtmpfs: the thread's own namespace and root, nodes made and removed
 * for minimal device records (mode, owner, type, number, directories for
 * '!'), what the thread leaves alone, and mounting the one tree.
 */
#include <qarno/blkdev.h>
#include <qarno/dcache.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/shmem_fs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>
#include <qarno/nsproxy.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "drivers/base/base.h"
#include "tests/fs/tree_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

task_struct *kdevtmpfs()
{
	task_struct *t;
	list_for_each_entry(t, &init_task.tasks, tasks)
		if (!strcmp(t->comm, "kdevtmpfs"))
			return t;
	return nullptr;
}

/* A class whose devnode gives "qtest/<name>" and mode 0660 for devices named "q...". */
char *q_devnode(device *dev, umode_t *mode)
{
	if (dev_name(dev)[0] != 'q')
		return nullptr;
	if (mode)
		*mode = 0660;
	char *s = static_cast<char *>(kmalloc(32, GFP_KERNEL));
	strcpy(s, "qtest/");
	strcat(s, dev_name(dev));
	return s;
}
device_class qclass = { .name = "qtest", .devnode = q_devnode };

/* A minimal device record: class, number and name. */
struct qdev : device {
	qdev(device_class *c, dev_t number, const char *name) : device{}
	{
		cls = c;
		devt = number;
		init_name = name;
	}
};

/* The tree as user space sees it: devtmpfs mounted on /dev of a walk tree. */
struct dev_tree : treet::tree {
	dev_tree()
	{
		KT_EXPECT_EQ(mkdir("dev"), 0);
		KT_EXPECT_EQ(devtmpfs_mount("/dev"), 0);
	}
	~dev_tree()
	{
		path p;
		KT_ASSERT_EQ(kern_path("/dev", WALK_FOLLOW, &p), 0);
		mntt::umount(p.mnt);
		path_put(&p);
	}
	/* The inode at name, or null. */
	inode *node(const char *name) { return at(name, 0); }
	/* Removes a name as user space would: 0 or the error. */
	int remove(const char *name)
	{
		path parent;
		dentry *d = kern_path_locked(name, &parent);
		if (IS_ERR(d))
			return (int)PTR_ERR(d);
		inode *dir = parent.dentry->d_inode;
		int err = !d->d_inode ? -ENOENT : S_ISDIR(d->d_inode->i_mode) ? vfs_rmdir(dir, d) : vfs_unlink(dir, d);
		dput(d);
		mutex_unlock(&dir->i_mutex);
		path_put(&parent);
		return err;
	}
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_devtmpfs, the_thread_sees_only_its_own_mount_of_the_tree)
{
	task_struct *t = kdevtmpfs();
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_NE(t->nsproxy->mnt_ns, current->nsproxy->mnt_ns);
	KT_EXPECT_NE(t->fs, current->fs);
	KT_EXPECT_EQ(real_mount(t->fs->root.mnt)->mnt_ns, t->nsproxy->mnt_ns);
	super_block *sb = t->fs->root.mnt->mnt_sb;
	KT_EXPECT_STREQ(sb->s_type->name, "devtmpfs");
	KT_EXPECT_EQ(t->fs->root.dentry, sb->s_root);
	KT_EXPECT_EQ(t->fs->pwd.dentry, sb->s_root);
	KT_EXPECT_EQ(sb->s_root->d_inode->i_mode, S_IFDIR | 0755);
	/* A tmpfs instance with tmpfs's default limits. */
	KT_EXPECT_EQ(sb->s_magic, 0x01021994ul);
	KT_EXPECT_EQ(SHMEM_SB(sb)->max_blocks, totalram_pages / 2);
	KT_EXPECT_EQ(SHMEM_SB(sb)->max_inodes, totalram_pages / 2);
	/* Everyone else's root stays where it was, in its own namespace. */
	path root;
	get_fs_root(current->fs, &root);
	KT_EXPECT_STREQ(root.mnt->mnt_sb->s_type->name, "rootfs");
	KT_EXPECT_EQ(real_mount(root.mnt)->mnt_ns, current->nsproxy->mnt_ns);
	KT_EXPECT_EQ(root.mnt, &current->nsproxy->mnt_ns->root->mnt);
	path_put(&root);
	/* Every mount is the thread's instance. */
	fs_type *type = get_fs_type("devtmpfs");
	KT_ASSERT_NOT_NULL(type);
	dentry *again = mount_fs(type, 0, "devtmpfs", nullptr);
	KT_ASSERT_FALSE(IS_ERR(again));
	KT_EXPECT_EQ(again, sb->s_root);
	dput(again);
	deactivate_super(sb);
	put_filesystem(type);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_devtmpfs, nodes_take_the_devices_mode_type_and_number_and_go_with_them)
{
	dev_tree t;
	/* The sender's file-mode mask has no say. */
	current->fs->umask = 077;
	qdev plain(nullptr, MKDEV(240, 1), "a!b");
	qdev q(&qclass, MKDEV(240, 2), "q0");
	qdev disk(&block_class, MKDEV(8, 0), "sda");
	KT_ASSERT_EQ(devtmpfs_create_node(&plain), 0);
	KT_ASSERT_EQ(devtmpfs_create_node(&q), 0);
	KT_ASSERT_EQ(devtmpfs_create_node(&disk), 0);
	const struct {
		const char *name;
		u16 mode;
		dev_t rdev;
	} want[] = {
		{ "/dev/a", S_IFDIR | 0755, 0 },
		{ "/dev/a/b", S_IFCHR | 0600, MKDEV(240, 1) },
		{ "/dev/qtest", S_IFDIR | 0755, 0 },
		{ "/dev/qtest/q0", S_IFCHR | 0660, MKDEV(240, 2) },
		{ "/dev/sda", S_IFBLK | 0600, MKDEV(8, 0) },
	};
	for (const auto &w : want) {
		inode *i = t.node(w.name);
		if (!i || i->i_mode != w.mode)
			printk(KERN_ERR "case: %s\n", w.name);
		KT_ASSERT_NOT_NULL(i);
		KT_EXPECT_EQ(i->i_mode, w.mode);
		KT_EXPECT_EQ(i->i_rdev, w.rdev);
		KT_EXPECT_EQ(i->i_uid, 0u);
		KT_EXPECT_EQ(i->i_gid, 0u);
	}
	/* A name already there is the creation's error. */
	KT_EXPECT_EQ(devtmpfs_create_node(&disk), -EEXIST);

	/* Removal takes the directories made for the node with it. */
	KT_EXPECT_EQ(devtmpfs_delete_node(&plain), 0);
	KT_EXPECT_EQ(devtmpfs_delete_node(&q), 0);
	KT_EXPECT_EQ(devtmpfs_delete_node(&disk), 0);
	for (const auto &w : want)
		KT_EXPECT_NULL(t.node(w.name));
	KT_EXPECT_EQ(devtmpfs_delete_node(&disk), -ENOENT);
	current->fs->umask = 022;
}

/* A devnode callback whose name allocation fails while "failing" is set. */
static bool failing;
static char *failing_devnode(device *dev, umode_t *mode)
{
	return failing ? nullptr : q_devnode(dev, mode);
}
static device_class failing_class = { .name = "qfail", .devnode = failing_devnode };

KTEST_AT(KT_STAGE_MOUNTS, drivers_devtmpfs, a_node_goes_under_the_name_it_was_made_with)
{
	dev_tree t;
	/* No name from the callback: the device's own stands in, and is what goes. */
	qdev d(&failing_class, MKDEV(240, 8), "q1");
	failing = true;
	KT_ASSERT_EQ(devtmpfs_create_node(&d), 0);
	failing = false;
	KT_ASSERT_NOT_NULL(t.node("/dev/q1"));
	KT_EXPECT_EQ(devtmpfs_delete_node(&d), 0);
	KT_EXPECT_NULL(t.node("/dev/q1"));
	KT_EXPECT_NULL(t.node("/dev/qtest"));
	/* And the other way round: made under the callback's name, removed when it cannot give one. */
	KT_ASSERT_EQ(devtmpfs_create_node(&d), 0);
	KT_ASSERT_NOT_NULL(t.node("/dev/qtest/q1"));
	failing = true;
	KT_EXPECT_EQ(devtmpfs_delete_node(&d), 0);
	failing = false;
	KT_EXPECT_NULL(t.node("/dev/qtest/q1"));
	KT_EXPECT_NULL(t.node("/dev/qtest"));
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_devtmpfs, what_user_space_made_or_replaced_stays)
{
	dev_tree t;
	/* A directory of user space's: the node in it goes, the directory stays (not the thread's). */
	KT_ASSERT_EQ(t.mkdir("/dev/mine"), 0);
	qdev in_mine(nullptr, MKDEV(240, 3), "mine!x");
	KT_ASSERT_EQ(devtmpfs_create_node(&in_mine), 0);
	KT_ASSERT_NOT_NULL(t.node("/dev/mine/x"));
	KT_EXPECT_EQ(devtmpfs_delete_node(&in_mine), 0);
	KT_EXPECT_NULL(t.node("/dev/mine/x"));
	KT_EXPECT_NOT_NULL(t.node("/dev/mine"));

	/* A node replaced by a file of the same name, or one of another number: left alone. */
	qdev c(nullptr, MKDEV(240, 4), "c");
	KT_ASSERT_EQ(devtmpfs_create_node(&c), 0);
	KT_ASSERT_EQ(t.remove("/dev/c"), 0);
	KT_ASSERT_EQ(t.create("/dev/c", 0644), 0);
	KT_EXPECT_EQ(devtmpfs_delete_node(&c), 0);
	inode *file = t.node("/dev/c");
	KT_ASSERT_NOT_NULL(file);
	KT_EXPECT_EQ(file->i_mode, S_IFREG | 0644);

	qdev other(nullptr, MKDEV(240, 5), "o");
	qdev same_name(nullptr, MKDEV(240, 6), "o");
	KT_ASSERT_EQ(devtmpfs_create_node(&other), 0);
	KT_EXPECT_EQ(devtmpfs_delete_node(&same_name), 0);
	inode *o = t.node("/dev/o");
	KT_ASSERT_NOT_NULL(o);
	KT_EXPECT_EQ(o->i_mode, S_IFCHR | 0600);
	KT_EXPECT_EQ(devtmpfs_delete_node(&other), 0);
	KT_EXPECT_NULL(t.node("/dev/o"));
	KT_EXPECT_EQ(t.remove("/dev/c"), 0);
	KT_EXPECT_EQ(t.remove("/dev/mine"), 0);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_devtmpfs, the_mount_option_turns_the_automatic_mount_off)
{
	const boot_option *opt = nullptr;
	for (const boot_option *o = __setup_start; o < __setup_end; o++)
		if (!strcmp(o->text, "devtmpfs.mount="))
			opt = o;
	KT_ASSERT_NOT_NULL(opt);
	treet::tree t;
	KT_ASSERT_EQ(t.mkdir("dev"), 0);
	char off[] = "0x0", on[] = "1";
	KT_EXPECT_EQ(opt->handler(off), 1);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(devtmpfs_mount("/dev"), 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "devtmpfs: mounted"));
	path p;
	KT_ASSERT_EQ(kern_path("/dev", WALK_FOLLOW, &p), 0);
	KT_EXPECT_STREQ(p.mnt->mnt_sb->s_type->name, "rootfs");
	path_put(&p);

	KT_EXPECT_EQ(opt->handler(on), 1);
	KT_EXPECT_EQ(devtmpfs_mount("/dev"), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "devtmpfs: mounted\n"));
	KT_ASSERT_EQ(kern_path("/dev", WALK_FOLLOW, &p), 0);
	KT_EXPECT_STREQ(p.mnt->mnt_sb->s_type->name, "devtmpfs");
	mntt::umount(p.mnt);
	path_put(&p);
	/* Mounting where there is nothing fails, and says so. */
	KT_EXPECT_EQ(devtmpfs_mount("/nowhere"), -ENOENT);
	KT_EXPECT_TRUE(ring_logged_since(mark, "devtmpfs: error mounting -2\n"));
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_devtmpfs, a_second_start_is_refused_and_leaves_the_thread_serving)
{
	u64 mark = ring_mark();
	KT_EXPECT_EQ(devtmpfs_init(), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "devtmpfs: unable to register devtmpfs type -16\n"));
	dev_tree t;
	qdev d(nullptr, MKDEV(240, 7), "still");
	KT_ASSERT_EQ(devtmpfs_create_node(&d), 0);
	KT_EXPECT_NOT_NULL(t.node("/dev/still"));
	KT_EXPECT_EQ(devtmpfs_delete_node(&d), 0);
	KT_EXPECT_NULL(t.node("/dev/still"));
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_devtmpfs, the_device_core_adds_and_removes_the_nodes_of_numbered_devices)
{
	dev_tree t;
	current->fs->umask = 077;
	device_class *cls = class_create(nullptr, "qdt");
	KT_ASSERT_FALSE(IS_ERR(cls));
	device *d = device_create(cls, nullptr, MKDEV(241, 1), nullptr, "x!y");
	device *none = device_create(cls, nullptr, 0, nullptr, "z!w");
	KT_ASSERT_FALSE(IS_ERR(d));
	KT_ASSERT_FALSE(IS_ERR(none));
	inode *dir = t.node("/dev/x"), *node = t.node("/dev/x/y");
	KT_ASSERT_NOT_NULL(dir);
	KT_ASSERT_NOT_NULL(node);
	KT_EXPECT_EQ(dir->i_mode, S_IFDIR | 0755);
	KT_EXPECT_EQ(node->i_mode, S_IFCHR | 0600);
	KT_EXPECT_EQ(node->i_rdev, MKDEV(241, 1));
	/* No number, no node. */
	KT_EXPECT_NULL(t.node("/dev/z"));
	device_destroy(cls, MKDEV(241, 1));
	device_unregister(none);
	KT_EXPECT_NULL(t.node("/dev/x/y"));
	KT_EXPECT_NULL(t.node("/dev/x"));
	class_destroy(cls);
	current->fs->umask = 022;
}
