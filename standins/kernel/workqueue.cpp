/*
 * Workqueues, until they exist: no task is a worker, so the scheduler has
 * none to wake; work for every processor runs at once in the caller (the
 * one processor's), given no work record.
 */
#include <qarno/workqueue.h>

void wq_worker_waking_up(task_struct *, unsigned int) {}
task_struct *wq_worker_sleeping(task_struct *, unsigned int) { return nullptr; }

int schedule_on_each_cpu(work_func_t func)
{
	func(nullptr);
	return 0;
}
