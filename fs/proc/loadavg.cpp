/* /proc/loadavg: the three load averages, runnable and all threads, and the last process number. */
#include <qarno/pid.h>
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>

constexpr unsigned FSHIFT = 11;
constexpr unsigned long FIXED_1 = 1ul << FSHIFT;
constexpr unsigned long load_int(unsigned long x) { return x >> FSHIFT; }
constexpr unsigned long load_frac(unsigned long x) { return ((x & (FIXED_1 - 1)) * 100) >> FSHIFT; }

static int loadavg_proc_show(seq_file *m, void *)
{
	unsigned long avnrun[3];
	get_avenrun(avnrun, FIXED_1 / 200, 0);
	seq_printf(m, "%lu.%02lu %lu.%02lu %lu.%02lu %ld/%d %d\n", load_int(avnrun[0]), load_frac(avnrun[0]),
		   load_int(avnrun[1]), load_frac(avnrun[1]), load_int(avnrun[2]), load_frac(avnrun[2]),
		   long(nr_running()), nr_threads, task_active_pid_ns(current)->last_pid);
	return 0;
}

static int loadavg_proc_open(inode *, file *f) { return single_open(f, loadavg_proc_show, nullptr); }

static constexpr file_operations loadavg_proc_fops = single_file_operations(loadavg_proc_open);

static int __init proc_loadavg_init()
{
	proc_create("loadavg", 0, nullptr, &loadavg_proc_fops);
	return 0;
}
device_initcall(proc_loadavg_init, 180);
