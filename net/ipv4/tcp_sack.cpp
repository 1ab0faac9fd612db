/*
 * The SACK scoreboard: the blocks of an incoming ACK tag the write queue
 * (S selectively acknowledged, R retransmitted and in flight, L lost, E
 * ever retransmitted), D-SACK blocks report what the peer received twice.
 *
 * The walk avoids going over the queue again: sack_cache holds the
 * previous ACK's blocks, whose ranges are already tagged, and the walk
 * resumes from highest_sacked when a block starts at or above it. SACKed
 * segments are shifted into their SACKed predecessor, so a long run of
 * SACKed data becomes few segments.
 */
#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/tcp.h>
#include <qarno/bug.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/string.h>

static bool tcp_is_fack(const tcp_sock *tp) { return tp->peer_opts.sack_state & TCP_FACK_ENABLED; }
static int pcount(const skbuff *skb) { return skb_shinfo(skb)->gso_segs; }
static unsigned int seg_mss(const skbuff *skb) { return skb_shinfo(skb)->gso_size; }
/* A segment's length as SACK shifting compares it: the piece size of multi-piece ones. */
static unsigned int seglen(const skbuff *skb) { return pcount(skb) == 1 ? skb->len : seg_mss(skb); }

static bool wq_is_last(sock *sk, const skbuff *skb) { return skb_queue_is_last(&sk->write_queue, skb); }
static skbuff *wq_next(sock *sk, skbuff *skb) { return wq_is_last(sk, skb) ? nullptr : skb->next; }
static skbuff *wq_prev(sock *sk, skbuff *skb)
{
	return skb == tcp_write_queue_head(sk) ? nullptr : skb->prev;
}

/* The highest SACKed point: SND.UNA with nothing SACKed, else the start of highest_sacked. */
static u32 tcp_highest_sack_seq(tcp_sock *tp)
{
	if (!tp->sacked_pkts)
		return tp->snd_una;
	if (!tp->highest_sacked)
		return tp->snd_nxt;
	return TCP_SEG_CB(tp->highest_sacked)->seq;
}

static void tcp_advance_highest_sack(sock *sk, skbuff *skb)
{
	tcp_sk(sk)->highest_sacked = wq_is_last(sk, skb) || skb->next == sk->send_head ? nullptr : skb->next;
}

/* Whether the ACK's first blocks report a duplicate; counts it and lowers the undo count. */
static bool tcp_check_dsack(sock *sk, const skbuff *ack_skb, const tcp_sack_block *sp, int num_sacks,
			    u32 prior_snd_una)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 start_seq_0 = sp[0].start_seq;
	u32 end_seq_0 = sp[0].end_seq;
	bool dup_sack = false;

	if (before(start_seq_0, TCP_SEG_CB(ack_skb)->ack_seq)) {
		dup_sack = true;
		NET_INC_STATS(sock_net(sk), ext_mib::TCPDSACKRecv);
	} else if (num_sacks > 1) {
		u32 end_seq_1 = sp[1].end_seq;
		u32 start_seq_1 = sp[1].start_seq;
		if (!after(end_seq_0, end_seq_1) && !before(start_seq_0, start_seq_1)) {
			dup_sack = true;
			NET_INC_STATS(sock_net(sk), ext_mib::TCPDSACKOfoRecv);
		}
	}

	if (dup_sack) {
		tp->peer_opts.sack_state |= TCP_DSACK_SEEN;
		if (tp->undo_seq && tp->undo_rexmits && !after(end_seq_0, prior_snd_una) &&
		    after(end_seq_0, tp->undo_seq))
			tp->undo_rexmits--;
	}
	return dup_sack;
}

/* Whether a block may be believed, D-SACKs judged against the undo mark. */
static bool tcp_is_sackblock_valid(tcp_sock *tp, bool is_dsack, u32 start_seq, u32 end_seq)
{
	if (after(end_seq, tp->snd_nxt) || !before(start_seq, end_seq))
		return false;
	if (!before(start_seq, tp->snd_nxt))
		return false;
	if (after(start_seq, tp->snd_una))
		return true;
	if (!is_dsack || !tp->undo_seq)
		return false;
	if (after(end_seq, tp->snd_una))
		return false;
	if (!before(start_seq, tp->undo_seq))
		return true;
	if (!after(end_seq, tp->undo_seq))
		return false;
	/* Straddling the undo mark: only as far back as the peer's window reaches. */
	return !before(start_seq, end_seq - tp->peer_max_wnd);
}

/* Walk state shared by one ACK's blocks. */
struct sacktag_state {
	int reord;
	int fack_count;
	int flag;
};

/* Splits a multi-piece segment at a piece boundary so [start, end) can be tagged; in_sack or -EINVAL. */
static int tcp_match_skb_to_sack(sock *sk, skbuff *skb, u32 start_seq, u32 end_seq)
{
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	int in_sack = !after(start_seq, cb->seq) && !before(end_seq, cb->seg_end);
	int err;

	if (pcount(skb) > 1 && !in_sack && after(cb->seg_end, start_seq)) {
		unsigned int mss = seg_mss(skb);
		int pkt_len;
		in_sack = !after(start_seq, cb->seq);
		if (!in_sack) {
			pkt_len = (int)(start_seq - cb->seq);
			if (pkt_len < (int)mss)
				pkt_len = (int)mss;
		} else {
			pkt_len = (int)(end_seq - cb->seq);
			if (pkt_len < (int)mss)
				return -EINVAL;
		}
		/* A cut inside a piece would need a segment the sender never sent: round to whole pieces. */
		if (pkt_len > (int)mss) {
			unsigned int new_len = ((unsigned int)pkt_len / mss) * mss;
			if (!in_sack && new_len < (unsigned int)pkt_len) {
				new_len += mss;
				if (new_len >= skb->len)
					return 0;
			}
			pkt_len = (int)new_len;
		}
		err = tcp_fragment(sk, skb, (u32)pkt_len, mss);
		if (err < 0)
			return err;
	}
	return in_sack;
}

/* Tags pcount pieces of a segment; returns its new tags. */
static u8 tcp_sacktag_one(sock *sk, sacktag_state *state, u8 sacked, u32 start_seq, u32 end_seq, bool dup_sack,
			  int pcount_)
{
	tcp_sock *tp = tcp_sk(sk);
	int fack_count = state->fack_count;

	if (dup_sack && (sacked & (TCPCB_EVER_RETRANS | TCPCB_SACKED_RETRANS))) {
		if (tp->undo_seq && tp->undo_rexmits && after(end_seq, tp->undo_seq))
			tp->undo_rexmits--;
		if (sacked & TCPCB_SACKED_ACKED)
			state->reord = fack_count < state->reord ? fack_count : state->reord;
	}

	if (!after(end_seq, tp->snd_una))
		return sacked;

	if (!(sacked & TCPCB_SACKED_ACKED)) {
		if (sacked & TCPCB_SACKED_RETRANS) {
			/* A retransmission that also reached the peer; if it was not lost, it stays in flight. */
			if (sacked & TCPCB_LOST) {
				sacked &= (u8)~(TCPCB_LOST | TCPCB_SACKED_RETRANS);
				tp->lost_pkts -= (u32)pcount_;
				tp->rexmit_pkts -= (u32)pcount_;
			}
		} else {
			if (!(sacked & TCPCB_EVER_RETRANS)) {
				/* New data below the highest SACK, never resent: the network reordered. */
				if (before(start_seq, tcp_highest_sack_seq(tp)))
					state->reord = fack_count < state->reord ? fack_count : state->reord;
				if (!after(end_seq, tp->frto_high))
					state->flag |= FLAG_ONLY_ORIG_SACKED;
			}
			if (sacked & TCPCB_LOST) {
				sacked &= (u8)~TCPCB_LOST;
				tp->lost_pkts -= (u32)pcount_;
			}
		}

		sacked |= TCPCB_SACKED_ACKED;
		state->flag |= FLAG_DATA_SACKED;
		tp->sacked_pkts += (u32)pcount_;
		fack_count += pcount_;

		/* The lost hint counts SACKed pieces below it. */
		if (!tcp_is_fack(tp) && tp->lost_hint && before(start_seq, TCP_SEG_CB(tp->lost_hint)->seq))
			tp->lost_hint_count += pcount_;
		if ((u32)fack_count > tp->fack_pkts)
			tp->fack_pkts = (u32)fack_count;
	}

	/* A duplicate of a retransmission: the original arrived, so the copy is not in flight. */
	if (dup_sack && (sacked & TCPCB_SACKED_RETRANS)) {
		sacked &= (u8)~TCPCB_SACKED_RETRANS;
		tp->rexmit_pkts -= (u32)pcount_;
	}
	return sacked;
}

/* Moves shifted pieces from skb into prev; true when skb was emptied and freed. */
static bool tcp_shifted_skb(sock *sk, skbuff *skb, sacktag_state *state, unsigned int pcount_, int shifted,
			    int mss, bool dup_sack)
{
	tcp_sock *tp = tcp_sk(sk);
	skbuff *prev = wq_prev(sk, skb);
	u32 start_seq = TCP_SEG_CB(skb)->seq;
	u32 end_seq = start_seq + (u32)shifted;

	BUG_ON(!pcount_);
	tcp_sacktag_one(sk, state, TCP_SEG_CB(skb)->sack_tags, start_seq, end_seq, dup_sack, (int)pcount_);

	if (skb == tp->lost_hint)
		tp->lost_hint_count += (int)pcount_;

	TCP_SEG_CB(prev)->seg_end += (u32)shifted;
	TCP_SEG_CB(skb)->seq += (u32)shifted;

	skb_shinfo(prev)->gso_segs = (u16)(skb_shinfo(prev)->gso_segs + pcount_);
	BUG_ON(skb_shinfo(skb)->gso_segs < pcount_);
	skb_shinfo(skb)->gso_segs = (u16)(skb_shinfo(skb)->gso_segs - pcount_);

	if (!skb_shinfo(prev)->gso_size) {
		skb_shinfo(prev)->gso_size = (u16)mss;
		skb_shinfo(prev)->gso_type = sk->route_gso_type;
	}
	if (skb_shinfo(skb)->gso_segs <= 1) {
		skb_shinfo(skb)->gso_size = 0;
		skb_shinfo(skb)->gso_type = 0;
	}
	TCP_SEG_CB(prev)->sack_tags |= (TCP_SEG_CB(skb)->sack_tags & TCPCB_EVER_RETRANS);

	if (skb->len > 0) {
		BUG_ON(!pcount(skb));
		NET_INC_STATS(sock_net(sk), ext_mib::TCPSackShifted);
		return false;
	}

	/* Emptied: the predecessor takes its place everywhere. */
	if (skb == tp->rexmit_hint)
		tp->rexmit_hint = prev;
	if (skb == tp->lost_hint) {
		tp->lost_hint = prev;
		tp->lost_hint_count -= pcount(prev);
	}
	TCP_SEG_CB(prev)->tcp_flags |= TCP_SEG_CB(skb)->tcp_flags;
	if (skb == tp->highest_sacked)
		tcp_advance_highest_sack(sk, skb);
	if (skb == tp->timeout_hint)
		tp->timeout_hint = nullptr;

	__skb_unlink(skb, &sk->write_queue);
	tcp_wmem_free_skb(sk, skb);
	NET_INC_STATS(sock_net(sk), ext_mib::TCPSackMerged);
	return true;
}

/* The route takes the socket's segmentation offload. */
static bool sk_can_gso(const sock *sk)
{
	return sk->route_caps & ((u64)sk->route_gso_type << NETIF_F_GSO_SHIFT);
}

static bool skb_can_shift(const skbuff *skb) { return !skb_headlen(skb) && skb_is_nonlinear(skb); }

/*
 * Shifts a SACKed segment, or its covered pieces, into its SACKed
 * predecessor. Returns that predecessor when something moved, skb itself
 * when the segment is to be passed by untouched, null to fall back to
 * matching.
 */
static skbuff *tcp_shift_skb_data(sock *sk, skbuff *skb, sacktag_state *state, u32 start_seq, u32 end_seq,
				  bool dup_sack)
{
	tcp_sock *tp = tcp_sk(sk);
	skbuff *prev;
	int mss, pcount_ = 0, len, in_sack;

	if (!sk_can_gso(sk))
		goto fallback;
	/* Lost data may not leave the loss accounting by being merged. */
	if (!dup_sack && (TCP_SEG_CB(skb)->sack_tags & (TCPCB_LOST | TCPCB_SACKED_RETRANS)) == TCPCB_SACKED_RETRANS)
		goto fallback;
	if (!skb_can_shift(skb))
		goto fallback;
	if (!after(TCP_SEG_CB(skb)->seg_end, tp->snd_una))
		goto fallback;
	prev = wq_prev(sk, skb);
	if (!prev)
		goto fallback;
	/* Only a predecessor that is SACKed and nothing else, never retransmitted, takes the data. */
	if (TCP_SEG_CB(prev)->sack_tags != TCPCB_SACKED_ACKED)
		goto fallback;

	in_sack = !after(start_seq, TCP_SEG_CB(skb)->seq) && !before(end_seq, TCP_SEG_CB(skb)->seg_end);
	if (in_sack) {
		len = (int)skb->len;
		pcount_ = pcount(skb);
		mss = (int)seglen(skb);
		/* Pieces of another size would corrupt the predecessor's. */
		if ((unsigned int)mss != seglen(prev))
			goto fallback;
	} else {
		if (!after(TCP_SEG_CB(skb)->seg_end, start_seq))
			goto noop;
		/* Only a piece-aligned head inside the block can go. */
		if (pcount(skb) <= 1)
			goto noop;
		in_sack = !after(start_seq, TCP_SEG_CB(skb)->seq);
		if (!in_sack)
			goto fallback;
		len = (int)(end_seq - TCP_SEG_CB(skb)->seq);
		BUG_ON(len < 0);
		BUG_ON(len > (int)skb->len);
		mss = (int)seg_mss(skb);
		/* Less than a piece covered: nothing could move whatever the predecessor. */
		if (len < mss)
			goto noop;
		if ((unsigned int)mss != seglen(prev))
			goto fallback;
		pcount_ = len / mss;
		len = pcount_ * mss;
	}

	/* What moves must end above SND.UNA. */
	if (!after(TCP_SEG_CB(skb)->seq + (u32)len, tp->snd_una))
		goto fallback;

	if (!skb_shift(prev, skb, len))
		goto fallback;
	if (!tcp_shifted_skb(sk, skb, state, (unsigned int)pcount_, len, mss, dup_sack))
		goto out;

	/* The next one may join the run too. */
	skb = wq_next(sk, prev);
	if (!skb || skb == sk->send_head)
		goto out;
	if (!skb_can_shift(skb) || TCP_SEG_CB(skb)->sack_tags != TCPCB_SACKED_ACKED ||
	    (unsigned int)mss != seglen(skb))
		goto out;
	len = (int)skb->len;
	if (skb_shift(prev, skb, len)) {
		pcount_ += pcount(skb);
		tcp_shifted_skb(sk, skb, state, (unsigned int)pcount(skb), len, mss, false);
	}
out:
	state->fack_count += pcount_;
	return prev;

noop:
	return skb;

fallback:
	NET_INC_STATS(sock_net(sk), ext_mib::TCPSackShiftFallback);
	return nullptr;
}

static skbuff *tcp_sacktag_walk(skbuff *skb, sock *sk, tcp_sack_block *next_dup, sacktag_state *state,
				u32 start_seq, u32 end_seq, bool dup_sack_in)
{
	tcp_sock *tp = tcp_sk(sk);
	skbuff *tmp;

	while (skb && skb != sk->send_head) {
		int in_sack = 0;
		bool dup_sack = dup_sack_in;

		if (!before(TCP_SEG_CB(skb)->seq, end_seq))
			break;

		if (next_dup && before(TCP_SEG_CB(skb)->seq, next_dup->end_seq)) {
			in_sack = tcp_match_skb_to_sack(sk, skb, next_dup->start_seq, next_dup->end_seq);
			if (in_sack > 0)
				dup_sack = true;
		}

		if (in_sack <= 0) {
			tmp = tcp_shift_skb_data(sk, skb, state, start_seq, end_seq, dup_sack);
			if (tmp) {
				if (tmp != skb) {
					/* Shifted into tmp: go on after it. */
					skb = wq_next(sk, tmp);
					continue;
				}
				in_sack = 0;
			} else {
				in_sack = tcp_match_skb_to_sack(sk, skb, start_seq, end_seq);
			}
		}

		if (in_sack < 0)
			break;

		if (in_sack) {
			TCP_SEG_CB(skb)->sack_tags = tcp_sacktag_one(sk, state, TCP_SEG_CB(skb)->sack_tags,
								     TCP_SEG_CB(skb)->seq, TCP_SEG_CB(skb)->seg_end,
								     dup_sack, pcount(skb));
			if (!before(TCP_SEG_CB(skb)->seq, tcp_highest_sack_seq(tp)))
				tcp_advance_highest_sack(sk, skb);
		}

		state->fack_count += pcount(skb);
		skb = wq_next(sk, skb);
	}
	return skb;
}

/* Skips segments ending at or before skip_to_seq, counting their pieces. */
static skbuff *tcp_sacktag_skip(skbuff *skb, sock *sk, sacktag_state *state, u32 skip_to_seq)
{
	while (skb && skb != sk->send_head) {
		if (after(TCP_SEG_CB(skb)->seg_end, skip_to_seq))
			break;
		state->fack_count += pcount(skb);
		skb = wq_next(sk, skb);
	}
	return skb;
}

static skbuff *tcp_maybe_skipping_dsack(skbuff *skb, sock *sk, tcp_sack_block *next_dup, sacktag_state *state,
					u32 skip_to_seq)
{
	if (!next_dup)
		return skb;
	if (before(next_dup->start_seq, skip_to_seq)) {
		skb = tcp_sacktag_skip(skb, sk, state, next_dup->start_seq);
		skb = tcp_sacktag_walk(skb, sk, nullptr, state, next_dup->start_seq, next_dup->end_seq, true);
	}
	return skb;
}

static bool tcp_sack_cache_ok(const tcp_sock *tp, const tcp_sack_block *cache)
{
	return cache < tp->sack_cache + 4;
}

/* Retransmissions the peer's SACKs passed by without them: lost again. */
static void tcp_mark_lost_retrans(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 received_upto = tcp_highest_sack_seq(tp);
	u32 new_low_seq = tp->snd_nxt;
	int cnt = 0;

	if (!tcp_is_fack(tp) || !tp->rexmit_pkts || !after(received_upto, tp->lost_rexmit_low) ||
	    inet_csk(sk)->icsk_ca_state != TCP_RS_RECOVERY)
		return;

	for (skbuff *skb = tcp_write_queue_head(sk); skb && skb != sk->send_head; skb = wq_next(sk, skb)) {
		tcp_seg_cb *cb = TCP_SEG_CB(skb);
		if (cnt == (int)tp->rexmit_pkts)
			break;
		if (!after(cb->seg_end, tp->snd_una))
			continue;
		if (!(cb->sack_tags & TCPCB_SACKED_RETRANS))
			continue;
		/* The mark is SND.NXT when it was resent: SACKs beyond it mean the resend was lost. */
		u32 ack_seq = cb->ack_seq;
		if (after(received_upto, ack_seq)) {
			cb->sack_tags &= (u8)~TCPCB_SACKED_RETRANS;
			tp->rexmit_pkts -= (u32)pcount(skb);
			/* Still tagged lost from the first loss: the resend walk, already past it, must come back. */
			if (!tp->rexmit_hint || before(cb->seq, TCP_SEG_CB(tp->rexmit_hint)->seq))
				tp->rexmit_hint = skb;
			if (!tp->lost_pkts || after(cb->seg_end, tp->rexmit_high))
				tp->rexmit_high = cb->seg_end;
			tcp_skb_mark_lost(tp, skb);
			NET_INC_STATS(sock_net(sk), ext_mib::TCPLostRetransmit);
		} else {
			if (before(ack_seq, new_low_seq))
				new_low_seq = ack_seq;
			cnt += pcount(skb);
		}
	}
	if (tp->rexmit_pkts)
		tp->lost_rexmit_low = new_low_seq;
}

int tcp_sacktag_write_queue(sock *sk, const skbuff *ack_skb, u32 prior_snd_una)
{
	tcp_sock *tp = tcp_sk(sk);
	const u8 *ptr = reinterpret_cast<const u8 *>(tcp_hdr(ack_skb)) + TCP_SEG_CB(ack_skb)->sack_tags;
	tcp_sack_block sp[4];
	tcp_sack_block *cache;
	sacktag_state state;
	skbuff *skb;
	int num_sacks = (ptr[1] - TCPOLEN_SACK_BASE) >> 3;
	int used_sacks;
	bool found_dup_sack;
	int first_sack_index;

	if (num_sacks > 4)
		num_sacks = 4;
	if (num_sacks <= 0)
		return 0;
	state.flag = 0;
	state.reord = (int)tp->unacked_pkts;

	if (!tp->sacked_pkts) {
		if (WARN_ON(tp->fack_pkts))
			tp->fack_pkts = 0;
		tp->highest_sacked = tcp_write_queue_head(sk);
	}

	tcp_sack_block sp_wire[4] = {};
	for (int i = 0; i < num_sacks; i++) {
		const u8 *b = ptr + 2 + i * 8;
		sp_wire[i].start_seq = (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
		sp_wire[i].end_seq = (u32)b[4] << 24 | (u32)b[5] << 16 | (u32)b[6] << 8 | b[7];
	}

	found_dup_sack = tcp_check_dsack(sk, ack_skb, sp_wire, num_sacks, prior_snd_una);
	if (found_dup_sack)
		state.flag |= FLAG_DSACKING_ACK;

	/* Older than anything the peer's window could still speak of. */
	if (before(TCP_SEG_CB(ack_skb)->ack_seq, prior_snd_una - tp->peer_max_wnd))
		return 0;
	if (!tp->unacked_pkts)
		goto out;

	used_sacks = 0;
	first_sack_index = 0;
	for (int i = 0; i < num_sacks; i++) {
		bool dup_sack = !i && found_dup_sack;
		sp[used_sacks].start_seq = sp_wire[i].start_seq;
		sp[used_sacks].end_seq = sp_wire[i].end_seq;

		if (!tcp_is_sackblock_valid(tp, dup_sack, sp[used_sacks].start_seq, sp[used_sacks].end_seq)) {
			ext_mib mib;
			if (dup_sack) {
				mib = tp->undo_seq ? ext_mib::TCPDSACKIgnoredOld : ext_mib::TCPDSACKIgnoredNoUndo;
			} else {
				/* An ACK that overtook an older one carries blocks SND.UNA already passed. */
				if (TCP_SEG_CB(ack_skb)->ack_seq != tp->snd_una &&
				    !after(sp[used_sacks].end_seq, tp->snd_una))
					continue;
				mib = ext_mib::TCPSACKDiscard;
			}
			NET_INC_STATS(sock_net(sk), mib);
			if (i == 0)
				first_sack_index = -1;
			continue;
		}

		/* Nothing new below what was already acknowledged. */
		if (!after(sp[used_sacks].end_seq, prior_snd_una)) {
			/* A dropped D-SACK must not pass its mark to the block taking its place. */
			if (i == 0)
				first_sack_index = -1;
			continue;
		}
		used_sacks++;
	}

	/* In order of start; the D-SACK's place follows it. */
	for (int i = used_sacks - 1; i > 0; i--) {
		for (int j = 0; j < i; j++) {
			if (after(sp[j].start_seq, sp[j + 1].start_seq)) {
				tcp_sack_block tmp = sp[j];
				sp[j] = sp[j + 1];
				sp[j + 1] = tmp;
				if (j == first_sack_index)
					first_sack_index = j + 1;
			}
		}
	}

	skb = tcp_write_queue_head(sk);
	state.fack_count = 0;
	{
		int i = 0;
		if (!tp->sacked_pkts) {
			/* Nothing tagged: the cache means nothing. */
			cache = tp->sack_cache + 4;
		} else {
			cache = tp->sack_cache;
			while (tcp_sack_cache_ok(tp, cache) && !cache->start_seq && !cache->end_seq)
				cache++;
		}

		while (i < used_sacks) {
			u32 start_seq = sp[i].start_seq;
			u32 end_seq = sp[i].end_seq;
			bool dup_sack = found_dup_sack && i == first_sack_index;
			tcp_sack_block *next_dup = nullptr;

			if (found_dup_sack && i + 1 == first_sack_index)
				next_dup = &sp[i + 1];

			while (tcp_sack_cache_ok(tp, cache) && !before(start_seq, cache->end_seq))
				cache++;

			if (tcp_sack_cache_ok(tp, cache) && !dup_sack && after(end_seq, cache->start_seq)) {
				/* The head part before the cached range. */
				if (before(start_seq, cache->start_seq)) {
					skb = tcp_sacktag_skip(skb, sk, &state, start_seq);
					skb = tcp_sacktag_walk(skb, sk, next_dup, &state, start_seq, cache->start_seq,
							       dup_sack);
				}
				/* Inside the cached range only a D-SACK can change anything. */
				if (!after(end_seq, cache->end_seq))
					goto advance_sp;
				skb = tcp_maybe_skipping_dsack(skb, sk, next_dup, &state, cache->end_seq);
				/* The tail starts right at the highest SACK: resume there. */
				if (tcp_highest_sack_seq(tp) == cache->end_seq) {
					skb = tp->highest_sacked;
					if (!skb)
						break;
					state.fack_count = (int)tp->fack_pkts;
					cache++;
					goto walk;
				}
				skb = tcp_sacktag_skip(skb, sk, &state, cache->end_seq);
				/* The same block against the next cached one. */
				cache++;
				continue;
			}

			if (!before(start_seq, tcp_highest_sack_seq(tp))) {
				skb = tp->highest_sacked;
				if (!skb)
					break;
				state.fack_count = (int)tp->fack_pkts;
			}
			skb = tcp_sacktag_skip(skb, sk, &state, start_seq);
walk:
			skb = tcp_sacktag_walk(skb, sk, next_dup, &state, start_seq, end_seq, dup_sack);
advance_sp:
			/* SACKs above the F-RTO mark mean retransmitted data arrived too. */
			if (after(end_seq, tp->frto_high))
				state.flag &= ~FLAG_ONLY_ORIG_SACKED;
			i++;
		}
	}

	/* The cache remembers what this ACK reported, in order. */
	{
		int i;
		for (i = 0; i < 4 - used_sacks; i++)
			tp->sack_cache[i].start_seq = tp->sack_cache[i].end_seq = 0;
		for (int j = 0; j < used_sacks; j++)
			tp->sack_cache[i++] = sp[j];
	}

	tcp_mark_lost_retrans(sk);

	if ((state.reord < (int)tp->fack_pkts) &&
	    ((inet_csk(sk)->icsk_ca_state != TCP_RS_LOSS) || tp->undo_seq) &&
	    (!tp->frto_high || after(tp->snd_una, tp->frto_high)))
		tcp_update_reordering(sk, (int)tp->fack_pkts - state.reord, 0);

out:
	WARN_ON((int)tp->sacked_pkts < 0);
	WARN_ON((int)tp->lost_pkts < 0);
	WARN_ON((int)tp->rexmit_pkts < 0);
	WARN_ON((int)tcp_packets_in_flight(tp) < 0);
	return state.flag;
}
