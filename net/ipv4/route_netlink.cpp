/*
 * RTM_GETROUTE for one destination: the route the stack would take,
 * input (as received on a device) or output, answered as a route
 * message; and the dump of cached routes, which lists none because
 * routes are cached in their next hops.
 */
#include <net/route.h>

#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/rtnetlink.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/netlink.h>
#include <qarno/string.h>

namespace {

constexpr int AF_INET_ = 2;
constexpr u8 IPPROTO_ICMP_ = 1;


u32 attr_u32(nlattr *a) { return a && nla_len(a) >= 4 ? nla_get_u32(a) : 0; }

int rt_fill_info(__be32 dst, __be32 src, const ipv4_flow_key *fl4, u32 table, skbuff *skb, u32 portid, u32 seq,
		 int event, rtable *rt)
{
	nlmsg_header *nlh = nlmsg_put(skb, portid, seq, event, sizeof(rtmsg), 0);
	if (!nlh)
		return -EMSGSIZE;
	rtmsg *r = (rtmsg *)nlmsg_data(nlh);
	r->rtm_family = AF_INET_;
	r->rtm_dst_len = 32;
	r->rtm_src_len = 0;
	r->rtm_tos = fl4->tos;
	r->rtm_table = table < 256 ? (u8)table : (u8)RT_TABLE_COMPAT;
	r->rtm_type = (u8)rt->rt_type;
	r->rtm_scope = RT_SCOPE_UNIVERSE;
	r->rtm_protocol = RTPROT_UNSPEC;
	r->rtm_flags = (rt->rt_flags & ~0xFFFFu) | RTM_F_CLONED;
	if (rt->rt_flags & RTCF_NOTIFY)
		r->rtm_flags |= RTM_F_NOTIFY;

	if (nla_put_u32(skb, RTA_TABLE, table) || nla_put_be32(skb, RTA_DST, dst))
		goto nla_put_failure;
	if (src) {
		r->rtm_src_len = 32;
		if (nla_put_be32(skb, RTA_SRC, src))
			goto nla_put_failure;
	}
	if (rt->dst.dev && nla_put_u32(skb, RTA_OIF, (u32)rt->dst.dev->ifindex))
		goto nla_put_failure;
	if (!rt_is_input_route(rt) && fl4->saddr != src && nla_put_be32(skb, RTA_PREFSRC, fl4->saddr))
		goto nla_put_failure;
	if (rt->rt_uses_gateway && nla_put_be32(skb, RTA_GATEWAY, rt->rt_gateway))
		goto nla_put_failure;
	{
		long expires = (long)rt->dst.expires;
		if (expires) {
			unsigned long now = jiffies;
			expires = time_before(now, rt->dst.expires) ? (long)(rt->dst.expires - now) : 0;
		}
		u32 metrics[RTAX_MAX];
		memcpy(metrics, dst_metrics_ptr(&rt->dst), sizeof(metrics));
		/* A learned path MTU stands in for the metric while it lasts. */
		if (rt->rt_pmtu && expires)
			metrics[RTAX_MTU - 1] = rt->rt_pmtu;
		if (rtnetlink_put_metrics(skb, metrics) < 0)
			goto nla_put_failure;
		if (fl4->mark && nla_put_u32(skb, RTA_MARK, fl4->mark))
			goto nla_put_failure;
		if (rt_is_input_route(rt) && nla_put_u32(skb, RTA_IIF, (u32)rt->rt_iif))
			goto nla_put_failure;
		if (rtnl_put_cacheinfo(skb, &rt->dst, 0, expires, (u32)rt->dst.error) < 0)
			goto nla_put_failure;
	}
	return nlmsg_end(skb, nlh);
nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

int inet_rtm_getroute(skbuff *in_skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(in_skb);
	nlattr *tb[RTA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(rtmsg), tb, RTA_MAX, rtm_ipv4_policy);
	if (err < 0)
		return err;
	const rtmsg *rtm = (const rtmsg *)nlmsg_data(nlh);

	skbuff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	/* It stands for a received packet when an input route is asked for. */
	skb_reset_mac_header(skb);
	skb_reset_network_header(skb);
	memset(skb->data, 0, sizeof(iphdr));
	((iphdr *)skb->data)->protocol = IPPROTO_ICMP_;
	skb_reserve(skb, 164);

	__be32 src = tb[RTA_SRC] ? nla_get_be32(tb[RTA_SRC]) : 0;
	__be32 dst = tb[RTA_DST] ? nla_get_be32(tb[RTA_DST]) : 0;
	int iif = tb[RTA_IIF] ? (int)nla_get_u32(tb[RTA_IIF]) : 0;
	u32 mark = attr_u32(tb[RTA_MARK]);

	ipv4_flow_key fl4 = {};
	fl4.daddr = dst;
	fl4.saddr = src;
	fl4.tos = rtm->rtm_tos;
	fl4.oif = tb[RTA_OIF] ? (int)nla_get_u32(tb[RTA_OIF]) : 0;
	fl4.mark = mark;

	rtable *rt;
	fib_result res;
	if (iif) {
		net_device *dev = __dev_get_by_index(net, iif);
		if (!dev) {
			err = -ENODEV;
			goto errout_free;
		}
		skb->protocol = htons(ETH_P_IP);
		skb->dev = dev;
		skb->mark = mark;
		local_bh_disable();
		err = ip_route_input_res(skb, dst, src, rtm->rtm_tos, dev, &res);
		local_bh_enable();
		rt = skb_rtable(skb);
		if (err == 0 && rt->dst.error)
			err = -rt->dst.error;
		if (err == 0)
			dst_hold(&rt->dst);
	} else {
		rt = ip_route_output_key_res(net, &fl4, &res);
		/* The answer is what a packet of the flow would get: the policies decide too. */
		if (!IS_ERR(rt))
			rt = dst_rtable(xfrm_lookup(net, &rt->dst, &fl4, nullptr, 0));
		err = 0;
		if (IS_ERR(rt))
			err = (int)PTR_ERR(rt);
	}
	if (err)
		goto errout_free;

	if (rtm->rtm_flags & RTM_F_NOTIFY)
		rt->rt_flags |= RTCF_NOTIFY;
	/* The answer is built in a buffer of its own; the route stays with the probe until it is freed. */
	{
		skbuff *reply = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
		if (!reply) {
			ip_rt_put(rt);
			err = -ENOBUFS;
			goto errout_free;
		}
		/* The table that answered; a route no table gave (local, broadcast, on the asked link) stays main's. */
		u32 table = res.table ? res.table->tb_id : RT_TABLE_MAIN;
		err = rt_fill_info(dst, src, &fl4, table, reply, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, RTM_NEWROUTE, rt);
		ip_rt_put(rt);
		if (err < 0) {
			kfree_skb(reply);
			goto errout_free;
		}
		kfree_skb(skb);
		return rtnl_unicast(reply, net, NETLINK_CB(in_skb)->portid);
	}
errout_free:
	kfree_skb(skb);
	return err;
}

} // namespace

int ip_rt_dump(skbuff *skb, netlink_callback *) { return (int)skb->len; }

void ip_rt_netlink_init() { rtnl_register(AF_INET_, RTM_GETROUTE, inet_rtm_getroute, nullptr, nullptr); }
