/*
 * select, pselect6, poll and ppoll through the o32 entry on pipes, a
 * memory file without a poll operation and closed descriptors: what each
 * reports and counts, the limits and time values they refuse, the
 * remaining time written back, and a poll restarted with its first deadline.
 */
#include <qarno/ktest.h>
#include <qarno/timekeeping.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include "tests/fs/pipe_fixture.h"

using namespace pipet;

namespace {

/* The user window's layout. */
constexpr size_t FDS = 0, SETS = 2048, TV = 2200, PAIR = 2240, MASK = 2260, PIPES = 2300, DATA = 2400;

pollfd *ufds() { return reinterpret_cast<pollfd *>(umem + FDS); }
u32 *set(int k) { return reinterpret_cast<u32 *>(umem + SETS + 8 * k); }

/* A pipe with bytes in it (descriptors r0, w0) and an empty one (r1, w1); a memory file m. */
struct ends {
	int r0, w0, r1, w1, m;
	ends()
	{
		KT_EXPECT_EQ(pipe2_at(PIPES, 0), 0l);
		r0 = ufd(PIPES, 0), w0 = ufd(PIPES, 1);
		KT_EXPECT_EQ(pipe2_at(PIPES, 0), 0l);
		r1 = ufd(PIPES, 0), w1 = ufd(PIPES, 1);
		KT_EXPECT_EQ(call(NR_WRITE, w0, ua(DATA), 3), 3l);
		m = open_mem(RW);
	}
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_select, poll_reports_each_descriptor_and_counts_the_ready_ones)
{
	pipes_up up;
	user u;
	ends e;
	const struct {
		int fd;
		short events;
		short revents;
	} cases[] = {
		{ e.r0, POLLIN | POLLOUT, POLLIN }, /* the read end is never writable */
		{ e.r1, POLLIN, 0 },
		{ e.w1, POLLOUT | POLLIN, POLLOUT },
		{ e.m, POLLIN | POLLOUT | POLLPRI, POLLIN | POLLOUT }, /* no poll operation: always ready */
		{ 30, POLLIN, POLLNVAL },                              /* not open: reported and counted */
		{ -1, POLLIN, 0 },                                     /* ignored */
	};
	int n = 0;
	for (const auto &c : cases)
		ufds()[n++] = { c.fd, c.events, 0x7777 };
	KT_EXPECT_EQ(call(NR_POLL, ua(FDS), n, 0), 4l);
	for (int i = 0; i < n; i++)
		KT_EXPECT_EQ(ufds()[i].revents, cases[i].revents);
	/* Only the empty end: a zero timeout returns at once. */
	ufds()[0] = { e.r1, POLLIN, 0 };
	KT_EXPECT_EQ(call(NR_POLL, ua(FDS), 1, 0), 0l);
	/* A closed writer end is a hang-up, reported whatever was asked. */
	KT_EXPECT_EQ(call(NR_CLOSE, e.w1), 0l);
	flush_delayed_fput();
	KT_EXPECT_EQ(call(NR_POLL, ua(FDS), 1, 0), 1l);
	KT_EXPECT_EQ(ufds()[0].revents, (short)POLLHUP);
	/* 32 entries: the last comes from a second block. */
	for (int i = 0; i < 32; i++)
		ufds()[i] = { i == 31 ? e.r0 : -1, POLLIN, 0 };
	KT_EXPECT_EQ(call(NR_POLL, ua(FDS), 32, 0), 1l);
	KT_EXPECT_EQ(ufds()[31].revents, (short)POLLIN);
	KT_EXPECT_EQ(ufds()[30].revents, 0);
	/* The limits. */
	KT_EXPECT_EQ(call(NR_POLL, ua(FDS), task_rlimit(get_current(), RLIMIT_NOFILE) + 1, 0), -EINVAL);
	KT_EXPECT_EQ(call(NR_POLL, 0x100, 1, 0), -EFAULT);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_select, select_refuses_closed_descriptors_and_sets_the_ready_bits)
{
	pipes_up up;
	user u;
	ends e;
	u32 *in = set(0), *out = set(1), *ex = set(2);
	auto bit = [](int fd) { return 1u << fd; };
	in[0] = bit(e.r0) | bit(e.r1) | bit(e.m);
	out[0] = bit(e.w1) | bit(e.r1);
	ex[0] = bit(e.r0);
	*reinterpret_cast<timeval *>(umem + TV) = { 0, 0 };
	KT_EXPECT_EQ(call(NR_SELECT, 32, ua(SETS), ua(SETS + 8), ua(SETS + 16), ua(TV)), 3l);
	KT_EXPECT_EQ(in[0], bit(e.r0) | bit(e.m));
	KT_EXPECT_EQ(out[0], bit(e.w1));
	KT_EXPECT_EQ(ex[0], 0u);
	/* A descriptor that is not open fails the call before anything is polled. */
	in[0] = bit(e.r0) | bit(30);
	KT_EXPECT_EQ(call(NR_SELECT, 32, ua(SETS), 0, 0, ua(TV)), -EBADF);
	KT_EXPECT_EQ(in[0], bit(e.r0) | bit(30));
	/* Beyond n it is not looked at. */
	KT_EXPECT_EQ(call(NR_SELECT, 30, ua(SETS), 0, 0, ua(TV)), 1l);
	const struct {
		const char *what;
		long n;
		timeval tv;
		long want;
	} bad[] = {
		{ "negative n", -1, { 0, 0 }, -EINVAL },
		{ "negative seconds", 1, { -1, 0 }, -EINVAL },
		{ "negative microseconds", 1, { 0, -1 }, -EINVAL },
	};
	for (const auto &c : bad) {
		*reinterpret_cast<timeval *>(umem + TV) = c.tv;
		KT_EXPECT_EQ(call(NR_SELECT, c.n, ua(SETS), 0, 0, ua(TV)), c.want);
	}
	KT_EXPECT_EQ(call(NR_SELECT, 1, ua(SETS), 0, 0, 0x100), -EFAULT);
	KT_EXPECT_EQ(call(NR_SELECT, 32, 0x100, 0, 0, 0), -EFAULT);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_select, the_remaining_time_is_written_back_unless_sticky)
{
	pipes_up up;
	user u;
	ends e;
	timeval *tv = reinterpret_cast<timeval *>(umem + TV);
	/* Microseconds past a second carry into the seconds; nothing waits, as r0 is ready. */
	u32 *in = set(0);
	in[0] = 1u << e.r0;
	*tv = { 2, 1500000 };
	KT_EXPECT_EQ(call(NR_SELECT, 32, ua(SETS), 0, 0, ua(TV)), 1l);
	KT_EXPECT_EQ(tv->tv_sec, 3);
	KT_EXPECT_EQ(tv->tv_usec, 500000l);
	unsigned saved = get_current()->personality;
	get_current()->personality |= 0x4000000;
	*tv = { 2, 1500000 };
	KT_EXPECT_EQ(call(NR_SELECT, 32, ua(SETS), 0, 0, ua(TV)), 1l);
	KT_EXPECT_EQ(tv->tv_usec, 1500000l);
	get_current()->personality = saved;
	/* pselect6 and ppoll write a timespec. */
	timespec *ts = reinterpret_cast<timespec *>(umem + TV);
	*ts = { 1, 5 };
	KT_EXPECT_EQ(call(NR_PSELECT6, 32, ua(SETS), 0, 0, ua(TV), 0), 1l);
	KT_EXPECT_EQ(ts->tv_sec, 1);
	KT_EXPECT_EQ(ts->tv_nsec, 5l);
	ufds()[0] = { e.r0, POLLIN, 0 };
	*ts = { 0, 7 };
	KT_EXPECT_EQ(call(NR_PPOLL, ua(FDS), 1, ua(TV), 0, 16), 1l);
	KT_EXPECT_EQ(ts->tv_nsec, 7l);
	*ts = { 0, 1000000000 };
	KT_EXPECT_EQ(call(NR_PPOLL, ua(FDS), 1, ua(TV), 0, 16), -EINVAL);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_select, signal_masks_of_pselect6_and_ppoll)
{
	pipes_up up;
	user u;
	ends e;
	task_struct *me = get_current();
	sigset_t before = me->blocked;
	u32 *mask = reinterpret_cast<u32 *>(umem + MASK);
	mask[0] = ~0u;
	mask[1] = mask[2] = mask[3] = 0;
	ufds()[0] = { e.r0, POLLIN, 0 };
	KT_EXPECT_EQ(call(NR_PPOLL, ua(FDS), 1, 0, ua(MASK), 8), -EINVAL);
	KT_EXPECT_EQ(call(NR_PPOLL, ua(FDS), 1, 0, 0x100, 16), -EFAULT);
	KT_EXPECT_EQ(call(NR_PPOLL, ua(FDS), 1, 0, ua(MASK), 16), 1l);
	/* A call that was not interrupted gives the old mask back at once. */
	KT_EXPECT_MEMEQ(&me->blocked, &before, sizeof(before));
	u32 *pair = reinterpret_cast<u32 *>(umem + PAIR);
	pair[0] = ua(MASK);
	pair[1] = 16;
	set(0)[0] = 1u << e.r0;
	KT_EXPECT_EQ(call(NR_PSELECT6, 32, ua(SETS), 0, 0, 0, ua(PAIR)), 1l);
	KT_EXPECT_MEMEQ(&me->blocked, &before, sizeof(before));
	pair[1] = 8;
	KT_EXPECT_EQ(call(NR_PSELECT6, 32, ua(SETS), 0, 0, 0, ua(PAIR)), -EINVAL);
	KT_EXPECT_EQ(call(NR_PSELECT6, 32, ua(SETS), 0, 0, 0, 0x100), -EFAULT);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_select, an_interrupted_poll_restarts_with_its_first_deadline)
{
	pipes_up up;
	user u;
	ends e;
	ufds()[0] = { e.r1, POLLIN, 0 };
	timespec start;
	ktime_get_ts(&start);
	/* Interrupted before anything is ready: the restart code and the record with the absolute deadline. */
	set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	KT_EXPECT_EQ(sys_poll(reinterpret_cast<pollfd *>(ua(FDS)), 1, 1500), (long)-ERESTART_RESTARTBLOCK);
	restart_block *rb = &current_thread_info()->restart_block;
	KT_EXPECT_EQ(rb->poll.has_timeout, 1);
	timespec deadline = timespec_add(start, { 1, 500000000 });
	KT_EXPECT_EQ(rb->poll.tv_sec, (unsigned long)deadline.tv_sec);
	KT_EXPECT_EQ(rb->poll.tv_nsec, (unsigned long)deadline.tv_nsec);
	/* Interrupted again: the same deadline. */
	KT_EXPECT_EQ(rb->fn(rb), (long)-ERESTART_RESTARTBLOCK);
	KT_EXPECT_EQ(rb->poll.tv_sec, (unsigned long)deadline.tv_sec);
	KT_EXPECT_EQ(rb->poll.tv_nsec, (unsigned long)deadline.tv_nsec);
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	/* The restart through the o32 entry, once the data is there. */
	ufds()[0] = { e.r0, POLLIN, 0 };
	KT_EXPECT_EQ(call(NR_O32_RESTART), 1l);
	KT_EXPECT_EQ(ufds()[0].revents, (short)POLLIN);
	/* Without a limit the record says so. */
	set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	ufds()[0] = { e.r1, POLLIN, 0 };
	KT_EXPECT_EQ(sys_poll(reinterpret_cast<pollfd *>(ua(FDS)), 1, -1), (long)-ERESTART_RESTARTBLOCK);
	KT_EXPECT_EQ(rb->poll.has_timeout, 0);
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
}

/* A poll that sleeps: its entry on the pipe's queue wakes it when a writer task comes, and goes after. */
KTEST_AT(KT_STAGE_MOUNTS, fs_select, a_sleeping_poll_is_woken_by_the_pipe)
{
	pipes_up up;
	file *files[2];
	KT_ASSERT_EQ(create_pipe_files(files, 0), 0);
	int fd = get_unused_fd();
	fd_install(fd, get_file(files[0]));
	pollfd p = { fd, POLLIN, 0 };
	writer_job job = { files[1], 5, 5, 0 };
	long nr = start_writer(&job);
	KT_ASSERT_TRUE(nr > 0);
	KT_EXPECT_EQ(do_sys_poll(&p, 1, nullptr), 1);
	KT_EXPECT_EQ(p.revents, (short)POLLIN); /* cut to what was asked */
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_FALSE(waitqueue_active(&file_inode(files[0])->i_pipe->wait));
	KT_EXPECT_EQ(files[0]->f_count, 2);
	fput(files[0]);
	fput(files[1]);
}

/* The slack of a sleep: a fraction of the time left, more for niced tasks, capped, never below the timer slack. */
KTEST(fs_select, the_slack_follows_the_time_left)
{
	task_struct *me = get_current();
	int saved_static = me->static_prio, saved_prio = me->prio;
	unsigned long saved_slack = me->timer_slack_ns;
	me->timer_slack_ns = 50000;
	static const struct {
		int nice;
		long secs;
		unsigned long slack;
	} cases[] = {
		{ 0, 5, 5000000 },     { 0, 50, 50000000 }, { 0, 150, 100000000 },
		{ 5, 5, 25000000 },    { 5, 30, 100000000 }, { 0, -1, 50000 },
	};
	for (const auto &c : cases) {
		me->static_prio = me->prio = 120 + c.nice;
		timespec end;
		ktime_get_ts(&end);
		end.tv_sec += c.secs;
		unsigned long slack = select_estimate_accuracy(&end);
		/* Time that passes during the call only lowers it a little. */
		KT_EXPECT_TRUE(slack <= c.slack && slack + 1000000 > c.slack);
	}
	me->prio = 50;
	timespec end;
	ktime_get_ts(&end);
	end.tv_sec += 5;
	KT_EXPECT_EQ(select_estimate_accuracy(&end), 0ul);
	me->static_prio = saved_static, me->prio = saved_prio, me->timer_slack_ns = saved_slack;
}
