/*
 * Signal delivery on the way back to user mode: parent notifications of
 * stops and continues, group stops, and for each dequeued signal either
 * its handler (the architecture builds the frame) or its default action.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/coredump.h>
#include <qarno/cred.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/mm_types.h>
#include <qarno/printk.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/task_work.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include <asm/switch_to.h>
#include <asm/traps.h>

static task_struct *next_thread(const task_struct *t)
{
	return container_of(t->thread_group.next, task_struct, thread_group);
}

void do_notify_parent_cldstop(task_struct *tsk, bool for_ptracer, int why)
{
	task_struct *parent;
	if (for_ptracer) {
		parent = tsk->parent;
	} else {
		tsk = tsk->group_leader;
		parent = tsk->real_parent;
	}
	if (!parent)
		return;
	siginfo info = {};
	info.si_signo = SIGCHLD;
	info.si_code = why;
	info.si_cpid = task_pid_nr(tsk);
	info.si_cuid = uid_out(tsk->real_cred->uid);
	info.si_utime = jiffies_to_clock_t(tsk->utime);
	info.si_stime = jiffies_to_clock_t(tsk->stime);
	switch (why) {
	case CLD_CONTINUED:
		info.si_status = SIGCONT;
		break;
	case CLD_STOPPED:
		info.si_status = tsk->signal->group_exit_code & 0x7f;
		break;
	case CLD_TRAPPED:
		info.si_status = tsk->exit_code & 0x7f;
		break;
	default:
		BUG();
	}
	unsigned long flags = local_irq_save();
	k_sigaction &ka = parent->sighand->action[SIGCHLD - 1];
	if (ka.sa_handler != SIG_IGN && !(ka.sa_flags & SA_NOCLDSTOP))
		__group_send_sig_info(SIGCHLD, &info, parent);
	/* Waiters are woken even when no signal is sent. */
	__wake_up(&parent->signal->wait_chldexit, WAKE_INTERRUPTIBLE, 1, tsk);
	local_irq_restore(flags);
}

/* Whether this task completed the group stop (and must tell the parent). */
static bool task_participate_group_stop(task_struct *task)
{
	group_signal_struct *sig = task->signal;
	bool consume = task->jobctl & JOBCTL_STOP_CONSUME;
	WARN_ON_ONCE(!(task->jobctl & JOBCTL_STOP_PENDING));
	task_clear_jobctl_pending(task, JOBCTL_STOP_PENDING);
	if (!consume)
		return false;
	if (!WARN_ON_ONCE(sig->group_stop_count == 0))
		sig->group_stop_count--;
	if (!sig->group_stop_count && !(sig->flags & SIGNAL_STOP_STOPPED)) {
		sig->flags = SIGNAL_STOP_STOPPED;
		return true;
	}
	return false;
}

/* Siglock held (interrupts masked, *flags the state to restore); true after sleeping, the lock released. */
static bool do_signal_stop(int signr, unsigned long flags)
{
	task_struct *me = get_current();
	group_signal_struct *sig = me->signal;
	if (!(me->jobctl & JOBCTL_STOP_PENDING)) {
		unsigned int gstop = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME;
		if (!(me->jobctl & JOBCTL_STOP_DEQUEUED) || (sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exit_task)
			return false;
		WARN_ON_ONCE(signr & ~JOBCTL_STOP_SIGMASK);
		if (!(sig->flags & SIGNAL_STOP_STOPPED))
			sig->group_exit_code = signr;
		sig->group_stop_count = 0;
		if (task_set_jobctl_pending(me, signr | gstop))
			sig->group_stop_count++;
		for (task_struct *t = next_thread(me); t != me; t = next_thread(t)) {
			if (!(t->state & __TASK_STOPPED) && task_set_jobctl_pending(t, signr | gstop)) {
				sig->group_stop_count++;
				if (t->ptrace & PT_SEIZED)
					ptrace_trap_notify(t);
				else
					signal_wake_up(t, false);
			}
		}
	}
	/* A tracee takes the stop as a job-control trap, reported to its tracer. */
	if (me->ptrace) {
		task_set_jobctl_pending(me, JOBCTL_TRAP_STOP);
		return false;
	}
	bool notify = task_participate_group_stop(me);
	me->state = TASK_STOPPED;
	local_irq_restore(flags);
	if (notify)
		do_notify_parent_cldstop(me, false, CLD_STOPPED);
	schedule();
	return true;
}

static void ptrace_stop(int exit_code, int why, int clear_code, siginfo *info);
static void ptrace_do_notify(int signr, int exit_code, int why);

/* A pending trap: a seized tracee reports the group stop (or a bare trap); others a plain stop. */
static void do_jobctl_trap()
{
	task_struct *me = get_current();
	group_signal_struct *sig = me->signal;
	int signr = me->jobctl & JOBCTL_STOP_SIGMASK;
	if (me->ptrace & PT_SEIZED) {
		if (!sig->group_stop_count && !(sig->flags & SIGNAL_STOP_STOPPED))
			signr = SIGTRAP;
		WARN_ON_ONCE(!signr);
		ptrace_do_notify(signr, signr | (PTRACE_EVENT_STOP << 8), CLD_STOPPED);
	} else {
		WARN_ON_ONCE(!signr);
		ptrace_stop(signr, CLD_STOPPED, 0, nullptr);
		me->exit_code = 0;
	}
}

/* A tracer sharing the address space being dumped waits in the dump for this task: it must not wait for the tracer. */
static bool may_ptrace_stop(const task_struct *me)
{
	return me->ptrace && !(me->mm && me->mm->core_state && me->mm == me->parent->mm);
}

/* Siglock held (interrupts masked); released while the tracer has the task, taken again on return. */
static void ptrace_stop(int exit_code, int why, int clear_code, siginfo *info)
{
	task_struct *me = get_current();
	me->state = TASK_TRACED;
	me->last_siginfo = info;
	me->exit_code = exit_code;
	bool gstop_done = false;
	if (why == CLD_STOPPED && (me->jobctl & JOBCTL_STOP_PENDING))
		gstop_done = task_participate_group_stop(me);
	task_clear_jobctl_pending(me, JOBCTL_TRAP_STOP);
	if (info && (info->si_code >> 8) == PTRACE_EVENT_STOP)
		task_clear_jobctl_pending(me, JOBCTL_TRAP_NOTIFY);
	task_clear_jobctl_trapping(me);
	local_irq_enable();
	if (may_ptrace_stop(me)) {
		do_notify_parent_cldstop(me, true, why);
		if (gstop_done && me->parent->tgid != me->real_parent->tgid)
			do_notify_parent_cldstop(me, false, why);
		schedule();
	} else {
		if (gstop_done)
			do_notify_parent_cldstop(me, false, why);
		me->state = TASK_RUNNING;
		if (clear_code)
			me->exit_code = 0;
	}
	local_irq_disable();
	me->last_siginfo = nullptr;
	me->jobctl &= ~JOBCTL_LISTENING;
	recalc_sigpending_tsk(me);
}

static void ptrace_do_notify(int signr, int exit_code, int why)
{
	task_struct *me = get_current();
	siginfo info = {};
	info.si_signo = signr;
	info.si_code = exit_code;
	info.si_pid = task_pid_vnr(me);
	info.si_uid = uid_out(me->real_cred->uid);
	ptrace_stop(exit_code, why, 1, &info);
}

void ptrace_notify(int exit_code)
{
	BUG_ON((exit_code & (0x7f | ~0xffff)) != SIGTRAP);
	if (get_current()->task_works)
		task_work_run();
	unsigned long flags = local_irq_save();
	ptrace_do_notify(SIGTRAP, exit_code, CLD_TRAPPED);
	local_irq_restore(flags);
}

/* The tracer sees signr first and picks what is delivered instead: 0 cancels it. */
static int ptrace_signal(int signr, siginfo *info)
{
	task_struct *me = get_current();
	me->jobctl |= JOBCTL_STOP_DEQUEUED;
	ptrace_stop(signr, CLD_TRAPPED, 0, info);
	signr = me->exit_code;
	if (!signr)
		return 0;
	me->exit_code = 0;
	if (signr != info->si_signo) {
		info->si_signo = signr;
		info->si_errno = 0;
		info->si_code = SI_USER;
		info->si_pid = task_pid_vnr(me->parent);
		info->si_uid = uid_out(me->parent->real_cred->uid);
	}
	if (sigismember(&me->blocked, signr)) {
		send_sig_info(signr, info, me);
		signr = 0;
	}
	return signr;
}

int get_signal_to_deliver(siginfo *info, k_sigaction *return_ka, ptregs *regs, void *)
{
	task_struct *me = get_current();
	sighand *sh = me->sighand;
	group_signal_struct *sig = me->signal;
	int signr;
	/* A deferred close must not wait for the task to be continued. */
	if (me->task_works)
		task_work_run();
relock:
	unsigned long flags = local_irq_save();
	if (sig->flags & (SIGNAL_CLD_STOPPED | SIGNAL_CLD_CONTINUED)) {
		int why = (sig->flags & SIGNAL_CLD_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;
		sig->flags &= ~(SIGNAL_CLD_STOPPED | SIGNAL_CLD_CONTINUED);
		local_irq_restore(flags);
		do_notify_parent_cldstop(me, false, why);
		/* A tracer that is not the real parent hears of it as well. */
		task_struct *leader = me->group_leader;
		if (leader->ptrace && leader->parent->tgid != leader->real_parent->tgid)
			do_notify_parent_cldstop(leader, true, why);
		goto relock;
	}
	for (;;) {
		if ((me->jobctl & JOBCTL_STOP_PENDING) && do_signal_stop(0, flags))
			goto relock;
		if (me->jobctl & JOBCTL_TRAP_MASK) {
			do_jobctl_trap();
			local_irq_restore(flags);
			goto relock;
		}
		signr = dequeue_signal(me, &me->blocked, info);
		if (!signr)
			break;
		if (me->ptrace && signr != SIGKILL) {
			signr = ptrace_signal(signr, info);
			if (!signr)
				continue;
		}
		k_sigaction *ka = &sh->action[signr - 1];
		if (ka->sa_handler == SIG_IGN)
			continue;
		if (ka->sa_handler != SIG_DFL) {
			*return_ka = *ka;
			if (ka->sa_flags & SA_RESETHAND)
				ka->sa_handler = SIG_DFL;
			break;
		}
		if (sig_kernel_ignore(signr))
			continue;
		/* Process 1 takes the default action only of SIGKILL and SIGSTOP, real-time signals included. */
		if ((sig->flags & SIGNAL_UNKILLABLE) && !sig_kernel_only(signr))
			continue;
		if (sig_kernel_stop(signr)) {
			/*
			 * A job-control stop in an orphaned process group would
			 * leave it stopped with no shell to continue it: dropped.
			 * The test walks the process lists, so the lock is let go.
			 */
			if (signr != SIGSTOP) {
				local_irq_restore(flags);
				if (is_current_pgrp_orphaned())
					goto relock;
				flags = local_irq_save();
			}
			if (do_signal_stop(info->si_signo, flags))
				goto relock;
			continue;
		}
		local_irq_restore(flags);
		me->flags |= PF_SIGNALED;
		if (sig_kernel_coredump(signr)) {
			if (print_fatal_signals) {
				printk(KERN_INFO "%s/%d: potentially unexpected fatal signal %d.\n", me->comm, me->pid,
				       info->si_signo);
				show_regs(regs ? regs : task_user_frame(me));
			}
			do_coredump(info);
		}
		do_group_exit(info->si_signo);
	}
	local_irq_restore(flags);
	return signr;
}

void signal_delivered(int sig, siginfo *, k_sigaction *ka, ptregs *, int)
{
	clear_bit(TIF_RESTORE_SIGMASK, &current_thread_info()->flags);
	sigset_t blocked;
	sigorsets(&blocked, &get_current()->blocked, &ka->sa_mask);
	if (!(ka->sa_flags & SA_NODEFER))
		sigaddset(&blocked, sig);
	set_current_blocked(&blocked);
}

void signal_setup_done(int failed, ksignal *ks, int stepping)
{
	if (failed)
		force_sigsegv(ks->sig, get_current());
	else
		signal_delivered(ks->sig, &ks->info, &ks->ka, nullptr, stepping);
}

void exit_signals(task_struct *tsk)
{
	if (next_thread(tsk) == tsk || (tsk->signal->flags & SIGNAL_GROUP_EXIT)) {
		tsk->flags |= PF_EXITING;
		return;
	}
	unsigned long flags = local_irq_save();
	tsk->flags |= PF_EXITING;
	bool notify = false;
	if (signal_pending(tsk)) {
		sigset_t unblocked = tsk->blocked;
		signotset(&unblocked);
		retarget_shared_pending(tsk, &unblocked);
		if ((tsk->jobctl & JOBCTL_STOP_PENDING) && task_participate_group_stop(tsk))
			notify = true;
	}
	local_irq_restore(flags);
	if (notify)
		do_notify_parent_cldstop(tsk, false, CLD_STOPPED);
}
