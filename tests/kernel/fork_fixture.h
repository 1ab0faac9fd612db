/*
 * Task creation tests: what a creation leaves behind (pages, process
 * numbers, counters, the handler table's users) to compare before and
 * after, and the removal of a child that never ran.
 */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include "kernel/sched/sched.h"

namespace forkt {

inline void boot_pids()
{
	if (!init_pid_ns.pidmap[0].page)
		pidmap_init();
}

/* Runs the callbacks of a grace period: a released task's record goes then. */
inline void grace_period()
{
	/* The callbacks run as the softirq runs them: interrupts on. */
	bool off = irqs_disabled();
	local_irq_enable();
	rcu_sched_qs(0);
	rcu_process_callbacks(nullptr);
	if (off)
		local_irq_disable();
}

struct footprint {
	unsigned long free_pages;
	unsigned int pids_hashed;
	int first_used_pid; /* the smallest number in use above 1 */
	int threads, processes;
	int sighand_users;

	static footprint now()
	{
		grace_period();
		return { nr_free_pages(), init_pid_ns.nr_hashed, next_pidmap(&init_pid_ns, 1), nr_threads,
			 nr_processes(), init_sighand.count };
	}
	bool operator==(const footprint &) const = default;
	/* Each measure against now, so a failing one names itself. */
	void expect_back() const
	{
		footprint n = now();
		/* Not fewer: the allocator may give a freed block back as single pages. */
		KT_EXPECT_GE(n.free_pages, free_pages);
		KT_EXPECT_EQ(n.pids_hashed, pids_hashed);
		KT_EXPECT_EQ(n.first_used_pid, first_used_pid);
		KT_EXPECT_EQ(n.threads, threads);
		KT_EXPECT_EQ(n.processes, processes);
		KT_EXPECT_EQ(n.sighand_users, sighand_users);
	}
};

/* A child that never ran, taken off the run queue and released with both its references. */
inline void reap_unrun(task_struct *p)
{
	{
		guard<irqsave> g;
		if (p->on_rq) {
			deactivate_task(task_rq(p), p, 0);
			p->on_rq = 0;
		}
		p->exit_state = EXIT_DEAD;
	}
	release_task(p);
	put_task_struct(p); /* the one the switch away from a dead task drops */
	grace_period();
}

} // namespace forkt
