/* /proc/interrupts: one position per interrupt number and one for the summary lines. */
#include <qarno/irq.h>
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>

static void *int_seq_start(seq_file *, loff_t *pos) { return *pos <= loff_t(nr_irqs) ? pos : nullptr; }

static void *int_seq_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return *pos <= loff_t(nr_irqs) ? pos : nullptr;
}

static void int_seq_stop(seq_file *, void *) {}

static constinit const seq_operations int_seq_ops = {
	.start = int_seq_start,
	.stop = int_seq_stop,
	.next = int_seq_next,
	.show = show_interrupts,
};

static int interrupts_open(inode *, file *f) { return seq_open(f, &int_seq_ops); }

static constexpr file_operations proc_interrupts_operations = seq_file_operations(interrupts_open);

static int __init proc_interrupts_init()
{
	proc_create("interrupts", 0, nullptr, &proc_interrupts_operations);
	return 0;
}
device_initcall(proc_interrupts_init, 175);
