/*
 * The estimators that size a connection: the sender's RTT and its
 * retransmission timeout, the receiver's RTT, the receive MSS estimate,
 * the buffers and window clamp at establishment, the advertised window's
 * slow growth, receive-buffer autotuning, send-buffer growth, and the
 * window of a sender the application holds back.
 */
#include <net/dst.h>
#include <net/inet_connection_sock.h>
#include <net/ip_fib.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>

// Turns RTT samples, segment sizes and application reads into the timeout, window limits and
// buffer sizes kept in the socket. On the send side an ACK's sample passes through the estimator,
// and the timeout is derived from the result. On the receive side tcp_init_buffer_space sets the
// starting sizes, arriving segments raise rcv_win_limit towards rcv_win_max, and reads may enlarge
// the buffer once a receiver RTT is known. Conversions between memory and window go through
// win_from_space64, so both directions follow the same scale.
int sysctl_tcp_adv_win_scale = 1;
int sysctl_tcp_app_win = 31;
int sysctl_tcp_moderate_rcvbuf = 1;

static constexpr u32 TCP_MEM_STEP = 128;

// Times are 32-bit ticks, so an unsigned difference stays right across a wrap of the counter.
static u32 tcp_now() { return (u32)jiffies; }

/* x >> s for any s; a shift past the width leaves nothing. */
static u64 shr_sat(u64 x, int s) { return s < 0 ? x : s >= 64 ? 0 : x >> s; }

// A positive scale s withholds 1/2^s of the memory as overhead, while zero or a negative one
// leaves space >> -s. With scale 2, 65536 bytes give a window of 49152; with -2, 16384.
static u64 win_from_space64(u64 space)
{
	int s = sysctl_tcp_adv_win_scale;
	return s > 0 ? space - shr_sat(space, s) : shr_sat(space, -s);
}

int tcp_win_from_space(int space) { return space < 0 ? 0 : (int)win_from_space64((u64)space); }

// Queued data may exceed rcvbuf; the negative difference then becomes a window of 0.
int tcp_space(const sock *sk) { return tcp_win_from_space(sk->rcvbuf - sk_rmem_alloc_get(sk)); }
int tcp_full_space(const sock *sk) { return tcp_win_from_space(sk->rcvbuf); }

/*
 * Receive memory one segment of mss bytes needs: its size plus overhead,
 * in 128-byte steps until its window covers the segment. A negative
 * window scale can need more than any buffer holds, so the answer stops
 * at the largest receive buffer.
 */
static u64 tcp_rcv_seg_mem(u32 mss)
{
	u64 limit = sysctl_tcp_rmem[2] > 0 ? (u64)sysctl_tcp_rmem[2] : 1;
	u64 r = (u64)mss + TCP_SKB_MEM_OVERHEAD;
	int s = sysctl_tcp_adv_win_scale;
	if (s <= 0) {
		// Solves win_from_space64 backwards. Capping the shift at 32 keeps a 32-bit mss within 64
		// bits.
		u64 need = (u64)mss << (-s > 32 ? 32 : -s);
		if (r < need)
			r += (need - r + TCP_MEM_STEP - 1) / TCP_MEM_STEP * TCP_MEM_STEP;
	} else {
		/* The window is at least half the memory, so this ends within mss / 128 steps. */
		while (win_from_space64(r) < mss && r < limit)
			r += TCP_MEM_STEP;
	}
	return r < limit ? r : limit;
}

static int rcvbuf_for(u64 segs, u32 mss)
{
	// The product is 64-bit and the limit fits an int, so the cast after clamping cannot overflow.
	u64 mem = segs * tcp_rcv_seg_mem(mss);
	u64 limit = sysctl_tcp_rmem[2] > 0 ? (u64)sysctl_tcp_rmem[2] : 1;
	return (int)(mem < limit ? mem : limit);
}

u32 tcp_rto_min(const sock *sk)
{
	const dst_cache_entry *dst = sk->dst_cache;
	if (dst && dst_metric_locked(dst, RTAX_RTO_MIN))
		return msecs_to_jiffies(dst_metric_raw(dst, RTAX_RTO_MIN));
	return TCP_RTO_MIN;
}

/* RFC 6298 with the variance kept per window of data. */
static void tcp_rtt_estimator(sock *sk, u32 sample)
{
	// srtt holds eight times the mean, and rtt_mdev four times the mean deviation. A first sample
	// of 100 gives srtt 800 and mdev 200. A second of 140 is 40 above the mean, so srtt becomes
	// 840, and mdev moves by 40 - 50 to 190.
	tcp_sock *tp = tcp_sk(sk);
	/* The sample comes from the peer's echo: every step wraps in 32 bits, none overflows. */
	u32 m = sample ? sample : 1;
	if (tp->srtt != 0) {
		m -= tp->srtt >> 3;
		tp->srtt += m;
		// For falling samples only an increase of the deviation is damped. With srtt 800 and mdev
		// 200, a sample of 20 differs by 80; 80 - 50 = 30 is cut to 3, so mdev becomes 203, not
		// 230.
		if ((s32)m < 0) {
			m = 0u - m;
			m -= tp->rtt_mdev >> 2;
			/* A sudden drop of the RTT would inflate the deviation it is meant to shrink. */
			if ((s32)m > 0)
				m >>= 3;
		} else {
			m -= tp->rtt_mdev >> 2;
		}
		tp->rtt_mdev += m;
		// rttvar rises at once with a new peak but comes down only at the end of a window, below.
		if (tp->rtt_mdev > tp->rtt_mdev_max) {
			tp->rtt_mdev_max = tp->rtt_mdev;
			if (tp->rtt_mdev_max > tp->rttvar)
				tp->rttvar = tp->rtt_mdev_max;
		}
		// Once SND.UNA passes the mark, a window has been acknowledged: rttvar gives up a quarter
		// of its excess over that window's peak. The peak restarts at the minimum timeout, not
		// zero, which keeps a steady path from shrinking rttvar to nothing.
		if ((s32)(tp->snd_una - tp->rtt_window_end) > 0) {
			if (tp->rtt_mdev_max < tp->rttvar)
				tp->rttvar -= (tp->rttvar - tp->rtt_mdev_max) >> 2;
			tp->rtt_window_end = tp->snd_nxt;
			tp->rtt_mdev_max = tcp_rto_min(sk);
		}
	} else {
		tp->srtt = m << 3;
		tp->rtt_mdev = m << 1;
		u32 floor = tcp_rto_min(sk);
		tp->rtt_mdev_max = tp->rttvar = tp->rtt_mdev > floor ? tp->rtt_mdev : floor;
		tp->rtt_window_end = tp->snd_nxt;
	}
}

void tcp_set_rto(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	// rttvar is already on the scale of four deviations, so it is added unmultiplied: srtt 800 and
	// rttvar 200 give 300 ticks.
	u64 rto = (u64)(tp->srtt >> 3) + tp->rttvar;
	inet_csk(sk)->icsk_rto = rto < TCP_RTO_MAX ? (u32)rto : TCP_RTO_MAX;
}

void tcp_valid_rtt_meas(sock *sk, u32 seq_rtt)
{
	// The estimator must run first, since tcp_set_rto reads what it stores. A valid sample also
	// ends any timer backoff.
	tcp_rtt_estimator(sk, seq_rtt);
	tcp_set_rto(sk);
	inet_csk(sk)->icsk_backoff = 0;
}

void tcp_ack_update_rtt(sock *sk, int flag, s32 seq_rtt)
{
	const tcp_sock *tp = tcp_sk(sk);
	// An echoed timestamp tells which transmission was answered, so it serves even after a resend.
	// Without one, an ACK covering resent data is ambiguous and gives no sample, and a negative
	// seq_rtt means none was taken.
	if (tp->peer_opts.saw_tstamp && tp->peer_opts.peer_tsecr)
		tcp_valid_rtt_meas(sk, tcp_now() - tp->peer_opts.peer_tsecr);
	else if (!(flag & FLAG_RETRANS_DATA_ACKED) && seq_rtt >= 0)
		tcp_valid_rtt_meas(sk, (u32)seq_rtt);
}

u32 tcp_init_cwnd(const tcp_sock *tp, const dst_cache_entry *dst)
{
	u32 cwnd = dst ? dst_metric_raw(dst, RTAX_INITCWND) : 0;
	if (!cwnd)
		cwnd = TCP_INIT_CWND;
	return cwnd < tp->cwnd_clamp ? cwnd : tp->cwnd_clamp;
}

void tcp_initialize_rcv_mss(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	u32 hint = tp->mss_cache < tp->our_mss ? tp->mss_cache : tp->our_mss;
	if (hint > tp->rcv_wnd / 2)
		hint = tp->rcv_wnd / 2;
	if (hint > TCP_MSS_DEFAULT)
		hint = TCP_MSS_DEFAULT;
	// The lower bound comes last and wins: a tiny or zero receive window still yields TCP_MIN_MSS.
	if (hint < TCP_MIN_MSS)
		hint = TCP_MIN_MSS;
	inet_csk(sk)->icsk_ack.rcv_mss = (u16)hint;
}

static void tcp_fixup_rcvbuf(sock *sk)
{
	u32 mss = tcp_sk(sk)->our_mss;
	u32 segs = TCP_INIT_CWND;
	if (mss > 1460) {
		// Large segments get fewer slots for about the same bytes: an mss of 4000 gives 3, and
		// 8960 gives 1, raised to 2.
		segs = 14600 / mss;
		if (segs < 2)
			segs = 2;
	}
	int rcvbuf = rcvbuf_for(segs, mss);
	if (sk->rcvbuf < rcvbuf)
		sk->rcvbuf = rcvbuf;
}

static void tcp_fixup_sndbuf(sock *sk)
{
	u64 mem = ((u64)tcp_sk(sk)->peer_opts.peer_mss_clamp + TCP_SKB_MEM_OVERHEAD) * TCP_INIT_CWND;
	u64 limit = (u64)sysctl_tcp_wmem[2];
	int sndbuf = (int)(mem < limit ? mem : limit);
	if (sk->sndbuf < sndbuf)
		sk->sndbuf = sndbuf;
}

void tcp_init_buffer_space(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	// Buffers are sized before tcp_full_space reads rcvbuf below; a size locked by the user is
	// left alone.
	if (!(sk->userlocks & SOCK_RCVBUF_LOCK))
		tcp_fixup_rcvbuf(sk);
	if (!(sk->userlocks & SOCK_SNDBUF_LOCK))
		tcp_fixup_sndbuf(sk);

	tp->rcv_space.space = tp->rcv_wnd;

	u32 maxwin = (u32)tcp_full_space(sk);
	u32 mss = tp->our_mss;
	if (tp->rcv_win_max >= maxwin) {
		tp->rcv_win_max = maxwin;
		if (sysctl_tcp_app_win && maxwin > 4 * mss) {
			// The default shift of 31 reserves nothing, as maxwin fits an int. A shift of 2 would
			// hold back a quarter, but never below four segments.
			u32 w = maxwin - (u32)shr_sat(maxwin, sysctl_tcp_app_win);
			tp->rcv_win_max = w > 4 * mss ? w : 4 * mss;
		}
	}
	/* One segment of the buffer stays for the application. */
	if (sysctl_tcp_app_win && tp->rcv_win_max > 2 * mss && tp->rcv_win_max + mss > maxwin) {
		// This subtraction wraps when maxwin is below mss; the maxwin > mss test next to it
		// rejects that result.
		u32 w = maxwin - mss;
		tp->rcv_win_max = w > 2 * mss && maxwin > mss ? w : 2 * mss;
	}
	if (tp->rcv_win_limit > tp->rcv_win_max)
		tp->rcv_win_limit = tp->rcv_win_max;
	tp->cwnd_stamp = tcp_now();
}

static bool tcp_under_memory_pressure(const sock *sk)
{
	return sk->prot->memory_pressure && *sk->prot->memory_pressure;
}

/* The increment the segment earns when its window from true size is below its length. */
static u32 tcp_small_grow(const sock *sk, const skbuff *skb)
{
	const tcp_sock *tp = tcp_sk(sk);
	u32 truesize = (u32)tcp_win_from_space((int)skb->mem_charge) >> 1;
	u32 window = (u32)tcp_win_from_space(sysctl_tcp_rmem[2]) >> 1;
	// Halving both values lets a poorly filled segment count while the limit is still small. With
	// scale 1, a 4096-byte charge, 300 bytes of data and a 4194304-byte maximum, truesize goes
	// 1024, 512, 256 as window falls from 1048576 to 262144, so growth is granted only up to a
	// limit of 262144.
	while (tp->rcv_win_limit <= window) {
		if (truesize <= skb->len)
			return 2u * inet_csk(sk)->icsk_ack.rcv_mss;
		truesize >>= 1;
		window >>= 1;
	}
	return 0;
}

void tcp_grow_window(sock *sk, const skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tp->rcv_win_limit >= tp->rcv_win_max || (int)tp->rcv_win_limit >= tcp_space(sk) ||
	    tcp_under_memory_pressure(sk))
		return;
	u32 incr;
	if ((u32)tcp_win_from_space((int)skb->mem_charge) <= skb->len)
		incr = 2 * tp->our_mss;
	else
		incr = tcp_small_grow(sk, skb);
	if (!incr)
		return;
	if (incr < 2 * skb->len)
		incr = 2 * skb->len;
	u64 grown = (u64)tp->rcv_win_limit + incr;
	tp->rcv_win_limit = grown < tp->rcv_win_max ? (u32)grown : tp->rcv_win_max;
	if (inet_csk(sk)->icsk_ack.quick < 1)
		inet_csk(sk)->icsk_ack.quick = 1;
}

static void tcp_rcv_rtt_update(tcp_sock *tp, u32 sample, bool win_dep)
{
	u32 m = sample ? sample : 1;
	u32 est = tp->rcv_rtt.rtt;
	// The estimate is kept times eight. Window-based samples can include sender idle time, so they
	// may only lower it, whereas timestamp samples are averaged: from 800, a sample of 60 gives
	// 480 by window or 760 by timestamp.
	if (est == 0)
		est = m << 3;
	else if (!win_dep)
		est += m - (est >> 3);
	else if ((m << 3) < est)
		est = m << 3;
	tp->rcv_rtt.rtt = est;
}

void tcp_rcv_rtt_measure(tcp_sock *tp)
{
	if (tp->rcv_rtt.time != 0) {
		// One sample per window: nothing is taken until rcv_nxt reaches the right edge recorded at
		// the previous mark.
		if ((s32)(tp->rcv_nxt - tp->rcv_rtt.seq) < 0)
			return;
		tcp_rcv_rtt_update(tp, tcp_now() - tp->rcv_rtt.time, true);
	}
	tp->rcv_rtt.seq = tp->rcv_nxt + tp->rcv_wnd;
	tp->rcv_rtt.time = tcp_now();
}

void tcp_rcv_rtt_measure_ts(sock *sk, const skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	const tcp_seg_cb *cb = TCP_SEG_CB(skb);
	if (tp->peer_opts.peer_tsecr && cb->seg_end - cb->seq >= inet_csk(sk)->icsk_ack.rcv_mss)
		tcp_rcv_rtt_update(tp, tcp_now() - tp->peer_opts.peer_tsecr, false);
}

void tcp_rcv_space_adjust(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tp->rcv_space.time != 0) {
		u32 elapsed = tcp_now() - tp->rcv_space.time;
		// Returning here keeps the old starting point, so bytes read go on accumulating until a
		// full RTT has passed.
		if (elapsed < (tp->rcv_rtt.rtt >> 3) || tp->rcv_rtt.rtt == 0)
			return;
		// Twice the bytes read leaves room for a sender that doubles its rate each RTT. Reading
		// 100000 bytes asks for 200000, or 136 segments of 1460. The target never drops below the
		// previous one.
		u64 space = 2 * (u64)(tp->read_seq - tp->rcv_space.seq);
		if (space < tp->rcv_space.space)
			space = tp->rcv_space.space;
		if (space > 0x7fffffff)
			space = 0x7fffffff;
		if (tp->rcv_space.space != (u32)space) {
			tp->rcv_space.space = (u32)space;
			if (sysctl_tcp_moderate_rcvbuf && !(sk->userlocks & SOCK_RCVBUF_LOCK)) {
				u32 mss = tp->our_mss ? tp->our_mss : 1;
				u64 segs = space / mss;
				int rcvbuf = rcvbuf_for(segs ? segs : 1, mss);
				if (rcvbuf > sk->rcvbuf) {
					sk->rcvbuf = rcvbuf;
					tp->rcv_win_max = (u32)space;
				}
			}
		}
	}
	tp->rcv_space.seq = tp->read_seq;
	tp->rcv_space.time = tcp_now();
}

static bool tcp_should_expand_sndbuf(const sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	if (sk->userlocks & SOCK_SNDBUF_LOCK)
		return false;
	if (tcp_under_memory_pressure(sk))
		return false;
	if (sk->prot->memory_allocated && sk->prot->sysctl_mem &&
	    __atomic_load_n(sk->prot->memory_allocated, __ATOMIC_RELAXED) > sk->prot->sysctl_mem[0])
		return false;
	// With the congestion window full, more buffer would only lengthen the queue.
	return tp->unacked_pkts < tp->snd_cwnd;
}

static void tcp_new_space(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tcp_should_expand_sndbuf(sk)) {
		u32 mss = tp->peer_opts.peer_mss_clamp > tp->mss_cache ? tp->peer_opts.peer_mss_clamp : tp->mss_cache;
		u32 segs = tp->snd_cwnd > (u32)tp->dupthresh + 1 ? tp->snd_cwnd : (u32)tp->dupthresh + 1;
		// Room for two windows: one in flight and one being queued behind it.
		u64 mem = 2 * (u64)segs * ((u64)mss + TCP_SKB_MEM_OVERHEAD);
		if (mem > (u64)sk->sndbuf) {
			u64 limit = (u64)sysctl_tcp_wmem[2];
			sk->sndbuf = (int)(mem < limit ? mem : limit);
		}
		tp->cwnd_stamp = tcp_now();
	}
	sk->write_space(sk);
}

void tcp_check_space(sock *sk)
{
	if (!sock_flag(sk, SKF_QUEUE_SHRUNK))
		return;
	// The flag is used up even when no writer is waiting.
	sock_reset_flag(sk, SKF_QUEUE_SHRUNK);
	if (sk->socket && (sk->socket->flags & (1ul << SOCKETF_NOSPACE)))
		tcp_new_space(sk);
}

void tcp_cwnd_application_limited(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (inet_csk(sk)->icsk_ca_state == TCP_RS_OPEN && sk->socket &&
	    !(sk->socket->flags & (1ul << SOCKETF_NOSPACE))) {
		u32 init_win = tcp_init_cwnd(tp, sk->dst_cache);
		u32 used = tp->cwnd_used > init_win ? tp->cwnd_used : init_win;
		if (used < tp->snd_cwnd) {
			// Taken before snd_cwnd is cut, so the threshold is computed from the old window. The
			// window then moves halfway to what was used: 40 with 10 used becomes 25.
			tp->snd_ssthresh = tcp_current_ssthresh(sk);
			tp->snd_cwnd = (tp->snd_cwnd + used) >> 1;
		}
		tp->cwnd_used = 0;
	}
	tp->cwnd_stamp = tcp_now();
}
