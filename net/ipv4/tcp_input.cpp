/*
 * The TCP state machine for every segment of a full socket that the
 * established path does not take: a listener's SYNs, the active open's
 * handshake, SYN-RECEIVED and the closing states; connection completion,
 * resets from the peer and the peer's FIN.
 */
#include <net/dst.h>
#include <net/inet_timewait_sock.h>
#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/request_sock.h>
#include <net/tcp.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/time.h>

// Drives a full socket through its TCP states one segment at a time. tcp_rcv_state_process settles
// the segments of a listener or an active open first; for the other states it validates the
// segment, applies its ACK, moves the state on that ACK and then queues data. tcp_finish_connect,
// tcp_reset and tcp_fin are the shared transitions, and they notify the owner unless the socket is
// dead. The return value is a contract: non-zero asks the caller for a reset and leaves it the
// segment, 0 means the segment has been dealt with.
int sysctl_tcp_fack = 1;

static void tcp_wake_async(sock *sk, int how, int band)
{
	if (sk->socket && sock_flag(sk, SKF_FASYNC))
		sock_wake_async(sk->socket, how, band);
}

// Ends the connection at once. The state decides the error: a refused connect gives ECONNREFUSED,
// an end after the peer's FIN gives EPIPE, the rest ECONNRESET. A socket already in TCP_CLOSE is
// left alone, so an error it holds is not overwritten.
void tcp_reset(sock *sk)
{
	switch (sk->state) {
	case TCP_SYN_SENT:
		sk->err = ECONNREFUSED;
		break;
	case TCP_CLOSE_WAIT:
		sk->err = EPIPE;
		break;
	case TCP_CLOSE:
		return;
	default:
		sk->err = ECONNRESET;
	}
	/* The error is visible before the state changes. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!sock_flag(sk, SKF_DEAD))
		sk->error_report(sk);
	tcp_done(sk);
}

// Shuts the receive side and moves the state by how far our own FIN has got: ESTABLISHED goes to
// CLOSE-WAIT, FIN-WAIT-1 to CLOSING, FIN-WAIT-2 to TIME-WAIT. The owner is woken last, so it finds
// state and shutdown flags already updated.
void tcp_fin(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	inet_csk_schedule_ack(sk);
	sk->shutdown |= RCV_SHUTDOWN;
	sock_set_flag(sk, SKF_DONE);

	switch (sk->state) {
	case TCP_SYN_RECV:
	case TCP_ESTABLISHED:
		tcp_set_state(sk, TCP_CLOSE_WAIT);
		inet_csk(sk)->icsk_ack.pingpong = 1;
		break;
	// A repeated FIN: the first one has already moved the state.
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		break;
	case TCP_FIN_WAIT1:
		/* Both FINs crossed: ours is still unacknowledged. */
		tcp_send_ack(sk);
		tcp_set_state(sk, TCP_CLOSING);
		break;
	case TCP_FIN_WAIT2:
		// The ACK is sent while the full socket still holds the connection; afterwards a TIME-WAIT
		// entry answers for it.
		tcp_send_ack(sk);
		tcp_time_wait(sk, TCP_TIME_WAIT, 0);
		break;
	default:
		pr_err("TCP: %s: Impossible, sk->sk_state=%d\n", __func__, sk->state);
		break;
	}

	// Nothing follows a FIN in sequence, so segments still out of order will never be delivered;
	// their SACK blocks go with them.
	__skb_queue_purge(&tp->ooo_queue);
	if (tp->peer_opts.sack_state)
		tp->peer_opts.sack_block_count = 0;
	sk_mem_reclaim(sk);

	if (!sock_flag(sk, SKF_DEAD)) {
		sk->state_change(sk);
		// POLL_HUP needs both directions closed. While we may still send, the owner only learns
		// that reading will meet end of file.
		if (sk->shutdown == SHUTDOWN_MASK || sk->state == TCP_CLOSE)
			tcp_wake_async(sk, SOCK_WAKE_WAITD, POLL_HUP);
		else
			tcp_wake_async(sk, SOCK_WAKE_WAITD, POLL_IN);
	}
}

// Completes an active open. The route is rebuilt before tcp_init_metrics, which reads its values
// from that route. skb may be null; then no input route is cached.
void tcp_finish_connect(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	tcp_set_state(sk, TCP_ESTABLISHED);
	if (skb)
		icsk->icsk_af_ops->sk_rx_dst_set(sk, skb);
	icsk->icsk_af_ops->rebuild_header(sk);
	tcp_init_metrics(sk);
	tcp_init_congestion_control(sk);
	tp->lsndtime = (u32)jiffies;
	tcp_init_buffer_space(sk);
	if (sock_flag(sk, SKF_KEEPOPEN))
		inet_csk_reset_keepalive_timer(sk, keepalive_time_when(tp));
	// A SYN-ACK's window is unscaled, so with scaling in use it cannot predict the window field of
	// later headers. Zero keeps segments on the slow path until the word is set.
	if (!tp->peer_opts.snd_wscale)
		__tcp_fast_path_on(tp, tp->snd_wnd);
	else
		tp->fastpath_word = 0;
	if (!sock_flag(sk, SKF_DEAD)) {
		sk->state_change(sk);
		tcp_wake_async(sk, SOCK_WAKE_IO, POLL_OUT);
	}
}

/* Takes back what the SYN-ACK's options agreed, for a segment refused in SYN-SENT. */
static void tcp_undo_synack_options(tcp_sock *tp, u16 saved_clamp)
{
	tcp_peer_opts *o = &tp->peer_opts;
	o->tstamp_ok = 0;
	o->wscale_ok = 0;
	o->sack_state = 0;
	o->snd_wscale = 0;
	o->cookie_opt_len = 0;
	// Option parsing may already have stored the peer's MSS here, so the value saved before
	// parsing comes back.
	o->peer_mss_clamp = saved_clamp;
}

/* The initiator cookie of a cookie transaction gets the responder's half from the SYN-ACK. */
static void tcp_cookie_pair_from_synack(tcp_sock *tp, const u8 *hash_location)
{
	tcp_cookie_values *cvp = tp->cookie_values;
	if (!cvp || !cvp->cookie_pair_size || !hash_location)
		return;
	// The responder's half is what the option holds beyond its fixed part. It goes right behind
	// our cookie_desired bytes, and only if both halves fit; otherwise the pair stays as it was.
	int cookie_size = tp->peer_opts.cookie_opt_len - TCPOLEN_COOKIE_BASE;
	int cookie_pair_size = cookie_size + cvp->cookie_desired;
	if (cookie_size > 0 && cookie_pair_size <= (int)sizeof(cvp->cookie_pair)) {
		memcpy(&cvp->cookie_pair[cvp->cookie_desired], hash_location, cookie_size);
		cvp->cookie_pair_size = (u8)cookie_pair_size;
	}
}

static void tcp_ecn_rcv_synack(tcp_sock *tp, const tcphdr *th)
{
	// A SYN-ACK accepts ECN with ECE set and CWR clear. Both bits set is the pattern of a SYN, so
	// that counts as a refusal.
	if ((tp->ecn_state & TCP_ECN_OK) && (!th->ece || th->cwr))
		tp->ecn_state &= ~TCP_ECN_OK;
}

static void tcp_ecn_rcv_syn(tcp_sock *tp, const tcphdr *th)
{
	// In a SYN, unlike a SYN-ACK, ECN is offered by ECE and CWR together.
	if ((tp->ecn_state & TCP_ECN_OK) && (!th->ece || !th->cwr))
		tp->ecn_state &= ~TCP_ECN_OK;
}

/* A SYN whose time stamp is older than the one we hold from this peer, within 24 days. */
static bool tcp_synsent_stamp_old(const tcp_peer_opts *o)
{
	// The signed difference survives wrap-around: ts_recent 5 against peer_tsval 0xFFFFFFFE gives
	// 7, so the peer's stamp is the older one.
	return o->ts_recent_time && o->saw_tstamp && (s32)(o->ts_recent - o->peer_tsval) > 0 && o->ts_recent &&
	       get_seconds() < o->ts_recent_time + TCP_PAWS_24DAYS;
}

/* -1: go on with the segment; 0: consumed; 1: answer with a reset. */
static int tcp_rcv_synsent_state_process(sock *sk, skbuff *skb, const tcphdr *th)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	const u8 *hash_location = nullptr;
	tcp_fastopen_cookie foc = {.len = -1, .val = {}};
	u16 saved_clamp = tp->peer_opts.peer_mss_clamp;

	tcp_parse_options(skb, &tp->peer_opts, &hash_location, 0, &foc);
	// The stamps we send include ts_offset, so the echo is brought back to our own clock before it
	// is compared with jiffies.
	if (tp->peer_opts.saw_tstamp && tp->peer_opts.peer_tsecr)
		tp->peer_opts.peer_tsecr -= tp->ts_offset;

	if (th->ack) {
		// The ACK must cover our SYN and nothing unsent: with snd_una 1000 and snd_nxt 1001, only
		// 1001 passes.
		if (!after(cb->ack_seq, tp->snd_una) || after(cb->ack_seq, tp->snd_nxt))
			goto reset_and_undo;

		// An echo from outside the span between first_rexmit_time and now cannot belong to this
		// attempt; it may answer an earlier connection on the same ports.
		if (tp->peer_opts.saw_tstamp && tp->peer_opts.peer_tsecr &&
		    !between(tp->peer_opts.peer_tsecr, tp->first_rexmit_time, (u32)jiffies)) {
			NET_INC_STATS(sock_net(sk), ext_mib::PAWSActive);
			goto reset_and_undo;
		}

		// A reset ends the open only here, after its ACK passed the checks above.
		if (th->rst) {
			tcp_reset(sk);
			goto discard;
		}

		if (!th->syn)
			goto discard_and_undo;

		tcp_ecn_rcv_synack(tp, th);
		tp->snd_wl1 = cb->seq;
		tcp_ack(sk, skb, FLAG_SLOWPATH);

		// The SYN takes one sequence number, so the next byte expected is seq + 1.
		tp->rcv_nxt = cb->seq + 1;
		tp->adv_wnd_seq = tp->rcv_nxt;
		/* A SYN's window is never scaled. */
		tp->snd_wnd = ntohs(th->window);

		// Scaling holds only if both ends offered it. Without it the 16-bit window field can
		// announce no more than 65535.
		if (!tp->peer_opts.wscale_ok) {
			tp->peer_opts.snd_wscale = tp->peer_opts.rcv_wscale = 0;
			tp->rcv_win_max = tp->rcv_win_max < 65535 ? tp->rcv_win_max : 65535;
		}

		if (tp->peer_opts.saw_tstamp) {
			tp->peer_opts.tstamp_ok = 1;
			tp->expected_hdr_len = sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
			// From now on the time-stamp option takes its room out of each segment.
			tp->our_mss -= TCPOLEN_TSTAMP_ALIGNED;
			tp->peer_opts.ts_recent = tp->peer_opts.peer_tsval;
			tp->peer_opts.ts_recent_time = (u32)get_seconds();
		} else {
			tp->expected_hdr_len = sizeof(tcphdr);
		}

		if ((tp->peer_opts.sack_state & TCP_SACK_OK) && sysctl_tcp_fack)
			tp->peer_opts.sack_state |= TCP_FACK_ENABLED;

		tcp_mtup_init(sk);
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
		tcp_initialize_rcv_mss(sk);
		tp->read_seq = tp->rcv_nxt;

		tcp_cookie_pair_from_synack(tp, hash_location);

		tcp_finish_connect(sk, skb);

		// No ACK is sent here: the data just retransmitted carries it.
		if ((tp->syn_fastopen || tp->syn_data) && tcp_rcv_fastopen_synack(sk, skb, &foc))
			return -1;

		if (sk->write_pending || icsk->icsk_accept_queue.rskq_defer_accept || icsk->icsk_ack.pingpong) {
			/* Data or a request is coming: let the ACK ride on it. */
			inet_csk_schedule_ack(sk);
			icsk->icsk_ack.lrcvtime = (u32)jiffies;
			tcp_enter_quickack_mode(sk);
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, TCP_DELACK_MAX, TCP_RTO_MAX);
			goto discard;
		}
		tcp_send_ack(sk);
		return -1;
	}

	// Without an ACK a reset proves nothing about our SYN, so the open goes on.
	if (th->rst)
		goto discard_and_undo;

	if (tcp_synsent_stamp_old(&tp->peer_opts))
		goto discard_and_undo;

	if (th->syn) {
		/* Both ends opened at once. */
		tcp_set_state(sk, TCP_SYN_RECV);
		if (tp->peer_opts.saw_tstamp) {
			tp->peer_opts.tstamp_ok = 1;
			tp->peer_opts.ts_recent = tp->peer_opts.peer_tsval;
			tp->peer_opts.ts_recent_time = (u32)get_seconds();
			tp->expected_hdr_len = sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
		} else {
			tp->expected_hdr_len = sizeof(tcphdr);
		}
		tp->rcv_nxt = cb->seq + 1;
		tp->adv_wnd_seq = tp->rcv_nxt;
		tp->snd_wnd = ntohs(th->window);
		tp->snd_wl1 = cb->seq;
		tp->peer_max_wnd = tp->snd_wnd;
		tcp_ecn_rcv_syn(tp, th);
		tcp_mtup_init(sk);
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
		tcp_initialize_rcv_mss(sk);
		tcp_send_synack(sk);
		/* The SYN's data and FIN wait for the retransmission after the handshake. */
		goto discard;
	}

discard_and_undo:
	tcp_undo_synack_options(tp, saved_clamp);
	goto discard;

reset_and_undo:
	tcp_undo_synack_options(tp, saved_clamp);
	return 1;

discard:
	__kfree_skb(skb);
	return 0;
}

int tcp_rcv_state_process(sock *sk, skbuff *skb, const tcphdr *th, unsigned int len)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	request_sock *req;
	int queued = 0;
	bool acceptable;
	(void)len;

	// Cleared so that a stamp seen in an earlier segment is not taken for this one's.
	tp->peer_opts.saw_tstamp = 0;

	switch (sk->state) {
	case TCP_CLOSE:
		goto discard;

	case TCP_LISTEN:
		if (th->ack)
			return 1;
		if (th->rst)
			goto discard;
		if (th->syn) {
			if (th->fin)
				goto discard;
			if (icsk->icsk_af_ops->conn_request(sk, skb) < 0)
				return 1;
			kfree_skb(skb);
			return 0;
		}
		goto discard;

	case TCP_SYN_SENT:
		queued = tcp_rcv_synsent_state_process(sk, skb, th);
		// On -1 the handshake is done: urgent data is looked at, the segment freed, and data
		// queued while connecting goes out.
		if (queued >= 0)
			return queued;
		tcp_urg(sk, skb, th);
		__kfree_skb(skb);
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), tp->nonagle);
		tcp_check_space(sk);
		return 0;
	}

	// A Fast Open child exists before the handshake's last ACK; until that comes, its request must
	// approve the segment first.
	req = sk->fastopen_rsk;
	if (req) {
		WARN_ON_ONCE(sk->state != TCP_SYN_RECV && sk->state != TCP_FIN_WAIT1);
		if (!tcp_check_req(sk, skb, req, nullptr, true))
			goto discard;
	}

	if (!th->ack && !th->rst)
		goto discard;

	// A refused segment has been disposed of by the validation, so it is not freed again here.
	if (!tcp_validate_incoming(sk, skb, th, 0))
		return 0;

	acceptable = tcp_ack(sk, skb, FLAG_SLOWPATH | FLAG_UPDATE_TS_RECENT) > 0;

	switch (sk->state) {
	case TCP_SYN_RECV:
		if (!acceptable)
			return 1;
		// A Fast Open child was set up earlier, so only the SYN-ACK's round trip and
		// retransmission count are taken over and the request removed. Other sockets get their
		// set-up now, before the state is published.
		if (req) {
			u32 synack_stamp = (u32)tcp_rsk(req)->snt_synack;
			if (synack_stamp)
				tcp_valid_rtt_meas(sk, (u32)jiffies - synack_stamp);
			tp->total_rexmits = req->num_retrans;
			reqsk_fastopen_remove(sk, req, false);
		} else {
			icsk->icsk_af_ops->rebuild_header(sk);
			tcp_init_congestion_control(sk);
			tcp_mtup_init(sk);
			tcp_init_buffer_space(sk);
			tp->read_seq = tp->rcv_nxt;
		}
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		tcp_set_state(sk, TCP_ESTABLISHED);
		sk->state_change(sk);
		/* A socket already accepted learns it may write. */
		if (sk->socket)
			tcp_wake_async(sk, SOCK_WAKE_IO, POLL_OUT);

		tp->snd_una = cb->ack_seq;
		// This window is scaled, unlike a SYN's: a field of 512 with snd_wscale 7 means 65536
		// bytes.
		tp->snd_wnd = (u32)ntohs(th->window) << tp->peer_opts.snd_wscale;
		tp->snd_wl1 = cb->seq;

		if (tp->peer_opts.tstamp_ok)
			tp->our_mss -= TCPOLEN_TSTAMP_ALIGNED;

		if (req) {
			tcp_rearm_rto(sk);
		} else {
			tcp_init_metrics(sk);
		}
		tp->lsndtime = (u32)jiffies;
		tcp_initialize_rcv_mss(sk);
		tcp_fast_path_on(tp);
		break;

	case TCP_FIN_WAIT1: {
		if (req) {
			/* Our FIN went before the handshake's last ACK: that ACK must come now. */
			if (!acceptable)
				return 1;
			reqsk_fastopen_remove(sk, req, false);
			tcp_rearm_rto(sk);
		}
		// Our FIN holds the last sequence number written, so it is acknowledged exactly when
		// snd_una reaches write_seq.
		if (tp->snd_una != tp->write_seq)
			break;

		tcp_set_state(sk, TCP_FIN_WAIT2);
		sk->shutdown |= SEND_SHUTDOWN;
		tcp_dst_confirm(sk);

		if (!sock_flag(sk, SKF_DEAD)) {
			sk->state_change(sk);
			break;
		}

		// Nobody will read from an orphan, so new data ends it. The FIN is subtracted because it
		// is not data: seq 100 and seg_end 101 give 100, which is not after an rcv_nxt of 100.
		if (tp->linger2 < 0 || (cb->seg_end != cb->seq && after(cb->seg_end - th->fin, tp->rcv_nxt))) {
			tcp_done(sk);
			NET_INC_STATS(sock_net(sk), ext_mib::TCPAbortOnData);
			return 1;
		}

		// Only the part of the wait beyond TCP_TIMEWAIT_LEN is timed on the full socket: were that
		// length 60 seconds, a tmo of 90 would set the timer to 30.
		int tmo = tcp_fin_time(sk);
		if (tmo > (int)TCP_TIMEWAIT_LEN) {
			inet_csk_reset_keepalive_timer(sk, tmo - (int)TCP_TIMEWAIT_LEN);
		} else if (th->fin || sk->owned) {
			/*
			 * A FIN still to process, or a task holding the socket:
			 * the keepalive timer finishes FIN-WAIT-2 instead.
			 */
			inet_csk_reset_keepalive_timer(sk, tmo);
		} else {
			tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
			goto discard;
		}
		break;
	}

	case TCP_CLOSING:
		if (tp->snd_una == tp->write_seq) {
			tcp_time_wait(sk, TCP_TIME_WAIT, 0);
			goto discard;
		}
		break;

	case TCP_LAST_ACK:
		if (tp->snd_una == tp->write_seq) {
			tcp_update_metrics(sk);
			tcp_done(sk);
			goto discard;
		}
		break;
	}

	tcp_urg(sk, skb, th);

	switch (sk->state) {
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		// After the peer's FIN only a segment starting before rcv_nxt, an old one sent again, goes
		// on; a later one is dropped.
		if (!before(cb->seq, tp->rcv_nxt))
			break;
		[[fallthrough]];
	case TCP_FIN_WAIT1:
	case TCP_FIN_WAIT2:
		/* Data after our receive side closed cannot be delivered: abort. */
		if (sk->shutdown & RCV_SHUTDOWN) {
			if (cb->seg_end != cb->seq && after(cb->seg_end - th->fin, tp->rcv_nxt)) {
				NET_INC_STATS(sock_net(sk), ext_mib::TCPAbortOnData);
				tcp_reset(sk);
				return 1;
			}
		}
		[[fallthrough]];
	case TCP_ESTABLISHED:
		tcp_data_queue(sk, skb);
		// tcp_data_queue has taken the segment over, so the exit below must not free it.
		queued = 1;
		break;
	}

	if (sk->state != TCP_CLOSE) {
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), tp->nonagle);
		tcp_check_space(sk);
		tcp_ack_snd_check(sk);
	}

	if (!queued) {
discard:
		__kfree_skb(skb);
	}
	return 0;
}
