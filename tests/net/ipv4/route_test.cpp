/*
 * IPv4 routes: output routes with their source and device choices and
 * their caching by generation, input routes with every martian case,
 * error routes, path MTU updates and the route files and tunables.
 */
#include <net/dst.h>
#include <net/igmp.h>
#include <net/inetdevice.h>
#include <net/icmp.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/tcp.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ip_sockopt.h>
#include <qarno/if_ether.h>
#include <qarno/ktest.h>
#include <qarno/rtnetlink.h>
#include <qarno/netif.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/icmp_recorder.h"
#include "tests/net/ipv4/fib_fixture.h"
#include "tests/net/ipv4/ip_fixture.h"
#include "tests/net/ipv4/neigh_fixture.h"
#include "tests/net/ipv4/udp_fixture.h"
#include "tests/net/test_nic.h"

using fibt::ip;

namespace {

/* A card with 192.0.2.1/24 and a gateway route through 192.0.2.9 to 10.0.0.0/8. */
struct rig {
	testnic::nic *nic;
	fib_table *mainb;
	rig()
	{
		nic = testnic::add({}, true);
		fibt::add_addr(nic->dev, ip(192, 0, 2, 1), 24, ip(192, 0, 2, 255));
		mainb = fib_get_table(&init_net, RT_TABLE_MAIN);
		fibt::add(mainb, gw_route());
	}
	~rig()
	{
		fibt::del(mainb, gw_route());
		fibt::del_addr(nic->dev, ip(192, 0, 2, 1));
		testnic::remove(nic);
	}
	fibt::route gw_route() const
	{
		return {.dst = ip(10, 0, 0, 0), .len = 8, .oif = nic->dev->ifindex, .scope = RT_SCOPE_UNIVERSE,
			.gw = ip(192, 0, 2, 9)};
	}
	rig(const rig &) = delete;
	rig &operator=(const rig &) = delete;
};

rtable *out(u32 daddr, u32 saddr = 0, int oif = 0, u8 flags = 0, ipv4_flow_key *keep = nullptr)
{
	ipv4_flow_key fl4 = {};
	fl4.daddr = htonl(daddr);
	fl4.saddr = htonl(saddr);
	fl4.oif = oif;
	fl4.flags = flags;
	rtable *rt = ip_route_output_key(&init_net, &fl4);
	if (keep)
		*keep = fl4;
	return rt;
}

/* A received IPv4 packet's buffer on dev, its header only. */
skbuff *rx(net_device *dev, u32 saddr, u32 daddr)
{
	skbuff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 16);
	iphdr *iph = reinterpret_cast<iphdr *>(skb_put(skb, sizeof(iphdr)));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = 253;
	iph->saddr = htonl(saddr);
	iph->daddr = htonl(daddr);
	iph->tot_len = htons(20);
	skb_reset_network_header(skb);
	skb->protocol = htons(ETH_P_IP);
	skb->dev = dev;
	return skb;
}

int route_in(net_device *dev, u32 saddr, u32 daddr, rtable **rt = nullptr, skbuff **keep = nullptr)
{
	skbuff *skb = rx(dev, saddr, daddr);
	int err = ip_route_input(skb, htonl(daddr), htonl(saddr), 0, dev);
	if (rt)
		*rt = err ? nullptr : skb_rtable(skb);
	if (keep)
		*keep = skb;
	else
		kfree_skb(skb);
	return err;
}

/*
 * An ICMP message from router to local received on n: type, code, the
 * word after its checksum (a gateway, or an MTU in its low half), and the
 * quoted header of a packet of prot from qsrc to qdst with the first 8
 * bytes of its payload.
 */
void icmp_in(testnic::nic *n, u32 router, u32 local, u8 type, u8 code, u32 word, u8 prot, u32 qsrc, u32 qdst,
	     const u8 (&head)[8])
{
	constexpr unsigned len = 20 + 8 + 20 + 8;
	skbuff *skb = testnic::rx_frame(n, ETH_P_IP, ETH_HLEN + len);
	u8 *p = skb->data;
	memset(p, 0, len);
	iphdr *iph = reinterpret_cast<iphdr *>(p), *q = reinterpret_cast<iphdr *>(p + 28);
	iph->version = q->version = 4;
	iph->ihl = q->ihl = 5;
	iph->ttl = q->ttl = 64;
	iph->tot_len = htons(len);
	iph->protocol = IPPROTO_ICMP;
	iph->saddr = htonl(router);
	iph->daddr = htonl(local);
	iph->check = csum_fold(csum_partial(iph, 20, 0));
	q->tot_len = htons(40);
	q->protocol = prot;
	q->saddr = htonl(qsrc);
	q->daddr = htonl(qdst);
	q->check = csum_fold(csum_partial(q, 20, 0));
	memcpy(p + 48, head, 8);
	p[20] = type;
	p[21] = code;
	__be32 w = htonl(word);
	memcpy(p + 24, &w, 4);
	u16 c = csum_fold(csum_partial(p + 20, len - 20, 0));
	memcpy(p + 22, &c, 2);
	testnic::inject(n, skb);
	testnic::run_rx();
	testnic::run_tx();
}

/* The first bytes of a transport header: its ports, then a word (a TCP sequence number). */
void ports_of(u8 (&head)[8], u16 sport, u16 dport, u32 word = 0)
{
	__be16 sp = htons(sport), dp = htons(dport);
	__be32 w = htonl(word);
	memcpy(head, &sp, 2);
	memcpy(head + 2, &dp, 2);
	memcpy(head + 4, &w, 4);
}

} // namespace

KTEST(route, output_routes_choose_their_device_and_source)
{
	testnic::irqs_on on;
	rig r;
	ipv4_flow_key fl4;

	rtable *rt = out(ip(10, 1, 2, 3), 0, 0, 0, &fl4);
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_EQ(rt->dst.dev, r.nic->dev);
	KT_EXPECT_EQ(rt->rt_gateway, htonl(ip(192, 0, 2, 9)));
	KT_EXPECT_EQ(rt->rt_uses_gateway, 1);
	KT_EXPECT_EQ(fl4.saddr, htonl(ip(192, 0, 2, 1)));
	KT_EXPECT_EQ(rt->rt_type, RTN_UNICAST);
	/* The next lookup finds it cached in the next hop. */
	unsigned slow = rt_cache_stat.out_slow_tot;
	rtable *again = out(ip(10, 200, 0, 1));
	KT_EXPECT_EQ(again, rt);
	KT_EXPECT_EQ(rt_cache_stat.out_slow_tot, slow);
	ip_rt_put(again);

	/* A flush makes the held route fail its check and the next lookup make a new one. */
	rt_cache_flush(&init_net);
	KT_EXPECT_NULL(rt->dst.ops->check(&rt->dst, 0));
	rtable *fresh = out(ip(10, 1, 2, 3));
	KT_EXPECT_NE(fresh, rt);
	KT_EXPECT_EQ(fresh->dst.ops->check(&fresh->dst, 0), &fresh->dst);
	ip_rt_put(fresh);
	ip_rt_put(rt);

	/* No source, no destination: loopback to itself. */
	rt = out(0, 0, 0, 0, &fl4);
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_EQ(rt->dst.dev, init_net.loopback_dev);
	KT_EXPECT_EQ(fl4.daddr, htonl(0x7f000001));
	KT_EXPECT_EQ(fl4.saddr, htonl(0x7f000001));
	KT_EXPECT_TRUE(rt->rt_flags & RTCF_LOCAL);
	ip_rt_put(rt);

	/* A source this host does not own, unless any source may be used. */
	KT_EXPECT_EQ(PTR_ERR(out(ip(10, 1, 2, 3), ip(198, 51, 100, 1))), -EINVAL);
	rt = out(ip(10, 1, 2, 3), ip(198, 51, 100, 1), 0, FLOWI_FLAG_ANYSRC);
	KT_EXPECT_FALSE(IS_ERR(rt));
	if (!IS_ERR(rt))
		ip_rt_put(rt);

	/* Nothing routes there, but the interface is named: assumed on that link. */
	KT_EXPECT_EQ(PTR_ERR(out(ip(203, 0, 113, 5))), -ENETUNREACH);
	rt = out(ip(203, 0, 113, 5), 0, r.nic->dev->ifindex, 0, &fl4);
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_EQ(rt->rt_type, RTN_UNICAST);
	KT_EXPECT_EQ(fl4.saddr, htonl(ip(192, 0, 2, 1)));
	ip_rt_put(rt);
	KT_EXPECT_EQ(PTR_ERR(out(ip(10, 1, 2, 3), 0, 999)), -ENODEV);

	/* The limited broadcast from an owned source goes out of that source's device. */
	rt = out(ip(255, 255, 255, 255), ip(192, 0, 2, 1));
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_EQ(rt->rt_type, RTN_BROADCAST);
	KT_EXPECT_EQ(rt->dst.dev, r.nic->dev);
	KT_EXPECT_EQ(rt->rt_flags & (RTCF_BROADCAST | RTCF_LOCAL), RTCF_BROADCAST | RTCF_LOCAL);
	ip_rt_put(rt);
}

KTEST(route, input_routes_sort_out_martians_broadcasts_and_local_delivery)
{
	testnic::irqs_on on;
	rig r;
	net_device *dev = r.nic->dev;
	rtable *rt;

	unsigned src = rt_cache_stat.in_martian_src, dst = rt_cache_stat.in_martian_dst;
	KT_EXPECT_EQ(route_in(dev, ip(127, 0, 0, 1), ip(192, 0, 2, 1)), -EINVAL);
	KT_EXPECT_EQ(rt_cache_stat.in_martian_src, src + 1);
	KT_EXPECT_EQ(route_in(dev, ip(224, 1, 1, 1), ip(192, 0, 2, 1)), -EINVAL);
	KT_EXPECT_EQ(route_in(dev, ip(192, 0, 2, 7), 0), -EINVAL);
	KT_EXPECT_EQ(rt_cache_stat.in_martian_dst, dst + 1);
	KT_EXPECT_EQ(route_in(dev, ip(192, 0, 2, 7), ip(127, 0, 0, 1)), -EINVAL);
	KT_EXPECT_EQ(rt_cache_stat.in_martian_dst, dst + 2);

	/* A discover from nowhere to everyone: a broadcast local route, no source check. */
	unsigned brd = rt_cache_stat.in_brd;
	skbuff *skb;
	KT_ASSERT_EQ(route_in(dev, 0, ip(255, 255, 255, 255), &rt, &skb), 0);
	KT_EXPECT_EQ(rt->rt_type, RTN_BROADCAST);
	KT_EXPECT_TRUE(rt->rt_flags & RTCF_BROADCAST);
	KT_EXPECT_TRUE(rt->rt_flags & RTCF_LOCAL);
	KT_EXPECT_EQ(rt->dst.input, ip_local_deliver);
	KT_EXPECT_EQ(rt_cache_stat.in_brd, brd + 1);
	kfree_skb(skb);

	/* To this host: a local route on loopback, cached in the local route's next hop. */
	KT_ASSERT_EQ(route_in(dev, ip(192, 0, 2, 7), ip(192, 0, 2, 1), &rt, &skb), 0);
	KT_EXPECT_EQ(rt->rt_type, RTN_LOCAL);
	KT_EXPECT_EQ(rt->dst.dev, init_net.loopback_dev);
	KT_EXPECT_EQ(rt->dst.input, ip_local_deliver);
	KT_EXPECT_EQ(rt->rt_is_input, 1);
	rtable *first = rt;
	kfree_skb(skb);
	KT_ASSERT_EQ(route_in(dev, ip(192, 0, 2, 8), ip(192, 0, 2, 1), &rt, &skb), 0);
	KT_EXPECT_EQ(rt, first);
	kfree_skb(skb);
}

/*
 * With forwarding off a packet for another host gets an error route
 * that drops it. That route must not be kept in the next hop's input
 * slot, where forwarding devices of the same route would find it.
 */
KTEST(route, a_foreign_destination_without_forwarding_is_dropped_and_not_cached)
{
	testnic::irqs_on on;
	rig r;
	net_device *dev = r.nic->dev;
	unsigned no_route = rt_cache_stat.in_no_route;
	rtable *rt;
	skbuff *skb;
	KT_ASSERT_EQ(route_in(dev, ip(192, 0, 2, 7), ip(10, 5, 5, 5), &rt, &skb), 0);
	KT_EXPECT_EQ(rt->rt_type, RTN_UNREACHABLE);
	KT_EXPECT_EQ(rt->dst.input, ip_error);
	KT_EXPECT_FALSE(rt->rt_flags & RTCF_LOCAL);
	KT_EXPECT_EQ(rt_cache_stat.in_no_route, no_route + 1);
	kfree_skb(skb);

	ipv4_flow_key fl4 = {};
	fl4.daddr = htonl(ip(10, 5, 5, 5));
	fib_result res;
	KT_ASSERT_EQ(fib_lookup(&init_net, &fl4, &res), 0);
	KT_EXPECT_NULL(FIB_RES_NH(res).nh_rth_input);

	/* Nothing matches at all: the error route says so. */
	KT_ASSERT_EQ(route_in(dev, ip(192, 0, 2, 7), ip(203, 0, 113, 1), &rt, &skb), 0);
	KT_EXPECT_EQ(rt->dst.error, ENETUNREACH);
	kfree_skb(skb);
}

namespace {

/* An IPv4 setting for all devices and for one, as the two sysctls set them. */
void set_conf(in_device *idev, int attr, int v)
{
	ipv4_devconf_all.data[attr - 1] = v;
	IN_DEV_CONF_SET(idev, attr, v);
}

} // namespace

/*
 * A forwarded packet sent back out of the card it came in on, from a
 * sender a router of its own link could serve, is marked for a redirect
 * and kept out of the next hop's slot; every other forward route takes
 * the slot and the next packet finds it there.
 */
KTEST(route, forward_routes_mark_redirects_and_cache_the_rest)
{
	testnic::irqs_on on;
	rig r;
	testnic::nic *b = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_NOT_NULL(fibt::add_addr(b->dev, ip(198, 51, 100, 1), 24, ip(198, 51, 100, 255)));
	/* A second subnet on the first card, off the gateway's. */
	KT_ASSERT_NOT_NULL(fibt::add_addr(r.nic->dev, ip(203, 0, 113, 1), 24, ip(203, 0, 113, 255)));
	in_device *ia = __in_dev_get_rtnl(r.nic->dev), *ib = __in_dev_get_rtnl(b->dev);
	set_conf(ia, IPV4_DEVCONF_FORWARDING, 1);
	IN_DEV_CONF_SET(ib, IPV4_DEVCONF_FORWARDING, 1);
	rt_cache_flush(&init_net);
	const u32 far = ip(10, 1, 2, 3);

	rtable *rt, *cached;
	skbuff *skb;
	KT_ASSERT_EQ(route_in(b->dev, ip(198, 51, 100, 7), far, &cached, &skb), 0);
	KT_EXPECT_EQ(cached->dst.input, ip_forward);
	KT_EXPECT_EQ(cached->dst.output, ip_output);
	KT_EXPECT_EQ(cached->dst.dev, r.nic->dev);
	KT_EXPECT_EQ(cached->rt_type, RTN_UNICAST);
	KT_EXPECT_EQ(cached->rt_is_input, 1);
	KT_EXPECT_EQ(cached->rt_gateway, htonl(ip(192, 0, 2, 9)));
	KT_EXPECT_EQ(cached->rt_uses_gateway, 1);
	KT_EXPECT_FALSE(cached->rt_flags & RTCF_DOREDIRECT);
	kfree_skb(skb);
	ipv4_flow_key fl4 = {};
	fl4.daddr = htonl(far);
	fib_result res;
	KT_ASSERT_EQ(fib_lookup(&init_net, &fl4, &res), 0);
	KT_EXPECT_EQ(FIB_RES_NH(res).nh_rth_input, cached);
	KT_ASSERT_EQ(route_in(b->dev, ip(198, 51, 100, 8), ip(10, 9, 9, 9), &rt, &skb), 0);
	KT_EXPECT_EQ(rt, cached);
	kfree_skb(skb);

	static const struct {
		u32 src;
		int send_redirects, shared_media;
		bool redirect;
	} cases[] = {
		{ip(192, 0, 2, 7), 1, 1, true},	     /* the gateway is on the sender's subnet */
		{ip(192, 0, 2, 7), 1, 0, true},
		{ip(203, 0, 113, 7), 1, 1, true},     /* shared media: any sender of the link */
		{ip(203, 0, 113, 7), 1, 0, false},    /* another subnet of the link */
		{ip(192, 0, 2, 7), 0, 1, false},      /* redirects not sent */
	};
	for (const auto &c : cases) {
		set_conf(ia, IPV4_DEVCONF_SEND_REDIRECTS, c.send_redirects);
		set_conf(ia, IPV4_DEVCONF_SHARED_MEDIA, c.shared_media);
		KT_ASSERT_EQ(route_in(r.nic->dev, c.src, far, &rt, &skb), 0);
		KT_EXPECT_EQ(!!(rt->rt_flags & RTCF_DOREDIRECT), c.redirect);
		KT_EXPECT_EQ(rt == cached, !c.redirect);
		if (c.redirect)
			KT_EXPECT_TRUE(rt->dst.flags & DST_NOCACHE);
		KT_EXPECT_EQ(FIB_RES_NH(res).nh_rth_input, cached);
		kfree_skb(skb);
	}

	set_conf(ia, IPV4_DEVCONF_SEND_REDIRECTS, 1);
	set_conf(ia, IPV4_DEVCONF_SHARED_MEDIA, 1);
	set_conf(ia, IPV4_DEVCONF_FORWARDING, 0);
	fibt::del_addr(r.nic->dev, ip(203, 0, 113, 1));
	testnic::remove(b);
	rt_cache_flush(&init_net);
}

/*
 * Multicast follows the device's groups: an output route is local, and
 * leaves through the multicast output, only where the group is joined;
 * an input route is made only for a joined group, and for a sender of
 * no address only in the local-network block.
 */
KTEST(route, multicast_routes_follow_the_groups_of_the_device)
{
	testnic::irqs_on on;
	rig r;
	net_device *dev = r.nic->dev;
	const int oif = dev->ifindex;
	const u32 group = ip(239, 1, 2, 3);

	rtable *rt = out(group, 0, oif);
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_EQ(rt->rt_type, RTN_MULTICAST);
	KT_EXPECT_EQ(rt->rt_flags & (RTCF_MULTICAST | RTCF_LOCAL), RTCF_MULTICAST);
	KT_EXPECT_EQ(rt->dst.output, ip_output);
	ip_rt_put(rt);
	KT_EXPECT_EQ(route_in(dev, ip(192, 0, 2, 7), group), -EINVAL);

	rtnl_lock();
	ip_mc_inc_group(__in_dev_get_rtnl(dev), htonl(group));
	rtnl_unlock();
	unsigned out_mc = rt_cache_stat.out_slow_mc, in_mc = rt_cache_stat.in_slow_mc;
	rt = out(group, 0, oif);
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_EQ(rt->rt_flags & (RTCF_MULTICAST | RTCF_LOCAL), RTCF_MULTICAST | RTCF_LOCAL);
	KT_EXPECT_EQ(rt->dst.output, ip_mc_output);
	KT_EXPECT_EQ(rt->dst.input, ip_local_deliver);
	KT_EXPECT_EQ(rt_cache_stat.out_slow_mc, out_mc + 1);
	ip_rt_put(rt);

	skbuff *skb;
	KT_ASSERT_EQ(route_in(dev, ip(192, 0, 2, 7), group, &rt, &skb), 0);
	KT_EXPECT_EQ(rt->rt_type, RTN_MULTICAST);
	KT_EXPECT_EQ(rt->rt_flags, RTCF_MULTICAST | RTCF_LOCAL);
	KT_EXPECT_EQ(rt->dst.input, ip_local_deliver);
	KT_EXPECT_EQ(rt->dst.dev, init_net.loopback_dev);
	KT_EXPECT_EQ(rt_cache_stat.in_slow_mc, in_mc + 1);
	kfree_skb(skb);
	KT_EXPECT_EQ(route_in(dev, 0, group), -EINVAL);
	KT_EXPECT_EQ(route_in(dev, ip(127, 0, 0, 1), group), -EINVAL);
	KT_EXPECT_EQ(route_in(dev, 0, ip(224, 0, 0, 1)), 0);

	rtnl_lock();
	ip_mc_dec_group(__in_dev_get_rtnl(dev), htonl(group));
	rtnl_unlock();
}

/*
 * The copy that discards while keys are negotiated keeps what the route
 * said and takes over the original's reference. Nothing caches it: it is
 * dead from the start, so that a socket holding it looks up again, and
 * the collector frees it, with its device reference, after its last
 * holder. (On loopback: a leaked copy would hold a test card forever.)
 */
KTEST(route, a_blackhole_copy_fails_every_check_and_goes_with_its_last_holder)
{
	testnic::irqs_on on;
	net_device *lo = init_net.loopback_dev;
	rtable *rt = out(0); /* to this host on loopback */
	KT_ASSERT_FALSE(IS_ERR(rt));
	dst_hold(&rt->dst);
	int refs = rt->dst.__refcnt, dev_refs = netdev_refcnt_read(lo);
	dst_cache_entry *bh = ipv4_blackhole_route(&init_net, &rt->dst);
	KT_ASSERT_FALSE(IS_ERR(bh));
	KT_EXPECT_EQ(rt->dst.__refcnt, refs - 1);
	const rtable *brt = dst_rtable(bh);
	KT_EXPECT_EQ(bh->dev, lo);
	KT_EXPECT_EQ(netdev_refcnt_read(lo), dev_refs + 1);
	KT_EXPECT_EQ(bh->input, dst_discard);
	KT_EXPECT_EQ(bh->output, dst_discard);
	KT_EXPECT_EQ(brt->rt_type, RTN_LOCAL);
	KT_EXPECT_EQ(brt->rt_flags, rt->rt_flags);
	KT_EXPECT_EQ(bh->ops->mtu(bh), lo->mtu);
	/* A holder's check consults the operations, which never pass it. */
	KT_EXPECT_NE(bh->obsolete, 0);
	KT_EXPECT_NULL(bh->ops->check(bh, 0));

	dst_ops *ops = bh->ops;
	unsigned entries = ops->entries;
	dst_release(bh);
	/* The collector's first run after a hand-over comes within a tenth of a second, the next within a second. */
	for (int i = 0; i < 30 && ops->entries == entries; i++)
		msleep(100);
	/* Destroyed, its device reference with it. */
	KT_EXPECT_EQ(ops->entries, entries - 1);
	ip_rt_put(rt);
}

KTEST(route, path_mtu_learned_per_destination_has_a_floor)
{
	testnic::irqs_on on;
	rig r;
	/* A fragmentation-needed message quotes our header to 10.1.1.1. */
	auto quoted = [&](u32 daddr) {
		skbuff *skb = alloc_skb(64, GFP_KERNEL);
		iphdr *iph = reinterpret_cast<iphdr *>(skb_put(skb, sizeof(iphdr)));
		memset(iph, 0, sizeof(*iph));
		iph->version = 4;
		iph->ihl = 5;
		iph->saddr = htonl(ip(192, 0, 2, 1));
		iph->daddr = htonl(daddr);
		return skb;
	};
	rtable *rt = out(ip(10, 1, 1, 1));
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_EQ(dst_mtu(&rt->dst), r.nic->dev->mtu);
	ip_rt_put(rt);

	skbuff *skb = quoted(ip(10, 1, 1, 1));
	ipv4_update_pmtu(skb, &init_net, 300, 0, 0, 0, 0);
	rt = out(ip(10, 1, 1, 1));
	KT_EXPECT_EQ(dst_mtu(&rt->dst), 552u);
	KT_EXPECT_EQ(rt->rt_pmtu, 552u);
	ip_rt_put(rt);
	/* Another destination of the same route keeps the device's MTU. */
	rt = out(ip(10, 1, 1, 2));
	KT_EXPECT_EQ(dst_mtu(&rt->dst), r.nic->dev->mtu);
	ip_rt_put(rt);

	/* Above the device's MTU: ignored. */
	ipv4_update_pmtu(skb, &init_net, r.nic->dev->mtu + 1, 0, 0, 0, 0);
	rt = out(ip(10, 1, 1, 1));
	KT_EXPECT_EQ(dst_mtu(&rt->dst), 552u);
	ip_rt_put(rt);

	/* However low min_pmtu is set, a path MTU stays at least a header and one fragment unit. */
	ip_rt_min_pmtu = 20;
	ipv4_update_pmtu(skb, &init_net, 30, 0, 0, 0, 0);
	ip_rt_min_pmtu = 552;
	rt = out(ip(10, 1, 1, 1));
	KT_EXPECT_EQ(dst_mtu(&rt->dst), 68u);
	ip_rt_put(rt);
	kfree_skb(skb);
}

/*
 * A redirect reaches TCP as the ICMP message with the quoted header at
 * its data: the flow is the quoted one (to the peer), not the message's
 * own header, whose destination is this host. The connection's next
 * segment goes through the new gateway.
 */
KTEST(route, a_redirect_about_a_connection_moves_it_to_the_new_gateway)
{
	testnic::irqs_on on;
	rig r;
	net_device *dev = r.nic->dev;
	KT_ASSERT_EQ(neight::permanent_neighbour(dev, "192.0.2.9", neight::PEER_A), 0);
	KT_ASSERT_EQ(neight::permanent_neighbour(dev, "192.0.2.10", neight::PEER_B), 0);
	socket *s = udpt::make(SOCK_STREAM);
	KT_ASSERT_NOT_NULL(s);
	sockaddr_in a = udpt::sin("10.1.1.1", 80);
	KT_ASSERT_EQ(kernel_connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a), O_NONBLOCK), -EINPROGRESS);
	sock *sk = s->sk;
	KT_ASSERT_GT(r.nic->xmits, 0);
	KT_EXPECT_MEMEQ(r.nic->log[(r.nic->xmits - 1) % testnic::LOG].bytes, neight::PEER_A, 6);

	u8 head[8];
	ports_of(head, sk->local_port, 80, tcp_sk(sk)->snd_una);
	icmp_in(r.nic, ip(192, 0, 2, 9), ip(192, 0, 2, 1), ICMP_REDIRECT, ICMP_REDIR_HOST, ip(192, 0, 2, 10),
		IPPROTO_TCP, ip(192, 0, 2, 1), ip(10, 1, 1, 1), head);
	int sent = r.nic->xmits;
	msleep(1100); /* the SYN's retransmission */
	KT_ASSERT_GT(r.nic->xmits, sent);
	KT_EXPECT_MEMEQ(r.nic->log[(r.nic->xmits - 1) % testnic::LOG].bytes, neight::PEER_B, 6);
	KT_ASSERT_NOT_NULL(sk->dst_cache);
	KT_EXPECT_EQ(dst_rtable(sk->dst_cache)->rt_gateway, htonl(ip(192, 0, 2, 10)));
	KT_EXPECT_TRUE(dst_rtable(sk->dst_cache)->rt_flags & RTCF_REDIRECTED);
	/* Nothing was learned for this host's own address. */
	rtable *rt = out(ip(192, 0, 2, 1));
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_FALSE(rt->rt_flags & RTCF_REDIRECTED);
	ip_rt_put(rt);
	sock_release(s);
}

/*
 * A datagram socket's learned path MTU is its cached route's at once:
 * the route the MTU killed is replaced by one that carries it.
 */
KTEST(route, a_connected_datagram_socket_reads_its_learned_path_mtu_at_once)
{
	testnic::irqs_on on;
	rig r;
	KT_ASSERT_EQ(neight::permanent_neighbour(r.nic->dev, "192.0.2.9", neight::PEER_A), 0);
	socket *s = udpt::make();
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(udpt::connect(s, "10.1.1.1", 9), 0);
	int mtu = 0;
	KT_ASSERT_EQ(udpt::getopt(s, SOL_IP, IP_MTU, &mtu), 0);
	KT_EXPECT_EQ(mtu, 1500);
	u8 head[8];
	ports_of(head, udpt::local_port(s), 9);
	/* The first learns on a route without a PMTU (killing it), the second on one that has it. */
	static const struct {
		u32 mtu;
		int seen;
	} steps[] = {{1000, 1000}, {800, 800}, {300, 552}};
	for (const auto &st : steps) {
		icmp_in(r.nic, ip(192, 0, 2, 9), ip(192, 0, 2, 1), ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, st.mtu,
			IPPROTO_UDP, ip(192, 0, 2, 1), ip(10, 1, 1, 1), head);
		KT_ASSERT_EQ(udpt::getopt(s, SOL_IP, IP_MTU, &mtu), 0);
		KT_EXPECT_EQ(mtu, st.seen);
	}
	sock_release(s);
}

/*
 * A socket bound to a device takes a redirect for the route it uses,
 * found on its own device: the other card's preferred route has another
 * gateway, which is not the router the redirect came from.
 */
KTEST(route, a_redirect_to_a_bound_socket_is_taken_on_its_device)
{
	testnic::irqs_on on;
	rig r;
	testnic::nic *b = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(b);
	fibt::add_addr(b->dev, ip(198, 51, 100, 1), 24, ip(198, 51, 100, 255));
	fibt::route other = {.dst = ip(10, 0, 0, 0), .len = 8, .prio = 10, .oif = b->dev->ifindex,
			     .scope = RT_SCOPE_UNIVERSE, .gw = ip(198, 51, 100, 9)};
	KT_ASSERT_EQ(fibt::add(r.mainb, other), 0);
	KT_ASSERT_EQ(neight::permanent_neighbour(b->dev, "198.51.100.9", neight::PEER_A), 0);
	KT_ASSERT_EQ(neight::permanent_neighbour(b->dev, "198.51.100.10", neight::PEER_B), 0);
	socket *s = udpt::make();
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_EQ(kernel_setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, const_cast<char *>(b->dev->name),
				       (unsigned)strlen(b->dev->name)),
		     0);
	KT_ASSERT_EQ(udpt::connect(s, "10.1.1.1", 9), 0);
	KT_EXPECT_EQ(dst_rtable(s->sk->dst_cache)->rt_gateway, htonl(ip(198, 51, 100, 9)));
	u8 head[8];
	ports_of(head, udpt::local_port(s), 9);
	icmp_in(b, ip(198, 51, 100, 9), ip(198, 51, 100, 1), ICMP_REDIRECT, ICMP_REDIR_HOST, ip(198, 51, 100, 10),
		IPPROTO_UDP, ip(198, 51, 100, 1), ip(10, 1, 1, 1), head);
	rtable *rt = out(ip(10, 1, 1, 1), 0, b->dev->ifindex);
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_EQ(rt->rt_gateway, htonl(ip(198, 51, 100, 10)));
	ip_rt_put(rt);
	/* The unbound route keeps its gateway. */
	rt = out(ip(10, 1, 1, 1));
	KT_ASSERT_FALSE(IS_ERR(rt));
	KT_EXPECT_EQ(rt->rt_gateway, htonl(ip(192, 0, 2, 9)));
	ip_rt_put(rt);
	sock_release(s);
	fibt::del(r.mainb, other);
	fibt::del_addr(b->dev, ip(198, 51, 100, 1));
	testnic::remove(b);
}

/*
 * Packets to one destination take consecutive identifications from its
 * peer, through 0: only a counter that comes to 0 skips to 1.
 */
KTEST(route, identifications_to_one_destination_are_consecutive)
{
	testnic::irqs_on on;
	rig r;
	rtable *rt = out(ip(10, 1, 1, 1));
	KT_ASSERT_FALSE(IS_ERR(rt));
	inet_peer *peer = inet_getpeer_v4(init_net.ipv4.peers, htonl(ip(10, 1, 1, 1)), 1);
	KT_ASSERT_NOT_NULL(peer);
	static const struct {
		int counter, more;
		u16 ids[3];
	} cases[] = {
		{65533, 0, {65534, 65535, 0}},
		{-2, 0, {65535, 1, 2}},
		{10, 2, {13, 16, 19}},
	};
	iphdr h = {};
	h.daddr = htonl(ip(10, 1, 1, 1));
	for (const auto &c : cases) {
		peer->ip_id_count = c.counter;
		for (u16 want : c.ids) {
			__ip_select_ident(&h, &rt->dst, c.more);
			KT_EXPECT_EQ(ntohs(h.id), want);
		}
	}
	inet_putpeer(peer);
	ip_rt_put(rt);
}

namespace {

/* Time moved on to t, never back: the timers have run up to now. */
void advance_to(unsigned long t)
{
	if (time_before(jiffies, t))
		jiffies = t;
}

/* The peer of addr with its rate state as a new peer's (last time a minute ago, no tokens). */
inet_peer *fresh_peer(u32 addr)
{
	inet_peer *peer = inet_getpeer_v4(init_net.ipv4.peers, htonl(addr), 1);
	if (peer) {
		peer->rate_tokens = 0;
		peer->rate_last = jiffies - 60 * HZ;
	}
	return peer;
}

} // namespace

/*
 * Error routes: forwarding devices answer with the error's unreachable
 * code, others only count; the answers to one source come five at once,
 * then one a second.
 */
KTEST(route, error_routes_answer_under_a_token_bucket_per_source)
{
	testnic::irqs_on on;
	ipt::routes r;
	in_device *in_dev = __in_dev_get_rtnl(r.nic->dev);
	KT_ASSERT_NOT_NULL(in_dev);
	auto error_packet = [&](int error, u32 saddr) {
		rtable *rt = r.make(RTN_UNREACHABLE, ip_error);
		rt->dst.error = (short)error;
		ipt::header h;
		h.saddr = htonl(saddr);
		h.daddr = htonl(ip(203, 0, 113, 1));
		skbuff *skb = ipt::packet(h, 8, 0, r.nic->dev);
		skb_dst_set(skb, &rt->dst);
		return skb;
	};
	static const struct {
		int error;
		bool forwarding;
		int code; /* -1: no answer */
		u64 no_routes, addr_errors;
	} cases[] = {
		{EHOSTUNREACH, true, ICMP_HOST_UNREACH, 0, 0}, {ENETUNREACH, true, ICMP_NET_UNREACH, 1, 0},
		{EACCES, true, ICMP_PKT_FILTERED, 0, 0},	  {EINVAL, true, -1, 0, 0},
		{ENETUNREACH, false, -1, 1, 0},		  {EHOSTUNREACH, false, -1, 0, 1},
	};
	u32 src = ip(198, 51, 100, 1);
	for (const auto &c : cases) {
		IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_FORWARDING, c.forwarding);
		inet_peer *peer = fresh_peer(src);
		ipt::ip_counts before;
		icmp_seen = {};
		KT_EXPECT_EQ(ip_error(error_packet(c.error, src)), 0);
		KT_EXPECT_EQ(icmp_seen.sent, c.code >= 0 ? 1 : 0);
		if (c.code >= 0) {
			KT_EXPECT_EQ(icmp_seen.type, ICMP_DEST_UNREACH);
			KT_EXPECT_EQ(icmp_seen.code, c.code);
		}
		KT_EXPECT_EQ(before.moved(ip_mib::InNoRoutes), c.no_routes);
		KT_EXPECT_EQ(before.moved(ip_mib::InAddrErrors), c.addr_errors);
		if (peer)
			inet_putpeer(peer);
	}

	/* The bucket: time is set for each packet, with room for a late tick. */
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_FORWARDING, 1);
	unsigned long saved = jiffies;
	inet_peer *peer = fresh_peer(src);
	KT_ASSERT_NOT_NULL(peer);
	static const struct {
		unsigned long at; /* jiffies after the first */
		int packets, answered;
	} steps[] = {{0, 7, 5}, {1100, 1, 1}, {1100, 1, 0}, {1600, 1, 0}, {2200, 1, 1}};
	for (const auto &st : steps) {
		icmp_seen = {};
		for (int i = 0; i < st.packets; i++) {
			advance_to(saved + st.at);
			ip_error(error_packet(EHOSTUNREACH, src));
		}
		KT_EXPECT_EQ(icmp_seen.sent, st.answered);
	}
	inet_putpeer(peer);
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_FORWARDING, 0);
}

/*
 * Redirects to one host: the first at once, then each only after twice
 * the gap before, nine at most, and again after a silence.
 */
KTEST(route, redirects_to_one_host_back_off_and_stop_after_nine)
{
	testnic::irqs_on on;
	ipt::routes r;
	rtable *rt = r.make(RTN_UNICAST, dst_discard);
	rt->rt_gateway = htonl(ip(192, 0, 2, 9));
	rt->rt_uses_gateway = 1;
	const u32 host = ip(198, 51, 100, 2);
	ipt::header h;
	h.saddr = htonl(host);
	h.daddr = htonl(ip(10, 1, 1, 1));
	skbuff *skb = ipt::packet(h, 8, 0, r.nic->dev);
	skb_dst_set(skb, &rt->dst);
	unsigned long saved = jiffies;
	inet_peer *peer = fresh_peer(host);
	KT_ASSERT_NOT_NULL(peer);
	unsigned long now = saved;
	auto send_at = [&](unsigned long t) {
		now = t;
		advance_to(t);
		icmp_seen = {};
		ip_rt_send_redirect(skb);
		return icmp_seen.sent;
	};
	KT_EXPECT_EQ(send_at(now), 1);
	KT_EXPECT_EQ(icmp_seen.type, ICMP_REDIRECT);
	KT_EXPECT_EQ(icmp_seen.code, ICMP_REDIR_HOST);
	KT_EXPECT_EQ(icmp_seen.info, htonl(ip(192, 0, 2, 9)));
	/* Each gap is tried at half and at one and a half times (room for a late tick). */
	int sent = 1;
	for (int k = 1; k <= 9; k++) {
		unsigned long last = now, gap = 20ul << k;
		sent += send_at(last + gap / 2);
		now = last; /* the gap still counts from the last redirect sent */
		sent += send_at(last + gap + gap / 2);
		KT_EXPECT_EQ(sent, k < 9 ? k + 1 : 9);
		if (sent != (k < 9 ? k + 1 : 9))
			break;
	}
	/* Quiet: every packet restarts the silence, which must pass whole. */
	KT_EXPECT_EQ(send_at(now + 19000), 0);
	KT_EXPECT_EQ(send_at(now + 19000), 0);
	KT_EXPECT_EQ(send_at(now + 20980), 1);

	/* A route without a gateway names the destination itself. */
	rt->rt_gateway = 0;
	peer->rate_tokens = 0;
	KT_EXPECT_EQ(send_at(now + 1), 1);
	KT_EXPECT_EQ(icmp_seen.info, htonl(ip(10, 1, 1, 1)));
	/* send_redirects off on all devices and on this one: nothing. */
	in_device *in_dev = __in_dev_get_rtnl(r.nic->dev);
	int all = ipv4_devconf_all.data[IPV4_DEVCONF_SEND_REDIRECTS - 1];
	ipv4_devconf_all.data[IPV4_DEVCONF_SEND_REDIRECTS - 1] = 0;
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_SEND_REDIRECTS, 0);
	peer->rate_tokens = 0;
	KT_EXPECT_EQ(send_at(now + 1), 0);
	ipv4_devconf_all.data[IPV4_DEVCONF_SEND_REDIRECTS - 1] = all;
	inet_putpeer(peer);
	kfree_skb(skb);
}

namespace {

/*
 * A redirect received on dev from router about this host's packets to
 * qdst: the outer header at the network header, the ICMP header at the
 * transport header and the quoted header at data.
 */
skbuff *redirect_msg(net_device *dev, u32 router, u8 code, u32 gw, u32 qdst)
{
	skbuff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 16);
	u8 *p = skb_put(skb, 20 + 8 + 20 + 8);
	memset(p, 0, 56);
	iphdr *iph = reinterpret_cast<iphdr *>(p), *q = reinterpret_cast<iphdr *>(p + 28);
	iph->version = q->version = 4;
	iph->ihl = q->ihl = 5;
	iph->protocol = IPPROTO_ICMP;
	iph->saddr = htonl(router);
	iph->daddr = q->saddr = htonl(ip(192, 0, 2, 1));
	q->protocol = 253;
	q->daddr = htonl(qdst);
	p[20] = ICMP_REDIRECT;
	p[21] = code;
	__be32 g = htonl(gw);
	memcpy(p + 24, &g, 4);
	skb_reset_network_header(skb);
	skb_set_transport_header(skb, 20);
	skb_pull(skb, 28);
	skb->dev = dev;
	return skb;
}

u32 gateway_to(u32 daddr)
{
	rtable *rt = out(daddr);
	if (IS_ERR(rt))
		return 0;
	u32 gw = ntohl(rt->rt_gateway);
	ip_rt_put(rt);
	return gw;
}

} // namespace

/*
 * A redirect is taken only from the route's gateway, for a plausible
 * new gateway the device's settings allow; a gateway not yet resolved
 * is only asked for.
 */
KTEST(route, redirects_are_taken_only_from_the_gateway_for_an_allowed_new_one)
{
	testnic::irqs_on on;
	const u32 old_gw = ip(192, 0, 2, 9), new_gw = ip(192, 0, 2, 10), dst = ip(10, 1, 1, 1);
	static const struct {
		const char *what;
		u32 router;
		u8 code;
		u32 gw;
		int shared_media, secure, forwarding, accept_all, accept_dev;
		bool gw_route; /* a route through the new gateway on the device */
		bool taken;
	} cases[] = {
		{"from the gateway", old_gw, ICMP_REDIR_HOST, new_gw, 1, 1, 0, 1, 1, false, true},
		{"network and tos code", old_gw, ICMP_REDIR_NETTOS, new_gw, 1, 1, 0, 1, 1, false, true},
		{"code 4", old_gw, 4, new_gw, 1, 1, 0, 1, 1, false, false},
		{"from another router", ip(192, 0, 2, 8), ICMP_REDIR_HOST, new_gw, 1, 1, 0, 1, 1, false, false},
		{"to the sender itself", old_gw, ICMP_REDIR_HOST, old_gw, 1, 1, 0, 1, 1, false, false},
		{"to a multicast group", old_gw, ICMP_REDIR_HOST, ip(224, 0, 0, 5), 1, 1, 0, 1, 1, false, false},
		{"to the limited broadcast", old_gw, ICMP_REDIR_HOST, 0xffffffffu, 1, 1, 0, 1, 1, false, false},
		{"to the zero network", old_gw, ICMP_REDIR_HOST, ip(0, 1, 2, 3), 1, 1, 0, 1, 1, false, false},
		{"shared media, to this host", old_gw, ICMP_REDIR_HOST, ip(192, 0, 2, 1), 1, 1, 0, 1, 1, false, false},
		{"to another subnet", old_gw, ICMP_REDIR_HOST, ip(198, 51, 100, 10), 0, 0, 0, 1, 1, false, false},
		{"on the subnet, not secure", old_gw, ICMP_REDIR_HOST, new_gw, 0, 0, 0, 1, 1, false, true},
		{"secure, not a gateway yet", old_gw, ICMP_REDIR_HOST, new_gw, 0, 1, 0, 1, 1, false, false},
		{"secure, already a gateway", old_gw, ICMP_REDIR_HOST, new_gw, 0, 1, 0, 1, 1, true, true},
		{"not forwarding, device accepts", old_gw, ICMP_REDIR_HOST, new_gw, 1, 1, 0, 0, 1, false, true},
		{"not forwarding, none accepts", old_gw, ICMP_REDIR_HOST, new_gw, 1, 1, 0, 0, 0, false, false},
		{"forwarding, device only", old_gw, ICMP_REDIR_HOST, new_gw, 1, 1, 1, 0, 1, false, false},
		{"forwarding, both accept", old_gw, ICMP_REDIR_HOST, new_gw, 1, 1, 1, 1, 1, false, true},
	};
	const int confs[] = {IPV4_DEVCONF_SHARED_MEDIA, IPV4_DEVCONF_SECURE_REDIRECTS, IPV4_DEVCONF_FORWARDING,
			     IPV4_DEVCONF_ACCEPT_REDIRECTS};
	int saved[4];
	for (int i = 0; i < 4; i++)
		saved[i] = ipv4_devconf_all.data[confs[i] - 1];
	for (const auto &c : cases) {
		rig r;
		net_device *dev = r.nic->dev;
		in_device *in_dev = __in_dev_get_rtnl(dev);
		KT_ASSERT_EQ(neight::permanent_neighbour(dev, "192.0.2.9", neight::PEER_A), 0);
		KT_ASSERT_EQ(neight::permanent_neighbour(dev, "192.0.2.10", neight::PEER_B), 0);
		fibt::route through = {.dst = ip(172, 16, 0, 0), .len = 12, .oif = dev->ifindex, .scope = RT_SCOPE_UNIVERSE,
				       .gw = new_gw};
		if (c.gw_route)
			KT_ASSERT_EQ(fibt::add(r.mainb, through), 0);
		const int vals[] = {c.shared_media, c.secure, c.forwarding, c.accept_dev};
		for (int i = 0; i < 4; i++) {
			ipv4_devconf_all.data[confs[i] - 1] = i == 3 ? c.accept_all : vals[i];
			IN_DEV_CONF_SET(in_dev, confs[i], vals[i]);
		}
		skbuff *skb = redirect_msg(dev, c.router, c.code, c.gw, dst);
		ipv4_redirect(skb, &init_net, 0, 0, 253, 0);
		kfree_skb(skb);
		u32 got = gateway_to(dst);
		KT_EXPECT_EQ(got, c.taken ? c.gw : old_gw);
		if (got != (c.taken ? c.gw : old_gw))
			printk(KERN_INFO "case: %s\n", c.what);
		for (int i = 0; i < 4; i++)
			ipv4_devconf_all.data[confs[i] - 1] = saved[i];
		if (c.gw_route)
			fibt::del(r.mainb, through);
	}

	/* A new gateway not yet resolved: the first redirect asks for it, the next one is taken. */
	rig r;
	net_device *dev = r.nic->dev;
	KT_ASSERT_EQ(neight::permanent_neighbour(dev, "192.0.2.9", neight::PEER_A), 0);
	const u32 unresolved = ip(192, 0, 2, 11);
	__be32 key = htonl(unresolved);
	KT_EXPECT_NULL(neigh_lookup(&arp_tbl, &key, dev));
	skbuff *skb = redirect_msg(dev, old_gw, ICMP_REDIR_HOST, unresolved, dst);
	ipv4_redirect(skb, &init_net, 0, 0, 253, 0);
	kfree_skb(skb);
	KT_EXPECT_EQ(gateway_to(dst), old_gw);
	neighbour *n = neigh_lookup(&arp_tbl, &key, dev);
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_TRUE(n->nud_state & NUD_INCOMPLETE);
	neigh_release(n);
	KT_ASSERT_EQ(neight::permanent_neighbour(dev, "192.0.2.11", neight::PEER_B), 0);
	skb = redirect_msg(dev, old_gw, ICMP_REDIR_HOST, unresolved, dst);
	ipv4_redirect(skb, &init_net, 0, 0, 253, 0);
	kfree_skb(skb);
	KT_EXPECT_EQ(gateway_to(dst), unresolved);
}

namespace {

/* A fragmentation-needed message's news: mtu for this host's packets to daddr. */
void learn_pmtu(u32 daddr, u32 mtu)
{
	skbuff *skb = alloc_skb(64, GFP_KERNEL);
	iphdr *iph = reinterpret_cast<iphdr *>(skb_put(skb, sizeof(iphdr)));
	memset(iph, 0, sizeof(*iph));
	iph->version = 4;
	iph->ihl = 5;
	iph->saddr = htonl(ip(192, 0, 2, 1));
	iph->daddr = htonl(daddr);
	ipv4_update_pmtu(skb, &init_net, mtu, 0, 0, 0, 0);
	kfree_skb(skb);
}

/* The path MTU a route made now for daddr starts with (the cached one killed first). */
u32 new_route_pmtu(u32 daddr)
{
	rtable *rt = out(daddr);
	if (IS_ERR(rt))
		return ~0u;
	rt->dst.obsolete = DST_OBSOLETE_KILL;
	ip_rt_put(rt);
	rt = out(daddr);
	if (IS_ERR(rt))
		return ~0u;
	u32 pmtu = rt->rt_pmtu;
	ip_rt_put(rt);
	return pmtu;
}

} // namespace

/*
 * Exceptions: a chain that already holds six destinations gives its
 * oldest entry to a seventh; a learned path MTU lapses for routes made
 * after its expiry; a locked MTU metric takes no news.
 */
KTEST(route, exceptions_reuse_a_long_chains_oldest_entry_and_their_pmtu_lapses)
{
	testnic::irqs_on on;
	rig r;
	/* Seven destinations of one chain of the next hop's table. */
	static const u32 chain[] = {ip(10, 0, 0, 73),  ip(10, 0, 1, 65), ip(10, 0, 2, 89), ip(10, 0, 3, 81),
				    ip(10, 0, 4, 105), ip(10, 0, 5, 97), ip(10, 0, 6, 121)};
	unsigned long saved = jiffies;
	for (int i = 0; i < 6; i++) {
		advance_to(saved + 10 * i); /* stamps in order of learning */
		learn_pmtu(chain[i], 1000 + i);
	}
	/* Binding a route stamps its entry too: look only once all seven are learned. */
	advance_to(saved + 100);
	learn_pmtu(chain[6], 1006);
	KT_EXPECT_EQ(new_route_pmtu(chain[0]), 0u);
	for (int i = 1; i < 7; i++)
		KT_EXPECT_EQ(new_route_pmtu(chain[i]), 1000u + i);

	/* 600 s after it was learned, a new route does not take the path MTU. */
	advance_to(saved + 100 + 600000 - 1000);
	KT_EXPECT_EQ(new_route_pmtu(chain[6]), 1006u);
	advance_to(saved + 100 + 600000 + 1000);
	KT_EXPECT_EQ(new_route_pmtu(chain[6]), 0u);

	/* A route whose MTU metric is locked ignores the news; unlocked, it takes it. */
	ipt::routes fix;
	skbuff *skb = ipt::packet(ipt::header{}, 8, 0, fix.nic->dev);
	const bool locks[] = {true, false};
	for (bool locked : locks) {
		static u32 metrics[DST_METRICS_MAX + 1];
		metrics[RTAX_LOCK - 1] = locked ? 1u << RTAX_MTU : 0;
		rtable *rt = fix.make(RTN_UNICAST, dst_discard);
		dst_init_metrics(&rt->dst, metrics, true);
		rt->rt_pmtu = 1400;
		ipv4_dst_ops.update_pmtu(&rt->dst, nullptr, skb, 1000);
		KT_EXPECT_EQ(rt->rt_pmtu, locked ? 1400u : 1000u);
		dst_release(&rt->dst);
	}
	kfree_skb(skb);
}

KTEST_AT(KT_STAGE_MOUNTS, route, route_files_and_tunables)
{
	proct::mounted mnt;
	static char text[1024];
	long n = proct::read_file("/proc/net/stat/rt_cache", text, sizeof(text) - 1);
	KT_ASSERT_GT(n, 0l);
	text[n] = 0;
	const char *hdr = "entries  in_hit in_slow_tot in_slow_mc in_no_route in_brd in_martian_dst in_martian_src  out_hit "
			  "out_slow_tot out_slow_mc  gc_total gc_ignored gc_goal_miss gc_dst_overflow in_hlist_search "
			  "out_hlist_search\n";
	KT_EXPECT_EQ(strncmp(text, hdr, strlen(hdr)), 0);
	/* One processor's line: 17 words of 8 hex digits, two spaces after the first and the eighth, one after the rest. */
	const char *line = text + strlen(hdr);
	KT_EXPECT_EQ(strlen(line), (size_t)(17 * 9 + 2 + 1));
	KT_EXPECT_EQ(strncmp(line + 9 + 7 * 9, " ", 1), 0);
	KT_EXPECT_EQ(line[8], ' ');
	KT_EXPECT_EQ(line[9], ' ');

	n = proct::read_file("/proc/net/rt_cache", text, sizeof(text) - 1);
	KT_EXPECT_EQ(n, 128l);

	static const struct {
		const char *name, *text;
	} cases[] = {
		{"gc_thresh", "-1\n"},	       {"max_size", "2147483647\n"},	{"gc_min_interval", "0\n"},
		{"gc_min_interval_ms", "500\n"}, {"gc_timeout", "300\n"},	  {"gc_interval", "60\n"},
		{"redirect_load", "20\n"},       {"redirect_number", "9\n"},	  {"redirect_silence", "20480\n"},
		{"error_cost", "1000\n"},	 {"error_burst", "5000\n"},	  {"gc_elasticity", "8\n"},
		{"mtu_expires", "600\n"},	 {"min_pmtu", "552\n"},	  {"min_adv_mss", "256\n"},
	};
	char path[64], val[32];
	for (const auto &c : cases) {
		snprintf(path, sizeof(path), "/proc/sys/net/ipv4/route/%s", c.name);
		long len = proct::read_file(path, val, sizeof(val) - 1);
		val[len < 0 ? 0 : len] = 0;
		KT_EXPECT_STREQ(val, c.text);
	}
	/* No tunable is bounded: a floor below a header is stored (the update keeps its own floor). */
	KT_EXPECT_GT(sysfst::write_file("/proc/sys/net/ipv4/route/min_pmtu", "20\n"), 0l);
	KT_EXPECT_EQ(ip_rt_min_pmtu, 20);
	long len = proct::read_file("/proc/sys/net/ipv4/route/min_pmtu", val, sizeof(val) - 1);
	val[len < 0 ? 0 : len] = 0;
	KT_EXPECT_STREQ(val, "20\n");
	ip_rt_min_pmtu = 552;
	/* Any write to flush invalidates every cached route; reading it fails. */
	int gen = rt_genid_ipv4(&init_net);
	KT_EXPECT_GT(sysfst::write_file("/proc/sys/net/ipv4/route/flush", "1\n"), 0l);
	KT_EXPECT_EQ(rt_genid_ipv4(&init_net), gen + 1);
	KT_EXPECT_LT(proct::read_file("/proc/sys/net/ipv4/route/flush", val, sizeof(val)), 0l);
}

KTEST(route, the_lookups_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(ip_route_input_noref), OFFERED(ip_route_input), OFFERED(__ip_route_output_key),
		OFFERED(ip_route_output_flow), OFFERED(ip_rt_put),	   OFFERED(rt_cache_flush),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
