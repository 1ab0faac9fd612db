/*
 * Task exit and waiting. do_exit tears the task down in a fixed order,
 * hands its children to a reaper and tells its parent; the task stays a
 * zombie until a wait collects its status and releases it (a non-leader
 * thread, and a child whose parent ignores SIGCHLD, releases itself).
 * Release drops the process-tree presence at once and the record with
 * its last reference after a grace period.
 */
#include <qarno/iocontext.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/coredump.h>
#include <qarno/cred.h>
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/ipc.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/module.h>
#include <qarno/nsproxy.h>
#include <qarno/personality.h>
#include <qarno/pid.h>
#include <qarno/pipe.h>
#include <qarno/posix-timers.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/resource.h>
#include <qarno/ptrace.h>
#include <qarno/proc_fs.h>
#include <qarno/sched.h>
#include <qarno/tty.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/fdtable.h>
#include <qarno/fs_struct.h>
#include <qarno/futex.h>
#include <qarno/slab.h>
#include <qarno/task_work.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>
#include <asm/atomic.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>

// Takes a task from do_exit to the release of its record, and serves the wait calls that collect
// its status. do_exit gives up the task's resources, then exit_notify passes its children on and
// sets exit_state: EXIT_ZOMBIE leaves it for a waiter, EXIT_DEAD leads straight to release_task.
// On the parent's side do_wait sleeps on the group's wait_chldexit queue, which do_notify_parent
// wakes, and scans children and tracees until one has something to report.
extern int nr_process_count;

/* Readers walking the list under RCU may still step on from the entry. */
static void list_del_keep_next(list_head *entry) { __list_del(entry->prev, entry->next); }

static void delayed_put_task_struct(rcu_callback *rhp) { put_task_struct(container_of(rhp, task_struct, rcu)); }

static bool thread_group_empty(const task_struct *p) { return list_empty(&p->thread_group); }

static bool same_thread_group(const task_struct *a, const task_struct *b) { return a->tgid == b->tgid; }

static bool ptrace_reparented(const task_struct *p) { return !same_thread_group(p->real_parent, p->parent); }


// Runs with interrupts masked. A non-leader's counters are folded into the group totals because
// its record is going away; the leader's are left out, and wait_task_zombie adds them to the
// totals itself.
static void __exit_signal(task_struct *p)
{
	group_signal_struct *sig = p->signal;
	bool leader = thread_group_leader(p);
	posix_cpu_timers_exit(p);
	if (leader)
		posix_cpu_timers_exit_group(p);
	if (!leader) {
		// A positive notify_count is the number of threads that group_exit_task still waits for;
		// the one that brings it to 0 wakes it.
		if (sig->notify_count > 0 && --sig->notify_count == 0 && sig->group_exit_task)
			wake_up_process(sig->group_exit_task);
		// The next thread is found through p's own link, so this has to come before p leaves the
		// thread list.
		if (sig->curr_target == p)
			sig->curr_target = container_of(p->thread_group.next, task_struct, thread_group);
		sig->utime += p->utime;
		sig->stime += p->stime;
		sig->gtime += p->gtime;
		sig->min_flt += p->min_flt;
		sig->maj_flt += p->maj_flt;
		sig->nvcsw += p->nvcsw;
		sig->nivcsw += p->nivcsw;
		sig->sum_sched_runtime += p->se.sum_exec_runtime;
	}
	sig->nr_threads--;
	nr_threads--;
	detach_pid(p, PIDTYPE_PID);
	// Only the leader is attached for its process group and session, and only it is on the task
	// and sibling lists, so these go with it.
	if (leader) {
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);
		list_del_keep_next(&p->tasks);
		list_del_init(&p->sibling);
		nr_process_count--;
	}
	list_del_keep_next(&p->thread_group);
	/* The group is gone: its controlling terminal too (the final free is queued, never run here). */
	if (!sig->nr_threads) {
		tty_kref_put(sig->tty);
		sig->tty = nullptr;
	}
	/* Signals still queued go with the task, the group's with its leader (a fatal one stays queued). */
	flush_sigqueue(&p->pending);
	if (leader)
		flush_sigqueue(&sig->shared_pending);
	::sighand *sh = p->sighand;
	p->sighand = nullptr;
	__cleanup_sighand(sh);
	task_thread_info(p)->flags &= ~_TIF_SIGPENDING;
}

// Each pass releases one task. A second pass happens when p was the last thread holding back a
// zombie leader whose parent will not collect it; the leader is its own group_leader, so zap then
// stays false and the loop ends.
void release_task(task_struct *p)
{
	for (;;) {
		bool zap = false;
		task_struct *leader;
		(void)atomic_sub_return(1, &p->real_cred->user->processes);
		proc_flush_task(p);
		{
			guard<irqsave> g;
			BUG_ON(!list_empty(&p->ptraced));
			if (p->ptrace)
				__ptrace_unlink(p);
			BUG_ON(!list_empty(&p->ptrace_entry));
			__exit_signal(p);
			leader = p->group_leader;
			/* The last thread of a zombie leader lets its parent have it. */
			if (leader != p && thread_group_empty(leader) && leader->exit_state == EXIT_ZOMBIE) {
				zap = do_notify_parent(leader, leader->exit_signal);
				if (zap)
					leader->exit_state = EXIT_DEAD;
			}
		}
		// The reference is dropped only after a grace period, so an RCU walker standing on p can
		// still follow the next pointers that list_del_keep_next left in place.
		call_rcu_sched(&p->rcu, delayed_put_task_struct);
		if (!zap)
			return;
		p = leader;
	}
}

/* o32's signal 128 is bit 7 alone: a death by it, not a core dump. */
static bool killed_by_128(int exit_code) { return (exit_code & 0xff) == 0x80; }

// Splits a wait status word: 0x300 gives CLD_EXITED with 3, 0x0b gives CLD_KILLED with 11, and
// 0x8b gives CLD_DUMPED with 11. The test for 128 has to come first, or 0x80 would read as a core
// dump by signal 0.
static int why_of(int exit_code, int *status)
{
	if (killed_by_128(exit_code)) {
		*status = 0x80;
		return CLD_KILLED;
	}
	if (exit_code & 0x80) {
		*status = exit_code & 0x7f;
		return CLD_DUMPED;
	}
	if (exit_code & 0x7f) {
		*status = exit_code & 0x7f;
		return CLD_KILLED;
	}
	*status = exit_code >> 8;
	return CLD_EXITED;
}

static void __wake_up_parent(task_struct *p, task_struct *parent)
{
	// The task goes along as the wake key, from which child_wait_callback tells whether a waiter
	// is interested.
	__wake_up_sync_key(&parent->signal->wait_chldexit, WAKE_INTERRUPTIBLE, 1, p);
}

/* Interrupts masked. True when the task must reap itself. */
bool do_notify_parent(task_struct *tsk, int sig)
{
	BUG_ON(sig == -1);
	BUG_ON(tsk->state & (__TASK_STOPPED | __TASK_TRACED));
	// An untraced task reports only as the leader of an otherwise empty group. A leader with
	// threads left is reported later, by release_task of the last one.
	BUG_ON(!tsk->ptrace && (!thread_group_leader(tsk) || !thread_group_empty(tsk)));
	// Differing exec ids mean the parent is no longer the program image the exit signal was agreed
	// with, so it gets plain SIGCHLD.
	if (sig != SIGCHLD && tsk->parent_exec_id != tsk->parent->self_exec_id)
		sig = SIGCHLD;
	siginfo info = {};
	info.si_signo = sig;
	info.si_cpid = task_pid_vnr(tsk);
	info.si_cuid = uid_out(tsk->real_cred->uid);
	info.si_utime = jiffies_to_clock_t(tsk->utime + tsk->signal->utime);
	info.si_stime = jiffies_to_clock_t(tsk->stime + tsk->signal->stime);
	info.si_code = why_of(tsk->exit_code, &info.si_status);
	bool autoreap = false;
	const k_sigaction *act = &tsk->parent->sighand->action[SIGCHLD - 1];
	// Both settings say that the parent will not collect the child. SIG_IGN also drops the signal,
	// while SA_NOCLDWAIT alone still sends it. The waiters are woken in either case, so one asleep
	// in do_wait looks again.
	if (!tsk->ptrace && sig == SIGCHLD && (act->sa_handler == SIG_IGN || (act->sa_flags & SA_NOCLDWAIT))) {
		autoreap = true;
		if (act->sa_handler == SIG_IGN)
			sig = 0;
	}
	if (sig > 0 && sig <= _NSIG)
		__group_send_sig_info(sig, &info, tsk->parent);
	__wake_up_parent(tsk, tsk->parent);
	return autoreap;
}

/* Orphaned process groups. */

static bool will_become_orphaned_pgrp(pid *pgrp, task_struct *ignored)
{
	hlist_node *n;
	// One member with a parent in another group of the same session is enough to keep the group
	// from being orphaned. The ignored task, members that are wholly dead and children of process
	// 1 do not count.
	for (n = pgrp->tasks[PIDTYPE_PGID].first; n; n = n->next) {
		task_struct *p = container_of(n, task_struct, pids[PIDTYPE_PGID].node);
		if (p == ignored || (p->exit_state && thread_group_empty(p)) || p->real_parent->pid == 1)
			continue;
		if (task_pgrp(p->real_parent) != pgrp && task_session(p->real_parent) == task_session(p))
			return false;
	}
	return true;
}

int is_current_pgrp_orphaned()
{
	guard<irqsave> g;
	return will_become_orphaned_pgrp(task_pgrp(get_current()), nullptr);
}

pid *session_of_pgrp(pid *pgrp)
{
	guard<irqsave> g;
	task_struct *p = pid_task(pgrp, PIDTYPE_PGID);
	// With no member left in the group, the process whose pid equals the group number can still
	// name the session.
	if (!p)
		p = pid_task(pgrp, PIDTYPE_PID);
	return p ? task_session(p) : nullptr;
}

/* Kernel threads ignore every signal; this handler value queues one without acting on it. */
static constexpr unsigned long KTHREAD_TAKES_SIG = 2;

int allow_signal(int sig)
{
	if (sig < 1 || sig > _NSIG)
		return -EINVAL;
	task_struct *me = get_current();
	guard<irqsave> g;
	sigdelset(&me->blocked, sig);
	me->sighand->action[sig - 1].sa_handler = KTHREAD_TAKES_SIG;
	// Signals queued while this one was blocked may now count as pending, so the flag is worked
	// out again.
	recalc_sigpending();
	return 0;
}

int disallow_signal(int sig)
{
	if (sig < 1 || sig > _NSIG)
		return -EINVAL;
	task_struct *me = get_current();
	guard<irqsave> g;
	me->sighand->action[sig - 1].sa_handler = SIG_IGN;
	recalc_sigpending();
	return 0;
}

static bool has_stopped_jobs(pid *pgrp)
{
	for (hlist_node *n = pgrp->tasks[PIDTYPE_PGID].first; n; n = n->next) {
		task_struct *p = container_of(n, task_struct, pids[PIDTYPE_PGID].node);
		if (p->signal->flags & SIGNAL_STOP_STOPPED)
			return true;
	}
	return false;
}

/*
 * A group that becomes orphaned with stopped members gets SIGHUP then
 * SIGCONT: nothing outside it could continue them any more. On exit
 * (parent none) the task is ignored and its real parent is the link.
 */
static void kill_orphaned_pgrp(task_struct *tsk, task_struct *parent)
{
	pid *pgrp = task_pgrp(tsk);
	task_struct *ignored_task = tsk;
	if (!parent)
		parent = tsk->real_parent;
	else
		ignored_task = nullptr;
	// Only a parent in another group of the same session was a link that kept the group from being
	// orphaned; losing any other parent changes nothing.
	if (task_pgrp(parent) != pgrp && task_session(parent) == task_session(tsk) &&
	    will_become_orphaned_pgrp(pgrp, ignored_task) && has_stopped_jobs(pgrp)) {
		__kill_pgrp_info(SIGHUP, SEND_SIG_PRIV, pgrp);
		__kill_pgrp_info(SIGCONT, SEND_SIG_PRIV, pgrp);
	}
}

/* Re-parenting. */

static task_struct *find_new_reaper(task_struct *father)
{
	pid_ns *ns = task_active_pid_ns(father);
	task_struct *thread = father;
	// Another living thread of the same process comes first, so children stay with the process
	// while it lasts. If father was the namespace's reaper, that role moves to the thread as well.
	while ((thread = container_of(thread->thread_group.next, task_struct, thread_group)) != father) {
		if (thread->flags & PF_EXITING)
			continue;
		if (ns->child_reaper == father)
			ns->child_reaper = thread;
		return thread;
	}
	// No thread is left to take the reaper's role over, and orphans would have nowhere to go, so
	// this is fatal.
	if (ns->child_reaper == father) {
		int code = father->signal->group_exit_code ? father->signal->group_exit_code : father->exit_code;
		panic("Attempted to kill init! exitcode=0x%08x\n", code);
	}
	if (father->signal->has_child_subreaper) {
		// The nearest ancestor marked as a subreaper wins, provided it has a thread that is not
		// exiting; otherwise the search goes on upward.
		for (task_struct *r = father->real_parent; r != &init_task && r != ns->child_reaper;
		     r = r->real_parent) {
			if (!r->signal->is_child_subreaper)
				continue;
			task_struct *t = r;
			do {
				if (!(t->flags & PF_EXITING))
					return t;
				t = container_of(t->thread_group.next, task_struct, thread_group);
			} while (t != r);
		}
	}
	return ns->child_reaper;
}

static void reparent_leader(task_struct *father, task_struct *p, list_head *dead)
{
	// The caller has already changed real_parent, so this puts the child on its new parent's list.
	// It also takes it off father's list, which is what ends the caller's loop.
	list_move_tail(&p->sibling, &p->real_parent->children);
	if (p->exit_state == EXIT_DEAD)
		return;
	// A move to a sibling thread leaves the child with the same parent process, so it needs no new
	// signal and no orphan check.
	if (same_thread_group(p->real_parent, father))
		return;
	p->exit_signal = SIGCHLD;
	// A child that is already a zombie is announced again, to its new parent. If that one will not
	// collect it, the child goes on the dead list for the caller to release.
	if (!p->ptrace && p->exit_state == EXIT_ZOMBIE && thread_group_empty(p)) {
		if (do_notify_parent(p, p->exit_signal)) {
			p->exit_state = EXIT_DEAD;
			list_move_tail(&p->sibling, dead);
		}
	}
	kill_orphaned_pgrp(p, father);
}

static void forget_original_parent(task_struct *father)
{
	LIST_HEAD(dead_children);
	{
		guard<irqsave> g;
		// Tracees are let go first, because a child still traced by father would trip the BUG_ON
		// in the loop below.
		if (!list_empty(&father->ptraced))
			exit_ptrace(father);
		task_struct *reaper = find_new_reaper(father);
		while (!list_empty(&father->children)) {
			task_struct *p = container_of(father->children.next, task_struct, sibling);
			task_struct *t = p;
			do {
				t->real_parent = reaper;
				if (t->parent == father) {
					BUG_ON(t->ptrace);
					t->parent = t->real_parent;
				}
				/* As if the dying parent had sent it: its pid in the record, to the group. */
				if (t->pdeath_signal)
					group_send_sig_info(t->pdeath_signal, SEND_SIG_NOINFO, t);
				t = container_of(t->thread_group.next, task_struct, thread_group);
			} while (t != p);
			reparent_leader(father, p, &dead_children);
		}
	}
	// Released only after the guard has ended, since release_task calls proc_flush_task before
	// masking interrupts itself.
	while (!list_empty(&dead_children)) {
		task_struct *p = container_of(dead_children.next, task_struct, sibling);
		list_del_init(&p->sibling);
		release_task(p);
	}
}

static void exit_notify(task_struct *tsk, bool group_dead)
{
	forget_original_parent(tsk);
	exit_task_namespaces(tsk);
	bool autoreap;
	{
		guard<irqsave> g;
		if (group_dead)
			kill_orphaned_pgrp(tsk->group_leader, nullptr);
		if (tsk->ptrace) {
			// The tracer gets the task's own exit signal only if it belongs to the real parent's
			// process and the whole group is over; otherwise it gets SIGCHLD.
			int sig = thread_group_leader(tsk) && thread_group_empty(tsk) && !ptrace_reparented(tsk)
					  ? tsk->exit_signal
					  : SIGCHLD;
			autoreap = do_notify_parent(tsk, sig);
		} else if (thread_group_leader(tsk)) {
			// A leader with threads left becomes a zombie without any notice yet.
			autoreap = thread_group_empty(tsk) && do_notify_parent(tsk, tsk->exit_signal);
		} else {
			autoreap = true;
		}
		tsk->exit_state = autoreap ? EXIT_DEAD : EXIT_ZOMBIE;
		// A negative notify_count asks for a wake as soon as exit_state is set, whereas a positive
		// one is counted down in __exit_signal.
		if (tsk->signal->notify_count < 0 && tsk->signal->group_exit_task)
			wake_up_process(tsk->signal->group_exit_task);
	}
	if (autoreap)
		release_task(tsk);
}

static void exit_mm(task_struct *tsk)
{
	mm_struct *mm = tsk->mm;
	mm_release(tsk, mm);
	if (!mm)
		return;
	coredump_rendezvous(mm);
	/* The task stays on the space lazily until it switches away. */
	{
		guard<irqsave> g;
		// mmput drops the task's use of the address space; this count keeps the structure itself
		// for active_mm.
		mm->mm_count++;
		BUG_ON(mm != tsk->active_mm);
		tsk->mm = nullptr;
	}
	mmput(mm);
}

void do_exit(long code)
{
	task_struct *tsk = get_current();
	WARN_ON(tsk->plug && !list_empty(&tsk->plug->list));
	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (!tsk->pid)
		panic("Attempted to kill the idle task!");
	task_thread_info(tsk)->addr_limit = 0x80000000;
	/* A tracer that asked for exit events sees this one first. */
	if (tsk->ptrace & (1ul << (3 + PTRACE_EVENT_EXIT))) {
		tsk->ptrace_message = (unsigned long)code;
		ptrace_notify((PTRACE_EVENT_EXIT << 8) | SIGTRAP);
	}

	// A fault during the exit brings the task in here a second time. Repeating the teardown could
	// release things twice, so the task is parked for ever instead.
	if (tsk->flags & PF_EXITING) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		tsk->flags |= PF_EXITPIDONE;
		tsk->state = TASK_UNINTERRUPTIBLE;
		for (;;)
			schedule();
	}
	exit_signals(tsk);
	u32 count = preempt_count() & ~0x10000000u;
	if (count)
		pr_info("note: %s[%d] exited with preempt_count %u\n", tsk->comm, tsk->pid, count);

	// live counts the threads that have not come this far. Exactly one thread takes it to 0, and
	// that one does the work for the whole process: timers, peak memory and terminal.
	bool group_dead = atomic_sub_return(1, &tsk->signal->live) == 0;
	if (group_dead) {
		hrtimer_cancel(&tsk->signal->real_timer);
		exit_itimers(tsk->signal);
		// The peak has to be read before exit_mm clears tsk->mm.
		if (tsk->mm)
			setmax_mm_hiwater_rss(&tsk->signal->maxrss, tsk->mm);
	}
	tsk->exit_code = (int)code;
	exit_mm(tsk);
	kfree(tsk->pi_state_cache);
	tsk->pi_state_cache = nullptr;
	exit_sem(tsk);
	exit_shm(tsk);
	exit_files(tsk);
	exit_fs(tsk);
	// Work that the steps above queued on the task runs here, before the parent is told.
	task_work_run();
	exit_thread();
	if (group_dead)
		disassociate_ctty(1);
	module_put(task_thread_info(tsk)->exec_domain->module);
	// From here on a waiter can collect the task, so its exit code must be stored by now.
	exit_notify(tsk, group_dead);
	tsk->flags |= PF_EXITPIDONE;
	/* Last, since a deferred final close can still write: a context made then would outlive the task. */
	if (tsk->io_context)
		exit_io_context(tsk);
	if (tsk->splice_pipe)
		__free_pipe_info(tsk->splice_pipe);
	if (tsk->task_frag.page)
		put_page(static_cast<page *>(tsk->task_frag.page));
	/* Pages it dirtied since its last check are the next dirtier's to answer for. */
	dirty_throttle_leaks += tsk->nr_dirtied;

	// With interrupts off, nothing gets between marking the task dead and switching away. A dead
	// task is not run again, so reaching BUG means that the scheduler came back to one.
	local_irq_disable();
	tsk->state = TASK_DEAD;
	tsk->flags |= PF_NOFREEZE;
	schedule();
	BUG();
	for (;;)
		wait_instruction();
}

void complete_and_exit(completion *comp, long code)
{
	if (comp)
		complete(comp);
	do_exit(code);
}

// The first caller fixes the status and later ones adopt it, so the process ends with one code
// whichever thread gets through first.
void do_group_exit(int exit_code)
{
	BUG_ON((exit_code & 0x80) && !killed_by_128(exit_code));
	group_signal_struct *sig = get_current()->signal;
	if (sig->flags & SIGNAL_GROUP_EXIT) {
		exit_code = sig->group_exit_code;
	} else if (!thread_group_empty(get_current())) {
		guard<irqsave> g;
		// Tested again with interrupts masked, since another thread may have started a group exit
		// since the first look. A set group_exit_task also means that a thread is already taking
		// the group down.
		if (sig->flags & SIGNAL_GROUP_EXIT || sig->group_exit_task) {
			exit_code = sig->group_exit_code;
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = SIGNAL_GROUP_EXIT;
			/* A group stop under way ends here: its threads die instead of stopping. */
			zap_other_threads(get_current());
		}
	}
	do_exit(exit_code);
}

// Only the low byte survives: 257 is stored as 0x100 and reads back as 1, and -1 reads back as
// 255.
long sys_exit(int error_code) { do_exit((error_code & 0xff) << 8); }

long sys_exit_group(int error_code) { do_group_exit((error_code & 0xff) << 8); }

/* Waiting. */

namespace {

// WAIT_PID and WAIT_PGID are used as indexes into pids[] and tasks[], so their values must agree
// with PIDTYPE_PID and PIDTYPE_PGID. WAIT_ALL is never used as an index.
enum pid_kind { WAIT_PID = 0, WAIT_PGID = 1, WAIT_ALL = 3 };

/* The SIGCHLD part of the user siginfo a waitid fills. */
struct child_info {
	int si_signo, si_code, si_errno;
	int si_pid;
	unsigned int si_uid;
	int si_status;
	long si_utime, si_stime;
};
// User programs read this record by offset: three ints put si_pid at 12, si_uid follows at 16 and
// si_status at 20, and two four-byte longs end it at 32.
static_assert(__builtin_offsetof(child_info, si_pid) == 12 && __builtin_offsetof(child_info, si_status) == 20 &&
	      __builtin_offsetof(child_info, si_utime) == 24 && sizeof(child_info) == 32);

// The request and state of one wait call, kept on the caller's stack. child_wait is embedded so
// that the wake callback can find the rest. notask_error is the result when nothing is ready:
// -ECHILD, or 0 while some child may still report.
struct wait_opts {
	pid_kind wo_type;
	int wo_flags;
	::pid *wo_pid;
	child_info *wo_info;
	int *wo_stat;
	void *wo_rusage;
	wait_queue_entry child_wait;
	int notask_error;
};


bool eligible_pid(const wait_opts *wo, task_struct *p)
{
	return wo->wo_type == WAIT_ALL || p->pids[wo->wo_type].pid == wo->wo_pid;
}

bool eligible_child(const wait_opts *wo, task_struct *p)
{
	if (!eligible_pid(wo, p))
		return false;
	/* SIGCHLD children without __WCLONE, the others only with it, everyone with __WALL. */
	if (((p->exit_signal != SIGCHLD) ^ !!(wo->wo_flags & __WCLONE)) && !(wo->wo_flags & __WALL))
		return false;
	return true;
}

/* The status, the child information and the usage record, as asked; 0 or -EFAULT. */
int copy_out(const wait_opts *wo, task_struct *p, int why, int status, int stat_word)
{
	int fault = 0;
	if (wo->wo_rusage)
		fault = getrusage(p, RUSAGE_BOTH, static_cast<rusage *>(wo->wo_rusage));
	if (!fault && wo->wo_stat)
		fault = user_write_value(stat_word, wo->wo_stat);
	if (!fault && wo->wo_info) {
		child_info *info = wo->wo_info;
		/* The user sees the code without the kernel's class bits. */
		fault = user_write_value(SIGCHLD, &info->si_signo) | user_write_value(0, &info->si_errno) |
			user_write_value((int)(short)why, &info->si_code) | user_write_value(status, &info->si_status) |
			user_write_value(task_pid_vnr(p), &info->si_pid) |
			user_write_value((unsigned int)p->real_cred->uid, &info->si_uid);
	}
	return fault ? -EFAULT : 0;
}

int wait_task_zombie(wait_opts *wo, task_struct *p)
{
	if (!(wo->wo_flags & WEXITED))
		return 0;
	int status, why = why_of(p->exit_code, &status);
	pid_t nr = task_pid_vnr(p);
	// A peek: the status is copied but the zombie stays as it is for a later wait.
	if (wo->wo_flags & WNOWAIT) {
		int r = copy_out(wo, p, why, status, p->exit_code);
		return r ? r : nr;
	}
	// Several threads can wait for the same child. The exchange lets one of them claim the zombie,
	// and the others carry on as if it were not there.
	if (xchg(&p->exit_state, EXIT_DEAD) != EXIT_ZOMBIE)
		return 0;
	// Read before __ptrace_unlink below, which hands the child back to its real parent.
	bool traced = ptrace_reparented(p);
	// The child's usage, with whatever it collected from its own children, is added to the
	// parent's totals. Threads are left out, and so is a collecting tracer that is not the parent,
	// so nothing is counted twice.
	if (!traced && thread_group_leader(p)) {
		guard<irqsave> g;
		group_signal_struct *psig = p->real_parent->signal, *sig = p->signal;
		unsigned long tgutime, tgstime;
		thread_group_cputime_adjusted(p, &tgutime, &tgstime);
		psig->cutime += tgutime + sig->cutime;
		psig->cstime += tgstime + sig->cstime;
		psig->cgtime += p->gtime + sig->gtime + sig->cgtime;
		psig->cmin_flt += p->min_flt + sig->min_flt + sig->cmin_flt;
		psig->cmaj_flt += p->maj_flt + sig->maj_flt + sig->cmaj_flt;
		psig->cnvcsw += p->nvcsw + sig->nvcsw + sig->cnvcsw;
		psig->cnivcsw += p->nivcsw + sig->nivcsw + sig->cnivcsw;
		psig->cinblock += sig->inblock + sig->cinblock;
		psig->coublock += sig->oublock + sig->coublock;
		// Peak memory is a maximum, not a sum: a child with 300 whose own children reached 500
		// raises a parent's 400 to 500.
		unsigned long maxrss = sig->maxrss > sig->cmaxrss ? sig->maxrss : sig->cmaxrss;
		if (psig->cmaxrss < maxrss)
			psig->cmaxrss = maxrss;
	}
	int stat_word = (p->signal->flags & SIGNAL_GROUP_EXIT) ? p->signal->group_exit_code : p->exit_code;
	/* waitid tells what wait4 stores: a leader that left first carries 0, its group the real code. */
	why = why_of(stat_word, &status);
	int r = copy_out(wo, p, why, status, stat_word);
	int result = r ? r : nr;
	// A tracer's wait does not use up the parent's. After the unlink the real parent is told, and
	// the task is released here only if that parent will not collect it or it is not a leader.
	if (traced) {
		guard<irqsave> g;
		__ptrace_unlink(p);
		/* The real parent wants the zombie: it stays one. */
		if (thread_group_leader(p) && !do_notify_parent(p, p->exit_signal)) {
			p->exit_state = EXIT_ZOMBIE;
			return result;
		}
	}
	release_task(p);
	return result;
}

int wait_task_stopped(wait_opts *wo, int ptrace, task_struct *p)
{
	if (!ptrace && !(wo->wo_flags & WUNTRACED))
		return 0;
	int *where;
	// A tracer sees the stop of the single thread, kept in p->exit_code; a parent sees the stop of
	// the whole group, kept in group_exit_code.
	if (ptrace) {
		if (!(p->state & (__TASK_STOPPED | __TASK_TRACED)) || (p->jobctl & JOBCTL_LISTENING))
			return 0;
		where = &p->exit_code;
	} else {
		if (!(p->signal->flags & SIGNAL_STOP_STOPPED))
			return 0;
		where = &p->signal->group_exit_code;
	}
	int exit_code;
	{
		// Reading and clearing go together with interrupts masked, so a stop is reported once. A
		// zero means that it has already been collected.
		guard<irqsave> g;
		exit_code = *where;
		if (!exit_code)
			return 0;
		if (!(wo->wo_flags & WNOWAIT))
			*where = 0;
	}
	int why = ptrace ? CLD_TRAPPED : CLD_STOPPED;
	// The stop signal sits above a low byte of 0x7f, so signal 5 gives 0x57f.
	int r = copy_out(wo, p, why, exit_code, (exit_code << 8) | 0x7f);
	return r ? r : task_pid_vnr(p);
}

int wait_task_continued(wait_opts *wo, task_struct *p)
{
	if (!(wo->wo_flags & WCONTINUED) || !(p->signal->flags & SIGNAL_STOP_CONTINUED))
		return 0;
	{
		guard<irqsave> g;
		// Another waiter may have taken the event since the unmasked test above.
		if (!(p->signal->flags & SIGNAL_STOP_CONTINUED))
			return 0;
		if (!(wo->wo_flags & WNOWAIT))
			p->signal->flags &= ~SIGNAL_STOP_CONTINUED;
	}
	int r = copy_out(wo, p, CLD_CONTINUED, SIGCONT, 0xffff);
	return r ? r : task_pid_vnr(p);
}

// Returns a pid or an error once the wait is settled, and 0 to continue the scan. Along with a 0
// it may clear notask_error, which tells do_wait that a child could still report and that sleeping
// makes sense.
int wait_consider_task(wait_opts *wo, int ptrace, task_struct *p)
{
	if (!eligible_child(wo, p))
		return 0;
	if (p->exit_state == EXIT_DEAD) {
		// The tracer is collecting this child and may yet hand it back as a zombie, so the real
		// parent must not be told that it has no child.
		if (!ptrace && ptrace_reparented(p))
			wo->notask_error = 0;
		return 0;
	}
	if (p->exit_state == EXIT_ZOMBIE) {
		if (!ptrace && ptrace_reparented(p)) {
			wo->notask_error = 0;
			return 0;
		}
		// A leader with threads left cannot be reaped yet, but it can still report a stop or a
		// continue below.
		if (!(thread_group_leader(p) && !thread_group_empty(p)))
			return wait_task_zombie(wo, p);
		if (!ptrace || (wo->wo_flags & (WCONTINUED | WEXITED)))
			wo->notask_error = 0;
	} else {
		// The caller's own process traces this child, so it is left to the scan of the ptraced
		// list.
		if (!ptrace && p->ptrace && same_thread_group(p->parent, get_current()))
			return 0;
		wo->notask_error = 0;
	}
	int r = wait_task_stopped(wo, ptrace, p);
	return r ? r : wait_task_continued(wo, p);
}

int do_wait_thread(wait_opts *wo, task_struct *tsk)
{
	list_head *pos, *next;
	for (pos = tsk->children.next; pos != &tsk->children; pos = next) {
		next = pos->next; /* a reaped child leaves the list */
		int r = wait_consider_task(wo, 0, container_of(pos, task_struct, sibling));
		if (r)
			return r;
	}
	for (pos = tsk->ptraced.next; pos != &tsk->ptraced; pos = next) {
		next = pos->next;
		int r = wait_consider_task(wo, 1, container_of(pos, task_struct, ptrace_entry));
		if (r)
			return r;
	}
	return 0;
}

int child_wait_callback(wait_queue_entry *wait, unsigned mode, int sync, void *key)
{
	wait_opts *wo = container_of(wait, wait_opts, child_wait);
	task_struct *p = static_cast<task_struct *>(key);
	if (!eligible_pid(wo, p))
		return 0;
	// With __WNOTHREAD only the very thread that is p's parent is woken, not its siblings.
	if ((wo->wo_flags & __WNOTHREAD) && wait->private_ != p->parent)
		return 0;
	return default_wake_function(wait, mode, sync, key);
}

long do_wait(wait_opts *wo)
{
	task_struct *me = get_current();
	init_waitqueue_func_entry(&wo->child_wait, child_wait_callback);
	wo->child_wait.private_ = me;
	// The entry is queued and the state set to TASK_INTERRUPTIBLE before the scan. A child that
	// changes after it was looked at then makes this task runnable again, so schedule cannot sleep
	// through the event.
	add_wait_queue(&me->signal->wait_chldexit, &wo->child_wait);
	long retval;
	for (;;) {
		wo->notask_error = -ECHILD;
		retval = 0;
		// Nobody has that pid or group, so the scan is skipped and -ECHILD stands.
		if (wo->wo_type != WAIT_ALL && (!wo->wo_pid || !wo->wo_pid->tasks[wo->wo_type].first))
			goto notask;
		__atomic_store_n(&me->state, TASK_INTERRUPTIBLE, __ATOMIC_SEQ_CST);
		{
			task_struct *tsk = me;
			do {
				retval = do_wait_thread(wo, tsk);
				if (retval)
					goto end;
				if (wo->wo_flags & __WNOTHREAD)
					break;
				// Children hang on the thread that is their parent, so the lists of the other
				// threads are searched too.
				tsk = container_of(tsk->thread_group.next, task_struct, thread_group);
			} while (tsk != me);
		}
	notask:
		retval = wo->notask_error;
		// Zero means that candidates exist but none is ready. WNOHANG returns it as it is;
		// otherwise the task sleeps and scans again, unless a pending signal ends the wait.
		if (!retval && !(wo->wo_flags & WNOHANG)) {
			retval = -ERESTARTSYS;
			if (!signal_pending(me)) {
				schedule();
				continue;
			}
		}
		break;
	}
end:
	// Leaving after a scan finds the state still TASK_INTERRUPTIBLE, and a later schedule would
	// put the task to sleep.
	me->state = TASK_RUNNING;
	remove_wait_queue(&me->signal->wait_chldexit, &wo->child_wait);
	return retval;
}

} // namespace

long sys_wait4(int upid, int *stat_addr, int options, void *ru)
{
	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	wait_opts wo = {};
	::pid *p = nullptr;
	// -1 means any child, a lower number a process group (-7 is group 7), 0 the caller's own
	// group, and a positive number one process.
	if (upid == -1) {
		wo.wo_type = WAIT_ALL;
	} else if (upid < 0) {
		wo.wo_type = WAIT_PGID;
		p = find_get_pid(-upid);
	} else if (upid == 0) {
		wo.wo_type = WAIT_PGID;
		p = get_task_pid(get_current(), PIDTYPE_PGID);
	} else {
		wo.wo_type = WAIT_PID;
		p = find_get_pid(upid);
	}
	wo.wo_pid = p;
	// The accepted options do not include WEXITED, yet wait_task_zombie returns nothing without
	// it, so it is added here.
	wo.wo_flags = options | WEXITED;
	wo.wo_stat = stat_addr;
	wo.wo_rusage = ru;
	long ret = do_wait(&wo);
	put_pid(p);
	return ret;
}

long sys_waitpid(int upid, int *stat_addr, int options) { return sys_wait4(upid, stat_addr, options, nullptr); }

long sys_waitid(int which, int upid, void *infop, int options, void *ru)
{
	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED))
		return -EINVAL;
	// At least one kind of event must be asked for, or nothing could ever satisfy the wait.
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;
	wait_opts wo = {};
	::pid *p = nullptr;
	switch (which) {
	case 0: /* P_ALL */
		wo.wo_type = WAIT_ALL;
		break;
	case 1: /* P_PID */
	case 2: /* P_PGID */
		if (upid <= 0)
			return -EINVAL;
		wo.wo_type = which == 1 ? WAIT_PID : WAIT_PGID;
		p = find_get_pid(upid);
		break;
	default:
		return -EINVAL;
	}
	wo.wo_pid = p;
	wo.wo_flags = options;
	wo.wo_info = static_cast<child_info *>(infop);
	wo.wo_rusage = ru;
	long ret = do_wait(&wo);
	/* Nothing waitable with WNOHANG: the record says so with a zero. */
	if (ret == 0 && infop) {
		child_info *info = wo.wo_info;
		if (user_write_value(0, &info->si_signo) | user_write_value(0, &info->si_errno) |
		    user_write_value(0, &info->si_code) | user_write_value(0, &info->si_pid) |
		    user_write_value(0u, &info->si_uid) | user_write_value(0, &info->si_status))
			ret = -EFAULT;
	}
	put_pid(p);
	// The child's pid goes into the record, so success returns 0 rather than the pid that do_wait
	// gives.
	return ret > 0 ? 0 : ret;
}

// The thread group's number, so every thread of a process gets the same answer, while sys_gettid
// tells them apart.
long sys_getpid() { return task_tgid_vnr(get_current()); }
long sys_gettid() { return task_pid_vnr(get_current()); }
long sys_getppid() { return task_tgid_vnr(get_current()->real_parent); }
