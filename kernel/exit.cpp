/*
 * Release of a dead task: its process-tree presence goes at once, its
 * record with the last reference after a grace period (readers walk the
 * lists under RCU).
 */
#include <qarno/irqflags.h>
#include <qarno/pid.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <asm/thread_info.h>

extern int nr_process_count;

/* Readers walking the list under RCU may still step on from the entry. */
static void list_del_keep_next(list_head *entry) { __list_del(entry->prev, entry->next); }

static void delayed_put_task_struct(rcu_callback *rhp) { put_task_struct(container_of(rhp, task_struct, rcu)); }

void release_task(task_struct *p)
{
	{
		guard<irqsave> g;
		group_signal_struct *sig = p->signal;
		bool leader = thread_group_leader(p);
		if (!leader) {
			if (sig->curr_target == p)
				sig->curr_target = container_of(p->thread_group.next, task_struct, thread_group);
			sig->utime += p->utime;
			sig->stime += p->stime;
			sig->gtime += p->gtime;
			sig->min_flt += p->min_flt;
			sig->maj_flt += p->maj_flt;
			sig->nvcsw += p->nvcsw;
			sig->nivcsw += p->nivcsw;
		}
		sig->nr_threads--;
		nr_threads--;
		detach_pid(p, PIDTYPE_PID);
		if (leader) {
			detach_pid(p, PIDTYPE_PGID);
			detach_pid(p, PIDTYPE_SID);
			list_del_keep_next(&p->tasks);
			list_del_init(&p->sibling);
			nr_process_count--;
		}
		list_del_keep_next(&p->thread_group);
		::sighand *sh = p->sighand;
		p->sighand = nullptr;
		__cleanup_sighand(sh);
		task_thread_info(p)->flags &= ~_TIF_SIGPENDING;
	}
	call_rcu_sched(&p->rcu, delayed_put_task_struct);
}
