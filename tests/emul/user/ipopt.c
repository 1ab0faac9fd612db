/* A connection whose IP options change while it sends (tests/emul/wire.test):
 *
 *   ipopt ADDR PORT BYTES
 *
 * connects to ADDR:PORT and sends the tests' pattern (byte n is
 * (n * 131) ^ (n >> 8) ^ (n >> 16)) in three parts of BYTES each: with
 * no IP options, with eight bytes of them (seven no-operations and an
 * end of list), and with none again, each set while the part before may
 * still be queued. Prints "connected", then "mss N" (TCP_MAXSEG) before
 * each part, and "sent N" once the connection is shut down. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void die(const char *what)
{
	perror(what);
	exit(1);
}

static unsigned char buf[65536];

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: ipopt ADDR PORT BYTES\n");
		return 2;
	}
	struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[2]))};
	inet_aton(argv[1], &a.sin_addr);
	long part = atol(argv[3]);
	int s = socket(AF_INET, SOCK_STREAM, 0);
	if (s < 0 || connect(s, (struct sockaddr *)&a, sizeof(a)))
		die("connect");
	printf("connected\n");
	fflush(stdout);
	static const unsigned char nops[8] = {1, 1, 1, 1, 1, 1, 1, 0};
	static const unsigned lens[3] = {0, 8, 0};
	unsigned long off = 0;
	for (int p = 0; p < 3; p++) {
		if (p && setsockopt(s, IPPROTO_IP, IP_OPTIONS, nops, lens[p]))
			die("IP_OPTIONS");
		int mss;
		socklen_t l = sizeof(mss);
		if (getsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &mss, &l))
			die("TCP_MAXSEG");
		printf("mss %d\n", mss);
		fflush(stdout);
		for (unsigned long end = off + part; off < end;) {
			size_t n = end - off < sizeof(buf) ? end - off : sizeof(buf);
			for (size_t i = 0; i < n; i++) {
				unsigned long k = off + i;
				buf[i] = (unsigned char)((k * 131) ^ (k >> 8) ^ (k >> 16));
			}
			ssize_t r = write(s, buf, n);
			if (r <= 0)
				die("write");
			off += r;
		}
	}
	if (shutdown(s, SHUT_WR))
		die("shutdown");
	while (read(s, buf, sizeof(buf)) > 0)
		;
	printf("sent %lu\n", off);
	return 0;
}
