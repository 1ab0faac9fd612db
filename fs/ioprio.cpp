/*
 * ioprio_set and ioprio_get: the I/O priority kept in a task's I/O
 * context, for one thread, a process group or a user's threads.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/iocontext.h>
#include <qarno/ioprio.h>
#include <qarno/pid.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/syscalls.h>

namespace {

// Sets and reads the I/O priority in a task's io_context for one thread, a process group or a
// user's threads. The set call validates the value first, then finds its targets and passes each
// to set_task_ioprio, which checks permission and stores it. The get call folds its targets'
// priorities into the strongest one. Both walk the task lists under rcu_read_lock, so nothing
// inside may sleep, and both start from -ESRCH, which stays when no target is found.
task_struct *next_in_group(task_struct *t) { return container_of(t->thread_group.next, task_struct, thread_group); }

// Zero means the caller's own group. The result may be null, which the callers turn into an empty
// walk.
pid *pgrp_of(int who)
{
	return who ? find_vpid(who) : task_pgrp(get_current());
}

int check_ioprio(int ioprio)
{
	int data = IOPRIO_PRIO_DATA(ioprio);
	switch (IOPRIO_PRIO_CLASS(ioprio)) {
	case IOPRIO_CLASS_RT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		// With the capability held, the real-time class still has to pass the same range check as
		// best effort.
		[[fallthrough]];
	case IOPRIO_CLASS_BE:
		return data >= IOPRIO_BE_NR ? -EINVAL : 0;
	case IOPRIO_CLASS_IDLE:
		return 0;
	// No class carries no level, so any non-zero data is refused.
	case IOPRIO_CLASS_NONE:
		return data ? -EINVAL : 0;
	default:
		return -EINVAL;
	}
}

int get_task_ioprio(task_struct *p)
{
	return p->io_context ? p->io_context->ioprio : IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, IOPRIO_NORM);
}

/* The stronger of the running best (-ESRCH: none yet) and the task's. */
int best_with(int best, task_struct *p)
{
	int prio = get_task_ioprio(p);
	return best == -ESRCH ? prio : ioprio_best((unsigned short)best, (unsigned short)prio);
}

/* Every thread of the user, until the first failure: the last result, -ESRCH when none matched. */
long set_user_threads(u32 uid, int ioprio)
{
	long ret = -ESRCH;
	// init_task is the list head here and is not visited itself.
	for (list_head *l = init_task.tasks.next; l != &init_task.tasks; l = l->next) {
		task_struct *p = container_of(l, task_struct, tasks), *t = p;
		do {
			// In a do-while, continue jumps to the condition, so t still advances to the next
			// thread.
			if (t->real_cred->uid != uid)
				continue;
			ret = set_task_ioprio(t, ioprio);
			if (ret)
				return ret;
		} while ((t = next_in_group(t)) != p);
	}
	return ret;
}

} // namespace

int ioprio_best(unsigned short aprio, unsigned short bprio)
{
	int aclass = IOPRIO_PRIO_CLASS(aprio), bclass = IOPRIO_PRIO_CLASS(bprio);
	// Class none competes as best effort rather than by its own class number. Only the comparison
	// changes: the value returned is the original one.
	if (aclass == IOPRIO_CLASS_NONE)
		aclass = IOPRIO_CLASS_BE;
	if (bclass == IOPRIO_CLASS_NONE)
		bclass = IOPRIO_CLASS_BE;
	// Within one class the class bits are equal, so the smaller packed value has the smaller level
	// and is the stronger.
	if (aclass == bclass)
		return aprio < bprio ? aprio : bprio;
	return aclass < bclass ? aprio : bprio;
}

int set_task_ioprio(task_struct *task, int ioprio)
{
	// The caller's effective or real uid must match the target's real uid; otherwise CAP_SYS_NICE
	// is needed.
	const cred *me = current_cred(), *them = task->real_cred;
	if (them->uid != me->euid && them->uid != me->uid && !capable(CAP_SYS_NICE))
		return -EPERM;
	if (int err = cap_task_setioprio(task, ioprio))
		return err;
	// GFP_ATOMIC because sys_ioprio_set calls this inside its RCU read section. The reference
	// taken here is dropped by put_io_context below.
	io_context *ioc = get_task_io_context(task, GFP_ATOMIC, -1);
	/* Without a context the priority would be silently lost. */
	if (!ioc)
		return -ENOMEM;
	ioc->ioprio = (unsigned short)ioprio;
	put_io_context(ioc);
	return 0;
}

long sys_ioprio_set(int which, int who, int ioprio)
{
	// Checked before any lookup, so a bad value is reported even when no target exists.
	if (int err = check_ioprio(ioprio))
		return err;
	long ret = -ESRCH;
	rcu_read_lock();
	switch (which) {
	case IOPRIO_WHO_PROCESS: {
		task_struct *p = who ? find_task_by_vpid(who) : get_current();
		if (p)
			ret = set_task_ioprio(p, ioprio);
		break;
	}
	case IOPRIO_WHO_PGRP: {
		pid *grp = pgrp_of(who);
		for (hlist_node *n = grp ? grp->tasks[PIDTYPE_PGID].first : nullptr; n; n = n->next) {
			task_struct *p = container_of(n, task_struct, pids[PIDTYPE_PGID].node), *t = p;
			/* A failure ends this process's threads; the group's next process is still tried. */
			do {
				ret = set_task_ioprio(t, ioprio);
				if (ret)
					break;
			} while ((t = next_in_group(t)) != p);
		}
		break;
	}
	case IOPRIO_WHO_USER: {
		// As a u32, -1 would be the all-ones uid, so it is answered with -ESRCH.
		if (who == -1)
			break;
		u32 uid = who ? u32(who) : current_cred()->uid;
		// A record is looked up for an explicit uid, and its reference must go back through
		// free_uid. For zero the caller's own uid is used and u stays null.
		user_record *u = who ? find_user(uid) : nullptr;
		if (who && !u)
			break;
		ret = set_user_threads(uid, ioprio);
		if (u)
			free_uid(u);
		break;
	}
	default:
		ret = -EINVAL;
	}
	rcu_read_unlock();
	return ret;
}

long sys_ioprio_get(int which, int who)
{
	long ret = -ESRCH;
	rcu_read_lock();
	switch (which) {
	case IOPRIO_WHO_PROCESS: {
		task_struct *p = who ? find_task_by_vpid(who) : get_current();
		if (p)
			ret = get_task_ioprio(p);
		break;
	}
	case IOPRIO_WHO_PGRP: {
		pid *grp = pgrp_of(who);
		for (hlist_node *n = grp ? grp->tasks[PIDTYPE_PGID].first : nullptr; n; n = n->next) {
			task_struct *p = container_of(n, task_struct, pids[PIDTYPE_PGID].node), *t = p;
			do
				ret = best_with(int(ret), t);
			while ((t = next_in_group(t)) != p);
		}
		break;
	}
	case IOPRIO_WHO_USER: {
		u32 uid = who ? u32(who) : current_cred()->uid;
		user_record *u = find_user(uid);
		if (!u)
			break;
		for (list_head *l = init_task.tasks.next; l != &init_task.tasks; l = l->next) {
			task_struct *p = container_of(l, task_struct, tasks), *t = p;
			do
				if (t->real_cred->uid == uid)
					ret = best_with(int(ret), t);
			while ((t = next_in_group(t)) != p);
		}
		free_uid(u);
		break;
	}
	default:
		ret = -EINVAL;
	}
	rcu_read_unlock();
	return ret;
}
