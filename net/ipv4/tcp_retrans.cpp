/*
 * Sending queued segments again: one chosen buffer, trimmed of what the
 * peer acknowledged, cut to the current MSS, merged with small neighbours
 * and stripped of old data before a FIN; or the walk over the write queue
 * that resends every lost segment and, in fast recovery, the unSACKed
 * ones ahead. The in-flight counters follow every change of a sent
 * buffer's segment count.
 */
#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/string.h>

int sysctl_tcp_retrans_collapse = 1;

namespace {

inline u32 tcp_wnd_end(const tcp_sock *tp) { return tp->snd_una + tp->snd_wnd; }
inline bool tcp_is_sack(const tcp_sock *tp) { return tp->peer_opts.sack_state & TCP_SACK_OK; }
inline bool tcp_is_fack(const tcp_sock *tp) { return tp->peer_opts.sack_state & TCP_FACK_ENABLED; }
inline bool tcp_in_cwnd_reduction(const sock *sk)
{
	u8 st = inet_csk(sk)->icsk_ca_state;
	return st == TCP_RS_CWR || st == TCP_RS_RECOVERY;
}

/* The sequence up to which the scoreboard has SACKed segments. */
u32 tcp_highest_sack_seq(const tcp_sock *tp)
{
	if (!tp->sacked_pkts)
		return tp->snd_una;
	if (!tp->highest_sacked)
		return tp->snd_nxt;
	return TCP_SEG_CB(tp->highest_sacked)->seq;
}

bool tcp_can_collapse(const sock *sk, const skbuff *skb)
{
	if (tcp_skb_pcount(skb) > 1)
		return false;
	if (skb_shinfo(const_cast<skbuff *>(skb))->frag_count)
		return false;
	if (skb_cloned(skb))
		return false;
	if (skb == tcp_send_head(sk))
		return false;
	return !(TCP_SEG_CB(skb)->sack_tags & TCPCB_SACKED_ACKED);
}

/* next's bytes appended to skb, and next gone from the queue. */
void tcp_collapse_retrans(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	skbuff *next_skb = skb->next;
	int skb_size = (int)skb->len, next_skb_size = (int)next_skb->len;
	int next_pcount = tcp_skb_pcount(next_skb);

	__skb_unlink(next_skb, &sk->write_queue);
	memcpy(skb_put(skb, (unsigned)next_skb_size), next_skb->data, (size_t)next_skb_size);

	if (next_skb->ip_summed == CHECKSUM_PARTIAL)
		skb->ip_summed = CHECKSUM_PARTIAL;
	if (skb->ip_summed != CHECKSUM_PARTIAL)
		skb->csum = csum_block_add(skb->csum, next_skb->csum, skb_size);

	TCP_SEG_CB(skb)->seg_end = TCP_SEG_CB(next_skb)->seg_end;
	TCP_SEG_CB(skb)->tcp_flags |= TCP_SEG_CB(next_skb)->tcp_flags;
	TCP_SEG_CB(skb)->sack_tags |= TCP_SEG_CB(next_skb)->sack_tags & TCPCB_EVER_RETRANS;

	tp->lost_hint = nullptr;
	tp->timeout_hint = nullptr;
	if (tp->rexmit_hint == next_skb)
		tp->rexmit_hint = skb;
	if (tp->sacked_pkts && tp->highest_sacked == next_skb)
		tp->highest_sacked = skb;

	tcp_adjust_pcount(sk, next_skb, next_pcount);
	sk_wmem_free_skb(sk, next_skb);
}

void tcp_retrans_try_collapse(sock *sk, skbuff *to, int space)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!sysctl_tcp_retrans_collapse || (TCP_SEG_CB(to)->tcp_flags & TCPHDR_SYN))
		return;

	bool first = true;
	for (skbuff *skb = to; skb != reinterpret_cast<skbuff *>(&sk->write_queue); skb = skb->next) {
		if (!tcp_can_collapse(sk, skb))
			break;
		space -= (int)skb->len;
		if (first) {
			first = false;
			continue;
		}
		if (space < 0)
			break;
		/* The first buffer takes the bytes in its own linear room only. */
		unsigned int room = skb_shinfo(to)->frag_count ? 0 : (unsigned int)(to->end - to->tail);
		if (skb->len > room)
			break;
		if (after(TCP_SEG_CB(skb)->seg_end, tcp_wnd_end(tp)))
			break;
		tcp_collapse_retrans(sk, to);
		skb = to;
	}
}

} // namespace

void tcp_adjust_pcount(sock *sk, const skbuff *skb, int decr)
{
	tcp_sock *tp = tcp_sk(sk);
	u8 tags = TCP_SEG_CB(skb)->sack_tags;

	tp->unacked_pkts -= (u32)decr;
	if (tags & TCPCB_SACKED_ACKED)
		tp->sacked_pkts -= (u32)decr;
	if (tags & TCPCB_SACKED_RETRANS)
		tp->rexmit_pkts -= (u32)decr;
	if (tags & TCPCB_LOST)
		tp->lost_pkts -= (u32)decr;

	/* Without SACK the duplicate ACKs counted as SACKed segments shrink with it. */
	if (!tcp_is_sack(tp) && decr > 0)
		tp->sacked_pkts -= (u32)decr < tp->sacked_pkts ? (u32)decr : tp->sacked_pkts;

	if (tp->sacked_pkts && tcp_is_sack(tp) && after(tcp_highest_sack_seq(tp), TCP_SEG_CB(skb)->seq))
		tp->fack_pkts -= (u32)decr;

	if (tp->lost_hint && before(TCP_SEG_CB(skb)->seq, TCP_SEG_CB(tp->lost_hint)->seq) &&
	    (tcp_is_fack(tp) || (tags & TCPCB_SACKED_ACKED)))
		tp->lost_hint_count -= decr;

	WARN_ON(tp->sacked_pkts + tp->lost_pkts > tp->unacked_pkts);
}

int __tcp_retransmit_skb(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	/* A probe lost to a retransmission says nothing about the path. */
	if (icsk->icsk_mtup.probe_size)
		icsk->icsk_mtup.probe_size = 0;

	int below = __atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED);
	int cap = sk->wmem_queued + (sk->wmem_queued >> 2);
	if (sk->sndbuf < cap)
		cap = sk->sndbuf;
	if (below > cap)
		return -EAGAIN;

	if (before(TCP_SEG_CB(skb)->seq, tp->snd_una)) {
		/*
		 * Acknowledged buffers leave the queue; one left behind (all of
		 * it acknowledged, a SYN or FIN's sequence number with it) has
		 * nothing to resend and no bytes to trim.
		 */
		if (WARN_ON_ONCE(!after(TCP_SEG_CB(skb)->seg_end, tp->snd_una) ||
				 tp->snd_una - TCP_SEG_CB(skb)->seq > skb->len))
			return -EAGAIN;
		if (tcp_trim_head(sk, skb, tp->snd_una - TCP_SEG_CB(skb)->seq))
			return -ENOMEM;
	}

	if (icsk->icsk_af_ops->rebuild_header(sk))
		return -EHOSTUNREACH;

	unsigned int cur_mss = tcp_current_mss(sk);

	/* Beyond the window only the head goes: it probes the zero window. */
	if (!before(TCP_SEG_CB(skb)->seq, tcp_wnd_end(tp)) && TCP_SEG_CB(skb)->seq != tp->snd_una)
		return -EAGAIN;

	if (skb->len > cur_mss) {
		if (tcp_fragment(sk, skb, cur_mss, cur_mss))
			return -ENOMEM;
	} else {
		int oldpcount = tcp_skb_pcount(skb);
		if (oldpcount > 1) {
			tcp_set_skb_tso_segs(sk, skb, cur_mss);
			int diff = oldpcount - tcp_skb_pcount(skb);
			if (diff)
				tcp_adjust_pcount(sk, skb, diff);
		}
	}

	tcp_retrans_try_collapse(sk, skb, (int)cur_mss);

	/* All but the FIN acknowledged: send the FIN alone. */
	if (skb->len > 0 && (TCP_SEG_CB(skb)->tcp_flags & TCPHDR_FIN) && tp->snd_una == TCP_SEG_CB(skb)->seg_end - 1) {
		if (!pskb_trim(skb, 0)) {
			TCP_SEG_CB(skb)->seq = TCP_SEG_CB(skb)->seg_end - 1;
			skbuff_shared_info *sh = skb_shinfo(skb);
			sh->gso_segs = 1;
			sh->gso_size = 0;
			sh->gso_type = 0;
			skb->ip_summed = CHECKSUM_NONE;
			skb->csum = 0;
			TCP_SEG_CB(skb)->sack_tags = 0;
		}
	}

	TCP_SEG_CB(skb)->sent_time = tcp_time_stamp();

	/* Data a device may not take as it lies goes out as a private copy. */
	if ((reinterpret_cast<unsigned long>(skb->data) & 3) || skb_headroom(skb) >= 0xFFFF) {
		skbuff *nskb = __pskb_copy(skb, MAX_TCP_HEADER, GFP_ATOMIC);
		return nskb ? tcp_transmit_skb(sk, nskb, 0, GFP_ATOMIC) : -ENOBUFS;
	}
	return tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
}

int tcp_retransmit_skb(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	int err = __tcp_retransmit_skb(sk, skb);
	if (err)
		return err;

	TCP_INC_STATS(sock_net(sk), tcp_mib::RetransSegs);
	tp->total_rexmits++;
	if (!tp->rexmit_pkts)
		tp->lost_rexmit_low = tp->snd_nxt;
	TCP_SEG_CB(skb)->sack_tags |= TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS;
	tp->rexmit_pkts += (u32)tcp_skb_pcount(skb);
	if (!tp->first_rexmit_time)
		tp->first_rexmit_time = TCP_SEG_CB(skb)->sent_time;
	tp->undo_rexmits += tcp_skb_pcount(skb);
	/* Where SND.NXT stood: a later ACK beyond it shows this copy was lost too. */
	TCP_SEG_CB(skb)->ack_seq = tp->snd_nxt;
	return 0;
}

void tcp_xmit_retransmit_queue(sock *sk)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);

	if (!tp->unacked_pkts)
		return;
	if (!tp->lost_pkts)
		tp->rexmit_high = tp->snd_una;

	skbuff *skb;
	u32 last_lost;
	if (tp->rexmit_hint) {
		skb = tp->rexmit_hint;
		last_lost = TCP_SEG_CB(skb)->seg_end;
		if (after(last_lost, tp->rexmit_high))
			last_lost = tp->rexmit_high;
	} else {
		skb = tcp_write_queue_head(sk);
		last_lost = tp->snd_una;
	}

	bool fwd_rexmitting = false;
	skbuff *hole = nullptr;
	for (; skb && skb != reinterpret_cast<skbuff *>(&sk->write_queue) && skb != tcp_send_head(sk); skb = skb->next) {
		u8 sacked = TCP_SEG_CB(skb)->sack_tags;
		ext_mib mib_idx;

		if (!hole)
			tp->rexmit_hint = skb;
		if (tcp_packets_in_flight(tp) >= tp->snd_cwnd)
			return;

		if (fwd_rexmitting) {
		begin_fwd:
			if (!before(TCP_SEG_CB(skb)->seq, tcp_highest_sack_seq(tp)))
				break;
			mib_idx = ext_mib::TCPForwardRetrans;
		} else if (!before(TCP_SEG_CB(skb)->seq, tp->rexmit_high)) {
			tp->rexmit_high = last_lost;
			if (icsk->icsk_ca_state != TCP_RS_RECOVERY || !tcp_is_sack(tp) || tcp_may_send_now(sk))
				break;
			if (hole) {
				skb = hole;
				hole = nullptr;
			}
			fwd_rexmitting = true;
			goto begin_fwd;
		} else if (!(sacked & TCPCB_LOST)) {
			if (!hole && !(sacked & (TCPCB_SACKED_RETRANS | TCPCB_SACKED_ACKED)))
				hole = skb;
			continue;
		} else {
			last_lost = TCP_SEG_CB(skb)->seg_end;
			mib_idx = icsk->icsk_ca_state != TCP_RS_LOSS ? ext_mib::TCPFastRetrans : ext_mib::TCPSlowStartRetrans;
		}

		if (sacked & (TCPCB_SACKED_ACKED | TCPCB_SACKED_RETRANS))
			continue;

		if (tcp_retransmit_skb(sk, skb)) {
			NET_INC_STATS(sock_net(sk), ext_mib::TCPRetransFail);
			return;
		}
		NET_INC_STATS(sock_net(sk), mib_idx);
		if (tcp_in_cwnd_reduction(sk))
			tp->prr_out += (u32)tcp_skb_pcount(skb);
		if (skb == tcp_write_queue_head(sk))
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
	}
}
