/*
 * The idle task of another processor, and yielding to a chosen task
 * (rescheduling from a bottom-half section, a kernel bug outside one, is
 * in resched_stop_test.cpp).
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

namespace {
long ran(void *) { return 1; }
} // namespace

KTEST(kernel_sched_resched, yield_to_gives_way_only_to_a_runnable_task_of_its_class)
{
	rq *rq = this_rq();
	task_struct *me = current;
	unsigned long *flags = &current_thread_info()->flags;
	settle();
	local_irq_disable();
	/* Alone on the run queue: true at once, without a pass of the scheduler (which would clear the flag). */
	KT_ASSERT_EQ(rq->nr_running, 1u);
	set_bit(TIF_NEED_RESCHED, flags);
	KT_EXPECT_TRUE(yield_to(rq->idle, false));
	KT_EXPECT_TRUE(test_bit(TIF_NEED_RESCHED, flags));
	clear_bit(TIF_NEED_RESCHED, flags);

	thread *t = spawn(ran, nullptr, false);
	KT_ASSERT_NOT_NULL(t);
	task_struct *p = t->task;
	local_irq_disable();
	KT_ASSERT_EQ(rq->nr_running, 2u);
	/* Refused: each case set for the call alone (interrupts are masked, nothing else looks). */
	static const struct {
		bool to_self;
		long state;
		const sched_class *mine, *its;
	} refused[] = {
		{ true, TASK_RUNNING, &fair_sched_class, &fair_sched_class },
		{ false, TASK_RUNNING, &fair_sched_class, &rt_sched_class },   /* another class */
		{ false, TASK_INTERRUPTIBLE, &fair_sched_class, &fair_sched_class },
		{ false, TASK_RUNNING, &rt_sched_class, &rt_sched_class },     /* a class without the operation */
	};
	for (const auto &c : refused) {
		p->state = c.state;
		me->sched_class = c.mine;
		p->sched_class = c.its;
		bool yielded = yield_to(c.to_self ? me : p, false);
		p->state = TASK_RUNNING;
		me->sched_class = p->sched_class = &fair_sched_class;
		KT_EXPECT_FALSE(yielded);
	}
	KT_EXPECT_FALSE(t->done);

	/* Level with the yielder, p is not run unfairly: it runs before yield_to returns. */
	p->se.vruntime = me->se.vruntime;
	KT_EXPECT_TRUE(yield_to(p, false));
	KT_EXPECT_TRUE(t->done);
}
