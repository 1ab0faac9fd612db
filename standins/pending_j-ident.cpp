/* Bodies the identity and limit calls need until their owners build them. */
#include <qarno/fs.h>
#include <qarno/resource.h>
#include <qarno/sched.h>
#include <qarno/sysinfo.h>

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
/* No CPU-time limit timer yet: nothing to re-arm. */
void update_rlimit_cpu(task_struct *, unsigned long) {}
/* No swap areas: no swap. */
void si_swapinfo(sysinfo *val) { val->totalswap = val->freeswap = 0; }
/* Nothing is written back yet: no filesystem keeps dirty data on a device. */
void emergency_sync() {}
