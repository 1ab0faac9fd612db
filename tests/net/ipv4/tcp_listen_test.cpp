/*
 * Passive open on the tests' wire: a listener's SYN-ACK, the checks a
 * segment for a pending request goes through, the child it becomes, and
 * what a full table or accept queue does.
 */
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/request_sock.h>
#include <net/tcp.h>
#include <qarno/time.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/log_text.h"

using namespace tcpt;

namespace {

unsigned long tcp_stat(tcp_mib f) { return init_net.ipv4.mib.tcp[u8(f)]; }
unsigned long ext_stat(ext_mib f) { return init_net.ipv4.mib.ext[u8(f)]; }

/* Each test listens on a port of its own: children closed before it may hold the last one's. */
u16 PORT = 8080;
constexpr u32 ISS = 0x40000000;

struct listening {
	socket *s = nullptr;
	explicit listening(int backlog = 16)
	{
		PORT++;
		s = tcp_socket();
		if (s && (bind(s, OWN, PORT) || tcpt::listen(s, backlog))) {
			close(s);
			s = nullptr;
		}
	}
	~listening()
	{
		if (s)
			close(s);
	}
};

/* Sends a SYN from sport and returns the SYN-ACK. */
const seg *syn(wire &w, u16 sport, const opts &o, u32 iss = ISS)
{
	out_seg s;
	s.flags = SYN;
	s.seq = iss;
	s.sport = sport;
	s.dport = PORT;
	s.o = o;
	w.send(s);
	return w.next_with(SYN | ACK, 50);
}

void ack(wire &w, u16 sport, u32 seq, u32 ack_seq, unsigned len = 0, u8 flags = ACK)
{
	out_seg a;
	a.flags = flags;
	a.seq = seq;
	a.ack = ack_seq;
	a.sport = sport;
	a.dport = PORT;
	a.len = len;
	w.send(a);
}

/* The next segment from the current test's port (earlier tests' connections may still be closing). */
const seg *from_listener(wire &w, unsigned ms)
{
	for (;;) {
		const seg *s = w.next(ms);
		if (!s || s->sport == PORT)
			return s;
	}
}

opts full_opts()
{
	opts o;
	o.mss(1460).sack_ok().ts(1000, 0).nop().ws(7);
	return o;
}

} // namespace

KTEST(tcp_listen, handshake_makes_an_acceptable_child)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l;
	KT_ASSERT_NOT_NULL(l.s);
	unsigned long passive = tcp_stat(tcp_mib::PassiveOpens);
	const seg *sa = syn(w, 1111, full_opts());
	KT_ASSERT_NOT_NULL(sa);
	KT_EXPECT_EQ(sa->ack, ISS + 1);
	KT_EXPECT_EQ(sa->flags, SYN | ACK);
	KT_EXPECT_TRUE(sa->csum_ok);
	KT_EXPECT_EQ(sa->mss, 1460);
	KT_EXPECT_TRUE(sa->sack_ok);
	KT_EXPECT_TRUE(sa->has_ts);
	KT_EXPECT_EQ(sa->tsecr, 1000u);
	KT_EXPECT_GE(sa->wscale, 0);
	/* The SYN-ACK's window is never scaled. */
	KT_EXPECT_LE(sa->window, 65535);
	KT_EXPECT_GT(sa->window, 0);
	u32 server_isn = sa->seq;

	int err;
	KT_EXPECT_NULL(accept(l.s, &err));
	KT_EXPECT_EQ(err, -EAGAIN);
	ack(w, 1111, ISS + 1, server_isn + 1);
	w.pass(5);
	socket *child = accept(l.s, &err);
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(state(child), TCP_ESTABLISHED);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::PassiveOpens), passive + 1);
	tcp_sock *tp = tcp_sk(child->sk);
	KT_EXPECT_EQ(tp->rcv_nxt, ISS + 1);
	KT_EXPECT_EQ(tp->snd_una, server_isn + 1);
	KT_EXPECT_EQ(tp->peer_opts.snd_wscale, 7);
	KT_EXPECT_EQ(tp->snd_wnd, 65535u << 7);
	KT_EXPECT_EQ(tp->expected_hdr_len, 32);
	/* Its IP identification counter starts at the initial send sequence XOR the jiffies it was made at
	 * (the handshake's end, when the last send time was also set), before any packet of its own. */
	KT_EXPECT_EQ(inet_sk(child->sk)->inet_id, (u16)(server_isn ^ tp->lsndtime));

	/* Data from the peer reaches the child. */
	ack(w, 1111, ISS + 1, server_isn + 1, 20, ACK | PSH);
	w.pass(5);
	u8 buf[32];
	KT_EXPECT_EQ(recv(child, buf, sizeof(buf)), 20);
	close(child);
}

KTEST(tcp_listen, child_without_window_scaling_clamps_its_window)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l;
	KT_ASSERT_NOT_NULL(l.s);
	opts o;
	o.mss(1460);
	const seg *sa = syn(w, 1112, o);
	KT_ASSERT_NOT_NULL(sa);
	KT_EXPECT_EQ(sa->wscale, -1);
	KT_EXPECT_FALSE(sa->has_ts);
	KT_EXPECT_FALSE(sa->sack_ok);
	ack(w, 1112, ISS + 1, sa->seq + 1);
	w.pass(5);
	socket *child = accept(l.s);
	KT_ASSERT_NOT_NULL(child);
	tcp_sock *tp = tcp_sk(child->sk);
	KT_EXPECT_LE(tp->rcv_win_max, 65535u);
	KT_EXPECT_EQ(tp->peer_opts.snd_wscale, 0);
	KT_EXPECT_EQ(tp->expected_hdr_len, 20);
	KT_EXPECT_EQ(tp->snd_wnd, 65535u);
	close(child);
}

KTEST(tcp_listen, segments_that_do_not_complete_the_handshake)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l;
	KT_ASSERT_NOT_NULL(l.s);
	const seg *sa = syn(w, 1113, full_opts());
	KT_ASSERT_NOT_NULL(sa);
	u32 isn = sa->seq;

	/* A duplicate SYN gets the SYN-ACK again at once. */
	unsigned long retrans = tcp_stat(tcp_mib::RetransSegs);
	const seg *again = syn(w, 1113, full_opts());
	KT_ASSERT_NOT_NULL(again);
	KT_EXPECT_EQ(again->seq, isn);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::RetransSegs), retrans + 1);

	/* A wrong acknowledgment draws a reset from the listener; the request stays. */
	ack(w, 1113, ISS + 1, isn + 5);
	const seg *r = w.next_with(RST, 20);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->seq, isn + 5);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(l.s->sk), 1);

	/* Out of the window: an ACK in answer, nothing else. */
	ack(w, 1113, ISS + 1 + 1000000, isn + 1);
	const seg *a = from_listener(w, 20);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->flags, ACK);
	KT_EXPECT_EQ(a->seq, isn + 1);
	KT_EXPECT_EQ(a->ack, ISS + 1);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(l.s->sk), 1);

	/* A reset inside the window drops the request without an answer. */
	unsigned long fails = tcp_stat(tcp_mib::AttemptFails), embryonic = ext_stat(ext_mib::EmbryonicRsts);
	ack(w, 1113, ISS + 1, 0, 0, RST);
	w.pass(5);
	KT_EXPECT_NULL(from_listener(w, 10));
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(l.s->sk), 0);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::AttemptFails), fails + 1);
	KT_EXPECT_EQ(ext_stat(ext_mib::EmbryonicRsts), embryonic + 1);
	KT_EXPECT_NULL(accept(l.s));
}

KTEST(tcp_listen, a_duplicate_first_syn_resends_the_requests_syn_ack_and_postpones_its_timeout)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l;
	KT_ASSERT_NOT_NULL(l.s);
	const seg *sa = syn(w, 1114, full_opts());
	KT_ASSERT_NOT_NULL(sa);
	u32 isn = sa->seq;
	w.pass(500);

	/* The same SYN again, carrying data this time: one more SYN-ACK of the same request, the data dropped. */
	unsigned long retrans = tcp_stat(tcp_mib::RetransSegs), drops = ext_stat(ext_mib::ListenDrops);
	w.skip();
	out_seg dup;
	dup.flags = SYN;
	dup.seq = ISS;
	dup.sport = 1114;
	dup.dport = PORT;
	dup.o = full_opts();
	dup.len = 10;
	w.send(dup);
	const seg *again = w.next_with(SYN | ACK, 5);
	KT_ASSERT_NOT_NULL(again);
	u64 resent_at = again->at_ns;
	KT_EXPECT_EQ(again->seq, isn);
	KT_EXPECT_EQ(again->ack, ISS + 1);
	KT_EXPECT_EQ(again->mss, 1460);
	KT_EXPECT_TRUE(again->sack_ok);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::RetransSegs), retrans + 1);
	KT_EXPECT_EQ(ext_stat(ext_mib::ListenDrops), drops);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(l.s->sk), 1);
	KT_EXPECT_NULL(from_listener(w, 0));

	/* The request's next timeout counts from the resend: a second from now, not from the first SYN-ACK. */
	const seg *timed = w.next_with(SYN | ACK, 3000);
	KT_ASSERT_NOT_NULL(timed);
	KT_EXPECT_EQ(timed->seq, isn);
	KT_EXPECT_GE(timed->at_ns - resent_at, 1000000000ull);

	ack(w, 1114, ISS + 1, isn + 1);
	w.pass(5);
	socket *child = accept(l.s);
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(tcp_sk(child->sk)->rcv_nxt, ISS + 1);
	u8 buf[16];
	KT_EXPECT_EQ(recv(child, buf, sizeof(buf)), -EAGAIN);
	close(child);
}

/* Listening again only moves the backlog; a listener's names; shutting its sending side is nothing, its receiving side closes it. */
KTEST(tcp_listen, a_listener_relistens_names_itself_and_shuts_down)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l(3);
	KT_ASSERT_NOT_NULL(l.s);
	sock *sk = l.s->sk;
	KT_EXPECT_EQ(sk->max_ack_backlog, 3);
	KT_EXPECT_EQ(tcpt::listen(l.s, 7), 0);
	KT_EXPECT_EQ(sk->state, TCP_LISTEN);
	kt_irqs_on on;
	KT_EXPECT_EQ(sk->max_ack_backlog, 7);

	sockaddr_in a;
	memset(&a, 0xAA, sizeof(a));
	int len = 0;
	KT_EXPECT_EQ(kernel_getpeername(l.s, reinterpret_cast<sockaddr *>(&a), &len), -ENOTCONN);
	KT_EXPECT_EQ(kernel_getsockname(l.s, reinterpret_cast<sockaddr *>(&a), &len), 0);
	KT_EXPECT_EQ(len, 16);
	KT_EXPECT_EQ(a.sin_family, AF_INET);
	KT_EXPECT_EQ(a.sin_addr.s_addr, htonl(OWN_ADDR));
	KT_EXPECT_EQ(ntohs(a.sin_port), PORT);
	static const u8 zeros[8] = {};
	KT_EXPECT_MEMEQ(a.sin_zero, zeros, 8);

	KT_EXPECT_EQ(kernel_sock_shutdown(l.s, SHUT_WR), 0);
	KT_EXPECT_EQ(sk->state, TCP_LISTEN);
	KT_EXPECT_EQ(sk->shutdown, 0);
	KT_EXPECT_EQ(kernel_sock_shutdown(l.s, SHUT_RD), 0);
	KT_EXPECT_EQ(sk->state, TCP_CLOSE);
	KT_EXPECT_EQ(l.s->state, SS_UNCONNECTED);
	KT_EXPECT_EQ(sk->shutdown, 0);
	/* Closed now: the bits are kept but the call says it was not connected. */
	KT_EXPECT_EQ(kernel_sock_shutdown(l.s, SHUT_RDWR), -ENOTCONN);
	KT_EXPECT_EQ(sk->shutdown, SHUTDOWN_MASK);
}

KTEST(tcp_listen, full_accept_queue)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l(0);
	KT_ASSERT_NOT_NULL(l.s);
	/* The first child fits a backlog of 0. */
	const seg *sa = syn(w, 2000, full_opts());
	KT_ASSERT_NOT_NULL(sa);
	ack(w, 2000, ISS + 1, sa->seq + 1);
	w.pass(5);

	struct {
		int abort_on_overflow;
		u16 sport;
	} cases[] = {{0, 2001}, {1, 2002}};
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	for (auto &c : cases) {
		KT_ASSERT_EQ(sysfst::write_file("/proc/sys/net/ipv4/tcp_abort_on_overflow", c.abort_on_overflow ? "1\n" : "0\n"),
			     2l);
		sa = syn(w, c.sport, full_opts());
		KT_ASSERT_NOT_NULL(sa);
		unsigned long overflows = ext_stat(ext_mib::ListenOverflows);
		unsigned long embryonic = ext_stat(ext_mib::EmbryonicRsts);
		int pending = inet_csk_reqsk_queue_len(l.s->sk);
		w.skip();
		ack(w, c.sport, ISS + 1, sa->seq + 1);
		w.pass(5);
		KT_EXPECT_EQ(ext_stat(ext_mib::ListenOverflows), overflows + 1);
		const seg *r = from_listener(w, 10);
		if (c.abort_on_overflow) {
			KT_ASSERT_NOT_NULL(r);
			KT_EXPECT_EQ(r->flags & RST, RST);
			KT_EXPECT_EQ(r->dport, c.sport);
			KT_EXPECT_EQ(ext_stat(ext_mib::EmbryonicRsts), embryonic + 1);
			KT_EXPECT_EQ(inet_csk_reqsk_queue_len(l.s->sk), pending - 1);
		} else {
			/* Silently ignored: the peer's next ACK tries again. */
			KT_EXPECT_NULL(r);
			KT_EXPECT_EQ(inet_csk_reqsk_queue_len(l.s->sk), pending);
		}
	}
	sysfst::write_file("/proc/sys/net/ipv4/tcp_abort_on_overflow", "0\n");
	socket *child = accept(l.s);
	KT_ASSERT_NOT_NULL(child);
	close(child);
}

KTEST(tcp_listen, full_syn_table_drops_without_cookies)
{
	wire w;
	KT_ASSERT_TRUE(w);
	/* A backlog of 1 gives the smallest table: 16 slots, full at 16 requests. */
	listening l(1);
	KT_ASSERT_NOT_NULL(l.s);
	struct cookies_off {
		int saved = sysctl_tcp_syncookies;
		cookies_off() { sysctl_tcp_syncookies = 0; }
		~cookies_off() { sysctl_tcp_syncookies = saved; }
	} off;
	syn_table *t = inet_csk(l.s->sk)->icsk_accept_queue.listen_opt;
	KT_ASSERT_NOT_NULL(t);
	int room = 1 << t->max_qlen_log;
	for (int i = 0; i < room; i++)
		KT_ASSERT_NOT_NULL(syn(w, (u16)(3000 + i), full_opts()));
	unsigned long qfull = ext_stat(ext_mib::TCPReqQFullDrop), drops = ext_stat(ext_mib::ListenDrops);
	w.skip();
	u64 mark = ring_mark();
	out_seg s;
	s.flags = SYN;
	s.seq = ISS;
	s.sport = 3999;
	s.dport = PORT;
	w.send(s);
	w.send(s);
	KT_EXPECT_NULL(from_listener(w, 20));
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPReqQFullDrop), qfull + 2);
	KT_EXPECT_EQ(ext_stat(ext_mib::ListenDrops), drops + 2);
	KT_EXPECT_EQ(t->synflood_warned, 1);
	/* Once per table, with the protocol after the subsystem's own prefix. */
	char line[96];
	snprintf(line, sizeof(line), "TCP: TCP: Possible SYN flooding on port %d. Dropping request.  Check SNMP counters.\n", PORT);
	KT_EXPECT_EQ(logged_times(mark, line), 1);
}

KTEST(tcp_listen, without_cookies_the_last_quarter_of_the_backlog_is_kept_from_unproven_peers)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l(16);
	KT_ASSERT_NOT_NULL(l.s);
	struct tunables {
		int cookies = sysctl_tcp_syncookies, backlog = sysctl_max_syn_backlog, recycle = tcp_death_row.sysctl_tw_recycle;
		tunables()
		{
			sysctl_tcp_syncookies = 0;
			sysctl_max_syn_backlog = 16;
			tcp_death_row.sysctl_tw_recycle = 0;
		}
		~tunables()
		{
			sysctl_tcp_syncookies = cookies;
			sysctl_max_syn_backlog = backlog;
			tcp_death_row.sysctl_tw_recycle = recycle;
		}
	} t;
	/* Free room of exactly a quarter (16 - 12 = 4) still admits a stranger. */
	for (int i = 0; i < 13; i++)
		KT_ASSERT_NOT_NULL(syn(w, (u16)(3100 + i), full_opts()));
	KT_ASSERT_EQ(inet_csk_reqsk_queue_len(l.s->sk), 13);
	w.skip();
	unsigned long drops = ext_stat(ext_mib::ListenDrops), qfull = ext_stat(ext_mib::TCPReqQFullDrop);
	net_ratelimit_state.printed = 0;
	u64 mark = ring_mark();
	out_seg s;
	s.flags = SYN;
	s.seq = ISS;
	s.sport = 3199;
	s.dport = PORT;
	w.send(s);
	KT_EXPECT_NULL(from_listener(w, 20));
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(l.s->sk), 13);
	KT_EXPECT_EQ(ext_stat(ext_mib::ListenDrops), drops + 1);
	/* Not a flood: the table is far from full. */
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPReqQFullDrop), qfull);
	KT_EXPECT_EQ(logged_times(mark, "TCP: drop open request from 10.7.0.1/3199\n"), 1);
}

KTEST(tcp_listen, a_syn_asks_for_ecn_with_ece_and_cwr_on_a_plain_ip_header)
{
	static const struct {
		const char *what;
		int ecn;
		u8 flags, tos;
		bool ece;
	} cases[] = {
		{"asked", 2, ECE | CWR, 0, true},
		{"tcp_ecn 0", 0, ECE | CWR, 0, false},
		{"ECT(1) header", 1, ECE | CWR, 1, false},
		{"ECT(0) header", 1, ECE | CWR, 2, false},
		{"ECE alone", 1, ECE, 0, false},
		{"CWR alone", 1, CWR, 0, false},
	};
	wire w;
	KT_ASSERT_TRUE(w);
	listening l;
	KT_ASSERT_NOT_NULL(l.s);
	int *ecn = &init_net.ipv4.sysctl_tcp_ecn, saved = *ecn;
	u16 sport = 3300;
	for (auto &c : cases) {
		*ecn = c.ecn;
		out_seg s;
		s.flags = SYN | c.flags;
		s.seq = ISS;
		s.sport = ++sport;
		s.dport = PORT;
		s.tos = c.tos;
		s.o.mss(1460);
		w.send(s);
		const seg *sa = w.next_with(SYN | ACK, 50);
		KT_ASSERT_NOT_NULL(sa);
		KT_EXPECT_EQ((sa->flags & ECE) != 0, c.ece);
		KT_EXPECT_EQ(sa->flags & CWR, 0);
	}
	*ecn = saved;
}

KTEST(tcp_listen, syn_to_broadcast_is_dropped)
{
	wire w;
	KT_ASSERT_TRUE(w);
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(bind(s, "0.0.0.0", ++PORT), 0);
	KT_ASSERT_EQ(tcpt::listen(s, 4), 0);
	unsigned long drops = ext_stat(ext_mib::ListenDrops);
	out_seg o;
	o.flags = SYN;
	o.seq = ISS;
	o.dport = PORT;
	o.daddr = 0x0a0700ff;
	w.send(o);
	KT_EXPECT_NULL(from_listener(w, 20));
	KT_EXPECT_EQ(ext_stat(ext_mib::ListenDrops), drops + 1);
	close(s);
}

KTEST(tcp_listen, deferred_accept_waits_for_data)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l;
	KT_ASSERT_NOT_NULL(l.s);
	inet_csk(l.s->sk)->icsk_accept_queue.rskq_defer_accept = 3;
	const seg *sa = syn(w, 1200, full_opts());
	KT_ASSERT_NOT_NULL(sa);
	unsigned long deferred = ext_stat(ext_mib::TCPDeferAcceptDrop);
	ack(w, 1200, ISS + 1, sa->seq + 1);
	w.pass(5);
	KT_EXPECT_NULL(accept(l.s));
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPDeferAcceptDrop), deferred + 1);
	ack(w, 1200, ISS + 1, sa->seq + 1, 5, ACK | PSH);
	w.pass(5);
	socket *child = accept(l.s);
	KT_ASSERT_NOT_NULL(child);
	u8 buf[8];
	KT_EXPECT_EQ(recv(child, buf, sizeof(buf)), 5);
	close(child);
}

namespace {

/* A connection the peer opened and the kernel closed first, its end left in TIME-WAIT; the kernel's ISN. */
bool into_time_wait(wire &w, listening &l, u16 sport, u32 *isn)
{
	opts o;
	o.mss(1460);
	const seg *sa = syn(w, sport, o);
	if (!sa)
		return false;
	*isn = sa->seq;
	ack(w, sport, ISS + 1, *isn + 1);
	w.pass(5);
	socket *child = accept(l.s);
	if (!child)
		return false;
	close(child);
	const seg *fin = w.next_with(FIN, 50);
	if (!fin || fin->seq != *isn + 1)
		return false;
	/* The peer acknowledges and closes too. */
	ack(w, sport, ISS + 1, *isn + 2, 0, FIN | ACK);
	const seg *last = w.next_with(ACK, 50);
	return last && last->ack == ISS + 2;
}

} // namespace

KTEST(tcp_listen, syn_on_time_wait_takes_it_over)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l;
	KT_ASSERT_NOT_NULL(l.s);
	u32 isn;
	KT_ASSERT_TRUE(into_time_wait(w, l, 1300, &isn));

	/* A new SYN past the old sequence space goes to the listener. */
	unsigned long passive = tcp_stat(tcp_mib::PassiveOpens);
	out_seg s2;
	s2.flags = SYN;
	s2.seq = ISS + 100000;
	s2.sport = 1300;
	s2.dport = PORT;
	s2.o.mss(1460);
	w.send(s2);
	const seg *sa2 = w.next_with(SYN | ACK, 50);
	KT_ASSERT_NOT_NULL(sa2);
	KT_EXPECT_EQ(sa2->ack, ISS + 100001);
	/* Its sequence is the TIME-WAIT socket's pick, past all the old connection sent. */
	KT_EXPECT_EQ(sa2->seq, isn + 2 + 65537);
	ack(w, 1300, ISS + 100001, sa2->seq + 1);
	w.pass(5);
	socket *again = accept(l.s);
	KT_ASSERT_NOT_NULL(again);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::PassiveOpens), passive + 1);
	close(again);

	/* With no listener left, such a SYN is answered from the TIME-WAIT socket with an ACK. */
	KT_ASSERT_TRUE(into_time_wait(w, l, 1301, &isn));
	close(l.s);
	l.s = nullptr;
	s2.sport = 1301;
	w.send(s2);
	const seg *a = from_listener(w, 50);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->flags, ACK);
	KT_EXPECT_EQ(a->seq, isn + 2);
	KT_EXPECT_EQ(a->ack, ISS + 2);
	KT_EXPECT_EQ(a->doff, 5);
}

/* What TIME-WAIT answers a repeated FIN with: the connection's sequences, its scaled window, its time stamps. */
KTEST(tcp_listen, time_wait_acks_with_the_connections_scaled_window_and_time_stamps)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l;
	KT_ASSERT_NOT_NULL(l.s);
	constexpr u16 sport = 1310;
	const seg *sa = syn(w, sport, full_opts());
	KT_ASSERT_NOT_NULL(sa);
	KT_ASSERT_TRUE(sa->has_ts);
	KT_ASSERT_GT(sa->wscale, 0);
	const int wscale = sa->wscale;
	const u32 isn = sa->seq;
	out_seg a;
	a.seq = ISS + 1;
	a.ack = isn + 1;
	a.sport = sport;
	a.dport = PORT;
	a.o.ts(1001, sa->tsval).pad();
	w.send(a);
	w.pass(5);
	socket *child = accept(l.s);
	KT_ASSERT_NOT_NULL(child);
	close(child);
	const seg *fin = w.next_with(FIN, 50);
	KT_ASSERT_NOT_NULL(fin);
	a.flags = FIN | ACK;
	a.ack = isn + 2;
	a.o = opts();
	a.o.ts(1002, fin->tsval).pad();
	w.send(a);
	const seg *last = w.next_with(ACK, 50);
	KT_ASSERT_NOT_NULL(last);
	KT_ASSERT_EQ(last->ack, ISS + 2);
	const u32 last_ts = last->tsval;

	/* That ACK was lost: the peer sends its FIN again, a later stamp on it. */
	w.pass(20);
	a.o = opts();
	a.o.ts(1003, last_ts).pad();
	w.send(a);
	const seg *again = from_listener(w, 50);
	KT_ASSERT_NOT_NULL(again);
	KT_EXPECT_EQ(again->flags, ACK);
	KT_EXPECT_EQ(again->seq, isn + 2);
	KT_EXPECT_EQ(again->ack, ISS + 2);
	KT_EXPECT_EQ(again->doff, 8);
	KT_EXPECT_TRUE(again->has_ts);
	/* The repeat is out of sequence: the echo stays the stamp of the FIN that was taken. */
	KT_EXPECT_EQ(again->tsecr, 1002u);
	KT_EXPECT_GE(again->tsval - last_ts, 20u);
	KT_EXPECT_LT(again->tsval - last_ts, 1000u);
	sock *sk = __inet_lookup_established(&init_net, &tcp_hashinfo, htonl(PEER_ADDR), htons(sport), htonl(OWN_ADDR),
					     PORT, 0);
	KT_ASSERT_NOT_NULL(sk);
	KT_EXPECT_EQ(sk->state, TCP_TIME_WAIT);
	if (sk->state == TCP_TIME_WAIT) {
		inet_timewait_sock *tw = inet_twsk(sk);
		KT_EXPECT_EQ(tw->tw_rcv_wscale, wscale);
		KT_EXPECT_EQ(again->window, tcp_twsk(sk)->tw_rcv_wnd >> wscale);
		inet_twsk_put(tw);
	} else {
		sock_put(sk);
	}
}

/*
 * With TIME-WAIT recycling on, a peer whose last connection left a time
 * stamp in the metrics may open again only with a time stamp not older.
 */
KTEST(tcp_listen, with_recycling_a_syn_older_than_the_peers_remembered_stamp_is_refused)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l;
	KT_ASSERT_NOT_NULL(l.s);
	struct recycling {
		int saved = tcp_death_row.sysctl_tw_recycle;
		recycling() { tcp_death_row.sysctl_tw_recycle = 1; }
		~recycling() { tcp_death_row.sysctl_tw_recycle = saved; }
	} on;
	/* A wall clock past its start: a remembered stamp needs a time. */
	if (!get_seconds()) {
		timespec now = {1700000000, 0};
		do_settimeofday(&now);
	}
	constexpr u32 STAMP = 0x10000000;
	opts o;
	o.mss(1460).ts(STAMP, 0);
	const seg *sa = syn(w, 1400, o);
	KT_ASSERT_NOT_NULL(sa);
	u32 isn = sa->seq;
	ack(w, 1400, ISS + 1, isn + 1);
	w.pass(5);
	socket *child = accept(l.s);
	KT_ASSERT_NOT_NULL(child);
	close(child);
	KT_ASSERT_NOT_NULL(w.next_with(FIN, 50));
	ack(w, 1400, ISS + 1, isn + 2, 0, FIN | ACK);
	KT_ASSERT_NOT_NULL(w.next_with(ACK, 50));
	w.pass(5);
	w.skip();

	unsigned long paws = ext_stat(ext_mib::PAWSPassive), drops = ext_stat(ext_mib::ListenDrops);
	o = opts();
	o.mss(1460).ts(STAMP - 2, 0);
	out_seg s;
	s.flags = SYN;
	s.seq = ISS;
	s.sport = 1401;
	s.dport = PORT;
	s.o = o;
	w.send(s);
	KT_EXPECT_NULL(from_listener(w, 20));
	KT_EXPECT_EQ(ext_stat(ext_mib::PAWSPassive), paws + 1);
	KT_EXPECT_EQ(ext_stat(ext_mib::ListenDrops), drops + 1);
	/* One tick older is within the window; a SYN without a stamp is not checked. */
	s.sport = 1402;
	s.o = opts();
	s.o.mss(1460).ts(STAMP - 1, 0);
	w.send(s);
	KT_EXPECT_NOT_NULL(w.next_with(SYN | ACK, 20));
	s.sport = 1403;
	s.o = opts();
	s.o.mss(1460);
	w.send(s);
	KT_EXPECT_NOT_NULL(w.next_with(SYN | ACK, 20));
	KT_EXPECT_EQ(ext_stat(ext_mib::PAWSPassive), paws + 1);
}

namespace {

/* The offset of option kind in a segment's option bytes, or -1. */
int find_option(const seg *s, u8 kind)
{
	for (unsigned i = 0; i < s->optlen;) {
		u8 k = s->optbytes[i];
		if (k == 0)
			break;
		if (k == 1) {
			i++;
			continue;
		}
		if (k == kind)
			return (int)i;
		if (i + 1 >= s->optlen || s->optbytes[i + 1] < 2)
			break;
		i += s->optbytes[i + 1];
	}
	return -1;
}

} // namespace

KTEST(tcp_listen, cookie_transactions_answer_an_initiator_cookie)
{
	wire w;
	KT_ASSERT_TRUE(w);
	listening l;
	KT_ASSERT_NOT_NULL(l.s);
	int saved = sysctl_tcp_cookie_size;
	sysctl_tcp_cookie_size = 8;
	u8 cookie_a[10] = {253, 10, 1, 2, 3, 4, 5, 6, 7, 8}, cookie_b[10] = {253, 10, 1, 2, 3, 4, 5, 6, 7, 9};
	u8 responder[2][8];
	const u8 *cookies[] = {cookie_a, cookie_b};
	for (int i = 0; i < 2; i++) {
		opts o;
		o.mss(1460).nop().nop().ts(1000, 0).nop().nop().raw(cookies[i], sizeof(cookie_a));
		const seg *sa = syn(w, (u16)(1400 + i), o);
		KT_ASSERT_NOT_NULL(sa);
		int at = find_option(sa, 253);
		KT_ASSERT_GE(at, 0);
		/* An 8-byte cookie: two NOPs before the option keep it word-aligned. */
		KT_EXPECT_EQ(sa->optbytes[at + 1], 10);
		KT_EXPECT_EQ(sa->optbytes[at - 1], 1);
		KT_EXPECT_EQ(sa->optbytes[at - 2], 1);
		memcpy(responder[i], sa->optbytes + at + 2, 8);
	}
	/* Each answer is a digest of the secret with that initiator's cookie. */
	KT_EXPECT_NE(memcmp(responder[0], responder[1], 8), 0);

	/* A listener that insists on cookies drops a SYN without one. */
	tcp_sk(l.s->sk)->peer_opts.cookie_in_always = 1;
	unsigned long drops = ext_stat(ext_mib::ListenDrops);
	opts plain;
	plain.mss(1460);
	out_seg s;
	s.flags = SYN;
	s.seq = ISS;
	s.sport = 1402;
	s.dport = PORT;
	s.o = plain;
	w.send(s);
	KT_EXPECT_NULL(from_listener(w, 20));
	KT_EXPECT_EQ(ext_stat(ext_mib::ListenDrops), drops + 1);
	sysctl_tcp_cookie_size = saved;
}

/* The cookie hash and the start-up secrets it is keyed with. */
#include <qarno/cryptohash.h>
#include <qarno/jiffies.h>
extern u32 syncookie_secret[2][17];

namespace {

/* A listener whose SYN table is full: every further SYN gets a cookie. */
struct flooded : listening {
	syn_table *t = nullptr;
	explicit flooded(wire &w) : listening(1)
	{
		if (!s)
			return;
		t = inet_csk(s->sk)->icsk_accept_queue.listen_opt;
		for (int i = 0; i < 1 << t->max_qlen_log; i++)
			if (!syn(w, (u16)(3000 + i), full_opts()))
				t = nullptr;
		w.skip();
	}
};

/* H(count, k) over the SYN's addresses and ports (as the header holds them). */
u32 cookie_h(u16 sport, u32 count, int k)
{
	u32 block[16], digest[5], ws[SHA_WORKSPACE_WORDS];
	block[0] = htonl(PEER_ADDR);
	block[1] = htonl(OWN_ADDR);
	block[2] = ((u32)htons(sport) << 16) + htons(PORT);
	block[3] = count;
	memcpy(block + 4, syncookie_secret[k], 12 * 4);
	memcpy(digest, syncookie_secret[k] + 12, sizeof(digest));
	sha_transform(digest, block, ws);
	return digest[1];
}

u32 expected_cookie(u16 sport, u32 seq, u32 minute, u32 mss_index)
{
	return cookie_h(sport, 0, 0) + seq + (minute << 24) + ((cookie_h(sport, minute, 1) + mss_index) & 0xffffff);
}

u32 minute_now() { return (u32)(jiffies / 60000); }

/* Virtual time up to the tick at (sleeps overshoot, so in shrinking steps). */
void pass_until(wire &w, u32 at)
{
	while ((s32)(at - (u32)jiffies) > 0) {
		u32 left = at - (u32)jiffies;
		w.pass(left > 10 ? left * 4 / 5 : 1);
	}
}

/* Virtual time up to 10 ms into the given minute. */
void pass_to_minute(wire &w, u32 minute) { pass_until(w, minute * 60000 + 10); }

/* The listener has just sent a cookie: the ACK is inside its three seconds. */
void cookie_just_sent(listening &l) { tcp_sk(l.s->sk)->peer_opts.ts_recent_time = (u32)jiffies; }

} // namespace

KTEST(tcp_syncookie, a_full_table_answers_with_a_cookie_that_rebuilds_the_connection)
{
	struct {
		u16 mss, carried, index;
		bool ts;
	} cases[] = {
		{1400, 1024, 3, true}, {1460, 1460, 5, true}, {9000, 8960, 7, true},
		{40, 64, 0, true},     {1460, 1460, 5, false},
	};
	wire w;
	KT_ASSERT_TRUE(w);
	flooded l(w);
	KT_ASSERT_NOT_NULL(l.t);
	int qlen = l.t->qlen;
	u16 sport = 4000;
	for (auto &c : cases) {
		sport++;
		unsigned long sent = ext_stat(ext_mib::SyncookiesSent), got = ext_stat(ext_mib::SyncookiesRecv);
		opts o;
		o.mss(c.mss).sack_ok();
		if (c.ts)
			o.ts(1000, 0);
		o.nop().ws(7);
		u32 minute = minute_now();
		const seg *sa = syn(w, sport, o);
		KT_ASSERT_NOT_NULL(sa);
		KT_EXPECT_EQ(sa->seq, expected_cookie(sport, ISS, minute, c.index));
		KT_EXPECT_EQ(ext_stat(ext_mib::SyncookiesSent), sent + 1);
		/* No request is kept for it. */
		KT_EXPECT_EQ(l.t->qlen, qlen);
		KT_EXPECT_EQ(sa->has_ts, c.ts);
		u32 tsval = sa->tsval;
		if (c.ts) {
			/* Window scale 7 and SACK in the low bits, and never a value from the future. */
			KT_EXPECT_EQ(tsval & 0x3f, 0x17u);
			KT_EXPECT_LE(tsval, (u32)jiffies);
			KT_EXPECT_GT(tsval + 64, (u32)jiffies);
		}
		out_seg a;
		a.seq = ISS + 1;
		a.ack = sa->seq + 1;
		a.sport = sport;
		a.dport = PORT;
		if (c.ts)
			a.o.nop().nop().ts(2000, tsval);
		w.send(a);
		w.pass(2);
		KT_EXPECT_EQ(ext_stat(ext_mib::SyncookiesRecv), got + 1);
		socket *child = accept(l.s);
		KT_ASSERT_NOT_NULL(child);
		tcp_sock *tp = tcp_sk(child->sk);
		KT_EXPECT_EQ(state(child), TCP_ESTABLISHED);
		KT_EXPECT_EQ(tp->peer_opts.peer_mss_clamp, c.carried);
		KT_EXPECT_EQ(tp->rcv_nxt, ISS + 1);
		KT_EXPECT_EQ(tp->snd_una, sa->seq + 1);
		/* Without time stamps nothing of the SYN's options survives. */
		KT_EXPECT_EQ(tp->peer_opts.wscale_ok, c.ts);
		KT_EXPECT_EQ(tp->peer_opts.snd_wscale, c.ts ? 7 : 0);
		KT_EXPECT_EQ((tp->peer_opts.sack_state & TCP_SACK_OK) != 0, c.ts);
		KT_EXPECT_EQ(tp->peer_opts.tstamp_ok, c.ts);
		if (c.ts)
			KT_EXPECT_EQ(tp->peer_opts.ts_recent, 2000u);
		/* The child carries data both ways. */
		ack(w, sport, ISS + 1, sa->seq + 1, 20, ACK | PSH);
		w.pass(5);
		u8 buf[32];
		KT_EXPECT_EQ(recv(child, buf, sizeof(buf)), 20);
		w.skip();
		KT_EXPECT_EQ(send(child, "abc", 3), 3);
		const seg *d = w.next_with(ACK | PSH, 50);
		KT_ASSERT_NOT_NULL(d);
		KT_EXPECT_EQ(d->seq, sa->seq + 1);
		close(child);
		w.skip();
	}
}

KTEST(tcp_syncookie, a_cookie_lives_four_minutes_and_its_listener_three_seconds)
{
	wire w;
	KT_ASSERT_TRUE(w);
	/* The minute counter restarts when jiffies wrap: keep the wrap out of the way. */
	if (minute_now() + 5 > 0xffffffffu / 60000)
		pass_until(w, 10);
	flooded l(w);
	KT_ASSERT_NOT_NULL(l.t);
	opts o;
	o.mss(1460);
	const seg *sa = syn(w, 4101, o);
	KT_ASSERT_NOT_NULL(sa);
	u32 c1 = sa->seq, minute = minute_now();
	sa = syn(w, 4102, o);
	KT_ASSERT_NOT_NULL(sa);
	u32 c2 = sa->seq;
	sa = syn(w, 4103, o);
	KT_ASSERT_NOT_NULL(sa);
	u32 c3 = sa->seq;
	w.skip();

	/* Inside the listener's three seconds. */
	u32 last = tcp_sk(l.s->sk)->peer_opts.ts_recent_time;
	pass_until(w, last + 2990);
	ack(w, 4101, ISS + 1, c1 + 1);
	w.pass(2);

	socket *child = accept(l.s);
	KT_ASSERT_NOT_NULL(child);
	close(child);

	/* Past them: the ACK is no cookie and draws a reset. */
	pass_until(w, last + 3010);
	w.skip();
	unsigned long failed = ext_stat(ext_mib::SyncookiesFailed);
	ack(w, 4102, ISS + 1, c2 + 1);
	const seg *r = w.next_with(RST, 20);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->seq, c2 + 1);
	KT_EXPECT_EQ(ext_stat(ext_mib::SyncookiesFailed), failed + 1);
	KT_EXPECT_NULL(accept(l.s));

	/* Three minutes on the cookie still holds; at the fourth it does not. */
	pass_to_minute(w, minute + 3);
	cookie_just_sent(l);

	ack(w, 4102, ISS + 1, c2 + 1);
	w.pass(2);
	child = accept(l.s);
	KT_ASSERT_NOT_NULL(child);
	close(child);
	pass_to_minute(w, minute + 4);
	cookie_just_sent(l);
	w.skip();
	failed = ext_stat(ext_mib::SyncookiesFailed);
	ack(w, 4103, ISS + 1, c3 + 1);
	KT_EXPECT_NOT_NULL(w.next_with(RST, 20));
	KT_EXPECT_EQ(ext_stat(ext_mib::SyncookiesFailed), failed + 1);
	KT_EXPECT_NULL(accept(l.s));

	/* A wrong sequence or acknowledgment number never decodes. */
	cookie_just_sent(l);
	failed = ext_stat(ext_mib::SyncookiesFailed);
	ack(w, 4103, ISS + 2, c3 + 1);
	ack(w, 4104, ISS + 1, c3 + 1);
	w.pass(2);
	KT_EXPECT_EQ(ext_stat(ext_mib::SyncookiesFailed), failed + 2);
	KT_EXPECT_NULL(accept(l.s));
}

KTEST(tcp_syncookie, echoed_options_are_taken_only_where_the_sysctls_allow)
{
	struct {
		const char *what;
		u32 bits;
		int ecn, sack, ws, ts;
		bool child;
		int wscale;
		bool sack_ok, ecn_ok;
	} cases[] = {
		{"scale 3, SACK", 0x13, 2, 1, 1, 1, true, 3, true, false},
		{"no scaling", 0x0f, 2, 1, 1, 1, true, -1, false, false},
		{"ECN", 0x2f, 2, 1, 1, 1, true, -1, false, true},
		{"ECN with tcp_ecn 0", 0x2f, 0, 1, 1, 1, false, 0, false, false},
		{"SACK with tcp_sack 0", 0x1f, 2, 0, 1, 1, false, 0, false, false},
		{"scale with tcp_window_scaling 0", 0x07, 2, 1, 0, 1, false, 0, false, false},
		/* The parser drops the time stamp itself: the ACK counts as one without. */
		{"tcp_timestamps 0", 0x13, 2, 1, 1, 0, true, -1, false, false},
	};
	wire w;
	KT_ASSERT_TRUE(w);
	flooded l(w);
	KT_ASSERT_NOT_NULL(l.t);
	int *ecn = &init_net.ipv4.sysctl_tcp_ecn;
	int saved[4] = {*ecn, sysctl_tcp_sack, sysctl_tcp_window_scaling, sysctl_tcp_timestamps};
	u16 sport = 4200;
	for (auto &c : cases) {
		sport++;
		opts o;
		o.mss(1460).ts(1000, 0);
		const seg *sa = syn(w, sport, o);
		KT_ASSERT_NOT_NULL(sa);
		*ecn = c.ecn;
		sysctl_tcp_sack = c.sack;
		sysctl_tcp_window_scaling = c.ws;
		sysctl_tcp_timestamps = c.ts;
		w.skip();
		out_seg a;
		a.seq = ISS + 1;
		a.ack = sa->seq + 1;
		a.sport = sport;
		a.dport = PORT;
		a.o.nop().nop().ts(2000, (sa->tsval & ~0x3fu) | c.bits);
		w.send(a);
		w.pass(2);
		*ecn = saved[0];
		sysctl_tcp_sack = saved[1];
		sysctl_tcp_window_scaling = saved[2];
		sysctl_tcp_timestamps = saved[3];
		socket *child = accept(l.s);
		KT_EXPECT_EQ(child != nullptr, c.child);
		if (!child) {
			KT_EXPECT_NOT_NULL(w.next_with(RST, 5));
			continue;
		}
		tcp_sock *tp = tcp_sk(child->sk);
		KT_EXPECT_EQ(tp->peer_opts.wscale_ok, c.wscale >= 0);
		if (c.wscale >= 0)
			KT_EXPECT_EQ(tp->peer_opts.snd_wscale, c.wscale);
		KT_EXPECT_EQ((tp->peer_opts.sack_state & TCP_SACK_OK) != 0, c.sack_ok);
		KT_EXPECT_EQ((tp->ecn_state & TCP_ECN_OK) != 0, c.ecn_ok);
		close(child);
	}
}
