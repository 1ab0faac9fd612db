/*
 * timerfd on the tick-driven clocks: relative and absolute expiry, the
 * count of a periodic timer left unread, the setting calls' old and
 * current values, disarming, the once-only notice of a wall-clock set,
 * poll, and the errors through the o32 entry.
 */
#include <qarno/poll.h>
#include <qarno/timerfd.h>
#include "tests/fs/file_fixture.h"
#include "tests/kernel/time/posix_timers_fixture.h"

using namespace posixt;
using nanosleept::ms;

namespace {

constexpr u32 NR_READ = 4003, NR_TIMERFD_CREATE = 4321, NR_TIMERFD_GETTIME = 4322, NR_TIMERFD_SETTIME = 4323,
	      NR_PIPE2 = 4328;
constexpr u32 CNT = UB + 512, FDS = UB + 600;

struct up : filet::files_up, fixture {
};

long tset(long fd, int flags, timespec interval, timespec value, u32 old = 0)
{
	at<itimerspec>(NEW) = { interval, value };
	return call(NR_TIMERFD_SETTIME, (u32)fd, (u32)flags, NEW, old);
}

itimerspec tget(long fd)
{
	at<itimerspec>(OLD) = { { -1, -1 }, { -1, -1 } };
	KT_EXPECT_EQ(call(NR_TIMERFD_GETTIME, (u32)fd, OLD), 0);
	return at<itimerspec>(OLD);
}

/* The count a read returns, or the error. */
long long count(long fd)
{
	at<u64>(CNT) = 0xdeadull;
	long r = call(NR_READ, (u32)fd, CNT, 8);
	return r == 8 ? (long long)at<u64>(CNT) : r;
}

bool same(timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

timespec real_now()
{
	KT_EXPECT_EQ(call(NR_CLOCK_GETTIME, CLOCK_REALTIME, TS), 0);
	return at<timespec>(TS);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_timerfd, periodic_timer_counts_what_was_missed_and_runs_on)
{
	up u;
	long fd = call(NR_TIMERFD_CREATE, CLOCK_MONOTONIC, TFD_NONBLOCK);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(count(fd), (long long)-EAGAIN);
	KT_ASSERT_EQ(tset(fd, 0, ms(1), ms(1)), 0l);
	ticks(10);
	KT_EXPECT_EQ(count(fd), 10ll);
	KT_EXPECT_EQ(count(fd), (long long)-EAGAIN);
	/* Expiries run at the first tick past them: two more have passed here. */
	ticks(2);
	KT_EXPECT_EQ(count(fd), 2ll);
	/* Unread for 4 periods: gettime moves the timer on, keeps the count, names the next expiry. */
	KT_ASSERT_EQ(tset(fd, 0, ms(2), ms(2)), 0l);
	ticks(8);
	itimerspec g = tget(fd);
	KT_EXPECT_TRUE(same(g.it_interval, ms(2)));
	KT_EXPECT_TRUE(same(g.it_value, ms(2)));
	KT_EXPECT_EQ(count(fd), 4ll);
	/* A new setting hands back the old one and drops the count. */
	ticks(3);
	KT_ASSERT_EQ(tset(fd, 0, ms(0), ms(5), OLD), 0l);
	KT_EXPECT_TRUE(same(at<itimerspec>(OLD).it_interval, ms(2)));
	KT_EXPECT_TRUE(same(at<itimerspec>(OLD).it_value, ms(1)));
	KT_EXPECT_EQ(count(fd), (long long)-EAGAIN);
	ticks(4);
	KT_EXPECT_EQ(count(fd), (long long)-EAGAIN);
	ticks(2);
	file *f = fget((unsigned)fd);
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN);
	KT_EXPECT_EQ(count(fd), 1ll);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0u);
	fput(f);
	/* One-shot and spent: nothing more comes. */
	ticks(20);
	KT_EXPECT_EQ(count(fd), (long long)-EAGAIN);
	/* Disarmed: zero remaining, the interval kept. */
	KT_ASSERT_EQ(tset(fd, 0, ms(3), ms(3)), 0l);
	KT_ASSERT_EQ(tset(fd, 0, ms(7), ms(0)), 0l);
	g = tget(fd);
	KT_EXPECT_TRUE(same(g.it_value, ms(0)));
	KT_EXPECT_TRUE(same(g.it_interval, ms(7)));
	ticks(10);
	KT_EXPECT_EQ(count(fd), (long long)-EAGAIN);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_timerfd, absolute_expiry_and_the_wall_clock_set_notice)
{
	up u;
	/* Absolute on the monotonic clock. */
	long mono = call(NR_TIMERFD_CREATE, CLOCK_MONOTONIC, TFD_NONBLOCK);
	KT_ASSERT_EQ(call(NR_CLOCK_GETTIME, CLOCK_MONOTONIC, TS), 0);
	timespec m3 = ktime_to_timespec(ktime_add_ns(timespec_to_ktime(at<timespec>(TS)), 3000000));
	KT_ASSERT_EQ(tset(mono, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, ms(0), m3), 0l);
	ticks(2);
	KT_EXPECT_EQ(count(mono), (long long)-EAGAIN);
	ticks(2);
	KT_EXPECT_EQ(count(mono), 1ll);

	long abs = call(NR_TIMERFD_CREATE, CLOCK_REALTIME, TFD_NONBLOCK);
	long rel = call(NR_TIMERFD_CREATE, CLOCK_REALTIME, TFD_NONBLOCK);
	long half = call(NR_TIMERFD_CREATE, CLOCK_REALTIME, TFD_NONBLOCK);
	timespec now = real_now();
	timespec later = { now.tv_sec + 100, 0 };
	KT_ASSERT_EQ(tset(abs, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, ms(0), later), 0l);
	KT_ASSERT_EQ(tset(rel, TFD_TIMER_CANCEL_ON_SET, ms(0), ms(50)), 0l);
	KT_ASSERT_EQ(tset(half, TFD_TIMER_ABSTIME, ms(0), later), 0l);
	at<timespec>(TS) = { now.tv_sec + 10, 0 };
	KT_ASSERT_EQ(call(NR_CLOCK_SETTIME, CLOCK_REALTIME, TS), 0);
	/* Once, then as before; the others never hear of it. */
	KT_EXPECT_EQ(count(abs), (long long)-ECANCELED);
	KT_EXPECT_EQ(count(abs), (long long)-EAGAIN);
	KT_EXPECT_EQ(count(rel), (long long)-EAGAIN);
	KT_EXPECT_EQ(count(half), (long long)-EAGAIN);
	KT_EXPECT_EQ(count(mono), (long long)-EAGAIN);
	/* A set noticed by nobody yet is reported by the next setting, which still arms the timer. */
	at<timespec>(TS) = { now.tv_sec + 20, 0 };
	KT_ASSERT_EQ(call(NR_CLOCK_SETTIME, CLOCK_REALTIME, TS), 0);
	timespec soon = { now.tv_sec + 20, 5000000 };
	at<itimerspec>(OLD) = { { -1, -1 }, { -1, -1 } };
	KT_EXPECT_EQ(tset(abs, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, ms(0), soon, OLD), -ECANCELED);
	KT_EXPECT_EQ(at<itimerspec>(OLD).it_value.tv_sec, -1);
	KT_EXPECT_EQ(count(abs), (long long)-EAGAIN);
	ticks(6);
	KT_EXPECT_EQ(count(abs), 1ll);
	KT_EXPECT_EQ(count(rel), (long long)-EAGAIN);
	ticks(45);
	KT_EXPECT_EQ(count(rel), 1ll);
	/* Without the notice asked for any more, a set goes unreported. */
	KT_ASSERT_EQ(tset(abs, TFD_TIMER_ABSTIME, ms(0), later), 0l);
	at<timespec>(TS) = { now.tv_sec + 30, 0 };
	KT_ASSERT_EQ(call(NR_CLOCK_SETTIME, CLOCK_REALTIME, TS), 0);
	KT_EXPECT_EQ(count(abs), (long long)-EAGAIN);
	timekeeping_init();
}

KTEST_AT(KT_STAGE_MOUNTS, fs_timerfd, call_errors)
{
	up u;
	long fd = call(NR_TIMERFD_CREATE, CLOCK_MONOTONIC, 0);
	KT_ASSERT_GE(fd, 0l);
	KT_ASSERT_EQ(call(NR_PIPE2, FDS, 0), 0);
	u32 pipe_fd = (u32)at<int>(FDS);
	const itimerspec good = { ms(0), ms(5) };
	const struct {
		int flags;
		itimerspec t;
		u32 fd, src, old;
		long want;
	} sets[] = {
		/* The record is read before anything else is looked at. */
		{ 0, good, 40, BAD, 0, -EFAULT },
		{ 4, good, 40, NEW, 0, -EINVAL },
		{ 0, { ms(0), { 0, 1000000000 } }, (u32)fd, NEW, 0, -EINVAL },
		{ 0, { ms(0), { 0, -1 } }, (u32)fd, NEW, 0, -EINVAL },
		{ 0, { { -1, 0 }, ms(1) }, (u32)fd, NEW, 0, -EINVAL },
		{ 0, good, 40, NEW, 0, -EBADF },
		{ 0, good, pipe_fd, NEW, 0, -EINVAL },
		{ 0, good, (u32)fd, NEW, BAD, -EFAULT },
		{ TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, good, (u32)fd, NEW, 0, 0 },
	};
	for (const auto &c : sets) {
		at<itimerspec>(NEW) = c.t;
		KT_EXPECT_EQ(call(NR_TIMERFD_SETTIME, c.fd, (u32)c.flags, c.src, c.old), c.want);
	}
	const struct {
		u32 nr, a0, a1, a2;
		long want;
	} others[] = {
		{ NR_TIMERFD_CREATE, 2, 0, 0, -EINVAL },
		{ NR_TIMERFD_CREATE, CLOCK_MONOTONIC, 1, 0, -EINVAL },
		{ NR_TIMERFD_CREATE, CLOCK_REALTIME, 0x100, 0, -EINVAL },
		{ NR_TIMERFD_GETTIME, 40, OLD, 0, -EBADF },
		{ NR_TIMERFD_GETTIME, (u32)fd, BAD, 0, -EFAULT },
	};
	for (const auto &c : others)
		KT_EXPECT_EQ(call(c.nr, c.a0, c.a1, c.a2), c.want);
	KT_EXPECT_EQ(call(NR_TIMERFD_GETTIME, pipe_fd, OLD), -EINVAL);
	KT_EXPECT_EQ(call(NR_READ, (u32)fd, CNT, 7), -EINVAL);
}
