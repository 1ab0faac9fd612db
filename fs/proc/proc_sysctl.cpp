/* /proc/sys. */
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/sysctl.h>

void sysctl_head_put(ctl_table_header *) {}

int __init proc_sys_init()
{
	proc_dir_entry *sys = proc_mkdir("sys", nullptr);
	if (sys)
		sys->nlink = 0;
	return sysctl_init();
}
