/*
 * A listener's answer to a SYN: a request in the SYN table (or a SYN
 * cookie, or a child made at once for Fast Open data), the SYN-ACK it
 * sends and resends, the ACKs it gives segments that hit a request, and
 * the child socket made when the handshake completes.
 *
 * Runs in NET_RX with the listener held (or from its backlog).
 */
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/request_sock.h>
#include <net/route.h>
#include <net/secure_seq.h>
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <net/inet_timewait_sock.h>

/* A send that the device queue took with a congestion notice still counts as sent. */
static int xmit_result(int err) { return err == NET_XMIT_CN ? 0 : err; }

request_sock *tcp_reqsk_alloc()
{
	auto *req = static_cast<request_sock *>(kmem_cache_alloc(tcp_request_sock_ops.slab, GFP_ATOMIC));
	if (req) {
		memset(req, 0, sizeof(tcp_request_sock));
		req->rsk_ops = &tcp_request_sock_ops;
	}
	return req;
}

/* What a SYN's options and header give a new request. */
static void tcp_openreq_init(request_sock *req, const tcp_peer_opts *rx_opt, skbuff *skb)
{
	inet_request_sock *ireq = inet_rsk(req);
	req->rcv_wnd = 0;
	req->cookie_ts = 0;
	tcp_rsk(req)->rcv_isn = TCP_SEG_CB(skb)->seq;
	tcp_rsk(req)->rcv_nxt = TCP_SEG_CB(skb)->seq + 1;
	tcp_rsk(req)->snt_synack = 0;
	req->mss = rx_opt->peer_mss_clamp;
	req->ts_recent = rx_opt->saw_tstamp ? rx_opt->peer_tsval : 0;
	ireq->tstamp_ok = rx_opt->tstamp_ok;
	ireq->sack_ok = (rx_opt->sack_state & TCP_SACK_OK) != 0;
	ireq->snd_wscale = rx_opt->snd_wscale;
	ireq->wscale_ok = rx_opt->wscale_ok;
	ireq->acked = 0;
	ireq->ecn_ok = 0;
	ireq->rmt_port = tcp_hdr(skb)->source;
	ireq->loc_port = tcp_hdr(skb)->dest;
}

/* ECN for a request: asked for by ECE and CWR on a SYN whose IP header is not itself ECN-capable. */
static void tcp_ecn_create_request(request_sock *req, const skbuff *skb, const net *ns)
{
	const tcphdr *th = tcp_hdr(skb);
	if (ns->ipv4.sysctl_tcp_ecn && th->ece && th->cwr && !(ip_hdr(skb)->tos & 3))
		inet_rsk(req)->ecn_ok = 1;
}

void tcp_clear_options(tcp_peer_opts *rx_opt)
{
	rx_opt->tstamp_ok = rx_opt->sack_state = 0;
	rx_opt->wscale_ok = rx_opt->snd_wscale = 0;
	rx_opt->cookie_opt_len = 0;
}

/* Room for a copy of the SYN's options echoed back. */
ip_options_rec *tcp_v4_save_options(skbuff *skb)
{
	const ip_options *opt = &IPCB(skb)->opt;
	if (!opt->optlen)
		return nullptr;
	auto *dopt = static_cast<ip_options_rec *>(kmalloc(sizeof(ip_options_rec) + opt->optlen, GFP_ATOMIC));
	if (dopt && ip_options_echo(&dopt->opt, skb)) {
		kfree(dopt);
		dopt = nullptr;
	}
	return dopt;
}

void tcp_v4_reqsk_destructor(request_sock *req) { kfree(inet_rsk(req)->opt); }

int tcp_syn_flood_action(sock *sk, const skbuff *skb, const char *proto)
{
	net *ns = sock_net(sk);
	const char *msg = "Dropping request";
	int want_cookie = 0;
	if (sysctl_tcp_syncookies) {
		msg = "Sending cookies";
		want_cookie = 1;
		NET_INC_STATS(ns, ext_mib::TCPReqQFullDoCookies);
	} else {
		NET_INC_STATS(ns, ext_mib::TCPReqQFullDrop);
	}
	syn_table *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	if (!lopt->synflood_warned) {
		lopt->synflood_warned = 1;
		printk(KERN_INFO "TCP: %s: Possible SYN flooding on port %d. %s.  Check SNMP counters.\n", proto,
		       ntohs(tcp_hdr(skb)->dest), msg);
	}
	return want_cookie;
}

/* Sends a request's SYN-ACK on dst (taken over): 0, or the send's error. */
static int tcp_v4_send_synack(sock *sk, dst_cache_entry *dst, request_sock *req, u16 queue_mapping,
			      tcp_fastopen_cookie *foc)
{
	const inet_request_sock *ireq = inet_rsk(req);
	ipv4_flow_key fl4;
	if (!dst) {
		dst = inet_csk_route_req(sk, &fl4, req);
		if (!dst)
			return -1;
	}
	skbuff *skb = tcp_make_synack(sk, dst, req, nullptr, foc);
	if (!skb)
		return -1;
	__tcp_v4_send_check(skb, ireq->loc_addr, ireq->rmt_addr);
	skb->queue_mapping = queue_mapping;
	int err = xmit_result(ip_build_and_send_pkt(skb, sk, ireq->loc_addr, ireq->rmt_addr, ireq->opt));
	return err;
}

int tcp_v4_rtx_synack(sock *sk, request_sock *req)
{
	int res = tcp_v4_send_synack(sk, nullptr, req, 0, nullptr);
	if (!res) {
		TCP_INC_STATS(sock_net(sk), tcp_mib::RetransSegs);
		if (!tcp_rsk(req)->snt_synack)
			tcp_rsk(req)->snt_synack = tcp_time_stamp();
	}
	return res;
}

void tcp_v4_reqsk_send_ack(sock *sk, skbuff *skb, request_sock *req)
{
	/* A Fast Open child answers from its own send sequence; the listener from the request's. */
	u32 seq = sk->state == TCP_LISTEN ? tcp_rsk(req)->snt_isn + 1 : tcp_sk(sk)->snd_nxt;
	tcp_v4_send_ack(skb, seq, tcp_rsk(req)->rcv_nxt, req->rcv_wnd, tcp_time_stamp(), req->ts_recent, 0,
			inet_rsk(req)->no_srccheck ? IP_REPLY_ARG_NOSRCCHECK : 0, ip_hdr(skb)->tos);
}

request_sock_ops tcp_request_sock_ops = {
	.family = PF_INET,
	.obj_size = sizeof(tcp_request_sock),
	.rtx_syn_ack = tcp_v4_rtx_synack,
	.send_ack = tcp_v4_reqsk_send_ack,
	.send_reset = tcp_v4_send_reset,
	.destructor = tcp_v4_reqsk_destructor,
	.syn_ack_timeout = tcp_syn_ack_timeout,
};

/* Whether a SYN may carry its data into a child at once; foc gets the cookie to echo. */
static bool tcp_fastopen_check(sock *sk, skbuff *skb, request_sock *req, tcp_fastopen_cookie *foc,
			       tcp_fastopen_cookie *valid_foc)
{
	bool skip_cookie = false;
	net *ns = sock_net(sk);
	if (foc->len < 0) {
		if ((sysctl_tcp_fastopen & TFO_SERVER_ALWAYS) ||
		    ((sysctl_tcp_fastopen & TFO_SERVER_COOKIE_NOT_REQD) &&
		     TCP_SEG_CB(skb)->seg_end != TCP_SEG_CB(skb)->seq + 1))
			skip_cookie = true;
		else
			return false;
	}
	NET_INC_STATS(ns, ext_mib::TCPFastOpenPassive);
	fastopen_queue *fastopenq = inet_csk(sk)->icsk_accept_queue.fastopenq;
	if (!(sysctl_tcp_fastopen & TFO_SERVER_ENABLE) || !fastopenq || fastopenq->max_qlen == 0)
		return false;
	if (fastopenq->qlen >= fastopenq->max_qlen) {
		request_sock *req1 = fastopenq->rskq_rst_head;
		if (!req1 || time_after(req1->expires, jiffies)) {
			NET_INC_STATS(ns, ext_mib::TCPFastOpenListenOverflow);
			foc->len = -1;
			return false;
		}
		fastopenq->rskq_rst_head = req1->dl_next;
		fastopenq->qlen--;
		reqsk_free(req1);
	}
	if (skip_cookie) {
		tcp_rsk(req)->rcv_nxt = TCP_SEG_CB(skb)->seg_end;
		return true;
	}
	if (foc->len == TCP_FASTOPEN_COOKIE_SIZE) {
		if (!(sysctl_tcp_fastopen & TFO_SERVER_COOKIE_NOT_CHKED)) {
			tcp_fastopen_cookie_gen(ip_hdr(skb)->saddr, valid_foc);
			if (valid_foc->len != TCP_FASTOPEN_COOKIE_SIZE ||
			    memcmp(foc->val, valid_foc->val, TCP_FASTOPEN_COOKIE_SIZE) != 0)
				return false;
			valid_foc->len = -1;
		}
		tcp_rsk(req)->rcv_nxt = TCP_SEG_CB(skb)->seg_end;
		return true;
	}
	if (foc->len == 0) {
		tcp_fastopen_cookie_gen(ip_hdr(skb)->saddr, valid_foc);
		NET_INC_STATS(ns, ext_mib::TCPFastOpenCookieReqd);
	} else {
		tcp_fastopen_cookie_gen(ip_hdr(skb)->saddr, valid_foc);
	}
	return false;
}

/* The Fast Open child, made before the handshake ends, with the SYN's data queued: 0, or -1 to drop. */
static int tcp_v4_conn_req_fastopen(sock *sk, skbuff *skb, skbuff *skb_synack, request_sock *req)
{
	tcp_sock *tp = tcp_sk(sk);
	listen_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	const inet_request_sock *ireq = inet_rsk(req);
	req->num_retrans = 0;
	req->num_timeout = 0;
	req->child = nullptr;
	sock *child = inet_csk(sk)->icsk_af_ops->syn_recv_sock(sk, skb, req, nullptr);
	if (!child) {
		NET_INC_STATS(sock_net(sk), ext_mib::TCPFastOpenPassiveFail);
		kfree_skb(skb_synack);
		return -1;
	}
	int err = xmit_result(ip_build_and_send_pkt(skb_synack, sk, ireq->loc_addr, ireq->rmt_addr, ireq->opt));
	if (!err)
		tcp_rsk(req)->snt_synack = tcp_time_stamp();
	queue->fastopenq->qlen++;

	tcp_sock *ctp = tcp_sk(child);
	child->fastopen_rsk = req;
	sock_hold(sk);
	req->listener = sk;
	ctp->snd_wnd = ntohs(tcp_hdr(skb)->window);
	inet_csk_reset_xmit_timer(child, ICSK_TIME_RETRANS, TCP_TIMEOUT_INIT, TCP_RTO_MAX);
	inet_csk_reqsk_queue_add(sk, req, child);

	inet_csk(child)->icsk_af_ops->rebuild_header(child);
	tcp_init_congestion_control(child);
	tcp_mtup_init(child);
	tcp_init_buffer_space(child);
	tcp_init_metrics(child);

	ctp->rcv_nxt = TCP_SEG_CB(skb)->seg_end;
	if (TCP_SEG_CB(skb)->seg_end != TCP_SEG_CB(skb)->seq + 1) {
		skbuff *data = skb_get(skb);
		skb_dst_drop(data);
		skb_pull(data, tcp_hdr(data)->doff * 4u);
		skb_set_owner_r(data, child);
		__skb_queue_tail(&child->receive_queue, data);
		ctp->syn_data_acked = 1;
	}
	sk->data_ready(sk, 0);
	sock_put(child);
	WARN_ON(!req->child);
	(void)tp;
	return 0;
}

int tcp_v4_conn_request(sock *sk, skbuff *skb)
{
	tcp_peer_opts tmp_opt = {};
	tcp_sock *tp = tcp_sk(sk);
	net *ns = sock_net(sk);
	__be32 saddr = ip_hdr(skb)->saddr, daddr = ip_hdr(skb)->daddr;
	u32 isn = TCP_SEG_CB(skb)->sent_time;
	bool want_cookie = false;
	tcp_fastopen_cookie foc = {.len = -1};
	tcp_fastopen_cookie valid_foc = {.len = -1};
	tcp_request_values rv = {};
	const u8 *hash_location = nullptr;
	bool do_fastopen = false;
	dst_cache_entry *dst = nullptr;
	ipv4_flow_key fl4;
	skbuff *skb_synack;

	if (skb_rtable(skb)->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST))
		goto drop;
	if (inet_csk_reqsk_queue_is_full(sk) && !isn) {
		want_cookie = tcp_syn_flood_action(sk, skb, "TCP");
		if (!want_cookie)
			goto drop;
	}
	if (sk_acceptq_is_full(sk) && inet_csk_reqsk_queue_young(sk) > 1) {
		NET_INC_STATS(ns, ext_mib::ListenOverflows);
		goto drop;
	}
	{
		request_sock *req = tcp_reqsk_alloc();
		if (!req)
			goto drop;
		inet_request_sock *ireq = inet_rsk(req);

		tcp_clear_options(&tmp_opt);
		tmp_opt.peer_mss_clamp = TCP_MSS_DEFAULT;
		tmp_opt.user_mss_limit = tp->peer_opts.user_mss_limit;
		tcp_parse_options(skb, &tmp_opt, &hash_location, 0, want_cookie ? nullptr : &foc);

		if (tmp_opt.cookie_opt_len > TCPOLEN_COOKIE_BASE && tmp_opt.saw_tstamp && !tp->peer_opts.cookie_out_never &&
		    (sysctl_tcp_cookie_size > 0 || (tp->cookie_values && tp->cookie_values->cookie_desired > 0))) {
			/* The secret, salted with both addresses and the initiator's cookie. */
			if (tcp_cookie_generator(rv.cookie_bakery) != 0)
				goto drop_and_free;
			u32 *mess = &rv.cookie_bakery[TCP_COOKIE_DIGEST_WORDS];
			*mess++ ^= (u32)daddr;
			*mess++ ^= (u32)saddr;
			u8 *c = reinterpret_cast<u8 *>(mess);
			for (int l = tmp_opt.cookie_opt_len - TCPOLEN_COOKIE_BASE; l > 0; l--)
				*c++ ^= *hash_location++;
			want_cookie = false;
			rv.cookie_out_never = 0;
			rv.cookie_plus = tmp_opt.cookie_opt_len;
		} else if (!tp->peer_opts.cookie_in_always) {
			rv.cookie_out_never = 1;
			rv.cookie_plus = 0;
		} else {
			goto drop_and_free;
		}
		rv.cookie_in_always = tp->peer_opts.cookie_in_always;

		if (want_cookie && !tmp_opt.saw_tstamp)
			tcp_clear_options(&tmp_opt);
		tmp_opt.tstamp_ok = tmp_opt.saw_tstamp;

		tcp_openreq_init(req, &tmp_opt, skb);
		ireq->loc_addr = daddr;
		ireq->rmt_addr = saddr;
		ireq->no_srccheck = inet_sk(sk)->transparent;
		ireq->opt = tcp_v4_save_options(skb);

		if (!want_cookie || tmp_opt.tstamp_ok)
			tcp_ecn_create_request(req, skb, ns);

		if (want_cookie) {
			isn = cookie_v4_init_sequence(sk, skb, &req->mss);
			req->cookie_ts = tmp_opt.tstamp_ok;
		} else if (!isn) {
			if (tmp_opt.saw_tstamp && tcp_death_row.sysctl_tw_recycle &&
			    (dst = inet_csk_route_req(sk, &fl4, req)) != nullptr && fl4.daddr == saddr) {
				if (!tcp_peer_is_proven(req, dst, true)) {
					NET_INC_STATS(ns, ext_mib::PAWSPassive);
					goto drop_and_release;
				}
			} else if (!sysctl_tcp_syncookies &&
				   (sysctl_max_syn_backlog - inet_csk_reqsk_queue_len(sk) < (sysctl_max_syn_backlog >> 2)) &&
				   !tcp_peer_is_proven(req, dst, false)) {
				/* Under load, only peers seen before get in: their metrics prove them alive. */
				if (net_msg_warn && net_ratelimit())
					printk(KERN_DEBUG "TCP: drop open request from %pI4/%u\n", &saddr,
					       ntohs(tcp_hdr(skb)->source));
				goto drop_and_release;
			}
			isn = secure_tcp_sequence_number(daddr, saddr, tcp_hdr(skb)->dest, tcp_hdr(skb)->source);
		}
		tcp_rsk(req)->snt_isn = isn;

		if (!dst) {
			dst = inet_csk_route_req(sk, &fl4, req);
			if (!dst)
				goto drop_and_free;
		}
		do_fastopen = tcp_fastopen_check(sk, skb, req, &foc, &valid_foc);

		skb_synack = tcp_make_synack(sk, dst, req, &rv, valid_foc.len >= 0 ? &valid_foc : nullptr);
		if (!skb_synack)
			goto drop_and_free;
		__tcp_v4_send_check(skb_synack, ireq->loc_addr, ireq->rmt_addr);
		skb_synack->queue_mapping = skb->queue_mapping;

		if (!do_fastopen) {
			int err = xmit_result(
				ip_build_and_send_pkt(skb_synack, sk, ireq->loc_addr, ireq->rmt_addr, ireq->opt));
			if (err || want_cookie)
				goto drop_and_free;
			tcp_rsk(req)->snt_synack = tcp_time_stamp();
			req->listener = nullptr;
			inet_csk_reqsk_queue_hash_add(sk, req, TCP_TIMEOUT_INIT);
			if (foc.len > 0)
				NET_INC_STATS(ns, ext_mib::TCPFastOpenPassiveFail);
		} else if (tcp_v4_conn_req_fastopen(sk, skb, skb_synack, req)) {
			goto drop_and_free;
		}
		return 0;

	drop_and_release:
		dst_release(dst);
	drop_and_free:
		reqsk_free(req);
	}
drop:
	NET_INC_STATS(ns, ext_mib::ListenDrops);
	return 0;
}

sock *tcp_v4_syn_recv_sock(sock *sk, skbuff *skb, request_sock *req, dst_cache_entry *dst)
{
	net *ns = sock_net(sk);
	if (sk_acceptq_is_full(sk)) {
		NET_INC_STATS(ns, ext_mib::ListenOverflows);
		goto exit;
	}
	{
		sock *newsk = tcp_create_openreq_child(sk, req, skb);
		if (!newsk)
			goto exit;
		newsk->route_gso_type = SKB_GSO_TCPV4;
		inet_sk_rx_dst_set(newsk, skb);

		tcp_sock *newtp = tcp_sk(newsk);
		inet_sock *newinet = inet_sk(newsk);
		inet_request_sock *ireq = inet_rsk(req);
		newsk->peer_addr = ireq->rmt_addr;
		newsk->local_addr = ireq->loc_addr;
		newinet->inet_saddr = ireq->loc_addr;
		ip_options_rec *inet_opt = ireq->opt;
		newinet->inet_opt = inet_opt;
		ireq->opt = nullptr;
		newinet->mc_index = skb_rtable(skb)->rt_iif ? skb_rtable(skb)->rt_iif : skb->iif;
		newinet->mc_ttl = ip_hdr(skb)->ttl;
		newinet->rcv_tos = ip_hdr(skb)->tos;
		inet_csk(newsk)->icsk_ext_hdr_len = inet_opt ? inet_opt->opt.optlen : 0;
		newinet->inet_id = (u16)(tcp_rsk(req)->snt_isn ^ jiffies);

		if (!dst) {
			dst = inet_csk_route_child_sock(sk, newsk, req);
			if (!dst)
				goto put_and_exit;
		}
		sk_setup_caps(newsk, dst);
		tcp_mtup_init(newsk);
		tcp_sync_mss(newsk, dst_mtu(dst));
		newtp->our_mss = (u16)tcp_route_advmss(dst);
		dst = nullptr; /* the child holds it now */
		if (tcp_sk(sk)->peer_opts.user_mss_limit && tcp_sk(sk)->peer_opts.user_mss_limit < newtp->our_mss)
			newtp->our_mss = tcp_sk(sk)->peer_opts.user_mss_limit;
		tcp_initialize_rcv_mss(newsk);
		if (tcp_rsk(req)->snt_synack)
			tcp_valid_rtt_meas(newsk, tcp_time_stamp() - tcp_rsk(req)->snt_synack);
		newtp->total_rexmits = req->num_retrans;

		if (__inet_inherit_port(sk, newsk) < 0)
			goto put_and_exit;
		__inet_hash_nolisten(newsk, nullptr);
		return newsk;

	put_and_exit:
		/* Never hashed and never seen: torn down without a reset. */
		inet_csk_prepare_forced_close(newsk);
		tcp_done(newsk);
	}
exit:
	NET_INC_STATS(ns, ext_mib::ListenDrops);
	if (dst)
		dst_release(dst);
	return nullptr;
}
