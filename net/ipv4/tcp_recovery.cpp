/*
 * The sender's congestion state machine: when to enter fast recovery, how
 * far the window falls and how fast the reduction sends (proportional rate
 * reduction), undoing a reduction that timestamps or D-SACKs show to be
 * spurious, early retransmit, F-RTO after a timeout, and the reaction to
 * the timeout itself.
 */
#include <net/inet_connection_sock.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/bug.h>
#include <qarno/jiffies.h>
#include <qarno/math64.h>
#include <qarno/skbuff.h>

int sysctl_tcp_frto = 2;
int sysctl_tcp_frto_response;
int sysctl_tcp_early_retrans = 2;
int sysctl_tcp_thin_dupack;

static u32 tcp_now() { return (u32)jiffies; }

static bool tcp_is_sack(const tcp_sock *tp) { return tp->peer_opts.sack_state & TCP_SACK_OK; }
static bool tcp_is_reno(const tcp_sock *tp) { return !tcp_is_sack(tp); }
static bool tcp_is_fack(const tcp_sock *tp) { return tp->peer_opts.sack_state & TCP_FACK_ENABLED; }
static bool tcp_is_sackfrto(const tcp_sock *tp) { return sysctl_tcp_frto == 2 && tcp_is_sack(tp); }
static u32 pcount(const skbuff *skb) { return skb_shinfo(skb)->gso_segs; }
static u8 ca_state(const sock *sk) { return inet_csk(sk)->icsk_ca_state; }

static skbuff *wq_head(const sock *sk)
{
	skbuff *skb = skb_peek(&sk->write_queue);
	return skb == sk->send_head ? nullptr : skb;
}
/* The next segment already sent, or null. */
static skbuff *wq_next_sent(const sock *sk, skbuff *skb)
{
	if (skb_queue_is_last(&sk->write_queue, skb) || skb->next == sk->send_head)
		return nullptr;
	return skb->next;
}
#define for_each_sent(skb, sk) for (skbuff *skb = wq_head(sk); skb; skb = wq_next_sent(sk, skb))

static void tcp_clear_all_retrans_hints(tcp_sock *tp)
{
	tp->lost_hint = nullptr;
	tp->rexmit_hint = nullptr;
	tp->timeout_hint = nullptr;
}

static void tcp_ecn_queue_cwr(tcp_sock *tp)
{
	if (tp->ecn_state & TCP_ECN_OK)
		tp->ecn_state |= TCP_ECN_QUEUE_CWR;
}

static void tcp_verify_left_out(const tcp_sock *tp) { WARN_ON(tp->sacked_pkts + tp->lost_pkts > tp->unacked_pkts); }

void tcp_set_ca_state(sock *sk, u8 state)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->icsk_ca_ops->set_state)
		icsk->icsk_ca_ops->set_state(sk, state);
	icsk->icsk_ca_state = state;
}

u32 tcp_current_ssthresh(const sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	if (ca_state(sk) == TCP_RS_CWR || ca_state(sk) == TCP_RS_RECOVERY)
		return tp->snd_ssthresh;
	u32 three_quarters = (tp->snd_cwnd >> 1) + (tp->snd_cwnd >> 2);
	return tp->snd_ssthresh > three_quarters ? tp->snd_ssthresh : three_quarters;
}

void tcp_clear_retrans(tcp_sock *tp)
{
	tp->rexmit_pkts = 0;
	tp->lost_pkts = 0;
	tp->undo_seq = 0;
	tp->undo_rexmits = 0;
	tp->fack_pkts = 0;
	tp->sacked_pkts = 0;
}

/* Duplicate count the recovery decision uses: SACKed span with FACK, else the SACKs (or duplicate ACKs) plus one. */
static u32 tcp_dupack_heuristics(const tcp_sock *tp) { return tcp_is_fack(tp) ? tp->fack_pkts : tp->sacked_pkts + 1; }
static u32 tcp_fackets_out(const tcp_sock *tp) { return tcp_is_reno(tp) ? tp->sacked_pkts + 1 : tp->fack_pkts; }

static bool tcp_skb_timedout(const sock *sk, const skbuff *skb)
{
	return tcp_now() - TCP_SEG_CB(skb)->sent_time > inet_csk(sk)->icsk_rto;
}

static bool tcp_head_timedout(const sock *sk)
{
	const skbuff *head = wq_head(sk);
	return tcp_sk(sk)->unacked_pkts && head && tcp_skb_timedout(sk, head);
}

static bool tcp_any_retrans_done(const sock *sk)
{
	if (tcp_sk(sk)->rexmit_pkts)
		return true;
	const skbuff *head = wq_head(sk);
	return head && (TCP_SEG_CB(head)->sack_tags & TCPCB_EVER_RETRANS);
}

static bool tcp_stream_is_thin(const tcp_sock *tp)
{
	return tp->unacked_pkts < 4 && tp->snd_ssthresh < TCP_INFINITE_SSTHRESH;
}

static void tcp_moderate_cwnd(tcp_sock *tp)
{
	u32 cap = tcp_packets_in_flight(tp) + tp->dupthresh;
	if (tp->snd_cwnd > cap)
		tp->snd_cwnd = cap;
	tp->cwnd_stamp = tcp_now();
}

static void tcp_reset_reno_sack(tcp_sock *tp) { tp->sacked_pkts = 0; }

/* Reno's SACK count never covers more than the holes allow. */
static void tcp_limit_reno_sacked(tcp_sock *tp)
{
	u32 lost = tp->lost_pkts ? tp->lost_pkts : 1;
	u32 holes = lost < tp->unacked_pkts ? lost : tp->unacked_pkts;
	if (tp->sacked_pkts + holes > tp->unacked_pkts)
		tp->sacked_pkts = tp->unacked_pkts - holes;
}

/* The start of a CWR or Recovery episode. */
static void tcp_init_cwnd_reduction(sock *sk, bool set_ssthresh)
{
	tcp_sock *tp = tcp_sk(sk);
	tp->recover = tp->snd_nxt;
	tp->cwnd_acks = 0;
	tp->start_cwnd = tp->snd_cwnd;
	tp->prr_delivered = 0;
	tp->prr_out = 0;
	if (set_ssthresh)
		tp->snd_ssthresh = inet_csk(sk)->icsk_ca_ops->ssthresh(sk);
	tcp_ecn_queue_cwr(tp);
}

void tcp_cwnd_reduction(sock *sk, int newly_acked_sacked, int fast_rexmit)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 in_flight = tcp_packets_in_flight(tp);
	s64 sndcnt;
	tp->prr_delivered += (u32)newly_acked_sacked;
	if (in_flight > tp->snd_ssthresh) {
		u64 start = tp->start_cwnd ? tp->start_cwnd : 1;
		u64 dividend = (u64)tp->snd_ssthresh * tp->prr_delivered + start - 1;
		sndcnt = (s64)div64_u64(dividend, start) - (s64)tp->prr_out;
	} else {
		s64 delta = (s64)tp->snd_ssthresh - in_flight;
		s64 owed = (s64)tp->prr_delivered - tp->prr_out;
		if (owed < newly_acked_sacked)
			owed = newly_acked_sacked;
		sndcnt = delta < owed + 1 ? delta : owed + 1;
	}
	s64 floor = fast_rexmit ? 1 : 0;
	if (sndcnt < floor)
		sndcnt = floor;
	tp->snd_cwnd = in_flight + (u32)sndcnt;
}

static void tcp_end_cwnd_reduction(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (ca_state(sk) == TCP_RS_CWR || (tp->undo_seq && tp->snd_ssthresh < TCP_INFINITE_SSTHRESH)) {
		tp->snd_cwnd = tp->snd_ssthresh;
		tp->cwnd_stamp = tcp_now();
	}
	tcp_ca_event(sk, CA_EV_COMPLETE_CWR);
}

void tcp_enter_cwr(sock *sk, int set_ssthresh)
{
	tcp_sock *tp = tcp_sk(sk);
	tp->saved_ssthresh = 0;
	if (ca_state(sk) < TCP_RS_CWR) {
		tp->undo_seq = 0;
		tcp_init_cwnd_reduction(sk, set_ssthresh);
		tcp_set_ca_state(sk, TCP_RS_CWR);
	}
}

void tcp_enter_recovery(sock *sk, bool ece_ack)
{
	tcp_sock *tp = tcp_sk(sk);
	NET_INC_STATS(sock_net(sk), tcp_is_reno(tp) ? ext_mib::TCPRenoRecovery : ext_mib::TCPSackRecovery);
	tp->saved_ssthresh = 0;
	tp->undo_seq = tp->snd_una;
	tp->undo_rexmits = tp->rexmit_pkts;
	if (ca_state(sk) < TCP_RS_CWR) {
		if (!ece_ack)
			tp->saved_ssthresh = tcp_current_ssthresh(sk);
		tcp_init_cwnd_reduction(sk, true);
	}
	tcp_set_ca_state(sk, TCP_RS_RECOVERY);
}

/* Undo. */

/* The original transmission, not the retransmission, was what got acknowledged. */
static bool tcp_packet_delayed(const tcp_sock *tp)
{
	return !tp->first_rexmit_time || (tp->peer_opts.saw_tstamp && tp->peer_opts.peer_tsecr &&
					  before(tp->peer_opts.peer_tsecr, tp->first_rexmit_time));
}

static bool tcp_may_undo(const tcp_sock *tp) { return tp->undo_seq && (!tp->undo_rexmits || tcp_packet_delayed(tp)); }

static void tcp_undo_cwr(sock *sk, bool undo_ssthresh)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tp->saved_ssthresh) {
		const tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
		if (ca->undo_cwnd) {
			tp->snd_cwnd = ca->undo_cwnd(sk);
		} else {
			u32 twice = tp->snd_ssthresh << 1;
			if (tp->snd_cwnd < twice)
				tp->snd_cwnd = twice;
		}
		if (undo_ssthresh && tp->saved_ssthresh > tp->snd_ssthresh) {
			tp->snd_ssthresh = tp->saved_ssthresh;
			tp->ecn_state &= ~TCP_ECN_DEMAND_CWR;
		}
	} else if (tp->snd_cwnd < tp->snd_ssthresh) {
		tp->snd_cwnd = tp->snd_ssthresh;
	}
	tp->cwnd_stamp = tcp_now();
}

/* True: hold the state until an ACK above recover (a Reno sender at exactly recover). */
static bool tcp_try_undo_recovery(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tcp_may_undo(tp)) {
		tcp_undo_cwr(sk, true);
		NET_INC_STATS(sock_net(sk), ca_state(sk) == TCP_RS_LOSS ? ext_mib::TCPLossUndo : ext_mib::TCPFullUndo);
		tp->undo_seq = 0;
	}
	if (tp->snd_una == tp->recover && tcp_is_reno(tp)) {
		tcp_moderate_cwnd(tp);
		return true;
	}
	tcp_set_ca_state(sk, TCP_RS_OPEN);
	return false;
}

static void tcp_try_undo_dsack(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tp->undo_seq && !tp->undo_rexmits) {
		tcp_undo_cwr(sk, true);
		tp->undo_seq = 0;
		NET_INC_STATS(sock_net(sk), ext_mib::TCPDSACKUndo);
	}
}

/* True: the head is to be marked lost. */
static bool tcp_try_undo_partial(sock *sk, int acked)
{
	tcp_sock *tp = tcp_sk(sk);
	bool failed = tcp_is_reno(tp) || tp->fack_pkts > tp->dupthresh;
	if (tcp_may_undo(tp)) {
		if (!tcp_any_retrans_done(sk))
			tp->first_rexmit_time = 0;
		tcp_update_reordering(sk, (int)tcp_fackets_out(tp) + acked, 1);
		tcp_undo_cwr(sk, false);
		NET_INC_STATS(sock_net(sk), ext_mib::TCPPartialUndo);
		failed = false;
	}
	return failed;
}

static bool tcp_try_undo_loss(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!tcp_may_undo(tp))
		return false;
	for_each_sent(skb, sk)
		TCP_SEG_CB(skb)->sack_tags &= ~TCPCB_LOST;
	tcp_clear_all_retrans_hints(tp);
	tp->lost_pkts = 0;
	tcp_undo_cwr(sk, true);
	NET_INC_STATS(sock_net(sk), ext_mib::TCPLossUndo);
	inet_csk(sk)->icsk_retransmits = 0;
	tp->undo_seq = 0;
	if (tcp_is_sack(tp))
		tcp_set_ca_state(sk, TCP_RS_OPEN);
	return true;
}

/* Early retransmit waits a quarter RTT when the timer allows, in case the hole is reordering. */
static bool tcp_pause_early_retransmit(sock *sk, int flag)
{
	tcp_sock *tp = tcp_sk(sk);
	if (sysctl_tcp_early_retrans < 2 || (flag & FLAG_ECE) || !tp->srtt)
		return false;
	u32 delay = tp->srtt >> 5;
	if (delay < 2)
		delay = 2;
	if (!time_after(inet_csk(sk)->icsk_timeout, jiffies + delay))
		return false;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_EARLY_RETRANS, delay, TCP_RTO_MAX);
	tp->er_delayed = 1;
	return true;
}

static bool tcp_time_to_recover(sock *sk, int flag)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tp->frto_step)
		return false;
	if (tp->lost_pkts)
		return true;
	if (tcp_dupack_heuristics(tp) > tp->dupthresh)
		return true;
	if (tcp_is_fack(tp) && tcp_head_timedout(sk))
		return true;
	u32 unacked = tp->unacked_pkts;
	u32 half = unacked / 2 > (u32)sysctl_tcp_reordering ? unacked / 2 : (u32)sysctl_tcp_reordering;
	if (unacked <= tp->dupthresh && tp->sacked_pkts >= half && !tcp_may_send_now(sk))
		return true;
	if ((tp->thin_dupack || sysctl_tcp_thin_dupack) && tcp_stream_is_thin(tp) &&
	    tcp_dupack_heuristics(tp) > 1 && tcp_is_sack(tp) && !sk->send_head)
		return true;
	if (tp->er_enabled && !tp->rexmit_pkts && tp->sacked_pkts && unacked == tp->sacked_pkts + 1 && unacked < 4 &&
	    !tcp_may_send_now(sk))
		return !tcp_pause_early_retransmit(sk, flag);
	return false;
}

static void tcp_try_keep_open(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	u8 state = TCP_RS_OPEN;
	if (tp->sacked_pkts + tp->lost_pkts || tcp_any_retrans_done(sk))
		state = TCP_RS_DISORDER;
	if (ca_state(sk) != state) {
		tcp_set_ca_state(sk, state);
		tp->recover = tp->snd_nxt;
	}
}

static void tcp_try_to_open(sock *sk, int flag, int newly_acked_sacked)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_verify_left_out(tp);
	if (!tp->frto_step && !tcp_any_retrans_done(sk))
		tp->first_rexmit_time = 0;
	if (flag & FLAG_ECE)
		tcp_enter_cwr(sk, 1);
	if (ca_state(sk) != TCP_RS_CWR) {
		tcp_try_keep_open(sk);
		if (ca_state(sk) != TCP_RS_OPEN)
			tcp_moderate_cwnd(tp);
	} else {
		tcp_cwnd_reduction(sk, newly_acked_sacked, 0);
	}
}

static void tcp_mtup_probe_failed(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_mtup.search_high = icsk->icsk_mtup.probe_size - 1;
	icsk->icsk_mtup.probe_size = 0;
}

void tcp_fastretrans_alert(sock *sk, int pkts_acked, int prior_sacked, bool is_dupack, int flag)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	bool do_lost = is_dupack || ((flag & FLAG_DATA_SACKED) && tcp_fackets_out(tp) > tp->dupthresh);
	int fast_rexmit = 0;
	int newly_acked_sacked = 0;

	if (WARN_ON(!tp->unacked_pkts && tp->sacked_pkts))
		tp->sacked_pkts = 0;
	if (WARN_ON(!tp->sacked_pkts && tp->fack_pkts))
		tp->fack_pkts = 0;

	/* An ECN echo makes the reduction real: nothing to undo. */
	if (flag & FLAG_ECE)
		tp->saved_ssthresh = 0;

	if (flag & FLAG_SACK_RENEGING) {
		NET_INC_STATS(sock_net(sk), ext_mib::TCPSACKReneging);
		tcp_enter_loss(sk, 1);
		icsk->icsk_retransmits++;
		if (skbuff *head = skb_peek(&sk->write_queue))
			tcp_retransmit_skb(sk, head);
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->icsk_rto, TCP_RTO_MAX);
		return;
	}

	tcp_verify_left_out(tp);

	if (icsk->icsk_ca_state == TCP_RS_OPEN) {
		WARN_ON(tp->rexmit_pkts != 0);
		tp->first_rexmit_time = 0;
	} else if (!before(tp->snd_una, tp->recover)) {
		switch (icsk->icsk_ca_state) {
		case TCP_RS_LOSS:
			icsk->icsk_retransmits = 0;
			if (tcp_try_undo_recovery(sk))
				return;
			break;
		case TCP_RS_CWR:
			/* An ACK exactly at recover may be the one that carries CWR's answer. */
			if (tp->snd_una != tp->recover) {
				tcp_end_cwnd_reduction(sk);
				tcp_set_ca_state(sk, TCP_RS_OPEN);
			}
			break;
		case TCP_RS_RECOVERY:
			if (tcp_is_reno(tp))
				tcp_reset_reno_sack(tp);
			if (tcp_try_undo_recovery(sk))
				return;
			tcp_end_cwnd_reduction(sk);
			break;
		}
	}

	switch (icsk->icsk_ca_state) {
	case TCP_RS_RECOVERY:
		if (!(flag & FLAG_SND_UNA_ADVANCED)) {
			if (tcp_is_reno(tp) && is_dupack)
				tcp_add_reno_sack(sk);
		} else {
			do_lost = tcp_try_undo_partial(sk, pkts_acked);
		}
		newly_acked_sacked = pkts_acked + (int)tp->sacked_pkts - prior_sacked;
		break;
	case TCP_RS_LOSS:
		if (flag & FLAG_DATA_ACKED)
			icsk->icsk_retransmits = 0;
		if (tcp_is_reno(tp) && (flag & FLAG_SND_UNA_ADVANCED))
			tcp_reset_reno_sack(tp);
		if (!tcp_try_undo_loss(sk)) {
			tcp_moderate_cwnd(tp);
			tcp_xmit_retransmit_queue(sk);
			return;
		}
		if (icsk->icsk_ca_state != TCP_RS_OPEN)
			return;
		[[fallthrough]];
	default:
		if (tcp_is_reno(tp)) {
			if (flag & FLAG_SND_UNA_ADVANCED)
				tcp_reset_reno_sack(tp);
			if (is_dupack)
				tcp_add_reno_sack(sk);
		}
		newly_acked_sacked = pkts_acked + (int)tp->sacked_pkts - prior_sacked;
		if (icsk->icsk_ca_state <= TCP_RS_DISORDER)
			tcp_try_undo_dsack(sk);
		if (!tcp_time_to_recover(sk, flag)) {
			tcp_try_to_open(sk, flag, newly_acked_sacked);
			return;
		}
		/* A lost MTU probe is no congestion: search lower and resend at the old size. */
		if (icsk->icsk_ca_state < TCP_RS_CWR && icsk->icsk_mtup.probe_size &&
		    tp->snd_una == tp->mtu_probe_seq_start) {
			tcp_mtup_probe_failed(sk);
			tp->snd_cwnd++;
			tcp_simple_retransmit(sk);
			return;
		}
		tcp_enter_recovery(sk, flag & FLAG_ECE);
		fast_rexmit = 1;
	}

	if (do_lost || (tcp_is_fack(tp) && tcp_head_timedout(sk)))
		tcp_update_scoreboard(sk, fast_rexmit);
	tcp_cwnd_reduction(sk, newly_acked_sacked, fast_rexmit);
	tcp_xmit_retransmit_queue(sk);
}

/* The retransmission timeout. */

void tcp_enter_loss(sock *sk, int how)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);

	if (icsk->icsk_ca_state <= TCP_RS_DISORDER || tp->snd_una == tp->recover ||
	    (icsk->icsk_ca_state == TCP_RS_LOSS && !icsk->icsk_retransmits)) {
		tp->saved_ssthresh = tcp_current_ssthresh(sk);
		tp->snd_ssthresh = icsk->icsk_ca_ops->ssthresh(sk);
		tcp_ca_event(sk, CA_EV_LOSS);
	}
	tp->snd_cwnd = 1;
	tp->cwnd_acks = 0;
	tp->cwnd_stamp = tcp_now();

	tp->rexmit_pkts = 0;
	tp->lost_pkts = 0;
	tp->undo_rexmits = 0;
	if (tcp_is_reno(tp))
		tcp_reset_reno_sack(tp);
	tp->undo_seq = tp->snd_una;
	if (how) {
		tp->sacked_pkts = 0;
		tp->fack_pkts = 0;
	}
	tcp_clear_all_retrans_hints(tp);

	for_each_sent(skb, sk) {
		tcp_seg_cb *cb = TCP_SEG_CB(skb);
		if (cb->sack_tags & (TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS))
			tp->undo_seq = 0;
		cb->sack_tags &= ~(TCPCB_SACKED_RETRANS | TCPCB_LOST);
		if (!(cb->sack_tags & TCPCB_SACKED_ACKED) || how) {
			cb->sack_tags &= ~TCPCB_SACKED_ACKED;
			cb->sack_tags |= TCPCB_LOST;
			tp->lost_pkts += pcount(skb);
			tp->rexmit_high = cb->seg_end;
		}
	}
	tcp_verify_left_out(tp);

	if (tp->dupthresh > sysctl_tcp_reordering)
		tp->dupthresh = (u8)sysctl_tcp_reordering;
	tcp_set_ca_state(sk, TCP_RS_LOSS);
	tp->recover = tp->snd_nxt;
	tcp_ecn_queue_cwr(tp);
	tp->frto_step = 0;
}

void tcp_rearm_rto(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (sk->fastopen_rsk)
		return;
	if (!tp->unacked_pkts) {
		inet_csk_clear_xmit_timer(sk, ICSK_TIME_RETRANS);
	} else {
		u32 rto = inet_csk(sk)->icsk_rto;
		skbuff *head = skb_peek(&sk->write_queue);
		if (tp->er_delayed && head) {
			s32 delta = (s32)(TCP_SEG_CB(head)->sent_time + rto - tcp_now());
			if (delta > 0)
				rto = (u32)delta;
		}
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, rto, TCP_RTO_MAX);
	}
	tp->er_delayed = 0;
}

void tcp_resume_early_retransmit(sock *sk)
{
	tcp_rearm_rto(sk);
	if (!tcp_sk(sk)->er_enabled)
		return;
	tcp_enter_recovery(sk, false);
	tcp_update_scoreboard(sk, 1);
	tcp_xmit_retransmit_queue(sk);
}

void tcp_simple_retransmit(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 mss = tcp_current_mss(sk);
	u32 prior_lost = tp->lost_pkts;

	for_each_sent(skb, sk) {
		tcp_seg_cb *cb = TCP_SEG_CB(skb);
		u32 seglen = pcount(skb) == 1 ? skb->len : skb_shinfo(skb)->gso_size;
		if (seglen <= mss || (cb->sack_tags & TCPCB_SACKED_ACKED))
			continue;
		if (cb->sack_tags & TCPCB_SACKED_RETRANS) {
			cb->sack_tags &= ~TCPCB_SACKED_RETRANS;
			tp->rexmit_pkts -= pcount(skb);
		}
		if (!tp->rexmit_hint || before(cb->seq, TCP_SEG_CB(tp->rexmit_hint)->seq))
			tp->rexmit_hint = skb;
		if (!tp->lost_pkts || after(cb->seg_end, tp->rexmit_high))
			tp->rexmit_high = cb->seg_end;
		if (!(cb->sack_tags & TCPCB_LOST)) {
			tp->lost_pkts += pcount(skb);
			cb->sack_tags |= TCPCB_LOST;
		}
	}
	tp->lost_hint = nullptr;
	if (prior_lost == tp->lost_pkts)
		return;
	if (tcp_is_reno(tp))
		tcp_limit_reno_sacked(tp);
	tcp_verify_left_out(tp);

	if (ca_state(sk) != TCP_RS_LOSS) {
		tp->recover = tp->snd_nxt;
		tp->snd_ssthresh = tcp_current_ssthresh(sk);
		tp->saved_ssthresh = 0;
		tp->undo_seq = 0;
		tcp_set_ca_state(sk, TCP_RS_LOSS);
	}
	tcp_xmit_retransmit_queue(sk);
}

/* F-RTO. */

bool tcp_use_frto(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	if (!sysctl_tcp_frto || inet_csk(sk)->icsk_mtup.probe_size)
		return false;
	if (tcp_is_sackfrto(tp))
		return true;
	if (tp->rexmit_pkts > 1)
		return false;
	skbuff *head = skb_peek(&sk->write_queue);
	if (!head || skb_queue_is_last(&sk->write_queue, head))
		return true;
	for (skbuff *skb = wq_next_sent(sk, head); skb; skb = wq_next_sent(sk, skb)) {
		u8 tags = TCP_SEG_CB(skb)->sack_tags;
		if (tags & (TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS))
			return false;
		if (!(tags & TCPCB_SACKED_ACKED))
			break;
	}
	return true;
}

void tcp_enter_frto(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);

	if ((!tp->frto_step && icsk->icsk_ca_state <= TCP_RS_DISORDER) || tp->snd_una == tp->recover ||
	    ((icsk->icsk_ca_state == TCP_RS_LOSS || tp->frto_step) && !icsk->icsk_retransmits)) {
		tp->saved_ssthresh = tcp_current_ssthresh(sk);
		if (!tp->frto_step) {
			tp->snd_ssthresh = icsk->icsk_ca_ops->ssthresh(sk);
		} else {
			/* A timeout during F-RTO: the window the threshold comes from is two segments. */
			u32 stored = tp->snd_cwnd;
			tp->snd_cwnd = 2;
			tp->snd_ssthresh = icsk->icsk_ca_ops->ssthresh(sk);
			tp->snd_cwnd = stored;
		}
		tcp_ca_event(sk, CA_EV_FRTO);
	}

	tp->undo_seq = tp->snd_una;
	tp->undo_rexmits = 0;
	if (skbuff *head = wq_head(sk)) {
		tcp_seg_cb *cb = TCP_SEG_CB(head);
		if (cb->sack_tags & (TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS))
			tp->undo_seq = 0;
		if (cb->sack_tags & TCPCB_SACKED_RETRANS) {
			cb->sack_tags &= ~TCPCB_SACKED_RETRANS;
			tp->rexmit_pkts -= pcount(head);
		}
	}
	tcp_verify_left_out(tp);

	u32 cap = tcp_packets_in_flight(tp) + 1;
	if (tp->snd_cwnd > cap)
		tp->snd_cwnd = cap;
	tp->cwnd_stamp = tcp_now();

	if (tcp_is_sackfrto(tp) &&
	    (tp->frto_step || icsk->icsk_ca_state == TCP_RS_RECOVERY || icsk->icsk_ca_state == TCP_RS_LOSS) &&
	    after(tp->recover, tp->snd_una))
		tp->frto_high = tp->recover;
	else
		tp->frto_high = tp->snd_nxt;

	tcp_set_ca_state(sk, TCP_RS_DISORDER);
	tp->recover = tp->snd_nxt;
	tp->frto_step = 1;
}

/* F-RTO found the timeout real: resend what is lost, allowed more segments beyond what flies. */
static void tcp_enter_frto_loss(sock *sk, u32 allowed_segments, int flag)
{
	tcp_sock *tp = tcp_sk(sk);
	tp->lost_pkts = 0;
	tp->rexmit_pkts = 0;
	if (tcp_is_reno(tp))
		tcp_reset_reno_sack(tp);

	for_each_sent(skb, sk) {
		tcp_seg_cb *cb = TCP_SEG_CB(skb);
		cb->sack_tags &= ~TCPCB_LOST;
		/* The retransmission made at the timeout still flies when its ACK is what we wait for. */
		if (tp->frto_step == 1 && !(flag & FLAG_DATA_ACKED)) {
			if (cb->sack_tags & TCPCB_SACKED_RETRANS)
				tp->rexmit_pkts += pcount(skb);
			flag |= FLAG_DATA_ACKED;
		} else {
			if (cb->sack_tags & (TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS))
				tp->undo_seq = 0;
			cb->sack_tags &= ~TCPCB_SACKED_RETRANS;
		}
		if (!(cb->sack_tags & TCPCB_SACKED_ACKED)) {
			tp->lost_pkts += pcount(skb);
			cb->sack_tags |= TCPCB_LOST;
			tp->rexmit_high = cb->seg_end;
		}
	}
	tcp_verify_left_out(tp);

	tp->snd_cwnd = tcp_packets_in_flight(tp) + allowed_segments;
	tp->cwnd_acks = 0;
	tp->cwnd_stamp = tcp_now();
	tp->frto_step = 0;
	if (tp->dupthresh > sysctl_tcp_reordering)
		tp->dupthresh = (u8)sysctl_tcp_reordering;
	tcp_set_ca_state(sk, TCP_RS_LOSS);
	tp->recover = tp->snd_nxt;
	tcp_ecn_queue_cwr(tp);
	tcp_clear_all_retrans_hints(tp);
}

static void tcp_spurious_rto_response(sock *sk, int flag)
{
	tcp_sock *tp = tcp_sk(sk);
	switch (sysctl_tcp_frto_response) {
	case 2:
		if (!(flag & FLAG_ECE)) {
			tcp_undo_cwr(sk, true);
			break;
		}
		tcp_enter_cwr(sk, 0);
		break;
	case 1: {
		u32 cwnd = tp->snd_cwnd < tp->snd_ssthresh ? tp->snd_cwnd : tp->snd_ssthresh;
		u32 cap = tcp_packets_in_flight(tp) + tp->dupthresh;
		tp->snd_cwnd = cwnd < cap ? cwnd : cap;
		tp->cwnd_acks = 0;
		tp->cwnd_stamp = tcp_now();
		tcp_ecn_queue_cwr(tp);
		break;
	}
	default:
		tcp_enter_cwr(sk, 0);
		break;
	}
}

bool tcp_process_frto(sock *sk, int flag)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_verify_left_out(tp);

	if (flag & FLAG_DATA_ACKED)
		inet_csk(sk)->icsk_retransmits = 0;
	if ((flag & FLAG_NONHEAD_RETRANS_ACKED) || (tp->frto_step >= 2 && (flag & FLAG_RETRANS_DATA_ACKED)))
		tp->undo_seq = 0;

	if (!before(tp->snd_una, tp->frto_high)) {
		tcp_enter_frto_loss(sk, tp->frto_step == 1 ? 2 : 3, flag);
		return true;
	}

	if (!tcp_is_sackfrto(tp)) {
		constexpr int any_progress = FLAG_FORWARD_PROGRESS | FLAG_SND_UNA_ADVANCED;
		if (!(flag & any_progress) && (flag & FLAG_NOT_DUP))
			return true;
		if (!(flag & FLAG_DATA_ACKED)) {
			tcp_enter_frto_loss(sk, tp->frto_step == 1 ? 0 : 3, flag);
			return true;
		}
	} else {
		if (!(flag & FLAG_DATA_ACKED) && tp->frto_step == 1) {
			u32 in_flight = tcp_packets_in_flight(tp);
			if (!in_flight)
				tcp_enter_frto_loss(sk, 2, flag);
			else if (tp->snd_cwnd > in_flight)
				tp->snd_cwnd = in_flight;
			return true;
		}
		if (tp->frto_step >= 2 &&
		    (!(flag & FLAG_FORWARD_PROGRESS) ||
		     ((flag & FLAG_DATA_SACKED) && !(flag & FLAG_ONLY_ORIG_SACKED)))) {
			if (!(flag & FLAG_FORWARD_PROGRESS) && (flag & FLAG_NOT_DUP))
				return true;
			tcp_enter_frto_loss(sk, 3, flag);
			return true;
		}
	}

	if (tp->frto_step == 1) {
		tp->snd_cwnd = tcp_packets_in_flight(tp) + 2;
		tp->frto_step = 2;
		if (!tcp_may_send_now(sk))
			tcp_enter_frto_loss(sk, 2, flag);
		return true;
	}
	tcp_spurious_rto_response(sk, flag);
	tp->frto_step = 0;
	tp->undo_seq = 0;
	NET_INC_STATS(sock_net(sk), ext_mib::TCPSpuriousRTOs);
	return false;
}
