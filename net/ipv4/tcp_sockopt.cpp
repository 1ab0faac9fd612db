/*
 * TCP's socket options (level SOL_TCP), the connection information that
 * TCP_INFO and the diagnostics report, the cookie-transaction values a
 * socket keeps and the secrets their generator hands out.
 */

#include <net/inet_connection_sock.h>
#include <net/net_namespace.h>
#include <net/request_sock.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/random.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tcp_sockopt.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>

/* Ticks since the peer last showed life: a segment or an ACK, whichever is later. */
static u32 keepalive_time_elapsed(const sock *sk)
{
	u32 now = (u32)jiffies;
	u32 since_rcv = now - inet_csk(sk)->icsk_ack.lrcvtime;
	u32 since_ack = now - tcp_sk(sk)->last_ack_time;
	return min(since_rcv, since_ack);
}

/* Seconds to SYN-ACK retransmissions of a doubling timeout, and back. */
static u8 secs_to_retrans(int seconds, int timeout, int rto_max)
{
	u8 res = 0;
	if (seconds > 0) {
		int period = timeout;
		res = 1;
		while (seconds > period && res < 255) {
			res++;
			timeout <<= 1;
			if (timeout > rto_max)
				timeout = rto_max;
			period += timeout;
		}
	}
	return res;
}

static int retrans_to_secs(u8 retrans, int timeout, int rto_max)
{
	int period = 0;
	if (retrans > 0) {
		period = timeout;
		while (--retrans) {
			timeout <<= 1;
			if (timeout > rto_max)
				timeout = rto_max;
			period += timeout;
		}
	}
	return period;
}

constexpr int DEFER_TIMEOUT_INIT_S = TCP_TIMEOUT_INIT / 1000, DEFER_RTO_MAX_S = TCP_RTO_MAX / 1000;

static void tcp_push_pending_now(sock *sk)
{
	if (tcp_send_head(sk))
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), tcp_sk(sk)->nonagle);
}

void tcp_cookie_values_release(tcp_cookie_values *cvp)
{
	if (cvp && --cvp->refcount == 0)
		kfree(cvp);
}

static int tcp_repair_options_est(tcp_sock *tp, const char *optbuf, unsigned int len)
{
	tcp_repair_opt opt;
	while (len >= sizeof(opt)) {
		if (user_read_block(&opt, optbuf, sizeof(opt)))
			return -EFAULT;
		optbuf += sizeof(opt);
		len -= sizeof(opt);

		switch (opt.opt_code) {
		case TCP_REPAIR_OPT_MSS:
			tp->peer_opts.peer_mss_clamp = (u16)opt.opt_val;
			break;
		case TCP_REPAIR_OPT_WINDOW: {
			u16 snd_wscale = opt.opt_val & 0xFFFF;
			u16 rcv_wscale = opt.opt_val >> 16;
			if (snd_wscale > 14 || rcv_wscale > 14)
				return -EFBIG;
			tp->peer_opts.snd_wscale = snd_wscale & 0xF;
			tp->peer_opts.rcv_wscale = rcv_wscale & 0xF;
			tp->peer_opts.wscale_ok = 1;
			break;
		}
		case TCP_REPAIR_OPT_SACK_PERM:
			if (opt.opt_val != 0)
				return -EINVAL;
			tp->peer_opts.sack_state |= TCP_SACK_OK;
			if (sysctl_tcp_fack)
				tp->peer_opts.sack_state |= TCP_FACK_ENABLED;
			break;
		case TCP_REPAIR_OPT_TIMESTAMP:
			if (opt.opt_val != 0)
				return -EINVAL;
			tp->peer_opts.tstamp_ok = 1;
			break;
		}
	}
	return 0;
}

static int tcp_set_cookie_transactions(sock *sk, char *optval, unsigned int optlen)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_cookie_transactions ctd;
	tcp_cookie_values *cvp = nullptr;

	if (optlen < sizeof(ctd))
		return -EINVAL;
	if (user_read_block(&ctd, optval, sizeof(ctd)))
		return -EFAULT;
	if (ctd.tcpct_used > sizeof(ctd.tcpct_value) || ctd.tcpct_s_data_desired > TCP_S_DATA_MAX)
		return -EINVAL;
	if (ctd.tcpct_cookie_desired != 0 &&
	    ((ctd.tcpct_cookie_desired & 1) || ctd.tcpct_cookie_desired < TCP_COOKIE_MIN ||
	     ctd.tcpct_cookie_desired > TCP_COOKIE_MAX))
		return -EINVAL;

	if (ctd.tcpct_flags & TCP_COOKIE_OUT_NEVER) {
		lock_sock(sk);
		tcp_cookie_values_release(tp->cookie_values);
		tp->cookie_values = nullptr;
		tp->peer_opts.cookie_in_always = 0;
		tp->peer_opts.cookie_out_never = 1;
		release_sock(sk);
		return 0;
	}

	/* Allocated before the lock: the copy of the constant data may fault or sleep. */
	if (ctd.tcpct_used > 0 ||
	    (!tp->cookie_values && (sysctl_tcp_cookie_size > 0 || ctd.tcpct_cookie_desired > 0 ||
				    ctd.tcpct_s_data_desired > 0))) {
		cvp = static_cast<tcp_cookie_values *>(
			kmalloc(sizeof(*cvp) + ctd.tcpct_used, GFP_KERNEL | __GFP_ZERO));
		if (!cvp)
			return -ENOMEM;
		cvp->refcount = 1;
	}

	lock_sock(sk);
	tp->peer_opts.cookie_in_always = (ctd.tcpct_flags & TCP_COOKIE_IN_ALWAYS) ? 1 : 0;
	tp->peer_opts.cookie_out_never = 0;

	if (cvp) {
		tcp_cookie_values_release(tp->cookie_values);
		tp->cookie_values = cvp;
	} else {
		cvp = tp->cookie_values;
	}
	if (cvp) {
		cvp->cookie_desired = ctd.tcpct_cookie_desired;
		if (ctd.tcpct_used > 0) {
			__builtin_memcpy(cvp->s_data_payload, ctd.tcpct_value, ctd.tcpct_used);
			cvp->s_data_desired = ctd.tcpct_used & 0x7FF;
			cvp->s_data_constant = 1;
		} else {
			cvp->s_data_desired = ctd.tcpct_s_data_desired & 0x7FF;
			cvp->s_data_constant = 0;
		}
	}
	release_sock(sk);
	return 0;
}

int fastopen_init_queue(sock *sk, int max_qlen)
{
	listen_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	if (!queue->fastopenq) {
		auto *q = static_cast<fastopen_queue *>(kmalloc(sizeof(fastopen_queue), sk->alloc_flags | __GFP_ZERO));
		if (!q)
			return -ENOMEM;
		queue->fastopenq = q;
		sk->destruct = tcp_sock_destruct;
	}
	queue->fastopenq->max_qlen = max_qlen;
	return 0;
}

static int do_tcp_setsockopt(sock *sk, int, int optname, char *optval, unsigned int optlen)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	int val;
	int err = 0;

	switch (optname) {
	case TCP_CONGESTION: {
		char name[TCP_CA_NAME_MAX];
		if (optlen < 1)
			return -EINVAL;
		long n = user_string_copy(name, optval, (long)min(TCP_CA_NAME_MAX - 1u, optlen));
		if (n < 0)
			return -EFAULT;
		name[n] = 0;
		lock_sock(sk);
		err = tcp_set_congestion_control(sk, name);
		release_sock(sk);
		return err;
	}
	case TCP_COOKIE_TRANSACTIONS:
		return tcp_set_cookie_transactions(sk, optval, optlen);
	}

	if (optlen < sizeof(int))
		return -EINVAL;
	if (user_read_value(val, reinterpret_cast<int *>(optval)))
		return -EFAULT;

	guard<sock_lock> g(sk);

	switch (optname) {
	case TCP_MAXSEG:
		if (val < (int)TCP_MIN_MSS || val > TCP_MAX_WINDOW_MSS)
			return -EINVAL;
		tp->peer_opts.user_mss_limit = (u16)val;
		break;

	case TCP_NODELAY:
		if (val) {
			tp->nonagle |= TCP_NAGLE_OFF | TCP_NAGLE_PUSH;
			tcp_push_pending_now(sk);
		} else {
			tp->nonagle &= ~TCP_NAGLE_OFF;
		}
		break;

	case TCP_THIN_LINEAR_TIMEOUTS:
		if (val < 0 || val > 1)
			return -EINVAL;
		tp->thin_lto = val;
		break;

	case TCP_THIN_DUPACK:
		if (val < 0 || val > 1)
			return -EINVAL;
		tp->thin_dupack = val;
		if (tp->thin_dupack)
			tp->er_enabled = 0;
		break;

	case TCP_REPAIR:
		/* The right and the state are asked for before the value is read. */
		if (!ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN) ||
		    (sk->state != TCP_ESTABLISHED && sk->state != TCP_CLOSE))
			err = -EPERM;
		else if (val == 1) {
			tp->repair = 1;
			/* A restored connection takes back its port, whoever holds it meanwhile. */
			sk->reuse = SK_FORCE_REUSE;
			tp->repair_queue = TCP_NO_QUEUE;
		} else if (val == 0) {
			tp->repair = 0;
			sk->reuse = SK_NO_REUSE;
			tcp_send_window_probe(sk);
		} else {
			err = -EINVAL;
		}
		break;

	case TCP_REPAIR_QUEUE:
		if (!tp->repair)
			err = -EPERM;
		else if ((unsigned)val <= TCP_SEND_QUEUE)
			tp->repair_queue = (u8)val;
		else
			err = -EINVAL;
		break;

	case TCP_QUEUE_SEQ:
		if (sk->state != TCP_CLOSE)
			err = -EPERM;
		else if (tp->repair_queue == TCP_SEND_QUEUE)
			tp->write_seq = (u32)val;
		else if (tp->repair_queue == TCP_RECV_QUEUE)
			tp->rcv_nxt = (u32)val;
		else
			err = -EINVAL;
		break;

	case TCP_REPAIR_OPTIONS:
		if (!tp->repair)
			err = -EINVAL;
		else if (sk->state == TCP_ESTABLISHED)
			err = tcp_repair_options_est(tp, optval, optlen);
		else
			err = -EPERM;
		break;

	case TCP_CORK:
		if (val) {
			tp->nonagle |= TCP_NAGLE_CORK;
		} else {
			tp->nonagle &= ~TCP_NAGLE_CORK;
			if (tp->nonagle & TCP_NAGLE_OFF)
				tp->nonagle |= TCP_NAGLE_PUSH;
			tcp_push_pending_now(sk);
		}
		break;

	case TCP_KEEPIDLE:
		if (val < 1 || val > MAX_TCP_KEEPIDLE)
			return -EINVAL;
		tp->keepalive_time = (unsigned)val * 1000;
		if (sock_flag(sk, SKF_KEEPOPEN) && !((1 << sk->state) & (TCPF_CLOSE | TCPF_LISTEN))) {
			u32 elapsed = keepalive_time_elapsed(sk);
			elapsed = tp->keepalive_time > elapsed ? tp->keepalive_time - elapsed : 0;
			inet_csk_reset_keepalive_timer(sk, elapsed);
		}
		break;

	case TCP_KEEPINTVL:
		if (val < 1 || val > MAX_TCP_KEEPINTVL)
			return -EINVAL;
		tp->keepalive_intvl = (unsigned)val * 1000;
		break;

	case TCP_KEEPCNT:
		if (val < 1 || val > MAX_TCP_KEEPCNT)
			return -EINVAL;
		tp->keepalive_probes = (u8)val;
		break;

	case TCP_SYNCNT:
		if (val < 1 || val > MAX_TCP_SYNCNT)
			return -EINVAL;
		icsk->icsk_syn_retries = (u8)val;
		break;

	case TCP_LINGER2:
		if (val < 0)
			tp->linger2 = -1;
		else if (val > sysctl_tcp_fin_timeout / 1000)
			tp->linger2 = 0;
		else
			tp->linger2 = val * 1000;
		break;

	case TCP_DEFER_ACCEPT:
		icsk->icsk_accept_queue.rskq_defer_accept = secs_to_retrans(val, DEFER_TIMEOUT_INIT_S, DEFER_RTO_MAX_S);
		break;

	case TCP_WINDOW_CLAMP:
		if (!val) {
			if (sk->state != TCP_CLOSE)
				return -EINVAL;
			tp->rcv_win_max = 0;
		} else {
			/* Never below half the smallest receive buffer. */
			tp->rcv_win_max = val < SOCK_MIN_RCVBUF / 2 ? (u32)(SOCK_MIN_RCVBUF / 2) : (u32)val;
		}
		break;

	case TCP_QUICKACK:
		if (!val) {
			icsk->icsk_ack.pingpong = 1;
		} else {
			icsk->icsk_ack.pingpong = 0;
			if ((1 << sk->state) & (TCPF_ESTABLISHED | TCPF_CLOSE_WAIT) && inet_csk_ack_scheduled(sk)) {
				icsk->icsk_ack.pending |= ICSK_ACK_PUSHED;
				tcp_cleanup_rbuf(sk, 1);
				if (!(val & 1))
					icsk->icsk_ack.pingpong = 1;
			}
		}
		break;

	case TCP_USER_TIMEOUT:
		if (val < 0)
			return -EINVAL;
		icsk->icsk_user_timeout = (u32)msecs_to_jiffies((unsigned)val);
		break;

	case TCP_FASTOPEN:
		if (val < 0 || !((1 << sk->state) & (TCPF_CLOSE | TCPF_LISTEN)))
			return -EINVAL;
		err = fastopen_init_queue(sk, val);
		break;

	case TCP_TIMESTAMP:
		if (!tp->repair)
			err = -EPERM;
		else
			tp->ts_offset = (u32)val - (u32)jiffies;
		break;

	default:
		err = -ENOPROTOOPT;
		break;
	}
	return err;
}

int tcp_setsockopt(sock *sk, int level, int optname, char *optval, unsigned int optlen)
{
	if (level != SOL_TCP)
		return inet_csk(sk)->icsk_af_ops->setsockopt(sk, level, optname, optval, optlen);
	return do_tcp_setsockopt(sk, level, optname, optval, optlen);
}

void tcp_get_info(const sock *sk, tcp_conn_info *info)
{
	const tcp_sock *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	u32 now = (u32)jiffies;

	__builtin_memset(info, 0, sizeof(*info));

	info->state = sk->state;
	info->ca_state = icsk->icsk_ca_state;
	info->retransmits = icsk->icsk_retransmits;
	info->probes = icsk->icsk_probes_out;
	info->backoff = icsk->icsk_backoff;

	if (tp->peer_opts.tstamp_ok)
		info->options |= TCPI_OPT_TIMESTAMPS;
	if (tp->peer_opts.sack_state & TCP_SACK_OK)
		info->options |= TCPI_OPT_SACK;
	if (tp->peer_opts.wscale_ok) {
		info->options |= TCPI_OPT_WSCALE;
		info->snd_wscale = tp->peer_opts.snd_wscale;
		info->rcv_wscale = tp->peer_opts.rcv_wscale;
	}
	if (tp->ecn_state & TCP_ECN_OK)
		info->options |= TCPI_OPT_ECN;
	if (tp->ecn_state & TCP_ECN_SEEN)
		info->options |= TCPI_OPT_ECN_SEEN;
	if (tp->syn_data_acked)
		info->options |= TCPI_OPT_SYN_DATA;

	info->rto = jiffies_to_usecs(icsk->icsk_rto);
	info->ato = jiffies_to_usecs(icsk->icsk_ack.ato);
	info->snd_mss = tp->mss_cache;
	info->rcv_mss = icsk->icsk_ack.rcv_mss;

	if (sk->state == TCP_LISTEN) {
		info->unacked = sk->ack_backlog;
		info->sacked = sk->max_ack_backlog;
	} else {
		info->unacked = tp->unacked_pkts;
		info->sacked = tp->sacked_pkts;
	}
	info->lost = tp->lost_pkts;
	info->retrans = tp->rexmit_pkts;
	info->fackets = tp->fack_pkts;

	info->last_data_sent = jiffies_to_msecs(now - tp->lsndtime);
	info->last_data_recv = jiffies_to_msecs(now - icsk->icsk_ack.lrcvtime);
	info->last_ack_recv = jiffies_to_msecs(now - tp->last_ack_time);

	info->pmtu = icsk->icsk_pmtu_cookie;
	info->rcv_ssthresh = tp->rcv_win_limit;
	info->rtt = jiffies_to_usecs(tp->srtt) >> 3;
	info->rttvar = jiffies_to_usecs(tp->rtt_mdev) >> 2;
	info->snd_ssthresh = tp->snd_ssthresh;
	info->snd_cwnd = tp->snd_cwnd;
	info->advmss = tp->our_mss;
	info->reordering = tp->dupthresh;

	info->rcv_rtt = jiffies_to_usecs(tp->rcv_rtt.rtt) >> 3;
	info->rcv_space = tp->rcv_space.space;

	info->total_retrans = tp->total_rexmits;
}

static int tcp_get_cookie_transactions(const sock *sk, char *optval, int *optlen, int len)
{
	const tcp_sock *tp = tcp_sk(sk);
	const tcp_cookie_values *cvp = tp->cookie_values;
	tcp_cookie_transactions ctd;

	if (len < (int)sizeof(ctd))
		return -EINVAL;
	__builtin_memset(&ctd, 0, sizeof(ctd));
	ctd.tcpct_flags = (tp->peer_opts.cookie_in_always ? TCP_COOKIE_IN_ALWAYS : 0) |
			  (tp->peer_opts.cookie_out_never ? TCP_COOKIE_OUT_NEVER : 0);
	if (cvp) {
		ctd.tcpct_flags |= (cvp->s_data_in ? TCP_S_DATA_IN : 0) | (cvp->s_data_out ? TCP_S_DATA_OUT : 0);
		ctd.tcpct_cookie_desired = cvp->cookie_desired;
		ctd.tcpct_s_data_desired = cvp->s_data_desired;
		__builtin_memcpy(ctd.tcpct_value, cvp->cookie_pair, cvp->cookie_pair_size);
		ctd.tcpct_used = cvp->cookie_pair_size;
	}
	if (user_write_block(optval, &ctd, sizeof(ctd)))
		return -EFAULT;
	if (user_write_value((int)sizeof(ctd), optlen))
		return -EFAULT;
	return 0;
}

static int do_tcp_getsockopt(sock *sk, int, int optname, char *optval, int *optlen)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	const tcp_sock *tp = tcp_sk(sk);
	int val, len;

	if (user_read_value(len, optlen))
		return -EFAULT;
	/* The length is taken as unsigned: a negative one asks for all of it. */
	len = (int)min((unsigned)len, (unsigned)sizeof(int));

	switch (optname) {
	case TCP_MAXSEG:
		val = (int)tp->mss_cache;
		if (!val && ((1 << sk->state) & (TCPF_CLOSE | TCPF_LISTEN)))
			val = tp->peer_opts.user_mss_limit;
		if (tp->repair)
			val = tp->peer_opts.peer_mss_clamp;
		break;
	case TCP_NODELAY:
		val = !!(tp->nonagle & TCP_NAGLE_OFF);
		break;
	case TCP_CORK:
		val = !!(tp->nonagle & TCP_NAGLE_CORK);
		break;
	case TCP_KEEPIDLE:
		val = (int)(keepalive_time_when(tp) / 1000);
		break;
	case TCP_KEEPINTVL:
		val = (int)(keepalive_intvl_when(tp) / 1000);
		break;
	case TCP_KEEPCNT:
		val = keepalive_probes(tp);
		break;
	case TCP_SYNCNT:
		val = icsk->icsk_syn_retries ? icsk->icsk_syn_retries : sysctl_tcp_syn_retries;
		break;
	case TCP_LINGER2:
		val = tp->linger2;
		if (val >= 0)
			val = (val ? val : sysctl_tcp_fin_timeout) / 1000;
		break;
	case TCP_DEFER_ACCEPT:
		val = retrans_to_secs(icsk->icsk_accept_queue.rskq_defer_accept, DEFER_TIMEOUT_INIT_S, DEFER_RTO_MAX_S);
		break;
	case TCP_WINDOW_CLAMP:
		val = (int)tp->rcv_win_max;
		break;
	case TCP_INFO: {
		tcp_conn_info info;
		if (user_read_value(len, optlen))
			return -EFAULT;
		tcp_get_info(sk, &info);
		len = (int)min((unsigned)len, (unsigned)sizeof(info));
		if (user_write_block(optval, &info, (size_t)len))
			return -EFAULT;
		if (user_write_value(len, optlen))
			return -EFAULT;
		return 0;
	}
	case TCP_QUICKACK:
		val = !icsk->icsk_ack.pingpong;
		break;
	case TCP_CONGESTION: {
		if (user_read_value(len, optlen))
			return -EFAULT;
		len = (int)min((unsigned)len, (unsigned)TCP_CA_NAME_MAX);
		if (user_write_block(optval, icsk->icsk_ca_ops->name, (size_t)len))
			return -EFAULT;
		if (user_write_value(len, optlen))
			return -EFAULT;
		return 0;
	}
	case TCP_COOKIE_TRANSACTIONS: {
		if (user_read_value(len, optlen))
			return -EFAULT;
		return tcp_get_cookie_transactions(sk, optval, optlen, len);
	}
	case TCP_THIN_LINEAR_TIMEOUTS:
		val = tp->thin_lto;
		break;
	case TCP_THIN_DUPACK:
		val = tp->thin_dupack;
		break;
	case TCP_REPAIR:
		val = tp->repair;
		break;
	case TCP_REPAIR_QUEUE:
		if (!tp->repair)
			return -EINVAL;
		val = tp->repair_queue;
		break;
	case TCP_QUEUE_SEQ:
		if (tp->repair_queue == TCP_SEND_QUEUE)
			val = (int)tp->write_seq;
		else if (tp->repair_queue == TCP_RECV_QUEUE)
			val = (int)tp->rcv_nxt;
		else
			return -EINVAL;
		break;
	case TCP_USER_TIMEOUT:
		val = (int)jiffies_to_msecs(icsk->icsk_user_timeout);
		break;
	case TCP_TIMESTAMP:
		val = (int)((u32)jiffies + tp->ts_offset);
		break;
	default:
		return -ENOPROTOOPT;
	}

	/* The value before the length: a caller whose buffer faults finds its length as it gave it. */
	if (user_write_block(optval, &val, (size_t)len))
		return -EFAULT;
	if (user_write_value(len, optlen))
		return -EFAULT;
	return 0;
}

int tcp_getsockopt(sock *sk, int level, int optname, char *optval, int *optlen)
{
	if (level != SOL_TCP)
		return inet_csk(sk)->icsk_af_ops->getsockopt(sk, level, optname, optval, optlen);
	return do_tcp_getsockopt(sk, level, optname, optval, optlen);
}

/* A secret record: the digest's work area (5 digest words, 16 message words) and when it expires. */
struct tcp_cookie_secret {
	u32 workspace[TCP_COOKIE_WORKSPACE_WORDS];
	unsigned long expires;
};

static tcp_cookie_secret tcp_secret_one, tcp_secret_two;
static tcp_cookie_secret *tcp_secret_generating, *tcp_secret_primary, *tcp_secret_secondary;

constexpr unsigned long TCP_SECRET_1MSL = 60000, TCP_SECRET_2MSL = 120000, TCP_SECRET_LIFE = 600000;

void tcp_cookie_secrets_init()
{
	__builtin_memset(&tcp_secret_one, 0, sizeof(tcp_secret_one));
	__builtin_memset(&tcp_secret_two, 0, sizeof(tcp_secret_two));
	tcp_secret_one.expires = jiffies;
	tcp_secret_two.expires = jiffies;
	tcp_secret_generating = &tcp_secret_one;
	tcp_secret_primary = &tcp_secret_one;
	tcp_secret_secondary = &tcp_secret_two;
}

int tcp_cookie_generator(u32 *bakery)
{
	unsigned long jiffy = jiffies;

	if (time_after_eq(jiffy, tcp_secret_generating->expires)) {
		guard<bh_disabled> g;
		if (time_after_eq(jiffy, tcp_secret_generating->expires)) {
			/* Word n of the fresh random area picks which message word is the jitter. */
			auto jitter = [bakery](unsigned n) {
				return bakery[TCP_COOKIE_DIGEST_WORDS + (bakery[n] % TCP_COOKIE_MESSAGE_WORDS)];
			};
			get_random_bytes(bakery, TCP_COOKIE_WORKSPACE_WORDS * sizeof(u32));
			if (tcp_secret_primary->expires == tcp_secret_secondary->expires) {
				timespec tv;
				getnstimeofday(&tv);
				bakery[TCP_COOKIE_DIGEST_WORDS] ^= (u32)tv.tv_nsec;
				tcp_secret_secondary->expires = jiffy + TCP_SECRET_1MSL + (jitter(0) % 16);
			} else {
				tcp_secret_secondary->expires = jiffy + TCP_SECRET_LIFE + (jitter(1) % 256);
				tcp_secret_primary->expires = jiffy + TCP_SECRET_2MSL + (jitter(2) % 32);
			}
			__builtin_memcpy(tcp_secret_secondary->workspace, bakery, sizeof(tcp_secret_secondary->workspace));
			tcp_secret_generating = tcp_secret_secondary;
			return 0;
		}
	}
	guard<bh_disabled> g;
	__builtin_memcpy(bakery, tcp_secret_generating->workspace, sizeof(tcp_secret_generating->workspace));
	return 0;
}
