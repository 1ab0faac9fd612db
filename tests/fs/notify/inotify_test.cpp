/*
 * inotify as user space sees it: the records every name, attribute and
 * open-file call leaves on watched directories and files, the record
 * layout, merging, the overflow record, watch numbering and removal, the
 * limits, unmount, and reads that fault.
 */
#include <qarno/cred.h>
#include <qarno/fcntl.h>
#include <qarno/ioctl.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/poll.h>
#include "tests/fs/notify/inotify_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/log_text.h"

using namespace inot;

namespace {

/* One expected record: the index of the watch (into the case's names), mask, name. */
struct want {
	// Zero is the first path watched and 1 the second; a check adds it to the first number or
	// looks it up in wds.
	int watch;
	// A zero mask ends a case's list, so an expected record must have at least one bit set.
	u32 mask;
	// Empty for a record about the watched object itself, which carries no name (len 0); read_recs
	// leaves such a name zeroed.
	const char *name;
};

constexpr u32 ALL = IN_ALL_EVENTS;

// The mode counts only when flags hold O_CREAT and the name is new; other opens ignore it.
long open_at(const char *name, u32 flags) { return call(NR_OPEN, S(name), flags, 0644); }

/* A thread that makes d/w in the test's tree once the test sleeps. */
treet::tree *shared_tree;
// Calls vfs_create directly instead of going through the o32 entry, so it needs neither the user
// window nor a descriptor table. The error becomes the thread's result, which the sleeping test
// checks after its read.
long make_w(void *)
{
	dentry *d = mntt::at(shared_tree->mnt, "d");
	dentry *w = shared_tree->lookup(d, "w");
	long err = vfs_create(d->d_inode, w, S_IFREG | 0644, true);
	dput(w);
	return err;
}

} // namespace

// The order of the records is part of what is checked. A watch on the file and one on its
// directory both hear a write, the directory's first and with the name, while chmod reports to the
// file's watch first.
KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, every_name_attribute_and_file_call_reports_its_records)
{
	static const struct {
		const char *what;
		// One or two paths; a null second entry ends the set-up loop, and no record may then use
		// index 1.
		const char *watches[2];
		// A plain function pointer, so the lambdas capture nothing and reach the tree by path
		// alone.
		void (*run)();
		// Unused entries are zeroed and their mask of 0 ends the list. The open, write, read and
		// close case fills all eight, so the count must also stop at the array's end.
		want recs[8];
	} cases[] = {
		{ "create by open", { "d" }, [] { call(NR_CLOSE, (u32)open_at("d/n", O_CREAT | O_WRONLY)); },
		  { { 0, IN_CREATE, "n" }, { 0, IN_OPEN, "n" }, { 0, IN_CLOSE_WRITE, "n" } } },
		{ "mknod", { "d" }, [] { call(NR_MKNOD, S("d/n"), S_IFREG | 0644, 0); }, { { 0, IN_CREATE, "n" } } },
		{ "mkdir", { "d" }, [] { call(NR_MKDIR, S("d/m"), 0755); }, { { 0, IN_CREATE | IN_ISDIR, "m" } } },
		{ "symlink", { "d" }, [] { call(NR_SYMLINK, S("f"), S("d/s")); }, { { 0, IN_CREATE, "s" } } },
		{ "link: the new name, and the file's link count", { "d", "d/f" },
		  [] { call(NR_LINK, S("d/f"), S("d/h")); }, { { 1, IN_ATTRIB, "" }, { 0, IN_CREATE, "h" } } },
		{ "unlink of a watched file", { "d", "d/f" }, [] { call(NR_UNLINK, S("d/f")); },
		  { { 1, IN_ATTRIB, "" }, { 1, IN_DELETE_SELF, "" }, { 1, IN_IGNORED, "" }, { 0, IN_DELETE, "f" } } },
		{ "rmdir of a watched directory", { "d", "d/e" }, [] { call(NR_RMDIR, S("d/e")); },
		  { { 1, IN_DELETE_SELF, "" }, { 1, IN_IGNORED, "" }, { 0, IN_DELETE | IN_ISDIR, "e" } } },
		{ "rename within a directory", { "d", "d/f" }, [] { call(NR_RENAME, S("d/f"), S("d/g")); },
		  { { 0, IN_MOVED_FROM, "f" }, { 0, IN_MOVED_TO, "g" }, { 1, IN_MOVE_SELF, "" } } },
		{ "rename of a directory to another", { "d", "o" }, [] { call(NR_RENAME, S("d/e"), S("o/e2")); },
		  { { 0, IN_MOVED_FROM | IN_ISDIR, "e" }, { 1, IN_MOVED_TO | IN_ISDIR, "e2" } } },
		{ "rename over a file", { "d" }, [] {
			  // Directory o is not watched here, so making o/t and moving it away leave nothing.
			  // The single record also shows that the replaced d/f gives its directory no
			  // IN_DELETE.
			  call(NR_MKNOD, S("o/t"), S_IFREG | 0644, 0);
			  call(NR_RENAME, S("o/t"), S("d/f"));
		  },
		  { { 0, IN_MOVED_TO, "f" } } },
		{ "chmod", { "d", "d/f" }, [] { call(NR_CHMOD, S("d/f"), 0600); },
		  { { 1, IN_ATTRIB, "" }, { 0, IN_ATTRIB, "f" } } },
		{ "utime to now", { "d" }, [] { call(NR_UTIME, S("d/f"), 0); }, { { 0, IN_ATTRIB, "f" } } },
		{ "truncate", { "d" }, [] { call(NR_TRUNCATE, S("d/f"), 10); }, { { 0, IN_MODIFY, "f" } } },
		{ "open, write, read and close", { "d", "d/f" }, [] {
			  long fd = open_at("d/f", O_RDWR);
			  call(NR_WRITE, (u32)fd, S("abc"), 3);
			  // The write left the position at 3, the end of the file; without going back the read
			  // would find no bytes to access.
			  call(NR_LSEEK, (u32)fd, 0, 0);
			  call(NR_READ, (u32)fd, ua(RBUF), 3);
			  call(NR_CLOSE, (u32)fd);
		  },
		  { { 0, IN_OPEN, "f" }, { 1, IN_OPEN, "" }, { 0, IN_MODIFY, "f" }, { 1, IN_MODIFY, "" },
		    { 0, IN_ACCESS, "f" }, { 1, IN_ACCESS, "" }, { 0, IN_CLOSE_WRITE, "f" }, { 1, IN_CLOSE_WRITE, "" } } },
		{ "a read-only open and close", { "d" }, [] { call(NR_CLOSE, (u32)open_at("d/f", O_RDONLY)); },
		  { { 0, IN_OPEN, "f" }, { 0, IN_CLOSE_NOWRITE, "f" } } },
		{ "an open of the directory itself", { "d" }, [] { call(NR_CLOSE, (u32)open_at("d", O_RDONLY)); },
		  { { 0, IN_OPEN | IN_ISDIR, "" }, { 0, IN_CLOSE_NOWRITE | IN_ISDIR, "" } } },
	};
	for (const auto &c : cases) {
		// Built anew for each case, so a file that one case unlinks or renames is there again for
		// the next.
		env e;
		long fd = init();
		KT_ASSERT_GE(fd, 0l);
		int wds[2] = { -1, -1 };
		for (int i = 0; i < 2 && c.watches[i]; i++)
			wds[i] = (int)watch(fd, c.watches[i], ALL);
		// The watches hold inodes by now and their path strings are no longer needed, so run may
		// write over them.
		e.names_again();
		c.run();
		rec got[8];
		// The descriptor does not block: a case that leaves no record gives -EAGAIN here and fails
		// the count, where a blocking one would hang.
		long n = read_recs(fd, got, 8);
		int nwant = 0;
		while (nwant < 8 && c.recs[nwant].mask)
			nwant++;
		if (n != nwant)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(n, (long)nwant);
		// Bounded by n as well, because entries of got past the records read are uninitialised; a
		// negative n skips the loop.
		for (int i = 0; i < nwant && i < n; i++) {
			const want &w = c.recs[i];
			// Printed before the expectations, which know the values but not which row of the
			// table they came from.
			if (got[i].wd != wds[w.watch] || got[i].mask != w.mask || strcmp(got[i].name, w.name))
				printk(KERN_ERR "case: %s, record %d: wd %d mask %x name \"%s\"\n", c.what, i, got[i].wd,
				       got[i].mask, got[i].name);
			KT_EXPECT_EQ(got[i].wd, wds[w.watch]);
			KT_EXPECT_EQ(got[i].mask, w.mask);
			KT_EXPECT_STREQ(got[i].name, w.name);
		}
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, a_rename_pairs_its_records_by_one_new_cookie)
{
	env e;
	long fd = init();
	KT_ASSERT_GE(fd, 0l);
	// IN_CREATE is asked for on d only, for the mkdir at the end; the renames need just IN_MOVE.
	int wd = (int)watch(fd, "d", IN_MOVE | IN_CREATE);
	KT_EXPECT_EQ((int)watch(fd, "o", IN_MOVE), wd + 1);
	e.names_again();
	// Out and back again, so each watch sees both halves: d gets from then to, o gets to then
	// from.
	KT_EXPECT_EQ(call(NR_RENAME, S("d/f"), S("o/f")), 0l);
	KT_EXPECT_EQ(call(NR_RENAME, S("o/f"), S("d/f")), 0l);
	rec r[4];
	KT_ASSERT_EQ(read_recs(fd, r, 4), 4l);
	// Here the index is added to wd, as the watch on o was given the next number after d's.
	const want order[] = { { 0, IN_MOVED_FROM, "f" }, { 1, IN_MOVED_TO, "f" }, { 1, IN_MOVED_FROM, "f" },
			       { 0, IN_MOVED_TO, "f" } };
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(r[i].wd, wd + order[i].watch);
		KT_EXPECT_EQ(r[i].mask, order[i].mask);
	}
	// Where the cookies start depends on the renames made before this test, so only "not zero" and
	// the distances between them are checked.
	KT_EXPECT_NE(r[0].cookie, 0u);
	KT_EXPECT_EQ(r[1].cookie, r[0].cookie);
	// One step per rename, not per record: the pair shares a value and the next pair has the value
	// after it.
	KT_EXPECT_EQ(r[2].cookie, r[0].cookie + 1);
	KT_EXPECT_EQ(r[3].cookie, r[2].cookie);
	/* Other records carry no cookie. */
	KT_EXPECT_EQ(call(NR_MKDIR, S("d/x"), 0755), 0l);
	KT_ASSERT_EQ(read_recs(fd, r, 1), 1l);
	KT_EXPECT_EQ(r[0].mask, IN_CREATE | IN_ISDIR);
	KT_EXPECT_EQ(r[0].cookie, 0u);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, records_pad_names_to_16_and_are_never_split)
{
	env e;
	long fd = init();
	KT_ASSERT_GE(fd, 0l);
	int wd = (int)watch(fd, "d", IN_CREATE | IN_ATTRIB);
	// An assertion, because the bytes compared below begin with this number.
	KT_ASSERT_EQ(wd, 1);
	KT_EXPECT_EQ(pending_bytes(fd), 0l);
	e.names_again();
	// 15 characters and a NUL fill 16 bytes exactly. The 16 characters of the next name leave no
	// room for the NUL, so its field grows to 32.
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/fifteen_chars__"), S_IFREG | 0644, 0), 0l);
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/sixteen_chars___"), S_IFREG | 0644, 0), 0l);
	KT_EXPECT_EQ(call(NR_CHMOD, S("d"), 0700), 0l);
	/* 16 + 16, 16 + 32, and 16 for the directory's own record. */
	KT_EXPECT_EQ(pending_bytes(fd), 96l);

	/* A buffer too small for the next record: -EINVAL, and nothing is taken. */
	KT_EXPECT_EQ(call(NR_READ, (u32)fd, ua(RBUF), 31), -EINVAL);
	/* Room for one and a half: the first record only. */
	memset(umem + RBUF, 0xee, 128);
	// Of the 60 bytes, 32 go to the first record; the 28 left cannot hold the second, which needs
	// 48, so the read stops there without an error.
	KT_EXPECT_EQ(call(NR_READ, (u32)fd, ua(RBUF), 60), 32l);
	// The little-endian layout: wd 1, mask 0x100 (IN_CREATE), cookie 0, len 16, then the name with
	// its NUL. The comparison fixes the order and width of the fields, which read_recs takes for
	// granted.
	static const u8 first[32] = { 1, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0,
				      'f', 'i', 'f', 't', 'e', 'e', 'n', '_', 'c', 'h', 'a', 'r', 's', '_', '_', 0 };
	KT_EXPECT_MEMEQ(umem + RBUF, first, sizeof(first));
	// The fill from the memset is still there, so nothing of the second record was written before
	// it was found not to fit.
	KT_EXPECT_EQ(umem[RBUF + 32], 0xee);
	// 96 less the 32 taken: 48 for the second record and 16 for the nameless one.
	KT_EXPECT_EQ(pending_bytes(fd), 64l);
	rec r[2];
	KT_ASSERT_EQ(read_recs(fd, r, 2), 2l);
	KT_EXPECT_EQ(r[0].len, 32u);
	KT_EXPECT_STREQ(r[0].name, "sixteen_chars___");
	// The memset put 0xee in this byte and in the last one of the field, and the 32-byte read did
	// not reach them, so the zeros come from this read's padding.
	KT_EXPECT_EQ(umem[RBUF + 16 + 16], 0); /* at least one NUL, then zeros to len */
	KT_EXPECT_EQ(umem[RBUF + 16 + 31], 0);
	KT_EXPECT_EQ(r[1].len, 0u);
	KT_EXPECT_EQ(r[1].mask, IN_ATTRIB | IN_ISDIR);
	KT_EXPECT_EQ(pending_bytes(fd), 0l);
	KT_EXPECT_EQ(read_recs(fd, r, 1), -EAGAIN);
	/* Other requests are not the descriptor's. */
	KT_EXPECT_EQ(call(NR_IOCTL, (u32)fd, 0x5401, ua(RBUF)), -ENOTTY);
	KT_EXPECT_EQ(call(NR_IOCTL, (u32)fd, FIONREAD, 0x100), -EFAULT);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, identical_records_in_a_row_merge)
{
	env e;
	long fd = init();
	KT_ASSERT_GE(fd, 0l);
	int wd = (int)watch(fd, "d/f", IN_MODIFY | IN_ACCESS);
	e.names_again();
	// The open itself leaves no record, since the watch asks only for IN_MODIFY and IN_ACCESS.
	long f = open_at("d/f", O_RDWR);
	KT_ASSERT_GE(f, 0l);
	// Placed once and used by every write, so the repeats take no more of the window.
	u32 buf = S("xyz");
	/* modify, modify, access, modify: three records. */
	call(NR_WRITE, (u32)f, buf, 1);
	// The same watch, mask and name as the record at the end of the queue, so no second one is
	// added.
	call(NR_WRITE, (u32)f, buf, 1);
	// Both writes moved the position to the end of the two-byte file; from 0 the read has a byte
	// to return.
	call(NR_LSEEK, (u32)f, 0, 0);
	call(NR_READ, (u32)f, ua(RBUF), 1);
	// The access record now stands at the end of the queue, so this modify is not joined to the
	// earlier one.
	call(NR_WRITE, (u32)f, buf, 1);
	rec r[4];
	KT_ASSERT_EQ(read_recs(fd, r, 4), 3l);
	KT_EXPECT_EQ(r[0].mask, IN_MODIFY);
	KT_EXPECT_EQ(r[1].mask, IN_ACCESS);
	KT_EXPECT_EQ(r[2].mask, IN_MODIFY);
	KT_EXPECT_EQ(r[2].wd, wd);
	/* Removal records never merge: two watches gone give two. */
	int wd2 = (int)watch(fd, "o", IN_CREATE);
	// The queue was emptied by the read above, so the next read finds the two removal records
	// alone.
	KT_EXPECT_EQ(call(NR_INOTIFY_RM_WATCH, (u32)fd, (u32)wd), 0l);
	KT_EXPECT_EQ(call(NR_INOTIFY_RM_WATCH, (u32)fd, (u32)wd2), 0l);
	KT_ASSERT_EQ(read_recs(fd, r, 4), 2l);
	KT_EXPECT_EQ(r[0].wd, wd);
	KT_EXPECT_EQ(r[0].mask, IN_IGNORED);
	KT_EXPECT_EQ(r[1].wd, wd2);
	KT_EXPECT_EQ(r[1].mask, IN_IGNORED);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, a_full_queue_ends_in_one_overflow_record)
{
	env e;
	int saved = inotify_max_queued_events;
	inotify_max_queued_events = 3;
	long fd = init();
	// Put back before anything can end the test early. The queue below still stops at 3, so a
	// descriptor keeps the limit that was in force when it was made.
	inotify_max_queued_events = saved;
	KT_ASSERT_GE(fd, 0l);
	int wd = (int)watch(fd, "d", IN_CREATE);
	e.names_again();
	static const char *const names[] = { "d/1", "d/2", "d/3", "d/4", "d/5", "d/6" };
	for (const char *n : names)
		KT_EXPECT_EQ(call(NR_MKNOD, S(n), S_IFREG | 0644, 0), 0l);
	// Three names of one character take 16 + 16 bytes each and the overflow record has no name:
	// 112. The creations of d/4 to d/6 share that one record.
	KT_EXPECT_EQ(pending_bytes(fd), 3 * 32l + 16);
	rec r[8];
	KT_ASSERT_EQ(read_recs(fd, r, 8), 4l);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(r[i].wd, wd);
		// The oldest records stay and the later ones are lost.
		KT_EXPECT_EQ(r[i].name[0], (char)('1' + i));
	}
	// The overflow belongs to no watch, hence -1 for its number.
	KT_EXPECT_EQ(r[3].wd, -1);
	KT_EXPECT_EQ(r[3].mask, IN_Q_OVERFLOW);
	KT_EXPECT_EQ(r[3].len, 0u);
	/* Drained: events queue again. */
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/7"), S_IFREG | 0644, 0), 0l);
	KT_ASSERT_EQ(read_recs(fd, r, 8), 1l);
	KT_EXPECT_STREQ(r[0].name, "7");
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, watches_are_numbered_upwards_and_changed_in_place)
{
	env e;
	long fd = init();
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(watch(fd, "d", IN_CREATE), 1l);
	KT_EXPECT_EQ(watch(fd, "o", IN_CREATE), 2l);
	/* The same inode by another name is the same watch; without IN_MASK_ADD the mask is replaced. */
	KT_EXPECT_EQ(watch(fd, "d/../d", IN_DELETE), 1l);
	e.names_again();
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/a"), S_IFREG | 0644, 0), 0l);
	KT_EXPECT_EQ(call(NR_UNLINK, S("d/a")), 0l);
	rec r[4];
	// Only the unlink is heard: the second call on this inode replaced IN_CREATE with IN_DELETE.
	KT_ASSERT_EQ(read_recs(fd, r, 4), 1l);
	KT_EXPECT_EQ(r[0].mask, IN_DELETE);
	KT_EXPECT_EQ(watch(fd, "d", IN_CREATE | IN_MASK_ADD), 1l);
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/a"), S_IFREG | 0644, 0), 0l);
	KT_EXPECT_EQ(call(NR_UNLINK, S("d/a")), 0l);
	// With IN_MASK_ADD the earlier IN_DELETE stays beside IN_CREATE, so both calls leave a record.
	KT_EXPECT_EQ(read_recs(fd, r, 4), 2l);

	/* Removal: its record, the number stays used. */
	KT_EXPECT_EQ(call(NR_INOTIFY_RM_WATCH, (u32)fd, 1), 0l);
	KT_ASSERT_EQ(read_recs(fd, r, 4), 1l);
	KT_EXPECT_EQ(r[0].wd, 1);
	KT_EXPECT_EQ(r[0].mask, IN_IGNORED);
	// Neither the freed 1 nor the 2 still in use: a new watch takes the number after the last one
	// given.
	KT_EXPECT_EQ(watch(fd, "d", IN_CREATE), 3l);
	KT_EXPECT_EQ(call(NR_INOTIFY_RM_WATCH, (u32)fd, 1), -EINVAL);

	/* One-shot: the event, then the removal record. */
	KT_EXPECT_EQ(watch(fd, "d", IN_CREATE | IN_ONESHOT), 3l);
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/b"), S_IFREG | 0644, 0), 0l);
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/c"), S_IFREG | 0644, 0), 0l);
	// The creation of d/b used the watch up, so d/c goes unheard; the two records are the event
	// and the removal.
	KT_ASSERT_EQ(read_recs(fd, r, 4), 2l);
	KT_EXPECT_EQ(r[0].mask, IN_CREATE);
	KT_EXPECT_STREQ(r[0].name, "b");
	KT_EXPECT_EQ(r[1].wd, 3);
	KT_EXPECT_EQ(r[1].mask, IN_IGNORED);

	/* A link is followed unless asked not to; IN_ONLYDIR wants a directory. */
	KT_EXPECT_EQ(watch(fd, "l", IN_ATTRIB), watch(fd, "d/f", IN_ATTRIB));
	long lw = watch(fd, "l", IN_ATTRIB | IN_DONT_FOLLOW);
	// The link's own inode gets its own watch. Number 4 went to d/f, which the two calls above
	// reached by either name.
	KT_EXPECT_EQ(lw, 5l);
	KT_EXPECT_EQ(watch(fd, "d/f", IN_ATTRIB | IN_ONLYDIR), -ENOTDIR);
	KT_EXPECT_EQ(watch(fd, "l", IN_ATTRIB | IN_DONT_FOLLOW | IN_ONLYDIR), -ENOTDIR);

	/* The highest number handed out, no new watch can be named; changing one still works. */
	constexpr int highest = 0x7fffffff;
	// Reaches into the group behind the descriptor, since counting up to the limit by adding
	// watches is out of the question. The reference from fget is held until the field is written.
	file *f = fget(unsigned(fd));
	KT_ASSERT_NOT_NULL(f);
	static_cast<fsnotify_group *>(f->private_data)->inotify_data.last_wd = highest - 1;
	fput(f);
	// The one-shot removed the watch on d, so this is a new one and takes last_wd + 1.
	KT_EXPECT_EQ(watch(fd, "d", IN_CREATE), (long)highest);
	int watches = current_cred()->user->inotify_watches;
	// Low numbers such as 1 are free again, yet the numbering does not wrap round to them.
	KT_EXPECT_EQ(watch(fd, "d/e", IN_CREATE), -ENOSPC);
	// A watch that gets no number must not stay charged to the user, or failed calls would use up
	// the limit.
	KT_EXPECT_EQ(current_cred()->user->inotify_watches, watches);
	KT_EXPECT_EQ(watch(fd, "d", IN_DELETE), (long)highest);
	KT_EXPECT_EQ(call(NR_INOTIFY_RM_WATCH, (u32)fd, (u32)highest), 0l);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, calls_refuse_bad_arguments)
{
	env e;
	long fd = init();
	KT_ASSERT_GE(fd, 0l);
	long other = open_at("d/f", O_RDONLY);
	KT_ASSERT_GE(other, 0l);
	// The calls are made while the array is being filled, in the order of the rows; the loop only
	// compares their results.
	const struct {
		const char *what;
		long got, want;
	} cases[] = {
		{ "init1 with another flag", init(0x1), -EINVAL },
		{ "a mask without an accepted bit", watch(fd, "d", 0x00100000), -EINVAL },
		{ "a descriptor that is not inotify", watch(other, "d", IN_CREATE), -EINVAL },
		{ "no descriptor", watch(99, "d", IN_CREATE), -EBADF },
		{ "a missing path", watch(fd, "nope", IN_CREATE), -ENOENT },
		{ "rm_watch of no watch", call(NR_INOTIFY_RM_WATCH, (u32)fd, 7), -EINVAL },
		{ "rm_watch on another file", call(NR_INOTIFY_RM_WATCH, (u32)other, 1), -EINVAL },
		{ "rm_watch of no descriptor", call(NR_INOTIFY_RM_WATCH, 99, 1), -EBADF },
	};
	for (const auto &c : cases) {
		if (c.got != c.want)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(c.got, c.want);
	}
	/* Read permission on the inode is needed. */
	KT_EXPECT_EQ(call(NR_CHMOD, S("d/f"), 0200), 0l);
	{
		treet::caller who(1000, 0);
		// Mode 0200 lets the owner write and nobody read, so a caller without root's privileges is
		// refused.
		KT_EXPECT_EQ(watch(fd, "d/f", IN_MODIFY), -EACCES);
	}
	/* The flags of init1 become the descriptor's. */
	long fd2 = init(IN_CLOEXEC | IN_NONBLOCK);
	KT_ASSERT_GE(fd2, 0l);
	// The two flags part ways: IN_CLOEXEC shows in the descriptor's flags and IN_NONBLOCK in the
	// open file's.
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)fd2, F_GETFD), (long)FD_CLOEXEC);
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)fd2, F_GETFL), (long)(O_RDONLY | O_NONBLOCK));
	long fd3 = call(NR_INOTIFY_INIT);
	KT_ASSERT_GE(fd3, 0l);
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)fd3, F_GETFD), 0l);
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)fd3, F_GETFL), (long)O_RDONLY);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, per_user_limits_give_emfile_and_enospc)
{
	env e;
	user_record *me = current_cred()->user;
	int saved_instances = inotify_max_user_instances, saved_watches = inotify_max_user_watches;
	// Relative to the present count, because the user may already hold instances; exactly two more
	// fit.
	inotify_max_user_instances = me->inotify_devs + 2;
	long a = init(), b = init();
	KT_EXPECT_GE(a, 0l);
	KT_EXPECT_GE(b, 0l);
	KT_EXPECT_EQ(init(), -EMFILE);
	KT_EXPECT_EQ(call(NR_CLOSE, (u32)b), 0l);
	// The close gave its instance back, so the limit that refused the third call admits this one.
	b = init();
	KT_EXPECT_GE(b, 0l);
	inotify_max_user_instances = saved_instances;

	/* Watches count over all the user's descriptors; changing one needs no new room. */
	inotify_max_user_watches = me->inotify_watches + 2;
	KT_EXPECT_EQ(watch(a, "d", IN_CREATE), 1l);
	KT_EXPECT_EQ(watch(b, "d", IN_CREATE), 1l);
	KT_EXPECT_EQ(watch(a, "o", IN_CREATE), -ENOSPC);
	KT_EXPECT_EQ(watch(a, "d", IN_DELETE), 1l);
	KT_EXPECT_EQ(call(NR_INOTIFY_RM_WATCH, (u32)b, 1), 0l);
	// Removing b's watch made the room. The number is 2, so the refused attempt before did not use
	// one up.
	KT_EXPECT_EQ(watch(a, "o", IN_CREATE), 2l);
	// A limit below what is in use takes no watch away; it only refuses new ones.
	inotify_max_user_watches = 0;
	KT_EXPECT_EQ(watch(b, "o", IN_CREATE), -ENOSPC);
	KT_EXPECT_EQ(watch(a, "o", IN_DELETE), 2l);
	inotify_max_user_watches = saved_watches;
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, unlinked_names_are_heard_unless_excluded)
{
	env e;
	long fd = init();
	KT_ASSERT_GE(fd, 0l);
	e.names_again();
	// Opened before the unlink, so the inode and its old name in d outlive the removal and can
	// still be written to.
	long f = open_at("d/f", O_RDWR);
	KT_ASSERT_GE(f, 0l);
	KT_EXPECT_EQ(call(NR_UNLINK, S("d/f")), 0l);
	u32 buf = S("x");
	const struct {
		u32 flag;
		long records;
	} cases[] = { { 0, 1 }, { IN_EXCL_UNLINK, 0 } };
	for (const auto &c : cases) {
		long wd = watch(fd, "d", IN_MODIFY | c.flag);
		KT_EXPECT_EQ(call(NR_WRITE, (u32)f, buf, 1), 1l);
		rec r[2];
		long n = read_recs(fd, r, 2);
		// An empty queue reads as -EAGAIN, which counts as no records here.
		KT_EXPECT_EQ(n < 0 ? 0 : n, c.records);
		if (n == 1)
			KT_EXPECT_STREQ(r[0].name, "f");
		KT_EXPECT_EQ(call(NR_INOTIFY_RM_WATCH, (u32)fd, (u32)wd), 0l);
		// Takes the IN_IGNORED record left by the removal, which would otherwise be counted in the
		// next round.
		read_recs(fd, r, 2);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, unmount_reports_every_watch_then_removes_it)
{
	env e;
	vfsmount *m = walkt::new_instance();
	// A second instance covers o, so that o and o/in lie on what is unmounted while d stays
	// outside it.
	KT_ASSERT_EQ(mntt::add_mount(m, e.t.mnt, "o"), 0);
	long fd = init();
	KT_ASSERT_GE(fd, 0l);
	e.names_again();
	KT_EXPECT_EQ(call(NR_MKNOD, S("o/in"), S_IFREG | 0644, 0), 0l);
	KT_EXPECT_EQ(watch(fd, "o", IN_CREATE), 1l);
	KT_EXPECT_EQ(watch(fd, "o/in", IN_MODIFY), 2l);
	KT_EXPECT_EQ(watch(fd, "d", IN_CREATE), 3l);
	// The unmount succeeds with two watches in place: a watch does not keep the mount busy.
	KT_EXPECT_EQ(call(NR_UMOUNT2, S("o"), 0), 0l);
	rec r[6];
	KT_ASSERT_EQ(read_recs(fd, r, 6), 4l);
	/* Each watched inode of the instance: the unmount record, then the removal. */
	bool seen[3] = {};
	// Steps by pairs. Which inode comes first is not fixed, so seen collects the numbers, and the
	// range check keeps a wrong one from indexing past the array.
	for (int i = 0; i < 4; i += 2) {
		KT_EXPECT_EQ(r[i].mask, IN_UNMOUNT);
		KT_EXPECT_EQ(r[i + 1].mask, IN_IGNORED);
		KT_EXPECT_EQ(r[i + 1].wd, r[i].wd);
		if (r[i].wd >= 1 && r[i].wd <= 2)
			seen[r[i].wd] = true;
	}
	KT_EXPECT_TRUE(seen[1] && seen[2]);
	/* The watch outside stays. */
	KT_EXPECT_EQ(call(NR_INOTIFY_RM_WATCH, (u32)fd, 3), 0l);
	// The unmount already removed this watch, so its number names nothing any more.
	KT_EXPECT_EQ(call(NR_INOTIFY_RM_WATCH, (u32)fd, 1), -EINVAL);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, a_fault_after_whole_records_keeps_the_rest)
{
	env e;
	long fd = init();
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(watch(fd, "d", IN_CREATE), 1l);
	e.names_again();
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/a"), S_IFREG | 0644, 0), 0l);
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/b"), S_IFREG | 0644, 0), 0l);
	/* The first record fits below the window's end; the second runs past it. */
	KT_EXPECT_EQ(call(NR_READ, (u32)fd, ua(8192 - 48), 64), 32l);
	// The buffer starts at 8144 and the header takes 16 bytes, so the name is at 8160. The first
	// record ends at 8176 and the second would need to reach 8208.
	KT_EXPECT_STREQ((const char *)umem + 8192 - 32, "a");
	rec r[2];
	KT_ASSERT_EQ(read_recs(fd, r, 2), 1l);
	KT_EXPECT_STREQ(r[0].name, "b");
	/* A fault on the first record gives -EFAULT and keeps it. */
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/c"), S_IFREG | 0644, 0), 0l);
	// Only 8 bytes of the window are left, less than a record's 16-byte header.
	KT_EXPECT_EQ(call(NR_READ, (u32)fd, ua(8192 - 8), 64), -EFAULT);
	KT_ASSERT_EQ(read_recs(fd, r, 2), 1l);
	KT_EXPECT_STREQ(r[0].name, "c");
}

/* Outside a test tree: /proc keeps the dentries it made after it is unmounted. */
KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, the_descriptor_polls_signals_and_shows_its_watches)
{
	files_up up;
	user u;
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	static const struct {
		const char *file, *text;
	} limits[] = {
		{ "/proc/sys/fs/inotify/max_user_instances", "128\n" },
		{ "/proc/sys/fs/inotify/max_user_watches", "8192\n" },
		{ "/proc/sys/fs/inotify/max_queued_events", "16384\n" },
	};
	char text[256];
	for (const auto &l : limits) {
		KT_EXPECT_GT(proct::read_file(l.file, text, sizeof(text)), 0l);
		KT_EXPECT_STREQ(text, l.text);
	}
	// There is no env here to start the name window afresh.
	next_name = 0;
	KT_ASSERT_EQ(call(NR_MKDIR, S("/nt"), 0755), 0l);
	KT_ASSERT_EQ(call(NR_MKNOD, S("/nt/f"), S_IFREG | 0644, 0), 0l);
	long fd = init();
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(watch(fd, "/nt", IN_CREATE | IN_ONESHOT), 1l);
	KT_EXPECT_EQ(watch(fd, "/nt/f", IN_MODIFY), 2l);
	// Has the layout of the user's pollfd, 8 bytes, so it can be copied into the window and back
	// as it is.
	struct {
		int fd;
		short events, revents;
	} p = { (int)fd, (short)(POLLIN | POLLRDNORM), 0 };
	memcpy(umem + RBUF, &p, sizeof(p));
	KT_EXPECT_EQ(call(NR_POLL, ua(RBUF), 1, 0), 0l);
	char name[48];
	snprintf(name, sizeof(name), "/proc/self/fdinfo/%ld", fd);
	KT_EXPECT_GT(proct::read_file(name, text, sizeof(text)), 0l);
	path d, f;
	KT_ASSERT_EQ(kern_path("/nt", 0, &d), 0);
	KT_ASSERT_EQ(kern_path("/nt/f", 0, &f), 0);
	inode *di = d.dentry->d_inode, *fi = f.dentry->d_inode;
	// The mask of wd 2 is IN_MODIFY (0x2), IN_UNMOUNT (0x2000), IN_IGNORED (0x8000) and the
	// children's bit 0x08000000. That of wd 1 has IN_CREATE (0x100) in place of IN_MODIFY, and
	// IN_ONESHOT at the top. The flags, 0200 in octal, are the O_NONBLOCK from init.
	char want[256];
	/* Newest watch first; every watch wants its removal, unmount and children's events. */
	snprintf(want, sizeof(want),
		 "pos:\t0\nflags:\t0200\n"
		 "inotify wd:2 ino:%lx sdev:%x mask:800a002 ignored_mask:0 \n"
		 "inotify wd:1 ino:%lx sdev:%x mask:8800a100 ignored_mask:0 \n",
		 fi->i_ino, (unsigned)fi->i_sb->s_dev, di->i_ino, (unsigned)di->i_sb->s_dev);
	path_put(&d);
	path_put(&f);
	KT_EXPECT_STREQ(text, want);
	/* An owner asking for SIGIO gets it with each queued record. */
	task_struct *me = get_current();
	sigset_t blocked = me->blocked;
	// Blocked, the signal stays pending where it can be looked at, and is not delivered to the
	// test's thread.
	sigaddset(&me->blocked, SIGIO);
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)fd, F_SETOWN, (u32)me->pid), 0l);
	// F_SETFL replaces the status flags, so O_NONBLOCK has to be named again to be kept.
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)fd, F_SETFL, O_NONBLOCK | FASYNC), 0l);
	KT_EXPECT_EQ(call(NR_MKNOD, S("/nt/n"), S_IFREG | 0644, 0), 0l);
	KT_EXPECT_TRUE(sigismember(&me->pending.signal, SIGIO) || sigismember(&me->signal->shared_pending.signal, SIGIO));
	// Before the old mask returns, or the pending SIGIO would be delivered once it is unblocked.
	flush_signals(me);
	me->blocked = blocked;
	memcpy(umem + RBUF, &p, sizeof(p));
	KT_EXPECT_EQ(call(NR_POLL, ua(RBUF), 1, 0), 1l);
	memcpy(&p, umem + RBUF, sizeof(p));
	KT_EXPECT_EQ(p.revents, (short)(POLLIN | POLLRDNORM));
}

KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, a_blocking_read_sleeps_until_a_record_comes)
{
	env e;
	// No IN_NONBLOCK, unlike the other tests: the read has to wait on an empty queue.
	long fd = init(0);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(watch(fd, "d", IN_CREATE), 1l);
	// Set before the thread exists, since make_w takes the tree from here.
	shared_tree = &e.t;
	sleept::thread *th = sleept::spawn(make_w, nullptr, false);
	KT_ASSERT_NOT_NULL(th);
	th->task->group_leader = th->task; /* events name their maker's process */
	rec r[2];
	KT_EXPECT_EQ(read_recs(fd, r, 2), 1l);
	KT_EXPECT_STREQ(r[0].name, "w");
	KT_EXPECT_TRUE(th->done);
	KT_EXPECT_EQ(th->result, 0l);
}

/* Numbers left in the table when the descriptor goes: one warning and one detail line per boot, not one per number. */
KTEST_AT(KT_STAGE_MOUNTS, fs_inotify, stale_table_entries_at_close_are_reported_once)
{
	env e;
	long fd = init();
	KT_ASSERT_GE(fd, 0l);
	file *f = fget(unsigned(fd));
	KT_ASSERT_NOT_NULL(f);
	// The pointer stays good after fput because the descriptor still holds the file.
	auto *group = static_cast<fsnotify_group *>(f->private_data);
	fput(f);
	// Static, as the table is given pointers into these marks; they are not on the stack of a test
	// that may end early.
	static inotify_inode_mark stale[2];
	for (auto &m : stale) {
		m.wd = 7;
		// Numbers from 100 up, the 0 meaning no upper bound. Two entries are needed to tell "once"
		// from "once per entry".
		KT_ASSERT_GT(idr_alloc(&group->inotify_data.idr, &m.fsn_mark, 100, 0, GFP_KERNEL), 0);
	}
	kt_expect_warning("report_leak");
	// Counting starts here, so lines logged earlier do not add to the totals.
	u64 mark = ring_mark();
	KT_EXPECT_EQ(call(NR_CLOSE, (u32)fd), 0l);
	KT_EXPECT_EQ(logged_times(mark, "still in idr.  Probably leaking memory"), 1);
	KT_EXPECT_EQ(logged_times(mark, "fsn_mark->group="), 1);
	// The detail line shows the wd kept in the mark, 7, and not the number it has in the table.
	KT_EXPECT_EQ(logged_times(mark, " wd=7\n"), 1);
}
