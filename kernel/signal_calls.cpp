/*
 * The signal system calls: blocked masks, pending sets, actions, the
 * alternate stack, timed waits, suspension and the kill family with the
 * rules for records a sender supplies.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

// Implements the system calls through which a thread manages its signals and sends them to others.
// The system call entries copy user arguments into kernel memory, check them and hand them to
// helpers that work on the current task. Mask changes made here end in __set_task_blocked, which
// passes shared pending signals on to sibling threads before the new mask takes effect. Pending
// sets, actions and masks are handled with interrupts masked where they must stay consistent,
// while process lookups for the kill family run under the RCU read lock. The kill family builds or
// checks a siginfo record first, then sends it to a process, a group or a single thread.
static task_struct *next_thread(const task_struct *t)
{
	return container_of(t->thread_group.next, task_struct, thread_group);
}

// SIGKILL and SIGSTOP must stay deliverable, so masks that come from user space pass through here
// before they are installed.
static void kernel_only_removed(sigset_t *s)
{
	sigdelset(s, SIGKILL);
	sigdelset(s, SIGSTOP);
}

/* Hands the shared signals of which that this thread now blocks to threads that can take them. */
void retarget_shared_pending(task_struct *tsk, sigset_t *which)
{
	sigset_t retarget;
	sigandsets(&retarget, &tsk->signal->shared_pending.signal, which);
	if (sigisemptyset(&retarget))
		return;
	for (task_struct *t = next_thread(tsk); t != tsk; t = next_thread(t)) {
		if (t->flags & PF_EXITING)
			continue;
		sigset_t takes;
		sigandnsets(&takes, &retarget, &t->blocked);
		if (sigisemptyset(&takes))
			continue;
		// A signal claimed by one thread leaves the set, so later threads are woken only for what
		// is still unclaimed. With {10, 12} to place and a first thread that blocks 12, that
		// thread takes 10 and the walk goes on with {12}.
		sigandnsets(&retarget, &retarget, &takes);
		if (!signal_pending(t))
			signal_wake_up(t, false);
		if (sigisemptyset(&retarget))
			break;
	}
}

// Both callers pass the current task with interrupts masked; recalc_sigpending takes no task
// argument, so tsk has to be the current one.
static void __set_task_blocked(task_struct *tsk, const sigset_t *newset)
{
	if (signal_pending(tsk) && next_thread(tsk) != tsk) {
		sigset_t newblocked;
		// Only the signals that become blocked now need a new taker: with 10 blocked and a new set
		// of {10, 12}, this leaves {12}. It has to be worked out before tsk->blocked is
		// overwritten.
		sigandnsets(&newblocked, newset, &tsk->blocked);
		retarget_shared_pending(tsk, &newblocked);
	}
	tsk->blocked = *newset;
	recalc_sigpending();
}

void __set_current_blocked(const sigset_t *newset)
{
	guard<irqsave> g;
	__set_task_blocked(get_current(), newset);
}

void set_current_blocked(sigset_t *newset)
{
	kernel_only_removed(newset);
	__set_current_blocked(newset);
}

// Does not strip SIGKILL and SIGSTOP from set; the caller does that, as sys_rt_sigprocmask shows.
// An unknown how fails before the mask is touched, though oldset is already filled by then.
int sigprocmask(int how, const sigset_t *set, sigset_t *oldset)
{
	task_struct *tsk = get_current();
	if (oldset)
		*oldset = tsk->blocked;
	sigset_t newset;
	switch (how) {
	case SIG_BLOCK:
		sigorsets(&newset, &tsk->blocked, set);
		break;
	case SIG_UNBLOCK:
		sigandnsets(&newset, &tsk->blocked, set);
		break;
	case SIG_SETMASK:
		newset = *set;
		break;
	default:
		return -EINVAL;
	}
	__set_current_blocked(&newset);
	return 0;
}

long sys_rt_sigprocmask(int how, const sigset_t *nset, sigset_t *oset, size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	// Taken before any change, so oset gets the previous mask even when nset and oset are the same
	// user address.
	sigset_t old = get_current()->blocked;
	if (nset) {
		sigset_t n;
		if (user_read_block(&n, nset, sizeof(n)))
			return -EFAULT;
		kernel_only_removed(&n);
		int error = sigprocmask(how, &n, nullptr);
		if (error)
			return error;
	}
	if (oset && user_write_block(oset, &old, sizeof(old)))
		return -EFAULT;
	return 0;
}

long sys_sigprocmask(int how, const u32 *nset, u32 *oset)
{
	task_struct *tsk = get_current();
	u32 old = tsk->blocked.sig[0];
	if (nset) {
		u32 w;
		if (user_read_block(&w, nset, sizeof(w)))
			return -EFAULT;
		// Starting from the current mask keeps the words beyond sig[0] as they are, even for
		// SIG_SETMASK, because this call carries only 32 bits.
		sigset_t n = tsk->blocked;
		switch (how) {
		case SIG_BLOCK:
			n.sig[0] |= w;
			break;
		case SIG_UNBLOCK:
			n.sig[0] &= ~w;
			break;
		case SIG_SETMASK:
			n.sig[0] = w;
			break;
		default:
			return -EINVAL;
		}
		set_current_blocked(&n);
	}
	if (oset && user_write_block(oset, &old, sizeof(old)))
		return -EFAULT;
	return 0;
}

// size may be smaller than a full set: the older call asks for 4 bytes and gets just the start of
// the set.
static long do_sigpending(void *set, size_t size)
{
	if (size > sizeof(sigset_t))
		return -EINVAL;
	task_struct *tsk = get_current();
	sigset_t pending;
	{
		guard<irqsave> g;
		sigorsets(&pending, &tsk->pending.signal, &tsk->signal->shared_pending.signal);
	}
	// Reports only signals held back by the mask; a pending signal that is not blocked is left
	// out.
	sigandsets(&pending, &pending, &tsk->blocked);
	return user_write_block(set, &pending, size) ? -EFAULT : 0;
}

long sys_rt_sigpending(sigset_t *set, size_t sigsetsize) { return do_sigpending(set, sigsetsize); }
long sys_sigpending(u32 *set) { return do_sigpending(set, sizeof(u32)); }

int do_sigaction(int sig, k_sigaction *act, k_sigaction *oact)
{
	// The action of SIGKILL and SIGSTOP may be read but not set, hence the test on act. The range
	// check also guards the sig - 1 index below.
	if (sig < 1 || sig > _NSIG || (act && sig_kernel_only(sig)))
		return -EINVAL;
	task_struct *t = get_current();
	k_sigaction *k = &t->sighand->action[sig - 1];
	guard<irqsave> g;
	if (oact)
		*oact = *k;
	if (act) {
		kernel_only_removed(&act->sa_mask);
		*k = *act;
		/* A pending signal that becomes ignored is discarded, blocked or not. */
		if (k->sa_handler == SIG_IGN || (k->sa_handler == SIG_DFL && sig_kernel_ignore(sig))) {
			sigset_t mask = {};
			sigaddset(&mask, sig);
			rm_from_queue_full(&mask, &t->signal->shared_pending);
			task_struct *u = t;
			// The private queues of all threads in the group are purged, since the action table
			// applies to the whole process. The loop tests at the end so that a single-threaded
			// process has its own queue purged too.
			do {
				rm_from_queue_full(&mask, &u->pending);
				u = next_thread(u);
			} while (u != t);
		}
	}
	return 0;
}

long sys_rt_sigaction(int sig, const k_sigaction *act, k_sigaction *oact, size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	k_sigaction n, o;
	// User memory is read here and written after do_sigaction returns, so neither copy happens
	// while that function has interrupts masked.
	if (act && user_read_block(&n, act, sizeof(n)))
		return -EFAULT;
	int ret = do_sigaction(sig, act ? &n : nullptr, oact ? &o : nullptr);
	if (ret)
		return -EINVAL;
	if (oact && user_write_block(oact, &o, sizeof(o)))
		return -EFAULT;
	return 0;
}

/* The alternate stack. */

static bool on_sig_stack(unsigned long sp)
{
	task_struct *t = get_current();
	// The stack grows down, so the top address counts as inside and the base does not: with base
	// 0x1000 and size 0x2000, 0x3000 is on the stack and 0x1000 is not. A disabled stack (0, 0)
	// matches no sp.
	return sp > t->sas_ss_sp && sp - t->sas_ss_sp <= t->sas_ss_size;
}

static int sas_ss_flags(unsigned long sp)
{
	if (!get_current()->sas_ss_size)
		return SS_DISABLE;
	return on_sig_stack(sp) ? SS_ONSTACK : 0;
}

int do_sigaltstack(const stack_t *uss, stack_t *uoss, unsigned long sp)
{
	task_struct *t = get_current();
	// Captured before the update, so uoss receives the old settings.
	stack_t oss = { t->sas_ss_sp, t->sas_ss_size, sas_ss_flags(sp) };
	if (uss) {
		stack_t ss;
		if (user_read_block(&ss, uss, sizeof(ss)))
			return -EFAULT;
		// The stack cannot be replaced while the caller is running on it.
		if (on_sig_stack(sp))
			return -EPERM;
		if (ss.ss_flags != 0 && ss.ss_flags != SS_ONSTACK && ss.ss_flags != SS_DISABLE)
			return -EINVAL;
		// A size of zero is what marks the stack as disabled; sas_ss_flags tests exactly that.
		if (ss.ss_flags == SS_DISABLE) {
			ss.ss_size = 0;
			ss.ss_sp = 0;
		} else if (ss.ss_size < MINSIGSTKSZ) {
			return -ENOMEM;
		}
		t->sas_ss_sp = ss.ss_sp;
		t->sas_ss_size = ss.ss_size;
	}
	if (uoss && user_write_block(uoss, &oss, sizeof(oss)))
		return -EFAULT;
	return 0;
}

// Only an unreadable record is reported. Any other refusal, such as -EPERM when sp still lies on
// the alternate stack, leaves the current settings in place and counts as success.
int restore_altstack(const stack_t *uss, unsigned long sp)
{
	return do_sigaltstack(uss, nullptr, sp) == -EFAULT ? -EFAULT : 0;
}

int __save_altstack(stack_t *uss, unsigned long sp)
{
	task_struct *t = get_current();
	stack_t s = { t->sas_ss_sp, t->sas_ss_size, sas_ss_flags(sp) };
	return user_write_block(uss, &s, sizeof(s)) ? -EFAULT : 0;
}

/* The record as user space sees it: only the fields of its class. */
int copy_siginfo_to_user(siginfo *to, const siginfo *from)
{
	/* The room of the whole record, though a class fills only its own words. */
	if (!user_range_ok(to, sizeof(*to)))
		return -EFAULT;
	if (from->si_code < 0)
		return user_write_block(to, from, sizeof(*to)) ? -EFAULT : 0;
	u32 w[8];
	// n counts the payload words after the three header words. The default of 2 writes 20 bytes,
	// and a child record with n = 5 writes 32, which fills w exactly.
	int n = 2;
	w[0] = from->si_signo;
	// The upper half of si_code holds the class used by the switch below; the cast to short drops
	// it, so user space sees only the plain code.
	w[1] = (u32)(int)(short)from->si_code;
	w[2] = from->si_errno;
	w[3] = from->_pad[0];
	w[4] = from->_pad[1];
	switch (from->si_code & 0xffff0000) {
	case __SI_TIMER:
	case __SI_RT:
	case __SI_MESGQ:
		w[5] = from->_pad[2];
		n = 3;
		break;
	case __SI_CHLD:
		w[5] = from->_pad[2];
		w[6] = from->_pad[3];
		w[7] = from->_pad[4];
		n = 5;
		break;
	case __SI_FAULT: {
		if (user_write_block(to, w, 4 * 4))
			return -EFAULT;
		/* The machine-check codes carry the address's lowest significant bit. */
		int code = from->si_code & 0xffff;
		if ((code == 4 || code == 5) && user_write_block(&to->si_addr_lsb, &from->si_addr_lsb, 2))
			return -EFAULT;
		return 0;
	}
	default:
		break;
	}
	return user_write_block(to, w, (3 + n) * 4) ? -EFAULT : 0;
}

/* Waiting. */

int do_sigtimedwait(const sigset_t *which, siginfo *info, const timespec *ts)
{
	long timeout = MAX_SCHEDULE_TIMEOUT;
	if (ts) {
		if (ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000L)
			return -EINVAL;
		timeout = timespec_to_jiffies(ts);
		// One extra jiffy covers the tick already in progress, so the wait is not cut short. A
		// zero timespec is left alone and makes the call a poll.
		if (ts->tv_sec || ts->tv_nsec)
			timeout++;
	}
	task_struct *tsk = get_current();
	sigset_t mask = *which;
	kernel_only_removed(&mask);
	// dequeue_signal takes the set of signals to skip, so the wanted set is inverted. Removing
	// SIGKILL and SIGSTOP beforehand puts them among the skipped ones.
	signotset(&mask);
	unsigned long flags = local_irq_save();
	int sig = dequeue_signal(tsk, &mask, info);
	if (!sig && timeout) {
		// The awaited signals are unblocked for the sleep so that their arrival wakes the task;
		// real_blocked keeps the mask to put back afterwards.
		tsk->real_blocked = tsk->blocked;
		sigandsets(&tsk->blocked, &tsk->blocked, &mask);
		recalc_sigpending();
		local_irq_restore(flags);
		tsk->state = TASK_INTERRUPTIBLE;
		timeout = schedule_timeout(timeout);
		flags = local_irq_save();
		__set_task_blocked(tsk, &tsk->real_blocked);
		sigemptyset(&tsk->real_blocked);
		sig = dequeue_signal(tsk, &mask, info);
	}
	local_irq_restore(flags);
	if (sig)
		return sig;
	// Time left over means something else ended the sleep; none left means the wait expired or was
	// only a poll.
	return timeout ? -EINTR : -EAGAIN;
}

long sys_rt_sigtimedwait(const sigset_t *uthese, siginfo *uinfo, const timespec *uts, size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t these;
	if (user_read_block(&these, uthese, sizeof(these)))
		return -EFAULT;
	timespec ts;
	if (uts && user_read_block(&ts, uts, sizeof(ts)))
		return -EFAULT;
	siginfo info;
	int ret = do_sigtimedwait(&these, &info, uts ? &ts : nullptr);
	if (ret > 0 && uinfo && copy_siginfo_to_user(uinfo, &info))
		return -EFAULT;
	return ret;
}

int sigsuspend(sigset_t *set)
{
	task_struct *tsk = get_current();
	// Saved before the temporary mask replaces it; the flag set after the sleep marks that this
	// mask is still to be restored.
	tsk->saved_sigmask = tsk->blocked;
	set_current_blocked(set);
	tsk->state = TASK_INTERRUPTIBLE;
	schedule();
	/* Only a signal ends the sleep: the saved mask is for its delivery. */
	WARN_ON(!signal_pending(tsk));
	set_bit(TIF_RESTORE_SIGMASK, &current_thread_info()->flags);
	return -ERESTARTNOHAND;
}

long sys_pause()
{
	while (!signal_pending(get_current())) {
		get_current()->state = TASK_INTERRUPTIBLE;
		schedule();
	}
	return -ERESTARTNOHAND;
}

long sys_restart_syscall()
{
	restart_block *r = &current_thread_info()->restart_block;
	return r->fn(r);
}

long sys_sgetmask() { return get_current()->blocked.sig[0]; }

long sys_ssetmask(int newmask)
{
	long old = get_current()->blocked.sig[0];
	// Unlike sys_sigprocmask, this clears the remaining words, so signals beyond the first word
	// become unblocked.
	sigset_t n = { { (unsigned long)newmask, 0, 0, 0 } };
	set_current_blocked(&n);
	return old;
}

/* The kill family. */

static void user_record_of_sender(siginfo *info, int sig, int code)
{
	// Clearing the whole record keeps stale stack bytes out of it, as copy_siginfo_to_user copies
	// records with a negative code in full.
	memset(info, 0, sizeof(*info));
	info->si_signo = sig;
	info->si_code = code;
	info->si_pid = task_tgid_vnr(get_current());
	info->si_uid = uid_out(current_cred()->uid);
}

static int kill_something_info(int sig, siginfo *info, pid_t pid)
{
	if (pid > 0)
		return kill_proc_info(sig, info, pid);
	task_struct *me = get_current();
	if (pid != -1) {
		rcu_read_lock();
		/* The lowest number has no positive form: no group. */
		::pid *pgrp = !pid ? task_pgrp(me) : pid == -0x7fffffff - 1 ? nullptr : find_vpid(-pid);
		int ret = __kill_pgrp_info(sig, info, pgrp);
		rcu_read_unlock();
		return ret;
	}
	int retval = 0, count = 0;
	rcu_read_lock();
	for (list_head *l = init_task.tasks.next; l != &init_task.tasks; l = l->next) {
		task_struct *p = container_of(l, task_struct, tasks);
		// A pid of -1 reaches the visible processes except process 1 and the caller's own.
		if (task_pid_vnr(p) > 1 && p->signal != me->signal) {
			int err = group_send_sig_info(sig, info, p);
			count++;
			// A refusal does not replace the result of other sends: outcomes of 0 then -EPERM
			// return 0. -ESRCH is returned only when there was no candidate at all.
			if (err != -EPERM)
				retval = err;
		}
	}
	rcu_read_unlock();
	return count ? retval : -ESRCH;
}

long sys_kill(pid_t pid, int sig)
{
	siginfo info;
	user_record_of_sender(&info, sig, SI_USER);
	return kill_something_info(sig, &info, pid);
}

static int do_send_specific(pid_t tgid, pid_t tid, int sig, siginfo *info)
{
	rcu_read_lock();
	task_struct *p = find_task_by_vpid(tid);
	int error = -ESRCH;
	// A positive tgid must match the thread's group, which catches a thread number reused by
	// another process; sys_tkill passes 0 to skip this. Signal 0 stops after the permission check.
	if (p && (tgid <= 0 || task_tgid_vnr(p) == tgid)) {
		error = check_kill_permission(sig, info, p);
		if (!error && sig) {
			error = do_send_sig_info(sig, info, p, false);
			/* A thread that went away meanwhile counts as signalled. */
			if (error == -ESRCH)
				error = 0;
		}
	}
	rcu_read_unlock();
	return error;
}

static int do_tkill(pid_t tgid, pid_t tid, int sig)
{
	siginfo info;
	user_record_of_sender(&info, sig, SI_TKILL);
	return do_send_specific(tgid, tid, sig, &info);
}

long sys_tkill(pid_t pid, int sig)
{
	if (pid <= 0)
		return -EINVAL;
	return do_tkill(0, pid, sig);
}

long sys_tgkill(pid_t tgid, pid_t pid, int sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	return do_tkill(tgid, pid, sig);
}

/* Nobody may forge a kernel or kill record towards another process. */
static int forged(const siginfo *info, pid_t target)
{
	// The target is compared with the calling thread's own number, not its process number. Towards
	// others, only negative codes apart from SI_TKILL pass.
	if ((info->si_code >= 0 || info->si_code == SI_TKILL) && target != task_pid_vnr(get_current()))
		return -EPERM;
	return 0;
}

long sys_rt_sigqueueinfo(pid_t pid, int sig, siginfo *uinfo)
{
	siginfo info;
	if (user_read_block(&info, uinfo, sizeof(info)))
		return -EFAULT;
	if (forged(&info, pid))
		return -EPERM;
	// The signal number in the supplied record is replaced so that it agrees with the sig
	// argument.
	info.si_signo = sig;
	return kill_proc_info(sig, &info, pid);
}

long sys_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, siginfo *uinfo)
{
	siginfo info;
	if (user_read_block(&info, uinfo, sizeof(info)))
		return -EFAULT;
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	if (forged(&info, pid))
		return -EPERM;
	info.si_signo = sig;
	return do_send_specific(tgid, pid, sig, &info);
}
