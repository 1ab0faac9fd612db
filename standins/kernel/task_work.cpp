/* Task works, until task exit exists: queued (most recent first) and cancelled, never run. */
#include <qarno/sched.h>
#include <qarno/task_work.h>
#include <asm/irqflags.h>

int task_work_add(task_struct *task, rcu_callback *work, bool)
{
	unsigned long flags = arch_local_irq_save();
	work->next = task->task_works;
	task->task_works = work;
	arch_local_irq_restore(flags);
	return 0;
}

rcu_callback *task_work_cancel(task_struct *task, task_work_func_t func)
{
	unsigned long flags = arch_local_irq_save();
	rcu_callback **pp = &task->task_works, *work;
	while ((work = *pp) && work->func != func)
		pp = &work->next;
	if (work)
		*pp = work->next;
	arch_local_irq_restore(flags);
	return work;
}
