/* Task works, until task exit exists: queued (most recent first) and cancelled, never run. */
#include <qarno/sched.h>
#include <qarno/task_work.h>
#include <qarno/irqflags.h>

int task_work_add(task_struct *task, rcu_callback *work, bool)
{
	guard<irqsave> g;
	work->next = task->task_works;
	task->task_works = work;
	return 0;
}

rcu_callback *task_work_cancel(task_struct *task, task_work_func_t func)
{
	guard<irqsave> g;
	rcu_callback **pp = &task->task_works, *work;
	while ((work = *pp) && work->func != func)
		pp = &work->next;
	if (work)
		*pp = work->next;
	return work;
}
