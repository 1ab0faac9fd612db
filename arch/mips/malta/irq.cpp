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
#include <asm/traps.h>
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

/* Timer matches whose line the emulator dropped, and raised lines whose match it dropped. */
constinit unsigned long malta_match_without_line, malta_line_without_match;

namespace {

/*
 * The line raised with no match: the match came (Count is past Compare)
 * and lost its mark, so a new one is set a minimum delay on, longer while
 * that passes before the write lands; or none came, and Compare written
 * again lowers the line.
 */
void timer_line_without_match()
{
	u32 compare = read_c0_compare();
	if ((int)(read_c0_count() - compare) < 0) {
		write_c0_compare(compare);
	} else {
		for (u32 delta = 0x300;; delta <<= 1) {
			compare = read_c0_count() + delta;
			write_c0_compare(compare);
			if ((int)(read_c0_count() - compare) < 0 || delta >= 0x40000000)
				break;
		}
	}
	plat_compare_written();
}

} // namespace

/*
 * The emulator's I/O thread marks a timer match in Cause.TI and then
 * raises the timer's line in Cause, while the processor's thread rewrites
 * Cause on each exception without the lock the I/O thread holds: a
 * rewrite between the two drops either. The line raised with no match
 * would be taken again and again, its handler finding no match to
 * acknowledge, until the next match a wrap of Count later (25.8 s); a
 * match with no line is not taken until then. Either is mended here, at
 * the next interrupt.
 */
extern "C" void plat_irq_dispatch()
{
	u32 cause = read_c0_cause(), status = read_c0_status();
	u32 pending = (cause & status & ST0_IM) >> CAUSEB_IP;
	u32 timer = 1u << cp0_compare_irq;
	if ((status >> CAUSEB_IP) & timer) {
		if ((cause & CAUSEF_TI) && !(pending & timer)) {
			malta_match_without_line++;
			pending |= timer;
		} else if (!(cause & CAUSEF_TI) && (pending & timer)) {
			malta_line_without_match++;
			timer_line_without_match();
			pending &= ~timer;
			if (!pending)
				return;
		}
	}
	if (!pending) {
		spurious_interrupt();
		return;
	}
	for (; pending; pending &= pending - 1)
		do_IRQ(MIPS_CPU_IRQ_BASE + __builtin_ctz(pending));
}
