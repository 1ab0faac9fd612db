/*
 * Callbacks queued on a task, run by the task itself when it exits (or
 * returns to user space), in the order they were queued.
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
/* Runs the current task's queued work; an exiting task's list is closed after. */
void task_work_run();
