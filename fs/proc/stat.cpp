/* /proc/stat: processor times, interrupt and soft-interrupt totals, and scheduler counters. */
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/irqdesc.h>
#include <qarno/jiffies.h>
#include <qarno/kernel_stat.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/timekeeping.h>

static void show_cpu_times(seq_file *m, const u64 *t)
{
	static const u8 order[] = {
		CPUTIME_USER,	 CPUTIME_NICE,	CPUTIME_SYSTEM, CPUTIME_IDLE,  CPUTIME_IOWAIT,
		CPUTIME_IRQ,	 CPUTIME_SOFTIRQ, CPUTIME_STEAL,	 CPUTIME_GUEST, CPUTIME_GUEST_NICE,
	};
	for (u8 i : order)
		seq_put_decimal_ull(m, ' ', jiffies_64_to_clock_t(t[i]));
	seq_putc(m, '\n');
}

static int show_stat(seq_file *m, void *)
{
	/* One processor: its times are the sums. */
	const u64 *t = kcpustat_cpu(0).cpustat;
	seq_puts(m, "cpu ");
	show_cpu_times(m, t);
	seq_printf(m, "cpu%d", 0);
	show_cpu_times(m, t);

	u64 sum = 0;
	for (unsigned i = 0; i < nr_irqs; i++)
		sum += kstat_irqs(i);
	seq_printf(m, "intr %llu", sum);
	for (unsigned i = 0; i < nr_irqs; i++)
		seq_put_decimal_ull(m, ' ', kstat_irqs(i));

	timespec boottime;
	getboottime(&boottime);
	seq_printf(m, "\nctxt %llu\nbtime %lu\nprocesses %lu\nprocs_running %lu\nprocs_blocked %lu\n",
		   nr_context_switches(), (unsigned long)boottime.tv_sec, total_forks, nr_running(), nr_iowait());

	u64 sum_softirq = 0;
	for (unsigned i = 0; i < NR_SOFTIRQS; i++)
		sum_softirq += kstat_softirqs_cpu(i, 0);
	seq_printf(m, "softirq %llu", sum_softirq);
	for (unsigned i = 0; i < NR_SOFTIRQS; i++)
		seq_put_decimal_ull(m, ' ', kstat_softirqs_cpu(i, 0));
	seq_putc(m, '\n');
	return 0;
}

/*
 * The buffer is sized for the usual text up front; should the text still
 * not fit, the sequence file retries with a larger one rather than cut it.
 */
static int stat_open(inode *, file *f)
{
	size_t size = 1024 + 128 * 1 + 2 * nr_irqs;
	if (size > 4u << 20)
		size = 4u << 20;
	char *buf = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int res = single_open(f, show_stat, nullptr);
	if (res) {
		kfree(buf);
		return res;
	}
	seq_file *m = static_cast<seq_file *>(f->private_data);
	m->buf = buf;
	m->size = size;
	return 0;
}

static constexpr file_operations proc_stat_operations = single_file_operations(stat_open);

static int __init proc_stat_init()
{
	proc_create("stat", 0, nullptr, &proc_stat_operations);
	return 0;
}
device_initcall(proc_stat_init, 190);
