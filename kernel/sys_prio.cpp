/*
 * Nice values through the calls that read and set them for a process, a
 * process group or a user's processes.
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/pid.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/security.h>
#include <qarno/syscalls.h>

// Reads and changes nice values, which run from -20 (most favoured) to 19. sys_nice works on the
// caller alone. The two priority calls hand a callback to each_target, which walks the chosen
// tasks under the RCU read lock and passes the result of one call into the next. That running
// result starts at -ESRCH, so it also tells when no task matched.
constexpr int PRIO_PROCESS = 0, PRIO_PGRP = 1, PRIO_USER = 2;

static int clamp_nice(long v) { return v < -20 ? -20 : v > 19 ? 19 : (int)v; }

long sys_nice(int increment)
{
	task_struct *me = get_current();
	// The whole range spans 39 steps, so the limit loses nothing and keeps the sum below from
	// overflowing. From nice 5, an increment of 100 becomes 40, then 45, then 19.
	if (increment < -40)
		increment = -40;
	if (increment > 40)
		increment = 40;
	int nice = clamp_nice(task_nice(me) + increment);
	if (increment < 0 && !can_nice(me, nice))
		return -EPERM;
	if (int err = cap_task_setnice(me, nice))
		return err;
	set_user_nice(me, nice);
	return 0;
}

static int set_one_prio(task_struct *p, int nice, int error)
{
	const cred *me = current_cred(), *them = p->real_cred;
	if (them->uid != me->euid && them->euid != me->euid && !ns_capable(them->user_ns, CAP_SYS_NICE))
		return -EPERM;
	if (nice < task_nice(p) && !can_nice(p, nice))
		return -EACCES;
	if (int err = cap_task_setnice(p, nice))
		return err;
	set_user_nice(p, nice);
	// The first success turns -ESRCH into 0, but an earlier error survives later successes. If one
	// task is refused with -EPERM and the next is changed, the call still returns -EPERM.
	return error == -ESRCH ? 0 : error;
}

static task_struct *next_in_group(task_struct *t) { return container_of(t->thread_group.next, task_struct, thread_group); }

/*
 * Calls fn on every target of (which, who) with the running result, which
 * starts at -ESRCH; the last result, or -EINVAL for an unknown selector.
 */
static long each_target(int which, int who, long (*fn)(task_struct *, long, void *), void *arg)
{
	if (which < PRIO_PROCESS || which > PRIO_USER)
		return -EINVAL;
	long r = -ESRCH;
	rcu_read_lock();
	task_struct *me = get_current();
	if (which == PRIO_PROCESS) {
		task_struct *p = who ? find_task_by_vpid(who) : me;
		if (p)
			r = fn(p, r, arg);
	} else if (which == PRIO_PGRP) {
		pid *grp = who ? find_vpid(who) : task_pgrp(me);
		for (hlist_node *n = grp ? grp->tasks[PIDTYPE_PGID].first : nullptr; n; n = n->next) {
			task_struct *p = container_of(n, task_struct, pids[PIDTYPE_PGID].node), *t = p;
			// Visits p first, then its other threads until the ring comes back to p.
			do
				r = fn(t, r, arg);
			while ((t = next_in_group(t)) != p);
		}
	} else {
		u32 uid = who ? (u32)who : current_cred()->uid;
		// The caller's own uid needs no lookup, so u is null then; otherwise find_user's reference
		// is given back after the walk.
		user_record *u = uid == current_cred()->uid ? nullptr : find_user(uid);
		if (uid == current_cred()->uid || u) {
			for (list_head *l = init_task.tasks.next; l != &init_task.tasks; l = l->next) {
				task_struct *p = container_of(l, task_struct, tasks), *t = p;
				do
					if (t->real_cred->uid == uid)
						r = fn(t, r, arg);
				while ((t = next_in_group(t)) != p);
			}
		}
		if (u)
			free_uid(u);
	}
	rcu_read_unlock();
	return r;
}

static long set_prio(task_struct *t, long r, void *nice) { return set_one_prio(t, *static_cast<int *>(nice), (int)r); }

static long get_prio(task_struct *t, long r, void *)
{
	// Maps nice -20..19 to 40..1, so an answer is never mistaken for an error and the most
	// favoured task wins. Nice values 5 and -10 give 15 and 30, and the result is 30.
	long v = 20 - task_nice(t);
	return v > r ? v : r;
}

long sys_setpriority(int which, int who, int niceval)
{
	int nice = clamp_nice(niceval);
	return each_target(which, who, set_prio, &nice);
}

long sys_getpriority(int which, int who) { return each_target(which, who, get_prio, nullptr); }
