/*
 * What past connections learned of a peer, kept per remote address: RTT
 * and its variance, slow-start threshold, window and reordering, the
 * peer's last time stamp, and the client's Fast Open state. New
 * connections start from it, closing ones store into it; user programs
 * list and delete it through the generic-netlink family "tcp_metrics".
 */
#include <net/dst.h>
#include <net/genetlink.h>
#include <net/inet_connection_sock.h>
#include <net/inet_timewait_sock.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <net/request_sock.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/rcupdate.h>
#include <qarno/seqlock.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/vmalloc.h>

int sysctl_tcp_no_metrics_save;

enum { TCP_METRIC_RTT, TCP_METRIC_RTTVAR, TCP_METRIC_SSTHRESH, TCP_METRIC_CWND, TCP_METRIC_REORDERING, TCP_METRIC_COUNT };
/* The route metric each value is seeded from. */
static constexpr int metric_rtax[TCP_METRIC_COUNT] = {RTAX_RTT, RTAX_RTTVAR, RTAX_SSTHRESH, RTAX_CWND, RTAX_REORDERING};

/* Attributes of the family, and the nest of values. */
enum {
	TCP_METRICS_ATTR_UNSPEC,
	TCP_METRICS_ATTR_ADDR_IPV4,
	TCP_METRICS_ATTR_ADDR_IPV6,
	TCP_METRICS_ATTR_AGE,
	TCP_METRICS_ATTR_TW_TSVAL,
	TCP_METRICS_ATTR_TW_TS_STAMP,
	TCP_METRICS_ATTR_VALS,
	TCP_METRICS_ATTR_FOPEN_MSS,
	TCP_METRICS_ATTR_FOPEN_SYN_DROPS,
	TCP_METRICS_ATTR_FOPEN_SYN_DROP_TS,
	TCP_METRICS_ATTR_FOPEN_COOKIE,
	TCP_METRICS_ATTR_MAX = TCP_METRICS_ATTR_FOPEN_COOKIE,
};
enum { TCP_METRICS_CMD_UNSPEC, TCP_METRICS_CMD_GET, TCP_METRICS_CMD_DEL };

constexpr unsigned long TCP_METRICS_TIMEOUT = 60 * 60 * HZ;
constexpr int TCP_METRICS_RECLAIM_DEPTH = 5;
constexpr u32 TCP_PEER_STAMP_FRESH = 60; /* seconds a stored time stamp stays usable */

struct tcp_fastopen_metrics {
	u16 mss;
	u16 syn_loss : 10;
	unsigned long last_syn_loss;
	tcp_fastopen_cookie cookie;
};

struct tcp_metrics_addr {
	union {
		__be32 a4;
		__be32 a6[4];
	};
	u16 family;
};

struct tcp_metrics_block {
	tcp_metrics_block *next;
	tcp_metrics_addr addr;
	unsigned long stamp;
	u32 ts;
	unsigned long ts_stamp; /* seconds; 0: none */
	u32 lock;
	u32 vals[TCP_METRIC_COUNT];
	tcp_fastopen_metrics fastopen;
	rcu_callback rcu_head;
};
static_assert(sizeof(void *) != 4 || sizeof(tcp_metrics_block) == 96);

static seqcount fastopen_seq;
static unsigned int tcpmhash_entries;

static int set_tcpmhash_entries(char *str)
{
	if (!str)
		return 0;
	unsigned long n;
	if (kstrtoul(str, 0, &n) == 0)
		tcpmhash_entries = (unsigned int)n;
	return 1;
}
__setup("tcpmhash_entries=", set_tcpmhash_entries, 077);

static bool tcp_metric_locked(const tcp_metrics_block *tm, int idx) { return tm->lock & (1u << idx); }
static u32 tcp_metric_get(const tcp_metrics_block *tm, int idx) { return tm->vals[idx]; }
static u32 tcp_metric_get_jiffies(const tcp_metrics_block *tm, int idx) { return msecs_to_jiffies(tm->vals[idx]); }
static void tcp_metric_set(tcp_metrics_block *tm, int idx, u32 val) { tm->vals[idx] = val; }
static void tcp_metric_set_msecs(tcp_metrics_block *tm, int idx, u32 val) { tm->vals[idx] = jiffies_to_msecs(val); }

static bool addr_same(const tcp_metrics_addr *a, const tcp_metrics_addr *b)
{
	if (a->family != b->family)
		return false;
	if (a->family == AF_INET)
		return a->a4 == b->a4;
	return memcmp(a->a6, b->a6, sizeof(a->a6)) == 0;
}

static u32 addr_hash(const tcp_metrics_addr *a)
{
	if (a->family == AF_INET)
		return (u32)a->a4;
	return (u32)(a->a6[0] ^ a->a6[1] ^ a->a6[2] ^ a->a6[3]);
}

static tcp_metrics_block **tcp_metrics_slot(net *net, u32 hash)
{
	unsigned int log = net->ipv4.tcp_metrics_hash_log;
	u32 slot = log ? (hash * 0x9e370001u) >> (32 - log) : 0;
	return &net->ipv4.tcp_metrics_hash[slot];
}

static void tcpm_suck_dst(tcp_metrics_block *tm, const dst_cache_entry *dst)
{
	tm->stamp = jiffies;
	tm->lock = 0;
	for (int i = 0; i < TCP_METRIC_COUNT; i++) {
		if (dst_metric_locked(dst, metric_rtax[i]))
			tm->lock |= 1u << i;
		tm->vals[i] = dst_metric_raw(dst, metric_rtax[i]);
	}
	tm->ts = 0;
	tm->ts_stamp = 0;
	tm->fastopen.mss = 0;
	tm->fastopen.syn_loss = 0;
	tm->fastopen.cookie.len = 0;
}

static void tcpm_check_stamp(tcp_metrics_block *tm, const dst_cache_entry *dst)
{
	if (tm && dst && time_after(jiffies, tm->stamp + TCP_METRICS_TIMEOUT))
		tcpm_suck_dst(tm, dst);
}

static tcp_metrics_block *tcpm_new(const dst_cache_entry *dst, const tcp_metrics_addr *addr, u32 hash,
				   bool reclaim)
{
	net *net = dev_net(dst->dev);
	guard<bh_disabled> g;
	tcp_metrics_block **slot = tcp_metrics_slot(net, hash);
	tcp_metrics_block *tm;
	if (reclaim) {
		/* A full chain recycles its stalest record in place. */
		tcp_metrics_block *oldest = *slot;
		for (tm = oldest; tm; tm = tm->next)
			if (time_before(tm->stamp, oldest->stamp))
				oldest = tm;
		tm = oldest;
	} else {
		tm = static_cast<tcp_metrics_block *>(kmalloc(sizeof(*tm), GFP_ATOMIC));
		if (!tm)
			return nullptr;
	}
	tm->addr = *addr;
	tcpm_suck_dst(tm, dst);
	if (!reclaim) {
		tm->next = *slot;
		__atomic_store_n(slot, tm, __ATOMIC_RELEASE);
	}
	return tm;
}

static tcp_metrics_block *__tcp_get_metrics(const tcp_metrics_addr *addr, net *net, u32 hash, int *depth)
{
	int n = 0;
	tcp_metrics_block *tm;
	for (tm = __atomic_load_n(tcp_metrics_slot(net, hash), __ATOMIC_ACQUIRE); tm; tm = tm->next) {
		if (addr_same(&tm->addr, addr))
			break;
		n++;
	}
	if (depth)
		*depth = n;
	return tm;
}

static bool sock_metrics_addr(const sock *sk, tcp_metrics_addr *addr)
{
	memset(addr, 0, sizeof(*addr));
	addr->family = sk->family;
	if (sk->family == AF_INET) {
		addr->a4 = sk->peer_addr;
		return true;
	}
	return false;
}

tcp_metrics_block *tcp_get_metrics(sock *sk, dst_cache_entry *dst, bool create)
{
	tcp_metrics_addr addr;
	if (!sock_metrics_addr(sk, &addr) || !dst)
		return nullptr;
	u32 hash = addr_hash(&addr);
	net *net = dev_net(dst->dev);
	int depth;
	tcp_metrics_block *tm = __tcp_get_metrics(&addr, net, hash, &depth);
	if (!tm && create) {
		tm = tcpm_new(dst, &addr, hash, depth > TCP_METRICS_RECLAIM_DEPTH);
	} else {
		tcpm_check_stamp(tm, dst);
	}
	return tm;
}

void tcp_update_metrics(sock *sk)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	dst_cache_entry *dst = sk->dst_cache;
	if (sysctl_tcp_no_metrics_save || !dst)
		return;
	if (dst->flags & DST_HOST)
		dst->pending_confirm = 1;

	if (icsk->icsk_backoff || !tp->srtt) {
		/* This connection's RTT is no evidence; forget the old one too. */
		tcp_metrics_block *tm = tcp_get_metrics(sk, dst, false);
		if (tm && !tcp_metric_locked(tm, TCP_METRIC_RTT))
			tcp_metric_set(tm, TCP_METRIC_RTT, 0);
		return;
	}
	tcp_metrics_block *tm = tcp_get_metrics(sk, dst, true);
	if (!tm)
		return;

	s32 rtt = (s32)tcp_metric_get_jiffies(tm, TCP_METRIC_RTT);
	s32 m = (s32)((u32)rtt - tp->srtt); /* wraps, as the RTT estimates may be anything a peer made them */
	if (!tcp_metric_locked(tm, TCP_METRIC_RTT)) {
		if (m <= 0)
			rtt = (s32)tp->srtt;
		else
			rtt -= m >> 3;
		tcp_metric_set_msecs(tm, TCP_METRIC_RTT, (u32)rtt);
	}
	if (!tcp_metric_locked(tm, TCP_METRIC_RTTVAR)) {
		if (m < 0)
			m = -m;
		m >>= 1;
		if (m < (s32)tp->rtt_mdev)
			m = (s32)tp->rtt_mdev;
		s32 var = (s32)tcp_metric_get_jiffies(tm, TCP_METRIC_RTTVAR);
		if (m >= var)
			var = m;
		else
			var -= (var - m) >> 2;
		tcp_metric_set_msecs(tm, TCP_METRIC_RTTVAR, (u32)var);
	}

	if (tp->snd_ssthresh >= TCP_INFINITE_SSTHRESH) {
		/* Still in the first slow start: half the window reached is a threshold bound. */
		u32 val = tcp_metric_get(tm, TCP_METRIC_SSTHRESH);
		if (val && (tp->snd_cwnd >> 1) > val && !tcp_metric_locked(tm, TCP_METRIC_SSTHRESH))
			tcp_metric_set(tm, TCP_METRIC_SSTHRESH, tp->snd_cwnd >> 1);
		if (!tcp_metric_locked(tm, TCP_METRIC_CWND)) {
			val = tcp_metric_get(tm, TCP_METRIC_CWND);
			if (tp->snd_cwnd > val)
				tcp_metric_set(tm, TCP_METRIC_CWND, tp->snd_cwnd);
		}
	} else if (tp->snd_cwnd > tp->snd_ssthresh && icsk->icsk_ca_state == TCP_RS_OPEN) {
		if (!tcp_metric_locked(tm, TCP_METRIC_SSTHRESH)) {
			u32 half = tp->snd_cwnd >> 1;
			u32 ss = tp->snd_ssthresh > half ? tp->snd_ssthresh : half;
			tcp_metric_set(tm, TCP_METRIC_SSTHRESH, ss);
		}
		if (!tcp_metric_locked(tm, TCP_METRIC_CWND)) {
			u32 val = tcp_metric_get(tm, TCP_METRIC_CWND);
			tcp_metric_set(tm, TCP_METRIC_CWND, (val + tp->snd_cwnd) >> 1);
		}
	} else {
		if (!tcp_metric_locked(tm, TCP_METRIC_CWND)) {
			u32 val = tcp_metric_get(tm, TCP_METRIC_CWND);
			tcp_metric_set(tm, TCP_METRIC_CWND, (val + tp->snd_ssthresh) >> 1);
		}
		if (!tcp_metric_locked(tm, TCP_METRIC_SSTHRESH)) {
			u32 val = tcp_metric_get(tm, TCP_METRIC_SSTHRESH);
			if (val && tp->snd_ssthresh > val)
				tcp_metric_set(tm, TCP_METRIC_SSTHRESH, tp->snd_ssthresh);
		}
		if (!tcp_metric_locked(tm, TCP_METRIC_REORDERING)) {
			u32 val = tcp_metric_get(tm, TCP_METRIC_REORDERING);
			if (val < tp->dupthresh && tp->dupthresh != (u32)sysctl_tcp_reordering)
				tcp_metric_set(tm, TCP_METRIC_REORDERING, tp->dupthresh);
		}
	}
	tm->stamp = jiffies;
}

void tcp_init_metrics(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	dst_cache_entry *dst = sk->dst_cache;
	tcp_metrics_block *tm = nullptr;
	if (dst) {
		dst->pending_confirm = 1;
		tm = tcp_get_metrics(sk, dst, true);
	}
	if (tm) {
		if (tcp_metric_locked(tm, TCP_METRIC_CWND))
			tp->cwnd_clamp = tcp_metric_get(tm, TCP_METRIC_CWND);
		u32 val = tcp_metric_get(tm, TCP_METRIC_SSTHRESH);
		if (val) {
			tp->snd_ssthresh = val < tp->cwnd_clamp ? val : tp->cwnd_clamp;
		} else {
			tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
		}
		val = tcp_metric_get(tm, TCP_METRIC_REORDERING);
		if (val && tp->dupthresh != val) {
			tcp_disable_fack(tp);
			tcp_disable_early_retrans(tp);
			tp->dupthresh = (u8)(val < TCP_MAX_REORDERING ? val : TCP_MAX_REORDERING);
		}
		val = tcp_metric_get(tm, TCP_METRIC_RTT);
		if (val && tp->srtt) {
			u32 rtt = msecs_to_jiffies(val);
			if (rtt > tp->srtt) {
				tp->srtt = rtt;
				tp->rtt_window_end = tp->snd_nxt;
			}
			u32 var = tcp_metric_get_jiffies(tm, TCP_METRIC_RTTVAR);
			if (var > tp->rtt_mdev) {
				tp->rtt_mdev = var;
				u32 floor = tcp_rto_min(sk);
				tp->rtt_mdev_max = tp->rttvar = var > floor ? var : floor;
			}
			tcp_set_rto(sk);
		}
	}
	if (tp->srtt == 0) {
		/* No sample even from the handshake: start from the conservative three seconds. */
		tp->rtt_mdev = tp->rtt_mdev_max = tp->rttvar = TCP_TIMEOUT_FALLBACK;
		inet_csk(sk)->icsk_rto = TCP_TIMEOUT_FALLBACK;
	}
	/* More than one retransmitted SYN: the path is lossy, start with one segment. */
	if (tp->total_rexmits > 1)
		tp->snd_cwnd = 1;
	else
		tp->snd_cwnd = tcp_init_cwnd(tp, dst);
	tp->cwnd_stamp = (u32)jiffies;
}

bool tcp_peer_is_proven(request_sock *req, dst_cache_entry *dst, bool paws_check)
{
	if (!dst)
		return false;
	tcp_metrics_addr addr = {};
	addr.family = AF_INET;
	addr.a4 = inet_rsk(req)->rmt_addr;
	net *net = dev_net(dst->dev);
	tcp_metrics_block *tm = __tcp_get_metrics(&addr, net, addr_hash(&addr), nullptr);
	tcpm_check_stamp(tm, dst);
	if (paws_check)
		return !(tm && (u32)get_seconds() - (u32)tm->ts_stamp < TCP_PEER_STAMP_FRESH &&
			 (s32)(tm->ts - req->ts_recent) > TCP_PAWS_WINDOW);
	return tm && tcp_metric_get(tm, TCP_METRIC_RTT) && tm->ts_stamp;
}

void tcp_fetch_timewait_stamp(sock *sk, dst_cache_entry *dst)
{
	tcp_metrics_block *tm = tcp_get_metrics(sk, dst, true);
	if (!tm)
		return;
	tcp_sock *tp = tcp_sk(sk);
	if ((u32)get_seconds() <= (u32)tm->ts_stamp + TCP_PEER_STAMP_FRESH) {
		tp->peer_opts.ts_recent_time = tm->ts_stamp;
		tp->peer_opts.ts_recent = tm->ts;
	}
}

/* A stored stamp gives way to a newer one, or to any once it is over a minute old and not ahead. */
static void tcpm_take_stamp(tcp_metrics_block *tm, u32 ts, unsigned long ts_stamp)
{
	if ((s32)(tm->ts - ts) <= 0 ||
	    ((u32)get_seconds() - (u32)tm->ts_stamp > TCP_PEER_STAMP_FRESH && tm->ts_stamp <= ts_stamp)) {
		tm->ts_stamp = ts_stamp;
		tm->ts = ts;
	}
}

bool tcp_remember_stamp(sock *sk)
{
	dst_cache_entry *dst = sk->dst_cache;
	if (!dst)
		return false;
	tcp_metrics_block *tm = tcp_get_metrics(sk, dst, true);
	if (!tm)
		return false;
	const tcp_sock *tp = tcp_sk(sk);
	tcpm_take_stamp(tm, tp->peer_opts.ts_recent, tp->peer_opts.ts_recent_time);
	return true;
}

bool tcp_tw_remember_stamp(inet_timewait_sock *tw)
{
	tcp_metrics_addr addr = {};
	addr.family = tw->family;
	if (tw->family != AF_INET)
		return false;
	addr.a4 = tw->peer_addr;
	tcp_metrics_block *tm = __tcp_get_metrics(&addr, &init_net, addr_hash(&addr), nullptr);
	if (!tm)
		return false;
	const tcp_timewait_sock *tcptw = reinterpret_cast<const tcp_timewait_sock *>(tw);
	tcpm_take_stamp(tm, tcptw->tw_ts_recent, (unsigned long)tcptw->tw_ts_recent_stamp);
	return true;
}

void tcp_fastopen_cache_get(sock *sk, u16 *mss, tcp_fastopen_cookie *cookie, int *syn_loss,
			    unsigned long *last_syn_loss)
{
	tcp_metrics_block *tm = tcp_get_metrics(sk, sk->dst_cache, false);
	if (!tm)
		return;
	const tcp_fastopen_metrics *tfom = &tm->fastopen;
	unsigned seq;
	do {
		seq = read_seqcount_begin(&fastopen_seq);
		if (tfom->mss)
			*mss = tfom->mss;
		*cookie = tfom->cookie;
		*syn_loss = tfom->syn_loss;
		*last_syn_loss = *syn_loss ? tfom->last_syn_loss : 0;
	} while (read_seqcount_retry(&fastopen_seq, seq));
}

void tcp_fastopen_cache_set(sock *sk, u16 mss, tcp_fastopen_cookie *cookie, bool syn_lost)
{
	tcp_metrics_block *tm = tcp_get_metrics(sk, sk->dst_cache, true);
	if (!tm)
		return;
	tcp_fastopen_metrics *tfom = &tm->fastopen;
	guard<bh_disabled> g;
	guard<seqcount_write> w(&fastopen_seq);
	tfom->mss = mss;
	if (cookie->len > 0)
		tfom->cookie = *cookie;
	if (syn_lost) {
		tfom->syn_loss = (u16)((tfom->syn_loss + 1) & 0x3ff);
		tfom->last_syn_loss = jiffies;
	} else {
		tfom->syn_loss = 0;
	}
}

/* The "tcp_metrics" family. */

static genl_family tcp_metrics_nl_family = {
	.id = GENL_ID_GENERATE,
	.hdrsize = 0,
	.name = "tcp_metrics",
	.version = 1,
	.maxattr = TCP_METRICS_ATTR_MAX,
	.netnsok = true,
};

static const nla_policy tcp_metrics_nl_policy[TCP_METRICS_ATTR_MAX + 1] = {
	{},
	{.type = NLA_U32},               /* TCP_METRICS_ATTR_ADDR_IPV4 */
	{.type = NLA_BINARY, .len = 16}, /* TCP_METRICS_ATTR_ADDR_IPV6 */
};

static int tcp_metrics_fill_info(skbuff *msg, const tcp_metrics_block *tm)
{
	switch (tm->addr.family) {
	case AF_INET:
		if (nla_put_be32(msg, TCP_METRICS_ATTR_ADDR_IPV4, tm->addr.a4) < 0)
			return -EMSGSIZE;
		break;
	case AF_INET6:
		if (nla_put(msg, TCP_METRICS_ATTR_ADDR_IPV6, 16, tm->addr.a6) < 0)
			return -EMSGSIZE;
		break;
	default:
		return -EAFNOSUPPORT;
	}
	if (nla_put_u64(msg, TCP_METRICS_ATTR_AGE, (u64)jiffies_to_msecs(jiffies - tm->stamp)) < 0)
		return -EMSGSIZE;
	if (tm->ts_stamp) {
		if (nla_put_s32(msg, TCP_METRICS_ATTR_TW_TS_STAMP, (s32)(get_seconds() - tm->ts_stamp)) < 0 ||
		    nla_put_u32(msg, TCP_METRICS_ATTR_TW_TSVAL, tm->ts) < 0)
			return -EMSGSIZE;
	}
	nlattr *nest = nullptr;
	int n = 0;
	for (int i = 0; i < TCP_METRIC_COUNT; i++) {
		if (!tm->vals[i])
			continue;
		if (!nest) {
			nest = nla_nest_start(msg, TCP_METRICS_ATTR_VALS);
			if (!nest)
				return -EMSGSIZE;
		}
		if (nla_put_u32(msg, i + 1, tm->vals[i]) < 0)
			return -EMSGSIZE;
		n++;
	}
	if (nest)
		nla_nest_end(msg, nest);

	tcp_fastopen_metrics tfom;
	unsigned seq;
	do {
		seq = read_seqcount_begin(&fastopen_seq);
		tfom = tm->fastopen;
	} while (read_seqcount_retry(&fastopen_seq, seq));
	if (tfom.mss && nla_put_u16(msg, TCP_METRICS_ATTR_FOPEN_MSS, tfom.mss) < 0)
		return -EMSGSIZE;
	if (tfom.syn_loss &&
	    (nla_put_u16(msg, TCP_METRICS_ATTR_FOPEN_SYN_DROPS, tfom.syn_loss) < 0 ||
	     nla_put_u64(msg, TCP_METRICS_ATTR_FOPEN_SYN_DROP_TS, (u64)jiffies_to_msecs(jiffies - tfom.last_syn_loss)) < 0))
		return -EMSGSIZE;
	if (tfom.cookie.len > 0 && nla_put(msg, TCP_METRICS_ATTR_FOPEN_COOKIE, tfom.cookie.len, tfom.cookie.val) < 0)
		return -EMSGSIZE;
	return 0;
}

static int tcp_metrics_dump_info(skbuff *skb, netlink_callback *cb, const tcp_metrics_block *tm)
{
	void *hdr = genlmsg_put(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, &tcp_metrics_nl_family,
				NLM_F_MULTI, TCP_METRICS_CMD_GET);
	if (!hdr)
		return -EMSGSIZE;
	if (tcp_metrics_fill_info(skb, tm) < 0) {
		genlmsg_cancel(skb, hdr);
		return -EMSGSIZE;
	}
	return genlmsg_end(skb, hdr);
}

static int tcp_metrics_nl_dump(skbuff *skb, netlink_callback *cb)
{
	net *net = &init_net;
	unsigned int max_rows = 1u << net->ipv4.tcp_metrics_hash_log;
	unsigned int row, s_row = (unsigned int)cb->args[0];
	int s_col = (int)cb->args[1], col = s_col;
	for (row = s_row; row < max_rows; row++, s_col = 0) {
		col = 0;
		for (tcp_metrics_block *tm = __atomic_load_n(&net->ipv4.tcp_metrics_hash[row], __ATOMIC_ACQUIRE); tm;
		     tm = tm->next, col++) {
			if (col < s_col)
				continue;
			if (tcp_metrics_dump_info(skb, cb, tm) < 0)
				goto done;
		}
	}
done:
	cb->args[0] = row;
	cb->args[1] = col;
	return (int)skb->len;
}

static int parse_nl_addr(genl_info *info, tcp_metrics_addr *addr, u32 *hash)
{
	memset(addr, 0, sizeof(*addr));
	if (nlattr *a = info->attrs[TCP_METRICS_ATTR_ADDR_IPV4]) {
		addr->family = AF_INET;
		addr->a4 = nla_get_be32(a);
		*hash = addr_hash(addr);
		return 0;
	}
	if (nlattr *a = info->attrs[TCP_METRICS_ATTR_ADDR_IPV6]) {
		if (nla_len(a) != 16)
			return -EINVAL;
		addr->family = AF_INET6;
		memcpy(addr->a6, nla_data(a), 16);
		*hash = addr_hash(addr);
		return 0;
	}
	return -EAFNOSUPPORT;
}

static int tcp_metrics_nl_cmd_get(skbuff *, genl_info *info)
{
	tcp_metrics_addr addr;
	u32 hash;
	int ret = parse_nl_addr(info, &addr, &hash);
	if (ret < 0)
		return ret;
	skbuff *msg = nlmsg_new(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	void *reply = genlmsg_put_reply(msg, info, &tcp_metrics_nl_family, 0, info->genlhdr->cmd);
	if (!reply) {
		ret = -EMSGSIZE;
		goto out_free;
	}
	{
		tcp_metrics_block *tm = __tcp_get_metrics(&addr, &init_net, hash, nullptr);
		if (!tm) {
			ret = -ESRCH;
			goto out_free;
		}
		if (tcp_metrics_fill_info(msg, tm) < 0) {
			ret = -EMSGSIZE;
			goto out_free;
		}
	}
	genlmsg_end(msg, reply);
	return genlmsg_reply(msg, info);
out_free:
	kfree_skb(msg);
	return ret;
}

static void tcpm_free_rcu(rcu_callback *head) { kfree(container_of(head, tcp_metrics_block, rcu_head)); }

static void tcp_metrics_flush_all(net *net)
{
	unsigned int max_rows = 1u << net->ipv4.tcp_metrics_hash_log;
	for (unsigned int row = 0; row < max_rows; row++) {
		tcp_metrics_block *tm;
		{
			guard<bh_disabled> g;
			tm = net->ipv4.tcp_metrics_hash[row];
			__atomic_store_n(&net->ipv4.tcp_metrics_hash[row], nullptr, __ATOMIC_RELEASE);
		}
		while (tm) {
			tcp_metrics_block *next = tm->next;
			call_rcu_sched(&tm->rcu_head, tcpm_free_rcu);
			tm = next;
		}
	}
}

static int tcp_metrics_nl_cmd_del(skbuff *, genl_info *info)
{
	tcp_metrics_addr addr;
	u32 hash;
	int ret = parse_nl_addr(info, &addr, &hash);
	if (ret == -EAFNOSUPPORT) {
		tcp_metrics_flush_all(&init_net);
		return 0;
	}
	if (ret < 0)
		return ret;
	net *net = &init_net;
	guard<bh_disabled> g;
	for (tcp_metrics_block **pp = tcp_metrics_slot(net, hash); *pp; pp = &(*pp)->next) {
		tcp_metrics_block *tm = *pp;
		if (addr_same(&tm->addr, &addr)) {
			__atomic_store_n(pp, tm->next, __ATOMIC_RELEASE);
			call_rcu_sched(&tm->rcu_head, tcpm_free_rcu);
			return 0;
		}
	}
	return -ESRCH;
}

static genl_ops tcp_metrics_nl_ops[] = {
	{
		.cmd = TCP_METRICS_CMD_GET,
		.flags = GENL_ADMIN_PERM,
		.policy = tcp_metrics_nl_policy,
		.doit = tcp_metrics_nl_cmd_get,
		.dumpit = tcp_metrics_nl_dump,
	},
	{
		.cmd = TCP_METRICS_CMD_DEL,
		.flags = GENL_ADMIN_PERM,
		.policy = tcp_metrics_nl_policy,
		.doit = tcp_metrics_nl_cmd_del,
	},
};

static int tcp_net_metrics_init(net *net)
{
	unsigned int slots = tcpmhash_entries;
	if (!slots)
		slots = totalram_pages >= 128 * 1024 ? 16 * 1024 : 8 * 1024;
	unsigned int log = 0;
	while ((1u << log) < slots && log < 31)
		log++;
	size_t size = sizeof(tcp_metrics_block *) << log;
	void *table = kmalloc(size, GFP_KERNEL | __GFP_NOWARN | __GFP_ZERO);
	if (!table)
		table = vzalloc(size);
	if (!table)
		return -ENOMEM;
	net->ipv4.tcp_metrics_hash = static_cast<tcp_metrics_block **>(table);
	net->ipv4.tcp_metrics_hash_log = log;
	return 0;
}

static void tcp_net_metrics_exit(net *net)
{
	unsigned int max_rows = 1u << net->ipv4.tcp_metrics_hash_log;
	for (unsigned int row = 0; row < max_rows; row++) {
		tcp_metrics_block *tm = net->ipv4.tcp_metrics_hash[row];
		while (tm) {
			tcp_metrics_block *next = tm->next;
			kfree(tm);
			tm = next;
		}
	}
	if (is_vmalloc_or_module_addr(net->ipv4.tcp_metrics_hash))
		vfree(net->ipv4.tcp_metrics_hash);
	else
		kfree(net->ipv4.tcp_metrics_hash);
	net->ipv4.tcp_metrics_hash = nullptr;
}

static pernet_operations tcp_net_metrics_ops = {
	.init = tcp_net_metrics_init,
	.exit = tcp_net_metrics_exit,
};

void tcp_metrics_init()
{
	if (register_pernet_subsys(&tcp_net_metrics_ops) < 0)
		return;
	if (genl_register_family_with_ops(&tcp_metrics_nl_family, tcp_metrics_nl_ops,
					  sizeof(tcp_metrics_nl_ops) / sizeof(tcp_metrics_nl_ops[0])) < 0)
		unregister_pernet_subsys(&tcp_net_metrics_ops);
}
