/*
 * What the IPsec policy side needs to know of IPv4: flow decoding, route
 * lookups for tunnel endpoints, the IPv4 fields of bundle entries and
 * their route operations, and the bundle-entry threshold setting.
 */
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/in.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>

static dst_cache_entry *__xfrm4_dst_lookup(struct net *net, ipv4_flow_key *fl4, int tos, const xfrm_address_t *saddr,
					   const xfrm_address_t *daddr)
{
	*fl4 = {};
	fl4->daddr = daddr->a4;
	fl4->tos = (u8)tos;
	if (saddr)
		fl4->saddr = saddr->a4;
	rtable *rt = __ip_route_output_key(net, fl4);
	if (IS_ERR(rt))
		return static_cast<dst_cache_entry *>(static_cast<void *>(rt));
	return &rt->dst;
}

static dst_cache_entry *xfrm4_dst_lookup(struct net *net, int tos, const xfrm_address_t *saddr,
					 const xfrm_address_t *daddr)
{
	ipv4_flow_key fl4;
	return __xfrm4_dst_lookup(net, &fl4, tos, saddr, daddr);
}

static int xfrm4_get_saddr(struct net *net, xfrm_address_t *saddr, const xfrm_address_t *daddr)
{
	ipv4_flow_key fl4;
	dst_cache_entry *dst = __xfrm4_dst_lookup(net, &fl4, 0, nullptr, daddr);
	if (IS_ERR(dst))
		return -EHOSTUNREACH;
	saddr->a4 = fl4.saddr;
	dst_release(dst);
	return 0;
}

static int xfrm4_get_tos(const void *fl) { return static_cast<const ipv4_flow_key *>(fl)->tos & 0x1C; }

static int xfrm4_init_path(xfrm_dst *, dst_cache_entry *, int) { return 0; }

static int xfrm4_fill_dst(xfrm_dst *xdst, net_device *dev, const void *fl)
{
	rtable *rt = dst_rtable(xdst->route);
	const ipv4_flow_key *fl4 = static_cast<const ipv4_flow_key *>(fl);
	xdst->u.rt.rt_iif = fl4->iif;
	xdst->u.dst.dev = dev;
	dev_hold(dev);
	xdst->u.rt.rt_is_input = rt->rt_is_input;
	xdst->u.rt.rt_flags = rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST | RTCF_LOCAL);
	xdst->u.rt.rt_type = rt->rt_type;
	xdst->u.rt.rt_gateway = rt->rt_gateway;
	xdst->u.rt.rt_uses_gateway = rt->rt_uses_gateway;
	xdst->u.rt.rt_pmtu = rt->rt_pmtu;
	INIT_LIST_HEAD(&xdst->u.rt.rt_uncached);
	return 0;
}

/* Whether the bytes up to end are in the linear part, pulling them there when they can be. */
static bool xfrm4_pull_to(skbuff *skb, int end)
{
	int n = end - (int)(skb->data - skb->head);
	return n >= 0 && pskb_may_pull(skb, (unsigned)n);
}

void _decode_session4(skbuff *skb, void *fl, int reverse)
{
	auto *fl4 = static_cast<ipv4_flow_key *>(fl);
	const iphdr *iph = ip_hdr(skb);
	/* Offsets from the head: a pull may move the data. */
	int xprt = (int)(skb->network_header - skb->head) + iph->ihl * 4;
	auto at = [skb, xprt]() { return skb->head + xprt; };
	int rev = reverse ? 1 : 0;

	*fl4 = {};
	fl4->mark = skb->mark;
	if (!ip_is_fragment(iph)) {
		switch (iph->protocol) {
		case IPPROTO_UDP:
		case IPPROTO_UDPLITE:
		case IPPROTO_TCP:
		case IPPROTO_SCTP:
		case IPPROTO_DCCP:
			if (skb->head + xprt + 4 < skb->data || xfrm4_pull_to(skb, xprt + 4)) {
				const u8 *p = at();
				__be16 ports[2];
				memcpy(ports, p, 4);
				fl4->uli.ports.sport = ports[rev];
				fl4->uli.ports.dport = ports[!rev];
			}
			break;
		case IPPROTO_ICMP:
			if (xfrm4_pull_to(skb, xprt + 2)) {
				fl4->uli.icmpt.type = at()[0];
				fl4->uli.icmpt.code = at()[1];
			}
			break;
		case IPPROTO_ESP:
			if (xfrm4_pull_to(skb, xprt + 4))
				memcpy(&fl4->uli.spi, at(), 4);
			break;
		case IPPROTO_AH:
			if (xfrm4_pull_to(skb, xprt + 8))
				memcpy(&fl4->uli.spi, at() + 4, 4);
			break;
		case IPPROTO_COMP:
			if (xfrm4_pull_to(skb, xprt + 4)) {
				__be16 cpi;
				memcpy(&cpi, at() + 2, 2);
				fl4->uli.spi = htonl(ntohs(cpi));
			}
			break;
		case IPPROTO_GRE:
			if (xfrm4_pull_to(skb, xprt + 12)) {
				__be16 flags;
				memcpy(&flags, at(), 2);
				if (flags & htons(0x2000)) /* key present */
					memcpy(&fl4->uli.spi, at() + ((flags & htons(0x8000)) ? 8 : 4), 4);
			}
			break;
		default:
			fl4->uli.spi = 0;
			break;
		}
	}
	iph = ip_hdr(skb);
	fl4->proto = iph->protocol;
	fl4->daddr = reverse ? iph->saddr : iph->daddr;
	fl4->saddr = reverse ? iph->daddr : iph->saddr;
	fl4->tos = iph->tos;
}

static void xfrm4_dst_destroy(dst_cache_entry *dst)
{
	xfrm_dst *xdst = to_xfrm_dst(dst);
	if (!dst_metrics_read_only(dst))
		__dst_destroy_metrics_generic(dst, dst->_metrics);
	for (int i = 0; i < xdst->num_pols; i++)
		xfrm_pol_put(xdst->pols[i]);
	xdst->num_pols = 0;
	dst_release(xdst->route);
	if (dst->xfrm)
		xfrm_state_put(dst->xfrm);
}

static void xfrm4_dst_ifdown(dst_cache_entry *dst, net_device *dev, int unregister)
{
	if (unregister)
		xfrm_dst_ifdown(dst, dev);
}

static void xfrm4_update_pmtu(dst_cache_entry *dst, sock *sk, skbuff *skb, u32 mtu)
{
	dst_cache_entry *path = to_xfrm_dst(dst)->route;
	path->ops->update_pmtu(path, sk, skb, mtu);
}

static void xfrm4_redirect(dst_cache_entry *dst, sock *sk, skbuff *skb)
{
	dst_cache_entry *path = to_xfrm_dst(dst)->route;
	path->ops->redirect(path, sk, skb);
}

static int xfrm4_garbage_collect(::dst_ops *ops)
{
	struct net *net;
	for_each_net(net) {
		if (xfrm_pernet(net) && &xfrm_pernet(net)->xfrm4_dst_ops == ops) {
			xfrm4_policy_afinfo.garbage_collect(net);
			break;
		}
	}
	return (unsigned long long)ops->entries > 2ull * ops->gc_thresh;
}

dst_ops xfrm4_dst_ops = {
	.family = (u16)AF_INET,
	.protocol = htons(ETH_P_IP),
	.gc_thresh = 1024,
	.gc = xfrm4_garbage_collect,
	.check = nullptr,
	.default_advmss = nullptr,
	.mtu = nullptr,
	.cow_metrics = dst_cow_metrics_generic,
	.destroy = xfrm4_dst_destroy,
	.ifdown = xfrm4_dst_ifdown,
	.negative_advice = nullptr,
	.link_failure = nullptr,
	.update_pmtu = xfrm4_update_pmtu,
	.redirect = xfrm4_redirect,
	.local_out = __ip_local_out,
	.neigh_lookup = nullptr,
	.kmem_cachep = nullptr,
	.entries = 0,
};

xfrm_policy_family xfrm4_policy_afinfo = {
	.family = (u16)AF_INET,
	.dst_ops = &xfrm4_dst_ops,
	.garbage_collect = nullptr,
	.dst_lookup = xfrm4_dst_lookup,
	.get_saddr = xfrm4_get_saddr,
	.decode_session = _decode_session4,
	.get_tos = xfrm4_get_tos,
	.init_dst = nullptr,
	.init_path = xfrm4_init_path,
	.fill_dst = xfrm4_fill_dst,
	.blackhole_route = ipv4_blackhole_route,
};

static ctl_table xfrm4_policy_table[] = {
	{ .procname = "xfrm4_gc_thresh", .data = nullptr, .maxlen = sizeof(int),
	  .mode = 0644, .child = nullptr, .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr,
	  .extra2 = nullptr },
	{},
};

static int xfrm4_net_init(struct net *net)
{
	xfrm4_policy_table[0].data = &xfrm_pernet(&init_net)->xfrm4_dst_ops.gc_thresh;
	net->ipv4.xfrm4_hdr = register_net_sysctl(net, "net/ipv4", xfrm4_policy_table);
	return net->ipv4.xfrm4_hdr ? 0 : -ENOMEM;
}

static void xfrm4_net_exit(struct net *net)
{
	if (net->ipv4.xfrm4_hdr)
		unregister_net_sysctl_table(net->ipv4.xfrm4_hdr);
	net->ipv4.xfrm4_hdr = nullptr;
}

static pernet_operations xfrm4_net_ops = {
	.list = {},
	.init = xfrm4_net_init,
	.exit = xfrm4_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

int xfrm4_init()
{
	xfrm4_dst_ops.entries = 0;
	xfrm4_state_init();
	xfrm_policy_register_afinfo(&xfrm4_policy_afinfo);
	return register_pernet_subsys(&xfrm4_net_ops);
}
