/*
 * Read-copy update: grace periods end at a quiescent state of their
 * flavour, callbacks run in queue order from the software interrupt's
 * action (run here directly where the vector would), what the tick counts
 * as quiescent, the idle and interrupt nesting with its warnings.
 */
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/ktest.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "kernel/rcu.h"
#include "kernel/sched/sched.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/irqs_on.h"
#include "tests/kernel/settle.h"
#include "tests/ktest/exported.h"

namespace {

/* Callback records that note their tag in run order. */
struct item {
	rcu_callback rcu;
	char tag;
};

char ran[32];
int nr_ran;

void note(rcu_callback *head)
{
	item *it = container_of(head, item, rcu);
	if (nr_ran < (int)sizeof(ran) - 1)
		ran[nr_ran++] = it->tag;
	ran[nr_ran] = '\0';
}

/* The action as the vector runs it: in the software interrupt, interrupts on, where a callback's bottom-half section runs nothing nested. */
void softirq()
{
	kt_irqs_on irqs;
	preempt_count_add(SOFTIRQ_OFFSET);
	rcu_process_callbacks(nullptr);
	preempt_count_sub(SOFTIRQ_OFFSET);
}

/* Runs whatever earlier code left queued, then forgets it. */
void drain()
{
	rcu_sched_qs(0);
	softirq();
	nr_ran = 0;
	ran[0] = '\0';
}

bool empty(const rcu_ctrlblk &b)
{
	return !b.rcucblist && b.donetail == &b.rcucblist && b.curtail == &b.rcucblist;
}

} // namespace

KTEST(kernel_rcu, callbacks_run_in_order_only_after_a_quiescent_state)
{
	drain();
	item a = { {}, 'a' }, b = { {}, 'b' }, c = { {}, 'c' }, d = { {}, 'd' };
	call_rcu_sched(&a.rcu, note);
	call_rcu_sched(&b.rcu, note);
	call_rcu_sched(&c.rcu, note);
	softirq();
	KT_EXPECT_STREQ(ran, ""); /* no grace period yet */
	rcu_sched_qs(0);
	call_rcu_sched(&d.rcu, note); /* queued after the quiescent state */
	softirq();
	KT_EXPECT_STREQ(ran, "abc");
	KT_EXPECT_EQ(rcu_sched_ctrlblk.rcucblist, &d.rcu);
	KT_EXPECT_EQ(rcu_sched_ctrlblk.curtail, &d.rcu.next);
	KT_EXPECT_EQ(rcu_sched_ctrlblk.donetail, &rcu_sched_ctrlblk.rcucblist);
	softirq();
	KT_EXPECT_STREQ(ran, "abc");
	rcu_sched_qs(0);
	softirq();
	KT_EXPECT_STREQ(ran, "abcd");
	KT_EXPECT_TRUE(empty(rcu_sched_ctrlblk));
	KT_EXPECT_TRUE(empty(rcu_bh_ctrlblk));
}

namespace {
item requeued = { {}, 'r' };
void requeue(rcu_callback *head)
{
	note(head);
	call_rcu_sched(&requeued.rcu, note);
}
} // namespace

KTEST(kernel_rcu, a_callback_queued_by_a_callback_waits_for_another_quiescent_state)
{
	drain();
	item a = { {}, 'a' };
	call_rcu_sched(&a.rcu, requeue);
	rcu_sched_qs(0);
	softirq();
	KT_EXPECT_STREQ(ran, "a");
	softirq();
	KT_EXPECT_STREQ(ran, "a");
	rcu_sched_qs(0);
	softirq();
	KT_EXPECT_STREQ(ran, "ar");
}

KTEST(kernel_rcu, sched_callbacks_run_before_bh_ones_and_a_bh_state_is_bh_only)
{
	drain();
	item s1 = { {}, 's' }, b1 = { {}, 'b' }, s2 = { {}, 'S' }, b2 = { {}, 'B' };
	call_rcu_bh(&b1.rcu, note);
	call_rcu_sched(&s1.rcu, note);
	rcu_bh_qs(0);
	softirq();
	KT_EXPECT_STREQ(ran, "b");
	/* A sched quiescent state is a bh one too. */
	call_rcu_bh(&b2.rcu, note);
	call_rcu_sched(&s2.rcu, note);
	rcu_sched_qs(0);
	softirq();
	KT_EXPECT_STREQ(ran, "bsSB");
}

/* Either queue alone is enough for the sched state to act: an empty sched queue does not hide a bh one. */
KTEST(kernel_rcu, a_sched_state_moves_either_queue_alone)
{
	for (int bh = 0; bh < 2; bh++) {
		drain();
		item it = { {}, 'x' };
		if (bh)
			call_rcu_bh(&it.rcu, note);
		else
			call_rcu_sched(&it.rcu, note);
		rcu_sched_qs(0);
		softirq();
		KT_EXPECT_STREQ(ran, "x");
	}
}

KTEST(kernel_rcu, a_small_function_value_frees_the_enclosing_object)
{
	drain();
	char *obj = static_cast<char *>(kmalloc(40, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(obj);
	rcu_callback *head = reinterpret_cast<rcu_callback *>(obj + 16);
	call_rcu_sched(head, reinterpret_cast<void (*)(rcu_callback *)>(16ul));
	rcu_sched_qs(0);
	softirq();
	/* The allocator hands the freed object out again first. */
	void *again = kmalloc(40, GFP_KERNEL);
	KT_EXPECT_EQ(again, (void *)obj);
	kfree(again);
}

KTEST(kernel_rcu, the_tick_counts_user_mode_and_idle_as_quiescent_and_else_only_bh)
{
	static const struct {
		const char *what;
		int user;
		long long nesting;
		u32 softirq_count; /* added to the preemption count */
		bool sched_ready, bh_ready;
	} cases[] = {
		{ "user", 1, DYNTICK_TASK_EXIT_IDLE, 0, true, true },
		{ "user in a bh section", 1, DYNTICK_TASK_EXIT_IDLE, SOFTIRQ_DISABLE_OFFSET, true, true },
		{ "from idle", 0, 1, 0, true, true },
		{ "idle itself", 0, 0, 0, true, true },
		{ "kernel", 0, DYNTICK_TASK_EXIT_IDLE, 0, false, true },
		{ "kernel, nested interrupt", 0, 2, 0, false, true },
		{ "kernel in a bh section", 0, DYNTICK_TASK_EXIT_IDLE, SOFTIRQ_DISABLE_OFFSET, false, false },
		{ "kernel serving softirqs", 0, DYNTICK_TASK_EXIT_IDLE, SOFTIRQ_OFFSET, false, false },
	};
	long long saved = rcu_dynticks_nesting;
	for (const auto &c : cases) {
		drain();
		item s = { {}, 's' }, b = { {}, 'b' };
		call_rcu_sched(&s.rcu, note);
		call_rcu_bh(&b.rcu, note);
		rcu_dynticks_nesting = c.nesting;
		preempt_count_add(c.softirq_count);
		rcu_check_callbacks(0, c.user);
		preempt_count_sub(c.softirq_count);
		rcu_dynticks_nesting = saved;
		KT_EXPECT_EQ(rcu_sched_ctrlblk.donetail == rcu_sched_ctrlblk.curtail, c.sched_ready);
		KT_EXPECT_EQ(rcu_bh_ctrlblk.donetail == rcu_bh_ctrlblk.curtail, c.bh_ready);
		if (rcu_sched_ctrlblk.donetail == rcu_sched_ctrlblk.curtail) {
			/* Nothing was left pending behind the mark. */
			KT_EXPECT_EQ(rcu_sched_ctrlblk.donetail, &s.rcu.next);
		}
		drain();
	}
}

KTEST(kernel_rcu, idle_and_interrupt_nesting)
{
	/* As the idle task, number 0, makes the transitions. */
	pid_t saved_pid = get_current()->pid;
	get_current()->pid = 0;
	drain();
	KT_EXPECT_EQ(rcu_dynticks_nesting, 0x0140000000000000LL); /* the boot value */
	static const struct {
		const char *what;
		long long before;
		void (*step)();
		long long after;
		bool quiescent;
	} cases[] = {
		{ "enter idle from one task level", 0x0140000000000000LL, rcu_idle_enter, 0, true },
		{ "enter idle from two task levels", 0x0240000000000000LL, rcu_idle_enter, 0x0140000000000000LL, false },
		{ "enter idle in an interrupt", 0x0140000000000003LL, rcu_idle_enter, 0, true },
		{ "leave idle", 0, rcu_idle_exit, 0x0140000000000000LL, false },
		{ "leave idle nested", 0x0140000000000000LL, rcu_idle_exit, 0x0240000000000000LL, false },
		{ "leave idle with interrupts only", 5, rcu_idle_exit, 0x0140000000000000LL, false },
		{ "interrupt from idle", 0, rcu_irq_enter, 1, false },
		{ "its exit", 1, rcu_irq_exit, 0, true },
		{ "interrupt in a task", 0x0140000000000000LL, rcu_irq_enter, 0x0140000000000001LL, false },
		{ "its exit", 0x0140000000000001LL, rcu_irq_exit, 0x0140000000000000LL, false },
	};
	size_t mark = log_mark();
	for (const auto &c : cases) {
		item s = { {}, 's' };
		call_rcu_sched(&s.rcu, note);
		rcu_dynticks_nesting = c.before;
		c.step();
		KT_EXPECT_EQ(rcu_dynticks_nesting, c.after);
		KT_EXPECT_EQ(rcu_sched_ctrlblk.donetail == rcu_sched_ctrlblk.curtail, c.quiescent);
		rcu_dynticks_nesting = 0x0140000000000000LL;
		drain();
	}
	/* None of this is warned about. */
	KT_EXPECT_FALSE(logged_since(mark, "WARNING"));
	get_current()->pid = saved_pid;
}

KTEST(kernel_rcu, unbalanced_nesting_warns_once_per_place)
{
	kt_expect_warning("rcu_idle_enter");
	kt_expect_warning("rcu_irq_exit");
	kt_expect_warning("rcu_idle_exit");
	kt_expect_warning("rcu_irq_enter");
	static const struct {
		long long before;
		void (*step)();
		long long after;
		const char *warning;
	} cases[] = {
		{ 0, rcu_idle_enter, -0x0100000000000000LL,
		  "WARNING: at /usr/src/kernel/kernel/rcutiny:93 " },
		{ 0, rcu_irq_exit, -1, "WARNING: at /usr/src/kernel/kernel/rcutiny:114 " },
		/* -1 has every task-level bit: one more level is added. */
		{ -1, rcu_idle_exit, 0x00ffffffffffffffLL, "WARNING: at /usr/src/kernel/kernel/rcutiny:151 " },
		{ -1, rcu_irq_enter, 0, "WARNING: at /usr/src/kernel/kernel/rcutiny:172 " },
	};
	for (const auto &c : cases) {
		for (int round = 0; round < 2; round++) {
			rcu_dynticks_nesting = c.before;
			size_t mark = log_mark();
			c.step();
			KT_EXPECT_EQ(rcu_dynticks_nesting, c.after);
			KT_EXPECT_EQ(logged_since(mark, c.warning), round == 0);
		}
	}
	rcu_dynticks_nesting = 0x0140000000000000LL;
}

KTEST(kernel_rcu, idle_entered_or_left_by_another_task_is_reported_once)
{
	kt_expect_warning("check_idle_task");
	task_struct *cur = get_current();
	pid_t saved_pid = cur->pid;
	char saved_comm[sizeof(cur->comm)];
	memcpy(saved_comm, cur->comm, sizeof(saved_comm));
	static task_struct fake_idle;
	fake_idle.pid = 0;
	strlcpy(fake_idle.comm, "swapper", sizeof(fake_idle.comm));
	task_struct *saved_idle = this_rq()->idle;
	this_rq()->idle = &fake_idle;
	cur->pid = 42;
	strlcpy(cur->comm, "worker", sizeof(cur->comm));

	drain();
	static const struct {
		long long before;
		void (*step)();
		const char *warning;
		bool quiescent;
	} cases[] = {
		{ 0x0140000000000000LL, rcu_idle_enter, "WARNING: at /usr/src/kernel/kernel/rcutiny:74 ", true },
		{ 0, rcu_idle_exit, "WARNING: at /usr/src/kernel/kernel/rcutiny:135 ", false },
	};
	for (const auto &c : cases) {
		for (int round = 0; round < 2; round++) {
			item s = { {}, 's' };
			call_rcu_sched(&s.rcu, note);
			rcu_dynticks_nesting = c.before;
			size_t mark = log_mark();
			c.step();
			KT_EXPECT_EQ(logged_since(mark, c.warning), round == 0);
			KT_EXPECT_EQ(logged_since(mark, "Current pid: 42 comm: worker / Idle pid: 0 comm: swapper"),
				     round == 0);
			/* Entering idle is still a quiescent state. */
			KT_EXPECT_EQ(rcu_sched_ctrlblk.donetail == &s.rcu.next, c.quiescent);
			/* Back in the task before the vector runs: an interrupt meanwhile must not find the task idle. */
			rcu_dynticks_nesting = 0x0140000000000000LL;
			drain();
		}
	}

	cur->pid = saved_pid;
	memcpy(cur->comm, saved_comm, sizeof(saved_comm));
	this_rq()->idle = saved_idle;
	rcu_dynticks_nesting = 0x0140000000000000LL;
	drain();
}

/* Start-up's early call marked the scheduler active: a quiescent state raises the vector, which runs the callbacks. */
KTEST(kernel_rcu, start_up_marks_the_scheduler_active)
{
	KT_EXPECT_EQ(rcu_scheduler_fully_active, 1);
	drain();
	set_softirq_pending(local_softirq_pending() & ~(1u << RCU_SOFTIRQ));
	item a = { {}, 'a' };
	call_rcu_sched(&a.rcu, note);
	rcu_sched_qs(0);
	KT_EXPECT_TRUE(local_softirq_pending() & (1u << RCU_SOFTIRQ));
	do_softirq();
	KT_EXPECT_STREQ(ran, "a");
	KT_EXPECT_FALSE(local_softirq_pending() & (1u << RCU_SOFTIRQ));
}

KTEST(kernel_rcu, synchronize_sched_only_offers_to_reschedule)
{
	sleept::settle(); /* start-up's threads sleep again */
	drain();
	item a = { {}, 'a' };
	call_rcu_sched(&a.rcu, note);
	synchronize_sched(); /* nothing else is runnable: no switch, no quiescent state */
	KT_EXPECT_EQ(rcu_sched_ctrlblk.donetail, &rcu_sched_ctrlblk.rcucblist);
	softirq();
	KT_EXPECT_STREQ(ran, "");
	drain();
}

/* Drivers with lock-free lookups free after the readers. */
KTEST(kernel_rcu, queueing_and_waiting_are_exported)
{
	static const offered_symbol calls[] = { OFFERED(call_rcu_sched), OFFERED(call_rcu_bh), OFFERED(synchronize_sched) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
