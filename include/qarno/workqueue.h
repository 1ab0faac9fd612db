/* Workqueues: what the scheduler tells them about their workers, and work on every processor. */
#pragma once

struct task_struct;

/* A worker task woke on cpu; interrupts off, the runqueue held. */
void wq_worker_waking_up(task_struct *task, unsigned int cpu);
/* A worker task goes to sleep on cpu: a worker to wake in its place, or NULL. */
task_struct *wq_worker_sleeping(task_struct *task, unsigned int cpu);

struct work_struct;
using work_func_t = void (*)(work_struct *work);
/* Runs func on every processor through a work item and waits for it: 0 or -ENOMEM. */
int schedule_on_each_cpu(work_func_t func);
