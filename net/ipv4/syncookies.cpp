/*
 * SYN cookies: a listener whose SYN table is full keeps no request; its
 * SYN-ACK's sequence number carries the MSS and the minute instead, and
 * the ACK that comes back rebuilds the request and the child.
 *
 * The options a cookie cannot hold (window scale, SACK, ECN) ride in the
 * low bits of the SYN-ACK's time stamp, which the peer echoes.
 *
 * Runs in NET_RX with the listener held; the one scratch area is safe
 * because that work never nests on this single processor.
 */
#include <net/inet_connection_sock.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/request_sock.h>
#include <net/route.h>
#include <net/tcp.h>
#include <qarno/cryptohash.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/random.h>
#include <qarno/string.h>

int sysctl_tcp_syncookies = 1;

/* Words 0-11 fill the hash block, 12-16 are its chaining value; drawn at start-up. */
u32 syncookie_secret[2][16 - 4 + SHA_DIGEST_WORDS];
/* Hash block, chaining value and workspace, laid end to end. */
static u32 ipv4_cookie_scratch[16 + SHA_DIGEST_WORDS + SHA_WORKSPACE_WORDS];

/* The MSS values a cookie can carry, by index. */
static const u16 msstab[] = {64, 512, 536, 1024, 1440, 1460, 4312, 8960};
constexpr u32 COOKIEBITS = 24, COOKIEMASK = (1u << COOKIEBITS) - 1;
/* Time-stamp bits: 0-3 window scale (15: none), 4 SACK, 5 ECN. */
constexpr u32 TSBITS = 6, TSMASK = (1u << TSBITS) - 1;
/* How long after its last cookie a listener still takes one back. */
constexpr u32 COOKIE_WINDOW = 3000;
/* A cookie lives for this minute and the three before. */
constexpr u32 COOKIE_MAXDIFF = 4;

static int init_syncookies()
{
	get_random_bytes(syncookie_secret, sizeof(syncookie_secret));
	return 0;
}
device_initcall(init_syncookies, 690);

static u32 cookie_minute() { return (u32)(jiffies / (60 * HZ)); }

static u32 cookie_hash(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport, u32 count, int c)
{
	u32 *tmp = ipv4_cookie_scratch;
	memcpy(tmp + 4, syncookie_secret[c], sizeof(syncookie_secret[c]));
	tmp[0] = (u32)saddr;
	tmp[1] = (u32)daddr;
	tmp[2] = ((u32)sport << 16) + (u32)dport;
	tmp[3] = count;
	sha_transform(tmp + 16, tmp, tmp + 16 + SHA_DIGEST_WORDS);
	return tmp[17];
}

static u32 secure_tcp_syn_cookie(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport, u32 sseq, u32 count,
				 u32 data)
{
	return cookie_hash(saddr, daddr, sport, dport, 0, 0) + sseq + (count << COOKIEBITS) +
	       ((cookie_hash(saddr, daddr, sport, dport, count, 1) + data) & COOKIEMASK);
}

/* The data a cookie hides, or (u32)-1 when it is older than maxdiff minutes. */
static u32 check_tcp_syn_cookie(u32 cookie, __be32 saddr, __be32 daddr, __be16 sport, __be16 dport, u32 sseq,
				u32 count, u32 maxdiff)
{
	cookie -= cookie_hash(saddr, daddr, sport, dport, 0, 0) + sseq;
	u32 diff = (count - (cookie >> COOKIEBITS)) & (0xffffffffu >> COOKIEBITS);
	if (diff >= maxdiff)
		return (u32)-1;
	return (cookie - cookie_hash(saddr, daddr, sport, dport, count - diff, 1)) & COOKIEMASK;
}

u32 cookie_v4_init_sequence(sock *sk, skbuff *skb, u16 *mssp)
{
	const iphdr *iph = ip_hdr(skb);
	const tcphdr *th = tcp_hdr(skb);
	tcp_sk(sk)->peer_opts.ts_recent_time = (u32)jiffies;
	u32 mssind = ARRAY_SIZE(msstab) - 1;
	while (mssind > 0 && *mssp < msstab[mssind])
		mssind--;
	*mssp = msstab[mssind];
	NET_INC_STATS(sock_net(sk), ext_mib::SyncookiesSent);
	return secure_tcp_syn_cookie(iph->saddr, iph->daddr, th->source, th->dest, ntohl(th->seq), cookie_minute(),
				     mssind);
}

u32 cookie_init_timestamp(request_sock *req)
{
	const inet_request_sock *ireq = inet_rsk(req);
	u32 options = ireq->wscale_ok ? ireq->snd_wscale : 0xf;
	options |= (u32)ireq->sack_ok << 4;
	options |= (u32)ireq->ecn_ok << 5;
	u32 now = tcp_time_stamp();
	u32 ts = (now & ~TSMASK) | options;
	if (ts > now)
		ts = (((ts >> TSBITS) - 1) << TSBITS) | options;
	return ts;
}

/* Whether the options echoed in the time stamp may be used; takes them into tcp_opt. */
bool cookie_check_timestamp(tcp_peer_opts *tcp_opt, net *ns, bool *ecn_ok)
{
	u32 options = tcp_opt->peer_tsecr & TSMASK;
	if (!tcp_opt->saw_tstamp) {
		tcp_clear_options(tcp_opt);
		return true;
	}
	if (!sysctl_tcp_timestamps)
		return false;
	tcp_opt->sack_state = (options & (1u << 4)) ? TCP_SACK_OK : 0;
	*ecn_ok = (options >> 5) & 1;
	if (*ecn_ok && !ns->ipv4.sysctl_tcp_ecn)
		return false;
	if (tcp_opt->sack_state && !sysctl_tcp_sack)
		return false;
	if ((options & 0xf) == 0xf)
		return true;
	tcp_opt->wscale_ok = 1;
	tcp_opt->snd_wscale = options & 0xf;
	return sysctl_tcp_window_scaling != 0;
}

sock *cookie_v4_check(sock *sk, skbuff *skb, ip_options *opt)
{
	const tcphdr *th = tcp_hdr(skb);
	const iphdr *iph = ip_hdr(skb);
	tcp_sock *tp = tcp_sk(sk);
	net *ns = sock_net(sk);
	u32 cookie = ntohl(th->ack_seq) - 1;

	if (!sysctl_tcp_syncookies || !th->ack || th->rst)
		return sk;
	u32 mssind = (u32)-1;
	if ((s32)((u32)jiffies - (tp->peer_opts.ts_recent_time + COOKIE_WINDOW)) <= 0)
		mssind = check_tcp_syn_cookie(cookie, iph->saddr, iph->daddr, th->source, th->dest,
					      ntohl(th->seq) - 1, cookie_minute(), COOKIE_MAXDIFF);
	if (mssind >= ARRAY_SIZE(msstab)) {
		NET_INC_STATS(ns, ext_mib::SyncookiesFailed);
		return sk;
	}
	NET_INC_STATS(ns, ext_mib::SyncookiesRecv);

	tcp_peer_opts tcp_opt = {};
	const u8 *hash_location;
	bool ecn_ok = false;
	tcp_parse_options(skb, &tcp_opt, &hash_location, 0, nullptr);
	if (!cookie_check_timestamp(&tcp_opt, ns, &ecn_ok))
		return sk;

	request_sock *req = tcp_reqsk_alloc();
	if (!req)
		return nullptr;
	inet_request_sock *ireq = inet_rsk(req);
	tcp_request_sock *treq = tcp_rsk(req);
	treq->rcv_isn = ntohl(th->seq) - 1;
	treq->rcv_nxt = treq->rcv_isn + 1;
	treq->snt_isn = cookie;
	req->mss = msstab[mssind];
	ireq->loc_port = th->dest;
	ireq->rmt_port = th->source;
	ireq->loc_addr = iph->daddr;
	ireq->rmt_addr = iph->saddr;
	ireq->ecn_ok = ecn_ok;
	ireq->snd_wscale = tcp_opt.snd_wscale;
	ireq->sack_ok = tcp_opt.sack_state != 0;
	ireq->wscale_ok = tcp_opt.wscale_ok;
	ireq->tstamp_ok = tcp_opt.saw_tstamp;
	req->ts_recent = tcp_opt.saw_tstamp ? tcp_opt.peer_tsval : 0;
	treq->snt_synack = tcp_opt.saw_tstamp ? tcp_opt.peer_tsecr : 0;
	req->listener = nullptr;
	if (opt && opt->optlen)
		ireq->opt = tcp_v4_save_options(skb);
	req->expires = 0;
	req->num_retrans = 0;

	inet_sock *inet = inet_sk(sk);
	ipv4_flow_key fl4;
	u8 tos = (u8)((inet->tos & 0x1E) | (sock_flag(sk, SKF_LOCALROUTE) ? 1 : 0));
	u8 flags = inet->transparent || inet->hdrincl ? FLOWI_FLAG_ANYSRC : 0;
	flowi4_init_output(&fl4, sk->bound_ifindex, sk->mark, tos, RT_SCOPE_UNIVERSE, IPPROTO_TCP, flags,
			   ireq->opt && ireq->opt->opt.srr ? ireq->opt->opt.faddr : ireq->rmt_addr, ireq->loc_addr,
			   th->source, th->dest);
	rtable *rt = ip_route_output_flow(ns, &fl4, sk);
	if (IS_ERR(rt)) {
		reqsk_free(req);
		return nullptr;
	}

	/* The SYN-ACK's window is chosen again: nothing of it was kept. */
	req->window_clamp = tp->rcv_win_max ? tp->rcv_win_max : dst_metric_raw(&rt->dst, RTAX_WINDOW);
	u8 rcv_wscale;
	tcp_select_initial_window(tcp_full_space(sk), req->mss, &req->rcv_wnd, &req->window_clamp, ireq->wscale_ok,
				  &rcv_wscale, dst_metric_raw(&rt->dst, RTAX_INITRWND));
	ireq->rcv_wscale = rcv_wscale;

	sock *child = inet_csk(sk)->icsk_af_ops->syn_recv_sock(sk, skb, req, &rt->dst);
	if (!child) {
		reqsk_free(req);
		return nullptr;
	}
	inet_csk_reqsk_queue_add(sk, req, child);
	inet_sk(child)->cork.fl = fl4;
	return child;
}
