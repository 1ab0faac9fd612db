/*
 * Credits the kernel's input pool with entropy (RNDADDENTROPY on
 * /dev/random) so that programs whose crypto library waits for
 * /dev/random to be readable go on: the idle emulated board never credits
 * any by itself. The bytes come from /dev/urandom; "entropy BITS" credits
 * that many bits (default 4096) and prints the pool's count after.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define RNDGETENTCNT 0x40045200
#define RNDADDENTROPY 0x80085203

/* The ioctl's record: bits credited, bytes that follow, the bytes. */
struct rand_pool_info {
	int entropy_count;
	int buf_size;
};
_Static_assert(sizeof(struct rand_pool_info) == 8, "8-byte pool record head");

int main(int argc, char **argv)
{
	int bits = argc > 1 ? atoi(argv[1]) : 4096;
	struct {
		struct rand_pool_info info;
		unsigned char bytes[512];
	} req;
	int u = open("/dev/urandom", O_RDONLY), r = open("/dev/random", O_WRONLY);
	if (u < 0 || r < 0) {
		perror("entropy: open");
		return 1;
	}
	int n = bits / 8 > (int)sizeof(req.bytes) ? (int)sizeof(req.bytes) : bits / 8;
	if (read(u, req.bytes, n) != n) {
		perror("entropy: read");
		return 1;
	}
	req.info.entropy_count = n * 8;
	req.info.buf_size = n;
	if (ioctl(r, RNDADDENTROPY, &req) < 0) {
		perror("entropy: RNDADDENTROPY");
		return 1;
	}
	int count = -1;
	ioctl(r, RNDGETENTCNT, &count);
	printf("entropy: %d\n", count);
	return 0;
}
