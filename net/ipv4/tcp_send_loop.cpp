/*
 * When queued data leaves a TCP socket: the send loop with its window,
 * Nagle and offload-deferral tests, path-MTU probing, cutting queued
 * buffers at segment boundaries, and the small-queue limit on bytes below
 * the socket, with the tasklet that resumes sending as they drain.
 *
 * The loop runs under the socket lock or with the socket locked by
 * software-interrupt code; tcp_wfree runs wherever a buffer is freed and
 * touches only the flag word (atomic) and the tasklet list (interrupts
 * masked).
 */
#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/tcp.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/list.h>

int sysctl_tcp_limit_output_bytes = 131072;

namespace {

/* Sockets whose buffers drained below the limit, and the tasklet that sends for them. */
struct tsq_tasklet {
	tasklet t;
	list_head head;
};
constinit tsq_tasklet tsq = {};

constexpr unsigned long TCP_DEFERRED_ALL = (1ul << TCP_TSQ_DEFERRED) | (1ul << TCP_WRITE_TIMER_DEFERRED) |
					   (1ul << TCP_DELACK_TIMER_DEFERRED) | (1ul << TCP_MTU_REDUCED_DEFERRED);
constexpr int TCP_MAX_TSO_DEFERRED_MSS = 3;

inline u32 tcp_wnd_end(const tcp_sock *tp) { return tp->snd_una + tp->snd_wnd; }
inline bool tcp_urg_mode(const tcp_sock *tp) { return tp->snd_up != tp->snd_una; }
inline bool tcp_in_cwnd_reduction(const sock *sk)
{
	u8 st = inet_csk(sk)->icsk_ca_state;
	return st == TCP_RS_CWR || st == TCP_RS_RECOVERY;
}

inline bool sk_can_gso(const sock *sk)
{
	netdev_features_t needed = (netdev_features_t)sk->route_gso_type << NETIF_F_GSO_SHIFT;
	return (sk->route_caps & needed) == needed;
}

void tcp_insert_write_queue_after(skbuff *buff, skbuff *skb, sock *sk) { __skb_queue_after(&sk->write_queue, skb, buff); }

void tcp_insert_write_queue_before(skbuff *nskb, skbuff *skb, sock *sk)
{
	__skb_queue_before(&sk->write_queue, skb, nskb);
	if (sk->send_head == skb)
		sk->send_head = nskb;
}

/* The buffer's segment count made right for the current MSS. */
int tcp_init_tso_segs(const sock *sk, skbuff *skb, unsigned int mss_now)
{
	int tso_segs = tcp_skb_pcount(skb);
	if (!tso_segs || (tso_segs > 1 && (unsigned int)tcp_skb_mss(skb) != mss_now)) {
		tcp_set_skb_tso_segs(sk, skb, mss_now);
		tso_segs = tcp_skb_pcount(skb);
	}
	return tso_segs;
}

/* Segments the window allows; a lone FIN always goes. */
u32 tcp_cwnd_test(const tcp_sock *tp, const skbuff *skb)
{
	if ((TCP_SEG_CB(skb)->tcp_flags & TCPHDR_FIN) && tcp_skb_pcount(skb) == 1)
		return 1;
	u32 in_flight = tcp_packets_in_flight(tp);
	return in_flight < tp->snd_cwnd ? tp->snd_cwnd - in_flight : 0;
}

bool tcp_snd_wnd_test(const tcp_sock *tp, const skbuff *skb, unsigned int cur_mss)
{
	u32 end_seq = TCP_SEG_CB(skb)->seg_end;
	if (skb->len > cur_mss)
		end_seq = TCP_SEG_CB(skb)->seq + cur_mss;
	return !after(end_seq, tcp_wnd_end(tp));
}

/* A small segment sent earlier is not yet acknowledged. */
bool tcp_minshall_check(const tcp_sock *tp)
{
	return after(tp->snd_sml, tp->snd_una) && !after(tp->snd_sml, tp->snd_nxt);
}

bool tcp_nagle_test(const tcp_sock *tp, const skbuff *skb, unsigned int cur_mss, int nonagle)
{
	if (nonagle & TCP_NAGLE_PUSH)
		return true;
	if (tcp_urg_mode(tp) || tp->frto_step == 2 || (TCP_SEG_CB(skb)->tcp_flags & TCPHDR_FIN))
		return true;
	if (skb->len >= cur_mss)
		return true;
	if (nonagle & TCP_NAGLE_CORK)
		return false;
	return !(nonagle == 0 && tp->unacked_pkts && tcp_minshall_check(tp));
}

/* Hold a multi-segment buffer back briefly when a bigger send may soon be possible. */
bool tcp_tso_should_defer(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	u32 now = tcp_time_stamp();

	if (TCP_SEG_CB(skb)->tcp_flags & TCPHDR_FIN)
		goto send_now;
	if (icsk->icsk_ca_state != TCP_RS_OPEN)
		goto send_now;
	/* Defer for less than two ticks. */
	if (tp->tso_deferred && ((now << 1) >> 1) - (tp->tso_deferred >> 1) > 1)
		goto send_now;
	{
		u32 in_flight = tcp_packets_in_flight(tp);
		u32 send_win = tcp_wnd_end(tp) - TCP_SEG_CB(skb)->seq;
		u32 cong_win = (tp->snd_cwnd - in_flight) * tp->mss_cache;
		u32 limit = send_win < cong_win ? send_win : cong_win;
		u32 gso_room = (u32)sk->gso_max_segs * tp->mss_cache;
		if (sk->gso_max_size < gso_room)
			gso_room = sk->gso_max_size;
		if (limit >= gso_room)
			goto send_now;
		if (skb != tcp_write_queue_tail(sk) && limit >= skb->len)
			goto send_now;
		int win_divisor = sysctl_tcp_tso_win_divisor;
		if (win_divisor) {
			u32 chunk = tp->snd_cwnd * tp->mss_cache;
			if (tp->snd_wnd < chunk)
				chunk = tp->snd_wnd;
			if (limit >= chunk / (u32)win_divisor)
				goto send_now;
		} else if (limit > TCP_MAX_TSO_DEFERRED_MSS * tp->mss_cache) {
			goto send_now;
		}
	}
	if (!tp->tso_deferred)
		tp->tso_deferred = 1 | (now << 1);
	return true;

send_now:
	tp->tso_deferred = 0;
	return false;
}

/* Where a multi-segment buffer is cut: whole segments the window takes. */
unsigned int tcp_mss_split_point(const sock *sk, const skbuff *skb, unsigned int mss_now, unsigned int max_segs)
{
	const tcp_sock *tp = tcp_sk(sk);
	u32 window = tcp_wnd_end(tp) - TCP_SEG_CB(skb)->seq;
	u32 max_len = mss_now * max_segs;
	if (max_len <= window && skb != tcp_write_queue_tail(sk))
		return max_len;
	u32 needed = skb->len < window ? skb->len : window;
	if (max_len <= needed)
		return max_len;
	return needed - needed % mss_now;
}

/*
 * The buffer that takes skb's bytes from len on (linear bytes of room for
 * them), charged to the socket with its share of skb's true size; it takes
 * the sequence range past len and FIN and PSH, skb keeps the rest.
 */
skbuff *split_buffer(sock *sk, skbuff *skb, u32 len, int linear, gfp_t gfp)
{
	skbuff *buff = sk_stream_alloc_skb(sk, linear, gfp);
	if (!buff)
		return nullptr;
	sk->wmem_queued += (int)buff->mem_charge;
	sk_mem_charge(sk, (int)buff->mem_charge);
	unsigned int nlen = skb->len - len - (unsigned int)linear;
	buff->mem_charge += nlen;
	skb->mem_charge -= nlen;

	tcp_seg_cb *bcb = TCP_SEG_CB(buff), *scb = TCP_SEG_CB(skb);
	bcb->seq = scb->seq + len;
	bcb->seg_end = scb->seg_end;
	scb->seg_end = bcb->seq;
	u8 flags = scb->tcp_flags;
	scb->tcp_flags = flags & (u8)~(TCPHDR_FIN | TCPHDR_PSH);
	bcb->tcp_flags = flags;
	return buff;
}

/* A buffer of page data only is cut without copying: the tail's pages move to a new buffer. */
int tso_fragment(sock *sk, skbuff *skb, unsigned int len, unsigned int mss_now, gfp_t gfp)
{
	if (skb->len != skb->data_len)
		return tcp_fragment(sk, skb, len, mss_now);

	skbuff *buff = split_buffer(sk, skb, len, 0, gfp);
	if (!buff)
		return -ENOMEM;
	TCP_SEG_CB(buff)->sack_tags = 0;

	buff->ip_summed = skb->ip_summed = CHECKSUM_PARTIAL;
	skb_split(skb, buff, len);
	tcp_set_skb_tso_segs(sk, skb, mss_now);
	tcp_set_skb_tso_segs(sk, buff, mss_now);
	tcp_insert_write_queue_after(buff, skb, sk);
	return 0;
}

/* The first len bytes of a buffer dropped: the linear part first, then page fragments. */
void pskb_trim_head_bytes(skbuff *skb, unsigned int len)
{
	unsigned int eat = len < skb_headlen(skb) ? len : skb_headlen(skb);
	if (eat) {
		skb->data += eat;
		skb->len -= eat;
		len -= eat;
		if (!len)
			return;
	}
	eat = len;
	skbuff_shared_info *sh = skb_shinfo(skb);
	int k = 0;
	for (int i = 0; i < sh->frag_count; i++) {
		unsigned int size = sh->frags[i].size;
		if (size <= eat) {
			skb_frag_unref(&sh->frags[i]);
			eat -= size;
		} else {
			sh->frags[k] = sh->frags[i];
			if (eat) {
				sh->frags[k].page_offset = (u16)(sh->frags[k].page_offset + eat);
				sh->frags[k].size = (u16)(size - eat);
				eat = 0;
			}
			k++;
		}
	}
	sh->frag_count = (u8)k;
	skb->tail = skb->data;
	skb->data_len -= len;
	skb->len = skb->data_len;
}

/* Replaces the write queue's head-of-send buffer by an MTU probe of twice the MSS. -1: go on; 0: stop; 1: sent. */
int tcp_mtu_probe(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	if (!icsk->icsk_mtup.enabled || icsk->icsk_mtup.probe_size || icsk->icsk_ca_state != TCP_RS_OPEN ||
	    tp->snd_cwnd < 11 || tp->peer_opts.sack_block_count || tp->peer_opts.dsack_pending)
		return -1;

	unsigned int mss_now = tcp_current_mss(sk);
	int probe_size = 2 * (int)tp->mss_cache;
	int size_needed = probe_size + (tp->dupthresh + 1) * (int)tp->mss_cache;
	if (probe_size > tcp_mtu_to_mss(sk, icsk->icsk_mtup.search_high))
		return -1;
	if ((int)(tp->write_seq - tp->snd_nxt) < size_needed)
		return -1;
	if ((int)tp->snd_wnd < size_needed)
		return -1;
	if (after(tp->snd_nxt + (u32)size_needed, tcp_wnd_end(tp)))
		return 0;
	if (tcp_packets_in_flight(tp) + 2 > tp->snd_cwnd)
		return tcp_packets_in_flight(tp) ? 0 : -1;

	skbuff *nskb = sk_stream_alloc_skb(sk, probe_size, GFP_ATOMIC);
	if (!nskb)
		return -1;
	sk->wmem_queued += (int)nskb->mem_charge;
	sk_mem_charge(sk, (int)nskb->mem_charge);

	skbuff *skb = tcp_send_head(sk);
	tcp_seg_cb *ncb = TCP_SEG_CB(nskb);
	ncb->seq = TCP_SEG_CB(skb)->seq;
	ncb->seg_end = ncb->seq + (u32)probe_size;
	ncb->tcp_flags = TCPHDR_ACK;
	ncb->sack_tags = 0;
	nskb->csum = 0;
	nskb->ip_summed = skb->ip_summed;
	tcp_insert_write_queue_before(nskb, skb, sk);

	int len = 0;
	while (skb && skb != reinterpret_cast<skbuff *>(&sk->write_queue)) {
		skbuff *next = skb->next;
		int copy = (int)skb->len < probe_size - len ? (int)skb->len : probe_size - len;
		if (nskb->ip_summed)
			skb_copy_bits(skb, 0, skb_put(nskb, (unsigned)copy), copy);
		else
			nskb->csum = skb_copy_and_csum_bits(skb, 0, skb_put(nskb, (unsigned)copy), copy, nskb->csum);

		if ((int)skb->len <= copy) {
			ncb->tcp_flags |= TCP_SEG_CB(skb)->tcp_flags;
			if (sk->send_head == skb)
				sk->send_head = tcp_skb_is_last(sk, skb) ? nullptr : next;
			__skb_unlink(skb, &sk->write_queue);
			sk_wmem_free_skb(sk, skb);
		} else {
			ncb->tcp_flags |= TCP_SEG_CB(skb)->tcp_flags & (u8)~(TCPHDR_FIN | TCPHDR_PSH);
			if (!skb_shinfo(skb)->frag_count) {
				skb_pull(skb, (unsigned)copy);
				if (skb->ip_summed != CHECKSUM_PARTIAL)
					skb->csum = csum_partial(skb->data, (int)skb->len, 0);
			} else {
				pskb_trim_head_bytes(skb, (unsigned)copy);
			}
			/* Shorter now: a stale count would hold segments in flight that are not. */
			tcp_set_skb_tso_segs(sk, skb, mss_now);
			TCP_SEG_CB(skb)->seq += (u32)copy;
		}
		len += copy;
		if (len >= probe_size)
			break;
		skb = next;
	}
	tcp_init_tso_segs(sk, nskb, nskb->len);

	ncb->sent_time = tcp_time_stamp();
	if (!tcp_transmit_skb(sk, nskb, 1, GFP_ATOMIC)) {
		tp->snd_cwnd--;
		tcp_event_new_data_sent(sk, nskb);
		icsk->icsk_mtup.probe_size = tcp_mss_to_mtu(sk, (int)nskb->len);
		tp->mtu_probe_seq_start = ncb->seq;
		tp->mtu_probe_seq_end = ncb->seg_end;
		return 1;
	}
	return -1;
}

/* Window use after a send: full use restarts the stamp, idle use lowers the window. */
void tcp_cwnd_validate(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tp->unacked_pkts >= tp->snd_cwnd) {
		tp->cwnd_used = 0;
		tp->cwnd_stamp = tcp_time_stamp();
		return;
	}
	if (tp->unacked_pkts > tp->cwnd_used)
		tp->cwnd_used = tp->unacked_pkts;
	if (sysctl_tcp_slow_start_after_idle && (s32)(tcp_time_stamp() - tp->cwnd_stamp) >= (s32)inet_csk(sk)->icsk_rto)
		tcp_cwnd_application_limited(sk);
}

void tcp_tsq_handler(sock *sk)
{
	constexpr unsigned sending = TCPF_ESTABLISHED | TCPF_FIN_WAIT1 | TCPF_CLOSING | TCPF_CLOSE_WAIT | TCPF_LAST_ACK;
	if (TCPF(sk->state) & sending)
		tcp_write_xmit(sk, tcp_current_mss(sk), 0, 0, GFP_ATOMIC);
}

void tcp_tasklet_func(unsigned long)
{
	list_head list;
	INIT_LIST_HEAD(&list);
	{
		guard<irqsave> g;
		list_splice_init(&tsq.head, &list);
	}
	list_head *q, *n;
	list_for_each_safe(q, n, &list) {
		tcp_sock *tp = list_entry(q, tcp_sock, tsq_node);
		list_del(&tp->tsq_node);
		sock *sk = &tp->inet_conn.icsk_inet.sk;
		if (!sk->owned)
			tcp_tsq_handler(sk);
		else
			set_bit(TCP_TSQ_DEFERRED, &tp->tsq_flags);
		clear_bit(TSQ_QUEUED, &tp->tsq_flags);
		/* The unit of write memory tcp_wfree kept. */
		sk_free(sk);
	}
}

} // namespace

void tcp_set_skb_tso_segs(const sock *sk, skbuff *skb, unsigned int mss_now)
{
	skbuff_shared_info *sh = skb_shinfo(skb);
	if (skb->len <= mss_now || !sk_can_gso(sk) || skb->ip_summed == CHECKSUM_NONE) {
		sh->gso_segs = 1;
		sh->gso_size = 0;
		sh->gso_type = 0;
	} else {
		sh->gso_segs = (u16)((skb->len + mss_now - 1) / mss_now);
		sh->gso_size = (u16)mss_now;
		sh->gso_type = (u16)sk->route_gso_type;
	}
}

void tcp_event_new_data_sent(sock *sk, const skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 prior_packets = tp->unacked_pkts;

	tcp_advance_send_head(sk, skb);
	tp->snd_nxt = TCP_SEG_CB(skb)->seg_end;
	if (tp->frto_step == 2)
		tp->frto_step = 3;
	tp->unacked_pkts += (u32)tcp_skb_pcount(skb);
	if (!prior_packets || inet_csk(sk)->icsk_pending == ICSK_TIME_EARLY_RETRANS)
		tcp_rearm_rto(sk);
}

int tcp_fragment(sock *sk, skbuff *skb, u32 len, unsigned int mss_now)
{
	tcp_sock *tp = tcp_sk(sk);

	if (WARN_ON(len > skb->len))
		return -EINVAL;
	int nsize = (int)skb_headlen(skb) - (int)len;
	if (nsize < 0)
		nsize = 0;
	if (skb_cloned(skb) && skb_is_nonlinear(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		return -ENOMEM;

	skbuff *buff = split_buffer(sk, skb, len, nsize, GFP_ATOMIC);
	if (!buff)
		return -ENOMEM;
	tcp_seg_cb *bcb = TCP_SEG_CB(buff), *scb = TCP_SEG_CB(skb);
	bcb->sack_tags = scb->sack_tags;

	if (!skb_shinfo(skb)->frag_count && skb->ip_summed != CHECKSUM_PARTIAL) {
		buff->csum = csum_partial_copy_nocheck(skb->data + len, skb_put(buff, (unsigned)nsize), nsize, 0);
		skb_trim(skb, len);
		skb->csum = csum_block_sub(skb->csum, buff->csum, (int)len);
	} else {
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb_split(skb, buff, len);
	}
	buff->ip_summed = skb->ip_summed;

	bcb->sent_time = scb->sent_time;
	buff->tstamp = skb->tstamp;

	int old_factor = tcp_skb_pcount(skb);
	tcp_set_skb_tso_segs(sk, skb, mss_now);
	tcp_set_skb_tso_segs(sk, buff, mss_now);

	/* A sent buffer cut in two counts its segments in flight anew. */
	if (!before(tp->snd_nxt, bcb->seg_end)) {
		int diff = old_factor - tcp_skb_pcount(skb) - tcp_skb_pcount(buff);
		if (diff)
			tcp_adjust_pcount(sk, skb, diff);
	}

	tcp_insert_write_queue_after(buff, skb, sk);
	return 0;
}

int tcp_trim_head(sock *sk, skbuff *skb, u32 len)
{
	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		return -ENOMEM;
	pskb_trim_head_bytes(skb, len);
	TCP_SEG_CB(skb)->seq += len;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->mem_charge -= len;
	sk->wmem_queued -= (int)len;
	sk_mem_uncharge(sk, (int)len);
	sock_set_flag(sk, SKF_QUEUE_SHRUNK);
	if (tcp_skb_pcount(skb) > 1)
		tcp_set_skb_tso_segs(sk, skb, (unsigned int)tcp_skb_mss(skb));
	return 0;
}

bool tcp_write_xmit(sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp)
{
	tcp_sock *tp = tcp_sk(sk);
	unsigned int sent_pkts = 0;

	if (!push_one) {
		int result = tcp_mtu_probe(sk);
		if (!result)
			return false;
		if (result > 0)
			sent_pkts = 1;
	}

	skbuff *skb;
	while ((skb = tcp_send_head(sk))) {
		int tso_segs = tcp_init_tso_segs(sk, skb, mss_now);

		if (!(tp->repair && tp->repair_queue == TCP_SEND_QUEUE)) {
			u32 cwnd_quota = tcp_cwnd_test(tp, skb);
			if (!cwnd_quota)
				break;
			if (!tcp_snd_wnd_test(tp, skb, mss_now))
				break;
			if (tso_segs == 1) {
				if (!tcp_nagle_test(tp, skb, mss_now, tcp_skb_is_last(sk, skb) ? nonagle : TCP_NAGLE_PUSH))
					break;
			} else if (!push_one && tcp_tso_should_defer(sk, skb)) {
				break;
			}

			/* Not positive: the limit is off (and no buffer would wake a throttled socket). */
			int tsq_limit = sysctl_tcp_limit_output_bytes;
			if (tsq_limit > 0 && __atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED) >= tsq_limit) {
				set_bit(TSQ_THROTTLED, &tp->tsq_flags);
				break;
			}

			unsigned int limit = mss_now;
			if (tso_segs > 1 && !tcp_urg_mode(tp)) {
				u32 max_segs = cwnd_quota < sk->gso_max_segs ? cwnd_quota : sk->gso_max_segs;
				limit = tcp_mss_split_point(sk, skb, mss_now, max_segs);
			}
			if (skb->len > limit && tso_fragment(sk, skb, limit, mss_now, gfp))
				break;

			TCP_SEG_CB(skb)->sent_time = tcp_time_stamp();
			if (tcp_transmit_skb(sk, skb, 1, gfp))
				break;
		}

		tcp_event_new_data_sent(sk, skb);
		if (skb->len < mss_now)
			tp->snd_sml = TCP_SEG_CB(skb)->seg_end;
		sent_pkts += (unsigned int)tcp_skb_pcount(skb);
		if (push_one)
			break;
	}

	if (sent_pkts) {
		if (tcp_in_cwnd_reduction(sk))
			tp->prr_out += sent_pkts;
		tcp_cwnd_validate(sk);
		return false;
	}
	return !tp->unacked_pkts && tcp_send_head(sk);
}

void __tcp_push_pending_frames(sock *sk, unsigned int cur_mss, int nonagle)
{
	if (sk->state == TCP_CLOSE)
		return;
	gfp_t gfp = GFP_ATOMIC | (sk->alloc_flags & __GFP_MEMALLOC);
	if (tcp_write_xmit(sk, cur_mss, nonagle, 0, gfp)) {
		/* Nothing could go and nothing is out: probe the zero window. */
		tcp_sock *tp = tcp_sk(sk);
		inet_connection_sock *icsk = inet_csk(sk);
		if (!tp->unacked_pkts && !icsk->icsk_pending)
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, icsk->icsk_rto, TCP_RTO_MAX);
	}
}

void tcp_push_one(sock *sk, unsigned int mss_now)
{
	skbuff *skb = tcp_send_head(sk);
	BUG_ON(!skb || skb->len < mss_now);
	tcp_write_xmit(sk, mss_now, TCP_NAGLE_PUSH, 1, sk->alloc_flags);
}

bool tcp_may_send_now(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	skbuff *skb = tcp_send_head(sk);
	if (!skb)
		return false;
	unsigned int mss = tcp_current_mss(sk);
	tcp_init_tso_segs(sk, skb, mss);
	return tcp_nagle_test(tp, skb, mss, tcp_skb_is_last(sk, skb) ? tp->nonagle : TCP_NAGLE_PUSH) &&
	       tcp_cwnd_test(tp, skb) && tcp_snd_wnd_test(tp, skb, mss);
}

void tcp_wfree(skbuff *skb)
{
	sock *sk = skb->sk;
	tcp_sock *tp = tcp_sk(sk);

	if (test_and_clear_bit(TSQ_THROTTLED, &tp->tsq_flags) && !test_and_set_bit(TSQ_QUEUED, &tp->tsq_flags)) {
		/* One byte of the charge stays: it keeps the socket until the tasklet is done with it. */
		__atomic_sub_fetch(&sk->wmem_alloc, (int)skb->mem_charge - 1, __ATOMIC_RELAXED);
		guard<irqsave> g;
		list_add(&tp->tsq_node, &tsq.head);
		tasklet_schedule(&tsq.t);
	} else {
		sock_wfree(skb);
	}
}

void tcp_tasklet_init()
{
	INIT_LIST_HEAD(&tsq.head);
	tasklet_init(&tsq.t, tcp_tasklet_func, 0);
}

void tcp_release_cb(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	unsigned long flags = __atomic_load_n(&tp->tsq_flags, __ATOMIC_RELAXED);
	do {
		if (!(flags & TCP_DEFERRED_ALL))
			return;
	} while (!__atomic_compare_exchange_n(&tp->tsq_flags, &flags, flags & ~TCP_DEFERRED_ALL, false,
					      __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));

	if (flags & (1ul << TCP_TSQ_DEFERRED))
		tcp_tsq_handler(sk);
	if (flags & (1ul << TCP_WRITE_TIMER_DEFERRED)) {
		tcp_write_timer_handler(sk);
		__sock_put(sk);
	}
	if (flags & (1ul << TCP_DELACK_TIMER_DEFERRED)) {
		tcp_delack_timer_handler(sk);
		__sock_put(sk);
	}
	if (flags & (1ul << TCP_MTU_REDUCED_DEFERRED)) {
		sk->prot->mtu_reduced(sk);
		__sock_put(sk);
	}
}
