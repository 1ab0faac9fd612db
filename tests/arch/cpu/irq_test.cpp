/*
 * The processor's interrupt lines as numbers 97-104, the interrupt entry
 * step, the erroneous-interrupt count and its /proc/interrupts line, and
 * the interrupt-number allocator.
 */
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include <asm/brcmstb.h>
#include <asm/cpu-info.h>
#include <asm/irq.h>
#include <asm/irq_cpu.h>
#include <asm/mipsregs.h>
#include "sim/intc.h"
#include "sim/stop.h"
#include "sim/timers.h"
#include "tests/ktest/console_text.h"
#include "tests/kernel/irq/drop_actions.h"

namespace {

/* Calls of the recording handler: the number and whether it ran in hard-interrupt context. */
unsigned calls[8];
bool calls_in_irq[8];
int ncalls;

// The count goes on past the eight table entries, so a test that compares ncalls still sees
// surplus calls, while the writes stay inside the arrays.
irqreturn_t record(int irq, void *)
{
	if (ncalls < 8) {
		calls[ncalls] = (unsigned)irq;
		calls_in_irq[ncalls] = in_irq();
	}
	ncalls++;
	if (irq == 104)
		write_c0_compare(read_c0_compare()); /* acknowledge the timer */
	return IRQ_HANDLED;
}

irqaction actions[4];

// The slot is wiped before it is filled, so reuse it only after fresh_lines has dropped the
// earlier action from its line.
irqaction *recorder(unsigned slot)
{
	actions[slot] = {};
	actions[slot].handler = record;
	actions[slot].name = "test";
	return &actions[slot];
}

/* The lines as start-up leaves them: no handler on any of them. */
void fresh_lines()
{
	// Interrupts go off first, so that no pending line is taken while its handler is being
	// removed. They stay off on return; a test that wants delivery sets ST0_IE itself.
	write_c0_status(read_c0_status() & ~ST0_IE);
	for (unsigned irq = 97; irq <= 104; irq++)
		drop_irq_actions(irq);
	mips_cpu_irq_init();
	ncalls = 0;
}

char text[128];

// Every call writes into the same buffer, so the returned string holds only until the next call.
const char *err_line(int prec)
{
	seq_file m = {};
	m.buf = text;
	m.size = sizeof(text);
	KT_EXPECT_EQ(arch_show_interrupts(&m, prec), 0);
	// The terminator goes right after the text, or into the last byte if the text filled the
	// buffer.
	text[m.count < sizeof(text) ? m.count : sizeof(text) - 1] = 0;
	return text;
}

// One call is enough: the test marks number 16 as taken beforehand, so this call is the second
// taking.
void legacy_twice(void *) { alloc_legacy_irqno(); }
void intc_init(void *) { mips_cpu_intc_init(nullptr, nullptr); }

} // namespace

KTEST(arch_irq, cpu_irq_init_masks_and_clears_all_lines_and_installs_the_controllers)
{
	// All mask bits and both software pending bits are set beforehand, so the zeros checked below
	// must come from the set-up.
	write_c0_status(read_c0_status() | ST0_IM);
	write_c0_cause(read_c0_cause() | CAUSEF_IP0 | CAUSEF_IP1);
	fresh_lines();
	KT_EXPECT_EQ(read_c0_status() & ST0_IM, 0u);
	KT_EXPECT_EQ(read_c0_cause() & CAUSEF_IP, 0u);
	/* The board's 34K has the MT extension: its software lines get the MT variant. */
	KT_ASSERT_TRUE(cpu_data[0].ases & MIPS_ASE_MIPSMT);
	for (unsigned irq = 97; irq <= 104; irq++) {
		irq_desc *d = irq_to_desc(irq);
		KT_EXPECT_EQ(d->irq_data.chip, irq < 99 ? &mips_mt_cpu_irq_controller : &mips_cpu_irq_controller);
		KT_EXPECT_EQ(d->handle_irq, handle_percpu_irq);
		KT_EXPECT_NULL(d->name);
	}
	KT_EXPECT_STREQ(mips_cpu_irq_controller.name, "MIPS");
	KT_EXPECT_STREQ(mips_mt_cpu_irq_controller.name, "MIPS");

	u32 ases = cpu_data[0].ases;
	cpu_data[0].ases &= ~MIPS_ASE_MIPSMT;
	mips_cpu_irq_init();
	KT_EXPECT_EQ(irq_to_desc(97)->irq_data.chip, &mips_cpu_irq_controller);
	KT_EXPECT_EQ(irq_to_desc(98)->irq_data.chip, &mips_cpu_irq_controller);
	cpu_data[0].ases = ases;
}

KTEST(arch_irq, mask_and_unmask_change_only_the_lines_status_bit)
{
	fresh_lines();
	for (unsigned irq = 97; irq <= 104; irq++) {
		irq_data *d = &irq_to_desc(irq)->irq_data;
		// The mask bits start at bit 8 of Status: 97 gives bit 8, and 104 gives 8 + 7 = bit 15.
		u32 bit = 1u << (8 + irq - 97);
		u32 others = read_c0_status() & ~ST0_IM;
		mips_cpu_irq_controller.unmask(d);
		// The whole register is compared, so a change to any bit besides the line's own fails as
		// well.
		KT_EXPECT_EQ(read_c0_status(), others | bit);
		mips_cpu_irq_controller.mask(d);
		KT_EXPECT_EQ(read_c0_status(), others);
	}
	/* Both controllers end the interrupt by unmasking and acknowledge it by masking. */
	irq_data *d = &irq_to_desc(104)->irq_data;
	mips_cpu_irq_controller.eoi(d);
	KT_EXPECT_EQ(read_c0_status() & ST0_IM, STATUSF_IP7);
	mips_cpu_irq_controller.ack(d);
	KT_EXPECT_EQ(read_c0_status() & ST0_IM, 0u);
}

KTEST(arch_irq, software_line_stays_pending_until_mt_startup_or_ack_clears_it)
{
	fresh_lines();
	irq_data *d = &irq_to_desc(98)->irq_data;
	// A software line is raised by writing its Cause bit and has no device to lower it, so the
	// controller has to clear the bit itself.
	write_c0_cause(read_c0_cause() | CAUSEF_IP1);
	KT_EXPECT_EQ(read_c0_cause() & CAUSEF_IP, CAUSEF_IP1);
	KT_EXPECT_EQ(mips_mt_cpu_irq_controller.startup(d), 0u);
	KT_EXPECT_EQ(read_c0_cause() & CAUSEF_IP, 0u);
	KT_EXPECT_EQ(read_c0_status() & ST0_IM, STATUSF_IP1);

	write_c0_cause(read_c0_cause() | CAUSEF_IP1 | CAUSEF_IP0);
	mips_mt_cpu_irq_controller.ack(d);
	KT_EXPECT_EQ(read_c0_cause() & CAUSEF_IP, CAUSEF_IP0); /* line 0 is not this one's */
	KT_EXPECT_EQ(read_c0_status() & ST0_IM, 0u);
	KT_EXPECT_EQ(mips_mt_cpu_irq_controller.mask_ack, mips_mt_cpu_irq_controller.ack);
}

KTEST(arch_irq, masked_line_is_not_taken_until_a_handler_is_requested)
{
	fresh_lines();
	/* The timer line pends: Count passes Compare. */
	write_c0_compare(read_c0_count() + 100);
	// The spin is meant to carry Count past Compare. The mask bit holds back only the taking of
	// the interrupt; Cause still shows it pending.
	sim::cpu_spin(1000);
	KT_ASSERT_TRUE(read_c0_cause() & CAUSEF_IP7);
	// The statistics carry over from earlier deliveries, so the test compares against this
	// starting value and not against zero.
	unsigned delivered = kstat_irqs(104);
	write_c0_status(read_c0_status() | ST0_IE);
	sim::cpu_spin(1000);
	KT_EXPECT_EQ(kstat_irqs(104), delivered);

	/* Requesting the handler unmasks the line; the pending interrupt is taken at once. */
	KT_EXPECT_EQ(setup_irq(104, recorder(0)), 0);
	write_c0_status(read_c0_status() & ~ST0_IE);
	KT_EXPECT_EQ(ncalls, 1);
	KT_EXPECT_EQ(calls[0], 104u);
	KT_EXPECT_TRUE(calls_in_irq[0]);
	KT_EXPECT_FALSE(in_irq());
	KT_EXPECT_EQ(kstat_irqs(104), delivered + 1);
	KT_EXPECT_EQ(read_c0_status() & ST0_IM, STATUSF_IP7);
}

KTEST(arch_irq, do_irq_runs_the_number_in_interrupt_context_and_reports_unconfigured_ones)
{
	fresh_lines();
	setup_irq(100, recorder(0));
	// The call is made directly, without an exception, so the interrupt context seen by the
	// handler must come from do_IRQ itself, which must also leave it again.
	do_IRQ(100);
	KT_EXPECT_EQ(ncalls, 1);
	KT_EXPECT_EQ(calls[0], 100u);
	KT_EXPECT_TRUE(calls_in_irq[0]);
	KT_EXPECT_EQ(preempt_count() & HARDIRQ_MASK, 0u);

	/* An unconfigured number reaches the default flow: the report, the count, the board's message. */
	size_t mark = log_mark();
	unsigned delivered = kstat_irqs(120);
	do_IRQ(120);
	KT_EXPECT_TRUE(logged_since(mark, "irq 120, desc: "));
	KT_EXPECT_TRUE(logged_since(mark, "unexpected IRQ # 120\n"));
	KT_EXPECT_EQ(kstat_irqs(120), delivered + 1);
	KT_EXPECT_EQ(ncalls, 1);
}

KTEST(arch_irq, err_line_ends_proc_interrupts_right_aligned_in_the_number_column)
{
	irq_err_count = 0;
	// The label is right-aligned in prec columns, and after the colon and a space the count takes
	// ten. A prec of 6 puts three spaces before ERR; 4294967295 has ten digits and fills its
	// field.
	KT_EXPECT_STREQ(err_line(3), "ERR:          0\n");
	spurious_interrupt();
	spurious_interrupt();
	KT_EXPECT_EQ(irq_err_count, 2u);
	KT_EXPECT_STREQ(err_line(6), "   ERR:          2\n");
	irq_err_count = 4294967295u;
	KT_EXPECT_STREQ(err_line(4), " ERR: 4294967295\n");
}

KTEST(arch_irq, allocator_hands_out_the_lowest_free_number_until_all_128_are_taken)
{
	memset(irq_map, 0, sizeof(irq_map));
	for (int i = 0; i < 128; i++)
		KT_ASSERT_EQ(allocate_irqno(), i);
	KT_EXPECT_EQ(allocate_irqno(), -28);
	// 77 is freed before 5, yet 5 must come back first: the lowest number wins, not the one freed
	// earliest.
	free_irqno(77);
	free_irqno(5);
	KT_EXPECT_EQ(allocate_irqno(), 5);
	KT_EXPECT_EQ(allocate_irqno(), 77);
	KT_EXPECT_EQ(allocate_irqno(), -28);
}

KTEST(arch_irq, legacy_numbers_are_0_to_16_and_taking_them_twice_is_fatal)
{
	kt_expect_taint(TAINT_DIE);
	memset(irq_map, 0, sizeof(irq_map));
	alloc_legacy_irqno();
	// 0x1ffff is bits 0 to 16, seventeen numbers, so the next free one is 17.
	KT_EXPECT_EQ(irq_map[0], 0x1ffffu);
	KT_EXPECT_EQ(allocate_irqno(), 17);

	memset(irq_map, 0, sizeof(irq_map));
	// Only the last legacy number is taken, so a check that stopped short of 16 would miss the
	// conflict.
	irq_map[0] = 1u << 16;
	size_t mark = log_mark();
	KT_EXPECT_EQ(sim::run_until_stop(legacy_twice, nullptr), sim::STOP_HALT);
	KT_EXPECT_TRUE(logged_since(mark, "Kernel bug detected"));
}

KTEST(arch_irq, init_irq_marks_every_number_unprobed_then_sets_up_the_board)
{
	// The flag and the controllers are cleared first, so that what is found afterwards was put
	// there by init_IRQ.
	for (unsigned irq = 0; irq < 128; irq++) {
		irq_modify_status(irq, IRQ_NOPROBE, 0);
		irq_set_chip_and_handler_name(irq, nullptr, nullptr, nullptr);
	}
	init_IRQ();
	for (unsigned irq = 0; irq < 128; irq++)
		KT_ASSERT_EQ(irq_to_desc(irq)->status & IRQ_NOPROBE, IRQ_NOPROBE);
	KT_EXPECT_EQ(irq_to_desc(1)->irq_data.chip, &brcm_intc_type);
	KT_EXPECT_EQ(irq_to_desc(104)->irq_data.chip, &mips_cpu_irq_controller);
}

KTEST(arch_irq, description_tree_setup_maps_eight_lines_at_97_or_panics)
{
	kt_expect_warning("irq_domain_add_legacy");
	// The mask bits, the empty controllers and IRQ_NOREQUEST are the opposite of the expected
	// result, so each later check shows a change made by the set-up.
	write_c0_status(read_c0_status() | ST0_IM);
	for (unsigned irq = 97; irq <= 104; irq++) {
		irq_set_chip_and_handler_name(irq, nullptr, nullptr, nullptr);
		irq_modify_status(irq, 0, IRQ_NOREQUEST);
	}
	KT_EXPECT_EQ(mips_cpu_intc_init(nullptr, nullptr), 0);
	irq_domain *d = irq_to_desc(97)->irq_data.domain;
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(d->revmap_type, IRQ_DOMAIN_MAP_LEGACY);
	KT_EXPECT_EQ(d->revmap_data.legacy.first_irq, 97u);
	KT_EXPECT_EQ(d->revmap_data.legacy.first_hwirq, 0u);
	KT_EXPECT_EQ(d->revmap_data.legacy.size, 8u);
	KT_EXPECT_EQ(d->ops, &mips_cpu_intc_irq_domain_ops);
	KT_EXPECT_EQ(read_c0_status() & ST0_IM, 0u);
	for (unsigned hw = 0; hw < 8; hw++) {
		irq_desc *desc = irq_to_desc(97 + hw);
		KT_EXPECT_EQ(desc->irq_data.domain, d);
		KT_EXPECT_EQ(desc->irq_data.hwirq, hw);
		KT_EXPECT_EQ(irq_find_mapping(d, hw), 97 + hw);
		KT_EXPECT_EQ(desc->status & IRQ_NOREQUEST, 0u);
		KT_EXPECT_EQ(desc->handle_irq, handle_percpu_irq);
	}
	KT_EXPECT_EQ(irq_to_desc(97)->irq_data.chip, &mips_mt_cpu_irq_controller);
	KT_EXPECT_EQ(irq_to_desc(104)->irq_data.chip, &mips_cpu_irq_controller);

	u32 cell = 5;
	unsigned long hw = 0;
	// The 9 is there to be overwritten: xlate must store type 0 itself, as it must store the
	// cell's 5 in hw.
	unsigned type = 9;
	KT_EXPECT_EQ(mips_cpu_intc_irq_domain_ops.xlate(d, nullptr, &cell, 1, &hw, &type), 0);
	KT_EXPECT_EQ(hw, 5ul);
	KT_EXPECT_EQ(type, 0u);

	/* The lines now belong to a domain: a second set-up cannot claim them and panics. */
	size_t mark = log_mark();
	// A panic ends the run with STOP_RESET, unlike the kernel bug in the legacy-number test, which
	// ends with STOP_HALT.
	KT_EXPECT_EQ(sim::run_until_stop(intc_init, nullptr), sim::STOP_RESET);
	KT_EXPECT_TRUE(logged_since(mark, "Kernel panic - not syncing: Failed to add irqdomain for MIPS CPU\n"));
}
