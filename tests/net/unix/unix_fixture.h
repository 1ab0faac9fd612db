/*
 * Local sockets for the tests: descriptors made through the system calls,
 * addresses by name ('@' first for an abstract name, whose '\0'-escapes
 * are kept), the records behind a descriptor, and buffers queued on a
 * socket by hand to stand for data a peer sent.
 */
#pragma once

#include <net/af_unix.h>
#include <net/sock.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "tests/net/socket_fd.h"

namespace unixt {

struct addr {
	sockaddr_un sun;
	char spare; /* the byte past a full path that the name rules may write */
	int len;
};

/* A path name, or an abstract one when name starts with '@' (n bytes after it, when given). */
inline addr name(const char *s, int n = -1)
{
	addr a = {};
	a.sun.sun_family = AF_UNIX;
	if (s[0] == '@') {
		int k = n >= 0 ? n : (int)strlen(s + 1);
		memcpy(a.sun.sun_path + 1, s + 1, k);
		a.len = 2 + 1 + k;
	} else {
		int k = (int)strlen(s);
		memcpy(a.sun.sun_path, s, k);
		a.len = 2 + k + 1;
	}
	return a;
}

inline int make(int type) { return (int)sys_socket(AF_UNIX, type, 0); }
inline long bind(int fd, addr a) { return sys_bind(fd, reinterpret_cast<sockaddr *>(&a.sun), a.len); }
inline long connect(int fd, addr a) { return sys_connect(fd, reinterpret_cast<sockaddr *>(&a.sun), a.len); }

using sockfd::close;
using sockfd::close_all;
using sockfd::sock_of;
inline sock *sk_of(int fd) { return sock_of(fd)->sk; }

/* What getsockname (peer 0) or getpeername (peer 1) reports: the length, or an error. */
struct got_name {
	sockaddr_un sun;
	char more[8];
};
inline long getname(int fd, got_name &out, bool peer = false)
{
	memset(&out, 0x55, sizeof(out));
	int len = sizeof(out);
	auto *sa = reinterpret_cast<sockaddr *>(&out);
	long err = peer ? sys_getpeername(fd, sa, &len) : sys_getsockname(fd, sa, &len);
	return err ? err : len;
}

/* A buffer of len bytes on sk's receive queue, as if a peer had sent it. */
inline void queue_bytes(sock *sk, unsigned len)
{
	skbuff *skb = alloc_skb(len, GFP_KERNEL);
	memset(skb_put(skb, len), 'q', len);
	skb_queue_tail(&sk->receive_queue, skb);
}

/* A connected stream pair through a listener on a; the three descriptors. */
struct conn {
	int listener, client, server;
};
inline conn connected(addr a, int type = SOCK_STREAM)
{
	conn c;
	c.listener = make(type);
	bind(c.listener, a);
	sys_listen(c.listener, 4);
	c.client = make(type);
	connect(c.client, a);
	c.server = (int)sys_accept4(c.listener, nullptr, nullptr, 0);
	return c;
}

} // namespace unixt
