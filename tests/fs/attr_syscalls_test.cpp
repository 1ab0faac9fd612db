/*
 * The mode, owner and time calls through the o32 entry, on a fresh
 * "rootfs" instance that is the caller's root and working directory: who
 * may change what, which set-id bits go, and the times each form stores.
 */
#include <qarno/attr.h>
#include <qarno/capability.h>
#include <qarno/fsnotify.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;
using treet::caller;

namespace {

// The o32 table starts at 4000, so a number here is 4000 plus the index of the call. They are
// handed to call() with the arguments as 32-bit words, the way a program's registers would carry
// them.
enum : u32 {
	NR_OPEN = 4005, NR_MKNOD = 4014, NR_CHMOD = 4015, NR_LCHOWN = 4016, NR_UTIME = 4030, NR_MKDIR = 4039,
	NR_SYMLINK = 4083, NR_FCHMOD = 4094, NR_FCHOWN = 4095, NR_CHOWN = 4202, NR_UTIMES = 4267,
	NR_FCHOWNAT = 4291, NR_FUTIMESAT = 4292, NR_FCHMODAT = 4299, NR_UTIMENSAT = 4316,
};
// KEEP is -1 as a 32-bit word: as an owner or group it tells the chown calls to leave that id as
// it is. AT_FDCWD is negative too, hence the cast.
constexpr u32 FDCWD = (u32)AT_FDCWD, KEEP = ~0u;
// Capability masks hold one bit per capability, so a row can grant a single one and show that it
// alone makes the difference between -EPERM and success.
constexpr u32 NONE = 0, ALL = ~0u, CHOWN = 1u << CAP_CHOWN, FOWNER = 1u << CAP_FOWNER, FSETID = 1u << CAP_FSETID;
// Neither id is 0, so a caller running as ME gets no privilege from its uid, only from the
// capabilities its row lists.
constexpr u32 ME = 1000, OTHER = 2000;
// The two names grow() creates. Loops over both rely on the file coming first and the directory
// second.
const char *const both[] = { "f", "d" };

/* Two time records of utimensat, futimesat or utimes. */
u32 times(s32 a, s32 an, s32 m, s32 mn)
{
	// Two records of seconds and a fraction, access time first, in the 32-bit layout of o32. The
	// fraction is passed through unscaled: utimensat reads it as nanoseconds, futimesat and utimes
	// as microseconds. The result is the address to give the call.
	const s32 t[4] = { a, an, m, mn };
	return uput(t, sizeof(t));
}

/* The regular file f and the directory d with the given owner, group and mode bits. */
void grow(treet::tree &t, u16 mode, u32 uid, u32 gid, unsigned flags)
{
	// Made through the calls themselves, so this has to run before a test takes on a caller
	// without rights in the root directory.
	KT_ASSERT_EQ(call(NR_MKNOD, ustr("f"), S_IFREG | 0644, 0), 0l);
	KT_ASSERT_EQ(call(NR_MKDIR, ustr("d"), 0755), 0l);
	for (const char *n : both) {
		inode *i = t.at(n);
		// Written straight into the inode, because chmod and chown are what is being tested and
		// would apply their own rules to set-id bits. The type bits stay: 06755 on the file gives
		// S_IFREG | 06755.
		i->i_mode = (u16)((i->i_mode & S_IFMT) | mode);
		i->i_uid = uid;
		i->i_gid = gid;
		i->i_flags |= flags;
	}
}

} // namespace

// Each row sets up one file and one directory, makes one call as the given user, then checks both
// the result and the mode left behind. A refused call must leave the mode as it was. For the
// set-id rows, 06755 loses both bits and becomes 0755, while 06745 has no group execute (010), so
// its set-gid stays and only set-uid goes: 02745.
KTEST_AT(KT_STAGE_CMDLINE, fs_attr_syscalls, who_may_change_what_and_the_set_id_bits_that_go)
{
	const struct {
		const char *what;
		u16 mode;
		u32 uid, gid;
		unsigned flags; /* inode flags */
		// The identity and capability mask in force during the call only; the owner of the files
		// is uid and gid above.
		u32 who, caps;
		// A lambda without captures, so it fits a plain function pointer. Its strings, time
		// records and O_PATH descriptors are made when it runs, which must be after the row's
		// tree, file table and user memory exist.
		u32 (*run)();
		long want;
		const char *name; /* the file looked at after */
		u16 want_mode;    /* permission bits after; 0xffff: not looked at */
	} cases[] = {
		{ "chown to oneself clears set-uid and an effective set-gid", 06755, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_CHOWN, ustr("f"), ME, KEEP); }, 0, "f", 0755 },
		{ "chown keeps a set-gid without group execute", 06745, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_CHOWN, ustr("f"), KEEP, KEEP); }, 0, "f", 02745 },
		{ "chown of a directory keeps both", 06755, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_CHOWN, ustr("d"), ME, ME); }, 0, "d", 06755 },
		{ "chown with the capability clears them too", 06755, ME, ME, 0, 0, ALL,
		  [] { return (u32)call(NR_CHOWN, ustr("f"), OTHER, KEEP); }, 0, "f", 0755 },
		{ "chown to another user", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_CHOWN, ustr("f"), OTHER, KEEP); }, -EPERM, "f", 0644 },
		{ "chown of another's file to oneself", 0644, OTHER, OTHER, 0, ME, NONE,
		  [] { return (u32)call(NR_CHOWN, ustr("f"), ME, KEEP); }, -EPERM, "f", 0644 },
		{ "chown to a group the owner is not in", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_CHOWN, ustr("f"), KEEP, OTHER); }, -EPERM, "f", 0644 },
		{ "chown to another user with the capability", 0644, ME, ME, 0, ME, CHOWN,
		  [] { return (u32)call(NR_CHOWN, ustr("f"), OTHER, OTHER); }, 0, "f", 0644 },
		{ "fchownat with an unknown flag", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_FCHOWNAT, FDCWD, ustr("f"), ME, ME, 0x200); }, -EINVAL, "f", 0644 },
		{ "chown of an append-only file", 0644, ME, ME, S_APPEND, 0, ALL,
		  [] { return (u32)call(NR_CHOWN, ustr("f"), 0, 0); }, -EPERM, "f", 0644 },
		{ "fchown of no descriptor", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_FCHOWN, 9, ME, ME); }, -EBADF, "f", 0644 },
		{ "chmod set-gid outside the file's group", 0644, ME, OTHER, 0, ME, NONE,
		  [] { return (u32)call(NR_CHMOD, ustr("f"), 02755); }, 0, "f", 0755 },
		{ "chmod set-gid inside the file's group", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_CHMOD, ustr("f"), 02755); }, 0, "f", 02755 },
		{ "chmod set-gid outside the group with the capability", 0644, ME, OTHER, 0, ME, FSETID,
		  [] { return (u32)call(NR_CHMOD, ustr("f"), 02755); }, 0, "f", 02755 },
		{ "chmod of another's file", 0644, OTHER, OTHER, 0, ME, NONE,
		  [] { return (u32)call(NR_CHMOD, ustr("f"), 0600); }, -EPERM, "f", 0644 },
		{ "chmod of another's file with the file-owner capability", 0644, OTHER, OTHER, 0, ME, FOWNER,
		  [] { return (u32)call(NR_CHMOD, ustr("f"), 0600); }, 0, "f", 0600 },
		{ "chmod of an immutable file", 0644, ME, ME, S_IMMUTABLE, 0, ALL,
		  [] { return (u32)call(NR_CHMOD, ustr("f"), 0600); }, -EPERM, "f", 0644 },
		{ "chmod keeps only the permission bits", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_FCHMODAT, FDCWD, ustr("d"), S_IFREG | 01777); }, 0, "d", 01777 },
		{ "fchmod of no descriptor", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_FCHMOD, 9, 0600); }, -EBADF, "f", 0644 },
		{ "fchmod of a path-only descriptor", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_FCHMOD, (u32)call(NR_OPEN, ustr("f"), O_PATH, 0), 0600); }, -EBADF, "f", 0644 },
		{ "fchown of a path-only descriptor", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_FCHOWN, (u32)call(NR_OPEN, ustr("f"), O_PATH, 0), ME, ME); }, -EBADF, "f", 0644 },
		{ "utimensat of a path-only descriptor", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, (u32)call(NR_OPEN, ustr("f"), O_PATH, 0), 0, 0, 0); }, -EBADF, "f",
		  0644 },
		{ "fchownat of a path-only descriptor by its empty name", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_FCHOWNAT, (u32)call(NR_OPEN, ustr("f"), O_PATH, 0), ustr(""), KEEP, ME,
				       AT_EMPTY_PATH); }, 0, "f", 0644 },
		{ "utimensat leaving both times on nothing", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, FDCWD, ustr("nope"), times(0, UTIME_OMIT, 0, UTIME_OMIT), 0); }, 0,
		  "f", 0644 },
		{ "utimensat now and omit by a writer who is not the owner", 0666, OTHER, OTHER, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, FDCWD, ustr("f"), times(0, UTIME_NOW, 0, UTIME_OMIT), 0); }, -EPERM,
		  "f", 0666 },
		{ "utimensat both now by that writer", 0666, OTHER, OTHER, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, FDCWD, ustr("f"), times(0, UTIME_NOW, 0, UTIME_NOW), 0); }, 0, "f",
		  0666 },
		{ "utimensat without times by that writer", 0666, OTHER, OTHER, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, FDCWD, ustr("f"), 0, 0); }, 0, "f", 0666 },
		{ "utimensat without times by one who may not write", 0644, OTHER, OTHER, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, FDCWD, ustr("f"), 0, 0); }, -EACCES, "f", 0644 },
		{ "utimes without times on an immutable file", 0644, ME, ME, S_IMMUTABLE, 0, ALL,
		  [] { return (u32)call(NR_UTIMES, ustr("f"), 0); }, -EACCES, "f", 0644 },
		{ "utimes with times on an immutable file", 0644, ME, ME, S_IMMUTABLE, 0, ALL,
		  [] { return (u32)call(NR_UTIMES, ustr("f"), times(1, 0, 2, 0)); }, -EPERM, "f", 0644 },
		{ "utimensat of a billion nanoseconds", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, FDCWD, ustr("f"), times(1, 1000000000, 2, 0), 0); }, -EINVAL, "f",
		  0644 },
		{ "utimensat of -1 nanoseconds", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, FDCWD, ustr("f"), times(1, 0, 2, -1), 0); }, -EINVAL, "f", 0644 },
		{ "futimesat of a million microseconds", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_FUTIMESAT, FDCWD, ustr("f"), times(1, 0, 2, 1000000)); }, -EINVAL, "f", 0644 },
		{ "utimes of -1 microseconds", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMES, ustr("f"), times(1, -1, 2, 0)); }, -EINVAL, "f", 0644 },
		{ "utimensat with an unknown flag", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, FDCWD, ustr("f"), 0, 0x200); }, -EINVAL, "f", 0644 },
		{ "utimensat of a descriptor without following", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, 0, 0, 0, AT_SYMLINK_NOFOLLOW); }, -EINVAL, "f", 0644 },
		{ "utimensat of no descriptor", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, 9, 0, 0, 0); }, -EBADF, "f", 0644 },
		{ "utimensat of unreadable times", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIMENSAT, FDCWD, ustr("f"), 0x100, 0); }, -EFAULT, "f", 0644 },
		{ "utime of an unreadable record", 0644, ME, ME, 0, ME, NONE,
		  [] { return (u32)call(NR_UTIME, ustr("f"), ua(8190)); }, -EFAULT, "f", 0644 },
	};
	for (const auto &c : cases) {
		// Everything is built anew for each row, so descriptors, owners and flags of one row
		// cannot influence the next.
		treet::tree t;
		files_up up;
		user u;
		// Comes before the switch of caller below: the files are created with the test's own
		// rights, not with those of the row.
		grow(t, c.mode, c.uid, c.gid, c.flags);
		long got;
		{
			// The inner block limits the row's identity to the call; the checks and the cleanup
			// run after it has ended.
			caller who(c.who, c.caps);
			// run() hands back the raw 32-bit word; as a 32-bit long, 0xffffffff is -1 again and
			// compares equal to -EPERM.
			got = (long)c.run();
		}
		inode *i = t.at(c.name);
		// The expectations below print only values, so the row is named here first. 07777 takes in
		// set-uid, set-gid and sticky along with the nine access bits, and leaves out the file
		// type.
		if (got != c.want || (i->i_mode & 07777) != c.want_mode)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(got, c.want);
		KT_EXPECT_EQ(i->i_mode & 07777, (unsigned)c.want_mode);
		// Append-only and immutable files refuse to be unlinked, so the flags are taken off before
		// the tree is destroyed at the end of the pass.
		for (const char *n : both)
			t.at(n)->i_flags &= ~(S_APPEND | S_IMMUTABLE);
	}
}

namespace {

/* A file-capability attribute the inode carries until it is removed. */
constexpr char CAPS[] = "security.capability";
// One flag stands for the attribute on both the file and the directory, so a removal through
// either is seen on both.
bool has_caps;
// Holds the pointer it was given, not a copy of the name; null means that no removal was asked
// for.
const char *removed;

ssize_t caps_getxattr(dentry *, const char *name, void *, size_t)
{
	// A positive length is enough to say the attribute exists; the buffer is never written. Other
	// names, and this one once removed, answer -ENODATA.
	return has_caps && !strcmp(name, CAPS) ? 20 : -ENODATA;
}

int caps_removexattr(dentry *, const char *name)
{
	// The name is recorded rather than checked, and the test compares it afterwards.
	removed = name;
	has_caps = false;
	return 0;
}

} // namespace

/* chown of a file drops its file capabilities; a directory keeps them. */
KTEST_AT(KT_STAGE_CMDLINE, fs_attr_syscalls, chown_removes_the_file_capabilities_of_a_file)
{
	treet::tree t;
	files_up up;
	user u;
	grow(t, 0755, ME, ME, 0);
	// Static because the inodes keep pointing at these tables while the tree, declared first and
	// therefore destroyed last, is taken down.
	static inode_operations ops[2];
	for (int k = 0; k < 2; k++) {
		inode *i = t.at(both[k]);
		// Starts from the inode's own table so that its other operations keep working, and gives
		// each inode a separate copy, since a file and a directory need different ones. Inodes
		// elsewhere that share the original table are unaffected.
		ops[k] = *i->i_op;
		ops[k].getxattr = caps_getxattr;
		ops[k].removexattr = caps_removexattr;
		i->i_op = &ops[k];
	}
	caller who(0, ALL);
	has_caps = true;
	removed = nullptr;
	// The directory has to go first: has_caps is shared, and the chown of the file clears it.
	KT_EXPECT_EQ(call(NR_CHOWN, ustr("d"), OTHER, KEEP), 0l);
	KT_EXPECT_TRUE(has_caps);
	KT_EXPECT_EQ(call(NR_CHOWN, ustr("f"), OTHER, KEEP), 0l);
	KT_EXPECT_FALSE(has_caps);
	// Stops here if nothing was removed, as the string comparison needs a real pointer.
	KT_ASSERT_NOT_NULL(removed);
	KT_EXPECT_STREQ(removed, CAPS);
	// Dropping the attribute must not replace the change of owner itself.
	KT_EXPECT_EQ(t.at("f")->i_uid, OTHER);
}

// One tree is carried through all the steps, so later checks build on the ids and times that
// earlier calls left.
KTEST_AT(KT_STAGE_CMDLINE, fs_attr_syscalls, the_times_and_owners_each_form_stores)
{
	treet::tree t;
	files_up up;
	user u;
	grow(t, 0644, 0, 0, 0);
	KT_ASSERT_EQ(call(NR_SYMLINK, ustr("f"), ustr("l")), 0l);
	// The link is looked up without following it, so l is the inode of the link and f that of its
	// target.
	inode *f = t.at("f"), *l = t.at("l", 0);
	// Sets a known old time, so that a 5 seen afterwards means the call left that field alone.
	auto stamp = [&] { f->i_atime = f->i_mtime = f->i_ctime = { 5, 5 }; };
	// This clock moves in ticks. Comparing it for equality below needs it to stand still between
	// the call and the check.
	auto now = [] { return current_kernel_time(); };

	/* Both given: stored exactly, the change time now. */
	stamp();
	// Given the name of the link, yet f must change, since the call follows links by default.
	// 999999999 is the largest nanosecond count accepted; the table above has one more refused.
	KT_EXPECT_EQ(call(NR_UTIMENSAT, FDCWD, ustr("l"), times(100, 7, 200, 999999999), 0), 0l);
	KT_EXPECT_EQ(f->i_atime.tv_sec, 100l);
	KT_EXPECT_EQ(f->i_atime.tv_nsec, 7l);
	KT_EXPECT_EQ(f->i_mtime.tv_sec, 200l);
	KT_EXPECT_EQ(f->i_mtime.tv_nsec, 999999999l);
	KT_EXPECT_EQ(f->i_ctime.tv_sec, now().tv_sec);
	/* One left, the other now. */
	stamp();
	// The special values in the nanosecond field override the seconds, so the 9 must not show up
	// in the modification time.
	KT_EXPECT_EQ(call(NR_UTIMENSAT, FDCWD, ustr("f"), times(0, UTIME_OMIT, 9, UTIME_NOW), 0), 0l);
	KT_EXPECT_EQ(f->i_atime.tv_sec, 5l);
	KT_EXPECT_EQ(f->i_mtime.tv_sec, now().tv_sec);
	KT_EXPECT_EQ(f->i_mtime.tv_nsec, now().tv_nsec);
	/* Without following, the link's own times. */
	l->i_atime = { 5, 5 };
	KT_EXPECT_EQ(call(NR_UTIMENSAT, FDCWD, ustr("l"), times(300, 0, 300, 0), AT_SYMLINK_NOFOLLOW), 0l);
	KT_EXPECT_EQ(l->i_atime.tv_sec, 300l);
	/* Microseconds become nanoseconds; utime's record is whole seconds, access first. */
	KT_EXPECT_EQ(call(NR_FUTIMESAT, FDCWD, ustr("f"), times(11, 999999, 12, 1)), 0l);
	// 999999 microseconds times 1000, still short of a full second, so nothing carries into
	// tv_sec.
	KT_EXPECT_EQ(f->i_atime.tv_nsec, 999999000l);
	KT_EXPECT_EQ(f->i_mtime.tv_nsec, 1000l);
	const s32 ut[2] = { 21, 22 };
	KT_EXPECT_EQ(call(NR_UTIME, ustr("f"), uput(ut, sizeof(ut))), 0l);
	KT_EXPECT_EQ(f->i_atime.tv_sec, 21l);
	KT_EXPECT_EQ(f->i_mtime.tv_sec, 22l);
	// The futimesat step left 1000 here, so 0 shows that utime overwrites the fraction too.
	KT_EXPECT_EQ(f->i_mtime.tv_nsec, 0l);
	/* An open file by its descriptor and no name. */
	long fd = call(NR_OPEN, ustr("f"), O_RDONLY, 0);
	KT_ASSERT_TRUE(fd >= 0);
	// With a null name the descriptor itself is the target. The flags must then be 0: the table
	// above expects -EINVAL for AT_SYMLINK_NOFOLLOW in this form.
	KT_EXPECT_EQ(call(NR_UTIMENSAT, (u32)fd, 0, times(31, 0, 32, 0), 0), 0l);
	KT_EXPECT_EQ(f->i_mtime.tv_sec, 32l);

	/* chown to -1, -1 moves only the change time. */
	stamp();
	KT_EXPECT_EQ(call(NR_FCHOWN, (u32)fd, KEEP, KEEP), 0l);
	KT_EXPECT_EQ(f->i_uid, 0u);
	KT_EXPECT_EQ(f->i_gid, 0u);
	KT_EXPECT_EQ(f->i_mode, S_IFREG | 0644);
	KT_EXPECT_EQ(f->i_atime.tv_sec, 5l);
	KT_EXPECT_EQ(f->i_mtime.tv_sec, 5l);
	// stamp() had set this to 5, so the match shows the change time moved although both ids were
	// kept.
	KT_EXPECT_EQ(f->i_ctime.tv_nsec, now().tv_nsec);
	/* lchown changes the link, chown what it names. */
	KT_EXPECT_EQ(call(NR_LCHOWN, ustr("l"), 7, 8), 0l);
	KT_EXPECT_EQ(l->i_uid, 7u);
	// Still 0, so lchown stopped at the link; the chown that follows goes through it and sets 9 on
	// the file.
	KT_EXPECT_EQ(f->i_uid, 0u);
	KT_EXPECT_EQ(call(NR_CHOWN, ustr("l"), 9, KEEP), 0l);
	KT_EXPECT_EQ(f->i_uid, 9u);
	// The group from lchown is intact, so the chown by the link's name did not touch the link.
	KT_EXPECT_EQ(l->i_gid, 8u);
	/* fchownat on the open file with an empty name; fchmod through the descriptor. */
	KT_EXPECT_EQ(call(NR_FCHOWNAT, (u32)fd, ustr(""), KEEP, 3, AT_EMPTY_PATH), 0l);
	KT_EXPECT_EQ(f->i_gid, 3u);
	// The descriptor was opened with O_RDONLY: changing the mode depends on ownership, not on
	// write access through the descriptor.
	KT_EXPECT_EQ(call(NR_FCHMOD, (u32)fd, 0640), 0l);
	KT_EXPECT_EQ(f->i_mode, S_IFREG | 0640);
	/* A read-only mount refuses every change. */
	t.mnt->mnt_flags |= MNT_READONLY;
	KT_EXPECT_EQ(call(NR_CHMOD, ustr("f"), 0600), -EROFS);
	KT_EXPECT_EQ(call(NR_CHOWN, ustr("f"), 1, 1), -EROFS);
	KT_EXPECT_EQ(call(NR_UTIMES, ustr("f"), 0), -EROFS);
	// Makes the mount writable again before the tree is destroyed.
	t.mnt->mnt_flags &= ~MNT_READONLY;
}

// Checks only the mapping from changed attributes to event bits, with no file involved. Access and
// modification time together count as an attribute change, while either one alone reports an
// access or a modification. So size with access time gives FS_MODIFY | FS_ACCESS, and a change
// time by itself reports nothing.
KTEST(fs_attr, the_event_each_change_reports)
{
	const struct {
		unsigned valid;
		u32 mask;
	} cases[] = {
		{ ATTR_MODE | ATTR_CTIME, FS_ATTRIB },
		{ ATTR_UID | ATTR_GID | ATTR_CTIME, FS_ATTRIB },
		{ ATTR_SIZE | ATTR_MTIME | ATTR_CTIME, FS_MODIFY },
		{ ATTR_ATIME | ATTR_MTIME | ATTR_CTIME, FS_ATTRIB },
		{ ATTR_ATIME | ATTR_CTIME, FS_ACCESS },
		{ ATTR_MTIME | ATTR_CTIME, FS_MODIFY },
		{ ATTR_SIZE | ATTR_ATIME, FS_MODIFY | FS_ACCESS },
		{ ATTR_CTIME, 0 },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(fsnotify_change_mask(c.valid), c.mask);
}
