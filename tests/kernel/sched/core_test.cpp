/*
 * The scheduler core: nice and policy changes with their permission rules,
 * fork set-up, wake-ups, the class order of the preemption check, the idle
 * and stop classes, the scheduler clock and the one-processor cross call.
 */
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <asm/mmu_context.h>
#include "tests/ktest/console_text.h"
#include <qarno/kmod.h>
#include "sched_fixture.h"
#include "tests/ktest/test_cred.h"

using namespace schedt;

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, set_user_nice)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *a = mk(0, SCHED_NORMAL, 0), *b = mk(1, SCHED_NORMAL, 0);
	queue(a);
	queue(b);
	run(a);
	static const long unchanged[] = { 0, -21, 20 };
	for (long nice : unchanged) {
		set_user_nice(b, nice);
		KT_EXPECT_EQ(b->static_prio, 120);
		KT_EXPECT_EQ(b->se.load.weight, 1024u);
	}
	/* Raising a queued, not running task's nice: no reschedule. */
	set_user_nice(b, 5);
	KT_EXPECT_EQ(b->static_prio, 125);
	KT_EXPECT_EQ(b->prio, 125);
	KT_EXPECT_EQ(b->se.load.weight, 335u);
	KT_EXPECT_EQ(rq->cfs.load.weight, 1024u + 335);
	KT_EXPECT_FALSE(resched(a));
	/* Raising the running task's nice reschedules; lowering another's too. */
	set_user_nice(a, 3);
	KT_EXPECT_TRUE(resched(a));
	clear_resched(a);
	set_user_nice(b, -2);
	KT_EXPECT_TRUE(resched(a));
	KT_EXPECT_EQ(task_nice(b), -2);
	KT_EXPECT_EQ(task_prio(b), 18);

	/* A FIFO task keeps priority, weight and place: only the static priority moves. */
	task_struct *f = mk(2, SCHED_FIFO, 50), *g = mk(3, SCHED_FIFO, 50);
	queue(f);
	queue(g);
	set_user_nice(f, 10);
	KT_EXPECT_EQ(f->static_prio, 130);
	KT_EXPECT_EQ(f->prio, 49);
	KT_EXPECT_EQ(f->se.load.weight, 1024u);
	KT_EXPECT_EQ(container_of(rq->rt.queue[49].next, task_struct, rt.run_list), f);
	KT_EXPECT_EQ(task_prio(f), -51);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, setscheduler_refuses_bad_requests)
{
	fresh_rq();
	struct bad_case {
		int policy, prio, err;
	};
	static const bad_case cases[] = {
		{ 4, 0, -EINVAL }, { 6, 0, -EINVAL }, { SCHED_FIFO, 0, -EINVAL }, { SCHED_NORMAL, 5, -EINVAL },
		{ SCHED_RR, 100, -EINVAL }, { SCHED_FIFO, -1, -EINVAL },
	};
	task_struct *p = mk(0, SCHED_NORMAL);
	queue(p);
	for (const bad_case &c : cases) {
		sched_param sp = { c.prio };
		KT_EXPECT_EQ(sched_setscheduler_nocheck(p, c.policy, &sp), c.err);
	}
	KT_EXPECT_EQ(p->policy, 0u);

	/* Unprivileged: RLIMIT_RTPRIO 0 keeps a normal task out of FIFO, lets a FIFO task lower itself. */
	test_cred().cap_effective.cap[0] &= ~(1u << 23);
	sched_param sp = { 50 };
	KT_EXPECT_EQ(sched_setscheduler(p, SCHED_FIFO, &sp), -EPERM);
	task_struct *f = mk(1, SCHED_FIFO, 50);
	queue(f);
	sp.sched_priority = 40;
	KT_EXPECT_EQ(sched_setscheduler(f, SCHED_FIFO, &sp), 0);
	KT_EXPECT_EQ(f->prio, 59);
	KT_EXPECT_EQ(f->rt_priority, 40u);
	sp.sched_priority = 45;
	KT_EXPECT_EQ(sched_setscheduler(f, SCHED_FIFO, &sp), -EPERM);

	/* Reset-on-fork cannot be cleared; the idle policy is left only as RLIMIT_NICE allows. */
	sp.sched_priority = 0;
	f = mk(2, SCHED_NORMAL);
	f->sched_reset_on_fork = 1;
	KT_EXPECT_EQ(sched_setscheduler(f, SCHED_BATCH, &sp), -EPERM);
	KT_EXPECT_EQ(sched_setscheduler(f, SCHED_BATCH | SCHED_RESET_ON_FORK, &sp), 0);
	KT_EXPECT_EQ(f->policy, (unsigned)SCHED_BATCH);
	task_struct *i = mk(3, SCHED_IDLE);
	KT_EXPECT_EQ(sched_setscheduler(i, SCHED_NORMAL, &sp), -EPERM);
	init_signals.rlim[RLIMIT_NICE] = { 20, 20 };
	KT_EXPECT_EQ(sched_setscheduler(i, SCHED_NORMAL, &sp), 0);
	KT_EXPECT_EQ(i->se.load.weight, 1024u);
	test_cred().cap_effective.cap[0] |= 1u << 23;

	/* The same normal policy again: 0, nothing touched. */
	u32 nr = runqueues.nr_running;
	u64 v = p->se.vruntime;
	KT_EXPECT_EQ(sched_setscheduler(p, SCHED_NORMAL, &sp), 0);
	KT_EXPECT_EQ(runqueues.nr_running, nr);
	KT_EXPECT_EQ(p->se.vruntime, v);

	/* A queued normal task moved to FIFO changes class and queue. */
	sp.sched_priority = 7;
	KT_EXPECT_EQ(sched_setscheduler(p, SCHED_FIFO, &sp), 0);
	KT_EXPECT_EQ(p->sched_class, &rt_sched_class);
	KT_EXPECT_EQ(p->prio, 92);
	KT_EXPECT_EQ(container_of(runqueues.rt.queue[92].next, task_struct, rt.run_list), p);
	KT_EXPECT_EQ(runqueues.nr_running, nr);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, fork_resets_and_never_inherits_a_boost)
{
	fresh_rq();
	struct fork_case {
		int policy, arg;
		bool reset;
		int prio;
		unsigned policy_after;
	};
	static const fork_case cases[] = {
		{ SCHED_FIFO, 50, true, 120, SCHED_NORMAL },
		{ SCHED_NORMAL, -5, true, 120, SCHED_NORMAL },
		{ SCHED_NORMAL, 5, true, 125, SCHED_NORMAL },
		{ SCHED_FIFO, 50, false, 120, SCHED_FIFO }, /* the parent's normal priority (the test's task: 120) */
	};
	int boosted = current->prio;
	current->prio = 10; /* a boost of the parent is not inherited */
	for (const fork_case &c : cases) {
		task_struct *p = mk(0, c.policy, c.arg);
		p->sched_reset_on_fork = c.reset;
		sched_fork(p);
		KT_EXPECT_EQ(p->prio, c.prio);
		KT_EXPECT_EQ(p->policy, c.policy_after);
		KT_EXPECT_EQ(p->sched_reset_on_fork, 0u);
		KT_EXPECT_EQ(p->sched_class, c.prio >= 100 ? &fair_sched_class : &rt_sched_class);
		KT_EXPECT_EQ(p->state, TASK_RUNNING);
	}
	current->prio = boosted;
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, wake_ups_and_the_class_order)
{
	kt_expect_warning("wake_up_process");
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *s = mk(0, SCHED_NORMAL);
	s->state = TASK_UNINTERRUPTIBLE;
	KT_EXPECT_EQ(try_to_wake_up(s, TASK_INTERRUPTIBLE, 0), 0);
	KT_EXPECT_EQ(s->state, TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(s->on_rq, 0);
	u32 unint = rq->nr_uninterruptible;
	KT_EXPECT_EQ(wake_up_process(s), 1);
	KT_EXPECT_EQ(rq->nr_uninterruptible, unint - 1);
	KT_EXPECT_EQ(s->on_rq, 1);

	/* Still queued: only the preemption check runs. */
	u32 nr = rq->nr_running;
	s->state = TASK_INTERRUPTIBLE;
	KT_EXPECT_EQ(try_to_wake_up(s, TASK_INTERRUPTIBLE, 0), 1);
	KT_EXPECT_EQ(rq->nr_running, nr);

	/* A real-time wake-up preempts a fair task; a fair one never preempts real-time. */
	task_struct *f = mk(1, SCHED_NORMAL), *r = mk(2, SCHED_FIFO, 1);
	queue(f);
	run(f);
	clear_resched(f);
	r->state = TASK_INTERRUPTIBLE;
	wake_up_process(r);
	KT_EXPECT_TRUE(resched(f));
	KT_EXPECT_EQ(rq->skip_clock_update, 1);
	run(r);
	task_struct *f2 = mk(3, SCHED_NORMAL);
	f2->state = TASK_INTERRUPTIBLE;
	wake_up_process(f2);
	KT_EXPECT_FALSE(resched(r));

	/* A stopped task is warned about and not woken. */
	size_t mark = log_mark();
	task_struct *st = mk(4, SCHED_NORMAL);
	st->state = TASK_STOPPED;
	KT_EXPECT_EQ(wake_up_process(st), 0);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/sched/core:1538"));
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, idle_and_stop_classes)
{
	fresh_rq();
	rq *rq = &runqueues;
	KT_EXPECT_NULL(stop_sched_class.pick_next_task(rq));
	KT_EXPECT_NULL(rt_sched_class.pick_next_task(rq));
	KT_EXPECT_NULL(fair_sched_class.pick_next_task(rq));
	KT_EXPECT_EQ(idle_sched_class.pick_next_task(rq), rq->idle);

	/* Any task woken while the idle task runs preempts it, whatever its class. */
	const sched_class *boot = rq->idle->sched_class;
	rq->idle->sched_class = &idle_sched_class;
	static const int policies[] = { SCHED_NORMAL, SCHED_FIFO };
	for (int policy : policies) {
		clear_resched(rq->idle);
		task_struct *p = mk(policy == SCHED_FIFO, policy, policy == SCHED_FIFO ? 5 : 0);
		p->state = TASK_INTERRUPTIBLE;
		wake_up_process(p);
		KT_EXPECT_TRUE(resched(rq->idle));
	}
	/* Neither the tick nor a schedule() that finds nothing else to run charges the idle task. */
	fresh_rq();
	u64 ran = rq->idle->se.sum_exec_runtime, switches = rq->nr_switches;
	rq->clock_task += 5000000;
	scheduler_tick();
	schedule();
	KT_EXPECT_EQ(rq->nr_switches, switches);
	KT_EXPECT_EQ(rq->curr, rq->idle);
	KT_EXPECT_EQ(rq->idle->se.sum_exec_runtime, ran);
	rq->idle->sched_class = boot;
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, only_the_current_task_runnable_means_no_switch)
{
	fresh_rq();
	rq *rq = &runqueues;
	u64 switches = rq->nr_switches;
	unsigned long nv = current->nvcsw, niv = current->nivcsw;
	set_bit(TIF_NEED_RESCHED, &current_thread_info()->flags);
	schedule();
	KT_EXPECT_EQ(rq->nr_switches, switches);
	KT_EXPECT_EQ(rq->curr, current);
	KT_EXPECT_FALSE(test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags));
	KT_EXPECT_FALSE(arch_irqs_disabled());
	KT_EXPECT_EQ(current->nvcsw + current->nivcsw, nv + niv);
	KT_EXPECT_EQ(_cond_resched(), 0);
	local_irq_disable();
}

namespace {
int plug_flushes, plug_from_schedule;
void plug_callback(blk_plug_cb *, bool from_schedule)
{
	plug_flushes++;
	plug_from_schedule = from_schedule;
}
} // namespace

/* A task that waits for I/O flushes its plug itself first, even when it does not sleep. */
KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, io_schedule_flushes_the_plug_directly)
{
	fresh_rq();
	for (int timed = 0; timed < 2; timed++) {
		blk_plug plug;
		blk_start_plug(&plug);
		blk_plug_cb cb = {};
		INIT_LIST_HEAD(&cb.list);
		cb.callback = plug_callback;
		list_add_tail(&cb.list, &plug.cb_list);
		plug_flushes = 0;
		plug_from_schedule = -1;
		if (timed)
			KT_EXPECT_EQ(io_schedule_timeout(MAX_SCHEDULE_TIMEOUT), MAX_SCHEDULE_TIMEOUT);
		else
			io_schedule();
		KT_EXPECT_EQ(plug_flushes, 1);
		KT_EXPECT_EQ(plug_from_schedule, 0);
		KT_EXPECT_EQ(runqueues.nr_iowait, 0);
		blk_finish_plug(&plug);
		local_irq_disable();
	}
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, sched_clock_counts_64_bit_ticks_from_start_up)
{
	u64 saved = jiffies_64;
	sched_clock_running = 0;
	KT_EXPECT_EQ(local_clock(), 0ull);
	sched_clock_init();
	jiffies_64 = 0x100000000ull; /* the low word reads 0: five minutes after start-up */
	KT_EXPECT_EQ(sched_clock(), 300000000000ull);
	KT_EXPECT_EQ(local_clock(), 300000000000ull);
	/* Past the 32-bit wrap of the ticks since start-up the clock keeps growing. */
	jiffies_64 = (u64)INITIAL_JIFFIES + 0x100000001ull;
	KT_EXPECT_EQ(sched_clock(), 0x100000001ull * 1000000);
	jiffies_64 = saved;
}

/* The run-queue clock takes every tick, a step of the high word alone too, and the clock's start within a tick. */
KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, the_run_queue_clock_follows_every_tick)
{
	rq *rq = &runqueues;
	guard<irqsave> g;
	u64 saved = jiffies_64, task = rq->clock_task;
	s32 skip = rq->skip_clock_update;
	rq->skip_clock_update = 0;
	update_rq_clock(rq);
	u64 c = rq->clock;
	KT_EXPECT_EQ(c, sched_clock());
	update_rq_clock(rq);
	KT_EXPECT_EQ(rq->clock, c);
	jiffies_64 = saved + 3;
	update_rq_clock(rq);
	KT_EXPECT_EQ(rq->clock - c, 3000000ull);
	KT_EXPECT_EQ(rq->clock_task - task, 3000000ull);
	jiffies_64 = saved + 3 + (1ull << 32);
	update_rq_clock(rq);
	KT_EXPECT_EQ(rq->clock - c, 3000000ull + (1ull << 32) * 1000000);
	/* Stopped, then started again in the same tick. */
	sched_clock_running = 0;
	update_rq_clock(rq);
	KT_EXPECT_EQ(rq->clock, 0ull);
	sched_clock_init();
	update_rq_clock(rq);
	KT_EXPECT_EQ(rq->clock, sched_clock());
	jiffies_64 = saved;
	update_rq_clock(rq);
	KT_EXPECT_EQ(rq->clock, c);
	KT_EXPECT_EQ(rq->clock_task, task);
	rq->skip_clock_update = skip;
}

namespace {
bool irqs_off_in_call;
void note_irqs(void *info)
{
	irqs_off_in_call = irqs_disabled();
	++*static_cast<int *>(info);
}
} // namespace

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, smp_call_function_single_keeps_the_callers_masking)
{
	kt_expect_warning("smp_call_function_single");
	int calls = 0;
	size_t mark = log_mark();
	local_irq_enable();
	KT_EXPECT_EQ(smp_call_function_single(1, note_irqs, &calls, 0), 0);
	KT_EXPECT_TRUE(irqs_off_in_call);
	KT_EXPECT_FALSE(arch_irqs_disabled());
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/up:13"));
	local_irq_disable();
	KT_EXPECT_EQ(smp_call_function_single(0, note_irqs, &calls, 0), 0);
	KT_EXPECT_TRUE(arch_irqs_disabled());
	KT_EXPECT_EQ(calls, 2);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, rt_mutex_setprio_moves_between_classes)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *p = mk(0, SCHED_NORMAL), *peer = mk(1, SCHED_FIFO, 89);
	queue(p);
	queue(peer);
	rt_mutex_setprio(p, 10);
	KT_EXPECT_EQ(p->sched_class, &rt_sched_class);
	/* Gaining urgency queues it behind its new peers. */
	KT_EXPECT_EQ(container_of(rq->rt.queue[10].next, task_struct, rt.run_list), peer);
	KT_EXPECT_EQ(container_of(rq->rt.queue[10].prev, task_struct, rt.run_list), p);
	KT_EXPECT_EQ(rq->cfs.nr_running, 0u);
	rt_mutex_setprio(p, 120);
	KT_EXPECT_EQ(p->sched_class, &fair_sched_class);
	KT_EXPECT_EQ(p->prio, 120);
	KT_EXPECT_EQ(rq->cfs.nr_running, 1u);
	KT_EXPECT_EQ(rq->rt.rt_nr_running, 1u);
}

/* __schedule's sleep rules, with kernel threads under the real scheduler. */
#include "tests/kernel/sleep_fixture.h"

namespace {

struct sleep_case {
	long state;
	bool sigpending, sigkill, preempt_active;
	bool stays_queued;
};

const sleep_case *the_case;
long sleeper(void *)
{
	const sleep_case &c = *the_case;
	task_struct *me = get_current();
	thread_info *ti = current_thread_info();
	if (c.sigpending)
		set_bit(TIF_SIGPENDING, &ti->flags);
	if (c.sigkill)
		me->pending.signal.sig[0] |= 1ul << 8;
	me->state = c.state;
	if (c.preempt_active) {
		set_bit(TIF_NEED_RESCHED, &ti->flags);
		_cond_resched();
	} else {
		schedule();
	}
	clear_bit(TIF_SIGPENDING, &ti->flags);
	me->pending.signal.sig[0] = 0;
	return me->state;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, schedule_puts_a_task_to_sleep_unless_a_signal_ends_it)
{
	static const sleep_case cases[] = {
		{ TASK_INTERRUPTIBLE, true, false, false, true },
		{ TASK_INTERRUPTIBLE, false, false, false, false },
		{ TASK_UNINTERRUPTIBLE, true, true, false, false },
		{ TASK_KILLABLE, true, true, false, true },
		{ TASK_KILLABLE, true, false, false, false },
		{ TASK_UNINTERRUPTIBLE, false, false, true, true }, /* through a preemption point */
	};
	fresh_rq(); /* no record of the other tests left queued */
	for (const sleep_case &c : cases) {
		the_case = &c;
		sleept::thread *t = sleept::spawn(sleeper, nullptr, false);
		/*
		 * One switch into it. Left queued it keeps the processor (the test's
		 * task, the queue's idle, is not queued) and finishes; put to sleep
		 * it comes back here.
		 */
		schedule();
		task_struct *p = t->task;
		KT_EXPECT_EQ(t->done, c.stays_queued);
		if (c.stays_queued) {
			KT_EXPECT_EQ(t->result, c.preempt_active ? c.state : TASK_RUNNING);
		} else {
			KT_EXPECT_FALSE(t->done);
			KT_EXPECT_EQ(p->state, c.state);
			KT_EXPECT_EQ(p->nvcsw, 1ul);
		}
	}
}

/* Printed for the test's task: its own stack is the one the hosted trace can walk. */
KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, show_state_prints_the_header_and_the_state_letters)
{
	fresh_rq();
	size_t mark = log_mark();
	show_state_filter(0);
	const char *out = console_since(mark);
	KT_EXPECT_NOT_NULL(strstr(out, "  task                PC stack   pid father\n"));
	KT_EXPECT_NOT_NULL(strstr(out, "swapper         R running      0     0      0 0x00000000\n"));
	task_struct *me = get_current();
	static const struct {
		long state;
		char letter;
	} letters[] = { { 0x1, 'S' }, { 0x2, 'D' }, { 0x40, 'x' }, { 0x400, '?' } };
	for (const auto &l : letters) {
		me->state = l.state;
		mark = log_mark();
		sched_show_task(me);
		me->state = TASK_RUNNING;
		char want[24];
		snprintf(want, sizeof(want), "swapper         %c ", l.letter);
		KT_EXPECT_TRUE(logged_since(mark, want));
	}
	/* A filter shows only the tasks whose state shares a bit with it. */
	mark = log_mark();
	show_state_filter(TASK_UNINTERRUPTIBLE);
	KT_EXPECT_TRUE(logged_since(mark, "  task "));
	KT_EXPECT_FALSE(logged_since(mark, "swapper"));

	/* A sleeper shows where it resumes in schedule's caller, not its saved ra. */
	static unsigned long frame[16];
	task_struct *s = mk(0, SCHED_NORMAL);
	s->state = TASK_INTERRUPTIBLE;
	s->real_parent = &init_task;
	s->thread.reg29 = reinterpret_cast<unsigned long>(frame);
	s->thread.reg31 = 0x80005550;
	frame[7] = 0x8012abc0;
	mips_frame_info saved_mfi = schedule_mfi;
	schedule_mfi = { reinterpret_cast<void *>(&schedule), 0, 32, 7 };
	mark = log_mark();
	sched_show_task(s);
	schedule_mfi = saved_mfi;
	KT_EXPECT_NOT_NULL(strstr(console_since(mark), "t               S 8012abc0     0     0      0 0x00000000\n"));
}

namespace {
mm_struct *borrowed;
int borrowed_count;
long note_borrow(void *)
{
	borrowed = get_current()->active_mm;
	borrowed_count = borrowed->mm_count;
	return 0;
}
} // namespace

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, a_kernel_thread_holds_the_borrowed_address_space_until_switched_away)
{
	fresh_rq();
	static mm_struct own;
	own = {};
	own.mm_count = 1;
	own.pgd = init_mm.pgd;
	task_struct *me = get_current();
	mm_struct *saved = me->active_mm;
	me->mm = me->active_mm = &own;
	sleept::thread *t = sleept::spawn(note_borrow, nullptr, false);
	schedule(); /* into the thread, which ends asleep: back here */
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(borrowed, &own);
	KT_EXPECT_EQ(borrowed_count, 2);
	KT_EXPECT_NULL(t->task->active_mm);
	KT_EXPECT_NULL(runqueues.prev_mm);
	KT_EXPECT_EQ(own.mm_count, 1);
	me->mm = nullptr;
	me->active_mm = saved;
	switch_mm(&own, saved, me);
}
