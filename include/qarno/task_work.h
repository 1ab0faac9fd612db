/*
 * Callbacks queued on a task, run when it exits (or returns to user
 * space). Stand-in (standins/kernel/task_work.cpp) until task exit exists:
 * queued and cancelled, never run.
 */
#pragma once

#include <qarno/rcupdate.h>

struct task_struct;
typedef void (*task_work_func_t)(rcu_callback *work);

inline void init_task_work(rcu_callback *work, task_work_func_t func) { work->func = func; }
/* Queues work on task; 0, or -ESRCH when the task is past running them. */
int task_work_add(task_struct *task, rcu_callback *work, bool notify);
/* Removes and returns the most recent queued work with func, or null. */
rcu_callback *task_work_cancel(task_struct *task, task_work_func_t func);
