/*
 * Interrupt descriptors, controller chips and flow handlers: which chip
 * operations each flow calls and in what order, what runs on disabled and
 * busy lines, the replay of edges met while the chain runs, the line
 * control fallbacks, trigger programming and line-number allocation.
 */
#include <qarno/bitops.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/irq.h>
#include "kernel/irq/internals.h"
#include "tests/ktest/console_text.h"
#include "irq_chip_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/kernel/irq/drop_actions.h"

namespace {

using namespace irqchipt;

/* A handler's part: its tag, its result, and whether it fires its own line once more while it runs. */
struct handler_spec {
	// Text that handler() adds to calls on each run, so the expected strings show which handler
	// ran and where among the chip operations.
	const char *tag;
	irqreturn_t ret;
	// One-shot: handler() clears it before firing the line again.
	bool refire;
	bool enables_interrupts;
	// The dev_id of the last run. fresh_line() sets it to null, so null afterwards means the
	// handler was not reached through this spec.
	void *cookie_seen;
};

// Serves all the actions: dev_id must point to a handler_spec, which decides what the run does.
// Some tests also use it as thread_fn just to have one set.
irqreturn_t handler(int irq, void *dev_id)
{
	handler_spec *h = static_cast<handler_spec *>(dev_id);
	h->cookie_seen = dev_id;
	note(h->tag);
	if (h->refire) {
		// Cleared before the nested interrupt, because the edge flow answers that one by running
		// this handler again. With the flag still set, each replay would fire another edge and the
		// loop would not end.
		h->refire = false;
		generic_handle_irq((unsigned)irq);
	}
	// Comes after the nested interrupt, so a refire still runs with interrupts masked.
	if (h->enables_interrupts)
		local_irq_enable();
	return h->ret;
}

constexpr unsigned LINE = 120; /* no source on this board: free for the tests */

// Static because the descriptor keeps pointing at actions[0] after a test returns. It is unhooked
// only when the next fresh_line() drops it.
handler_spec specs[3];
irqaction actions[3];

irq_desc *line_desc() { return irq_to_desc(LINE); }

/* The line reset to its defaults with chip and flow, then one handler installed (enabling it). */
irq_desc *fresh_line(irq_chip *chip, irq_flow_handler_t flow, bool with_handler = true)
{
	irq_desc *desc = line_desc();
	// Has to come before the loop below: dropping walks the next links of the old actions, and the
	// loop wipes them.
	drop_irq_actions(LINE); /* the last case's */
	dynamic_irq_cleanup(LINE);
	desc->istate = 0;
	// Assigned, not or-ed, so that masked and in-progress bits left by an earlier case go too.
	// Some tests set IRQD_IRQ_INPROGRESS by hand and never clear it.
	desc->irq_data.state = IRQD_IRQ_DISABLED;
	// The one-shot test leaves both thread fields at 1, since no interrupt thread runs there to
	// bring them down again.
	desc->threads_oneshot = 0;
	desc->threads_active = 0;
	irq_set_chip_and_handler_name(LINE, chip, flow, nullptr);
	// All three are prepared although at most the first is installed. Tests that want a longer
	// chain link the others through next themselves.
	for (int i = 0; i < 3; i++) {
		static const char *const tags[] = { "H1", "H2", "H3" };
		specs[i] = { tags[i], IRQ_HANDLED, false, false, nullptr };
		actions[i] = {};
		actions[i].handler = handler;
		actions[i].dev_id = &specs[i];
		actions[i].name = tags[i];
	}
	// Installing starts the line, which the chip records as "unmask", for instance. Without a
	// handler the line stays disabled at depth 1.
	if (with_handler)
		KT_EXPECT_EQ(setup_irq(LINE, &actions[0]), 0);
	// Cleared last, so that calls holds only what the test itself causes and not the setup.
	calls[0] = 0;
	return desc;
}

/* An interrupt on the line, as the dispatcher delivers it: interrupts masked. */
void fire()
{
	guard<irqsave> g;
	KT_EXPECT_EQ(generic_handle_irq(LINE), 0);
}

} // namespace

KTEST(kernel_irq_flow, generic_handle_irq_refuses_numbers_past_the_table)
{
	KT_EXPECT_EQ(generic_handle_irq(128), -22);
	KT_EXPECT_EQ(generic_handle_irq(200), -22);
	KT_EXPECT_NULL(irq_to_desc(128));
	KT_EXPECT_NULL(irq_get_irq_data(128));
	KT_EXPECT_EQ(kstat_irqs(128), 0u);
}

// The handler is installed in the test, not by fresh_line(), so that the operations enabling the
// line can be compared apart from those of the interrupt. With full_chip only the installation
// takes the bus lock; the flow itself does not.
KTEST(kernel_irq_flow, each_flow_drives_its_chip_in_order_around_the_handler)
{
	static const struct {
		irq_chip *chip;
		irq_flow_handler_t flow;
		const char *enable; /* what installing the first handler did */
		const char *calls;
	} cases[] = {
		{ &plain_chip, handle_level_irq, "unmask", "mask ack H1 unmask" },
		{ &mask_ack_chip, handle_level_irq, "unmask", "mask_ack H1 unmask" },
		{ &plain_chip, handle_edge_irq, "unmask", "ack H1" },
		{ &plain_chip, handle_fasteoi_irq, "unmask", "H1 eoi" },
		{ &plain_chip, handle_simple_irq, "unmask", "H1" },
		{ &plain_chip, handle_percpu_irq, "unmask", "ack H1 eoi" },
		{ &full_chip, handle_level_irq, "bus_lock startup bus_sync_unlock", "mask ack H1 unmask" },
	};
	for (const auto &c : cases) {
		irq_desc *desc = fresh_line(c.chip, c.flow, false);
		KT_EXPECT_EQ(setup_irq(LINE, &actions[0]), 0);
		KT_EXPECT_STREQ(calls, c.enable);
		KT_EXPECT_EQ(desc->depth, 0u);
		KT_EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data));
		calls[0] = 0;
		// Both the line's own count and the sum over all lines must move by exactly one for one
		// interrupt.
		unsigned before = kstat_irqs(LINE), sum = kstat_irqs_sum;
		fire();
		KT_EXPECT_STREQ(calls, c.calls);
		KT_EXPECT_EQ(kstat_irqs(LINE), before + 1);
		KT_EXPECT_EQ(kstat_irqs_sum, sum + 1);
		// A flow that left the line marked busy or masked would drop or never see the next
		// interrupt.
		KT_EXPECT_FALSE(irqd_irq_inprogress(&desc->irq_data));
		KT_EXPECT_FALSE(irqd_irq_masked(&desc->irq_data));
		KT_EXPECT_EQ(desc->istate & IRQS_PENDING, 0u);
	}
}

KTEST(kernel_irq_flow, interrupt_on_a_disabled_line_is_not_run_and_stays_pending)
{
	static const struct {
		irq_chip *chip;
		irq_flow_handler_t flow;
		const char *calls;
		// Whether the flow leaves the line masked. The simple flow makes no chip calls, so there
		// it stays open.
		bool masked;
	} cases[] = {
		/* Without a disable operation the flows mask the line lazily. */
		{ &plain_chip, handle_level_irq, "mask ack", true },
		{ &plain_chip, handle_edge_irq, "mask ack", true },
		{ &plain_chip, handle_fasteoi_irq, "mask eoi", true },
		{ &eoi_if_handled_chip, handle_fasteoi_irq, "mask", true },
		{ &plain_chip, handle_simple_irq, "", false },
	};
	// irq_disable() on these chips only marks the line, so calls is still empty before fire(). The
	// mask comes with the first interrupt that arrives. The eoi-if-handled chip gets no eoi,
	// because nothing handled the interrupt.
	for (const auto &c : cases) {
		irq_desc *desc = fresh_line(c.chip, c.flow);
		unsigned long flags = irq_desc_lock(desc);
		irq_disable(desc);
		irq_desc_unlock(desc, flags);
		KT_EXPECT_STREQ(calls, "");
		KT_EXPECT_FALSE(irqd_irq_masked(&desc->irq_data));
		fire();
		KT_EXPECT_STREQ(calls, c.calls);
		KT_EXPECT_EQ(irqd_irq_masked(&desc->irq_data), c.masked);
		// The interrupt was not run, but IRQS_PENDING keeps the fact that it came.
		KT_EXPECT_EQ(desc->istate & IRQS_PENDING, IRQS_PENDING);
	}
	/* A line without any handler is the same as a disabled one. */
	fresh_line(&plain_chip, handle_level_irq, false);
	fire();
	KT_EXPECT_STREQ(calls, "mask ack");
	KT_EXPECT_EQ(line_desc()->istate & IRQS_PENDING, IRQS_PENDING);
}

KTEST(kernel_irq_flow, interrupt_meeting_a_running_chain_is_dropped_without_counting)
{
	// The passes with IRQS_POLL_INPROGRESS set make the flow call irq_wait_for_poll, which warns.
	// The warning has to be announced before it happens.
	kt_expect_warning("irq_wait_for_poll");
	static const struct {
		irq_flow_handler_t flow;
		const char *calls;
		// Only the edge flow remembers the interrupt: an edge is not repeated by the device, while
		// a level stays asserted until it is served.
		u32 pending;
	} cases[] = {
		{ handle_level_irq, "mask ack", 0 },
		{ handle_fasteoi_irq, "eoi", 0 },
		{ handle_simple_irq, "", 0 },
		{ handle_edge_irq, "mask ack", IRQS_PENDING },
	};
	for (const auto &c : cases) {
		// Each flow is tried without and with a poll marked as running; the outcome must be the
		// same.
		static const u32 polls[] = { 0u, IRQS_POLL_INPROGRESS };
		for (u32 polled : polls) {
			irq_desc *desc = fresh_line(&plain_chip, c.flow);
			desc->istate |= polled | IRQS_WAITING;
			// The running chain is pretended: nothing will clear this bit, so it must still be set
			// after fire(). The next fresh_line() removes it.
			irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
			unsigned before = kstat_irqs(LINE);
			fire();
			KT_EXPECT_STREQ(calls, c.calls);
			KT_EXPECT_EQ(kstat_irqs(LINE), before);
			KT_EXPECT_EQ(desc->istate & IRQS_PENDING, c.pending);
			KT_EXPECT_TRUE(irqd_irq_inprogress(&desc->irq_data));
		}
	}
}

/* The edge flow asks a poll in progress whatever keeps the interrupt from running, not only a running chain. */
KTEST(kernel_irq_flow, edge_on_a_disabled_line_being_polled_asks_the_poll_first)
{
	kt_expect_warning("irq_wait_for_poll");
	irq_desc *desc = fresh_line(&plain_chip, handle_edge_irq);
	unsigned long flags = irq_desc_lock(desc);
	irq_disable(desc);
	irq_desc_unlock(desc, flags);
	// Set by hand with no chain marked as running, so the log line below can only come from the
	// flow asking about the poll on a line that is merely disabled.
	desc->istate |= IRQS_POLL_INPROGRESS;
	unsigned before = kstat_irqs(LINE);
	size_t mark = log_mark();
	fire();
	KT_EXPECT_TRUE(logged_since(mark, "irq poll in progress on cpu 0 for irq 120"));
	KT_EXPECT_STREQ(calls, "mask ack");
	KT_EXPECT_EQ(kstat_irqs(LINE), before);
	KT_EXPECT_EQ(desc->istate & IRQS_PENDING, IRQS_PENDING);
}

// Traced: the first edge gives "ack H1". H1 fires the line again while it is in progress, which
// gives "mask ack" and sets IRQS_PENDING. When the chain returns, the loop finds the pending edge,
// unmasks and runs H1 a second time, now without a refire.
KTEST(kernel_irq_flow, edge_met_while_the_chain_runs_is_replayed_after_unmasking)
{
	irq_desc *desc = fresh_line(&plain_chip, handle_edge_irq);
	specs[0].refire = true;
	unsigned before = kstat_irqs(LINE);
	fire();
	/* The second edge is masked and acknowledged, then the loop opens the line and runs the chain again. */
	KT_EXPECT_STREQ(calls, "ack H1 mask ack unmask H1");
	// Two runs of the handler but one count: neither the edge met in progress nor its replay is
	// added.
	KT_EXPECT_EQ(kstat_irqs(LINE), before + 1);
	KT_EXPECT_EQ(desc->istate & IRQS_PENDING, 0u);
	KT_EXPECT_FALSE(irqd_irq_masked(&desc->irq_data));

	/* A level line drops the second one: it is still asserted and comes back after the unmask. */
	desc = fresh_line(&plain_chip, handle_level_irq);
	// Set again because fresh_line() rebuilt the specs. This time the nested interrupt leaves only
	// "mask ack", and the final unmask belongs to the outer flow.
	specs[0].refire = true;
	fire();
	KT_EXPECT_STREQ(calls, "mask ack H1 mask ack unmask");
}

KTEST(kernel_irq_flow, chain_runs_every_handler_and_ors_their_results)
{
	irq_desc *desc = fresh_line(&plain_chip, handle_simple_irq);
	// Linked by hand after installation, without setup_irq(), which is enough because the chain is
	// walked through next.
	actions[0].next = &actions[1];
	actions[1].next = &actions[2];
	specs[0].ret = IRQ_NONE;
	specs[1].ret = IRQ_HANDLED;
	specs[2].ret = IRQ_NONE;
	// Held to the end of the test, since the event functions are called directly here and not
	// through fire(), which would mask interrupts itself.
	guard<irqsave> g;
	KT_EXPECT_EQ(handle_irq_event(desc), IRQ_HANDLED);
	KT_EXPECT_STREQ(calls, "H1 H2 H3");
	KT_EXPECT_FALSE(irqd_irq_inprogress(&desc->irq_data));

	/* A wake-up request without a thread function is reported once per action. */
	specs[2].ret = IRQ_WAKE_THREAD;
	size_t mark = log_mark();
	// The results are or-ed as bits: none is 0, handled is 1 and wake-thread is 2, so 0 | 1 | 2
	// gives 3.
	KT_EXPECT_EQ((int)handle_irq_event_percpu(desc, desc->action), 3);
	KT_EXPECT_TRUE(logged_since(mark, "IRQ 120 device H3 returned IRQ_WAKE_THREAD but no thread function available."));
	// This bit on the action is what keeps the second pass from logging the message again.
	KT_EXPECT_TRUE(test_bit(IRQTF_WARNED, &actions[2].thread_flags));
	mark = log_mark();
	KT_EXPECT_EQ((int)handle_irq_event_percpu(desc, desc->action), 3);
	KT_EXPECT_FALSE(logged_since(mark, "IRQ_WAKE_THREAD"));
	KT_EXPECT_EQ(desc->threads_active, 0);
}

// The level flow masks the line anyway and just leaves out the closing unmask. The fasteoi flow
// masks only when IRQS_ONESHOT is set, and still sends its eoi at the end.
KTEST(kernel_irq_flow, one_shot_thread_keeps_the_line_masked_until_it_finishes)
{
	static const struct {
		irq_flow_handler_t flow;
		u32 istate;
		const char *calls;
	} cases[] = {
		{ handle_level_irq, 0, "mask ack H1" },
		{ handle_fasteoi_irq, IRQS_ONESHOT, "mask H1 eoi" },
	};
	for (const auto &c : cases) {
		irq_desc *desc = fresh_line(&plain_chip, c.flow);
		desc->istate |= c.istate;
		actions[0].thread_fn = handler;
		actions[0].thread = get_current(); /* running: the wake-up finds nothing to do */
		// The bit this action puts into threads_oneshot. While any bit is set there the line must
		// stay masked, as its thread still has work to do.
		actions[0].thread_mask = 1;
		specs[0].ret = IRQ_WAKE_THREAD;
		fire();
		KT_EXPECT_STREQ(calls, c.calls);
		KT_EXPECT_TRUE(irqd_irq_masked(&desc->irq_data));
		KT_EXPECT_EQ(desc->threads_oneshot, 1u);
		KT_EXPECT_EQ(desc->threads_active, 1);
		// Nothing clears this bit here, since no interrupt thread runs. The second interrupt finds
		// it set and does not raise threads_active again.
		KT_EXPECT_TRUE(test_bit(IRQTF_RUNTHREAD, &actions[0].thread_flags));

		/* Fired again before the thread ran: the thread is asked for once. */
		fire();
		KT_EXPECT_EQ(desc->threads_active, 1);
	}
}

KTEST(kernel_irq_flow, exiting_thread_is_not_woken)
{
	irq_desc *desc = fresh_line(&plain_chip, handle_level_irq);
	// A zeroed task with only the exiting flag, never started. It can stand as the action's thread
	// because the flow must not wake it.
	static task_struct exiting;
	exiting.flags = PF_EXITING;
	actions[0].thread_fn = handler;
	actions[0].thread = &exiting;
	actions[0].thread_mask = 1;
	specs[0].ret = IRQ_WAKE_THREAD;
	fire();
	// The line is unmasked although a thread was asked for. Had the bit gone into threads_oneshot,
	// the line would stay masked with no thread left to open it.
	KT_EXPECT_STREQ(calls, "mask ack H1 unmask");
	KT_EXPECT_EQ(desc->threads_oneshot, 0u);
	KT_EXPECT_EQ(desc->threads_active, 0);
	KT_EXPECT_FALSE(test_bit(IRQTF_RUNTHREAD, &actions[0].thread_flags));
}

KTEST(kernel_irq_flow, handler_that_enables_interrupts_is_reported_once_and_they_are_masked_again)
{
	kt_expect_warning("handle_irq_event_percpu");
	fresh_line(&plain_chip, handle_simple_irq);
	specs[0].enables_interrupts = true;
	size_t mark = log_mark();
	// Masked by hand instead of through fire(), so that the state left by the flow can be checked
	// before the old flags are restored.
	unsigned long flags = local_irq_save();
	generic_handle_irq(LINE);
	KT_EXPECT_TRUE(arch_irqs_disabled());
	local_irq_restore(flags);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at "));
	// Matched in pieces, because what the message prints between "handler " and " enabled
	// interrupts" depends on the build.
	KT_EXPECT_TRUE(logged_since(mark, "irq 120 handler "));
	KT_EXPECT_TRUE(logged_since(mark, " enabled interrupts\n"));
	mark = log_mark();
	// The spec still enables interrupts on this run; only the report must be missing.
	fire();
	KT_EXPECT_FALSE(logged_since(mark, "enabled interrupts"));
}

KTEST(kernel_irq_flow, per_cpu_cookie_line_calls_only_the_first_handler_with_its_cookie)
{
	fresh_line(&plain_chip, handle_percpu_devid_irq);
	// A second action is chained only to show that this flow does not go on to it: H2 must not
	// appear in calls.
	actions[0].next = &actions[1];
	static handler_spec cpu_cookie = { "C", IRQ_HANDLED, false, false, nullptr };
	// Has to be a handler_spec, because handler() casts whatever cookie it is given. The tag C
	// instead of H1 shows that percpu_dev_id was passed and dev_id was not.
	actions[0].percpu_dev_id = &cpu_cookie;
	fire();
	KT_EXPECT_STREQ(calls, "ack C eoi");
	KT_EXPECT_EQ(cpu_cookie.cookie_seen, &cpu_cookie);
	KT_EXPECT_NULL(specs[0].cookie_seen);
}

KTEST(kernel_irq_flow, nested_line_runs_the_thread_function_with_the_line_busy)
{
	irq_desc *desc = fresh_line(&plain_chip, handle_simple_irq);
	// Static so that the lambda can reach it without a capture; a lambda with a capture would not
	// convert to the plain function pointer in thread_fn.
	static bool busy_seen;
	actions[0].thread_fn = [](int irq, void *) {
		busy_seen = irqd_irq_inprogress(irq_get_irq_data((unsigned)irq));
		note("T");
		return IRQ_HANDLED;
	};
	unsigned before = kstat_irqs(LINE);
	// Called without masking interrupts, unlike fire(). The primary handler is passed over, so T
	// appears and H1 does not.
	handle_nested_irq(LINE);
	KT_EXPECT_STREQ(calls, "T");
	KT_EXPECT_TRUE(busy_seen);
	KT_EXPECT_FALSE(irqd_irq_inprogress(&desc->irq_data));
	KT_EXPECT_EQ(kstat_irqs(LINE), before + 1);

	unsigned long flags = irq_desc_lock(desc);
	irq_disable(desc);
	irq_desc_unlock(desc, flags);
	calls[0] = 0;
	// On a disabled line the thread function is skipped and the interrupt is only noted as
	// pending.
	handle_nested_irq(LINE);
	KT_EXPECT_STREQ(calls, "");
	KT_EXPECT_EQ(desc->istate & IRQS_PENDING, IRQS_PENDING);
}

KTEST(kernel_irq_flow, unconfigured_line_prints_the_descriptor_report_and_the_board_message)
{
	irq_desc *desc = fresh_line(&plain_chip, handle_level_irq, false);
	// Null chip and null flow are replaced by no_irq_chip and handle_bad_irq, so the next
	// interrupt ends in the report.
	irq_set_chip_and_handler_name(LINE, nullptr, nullptr, nullptr);
	// This and the pending bit below are set so that the report has flag lines to print.
	irq_modify_status(LINE, 0, IRQ_NOPROBE);
	desc->istate |= IRQS_PENDING;
	size_t mark = log_mark();
	unsigned before = kstat_irqs(LINE);
	fire();
	char head[80];
	snprintf(head, sizeof(head), "irq 120, desc: %p, depth: 1, count: 0, unhandled: 0\n", static_cast<void *>(desc));
	const char *text = console_since(mark);
	KT_EXPECT_TRUE(strstr(text, head) != nullptr);
	KT_EXPECT_TRUE(strstr(text, "->handle_irq():  ") != nullptr);
	char action[40];
	// The null pointer is formatted here rather than written out, so the expected text follows
	// whatever form %p gives it.
	snprintf(action, sizeof(action), "->action(): %p\n", static_cast<void *>(nullptr));
	KT_EXPECT_TRUE(strstr(text, action) != nullptr);
	KT_EXPECT_TRUE(strstr(text, "   IRQ_NOPROBE set\n  IRQS_PENDING set\nunexpected IRQ # 120\n") != nullptr);
	KT_EXPECT_EQ(kstat_irqs(LINE), before + 1);
	/* The line is not disabled by it. */
	KT_EXPECT_EQ(desc->handle_irq, handle_bad_irq);

	/* no_irq_chip's acknowledgement prints the same report. */
	mark = log_mark();
	no_irq_chip.ack(&desc->irq_data);
	KT_EXPECT_TRUE(logged_since(mark, "  IRQS_PENDING set\nunexpected IRQ # 120\n"));
}

KTEST(kernel_irq_desc, setters_refuse_numbers_past_the_table)
{
	KT_EXPECT_EQ(irq_set_chip(128, &plain_chip), -22);
	KT_EXPECT_EQ(irq_set_handler_data(128, nullptr), -22);
	KT_EXPECT_EQ(irq_set_chip_data(128, nullptr), -22);
	KT_EXPECT_EQ(irq_set_msi_desc(128, nullptr), -22);
	KT_EXPECT_EQ(irq_set_irq_type(128, IRQ_TYPE_EDGE_RISING), -22);
	KT_EXPECT_EQ(irq_set_percpu_devid(128), -22);
	// This call and the next return nothing, so the test is that they come back without touching a
	// descriptor.
	irq_modify_status(128, 0, IRQ_NOPROBE); /* ignored */
	__irq_set_handler(128, handle_level_irq, 0, nullptr);
	unsigned long flags = 0;
	// On null no lock is held, so there must be no matching unlock.
	KT_EXPECT_NULL(__irq_get_desc_lock(128, &flags, false, 0));
}

KTEST(kernel_irq_desc, modify_status_changes_only_the_changeable_bits_and_mirrors_them)
{
	irq_desc *desc = fresh_line(&plain_chip, handle_level_irq, false);
	u32 status = desc->status, state = desc->irq_data.state;
	// A bit outside IRQF_MODIFY_MASK: it must reach neither status nor the mirrored state.
	irq_modify_status(LINE, 0, 0x40000);
	KT_EXPECT_EQ(desc->status, status);
	KT_EXPECT_EQ(desc->irq_data.state, state);

	irq_modify_status(LINE, 0, IRQ_LEVEL | IRQ_PER_CPU | IRQ_NO_BALANCING | IRQ_MOVE_PCNTXT | IRQ_TYPE_EDGE_FALLING);
	// The line was never started, so the disabled bit is set and is left out of the comparison.
	// The trigger bits have the same values in status and in state.
	KT_EXPECT_EQ(desc->irq_data.state & ~IRQD_IRQ_DISABLED,
		     IRQD_LEVEL | IRQD_PER_CPU | IRQD_NO_BALANCING | IRQD_MOVE_PCNTXT | IRQ_TYPE_EDGE_FALLING);
	// The bits of the second argument are cleared before those of the third are set, so the
	// falling edge is replaced by level-low and not mixed with it. Clearing IRQ_PER_CPU must also
	// take it out of the mirrored state.
	irq_modify_status(LINE, IRQ_PER_CPU | IRQ_TYPE_SENSE_MASK, IRQ_TYPE_LEVEL_LOW);
	KT_EXPECT_EQ(desc->irq_data.state & ~IRQD_IRQ_DISABLED,
		     IRQD_LEVEL | IRQD_NO_BALANCING | IRQD_MOVE_PCNTXT | IRQ_TYPE_LEVEL_LOW);
	KT_EXPECT_EQ(desc->status & IRQF_MODIFY_MASK,
		     IRQ_LEVEL | IRQ_NO_BALANCING | IRQ_MOVE_PCNTXT | IRQ_TYPE_LEVEL_LOW);
}

// Start-up falls back from startup to unmask, and shutdown from shutdown to mask. Disabling has no
// such fallback: without a disable operation the line is only marked, and stays unmasked until an
// interrupt comes or it is shut down.
KTEST(kernel_irq_desc, line_control_falls_back_in_order_and_tracks_the_mask)
{
	static const struct {
		irq_chip *chip;
		const char *startup, *shutdown, *disable;
		bool masked_after_disable;
	} cases[] = {
		{ &full_chip, "startup", "shutdown", "disable", true },
		{ &plain_chip, "unmask", "mask", "", false },
		{ &mask_only_chip, "", "mask", "", false },
	};
	for (const auto &c : cases) {
		irq_desc *desc = fresh_line(c.chip, handle_level_irq, false);
		// The line control functions are called with the descriptor locked. The guard ends with
		// each pass, before fresh_line() sets the line up again.
		guard<desc_lock> g(desc);
		// Any value that is not 0 would do: it shows that the chip's own answer is handed back,
		// while a chip without startup gives 0.
		startup_result = 7;
		KT_EXPECT_EQ(irq_startup(desc, false), c.chip->startup ? 7u : 0u);
		KT_EXPECT_STREQ(calls, c.startup);
		KT_EXPECT_EQ(desc->depth, 0u);
		KT_EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data));
		// True even for the chip without an unmask operation: the flag is cleared although no chip
		// call was made.
		KT_EXPECT_FALSE(irqd_irq_masked(&desc->irq_data));
		calls[0] = 0;
		irq_disable(desc);
		KT_EXPECT_STREQ(calls, c.disable);
		KT_EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
		KT_EXPECT_EQ(irqd_irq_masked(&desc->irq_data), c.masked_after_disable);
		calls[0] = 0;
		irq_shutdown(desc);
		KT_EXPECT_STREQ(calls, c.shutdown);
		KT_EXPECT_EQ(desc->depth, 1u);
		KT_EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
		KT_EXPECT_TRUE(irqd_irq_masked(&desc->irq_data));
	}
	// Shared by all tests through the fixture and not reset by fresh_line().
	startup_result = 0;
}

KTEST(kernel_irq_desc, trigger_programming_copies_the_accepted_type_and_the_level_bit)
{
	irq_desc *desc = fresh_line(&plain_chip, handle_level_irq, false);
	/* The chip stores level-low itself and answers 1. */
	set_type_result = 1;
	set_type_stores = IRQ_TYPE_LEVEL_LOW;
	// Bits outside the trigger mask are stripped before the chip sees the type: 1 | 0x30 arrives
	// as 1. The chip's answer of 1 means it stored the type itself, and the caller gets 0 for it.
	KT_EXPECT_EQ(irq_set_irq_type(LINE, IRQ_TYPE_EDGE_RISING | 0x30), 0);
	KT_EXPECT_STREQ(calls, "set_type:1");
	// The status takes the type the chip left in state, level-low, and not the rising edge that
	// was asked for.
	KT_EXPECT_EQ(desc->status & (IRQ_TYPE_SENSE_MASK | IRQ_LEVEL), IRQ_TYPE_LEVEL_LOW | IRQ_LEVEL);
	KT_EXPECT_EQ(desc->irq_data.state & (IRQD_TRIGGER_MASK | IRQD_LEVEL), IRQ_TYPE_LEVEL_LOW | IRQD_LEVEL);

	/* Accepted as asked: an edge type clears the level bits again. */
	set_type_result = 0;
	KT_EXPECT_EQ(irq_set_irq_type(LINE, IRQ_TYPE_EDGE_BOTH), 0);
	KT_EXPECT_EQ(desc->status & (IRQ_TYPE_SENSE_MASK | IRQ_LEVEL), IRQ_TYPE_EDGE_BOTH);
	KT_EXPECT_EQ(desc->irq_data.state & (IRQD_TRIGGER_MASK | IRQD_LEVEL), IRQ_TYPE_EDGE_BOTH);

	/* Refused: the message, the chip's error, nothing changed. */
	set_type_result = -22;
	size_t mark = log_mark();
	KT_EXPECT_EQ(irq_set_irq_type(LINE, IRQ_TYPE_LEVEL_HIGH), -22);
	KT_EXPECT_TRUE(logged_since(mark, "genirq: Setting trigger mode 4 for irq 120 failed ("));
	KT_EXPECT_EQ(desc->status & IRQ_TYPE_SENSE_MASK, IRQ_TYPE_EDGE_BOTH);
	// Put back because fresh_line() does not touch it, and later tests on these chips would be
	// refused too.
	set_type_result = 0;

	/* A chip that wants the line masked around set_type, with its bus lock around it all. */
	desc = fresh_line(&full_chip, handle_level_irq, false);
	unsigned long flags = irq_desc_lock(desc);
	// Started first, so that the line is open when the type is set and has to be opened again
	// afterwards.
	irq_startup(desc, false);
	irq_desc_unlock(desc, flags);
	calls[0] = 0;
	KT_EXPECT_EQ(irq_set_irq_type(LINE, IRQ_TYPE_LEVEL_HIGH), 0);
	KT_EXPECT_STREQ(calls, "bus_lock mask set_type:4 unmask bus_sync_unlock");
	/* A disabled line is masked for it and left masked. */
	flags = irq_desc_lock(desc);
	irq_shutdown(desc);
	irq_desc_unlock(desc, flags);
	// Shutting down left the masked bit set. It is cleared by hand so that the mask before
	// set_type has to be made and shows up in calls.
	irqd_clear(&desc->irq_data, IRQD_IRQ_MASKED);
	calls[0] = 0;
	KT_EXPECT_EQ(irq_set_irq_type(LINE, IRQ_TYPE_EDGE_RISING), 0);
	KT_EXPECT_STREQ(calls, "bus_lock mask set_type:1 bus_sync_unlock");

	/* No set_type: nothing to do, success. */
	desc = fresh_line(&mask_ack_chip, handle_level_irq, false);
	KT_EXPECT_EQ(irq_set_irq_type(LINE, IRQ_TYPE_LEVEL_HIGH), 0);
	// With no chip to accept it, the type is not recorded either, although the call succeeds.
	KT_EXPECT_EQ(desc->status & IRQ_TYPE_SENSE_MASK, 0u);
	KT_EXPECT_STREQ(calls, "");
}

KTEST(kernel_irq_desc, handler_setting_needs_a_chip_and_uninstalling_disables_the_line)
{
	kt_expect_warning("__irq_set_handler");
	irq_desc *desc = fresh_line(&plain_chip, handle_level_irq, false);
	irq_set_chip(LINE, nullptr);
	KT_EXPECT_EQ(desc->irq_data.chip, &no_irq_chip);
	size_t mark = log_mark();
	// Refused because the line has no real chip: it warns, and both flow and name stay as they
	// were.
	__irq_set_handler(LINE, handle_edge_irq, 0, "edge");
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at "));
	KT_EXPECT_EQ(desc->handle_irq, handle_level_irq);
	KT_EXPECT_NULL(desc->name);

	/* A cascade starts up at once and is closed to requests, probes and threads. */
	desc = fresh_line(&full_chip, handle_level_irq, false);
	// The third argument makes this a cascade. The line is started here without any action, where
	// an ordinary line waits for its first handler.
	__irq_set_handler(LINE, handle_edge_irq, 1, "cascade");
	KT_EXPECT_STREQ(calls, "bus_lock startup bus_sync_unlock");
	KT_EXPECT_EQ(desc->handle_irq, handle_edge_irq);
	KT_EXPECT_STREQ(desc->name, "cascade");
	KT_EXPECT_EQ(desc->status & (IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD),
		     IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD);
	KT_EXPECT_EQ(desc->depth, 0u);
	KT_EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data));

	/* Uninstalling masks and acknowledges a configured line and disables it. */
	calls[0] = 0;
	// A null flow becomes handle_bad_irq, and depth returns to 1 as on a line that was never
	// started.
	__irq_set_handler(LINE, nullptr, 0, nullptr);
	KT_EXPECT_STREQ(calls, "bus_lock mask ack bus_sync_unlock");
	KT_EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	KT_EXPECT_EQ(desc->depth, 1u);
	KT_EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
	KT_EXPECT_TRUE(irqd_irq_masked(&desc->irq_data));
}

KTEST(kernel_irq_desc, lock_checks_tell_per_cpu_cookie_lines_apart)
{
	// The flow alone does not make this a per-CPU cookie line; the checks go by the status that
	// irq_set_percpu_devid() sets further down.
	fresh_line(&plain_chip, handle_percpu_devid_irq, false);
	unsigned long flags;
	irq_desc *desc = __irq_get_desc_lock(LINE, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	KT_EXPECT_NULL(desc);
	desc = __irq_get_desc_lock(LINE, &flags, false, IRQ_GET_DESC_CHECK_GLOBAL);
	KT_ASSERT_NOT_NULL(desc);
	// A successful lookup returns with the descriptor locked and interrupts off until
	// __irq_put_desc_unlock(). The refused lookup above held nothing.
	KT_EXPECT_TRUE(arch_irqs_disabled());
	__irq_put_desc_unlock(desc, flags, false);

	KT_EXPECT_EQ(irq_set_percpu_devid(LINE), 0);
	KT_EXPECT_EQ(desc->status & IRQF_MODIFY_MASK,
		     IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_DEVID);
	KT_ASSERT_NOT_NULL(desc->percpu_enabled);
	KT_EXPECT_EQ(*desc->percpu_enabled, 0ul);
	// Refused the second time, because the line already has its percpu_enabled mask.
	KT_EXPECT_EQ(irq_set_percpu_devid(LINE), -22);
	// The checks have now changed sides: the global lookup fails, and with it irq_set_irq_type(),
	// while the per-CPU one succeeds.
	KT_EXPECT_NULL(__irq_get_desc_lock(LINE, &flags, false, IRQ_GET_DESC_CHECK_GLOBAL));
	KT_EXPECT_EQ(irq_set_irq_type(LINE, IRQ_TYPE_EDGE_RISING), -22);
	desc = __irq_get_desc_lock(LINE, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	KT_ASSERT_NOT_NULL(desc);
	calls[0] = 0;
	// CPU 0 is bit 0 of the mask, so its value becomes 1 and returns to 0 on disabling. The chip
	// has no enable or disable, so unmask and mask are used.
	irq_percpu_enable(desc, 0);
	KT_EXPECT_EQ(*desc->percpu_enabled, 1ul);
	irq_percpu_disable(desc, 0);
	KT_EXPECT_EQ(*desc->percpu_enabled, 0ul);
	KT_EXPECT_STREQ(calls, "unmask mask");
	__irq_put_desc_unlock(desc, flags, false);
	/* Back to a plain line for the tests after. */
	desc->percpu_enabled = nullptr;
	irq_modify_status(LINE, IRQF_MODIFY_MASK, 0);
}

KTEST(kernel_irq_desc, line_numbers_are_allocated_in_free_runs_of_the_128)
{
	irq_free_descs(0, 128);
	// 128, one past the last line, is the answer when no taken line is left.
	KT_EXPECT_EQ(irq_get_next_irq(0), 128u);
	KT_EXPECT_EQ(irq_reserve_irqs(0, 11), 0);
	static const struct {
		int irq;
		unsigned from, cnt;
		int result;
	} cases[] = {
		{ -1, 1, 1, 11 },	/* the first free run after 0-10 */
		{ 5, 5, 1, -17 },	/* exactly at a taken line */
		{ 126, 126, 4, -12 },	/* reaches past the table */
		{ -1, 126, 4, -12 },
		{ -1, 0, 0, -22 },	/* no lines */
		{ 20, 21, 1, -22 },	/* the start lies before from */
		{ 20, 20, 3, 20 },	/* exactly where asked */
		{ -1, 12, 9, 23 },	/* 20-22 are in the way of a run of 9 at 12 */
		{ -1, 12, 8, 12 },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(irq_alloc_descs(c.irq, c.from, c.cnt, 0), c.result);
	// After the rows 0-31 are all taken and nothing above is.
	KT_EXPECT_EQ(irq_get_next_irq(32), 128u);
	KT_EXPECT_EQ(irq_get_next_irq(31), 31u);

	// Reserving takes exactly the lines named or none. Two lines from 30 meet 30 and 31; three
	// from 126 would pass the end; 127 alone is the last that fits, and it stays taken for the
	// checks below.
	static const struct {
		unsigned from, cnt;
		int result;
	} reserves[] = { { 40, 0, -22 }, { 126, 3, -22 }, { 5, 1, -17 }, { 30, 2, -17 }, { 127, 1, 0 } };
	for (const auto &r : reserves)
		KT_EXPECT_EQ(irq_reserve_irqs(r.from, r.cnt), r.result);

	/* Configuring a line takes it, also when it is taken already. */
	KT_EXPECT_EQ(irq_set_chip(100, nullptr), 0);
	KT_EXPECT_EQ(irq_get_next_irq(32), 100u);
	KT_EXPECT_EQ(irq_set_chip(100, &plain_chip), 0);
	KT_EXPECT_EQ(irq_to_desc(100)->irq_data.chip, &plain_chip);

	/* Freeing resets the descriptors and the numbers; out-of-range frees do nothing. */
	irq_desc *desc = irq_to_desc(100);
	irq_set_chip_and_handler_name(100, &plain_chip, handle_level_irq, "level");
	// Any pointer that is not null will do, to show that freeing clears it.
	irq_set_chip_data(100, desc);
	irq_modify_status(100, 0, IRQ_NOPROBE | IRQ_LEVEL);
	// Depth and count are spoiled by hand, so that their defaults after the free prove a reset and
	// not an untouched field.
	desc->depth = 0;
	desc->irq_count = 5;
	// Nine lines from 120 would end at 128, one past the table, so the whole request is ignored
	// and 127 stays taken.
	irq_free_descs(120, 9);
	KT_EXPECT_EQ(irq_get_next_irq(101), 127u);
	irq_free_descs(100, 1);
	KT_EXPECT_EQ(desc->irq_data.chip, &no_irq_chip);
	KT_EXPECT_NULL(desc->irq_data.chip_data);
	KT_EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	KT_EXPECT_NULL(desc->name);
	KT_EXPECT_EQ(desc->depth, 1u);
	KT_EXPECT_EQ(desc->irq_count, 0u);
	KT_EXPECT_EQ(desc->status & IRQF_MODIFY_MASK, 0u);
	KT_EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
	KT_EXPECT_EQ(irq_get_next_irq(32), 127u);
}

namespace {

char online_calls[64];
// Appends at the end of the text. The limit of 8 holds a sign, up to three digits for a line below
// 128, and the terminator.
void note_online(irq_data *d) { snprintf(online_calls + strlen(online_calls), 8, "+%u", d->irq); }
void note_offline(irq_data *d) { snprintf(online_calls + strlen(online_calls), 8, "-%u", d->irq); }

} // namespace

KTEST(kernel_irq_cpu, online_and_offline_reach_the_taken_lines_the_chip_allows)
{
	static irq_chip always = { .name = "always", .cpu_online = note_online, .cpu_offline = note_offline };
	static irq_chip enabled_only = {
		.name = "enabled-only",
		.cpu_online = note_online,
		.cpu_offline = note_offline,
		.flags = IRQCHIP_ONOFFLINE_ENABLED,
	};
	// Every line is freed first, so that only those given a chip below count as taken and no other
	// line adds to the text.
	irq_free_descs(0, 128);
	irq_set_chip(3, &always);       /* disabled, called all the same */
	irq_set_chip(5, &enabled_only); /* disabled: skipped */
	irq_set_chip(9, &enabled_only);
	irq_desc *desc = irq_to_desc(9);
	unsigned long flags = irq_desc_lock(desc);
	irq_startup(desc, false);
	irq_desc_unlock(desc, flags);
	// Written straight into the descriptor, because irq_set_chip() would also mark the line as
	// taken.
	irq_to_desc(12)->irq_data.chip = &always; /* not taken: never walked */
	irq_cpu_online();
	irq_cpu_offline();
	// Both walks go up through the line numbers, so 3 comes before 9 going offline as well.
	KT_EXPECT_STREQ(online_calls, "+3+9-3-9");
}

/* A controller driver in a module sets up its lines and their flow handlers. */
KTEST(kernel_irq_flow, what_controller_drivers_call_is_exported)
{
	// This local table hides the fixture's recorder of the same name; no chip operation is
	// involved here.
	static const offered_symbol calls[] = {
		OFFERED(irq_to_desc), OFFERED(irq_alloc_descs), OFFERED(irq_free_descs), OFFERED(irq_get_irq_data),
		OFFERED(irq_set_chip), OFFERED(irq_set_irq_type), OFFERED(irq_set_handler_data),
		OFFERED(irq_set_chip_data), OFFERED(irq_set_chip_and_handler_name), OFFERED(__irq_set_handler),
		OFFERED(irq_modify_status), OFFERED(dummy_irq_chip), OFFERED(no_irq_chip), OFFERED(generic_handle_irq),
		OFFERED(handle_simple_irq), OFFERED(handle_level_irq), OFFERED(handle_fasteoi_irq),
		OFFERED(handle_edge_irq), OFFERED(handle_percpu_irq), OFFERED(handle_percpu_devid_irq),
		OFFERED(handle_nested_irq), OFFERED(handle_bad_irq),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
