/*
 * /dev/random and /dev/urandom through their file operations on files of
 * our own, and the tunables under /proc/sys/kernel/random.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include <qarno/poll.h>
#include <qarno/random.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "drivers/char/random_pool.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/signals.h"
#include "tests/ktest/test_cred.h"

namespace {

/* A file on one of the devices, kernel buffers passing as user memory, the credits put back at the end. */
struct dev_file {
	file f{};
	unsigned long old_limit = get_addr_limit();
	// These initialisers run before the constructor's body, so they hold the values from before
	// the limit was widened and the credits cleared.
	s32 bits[3] = { input_pool.entropy_bits, blocking_pool.entropy_bits, nonblocking_pool.entropy_bits };
	dev_file(const file_operations *fops, unsigned flags = 0)
	{
		f.f_op = fops;
		f.f_flags = flags;
		set_addr_limit(KERNEL_ADDR_LIMIT);
		input_pool.entropy_bits = blocking_pool.entropy_bits = nonblocking_pool.entropy_bits = 0;
	}
	// With two of these in one test, the later one saved values the earlier had already changed.
	// Destruction in reverse order puts the first one's saved values back last, so the real ones
	// win.
	~dev_file()
	{
		set_addr_limit(old_limit);
		input_pool.entropy_bits = bits[0];
		blocking_pool.entropy_bits = bits[1];
		nonblocking_pool.entropy_bits = bits[2];
	}
	// Calls the operation directly, without the checks of vfs_read, and with a new position each
	// time. No test can depend on an offset carried from one call to the next.
	ssize_t read(void *buf, size_t n)
	{
		loff_t pos = 0;
		return f.f_op->read(&f, static_cast<char *>(buf), n, &pos);
	}
	ssize_t write(const void *buf, size_t n)
	{
		loff_t pos = 0;
		return f.f_op->write(&f, static_cast<const char *>(buf), n, &pos);
	}
	long ioctl(unsigned cmd, const void *arg) { return f.f_op->unlocked_ioctl(&f, cmd, (unsigned long)arg); }
};

/* Without the administration capability for a scope. */
struct no_admin {
	kernel_cap_t saved = test_cred().cap_effective;
	// Capabilities are kept in 32-bit words: CAP_SYS_ADMIN is 21, so this clears bit 21 of word 0
	// and leaves the others.
	no_admin() { test_cred().cap_effective.cap[CAP_SYS_ADMIN / 32] &= ~(1u << (CAP_SYS_ADMIN % 32)); }
	~no_admin() { test_cred().cap_effective = saved; }
};

u8 buf[700];

} // namespace

KTEST(random_dev, random_gives_only_credited_bytes_and_urandom_always)
{
	dev_file r(&random_fops, O_NONBLOCK), u(&urandom_fops);
	// An empty request is answered before the credit is looked at: 0 here, where 16 bytes give
	// -EAGAIN.
	KT_EXPECT_EQ(r.read(buf, 0), 0);
	KT_EXPECT_EQ(r.read(buf, 16), -EAGAIN);
	memset(buf, 0, sizeof(buf));
	KT_EXPECT_EQ(u.read(buf, 600), 600);
	u8 zero[16] = {};
	// The last 16 of the 600 bytes are compared, so a read that reported its full length but
	// stopped filling early would be caught.
	KT_EXPECT_NE(memcmp(buf + 584, zero, 16), 0);

	/* 64 credited bits: the blocking pool draws its minimum of 8 bytes, and hands out just those. */
	int credit = 64;
	KT_EXPECT_EQ(r.ioctl(RNDADDTOENTCNT, &credit), 0);
	KT_EXPECT_EQ(r.read(buf, 16), 8);
	KT_EXPECT_EQ(input_pool.entropy_bits, 0);
	KT_EXPECT_EQ(r.read(buf, 16), -EAGAIN);

	/* A full input pool: one refill of the blocking pool, 128 bytes, is what a call gives. */
	credit = 4096;
	KT_EXPECT_EQ(r.ioctl(RNDADDTOENTCNT, &credit), 0);
	// The blocking pool takes 128 bytes, or 1024 bits, and hands them all out. The input pool is
	// left with 4096 - 1024 = 3072 bits and the blocking pool with none.
	KT_EXPECT_EQ(r.read(buf, 600), 128);
	KT_EXPECT_EQ(input_pool.entropy_bits, 4096 - 1024);
	KT_EXPECT_EQ(blocking_pool.entropy_bits, 0);

	/* Writes mix without credit. */
	input_pool.entropy_bits = 200;
	KT_EXPECT_EQ(r.write("some bytes of no entropy", 24), 24);
	KT_EXPECT_EQ(u.write(buf, 700), 700);
	KT_EXPECT_EQ(input_pool.entropy_bits, 200);
	// With the user limit in force, kernel buffers no longer pass as user memory, so the same
	// calls now fail on the copy. The destructor puts the limit back.
	set_addr_limit(USER_ADDR_LIMIT);
	KT_EXPECT_EQ(r.write(buf, 4), -EFAULT);
	KT_EXPECT_EQ(u.read(buf, 4), -EFAULT);
}

KTEST(random_dev, requests_and_their_capability)
{
	dev_file r(&random_fops);
	// Starts at -1 so that the 0 expected next must have been written by the request.
	int count = -1;
	KT_EXPECT_EQ(r.ioctl(RNDGETENTCNT, &count), 0);
	KT_EXPECT_EQ(count, 0);
	// More than the pool holds: the credit is capped at 4096 bits.
	int credit = 5000;
	KT_EXPECT_EQ(r.ioctl(RNDADDTOENTCNT, &credit), 0);
	KT_EXPECT_EQ(r.ioctl(RNDGETENTCNT, &count), 0);
	KT_EXPECT_EQ(count, 4096);
	// A negative credit takes bits away: 4096 - 96 = 4000.
	credit = -96;
	KT_EXPECT_EQ(r.ioctl(RNDADDTOENTCNT, &credit), 0);
	KT_EXPECT_EQ(input_pool.entropy_bits, 4000);
	/* However large the credit, the pool ends full, not empty. */
	credit = 0x7fffffff;
	// The pool holds 4000 bits here, so a plain 32-bit signed sum with this credit would overflow.
	KT_EXPECT_EQ(r.ioctl(RNDADDTOENTCNT, &credit), 0);
	KT_EXPECT_EQ(input_pool.entropy_bits, 4096);

	// The layout the request reads: a credit in bits, a size in bytes, then the bytes themselves.
	// The two are independent, so 8 bytes can be credited with 40 bits and not 64.
	struct {
		int entropy, size;
		u8 bytes[8];
	} add = { 40, 8, { 1, 2, 3, 4, 5, 6, 7, 8 } };
	input_pool.entropy_bits = 0;
	u32 before = input_pool.add_index;
	KT_EXPECT_EQ(r.ioctl(RNDADDENTROPY, &add), 0);
	KT_EXPECT_EQ(input_pool.entropy_bits, 40);
	// The index falls by one for each byte mixed in and wraps within the pool's 128 words: from 3,
	// eight bytes lead to 123.
	KT_EXPECT_EQ(input_pool.add_index, (before - 8) & 127);
	add.entropy = -1;
	KT_EXPECT_EQ(r.ioctl(RNDADDENTROPY, &add), -EINVAL);
	add.entropy = 8;
	add.size = -1;
	KT_EXPECT_EQ(r.ioctl(RNDADDENTROPY, &add), -EINVAL);
	// Neither refused request may have credited anything, not even the second, whose credit of 8
	// was valid.
	KT_EXPECT_EQ(input_pool.entropy_bits, 40);

	const unsigned resets[] = { RNDZAPENTCNT, RNDCLEARPOOL };
	for (unsigned cmd : resets) {
		// A nonzero count in all three pools shows that each request clears every one of them, not
		// just the input pool.
		input_pool.entropy_bits = blocking_pool.entropy_bits = nonblocking_pool.entropy_bits = 77;
		u32 at[3] = { input_pool.add_index, blocking_pool.add_index, nonblocking_pool.add_index };
		KT_EXPECT_EQ(r.ioctl(cmd, nullptr), 0);
		KT_EXPECT_EQ(input_pool.entropy_bits + blocking_pool.entropy_bits + nonblocking_pool.entropy_bits, 0);
		/* The contents are mixed further: the time (8 bytes) and the name record (390) into each. */
		KT_EXPECT_EQ(input_pool.add_index, (at[0] - 398) & 127);
		// 398 is 12 * 32 + 14 and also 3 * 128 + 14, so each of the three indices ends 14 below
		// where it was, modulo its own pool's size.
		KT_EXPECT_EQ(blocking_pool.add_index, (at[1] - 398) & 31);
		KT_EXPECT_EQ(nonblocking_pool.add_index, (at[2] - 398) & 31);
	}
	KT_EXPECT_EQ(r.ioctl(0x40085202, &count), -EINVAL);

	{
		no_admin n;
		credit = 100;
		KT_EXPECT_EQ(r.ioctl(RNDADDTOENTCNT, &credit), -EPERM);
		// The record is made valid again, with a credit of 8 and a size of 8, so the -EPERM is
		// about the capability and not about the arguments.
		add.size = 8;
		KT_EXPECT_EQ(r.ioctl(RNDADDENTROPY, &add), -EPERM);
		input_pool.entropy_bits = 5;
		KT_EXPECT_EQ(r.ioctl(RNDZAPENTCNT, nullptr), -EPERM);
		KT_EXPECT_EQ(r.ioctl(RNDCLEARPOOL, nullptr), -EPERM);
		KT_EXPECT_EQ(input_pool.entropy_bits, 5);
		// Asking for the count needs no capability, and the 5 also confirms that the refused
		// requests changed nothing.
		KT_EXPECT_EQ(r.ioctl(RNDGETENTCNT, &count), 0);
		KT_EXPECT_EQ(count, 5);
	}
	set_addr_limit(USER_ADDR_LIMIT);
	// The capability is back at this point, so both requests get as far as the copy and fail
	// there.
	KT_EXPECT_EQ(r.ioctl(RNDGETENTCNT, &count), -EFAULT);
	KT_EXPECT_EQ(r.ioctl(RNDADDTOENTCNT, &credit), -EFAULT);
}

KTEST(random_dev, poll_follows_the_thresholds)
{
	dev_file r(&random_fops);
	// Readable from 64 bits up, writable below 128. The cases sit on each side of both limits;
	// from 64 to 127 the device is both at once.
	struct {
		int bits;
		unsigned mask;
	} cases[] = {
		{ 0, POLLOUT }, { 63, POLLOUT }, { 64, POLLIN | POLLRDNORM | POLLOUT }, { 127, POLLIN | POLLRDNORM | POLLOUT },
		{ 128, POLLIN | POLLRDNORM },
	};
	for (const auto &c : cases) {
		input_pool.entropy_bits = c.bits;
		// The null poll table means that the mask is computed and no wait is set up.
		KT_EXPECT_EQ(r.f.f_op->poll(&r.f, nullptr), c.mask);
	}
	// With no poll operation of its own, this device has no threshold for a poller to wait on.
	KT_EXPECT_NULL(urandom_fops.poll);
}

namespace {

/* Credits the input pool from another task while the test body sleeps in its read. */
struct crediting {
	int steps;
	bool reader_slept_below_threshold;
};
// Set by the test body once its read is back, and looked at by the crediting thread to learn
// whether the reader returned too early.
constinit bool read_returned;

int credit_thread(void *data)
{
	auto *c = static_cast<crediting *>(data);
	// One bit short of the read threshold of 64, so the reader may be woken but must not be
	// satisfied.
	credit_entropy_bits(&input_pool, 63);
	c->steps++;
	/* Let the reader see 63 bits: it must sleep again. */
	schedule();
	c->reader_slept_below_threshold = !read_returned;
	// The 64th bit. Only now can the read finish.
	credit_entropy_bits(&input_pool, 1);
	c->steps++;
	return 0;
}

} // namespace

KTEST(random_dev, a_blocking_reader_sleeps_until_the_read_threshold)
{
	dev_file r(&random_fops);
	crediting c{};
	read_returned = false;
	// The thread works on c, which lives on this stack. The read below cannot complete without the
	// thread's second credit, and that keeps c in place while it is used.
	task_struct *t = kthread_create(credit_thread, &c, "random-credit");
	KT_ASSERT_NOT_NULL(t);
	wake_up_process(t);
	// Without O_NONBLOCK and with an empty pool the read sleeps, which lets the crediting thread
	// run. It returns 8 of the 32 bytes, since 64 bits are all there is.
	KT_EXPECT_EQ(r.read(buf, 32), 8);
	read_returned = true;
	KT_EXPECT_EQ(c.steps, 2);
	KT_EXPECT_TRUE(c.reader_slept_below_threshold);
	KT_EXPECT_EQ(input_pool.entropy_bits, 0);
}

bool took_sigio() { return ktsig::took(SIGIO); }

KTEST(random_dev, async_listeners_hear_when_the_thresholds_are_crossed)
{
	dev_file r(&random_fops, O_NONBLOCK);
	task_struct *me = get_current();
	// Drops a SIGIO left from earlier, so that the next answer is about this test's credits.
	took_sigio();
	KT_ASSERT_EQ(r.f.f_op->fasync(3, &r.f, 1), 1);
	// Joining the listeners is not enough: the signal goes to the file's owner, so the current
	// task is made the owner as well.
	KT_EXPECT_EQ(__f_setown(&r.f, me->pids[PIDTYPE_PID].pid, PIDTYPE_PID, 1), 0);
	// 63 bits are below the read threshold and stay silent; the one more that makes 64 sends the
	// signal.
	credit_entropy_bits(&input_pool, 63);
	KT_EXPECT_FALSE(took_sigio());
	credit_entropy_bits(&input_pool, 1);
	KT_EXPECT_TRUE(took_sigio());
	/* The read takes the input pool below the write threshold. */
	KT_EXPECT_EQ(r.read(buf, 8), 8);
	KT_EXPECT_TRUE(took_sigio());
	// Once the file has left the listeners, crossing the same threshold again must send nothing.
	r.f.f_op->fasync(3, &r.f, 0);
	f_delown(&r.f);
	credit_entropy_bits(&input_pool, 64);
	KT_EXPECT_FALSE(took_sigio());
	ktsig::reset();
}

/* An output pool drawn below the write threshold tells the writers too, whichever pool it is. */
KTEST(random_dev, draining_an_output_pool_wakes_the_writers)
{
	dev_file r(&random_fops, O_NONBLOCK);
	task_struct *me = get_current();
	KT_ASSERT_EQ(r.f.f_op->fasync(3, &r.f, 1), 1);
	KT_EXPECT_EQ(__f_setown(&r.f, me->pids[PIDTYPE_PID].pid, PIDTYPE_PID, 1), 0);
	/* Interrupts held off: no timing sample credits the input pool meanwhile. */
	unsigned long flags = local_irq_save();
	took_sigio();
	input_pool.entropy_bits = 200;
	// Ten bytes cost 80 bits, which this pool can cover by itself: 200 - 80 = 120, just below the
	// write threshold of 128. The input pool's 200 bits are above that threshold, so the signal
	// comes from the output pool.
	nonblocking_pool.entropy_bits = 200;
	get_random_bytes(buf, 10);
	// The signal and the count are taken while interrupts are still off; the checks wait until
	// they are back on.
	bool heard = took_sigio();
	s32 left = nonblocking_pool.entropy_bits;
	local_irq_restore(flags);
	KT_EXPECT_EQ(left, 120);
	KT_EXPECT_TRUE(heard);
	r.f.f_op->fasync(3, &r.f, 0);
	f_delown(&r.f);
	ktsig::reset();
}

/* What a reader still needs is counted from its whole request; a failed copy reports no bytes. */
KTEST(random_dev, the_debug_read_message_counts_the_whole_request)
{
	dev_file r(&random_fops, O_NONBLOCK);
	input_pool.entropy_bits = 4096;
	u64 mark = ring_mark();
	random_debug = true;
	// 600 bytes are 4800 bits. The call yields 128 bytes, or 1024 bits, which leaves the 3776 that
	// the message must report.
	ssize_t got = r.read(buf, 600);
	set_addr_limit(USER_ADDR_LIMIT);
	// Refilled so that the second read gets as far as copying out and fails there, not for want of
	// credit.
	input_pool.entropy_bits = 4096;
	ssize_t fault = r.read(buf, 16);
	// Switched off before any check, so a failed one cannot leave the messages on for other tests.
	random_debug = false;
	KT_EXPECT_EQ(got, 128);
	KT_EXPECT_EQ(fault, -EFAULT);
	size_t len;
	const char *text = ring_text_since(mark, &len);
	const char *line = strstr(text, ": read got ");
	KT_ASSERT_NOT_NULL(line);
	const char want[] = ": read got 1024 bits (3776 still needed)\n";
	KT_EXPECT_EQ(strncmp(line, want, sizeof(want) - 1), 0);
	// The search goes on past the first message: the read that faulted must not have logged one.
	KT_EXPECT_NULL(strstr(line + 1, ": read got "));
}

/* A signal ends the wait; the call is restarted unless bytes were already read. */
KTEST(random_dev, a_pending_signal_ends_the_wait)
{
	dev_file r(&random_fops);
	// Nothing credits the pool here, so without the flag this blocking read would sleep. It is
	// cleared again before the check.
	set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	ssize_t got = r.read(buf, 16);
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	KT_EXPECT_EQ(got, -ERESTARTSYS);
}

KTEST_AT(KT_STAGE_MOUNTS, random_dev, the_tunables_under_proc_sys)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	// No dev_file guards this test, so the credit is saved and put back by hand.
	s32 saved = input_pool.entropy_bits;
	char text[128];
	const struct {
		const char *path, *want;
	} reads[] = {
		{ "/proc/sys/kernel/random/poolsize", "4096\n" },
		{ "/proc/sys/kernel/random/entropy_avail", "1234\n" },
		{ "/proc/sys/kernel/random/read_wakeup_threshold", "64\n" },
		{ "/proc/sys/kernel/random/write_wakeup_threshold", "128\n" },
	};
	input_pool.entropy_bits = 1234;
	for (const auto &c : reads) {
		KT_EXPECT_EQ(proct::read_file(c.path, text, sizeof(text)), (long)strlen(c.want));
		KT_EXPECT_STREQ(text, c.want);
	}
	input_pool.entropy_bits = saved;

	// Rows run in order and build on each other: a refused value must leave what the row before
	// set. The result counts the newline, so "64\n" gives 3. The last row for each threshold
	// restores its default, 64 or 128, which the other tests rely on.
	const struct {
		const char *path, *value;
		long result;
		int *var, want;
	} writes[] = {
		{ "/proc/sys/kernel/random/read_wakeup_threshold", "4\n", -EINVAL, &random_read_wakeup_thresh, 64 },
		{ "/proc/sys/kernel/random/read_wakeup_threshold", "4097\n", -EINVAL, &random_read_wakeup_thresh, 64 },
		{ "/proc/sys/kernel/random/read_wakeup_threshold", "8\n", 2, &random_read_wakeup_thresh, 8 },
		{ "/proc/sys/kernel/random/read_wakeup_threshold", "64\n", 3, &random_read_wakeup_thresh, 64 },
		{ "/proc/sys/kernel/random/write_wakeup_threshold", "0\n", 2, &random_write_wakeup_thresh, 0 },
		{ "/proc/sys/kernel/random/write_wakeup_threshold", "4097\n", -EINVAL, &random_write_wakeup_thresh, 0 },
		{ "/proc/sys/kernel/random/write_wakeup_threshold", "128\n", 4, &random_write_wakeup_thresh, 128 },
	};
	for (const auto &c : writes) {
		file *f = filp_open(c.path, O_WRONLY, 0);
		KT_ASSERT_FALSE(IS_ERR(f));
		loff_t pos = 0;
		KT_EXPECT_EQ(vfs_write(f, c.value, strlen(c.value), &pos), c.result);
		proct::close(f);
		KT_EXPECT_EQ(*c.var, c.want);
	}

	/* UUIDs: 36 characters and a newline, version 4, variant 10; boot_id stays, uuid changes. */
	char first[64], again[64];
	const char *names[] = { "/proc/sys/kernel/random/boot_id", "/proc/sys/kernel/random/uuid" };
	for (int k = 0; k < 2; k++) {
		KT_ASSERT_EQ(proct::read_file(names[k], first, sizeof(first)), 37l);
		KT_ASSERT_EQ(proct::read_file(names[k], again, sizeof(again)), 37l);
		const char *texts[] = { first, again };
		for (const char *s : texts) {
			for (int i = 0; i < 36; i++) {
				// Groups of 8, 4, 4, 4 and 12 hex digits put the dashes at 8, 13, 18 and 23.
				bool dash = i == 8 || i == 13 || i == 18 || i == 23;
				KT_EXPECT_TRUE(dash ? s[i] == '-' : (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'));
			}
			KT_EXPECT_EQ(s[14], '4');
			// The variant is the top two bits of this digit, 10 in binary, which leaves 8, 9, a
			// and b.
			KT_EXPECT_TRUE(s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
			KT_EXPECT_EQ(s[36], '\n');
		}
		if (k == 0)
			KT_EXPECT_STREQ(first, again);
		else
			KT_EXPECT_STRNE(first, again);
	}
}

/* What drivers in modules draw and feed: output bytes, UUIDs, and their own device bytes. */
KTEST(random_dev, the_driver_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(get_random_bytes),
		OFFERED(get_random_bytes_arch),
		OFFERED(generate_random_uuid),
		OFFERED(add_device_randomness),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
