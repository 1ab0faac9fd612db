/*
 * Building each TCP segment that leaves a socket: the options it carries
 * and their wire format, its header with window, urgent pointer and ECN
 * marks, the events sending it causes, and the receive window and MSS it
 * is built with. Runs under the socket lock, or with the socket locked by
 * software-interrupt code.
 */
#include <net/dst.h>
#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/route.h>
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/random.h>
#include <qarno/timekeeping.h>

int sysctl_tcp_timestamps = 1;
int sysctl_tcp_window_scaling = 1;
int sysctl_tcp_sack = 1;
int sysctl_tcp_workaround_signed_windows;
int sysctl_tcp_slow_start_after_idle = 1;
int sysctl_tcp_mtu_probing;
int sysctl_tcp_base_mss = 512;

namespace {

constexpr u32 MAX_WINDOW_SHIFT = 14;
constexpr u8 INET_ECN_MASK = 3, INET_ECN_ECT_0 = 2;

constexpr u32 RTAX_FEATURE_ALLFRAG = 0x8;

inline u32 align4(u32 x) { return (x + 3) & ~3u; }
/* x rounded up to a multiple of 2^shift. */
inline u32 align_up_shift(u32 x, unsigned int shift) { return (x + (1u << shift) - 1) & ~((1u << shift) - 1); }
/* A route whose every packet carries a fragment header (IPv6). */
inline bool dst_allfrag(const dst_cache_entry *dst) { return dst_metric_raw(dst, RTAX_FEATURES) & RTAX_FEATURE_ALLFRAG; }

inline void put_be32(__be32 *&p, u32 v) { *p++ = htonl(v); }

/* The route's advertised MSS, its default when the metric is unset. */
unsigned int dst_advmss(const dst_cache_entry *dst)
{
	unsigned int advmss = dst_metric_raw(dst, RTAX_ADVMSS);
	return advmss ? advmss : dst->ops->default_advmss(dst);
}

unsigned int tcp_syn_options(sock *sk, skbuff *skb, tcp_out_options *opts)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_cookie_values *cvp = tp->cookie_values;
	tcp_fastopen_request *fastopen = tp->fastopen_req;
	unsigned int remaining = MAX_TCP_OPTION_SPACE;

	opts->mss = tcp_advertise_mss(sk);
	remaining -= TCPOLEN_MSS_ALIGNED;

	if (sysctl_tcp_timestamps) {
		opts->options |= OPTION_TS;
		opts->tsval = TCP_SEG_CB(skb)->sent_time + tp->ts_offset;
		opts->tsecr = tp->peer_opts.ts_recent;
		remaining -= TCPOLEN_TSTAMP_ALIGNED;
	}
	if (sysctl_tcp_window_scaling) {
		opts->ws = tp->peer_opts.rcv_wscale;
		opts->options |= OPTION_WSCALE;
		remaining -= TCPOLEN_WSCALE_ALIGNED;
	}
	if (sysctl_tcp_sack) {
		opts->options |= OPTION_SACK_ADVERTISE;
		if (!(opts->options & OPTION_TS))
			remaining -= TCPOLEN_SACKPERM_ALIGNED;
	}

	if (fastopen && fastopen->cookie.len >= 0) {
		u32 need = align4(TCPOLEN_EXP_FASTOPEN_BASE + (u32)fastopen->cookie.len);
		if (remaining >= need) {
			opts->options |= OPTION_FAST_OPEN_COOKIE;
			opts->fastopen_cookie = &fastopen->cookie;
			remaining -= need;
			tp->syn_fastopen = 1;
		}
	}

	int cookie_size = cvp ? cvp->cookie_desired : 0;
	if (cvp && !cookie_size && sysctl_tcp_cookie_size > 0) {
		cookie_size = (sysctl_tcp_cookie_size + 1) & ~1;
		cookie_size = cookie_size < (int)TCP_COOKIE_MIN ? (int)TCP_COOKIE_MIN
			      : cookie_size > (int)TCP_COOKIE_MAX ? (int)TCP_COOKIE_MAX : cookie_size;
	}
	if ((opts->options & OPTION_TS) && cvp && cookie_size > 0) {
		int need = TCPOLEN_COOKIE_BASE + cookie_size;
		if ((need & 3) == 2) {
			need += 2; /* two NOPs in front */
			/* Short of room, two cookie bytes fewer save the padding as well. */
			if (need > (int)remaining) {
				cookie_size -= 2;
				need -= 4;
			}
		}
		while (need > (int)remaining && cookie_size >= (int)TCP_COOKIE_MIN) {
			cookie_size -= 4;
			need -= 4;
		}
		if (cookie_size >= (int)TCP_COOKIE_MIN && need <= (int)remaining) {
			cvp->cookie_desired = (u8)cookie_size;
			if (cvp->cookie_pair_size != cookie_size) {
				get_random_bytes(cvp->cookie_pair, cookie_size);
				cvp->cookie_pair_size = (u8)cookie_size;
			}
			opts->hash_location = cvp->cookie_pair;
			opts->hash_size = (u8)cookie_size;
			opts->options |= OPTION_COOKIE_EXTENSION;
			remaining -= (unsigned int)need;
		}
	}
	return MAX_TCP_OPTION_SPACE - remaining;
}

unsigned int tcp_established_options(sock *sk, skbuff *skb, tcp_out_options *opts)
{
	tcp_sock *tp = tcp_sk(sk);
	unsigned int size = 0;

	if (tp->peer_opts.tstamp_ok) {
		opts->options |= OPTION_TS;
		opts->tsval = (skb ? TCP_SEG_CB(skb)->sent_time : tcp_time_stamp()) + tp->ts_offset;
		opts->tsecr = tp->peer_opts.ts_recent;
		size += TCPOLEN_TSTAMP_ALIGNED;
	}
	unsigned int eff_sacks = tp->peer_opts.sack_block_count + tp->peer_opts.dsack_pending;
	if (eff_sacks) {
		unsigned int remaining = MAX_TCP_OPTION_SPACE - size;
		unsigned int room = (remaining - TCPOLEN_SACK_BASE_ALIGNED) / TCPOLEN_SACK_PERBLOCK;
		opts->num_sack_blocks = (u8)(eff_sacks < room ? eff_sacks : room);
		size += TCPOLEN_SACK_BASE_ALIGNED + opts->num_sack_blocks * TCPOLEN_SACK_PERBLOCK;
	}
	return size;
}

/* The offered window on a non-SYN segment, recorded as the socket's receive window. */
u16 tcp_select_window(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 cur_win = tcp_receive_window(tp);
	u32 new_win = __tcp_select_window(sk);

	/* Never shrink the offered window. */
	if (new_win < cur_win)
		new_win = align_up_shift(cur_win, tp->peer_opts.rcv_wscale);
	tp->rcv_wnd = new_win;
	tp->adv_wnd_seq = tp->rcv_nxt;

	if (!tp->peer_opts.rcv_wscale && sysctl_tcp_workaround_signed_windows)
		new_win = new_win < 32767u ? new_win : 32767u;
	else
		new_win = new_win < (65535u << tp->peer_opts.rcv_wscale) ? new_win : 65535u << tp->peer_opts.rcv_wscale;
	new_win >>= tp->peer_opts.rcv_wscale;

	if (new_win == 0)
		tp->fastpath_word = 0;
	return (u16)new_win;
}

void tcp_ecn_send(sock *sk, skbuff *skb, unsigned int tcp_header_len)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!(tp->ecn_state & TCP_ECN_OK))
		return;
	if (skb->len != tcp_header_len && !before(TCP_SEG_CB(skb)->seq, tp->snd_nxt)) {
		inet_sk(sk)->tos = (u8)((inet_sk(sk)->tos & ~INET_ECN_MASK) | INET_ECN_ECT_0);
		if (tp->ecn_state & TCP_ECN_QUEUE_CWR) {
			tp->ecn_state &= (u8)~TCP_ECN_QUEUE_CWR;
			tcp_hdr(skb)->cwr = 1;
			skb_shinfo(skb)->gso_type |= SKB_GSO_TCP_ECN;
		}
	} else {
		inet_sk(sk)->tos &= (u8)~INET_ECN_MASK;
	}
	if (tp->ecn_state & TCP_ECN_DEMAND_CWR)
		tcp_hdr(skb)->ece = 1;
}

/* An ACK went out: quick ACKs owed count down, and no ACK is pending any more. */
void tcp_event_ack_sent(sock *sk, unsigned int pkts)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->icsk_ack.quick) {
		if (pkts >= icsk->icsk_ack.quick) {
			icsk->icsk_ack.quick = 0;
			icsk->icsk_ack.ato = TCP_ATO_MIN;
		} else {
			icsk->icsk_ack.quick = (u8)(icsk->icsk_ack.quick - pkts);
		}
	}
	icsk->icsk_ack.pending = 0;
	icsk->icsk_ack.blocked = 0;
}

/* After more than an RTO of idleness the window starts again from the initial one. */
void tcp_cwnd_restart(sock *sk, const dst_cache_entry *dst)
{
	tcp_sock *tp = tcp_sk(sk);
	s32 delta = (s32)(tcp_time_stamp() - tp->lsndtime);
	u32 restart_cwnd = tcp_init_cwnd(tp, dst);
	u32 cwnd = tp->snd_cwnd;

	tcp_ca_event(sk, CA_EV_CWND_RESTART);
	tp->snd_ssthresh = tcp_current_ssthresh(sk);
	restart_cwnd = restart_cwnd < cwnd ? restart_cwnd : cwnd;
	while ((delta -= (s32)inet_csk(sk)->icsk_rto) > 0 && cwnd > restart_cwnd)
		cwnd >>= 1;
	tp->snd_cwnd = cwnd > restart_cwnd ? cwnd : restart_cwnd;
	tp->cwnd_stamp = tcp_time_stamp();
	tp->cwnd_used = 0;
}

void tcp_event_data_sent(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	u32 now = tcp_time_stamp();

	if (sysctl_tcp_slow_start_after_idle && !tp->unacked_pkts && (s32)(now - tp->lsndtime) > (s32)icsk->icsk_rto)
		tcp_cwnd_restart(sk, sk->dst_cache);
	tp->lsndtime = now;
	/* Data sent soon after data came: an interactive exchange. */
	if (now - icsk->icsk_ack.lrcvtime < icsk->icsk_ack.ato)
		icsk->icsk_ack.pingpong = 1;
}

} // namespace

u16 tcp_advertise_mss(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	const dst_cache_entry *dst = sk->dst_cache;
	u16 mss = tp->our_mss;
	if (dst) {
		unsigned int metric = dst_advmss(dst);
		if (metric < mss) {
			mss = (u16)metric;
			tp->our_mss = mss;
		}
	}
	return mss;
}

void tcp_options_write(__be32 *ptr, tcp_sock *tp, tcp_out_options *opts)
{
	u16 options = opts->options;

	if (opts->mss)
		put_be32(ptr, (TCPOPT_MSS << 24) | (TCPOLEN_MSS << 16) | opts->mss);

	if (options & OPTION_TS) {
		if (options & OPTION_SACK_ADVERTISE) {
			put_be32(ptr, (TCPOPT_SACK_PERM << 24) | (TCPOLEN_SACK_PERM << 16) | (TCPOPT_TIMESTAMP << 8) |
					      TCPOLEN_TIMESTAMP);
			options &= (u16)~OPTION_SACK_ADVERTISE;
		} else {
			put_be32(ptr, (TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_TIMESTAMP << 8) | TCPOLEN_TIMESTAMP);
		}
		put_be32(ptr, opts->tsval);
		put_be32(ptr, opts->tsecr);
	}

	if (options & OPTION_COOKIE_EXTENSION) {
		u8 *cookie_copy = opts->hash_location;
		u8 cookie_size = opts->hash_size;
		auto *p = reinterpret_cast<u8 *>(ptr);
		if ((cookie_size & 3) == 2) {
			/* 8-bit kind and length with the first 2 cookie bytes make a word. */
			*p++ = TCPOPT_COOKIE;
			*p++ = (u8)(TCPOLEN_COOKIE_BASE + cookie_size);
			*p++ = *cookie_copy++;
			*p++ = *cookie_copy++;
			cookie_size = (u8)(cookie_size - 2);
		} else {
			*p++ = TCPOPT_NOP;
			*p++ = TCPOPT_NOP;
			*p++ = TCPOPT_COOKIE;
			*p++ = (u8)(TCPOLEN_COOKIE_BASE + cookie_size);
		}
		/* The SYN-ACK's responder cookie is written here later. */
		opts->hash_location = p;
		if (cookie_size) {
			if (cookie_copy)
				__builtin_memcpy(p, cookie_copy, cookie_size);
			p += cookie_size;
		}
		ptr = reinterpret_cast<__be32 *>(p);
	}

	if (options & OPTION_SACK_ADVERTISE)
		put_be32(ptr, (TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_SACK_PERM << 8) | TCPOLEN_SACK_PERM);

	if (options & OPTION_WSCALE)
		put_be32(ptr, (TCPOPT_NOP << 24) | (TCPOPT_WINDOW << 16) | (TCPOLEN_WINDOW << 8) | opts->ws);

	if (opts->num_sack_blocks) {
		/* A pending D-SACK block goes first, the SACK blocks after it. */
		int dsack = tp->peer_opts.dsack_pending ? 1 : 0;
		put_be32(ptr, (TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_SACK << 8) |
				      (TCPOLEN_SACK_BASE + opts->num_sack_blocks * TCPOLEN_SACK_PERBLOCK));
		for (int i = 0; i < opts->num_sack_blocks; i++) {
			const tcp_sack_block &b = dsack && i == 0 ? tp->dsack_block : tp->sack_blocks[i - dsack];
			put_be32(ptr, b.start_seq);
			put_be32(ptr, b.end_seq);
		}
		tp->peer_opts.dsack_pending = 0;
	}

	if (options & OPTION_FAST_OPEN_COOKIE) {
		tcp_fastopen_cookie *foc = opts->fastopen_cookie;
		put_be32(ptr, (TCPOPT_EXP << 24) | ((TCPOLEN_EXP_FASTOPEN_BASE + foc->len) << 16) |
				      TCPOPT_FASTOPEN_MAGIC);
		auto *p = reinterpret_cast<u8 *>(ptr);
		__builtin_memcpy(p, foc->val, (size_t)foc->len);
		p += foc->len;
		if ((foc->len & 3) == 2) {
			*p++ = TCPOPT_NOP;
			*p++ = TCPOPT_NOP;
		}
	}
}

int tcp_transmit_skb(sock *sk, skbuff *skb, int clone_it, gfp_t gfp_mask)
{
	inet_connection_sock *icsk = inet_csk(sk);
	inet_sock *inet = inet_sk(sk);
	tcp_sock *tp = tcp_sk(sk);
	tcp_out_options opts = {};

	if (icsk->icsk_ca_ops->flags & TCP_CONG_RTT_STAMP)
		skb->tstamp = ktime_get_real();

	if (clone_it) {
		skb = skb_cloned(skb) ? pskb_copy(skb, gfp_mask) : skb_clone(skb, gfp_mask);
		if (!skb)
			return -ENOBUFS;
	}

	tcp_seg_cb *tcb = TCP_SEG_CB(skb);
	bool syn = tcb->tcp_flags & TCPHDR_SYN;
	unsigned int tcp_header_size =
		(syn ? tcp_syn_options(sk, skb, &opts) : tcp_established_options(sk, skb, &opts)) + sizeof(tcphdr);

	if (tcp_packets_in_flight(tp) == 0) {
		tcp_ca_event(sk, CA_EV_TX_START);
		skb->queue_switch_ok = 1;
	} else {
		skb->queue_switch_ok = 0;
	}

	skb_push(skb, tcp_header_size);
	skb_reset_transport_header(skb);
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sysctl_tcp_limit_output_bytes > 0 ? tcp_wfree : sock_wfree;
	__atomic_add_fetch(&sk->wmem_alloc, (int)skb->mem_charge, __ATOMIC_RELAXED);

	tcphdr *th = tcp_hdr(skb);
	th->source = inet->inet_sport;
	th->dest = sk->peer_port;
	th->seq = htonl(tcb->seq);
	th->ack_seq = htonl(tp->rcv_nxt);
	*reinterpret_cast<__be16 *>(reinterpret_cast<u8 *>(th) + 12) =
		htons((u16)(((tcp_header_size >> 2) << 12) | tcb->tcp_flags));

	if (syn)
		th->window = htons((u16)(tp->rcv_wnd < 65535u ? tp->rcv_wnd : 65535u));
	else
		th->window = htons(tcp_select_window(sk));
	th->check = 0;
	th->urg_ptr = 0;

	/* Urgent mode: the pointer is sent while the segment starts before it. */
	if (tp->snd_up != tp->snd_una && before(tcb->seq, tp->snd_up)) {
		if (before(tp->snd_up, tcb->seq + 0x10000)) {
			th->urg_ptr = htons((u16)(tp->snd_up - tcb->seq));
			th->urg = 1;
		} else if (after(tcb->seq + 0xFFFF, tp->snd_nxt)) {
			th->urg_ptr = htons(0xFFFF);
			th->urg = 1;
		}
	}

	tcp_options_write(reinterpret_cast<__be32 *>(th + 1), tp, &opts);
	if (!syn)
		tcp_ecn_send(sk, skb, tcp_header_size);

	icsk->icsk_af_ops->send_check(sk, skb);

	if (tcb->tcp_flags & TCPHDR_ACK)
		tcp_event_ack_sent(sk, (unsigned int)tcp_skb_pcount(skb));
	if (skb->len != tcp_header_size)
		tcp_event_data_sent(sk);

	if (after(tcb->seg_end, tp->snd_nxt) || tcb->seq == tcb->seg_end)
		TCP_ADD_STATS(sock_net(sk), tcp_mib::OutSegs, (unsigned long)tcp_skb_pcount(skb));

	int err = icsk->icsk_af_ops->queue_xmit(skb, &inet->cork.fl);
	if (err <= 0)
		return err;
	tcp_enter_cwr(sk, 1);
	return err == NET_XMIT_CN ? 0 : err;
}

void tcp_select_initial_window(int space, u32 mss, u32 *rcv_wnd, u32 *window_clamp, int wscale_ok,
			       u8 *rcv_wscale, u32 init_rcv_wnd)
{
	if (*window_clamp == 0)
		*window_clamp = 65535u << MAX_WINDOW_SHIFT;
	if (space < 0)
		space = 0;
	u32 sp = (u32)space < *window_clamp ? (u32)space : *window_clamp;
	if (sp > mss)
		sp = (sp / mss) * mss;

	*rcv_wnd = sysctl_tcp_workaround_signed_windows ? (sp < 32767u ? sp : 32767u) : sp;

	*rcv_wscale = 0;
	if (wscale_ok) {
		int big = sysctl_tcp_rmem[2] > sysctl_rmem_max ? sysctl_tcp_rmem[2] : sysctl_rmem_max;
		u32 s = (u32)big < *window_clamp ? (u32)big : *window_clamp;
		while (s > 65535 && *rcv_wscale < MAX_WINDOW_SHIFT) {
			s >>= 1;
			(*rcv_wscale)++;
		}
	}

	if (mss > (1u << *rcv_wscale)) {
		u32 init_cwnd = TCP_INIT_CWND;
		if (mss > 1460) {
			init_cwnd = (1460 * TCP_INIT_CWND) / mss;
			if (init_cwnd < 2)
				init_cwnd = 2;
		}
		u32 limit = init_rcv_wnd ? init_rcv_wnd * mss : init_cwnd * mss;
		if (*rcv_wnd > limit)
			*rcv_wnd = limit;
	}

	u32 clamp = 65535u << *rcv_wscale;
	if (*window_clamp > clamp)
		*window_clamp = clamp;
}

u32 __tcp_select_window(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	int mss = icsk->icsk_ack.rcv_mss;
	int free_space = tcp_space(sk);
	int full_space = tcp_full_space(sk);
	if ((u32)full_space > tp->rcv_win_max)
		full_space = (int)tp->rcv_win_max;

	if (mss > full_space)
		mss = full_space;

	if (free_space < full_space / 2) {
		icsk->icsk_ack.quick = 0;
		if (tcp_memory_pressure) {
			u32 cap = 4u * tp->our_mss;
			if (tp->rcv_win_limit > cap)
				tp->rcv_win_limit = cap;
		}
		if (free_space < mss)
			return 0;
	}

	if ((u32)free_space > tp->rcv_win_limit)
		free_space = (int)tp->rcv_win_limit;

	u32 window;
	if (tp->peer_opts.rcv_wscale) {
		window = align_up_shift((u32)free_space, tp->peer_opts.rcv_wscale);
	} else if (mss <= 0) {
		/* No receive MSS estimate yet (nothing connected): no multiple to round to. */
		window = (u32)free_space;
	} else {
		window = tp->rcv_wnd;
		/* Keep the offer while it is within one MSS of the free space: no division. */
		if ((int)window <= free_space - mss || (int)window > free_space)
			window = (u32)((free_space / mss) * mss);
		else if (mss == full_space && free_space > (int)window + full_space / 2)
			window = (u32)free_space;
	}
	return window;
}

int tcp_mtu_to_mss(sock *sk, int pmtu)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	int mss_now = pmtu - icsk->icsk_af_ops->net_header_len - (int)sizeof(tcphdr);

	if (icsk->icsk_af_ops->net_frag_header_len) {
		const dst_cache_entry *dst = sk->dst_cache;
		if (dst && dst_allfrag(dst))
			mss_now -= icsk->icsk_af_ops->net_frag_header_len;
	}
	if (mss_now > tp->peer_opts.peer_mss_clamp)
		mss_now = tp->peer_opts.peer_mss_clamp;
	mss_now -= icsk->icsk_ext_hdr_len;
	if (mss_now < 48)
		mss_now = 48;
	mss_now -= tp->expected_hdr_len - (int)sizeof(tcphdr);
	return mss_now;
}

int tcp_mss_to_mtu(sock *sk, int mss)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	int mtu = mss + tp->expected_hdr_len + icsk->icsk_ext_hdr_len + icsk->icsk_af_ops->net_header_len;
	if (icsk->icsk_af_ops->net_frag_header_len) {
		const dst_cache_entry *dst = sk->dst_cache;
		if (dst && dst_allfrag(dst))
			mtu += icsk->icsk_af_ops->net_frag_header_len;
	}
	return mtu;
}

void tcp_mtup_init(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_mtup.enabled = sysctl_tcp_mtu_probing > 1;
	icsk->icsk_mtup.search_high = tp->peer_opts.peer_mss_clamp + (int)sizeof(tcphdr) + icsk->icsk_af_ops->net_header_len;
	icsk->icsk_mtup.search_low = tcp_mss_to_mtu(sk, sysctl_tcp_base_mss);
	icsk->icsk_mtup.probe_size = 0;
}

unsigned int tcp_sync_mss(sock *sk, u32 pmtu)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	if (icsk->icsk_mtup.search_high > (int)pmtu)
		icsk->icsk_mtup.search_high = (int)pmtu;

	int mss_now = tcp_bound_to_half_wnd(tp, tcp_mtu_to_mss(sk, (int)pmtu));
	icsk->icsk_pmtu_cookie = pmtu;
	if (icsk->icsk_mtup.enabled) {
		int low = tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_low);
		if (low < mss_now)
			mss_now = low;
	}
	tp->mss_cache = (u32)mss_now;
	return (unsigned int)mss_now;
}

unsigned int tcp_current_mss(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	const dst_cache_entry *dst = sk->dst_cache;
	u32 mss_now = tp->mss_cache;

	if (dst) {
		u32 mtu = dst_mtu(dst);
		if (mtu != inet_csk(sk)->icsk_pmtu_cookie)
			mss_now = tcp_sync_mss(sk, mtu);
	}

	tcp_out_options opts = {};
	unsigned int header_len = tcp_established_options(sk, nullptr, &opts) + sizeof(tcphdr);
	/* Options that come and go (SACK blocks) change the room for data. */
	if (header_len != tp->expected_hdr_len)
		mss_now -= (u32)((int)header_len - (int)tp->expected_hdr_len);
	return mss_now;
}
