/* The result lines every program prints: "ok NAME", "not ok NAME: why" or
 * "skip NAME: why". Output is unbuffered so that a child's and its
 * parent's lines come out in the order they were written, once each. */
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static void start(void)
{
	setvbuf(stdout, NULL, _IONBF, 0);
}

/* check(GOOD, NAME, FORMAT...): the reason is printed only on failure. */
static void check(int good, const char *name, const char *fmt, ...)
{
	va_list ap;

	if (good) {
		printf("ok %s\n", name);
		return;
	}
	failures++;
	printf("not ok %s: ", name);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
}

/* The start of a file, as much as fits with its terminating zero; empty when unreadable. */
__attribute__((unused)) static void read_start(const char *path, char *buf, size_t size)
{
	FILE *f = fopen(path, "r");
	size_t n = 0;

	buf[0] = 0;
	if (f) {
		n = fread(buf, 1, size - 1, f);
		fclose(f);
	}
	buf[n] = 0;
}

/* A field of /proc/meminfo in kB ("MemFree:"), or -1. */
__attribute__((unused)) static long meminfo(const char *field)
{
	char buf[2048], *at;

	read_start("/proc/meminfo", buf, sizeof(buf));
	at = strstr(buf, field);
	return at ? strtol(at + strlen(field), NULL, 10) : -1;
}

__attribute__((unused)) static void skip(const char *name, const char *why)
{
	printf("skip %s: %s\n", name, why);
}

/* A call that fails with the wanted error: says what came back otherwise. */
#define CHECK_ERR(name, call, err) do { \
	errno = 0; \
	long r_ = (long)(call); \
	int e_ = errno; \
	check(r_ == -1 && e_ == (err), name, "%s returned %ld, errno %d (%s), wanted errno %d", \
	      #call, r_, e_, strerror(e_), err); \
} while (0)

/* An address no program maps; read through a volatile so that the compiler
 * does not see the bad pointer. */
static volatile uintptr_t unmapped_address = 16;
#define UNMAPPED ((void *)unmapped_address)
