/*
 * Passive open past the SYN: each further segment from a peer with a
 * request in the SYN table is checked here (retransmitted SYN, out of
 * window, reset, or the ACK that ends the handshake), the child socket is
 * filled from the request and the listener, and the completing segment is
 * fed to the child.
 *
 * Runs in NET_RX (or the listener's backlog) with the listener held.
 */
#include <net/dst.h>
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_sock.h>
#include <net/inet_timewait_sock.h>
#include <net/ip.h>
#include <net/request_sock.h>
#include <net/tcp.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* Whether seq..end_seq touches the window s_win..e_win (a zero window takes only its edge). */
static bool tcp_in_window(u32 seq, u32 end_seq, u32 s_win, u32 e_win)
{
	if (seq == s_win)
		return true;
	if (after(end_seq, s_win) && before(seq, e_win))
		return true;
	return seq == e_win && seq == end_seq;
}

/* Bytes of constant S-data a listener answers every SYN with (cookie transactions). */
static u32 tcp_s_data_size(const tcp_sock *tp)
{
	return tp->cookie_values && tp->cookie_values->s_data_constant ? tp->cookie_values->s_data_desired : 0;
}

int sysctl_tcp_abort_on_overflow;

/* A time stamp older than this (seconds) is no longer compared. */
constexpr long REQ_PAWS_24DAYS = 60 * 60 * 24 * 24;
/* A reset is not refused for a stamp at least this old. */
constexpr long REQ_PAWS_MSL = 60;

/* True when the segment's time stamp is older than the request's recent one. */
static bool tcp_req_paws_reject(const tcp_peer_opts *opt, u32 ts_recent, long ts_recent_time, bool rst)
{
	if ((s32)(ts_recent - opt->peer_tsval) <= 0)
		return false;
	long now = (long)get_seconds();
	if (now >= ts_recent_time + REQ_PAWS_24DAYS)
		return false;
	if (!ts_recent)
		return false;
	if (rst && now >= ts_recent_time + REQ_PAWS_MSL)
		return false;
	return true;
}

sock *tcp_check_req(sock *sk, skbuff *skb, request_sock *req, request_sock **prev, bool fastopen)
{
	tcp_peer_opts tmp_opt = {};
	const tcphdr *th = tcp_hdr(skb);
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	tcp_request_sock *treq = tcp_rsk(req);
	net *ns = sock_net(sk);
	u8 flg = tcp_flag_byte(const_cast<tcphdr *>(th)) & (TCPHDR_RST | TCPHDR_SYN | TCPHDR_ACK);
	bool paws_reject = false;

	tmp_opt.saw_tstamp = 0;
	if (th->doff > sizeof(tcphdr) / 4) {
		const u8 *hash_location;
		tcp_parse_options(skb, &tmp_opt, &hash_location, 0, nullptr);
		if (tmp_opt.saw_tstamp) {
			/* The request's stamp is taken as old as its SYN-ACK timeouts: 1 s doubled for each. */
			long stamp = (long)get_seconds() - (long)shl_sat(1u, req->num_timeout);
			paws_reject = tcp_req_paws_reject(&tmp_opt, req->ts_recent, stamp, th->rst);
		}
	}

	if (cb->seq == treq->rcv_isn && flg == TCPHDR_SYN && !paws_reject) {
		if (!inet_rtx_syn_ack(sk, req))
			req->expires = jiffies + min(shl_sat(TCP_TIMEOUT_INIT, req->num_timeout), TCP_RTO_MAX);
		return nullptr;
	}

	if ((flg & TCPHDR_ACK) && !fastopen &&
	    cb->ack_seq != treq->snt_isn + 1 + tcp_s_data_size(tcp_sk(sk)))
		return sk;

	if (paws_reject || !tcp_in_window(cb->seq, cb->seg_end, treq->rcv_nxt, treq->rcv_nxt + req->rcv_wnd)) {
		if (!(flg & TCPHDR_RST))
			req->rsk_ops->send_ack(sk, skb, req);
		if (paws_reject)
			NET_INC_STATS(ns, ext_mib::PAWSEstab);
		return nullptr;
	}

	if (tmp_opt.saw_tstamp && !after(cb->seq, treq->rcv_nxt))
		req->ts_recent = tmp_opt.peer_tsval;

	if (cb->seq == treq->rcv_isn)
		flg &= (u8)~TCPHDR_SYN;

	if (flg & (TCPHDR_RST | TCPHDR_SYN)) {
		TCP_INC_STATS(ns, tcp_mib::AttemptFails);
		goto embryonic_reset;
	}
	if (!(flg & TCPHDR_ACK))
		return nullptr;

	if (tmp_opt.saw_tstamp && tmp_opt.peer_tsecr)
		treq->snt_synack = tmp_opt.peer_tsecr;
	else if (req->num_retrans)
		treq->snt_synack = 0;

	if (fastopen)
		return sk;

	if (req->num_timeout < inet_csk(sk)->icsk_accept_queue.rskq_defer_accept &&
	    cb->seg_end == treq->rcv_isn + 1) {
		inet_rsk(req)->acked = 1;
		NET_INC_STATS(ns, ext_mib::TCPDeferAcceptDrop);
		return nullptr;
	}
	{
		sock *child = inet_csk(sk)->icsk_af_ops->syn_recv_sock(sk, skb, req, nullptr);
		if (child) {
			inet_csk_reqsk_queue_unlink(sk, req, prev);
			inet_csk_reqsk_queue_removed(sk, req);
			inet_csk_reqsk_queue_add(sk, req, child);
			return child;
		}
		if (!sysctl_tcp_abort_on_overflow) {
			inet_rsk(req)->acked = 1;
			return nullptr;
		}
	}

embryonic_reset:
	if (!(flg & TCPHDR_RST))
		req->rsk_ops->send_reset(sk, skb);
	else if (fastopen) {
		reqsk_fastopen_remove(sk, req, true);
		tcp_reset(sk);
	}
	if (!fastopen) {
		inet_csk_reqsk_queue_drop(sk, req, prev);
		NET_INC_STATS(ns, ext_mib::EmbryonicRsts);
	}
	return nullptr;
}

sock *tcp_create_openreq_child(sock *sk, request_sock *req, skbuff *skb)
{
	sock *newsk = inet_csk_clone_lock(sk, req, GFP_ATOMIC);
	if (!newsk)
		return nullptr;
	const inet_request_sock *ireq = inet_rsk(req);
	tcp_request_sock *treq = tcp_rsk(req);
	inet_connection_sock *newicsk = inet_csk(newsk);
	tcp_sock *newtp = tcp_sk(newsk);
	tcp_sock *oldtp = tcp_sk(sk);

	newtp->cookie_values = nullptr;
	if (oldtp->cookie_values) {
		auto *cv = static_cast<tcp_cookie_values *>(kmalloc(sizeof(tcp_cookie_values), GFP_ATOMIC | __GFP_ZERO));
		if (cv) {
			cv->refcount = 1;
			cv->cookie_desired = oldtp->cookie_values->cookie_desired;
			newtp->cookie_values = cv;
		}
	}

	newtp->fastpath_word = 0;
	newtp->rcv_nxt = treq->rcv_isn + 1;
	newtp->read_seq = newtp->adv_wnd_seq = treq->rcv_isn + 1;
	newtp->snd_sml = newtp->snd_una = newtp->snd_nxt = newtp->snd_up =
		treq->snt_isn + 1 + tcp_s_data_size(oldtp);
	newtp->write_seq = newtp->pushed_seq = treq->snt_isn + 1 + tcp_s_data_size(oldtp);
	skb_queue_head_init(&newtp->reader.prequeue);
	newtp->reader.task = nullptr;
	newtp->reader.memory = 0;
	newtp->reader.len = 0;
	INIT_LIST_HEAD(&newtp->tsq_node);
	skb_queue_head_init(&newtp->ooo_queue);
	newtp->snd_wl1 = treq->rcv_isn;

	newtp->srtt = 0;
	newtp->rtt_mdev = TCP_TIMEOUT_INIT;
	newicsk->icsk_rto = TCP_TIMEOUT_INIT;
	newtp->unacked_pkts = 0;
	newtp->rexmit_pkts = 0;
	newtp->sacked_pkts = 0;
	newtp->lost_pkts = 0;
	newtp->fack_pkts = 0;
	newtp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	newtp->er_enabled = sysctl_tcp_early_retrans && !sysctl_tcp_thin_dupack && sysctl_tcp_reordering == 3;
	newtp->er_delayed = 0;
	newtp->snd_cwnd = TCP_INIT_CWND;
	newtp->cwnd_acks = 0;
	newtp->frto_step = 0;
	newtp->frto_high = 0;

	if (newicsk->icsk_ca_ops != &tcp_init_congestion_ops && !try_module_get(newicsk->icsk_ca_ops->owner))
		newicsk->icsk_ca_ops = &tcp_init_congestion_ops;
	tcp_set_ca_state(newsk, TCP_RS_OPEN);
	tcp_init_xmit_timers(newsk);

	newtp->peer_opts.saw_tstamp = 0;
	newtp->peer_opts.dsack_pending = 0;
	newtp->peer_opts.sack_block_count = 0;
	newtp->urg_state = 0;
	if (sock_flag(newsk, SKF_KEEPOPEN))
		inet_csk_reset_keepalive_timer(newsk, newtp->keepalive_time ? newtp->keepalive_time
										    : (unsigned)sysctl_tcp_keepalive_time);

	newtp->peer_opts.tstamp_ok = ireq->tstamp_ok;
	newtp->peer_opts.sack_state = 0;
	if (ireq->sack_ok)
		newtp->peer_opts.sack_state = TCP_SACK_OK | (sysctl_tcp_fack ? TCP_FACK_ENABLED : 0);
	newtp->rcv_win_max = req->window_clamp;
	newtp->rcv_win_limit = req->rcv_wnd;
	newtp->rcv_wnd = req->rcv_wnd;
	newtp->peer_opts.wscale_ok = ireq->wscale_ok;
	if (ireq->wscale_ok) {
		newtp->peer_opts.snd_wscale = ireq->snd_wscale;
		newtp->peer_opts.rcv_wscale = ireq->rcv_wscale;
	} else {
		newtp->peer_opts.snd_wscale = newtp->peer_opts.rcv_wscale = 0;
		newtp->rcv_win_max = min(newtp->rcv_win_max, 65535u);
	}
	newtp->snd_wnd = (u32)ntohs(tcp_hdr(skb)->window) << newtp->peer_opts.snd_wscale;
	newtp->peer_max_wnd = newtp->snd_wnd;

	if (newtp->peer_opts.tstamp_ok) {
		newtp->peer_opts.ts_recent = req->ts_recent;
		newtp->peer_opts.ts_recent_time = get_seconds();
		newtp->expected_hdr_len = sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
	} else {
		newtp->peer_opts.ts_recent_time = 0;
		newtp->expected_hdr_len = sizeof(tcphdr);
	}
	newtp->ts_offset = 0;
	if (skb->len >= TCP_MSS_DEFAULT + newtp->expected_hdr_len)
		newicsk->icsk_ack.last_seg_size = (u16)(skb->len - newtp->expected_hdr_len);
	newtp->peer_opts.peer_mss_clamp = req->mss;
	newtp->ecn_state = ireq->ecn_ok ? TCP_ECN_OK : 0;
	newsk->fastopen_rsk = nullptr;
	newtp->syn_data_acked = 0;

	TCP_INC_STATS(sock_net(sk), tcp_mib::PassiveOpens);
	return newsk;
}

int tcp_child_process(sock *parent, sock *child, skbuff *skb)
{
	int ret = 0;
	int state = child->state;
	if (!child->owned) {
		ret = tcp_rcv_state_process(child, skb, tcp_hdr(skb), skb->len);
		if (state == TCP_SYN_RECV && child->state != state)
			parent->data_ready(parent, 0);
	} else {
		/* The owner takes it when it releases the child; the route must outlive this softirq. */
		skb_dst_keep(skb);
		sk_add_backlog(child, skb, ~0u);
	}
	sock_put(child);
	return ret;
}
