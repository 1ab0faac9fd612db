/*
 * File locks: POSIX ranges split and merged per owner, conflicts and
 * deadlocks between owners, the fcntl records, flock locks beside POSIX
 * locks, what close and exit take away, and the /proc/locks lines.
 */
#include <qarno/delay.h>
#include <qarno/fcntl.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include <qarno/namei.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include "tests/fs/locks_fixture.h"

using namespace lockt;

namespace {

struct range_case {
	const char *what;
	const char *before; /* locks of owner A, applied in turn */
	const char *request;
	const char *after;
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_locks, posix_ranges_split_and_merge)
{
	scope s;
	/* Each lock is TYPE START-END with E for the end of the file; U unlocks. */
	static const range_case cases[] = {
		{ "adjacent ranges of one type merge", "W0-99", "W100-199", "W0-199" },
		{ "unlocking the middle splits", "W0-199", "U50-59", "W0-49 W60-199" },
		{ "a read lock inside a write lock makes three", "W0-199", "R50-59", "W0-49 R50-59 W60-199" },
		{ "a lock to the end merges with one before it", "W0-99", "W100-E", "W0-E" },
		{ "and with one after it", "W100-E", "W0-99", "W0-E" },
		{ "a request bridging two merges all three", "R0-9 R20-29", "R10-19", "R0-29" },
		{ "a write over two reads trims both", "R0-9 R20-29", "W5-24", "R0-4 W5-24 R25-29" },
		{ "a write over the end of a read lock", "R0-E", "W10-E", "R0-9 W10-E" },
		{ "an unlock over two locks trims both", "W0-9 W30-39", "U5-34", "W0-4 W35-39" },
		{ "an unlock covering everything", "W10-19 R30-39", "U0-100", "" },
		{ "an unlock of nothing changes nothing", "W0-9", "U10-19", "W0-9" },
		{ "a gap of one byte keeps two locks", "W0-9", "W11-20", "W0-9 W11-20" },
		{ "the same lock again", "R5-9", "R5-9", "R5-9" },
		{ "a type change of the whole lock", "R5-9", "W5-9", "W5-9" },
		{ "a lock swallowing smaller ones", "W3-4 W8-9", "W0-20", "W0-20" },
	};
	for (const auto &c : cases) {
		file *f = s.open_file("/f", O_RDWR);
		char text[128];
		for (const char *p = c.before; *p;)
			KT_EXPECT_EQ(lock(f, OWNER_A, parse(&p)), 0);
		const char *r = c.request;
		KT_EXPECT_EQ(lock(f, OWNER_A, parse(&r)), 0);
		KT_EXPECT_STREQ(list_text(file_inode(f), text), c.after);
		unlock_all(f, OWNER_A);
		fput(f);
	}
}

/* Other owners' locks stay as they were; an owner's change never touches them. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, owners_conflict_but_do_not_merge)
{
	scope s;
	file *f = s.open_file("/f", O_RDWR);
	char text[128];
	const char *p = "R0-99";
	KT_EXPECT_EQ(lock(f, OWNER_B, parse(&p)), 0);
	p = "R50-149";
	KT_EXPECT_EQ(lock(f, OWNER_A, parse(&p)), 0);
	KT_EXPECT_STREQ(list_text(file_inode(f), text), "R0-99 R50-149");
	/* A write lock meets the other owner's read lock; a conflict is copied out. */
	file_lock conf, req;
	locks_init_lock(&conf);
	request(&req, f, OWNER_A, byte_range(F_WRLCK, 90, 95));
	KT_EXPECT_EQ(posix_lock_file(f, &req, &conf), -EAGAIN);
	KT_EXPECT_EQ(conf.fl_owner, OWNER_B);
	KT_EXPECT_EQ(conf.fl_start, 0ll);
	KT_EXPECT_EQ(conf.fl_end, 99ll);
	p = "W100-199";
	KT_EXPECT_EQ(lock(f, OWNER_A, parse(&p)), 0);
	KT_EXPECT_STREQ(list_text(file_inode(f), text), "R0-99 R50-99 W100-199");
	unlock_all(f, OWNER_A);
	unlock_all(f, OWNER_B);
	KT_EXPECT_NULL(file_inode(f)->i_flock);
	fput(f);
}

/* A waits for B's lock; B asking for A's would close the cycle. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, a_wait_that_closes_a_cycle_is_a_deadlock)
{
	scope s;
	file *f = s.open_file("/f", O_RDWR);
	const char *p = "W0-9";
	KT_EXPECT_EQ(lock(f, OWNER_A, parse(&p)), 0);
	p = "W10-19";
	KT_EXPECT_EQ(lock(f, OWNER_B, parse(&p)), 0);
	file_lock a_waits, b_asks, c_waits;
	request(&a_waits, f, OWNER_A, byte_range(F_WRLCK, 10, 19), FLK_SLEEP);
	KT_EXPECT_EQ(posix_lock_file(f, &a_waits, nullptr), FILE_LOCK_DEFERRED);
	request(&b_asks, f, OWNER_B, byte_lock(F_WRLCK, 5), FLK_SLEEP);
	KT_EXPECT_EQ(posix_lock_file(f, &b_asks, nullptr), -EDEADLK);
	b_asks.fl_flags &= ~FLK_SLEEP;
	KT_EXPECT_EQ(posix_lock_file(f, &b_asks, nullptr), -EAGAIN);
	/* A third owner waiting on A is no cycle. */
	request(&c_waits, f, OWNER_C, byte_lock(F_WRLCK, 0), FLK_SLEEP);
	KT_EXPECT_EQ(posix_lock_file(f, &c_waits, nullptr), FILE_LOCK_DEFERRED);
	KT_EXPECT_EQ(posix_unblock_lock(f, &c_waits), 0);
	KT_EXPECT_EQ(posix_unblock_lock(f, &a_waits), 0);
	KT_EXPECT_EQ(posix_unblock_lock(f, &a_waits), -ENOENT);
	/* With A no longer waiting, B may wait. */
	request(&b_asks, f, OWNER_B, byte_lock(F_WRLCK, 5), FLK_SLEEP);
	KT_EXPECT_EQ(posix_lock_file(f, &b_asks, nullptr), FILE_LOCK_DEFERRED);
	KT_EXPECT_EQ(posix_unblock_lock(f, &b_asks), 0);
	unlock_all(f, OWNER_A);
	unlock_all(f, OWNER_B);
	fput(f);
}

/* A chain of owners each waiting on the next: a cycle through twelve of them is past the search. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, deadlock_search_gives_up_on_long_chains)
{
	scope s;
	file *f = s.open_file("/f", O_RDWR);
	static file_lock waits[12];
	static const int lens[] = { 11, 12 };
	for (int len : lens) {
		/* Owner k holds byte k and waits on byte k + 1; the last asks for byte 0. */
		for (int k = 0; k <= len; k++)
			KT_EXPECT_EQ(lock(f, owner(k), byte_lock(F_WRLCK, k)), 0);
		for (int k = 0; k < len; k++) {
			request(&waits[k], f, owner(k), byte_lock(F_WRLCK, k + 1), FLK_SLEEP);
			KT_EXPECT_EQ(posix_lock_file(f, &waits[k], nullptr), FILE_LOCK_DEFERRED);
		}
		file_lock last;
		request(&last, f, owner(len), byte_lock(F_WRLCK, 0), FLK_SLEEP);
		int got = posix_lock_file(f, &last, nullptr);
		KT_EXPECT_EQ(got, len == 11 ? -EDEADLK : FILE_LOCK_DEFERRED);
		if (got == FILE_LOCK_DEFERRED)
			posix_unblock_lock(f, &last);
		for (int k = 0; k < len; k++)
			posix_unblock_lock(f, &waits[k]);
		for (int k = 0; k <= len; k++)
			unlock_all(f, owner(k));
	}
	fput(f);
}

/* The records through the o32 calls, against a lock of another owner. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, fcntl_records)
{
	scope s;
	filet::user u;
	int fd = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDWR);
	int rd = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDONLY);
	KT_ASSERT_TRUE(fd >= 0 && rd >= 0);
	file *f = fget(fd);
	KT_EXPECT_EQ(lock(f, OWNER_B, byte_range(F_WRLCK, 100, 199)), 0);
	KT_EXPECT_EQ(lock(f, OWNER_B, byte_range(F_RDLCK, 0x80000000ll, OFFSET_MAX)), 0);
	long me = task_tgid_vnr(get_current());
	struct getlk_case {
		const char *what;
		flock32 in;
		long result;
		flock32 out;
	} cases32[] = {
		{ "no conflict", { F_WRLCK, SEEK_SET, 0, 100 }, 0, { F_UNLCK, SEEK_SET, 0, 100 } },
		{ "a read meets the write lock", { F_RDLCK, SEEK_SET, 150, 10 }, 0,
		  { F_WRLCK, SEEK_SET, 100, 100, 0, (s32)me } },
		{ "a negative length reaches back", { F_RDLCK, SEEK_CUR, 120, -20 }, 0, { F_WRLCK, SEEK_SET, 100, 100, 0, (s32)me } },
		{ "a read lock beyond 2 GB is no conflict for a read", { F_RDLCK, SEEK_SET, 0x7ffffff0, 0 }, 0,
		  { F_UNLCK, SEEK_SET, 0x7ffffff0, 0 } },
		{ "a conflict beyond 2 GB cannot be told", { F_WRLCK, SEEK_SET, 0x7ffffff0, 0 }, -EOVERFLOW },
		{ "an unlock is no question", { F_UNLCK, SEEK_SET, 0, 1 }, -EINVAL },
		{ "an unknown whence", { F_RDLCK, 3, 0, 1 }, -EINVAL },
		{ "a start before 0", { F_RDLCK, SEEK_SET, -1, 1 }, -EINVAL },
		{ "a length reaching before 0", { F_RDLCK, SEEK_SET, 5, -6 }, -EINVAL },
		{ "an end past the offsets", { F_RDLCK, SEEK_SET, 0x7ffffff0, 0x20 }, -EOVERFLOW },
	};
	for (const auto &c : cases32) {
		u32 at = filet::uput(&c.in, sizeof(c.in));
		KT_EXPECT_EQ(filet::call(NR_FCNTL, fd, F_GETLK, at), c.result);
		if (!c.result)
			KT_EXPECT_MEMEQ(filet::umem + (at - filet::UBASE), &c.out, sizeof(c.out));
	}
	struct getlk64_case {
		flock64 in;
		long result;
		flock64 out;
	} cases64[] = {
		{ { F_WRLCK, SEEK_SET, 0, 0x7ffffff0, 0 }, 0, { F_RDLCK, SEEK_SET, 0, 0x80000000ll, 0, (s32)me } },
		{ { F_WRLCK, SEEK_SET, 0, 0x7ffffffffffffff0ll, 0x20 }, -EOVERFLOW },
		{ { F_RDLCK, SEEK_SET, 0, 0x7ffffffffffffff0ll, 0x10 }, 0, { F_UNLCK, SEEK_SET, 0, 0x7ffffffffffffff0ll, 0x10 } },
	};
	for (const auto &c : cases64) {
		u32 at = filet::uput(&c.in, sizeof(c.in));
		KT_EXPECT_EQ(filet::call(NR_FCNTL64, fd, F_GETLK64, at), c.result);
		if (!c.result)
			KT_EXPECT_MEMEQ(filet::umem + (at - filet::UBASE), &c.out, sizeof(c.out));
	}
	struct setlk_case {
		int fd;
		flock32 in;
		long result;
	} sets[] = {
		{ rd, { F_WRLCK, SEEK_SET, 0, 10 }, -EBADF },
		{ rd, { F_RDLCK, SEEK_SET, 0, 10 }, 0 },
		{ fd, { F_WRLCK, SEEK_SET, 150, 1 }, -EAGAIN },
		{ fd, { 3, SEEK_SET, 0, 10 }, -EINVAL },
		{ rd, { F_UNLCK, SEEK_SET, 500, 10 }, 0 },
	};
	for (const auto &c : sets)
		KT_EXPECT_EQ(filet::call(NR_FCNTL, c.fd, F_SETLK, filet::uput(&c.in, sizeof(c.in))), c.result);
	KT_EXPECT_EQ(filet::call(NR_FCNTL, fd, F_SETLK, 0x100), -EFAULT);
	char text[128];
	KT_EXPECT_STREQ(list_text(file_inode(f), text), "W100-199 R2147483648-E R0-9");
	unlock_all(f, OWNER_B);
	/* Bytes 0 to 0x7fffffff: a length the 32-bit record cannot hold, which the 64-bit one tells. */
	KT_EXPECT_EQ(lock(f, OWNER_C, byte_range(F_RDLCK, 0, 0x7fffffff)), 0);
	flock32 all32 = { F_WRLCK, SEEK_SET, 0, 1 };
	KT_EXPECT_EQ(filet::call(NR_FCNTL, fd, F_GETLK, filet::uput(&all32, sizeof(all32))), -EOVERFLOW);
	flock64 all64 = { F_WRLCK, SEEK_SET, 0, 0, 1 }, told64 = { F_RDLCK, SEEK_SET, 0, 0, 0x80000000ll, (s32)me };
	u32 at64 = filet::uput(&all64, sizeof(all64));
	KT_EXPECT_EQ(filet::call(NR_FCNTL64, fd, F_GETLK64, at64), 0l);
	KT_EXPECT_MEMEQ(filet::umem + (at64 - filet::UBASE), &told64, sizeof(told64));
	unlock_all(f, OWNER_C);
	fput(f);
}

/* flock locks belong to open files, POSIX locks to owners; neither kind sees the other. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, flock_beside_posix)
{
	scope s;
	filet::user u;
	int a = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDWR);
	int b = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDONLY);
	int path_only = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_PATH);
	KT_ASSERT_TRUE(a >= 0 && b >= 0);
	struct flock_case {
		const char *what;
		int fd;
		u32 op;
		long result;
		const char *after;
	} cases[] = {
		{ "a shared lock", a, LOCK_SH, 0, "SH(a)" },
		{ "a second one beside it", b, LOCK_SH | LOCK_NB, 0, "SH(a) SH(b)" },
		{ "no exclusive lock while another is shared", a, LOCK_EX | LOCK_NB, -EAGAIN, "SH(b)" },
		{ "the lone holder converts", b, LOCK_EX | LOCK_NB, 0, "EX(b)" },
		{ "others wait", a, LOCK_SH | LOCK_NB, -EAGAIN, "EX(b)" },
		{ "the same lock again", b, LOCK_EX, 0, "EX(b)" },
		{ "no operation", a, 0, -EINVAL, "EX(b)" },
		{ "two at once", a, LOCK_SH | LOCK_EX, -EINVAL, "EX(b)" },
		{ "unlocking what is not held", a, LOCK_UN, 0, "EX(b)" },
		{ "a bad descriptor", 40, LOCK_SH, -EBADF, "EX(b)" },
		{ "a path-only descriptor", path_only, LOCK_SH, -EBADF, "EX(b)" },
		{ "unlocking", b, LOCK_UN, 0, "" },
	};
	file *fa = fget(a), *fb = fget(b);
	for (const auto &c : cases) {
		KT_EXPECT_EQ(filet::call(NR_FLOCK, c.fd, c.op), c.result);
		char text[64];
		KT_EXPECT_STREQ(flock_text(file_inode(fa), fa, fb, text), c.after);
	}
	/* A POSIX write lock over the whole file while b holds flock's exclusive lock. */
	KT_EXPECT_EQ(filet::call(NR_FLOCK, b, LOCK_EX), 0l);
	flock32 w = { F_WRLCK, SEEK_SET, 0, 0 };
	KT_EXPECT_EQ(filet::call(NR_FCNTL, a, F_SETLK, filet::uput(&w, sizeof(w))), 0l);
	/* The inode's list: the flock lock before the POSIX lock. */
	file_lock *first = file_inode(fa)->i_flock;
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_EQ(first->fl_flags & (FLK_FLOCK | FLK_POSIX), FLK_FLOCK);
	KT_ASSERT_NOT_NULL(first->fl_inode_next);
	KT_EXPECT_EQ(first->fl_inode_next->fl_flags & (FLK_FLOCK | FLK_POSIX), FLK_POSIX);
	fput(fa);
	fput(fb);
}

/* Close takes the owner's POSIX locks at any of its descriptors, flock locks at the file's last close. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, close_removes_locks)
{
	scope s;
	filet::user u;
	int a = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDWR);
	int other = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDWR);
	int dup = (int)filet::call(NR_DUP, a);
	KT_ASSERT_TRUE(a >= 0 && other >= 0 && dup >= 0);
	/* B's locks go through a file of their own, which outlives the descriptors. */
	file *keep = fget(s.open_fd("/f", O_RDWR));
	inode *i = file_inode(keep);
	flock32 w = { F_WRLCK, SEEK_SET, 0, 10 };
	KT_EXPECT_EQ(filet::call(NR_FCNTL, a, F_SETLK, filet::uput(&w, sizeof(w))), 0l);
	KT_EXPECT_EQ(filet::call(NR_FLOCK, a, LOCK_EX), 0l);
	KT_EXPECT_EQ(lock(keep, OWNER_B, byte_range(F_WRLCK, 20, 29)), 0);
	char text[128];
	KT_EXPECT_STREQ(list_text(i, text), "W0-9 W20-29");
	/* Closing another descriptor of the same owner drops its POSIX locks too. */
	KT_EXPECT_EQ(filet::call(NR_CLOSE, other), 0l);
	KT_EXPECT_STREQ(list_text(i, text), "W20-29");
	KT_EXPECT_EQ(flock_count(i), 1);
	/* The flock lock stays while the file is open at dup. */
	KT_EXPECT_EQ(filet::call(NR_CLOSE, a), 0l);
	flush_delayed_fput();
	KT_EXPECT_EQ(flock_count(i), 1);
	KT_EXPECT_EQ(filet::call(NR_CLOSE, dup), 0l);
	flush_delayed_fput();
	KT_EXPECT_EQ(flock_count(i), 0);
	/* The other owner's lock stays until it goes itself. */
	KT_EXPECT_STREQ(list_text(i, text), "W20-29");
	unlock_all(keep, OWNER_B);
	KT_EXPECT_NULL(i->i_flock);
	fput(keep);
}

namespace {

struct exit_job {
	file *f;
	int locked, held;
};

int lock_and_exit(void *arg)
{
	exit_job *j = static_cast<exit_job *>(arg);
	j->locked = lock(j->f, get_current()->files, byte_range(F_WRLCK, 0, 9));
	j->held = file_inode(j->f)->i_flock != nullptr;
	do_exit(0);
}

} // namespace

/* A process's POSIX locks go with its open-file table when it exits. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, exit_removes_posix_locks)
{
	scope s;
	int fd = s.open_fd("/f", O_RDWR);
	file *f = fget(fd);
	exit_job job = { f, -1, 0 };
	long nr = pipet::start_task(lock_and_exit, &job);
	KT_ASSERT_TRUE(nr > 0);
	KT_EXPECT_TRUE(pipet::reap(nr));
	KT_EXPECT_EQ(job.locked, 0);
	KT_EXPECT_EQ(job.held, 1);
	KT_EXPECT_NULL(file_inode(f)->i_flock);
	fput(f);
}

/* Every kind of line, a waiter's line under its blocker, and the ids counting from 1. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, proc_locks_lines)
{
	scope s;
	filet::user u;
	int fd = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDWR);
	KT_ASSERT_TRUE(fd >= 0);
	file *f = fget(fd);
	inode *i = file_inode(f);
	flock32 w = { F_WRLCK, SEEK_SET, 0, 100 };
	KT_EXPECT_EQ(filet::call(NR_FCNTL, fd, F_SETLK, filet::uput(&w, sizeof(w))), 0l);
	w = { F_WRLCK, SEEK_SET, 100, 100 };
	KT_EXPECT_EQ(filet::call(NR_FCNTL, fd, F_SETLK, filet::uput(&w, sizeof(w))), 0l);
	KT_EXPECT_EQ(lock(f, OWNER_B, byte_range(F_RDLCK, 300, OFFSET_MAX)), 0);
	KT_EXPECT_EQ(filet::call(NR_FLOCK, fd, LOCK_SH), 0l);
	file_lock waiter;
	request(&waiter, f, OWNER_B, byte_lock(F_WRLCK, 0), FLK_SLEEP);
	waiter.fl_pid = 77;
	KT_EXPECT_EQ(posix_lock_file(f, &waiter, nullptr), FILE_LOCK_DEFERRED);
	long me = task_tgid_vnr(get_current());
	char dev[32];
	snprintf(dev, sizeof(dev), "%02x:%02x:%ld", MAJOR(i->i_sb->s_dev), MINOR(i->i_sb->s_dev), (long)i->i_ino);
	char want[512];
	snprintf(want, sizeof(want),
		 "1: FLOCK  ADVISORY  READ  %ld %s 0 EOF\n"
		 "2: POSIX  ADVISORY  READ  %ld %s 300 EOF\n"
		 "3: POSIX  ADVISORY  WRITE %ld %s 0 199\n"
		 "3: -> POSIX  ADVISORY  WRITE 77 %s 0 0\n",
		 me, dev, me, dev, me, dev, dev);
	KT_EXPECT_STREQ(proc_locks(), want);
	KT_EXPECT_EQ(posix_unblock_lock(f, &waiter), 0);
	unlock_all(f, OWNER_B);
	fput(f);
}

/* Under mandatory locking another owner's lock stops reads and writes over it, and truncating opens. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, mandatory_locks_stop_transfers_and_truncation)
{
	scope s;
	inode *i = s.ino();
	super_block *sb = i->i_sb;
	file *f = s.open_file("/f", O_RDWR | O_NONBLOCK);
	KT_EXPECT_EQ(lock(f, OWNER_B, byte_range(F_WRLCK, 10, 19)), 0);
	KT_EXPECT_EQ(lock(f, OWNER_B, byte_range(F_RDLCK, 30, 39)), 0);
	/* Set-group-ID without group execute, on a mount that allows it. */
	i->i_mode = S_IFREG | S_ISGID | 0644;
	sb->s_flags |= MS_MANDLOCK;
	struct area_case {
		int rw;
		loff_t offset;
		size_t count;
		int result;
	} cases[] = {
		{ FLOCK_VERIFY_READ, 0, 10, 0 },
		{ FLOCK_VERIFY_READ, 15, 10, -EAGAIN },
		{ FLOCK_VERIFY_WRITE, 20, 10, 0 },
		{ FLOCK_VERIFY_READ, 30, 5, 0 },
		{ FLOCK_VERIFY_WRITE, 35, 1, -EAGAIN },
		{ FLOCK_VERIFY_WRITE, 0, 0, 0 },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(locks_mandatory_area(c.rw, i, f, c.offset, c.count), c.result);
	KT_EXPECT_EQ(PTR_ERR(filp_open("/f", O_RDWR | O_TRUNC, 0)), -EAGAIN);
	long me = task_tgid_vnr(get_current());
	char want[256];
	snprintf(want, sizeof(want),
		 "1: POSIX  MANDATORY READ  %ld %02x:%02x:%ld 30 39\n2: POSIX  MANDATORY WRITE %ld %02x:%02x:%ld 10 19\n",
		 me, MAJOR(sb->s_dev), MINOR(sb->s_dev), (long)i->i_ino, me, MAJOR(sb->s_dev), MINOR(sb->s_dev),
		 (long)i->i_ino);
	KT_EXPECT_STREQ(proc_locks(), want);
	/* While the file is mapped shared and writable no lock is set or taken away. */
	{
		filet::user u;
		int fd = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDWR);
		KT_ASSERT_TRUE(fd >= 0);
		flock32 w = { F_WRLCK, SEEK_SET, 50, 10 };
		f->f_mapping->i_mmap_writable++;
		KT_EXPECT_EQ(filet::call(NR_FCNTL, fd, F_SETLK, filet::uput(&w, sizeof(w))), -EAGAIN);
		w.l_type = F_UNLCK;
		KT_EXPECT_EQ(filet::call(NR_FCNTL, fd, F_SETLK, filet::uput(&w, sizeof(w))), -EAGAIN);
		f->f_mapping->i_mmap_writable--;
		w.l_type = F_WRLCK;
		KT_EXPECT_EQ(filet::call(NR_FCNTL, fd, F_SETLK, filet::uput(&w, sizeof(w))), 0l);
		KT_EXPECT_EQ(filet::call(NR_CLOSE, fd), 0l);
	}
	/* With group execute it is advisory again. */
	i->i_mode |= 0010;
	file *t = filp_open("/f", O_RDWR | O_TRUNC, 0);
	KT_EXPECT_FALSE(IS_ERR(t));
	if (!IS_ERR(t))
		fput(t);
	sb->s_flags &= ~MS_MANDLOCK;
	i->i_mode = S_IFREG | 0644;
	unlock_all(f, OWNER_B);
	fput(f);
}

/* An unlock that must find a lock: touching is not finding, overlapping is. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, an_unlock_that_must_find_a_lock)
{
	scope s;
	file *f = s.open_file("/f", O_RDWR);
	char text[128];
	KT_EXPECT_EQ(lock(f, OWNER_A, byte_range(F_WRLCK, 10, 19)), 0);
	struct exists_case {
		range r;
		int result;
		const char *after;
	} cases[] = {
		{ byte_range(F_UNLCK, 0, 9), -ENOENT, "W10-19" },
		{ byte_range(F_UNLCK, 20, 29), -ENOENT, "W10-19" },
		{ byte_range(F_UNLCK, 18, 29), 0, "W10-17" },
		{ byte_range(F_UNLCK, 0, OFFSET_MAX), 0, "" },
		{ byte_range(F_UNLCK, 0, OFFSET_MAX), -ENOENT, "" },
	};
	for (const auto &c : cases) {
		file_lock fl;
		request(&fl, f, OWNER_A, c.r, FLK_EXISTS);
		KT_EXPECT_EQ(posix_lock_file(f, &fl, nullptr), c.result);
		KT_EXPECT_STREQ(list_text(file_inode(f), text), c.after);
	}
	/* flock's unlock the same way: only a lock of this file counts. */
	file *g = s.open_file("/f", O_RDWR);
	file_lock fl;
	locks_init_lock(&fl);
	fl.fl_file = g;
	fl.fl_flags = FLK_FLOCK;
	fl.fl_type = F_RDLCK;
	fl.fl_end = OFFSET_MAX;
	KT_EXPECT_EQ(flock_lock_file_wait(g, &fl), 0);
	fl.fl_file = f;
	fl.fl_type = F_UNLCK;
	fl.fl_flags = FLK_FLOCK | FLK_EXISTS;
	KT_EXPECT_EQ(flock_lock_file_wait(f, &fl), -ENOENT);
	KT_EXPECT_EQ(flock_count(file_inode(f)), 1);
	fl.fl_file = g;
	KT_EXPECT_EQ(flock_lock_file_wait(g, &fl), 0);
	KT_EXPECT_EQ(flock_count(file_inode(f)), 0);
	KT_EXPECT_EQ(flock_lock_file_wait(g, &fl), -ENOENT);
	fput(g);
	fput(f);
}

/*
 * What may be read or written past the locks: a range of len bytes from
 * start ends before start + len. Share modes of flock do not conflict
 * with flock locks and stop what their bits leave out.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, share_modes_and_what_may_be_read_or_written)
{
	scope s;
	filet::user u;
	int a = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDWR);
	int b = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDWR);
	KT_ASSERT_TRUE(a >= 0 && b >= 0);
	file *f = fget(a);
	inode *i = file_inode(f);
	KT_EXPECT_EQ(lock(f, OWNER_B, byte_range(F_WRLCK, 10, 19)), 0);
	KT_EXPECT_EQ(lock(f, OWNER_B, byte_range(F_RDLCK, 30, 39)), 0);
	struct may_case {
		loff_t start;
		unsigned long len;
		int read, write;
	} cases[] = {
		{ 0, 10, 1, 1 },  { 0, 11, 0, 0 },  { 19, 1, 0, 0 },   { 20, 10, 1, 1 },
		{ 25, 10, 1, 0 }, { 39, 1, 1, 0 },  { 40, 100, 1, 1 }, { 0, 0, 1, 1 },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(lock_may_read(i, c.start, c.len), c.read);
		KT_EXPECT_EQ(lock_may_write(i, c.start, c.len), c.write);
	}
	unlock_all(f, OWNER_B);
	/* A share mode allowing reads, and beside it another file's exclusive flock lock. */
	KT_EXPECT_EQ(filet::call(NR_FLOCK, a, LOCK_MAND | LOCK_READ | LOCK_NB), 0l);
	KT_EXPECT_EQ(filet::call(NR_FLOCK, b, LOCK_EX | LOCK_NB), 0l);
	KT_EXPECT_EQ(lock_may_read(i, 0, 1), 1);
	KT_EXPECT_EQ(lock_may_write(i, 0, 1), 0);
	long me = task_tgid_vnr(get_current());
	char want[256];
	snprintf(want, sizeof(want),
		 "1: FLOCK  ADVISORY  WRITE %ld %02x:%02x:%ld 0 EOF\n2: FLOCK  MSNFS     READ  %ld %02x:%02x:%ld 0 EOF\n",
		 me, MAJOR(i->i_sb->s_dev), MINOR(i->i_sb->s_dev), (long)i->i_ino, me, MAJOR(i->i_sb->s_dev),
		 MINOR(i->i_sb->s_dev), (long)i->i_ino);
	KT_EXPECT_STREQ(proc_locks(), want);
	/* The mode changes to one allowing nothing. */
	KT_EXPECT_EQ(filet::call(NR_FLOCK, a, LOCK_MAND | LOCK_NB), 0l);
	KT_EXPECT_EQ(lock_may_read(i, 0, 1), 0);
	KT_EXPECT_EQ(lock_may_write(i, 0, 1), 0);
	KT_EXPECT_EQ(filet::call(NR_FLOCK, a, LOCK_UN), 0l);
	KT_EXPECT_EQ(filet::call(NR_FLOCK, b, LOCK_UN), 0l);
	fput(f);
}

namespace {

/* A filesystem with its own lock and flock calls: each request it is given, as one line. */
char given[1024];
size_t given_len;
int released;
int close_at_lock = -1; /* a descriptor the next lock request closes before it is granted */

void release_given(file_lock *) { released++; }
const file_lock_operations given_lock_ops = { .release_private = release_given };

void note(const char *call, int cmd, const file_lock *fl)
{
	char end[24];
	if (fl->fl_end == OFFSET_MAX)
		strcpy(end, "E");
	else
		snprintf(end, sizeof(end), "%lld", fl->fl_end);
	given_len += snprintf(given + given_len, sizeof(given) - given_len, "%s %d %c %#x %lld-%s\n", call, cmd,
			      "RWU"[fl->fl_type], fl->fl_flags, fl->fl_start, end);
}

int given_lock(file *f, int cmd, file_lock *fl)
{
	note("lock", cmd, fl);
	if (cmd == (int)F_GETLK) {
		fl->fl_type = F_UNLCK;
		return 0;
	}
	if (cmd == (int)F_CANCELLK)
		return -EINTR;
	/* Private data on the requests of close, which nothing else frees. */
	if (fl->fl_flags & FLK_CLOSE)
		fl->fl_ops = &given_lock_ops;
	if (fl->fl_type != F_UNLCK && close_at_lock >= 0) {
		KT_EXPECT_EQ(filet::call(NR_CLOSE, close_at_lock), 0l);
		close_at_lock = -1;
		/* and the file position moves, which the request's range counted from */
		f->f_pos += 50;
		fl->fl_ops = &given_lock_ops;
	}
	return posix_lock_file(f, fl, nullptr);
}

int given_flock(file *, int cmd, file_lock *fl)
{
	note("flock", cmd, fl);
	if (fl->fl_type == F_UNLCK && fl->fl_flags == FLK_FLOCK)
		fl->fl_ops = &given_lock_ops;
	return 0;
}

} // namespace

/*
 * What such a filesystem is asked: the unlock of a lock granted after its
 * descriptor was closed (of the range it was granted), the tests and locks of fcntl with their commands,
 * flock's with its waiting, a cancel, and the unlocks of close with their
 * private data released.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, a_filesystem_with_its_own_locking)
{
	scope s;
	filet::user u;
	int fd = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDWR);
	KT_ASSERT_TRUE(fd >= 0);
	file *f = fget(fd);
	inode *i = file_inode(f);
	static file_operations ops;
	ops = *f->f_op;
	ops.lock = given_lock;
	ops.flock = given_flock;
	f->f_op = &ops;
	/* The descriptor holds the file: its close is the last one. */
	fput(f);
	given_len = 0;
	given[0] = 0;
	released = 0;

	int other = (int)filet::call(NR_DUP, fd);
	close_at_lock = other;
	flock32 r = { F_WRLCK, SEEK_CUR, 100, 1 };
	KT_EXPECT_EQ(filet::call(NR_FCNTL, other, F_SETLK, filet::uput(&r, sizeof(r))), 0l);
	KT_EXPECT_NULL(i->i_flock);

	/* Another owner's lock through a file of its own keeps the list from being empty at close. */
	file *keep = fget(s.open_fd("/f", O_RDWR));
	KT_EXPECT_EQ(lock(keep, OWNER_B, byte_range(F_WRLCK, 200, 209)), 0);
	r = { F_WRLCK, SEEK_SET, 0, 0 };
	KT_EXPECT_EQ(filet::call(NR_FCNTL, fd, F_GETLK, filet::uput(&r, sizeof(r))), 0l);
	r = { F_RDLCK, SEEK_SET, 5, 10 };
	KT_EXPECT_EQ(filet::call(NR_FCNTL, fd, F_SETLKW, filet::uput(&r, sizeof(r))), 0l);
	KT_EXPECT_EQ(filet::call(NR_FLOCK, fd, LOCK_EX | LOCK_NB), 0l);
	KT_EXPECT_EQ(filet::call(NR_FLOCK, fd, LOCK_SH), 0l);
	file_lock fl;
	request(&fl, f, OWNER_A, byte_range(F_WRLCK, 0, 0));
	KT_EXPECT_EQ(vfs_cancel_lock(f, &fl), -EINTR);
	char text[128];
	KT_EXPECT_STREQ(list_text(i, text), "W200-209 R5-14");
	KT_EXPECT_EQ(filet::call(NR_CLOSE, fd), 0l);
	KT_EXPECT_STREQ(list_text(i, text), "W200-209");
	KT_EXPECT_STREQ(given, "lock 6 W 0x1 100-100\n"
			       "lock 6 U 0x1 100-100\n"
			       "lock 14 W 0x1 0-E\n"
			       "lock 7 R 0x81 5-14\n"
			       "flock 6 W 0x2 0-E\n"
			       "flock 7 R 0x82 0-E\n"
			       "lock 1029 W 0x1 0-0\n"
			       "lock 6 U 0x41 0-E\n"
			       "flock 7 U 0x2 0-E\n");
	/* Private data given is released once each: the lock taken back and its request's, and the close requests'. */
	KT_EXPECT_EQ(released, 4);
	unlock_all(keep, OWNER_B);
	fput(keep);
}

namespace {

struct area_job {
	inode *i;
	file *f;
	int result;
	bool done;
};

int read_over_lock(void *arg)
{
	area_job *j = static_cast<area_job *>(arg);
	j->result = locks_mandatory_area(FLOCK_VERIFY_READ, j->i, j->f, 15, 10);
	j->done = true;
	do_exit(0);
}

/* Until the job ends or waits on the inode's first lock. */
void until_done_or_waiting(area_job *j)
{
	while (!j->done && list_empty(&j->i->i_flock->fl_waiters))
		msleep(1);
}

} // namespace

/* A transfer waiting on a mandatory lock looks again when the lock changes, while the file is still under mandatory locking. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks, a_mandatory_wait_looks_again_while_mandatory)
{
	scope s;
	inode *i = s.ino();
	file *f = s.open_file("/f", O_RDWR);
	KT_EXPECT_EQ(lock(f, OWNER_B, byte_range(F_WRLCK, 10, 19)), 0);
	i->i_mode = S_IFREG | S_ISGID | 0644;
	i->i_sb->s_flags |= MS_MANDLOCK;
	area_job job = { i, f, 1, false };
	long nr = pipet::start_task(read_over_lock, &job);
	KT_ASSERT_TRUE(nr > 0);
	until_done_or_waiting(&job);
	KT_EXPECT_FALSE(job.done);
	/* Still over byte 15: the reader waits again. */
	KT_EXPECT_EQ(lock(f, OWNER_B, byte_range(F_UNLCK, 16, 19)), 0);
	until_done_or_waiting(&job);
	KT_EXPECT_FALSE(job.done);
	/* Advisory now: the next change lets it through though the lock still covers byte 15. */
	i->i_mode |= 0010;
	KT_EXPECT_EQ(lock(f, OWNER_B, byte_range(F_UNLCK, 10, 10)), 0);
	until_done_or_waiting(&job);
	KT_EXPECT_TRUE(job.done);
	unlock_all(f, OWNER_B);
	KT_EXPECT_TRUE(pipet::reap(nr));
	KT_EXPECT_EQ(job.result, 0);
	i->i_sb->s_flags &= ~MS_MANDLOCK;
	i->i_mode = S_IFREG | 0644;
	fput(f);
}
