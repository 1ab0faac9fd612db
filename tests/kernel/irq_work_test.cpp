/*
 * Interrupt work: claiming, the newest-first run from the tick, items
 * queued again while they run, lazy items and the warning of a sync with
 * interrupts masked (the fatal context checks: irq_work_stop_test.cpp).
 */
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/irq_work.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/timer.h>
#include <asm/thread_info.h>
#include "tests/ktest/console_text.h"
#include "tests/kernel/time/tick_fixture.h"

extern int irq_work_raised;

namespace {

constexpr int MAX_EVENTS = 16;
irq_work *ran[MAX_EVENTS];
int nran;
bool ran_in_irq, ran_masked;

void note(irq_work *w)
{
	if (nran < MAX_EVENTS)
		ran[nran] = w;
	nran++;
	ran_in_irq = in_irq();
	ran_masked = irqs_disabled();
}

void reset()
{
	nran = 0;
	ran_in_irq = ran_masked = false;
}

} // namespace

KTEST(kernel_irq_work, an_item_queued_twice_runs_once_at_the_tick_in_hard_interrupt_context)
{
	reset();
	irq_work w;
	init_irq_work(&w, note);
	KT_EXPECT_FALSE(irq_work_needs_cpu());
	irq_work_queue(&w);
	KT_EXPECT_EQ(w.flags, IRQ_WORK_FLAGS);
	irq_work_queue(&w);
	KT_EXPECT_TRUE(irq_work_needs_cpu());
	KT_EXPECT_EQ(nran, 0);
	KT_EXPECT_TRUE(tickt::irq_work_tick());
	KT_EXPECT_EQ(nran, 1);
	KT_EXPECT_TRUE(ran_in_irq);
	KT_EXPECT_TRUE(ran_masked);
	KT_EXPECT_EQ(w.flags, 0u);
	KT_EXPECT_FALSE(irq_work_needs_cpu());
	KT_EXPECT_FALSE(tickt::irq_work_tick());
	KT_EXPECT_EQ(nran, 1);
	KT_EXPECT_EQ(preempt_count(), 0u);
}

KTEST(kernel_irq_work, items_run_newest_first)
{
	reset();
	irq_work a, b, c;
	init_irq_work(&a, note);
	init_irq_work(&b, note);
	init_irq_work(&c, note);
	irq_work_queue(&a);
	irq_work_queue(&b);
	irq_work_queue(&c);
	irq_work_queue(&a); /* pending already: keeps its place */
	tickt::irq_work_tick();
	KT_ASSERT_EQ(nran, 3);
	KT_EXPECT_EQ(ran[0], &c);
	KT_EXPECT_EQ(ran[1], &b);
	KT_EXPECT_EQ(ran[2], &a);
}

namespace {

int requeue_runs;
unsigned flags_in_func;

void requeue_once(irq_work *w)
{
	flags_in_func = w->flags;
	if (++requeue_runs == 1)
		irq_work_queue(w);
}

} // namespace

KTEST(kernel_irq_work, an_item_queued_by_its_own_function_runs_at_the_next_tick)
{
	irq_work w;
	init_irq_work(&w, requeue_once);
	requeue_runs = 0;
	irq_work_queue(&w);
	KT_EXPECT_TRUE(tickt::irq_work_tick());
	KT_EXPECT_EQ(requeue_runs, 1);
	/* It ran busy but no longer pending, so it could be claimed again. */
	KT_EXPECT_EQ(flags_in_func, IRQ_WORK_BUSY);
	KT_EXPECT_EQ(w.flags, IRQ_WORK_FLAGS);
	KT_EXPECT_TRUE(irq_work_needs_cpu());
	KT_EXPECT_TRUE(tickt::irq_work_tick());
	KT_EXPECT_EQ(requeue_runs, 2);
	KT_EXPECT_EQ(w.flags, 0u);
	KT_EXPECT_FALSE(tickt::irq_work_tick());
}

namespace {

irq_work *other_item;

/* Queues another item, which is then new enough to wait for the next run. */
void queue_other(irq_work *w)
{
	note(w);
	irq_work_queue(other_item);
}

} // namespace

KTEST(kernel_irq_work, an_item_queued_during_a_run_waits_for_the_next)
{
	reset();
	irq_work a, b;
	init_irq_work(&a, queue_other);
	init_irq_work(&b, note);
	other_item = &b;
	irq_work_queue(&a);
	tickt::irq_work_tick();
	KT_ASSERT_EQ(nran, 1);
	KT_EXPECT_EQ(b.flags, IRQ_WORK_FLAGS);
	tickt::irq_work_tick();
	KT_ASSERT_EQ(nran, 2);
	KT_EXPECT_EQ(ran[1], &b);
}

KTEST(kernel_irq_work, lazy_items_leave_the_raise_alone)
{
	reset();
	irq_work lazy = IRQ_WORK_INIT(note, IRQ_WORK_LAZY);
	irq_work eager;
	init_irq_work(&eager, note);
	irq_work_raised = 0;
	irq_work_queue(&lazy);
	KT_EXPECT_EQ(irq_work_raised, 0);
	KT_EXPECT_EQ(lazy.flags, IRQ_WORK_FLAGS | IRQ_WORK_LAZY);
	irq_work_queue(&eager);
	KT_EXPECT_EQ(irq_work_raised, 1);
	tickt::irq_work_tick();
	KT_EXPECT_EQ(irq_work_raised, 0);
	KT_EXPECT_EQ(nran, 2);
	/* Lazy stays: it is the owner's setting. */
	KT_EXPECT_EQ(lazy.flags, IRQ_WORK_LAZY);
}

KTEST(kernel_irq_work, sync_on_an_idle_item_returns_and_warns_once_with_interrupts_masked)
{
	kt_expect_warning("irq_work_sync");
	irq_work w;
	init_irq_work(&w, note);
	local_irq_enable();
	size_t mark = log_mark();
	irq_work_sync(&w);
	KT_EXPECT_FALSE(logged_since(mark, "WARNING"));
	unsigned long flags = local_irq_save();
	irq_work_sync(&w);
	irq_work_sync(&w);
	local_irq_restore(flags);
	const char *text = console_since(mark);
	const char *first = strstr(text, "WARNING: at /usr/src/kernel/kernel/irq_work.cpp:");
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_NULL(strstr(first + 1, "WARNING"));
}
