/*
 * Descriptors for tests that bring their own file records: a record is
 * put at a descriptor of the current task's table without a reference, so
 * the light lookups of an unshared table find it and nothing ever puts
 * it; the test takes it out again before the record goes.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/fdtable.h>
#include <qarno/fs.h>
#include <qarno/sched.h>

namespace fdt {

inline void install(unsigned fd, file *f)
{
	/* A shared table's lookups take a reference, which needs a live count. */
	if (!f->f_count)
		f->f_count = 1;
	fdtable *t = files_fdtable(get_current()->files);
	__set_bit(fd, t->open_fds);
	t->fd[fd] = f;
}

inline void uninstall(unsigned fd)
{
	fdtable *t = files_fdtable(get_current()->files);
	t->fd[fd] = nullptr;
	__clear_bit(fd, t->open_fds);
	if ((int)fd < get_current()->files->next_fd)
		get_current()->files->next_fd = fd;
}

} // namespace fdt
