/*
 * The fair class: runnable entities in a red-black tree ordered by virtual
 * run time (run time scaled by 1024 / weight), the leftmost runs. One flat
 * level: no groups, no bandwidth control.
 *
 * While an entity is not queued its vruntime is relative to min_vruntime,
 * except after a sleep: then it stays absolute and is clipped at wake-up.
 */
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/sched.h>
#include "fair.h"

// Holds the fair class's tunables, its table and the steps that need not be inline; the queueing
// and picking steps in the table come from fair.h. On a tick the running entity is charged, then
// its run time is weighed against sched_slice and against the leftmost entity to decide on a
// reschedule. Fork and a change of class adjust vruntime so that it fits the relative form an
// unqueued entity carries. All vruntime and weight scaling goes through calc_delta_mine.
constinit unsigned int sysctl_sched_latency = 6000000, normalized_sysctl_sched_latency = 6000000;
constinit unsigned int sysctl_sched_min_granularity = 750000, normalized_sysctl_sched_min_granularity = 750000;
constinit unsigned int sysctl_sched_wakeup_granularity = 1000000,
		       normalized_sysctl_sched_wakeup_granularity = 1000000;
constinit unsigned int sysctl_sched_child_runs_first = 0;
const unsigned int sysctl_sched_features = sysctl_sched_features_value;

void sched_init_granularity()
{
	sysctl_sched_min_granularity = normalized_sysctl_sched_min_granularity;
	sysctl_sched_latency = normalized_sysctl_sched_latency;
	sysctl_sched_wakeup_granularity = normalized_sysctl_sched_wakeup_granularity;
}

void init_sched_fair_class() {}

/* One flat level: the group and bandwidth entry points have nothing to set up. */
void init_cfs_bandwidth() {}
int alloc_fair_sched_group(task_group *, task_group *) { return 1; }
void free_fair_sched_group(task_group *) {}
void unregister_fair_sched_group(task_group *, int) {}

void init_cfs_rq(cfs_rq *cfs_rq)
{
	*cfs_rq = {};
	cfs_rq->tasks_timeline = RB_ROOT;
	// Starts 2^20 below the 64-bit wrap, so min_vruntime passes zero after about a millisecond of
	// virtual time. Comparisons must go by signed difference, not by plain less-than.
	cfs_rq->min_vruntime = (u64)-(1ll << 20);
}

// Computes delta_exec * weight / lw->weight by multiplying with a cached inverse. For 6000000,
// weight 1024 and lw->weight 2048 the inverse is 2097151 and the result 2999999, one short of the
// exact half.
unsigned long calc_delta_mine(unsigned long delta_exec, unsigned long weight, load_weight *lw)
{
	u64 tmp = weight > 1 ? (u64)delta_exec * weight : (u64)delta_exec;
	// The inverse is filled on first use, so whoever changes a weight must zero inv_weight or the
	// old one stays in force. A zero weight gets the largest inverse instead of a division by
	// zero.
	if (!lw->inv_weight)
		lw->inv_weight = lw->weight ? 0xffffffffu / lw->weight : 0xffffffffu;
	// A product above 32 bits gives up 16 bits before the multiplication and 16 after it, to keep
	// the intermediate within 64 bits.
	if (tmp > 0xffffffffull)
		tmp = ((((tmp + (1ull << 15)) >> 16) * lw->inv_weight) + (1ull << 15)) >> 16;
	else
		tmp = (tmp * lw->inv_weight + (1ull << 31)) >> 32;
	return (unsigned long)(tmp > 0x7fffffffull ? 0x7fffffffull : tmp);
}

sched_entity *__pick_first_entity(cfs_rq *cfs_rq) { return leftmost_entity(cfs_rq); }

void charge_curr(cfs_rq *cfs_rq, sched_entity *curr, u64 now)
{
	u32 delta = (u32)(now - curr->exec_start);
	curr->sum_exec_runtime += delta;
	// vruntime may change here because the running entity is outside the tree. It must grow before
	// update_min_vruntime reads it, and exec_start must move so that the same time is not charged
	// again.
	curr->vruntime += calc_delta_fair(delta, curr);
	update_min_vruntime(cfs_rq);
	curr->exec_start = now;
	account_group_exec_runtime(task_of(curr), delta);
}

// The entity's share of the period by weight. Three equal tasks get 6 ms / 3 = 2 ms each; ten
// stretch the period to 7.5 ms and get 0.75 ms each.
u64 sched_slice(cfs_rq *cfs_rq, sched_entity *se)
{
	unsigned int n = cfs_rq->nr_running + !se->on_rq;
	u64 period = n <= sched_nr_latency ? (u64)sysctl_sched_latency : (u64)n * sysctl_sched_min_granularity;
	load_weight *load = &cfs_rq->load, lw;
	if (!se->on_rq) {
		// An entity not yet queued is added to a copy of the load, leaving the queue's own sum
		// untouched; its inverse is cleared because the weight differs.
		lw = cfs_rq->load;
		lw.weight += se->load.weight;
		lw.inv_weight = 0;
		load = &lw;
	}
	return calc_delta_mine((unsigned long)period, se->load.weight, load);
}

static void yield_task_fair(rq *rq)
{
	task_struct *curr = rq->curr;
	cfs_rq *cfs_rq = &rq->cfs;
	sched_entity *se = &curr->se;
	if (rq->nr_running == 1)
		return;
	// The pick looks at last and next after skip, so a leftover hint to this entity would undo the
	// yield.
	clear_buddies(cfs_rq, se);
	if (curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		rq->skip_clock_update = 1;
	}
	cfs_rq->skip = se;
}

static bool yield_to_task_fair(rq *rq, task_struct *p, bool)
{
	if (!p->se.on_rq)
		return false;
	set_next_buddy(&p->se);
	yield_task_fair(rq);
	return true;
}

static void set_curr_task_fair(rq *rq) { set_next_entity(&rq->cfs, &rq->curr->se); }

static void task_tick_fair(rq *rq, task_struct *curr, int)
{
	cfs_rq *cfs_rq = &rq->cfs;
	sched_entity *se = &curr->se;
	update_curr(cfs_rq);
	if (cfs_rq->nr_running <= 1)
		return;
	u32 ideal = (u32)sched_slice(cfs_rq, se);
	u32 ran = (u32)(se->sum_exec_runtime - se->prev_sum_exec_runtime);
	// Hints are dropped along with the reschedule, otherwise the task that used up its slice could
	// be picked again through one.
	if (ran > ideal) {
		resched_task(curr);
		clear_buddies(cfs_rq, se);
		return;
	}
	if (ran < sysctl_sched_min_granularity)
		return;
	sched_entity *first = leftmost_entity(cfs_rq);
	if (!first)
		return;
	// Even within its slice the task gives way once it is ahead of the leftmost entity by more
	// than one slice.
	s64 delta = (s64)(se->vruntime - first->vruntime);
	if (delta > 0 && delta > (s64)ideal)
		resched_task(curr);
}

static void task_fork_fair(task_struct *p)
{
	guard<irqsave> g;
	rq *rq = this_rq();
	cfs_rq *cfs_rq = &rq->cfs;
	sched_entity *se = &p->se, *curr = cfs_rq->curr;
	update_rq_clock(rq);
	update_curr(cfs_rq);
	// The child starts from the parent's vruntime and place_entity can only raise it, so forking
	// wins no extra time.
	if (curr)
		se->vruntime = curr->vruntime;
	place_entity(cfs_rq, se, true);
	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
		// Exchanging the two values puts the child first without creating or losing virtual time.
		u64 v = curr->vruntime;
		curr->vruntime = se->vruntime;
		se->vruntime = v;
		resched_task(rq->curr);
	}
	se->vruntime -= cfs_rq->min_vruntime;
}

static void switched_from_fair(rq *rq, task_struct *p)
{
	sched_entity *se = &p->se;
	cfs_rq *cfs_rq = &rq->cfs;
	// A sleeper still has an absolute vruntime. It is clipped to half a latency behind the queue
	// and then made relative: after a long sleep it leaves with -3000000 at the default latency.
	if (!se->on_rq && p->state != TASK_RUNNING) {
		u64 floor = cfs_rq->min_vruntime - sysctl_sched_latency / 2;
		if ((s64)(floor - se->vruntime) > 0)
			se->vruntime = floor;
		se->vruntime -= cfs_rq->min_vruntime;
	}
}

static void switched_to_fair(rq *rq, task_struct *p)
{
	if (!p->se.on_rq)
		return;
	if (rq->curr == p)
		resched_task(rq->curr);
	else
		check_preempt_curr(rq, p, 0);
}

static void prio_changed_fair(rq *rq, task_struct *p, int oldprio)
{
	if (!p->se.on_rq)
		return;
	if (rq->curr == p) {
		// A larger number is a lower priority, so the running task may no longer be the best
		// choice.
		if (p->prio > oldprio)
			resched_task(rq->curr);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

static unsigned int get_rr_interval_fair(rq *rq, task_struct *p)
{
	if (!rq->cfs.load.weight)
		return 0;
	return (unsigned int)(sched_slice(&rq->cfs, &p->se) / 1000000);
}

const sched_class fair_sched_class = {
	.next = &idle_sched_class,
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = yield_to_task_fair,
	.check_preempt_curr = check_preempt_wakeup,
	.pick_next_task = pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_curr_task = set_curr_task_fair,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.switched_from = switched_from_fair,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
};
