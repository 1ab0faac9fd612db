/*
 * IPv4 neighbours on the tests' card: addresses given by kernel-side
 * code, IPv4 packets on a route of the test's own (its link failures
 * counted), ARP frames built and received as from the wire, and the ARP
 * fields of what the card sent.
 */
#pragma once

#include <net/arp.h>
#include <net/dst.h>
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <qarno/byteorder.h>
#include <qarno/delay.h>
#include <qarno/etherdevice.h>
#include <qarno/if_ether.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "tests/net/test_nic.h"

namespace neight {

inline __be32 ip(const char *s) { return in_aton(s); }

/* Adds local/prefix on dev with its subnet broadcast: what __inet_insert_ifa answers. */
inline int add_addr(net_device *dev, const char *local, int prefix, u8 scope = RT_SCOPE_UNIVERSE,
		    const char *label = nullptr)
{
	in_ifaddr *ifa = inet_alloc_ifa();
	if (!ifa)
		return -ENOMEM;
	rtnl_lock();
	in_device *in_dev = __in_dev_get_rtnl(dev);
	in_dev_hold(in_dev);
	ifa->ifa_dev = in_dev;
	ifa->ifa_local = ifa->ifa_address = ip(local);
	ifa->ifa_prefixlen = (u8)prefix;
	ifa->ifa_mask = inet_make_mask(prefix);
	ifa->ifa_broadcast = prefix < 31 ? (ifa->ifa_local | ~ifa->ifa_mask) : 0;
	ifa->ifa_scope = scope;
	strlcpy(ifa->ifa_label, label ? label : dev->name, IFNAMSIZ);
	set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	int err = inet_insert_ifa(ifa);
	rtnl_unlock();
	return err;
}

/* Deletes the address local of dev (destroying it). */
inline void del_addr(net_device *dev, const char *local)
{
	rtnl_lock();
	in_device *in_dev = __in_dev_get_rtnl(dev);
	for (in_ifaddr **ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next)
		if ((*ifap)->ifa_local == ip(local)) {
			inet_del_ifa(in_dev, ifap, 1);
			break;
		}
	rtnl_unlock();
}

/* The addresses of dev in list order, "a/p" joined by spaces, secondaries marked with "s". */
inline const char *addr_list(net_device *dev, char *buf, unsigned len)
{
	buf[0] = 0;
	in_device *in_dev = __in_dev_get_rtnl(dev);
	unsigned at = 0;
	for (in_ifaddr *ifa = in_dev ? in_dev->ifa_list : nullptr; ifa; ifa = ifa->ifa_next) {
		const u8 *a = (const u8 *)&ifa->ifa_local;
		at += (unsigned)snprintf(buf + at, len - at, "%s%u.%u.%u.%u/%u%s", at ? " " : "", a[0], a[1], a[2], a[3],
					 ifa->ifa_prefixlen, ifa->ifa_flags & IFA_F_SECONDARY ? "s" : "");
	}
	return buf;
}

/* The route the tests' IPv4 packets travel on: it only counts the link failures reported to it. */
inline int link_failures;
inline void count_link_failure(skbuff *) { link_failures++; }
inline constinit dst_ops test_dst_ops = [] {
	dst_ops o = {};
	o.family = 2;
	o.protocol = htons(ETH_P_IP);
	o.link_failure = count_link_failure;
	return o;
}();
inline constinit dst_cache_entry test_dst = [] {
	dst_cache_entry d = {};
	d.ops = &test_dst_ops;
	d.__refcnt = 1 << 20; /* never the last reference */
	return d;
}();

/* An IPv4 packet of len bytes (header included) from saddr to daddr, on the test route, data at its network header. */
inline skbuff *ip_packet(net_device *dev, const char *saddr, const char *daddr, unsigned len, u8 tag = 0)
{
	skbuff *skb = alloc_skb(len + 64, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 64);
	skb_reset_network_header(skb);
	u8 *p = (u8 *)skb_put(skb, len);
	memset(p, tag, len);
	iphdr *iph = (iphdr *)p;
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)len);
	iph->ttl = 64;
	iph->protocol = 253;
	iph->saddr = ip(saddr);
	iph->daddr = ip(daddr);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	skb->dst_ref = (unsigned long)&test_dst | SKB_DST_NOREF;
	return skb;
}

/* An Ethernet ARP frame as it arrives, addressed to dst_mac. */
inline skbuff *arp_frame(net_device *dev, u16 op, const u8 *sha, const char *sip, const u8 *tha, const char *tip,
			 const u8 *dst_mac)
{
	skbuff *skb = alloc_skb(128, GFP_ATOMIC);
	u8 *p = (u8 *)skb_put(skb, 14 + 28);
	memcpy(p, dst_mac, 6);
	memcpy(p + 6, sha, 6);
	p[12] = 0x08;
	p[13] = 0x06;
	u8 *a = p + 14;
	a[0] = 0, a[1] = 1, a[2] = 8, a[3] = 0, a[4] = 6, a[5] = 4, a[6] = 0, a[7] = (u8)op;
	__be32 s = ip(sip), t = ip(tip);
	memcpy(a + 8, sha, 6);
	memcpy(a + 14, &s, 4);
	memcpy(a + 18, tha, 6);
	memcpy(a + 24, &t, 4);
	skb->protocol = eth_type_trans(skb, dev);
	return skb;
}

/* Receives it through the card and the receive software interrupt. */
inline void receive(testnic::nic *n, skbuff *skb)
{
	testnic::inject(n, skb);
	testnic::run_rx();
}

/* The ARP fields of a sent Ethernet frame. */
struct arp_seen {
	u8 eth_dst[6];
	u16 op;
	u8 sha[6];
	__be32 sip;
	u8 tha[6];
	__be32 tip;
	bool is_arp;
};
inline arp_seen arp_of(const testnic::sent &s)
{
	arp_seen a = {};
	memcpy(a.eth_dst, s.bytes, 6);
	a.is_arp = s.bytes[12] == 0x08 && s.bytes[13] == 0x06;
	const u8 *h = s.bytes + 14;
	a.op = (u16)(h[6] << 8 | h[7]);
	memcpy(a.sha, h + 8, 6);
	memcpy(&a.sip, h + 14, 4);
	memcpy(a.tha, h + 18, 6);
	memcpy(&a.tip, h + 24, 4);
	return a;
}

constexpr u8 BCAST[6] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
constexpr u8 ZERO_MAC[6] = {};
constexpr u8 PEER_A[6] = { 0x02, 0x00, 0x00, 0x00, 0x0a, 0x01 };
constexpr u8 PEER_B[6] = { 0x02, 0x00, 0x00, 0x00, 0x0b, 0x02 };

/* A card with IPv4 state and 10.0.0.1/24, up. */
inline testnic::nic *card(const char *name = "tnic%d", const char *local = "10.0.0.1")
{
	testnic::config cfg;
	cfg.name = name;
	testnic::nic *n = testnic::add(cfg, true);
	if (n && add_addr(n->dev, local, 24))
		return nullptr;
	return n;
}

/* A permanent ARP entry for addr at mac on dev (as "arp -s" makes), and the route caches flushed: 0 or -errno. */
inline int permanent_neighbour(net_device *dev, const char *addr, const u8 *mac)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	arpreq r = {};
	r.arp_pa.sa_family = 2;
	__be32 a = ip(addr);
	memcpy(r.arp_pa.sa_data + 2, &a, 4);
	r.arp_flags = ATF_PERM | ATF_COM;
	r.arp_ha.sa_family = ARPHRD_ETHER;
	memcpy(r.arp_ha.sa_data, mac, 6);
	strlcpy(r.arp_dev, dev->name, sizeof(r.arp_dev));
	int err = arp_ioctl(&init_net, SIOCSARP, &r);
	set_addr_limit(old);
	rt_cache_flush(&init_net);
	return err;
}

/* Lets ms of virtual time pass with interrupts on (timers and the receive path run), then as before. */
inline void pass(unsigned ms)
{
	bool off = irqs_disabled();
	local_irq_enable();
	msleep(ms);
	if (off)
		local_irq_disable();
}

} // namespace neight
