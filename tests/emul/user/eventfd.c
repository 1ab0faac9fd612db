/* eventfd through the C library: the counter's reads in both modes, the
 * top of its range, poll readiness, and a parent woken in poll by its
 * child's write. */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

static short revents(int fd, int timeout)
{
	/* Waiting asks only for input: a counter below the top is always writable. */
	struct pollfd p = { fd, timeout ? POLLIN : POLLIN | POLLOUT, 0 };

	if (poll(&p, 1, timeout) < 0)
		return -1;
	return p.revents;
}

int main(void)
{
	eventfd_t v = 0;
	int fd, i, ok, status;
	pid_t child;
	char path[32], link[64];

	start();
	fd = eventfd(5, EFD_SEMAPHORE | EFD_NONBLOCK);
	ok = fd >= 0;
	for (i = 0; ok && i < 5; i++)
		ok = eventfd_read(fd, &v) == 0 && v == 1;
	check(ok && eventfd_read(fd, &v) < 0 && errno == EAGAIN, "eventfd semaphore reads", "read %d gave %llu", i,
	      (unsigned long long)v);
	check(read(fd, &v, 7) < 0 && errno == EINVAL, "eventfd short read", "errno %d", errno);
	check(eventfd_write(fd, UINT64_MAX) < 0 && errno == EINVAL, "eventfd write of the top", "errno %d", errno);
	check(revents(fd, 0) == POLLOUT, "eventfd poll at 0", "revents %#x", revents(fd, 0));
	check(eventfd_write(fd, UINT64_MAX - 1) == 0 && revents(fd, 0) == POLLIN, "eventfd poll below the top",
	      "revents %#x", revents(fd, 0));
	check(eventfd_write(fd, 1) < 0 && errno == EAGAIN, "eventfd full write", "errno %d", errno);
	close(fd);

	fd = eventfd(0, 0);
	child = fork();
	if (child == 0) {
		usleep(20000);
		_exit(eventfd_write(fd, 42) != 0);
	}
	/* Nothing yet: poll sleeps until the child's write. */
	check(revents(fd, 2000) == POLLIN && eventfd_read(fd, &v) == 0 && v == 42, "eventfd wakes poll",
	      "value %llu", (unsigned long long)v);
	check(waitpid(child, &status, 0) == child && status == 0, "eventfd child write", "status %#x", status);
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
	i = readlink(path, link, sizeof(link) - 1);
	link[i > 0 ? i : 0] = 0;
	check(strcmp(link, "anon_inode:[eventfd]") == 0, "eventfd proc link", "link '%s'", link);
	close(fd);
	return failures != 0;
}
