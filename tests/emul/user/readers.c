/* The box's side of the TCP readers test (tests/emul/tcp_readers.test):
 * connection after connection to the host's sender (tests/peers/readers-peer), the
 * stream read with a rotating mix of every way a program reads a socket
 * while a second thread or a forked child pokes at it or reads it too,
 * timer signals cut blocked calls short and, on some connections, the
 * receive buffer shrinks and grows under the stream.
 *
 * The stream is 8-byte records, a record's index and its check word, both
 * little-endian, so that any 15 bytes of it tell where they belong. With
 * one reader every byte is checked at its offset. The sender marks every
 * URG_EVERY-th byte urgent on some connections: read out of line, that byte
 * either stays in the stream or leaves it, and both continuations are
 * followed until the data picks one. With two readers each piece of what
 * a call returned is placed by its records, and no stream byte may come
 * twice.
 *
 * Usage: readers HOST PORT SECONDS SEED KB [hog]: connections of up to KB kB
 * each (at least 64) for SECONDS, the hog keeping free memory low.
 * Prints a line per connection ("conn ...") and the totals ("readers: ..."),
 * "bad ..." lines for each fault found. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef SIOCATMARK
#define SIOCATMARK 0x7307
#endif

#define URG_EVERY 262144
#define BUF (256 * 1024)
#define MAX_RUNS 131072
#define STALL_SECONDS 30

/* The board's listener: a port of each program's own, so that two can run at once. */
static int listen_port;

static uint32_t check_word(uint32_t i) { return i * 2654435761u ^ 0xa5a5a5a5u; }

static uint8_t pat(uint64_t off)
{
	uint32_t r = (uint32_t)(off >> 3), w = (off & 4) ? check_word(r) : r;
	return (uint8_t)(w >> (8 * (off & 3)));
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* xorshift: each thread and child its own. */
static uint32_t next_rand(uint32_t *s)
{
	uint32_t x = *s;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return *s = x ? x : 0x9e3779b9u;
}

static double now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static long bad_count;

static void bad(int conn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void bad(int conn, const char *fmt, ...)
{
	char line[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	__sync_fetch_and_add(&bad_count, 1);
	printf("bad conn %d: %s\n", conn, line);
}

/* Single reader: the offset of the next byte, or two while an urgent byte's fate is open. */
struct checker {
	int conn, urgent, dead;
	uint64_t off, next_urg;
	int open, alive_in, alive_out, open_len;
	uint64_t off_in, off_out;
	uint64_t skipped, kept;
};

static void feed(struct checker *c, const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n && !c->dead; i++) {
		uint8_t b = p[i];
		if (!c->open && c->urgent && c->off == c->next_urg) {
			c->open = 1;
			c->alive_in = c->alive_out = 1;
			c->off_in = c->off;
			c->off_out = c->off + 1;
			c->open_len = 0;
		}
		if (c->open) {
			if (c->alive_in && pat(c->off_in++) != b)
				c->alive_in = 0;
			if (c->alive_out && pat(c->off_out++) != b)
				c->alive_out = 0;
			c->open_len++;
			if (!c->alive_in && !c->alive_out) {
				bad(c->conn, "byte %02x after the urgent byte at %llu fits neither way", b,
				    (unsigned long long)c->off);
				c->dead = 1;
			} else if (c->alive_in != c->alive_out) {
				if (c->alive_in)
					c->kept++;
				else
					c->skipped++;
				c->off = c->alive_in ? c->off_in : c->off_out;
				c->open = 0;
				c->next_urg += URG_EVERY;
			} else if (c->open_len > 64) {
				bad(c->conn, "the urgent byte at %llu stays undecided", (unsigned long long)c->off);
				c->dead = 1;
			}
			continue;
		}
		if (pat(c->off) != b) {
			bad(c->conn, "byte %02x at %llu, %02x expected", b, (unsigned long long)c->off, pat(c->off));
			c->dead = 1;
			return;
		}
		c->off++;
	}
}

/* How many bytes a discarding read may take without reaching an urgent byte; 0 while one is open. */
static size_t skippable(const struct checker *c, size_t want)
{
	if (c->open)
		return 0;
	if (!c->urgent)
		return want;
	uint64_t room = c->next_urg - c->off;
	return room < want ? (size_t)room : want;
}

/* Two readers: the pieces each call's data is made of, kept where the helper child can write. */
struct run {
	uint32_t off, len;
};
struct shared {
	long nruns, unplaced, overflow, helper_bytes, helper_calls, stop;
	struct run runs[MAX_RUNS];
};
static struct shared *sh;

static void add_run(uint64_t off, size_t len)
{
	long i = __sync_fetch_and_add(&sh->nruns, 1);
	if (i >= MAX_RUNS) {
		sh->overflow = 1;
		return;
	}
	sh->runs[i].off = (uint32_t)off;
	sh->runs[i].len = (uint32_t)len;
}

/* Places each piece of buf by the first whole record in it, as far as the data follows. */
static void place(const uint8_t *buf, size_t n)
{
	size_t i = 0;
	while (i < n) {
		int found = 0;
		uint64_t base = 0;
		size_t at = 0;
		for (size_t a = 0; a < 8 && i + a + 8 <= n; a++) {
			uint32_t idx = le32(buf + i + a);
			if (le32(buf + i + a + 4) == check_word(idx)) {
				found = 1;
				at = i + a;
				base = (uint64_t)idx * 8;
				break;
			}
		}
		if (!found) {
			__sync_fetch_and_add(&sh->unplaced, (long)(n - i));
			return;
		}
		size_t start = at, end = at + 8;
		while (start > i && base >= at - start + 1 && pat(base - (at - start + 1)) == buf[start - 1])
			start--;
		while (end < n && pat(base + (end - at)) == buf[end])
			end++;
		if (start > i)
			__sync_fetch_and_add(&sh->unplaced, (long)(start - i));
		add_run(base - (at - start), end - start);
		i = end;
	}
}

static int cmp_run(const void *a, const void *b)
{
	const struct run *x = a, *y = b;
	return x->off < y->off ? -1 : x->off > y->off;
}

/*
 * No byte twice, none lost: pieces may overlap only by the few bytes a
 * piece's edge can match by chance, and what no piece covers below the
 * furthest one, in gaps wider than such an edge, must be no more than what
 * could not be placed.
 */
static void check_runs(int conn, long total)
{
	long n = sh->nruns < MAX_RUNS ? sh->nruns : MAX_RUNS, placed = 0;
	qsort(sh->runs, (size_t)n, sizeof(struct run), cmp_run);
	uint64_t reach = 0, gaps = 0;
	for (long i = 0; i < n; i++) {
		placed += sh->runs[i].len;
		uint64_t end = (uint64_t)sh->runs[i].off + sh->runs[i].len;
		if (i && sh->runs[i].off < reach) {
			uint64_t over = (end < reach ? end : reach) - sh->runs[i].off;
			if (over > 3)
				bad(conn, "%llu bytes at %u came twice", (unsigned long long)over, sh->runs[i].off);
		}
		if (sh->runs[i].off > reach + 3)
			gaps += sh->runs[i].off - reach;
		if (end > reach)
			reach = end;
	}
	if (sh->overflow)
		return;
	if (placed + sh->unplaced != total)
		bad(conn, "placed %ld and unplaced %ld bytes of %ld read", placed, sh->unplaced, total);
	if (gaps > (uint64_t)sh->unplaced)
		bad(conn, "%llu bytes below %llu never came", (unsigned long long)(gaps - (uint64_t)sh->unplaced),
		    (unsigned long long)reach);
}

static void on_alarm(int sig) { (void)sig; }

static void start_timer(uint32_t *rs)
{
	struct itimerval it = {{0, 1000 + next_rand(rs) % 4000}, {0, 1000 + next_rand(rs) % 4000}};
	setitimer(ITIMER_REAL, &it, NULL);
}

static void stop_timer(void)
{
	struct itimerval it = {{0, 0}, {0, 0}};
	setitimer(ITIMER_REAL, &it, NULL);
}

enum { S_READ, S_SMALL, S_PEEK, S_WAITALL, S_TRUNC, S_SPLICE, S_READV, S_POLL, S_INQ, S_LOWAT, S_RCVBUF, S_INFO,
       S_COUNT };
static const char *const style_name[S_COUNT] = {"read", "small", "peek", "waitall", "trunc", "splice",
						"readv", "poll", "inq", "lowat", "rcvbuf", "info"};
static long style_calls[S_COUNT];
static const int rcvbufs[] = {2048, 4096, 8192, 16384, 65536, 262144};

struct conn {
	int fd, id, urgent, inline_urg, dual, prune, passive, last_style;
	volatile int stop;
	uint32_t seed;
	struct checker ck;
	long reads, oob, atmark, eintr;
};

/* The helper's side: noise on the socket, or (dual) a second reader. */
static void helper_loop(struct conn *c, int fork_child)
{
	uint32_t rs = c->seed * 7 + 1;
	uint8_t *buf = malloc(16384);
	struct tcp_info ti;
	socklen_t tl;
	int v;
	if (fork_child)
		start_timer(&rs);
	while (!c->stop && !sh->stop) {
		uint32_t r = next_rand(&rs);
		switch (r % 12) {
		case 0:
			ioctl(c->fd, FIONREAD, &v);
			break;
		case 1:
			ioctl(c->fd, SIOCATMARK, &v);
			break;
		case 2:
			tl = sizeof(ti);
			getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &ti, &tl);
			break;
		case 3: {
			struct pollfd p = {c->fd, POLLIN | POLLPRI, 0};
			poll(&p, 1, (int)(r >> 8) % 3);
			break;
		}
		case 4:
			recv(c->fd, buf, 1 + (r >> 8) % 4096, MSG_PEEK | MSG_DONTWAIT);
			break;
		case 5:
			if (c->prune) {
				v = rcvbufs[(r >> 8) % 6];
				setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof(v));
			}
			break;
		case 6:
			if (c->urgent && !c->inline_urg) {
				char ch;
				recv(c->fd, &ch, 1, MSG_OOB | MSG_PEEK);
			}
			break;
		case 7:
			/* An ACK owed now, or a window held smaller for a while. */
			if ((r >> 8) % 2) {
				v = 1;
				setsockopt(c->fd, IPPROTO_TCP, TCP_QUICKACK, &v, sizeof(v));
			} else if (c->prune) {
				v = (r >> 9) % 3 ? 0 : 4096 + (int)((r >> 11) % 60000);
				setsockopt(c->fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &v, sizeof(v));
			}
			break;
		case 8: {
			/* Blocked reads of the other side time out now and then. */
			struct timeval tv = {0, (r >> 8) % 2 ? 0 : 1000 + (int)((r >> 9) % 5000)};
			setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
			break;
		}
		default:
			if (c->dual) {
				size_t want = 1 + (r >> 8) % 16384;
				int flags = (r >> 24) & 1 ? MSG_DONTWAIT : 0;
				if ((r >> 25) & 1)
					flags |= MSG_WAITALL, want = 1 + want % 3000;
				ssize_t got = recv(c->fd, buf, want, flags);
				if (got > 0) {
					place(buf, (size_t)got);
					__sync_fetch_and_add(&sh->helper_bytes, got);
					__sync_fetch_and_add(&sh->helper_calls, 1);
				} else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
					goto out;
				}
			} else {
				usleep((r >> 8) % 300);
			}
		}
	}
out:
	free(buf);
}

static void *helper_thread(void *arg)
{
	helper_loop(arg, 0);
	return NULL;
}

/* One call of the main reader in the style given: bytes it took from the stream, 0 at the end, -1 on an error to retry. */
static ssize_t read_once(struct conn *c, int style, uint8_t *buf, uint8_t *buf2, int pfd[2], uint32_t *rs)
{
	uint32_t r = next_rand(rs);
	ssize_t got;
	int v;
	size_t want;
	struct checker *ck = &c->ck;
	/* Two readers see pieces, not an order: no peeking compared, no discarding. */
	if (c->dual && (style == S_PEEK || style == S_TRUNC))
		style = S_READ;
	/* At the urgent mark a splice takes nothing: an ordinary read steps over the byte. */
	if (style == S_SPLICE && c->urgent && !c->inline_urg) {
		if (ioctl(c->fd, SIOCATMARK, &v) == 0 && v)
			style = S_SMALL;
	}
	if (style == S_TRUNC && !skippable(ck, 1))
		style = S_SMALL;
	style_calls[style]++;
	c->last_style = style;
	switch (style) {
	case S_SMALL:
		got = read(c->fd, buf, 1 + r % 16);
		break;
	case S_PEEK: {
		want = 1 + r % 8192;
		ssize_t seen = recv(c->fd, buf2, want, MSG_PEEK);
		if (seen <= 0)
			return seen < 0 ? -1 : 0;
		got = recv(c->fd, buf, (size_t)seen, 0);
		/* An urgent pointer coming meanwhile may put a skipped byte back: compare only without one. */
		if (got > 0 && !(c->urgent && !c->inline_urg) && memcmp(buf, buf2, (size_t)(got < seen ? got : seen)))
			bad(c->id, "a read after a peek of %zd at %llu differs from the peek", seen,
			    (unsigned long long)ck->off);
		break;
	}
	case S_WAITALL:
		got = recv(c->fd, buf, 1 + r % (BUF - 1), MSG_WAITALL);
		break;
	case S_TRUNC:
		want = skippable(ck, 1 + r % 32768);
		got = recv(c->fd, buf, want, MSG_TRUNC);
		if (got > 0) {
			if ((size_t)got > want)
				bad(c->id, "a discarding read of %zu took %zd", want, got);
			ck->off += (uint64_t)got;
			c->reads++;
			return got;
		}
		break;
	case S_SPLICE: {
		got = splice(c->fd, NULL, pfd[1], NULL, 1 + r % 65536, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
		if (got == 0 || (got < 0 && errno == EAGAIN)) {
			/* A full pipe or, at the mark, nothing a splice may take; at the end, the read sees it too. */
			got = read(c->fd, buf, 1 + r % 16);
			break;
		}
		if (got > 0) {
			ssize_t have = 0;
			while (have < got) {
				ssize_t n = read(pfd[0], buf + have, (size_t)(got - have));
				if (n <= 0) {
					if (n < 0 && errno == EINTR)
						continue;
					bad(c->id, "the pipe gave %zd of %zd spliced bytes", have, got);
					break;
				}
				have += n;
			}
		}
		break;
	}
	case S_READV: {
		struct iovec iov[16];
		int cnt = 1 + (int)(r % 16);
		size_t at = 0;
		for (int i = 0; i < cnt; i++) {
			size_t l = 1 + next_rand(rs) % 3000;
			iov[i].iov_base = buf + at;
			iov[i].iov_len = l;
			at += l;
		}
		got = readv(c->fd, iov, cnt);
		break;
	}
	case S_POLL: {
		struct pollfd p = {c->fd, POLLIN, 0};
		poll(&p, 1, 20);
		got = recv(c->fd, buf, 1 + r % 65536, MSG_DONTWAIT);
		break;
	}
	case S_INQ:
		if (ioctl(c->fd, FIONREAD, &v) < 0)
			return -1;
		got = read(c->fd, buf, v > 0 ? (v < BUF ? (size_t)v : BUF) : 4096);
		break;
	case S_LOWAT:
		v = 1 + (int)(r % 4096);
		setsockopt(c->fd, SOL_SOCKET, SO_RCVLOWAT, &v, sizeof(v));
		got = read(c->fd, buf, 8192);
		v = 1;
		setsockopt(c->fd, SOL_SOCKET, SO_RCVLOWAT, &v, sizeof(v));
		break;
	case S_RCVBUF:
		if (c->prune) {
			v = rcvbufs[r % 6];
			setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof(v));
		}
		got = read(c->fd, buf, 1 + (r >> 8) % 65536);
		break;
	case S_INFO: {
		struct tcp_info ti;
		socklen_t tl = sizeof(ti);
		getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &ti, &tl);
		if (ioctl(c->fd, SIOCATMARK, &v) == 0 && v)
			c->atmark++;
		if (c->urgent && !c->inline_urg) {
			uint8_t ch;
			if (recv(c->fd, &ch, 1, MSG_OOB | MSG_DONTWAIT) == 1) {
				/* The latest urgent byte the sender marked: one at an urgent offset. */
				uint64_t k0 = ck->off / URG_EVERY;
				int fits = 0;
				for (uint64_t k = k0 ? k0 - 1 : 0; k < k0 + 40 && !fits; k++)
					fits = k && pat(k * URG_EVERY - 1) == ch;
				if (!fits)
					bad(c->id, "out-of-band byte %02x near %llu is no urgent byte", ch,
					    (unsigned long long)ck->off);
				c->oob++;
			}
		}
		got = read(c->fd, buf, 1 + r % 65536);
		break;
	}
	default:
		got = read(c->fd, buf, 1 + r % 65536);
	}
	if (got < 0)
		return -1;
	if (got > 0) {
		c->reads++;
		if (c->dual)
			place(buf, (size_t)got);
		else
			feed(ck, buf, (size_t)got);
	}
	return got;
}

static int connect_to(const char *host, int port, int rcvbuf)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
	inet_pton(AF_INET, host, &a.sin_addr);
	if (rcvbuf)
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
	for (int tries = 0; tries < 50; tries++) {
		if (connect(fd, (struct sockaddr *)&a, sizeof(a)) == 0)
			return fd;
		if (errno != EINTR && errno != ECONNREFUSED && errno != ETIMEDOUT)
			break;
		if (errno != EINTR) {
			close(fd);
			usleep(100000);
			fd = socket(AF_INET, SOCK_STREAM, 0);
			if (rcvbuf)
				setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
		}
	}
	close(fd);
	return -1;
}

/* The host's connection to a listener of the board's, asked for on a connection of the board's. */
static int accept_from(const char *host, int port, int rcvbuf, int urgent, int inline_urg)
{
	int one = 1, lfd = socket(AF_INET, SOCK_STREAM, 0), fd = -1;
	struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)listen_port)};
	setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	/* What the accepted socket must have before its first segment. */
	if (rcvbuf)
		setsockopt(lfd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
	if (inline_urg)
		setsockopt(lfd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof(one));
	if (bind(lfd, (struct sockaddr *)&a, sizeof(a)) || listen(lfd, 1)) {
		close(lfd);
		return -1;
	}
	int ctl = connect_to(host, port, 0);
	unsigned char ask[3] = {urgent ? 'U' : 'N', (unsigned char)(listen_port >> 8), (unsigned char)listen_port};
	if (ctl >= 0 && write(ctl, ask, 3) == 3)
		while ((fd = accept(lfd, NULL, NULL)) < 0 && errno == EINTR)
			;
	if (ctl >= 0)
		close(ctl);
	close(lfd);
	return fd;
}

static void hog(void)
{
	/* Keeps free memory low: takes a megabyte at a time while more than 6 MB is free, gives half back below. */
	void *held[512];
	int n = 0;
	for (;;) {
		char line[128];
		long free_kb = -1;
		FILE *f = fopen("/proc/meminfo", "r");
		while (f && fgets(line, sizeof(line), f))
			if (sscanf(line, "MemFree: %ld", &free_kb) == 1)
				break;
		if (f)
			fclose(f);
		if (free_kb > 6144 && n < 512) {
			void *p = mmap(NULL, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (p != MAP_FAILED) {
				memset(p, n, 1 << 20);
				held[n++] = p;
			}
		} else if (free_kb >= 0 && free_kb < 4096) {
			while (n > 0 && n % 2)
				munmap(held[--n], 1 << 20);
			for (int k = n / 2; n > k;)
				munmap(held[--n], 1 << 20);
		}
		usleep(20000);
	}
}

int main(int argc, char **argv)
{
	if (argc < 6) {
		fprintf(stderr, "usage: readers HOST PORT SECONDS SEED KB [hog]\n");
		return 2;
	}
	setvbuf(stdout, NULL, _IOLBF, 0);
	const char *host = argv[1];
	int port = atoi(argv[2]);
	double seconds = atof(argv[3]), t0 = now();
	uint32_t rs = (uint32_t)strtoul(argv[4], NULL, 0) | 1;
	long most = atol(argv[5]) * 1024;
	listen_port = 5002 + getpid() % 1000;
	pid_t hog_pid = -1;
	if (argc > 6 && !strcmp(argv[6], "hog")) {
		hog_pid = fork();
		if (hog_pid == 0) {
			hog();
			_exit(0);
		}
	}
	struct sigaction sa = {.sa_handler = on_alarm};
	sigaction(SIGALRM, &sa, NULL);
	signal(SIGPIPE, SIG_IGN);
	sh = mmap(NULL, sizeof(*sh), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	uint8_t *buf = malloc(BUF + 65536), *buf2 = malloc(BUF);
	int pfd[2];
	if (sh == MAP_FAILED || !buf || !buf2 || pipe(pfd)) {
		printf("bad set-up: errno %d\n", errno);
		return 1;
	}
	long conns = 0, total = 0, reads = 0, oob = 0, atmark = 0, skipped = 0, kept = 0, helper = 0, stalls = 0;
	while (now() - t0 < seconds) {
		struct conn c = {.id = (int)conns, .seed = next_rand(&rs)};
		uint32_t r = next_rand(&rs);
		c.urgent = r % 3 == 0;
		c.inline_urg = c.urgent && (r >> 2) % 2;
		/* The helper: 0 none or noise only, 1 a second reader thread, 2 a forked child reading. */
		int kind = c.urgent ? 0 : (int)((r >> 3) % 4) % 3;
		c.dual = kind != 0;
		c.prune = (r >> 5) % 2;
		int rcvbuf = (r >> 6) % 4 == 0 ? rcvbufs[(r >> 8) % 6] : 0;
		long target = 65536 + (most > 65536 ? (long)(next_rand(&rs) % (uint32_t)(most - 65536)) : 0);
		/* A third of the connections the host opens towards the board's listener. */
		c.passive = (r >> 12) % 3 == 0;
		c.fd = c.passive ? accept_from(host, port, rcvbuf, c.urgent, c.inline_urg) : connect_to(host, port, rcvbuf);
		if (c.fd < 0) {
			bad(c.id, "no connection: errno %d", errno);
			break;
		}
		if (c.inline_urg) {
			int one = 1;
			setsockopt(c.fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof(one));
		}
		char mode = c.urgent ? 'u' : 'n';
		if (!c.passive && write(c.fd, &mode, 1) != 1) {
			bad(c.id, "mode not sent: errno %d", errno);
			close(c.fd);
			break;
		}
		c.ck.conn = c.id;
		c.ck.urgent = c.urgent && !c.inline_urg;
		c.ck.next_urg = URG_EVERY - 1;
		memset(sh, 0, offsetof(struct shared, runs));
		pthread_t th;
		pid_t child = -1;
		int threaded = 0;
		int helper_kind = kind ? kind : (int)((r >> 9) % 2);
		if (kind == 2) {
			child = fork();
			if (child == 0) {
				helper_loop(&c, 1);
				_exit(0);
			}
		} else if (helper_kind) {
			threaded = pthread_create(&th, NULL, helper_thread, &c) == 0;
		}
		start_timer(&rs);
		long got_total = 0;
		double last = now();
		int ended = 0;
		while (!c.ck.dead) {
			long have = got_total + (c.dual ? sh->helper_bytes : 0);
			if (have >= target)
				break;
			ssize_t got = read_once(&c, (int)(next_rand(&rs) % S_COUNT), buf, buf2, pfd, &rs);
			if (got > 0) {
				got_total += got;
				last = now();
			} else if (got == 0) {
				ended = 1 + c.last_style;
				break;
			} else if (errno == EINTR || errno == EAGAIN) {
				c.eintr += errno == EINTR;
				if (now() - last > STALL_SECONDS) {
					bad(c.id, "no data for %d s at %ld bytes", STALL_SECONDS, got_total);
					stalls++;
					break;
				}
			} else {
				bad(c.id, "read: errno %d at %ld bytes", errno, got_total);
				break;
			}
		}
		stop_timer();
		/* The end of a connection: closed with data unread (a reset), or shut first. */
		int end_style = (int)(next_rand(&rs) % 3);
		if (end_style == 1)
			shutdown(c.fd, SHUT_RD);
		else if (end_style == 2)
			shutdown(c.fd, SHUT_RDWR);
		c.stop = 1;
		sh->stop = 1;
		if (threaded)
			pthread_join(th, NULL);
		if (child > 0) {
			int st;
			while (waitpid(child, &st, 0) < 0 && errno == EINTR)
				;
		}
		close(c.fd);
		/* Drain what the pipe of an interrupted splice kept. */
		fcntl(pfd[0], F_SETFL, O_NONBLOCK);
		while (read(pfd[0], buf, BUF) > 0)
			;
		fcntl(pfd[0], F_SETFL, 0);
		long all = got_total + sh->helper_bytes;
		if (c.dual)
			check_runs(c.id, all);
		if (ended)
			bad(c.id, "the stream ended at %ld bytes, a %s call of the main reader's seeing its end",
			    all, style_name[ended - 1]);
		printf("conn %d %s%s%s %s%s rcvbuf %d end %d: %ld bytes, %ld reads, helper %ld bytes in %ld calls, "
		       "%ld unplaced, urgent kept %llu skipped %llu, oob %ld, eintr %ld\n",
		       c.id, c.urgent ? "urgent" : "plain", c.inline_urg ? "-inline" : "", c.passive ? " accepted" : "",
		       c.dual ? (child > 0 ? "fork-reader" : "thread-reader") : helper_kind ? "poker" : "alone",
		       c.prune ? " prune" : "", rcvbuf, end_style, all, c.reads, sh->helper_bytes, sh->helper_calls,
		       sh->unplaced, (unsigned long long)c.ck.kept, (unsigned long long)c.ck.skipped, c.oob, c.eintr);
		conns++;
		total += all;
		reads += c.reads + sh->helper_calls;
		oob += c.oob;
		atmark += c.atmark;
		skipped += (long)c.ck.skipped;
		kept += (long)c.ck.kept;
		helper += sh->helper_bytes;
	}
	if (hog_pid > 0) {
		kill(hog_pid, SIGKILL);
		waitpid(hog_pid, NULL, 0);
	}
	printf("styles:");
	for (int s = 0; s < S_COUNT; s++)
		printf(" %s %ld", style_name[s], style_calls[s]);
	printf("\n");
	printf("readers: %ld connections, %ld bytes, %ld reads, %ld by the second reader, urgent kept %ld skipped %ld, "
	       "oob %ld, at mark %ld, stalls %ld, bad %ld\n",
	       conns, total, reads, helper, kept, skipped, oob, atmark, stalls, bad_count);
	return bad_count != 0;
}
