/* The address space: anonymous and file mappings, protection and the
 * break's growth. */
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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

/* A call of up to three arguments, its error as a negative number: no errno, no thread data. */
static long raw_call(long nr, long a0, long a1, long a2)
{
	register long v0 __asm__("$2") = nr;
	register long r4 __asm__("$4") = a0, r5 __asm__("$5") = a1, r6 __asm__("$6") = a2;
	register long r7 __asm__("$7");
	__asm__ volatile("syscall"
			 : "+r"(v0), "=r"(r7), "+r"(r4), "+r"(r5), "+r"(r6)
			 :
			 : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo",
			   "memory");
	return r7 ? -v0 : v0;
}

/* Whether the page at addr is mapped: mincore fails with ENOMEM where nothing is. */
static int mapped(const void *addr)
{
	unsigned char v;
	return raw_call(SYS_mincore, (long)((uintptr_t)addr & ~(uintptr_t)4095), 4096, (long)&v) == 0;
}

/*
 * The break back at the heap's start, the page above the program's end:
 * in a child, whose C library keeps its thread data in the heap, with
 * raw calls only and the step that failed as its exit status.
 */
static int heap_emptied_and_regrown(void)
{
	extern char end;
	uintptr_t start = ((uintptr_t)&end + 4095) & ~(uintptr_t)4095;
	unsigned char *heap = (unsigned char *)start;
	size_t i;

	if ((uintptr_t)raw_call(SYS_brk, start + 3 * 4096, 0, 0) != start + 3 * 4096)
		return 1;
	for (i = 0; i < 3 * 4096; i++)
		heap[i] = 0xa5;
	if ((uintptr_t)raw_call(SYS_brk, start, 0, 0) != start || (uintptr_t)raw_call(SYS_brk, 0, 0, 0) != start)
		return 2;
	if (mapped(heap))
		return 3;
	if ((uintptr_t)raw_call(SYS_brk, start + 2 * 4096, 0, 0) != start + 2 * 4096)
		return 4;
	for (i = 0; i < 2 * 4096; i++)
		if (heap[i])
			return 5;
	return 0;
}

static void brk_to_start(void)
{
	pid_t child = fork();
	if (child == 0)
		_exit(heap_emptied_and_regrown());
	int status = -1;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "brk back to the heap's start empties it, regrown zeroed",
	      "child status %#x (exit 1: growing, 2: back to the start, 3: a page left, 4: regrowing, 5: not zero)",
	      status);
}

/* A length short of a page multiple covers its last page whole. */
static void munmap_partial_page(void)
{
	unsigned char *p = mmap(NULL, 4 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED) {
		check(0, "munmap of a partial page", "mmap errno %d", errno);
		return;
	}
	int r = munmap(p + 4096, 4096 + 1);
	check(r == 0 && mapped(p) && !mapped(p + 4096) && !mapped(p + 2 * 4096) && mapped(p + 3 * 4096),
	      "munmap of a page and a byte unmaps two pages", "munmap gave %d; mapped: %d %d %d %d", r, mapped(p),
	      mapped(p + 4096), mapped(p + 2 * 4096), mapped(p + 3 * 4096));
	munmap(p, 4 * 4096);
}

int main(void)
{
	start();
	mappings();
	brk_growth();
	brk_to_start();
	munmap_partial_page();
	return failures != 0;
}
