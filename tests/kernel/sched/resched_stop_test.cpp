/*
 * Rescheduling from a bottom-half section, with kernel threads under the
 * real scheduler (sleep_fixture.h); outside one it is a kernel bug, and the
 * machine stops.
 */
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include "kernel/sched/sched.h"
#include "sim/stop.h"
#include "tests/kernel/sleep_fixture.h"

using namespace sleept;

namespace {

task_struct *test_task;
int count_seen;

/* Sleeps once; woken, records what the rescheduling task's preemption count held. */
long look_at_the_test_task(void *)
{
	get_current()->state = TASK_INTERRUPTIBLE;
	schedule();
	count_seen = static_cast<thread_info *>(test_task->stack)->preempt_count;
	return 0;
}

void resched_outside_bh(void *) { __cond_resched_softirq(); }

} // namespace

KTEST(kernel_sched_resched, cond_resched_softirq_runs_others_with_bottom_halves_enabled)
{
	kt_expect_taint(TAINT_DIE);
	test_task = current;
	thread *t = spawn(look_at_the_test_task, nullptr);
	/* Real-time: woken, it is due before the test's task. */
	sched_param rt = { 1 };
	KT_ASSERT_EQ(sched_setscheduler_nocheck(t->task, SCHED_FIFO, &rt), 0);
	local_bh_disable();
	/* No reschedule due: nothing happens. */
	clear_bit(TIF_NEED_RESCHED, &current_thread_info()->flags);
	KT_EXPECT_EQ(__cond_resched_softirq(), 0);

	wake_up_process(t->task);
	KT_EXPECT_TRUE(test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags));
	KT_EXPECT_EQ(__cond_resched_softirq(), 1);
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(count_seen, (int)PREEMPT_ACTIVE);
	KT_EXPECT_EQ(preempt_count(), SOFTIRQ_DISABLE_OFFSET);
	local_bh_enable();
	KT_EXPECT_EQ(preempt_count(), 0u);

	/* Outside a bottom-half section it is a kernel bug. */
	KT_EXPECT_EQ(sim::run_until_stop(resched_outside_bh, nullptr), sim::STOP_HALT);
}
