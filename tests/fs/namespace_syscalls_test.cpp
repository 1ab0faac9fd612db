/*
 * The name, size and directory calls as user space makes them through the
 * o32 entry, on a fresh "rootfs" instance that is the caller's root and
 * working directory: the rules of each call as one table, then what the
 * successful ones leave behind.
 */
#include <qarno/capability.h>
#include <qarno/fs_struct.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/mount_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;
using treet::caller;

namespace {

enum : u32 {
	NR_LINK = 4009, NR_UNLINK = 4010, NR_CHDIR = 4012, NR_MKNOD = 4014, NR_RENAME = 4038, NR_MKDIR = 4039,
	NR_RMDIR = 4040, NR_CHROOT = 4061, NR_SYMLINK = 4083, NR_TRUNCATE = 4092, NR_FCHDIR = 4133,
	NR_TRUNCATE64 = 4211, NR_MKDIRAT = 4289, NR_MKNODAT = 4290, NR_UNLINKAT = 4294, NR_RENAMEAT = 4295,
	NR_LINKAT = 4296, NR_SYMLINKAT = 4297, NR_OPEN = 4005,
};
constexpr u32 FDCWD = (u32)AT_FDCWD;
constexpr u32 ALL = ~0u, NO_MKNOD = ~(1u << CAP_MKNOD), NO_SEARCH = ~(1u << CAP_DAC_READ_SEARCH),
	      NO_CHROOT = ~(1u << CAP_SYS_CHROOT);

u32 S(const char *s) { return user_string(s); }

/* /a/b, /a/f with a second name /h, the empty /d, and the link /l -> a/f. */
void grow()
{
	next_name = 0;
	KT_ASSERT_EQ(call(NR_MKDIR, S("a"), 0755), 0l);
	KT_ASSERT_EQ(call(NR_MKDIRAT, FDCWD, S("a/b"), 0755), 0l);
	KT_ASSERT_EQ(call(NR_MKNOD, S("a/f"), S_IFREG | 0644, 0), 0l);
	KT_ASSERT_EQ(call(NR_LINK, S("a/f"), S("h")), 0l);
	KT_ASSERT_EQ(call(NR_MKDIR, S("d"), 0755), 0l);
	KT_ASSERT_EQ(call(NR_SYMLINK, S("a/f"), S("l")), 0l);
}

/* The inode at name (not following a last link), or null; the tree pins it. */
inode *at(treet::tree &t, const char *name) { return t.at(name, 0); }

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_namespace_syscalls, rules_of_the_calls)
{
	const struct {
		const char *what;
		u32 caps;
		long (*run)();
		long want;
	} cases[] = {
		{ "mkdir over a name", ALL, [] { return call(NR_MKDIR, S("a"), 0755); }, -EEXIST },
		{ "mkdir with a trailing slash", ALL, [] { return call(NR_MKDIR, S("a/b/c/"), 0755); }, 0 },
		{ "mkdir below nothing", ALL, [] { return call(NR_MKDIR, S("x/y"), 0755); }, -ENOENT },
		{ "mkdir of a bad address", ALL, [] { return call(NR_MKDIR, 0x100, 0755); }, -EFAULT },
		{ "rmdir of a directory with children", ALL, [] { return call(NR_RMDIR, S("a")); }, -ENOTEMPTY },
		{ "rmdir of \".\"", ALL, [] { return call(NR_RMDIR, S("a/b/.")); }, -EINVAL },
		{ "rmdir of \"..\"", ALL, [] { return call(NR_RMDIR, S("a/b/..")); }, -ENOTEMPTY },
		{ "rmdir of \"/\"", ALL, [] { return call(NR_RMDIR, S("/")); }, -EBUSY },
		{ "rmdir of a file", ALL, [] { return call(NR_RMDIR, S("a/f")); }, -ENOTDIR },
		{ "rmdir of nothing", ALL, [] { return call(NR_RMDIR, S("nope")); }, -ENOENT },
		{ "rmdir with a trailing slash", ALL, [] { return call(NR_RMDIR, S("d/")); }, 0 },
		{ "unlink of a directory", ALL, [] { return call(NR_UNLINK, S("d")); }, -EISDIR },
		{ "unlink of \"/\"", ALL, [] { return call(NR_UNLINK, S("/")); }, -EISDIR },
		{ "unlink of a file with a trailing slash", ALL, [] { return call(NR_UNLINK, S("a/f/")); }, -ENOTDIR },
		{ "unlink of a directory with a trailing slash", ALL, [] { return call(NR_UNLINK, S("d/")); }, -EISDIR },
		{ "unlink of nothing with a trailing slash", ALL, [] { return call(NR_UNLINK, S("nope/")); }, -ENOENT },
		{ "unlink of a link removes the link", ALL, [] { return call(NR_UNLINK, S("l")); }, 0 },
		{ "unlinkat removing a directory", ALL, [] { return call(NR_UNLINKAT, FDCWD, S("d"), AT_REMOVEDIR); }, 0 },
		{ "unlinkat with another flag", ALL, [] { return call(NR_UNLINKAT, FDCWD, S("a/f"), 0x100); }, -EINVAL },
		{ "rename into its own subtree", ALL, [] { return call(NR_RENAME, S("a"), S("a/b/x")); }, -EINVAL },
		{ "rename onto its own ancestor", ALL, [] { return call(NR_RENAME, S("a/b"), S("a")); }, -ENOTEMPTY },
		{ "rename of a file with a trailing slash", ALL, [] { return call(NR_RENAME, S("a/f/"), S("g")); }, -ENOTDIR },
		{ "rename of a file to a trailing slash", ALL, [] { return call(NR_RENAME, S("a/f"), S("g/")); }, -ENOTDIR },
		{ "rename of a directory with trailing slashes", ALL, [] { return call(NR_RENAME, S("a/b/"), S("d2/")); }, 0 },
		{ "rename of \".\"", ALL, [] { return call(NR_RENAMEAT, FDCWD, S("a/."), FDCWD, S("x")); }, -EBUSY },
		{ "rename of nothing", ALL, [] { return call(NR_RENAME, S("nope"), S("x")); }, -ENOENT },
		{ "rename below nothing to a bad address", ALL, [] { return call(NR_RENAME, S("x/y"), 0x100); }, -ENOENT },
		{ "rename to a bad address", ALL, [] { return call(NR_RENAME, S("a/f"), 0x100); }, -EFAULT },
		{ "link to a directory", ALL, [] { return call(NR_LINK, S("a"), S("n")); }, -EPERM },
		{ "link over a name", ALL, [] { return call(NR_LINK, S("a/f"), S("d")); }, -EEXIST },
		{ "linkat with an unknown flag", ALL,
		  [] { return call(NR_LINKAT, FDCWD, S("a/f"), FDCWD, S("n"), 0x2); }, -EINVAL },
		{ "linkat by descriptor without read-and-search", NO_SEARCH,
		  [] { return call(NR_LINKAT, FDCWD, S("a/f"), FDCWD, S("n"), AT_EMPTY_PATH); }, -ENOENT },
		{ "linkat following a link", ALL,
		  [] { return call(NR_LINKAT, FDCWD, S("l"), FDCWD, S("n"), AT_SYMLINK_FOLLOW); }, 0 },
		{ "symlinkat over a name", ALL, [] { return call(NR_SYMLINKAT, S("x"), FDCWD, S("d")); }, -EEXIST },
		{ "mknod of a directory", ALL, [] { return call(NR_MKNOD, S("n"), S_IFDIR | 0755, 0); }, -EPERM },
		{ "mknod of an unknown type", ALL, [] { return call(NR_MKNOD, S("n"), 0xe000 | 0644, 0); }, -EINVAL },
		{ "mknod of type 0", ALL, [] { return call(NR_MKNOD, S("n"), 0644, 0); }, 0 },
		{ "mknod of a device without the capability", NO_MKNOD,
		  [] { return call(NR_MKNODAT, FDCWD, S("n"), S_IFCHR | 0600, 0x103); }, -EPERM },
		{ "mknod of a FIFO without it", NO_MKNOD, [] { return call(NR_MKNOD, S("n"), S_IFIFO | 0600, 0); }, 0 },
		{ "truncate of a directory", ALL, [] { return call(NR_TRUNCATE, S("a"), 0); }, -EISDIR },
		{ "truncate to a negative length", ALL, [] { return call(NR_TRUNCATE, S("a/f"), (u32)-1); }, -EINVAL },
		{ "truncate64 to a negative length", ALL, [] { return call(NR_TRUNCATE64, S("a/f"), 0, 0, 0x80000000); }, -EINVAL },
		{ "truncate of nothing", ALL, [] { return call(NR_TRUNCATE, S("nope"), 0); }, -ENOENT },
		{ "chdir to a file", ALL, [] { return call(NR_CHDIR, S("a/f")); }, -ENOTDIR },
		{ "chdir to a link to a file", ALL, [] { return call(NR_CHDIR, S("l")); }, -ENOTDIR },
		{ "chroot to a file", ALL, [] { return call(NR_CHROOT, S("a/f")); }, -ENOTDIR },
		{ "chroot without the capability", NO_CHROOT, [] { return call(NR_CHROOT, S("a")); }, -EPERM },
		{ "fchdir of no descriptor", ALL, [] { return call(NR_FCHDIR, 9); }, -EBADF },
	};
	for (const auto &c : cases) {
		treet::tree t;
		files_up up;
		user u;
		grow();
		long got;
		{
			caller who(0, c.caps);
			got = c.run();
		}
		if (got != c.want)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(got, c.want);
	}
}

KTEST_AT(KT_STAGE_CMDLINE, fs_namespace_syscalls, successful_calls_leave_the_tree_as_asked)
{
	treet::tree t;
	files_up up;
	user u;
	grow();
	inode *f = at(t, "a/f");
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(at(t, "h"), f);
	KT_EXPECT_EQ(f->i_nlink, 2u);

	/* The umask (022 here) comes off the mode; a device number is decoded from the user form. */
	KT_EXPECT_EQ(call(NR_MKDIR, S("m"), 0777), 0l);
	KT_EXPECT_EQ(at(t, "m")->i_mode, S_IFDIR | 0755);
	KT_EXPECT_EQ(call(NR_MKNOD, S("c"), S_IFCHR | 0666, 0x12345), 0l);
	KT_EXPECT_EQ(at(t, "c")->i_mode, S_IFCHR | 0644);
	KT_EXPECT_EQ(at(t, "c")->i_rdev, MKDEV(0x123, 0x45));
	KT_EXPECT_EQ(call(NR_MKNOD, S("c2"), S_IFBLK | 0600, 0x10203405), 0l);
	KT_EXPECT_EQ(at(t, "c2")->i_rdev, MKDEV(0x034, 0x10205));

	KT_EXPECT_EQ(call(NR_MKNOD, S("r"), 0640, 0), 0l); /* type 0: a regular file */
	KT_EXPECT_EQ(at(t, "r")->i_mode, S_IFREG | 0640);
	/* linkat by descriptor: an empty name is the open file itself. */
	long fd = call(NR_OPEN, S("a/f"), O_RDONLY, 0);
	KT_ASSERT_TRUE(fd >= 0);
	KT_EXPECT_EQ(call(NR_LINKAT, fd, S(""), FDCWD, S("byfd"), AT_EMPTY_PATH), 0l);
	KT_EXPECT_EQ(at(t, "byfd"), f);
	KT_EXPECT_EQ(call(NR_LINKAT, fd, S(""), FDCWD, S("byfd2"), 0), -ENOENT);
	KT_EXPECT_EQ(call(NR_UNLINK, S("byfd")), 0l);

	/* The link's text is stored as given, relative and dangling. */
	KT_EXPECT_EQ(call(NR_SYMLINKAT, S("../no/such"), FDCWD, S("dangling")), 0l);
	KT_EXPECT_STREQ(walkt::link_text(at(t, "dangling")).s, "../no/such");
	KT_EXPECT_NULL(t.at("dangling")); /* following it finds nothing */

	/* rename onto the other name of the same file changes nothing. */
	KT_EXPECT_EQ(call(NR_RENAME, S("a/f"), S("h")), 0l);
	KT_EXPECT_EQ(at(t, "a/f"), f);
	KT_EXPECT_EQ(at(t, "h"), f);
	/* rename of a directory to another parent; the old name is gone. */
	KT_EXPECT_EQ(call(NR_RENAMEAT, FDCWD, S("a/b"), FDCWD, S("d/b2")), 0l);
	KT_EXPECT_NULL(at(t, "a/b"));
	KT_EXPECT_NOT_NULL(at(t, "d/b2"));
	KT_EXPECT_EQ(at(t, "d")->i_nlink, 3u);
	/* unlink of one name leaves the other; rmdir of an empty directory. */
	KT_EXPECT_EQ(call(NR_UNLINK, S("h")), 0l);
	KT_EXPECT_EQ(f->i_nlink, 1u);
	KT_EXPECT_EQ(call(NR_RMDIR, S("d/b2")), 0l);
	KT_EXPECT_NULL(at(t, "d/b2"));

	/* truncate64 takes its length from the aligned pair after an unused word. */
	KT_EXPECT_EQ(call(NR_TRUNCATE64, S("l"), 0, 0x10, 0x1), 0l);
	KT_EXPECT_EQ(f->i_size, 0x100000010ll);
	KT_EXPECT_EQ(call(NR_TRUNCATE, S("a/f"), 7), 0l);
	KT_EXPECT_EQ(f->i_size, 7ll);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_namespace_syscalls, chdir_fchdir_and_chroot_move_only_what_they_say)
{
	treet::tree t;
	files_up up;
	user u;
	grow();
	fs_struct *fs = get_current()->fs;
	inode *a = at(t, "/a"), *b = at(t, "/a/b");

	KT_EXPECT_EQ(call(NR_CHDIR, S("a")), 0l);
	KT_EXPECT_EQ(fs->pwd.dentry->d_inode, a);
	KT_EXPECT_EQ(call(NR_MKDIR, S("rel"), 0755), 0l);
	KT_EXPECT_NOT_NULL(at(t, "/a/rel"));

	/* chroot leaves the working directory: relative names still start at /a. */
	KT_EXPECT_EQ(call(NR_CHROOT, S("/a/b")), 0l);
	KT_EXPECT_EQ(fs->root.dentry->d_inode, b);
	KT_EXPECT_EQ(fs->pwd.dentry->d_inode, a);
	KT_EXPECT_EQ(call(NR_MKDIR, S("/../top"), 0755), 0l); /* ".." stays at the new root */
	KT_EXPECT_NOT_NULL(at(t, "b/top"));
	KT_EXPECT_NOT_NULL(at(t, "rel"));

	/* fchdir takes descriptors opened path-only too; a file's is refused. */
	long dir = call(NR_OPEN, S("/"), O_PATH | O_DIRECTORY, 0);
	long file = call(NR_OPEN, S("f"), O_RDONLY, 0);
	KT_ASSERT_TRUE(dir >= 0 && file >= 0);
	KT_EXPECT_EQ(call(NR_FCHDIR, file), -ENOTDIR);
	KT_EXPECT_EQ(fs->pwd.dentry->d_inode, a);
	KT_EXPECT_EQ(call(NR_FCHDIR, dir), 0l);
	KT_EXPECT_EQ(fs->pwd.dentry->d_inode, b);
	KT_EXPECT_NOT_NULL(at(t, "top"));
}

KTEST_AT(KT_STAGE_MOUNTS, fs_namespace_syscalls, mount_points_stay_names_do_not_cross_mounts_and_read_only_mounts_refuse)
{
	treet::tree t;
	files_up up;
	{
		user u;
		grow();
	}
	vfsmount *m = walkt::new_instance();
	KT_ASSERT_EQ(mntt::add_mount(m, t.mnt, "d"), 0);
	{
		user u;
		next_name = 0;
		KT_EXPECT_EQ(call(NR_MKNOD, S("d/g"), S_IFREG | 0644, 0), 0l); /* made in the mount */
		KT_EXPECT_EQ(call(NR_RMDIR, S("d")), -EBUSY);
		KT_EXPECT_EQ(call(NR_RENAME, S("d"), S("e")), -EBUSY);
		KT_EXPECT_EQ(call(NR_RENAME, S("a/b"), S("d")), -EBUSY);
		KT_EXPECT_EQ(call(NR_LINK, S("a/f"), S("d/x")), -EXDEV);
		KT_EXPECT_EQ(call(NR_RENAME, S("a/f"), S("d/x")), -EXDEV);
		KT_EXPECT_EQ(call(NR_RENAME, S("d/g"), S("x")), -EXDEV);
		KT_EXPECT_EQ(call(NR_UNLINK, S("d/g")), 0l);
	}
	mntt::umount(m);
	user u;
	next_name = 0;
	KT_EXPECT_EQ(call(NR_RMDIR, S("d")), 0l);
	/* A read-only mount refuses every change of names and sizes. */
	t.mnt->mnt_flags |= MNT_READONLY;
	KT_EXPECT_EQ(call(NR_MKDIR, S("n"), 0755), -EROFS);
	KT_EXPECT_EQ(call(NR_UNLINK, S("a/f")), -EROFS);
	KT_EXPECT_EQ(call(NR_RMDIR, S("a/b")), -EROFS);
	KT_EXPECT_EQ(call(NR_RENAME, S("a/f"), S("x")), -EROFS);
	KT_EXPECT_EQ(call(NR_TRUNCATE, S("a/f"), 0), -EROFS);
	t.mnt->mnt_flags &= ~MNT_READONLY;
}
