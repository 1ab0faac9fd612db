/*
 * IPv4 header options: received ones checked byte by byte (the parameter
 * problem points at the offending byte), CIPSO tags that could never end
 * the walk refused, application options with their privilege and source
 * route, the reply's options, and what a later fragment keeps.
 */
#include <net/icmp.h>
#include <net/ip.h>
#include <net/route.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/icmp_recorder.h"
#include "tests/ktest/test_cred.h"
#include "tests/net/ipv4/fib_fixture.h"
#include "tests/net/ipv4/ip_fixture.h"

using namespace ipt;

namespace {

/* A received header carrying opts (padded with end bytes to a multiple of 4) on a local route. */
skbuff *with_options(routes &r, const u8 *opts, unsigned n)
{
	header h;
	h.ihl = (u8)(5 + (n + 3) / 4);
	skbuff *skb = packet(h, 8, 0, r.nic->dev);
	u8 *o = skb->network_header + 20;
	memset(o, 0, (n + 3) / 4 * 4);
	memcpy(o, opts, n);
	rtable *rt = r.make(RTN_LOCAL, ip_local_deliver);
	rt->rt_flags |= RTCF_LOCAL;
	skb_dst_set(skb, &rt->dst);
	skb->pkt_type = PACKET_HOST;
	*IPCB(skb) = {};
	IPCB(skb)->opt.optlen = (u8)((n + 3) / 4 * 4);
	return skb;
}

/* -1 when accepted, else the pointer of the parameter problem sent. */
int compile(routes &r, const u8 *opts, unsigned n, skbuff **keep = nullptr)
{
	skbuff *skb = with_options(r, opts, n);
	icmp_seen = {};
	int err = ip_options_compile(&init_net, &IPCB(skb)->opt, skb);
	int result = -1;
	if (err) {
		KT_EXPECT_EQ(err, -EINVAL);
		KT_EXPECT_EQ(icmp_seen.sent, 1);
		KT_EXPECT_EQ(icmp_seen.type, ICMP_PARAMETERPROB);
		result = (int)(ntohl(icmp_seen.info) >> 24);
	} else {
		KT_EXPECT_EQ(icmp_seen.sent, 0);
	}
	if (keep)
		*keep = skb;
	else
		kfree_skb(skb);
	return result;
}

} // namespace

KTEST(ip_options, received_options_point_at_the_byte_at_fault)
{
	testnic::irqs_on on;
	routes r;
	struct {
		const char *what;
		u8 bytes[40];
		unsigned n;
		int pointer;
	} cases[] = {
		{ "record route with pointer 3", { 7, 7, 3, 0, 0, 0, 0 }, 7, 22 },
		{ "two record routes", { 7, 7, 4, 0, 0, 0, 0, 7, 7, 4 }, 14, 27 },
		{ "length beyond the options", { 1, 7, 9, 4 }, 4, 21 },
		{ "length 1", { 7, 1, 4, 0 }, 4, 20 },
		{ "record route slot cut short", { 7, 6, 4, 0, 0, 0 }, 8, 22 },
		{ "full time stamp, overflow 15", { 68, 8, 9, 0xF0, 0, 0, 0, 0 }, 8, 23 },
		{ "time stamp with addresses, one slot short", { 68, 8, 5, 1, 0, 0, 0, 0 }, 8, 22 },
		{ "router alert of length 3", { 148, 3, 0, 0 }, 4, 21 },
		{ "source route with pointer 3", { 131, 7, 3, 0, 0, 0, 0 }, 8, 22 },
		{ "CIPSO shorter than 8", { 134, 6, 0, 0, 0, 1, 0, 0 }, 8, 21 },
		{ "CIPSO with domain 0", { 134, 8, 0, 0, 0, 0, 1, 2 }, 8, 22 },
		/* Tags that would never move the walk on: refused at their length byte. */
		{ "CIPSO tag of length 0", { 134, 10, 0, 0, 0, 1, 1, 0, 0, 0 }, 12, 27 },
		{ "CIPSO tag of length 1", { 134, 10, 0, 0, 0, 1, 1, 1, 0, 0 }, 12, 27 },
		{ "CIPSO tag past the option", { 134, 10, 0, 0, 0, 1, 1, 5, 0, 0 }, 12, 27 },
		{ "CIPSO with a lone last byte", { 134, 9, 0, 0, 0, 1, 1, 2, 7 }, 12, 28 },
		{ "CIPSO with good tags", { 134, 11, 0, 0, 0, 1, 1, 3, 0, 5, 2 }, 11, -1 },
		{ "record route with room", { 7, 7, 4, 0, 0, 0, 0 }, 7, -1 },
		{ "end, then bytes", { 1, 0, 5, 5 }, 4, -1 },
	};
	for (auto &c : cases) {
		int got = compile(r, c.bytes, c.n);
		KT_EXPECT_EQ(got, c.pointer);
		if (got != c.pointer)
			printk(KERN_INFO "case: %s\n", c.what);
	}
}

KTEST(ip_options, accepted_options_are_filled_in_and_marked)
{
	testnic::irqs_on on;
	routes r;
	skbuff *skb;
	/* Record route: this host's address goes in its slot and the pointer moves on. */
	const u8 rr[] = { 7, 7, 4, 0, 0, 0, 0 };
	KT_ASSERT_EQ(compile(r, rr, sizeof(rr), &skb), -1);
	const u8 *o = skb->network_header + 20;
	KT_EXPECT_EQ(o[2], 8);
	KT_EXPECT_MEMEQ(o + 3, &ip_hdr(skb)->daddr, 4);
	KT_EXPECT_EQ(IPCB(skb)->opt.rr, 20);
	KT_EXPECT_TRUE(IPCB(skb)->opt.rr_needaddr);
	KT_EXPECT_TRUE(IPCB(skb)->opt.is_changed);
	kfree_skb(skb);
	/* A full time stamp counts its overflow: 14 becomes 15. */
	const u8 ts[] = { 68, 8, 9, 0xE0, 0, 0, 0, 0 };
	KT_ASSERT_EQ(compile(r, ts, sizeof(ts), &skb), -1);
	KT_EXPECT_EQ(skb->network_header[23], 0xF0);
	KT_EXPECT_EQ(IPCB(skb)->opt.ts, 20);
	kfree_skb(skb);
	/* Bytes after an end are zeroed. */
	const u8 eol[] = { 1, 0, 5, 5 };
	KT_ASSERT_EQ(compile(r, eol, sizeof(eol), &skb), -1);
	const u8 zeroed[] = { 1, 0, 0, 0 };
	KT_EXPECT_MEMEQ(skb->network_header + 20, zeroed, 4);
	KT_EXPECT_TRUE(IPCB(skb)->opt.is_changed);
	kfree_skb(skb);
	/* A router alert of value 0 is found. */
	const u8 ra[] = { 148, 4, 0, 0 };
	KT_ASSERT_EQ(compile(r, ra, sizeof(ra), &skb), -1);
	KT_EXPECT_EQ(IPCB(skb)->opt.router_alert, 20);
	kfree_skb(skb);
}

KTEST(ip_options, application_options_need_privilege_for_security)
{
	ip_options_rec *opt = nullptr;
	kernel_cap_t saved = test_cred().cap_effective;
	const u8 sec[] = { 130, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_NET_RAW);
	KT_EXPECT_EQ(ip_options_get(&init_net, &opt, sec, sizeof(sec)), -EINVAL);
	KT_EXPECT_NULL(opt);
	test_cred().cap_effective = saved;
	KT_ASSERT_EQ(ip_options_get(&init_net, &opt, sec, sizeof(sec)), 0);
	KT_EXPECT_EQ(opt->opt.optlen, 12); /* padded with an end byte */
	KT_EXPECT_EQ(opt->data[11], 0);
	/* Too long for a header. */
	u8 big[41] = {};
	KT_EXPECT_EQ(ip_options_get(&init_net, &opt, big, sizeof(big)), -EINVAL);
	kfree(opt);
}

KTEST(ip_options, an_application_source_route_leads_with_its_first_hop)
{
	testnic::irqs_on on;
	routes r;
	ip_options_rec *opt = nullptr;
	/* Loose source route through 10.1.1.1 alone. */
	const u8 lsrr[] = { 131, 7, 4, 10, 1, 1, 1 };
	KT_ASSERT_EQ(ip_options_get(&init_net, &opt, lsrr, sizeof(lsrr)), 0);
	KT_EXPECT_EQ(ntohl(opt->opt.faddr), 0x0a010101u);
	KT_EXPECT_EQ(opt->opt.srr, 20);
	KT_EXPECT_EQ(opt->opt.optlen, 8);
	/* Built against the final destination: it takes the last slot. */
	skbuff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 32);
	skb_put(skb, 28);
	skb_reset_network_header(skb);
	memset(skb->data, 0, 28);
	rtable *rt = r.make(RTN_UNICAST, dst_discard);
	__be32 final = htonl(0xc0a80909);
	ip_options_build(skb, &opt->opt, final, rt, 0);
	const u8 want[] = { 131, 7, 4, 192, 168, 9, 9, 0 };
	KT_EXPECT_MEMEQ(skb->network_header + 20, want, 8);
	/* Undone for the application, it reads as it was set. */
	ip_options_undo(&opt->opt);
	KT_EXPECT_MEMEQ(opt->data, lsrr, sizeof(lsrr));
	dst_release(&rt->dst);
	kfree_skb(skb);
	kfree(opt);
}

KTEST(ip_options, a_later_fragment_keeps_only_copied_options)
{
	testnic::irqs_on on;
	routes r;
	skbuff *skb;
	/* Record route (not copied), then a router alert (copied) and a no-op. */
	const u8 opts[] = { 7, 7, 4, 0, 0, 0, 0, 148, 4, 0, 0, 1 };
	KT_ASSERT_EQ(compile(r, opts, sizeof(opts), &skb), -1);
	ip_options_fragment(skb);
	const u8 want[] = { 1, 1, 1, 1, 1, 1, 1, 148, 4, 0, 0, 1 };
	KT_EXPECT_MEMEQ(skb->network_header + 20, want, 12);
	KT_EXPECT_EQ(IPCB(skb)->opt.rr, 0);
	KT_EXPECT_FALSE(IPCB(skb)->opt.rr_needaddr);
	kfree_skb(skb);
}

KTEST(ip_options, a_reply_reverses_the_source_route_and_echoes_record_route)
{
	testnic::irqs_on on;
	routes r;
	skbuff *skb;
	/* Came from 192.168.1.2 through 10.0.0.1 and 10.0.0.2 (all used), then record route. */
	const u8 opts[] = { 131, 11, 12, 10, 0, 0, 1, 10, 0, 0, 2, 7, 7, 4, 0, 0, 0, 0 };
	skb = with_options(r, opts, sizeof(opts));
	ip_options *o = &IPCB(skb)->opt;
	o->srr = 20;
	o->rr = 31;
	o->rr_needaddr = 1;
	struct {
		ip_options opt;
		u8 data[40];
	} reply;
	KT_ASSERT_EQ(ip_options_echo(&reply.opt, skb), 0);
	/*
	 * Record route first, its pointer past our slot; then the route back:
	 * first hop 10.0.0.2, then 10.0.0.1, then a slot the build fills with
	 * the final destination.
	 */
	KT_EXPECT_EQ(reply.opt.rr, 20);
	KT_EXPECT_EQ(reply.data[2], 8);
	KT_EXPECT_EQ(ntohl(reply.opt.faddr), 0x0a000002u);
	KT_EXPECT_EQ(reply.opt.srr, 27);
	const u8 back[] = { 131, 11, 4, 10, 0, 0, 1 };
	KT_EXPECT_MEMEQ(reply.data + 7, back, sizeof(back));
	KT_EXPECT_EQ(reply.opt.optlen, 20);
	kfree_skb(skb);
}

/*
 * A received source route through this host: the next listed hop is
 * looked up and, on forwarding, becomes the destination while its slot
 * records this host; a strict route that would need another hop first
 * is refused.
 */
KTEST(ip_options, a_source_route_through_this_host_moves_on_to_its_next_hop)
{
	testnic::irqs_on on;
	routes r;
	using fibt::ip;
	net_device *dev = r.nic->dev;
	KT_ASSERT_NOT_NULL(fibt::add_addr(dev, ip(192, 0, 2, 1), 24, ip(192, 0, 2, 255)));
	fib_table *mainb = fib_get_table(&init_net, RT_TABLE_MAIN);
	const fibt::route via = {.dst = ip(10, 0, 0, 0), .len = 8, .oif = dev->ifindex, .scope = RT_SCOPE_UNIVERSE,
				 .gw = ip(192, 0, 2, 9)};
	KT_ASSERT_EQ(fibt::add(mainb, via), 0);
	in_device *in_dev = __in_dev_get_rtnl(dev);
	int all = ipv4_devconf_all.data[IPV4_DEVCONF_FORWARDING - 1];
	ipv4_devconf_all.data[IPV4_DEVCONF_FORWARDING - 1] = 1;
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_FORWARDING, 1);
	rt_cache_flush(&init_net);

	/* From 192.0.2.7 to us, on through 10.1.1.1 and then 10.2.2.2. */
	auto received = [&](u8 type, u32 daddr, u8 pkt_type, skbuff **out) {
		const u8 opts[] = {type, 11, 4, 10, 1, 1, 1, 10, 2, 2, 2, 0};
		header h;
		h.ihl = 8;
		h.saddr = htonl(ip(192, 0, 2, 7));
		h.daddr = htonl(daddr);
		skbuff *skb = packet(h, 8, 0, dev);
		memcpy(skb->network_header + 20, opts, sizeof(opts));
		ip_send_check(ip_hdr(skb));
		skb->pkt_type = pkt_type;
		*IPCB(skb) = {};
		IPCB(skb)->opt.optlen = sizeof(opts);
		*out = skb;
		int err = ip_route_input(skb, h.daddr, h.saddr, 0, dev);
		if (err)
			return err;
		err = ip_options_compile(&init_net, &IPCB(skb)->opt, skb);
		if (err)
			return err;
		icmp_seen = {};
		return ip_options_rcv_srr(skb);
	};
	skbuff *skb;
	KT_ASSERT_EQ(received(IPOPT_LSRR, ip(192, 0, 2, 1), PACKET_HOST, &skb), 0);
	ip_options *opt = &IPCB(skb)->opt;
	KT_EXPECT_TRUE(opt->srr_is_hit);
	KT_EXPECT_EQ(ntohl(opt->nexthop), ip(10, 1, 1, 1));
	KT_EXPECT_EQ(skb_rtable(skb)->rt_type, RTN_UNICAST);
	ip_forward_options(skb);
	KT_EXPECT_EQ(ntohl(ip_hdr(skb)->daddr), ip(10, 1, 1, 1));
	const u8 forwarded[] = {IPOPT_LSRR, 11, 8, 192, 0, 2, 1, 10, 2, 2, 2, 0};
	KT_EXPECT_MEMEQ(skb->network_header + 20, forwarded, sizeof(forwarded));
	KT_EXPECT_EQ(csum_fold(csum_partial(skb->network_header, 32, 0)), 0);
	KT_EXPECT_FALSE(opt->is_changed);
	kfree_skb(skb);

	/* Passing through on the way to another host: loose is let be, strict is refused at the destination field. */
	KT_EXPECT_EQ(received(IPOPT_LSRR, ip(10, 9, 9, 9), PACKET_HOST, &skb), 0);
	KT_EXPECT_EQ(icmp_seen.sent, 0);
	KT_EXPECT_FALSE(IPCB(skb)->opt.srr_is_hit);
	kfree_skb(skb);
	KT_EXPECT_EQ(received(IPOPT_SSRR, ip(10, 9, 9, 9), PACKET_HOST, &skb), -EINVAL);
	KT_EXPECT_EQ(icmp_seen.sent, 1);
	KT_EXPECT_EQ(icmp_seen.type, ICMP_PARAMETERPROB);
	KT_EXPECT_EQ(ntohl(icmp_seen.info) >> 24, 16u);
	kfree_skb(skb);
	/* Not sent to this host's link address. */
	KT_EXPECT_EQ(received(IPOPT_LSRR, ip(192, 0, 2, 1), PACKET_OTHERHOST, &skb), -EINVAL);
	kfree_skb(skb);

	ipv4_devconf_all.data[IPV4_DEVCONF_FORWARDING - 1] = all;
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_FORWARDING, 0);
	fibt::del(mainb, via);
	fibt::del_addr(dev, ip(192, 0, 2, 1));
	rt_cache_flush(&init_net);
}
