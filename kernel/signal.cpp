/*
 * Signal generation and queueing: who may send, what a new signal discards
 * (stop signals and SIGCONT cancel each other), which thread of a group
 * takes it, the fatal shortcut that kills a whole group at once, the
 * per-user queue limit, and taking signals off the queues by priority.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/posix-timers.h>
#include <qarno/printk.h>
#include <qarno/ptrace.h>
#include <qarno/ratelimit.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/atomic.h>

// Carries signals from senders to the threads that take them, over a private queue per thread and
// a shared one per group. Each queue pairs a bit set, which decides what is pending, with a list
// of records; a set bit may have no record. Sending runs prepare_signal, queues a record, sets the
// bit and lets complete_signal pick and wake a thread; dequeue_signal looks in the private queue
// first. TIF_SIGPENDING tells a thread that it has work. Masking interrupts is the lock:
// do_send_sig_info takes it, while __send_signal relies on its caller.
constinit int print_fatal_signals = 0;
static constinit kmem_cache *sigqueue_cachep = nullptr;

static int __init setup_print_fatal_signals(char *str)
{
	get_option(&str, &print_fatal_signals);
	return 1;
}
__setup("print-fatal-signals=", setup_print_fatal_signals, 044);

// Must run before the first __sigqueue_alloc. SLAB_PANIC halts the system if the cache cannot be
// made, so the result is not tested.
void signals_init() { sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(sigqueue), 4, SLAB_PANIC, nullptr); }

static task_struct *next_thread(const task_struct *t)
{
	return container_of(t->thread_group.next, task_struct, thread_group);
}

// Visits p first, then follows the circular thread list until it is back at p, so a lone thread is
// visited once.
#define for_each_thread_of(p, t) for (task_struct *t = (p), *first_ = (p); t; t = next_thread(t) == first_ ? nullptr : next_thread(t))

static void set_sigpending_flag(task_struct *t) { set_bit(TIF_SIGPENDING, &task_thread_info(t)->flags); }
static void clear_sigpending_flag(task_struct *t) { clear_bit(TIF_SIGPENDING, &task_thread_info(t)->flags); }

// The table starts at signal 1, so sig must be 1 to _NSIG: signal 9 is in action[8]. Callers write
// through the returned reference.
static k_sigaction &action_of(task_struct *t, int sig) { return t->sighand->action[sig - 1]; }

/* Locking the task's handler table. */
sighand *__lock_task_sighand(task_struct *tsk, unsigned long *flags)
{
	*flags = local_irq_save();
	sighand *sh = tsk->sighand;
	// On null, interrupts are already restored and the caller must not call unlock_task_sighand.
	if (!sh)
		local_irq_restore(*flags);
	return sh;
}

void unlock_task_sighand(task_struct *, unsigned long *flags) { local_irq_restore(*flags); }

/* Pending state. */

static bool has_pending(const sigpending *p, const sigset_t *blocked)
{
	for (int i = 0; i < 4; i++)
		if (p->signal.sig[i] & ~blocked->sig[i])
			return true;
	return false;
}

// Only ever sets the flag. A result of 0 leaves a stale flag in place, which recalc_sigpending
// then clears for the current task.
int recalc_sigpending_tsk(task_struct *t)
{
	if ((t->jobctl & JOBCTL_PENDING_MASK) || has_pending(&t->pending, &t->blocked) ||
	    has_pending(&t->signal->shared_pending, &t->blocked)) {
		set_sigpending_flag(t);
		return 1;
	}
	return 0;
}

void recalc_sigpending()
{
	task_struct *t = get_current();
	if (!recalc_sigpending_tsk(t))
		clear_sigpending_flag(t);
}

void signal_wake_up_state(task_struct *t, unsigned int state)
{
	// The flag goes up before the wake-up, so the woken task finds it set when it checks for
	// signals.
	set_sigpending_flag(t);
	wake_up_state(t, state | TASK_INTERRUPTIBLE);
}

void recalc_sigpending_and_wake(task_struct *t)
{
	if (recalc_sigpending_tsk(t))
		signal_wake_up(t, false);
}

/* Queue entries. */

static sigqueue *__sigqueue_alloc(int sig, task_struct *t, gfp_t flags, bool override_rlimit)
{
	// The read section keeps the credentials in place until get_uid has its own reference to the
	// user.
	rcu_read_lock();
	user_record *user = get_uid(t->real_cred->user);
	// Counting comes before the test, so the new entry is included: with a limit of 2, the third
	// entry sees 3 and is refused. Both the count and the user reference are given back on
	// failure.
	int count = atomic_add_return(1, &user->sigpending);
	rcu_read_unlock();
	sigqueue *q = nullptr;
	if (override_rlimit || (unsigned long)count <= task_rlimit(t, RLIMIT_SIGPENDING)) {
		q = static_cast<sigqueue *>(kmem_cache_alloc(sigqueue_cachep, flags));
	} else if (print_fatal_signals) {
		static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
		if (__ratelimit(&rs))
			printk(KERN_INFO "%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", get_current()->comm,
			       get_current()->pid, sig);
	}
	if (!q) {
		atomic_sub_return(1, &user->sigpending);
		free_uid(user);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->list);
	q->flags = 0;
	q->user = user;
	return q;
}

static void __sigqueue_free(sigqueue *q)
{
	// A preallocated entry belongs to whoever allocated it. Taking it off a queue leaves it
	// allocated and still counted, ready to be sent again.
	if (q->flags & SIGQUEUE_PREALLOC)
		return;
	atomic_sub_return(1, &q->user->sigpending);
	free_uid(q->user);
	kmem_cache_free(sigqueue_cachep, q);
}

void flush_sigqueue(sigpending *queue)
{
	sigemptyset(&queue->signal);
	while (!list_empty(&queue->list)) {
		sigqueue *q = container_of(queue->list.next, sigqueue, list);
		// The entry's links are reset, not just cut, because send_sigqueue and sigqueue_free tell
		// by list_empty whether a preallocated entry is queued.
		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

void __flush_signals(task_struct *t)
{
	clear_sigpending_flag(t);
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->shared_pending);
}

void flush_signals(task_struct *t)
{
	guard<irqsave> g;
	__flush_signals(t);
}

// Drops the timer records from one queue. The two sets note which signals lost a record and which
// still have one, since both kinds may share a signal number.
static void __flush_itimer_signals(sigpending *pending)
{
	sigset_t removed = {}, retain = {};
	list_head *n;
	for (list_head *l = pending->list.next; l != &pending->list; l = n) {
		// The successor is read first because the entry may be freed below.
		n = l->next;
		sigqueue *q = container_of(l, sigqueue, list);
		if (q->info.si_code == SI_TIMER) {
			sigaddset(&removed, q->info.si_signo);
			list_del_init(&q->list);
			__sigqueue_free(q);
		} else {
			sigaddset(&retain, q->info.si_signo);
		}
	}
	/* A signal keeps its bit while an entry of another code remains. */
	sigandnsets(&removed, &removed, &retain);
	// If SIGALRM had a timer record and another one, it is in both sets, drops out of removed and
	// stays pending. Bits without any record are not touched either.
	sigandnsets(&pending->signal, &pending->signal, &removed);
}

void flush_itimer_signals()
{
	task_struct *t = get_current();
	guard<irqsave> g;
	__flush_itimer_signals(&t->pending);
	__flush_itimer_signals(&t->signal->shared_pending);
}

void ignore_signals(task_struct *t)
{
	// The handlers change before the flush, so signals sent after it are already judged against
	// SIG_IGN.
	for (int i = 0; i < _NSIG; i++)
		t->sighand->action[i].sa_handler = SIG_IGN;
	flush_signals(t);
}

void flush_signal_handlers(task_struct *t, bool force_default)
{
	/* Every exec runs this over all 128 entries: every field stored, four entries a turn. */
	static_assert(_NSIG % 4 == 0 && SIG_DFL == 0 && SIG_IGN == 1);
	k_sigaction *ka = t->sighand->action, *end = ka + _NSIG;
	unsigned long keep = force_default ? 0 : SIG_IGN;
#pragma GCC unroll 4
	for (; ka != end; ka++) {
		// Computes the handler without a branch. With keep at 1, an ignored signal gives 1 & 1,
		// SIG_IGN, and any other gives 0, SIG_DFL; with force_default, keep is 0 and all become
		// SIG_DFL.
		ka->sa_handler = keep & (ka->sa_handler == SIG_IGN);
		ka->sa_flags = 0;
		sigemptyset(&ka->sa_mask);
	}
}

// Nonzero means that no handler of the task will deal with sig. Process 1 gets 1 whatever its
// handler is; for others a real handler gives 0, and so does a tracer, which may deal with the
// signal itself.
int unhandled_signal(task_struct *tsk, int sig)
{
	unsigned long handler = action_of(tsk, sig).sa_handler;
	if (tsk->pid == 1)
		return 1;
	if (handler != SIG_IGN && handler != SIG_DFL)
		return 0;
	return !(tsk->ptrace & PT_PTRACED);
}

void block_all_signals(int (*notifier)(void *priv), void *priv, sigset_t *mask)
{
	task_struct *t = get_current();
	guard<irqsave> g;
	// Only the pointer is kept, so the mask must stay valid until unblock_all_signals.
	// __dequeue_signal consults it whenever notifier is set.
	t->notifier_mask = mask;
	t->notifier_data = priv;
	t->notifier = notifier;
}

void unblock_all_signals()
{
	task_struct *t = get_current();
	guard<irqsave> g;
	t->notifier = nullptr;
	t->notifier_data = nullptr;
	// __dequeue_signal may have cleared the flag while a held-back signal stayed pending, so the
	// flag is worked out again.
	recalc_sigpending();
}

// Removes every signal in mask from the queue, bits and records both. Returns false, without
// walking the list, when none of them was pending.
bool rm_from_queue_full(const sigset_t *mask, sigpending *s)
{
	sigset_t m;
	sigandsets(&m, mask, &s->signal);
	if (sigisemptyset(&m))
		return false;
	sigandnsets(&s->signal, &s->signal, mask);
	list_head *n;
	for (list_head *l = s->list.next; l != &s->list; l = n) {
		n = l->next;
		sigqueue *q = container_of(l, sigqueue, list);
		if (sigismember(mask, q->info.si_signo)) {
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	return true;
}

// The mask covers only the first word, signals 1 to 32, with signal n at bit n - 1.
bool rm_from_queue(unsigned long mask, sigpending *s)
{
	sigset_t m = { { mask, 0, 0, 0 } };
	return rm_from_queue_full(&m, s);
}

/* Dequeueing. */

int next_signal(const sigpending *pending, const sigset_t *mask)
{
	unsigned long x = pending->signal.sig[0] & ~mask->sig[0];
	if (x) {
		// Signals in SYNCHRONOUS_MASK go before lower-numbered ones in this word; otherwise the
		// lowest number wins.
		if (x & SYNCHRONOUS_MASK)
			x &= SYNCHRONOUS_MASK;
		return __builtin_ctzl(x) + 1;
	}
	for (int i = 1; i < 4; i++) {
		x = pending->signal.sig[i] & ~mask->sig[i];
		// Words hold 32 signals: bit 2 of word 1 gives 1 * 32 + 2 + 1 = 35.
		if (x)
			return i * 32 + __builtin_ctzl(x) + 1;
	}
	return 0;
}

static void copy_record(siginfo *to, const siginfo *from)
{
	// A negative si_code copies the whole record; for any other code the first 32 bytes are
	// enough, and the rest of the target is left as it was.
	memcpy(to, from, from->si_code < 0 ? sizeof(*to) : 32);
}

// Takes the oldest record of sig off the list. The scan goes on after the first match only to
// learn whether a second exists, because the bit must stay set while another record waits: of two
// queued real-time signals, the first call takes one and leaves the signal pending.
static void collect_signal(int sig, sigpending *list, siginfo *info)
{
	sigqueue *first = nullptr;
	bool more = false;
	for (list_head *l = list->list.next; l != &list->list; l = l->next) {
		sigqueue *q = container_of(l, sigqueue, list);
		if (q->info.si_signo == sig) {
			if (first) {
				more = true;
				break;
			}
			first = q;
		}
	}
	if (!more)
		sigdelset(&list->signal, sig);
	if (first) {
		list_del_init(&first->list);
		copy_record(info, &first->info);
		__sigqueue_free(first);
	} else {
		/* The record was lost (queue full) or never made. */
		memset(info, 0, sizeof(*info));
		info->si_signo = sig;
		info->si_code = SI_USER;
	}
}

static int __dequeue_signal(sigpending *pending, const sigset_t *mask, siginfo *info)
{
	int sig = next_signal(pending, mask);
	if (!sig)
		return 0;
	task_struct *t = get_current();
	// A notifier that returns 0 holds the signal back: its bit and record stay queued, and this
	// queue reports nothing.
	if (t->notifier && sigismember(t->notifier_mask, sig) && !t->notifier(t->notifier_data)) {
		clear_sigpending_flag(t);
		return 0;
	}
	collect_signal(sig, pending, info);
	return sig;
}

int dequeue_signal(task_struct *tsk, const sigset_t *mask, siginfo *info)
{
	int sig = __dequeue_signal(&tsk->pending, mask, info);
	if (!sig) {
		sig = __dequeue_signal(&tsk->signal->shared_pending, mask, info);
		/* A periodic real timer is re-armed when its signal is taken, so it never runs ahead. */
		if (sig == SIGALRM)
			itimer_rearm_real(tsk->signal);
	}
	// The signal taken may have been the last one, so the flag must be recomputed. This also runs
	// when nothing was found.
	recalc_sigpending();
	if (!sig)
		return 0;
	if (sig_kernel_stop(sig))
		get_current()->jobctl |= JOBCTL_STOP_DEQUEUED;
	/* A periodic POSIX timer is re-armed as its signal is taken. */
	if ((info->si_code & 0xffff0000) == __SI_TIMER && info->si_sys_private)
		do_schedule_next_timer(info);
	// By now info holds the record, and for a preallocated entry the sender may already queue it
	// again.
	return sig;
}

/* Sending. */

static bool sig_handler_ignored(unsigned long handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

static bool sig_ignored(task_struct *t, int sig, bool force)
{
	// A blocked signal is kept even if it is ignored now, since the handler may change before it
	// is unblocked.
	if (sigismember(&t->blocked, sig) || sigismember(&t->real_blocked, sig))
		return false;
	// A traced task keeps ignored signals too, so that its tracer can see them.
	if (t->ptrace & PT_PTRACED)
		return false;
	unsigned long handler = action_of(t, sig).sa_handler;
	if (handler == SIG_DFL && (t->signal->flags & SIGNAL_UNKILLABLE) && !force)
		return true;
	return sig_handler_ignored(handler, sig);
}

/* Returns whether the signal is to be queued. */
static bool prepare_signal(int sig, task_struct *p, bool force)
{
	group_signal_struct *signal = p->signal;
	if (signal->flags & SIGNAL_GROUP_EXIT) {
		/* The group is dying: nothing to discard. */
	} else if (sig_kernel_stop(sig)) {
		// The discards happen before the ignore test at the end, so they take effect even when sig
		// itself is then ignored or blocked. Every thread's private queue has to be searched as
		// well as the shared one.
		rm_from_queue(sigmask(SIGCONT), &signal->shared_pending);
		for_each_thread_of(p, t)
			rm_from_queue(sigmask(SIGCONT), &t->pending);
	} else if (sig == SIGCONT) {
		rm_from_queue(SIG_KERNEL_STOP_MASK, &signal->shared_pending);
		for_each_thread_of(p, t) {
			task_clear_jobctl_pending(t, JOBCTL_STOP_PENDING);
			rm_from_queue(SIG_KERNEL_STOP_MASK, &t->pending);
			// A seized thread is notified through its trap; others are woken if stopped. SIGCONT
			// thus resumes the group here, at the time of sending, whether or not it is handled.
			if (t->ptrace & PT_SEIZED)
				ptrace_trap_notify(t);
			else
				wake_up_state(t, __TASK_STOPPED);
		}
		// A completed stop is reported as continued. If the stop was still gathering threads, it
		// is reported as stopped. With neither, the flags and counts are left alone.
		unsigned int why = 0;
		if (signal->flags & SIGNAL_STOP_STOPPED)
			why = SIGNAL_CLD_CONTINUED;
		else if (signal->group_stop_count)
			why = SIGNAL_CLD_STOPPED;
		if (why) {
			signal->flags = why | SIGNAL_STOP_CONTINUED;
			signal->group_stop_count = 0;
			signal->group_exit_code = 0;
		}
	}
	return !sig_ignored(p, sig, force);
}

// Tells whether p could take sig soon. The order matters: SIGKILL is accepted before the state
// test, so it reaches stopped and traced threads that refuse other signals.
static bool wants_signal(int sig, task_struct *p)
{
	if (sigismember(&p->blocked, sig))
		return false;
	if (p->flags & PF_EXITING)
		return false;
	if (sig == SIGKILL)
		return true;
	if (p->state & (__TASK_STOPPED | __TASK_TRACED))
		return false;
	// A sleeping thread that already has a signal pending is passed over, in favour of one that
	// has none.
	return p->state == TASK_RUNNING || !signal_pending(p);
}

// True when the default action would end the group: the signal is neither ignored nor stopping by
// default, and no handler is set.
static bool sig_fatal(task_struct *t, int sig)
{
	return !sig_in(sig, SIG_KERNEL_IGNORE_MASK | SIG_KERNEL_STOP_MASK) && action_of(t, sig).sa_handler == SIG_DFL;
}

// Chooses the thread to wake for a signal that is already marked pending. If none wants it,
// nothing is woken and the signal stays pending until a thread can take it.
static void complete_signal(int sig, task_struct *p, bool group)
{
	group_signal_struct *signal = p->signal;
	task_struct *t;
	if (wants_signal(sig, p)) {
		t = p;
	} else if (!group || next_thread(p) == p) {
		return;
	} else {
		// The search starts at the thread chosen last and remembers the new choice. If curr_target
		// is A and A blocks sig, B is woken and the next search begins at B.
		t = signal->curr_target;
		while (!wants_signal(sig, t)) {
			t = next_thread(t);
			if (t == signal->curr_target)
				return;
		}
		signal->curr_target = t;
	}

	// Signals that dump core are left out: the chosen thread has to take them itself. So are
	// signals a tracer should see first, except SIGKILL.
	if (sig_fatal(p, sig) && !(signal->flags & (SIGNAL_UNKILLABLE | SIGNAL_GROUP_EXIT)) &&
	    !sigismember(&t->real_blocked, sig) && (sig == SIGKILL || !(t->ptrace & PT_PTRACED)) &&
	    !sig_kernel_coredump(sig)) {
		/* The whole group dies now, without waiting for each thread to take the signal. */
		signal->flags = SIGNAL_GROUP_EXIT;
		signal->group_exit_code = sig;
		signal->group_stop_count = 0;
		for_each_thread_of(p, u) {
			task_clear_jobctl_pending(u, JOBCTL_PENDING_MASK);
			// Only the bit is set, with no record, so this cannot fail for lack of memory;
			// collect_signal makes up a record.
			sigaddset(&u->pending.signal, SIGKILL);
			signal_wake_up(u, true);
		}
		return;
	}
	signal_wake_up(t, sig == SIGKILL);
}

// Signals below SIGRTMIN are pending at most once per queue, so a second one is dropped. Real-time
// signals are queued each time.
static bool legacy_queue(const sigpending *signals, int sig)
{
	return sig < SIGRTMIN && sigismember(&signals->signal, sig);
}

static int __send_signal(int sig, siginfo *info, task_struct *t, bool group)
{
	/* Only a forced send reaches a default handler of process 1. */
	if (!prepare_signal(sig, t, info == SEND_SIG_FORCED))
		return 0;
	sigpending *pending = group ? &t->signal->shared_pending : &t->pending;
	// A signal that is ignored or already pending still counts as sent, so the sender gets 0.
	if (legacy_queue(pending, sig))
		return 0;
	if (info != SEND_SIG_FORCED) {
		// Kernel senders and records with a code of 0 or more pass the queue limit for ordinary
		// signals. The special values of info are markers, not records, so is_si_special must be
		// tested before info is read.
		bool override = sig < SIGRTMIN && (is_si_special(info) || info->si_code >= 0);
		sigqueue *q = __sigqueue_alloc(sig, t, GFP_ATOMIC, override);
		if (q) {
			list_add_tail(&q->list, &pending->list);
			if (info == SEND_SIG_NOINFO) {
				memset(&q->info, 0, sizeof(q->info));
				q->info.si_signo = sig;
				q->info.si_code = SI_USER;
				// The sender's number is given as seen from the receiver's pid namespace.
				q->info.si_pid = task_tgid_nr_ns(get_current(), task_active_pid_ns(t));
				q->info.si_uid = uid_out(current_cred()->uid);
			} else if (info == SEND_SIG_PRIV) {
				memset(&q->info, 0, sizeof(q->info));
				q->info.si_signo = sig;
				q->info.si_code = SI_KERNEL;
			} else {
				copy_record(&q->info, info);
			}
		} else if (!is_si_special(info) && sig >= SIGRTMIN && info->si_code != SI_USER) {
			/* sigqueue must not lose its value: refuse instead. */
			return -EAGAIN;
		}
	}
	wake_up(&t->sighand->signalfd_wqh);
	// Reached even when no record could be allocated: apart from the case refused above, the
	// signal is still delivered and only its details are lost.
	sigaddset(&pending->signal, sig);
	complete_signal(sig, t, group);
	return 0;
}

int do_send_sig_info(int sig, siginfo *info, task_struct *p, bool group)
{
	unsigned long flags;
	// A task without a handler table can no longer take signals; kill_pid_info relies on this
	// -ESRCH to look the pid up again.
	if (!__lock_task_sighand(p, &flags))
		return -ESRCH;
	int ret = __send_signal(sig, info, p, group);
	unlock_task_sighand(p, &flags);
	return ret;
}

int send_sig_info(int sig, siginfo *info, task_struct *p)
{
	if (sig < 0 || sig > _NSIG)
		return -EINVAL;
	return do_send_sig_info(sig, info, p, false);
}

int send_sig(int sig, task_struct *p, int priv) { return send_sig_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, p); }

// Takes no lock and checks no permission: the caller must have interrupts masked, and the task
// must still have its handler table.
int __group_send_sig_info(int sig, siginfo *info, task_struct *p) { return __send_signal(sig, info, p, true); }

static bool same_thread_group(const task_struct *a, const task_struct *b) { return a->signal == b->signal; }

int check_kill_permission(int sig, siginfo *info, task_struct *t)
{
	if (sig < 0 || sig > _NSIG)
		return -EINVAL;
	// Signals from the kernel itself need no permission.
	if (!si_fromuser(info))
		return 0;
	task_struct *me = get_current();
	if (same_thread_group(me, t))
		return 0;
	const cred *c = current_cred(), *tc = t->real_cred;
	// The sender's real or effective uid must match the target's real or saved uid. The target's
	// effective uid is not considered.
	if (c->euid == tc->suid || c->euid == tc->uid || c->uid == tc->suid || c->uid == tc->uid ||
	    ns_capable(tc->user_ns, CAP_KILL))
		return 0;
	// SIGCONT may also go to any task in the sender's session, whatever its uid.
	if (sig == SIGCONT) {
		::pid *sid = task_session(t);
		if (!sid || sid == task_session(me))
			return 0;
	}
	return -EPERM;
}

int group_send_sig_info(int sig, siginfo *info, task_struct *p)
{
	rcu_read_lock();
	int ret = check_kill_permission(sig, info, p);
	rcu_read_unlock();
	// Signal 0 stops after the permission check, so it can be used to test whether a task may be
	// signalled.
	if (!ret && sig)
		ret = do_send_sig_info(sig, info, p, true);
	return ret;
}

int force_sig_info(int sig, siginfo *info, task_struct *t)
{
	unsigned long flags = local_irq_save();
	k_sigaction &ka = action_of(t, sig);
	bool blocked = sigismember(&t->blocked, sig);
	// A forced signal must not be held back or dropped, so a blocked or ignored one is unblocked
	// and set to its default action. A handler on an unblocked signal is kept.
	if (blocked || ka.sa_handler == SIG_IGN) {
		ka.sa_handler = SIG_DFL;
		if (blocked) {
			sigdelset(&t->blocked, sig);
			recalc_sigpending_and_wake(t);
		}
	}
	/* Even process 1 dies of a fault it does not handle. */
	if (ka.sa_handler == SIG_DFL)
		t->signal->flags &= ~SIGNAL_UNKILLABLE;
	int ret = __send_signal(sig, info, t, false);
	local_irq_restore(flags);
	return ret;
}

void force_sig(int sig, task_struct *t) { force_sig_info(sig, SEND_SIG_PRIV, t); }

int force_sigsegv(int sig, task_struct *t)
{
	// If sig is SIGSEGV, its handler goes first; otherwise the signal forced below would run that
	// same handler again.
	if (sig == SIGSEGV) {
		guard<irqsave> g;
		action_of(t, sig).sa_handler = SIG_DFL;
	}
	force_sig(SIGSEGV, t);
	return 0;
}

// Sends SIGKILL to every thread of the group but p and returns how many others there are. Threads
// that have exited are counted but not signalled: with three others, one of them dead, two are
// woken and the result is 3.
int zap_other_threads(task_struct *p)
{
	int count = 0;
	p->signal->group_stop_count = 0;
	for (task_struct *t = next_thread(p); t != p; t = next_thread(t)) {
		task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
		count++;
		if (t->exit_state)
			continue;
		sigaddset(&t->pending.signal, SIGKILL);
		signal_wake_up(t, true);
	}
	return count;
}

int kill_pid_info(int sig, siginfo *info, ::pid *pid)
{
	for (;;) {
		rcu_read_lock();
		task_struct *p = pid_task(pid, PIDTYPE_PID);
		int ret = p ? group_send_sig_info(sig, info, p) : -ESRCH;
		rcu_read_unlock();
		/* Only a task being unhashed meanwhile is worth another look. */
		if (!p || ret != -ESRCH)
			return ret;
	}
}

int kill_pid(::pid *pid, int sig, int priv) { return kill_pid_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pid); }

int kill_proc_info(int sig, siginfo *info, pid_t nr)
{
	// The outer read section keeps the pid found by find_vpid valid until kill_pid_info has used
	// it.
	rcu_read_lock();
	int ret = kill_pid_info(sig, info, find_vpid(nr));
	rcu_read_unlock();
	return ret;
}

int __kill_pgrp_info(int sig, siginfo *info, ::pid *pgrp)
{
	if (!pgrp)
		return -ESRCH;
	bool success = false;
	int retval = -ESRCH;
	for (hlist_node *n = pgrp->tasks[PIDTYPE_PGID].first; n; n = n->next) {
		task_struct *p = container_of(n, task_struct, pids[PIDTYPE_PGID].node);
		int err = group_send_sig_info(sig, info, p);
		success |= !err;
		retval = err;
	}
	// One delivery is enough for success: results of -EPERM, 0, -EPERM give 0. If all fail, the
	// last error is returned, and an empty group gives -ESRCH.
	return success ? 0 : retval;
}

int kill_pgrp(::pid *pgrp, int sig, int priv)
{
	return __kill_pgrp_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pgrp);
}

// Checks the uids of c, not of the caller, and grants no exception for capabilities, the same
// group or SIGCONT. As in group_send_sig_info, signal 0 only checks.
int kill_pid_info_as_cred(int sig, siginfo *info, ::pid *pid, const cred *c, u32)
{
	if (sig < 0 || sig > _NSIG)
		return -EINVAL;
	rcu_read_lock();
	task_struct *p = pid_task(pid, PIDTYPE_PID);
	int ret = -ESRCH;
	if (p) {
		const cred *pc = p->real_cred;
		ret = 0;
		if (si_fromuser(info) && c->euid != pc->suid && c->euid != pc->uid && c->uid != pc->suid &&
		    c->uid != pc->uid)
			ret = -EPERM;
		else if (sig)
			ret = do_send_sig_info(sig, info, p, true);
	}
	rcu_read_unlock();
	return ret;
}

/* Preallocated entries. */

sigqueue *sigqueue_alloc()
{
	// The signal number is not known yet; -1 serves only the limit message. The entry counts
	// against the user's limit until it is freed, and null means that the limit or memory ran out.
	sigqueue *q = __sigqueue_alloc(-1, get_current(), GFP_KERNEL, false);
	if (q)
		q->flags |= SIGQUEUE_PREALLOC;
	return q;
}

void sigqueue_free(sigqueue *q)
{
	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	unsigned long flags = local_irq_save();
	// Clearing the flag and testing the list happen in one masked stretch, so no dequeue comes
	// between. If the entry is still queued, whoever takes it off now frees it; otherwise it is
	// freed here.
	q->flags &= ~SIGQUEUE_PREALLOC;
	bool queued = !list_empty(&q->list);
	local_irq_restore(flags);
	if (!queued)
		__sigqueue_free(q);
}

// Sends a preallocated entry, so it needs no memory. Returns 0 when the entry is queued, 1 when
// the signal is ignored and -1 when the task has no handler table.
int send_sigqueue(sigqueue *q, task_struct *t, bool group)
{
	int sig = q->info.si_signo;
	unsigned long flags;
	BUG_ON(!(q->flags & SIGQUEUE_PREALLOC));
	if (!__lock_task_sighand(t, &flags))
		return -1;
	int ret = 1;
	if (prepare_signal(sig, t, false)) {
		ret = 0;
		if (!list_empty(&q->list)) {
			BUG_ON(q->info.si_code != SI_TIMER);
			// One entry cannot be on the list twice, so a timer firing again only counts up: three
			// sends before the signal is taken leave one record with an overrun of 2.
			q->info.si_overrun++;
		} else {
			q->info.si_overrun = 0;
			wake_up(&t->sighand->signalfd_wqh);
			sigpending *pending = group ? &t->signal->shared_pending : &t->pending;
			list_add_tail(&q->list, &pending->list);
			sigaddset(&pending->signal, sig);
			complete_signal(sig, t, group);
		}
	}
	unlock_task_sighand(t, &flags);
	return ret;
}
