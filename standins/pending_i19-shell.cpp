/* Pending bodies the emulator's shell needs, until the code that owns them lands. */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/tty.h>

/* The group and session of process pid (0: the caller). */
static long task_id_of(pid_t nr, pid_type type)
{
	guard<irqsave> g;
	task_struct *p = nr ? find_task_by_vpid(nr) : get_current();
	return p ? __task_pid_nr_ns(p, type, nullptr) : -ESRCH;
}

long sys_getpgid(pid_t nr) { return task_id_of(nr, PIDTYPE_PGID); }
long sys_getpgrp() { return task_id_of(0, PIDTYPE_PGID); }
long sys_getsid(pid_t nr) { return task_id_of(nr, PIDTYPE_SID); }

/* Moves the caller or one of its children into a group of the caller's session. */
long sys_setpgid(pid_t nr, pid_t pgid)
{
	task_struct *cur = get_current()->group_leader;
	if (!nr)
		nr = task_pid_vnr(cur);
	if (!pgid)
		pgid = nr;
	if (pgid < 0)
		return -EINVAL;
	guard<irqsave> g;
	task_struct *p = find_task_by_vpid(nr);
	if (!p || !thread_group_leader(p))
		return -ESRCH;
	if (p->real_parent->group_leader == cur) {
		if (p->pids[PIDTYPE_SID].pid != cur->pids[PIDTYPE_SID].pid)
			return -EPERM;
		if (p->did_exec)
			return -EACCES;
	} else if (p != cur) {
		return -ESRCH;
	}
	if (p->signal->leader)
		return -EPERM;
	pid *pgrp = p->pids[PIDTYPE_PID].pid;
	if (pgid != nr) {
		pgrp = find_vpid(pgid);
		task_struct *g = pgrp ? pid_task(pgrp, PIDTYPE_PGID) : nullptr;
		if (!g || g->pids[PIDTYPE_SID].pid != cur->pids[PIDTYPE_SID].pid)
			return -EPERM;
	}
	if (p->pids[PIDTYPE_PGID].pid != pgrp)
		change_pid(p, PIDTYPE_PGID, pgrp);
	return 0;
}

/* A new session and group led by the caller, without a controlling terminal. */
long sys_setsid()
{
	task_struct *leader = get_current()->group_leader;
	pid *sid = leader->pids[PIDTYPE_PID].pid;
	{
		guard<irqsave> g;
		if (pid_task(sid, PIDTYPE_PGID))
			return -EPERM;
		leader->signal->leader = 1;
		change_pid(leader, PIDTYPE_PGID, sid);
		change_pid(leader, PIDTYPE_SID, sid);
	}
	proc_clear_tty(leader);
	return pid_vnr(sid);
}
