/*
 * Raw sockets over "lo": copies of every packet of their protocol, the
 * ICMP type filter, header-included sends and what they fill in or
 * refuse, the option and bind rules, and /proc/net/raw.
 */
#include <net/icmp.h>
#include <net/ip.h>
#include <net/raw.h>
#include <qarno/completion.h>
#include <qarno/errqueue.h>
#include <qarno/ip_sockopt.h>
#include <qarno/kthread.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/xfrm/xfrm_fixture.h"

using namespace inett;

namespace {

constexpr u8 TEST_PROTO = 253;

int set_filter(sock *sk, u32 filter, unsigned len = 4)
{
	kernel_addr_limit k;
	return sk->prot->setsockopt(sk, SOL_RAW, ICMP_FILTER, reinterpret_cast<char *>(&filter), len);
}

/* A whole IPv4 packet from 127.0.0.1 to itself: header fields as given, payload bytes i. */
struct packet {
	iphdr h = {};
	u8 payload[20];
	explicit packet(u16 frag_off = 0, u8 ihl = 5)
	{
		h.version = 4;
		h.ihl = ihl & 15;
		h.ttl = 64;
		h.protocol = TEST_PROTO;
		h.frag_off = htons(frag_off);
		h.daddr = in_aton("127.0.0.1");
		for (unsigned i = 0; i < sizeof(payload); i++)
			payload[i] = (u8)i;
	}
};

/* The n-th space-separated field of a /proc line, as a number. */
long field(const char *line, int n)
{
	const char *p = line;
	for (int i = 0; i <= n; i++) {
		while (*p == ' ')
			p++;
		if (i < n)
			while (*p && *p != ' ' && *p != '\n')
				p++;
	}
	return simple_strtol(p, nullptr, 10);
}

} // namespace

KTEST(raw, copies_and_the_icmp_filter)
{
	irqs_on on;
	KT_ASSERT_EQ(lo_up(), 0);
	sock *all = make(&raw_prot, 3, 1, true), *replies = make(&raw_prot, 3, 1, true);
	sock *tcp = make(&raw_prot, 3, 6, true);
	KT_ASSERT_NOT_NULL(all);
	KT_ASSERT_NOT_NULL(replies);
	KT_ASSERT_NOT_NULL(tcp);
	/* Filter bit 8 keeps echo requests away; ICMP_FILTER is for ICMP sockets only. */
	KT_EXPECT_EQ(set_filter(replies, 1u << ICMP_ECHO), 0);
	KT_EXPECT_EQ(set_filter(tcp, 0), -EOPNOTSUPP);

	/* An echo request from one raw socket: ICMP answers it and both packets are copied. */
	struct {
		icmphdr h;
		u8 data[8];
	} e = {};
	e.h.type = ICMP_ECHO;
	e.h.un.echo.id = htons(9);
	e.h.checksum = csum_fold(csum_partial(&e, sizeof(e), 0));
	sockaddr to = sin("127.0.0.1");
	KT_ASSERT_EQ(send(all, &e, sizeof(e), &to), (int)sizeof(e));
	/* A type 40 message is never filtered. */
	e.h.type = 40;
	e.h.checksum = 0;
	e.h.checksum = csum_fold(csum_partial(&e, sizeof(e), 0));
	KT_ASSERT_EQ(send(all, &e, sizeof(e), &to), (int)sizeof(e));
	pass(20);

	static u8 buf[256];
	sockaddr from = {};
	/* Whole packets, from the IP header on. */
	KT_ASSERT_EQ(recv(all, buf, sizeof(buf), 0, &from), 36);
	KT_EXPECT_EQ(buf[0], 0x45);
	KT_EXPECT_EQ(buf[20], ICMP_ECHO);
	sockaddr want = sin("127.0.0.1");
	KT_EXPECT_MEMEQ(&from, &want, 8);
	KT_ASSERT_EQ(recv(all, buf, sizeof(buf)), 36);
	KT_EXPECT_EQ(buf[20], ICMP_ECHOREPLY);
	KT_ASSERT_EQ(recv(all, buf, sizeof(buf)), 36);
	KT_EXPECT_EQ(buf[20], 40);
	KT_EXPECT_EQ(recv(all, buf, sizeof(buf)), -EAGAIN);

	KT_ASSERT_EQ(recv(replies, buf, sizeof(buf)), 36);
	KT_EXPECT_EQ(buf[20], ICMP_ECHOREPLY);
	KT_ASSERT_EQ(recv(replies, buf, sizeof(buf)), 36);
	KT_EXPECT_EQ(buf[20], 40);
	KT_EXPECT_EQ(recv(replies, buf, sizeof(buf)), -EAGAIN);
	KT_EXPECT_EQ(recv(tcp, buf, sizeof(buf)), -EAGAIN);

	/* A cut read says so; MSG_TRUNC asks for the whole length. */
	KT_ASSERT_EQ(send(all, &e, sizeof(e), &to), (int)sizeof(e));
	pass(20);
	unsigned flags = 0;
	KT_EXPECT_EQ(recv(all, buf, 10, MSG_TRUNC, nullptr, &flags), 36);
	KT_EXPECT_TRUE(flags & MSG_TRUNC);

	/* The filter reads back as set, cut to the length asked. */
	{
		kernel_addr_limit k;
		u32 got = 0;
		int len = 2;
		KT_EXPECT_EQ(replies->prot->getsockopt(replies, SOL_RAW, ICMP_FILTER, reinterpret_cast<char *>(&got), &len), 0);
		KT_EXPECT_EQ(len, 2);
		KT_EXPECT_EQ(got, (1u << ICMP_ECHO) & 0xFFFF);
		len = -1;
		KT_EXPECT_EQ(replies->prot->getsockopt(replies, SOL_RAW, ICMP_FILTER, reinterpret_cast<char *>(&got), &len), -EINVAL);
		KT_EXPECT_EQ(replies->prot->getsockopt(replies, SOL_RAW, 2, reinterpret_cast<char *>(&got), &len), -ENOPROTOOPT);
	}

	/* /proc/net/raw: the protocol as local port, in its chain. */
	{
		static char text[1024];
		proct::mounted proc;
		KT_ASSERT_GT(proct::read_file("/proc/net/raw", text, sizeof(text)), 0l);
		KT_EXPECT_EQ(strncmp(text, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt"
					   "   uid  timeout inode ref pointer drops\n", 115), 0);
		KT_EXPECT_NOT_NULL(strstr(text, "\n   1: 00000000:0001 00000000:0000 07 "));
		const char *line = strstr(text, "\n   6: 00000000:0006 00000000:0000 07 ");
		KT_ASSERT_NOT_NULL(line);
		/* The chain holds its own reference: the socket's and the table's. */
		KT_EXPECT_EQ(tcp->refcount, 2);
		KT_EXPECT_EQ(field(line + 1, 10), 2l);
	}
	close(tcp);
	close(replies);
	close(all);
}

KTEST(raw, header_included_sends)
{
	irqs_on on;
	KT_ASSERT_EQ(lo_up(), 0);
	sock *tx = make(&raw_prot, 3, 255, true), *rx = make(&raw_prot, 3, TEST_PROTO, true);
	KT_ASSERT_NOT_NULL(tx);
	KT_ASSERT_NOT_NULL(rx);
	KT_EXPECT_EQ((int)inet_sk(tx)->hdrincl, 1);
	sockaddr to = sin("127.0.0.1");
	static u8 buf[256];

	/* Without DF an identification is chosen; source, length and sum are filled in. */
	packet p;
	KT_ASSERT_EQ(send(tx, &p, sizeof(p), &to), (int)sizeof(p));
	pass(20);
	KT_ASSERT_EQ(recv(rx, buf, sizeof(buf)), (int)sizeof(p));
	const iphdr *got = reinterpret_cast<const iphdr *>(buf);
	KT_EXPECT_NE(got->id, 0);
	KT_EXPECT_EQ(got->saddr, in_aton("127.0.0.1"));
	KT_EXPECT_EQ(ntohs(got->tot_len), sizeof(p));
	KT_EXPECT_EQ(csum_fold(csum_partial(buf, 20, 0)), 0);
	KT_EXPECT_MEMEQ(buf + 20, p.payload, sizeof(p.payload));

	/* With DF it stays 0. */
	packet df(IP_DF);
	KT_ASSERT_EQ(send(tx, &df, sizeof(df), &to), (int)sizeof(df));
	pass(20);
	KT_ASSERT_EQ(recv(rx, buf, sizeof(buf)), (int)sizeof(df));
	KT_EXPECT_EQ(got->id, 0);

	/* A header claiming 60 bytes of a 40-byte packet is refused. */
	packet big(0, 15);
	KT_EXPECT_EQ(send(tx, &big, sizeof(big), &to), -EINVAL);
	/* So is an empty one: it has no header length to read. */
	KT_EXPECT_EQ(send(tx, &p, 0, &to), -EINVAL);

	/* Above the device's MTU: EMSGSIZE, and with IP_RECVERR a local error on the queue. */
	net_device *lo = init_net.loopback_dev;
	unsigned mtu = lo->mtu;
	rtnl_lock();
	dev_set_mtu(lo, 1500);
	rtnl_unlock();
	static u8 large[1600];
	memcpy(large, &p, sizeof(p));
	inet_sk(tx)->recverr = 1;
	KT_EXPECT_EQ(send(tx, large, sizeof(large), &to), -EMSGSIZE);
	KT_EXPECT_EQ(skb_queue_len(&tx->error_queue), 1u);
	rtnl_lock();
	dev_set_mtu(lo, mtu);
	rtnl_unlock();

	/* An address of another family: refused, and the sender warned once. */
	sockaddr six = to;
	six.sa_family = AF_INET6;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(send(tx, &p, sizeof(p), &six), -EAFNOSUPPORT);
	KT_EXPECT_EQ(send(tx, &p, sizeof(p), &six), -EAFNOSUPPORT);
	size_t len;
	const char *log = ring_text_since(mark, &len);
	const char *warn = strstr(log, "raw_sendmsg: ");
	KT_ASSERT_NOT_NULL(warn);
	KT_EXPECT_NOT_NULL(strstr(warn, " forgot to set AF_INET. Fix it!\n"));
	KT_EXPECT_NULL(strstr(warn + 1, "raw_sendmsg: "));
	/* Unspecified is taken as IPv4. */
	sockaddr unspec = to;
	unspec.sa_family = AF_UNSPEC;
	KT_EXPECT_EQ(send(tx, &p, sizeof(p), &unspec), (int)sizeof(p));
	KT_EXPECT_EQ(send(tx, &p, sizeof(p), nullptr), -EDESTADDRREQ);
	close(rx);
	close(tx);
}

/*
 * A redirect about a raw socket's protocol updates its route and, like any
 * other ICMP error, is queued for a socket that takes errors; it is not a
 * hard error, so a socket without IP_RECVERR hears nothing.
 */
KTEST(raw, a_redirect_is_queued_for_sockets_that_take_errors)
{
	irqs_on on;
	KT_ASSERT_EQ(lo_up(), 0);
	sock *icmp = make(&raw_prot, 3, 1, true);
	sock *told = make(&raw_prot, 3, TEST_PROTO, true), *quiet = make(&raw_prot, 3, TEST_PROTO, true);
	KT_ASSERT_NOT_NULL(icmp);
	KT_ASSERT_NOT_NULL(told);
	KT_ASSERT_NOT_NULL(quiet);
	inet_sk(told)->recverr = 1;

	/* A host redirect quoting a packet of ours to 10.9.9.9, new gateway 127.0.0.3. */
	quoted_redirect m = redirect_about(TEST_PROTO, "127.0.0.1", "10.9.9.9", nullptr, "127.0.0.3");
	sockaddr to = sin("127.0.0.1");
	KT_ASSERT_EQ(send(icmp, &m, sizeof(m), &to), (int)sizeof(m));
	pass(20);

	KT_ASSERT_EQ(skb_queue_len(&told->error_queue), 1u);
	const sock_extended_err &ee = SKB_EXT_ERR(skb_peek(&told->error_queue))->ee;
	KT_EXPECT_EQ(ee.ee_errno, (u32)EHOSTUNREACH);
	KT_EXPECT_EQ(ee.ee_origin, SO_EE_ORIGIN_ICMP);
	KT_EXPECT_EQ(ee.ee_type, ICMP_REDIRECT);
	KT_EXPECT_EQ(ee.ee_code, ICMP_REDIR_HOST);
	KT_EXPECT_EQ(told->err, EHOSTUNREACH);
	KT_EXPECT_EQ(skb_queue_len(&quiet->error_queue), 0u);
	KT_EXPECT_EQ(quiet->err, 0);
	close(quiet);
	close(told);
	close(icmp);
}

namespace {

struct waiting_send {
	sock *sk;
	const void *data;
	size_t len;
	int result;
	completion done;
};

int waiting_sender(void *arg)
{
	waiting_send *w = static_cast<waiting_send *>(arg);
	irqs_on on;
	sockaddr to = sin("127.0.0.2");
	w->result = send(w->sk, w->data, w->len, &to);
	complete(&w->done);
	return 0;
}

} // namespace

/*
 * A raw send whose IPsec states are still missing waits for the key
 * manager to install them (a packet is not held for it) and then goes.
 */
KTEST(raw, a_send_waits_for_its_ipsec_states)
{
	xfrmt::lo_waiting_ipsec x;
	KT_ASSERT_TRUE(x.ok());
	irqs_on on;
	KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, "127.0.0.1", "127.0.0.2", TEST_PROTO}), 0);
	sock *sk = make(&raw_prot, 3, TEST_PROTO, true);
	KT_ASSERT_NOT_NULL(sk);
	static const u8 data[16] = {1, 2, 3};
	static waiting_send w;
	w = {sk, data, sizeof(data), 1, {}};
	xfrmt::km_waiter kw(waiting_sender, &w, &w.done, "rawsend");
	KT_ASSERT_NOT_NULL(kw.th);
	/* The sender reaches the key manager and then waits. */
	KT_EXPECT_TRUE(kw.waits());
	KT_EXPECT_EQ(xfrmt::kmlog.acquires, 1u);
	KT_EXPECT_EQ(kw.let_go({"127.0.0.1", "127.0.0.2", 0x301}), 0);
	KT_EXPECT_EQ(w.result, (int)sizeof(data));
	close(sk);
}

KTEST(raw, bind_rules)
{
	irqs_on on;
	KT_ASSERT_EQ(lo_up(), 0);
	sock *sk = make(&raw_prot, 3, TEST_PROTO, true);
	KT_ASSERT_NOT_NULL(sk);
	static const struct {
		const char *addr;
		int len, result;
		const char *rcv, *src;
	} cases[] = {
		{"127.0.0.1", 16, 0, "127.0.0.1", "127.0.0.1"},
		{"224.0.0.5", 16, 0, "224.0.0.5", "0.0.0.0"},
		{"10.77.0.1", 16, -EADDRNOTAVAIL, "224.0.0.5", "0.0.0.0"},
		{"127.0.0.1", 15, -EINVAL, "224.0.0.5", "0.0.0.0"},
		{"0.0.0.0", 16, 0, "0.0.0.0", "0.0.0.0"},
	};
	for (const auto &c : cases) {
		sockaddr a = sin(c.addr);
		KT_EXPECT_EQ(sk->prot->bind(sk, &a, c.len), c.result);
		KT_EXPECT_EQ(sk->local_addr, in_aton(c.rcv));
		KT_EXPECT_EQ(inet_sk(sk)->inet_saddr, in_aton(c.src));
	}
	close(sk);
}
