/* CPU-time accounting, until it exists: run time and ticks are charged to nobody. */
#include <qarno/sched.h>
#include <qarno/kernel_stat.h>

void account_group_exec_runtime(task_struct *, u64) {}
void account_process_tick(task_struct *, int) {}

/* The group's user and system ticks: the dead threads' and each live thread's, unscaled. */
void thread_group_cputime_adjusted(task_struct *p, unsigned long *ut, unsigned long *st)
{
	*ut = p->signal->utime;
	*st = p->signal->stime;
	task_struct *t = p;
	do {
		*ut += t->utime;
		*st += t->stime;
		t = container_of(t->thread_group.next, task_struct, thread_group);
	} while (t != p);
}

/* Processor times: nothing charges ticks yet, so all stay 0. */
constinit kernel_cpustat kcpustat;
