/* The old sysctl(2) call made as old programs made it, against the texts
 * of /proc/sys: strings, integer vectors both ways, a UUID, the names
 * that translate to nothing, and writes that carry no number. */
#include <ctype.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "check.h"

/* The call takes a single argument, the address of this block, so the order and types of the
   fields are what the kernel reads. */
struct sysctl_args {
	int *name;
	int nlen;
	void *oldval;
	size_t *oldlenp;
	void *newval;
	size_t newlen;
	unsigned long unused[4];
};

/* oldlenp works both ways: it goes in as the room at oldval and comes back as the length written,
   so callers set it before each read. Failure is -1 with errno set, as syscall() gives it. */
static long call(int *name, int nlen, void *oldval, size_t *oldlenp, void *newval, size_t newlen)
{
	struct sysctl_args a = { name, nlen, oldval, oldlenp, newval, newlen, { 0 } };

	return syscall(4153, &a);
}

/* Reads a /proc text without its final newline, so it compares equal to a value from the call. The
   test of n keeps an empty text from indexing before the buffer. */
static void text_of(const char *path, char *buf, size_t size)
{
	read_start(path, buf, size);
	size_t n = strlen(buf);
	if (n && buf[n - 1] == '\n')
		buf[n - 1] = 0;
}

static void strings(void)
{
	static const struct {
		int name[2];
		const char *path;
	} cases[] = {
		{ { 1, 1 }, "/proc/sys/kernel/ostype" },
		{ { 1, 2 }, "/proc/sys/kernel/osrelease" },
		{ { 1, 7 }, "/proc/sys/kernel/hostname" },
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char want[128], got[128];
		/* Set afresh on each pass, since the call replaces it with the length of the string it
		   returned. */
		size_t len = sizeof(got);
		/* Copied because the table is const and call() takes a plain int pointer. */
		int name[2] = { cases[i].name[0], cases[i].name[1] };

		text_of(cases[i].path, want, sizeof(want));
		/* The filler takes away any NUL that might be there by chance. The check relies on the
		   returned length instead, which must not count a terminator: a five-letter text has to
		   give 5, not 6. */
		memset(got, 'x', sizeof(got));
		long r = call(name, 2, got, &len, NULL, 0);
		char title[160];
		snprintf(title, sizeof(title), "sysctl {%d,%d} reads %s", name[0], name[1], cases[i].path);
		check(r == 0 && len == strlen(want) && !memcmp(got, want, len), title,
		      "result %ld, length %zu, '%.*s' against '%s'", r, len, (int)len, got, want);
	}
}

static void integers(void)
{
	int pid_max[] = { 1, 55 }, printk[] = { 1, 23 };
	char want[128];
	unsigned vals[8];
	/* There is room for eight numbers, yet the length must come back as 16, four values of 4 bytes
	   each. */
	size_t len = sizeof(vals);

	text_of("/proc/sys/kernel/printk", want, sizeof(want));
	long r = call(printk, 2, vals, &len, NULL, 0);
	char got[128];
	/* Rebuilt with tabs between the numbers, the form in which /proc shows them, so the two texts
	   can be compared whole. */
	snprintf(got, sizeof(got), "%u\t%u\t%u\t%u", vals[0], vals[1], vals[2], vals[3]);
	check(r == 0 && len == 16 && !strcmp(got, want), "sysctl {1,23} reads the four numbers of kernel/printk",
	      "result %ld, length %zu, '%s' against '%s'", r, len, got, want);

	text_of("/proc/sys/kernel/pid_max", want, sizeof(want));
	/* The old value must match the text read just before, and the new one must show in the text
	   read just after, which proves that one call did both. */
	unsigned old = 0, new = 4000;
	len = sizeof(old);
	r = call(pid_max, 2, &old, &len, &new, sizeof(new));
	char now[32];
	text_of("/proc/sys/kernel/pid_max", now, sizeof(now));
	check(r == 0 && len == 4 && old == strtoul(want, NULL, 10) && !strcmp(now, "4000"),
	      "sysctl {1,55} reads and writes kernel/pid_max in one call",
	      "result %ld, length %zu, old %u against '%s', now '%s'", r, len, old, want, now);
	/* Puts back the limit found at the start, so the 4000 does not outlast this test. */
	new = old;
	len = 0;
	r = call(pid_max, 2, NULL, NULL, &new, sizeof(new));
	text_of("/proc/sys/kernel/pid_max", now, sizeof(now));
	check(r == 0 && !strcmp(now, want), "sysctl {1,55} writes kernel/pid_max back",
	      "result %ld, now '%s' against '%s'", r, now, want);
}

/* The call gives the UUID as 16 raw bytes, while /proc gives text. The bytes are printed in the
   order they lie, with no swapping within groups: 12 34 56 78 at the start becomes "12345678-". */
static void uuid(void)
{
	int boot_id[] = { 1, 40, 5 };
	unsigned char b[16];
	size_t len = sizeof(b);
	char want[64], got[64];

	text_of("/proc/sys/kernel/random/boot_id", want, sizeof(want));
	long r = call(boot_id, 3, b, &len, NULL, 0);
	snprintf(got, sizeof(got),
		 "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
		 b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
	check(r == 0 && len == 16 && !strcmp(got, want), "sysctl {1,40,5} reads kernel/random/boot_id",
	      "result %ld, length %zu, %s against %s", r, len, got, want);
}

static void refused(void)
{
	/* The first two numbers of eleven are {1,1}, which strings() reads with success, and the other
	   nine are zero; so it is the longer name that must be refused. */
	int eleven[11] = { 1, 1 }, missing[] = { 1, 9999 }, dir[] = { 1 };
	char buf[64];
	size_t len = sizeof(buf);

	errno = 0;
	long r = call(eleven, 11, buf, &len, NULL, 0);
	check(r == -1 && errno == ENOTDIR, "sysctl refuses a name of 11 numbers", "result %ld, errno %d", r, errno);
	r = call(missing, 2, buf, &len, NULL, 0);
	check(r == -1 && errno == ENOTDIR, "sysctl refuses {1,9999}", "result %ld, errno %d", r, errno);
	r = call(dir, 1, buf, &len, NULL, 0);
	check(r == -1 && errno == ENOTDIR, "sysctl refuses the directory {1}", "result %ld, errno %d", r, errno);
	/* The same name gave ENOTDIR just above, so EFAULT here means the missing length pointer is
	   noticed before the name is refused. */
	r = call(dir, 1, buf, NULL, NULL, 0);
	check(r == -1 && errno == EFAULT, "sysctl refuses an old buffer without its length", "result %ld, errno %d", r,
	      errno);
}

/* Writes that carry no number, by write(2) and by a vector too short for
 * one value, leave vm/percpu_pagelist_fraction at its start-up 0 and the
 * page sets as they were. */
static void empty_writes(void)
{
	const char *path = "/proc/sys/vm/percpu_pagelist_fraction";
	int fraction[] = { 2, 30 };
	/* Two bytes where the value takes four. It is not 0, so if it were stored the text would no
	   longer read "0". */
	unsigned short half = 8;
	char now[32];

	int fd = open(path, O_WRONLY);
	/* A write of no bytes has to succeed with 0; -1 stands for a failed open as well, so that
	   fails the check too. */
	long r = fd < 0 ? -1 : write(fd, "", 0);
	if (fd >= 0)
		close(fd);
	text_of(path, now, sizeof(now));
	check(r == 0 && !strcmp(now, "0"), "an empty write to vm/percpu_pagelist_fraction stores nothing",
	      "result %ld (errno %d), now '%s'", r, errno, now);
	/* The short vector is expected to return 0 rather than an error, and only the text read
	   afterwards shows that nothing was stored. */
	r = call(fraction, 2, NULL, NULL, &half, sizeof(half));
	text_of(path, now, sizeof(now));
	check(r == 0 && !strcmp(now, "0"), "sysctl {2,30} with a two-byte value stores nothing",
	      "result %ld (errno %d), now '%s'", r, errno, now);
}

int main(void)
{
	start();
	strings();
	integers();
	uuid();
	refused();
	empty_writes();
	return failures != 0;
}
