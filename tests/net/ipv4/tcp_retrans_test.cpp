/*
 * TCP retransmission: what a resend of one queued buffer carries after
 * partial acknowledgement, a FIN alone, a zero window or short write
 * memory, the merging of small neighbours, and the counters it keeps.
 */
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/net/ipv4/tcp_output_fixture.h"

using namespace tcpot;

namespace {

/* Sends everything queued, then forgets what went out. */
void send_all(conn &c)
{
	tcp_write_xmit(c.sk, c.tp->mss_cache, TCP_NAGLE_OFF, 0, GFP_KERNEL);
	c.drain();
}

bool stream_bytes(const skbuff *seg, const hdr &h)
{
	for (unsigned i = 0; i < h.payload; i++)
		if (seg->data[h.doff + i] != (u8)(h.seq - ISS + i))
			return false;
	return true;
}

unsigned long retrans_segs() { return init_net.ipv4.mib.tcp[u8(tcp_mib::RetransSegs)]; }

} // namespace

KTEST(tcp_retrans, a_partly_acknowledged_buffer_resends_its_tail)
{
	kt_expect_warning("__tcp_retransmit_skb");
	conn c;
	skbuff *skb = c.queue(1000);
	send_all(c);
	c.tp->snd_una = ISS + 400;
	unsigned long before = retrans_segs();
	KT_ASSERT_EQ(tcp_retransmit_skb(c.sk, skb), 0);
	skbuff *seg = c.take();
	KT_ASSERT_NOT_NULL(seg);
	hdr h = decode(seg);
	KT_EXPECT_EQ(h.seq, ISS + 400);
	KT_EXPECT_EQ(h.payload, 600u);
	KT_EXPECT_TRUE(stream_bytes(seg, h));
	KT_EXPECT_EQ(TCP_SEG_CB(skb)->seq, ISS + 400);
	/* The bookkeeping of a resend. */
	KT_EXPECT_EQ(retrans_segs(), before + 1);
	KT_EXPECT_EQ(TCP_SEG_CB(skb)->sack_tags, TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS);
	KT_EXPECT_EQ(c.tp->rexmit_pkts, 1u);
	KT_EXPECT_EQ(c.tp->total_rexmits, 1u);
	KT_EXPECT_EQ(c.tp->lost_rexmit_low, ISS + 1000);
	KT_EXPECT_EQ(c.tp->first_rexmit_time, TCP_SEG_CB(skb)->sent_time);
	kfree_skb(seg);

	/* A buffer left on the queue though all of it was acknowledged (a SYN's number with it) is not resent. */
	conn d;
	skbuff *syn = d.queue(0, TCPHDR_SYN);
	send_all(d);
	d.tp->snd_una = ISS + 1;
	KT_EXPECT_EQ(tcp_retransmit_skb(d.sk, syn), -EAGAIN);
	KT_EXPECT_EQ(d.count(), 0);
	KT_EXPECT_EQ(syn->len, 0u);
	KT_EXPECT_EQ(TCP_SEG_CB(syn)->seq, ISS);
}

KTEST(tcp_retrans, a_fin_behind_acknowledged_data_goes_alone)
{
	conn c;
	skbuff *skb = c.queue(1000, TCPHDR_FIN);
	send_all(c);
	c.tp->snd_una = ISS + 1000;
	KT_ASSERT_EQ(tcp_retransmit_skb(c.sk, skb), 0);
	skbuff *seg = c.take();
	KT_ASSERT_NOT_NULL(seg);
	hdr h = decode(seg);
	KT_EXPECT_EQ(h.seq, ISS + 1000);
	KT_EXPECT_EQ(h.payload, 0u);
	KT_EXPECT_EQ(h.flags, TCPHDR_FIN | TCPHDR_ACK);
	KT_EXPECT_EQ(TCP_SEG_CB(skb)->seg_end, ISS + 1001);
	KT_EXPECT_EQ(tcp_skb_pcount(skb), 1);
	kfree_skb(seg);
}

KTEST(tcp_retrans, a_zero_window_takes_only_the_head_and_short_memory_nothing)
{
	conn c;
	skbuff *first = c.queue(1000);
	skbuff *second = c.queue(1000);
	send_all(c);
	c.tp->snd_wnd = 0;
	KT_EXPECT_EQ(tcp_retransmit_skb(c.sk, second), -EAGAIN);
	KT_EXPECT_EQ(c.count(), 0);
	KT_EXPECT_EQ(tcp_retransmit_skb(c.sk, first), 0);
	KT_EXPECT_EQ(c.count(), 1);
	c.tp->snd_wnd = 1 << 20;

	/* More below the socket than a quarter over what is queued: nothing is resent. */
	c.sk->sndbuf = 100;
	KT_EXPECT_EQ(tcp_retransmit_skb(c.sk, first), -EAGAIN);
	KT_EXPECT_EQ(c.count(), 1);
	/* No route: the family cannot rebuild the header. */
	c.sk->sndbuf = 1 << 20;
	rebuild_result = -EHOSTUNREACH;
	KT_EXPECT_EQ(__tcp_retransmit_skb(c.sk, first), -EHOSTUNREACH);
	rebuild_result = 0;
}

KTEST(tcp_retrans, small_neighbours_merge_but_a_sacked_one_stops_the_merge)
{
	enum stop { NONE, SYN_FIRST, UNSENT_LAST, WINDOW_150, MSS_250 };
	static const struct {
		int sacked; /* index of a SACKed buffer, -1 none */
		unsigned len;
		u32 left_in_queue;
		stop why;
		u32 left_unacked;
	} cases[] = {
		{-1, 300, 1, NONE, 1},
		{1, 100, 3, NONE, 3},
		{2, 200, 2, NONE, 2},
		{-1, 100, 3, SYN_FIRST, 3},
		/* The send head is new data, not a neighbour to resend. */
		{-1, 200, 2, UNSENT_LAST, 1},
		{-1, 100, 3, WINDOW_150, 3},
		{-1, 200, 2, MSS_250, 2},
	};
	for (const auto &k : cases) {
		conn c(k.why == MSS_250 ? 250 : 1000);
		skbuff *b[3];
		for (int i = 0; i < 3; i++) {
			if (i == 2 && k.why == UNSENT_LAST)
				send_all(c);
			b[i] = c.queue(100, 0, 1000);
		}
		if (k.why != UNSENT_LAST)
			send_all(c);
		KT_ASSERT_EQ(c.tp->unacked_pkts, k.why == UNSENT_LAST ? 2u : 3u);
		if (k.sacked >= 0) {
			TCP_SEG_CB(b[k.sacked])->sack_tags = TCPCB_SACKED_ACKED;
			c.tp->sacked_pkts = 1;
		}
		if (k.why == SYN_FIRST)
			TCP_SEG_CB(b[0])->tcp_flags |= TCPHDR_SYN;
		if (k.why == WINDOW_150)
			c.tp->snd_wnd = 150;
		KT_ASSERT_EQ(tcp_retransmit_skb(c.sk, b[0]), 0);
		skbuff *seg = c.take();
		KT_ASSERT_NOT_NULL(seg);
		hdr h = decode(seg);
		KT_EXPECT_EQ(h.seq, ISS);
		KT_EXPECT_EQ(h.payload, k.len);
		KT_EXPECT_TRUE(stream_bytes(seg, h));
		KT_EXPECT_EQ(skb_queue_len(&c.sk->write_queue), k.left_in_queue);
		KT_EXPECT_EQ(c.tp->unacked_pkts, k.left_unacked);
		KT_EXPECT_EQ(TCP_SEG_CB(b[0])->seg_end, ISS + k.len);
		kfree_skb(seg);
	}
}

KTEST(tcp_retrans, the_queue_walk_resends_lost_segments_within_the_window)
{
	conn c;
	skbuff *b[4];
	for (auto &x : b)
		x = c.queue(1000);
	send_all(c);
	c.tp->snd_cwnd = 4;
	TCP_SEG_CB(b[1])->sack_tags = TCPCB_LOST;
	TCP_SEG_CB(b[3])->sack_tags = TCPCB_LOST;
	c.tp->lost_pkts = 2;
	c.tp->rexmit_high = ISS + 4000; /* as the scoreboard leaves it */
	unsigned long fast = init_net.ipv4.mib.ext[u8(ext_mib::TCPFastRetrans)];
	/* In flight: 4 - 2 lost = 2; the window of 4 takes both. */
	tcp_xmit_retransmit_queue(c.sk);
	KT_ASSERT_EQ(c.count(), 2);
	skbuff *s1 = c.take(), *s2 = c.take();
	KT_EXPECT_EQ(decode(s1).seq, ISS + 1000);
	KT_EXPECT_EQ(decode(s2).seq, ISS + 3000);
	KT_EXPECT_EQ(c.tp->rexmit_pkts, 2u);
	KT_EXPECT_EQ(init_net.ipv4.mib.ext[u8(ext_mib::TCPFastRetrans)], fast + 2);
	kfree_skb(s1);
	kfree_skb(s2);
	/* Already resent: a second walk sends nothing. */
	tcp_xmit_retransmit_queue(c.sk);
	KT_EXPECT_EQ(c.count(), 0);
}

KTEST(tcp_retrans, a_retransmission_sacks_passed_by_is_resent_again)
{
	conn c;
	skbuff *b[4];
	b[0] = c.queue(1000);
	b[1] = c.queue(1000);
	send_all(c);
	c.tp->snd_cwnd = 10;
	c.tp->peer_opts.sack_state |= TCP_SACK_OK | TCP_FACK_ENABLED;
	inet_csk(c.sk)->icsk_ca_state = TCP_RS_RECOVERY;
	TCP_SEG_CB(b[0])->sack_tags = TCPCB_LOST;
	c.tp->lost_pkts = 1;
	c.tp->rexmit_high = ISS + 1000;
	tcp_xmit_retransmit_queue(c.sk);
	KT_ASSERT_EQ(c.count(), 1);
	c.drain();
	KT_ASSERT_EQ(c.tp->lost_rexmit_low, ISS + 2000);
	/* New data after the resend; the peer SACKs it but not the resent head. */
	b[2] = c.queue(1000);
	b[3] = c.queue(1000);
	send_all(c);

	unsigned long lost_again = init_net.ipv4.mib.ext[u8(ext_mib::TCPLostRetransmit)];
	KT_ASSERT_TRUE(sack_block(c, ISS + 2000, ISS + 4000));
	KT_EXPECT_EQ(init_net.ipv4.mib.ext[u8(ext_mib::TCPLostRetransmit)], lost_again + 1);
	KT_EXPECT_EQ(TCP_SEG_CB(b[0])->sack_tags & (TCPCB_LOST | TCPCB_SACKED_RETRANS), TCPCB_LOST);
	KT_EXPECT_EQ(c.tp->rexmit_pkts, 0u);

	/* The resend walk goes back for it. */
	KT_EXPECT_EQ(c.tp->rexmit_hint, b[0]);
	tcp_xmit_retransmit_queue(c.sk);
	skbuff *seg = c.take();
	KT_ASSERT_NOT_NULL(seg);
	KT_EXPECT_EQ(decode(seg).seq, ISS);
	kfree_skb(seg);
	c.drain();
}
