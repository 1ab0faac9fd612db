/*
 * Process tracing: the tracer/tracee links, the access rule (also /proc's
 * and get_robust_list's), the system call with its attach and readiness
 * check, the requests every architecture shares, detach and tracer exit.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/list.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/security.h>
#include <qarno/signal.h>
#include <qarno/binfmts.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include <asm/thread_info.h>

namespace {

bool same_thread_group(const task_struct *a, const task_struct *b) { return a->tgid == b->tgid; }

// NOAUDIT asks the same question of CAP_SYS_PTRACE in ns through the variant that leaves no audit
// record.
bool ptrace_has_cap(user_ns *ns, unsigned int mode)
{
	return (mode & PTRACE_MODE_NOAUDIT) ? has_ns_capability_noaudit(get_current(), ns, CAP_SYS_PTRACE)
					    : ns_capable(ns, CAP_SYS_PTRACE);
}

/* Untraces and, for a zombie the tracer should not keep, says it is dead. */
bool __ptrace_detach(task_struct *tracer, task_struct *p)
{
	// Unlinking comes first: it makes p->parent the real parent again before anybody is notified
	// below.
	__ptrace_unlink(p);
	if (p->exit_state != EXIT_ZOMBIE)
		return false;
	// A thread that is not the leader is dead at once. A leader is considered only when its
	// thread_group list is empty; with other threads left it stays a zombie.
	bool dead = !thread_group_leader(p);
	if (!dead && list_empty(&p->thread_group)) {
		// A real parent outside the tracer's group is notified now, and the result says whether
		// the zombie goes at once. Within the group only the SIGCHLD disposition is checked: if it
		// discards children, nobody will reap p.
		if (!same_thread_group(p->real_parent, tracer)) {
			dead = do_notify_parent(p, p->exit_signal);
		} else {
			k_sigaction &ka = tracer->sighand->action[SIGCHLD - 1];
			if (ka.sa_handler == SIG_IGN || (ka.sa_flags & SA_NOCLDWAIT)) {
				/* Keyed by the child: a waiter for its pid checks the key. */
				__wake_up(&tracer->signal->wait_chldexit, WAKE_INTERRUPTIBLE, 1, p);
				dead = true;
			}
		}
	}
	if (dead)
		p->exit_state = EXIT_DEAD;
	// On true the caller must pass p to release_task, which both callers do after their masked
	// section.
	return dead;
}

int ptrace_traceme()
{
	task_struct *me = get_current();
	guard<irqsave> g;
	// An existing tracer is kept; linking a second time would also hit the BUG_ON in
	// __ptrace_link.
	if (me->ptrace)
		return -EPERM;
	int ret = cap_ptrace_traceme(me->real_parent);
	// With a real parent already exiting the call still returns 0 but makes no link, so the caller
	// stays untraced.
	if (!ret && !(me->real_parent->flags & PF_EXITING)) {
		me->ptrace = PT_PTRACED;
		__ptrace_link(me, me->real_parent);
	}
	return ret;
}

// Sleep step of the bit wait in ptrace_attach; returning 0 lets the wait go on until the bit is
// clear.
int wait_trapping(void *) { schedule(); return 0; }

int ptrace_attach(task_struct *task, long request, unsigned long addr, unsigned long flags)
{
	bool seize = request == PTRACE_SEIZE;
	if (seize) {
		if (addr != 0 || (flags & ~PTRACE_O_MASK))
			return -EIO;
		// The options share the task's ptrace word with the PT_ flags, shifted up by
		// PT_OPT_FLAG_SHIFT. A plain attach ignores the flags argument and starts without options.
		flags = PT_PTRACED | PT_SEIZED | (flags << PT_OPT_FLAG_SHIFT);
	} else {
		flags = PT_PTRACED;
	}
	task_struct *me = get_current();
	if ((task->flags & PF_KTHREAD) || same_thread_group(task, me))
		return -EPERM;
	// Held across the access check and the link, so that an exec cannot change the credentials the
	// check relied on in between.
	if (mutex_lock_interruptible(&task->signal->cred_guard_mutex))
		return -ERESTARTNOINTR;
	int ret = __ptrace_may_access(task, PTRACE_MODE_ATTACH);
	if (!ret) {
		guard<irqsave> g;
		// Tested with interrupts masked, together with the link: a task has one tracer at most,
		// and an exiting one gets none.
		if (task->exit_state || task->ptrace) {
			ret = -EPERM;
		} else {
			if (ns_capable(task->real_cred->user_ns, CAP_SYS_PTRACE))
				flags |= PT_PTRACE_CAP;
			task->ptrace = flags;
			__ptrace_link(task, me);
			// A seized task gets no SIGSTOP and runs on; PTRACE_INTERRUPT can stop it later.
			if (!seize)
				send_sig_info(SIGSTOP, SEND_SIG_FORCED, task);
			/* A job-control stopped task moves to the traced stop before the attacher returns. */
			if ((task->state & __TASK_STOPPED) && task_set_jobctl_pending(task, JOBCTL_TRAP_STOP | JOBCTL_TRAPPING))
				signal_wake_up_state(task, __TASK_STOPPED);
		}
	}
	// Dropped before the wait below, which may sleep until the tracee has finished its move to the
	// traced stop. If JOBCTL_TRAPPING was not set, that wait ends at once.
	mutex_unlock(&task->signal->cred_guard_mutex);
	if (!ret)
		out_of_line_wait_on_bit(&task->jobctl, JOBCTL_TRAPPING_BIT, wait_trapping, TASK_UNINTERRUPTIBLE);
	return ret;
}

/* The tracee must be ours and, unless ignore_state, stopped for us: then it is frozen against SIGKILL. */
int ptrace_check_attach(task_struct *child, bool ignore_state)
{
	guard<irqsave> g;
	if (!(child->ptrace & PT_PTRACED) || child->parent != get_current())
		return -ESRCH;
	if (ignore_state)
		return 0;
	// A listening child counts as not stopped, and one with SIGKILL pending must be left free to
	// die.
	if ((child->jobctl & JOBCTL_LISTENING) || !(child->state & __TASK_TRACED) || sigismember(&child->pending.signal, SIGKILL))
		return -ESRCH;
	WARN_ON(child->state == __TASK_TRACED);
	// TASK_TRACED without its wake-on-kill bit: SIGKILL cannot wake the child while a request
	// works on it. ptrace_unfreeze_traced is the counterpart, and finding the child already frozen
	// means that call was missed.
	child->state = __TASK_TRACED;
	return 0;
}

void ptrace_unfreeze_traced(task_struct *task)
{
	// An exact comparison: a child that was resumed, or never frozen because its state was
	// ignored, is left alone.
	if (task->state != __TASK_TRACED)
		return;
	WARN_ON(!task->ptrace || task->parent != get_current());
	guard<irqsave> g;
	// A SIGKILL that came during the freeze could not wake the child, so the wake-up is made up
	// for here.
	if (sigismember(&task->pending.signal, SIGKILL))
		wake_up_state(task, __TASK_TRACED);
	else
		task->state = TASK_TRACED;
}

// 0 passes too and stands for no signal.
bool valid_signal(unsigned long sig) { return sig <= _NSIG; }

int ptrace_resume(task_struct *child, long request, unsigned long data)
{
	if (!valid_signal(data))
		return -EIO;
	if (request == PTRACE_SYSCALL)
		set_bit(TIF_SYSCALL_TRACE, &task_thread_info(child)->flags);
	else
		clear_bit(TIF_SYSCALL_TRACE, &task_thread_info(child)->flags);
	// Refused before exit_code is stored and the child woken, so the child stays stopped.
	if (request == PTRACE_SINGLESTEP)
		return -EIO;
	// The signal the child is to continue with, 0 for none. It must be in place before the
	// wake-up, since the child picks it up once it runs.
	child->exit_code = (int)data;
	wake_up_state(child, __TASK_TRACED);
	return 0;
}

int ptrace_detach(task_struct *child, unsigned long data)
{
	if (!valid_signal(data))
		return -EIO;
	ptrace_disable(child);
	clear_bit(TIF_SYSCALL_TRACE, &task_thread_info(child)->flags);
	bool dead = false;
	{
		guard<irqsave> g;
		// Tested again under the mask, because __ptrace_unlink stops the kernel on a task that is
		// not traced.
		if (child->ptrace) {
			child->exit_code = (int)data;
			dead = __ptrace_detach(get_current(), child);
		}
	}
	if (dead)
		release_task(child);
	return 0;
}

int ptrace_setoptions(task_struct *child, unsigned long data)
{
	if (data & ~PTRACE_O_MASK)
		return -EINVAL;
	constexpr unsigned long opt_bits = PTRACE_O_MASK << PT_OPT_FLAG_SHIFT;
	static_assert(opt_bits == 0x008007F8);
	// Replaces the whole option set: an option missing from data is switched off. The mask covers
	// bits 3 to 10 and bit 23; the other bits of the word survive.
	child->ptrace = (child->ptrace & ~opt_bits) | (data << PT_OPT_FLAG_SHIFT);
	return 0;
}

/* Copies the stop's record out, or in with set (the tracee then delivers that). */
int ptrace_siginfo(task_struct *child, siginfo *info, bool set)
{
	guard<irqsave> g;
	// Without sighand the child has already been torn down; without last_siginfo it is not in a
	// stop that has a record.
	if (!child->sighand)
		return -ESRCH;
	if (!child->last_siginfo)
		return -EINVAL;
	if (set)
		*child->last_siginfo = *info;
	else
		*info = *child->last_siginfo;
	return 0;
}

int ptrace_interrupt(task_struct *child, bool listen)
{
	if (!(child->ptrace & PT_SEIZED))
		return -EIO;
	guard<irqsave> g;
	if (!child->sighand)
		return -EIO;
	if (!listen) {
		// Only a listening child is woken out of its traced stop. One stopped otherwise stays
		// there with the trap pending.
		if (task_set_jobctl_pending(child, JOBCTL_TRAP_STOP))
			ptrace_signal_wake_up(child, child->jobctl & JOBCTL_LISTENING);
		return 0;
	}
	siginfo *si = child->last_siginfo;
	// Listening is allowed only from an event stop; the event number lies above the low eight bits
	// of si_code.
	if (!si || (si->si_code >> 8) != PTRACE_EVENT_STOP)
		return -EIO;
	// The child stays stopped, but ptrace_check_attach now refuses requests that need a stopped
	// child. A notification that arrived earlier wakes it at once, else it would go unseen.
	child->jobctl |= JOBCTL_LISTENING;
	if (child->jobctl & JOBCTL_TRAP_NOTIFY)
		ptrace_signal_wake_up(child, true);
	return 0;
}

} // namespace

void ptrace_signal_wake_up(task_struct *t, bool resume) { signal_wake_up_state(t, resume ? __TASK_TRACED : 0); }

void ptrace_trap_notify(task_struct *t)
{
	WARN_ON_ONCE(!(t->ptrace & PT_SEIZED));
	task_set_jobctl_pending(t, JOBCTL_TRAP_NOTIFY);
	// A child that is not listening keeps the notification pending; PTRACE_LISTEN looks for it.
	ptrace_signal_wake_up(t, t->jobctl & JOBCTL_LISTENING);
}

int __ptrace_may_access(task_struct *task, unsigned int mode)
{
	if (same_thread_group(task, get_current()))
		return 0;
	const cred *me = current_cred(), *his = task->real_cred;
	user_ns *ns = his->user_ns;
	// The caller's real ids must equal all three of the target's. A caller with uid 1000 facing a
	// target with uid 1000 but euid 0 fails and needs the capability.
	if (!(me->uid == his->euid && me->uid == his->suid && me->uid == his->uid && me->gid == his->egid &&
	      me->gid == his->sgid && me->gid == his->gid) &&
	    !ptrace_has_cap(ns, mode))
		return -EPERM;
	// Matching ids are not enough: a task that is not dumpable, or has no mm, needs the capability
	// as well.
	if ((!task->mm || !get_dumpable(task->mm)) && !ptrace_has_cap(ns, mode))
		return -EPERM;
	return cap_ptrace_access_check(task, mode);
}

bool ptrace_may_access(task_struct *task, unsigned int mode) { return !__ptrace_may_access(task, mode); }

void __ptrace_link(task_struct *child, task_struct *new_parent)
{
	// Needs interrupts masked and an entry that is initialised and unlinked. real_parent is
	// untouched, which is how __ptrace_unlink can restore parent.
	BUG_ON(!list_empty(&child->ptrace_entry));
	list_add(&child->ptrace_entry, &new_parent->ptraced);
	child->parent = new_parent;
}

void ptrace_init_task(task_struct *child, bool inherit)
{
	INIT_LIST_HEAD(&child->ptrace_entry);
	INIT_LIST_HEAD(&child->ptraced);
	child->jobctl = 0;
	child->ptrace = 0;
	child->parent = child->real_parent;
	task_struct *me = get_current();
	if (!inherit || !me->ptrace)
		return;
	// The options are inherited with the word. For a traced task parent is its tracer, so the
	// child joins the same one.
	child->ptrace = me->ptrace;
	__ptrace_link(child, me->parent);
	/* Its first stop is for the tracer: a trap when seized, else SIGSTOP. */
	if (child->ptrace & PT_SEIZED)
		task_set_jobctl_pending(child, JOBCTL_TRAP_STOP);
	else
		sigaddset(&child->pending.signal, SIGSTOP);
	// Makes the child act on the pending trap or SIGSTOP before it first runs user code.
	set_bit(TIF_SIGPENDING, &task_thread_info(child)->flags);
}

void __ptrace_unlink(task_struct *child)
{
	BUG_ON(!child->ptrace);
	child->ptrace = 0;
	child->parent = child->real_parent;
	list_del_init(&child->ptrace_entry);
	task_clear_jobctl_pending(child, JOBCTL_TRAP_MASK);
	// Releases an attacher still waiting for the move to the traced stop.
	task_clear_jobctl_trapping(child);
	group_signal_struct *sig = child->signal;
	// A group stop in force applies to the child again once it is untraced. SIGSTOP is filled in
	// when no stop signal is recorded.
	if (!(child->flags & PF_EXITING) && ((sig->flags & SIGNAL_STOP_STOPPED) || sig->group_stop_count)) {
		child->jobctl |= JOBCTL_STOP_PENDING;
		if (!(child->jobctl & JOBCTL_STOP_SIGMASK))
			child->jobctl |= SIGSTOP;
	}
	if ((child->jobctl & JOBCTL_STOP_PENDING) || (child->state & __TASK_TRACED))
		signal_wake_up_state(child, __TASK_TRACED);
}

// Entered and left with interrupts masked, but they are enabled in between for release_task; the
// tracer's list must be empty by then.
void exit_ptrace(task_struct *tracer)
{
	LIST_HEAD(ptrace_dead);
	list_head *pos, *n;
	for (pos = tracer->ptraced.next; pos != &tracer->ptraced; pos = n) {
		// Fetched first, because detaching takes p off this list and may put its entry on
		// ptrace_dead.
		n = pos->next;
		task_struct *p = container_of(pos, task_struct, ptrace_entry);
		if (p->ptrace & PT_EXITKILL)
			send_sig_info(SIGKILL, SEND_SIG_FORCED, p);
		if (__ptrace_detach(tracer, p))
			list_add(&p->ptrace_entry, &ptrace_dead);
	}
	BUG_ON(!list_empty(&tracer->ptraced));
	local_irq_enable();
	while (!list_empty(&ptrace_dead)) {
		task_struct *p = container_of(ptrace_dead.next, task_struct, ptrace_entry);
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
	local_irq_disable();
}

int ptrace_readdata(task_struct *tsk, unsigned long src, char *dst, int len)
{
	int copied = 0;
	while (len > 0) {
		char buf[128];
		// Goes through the stack buffer in pieces: len 300 is copied as 128, 128 and 44. A short
		// transfer just advances by what was moved.
		int this_len = len > (int)sizeof(buf) ? (int)sizeof(buf) : len;
		int retval = access_process_vm(tsk, src, buf, this_len, 0);
		// Unreadable memory after some progress gives the count so far, and -EIO only if nothing
		// was copied. A fault in the caller's buffer gives -EFAULT regardless of progress.
		if (!retval)
			return copied ? copied : -EIO;
		if (user_write_block(dst, buf, retval))
			return -EFAULT;
		copied += retval;
		src += retval;
		dst += retval;
		len -= retval;
	}
	return copied;
}

int ptrace_writedata(task_struct *tsk, char *src, unsigned long dst, int len)
{
	int copied = 0;
	while (len > 0) {
		char buf[128];
		int this_len = len > (int)sizeof(buf) ? (int)sizeof(buf) : len;
		if (user_read_block(buf, src, this_len))
			return -EFAULT;
		int retval = access_process_vm(tsk, dst, buf, this_len, 1);
		if (!retval)
			return copied ? copied : -EIO;
		copied += retval;
		src += retval;
		dst += retval;
		len -= retval;
	}
	return copied;
}

int generic_ptrace_peekdata(task_struct *tsk, unsigned long addr, unsigned long data)
{
	u32 word;
	// All four bytes or nothing: a word only partly accessible is an error. data is the user
	// address that receives it, while for a poke it is the value itself.
	if (access_process_vm(tsk, addr, &word, sizeof(word), 0) != sizeof(word))
		return -EIO;
	return user_write_value(word, (u32 *)data);
}

int generic_ptrace_pokedata(task_struct *tsk, unsigned long addr, unsigned long data)
{
	u32 word = (u32)data;
	return access_process_vm(tsk, addr, &word, sizeof(word), 1) == sizeof(word) ? 0 : -EIO;
}

int ptrace_request(task_struct *child, long request, unsigned long addr, unsigned long data)
{
	siginfo info;
	switch (request) {
	case PTRACE_PEEKTEXT:
	case PTRACE_PEEKDATA:
		return generic_ptrace_peekdata(child, addr, data);
	case PTRACE_POKETEXT:
	case PTRACE_POKEDATA:
		return generic_ptrace_pokedata(child, addr, data);
	case PTRACE_OLDSETOPTIONS:
	case PTRACE_SETOPTIONS:
		return ptrace_setoptions(child, data);
	case PTRACE_GETEVENTMSG:
		return user_write_value((u32)child->ptrace_message, (u32 *)data);
	case PTRACE_GETSIGINFO: {
		int ret = ptrace_siginfo(child, &info, false);
		return ret ? ret : copy_siginfo_to_user((siginfo *)data, &info);
	}
	case PTRACE_SETSIGINFO:
		if (user_read_block(&info, (const void *)data, sizeof(info)))
			return -EFAULT;
		return ptrace_siginfo(child, &info, true);
	case PTRACE_INTERRUPT:
		return ptrace_interrupt(child, false);
	case PTRACE_LISTEN:
		return ptrace_interrupt(child, true);
	case PTRACE_DETACH:
		return ptrace_detach(child, data);
	case PTRACE_SINGLESTEP:
	case PTRACE_SYSCALL:
	case PTRACE_CONT:
		return ptrace_resume(child, request, data);
	case PTRACE_KILL:
		// A child already dead counts as success. Otherwise SIGKILL is handed over as the signal
		// to continue with.
		if (child->exit_state)
			return 0;
		return ptrace_resume(child, request, SIGKILL);
	default:
		return -EIO;
	}
}

long sys_ptrace(long request, long pid, unsigned long addr, unsigned long data)
{
	if (request == PTRACE_TRACEME)
		return ptrace_traceme();
	task_struct *child;
	{
		// The reference is taken in the same masked section as the look-up, so the task cannot be
		// freed before put_task_struct below.
		guard<irqsave> g;
		child = find_task_by_vpid((int)pid);
		if (child)
			get_task_struct(child);
	}
	if (!child)
		return -ESRCH;
	long ret;
	if (request == PTRACE_ATTACH || request == PTRACE_SEIZE) {
		ret = ptrace_attach(child, request, addr, data);
	} else {
		// Kill and interrupt must also work on a running child, so they skip the stop test and the
		// freeze.
		ret = ptrace_check_attach(child, request == PTRACE_KILL || request == PTRACE_INTERRUPT);
		if (!ret) {
			ret = arch_ptrace(child, request, addr, data);
			// After a successful detach the child is no longer ours to unfreeze; a failed one
			// leaves it frozen and needs this.
			if (ret || request != PTRACE_DETACH)
				ptrace_unfreeze_traced(child);
		}
	}
	put_task_struct(child);
	return ret;
}
