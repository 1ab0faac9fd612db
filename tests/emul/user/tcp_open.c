/* The box's end of the wire's opening-handshake checks (tests/emul/tcp_open.test
 * and the accept benchmark of tests/emul/wire/bench), one mode a run:
 *
 *   echo PORT BACKLOG COUNT        a listener with that backlog: each of COUNT
 *                                  connections is read to its end and sent
 *                                  back whole: "echoed N" each
 *   serve PORT BACKLOG QLEN COUNT  a listener with a Fast Open queue of QLEN:
 *                                  one read of each connection answered
 *                                  "got TEXT": "served TEXT" each
 *   fo-connect ADDR PORT TEXT COUNT  COUNT connections sending TEXT with
 *                                  MSG_FASTOPEN, each read to its end:
 *                                  "answer TEXT"
 *   accept PORT BACKLOG COUNT      COUNT connections accepted and closed at
 *                                  once: "accepted N in U us" on the
 *                                  monotonic clock from the first accept
 *
 * A listener prints "listening PORT" first. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifndef MSG_FASTOPEN
#define MSG_FASTOPEN 0x20000000
#endif

static void die(const char *what)
{
	perror(what);
	exit(1);
}

static int listener(int port, int backlog, int qlen)
{
	int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
	struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port)};
	if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)))
		die("socket");
	if (bind(s, (struct sockaddr *)&a, sizeof(a)))
		die("bind");
	if (qlen && setsockopt(s, IPPROTO_TCP, TCP_FASTOPEN, &qlen, sizeof(qlen)))
		die("TCP_FASTOPEN");
	if (listen(s, backlog))
		die("listen");
	printf("listening %d\n", port);
	fflush(stdout);
	return s;
}

static long long now_us(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

static char buf[65536];

int main(int argc, char **argv)
{
	if (argc == 5 && !strcmp(argv[1], "echo")) {
		int s = listener(atoi(argv[2]), atoi(argv[3]), 0);
		for (int i = atoi(argv[4]); i > 0; i--) {
			int c = accept(s, NULL, NULL);
			if (c < 0)
				die("accept");
			size_t n = 0;
			ssize_t r;
			while (n < sizeof(buf) && (r = read(c, buf + n, sizeof(buf) - n)) > 0)
				n += r;
			for (size_t off = 0; off < n; off += r)
				if ((r = write(c, buf + off, n - off)) <= 0)
					die("write");
			close(c);
			printf("echoed %zu\n", n);
			fflush(stdout);
		}
		return 0;
	}
	if (argc == 6 && !strcmp(argv[1], "serve")) {
		int s = listener(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
		for (int i = atoi(argv[5]); i > 0; i--) {
			int c = accept(s, NULL, NULL);
			if (c < 0)
				die("accept");
			ssize_t r = read(c, buf + 4, sizeof(buf) - 4);
			if (r < 0)
				die("read");
			memcpy(buf, "got ", 4);
			if (write(c, buf, r + 4) != r + 4)
				die("write");
			close(c);
			printf("served %.*s\n", (int)r, buf + 4);
			fflush(stdout);
		}
		return 0;
	}
	if (argc == 6 && !strcmp(argv[1], "fo-connect")) {
		struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[3]))};
		inet_aton(argv[2], &a.sin_addr);
		for (int i = atoi(argv[5]); i > 0; i--) {
			int c = socket(AF_INET, SOCK_STREAM, 0);
			size_t len = strlen(argv[4]);
			if (c < 0 || sendto(c, argv[4], len, MSG_FASTOPEN, (struct sockaddr *)&a, sizeof(a)) != (ssize_t)len)
				die("sendto");
			size_t n = 0;
			ssize_t r;
			while (n < sizeof(buf) - 1 && (r = read(c, buf + n, sizeof(buf) - 1 - n)) > 0)
				n += r;
			close(c);
			printf("answer %.*s\n", (int)n, buf);
			fflush(stdout);
			usleep(200000);
		}
		return 0;
	}
	if (argc == 5 && !strcmp(argv[1], "accept")) {
		int s = listener(atoi(argv[2]), atoi(argv[3]), 0), count = atoi(argv[4]);
		long long start = 0;
		for (int i = 0; i < count; i++) {
			int c = accept(s, NULL, NULL);
			if (c < 0)
				die("accept");
			if (!i)
				start = now_us();
			close(c);
		}
		printf("accepted %d in %lld us\n", count - 1, now_us() - start);
		return 0;
	}
	fprintf(stderr, "usage: tcp_open echo|serve|fo-connect|accept ...\n");
	return 2;
}
