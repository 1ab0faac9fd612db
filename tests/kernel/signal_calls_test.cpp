/*
 * The signal system calls as a program makes them: o32 registers through
 * the entry, records in user memory (the user-memory model's window at
 * UBASE), results in v0 with the error flag in a3.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/syscalls.h>
#include <qarno/time.h>
#include "tests/ktest/o32_call.h"
#include "tests/ktest/notify_resume_hook.h"
#include "sim/usermem.h"
#include "signal_fixture.h"
#include "tests/ktest/console_text.h"
#include "settle.h"

using namespace sigt;

namespace {

constexpr u32 V0 = 2, A3 = 7;
constexpr unsigned long UBASE = 0x10000000;
alignas(4096) u32 umem[1024];

template <typename T> T &at(size_t off) { return *reinterpret_cast<T *>(reinterpret_cast<char *>(umem) + off); }
u32 ua(size_t off) { return UBASE + off; }

struct result {
	long v0;
	bool error;
};

result call(u32 nr, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0)
{
	sim::syscall_result r = o32_call(nr, a0, a1, a2, a3, ua(4000));
	return { (long)r.after.r.gpr[V0], r.after.r.gpr[A3] != 0 };
}

/* What a call returned, as the handler's result: a negative error or the value. */
long ret(result r) { return r.error ? -r.v0 : r.v0; }

/* User memory, empty queues, and a pending limit (the boot group's is 0 until task creation sets it). */
struct user {
	rlimit saved = get_current()->signal->rlim[RLIMIT_SIGPENDING];
	user()
	{
		get_current()->signal->rlim[RLIMIT_SIGPENDING] = { 64, 64 };
		usermem_reset();
		memset(umem, 0, sizeof(umem));
		usermem_map(UBASE, umem, sizeof(umem), ~0ul);
		ktsig::reset();
		current_thread_info()->flags = 0;
	}
	~user()
	{
		get_current()->signal->rlim[RLIMIT_SIGPENDING] = saved;
		notify_resume_hook = nullptr;
		usermem_reset();
		ktsig::reset();
		current_thread_info()->flags = 0;
	}
};

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, kernel_signal_calls, rt_sigprocmask_never_blocks_kill_or_stop)
{
	user u;
	at<sigset_t>(0) = { { ~0ul, ~0ul, ~0ul, ~0ul } };
	KT_EXPECT_EQ(ret(call(4195, SIG_BLOCK, ua(0), ua(16), 16)), 0);
	const sigset_t &b = get_current()->blocked;
	KT_EXPECT_EQ(b.sig[0], ~(sigmask(SIGKILL) | sigmask(SIGSTOP)));
	KT_EXPECT_EQ(b.sig[3], ~0ul);
	KT_EXPECT_EQ(at<sigset_t>(16).sig[0], 0ul); /* the old set */
	/* Unblock one, read back the set through the old-set pointer alone. */
	at<sigset_t>(0) = { { sigmask(SIGUSR1), 0, 0, 0 } };
	KT_EXPECT_EQ(ret(call(4195, SIG_UNBLOCK, ua(0), 0, 16)), 0);
	KT_EXPECT_EQ(ret(call(4195, SIG_BLOCK, 0, ua(32), 16)), 0);
	KT_EXPECT_EQ(at<sigset_t>(32).sig[0], ~(sigmask(SIGKILL) | sigmask(SIGSTOP) | sigmask(SIGUSR1)));
	KT_EXPECT_EQ(ret(call(4195, 4, ua(0), 0, 16)), -EINVAL);
	KT_EXPECT_EQ(ret(call(4195, SIG_SETMASK, ua(0), 0, 8)), -EINVAL);
	KT_EXPECT_EQ(ret(call(4195, SIG_SETMASK, 0x100, 0, 16)), -EFAULT);
	/* The old 4-byte call replaces word 0 only. */
	at<u32>(0) = sigmask(SIGHUP);
	KT_EXPECT_EQ(ret(call(4126, SIG_SETMASK, ua(0), ua(4))), 0);
	KT_EXPECT_EQ(b.sig[0], sigmask(SIGHUP));
	KT_EXPECT_EQ(b.sig[1], ~0ul);
	KT_EXPECT_EQ(ret(call(4068)), (long)sigmask(SIGHUP)); /* sgetmask */
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_signal_calls, sigpending_reports_only_what_is_pending_and_blocked)
{
	user u;
	task_struct *me = get_current();
	me->sighand->action[SIGUSR1 - 1].sa_handler = HANDLER;
	me->sighand->action[SIGUSR2 - 1].sa_handler = HANDLER;
	sigaddset(&me->blocked, SIGUSR1);
	sigaddset(&me->blocked, SIGHUP);
	force_sig(SIGUSR1, me); /* unblocks it: a fault cannot be blocked away */
	sigaddset(&me->blocked, SIGUSR1);
	do_send_sig_info(SIGUSR2, SEND_SIG_PRIV, me, true);
	sigaddset(&me->blocked, SIGUSR2);
	me->sighand->action[SIGRTMIN - 1].sa_handler = HANDLER;
	do_send_sig_info(SIGRTMIN, SEND_SIG_PRIV, me, true); /* pending, not blocked */
	notify_resume_hook = keep_signals_queued; /* delivery is not under test */
	KT_EXPECT_EQ(ret(call(4196, ua(0), 16)), 0);
	KT_EXPECT_EQ(at<sigset_t>(0).sig[0], sigmask(SIGUSR1) | sigmask(SIGUSR2));
	KT_EXPECT_EQ(at<sigset_t>(0).sig[1], 0ul);
	KT_EXPECT_EQ(ret(call(4196, ua(0), 17)), -EINVAL);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_signal_calls, rt_sigaction_rules)
{
	user u;
	k_sigaction &na = at<k_sigaction>(0);
	na = { SA_RESTART, HANDLER, { { ~0ul, 0, 0, 0 } } };
	KT_EXPECT_EQ(ret(call(4194, SIGKILL, ua(0), 0, 16)), -EINVAL);
	KT_EXPECT_EQ(ret(call(4194, SIGKILL, 0, ua(64), 16)), 0); /* reading is allowed */
	KT_EXPECT_EQ(ret(call(4194, SIGUSR1, ua(0), ua(64), 8)), -EINVAL);
	KT_EXPECT_EQ(ret(call(4194, 0, ua(0), 0, 16)), -EINVAL);
	KT_EXPECT_EQ(ret(call(4194, 129, 0, 0, 16)), -EINVAL);
	KT_ASSERT_EQ(ret(call(4194, SIGUSR1, ua(0), ua(64), 16)), 0);
	k_sigaction &stored = get_current()->sighand->action[SIGUSR1 - 1];
	KT_EXPECT_EQ(stored.sa_handler, HANDLER);
	KT_EXPECT_EQ(stored.sa_flags, SA_RESTART);
	KT_EXPECT_EQ(stored.sa_mask.sig[0], ~(sigmask(SIGKILL) | sigmask(SIGSTOP)));
	KT_EXPECT_EQ(at<k_sigaction>(64).sa_handler, SIG_DFL);
	/* Setting SIGCHLD to default discards a pending one, blocked or not. */
	get_current()->sighand->action[SIGCHLD - 1].sa_handler = HANDLER;
	sigaddset(&get_current()->blocked, SIGCHLD);
	do_send_sig_info(SIGCHLD, SEND_SIG_PRIV, get_current(), true);
	KT_EXPECT_EQ(ktsig::pending_count(), 1);
	na = { 0, SIG_DFL, {} };
	KT_EXPECT_EQ(ret(call(4194, SIGCHLD, ua(0), 0, 16)), 0);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_signal_calls, sigaltstack_rules)
{
	user u;
	task_struct *me = get_current();
	struct { stack_t ss; unsigned long sp; long ret; } cases[] = {
		{ { 0x20000000, 2047, 0 }, 0x7fff0000, -ENOMEM },
		{ { 0x20000000, 4096, 4 }, 0x7fff0000, -EINVAL },
		{ { 0x20000000, 4096, 0 }, 0x7fff0000, 0 },
		{ { 0x30000000, 4096, 0 }, 0x20000800, -EPERM }, /* running on it */
		{ { 0, 0, SS_DISABLE }, 0x7fff0000, 0 },
	};
	for (auto &c : cases) {
		at<stack_t>(0) = c.ss;
		at<stack_t>(16) = { 1, 1, 1 };
		KT_EXPECT_EQ(do_sigaltstack(reinterpret_cast<stack_t *>(ua(0)), reinterpret_cast<stack_t *>(ua(16)), c.sp),
			     c.ret);
	}
	KT_EXPECT_EQ(me->sas_ss_size, 0u);
	at<stack_t>(0) = { 0x20000000, 8192, SS_ONSTACK };
	KT_EXPECT_EQ(do_sigaltstack(reinterpret_cast<stack_t *>(ua(0)), nullptr, 0x7fff0000), 0);
	KT_EXPECT_EQ(do_sigaltstack(nullptr, reinterpret_cast<stack_t *>(ua(16)), 0x20001000), 0);
	KT_EXPECT_EQ(at<stack_t>(16).ss_sp, 0x20000000ul);
	KT_EXPECT_EQ(at<stack_t>(16).ss_size, 8192u);
	KT_EXPECT_EQ(at<stack_t>(16).ss_flags, SS_ONSTACK);
	me->sas_ss_sp = 0;
	me->sas_ss_size = 0;
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_signal_calls, rt_sigtimedwait_takes_a_waited_signal_or_gives_up_at_once)
{
	user u;
	task_struct *me = get_current();
	at<sigset_t>(0) = { { sigmask(SIGUSR2), 0, 0, 0 } };
	at<timespec>(16) = { 0, 0 };
	KT_EXPECT_EQ(ret(call(4197, ua(0), ua(64), ua(16), 16)), -EAGAIN);
	at<timespec>(16) = { 0, 1000000000 };
	KT_EXPECT_EQ(ret(call(4197, ua(0), ua(64), ua(16), 16)), -EINVAL);
	/* Pending and blocked: taken, the record copied out by class. */
	me->sighand->action[SIGUSR2 - 1].sa_handler = HANDLER;
	sigaddset(&me->blocked, SIGUSR2);
	siginfo sent = queued(SIGUSR2, 0x1234);
	sent.si_code = SI_QUEUE;
	do_send_sig_info(SIGUSR2, &sent, me, false);
	at<timespec>(16) = { 0, 0 };
	memset(&at<siginfo>(64), 0x5a, sizeof(siginfo));
	KT_EXPECT_EQ(ret(call(4197, ua(0), ua(64), ua(16), 16)), SIGUSR2);
	const siginfo &got = at<siginfo>(64);
	KT_EXPECT_EQ(got.si_signo, SIGUSR2);
	KT_EXPECT_EQ(got.si_code, SI_QUEUE);
	KT_EXPECT_EQ(got.si_pid, 77);
	KT_EXPECT_EQ(got.si_value, 0x1234);
	KT_EXPECT_TRUE(sigismember(&me->blocked, SIGUSR2)); /* the mask is as before */

	/* A kernel record: only its class's words go out. */
	do_send_sig_info(SIGUSR2, SEND_SIG_PRIV, me, false);
	memset(&at<siginfo>(64), 0x5a, sizeof(siginfo));
	KT_EXPECT_EQ(ret(call(4197, ua(0), ua(64), ua(16), 16)), SIGUSR2);
	KT_EXPECT_EQ(got.si_code, SI_KERNEL);
	KT_EXPECT_EQ(got.si_pid, 0);
	KT_EXPECT_EQ(got._pad[2], 0x5a5a5a5au);

	/* The whole record's room must be user memory, not only the words of its class. */
	alignas(4096) static u32 top[1024];
	usermem_map(0x7ffff000, top, sizeof(top), ~0ul);
	do_send_sig_info(SIGUSR2, SEND_SIG_PRIV, me, false);
	KT_EXPECT_EQ(ret(call(4197, ua(0), 0x80000000 - 64, ua(16), 16)), -EFAULT);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_signal_calls, kill_and_queue_to_another_process)
{
	user u;
	test_process tp(2, 1000);
	process &p = *tp;
	p.handle(SIGUSR1);
	p.handle(SIGRTMIN);
	::pid *pr = alloc_pid(&init_pid_ns);
	KT_ASSERT_NOT_NULL(pr);
	attach_pid(p.t(0), PIDTYPE_PID, pr);
	pid_t nr = pid_nr(pr);
	cred me;
	process::sender_is(&me, 1000);

	KT_EXPECT_EQ(ret(call(4037, nr, SIGUSR1)), 0); /* kill */
	KT_EXPECT_EQ(ret(call(4037, nr, 0)), 0);       /* the probe */
	KT_EXPECT_EQ(ret(call(4037, nr + 500, SIGUSR1)), -ESRCH);
	KT_EXPECT_EQ(ret(call(4037, 0x80000000, 0)), -ESRCH); /* a group number with no positive form */
	/* Numbers outside 0..128 are refused before they reach any set. */
	KT_EXPECT_EQ(ret(call(4037, nr, (u32)-1)), -EINVAL);
	KT_EXPECT_EQ(ret(call(4037, nr, 129)), -EINVAL);
	KT_EXPECT_EQ(ret(call(4236, nr, (u32)-5)), -EINVAL); /* tkill */
	siginfo info;
	KT_ASSERT_EQ(take_from(p.t(0), &info), SIGUSR1);
	KT_EXPECT_EQ(info.si_code, SI_USER);
	KT_EXPECT_EQ(info.si_uid, 1000u);

	/* Queueing a record: a forged kill or kernel code is refused towards another process. */
	siginfo &rec = at<siginfo>(0);
	rec = queued(SIGRTMIN, 42);
	rec.si_code = 0;
	KT_EXPECT_EQ(ret(call(4198, nr, SIGRTMIN, ua(0))), -EPERM);
	rec.si_code = SI_TKILL;
	KT_EXPECT_EQ(ret(call(4198, nr, SIGRTMIN, ua(0))), -EPERM);
	rec.si_code = SI_QUEUE;
	rec.si_signo = 0; /* replaced by the call's signal */
	KT_EXPECT_EQ(ret(call(4198, nr, SIGRTMIN, ua(0))), 0);
	KT_ASSERT_EQ(take_from(p.t(0), &info), SIGRTMIN);
	KT_EXPECT_EQ(info.si_signo, SIGRTMIN);
	KT_EXPECT_EQ(info.si_value, 42);

	/* tgkill: the thread must be in the named group. */
	KT_EXPECT_EQ(ret(call(4266, nr + 1, nr, SIGUSR1)), -ESRCH);
	KT_EXPECT_EQ(ret(call(4266, 0, nr, SIGUSR1)), -EINVAL);
	KT_EXPECT_EQ(ret(call(4266, nr, nr, SIGUSR1)), 0);
	KT_EXPECT_TRUE(sigismember(&p.t(0)->pending.signal, SIGUSR1)); /* that thread alone */
	KT_ASSERT_EQ(take_from(p.t(0), &info), SIGUSR1);
	KT_EXPECT_EQ(info.si_code, SI_TKILL);

	/* Another user's process: refused. */
	p.cr.uid = p.cr.suid = 2000;
	KT_EXPECT_EQ(ret(call(4037, nr, SIGUSR1)), -EPERM);
	detach_pid(p.t(0), PIDTYPE_PID);
}

namespace {

/* A thread made before its process changed group, then kill(0) from it. */
int group_kill_result;
bool group_moved, group_killed;

void sleep_until(const bool &flag)
{
	while (!flag) {
		get_current()->state = TASK_INTERRUPTIBLE;
		schedule();
	}
}

[[noreturn]] int kill_own_group_from_thread(void *)
{
	sleep_until(group_moved);
	group_kill_result = (int)sys_kill(0, 0);
	group_killed = true;
	wake_up_process(get_current()->group_leader);
	do_exit(0);
}

[[noreturn]] int sleep_until_killed(void *)
{
	sleep_until(group_killed);
	do_exit(0);
}

/* Its own group, a thread, then into its child's group: the group the thread was made in is left empty. */
[[noreturn]] int move_group_under_a_thread(void *)
{
	sys_setpgid(0, 0);
	int thread = kernel_thread(kill_own_group_from_thread, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	int other = kernel_thread(sleep_until_killed, nullptr, SIGCHLD);
	group_moved = sys_setpgid(other, other) == 0 && sys_setpgid(0, other) == 0;
	wake_up_process(find_task_by_vpid(thread));
	sleep_until(group_killed);
	wake_up_process(find_task_by_vpid(other));
	sys_wait4(other, nullptr, 0, nullptr);
	do_exit(0);
}

} // namespace

KTEST(kernel_signal_calls, kill_0_from_a_thread_signals_the_group_its_process_is_in_now)
{
	group_moved = group_killed = false;
	group_kill_result = 1;
	long nr = kernel_thread(move_group_under_a_thread, nullptr, SIGCHLD);
	sleept::settle();
	KT_EXPECT_EQ(sys_wait4((int)nr, nullptr, 0, nullptr), nr);
	KT_ASSERT_TRUE(group_moved);
	KT_ASSERT_TRUE(group_killed);
	KT_EXPECT_EQ(group_kill_result, 0);
}

namespace {

/*
 * A job in a group of its own below a parent in another group of the
 * session: not orphaned, as a thread made before the move must see too.
 */
int orphaned_seen;
bool job_moved, job_tested;

[[noreturn]] int test_orphaned_from_thread(void *)
{
	sleep_until(job_moved);
	orphaned_seen = is_current_pgrp_orphaned();
	job_tested = true;
	wake_up_process(get_current()->group_leader);
	do_exit(0);
}

[[noreturn]] int sleep_until_tested(void *)
{
	sleep_until(job_tested);
	do_exit(0);
}

[[noreturn]] int job_moving_under_a_thread(void *)
{
	int thread = kernel_thread(test_orphaned_from_thread, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	int other = kernel_thread(sleep_until_tested, nullptr, SIGCHLD);
	job_moved = sys_setpgid(other, other) == 0 && sys_setpgid(0, other) == 0;
	wake_up_process(find_task_by_vpid(thread));
	sleep_until(job_tested);
	wake_up_process(find_task_by_vpid(other));
	sys_wait4(other, nullptr, 0, nullptr);
	do_exit(0);
}

[[noreturn]] int parent_of_a_job(void *)
{
	sys_setpgid(0, 0);
	int job = kernel_thread(job_moving_under_a_thread, nullptr, SIGCHLD);
	sys_wait4(job, nullptr, 0, nullptr);
	do_exit(0);
}

} // namespace

KTEST(kernel_signal_calls, a_thread_tests_the_group_its_process_is_in_now_for_orphaned_stops)
{
	job_moved = job_tested = false;
	orphaned_seen = -1;
	long nr = kernel_thread(parent_of_a_job, nullptr, SIGCHLD);
	sleept::settle();
	KT_EXPECT_EQ(sys_wait4((int)nr, nullptr, 0, nullptr), nr);
	KT_ASSERT_TRUE(job_moved);
	KT_ASSERT_TRUE(job_tested);
	KT_EXPECT_EQ(orphaned_seen, 0);
}

namespace {

/*
 * A thread made before its process started a session of its own asks to
 * continue another user's job: allowed in the session the process is in
 * now, refused in the one it left.
 */
::pid *session_left, *session_now;
int cont_in_new_session, cont_in_old_session;
bool session_started, cont_asked;

[[noreturn]] int ask_to_continue_from_thread(void *)
{
	sleep_until(session_started);
	{
		test_process tp(1, 2000);
		cred me;
		process::sender_is(&me, 1000);
		tp->t()->pids[PIDTYPE_SID].pid = session_now;
		cont_in_new_session = check_kill_permission(SIGCONT, SEND_SIG_NOINFO, tp->t());
		tp->t()->pids[PIDTYPE_SID].pid = session_left;
		cont_in_old_session = check_kill_permission(SIGCONT, SEND_SIG_NOINFO, tp->t());
	}
	cont_asked = true;
	wake_up_process(get_current()->group_leader);
	do_exit(0);
}

[[noreturn]] int start_session_under_a_thread(void *)
{
	session_left = get_current()->pids[PIDTYPE_SID].pid;
	int thread = kernel_thread(ask_to_continue_from_thread, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	session_started = sys_setsid() > 0;
	session_now = get_current()->pids[PIDTYPE_SID].pid;
	wake_up_process(find_task_by_vpid(thread));
	sleep_until(cont_asked);
	do_exit(0);
}

} // namespace

KTEST(kernel_signal_calls, sigcont_from_a_thread_is_allowed_in_the_session_its_process_is_in_now)
{
	session_started = cont_asked = false;
	cont_in_new_session = cont_in_old_session = 1;
	long nr = kernel_thread(start_session_under_a_thread, nullptr, SIGCHLD);
	sleept::settle();
	KT_EXPECT_EQ(sys_wait4((int)nr, nullptr, 0, nullptr), nr);
	KT_ASSERT_TRUE(session_started);
	KT_ASSERT_TRUE(cont_asked);
	KT_EXPECT_EQ(cont_in_new_session, 0);
	KT_EXPECT_EQ(cont_in_old_session, -EPERM);
}

namespace {

/*
 * A job forked by a thread made before its process took a group of its
 * own is in the process's group, so the thread is no parent in another
 * group: with the process's parent process 1, the group is orphaned.
 */
bool group_taken, job_done;
int job_orphaned;

[[noreturn]] int test_orphaned_in_job(void *)
{
	job_orphaned = is_current_pgrp_orphaned();
	do_exit(0);
}

[[noreturn]] int fork_a_job_from_thread(void *)
{
	sleep_until(group_taken);
	sys_wait4(kernel_thread(test_orphaned_in_job, nullptr, SIGCHLD), nullptr, 0, nullptr);
	job_done = true;
	wake_up_process(get_current()->group_leader);
	do_exit(0);
}

[[noreturn]] int take_a_group_under_a_thread(void *)
{
	int thread = kernel_thread(fork_a_job_from_thread, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	group_taken = sys_setpgid(0, 0) == 0;
	wake_up_process(find_task_by_vpid(thread));
	sleep_until(job_done);
	do_exit(0);
}

/*
 * A job leader forked by a thread made before its process started a
 * session of its own: the thread is a parent in another group of the job's
 * session, so when the leader exits its group, left with a stopped member,
 * becomes orphaned and is hung up.
 */
bool new_session, leader_gone, member_ready, member_released;
task_struct *stopped_member;

[[noreturn]] int stopped_member_body(void *)
{
	sigfillset(&get_current()->blocked); /* what reaches the group stays pending here */
	member_ready = true;
	wake_up_process(get_current()->real_parent);
	sleep_until(member_released);
	do_exit(0);
}

[[noreturn]] int job_leader_body(void *)
{
	sys_setpgid(0, 0);
	stopped_member = find_task_by_vpid(kernel_thread(stopped_member_body, nullptr, SIGCHLD));
	sleep_until(member_ready);
	stopped_member->signal->flags |= SIGNAL_STOP_STOPPED;
	do_exit(0);
}

[[noreturn]] int fork_a_job_leader_from_thread(void *)
{
	sleep_until(new_session);
	sys_wait4(kernel_thread(job_leader_body, nullptr, SIGCHLD), nullptr, 0, nullptr);
	leader_gone = true;
	wake_up_process(get_current()->group_leader);
	do_exit(0);
}

[[noreturn]] int start_a_session_under_a_thread(void *)
{
	int thread = kernel_thread(fork_a_job_leader_from_thread, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	new_session = sys_setsid() > 0;
	wake_up_process(find_task_by_vpid(thread));
	sleep_until(leader_gone);
	do_exit(0);
}

} // namespace

KTEST(kernel_signal_calls, a_thread_is_a_parent_in_the_group_and_session_its_process_is_in_now)
{
	group_taken = job_done = false;
	job_orphaned = -1;
	long nr = kernel_thread(take_a_group_under_a_thread, nullptr, SIGCHLD);
	sleept::settle();
	KT_EXPECT_EQ(sys_wait4((int)nr, nullptr, 0, nullptr), nr);
	KT_ASSERT_TRUE(group_taken);
	KT_ASSERT_TRUE(job_done);
	KT_EXPECT_EQ(job_orphaned, 1);

	new_session = leader_gone = member_ready = member_released = false;
	stopped_member = nullptr;
	nr = kernel_thread(start_a_session_under_a_thread, nullptr, SIGCHLD);
	sleept::settle();
	KT_EXPECT_EQ(sys_wait4((int)nr, nullptr, 0, nullptr), nr);
	KT_ASSERT_TRUE(new_session);
	KT_ASSERT_TRUE(leader_gone);
	task_struct *m = stopped_member;
	KT_EXPECT_TRUE(sigismember(&m->signal->shared_pending.signal, SIGHUP));
	KT_EXPECT_TRUE(sigismember(&m->signal->shared_pending.signal, SIGCONT));
	m->signal->flags &= ~SIGNAL_STOP_STOPPED;
	int member_nr = m->pid;
	KT_EXPECT_EQ(m->real_parent, get_current()); /* the reaper of what the leader left */
	member_released = true;
	wake_up_process(m);
	KT_EXPECT_EQ(sys_wait4(member_nr, nullptr, 0, nullptr), (long)member_nr);
}

/*
 * sigsuspend sleeps under the new mask and leaves the old one for the
 * return path; waking without a signal pending is a kernel fault, warned of.
 */
KTEST(kernel_signal_calls, sigsuspend_saves_the_mask_and_warns_of_a_wake_without_a_signal)
{
	kt_expect_warning("kernel/signal_calls.cpp");
	task_struct *me = get_current();
	ktsig::reset();
	current_thread_info()->flags &= ~(1ul << TIF_RESTORE_SIGMASK);
	sigaddset(&me->blocked, SIGUSR1);
	sigset_t old = me->blocked;
	me->sighand->action[SIGUSR1 - 1].sa_handler = HANDLER;
	do_send_sig_info(SIGUSR1, SEND_SIG_PRIV, me, false);
	sigset_t all;
	sigfillset(&all);
	sigdelset(&all, SIGUSR1);
	size_t mark = log_mark();
	KT_EXPECT_EQ(sigsuspend(&all), -ERESTARTNOHAND);
	KT_EXPECT_TRUE(current_thread_info()->flags & (1ul << TIF_RESTORE_SIGMASK));
	KT_EXPECT_MEMEQ(&me->saved_sigmask, &old, sizeof(old));
	KT_EXPECT_FALSE(sigismember(&me->blocked, SIGKILL));
	KT_EXPECT_FALSE(logged_since(mark, "WARNING"));

	/* Nothing pending: the idle loop wakes the test body, as a stray wake-up would. */
	ktsig::reset();
	current_thread_info()->flags &= ~(1ul << TIF_RESTORE_SIGMASK);
	void (*wait)() = cpu_wait;
	sleept::settler = me;
	cpu_wait = sleept::wake_settler;
	sigset_t none = {};
	KT_EXPECT_EQ(sigsuspend(&none), -ERESTARTNOHAND);
	cpu_wait = wait;
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at "));
	current_thread_info()->flags &= ~(1ul << TIF_RESTORE_SIGMASK);
	ktsig::reset();
}
