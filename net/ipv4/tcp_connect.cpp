/*
 * Segments that open a connection or carry no new data: the SYN of an
 * active open (with Fast Open data when a cookie is held), the SYN-ACK of
 * a request and of a simultaneous open, pure and delayed ACKs, FIN,
 * resets the socket sends itself, and window and keepalive probes. All
 * leave through tcp_transmit_skb.
 */
#include <net/inet_connection_sock.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/request_sock.h>
#include <net/route.h>
#include <net/tcp.h>
#include <qarno/cryptohash.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/uio.h>

/* Delayed-ACK bounds in ticks: the least estimate, and the most outside interactive mode. */
constexpr int DELACK_MIN = 40, DELACK_MAX = 200, DELACK_MAX_IDLE = 500;
/* How soon a probe held back by local congestion looks again. */
constexpr unsigned long RESOURCE_PROBE_INTERVAL = 500;

/* The segments a queued buffer counts for. */
static unsigned seg_count(const skbuff *skb) { return skb_shinfo(skb)->gso_segs; }

/* The right edge of the peer's window. */
static u32 send_window_end(const tcp_sock *tp) { return tp->snd_una + tp->snd_wnd; }

/* Queues a new buffer at the write queue's tail, as the socket calls queue data. */
static void queue_tail(sock *sk, skbuff *skb)
{
	skb_queue_tail(&sk->write_queue, skb);
	if (!sk->send_head) {
		sk->send_head = skb;
		if (!tcp_sk(sk)->highest_sacked)
			tcp_sk(sk)->highest_sacked = skb;
	}
}

/* A control segment's control area: no payload, checksum by the device, one segment. */
static void tcp_init_nondata_skb(skbuff *skb, u32 seq, u8 flags)
{
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum = 0;
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	cb->tcp_flags = flags;
	cb->sack_tags = 0;
	skb_shinfo(skb)->gso_segs = 1;
	skb_shinfo(skb)->gso_size = 0;
	skb_shinfo(skb)->gso_type = 0;
	cb->seq = seq;
	if (flags & (TCPHDR_SYN | TCPHDR_FIN))
		seq++;
	cb->seg_end = seq;
}

unsigned int tcp_route_advmss(const dst_cache_entry *dst)
{
	u32 advmss = dst_metric_raw(dst, RTAX_ADVMSS);
	return advmss ? advmss : dst->ops->default_advmss(dst);
}

/* The sequence a segment without data starts at: SND.NXT, unless that lies beyond the peer's window. */
static u32 tcp_acceptable_seq(const sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	if (!before(send_window_end(tp), tp->snd_nxt))
		return tp->snd_nxt;
	return send_window_end(tp);
}

static void tcp_connect_init(sock *sk)
{
	const dst_cache_entry *dst = sk->dst_cache;
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	tp->expected_hdr_len = sizeof(tcphdr) + (sysctl_tcp_timestamps ? TCPOLEN_TSTAMP_ALIGNED : 0);
	if (tp->peer_opts.user_mss_limit)
		tp->peer_opts.peer_mss_clamp = tp->peer_opts.user_mss_limit;
	tp->peer_max_wnd = 0;
	tcp_mtup_init(sk);
	tcp_sync_mss(sk, dst_mtu(dst));
	if (!tp->rcv_win_max)
		tp->rcv_win_max = dst_metric_raw(dst, RTAX_WINDOW);
	tp->our_mss = (u16)tcp_route_advmss(dst);
	if (tp->peer_opts.user_mss_limit && tp->peer_opts.user_mss_limit < tp->our_mss)
		tp->our_mss = tp->peer_opts.user_mss_limit;
	tcp_initialize_rcv_mss(sk);
	if (sk->userlocks & SOCK_RCVBUF_LOCK &&
	    (tp->rcv_win_max > (u32)tcp_full_space(sk) || tp->rcv_win_max == 0))
		tp->rcv_win_max = (u32)tcp_full_space(sk);

	u8 rcv_wscale;
	tcp_select_initial_window(tcp_full_space(sk),
				  tp->our_mss - (tp->peer_opts.ts_recent_time ? tp->expected_hdr_len - sizeof(tcphdr) : 0),
				  &tp->rcv_wnd, &tp->rcv_win_max, sysctl_tcp_window_scaling, &rcv_wscale,
				  dst_metric_raw(dst, RTAX_INITRWND));
	tp->peer_opts.rcv_wscale = rcv_wscale;
	tp->rcv_win_limit = tp->rcv_wnd;

	sk->err = 0;
	sock_reset_flag(sk, SKF_DONE);
	tp->snd_wnd = 0;
	tp->snd_wl1 = 0;
	tp->snd_una = tp->write_seq;
	tp->snd_sml = tp->write_seq;
	tp->snd_up = tp->write_seq;
	tp->snd_nxt = tp->write_seq;
	if (!tp->repair)
		tp->rcv_nxt = 0;
	tp->adv_wnd_seq = tp->rcv_nxt;
	tp->read_seq = tp->rcv_nxt;
	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	icsk->icsk_retransmits = 0;
	tcp_clear_retrans(tp);
}

static void tcp_connect_queue_skb(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	cb->seg_end += skb->len;
	/* Sent as it is queued: never the send head. */
	skb_queue_tail(&sk->write_queue, skb);
	sk->wmem_queued += (int)skb->mem_charge;
	sk_mem_charge(sk, (int)skb->mem_charge);
	tp->write_seq = cb->seg_end;
	tp->unacked_pkts += seg_count(skb);
}

/* 60 s doubled per recent lost Fast Open SYN; held at the largest value rather than wrapping. */
static unsigned long tcp_fastopen_backoff(int losses)
{
	u64 t = (u64)60000 * shl_sat(1u, (unsigned)losses);
	return t > 0xffffffffu ? 0xffffffffu : (unsigned long)t;
}

/* The SYN with data of a client Fast Open; on any failure a plain SYN asking for a new cookie. */
static int tcp_send_syn_data(sock *sk, skbuff *syn)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_fastopen_request *fo = tp->fastopen_req;
	int syn_loss = 0, space, err = 0;
	unsigned long last_syn_loss = 0;
	skbuff *syn_data = nullptr, *data;

	tp->peer_opts.peer_mss_clamp = tp->our_mss;
	tcp_fastopen_cache_get(sk, &tp->peer_opts.peer_mss_clamp, &fo->cookie, &syn_loss, &last_syn_loss);
	int room;
	if (syn_loss > 1 && time_before(jiffies, last_syn_loss + tcp_fastopen_backoff(syn_loss))) {
		fo->cookie.len = -1;
		goto fallback;
	}
	if (sysctl_tcp_fastopen & TFO_CLIENT_NO_COOKIE)
		fo->cookie.len = -1;
	else if (fo->cookie.len <= 0)
		goto fallback;

	if (tp->peer_opts.user_mss_limit && tp->peer_opts.user_mss_limit < tp->peer_opts.peer_mss_clamp)
		tp->peer_opts.peer_mss_clamp = tp->peer_opts.user_mss_limit;
	/* The MSS of the path before options and the time stamp, less the option room. */
	room = (int)inet_csk(sk)->icsk_pmtu_cookie - inet_csk(sk)->icsk_af_ops->net_header_len - (int)sizeof(tcphdr);
	if (room > tp->peer_opts.peer_mss_clamp)
		room = tp->peer_opts.peer_mss_clamp;
	room -= inet_csk(sk)->icsk_ext_hdr_len;
	if (room < 48)
		room = 48;
	space = room - (int)MAX_TCP_OPTION_SPACE;

	syn_data = skb_copy_expand(syn, (int)skb_headroom(syn), space, sk->alloc_flags);
	if (!syn_data)
		goto fallback;
	{
		/* As much of the message as fits; all of it releases the message from the connect wait. */
		size_t total = iov_length(fo->data->msg_iov, fo->data->msg_iovlen);
		unsigned len = total < (size_t)space ? (unsigned)total : (unsigned)space;
		if (memcpy_fromiovecend(skb_put(syn_data, len), fo->data->msg_iov, 0, (int)len))
			goto fallback;
		if (len == total)
			fo->data = nullptr;
	}

	data = pskb_copy(syn_data, sk->alloc_flags);
	if (!data)
		goto fallback;
	TCP_SEG_CB(data)->seq++;
	TCP_SEG_CB(data)->tcp_flags = TCPHDR_ACK | TCPHDR_PSH;
	tcp_connect_queue_skb(sk, data);
	fo->copied = (u16)(data->len);

	if (tcp_transmit_skb(sk, syn_data, 0, sk->alloc_flags) == 0) {
		tp->syn_data = (fo->copied > 0);
		NET_INC_STATS(sock_net(sk), ext_mib::TCPFastOpenActive);
		goto done;
	}
	/* The send took the SYN with data; the data-only copy stays queued for retransmission. */
	syn_data = nullptr;

fallback:
	if (fo->cookie.len > 0)
		fo->cookie.len = 0;
	err = tcp_transmit_skb(sk, syn, 1, sk->alloc_flags);
	if (err)
		tp->syn_fastopen = 0;
	kfree_skb(syn_data);
done:
	fo->cookie.len = -1;
	return err;
}

int tcp_connect(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_connect_init(sk);
	if (tp->repair) {
		tcp_finish_connect(sk, nullptr);
		return 0;
	}
	skbuff *buff = alloc_skb_fclone(MAX_TCP_HEADER + 15, sk->alloc_flags);
	if (!buff)
		return -ENOBUFS;
	skb_reserve(buff, MAX_TCP_HEADER);
	tcp_init_nondata_skb(buff, tp->write_seq++, TCPHDR_SYN);
	tp->first_rexmit_time = TCP_SEG_CB(buff)->sent_time = tcp_time_stamp();
	tcp_connect_queue_skb(sk, buff);
	tp->ecn_state = 0;
	if (sock_net(sk)->ipv4.sysctl_tcp_ecn == 1) {
		TCP_SEG_CB(buff)->tcp_flags |= TCPHDR_ECE | TCPHDR_CWR;
		tp->ecn_state = TCP_ECN_OK;
	}

	int err = tp->fastopen_req ? tcp_send_syn_data(sk, buff) : tcp_transmit_skb(sk, buff, 1, sk->alloc_flags);
	if (err == -ECONNREFUSED)
		return err;

	tp->snd_nxt = tp->write_seq;
	tp->pushed_seq = tp->write_seq;
	TCP_INC_STATS(sock_net(sk), tcp_mib::ActiveOpens);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
	return 0;
}

/* The options of a request's SYN-ACK in 40 bytes: their length. */
static unsigned tcp_synack_options(const inet_request_sock *ireq, unsigned mss, const skbuff *skb,
				   tcp_out_options *opts, tcp_request_values *rvp, tcp_fastopen_cookie *foc)
{
	unsigned remaining = MAX_TCP_OPTION_SPACE;
	opts->mss = (u16)mss;
	remaining -= TCPOLEN_MSS_ALIGNED;
	if (ireq->wscale_ok) {
		opts->ws = ireq->rcv_wscale;
		opts->options |= OPTION_WSCALE;
		remaining -= TCPOLEN_WSCALE_ALIGNED;
	}
	if (ireq->tstamp_ok) {
		opts->options |= OPTION_TS;
		opts->tsval = TCP_SEG_CB(skb)->sent_time;
		opts->tsecr = ireq->req.ts_recent;
		remaining -= TCPOLEN_TSTAMP_ALIGNED;
	}
	if (ireq->sack_ok) {
		opts->options |= OPTION_SACK_ADVERTISE;
		if (!ireq->tstamp_ok)
			remaining -= TCPOLEN_SACKPERM_ALIGNED;
	}
	if (foc) {
		unsigned need = (TCPOLEN_EXP_FASTOPEN_BASE + foc->len + 3) & ~3u;
		if (remaining >= need) {
			opts->options |= OPTION_FAST_OPEN_COOKIE;
			opts->fastopen_cookie = foc;
			remaining -= need;
		}
	}
	/* A responder cookie answers an initiator's, when the room is left for it. */
	if (rvp && ireq->tstamp_ok && rvp->cookie_plus > TCPOLEN_COOKIE_BASE && !rvp->cookie_out_never) {
		unsigned need = rvp->cookie_plus;
		if (need & 2)
			need += 2;
		if (remaining >= need) {
			opts->options |= OPTION_COOKIE_EXTENSION;
			opts->hash_size = (u8)(rvp->cookie_plus - TCPOLEN_COOKIE_BASE);
			remaining -= need;
		} else {
			rvp->cookie_out_never = 1;
		}
	}
	return MAX_TCP_OPTION_SPACE - remaining;
}

skbuff *tcp_make_synack(sock *sk, dst_cache_entry *dst, request_sock *req, tcp_request_values *rvp,
			tcp_fastopen_cookie *foc)
{
	inet_request_sock *ireq = inet_rsk(req);
	tcp_sock *tp = tcp_sk(sk);
	tcp_cookie_values *cvp = tp->cookie_values;
	unsigned s_data_desired = cvp && cvp->s_data_constant ? cvp->s_data_desired : 0;
	skbuff *skb = alloc_skb(MAX_TCP_HEADER + 15 + s_data_desired, GFP_ATOMIC | (sk->alloc_flags & __GFP_MEMALLOC));
	if (!skb) {
		dst_release(dst);
		return nullptr;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	skb_dst_set(skb, dst);

	u16 mss = (u16)tcp_route_advmss(dst);
	if (tp->peer_opts.user_mss_limit && tp->peer_opts.user_mss_limit < mss)
		mss = tp->peer_opts.user_mss_limit;

	if (req->rcv_wnd == 0) {
		req->window_clamp = tp->rcv_win_max ? tp->rcv_win_max : dst_metric_raw(dst, RTAX_WINDOW);
		if (sk->userlocks & SOCK_RCVBUF_LOCK &&
		    (req->window_clamp > (u32)tcp_full_space(sk) || req->window_clamp == 0))
			req->window_clamp = (u32)tcp_full_space(sk);
		u8 rcv_wscale;
		tcp_select_initial_window(tcp_full_space(sk), mss - (ireq->tstamp_ok ? TCPOLEN_TSTAMP_ALIGNED : 0),
					  &req->rcv_wnd, &req->window_clamp, ireq->wscale_ok, &rcv_wscale,
					  dst_metric_raw(dst, RTAX_INITRWND));
		ireq->rcv_wscale = rcv_wscale;
	}

	u32 sent_time = req->cookie_ts ? cookie_init_timestamp(req) : tcp_time_stamp();
	TCP_SEG_CB(skb)->sent_time = sent_time;

	tcp_out_options opts = {};
	unsigned tcp_header_size = tcp_synack_options(ireq, mss, skb, &opts, rvp, foc) + sizeof(tcphdr);

	skb_push(skb, tcp_header_size);
	skb_reset_transport_header(skb);
	tcphdr *th = tcp_hdr(skb);
	memset(th, 0, sizeof(tcphdr));
	th->syn = 1;
	th->ack = 1;
	if (ireq->ecn_ok)
		th->ece = 1;
	th->source = ireq->loc_port;
	th->dest = ireq->rmt_port;
	tcp_init_nondata_skb(skb, tcp_rsk(req)->snt_isn, TCPHDR_SYN | TCPHDR_ACK);
	TCP_SEG_CB(skb)->sent_time = sent_time;
	if (opts.options & OPTION_COOKIE_EXTENSION) {
		if (s_data_desired) {
			memcpy(skb_put(skb, s_data_desired), cvp->s_data_payload, s_data_desired);
			TCP_SEG_CB(skb)->seg_end += s_data_desired;
		}
		if (opts.hash_size > 0) {
			/* The responder cookie: the secret's message words salted with this exchange, compressed once. */
			u32 workspace[SHA_WORKSPACE_WORDS];
			u32 *mess = &rvp->cookie_bakery[TCP_COOKIE_DIGEST_WORDS];
			u32 *tail = &mess[TCP_COOKIE_MESSAGE_WORDS - 1];
			*tail-- ^= opts.tsval;
			*tail-- ^= tcp_rsk(req)->rcv_isn + 1;
			*tail-- ^= TCP_SEG_CB(skb)->seq + 1;
			*tail-- ^= ((u32)th->dest << 16) | (u32)th->source;
			*tail-- ^= (u32)(unsigned long)cvp;
			sha_transform(rvp->cookie_bakery, mess, workspace);
			opts.hash_location = reinterpret_cast<u8 *>(rvp->cookie_bakery);
		}
	}
	th->seq = htonl(TCP_SEG_CB(skb)->seq);
	th->ack_seq = htonl(tcp_rsk(req)->rcv_nxt);
	/* A SYN-ACK's window is never scaled. */
	th->window = htons((u16)min(req->rcv_wnd, 65535u));
	tcp_options_write(reinterpret_cast<__be32 *>(th + 1), tp, &opts);
	th->doff = (u8)(tcp_header_size >> 2);
	TCP_INC_STATS(sock_net(sk), tcp_mib::OutSegs);
	return skb;
}

int tcp_send_synack(sock *sk)
{
	skbuff *skb = tcp_write_queue_head(sk);
	if (!skb || !(TCP_SEG_CB(skb)->tcp_flags & TCPHDR_SYN))
		return -EFAULT;
	if (!(TCP_SEG_CB(skb)->tcp_flags & TCPHDR_ACK)) {
		if (skb_cloned(skb)) {
			skbuff *nskb = skb_copy(skb, GFP_ATOMIC);
			if (!nskb)
				return -ENOMEM;
			skb_unlink(skb, &sk->write_queue);
			skb_queue_head(&sk->write_queue, nskb);
			if (sk->send_head == skb)
				sk->send_head = nskb;
			sk->wmem_queued -= (int)skb->mem_charge;
			sk_mem_uncharge(sk, (int)skb->mem_charge);
			kfree_skb(skb);
			sk->wmem_queued += (int)nskb->mem_charge;
			sk_mem_charge(sk, (int)nskb->mem_charge);
			skb = nskb;
		}
		TCP_SEG_CB(skb)->tcp_flags |= TCPHDR_ACK;
		TCP_SEG_CB(skb)->tcp_flags &= (u8)~TCPHDR_CWR;
		if (!(tcp_sk(sk)->ecn_state & TCP_ECN_OK))
			TCP_SEG_CB(skb)->tcp_flags &= (u8)~TCPHDR_ECE;
	}
	TCP_SEG_CB(skb)->sent_time = tcp_time_stamp();
	return tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
}

void tcp_send_delayed_ack(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	int ato = (int)icsk->icsk_ack.ato;
	if (ato > DELACK_MIN) {
		const tcp_sock *tp = tcp_sk(sk);
		int max_ato = DELACK_MAX_IDLE;
		if (icsk->icsk_ack.pingpong || (icsk->icsk_ack.pending & ICSK_ACK_PUSHED))
			max_ato = DELACK_MAX;
		if (tp->srtt) {
			int rtt = max((int)(tp->srtt >> 3), DELACK_MIN);
			if (rtt < max_ato)
				max_ato = rtt;
		}
		ato = min(ato, max_ato);
	}
	unsigned long timeout = jiffies + (unsigned long)ato;
	if (icsk->icsk_ack.pending & ICSK_ACK_TIMER) {
		if (icsk->icsk_ack.blocked || time_before_eq(icsk->icsk_ack.timeout, jiffies + (ato >> 2))) {
			tcp_send_ack(sk);
			return;
		}
		if (!time_before(timeout, icsk->icsk_ack.timeout))
			timeout = icsk->icsk_ack.timeout;
	}
	icsk->icsk_ack.pending |= ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	icsk->icsk_ack.timeout = timeout;
	sk_reset_timer(sk, &icsk->icsk_delack_timer, timeout);
}

void tcp_send_ack(sock *sk)
{
	if (sk->state == TCP_CLOSE)
		return;
	skbuff *buff = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC | (sk->alloc_flags & __GFP_MEMALLOC));
	if (!buff) {
		/* Sent later from the delayed-ACK timer rather than lost. */
		inet_csk_schedule_ack(sk);
		inet_csk(sk)->icsk_ack.ato = DELACK_MIN;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, DELACK_MAX, TCP_RTO_MAX);
		return;
	}
	skb_reserve(buff, MAX_TCP_HEADER);
	tcp_init_nondata_skb(buff, tcp_acceptable_seq(sk), TCPHDR_ACK);
	TCP_SEG_CB(buff)->sent_time = tcp_time_stamp();
	tcp_transmit_skb(sk, buff, 0, GFP_ATOMIC | (sk->alloc_flags & __GFP_MEMALLOC));
}

void tcp_send_fin(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	skbuff *skb = tcp_write_queue_tail(sk);
	unsigned mss_now = tcp_current_mss(sk);
	if (tcp_send_head(sk)) {
		TCP_SEG_CB(skb)->tcp_flags |= TCPHDR_FIN;
		TCP_SEG_CB(skb)->seg_end++;
		tp->write_seq++;
	} else {
		/* A FIN must not be lost for want of memory: keep trying. */
		for (;;) {
			skb = alloc_skb_fclone(MAX_TCP_HEADER, sk->alloc_flags);
			if (skb)
				break;
			yield();
		}
		skb_reserve(skb, MAX_TCP_HEADER);
		tcp_init_nondata_skb(skb, tp->write_seq, TCPHDR_ACK | TCPHDR_FIN);
		queue_tail(sk, skb);
		sk->wmem_queued += (int)skb->mem_charge;
		sk_mem_charge(sk, (int)skb->mem_charge);
		tp->write_seq = TCP_SEG_CB(skb)->seg_end;
	}
	__tcp_push_pending_frames(sk, mss_now, TCP_NAGLE_OFF);
}

void tcp_send_active_reset(sock *sk, gfp_t priority)
{
	net *ns = sock_net(sk);
	skbuff *skb = alloc_skb(MAX_TCP_HEADER, priority);
	if (!skb) {
		NET_INC_STATS(ns, ext_mib::TCPAbortFailed);
		return;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	tcp_init_nondata_skb(skb, tcp_acceptable_seq(sk), TCPHDR_ACK | TCPHDR_RST);
	TCP_SEG_CB(skb)->sent_time = tcp_time_stamp();
	if (tcp_transmit_skb(sk, skb, 0, priority))
		NET_INC_STATS(ns, ext_mib::TCPAbortFailed);
	TCP_INC_STATS(ns, tcp_mib::OutRsts);
}

/* An ACK the peer must answer: one byte behind SND.UNA, or at SND.UNA to carry the urgent pointer. */
static int tcp_xmit_probe_skb(sock *sk, int urgent)
{
	tcp_sock *tp = tcp_sk(sk);
	skbuff *skb = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC | (sk->alloc_flags & __GFP_MEMALLOC));
	if (!skb)
		return -1;
	skb_reserve(skb, MAX_TCP_HEADER);
	tcp_init_nondata_skb(skb, tp->snd_una - !urgent, TCPHDR_ACK);
	TCP_SEG_CB(skb)->sent_time = tcp_time_stamp();
	return tcp_transmit_skb(sk, skb, 0, GFP_ATOMIC);
}

int tcp_send_window_probe(sock *sk)
{
	if (sk->state == TCP_ESTABLISHED) {
		tcp_sock *tp = tcp_sk(sk);
		tp->snd_wl1 = tp->rcv_nxt - 1;
		tp->snd_nxt = tp->write_seq;
		return tcp_xmit_probe_skb(sk, 0);
	}
	return 0;
}

int tcp_write_wakeup(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (sk->state == TCP_CLOSE)
		return -1;
	skbuff *skb = tcp_send_head(sk);
	if (skb && before(TCP_SEG_CB(skb)->seq, send_window_end(tp))) {
		unsigned mss = tcp_current_mss(sk);
		unsigned seg_size = send_window_end(tp) - TCP_SEG_CB(skb)->seq;
		if (before(tp->pushed_seq, TCP_SEG_CB(skb)->seg_end))
			tp->pushed_seq = TCP_SEG_CB(skb)->seg_end;
		if (seg_size < TCP_SEG_CB(skb)->seg_end - TCP_SEG_CB(skb)->seq || skb->len > mss) {
			seg_size = min(seg_size, mss);
			TCP_SEG_CB(skb)->tcp_flags |= TCPHDR_PSH;
			if (tcp_fragment(sk, skb, seg_size, mss))
				return -1;
		} else if (!seg_count(skb)) {
			tcp_set_skb_tso_segs(sk, skb, mss);
		}
		TCP_SEG_CB(skb)->tcp_flags |= TCPHDR_PSH;
		TCP_SEG_CB(skb)->sent_time = tcp_time_stamp();
		int err = tcp_transmit_skb(sk, skb, 1, GFP_ATOMIC);
		if (!err)
			tcp_event_new_data_sent(sk, skb);
		return err;
	}
	if (between(tp->snd_up, tp->snd_una + 1, tp->snd_una + 0xFFFF))
		tcp_xmit_probe_skb(sk, 1);
	return tcp_xmit_probe_skb(sk, 0);
}

void tcp_send_probe0(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	int err = tcp_write_wakeup(sk);
	if (tp->unacked_pkts || !tcp_send_head(sk)) {
		icsk->icsk_probes_out = 0;
		icsk->icsk_backoff = 0;
		return;
	}
	unsigned long when = shl_sat(icsk->icsk_rto, icsk->icsk_backoff);
	if (err <= 0) {
		if (icsk->icsk_backoff < sysctl_tcp_retries2)
			icsk->icsk_backoff++;
		icsk->icsk_probes_out++;
		when = shl_sat(icsk->icsk_rto, icsk->icsk_backoff);
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, min(when, (unsigned long)TCP_RTO_MAX), TCP_RTO_MAX);
	} else {
		/* Local congestion: the device queue will drain soon, so look again within half a second. */
		if (!icsk->icsk_probes_out)
			icsk->icsk_probes_out = 1;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, min(when, (unsigned long)RESOURCE_PROBE_INTERVAL),
					  TCP_RTO_MAX);
	}
}
