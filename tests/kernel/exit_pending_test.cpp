/*
 * Signals still queued when a task is released: its own queue and, with
 * the group's last task, the group's queue are emptied, so that their
 * entries go and the user is no longer charged for them (else every
 * process killed by a signal would keep one charged to its user, up to
 * the limit of queued signals).
 */
#include <qarno/cred.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include "settle.h"

namespace {

/* Queues SIGUSR1 for the group and SIGUSR2 for itself, both blocked, and exits with them pending. */
[[noreturn]] int exit_with_signals_queued(void *)
{
	sigset_t set = {};
	sigaddset(&set, SIGUSR1);
	sigaddset(&set, SIGUSR2);
	sigprocmask(SIG_BLOCK, &set, nullptr);
	sys_kill(get_current()->pid, SIGUSR1);
	sys_tgkill(get_current()->tgid, get_current()->pid, SIGUSR2);
	do_exit(0);
}

} // namespace

KTEST(kernel_exit, signals_queued_at_the_exit_are_freed_with_the_task)
{
	user_record *user = get_current()->real_cred->user;
	int charged = user->sigpending;
	long nr = kernel_thread(exit_with_signals_queued, nullptr, SIGCHLD);
	KT_ASSERT_GT(nr, 0l);
	sleept::settle();
	task_struct *p = find_task_by_pid_ns((int)nr, &init_pid_ns);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(user->sigpending, charged + 2);
	KT_EXPECT_EQ(sys_wait4((int)nr, nullptr, 0, nullptr), nr);
	KT_EXPECT_EQ(user->sigpending, charged);
}
