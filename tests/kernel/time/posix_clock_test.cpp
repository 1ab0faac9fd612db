/*
 * Driver clocks behind a character device: a test driver's clock opened
 * through a node, used through the clock calls by descriptor id and
 * through the device's file methods, then unregistered under an open
 * descriptor.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/poll.h>
#include <qarno/posix-clock.h>
#include <qarno/posix-timers.h>
#include <qarno/rcupdate.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "tests/drivers/char/chardev_fixture.h"

namespace {

constexpr unsigned MAJ = 239;

struct test_clock {
	posix_clock clk;
	timespec set_to;
	int released;      /* the record's release */
	int cdev_refs_at_release;
	int file_releases; /* the driver's release of a file */
	int timer_calls;
};
test_clock tc;

test_clock *of(posix_clock *pc) { return container_of(pc, test_clock, clk); }

int tc_gettime(posix_clock *, timespec *ts)
{
	*ts = { 1234, 5678 };
	return 0;
}

int tc_settime(posix_clock *pc, const timespec *ts)
{
	of(pc)->set_to = *ts;
	return 0;
}

ssize_t tc_read(posix_clock *, unsigned, char *buf, size_t cnt)
{
	return user_write_block(buf, "tick", cnt < 4 ? cnt : 4) ? -EFAULT : (ssize_t)(cnt < 4 ? cnt : 4);
}

unsigned tc_poll(posix_clock *, file *, poll_table *) { return POLLIN; }

int tc_file_release(posix_clock *pc)
{
	of(pc)->file_releases++;
	return 0;
}

int tc_timer_create(posix_clock *pc, k_itimer *)
{
	of(pc)->timer_calls++;
	return 0;
}

int tc_timer_delete(posix_clock *pc, k_itimer *)
{
	of(pc)->timer_calls += 100;
	return 0;
}

void tc_release(posix_clock *pc)
{
	of(pc)->released++;
	of(pc)->cdev_refs_at_release = pc->cdev.kobj.kref;
}

constexpr posix_clock_operations full_ops = {
	.clock_gettime = tc_gettime,
	.clock_getres = tc_gettime,
	.clock_settime = tc_settime,
	.timer_create = tc_timer_create,
	.timer_delete = tc_timer_delete,
	.poll = tc_poll,
	.release = tc_file_release,
	.read = tc_read,
};

/* Leaves the stack below the caller full of a pattern, as earlier calls leave it full of their data. */
[[gnu::noinline]] void dirty_stack()
{
	volatile unsigned char junk[512];
	for (unsigned i = 0; i < sizeof(junk); i++)
		junk[i] = 0x5a;
}

int clock_id(long fd) { return (int)((unsigned)~fd << 3) | CLOCKFD; }

/* The test clock registered at MAJ:0 with ops, and its node /pc. */
struct clock_up : chardevt::nodes {
	bool registered = false;
	explicit clock_up(const posix_clock_operations &ops = full_ops)
	{
		tc = {};
		tc.clk.ops = ops;
		tc.clk.release = tc_release;
		registered = !posix_clock_register(&tc.clk, MKDEV(MAJ, 0));
		KT_EXPECT_TRUE(registered);
		sys_mknod("/pc", S_IFCHR | 0600, chardevt::user_dev(MAJ, 0));
	}
	~clock_up()
	{
		if (registered)
			posix_clock_unregister(&tc.clk);
		settle();
	}
	long open(int flags) { return sys_open("/pc", flags, 0); }
	/* Closes done and a grace period passed: a release the closes asked for has run. */
	static void settle()
	{
		task_work_run();
		flush_delayed_fput();
		wait_rcu_gp(call_rcu_sched);
	}
	void unregister()
	{
		posix_clock_unregister(&tc.clk);
		registered = false;
	}
};

} // namespace

KTEST(posix_clock, clock_calls_by_descriptor)
{
	clock_up c;
	long rw = c.open(O_RDWR), ro = c.open(O_RDONLY);
	long plain = sys_open("/plain", O_CREAT | O_RDWR, 0600);
	KT_ASSERT_GE(rw, 0);
	KT_ASSERT_GE(ro, 0);
	KT_ASSERT_GE(plain, 0);
	KT_EXPECT_EQ(tc.clk.kref, 3);

	timespec ts = {};
	KT_EXPECT_EQ(sys_clock_gettime(clock_id(ro), &ts), 0);
	KT_EXPECT_EQ(ts.tv_sec, 1234);
	KT_EXPECT_EQ(ts.tv_nsec, 5678);
	KT_EXPECT_EQ(sys_clock_getres(clock_id(ro), &ts), 0);

	/* Setting and adjusting need a descriptor open for writing. */
	timespec to = { 77, 88 };
	timex tx = {};
	KT_EXPECT_EQ(sys_clock_settime(clock_id(ro), &to), -EACCES);
	KT_EXPECT_EQ(tc.set_to.tv_sec, 0);
	KT_EXPECT_EQ(sys_clock_adjtime(clock_id(ro), &tx), -EACCES);
	KT_EXPECT_EQ(sys_clock_settime(clock_id(rw), &to), 0);
	KT_EXPECT_EQ(tc.set_to.tv_sec, 77);
	KT_EXPECT_EQ(sys_clock_adjtime(clock_id(rw), &tx), -EOPNOTSUPP);
	KT_EXPECT_EQ(sys_clock_nanosleep(clock_id(rw), 0, &to, nullptr), -EOPNOTSUPP);

	/* Ids of descriptors that are no such clock. */
	KT_EXPECT_EQ(sys_clock_gettime(clock_id(plain), &ts), -EINVAL);
	KT_EXPECT_EQ(sys_clock_gettime(clock_id(200), &ts), -EINVAL);

	/* A timer on the clock goes to the driver, and so does its deletion. */
	int timer_id = -1;
	KT_EXPECT_EQ(sys_timer_create(clock_id(rw), nullptr, &timer_id), 0);
	KT_EXPECT_EQ(tc.timer_calls, 1);
	KT_EXPECT_EQ(sys_timer_delete(timer_id), 0);
	KT_EXPECT_EQ(tc.timer_calls, 101);

	sys_close(plain);
	sys_close(ro);
	sys_close(rw);
	c.settle();
	KT_EXPECT_EQ(tc.clk.kref, 1);
	KT_EXPECT_EQ(tc.file_releases, 2);
	KT_EXPECT_EQ(tc.released, 0);
}

/* File methods the driver does not offer: each call's own answer. */
KTEST(posix_clock, file_methods_without_driver_operations)
{
	clock_up c(posix_clock_operations{});
	long fd = c.open(O_RDWR);
	KT_ASSERT_GE(fd, 0);
	char buf[8];
	KT_EXPECT_EQ(sys_read(fd, buf, sizeof(buf)), -EINVAL);
	KT_EXPECT_EQ(sys_ioctl(fd, 0x1234, 0), -ENOTTY);
	file *f = fget(fd);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0u);
	fput(f);
	timespec ts;
	KT_EXPECT_EQ(sys_clock_gettime(clock_id(fd), &ts), -EOPNOTSUPP);
	int timer_id;
	KT_EXPECT_EQ(sys_timer_create(clock_id(fd), nullptr, &timer_id), -EOPNOTSUPP);
	sys_close(fd);
}

/*
 * The driver goes while a descriptor is open: every call fails with
 * -ENODEV, a poller sees an error and a hang-up, a new open of the node
 * fails, and the record is released after the last close, once the close
 * has let go of the device.
 */
KTEST(posix_clock, zombie_until_last_close)
{
	clock_up c;
	long fd = c.open(O_RDWR);
	KT_ASSERT_GE(fd, 0);
	char buf[8] = {};
	KT_EXPECT_EQ(sys_read(fd, buf, sizeof(buf)), 4);
	KT_EXPECT_MEMEQ(buf, "tick", 4);
	int timer_id = -1;
	KT_EXPECT_EQ(sys_timer_create(clock_id(fd), nullptr, &timer_id), 0);

	c.unregister();
	c.settle();
	KT_EXPECT_EQ(tc.released, 0);
	timespec ts;
	KT_EXPECT_EQ(sys_read(fd, buf, sizeof(buf)), -ENODEV);
	KT_EXPECT_EQ(sys_clock_gettime(clock_id(fd), &ts), -ENODEV);
	file *f = fget(fd);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), POLLERR | POLLHUP);
	fput(f);
	KT_EXPECT_EQ(c.open(O_RDONLY), -ENODEV);
	/* A timer of the clock reads as disarmed: no stale kernel stack reaches the caller. */
	itimerspec its;
	memset(&its, 0xff, sizeof(its));
	dirty_stack();
	KT_EXPECT_EQ(sys_timer_gettime(timer_id, &its), 0);
	static constexpr itimerspec zero = {};
	KT_EXPECT_MEMEQ(&its, &zero, sizeof(its));
	KT_EXPECT_EQ(sys_timer_delete(timer_id), 0);

	sys_close(fd);
	c.settle();
	KT_EXPECT_EQ(tc.file_releases, 1);
	KT_EXPECT_EQ(tc.released, 1);
	KT_EXPECT_EQ(tc.cdev_refs_at_release, 0);
}

/* Unregistered with no file open: released at once. */
KTEST(posix_clock, unregister_without_files_releases)
{
	clock_up c;
	c.unregister();
	KT_EXPECT_EQ(tc.released, 1);
	KT_EXPECT_EQ(tc.cdev_refs_at_release, 0);
}
