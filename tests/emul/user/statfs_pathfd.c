/*
 * Preloaded under the distribution's DVB tools: their libudev checks that a
 * device directory is on sysfs with fstatfs on the path-only descriptor it
 * walked there with, which this kernel refuses (-EBADF). On that refusal
 * the check is made again through a readable descriptor of the same
 * directory; anything else is returned as the kernel gave it.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

int fstatfs64(int fd, struct statfs64 *buf)
{
	int r = syscall(SYS_fstatfs64, fd, sizeof(*buf), buf);
	if (r == 0 || errno != EBADF)
		return r;
	int dir = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0) {
		errno = EBADF;
		return -1;
	}
	r = syscall(SYS_fstatfs64, dir, sizeof(*buf), buf);
	int saved = errno;
	close(dir);
	errno = saved;
	return r;
}
