/*
 * Open files by descriptor, as the system calls of other subsystems look
 * them up. The descriptor tables are not built yet (standins/fs/file.cpp).
 */
#pragma once

struct file;

/*
 * The file open at fd, or NULL. The light lookup takes no reference when
 * the table is not shared (*fput_needed 0); otherwise one, dropped with
 * fput by fput_light.
 */
file *fget_light(unsigned fd, int *fput_needed);
void fput(file *f);
inline void fput_light(file *f, int fput_needed)
{
	if (fput_needed)
		fput(f);
}
