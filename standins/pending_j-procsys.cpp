/* Bodies needed by the /proc system files until their owners' land. */
#include <qarno/blkdev.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/irqflags.h>
#include <qarno/kernel_stat.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/utsname.h>
#include <qarno/vmalloc.h>
#include <asm/irq.h>
#include "../kernel/sched/sched.h"

/* Processor times: nothing charges ticks yet, so all stay 0. */
constinit kernel_cpustat kcpustat;

/* The run queue's count of queued tasks. */
unsigned long nr_running() { return this_rq()->nr_running; }
/* The run queue's count of switches. */
unsigned long long nr_context_switches() { return this_rq()->nr_switches; }
/* The run queue's count of tasks asleep for I/O. */
unsigned long nr_iowait() { return (unsigned long)this_rq()->nr_iowait; }

/* No load average is computed yet: each is 0 plus offset, shifted. */
void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = offset << shift;
}

/* No block device exists: no lines. */
void blkdev_show(seq_file *, unsigned) {}

/* Mapping-area usage is not summed yet: none used, no free gap. */
void get_vmalloc_info(vmalloc_info *vmi) { vmi->used = vmi->largest_chunk = 0; }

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
