/* /proc/version: the banner with the names of the reader's name namespace. */
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/start_kernel.h>
#include <qarno/utsname.h>

static int version_proc_show(seq_file *m, void *)
{
	const new_utsname *u = utsname();
	seq_printf(m, qarno_proc_banner, u->sysname, u->release, u->version);
	return 0;
}

static int version_proc_open(inode *, file *f) { return single_open(f, version_proc_show, nullptr); }

static constexpr file_operations version_proc_fops = single_file_operations(version_proc_open);

static int __init proc_version_init()
{
	proc_create("version", 0, nullptr, &version_proc_fops);
	return 0;
}
device_initcall(proc_version_init, 200);
