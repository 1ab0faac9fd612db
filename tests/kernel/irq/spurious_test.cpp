/*
 * Stuck and misrouted interrupts through the flow handlers: the window
 * verdict with its report and the poll of the disabled line, the aging of
 * unclaimed interrupts, bogus handler results, the irqfixup and irqpoll
 * walks over the other lines, and the resend of an interrupt that came
 * while its line was disabled.
 */
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/irqdesc.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include "kernel/irq/internals.h"
#include "tests/ktest/log_text.h"
#include "tests/kernel/sleep_fixture.h"
#include "irq_chip_fixture.h"

using namespace irqchipt;

namespace {

constexpr unsigned LINE = 121; /* lines without a source on this board */
constexpr unsigned OTHERS[] = { 122, 123, 124 };

struct dev {
	irqreturn_t ret;
	int runs;
};

irqreturn_t handler(int, void *cookie)
{
	dev *d = static_cast<dev *>(cookie);
	d->runs++;
	return d->ret;
}

int note_retrigger(irq_data *)
{
	note("retrigger");
	return 1;
}

irq_chip resend_chip = {
	.name = "resend",
	.ack = op_ack,
	.mask = op_mask,
	.unmask = op_unmask,
	.retrigger = note_retrigger,
};

/* The line at its defaults with chip and flow, no handler, nothing recorded. */
irq_desc *fresh(unsigned irq, irq_chip *chip = &plain_chip, irq_flow_handler_t flow = handle_edge_irq)
{
	irq_desc *d = irq_to_desc(irq);
	dynamic_irq_cleanup(irq);
	irq_modify_status(irq, IRQF_MODIFY_MASK, 0);
	d->action = nullptr;
	d->istate = 0;
	d->irq_data.state = IRQD_IRQ_DISABLED;
	d->irq_count = d->irqs_unhandled = d->last_unhandled = 0;
	irq_set_chip_and_handler_name(irq, chip, flow, nullptr);
	calls[0] = 0;
	return d;
}

void fire(unsigned irq = LINE)
{
	guard<irqsave> g;
	irq_enter();
	generic_handle_irq(irq);
	irq_exit();
}

} // namespace

KTEST(kernel_irq_spurious, a_line_unclaimed_more_than_99900_times_in_a_window_is_disabled_and_polled)
{
	struct {
		u32 unclaimed;
		bool disabled;
	} cases[] = { { 99900, false }, { 99901, true } };
	for (auto &c : cases) {
		static dev d;
		irq_desc *desc = fresh(LINE);
		KT_ASSERT_EQ(request_irq(LINE, handler, IRQF_SHARED, "stuck", &d), 0);
		u64 mark = ring_mark();
		/* With the tick running, so that jiffies keep up on a slow board. */
		local_irq_enable();
		d.ret = IRQ_HANDLED;
		for (u32 i = c.unclaimed; i < 100000; i++)
			fire();
		d.ret = IRQ_NONE;
		for (u32 i = 1; i < c.unclaimed; i++)
			fire();
		local_irq_disable();
		fire(); /* the window's last, in the same jiffy as start below */
		unsigned long start = jiffies;
		KT_EXPECT_EQ(desc->irq_count, 0u);
		KT_EXPECT_EQ(desc->irqs_unhandled, 0u);
		KT_EXPECT_EQ(!!(desc->istate & IRQS_SPURIOUS_DISABLED), c.disabled);
		KT_EXPECT_EQ(irqd_irq_disabled(&desc->irq_data), c.disabled);
		KT_EXPECT_EQ(desc->depth, c.disabled ? 1u : 0u);
		KT_EXPECT_EQ(ring_logged_since(mark, "irq 121: nobody cared (try booting with the \"irqpoll\" option)\n"),
			     c.disabled);
		KT_EXPECT_EQ(ring_logged_since(mark, "Disabling IRQ #121\n"), c.disabled);
		if (c.disabled) {
			KT_EXPECT_TRUE(ring_logged_since(mark, "handlers:\n[<"));
			/* The disabled line's handler runs from the poll timer, 100 ms on. */
			int runs = d.runs;
			local_irq_enable();
			while (d.runs == runs && time_before(jiffies, start + 1000))
				wait_instruction();
			local_irq_disable();
			KT_EXPECT_EQ(d.runs, runs + 1);
			KT_EXPECT_GE(jiffies - start, 100ul);
			KT_EXPECT_LE(jiffies - start, 108ul); /* a loaded emulator's ticks come late */
		}
		free_irq(LINE, &d);
	}
}

KTEST(kernel_irq_spurious, unclaimed_interrupts_more_than_100_jiffies_apart_are_forgiven)
{
	struct {
		unsigned long age; /* jiffies since the last unclaimed one */
		u32 after;
	} cases[] = { { 101, 1 }, { 100, 6 }, { 0, 6 } };
	for (auto &c : cases) {
		static dev d = { IRQ_NONE, 0 };
		irq_desc *desc = fresh(LINE);
		KT_ASSERT_EQ(request_irq(LINE, handler, 0, "old", &d), 0);
		desc->irqs_unhandled = 5;
		desc->last_unhandled = (u32)(jiffies - c.age);
		fire();
		KT_EXPECT_EQ(desc->irqs_unhandled, c.after);
		KT_EXPECT_EQ(desc->last_unhandled, (u32)jiffies);
		free_irq(LINE, &d);
	}
}

KTEST(kernel_irq_spurious, a_bogus_handler_result_is_reported_100_times_and_not_counted)
{
	static dev d = { (irqreturn_t)5, 0 };
	irq_desc *desc = fresh(LINE);
	KT_ASSERT_EQ(request_irq(LINE, handler, 0, "bogus", &d), 0);
	int reports = 0;
	for (int i = 0; i < 101; i++) {
		u64 mark = ring_mark();
		fire();
		if (ring_logged_since(mark, "irq event 121: bogus return value 5\n"))
			reports++;
	}
	KT_EXPECT_EQ(reports, 100);
	KT_EXPECT_EQ(d.runs, 101);
	KT_EXPECT_EQ(desc->irq_count, 0u);
	KT_EXPECT_EQ(desc->irqs_unhandled, 0u);
	free_irq(LINE, &d);
}

KTEST(kernel_irq_spurious, the_fixups_run_the_shared_untimed_handlers_of_the_other_lines)
{
	static dev own, shared, timer, alone;
	struct {
		int fixup;
		irqreturn_t own_ret;
		u32 own_flags;
		bool polled;
		u32 unhandled; /* of the line after one interrupt */
	} cases[] = {
		{ 0, IRQ_NONE, 0, false, 1 },
		{ 1, IRQ_NONE, 0, true, 0 },  /* another line claimed it */
		{ 1, IRQ_HANDLED, 0, false, 0 },
		{ 2, IRQ_HANDLED, 0, false, 0 },
		{ 2, IRQ_HANDLED, IRQF_IRQPOLL | IRQF_SHARED, true, 0 },
		{ 2, IRQ_NONE, 0, true, 0 },
	};
	int fixup_was = irqfixup;
	for (auto &c : cases) {
		irq_desc *desc = fresh(LINE);
		for (unsigned o : OTHERS)
			fresh(o);
		own = { c.own_ret, 0 };
		shared = timer = alone = { IRQ_HANDLED, 0 };
		KT_ASSERT_EQ(request_irq(LINE, handler, c.own_flags, "own", &own), 0);
		KT_ASSERT_EQ(request_irq(OTHERS[0], handler, IRQF_SHARED, "shared", &shared), 0);
		KT_ASSERT_EQ(request_irq(OTHERS[1], handler, IRQF_SHARED | IRQF_TIMER, "timer", &timer), 0);
		KT_ASSERT_EQ(request_irq(OTHERS[2], handler, 0, "alone", &alone), 0);
		irqfixup = c.fixup;
		fire();
		irqfixup = fixup_was;
		KT_EXPECT_EQ(own.runs, 1);
		KT_EXPECT_EQ(shared.runs, c.polled ? 1 : 0);
		KT_EXPECT_EQ(timer.runs, 0);
		KT_EXPECT_EQ(alone.runs, 0);
		KT_EXPECT_EQ(desc->irqs_unhandled, c.unhandled);
		free_irq(LINE, &own);
		free_irq(OTHERS[0], &shared);
		free_irq(OTHERS[1], &timer);
		free_irq(OTHERS[2], &alone);
	}
}

KTEST(kernel_irq_spurious, enabling_a_line_resends_an_edge_once_and_never_a_level)
{
	static dev d = { IRQ_HANDLED, 0 };
	struct {
		u32 status;
		irq_flow_handler_t flow;
		int retriggers;
	} cases[] = {
		{ 0, handle_edge_irq, 1 },
		{ IRQ_LEVEL, handle_level_irq, 0 },
	};
	for (auto &c : cases) {
		irq_desc *desc = fresh(LINE, &resend_chip, c.flow);
		irq_modify_status(LINE, 0, c.status);
		KT_ASSERT_EQ(request_irq(LINE, handler, 0, "resend", &d), 0);
		disable_irq(LINE);
		fire(); /* while disabled: kept pending */
		KT_EXPECT_TRUE(desc->istate & IRQS_PENDING);
		calls[0] = 0;
		enable_irq(LINE);
		KT_EXPECT_FALSE(desc->istate & IRQS_PENDING);
		/* Pending again (as a poll leaves it) before the resent interrupt arrives: nothing more is asked. */
		desc->istate |= IRQS_PENDING;
		disable_irq(LINE);
		enable_irq(LINE);
		int retriggers = 0;
		for (const char *p = calls; (p = strstr(p, "retrigger")); p++)
			retriggers++;
		KT_EXPECT_EQ(retriggers, c.retriggers);
		KT_EXPECT_EQ(!!(desc->istate & IRQS_REPLAY), c.status != IRQ_LEVEL);
		KT_EXPECT_EQ(!!(desc->istate & IRQS_PENDING), c.status != IRQ_LEVEL);
		free_irq(LINE, &d);
	}
}
