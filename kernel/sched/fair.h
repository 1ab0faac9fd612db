/*
 * The fair class's steps that the scheduler core runs inline on its paths
 * where every task concerned is fair (a wake-up, a sleep, the pick), as
 * well as through the class's table (fair.cpp). Interrupts are masked.
 */
#pragma once

#include <qarno/kernel.h>
#include <qarno/rbtree.h>
#include <qarno/sched.h>
#include "sched.h"

/* A waiting entity sits in the tree; the running one is cfs_rq->curr and outside it, though still
   counted in nr_running and load. set_next_entity takes an entity out and put_prev_task_fair puts
   it back if it is still runnable, so a pick must follow the put. update_curr brings the running
   entity's vruntime up to date before it is compared or inserted. min_vruntime is the moving base
   against which entities join, leave and wake, and the last, next and skip pointers are mere hints
   that the pick may overrule. */
constexpr unsigned int sysctl_sched_features_value = 0x5e7b;
/* Up to eight entities share one latency period. The default tunables meet at that point, 8 * 0.75
   ms = 6 ms, so the period grows without a jump. */
constexpr unsigned int sched_nr_latency = 8;
/* All four masks below hit set bits of 0x5e7b, so these tests are true at compile time. */
constexpr bool feat_gentle_fair_sleepers = sysctl_sched_features_value & 1;
constexpr bool feat_start_debit = sysctl_sched_features_value & 2;
constexpr bool feat_last_buddy = sysctl_sched_features_value & 8;
constexpr bool feat_wakeup_preemption = sysctl_sched_features_value & 0x20;

/* The charge of the running entity once the clock has moved. */
void charge_curr(cfs_rq *cfs_rq, sched_entity *curr, u64 now);

static inline task_struct *task_of(sched_entity *se) { return container_of(se, task_struct, se); }

/* The signed difference survives a wrap: 2^64 - 10 against 5 gives -15, so the first is rightly
   earlier. */
static inline bool entity_before(const sched_entity *a, const sched_entity *b) { return (s64)(a->vruntime - b->vruntime) < 0; }

static inline u64 calc_delta_fair(u64 delta, sched_entity *se)
{
	/* At nice 0 virtual time equals real time; at weight 2048 it advances half as fast. */
	if (se->load.weight != NICE_0_LOAD)
		delta = calc_delta_mine((unsigned long)delta, NICE_0_LOAD, &se->load);
	return delta;
}

static __always_inline void update_min_vruntime(cfs_rq *cfs_rq)
{
	u64 vruntime = cfs_rq->min_vruntime;
	if (cfs_rq->curr)
		vruntime = cfs_rq->curr->vruntime;
	if (cfs_rq->rb_leftmost) {
		sched_entity *se = rb_entry(cfs_rq->rb_leftmost, sched_entity, run_node);
		if (!cfs_rq->curr || entity_before(se, cfs_rq->curr))
			vruntime = se->vruntime;
	}
	/* The base only moves forward. With curr at 120, leftmost at 110 and a base of 100 it becomes
	   110; a leftmost at 90 would leave it at 100. */
	if ((s64)(vruntime - cfs_rq->min_vruntime) > 0)
		cfs_rq->min_vruntime = vruntime;
}

/* Within one tick the clock mostly has not moved: the test is inline, the charge is not. */
static __always_inline void update_curr(cfs_rq *cfs_rq)
{
	sched_entity *curr = cfs_rq->curr;
	u64 now = this_rq()->clock_task;
	if (curr && (u32)now != (u32)curr->exec_start)
		charge_curr(cfs_rq, curr, now);
}

/* The slice in virtual time, nearly equal for all weights: with weights 1024 and 2048 the slices
   are 2 ms and 4 ms, and both come to about 2 ms here. */
static inline u64 sched_vslice(cfs_rq *cfs_rq, sched_entity *se) { return calc_delta_fair(sched_slice(cfs_rq, se), se); }

static __always_inline void __enqueue_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	/* Into an empty tree (two tasks taking turns): the black root, as linking and recolouring would leave it. */
	if (!cfs_rq->tasks_timeline.node) {
		se->run_node.parent_color = RB_BLACK;
		se->run_node.left = se->run_node.right = nullptr;
		cfs_rq->tasks_timeline.node = cfs_rq->rb_leftmost = &se->run_node;
		return;
	}
	rb_node **link = &cfs_rq->tasks_timeline.node, *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		sched_entity *entry = rb_entry(parent, sched_entity, run_node);
		if (entity_before(se, entry)) {
			link = &parent->left;
		} else {
			/* Equal keys go to the right, so entities with the same vruntime run in order of
			   arrival. One step to the right means the new node is not the leftmost. */
			link = &parent->right;
			leftmost = false;
		}
	}
	if (leftmost)
		cfs_rq->rb_leftmost = &se->run_node;
	rb_link_node(&se->run_node, parent, link);
	rb_insert_color(&se->run_node, &cfs_rq->tasks_timeline);
}

static __always_inline void __dequeue_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	/* The only node: the tree is empty after it, with nothing to walk or rebalance. */
	rb_node *n = &se->run_node;
	if (cfs_rq->tasks_timeline.node == n && !n->left && !n->right) {
		cfs_rq->tasks_timeline.node = cfs_rq->rb_leftmost = nullptr;
		return;
	}
	/* The cached leftmost must advance before the erase, while the node's links still lead to its
	   successor. */
	if (cfs_rq->rb_leftmost == &se->run_node)
		cfs_rq->rb_leftmost = rb_next(&se->run_node);
	rb_erase(&se->run_node, &cfs_rq->tasks_timeline);
}

static inline sched_entity *leftmost_entity(cfs_rq *cfs_rq)
{
	return cfs_rq->rb_leftmost ? rb_entry(cfs_rq->rb_leftmost, sched_entity, run_node) : nullptr;
}

static inline sched_entity *__pick_next_entity(sched_entity *se)
{
	rb_node *next = rb_next(&se->run_node);
	return next ? rb_entry(next, sched_entity, run_node) : nullptr;
}

static __always_inline void account_entity_enqueue(cfs_rq *cfs_rq, sched_entity *se)
{
	cfs_rq->load.weight += se->load.weight;
	/* The sum has changed, so the cached inverse must be recomputed by the next calc_delta_mine. */
	cfs_rq->load.inv_weight = 0;
	rq *rq = this_rq();
	rq->load.weight += se->load.weight;
	rq->load.inv_weight = 0;
	cfs_rq->nr_running++;
}

static __always_inline void account_entity_dequeue(cfs_rq *cfs_rq, sched_entity *se)
{
	cfs_rq->load.weight -= se->load.weight;
	cfs_rq->load.inv_weight = 0;
	rq *rq = this_rq();
	rq->load.weight -= se->load.weight;
	rq->load.inv_weight = 0;
	cfs_rq->nr_running--;
}

static __always_inline void place_entity(cfs_rq *cfs_rq, sched_entity *se, bool initial)
{
	u64 vruntime = cfs_rq->min_vruntime;
	/* A new entity starts one virtual slice behind the base and so waits about a turn; rapid
	   forking does not push out the tasks already queued. */
	if (initial && feat_start_debit)
		vruntime += sched_vslice(cfs_rq, se);
	if (!initial) {
		u64 thresh = sysctl_sched_latency;
		if (feat_gentle_fair_sleepers)
			thresh >>= 1;
		vruntime -= thresh;
	}
	/* Placement never moves an entity back. With the base at 100 ms a sleeper is allowed 97 ms:
	   one that stopped at 50 is lifted to 97, one at 99 keeps 99. */
	if ((s64)(vruntime - se->vruntime) > 0)
		se->vruntime = vruntime;
}

static __always_inline void clear_buddies(cfs_rq *cfs_rq, sched_entity *se)
{
	if (cfs_rq->last == se)
		cfs_rq->last = nullptr;
	if (cfs_rq->next == se)
		cfs_rq->next = nullptr;
	if (cfs_rq->skip == se)
		cfs_rq->skip = nullptr;
}

static __always_inline void enqueue_task_fair(rq *rq, task_struct *p, int flags)
{
	cfs_rq *cfs_rq = &rq->cfs;
	sched_entity *se = &p->se;
	if (!se->on_rq) {
		/* The relative value is turned absolute before update_curr, which may advance min_vruntime
		   and would shift the entity by that step. */
		if (!(flags & ENQUEUE_WAKEUP))
			se->vruntime += cfs_rq->min_vruntime;
		update_curr(cfs_rq);
		account_entity_enqueue(cfs_rq, se);
		if (flags & ENQUEUE_WAKEUP)
			place_entity(cfs_rq, se, false);
		/* A task that becomes runnable again while it is still curr stays out of the tree;
		   put_prev_task_fair inserts it later. */
		if (se != cfs_rq->curr)
			__enqueue_entity(cfs_rq, se);
		se->on_rq = 1;
	}
	cfs_rq->h_nr_running++;
	rq->nr_running++;
}

static __always_inline void dequeue_task_fair(rq *rq, task_struct *p, int flags)
{
	cfs_rq *cfs_rq = &rq->cfs;
	sched_entity *se = &p->se;
	update_curr(cfs_rq);
	clear_buddies(cfs_rq, se);
	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);
	/* Made relative before min_vruntime moves on, so the entity keeps its distance from the base
	   it competed under. A sleeper stays absolute, since its wake-up compares it with the later
	   base. */
	if (!(flags & DEQUEUE_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;
	update_min_vruntime(cfs_rq);
	cfs_rq->h_nr_running--;
	rq->nr_running--;
}

static __always_inline void set_next_buddy(sched_entity *se)
{
	if (task_of(se)->policy != SCHED_IDLE)
		this_rq()->cfs.next = se;
}

static __always_inline void set_last_buddy(sched_entity *se)
{
	if (task_of(se)->policy != SCHED_IDLE)
		this_rq()->cfs.last = se;
}

static __always_inline unsigned long wakeup_gran(sched_entity *se)
{
	/* Scaled by the waking entity's weight: at weight 2048 the 1 ms granularity shrinks to about
	   0.5 ms, so heavier tasks preempt sooner. */
	return (unsigned long)calc_delta_fair(sysctl_sched_wakeup_granularity, se);
}

/* -1: curr is not ahead of se; 1: ahead by more than the granularity; 0: in between. */
static __always_inline int wakeup_preempt_entity(sched_entity *curr, sched_entity *se)
{
	s64 vdiff = (s64)(curr->vruntime - se->vruntime);
	if (vdiff <= 0)
		return -1;
	if (vdiff > (s64)wakeup_gran(se))
		return 1;
	return 0;
}

/* charged: the running entity was charged since interrupts were masked (the clock has not moved since). */
static __always_inline void __check_preempt_wakeup(rq *rq, task_struct *p, bool charged)
{
	task_struct *curr = rq->curr;
	sched_entity *se = &curr->se, *pse = &p->se;
	cfs_rq *cfs_rq = &rq->cfs;
	if (se == pse || test_tsk_need_resched(curr))
		return;
	bool scale = cfs_rq->nr_running >= sched_nr_latency;
	/* A SCHED_IDLE task gives way to other policies whatever the vruntimes say. */
	if (curr->policy == SCHED_IDLE && p->policy != SCHED_IDLE)
		goto preempt;
	/* Batch and idle wake-ups wait for the tick or the next switch instead of preempting. */
	if (p->policy != SCHED_NORMAL || !feat_wakeup_preemption)
		return;
	if (!charged)
		update_curr(cfs_rq);
	if (wakeup_preempt_entity(se, pse) == 1) {
		set_next_buddy(pse);
		goto preempt;
	}
	return;
preempt:
	resched_task(curr);
	/* Hints must point to queued entities, because the pick may return them directly. */
	if (!se->on_rq || curr == rq->idle)
		return;
	/* On a crowded queue the preempted task is remembered, so that it can resume soon after the
	   one that interrupted it. */
	if (feat_last_buddy && scale && curr->policy != SCHED_IDLE)
		set_last_buddy(se);
}

static __always_inline void check_preempt_wakeup(rq *rq, task_struct *p, int) { __check_preempt_wakeup(rq, p, false); }

static __always_inline void set_next_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	if (se->on_rq)
		__dequeue_entity(cfs_rq, se);
	/* The stamp restarts here, so time spent waiting is not charged as run time. */
	se->exec_start = this_rq()->clock_task;
	cfs_rq->curr = se;
	/* The tick measures the current turn from this mark. */
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

static __always_inline task_struct *pick_next_task_fair(rq *rq)
{
	cfs_rq *cfs_rq = &rq->cfs;
	if (!cfs_rq->nr_running)
		return nullptr;
	/* The previous task has to be back in the tree by now: nr_running counts it even while it
	   runs, so the tree could otherwise be empty here. */
	sched_entity *left = leftmost_entity(cfs_rq), *se = left;
	/* The skipped entity is passed over only if the second one is within the wake-up granularity
	   of it; fairness limits the hint. */
	if (cfs_rq->skip == se) {
		sched_entity *second = __pick_next_entity(se);
		if (second && wakeup_preempt_entity(second, left) < 1)
			se = second;
	}
	if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;
	/* Tested last, so next wins over last and over the skip. */
	if (cfs_rq->next && wakeup_preempt_entity(cfs_rq->next, left) < 1)
		se = cfs_rq->next;
	clear_buddies(cfs_rq, se);
	set_next_entity(cfs_rq, se);
	return task_of(se);
}

static __always_inline void put_prev_task_fair(rq *rq, task_struct *prev)
{
	cfs_rq *cfs_rq = &rq->cfs;
	sched_entity *se = &prev->se;
	if (se->on_rq) {
		/* The charge comes before the insertion, as vruntime is the sort key and must not change
		   inside the tree. */
		update_curr(cfs_rq);
		__enqueue_entity(cfs_rq, se);
	}
	cfs_rq->curr = nullptr;
}
