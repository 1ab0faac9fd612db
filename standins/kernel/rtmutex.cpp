/* Priority-inheritance mutexes, until they exist: no task waits on one, so none is boosted. */
#include <qarno/sched.h>

int rt_mutex_getprio(task_struct *p) { return p->normal_prio; }
void rt_mutex_adjust_pi(task_struct *) {}
