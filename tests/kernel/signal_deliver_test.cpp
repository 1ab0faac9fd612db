/*
 * The delivery loop as the current task runs it, for the outcomes that
 * return to the task (a handler, or nothing to deliver), and the
 * notifications a parent gets of its child's stops and continues.
 */
#include <qarno/bitops.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/task_work.h>
#include "signal_fixture.h"

using namespace sigt;

KTEST(kernel_signal_deliver, what_the_loop_returns)
{
	struct {
		const char *what;
		int sig;
		unsigned long handler;
		unsigned int flags;
		bool unkillable;
		int returned;
		unsigned long handler_after;
	} cases[] = {
		{ "a handler", SIGUSR1, HANDLER, SA_RESTART, false, SIGUSR1, HANDLER },
		{ "a one-shot handler", SIGUSR1, HANDLER, SA_RESETHAND, false, SIGUSR1, SIG_DFL },
		{ "an ignored signal", SIGUSR1, SIG_IGN, 0, false, 0, SIG_IGN },
		{ "a default-ignore signal", SIGWINCH, SIG_DFL, 0, false, 0, SIG_DFL },
		{ "process 1's default action", SIGTERM, SIG_DFL, 0, true, 0, SIG_DFL },
		{ "process 1's real-time default", SIGRTMIN + 5, SIG_DFL, 0, true, 0, SIG_DFL },
	};
	task_struct *me = get_current();
	for (auto &c : cases) {
		ktsig::reset();
		/* Queue it as the kernel does (past any discard at generation), then set the action. */
		sigaddset(&me->pending.signal, c.sig);
		set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
		me->sighand->action[c.sig - 1] = { c.flags, c.handler, { { sigmask(SIGHUP), 0, 0, 0 } } };
		if (c.unkillable)
			me->signal->flags = SIGNAL_UNKILLABLE;
		siginfo info;
		k_sigaction ka = {};
		KT_EXPECT_EQ(get_signal_to_deliver(&info, &ka, nullptr, nullptr), c.returned);
		if (c.returned) {
			KT_EXPECT_EQ(info.si_signo, c.sig);
			KT_EXPECT_EQ(ka.sa_handler, c.handler); /* the action as it was */
			KT_EXPECT_EQ(ka.sa_flags, c.flags);
		}
		KT_EXPECT_EQ(me->sighand->action[c.sig - 1].sa_handler, c.handler_after);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
		KT_EXPECT_FALSE(signal_pending(me));
		KT_EXPECT_FALSE(me->flags & PF_SIGNALED);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in: %s\n", c.what);
			break;
		}
	}
	ktsig::reset();
}

KTEST(kernel_signal_deliver, delivered_blocks_the_action_mask_and_the_signal_unless_nodefer)
{
	task_struct *me = get_current();
	const unsigned int flag_cases[] = { 0, SA_NODEFER };
	for (unsigned int flags : flag_cases) {
		ktsig::reset();
		k_sigaction ka = { flags, HANDLER, { { sigmask(SIGHUP) | sigmask(SIGKILL), 0, 0, 0 } } };
		set_bit(TIF_RESTORE_SIGMASK, &current_thread_info()->flags);
		signal_delivered(SIGUSR1, nullptr, &ka, nullptr, 0);
		KT_EXPECT_TRUE(sigismember(&me->blocked, SIGHUP));
		KT_EXPECT_FALSE(sigismember(&me->blocked, SIGKILL));
		KT_EXPECT_EQ(sigismember(&me->blocked, SIGUSR1), flags == 0);
		KT_EXPECT_FALSE(test_bit(TIF_RESTORE_SIGMASK, &current_thread_info()->flags));
	}
	ktsig::reset();
}

KTEST(kernel_signal_deliver, the_parent_hears_of_stops_and_continues_once)
{
	struct { unsigned int flag; int code; int status; unsigned int parent_flags; bool signalled; } cases[] = {
		{ SIGNAL_CLD_CONTINUED, CLD_CONTINUED, SIGCONT, 0, true },
		{ SIGNAL_CLD_STOPPED, CLD_STOPPED, SIGTSTP, 0, true },
		{ SIGNAL_CLD_STOPPED, CLD_STOPPED, SIGTSTP, SA_NOCLDSTOP, false },
	};
	task_struct *me = get_current();
	task_struct *saved_parent = me->real_parent;
	unsigned long saved_utime = me->utime, saved_stime = me->stime;
	/* Times go out in clock ticks (USER_HZ 100): a tenth of the jiffies. */
	me->utime = 250;
	me->stime = 70;
	for (auto &c : cases) {
		test_process tp;
		process &parent = *tp;
		parent.handle(SIGCHLD);
		parent.sh.action[SIGCHLD - 1].sa_flags = c.parent_flags;
		me->real_parent = parent.t();
		me->signal->flags = c.flag | SIGNAL_STOP_CONTINUED;
		me->signal->group_exit_code = SIGTSTP;
		set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
		siginfo info;
		k_sigaction ka;
		KT_EXPECT_EQ(get_signal_to_deliver(&info, &ka, nullptr, nullptr), 0);
		KT_EXPECT_EQ(me->signal->flags, SIGNAL_STOP_CONTINUED); /* reported: the request is gone */
		KT_EXPECT_EQ(ktsig::queue_count(&parent.sig.shared_pending), c.signalled ? 1 : 0);
		if (c.signalled) {
			KT_ASSERT_EQ(take_from(parent.t(), &info), SIGCHLD);
			KT_EXPECT_EQ(info.si_code, c.code);
			KT_EXPECT_EQ(info.si_status, c.status);
			KT_EXPECT_EQ(info.si_cpid, task_pid_nr(me));
			KT_EXPECT_EQ(info.si_utime, 25l);
			KT_EXPECT_EQ(info.si_stime, 7l);
		}
		/* Told once. */
		KT_EXPECT_EQ(get_signal_to_deliver(&info, &ka, nullptr, nullptr), 0);
		KT_EXPECT_EQ(ktsig::queue_count(&parent.sig.shared_pending), 0);
		me->real_parent = saved_parent;
	}
	me->utime = saved_utime;
	me->stime = saved_stime;
}

KTEST(kernel_signal_deliver, sigcont_on_a_stopped_group_records_the_continue)
{
	struct { unsigned int flags; int stop_count; unsigned int after; } cases[] = {
		{ SIGNAL_STOP_STOPPED, 0, SIGNAL_CLD_CONTINUED | SIGNAL_STOP_CONTINUED },
		{ 0, 2, SIGNAL_CLD_STOPPED | SIGNAL_STOP_CONTINUED }, /* a stop in progress */
		{ 0, 0, 0 },
	};
	for (auto &c : cases) {
		test_process tp(2);
		process &p = *tp;
		p.sig.flags = c.flags;
		p.sig.group_stop_count = c.stop_count;
		p.sig.group_exit_code = SIGTSTP;
		p.t(1)->jobctl = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME | SIGTSTP;
		KT_ASSERT_EQ(do_send_sig_info(SIGCONT, SEND_SIG_PRIV, p.t(), true), 0);
		KT_EXPECT_EQ(p.sig.flags, c.after);
		KT_EXPECT_EQ(p.sig.group_stop_count, 0);
		KT_EXPECT_EQ(p.t(1)->jobctl & (JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME), 0u);
		if (c.after)
			KT_EXPECT_EQ(p.sig.group_exit_code, 0);
	}
}

namespace {

int works_ran;
void count_work(rcu_callback *) { works_ran++; }

} // namespace

/*
 * Work queued for the task (a deferred final close) is done before the
 * task can stop for a signal or for its tracer: the delivery loop and a
 * ptrace report run it first.
 */
KTEST(kernel_signal_deliver, queued_task_works_run_before_any_stop)
{
	task_struct *me = get_current();
	ktsig::reset();
	static rcu_callback a, b;
	a.func = b.func = count_work;
	works_ran = 0;
	KT_ASSERT_EQ(task_work_add(me, &a, true), 0);
	siginfo info;
	k_sigaction ka;
	KT_EXPECT_EQ(get_signal_to_deliver(&info, &ka, nullptr, nullptr), 0);
	KT_EXPECT_EQ(works_ran, 1);
	KT_ASSERT_EQ(task_work_add(me, &b, true), 0);
	/* Untraced, the report stops nobody. */
	ptrace_notify(SIGTRAP);
	KT_EXPECT_EQ(works_ran, 2);
	KT_EXPECT_NULL(me->task_works);
	clear_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags);
}
