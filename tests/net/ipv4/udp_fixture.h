/*
 * IPv4 datagram sockets over "lo" for the tests: kernel sockets made
 * through the family's switch, bound and addressed by dotted quads, and
 * datagrams sent and read through the socket calls with their results.
 */
#pragma once

#include <net/inet_sock.h>
#include <net/udp.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/interrupt.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/uio.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"

namespace udpt {

inline sockaddr_in sin(const char *addr, u16 port)
{
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = in_aton(addr);
	return a;
}

/* "lo" up with 127.0.0.1/8, interrupts on for the test's span (packets go through NET_RX). */
struct lo_up {
	kt_irqs_on irqs;
	lo_up()
	{
		rtnl_lock();
		dev_open(init_net.loopback_dev);
		rtnl_unlock();
	}
};

inline socket *make(int type = SOCK_DGRAM, int protocol = 0, int *err = nullptr)
{
	socket *s = nullptr;
	int rc = sock_create_kern(PF_INET, type, protocol, &s);
	if (err)
		*err = rc;
	return rc ? nullptr : s;
}

inline int bind(socket *s, const char *addr, u16 port)
{
	sockaddr_in a = sin(addr, port);
	return kernel_bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
}

inline int connect(socket *s, const char *addr, u16 port)
{
	sockaddr_in a = sin(addr, port);
	return kernel_connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a), 0);
}

inline int setopt(socket *s, int level, int name, int val)
{
	return kernel_setsockopt(s, level, name, reinterpret_cast<char *>(&val), sizeof(val));
}

inline int getopt(socket *s, int level, int name, int *val)
{
	int len = sizeof(*val);
	return kernel_getsockopt(s, level, name, reinterpret_cast<char *>(val), &len);
}

/* Sends len bytes of data (a pattern when null) to addr:port, or to the peer when addr is null. */
inline int send(socket *s, const char *addr, u16 port, size_t len, unsigned flags = 0, const void *data = nullptr)
{
	static u8 pattern[65536];
	if (!data) {
		for (size_t i = 0; i < sizeof(pattern); i++)
			pattern[i] = (u8)(i * 7 + 3);
		data = pattern;
	}
	sockaddr_in a = {};
	if (addr)
		a = sin(addr, port);
	msghdr msg = {};
	msg.msg_name = addr ? &a : nullptr;
	msg.msg_namelen = addr ? sizeof(a) : 0;
	msg.msg_flags = flags;
	kvec v = {const_cast<void *>(data), len};
	return kernel_sendmsg(s, &msg, &v, 1, len);
}

struct received {
	int rc;
	unsigned flags;
	sockaddr_in from;
};

inline received recv(socket *s, void *buf, size_t len, int flags = MSG_DONTWAIT)
{
	received r = {};
	msghdr msg = {};
	msg.msg_name = &r.from;
	msg.msg_namelen = sizeof(r.from);
	kvec v = {buf, len};
	r.rc = kernel_recvmsg(s, &msg, &v, 1, len, flags);
	r.flags = msg.msg_flags;
	return r;
}

/* Lets NET_RX deliver what the loopback queued. */
inline void settle()
{
	local_bh_disable();
	local_bh_enable();
}

inline u16 local_port(socket *s) { return s->sk->local_port; }

} // namespace udpt
