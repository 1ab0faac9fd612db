/* The address space: anonymous and file mappings, protection and the
 * break's growth. */
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

static void mappings(void)
{
	long page = sysconf(_SC_PAGESIZE);
	size_t len = 4 * page;
	unsigned char *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	size_t i, zero = 0, kept = 0;

	check(page == 4096, "page size", "sysconf gives %ld", page);
	if (p == MAP_FAILED) {
		check(0, "anonymous mmap", "errno %d", errno);
		return;
	}
	for (i = 0; i < len; i++)
		zero += p[i] == 0;
	for (i = 0; i < len; i++)
		p[i] = (unsigned char)(i * 7);
	for (i = 0; i < len; i++)
		kept += p[i] == (unsigned char)(i * 7);
	check(zero == len && kept == len, "anonymous mmap zeroed and writable",
	      "%zu zero bytes, %zu kept of %zu", zero, kept, len);

	/* A private mapping is copied for a child: its writes stay its own. */
	pid_t child = fork();
	if (child == 0) {
		p[0] = 0xee;
		_exit(p[0] == 0xee ? 0 : 1);
	}
	int status = -1;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0 && p[0] == 0,
	      "private mapping copied on write after fork", "status %#x, parent sees %#x", status, p[0]);

	/* A write to a page made read-only kills a child with SIGSEGV. */
	mprotect(p + page, page, PROT_READ);
	child = fork();
	if (child == 0) {
		p[page] = 1;
		_exit(0);
	}
	waitpid(child, &status, 0);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV, "write to a read-only page",
	      "status %#x", status);
	check(munmap(p, len) == 0, "munmap", "errno %d", errno);
	CHECK_ERR("mmap of length 0", mmap(NULL, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), EINVAL);
	CHECK_ERR("mmap of a closed descriptor", mmap(NULL, page, PROT_READ, MAP_PRIVATE, 77, 0), EBADF);

	/* A file mapped: its first bytes. */
	int fd = open("/init", O_RDONLY);
	char *f = mmap(NULL, page, PROT_READ, MAP_PRIVATE, fd, 0);
	check(f != MAP_FAILED && !memcmp(f, "#!/bin/sh", 9), "file mmap",
	      "mmap() = %p errno %d", (void *)f, errno);
	if (f != MAP_FAILED)
		munmap(f, page);
	close(fd);
}

static void brk_growth(void)
{
	char *start = sbrk(0);
	size_t grow = 256 * 1024, i, kept = 0;
	char *old = sbrk(grow);
	char *end = sbrk(0);

	check(old == start && end == start + grow, "sbrk grows the break",
	      "start %p, sbrk gave %p, end %p", (void *)start, (void *)old, (void *)end);
	if (old == (void *)-1)
		return;
	for (i = 0; i < grow; i += 512)
		start[i] = (char)i;
	for (i = 0; i < grow; i += 512)
		kept += start[i] == (char)i;
	check(kept == grow / 512, "grown break is writable", "%zu of %zu kept", kept, grow / 512);
	sbrk(-(intptr_t)grow);
	check(sbrk(0) == start, "sbrk shrinks the break", "end %p, wanted %p", sbrk(0), (void *)start);
}

int main(void)
{
	start();
	mappings();
	brk_growth();
	return failures != 0;
}
