/* Process tracing from user space: the stop at exec, a tiny system-call tracer,
 * a word read out of a stopped child, and attaching to a running
 * child to kill it, resume it and let it go. */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

enum {
	TRACEME = 0, PEEKDATA = 2, PEEKUSR = 3, CONT = 7, ATTACH = 16, DETACH = 17, SYSCALL = 24,
};
#define NR_ptrace 4026
#define NR_exit_group 4246
#define NR_write 4004
/* The user-area slot of register v0, which holds the call number at entry. */
#define USR_V0 2

static long trace(long request, pid_t pid, unsigned long addr, unsigned long data)
{
	return syscall(NR_ptrace, request, pid, addr, data);
}

/* A peek request's word, stored through its data pointer; errno set on failure. */
static long peek(long request, pid_t pid, unsigned long addr, unsigned long *word)
{
	*word = 0xdeadbeef;
	return trace(request, pid, addr, (unsigned long)word);
}

static volatile unsigned long written;

static void exec_stop(void)
{
	int status = -1;
	pid_t pid = fork();

	if (pid == 0) {
		if (trace(TRACEME, 0, 0, 0) != 0)
			_exit(20);
		execl("/bin/busybox", "busybox", "true", (char *)NULL);
		_exit(21);
	}
	waitpid(pid, &status, 0);
	check(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP, "tracee stops with SIGTRAP at exec",
	      "status %#x", status);
	if (WIFSTOPPED(status))
		trace(CONT, pid, 0, 0);
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "traced busybox true exits 0", "status %#x", status);
}

/* Stops from PTRACE_SYSCALL over a child that writes three bytes and
 * exits: entry and exit alternate, v0 the number at entry and the result at exit. */
static void tiny_strace(void)
{
	int status = -1, stops = 0, exit_group_at = -1, write_result = -1, fds[2];
	unsigned long nr, last = 0;
	char seen[256] = "";
	size_t used = 0;
	pid_t pid;

	if (pipe(fds) != 0) {
		check(0, "pipe for the traced child", "errno %d", errno);
		return;
	}
	pid = fork();
	if (pid == 0) {
		if (trace(TRACEME, 0, 0, 0) != 0)
			_exit(20);
		raise(SIGSTOP);
		getppid();
		write(fds[1], "abc", 3);
		_exit(0);
	}
	waitpid(pid, &status, 0);
	check(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP, "tracee stops on its SIGSTOP", "status %#x",
	      status);
	while (WIFSTOPPED(status)) {
		if (trace(SYSCALL, pid, 0, 0) != 0) {
			check(0, "PTRACE_SYSCALL resumes", "errno %d after %d stops", errno, stops);
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			break;
		}
		if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP)
			break;
		if (peek(PEEKUSR, pid, USR_V0, &nr) != 0)
			nr = -errno;
		if (used < sizeof(seen) - 12)
			used += snprintf(seen + used, sizeof(seen) - used, " %ld", (long)nr);
		if (stops % 2 == 0 && nr == NR_exit_group && exit_group_at < 0)
			exit_group_at = stops;
		if (stops % 2 == 1 && last == NR_write)
			write_result = nr;
		last = nr;
		stops++;
	}
	check(exit_group_at >= 4 && exit_group_at % 2 == 0 && stops == exit_group_at + 1,
	      "stops pair up to the exit_group entry", "%d stops, exit_group at %d, v0:%s", stops, exit_group_at,
	      seen);
	check(write_result == 3, "write's exit stop holds its result", "v0:%s", seen);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "traced child exits 0", "status %#x", status);
	close(fds[0]);
	close(fds[1]);
}

/* A raw call with the stack pointer at sp, where its fifth argument is read from. */
static void call_with_sp(long nr, unsigned long sp)
{
	register long v0 asm("$2") = nr;
	register long a3 asm("$7") = 0;

	asm volatile("move $16, $sp\n\tmove $sp, %2\n\tsyscall\n\tmove $sp, $16"
		     : "+r"(v0), "+r"(a3)
		     : "r"(sp)
		     : "$1", "$3", "$4", "$5", "$6", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$16",
		       "$24", "$25", "hi", "lo", "memory");
}

/* v0 and a3 at each system-call stop of a child that makes calls the entry refuses. */
static void refused_calls(void)
{
	int status = -1, n = 0, outside = -1, bad_stack = -1;
	unsigned long v0[64], a3[64];
	char seen[512] = "";
	size_t used = 0;
	pid_t pid = fork();

	if (pid == 0) {
		if (trace(TRACEME, 0, 0, 0) != 0)
			_exit(20);
		raise(SIGSTOP);
		syscall(4999);
		call_with_sp(4200, 0x1000); /* pread64: its fifth argument is unreadable */
		_exit(0);
	}
	waitpid(pid, &status, 0);
	while (WIFSTOPPED(status) && n < 64) {
		if (trace(SYSCALL, pid, 0, 0) != 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
			break;
		if (peek(PEEKUSR, pid, USR_V0, &v0[n]) != 0 || peek(PEEKUSR, pid, 7, &a3[n]) != 0)
			break;
		if (used < sizeof(seen) - 24)
			used += snprintf(seen + used, sizeof(seen) - used, " %ld/%ld", (long)v0[n], (long)a3[n]);
		if (n % 2 == 0 && v0[n] == 4999 && outside < 0)
			outside = n;
		if (n % 2 == 0 && v0[n] == 4200 && bad_stack < 0)
			bad_stack = n;
		n++;
	}
	if (WIFSTOPPED(status)) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	check(outside >= 0 && outside + 1 < n && v0[outside + 1] == ENOSYS && a3[outside + 1] == 1,
	      "a call outside the table stops on entry, then on exit with ENOSYS", "v0/a3:%s", seen);
	check(bad_stack >= 0 && bad_stack + 1 < n && v0[bad_stack + 1] == EFAULT && a3[bad_stack + 1] == 1,
	      "a call with unreadable stack arguments stops on entry, then on exit with EFAULT", "v0/a3:%s", seen);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child of refused calls exits 0", "status %#x", status);
}

static void peek_child_word(void)
{
	int status = -1;
	unsigned long word = 0;
	long r;
	pid_t pid = fork();

	if (pid == 0) {
		written = 0x5eed1234;
		if (trace(TRACEME, 0, 0, 0) != 0)
			_exit(20);
		raise(SIGSTOP);
		_exit(0);
	}
	waitpid(pid, &status, 0);
	check(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP, "second tracee stops on its SIGSTOP",
	      "status %#x", status);
	r = peek(PEEKDATA, pid, (unsigned long)&written, &word);
	check(r == 0 && word == 0x5eed1234, "PTRACE_PEEKDATA reads the child's word",
	      "returned %ld errno %d, word %#lx", r, errno, word);
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
}

/* A child asleep, or ticking a byte into tick every 20 ms when tick >= 0,
 * attached and stopped by the attach; 0 when it is not. */
static pid_t attached_sleeper(const char *name, int tick)
{
	int status = -1;
	pid_t pid = fork();

	if (pid == 0) {
		if (tick < 0)
			sleep(100);
		for (int i = 0; tick >= 0 && i < 5000; i++) {
			write(tick, "x", 1);
			usleep(20000);
		}
		_exit(0);
	}
	usleep(20000);
	if (trace(ATTACH, pid, 0, 0) != 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
	    WSTOPSIG(status) != SIGSTOP) {
		check(0, name, "attach gave errno %d, status %#x", errno, status);
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
		return 0;
	}
	return pid;
}

/* The ticks that came in over 100 ms, the pipe emptied first. */
static int ticks(int fd)
{
	char buf[64];
	int n = 0;
	long r;

	while (read(fd, buf, sizeof(buf)) > 0)
		;
	usleep(100000);
	while ((r = read(fd, buf, sizeof(buf))) > 0)
		n += r;
	return n;
}

static void attach_kill_and_let_go(void)
{
	int status = -1, fds[2], n;
	pid_t pid, r;
	long d;

	pid = attached_sleeper("attach stops the sleeper with SIGSTOP", -1);
	if (pid) {
		kill(pid, SIGKILL);
		r = waitpid(pid, &status, 0);
		check(r == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
		      "SIGKILL ends a stopped tracee", "waitpid %d, status %#x", (int)r, status);
	}

	if (pipe(fds) != 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
		check(0, "pipe for the ticking child", "errno %d", errno);
		return;
	}
	pid = attached_sleeper("attach stops the ticking child", fds[1]);
	if (!pid)
		return;
	n = ticks(fds[0]);
	check(n == 0, "attach-stopped tracee does not run", "%d ticks", n);
	check(trace(CONT, pid, 0, 0) == 0, "PTRACE_CONT", "errno %d", errno);
	n = ticks(fds[0]);
	r = waitpid(pid, &status, WNOHANG);
	check(n >= 2 && r == 0 && kill(pid, 0) == 0, "resumed tracee runs on", "%d ticks, waitpid %d, status %#x",
	      n, (int)r, status);
	CHECK_ERR("PTRACE_DETACH of a running tracee", trace(DETACH, pid, 0, 0), ESRCH);
	kill(pid, SIGSTOP);
	r = waitpid(pid, &status, 0);
	check(r == pid && WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP, "tracee stops on a sent SIGSTOP",
	      "waitpid %d, status %#x", (int)r, status);
	d = trace(DETACH, pid, 0, 0);
	n = ticks(fds[0]);
	r = waitpid(pid, &status, WNOHANG | WUNTRACED);
	check(d == 0 && n >= 2 && r == 0, "PTRACE_DETACH leaves it running", "detach %ld, %d ticks, waitpid %d",
	      d, n, (int)r);
	kill(pid, SIGKILL);
	r = waitpid(pid, &status, 0);
	check(r == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "detached child killed and reaped",
	      "waitpid %d, status %#x", (int)r, status);
	close(fds[0]);
	close(fds[1]);
}

int main(void)
{
	start();
	exec_stop();
	tiny_strace();
	refused_calls();
	peek_child_word();
	attach_kill_and_let_go();
	return failures ? 1 : 0;
}
