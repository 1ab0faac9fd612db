/*
 * Task creation: the clone flag rules, the failures that unwind every step
 * already done, the records a kernel thread and a thread start with, and
 * fork and clone entered through the o32 entry with the frames the parent
 * and the child get.
 */
#include <qarno/binfmts.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/timekeeping.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include "fork_fixture.h"
#include "settle.h"
#include "tests/ktest/test_cred.h"
#include "tests/ktest/test_module.h"

using namespace forkt;

namespace {

// Drives task creation through do_fork, kernel_thread and the simulated o32 entry, with the
// calling task as parent. A child is normally examined while still queued, so the checks see
// exactly what creation left, and reap_unrun then releases it; the last test instead lets its
// child run and waits for it. The failure tests take a footprint, provoke an error and compare
// again. Tests change the live records of the calling task, the boot group and the pid namespace,
// so whatever they change has to be put back before the next test.
int never_runs(void *) { return 0; }

// Turns a creation's result into its task. An error or 0 gives null, so the callers' not-null
// assertion covers both a failed creation and a number that cannot be looked up.
task_struct *child_of(long nr)
{
	return nr > 0 ? find_task_by_pid_ns((int)nr, &init_pid_ns) : nullptr;
}

} // namespace

KTEST(kernel_fork, bad_flag_combinations_are_refused_before_anything_is_made)
{
	static const flag_case cases[] = {
		{ CLONE_THREAD | CLONE_VM, "a thread without the handler table" },
		{ CLONE_SIGHAND, "handlers shared without the address space" },
		{ CLONE_NEWNS | CLONE_FS, "a new mount namespace with a shared filesystem context" },
		{ CLONE_NEWUSER | CLONE_FS, "a new user namespace with a shared filesystem context" },
		{ CLONE_NEWPID | CLONE_THREAD | CLONE_SIGHAND | CLONE_VM, "a new pid namespace for a thread" },
		{ CLONE_NEWUSER | CLONE_PARENT, "a new user namespace for a sibling" },
		{ CLONE_NEWUTS, "a uts namespace" },
		{ CLONE_NEWIPC, "an IPC namespace" },
		{ CLONE_NEWNET, "a network namespace" },
	};
	// Taken after a grace period and a shrink of the slab caches, so pages held only by emptied
	// slabs do not count as used.
	footprint before = footprint::now();
	unsigned long forks = total_forks;
	for (const flag_case &c : cases) {
		printk("case: %s\n", c.what);
		// CLONE_UNTRACED is added to each case and is not what is being refused. For a kernel
		// caller the second argument carries the function, where a user caller passes a stack.
		KT_EXPECT_EQ(do_fork(c.flags | CLONE_UNTRACED, (unsigned long)never_runs, 0, nullptr, nullptr),
			     (long)-EINVAL);
	}
	/* The init process may not make siblings. */
	init_signals.flags |= SIGNAL_UNKILLABLE;
	KT_EXPECT_EQ(do_fork(CLONE_PARENT | CLONE_UNTRACED, (unsigned long)never_runs, 0, nullptr, nullptr),
		     (long)-EINVAL);
	init_signals.flags &= ~SIGNAL_UNKILLABLE;
	before.expect_back();
	// A refused creation must not count as a fork either; the footprint does not cover this
	// counter.
	KT_EXPECT_EQ(total_forks, forks);
}

/* A caller whose own pid namespace is not its bundle's may neither share its memory nor nest a namespace. */
KTEST(kernel_fork, a_caller_outside_its_bundles_pid_namespace_shares_no_memory)
{
	static pid_ns elsewhere;
	static pid moved;
	pid *own = current->pids[PIDTYPE_PID].pid;
	// A copy of the caller's pid in which only the namespace at its own level differs. That entry
	// decides which namespace the caller belongs to, so the real pid and its hash links stay
	// untouched.
	moved = *own;
	moved.numbers[moved.level].ns = &elsewhere;
	footprint before = footprint::now();
	unsigned long forks = total_forks;
	current->pids[PIDTYPE_PID].pid = &moved;
	long vm = do_fork(CLONE_VM | CLONE_UNTRACED, (unsigned long)never_runs, 0, nullptr, nullptr);
	long newpid = do_fork(CLONE_NEWPID | CLONE_UNTRACED, (unsigned long)never_runs, 0, nullptr, nullptr);
	// The real pid returns before any check, since the checks and the footprint must run with the
	// caller's true identity.
	current->pids[PIDTYPE_PID].pid = own;
	KT_EXPECT_EQ(vm, (long)-EINVAL);
	KT_EXPECT_EQ(newpid, (long)-EINVAL);
	// Reached only if the clone wrongly succeeded. Its flags carry exit signal 0 rather than
	// SIGCHLD, and a plain wait would pass over such a child, hence __WALL.
	if (vm > 0)
		sys_wait4((int)vm, nullptr, __WALL, nullptr);
	before.expect_back();
	KT_EXPECT_EQ(total_forks, forks);
}

namespace {

/* Each way a creation fails late, and what it must give back. */
struct late_failure {
	const char *what;
	unsigned long flags;
	// Called right before do_fork, with restore right after it and ahead of the checks. Both are
	// plain function pointers, so the lambdas in the table cannot capture anything.
	void (*arrange)();
	void (*restore)();
	long err;
};

// Carries the limit from arrange to restore, which have no other way to share a value.
int saved_max_threads;

/* SIGUSR1 pending for the caller, as signal generation leaves it. */
void queue_usr1()
{
	// Signal numbers start at 1 and bits at 0: SIGUSR1 is 16 on MIPS, so this sets bit 15, 0x8000.
	current->pending.signal.sig[0] |= 1ul << (SIGUSR1 - 1);
	// The pending bit and the thread flag are needed together: a flag without a signal behind it
	// is recomputed away and the creation succeeds, as a later test shows.
	current_thread_info()->flags |= _TIF_SIGPENDING;
}

void unqueue_usr1()
{
	current->pending.signal.sig[0] &= ~(1ul << (SIGUSR1 - 1));
	current_thread_info()->flags &= ~_TIF_SIGPENDING;
}

// The limits are reached without making tasks: max_threads is lowered to the present count, and
// pid allocation is switched off by clearing PIDNS_HASH_ADDING, which restore sets again. The
// cases with shared handlers also check that the extra user of the handler table is dropped on the
// way out.
const late_failure late_failures[] = {
	{ "the task limit is reached", 0, [] { saved_max_threads = max_threads; max_threads = nr_threads; },
	  [] { max_threads = saved_max_threads; }, -EAGAIN },
	{ "no process number is left", 0, [] { disable_pid_allocation(&init_pid_ns); },
	  [] { init_pid_ns.nr_hashed |= PIDNS_HASH_ADDING; }, -ENOMEM },
	{ "no process number, handlers shared", CLONE_VM | CLONE_SIGHAND,
	  [] { disable_pid_allocation(&init_pid_ns); }, [] { init_pid_ns.nr_hashed |= PIDNS_HASH_ADDING; },
	  -ENOMEM },
	{ "a signal arrives during the creation", 0, queue_usr1, unqueue_usr1, -ERESTARTNOINTR },
	{ "a signal arrives while a thread is made", CLONE_VM | CLONE_SIGHAND | CLONE_THREAD, queue_usr1,
	  unqueue_usr1, -ERESTARTNOINTR },
};

} // namespace

KTEST(kernel_fork, a_late_failure_gives_back_every_page_number_and_count)
{
	footprint before = footprint::now();
	unsigned long forks = total_forks;
	int threads_in_group = init_signals.nr_threads, live = init_signals.live;
	for (const late_failure &f : late_failures) {
		printk("case: %s\n", f.what);
		f.arrange();
		long r = do_fork(f.flags | CLONE_UNTRACED, (unsigned long)never_runs, 0, nullptr, nullptr);
		// Has to come before expect_back: the footprint compares nr_hashed, which also holds the
		// PIDNS_HASH_ADDING bit, so a namespace still disabled would look like a leak.
		f.restore();
		KT_EXPECT_EQ(r, f.err);
		before.expect_back();
		// Matters for the thread case, which joins the caller's group and must leave it again when
		// the signal stops the creation.
		KT_EXPECT_EQ(init_signals.nr_threads, threads_in_group);
		KT_EXPECT_EQ(init_signals.live, live);
	}
	KT_EXPECT_EQ(total_forks, forks);
	/* After them all, a creation works and its release gives everything back. */
	long nr = kernel_thread(never_runs, nullptr, 0);
	task_struct *p = child_of(nr);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(total_forks, forks + 1);
	// Shows that the footprint notices a live child; without this the equal comparisons above
	// would prove little.
	KT_EXPECT_FALSE(footprint::now() == before);
	reap_unrun(p);
	before.expect_back();
}

/*
 * The pending flag without a signal (another thread of the group took it)
 * does not fail the creation: it is recomputed. The child's boot-based
 * start counts the time the board slept.
 */
KTEST(kernel_fork, a_stale_pending_flag_is_recomputed_and_the_boot_based_start_counts_sleep)
{
	timespec slept = { 5, 0 };
	// Moves the boot-based clock 5 seconds ahead of the monotonic one before the child takes its
	// start times.
	timekeeping_inject_sleeptime(&slept);
	current_thread_info()->flags |= _TIF_SIGPENDING;
	long nr = kernel_thread(never_runs, nullptr, 0);
	// Read and cleared before the checks, so a failing expectation cannot leave the test's own
	// task flagged.
	bool still_flagged = current_thread_info()->flags & _TIF_SIGPENDING;
	current_thread_info()->flags &= ~_TIF_SIGPENDING;
	KT_EXPECT_FALSE(still_flagged);
	KT_EXPECT_EQ(nr > 0, true);
	task_struct *p = child_of(nr);
	KT_ASSERT_NOT_NULL(p);
	// Widened before the multiplication: 5 seconds is already 5000000000 ns, more than a 32-bit
	// long can hold.
	s64 mono = (s64)p->start_time.tv_sec * 1000000000 + p->start_time.tv_nsec;
	s64 boot = (s64)p->real_start_time.tv_sec * 1000000000 + p->real_start_time.tv_nsec;
	// At least, not exactly: sleep injected earlier stays in the difference, and the two clocks
	// are not read at one instant.
	KT_EXPECT_GE(boot - mono, 5000000000ll);
	reap_unrun(p);
}

KTEST(kernel_fork, a_kernel_thread_is_a_linked_child_with_records_of_its_own)
{
	task_struct *me = get_current();
	int procs = nr_processes(), threads = nr_threads;
	// The low byte of the flags is the exit signal, here 17. The argument 0x1234 is only a marker,
	// looked for in the saved registers below.
	long nr = kernel_thread(never_runs, (void *)0x1234, 17);
	task_struct *p = child_of(nr);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(p->pid, (int)nr);
	KT_EXPECT_EQ(p->tgid, (int)nr);
	KT_EXPECT_EQ(p->exit_signal, 17);
	KT_EXPECT_EQ(p->real_parent, me);
	KT_EXPECT_EQ(p->parent, me);
	KT_EXPECT_EQ(p->group_leader, p);
	// New children are appended, so the entry before the list head is the newest one. The global
	// task list is checked in the same way.
	KT_EXPECT_EQ(me->children.prev, &p->sibling);
	KT_EXPECT_EQ(init_task.tasks.prev, &p->tasks);
	KT_EXPECT_EQ(nr_processes(), procs + 1);
	KT_EXPECT_EQ(nr_threads, threads + 1);
	// One reference is dropped by release_task and the other by the switch away from the dead
	// task. This child never runs, so reap_unrun drops both.
	KT_EXPECT_EQ(p->usage, 2);
	KT_EXPECT_EQ(p->on_rq, 1);
	KT_EXPECT_STREQ(p->comm, me->comm);
	KT_EXPECT_EQ(p->flags & (PF_KTHREAD | PF_FORKNOEXEC), PF_KTHREAD | PF_FORKNOEXEC);
	/* Its own handler table (a copy) and group record; the session and group of its creator. */
	KT_EXPECT_NE(p->sighand, me->sighand);
	KT_EXPECT_EQ(p->sighand->count, 1);
	KT_EXPECT_NE(p->signal, me->signal);
	KT_EXPECT_EQ(p->signal->nr_threads, 1);
	KT_EXPECT_EQ(p->signal->curr_target, p);
	KT_EXPECT_EQ(p->signal->leader_pid, p->pids[PIDTYPE_PID].pid);
	KT_EXPECT_EQ(p->signal->rlim[RLIMIT_STACK].rlim_cur, me->signal->rlim[RLIMIT_STACK].rlim_cur);
	KT_EXPECT_EQ(p->pids[PIDTYPE_PGID].pid, &init_struct_pid);
	KT_EXPECT_EQ(p->pids[PIDTYPE_SID].pid, &init_struct_pid);
	/* Its stack: the thread record at the base, the function and argument for the first switch. */
	thread_info *ti = task_thread_info(p);
	KT_EXPECT_EQ(ti->task, p);
	KT_EXPECT_NE((void *)ti, me->stack);
	// Registers 16 and 17 are callee-saved, so the first switch to the child loads them, and
	// register 31 sends it to the kernel thread entry with the function and argument in place.
	KT_EXPECT_EQ(p->thread.reg16, (unsigned long)never_runs);
	KT_EXPECT_EQ(p->thread.reg17, 0x1234ul);
	KT_EXPECT_EQ(p->thread.reg31, ret_from_kernel_thread_pc());
	reap_unrun(p);
	KT_EXPECT_EQ(nr_processes(), procs);
	KT_EXPECT_EQ(nr_threads, threads);
	KT_EXPECT_TRUE(list_empty(&me->children));
}

KTEST(kernel_fork, a_thread_shares_the_group_and_drops_the_alternate_signal_stack)
{
	task_struct *me = get_current();
	// An alternate stack is given to the caller first, so that the zeroes found in the thread show
	// a reset and not an inherited empty value.
	me->sas_ss_sp = 0x7ff00000;
	me->sas_ss_size = 0x2000;
	int handler_users = me->sighand->count, group_threads = me->signal->nr_threads;
	int procs = nr_processes();
	long nr = kernel_thread(never_runs, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	task_struct *p = child_of(nr);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(p->tgid, me->tgid);
	// No signal goes to a parent when a thread that is not the leader exits; -1 marks that.
	KT_EXPECT_EQ(p->exit_signal, -1);
	KT_EXPECT_EQ(p->group_leader, me);
	KT_EXPECT_EQ(me->thread_group.prev, &p->thread_group);
	KT_EXPECT_EQ(p->sighand, me->sighand);
	KT_EXPECT_EQ(me->sighand->count, handler_users + 1);
	KT_EXPECT_EQ(p->signal, me->signal);
	KT_EXPECT_EQ(me->signal->nr_threads, group_threads + 1);
	KT_EXPECT_EQ(nr_processes(), procs); /* a thread is no process */
	KT_EXPECT_EQ(p->sas_ss_sp, 0ul);
	KT_EXPECT_EQ(p->sas_ss_size, 0u);
	// A thread hangs on its leader's thread_group list and not on the caller's list of children.
	KT_EXPECT_TRUE(list_empty(&me->children));
	reap_unrun(p);
	/* The thread's release leaves the group's counts; its own live count goes with its exit. */
	me->signal->live--;
	KT_EXPECT_EQ(me->sighand->count, handler_users);
	KT_EXPECT_EQ(me->signal->nr_threads, group_threads);
	KT_EXPECT_TRUE(list_empty(&me->thread_group));
	me->sas_ss_sp = 0;
	me->sas_ss_size = 0;
}

KTEST(kernel_fork, boot_set_up_makes_the_task_caches_with_their_flags)
{
	constexpr unsigned long P = SLAB_PANIC, A = SLAB_HWCACHE_ALIGN, R = SLAB_DESTROY_BY_RCU;
	static const struct {
		const char *name;
		unsigned long flags;
	} caches[] = {
		{ "task_struct", P }, { "sighand_cache", A | P | R }, { "signal_cache", A | P },
		{ "files_cache", A | P }, { "fs_cache", A | P }, { "mm_struct", A | P },
		{ "vm_area_struct", P }, { "nsproxy", P }, { "cred_jar", A | P },
		{ "sigqueue", P }, { "uid_cache", A | P }, { "pid", A | P },
	};
	for (const auto &c : caches) {
		printk("case: %s\n", c.name);
		kmem_cache *found = nullptr, *k;
		// The macro walks the whole list without a break; if two caches had the same name, the
		// later one would be compared.
		list_for_each_entry(k, &slab_caches, list)
			if (!strcmp(k->name, c.name))
				found = k;
		KT_ASSERT_NOT_NULL(found);
		// Only these three flags are compared, so other flags on a cache do not matter. A flag
		// missing from the table entry must be absent from the cache as well.
		KT_EXPECT_EQ(found->flags & (P | A | R), c.flags);
	}
}

KTEST(kernel_fork, boot_set_up_sizes_the_limits_from_memory)
{
	// One task for every 16 pages, but no fewer than 20: 32768 pages give 2048, while 300 pages
	// give 18 and so 20.
	KT_EXPECT_EQ(max_threads, (int)(totalram_pages / 16) < 20 ? 20 : (int)(totalram_pages / 16));
	// Half the task limit, for both the soft and the hard value: 2048 tasks allow 1024 processes.
	KT_EXPECT_EQ(init_signals.rlim[RLIMIT_NPROC].rlim_cur, (unsigned long)max_threads / 2);
	KT_EXPECT_EQ(init_signals.rlim[RLIMIT_NPROC].rlim_max, (unsigned long)max_threads / 2);
	KT_EXPECT_EQ(init_signals.rlim[RLIMIT_SIGPENDING].rlim_cur, (unsigned long)max_threads / 2);
	KT_EXPECT_EQ(init_signals.rlim[RLIMIT_SIGPENDING].rlim_max, (unsigned long)max_threads / 2);
	/* The boot group's real timer is ready to be armed. */
	KT_EXPECT_EQ((void *)init_signals.real_timer.function, (void *)it_real_fn);
	KT_EXPECT_NOT_NULL(sighand_cachep);
	KT_EXPECT_NOT_NULL(signal_cachep);
	KT_EXPECT_NOT_NULL(mm_cachep);
	/* A table from the handler cache comes with its wait queue ready. */
	auto *sh = static_cast<sighand *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(sh);
	// The list head is not initialised here, so it must come ready from the cache.
	KT_EXPECT_TRUE(list_empty(&sh->signalfd_wqh.task_list));
	kmem_cache_free(sighand_cachep, sh);
}

/* Through the o32 entry. */


KTEST_AT(KT_STAGE_CMDLINE, kernel_fork, fork_returns_the_child_id_to_the_parent_and_0_to_the_child)
{
	user_caller uc;
	// The o32 numbers start at 4000, and 4002 is fork. V0 returns the value and A3 the error flag,
	// 0 for success.
	sim::syscall_result r = call(4002);
	long nr = r.after.r.gpr[V0];
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	task_struct *p = child_of(nr);
	KT_ASSERT_NOT_NULL(p);
	// The value of SIGCHLD on MIPS, which fork supplies itself because its caller passes no flags.
	KT_EXPECT_EQ(p->exit_signal, 18);
	ptregs *child = task_user_frame(p);
	KT_EXPECT_EQ(child->regs[V0], 0ul);
	KT_EXPECT_EQ(child->regs[A3], 0ul);
	KT_EXPECT_EQ(child->regs[SP], (unsigned long)USER_SP);
	// The fixture loads register r with 0x100 * r, so register 16 holds 0x1000, register 30 0x1e00
	// and register 31 0x1f00. Equal values here mean that the child inherited the caller's
	// registers.
	KT_EXPECT_EQ(child->regs[S0], 0x1000ul);
	KT_EXPECT_EQ(child->regs[30], 0x1e00ul);
	KT_EXPECT_EQ(child->regs[RA], 0x1f00ul);
	// Past the 4-byte syscall instruction; otherwise the child would enter the kernel with the
	// same call again.
	KT_EXPECT_EQ(child->cp0_epc, (unsigned long)sim::USER_PC + 4);
	KT_EXPECT_EQ(p->thread.reg31, ret_from_fork_pc());
	KT_EXPECT_EQ(task_thread_info(p)->addr_limit, 0x80000000ul);
	KT_EXPECT_NULL(p->set_child_tid);
	KT_EXPECT_NULL(p->clear_child_tid);
	reap_unrun(p);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_fork, clone_sets_the_thread_pointer_and_the_tid_words)
{
	user_caller uc;
	// All three lie in the 0x200 bytes mapped at USER_BASE. NEW_SP differs from USER_SP, so the
	// child's stack pointer shows which one was used.
	constexpr u32 PARENT_TID = USER_BASE + 0x10, CHILD_TID = USER_BASE + 0x20, NEW_SP = USER_BASE + 0x180;
	*uc.word(PARENT_TID) = 0xdeadbeef;
	*uc.word(CHILD_TID) = 0xdeadbeef;
	unsigned long flags = CLONE_VM | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID | 18;
	// Only four arguments travel in registers. The fifth, the child's tid address, is stored by
	// the fixture 16 bytes above USER_SP, at offset 0x110, clear of the two tid words.
	sim::syscall_result r = call(4120, flags, NEW_SP, PARENT_TID, 0x7ff0a000, CHILD_TID);
	long nr = r.after.r.gpr[V0];
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	task_struct *p = child_of(nr);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(*uc.word(PARENT_TID), (u32)nr);
	KT_EXPECT_EQ(*uc.word(CHILD_TID), 0xdeadbeefu); /* cleared only at its exit */
	KT_EXPECT_EQ((unsigned long)p->clear_child_tid, (unsigned long)CHILD_TID);
	KT_EXPECT_NULL(p->set_child_tid);
	KT_EXPECT_EQ(task_thread_info(p)->tp_value, 0x7ff0a000ul);
	ptregs *child = task_user_frame(p);
	KT_EXPECT_EQ(child->regs[V0], 0ul);
	KT_EXPECT_EQ(child->regs[A3], 0ul);
	KT_EXPECT_EQ(child->regs[SP], (unsigned long)NEW_SP);
	reap_unrun(p);

	/* Refusals come back with the error flag and leave the tid words alone. */
	*uc.word(PARENT_TID) = 0xdeadbeef;
	r = call(4120, CLONE_THREAD | CLONE_VM | CLONE_PARENT_SETTID, NEW_SP, PARENT_TID, 0, 0);
	// On o32 an error comes back as a positive number in V0 with A3 set to 1, not as a negative
	// value.
	KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)EINVAL);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);
	KT_EXPECT_EQ(*uc.word(PARENT_TID), 0xdeadbeefu);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_fork, set_tid_address_keeps_the_word_and_returns_the_caller_id)
{
	user_caller uc;
	sim::syscall_result r = call(4252, USER_BASE + 0x40);
	KT_EXPECT_EQ(r.after.r.gpr[V0], 1u); /* process 1's id */
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	KT_EXPECT_EQ((unsigned long)get_current()->clear_child_tid, USER_BASE + 0x40);
	// The test's own task lives on after the user mapping is gone, so it must not keep a pointer
	// into it.
	get_current()->clear_child_tid = nullptr;
}

KTEST(kernel_fork, a_fork_copies_the_address_space_and_a_clone_shares_it)
{
	task_struct *me = get_current();
	// The caller has no address space of its own, only a borrowed active_mm. That is why just
	// active_mm is saved and mm goes back to null at the end.
	mm_struct *saved = me->active_mm;
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	mm->mmap_base = 0x2aaa8000;
	mm->flags = 0x3d; /* dump filter and dumpable bits go with the copy */
	me->mm = me->active_mm = mm;
	// Taken with the new address space already attached, so the comparison measures only what the
	// two children add.
	footprint before = footprint::now();

	task_struct *p = child_of(do_fork(CLONE_UNTRACED | 18, (unsigned long)never_runs, 0, nullptr, nullptr));
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_NE(p->mm, mm);
	KT_EXPECT_EQ(p->active_mm, p->mm);
	KT_EXPECT_EQ(p->mm->mm_users, 1);
	KT_EXPECT_EQ(p->mm->mm_count, 1);
	KT_EXPECT_EQ(p->mm->flags, 0x3dul);
	// The child's search for free areas starts afresh at the copied mmap_base.
	KT_EXPECT_EQ(p->mm->free_area_cache, 0x2aaa8000ul);
	KT_EXPECT_NE(p->mm->pgd, mm->pgd);
	KT_EXPECT_NULL(p->mm->mmap);
	KT_EXPECT_EQ(mm->mm_users, 1);
	reap_unrun(p);

	// kernel_thread asks for a shared address space by itself, even with flags 0; the copies above
	// need do_fork called directly.
	task_struct *t = child_of(kernel_thread(never_runs, nullptr, 0));
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(t->mm, mm);
	KT_EXPECT_EQ(mm->mm_users, 2);
	reap_unrun(t);
	KT_EXPECT_EQ(mm->mm_users, 1);

	before.expect_back();

	/* A mapping goes with the copy, and with the child's space when it is reaped. */
	auto *vma = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(vma);
	*vma = {};
	vma->vm_mm = mm;
	vma->vm_start = 0x00400000;
	vma->vm_end = 0x00402000;
	vma->vm_flags = VM_READ | VM_WRITE | VM_MAYWRITE;
	// From here the mapping belongs to the address space and goes with it at the final mmput.
	KT_ASSERT_EQ(insert_vm_struct(mm, vma), 0);
	// A fresh baseline, because the mapping's own record now counts as used.
	footprint mapped = footprint::now();
	p = child_of(do_fork(CLONE_UNTRACED | 18, (unsigned long)never_runs, 0, nullptr, nullptr));
	KT_ASSERT_NOT_NULL(p);
	KT_ASSERT_NOT_NULL(p->mm->mmap);
	KT_EXPECT_NE(p->mm->mmap, vma);
	KT_EXPECT_EQ(p->mm->mmap->vm_start, 0x00400000ul);
	KT_EXPECT_EQ(p->mm->mmap->vm_end, 0x00402000ul);
	KT_EXPECT_EQ(p->mm->mmap->vm_mm, p->mm);
	KT_EXPECT_EQ(p->mm->map_count, 1);
	reap_unrun(p);
	mapped.expect_back();

	// Detached before mmput, which may free the structure the task would otherwise still point to.
	me->mm = nullptr;
	me->active_mm = saved;
	mmput(mm);
}

KTEST(kernel_fork, a_user_at_its_process_limit_forks_only_with_privilege_or_as_root)
{
	// One fork attempt by a user whose process count is set by hand, against a limit of 3: a count
	// of 2 passes and becomes 3, a count of 3 is refused unless a capability or the root user
	// record lets it through.
	struct nproc_case {
		const char *what;
		bool root;      /* the caller's user record is root's */
		int processes;  /* the user's count before the fork */
		u32 caps;       /* the caller's effective set, low word */
		long result;    /* 0: a child is made */
	};
	static const nproc_case cases[] = {
		{ "under the limit", false, 2, 0, 0 },
		{ "at the limit", false, 3, 0, -EAGAIN },
		{ "over the limit", false, 5, 0, -EAGAIN },
		{ "at the limit with CAP_SYS_ADMIN", false, 3, 1u << CAP_SYS_ADMIN, 0 },
		{ "at the limit with CAP_SYS_RESOURCE", false, 3, 1u << CAP_SYS_RESOURCE, 0 },
		{ "root at the limit", true, 3, 0, 0 },
	};
	cred &c = test_cred();
	user_record *saved_user = c.user;
	kernel_cap_t saved_caps = c.cap_effective;
	rlimit saved_limit = get_current()->signal->rlim[RLIMIT_NPROC];
	user_record *u = alloc_uid(4242);
	KT_ASSERT_NOT_NULL(u);
	get_current()->signal->rlim[RLIMIT_NPROC] = { 3, 3 };
	for (const nproc_case &k : cases) {
		printk("case: %s\n", k.what);
		user_record *who = k.root ? &root_user : u;
		int saved_count = who->processes;
		// The count is overwritten instead of making real processes. It is saved first because
		// root_user is a live record that other tasks are charged to.
		who->processes = k.processes;
		c.user = who;
		c.cap_effective = { { k.caps, 0 } };
		// Set for every case, so the checks can tell a successful fork, which clears it, from a
		// refusal, which leaves it.
		get_current()->flags |= PF_NPROC_EXCEEDED;
		footprint before = footprint::now();
		long nr = kernel_thread(never_runs, nullptr, 0);
		c.cap_effective = saved_caps;
		if (k.result) {
			KT_EXPECT_EQ(nr, k.result);
			KT_EXPECT_EQ(who->processes, k.processes);
			/* A refusal leaves the mark exec tests. */
			KT_EXPECT_TRUE(get_current()->flags & PF_NPROC_EXCEEDED);
			before.expect_back();
		} else {
			task_struct *p = child_of(nr);
			KT_ASSERT_NOT_NULL(p);
			KT_EXPECT_EQ(p->real_cred->user, who);
			KT_EXPECT_EQ(who->processes, k.processes + 1);
			KT_EXPECT_FALSE(get_current()->flags & PF_NPROC_EXCEEDED);
			reap_unrun(p);
			KT_EXPECT_EQ(who->processes, k.processes);
		}
		c.user = saved_user;
		// Only after the child is reaped, since its release still takes one off this count.
		who->processes = saved_count;
	}
	get_current()->flags &= ~PF_NPROC_EXCEEDED;
	get_current()->signal->rlim[RLIMIT_NPROC] = saved_limit;
	free_uid(u);
}

/* The copy of an address space pins the module of the format that loaded it until its last user goes. */
KTEST(kernel_fork, a_copied_address_space_holds_its_format_module)
{
	static ktmod::counted owner;
	static binfmt fmt = {};
	fmt.module = owner.live();
	task_struct *me = get_current();
	mm_struct *saved = me->active_mm;
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	me->mm = me->active_mm = mm;
	// Works on the current task's address space, so it must follow the attachment above. It takes
	// the first reference on the module.
	set_binfmt(&fmt);
	KT_EXPECT_EQ(owner.refs(), 1);

	task_struct *p = child_of(do_fork(CLONE_UNTRACED | 18, (unsigned long)never_runs, 0, nullptr, nullptr));
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(p->mm->binfmt, &fmt);
	KT_EXPECT_EQ(owner.refs(), 2);
	reap_unrun(p);
	KT_EXPECT_EQ(owner.refs(), 1);

	/* A format going away: no copy. */
	owner.going(true);
	footprint before = footprint::now();
	// The copy cannot pin a module that is going away, so the whole creation fails with -ENOMEM
	// and the count stays at 1.
	KT_EXPECT_EQ(do_fork(CLONE_UNTRACED | 18, (unsigned long)never_runs, 0, nullptr, nullptr), (long)-ENOMEM);
	before.expect_back();
	KT_EXPECT_EQ(owner.refs(), 1);
	owner.going(false);

	me->mm = nullptr;
	me->active_mm = saved;
	mmput(mm);
	KT_EXPECT_EQ(owner.refs(), 0);
}

namespace {

// Written by the child and read by the test. The test presets 1, which the child never stores, so
// 1 means that mm_access has not returned yet.
long access_result;

// Runs as the child and tries to reach the target's memory. No exec takes place: the test itself
// holds the mutex that an exec would hold.
int access_while_exec_holds_the_guard(void *target)
{
	// The test relies on SIGKILL reaching this kernel thread to end its wait, so the signal is
	// explicitly let in first.
	allow_signal(SIGKILL);
	mm_struct *mm = mm_access(static_cast<task_struct *>(target), PTRACE_MODE_READ);
	// A null result, a target without an address space, is recorded as 0 and has no reference to
	// drop.
	access_result = IS_ERR(mm) ? PTR_ERR(mm) : 0;
	if (!IS_ERR_OR_NULL(mm))
		mmput(mm);
	do_exit(0);
}

} // namespace

/* A reader of another task's memory waits for an exec's credential change to finish, and a fatal signal ends the wait. */
KTEST(kernel_fork, mm_access_waits_for_the_credential_guard_killably)
{
	task_struct *me = get_current();
	access_result = 1;
	mutex_lock(&me->signal->cred_guard_mutex);
	long nr = kernel_thread(access_while_exec_holds_the_guard, me, SIGCHLD);
	KT_ASSERT_GT(nr, 0l);
	// Lets the child run until it blocks on the mutex; without this the unchanged value below
	// would only mean that it had not started.
	sleept::settle();
	KT_EXPECT_EQ(access_result, 1l);
	send_sig(SIGKILL, find_task_by_pid_ns(int(nr), &init_pid_ns), 1);
	// The child has to leave its wait while the mutex is still held. Were the unlock first, it
	// could take the mutex and return something other than -EINTR.
	sleept::settle();
	mutex_unlock(&me->signal->cred_guard_mutex);
	int status;
	KT_EXPECT_EQ(sys_wait4(int(nr), &status, 0, nullptr), nr);
	KT_EXPECT_EQ(access_result, long(-EINTR));
	/* Unheld, the caller's own map (none here) comes back without a check. */
	KT_EXPECT_NULL(mm_access(me, PTRACE_MODE_ATTACH));
}
