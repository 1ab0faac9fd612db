/*
 * The task records: the boot task as start-up leaves it (the idle task,
 * parent of processes 1 and 2), current from the thread record at the base
 * of the stack block, and the current task's fields behind the accessors
 * other layers use.
 */
#include <qarno/cred.h>
#include <qarno/hardirq.h>
#include <qarno/ktest.h>
#include <qarno/mm_types.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/wait.h>
#include "kernel/printk-internal.h"
#include "kernel/sched/sched.h"

KTEST(kernel_task, current_is_the_task_of_the_thread_record_at_the_stack_base)
{
	thread_info *ti = current_thread_info();
	KT_EXPECT_EQ((uintptr_t)ti % THREAD_SIZE, 0u);
	task_struct *me = *reinterpret_cast<task_struct **>(ti); /* the first word */
	KT_EXPECT_EQ(get_current(), me);
	KT_EXPECT_EQ(me->stack, (void *)ti);
	KT_EXPECT_EQ(me->pid, 1); /* tests run in process 1 */
	/* The boot task's block is the static one. */
	KT_EXPECT_EQ(init_task.stack, (void *)&init_thread_union.info);
	KT_EXPECT_EQ(init_thread_union.info.task, &init_task);
	KT_EXPECT_EQ(ti->cpu, 0u);
	KT_EXPECT_EQ(ti->restart_block.fn(&ti->restart_block), -4);
}

KTEST(kernel_task, boot_task_record)
{
	const task_struct &t = init_task;
	KT_EXPECT_STREQ(t.comm, "swapper");
	KT_EXPECT_EQ(t.pid, 0);
	KT_EXPECT_EQ(task_pid_nr(&t), 0);
	KT_EXPECT_EQ(t.usage, 2);
	KT_EXPECT_EQ(t.state, TASK_RUNNING);
	KT_EXPECT_EQ(t.normal_prio, 120);
	KT_EXPECT_EQ(t.static_prio, 120);
	KT_EXPECT_EQ(t.nr_cpus_allowed, 1);
	KT_EXPECT_EQ(t.cpus_allowed.bits[0], 1ul);
	KT_EXPECT_EQ(t.timer_slack_ns, 50000ul);
	KT_EXPECT_EQ(t.default_timer_slack_ns, 50000ul);
	KT_EXPECT_TRUE(thread_group_leader(&t));
	KT_EXPECT_EQ(t.group_leader, &init_task);
	KT_EXPECT_EQ(t.real_parent, &init_task);
	/* The idle task, not running: no address space borrowed from the task before it. */
	KT_EXPECT_EQ(t.sched_class, &idle_sched_class);
	KT_EXPECT_NULL(t.active_mm);
	KT_EXPECT_EQ(t.cred, &init_cred);
	/* Its children are processes 1 and 2, in that order. */
	KT_ASSERT_FALSE(list_empty(&t.children));
	const task_struct *first = container_of(t.children.next, task_struct, sibling);
	KT_EXPECT_EQ(first->pid, 1);
	KT_EXPECT_EQ(container_of(first->sibling.next, task_struct, sibling)->pid, 2);
	KT_EXPECT_EQ(t.tasks.next, &first->tasks);
	KT_EXPECT_TRUE(list_empty(&t.pending.list));
	for (int type = 0; type < PIDTYPE_MAX; type++) {
		KT_EXPECT_EQ(t.pids[type].pid, &init_struct_pid);
		KT_EXPECT_TRUE(hlist_unhashed(&t.pids[type].node));
	}
	KT_EXPECT_EQ(pid_nr(&init_struct_pid), 0);
	KT_EXPECT_EQ(task_active_pid_ns(&init_task), &init_pid_ns);
	KT_EXPECT_EQ(init_pid_ns.child_reaper, first);
	/* A tick may ask for a reschedule at any moment: only the trace flag is a fixed start state. */
	unsigned long flags = current_thread_info()->flags;
	KT_EXPECT_EQ(flags & _TIF_SYSCALL_TRACE, 0ul);
	char buf[TASK_COMM_LEN];
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(get_task_comm(buf, &init_task), buf);
	KT_EXPECT_STREQ(buf, "swapper");
}

KTEST(kernel_task, accessors_reach_the_current_records)
{
	task_struct *t = get_current();
	current_ptrace() = PT_PTRACED;
	KT_EXPECT_EQ(t->ptrace, PT_PTRACED);
	current_exit_code() = 0x57f;
	KT_EXPECT_EQ(t->exit_code, 0x57f);
	current_maj_flt()++;
	KT_EXPECT_EQ(t->maj_flt, 1ul);
	current_personality() = ADDR_COMPAT_LAYOUT;
	KT_EXPECT_EQ(t->personality, ADDR_COMPAT_LAYOUT);
	current_bad_uaddr() = 0x7ff0;
	KT_EXPECT_EQ(t->thread.cp0_baduaddr, 0x7ff0ul);
	/* The copy fix-ups in assembly read it through the task pointer at TASK_THREAD_BUADDR. */
	KT_EXPECT_EQ(*reinterpret_cast<unsigned long *>(reinterpret_cast<char *>(t) + TASK_THREAD_BUADDR), 0x7ff0ul);
	current_fault_error_code() = 1;
	KT_EXPECT_EQ(t->thread.error_code, 1ul);
	KT_EXPECT_EQ(current_fpu_context(), &t->thread.fpu);

	int before = current_thread_info()->preempt_count;
	preempt_count_add(HARDIRQ_OFFSET);
	KT_EXPECT_EQ(current_thread_info()->preempt_count, before + (int)HARDIRQ_OFFSET);
	KT_EXPECT_TRUE(in_irq());
	preempt_count_sub(HARDIRQ_OFFSET);
	KT_EXPECT_EQ(preempt_count(), (u32)before);
}

namespace {
/* The number of records from seq on that say text at level. */
int records_since(u64 seq, const char *text, u8 level)
{
	int n = 0;
	u32 idx = log_first_idx;
	for (u64 s = log_first_seq; s < log_next_seq; s++, idx = log_next(idx)) {
		const log_record *msg = log_from_idx(idx);
		if (s >= seq && msg->level == level && msg->text_len == strlen(text) &&
		    memcmp(log_text(msg), text, msg->text_len) == 0)
			n++;
	}
	return n;
}

/* The address-space cache as start-up's process caches make it. */
void make_mm_cache()
{
	if (!mm_cachep)
		mm_cachep = kmem_cache_create("mm_struct", sizeof(mm_struct), 32, 0, nullptr);
}
} // namespace

KTEST(kernel_task, mm_alloc_initialises_and_shares_the_kernel_half)
{
	make_mm_cache();
	KT_ASSERT_NOT_NULL(mm_cachep);
	task_struct *me = get_current();
	mm_struct *saved = me->mm;
	me->mm = nullptr; /* a creator without an address space: the default dump filter */
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	KT_EXPECT_EQ(mm->mm_users, 1);
	KT_EXPECT_EQ(mm->mm_count, 1);
	KT_EXPECT_EQ(mm->flags, 0x8cul);
	KT_EXPECT_EQ(mm->free_area_cache, 0x2AAA8000ul);
	KT_EXPECT_EQ(mm->cached_hole_size, ~0ul);
	KT_EXPECT_TRUE(list_empty(&mm->mmlist));
	KT_EXPECT_TRUE(list_empty(&mm->ioctx_list));
	KT_EXPECT_NULL(mm->mmap);
	KT_ASSERT_NOT_NULL(mm->pgd);
	KT_EXPECT_NE(mm->pgd, init_mm.pgd);
	KT_EXPECT_EQ(mm->pgd[0], init_mm.pgd[0]); /* empty slots point at the same invalid table */
	KT_EXPECT_MEMEQ(mm->pgd + 512, init_mm.pgd + 512, 2048);

	/* A copy inherits the creator's dumpable bits and filter, nothing above 0x1ff. */
	mm->flags = 0xffff;
	me->mm = mm;
	mm_struct *child = mm_alloc();
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(child->flags, 0x1fful);

	/* A kernel thread never lends its address space; a user task does, with a user count. */
	KT_EXPECT_NULL(get_task_mm(me)); /* the test's task is a kernel thread */
	me->flags &= ~PF_KTHREAD;
	KT_EXPECT_EQ(get_task_mm(me), mm);
	KT_EXPECT_EQ(mm->mm_users, 2);
	me->flags |= PF_KTHREAD;
	me->mm = saved;

	u64 seq = log_next_seq;
	char want[80], other[80];
	snprintf(want, sizeof(want), "BUG: Bad rss-counter state mm:%p idx:1 val:3", child);
	snprintf(other, sizeof(other), "BUG: Bad rss-counter state mm:%p idx:0 val:0", child);
	child->rss_stat[MM_ANONPAGES] = 3;
	__mmdrop(child);
	KT_EXPECT_EQ(records_since(seq, want, 1), 1);
	KT_EXPECT_EQ(records_since(seq, other, 1), 0);
	__mmdrop(mm);
}

KTEST(kernel_task, fatal_signal_needs_the_flag_and_sigkill)
{
	thread_info *ti = current_thread_info();
	task_struct *me = get_current();
	static const struct {
		bool flag;
		unsigned long set;
		bool want;
	} cases[] = {
		{ false, 0, false },
		{ true, 0, false },
		{ false, 1ul << 8, false },
		{ true, 1ul << 8, true },  /* SIGKILL is bit 8 */
		{ true, 1ul << 9, false }, /* signal 10 is not fatal here */
	};
	for (const auto &c : cases) {
		ti->flags = c.flag ? _TIF_SIGPENDING : 0;
		me->pending.signal.sig[0] = c.set;
		KT_EXPECT_EQ(fatal_signal_pending(me), c.want);
	}
	ti->flags = 0;
	me->pending.signal.sig[0] = 0;
}

KTEST(kernel_task, arch_dup_task_struct_copies_the_whole_record)
{
	static task_struct copy;
	init_task.thread.reg31 = 0x80001234;
	KT_EXPECT_EQ(arch_dup_task_struct(&copy, &init_task), 0);
	KT_EXPECT_MEMEQ(&copy, &init_task, sizeof(task_struct));
}

namespace {
struct jobctl_fixture {
	task_struct t;
	thread_info ti;
};
constinit int trapping_wakeups;
int count_wakeup(wait_queue_entry *, unsigned, int, void *)
{
	trapping_wakeups++;
	return 0;
}
} // namespace

KTEST(kernel_task, jobctl_set_refuses_dying_tasks_and_replaces_the_signal)
{
	static jobctl_fixture f;
	memset(&f, 0, sizeof(f));
	f.t.stack = &f.ti;
	KT_EXPECT_TRUE(task_set_jobctl_pending(&f.t, JOBCTL_STOP_PENDING | 19));
	KT_EXPECT_EQ(f.t.jobctl, 0x20013u);
	KT_EXPECT_TRUE(task_set_jobctl_pending(&f.t, JOBCTL_STOP_CONSUME | 20));
	KT_EXPECT_EQ(f.t.jobctl, 0x60014u);

	f.ti.flags = _TIF_SIGPENDING;
	f.t.pending.signal.sig[0] = 1ul << 8; /* SIGKILL */
	KT_EXPECT_FALSE(task_set_jobctl_pending(&f.t, JOBCTL_TRAP_STOP));
	KT_EXPECT_EQ(f.t.jobctl, 0x60014u);
	f.ti.flags = 0;
	f.t.pending.signal.sig[0] = 0;
	f.t.flags = PF_EXITING;
	KT_EXPECT_FALSE(task_set_jobctl_pending(&f.t, JOBCTL_TRAP_STOP | 5));
	KT_EXPECT_EQ(f.t.jobctl, 0x60014u);
}

KTEST(kernel_task, jobctl_clear_stop_takes_consume_and_dequeued_and_wakes_trapping_waiters)
{
	static jobctl_fixture f;
	memset(&f, 0, sizeof(f));
	f.t.stack = &f.ti;
	f.t.jobctl = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME | JOBCTL_STOP_DEQUEUED | JOBCTL_TRAP_STOP |
		     JOBCTL_TRAPPING | 19;
	static wait_queue_entry e;
	e.flags = 0;
	e.private_ = nullptr;
	e.func = count_wakeup;
	INIT_LIST_HEAD(&e.task_list);
	add_wait_queue(bit_waitqueue(&f.t.jobctl, JOBCTL_TRAPPING_BIT), &e);
	trapping_wakeups = 0;

	task_clear_jobctl_pending(&f.t, JOBCTL_STOP_PENDING);
	/* A trap bit is still pending: trapping stays and nobody is woken. */
	KT_EXPECT_EQ(f.t.jobctl, JOBCTL_TRAP_STOP | JOBCTL_TRAPPING | 19);
	KT_EXPECT_EQ(trapping_wakeups, 0);

	task_clear_jobctl_pending(&f.t, JOBCTL_TRAP_STOP);
	KT_EXPECT_EQ(f.t.jobctl, 19u);
	KT_EXPECT_EQ(trapping_wakeups, 1);
	remove_wait_queue(bit_waitqueue(&f.t.jobctl, JOBCTL_TRAPPING_BIT), &e);
}

/* The shared records: the boot task's pair, their reference counts, and the limits read through them. */
#include <qarno/signal.h>

KTEST(kernel_task_records, boot_task_points_at_its_static_pair)
{
	KT_ASSERT_EQ(init_task.signal, &init_signals);
	KT_ASSERT_EQ(init_task.sighand, &init_sighand);
	const group_signal_struct &s = init_signals;
	KT_EXPECT_EQ(s.sigcnt, 1);
	KT_EXPECT_EQ(s.live, 1);
	KT_EXPECT_EQ(s.nr_threads, 1);
	KT_EXPECT_EQ(s.curr_target, &init_task);
	KT_EXPECT_EQ(s.leader_pid, &init_struct_pid);
	KT_EXPECT_EQ(s.flags, 0u);
	KT_EXPECT_EQ(s.tty, nullptr);
	KT_EXPECT_TRUE(list_empty(&s.wait_chldexit.task_list));
	KT_EXPECT_TRUE(list_empty(&s.shared_pending.list));
	KT_EXPECT_TRUE(list_empty(&s.posix_timers));
	for (int i = 0; i < 3; i++)
		KT_EXPECT_TRUE(list_empty(&s.cpu_timers[i]));
	KT_EXPECT_FALSE(mutex_is_locked(&s.cred_guard_mutex));
	mutex_lock(&init_signals.cred_guard_mutex);
	KT_EXPECT_TRUE(mutex_is_locked(&s.cred_guard_mutex));
	mutex_unlock(&init_signals.cred_guard_mutex);

	KT_EXPECT_EQ(init_sighand.count, 2); /* process 1 shares the table */
	KT_EXPECT_TRUE(list_empty(&init_sighand.signalfd_wqh.task_list));
	static constexpr u32 zero[4] = {};
	for (int n = 0; n < _NSIG; n++) {
		const k_sigaction &ka = init_sighand.action[n];
		KT_EXPECT_EQ(ka.sa_handler, SIG_DFL);
		KT_EXPECT_EQ(ka.sa_flags, 0u);
		KT_EXPECT_MEMEQ(&ka.sa_mask, zero, sizeof(zero));
	}
	KT_EXPECT_EQ(sizeof(init_sighand.action) / sizeof(init_sighand.action[0]), 128u);
}

KTEST(kernel_task_records, boot_limits)
{
	static constexpr unsigned long I = 0x7fffffff;
	static constexpr struct { unsigned int r; unsigned long cur, max; } cases[] = {
		{ RLIMIT_CPU, I, I }, { RLIMIT_FSIZE, I, I }, { RLIMIT_DATA, I, I },
		{ RLIMIT_STACK, 8 * 1024 * 1024, I }, { RLIMIT_CORE, 0, I }, { RLIMIT_NOFILE, 1024, 4096 },
		{ RLIMIT_AS, I, I }, { RLIMIT_RSS, I, I }, { RLIMIT_MEMLOCK, 65536, 65536 },
		{ RLIMIT_LOCKS, I, I }, { RLIMIT_MSGQUEUE, 819200, 819200 }, { RLIMIT_NICE, 0, 0 },
		{ RLIMIT_RTPRIO, 0, 0 }, { RLIMIT_RTTIME, I, I },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(task_rlimit(&init_task, c.r), c.cur);
		KT_EXPECT_EQ(task_rlimit_max(&init_task, c.r), c.max);
	}
	KT_EXPECT_EQ(RLIM_NLIMITS, 16u);
	KT_EXPECT_EQ(current_stack_limit(), 8ul << 20);
}

KTEST(kernel_task_records, limits_are_read_through_the_group_record)
{
	/* Two groups: each task sees its own group's limits, and a change reaches every thread of the group. */
	static constinit group_signal_struct other = {};
	other.rlim[RLIMIT_NOFILE] = { 7, 9 };
	task_struct t1 = init_task, t2 = init_task;
	t2.signal = &other;
	KT_EXPECT_EQ(task_rlimit(&t1, RLIMIT_NOFILE), 1024ul);
	KT_EXPECT_EQ(task_rlimit(&t2, RLIMIT_NOFILE), 7ul);
	KT_EXPECT_EQ(task_rlimit_max(&t2, RLIMIT_NOFILE), 9ul);
	init_signals.rlim[RLIMIT_NOFILE].rlim_cur = 100;
	KT_EXPECT_EQ(task_rlimit(&t1, RLIMIT_NOFILE), 100ul);
	KT_EXPECT_EQ(task_rlimit(&init_task, RLIMIT_NOFILE), 100ul);

	/* The stack limit the address-space layout reads is the current group's RLIMIT_STACK, both ways. */
	task_struct *me = get_current();
	current_stack_limit() = RLIM_INFINITY;
	KT_EXPECT_EQ(task_rlimit(me, RLIMIT_STACK), RLIM_INFINITY);
	me->signal->rlim[RLIMIT_STACK].rlim_cur = 1ul << 20;
	KT_EXPECT_EQ(current_stack_limit(), 1ul << 20);
	KT_EXPECT_EQ(task_rlimit_max(me, RLIMIT_STACK), RLIM_INFINITY);
}

KTEST(kernel_task_records, sighand_ctor_readies_the_signalfd_queue)
{
	sighand *sh = static_cast<sighand *>(kmalloc(sizeof(sighand), GFP_KERNEL));
	KT_ASSERT_NOT_NULL(sh);
	memset(sh, 0xa5, sizeof(*sh));
	sighand_ctor(sh);
	KT_EXPECT_EQ(sh->signalfd_wqh.task_list.next, &sh->signalfd_wqh.task_list);
	KT_EXPECT_EQ(sh->signalfd_wqh.task_list.prev, &sh->signalfd_wqh.task_list);
	kfree(sh);
}

/*
 * The last reference frees, no earlier one does: the allocator hands the
 * most recently freed block of a size out first, so a freed record comes
 * straight back.
 */
KTEST(kernel_task_records, last_reference_frees_the_record)
{
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(sighand), 0, 0, sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(group_signal_struct), 0, 0, nullptr);
	KT_ASSERT_NOT_NULL(sighand_cachep);
	KT_ASSERT_NOT_NULL(signal_cachep);

	sighand *sh = static_cast<sighand *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(sh);
	KT_EXPECT_TRUE(list_empty(&sh->signalfd_wqh.task_list));
	sh->count = 2;
	__cleanup_sighand(sh);
	KT_EXPECT_EQ(sh->count, 1);
	void *probe = kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	KT_EXPECT_NE(probe, (void *)sh);
	kmem_cache_free(sighand_cachep, probe);
	__cleanup_sighand(sh);
	probe = kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	KT_EXPECT_EQ(probe, (void *)sh);

	group_signal_struct *sig = static_cast<group_signal_struct *>(kmem_cache_alloc(signal_cachep, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(sig);
	sig->sigcnt = 2;
	put_signal_struct(sig);
	KT_EXPECT_EQ(sig->sigcnt, 1);
	void *p2 = kmem_cache_alloc(signal_cachep, GFP_KERNEL);
	KT_EXPECT_NE(p2, (void *)sig);
	kmem_cache_free(signal_cachep, p2);
	put_signal_struct(sig);
	KT_EXPECT_EQ(kmem_cache_alloc(signal_cachep, GFP_KERNEL), (void *)sig);

	/* The boot records only count: their tasks never let go of them. */
	int users = init_sighand.count, groups = init_signals.sigcnt;
	init_sighand.count++;
	__cleanup_sighand(&init_sighand);
	KT_EXPECT_EQ(init_sighand.count, users);
	init_signals.sigcnt++;
	put_signal_struct(&init_signals);
	KT_EXPECT_EQ(init_signals.sigcnt, groups);
}
