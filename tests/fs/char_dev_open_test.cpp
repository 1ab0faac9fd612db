/*
 * Opening character-device nodes as user space does, through the o32
 * entry, on a "rootfs" tree: the open reaches the driver of the node's
 * number, which keeps the device and its module pinned until the close,
 * and numbers without a driver, or with one going away, give ENXIO.
 */
#include <qarno/cdev.h>
#include <qarno/fdtable.h>
#include <qarno/ktest.h>
#include <qarno/module.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"
#include "tests/ktest/test_module.h"

using namespace filet;

namespace {

u32 S(const char *s) { return user_string(s); }

enum : u32 { NR_READ = 4003, NR_OPEN = 4005, NR_CLOSE = 4006, NR_MKNOD = 4014 };
constexpr u32 O_RDWR_ = 2;

/* The number as mknod takes it from user space. */
u32 user_dev(u32 major, u32 minor) { return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12); }

ktmod::counted drv_mod;
int opens, closes, open_error;
inode *opened;

int drv_open(inode *i, file *)
{
	opens++;
	opened = i;
	return open_error;
}

ssize_t drv_read(file *, char *buf, size_t count, loff_t *)
{
	if (count > 3)
		count = 3;
	return user_write_block(buf, "dev", count) ? -EFAULT : (ssize_t)count;
}

int drv_release(inode *, file *)
{
	closes++;
	return 0;
}

const file_operations drv_fops = { .owner = &drv_mod.mod, .read = drv_read, .open = drv_open, .release = drv_release };
const file_operations bare_fops = { .owner = &drv_mod.mod };

cdev drv;

/* The driver's cdev initialised, not added, on a tree whose nodes user space opens. */
struct driver_up {
	treet::tree t;
	files_up up;
	user u;
	driver_up()
	{
		next_name = 0;
		opens = closes = open_error = 0;
		opened = nullptr;
		drv_mod.live();
		cdev_init(&drv, &drv_fops);
		drv.owner = &drv_mod.mod;
	}
	/* A node made by mknod(2), or null. */
	inode *node(const char *name, u32 major, u32 minor)
	{
		if (call(NR_MKNOD, S(name), S_IFCHR | 0600, user_dev(major, minor)))
			return nullptr;
		return t.at(name);
	}
};

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_chrdev_open, an_open_reaches_the_driver_and_pins_it_until_close)
{
	driver_up d;
	KT_ASSERT_EQ(cdev_add(&drv, MKDEV(240, 0), 4), 0);
	inode *node = d.node("c", 240, 2);
	KT_ASSERT_NOT_NULL(node);
	KT_ASSERT_NOT_NULL(d.node("far", 240, 4));

	long fd = call(NR_OPEN, S("c"), O_RDWR_, 0);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(opens, 1);
	KT_EXPECT_EQ(opened, node);
	KT_EXPECT_EQ(fcheck_files(current->files, fd)->f_op, &drv_fops);
	KT_EXPECT_EQ(call(NR_READ, fd, ua(2048), 8), 3l);
	KT_EXPECT_MEMEQ(umem + 2048, "dev", 3);
	/* The inode caches its device; the open holds the device and, twice, the module (device and operations). */
	KT_EXPECT_EQ(node->i_cdev, &drv);
	KT_EXPECT_EQ(drv.kobj.kref, 2);
	KT_EXPECT_EQ(drv_mod.refs(), 2);
	long fd2 = call(NR_OPEN, S("c"), O_RDWR_, 0);
	KT_EXPECT_GE(fd2, 0l);
	KT_EXPECT_EQ(drv.kobj.kref, 3);
	KT_EXPECT_EQ(drv_mod.refs(), 4);
	KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
	KT_EXPECT_EQ(call(NR_CLOSE, fd2), 0l);
	KT_EXPECT_EQ(closes, 2);
	KT_EXPECT_EQ(drv.kobj.kref, 1);
	KT_EXPECT_EQ(drv_mod.refs(), 0);

	/* Outside the range: no driver. */
	KT_EXPECT_EQ(call(NR_OPEN, S("far"), O_RDWR_, 0), -ENXIO);
	/* Deleted: the last reference detaches the inode, and the number has no driver. */
	cdev_del(&drv);
	KT_EXPECT_NULL(node->i_cdev);
	KT_EXPECT_TRUE(list_empty(&drv.list));
	KT_EXPECT_EQ(call(NR_OPEN, S("c"), O_RDWR_, 0), -ENXIO);
	KT_EXPECT_EQ(opens, 2);
	KT_EXPECT_EQ(drv_mod.refs(), 0);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_chrdev_open, failed_opens_give_back_what_they_took)
{
	driver_up d;
	KT_ASSERT_EQ(cdev_add(&drv, MKDEV(241, 0), 1), 0);
	inode *node = d.node("c", 241, 0);
	KT_ASSERT_NOT_NULL(node);

	open_error = -EIO;
	KT_EXPECT_EQ(call(NR_OPEN, S("c"), O_RDWR_, 0), -EIO);
	KT_EXPECT_EQ(drv.kobj.kref, 1);
	KT_EXPECT_EQ(drv_mod.refs(), 0);
	KT_EXPECT_EQ(node->i_cdev, &drv); /* the cache stays */
	open_error = 0;

	/* A module going away: refused from the cache and by the lookup alike. */
	drv_mod.going(true);
	KT_EXPECT_EQ(call(NR_OPEN, S("c"), O_RDWR_, 0), -ENXIO);
	inode *node2 = d.node("c2", 241, 0);
	KT_ASSERT_NOT_NULL(node2);
	KT_EXPECT_EQ(call(NR_OPEN, S("c2"), O_RDWR_, 0), -ENXIO);
	KT_EXPECT_NULL(node2->i_cdev);
	drv_mod.going(false);
	KT_EXPECT_EQ(drv.kobj.kref, 1);
	KT_EXPECT_EQ(drv_mod.refs(), 0);
	KT_EXPECT_EQ(opens, 1);

	/* Operations without open: the open succeeds with them. */
	drv.ops = &bare_fops;
	long fd = call(NR_OPEN, S("c2"), O_RDWR_, 0);
	KT_EXPECT_GE(fd, 0l);
	KT_EXPECT_EQ(fcheck_files(current->files, fd)->f_op, &bare_fops);
	KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
	KT_EXPECT_EQ(drv_mod.refs(), 0);
	cdev_del(&drv);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_chrdev_open, a_registered_range_serves_its_operations_until_unregistered)
{
	driver_up d;
	int major = __register_chrdev(0, 0, 256, "drv", &drv_fops);
	/* The highest free dynamic major: 254 unless a driver took it at boot. */
	KT_ASSERT_GT(major, 0);
	/* A second claim of the range fails and leaves the first in place. */
	KT_EXPECT_EQ(__register_chrdev(major, 0, 256, "again", &drv_fops), -EBUSY);
	inode *node = d.node("c", major, 255);
	KT_ASSERT_NOT_NULL(node);
	long fd = call(NR_OPEN, S("c"), O_RDWR_, 0);
	KT_EXPECT_GE(fd, 0l);
	KT_EXPECT_EQ(opens, 1);
	KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
	__unregister_chrdev(major, 0, 256, "drv");
	KT_EXPECT_EQ(call(NR_OPEN, S("c"), O_RDWR_, 0), -ENXIO);
	KT_EXPECT_NULL(node->i_cdev);
	KT_EXPECT_EQ(drv_mod.refs(), 0);
	KT_EXPECT_EQ(register_chrdev(major, "again", &drv_fops), 0);
	unregister_chrdev(major, "again");
}
