/* Waiting: nanosleep against the monotonic clock, and select and poll on a
 * pipe. */
#include <poll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include "check.h"

/* Measures waits in nanoseconds on the monotonic clock, so changes to the wall time cannot disturb
   them. The sleeping checks cover nanosleep and its errors; the readiness checks take one pipe
   through empty, holding a byte, drained, writer closed and fully closed, each state relying on
   the one before. */
static long long now_ns(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void sleeping(void)
{
	struct timespec res, t = { 0, 50000000 };
	long long before, slept;

	check(clock_getres(CLOCK_MONOTONIC, &res) == 0 && res.tv_sec == 0 && res.tv_nsec > 0 &&
	      res.tv_nsec <= 10000000, "monotonic clock resolution", "%ld.%09ld s",
	      (long)res.tv_sec, res.tv_nsec);
	before = now_ns();
	int r = nanosleep(&t, NULL);
	slept = now_ns() - before;
	/* The lower bound is exact, as a sleep may not end early; the upper one is loose, to allow for
	   a slow machine. */
	check(r == 0 && slept >= 50000000 && slept < 1000000000LL, "nanosleep 50 ms",
	      "returned %d, monotonic clock moved %lld ns", r, slept);
	/* The nanoseconds field may be at most 999999999, so a full second there is one too many. */
	CHECK_ERR("nanosleep with too many nanoseconds",
		  nanosleep(&(struct timespec){ 0, 1000000000 }, NULL), EINVAL);
	/* Straight to the system call: the C library reads the request itself. */
	CHECK_ERR("nanosleep from an unmapped request", syscall(SYS_nanosleep, UNMAPPED, NULL), EFAULT);
}

static void readiness(void)
{
	int p[2];
	struct pollfd fds[2];
	fd_set rd, wr;
	struct timeval tv;

	pipe(p);
	fds[0] = (struct pollfd){ .fd = p[0], .events = POLLIN };
	fds[1] = (struct pollfd){ .fd = p[1], .events = POLLOUT };
	int n = poll(fds, 2, 0);
	check(n == 1 && fds[0].revents == 0 && fds[1].revents == POLLOUT, "poll on an empty pipe",
	      "poll() = %d, revents %#x %#x", n, fds[0].revents, fds[1].revents);

	long long before = now_ns();
	/* Polls the read end alone: the write end is ready and would end the wait at once. */
	n = poll(fds, 1, 30);
	long long waited = now_ns() - before;
	check(n == 0 && waited >= 30000000, "poll times out", "poll() = %d after %lld ns", n, waited);

	write(p[1], "x", 1);
	n = poll(fds, 2, 0);
	check(n == 2 && fds[0].revents == POLLIN, "poll on a pipe with data",
	      "poll() = %d, revents %#x", n, fds[0].revents);

	FD_ZERO(&rd);
	FD_ZERO(&wr);
	FD_SET(p[0], &rd);
	FD_SET(p[1], &wr);
	tv = (struct timeval){ 0, 0 };
	/* The first argument is the highest descriptor plus one, and the result counts set bits over
	   both sets, hence 2. */
	n = select(p[1] + 1, &rd, &wr, NULL, &tv);
	check(n == 2 && FD_ISSET(p[0], &rd) && FD_ISSET(p[1], &wr), "select on a pipe with data",
	      "select() = %d", n);

	char c;
	read(p[0], &c, 1);
	/* select rewrites its sets and may change the timeout, so both are filled in afresh before
	   each call. */
	FD_ZERO(&rd);
	FD_SET(p[0], &rd);
	tv = (struct timeval){ 0, 20000 };
	before = now_ns();
	n = select(p[0] + 1, &rd, NULL, NULL, &tv);
	waited = now_ns() - before;
	check(n == 0 && !FD_ISSET(p[0], &rd) && waited >= 20000000, "select times out",
	      "select() = %d after %lld ns", n, waited);

	close(p[1]);
	fds[0].revents = 0;
	n = poll(fds, 1, 0);
	/* Hang-up is reported without being asked for in events. */
	check(n == 1 && (fds[0].revents & POLLHUP), "poll sees the writer gone",
	      "poll() = %d, revents %#x", n, fds[0].revents);
	close(p[0]);

	/* The closed number is still in p[0]. poll reports it per entry and counts it as ready, while
	   select below fails as a whole. */
	fds[0] = (struct pollfd){ .fd = p[0], .events = POLLIN };
	n = poll(fds, 1, 0);
	check(n == 1 && fds[0].revents == POLLNVAL, "poll on a closed descriptor",
	      "poll() = %d, revents %#x", n, fds[0].revents);
	FD_ZERO(&rd);
	FD_SET(p[0], &rd);
	tv = (struct timeval){ 0, 0 };
	CHECK_ERR("select on a closed descriptor", select(p[0] + 1, &rd, NULL, NULL, &tv), EBADF);
	CHECK_ERR("poll from an unmapped array", poll(UNMAPPED, 1, 0), EFAULT);
}

int main(void)
{
	start();
	sleeping();
	readiness();
	return failures != 0;
}
