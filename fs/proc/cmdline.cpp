/* /proc/cmdline: the boot command line as the kernel kept it. */
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>

static int cmdline_proc_show(seq_file *m, void *)
{
	seq_printf(m, "%s\n", saved_command_line);
	return 0;
}

static int cmdline_proc_open(inode *, file *f) { return single_open(f, cmdline_proc_show, nullptr); }

static constexpr file_operations cmdline_proc_fops = single_file_operations(cmdline_proc_open);

static int __init proc_cmdline_init()
{
	proc_create("cmdline", 0, nullptr, &cmdline_proc_fops);
	return 0;
}
device_initcall(proc_cmdline_init, 155);
