/*
 * The scheduling calls a program makes: policies and priorities, yielding,
 * the round-robin slice and the processor masks. The rules on who may set
 * what are __sched_setscheduler's; these only look up, copy and check.
 */
#include <qarno/capability.h>
#include <qarno/cpumask.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/syscalls.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include "sched.h"

/* pid 0 is the caller; any other is looked up in the caller's namespace. */
static task_struct *find_process_by_pid(int pid) { return pid ? find_task_by_vpid(pid) : get_current(); }

long do_sched_setscheduler(int pid, int policy, sched_param *param)
{
	if (!param || pid < 0)
		return -EINVAL;
	sched_param lparam;
	if (user_read_value(lparam.sched_priority, &param->sched_priority))
		return -EFAULT;
	task_struct *p = find_process_by_pid(pid);
	if (!p)
		return -ESRCH;
	return sched_setscheduler(p, policy, &lparam);
}

long sys_sched_setscheduler(int pid, int policy, sched_param *param)
{
	if (policy < 0)
		return -EINVAL;
	return do_sched_setscheduler(pid, policy, param);
}

long sys_sched_setparam(int pid, sched_param *param) { return do_sched_setscheduler(pid, -1, param); }

long sys_sched_getscheduler(int pid)
{
	if (pid < 0)
		return -EINVAL;
	task_struct *p = find_process_by_pid(pid);
	if (!p)
		return -ESRCH;
	return (long)p->policy | (p->sched_reset_on_fork ? SCHED_RESET_ON_FORK : 0);
}

long sys_sched_getparam(int pid, sched_param *param)
{
	if (!param || pid < 0)
		return -EINVAL;
	task_struct *p = find_process_by_pid(pid);
	if (!p)
		return -ESRCH;
	return user_write_value((int)p->rt_priority, &param->sched_priority);
}

long sys_sched_yield()
{
	local_irq_disable();
	get_current()->sched_class->yield_task(this_rq());
	/* schedule unmasks interrupts when it lets go of the run queue. */
	schedule();
	return 0;
}

long sys_sched_get_priority_max(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return MAX_USER_RT_PRIO - 1;
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		return 0;
	}
	return -EINVAL;
}

long sys_sched_get_priority_min(int policy)
{
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		return 1;
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		return 0;
	}
	return -EINVAL;
}

long sys_sched_rr_get_interval(int pid, timespec *interval)
{
	if (pid < 0)
		return -EINVAL;
	task_struct *p = find_process_by_pid(pid);
	if (!p)
		return -ESRCH;
	unsigned int slice;
	{
		guard<irqsave> g;
		slice = p->sched_class->get_rr_interval(task_rq(p), p);
	}
	timespec t;
	jiffies_to_timespec(slice, &t);
	return user_write_block(interval, &t, sizeof(t)) ? -EFAULT : 0;
}

/* The caller owns p, or may change any task's scheduling in p's namespace. */
static bool may_set_affinity(task_struct *p)
{
	const cred *me = current_cred(), *them = p->real_cred;
	return me->euid == them->euid || me->euid == them->uid || ns_capable(them->user_ns, CAP_SYS_NICE);
}

long sched_setaffinity(int pid, const cpumask *in_mask)
{
	task_struct *p = find_process_by_pid(pid);
	if (!p)
		return -ESRCH;
	get_task_struct(p);
	long err = -EPERM;
	if (may_set_affinity(p)) {
		err = cap_task_setscheduler(p);
		/* One processor: a mask holding it leaves cpus_allowed as it is. */
		if (!err && !(in_mask->bits[0] & cpu_possible_mask->bits[0] & 1))
			err = -EINVAL;
	}
	put_task_struct(p);
	return err;
}

long sched_getaffinity(int pid, cpumask *mask)
{
	task_struct *p = find_process_by_pid(pid);
	if (!p)
		return -ESRCH;
	guard<irqsave> g;
	mask->bits[0] = p->cpus_allowed.bits[0] & cpu_online_mask->bits[0];
	return 0;
}

constexpr unsigned int MASK_BYTES = 4;

long sys_sched_setaffinity(int pid, unsigned int len, unsigned long *user_mask_ptr)
{
	cpumask mask = {};
	if (user_read_block(&mask, user_mask_ptr, len < MASK_BYTES ? len : MASK_BYTES))
		return -EFAULT;
	return sched_setaffinity(pid, &mask);
}

long sys_sched_getaffinity(int pid, unsigned int len, unsigned long *user_mask_ptr)
{
	if ((u32)(len * 8) == 0 || (len & (MASK_BYTES - 1)))
		return -EINVAL;
	cpumask mask;
	if (long err = sched_getaffinity(pid, &mask))
		return err;
	if (user_write_block(user_mask_ptr, &mask, MASK_BYTES))
		return -EFAULT;
	return MASK_BYTES;
}
