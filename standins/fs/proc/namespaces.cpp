/*
 * /proc/PID/ns, until it is built: there are no namespace files, so every
 * open descriptor is refused.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/proc_ns.h>

file *proc_ns_fget(int fd)
{
	file *f = fget((unsigned)fd);
	if (!f)
		return ERR_PTR<file>(-EBADF);
	fput(f);
	return ERR_PTR<file>(-EINVAL);
}

proc_ns *get_proc_ns(inode *) { return nullptr; }
