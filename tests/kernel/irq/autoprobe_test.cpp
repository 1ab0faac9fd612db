/*
 * Interrupt-line probing as a driver runs it, in a thread of its own (the
 * probe sleeps): nothing to find on the board as it boots, and on lines
 * opened to probing, which of them fired between the start and the end.
 */
#include <qarno/completion.h>
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/irqdesc.h>
#include <qarno/ktest.h>
#include "kernel/irq/internals.h"
#include "tests/ktest/exported.h"
#include "tests/kernel/sleep_fixture.h"
#include "irq_chip_fixture.h"

using namespace irqchipt;
using namespace sleept;

namespace {

constexpr unsigned LINES[] = { 3, 7, 20 };

struct probe_run {
	bool use_mask; /* end with probe_irq_mask (else probe_irq_off) */
	bool on_done;
	unsigned long on_result;
	long off_result;
	completion fired; /* the test made the devices interrupt */
};

long prober(void *arg)
{
	probe_run *r = static_cast<probe_run *>(arg);
	r->on_result = probe_irq_on();
	r->on_done = true;
	wait_for_completion(&r->fired);
	r->off_result = r->use_mask ? (long)probe_irq_mask(0xffff) : probe_irq_off(r->on_result);
	return 0;
}

void fire(unsigned irq)
{
	guard<irqsave> g;
	irq_enter();
	generic_handle_irq(irq);
	irq_exit();
}

/* Runs a probe to its end with the lines of fire[0 .. n) interrupting in the middle. */
void run(probe_run *r, const unsigned *lines, int n)
{
	r->on_done = false;
	init_completion(&r->fired);
	thread *t = spawn(prober, r);
	while (!r->on_done)
		next_timer();
	for (int i = 0; i < n; i++)
		fire(lines[i]);
	complete(&r->fired);
	settle();
	KT_EXPECT_TRUE(t->done);
}

/* The lines opened to probing: free, on the recording chip with the edge flow. */
void open_lines()
{
	for (unsigned irq : LINES) {
		irq_desc *d = irq_to_desc(irq);
		KT_ASSERT_NULL(d->action);
		irq_set_chip_and_handler_name(irq, &plain_chip, handle_edge_irq, nullptr);
		irq_modify_status(irq, IRQ_NOPROBE, 0);
	}
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_irq_autoprobe, the_board_as_booted_has_no_line_to_probe)
{
	static probe_run r;
	calls[0] = 0;
	run(&r, LINES, 3);
	KT_EXPECT_EQ(r.on_result, 0ul);
	KT_EXPECT_EQ(r.off_result, 0);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_irq_autoprobe, the_end_of_a_probe_names_the_lines_that_fired)
{
	struct {
		bool use_mask;
		int n; /* the first n of LINES fire */
		long result;
	} cases[] = {
		{ false, 0, 0 },
		{ false, 1, 3 },
		{ false, 2, -3 },
		{ true, 0, 0 },
		{ true, 3, (1 << 3) | (1 << 7) }, /* 20 is beyond what the mask reports */
	};
	open_lines();
	for (auto &c : cases) {
		static probe_run r;
		r.use_mask = c.use_mask;
		calls[0] = 0;
		run(&r, LINES, c.n);
		KT_EXPECT_EQ(r.on_result, (1ul << 3) | (1ul << 7) | (1ul << 20));
		KT_EXPECT_EQ(r.off_result, c.result);
		KT_EXPECT_TRUE(strstr(calls, "set_type:16"));
		for (unsigned irq : LINES) {
			KT_EXPECT_FALSE(irq_to_desc(irq)->istate & IRQS_AUTODETECT);
			KT_EXPECT_TRUE(irqd_irq_disabled(&irq_to_desc(irq)->irq_data)); /* shut down again */
		}
	}
}

/* A serial driver in a module finds its line by probing. */
KTEST(kernel_irq_autoprobe, the_probe_calls_are_exported)
{
	static const offered_symbol calls[] = { OFFERED(probe_irq_on), OFFERED(probe_irq_mask), OFFERED(probe_irq_off) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
