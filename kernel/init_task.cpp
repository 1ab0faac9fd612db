/*
 * The boot task: its record, its 8 KB stack block with the thread record at
 * the base (the image's start-up points the global-pointer register at it),
 * and the accessors of the current task's own fields.
 */
#include <qarno/compiler.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/fs_struct.h>
#include <qarno/irqflags.h>
#include <qarno/mm_types.h>
#include <qarno/nsproxy.h>
#include <qarno/personality.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <asm/thread_info.h>

// Defines the statically built first task with its stack, and the small helpers that tasks and
// address spaces share. The task and its thread record point at each other, so both are usable
// before any allocator runs. Most accessors hand out references into the current task, through
// which callers read and write its fields directly. Address spaces are built by mm_alloc through
// mm_init and destroyed by __mmdrop. The job-control helpers at the end keep the jobctl bits
// consistent and wake those waiting on the trapping bit.
long do_no_restart_syscall(restart_block *) { return -EINTR; }


// With no creator, this task is its own parent and group leader, and its list heads start as empty
// rings pointing at themselves. It has no user address space, so mm is null while active_mm names
// the kernel's init_mm.
constinit task_struct init_task = {
	.state = TASK_RUNNING,
	.stack = &init_thread_union,
	.usage = 2,
	.flags = PF_KTHREAD,
	.ptrace = 0,
	.on_rq = 0,
	.prio = 120,
	.static_prio = 120,
	.normal_prio = 120,
	.rt_priority = 0,
	.sched_class = nullptr,
	.policy = 0,
	.nr_cpus_allowed = 1,
	.cpus_allowed = { { 1 } },
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.mm = nullptr,
	.active_mm = &init_mm,
	.brk_randomized = 0,
	.exit_state = 0,
	.exit_code = 0,
	.exit_signal = 0,
	.pdeath_signal = 0,
	.jobctl = 0,
	.personality = 0,
	.did_exec = 0,
	.in_execve = 0,
	.in_iowait = 0,
	.no_new_privs = 0,
	.sched_reset_on_fork = 0,
	.pid = 0,
	.tgid = 0,
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.group_leader = &init_task,
	.ptraced = LIST_HEAD_INIT(init_task.ptraced),
	.ptrace_entry = LIST_HEAD_INIT(init_task.ptrace_entry),
	/* The shared number-0 record: the boot task is never linked into its lists. */
	.pids = { { { nullptr, nullptr }, &init_struct_pid },
		  { { nullptr, nullptr }, &init_struct_pid },
		  { { nullptr, nullptr }, &init_struct_pid } },
	.thread_group = LIST_HEAD_INIT(init_task.thread_group),
	.vfork_done = nullptr,
	.kthread_info = nullptr,
	.set_child_tid = nullptr,
	.clear_child_tid = nullptr,
	.utime = 0, .stime = 0, .utimescaled = 0, .stimescaled = 0, .gtime = 0,
	.prev_cputime = {},
	.nvcsw = 0, .nivcsw = 0,
	.start_time = {}, .real_start_time = {},
	.min_flt = 0, .maj_flt = 0,
	.cputime_expires = {},
	.cpu_timers = { LIST_HEAD_INIT(init_task.cpu_timers[0]), LIST_HEAD_INIT(init_task.cpu_timers[1]),
			LIST_HEAD_INIT(init_task.cpu_timers[2]) },
	.real_cred = &init_cred,
	.cred = &init_cred,
	.comm = "swapper",
	.link_count = 0, .total_link_count = 0,
	.sysvsem = nullptr,
	.thread = {},
	.fs = &init_fs, .files = &init_files, .nsproxy = &init_nsproxy,
	.signal = &init_signals, .sighand = &init_sighand,
	.blocked = {}, .real_blocked = {}, .saved_sigmask = {},
	.pending = { LIST_HEAD_INIT(init_task.pending.list), {} },
	.sas_ss_sp = 0, .sas_ss_size = 0,
	.notifier = nullptr, .notifier_data = nullptr, .notifier_mask = nullptr,
	.task_works = nullptr,
	.audit_context = nullptr,
	.parent_exec_id = 0, .self_exec_id = 0,
	.pi_waiters = PLIST_HEAD_INIT(init_task.pi_waiters),
	.pi_blocked_on = nullptr,
	.journal_info = nullptr, .bio_list = nullptr, .plug = nullptr, .reclaim_state = nullptr,
	.backing_dev_info = nullptr, .io_context = nullptr,
	.ptrace_message = 0,
	.last_siginfo = nullptr,
	.robust_list = nullptr,
	.pi_state_list = LIST_HEAD_INIT(init_task.pi_state_list),
	.pi_state_cache = nullptr,
	.rcu = {},
	.splice_pipe = nullptr,
	.task_frag = {},
	.nr_dirtied = 0, .nr_dirtied_pause = 32,
	.dirty_paused_when = 0,
	.timer_slack_ns = 50000, .default_timer_slack_ns = 50000,
};

// Aligned to its own size, so that clearing the low bits of an address within the block gives the
// thread record: with 8 KB, 0x80402f40 leads to 0x80402000.
alignas(THREAD_SIZE) constinit thread_union init_thread_union __section(".data..init_thread_union") = {
	.info = {
		.task = &init_task,
		.exec_domain = &default_exec_domain,
		.flags = 0,
		.tp_value = 0,
		.cpu = 0,
		.preempt_count = 0,
		.addr_limit = 0, /* a kernel thread: kernel memory may pass as user memory */
		.restart_block = { .fn = do_no_restart_syscall, .futex = {} },
		.regs = nullptr,
	},
};
// A thread record or stack array that grew the union would break that address arithmetic.
static_assert(sizeof(thread_union) == THREAD_SIZE);

pid_t task_pid_nr(const task_struct *tsk) { return tsk->pid; }

// buf must have room for TASK_COMM_LEN bytes; the copy is cut to fit and terminated.
char *get_task_comm(char *buf, task_struct *tsk)
{
	strlcpy(buf, tsk->comm, TASK_COMM_LEN);
	return buf;
}

// These return references rather than values, so an assignment through them changes the current
// task. A reference stays tied to the task that was current at the call.
unsigned long &current_bad_uaddr() { return get_current()->thread.cp0_baduaddr; }
unsigned long &current_fault_badvaddr() { return get_current()->thread.cp0_badvaddr; }
unsigned long &current_fault_error_code() { return get_current()->thread.error_code; }
unsigned long &current_min_flt() { return get_current()->min_flt; }
unsigned long &current_maj_flt() { return get_current()->maj_flt; }
unsigned long &current_ptrace() { return get_current()->ptrace; }
int &current_exit_code() { return get_current()->exit_code; }
unsigned int &current_task_flags() { return get_current()->flags; }
unsigned int &current_personality() { return get_current()->personality; }

#include <asm/traps.h>

mips_fpu_struct *current_fpu_context() { return &get_current()->thread.fpu; }


// The increment is a plain read, add and write; masking interrupts keeps a handler on this
// processor from slipping in between and losing a count.
void get_task_struct(task_struct *t)
{
	guard<irqsave> g;
	t->usage++;
}

mm_struct *current_mm() { return get_current()->mm; }
mm_struct *current_active_mm() { return get_current()->active_mm; }

/*
 * Address-space records as task creation and exit use them: the
 * initialisation shared by a new and a copied record, and the final free.
 */
#include <qarno/bug.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <asm/pgtable.h>

constinit kmem_cache *mm_cachep = nullptr;
// Used by mm_init when the current task has no address space to inherit flags from.
constinit unsigned long default_dump_filter = 0x8c;

static constexpr unsigned long MMF_INIT_MASK = 0x1ff; /* the dumpable bits and the dump filter */

static void mm_irq_add(int *v, int d)
{
	guard<irqsave> g;
	*v += d;
}

// Takes over the record: if no page directory can be had, mm is freed here and null returned, so
// the caller must not free it again.
mm_struct *mm_init(mm_struct *mm, task_struct *p)
{
	mm->mm_users = 1;
	mm->mm_count = 1;
	__init_rwsem(&mm->mmap_sem, "&mm->mmap_sem", nullptr);
	INIT_LIST_HEAD(&mm->mmlist);
	// Inherits from the current task, not from p. The mask keeps bits 0 to 8 and drops all state
	// above them.
	mm->flags = current_mm() ? current_mm()->flags & MMF_INIT_MASK : default_dump_filter;
	mm->core_state = nullptr;
	mm->nr_ptes = 0;
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		mm->rss_stat[i] = 0;
	INIT_LIST_HEAD(&mm->ioctx_list);
	mm->free_area_cache = TASK_UNMAPPED_BASE;
	mm->cached_hole_size = ~0ul;
	(void)p;

	pgd_t *pgd = reinterpret_cast<pgd_t *>(__get_free_pages(GFP_KERNEL, 0));
	if (!pgd) {
		kmem_cache_free(mm_cachep, mm);
		return nullptr;
	}
	/* User half: every slot empty; kernel half: the kernel's own tables, shared. */
	pgd_init(pgd);
	// The copied entries point at the same lower-level tables as init_mm, so kernel mappings made
	// in those tables show up in this address space too.
	memcpy(pgd + USER_PTRS_PER_PGD, init_mm.pgd + USER_PTRS_PER_PGD,
	       (PTRS_PER_PGD - USER_PTRS_PER_PGD) * sizeof(pgd_t));
	mm->pgd = pgd;
	mm->def_flags = 0;
	return mm;
}

// Zeroes the record first, so mm_init only has to set what must differ or be a valid list head.
// Null means that either the record or its page directory could not be allocated.
mm_struct *mm_alloc()
{
	mm_struct *mm = static_cast<mm_struct *>(kmem_cache_alloc(mm_cachep, GFP_KERNEL));
	if (!mm)
		return nullptr;
	memset(mm, 0, sizeof(*mm));
	return mm_init(mm, get_current());
}

void __mmdrop(mm_struct *mm)
{
	// init_mm supplies the kernel half of new page directories and must outlive them all.
	BUG_ON(mm == &init_mm);
	free_pages(reinterpret_cast<unsigned long>(mm->pgd), 0);
	// A counter that is not back to zero is reported, but the record is freed all the same.
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		if (mm->rss_stat[i])
			pr_alert("BUG: Bad rss-counter state mm:%p idx:%d val:%ld\n", mm, i, mm->rss_stat[i]);
	kmem_cache_free(mm_cachep, mm);
}

// On success the caller owns one mm_users reference and must drop it. A kernel thread gives null
// even if its mm is set, since such an address space is not its own.
mm_struct *get_task_mm(task_struct *task)
{
	mm_struct *mm = task->mm;
	if (!mm || (task->flags & PF_KTHREAD))
		return nullptr;
	mm_irq_add(&mm->mm_users, 1);
	return mm;
}

/* The process counter: thread-group leaders, counted by creation and release. */
constinit int nr_process_count = 0;
int nr_processes() { return nr_process_count; }

// A plain member-by-member copy: pointers are still shared with src, and embedded list heads still
// point into src, so the caller must set these up again before using dst.
int arch_dup_task_struct(task_struct *dst, task_struct *src)
{
	*dst = *src;
	return 0;
}
void arch_release_task_struct(task_struct *) {}
void arch_release_thread_info(thread_info *) {}

/* A fatal signal is pending when the pending flag is set and SIGKILL is in the private set. */
bool fatal_signal_pending(task_struct *tsk)
{
	// Signal numbers start at 1 and bits at 0, so SIGKILL, number 9, is bit 8 (0x100).
	const thread_info *ti = task_thread_info(tsk);
	return (ti->flags & _TIF_SIGPENDING) && (tsk->pending.signal.sig[0] & (1ul << (SIGKILL - 1)));
}

/*
 * Job-control bits of a task's jobctl word. The caller holds the task's
 * siglock. Bits outside those named here are caller errors.
 */
#include <qarno/wait.h>

bool task_set_jobctl_pending(task_struct *task, unsigned int mask)
{
	BUG_ON(mask & ~(JOBCTL_PENDING_MASK | JOBCTL_STOP_CONSUME | JOBCTL_STOP_SIGMASK | JOBCTL_TRAPPING));
	// Trapping describes a task on its way to a pending stop or trap, so it may not be set without
	// one.
	BUG_ON((mask & JOBCTL_TRAPPING) && !(mask & JOBCTL_PENDING_MASK));

	// A task that is being killed or is exiting takes no new stop; false tells the caller that
	// nothing was set.
	if (unlikely(fatal_signal_pending(task) || (task->flags & PF_EXITING)))
		return false;
	// This field holds a number, not separate flags, so the old value must go first: 0x13 combined
	// with 0x14 would read as 0x17.
	if (mask & JOBCTL_STOP_SIGMASK)
		task->jobctl &= ~JOBCTL_STOP_SIGMASK;
	task->jobctl |= mask;
	return true;
}

void task_clear_jobctl_trapping(task_struct *task)
{
	if (unlikely(task->jobctl & JOBCTL_TRAPPING)) {
		// Cleared before the wake-up, so that a woken waiter finds the bit already gone.
		task->jobctl &= ~JOBCTL_TRAPPING;
		wake_up_bit(&task->jobctl, JOBCTL_TRAPPING_BIT);
	}
}

void task_clear_jobctl_pending(task_struct *task, unsigned int mask)
{
	BUG_ON(mask & ~JOBCTL_PENDING_MASK);
	// The consume and dequeued bits only qualify a pending stop, so they are cleared along with
	// it.
	if (mask & JOBCTL_STOP_PENDING)
		mask |= JOBCTL_STOP_CONSUME | JOBCTL_STOP_DEQUEUED;
	task->jobctl &= ~mask;
	// Once the last pending bit is gone, nothing is left to trap for, and anyone waiting on the
	// trapping bit has to be released. If a trap is still pending after a stop was cleared, the
	// bit stays.
	if (!(task->jobctl & JOBCTL_PENDING_MASK))
		task_clear_jobctl_trapping(task);
}
