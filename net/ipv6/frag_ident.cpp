/*
 * Fragment identification for IPv6: per destination from its long-lived
 * peer record, else from one counter, and never 0. The namespace's IPv6
 * peer tree lives here.
 */
#include <net/inetpeer.h>
#include <net/ipv6.h>
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>

namespace {

// Steps a destination's own counter when the route allows a peer record and one can be had, and
// this shared counter otherwise. Start-up registers a per-namespace hook that creates the peer
// tree, which ipv6_select_ident reaches through the route's device.
u32 ipv6_fragmentation_id;

/* counter + 1, 0 skipped, taken atomically. */
u32 next_ident(u32 *counter)
{
	u32 old = __atomic_load_n(counter, __ATOMIC_RELAXED);
	u32 next;
	do {
		// A failed exchange reloads old, so the retry steps from the current value and racing
		// callers get different numbers; 0xFFFFFFFF is followed by 1.
		next = old + 1;
		if (next == 0)
			next = 1;
	} while (!__atomic_compare_exchange_n(counter, &old, next, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	return next;
}

int ipv6_peers_net_init(::net *net)
{
	auto *bp = static_cast<inet_peer_base *>(kmalloc(sizeof(inet_peer_base), GFP_KERNEL));
	if (!bp)
		return -ENOMEM;
	inet_peer_base_init(bp);
	net->ipv6.peers = bp;
	return 0;
}

void ipv6_peers_net_exit(::net *net)
{
	inet_peer_base *bp = net->ipv6.peers;
	net->ipv6.peers = nullptr;
	inetpeer_invalidate_tree(bp);
	kfree(bp);
}

pernet_operations ipv6_peers_ops = {.init = ipv6_peers_net_init, .exit = ipv6_peers_net_exit};

int ipv6_peers_init() { return register_pernet_subsys(&ipv6_peers_ops); }

} // namespace

fs_initcall(ipv6_peers_init, 016);

void ipv6_select_ident(frag_hdr *fhdr, rt6_info *rt)
{
	if (rt && !(rt->dst.flags & DST_NOPEER)) {
		inet_peer_base *base = dev_net(rt->dst.dev)->ipv6.peers;
		inetpeer_addr daddr = {};
		for (int i = 0; i < 4; i++)
			daddr.a[i] = rt->rt6i_dst.s6_addr32[i];
		daddr.family = AF_INET6;
		// Without a tree or a record the choice falls through to the shared counter.
		inet_peer *peer = base ? inet_getpeer(base, &daddr, 1) : nullptr;
		if (peer) {
			fhdr->identification = htonl(next_ident(reinterpret_cast<u32 *>(&peer->ip_id_count)));
			// The reference is held until the counter inside the record has been stepped.
			inet_putpeer(peer);
			return;
		}
	}
	fhdr->identification = htonl(next_ident(&ipv6_fragmentation_id));
}
