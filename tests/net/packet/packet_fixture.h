/*
 * Packet sockets for the tests: descriptors made through the system
 * calls, link-level and device-named addresses, integer options, a
 * non-blocking receive that keeps the address and control messages, and
 * the test card to receive frames from and send frames through.
 */
#pragma once

#include <net/scm.h>
#include <net/sock.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/errqueue.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/if_ether.h>
#include <qarno/if_packet.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "net/packet/internal.h"
#include "tests/net/test_nic.h"
#include "tests/net/socket_fd.h"

namespace pktt {

constexpr u16 ETH_P_TEST = 0x88b5, ETH_P_OTHER = 0x88b6;

inline int make(int type, u16 proto) { return (int)sys_socket(AF_PACKET, type, htons(proto)); }

using sockfd::close;
using sockfd::close_all;
using sockfd::sock_of;
inline packet_sock *po_of(int fd) { return pkt_sk(sock_of(fd)->sk); }

inline sockaddr_ll ll(int ifindex, u16 proto = 0)
{
	sockaddr_ll a = {};
	a.sll_family = AF_PACKET;
	a.sll_ifindex = ifindex;
	a.sll_protocol = htons(proto);
	return a;
}
inline long bind(int fd, sockaddr_ll a, int len = sizeof(sockaddr_ll))
{
	return sys_bind(fd, reinterpret_cast<sockaddr *>(&a), len);
}
inline long bind_spkt(int fd, const char *name, int len = 16)
{
	unsigned char a[18] = {};
	a[0] = AF_PACKET;
	memcpy(a + 2, name, strnlen(name, 14));
	return sys_bind(fd, reinterpret_cast<sockaddr *>(a), len);
}

inline long setint(int fd, int opt, int val) { return sys_setsockopt(fd, SOL_PACKET, opt, reinterpret_cast<char *>(&val), 4); }
/* The option's value, or an error (values are small and positive in these tests). */
inline long getint(int fd, int opt)
{
	int val = -1, len = 4;
	long err = sys_getsockopt(fd, SOL_PACKET, opt, reinterpret_cast<char *>(&val), &len);
	return err ? err : val;
}
inline long sock_error(int fd)
{
	int val = -1, len = 4;
	long err = sys_getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&val), &len);
	return err ? err : val;
}

/* The data of the last packet received (kernel stacks are too small for copies of it). */
inline u8 rx_data[2048];

/* One received packet: its result, its data, its address and the control messages it came with. */
struct got {
	long n;
	u8 *data;
	union {
		sockaddr_ll sll;
		u8 name[64];
	};
	int namelen;
	unsigned flags;
	bool has_aux, has_ee;
	tpacket_auxdata aux;
	sock_extended_err ee;
};
inline got recv(int fd, size_t size = 2048, unsigned flags = 0)
{
	got g;
	memset(&g, 0, sizeof(g));
	g.data = rx_data;
	memset(rx_data, 0, sizeof(rx_data));
	iovec iov = {g.data, size};
	alignas(8) unsigned char ctl[256] = {};
	msghdr m = {};
	m.msg_name = g.name;
	m.msg_namelen = sizeof(g.name);
	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	m.msg_control = ctl;
	m.msg_controllen = sizeof(ctl);
	g.n = sys_recvmsg(fd, &m, flags | MSG_DONTWAIT);
	g.namelen = m.msg_namelen;
	g.flags = m.msg_flags;
	size_t used = g.n >= 0 ? m.msg_controllen : 0;
	for (size_t off = 0; off + sizeof(cmsghdr) <= used;) {
		auto *c = reinterpret_cast<cmsghdr *>(ctl + off);
		if (c->cmsg_len < sizeof(cmsghdr))
			break;
		if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
			g.has_aux = true;
			memcpy(&g.aux, c + 1, sizeof(g.aux));
		}
		if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_TX_TIMESTAMP) {
			g.has_ee = true;
			memcpy(&g.ee, c + 1, sizeof(g.ee));
		}
		off += CMSG_ALIGN(c->cmsg_len);
	}
	return g;
}

/* A frame of len bytes (header included) received on n, as its driver hands it up. */
inline int receive(testnic::nic *n, u16 proto, unsigned len)
{
	return netif_receive_skb(testnic::rx_frame(n, proto, len));
}

/* Sends len bytes of data to ifindex with proto (raw: data is the whole frame). */
inline long send_to(int fd, int ifindex, u16 proto, const void *data, size_t len, const u8 *dest = nullptr)
{
	sockaddr_ll a = ll(ifindex, proto);
	a.sll_halen = 6;
	if (dest)
		memcpy(a.sll_addr, dest, 6);
	return sys_sendto(fd, const_cast<void *>(data), len, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&a), sizeof(a));
}

/* A card that is unregistered at the end of the scope, unless it already was. */
struct card {
	testnic::nic *n;
	explicit card(const testnic::config &cfg = {}, bool up = true) : n(testnic::add(cfg, up)) {}
	~card()
	{
		if (n)
			testnic::remove(n);
	}
	int ifindex() const { return n->dev->ifindex; }
};

inline int dev_updown(net_device *dev, bool up)
{
	rtnl_lock();
	int err = up ? dev_open(dev) : dev_close(dev);
	rtnl_unlock();
	return err;
}

} // namespace pktt
