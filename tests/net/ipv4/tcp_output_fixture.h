/*
 * A TCP sock on a protocol of the tests' own, ESTABLISHED by assignment,
 * whose address family below records every segment handed to it instead
 * of sending it: the sender's side alone, for segment building, the send
 * loop, retransmission and the timers. The write queue is filled by
 * hand, one buffer of chosen bytes at a time, as the socket calls would.
 * Recorded segments start at the TCP header and are read back byte by
 * byte, in wire order.
 */
#pragma once

#include <net/inet_connection_sock.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/bitops.h>
#include <qarno/byteorder.h>
#include <qarno/delay.h>
#include <qarno/irqflags.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"

namespace tcpot {

constexpr u16 OWN_PORT = 5000, PEER_PORT = 6000;
constexpr u32 ISS = 1000, IRS = 50000;

/* What the family below was handed, and what it answers. */
inline skbuff_queue sent;
inline int xmit_result;
inline int rebuild_result;

inline int record_xmit(skbuff *skb, ipv4_flow_key *)
{
	skb_queue_tail(&sent, skb);
	return xmit_result;
}
inline void no_check(sock *, skbuff *) {}
inline int rebuild(sock *) { return rebuild_result; }

inline const inet_connection_sock_af_ops recording_af = {
	.queue_xmit = record_xmit,
	.send_check = no_check,
	.rebuild_header = rebuild,
	.sk_rx_dst_set = nullptr,
	.conn_request = nullptr,
	.syn_recv_sock = nullptr,
	.net_header_len = 20,
	.net_frag_header_len = 0,
	.sockaddr_len = 16,
	.setsockopt = nullptr,
	.getsockopt = nullptr,
	.addr2sockaddr = nullptr,
	.bind_conflict = nullptr,
};

inline void no_pressure(sock *) {}
inline void not_hashed(sock *) {}

/* A recorded segment's header fields, in host order. */
struct hdr {
	u16 sport, dport;
	u32 seq, ack;
	unsigned doff; /* bytes */
	u8 flags;
	u16 window, urg;
	const u8 *opt; /* doff - 20 bytes */
	unsigned payload;
};

inline hdr decode(const skbuff *skb)
{
	const u8 *p = skb->data;
	hdr h;
	h.sport = (u16)(p[0] << 8 | p[1]);
	h.dport = (u16)(p[2] << 8 | p[3]);
	h.seq = (u32)p[4] << 24 | (u32)p[5] << 16 | (u32)p[6] << 8 | p[7];
	h.ack = (u32)p[8] << 24 | (u32)p[9] << 16 | (u32)p[10] << 8 | p[11];
	h.doff = (p[12] >> 4) * 4u;
	h.flags = p[13];
	h.window = (u16)(p[14] << 8 | p[15]);
	h.urg = (u16)(p[18] << 8 | p[19]);
	h.opt = p + 20;
	h.payload = skb->len - h.doff;
	return h;
}

struct conn {
	kt_irqs_on irqs; /* socket calls run in process context */
	proto prot = {};
	s64 socks = 0;
	socket_wait wq = {};
	::socket so = {};
	sock *sk = nullptr;
	tcp_sock *tp = nullptr;
	int err;

	explicit conn(u32 mss = 1000)
	{
		skb_queue_head_init(&sent);
		xmit_result = 0;
		rebuild_result = 0;
		strlcpy(prot.name, "qtcp", sizeof(prot.name));
		prot.obj_size = sizeof(tcp_sock);
		prot.max_header = MAX_TCP_HEADER;
		prot.enter_memory_pressure = no_pressure;
		prot.unhash = not_hashed;
		prot.release_cb = tcp_release_cb;
		prot.sockets_allocated = &socks;
		err = proto_register(&prot, 0);
		if (err)
			return;
		init_waitqueue_head(&wq.wait);
		so.state = SS_CONNECTED;
		so.type = SOCK_STREAM;
		so.wait = &wq;
		sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &prot);
		if (!sk)
			return;
		sock_init_data(&so, sk);
		sk->protocol = 6;
		tcp_init_sock(sk);
		tp = tcp_sk(sk);
		inet_connection_sock *icsk = inet_csk(sk);
		icsk->icsk_af_ops = &recording_af;
		inet_sk(sk)->inet_sport = htons(OWN_PORT);
		sk->local_port = OWN_PORT;
		sk->peer_port = htons(PEER_PORT);
		sk->sndbuf = 1 << 20;
		sk->rcvbuf = 1 << 20;
		sk->state = TCP_ESTABLISHED;
		tp->expected_hdr_len = 20;
		tp->write_seq = tp->snd_nxt = tp->snd_una = tp->snd_sml = tp->pushed_seq = tp->snd_up = ISS;
		tp->rcv_nxt = tp->adv_wnd_seq = tp->read_seq = IRS;
		tp->rcv_wnd = 20000;
		tp->rcv_win_max = tp->rcv_win_limit = 65535;
		tp->snd_wnd = tp->peer_max_wnd = 1 << 20;
		tp->mss_cache = mss;
		tp->our_mss = 1460;
		tp->peer_opts.peer_mss_clamp = 1460;
		tp->lsndtime = tcp_time_stamp();
		icsk->icsk_ack.rcv_mss = (u16)mss;
		icsk->icsk_ack.lrcvtime = tcp_time_stamp() - 100000;
		icsk->icsk_ack.ato = 40;
	}
	~conn()
	{
		if (sk) {
			/* Freed segments must not hand the sock to the tasklet now. */
			clear_bit(TSQ_THROTTLED, &tp->tsq_flags);
			sk->state = TCP_CLOSE;
			drain();
			inet_csk_clear_xmit_timers(sk);
			skbuff *skb;
			while ((skb = __skb_dequeue(&sk->write_queue)))
				sk_wmem_free_skb(sk, skb);
			sk->send_head = nullptr;
			sock_orphan(sk);
			sock_put(sk);
		}
		if (!err)
			proto_unregister(&prot);
	}
	conn(const conn &) = delete;
	conn &operator=(const conn &) = delete;

	/*
	 * Queues len bytes (byte i of the stream is (u8)i) as the socket
	 * calls would, with flags added, in a buffer of room bytes.
	 */
	skbuff *queue(unsigned len, u8 flags = 0, unsigned room = 0)
	{
		skbuff *skb = sk_stream_alloc_skb(sk, (int)(room > len ? room : len), GFP_KERNEL);
		if (!skb)
			return nullptr;
		u8 *p = skb_put(skb, len);
		for (unsigned i = 0; i < len; i++)
			p[i] = (u8)(tp->write_seq - ISS + i);
		skb->csum = csum_partial(p, (int)len, 0);
		tcp_seg_cb *cb = TCP_SEG_CB(skb);
		cb->seq = tp->write_seq;
		cb->seg_end = tp->write_seq + len + ((flags & (TCPHDR_FIN | TCPHDR_SYN)) ? 1 : 0);
		cb->tcp_flags = (u8)(TCPHDR_ACK | flags);
		cb->sack_tags = 0;
		skb_shinfo(skb)->gso_segs = 0;
		sk->wmem_queued += (int)skb->mem_charge;
		__skb_queue_tail(&sk->write_queue, skb);
		if (!sk->send_head)
			sk->send_head = skb;
		tp->write_seq = cb->seg_end;
		return skb;
	}

	/* The recorded segments, oldest first; each freed by the caller (or by drain). */
	skbuff *take() { return skb_dequeue(&sent); }
	int count() const { return (int)skb_queue_len(&sent); }
	void drain()
	{
		skbuff *skb;
		while ((skb = skb_dequeue(&sent)))
			kfree_skb(skb);
	}
	/* As the ACK path would: everything before seq acknowledged and gone from the queue. */
	void ack_to(u32 seq)
	{
		skbuff *skb;
		while ((skb = tcp_write_queue_head(sk)) && skb != tcp_send_head(sk) &&
		       !after(TCP_SEG_CB(skb)->seg_end, seq)) {
			tp->unacked_pkts -= (u32)tcp_skb_pcount(skb);
			__skb_unlink(skb, &sk->write_queue);
			sk_wmem_free_skb(sk, skb);
		}
		tp->snd_una = seq;
	}
};

/* The scoreboard fed an ACK of ack with n SACK blocks (at most 4); false when no buffer was had. */
inline bool sack_blocks(conn &c, u32 ack_seq, const u32 (*blocks)[2], int n)
{
	skbuff *ack = alloc_skb(64, GFP_KERNEL);
	if (!ack)
		return false;
	skb_reset_transport_header(ack);
	int hlen = 24 + 8 * n;
	u8 *h = static_cast<u8 *>(skb_put(ack, (unsigned)hlen));
	memset(h, 0, (size_t)hlen);
	h[12] = (u8)((hlen / 4) << 4);
	const u8 opt[4] = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK, (u8)(2 + 8 * n)};
	memcpy(h + 20, opt, 4);
	for (int i = 0; i < n; i++) {
		const __be32 edges[2] = {htonl(blocks[i][0]), htonl(blocks[i][1])};
		memcpy(h + 24 + 8 * i, edges, sizeof(edges));
	}
	TCP_SEG_CB(ack)->sack_tags = 22; /* the option's offset */
	TCP_SEG_CB(ack)->ack_seq = ack_seq;
	tcp_sacktag_write_queue(c.sk, ack, c.tp->snd_una);
	kfree_skb(ack);
	return true;
}

/* The scoreboard fed an ACK of SND.UNA with one SACK block. */
inline bool sack_block(conn &c, u32 start, u32 end)
{
	const u32 b[1][2] = {{start, end}};
	return sack_blocks(c, c.tp->snd_una, b, 1);
}

/* Virtual time with interrupts on, so that timers and the tasklet run. */
inline void pass(unsigned ms)
{
	kt_irqs_on irqs;
	msleep(ms);
}

} // namespace tcpot
