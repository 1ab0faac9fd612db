/*
 * Software interrupts, bottom halves, tasklets and the hand-over to
 * ksoftirqd, the per-processor thread spawn_ksoftirqd registers: it
 * sleeps until the should-run test is true, then calls the thread
 * function.
 */
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/smpboot.h>
#include <qarno/timekeeping.h>
/* Exact ticks driven by hand and spans of minutes: the simulation's virtual clock, so hosted only. */
#include "sim/sim.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/kernel/time/tick_fixture.h"
#include "sleep_fixture.h"
#include "softirq_fixture.h"

using namespace sleept;
using namespace softirqt;

KTEST(kernel_softirq, vector_names_in_vector_order)
{
	static const char *const want[NR_SOFTIRQS] = {
		"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "BLOCK_IOPOLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
	};
	for (int i = 0; i < NR_SOFTIRQS; i++)
		KT_EXPECT_STREQ(softirq_to_name[i], want[i]);
}

KTEST(kernel_softirq, pending_vectors_run_lowest_first_counted_without_the_memory_reserves)
{
	setup();
	open_softirq(9, action_9);
	open_softirq(1, action_1);
	unsigned int before[3] = { kstat_softirqs_cpu(1, 0), kstat_softirqs_cpu(3, 0), kstat_softirqs_cpu(9, 0) };
	static unsigned int flags_seen;
	open_softirq(NET_RX_SOFTIRQ, [](softirq_action *) {
		record(3);
		flags_seen = get_current()->flags;
		KT_EXPECT_EQ(preempt_count(), SOFTIRQ_OFFSET);
		KT_EXPECT_FALSE(arch_irqs_disabled());
	});
	unsigned long flags = local_irq_save();
	__raise_softirq_irqoff(RCU_SOFTIRQ);
	__raise_softirq_irqoff(NET_RX_SOFTIRQ);
	__raise_softirq_irqoff(TIMER_SOFTIRQ);
	local_irq_restore(flags);
	KT_EXPECT_EQ(pending(), 0x20au);
	KT_EXPECT_EQ(nevents, 0);

	get_current()->flags |= PF_MEMALLOC;
	do_softirq();
	KT_ASSERT_EQ(nevents, 3);
	KT_EXPECT_EQ(events[0], 1);
	KT_EXPECT_EQ(events[1], 3);
	KT_EXPECT_EQ(events[2], 9);
	KT_EXPECT_EQ(flags_seen & PF_MEMALLOC, 0u);
	KT_EXPECT_EQ(get_current()->flags & PF_MEMALLOC, PF_MEMALLOC);
	get_current()->flags &= ~PF_MEMALLOC;
	KT_EXPECT_EQ(kstat_softirqs_cpu(1, 0), before[0] + 1);
	KT_EXPECT_EQ(kstat_softirqs_cpu(3, 0), before[1] + 1);
	KT_EXPECT_EQ(kstat_softirqs_cpu(9, 0), before[2] + 1);
	KT_EXPECT_EQ(pending(), 0u);
	KT_EXPECT_EQ(preempt_count(), 0u);
	KT_EXPECT_FALSE(softirqd_woken());

	/* In interrupt context do_softirq leaves the work for the end of that context. */
	nevents = 0;
	local_bh_disable();
	raise_softirq(TIMER_SOFTIRQ);
	do_softirq();
	KT_EXPECT_EQ(nevents, 0);
	local_bh_enable();
	KT_EXPECT_EQ(nevents, 1);
}

KTEST(kernel_softirq, a_raise_wakes_ksoftirqd_only_outside_interrupt_context)
{
	setup();
	open_softirq(TIMER_SOFTIRQ, action_1);

	/* From a hard interrupt: nobody is woken, irq_exit runs the vector. */
	unsigned long flags = local_irq_save();
	irq_enter();
	raise_softirq(TIMER_SOFTIRQ);
	KT_EXPECT_FALSE(softirqd_woken());
	KT_EXPECT_EQ(nevents, 0);
	irq_exit();
	local_irq_restore(flags);
	KT_EXPECT_EQ(nevents, 1);
	KT_EXPECT_FALSE(softirqd_woken());
	KT_EXPECT_EQ(preempt_count(), 0u);

	/* With bottom halves disabled: no wake either; the enable runs it. */
	local_bh_disable();
	raise_softirq(TIMER_SOFTIRQ);
	KT_EXPECT_FALSE(softirqd_woken());
	local_bh_enable();
	KT_EXPECT_EQ(nevents, 2);

	/* From process context: ksoftirqd is woken and runs it. */
	raise_softirq(TIMER_SOFTIRQ);
	KT_EXPECT_TRUE(softirqd_woken());
	KT_EXPECT_EQ(nevents, 2);
	settle();
	KT_EXPECT_EQ(nevents, 3);
	KT_EXPECT_EQ(softirqd_runs, 1);
	KT_EXPECT_FALSE(softirqd_woken());
	KT_EXPECT_EQ(pending(), 0u);
}

KTEST(kernel_softirq, only_the_outermost_irq_exit_runs_softirqs_and_forced_threads_hand_them_over)
{
	setup();
	open_softirq(NET_TX_SOFTIRQ, action_1);
	unsigned long flags = local_irq_save();
	irq_enter();
	irq_enter();
	KT_EXPECT_EQ(preempt_count(), 2 * HARDIRQ_OFFSET);
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
	irq_exit();
	KT_EXPECT_EQ(nevents, 0);
	irq_exit();
	KT_EXPECT_EQ(nevents, 1);
	KT_EXPECT_TRUE(arch_irqs_disabled());

	/* With forced handler threads irq_exit wakes ksoftirqd instead. */
	force_irqthreads = true;
	irq_enter();
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
	irq_exit();
	local_irq_restore(flags);
	KT_EXPECT_EQ(nevents, 1);
	KT_EXPECT_TRUE(softirqd_woken());
	KT_EXPECT_EQ(pending(), 1u << NET_TX_SOFTIRQ);
	settle();
	KT_EXPECT_EQ(nevents, 2);
	KT_EXPECT_EQ(softirqd_runs, 1);
}

namespace {

/* Re-raises itself on every run; may move the clock or ask for a reschedule on one run. */
struct reraise_case {
	const char *what;
	int jiffies_at;     /* run after which jiffies moves (0: never) */
	unsigned long step; /* by this much (every run from jiffies_at on when every_run) */
	bool every_run;
	int resched_at;     /* run during which a reschedule becomes due (0: never) */
	int want_runs;
};
const reraise_case *cur_case;
int reraise_runs;

void reraise_action(softirq_action *)
{
	reraise_runs++;
	if (cur_case->jiffies_at && (reraise_runs == cur_case->jiffies_at ||
				     (cur_case->every_run && reraise_runs > cur_case->jiffies_at)))
		jiffies_64 = jiffies_64 + cur_case->step;
	if (reraise_runs == cur_case->resched_at)
		set_bit(TIF_NEED_RESCHED, &current_thread_info()->flags);
	raise_softirq(NET_RX_SOFTIRQ);
}

} // namespace

KTEST(kernel_softirq, a_self_raising_vector_runs_at_most_ten_passes_then_goes_to_ksoftirqd)
{
	static const reraise_case cases[] = {
		{ "no limit but the count", 0, 0, false, 0, 10 },
		{ "2 jiffies pass at the 3rd run", 3, 2, false, 0, 3 },
		{ "1 jiffy every run", 1, 1, true, 0, 2 },
		{ "1 jiffy once", 1, 1, false, 0, 10 },
		{ "reschedule due at the 4th run", 0, 0, false, 4, 4 },
	};
	for (const reraise_case &c : cases) {
		setup();
		cur_case = &c;
		reraise_runs = 0;
		open_softirq(NET_RX_SOFTIRQ, reraise_action);
		unsigned long flags = local_irq_save();
		__raise_softirq_irqoff(NET_RX_SOFTIRQ);
		local_irq_restore(flags);
		do_softirq();
		KT_EXPECT_EQ(reraise_runs, c.want_runs);
		if (reraise_runs != c.want_runs)
			printk("case: %s\n", c.what);
		/* The rest is left to ksoftirqd. */
		KT_EXPECT_TRUE(softirqd_woken());
		KT_EXPECT_EQ(pending(), 1u << NET_RX_SOFTIRQ);
		KT_EXPECT_EQ(preempt_count(), 0u);
		open_softirq(NET_RX_SOFTIRQ, action_3);
		clear_bit(TIF_NEED_RESCHED, &current_thread_info()->flags);
		settle();
		KT_EXPECT_EQ(softirqd_runs, 1);
		KT_EXPECT_EQ(nevents, 1);
	}
}

KTEST(kernel_softirq, local_bh_enable_runs_what_became_pending_at_the_outermost_enable)
{
	setup();
	open_softirq(NET_RX_SOFTIRQ, action_3);
	local_bh_disable();
	local_bh_disable();
	KT_EXPECT_EQ(preempt_count(), 2 * SOFTIRQ_DISABLE_OFFSET);
	raise_softirq(NET_RX_SOFTIRQ);
	local_bh_enable();
	KT_EXPECT_EQ(nevents, 0);
	KT_EXPECT_EQ(preempt_count(), SOFTIRQ_DISABLE_OFFSET);
	local_bh_enable();
	KT_EXPECT_EQ(nevents, 1);
	KT_EXPECT_EQ(preempt_count(), 0u);
	KT_EXPECT_EQ(pending(), 0u);
	KT_EXPECT_FALSE(softirqd_woken());
}

KTEST(kernel_softirq, enabling_bottom_halves_from_the_wrong_context_warns_once_and_still_counts)
{
	kt_expect_warning("local_bh_enable_ip");
	kt_expect_warning("kernel/softirq.cpp");
	setup();
	size_t mark = log_mark();
	/* Interrupts masked: a warning, and the enable goes on as usual. */
	open_softirq(NET_RX_SOFTIRQ, action_3);
	local_bh_disable();
	unsigned long flags = local_irq_save();
	raise_softirq_irqoff(NET_RX_SOFTIRQ);
	local_bh_enable();
	KT_EXPECT_EQ(preempt_count(), 0u);
	KT_EXPECT_EQ(nevents, 1);
	KT_EXPECT_TRUE(arch_irqs_disabled());
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/softirq.cpp:"));
	/* Once only. */
	size_t mark2 = log_mark();
	local_bh_disable();
	local_bh_enable();
	KT_EXPECT_FALSE(logged_since(mark2, "WARNING"));
	local_irq_restore(flags);

	/* The plain form with interrupts enabled: a warning, the count drops, nothing runs. */
	size_t mark3 = log_mark();
	local_bh_disable();
	raise_softirq(NET_RX_SOFTIRQ);
	_local_bh_enable();
	KT_EXPECT_EQ(preempt_count(), 0u);
	KT_EXPECT_TRUE(logged_since(mark3, "WARNING: at /usr/src/kernel/kernel/softirq.cpp:"));
	KT_EXPECT_EQ(nevents, 1);
	do_softirq();
	KT_EXPECT_EQ(nevents, 2);
}

namespace {

void leaks_a_count(softirq_action *) { preempt_count_add(1); }

} // namespace

KTEST(kernel_softirq, an_action_that_changes_the_preemption_count_is_reported_by_name_and_repaired)
{
	setup();
	open_softirq(NET_RX_SOFTIRQ, leaks_a_count);
	unsigned long flags = local_irq_save();
	__raise_softirq_irqoff(NET_RX_SOFTIRQ);
	local_irq_restore(flags);
	u64 mark = ring_mark();
	do_softirq();
	KT_EXPECT_EQ(preempt_count(), 0u);
	char want[128];
	snprintf(want, sizeof(want), "huh, entered softirq 3 NET_RX %p preempt_count 00000100, exited with 00000101?\n",
		 reinterpret_cast<void *>(leaks_a_count));
	size_t n;
	KT_EXPECT_STREQ(ring_text_since(mark, &n), want);
	KT_EXPECT_EQ(newest_level(), 3u);
}

/* Tasklets. */


KTEST(kernel_softirq, a_tasklet_scheduled_twice_runs_once_with_its_data)
{
	setup();
	ts = {};
	tasklet t;
	tasklet_init(&t, tasklet_fn, 0x51);
	KT_EXPECT_EQ(t.state, 0ul);
	KT_EXPECT_EQ(t.count, 0);
	local_bh_disable();
	tasklet_schedule(&t);
	tasklet_schedule(&t);
	KT_EXPECT_EQ(t.state, 1ul << TASKLET_STATE_SCHED);
	KT_EXPECT_EQ(pending(), 1u << TASKLET_SOFTIRQ);
	KT_EXPECT_FALSE(softirqd_woken());
	local_bh_enable();
	KT_EXPECT_EQ(ts.runs[1], 1);
	KT_EXPECT_EQ(ts.data_seen, 0x51ul);
	KT_EXPECT_EQ(t.state, 0ul);

	/* Scheduled from process context it wakes ksoftirqd, which runs it. */
	tasklet_schedule(&t);
	KT_EXPECT_TRUE(softirqd_woken());
	settle();
	KT_EXPECT_EQ(ts.runs[1], 2);
	KT_EXPECT_EQ(softirqd_runs, 1);
}

KTEST(kernel_softirq, a_disabled_tasklet_stays_queued_and_runs_after_it_is_enabled)
{
	setup();
	ts = {};
	DECLARE_TASKLET_DISABLED(t, tasklet_fn, 2);
	KT_EXPECT_EQ(t.count, 1);
	local_bh_disable();
	tasklet_schedule(&t);
	local_bh_enable();
	/* Each pass put it back on the list and marked the vector: ten passes, then ksoftirqd. */
	KT_EXPECT_EQ(ts.runs[2], 0);
	KT_EXPECT_EQ(t.state, 1ul << TASKLET_STATE_SCHED);
	KT_EXPECT_EQ(pending(), 1u << TASKLET_SOFTIRQ);
	KT_EXPECT_TRUE(softirqd_woken());
	unsigned long flags = local_irq_save();
	set_softirq_pending(0);
	local_irq_restore(flags);
	settle();

	/* Enabling alone runs nothing; the next run of the vector does. */
	tasklet_enable(&t);
	KT_EXPECT_EQ(ts.runs[2], 0);
	local_bh_disable();
	raise_softirq(TASKLET_SOFTIRQ);
	local_bh_enable();
	KT_EXPECT_EQ(ts.runs[2], 1);
	KT_EXPECT_EQ(t.state, 0ul);
	KT_EXPECT_EQ(pending(), 0u);

	/* Disable and enable nest. */
	tasklet_disable(&t);
	tasklet_disable(&t);
	tasklet_enable(&t);
	KT_EXPECT_EQ(t.count, 1);
	tasklet_enable(&t);
	KT_EXPECT_EQ(t.count, 0);
}

KTEST(kernel_softirq, tasklets_run_high_priority_first_then_in_queue_order)
{
	setup();
	ts = {};
	tasklet a, b, hi, first;
	tasklet_init(&a, tasklet_fn, 10);
	tasklet_init(&b, tasklet_fn, 11);
	tasklet_init(&hi, tasklet_fn, 20);
	tasklet_init(&first, tasklet_fn, 21);
	local_bh_disable();
	tasklet_schedule(&a);
	tasklet_schedule(&b);
	/* Put first on the empty high-priority list, then append another behind it. */
	unsigned long flags = local_irq_save();
	tasklet_hi_schedule_first(&first);
	local_irq_restore(flags);
	tasklet_hi_schedule(&hi);
	KT_EXPECT_EQ(pending(), (1u << HI_SOFTIRQ) | (1u << TASKLET_SOFTIRQ));
	local_bh_enable();
	KT_ASSERT_EQ(nevents, 4);
	KT_EXPECT_EQ(events[0], 21);
	KT_EXPECT_EQ(events[1], 20);
	KT_EXPECT_EQ(events[2], 10);
	KT_EXPECT_EQ(events[3], 11);

	/* In front of a queued one, first goes first. */
	nevents = 0;
	local_bh_disable();
	tasklet_hi_schedule(&hi);
	flags = local_irq_save();
	tasklet_hi_schedule_first(&first);
	local_irq_restore(flags);
	local_bh_enable();
	KT_ASSERT_EQ(nevents, 2);
	KT_EXPECT_EQ(events[0], 21);
	KT_EXPECT_EQ(events[1], 20);
}

KTEST(kernel_softirq, a_tasklet_may_schedule_itself_from_its_function)
{
	setup();
	static tasklet self;
	static int self_runs;
	self_runs = 0;
	tasklet_init(&self, [](unsigned long) {
		if (++self_runs < 3)
			tasklet_schedule(&self);
	}, 0);
	local_bh_disable();
	tasklet_schedule(&self);
	local_bh_enable();
	KT_EXPECT_EQ(self_runs, 3);
	KT_EXPECT_EQ(self.state, 0ul);
	KT_EXPECT_FALSE(softirqd_woken());
}

namespace {

tasklet victim;
int order, victim_ran_at, kill_returned_at;

long killer(void *)
{
	/* Wakes ksoftirqd, which cannot run before this thread yields. */
	raise_softirq(TASKLET_SOFTIRQ);
	tasklet_kill(&victim);
	kill_returned_at = ++order;
	return 0;
}

} // namespace

KTEST(kernel_softirq, tasklet_kill_waits_for_a_queued_tasklet_and_leaves_it_idle)
{
	setup();
	tasklet_init(&victim, [](unsigned long) { victim_ran_at = ++order; }, 0);
	/* Queued without waking anybody. */
	local_bh_disable();
	tasklet_schedule(&victim);
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
	KT_EXPECT_FALSE(softirqd_woken());

	thread *k = spawn(killer);
	KT_EXPECT_TRUE(k->done);
	KT_EXPECT_EQ(victim_ran_at, 1);
	KT_EXPECT_EQ(kill_returned_at, 2);
	KT_EXPECT_EQ(victim.state, 0ul);

	/* Killing an idle tasklet returns at once, and it can be scheduled again. */
	tasklet_kill(&victim);
	KT_EXPECT_EQ(victim.state, 0ul);
	local_bh_disable();
	tasklet_schedule(&victim);
	local_bh_enable();
	KT_EXPECT_EQ(victim_ran_at, 3);
}

KTEST(kernel_softirq, tasklet_kill_in_interrupt_context_says_so_and_goes_on)
{
	setup();
	tasklet t;
	tasklet_init(&t, tasklet_fn, 0);
	u64 mark = ring_mark();
	local_bh_disable();
	tasklet_kill(&t);
	local_bh_enable();
	size_t n;
	KT_EXPECT_STREQ(ring_text_since(mark, &n), "Attempt to kill tasklet from interrupt\n");
	KT_EXPECT_EQ(newest_level(), 4u);
	KT_EXPECT_EQ(t.state, 0ul);
}

KTEST(kernel_softirq, remote_requests_queue_in_order_and_raise_only_on_an_empty_list)
{
	setup();
	call_single_data a = {}, b = {};
	local_bh_disable();
	send_remote_softirq(&a, 0, BLOCK_SOFTIRQ);
	KT_EXPECT_EQ(pending(), 1u << BLOCK_SOFTIRQ);
	unsigned long flags = local_irq_save();
	set_softirq_pending(0);
	__send_remote_softirq(&b, 0, 0, BLOCK_SOFTIRQ);
	local_irq_restore(flags);
	KT_EXPECT_EQ(pending(), 0u);
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
	list_head *l = &softirq_work_list[BLOCK_SOFTIRQ];
	KT_EXPECT_EQ(l->next, &a.list);
	KT_EXPECT_EQ(a.list.next, &b.list);
	KT_EXPECT_EQ(b.list.next, l);
}

namespace {

struct timer_run {
	ktime_t at;
	bool in_hardirq, in_softirq;
};
timer_run timer_runs[4];
int ntimer_runs;

/* Runs twice, 5 ms apart, then stops. */
hrtimer_restart twice_5ms_apart(hrtimer *t)
{
	ktime_t now = ktime_get();
	if (ntimer_runs < 4)
		timer_runs[ntimer_runs] = { now, in_irq() != 0, in_softirq() != 0 };
	if (++ntimer_runs == 2)
		return HRTIMER_NORESTART;
	hrtimer_forward(t, now, ktime_set(0, 5000000));
	return HRTIMER_RESTART;
}

} // namespace

/*
 * A timer tasklet: its expiry in the tick's hard interrupt schedules the
 * high-priority tasklet, which runs the function in the software
 * interrupt and restarts the timer at its soft expiry with its slack.
 */
KTEST(kernel_softirq, a_timer_tasklet_runs_in_the_software_interrupt_and_restarts_with_its_slack)
{
	static tasklet_hrtimer tt;
	tasklet_hrtimer_init(&tt, twice_5ms_apart, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	KT_EXPECT_EQ(tt.function, twice_5ms_apart);
	KT_EXPECT_EQ(tt.tasklet.data, (unsigned long)&tt);
	ntimer_runs = 0;
	/* The jiffies clock in low resolution: time in whole ticks, soft expiry 3 ms on, hard 3.5 ms. */
	tickt::periodic_tick_on_jiffies();
	ktime_t start = ktime_get();
	hrtimer_start_range_ns(&tt.timer, ktime_set(0, 3000000), 500000, HRTIMER_MODE_REL);
	for (int i = 0; i < 20 && ntimer_runs < 2; i++)
		tickt::next_tick();
	KT_ASSERT_EQ(ntimer_runs, 2);
	/* The low-resolution run takes a timer at the first tick past its hard expiry. */
	KT_EXPECT_EQ(timer_runs[0].at, ktime_add(start, ktime_set(0, 4000000)));
	KT_EXPECT_FALSE(timer_runs[0].in_hardirq);
	KT_EXPECT_TRUE(timer_runs[0].in_softirq);
	/* Forwarded to 8 ms and restarted there, still with 0.5 ms of slack. */
	KT_EXPECT_EQ(timer_runs[1].at, ktime_add(start, ktime_set(0, 9000000)));
	KT_EXPECT_FALSE(hrtimer_active(&tt.timer));
	KT_EXPECT_EQ(tt.tasklet.state, 0ul);
}

/* A driver module's handler defers its work through these. */
KTEST(kernel_softirq, what_drivers_defer_work_with_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(tasklet_init),         OFFERED(__tasklet_schedule),   OFFERED(__tasklet_hi_schedule),
		OFFERED(__tasklet_hi_schedule_first), OFFERED(tasklet_kill),  OFFERED(tasklet_disable_nosync),
		OFFERED(tasklet_enable),       OFFERED(tasklet_hrtimer_init), OFFERED(local_bh_disable),
		OFFERED(local_bh_enable),      OFFERED(local_bh_enable_ip),   OFFERED(raise_softirq),
		OFFERED(raise_softirq_irqoff), OFFERED(irq_stat),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
