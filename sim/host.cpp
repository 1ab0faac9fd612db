/*
 * Talks to the host through its system calls (int 0x80): every call but the
 * signal handlers' return (crash.cpp) and the TAP peer's clone (emac_tap.cpp).
 * A buffer a call fills is stored to first: on a kernel stack in a suite it
 * may still be a page shared read-only with the booted RAM, which a store
 * makes the suite's own, where the host call would only fail.
 */
#include "host.h"

asm(".text\n"
    ".globl sim_syscall6\n"
    "sim_syscall6:\n"
    "	push %ebp\n"
    "	push %edi\n"
    "	push %esi\n"
    "	push %ebx\n"
    "	mov 20(%esp), %eax\n"
    "	mov 24(%esp), %ebx\n"
    "	mov 28(%esp), %ecx\n"
    "	mov 32(%esp), %edx\n"
    "	mov 36(%esp), %esi\n"
    "	mov 40(%esp), %edi\n"
    "	mov 44(%esp), %ebp\n"
    "	int $0x80\n"
    "	pop %ebx\n"
    "	pop %esi\n"
    "	pop %edi\n"
    "	pop %ebp\n"
    "	ret\n");

namespace host {

long write(int fd, const void *buf, size_t n) { return sys(NR_write, fd, (long)buf, (long)n); }

void write_all(int fd, const void *buf, size_t n)
{
	const char *p = (const char *)buf;
	while (n) {
		long r = write(fd, p, n);
		if (r == -4) /* EINTR */
			continue;
		if (r <= 0)
			return;
		p += r;
		n -= r;
	}
}

long read(int fd, void *buf, size_t n) { return sys(NR_read, fd, (long)buf, (long)n); }

long pread(int fd, void *buf, size_t n, u64 off)
{
	return sys(NR_pread64, fd, (long)buf, (long)n, (long)(u32)off, (long)(u32)(off >> 32));
}

long pwrite(int fd, const void *buf, size_t n, u64 off)
{
	return sys(NR_pwrite64, fd, (long)buf, (long)n, (long)(u32)off, (long)(u32)(off >> 32));
}

long open(const char *path, int flags) { return sys(NR_open, (long)path, flags, 0); }
long close(int fd) { return sys(NR_close, fd); }

void *mmap(unsigned long addr, size_t len, int prot, int flags, int fd, u64 off)
{
	return (void *)sys(NR_mmap2, (long)addr, (long)len, prot, flags, fd, (long)(off >> 12));
}

long munmap(unsigned long addr, size_t len) { return sys(NR_munmap, (long)addr, (long)len); }

/* mincore refuses a range with any unmapped page (-ENOMEM). */
bool page_mapped(unsigned long addr)
{
	unsigned char vec = 0;
	return sys(NR_mincore, (long)(addr & ~0xffful), 4096, (long)&vec) == 0;
}
long memfd_create(const char *name) { return sys(NR_memfd_create, (long)name, 0); }
long ftruncate(int fd, u64 len) { return sys(NR_ftruncate, fd, (long)len); }

long punch_hole(int fd, u64 off, u64 len)
{
	constexpr long FALLOC_FL_KEEP_SIZE = 1, FALLOC_FL_PUNCH_HOLE = 2;
	return sys(NR_fallocate, fd, FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE, (long)(u32)off,
		   (long)(u32)(off >> 32), (long)(u32)len, (long)(u32)(len >> 32));
}

s64 lseek(int fd, s64 off, int whence)
{
	s64 result = 0;
	long r = sys(NR__llseek, fd, (long)(off >> 32), (long)(u32)off, (long)&result, whence);
	return r < 0 ? r : result;
}

long fork() { return sys(NR_fork); }
long wait4(long pid, int *status, int options) { return sys(NR_wait4, pid, (long)status, options, 0); }
long kill(long pid, int sig) { return sys(NR_kill, pid, sig); }

struct timespec32 {
	long sec, nsec;
};

u64 monotonic_ns()
{
	timespec32 ts{};
	sys(NR_clock_gettime, 1 /* CLOCK_MONOTONIC */, (long)&ts);
	return (u64)ts.sec * 1000000000ull + ts.nsec;
}

u64 cpu_ns(int who)
{
	struct {
		long utime_sec, utime_usec, stime_sec, stime_usec;
		long rest[14];
	} ru{};
	if (sys(NR_getrusage, who, (long)&ru) < 0)
		return 0;
	return ((u64)ru.utime_sec + ru.stime_sec) * 1000000000ull +
	       ((u64)ru.utime_usec + ru.stime_usec) * 1000ull;
}

void sleep_ns(u64 ns)
{
	timespec32 ts{ (long)(ns / 1000000000ull), (long)(ns % 1000000000ull) };
	sys(NR_nanosleep, (long)&ts, 0);
}

int cpu_count()
{
	u32 mask[32] = {};
	long r = sys(NR_sched_getaffinity, 0, sizeof(mask), (long)mask);
	if (r <= 0)
		return 1;
	int n = 0;
	for (long i = 0; i < r / 4; i++)
		n += __builtin_popcount(mask[i]);
	return n ? n : 1;
}

void exit(int status)
{
	for (;;)
		sys(NR_exit_group, status);
}

void puts(int fd, const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	write_all(fd, s, n);
}

char *utoa(char *end, unsigned long long v, unsigned base)
{
	*--end = 0;
	do {
		unsigned d = (unsigned)(v % base);
		*--end = (char)(d < 10 ? '0' + d : 'a' + d - 10);
		v /= base;
	} while (v);
	return end;
}

} // namespace host
