/*
 * TCP over IPv4 on the tests' wire: resets for segments no socket takes
 * (one that came by a source route goes back by it),
 * the checks before a segment reaches a socket, active-open errors, what
 * ICMP errors do to a connection, and the room its IP options take.
 */
#include <net/dst.h>
#include <net/icmp.h>
#include <net/inet_connection_sock.h>
#include <net/inetdevice.h>
#include <net/tcp.h>
#include <qarno/ip_sockopt.h>
#include <qarno/sched.h>
#include <qarno/tcp_sockopt.h>
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_connected.h"
#include "tests/ktest/irqs_on.h"
#include "tests/net/xfrm/xfrm_fixture.h"

using namespace tcpt;

namespace {

unsigned long tcp_stat(tcp_mib f) { return init_net.ipv4.mib.tcp[u8(f)]; }
unsigned long ext_stat(ext_mib f) { return init_net.ipv4.mib.ext[u8(f)]; }

constexpr u16 CLOSED_PORT = 4444;

struct waiting_connect {
	socket *s;
	int result;
	completion done;
};

int connecter(void *arg)
{
	auto *w = static_cast<waiting_connect *>(arg);
	kt_irqs_on irqs;
	w->result = connect(w->s, "127.0.0.2", 80);
	complete(&w->done);
	return 0;
}

} // namespace

KTEST(tcp_ipv4, closed_port_answers_with_reset)
{
	wire w;
	KT_ASSERT_TRUE(w);
	struct {
		u8 flags;
		u32 seq, ack;
		unsigned len;
		u8 want_flags;
		u32 want_seq, want_ack;
	} cases[] = {
		/* Without ACK the reset acknowledges what the segment occupied. */
		{SYN, 1000, 0, 0, RST | ACK, 0, 1001},
		{PSH, 5000, 0, 10, RST | ACK, 0, 5010},
		{FIN, 7000, 0, 10, RST | ACK, 0, 7011},
		{SYN | FIN, 0xfffffffe, 0, 0, RST | ACK, 0, 0},
		/* With ACK the reset takes its sequence from the acknowledgment. */
		{ACK, 9, 0x12345678, 0, RST, 0x12345678, 0},
		{ACK | PSH, 9, 777, 3, RST, 777, 0},
	};
	for (auto &c : cases) {
		unsigned long rsts = tcp_stat(tcp_mib::OutRsts);
		out_seg o;
		o.flags = c.flags;
		o.seq = c.seq;
		o.ack = c.ack;
		o.len = c.len;
		o.dport = CLOSED_PORT;
		w.send(o);
		const seg *r = w.next(50);
		KT_ASSERT_NOT_NULL(r);
		KT_EXPECT_EQ(r->flags, c.want_flags);
		KT_EXPECT_EQ(r->seq, c.want_seq);
		if (c.want_flags & ACK)
			KT_EXPECT_EQ(r->ack, c.want_ack);
		KT_EXPECT_EQ(r->sport, CLOSED_PORT);
		KT_EXPECT_EQ(r->dport, PEER_PORT);
		KT_EXPECT_EQ(r->doff, 5);
		KT_EXPECT_EQ(r->len, 0u);
		KT_EXPECT_TRUE(r->csum_ok);
		KT_EXPECT_EQ(tcp_stat(tcp_mib::OutRsts), rsts + 1);
	}
}

/*
 * A segment from a far host that came by a loose source route through the
 * peer: the reset goes back by the route, to the peer (the only hop), with
 * the route echoed in its header. Sent straight to the far host, for which
 * there is no route, it would not leave at all.
 */
KTEST(tcp_ipv4, a_reset_to_a_source_routed_segment_goes_to_the_routes_first_hop)
{
	wire w;
	KT_ASSERT_TRUE(w);
	int &accept_all = ipv4_devconf_all.data[IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE - 1];
	int saved = accept_all;
	accept_all = 1;
	constexpr u32 FAR_ADDR = 0x0a080005;
	u8 pkt[28 + 20] = {};
	u8 *ip = pkt, *t = pkt + 28;
	ip[0] = 0x47;
	ip[3] = sizeof(pkt);
	ip[8] = 64;
	ip[9] = IPPROTO_TCP;
	u32 src = htonl(FAR_ADDR), dst = htonl(OWN_ADDR), hop = htonl(PEER_ADDR);
	memcpy(ip + 12, &src, 4);
	memcpy(ip + 16, &dst, 4);
	/* The route's pointer past its one address: the route is done. */
	ip[20] = IPOPT_LSRR;
	ip[21] = 7;
	ip[22] = 8;
	memcpy(ip + 23, &hop, 4);
	u16 sum = csum_fold(csum_partial(ip, 28, 0));
	memcpy(ip + 10, &sum, 2);
	u16 sport = htons(PEER_PORT), dport = htons(CLOSED_PORT);
	memcpy(t, &sport, 2);
	memcpy(t + 2, &dport, 2);
	u32 seq = htonl(1000);
	memcpy(t + 4, &seq, 4);
	t[12] = 5 << 4;
	t[13] = SYN;
	t[14] = t[15] = 0xff;
	sum = csum_tcpudp_magic(src, dst, 20, IPPROTO_TCP, csum_partial(t, 20, 0));
	memcpy(t + 16, &sum, 2);
	w.send_ip(pkt, sizeof(pkt));
	const seg *r = w.next(50);
	accept_all = saved;
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->daddr, PEER_ADDR);
	KT_EXPECT_EQ(r->ip_hl, 28);
	KT_EXPECT_EQ(r->flags, RST | ACK);
	KT_EXPECT_EQ(r->ack, 1001u);
	KT_EXPECT_EQ(r->dport, PEER_PORT);
}

KTEST(tcp_ipv4, no_reset_to_reset_broadcast_or_bad_segment)
{
	wire w;
	KT_ASSERT_TRUE(w);
	unsigned long in_errs = tcp_stat(tcp_mib::InErrs), in_segs = tcp_stat(tcp_mib::InSegs);

	struct {
		u8 flags;
		u32 daddr;
		bool bad_csum;
		u8 doff;
	} cases[] = {
		{RST, OWN_ADDR, false, 0},     /* never a reset for a reset */
		{SYN, 0x0a0700ff, false, 0},   /* nor for a segment that did not come to this host alone */
		{SYN, OWN_ADDR, true, 0},      /* a bad sum is an error */
		{SYN, OWN_ADDR, false, 4},     /* so is a data offset below 5 */
	};
	for (auto &c : cases) {
		out_seg o;
		o.flags = c.flags;
		o.dport = CLOSED_PORT;
		o.daddr = c.daddr;
		o.bad_csum = c.bad_csum;
		o.doff = c.doff;
		w.send(o);
	}
	KT_EXPECT_NULL(w.next(50));
	/* Every segment counts as received; the bad sum and the short offset as errors. */
	KT_EXPECT_EQ(tcp_stat(tcp_mib::InSegs), in_segs + 4);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::InErrs), in_errs + 2);
}

KTEST(tcp_ipv4, connect_refuses_bad_addresses)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(w);
	struct {
		u16 family;
		const char *addr;
		int len;
		int want;
	} cases[] = {
		{AF_INET, PEER, 15, -EINVAL},
		{0, PEER, 16, -EAFNOSUPPORT},
		{AF_INET, "10.7.0.255", 16, -ENETUNREACH},
		{AF_INET, "255.255.255.255", 16, -ENETUNREACH},
		{AF_INET, "224.0.0.5", 16, -ENETUNREACH},
	};
	for (auto &c : cases) {
		socket *s = tcp_socket();
		KT_ASSERT_NOT_NULL(s);
		sockaddr_in a = sin(c.addr, 80);
		a.sin_family = c.family;
		/* Straight to the transport: the socket layer takes AF_UNSPEC as a disconnect. */
		lock_sock(s->sk);
		KT_EXPECT_EQ(tcp_v4_connect(s->sk, reinterpret_cast<sockaddr *>(&a), c.len), c.want);
		release_sock(s->sk);
		KT_EXPECT_EQ(state(s), TCP_CLOSE);
		KT_EXPECT_EQ(local_port(s), 0);
		close(s);
	}
	KT_EXPECT_NULL(w.next(20));
}

/* A connect whose IPsec states are missing waits for the key manager to install them, then sends its SYN. */
KTEST(tcp_ipv4, connect_waits_for_its_ipsec_states)
{
	xfrmt::lo_waiting_ipsec x;
	KT_ASSERT_TRUE(x.ok());
	kt_irqs_on irqs;
	KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, "127.0.0.1", "127.0.0.2", IPPROTO_TCP}), 0);
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	static waiting_connect w;
	w = {s, 1, {}};
	xfrmt::km_waiter kw(connecter, &w, &w.done, "tcpconnect");
	KT_ASSERT_NOT_NULL(kw.th);
	/* The connect reaches the key manager and then waits, before any SYN. */
	KT_EXPECT_TRUE(kw.waits());
	KT_EXPECT_EQ(xfrmt::kmlog.acquires, 1u);
	KT_EXPECT_EQ(state(s), TCP_CLOSE);
	KT_EXPECT_EQ(kw.let_go({"127.0.0.1", "127.0.0.2", 0x301}), 0);
	KT_EXPECT_EQ(w.result, -EINPROGRESS);
	close(s);
}

KTEST(tcp_ipv4, min_ttl_drops_before_the_socket)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	KT_ASSERT_EQ(setopt(c.s, SOL_IP, IP_MINTTL, 100), 0);
	w.skip();
	unsigned long drops = ext_stat(ext_mib::TCPMinTTLDrop);
	out_seg o;
	o.flags = ACK | PSH;
	o.dport = local_port(c.s);
	o.seq = c.ep.snd_nxt;
	o.ack = c.ep.rcv_nxt;
	o.len = 10;
	o.ttl = 99;
	c.ep.detach();
	w.send(o);
	w.pass(20);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPMinTTLDrop), drops + 1);
	char buf[16];
	KT_EXPECT_EQ(recv(c.s, buf, sizeof(buf)), -EAGAIN);
	o.ttl = 100;
	w.send(o);
	w.pass(20);
	KT_EXPECT_EQ(recv(c.s, buf, sizeof(buf)), 10);
}

KTEST(tcp_ipv4, segments_wait_on_the_backlog_of_an_owned_socket)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	c.ep.detach();
	sock *sk = c.s->sk;
	out_seg o;
	o.flags = ACK | PSH;
	o.dport = local_port(c.s);
	o.seq = c.ep.snd_nxt;
	o.ack = c.ep.rcv_nxt;
	o.len = 100;
	lock_sock(sk);
	w.send(o);
	w.pass(20);
	KT_EXPECT_EQ(tcp_sk(sk)->rcv_nxt, c.ep.snd_nxt);
	KT_EXPECT_NOT_NULL(sk->backlog_head);
	release_sock(sk);
	KT_EXPECT_EQ(tcp_sk(sk)->rcv_nxt, c.ep.snd_nxt + 100);
	KT_EXPECT_NULL(sk->backlog_head);
}

KTEST(tcp_ipv4, established_socket_keeps_its_receive_route)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	sock *sk = c.s->sk;
	KT_ASSERT_NOT_NULL(sk->rx_dst);
	KT_EXPECT_EQ(inet_sk(sk)->rx_dst_ifindex, w.dev->ifindex);
	/* Early demultiplexing finds the socket and lends it the route: data still arrives whole. */
	c.ep.detach();
	out_seg o;
	o.flags = ACK | PSH;
	o.dport = local_port(c.s);
	o.seq = c.ep.snd_nxt;
	o.ack = c.ep.rcv_nxt;
	o.len = 30;
	w.send(o);
	w.pass(10);
	char buf[64];
	KT_EXPECT_EQ(recv(c.s, buf, sizeof(buf)), 30);
	KT_EXPECT_NOT_NULL(sk->rx_dst);
}

KTEST(tcp_ipv4, data_waits_on_the_prequeue_unless_low_latency)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	sock *sk = c.s->sk;
	tcp_sock *tp = tcp_sk(sk);
	c.ep.detach();
	u32 seq = c.ep.snd_nxt;
	/* As while a reader waits in recvmsg. */
	tp->reader.task = current;
	int saved = sysctl_tcp_low_latency;
	for (int low_latency = 0; low_latency < 2; low_latency++) {
		sysctl_tcp_low_latency = low_latency;
		u32 before = tp->rcv_nxt;
		out_seg o;
		o.flags = ACK | PSH;
		o.dport = local_port(c.s);
		o.seq = seq;
		o.ack = tp->snd_nxt;
		o.len = 40;
		w.send(o);
		w.pass(5);
		seq += 40;
		if (low_latency) {
			KT_EXPECT_EQ(skb_queue_len(&tp->reader.prequeue), 0u);
			KT_EXPECT_EQ(tp->rcv_nxt, before + 40);
		} else {
			/* The reader's task does the work: nothing processed yet, the delayed ACK armed. */
			KT_EXPECT_EQ(skb_queue_len(&tp->reader.prequeue), 1u);
			KT_EXPECT_EQ(tp->rcv_nxt, before);
			KT_EXPECT_TRUE(inet_csk(sk)->icsk_ack.pending & ICSK_ACK_TIMER);
			lock_sock(sk);
			tcp_prequeue_process(sk);
			release_sock(sk);
			KT_EXPECT_EQ(tp->rcv_nxt, before + 40);
		}
	}
	tp->reader.task = nullptr;
	sysctl_tcp_low_latency = saved;
	char buf[128];
	KT_EXPECT_EQ(recv(c.s, buf, sizeof(buf)), 80);
}

namespace {

/* An ICMP error from the peer quoting the first bytes of a segment the kernel sent on sk. */
void send_icmp(wire &w, sock *sk, u8 type, u8 code, u32 info, u32 quoted_seq, u8 quoted_ttl = 64)
{
	u8 pkt[20 + 8 + 20 + 8] = {};
	u8 *ip = pkt, *icmp = pkt + 20, *qip = pkt + 28, *qtcp = pkt + 48;
	ip[0] = 0x45;
	ip[2] = sizeof(pkt) >> 8;
	ip[3] = sizeof(pkt) & 0xff;
	ip[8] = 64;
	ip[9] = IPPROTO_ICMP;
	u32 s = htonl(PEER_ADDR), d = htonl(OWN_ADDR);
	memcpy(ip + 12, &s, 4);
	memcpy(ip + 16, &d, 4);
	u16 sum = csum_fold(csum_partial(ip, 20, 0));
	memcpy(ip + 10, &sum, 2);
	icmp[0] = type;
	icmp[1] = code;
	u32 inf = htonl(info);
	memcpy(icmp + 4, &inf, 4);
	qip[0] = 0x45;
	qip[2] = 0;
	qip[3] = 40;
	qip[8] = quoted_ttl;
	qip[9] = IPPROTO_TCP;
	memcpy(qip + 12, &d, 4);
	memcpy(qip + 16, &s, 4);
	u16 sport = htons(sk->local_port);
	memcpy(qtcp, &sport, 2);
	memcpy(qtcp + 2, &sk->peer_port, 2);
	u32 seq = htonl(quoted_seq);
	memcpy(qtcp + 4, &seq, 4);
	sum = csum_fold(csum_partial(icmp, sizeof(pkt) - 20, 0));
	memcpy(icmp + 2, &sum, 2);
	w.send_ip(pkt, sizeof(pkt));
}

} // namespace

KTEST(tcp_ipv4, frag_needed_for_an_owned_socket_waits_for_release)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	sock *sk = c.s->sk;
	u32 cookie = inet_csk(sk)->icsk_pmtu_cookie;
	KT_ASSERT_EQ(cookie, 1500u);
	lock_sock(sk);
	send_icmp(w, sk, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 1000, tcp_sk(sk)->snd_una);
	w.pass(10);
	KT_EXPECT_EQ(inet_csk(sk)->icsk_pmtu_cookie, 1500u);
	KT_EXPECT_EQ(tcp_sk(sk)->mtu_info, 1000u);
	KT_EXPECT_TRUE(tcp_sk(sk)->tsq_flags & (1ul << TCP_MTU_REDUCED_DEFERRED));
	release_sock(sk);
	KT_EXPECT_EQ(dst_mtu(sk->dst_cache), 1000u);
	KT_EXPECT_EQ(inet_csk(sk)->icsk_pmtu_cookie, 1000u);
	KT_EXPECT_EQ(sk->err, 0);
}

KTEST(tcp_ipv4, icmp_errors_by_state_and_window)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	sock *sk = c.s->sk;
	/* A sequence outside what is in flight is ignored. */
	unsigned long oow = ext_stat(ext_mib::OutOfWindowIcmps);
	send_icmp(w, sk, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0, tcp_sk(sk)->snd_una + 100000);
	w.pass(5);
	KT_EXPECT_EQ(ext_stat(ext_mib::OutOfWindowIcmps), oow + 1);
	KT_EXPECT_EQ(sk->err_soft, 0);
	/* In ESTABLISHED an error is soft unless the socket asked for extended errors. */
	send_icmp(w, sk, ICMP_TIME_EXCEEDED, 0, 0, tcp_sk(sk)->snd_una);
	w.pass(5);
	KT_EXPECT_EQ(sk->err_soft, EHOSTUNREACH);
	KT_EXPECT_EQ(sk->err, 0);
	KT_EXPECT_EQ(state(c.s), TCP_ESTABLISHED);
	KT_ASSERT_EQ(setopt(c.s, SOL_IP, IP_RECVERR, 1), 0);
	send_icmp(w, sk, ICMP_PARAMETERPROB, 0, 0, tcp_sk(sk)->snd_una);
	w.pass(5);
	KT_EXPECT_EQ(sk->err, EPROTO);
	KT_EXPECT_EQ(state(c.s), TCP_ESTABLISHED);
	/* A quoted TTL below the minimum is not believed. */
	KT_ASSERT_EQ(setopt(c.s, SOL_IP, IP_MINTTL, 64), 0);
	unsigned long ttl_drops = ext_stat(ext_mib::TCPMinTTLDrop);
	send_icmp(w, sk, ICMP_TIME_EXCEEDED, 0, 0, tcp_sk(sk)->snd_una, 63);
	w.pass(5);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPMinTTLDrop), ttl_drops + 1);
}

KTEST(tcp_ipv4, hard_error_closes_a_connecting_socket)
{
	wire w;
	KT_ASSERT_TRUE(w);
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(connect(s, PEER, PEER_PORT), -EINPROGRESS);
	const seg *syn = w.next_with(SYN, 20);
	KT_ASSERT_NOT_NULL(syn);
	send_icmp(w, s->sk, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0, syn->seq);
	w.pass(5);
	KT_EXPECT_EQ(state(s), TCP_CLOSE);
	KT_EXPECT_EQ(s->sk->err, ECONNREFUSED);
	close(s);
}

KTEST(tcp_ipv4, host_unreachable_during_backoff_shortens_the_timeout)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	sock *sk = c.s->sk;
	tcp_sock *tp = tcp_sk(sk);
	c.ep.detach();
	char data[100] = {};
	KT_ASSERT_EQ(send(c.s, data, sizeof(data)), 100);
	/* As after two timeouts: back-off 2 on an RTO of 1000. */
	inet_connection_sock *icsk = inet_csk(sk);
	lock_sock(sk);
	tp->srtt = 0;
	icsk->icsk_retransmits = 2;
	icsk->icsk_backoff = 2;
	icsk->icsk_rto = 4000;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, 4000, TCP_RTO_MAX);
	release_sock(sk);
	w.pass(100);
	send_icmp(w, sk, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0, tp->snd_una);
	w.pass(1);
	/* One step back: 1000 << 1, less the time the head has been out. */
	KT_EXPECT_EQ(icsk->icsk_backoff, 1);
	KT_EXPECT_EQ(icsk->icsk_rto, 2000u);
	KT_EXPECT_EQ(icsk->icsk_pending, ICSK_TIME_RETRANS);
	long left = (long)(icsk->icsk_timeout - jiffies);
	KT_EXPECT_GT(left, 1800);
	KT_EXPECT_LE(left, 1900);
	KT_EXPECT_EQ(sk->err_soft, EHOSTUNREACH);
	/* Not for a sequence other than the oldest unacknowledged one. */
	send_icmp(w, sk, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0, tp->snd_una + 50);
	w.pass(1);
	KT_EXPECT_EQ(icsk->icsk_backoff, 1);
}

KTEST(tcp_ipv4, ip_options_set_on_a_connection_take_their_room_from_its_segments)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	int mss = 0;
	KT_ASSERT_EQ(getopt(c.s, SOL_TCP, TCP_MAXSEG, &mss), 0);
	/* 1500 less the IP and TCP headers and the time stamps. */
	KT_ASSERT_EQ(mss, 1448);
	static const struct {
		u8 opt[8];
		unsigned len;
		int mss;
	} cases[] = {
		{{1, 1, 1, 1, 1, 1, 1, 0}, 8, 1440},
		{{}, 0, 1448},
	};
	static u8 chunk[4 * 1448];
	u32 off = 0;
	for (const auto &k : cases) {
		{
			inett::irqs_on on;
			KT_ASSERT_EQ(kernel_setsockopt(c.s, SOL_IP, IP_OPTIONS, (char *)k.opt, k.len), 0);
		}
		KT_EXPECT_EQ(getopt(c.s, SOL_TCP, TCP_MAXSEG, &mss), 0);
		KT_EXPECT_EQ(mss, k.mss);
		w.skip();
		fill_pattern(chunk, off, sizeof(chunk));
		KT_ASSERT_EQ(send(c.s, chunk, sizeof(chunk)), (int)sizeof(chunk));
		off += sizeof(chunk);
		for (int i = 0; i < 1000 && c.ep.received < off; i++)
			w.pass(1);
		KT_EXPECT_EQ(c.ep.received, (u64)off);
		unsigned full = 0, over = 0;
		while (const seg *s = w.next()) {
			if (!s->len)
				continue;
			KT_EXPECT_EQ(s->ip_hl, 20 + k.len);
			over += s->ip_len > 1500;
			full += s->len == (unsigned)k.mss;
		}
		KT_EXPECT_EQ(over, 0u);
		KT_EXPECT_GE(full, 3u);
	}
	KT_EXPECT_EQ(c.ep.bad_at, ~0ull);
}

/* A listener has no path of its own: a fragmentation-needed message quoting its port leaves it as it was. */
KTEST(tcp_ipv4, frag_needed_is_no_error_of_a_listener)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(w);
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(bind(s, OWN, 9191), 0);
	KT_ASSERT_EQ(tcpt::listen(s, 4), 0);
	sock *sk = s->sk;
	static const bool owned_cases[] = {false, true};
	for (bool owned : owned_cases) {
		if (owned)
			lock_sock(sk);
		send_icmp(w, sk, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 600, 12345);
		w.pass(10);
		if (owned)
			release_sock(sk);
		KT_EXPECT_EQ(tcp_sk(sk)->mtu_info, 0u);
		KT_EXPECT_NULL(sk->dst_cache);
		int err = -1;
		KT_EXPECT_EQ(getopt(s, SOL_SOCKET, SO_ERROR, &err), 0);
		KT_EXPECT_EQ(err, 0);
	}
	close(s);
}
