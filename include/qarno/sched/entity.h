/*
 * The scheduling records a task carries: its load weight, its fair entity
 * (`se`) and its real-time entity (`rt`), and the policy and priority
 * numbers. The task record embeds `se` and `rt`; the classes own them.
 * Locks: every field is covered by the run-queue lock (interrupt masking).
 */
#pragma once

#include <qarno/list.h>
#include <qarno/rbtree.h>
#include <qarno/types.h>

/* Policies (a policy passed in may carry SCHED_RESET_ON_FORK). */
constexpr int SCHED_NORMAL = 0;
constexpr int SCHED_FIFO = 1;
constexpr int SCHED_RR = 2;
constexpr int SCHED_BATCH = 3;
constexpr int SCHED_IDLE = 5;
constexpr int SCHED_RESET_ON_FORK = 0x40000000;

/* Priorities: lower is more urgent; 0..99 real-time, 100..139 nice -20..19. */
constexpr int MAX_USER_RT_PRIO = 100;
constexpr int MAX_RT_PRIO = 100;
constexpr int MAX_PRIO = 140;
constexpr int DEFAULT_PRIO = 120;
constexpr int NICE_TO_PRIO(int nice) { return MAX_RT_PRIO + nice + 20; }
constexpr int PRIO_TO_NICE(int prio) { return prio - MAX_RT_PRIO - 20; }

struct load_weight {
	u32 weight;
	u32 inv_weight; /* about 2^32 / weight; 0: not computed yet */
};
static_assert(sizeof(load_weight) == 8);

struct sched_entity {
	load_weight load;
	rb_node run_node; /* in the fair tree while queued and not running */
	list_head group_node;
	u32 on_rq; /* 1 while queued; the running entity is queued but not in the tree */
	u64 exec_start;            /* clock_task when last started or charged */
	u64 sum_exec_runtime;      /* ns */
	u64 vruntime;              /* ns, compared as signed differences */
	u64 prev_sum_exec_runtime; /* sum_exec_runtime when it last became current */
	u64 nr_migrations;
};
static_assert(__builtin_offsetof(sched_entity, run_node) == 8 &&
	      __builtin_offsetof(sched_entity, group_node) == 20 &&
	      __builtin_offsetof(sched_entity, on_rq) == 28 && __builtin_offsetof(sched_entity, exec_start) == 32 &&
	      __builtin_offsetof(sched_entity, vruntime) == 48 && sizeof(sched_entity) == 72);

struct sched_rt_entity {
	list_head run_list; /* in the priority list; empty when not queued */
	u32 timeout;        /* ticks run since the last wake-up, for the run-time limit */
	u32 watchdog_stamp; /* jiffies of the last timeout increment */
	u32 time_slice;     /* round-robin ticks left */
	sched_rt_entity *back;
};
static_assert(__builtin_offsetof(sched_rt_entity, timeout) == 8 && sizeof(sched_rt_entity) == 24);
