/*
 * The timer wheel: where timers are placed, how they cascade down to
 * their jiffy, the order they run in, slack and rounding, the tick's hook,
 * a timer across the jiffies wrap under the running tick, and the
 * millisecond sleeps (with kernel threads under the real scheduler,
 * sleep_fixture.h). Misuse, which stops the machine, is in
 * timer_stop_test.cpp.
 */
#include <qarno/delay.h>
#include <qarno/hardirq.h>
#include <qarno/hrtimer.h>
#include <qarno/interrupt.h>
#include <qarno/irq_work.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>
#include <asm/mipsregs.h>
/* Exact ticks driven by hand and spans of minutes: the simulation's virtual clock, so hosted only. */
#include "sim/sim.h"
#include "sleep_fixture.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/kernel/time/tick_fixture.h"

namespace {

/* jiffies moves forward (never back) until its low word is j. */
void advance_to(unsigned long j) { jiffies_64 = jiffies_64 + (u32)(j - jiffies); }

/* An empty wheel whose clock is j. */
void wheel_at(unsigned long j)
{
	advance_to(j);
	init_timers();
}

/* The TIMER software interrupt at jiffies j, run as an interrupt's end runs it. */
void run_to(unsigned long j)
{
	advance_to(j);
	guard<irqsave> g;
	irq_enter();
	__raise_softirq_irqoff(TIMER_SOFTIRQ);
	irq_exit();
}

/* The array (1 to 5) and slot that hold a pending timer; 0 when none does. */
struct place {
	int level;
	int slot;
};
place where(const timer_list *t)
{
	tvec_base *b = &boot_tvec_bases;
	struct arr {
		list_head *v;
		int n;
	} arrs[] = { { b->tv1, TVR_SIZE }, { b->tv2, TVN_SIZE }, { b->tv3, TVN_SIZE }, { b->tv4, TVN_SIZE }, { b->tv5, TVN_SIZE } };
	if (!timer_pending(t))
		return { 0, 0 };
	for (const list_head *pos = t->entry.next; pos != &t->entry; pos = pos->next) {
		for (int l = 0; l < 5; l++) {
			if (pos >= arrs[l].v && pos < arrs[l].v + arrs[l].n)
				return { l + 1, (int)(pos - arrs[l].v) };
		}
	}
	return { 0, 0 };
}

/* Callbacks record who ran, in order, and at which jiffies. */
int nruns;
unsigned long ran[16], ran_at[16];
bool ran_irqs_off[16];
void record(unsigned long data)
{
	if (nruns < 16) {
		ran[nruns] = data;
		ran_at[nruns] = jiffies;
		ran_irqs_off[nruns] = irqs_disabled();
	}
	nruns++;
}

void arm(timer_list *t, unsigned long expires, unsigned long data, unsigned flags = 0)
{
	init_timer_key(t, flags, nullptr, nullptr);
	t->function = record;
	t->data = data;
	mod_timer_pinned(t, expires);
}

} // namespace

KTEST(kernel_timer, placement_by_distance_from_the_wheel_clock)
{
	constexpr unsigned long T = 0x12345678;
	struct {
		unsigned long ahead;
		int level;
		int slot;
	} cases[] = {
		{ 0, 1, T & 255 },
		{ 255, 1, (T + 255) & 255 },
		{ 256, 2, ((T + 256) >> 8) & 63 },
		{ (1 << 14) - 1, 2, ((T + (1 << 14) - 1) >> 8) & 63 },
		{ 1 << 14, 3, ((T + (1 << 14)) >> 14) & 63 },
		{ (1 << 20) - 1, 3, ((T + (1 << 20) - 1) >> 14) & 63 },
		{ 1 << 20, 4, ((T + (1 << 20)) >> 20) & 63 },
		{ (1 << 26) - 1, 4, ((T + (1 << 26) - 1) >> 20) & 63 },
		{ 1 << 26, 5, (T + (1 << 26)) >> 26 },
		{ 0x7fffffff, 5, (T + 0x7fffffffu) >> 26 },
		/* In the past (negative as a signed difference): the wheel's next jiffy. */
		{ (unsigned long)-1, 1, T & 255 },
		{ 0x80000000, 1, T & 255 },
	};
	wheel_at(T);
	for (auto &c : cases) {
		timer_list t;
		arm(&t, T + c.ahead, 0);
		place p = where(&t);
		KT_EXPECT_EQ(p.level, c.level);
		KT_EXPECT_EQ(p.slot, c.slot);
		KT_EXPECT_EQ(t.expires, T + c.ahead);
		del_timer(&t);
	}
}

KTEST(kernel_timer, each_level_cascades_down_to_the_exact_jiffy_across_the_wrap)
{
	/* The 32-bit counter wraps on the way to every expiry. */
	constexpr unsigned long T = 0xffffff00;
	unsigned long ahead[] = { 300, 20000, (1ul << 20) + 5, (1ul << 26) + 77 };
	for (unsigned long a : ahead) {
		wheel_at(T);
		nruns = 0;
		timer_list t, early;
		arm(&t, T + a, a);
		arm(&early, T + a - 1, 0);
		run_to(T + a - 1);
		KT_EXPECT_EQ(nruns, 1);
		KT_EXPECT_TRUE(timer_pending(&t));
		KT_EXPECT_EQ(where(&t).level, 1);
		run_to(T + a);
		KT_EXPECT_EQ(nruns, 2);
		KT_EXPECT_EQ(ran[1], a);
		KT_EXPECT_EQ(ran_at[1], T + a);
		KT_EXPECT_FALSE(timer_pending(&t));
		KT_EXPECT_EQ(boot_tvec_bases.timer_jiffies, T + a + 1);
	}
}

KTEST(kernel_timer, equal_expiries_run_in_arming_order)
{
	constexpr unsigned long T = 0x40000000;
	wheel_at(T);
	nruns = 0;
	timer_list t[4];
	/* Three from tv2, cascaded into tv1 in order; one armed directly into tv1 afterwards. */
	for (int i = 0; i < 3; i++)
		arm(&t[i], T + 600, i);
	run_to(T + 512);
	KT_EXPECT_EQ(where(&t[0]).level, 1);
	arm(&t[3], T + 600, 3);
	/* Same (slack-adjusted) expiry: 1, and t[0] keeps its place at the head. */
	KT_EXPECT_EQ(mod_timer(&t[0], T + 600), 1);
	/* Moved away and back: t[1] goes behind the others. */
	KT_EXPECT_EQ(mod_timer_pinned(&t[1], T + 601), 1);
	KT_EXPECT_EQ(mod_timer_pinned(&t[1], T + 600), 1);
	run_to(T + 600);
	KT_ASSERT_EQ(nruns, 4);
	unsigned long want[] = { 0, 2, 3, 1 };
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(ran[i], want[i]);
		KT_EXPECT_EQ(ran_at[i], T + 600);
	}
}

KTEST(kernel_timer, arm_re_arm_and_delete_results)
{
	wheel_at(0x1000);
	nruns = 0;
	timer_list t;
	init_timer_key(&t, 0, nullptr, nullptr);
	t.function = record;
	t.data = 7;
	KT_EXPECT_FALSE(timer_pending(&t));
	KT_EXPECT_EQ(t.slack, -1);
	/* Re-arming only a pending timer: not pending, so left alone. */
	KT_EXPECT_EQ(mod_timer_pending(&t, 0x1010), 0);
	KT_EXPECT_FALSE(timer_pending(&t));
	KT_EXPECT_EQ(mod_timer(&t, 0x1010), 0);
	KT_EXPECT_EQ(where(&t).slot, 0x10);
	KT_EXPECT_EQ(mod_timer(&t, 0x1020), 1);
	KT_EXPECT_EQ(where(&t).slot, 0x20);
	KT_EXPECT_EQ(mod_timer_pending(&t, 0x1030), 1);
	KT_EXPECT_EQ(t.expires, 0x1030ul);
	KT_EXPECT_EQ(try_to_del_timer_sync(&t), 1);
	KT_EXPECT_EQ(try_to_del_timer_sync(&t), 0);
	t.expires = 0x1005;
	add_timer(&t);
	KT_EXPECT_EQ(del_timer_sync(&t), 1);
	KT_EXPECT_EQ(del_timer(&t), 0);
	KT_EXPECT_FALSE(timer_pending(&t));
	add_timer_on(&t, 0);
	KT_EXPECT_EQ(where(&t).slot, 0x05);
	run_to(0x1040);
	/* Only the last arming ran, once. */
	KT_EXPECT_EQ(nruns, 1);
	KT_EXPECT_EQ(ran_at[0], 0x1040ul);
}

namespace {

timer_list self_timer;
int self_runs, self_sync_result;
void delete_self(unsigned long)
{
	self_runs++;
	self_sync_result = try_to_del_timer_sync(&self_timer);
	/* Re-armed for the current jiffy: it lands in the wheel's next slot, not on the work list. */
	if (self_runs <= 2)
		mod_timer_pinned(&self_timer, jiffies);
}

} // namespace

KTEST(kernel_timer, a_callback_re_arming_itself_runs_again_only_at_a_later_processed_jiffy)
{
	constexpr unsigned long T = 0x2000;
	wheel_at(T);
	setup_timer(&self_timer, delete_self, 0);
	mod_timer_pinned(&self_timer, T);
	/* Catching up on T..T+2: re-armed at T+2 it runs again in this run, re-armed then it waits. */
	run_to(T + 2);
	KT_EXPECT_EQ(self_runs, 2);
	KT_EXPECT_EQ(self_sync_result, -1);
	KT_EXPECT_TRUE(timer_pending(&self_timer));
	KT_EXPECT_EQ(where(&self_timer).slot, (int)((T + 3) & 255));
	run_to(T + 3);
	KT_EXPECT_EQ(self_runs, 3);
	KT_EXPECT_FALSE(timer_pending(&self_timer));
	/* Outside the callback the running mark is gone. */
	KT_EXPECT_NULL(boot_tvec_bases.running_timer);
	KT_EXPECT_EQ(try_to_del_timer_sync(&self_timer), 0);
}

KTEST(kernel_timer, slack_rounds_to_the_most_trailing_zero_bits_within_the_limit)
{
	struct {
		unsigned long now;
		int slack;
		unsigned long expires, want;
	} cases[] = {
		{ 0, -1, 1000, 1002 },
		{ 0, -1, 255, 255 }, /* less than 256 ahead: unchanged */
		{ 0, -1, 256, 257 },
		{ 0, -1, 1255, 1256 },
		{ 0, -1, 1000000, 0xf5000 },
		{ 0, -1, 0x40000000, 0x40400000 },
		{ 0, 0, 1001, 1001 },
		{ 0, 5, 1001, 1004 },
		{ 0, 3, 1024, 1026 },
		{ 0xffffff00, -1, 0xf00, 0xf10 },        /* ahead across the wrap */
		{ 0xffffff00, -1, 0xfffffe00, 0xfffffe00 }, /* in the past */
		{ 0, 0x20, 0xfffffff0, 0 },              /* the limit wraps */
	};
	wheel_at(0);
	for (auto &c : cases) {
		advance_to(c.now);
		timer_list t;
		setup_timer(&t, record, 0);
		if (c.slack >= 0)
			set_timer_slack(&t, c.slack);
		mod_timer(&t, c.expires);
		KT_EXPECT_EQ(t.expires, c.want);
		del_timer(&t);
		/* add_timer goes through the same rounding; the pinned and add_timer_on forms do not. */
		t.expires = c.expires;
		add_timer(&t);
		KT_EXPECT_EQ(t.expires, c.want);
		del_timer(&t);
		mod_timer_pinned(&t, c.expires);
		KT_EXPECT_EQ(t.expires, c.expires);
		del_timer(&t);
		t.expires = c.expires;
		add_timer_on(&t, 0);
		KT_EXPECT_EQ(t.expires, c.expires);
		del_timer(&t);
	}
	/* Pending at the rounded value: asking again for the unrounded one is the same expiry. */
	advance_to(0);
	timer_list t;
	setup_timer(&t, record, 0);
	mod_timer(&t, 1000);
	KT_EXPECT_EQ(mod_timer(&t, 1000), 1);
	KT_EXPECT_EQ(t.expires, 1002ul);
}

KTEST(kernel_timer, rounding_to_whole_seconds)
{
	struct {
		unsigned long now, j;
		int cpu;
		bool up, relative;
		unsigned long want;
	} cases[] = {
		{ 0, 1249, 0, false, false, 1000 },
		{ 0, 1250, 0, false, false, 2000 },
		{ 0, 2000, 0, false, false, 2000 },
		{ 0, 2000, 0, true, false, 3000 },
		{ 0, 1001, 0, true, false, 2000 },
		{ 50, 100, 0, false, false, 100 }, /* 0 is not in the future */
		{ 1000, 1100, 0, false, false, 1100 }, /* nor is 1000 */
		{ 0, 1249, 1, false, false, 1997 }, /* skewed by 3 jiffies a processor */
		{ 0, 1246, 1, false, false, 997 },
		{ 500, 600, 0, false, true, 500 }, /* 1100 rounds down to 1000, 500 from now */
		{ 500, 400, 0, false, true, 500 }, /* 900 rounds up to 1000 */
		{ 500, 100, 0, true, true, 500 },
		{ 900, 50, 0, false, true, 100 },
		{ 1000, 100, 0, false, true, 100 }, /* 1100 would round to now: unchanged */
	};
	for (auto &c : cases) {
		advance_to(c.now);
		unsigned long got = c.relative ? (c.up ? __round_jiffies_up_relative(c.j, c.cpu) : __round_jiffies_relative(c.j, c.cpu))
					       : (c.up ? __round_jiffies_up(c.j, c.cpu) : __round_jiffies(c.j, c.cpu));
		KT_EXPECT_EQ(got, c.want);
		if (c.cpu == 0) {
			unsigned long plain = c.relative ? (c.up ? round_jiffies_up_relative(c.j) : round_jiffies_relative(c.j))
						       : (c.up ? round_jiffies_up(c.j) : round_jiffies(c.j));
			KT_EXPECT_EQ(plain, c.want);
		}
	}
}

KTEST(kernel_timer, flags_are_kept_and_deferrable_timers_expire_like_any_other)
{
	constexpr unsigned long T = 0x30000;
	wheel_at(T);
	nruns = 0;
	timer_list d, s, plain;
	arm(&d, T + 3, 1, TIMER_DEFERRABLE);
	arm(&s, T + 3, 2, TIMER_IRQSAFE);
	arm(&plain, T + 3, 3);
	KT_EXPECT_EQ((unsigned long)d.base, (unsigned long)&boot_tvec_bases | TIMER_DEFERRABLE);
	mod_timer(&d, T + 5);
	mod_timer(&s, T + 5);
	KT_EXPECT_EQ((unsigned long)d.base, (unsigned long)&boot_tvec_bases | TIMER_DEFERRABLE);
	KT_EXPECT_EQ((unsigned long)s.base, (unsigned long)&boot_tvec_bases | TIMER_IRQSAFE);
	/* The deferrable timer counts for the next expiry: the tick is periodic. */
	del_timer(&plain);
	KT_EXPECT_EQ(get_next_timer_interrupt(T), T + 5);
	run_to(T + 5);
	KT_ASSERT_EQ(nruns, 2);
	KT_EXPECT_EQ(ran[0], 1ul);
	KT_EXPECT_FALSE(ran_irqs_off[0]);
	/* Interrupt-safe: called with interrupts still masked. */
	KT_EXPECT_EQ(ran[1], 2ul);
	KT_EXPECT_TRUE(ran_irqs_off[1]);
}

KTEST(kernel_timer, next_timer_interrupt_is_the_earliest_pending_expiry)
{
	constexpr unsigned long T = 0xfffff000;
	wheel_at(T);
	KT_EXPECT_EQ(get_next_timer_interrupt(T), T + NEXT_TIMER_MAX_DELTA);
	timer_list far, mid, near;
	arm(&far, T + (1ul << 21), 0);
	KT_EXPECT_EQ(get_next_timer_interrupt(T), T + (1ul << 21));
	arm(&mid, T + 5000, 0, TIMER_DEFERRABLE);
	KT_EXPECT_EQ(get_next_timer_interrupt(T), T + 5000);
	arm(&near, T + 0x1010, 0); /* past the wrap */
	KT_EXPECT_EQ(get_next_timer_interrupt(T), T + 0x1010);
	/* Already due: now. */
	advance_to(T + 0x2000);
	KT_EXPECT_EQ(get_next_timer_interrupt(T + 0x2000), T + 0x2000);
	del_timer(&near);
	KT_EXPECT_EQ(get_next_timer_interrupt(T + 0x2000), T + 0x2000);
	del_timer(&mid);
	KT_EXPECT_EQ(get_next_timer_interrupt(T + 0x2000), T + (1ul << 21));
	del_timer(&far);
}

namespace {

void leak(unsigned long) { preempt_count_add(1); }

} // namespace

KTEST(kernel_timer, a_preempt_leak_is_warned_once_and_repaired)
{
	kt_expect_warning("call_timer_fn");
	constexpr unsigned long T = 0x50000;
	wheel_at(T);
	timer_list a, b;
	setup_timer(&a, leak, 0);
	setup_timer(&b, leak, 0);
	mod_timer_pinned(&a, T + 1);
	mod_timer_pinned(&b, T + 2);
	size_t mark = log_mark();
	u32 before = preempt_count();
	run_to(T + 1);
	KT_EXPECT_EQ(preempt_count(), before);
	char want[96];
	snprintf(want, sizeof(want), "timer: %pF preempt leak: 00000100 -> 00000101\n", (void *)leak);
	KT_EXPECT_TRUE(logged_since(mark, want));
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/timer:1120 "));
	mark = log_mark();
	run_to(T + 2);
	KT_EXPECT_EQ(preempt_count(), before);
	KT_EXPECT_FALSE(logged_since(mark, "preempt leak"));
}

namespace {

int works;
void count_work(irq_work *) { works++; }
irq_work work = IRQ_WORK_INIT(count_work, 0);

/* One tick as the tick layer will give it: jiffies forward, the hook in hard-interrupt context. */
void tick()
{
	jiffies_64 = jiffies_64 + 1;
	guard<irqsave> g;
	irq_enter();
	update_process_times(0);
	KT_EXPECT_TRUE(local_softirq_pending() & (1u << TIMER_SOFTIRQ));
	irq_exit();
}

} // namespace

KTEST(kernel_timer, the_tick_hook_runs_interrupt_work_and_the_timers_due)
{
	wheel_at(jiffies);
	nruns = 0;
	works = 0;
	timer_list t;
	arm(&t, jiffies + 2, 9);
	irq_work_queue(&work);
	tick();
	KT_EXPECT_EQ(works, 1);
	KT_EXPECT_EQ(nruns, 0);
	tick();
	KT_EXPECT_EQ(nruns, 1);
	KT_EXPECT_EQ(ran_at[0], jiffies);
	/* Outside a hard interrupt the hook leaves interrupt work queued. */
	irq_work_queue(&work);
	unsigned long flags = local_irq_save();
	local_bh_disable();
	update_process_times(0);
	set_softirq_pending(0);
	_local_bh_enable();
	local_irq_restore(flags);
	KT_EXPECT_EQ(works, 1);
	KT_EXPECT_TRUE(irq_work_needs_cpu());
	tickt::next_tick();
	KT_EXPECT_EQ(works, 2);
}

/*
 * The low word of jiffies wraps five minutes after boot: a timer armed
 * across the wrap, with the tick running, fires once, at its jiffy. Its
 * own suite: the other tests move jiffies by hand.
 */
KTEST(kernel_timer_wrap, a_timer_armed_across_the_jiffies_wrap_fires_once_on_time)
{
	const u64 wrap = (u64)INITIAL_JIFFIES + 300 * HZ;
	KT_ASSERT_EQ(wrap, 1ull << 32);
	KT_ASSERT_LT(get_jiffies_64(), wrap - 20);
	/* The clock runs up to 20 ms before the wrap, the wheel with it. */
	tickt::spin_until(wrap - 20);
	KT_ASSERT_EQ(get_jiffies_64(), wrap - 20);
	nruns = 0;
	timer_list t;
	arm(&t, jiffies + 30, 7);
	KT_EXPECT_EQ(where(&t).level, 1);
	tickt::spin_until(wrap + 60);
	KT_EXPECT_EQ(nruns, 1);
	KT_EXPECT_EQ(ran[0], 7ul);
	KT_EXPECT_EQ(ran_at[0], 10ul);
	KT_EXPECT_FALSE(timer_pending(&t));
}

namespace {

using namespace sleept;

long do_msleep(void *arg)
{
	msleep((unsigned)(unsigned long)arg);
	return 0;
}
long do_msleep_interruptible(void *arg) { return (long)msleep_interruptible((unsigned)(unsigned long)arg); }

} // namespace

KTEST(kernel_timer, msleep_sleeps_one_jiffy_more_than_asked)
{
	struct {
		unsigned long ms, jiffies;
	} cases[] = { { 0, 1 }, { 1, 2 }, { 25, 26 } };
	for (auto &c : cases) {
		unsigned long start = jiffies;
		thread *t = spawn(do_msleep, (void *)c.ms);
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_FALSE(t->done);
		/* A wake-up without the time passed sends it back to sleep. */
		wake_up_process(t->task);
		settle();
		KT_EXPECT_FALSE(t->done);
		next_timer();
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_EQ(jiffies - start, c.jiffies);
	}
}

KTEST(kernel_timer, msleep_interruptible_returns_the_milliseconds_left)
{
	unsigned long start = jiffies;
	thread *full = spawn(do_msleep_interruptible, (void *)10), *cut = spawn(do_msleep_interruptible, (void *)20);
	KT_ASSERT_NOT_NULL(cut);
	next_timer();
	KT_EXPECT_EQ(jiffies - start, 11ul);
	KT_EXPECT_TRUE(full->done);
	KT_EXPECT_EQ(full->result, 0);
	KT_EXPECT_FALSE(cut->done);
	signal(cut);
	settle();
	KT_EXPECT_TRUE(cut->done);
	KT_EXPECT_EQ(cut->result, 10);
	/* A signal already pending: at once, with all of it (one jiffy more than asked). */
	thread *pending = spawn(do_msleep_interruptible, (void *)30, false);
	KT_ASSERT_NOT_NULL(pending);
	set_bit(TIF_SIGPENDING, &static_cast<thread_info *>(pending->task->stack)->flags);
	settle();
	KT_EXPECT_TRUE(pending->done);
	KT_EXPECT_EQ(pending->result, 31);
	KT_EXPECT_EQ(jiffies - start, 11ul);
}

namespace {

struct usleep_args {
	unsigned long min, max;
};

long do_usleep_range(void *arg)
{
	usleep_args *a = static_cast<usleep_args *>(arg);
	usleep_range(a->min, a->max);
	return 0;
}

} // namespace

KTEST(kernel_timer, usleep_range_sleeps_uninterruptibly_on_a_timer_with_the_range_as_slack)
{
	/* Low resolution, the timers run by the tick driven by hand. */
	tickt::periodic_tick_on_jiffies();
	static const struct {
		usleep_args range;
		unsigned ticks; /* the tick (1 ms each) that runs its timer: the first after the hard expiry */
	} cases[] = {
		{ { 250, 400 }, 1 },
		{ { 1500, 1500 }, 2 },
		{ { 1500, 2500 }, 3 },
		{ { 999999, 999999 }, 1000 }, /* just under a second, still in the nanosecond word */
	};
	for (const auto &c : cases) {
		ktime_t start = ktime_get();
		thread *t = spawn(do_usleep_range, const_cast<usleep_args *>(&c.range));
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_FALSE(t->done);
		KT_EXPECT_EQ(t->task->state, TASK_UNINTERRUPTIBLE);
		timerqueue_node *node = timerqueue_getnext(&hrtimer_bases.clock_base[HRTIMER_BASE_MONOTONIC].active);
		KT_ASSERT_NOT_NULL(node);
		hrtimer *timer = reinterpret_cast<hrtimer *>(node);
		KT_EXPECT_EQ(hrtimer_get_softexpires(timer), ktime_add(start, ktime_set(0, c.range.min * 1000)));
		KT_EXPECT_EQ(hrtimer_get_expires(timer), ktime_add(start, ktime_set(0, c.range.max * 1000)));
		/* A signal does not end it. */
		signal(t);
		settle();
		KT_EXPECT_FALSE(t->done);
		for (unsigned i = 1; i <= c.ticks; i++) {
			KT_EXPECT_FALSE(t->done);
			do_timer(1);
			hrtimer_run_queues();
			settle();
		}
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_EQ(hrtimer_bases.active_bases, 0u);
		clear_bit(TIF_SIGPENDING, &static_cast<thread_info *>(t->task->stack)->flags);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %lu-%lu us\n", c.range.min, c.range.max);
			return;
		}
	}

	/* No minimum: back at once, without a timer. */
	static usleep_args none = { 0, 100 };
	thread *t = spawn(do_usleep_range, &none);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(hrtimer_bases.active_bases, 0u);
}

/* Drivers arm, delete and round their own timers and sleep by the millisecond. */
KTEST(kernel_timer, the_wheel_and_the_sleeps_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(init_timer_key),   OFFERED(set_timer_slack),       OFFERED(mod_timer),
		OFFERED(mod_timer_pinned), OFFERED(mod_timer_pending),     OFFERED(add_timer),
		OFFERED(add_timer_on),     OFFERED(del_timer),             OFFERED(try_to_del_timer_sync),
		OFFERED(round_jiffies),    OFFERED(round_jiffies_relative), OFFERED(round_jiffies_up),
		OFFERED(round_jiffies_up_relative), OFFERED(__round_jiffies), OFFERED(__round_jiffies_relative),
		OFFERED(__round_jiffies_up), OFFERED(__round_jiffies_up_relative), OFFERED(msleep),
		OFFERED(msleep_interruptible), OFFERED(usleep_range),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
