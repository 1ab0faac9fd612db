/*
 * The board's level-1 interrupt controller: its set-up, the mask and
 * unmask operations with their read-backs, the dispatcher's order over
 * the processor's lines and the controller's three words, and the masks
 * around standby.
 */
#include <qarno/sched.h>
#include <qarno/interrupt.h>
#include <qarno/ktest.h>
#include <qarno/mm_types.h>
#include <qarno/string.h>
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/irq_cpu.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include "sim/exception.h"
#include "sim/intc.h"
#include "sim/timers.h"
#include "tests/kernel/irq/drop_actions.h"

namespace {

constexpr int MAX_CALLS = 16;
unsigned calls[MAX_CALLS];
bool ip2_during[MAX_CALLS];    /* Status.IM2 while the handler ran */
bool masked_during[MAX_CALLS]; /* the source's own mask bit while its handler ran */
int ncalls;
/* A source the handler of another raises, to show when the dispatcher reads the words. */
unsigned raise_from, raise_what[2];

bool source_masked(unsigned irq) { return sim::intc_mask((irq - 1) / 32) & (1u << ((irq - 1) % 32)); }

irqreturn_t record(int irq, void *)
{
	unsigned n = (unsigned)irq;
	if (ncalls < MAX_CALLS) {
		calls[ncalls] = n;
		ip2_during[ncalls] = read_c0_status() & STATUSF_IP2;
		masked_during[ncalls] = n <= 96 && source_masked(n);
	}
	ncalls++;
	if (n <= 96)
		sim::intc_lower(n);
	else if (n == 104)
		write_c0_compare(read_c0_compare());
	else
		write_c0_cause(read_c0_cause() & ~(CAUSEF_IP0 << (n - 97)));
	if (n == raise_from)
		for (unsigned r : raise_what)
			sim::intc_raise(r);
	return IRQ_HANDLED;
}

irqaction actions[128];

/* Delivered counts at fresh(): what the flow handlers counted since is the line's share. */
unsigned counts_before[128];
unsigned delivered(unsigned irq) { return kstat_irqs(irq) - counts_before[irq]; }

void handle(unsigned irq)
{
	actions[irq] = {};
	actions[irq].handler = record;
	actions[irq].name = "test";
	drop_irq_actions(irq);
	setup_irq(irq, &actions[irq]);
}

/* The controller and lines as start-up leaves them, interrupts off, nothing recorded. */
void fresh()
{
	write_c0_status(read_c0_status() & ~ST0_IE);
	sim::intc_reset();
	for (unsigned irq = 1; irq <= 104; irq++)
		drop_irq_actions(irq);
	arch_init_irq();
	ncalls = 0;
	for (unsigned irq = 0; irq < 128; irq++)
		counts_before[irq] = kstat_irqs(irq);
	raise_from = 0;
}

u32 l1(unsigned long reg, unsigned w) { return __raw_readl(KSEG1ADDR(BCHIP_L1_BASE + reg + 4 * w)); }

/* Every write in the controller's log since mark is followed at once by a read of the same register. */
bool writes_read_back(unsigned mark)
{
	const sim::intc_access *log;
	unsigned n = sim::intc_accesses(&log);
	for (unsigned i = mark; i < n; i++)
		if (log[i].write && (i + 1 >= n || log[i + 1].write || log[i + 1].offset != log[i].offset))
			return false;
	return true;
}

unsigned log_len()
{
	const sim::intc_access *log;
	return sim::intc_accesses(&log);
}

void timer_pending()
{
	write_c0_compare(read_c0_count() + 10);
	sim::cpu_spin(1000);
}

} // namespace

KTEST(arch_intc, init_masks_every_source_and_opens_only_the_chip_line)
{
	write_c0_status(read_c0_status() | ST0_IM | ST0_IE);
	write_c0_status(read_c0_status() & ~ST0_IE);
	sim::intc_reset();
	/* Sources left unmasked by the firmware. */
	__raw_writel(0xffffffff, KSEG1ADDR(BCHIP_L1_BASE + BCHIP_L1_MASK_CLEAR + 4));
	unsigned mark = log_len();
	arch_init_irq();
	for (unsigned w = 0; w < 3; w++)
		KT_EXPECT_EQ(sim::intc_mask(w), 0xffffffffu);
	KT_EXPECT_TRUE(writes_read_back(mark));
	KT_EXPECT_EQ(read_c0_status() & (ST0_IM | ST0_IE), STATUSF_IP2);
	for (unsigned irq = 1; irq <= 96; irq++) {
		irq_desc *d = irq_to_desc(irq);
		KT_ASSERT_EQ(d->irq_data.chip, &brcm_intc_type);
		KT_ASSERT_EQ(d->handle_irq, handle_level_irq);
		KT_ASSERT_NULL(d->name);
	}
	KT_EXPECT_EQ(irq_to_desc(104)->irq_data.chip, &mips_cpu_irq_controller);
	KT_EXPECT_STREQ(brcm_intc_type.name, "BRCM L1");
	KT_EXPECT_EQ(__raw_readl(KSEG1ADDR(0x10400780)), 0x70000u);
	KT_EXPECT_EQ(__raw_readl(KSEG1ADDR(0x10001010)), 0xffffffffu);
	KT_EXPECT_EQ(__raw_readl(KSEG1ADDR(0x10001008)), 0xffffffffu);
}

KTEST(arch_intc, enable_and_disable_write_one_bit_of_the_right_word_and_read_it_back)
{
	static const struct {
		unsigned irq, word;
		u32 bit;
	} cases[] = {
		{ 1, 0, 1u << 0 }, { 32, 0, 1u << 31 }, { 33, 1, 1u << 0 },
		{ 64, 1, 1u << 31 }, { 65, 2, 1u << 0 }, { 96, 2, 1u << 31 },
	};
	fresh();
	for (const auto &c : cases) {
		irq_data *d = &irq_to_desc(c.irq)->irq_data;
		unsigned mark = log_len();
		brcm_intc_enable(d);
		KT_EXPECT_EQ(sim::intc_mask(c.word), ~c.bit);
		KT_EXPECT_EQ(log_len(), mark + 2);
		KT_EXPECT_TRUE(writes_read_back(mark));
		brcm_intc_disable(d);
		KT_EXPECT_EQ(sim::intc_mask(c.word), 0xffffffffu);
		KT_EXPECT_EQ(log_len(), mark + 4);
		KT_EXPECT_TRUE(writes_read_back(mark));
	}
	/* The processor's lines belong to the other controller. */
	unsigned mark = log_len();
	static const unsigned cpu_lines[] = { 97u, 104u };
	for (unsigned irq : cpu_lines) {
		brcm_intc_enable(&irq_to_desc(irq)->irq_data);
		brcm_intc_disable(&irq_to_desc(irq)->irq_data);
	}
	KT_EXPECT_EQ(log_len(), mark);
	KT_EXPECT_EQ(brcm_intc_type.ack, brcm_intc_disable);
	KT_EXPECT_EQ(brcm_intc_type.mask_ack, brcm_intc_disable);
}

KTEST(arch_intc, dispatch_serves_lower_lines_first_and_the_chip_words_in_order)
{
	fresh();
	static const unsigned handled[] = { 1u, 5u, 33u, 40u, 64u, 65u, 96u, 97u, 98u, 104u };
	for (unsigned irq : handled)
		handle(irq);
	brcm_intc_disable(&irq_to_desc(40)->irq_data); /* pending but masked: not served */
	static const unsigned raised[] = { 96u, 65u, 64u, 40u, 33u, 5u, 1u };
	for (unsigned irq : raised)
		sim::intc_raise(irq);
	write_c0_cause(read_c0_cause() | CAUSEF_IP1 | CAUSEF_IP0);
	timer_pending();
	KT_ASSERT_TRUE(read_c0_cause() & CAUSEF_IP7);
	KT_ASSERT_EQ(read_c0_status() & ST0_IM, STATUSF_IP0 | STATUSF_IP1 | STATUSF_IP2 | STATUSF_IP7);

	plat_irq_dispatch();
	static const unsigned expected[] = { 97, 98, 1, 5, 33, 64, 65, 96, 104 };
	KT_ASSERT_EQ(ncalls, 9);
	for (int i = 0; i < 9; i++) {
		KT_EXPECT_EQ(calls[i], expected[i]);
		KT_EXPECT_EQ(delivered(expected[i]), 1u);
		bool chip = expected[i] <= 96;
		/* The chip line is closed while its sources are served, and each source masked. */
		KT_EXPECT_EQ(ip2_during[i], !chip);
		KT_EXPECT_EQ(masked_during[i], chip);
	}
	KT_EXPECT_EQ(read_c0_status() & STATUSF_IP2, STATUSF_IP2);
	static const unsigned served[] = { 1u, 5u, 33u, 64u, 65u, 96u };
	for (unsigned irq : served)
		KT_EXPECT_FALSE(source_masked(irq));
	KT_EXPECT_TRUE(source_masked(40));
	KT_EXPECT_EQ(delivered(40), 0u);
}

KTEST(arch_intc, source_raised_while_its_word_is_served_waits_for_the_next_exception)
{
	fresh();
	static const unsigned sources[] = { 2u, 3u, 40u };
	for (unsigned irq : sources)
		handle(irq);
	raise_from = 2;
	raise_what[0] = 3;  /* same word: already read */
	raise_what[1] = 40; /* a later word: read after */
	sim::intc_raise(2);
	plat_irq_dispatch();
	KT_ASSERT_EQ(ncalls, 2);
	KT_EXPECT_EQ(calls[0], 2u);
	KT_EXPECT_EQ(calls[1], 40u);
	raise_from = 0;
	plat_irq_dispatch();
	KT_ASSERT_EQ(ncalls, 3);
	KT_EXPECT_EQ(calls[2], 3u);
}

KTEST(arch_intc, closed_chip_line_serves_no_source)
{
	fresh();
	handle(7);
	sim::intc_raise(7);
	write_c0_status(read_c0_status() & ~STATUSF_IP2);
	plat_irq_dispatch();
	KT_EXPECT_EQ(ncalls, 0);
	KT_EXPECT_EQ(delivered(7), 0u);
}

KTEST(arch_intc, raised_source_interrupts_the_processor_once_interrupts_are_on)
{
	fresh();
	handle(50);
	sim::intc_raise(50);
	sim::cpu_spin(1000);
	KT_EXPECT_EQ(ncalls, 0);
	write_c0_status(read_c0_status() | ST0_IE);
	write_c0_status(read_c0_status() & ~ST0_IE);
	KT_ASSERT_EQ(ncalls, 1);
	KT_EXPECT_EQ(calls[0], 50u);
	KT_EXPECT_EQ(read_c0_status() & ST0_EXL, 0u);
}

KTEST(arch_intc, standby_leaves_only_the_wake_source_unmasked_and_exit_restores_the_masks)
{
	fresh();
	static const unsigned unmasked[] = { 3u, 33u, 70u, 96u };
	for (unsigned irq : unmasked)
		brcm_intc_enable(&irq_to_desc(irq)->irq_data);
	u32 before[3] = { sim::intc_mask(0), sim::intc_mask(1), sim::intc_mask(2) };
	brcm_irq_state[3] = 0xdeadbeef;

	unsigned mark = log_len();
	brcm_irq_standby_enter(40);
	KT_EXPECT_TRUE(writes_read_back(mark));
	KT_EXPECT_EQ(sim::intc_mask(0), 0xffffffffu);
	KT_EXPECT_EQ(sim::intc_mask(1), ~(1u << 7));
	KT_EXPECT_EQ(sim::intc_mask(2), 0xffffffffu);
	for (unsigned w = 0; w < 3; w++)
		KT_EXPECT_EQ(brcm_irq_state[w], before[w]);
	KT_EXPECT_EQ(brcm_irq_state[3], 0u);

	mark = log_len();
	brcm_irq_standby_exit();
	KT_EXPECT_TRUE(writes_read_back(mark));
	for (unsigned w = 0; w < 3; w++)
		KT_EXPECT_EQ(sim::intc_mask(w), before[w]);
	KT_EXPECT_EQ(l1(BCHIP_L1_MASK_STATUS, 1), before[1]);

	/* A wake number that is not a chip source unmasks nothing. */
	static const int not_sources[] = { 97, 0, -1 };
	for (int wake : not_sources) {
		brcm_irq_standby_enter(wake);
		for (unsigned w = 0; w < 3; w++)
			KT_EXPECT_EQ(sim::intc_mask(w), 0xffffffffu);
		brcm_irq_standby_exit();
	}
}

KTEST(arch_intc, after_trap_setup_an_interrupt_enters_through_the_vector_and_its_return_path)
{
	fresh();
	get_current()->mm = nullptr;
	trap_init();
	KT_ASSERT_FALSE(read_c0_status() & ST0_BEV);
	handle(9);
	memset(&sim::last_return_frame, 0, sizeof(sim::last_return_frame));
	sim::intc_raise(9);
	write_c0_status(read_c0_status() | ST0_IE);
	write_c0_status(read_c0_status() & ~ST0_IE);
	KT_ASSERT_EQ(ncalls, 1);
	KT_EXPECT_EQ(calls[0], 9u);
	/* The frame the interrupt entry saved: an interrupt exception with the chip line pending. */
	KT_EXPECT_EQ(sim::last_return_frame.cp0_cause & CAUSEF_EXCCODE, 0u);
	KT_EXPECT_TRUE(sim::last_return_frame.cp0_cause & CAUSEF_IP2);
	KT_EXPECT_EQ(read_c0_status() & (ST0_EXL | ST0_ERL), 0u);
}
