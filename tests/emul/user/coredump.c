/* Core dumps on the board: a child that faults with no core-size limit
 * leaves /tmp/core.PID, an ELF core whose notes name it, and its status
 * has the core bit; a pattern starting with '|' feeds the same image to
 * a helper (this program, started as "reader") on its standard input; a
 * threaded child's core has a status note for each thread. */
#define _GNU_SOURCE
#include <elf.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

static int set_setting(const char *file, const char *pattern)
{
	int fd = open(file, O_WRONLY);
	int ok = fd >= 0 && write(fd, pattern, strlen(pattern)) == (ssize_t)strlen(pattern);

	if (fd >= 0)
		close(fd);
	return ok;
}

static int set_pattern(const char *pattern)
{
	return set_setting("/proc/sys/kernel/core_pattern", pattern);
}

static volatile int sleeper_tid;

static void *sleeper(void *arg)
{
	(void)arg;
	sleeper_tid = syscall(SYS_gettid);
	for (;;)
		pause();
	return NULL;
}

/* A child that faults on a store to address 0 (with a sleeping second thread when threaded): its wait status. */
static int crash(pid_t *pid, int threaded)
{
	int status = -1;

	*pid = fork();
	if (*pid == 0) {
		struct rlimit unlimited = { RLIM_INFINITY, RLIM_INFINITY };
		pthread_t t;

		setrlimit(RLIMIT_CORE, &unlimited);
		if (threaded) {
			pthread_create(&t, NULL, sleeper, NULL);
			while (!sleeper_tid)
				sched_yield();
		}
		*(volatile int *)0 = 1;
		_exit(0);
	}
	waitpid(*pid, &status, 0);
	return status;
}

static char core[1 << 20];

static char clone_stack[64 * 1024];

static int fault(void *arg)
{
	(void)arg;
	*(volatile int *)0 = 1;
	return 0;
}

/*
 * A child that shares its address space with a clone that faults: the
 * clone's dump kills the child too, before its sleep is over. The
 * child's wait status.
 */
static int crash_shared(void)
{
	int status = -1;
	pid_t pid = fork();

	if (pid == 0) {
		struct rlimit unlimited = { RLIM_INFINITY, RLIM_INFINITY };

		setrlimit(RLIMIT_CORE, &unlimited);
		clone(fault, clone_stack + sizeof(clone_stack), CLONE_VM | SIGCHLD, NULL);
		sleep(5);
		_exit(0);
	}
	waitpid(pid, &status, 0);
	return status;
}

/* The whole file into core: its length, or -1. */
static long slurp(const char *path)
{
	int fd = open(path, O_RDONLY);
	long n = 0, r;

	if (fd < 0)
		return -1;
	while ((r = read(fd, core + n, sizeof(core) - n)) > 0)
		n += r;
	close(fd);
	return n;
}

/* The data of the nth note of type type (from 0), or NULL. */
static const unsigned char *nth_note(long len, unsigned type, int nth)
{
	const Elf32_Ehdr *h = (const Elf32_Ehdr *)core;
	const Elf32_Phdr *ph = (const Elf32_Phdr *)(core + h->e_phoff);
	unsigned long off = ph[0].p_offset, end = off + ph[0].p_filesz;

	if (ph[0].p_type != PT_NOTE || end > (unsigned long)len)
		return NULL;
	while (off + 12 <= end) {
		const Elf32_Nhdr *n = (const Elf32_Nhdr *)(core + off);
		unsigned long data = off + 12 + ((n->n_namesz + 3) & ~3u);

		if (n->n_type == type && nth-- == 0)
			return (const unsigned char *)core + data;
		off = data + ((n->n_descsz + 3) & ~3u);
	}
	return NULL;
}

static const unsigned char *note(long len, unsigned type)
{
	return nth_note(len, type, 0);
}

static void check_core(const char *what, long len, pid_t pid)
{
	const Elf32_Ehdr *h = (const Elf32_Ehdr *)core;
	const unsigned char *st, *ps;
	char name[64];
	int pr_pid = 0, sig = 0;

	snprintf(name, sizeof(name), "%s is an ELF core", what);
	check(len > 4096 && !memcmp(core, "\x7f" "ELF", 4) && h->e_type == ET_CORE && h->e_machine == EM_MIPS,
	      name, "length %ld, type %d, machine %d", len, len > 52 ? h->e_type : -1, len > 52 ? h->e_machine : -1);
	if (len <= 4096)
		return;
	st = note(len, NT_PRSTATUS);
	ps = note(len, NT_PRPSINFO);
	if (st) {
		memcpy(&sig, st, 4);
		memcpy(&pr_pid, st + 24, 4);
	}
	snprintf(name, sizeof(name), "%s status note", what);
	check(st && sig == SIGSEGV && pr_pid == pid, name, "signal %d, pid %d (child %d)", sig, pr_pid, (int)pid);
	snprintf(name, sizeof(name), "%s information note", what);
	check(ps && !strcmp((const char *)ps + 32, "coredump"), name, "command \"%s\"",
	      ps ? (const char *)ps + 32 : "(none)");
}

/* The helper: its standard input into /tmp/piped.PID, renamed there once complete (a while after, when slow). */
static int reader(const char *pid, int slow)
{
	char tmp[64], path[64], buf[4096];
	int fd;
	ssize_t n;

	snprintf(tmp, sizeof(tmp), "/tmp/piping.%s", pid);
	snprintf(path, sizeof(path), "/tmp/piped.%s", pid);
	fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (fd < 0)
		return 1;
	while ((n = read(0, buf, sizeof(buf))) > 0)
		if (write(fd, buf, n) != n)
			return 1;
	close(fd);
	if (slow)
		usleep(300000);
	return rename(tmp, path) != 0;
}

int main(int argc, char **argv)
{
	char path[64];
	pid_t pid;
	int status;
	long len;

	if (argc == 3 && !strcmp(argv[1], "reader"))
		return reader(argv[2], 0);
	if (argc == 3 && !strcmp(argv[1], "slowreader"))
		return reader(argv[2], 1);
	start();
	if (!set_pattern("/tmp/core.%p")) {
		check(0, "core_pattern written", "%s", strerror(errno));
		return 1;
	}
	status = crash(&pid, 0);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && WCOREDUMP(status), "faulting child dumped core",
	      "status %#x", status);
	snprintf(path, sizeof(path), "/tmp/core.%d", (int)pid);
	len = slurp(path);
	check_core("core file", len, pid);
	unlink(path);

	/* Two threads: the other one's status follows, with its own thread number. */
	status = crash(&pid, 1);
	check(WIFSIGNALED(status) && WCOREDUMP(status), "threaded child dumped core", "status %#x", status);
	snprintf(path, sizeof(path), "/tmp/core.%d", (int)pid);
	len = slurp(path);
	{
		const unsigned char *first = len > 4096 ? nth_note(len, NT_PRSTATUS, 0) : NULL;
		const unsigned char *second = len > 4096 ? nth_note(len, NT_PRSTATUS, 1) : NULL;
		int p1 = 0, p2 = 0, sig2 = 0;

		if (first)
			memcpy(&p1, first + 24, 4);
		if (second) {
			memcpy(&p2, second + 24, 4);
			memcpy(&sig2, second, 4);
		}
		check(p1 == pid && second && p2 != pid && p2 > pid && sig2 == SIGSEGV && !nth_note(len, NT_PRSTATUS, 2),
		      "threaded core has a status per thread", "pids %d and %d, signal %d (child %d)", p1, p2, sig2,
		      (int)pid);
	}
	unlink(path);

	set_pattern("|/test/coredump reader %p");
	status = crash(&pid, 0);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && WCOREDUMP(status), "core to a pipe",
	      "status %#x", status);
	snprintf(path, sizeof(path), "/tmp/piped.%d", (int)pid);
	for (int i = 0; i < 50 && access(path, F_OK); i++)
		usleep(100000);
	len = slurp(path);
	check_core("piped core", len, pid);
	unlink(path);

	/* A process on the same address space dies with the dumper. */
	set_pattern("/tmp/core-vm");
	status = crash_shared();
	len = slurp("/tmp/core-vm");
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && !WCOREDUMP(status) && len > 4096 &&
		      !memcmp(core, "\x7f" "ELF", 4),
	      "a sharer of the address space is killed by the dump", "status %#x, core length %ld", status, len);
	unlink("/tmp/core-vm");

	/* With core_pipe_limit set the dying process waits for its helper to finish. */
	set_setting("/proc/sys/kernel/core_pipe_limit", "1");
	set_pattern("|/test/coredump slowreader %p");
	status = crash(&pid, 0);
	snprintf(path, sizeof(path), "/tmp/piped.%d", (int)pid);
	check(WCOREDUMP(status) && access(path, F_OK) == 0, "core_pipe_limit waits for the helper",
	      "status %#x, %s %s", status, path, access(path, F_OK) ? "missing" : "there");
	unlink(path);
	set_setting("/proc/sys/kernel/core_pipe_limit", "0");
	set_pattern("core");
	return failures != 0;
}
