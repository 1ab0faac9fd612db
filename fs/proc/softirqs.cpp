/* /proc/softirqs: how often each kind of soft interrupt ran, per processor. */
#include <qarno/interrupt.h>
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>

static int show_softirqs(seq_file *m, void *)
{
	seq_puts(m, "                    ");
	seq_printf(m, "CPU%-8d", 0);
	seq_putc(m, '\n');
	for (unsigned i = 0; i < NR_SOFTIRQS; i++) {
		seq_printf(m, "%12s:", softirq_to_name[i]);
		seq_printf(m, " %10u", kstat_softirqs_cpu(i, 0));
		seq_putc(m, '\n');
	}
	return 0;
}

static int softirqs_open(inode *, file *f) { return single_open(f, show_softirqs, nullptr); }

static constexpr file_operations proc_softirqs_operations = single_file_operations(softirqs_open);

static int __init proc_softirqs_init()
{
	proc_create("softirqs", 0, nullptr, &proc_softirqs_operations);
	return 0;
}
device_initcall(proc_softirqs_init, 205);
