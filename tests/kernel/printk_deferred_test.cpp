/*
 * The log's work deferred to the tick: the scheduler's message and the
 * wake-up of the log readers, with a reader thread under the real
 * scheduler. Nothing happens before the tick's interrupt work runs.
 */
#include <qarno/irq_work.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/wait.h>
#include "tests/ktest/console_text.h"
#include "tests/kernel/time/tick_fixture.h"
#include "sleep_fixture.h"

extern irq_work wake_up_klogd_work;

using namespace sleept;

namespace {

/* A log reader: one interruptible wait on log_wait. */
long read_log(void *)
{
	DEFINE_WAIT(wait);
	prepare_to_wait(&log_wait, &wait, TASK_INTERRUPTIBLE);
	schedule();
	finish_wait(&log_wait, &wait);
	return 1;
}

} // namespace

KTEST(kernel_printk_deferred, the_last_scheduler_message_prints_at_the_tick_with_its_marker)
{
	u64 mark = ring_mark();
	size_t n;
	KT_EXPECT_EQ(printk_sched("first %d\n", 1), 8);
	KT_EXPECT_EQ(printk_sched("second %s\n", "one"), 11);
	KT_EXPECT_EQ(ring_mark(), mark);
	KT_EXPECT_TRUE(tickt::irq_work_tick());
	KT_EXPECT_STREQ(ring_text_since(mark, &n), "[sched_delayed] second one\n");
	KT_EXPECT_EQ(newest_level(), 4u);
	/* Nothing is left queued: a second tick prints nothing more. */
	KT_EXPECT_FALSE(tickt::irq_work_tick());
	KT_EXPECT_EQ(wake_up_klogd_work.flags, (u32)IRQ_WORK_LAZY);
}

KTEST(kernel_printk_deferred, a_long_scheduler_message_is_cut_to_the_buffer)
{
	char big[700];
	memset(big, 'x', sizeof(big) - 1);
	big[sizeof(big) - 1] = '\0';
	KT_EXPECT_EQ(printk_sched("%s", big), 511);
	u64 mark = ring_mark();
	size_t n;
	tickt::irq_work_tick();
	ring_text_since(mark, &n);
	/* Without its newline the text is a fragment of a line that is still open. */
	KT_EXPECT_EQ(n, strlen("[sched_delayed] ") + 511);
}

KTEST(kernel_printk_deferred, readers_wake_at_the_tick_after_new_records_and_not_without_them)
{
	/* Without a reader nothing is queued. */
	wake_up_klogd();
	KT_EXPECT_FALSE(tickt::irq_work_tick());

	thread *r = spawn(read_log);
	KT_EXPECT_FALSE(r->done);
	KT_EXPECT_EQ(r->task->state, TASK_INTERRUPTIBLE);
	printk(KERN_INFO "for the reader\n");
	settle();
	KT_EXPECT_FALSE(r->done);
	KT_EXPECT_TRUE(tickt::irq_work_tick());
	settle();
	KT_EXPECT_TRUE(r->done);
	KT_EXPECT_FALSE(waitqueue_active(&log_wait));
}
