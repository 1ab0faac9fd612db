/*
 * The chip's level-1 interrupt controller at physical 0x10001400: per word
 * w (0-2), status at 4w (the sources asserting), mask status at 0x0c + 4w
 * (1 = masked), mask set at 0x18 + 4w and mask clear at 0x24 + 4w (a 1
 * written masks or unmasks that source; reading either gives the mask
 * status). It drives the processor's line IP2 while an unmasked source
 * asserts. The host-interface words at 0x10001000-0x1000101f beside it
 * keep what is written.
 *
 * The processor's lines: Cause.IP2 from the controller, Cause.TI and the
 * timer's line (IntCtl.IPTI) from Count/Compare; taking the interrupt
 * exception when one is pending and enabled.
 */
#include "exception.h"
#include "intc.h"
#include "sim.h"
#include "timers.h"
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/irq.h>
#include <asm/mipsregs.h>
#include <asm/traps.h>

constinit bool sim_interrupt_taking;

namespace sim {

namespace {

constexpr unsigned long L1_BASE = 0x10001400, L1_SIZE = 0x30;
constexpr unsigned long HIF_BASE = 0x10001000, HIF_SIZE = 0x20;
constexpr unsigned WORDS = 3;
constexpr unsigned long STATUS = 0x00, MASK_STATUS = 0x0c, MASK_SET = 0x18, MASK_CLEAR = 0x24;
constexpr unsigned LOG_MAX = 64;
constexpr unsigned STORM_LIMIT = 10000;

constinit u32 asserting[WORDS];
constinit u32 masked[WORDS] = { ~0u, ~0u, ~0u };
constinit intc_access access_log[LOG_MAX];
constinit unsigned accesses;
constinit u32 hif_words[HIF_SIZE / 4];
constinit unsigned storm;
constinit u64 storm_time;

void log_access(unsigned long offset, u32 value, bool write)
{
	if (accesses < LOG_MAX)
		access_log[accesses] = { (u32)offset, value, write };
	accesses++;
}

void check_word(unsigned long base, unsigned long offset, unsigned size)
{
	if (size != 4 || (offset & 3))
		fatal("intc: access that is not a 32-bit word at", base + offset);
}

u32 l1_read(unsigned long offset, unsigned size)
{
	check_word(L1_BASE, offset, size);
	unsigned w = (offset / 4) % WORDS;
	u32 v = offset < MASK_STATUS ? asserting[w] : masked[w];
	log_access(offset, v, false);
	return v;
}

void l1_write(unsigned long offset, unsigned size, u32 value)
{
	check_word(L1_BASE, offset, size);
	log_access(offset, value, true);
	unsigned w = (offset / 4) % WORDS;
	if (offset >= MASK_CLEAR)
		masked[w] &= ~value;
	else if (offset >= MASK_SET)
		masked[w] |= value;
	/* status and mask status are read-only */
}

u32 hif_read(unsigned long offset, unsigned size)
{
	check_word(HIF_BASE, offset, size);
	return hif_words[offset / 4];
}

void hif_write(unsigned long offset, unsigned size, u32 value)
{
	check_word(HIF_BASE, offset, size);
	hif_words[offset / 4] = value;
}

void check_source(unsigned irq)
{
	if (irq < BRCM_IRQ_BASE || irq >= BRCM_IRQ_BASE + BRCM_NR_IRQS)
		fatal("intc: no chip source numbered", irq);
}

} // namespace

void intc_raise(unsigned irq)
{
	check_source(irq);
	unsigned n = irq - BRCM_IRQ_BASE;
	asserting[n / 32] |= 1u << (n % 32);
}

void intc_lower(unsigned irq)
{
	check_source(irq);
	unsigned n = irq - BRCM_IRQ_BASE;
	asserting[n / 32] &= ~(1u << (n % 32));
}

u32 intc_mask(unsigned w) { return masked[w % WORDS]; }

void intc_reset()
{
	for (unsigned w = 0; w < WORDS; w++) {
		asserting[w] = 0;
		masked[w] = ~0u;
	}
	for (u32 &h : hif_words)
		h = 0;
	accesses = 0;
	sim_interrupt_taking = false;
	storm = 0;
}

unsigned intc_accesses(const intc_access **log)
{
	*log = access_log;
	return accesses;
}

namespace {

u32 cpu_cause_lines()
{
	u32 lines = 0;
	for (unsigned w = 0; w < WORDS; w++)
		if (asserting[w] & ~masked[w])
			lines |= CAUSEF_IP2;
	if (cp0_timer_pending())
		lines |= CAUSEF_TI | (CAUSEF_IP0 << (sim_cp0_regs[CP0_STATUS][1] >> INTCTLB_IPTI));
	return lines;
}

} // namespace

u32 cpu_cause() { return sim_cp0_regs[CP0_CAUSE][0] | cpu_cause_lines(); }

bool cpu_take_interrupts()
{
	/*
	 * Not nested: a line that becomes deliverable while an interrupt is
	 * taken (at its return, or where its handler opens interrupts) waits
	 * until that one has returned, then this loop takes it.
	 */
	if (sim_interrupt_taking)
		return false;
	bool taken = false;
	for (;;) {
		u32 status = read_c0_status();
		if (!(status & ST0_IE) || (status & (ST0_EXL | ST0_ERL)))
			break;
		u32 cause = cpu_cause();
		if (!(cause & status & ST0_IM))
			break;
		/* Interrupts taken with no time passing in between, across calls too. */
		if (clock_ns() != storm_time) {
			storm = 0;
			storm_time = clock_ns();
		}
		if (++storm > STORM_LIMIT)
			fatal("interrupt storm: Cause stays", cause);
		sim_interrupt_taking = true;
		sim_take_interrupt();
		sim_interrupt_taking = false;
		taken = true;
	}
	return taken;
}

extern const mmio_device intc_device = { "intc", L1_BASE, L1_SIZE, l1_read, l1_write };
extern const mmio_device hif_device = { "hif", HIF_BASE, HIF_SIZE, hif_read, hif_write };

} // namespace sim

using namespace sim;

extern "C" void sim_take_interrupt()
{
	u32 status = sim_cp0_read(CP0_STATUS, 0);
	if (!(status & ST0_BEV) && exception_handlers[EXCCODE_INT]) {
		/* The kernel's vectors are in place: through the vector to the interrupt entry and its return path. */
		take_live_exception(status, (u32)(uintptr_t)&sim_take_interrupt, exception_event{ EXCCODE_INT, false, false, 0, 0 });
		return;
	}
	/* Before trap set-up: the board's dispatcher alone, with EXL set as the processor sets it. */
	cp0_poke(CP0_STATUS, 0, status | ST0_EXL);
	plat_irq_dispatch();
	/* The return keeps the live interrupt masks: only EXL is undone. */
	cp0_poke(CP0_STATUS, 0, sim_cp0_read(CP0_STATUS, 0) & ~ST0_EXL);
}
