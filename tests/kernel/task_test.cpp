/*
 * The task records: the boot task as start-up finds it, current from the
 * thread record at the base of the stack block, and the current task's
 * fields behind the accessors other layers use.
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
#include "../../kernel/printk-internal.h"

KTEST(kernel_task, current_is_the_task_of_the_thread_record_at_the_stack_base)
{
	thread_info *ti = current_thread_info();
	KT_EXPECT_EQ(ti, &init_thread_union.info);
	KT_EXPECT_EQ((uintptr_t)ti % THREAD_SIZE, 0u);
	KT_EXPECT_EQ(*reinterpret_cast<task_struct **>(ti), &init_task); /* the first word */
	KT_EXPECT_EQ(get_current(), &init_task);
	KT_EXPECT_EQ(init_task.stack, (void *)ti);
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
	KT_EXPECT_EQ(t.active_mm, &init_mm);
	KT_EXPECT_EQ(t.cred, &init_cred);
	KT_EXPECT_TRUE(list_empty(&t.tasks));
	KT_EXPECT_TRUE(list_empty(&t.children));
	KT_EXPECT_TRUE(list_empty(&t.pending.list));
	for (int type = 0; type < PIDTYPE_MAX; type++) {
		KT_EXPECT_EQ(t.pids[type].pid, &init_struct_pid);
		KT_EXPECT_TRUE(hlist_unhashed(&t.pids[type].node));
	}
	KT_EXPECT_EQ(pid_nr(&init_struct_pid), 0);
	KT_EXPECT_EQ(task_active_pid_ns(&init_task), &init_pid_ns);
	KT_EXPECT_EQ(init_pid_ns.child_reaper, &init_task);
	unsigned long flags = current_thread_info()->flags;
	KT_EXPECT_EQ(flags & (_TIF_NEED_RESCHED | _TIF_SYSCALL_TRACE), 0ul);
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
	mm_struct *saved = init_task.mm;
	init_task.mm = nullptr; /* a creator without an address space: the default dump filter */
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
	init_task.mm = mm;
	mm_struct *child = mm_alloc();
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(child->flags, 0x1fful);

	/* A kernel thread never lends its address space; a user task does, with a user count. */
	KT_EXPECT_NULL(get_task_mm(&init_task)); /* the boot task is a kernel thread */
	init_task.flags &= ~PF_KTHREAD;
	KT_EXPECT_EQ(get_task_mm(&init_task), mm);
	KT_EXPECT_EQ(mm->mm_users, 2);
	init_task.flags |= PF_KTHREAD;
	init_task.mm = saved;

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
		init_task.pending.signal.sig[0] = c.set;
		KT_EXPECT_EQ(fatal_signal_pending(&init_task), c.want);
	}
	ti->flags = 0;
	init_task.pending.signal.sig[0] = 0;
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
