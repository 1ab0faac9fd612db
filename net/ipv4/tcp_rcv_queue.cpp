/*
 * Where accepted payload goes, and when it is acknowledged.
 *
 * In-order data joins the receive queue (merged into its tail when it
 * can be) or goes straight to a reader blocked in recvmsg; data past a
 * hole waits on ooo_queue, sorted by sequence and without overlaps, and
 * is reported in sack_blocks, the most recently changed block first. A
 * duplicate is reported once in dsack_block. When the queues outgrow the
 * receive buffer they are collapsed into fuller buffers, and as a last
 * resort ooo_queue is dropped: the peer still holds that data.
 *
 * ACK timing: the delayed-ACK estimate (ack_timeout) follows the gaps
 * between data segments; quick_acks counts immediate ACKs still owed
 * after a start, a hole or idleness, unless the connection is
 * interactive, when its ACKs ride on the replies.
 */
#include <net/dst.h>
#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/tcp.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/uio.h>

int sysctl_tcp_dsack = 1;

static bool tcp_is_sack(const tcp_sock *tp) { return tp->peer_opts.sack_state & TCP_SACK_OK; }

/* Quick ACKs. */

void tcp_incr_quickack(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	unsigned int mss = icsk->icsk_ack.rcv_mss;
	/* No estimate yet (a segment before the handshake's end): the two-ACK default. */
	unsigned int quickacks = mss ? tcp_sk(sk)->rcv_wnd / (2 * mss) : 0;
	if (quickacks == 0)
		quickacks = 2;
	if (quickacks > icsk->icsk_ack.quick)
		icsk->icsk_ack.quick = (u8)(quickacks < TCP_MAX_QUICKACKS ? quickacks : TCP_MAX_QUICKACKS);
}

void tcp_enter_quickack_mode(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_incr_quickack(sk);
	icsk->icsk_ack.pingpong = 0;
	icsk->icsk_ack.ato = TCP_ATO_MIN;
}

bool tcp_in_quickack_mode(const sock *sk)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	return icsk->icsk_ack.quick && !icsk->icsk_ack.pingpong;
}

/* Header prediction. */

void __tcp_fast_path_on(tcp_sock *tp, u32 snd_wnd)
{
	tp->fastpath_word = htonl(((u32)tp->expected_hdr_len << 26) | 0x10u << 16 | snd_wnd);
}

void tcp_fast_path_on(tcp_sock *tp) { __tcp_fast_path_on(tp, tp->snd_wnd >> tp->peer_opts.snd_wscale); }

void tcp_fast_path_check(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (skb_queue_empty(&tp->ooo_queue) && tp->rcv_wnd && sk_rmem_alloc_get(sk) < sk->rcvbuf &&
	    !tp->urg_state)
		tcp_fast_path_on(tp);
}

/* ECN marks on received data. */

constexpr u8 INET_ECN_MASK = 3, INET_ECN_NOT_ECT = 0, INET_ECN_CE = 3;

void tcp_rcv_ecn_check(sock *sk, const skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!(tp->ecn_state & TCP_ECN_OK))
		return;
	switch (ip_hdr(skb)->tos & INET_ECN_MASK) {
	case INET_ECN_NOT_ECT:
		/* Marks stopped: a router on the way may be clearing them. */
		if (tp->ecn_state & TCP_ECN_SEEN)
			tcp_enter_quickack_mode(sk);
		break;
	case INET_ECN_CE:
		if (!(tp->ecn_state & TCP_ECN_DEMAND_CWR)) {
			/* The first congestion mark is echoed at once. */
			tcp_enter_quickack_mode(sk);
			tp->ecn_state |= TCP_ECN_DEMAND_CWR;
		}
		[[fallthrough]];
	default:
		tp->ecn_state |= TCP_ECN_SEEN;
	}
}

/* SACK and D-SACK blocks we report. */

static bool tcp_sack_extend(tcp_sack_block *sp, u32 seq, u32 end_seq)
{
	if (!after(seq, sp->end_seq) && !after(sp->start_seq, end_seq)) {
		if (before(seq, sp->start_seq))
			sp->start_seq = seq;
		if (after(end_seq, sp->end_seq))
			sp->end_seq = end_seq;
		return true;
	}
	return false;
}

void tcp_dsack_set(sock *sk, u32 seq, u32 end_seq)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!tcp_is_sack(tp) || !sysctl_tcp_dsack)
		return;
	NET_INC_STATS(sock_net(sk), before(seq, tp->rcv_nxt) ? ext_mib::TCPDSACKOldSent : ext_mib::TCPDSACKOfoSent);
	tp->peer_opts.dsack_pending = 1;
	tp->dsack_block.start_seq = seq;
	tp->dsack_block.end_seq = end_seq;
}

void tcp_dsack_extend(sock *sk, u32 seq, u32 end_seq)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!tp->peer_opts.dsack_pending)
		tcp_dsack_set(sk, seq, end_seq);
	else
		tcp_sack_extend(&tp->dsack_block, seq, end_seq);
}

void tcp_send_dupack(sock *sk, const skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	const tcp_seg_cb *cb = TCP_SEG_CB(skb);
	if (cb->seg_end != cb->seq && before(cb->seq, tp->rcv_nxt)) {
		NET_INC_STATS(sock_net(sk), ext_mib::DelayedACKLost);
		tcp_enter_quickack_mode(sk);
		if (tcp_is_sack(tp) && sysctl_tcp_dsack) {
			u32 end_seq = cb->seg_end;
			if (after(end_seq, tp->rcv_nxt))
				end_seq = tp->rcv_nxt;
			tcp_dsack_set(sk, cb->seq, end_seq);
		}
	}
	tcp_send_ack(sk);
}

/* Folds into block 0 every other block it now overlaps or touches. */
static void tcp_sack_maybe_coalesce(tcp_sock *tp)
{
	tcp_sack_block *sp = &tp->sack_blocks[0];
	int this_sack = 1;
	while (this_sack < tp->peer_opts.sack_block_count) {
		tcp_sack_block *swalk = &tp->sack_blocks[this_sack];
		if (tcp_sack_extend(sp, swalk->start_seq, swalk->end_seq)) {
			tp->peer_opts.sack_block_count--;
			for (int i = this_sack; i < tp->peer_opts.sack_block_count; i++)
				tp->sack_blocks[i] = tp->sack_blocks[i + 1];
			continue;
		}
		this_sack++;
	}
}

static void tcp_sack_new_ofo_skb(sock *sk, u32 seq, u32 end_seq)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_sack_block *sp = &tp->sack_blocks[0];
	int cur_sacks = tp->peer_opts.sack_block_count;
	int this_sack;

	if (!cur_sacks)
		goto new_sack;

	for (this_sack = 0; this_sack < cur_sacks; this_sack++, sp++) {
		if (tcp_sack_extend(sp, seq, end_seq)) {
			/* The block that changed reports first. */
			for (; this_sack > 0; this_sack--, sp--) {
				tcp_sack_block tmp = sp[0];
				sp[0] = sp[-1];
				sp[-1] = tmp;
			}
			if (cur_sacks > 1)
				tcp_sack_maybe_coalesce(tp);
			return;
		}
	}

	/* No room: the oldest block goes. */
	if (this_sack >= 4) {
		this_sack--;
		tp->peer_opts.sack_block_count--;
		sp--;
	}
	for (; this_sack > 0; this_sack--, sp--)
		*sp = *(sp - 1);

new_sack:
	sp->start_seq = seq;
	sp->end_seq = end_seq;
	tp->peer_opts.sack_block_count++;
}

/* RCV.NXT moved: blocks it passed are done. */
static void tcp_sack_remove(tcp_sock *tp)
{
	tcp_sack_block *sp = &tp->sack_blocks[0];
	int num_sacks = tp->peer_opts.sack_block_count;

	if (skb_queue_empty(&tp->ooo_queue)) {
		tp->peer_opts.sack_block_count = 0;
		return;
	}
	for (int this_sack = 0; this_sack < num_sacks;) {
		if (!before(tp->rcv_nxt, sp->start_seq)) {
			for (int i = this_sack + 1; i < num_sacks; i++)
				tp->sack_blocks[i - 1] = tp->sack_blocks[i];
			num_sacks--;
			continue;
		}
		this_sack++;
		sp++;
	}
	tp->peer_opts.sack_block_count = (u8)num_sacks;
}

/* Receive memory. */

static bool tcp_under_memory_pressure(const sock *sk)
{
	return sk->prot->memory_pressure && *sk->prot->memory_pressure;
}

/* Lets the buffer grow to what is queued, or shrinks the window when it may not. */
static void tcp_clamp_window(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	icsk->icsk_ack.quick = 0;
	if (sk->rcvbuf < sysctl_tcp_rmem[2] && !(sk->userlocks & SOCK_RCVBUF_LOCK) &&
	    !tcp_under_memory_pressure(sk) && *sk->prot->memory_allocated < sk->prot->sysctl_mem[0]) {
		int rmem = sk_rmem_alloc_get(sk);
		sk->rcvbuf = rmem < sysctl_tcp_rmem[2] ? rmem : sysctl_tcp_rmem[2];
	}
	if (sk_rmem_alloc_get(sk) > sk->rcvbuf) {
		u32 lim = 2U * tp->our_mss;
		tp->rcv_win_limit = tp->rcv_win_max < lim ? tp->rcv_win_max : lim;
	}
}

/* Reads the next buffer of a collapse walk: its successor, or none at the stop mark or the queue's end. */
static skbuff *tcp_collapse_one(sock *sk, skbuff *skb, skbuff_queue *list)
{
	skbuff *next = skb_queue_is_last(list, skb) ? nullptr : skb->next;
	__skb_unlink(skb, list);
	__kfree_skb(skb);
	NET_INC_STATS(sock_net(sk), ext_mib::TCPRcvCollapsed);
	return next;
}

constexpr int SKB_MAX_ORDER0 = 3904;

void tcp_collapse(sock *sk, skbuff_queue *list, skbuff *head, skbuff *tail, u32 start, u32 end)
{
	skbuff *skb = head;
	bool end_of_skbs = true;

	/* First, the buffers before start go, and the first one worth copying is found. */
	while (skb) {
		tcp_seg_cb *cb = TCP_SEG_CB(skb);
		if (skb == tail)
			break;
		if (!before(start, cb->seg_end)) {
			skb = tcp_collapse_one(sk, skb, list);
			if (!skb)
				break;
			continue;
		}
		/*
		 * Worth copying: more memory than window, a head already
		 * read, or a gap behind it.
		 */
		if (!(cb->tcp_flags & (TCPHDR_SYN | TCPHDR_FIN)) &&
		    (tcp_win_from_space((int)skb->mem_charge) > (int)skb->len || before(cb->seq, start))) {
			end_of_skbs = false;
			break;
		}
		skbuff *next = skb_queue_is_last(list, skb) ? nullptr : skb->next;
		if (next && next != tail && cb->seg_end != TCP_SEG_CB(next)->seq) {
			end_of_skbs = false;
			break;
		}
		start = cb->seg_end;
		skb = next;
	}
	if (end_of_skbs || !skb || (TCP_SEG_CB(skb)->tcp_flags & (TCPHDR_SYN | TCPHDR_FIN)))
		return;

	while (before(start, end)) {
		int header = (int)skb_headroom(skb);
		int copy = SKB_MAX_ORDER0 - header;
		if (copy < 0)
			return;
		if ((int)(end - start) < copy)
			copy = (int)(end - start);
		skbuff *nskb = alloc_skb((unsigned int)(copy + header), GFP_ATOMIC);
		if (!nskb)
			return;

		/* The headroom holds the pulled headers: readers still look at the TCP header there. */
		if (skb->mac_header)
			nskb->mac_header = nskb->head + (skb->mac_header - skb->head);
		nskb->network_header = nskb->head + (skb->network_header - skb->head);
		nskb->transport_header = nskb->head + (skb->transport_header - skb->head);
		skb_reserve(nskb, header);
		memcpy(nskb->head, skb->head, (size_t)header);
		memcpy(nskb->cb, skb->cb, sizeof(skb->cb));
		TCP_SEG_CB(nskb)->seq = TCP_SEG_CB(nskb)->seg_end = start;
		__skb_queue_before(list, skb, nskb);
		skb_set_owner_r(nskb, sk);

		/* Copy the old buffers' bytes in order. */
		while (copy > 0) {
			int offset = (int)(start - TCP_SEG_CB(skb)->seq);
			int size = (int)(TCP_SEG_CB(skb)->seg_end - start);
			if (offset < 0)
				BUG();
			if (size > 0) {
				if (copy < size)
					size = copy;
				if (skb_copy_bits(skb, offset, skb_put(nskb, (unsigned int)size), size))
					BUG();
				TCP_SEG_CB(nskb)->seg_end += (u32)size;
				copy -= size;
				start += (u32)size;
			}
			if (!before(start, TCP_SEG_CB(skb)->seg_end)) {
				skb = tcp_collapse_one(sk, skb, list);
				if (!skb || skb == tail || (TCP_SEG_CB(skb)->tcp_flags & (TCPHDR_SYN | TCPHDR_FIN)))
					return;
			}
		}
	}
}

/* Collapses ooo_queue range by range: runs of buffers that touch or overlap. */
static void tcp_collapse_ofo_queue(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	skbuff *skb = skb_peek(&tp->ooo_queue);
	if (!skb)
		return;

	skbuff *head = skb;
	u32 start = TCP_SEG_CB(skb)->seq;
	u32 end = TCP_SEG_CB(skb)->seg_end;
	for (;;) {
		skb = skb_queue_is_last(&tp->ooo_queue, skb) ? nullptr : skb->next;
		/* A range ends at the queue's end or at a gap. */
		if (!skb || after(TCP_SEG_CB(skb)->seq, end) || before(TCP_SEG_CB(skb)->seg_end, start)) {
			tcp_collapse(sk, &tp->ooo_queue, head, skb, start, end);
			head = skb;
			if (!skb)
				break;
			start = TCP_SEG_CB(skb)->seq;
			end = TCP_SEG_CB(skb)->seg_end;
		} else {
			if (before(TCP_SEG_CB(skb)->seq, start))
				start = TCP_SEG_CB(skb)->seq;
			if (after(TCP_SEG_CB(skb)->seg_end, end))
				end = TCP_SEG_CB(skb)->seg_end;
		}
	}
}

bool tcp_prune_ofo_queue(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (skb_queue_empty(&tp->ooo_queue))
		return false;
	NET_INC_STATS(sock_net(sk), ext_mib::OfoPruned);
	__skb_queue_purge(&tp->ooo_queue);
	/* What was reported is gone: the peer must not count on it. */
	if (tp->peer_opts.sack_state)
		tp->peer_opts.sack_block_count = 0;
	tp->peer_opts.dsack_pending = 0;
	sk_mem_reclaim(sk);
	return true;
}

/* 0 when receive memory fits the buffer after pruning; -1 when even dropping ooo_queue was not enough. */
static int tcp_prune_queue(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);

	SOCK_DEBUG(sk, "prune_queue: c=%x\n", tp->read_seq);
	NET_INC_STATS(sock_net(sk), ext_mib::PruneCalled);

	if (sk_rmem_alloc_get(sk) >= sk->rcvbuf) {
		tcp_clamp_window(sk);
	} else if (tcp_under_memory_pressure(sk)) {
		u32 lim = 4U * tp->our_mss;
		if (tp->rcv_win_limit > lim)
			tp->rcv_win_limit = lim;
	}

	tcp_collapse_ofo_queue(sk);
	if (!skb_queue_empty(&sk->receive_queue))
		tcp_collapse(sk, &sk->receive_queue, skb_peek(&sk->receive_queue), nullptr, tp->read_seq,
			     tp->rcv_nxt);
	sk_mem_reclaim(sk);

	if (sk_rmem_alloc_get(sk) <= sk->rcvbuf)
		return 0;

	tcp_prune_ofo_queue(sk);
	if (sk_rmem_alloc_get(sk) <= sk->rcvbuf)
		return 0;

	NET_INC_STATS(sock_net(sk), ext_mib::RcvPruned);
	tp->fastpath_word = 0;
	return -1;
}

int tcp_try_rmem_schedule(sock *sk, skbuff *skb, unsigned int size)
{
	if (sk_rmem_alloc_get(sk) > sk->rcvbuf || !sk_rmem_schedule(sk, skb, (int)size)) {
		if (tcp_prune_queue(sk) < 0)
			return -1;
		if (!sk_rmem_schedule(sk, skb, (int)size)) {
			if (!tcp_prune_ofo_queue(sk))
				return -1;
			if (!sk_rmem_schedule(sk, skb, (int)size))
				return -1;
		}
	}
	return 0;
}

/* Queueing. */

bool tcp_try_coalesce(sock *sk, skbuff *to, skbuff *from, bool *fragstolen)
{
	int delta;
	*fragstolen = false;
	if (TCP_SEG_CB(from)->tcp_flags & TCPHDR_FIN)
		return false;
	/* Only contiguous data joins. */
	if (TCP_SEG_CB(from)->seq != TCP_SEG_CB(to)->seg_end)
		return false;
	if (!skb_try_coalesce(to, from, fragstolen, &delta))
		return false;
	__atomic_add_fetch(&sk->rmem_alloc, delta, __ATOMIC_RELAXED);
	sk_mem_charge(sk, delta);
	NET_INC_STATS(sock_net(sk), ext_mib::TCPRcvCoalesce);
	TCP_SEG_CB(to)->seg_end = TCP_SEG_CB(from)->seg_end;
	TCP_SEG_CB(to)->ack_seq = TCP_SEG_CB(from)->ack_seq;
	return true;
}

int tcp_queue_rcv(sock *sk, skbuff *skb, int hdrlen, bool *fragstolen)
{
	tcp_sock *tp = tcp_sk(sk);
	skbuff *tail = skb_peek_tail(&sk->receive_queue);

	skb_pull(skb, (unsigned int)hdrlen);
	int eaten = tail && tcp_try_coalesce(sk, tail, skb, fragstolen) ? 1 : 0;
	tp->rcv_nxt = TCP_SEG_CB(skb)->seg_end;
	if (!eaten) {
		__skb_queue_tail(&sk->receive_queue, skb);
		skb_set_owner_r(skb, sk);
	}
	return eaten;
}

void tcp_event_data_recv(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	inet_csk_schedule_ack(sk);

	/* The peer's MSS, learnt from what it sends. */
	unsigned int lss = icsk->icsk_ack.last_seg_size;
	icsk->icsk_ack.last_seg_size = 0;
	unsigned int len = skb_shinfo(skb)->gso_size ? skb_shinfo(skb)->gso_size : skb->len;
	if (len >= icsk->icsk_ack.rcv_mss) {
		icsk->icsk_ack.rcv_mss = (u16)len;
	} else {
		/* A short segment with the headers it came with: pushed data, or the peer's real MSS. */
		len += (unsigned int)(skb->data - skb->transport_header);
		if (len >= 536 + sizeof(tcphdr) ||
		    (len >= 88 + sizeof(tcphdr) && !(tcp_flag_word(tcp_hdr(skb)) & TCP_REMNANT))) {
			len -= tp->expected_hdr_len;
			icsk->icsk_ack.last_seg_size = (u16)len;
			if (len == lss) {
				icsk->icsk_ack.rcv_mss = (u16)len;
				goto measured;
			}
		}
		if (icsk->icsk_ack.pending & ICSK_ACK_PUSHED)
			icsk->icsk_ack.pending |= ICSK_ACK_PUSHED2;
		icsk->icsk_ack.pending |= ICSK_ACK_PUSHED;
	}
measured:
	tcp_rcv_rtt_measure(tp);

	u32 now = (u32)jiffies;
	if (!icsk->icsk_ack.ato) {
		/* The first data: start quick and at the smallest estimate. */
		tcp_incr_quickack(sk);
		icsk->icsk_ack.ato = TCP_ATO_MIN;
	} else {
		int m = (int)(now - icsk->icsk_ack.lrcvtime);
		if (m <= (int)TCP_ATO_MIN / 2) {
			icsk->icsk_ack.ato = (icsk->icsk_ack.ato >> 1) + TCP_ATO_MIN / 2;
		} else if (m < (int)icsk->icsk_ack.ato) {
			icsk->icsk_ack.ato = (icsk->icsk_ack.ato >> 1) + (u32)m;
			if (icsk->icsk_ack.ato > icsk->icsk_rto)
				icsk->icsk_ack.ato = icsk->icsk_rto;
		} else if (m > (int)icsk->icsk_rto) {
			/* After idleness the window restarts: ACK quickly again. */
			tcp_incr_quickack(sk);
			sk_mem_reclaim(sk);
		}
	}
	icsk->icsk_ack.lrcvtime = now;

	tcp_rcv_ecn_check(sk, skb);

	if (skb->len >= 128)
		tcp_grow_window(sk, skb);
}

/* The reader blocked in recvmsg, when it is this task holding the socket. */
static bool tcp_reader_waits_here(const sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	return tp->reader.task == current && sk->owned;
}

/* Puts a buffer on ooo_queue in order, trimming what the queue already holds. */
static void tcp_data_queue_ofo(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 seq = TCP_SEG_CB(skb)->seq;
	u32 end_seq = TCP_SEG_CB(skb)->seg_end;

	tcp_rcv_ecn_check(sk, skb);

	if (tcp_try_rmem_schedule(sk, skb, skb->mem_charge)) {
		NET_INC_STATS(sock_net(sk), ext_mib::TCPOFODrop);
		__kfree_skb(skb);
		return;
	}

	tp->fastpath_word = 0;
	inet_csk_schedule_ack(sk);
	NET_INC_STATS(sock_net(sk), ext_mib::TCPOFOQueue);
	SOCK_DEBUG(sk, "out of order segment: rcv_next %X seq %X - %X\n", tp->rcv_nxt, seq, end_seq);

	skbuff *skb1 = skb_peek_tail(&tp->ooo_queue);
	if (!skb1) {
		if (tcp_is_sack(tp)) {
			tp->peer_opts.sack_block_count = 1;
			tp->sack_blocks[0].start_seq = seq;
			tp->sack_blocks[0].end_seq = end_seq;
		}
		__skb_queue_head(&tp->ooo_queue, skb);
		goto end;
	}

	if (seq == TCP_SEG_CB(skb1)->seg_end) {
		bool fragstolen;
		if (!tcp_try_coalesce(sk, skb1, skb, &fragstolen)) {
			__skb_queue_after(&tp->ooo_queue, skb1, skb);
		} else {
			kfree_skb_partial(skb, fragstolen);
			skb = nullptr;
		}
		if (!tp->peer_opts.sack_block_count || tp->sack_blocks[0].end_seq != seq)
			goto add_sack;
		/* The common case: the newest block grows at its end. */
		tp->sack_blocks[0].end_seq = end_seq;
		goto end;
	}

	/* The last buffer starting at or before seq. */
	for (;;) {
		if (!after(TCP_SEG_CB(skb1)->seq, seq))
			break;
		if (skb1 == skb_peek(&tp->ooo_queue)) {
			skb1 = nullptr;
			break;
		}
		skb1 = skb1->prev;
	}

	if (skb1 && before(seq, TCP_SEG_CB(skb1)->seg_end)) {
		if (!after(end_seq, TCP_SEG_CB(skb1)->seg_end)) {
			/* Already held whole. */
			NET_INC_STATS(sock_net(sk), ext_mib::TCPOFOMerge);
			__kfree_skb(skb);
			skb = nullptr;
			tcp_dsack_set(sk, seq, end_seq);
			goto add_sack;
		}
		if (after(seq, TCP_SEG_CB(skb1)->seq)) {
			tcp_dsack_set(sk, seq, TCP_SEG_CB(skb1)->seg_end);
		} else {
			/* Same start, longer: it takes the place of the one before it in order. */
			skb1 = skb1 == skb_peek(&tp->ooo_queue) ? nullptr : skb1->prev;
		}
	}
	if (!skb1)
		__skb_queue_head(&tp->ooo_queue, skb);
	else
		__skb_queue_after(&tp->ooo_queue, skb1, skb);

	/* Buffers the new one covers go; one it only overlaps is reported and kept. */
	while (!skb_queue_is_last(&tp->ooo_queue, skb)) {
		skb1 = skb->next;
		if (!after(end_seq, TCP_SEG_CB(skb1)->seq))
			break;
		if (before(end_seq, TCP_SEG_CB(skb1)->seg_end)) {
			tcp_dsack_extend(sk, TCP_SEG_CB(skb1)->seq, end_seq);
			break;
		}
		__skb_unlink(skb1, &tp->ooo_queue);
		tcp_dsack_extend(sk, TCP_SEG_CB(skb1)->seq, TCP_SEG_CB(skb1)->seg_end);
		NET_INC_STATS(sock_net(sk), ext_mib::TCPOFOMerge);
		__kfree_skb(skb1);
	}

add_sack:
	if (tcp_is_sack(tp))
		tcp_sack_new_ofo_skb(sk, seq, end_seq);
end:
	if (skb)
		skb_set_owner_r(skb, sk);
}

/* Moves what the hole's filling made contiguous from ooo_queue to the receive queue. */
static void tcp_ofo_queue(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 dsack_high = tp->rcv_nxt;
	skbuff *skb;

	while ((skb = skb_peek(&tp->ooo_queue)) != nullptr) {
		if (after(TCP_SEG_CB(skb)->seq, tp->rcv_nxt))
			break;
		if (before(TCP_SEG_CB(skb)->seq, dsack_high)) {
			u32 dsack = dsack_high;
			if (before(TCP_SEG_CB(skb)->seg_end, dsack_high))
				dsack_high = TCP_SEG_CB(skb)->seg_end;
			tcp_dsack_extend(sk, TCP_SEG_CB(skb)->seq, dsack);
		}
		__skb_unlink(skb, &tp->ooo_queue);
		if (!after(TCP_SEG_CB(skb)->seg_end, tp->rcv_nxt)) {
			SOCK_DEBUG(sk, "ofo packet was already received\n");
			__kfree_skb(skb);
			continue;
		}
		SOCK_DEBUG(sk, "ofo requeuing : rcv_next %X seq %X - %X\n", tp->rcv_nxt, TCP_SEG_CB(skb)->seq,
			   TCP_SEG_CB(skb)->seg_end);
		bool fin = TCP_SEG_CB(skb)->tcp_flags & TCPHDR_FIN;
		/* Already charged on ooo_queue: the charge moves with the buffer. */
		__skb_queue_tail(&sk->receive_queue, skb);
		tp->rcv_nxt = TCP_SEG_CB(skb)->seg_end;
		if (fin)
			tcp_fin(sk);
	}
}

/*
 * In-order data after any direct copy (eaten: -1 none, 0 part, 1 all):
 * queued, RCV.NXT moved, and what it made contiguous pulled from
 * ooo_queue.
 */
static void tcp_data_queue_in_order(sock *sk, skbuff *skb, int eaten)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	bool fragstolen = false;

	if (eaten <= 0) {
		if (eaten < 0 && tcp_try_rmem_schedule(sk, skb, skb->mem_charge)) {
			__kfree_skb(skb);
			return;
		}
		eaten = tcp_queue_rcv(sk, skb, 0, &fragstolen);
	}
	tp->rcv_nxt = cb->seg_end;
	if (skb->len)
		tcp_event_data_recv(sk, skb);
	if (cb->tcp_flags & TCPHDR_FIN)
		tcp_fin(sk);

	if (!skb_queue_empty(&tp->ooo_queue)) {
		tcp_ofo_queue(sk);
		/* Every hole is filled: the next ACK must not wait. */
		if (skb_queue_empty(&tp->ooo_queue))
			inet_csk(sk)->icsk_ack.pingpong = 0;
	}
	if (tp->peer_opts.sack_block_count)
		tcp_sack_remove(tp);
	tcp_fast_path_check(sk);

	if (eaten > 0)
		kfree_skb_partial(skb, fragstolen);
	if (!sock_flag(sk, SKF_DEAD))
		sk->data_ready(sk, 0);
}

void tcp_data_queue(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	int eaten = -1;

	if (cb->seq == cb->seg_end) {
		__kfree_skb(skb);
		return;
	}
	skb_dst_drop(skb);
	skb_pull(skb, tcp_hdr(skb)->doff * 4);

	if (tcp_hdr(skb)->cwr)
		tp->ecn_state &= ~TCP_ECN_DEMAND_CWR;
	tp->peer_opts.dsack_pending = 0;

	if (cb->seq == tp->rcv_nxt) {
		if (tcp_receive_window(tp) == 0)
			goto out_of_window;

		if (tp->read_seq == tp->rcv_nxt && tp->reader.len > 0 && tcp_reader_waits_here(sk) &&
		    !tp->urg_state) {
			int chunk = (int)skb->len < tp->reader.len ? (int)skb->len : tp->reader.len;
			current->state = TASK_RUNNING;
			local_bh_enable();
			if (!skb_copy_datagram_iovec(skb, 0, tp->reader.iov, chunk)) {
				tp->reader.len -= chunk;
				tp->read_seq += (u32)chunk;
				eaten = chunk == (int)skb->len;
				tcp_rcv_space_adjust(sk);
			}
			local_bh_disable();
		}
		tcp_data_queue_in_order(sk, skb, eaten);
		return;
	}

	if (!after(cb->seg_end, tp->rcv_nxt)) {
		/* A retransmission of what we have: report it and ACK at once. */
		NET_INC_STATS(sock_net(sk), ext_mib::DelayedACKLost);
		tcp_dsack_set(sk, cb->seq, cb->seg_end);
out_of_window:
		tcp_enter_quickack_mode(sk);
		inet_csk_schedule_ack(sk);
		__kfree_skb(skb);
		return;
	}

	/* Past the window (a zero-window probe among them). */
	if (!before(cb->seq, tp->rcv_nxt + tcp_receive_window(tp)))
		goto out_of_window;

	tcp_enter_quickack_mode(sk);

	if (before(cb->seq, tp->rcv_nxt)) {
		/* Partly new: report the old part and keep it all; readers skip what they had. */
		SOCK_DEBUG(sk, "partial packet: rcv_next %X seq %X - %X\n", tp->rcv_nxt, cb->seq, cb->seg_end);
		tcp_dsack_set(sk, cb->seq, tp->rcv_nxt);
		if (!tcp_receive_window(tp))
			goto out_of_window;
		tcp_data_queue_in_order(sk, skb, -1);
		return;
	}

	tcp_data_queue_ofo(sk, skb);
}

/* ACKs now or later. */

void __tcp_ack_snd_check(sock *sk, int ofo_possible)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	if ((tp->rcv_nxt - tp->adv_wnd_seq > icsk->icsk_ack.rcv_mss && __tcp_select_window(sk) >= tp->rcv_wnd) ||
	    tcp_in_quickack_mode(sk) || (ofo_possible && skb_peek(&tp->ooo_queue)))
		tcp_send_ack(sk);
	else
		tcp_send_delayed_ack(sk);
}

void tcp_ack_snd_check(sock *sk)
{
	if (!(inet_csk(sk)->icsk_ack.pending & ICSK_ACK_SCHED))
		return;
	__tcp_ack_snd_check(sk, 1);
}

/* Connection repair: user data enters the receive queue as if the peer had sent it. */

int tcp_send_rcvq(sock *sk, msghdr *msg, size_t size)
{
	tcp_sock *tp = tcp_sk(sk);
	bool fragstolen;

	if (size == 0)
		return 0;

	skbuff *skb = alloc_skb((unsigned int)(size + sizeof(tcphdr)), sk->alloc_flags);
	if (!skb)
		goto err;
	if (tcp_try_rmem_schedule(sk, skb, (unsigned int)(size + sizeof(tcphdr))))
		goto err_free;

	{
		tcphdr *th = reinterpret_cast<tcphdr *>(skb_put(skb, sizeof(tcphdr)));
		skb_reset_transport_header(skb);
		memset(th, 0, sizeof(*th));
		if (memcpy_fromiovec(skb_put(skb, (unsigned int)size), msg->msg_iov, (int)size))
			goto err_free;
	}

	memset(skb->cb, 0, sizeof(skb->cb));
	TCP_SEG_CB(skb)->seq = tp->rcv_nxt;
	TCP_SEG_CB(skb)->seg_end = tp->rcv_nxt + (u32)size;
	TCP_SEG_CB(skb)->ack_seq = tp->snd_una - 1;

	if (tcp_queue_rcv(sk, skb, sizeof(tcphdr), &fragstolen)) {
		WARN_ON_ONCE(fragstolen);
		__kfree_skb(skb);
	}
	return (int)size;

err_free:
	kfree_skb(skb);
err:
	return -ENOMEM;
}
