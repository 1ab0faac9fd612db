/*
 * Rescheduling from a bottom-half section, and the idle task of another
 * processor: kernel threads under the real scheduler (sleep_fixture.h).
 */
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include "kernel/sched/sched.h"
#include "sim/stop.h"
#include "tests/kernel/sleep_fixture.h"

using namespace sleept;

namespace {

task_struct *boot_task;
int boot_count_seen;

/* What the interrupted task's preemption count held while this thread ran. */
long look_at_boot_task(void *)
{
	boot_count_seen = static_cast<thread_info *>(boot_task->stack)->preempt_count;
	return 0;
}

void resched_outside_bh(void *) { __cond_resched_softirq(); }

} // namespace

KTEST(kernel_sched_resched, cond_resched_softirq_runs_others_with_bottom_halves_enabled)
{
	boot_task = current;
	local_bh_disable();
	/* No reschedule due: nothing happens. */
	clear_bit(TIF_NEED_RESCHED, &current_thread_info()->flags);
	KT_EXPECT_EQ(__cond_resched_softirq(), 0);

	thread *t = spawn(look_at_boot_task, nullptr, false);
	set_bit(TIF_NEED_RESCHED, &current_thread_info()->flags);
	KT_EXPECT_EQ(__cond_resched_softirq(), 1);
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(boot_count_seen, (int)PREEMPT_ACTIVE);
	KT_EXPECT_EQ(preempt_count(), SOFTIRQ_DISABLE_OFFSET);
	local_bh_enable();
	KT_EXPECT_EQ(preempt_count(), 0u);

	/* Outside a bottom-half section it is a kernel bug. */
	KT_EXPECT_EQ(sim::run_until_stop(resched_outside_bh, nullptr), sim::STOP_HALT);
}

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
