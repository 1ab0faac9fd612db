/*
 * Connection start and control segments on the tests' wire: the SYN's
 * option bytes, the handshake, delayed-ACK timing, resets and probes.
 */
#include <net/inet_connection_sock.h>
#include <net/tcp.h>
#include <qarno/tcp_sockopt.h>
#include "tests/net/ipv4/tcp_connected.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/log_text.h"
#include <net/ip.h>

using namespace tcpt;

namespace {

unsigned long tcp_stat(tcp_mib f) { return init_net.ipv4.mib.tcp[u8(f)]; }

} // namespace

KTEST(tcp_connect, syn_option_bytes)
{
	wire w;
	KT_ASSERT_TRUE(w);
	struct {
		int timestamps;
		unsigned optlen;
		u8 lead[8]; /* bytes after the MSS option up to the window scale */
		unsigned nlead;
	} cases[] = {
		{1, 20, {4, 2, 8, 10}, 4},
		{0, 12, {1, 1, 4, 2}, 4},
	};
	int saved = sysctl_tcp_timestamps;
	for (auto &c : cases) {
		sysctl_tcp_timestamps = c.timestamps;
		unsigned long opens = tcp_stat(tcp_mib::ActiveOpens);
		socket *s = tcp_socket();
		KT_ASSERT_NOT_NULL(s);
		KT_ASSERT_EQ(connect(s, PEER, PEER_PORT), -EINPROGRESS);
		KT_EXPECT_EQ(state(s), TCP_SYN_SENT);
		KT_EXPECT_EQ(tcp_stat(tcp_mib::ActiveOpens), opens + 1);
		const seg *syn = w.next_with(SYN, 20);
		KT_ASSERT_NOT_NULL(syn);
		KT_EXPECT_EQ(syn->flags, SYN);
		KT_EXPECT_EQ(syn->ack, 0u);
		KT_EXPECT_EQ(syn->optlen, c.optlen);
		KT_EXPECT_EQ(syn->optbytes[0], 2);
		KT_EXPECT_EQ(syn->optbytes[1], 4);
		KT_EXPECT_EQ((syn->optbytes[2] << 8) | syn->optbytes[3], 1460);
		KT_EXPECT_MEMEQ(syn->optbytes + 4, c.lead, c.nlead);
		const u8 *ws = syn->optbytes + c.optlen - 4;
		KT_EXPECT_EQ(ws[0], 1);
		KT_EXPECT_EQ(ws[1], 3);
		KT_EXPECT_EQ(ws[2], 3);
		KT_EXPECT_EQ(syn->wscale, ws[3]);
		KT_EXPECT_EQ(syn->has_ts, c.timestamps == 1);
		KT_EXPECT_LE(syn->window, 65535);
		KT_EXPECT_EQ(syn->end_seq(), syn->seq + 1);
		KT_EXPECT_EQ(tcp_sk(s->sk)->write_seq, syn->seq + 1);
		close(s);
		w.skip();
	}
	sysctl_tcp_timestamps = saved;
}

KTEST(tcp_connect, a_syn_counts_its_cookie_extension_in_the_header)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(w);
	/* Cookie sizes asked for, and the option's first bytes: NOP padding for a size of 0 mod 4. */
	struct {
		u8 desired;
		u8 lead[4];
	} cases[] = {{8, {1, 1, 253, 10}}, {10, {253, 12, 0, 0}}};
	for (auto &c : cases) {
		socket *s = tcp_socket();
		KT_ASSERT_NOT_NULL(s);
		tcp_cookie_transactions ctd = {};
		ctd.tcpct_cookie_desired = c.desired;
		KT_ASSERT_EQ(kernel_setsockopt(s, SOL_TCP, TCP_COOKIE_TRANSACTIONS, reinterpret_cast<char *>(&ctd),
					       sizeof(ctd)),
			     0);
		KT_ASSERT_EQ(connect(s, PEER, PEER_PORT), -EINPROGRESS);
		const seg *syn = w.next_with(SYN, 20);
		KT_ASSERT_NOT_NULL(syn);
		/* MSS 4, SACK permitted with time stamps 12, the cookie 12, window scale 4. */
		KT_EXPECT_EQ(syn->optlen, 32u);
		const u8 *cookie = syn->optbytes + 16;
		KT_EXPECT_MEMEQ(cookie, c.lead, c.desired % 4 ? 2u : 4u);
		const tcp_cookie_values *cvp = tcp_sk(s->sk)->cookie_values;
		KT_ASSERT_NOT_NULL(cvp);
		KT_EXPECT_EQ(cvp->cookie_pair_size, c.desired);
		KT_EXPECT_MEMEQ(syn->optbytes + 28 - c.desired, cvp->cookie_pair, c.desired);
		const u8 *ws = syn->optbytes + 28;
		KT_EXPECT_EQ(ws[0], 1);
		KT_EXPECT_EQ(ws[1], 3);
		KT_EXPECT_EQ(ws[2], 3);
		KT_EXPECT_EQ(syn->wscale, ws[3]);
		close(s);
		w.skip();
	}
}

KTEST(tcp_connect, handshake_with_the_peer)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	tcp_sock *tp = tcp_sk(c.s->sk);
	KT_EXPECT_EQ(tp->rcv_nxt, c.ep.iss + 1);
	KT_EXPECT_EQ(tp->snd_una, tp->snd_nxt);
	KT_EXPECT_TRUE(tp->peer_opts.sack_state & TCP_SACK_OK);
	KT_EXPECT_TRUE(tp->peer_opts.tstamp_ok);
	KT_EXPECT_EQ(tp->peer_opts.snd_wscale, 7);
	KT_EXPECT_EQ(c.ep.state, endpoint::ESTABLISHED);
	/* Data both ways, every byte checked by the peer. */
	static u8 data[3000];
	fill_pattern(data, 0, sizeof(data));
	KT_ASSERT_EQ(send(c.s, data, sizeof(data)), (int)sizeof(data));
	for (int i = 0; i < 200 && c.ep.received < sizeof(data); i++)
		w.pass(1);
	KT_EXPECT_EQ(c.ep.received, (u64)sizeof(data));
	KT_EXPECT_EQ(c.ep.bad_at, ~0ull);
}

KTEST(tcp_connect, delayed_ack_timer)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	sock *sk = c.s->sk;
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	struct {
		u32 ato;
		u8 pingpong;
		u32 srtt_ms;
		unsigned long want;
	} cases[] = {
		{300, 0, 100, 100},
		{300, 1, 0, 200},
		{600, 0, 0, 500},
		{40, 0, 10, 40},
		{300, 0, 10, 40},
	};
	for (auto &k : cases) {
		lock_sock(sk);
		inet_csk_clear_xmit_timer(sk, ICSK_TIME_DACK);
		icsk->icsk_ack.pending = 0;
		icsk->icsk_ack.ato = k.ato;
		icsk->icsk_ack.pingpong = k.pingpong;
		tp->srtt = k.srtt_ms << 3;
		unsigned long now = jiffies;
		tcp_send_delayed_ack(sk);
		KT_EXPECT_EQ(icsk->icsk_ack.timeout - now, k.want);
		KT_EXPECT_TRUE(icsk->icsk_ack.pending & ICSK_ACK_TIMER);
		inet_csk_clear_xmit_timer(sk, ICSK_TIME_DACK);
		release_sock(sk);
	}
}

KTEST(tcp_connect, probe_and_reset_sequences)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	sock *sk = c.s->sk;
	tcp_sock *tp = tcp_sk(sk);
	c.ep.detach();
	w.pass(20);
	w.skip();
	/* With nothing to send, a probe is a bare ACK one byte behind SND.UNA. */
	lock_sock(sk);
	KT_EXPECT_EQ(tcp_write_wakeup(sk), 0);
	release_sock(sk);
	const seg *p = w.next(20);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(p->len, 0u);
	KT_EXPECT_EQ(p->flags, ACK);
	KT_EXPECT_EQ(p->seq, tp->snd_una - 1);
	KT_EXPECT_EQ(p->ack, tp->rcv_nxt);

	/* A reset's sequence never lies beyond what the peer's window allows. */
	lock_sock(sk);
	u32 wnd = tp->snd_wnd;
	tp->snd_nxt = tp->snd_una + 5000;
	tp->snd_wnd = 1000;
	unsigned long rsts = tcp_stat(tcp_mib::OutRsts);
	tcp_send_active_reset(sk, GFP_ATOMIC);
	release_sock(sk);
	const seg *r = w.next_with(RST, 20);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->seq, tp->snd_una + 1000);
	KT_EXPECT_EQ(r->flags, RST | ACK);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::OutRsts), rsts + 1);
	tp->snd_nxt = tp->snd_una;
	tp->snd_wnd = wnd;
}

/* A non-blocking connect called again: under way, done, then already connected. */
KTEST(tcp_connect, a_repeated_connect_reports_its_progress)
{
	wire w;
	KT_ASSERT_TRUE(w);
	endpoint ep;
	ep.attach();
	ep.listen();
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(connect(s, PEER, PEER_PORT), -EINPROGRESS);
	KT_EXPECT_EQ(s->state, SS_CONNECTING);
	KT_EXPECT_EQ(connect(s, PEER, PEER_PORT), -EALREADY);
	for (int i = 0; i < 100 && state(s) != TCP_ESTABLISHED; i++)
		w.pass(1);
	KT_ASSERT_EQ(state(s), TCP_ESTABLISHED);
	KT_EXPECT_EQ(connect(s, PEER, PEER_PORT), 0);
	KT_EXPECT_EQ(s->state, SS_CONNECTED);
	KT_EXPECT_EQ(connect(s, PEER, PEER_PORT), -EISCONN);
	close(s);
	ep.detach();
	w.skip();

	/* Refused by a reset: the next call hears the socket's error once, and the one after starts again. */
	s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(connect(s, PEER, PEER_PORT), -EINPROGRESS);
	const seg *syn = w.next_with(SYN, 20);
	KT_ASSERT_NOT_NULL(syn);
	out_seg r;
	r.flags = RST | ACK;
	r.seq = 0;
	r.ack = syn->seq + 1;
	r.dport = local_port(s);
	w.send(r);
	w.pass(1);
	KT_ASSERT_EQ(state(s), TCP_CLOSE);
	KT_EXPECT_EQ(connect(s, PEER, PEER_PORT), -ECONNREFUSED);
	KT_EXPECT_EQ(s->state, SS_UNCONNECTED);
	KT_EXPECT_EQ(s->sk->err, 0);
	KT_EXPECT_EQ(connect(s, PEER, PEER_PORT), -EINPROGRESS);
	close(s);
}

/* A connecting socket whose source address is gone: its route is looked up again, and its source too when allowed. */
KTEST(tcp_connect, a_lost_route_while_connecting_takes_a_new_source_address_when_allowed)
{
	wire w;
	KT_ASSERT_TRUE(w);
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(connect(s, PEER, PEER_PORT), -EINPROGRESS);
	sock *sk = s->sk;
	KT_ASSERT_EQ(sk->state, TCP_SYN_SENT);
	const __be32 gone = in_aton("10.7.0.99");
	static const struct {
		int dynaddr;
		bool addr_locked;
		bool moved;
		bool logged;
	} cases[] = {
		{0, false, false, false},
		{1, true, false, false},
		{1, false, true, false},
		{2, false, true, true},
	};
	int saved = sysctl_ip_dynaddr;
	kt_irqs_on on;
	for (const auto &c : cases) {
		sysctl_ip_dynaddr = c.dynaddr;
		inet_sk(sk)->inet_saddr = sk->local_addr = gone;
		sk->userlocks = c.addr_locked ? SOCK_BINDADDR_LOCK : 0;
		sk->err_soft = 0;
		sk_dst_reset(sk);
		u64 mark = ring_mark();
		int rc = inet_sk_rebuild_header(sk);
		if (c.moved) {
			KT_EXPECT_EQ(rc, 0);
			KT_EXPECT_EQ(inet_sk(sk)->inet_saddr, htonl(OWN_ADDR));
			KT_EXPECT_EQ(sk->local_addr, htonl(OWN_ADDR));
			KT_EXPECT_NOT_NULL(sk->dst_cache);
			KT_EXPECT_EQ(sk->err_soft, 0);
		} else {
			KT_EXPECT_LT(rc, 0);
			KT_EXPECT_EQ(sk->err_soft, -rc);
			KT_EXPECT_EQ(sk->route_caps, 0u);
			KT_EXPECT_EQ(inet_sk(sk)->inet_saddr, gone);
		}
		KT_EXPECT_EQ(ring_logged_since(mark, "IPv4: inet_sk_reselect_saddr(): shifting inet->saddr from 10.7.0.99 to "
						     "10.7.0.2\n"),
			     c.logged);
	}
	sysctl_ip_dynaddr = saved;
	sk->userlocks = 0;
	close(s);
}

KTEST(tcp_connect, simultaneous_open_answers_with_syn_ack)
{
	wire w;
	KT_ASSERT_TRUE(w);
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(connect(s, PEER, PEER_PORT), -EINPROGRESS);
	const seg *syn = w.next_with(SYN, 20);
	KT_ASSERT_NOT_NULL(syn);
	u32 our_isn = syn->seq;
	/* The peer's own SYN crosses ours. */
	out_seg o;
	o.flags = SYN;
	o.seq = 0x5000;
	o.dport = local_port(s);
	o.o.mss(1460);
	w.send(o);
	const seg *sa = w.next_with(SYN | ACK, 50);
	KT_ASSERT_NOT_NULL(sa);
	KT_EXPECT_EQ(sa->seq, our_isn);
	KT_EXPECT_EQ(sa->ack, 0x5001u);
	KT_EXPECT_EQ(state(s), TCP_SYN_RECV);
	close(s);
}
