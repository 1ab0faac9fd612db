/*
 * The interrupt files in /proc, until /proc exists: no /proc/irq
 * directory, /proc/irq/N directory or handler entry is made; /proc/interrupts
 * prints its rows here.
 */
#include <qarno/irq.h>
#include "../../../kernel/irq/internals.h"
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/kernel_stat.h>
#include <qarno/seq_file.h>
#include <asm/irq.h>

void init_irq_proc() {}
void register_irq_proc(unsigned, irq_desc *) {}
void register_handler_proc(unsigned, irqaction *) {}
void unregister_handler_proc(unsigned, irqaction *) {}

/* One /proc/interrupts row: number, count, controller, flow handler, handler names; the error line last. */
int show_interrupts(seq_file *p, void *v)
{
	unsigned i = unsigned(*static_cast<loff_t *>(v));
	int prec = 3;
	for (unsigned j = 1000; prec < 10 && j <= nr_irqs; ++prec)
		j *= 10;
	if (i > nr_irqs)
		return 0;
	if (i == nr_irqs)
		return arch_show_interrupts(p, prec);
	if (i == 0)
		seq_printf(p, "%*s%s%-8d\n", prec + 8, "", "CPU", 0);
	irq_desc *desc = irq_to_desc(i);
	if (!desc)
		return 0;
	guard<irqsave> g;
	unsigned any_count = kstat_irqs(i);
	irqaction *action = desc->action;
	if (!action && !any_count)
		return 0;
	seq_printf(p, "%*d: ", prec, i);
	seq_printf(p, "%10u ", any_count);
	irq_chip *chip = desc->irq_data.chip;
	if (chip && chip->print_chip)
		chip->print_chip(&desc->irq_data, p);
	else if (chip)
		seq_printf(p, " %8s", chip->name ? chip->name : "-");
	else
		seq_printf(p, " %8s", "None");
	if (desc->name)
		seq_printf(p, "-%-8s", desc->name);
	if (action) {
		seq_printf(p, "  %s", action->name);
		while ((action = action->next))
			seq_printf(p, ", %s", action->name);
	}
	seq_putc(p, '\n');
	return 0;
}
