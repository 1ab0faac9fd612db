/*
 * The acknowledgment side of each incoming segment: SEG.ACK checked, the
 * send window updated, acknowledged segments taken off the write queue
 * with their RTT samples, reordering detected, segments marked lost, and
 * the outcome handed to loss recovery and congestion control.
 *
 * Counters are in pieces (a segment's GSO count): unacked_pkts from
 * SND.UNA to SND.NXT; of those sacked_pkts tagged S, lost_pkts tagged L,
 * rexmit_pkts tagged R (retransmitted, in flight); fack_pkts from the
 * head to the highest SACKed piece. lost_hint, timeout_hint and
 * rexmit_hint point into the write queue and are cleared whenever the
 * segment they name is freed or merged.
 */
#include <net/dst.h>
#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/tcp.h>
#include <qarno/bug.h>
#include <qarno/byteorder.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>

// Processes the acknowledgment in one incoming segment, with tcp_ack as the driver. It turns away
// numbers beyond SND.NXT or far below SND.UNA, moves SND.UNA on a fast or slow path, then lets
// tcp_clean_rtx_queue free what that passed. Findings gather in one flag word, which at the end
// decides between plain window growth and tcp_fastretrans_alert. The loss and reordering helpers
// work on the same tcp_sock counters and queue hints, and Reno, SACK and FACK share this code but
// count differently.
static bool tcp_is_sack(const tcp_sock *tp) { return tp->peer_opts.sack_state & TCP_SACK_OK; }
static bool tcp_is_reno(const tcp_sock *tp) { return !tcp_is_sack(tp); }
static bool tcp_is_fack(const tcp_sock *tp) { return tp->peer_opts.sack_state & TCP_FACK_ENABLED; }
static int pcount(const skbuff *skb) { return skb_shinfo(skb)->gso_segs; }

void tcp_dst_confirm(sock *sk)
{
	if (sk->dst_cache)
		dst_confirm_neigh(sk->dst_cache, &sk->peer_addr);
}

// lost_hint_count covers every piece below the hint under FACK, but only SACKed pieces under plain
// SACK. Dropping the hint makes the next tcp_mark_head_lost recount from the head in the new unit.
void tcp_disable_fack(tcp_sock *tp)
{
	/* The hint's count was kept the FACK way. */
	if (tcp_is_fack(tp))
		tp->lost_hint = nullptr;
	tp->peer_opts.sack_state &= ~TCP_FACK_ENABLED;
}

void tcp_disable_early_retrans(tcp_sock *tp) { tp->er_enabled = 0; }

// Raises dupthresh to the observed distance, capped at TCP_MAX_REORDERING, and does not lower it.
// FACK goes off as well, since taking everything well below the highest SACK for lost fails when
// segments arrive out of order.
void tcp_update_reordering(sock *sk, int metric, int ts)
{
	tcp_sock *tp = tcp_sk(sk);
	if (metric > tp->dupthresh) {
		tp->dupthresh = (u8)(metric < TCP_MAX_REORDERING ? metric : TCP_MAX_REORDERING);
		ext_mib mib;
		if (ts)
			mib = ext_mib::TCPTSReorder;
		else if (tcp_is_reno(tp))
			mib = ext_mib::TCPRenoReorder;
		else if (tcp_is_fack(tp))
			mib = ext_mib::TCPFACKReorder;
		else
			mib = ext_mib::TCPSACKReorder;
		NET_INC_STATS(sock_net(sk), mib);
		tcp_disable_fack(tp);
	}
	if (metric > 0)
		tcp_disable_early_retrans(tp);
}

/* Reno has no SACK: duplicate ACKs stand in for SACKed pieces, at most all but the holes. */
static bool tcp_limit_reno_sacked(tcp_sock *tp)
{
	// At least one piece is kept as a hole, because duplicate ACKs imply that something is
	// missing. With 10 unacked, none lost and 10 duplicates counted, sacked_pkts is cut to 9 and
	// true reports the excess.
	u32 holes = tp->lost_pkts > 1 ? tp->lost_pkts : 1;
	if (holes > tp->unacked_pkts)
		holes = tp->unacked_pkts;
	if (tp->sacked_pkts + holes > tp->unacked_pkts) {
		tp->sacked_pkts = tp->unacked_pkts - holes;
		return true;
	}
	return false;
}

// More duplicates than the outstanding pieces can explain point to reordering. addend puts back
// pieces already taken off unacked_pkts, so the metric is the count from before this ACK.
void tcp_check_reno_reordering(sock *sk, int addend)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tcp_limit_reno_sacked(tp))
		tcp_update_reordering(sk, (int)tp->unacked_pkts + addend, 0);
}

void tcp_add_reno_sack(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	tp->sacked_pkts++;
	tcp_check_reno_reordering(sk, 0);
	WARN_ON(tp->sacked_pkts + tp->lost_pkts > tp->unacked_pkts);
}

void tcp_remove_reno_sacks(sock *sk, int acked)
{
	tcp_sock *tp = tcp_sk(sk);
	if (acked > 0) {
		/* One ACK acknowledged the hole; the others were duplicates. */
		u32 dups = (u32)acked - 1;
		tp->sacked_pkts -= dups < tp->sacked_pkts ? dups : tp->sacked_pkts;
	}
	tcp_check_reno_reordering(sk, acked);
	WARN_ON(tp->sacked_pkts + tp->lost_pkts > tp->unacked_pkts);
}

/* Marking lost. */

void tcp_skb_mark_lost(tcp_sock *tp, skbuff *skb)
{
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	// A segment tagged S has arrived and one tagged L is already in lost_pkts; counting either
	// would break sacked_pkts + lost_pkts <= unacked_pkts.
	if (cb->sack_tags & (TCPCB_LOST | TCPCB_SACKED_ACKED))
		return;
	// The hint only moves back here, so retransmission can start at the lowest lost segment. While
	// lost_pkts is 0, rexmit_high is a leftover and is overwritten even by a lower value.
	if (!tp->rexmit_hint || before(cb->seq, TCP_SEG_CB(tp->rexmit_hint)->seq))
		tp->rexmit_hint = skb;
	if (!tp->lost_pkts || after(cb->seg_end, tp->rexmit_high))
		tp->rexmit_high = cb->seg_end;
	tp->lost_pkts += (u32)pcount(skb);
	cb->sack_tags |= TCPCB_LOST;
}

static skbuff *wq_next(sock *sk, skbuff *skb)
{
	return skb_queue_is_last(&sk->write_queue, skb) ? nullptr : skb->next;
}

// Marks segments from the head, or from lost_hint, until the count passes packets; mark_head stops
// it after one segment. FACK and Reno count every piece. Plain SACK counts SACKed pieces alone, so
// holes are marked without advancing cnt. A later call resumes at the hint instead of rescanning
// the queue.
void tcp_mark_head_lost(sock *sk, int packets, int mark_head)
{
	tcp_sock *tp = tcp_sk(sk);
	skbuff *skb;
	int cnt;
	u32 loss_high = tcp_is_sack(tp) ? tp->snd_nxt : tp->recover;

	WARN_ON(packets > (int)tp->unacked_pkts);
	if (tp->lost_hint) {
		skb = tp->lost_hint;
		cnt = tp->lost_hint_count;
		/* Only the head was asked for, and it is behind us. */
		if (mark_head && skb != tcp_write_queue_head(sk))
			return;
	} else {
		skb = tcp_write_queue_head(sk);
		cnt = 0;
	}

	for (; skb && skb != sk->send_head; skb = wq_next(sk, skb)) {
		tcp_seg_cb *cb = TCP_SEG_CB(skb);
		/* The hint always names where the count stands. */
		tp->lost_hint = skb;
		tp->lost_hint_count = cnt;

		if (after(cb->seg_end, loss_high))
			break;

		int oldcnt = cnt;
		if (tcp_is_fack(tp) || tcp_is_reno(tp) || (cb->sack_tags & TCPCB_SACKED_ACKED))
			cnt += pcount(skb);

		// Under FACK with packets 7 and two 4-piece segments, the first brings cnt to 4 and the
		// second to 8, so the second is split after 7 - 4 = 3 pieces and only that front part is
		// marked.
		if (cnt > packets) {
			if ((tcp_is_sack(tp) && !tcp_is_fack(tp)) || (cb->sack_tags & TCPCB_SACKED_ACKED) ||
			    oldcnt >= packets)
				break;
			unsigned int mss = skb_shinfo(skb)->gso_size;
			if (tcp_fragment(sk, skb, (u32)(packets - oldcnt) * mss, mss) < 0)
				break;
			cnt = packets;
		}

		tcp_skb_mark_lost(tp, skb);
		if (mark_head)
			break;
	}
	WARN_ON(tp->sacked_pkts + tp->lost_pkts > tp->unacked_pkts);
}

static bool tcp_skb_timedout(const sock *sk, const skbuff *skb)
{
	return (u32)jiffies - TCP_SEG_CB(skb)->sent_time > inet_csk(sk)->icsk_rto;
}

void tcp_update_scoreboard(sock *sk, int fast_rexmit)
{
	tcp_sock *tp = tcp_sk(sk);

	if (tcp_is_reno(tp)) {
		tcp_mark_head_lost(sk, 1, 1);
	} else if (tcp_is_fack(tp)) {
		int lost = (int)tp->fack_pkts - tp->dupthresh;
		tcp_mark_head_lost(sk, lost > 0 ? lost : 1, 0);
	} else {
		// A hole counts as lost once dupthresh SACKed pieces lie above it. With sacked_pkts 5 and
		// dupthresh 3 the limit is 2, so the walk stops at the third SACKed piece, having marked
		// the holes below it.
		int sacked_upto = (int)tp->sacked_pkts - tp->dupthresh;
		if (sacked_upto >= 0)
			tcp_mark_head_lost(sk, sacked_upto, 0);
		else if (fast_rexmit)
			tcp_mark_head_lost(sk, 1, 1);
	}

	/* With FACK, whatever has been out longer than an RTO is lost too. */
	skbuff *head = tcp_write_queue_head(sk);
	if (tcp_is_fack(tp) && head && tcp_skb_timedout(sk, head)) {
		skbuff *skb = tp->timeout_hint ? tp->timeout_hint : head;
		for (; skb && skb != sk->send_head; skb = wq_next(sk, skb)) {
			if (!tcp_skb_timedout(sk, skb))
				break;
			tcp_skb_mark_lost(tp, skb);
		}
		tp->timeout_hint = skb;
	}
	WARN_ON(tp->sacked_pkts + tp->lost_pkts > tp->unacked_pkts);
}

/* The window. */

static bool tcp_may_update_window(const tcp_sock *tp, u32 ack, u32 ack_seq, u32 nwin)
{
	// An ACK may change snd_wnd if it is newer, sits on newer data, or offers a larger window at
	// the same sequence number. A segment older in both numbers cannot bring back a stale window.
	return after(ack, tp->snd_una) || after(ack_seq, tp->snd_wl1) || (ack_seq == tp->snd_wl1 && nwin > tp->snd_wnd);
}

static int tcp_ack_update_window(sock *sk, const skbuff *skb, u32 ack, u32 ack_seq)
{
	tcp_sock *tp = tcp_sk(sk);
	const tcphdr *th = tcp_hdr(skb);
	int flag = 0;
	u32 nwin = ntohs(th->window);

	if (!th->syn)
		nwin <<= tp->peer_opts.snd_wscale;

	if (tcp_may_update_window(tp, ack, ack_seq, nwin)) {
		flag |= FLAG_WIN_UPDATE;
		tp->snd_wl1 = ack_seq;
		if (tp->snd_wnd != nwin) {
			tp->snd_wnd = nwin;
			/* The prediction word carries the window: rebuild it. */
			tp->fastpath_word = 0;
			tcp_fast_path_check(sk);
			if (nwin > tp->peer_max_wnd) {
				tp->peer_max_wnd = nwin;
				tcp_sync_mss(sk, inet_csk(sk)->icsk_pmtu_cookie);
			}
		}
	}
	tp->snd_una = ack;
	return flag;
}

static void tcp_mtup_probe_success(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	tp->saved_ssthresh = tcp_current_ssthresh(sk);
	// Keeps the window about equal in bytes as segments grow: 20 segments at an MTU of 1000 become
	// 20 * 1000 / 1250 = 16 for a probe_size of 1250. This needs probe_size before it is zeroed
	// below.
	tp->snd_cwnd = tp->snd_cwnd * (u32)tcp_mss_to_mtu(sk, (int)tp->mss_cache) / (u32)icsk->icsk_mtup.probe_size;
	tp->cwnd_acks = 0;
	tp->cwnd_stamp = (u32)jiffies;
	tp->snd_ssthresh = tcp_current_ssthresh(sk);
	icsk->icsk_mtup.search_low = icsk->icsk_mtup.probe_size;
	icsk->icsk_mtup.probe_size = 0;
	tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
}

/* Removing what SND.UNA passed. */

/* Pieces of a partly acknowledged multi-piece head that can go; 0 when none. */
static u32 tcp_tso_acked(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	BUG_ON(!after(TCP_SEG_CB(skb)->seg_end, tp->snd_una));
	u32 packets_acked = (u32)pcount(skb);
	if (tcp_trim_head(sk, skb, tp->snd_una - TCP_SEG_CB(skb)->seq))
		return 0;
	packets_acked -= (u32)pcount(skb);
	if (packets_acked)
		BUG_ON(pcount(skb) == 0);
	return packets_acked;
}

// Must run before the segment is freed, or a hint would point at released memory. timeout_hint
// goes whichever segment it is, and the next scan starts at the head.
static void tcp_clear_hints_for(tcp_sock *tp, const skbuff *skb)
{
	tp->timeout_hint = nullptr;
	if (skb == tp->rexmit_hint)
		tp->rexmit_hint = nullptr;
	if (skb == tp->lost_hint)
		tp->lost_hint = nullptr;
}

static int tcp_clean_rtx_queue(sock *sk, int prior_fackets, u32 prior_snd_una)
{
	tcp_sock *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	skbuff *skb;
	u32 now = (u32)jiffies;
	bool fully_acked = true;
	int flag = 0;
	u32 pkts_acked = 0;
	u32 reord = tp->unacked_pkts;
	u32 prior_sacked = tp->sacked_pkts;
	s32 seq_rtt = -1;
	s32 ca_seq_rtt = -1;
	ktime_t last_ackt = {};

	while ((skb = tcp_write_queue_head(sk)) != nullptr && skb != sk->send_head) {
		tcp_seg_cb *scb = TCP_SEG_CB(skb);
		u32 acked_pcount;
		u8 sacked = scb->sack_tags;

		if (after(scb->seg_end, tp->snd_una)) {
			// A single piece is not removed in part, and a segment starting at or above snd_una
			// has nothing acknowledged. Otherwise whole pieces in front can go and the rest stays
			// at the head.
			if (pcount(skb) == 1 || !after(tp->snd_una, scb->seq))
				break;
			acked_pcount = tcp_tso_acked(sk, skb);
			if (!acked_pcount)
				break;
			fully_acked = false;
		} else {
			acked_pcount = (u32)pcount(skb);
		}

		// An ACK for retransmitted data does not tell which copy arrived, so both RTT samples are
		// dropped, including those taken from segments before this one.
		if (sacked & (TCPCB_EVER_RETRANS | TCPCB_SACKED_RETRANS)) {
			if (sacked & TCPCB_SACKED_RETRANS)
				tp->rexmit_pkts -= acked_pcount;
			flag |= FLAG_RETRANS_DATA_ACKED;
			ca_seq_rtt = -1;
			seq_rtt = -1;
			if ((flag & FLAG_DATA_ACKED) || acked_pcount > 1)
				flag |= FLAG_NONHEAD_RETRANS_ACKED;
		} else {
			ca_seq_rtt = (s32)(now - scb->sent_time);
			last_ackt = skb->tstamp;
			if (seq_rtt < 0)
				seq_rtt = ca_seq_rtt;
			// pkts_acked is still this segment's offset from the old head. reord keeps the lowest
			// offset of a segment neither SACKed nor retransmitted, for the test against
			// prior_fackets below.
			if (!(sacked & TCPCB_SACKED_ACKED))
				reord = pkts_acked < reord ? pkts_acked : reord;
		}

		if (sacked & TCPCB_SACKED_ACKED)
			tp->sacked_pkts -= acked_pcount;
		if (sacked & TCPCB_LOST)
			tp->lost_pkts -= acked_pcount;

		tp->unacked_pkts -= acked_pcount;
		pkts_acked += acked_pcount;

		if (!(scb->tcp_flags & TCPHDR_SYN)) {
			flag |= FLAG_DATA_ACKED;
		} else {
			flag |= FLAG_SYN_ACKED;
			tp->first_rexmit_time = 0;
		}

		if (!fully_acked)
			break;

		__skb_unlink(skb, &sk->write_queue);
		tcp_clear_hints_for(tp, skb);
		tcp_wmem_free_skb(sk, skb);
	}

	if (between(tp->snd_up, prior_snd_una, tp->snd_una))
		tp->snd_up = tp->snd_una;

	// A receiver still holding the segment at SND.UNA would have acknowledged past it, so a SACKed
	// segment left at the head means the peer dropped data it had reported.
	if (skb && (TCP_SEG_CB(skb)->sack_tags & TCPCB_SACKED_ACKED))
		flag |= FLAG_SACK_RENEGING;

	if (flag & FLAG_ACKED) {
		const tcp_congestion_ops *ca_ops = icsk->icsk_ca_ops;

		if (icsk->icsk_mtup.probe_size && !after(tp->mtu_probe_seq_end, tp->snd_una))
			tcp_mtup_probe_success(sk);

		tcp_ack_update_rtt(sk, flag, seq_rtt);
		if (!sk->fastopen_rsk)
			tcp_rearm_rto(sk);

		if (tcp_is_reno(tp)) {
			tcp_remove_reno_sacks(sk, (int)pkts_acked);
		} else {
			/* Data acknowledged below what was SACKed: the peer saw it reordered. */
			if (reord < (u32)prior_fackets)
				tcp_update_reordering(sk, (int)(tp->fack_pkts - reord), 0);
			// Lowers the hint's count in the unit it is kept in. With lost_hint_count 5 and delta
			// 8 it ends at 0 rather than going negative.
			u32 delta = tcp_is_fack(tp) ? pkts_acked : prior_sacked - tp->sacked_pkts;
			tp->lost_hint_count -= (int)(delta < (u32)tp->lost_hint_count ? delta : (u32)tp->lost_hint_count);
		}

		// Comes after the reordering test, which needs the old value: fack_pkts 8 and reord 2 give
		// a metric of 6.
		tp->fack_pkts -= pkts_acked < tp->fack_pkts ? pkts_acked : tp->fack_pkts;

		if (ca_ops->pkts_acked) {
			s32 rtt_us = -1;
			if (!(flag & FLAG_RETRANS_DATA_ACKED)) {
				if ((ca_ops->flags & TCP_CONG_RTT_STAMP) && last_ackt)
					rtt_us = (s32)((ktime_get_real() - last_ackt) / 1000);
				else if (ca_seq_rtt >= 0)
					/* A segment sent more than 35 minutes ago would overflow. */
					rtt_us = ca_seq_rtt < 0x7fffffff / 1000 ? ca_seq_rtt * 1000 : 0x7fffffff;
			}
			ca_ops->pkts_acked(sk, pkts_acked, rtt_us);
		}
	}

	if (!tp->unacked_pkts && tcp_is_sack(tp)) {
		WARN_ON((int)tp->sacked_pkts < 0 || (int)tp->lost_pkts < 0 || (int)tp->rexmit_pkts < 0);
		tp->lost_pkts = 0;
		tp->sacked_pkts = 0;
		tp->rexmit_pkts = 0;
	}
	return flag;
}

/* Nothing was outstanding: a probe may now fit the window, or must go on. */
static void tcp_ack_probe(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	skbuff *head = sk->send_head;

	// send_head must not be null; tcp_ack checks that. If the whole segment ends within the window
	// the probe timer is dropped, otherwise the next probe is scheduled with backoff.
	if (!after(TCP_SEG_CB(head)->seg_end, tp->snd_una + tp->snd_wnd)) {
		icsk->icsk_backoff = 0;
		inet_csk_clear_xmit_timer(sk, ICSK_TIME_PROBE0);
	} else {
		/* Backoff is a peer-driven count: shift in 64 bits, then bound. */
		u64 when = (u64)icsk->icsk_rto << (icsk->icsk_backoff < 32 ? icsk->icsk_backoff : 32);
		if (when > TCP_RTO_MAX)
			when = TCP_RTO_MAX;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, (unsigned long)when, TCP_RTO_MAX);
	}
}

/* Whether this ACK may still grow the window: not once loss is being handled or echoed. */
static bool tcp_ack_is_dubious(const sock *sk, int flag)
{
	return !(flag & FLAG_NOT_DUP) || (flag & FLAG_CA_ALERT) || inet_csk(sk)->icsk_ca_state != TCP_RS_OPEN;
}

static bool tcp_may_raise_cwnd(const sock *sk, int flag)
{
	const tcp_sock *tp = tcp_sk(sk);
	return (!(flag & FLAG_ECE) || tp->snd_cwnd < tp->snd_ssthresh) &&
	       !((1 << inet_csk(sk)->icsk_ca_state) & ((1 << TCP_RS_RECOVERY) | (1 << TCP_RS_CWR)));
}

static void tcp_cong_avoid_stamped(sock *sk, u32 ack, u32 in_flight)
{
	tcp_cong_avoid(sk, ack, in_flight);
	tcp_sk(sk)->cwnd_stamp = (u32)jiffies;
}

/* The peer's time stamp may become the one we echo. */
static void tcp_replace_ts_recent(tcp_sock *tp, u32 seq)
{
	tcp_peer_opts *o = &tp->peer_opts;
	// A segment starting beyond adv_wnd_seq does not set the echo. The signed difference keeps
	// older stamps out across wraparound, unless the stored one is 0 or at least 24 days old and
	// no longer worth comparing.
	if (o->saw_tstamp && !after(seq, tp->adv_wnd_seq)) {
		if ((s32)(o->ts_recent - o->peer_tsval) <= 0 || get_seconds() >= o->ts_recent_time + TCP_PAWS_24DAYS ||
		    !o->ts_recent) {
			o->ts_recent = o->peer_tsval;
			o->ts_recent_time = (u32)get_seconds();
		}
	}
}

// Returns 1 when the ACK was processed, 0 for an old one, and -1 when it lies beyond SND.NXT or
// more than peer_max_wnd below SND.UNA. flag arrives with what the caller knows and collects the
// rest.
int tcp_ack(sock *sk, const skbuff *skb, int flag)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	const tcp_seg_cb *cb = TCP_SEG_CB(skb);
	u32 prior_snd_una = tp->snd_una;
	u32 ack_seq = cb->seq;
	u32 ack = cb->ack_seq;
	int prior_sacked = (int)tp->sacked_pkts;
	bool frto_cwnd = false;

	if (before(ack, prior_snd_una)) {
		/* Far older than anything in flight: a blind injection, not an old ACK. */
		if (before(ack, prior_snd_una - tp->peer_max_wnd)) {
			tcp_send_challenge_ack(sk);
			return -1;
		}
		goto old_ack;
	}
	if (after(ack, tp->snd_nxt))
		goto invalid_ack;

	// The timer slot holds an early-retransmit delay; this ACK replaces it with the normal RTO.
	if (icsk->icsk_pending == ICSK_TIME_EARLY_RETRANS && !sk->fastopen_rsk)
		tcp_rearm_rto(sk);

	if (after(ack, prior_snd_una))
		flag |= FLAG_SND_UNA_ADVANCED;

	{
		// Taken before SACK processing and queue cleaning change the counters, so later steps can
		// compare with the state this ACK found.
		int prior_fackets = (int)tp->fack_pkts;
		u32 prior_unacked = tp->unacked_pkts;
		u32 prior_in_flight = tcp_packets_in_flight(tp);

		if (flag & FLAG_UPDATE_TS_RECENT)
			tcp_replace_ts_recent(tp, cb->seq);

		if (!(flag & FLAG_SLOWPATH) && (flag & FLAG_SND_UNA_ADVANCED)) {
			/* In order and the window unchanged: the quick way. */
			tp->snd_wl1 = ack_seq;
			tp->snd_una = ack;
			flag |= FLAG_WIN_UPDATE;
			tcp_ca_event(sk, CA_EV_FAST_ACK);
			NET_INC_STATS(sock_net(sk), ext_mib::TCPHPAcks);
		} else {
			if (ack_seq != cb->seg_end)
				flag |= FLAG_DATA;
			else
				NET_INC_STATS(sock_net(sk), ext_mib::TCPPureAcks);

			flag |= tcp_ack_update_window(sk, skb, ack, ack_seq);

			if (cb->sack_tags)
				flag |= tcp_sacktag_write_queue(sk, skb, prior_snd_una);

			if ((tp->ecn_state & TCP_ECN_OK) && tcp_hdr(skb)->ece && !tcp_hdr(skb)->syn)
				flag |= FLAG_ECE;

			tcp_ca_event(sk, CA_EV_SLOW_ACK);
		}

		sk->err_soft = 0;
		icsk->icsk_probes_out = 0;
		tp->last_ack_time = (u32)jiffies;

		if (!prior_unacked)
			goto no_queue;

		flag |= tcp_clean_rtx_queue(sk, prior_fackets, prior_snd_una);

		if (tp->frto_step)
			frto_cwnd = tcp_process_frto(sk, flag);
		if (tp->frto_high && before(tp->frto_high, tp->snd_una))
			tp->frto_high = 0;

		int pkts_acked = (int)(prior_unacked - tp->unacked_pkts);

		if (tcp_ack_is_dubious(sk, flag)) {
			if ((flag & FLAG_DATA_ACKED) && !frto_cwnd && tcp_may_raise_cwnd(sk, flag))
				tcp_cong_avoid_stamped(sk, ack, prior_in_flight);
			bool is_dupack = !(flag & (FLAG_SND_UNA_ADVANCED | FLAG_NOT_DUP));
			tcp_fastretrans_alert(sk, pkts_acked, prior_sacked, is_dupack, flag);
		} else if ((flag & FLAG_DATA_ACKED) && !frto_cwnd) {
			tcp_cong_avoid_stamped(sk, ack, prior_in_flight);
		}

		if ((flag & FLAG_FORWARD_PROGRESS) || !(flag & FLAG_NOT_DUP))
			tcp_dst_confirm(sk);
		return 1;
	}

no_queue:
	if (flag & FLAG_DSACKING_ACK)
		tcp_fastretrans_alert(sk, 0, prior_sacked, false, flag);
	/* Data waits and nothing is in flight: the zero-window probe decides. */
	if (sk->send_head)
		tcp_ack_probe(sk);
	return 1;

invalid_ack:
	SOCK_DEBUG(sk, "Ack %u after %u:%u\n", ack, tp->snd_una, tp->snd_nxt);
	return -1;

old_ack:
	// The number is stale, but its SACK blocks can still report arrivals. This path updates
	// neither snd_una nor the window.
	if (cb->sack_tags) {
		flag |= tcp_sacktag_write_queue(sk, skb, prior_snd_una);
		tcp_fastretrans_alert(sk, 0, prior_sacked, false, flag);
	}
	SOCK_DEBUG(sk, "Ack %u before %u:%u\n", ack, tp->snd_una, tp->snd_nxt);
	return 0;
}
