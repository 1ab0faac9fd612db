/*
 * Character-device nodes on a fresh "rootfs" tree that is the caller's
 * root for a scope (kernel buffers allowed as user addresses), opened
 * and used through the VFS as a system call would; devtmpfs on /dev of
 * that tree when a test asks for it.
 */
#pragma once

#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/uaccess.h>
#include "tests/fs/mount_fixture.h"
#include "tests/fs/tree_fixture.h"


namespace chardevt {

/* The number as mknod takes it from user space. */
inline unsigned user_dev(unsigned major, unsigned minor) { return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12); }

struct nodes : treet::tree {
	unsigned long old_limit = get_addr_limit();
	bool dev = false;
	nodes() { set_addr_limit(KERNEL_ADDR_LIMIT); }
	~nodes()
	{
		if (dev) {
			path p;
			if (!kern_path("/dev", WALK_FOLLOW, &p)) {
				mntt::umount(p.mnt);
				path_put(&p);
			}
		}
		set_addr_limit(old_limit);
	}
	/* devtmpfs on /dev: 0 or the error. */
	int mount_dev()
	{
		mkdir("dev");
		int err = devtmpfs_mount("/dev");
		dev = !err;
		return err;
	}
	/* The open file of a node for major:minor (made on first use), or the open's error as a pointer. */
	file *open(unsigned major, unsigned minor, unsigned flags = O_RDWR)
	{
		char name[16];
		snprintf(name, sizeof(name), "/c%u.%u", major, minor);
		sys_mknod(name, S_IFCHR | 0600, user_dev(major, minor));
		return filp_open(name, flags, 0);
	}
};

inline void close(file *f)
{
	filp_close(f, nullptr);
	task_work_run();
	flush_delayed_fput();
}

/* The open's error, or 0 after closing what it opened. */
inline long open_error(file *f)
{
	if (IS_ERR(f))
		return PTR_ERR(f);
	close(f);
	return 0;
}

} // namespace chardevt
