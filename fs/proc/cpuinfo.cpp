/* /proc/cpuinfo: the processor descriptions, one record each, as the architecture prints them. */
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <asm/cpu-info.h>

static int cpuinfo_open(inode *, file *f) { return seq_open(f, &cpuinfo_op); }

static constexpr file_operations proc_cpuinfo_operations = seq_file_operations(cpuinfo_open);

static int __init proc_cpuinfo_init()
{
	proc_create("cpuinfo", 0, nullptr, &proc_cpuinfo_operations);
	return 0;
}
device_initcall(proc_cpuinfo_init, 165);
