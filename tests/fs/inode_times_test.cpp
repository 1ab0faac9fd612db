/*
 * Access-time rules (relative times, no-atime flags), modification-time
 * updates, set-id removal before a write, synchronous-write rules, and
 * the set-up of new and special inodes.
 */
#include <qarno/attr.h>
#include <qarno/capability.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include "tests/ktest/log_text.h"
#include "file_fixture.h"
#include "tree_fixture.h"
#include "tests/kernel/sleep_fixture.h"

using treet::caller;

namespace {

const super_operations no_sops = {};

/* An inode on a super block of second granularity, reached through a mount with the flags given. */
struct timed {
	// A mount, dentry, inode and super block linked by hand in one object, so the time rules run
	// without a real filesystem. What is not set stays zero.
	super_block sb = {};
	inode ino = {};
	dentry d = {};
	mount_record mnt = {};
	path p;
	timespec now;
	timed(unsigned long sb_flags, int mnt_flags, u16 mode = S_IFREG | 0644)
	{
		// Updates take and give back write access, which works with these queues; zeroed memory is
		// not a valid queue.
		init_waitqueue_head(&sb.s_writers.wait);
		init_waitqueue_head(&sb.s_writers.wait_unfrozen);
		sb.s_flags = sb_flags;
		// In nanoseconds, so times are cut to whole seconds. That agrees with the zero nanoseconds
		// in set() and lets the tests compare tv_sec alone.
		sb.s_time_gran = 1000000000;
		sb.s_op = &no_sops;
		ino.i_sb = &sb;
		ino.i_mode = mode;
		ino.i_op = &empty_iops;
		d.d_inode = &ino;
		mnt.mnt_count = 1;
		mnt.mnt.mnt_sb = &sb;
		mnt.mnt.mnt_flags = mnt_flags;
		p = { &mnt.mnt, &d };
		now = current_fs_time(&sb);
	}
	/* Times relative to now, in seconds. */
	void set(long atime, long mtime, long ctime)
	{
		ino.i_atime = { now.tv_sec + atime, 0 };
		ino.i_mtime = { now.tv_sec + mtime, 0 };
		ino.i_ctime = { now.tv_sec + ctime, 0 };
	}
	// Reports whether the stored time changed, not whether an update was tried; an access time
	// already equal to now gives false.
	bool touched()
	{
		timespec before = ino.i_atime;
		touch_atime(&p);
		return !timespec_equal(&before, &ino.i_atime);
	}
	static inline const inode_operations empty_iops = {};
};

} // namespace

KTEST(fs_inode_times, access_times_follow_the_relative_and_no_atime_rules)
{
	// The relative rows leave one reason at a time: 86401 seconds is just over a day with both
	// other times older still, and an access time equal to the modification time counts as
	// modified since.
	static const struct {
		const char *what;
		unsigned long sb_flags;
		int mnt_flags;
		u16 mode;
		unsigned i_flags;
		long atime, mtime, ctime; /* seconds from now */
		bool updated;
	} cases[] = {
		{ "strict: any older access time", 0, 0, S_IFREG, 0, -5, -10, -10, true },
		{ "already now", 0, 0, S_IFREG, 0, 0, -10, -10, false },
		{ "relative: newer than both, under a day", 0, MNT_RELATIME, S_IFREG, 0, -100, -200, -200, false },
		{ "relative: a day and a second old", 0, MNT_RELATIME, S_IFREG, 0, -86401, -90000, -90000, true },
		{ "relative: modified since", 0, MNT_RELATIME, S_IFREG, 0, -100, -100, -200, true },
		{ "relative: changed since", 0, MNT_RELATIME, S_IFREG, 0, -100, -200, -50, true },
		{ "inode no-atime", 0, 0, S_IFREG, S_NOATIME, -5, -10, -10, false },
		{ "read-only super block", MS_RDONLY, 0, S_IFREG, 0, -5, -10, -10, false },
		{ "super block no-atime", MS_NOATIME, 0, S_IFREG, 0, -5, -10, -10, false },
		{ "super block no-diratime: a directory", MS_NODIRATIME, 0, S_IFDIR, 0, -5, -10, -10, false },
		{ "super block no-diratime: a file", MS_NODIRATIME, 0, S_IFREG, 0, -5, -10, -10, true },
		{ "mount no-atime", 0, MNT_NOATIME, S_IFREG, 0, -5, -10, -10, false },
		{ "mount no-diratime: a directory", 0, MNT_NODIRATIME, S_IFDIR, 0, -5, -10, -10, false },
		{ "mount no-diratime: a file", 0, MNT_NODIRATIME, S_IFREG, 0, -5, -10, -10, true },
		{ "read-only mount: no write access", 0, MNT_READONLY, S_IFREG, 0, -5, -10, -10, false },
	};
	for (const auto &c : cases) {
		timed t(c.sb_flags, c.mnt_flags, c.mode | 0755);
		t.ino.i_flags = c.i_flags;
		t.set(c.atime, c.mtime, c.ctime);
		bool updated = t.touched();
		// Runs only on a mismatch; comparing the row's name with an empty string fails on purpose,
		// to put the name in the report.
		if (updated != c.updated)
			KT_EXPECT_STREQ(c.what, "");
		if (updated) {
			KT_EXPECT_EQ(t.ino.i_atime.tv_sec, t.now.tv_sec);
			KT_EXPECT_TRUE(t.ino.i_state & I_DIRTY_SYNC);
		}
		// Write access taken on the mount for the update must be given back, whether or not the
		// time was changed.
		KT_EXPECT_EQ(t.mnt.mnt_writers, 0);
	}
	/* A frozen filesystem keeps the old time, and the reader does not wait for the thaw. */
	timed t(0, 0);
	t.set(-5, -10, -10);
	t.sb.s_writers.frozen = SB_FREEZE_WRITE;
	KT_EXPECT_FALSE(t.touched());
	// Same times, now thawed: the update goes through, so the freeze alone had held it back.
	t.sb.s_writers.frozen = SB_UNFROZEN;
	KT_EXPECT_TRUE(t.touched());
}

namespace {

int update_calls, update_flags;
// Stands in for a filesystem's own update. It notes the selection, changes no time and returns an
// error the test can recognise.
int record_update(inode *, timespec *, int flags)
{
	update_calls++;
	update_flags = flags;
	return -EROFS;
}

} // namespace

KTEST(fs_inode_times, a_write_updates_only_the_times_that_differ)
{
	timed t(0, 0);
	file f = {};
	f.f_path = t.p;
	f.f_inode = &t.ino;
	// Only the access time is behind, and a write does not look at that.
	t.set(-5, 0, 0);
	KT_EXPECT_EQ(file_update_time(&f), 0);
	KT_EXPECT_EQ(t.ino.i_state, 0ul); /* nothing to do */
	// With versions on, a write raises the number from 0 to 1 even though both times already
	// match.
	t.sb.s_flags = MS_I_VERSION;
	KT_EXPECT_EQ(file_update_time(&f), 0);
	KT_EXPECT_EQ(t.ino.i_version, 1ull);
	t.sb.s_flags = 0;
	t.set(-5, -5, 0);
	KT_EXPECT_EQ(file_update_time(&f), 0);
	KT_EXPECT_EQ(t.ino.i_mtime.tv_sec, t.now.tv_sec);
	// Still 5 seconds behind: a modification does not count as an access.
	KT_EXPECT_EQ(t.ino.i_atime.tv_sec, t.now.tv_sec - 5);
	/* The filesystem's own update gets the selection, and its error is the result. */
	static const inode_operations own = { .update_time = record_update };
	t.ino.i_op = &own;
	t.set(-5, -5, -5);
	KT_EXPECT_EQ(file_update_time(&f), -EROFS);
	KT_EXPECT_EQ(update_flags, S_MTIME | S_CTIME);
	/* No write access through the mount, or S_NOCMTIME: no update, no error. */
	t.mnt.mnt.mnt_flags = MNT_READONLY;
	KT_EXPECT_EQ(file_update_time(&f), 0);
	// Cleared again so that the next check depends on S_NOCMTIME alone.
	t.mnt.mnt.mnt_flags = 0;
	t.ino.i_flags = S_NOCMTIME;
	KT_EXPECT_EQ(file_update_time(&f), 0);
	// Still the one call from above: the last two writes never reached record_update.
	KT_EXPECT_EQ(update_calls, 1);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inode_times, a_write_by_an_unprivileged_caller_drops_set_id_bits)
{
	// The set-user-ID bit always goes, set-group-ID only along with group execute. In 02745 the
	// group digit is 4, which lacks the execute bit, so nothing is removed.
	static const struct {
		u16 mode;
		u32 caps;
		int kill;
		u16 after;
	} cases[] = {
		{ 04755, 0, ATTR_KILL_SUID, 0755 },
		{ 06755, 0, ATTR_KILL_SUID | ATTR_KILL_SGID, 0755 },
		{ 02755, 0, ATTR_KILL_SGID, 0755 },
		{ 02745, 0, 0, 02745 }, /* set-group-ID without group execute: mandatory locking, kept */
		{ 06755, 1u << CAP_FSETID, 0, 06755 },
	};
	treet::tree t;
	for (const auto &c : cases) {
		dentry *d = t.make(t.root, "f", S_IFREG | 0644);
		inode *i = d->d_inode;
		i->i_mode = S_IFREG | c.mode;
		file f = {};
		f.f_path = t.at_path(d);
		f.f_inode = i;
		{
			// User 0 without capabilities still loses the bits: CAP_FSETID decides, not the user
			// number. The block ends this identity before the unlink.
			caller who(0, c.caps);
			KT_EXPECT_EQ(should_remove_suid(d), c.kill);
			// Removing the bits changes the inode's attributes, which needs its mutex held.
			mutex_lock(&i->i_mutex);
			KT_EXPECT_EQ(file_remove_suid(&f), 0);
			mutex_unlock(&i->i_mutex);
		}
		KT_EXPECT_EQ(i->i_mode, S_IFREG | c.after);
		// The extra reference keeps the dentry valid through the unlink; with the name gone the
		// next row can make "f" again.
		dget(d);
		KT_EXPECT_EQ(vfs_unlink(t.root->d_inode, d), 0);
		dput(d);
	}
	/* Directories keep theirs. */
	dentry *dir = t.make(t.root, "d", S_IFDIR | 0755);
	dir->d_inode->i_mode = S_IFDIR | 06755;
	KT_EXPECT_EQ(should_remove_suid(dir), 0);
	/* With MS_NOSEC, one successful pass marks the inode so later writes skip the test. */
	dentry *d = t.make(t.root, "n", S_IFREG | 0644);
	t.sb->s_flags |= MS_NOSEC;
	file f = {};
	f.f_path = t.at_path(d);
	f.f_inode = d->d_inode;
	mutex_lock(&d->d_inode->i_mutex);
	KT_EXPECT_EQ(file_remove_suid(&f), 0);
	KT_EXPECT_TRUE(d->d_inode->i_flags & S_NOSEC);
	// The mode is written directly, not through an attribute change, so the mark stays. That the
	// bit then survives shows the test was skipped.
	d->d_inode->i_mode = S_IFREG | 04755;
	KT_EXPECT_EQ(file_remove_suid(&f), 0);
	KT_EXPECT_EQ(d->d_inode->i_mode, S_IFREG | 04755);
	mutex_unlock(&d->d_inode->i_mutex);
	t.sb->s_flags &= ~MS_NOSEC;
}

KTEST(fs_inode_times, synchronous_writes)
{
	// The two plain synchronous flags hold for files as well; the directory ones, on the super
	// block or on the inode, make a difference for S_IFDIR alone.
	static const struct {
		unsigned long sb_flags;
		unsigned i_flags;
		u16 mode;
		bool sync;
	} cases[] = {
		{ 0, 0, S_IFREG, false },
		{ MS_SYNCHRONOUS, 0, S_IFREG, true },
		{ 0, S_SYNC, S_IFREG, true },
		{ MS_DIRSYNC, 0, S_IFREG, false },
		{ MS_DIRSYNC, 0, S_IFDIR, true },
		{ 0, S_DIRSYNC, S_IFREG, false },
		{ 0, S_DIRSYNC, S_IFDIR, true },
	};
	for (const auto &c : cases) {
		timed t(c.sb_flags, 0, c.mode);
		t.ino.i_flags = c.i_flags;
		KT_EXPECT_EQ(inode_needs_sync(&t.ino), c.sync);
	}
}

KTEST(fs_inode_times, special_inodes_get_their_openers)
{
	static const struct {
		u16 mode;
		const file_operations *fops;
		dev_t rdev; /* kept: only devices have a number */
	} cases[] = {
		{ S_IFCHR | 0600, &def_chr_fops, 0x100005 },
		{ S_IFBLK | 0600, &def_blk_fops, 0x100005 },
		{ S_IFIFO | 0600, &def_fifo_fops, 0 },
		{ S_IFSOCK | 0600, &bad_sock_fops, 0 },
	};
	for (const auto &c : cases) {
		timed t(0, 0);
		// The same number goes in for the four types, but only the character and block rows expect
		// to find it stored.
		init_special_inode(&t.ino, c.mode, 0x100005);
		KT_EXPECT_EQ(t.ino.i_mode, c.mode);
		KT_EXPECT_EQ(t.ino.i_fop, c.fops);
		KT_EXPECT_EQ(t.ino.i_rdev, c.rdev);
	}
	timed t(0, 0);
	strcpy(t.sb.s_id, "tfs");
	t.ino.i_ino = 42;
	static const file_operations mine = {};
	t.ino.i_fop = &mine;
	u64 mark = ring_mark();
	// A regular file is not special: the call logs the mode in octal, S_IFREG | 0644 being 100644,
	// and leaves the file operations as they were.
	init_special_inode(&t.ino, S_IFREG | 0644, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "init_special_inode: bogus i_mode (100644) for inode tfs:42\n"));
	KT_EXPECT_EQ(t.ino.i_fop, &mine);
}

KTEST(fs_inode_times, new_inodes_take_the_group_of_a_set_group_id_directory)
{
	timed dir(0, 0, S_IFDIR | 02775);
	dir.ino.i_gid = 77;
	caller who(500, 0);
	// A new directory below takes both the group 77 and the set-group-ID bit, so 0755 becomes
	// 02755 and the rule passes on downwards. A file takes only the group, and without a parent
	// the caller's 500 is used.
	static const struct {
		bool under_dir;
		u16 mode;
		u32 gid;
		u16 result;
	} cases[] = {
		{ true, S_IFDIR | 0755, 77, S_IFDIR | 02755 },
		{ true, S_IFREG | 0644, 77, S_IFREG | 0644 },
		{ false, S_IFDIR | 0755, 500, S_IFDIR | 0755 },
	};
	for (const auto &c : cases) {
		inode i = {};
		inode_init_owner(&i, c.under_dir ? &dir.ino : nullptr, c.mode);
		KT_EXPECT_EQ(i.i_uid, 500u);
		KT_EXPECT_EQ(i.i_gid, c.gid);
		KT_EXPECT_EQ(i.i_mode, c.result);
	}
	/* Not set-group-ID: the caller's group. */
	dir.ino.i_mode = S_IFDIR | 0775;
	inode i = {};
	inode_init_owner(&i, &dir.ino, S_IFDIR | 0755);
	KT_EXPECT_EQ(i.i_gid, 500u);
	KT_EXPECT_EQ(i.i_mode, S_IFDIR | 0755);
}

namespace {

inode *draining;
// Returns the count seen after waking, so a result of 0 proves that the wait did not end early.
long drain(void *)
{
	inode_dio_wait(draining);
	return draining->i_dio_count;
}

} // namespace

KTEST(fs_inode_times, size_changes_wait_for_direct_io_to_drain)
{
	using namespace sleept;
	timed t(0, 0);
	draining = &t.ino;
	inode_dio_wait(&t.ino); /* none in flight: at once */
	t.ino.i_dio_count = 2;
	thread *w = spawn(drain, nullptr);
	KT_EXPECT_FALSE(w->done);
	KT_EXPECT_EQ(w->task->state, TASK_UNINTERRUPTIBLE);
	// Takes the count from 2 to 1, which must not release the waiter; only the step to 0 does.
	inode_dio_done(&t.ino);
	settle();
	KT_EXPECT_FALSE(w->done); /* one still in flight */
	inode_dio_done(&t.ino);
	settle();
	KT_ASSERT_TRUE(w->done);
	KT_EXPECT_EQ(w->result, 0L);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_inode_times, readlink_touches_the_link_not_its_target)
{
	using namespace filet;
	treet::tree t;
	files_up up;
	user u;
	KT_ASSERT_EQ(call(4014, ustr("f"), S_IFREG | 0644, 0), 0l);  /* mknod */
	KT_ASSERT_EQ(call(4083, ustr("f"), ustr("l")), 0l);         /* symlink */
	inode *l = t.at("l", 0), *f = t.at("f");
	// Access time no newer than the other two, and long past, so that the relative rule would
	// allow an update as well.
	l->i_atime = f->i_atime = { 1, 0 };
	l->i_mtime = l->i_ctime = { 1, 0 };
	// The result is the length of the target "f", without a terminator.
	KT_EXPECT_EQ(call(4085, ustr("l"), ua(2048), 64), 1l);      /* readlink */
	KT_EXPECT_NE(l->i_atime.tv_sec, 1l);
	KT_EXPECT_EQ(f->i_atime.tv_sec, 1l);
}
