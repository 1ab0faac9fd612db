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
#include "sched.h"

constinit unsigned int sysctl_sched_latency = 6000000, normalized_sysctl_sched_latency = 6000000;
constinit unsigned int sysctl_sched_min_granularity = 750000, normalized_sysctl_sched_min_granularity = 750000;
constinit unsigned int sysctl_sched_wakeup_granularity = 1000000,
		       normalized_sysctl_sched_wakeup_granularity = 1000000;
constinit unsigned int sysctl_sched_child_runs_first = 0;
constexpr unsigned int sysctl_sched_features_value = 0x5e7b;
const unsigned int sysctl_sched_features = sysctl_sched_features_value;

constexpr unsigned int sched_nr_latency = 8;
constexpr bool feat_gentle_fair_sleepers = sysctl_sched_features_value & 1;
constexpr bool feat_start_debit = sysctl_sched_features_value & 2;
constexpr bool feat_last_buddy = sysctl_sched_features_value & 8;
constexpr bool feat_wakeup_preemption = sysctl_sched_features_value & 0x20;

static task_struct *task_of(sched_entity *se) { return container_of(se, task_struct, se); }
static bool entity_before(const sched_entity *a, const sched_entity *b) { return (s64)(a->vruntime - b->vruntime) < 0; }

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
	cfs_rq->min_vruntime = (u64)-(1ll << 20);
}

unsigned long calc_delta_mine(unsigned long delta_exec, unsigned long weight, load_weight *lw)
{
	u64 tmp = weight > 1 ? (u64)delta_exec * weight : (u64)delta_exec;
	if (!lw->inv_weight)
		lw->inv_weight = lw->weight ? 0xffffffffu / lw->weight : 0xffffffffu;
	if (tmp > 0xffffffffull)
		tmp = ((((tmp + (1ull << 15)) >> 16) * lw->inv_weight) + (1ull << 15)) >> 16;
	else
		tmp = (tmp * lw->inv_weight + (1ull << 31)) >> 32;
	return (unsigned long)(tmp > 0x7fffffffull ? 0x7fffffffull : tmp);
}

static u64 calc_delta_fair(u64 delta, sched_entity *se)
{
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
	if ((s64)(vruntime - cfs_rq->min_vruntime) > 0)
		cfs_rq->min_vruntime = vruntime;
}

static __attribute__((noinline)) void charge_curr(cfs_rq *cfs_rq, sched_entity *curr, u64 now)
{
	u32 delta = (u32)(now - curr->exec_start);
	curr->sum_exec_runtime += delta;
	curr->vruntime += calc_delta_fair(delta, curr);
	update_min_vruntime(cfs_rq);
	curr->exec_start = now;
	account_group_exec_runtime(task_of(curr), delta);
}

/* Within one tick the clock mostly has not moved: the test is inline, the charge is not. */
static __always_inline void update_curr(cfs_rq *cfs_rq)
{
	sched_entity *curr = cfs_rq->curr;
	u64 now = this_rq()->clock_task;
	if (curr && (u32)now != (u32)curr->exec_start)
		charge_curr(cfs_rq, curr, now);
}

u64 sched_slice(cfs_rq *cfs_rq, sched_entity *se)
{
	unsigned int n = cfs_rq->nr_running + !se->on_rq;
	u64 period = n <= sched_nr_latency ? (u64)sysctl_sched_latency : (u64)n * sysctl_sched_min_granularity;
	load_weight *load = &cfs_rq->load, lw;
	if (!se->on_rq) {
		lw = cfs_rq->load;
		lw.weight += se->load.weight;
		lw.inv_weight = 0;
		load = &lw;
	}
	return calc_delta_mine((unsigned long)period, se->load.weight, load);
}

static u64 sched_vslice(cfs_rq *cfs_rq, sched_entity *se) { return calc_delta_fair(sched_slice(cfs_rq, se), se); }

static __always_inline void __enqueue_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	rb_node **link = &cfs_rq->tasks_timeline.node, *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		sched_entity *entry = rb_entry(parent, sched_entity, run_node);
		if (entity_before(se, entry)) {
			link = &parent->left;
		} else {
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
	if (cfs_rq->rb_leftmost == &se->run_node)
		cfs_rq->rb_leftmost = rb_next(&se->run_node);
	rb_erase(&se->run_node, &cfs_rq->tasks_timeline);
}

sched_entity *__pick_first_entity(cfs_rq *cfs_rq)
{
	return cfs_rq->rb_leftmost ? rb_entry(cfs_rq->rb_leftmost, sched_entity, run_node) : nullptr;
}

static sched_entity *__pick_next_entity(sched_entity *se)
{
	rb_node *next = rb_next(&se->run_node);
	return next ? rb_entry(next, sched_entity, run_node) : nullptr;
}

static __always_inline void account_entity_enqueue(cfs_rq *cfs_rq, sched_entity *se)
{
	cfs_rq->load.weight += se->load.weight;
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
	if (initial && feat_start_debit)
		vruntime += sched_vslice(cfs_rq, se);
	if (!initial) {
		u64 thresh = sysctl_sched_latency;
		if (feat_gentle_fair_sleepers)
			thresh >>= 1;
		vruntime -= thresh;
	}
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
		if (!(flags & ENQUEUE_WAKEUP))
			se->vruntime += cfs_rq->min_vruntime;
		update_curr(cfs_rq);
		account_entity_enqueue(cfs_rq, se);
		if (flags & ENQUEUE_WAKEUP)
			place_entity(cfs_rq, se, false);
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
	if (!(flags & DEQUEUE_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;
	update_min_vruntime(cfs_rq);
	cfs_rq->h_nr_running--;
	rq->nr_running--;
}

static void yield_task_fair(rq *rq)
{
	task_struct *curr = rq->curr;
	cfs_rq *cfs_rq = &rq->cfs;
	sched_entity *se = &curr->se;
	if (rq->nr_running == 1)
		return;
	clear_buddies(cfs_rq, se);
	if (curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		rq->skip_clock_update = 1;
	}
	cfs_rq->skip = se;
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

static bool yield_to_task_fair(rq *rq, task_struct *p, bool)
{
	if (!p->se.on_rq)
		return false;
	set_next_buddy(&p->se);
	yield_task_fair(rq);
	return true;
}

static __always_inline unsigned long wakeup_gran(sched_entity *se)
{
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

static __always_inline void check_preempt_wakeup(rq *rq, task_struct *p, int)
{
	task_struct *curr = rq->curr;
	sched_entity *se = &curr->se, *pse = &p->se;
	cfs_rq *cfs_rq = &rq->cfs;
	if (se == pse || test_tsk_need_resched(curr))
		return;
	bool scale = cfs_rq->nr_running >= sched_nr_latency;
	if (curr->policy == SCHED_IDLE && p->policy != SCHED_IDLE)
		goto preempt;
	if (p->policy != SCHED_NORMAL || !feat_wakeup_preemption)
		return;
	update_curr(cfs_rq);
	if (wakeup_preempt_entity(se, pse) == 1) {
		set_next_buddy(pse);
		goto preempt;
	}
	return;
preempt:
	resched_task(curr);
	if (!se->on_rq || curr == rq->idle)
		return;
	if (feat_last_buddy && scale && curr->policy != SCHED_IDLE)
		set_last_buddy(se);
}

static __always_inline void set_next_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	if (se->on_rq)
		__dequeue_entity(cfs_rq, se);
	se->exec_start = this_rq()->clock_task;
	cfs_rq->curr = se;
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

static __always_inline task_struct *pick_next_task_fair(rq *rq)
{
	cfs_rq *cfs_rq = &rq->cfs;
	if (!cfs_rq->nr_running)
		return nullptr;
	sched_entity *left = __pick_first_entity(cfs_rq), *se = left;
	if (cfs_rq->skip == se) {
		sched_entity *second = __pick_next_entity(se);
		if (second && wakeup_preempt_entity(second, left) < 1)
			se = second;
	}
	if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;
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
		update_curr(cfs_rq);
		__enqueue_entity(cfs_rq, se);
	}
	cfs_rq->curr = nullptr;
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
	if (ran > ideal) {
		resched_task(curr);
		clear_buddies(cfs_rq, se);
		return;
	}
	if (ran < sysctl_sched_min_granularity)
		return;
	sched_entity *first = __pick_first_entity(cfs_rq);
	if (!first)
		return;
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
	if (curr)
		se->vruntime = curr->vruntime;
	place_entity(cfs_rq, se, true);
	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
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

/*
 * The core's calls for the case where every task concerned is fair: the
 * class's steps run inlined in one call instead of one table call each.
 */
void fair_wake_up(rq *rq, task_struct *p)
{
	enqueue_task_fair(rq, p, ENQUEUE_WAKEUP);
	check_preempt_wakeup(rq, p, 0);
}

void fair_dequeue(rq *rq, task_struct *p, int flags) { dequeue_task_fair(rq, p, flags); }

task_struct *fair_put_prev_and_pick(rq *rq, task_struct *prev)
{
	put_prev_task_fair(rq, prev);
	return pick_next_task_fair(rq);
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
