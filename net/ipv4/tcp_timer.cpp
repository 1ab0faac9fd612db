/*
 * TCP's three timers: the write timer (retransmission and zero-window
 * probes, with back-off, the retry limits that end a connection and
 * black-hole MTU detection), the delayed-ACK timer, and the keepalive
 * timer (which also prunes a listener's SYN table and ends FIN-WAIT-2
 * orphans). They fire in software-interrupt context; while a task owns
 * the socket the work waits for its release (tcp_release_cb). Every
 * armed timer holds a socket reference its callback drops.
 */
#include <net/dst.h>
#include <net/inet_connection_sock.h>
#include <net/inet_timewait_sock.h>
#include <net/ip.h>
#include <net/tcp.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>

int sysctl_tcp_syn_retries = 6;
int sysctl_tcp_keepalive_time = TCP_KEEPALIVE_TIME;
int sysctl_tcp_keepalive_probes = TCP_KEEPALIVE_PROBES;
int sysctl_tcp_keepalive_intvl = TCP_KEEPALIVE_INTVL;
int sysctl_tcp_retries1 = 3;
int sysctl_tcp_retries2 = 15;
int sysctl_tcp_orphan_retries;
int sysctl_tcp_thin_linear_timeouts;
int sysctl_tcp_fin_timeout = 60 * 1000;

namespace {

/* One more, stopping at the counter's top. */
inline void inc_sat(u8 &v)
{
	if (v != 0xff)
		v++;
}

inline bool under_memory_pressure(const sock *sk)
{
	return sk->prot->memory_pressure && *sk->prot->memory_pressure;
}

/* The route is doubted: its family may give another. */
void dst_negative_advice(sock *sk)
{
	dst_cache_entry *dst = sk->dst_cache;
	if (dst && dst->ops->negative_advice) {
		dst_cache_entry *ndst = dst->ops->negative_advice(dst);
		if (ndst != dst) {
			sk->dst_cache = ndst;
			sk_reset_txq(sk);
		}
	}
}

void tcp_write_err(sock *sk)
{
	sk->err = sk->err_soft ? sk->err_soft : ETIMEDOUT;
	sk->error_report(sk);
	tcp_done(sk);
	NET_INC_STATS(sock_net(sk), ext_mib::TCPAbortOnTimeout);
}

int tcp_orphan_retries(const sock *sk, bool alive)
{
	int retries = sysctl_tcp_orphan_retries;
	if (sk->err_soft && !alive)
		retries = 0;
	if (retries == 0 && alive)
		retries = TCP_ORPHAN_RETRIES_ALIVE;
	return retries;
}

/* Black-hole detection: after repeated timeouts, search for a smaller MTU. */
void tcp_mtu_probing(inet_connection_sock *icsk, sock *sk)
{
	if (!sysctl_tcp_mtu_probing)
		return;
	if (!icsk->icsk_mtup.enabled) {
		icsk->icsk_mtup.enabled = 1;
		tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
		return;
	}
	int mss = tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_low) >> 1;
	if (mss > sysctl_tcp_base_mss)
		mss = sysctl_tcp_base_mss;
	int floor = 68 - tcp_sk(sk)->expected_hdr_len;
	if (mss < floor)
		mss = floor;
	icsk->icsk_mtup.search_low = tcp_mss_to_mtu(sk, mss);
	tcp_sync_mss(sk, icsk->icsk_pmtu_cookie);
}

/* 1 when the connection ended for its retry limits or the orphan limits. */
int tcp_write_timeout(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	int retry_until;
	bool syn_set = false;

	if (TCPF(sk->state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)) {
		if (icsk->icsk_retransmits)
			dst_negative_advice(sk);
		retry_until = icsk->icsk_syn_retries ? icsk->icsk_syn_retries : sysctl_tcp_syn_retries;
		syn_set = true;
	} else {
		if (retransmits_timed_out(sk, (unsigned)sysctl_tcp_retries1, 0, false)) {
			tcp_mtu_probing(icsk, sk);
			dst_negative_advice(sk);
		}
		retry_until = sysctl_tcp_retries2;
		if (sock_flag(sk, SKF_DEAD)) {
			bool alive = icsk->icsk_rto < TCP_RTO_MAX;
			retry_until = tcp_orphan_retries(sk, alive);
			bool do_reset = alive || !retransmits_timed_out(sk, (unsigned)retry_until, 0, false);
			if (tcp_out_of_resources(sk, do_reset))
				return 1;
		}
	}

	if (retransmits_timed_out(sk, (unsigned)retry_until, syn_set ? 0 : icsk->icsk_user_timeout, syn_set)) {
		tcp_write_err(sk);
		return 1;
	}
	return 0;
}

void tcp_probe_timer(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);

	if (tp->unacked_pkts || !tcp_send_head(sk)) {
		icsk->icsk_probes_out = 0;
		return;
	}

	int max_probes = sysctl_tcp_retries2;
	if (sock_flag(sk, SKF_DEAD)) {
		bool alive = shl_sat(icsk->icsk_rto, icsk->icsk_backoff) < TCP_RTO_MAX;
		max_probes = tcp_orphan_retries(sk, alive);
		if (tcp_out_of_resources(sk, alive || icsk->icsk_probes_out <= max_probes))
			return;
	}
	if (icsk->icsk_probes_out > max_probes)
		tcp_write_err(sk);
	else
		tcp_send_probe0(sk);
}

/* The server side of a Fast Open: the SYN-ACK is resent until the handshake ends. */
void tcp_fastopen_synack_timer(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	int max_retries = icsk->icsk_syn_retries ? icsk->icsk_syn_retries : sysctl_tcp_synack_retries + 1;
	request_sock *req = sk->fastopen_rsk;

	req->rsk_ops->syn_ack_timeout(sk, req);
	if (req->num_timeout >= max_retries) {
		tcp_write_err(sk);
		return;
	}
	inet_rtx_syn_ack(sk, req);
	if (req->num_timeout < 0x7f)
		req->num_timeout++;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, tcp_backoff_rto(TCP_TIMEOUT_INIT, req->num_timeout, TCP_RTO_MAX),
				  TCP_RTO_MAX);
}

/* Fewer than 4 segments out and past the initial slow start. */
inline bool tcp_stream_is_thin(const tcp_sock *tp)
{
	return tp->unacked_pkts < 4 && tp->snd_ssthresh < TCP_INFINITE_SSTHRESH;
}

void tcp_write_timer(unsigned long data)
{
	auto *sk = reinterpret_cast<sock *>(data);
	if (!sk->owned)
		tcp_write_timer_handler(sk);
	else if (!test_and_set_bit(TCP_WRITE_TIMER_DEFERRED, &tcp_sk(sk)->tsq_flags))
		sock_hold(sk);
	sock_put(sk);
}

void tcp_delack_timer(unsigned long data)
{
	auto *sk = reinterpret_cast<sock *>(data);
	if (!sk->owned) {
		tcp_delack_timer_handler(sk);
	} else {
		inet_csk(sk)->icsk_ack.blocked = 1;
		NET_INC_STATS(sock_net(sk), ext_mib::DelayedACKLocked);
		if (!test_and_set_bit(TCP_DELACK_TIMER_DEFERRED, &tcp_sk(sk)->tsq_flags))
			sock_hold(sk);
	}
	sock_put(sk);
}

/* Since the last data or ACK from the peer, whichever is later. */
u32 keepalive_time_elapsed(const tcp_sock *tp)
{
	const inet_connection_sock *icsk = &tp->inet_conn;
	u32 now = tcp_time_stamp();
	u32 a = now - icsk->icsk_ack.lrcvtime, b = now - tp->last_ack_time;
	return a < b ? a : b;
}

void tcp_keepalive_timer(unsigned long data)
{
	auto *sk = reinterpret_cast<sock *>(data);
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	u32 elapsed;

	if (sk->owned) {
		/* Try again soon. */
		inet_csk_reset_keepalive_timer(sk, 1000 / 20);
		goto out;
	}

	if (sk->state == TCP_LISTEN) {
		inet_csk_reqsk_queue_prune(sk, TCP_SYNQ_INTERVAL, TCP_TIMEOUT_INIT, TCP_RTO_MAX);
		goto out;
	}

	if (sk->state == TCP_FIN_WAIT2 && sock_flag(sk, SKF_DEAD)) {
		if (tp->linger2 >= 0) {
			int tmo = tcp_fin_time(sk) - (int)TCP_TIMEWAIT_LEN;
			if (tmo > 0) {
				tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
				goto out;
			}
		}
		tcp_send_active_reset(sk, GFP_ATOMIC);
		tcp_done(sk);
		goto out;
	}

	if (!sock_flag(sk, SKF_KEEPOPEN) || sk->state == TCP_CLOSE)
		goto out;

	elapsed = (u32)keepalive_time_when(tp);
	/* Data in flight or waiting keeps the connection alive of itself. */
	if (tp->unacked_pkts || tcp_send_head(sk))
		goto resched;

	elapsed = keepalive_time_elapsed(tp);
	if (elapsed >= (u32)keepalive_time_when(tp)) {
		if ((icsk->icsk_user_timeout != 0 && elapsed >= icsk->icsk_user_timeout && icsk->icsk_probes_out > 0) ||
		    (icsk->icsk_user_timeout == 0 && icsk->icsk_probes_out >= keepalive_probes(tp))) {
			tcp_send_active_reset(sk, GFP_ATOMIC);
			tcp_write_err(sk);
			goto out;
		}
		if (tcp_write_wakeup(sk) <= 0) {
			inc_sat(icsk->icsk_probes_out);
			elapsed = (u32)keepalive_intvl_when(tp);
		} else {
			elapsed = TCP_RESOURCE_PROBE_INTERVAL;
		}
	} else {
		elapsed = (u32)keepalive_time_when(tp) - elapsed;
	}
	sk_mem_reclaim(sk);

resched:
	inet_csk_reset_keepalive_timer(sk, elapsed);
out:
	sock_put(sk);
}

} // namespace

bool retransmits_timed_out(sock *sk, unsigned int boundary, unsigned int timeout, bool syn_set)
{
	if (!inet_csk(sk)->icsk_retransmits)
		return false;

	u32 start_ts = tcp_sk(sk)->first_rexmit_time;
	if (!start_ts) {
		skbuff *head = tcp_write_queue_head(sk);
		if (!head)
			return false;
		start_ts = TCP_SEG_CB(head)->sent_time;
	}

	if (timeout == 0) {
		u32 rto_base = syn_set ? TCP_TIMEOUT_INIT : TCP_RTO_MIN;
		unsigned int thresh = 31 - (unsigned)__builtin_clz(TCP_RTO_MAX / rto_base);
		u64 t;
		if (boundary <= thresh)
			t = ((2ull << boundary) - 1) * rto_base;
		else
			t = ((2ull << thresh) - 1) * rto_base + (u64)(boundary - thresh) * TCP_RTO_MAX;
		timeout = t > 0xffffffffull ? 0xffffffffu : (unsigned int)t;
	}
	return tcp_time_stamp() - start_ts >= timeout;
}

int tcp_out_of_resources(sock *sk, int do_reset)
{
	tcp_sock *tp = tcp_sk(sk);
	int shift = 0;
	s32 since_sent = (s32)(tcp_time_stamp() - tp->lsndtime);

	/* Idle for long, or not to be reset: the limit tightens. */
	if (since_sent > 2 * (s32)TCP_RTO_MAX || !do_reset)
		shift++;
	if (sk->err_soft)
		shift++;

	if (tcp_check_oom(sk, shift)) {
		if (since_sent <= (s32)TCP_TIMEWAIT_LEN || (!tp->snd_wnd && !tp->unacked_pkts))
			do_reset = 1;
		if (do_reset)
			tcp_send_active_reset(sk, GFP_ATOMIC);
		tcp_done(sk);
		NET_INC_STATS(sock_net(sk), ext_mib::TCPAbortOnMemory);
		return 1;
	}
	return 0;
}

void tcp_retransmit_timer(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	if (tp->er_delayed) {
		tcp_resume_early_retransmit(sk);
		return;
	}
	if (sk->fastopen_rsk) {
		WARN_ON_ONCE(sk->state != TCP_SYN_RECV && sk->state != TCP_FIN_WAIT1);
		tcp_fastopen_synack_timer(sk);
		return;
	}
	if (!tp->unacked_pkts)
		return;
	WARN_ON(!tcp_write_queue_head(sk));

	if (!tp->snd_wnd && !sock_flag(sk, SKF_DEAD) && !(TCPF(sk->state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))) {
		/* The peer shrank its window onto data we already sent: resend the head as a probe. */
		if (net_msg_warn && net_ratelimit())
			pr_debug("Peer %pI4:%u/%u unexpectedly shrunk window %u:%u (repaired)\n", &sk->peer_addr,
				 ntohs(sk->peer_port), sk->local_port, tp->snd_una, tp->snd_nxt);
		if (tcp_time_stamp() - tp->last_ack_time > TCP_RTO_MAX) {
			tcp_write_err(sk);
			return;
		}
		tcp_enter_loss(sk, 0);
		tcp_retransmit_skb(sk, tcp_write_queue_head(sk));
		sk_dst_reset(sk);
		goto out_reset_timer;
	}

	if (tcp_write_timeout(sk))
		return;

	if (icsk->icsk_retransmits == 0) {
		bool sack = tp->peer_opts.sack_state & TCP_SACK_OK;
		ext_mib mib_idx;
		if (icsk->icsk_ca_state == TCP_RS_RECOVERY)
			mib_idx = sack ? ext_mib::TCPSackRecoveryFail : ext_mib::TCPRenoRecoveryFail;
		else if (icsk->icsk_ca_state == TCP_RS_LOSS)
			mib_idx = ext_mib::TCPLossFailures;
		else if (icsk->icsk_ca_state == TCP_RS_DISORDER || tp->sacked_pkts)
			mib_idx = sack ? ext_mib::TCPSackFailures : ext_mib::TCPRenoFailures;
		else
			mib_idx = ext_mib::TCPTimeouts;
		NET_INC_STATS(sock_net(sk), mib_idx);
	}

	if (tcp_use_frto(sk))
		tcp_enter_frto(sk);
	else
		tcp_enter_loss(sk, 0);

	if (tcp_retransmit_skb(sk, tcp_write_queue_head(sk)) > 0) {
		/* Local congestion: retry soon, without backing off. */
		if (!icsk->icsk_retransmits)
			icsk->icsk_retransmits = 1;
		u32 when = icsk->icsk_rto < TCP_RESOURCE_PROBE_INTERVAL ? icsk->icsk_rto : TCP_RESOURCE_PROBE_INTERVAL;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, when, TCP_RTO_MAX);
		return;
	}
	inc_sat(icsk->icsk_backoff);
	inc_sat(icsk->icsk_retransmits);

out_reset_timer:
	if (sk->state == TCP_ESTABLISHED && (tp->thin_lto || sysctl_tcp_thin_linear_timeouts) && tcp_stream_is_thin(tp) &&
	    icsk->icsk_retransmits <= TCP_THIN_LINEAR_RETRIES) {
		icsk->icsk_backoff = 0;
		u32 rto = (tp->srtt >> 3) + tp->rttvar;
		icsk->icsk_rto = rto < TCP_RTO_MAX ? rto : TCP_RTO_MAX;
	} else {
		icsk->icsk_rto = tcp_backoff_rto(icsk->icsk_rto, 1, TCP_RTO_MAX);
	}
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->icsk_rto, TCP_RTO_MAX);
	if (retransmits_timed_out(sk, (unsigned)sysctl_tcp_retries1 + 1, 0, false))
		sk_dst_reset(sk);
}

void tcp_write_timer_handler(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);

	if (sk->state != TCP_CLOSE && icsk->icsk_pending) {
		if (time_after(icsk->icsk_timeout, jiffies)) {
			sk_reset_timer(sk, &icsk->icsk_retransmit_timer, icsk->icsk_timeout);
		} else {
			u8 event = icsk->icsk_pending;
			icsk->icsk_pending = 0;
			if (event == ICSK_TIME_RETRANS || event == ICSK_TIME_EARLY_RETRANS)
				tcp_retransmit_timer(sk);
			else if (event == ICSK_TIME_PROBE0)
				tcp_probe_timer(sk);
		}
	}
	sk_mem_reclaim(sk);
}

void tcp_delack_timer_handler(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	sk_mem_reclaim_partial(sk);

	if (sk->state == TCP_CLOSE || !(icsk->icsk_ack.pending & ICSK_ACK_TIMER))
		goto out;
	if (time_after(icsk->icsk_ack.timeout, jiffies)) {
		sk_reset_timer(sk, &icsk->icsk_delack_timer, icsk->icsk_ack.timeout);
		goto out;
	}
	icsk->icsk_ack.pending &= (u8)~ICSK_ACK_TIMER;

	if (!skb_queue_empty(&tp->reader.prequeue)) {
		NET_INC_STATS(sock_net(sk), ext_mib::TCPSchedulerFailed);
		skbuff *skb;
		while ((skb = __skb_dequeue(&tp->reader.prequeue)))
			sk_backlog_rcv(sk, skb);
		tp->reader.memory = 0;
	}

	if (inet_csk_ack_scheduled(sk)) {
		if (!icsk->icsk_ack.pingpong) {
			/* Delayed ACKs keep missing: wait longer, up to the RTO. */
			u32 ato = shl_sat(icsk->icsk_ack.ato, 1);
			icsk->icsk_ack.ato = ato < icsk->icsk_rto ? ato : icsk->icsk_rto;
		} else {
			icsk->icsk_ack.pingpong = 0;
			icsk->icsk_ack.ato = TCP_ATO_MIN;
		}
		tcp_send_ack(sk);
		NET_INC_STATS(sock_net(sk), ext_mib::DelayedACKs);
	}
out:
	if (under_memory_pressure(sk))
		sk_mem_reclaim(sk);
}

void tcp_syn_ack_timeout(sock *sk, request_sock *)
{
	NET_INC_STATS(sock_net(sk), ext_mib::TCPTimeouts);
}

void tcp_set_keepalive(sock *sk, int val)
{
	if (TCPF(sk->state) & (TCPF_CLOSE | TCPF_LISTEN))
		return;
	if (val && !sock_flag(sk, SKF_KEEPOPEN))
		inet_csk_reset_keepalive_timer(sk, (unsigned long)keepalive_time_when(tcp_sk(sk)));
	else if (!val)
		inet_csk_delete_keepalive_timer(sk);
}

void tcp_init_xmit_timers(sock *sk)
{
	inet_csk_init_xmit_timers(sk, tcp_write_timer, tcp_delack_timer, tcp_keepalive_timer);
}
