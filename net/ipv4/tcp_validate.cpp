/*
 * TCP input, first step: the option parser, the acceptability test of a
 * segment of a synchronised connection (sequence window, PAWS, resets
 * and SYNs answered by challenge ACKs), the established state's entry
 * with header prediction, and the urgent pointer.
 *
 * Header prediction compares bytes 12-15 of the header, PSH and the
 * reserved bits masked, with fastpath_word: a match means "the expected
 * header length, ACK alone, the window unchanged", so the segment needs
 * no option parse beyond the aligned time stamp and no window update.
 */
#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/tcp.h>
#include <qarno/byteorder.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uio.h>

int sysctl_tcp_stdurg;
int sysctl_tcp_challenge_ack_limit = 100;

static u16 get_unaligned_be16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
static u32 get_unaligned_be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

void tcp_parse_options(const skbuff *skb, tcp_peer_opts *opt_rx, const u8 **hvpp, int estab,
		       tcp_fastopen_cookie *foc)
{
	const tcphdr *th = tcp_hdr(skb);
	const u8 *ptr = reinterpret_cast<const u8 *>(th + 1);
	int length = th->doff * 4 - (int)sizeof(tcphdr);

	opt_rx->saw_tstamp = 0;
	while (length > 0) {
		int opcode = *ptr++;
		if (opcode == TCPOPT_EOL)
			return;
		if (opcode == TCPOPT_NOP) {
			length--;
			continue;
		}
		if (length < 2)
			return;
		int opsize = *ptr++;
		if (opsize < 2 || opsize > length)
			return;
		switch (opcode) {
		case TCPOPT_MSS:
			if (opsize == TCPOLEN_MSS && th->syn && !estab) {
				u16 in_mss = get_unaligned_be16(ptr);
				if (in_mss) {
					if (opt_rx->user_mss_limit && opt_rx->user_mss_limit < in_mss)
						in_mss = opt_rx->user_mss_limit;
					opt_rx->peer_mss_clamp = in_mss;
				}
			}
			break;
		case TCPOPT_WINDOW:
			if (opsize == TCPOLEN_WINDOW && th->syn && !estab && sysctl_tcp_window_scaling) {
				u8 snd_wscale = *ptr;
				opt_rx->wscale_ok = 1;
				if (snd_wscale > 14) {
					if (net_ratelimit())
						printk(KERN_INFO "TCP: %s: Illegal window scaling value %d >14 received\n",
						       __func__, snd_wscale);
					snd_wscale = 14;
				}
				opt_rx->snd_wscale = snd_wscale;
			}
			break;
		case TCPOPT_TIMESTAMP:
			if (opsize == TCPOLEN_TIMESTAMP &&
			    ((estab && opt_rx->tstamp_ok) || (!estab && sysctl_tcp_timestamps))) {
				opt_rx->saw_tstamp = 1;
				opt_rx->peer_tsval = get_unaligned_be32(ptr);
				opt_rx->peer_tsecr = get_unaligned_be32(ptr + 4);
			}
			break;
		case TCPOPT_SACK_PERM:
			if (opsize == TCPOLEN_SACK_PERM && th->syn && !estab && sysctl_tcp_sack) {
				opt_rx->sack_state = TCP_SACK_OK;
				opt_rx->dsack_pending = 0;
				opt_rx->sack_block_count = 0;
			}
			break;
		case TCPOPT_SACK:
			if (opsize >= TCPOLEN_SACK_BASE + TCPOLEN_SACK_PERBLOCK &&
			    !((opsize - TCPOLEN_SACK_BASE) % TCPOLEN_SACK_PERBLOCK) && opt_rx->sack_state) {
				/* The offset from the header start; the ACK code reads the blocks there. */
				const_cast<tcp_seg_cb *>(TCP_SEG_CB(skb))->sack_tags =
					(u8)((ptr - 2) - reinterpret_cast<const u8 *>(th));
			}
			break;
		case TCPOPT_COOKIE:
			switch (opsize) {
			case TCPOLEN_COOKIE_BASE + 8:
			case TCPOLEN_COOKIE_BASE + 10:
			case TCPOLEN_COOKIE_BASE + 12:
			case TCPOLEN_COOKIE_BASE + 14:
			case TCPOLEN_COOKIE_BASE + 16:
				opt_rx->cookie_opt_len = opsize;
				if (hvpp)
					*hvpp = ptr;
				break;
			default:
				break;
			}
			break;
		case TCPOPT_EXP:
			if (opsize < TCPOLEN_EXP_FASTOPEN_BASE || get_unaligned_be16(ptr) != TCPOPT_FASTOPEN_MAGIC ||
			    !foc || !th->syn || (opsize & 1))
				break;
			foc->len = (s8)(opsize - TCPOLEN_EXP_FASTOPEN_BASE);
			if (foc->len >= 4 && foc->len <= (int)TCP_FASTOPEN_COOKIE_MAX)
				memcpy(foc->val, ptr + 2, foc->len);
			else if (foc->len != 0)
				foc->len = -1;
			break;
		default:
			break;
		}
		ptr += opsize - 2;
		length -= opsize;
	}
}

/* The time stamp alone, NOP-NOP aligned, as every established segment of ours carries it. */
static bool tcp_parse_aligned_timestamp(tcp_sock *tp, const tcphdr *th)
{
	const u8 *ptr = reinterpret_cast<const u8 *>(th + 1);
	if (ptr[0] != TCPOPT_NOP || ptr[1] != TCPOPT_NOP || ptr[2] != TCPOPT_TIMESTAMP ||
	    ptr[3] != TCPOLEN_TIMESTAMP)
		return false;
	tp->peer_opts.saw_tstamp = 1;
	tp->peer_opts.peer_tsval = get_unaligned_be32(ptr + 4);
	u32 ecr = get_unaligned_be32(ptr + 8);
	tp->peer_opts.peer_tsecr = ecr ? ecr - tp->ts_offset : 0;
	return true;
}

/* Parses what an established segment carries; false when it carries no time stamp. */
static bool tcp_fast_parse_options(const skbuff *skb, const tcphdr *th, tcp_sock *tp, const u8 **hvpp)
{
	if (th->doff == sizeof(tcphdr) / 4) {
		tp->peer_opts.saw_tstamp = 0;
		return false;
	}
	if (tp->peer_opts.tstamp_ok && th->doff == (sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED) / 4) {
		if (tcp_parse_aligned_timestamp(tp, th))
			return true;
	}
	tcp_parse_options(skb, &tp->peer_opts, hvpp, 1, nullptr);
	if (tp->peer_opts.saw_tstamp && tp->peer_opts.peer_tsecr)
		tp->peer_opts.peer_tsecr -= tp->ts_offset;
	return true;
}

static void tcp_store_ts_recent(tcp_sock *tp)
{
	tp->peer_opts.ts_recent = tp->peer_opts.peer_tsval;
	tp->peer_opts.ts_recent_time = (u32)get_seconds();
}

static bool tcp_paws_check(const tcp_peer_opts *rx_opt, int paws_win)
{
	if ((s32)(rx_opt->ts_recent - rx_opt->peer_tsval) <= paws_win)
		return true;
	if (get_seconds() >= rx_opt->ts_recent_time + TCP_PAWS_24DAYS)
		return true;
	/* A peer that never sent a time stamp cannot be held to one. */
	if (!rx_opt->ts_recent)
		return true;
	return false;
}

/*
 * A pure ACK that arrived behind later segments: it cannot move the
 * window or the data, and its older time stamp is within one RTO.
 */
static bool tcp_disordered_ack(const sock *sk, const skbuff *skb)
{
	const tcp_sock *tp = tcp_sk(sk);
	const tcphdr *th = tcp_hdr(skb);
	u32 seq = TCP_SEG_CB(skb)->seq;
	u32 ack = TCP_SEG_CB(skb)->ack_seq;
	return th->ack && seq == TCP_SEG_CB(skb)->seg_end && seq == tp->rcv_nxt && ack == tp->snd_una &&
	       !(after(seq, tp->snd_wl1) ||
		 (seq == tp->snd_wl1 && ((u32)ntohs(th->window) << tp->peer_opts.snd_wscale) > tp->snd_wnd)) &&
	       (s32)(tp->peer_opts.ts_recent - tp->peer_opts.peer_tsval) <=
		       (s32)(inet_csk(sk)->icsk_rto * 1024 / 1000);
}

static bool tcp_paws_discard(const sock *sk, const skbuff *skb)
{
	const tcp_sock *tp = tcp_sk(sk);
	return !tcp_paws_check(&tp->peer_opts, TCP_PAWS_WINDOW) && !tcp_disordered_ack(sk, skb);
}

/* The segment overlaps the window we offered. */
static bool tcp_sequence(const tcp_sock *tp, u32 seq, u32 end_seq)
{
	return !before(end_seq, tp->adv_wnd_seq) && !after(seq, tp->rcv_nxt + tcp_receive_window(tp));
}

/* The budget is shared by every socket and kept without a lock: a lost update costs one ACK. */
static u32 challenge_timestamp;
static unsigned int challenge_count;

void tcp_send_challenge_ack(sock *sk)
{
	u32 now = jiffies / HZ;
	if (now != challenge_timestamp) {
		challenge_timestamp = now;
		challenge_count = 0;
	}
	if (++challenge_count <= (unsigned int)sysctl_tcp_challenge_ack_limit) {
		NET_INC_STATS(sock_net(sk), ext_mib::TCPChallengeACK);
		tcp_send_ack(sk);
	}
}

bool tcp_validate_incoming(sock *sk, skbuff *skb, const tcphdr *th, int syn_inerr)
{
	const u8 *hash_location = nullptr;
	tcp_sock *tp = tcp_sk(sk);
	tcp_seg_cb *cb = TCP_SEG_CB(skb);

	if (tcp_fast_parse_options(skb, th, tp, &hash_location) && tp->peer_opts.saw_tstamp &&
	    tcp_paws_discard(sk, skb)) {
		if (!th->rst) {
			NET_INC_STATS(sock_net(sk), ext_mib::PAWSEstab);
			tcp_send_dupack(sk, skb);
			goto discard;
		}
		/* A reset is judged by its sequence alone. */
	}

	if (!tcp_sequence(tp, cb->seq, cb->seg_end)) {
		if (!th->rst) {
			if (th->syn)
				goto syn_challenge;
			tcp_send_dupack(sk, skb);
		}
		goto discard;
	}

	if (th->rst) {
		if (cb->seq == tp->rcv_nxt)
			tcp_reset(sk);
		else
			tcp_send_challenge_ack(sk);
		goto discard;
	}

	if (th->syn) {
syn_challenge:
		if (syn_inerr)
			TCP_INC_STATS(sock_net(sk), tcp_mib::InErrs);
		NET_INC_STATS(sock_net(sk), ext_mib::TCPSYNChallenge);
		tcp_send_challenge_ack(sk);
		goto discard;
	}
	return true;

discard:
	kfree_skb(skb);
	return false;
}

/* Already verified, or a local segment never summed (CHECKSUM_PARTIAL on lo). */
static bool tcp_csum_unnecessary(const skbuff *skb) { return skb->ip_summed & CHECKSUM_UNNECESSARY; }

/* The header's checksum over the whole segment; true when it is wrong. */
static bool tcp_checksum_complete_user(skbuff *skb)
{
	if (tcp_csum_unnecessary(skb))
		return false;
	return __skb_checksum_complete(skb) != 0;
}

/* Copies the payload straight to the reader blocked in recvmsg; true when all of it went. */
static bool tcp_copy_to_iovec(sock *sk, skbuff *skb, int hlen)
{
	tcp_sock *tp = tcp_sk(sk);
	int chunk = (int)skb->len - hlen;
	int err;

	local_bh_enable();
	if (tcp_csum_unnecessary(skb))
		err = skb_copy_datagram_iovec(skb, hlen, tp->reader.iov, chunk);
	else
		err = skb_copy_and_csum_datagram_iovec(skb, hlen, tp->reader.iov);
	if (!err) {
		tp->reader.len -= chunk;
		tp->read_seq += chunk;
		tcp_rcv_space_adjust(sk);
	}
	local_bh_disable();
	return !err;
}

/* The reader blocked in recvmsg, when it is this task holding the socket. */
static bool tcp_reader_is_us(const sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	return tp->reader.task == current && sk->owned;
}

int tcp_rcv_established(sock *sk, skbuff *skb, const tcphdr *th, unsigned int len)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_seg_cb *cb = TCP_SEG_CB(skb);

	if (!sk->rx_dst)
		inet_csk(sk)->icsk_af_ops->sk_rx_dst_set(sk, skb);
	tp->peer_opts.saw_tstamp = 0;

	if ((tcp_flag_word(const_cast<tcphdr *>(th)) & TCP_HP_BITS) == tp->fastpath_word &&
	    cb->seq == tp->rcv_nxt && !after(cb->ack_seq, tp->snd_nxt)) {
		unsigned int tcp_header_len = tp->expected_hdr_len;

		if (tcp_header_len == sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED) {
			if (!tcp_parse_aligned_timestamp(tp, th))
				goto slow_path;
			/* An older stamp may be a PAWS drop: let the slow path judge it. */
			if ((s32)(tp->peer_opts.peer_tsval - tp->peer_opts.ts_recent) < 0)
				goto slow_path;
		}

		if (len <= tcp_header_len) {
			if (len == tcp_header_len) {
				if (tcp_header_len == sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED &&
				    tp->rcv_nxt == tp->adv_wnd_seq)
					tcp_store_ts_recent(tp);
				tcp_ack(sk, skb, 0);
				__kfree_skb(skb);
				__tcp_push_pending_frames(sk, tcp_current_mss(sk), tp->nonagle);
				tcp_check_space(sk);
				return 0;
			}
			TCP_INC_STATS(sock_net(sk), tcp_mib::InErrs);
			goto discard;
		}

		int eaten = 0;
		bool fragstolen = false;
		if (tp->read_seq == tp->rcv_nxt && len - tcp_header_len <= (unsigned int)tp->reader.len &&
		    tcp_reader_is_us(sk)) {
			current->state = TASK_RUNNING;
			if (tcp_copy_to_iovec(sk, skb, (int)tcp_header_len)) {
				if (tcp_header_len == sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED &&
				    tp->rcv_nxt == tp->adv_wnd_seq)
					tcp_store_ts_recent(tp);
				tcp_rcv_rtt_measure_ts(sk, skb);
				skb_pull(skb, tcp_header_len);
				tp->rcv_nxt = cb->seg_end;
				NET_INC_STATS(sock_net(sk), ext_mib::TCPHPHitsToUser);
				eaten = 1;
			}
		}
		if (!eaten) {
			if (tcp_checksum_complete_user(skb))
				goto csum_error;
			if ((int)skb->mem_charge > sk->forward_alloc)
				goto step5;
			if (tcp_header_len == sizeof(tcphdr) + TCPOLEN_TSTAMP_ALIGNED &&
			    tp->rcv_nxt == tp->adv_wnd_seq)
				tcp_store_ts_recent(tp);
			tcp_rcv_rtt_measure_ts(sk, skb);
			NET_INC_STATS(sock_net(sk), ext_mib::TCPHPHits);
			eaten = tcp_queue_rcv(sk, skb, (int)tcp_header_len, &fragstolen);
		}

		tcp_event_data_recv(sk, skb);

		if (cb->ack_seq != tp->snd_una) {
			tcp_ack(sk, skb, FLAG_DATA);
			__tcp_push_pending_frames(sk, tcp_current_mss(sk), tp->nonagle);
			tcp_check_space(sk);
			if (!inet_csk_ack_scheduled(sk))
				goto no_ack;
		}
		__tcp_ack_snd_check(sk, 0);
no_ack:
		if (eaten)
			kfree_skb_partial(skb, fragstolen);
		sk->data_ready(sk, 0);
		return 0;
	}

slow_path:
	if (len < (unsigned int)th->doff * 4 || tcp_checksum_complete_user(skb))
		goto csum_error;
	if (!th->ack && !th->rst)
		goto discard;
	if (!tcp_validate_incoming(sk, skb, th, 1))
		return 0;

step5:
	if (tcp_ack(sk, skb, FLAG_SLOWPATH | FLAG_UPDATE_TS_RECENT) < 0)
		goto discard;
	tcp_rcv_rtt_measure_ts(sk, skb);
	tcp_urg(sk, skb, th);
	tcp_data_queue(sk, skb);
	__tcp_push_pending_frames(sk, tcp_current_mss(sk), tp->nonagle);
	tcp_check_space(sk);
	tcp_ack_snd_check(sk);
	return 0;

csum_error:
	TCP_INC_STATS(sock_net(sk), tcp_mib::InErrs);
discard:
	__kfree_skb(skb);
	return 0;
}

/* A new urgent pointer: where it lands, and what it does to the data before it. */
static void tcp_check_urg(sock *sk, const tcphdr *th)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 ptr = ntohs(th->urg_ptr);

	if (ptr && !sysctl_tcp_stdurg)
		ptr--;
	ptr += ntohl(th->seq);

	if (after(tp->read_seq, ptr))
		return;
	/* Data already taken past it: nothing left to mark. */
	if (before(ptr, tp->rcv_nxt))
		return;
	if (tp->urg_state && !after(ptr, tp->urg_ptr_seq))
		return;

	sk_send_sigurg(sk);

	/*
	 * The previous urgent byte, still unread at the head, is skipped:
	 * only one urgent byte is kept, and the reader must not stop at the
	 * old mark.
	 */
	if (tp->urg_ptr_seq == tp->read_seq && tp->urg_state && !sock_flag(sk, SKF_URGINLINE) &&
	    tp->read_seq != tp->rcv_nxt) {
		skbuff *skb = skb_peek(&sk->receive_queue);
		tp->read_seq++;
		if (skb && !before(tp->read_seq, TCP_SEG_CB(skb)->seg_end)) {
			__skb_unlink(skb, &sk->receive_queue);
			__kfree_skb(skb);
		}
	}

	tp->urg_state = TCP_URG_NOTYET;
	tp->urg_ptr_seq = ptr;
	tp->fastpath_word = 0;
}

void tcp_urg(sock *sk, skbuff *skb, const tcphdr *th)
{
	tcp_sock *tp = tcp_sk(sk);

	if (th->urg)
		tcp_check_urg(sk, th);

	if (tp->urg_state == TCP_URG_NOTYET) {
		u32 ptr = tp->urg_ptr_seq - ntohl(th->seq) + (th->doff * 4) - th->syn;
		if (ptr < skb->len) {
			u8 tmp;
			if (skb_copy_bits(skb, (int)ptr, &tmp, 1))
				BUG();
			tp->urg_state = TCP_URG_VALID | tmp;
			if (!sock_flag(sk, SKF_DEAD))
				sk->data_ready(sk, 0);
		}
	}
}
