/*
 * signalfd: the record of each signal class byte for byte, which signals a
 * descriptor takes and leaves, waits, a new set on an existing descriptor,
 * poll and fdinfo, the call's errors through the o32 entry, and the
 * going-away notice that unhooks an epoll set from the signal table.
 */
#include <qarno/eventpoll.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/signal.h>
#include <qarno/signalfd.h>
#include "tests/fs/pipe_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/signals.h"

using namespace pipet;

namespace {

enum : u32 { NR_SIGNALFD = 4317, NR_SIGNALFD4 = 4324 };

/* The test task blocks the signals it reads, so that they stay queued. */
struct blocked_up : pipes_up {
	sigset_t saved = get_current()->blocked;
	blocked_up()
	{
		static constexpr int sigs[] = { SIGUSR1, SIGUSR2, SIGALRM, SIGSEGV, SIGCHLD, SIGIO, SIGRTMIN + 1 };
		for (int s : sigs)
			sigaddset(&get_current()->blocked, s);
	}
	~blocked_up()
	{
		flush_signals(get_current());
		get_current()->blocked = saved;
	}
};

sigset_t mask_of(const int *sigs, int n)
{
	sigset_t m = {};
	for (int i = 0; i < n; i++)
		sigaddset(&m, sigs[i]);
	return m;
}

long new_fd(const sigset_t &m, int flags = SFD_NONBLOCK) { return sys_signalfd4(-1, &m, sizeof(m), flags); }

signalfd_siginfo rec;
long read_one(long fd, size_t len = sizeof(rec))
{
	static char buf[256];
	memset(buf, 0x5a, sizeof(buf));
	long n = sys_read((unsigned)fd, buf, len);
	memcpy(&rec, buf, sizeof(rec));
	return n;
}

bool pending_private(int sig) { return sigismember(&get_current()->pending.signal, sig); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_signalfd, each_class_fills_its_own_fields)
{
	blocked_up up;
	proct::mounted m;
	static const int all[] = { SIGUSR1, SIGUSR2, SIGALRM, SIGSEGV, SIGCHLD, SIGIO, SIGRTMIN + 1 };
	long fd = new_fd(mask_of(all, 7));
	KT_ASSERT_GE(fd, 0l);
	struct one {
		int sig;
		siginfo in;
		signalfd_siginfo out;
	};
	static one cases[7];
	memset(cases, 0, sizeof(cases));
	auto &kill = cases[0];
	kill.sig = SIGUSR1;
	kill.in.si_code = SI_USER, kill.in.si_pid = 42, kill.in.si_uid = 1000;
	kill.out.ssi_pid = 42, kill.out.ssi_uid = 1000;
	/* Queued from user space: a negative code, so the class named other. */
	auto &queued = cases[1];
	queued.sig = SIGUSR2;
	queued.in.si_code = SI_QUEUE, queued.in.si_pid = 43, queued.in.si_uid = 7, queued.in.si_value = (int)0x80001234;
	queued.out.ssi_code = -1, queued.out.ssi_pid = 43, queued.out.ssi_uid = 7;
	queued.out.ssi_int = (int)0x80001234, queued.out.ssi_ptr = 0xffffffff80001234ull;
	auto &timer = cases[2];
	timer.sig = SIGALRM;
	timer.in.si_code = SI_TIMER, timer.in.si_tid = 5, timer.in.si_overrun = 3, timer.in.si_timer_value = 0x55;
	timer.out.ssi_code = -3, timer.out.ssi_tid = 5, timer.out.ssi_overrun = 3;
	timer.out.ssi_int = 0x55, timer.out.ssi_ptr = 0x55;
	/* The address reads sign-extended; the error number comes along. */
	auto &fault = cases[3];
	fault.sig = SIGSEGV;
	fault.in.si_code = SEGV_MAPERR, fault.in.si_errno = 14, fault.in.si_addr = (void *)0x80001000ul;
	fault.in.si_addr_lsb = 12;
	fault.out.ssi_code = 1, fault.out.ssi_errno = 14, fault.out.ssi_addr = 0xffffffff80001000ull;
	auto &child = cases[4];
	child.sig = SIGCHLD;
	child.in.si_code = CLD_EXITED, child.in.si_cpid = 77, child.in.si_cuid = 5, child.in.si_status = 3;
	child.in.si_utime = 10, child.in.si_stime = -2;
	child.out.ssi_code = 1, child.out.ssi_pid = 77, child.out.ssi_uid = 5, child.out.ssi_status = 3;
	child.out.ssi_utime = 10, child.out.ssi_stime = ~1ull;
	auto &poll = cases[5];
	poll.sig = SIGIO;
	poll.in.si_code = __SI_POLL | 1, poll.in.si_band = 0x41, poll.in.si_fd = 9;
	poll.out.ssi_code = 1, poll.out.ssi_band = 0x41, poll.out.ssi_fd = 9;
	auto &rt = cases[6];
	rt.sig = SIGRTMIN + 1;
	rt.in.si_code = SI_MESGQ, rt.in.si_pid = 3, rt.in.si_uid = 4, rt.in.si_value = -9;
	rt.out.ssi_code = -4, rt.out.ssi_pid = 3, rt.out.ssi_uid = 4, rt.out.ssi_int = -9, rt.out.ssi_ptr = ~8ull;
	for (one &c : cases) {
		c.in.si_signo = c.sig;
		c.out.ssi_signo = (u32)c.sig;
		KT_ASSERT_EQ(send_sig_info(c.sig, &c.in, get_current()), 0);
		KT_ASSERT_EQ(read_one(fd), 128l);
		KT_EXPECT_MEMEQ(&rec, &c.out, sizeof(rec));
	}
	KT_EXPECT_EQ(read_one(fd), (long)-EAGAIN);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_signalfd, reads_take_only_the_set_and_a_new_set_applies_at_once)
{
	blocked_up up;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const int usr[] = { SIGUSR1, SIGUSR2, SIGKILL, SIGSTOP };
	long fd = new_fd(mask_of(usr, 4), SFD_NONBLOCK | SFD_CLOEXEC);
	KT_ASSERT_GE(fd, 0l);
	/* The two signals that cannot be caught are taken out of the set. */
	char path[48], text[128];
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%ld", fd);
	KT_EXPECT_GT(proct::read_file(path, text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, "pos:\t0\nflags:\t02000202\nsigmask:\t00000000000000000000000000018000\n");
	snprintf(path, sizeof(path), "/proc/self/fd/%ld", fd);
	char link[32] = {};
	KT_EXPECT_EQ(sys_readlink(path, link, sizeof(link)), 21l);
	KT_EXPECT_STREQ(link, "anon_inode:[signalfd]");
	/* Less than one record, then a buffer of two with one signal there. */
	send_sig(SIGUSR1, get_current(), 1);
	KT_EXPECT_EQ(read_one(fd, 127), (long)-EINVAL);
	KT_EXPECT_EQ(read_one(fd, 256), 128l);
	KT_EXPECT_EQ(rec.ssi_signo, (u32)SIGUSR1);
	KT_EXPECT_EQ(rec.ssi_code, 0x80);
	/* Narrowed to SIGUSR2 on the same descriptor: SIGUSR1 stays queued. */
	static const int usr2[] = { SIGUSR2 };
	sigset_t m2 = mask_of(usr2, 1);
	KT_EXPECT_EQ(sys_signalfd((int)fd, &m2, sizeof(m2)), fd);
	send_sig(SIGUSR1, get_current(), 1);
	KT_EXPECT_EQ(read_one(fd), (long)-EAGAIN);
	KT_EXPECT_TRUE(pending_private(SIGUSR1));
	file *f = fget((unsigned)fd);
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0u);
	send_sig(SIGUSR2, get_current(), 1);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN);
	fput(f);
	KT_EXPECT_EQ(read_one(fd), 128l);
	KT_EXPECT_EQ(rec.ssi_signo, (u32)SIGUSR2);
	KT_EXPECT_TRUE(pending_private(SIGUSR1));
	/* A blocking descriptor with nothing of its set: a signal outside it ends the wait. */
	long bfd = new_fd(m2, 0);
	flush_signals(get_current());
	sigdelset(&get_current()->blocked, SIGUSR1);
	ktsig::handled h(SIGUSR1);
	send_sig(SIGUSR1, get_current(), 1);
	KT_EXPECT_EQ(read_one(bfd), (long)-ERESTARTSYS);
}

/* Through the o32 entry. */
KTEST_AT(KT_STAGE_MOUNTS, fs_signalfd, call_errors)
{
	files_up up;
	user u;
	sigset_t s = {};
	sigaddset(&s, SIGUSR1);
	u32 us = uput(&s, sizeof(s));
	KT_ASSERT_EQ(pipe2_at(512, 0), 0l);
	const u32 BAD = ua(8192 + 4096 * 4);
	const struct {
		u32 nr, a0, a1, a2, a3;
		long want;
	} cases[] = {
		{ NR_SIGNALFD4, (u32)-1, us, 16, 1, -EINVAL },
		{ NR_SIGNALFD4, (u32)-1, us, 8, 0, -EINVAL },
		/* An unreadable set is an invalid argument, not a fault. */
		{ NR_SIGNALFD4, (u32)-1, BAD, 16, 0, -EINVAL },
		{ NR_SIGNALFD, 40, us, 16, 0, -EBADF },
		{ NR_SIGNALFD, (u32)ufd(512, 0), us, 16, 0, -EINVAL },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(call(c.nr, c.a0, c.a1, c.a2, c.a3), c.want);
	long fd = call(NR_SIGNALFD4, (u32)-1, us, 16, SFD_NONBLOCK);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(call(NR_SIGNALFD, (u32)fd, us, 16), fd);
	KT_EXPECT_EQ(call(NR_READ, (u32)fd, ua(1024), 128), -EAGAIN);
}

/* A signal table about to be freed tells its pollers, and an epoll item unhooks itself. */
KTEST_AT(KT_STAGE_MOUNTS, fs_signalfd, the_tables_end_unhooks_epoll_items)
{
	blocked_up up;
	proct::mounted m;
	static const int usr[] = { SIGUSR1 };
	long fd = new_fd(mask_of(usr, 1));
	long ep = sys_epoll_create1(0);
	epoll_event ev = { POLLIN, 0, 1 };
	KT_ASSERT_EQ(sys_epoll_ctl((int)ep, EPOLL_CTL_ADD, (int)fd, &ev), 0l);
	wait_queue_head *q = &get_current()->sighand->signalfd_wqh;
	KT_ASSERT_FALSE(list_empty(&q->task_list));
	send_sig(SIGUSR1, get_current(), 1);
	epoll_event out[2];
	KT_EXPECT_EQ(sys_epoll_wait((int)ep, out, 2, 0), 1l);
	signalfd_cleanup(get_current()->sighand);
	KT_EXPECT_TRUE(list_empty(&q->task_list));
	/* The item stays registered and leaves without touching the queue. */
	KT_EXPECT_EQ(sys_epoll_ctl((int)ep, EPOLL_CTL_DEL, (int)fd, &ev), 0l);
	KT_EXPECT_TRUE(list_empty(&q->task_list));
}
