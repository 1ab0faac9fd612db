/* Software-interrupt misuse and a failed ksoftirqd registration are fatal: the machine stops. */
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/smpboot.h>
#include "sim/stop.h"
#include "softirq_fixture.h"

using namespace softirqt;

// setup() returns with interrupts enabled, the state in which __tasklet_hi_schedule_first must
// halt the machine.
KTEST(kernel_softirq, high_priority_first_needs_masked_interrupts)
{
	kt_expect_taint(TAINT_DIE);
	setup();
	// Static, so the lambda can name it without a capture; only a captureless lambda converts to a
	// plain function pointer.
	static tasklet t;
	tasklet_init(&t, tasklet_fn, 0);
	KT_EXPECT_EQ(sim::run_until_stop([](void *) { __tasklet_hi_schedule_first(&t); }, nullptr), sim::STOP_HALT);
}

KTEST(kernel_softirq, ksoftirqd_is_registered_by_name_and_a_failed_registration_is_fatal)
{
	kt_expect_taint(TAINT_DIE);
	setup();
	smp_hotplug_thread *d = ksoftirqd_desc;
	KT_ASSERT_NOT_NULL(d);
	KT_ASSERT_NOT_NULL(ksoftirqd);
	KT_EXPECT_STREQ(ksoftirqd->comm, "ksoftirqd/0");
	KT_EXPECT_EQ(ksoftirqd->flags & PF_THREAD_BOUND, PF_THREAD_BOUND);
	KT_EXPECT_EQ(ksoftirqd->state, TASK_INTERRUPTIBLE);
	KT_EXPECT_STREQ(d->thread_comm, "ksoftirqd/%u");
	KT_EXPECT_EQ(d->store, &ksoftirqd);
	KT_EXPECT_EQ(d->thread_should_run(0), 0);
	// Interrupts stay masked from the raise until the pending mask is cleared, so no interrupt
	// exit can run the vector and empty the mask before the should-run test reads it.
	unsigned long flags = local_irq_save();
	__raise_softirq_irqoff(SCHED_SOFTIRQ);
	KT_EXPECT_NE(d->thread_should_run(0), 0);
	set_softirq_pending(0);
	local_irq_restore(flags);

	/* A registration whose thread cannot be made: an empty store, and no task may be created. */
	task_struct *thread = ksoftirqd;
	int limit = max_threads;
	// With max_threads lowered to nr_threads the limit is already reached. Both globals must be
	// put back, since setup() and softirqd_woken() dereference ksoftirqd.
	ksoftirqd = nullptr;
	max_threads = nr_threads;
	KT_EXPECT_EQ(sim::run_until_stop([](void *) { spawn_ksoftirqd(); }, nullptr), sim::STOP_HALT);
	max_threads = limit;
	ksoftirqd = thread;
}
