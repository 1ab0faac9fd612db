/*
 * TCP segment building: the option bytes of SYN and established segments
 * in wire order, the offered window (never shrunk, scaled, capped), the
 * initial window and scale, the urgent pointer, ECN marks, the window
 * restart after idleness, and the MSS from the path MTU.
 */
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/net/ipv4/tcp_output_fixture.h"

using namespace tcpot;

namespace {

/* The tunables a case sets, put back afterwards. */
struct tunables {
	int ts = sysctl_tcp_timestamps, ws = sysctl_tcp_window_scaling, sack = sysctl_tcp_sack;
	int signed_win = sysctl_tcp_workaround_signed_windows;
	int rmem2 = sysctl_tcp_rmem[2], rmem_max = sysctl_rmem_max;
	~tunables()
	{
		sysctl_tcp_timestamps = ts;
		sysctl_tcp_window_scaling = ws;
		sysctl_tcp_sack = sack;
		sysctl_tcp_workaround_signed_windows = signed_win;
		sysctl_tcp_rmem[2] = rmem2;
		sysctl_rmem_max = rmem_max;
	}
};

/* A bare SYN queued at the write sequence, as the active open builds it. */
skbuff *queue_syn(conn &c)
{
	skbuff *skb = c.queue(0, TCPHDR_SYN);
	TCP_SEG_CB(skb)->tcp_flags = TCPHDR_SYN;
	TCP_SEG_CB(skb)->sent_time = 0x01020304;
	return skb;
}

/* Sends the queue head once (clone kept queued) and gives back what went out. */
skbuff *send_head_once(conn &c, skbuff *skb)
{
	KT_EXPECT_EQ(tcp_transmit_skb(c.sk, skb, 1, GFP_KERNEL), 0);
	return c.take();
}

} // namespace

KTEST(tcp_output, syn_options_are_laid_out_in_wire_order)
{
	tunables keep;
	static const struct {
		int ts, ws, sack;
		unsigned len;
		u8 bytes[20];
	} cases[] = {
		{1, 1, 1, 20, {2, 4, 0x05, 0xb4, 4, 2, 8, 10, 0x01, 0x02, 0x03, 0x14, 0xa0, 0xb0, 0xc0, 0xd0, 1, 3, 3, 7}},
		{0, 1, 1, 12, {2, 4, 0x05, 0xb4, 1, 1, 4, 2, 1, 3, 3, 7}},
		{1, 0, 0, 16, {2, 4, 0x05, 0xb4, 1, 1, 8, 10, 0x01, 0x02, 0x03, 0x14, 0xa0, 0xb0, 0xc0, 0xd0}},
		{0, 0, 0, 4, {2, 4, 0x05, 0xb4}},
	};
	for (const auto &k : cases) {
		conn c;
		sysctl_tcp_timestamps = k.ts;
		sysctl_tcp_window_scaling = k.ws;
		sysctl_tcp_sack = k.sack;
		c.tp->ts_offset = 0x10;
		c.tp->peer_opts.ts_recent = 0xa0b0c0d0;
		c.tp->peer_opts.rcv_wscale = 7;
		c.tp->rcv_wnd = 100000;
		skbuff *seg = send_head_once(c, queue_syn(c));
		KT_ASSERT_NOT_NULL(seg);
		hdr h = decode(seg);
		KT_EXPECT_EQ(h.doff, 20 + k.len);
		KT_EXPECT_MEMEQ(h.opt, k.bytes, k.len);
		KT_EXPECT_EQ(h.flags, TCPHDR_SYN);
		KT_EXPECT_EQ(h.seq, ISS);
		/* A SYN's window is never scaled and never above 65535. */
		KT_EXPECT_EQ(h.window, 65535);
		KT_EXPECT_EQ(h.sport, OWN_PORT);
		KT_EXPECT_EQ(h.dport, PEER_PORT);
		kfree_skb(seg);
	}
}

KTEST(tcp_output, a_fast_open_cookie_is_padded_to_a_word)
{
	tunables keep;
	sysctl_tcp_timestamps = 0;
	sysctl_tcp_window_scaling = 0;
	sysctl_tcp_sack = 0;
	static const struct {
		s8 cookie_len;
		unsigned len;
		u8 bytes[24];
	} cases[] = {
		{8, 16, {2, 4, 0x05, 0xb4, 254, 12, 0xf9, 0x89, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67}},
		{6, 16, {2, 4, 0x05, 0xb4, 254, 10, 0xf9, 0x89, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 1, 1}},
		{0, 8, {2, 4, 0x05, 0xb4, 254, 4, 0xf9, 0x89}},
	};
	for (const auto &k : cases) {
		conn c;
		tcp_fastopen_request req = {};
		req.cookie.len = k.cookie_len;
		for (int i = 0; i < 16; i++)
			req.cookie.val[i] = (u8)(0x60 + i);
		c.tp->fastopen_req = &req;
		skbuff *seg = send_head_once(c, queue_syn(c));
		c.tp->fastopen_req = nullptr;
		KT_ASSERT_NOT_NULL(seg);
		hdr h = decode(seg);
		KT_EXPECT_EQ(h.doff, 20 + k.len);
		KT_EXPECT_MEMEQ(h.opt, k.bytes, k.len);
		KT_EXPECT_TRUE(c.tp->syn_fastopen);
		kfree_skb(seg);
	}
}

KTEST(tcp_output, established_segments_carry_as_many_sack_blocks_as_fit)
{
	static const struct {
		bool ts, dsack;
		int wanted, sent;
	} cases[] = {
		{true, false, 4, 3},  /* 12 + 4 + 24 = 40 */
		{false, false, 4, 4}, /* 4 + 32 = 36 */
		{false, true, 3, 4},  /* the D-SACK block first, then three */
		{true, false, 1, 1},
	};
	for (const auto &k : cases) {
		conn c;
		tcp_sock *tp = c.tp;
		tp->peer_opts.tstamp_ok = k.ts;
		tp->peer_opts.ts_recent = 0x11223344;
		tp->peer_opts.sack_block_count = (u8)k.wanted;
		tp->peer_opts.dsack_pending = k.dsack;
		tp->dsack_block = {100, 200};
		for (int i = 0; i < 4; i++)
			tp->sack_blocks[i] = {(u32)(1000 * (i + 1)), (u32)(1000 * (i + 1) + 500)};
		skbuff *skb = c.queue(10);
		TCP_SEG_CB(skb)->sent_time = 0x0a0b0c0d;
		skbuff *seg = send_head_once(c, skb);
		KT_ASSERT_NOT_NULL(seg);
		hdr h = decode(seg);
		const u8 *o = h.opt;
		unsigned want = (k.ts ? 12 : 0) + 4 + 8u * k.sent;
		KT_EXPECT_EQ(h.doff, 20 + want);
		if (k.ts) {
			const u8 ts[] = {1, 1, 8, 10, 0x0a, 0x0b, 0x0c, 0x0d, 0x11, 0x22, 0x33, 0x44};
			KT_EXPECT_MEMEQ(o, ts, 12);
			o += 12;
		}
		const u8 head[] = {1, 1, 5, (u8)(2 + 8 * k.sent)};
		KT_EXPECT_MEMEQ(o, head, 4);
		o += 4;
		for (int i = 0; i < k.sent; i++) {
			const tcp_sack_block &b = k.dsack ? (i == 0 ? tp->dsack_block : tp->sack_blocks[i - 1]) : tp->sack_blocks[i];
			u32 l = (u32)o[0] << 24 | (u32)o[1] << 16 | (u32)o[2] << 8 | o[3];
			u32 r = (u32)o[4] << 24 | (u32)o[5] << 16 | (u32)o[6] << 8 | o[7];
			KT_EXPECT_EQ(l, b.start_seq);
			KT_EXPECT_EQ(r, b.end_seq);
			o += 8;
		}
		/* Sent once: the D-SACK mark is cleared. */
		KT_EXPECT_FALSE(tp->peer_opts.dsack_pending);
		KT_EXPECT_EQ(h.payload, 10u);
		KT_EXPECT_EQ(h.ack, IRS);
		kfree_skb(seg);
	}
}

KTEST(tcp_output, the_offered_window_is_never_shrunk_and_is_capped)
{
	tunables keep;
	static const struct {
		u8 wscale;
		int signed_win, rcvbuf;
		u32 rcv_wnd; /* offered before, all of it still open */
		u16 field;
		u32 recorded;
	} cases[] = {
		/* A small buffer computes 1000; the earlier offer stands, rounded up to the scale. */
		{2, 0, 2000, 8000, 2000, 8000},
		{2, 0, 2000, 8001, 2001, 8004},
		/* Unscaled: whole MSS multiples of the free space, at most 65535 or 32767. */
		{0, 0, 1 << 20, 20000, 65000, 65000},
		{0, 1, 1 << 20, 20000, 32767, 65000},
	};
	for (const auto &k : cases) {
		conn c;
		sysctl_tcp_workaround_signed_windows = k.signed_win;
		c.tp->peer_opts.rcv_wscale = k.wscale;
		c.tp->rcv_wnd = k.rcv_wnd;
		c.sk->rcvbuf = k.rcvbuf;
		skbuff *seg = send_head_once(c, c.queue(1));
		KT_ASSERT_NOT_NULL(seg);
		KT_EXPECT_EQ(decode(seg).window, k.field);
		KT_EXPECT_EQ(c.tp->rcv_wnd, k.recorded);
		KT_EXPECT_EQ(c.tp->adv_wnd_seq, IRS);
		kfree_skb(seg);
	}
	/* No receive MSS estimate yet (a reset before any handshake): the free space, not a crash. */
	sysctl_tcp_workaround_signed_windows = 0;
	conn c;
	inet_csk(c.sk)->icsk_ack.rcv_mss = 0;
	skbuff *seg = send_head_once(c, c.queue(1));
	KT_ASSERT_NOT_NULL(seg);
	KT_EXPECT_EQ(decode(seg).window, 65535);
	kfree_skb(seg);
}

KTEST(tcp_output, the_initial_window_is_ten_segments_and_the_scale_covers_the_buffer)
{
	tunables keep;
	sysctl_tcp_rmem[2] = 6291456;
	sysctl_rmem_max = 163840;
	static const struct {
		int space;
		u32 mss, clamp;
		int wscale_ok, signed_win;
		u32 init_rcv_wnd;
		u32 rcv_wnd, out_clamp;
		u8 wscale;
	} cases[] = {
		{87380, 1460, 0, 1, 0, 0, 14600, 65535u << 7, 7},
		{87380, 9000, 0, 1, 0, 0, 18000, 65535u << 7, 7},
		{87380, 1460, 0, 0, 0, 0, 14600, 65535, 0},
		{87380, 1460, 0, 1, 0, 20, 29200, 65535u << 7, 7},
		/* An MSS within the scale's unit: only the space bounds it, in whole segments. */
		{87380, 100, 0, 1, 0, 0, 87300, 65535u << 7, 7},
		{40000, 1000, 0, 0, 1, 100, 32767, 65535, 0},
		/* The clamp bounds the space and the scale. */
		{87380, 1000, 30000, 1, 0, 100, 30000, 30000, 0},
		{-5, 1000, 0, 0, 0, 0, 0, 65535, 0},
	};
	for (const auto &k : cases) {
		sysctl_tcp_workaround_signed_windows = k.signed_win;
		u32 rcv_wnd = 0xdead, clamp = k.clamp;
		u8 wscale = 0xff;
		tcp_select_initial_window(k.space, k.mss, &rcv_wnd, &clamp, k.wscale_ok, &wscale, k.init_rcv_wnd);
		KT_EXPECT_EQ(rcv_wnd, k.rcv_wnd);
		KT_EXPECT_EQ(clamp, k.out_clamp);
		KT_EXPECT_EQ(wscale, k.wscale);
	}
}

KTEST(tcp_output, the_urgent_pointer_reaches_at_most_65535_ahead)
{
	static const struct {
		u32 up_ahead;   /* SND.UP past the segment's start */
		u32 nxt_ahead;  /* SND.NXT past it */
		bool urg;
		u16 ptr;
	} cases[] = {
		{100, 0, true, 100},
		{65535, 0, true, 65535},
		{70000, 0, true, 65535},
		/* The pointer far away, but the segment not the newest: left for a later one. */
		{70000, 70000, false, 0},
	};
	for (const auto &k : cases) {
		conn c;
		skbuff *skb = c.queue(10);
		c.tp->snd_up = ISS + k.up_ahead;
		c.tp->snd_nxt = ISS + k.nxt_ahead;
		skbuff *seg = send_head_once(c, skb);
		KT_ASSERT_NOT_NULL(seg);
		hdr h = decode(seg);
		KT_EXPECT_EQ((h.flags & TCPHDR_URG) != 0, k.urg);
		KT_EXPECT_EQ(h.urg, k.ptr);
		kfree_skb(seg);
	}
}

KTEST(tcp_output, local_congestion_counts_as_sent_and_a_drop_is_reported)
{
	conn c;
	skbuff *skb = c.queue(10);
	xmit_result = NET_XMIT_CN;
	KT_EXPECT_EQ(tcp_transmit_skb(c.sk, skb, 1, GFP_KERNEL), 0);
	xmit_result = NET_XMIT_DROP;
	KT_EXPECT_EQ(tcp_transmit_skb(c.sk, skb, 1, GFP_KERNEL), NET_XMIT_DROP);
	xmit_result = 0;
	/* The queued buffer stays as it was either way. */
	KT_EXPECT_EQ(tcp_write_queue_head(c.sk), skb);
	KT_EXPECT_EQ(skb->len, 10u);
}

KTEST(tcp_output, new_data_carries_ect_and_a_queued_cwr_and_a_resend_does_not)
{
	static const struct {
		u8 ecn;
		bool resend;
		u8 tos, flags;
		bool ecn_gso;
		u8 ecn_after;
	} cases[] = {
		{TCP_ECN_OK | TCP_ECN_QUEUE_CWR | TCP_ECN_DEMAND_CWR, false, 0x12, TCPHDR_ACK | TCPHDR_CWR | TCPHDR_ECE, true,
		 TCP_ECN_OK | TCP_ECN_DEMAND_CWR},
		/* Data sent before: ECT is cleared and the CWR waits for new data; ECE goes regardless. */
		{TCP_ECN_OK | TCP_ECN_QUEUE_CWR | TCP_ECN_DEMAND_CWR, true, 0x10, TCPHDR_ACK | TCPHDR_ECE, false,
		 TCP_ECN_OK | TCP_ECN_QUEUE_CWR | TCP_ECN_DEMAND_CWR},
		/* Not negotiated: the traffic class and flags are left alone. */
		{TCP_ECN_QUEUE_CWR | TCP_ECN_DEMAND_CWR, false, 0x13, TCPHDR_ACK, false, TCP_ECN_QUEUE_CWR | TCP_ECN_DEMAND_CWR},
	};
	for (const auto &k : cases) {
		conn c;
		skbuff *skb = c.queue(10);
		if (k.resend)
			c.tp->snd_nxt = ISS + 10;
		c.tp->ecn_state = k.ecn;
		inet_sk(c.sk)->tos = 0x13;
		skbuff *seg = send_head_once(c, skb);
		KT_ASSERT_NOT_NULL(seg);
		KT_EXPECT_EQ(decode(seg).flags, k.flags);
		KT_EXPECT_EQ(inet_sk(c.sk)->tos, k.tos);
		KT_EXPECT_EQ((skb_shinfo(seg)->gso_type & SKB_GSO_TCP_ECN) != 0, k.ecn_gso);
		KT_EXPECT_EQ(c.tp->ecn_state, k.ecn_after);
		kfree_skb(seg);
	}
}

KTEST(tcp_output, data_after_more_than_an_rto_idle_restarts_the_window)
{
	int was = sysctl_tcp_slow_start_after_idle;
	static const struct {
		int after_idle;
		u32 idle, out;
		u32 cwnd, ssthresh;
	} cases[] = {
		/* Halved once per further RTO while above the initial 10. */
		{1, 2500, 0, 16, 48},
		{1, 9000, 0, 10, 48},
		{1, 1000, 0, 64, 20}, /* not more than one RTO */
		{0, 9000, 0, 64, 20},
		{1, 9000, 1, 64, 20}, /* something still out */
	};
	for (const auto &k : cases) {
		conn c;
		sysctl_tcp_slow_start_after_idle = k.after_idle;
		inet_csk(c.sk)->icsk_rto = 1000;
		c.tp->snd_cwnd = 64;
		c.tp->snd_ssthresh = 20;
		c.tp->cwnd_used = 5;
		c.tp->unacked_pkts = k.out;
		c.tp->lsndtime = tcp_time_stamp() - k.idle;
		skbuff *seg = send_head_once(c, c.queue(10));
		c.tp->unacked_pkts = 0;
		KT_ASSERT_NOT_NULL(seg);
		kfree_skb(seg);
		KT_EXPECT_EQ(c.tp->snd_cwnd, k.cwnd);
		KT_EXPECT_EQ(c.tp->snd_ssthresh, k.ssthresh);
		KT_EXPECT_EQ(c.tp->cwnd_used, k.cwnd == 64 ? 5u : 0u);
		KT_EXPECT_EQ(c.tp->lsndtime, tcp_time_stamp());
	}
	sysctl_tcp_slow_start_after_idle = was;

	/* Data soon after data came in is an interactive exchange; a pure ACK says nothing of it. */
	conn c;
	inet_connection_sock *icsk = inet_csk(c.sk);
	icsk->icsk_ack.lrcvtime = tcp_time_stamp() - 39;
	icsk->icsk_ack.quick = 1;
	icsk->icsk_ack.ato = 200;
	icsk->icsk_ack.pending = ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	skbuff *skb = c.queue(10);
	skb_shinfo(skb)->gso_segs = 1; /* as the send loop counts it */
	skbuff *seg = send_head_once(c, skb);
	KT_ASSERT_NOT_NULL(seg);
	kfree_skb(seg);
	KT_EXPECT_EQ(icsk->icsk_ack.pingpong, 1);
	/* The last quick ACK owed went out: back to the shortest timeout, nothing pending. */
	KT_EXPECT_EQ(icsk->icsk_ack.quick, 0);
	KT_EXPECT_EQ(icsk->icsk_ack.ato, 40u);
	KT_EXPECT_EQ(icsk->icsk_ack.pending, 0);
}

KTEST(tcp_output, the_mss_follows_the_path_mtu_the_header_and_the_peer_window)
{
	conn c;
	tcp_sock *tp = c.tp;
	inet_connection_sock *icsk = inet_csk(c.sk);
	static const struct {
		int pmtu, hdr, ext;
		int mss;
	} to_mss[] = {
		{1500, 20, 0, 1460}, {9000, 20, 0, 1460}, /* the peer's clamp */
		{1500, 32, 0, 1448}, {1500, 20, 12, 1448}, {60, 20, 0, 48}, {60, 32, 0, 36},
	};
	for (const auto &k : to_mss) {
		tp->expected_hdr_len = (u16)k.hdr;
		icsk->icsk_ext_hdr_len = (u16)k.ext;
		KT_EXPECT_EQ(tcp_mtu_to_mss(c.sk, k.pmtu), k.mss);
		if (k.pmtu < 9000 && k.mss > 48)
			KT_EXPECT_EQ(tcp_mss_to_mtu(c.sk, k.mss), k.pmtu);
	}
	tp->expected_hdr_len = 20;
	icsk->icsk_ext_hdr_len = 0;

	static const struct {
		u32 peer_max_wnd;
		bool probing;
		unsigned mss;
	} sync[] = {
		{1 << 20, false, 1360}, {2000, false, 1000}, {100, false, 100},
		{40, false, 48}, /* never below 68 less the header */
		{1 << 20, true, 960},
	};
	for (const auto &k : sync) {
		tp->peer_max_wnd = k.peer_max_wnd;
		icsk->icsk_mtup.enabled = k.probing;
		icsk->icsk_mtup.search_high = 1500;
		icsk->icsk_mtup.search_low = 1000;
		KT_EXPECT_EQ(tcp_sync_mss(c.sk, 1400), k.mss);
		KT_EXPECT_EQ(tp->mss_cache, k.mss);
		KT_EXPECT_EQ(icsk->icsk_pmtu_cookie, 1400u);
		KT_EXPECT_EQ(icsk->icsk_mtup.search_high, 1400);
	}
	icsk->icsk_mtup.enabled = 0;
	tp->peer_max_wnd = 1 << 20;

	/* Options that come and go take their room from the cached MSS. */
	tp->mss_cache = 1000;
	KT_EXPECT_EQ(tcp_current_mss(c.sk), 1000u);
	tp->peer_opts.tstamp_ok = 1;
	KT_EXPECT_EQ(tcp_current_mss(c.sk), 988u);
	tp->expected_hdr_len = 32;
	tp->peer_opts.sack_block_count = 2;
	KT_EXPECT_EQ(tcp_current_mss(c.sk), 980u);
	tp->peer_opts.sack_block_count = 0;
	tp->peer_opts.tstamp_ok = 0;
	tp->expected_hdr_len = 20;

	int probing = sysctl_tcp_mtu_probing;
	for (int p = 1; p <= 2; p++) {
		sysctl_tcp_mtu_probing = p;
		icsk->icsk_mtup.probe_size = 700;
		tcp_mtup_init(c.sk);
		KT_EXPECT_EQ(icsk->icsk_mtup.enabled, p > 1 ? 1 : 0);
		KT_EXPECT_EQ(icsk->icsk_mtup.search_high, 1500);
		KT_EXPECT_EQ(icsk->icsk_mtup.search_low, 552);
		KT_EXPECT_EQ(icsk->icsk_mtup.probe_size, 0);
	}
	sysctl_tcp_mtu_probing = probing;
}
