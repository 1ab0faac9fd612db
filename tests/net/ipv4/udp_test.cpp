/*
 * UDP over "lo" through the IPv4 family's socket calls: the switch,
 * binding and its conflicts, ephemeral ports, sends corked and not and
 * their limits, sends and connects that wait for IPsec states, connected
 * sockets, reads with truncation and bad checksums, the lookup tables
 * (primary and secondary, shared ports),
 * broadcast to many members, UDP-Lite coverage, /proc/net/udp, and the
 * destructor's refusal of a socket still in use.
 */
#include <net/icmp.h>
#include <net/inet6_hashtables.h>
#include <net/ip.h>
#include <net/ping.h>
#include <net/route.h>
#include <qarno/errqueue.h>
#include <qarno/ip_sockopt.h>
#include <qarno/capability.h>
#include <qarno/slab.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/file.h>
#include <qarno/poll.h>
#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <net/snmp.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/udp_fixture.h"
#include "tests/init/boot_option.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/icmp_recorder.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"
#include "tests/ktest/log_text.h"
#include "tests/net/xfrm/xfrm_fixture.h"

using namespace udpt;

namespace {

u8 buf[65536];

unsigned long udp_stat(udp_mib f) { return init_net.ipv4.mib.udp[u8(f)]; }

constexpr const char *RESERVED = "/proc/sys/net/ipv4/ip_local_reserved_ports", *UDP_MEM = "/proc/sys/net/ipv4/udp_mem",
		     *RMEM_MIN = "/proc/sys/net/ipv4/udp_rmem_min", *WMEM_MIN = "/proc/sys/net/ipv4/udp_wmem_min";

/* Frees sockets at the end of a test. */
struct socks {
	socket *s[128] = {};
	int n = 0;
	socket *add(socket *x)
	{
		s[n++] = x;
		return x;
	}
	~socks()
	{
		while (n)
			sock_release(s[--n]);
	}
};

} // namespace

KTEST(udp, the_switch_picks_the_transport_by_type_and_protocol)
{
	lo_up up;
	socks k;
	int err;
	socket *s = k.add(make(SOCK_DGRAM, 0, &err));
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(s->sk->prot, &udp_prot);
	KT_EXPECT_EQ(s->sk->protocol, IPPROTO_UDP);
	KT_EXPECT_EQ(s->state, SS_UNCONNECTED);
	KT_EXPECT_EQ(s->ops, &inet_dgram_ops);
	socket *lite = k.add(make(SOCK_DGRAM, IPPROTO_UDPLITE));
	KT_ASSERT_NOT_NULL(lite);
	KT_EXPECT_EQ(lite->sk->prot, &udplite_prot);
	KT_EXPECT_TRUE(udp_is_lite(lite->sk));
	/* No entry of type 5 at all, and no raw entry that matches protocol 0. */
	KT_EXPECT_NULL(make(5, 0, &err));
	KT_EXPECT_EQ(err, -ESOCKTNOSUPPORT);
	KT_EXPECT_NULL(make(SOCK_RAW, 0, &err));
	KT_EXPECT_EQ(err, -EPROTONOSUPPORT);
	KT_EXPECT_NULL(make(SOCK_DGRAM, 50, &err));
	KT_EXPECT_EQ(err, -EPROTONOSUPPORT);

	/* A permanent entry is never overridden; a new protocol is found after the permanent ones. */
	static proto other;
	other = udp_prot;
	static protosw_entry over = {.type = SOCK_DGRAM, .protocol = IPPROTO_UDP, .prot = &other, .ops = &inet_dgram_ops};
	static protosw_entry fifty = {.type = SOCK_DGRAM, .protocol = 50, .prot = &other, .ops = &inet_dgram_ops};
	u64 mark = ring_mark();
	inet_register_protosw(&over);
	KT_EXPECT_TRUE(ring_logged_since(mark, "IPv4: Attempt to override permanent protocol 17\n"));
	inet_register_protosw(&fifty);
	socket *u = k.add(make(SOCK_DGRAM, IPPROTO_UDP));
	KT_ASSERT_NOT_NULL(u);
	KT_EXPECT_EQ(u->sk->prot, &udp_prot);
	socket *f = k.add(make(SOCK_DGRAM, 50));
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(f->sk->prot, &other);
	/* Protocol 0 still takes the first entry, UDP. */
	socket *z = k.add(make(SOCK_DGRAM, 0));
	KT_EXPECT_EQ(z->sk->prot, &udp_prot);
	inet_unregister_protosw(&fifty);
	KT_EXPECT_NULL(make(SOCK_DGRAM, 50, &err));
	KT_EXPECT_EQ(err, -EPROTONOSUPPORT);

	/*
	 * A wildcard entry goes after UDP and UDP-Lite but before ping: it
	 * takes protocol 1 from ping and leaves 17 and 136 to theirs.
	 */
	static protosw_entry any = {.type = SOCK_DGRAM, .protocol = 0, .prot = &other, .ops = &inet_dgram_ops};
	inet_register_protosw(&any);
	static const struct {
		int protocol;
		const proto *prot;
	} order[] = {{IPPROTO_UDP, &udp_prot}, {IPPROTO_UDPLITE, &udplite_prot}, {IPPROTO_ICMP, &other}, {0, &udp_prot}};
	for (const auto &o : order) {
		socket *w = k.add(make(SOCK_DGRAM, o.protocol));
		KT_ASSERT_NOT_NULL(w);
		KT_EXPECT_EQ(w->sk->prot, o.prot);
	}
	inet_unregister_protosw(&any);
	/* Protocol 1 is ping's again: its group check refuses this task. */
	KT_EXPECT_NULL(make(SOCK_DGRAM, IPPROTO_ICMP, &err));
	KT_EXPECT_EQ(err, -EACCES);

	/* Refusals: a type past the switch, and taking out a permanent entry. */
	static protosw_entry bad = {.type = SOCK_MAX, .protocol = 99, .prot = &other, .ops = &inet_dgram_ops};
	static protosw_entry perm = {.type = SOCK_DGRAM, .protocol = 98, .prot = &other, .ops = &inet_dgram_ops,
				     .flags = INET_PROTOSW_PERMANENT};
	mark = ring_mark();
	inet_register_protosw(&bad);
	KT_EXPECT_TRUE(ring_logged_since(mark, "IPv4: Ignoring attempt to register invalid socket type 11\n"));
	mark = ring_mark();
	inet_unregister_protosw(&perm);
	KT_EXPECT_TRUE(ring_logged_since(mark, "IPv4: Attempt to unregister permanent protocol 98\n"));
}

/* The destructor of a socket still in use logs and frees nothing of it. */
KTEST(udp, the_destructor_refuses_a_live_socket)
{
	lo_up up;
	socks k;
	socket *s = k.add(make(SOCK_STREAM));
	KT_ASSERT_NOT_NULL(s);
	::sock *sk = s->sk;
	auto *opt = static_cast<ip_options_rec *>(kmalloc(sizeof(ip_options_rec) + 40, GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(opt);
	inet_sk(sk)->inet_opt = opt;
	char text[96];
	static const struct {
		int state;
		const char *fmt;
	} cases[] = {
		{TCP_ESTABLISHED, "IPv4: Attempt to release TCP socket in state 1 %p\n"},
		{TCP_LISTEN, "IPv4: Attempt to release TCP socket in state 10 %p\n"},
		{TCP_CLOSE, "IPv4: Attempt to release alive inet socket %p\n"},
	};
	for (const auto &c : cases) {
		sk->state = (u8)c.state;
		u64 mark = ring_mark();
		inet_sock_destruct(sk);
		snprintf(text, sizeof(text), c.fmt, sk);
		KT_EXPECT_TRUE(ring_logged_since(mark, text));
		KT_EXPECT_EQ(inet_sk(sk)->inet_opt, opt);
	}
	sk->state = TCP_CLOSE;
	/* The release frees the options through the destructor. */
}

KTEST(udp, a_datagram_goes_from_socket_to_socket_with_its_source)
{
	lo_up up;
	socks k;
	socket *rx = k.add(make()), *tx = k.add(make());
	KT_ASSERT_EQ(bind(rx, "127.0.0.1", 4000), 0);
	unsigned long out = udp_stat(udp_mib::OutDatagrams), in = udp_stat(udp_mib::InDatagrams);
	/* An unbound sender is bound to an ephemeral port by its first send. */
	KT_EXPECT_EQ(local_port(tx), 0);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4000, 100), 100);
	u16 port = local_port(tx);
	int low, high;
	inet_get_local_port_range(&low, &high);
	KT_EXPECT_GE(port, low);
	KT_EXPECT_LE(port, high);
	settle();
	received r = recv(rx, buf, sizeof(buf));
	KT_ASSERT_EQ(r.rc, 100);
	for (int i = 0; i < 100; i++)
		KT_ASSERT_EQ(buf[i], (u8)(i * 7 + 3));
	KT_EXPECT_EQ(r.from.sin_family, AF_INET);
	KT_EXPECT_EQ(ntohs(r.from.sin_port), port);
	KT_EXPECT_EQ(r.from.sin_addr.s_addr, in_aton("127.0.0.1"));
	KT_EXPECT_EQ(udp_stat(udp_mib::OutDatagrams), out + 1);
	KT_EXPECT_EQ(udp_stat(udp_mib::InDatagrams), in + 1);

	/* Names: the bound address and port; no peer until connected. */
	sockaddr_in name = {};
	int len = 0;
	KT_EXPECT_EQ(kernel_getsockname(rx, reinterpret_cast<sockaddr *>(&name), &len), 0);
	KT_EXPECT_EQ(len, 16);
	KT_EXPECT_EQ(ntohs(name.sin_port), 4000);
	KT_EXPECT_EQ(name.sin_addr.s_addr, in_aton("127.0.0.1"));
	KT_EXPECT_EQ(kernel_getpeername(rx, reinterpret_cast<sockaddr *>(&name), &len), -ENOTCONN);
	/* Nothing more queued: a non-blocking read answers -EAGAIN. */
	KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, -EAGAIN);
}

KTEST(udp, bind_checks_and_conflicts)
{
	lo_up up;
	socks k;
	socket *a = k.add(make()), *b = k.add(make()), *c = k.add(make());
	KT_EXPECT_EQ(bind(a, "10.1.2.3", 4001), -EADDRNOTAVAIL);
	sockaddr_in bad = sin("127.0.0.1", 4001);
	KT_EXPECT_EQ(kernel_bind(a, reinterpret_cast<sockaddr *>(&bad), 15), -EINVAL);
	bad.sin_family = AF_UNIX;
	KT_EXPECT_EQ(kernel_bind(a, reinterpret_cast<sockaddr *>(&bad), 16), -EAFNOSUPPORT);
	KT_EXPECT_EQ(bind(a, "0.0.0.0", 4001), 0);
	KT_EXPECT_EQ(bind(a, "0.0.0.0", 4002), -EINVAL);
	/* A specific address on the wildcard's port conflicts unless both reuse. */
	KT_EXPECT_EQ(bind(b, "127.0.0.1", 4001), -EADDRINUSE);
	KT_EXPECT_EQ(b->sk->local_addr, 0u);
	KT_EXPECT_EQ(inet_sk(b->sk)->inet_saddr, 0u);
	KT_EXPECT_EQ(local_port(b), 0);
	KT_EXPECT_EQ(setopt(c, SOL_SOCKET, SO_REUSEADDR, 1), 0);
	KT_EXPECT_EQ(bind(c, "127.0.0.1", 4001), -EADDRINUSE);
	socket *d = k.add(make()), *e = k.add(make());
	setopt(d, SOL_SOCKET, SO_REUSEADDR, 1);
	setopt(e, SOL_SOCKET, SO_REUSEADDR, 1);
	KT_EXPECT_EQ(bind(d, "0.0.0.0", 4003), 0);
	KT_EXPECT_EQ(bind(e, "127.0.0.1", 4003), 0);
	/* The datagram to the specific address scores higher for the specific socket. */
	socket *tx = k.add(make());
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4003, 5), 5);
	settle();
	KT_EXPECT_EQ(recv(e, buf, sizeof(buf)).rc, 5);
	KT_EXPECT_EQ(recv(d, buf, sizeof(buf)).rc, -EAGAIN);
	/* Port 0 takes an ephemeral port; the bound-port lock is left unset. */
	socket *f = k.add(make());
	KT_EXPECT_EQ(bind(f, "127.0.0.1", 0), 0);
	KT_EXPECT_NE(local_port(f), 0);
	KT_EXPECT_EQ(f->sk->userlocks & SOCK_BINDPORT_LOCK, 0u);
	KT_EXPECT_EQ(f->sk->userlocks & SOCK_BINDADDR_LOCK, SOCK_BINDADDR_LOCK);
}

/* Who may bind where: privileged ports, foreign addresses and the ways to allow them, broadcast. */
KTEST(udp, bind_needs_the_privilege_for_low_ports_and_a_local_address_unless_allowed)
{
	lo_up up;
	enum allow { NONE, CAPLESS, NONLOCAL, FREEBIND, TRANSPARENT };
	static const struct {
		const char *addr;
		u16 port;
		allow how;
		int rc;
		bool saddr_kept; /* source address equals the bound address after success */
	} cases[] = {
		{"127.0.0.1", 1023, CAPLESS, -EACCES, false},
		{"127.0.0.1", 1, CAPLESS, -EACCES, false},
		{"127.0.0.1", 1024, CAPLESS, 0, true},
		{"127.0.0.1", 0, CAPLESS, 0, true},
		{"127.0.0.1", 1023, NONE, 0, true},
		/* The address check comes before the port's. */
		{"10.1.2.3", 1023, CAPLESS, -EADDRNOTAVAIL, false},
		{"10.1.2.3", 4100, NONE, -EADDRNOTAVAIL, false},
		{"10.1.2.3", 4101, NONLOCAL, 0, true},
		{"10.1.2.3", 4102, FREEBIND, 0, true},
		{"10.1.2.3", 4103, TRANSPARENT, 0, true},
		/* Broadcast and multicast bind, but the source is chosen per route. */
		{"127.255.255.255", 4104, NONE, 0, false},
		{"239.1.2.9", 4105, NONE, 0, false},
	};
	for (const auto &c : cases) {
		socks k;
		socket *s = k.add(make());
		kernel_cap_t saved = test_cred().cap_effective;
		if (c.how == CAPLESS)
			test_cred().cap_effective.cap[0] &= ~(1u << CAP_NET_BIND_SERVICE);
		if (c.how == NONLOCAL)
			sysctl_ip_nonlocal_bind = 1;
		if (c.how == FREEBIND)
			KT_EXPECT_EQ(setopt(s, SOL_IP, IP_FREEBIND, 1), 0);
		if (c.how == TRANSPARENT)
			KT_EXPECT_EQ(setopt(s, SOL_IP, IP_TRANSPARENT, 1), 0);
		int rc = bind(s, c.addr, c.port);
		test_cred().cap_effective = saved;
		sysctl_ip_nonlocal_bind = 0;
		KT_EXPECT_EQ(rc, c.rc);
		if (rc == 0) {
			KT_EXPECT_EQ(s->sk->local_addr, in_aton(c.addr));
			KT_EXPECT_EQ(inet_sk(s->sk)->inet_saddr, c.saddr_kept ? in_aton(c.addr) : 0u);
		} else {
			KT_EXPECT_EQ(local_port(s), 0);
		}
		if (rc != c.rc)
			printk(KERN_INFO "case: %s:%u allowed by %d\n", c.addr, c.port, (int)c.how);
	}
}

KTEST(udp, reserved_ports_are_never_ephemeral_and_an_exhausted_range_fails)
{
	lo_up up;
	socks k;
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	int low, high;
	inet_get_local_port_range(&low, &high);
	/* Reserve every port of the range but one. */
	int keep = low + (high - low) / 2;
	char list[32];
	snprintf(list, sizeof(list), "%d-%d,%d-%d\n", low, keep - 1, keep + 1, high);
	KT_ASSERT_EQ(sysfst::write_file(RESERVED, list), (long)strlen(list));
	socket *a = k.add(make()), *b = k.add(make());
	KT_EXPECT_EQ(send(a, "127.0.0.1", 4010, 1), 1);
	KT_EXPECT_EQ(local_port(a), keep);
	KT_EXPECT_EQ(send(b, "127.0.0.1", 4010, 1), -EAGAIN);
	/* A reserved port can still be bound by name. */
	KT_EXPECT_EQ(bind(b, "127.0.0.1", (u16)low), 0);
	KT_EXPECT_EQ(sysfst::write_file(RESERVED, "\n"), 1l);
}

KTEST(udp, the_memory_pool_and_the_per_socket_minimums_decide_what_is_charged)
{
	lo_up up;
	socks k;
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	char saved[64];
	KT_ASSERT_GT(proct::read_file(UDP_MEM, saved, sizeof(saved)), 0l);
	socket *rx = k.add(make()), *tx = k.add(make());
	KT_ASSERT_EQ(bind(rx, "127.0.0.1", 4050), 0);
	setopt(rx, SOL_SOCKET, SO_RCVBUF, 1 << 20);

	/* Past the pool's high mark nothing is queued. */
	KT_ASSERT_GT(sysfst::write_file(UDP_MEM, "0 0 0\n"), 0l);
	unsigned long inerr = udp_stat(udp_mib::InErrors);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4050, 3000), 3000);
	settle();
	KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, -EAGAIN);
	KT_EXPECT_EQ(udp_stat(udp_mib::InErrors), inerr + 1);

	/* Above the low mark, without pressure to fall back on, a socket gets only its minimum. */
	KT_ASSERT_GT(sysfst::write_file(UDP_MEM, "0 0 1000000\n"), 0l);
	static const struct {
		const char *rmem_min;
		int second; /* what the second read gives */
	} cases[] = {{"1\n", -EAGAIN}, {"65536\n", 3000}};
	for (const auto &c : cases) {
		KT_ASSERT_GT(sysfst::write_file(RMEM_MIN, c.rmem_min), 0l);
		KT_EXPECT_EQ(send(tx, "127.0.0.1", 4050, 3000), 3000);
		KT_EXPECT_EQ(send(tx, "127.0.0.1", 4050, 3000), 3000);
		settle();
		KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, 3000);
		KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, c.second);
		KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, -EAGAIN);
	}

	/* Sending: the same guarantee below udp_wmem_min, for a socket holding a buffer. */
	sock *sk = tx->sk;
	skbuff *held = alloc_skb(2000, GFP_KERNEL);
	skb_set_owner_w(held, sk);
	static const struct {
		const char *wmem_min;
		int granted;
	} sends[] = {{"1\n", 0}, {"65536\n", 1}};
	for (const auto &c : sends) {
		KT_ASSERT_GT(sysfst::write_file(WMEM_MIN, c.wmem_min), 0l);
		KT_EXPECT_EQ(__sk_mem_schedule(sk, 1000, SK_MEM_SEND), c.granted);
		__sk_mem_reclaim(sk);
	}
	kfree_skb(held);

	sysfst::write_file(UDP_MEM, saved);
	sysfst::write_file(RMEM_MIN, "4096\n");
	sysfst::write_file(WMEM_MIN, "4096\n");
}

KTEST(udp, send_limits_and_corking)
{
	lo_up up;
	socks k;
	socket *rx = k.add(make()), *tx = k.add(make());
	KT_ASSERT_EQ(bind(rx, "127.0.0.1", 4020), 0);
	setopt(rx, SOL_SOCKET, SO_RCVBUF, 1 << 20);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4020, 65536), -EMSGSIZE);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4020, 65508), -EMSGSIZE);
	/* A socket that takes errors also finds the refusal on its queue, with the route's MTU. */
	inet_sk(tx->sk)->recverr = 1;
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4020, 65508), -EMSGSIZE);
	inet_sk(tx->sk)->recverr = 0;
	skbuff *e = skb_dequeue(&tx->sk->error_queue);
	KT_ASSERT_NOT_NULL(e);
	KT_EXPECT_EQ(SKB_EXT_ERR(e)->ee.ee_errno, (u32)EMSGSIZE);
	KT_EXPECT_EQ(SKB_EXT_ERR(e)->ee.ee_origin, SO_EE_ORIGIN_LOCAL);
	KT_EXPECT_EQ(SKB_EXT_ERR(e)->ee.ee_info, 65520u); /* the route's MTU: "lo"'s 65536 held to 65520 */
	kfree_skb(e);
	/* 65507 bytes fit a datagram; over "lo" (MTU 65520) it leaves in fragments and arrives whole. */
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4020, 65507), 65507);
	settle();
	received big = recv(rx, buf, sizeof(buf));
	KT_EXPECT_EQ(big.rc, 65507);
	KT_EXPECT_EQ(buf[65506], (u8)(65506 * 7 + 3));
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4020, 1, MSG_OOB), -EOPNOTSUPP);
	KT_EXPECT_EQ(send(tx, nullptr, 0, 1), -EDESTADDRREQ);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 0, 1), -EINVAL);

	/* MSG_MORE then a plain send: one datagram with both payloads. */
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4020, 30, MSG_MORE, "first part of the datagram...."), 30);
	settle();
	KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, -EAGAIN);
	KT_EXPECT_EQ(send(tx, nullptr, 0, 6, 0, "second"), 6);
	settle();
	received r = recv(rx, buf, sizeof(buf));
	KT_ASSERT_EQ(r.rc, 36);
	KT_EXPECT_MEMEQ(buf, "first part of the datagram....second", 36);
	/* The second piece went into page fragments ("lo" gathers): a sender that may sleep uses its task's page. */
	KT_EXPECT_NULL(tx->sk->frag.page);
	KT_EXPECT_NOT_NULL(current->task_frag.page);

	/* UDP_CORK holds sends until it is cleared. */
	KT_EXPECT_EQ(setopt(tx, SOL_UDP, UDP_CORK, 1), 0);
	int v = 0;
	KT_EXPECT_EQ(getopt(tx, SOL_UDP, UDP_CORK, &v), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4020, 4, 0, "abcd"), 4);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4020, 4, 0, "efgh"), 4);
	settle();
	KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, -EAGAIN);
	KT_EXPECT_EQ(setopt(tx, SOL_UDP, UDP_CORK, 0), 0);
	settle();
	r = recv(rx, buf, sizeof(buf));
	KT_ASSERT_EQ(r.rc, 8);
	KT_EXPECT_MEMEQ(buf, "abcdefgh", 8);
	KT_EXPECT_EQ(setopt(tx, SOL_UDP, 77, 1), -ENOPROTOOPT);
	KT_EXPECT_EQ(setopt(tx, SOL_UDP, UDP_ENCAP, 9), -ENOPROTOOPT);
}

namespace {

struct waiting_call {
	socket *s;
	bool connect;
	int result;
	completion done;
};

int waiting_caller(void *arg)
{
	waiting_call *w = static_cast<waiting_call *>(arg);
	inett::irqs_on on;
	w->result = w->connect ? connect(w->s, "127.0.0.2", 6201) : send(w->s, "127.0.0.2", 6201, 20, MSG_DONTWAIT);
	complete(&w->done);
	return 0;
}

} // namespace

/*
 * A send or a connect whose IPsec states are still missing waits for the
 * key manager to install them, even a send that may not block (no packet
 * is held for it), and then goes.
 */
KTEST(udp, a_send_or_a_connect_waits_for_its_ipsec_states)
{
	static const struct {
		bool connect;
		int result;
		u32 spi;
	} cases[] = {{false, 20, 0x401}, {true, 0, 0x402}};
	for (const auto &k : cases) {
		xfrmt::lo_waiting_ipsec x;
		KT_ASSERT_TRUE(x.ok());
		KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, "127.0.0.1", "127.0.0.2", IPPROTO_UDP}), 0);
		socket *s = make();
		KT_ASSERT_NOT_NULL(s);
		KT_ASSERT_EQ(bind(s, "127.0.0.1", 6200), 0);
		static waiting_call w;
		w = {s, k.connect, 1, {}};
		xfrmt::km_waiter kw(waiting_caller, &w, &w.done, "udpwait");
		KT_ASSERT_NOT_NULL(kw.th);
		KT_EXPECT_TRUE(kw.waits());
		KT_EXPECT_EQ(xfrmt::kmlog.acquires, 1u);
		KT_EXPECT_EQ(kw.let_go({"127.0.0.1", "127.0.0.2", k.spi}), 0);
		KT_EXPECT_EQ(w.result, k.result);
		sock_release(s);
	}
}

KTEST(udp, a_connected_socket_hears_only_its_peer_and_reports_a_closed_port)
{
	lo_up up;
	socks k;
	socket *a = k.add(make()), *b = k.add(make()), *other = k.add(make());
	KT_ASSERT_EQ(bind(a, "127.0.0.1", 4030), 0);
	KT_ASSERT_EQ(bind(b, "127.0.0.1", 4031), 0);
	KT_ASSERT_EQ(connect(a, "127.0.0.1", 4031), 0);
	KT_EXPECT_EQ(a->sk->state, TCP_ESTABLISHED);
	sockaddr_in peer = {};
	int len = 0;
	KT_EXPECT_EQ(kernel_getpeername(a, reinterpret_cast<sockaddr *>(&peer), &len), 0);
	KT_EXPECT_EQ(ntohs(peer.sin_port), 4031);
	/* Connected sends go to the peer without an address, on the cached route. */
	KT_EXPECT_EQ(send(a, nullptr, 0, 3, 0, "hey"), 3);
	KT_EXPECT_NOT_NULL(a->sk->dst_cache);
	settle();
	KT_EXPECT_EQ(recv(b, buf, sizeof(buf)).rc, 3);
	KT_EXPECT_EQ(send(other, "127.0.0.1", 4030, 2), 2);
	KT_EXPECT_EQ(send(b, "127.0.0.1", 4030, 4), 4);
	settle();
	received r = recv(a, buf, sizeof(buf));
	KT_EXPECT_EQ(r.rc, 4);
	KT_EXPECT_EQ(ntohs(r.from.sin_port), 4031);
	KT_EXPECT_EQ(recv(a, buf, sizeof(buf)).rc, -EAGAIN);

	/* No socket on the port: NoPorts and port unreachable about the datagram. */
	unsigned long noports = udp_stat(udp_mib::NoPorts);
	int sent = icmp_seen.sent;
	KT_EXPECT_EQ(send(other, "127.0.0.1", 4039, 2), 2);
	settle();
	KT_EXPECT_EQ(udp_stat(udp_mib::NoPorts), noports + 1);
	KT_EXPECT_EQ(icmp_seen.sent, sent + 1);
	KT_EXPECT_EQ(icmp_seen.type, ICMP_DEST_UNREACH);
	KT_EXPECT_EQ(icmp_seen.code, ICMP_PORT_UNREACH);
	/* A connected socket hears the port unreachable as ECONNREFUSED; an unconnected one does not. */
	socket *c = k.add(make());
	KT_ASSERT_EQ(connect(c, "127.0.0.1", 4038), 0);
	KT_EXPECT_EQ(send(c, nullptr, 0, 2), 2);
	settle();
	KT_EXPECT_EQ(recv(c, buf, sizeof(buf)).rc, -ECONNREFUSED);
	KT_EXPECT_EQ(recv(c, buf, sizeof(buf)).rc, -EAGAIN);
	KT_EXPECT_EQ(recv(other, buf, sizeof(buf)).rc, -EAGAIN);
	/* Shutting down an unconnected socket answers ENOTCONN but keeps the bits. */
	KT_EXPECT_EQ(kernel_sock_shutdown(other, SHUT_WR), -ENOTCONN);
	KT_EXPECT_EQ(other->sk->shutdown, SEND_SHUTDOWN);
	KT_EXPECT_EQ(kernel_sock_shutdown(other, 3), -EINVAL);
	/* AF_UNSPEC disconnects. */
	sockaddr unspec = {};
	unspec.sa_family = AF_UNSPEC;
	KT_EXPECT_EQ(kernel_connect(a, &unspec, sizeof(unspec), 0), 0);
	KT_EXPECT_EQ(a->sk->state, TCP_CLOSE);
	KT_EXPECT_EQ(a->sk->peer_port, 0);
	KT_EXPECT_EQ(local_port(a), 4030);
}

/*
 * A redirect about a datagram updates the sender's route and, with
 * IP_RECVERR, is queued as an error of 0 with its type and code; a
 * socket without IP_RECVERR hears nothing.
 */
KTEST(udp, a_redirect_is_queued_as_error_0_for_sockets_that_take_errors)
{
	lo_up up;
	socks k;
	socket *told = k.add(make()), *quiet = k.add(make()), *icmp = k.add(make(SOCK_RAW, IPPROTO_ICMP));
	KT_ASSERT_NOT_NULL(icmp);
	KT_ASSERT_EQ(bind(told, "127.0.0.1", 4050), 0);
	KT_ASSERT_EQ(bind(quiet, "127.0.0.1", 4051), 0);
	KT_ASSERT_EQ(setopt(told, SOL_IP, IP_RECVERR, 1), 0);
	static const u16 ports[] = {4050, 4051};
	for (u16 port : ports) {
		/* A host redirect quoting a datagram from the port to 10.9.9.9:9, new gateway 127.0.0.3. */
		udphdr u = {htons(port), htons(9), htons(8), 0};
		inett::quoted_redirect m = inett::redirect_about(IPPROTO_UDP, "127.0.0.1", "10.9.9.9", &u, "127.0.0.3");
		KT_ASSERT_EQ(send(icmp, "127.0.0.1", 0, sizeof(m), 0, &m), (int)sizeof(m));
	}
	settle();
	KT_ASSERT_EQ(skb_queue_len(&told->sk->error_queue), 1u);
	const sock_extended_err &ee = SKB_EXT_ERR(skb_peek(&told->sk->error_queue))->ee;
	KT_EXPECT_EQ(ee.ee_errno, 0u);
	KT_EXPECT_EQ(ee.ee_origin, SO_EE_ORIGIN_ICMP);
	KT_EXPECT_EQ(ee.ee_type, ICMP_REDIRECT);
	KT_EXPECT_EQ(ee.ee_code, ICMP_REDIR_HOST);
	KT_EXPECT_EQ(ee.ee_info, in_aton("127.0.0.3"));
	KT_EXPECT_EQ(skb_queue_len(&quiet->sk->error_queue), 0u);
	KT_EXPECT_EQ(recv(told, buf, sizeof(buf)).rc, -EAGAIN);
}

/*
 * ICMP errors about a datagram from a connected socket and from one with
 * IP_RECVERR: which errno each hears, and that only hard errors reach the
 * connected one without IP_RECVERR.
 */
KTEST(udp, icmp_errors_reach_the_sender_by_type_code_and_hardness)
{
	lo_up up;
	static const struct {
		u8 type, code;
		u8 pmtudisc;
		int connected; /* recv on the connected socket: -errno, or -EAGAIN */
		u32 queued;    /* errno on the error queue of the IP_RECVERR socket; ~0: none */
	} cases[] = {
		{ICMP_PARAMETERPROB, 0, IP_PMTUDISC_WANT, -EPROTO, EPROTO},
		{ICMP_TIME_EXCEEDED, 0, IP_PMTUDISC_WANT, -EAGAIN, EHOSTUNREACH},
		{ICMP_DEST_UNREACH, ICMP_NET_UNREACH, IP_PMTUDISC_WANT, -EAGAIN, ENETUNREACH},
		{ICMP_DEST_UNREACH, ICMP_PROT_UNREACH, IP_PMTUDISC_WANT, -ENOPROTOOPT, ENOPROTOOPT},
		{ICMP_DEST_UNREACH, 7, IP_PMTUDISC_WANT, -EHOSTDOWN, EHOSTDOWN},
		{ICMP_DEST_UNREACH, ICMP_SR_FAILED, IP_PMTUDISC_WANT, -EAGAIN, EOPNOTSUPP},
		{ICMP_DEST_UNREACH, ICMP_PKT_FILTERED, IP_PMTUDISC_WANT, -EHOSTUNREACH, EHOSTUNREACH},
		{ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, IP_PMTUDISC_WANT, -EMSGSIZE, EMSGSIZE},
		{ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, IP_PMTUDISC_DONT, -EAGAIN, ~0u},
		{ICMP_SOURCE_QUENCH, 0, IP_PMTUDISC_WANT, -EAGAIN, ~0u},
	};
	for (const auto &c : cases) {
		socks k;
		socket *conn = k.add(make()), *told = k.add(make()), *icmp = k.add(make(SOCK_RAW, IPPROTO_ICMP));
		KT_ASSERT_NOT_NULL(icmp);
		KT_ASSERT_EQ(bind(conn, "127.0.0.1", 4054), 0);
		KT_ASSERT_EQ(connect(conn, "127.0.0.5", 9), 0);
		KT_ASSERT_EQ(bind(told, "127.0.0.1", 4055), 0);
		KT_ASSERT_EQ(setopt(told, SOL_IP, IP_RECVERR, 1), 0);
		KT_ASSERT_EQ(setopt(conn, SOL_IP, IP_MTU_DISCOVER, c.pmtudisc), 0);
		KT_ASSERT_EQ(setopt(told, SOL_IP, IP_MTU_DISCOVER, c.pmtudisc), 0);
		static const u16 ports[] = {4054, 4055};
		for (u16 port : ports) {
			udphdr u = {htons(port), htons(9), htons(8), 0};
			inett::quoted_redirect m = inett::redirect_about(IPPROTO_UDP, "127.0.0.1", "127.0.0.5", &u, "0.0.0.0");
			m.h.type = c.type;
			m.h.code = c.code;
			m.h.un.gateway = 0;
			if (c.code == ICMP_FRAG_NEEDED)
				m.h.un.frag.mtu = htons(1200);
			m.h.checksum = 0;
			m.h.checksum = csum_fold(csum_partial(&m, sizeof(m), 0));
			KT_ASSERT_EQ(send(icmp, "127.0.0.1", 0, sizeof(m), 0, &m), (int)sizeof(m));
		}
		settle();
		int rc = recv(conn, buf, sizeof(buf)).rc;
		KT_EXPECT_EQ(rc, c.connected);
		skbuff *e = skb_peek(&told->sk->error_queue);
		if (c.queued == ~0u) {
			KT_EXPECT_NULL(e);
		} else {
			KT_ASSERT_NOT_NULL(e);
			KT_EXPECT_EQ(SKB_EXT_ERR(e)->ee.ee_errno, c.queued);
			KT_EXPECT_EQ(SKB_EXT_ERR(e)->ee.ee_type, c.type);
			KT_EXPECT_EQ(SKB_EXT_ERR(e)->ee.ee_code, c.code);
			KT_EXPECT_EQ(told->sk->err, (int)c.queued);
		}
		if (rc != c.connected || (e ? SKB_EXT_ERR(e)->ee.ee_errno : ~0u) != c.queued)
			printk(KERN_INFO "case: type %u code %u\n", c.type, c.code);
	}
	/* About a datagram from a port nobody holds: counted as an ICMP input error. */
	socks k;
	socket *icmp = k.add(make(SOCK_RAW, IPPROTO_ICMP));
	unsigned long inerr = init_net.ipv4.mib.icmp[u8(icmp_mib::InErrors)];
	udphdr u = {htons(4059), htons(9), htons(8), 0};
	inett::quoted_redirect m = inett::redirect_about(IPPROTO_UDP, "127.0.0.1", "127.0.0.5", &u, "0.0.0.0");
	m.h.type = ICMP_DEST_UNREACH;
	m.h.code = ICMP_PORT_UNREACH;
	m.h.checksum = 0;
	m.h.checksum = csum_fold(csum_partial(&m, sizeof(m), 0));
	KT_ASSERT_EQ(send(icmp, "127.0.0.1", 0, sizeof(m), 0, &m), (int)sizeof(m));
	settle();
	KT_EXPECT_EQ(init_net.ipv4.mib.icmp[u8(icmp_mib::InErrors)], inerr + 1);
}

namespace {

/* Flips a bit of the head datagram's payload byte at off and leaves its sum to be checked on reading. */
void corrupt_head(socket *rx, unsigned off, u8 bit)
{
	skbuff *bad = skb_peek(&rx->sk->receive_queue);
	KT_ASSERT_NOT_NULL(bad);
	bad->ip_summed = CHECKSUM_NONE;
	bad->csum = csum_tcpudp_nofold(ip_hdr(bad)->saddr, ip_hdr(bad)->daddr, (u16)bad->len, IPPROTO_UDP, 0);
	bad->data[sizeof(udphdr) + off] ^= bit;
}

} // namespace

KTEST(udp, reads_truncate_and_skip_bad_checksums)
{
	lo_up up;
	socks k;
	socket *rx = k.add(make()), *tx = k.add(make());
	KT_ASSERT_EQ(bind(rx, "127.0.0.1", 4040), 0);
	send(tx, "127.0.0.1", 4040, 100);
	send(tx, "127.0.0.1", 4040, 100);
	settle();
	received r = recv(rx, buf, 10);
	KT_EXPECT_EQ(r.rc, 10);
	KT_EXPECT_EQ(r.flags & MSG_TRUNC, (unsigned)MSG_TRUNC);
	r = recv(rx, buf, 10, MSG_DONTWAIT | MSG_TRUNC);
	KT_EXPECT_EQ(r.rc, 100);

	/* A datagram whose payload no longer matches its sum is dropped by the reader. */
	send(tx, "127.0.0.1", 4040, 20);
	send(tx, "127.0.0.1", 4040, 21);
	settle();
	corrupt_head(rx, 3, 0x40);
	unsigned long inerr = udp_stat(udp_mib::InErrors);
	int inq = -1;
	KT_EXPECT_EQ(kernel_sock_ioctl(rx, 0x467F, reinterpret_cast<unsigned long>(&inq)), 0);
	KT_EXPECT_EQ(inq, 21);
	KT_EXPECT_EQ(udp_stat(udp_mib::InErrors), inerr + 1);
	KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, 21);

	send(tx, "127.0.0.1", 4040, 20);
	settle();
	corrupt_head(rx, 0, 1);
	KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, -EAGAIN);
	KT_EXPECT_EQ(udp_stat(udp_mib::InErrors), inerr + 2);
	KT_EXPECT_TRUE(skb_queue_empty(&rx->sk->receive_queue));

	/* SIOCINQ dropping the only, corrupted datagram keeps one page forward-allocated for the next. */
	send(tx, "127.0.0.1", 4040, 20);
	settle();
	KT_ASSERT_LE(skb_peek(&rx->sk->receive_queue)->mem_charge, (unsigned)SK_MEM_QUANTUM);
	corrupt_head(rx, 0, 1);
	KT_EXPECT_EQ(kernel_sock_ioctl(rx, 0x467F, reinterpret_cast<unsigned long>(&inq)), 0);
	KT_EXPECT_EQ(inq, 0);
	KT_EXPECT_EQ(rx->sk->forward_alloc, SK_MEM_QUANTUM);
}

/* Poll asks the queue for a datagram that verifies: an empty one counts, a corrupted one does not. */
KTEST(udp, poll_reads_an_empty_datagram_and_not_a_corrupted_one)
{
	constexpr unsigned READABLE = POLLIN | POLLRDNORM;
	lo_up up;
	socks k;
	socket *tx = k.add(make());
	socket *rx = make();
	KT_ASSERT_NOT_NULL(rx);
	file *f = sock_alloc_file(rx, 0, nullptr);
	KT_ASSERT_FALSE(IS_ERR(f));
	poll_table pt = {nullptr, ~0ul};
	KT_ASSERT_EQ(bind(rx, "127.0.0.1", 4041), 0);
	KT_EXPECT_EQ(udp_poll(f, rx, &pt) & READABLE, 0u);

	send(tx, "127.0.0.1", 4041, 0);
	settle();
	KT_EXPECT_EQ(udp_poll(f, rx, &pt) & READABLE, READABLE);
	KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, 0);

	/* Only a corrupted datagram: poll drops it and reports nothing, but for a non-blocking file. */
	send(tx, "127.0.0.1", 4041, 20);
	settle();
	corrupt_head(rx, 0, 1);
	f->f_flags |= O_NONBLOCK;
	KT_EXPECT_EQ(udp_poll(f, rx, &pt) & READABLE, READABLE);
	f->f_flags &= ~O_NONBLOCK;
	KT_EXPECT_EQ(udp_poll(f, rx, &pt) & READABLE, 0u);
	KT_EXPECT_TRUE(skb_queue_empty(&rx->sk->receive_queue));
	fput(f);
	flush_delayed_fput();
}

namespace {

/* "lo" with a smaller MTU for the test's span. */
struct lo_mtu {
	unsigned int old;
	explicit lo_mtu(unsigned int mtu) : old(init_net.loopback_dev->mtu)
	{
		rtnl_lock();
		dev_set_mtu(init_net.loopback_dev, (int)mtu);
		rtnl_unlock();
	}
	~lo_mtu()
	{
		rtnl_lock();
		dev_set_mtu(init_net.loopback_dev, (int)old);
		rtnl_unlock();
	}
};

u64 ip_stat(ip_mib f) { return snmp_fold_field64(init_net.ipv4.mib.ip, u8(f)); }

} // namespace

/* "lo" cuts UDP datagrams itself: one longer than the MTU leaves whole, never fragmented or reassembled. */
KTEST(udp, a_datagram_over_the_mtu_of_a_fragmenting_device_goes_whole)
{
	lo_up up;
	lo_mtu small(1500);
	socks k;
	socket *rx = k.add(make()), *tx = k.add(make());
	KT_ASSERT_EQ(bind(rx, "127.0.0.1", 4042), 0);
	static u8 sent[4000];
	for (unsigned i = 0; i < sizeof(sent); i++)
		sent[i] = (u8)(i * 13 + 1);
	u64 frags = ip_stat(ip_mib::FragCreates), reasm = ip_stat(ip_mib::ReasmReqds);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4042, sizeof(sent), 0, sent), (int)sizeof(sent));
	settle();
	received r = recv(rx, buf, sizeof(buf));
	KT_ASSERT_EQ(r.rc, (int)sizeof(sent));
	KT_EXPECT_MEMEQ(buf, sent, sizeof(sent));

	/* A page send past the MTU on a connected socket goes the same way. */
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(pg);
	memcpy(page_address(pg), sent, 3000);
	KT_ASSERT_EQ(connect(tx, "127.0.0.1", 4042), 0);
	KT_EXPECT_EQ(kernel_sendpage(tx, pg, 0, 3000, 0), 3000);
	put_page(pg);
	settle();
	r = recv(rx, buf, sizeof(buf));
	KT_ASSERT_EQ(r.rc, 3000);
	KT_EXPECT_MEMEQ(buf, sent, 3000);
	KT_EXPECT_EQ(ip_stat(ip_mib::FragCreates), frags);
	KT_EXPECT_EQ(ip_stat(ip_mib::ReasmReqds), reasm);
}

namespace {

/* An IPv4 packet to 127.0.0.1: a UDP header whose length field says ulen, then 32 payload bytes. */
struct crafted {
	iphdr ip;
	udphdr uh;
	u8 payload[32];
	crafted(u16 dport, unsigned ulen)
	{
		memset(this, 0, sizeof(*this));
		ip.version = 4;
		ip.ihl = 5;
		ip.ttl = 64;
		ip.protocol = IPPROTO_UDP;
		ip.daddr = in_aton("127.0.0.1");
		uh.source = htons(9);
		uh.dest = htons(dport);
		uh.len = htons((u16)ulen);
		for (unsigned i = 0; i < sizeof(payload); i++)
			payload[i] = (u8)(i + 1);
	}
};

static_assert(sizeof(crafted) == 20 + 8 + 32);

} // namespace

KTEST(udp, a_length_field_past_the_packet_or_below_the_header_is_a_short_packet)
{
	lo_up up;
	socks k;
	socket *rx = k.add(make()), *raw = k.add(make(SOCK_RAW, IPPROTO_RAW));
	KT_ASSERT_NOT_NULL(raw);
	KT_ASSERT_EQ(bind(rx, "127.0.0.1", 4045), 0);
	constexpr unsigned FULL = sizeof(udphdr) + sizeof(crafted::payload);
	static const struct {
		u16 dport;
		unsigned ulen;
		int got; /* payload bytes read, or -EAGAIN: dropped */
	} cases[] = {
		{4045, FULL + 1, -EAGAIN},
		{4045, 0xffff, -EAGAIN},
		{4045, 7, -EAGAIN},
		{4045, 0, -EAGAIN},
		/* Not even port unreachable for a short one to a port nobody holds. */
		{4046, FULL + 1, -EAGAIN},
		/* A shorter field than the packet: the packet is cut to it. */
		{4045, 8 + 10, 10},
		{4045, 8, 0},
		{4045, FULL, (int)sizeof(crafted::payload)},
	};
	for (const auto &c : cases) {
		crafted pkt(c.dport, c.ulen);
		unsigned long inerr = udp_stat(udp_mib::InErrors), noports = udp_stat(udp_mib::NoPorts);
		int icmps = icmp_seen.sent;
		KT_ASSERT_EQ(send(raw, "127.0.0.1", 0, sizeof(pkt), 0, &pkt), (int)sizeof(pkt));
		settle();
		received r = recv(rx, buf, sizeof(buf));
		KT_EXPECT_EQ(r.rc, c.got);
		if (c.got >= 0) {
			KT_EXPECT_MEMEQ(buf, pkt.payload, (size_t)c.got);
			KT_EXPECT_EQ(udp_stat(udp_mib::InErrors), inerr);
		} else {
			KT_EXPECT_EQ(udp_stat(udp_mib::InErrors), inerr + 1);
			KT_EXPECT_EQ(udp_stat(udp_mib::NoPorts), noports);
			KT_EXPECT_EQ(icmp_seen.sent, icmps);
		}
		if (r.rc != c.got)
			printk(KERN_INFO "case: port %u length field %u\n", c.dport, c.ulen);
	}
}

KTEST(udp, many_sockets_on_a_port_are_found_through_the_secondary_table)
{
	lo_up up;
	socks k;
	/* 12 sockets on one port, each on its own loopback address: past 10 the secondary table is searched. */
	socket *s[12];
	char addr[16];
	for (int i = 0; i < 12; i++) {
		s[i] = k.add(make());
		setopt(s[i], SOL_SOCKET, SO_REUSEADDR, 1);
		snprintf(addr, sizeof(addr), "127.0.0.%d", i + 1);
		KT_ASSERT_EQ(bind(s[i], addr, 4050), 0);
	}
	KT_EXPECT_EQ(udp_table.hash[4050 & udp_table.mask].count, 12);
	socket *tx = k.add(make());
	/* On a chain of its own: an ephemeral port could share the counted one. */
	KT_ASSERT_EQ(bind(tx, "127.0.0.1", 4051), 0);
	for (int i = 0; i < 12; i++) {
		snprintf(addr, sizeof(addr), "127.0.0.%d", i + 1);
		KT_EXPECT_EQ(send(tx, addr, 4050, (size_t)i + 1), i + 1);
	}
	settle();
	for (int i = 0; i < 12; i++)
		KT_EXPECT_EQ(recv(s[i], buf, sizeof(buf)).rc, i + 1);
	/* A connect that fills in the wildcard's address moves it to that address's secondary slot. */
	socket *conn = k.add(make());
	setopt(conn, SOL_SOCKET, SO_REUSEADDR, 1);
	KT_ASSERT_EQ(bind(conn, "0.0.0.0", 4050), 0);
	KT_ASSERT_EQ(connect(conn, "127.0.0.1", 4051), 0);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4050, 7), 7);
	settle();
	KT_EXPECT_EQ(recv(conn, buf, sizeof(buf)).rc, 7);
	KT_EXPECT_EQ(recv(s[0], buf, sizeof(buf)).rc, -EAGAIN);
	sock_release(conn);
	k.s[--k.n] = nullptr;
	/* Closing takes a socket out of both tables. */
	sock_release(s[11]);
	k.s[11] = make();
	KT_EXPECT_EQ(udp_table.hash[4050 & udp_table.mask].count, 11);
	send(tx, "127.0.0.12", 4050, 1);
	settle();
	for (int i = 0; i < 11; i++)
		KT_EXPECT_EQ(recv(s[i], buf, sizeof(buf)).rc, -EAGAIN);
}

KTEST(udp, shared_ports_spread_flows_and_keep_each_flow_on_one_socket)
{
	lo_up up;
	socks k;
	socket *s[4];
	for (auto &x : s) {
		x = k.add(make());
		KT_ASSERT_EQ(setopt(x, SOL_SOCKET, SO_REUSEPORT, 1), 0);
		KT_ASSERT_EQ(bind(x, "127.0.0.1", 4060), 0);
	}
	/* 64 senders, each sending twice. */
	int got[4] = {};
	for (int f = 0; f < 64; f++) {
		socket *tx = make();
		send(tx, "127.0.0.1", 4060, 1);
		send(tx, "127.0.0.1", 4060, 1);
		settle();
		int owner = -1;
		for (int i = 0; i < 4; i++) {
			int n = 0;
			while (recv(s[i], buf, sizeof(buf)).rc == 1)
				n++;
			if (n) {
				KT_EXPECT_EQ(n, 2);
				KT_EXPECT_EQ(owner, -1);
				owner = i;
				got[i]++;
			}
		}
		KT_EXPECT_NE(owner, -1);
		sock_release(tx);
	}
	for (int i = 0; i < 4; i++)
		KT_EXPECT_GT(got[i], 4);
	/* Another owner's socket does not share the port. */
	u32 fsuid = test_cred().fsuid;
	test_cred().fsuid = fsuid + 1;
	socket *stranger = k.add(make());
	test_cred().fsuid = fsuid;
	KT_ASSERT_EQ(setopt(stranger, SOL_SOCKET, SO_REUSEPORT, 1), 0);
	KT_EXPECT_EQ(bind(stranger, "127.0.0.1", 4060), -EADDRINUSE);
}

KTEST(udp, a_broadcast_reaches_every_member_in_batches)
{
	lo_up up;
	socks k;
	for (int i = 0; i < 100; i++) {
		socket *x = k.add(make());
		setopt(x, SOL_SOCKET, SO_REUSEADDR, 1);
		KT_ASSERT_EQ(bind(x, "0.0.0.0", 4070), 0);
	}
	socket *tx = k.add(make());
	/* Without SO_BROADCAST a broadcast destination is refused. */
	KT_EXPECT_EQ(send(tx, "127.255.255.255", 4070, 9), -EACCES);
	KT_EXPECT_EQ(connect(tx, "127.255.255.255", 4070), -EACCES);
	KT_EXPECT_EQ(tx->sk->state, TCP_CLOSE);
	KT_EXPECT_EQ(setopt(tx, SOL_SOCKET, SO_BROADCAST, 1), 0);
	unsigned long noports = udp_stat(udp_mib::NoPorts);
	int sent = icmp_seen.sent;
	KT_EXPECT_EQ(send(tx, "127.255.255.255", 4070, 9), 9);
	settle();
	int reached = 0;
	for (int i = 0; i < 100; i++)
		reached += recv(k.s[i], buf, sizeof(buf)).rc == 9;
	KT_EXPECT_EQ(reached, 100);
	/* A broadcast to a port nobody has is dropped silently. */
	KT_EXPECT_EQ(send(tx, "127.255.255.255", 4071, 9), 9);
	settle();
	KT_EXPECT_EQ(udp_stat(udp_mib::NoPorts), noports);
	KT_EXPECT_EQ(icmp_seen.sent, sent);
}

namespace {

/* An encapsulation that wants every datagram re-dispatched as protocol 1. */
int pass_on(sock *, skbuff *) { return -1; }

} // namespace

/*
 * A member that hands its copy back passes it to the next; at the last
 * member that copy is freed and the packet itself is queued, not leaked.
 */
KTEST(udp, a_broadcast_copy_handed_back_is_not_kept_in_place_of_the_packet)
{
	lo_up up;
	udp_encap_enable();
	for (int encap_bound_last = 0; encap_bound_last < 2; encap_bound_last++) {
		socks k;
		socket *plain = nullptr, *encap = nullptr;
		for (int i = 0; i < 2; i++) {
			socket *x = k.add(make());
			setopt(x, SOL_SOCKET, SO_REUSEADDR, 1);
			KT_ASSERT_EQ(bind(x, "0.0.0.0", 4072), 0);
			(i == encap_bound_last ? encap : plain) = x;
		}
		udp_sk(encap->sk)->encap_type = 1;
		udp_sk(encap->sk)->encap_rcv = pass_on;
		socket *tx = k.add(make());
		KT_ASSERT_EQ(setopt(tx, SOL_SOCKET, SO_BROADCAST, 1), 0);
		KT_EXPECT_EQ(send(tx, "127.255.255.255", 4072, 9), 9);
		settle();
		skbuff *got = skb_peek(&plain->sk->receive_queue);
		KT_ASSERT_NOT_NULL(got);
		/* No other holder of the data is left alive. */
		KT_EXPECT_FALSE(skb_cloned(got));
		KT_EXPECT_EQ(skb_queue_len(&plain->sk->receive_queue), 1u);
		KT_EXPECT_TRUE(skb_queue_empty(&encap->sk->receive_queue));
		udp_sk(encap->sk)->encap_type = 0;
	}
}

KTEST(udp, udplite_coverage)
{
	lo_up up;
	socks k;
	socket *u = k.add(make());
	KT_EXPECT_EQ(setopt(u, SOL_UDPLITE, UDPLITE_SEND_CSCOV, 20), -ENOPROTOOPT);
	KT_EXPECT_EQ(setopt(u, SOL_UDP, UDPLITE_RECV_CSCOV, 20), -ENOPROTOOPT);
	socket *tx = k.add(make(SOCK_DGRAM, IPPROTO_UDPLITE)), *rx = k.add(make(SOCK_DGRAM, IPPROTO_UDPLITE));
	KT_ASSERT_NOT_NULL(tx);
	KT_EXPECT_EQ(setopt(tx, SOL_UDPLITE, UDPLITE_SEND_CSCOV, 3), 0);
	int v = 0;
	KT_EXPECT_EQ(getopt(tx, SOL_UDPLITE, UDPLITE_SEND_CSCOV, &v), 0);
	KT_EXPECT_EQ(v, 8);
	KT_EXPECT_EQ(setopt(tx, SOL_UDPLITE, UDPLITE_SEND_CSCOV, 20), 0);
	KT_ASSERT_EQ(bind(rx, "127.0.0.1", 4080), 0);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4080, 50), 50);
	settle();
	skbuff *skb = skb_peek(&rx->sk->receive_queue);
	KT_ASSERT_NOT_NULL(skb);
	/* The length field carries the coverage; the sum covers only those 20 bytes. */
	const udphdr *uh = reinterpret_cast<const udphdr *>(skb->data);
	KT_EXPECT_EQ(ntohs(uh->len), 20);
	u32 sum = csum_partial(skb->data, 20, 0);
	KT_EXPECT_EQ(csum_tcpudp_magic(ip_hdr(skb)->saddr, ip_hdr(skb)->daddr, (u16)skb->len, IPPROTO_UDPLITE, sum), 0);
	KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, 50);
	/* A receiver asking for more covered bytes, or for full coverage (0), drops it and says why. */
	static const struct {
		int recv_cscov;
		const char *said; /* null: received */
	} cases[] = {
		{40, "UDPLite: coverage 20 too small, need min 40\n"},
		{0, "UDPLite: partial coverage 20 while full coverage 58 requested\n"},
		{20, nullptr},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(setopt(rx, SOL_UDPLITE, UDPLITE_RECV_CSCOV, c.recv_cscov), 0);
		unsigned long inerr = init_net.ipv4.mib.udplite[u8(udp_mib::InErrors)];
		net_ratelimit_state.printed = 0;
		u64 mark = ring_mark();
		send(tx, "127.0.0.1", 4080, 50);
		settle();
		KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, c.said ? -EAGAIN : 50);
		KT_EXPECT_EQ(init_net.ipv4.mib.udplite[u8(udp_mib::InErrors)], inerr + (c.said ? 1 : 0));
		if (c.said)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.said));
	}
}

/* What a UDP-Lite receiver refuses before any socket is looked up, with the reasons it logs. */
KTEST(udp, udplite_refuses_a_zero_sum_and_a_coverage_outside_the_datagram)
{
	lo_up up;
	socks k;
	socket *rx = k.add(make(SOCK_DGRAM, IPPROTO_UDPLITE)), *raw = k.add(make(SOCK_RAW, IPPROTO_RAW));
	KT_ASSERT_NOT_NULL(raw);
	KT_ASSERT_EQ(bind(rx, "127.0.0.1", 4081), 0);
	static const struct {
		unsigned cscov;
		u16 check;
		const char *said;
		bool checksum_error;
	} cases[] = {
		{0, 0, "UDPLite: zeroed checksum field\n", true},
		{4, 1, "UDPLite: bad csum coverage 4/40\n", true},
		/* The length field is the coverage: past the datagram it is already a short packet. */
		{41, 1, "UDPLite: short packet: From 127.0.0.1:9 41/40 to 127.0.0.1:4081\n", false},
	};
	int saved_warn = net_msg_warn;
	net_msg_warn = 1;
	for (const auto &c : cases) {
		crafted pkt(4081, c.cscov);
		pkt.ip.protocol = IPPROTO_UDPLITE;
		pkt.uh.check = c.check;
		unsigned long inerr = init_net.ipv4.mib.udplite[u8(udp_mib::InErrors)];
		net_ratelimit_state.printed = 0;
		u64 mark = ring_mark();
		KT_ASSERT_EQ(send(raw, "127.0.0.1", 0, sizeof(pkt), 0, &pkt), (int)sizeof(pkt));
		settle();
		KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, -EAGAIN);
		KT_EXPECT_EQ(init_net.ipv4.mib.udplite[u8(udp_mib::InErrors)], inerr + 1);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.said));
		KT_EXPECT_EQ(ring_logged_since(mark, "UDPLite: bad checksum. From 127.0.0.1:9 to 127.0.0.1:4081 ulen "),
			     c.checksum_error);
	}
	net_msg_warn = saved_warn;
}

KTEST(udp, a_computed_sum_of_0_goes_out_as_ffff_and_no_check_sends_none)
{
	lo_up up;
	socks k;
	socket *tx = k.add(make(SOCK_DGRAM, IPPROTO_UDPLITE)), *rx = k.add(make(SOCK_DGRAM, IPPROTO_UDPLITE));
	KT_ASSERT_EQ(bind(tx, "127.0.0.1", 4085), 0);
	KT_ASSERT_EQ(bind(rx, "127.0.0.1", 4086), 0);
	KT_ASSERT_EQ(setopt(tx, SOL_UDPLITE, UDPLITE_SEND_CSCOV, 20), 0);
	/* The first datagram's sum, put into the covered bytes, makes the second one's sum 0. */
	u8 data[30] = "the covered part and the rest";
	data[10] = data[11] = 0;
	KT_ASSERT_EQ(send(tx, "127.0.0.1", 4086, sizeof(data), 0, data), (int)sizeof(data));
	settle();
	skbuff *skb = skb_peek(&rx->sk->receive_queue);
	KT_ASSERT_NOT_NULL(skb);
	memcpy(&data[10], &reinterpret_cast<const udphdr *>(skb->data)->check, 2);
	KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, (int)sizeof(data));
	KT_ASSERT_EQ(send(tx, "127.0.0.1", 4086, sizeof(data), 0, data), (int)sizeof(data));
	settle();
	skb = skb_peek(&rx->sk->receive_queue);
	KT_ASSERT_NOT_NULL(skb);
	KT_EXPECT_EQ(reinterpret_cast<const udphdr *>(skb->data)->check, 0xFFFF);
	KT_EXPECT_EQ(recv(rx, buf, sizeof(buf)).rc, (int)sizeof(data));

	/* A UDP socket with SO_NO_CHECK sends no sum at all. */
	socket *utx = k.add(make()), *urx = k.add(make());
	KT_ASSERT_EQ(bind(urx, "127.0.0.1", 4087), 0);
	KT_ASSERT_EQ(setopt(utx, SOL_SOCKET, SO_NO_CHECK, 1), 0);
	KT_ASSERT_EQ(send(utx, "127.0.0.1", 4087, 9), 9);
	settle();
	skb = skb_peek(&urx->sk->receive_queue);
	KT_ASSERT_NOT_NULL(skb);
	KT_EXPECT_EQ(reinterpret_cast<const udphdr *>(skb->data)->check, 0);
	KT_EXPECT_EQ(recv(urx, buf, sizeof(buf)).rc, 9);
}

KTEST(udp, proc_net_udp_lists_each_socket_in_127_columns)
{
	lo_up up;
	proct::mounted proc;
	socks k;
	socket *a = k.add(make());
	KT_ASSERT_EQ(bind(a, "127.0.0.1", 0x1234), 0);
	/* An owner above 2^31 - 1 reads as a signed number, as the uid column always has. */
	u32 fsuid = test_cred().fsuid;
	test_cred().fsuid = 3000000000u;
	socket *b = k.add(make());
	test_cred().fsuid = fsuid;
	KT_ASSERT_EQ(bind(b, "127.0.0.1", 0x1235), 0);
	static char text[8192];
	long n = proct::read_file("/proc/net/udp", text, sizeof(text), 7);
	KT_ASSERT_GT(n, 0);
	const char *head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
			   "inode ref pointer drops";
	KT_EXPECT_EQ(memcmp(text, head, strlen(head)), 0);
	KT_EXPECT_EQ(text[strlen(head)], ' ');
	KT_EXPECT_EQ(text[127], '\n');
	char *line = strstr(text, "0100007F:1234");
	KT_ASSERT_NOT_NULL(line);
	while (line > text && line[-1] != '\n')
		line--;
	char *end = strchr(line, '\n');
	KT_ASSERT_NOT_NULL(end);
	KT_EXPECT_EQ(end - line, 127);
	/* Slot, addresses, state 07, empty queues and timers. */
	char expect[64];
	snprintf(expect, sizeof(expect), "%5u: 0100007F:1234 00000000:0000 07 00000000:00000000 00:00000000 00000000",
		 0x1234 & udp_table.mask);
	KT_EXPECT_EQ(memcmp(line, expect, strlen(expect)), 0);
	line = strstr(text, "0100007F:1235");
	KT_ASSERT_NOT_NULL(line);
	end = strchr(line, '\n');
	KT_ASSERT_NOT_NULL(end);
	*end = '\0';
	KT_EXPECT_NOT_NULL(strstr(line, " 00000000 -1294967296        0 "));
}

namespace {

/* A bound socket that the tables take for an IPv6 one, IPv4 again at the end. */
struct as_ipv6 {
	sock *sk;
	ipv6_pinfo pinfo = {};
	as_ipv6(socket *s, bool v6only) : sk(s->sk)
	{
		pinfo.ipv6only = v6only;
		inet_sk(sk)->pinet6 = &pinfo;
		sk->family = PF_INET6;
	}
	~as_ipv6()
	{
		sk->family = PF_INET;
		inet_sk(sk)->pinet6 = nullptr;
	}
};

} // namespace

/*
 * An IPv6 socket restricted to IPv6 neither holds an IPv4 port against
 * others nor hears IPv4; one that is not hears it, below any IPv4 socket.
 */
KTEST(udp, ipv6_sockets_in_the_tables)
{
	lo_up up;
	socks k;
	socket *only = k.add(make()), *both = k.add(make()), *tx = k.add(make());
	KT_ASSERT_EQ(bind(only, "0.0.0.0", 4090), 0);
	KT_ASSERT_EQ(setopt(both, SOL_SOCKET, SO_REUSEADDR, 1), 0);
	KT_ASSERT_EQ(bind(both, "0.0.0.0", 4091), 0);
	as_ipv6 o(only, true), b(both, false);
	unsigned long noports = udp_stat(udp_mib::NoPorts);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4090, 3), 3);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4091, 4), 4);
	settle();
	KT_EXPECT_EQ(udp_stat(udp_mib::NoPorts), noports + 1);
	KT_EXPECT_EQ(recv(only, buf, sizeof(buf)).rc, -EAGAIN);
	KT_EXPECT_EQ(recv(both, buf, sizeof(buf)).rc, 4);

	socket *v4 = k.add(make()), *v4b = k.add(make());
	KT_EXPECT_EQ(bind(v4, "127.0.0.1", 4090), 0);
	KT_EXPECT_EQ(bind(v4b, "0.0.0.0", 4091), -EADDRINUSE);
	KT_ASSERT_EQ(setopt(v4b, SOL_SOCKET, SO_REUSEADDR, 1), 0);
	KT_ASSERT_EQ(bind(v4b, "0.0.0.0", 4091), 0);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4090, 5), 5);
	KT_EXPECT_EQ(send(tx, "127.0.0.1", 4091, 6), 6);
	settle();
	KT_EXPECT_EQ(recv(v4, buf, sizeof(buf)).rc, 5);
	KT_EXPECT_EQ(recv(v4b, buf, sizeof(buf)).rc, 6);
	KT_EXPECT_EQ(recv(both, buf, sizeof(buf)).rc, -EAGAIN);

	/* A disconnect that clears the addresses clears the IPv6 ones too. */
	memset(&b.pinfo.saddr, 0xab, sizeof(b.pinfo.saddr));
	memset(&b.pinfo.rcv_saddr, 0xcd, sizeof(b.pinfo.rcv_saddr));
	static const in6_addr zero = {};
	KT_EXPECT_EQ(udp_disconnect(both->sk, 0), 0);
	KT_EXPECT_EQ(memcmp(&b.pinfo.saddr, &zero, sizeof(zero)), 0);
	KT_EXPECT_EQ(memcmp(&b.pinfo.rcv_saddr, &zero, sizeof(zero)), 0);
}

KTEST(udp, the_slot_count_option_takes_a_whole_number_and_at_least_256)
{
	unsigned long saved = uhash_entries;
	constexpr unsigned long UNSET = 777;
	static const struct {
		const char *value;
		int handled;
		unsigned long entries;
	} cases[] = {
		{"100", 1, 256}, {"1", 1, 256}, {"0x1000", 1, 4096}, {"0", 1, 0}, {"300\n", 1, 300},
		{"1024junk", 0, UNSET}, {"", 0, UNSET}, {"-5", 0, UNSET}, {"0x", 0, UNSET},
	};
	for (const auto &c : cases) {
		uhash_entries = UNSET;
		KT_EXPECT_EQ(run_option("uhash_entries=", c.value), c.handled);
		KT_EXPECT_EQ(uhash_entries, c.entries);
	}
	uhash_entries = saved;
}

KTEST(udp, the_tables_ports_and_datagram_calls_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(udp_table), OFFERED(udplite_table), OFFERED(udp_lib_get_port), OFFERED(udp_lib_rehash),
		OFFERED(udp_lib_unhash), OFFERED(udp_lib_hash), OFFERED(udp_lib_close), OFFERED(ipv4_rcv_saddr_equal),
		OFFERED(__udp4_lib_lookup), OFFERED(udp4_lib_lookup), OFFERED(udp_prot), OFFERED(udplite_prot),
		OFFERED(udp_memory_allocated), OFFERED(sysctl_udp_mem), OFFERED(sysctl_udp_rmem_min),
		OFFERED(sysctl_udp_wmem_min), OFFERED(udp_sendmsg), OFFERED(udp_sendpage),
		OFFERED(udp_push_pending_frames), OFFERED(udp_flush_pending_frames), OFFERED(udp_lib_setsockopt),
		OFFERED(udp_lib_getsockopt), OFFERED(udp_disconnect), OFFERED(udp_destroy_sock), OFFERED(udp_encap_enable),
		OFFERED(ip4_datagram_connect), OFFERED(ip4_datagram_release_cb),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
