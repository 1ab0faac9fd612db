/* Process tracing from user space: the stop at exec, a tiny system-call tracer,
 * a word read out of a stopped child, and attaching to a running
 * child to kill it, resume it and let it go. */
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

/* Request numbers for the raw call in trace(), which takes them as they stand. */
enum {
	TRACEME = 0, PEEKDATA = 2, PEEKUSR = 3, CONT = 7, ATTACH = 16, DETACH = 17, SYSCALL = 24,
	GETSIGINFO = 0x4202, SETSIGINFO = 0x4203, SEIZE = 0x4206, INTERRUPT = 0x4207, LISTEN = 0x4208,
};
/* Found above the signal in a wait status: 0x80057f is a stop (0x7f) with signal 5, SIGTRAP, and
   event 0x80, which is 128. */
#define EVENT_STOP 128
/* A stop's event, above the signal in the wait status. */
#define EVENT_OF(status) ((status) >> 16)
/* System-call numbers of the 32-bit MIPS ABI, which start at 4000. */
#define NR_ptrace 4026
#define NR_exit_group 4246
#define NR_write 4004
/* The user-area slot of register v0, which holds the call number at entry. */
#define USR_V0 2

/* The raw call, not the C library's ptrace(), which returns a peeked word as its result. Here the
   result is 0 or -1 with errno, and a peeked word goes through data. */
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

/* After a fork it has the same address in parent and child but separate contents, so the parent
   can use &written as an address in the child. volatile keeps the stores in the program. */
static volatile unsigned long written;

static void exec_stop(void)
{
	int status = -1;
	pid_t pid = fork();

	if (pid == 0) {
		/* After TRACEME a successful exec raises SIGTRAP in the child. The exit codes tell the
		   failures apart: 20 for the trace request, 21 for the exec. */
		if (trace(TRACEME, 0, 0, 0) != 0)
			_exit(20);
		execl("/bin/busybox", "busybox", "true", (char *)NULL);
		_exit(21);
	}
	waitpid(pid, &status, 0);
	check(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP, "tracee stops with SIGTRAP at exec",
	      "status %#x", status);
	/* The zero in data drops the SIGTRAP; passed on, it would kill the child. */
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
		/* Gives the parent a known stop to start from, ahead of the calls it is going to count. */
		raise(SIGSTOP);
		getppid();
		write(fds[1], "abc", 3);
		_exit(0);
	}
	waitpid(pid, &status, 0);
	check(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP, "tracee stops on its SIGSTOP", "status %#x",
	      status);
	/* Each turn runs the child to its next system-call entry or exit. The first resume passes no
	   signal, so the SIGSTOP is dropped. */
	while (WIFSTOPPED(status)) {
		if (trace(SYSCALL, pid, 0, 0) != 0) {
			check(0, "PTRACE_SYSCALL resumes", "errno %d after %d stops", errno, stops);
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			break;
		}
		/* The normal way out is the child's exit, which leaves its exit status in status for the
		   last check. */
		if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP)
			break;
		/* A failed peek is kept as a negative errno, so it shows up in the list of values. */
		if (peek(PEEKUSR, pid, USR_V0, &nr) != 0)
			nr = -errno;
		/* used is at most 243 here, which leaves 13 bytes: a space, up to 11 characters for a
		   32-bit number and the terminating null. */
		if (used < sizeof(seen) - 12)
			used += snprintf(seen + used, sizeof(seen) - used, " %ld", (long)nr);
		/* Stops count from 0, so even ones are entries and odd ones exits. The parity matters
		   because a result could equal a call number. */
		if (stops % 2 == 0 && nr == NR_exit_group && exit_group_at < 0)
			exit_group_at = stops;
		/* v0 has been overwritten by the result at this point; last still has the number seen at
		   the entry before it. */
		if (stops % 2 == 1 && last == NR_write)
			write_result = nr;
		last = nr;
		stops++;
	}
	/* getppid and write take at least stops 0 to 3, so exit_group enters at 4 or later. It never
	   returns, so its entry is the last stop: entry at 4 means 5 stops. */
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
	/* The number goes in through v0 and the result comes back there. a3 is the error flag: nonzero
	   means v0 holds a positive errno. */
	register long v0 asm("$2") = nr;
	register long a3 asm("$7") = 0;

	/* One asm block, because no compiled code may use the stack while $sp is replaced. The old
	   pointer waits in $16, which the kernel preserves across the call. */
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
	/* Bounded by the size of v0 and a3. The loop normally ends earlier, when the child exits. */
	while (WIFSTOPPED(status) && n < 64) {
		if (trace(SYSCALL, pid, 0, 0) != 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
			break;
		/* Slot 7 is register a3, the error flag. n grows only when both reads succeed, so each
		   counted entry is complete. */
		if (peek(PEEKUSR, pid, USR_V0, &v0[n]) != 0 || peek(PEEKUSR, pid, 7, &a3[n]) != 0)
			break;
		/* used is at most 487, which leaves 25 bytes: a space, two numbers of up to 11 characters,
		   the slash and the terminating null. */
		if (used < sizeof(seen) - 24)
			used += snprintf(seen + used, sizeof(seen) - used, " %ld/%ld", (long)v0[n], (long)a3[n]);
		if (n % 2 == 0 && v0[n] == 4999 && outside < 0)
			outside = n;
		if (n % 2 == 0 && v0[n] == 4200 && bad_stack < 0)
			bad_stack = n;
		n++;
	}
	/* Still stopped after a full array or a failed request: the child is killed so that the wait
	   can end. */
	if (WIFSTOPPED(status)) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	/* The exit belongs to the entry just before it, so it is at outside + 1, and that index is
	   tested against n before it is read. ENOSYS is positive here because these are raw registers,
	   not the C library's result. */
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
		/* Changes the child's copy only. The parent's stays 0, so finding 0x5eed1234 proves that
		   the word came from the child's memory. */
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
		/* 5000 ticks of 20 ms last about 100 s, as long as the silent child sleeps. */
		for (int i = 0; tick >= 0 && i < 5000; i++) {
			write(tick, "x", 1);
			usleep(20000);
		}
		_exit(0);
	}
	/* Gives the child time to reach its sleep or its first tick before the attach. */
	usleep(20000);
	/* The wait is tried only if the attach worked, and the stop must carry SIGSTOP, the signal an
	   attach sends. */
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

	/* Ends only because the callers' read end is non-blocking: an empty pipe gives -1 instead of
	   waiting. */
	while (read(fd, buf, sizeof(buf)) > 0)
		;
	/* About five ticks fit into 100 ms; the callers ask for only two, which leaves room for a slow
	   machine. */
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
	/* With WNOHANG, 0 means that the child exists and has nothing to report, so it neither stopped
	   nor ended. */
	r = waitpid(pid, &status, WNOHANG);
	check(n >= 2 && r == 0 && kill(pid, 0) == 0, "resumed tracee runs on", "%d ticks, waitpid %d, status %#x",
	      n, (int)r, status);
	/* Detaching needs a stopped tracee; a running one gives ESRCH. The SIGSTOP sent next brings it
	   to a stop where the detach can work. */
	CHECK_ERR("PTRACE_DETACH of a running tracee", trace(DETACH, pid, 0, 0), ESRCH);
	kill(pid, SIGSTOP);
	r = waitpid(pid, &status, 0);
	check(r == pid && WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP, "tracee stops on a sent SIGSTOP",
	      "waitpid %d, status %#x", (int)r, status);
	/* Zero in data drops the pending SIGSTOP, so the child runs on instead of stopping as it is
	   let go. */
	d = trace(DETACH, pid, 0, 0);
	n = ticks(fds[0]);
	/* WUNTRACED matters now that the child is no longer traced: without it an ordinary stop would
	   go unreported and r would be 0 all the same. */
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

/* A child asleep for secs seconds, then exiting with 7. */
static pid_t sleeper(int secs)
{
	pid_t pid = fork();

	if (pid == 0) {
		sleep(secs);
		_exit(7);
	}
	usleep(20000);
	return pid;
}

/* The next wait status of pid; -1 when nothing comes within about a second. */
static int next_status(pid_t pid)
{
	int status;

	/* 100 polls 10 ms apart. A caller that expects silence therefore waits the full second. */
	for (int i = 0; i < 100; i++) {
		pid_t r = waitpid(pid, &status, WNOHANG | __WALL);
		if (r == pid)
			return status;
		if (r < 0)
			return -1;
		usleep(10000);
	}
	return -1;
}

/* An event of 0 asks for a stop without one. That tells a seized child's stop on receiving SIGSTOP
   from the group stop after it, which has the same signal but event 128. */
static int is_stop(int status, int sig, int event)
{
	return status != -1 && WIFSTOPPED(status) && WSTOPSIG(status) == sig && EVENT_OF(status) == event;
}

/* SIGKILL works on a stopped tracee too, so callers can use this in whatever state a test left the
   child. */
static void end_child(pid_t pid)
{
	int status;

	kill(pid, SIGKILL);
	waitpid(pid, &status, __WALL);
}

/* Seized: a group stop traps, the tracer listens, SIGCONT wakes the listener. */
static void seized_stop_and_continue(void)
{
	pid_t pid = sleeper(100);
	siginfo_t si;
	int st, st2;
	long r;

	check(trace(SEIZE, pid, 0, 0) == 0 && next_status(pid) == -1, "PTRACE_SEIZE does not stop the child",
	      "errno %d", errno);
	kill(pid, SIGSTOP);
	st = next_status(pid);
	check(is_stop(st, SIGSTOP, 0), "SIGSTOP stops the seized child for the tracer", "status %#x", st);
	/* Passing SIGSTOP on lets it take effect, which leads to the group stop. With 0 the child
	   would just run on. */
	trace(CONT, pid, 0, SIGSTOP);
	st = next_status(pid);
	check(is_stop(st, SIGSTOP, EVENT_STOP), "the group stop traps with PTRACE_EVENT_STOP", "status %#x", st);
	memset(&si, 0, sizeof(si));
	r = trace(GETSIGINFO, pid, 0, (unsigned long)&si);
	/* The code has the signal in its low byte and the event in the next: 0x8017 with SIGSTOP as
	   23. The cast to short makes it negative, -32745, as it is reported. */
	check(r == 0 && si.si_signo == SIGSTOP && si.si_code == (short)(SIGSTOP | EVENT_STOP << 8) &&
		      si.si_pid == pid,
	      "PTRACE_GETSIGINFO of the stop trap", "returned %ld errno %d, signo %d code %#x pid %d", r, errno,
	      si.si_signo, si.si_code, (int)si.si_pid);
	/* Unlike CONT, this leaves the child stopped but lets a later SIGCONT be reported to the
	   tracer. */
	r = trace(LISTEN, pid, 0, 0);
	st = next_status(pid);
	check(r == 0 && st == -1, "PTRACE_LISTEN: stopped, and wait reports nothing", "listen %ld errno %d, status %#x",
	      r, errno, st);
	kill(pid, SIGCONT);
	st = next_status(pid);
	check(is_stop(st, SIGTRAP, EVENT_STOP), "SIGCONT makes the listener trap with SIGTRAP", "status %#x", st);
	/* Leaves the event trap. SIGCONT itself is still to be delivered and causes a stop of its own,
	   which the second CONT ends, dropping the signal. */
	trace(CONT, pid, 0, 0);
	st = next_status(pid);
	trace(CONT, pid, 0, 0);
	st2 = next_status(pid);
	check(is_stop(st, SIGCONT, 0) && st2 == -1, "then SIGCONT's own stop, and it runs on",
	      "statuses %#x %#x", st, st2);
	r = trace(INTERRUPT, pid, 0, 0);
	st = next_status(pid);
	check(r == 0 && is_stop(st, SIGTRAP, EVENT_STOP), "PTRACE_INTERRUPT traps a running tracee",
	      "returned %ld errno %d, status %#x", r, errno, st);
	end_child(pid);
}

/* The tracer, not the child's parent: told with SIGCHLD of the continue as well as the parent is. */
static void tracer_outside_the_parent(void)
{
	/* Both processes are children of the test, so the sleeper and its tracer are siblings. */
	pid_t pid = sleeper(100), tracer;
	int status = -1;

	tracer = fork();
	if (tracer == 0) {
		sigset_t chld;
		siginfo_t si;
		struct timespec none = { 0, 0 };
		int told = 0;

		sigemptyset(&chld);
		sigaddset(&chld, SIGCHLD);
		/* SIGCHLD is ignored by default and would be lost. Blocked, it stays pending until
		   sigtimedwait takes it. */
		sigprocmask(SIG_BLOCK, &chld, NULL);
		/* The exit codes 10 to 13 name the step that failed and show up in the tracer status
		   printed by the parent. */
		if (trace(SEIZE, pid, 0, 0) != 0)
			_exit(10);
		kill(pid, SIGSTOP);
		if (!is_stop(next_status(pid), SIGSTOP, 0) || trace(CONT, pid, 0, SIGSTOP) != 0 ||
		    !is_stop(next_status(pid), SIGSTOP, EVENT_STOP) || trace(LISTEN, pid, 0, 0) != 0)
			_exit(11);
		/* SIGCHLD is queued once: take what the stops left. */
		while (sigtimedwait(&chld, &si, &none) == SIGCHLD)
			;
		kill(pid, SIGCONT);
		if (!is_stop(next_status(pid), SIGTRAP, EVENT_STOP))
			_exit(12);
		/* Only a record with CLD_CONTINUED for this child counts; the trap just seen may bring a
		   SIGCHLD of another kind. */
		while (sigtimedwait(&chld, &si, &none) == SIGCHLD)
			told |= si.si_code == CLD_CONTINUED && si.si_pid == pid;
		_exit(told ? 0 : 13);
	}
	waitpid(tracer, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a tracer outside the parent's group hears of SIGCONT",
	      "tracer status %#x", status);
	end_child(pid);
}

/* Attached while job-control stopped: traced at once, its stop a trap without a record. */
static void attach_to_a_stopped_child(void)
{
	pid_t pid = sleeper(100);
	unsigned long word;
	siginfo_t si;
	int status = -1;
	long r, g;

	kill(pid, SIGSTOP);
	/* The parent takes the ordinary stop report here, so the one next_status() finds later must
	   come from the attach. */
	waitpid(pid, &status, WUNTRACED);
	r = trace(ATTACH, pid, 0, 0);
	/* Peeks without waiting first, which works only if the attach has already put the child into a
	   traced stop. */
	g = peek(PEEKUSR, pid, USR_V0, &word);
	check(r == 0 && g == 0, "attach to a stopped child returns once it is traced",
	      "attach %ld, PEEKUSR %ld errno %d", r, g, errno);
	CHECK_ERR("PTRACE_GETSIGINFO of the stop it was in", trace(GETSIGINFO, pid, 0, (unsigned long)&si), EINVAL);
	status = next_status(pid);
	check(is_stop(status, SIGSTOP, 0), "wait reports it stopped for the tracer", "status %#x", status);
	/* Killed in its stop: reaped as killed. */
	kill(pid, SIGKILL);
	r = waitpid(pid, &status, __WALL);
	check(r == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the stopped tracee is killed and reaped",
	      "waitpid %ld, status %#x", r, status);
}

/* Traced and asleep: SIGSTOP stops it, SIGCONT resumes it, and its sleep ends as it would have. */
static void stop_and_continue_a_traced_sleeper(void)
{
	pid_t pid = sleeper(1);
	int st[4], status = -1;

	if (trace(ATTACH, pid, 0, 0) != 0 || !is_stop(next_status(pid), SIGSTOP, 0)) {
		check(0, "attach to the sleeper", "errno %d", errno);
		end_child(pid);
		return;
	}
	/* Drops the attach's SIGSTOP, so the stop in st[0] comes from the new signal sent on the next
	   line. */
	trace(CONT, pid, 0, 0);
	kill(pid, SIGSTOP);
	st[0] = next_status(pid);
	/* Lets SIGSTOP take effect. After ATTACH rather than SEIZE the group stop carries no event, so
	   st[0] and st[1] look alike. */
	trace(CONT, pid, 0, SIGSTOP);
	st[1] = next_status(pid); /* the group stop, for the tracer */
	kill(pid, SIGCONT);
	trace(CONT, pid, 0, 0);
	st[2] = next_status(pid);
	trace(CONT, pid, 0, SIGCONT);
	check(is_stop(st[0], SIGSTOP, 0) && is_stop(st[1], SIGSTOP, 0) && is_stop(st[2], SIGCONT, 0),
	      "a traced sleeper stops for SIGSTOP and SIGCONT", "statuses %#x %#x %#x", st[0], st[1], st[2]);
	/* Exit code 7 shows that the child came back from its interrupted sleep and went on to its own
	   exit. */
	waitpid(pid, &status, __WALL);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 7, "and finishes its sleep", "status %#x", status);
}

/* handled_code is also the flag the child waits on: it starts at 0, and SI_QUEUE is nonzero. */
static volatile int handled_code, handled_value, handled_pid;

static void on_usr1(int sig, siginfo_t *si, void *ctx)
{
	(void)sig;
	(void)ctx;
	handled_code = si->si_code;
	handled_value = si->si_value.sival_int;
	handled_pid = si->si_pid;
}

/* The tracer reads the record of a signal's stop, rewrites it, and the handler gets that. */
static void rewritten_siginfo(void)
{
	struct sigaction sa;
	siginfo_t si;
	int status = -1;
	long g, s;
	pid_t pid = fork();

	if (pid == 0) {
		memset(&sa, 0, sizeof(sa));
		sa.sa_sigaction = on_usr1;
		sa.sa_flags = SA_SIGINFO;
		/* Installed before the child's first stop, so the handler is in place whenever the parent
		   sends SIGUSR1. */
		sigaction(SIGUSR1, &sa, NULL);
		if (trace(TRACEME, 0, 0, 0) != 0)
			_exit(20);
		raise(SIGSTOP);
		while (!handled_code)
			pause();
		_exit(handled_code == SI_QUEUE && handled_value == 42 && handled_pid == 4242 ? 0 : 21);
	}
	waitpid(pid, &status, 0);
	trace(CONT, pid, 0, 0);
	usleep(20000);
	kill(pid, SIGUSR1);
	status = next_status(pid);
	memset(&si, 0, sizeof(si));
	g = trace(GETSIGINFO, pid, 0, (unsigned long)&si);
	check(is_stop(status, SIGUSR1, 0) && g == 0 && si.si_signo == SIGUSR1 && si.si_code == SI_USER &&
		      si.si_pid == getpid(),
	      "PTRACE_GETSIGINFO of a signal's stop", "status %#x, returned %ld, signo %d code %d pid %d", status,
	      g, si.si_signo, si.si_code, (int)si.si_pid);
	/* Edits the record just fetched, so si_signo stays SIGUSR1. The child checks these three
	   values and reports through its exit code. */
	si.si_code = SI_QUEUE;
	si.si_pid = 4242;
	si.si_value.sival_int = 42;
	s = trace(SETSIGINFO, pid, 0, (unsigned long)&si);
	/* The signal must match the record's si_signo; a different one would make the kernel replace
	   the record with a fresh one. */
	trace(CONT, pid, 0, SIGUSR1);
	waitpid(pid, &status, 0);
	check(s == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "PTRACE_SETSIGINFO: the handler gets that record",
	      "returned %ld, status %#x", s, status);
}

/* The watch-register block of requests 0xd0 and 0xd1 (32-bit style). */
struct watch_regs {
	uint32_t style, pad;
	uint32_t watchlo[8];
	uint16_t watchhi[8];
	uint16_t masks[8];
	uint32_t num_valid;
	/* The fields above take 8 + 32 + 16 + 16 + 4 = 76 bytes; this pads the block to 112. */
	uint8_t rest[112 - 76];
};

/* The block's layout as the board's processor fills it; a set watch read
 * back; a watch on a written word fires where the processor implements one. */
static void watch_registers(void)
{
	struct watch_regs w, set;
	int status = -1, tidy = 1;
	long r;
	pid_t pid = fork();

	if (pid == 0) {
		if (trace(TRACEME, 0, 0, 0) != 0)
			_exit(20);
		raise(SIGSTOP);
		written = 1;
		_exit(0);
	}
	waitpid(pid, &status, 0);
	/* The fill pattern shows which bytes the request writes: pad and rest must still hold 0xa5
	   afterwards. */
	memset(&w, 0xa5, sizeof(w));
	r = trace(0xd0, pid, (unsigned long)&w, 0);
	if (r != 0 && errno == EIO) {
		skip("watch registers", "the processor has none");
		end_child(pid);
		return;
	}
	/* No watch is set yet, so addresses and high halves must be 0. A mask may use the low 12 bits
	   for a register that exists and must be 0 beyond num_valid. */
	for (int i = 0; i < 8; i++)
		tidy &= w.watchlo[i] == 0 && w.watchhi[i] == 0 && (i < (int)w.num_valid ? w.masks[i] < 0x1000 : !w.masks[i]);
	for (int i = 0; i < (int)sizeof(w.rest); i++)
		tidy &= w.rest[i] == 0xa5;
	check(r == 0 && w.style == 0 && w.pad == 0xa5a5a5a5 && w.num_valid >= 1 && w.num_valid <= 4 && tidy,
	      "PTRACE_GET_WATCH_REGS fills the 32-bit block", "returned %ld errno %d, style %u, %u valid, tidy %d",
	      r, errno, w.style, w.num_valid, tidy);
	printf("# watch registers: %u, masks %#x %#x %#x %#x\n", w.num_valid, w.masks[0], w.masks[1], w.masks[2],
	       w.masks[3]);

	memset(&set, 0, sizeof(set));
	/* User addresses end below 0x80000000, so this one must be refused. Bit 0 asks for a watch on
	   stores. */
	set.watchlo[0] = 0x80001000 | 1;
	CHECK_ERR("PTRACE_SET_WATCH_REGS of a kernel address", trace(0xd1, pid, (unsigned long)&set, 0), EINVAL);
	/* The low three bits are flags, so the address is rounded down to 8 bytes: one ending in
	   0x1234 gives 0x1230, and 0x1231 with the store flag. */
	set.watchlo[0] = ((unsigned long)&written & ~7ul) | 1; /* W */
	r = trace(0xd1, pid, (unsigned long)&set, 0);
	memset(&w, 0, sizeof(w));
	trace(0xd0, pid, (unsigned long)&w, 0);
	check(r == 0 && w.watchlo[0] == set.watchlo[0] && w.watchhi[0] == 0, "PTRACE_SET_WATCH_REGS, read back",
	      "returned %ld errno %d, watchlo %#x watchhi %#x", r, errno, w.watchlo[0], w.watchhi[0]);
	trace(CONT, pid, 0, 0);
	waitpid(pid, &status, 0);
	/* Bit 0 of the mask tells whether the register can watch stores. If not, the child has run to
	   its exit and been reaped by the wait above, so no end_child() is needed. */
	if (!(w.masks[0] & 1)) {
		check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a watch the processor cannot take is harmless",
		      "status %#x", status);
		skip("a watch that fires", "the processor implements no store watches");
		return;
	}
	check(is_stop(status, SIGTRAP, 0), "a store to the watched word stops the tracee with SIGTRAP", "status %#x",
	      status);
	end_child(pid);
}

int main(void)
{
	start();
	exec_stop();
	tiny_strace();
	refused_calls();
	peek_child_word();
	attach_kill_and_let_go();
	seized_stop_and_continue();
	tracer_outside_the_parent();
	attach_to_a_stopped_child();
	stop_and_continue_a_traced_sleeper();
	rewritten_siginfo();
	watch_registers();
	return failures ? 1 : 0;
}
