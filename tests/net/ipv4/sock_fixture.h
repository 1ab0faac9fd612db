/*
 * IPv4 datagram socks of a protocol made by kernel code, without a socket
 * call: the sock set up as the family's creation leaves it, then the
 * protocol's sends and receives with kernel buffers; "lo" up with
 * 127.0.0.1/8 so that what a sock sends comes back through receive.
 */
#pragma once

#include <net/icmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/ping.h>
#include <net/sock.h>
#include <qarno/delay.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include "tests/ktest/irqs_on.h"

namespace inett {

/* Interrupts on for a scope: receive and timers run while the test sleeps. */
using irqs_on = kt_irqs_on;

inline int lo_up()
{
	net_device *lo = init_net.loopback_dev;
	rtnl_lock();
	int err = (lo->flags & IFF_UP) ? 0 : dev_open(lo);
	rtnl_unlock();
	return err;
}

/* The groups that may make ping socks, for a scope. */
struct group_range {
	unsigned old[2];
	group_range(unsigned low, unsigned high)
	{
		memcpy(old, init_net.ipv4.sysctl_ping_group_range, sizeof(old));
		init_net.ipv4.sysctl_ping_group_range[0] = low;
		init_net.ipv4.sysctl_ping_group_range[1] = high;
	}
	~group_range() { memcpy(init_net.ipv4.sysctl_ping_group_range, old, sizeof(old)); }
};

/* A sock of prot as the family makes one of this type and protocol (raw: hashed, its protocol as port). */
inline sock *make(proto *prot, int type, int protocol, bool raw)
{
	sock *sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, prot);
	if (!sk)
		return nullptr;
	sock_init_data(nullptr, sk);
	sk->type = (u16)type;
	sk->protocol = (u8)protocol;
	sk->reuse = !raw;
	inet_sock *inet = inet_sk(sk);
	inet->uc_ttl = -1;
	inet->mc_ttl = 1;
	inet->mc_loop = 1;
	inet->mc_index = 0;
	inet->pmtudisc = IP_PMTUDISC_WANT;
	if (raw) {
		sk->local_port = (u16)protocol;
		inet->inet_sport = htons((u16)protocol);
		if (protocol == 255)
			inet->hdrincl = 1;
	}
	if (prot->init && prot->init(sk) != 0) {
		sk_common_release(sk);
		return nullptr;
	}
	if (raw)
		prot->hash(sk);
	return sk;
}

inline void close(sock *sk) { sk->prot->close(sk, 0); }

inline sockaddr sin(const char *addr, u16 port = 0)
{
	sockaddr sa = {};
	sa.sa_family = AF_INET;
	__be16 p = htons(port);
	__be32 a = in_aton(addr);
	memcpy(sa.sa_data, &p, 2);
	memcpy(sa.sa_data + 2, &a, 4);
	return sa;
}

/* sendmsg of len bytes at data to addr (null: the connected peer), flags in the message. */
inline int send(sock *sk, const void *data, size_t len, const sockaddr *addr, unsigned flags = 0)
{
	kernel_addr_limit k;
	iovec iov = {const_cast<void *>(data), len};
	sockaddr a = addr ? *addr : sockaddr{};
	msghdr msg = {};
	msg.msg_name = addr ? &a : nullptr;
	msg.msg_namelen = addr ? (int)sizeof(a) : 0;
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_flags = flags;
	return sk->prot->sendmsg(nullptr, sk, &msg, len);
}

/* A ping sock bound to addr, or null (the group range must let the task make one). */
inline sock *ping_at(const char *addr)
{
	sock *sk = make(&ping_prot, SOCK_DGRAM, IPPROTO_ICMP, false);
	sockaddr at = sin(addr);
	if (sk && sk->prot->bind(sk, &at, sizeof(at))) {
		close(sk);
		return nullptr;
	}
	return sk;
}

/* One echo request of 16 bytes to addr that does not block: its length or an error. */
inline int echo_request(sock *sk, const char *addr)
{
	static const u8 echo[16] = {ICMP_ECHO};
	sockaddr to = sin(addr);
	return send(sk, echo, sizeof(echo), &to, MSG_DONTWAIT);
}

/* A non-blocking recvmsg into buf: its result, the source in *from when given. */
inline int recv(sock *sk, void *buf, size_t len, int flags = 0, sockaddr *from = nullptr, unsigned *msg_flags = nullptr)
{
	kernel_addr_limit k;
	iovec iov = {buf, len};
	sockaddr a = {};
	msghdr msg = {};
	msg.msg_name = &a;
	msg.msg_namelen = sizeof(a);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	int addr_len = 0;
	int n = sk->prot->recvmsg(nullptr, sk, &msg, len, 1, flags, &addr_len);
	if (from)
		*from = a;
	if (msg_flags)
		*msg_flags = msg.msg_flags;
	return n;
}

/* Lets ms pass with interrupts on. */
inline void pass(unsigned ms)
{
	irqs_on on;
	msleep(ms);
}

/* An ICMP host redirect to gateway gw quoting a packet of proto from saddr to daddr and its first 8 bytes. */
struct quoted_redirect {
	icmphdr h;
	iphdr q;
	u8 head[8];
};

inline quoted_redirect redirect_about(u8 proto, const char *saddr, const char *daddr, const void *head8,
				      const char *gw)
{
	quoted_redirect m = {};
	m.h.type = ICMP_REDIRECT;
	m.h.code = ICMP_REDIR_HOST;
	m.h.un.gateway = in_aton(gw);
	m.q.version = 4;
	m.q.ihl = 5;
	m.q.ttl = 64;
	m.q.protocol = proto;
	m.q.tot_len = htons(28);
	m.q.saddr = in_aton(saddr);
	m.q.daddr = in_aton(daddr);
	if (head8)
		memcpy(m.head, head8, sizeof(m.head));
	m.h.checksum = csum_fold(csum_partial(&m, sizeof(m), 0));
	return m;
}

} // namespace inett
