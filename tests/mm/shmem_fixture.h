/*
 * A tmpfs instance mounted on /t of a fresh tree (tests/fs/tree_fixture.h)
 * for one scope, with files opened, written and read by name; reads into
 * user memory through a user window, so holes stay holes.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/shmem_fs.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/task_work.h>
#include <qarno/uaccess.h>
#include "tests/fs/tree_fixture.h"
#include "tests/ktest/user_window.h"

namespace shmt {

/* A tmpfs instance attached nowhere, given a writable copy of the options (null: none): a mount or an error. */
inline vfsmount *new_instance(const char *options)
{
	static char data[128];
	fs_type *t = get_fs_type("tmpfs");
	vfsmount *m = vfs_kern_mount(t, 0, "tmpfs", options ? strcpy(data, options) : nullptr);
	put_filesystem(t);
	return m;
}

/* A page of one repeated byte. */
inline const char *bytes_of(char c)
{
	static char page_bytes[4096];
	memset(page_bytes, c, sizeof(page_bytes));
	return page_bytes;
}

/* Closes a file now rather than at the return to user space. */
inline void close(file *f)
{
	fput(f);
	task_work_run();
	flush_delayed_fput();
}

struct tmpfs {
	treet::tree t;
	vfsmount *mnt = nullptr;
	shmem_sb_info *sbinfo = nullptr;
	explicit tmpfs(const char *options = nullptr)
	{
		KT_EXPECT_EQ(t.mkdir("t", 0777), 0);
		mnt = new_instance(options);
		if (IS_ERR(mnt)) {
			mnt = nullptr;
			return;
		}
		dentry *d = t.lookup(t.root, "t");
		KT_EXPECT_EQ(mntt::add_mount_at(mnt, t.mnt, d), 0);
		dput(d);
		sbinfo = SHMEM_SB(mnt->mnt_sb);
	}
	~tmpfs()
	{
		if (mnt)
			mntt::umount(mnt);
	}
	file *open(const char *name, unsigned flags = O_RDWR | O_CREAT) { return filp_open(name, flags, 0644); }
	inode *at(const char *name) { return t.at(name); }
	kstatfs statfs()
	{
		kstatfs st = {};
		path p = { mnt, mnt->mnt_root };
		KT_EXPECT_EQ(vfs_statfs(&p, &st), 0);
		return st;
	}
};

/* A user window of two pages for reads that must not allocate. */
constexpr unsigned long UBASE = 0x10000000;
alignas(4096) inline char ubuf[8192];

struct user_reads {
	unsigned long old = get_addr_limit();
	user_reads()
	{
		KT_EXPECT_EQ(ktest_map_user(UBASE, ubuf, sizeof(ubuf)), 0);
		set_addr_limit(USER_ADDR_LIMIT);
	}
	~user_reads()
	{
		set_addr_limit(old);
		ktest_unmap_user();
	}
	/* len bytes at pos into the window's start. */
	ssize_t read(file *f, loff_t pos, size_t len)
	{
		memset(ubuf, 0x5a, sizeof(ubuf));
		return vfs_read(f, reinterpret_cast<char *>(UBASE), len, &pos);
	}
};

} // namespace shmt
