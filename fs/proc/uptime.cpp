/* /proc/uptime: time since boot (suspended time included) and time spent idle, to the hundredth. */
#include <qarno/kernel_stat.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>

static int uptime_proc_show(seq_file *m, void *)
{
	timespec uptime;
	get_monotonic_boottime(&uptime);
	u64 idle_ns = kcpustat_cpu(0).cpustat[CPUTIME_IDLE] * (NSEC_PER_SEC / HZ);
	unsigned long idle_sec = (unsigned long)(idle_ns / NSEC_PER_SEC);
	unsigned long idle_rem = (unsigned long)(idle_ns % NSEC_PER_SEC);
	seq_printf(m, "%lu.%02lu %lu.%02lu\n", (unsigned long)uptime.tv_sec, (unsigned long)(uptime.tv_nsec / (NSEC_PER_SEC / 100)),
		   idle_sec, idle_rem / (NSEC_PER_SEC / 100));
	return 0;
}

static int uptime_proc_open(inode *, file *f) { return single_open(f, uptime_proc_show, nullptr); }

static constexpr file_operations uptime_proc_fops = single_file_operations(uptime_proc_open);

static int __init proc_uptime_init()
{
	proc_create("uptime", 0, nullptr, &uptime_proc_fops);
	return 0;
}
device_initcall(proc_uptime_init, 195);
