/* Processes and descriptors: exit statuses through wait, a child killed by
 * a signal, pipes, dup2 and the signal handlers' rules. */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "check.h"

static volatile sig_atomic_t caught;

static void on_signal(int sig)
{
	caught = sig;
}

static void nap_ms(long ms)
{
	struct timespec t = { ms / 1000, (ms % 1000) * 1000000 };

	while (nanosleep(&t, &t) != 0 && errno == EINTR)
		;
}

static void exit_statuses(void)
{
	static const int codes[] = { 0, 1, 42, 255 };
	int status, i;
	pid_t child;

	for (i = 0; i < 4; i++) {
		child = fork();
		if (child == 0)
			exit(codes[i]);
		status = -1;
		pid_t got = waitpid(child, &status, 0);
		char name[32];
		snprintf(name, sizeof(name), "exit status %d", codes[i]);
		check(got == child && WIFEXITED(status) && WEXITSTATUS(status) == codes[i], name,
		      "waitpid() = %d (child %d), status %#x", got, child, status);
	}
	CHECK_ERR("wait without children", waitpid(-1, &status, 0), ECHILD);

	/* A child stopped by a signal it does not handle. */
	child = fork();
	if (child == 0) {
		for (;;)
			pause();
	}
	nap_ms(20);
	kill(child, SIGTERM);
	status = -1;
	waitpid(child, &status, 0);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM, "kill of a child",
	      "status %#x", status);

	/* WNOHANG while the child lives, then its status once killed. */
	child = fork();
	if (child == 0) {
		for (;;)
			pause();
	}
	pid_t got = waitpid(child, &status, WNOHANG);
	kill(child, SIGKILL);
	status = -1;
	pid_t after = waitpid(child, &status, 0);
	check(got == 0 && after == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
	      "WNOHANG then SIGKILL", "first %d, then %d, status %#x", got, after, status);
}

/* A child that executes busybox with arguments and an environment of its own. */
static void exec_child(void)
{
	int status = -1;
	pid_t child = fork();

	if (child == 0) {
		char *argv[] = { "sh", "-c", "[ \"$1$GREETING\" = onehello ] && exit 7", "sh", "one", NULL };
		char *envp[] = { "GREETING=hello", NULL };
		execve("/bin/busybox", argv, envp);
		_exit(99);
	}
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 7, "execve with arguments and environment",
	      "status %#x", status);
	char *none[] = { "none", NULL };
	CHECK_ERR("execve of a missing file", execve("/no/such/program", none, none), ENOENT);
	CHECK_ERR("execve of a directory", execve("/tmp", none, none), EACCES);
}

static void pipes(void)
{
	int p[2], status;
	char buf[16] = { 0 };
	ssize_t n;

	if (pipe(p) != 0) {
		check(0, "pipe", "errno %d", errno);
		return;
	}
	n = write(p[1], "hello", 5);
	ssize_t r = read(p[0], buf, sizeof(buf));
	check(n == 5 && r == 5 && !memcmp(buf, "hello", 5), "pipe round trip",
	      "wrote %zd, read %zd \"%.*s\"", n, r, (int)(r > 0 ? r : 0), buf);

	/* A child's standard output moved onto the pipe by dup2. */
	pid_t child = fork();
	if (child == 0) {
		close(p[0]);
		if (dup2(p[1], 1) != 1)
			_exit(2);
		close(p[1]);
		fputs("from child", stdout);
		_exit(0);
	}
	close(p[1]);
	size_t total = 0;
	while ((n = read(p[0], buf + total, sizeof(buf) - 1 - total)) > 0)
		total += n;
	buf[total] = 0;
	waitpid(child, &status, 0);
	check(!strcmp(buf, "from child") && n == 0, "dup2 onto stdout, then end of file",
	      "read \"%s\", last read %zd", buf, n);
	close(p[0]);

	int fd = dup2(0, 10);
	check(fd == 10 && fcntl(10, F_GETFD) == 0, "dup2 to a chosen number, close-on-exec clear",
	      "dup2() = %d, flags %d", fd, fcntl(10, F_GETFD));
	close(10);
	CHECK_ERR("dup2 from a closed descriptor", dup2(10, 11), EBADF);

	/* An empty pipe read without blocking. */
	pipe(p);
	fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
	CHECK_ERR("non-blocking read of an empty pipe", read(p[0], buf, 1), EAGAIN);
	close(p[0]);
	close(p[1]);

	/* Writing with no reader: SIGPIPE ignored gives EPIPE. */
	pipe(p);
	close(p[0]);
	signal(SIGPIPE, SIG_IGN);
	CHECK_ERR("write with no reader", write(p[1], "x", 1), EPIPE);
	signal(SIGPIPE, SIG_DFL);
	close(p[1]);
}

/* A read blocked on an empty pipe while a child signals the program and then
 * writes one byte: returns the byte with SA_RESTART, EINTR without. */
static void blocked_read(int flags, const char *name)
{
	struct sigaction sa;
	int p[2], status;
	char c = 0;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sa.sa_flags = flags;
	sigaction(SIGUSR1, &sa, NULL);
	pipe(p);
	caught = 0;
	pid_t parent = getpid(), child = fork();
	if (child == 0) {
		nap_ms(50);
		kill(parent, SIGUSR1);
		nap_ms(50);
		write(p[1], "x", 1);
		_exit(0);
	}
	errno = 0;
	ssize_t n = read(p[0], &c, 1);
	int e = errno;
	waitpid(child, &status, 0);
	if (flags & SA_RESTART)
		check(n == 1 && c == 'x' && caught == SIGUSR1, name,
		      "read() = %zd errno %d, handler saw %d", n, e, caught);
	else
		check(n == -1 && e == EINTR && caught == SIGUSR1, name,
		      "read() = %zd errno %d, handler saw %d", n, e, caught);
	close(p[0]);
	close(p[1]);
	signal(SIGUSR1, SIG_DFL);
}

static void signals(void)
{
	sigset_t set, pending;

	signal(SIGUSR1, on_signal);
	caught = 0;
	kill(getpid(), SIGUSR1);
	check(caught == SIGUSR1, "handler runs for kill of itself", "handler saw %d", caught);

	/* Blocked, the signal waits; unblocked, it is delivered. */
	sigemptyset(&set);
	sigaddset(&set, SIGUSR1);
	sigprocmask(SIG_BLOCK, &set, NULL);
	caught = 0;
	raise(SIGUSR1);
	sigpending(&pending);
	int waited = caught == 0 && sigismember(&pending, SIGUSR1);
	sigprocmask(SIG_UNBLOCK, &set, NULL);
	check(waited && caught == SIGUSR1, "blocked signal pending until unblocked",
	      "pending %d, handler saw %d", waited, caught);
	signal(SIGUSR1, SIG_DFL);

	blocked_read(SA_RESTART, "SA_RESTART resumes a blocked read");
	blocked_read(0, "no SA_RESTART: blocked read gives EINTR");

	CHECK_ERR("kill of no process", kill(32000, 0), ESRCH);
	CHECK_ERR("sigaction on SIGKILL", sigaction(SIGKILL, &(struct sigaction){ .sa_handler = on_signal }, NULL), EINVAL);
}

int main(void)
{
	start();
	exit_statuses();
	exec_child();
	pipes();
	signals();
	return failures != 0;
}
