/*
 * TCP input against a scripted peer on the wire: segment validation and
 * challenge ACKs, PAWS, the urgent pointer, the state machine's
 * handshake and FIN steps, out-of-order queueing with the SACK and
 * D-SACK blocks the kernel reports, and ACK processing with the SACK
 * scoreboard. Each test opens its own connection; what the kernel sends
 * is read off the wire and decoded by the fixture, not by TCP's code.
 */
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/tcp.h>
#include <qarno/interrupt.h>
#include <qarno/slab.h>
#include "tests/net/ipv4/tcp_peer_conn.h"
#include "tests/ktest/irqs_on.h"

using namespace tcpt;

namespace {

unsigned long ext(ext_mib m) { return init_net.ipv4.mib.ext[u8(m)]; }
unsigned long tcpmib(tcp_mib m) { return init_net.ipv4.mib.tcp[u8(m)]; }

/* The fixture's segments carry byte (seq + i) & 0xff: the first offset off that, or -1. */
long check_pattern_seq(const u8 *buf, u32 seq, u32 len)
{
	for (u32 i = 0; i < len; i++)
		if (buf[i] != (u8)(seq + i))
			return (long)i;
	return -1;
}

} // namespace

KTEST(tcp_input, fin_in_established_moves_to_close_wait)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	/* Data first, so that the delayed-ACK estimate is running. */
	KT_ASSERT_NOT_NULL(c.data(0, 10, 300));
	w.skip();
	c.w.send(c.seg_out(FIN | ACK, 10));
	w.pass(1);
	KT_EXPECT_EQ(state(c.s), TCP_CLOSE_WAIT);
	/* Interactive: the ACK waits for a reply to ride on, until the delayed-ACK timer gives up. */
	KT_EXPECT_EQ(inet_csk(c.s->sk)->icsk_ack.pingpong, 1);
	KT_EXPECT_EQ(cap.count - cap.read, 0);
	const seg *a = w.next_with(ACK, 500);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->ack, c.pseq + 11);
	char b[16];
	KT_EXPECT_EQ(recv(c.s, b, sizeof(b)), 10);
	KT_EXPECT_EQ(recv(c.s, b, 1), 0);
}

KTEST(tcp_input, in_order_data_takes_the_predicted_path)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, true);
	KT_ASSERT_TRUE(bool(c));
	KT_ASSERT_NOT_NULL(c.data(0, 100, 300)); /* the first one sets the prediction up */
	KT_EXPECT_NE(c.tp()->fastpath_word, 0u);
	unsigned long hits = ext(ext_mib::TCPHPHits), coalesce = ext(ext_mib::TCPRcvCoalesce);
	for (u32 i = 0; i < 20; i++)
		w.send(c.seg_out(ACK, 100 + 500 * i, 500));
	w.pass(50);
	/* Most: a segment that needs memory scheduled takes the slow path's charge. */
	KT_EXPECT_GE(ext(ext_mib::TCPHPHits), hits + 10);
	KT_EXPECT_GT(ext(ext_mib::TCPRcvCoalesce), coalesce);
	KT_EXPECT_EQ(c.tp()->rcv_nxt, c.pseq + 10100);
	heap_buf buf(10100);
	KT_ASSERT_NOT_NULL(buf.p);
	KT_ASSERT_EQ(recv(c.s, buf.p, 10100), 10100);
	KT_EXPECT_EQ(check_pattern_seq(buf.p, c.pseq, 10100), -1);
}

KTEST(tcp_input, duplicate_below_rcv_nxt_acks_at_once_with_dsack)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	c.data(0, 100, 300);
	unsigned long lost = ext(ext_mib::DelayedACKLost), old = ext(ext_mib::TCPDSACKOldSent);
	const seg *a = c.data(0, 100, 5);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->ack, c.pseq + 100);
	KT_ASSERT_EQ(a->nsack, 1);
	KT_EXPECT_EQ(a->sack[0][0], c.pseq);
	KT_EXPECT_EQ(a->sack[0][1], c.pseq + 100);
	KT_EXPECT_EQ(ext(ext_mib::DelayedACKLost), lost + 1);
	KT_EXPECT_EQ(ext(ext_mib::TCPDSACKOldSent), old + 1);
	/* The report goes once. */
	a = c.data(100, 50, 300);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->nsack, 0);
}

KTEST(tcp_input, sack_blocks_keep_the_four_newest_and_merge)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	/* Five islands with holes before each: 100-200, 300-400 ... 900-1000. */
	const seg *a = nullptr;
	for (u32 i = 0; i < 5; i++) {
		a = c.data(100 + 200 * i, 100, 5);
		KT_ASSERT_NOT_NULL(a);
		KT_EXPECT_EQ(a->ack, c.pseq);
	}
	KT_ASSERT_EQ(a->nsack, 4);
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(a->sack[i][0], c.pseq + 900 - 200 * i);
		KT_EXPECT_EQ(a->sack[i][1], c.pseq + 1000 - 200 * i);
	}
	/* Filling the gap between blocks 0 and 1 makes one block of them. */
	a = c.data(800, 100, 5);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_EQ(a->nsack, 3);
	KT_EXPECT_EQ(a->sack[0][0], c.pseq + 700);
	KT_EXPECT_EQ(a->sack[0][1], c.pseq + 1000);
	KT_EXPECT_EQ(a->sack[1][0], c.pseq + 500);
	KT_EXPECT_EQ(a->sack[2][0], c.pseq + 300);
	KT_EXPECT_EQ(skb_queue_len(&c.tp()->ooo_queue), 6u);
}

KTEST(tcp_input, ofo_duplicate_is_merged_and_reported)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	KT_ASSERT_NOT_NULL(c.data(200, 100, 5));
	unsigned long merge = ext(ext_mib::TCPOFOMerge), ofo = ext(ext_mib::TCPDSACKOfoSent);
	const seg *a = c.data(200, 100, 5);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_EQ(a->nsack, 2);
	KT_EXPECT_EQ(a->sack[0][0], c.pseq + 200); /* the D-SACK */
	KT_EXPECT_EQ(a->sack[0][1], c.pseq + 300);
	KT_EXPECT_EQ(a->sack[1][0], c.pseq + 200);
	KT_EXPECT_EQ(ext(ext_mib::TCPOFOMerge), merge + 1);
	KT_EXPECT_EQ(ext(ext_mib::TCPDSACKOfoSent), ofo + 1);
	KT_EXPECT_EQ(skb_queue_len(&c.tp()->ooo_queue), 1u);
}

KTEST(tcp_input, filling_the_last_hole_clears_sack_and_restores_the_fast_path)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	KT_ASSERT_NOT_NULL(c.data(100, 100, 5));
	KT_ASSERT_NOT_NULL(c.data(300, 100, 5));
	KT_EXPECT_EQ(c.tp()->fastpath_word, 0u);
	KT_ASSERT_NOT_NULL(c.data(200, 100, 5));
	const seg *a = c.data(0, 100, 5);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->ack, c.pseq + 400);
	KT_EXPECT_EQ(a->nsack, 0);
	KT_EXPECT_TRUE(skb_queue_empty(&c.tp()->ooo_queue));
	KT_EXPECT_EQ(c.tp()->peer_opts.sack_block_count, 0);
	KT_EXPECT_NE(c.tp()->fastpath_word, 0u);
	KT_EXPECT_EQ(inet_csk(c.s->sk)->icsk_ack.pingpong, 0);
	static u8 buf[400];
	KT_ASSERT_EQ(recv(c.s, buf, sizeof(buf)), 400);
	KT_EXPECT_EQ(check_pattern_seq(buf, c.pseq, 400), -1);
}

KTEST(tcp_input, segment_into_a_closed_window_is_dropped_and_acked)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	tcp_sock *tp = c.tp();
	{
		guard<bh_disabled> g;
		tp->rcv_wnd = 0;
		tp->adv_wnd_seq = tp->rcv_nxt;
	}
	c.w.send(c.seg_out(ACK, 0, 10));
	w.pass(2);
	KT_EXPECT_EQ(tp->rcv_nxt, c.pseq);
	KT_EXPECT_TRUE(tcp_in_quickack_mode(c.s->sk) || (inet_csk(c.s->sk)->icsk_ack.pending & ICSK_ACK_SCHED) ||
		       w.next_with(ACK, 1));
	char b;
	KT_EXPECT_EQ(recv(c.s, &b, 1), -EAGAIN);
}

KTEST(tcp_input, rst_off_rcv_nxt_draws_a_challenge_ack)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	w.pass(1000); /* a fresh second of the challenge budget */
	unsigned long ch = ext(ext_mib::TCPChallengeACK);
	w.skip();
	c.w.send(c.seg_out(RST, 10));
	const seg *a = w.next_with(ACK, 5);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->ack, c.pseq);
	KT_EXPECT_EQ(state(c.s), TCP_ESTABLISHED);
	KT_EXPECT_EQ(ext(ext_mib::TCPChallengeACK), ch + 1);

	/* 100 a second, then silence. */
	for (int i = 0; i < 100; i++)
		c.w.send(c.seg_out(RST, 10));
	w.pass(2);
	int acks = 0;
	while (w.next_with(ACK, 0))
		acks++;
	KT_EXPECT_EQ(acks, 99);
	KT_EXPECT_EQ(ext(ext_mib::TCPChallengeACK), ch + 100);

	/* At RCV.NXT it resets the connection. */
	c.w.send(c.seg_out(RST, 0));
	w.pass(2);
	KT_EXPECT_EQ(state(c.s), TCP_CLOSE);
	KT_EXPECT_EQ(c.s->sk->err, ECONNRESET);
}

KTEST(tcp_input, syn_in_established_is_challenged_and_counted)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	w.pass(1000);
	unsigned long syn = ext(ext_mib::TCPSYNChallenge), inerr = tcpmib(tcp_mib::InErrs);
	/* With ACK: a segment with neither ACK nor RST never reaches validation. */
	out_seg o = c.seg_out(SYN | ACK, 0);
	o.seq = PEER_ISS + 5000;
	w.skip();
	c.w.send(o);
	const seg *a = w.next_with(ACK, 5);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->ack, c.pseq);
	KT_EXPECT_EQ(a->flags & (SYN | RST), 0);
	KT_EXPECT_EQ(state(c.s), TCP_ESTABLISHED);
	KT_EXPECT_EQ(ext(ext_mib::TCPSYNChallenge), syn + 1);
	KT_EXPECT_EQ(tcpmib(tcp_mib::InErrs), inerr + 1);
}

KTEST(tcp_input, paws_drops_an_old_time_stamp_but_not_a_disordered_ack)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, true);
	KT_ASSERT_TRUE(bool(c));
	KT_ASSERT_TRUE(c.tp()->peer_opts.tstamp_ok);
	c.data(0, 10, 300);
	u32 recent = c.tp()->peer_opts.ts_recent;
	KT_EXPECT_EQ(recent, c.tsval);

	unsigned long paws = ext(ext_mib::PAWSEstab);
	out_seg o = c.seg_out(ACK, 10, 10);
	o.o = opts();
	o.o.ts(recent - 100, 0).pad();
	w.skip();
	w.send(o);
	const seg *a = w.next_with(ACK, 5);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->ack, c.pseq + 10);
	KT_EXPECT_EQ(ext(ext_mib::PAWSEstab), paws + 1);
	KT_EXPECT_EQ(c.tp()->rcv_nxt, c.pseq + 10);

	/*
	 * A pure ACK overtaken by a later one (it moves neither data nor
	 * window) a little behind in stamps, within an RTO's worth, passes.
	 */
	w.send(c.seg_out(ACK, 10, 0));
	w.pass(2);
	o = c.seg_out(ACK, 10, 0);
	o.o = opts();
	o.o.ts(recent - 50, 0).pad();
	w.send(o);
	w.pass(2);
	KT_EXPECT_EQ(ext(ext_mib::PAWSEstab), paws + 1);
}

KTEST(tcp_input, urgent_pointer_and_stdurg)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	/* Pointer 0 with tcp_stdurg 0 stays at SEG.SEQ: the first byte is the urgent one. */
	out_seg o = c.seg_out(ACK | URG, 0, 10);
	o.urg = 0;
	w.send(o);
	w.pass(2);
	KT_EXPECT_EQ(c.tp()->urg_ptr_seq, c.pseq);
	KT_EXPECT_EQ(c.tp()->urg_state, TCP_URG_VALID | (u8)c.pseq);
	KT_EXPECT_EQ(c.tp()->fastpath_word, 0u);

	/* Pointer 5: the byte before it. */
	o = c.seg_out(ACK | URG, 10, 10);
	o.urg = 5;
	w.send(o);
	w.pass(2);
	KT_EXPECT_EQ(c.tp()->urg_ptr_seq, c.pseq + 14);
	KT_EXPECT_EQ(c.tp()->urg_state, TCP_URG_VALID | (u8)(c.pseq + 14));
}

KTEST(tcp_input, refused_synacks_draw_a_reset_and_are_undone)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	static constexpr struct {
		const char *what;
		u32 ack_off; /* past the SYN's sequence */
		int tsecr_off; /* off the SYN's time stamp */
		unsigned long paws;
	} cases[] = {
		{ "acks SND.UNA, nothing new", 0, 0, 0 },
		{ "echoes a stamp from before the SYN", 1, -1000, 1 },
		{ "echoes a stamp not yet sent", 1, 1000, 1 },
	};
	for (const auto &c : cases) {
		socket *s = tcp_socket();
		KT_ASSERT_NOT_NULL(s);
		KT_EXPECT_EQ(connect(s, PEER, PEER_PORT), -EINPROGRESS);
		const seg *syn = w.next_with(SYN, 50);
		KT_ASSERT_NOT_NULL(syn);
		out_seg sa;
		sa.flags = SYN | ACK;
		sa.seq = PEER_ISS;
		sa.ack = syn->seq + c.ack_off;
		sa.dport = local_port(s);
		sa.o.mss(1460).sack_ok().ts(5, syn->tsval + (u32)c.tsecr_off).ws(2).pad();
		unsigned long paws = ext(ext_mib::PAWSActive);
		w.skip();
		w.send(sa);
		const seg *r = w.next_with(RST, 5);
		KT_ASSERT_NOT_NULL(r);
		KT_EXPECT_EQ(r->seq, sa.ack);
		tcp_sock *tp = tcp_sk(s->sk);
		KT_EXPECT_EQ(state(s), TCP_SYN_SENT);
		KT_EXPECT_EQ(ext(ext_mib::PAWSActive), paws + c.paws);
		KT_EXPECT_EQ(tp->peer_opts.tstamp_ok, 0);
		KT_EXPECT_EQ(tp->peer_opts.sack_state, 0);
		KT_EXPECT_EQ(tp->peer_opts.wscale_ok, 0);
		KT_EXPECT_EQ(tp->peer_opts.snd_wscale, 0);
		if (ext(ext_mib::PAWSActive) != paws + c.paws)
			printk(KERN_INFO "case: %s\n", c.what);
		close(s);
	}
}

KTEST(tcp_input, simultaneous_open_answers_with_a_synack)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(connect(s, PEER, PEER_PORT), -EINPROGRESS);
	const seg *syn = w.next_with(SYN, 50);
	KT_ASSERT_NOT_NULL(syn);
	u32 kiss = syn->seq;
	out_seg o;
	o.flags = SYN | FIN;
	o.seq = PEER_ISS;
	o.dport = local_port(s);
	o.len = 20; /* data and FIN of a SYN are not taken */
	o.o.mss(1460).pad();
	w.skip();
	w.send(o);
	const seg *sa = w.next_with(SYN | ACK, 5);
	KT_ASSERT_NOT_NULL(sa);
	KT_EXPECT_EQ(sa->seq, kiss);
	KT_EXPECT_EQ(sa->ack, PEER_ISS + 1);
	KT_EXPECT_EQ(state(s), TCP_SYN_RECV);
	KT_EXPECT_EQ(tcp_sk(s->sk)->rcv_nxt, PEER_ISS + 1);

	out_seg ack;
	ack.flags = ACK;
	ack.seq = PEER_ISS + 1;
	ack.ack = kiss + 1;
	ack.dport = local_port(s);
	w.send(ack);
	w.pass(2);
	KT_EXPECT_EQ(state(s), TCP_ESTABLISHED);
	close(s);
}

KTEST(tcp_input, fin_in_fin_wait2_is_acked_and_ends_in_time_wait)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	KT_ASSERT_EQ(kernel_sock_shutdown(c.s, SHUT_WR), 0);
	const seg *fin = w.next_with(FIN, 50);
	KT_ASSERT_NOT_NULL(fin);
	KT_EXPECT_EQ(state(c.s), TCP_FIN_WAIT1);
	c.kseq = fin->seq + 1;
	c.w.send(c.seg_out(ACK, 0));
	w.pass(2);
	KT_EXPECT_EQ(state(c.s), TCP_FIN_WAIT2);
	w.skip();
	c.w.send(c.seg_out(FIN | ACK, 0));
	const seg *a = w.next_with(ACK, 5);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->ack, c.pseq + 1);
	KT_EXPECT_EQ(state(c.s), TCP_CLOSE);
}

/* FINs that cross go through CLOSING to TIME-WAIT; the peer's close first ends in LAST-ACK; a reset in CLOSE-WAIT is EPIPE. */
KTEST(tcp_input, closing_states_end_as_the_peers_fin_ack_and_rst_say)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(bool(w));
	{
		conn c(w, true, false);
		KT_ASSERT_TRUE(bool(c));
		u16 kport = c.kport;
		KT_ASSERT_EQ(kernel_sock_shutdown(c.s, SHUT_WR), 0);
		const seg *fin = w.next_with(FIN, 50);
		KT_ASSERT_NOT_NULL(fin);
		u32 our_fin = fin->seq;
		w.skip();
		/* The peer's FIN, not yet acknowledging ours. */
		c.kseq = our_fin;
		c.w.send(c.seg_out(FIN | ACK, 0));
		const seg *a = w.next_with(ACK, 5);
		KT_ASSERT_NOT_NULL(a);
		KT_EXPECT_EQ(a->ack, c.pseq + 1);
		KT_EXPECT_EQ(state(c.s), TCP_CLOSING);
		c.kseq = our_fin + 1;
		c.pseq++;
		c.w.send(c.seg_out(ACK, 0));
		w.pass(2);
		KT_EXPECT_EQ(state(c.s), TCP_CLOSE);
		sock *sk = __inet_lookup_established(&init_net, &tcp_hashinfo, htonl(PEER_ADDR), htons(PEER_PORT),
						     htonl(OWN_ADDR), kport, 0);
		KT_ASSERT_NOT_NULL(sk);
		KT_EXPECT_EQ(sk->state, TCP_TIME_WAIT);
		KT_EXPECT_EQ(inet_twsk(sk)->tw_substate, TCP_TIME_WAIT);
		inet_twsk_put(inet_twsk(sk));
	}
	{
		conn c(w, true, false);
		KT_ASSERT_TRUE(bool(c));
		c.w.send(c.seg_out(FIN | ACK, 0));
		w.pass(2);
		KT_EXPECT_EQ(state(c.s), TCP_CLOSE_WAIT);
		c.pseq++;
		KT_ASSERT_EQ(kernel_sock_shutdown(c.s, SHUT_WR), 0);
		const seg *fin = w.next_with(FIN, 50);
		KT_ASSERT_NOT_NULL(fin);
		KT_EXPECT_EQ(state(c.s), TCP_LAST_ACK);
		c.kseq = fin->seq + 1;
		c.w.send(c.seg_out(ACK, 0));
		w.pass(2);
		KT_EXPECT_EQ(state(c.s), TCP_CLOSE);
		KT_EXPECT_EQ(c.s->sk->err, 0);
	}
	{
		conn c(w, true, false);
		KT_ASSERT_TRUE(bool(c));
		c.w.send(c.seg_out(FIN | ACK, 0));
		w.pass(2);
		KT_EXPECT_EQ(state(c.s), TCP_CLOSE_WAIT);
		c.pseq++;
		c.w.send(c.seg_out(RST, 0));
		w.pass(2);
		KT_EXPECT_EQ(state(c.s), TCP_CLOSE);
		KT_EXPECT_EQ(c.s->sk->err, EPIPE);
	}
}

KTEST(tcp_input, orphan_fin_wait1_becomes_a_fin_wait2_time_wait_entry)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	u32 rto = inet_csk(c.s->sk)->icsk_rto;
	KT_ASSERT_LE(rto * 4 - rto / 2, 60000u); /* the tunable's 60 s is the longer */
	u16 kport = c.kport;
	close(c.s);
	c.s = nullptr;
	const seg *fin = w.next_with(FIN, 50);
	KT_ASSERT_NOT_NULL(fin);
	c.kseq = fin->seq + 1;
	unsigned long start = jiffies;
	c.w.send(c.seg_out(ACK, 0));
	w.pass(2);
	sock *sk = __inet_lookup_established(&init_net, &tcp_hashinfo, htonl(PEER_ADDR), htons(PEER_PORT),
					     htonl(OWN_ADDR), kport, 0);
	KT_ASSERT_NOT_NULL(sk);
	KT_EXPECT_EQ(sk->state, TCP_TIME_WAIT);
	inet_timewait_sock *tw = inet_twsk(sk);
	KT_EXPECT_EQ(tw->tw_substate, TCP_FIN_WAIT2);
	KT_EXPECT_GE(tw->tw_ttd - start, 60000ul);
	KT_EXPECT_LE(tw->tw_ttd - start, 60000ul + 10);
	inet_twsk_put(tw);
}

/* The sender's side: the kernel sends, the peer acknowledges with crafted ACKs. */
namespace {

/* The route as a device with segmentation offload would give it: buffers of several pieces. */
void offload_on(sock *sk)
{
	guard<bh_disabled> g;
	sk->route_caps |= NETIF_F_TSO | NETIF_F_SG | NETIF_F_HW_CSUM;
	sk->gso_max_size = 65536;
	sk->gso_max_segs = 65535;
}

} // namespace

KTEST(tcp_input, old_and_ancient_acks)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	sent d(c, 1000);
	w.send(d.ack(d.una + 1000));
	w.pass(2);
	tcp_sock *tp = c.tp();
	KT_ASSERT_EQ(tp->snd_una, d.una + 1000);
	/* Out of the shared budget's way: the limit is another test's. */
	int saved_limit = sysctl_tcp_challenge_ack_limit;
	sysctl_tcp_challenge_ack_limit = 1 << 30;
	unsigned long ch = ext(ext_mib::TCPChallengeACK);

	/* Merely old: ignored. */
	w.skip();
	w.send(d.ack(d.una + 500));
	w.pass(2);
	KT_EXPECT_EQ(ext(ext_mib::TCPChallengeACK), ch);
	/* Older than the largest window the peer offered: a blind attack, challenged. */
	w.send(d.ack(tp->snd_una - tp->peer_max_wnd - 1));
	const seg *a = w.next_with(ACK, 5);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(ext(ext_mib::TCPChallengeACK), ch + 1);
	KT_EXPECT_EQ(tp->snd_una, d.una + 1000);
	sysctl_tcp_challenge_ack_limit = saved_limit;
}

KTEST(tcp_input, sack_blocks_received_are_judged)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	sent d(c, 3000);
	tcp_sock *tp = c.tp();
	KT_ASSERT_EQ(tp->snd_nxt, d.una + 3000);

	/* A block starting at SND.UNA on an ACK at SND.UNA is no SACK: discarded. */
	unsigned long discard = ext(ext_mib::TCPSACKDiscard);
	out_seg o = d.ack(d.una);
	u32 b0[1][2] = {{d.una, d.una + 1000}};
	o.o.sack(b0, 1).pad();
	w.send(o);
	w.pass(2);
	KT_EXPECT_EQ(ext(ext_mib::TCPSACKDiscard), discard + 1);
	KT_EXPECT_EQ(tp->sacked_pkts, 0u);

	/* A valid block tags what it covers. */
	o = d.ack(d.una);
	u32 b1[1][2] = {{d.una + 1460, d.una + 2920}};
	o.o.sack(b1, 1).pad();
	w.send(o);
	w.pass(2);
	KT_EXPECT_EQ(tp->sacked_pkts, 1u);
	KT_EXPECT_EQ(tp->fack_pkts, 2u);

	/* A first block below SEG.ACK reports a duplicate; one inside the second too. */
	unsigned long dsack = ext(ext_mib::TCPDSACKRecv), dsack_ofo = ext(ext_mib::TCPDSACKOfoRecv);
	o = d.ack(d.una + 1460);
	u32 b2[1][2] = {{d.una, d.una + 1460}};
	o.o.sack(b2, 1).pad();
	w.send(o);
	w.pass(2);
	KT_EXPECT_EQ(ext(ext_mib::TCPDSACKRecv), dsack + 1);
	KT_EXPECT_TRUE(tp->peer_opts.sack_state & TCP_DSACK_SEEN);
	o = d.ack(d.una + 1460);
	u32 b3[2][2] = {{d.una + 1500, d.una + 1600}, {d.una + 1460, d.una + 2920}};
	o.o.sack(b3, 2).pad();
	w.send(o);
	w.pass(2);
	KT_EXPECT_EQ(ext(ext_mib::TCPDSACKOfoRecv), dsack_ofo + 1);
}

KTEST(tcp_input, reordering_degree_is_bounded_and_counted)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, false, false);
	KT_ASSERT_TRUE(bool(c));
	tcp_sock *tp = c.tp();
	guard<bh_disabled> g;
	unsigned long reno = ext(ext_mib::TCPRenoReorder);
	u8 saved = tp->dupthresh;

	/* Without SACK, duplicate ACKs past all but the hole mean reordering of that many. */
	tp->unacked_pkts = 5;
	tp->sacked_pkts = tp->lost_pkts = 0;
	for (int i = 0; i < 5; i++)
		tcp_add_reno_sack(c.s->sk);
	KT_EXPECT_EQ(tp->sacked_pkts, 4u);
	KT_EXPECT_EQ(tp->dupthresh, 5);
	KT_EXPECT_EQ(ext(ext_mib::TCPRenoReorder), reno + 1);
	KT_EXPECT_EQ(tp->er_enabled, 0);

	/* Never above 127. */
	tcp_update_reordering(c.s->sk, 1000, 1);
	KT_EXPECT_EQ(tp->dupthresh, 127);
	tcp_update_reordering(c.s->sk, 100, 0);
	KT_EXPECT_EQ(tp->dupthresh, 127);
	tp->unacked_pkts = tp->sacked_pkts = 0;
	tp->dupthresh = saved;
}

KTEST(tcp_input, sack_of_a_second_piece_splits_its_segment)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	offload_on(c.s->sk);
	sent d(c, 2920);
	sock *sk = c.s->sk;
	tcp_sock *tp = c.tp();
	KT_ASSERT_EQ(tp->unacked_pkts, 2u);
	KT_ASSERT_EQ(skb_queue_len(&sk->write_queue), 1u); /* one buffer of two pieces */

	out_seg o = d.ack(d.una);
	u32 b[1][2] = {{d.una + 1460, d.una + 2920}};
	o.o.sack(b, 1).pad();
	w.send(o);
	w.pass(2);
	KT_ASSERT_EQ(skb_queue_len(&sk->write_queue), 2u);
	skbuff *head = tcp_write_queue_head(sk);
	KT_EXPECT_EQ(TCP_SEG_CB(head)->seg_end, d.una + 1460);
	KT_EXPECT_EQ(TCP_SEG_CB(head)->sack_tags & TCPCB_SACKED_ACKED, 0);
	KT_EXPECT_EQ(TCP_SEG_CB(head->next)->seq, d.una + 1460);
	KT_EXPECT_EQ(TCP_SEG_CB(head->next)->sack_tags & TCPCB_SACKED_ACKED, TCPCB_SACKED_ACKED);
	KT_EXPECT_EQ(tp->sacked_pkts, 1u);
	KT_EXPECT_EQ(tp->fack_pkts, 2u);
	KT_EXPECT_EQ(tp->highest_sacked, nullptr); /* past the last sent segment */

	/* The ACK of the hole takes both; nothing is left outstanding. */
	w.send(d.ack(d.una + 2920));
	w.pass(2);
	KT_EXPECT_EQ(tp->unacked_pkts, 0u);
	KT_EXPECT_EQ(tp->sacked_pkts, 0u);
	KT_EXPECT_TRUE(skb_queue_empty(&sk->write_queue));
}

KTEST(tcp_input, partial_ack_trims_a_multi_piece_segment)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	offload_on(c.s->sk);
	sent d(c, 4380);
	sock *sk = c.s->sk;
	tcp_sock *tp = c.tp();
	KT_ASSERT_EQ(tp->unacked_pkts, 3u);
	KT_ASSERT_EQ(skb_queue_len(&sk->write_queue), 1u);
	w.send(d.ack(d.una + 1460));
	w.pass(2);
	KT_EXPECT_EQ(tp->snd_una, d.una + 1460);
	KT_EXPECT_EQ(tp->unacked_pkts, 2u);
	skbuff *head = tcp_write_queue_head(sk);
	KT_ASSERT_NOT_NULL(head);
	KT_EXPECT_EQ(TCP_SEG_CB(head)->seq, d.una + 1460);
	KT_EXPECT_EQ(tcp_skb_pcount(head), 2);
	/* Less than a piece acknowledged moves SND.UNA but keeps the pieces. */
	w.send(d.ack(d.una + 2000));
	w.pass(2);
	KT_EXPECT_EQ(tp->snd_una, d.una + 2000);
	KT_EXPECT_EQ(tp->unacked_pkts, 2u);
}

KTEST(tcp_input, receive_memory_prunes_then_drops)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	sock *sk = c.s->sk;
	tcp_sock *tp = c.tp();
	unsigned long prune = ext(ext_mib::PruneCalled), ofo_pruned = ext(ext_mib::OfoPruned),
		      rcv_pruned = ext(ext_mib::RcvPruned), collapsed = ext(ext_mib::TCPRcvCollapsed);
	/* Out-of-order data is the first to go. */
	for (u32 i = 0; i < 4; i++)
		KT_ASSERT_NOT_NULL(c.data(2000 + 1000 * i, 1000, 5));
	KT_EXPECT_EQ(skb_queue_len(&tp->ooo_queue), 1u); /* contiguous: merged into one */
	{
		guard<bh_disabled> g;
		sk->rcvbuf = sk_rmem_alloc_get(sk) / 2;
		sk->userlocks |= SOCK_RCVBUF_LOCK;
	}
	c.data(0, 1000, 300);
	KT_EXPECT_EQ(tp->rcv_nxt, c.pseq + 1000);
	KT_EXPECT_GT(ext(ext_mib::PruneCalled), prune);
	KT_EXPECT_EQ(ext(ext_mib::OfoPruned), ofo_pruned + 1);
	KT_EXPECT_TRUE(skb_queue_empty(&tp->ooo_queue));
	KT_EXPECT_EQ(tp->peer_opts.sack_block_count, 0);

	/* Unread in-order data cannot be dropped: past the buffer the segment is. */
	for (u32 off = 1000; off < 20000 && ext(ext_mib::RcvPruned) == rcv_pruned; off += 1000)
		c.data(off, 1000, 1);
	KT_EXPECT_GT(ext(ext_mib::RcvPruned), rcv_pruned);
	KT_EXPECT_EQ(tp->fastpath_word, 0u);
	u32 held = tp->rcv_nxt - c.pseq;
	/* What was collapsed reads back byte for byte. */
	KT_EXPECT_GT(ext(ext_mib::TCPRcvCollapsed), collapsed);
	heap_buf buf(20000);
	KT_ASSERT_NOT_NULL(buf.p);
	KT_EXPECT_EQ(recv(c.s, buf.p, 20000), (int)held);
	KT_EXPECT_EQ(check_pattern_seq(buf.p, c.pseq, held), -1);
}

KTEST(tcp_input, repair_injection_of_nothing_queues_nothing)
{
	kt_irqs_on irqs;
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	msghdr msg = {};
	lock_sock(c.s->sk);
	KT_EXPECT_EQ(tcp_send_rcvq(c.s->sk, &msg, 0), 0);
	release_sock(c.s->sk);
	KT_EXPECT_TRUE(skb_queue_empty(&c.s->sk->receive_queue));
}
