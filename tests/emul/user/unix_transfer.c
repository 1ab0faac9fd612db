/*
 * Unix-domain data transfer between processes, through the C library:
 * socket pairs of both kinds, descriptors passed with SCM_RIGHTS and
 * credentials with SCM_CREDENTIALS from a child to its parent, and cycles
 * of sockets in flight that only the collector can free, whose memory
 * must come back as /proc/slabinfo and /proc/meminfo show it.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

/* Sends one byte with the given descriptors and, when creds is set, credentials. */
static ssize_t send_fds(int s, const int *fds, int n, const struct ucred *creds)
{
	char buf[CMSG_SPACE(sizeof(int) * 8) + CMSG_SPACE(sizeof(struct ucred))];
	struct iovec iov = { "x", 1 };
	struct msghdr msg = { .msg_iov = &iov, .msg_iovlen = 1, .msg_control = buf };
	struct cmsghdr *c;
	size_t len = 0;

	memset(buf, 0, sizeof(buf));
	c = (struct cmsghdr *)buf;
	if (n) {
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int) * n);
		memcpy(CMSG_DATA(c), fds, sizeof(int) * n);
		len += CMSG_SPACE(sizeof(int) * n);
		c = (struct cmsghdr *)(buf + len);
	}
	if (creds) {
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_CREDENTIALS;
		c->cmsg_len = CMSG_LEN(sizeof(*creds));
		memcpy(CMSG_DATA(c), creds, sizeof(*creds));
		len += CMSG_SPACE(sizeof(*creds));
	}
	msg.msg_controllen = len;
	return sendmsg(s, &msg, 0);
}

struct received {
	ssize_t n;
	int flags;
	int fds[8], nfds;
	int have_creds;
	struct ucred creds;
	char data[64];
};

static void recv_all(int s, struct received *r, size_t control)
{
	char buf[256];
	struct iovec iov = { r->data, sizeof(r->data) };
	struct msghdr msg = { .msg_iov = &iov, .msg_iovlen = 1, .msg_control = control ? buf : NULL,
			      .msg_controllen = control };
	struct cmsghdr *c;

	memset(r, 0, sizeof(*r));
	r->n = recvmsg(s, &msg, 0);
	r->flags = msg.msg_flags;
	if (r->n < 0)
		return;
	for (c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
			r->nfds = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
			memcpy(r->fds, CMSG_DATA(c), sizeof(int) * r->nfds);
		} else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
			r->have_creds = 1;
			memcpy(&r->creds, CMSG_DATA(c), sizeof(r->creds));
		}
	}
}

static void pairs(void)
{
	int sv[2];
	char buf[16];
	ssize_t n;

	check(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0, "stream socketpair", "errno %d", errno);
	write(sv[0], "abc", 3);
	write(sv[0], "def", 3);
	n = read(sv[1], buf, sizeof(buf));
	check(n == 6 && !memcmp(buf, "abcdef", 6), "stream socketpair joins two writes", "read %zd", n);
	close(sv[0]);
	n = read(sv[1], buf, sizeof(buf));
	check(n == 0, "stream socketpair reads end of file after the peer closed", "read %zd", n);
	signal(SIGPIPE, SIG_IGN);
	n = write(sv[1], "x", 1);
	check(n == -1 && errno == EPIPE, "stream write to a closed peer is EPIPE", "write %zd errno %d", n, errno);
	close(sv[1]);

	check(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) == 0, "datagram socketpair", "errno %d", errno);
	write(sv[0], "abc", 3);
	write(sv[0], "defgh", 5);
	n = read(sv[1], buf, sizeof(buf));
	ssize_t m = read(sv[1], buf + 8, sizeof(buf) - 8);
	check(n == 3 && m == 5 && !memcmp(buf, "abc", 3) && !memcmp(buf + 8, "defgh", 5),
	      "datagram socketpair keeps message boundaries", "reads %zd %zd", n, m);
	write(sv[0], "0123456789", 10);
	n = recv(sv[1], buf, 4, MSG_PEEK);
	m = recv(sv[1], buf, 4, MSG_TRUNC);
	check(n == 4 && m == 10 && !memcmp(buf, "0123", 4), "datagram peek, then a cut read with MSG_TRUNC",
	      "peek %zd, read %zd", n, m);
	close(sv[0]);
	close(sv[1]);

	check(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) == 0, "sequenced-packet socketpair", "errno %d", errno);
	write(sv[0], "abc", 3);
	write(sv[0], "de", 2);
	n = read(sv[1], buf, sizeof(buf));
	close(sv[0]);
	m = read(sv[1], buf, sizeof(buf));
	ssize_t e = recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT);
	check(n == 3 && m == 2 && e == 0, "sequenced-packet records, then end of file without blocking",
	      "reads %zd %zd %zd", n, m, e);
	close(sv[1]);
}

/* A child passes a file it opened and its credentials; the parent reads through the file. */
static void passing(void)
{
	int sv[2], on = 1;
	struct received r;
	pid_t child;
	char buf[16];

	socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
	setsockopt(sv[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
	child = fork();
	if (child == 0) {
		int p[2];
		struct ucred me = { getpid(), getuid(), getgid() };

		close(sv[0]);
		pipe(p);
		write(p[1], "through", 7);
		if (send_fds(sv[1], &p[0], 1, &me) != 1)
			_exit(1);
		/* Credentials with no SCM_CREDENTIALS: the receiver asked for them. */
		if (send_fds(sv[1], NULL, 0, NULL) != 1)
			_exit(2);
		_exit(0);
	}
	close(sv[1]);
	recv_all(sv[0], &r, 256);
	int n = r.nfds == 1 ? read(r.fds[0], buf, sizeof(buf)) : -1;
	check(r.n == 1 && r.nfds == 1 && n == 7 && !memcmp(buf, "through", 7),
	      "SCM_RIGHTS gives the parent the child's pipe", "got %zd bytes, %d descriptors, read %d", r.n, r.nfds, n);
	check(r.have_creds && r.creds.pid == child && r.creds.uid == getuid() && r.creds.gid == getgid(),
	      "SCM_CREDENTIALS names the child", "creds %d, pid %d uid %d gid %d", r.have_creds, r.creds.pid,
	      r.creds.uid, r.creds.gid);
	if (r.nfds)
		close(r.fds[0]);
	recv_all(sv[0], &r, 256);
	check(r.n == 1 && r.have_creds && r.creds.pid == child, "SO_PASSCRED brings credentials the child did not send",
	      "got %zd bytes, creds %d pid %d", r.n, r.have_creds, r.creds.pid);
	int status;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the passing child", "status %#x", status);

	/* Someone else's process id needs privilege: the child claims its parent's. */
	close(sv[0]);
	socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
	child = fork();
	if (child == 0) {
		struct ucred claim = { getppid(), getuid(), getgid() };

		setuid(1000);
		_exit(send_fds(sv[1], NULL, 0, &claim) == -1 && errno == EPERM ? 0 : 1);
	}
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "an unprivileged claim of another process id is EPERM",
	      "status %#x", status);

	/* Room for two of three descriptors. */
	int fds[3] = { 0, 1, 2 };
	send_fds(sv[1], fds, 3, NULL);
	recv_all(sv[0], &r, CMSG_SPACE(sizeof(int) * 2));
	check(r.nfds == 2 && (r.flags & MSG_CTRUNC), "two of three descriptors fit, with MSG_CTRUNC",
	      "%d descriptors, flags %#x", r.nfds, r.flags);
	for (int i = 0; i < r.nfds; i++)
		close(r.fds[i]);
	close(sv[0]);
	close(sv[1]);
}

/* Active objects of a slab cache, or -1. */
static long slab_active(const char *name)
{
	FILE *f = fopen("/proc/slabinfo", "r");
	char line[256];
	long active = -1;

	if (!f)
		return -1;
	while (fgets(line, sizeof(line), f)) {
		char n[64];
		long a;
		if (sscanf(line, "%63s %ld", n, &a) == 2 && !strcmp(n, name))
			active = a;
	}
	fclose(f);
	return active;
}

/*
 * Pairs each passed into the other's queue, and sockets passed into their
 * own queue, closed by the process: nothing but the collector frees them.
 */
static void cycles(void)
{
	enum { PAIRS = 200 };
	/* Freed objects the cache keeps at hand count as active: keep one at most. */
	FILE *tune = fopen("/proc/slabinfo", "w");
	if (tune) {
		fputs("UNIX 1 1 0\n", tune);
		fclose(tune);
	}
	long socks0 = slab_active("UNIX"), free0 = meminfo("MemFree:");
	int sv[2];

	for (int round = 0; round < 2; round++) {
		for (int i = 0; i < PAIRS; i++) {
			if (socketpair(AF_UNIX, round ? SOCK_DGRAM : SOCK_STREAM, 0, sv))
				break;
			/* 16 KB queued in each, so that the memory shows. */
			char big[16384] = { 0 };
			write(sv[0], big, round ? 8192 : sizeof(big));
			write(sv[1], big, round ? 8192 : sizeof(big));
			if (round) {
				/* Into its own queue. */
				send_fds(sv[1], &sv[0], 1, NULL);
			} else {
				send_fds(sv[0], &sv[0], 1, NULL);
				send_fds(sv[1], &sv[1], 1, NULL);
			}
			close(sv[0]);
			close(sv[1]);
		}
	}
	/* The last cycle waits for the next release of a Unix socket. */
	socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
	close(sv[0]);
	close(sv[1]);
	long socks_after = slab_active("UNIX");
	long free_after = meminfo("MemFree:");
	check(socks0 >= 0 && socks_after <= socks0 + 2, "the collector frees cycles of sockets in flight",
	      "UNIX active objects %ld before, %ld after", socks0, socks_after);
	/* 800 sockets' 16 KB buffers are some 12 MB: far less than that may stay. */
	check(free_after >= free0 - 2048, "the memory of the cycles comes back", "MemFree %ld kB before, %ld after",
	      free0, free_after);

	/* A socket in its own queue that a descriptor still names is not collected. */
	socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
	send_fds(sv[1], &sv[0], 1, NULL);
	int keep = dup(sv[0]);
	close(sv[0]);
	close(sv[1]); /* a collection runs */
	struct received r;
	recv_all(keep, &r, 256);
	struct stat a, b;
	int same = r.nfds == 1 && !fstat(keep, &a) && !fstat(r.fds[0], &b) && a.st_ino == b.st_ino;
	check(r.n == 1 && same, "a socket still open is not collected", "read %zd, %d descriptors", r.n, r.nfds);
	if (r.nfds)
		close(r.fds[0]);
	close(keep);
}

int main(void)
{
	start();
	pairs();
	passing();
	cycles();
	return failures ? 1 : 0;
}
