/*
 * Connected datagram sockets (UDP, raw, ping): connect fixes the peer and
 * the route, and the route is looked up again when the owner lock is
 * released after it went stale.
 */
#include <net/inet_sock.h>
#include <net/route.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>

// Gives a datagram socket its peer and cached route at connect, and replaces that route once it
// has gone stale. Connect works under the socket lock: it fills in missing addresses with a first
// lookup, routes the full key, then stores addresses, state and route. The release callback builds
// its key from those stored fields, so it needs no address from a caller. Both paths meet in the
// socket's dst cache.
int ip4_datagram_connect(sock *sk, sockaddr *uaddr, int addr_len)
{
	inet_sock *inet = inet_sk(sk);
	auto *usin = reinterpret_cast<sockaddr_in *>(uaddr);
	if (addr_len < (int)sizeof(*usin))
		return -EINVAL;
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;
	sk_dst_reset(sk);

	lock_sock(sk);
	int oif = sk->bound_ifindex;
	__be32 saddr = inet->inet_saddr;
	if (ipv4_is_multicast(usin->sin_addr.s_addr)) {
		if (!oif)
			oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
	}
	ipv4_flow_key *fl4 = &inet->cork.fl;
	// The mask leaves bit 0 free for the on-link request: a tos of 0xB8 gives 0x18, or 0x19 with
	// SKF_LOCALROUTE set.
	u8 tos = (u8)((inet->tos & 0x1E) | (sock_flag(sk, SKF_LOCALROUTE) ? 1 : 0));
	u8 flags = (u8)((inet->transparent ? FLOWI_FLAG_ANYSRC : 0) | FLOWI_FLAG_CAN_SLEEP);
	__be32 daddr = usin->sin_addr.s_addr;
	rtable *rt;
	// With either address missing, this lookup serves to fill in fl4. Its route is put at once,
	// and the completed key is looked up again below.
	if (!daddr || !saddr) {
		flowi4_init_output(fl4, oif, sk->mark, tos, RT_SCOPE_UNIVERSE, sk->protocol, flags, daddr, saddr,
				   usin->sin_port, inet->inet_sport);
		rt = __ip_route_output_key(sock_net(sk), fl4);
		if (IS_ERR(rt))
			goto fail;
		daddr = fl4->daddr;
		saddr = fl4->saddr;
		ip_rt_put(rt);
	}
	flowi4_init_output(fl4, oif, sk->mark, tos, RT_SCOPE_UNIVERSE, sk->protocol, flags, daddr, saddr,
			   usin->sin_port, inet->inet_sport);
	rt = ip_route_output_flow(sock_net(sk), fl4, sk);
	if (IS_ERR(rt))
		goto fail;
	int err;
	if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SKF_BROADCAST)) {
		ip_rt_put(rt);
		err = -EACCES;
		goto out;
	}
	if (!inet->inet_saddr)
		inet->inet_saddr = fl4->saddr;
	// An address bound earlier is kept. Filling in an empty one can change the socket's place in
	// the protocol's hash, hence the rehash.
	if (!sk->local_addr) {
		sk->local_addr = fl4->saddr;
		if (sk->prot->rehash)
			sk->prot->rehash(sk);
	}
	sk->peer_addr = fl4->daddr;
	sk->peer_port = usin->sin_port;
	sk->state = TCP_ESTABLISHED;
	inet->inet_id = (u16)jiffies;
	sk_dst_reset(sk);
	sk_setup_caps(sk, &rt->dst);
	err = 0;
	goto out;
fail:
	err = (int)PTR_ERR(rt);
	if (err == -ENETUNREACH)
		IP_INC_STATS(sock_net(sk), ip_mib::OutNoRoutes);
out:
	release_sock(sk);
	return err;
}

void ip4_datagram_release_cb(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	dst_cache_entry *dst = sk->dst_cache;
	if (!dst || !dst->obsolete || dst->ops->check(dst, 0))
		return;
	rcu_read_lock();
	ip_options_rec *inet_opt = rcu_dereference(inet->inet_opt);
	__be32 daddr = sk->peer_addr;
	// With a source route the first hop is faddr, so the route must lead there and not to the
	// peer.
	if (inet_opt && inet_opt->opt.srr)
		daddr = inet_opt->opt.faddr;
	rcu_read_unlock();
	ipv4_flow_key fl4;
	u8 tos = (u8)((inet->tos & 0x1E) | (sock_flag(sk, SKF_LOCALROUTE) ? 1 : 0));
	u8 flags = inet->transparent || inet->hdrincl ? FLOWI_FLAG_ANYSRC : 0;
	flowi4_init_output(&fl4, sk->bound_ifindex, sk->mark, tos, RT_SCOPE_UNIVERSE, sk->protocol, flags, daddr,
			   inet->inet_saddr, sk->peer_port, inet->inet_sport);
	rtable *rt = ip_route_output_flow(sock_net(sk), &fl4, sk);
	// The stale entry is dropped even when the lookup failed; the socket then has no cached route.
	sk_dst_reset(sk);
	if (!IS_ERR(rt))
		sk_setup_caps(sk, &rt->dst);
}
