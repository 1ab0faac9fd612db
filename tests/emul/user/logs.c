/* Reading the kernel log as programs do: /dev/kmsg records with their
 * header, escapes and sequence numbers, its seek rules, a record lost to a
 * small buffer and a position lost to the ring, lines written into it;
 * klogctl's consuming read in pieces; and who may read at all, with
 * kernel.dmesg_restrict off and on. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/klog.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

static char buf[8192];

/* The next record of fd into buf: its length, or -errno. */
static long next_record(int fd, size_t room)
{
	long n = read(fd, buf, room);
	if (n < 0)
		return -errno;
	buf[n] = 0;
	return n;
}

static void say(int fd, const char *line)
{
	if (write(fd, line, strlen(line)) != (long)strlen(line))
		printf("write of \"%s\" to /dev/kmsg failed: errno %d\n", line, errno);
}

/* A record's header fields; 1 when they parse and the text after ';' is text. */
static int record_is(const char *rec, unsigned prefix, unsigned long long *seq, char mark, const char *text)
{
	unsigned p;
	unsigned long long us;
	char m;
	int off = 0;

	if (sscanf(rec, "%u,%llu,%llu,%c;%n", &p, seq, &us, &m, &off) != 4 || !off)
		return 0;
	return p == prefix && m == mark && !strcmp(rec + off, text);
}

static void records(void)
{
	unsigned long long s1 = 0, s2 = 0;
	int fd = open("/dev/kmsg", O_RDWR | O_NONBLOCK);

	if (fd < 0) {
		check(0, "open /dev/kmsg", "errno %d", errno);
		return;
	}
	check(lseek(fd, 0, SEEK_END) == 0, "kmsg seek to the end", "errno %d", errno);
	check(next_record(fd, sizeof(buf) - 1) == -EAGAIN, "kmsg at the end has nothing", "got %s", buf);
	say(fd, "<14>hello from user space\n");
	say(fd, "<12>two\nlines \\ here\n");
	check(next_record(fd, sizeof(buf) - 1) > 0 && record_is(buf, 14, &s1, '-', "hello from user space\n"),
	      "kmsg record of a written line", "got \"%s\"", buf);
	check(next_record(fd, sizeof(buf) - 1) > 0 && record_is(buf, 12, &s2, '-', "two\\x0alines \\x5c here\n"),
	      "kmsg escapes a newline and a backslash", "got \"%s\"", buf);
	check(s2 == s1 + 1, "kmsg sequence numbers follow", "%llu then %llu", s1, s2);

	say(fd, "<3>a record too long for the reader\n");
	say(fd, "<3>next\n");
	check(next_record(fd, 8) == -EINVAL, "kmsg refuses a small buffer", "got %s", buf);
	check(next_record(fd, sizeof(buf) - 1) > 0 && record_is(buf, 11, &s1, '-', "next\n"),
	      "kmsg lost the record too long", "got \"%s\"", buf);

	CHECK_ERR("kmsg seek with an offset", lseek(fd, 5, SEEK_SET), ESPIPE);
	CHECK_ERR("kmsg seek from the current position", lseek(fd, 0, SEEK_CUR), EINVAL);

	/* After a read-and-clear, SEEK_DATA starts at what came since. */
	check(klogctl(4, buf, sizeof(buf)) >= 0, "klogctl read and clear", "errno %d", errno);
	say(fd, "<6>after the clear\n");
	check(lseek(fd, 0, SEEK_DATA) == 0 && next_record(fd, sizeof(buf) - 1) > 0 &&
		      record_is(buf, 14, &s1, '-', "after the clear\n") &&
		      next_record(fd, sizeof(buf) - 1) == -EAGAIN,
	      "kmsg SEEK_DATA starts after the clear", "got \"%s\"", buf);

	/* A reader whose position the ring overwrote hears of it once, then reads on. */
	int behind = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
	lseek(behind, 0, SEEK_END);
	for (int i = 0; i < 400; i++) /* debug level: kept off the console */
		say(fd, "<7>filling the ring with a line of some sixty characters....\n");
	check(next_record(behind, sizeof(buf) - 1) == -EPIPE, "kmsg reader behind the ring gets EPIPE", "got %s", buf);
	check(next_record(behind, sizeof(buf) - 1) > 0, "kmsg reader goes on after EPIPE", "got %s", buf);
	close(behind);
	close(fd);
}

/* A reader at the end sleeps until a line comes; poll says when one is there. */
static void waiting_reader(void)
{
	unsigned long long seq;
	int status = -1;
	int fd = open("/dev/kmsg", O_RDWR);
	struct pollfd p = { .fd = fd, .events = POLLIN | POLLRDNORM };

	lseek(fd, 0, SEEK_END);
	check(poll(&p, 1, 0) == 0, "kmsg poll at the end", "revents %#x", p.revents);
	pid_t child = fork();
	if (child == 0) {
		/* A reader of its own: the parent's position stays where it was. */
		int own = open("/dev/kmsg", O_RDONLY);
		lseek(own, 0, SEEK_END);
		long n = next_record(own, sizeof(buf) - 1);
		_exit(n > 0 && record_is(buf, 15, &seq, '-', "wake up\n") ? 0 : 1);
	}
	usleep(200000);
	say(fd, "<15>wake up\n");
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "kmsg reader woken by a new record", "status %#x", status);
	check(poll(&p, 1, 0) == 1 && p.revents == (POLLIN | POLLRDNORM), "kmsg poll with a record unread",
	      "revents %#x", p.revents);
	close(fd);
}

static void consuming_read(void)
{
	int fd = open("/dev/kmsg", O_WRONLY);
	int n;

	/* What is unread from boot on, first. */
	while (klogctl(9, NULL, 0) > 0)
		klogctl(2, buf, sizeof(buf));
	say(fd, "<6>abcdef\n");
	close(fd);
	check(klogctl(9, NULL, 0) == 11, "klogctl unread size", "got %d", klogctl(9, NULL, 0));
	n = klogctl(2, buf, 4);
	check(n == 4 && !memcmp(buf, "<14>", 4), "klogctl read takes a part of a line", "got %d", n);
	n = klogctl(2, buf, sizeof(buf));
	check(n == 7 && !memcmp(buf, "abcdef\n", 7), "klogctl read returns the rest", "got %d", n);
	check(klogctl(10, NULL, 0) == 16384, "klogctl buffer size", "got %d", klogctl(10, NULL, 0));
	CHECK_ERR("klogctl console level 0", klogctl(8, NULL, 0), EINVAL);
	CHECK_ERR("klogctl console level 9", klogctl(8, NULL, 9), EINVAL);
	CHECK_ERR("klogctl action 11", klogctl(11, buf, 10), EINVAL);
}

static void set_restrict(const char *value)
{
	int fd = open("/proc/sys/kernel/dmesg_restrict", O_WRONLY);
	if (fd < 0 || write(fd, value, strlen(value)) != (long)strlen(value))
		printf("cannot set dmesg_restrict: errno %d\n", errno);
	close(fd);
}

/* In a child that became user 1000: the checks of who may read. */
static void as_user(int restricted)
{
	int status = -1;
	pid_t child = fork();

	if (child == 0) {
		failures = 0;
		if (setuid(1000))
			_exit(2);
		if (restricted) {
			CHECK_ERR("restricted: kmsg open for reading", open("/dev/kmsg", O_RDONLY), EPERM);
			CHECK_ERR("restricted: klogctl read all", klogctl(3, buf, 100), EPERM);
			CHECK_ERR("restricted: klogctl buffer size", klogctl(10, NULL, 0), EPERM);
		} else {
			check(open("/dev/kmsg", O_RDONLY) >= 0, "unrestricted: kmsg open for reading", "errno %d", errno);
			check(klogctl(3, buf, 100) > 0, "unrestricted: klogctl read all", "errno %d", errno);
			check(klogctl(10, NULL, 0) == 16384, "unrestricted: klogctl buffer size", "errno %d", errno);
		}
		CHECK_ERR("klogctl read needs the right", klogctl(2, buf, 100), EPERM);
		CHECK_ERR("klogctl clear needs the right", klogctl(5, NULL, 0), EPERM);
		_exit(failures ? 1 : 0);
	}
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, restricted ? "restricted user child" : "user child",
	      "status %#x", status);
}

int main(void)
{
	start();
	records();
	waiting_reader();
	consuming_read();
	as_user(0);
	set_restrict("1\n");
	as_user(1);
	set_restrict("0\n");
	return failures ? 1 : 0;
}
