/* epoll through the C library over pipes, a pseudo-terminal, an eventfd,
 * a signalfd and a ticking timerfd: level and edge reports, one-shot
 * re-arming, the loop refusal, a closed descriptor leaving its set, a
 * child's write ending an endless wait, and the timer's expiry counts. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "check.h"

enum { T_LEVEL = 1, T_EDGE, T_PTY, T_EVENT, T_TIMER, T_SIGNAL };

static int ep;
static struct epoll_event got[8];

static int add(int fd, unsigned events, int tag)
{
	struct epoll_event ev = { .events = events, .data.u64 = tag };

	return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
}

/* The tags of one wait, as a bit set; -1 on an error. */
static int tags(int timeout)
{
	int n = epoll_wait(ep, got, 8, timeout), i, set = 0;

	if (n < 0)
		return -1;
	for (i = 0; i < n; i++)
		set |= 1 << got[i].data.u64;
	return set;
}

static long ms_since(const struct timespec *t0)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (t.tv_sec - t0->tv_sec) * 1000 + (t.tv_nsec - t0->tv_nsec) / 1000000;
}

int main(void)
{
	int lvl[2], edge[2], efd, tfd, sfd, pty, slave, inner, t, status;
	char c, buf[64];
	pid_t child;
	sigset_t usr1;
	struct timespec t0;
	struct itimerspec its = { { 0, 10000000 }, { 0, 10000000 } };
	struct signalfd_siginfo si;
	uint64_t n, total;

	start();
	ep = epoll_create1(EPOLL_CLOEXEC);
	check(ep >= 0, "epoll create", "errno %d", errno);
	if (pipe2(lvl, O_NONBLOCK) || pipe2(edge, O_NONBLOCK))
		return 1;
	check(add(lvl[0], EPOLLIN, T_LEVEL) == 0 && add(edge[0], EPOLLIN | EPOLLET, T_EDGE) == 0, "epoll add pipes",
	      "errno %d", errno);
	check(tags(0) == 0, "epoll nothing ready", "tags %#x", tags(0));
	write(lvl[1], "a", 1);
	write(edge[1], "b", 1);
	t = tags(0);
	check(t == (1 << T_LEVEL | 1 << T_EDGE) && tags(0) == 1 << T_LEVEL, "epoll level and edge",
	      "first %#x", t);
	read(lvl[0], buf, sizeof(buf));
	write(edge[1], "b", 1);
	check(tags(0) == 1 << T_EDGE && tags(0) == 0, "epoll edge on new data", "errno %d", errno);

	/* One-shot: reported once, re-armed by a modify. */
	struct epoll_event ev = { .events = EPOLLIN | EPOLLONESHOT, .data.u64 = T_LEVEL };
	write(lvl[1], "a", 1);
	epoll_ctl(ep, EPOLL_CTL_MOD, lvl[0], &ev);
	t = tags(0);
	check(t == 1 << T_LEVEL && tags(0) == 0, "epoll one-shot reports once", "tags %#x", t);
	CHECK_ERR("epoll add twice", add(lvl[0], EPOLLIN, T_LEVEL), EEXIST);
	epoll_ctl(ep, EPOLL_CTL_MOD, lvl[0], &ev);
	check(tags(0) == 1 << T_LEVEL, "epoll one-shot re-armed", "errno %d", errno);

	/* Sets inside sets: readiness climbs, a loop is refused. */
	write(edge[1], "b", 1);
	inner = epoll_create(1);
	struct epoll_event iev = { .events = EPOLLIN, .data.u64 = 0 };
	epoll_ctl(inner, EPOLL_CTL_ADD, ep, &iev);
	check(epoll_wait(inner, got, 8, 0) == 1, "epoll nested set reports", "errno %d", errno);
	CHECK_ERR("epoll loop refused", epoll_ctl(ep, EPOLL_CTL_ADD, inner, &iev), ELOOP);
	CHECK_ERR("epoll set in itself", epoll_ctl(ep, EPOLL_CTL_ADD, ep, &iev), EINVAL);
	close(inner);
	t = tags(0);
	check(t == 1 << T_EDGE, "epoll outer set after the inner's poll", "tags %#x", t);

	/* A closed descriptor leaves the set. */
	close(lvl[0]);
	check(tags(0) == 0, "epoll closed descriptor gone", "errno %d", errno);
	CHECK_ERR("epoll delete of a closed descriptor", epoll_ctl(ep, EPOLL_CTL_DEL, lvl[0], &ev), EBADF);

	/* The pseudo-terminal's master is readable once the slave writes. */
	pty = posix_openpt(O_RDWR | O_NOCTTY);
	if (pty < 0 || grantpt(pty) || unlockpt(pty) || (slave = open(ptsname(pty), O_RDWR | O_NOCTTY)) < 0) {
		skip("epoll pty", "no pseudo-terminal");
	} else {
		add(pty, EPOLLIN, T_PTY);
		check(tags(0) == 0, "epoll pty quiet", "errno %d", errno);
		write(slave, "hi\n", 3);
		t = tags(1000);
		check(t == 1 << T_PTY, "epoll pty output", "tags %#x", t);
		read(pty, buf, sizeof(buf));
	}

	/* eventfd: readable after a write, quiet after the read. */
	efd = eventfd(0, EFD_NONBLOCK);
	add(efd, EPOLLIN, T_EVENT);
	eventfd_write(efd, 3);
	t = tags(0);
	check(t == 1 << T_EVENT && eventfd_read(efd, &n) == 0 && n == 3 && tags(0) == 0, "epoll eventfd",
	      "tags %#x", t);

	/* A child's write ends a wait without a time limit. */
	child = fork();
	if (child == 0) {
		usleep(50000);
		eventfd_write(efd, 1);
		_exit(0);
	}
	t = tags(-1);
	waitpid(child, &status, 0);
	check(t == 1 << T_EVENT, "epoll wait woken by a child", "tags %#x", t);
	eventfd_read(efd, &n);

	/* signalfd: a blocked signal makes it readable, with the sender in its record. */
	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	sigprocmask(SIG_BLOCK, &usr1, NULL);
	sfd = signalfd(-1, &usr1, SFD_NONBLOCK);
	add(sfd, EPOLLIN, T_SIGNAL);
	kill(getpid(), SIGUSR1);
	t = tags(0);
	check(t == 1 << T_SIGNAL && read(sfd, &si, sizeof(si)) == sizeof(si) && si.ssi_signo == SIGUSR1 &&
		      si.ssi_pid == (uint32_t)getpid() && si.ssi_code == SI_USER,
	      "epoll signalfd", "tags %#x signo %u pid %u", t, si.ssi_signo, si.ssi_pid);
	CHECK_ERR("signalfd short read", read(sfd, &si, sizeof(si) - 1), EINVAL);

	/* A 10 ms timer: ticks come through the set, and a read counts what passed. */
	tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
	add(tfd, EPOLLIN, T_TIMER);
	clock_gettime(CLOCK_MONOTONIC, &t0);
	timerfd_settime(tfd, 0, &its, NULL);
	total = 0;
	for (int i = 0; i < 3; i++) {
		t = tags(1000);
		if (t != 1 << T_TIMER || read(tfd, &n, sizeof(n)) != sizeof(n))
			break;
		total += n;
	}
	check(t == 1 << T_TIMER && total >= 3 && ms_since(&t0) >= 30, "epoll timerfd ticks",
	      "tags %#x total %llu after %ld ms", t, (unsigned long long)total, ms_since(&t0));
	usleep(55000);
	check(read(tfd, &n, sizeof(n)) == sizeof(n) && n >= 5 && n <= 7, "timerfd counts missed ticks",
	      "count %llu", (unsigned long long)n);
	its.it_value.tv_nsec = 0;
	timerfd_settime(tfd, 0, &its, NULL);
	timerfd_gettime(tfd, &its);
	check(its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0 && its.it_interval.tv_nsec == 10000000,
	      "timerfd disarmed", "value %ld.%09ld", (long)its.it_value.tv_sec, its.it_value.tv_nsec);

	/* The set as /proc shows it: one line per watched descriptor. */
	snprintf(buf, sizeof(buf), "/proc/self/fdinfo/%d", ep);
	char info[1024];
	read_start(buf, info, sizeof(info));
	snprintf(buf, sizeof(buf), "tfd: %8d events: %8x data: %16llx", efd, EPOLLIN | EPOLLERR | EPOLLHUP,
		 (unsigned long long)T_EVENT);
	check(strstr(info, buf) != NULL, "epoll fdinfo", "%s", info);
	(void)c;
	return failures != 0;
}
