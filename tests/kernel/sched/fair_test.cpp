/*
 * The fair class: weighted deltas, slices for weight mixes, placement of
 * waking and forked tasks, wake-up preemption, picking and yielding.
 */
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "sched_fixture.h"

using namespace schedt;

namespace {

struct delta_case {
	unsigned long delta, weight;
	u32 lw_weight, lw_inv;
	unsigned long result;
};

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_fair, calc_delta_mine_rounds_and_caps)
{
	static const delta_case cases[] = {
		{ 1000, 1024, 1024, 4194304, 1000 },
		{ 6000000, 1024, 2048, 0, 2999999 },         /* inverse computed: 0xffffffff / 2048 */
		{ 5000000, 1024, 1024, 4194304, 5000000 },   /* product above 2^32: two-step rounding */
		{ 5000000, 1024, 3072, 0, 1666666 },
		{ 1000000, 1024, 335, 12820798, 3056716 },   /* wake-up granularity of a nice-5 task */
		{ 5000000, 88761, 15, 0, 0x7fffffff },       /* capped */
	};
	for (const delta_case &c : cases) {
		load_weight lw = { c.lw_weight, c.lw_inv };
		KT_EXPECT_EQ(calc_delta_mine(c.delta, c.weight, &lw), c.result);
		if (!c.lw_inv)
			KT_EXPECT_EQ(lw.inv_weight, 0xffffffffu / c.lw_weight);
	}
	load_weight zero = { 0, 0 };
	calc_delta_mine(1, 1, &zero);
	KT_EXPECT_EQ(zero.inv_weight, 0xffffffffu);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_fair, slices_follow_the_weights)
{
	struct mix {
		int n;
		int nice[3];
		u64 slice[3];
	};
	static const mix mixes[] = {
		{ 2, { 0, 0 }, { 2999999, 2999999 } },
		{ 2, { 0, 5 }, { 4520971, 1479029 } },
		{ 2, { -5, 0 }, { 4517730, 1482267 } },
	};
	for (const mix &m : mixes) {
		fresh_rq();
		task_struct *t[3];
		for (int i = 0; i < m.n; i++) {
			t[i] = mk(i, SCHED_NORMAL, m.nice[i]);
			queue(t[i]);
		}
		for (int i = 0; i < m.n; i++)
			KT_EXPECT_EQ(sched_slice(&runqueues.cfs, &t[i]->se), m.slice[i]);
		KT_EXPECT_EQ(runqueues.load.weight, runqueues.cfs.load.weight);
	}
	/* Nine entities stretch the period to 9 x 0.75 ms. */
	fresh_rq();
	for (int i = 0; i < 9; i++)
		queue(mk(i, SCHED_NORMAL));
	KT_EXPECT_EQ(runqueues.cfs.nr_running, 9u);
	KT_EXPECT_EQ(sched_slice(&runqueues.cfs, &pool[0].t.se), 750001ull);
	KT_EXPECT_EQ(fair_sched_class.get_rr_interval(&runqueues, &pool[0].t), 0u);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_fair, a_long_sleeper_wakes_with_the_sleeper_credit_only)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *a = mk(0, SCHED_NORMAL), *lng = mk(1, SCHED_NORMAL), *brief = mk(2, SCHED_NORMAL);
	rq->cfs.min_vruntime = 100000000;
	a->se.vruntime = 0; /* relative: placed at min_vruntime */
	queue(a);
	lng->se.vruntime = 10000000;   /* slept long: absolute and far behind */
	brief->se.vruntime = 99000000; /* slept briefly */
	unsigned long f = local_irq_save();
	lng->state = TASK_INTERRUPTIBLE;
	brief->state = TASK_INTERRUPTIBLE;
	try_to_wake_up(lng, TASK_INTERRUPTIBLE, 0);
	try_to_wake_up(brief, TASK_INTERRUPTIBLE, 0);
	local_irq_restore(f);
	KT_EXPECT_EQ(lng->se.vruntime, 100000000ull - 3000000);
	KT_EXPECT_EQ(brief->se.vruntime, 99000000ull);
	KT_EXPECT_EQ(lng->state, TASK_RUNNING);
	KT_EXPECT_EQ(rq->cfs.nr_running, 3u);
	/* Equal keys are served in arrival order; the leftmost is the long sleeper. */
	KT_EXPECT_EQ(__pick_first_entity(&rq->cfs), &lng->se);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_fair, a_forked_child_starts_one_virtual_slice_late)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *parent = mk(0, SCHED_NORMAL), *child = mk(1, SCHED_NORMAL);
	queue(parent);
	run(parent);
	u64 min = rq->cfs.min_vruntime;
	child->se.vruntime = 12345;
	sched_fork(child);
	/* Slice over the load plus the child's weight, relative until the first enqueue. */
	KT_EXPECT_EQ(child->se.vruntime, 2999999ull);
	KT_EXPECT_EQ(child->sched_class, &fair_sched_class);
	wake_up_new_task(child);
	KT_EXPECT_EQ(child->se.vruntime, min + 2999999);
	KT_EXPECT_EQ(child->on_rq, 1);

	/* Child runs first: the parent, ahead, swaps with the child and yields. */
	task_struct *c2 = mk(2, SCHED_NORMAL);
	clear_resched(parent);
	sysctl_sched_child_runs_first = 1;
	u64 pv = parent->se.vruntime;
	sched_fork(c2);
	sysctl_sched_child_runs_first = 0;
	KT_EXPECT_TRUE(resched(parent));
	KT_EXPECT_EQ(c2->se.vruntime + rq->cfs.min_vruntime, pv);
	KT_EXPECT_GT((s64)(parent->se.vruntime - pv), 0ll);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_fair, wake_up_preemption_rules)
{
	struct wake_case {
		int curr_policy, woken_policy;
		u64 lead; /* curr's vruntime ahead of the woken task's */
		bool preempts;
	};
	static const wake_case cases[] = {
		{ SCHED_NORMAL, SCHED_NORMAL, 2000000, true },
		{ SCHED_NORMAL, SCHED_NORMAL, 1000000, false }, /* not beyond the granularity */
		{ SCHED_NORMAL, SCHED_BATCH, 50000000, false },
		{ SCHED_NORMAL, SCHED_IDLE, 50000000, false },
		{ SCHED_IDLE, SCHED_NORMAL, 0, true },
		{ SCHED_IDLE, SCHED_IDLE, 50000000, false },
	};
	rq *rq = &runqueues;
	for (const wake_case &c : cases) {
		fresh_rq();
		rq->cfs.min_vruntime = 0;
		task_struct *curr = mk(0, c.curr_policy), *woken = mk(1, c.woken_policy);
		queue(curr);
		run(curr);
		curr->se.vruntime = 10000000 + c.lead;
		woken->se.vruntime = 10000000;
		woken->state = TASK_INTERRUPTIBLE;
		KT_EXPECT_EQ(try_to_wake_up(woken, TASK_INTERRUPTIBLE, 0), 1);
		KT_EXPECT_EQ(resched(curr), c.preempts);
		KT_EXPECT_EQ(rq->cfs.next == &woken->se, c.preempts && c.curr_policy == SCHED_NORMAL);
	}
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_fair, min_vruntime_never_decreases)
{
	fresh_rq();
	rq *rq = &runqueues;
	rq->cfs.min_vruntime = 50000000;
	task_struct *a = mk(0, SCHED_NORMAL), *b = mk(1, SCHED_NORMAL);
	a->se.vruntime = b->se.vruntime = 0;
	queue(a);
	queue(b);
	run(a);
	a->se.vruntime = 1000; /* far behind the queue's minimum */
	rq->clock_task += 1000000;
	fair_sched_class.task_tick(rq, a, 0);
	KT_EXPECT_EQ(rq->cfs.min_vruntime, 50000000ull);
	KT_EXPECT_EQ(a->se.sum_exec_runtime, 1000000ull);
	KT_EXPECT_EQ(a->se.vruntime, 1001000ull);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_fair, the_tick_preempts_after_the_slice)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *a = mk(0, SCHED_NORMAL), *b = mk(1, SCHED_NORMAL);
	queue(a);
	queue(b);
	run(a);
	clear_resched(a);
	rq->clock_task += 2999999;
	fair_sched_class.task_tick(rq, a, 0);
	KT_EXPECT_FALSE(resched(a)); /* ran exactly its slice, only just ahead of b */
	rq->clock_task += 1;
	fair_sched_class.task_tick(rq, a, 0);
	KT_EXPECT_TRUE(resched(a));
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_fair, a_yield_skips_the_yielder_once)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *a = mk(0, SCHED_NORMAL), *b = mk(1, SCHED_NORMAL);
	queue(a);
	queue(b);
	b->se.vruntime = a->se.vruntime + 500000; /* a is leftmost, b within the granularity */
	run(a);
	fair_sched_class.yield_task(rq);
	KT_EXPECT_EQ(rq->cfs.skip, &a->se);
	KT_EXPECT_EQ(rq->skip_clock_update, 1);
	fair_sched_class.put_prev_task(rq, a);
	KT_EXPECT_EQ(fair_sched_class.pick_next_task(rq), b);

	/* A batch task's yield leaves the clock alone. */
	task_struct *c = mk(2, SCHED_BATCH);
	queue(c);
	run(c);
	rq->skip_clock_update = 0;
	fair_sched_class.yield_task(rq);
	KT_EXPECT_EQ(rq->skip_clock_update, 0);
	KT_EXPECT_EQ(rq->cfs.skip, &c->se);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_fair, the_pick_prefers_the_next_buddy_then_the_last_unless_unfair)
{
	struct buddy_case {
		int left_nice;
		s64 next_lead, last_lead; /* ahead of the leftmost in vruntime; -1: not set */
		char picked;              /* 'L' the leftmost, 'n' the next buddy, 'l' the last buddy */
	};
	static const buddy_case cases[] = {
		{ 0, 1000000, -1, 'n' },       /* exactly the wake-up granularity ahead: still fair */
		{ 0, 1000001, -1, 'L' },
		{ 5, 2000000, -1, 'n' },       /* the granularity scaled by the leftmost's weight: 3.06 ms */
		{ 5, 3100000, -1, 'L' },
		{ 0, 500000, 200000, 'n' },    /* the next buddy wins over the last */
		{ 0, 1500000, 500000, 'l' },   /* unless it is unfair and the last is not */
		{ 0, -1, 2000000, 'L' },
	};
	rq *rq = &runqueues;
	for (const buddy_case &c : cases) {
		fresh_rq();
		rq->cfs.min_vruntime = 0;
		task_struct *left = mk(0, SCHED_NORMAL, c.left_nice), *next = mk(1, SCHED_NORMAL),
			    *last = mk(2, SCHED_NORMAL);
		left->se.vruntime = 10000000;
		next->se.vruntime = 10000000 + (c.next_lead < 0 ? 5000000 : c.next_lead);
		last->se.vruntime = 10000000 + (c.last_lead < 0 ? 6000000 : c.last_lead);
		queue(left);
		queue(next);
		queue(last);
		rq->cfs.next = c.next_lead < 0 ? nullptr : &next->se;
		rq->cfs.last = c.last_lead < 0 ? nullptr : &last->se;
		task_struct *want = c.picked == 'n' ? next : c.picked == 'l' ? last : left;
		KT_EXPECT_EQ(fair_sched_class.pick_next_task(rq), want);
		KT_EXPECT_EQ(rq->cfs.curr, &want->se);
		/* Only the picked entity's buddy marks are cleared. */
		KT_EXPECT_EQ(rq->cfs.next, c.next_lead < 0 || want == next ? nullptr : &next->se);
		KT_EXPECT_EQ(rq->cfs.last, c.last_lead < 0 || want == last ? nullptr : &last->se);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case nice %d, next %lld, last %lld\n", c.left_nice, c.next_lead, c.last_lead);
			return;
		}
	}

	/* A yield to a task makes it the next buddy, which the pick then takes over the leftmost. */
	fresh_rq();
	rq->cfs.min_vruntime = 0;
	task_struct *a = mk(0, SCHED_NORMAL), *b = mk(1, SCHED_NORMAL), *c = mk(2, SCHED_NORMAL);
	a->se.vruntime = 10000000;
	b->se.vruntime = 10100000;
	c->se.vruntime = 10500000;
	queue(a);
	queue(b);
	queue(c);
	run(a);
	KT_EXPECT_TRUE(fair_sched_class.yield_to_task(rq, c, false));
	KT_EXPECT_EQ(rq->cfs.next, &c->se);
	KT_EXPECT_EQ(rq->cfs.skip, &a->se);
	fair_sched_class.put_prev_task(rq, a);
	KT_EXPECT_EQ(fair_sched_class.pick_next_task(rq), c);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_fair, the_only_entity_of_the_tree_comes_and_goes_without_breaking_its_order)
{
	fresh_rq();
	rq *rq = &runqueues;
	rb_root *tree = &rq->cfs.tasks_timeline;
	rq->cfs.min_vruntime = 0;
	task_struct *a = mk(0, SCHED_NORMAL), *b = mk(1, SCHED_NORMAL), *c = mk(2, SCHED_NORMAL);
	a->se.vruntime = 5000;
	b->se.vruntime = 1000;
	c->se.vruntime = 9000;
	unsigned long f = local_irq_save();
	/* Alone in the tree: its black root and leftmost; picked, the tree is empty again. */
	queue(a);
	KT_EXPECT_EQ(tree->node, &a->se.run_node);
	KT_EXPECT_EQ(a->se.run_node.parent_color, RB_BLACK);
	KT_EXPECT_EQ(__pick_first_entity(&rq->cfs), &a->se);
	KT_EXPECT_EQ(fair_sched_class.pick_next_task(rq), a);
	KT_EXPECT_NULL(tree->node);
	KT_EXPECT_NULL(__pick_first_entity(&rq->cfs));
	/* Put back alone, then one entity behind it and one in front: walked in order. */
	fair_sched_class.put_prev_task(rq, a);
	queue(c);
	queue(b);
	rb_node *n = rb_first(tree);
	KT_EXPECT_EQ(n, &b->se.run_node);
	KT_EXPECT_EQ(n = rb_next(n), &a->se.run_node);
	KT_EXPECT_EQ(rb_next(n), &c->se.run_node);
	KT_EXPECT_EQ(__pick_first_entity(&rq->cfs), &b->se);
	KT_EXPECT_EQ(fair_sched_class.pick_next_task(rq), b);
	KT_EXPECT_EQ(__pick_first_entity(&rq->cfs), &a->se);
	/* Leaving with another left, then the last one leaving. */
	fair_sched_class.dequeue_task(rq, a, 0);
	KT_EXPECT_EQ(__pick_first_entity(&rq->cfs), &c->se);
	KT_EXPECT_EQ(tree->node, &c->se.run_node);
	fair_sched_class.dequeue_task(rq, c, 0);
	KT_EXPECT_NULL(tree->node);
	KT_EXPECT_NULL(__pick_first_entity(&rq->cfs));
	local_irq_restore(f);
}
