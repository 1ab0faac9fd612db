/* Raw host system calls (32-bit x86 numbering); nothing else talks to the host. */
#pragma once

#include <qarno/types.h>

namespace host {

enum : long {
	NR_exit = 1, NR_fork = 2, NR_read = 3, NR_write = 4, NR_open = 5, NR_close = 6,
	NR_execve = 11, NR_getpid = 20, NR_kill = 37, NR_pipe = 42, NR_dup2 = 63, NR_getrusage = 77,
	NR_readlink = 85, NR_munmap = 91, NR_ftruncate = 93, NR_wait4 = 114, NR_personality = 136, NR__llseek = 140,
	NR_nanosleep = 162, NR_prctl = 172, NR_rt_sigaction = 174, NR_pread64 = 180,
	NR_pwrite64 = 181, NR_mincore = 218, NR_sigaltstack = 186, NR_mmap2 = 192, NR_sched_getaffinity = 242,
	NR_exit_group = 252, NR_clock_gettime = 265, NR_fallocate = 324, NR_memfd_create = 356,
};

extern "C" long sim_syscall6(long nr, long a, long b, long c, long d, long e, long f);

inline long sys(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
	return sim_syscall6(nr, a, b, c, d, e, f);
}

constexpr int PROT_READ = 1, PROT_WRITE = 2, PROT_EXEC = 4;
constexpr int MAP_SHARED = 1, MAP_PRIVATE = 2, MAP_FIXED = 0x10, MAP_ANONYMOUS = 0x20;
/* MAP_FIXED that fails (EEXIST) rather than replace a mapping. */
constexpr int MAP_FIXED_NOREPLACE = 0x100000;
constexpr int SEEK_SET = 0, SEEK_DATA = 3, SEEK_HOLE = 4;
constexpr int WNOHANG = 1;
constexpr int SIGKILL = 9, SIGTERM = 15;
constexpr int RUSAGE_SELF = 0, RUSAGE_CHILDREN = -1;
constexpr unsigned long ADDR_NO_RANDOMIZE = 0x0040000;

long write(int fd, const void *buf, size_t n);
void write_all(int fd, const void *buf, size_t n);
long read(int fd, void *buf, size_t n);
long pread(int fd, void *buf, size_t n, u64 off);
long pwrite(int fd, const void *buf, size_t n, u64 off);
long open(const char *path, int flags);
long close(int fd);
void *mmap(unsigned long addr, size_t len, int prot, int flags, int fd, u64 off);
long munmap(unsigned long addr, size_t len);
/* Whether the host maps the page at addr. */
bool page_mapped(unsigned long addr);
long memfd_create(const char *name);
long ftruncate(int fd, u64 len);
/* Frees [off, off + len) of a file: it reads as zeros again. */
long punch_hole(int fd, u64 off, u64 len);
s64 lseek(int fd, s64 off, int whence);
long fork();
long wait4(long pid, int *status, int options);
long kill(long pid, int sig);
u64 monotonic_ns();
/* User and system time of this process, or of its children waited for. */
u64 cpu_ns(int who);
void sleep_ns(u64 ns);
int cpu_count();
__attribute__((noreturn)) void exit(int status);

/* Formatting helpers for the layer's own messages (no kernel code involved). */
void puts(int fd, const char *s);
char *utoa(char *end, unsigned long long v, unsigned base);

} // namespace host
