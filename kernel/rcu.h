/*
 * The state of read-copy update, for its own file and its tests.
 *
 * Locks: [Q] interrupt masking for every field.
 */
#pragma once

#include <qarno/rcupdate.h>

/*
 * One flavour's queue, one singly linked list: the entries from rcucblist
 * up to the next pointer donetail addresses have seen their grace period;
 * the rest wait for the next quiescent state. Both tails address
 * rcucblist when nothing is in their part.
 */
struct rcu_ctrlblk {
	rcu_callback *rcucblist;
	rcu_callback **donetail;
	rcu_callback **curtail;
};
static_assert(sizeof(rcu_ctrlblk) == 12 && __builtin_offsetof(rcu_ctrlblk, curtail) == 8);

extern rcu_ctrlblk rcu_sched_ctrlblk, rcu_bh_ctrlblk;

/*
 * How deep the processor is in non-idle activity: task levels in the
 * field DYNTICK_TASK_NEST_MASK, interrupt levels in steps of 1; 0 is idle.
 */
constexpr long long DYNTICK_TASK_NEST_VALUE = 0x0100000000000000LL;
constexpr long long DYNTICK_TASK_NEST_MASK = 0x7f00000000000000LL;
constexpr long long DYNTICK_TASK_FLAG = 0x0040000000000000LL;
constexpr long long DYNTICK_TASK_EXIT_IDLE = DYNTICK_TASK_NEST_VALUE + DYNTICK_TASK_FLAG;
extern long long rcu_dynticks_nesting;

/* Set by rcu_scheduler_really_started; before, quiescent states only advance the queues. */
extern int rcu_scheduler_fully_active;
