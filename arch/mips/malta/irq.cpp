/*
 * The emulator's board: the processor's own lines (its timer on IP7) and,
 * behind IP2, the south bridge's cascaded 8259s, whose pending line is
 * handled as a line of its own.
 */
#include <qarno/init.h>
#include <qarno/irqdesc.h>
#include <asm/board.h>
#include <asm/irq.h>
#include <asm/irq_cpu.h>
#include <asm/mipsregs.h>
#include "i8259.h"

namespace {

constexpr unsigned I8259_CPU_LINE = MIPS_CPU_IRQ_BASE + 2;

void i8259_cascade(unsigned, irq_desc *)
{
	int irq = i8259_irq();
	if (irq < 0)
		spurious_interrupt();
	else
		generic_handle_irq((unsigned)irq);
}

} // namespace

void __init arch_init_irq()
{
	mips_cpu_irq_init();
	alloc_legacy_irqno();
	init_i8259_irqs();
	__irq_set_handler(I8259_CPU_LINE, i8259_cascade, 1, "i8259");
}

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
