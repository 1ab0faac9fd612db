/* /proc/fs/fscache: the layer's directory, empty in this system. */
#include <qarno/errno.h>
#include <qarno/proc_fs.h>

#include "internal.h"

int fscache_proc_init()
{
	if (!proc_mkdir("fs/fscache", nullptr))
		return -ENOMEM;
	return 0;
}

void fscache_proc_cleanup() { remove_proc_entry("fs/fscache", nullptr); }
