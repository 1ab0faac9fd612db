/*
 * The current task's signal queues as tests read them: emptied, counted,
 * and taken one signal at a time with its record.
 */
#pragma once

#include <qarno/sched.h>
#include <qarno/signal.h>

namespace ktsig {

/*
 * Empty queues, nothing blocked, default handlers, the group not exiting
 * nor stopped. Whether it is unkillable stays as found: process 1 always
 * is, and a test after this one must meet it so.
 */
inline void reset()
{
	task_struct *t = get_current();
	flush_signals(t);
	sigemptyset(&t->blocked);
	sigemptyset(&t->real_blocked);
	flush_signal_handlers(t, true);
	t->signal->flags &= SIGNAL_UNKILLABLE;
	t->signal->group_exit_code = 0;
	t->jobctl = 0;
}

/* Every queued entry, plus each pending signal that has none. */
inline int queue_count(const sigpending *p)
{
	int n = 0;
	sigset_t with_entry = {};
	for (const list_head *l = p->list.next; l != &p->list; l = l->next) {
		sigaddset(&with_entry, container_of(l, const sigqueue, list)->info.si_signo);
		n++;
	}
	for (int sig = 1; sig <= _NSIG; sig++)
		n += sigismember(&p->signal, sig) && !sigismember(&with_entry, sig);
	return n;
}

/* The signals pending for the current task, private and shared. */
inline int pending_count()
{
	task_struct *t = get_current();
	return queue_count(&t->pending) + queue_count(&t->signal->shared_pending);
}

/* Takes the current task's next signal, blocked or not: its number (0: none), its record in *info. */
inline int take(siginfo *info)
{
	sigset_t none = {};
	*info = {};
	return dequeue_signal(get_current(), &none, info);
}

/* Whether sig is pending for the current task; the queues are reset and sig left blocked. */
inline bool took(int sig)
{
	task_struct *t = get_current();
	bool pending = sigismember(&t->pending.signal, sig) || sigismember(&t->signal->shared_pending.signal, sig);
	reset();
	sigaddset(&t->blocked, sig);
	return pending;
}

/*
 * The current task handles sig for the scope (a user address stands for
 * the handler). The test task is process 1, which is never sent a signal
 * it leaves at the default: this is how a test interrupts its own wait.
 */
struct handled {
	int sig;
	k_sigaction saved;
	explicit handled(int s) : sig(s), saved(get_current()->sighand->action[s - 1])
	{
		get_current()->sighand->action[s - 1].sa_handler = 0x00400000;
	}
	~handled() { get_current()->sighand->action[sig - 1] = saved; }
	handled(const handled &) = delete;
	handled &operator=(const handled &) = delete;
};

} // namespace ktsig
