/* Poll wake-ups: a thread polls one end of a pair (Unix sockets of the
 * three types, a pipe, TCP over loopback, a pseudo-terminal's two sides)
 * for some events while the main thread writes to, shuts down, drains or
 * closes the other; prints what poll answered, whether it woke before its
 * timeout, and what a poll a moment later shows. Run on the host and on
 * the board (tests/emul/asyncio/hunt) and compare: a wake-up the board
 * misses shows as "timed out". */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static long now_ms(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

struct job { int fd; short events; int ret, err; short revents; long ms; };
static void *poller(void *p)
{
	struct job *j = p;
	struct pollfd pf = { j->fd, j->events, 0 };
	long t = now_ms();
	j->ret = poll(&pf, 1, 1500);
	j->err = j->ret < 0 ? errno : 0;
	j->ms = now_ms() - t;
	j->revents = pf.revents;
	return NULL;
}

static void bits(char *out, short m)
{
	static const struct { short b; const char *n; } t[] = {
		{POLLIN, "IN"}, {POLLPRI, "PRI"}, {POLLOUT, "OUT"}, {POLLERR, "ERR"}, {POLLHUP, "HUP"},
		{POLLNVAL, "NVAL"}, {POLLRDNORM, "RDNORM"}, {POLLRDBAND, "RDBAND"},
		{POLLWRBAND, "WRBAND"}, {POLLRDHUP, "RDHUP"} };
	*out = 0;
	for (unsigned i = 0; i < sizeof(t) / sizeof(t[0]); i++)
		if (m & t[i].b) { if (*out) strcat(out, "|"); strcat(out, t[i].n); }
	if (!*out) strcpy(out, "0");
}

enum kind { UNIX_STREAM, UNIX_DGRAM, UNIX_SEQ, PIPE, TCP, PTY_M, PTY_S, NKINDS };
static const char *kind_name[] = { "unix-stream", "unix-dgram", "unix-seqpacket", "pipe", "tcp", "pty-master", "pty-slave" };

/* a: the polled end, b: the other. */
static int make(enum kind k, int *a, int *b)
{
	int s[2];
	switch (k) {
	case UNIX_STREAM: case UNIX_DGRAM: case UNIX_SEQ:
		if (socketpair(AF_UNIX, k == UNIX_STREAM ? SOCK_STREAM : k == UNIX_DGRAM ? SOCK_DGRAM : SOCK_SEQPACKET, 0, s)) return -1;
		*a = s[0]; *b = s[1]; return 0;
	case PIPE:
		if (pipe(s)) return -1;
		*a = s[0]; *b = s[1]; return 0;
	case TCP: {
		int l = socket(AF_INET, SOCK_STREAM, 0);
		struct sockaddr_in sa = { .sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK) };
		socklen_t len = sizeof(sa);
		if (bind(l, (void *)&sa, sizeof(sa)) || listen(l, 1) || getsockname(l, (void *)&sa, &len)) return -1;
		int c = socket(AF_INET, SOCK_STREAM, 0);
		if (connect(c, (void *)&sa, sizeof(sa))) return -1;
		*b = accept(l, NULL, NULL);
		close(l);
		*a = c; return *b < 0 ? -1 : 0;
	}
	case PTY_M: case PTY_S: {
		int m, sl;
		if (openpty(&m, &sl, NULL, NULL, NULL)) return -1;
		struct termios t;
		tcgetattr(sl, &t); cfmakeraw(&t); tcsetattr(sl, TCSANOW, &t);
		if (k == PTY_M) { *a = m; *b = sl; } else { *a = sl; *b = m; }
		return 0;
	}
	default: return -1;
	}
}

/* Fills a's sending side until it would block. */
static void fill(int a)
{
	char buf[4096] = {0};
	int fl = fcntl(a, F_GETFL);
	fcntl(a, F_SETFL, fl | O_NONBLOCK);
	for (int i = 0; i < 100000; i++)
		if (write(a, buf, sizeof(buf)) < 0) { if (write(a, buf, 1) < 0) break; }
	fcntl(a, F_SETFL, fl);
}
static void drain(int b)
{
	char buf[65536];
	int fl = fcntl(b, F_GETFL);
	fcntl(b, F_SETFL, fl | O_NONBLOCK);
	while (read(b, buf, sizeof(buf)) > 0)
		;
	fcntl(b, F_SETFL, fl);
}

enum act { WRITE, CLOSE, SHUT_WR_, SHUT_RDWR_, DRAIN, CLOSE_FULL, NACTS };
static const char *act_name[] = { "peer-writes", "peer-closes", "peer-shut-wr", "peer-shut-rdwr", "peer-drains", "peer-closes-full" };

static int is_sock(enum kind k) { return k == UNIX_STREAM || k == UNIX_DGRAM || k == UNIX_SEQ || k == TCP; }

static void one(enum kind k, enum act act, short events)
{
	int a, b;
	if ((act == SHUT_WR_ || act == SHUT_RDWR_) && !is_sock(k)) return;
	if ((act == DRAIN || act == CLOSE_FULL) && k == PIPE) return; /* a is the read end */
	if (make(k, &a, &b)) { printf("%s: cannot make\n", kind_name[k]); return; }
	if (act == DRAIN || act == CLOSE_FULL) fill(a);
	struct job j = { a, events, 0, 0, 0, 0 };
	pthread_t t;
	pthread_create(&t, NULL, poller, &j);
	usleep(300000);
	switch (act) {
	case WRITE: write(b, "x", 1); break;
	case CLOSE: case CLOSE_FULL: close(b); b = -1; break;
	case SHUT_WR_: shutdown(b, SHUT_WR); break;
	case SHUT_RDWR_: shutdown(b, SHUT_RDWR); break;
	case DRAIN: drain(b); break;
	default: break;
	}
	pthread_join(t, NULL);
	/* What the same poll shows a moment later: a first answer may be short of the final state. */
	usleep(100000);
	struct pollfd again = { a, events, 0 };
	poll(&again, 1, 0);
	char later[80];
	bits(later, again.revents);
	char ev[80], rev[80];
	bits(ev, events); bits(rev, j.revents);
	printf("%-15s %-17s events %-15s -> ret %d %-28s %-9s then %s\n", kind_name[k], act_name[act], ev, j.ret, rev,
	       j.ret < 0 ? strerror(j.err) : j.ms < 1200 ? "woken" : "timed out", later);
	close(a);
	if (b >= 0) close(b);
}

int main(void)
{
	static const short evs[] = { POLLIN, POLLOUT, 0, POLLPRI, POLLRDHUP, POLLIN | POLLOUT };
	setvbuf(stdout, NULL, _IOLBF, 0);
	for (int k = 0; k < NKINDS; k++)
		for (int a = 0; a < NACTS; a++)
			for (unsigned e = 0; e < sizeof(evs) / sizeof(evs[0]); e++) {
				/* Writable at once: nothing to wait for. */
				if ((evs[e] & POLLOUT) && a != DRAIN && a != CLOSE_FULL) continue;
				one(k, a, evs[e]);
			}
	printf("pollwake done\n");
	return 0;
}
