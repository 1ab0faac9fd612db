/*
 * The idle task of another processor (rescheduling from a bottom-half
 * section, a kernel bug outside one, is in resched_stop_test.cpp).
 */
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include "kernel/sched/sched.h"
#include "tests/kernel/sleep_fixture.h"

using namespace sleept;

KTEST(kernel_sched_resched, fork_idle_makes_an_idle_task_on_the_initial_pid)
{
	rq *rq = this_rq();
	task_struct *was_curr = rq->curr, *was_idle = rq->idle;
	int nr_before = nr_processes();
	task_struct *idle = fork_idle(1);
	KT_ASSERT_FALSE(IS_ERR(idle));
	KT_EXPECT_NE(idle, current);
	KT_EXPECT_EQ(rq->idle, idle);
	KT_EXPECT_EQ(rq->curr, idle);
	KT_EXPECT_EQ(idle->sched_class, &idle_sched_class);
	KT_EXPECT_EQ(idle->state, TASK_RUNNING);
	KT_EXPECT_EQ(idle->on_rq, 0);
	KT_EXPECT_EQ(static_cast<thread_info *>(idle->stack)->preempt_count, 0);
	KT_EXPECT_EQ(static_cast<thread_info *>(idle->stack)->task, idle);
	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; type++) {
		KT_EXPECT_EQ(idle->pids[type].pid, &init_struct_pid);
		KT_EXPECT_NULL(idle->pids[type].node.pprev);
	}
	KT_EXPECT_EQ(pid_nr(idle->pids[PIDTYPE_PID].pid), 0);
	KT_EXPECT_EQ(nr_processes(), nr_before);
	guard<irqsave> g;
	rq->curr = was_curr;
	rq->idle = was_idle;
}
