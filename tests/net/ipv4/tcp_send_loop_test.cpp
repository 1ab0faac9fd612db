/*
 * The TCP send loop: Nagle's modes on a short tail, the congestion and
 * send windows, a large buffer cut to what the window allows, and the
 * small-queue limit with its resumption from the tasklet.
 */
#include <net/tcp.h>
#include <qarno/bitops.h>
#include <qarno/interrupt.h>
#include <qarno/ktest.h>
#include "tests/net/ipv4/tcp_output_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace tcpot;

namespace {

int xmit(conn &c, int nonagle)
{
	int before = c.count();
	tcp_write_xmit(c.sk, c.tp->mss_cache, nonagle, 0, GFP_KERNEL);
	return c.count() - before;
}

/* The route takes offload buffers of TCP over IPv4. */
void offload_route(conn &c)
{
	c.sk->route_caps = NETIF_F_TSO | NETIF_F_SG | NETIF_F_HW_CSUM;
	c.sk->route_gso_type = SKB_GSO_TCPV4;
	c.sk->gso_max_size = 65536;
	c.sk->gso_max_segs = 64;
}

} // namespace

KTEST(tcp_send_loop, nagle_holds_a_short_tail_by_mode)
{
	static const struct {
		int mode;
		bool small_unacked; /* an earlier short segment still out */
		int sent;
	} cases[] = {
		{0, true, 0},
		{TCP_NAGLE_OFF, true, 1},
		{TCP_NAGLE_PUSH, true, 1},
		{0, false, 1},
		/* Corked: held even with nothing out. */
		{TCP_NAGLE_CORK, false, 0},
	};
	for (const auto &k : cases) {
		conn c;
		if (k.small_unacked) {
			c.queue(1);
			KT_ASSERT_EQ(xmit(c, TCP_NAGLE_OFF), 1);
			KT_ASSERT_EQ(c.tp->snd_sml, ISS + 1);
		}
		c.queue(1);
		KT_EXPECT_EQ(xmit(c, k.mode), k.sent);
	}
}

KTEST(tcp_send_loop, a_lone_fin_passes_a_full_window_and_data_does_not)
{
	conn c;
	c.tp->snd_cwnd = 2;
	c.queue(1000);
	c.queue(1000);
	KT_ASSERT_EQ(xmit(c, 0), 2);
	c.queue(1000);
	KT_EXPECT_EQ(xmit(c, 0), 0);
	conn d;
	d.tp->snd_cwnd = 2;
	d.queue(1000);
	d.queue(1000);
	KT_ASSERT_EQ(xmit(d, 0), 2);
	d.queue(0, TCPHDR_FIN);
	KT_EXPECT_EQ(xmit(d, 0), 1);
	skbuff *fin = nullptr;
	while (skbuff *s = d.take()) {
		kfree_skb(fin);
		fin = s;
	}
	KT_ASSERT_NOT_NULL(fin);
	KT_EXPECT_EQ(decode(fin).flags, TCPHDR_FIN | TCPHDR_ACK);
	KT_EXPECT_EQ(decode(fin).seq, ISS + 2000);
	kfree_skb(fin);
}

KTEST(tcp_send_loop, the_send_window_stops_a_segment_that_would_pass_its_end)
{
	conn c;
	c.tp->snd_wnd = 2500;
	c.queue(1000);
	c.queue(1000);
	c.queue(1000);
	KT_EXPECT_EQ(xmit(c, TCP_NAGLE_OFF), 2);
	KT_EXPECT_EQ(c.tp->snd_nxt, ISS + 2000);
	/* The window opening lets the third go. */
	c.tp->snd_wnd = 3000;
	KT_EXPECT_EQ(xmit(c, TCP_NAGLE_OFF), 1);
}

KTEST(tcp_send_loop, a_large_buffer_is_cut_to_the_congestion_window)
{
	conn c;
	offload_route(c);
	c.tp->snd_cwnd = 10;
	c.tp->unacked_pkts = 6; /* six in flight */
	skbuff *skb = c.queue(10000);
	skb->ip_summed = CHECKSUM_PARTIAL;
	/* 4 MSS of room is at least a third of 10 MSS: no deferral. */
	KT_ASSERT_EQ(xmit(c, 0), 1);
	skbuff *seg = c.take();
	KT_EXPECT_EQ(decode(seg).payload, 4000u);
	KT_EXPECT_EQ(tcp_skb_pcount(seg), 4);
	KT_EXPECT_EQ(tcp_skb_mss(seg), 1000);
	KT_EXPECT_EQ(c.tp->unacked_pkts, 10u);
	KT_EXPECT_EQ(c.tp->snd_nxt, ISS + 4000);
	skbuff *rest = tcp_send_head(c.sk);
	KT_ASSERT_NOT_NULL(rest);
	KT_EXPECT_EQ(TCP_SEG_CB(rest)->seq, ISS + 4000);
	KT_EXPECT_EQ(rest->len, 6000u);
	kfree_skb(seg);
}

KTEST(tcp_send_loop, an_offload_buffer_waits_at_most_until_the_second_tick)
{
	/*
	 * The connection's interrupts are on, so a tick may land between a
	 * stamp and the send it dates and age the deferral by one: such a run
	 * is judged on nothing and made again on a fresh connection.
	 */
	for (int run = 0;; run++) {
		conn c;
		offload_route(c);
		c.tp->snd_cwnd = 30;
		c.tp->unacked_pkts = 28; /* room for 2 of 30: less than a third */
		skbuff *skb = c.queue(5000);
		skb->ip_summed = CHECKSUM_PARTIAL;
		u32 now = tcp_time_stamp();
		int first = xmit(c, 0);
		u32 stamped = c.tp->tso_deferred;
		/* Deferred since the last tick: still held. */
		c.tp->tso_deferred = 1 | ((now - 1) << 1);
		int again = xmit(c, 0);
		if (tcp_time_stamp() != now && run < 100)
			continue;
		KT_EXPECT_EQ(first, 0);
		KT_EXPECT_EQ(stamped, 1 | (now << 1));
		KT_EXPECT_EQ(again, 0);
		/* Two ticks: what the window allows goes. */
		c.tp->tso_deferred = 1 | ((tcp_time_stamp() - 2) << 1);
		KT_EXPECT_EQ(xmit(c, 0), 1);
		KT_EXPECT_EQ(c.tp->tso_deferred, 0u);
		KT_EXPECT_EQ(c.tp->snd_nxt, ISS + 2000);
		break;
	}
}

KTEST(tcp_send_loop, the_small_queue_limit_stops_and_the_tasklet_resumes)
{
	kt_irqs_on irqs;
	conn c;
	c.tp->snd_cwnd = 1000;
	for (int i = 0; i < 200; i++)
		c.queue(1000);
	int sent = xmit(c, TCP_NAGLE_OFF);
	KT_EXPECT_GT(sent, 0);
	KT_EXPECT_LT(sent, 200);
	KT_EXPECT_GE(__atomic_load_n(&c.sk->wmem_alloc, __ATOMIC_RELAXED), sysctl_tcp_limit_output_bytes);
	KT_EXPECT_TRUE(test_bit(TSQ_THROTTLED, &c.tp->tsq_flags));
	/* Nothing more while the bytes stay below. */
	KT_EXPECT_EQ(xmit(c, TCP_NAGLE_OFF), 0);

	/*
	 * The device is done with the oldest: the tasklet sends again. Bottom
	 * halves stay off until the count is read, or an interrupt landing
	 * first would run the tasklet before it.
	 */
	local_bh_disable();
	kfree_skb(c.take());
	KT_EXPECT_FALSE(test_bit(TSQ_THROTTLED, &c.tp->tsq_flags));
	KT_EXPECT_TRUE(test_bit(TSQ_QUEUED, &c.tp->tsq_flags));
	int before = c.count();
	local_bh_enable();
	pass(1);
	KT_EXPECT_GT(c.count(), before);
	KT_EXPECT_FALSE(test_bit(TSQ_QUEUED, &c.tp->tsq_flags));
}

KTEST(tcp_send_loop, a_task_holding_the_socket_gets_the_send_at_release)
{
	kt_irqs_on irqs;
	conn c;
	c.tp->snd_cwnd = 1000;
	for (int i = 0; i < 200; i++)
		c.queue(1000);
	xmit(c, TCP_NAGLE_OFF);
	lock_sock(c.sk);
	kfree_skb(c.take());
	int before = c.count();
	pass(1);
	KT_EXPECT_EQ(c.count(), before);
	KT_EXPECT_TRUE(test_bit(TCP_TSQ_DEFERRED, &c.tp->tsq_flags));
	release_sock(c.sk);
	KT_EXPECT_GT(c.count(), before);
	KT_EXPECT_FALSE(test_bit(TCP_TSQ_DEFERRED, &c.tp->tsq_flags));
}

KTEST(tcp_send_loop, a_split_buffer_keeps_its_bytes_flags_and_counts)
{
	conn c;
	skbuff *skb = c.queue(2500, TCPHDR_PSH | TCPHDR_FIN);
	KT_ASSERT_EQ(xmit(c, TCP_NAGLE_OFF), 3);
	static const struct {
		u32 seq;
		unsigned len;
		u8 flags;
	} want[] = {
		{ISS, 1000, TCPHDR_ACK},
		{ISS + 1000, 1000, TCPHDR_ACK},
		{ISS + 2000, 500, TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN},
	};
	for (const auto &w : want) {
		skbuff *seg = c.take();
		KT_ASSERT_NOT_NULL(seg);
		hdr h = decode(seg);
		KT_EXPECT_EQ(h.seq, w.seq);
		KT_EXPECT_EQ(h.payload, w.len);
		KT_EXPECT_EQ(h.flags, w.flags);
		bool bytes_ok = true;
		for (unsigned i = 0; i < h.payload; i++)
			bytes_ok &= seg->data[h.doff + i] == (u8)(w.seq - ISS + i);
		KT_EXPECT_TRUE(bytes_ok);
		kfree_skb(seg);
	}
	KT_EXPECT_EQ(c.tp->unacked_pkts, 3u);
	KT_EXPECT_EQ(c.tp->snd_nxt, ISS + 2501);
	KT_EXPECT_EQ(tcp_write_queue_head(c.sk), skb);
	KT_EXPECT_EQ(skb_queue_len(&c.sk->write_queue), 3u);
}

KTEST(tcp_send_loop, an_mtu_probe_of_two_segments_goes_only_when_allowed)
{
	static const struct {
		u32 cwnd;
		u8 sack_blocks;
		bool probe;
	} cases[] = {
		{20, 0, true},
		{10, 0, false}, /* a window below 11 */
		{20, 1, false}, /* SACK blocks to report */
	};
	for (const auto &k : cases) {
		conn c;
		inet_connection_sock *icsk = inet_csk(c.sk);
		c.tp->peer_opts.peer_mss_clamp = 3000;
		icsk->icsk_mtup.enabled = 1;
		icsk->icsk_mtup.search_high = 3040;
		icsk->icsk_mtup.search_low = 1040;
		c.tp->snd_cwnd = k.cwnd;
		c.tp->peer_opts.sack_block_count = k.sack_blocks;
		for (int i = 0; i < 10; i++)
			c.queue(1000);
		tcp_write_xmit(c.sk, 1000, TCP_NAGLE_OFF, 0, GFP_KERNEL);
		skbuff *first = c.take();
		KT_ASSERT_NOT_NULL(first);
		hdr h = decode(first);
		KT_EXPECT_EQ(h.seq, ISS);
		KT_EXPECT_EQ(h.payload, k.probe ? 2000u : 1000u);
		KT_EXPECT_EQ(icsk->icsk_mtup.probe_size, k.probe ? 2040 : 0);
		if (k.probe) {
			KT_EXPECT_EQ(c.tp->mtu_probe_seq_start, ISS);
			KT_EXPECT_EQ(c.tp->mtu_probe_seq_end, ISS + 2000);
			bool bytes_ok = true;
			for (unsigned i = 0; i < h.payload; i++)
				bytes_ok &= first->data[h.doff + i] == (u8)i;
			KT_EXPECT_TRUE(bytes_ok);
			/* The probe took the first two buffers' place; the rest follow in order. */
			skbuff *next = c.take();
			KT_ASSERT_NOT_NULL(next);
			KT_EXPECT_EQ(decode(next).seq, ISS + 2000);
			kfree_skb(next);
		}
		kfree_skb(first);
	}
}

KTEST(tcp_send_loop, a_buffer_the_probe_cuts_into_counts_its_segments_anew)
{
	conn c;
	offload_route(c);
	inet_connection_sock *icsk = inet_csk(c.sk);
	c.tp->peer_opts.peer_mss_clamp = 3000;
	icsk->icsk_mtup.enabled = 1;
	icsk->icsk_mtup.search_high = 3040;
	icsk->icsk_mtup.search_low = 1040;
	c.tp->snd_cwnd = 20;
	c.queue(1000);
	/* Linear, offloaded, three segments: the probe takes its first 1000 bytes. */
	skbuff *cut = c.queue(3000);
	cut->ip_summed = CHECKSUM_PARTIAL;
	tcp_set_skb_tso_segs(c.sk, cut, 1000);
	KT_ASSERT_EQ(tcp_skb_pcount(cut), 3);
	for (int i = 0; i < 4; i++)
		c.queue(1000);
	tcp_write_xmit(c.sk, 1000, TCP_NAGLE_OFF, 0, GFP_KERNEL);
	KT_EXPECT_EQ(icsk->icsk_mtup.probe_size, 2040);
	KT_EXPECT_EQ(TCP_SEG_CB(cut)->seq, ISS + 2000);
	KT_EXPECT_EQ(cut->len, 2000u);
	KT_EXPECT_EQ(tcp_skb_pcount(cut), 2);
	/* The probe, the two left of the cut buffer, and four more. */
	KT_EXPECT_EQ(c.tp->unacked_pkts, 7u);
	KT_EXPECT_EQ(c.tp->snd_nxt, ISS + 8000);
}

KTEST(tcp_send_loop, a_small_queue_limit_turned_off_lets_everything_go)
{
	static const int off[] = {0, -1};
	int saved = sysctl_tcp_limit_output_bytes;
	for (int limit : off) {
		sysctl_tcp_limit_output_bytes = limit;
		conn c;
		for (int i = 0; i < 3; i++)
			c.queue(1000);
		KT_EXPECT_EQ(xmit(c, TCP_NAGLE_OFF), 3);
		KT_EXPECT_FALSE(test_bit(TSQ_THROTTLED, &c.tp->tsq_flags));
	}
	sysctl_tcp_limit_output_bytes = saved;
}
