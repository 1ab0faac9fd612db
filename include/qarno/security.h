/* Security hooks: the capability checks. */
#pragma once

struct task_struct;
struct timespec;
struct timezone;

/* Setting the time: 0 when the caller holds CAP_SYS_TIME, else -EPERM. */
int cap_settime(const timespec *ts, const timezone *tz);
/* Changing a task's scheduling policy or priority: 0 when allowed, else a negative error. */
int cap_task_setscheduler(task_struct *p);
