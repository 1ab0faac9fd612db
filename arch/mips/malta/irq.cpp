/*
 * The emulator's board: only the processor's own lines are set up (its
 * timer on IP7); the south bridge's interrupt controller behind IP2 is not
 * used, as the console UART is polled.
 */
#include <asm/board.h>
#include <asm/irq.h>
#include <asm/irq_cpu.h>
#include <asm/mipsregs.h>

void arch_init_irq() { mips_cpu_irq_init(); }

extern "C" void plat_irq_dispatch()
{
	u32 pending = (read_c0_cause() & read_c0_status() & ST0_IM) >> CAUSEB_IP;
	if (!pending) {
		spurious_interrupt();
		return;
	}
	for (; pending; pending &= pending - 1)
		do_IRQ(MIPS_CPU_IRQ_BASE + __builtin_ctz(pending));
}
