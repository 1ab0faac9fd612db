/*
 * Process groups and sessions: moving a process between groups, reading
 * a process's group and session, and starting a new session. Changes run
 * with interrupts masked, which holds the process list still here.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/tty.h>

static pid *task_pid_of(task_struct *t) { return t->pids[PIDTYPE_PID].pid; }

void __set_special_pids(pid *p)
{
	task_struct *leader = get_current()->group_leader;
	if (task_session(leader) != p)
		change_pid(leader, PIDTYPE_SID, p);
	if (task_pgrp(leader) != p)
		change_pid(leader, PIDTYPE_PGID, p);
}

long sys_setpgid(pid_t upid, pid_t pgid)
{
	task_struct *leader = get_current()->group_leader;
	if (!upid)
		upid = task_pid_vnr(leader);
	if (!pgid)
		pgid = upid;
	if (pgid < 0)
		return -EINVAL;
	guard<irqsave> g;
	task_struct *p = find_task_by_vpid(upid);
	if (!p)
		return -ESRCH;
	if (!thread_group_leader(p))
		return -EINVAL;
	if (p->real_parent->signal == leader->signal) {
		if (task_session(p) != task_session(leader))
			return -EPERM;
		if (p->did_exec)
			return -EACCES;
	} else if (p != leader) {
		return -ESRCH;
	}
	if (p->signal->leader)
		return -EPERM;
	pid *grp = task_pid_of(p);
	if (pgid != upid) {
		grp = find_vpid(pgid);
		task_struct *member = grp ? pid_task(grp, PIDTYPE_PGID) : nullptr;
		if (!member || task_session(member) != task_session(leader))
			return -EPERM;
	}
	if (task_pgrp(p) != grp)
		change_pid(p, PIDTYPE_PGID, grp);
	return 0;
}

/* The group or session number of upid (0: the caller). */
static long number_of(pid_t upid, pid *(*which)(task_struct *))
{
	guard<irqsave> g;
	task_struct *p = upid ? find_task_by_vpid(upid) : get_current();
	pid *grp = p ? which(p) : nullptr;
	return grp ? pid_vnr(grp) : -ESRCH;
}

long sys_getpgid(pid_t upid) { return number_of(upid, task_pgrp); }
long sys_getsid(pid_t upid) { return number_of(upid, task_session); }
long sys_getpgrp() { return sys_getpgid(0); }

long sys_setsid()
{
	task_struct *leader = get_current()->group_leader;
	pid *sid = task_pid_of(leader);
	{
		guard<irqsave> g;
		/* A group of the caller's number would end up in two sessions. */
		if (leader->signal->leader || pid_task(sid, PIDTYPE_PGID))
			return -EPERM;
		leader->signal->leader = 1;
		__set_special_pids(sid);
	}
	proc_clear_tty(leader);
	return pid_vnr(sid);
}
