/* Asynchronous I/O through the C library's system-call entry: the ring
 * header and its events as the program reads them from its own memory,
 * a write and a read of a file completed through the ring and collected
 * with a timeout passed on the stack, an empty wait that times out, and
 * aio-nr following the context. The records are written out here from
 * their byte layouts. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include "check.h"

enum { NR_IO_SETUP = 4241, NR_IO_DESTROY = 4242, NR_IO_GETEVENTS = 4243, NR_IO_SUBMIT = 4244 };

struct event {
	uint64_t data, obj;
	int64_t res, res2;
};

struct cb {
	uint64_t data;
	uint32_t key, reserved1;
	uint16_t opcode;
	int16_t prio;
	uint32_t fd;
	uint64_t buf, nbytes;
	int64_t offset;
	uint64_t reserved2;
	uint32_t flags, resfd;
};

static long aio_nr(void)
{
	char text[32];

	read_start("/proc/sys/fs/aio-nr", text, sizeof(text));
	return text[0] ? atol(text) : -1;
}

static long ms_since(const struct timespec *t0)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (t.tv_sec - t0->tv_sec) * 1000 + (t.tv_nsec - t0->tv_nsec) / 1000000;
}

int main(void)
{
	unsigned long ctx = 0;
	volatile uint32_t *ring;
	struct cb cbs[2] = { { 0 } };
	struct cb *list[2] = { &cbs[0], &cbs[1] };
	struct event ev[2] = { { 0 } }, in_ring;
	struct timespec wait = { 1, 0 }, t0;
	char out[16] = "through the ring", in[16] = { 0 };
	long n, before = aio_nr();
	int fd;

	start();
	check(sizeof(struct cb) == 64 && sizeof(struct event) == 32, "aio record sizes", "%u %u",
	      (unsigned)sizeof(struct cb), (unsigned)sizeof(struct event));
	check(syscall(NR_IO_SETUP, 1, &ctx) == 0 && ctx, "aio io_setup", "errno %d", errno);
	ring = (volatile uint32_t *)ctx;
	check(ring[0] == ctx && ring[1] == 127 && ring[2] == 0 && ring[3] == 0 && ring[4] == 0xa10a10a1 &&
		      ring[5] == 1 && ring[6] == 0 && ring[7] == 32,
	      "aio ring header", "%#x %u %u %u %#x %u %u %u", ring[0], ring[1], ring[2], ring[3], ring[4], ring[5],
	      ring[6], ring[7]);
	check(aio_nr() == before + 1, "aio aio-nr with a context", "%ld then %ld", before, aio_nr());

	fd = open("/aio.dat", O_RDWR | O_CREAT | O_TRUNC, 0600);
	cbs[0].opcode = 1; /* write */
	cbs[0].fd = fd;
	cbs[0].buf = (uintptr_t)out;
	cbs[0].nbytes = sizeof(out);
	cbs[0].offset = 4096;
	cbs[0].data = 0x1122334455667788ull;
	cbs[1] = cbs[0];
	cbs[1].opcode = 0; /* read */
	cbs[1].buf = (uintptr_t)in;
	cbs[1].data = 2;
	check(syscall(NR_IO_SUBMIT, ctx, 1, &list[0]) == 1 && syscall(NR_IO_SUBMIT, ctx, 1, &list[1]) == 1,
	      "aio io_submit", "errno %d", errno);
	/* Both done: the tail moved, the first slot after the header holds the write's event. */
	in_ring = *(volatile struct event *)(ctx + 32);
	check(ring[3] == 2 && in_ring.data == cbs[0].data && in_ring.obj == (uintptr_t)&cbs[0] &&
		      in_ring.res == sizeof(out),
	      "aio event in the ring", "tail %u data %#llx res %lld", ring[3], (unsigned long long)in_ring.data,
	      (long long)in_ring.res);
	n = syscall(NR_IO_GETEVENTS, ctx, 2, 2, ev, &wait);
	check(n == 2 && ev[0].data == cbs[0].data && ev[1].data == 2 && ev[1].res == sizeof(in) && ring[2] == 2 &&
		      memcmp(in, out, sizeof(in)) == 0,
	      "aio io_getevents", "n %ld head %u res %lld", n, ring[2], (long long)ev[1].res);

	wait.tv_sec = 0;
	wait.tv_nsec = 30 * 1000000;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	n = syscall(NR_IO_GETEVENTS, ctx, 1, 1, ev, &wait);
	/* The timer counts whole ticks (1 ms) from the one the wait began in, so it may end up to a tick early. */
	check(n == 0 && ms_since(&t0) >= 29, "aio io_getevents timeout", "n %ld after %ld ms", n, ms_since(&t0));

	check(syscall(NR_IO_DESTROY, ctx) == 0 && aio_nr() == before, "aio io_destroy", "aio-nr %ld", aio_nr());
	close(fd);
	unlink("/aio.dat");
	return failures != 0;
}
