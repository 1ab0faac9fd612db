/* Workqueues: what the scheduler tells them about their workers. */
#pragma once

struct task_struct;

/* A worker task woke on cpu; interrupts off, the runqueue held. */
void wq_worker_waking_up(task_struct *task, unsigned int cpu);
/* A worker task goes to sleep on cpu: a worker to wake in its place, or NULL. */
task_struct *wq_worker_sleeping(task_struct *task, unsigned int cpu);
