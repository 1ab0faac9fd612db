/* Workqueues, until they exist: no task is a worker, so the scheduler has none to wake. */
#include <qarno/workqueue.h>

void wq_worker_waking_up(task_struct *, unsigned int) {}
task_struct *wq_worker_sleeping(task_struct *, unsigned int) { return nullptr; }
