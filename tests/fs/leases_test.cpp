/*
 * Leases: who may take which lease, and an open by another process that
 * breaks one: the holder's SIGIO, the breaker's wait of lease-break-time
 * (in jiffies), the non-blocking refusal, the downgrade a reading open
 * asks for, and the early wake-up when the holder gives way.
 */
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include "tests/fs/locks_fixture.h"
#include "tests/fs/tree_fixture.h"
#include "tests/kernel/sleep_fixture.h"

using namespace lockt;

namespace {

/* The test task as the lease holder, with SIGIO held pending where the test can see it. */
struct holder {
	scope s;
	filet::user u;
	sigset_t saved = get_current()->blocked;
	int saved_break_time = lease_break_time;
	holder() { sigaddset(&get_current()->blocked, SIGIO); }
	~holder()
	{
		flush_signals(get_current());
		get_current()->blocked = saved;
		lease_break_time = saved_break_time;
		leases_enable = 1;
	}
	int open(unsigned flags) { return (int)filet::call(NR_OPEN, filet::ustr("/f"), flags); }
	long setlease(int fd, long type) { return filet::call(NR_FCNTL, fd, F_SETLEASE, type); }
	long getlease(int fd) { return filet::call(NR_FCNTL, fd, F_GETLEASE); }
	/* SIGIO goes to the whole process. */
	bool sigio() { return sigismember(&get_current()->signal->shared_pending.signal, SIGIO); }
};

/* Another process opening "/f" (or truncating it): its result and how long that took. */
struct breaker {
	unsigned flags;
	bool truncate = false;
	long result = 1;
	unsigned long took = 0;
	bool done = false;
};

int breaker_main(void *arg)
{
	breaker *b = static_cast<breaker *>(arg);
	unsigned long start = jiffies;
	if (b->truncate) {
		path p;
		b->result = kern_path("/f", WALK_FOLLOW, &p);
		if (!b->result) {
			b->result = vfs_truncate(&p, 0);
			path_put(&p);
		}
	} else {
		file *f = filp_open("/f", b->flags, 0);
		b->result = IS_ERR(f) ? PTR_ERR(f) : 0;
		if (!IS_ERR(f))
			filp_close(f, get_current()->files);
	}
	b->took = jiffies - start;
	b->done = true;
	do_exit(0);
}

/* The breaker as a kernel thread of its own (the holder poses as a user process, which threads are not). */
long start_breaker(breaker *b)
{
	task_struct *me = get_current();
	unsigned was = me->flags & PF_KTHREAD;
	me->flags |= PF_KTHREAD;
	long nr = pipet::start_task(breaker_main, b);
	me->flags = (me->flags & ~PF_KTHREAD) | was;
	return nr;
}

/* The breaker's open run to its end. */
long open_elsewhere(breaker *b)
{
	long nr = start_breaker(b);
	KT_EXPECT_TRUE(pipet::reap(nr));
	/* The thread's files close from the work queue: its write access goes only then. */
	flush_delayed_fput();
	return b->result;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_leases, who_may_take_which_lease)
{
	holder h;
	int rd = h.open(O_RDONLY);
	KT_ASSERT_TRUE(rd >= 0);
	struct lease_case {
		const char *what;
		long type, result, after;
	} alone[] = {
		{ "a read lease", F_RDLCK, 0, F_RDLCK },
		{ "again", F_RDLCK, 0, F_RDLCK },
		{ "no such type", 3, -EINVAL, F_RDLCK },
		{ "given up", F_UNLCK, 0, F_UNLCK },
		{ "given up twice", F_UNLCK, -EAGAIN, F_UNLCK },
	};
	for (const auto &c : alone) {
		KT_EXPECT_EQ(h.setlease(rd, c.type), c.result);
		KT_EXPECT_EQ(h.getlease(rd), c.after);
	}
	/* With a second descriptor open for writing, no lease of either kind. */
	int wr = h.open(O_WRONLY);
	KT_EXPECT_EQ(h.setlease(rd, F_RDLCK), -EAGAIN);
	KT_EXPECT_EQ(h.setlease(rd, F_WRLCK), -EAGAIN);
	KT_EXPECT_EQ(filet::call(NR_CLOSE, wr), 0l);
	flush_delayed_fput();
	/* Switched off: no new lease, but one held may still change. */
	KT_EXPECT_EQ(h.setlease(rd, F_RDLCK), 0l);
	leases_enable = 0;
	int rd2 = h.open(O_RDONLY);
	KT_EXPECT_EQ(h.setlease(rd2, F_RDLCK), -EINVAL);
	KT_EXPECT_EQ(h.setlease(rd, F_RDLCK), 0l);
	KT_EXPECT_EQ(h.setlease(rd, F_UNLCK), 0l);
	leases_enable = 1;
	{
		/* Only the owner, or a caller with the lease capability. */
		treet::caller other(500, 0);
		KT_EXPECT_EQ(h.setlease(rd, F_RDLCK), -EACCES);
	}
	{
		treet::caller other(500, 1u << CAP_LEASE);
		KT_EXPECT_EQ(h.setlease(rd, F_RDLCK), 0l);
		KT_EXPECT_EQ(h.setlease(rd, F_UNLCK), 0l);
	}
	int dir = (int)filet::call(NR_OPEN, filet::ustr("/"), O_RDONLY);
	KT_EXPECT_EQ(h.setlease(dir, F_RDLCK), -EINVAL);
	KT_EXPECT_NULL(h.s.ino()->i_flock);
}

/* A writing open waits out the break time; then the lease is gone and the open goes on. */
KTEST_AT(KT_STAGE_MOUNTS, fs_leases, a_writing_open_waits_out_a_read_lease)
{
	holder h;
	lease_break_time = 2;
	int rd = h.open(O_RDONLY);
	KT_ASSERT_EQ(h.setlease(rd, F_RDLCK), 0l);
	KT_EXPECT_FALSE(h.sigio());
	breaker b = { O_WRONLY };
	KT_EXPECT_EQ(open_elsewhere(&b), 0l);
	/*
	 * The deadline is 2000 ticks on and the lease goes at the first check
	 * after it; the timer of so long a sleep may fire up to 1/256 later.
	 */
	KT_EXPECT_GE(b.took, 2001ul);
	KT_EXPECT_LE(b.took, 2001ul + 2000 / 256);
	KT_EXPECT_TRUE(h.sigio());
	KT_EXPECT_EQ(h.getlease(rd), (long)F_UNLCK);
	KT_EXPECT_NULL(h.s.ino()->i_flock);
	/* A reading open meets no read lease at all. */
	KT_ASSERT_EQ(h.setlease(rd, F_RDLCK), 0l);
	flush_signals(get_current());
	breaker reader = { O_RDONLY };
	KT_EXPECT_EQ(open_elsewhere(&reader), 0l);
	KT_EXPECT_EQ(reader.took, 0ul);
	KT_EXPECT_FALSE(h.sigio());
	KT_EXPECT_EQ(h.getlease(rd), (long)F_RDLCK);
}

/* Without waiting the open fails at once, and the lease stays marked for breaking. */
KTEST_AT(KT_STAGE_MOUNTS, fs_leases, a_non_blocking_open_fails_and_leaves_the_break_pending)
{
	holder h;
	int rd = h.open(O_RDONLY);
	KT_ASSERT_EQ(h.setlease(rd, F_RDLCK), 0l);
	breaker b = { O_WRONLY | O_NONBLOCK };
	KT_EXPECT_EQ(open_elsewhere(&b), -EAGAIN);
	KT_EXPECT_EQ(b.took, 0ul);
	KT_EXPECT_TRUE(h.sigio());
	/* Being broken to nothing reads as no lease. */
	KT_EXPECT_EQ(h.getlease(rd), (long)F_UNLCK);
	inode *i = h.s.ino();
	char want[128];
	snprintf(want, sizeof(want), "1: LEASE  BREAKING  READ  %d %02x:%02x:%ld 0 EOF\n",
		 task_tgid_vnr(get_current()), MAJOR(i->i_sb->s_dev), MINOR(i->i_sb->s_dev), (long)i->i_ino);
	KT_EXPECT_STREQ(proc_locks(), want);
	/* The holder's own writing open is refused too, without waiting. */
	KT_EXPECT_EQ(h.open(O_WRONLY), -EAGAIN);
	KT_EXPECT_EQ(h.setlease(rd, F_UNLCK), 0l);
	KT_EXPECT_GE(h.open(O_WRONLY), 0l);
}

/* A reading open asks a write lease to become a read lease. */
KTEST_AT(KT_STAGE_MOUNTS, fs_leases, a_reading_open_downgrades_a_write_lease)
{
	holder h;
	int fd = h.open(O_RDONLY);
	/* rootfs holds a reference on each of its dentries, which refuses every write lease; lend it while taking one. */
	file *f = fget(fd);
	dentry *d = f->f_path.dentry;
	KT_EXPECT_EQ(h.setlease(fd, F_WRLCK), -EAGAIN);
	d->d_count--;
	long taken = h.setlease(fd, F_WRLCK);
	d->d_count++;
	fput(f);
	KT_ASSERT_EQ(taken, 0l);
	KT_EXPECT_EQ(h.getlease(fd), (long)F_WRLCK);
	breaker b = { O_RDONLY | O_NONBLOCK };
	KT_EXPECT_EQ(open_elsewhere(&b), -EAGAIN);
	KT_EXPECT_TRUE(h.sigio());
	KT_EXPECT_EQ(h.getlease(fd), (long)F_RDLCK);
	/* The holder downgrades; readers pass. */
	KT_EXPECT_EQ(h.setlease(fd, F_RDLCK), 0l);
	breaker again = { O_RDONLY | O_NONBLOCK };
	KT_EXPECT_EQ(open_elsewhere(&again), 0l);
	KT_EXPECT_EQ(h.setlease(fd, F_UNLCK), 0l);
}

/*
 * The holder giving up its lease wakes a waiting opener at once, long
 * before the deadline; with no break time at all a truncation looks again
 * every tick until the holder acts.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_leases, the_holder_giving_way_ends_the_wait)
{
	holder h;
	int rd = h.open(O_RDONLY);
	struct wait_case {
		int break_time;
		breaker b;
	} cases[] = {
		{ 45, { O_WRONLY } },
		{ 0, { O_WRONLY, true } },
	};
	for (auto &c : cases) {
		lease_break_time = c.break_time;
		KT_ASSERT_EQ(h.setlease(rd, F_RDLCK), 0l);
		long nr = start_breaker(&c.b);
		for (int k = 0; k < 5; k++)
			sleept::next_jiffy();
		KT_EXPECT_FALSE(c.b.done);
		KT_EXPECT_TRUE(h.sigio());
		flush_signals(get_current());
		KT_EXPECT_EQ(h.setlease(rd, F_UNLCK), 0l);
		sleept::settle();
		KT_EXPECT_TRUE(c.b.done);
		KT_EXPECT_EQ(c.b.result, 0l);
		KT_EXPECT_LE(c.b.took, 6ul);
		KT_EXPECT_TRUE(pipet::reap(nr));
		flush_delayed_fput();
	}
}
