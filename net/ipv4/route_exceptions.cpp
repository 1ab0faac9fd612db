/*
 * What one destination learns beyond the route that reaches it: a path
 * MTU from a fragmentation-needed message, a better gateway from a
 * redirect. Such knowledge lives in exceptions hashed by destination
 * under the next hop. Also the redirects this host sends with their
 * back-off, the input of error routes with its token bucket, the header
 * identification, and the route tunables.
 */
#include "fib_lookup.h"
#include "route_internal.h"
#include <net/arp.h>
#include <net/dst.h>
#include <net/icmp.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <net/inet_sock.h>
#include <net/route.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <net/secure_seq.h>
#include <qarno/in.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>

int ip_rt_max_size;
int ip_rt_min_pmtu = 512 + 20 + 20;
int ip_rt_mtu_expires = 10 * 60 * 1000;
int ip_rt_min_advmss = 256;
int ip_rt_redirect_number = 9;
int ip_rt_redirect_load = 1000 / 50;
int ip_rt_redirect_silence = (1000 / 50) << (9 + 1);
int ip_rt_error_cost = 1000;
int ip_rt_error_burst = 5 * 1000;

namespace {

int ip_rt_gc_timeout = 300 * 1000;
int ip_rt_gc_interval = 60 * 1000;
int ip_rt_gc_min_interval = 1000 / 2;
int ip_rt_gc_elasticity = 8;

inline u32 fnhe_hashfun(__be32 daddr)
{
	u32 hval = daddr;
	hval ^= (hval >> 11) ^ (hval >> 22);
	return hval & (FNHE_HASH_SIZE - 1);
}

/* The chain's oldest entry, its bound route let go, for a new destination. */
fib_nh_exception *fnhe_oldest(fnhe_hash_bucket *hash)
{
	fib_nh_exception *oldest = hash->chain;
	for (fib_nh_exception *fnhe = oldest->fnhe_next; fnhe; fnhe = fnhe->fnhe_next)
		if (time_before(fnhe->fnhe_stamp, oldest->fnhe_stamp))
			oldest = fnhe;
	if (rtable *orig = oldest->fnhe_rth) {
		oldest->fnhe_rth = nullptr;
		rt_free(orig);
	}
	return oldest;
}


bool dst_stale(dst_cache_entry *dst) { return dst->obsolete && !dst->ops->check(dst, 0); }

/*
 * The key of the flow an ICMP message or a socket is about. A socket's
 * own device, mark, TOS and protocol stand in for the packet's: its
 * packets are what took the route.
 */
void __build_flow_key(ipv4_flow_key *fl4, const sock *sk, const iphdr *iph, int oif, u8 tos, u8 prot, u32 mark)
{
	u8 flags = 0;
	if (sk) {
		const inet_sock *inet = inet_sk(sk);
		oif = sk->bound_ifindex;
		mark = sk->mark;
		tos = (u8)((inet->tos & 0x1E) | (sock_flag(sk, SKF_LOCALROUTE) ? RTO_ONLINK : 0));
		prot = inet->hdrincl ? (u8)IPPROTO_RAW : (u8)sk->protocol;
		flags = inet->transparent || inet->freebind ? FLOWI_FLAG_ANYSRC : 0;
	}
	flowi4_init_output(fl4, oif, mark, tos, RT_SCOPE_UNIVERSE, prot, flags, iph->daddr, iph->saddr, 0, 0);
}

/* iph: the header the packet's flow is read from. */
void build_skb_flow_key(ipv4_flow_key *fl4, const skbuff *skb, const iphdr *iph, const sock *sk)
{
	__build_flow_key(fl4, sk, iph, skb->dev ? skb->dev->ifindex : 0, iph->tos & 0x1E, iph->protocol, skb->mark);
}

/* A socket's flow without a packet: to its first hop when it routes by source route, from its own address. */
void build_sk_flow_key(ipv4_flow_key *fl4, const sock *sk)
{
	const inet_sock *inet = inet_sk(sk);
	__be32 daddr = sk->peer_addr;
	rcu_read_lock();
	const ip_options_rec *inet_opt = rcu_dereference(inet->inet_opt);
	if (inet_opt && inet_opt->opt.srr)
		daddr = inet_opt->opt.faddr;
	rcu_read_unlock();
	iphdr hdr = {};
	hdr.daddr = daddr;
	hdr.saddr = inet->inet_saddr;
	__build_flow_key(fl4, sk, &hdr, 0, 0, 0, 0);
}

void __ip_rt_update_pmtu(rtable *rt, ipv4_flow_key *fl4, u32 mtu)
{
	dst_cache_entry *dst = &rt->dst;
	if (dst_metric_locked(dst, RTAX_MTU))
		return;
	if (dst->dev->mtu < mtu)
		return;
	/* Whatever min_pmtu holds, a path MTU below a header and one fragment unit would make fragmentation loop. */
	u32 floor = ip_rt_min_pmtu > (int)IPV4_MIN_MTU ? (u32)ip_rt_min_pmtu : IPV4_MIN_MTU;
	if (mtu < floor)
		mtu = floor;
	if (!rt->rt_pmtu)
		dst->obsolete = DST_OBSOLETE_KILL;
	else {
		rt->rt_pmtu = mtu;
		unsigned long exp = jiffies + ip_rt_mtu_expires;
		dst->expires = exp ? exp : 1;
	}
	fib_result res;
	rcu_read_lock();
	if (fib_lookup(dev_net(dst->dev), fl4, &res) == 0)
		update_or_create_fnhe(&FIB_RES_NH(res), fl4->daddr, 0, mtu, jiffies + ip_rt_mtu_expires);
	rcu_read_unlock();
}

void __ip_do_redirect(rtable *rt, skbuff *skb, ipv4_flow_key *fl4, bool kill_route)
{
	const iphdr *iph = ip_hdr(skb);
	const u8 *icmp = skb->transport_header;
	__be32 new_gw, old_gw = iph->saddr;
	memcpy(&new_gw, icmp + 4, 4);
	int code = icmp[1];
	if (code > ICMP_REDIR_HOSTTOS)
		return;
	if (rt->rt_gateway != old_gw)
		return;
	net_device *dev = skb->dev;
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		return;
	::net *net = dev_net(dev);
	if (new_gw == old_gw || !IN_DEV_RX_REDIRECTS(in_dev) || ipv4_is_multicast(new_gw) || ipv4_is_lbcast(new_gw) ||
	    ipv4_is_zeronet(new_gw))
		return;
	if (!IN_DEV_SHARED_MEDIA(in_dev)) {
		if (!inet_addr_onlink(in_dev, new_gw, old_gw))
			return;
		if (IN_DEV_SEC_REDIRECTS(in_dev) && ip_fib_check_default(new_gw, dev))
			return;
	} else if (inet_addr_type(net, new_gw) != RTN_UNICAST)
		return;

	/* The new gateway's own neighbour: the route's lookup would key on the old gateway. */
	neighbour *n = __ipv4_neigh_lookup(rt->dst.dev, new_gw);
	if (!n) {
		n = neigh_create(&arp_tbl, &new_gw, rt->dst.dev);
		if (IS_ERR(n))
			return;
	}
	if (!(n->nud_state & NUD_VALID)) {
		neigh_event_send(n, nullptr);
	} else {
		fib_result res;
		if (fib_lookup(net, fl4, &res) == 0)
			update_or_create_fnhe(&FIB_RES_NH(res), fl4->daddr, new_gw, 0, 0);
		if (kill_route)
			rt->dst.obsolete = DST_OBSOLETE_KILL;
		call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, n);
	}
	neigh_release(n);
}

} // namespace

fib_nh_exception *find_exception(fib_nh *nh, __be32 daddr)
{
	fnhe_hash_bucket *hash = rcu_dereference(nh->nh_exceptions);
	if (!hash)
		return nullptr;
	for (fib_nh_exception *fnhe = rcu_dereference(hash[fnhe_hashfun(daddr)].chain); fnhe;
	     fnhe = rcu_dereference(fnhe->fnhe_next))
		if (fnhe->fnhe_daddr == daddr)
			return fnhe;
	return nullptr;
}

void update_or_create_fnhe(fib_nh *nh, __be32 daddr, __be32 gw, u32 pmtu, unsigned long expires)
{
	local_bh_disable();
	fnhe_hash_bucket *hash = nh->nh_exceptions;
	if (!hash) {
		hash = static_cast<fnhe_hash_bucket *>(
			kmalloc(FNHE_HASH_SIZE * sizeof(fnhe_hash_bucket), GFP_ATOMIC | __GFP_ZERO));
		if (!hash)
			goto out;
		rcu_assign_pointer(nh->nh_exceptions, hash);
	}
	{
		hash += fnhe_hashfun(daddr);
		int depth = 0;
		fib_nh_exception *fnhe;
		for (fnhe = hash->chain; fnhe; fnhe = fnhe->fnhe_next) {
			if (fnhe->fnhe_daddr == daddr)
				break;
			depth++;
		}
		if (fnhe) {
			if (gw)
				fnhe->fnhe_gw = gw;
			if (pmtu) {
				fnhe->fnhe_pmtu = pmtu;
				fnhe->fnhe_expires = expires;
			}
		} else {
			if (depth > FNHE_RECLAIM_DEPTH)
				fnhe = fnhe_oldest(hash);
			else {
				fnhe = static_cast<fib_nh_exception *>(
					kmalloc(sizeof(fib_nh_exception), GFP_ATOMIC | __GFP_ZERO));
				if (!fnhe)
					goto out;
				fnhe->fnhe_next = hash->chain;
				rcu_assign_pointer(hash->chain, fnhe);
			}
			fnhe->fnhe_daddr = daddr;
			fnhe->fnhe_gw = gw;
			fnhe->fnhe_pmtu = pmtu;
			fnhe->fnhe_expires = expires;
		}
		fnhe->fnhe_stamp = jiffies;
	}
out:
	local_bh_enable();
}

bool rt_bind_exception(rtable *rt, fib_nh_exception *fnhe, __be32 daddr)
{
	bool ret = false;
	local_bh_disable();
	if (daddr == fnhe->fnhe_daddr) {
		rtable *orig = fnhe->fnhe_rth;
		if (orig && orig->rt_genid != rt_genid_ipv4(dev_net(orig->dst.dev))) {
			fnhe->fnhe_gw = 0;
			fnhe->fnhe_pmtu = 0;
			fnhe->fnhe_expires = 0;
		}
		if (fnhe->fnhe_pmtu && time_before(jiffies, fnhe->fnhe_expires)) {
			rt->rt_pmtu = fnhe->fnhe_pmtu;
			if (!rt->dst.expires || time_before(fnhe->fnhe_expires, rt->dst.expires))
				rt->dst.expires = fnhe->fnhe_expires ? fnhe->fnhe_expires : 1;
		}
		if (fnhe->fnhe_gw) {
			rt->rt_flags |= RTCF_REDIRECTED;
			rt->rt_gateway = fnhe->fnhe_gw;
			rt->rt_uses_gateway = 1;
		} else if (!rt->rt_gateway)
			rt->rt_gateway = daddr;
		rcu_assign_pointer(fnhe->fnhe_rth, rt);
		if (orig)
			rt_free(orig);
		fnhe->fnhe_stamp = jiffies;
		ret = true;
	}
	local_bh_enable();
	return ret;
}

void free_nh_exceptions(fib_nh *nh)
{
	fnhe_hash_bucket *hash = nh->nh_exceptions;
	if (!hash)
		return;
	for (int i = 0; i < FNHE_HASH_SIZE; i++) {
		fib_nh_exception *fnhe = hash[i].chain;
		while (fnhe) {
			fib_nh_exception *next = fnhe->fnhe_next;
			if (fnhe->fnhe_rth)
				__dst_free(&fnhe->fnhe_rth->dst);
			kfree(fnhe);
			fnhe = next;
		}
	}
	kfree(hash);
	nh->nh_exceptions = nullptr;
}

void ip_rt_update_pmtu(dst_cache_entry *dst, sock *sk, skbuff *skb, u32 mtu)
{
	ipv4_flow_key fl4;
	if (skb)
		build_skb_flow_key(&fl4, skb, ip_hdr(skb), sk);
	else if (sk)
		build_sk_flow_key(&fl4, sk);
	else
		return;
	__ip_rt_update_pmtu(dst_rtable(dst), &fl4, mtu);
}

void ipv4_update_pmtu(skbuff *skb, ::net *net, u32 mtu, int oif, u32 mark, u8 protocol, int flow_flags)
{
	const iphdr *iph = reinterpret_cast<const iphdr *>(skb->data);
	ipv4_flow_key fl4;
	flowi4_init_output(&fl4, oif, mark, iph->tos & 0x1E, RT_SCOPE_UNIVERSE, protocol, (u8)flow_flags, iph->daddr,
			   iph->saddr, 0, 0);
	rtable *rt = __ip_route_output_key(net, &fl4);
	if (!IS_ERR(rt)) {
		__ip_rt_update_pmtu(rt, &fl4, mtu);
		ip_rt_put(rt);
	}
}

void ipv4_sk_update_pmtu(skbuff *skb, sock *sk, u32 mtu)
{
	const iphdr *iph = reinterpret_cast<const iphdr *>(skb->data);
	::net *net = sock_net(sk);
	ipv4_flow_key fl4;
	__build_flow_key(&fl4, sk, iph, 0, 0, 0, 0);
	/* The socket's ports too: its policies may tell flows apart by them. */
	fl4.uli.ports.dport = sk->peer_port;
	fl4.uli.ports.sport = inet_sk(sk)->inet_sport;

	dst_cache_entry *odst = sk->dst_cache;
	if (sk->owned || !odst) {
		rtable *rt = __ip_route_output_key(net, &fl4);
		if (!IS_ERR(rt)) {
			__ip_rt_update_pmtu(rt, &fl4, mtu);
			ip_rt_put(rt);
		}
		return;
	}
	/*
	 * The MTU goes to the path entry of the route the socket's packets
	 * take: a stale one is looked up again through the socket's policies,
	 * so that a protected flow's path is the one that learns.
	 */
	dst_cache_entry *dst = odst;
	if (dst_stale(odst)) {
		rtable *rt = ip_route_output_flow(net, &fl4, sk);
		if (IS_ERR(rt))
			return;
		dst = &rt->dst;
	}
	/* The path leads to the outermost tunnel's far end, if any: that is the destination that learns. */
	ipv4_flow_key path_key = fl4;
	for (dst_cache_entry *d = dst; d != dst->path && d->xfrm; d = d->child) {
		if (d->xfrm->props.mode == XFRM_MODE_TUNNEL) {
			path_key.daddr = d->xfrm->id.daddr.a4;
			path_key.saddr = d->xfrm->props.saddr.a4;
		}
	}
	__ip_rt_update_pmtu(dst_rtable(dst->path), &path_key, mtu);
	/* A route that had no PMTU yet is killed by it: the next one carries the exception. */
	if (dst_stale(dst)) {
		if (dst != odst)
			dst_release(dst);
		rtable *rt = ip_route_output_flow(net, &fl4, sk);
		if (IS_ERR(rt))
			return;
		dst = &rt->dst;
	}
	/* The socket's reads (IP_MTU among them) see the learned MTU at once. */
	if (dst != odst)
		sk_dst_set(sk, dst);
}

void ip_do_redirect(dst_cache_entry *dst, sock *sk, skbuff *skb)
{
	/* The flow is the quoted packet's (the outer header names this host) or the socket's. */
	ipv4_flow_key fl4;
	build_skb_flow_key(&fl4, skb, reinterpret_cast<const iphdr *>(skb->data), sk);
	__ip_do_redirect(dst_rtable(dst), skb, &fl4, true);
}

void ipv4_redirect(skbuff *skb, ::net *net, int oif, u32 mark, u8 protocol, int flow_flags)
{
	const iphdr *iph = reinterpret_cast<const iphdr *>(skb->data);
	ipv4_flow_key fl4;
	flowi4_init_output(&fl4, oif, mark, iph->tos & 0x1E, RT_SCOPE_UNIVERSE, protocol, (u8)flow_flags, iph->daddr,
			   iph->saddr, 0, 0);
	rtable *rt = __ip_route_output_key(net, &fl4);
	if (!IS_ERR(rt)) {
		__ip_do_redirect(rt, skb, &fl4, false);
		ip_rt_put(rt);
	}
}

void ipv4_sk_redirect(skbuff *skb, sock *sk)
{
	ipv4_flow_key fl4;
	__build_flow_key(&fl4, sk, reinterpret_cast<const iphdr *>(skb->data), 0, 0, 0, 0);
	rtable *rt = __ip_route_output_key(sock_net(sk), &fl4);
	if (!IS_ERR(rt)) {
		__ip_do_redirect(rt, skb, &fl4, false);
		ip_rt_put(rt);
	}
}

void ip_rt_send_redirect(skbuff *skb)
{
	rtable *rt = skb_rtable(skb);
	rcu_read_lock();
	in_device *in_dev = __in_dev_get_rcu(rt->dst.dev);
	if (!in_dev || !IN_DEV_TX_REDIRECTS(in_dev)) {
		rcu_read_unlock();
		return;
	}
	rcu_read_unlock();

	::net *net = dev_net(rt->dst.dev);
	inet_peer *peer = inet_getpeer_v4(net->ipv4.peers, ip_hdr(skb)->saddr, 1);
	__be32 gw = rt_nexthop(rt, ip_hdr(skb)->daddr);
	if (!peer) {
		icmp_send(skb, ICMP_REDIRECT, ICMP_REDIR_HOST, gw);
		return;
	}
	if (time_after(jiffies, peer->rate_last + ip_rt_redirect_silence))
		peer->rate_tokens = 0;
	if (peer->rate_tokens >= (u32)ip_rt_redirect_number) {
		peer->rate_last = jiffies;
	} else {
		/* The gap doubles per redirect; a shift past the word's width is as good as for ever. */
		unsigned long gap = peer->rate_tokens >= 31 ? ~0ul : (unsigned long)ip_rt_redirect_load << peer->rate_tokens;
		if (peer->rate_tokens == 0 || time_after(jiffies, peer->rate_last + gap)) {
			icmp_send(skb, ICMP_REDIRECT, ICMP_REDIR_HOST, gw);
			peer->rate_last = jiffies;
			peer->rate_tokens++;
		}
	}
	inet_putpeer(peer);
}

int ip_error(skbuff *skb)
{
	in_device *in_dev = __in_dev_get_rcu(skb->dev);
	rtable *rt = skb_rtable(skb);
	::net *net = dev_net(rt->dst.dev);
	int code = -1;

	if (!in_dev || !IN_DEV_FORWARD(in_dev)) {
		switch (rt->dst.error) {
		case EHOSTUNREACH: IP_INC_STATS(net, ip_mib::InAddrErrors); break;
		case ENETUNREACH: IP_INC_STATS(net, ip_mib::InNoRoutes); break;
		}
		goto out;
	}
	switch (rt->dst.error) {
	case EHOSTUNREACH: code = ICMP_HOST_UNREACH; break;
	case ENETUNREACH:
		code = ICMP_NET_UNREACH;
		IP_INC_STATS(net, ip_mib::InNoRoutes);
		break;
	case EACCES: code = ICMP_PKT_FILTERED; break;
	default: goto out;
	}
	{
		bool send = true;
		inet_peer *peer = inet_getpeer_v4(net->ipv4.peers, ip_hdr(skb)->saddr, 1);
		if (peer) {
			unsigned long now = jiffies;
			unsigned long tokens = peer->rate_tokens + (now - peer->rate_last);
			if (tokens > (unsigned long)ip_rt_error_burst)
				tokens = ip_rt_error_burst;
			peer->rate_last = now;
			if (tokens >= (unsigned long)ip_rt_error_cost)
				tokens -= ip_rt_error_cost;
			else
				send = false;
			peer->rate_tokens = (u32)tokens;
			inet_putpeer(peer);
		}
		if (send)
			icmp_send(skb, ICMP_DEST_UNREACH, code, 0);
	}
out:
	kfree_skb(skb);
	return 0;
}

void __ip_select_ident(iphdr *iph, dst_cache_entry *dst, int more)
{
	::net *net = dst && dst->dev ? dev_net(dst->dev) : &init_net;
	inet_peer *peer = net->ipv4.peers ? inet_getpeer_v4(net->ipv4.peers, iph->daddr, 1) : nullptr;
	if (peer) {
		WARN_ON_ONCE_AT(__atomic_load_n(&peer->refcnt, __ATOMIC_RELAXED) <= 0, "include/net/inetpeer.h", __LINE__);
		/* The counter runs through the 16-bit identification's 0; only a counter of 0 is skipped. */
		int old = __atomic_load_n(&peer->ip_id_count, __ATOMIC_RELAXED), nw;
		do {
			u32 sum = (u32)old + (u32)more + 1;
			nw = (int)(sum ? sum : 1);
		} while (!__atomic_compare_exchange_n(&peer->ip_id_count, &old, nw, false, __ATOMIC_RELAXED,
						      __ATOMIC_RELAXED));
		iph->id = htons((u16)nw);
		inet_putpeer(peer);
		return;
	}
	static u32 ip_fallback_id;
	local_bh_disable();
	u32 salt = secure_ip_id(ip_fallback_id ^ iph->daddr);
	ip_fallback_id = salt;
	local_bh_enable();
	iph->id = htons((u16)salt);
}

/* Route tunables. */

namespace {

int ipv4_sysctl_rtcache_flush(ctl_table *table, int write, void *, size_t *, loff_t *)
{
	if (!write)
		return -EINVAL;
	rt_cache_flush(static_cast<::net *>(table->extra1));
	return 0;
}

ctl_table ipv4_route_table[] = {
	{.procname = "gc_thresh", .data = &ipv4_dst_ops.gc_thresh, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "max_size", .data = &ip_rt_max_size, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "gc_min_interval", .data = &ip_rt_gc_min_interval, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "gc_min_interval_ms", .data = &ip_rt_gc_min_interval, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_ms_jiffies},
	{.procname = "gc_timeout", .data = &ip_rt_gc_timeout, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "gc_interval", .data = &ip_rt_gc_interval, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "redirect_load", .data = &ip_rt_redirect_load, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "redirect_number", .data = &ip_rt_redirect_number, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "redirect_silence", .data = &ip_rt_redirect_silence, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "error_cost", .data = &ip_rt_error_cost, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "error_burst", .data = &ip_rt_error_burst, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "gc_elasticity", .data = &ip_rt_gc_elasticity, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "mtu_expires", .data = &ip_rt_mtu_expires, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "min_pmtu", .data = &ip_rt_min_pmtu, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "min_adv_mss", .data = &ip_rt_min_advmss, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{},
};

ctl_table ipv4_route_flush_table[] = {
	{.procname = "flush", .maxlen = sizeof(int), .mode = 0200, .proc_handler = ipv4_sysctl_rtcache_flush},
	{},
};

int sysctl_route_net_init(::net *net)
{
	ctl_table *tbl = static_cast<ctl_table *>(kmalloc(sizeof(ipv4_route_flush_table), GFP_KERNEL));
	if (!tbl)
		return -ENOMEM;
	memcpy(tbl, ipv4_route_flush_table, sizeof(ipv4_route_flush_table));
	tbl[0].extra1 = net;
	net->ipv4.route_hdr = register_net_sysctl(net, "net/ipv4/route", tbl);
	if (!net->ipv4.route_hdr) {
		kfree(tbl);
		return -ENOMEM;
	}
	return 0;
}

void sysctl_route_net_exit(::net *net)
{
	unregister_net_sysctl_table(net->ipv4.route_hdr);
	net->ipv4.route_hdr = nullptr;
}

} // namespace

pernet_operations sysctl_route_ops = {.init = sysctl_route_net_init, .exit = sysctl_route_net_exit};

void ip_static_sysctl_init() { register_net_sysctl(&init_net, "net/ipv4/route", ipv4_route_table); }
