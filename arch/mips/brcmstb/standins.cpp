/*
 * Stand-ins for board data that the board's clock and power management
 * provide later (see the README's list of what the system does not do yet).
 */
#include <asm/board.h>
#include <asm/brcmstb.h>

/* No speed change has happened: 0 until the timer code measures the clock. */
unsigned long brcm_adj_cpu_khz;

/*
 * The timer-delta correction of a processor speed change: none has
 * happened, so the ratio stays 0 and deltas pass unchanged (tests set a
 * ratio to stand for a slowed clock).
 */
#include <asm/time.h>

unsigned long fixup_ticks_ratio;

unsigned long brcm_fixup_ticks(unsigned long delta)
{
	if (!brcm_adj_cpu_khz)
		brcm_adj_cpu_khz = brcm_cpu_khz;
	if (!fixup_ticks_ratio)
		return delta;
	return (unsigned long)(((u64)delta * fixup_ticks_ratio) >> 16);
}

/*
 * Restart, halt and the PCI option filter, until the board's platform code
 * and PCI bridge exist: nothing resets the chip, so both routines stop the
 * processor; no word is consumed.
 */
#include <asm/irqflags.h>
#include <asm/processor.h>

static __noreturn void stop_here()
{
	arch_local_irq_disable();
	for (;;)
		wait_instruction();
}

void brcm_machine_restart(char *) { stop_here(); }
void brcm_machine_halt() { stop_here(); }
char *brcmstb_pcibios_setup(char *str) { return str; }
