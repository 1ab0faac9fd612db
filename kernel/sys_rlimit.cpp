/*
 * Resource limits: reading and setting a process's soft and hard limits,
 * its own or (with matching ids or privilege) another's, in the 32-bit
 * and the 64-bit user records.
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/irqflags.h>
#include <qarno/pid.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/resource.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>

int do_prlimit(task_struct *tsk, unsigned int resource, rlimit *new_rlim, rlimit *old_rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	if (new_rlim) {
		if (new_rlim->rlim_cur > new_rlim->rlim_max)
			return -EINVAL;
		if (resource == RLIMIT_NOFILE && new_rlim->rlim_max > (unsigned long)sysctl_nr_open)
			return -EPERM;
	}
	{
		guard<irqsave> g;
		if (!tsk->sighand)
			return -ESRCH;
		rlimit *r = &tsk->signal->rlim[resource];
		if (new_rlim) {
			if (new_rlim->rlim_max > r->rlim_max && !capable(CAP_SYS_RESOURCE))
				return -EPERM;
			/* 0 means "never set" to the CPU-timer code. */
			if (resource == RLIMIT_CPU && new_rlim->rlim_cur == 0)
				new_rlim->rlim_cur = 1;
		}
		if (old_rlim)
			*old_rlim = *r;
		if (new_rlim)
			*r = *new_rlim;
	}
	if (new_rlim && resource == RLIMIT_CPU && new_rlim->rlim_cur != RLIM_INFINITY)
		update_rlimit_cpu(tsk, new_rlim->rlim_cur);
	return 0;
}

long sys_getrlimit(unsigned int resource, rlimit *rlim)
{
	rlimit value;
	int err = do_prlimit(get_current(), resource, nullptr, &value);
	if (!err && user_write_block(rlim, &value, sizeof(value)))
		return -EFAULT;
	return err;
}

long sys_setrlimit(unsigned int resource, rlimit *rlim)
{
	rlimit value;
	if (user_read_block(&value, rlim, sizeof(value)))
		return -EFAULT;
	return do_prlimit(get_current(), resource, &value, nullptr);
}

/* The old record's values stop at 0x7FFFFFFF. */
long sys_old_getrlimit(unsigned int resource, rlimit *rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	rlimit value;
	{
		guard<irqsave> g;
		value = get_current()->signal->rlim[resource];
	}
	if (value.rlim_cur > 0x7fffffff)
		value.rlim_cur = 0x7fffffff;
	if (value.rlim_max > 0x7fffffff)
		value.rlim_max = 0x7fffffff;
	return user_write_block(rlim, &value, sizeof(value)) ? -EFAULT : 0;
}

/* Whether the caller may change another task's limits: all its ids are the caller's real ones. */
static bool may_prlimit(task_struct *t)
{
	const cred *me = current_cred(), *them = t->real_cred;
	if (me->uid == them->euid && me->uid == them->suid && me->uid == them->uid && me->gid == them->egid &&
	    me->gid == them->sgid && me->gid == them->gid)
		return true;
	return ns_capable(them->user_ns, CAP_SYS_RESOURCE);
}

static unsigned long from64(u64 v) { return v >= 0xffffffffull ? RLIM_INFINITY : (unsigned long)v; }
static u64 to64(unsigned long v) { return v == RLIM_INFINITY ? ~0ull : v; }

long sys_prlimit64(pid_t upid, unsigned int resource, const rlimit64 *new_rlim, rlimit64 *old_rlim)
{
	rlimit64 in;
	rlimit value, old;
	if (new_rlim) {
		if (user_read_block(&in, new_rlim, sizeof(in)))
			return -EFAULT;
		value = { from64(in.rlim_cur), from64(in.rlim_max) };
	}
	rcu_read_lock();
	task_struct *t = upid ? find_task_by_vpid(upid) : get_current();
	if (!t) {
		rcu_read_unlock();
		return -ESRCH;
	}
	if (t != get_current() && !may_prlimit(t)) {
		rcu_read_unlock();
		return -EPERM;
	}
	get_task_struct(t);
	rcu_read_unlock();
	int err = do_prlimit(t, resource, new_rlim ? &value : nullptr, old_rlim ? &old : nullptr);
	put_task_struct(t);
	if (!err && old_rlim) {
		rlimit64 out = { to64(old.rlim_cur), to64(old.rlim_max) };
		if (user_write_block(old_rlim, &out, sizeof(out)))
			err = -EFAULT;
	}
	return err;
}
