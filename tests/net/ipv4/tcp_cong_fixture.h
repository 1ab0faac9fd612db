/*
 * A TCP socket record without a socket around it, for the estimators,
 * congestion control and loss recovery: zeroed, with the defaults a new
 * connection has, an empty write queue and a protocol without memory
 * accounting. seg() appends a sent segment of len bytes (one piece).
 */
#pragma once

#include <net/dst.h>
#include <net/inet_connection_sock.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/timer.h>

namespace congt {

struct conn {
	alignas(8) unsigned char mem[sizeof(tcp_sock)];
	proto prot;
	sock *sk;
	tcp_sock *tp;
	inet_connection_sock *icsk;

	void reset(const tcp_congestion_ops *ca = &tcp_reno)
	{
		drop_queue();
		memset(mem, 0, sizeof(mem));
		memset(&prot, 0, sizeof(prot));
		sk = reinterpret_cast<sock *>(mem);
		tp = tcp_sk(sk);
		icsk = inet_csk(sk);
		sk->prot = &prot;
		sk->family = AF_INET;
		sk->state = TCP_ESTABLISHED;
		skb_queue_head_init(&sk->write_queue);
		/* Timers that may be armed but never fire while a test runs with interrupts off. */
		setup_timer(&icsk->icsk_retransmit_timer, ignore_timer, 0);
		setup_timer(&icsk->icsk_delack_timer, ignore_timer, 0);
		setup_timer(&sk->timer, ignore_timer, 0);
		tp->snd_cwnd = TCP_INIT_CWND;
		tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
		tp->cwnd_clamp = 0xffffffff;
		tp->mss_cache = 1460;
		tp->our_mss = 1460;
		tp->dupthresh = 3;
		tp->snd_una = tp->snd_nxt = 1000;
		icsk->icsk_rto = TCP_TIMEOUT_INIT;
		icsk->icsk_ca_ops = ca;
		icsk->icsk_af_ops = &no_route_ops;
	}

	/* A sent segment of len bytes at SND.NXT, counted outstanding. */
	skbuff *seg(u32 len = 1000)
	{
		skbuff *skb = alloc_skb(0, GFP_KERNEL);
		skb_shinfo(skb)->gso_segs = 1;
		skb->len = len;
		tcp_seg_cb *cb = TCP_SEG_CB(skb);
		cb->seq = tp->snd_nxt;
		cb->seg_end = tp->snd_nxt + len;
		cb->sent_time = (u32)jiffies;
		tp->snd_nxt += len;
		tp->unacked_pkts++;
		skb_queue_tail(&sk->write_queue, skb);
		return skb;
	}

	static void ignore_timer(unsigned long) {}

	/* No route: a retransmission stops before it would be sent. */
	static int no_route(sock *) { return -EHOSTUNREACH; }
	static int no_xmit(skbuff *skb, ipv4_flow_key *)
	{
		kfree_skb(skb);
		return -EHOSTUNREACH;
	}
	static void no_check(sock *, skbuff *) {}
	static constexpr inet_connection_sock_af_ops no_route_ops = {
		.queue_xmit = no_xmit, .send_check = no_check, .rebuild_header = no_route,
	};

	void drop_queue()
	{
		if (!sk)
			return;
		del_timer(&icsk->icsk_retransmit_timer);
		del_timer(&icsk->icsk_delack_timer);
		del_timer(&sk->timer);
		while (skbuff *skb = skb_dequeue(&sk->write_queue))
			kfree_skb(skb);
	}
};

/* A route whose metrics a test sets; lock bits in word 0. */
struct route {
	dst_cache_entry dst;
	u32 metrics[DST_METRICS_MAX + 1];

	dst_cache_entry *with(int metric, u32 value, bool locked)
	{
		memset(this, 0, sizeof(*this));
		metrics[metric - 1] = value;
		if (locked)
			metrics[0] |= 1u << metric;
		dst_init_metrics(&dst, metrics, true);
		return &dst;
	}
};

/* Reads a TCP extended counter. */
inline unsigned long ext(ext_mib m) { return init_net.ipv4.mib.ext[u8(m)]; }

} // namespace congt
