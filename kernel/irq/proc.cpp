/*
 * The interrupt files in /proc: the rows of /proc/interrupts, and
 * /proc/irq with a directory per configured line (its spurious counters)
 * and an empty directory per handler name.
 */
#include <qarno/irq.h>
#include "internals.h"
#include <qarno/irqdesc.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/proc_fs.h>
#include <qarno/string.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/kernel_stat.h>
#include <qarno/seq_file.h>
#include <asm/irq.h>

// Keeps the /proc/irq tree in step with the interrupt lines and prints the interrupt table. Until
// init_irq_proc has made root_irq_dir, register_irq_proc does nothing; init_irq_proc then walks
// the lines and catches up with those set up earlier. desc->dir and action->dir record which
// directories exist, and the register and unregister functions decide by them. A handler's
// directory hangs below its line's, so the line has to be registered first.
static constinit proc_dir_entry *root_irq_dir = nullptr;

static int irq_spurious_proc_show(seq_file *m, void *)
{
	// The line number travels as the pointer value itself, put there by register_irq_proc, so
	// nothing is allocated or freed for it.
	irq_desc *desc = irq_to_desc(unsigned(uintptr_t(m->private_data)));
	// note_interrupt sets irq_count back to 0 after 100,000 interrupts, so count is the place in
	// the current window and not a total. last_unhandled is a moment in jiffies turned into
	// milliseconds, not an age.
	seq_printf(m, "count %u\nunhandled %u\nlast_unhandled %u ms\n", desc->irq_count, desc->irqs_unhandled,
		   jiffies_to_msecs(desc->last_unhandled));
	return 0;
}

static int irq_spurious_proc_open(inode *i, file *f)
{
	return single_open(f, irq_spurious_proc_show, PDE(i)->data);
}

static constexpr file_operations irq_spurious_proc_fops = single_file_operations(irq_spurious_proc_open);

void register_irq_proc(unsigned irq, irq_desc *desc)
{
	// A line still on no_irq_chip gets no directory, and a second call for the same line changes
	// nothing.
	if (!root_irq_dir || desc->irq_data.chip == &no_irq_chip || desc->dir)
		return;
	char name[10] = {};
	snprintf(name, sizeof(name), "%d", irq);
	desc->dir = proc_mkdir(name, root_irq_dir);
	if (!desc->dir)
		return;
	proc_create_data("spurious", 0444, desc->dir, &irq_spurious_proc_fops, (void *)uintptr_t(irq));
}

void unregister_irq_proc(unsigned irq, irq_desc *desc)
{
	if (!root_irq_dir || !desc->dir)
		return;
	remove_proc_entry("spurious", desc->dir);
	char name[10];
	snprintf(name, sizeof(name), "%u", irq);
	remove_proc_entry(name, root_irq_dir);
}

/* Whether another handler of the line already has action's name. */
static bool name_unique(irq_desc *desc, irqaction *action)
{
	// Held so that the chain cannot change during the walk. The action may already be linked in,
	// so it is skipped by address.
	guard<desc_lock> g(desc);
	for (irqaction *a = desc->action; a; a = a->next)
		if (a != action && a->name && !strcmp(a->name, action->name))
			return false;
	return true;
}

void register_handler_proc(unsigned irq, irqaction *action)
{
	irq_desc *desc = irq_to_desc(irq);
	// A later handler with a name already in use on the line gets no directory; its dir stays null
	// and unregister_handler_proc passes it by. The null test must precede name_unique, which
	// hands the name to strcmp.
	if (!desc || !desc->dir || action->dir || !action->name || !name_unique(desc, action))
		return;
	char name[128] = {};
	strlcpy(name, action->name, sizeof(name));
	action->dir = proc_mkdir(name, desc->dir);
}

void unregister_handler_proc(unsigned irq, irqaction *action)
{
	if (!action->dir)
		return;
	char name[128];
	strlcpy(name, action->dir->name, sizeof(name)); /* the entry goes with its name */
	remove_proc_entry(name, irq_to_desc(irq)->dir);
	action->dir = nullptr;
}

void init_irq_proc()
{
	root_irq_dir = proc_mkdir("irq", nullptr);
	if (!root_irq_dir)
		return;
	for (unsigned irq = 0; irq < nr_irqs; irq++)
		if (irq_desc *desc = irq_to_desc(irq))
			register_irq_proc(irq, desc);
}

/* One /proc/interrupts row: number, count, controller, flow handler, handler names; the error line last. */
int show_interrupts(seq_file *p, void *v)
{
	unsigned i = unsigned(*static_cast<loff_t *>(v));
	// Width of the number column: 3 for nr_irqs up to 999, 4 from 1000 (j goes from 1000 to
	// 10000), at most 10.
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
	/* The chain of actions must not change under the printer. */
	guard<desc_lock> g(desc);
	unsigned any_count = kstat_irqs(i);
	irqaction *action = desc->action;
	// A line whose handlers are gone keeps its row as long as it has counted interrupts.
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
