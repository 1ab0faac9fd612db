/*
 * The architecture's share of interrupt handling: the start of interrupt
 * set-up, the step from the board's dispatcher into the generic layer,
 * the count of erroneous interrupts shown in /proc/interrupts, and a small
 * allocator of interrupt numbers.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/printk.h>
#include <qarno/seq_file.h>
#include <asm/board.h>
#include <asm/irq.h>
#include <asm/irqflags.h>

constinit u32 irq_err_count;
constinit unsigned long irq_map[BITS_TO_LONGS(NR_IRQS)];

int allocate_irqno()
{
	for (;;) {
		unsigned long irq = find_first_zero_bit(irq_map, NR_IRQS);
		if (irq >= NR_IRQS)
			return -ENOSPC;
		/* Another caller may have taken the same bit since the search. */
		if (!test_and_set_bit(irq, irq_map))
			return (int)irq;
	}
}

void free_irqno(unsigned irq) { clear_bit(irq, irq_map); }

void alloc_legacy_irqno()
{
	for (unsigned i = 0; i <= 16; i++)
		BUG_ON(test_and_set_bit(i, irq_map));
}

void spurious_interrupt()
{
	unsigned long flags = arch_local_irq_save();
	irq_err_count++;
	arch_local_irq_restore(flags);
}

void ack_bad_irq(unsigned irq) { printk("unexpected IRQ # %d\n", (int)irq); }

int arch_show_interrupts(seq_file *p, int prec)
{
	seq_printf(p, "%*s: %10u\n", prec, "ERR", irq_err_count);
	return 0;
}

void init_IRQ()
{
	for (unsigned i = 0; i < NR_IRQS; i++)
		irq_modify_status(i, 0, IRQ_NOPROBE);
	arch_init_irq();
}

void do_IRQ(unsigned irq)
{
	irq_enter();
	generic_handle_irq(irq);
	irq_exit();
}
