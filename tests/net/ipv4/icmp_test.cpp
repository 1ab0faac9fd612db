/*
 * ICMP on a test card whose peer 10.0.0.2 has a permanent neighbour
 * entry: what the kernel sends back, byte for byte (echo and time-stamp
 * replies, the 576-byte cap of an error), and what it refuses to answer
 * (requests to broadcast, short time stamps, unknown types, errors about
 * errors), with the counters each case moves.
 */
#include <net/arp.h>
#include <net/icmp.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/xfrm.h>
#include <qarno/checksum.h>
#include <qarno/in.h>
#include <qarno/if_ether.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"
#include "tests/net/ipv4/neigh_fixture.h"

using namespace neight;

namespace {

/* The card at 10.0.0.1/24 and its peer 10.0.0.2 at PEER_A for good. */
struct wire {
	testnic::irqs_on on;
	testnic::nic *n = card();
	wire() { permanent_neighbour(n->dev, "10.0.0.2", PEER_A); }
	~wire() { testnic::remove(n); }

	/*
	 * A datagram from the peer to daddr: protocol, the payload bytes given (then i & 0xff up to len),
	 * after the IP options given (a multiple of 4 bytes).
	 */
	void receive(const char *daddr, u8 protocol, const u8 *payload, unsigned plen, unsigned len, u16 frag_off = 0,
		     const u8 *ipopts = nullptr, unsigned optlen = 0)
	{
		unsigned hl = 20 + optlen;
		skbuff *skb = testnic::rx_frame(n, ETH_P_IP, ETH_HLEN + hl + len);
		u8 *p = skb->data;
		for (unsigned i = 0; i < len; i++)
			p[hl + i] = (u8)i;
		memcpy(p + hl, payload, plen);
		iphdr *iph = reinterpret_cast<iphdr *>(p);
		*iph = {};
		iph->version = 4;
		iph->ihl = (u8)(hl / 4);
		iph->tot_len = htons((u16)(hl + len));
		iph->id = htons(77);
		iph->frag_off = htons(frag_off);
		iph->ttl = 64;
		iph->protocol = protocol;
		iph->saddr = ip("10.0.0.2");
		iph->daddr = ip(daddr);
		if (optlen)
			memcpy(p + 20, ipopts, optlen);
		iph->check = csum_fold(csum_partial(iph, (int)hl, 0));
		if (protocol == IPPROTO_ICMP && len >= 4) {
			p[hl + 2] = p[hl + 3] = 0;
			u16 c = csum_fold(csum_partial(p + hl, (int)len, 0));
			memcpy(p + hl + 2, &c, 2);
		}
		int before = n->xmits;
		sent_before = before;
		testnic::inject(n, skb);
		testnic::run_rx();
		testnic::run_tx();
	}
	int sent_before = 0;
	int replies() const { return n->xmits - sent_before; }
	const testnic::sent &last() const { return n->log[(n->xmits - 1) % testnic::LOG]; }
};

u64 icmp_stat(icmp_mib m) { return init_net.ipv4.mib.icmp[u8(m)]; }

/* What the transport of protocol 253 was told about its packets. */
struct {
	int calls;
	u32 info;
} heard;

int drop_253(skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}

void err_253(skbuff *, u32 info)
{
	heard.calls++;
	heard.info = info;
}

const net_protocol proto_253 = { .early_demux = nullptr, .handler = drop_253, .err_handler = err_253, .no_policy = 0,
				 .netns_ok = 1 };

} // namespace

KTEST(icmp, errors_to_one_peer_are_rate_limited_and_echo_replies_are_not)
{
	/* Bits 3, 4, 11 and 12 of the default mask; an echo reply (0) is never limited. */
	KT_EXPECT_EQ(init_net.ipv4.sysctl_icmp_ratemask, 0x1818);
	KT_EXPECT_EQ(init_net.ipv4.sysctl_icmp_ratelimit, 1000);
	wire w;
	KT_ASSERT_NOT_NULL(w.n);
	const u8 none[1] = {};
	int sent = 0;
	/* The peer's first errors: a burst of six passes, the rest of the second is quiet. */
	for (int i = 0; i < 10; i++) {
		w.receive("10.0.0.1", 253, none, 0, 40);
		sent += w.replies();
	}
	KT_EXPECT_EQ(sent, 6);
	const u8 echo[] = { 8, 0, 0, 0, 0, 1, 0, 1 };
	int echoed = 0;
	for (int i = 0; i < 10; i++) {
		w.receive("10.0.0.1", IPPROTO_ICMP, echo, sizeof(echo), sizeof(echo));
		echoed += w.replies();
	}
	KT_EXPECT_EQ(echoed, 10);
}

KTEST(icmp, an_echo_request_is_answered_with_its_data)
{
	wire w;
	KT_ASSERT_NOT_NULL(w.n);
	const u8 echo[] = { 8, 0, 0, 0, 0x12, 0x34, 0x00, 0x07, 'q', 'a', 'r', 'n', 'o', '!', '!', '!' };
	w.receive("10.0.0.1", IPPROTO_ICMP, echo, sizeof(echo), sizeof(echo));
	KT_ASSERT_EQ(w.replies(), 1);
	const testnic::sent &s = w.last();
	KT_EXPECT_EQ(s.len, ETH_HLEN + 20u + 16u);
	const u8 *iph = s.bytes + ETH_HLEN;
	KT_EXPECT_MEMEQ(s.bytes, PEER_A, 6);
	KT_EXPECT_EQ(iph[9], IPPROTO_ICMP);
	KT_EXPECT_EQ(csum_fold(csum_partial(iph, 20, 0)), 0);
	KT_EXPECT_EQ(iph[20], ICMP_ECHOREPLY);
	KT_EXPECT_EQ(iph[21], 0);
	const u8 want[] = { 0x12, 0x34, 0x00, 0x07, 'q', 'a', 'r', 'n', 'o', '!', '!', '!' };
	KT_EXPECT_MEMEQ(iph + 24, want, sizeof(want));
	KT_EXPECT_EQ(csum_fold(csum_partial(iph + 20, 16, 0)), 0);
	__be32 src, dst;
	memcpy(&src, iph + 12, 4);
	memcpy(&dst, iph + 16, 4);
	KT_EXPECT_EQ(src, ip("10.0.0.1"));
	KT_EXPECT_EQ(dst, ip("10.0.0.2"));
}

KTEST(icmp, a_time_stamp_request_gets_three_times)
{
	wire w;
	KT_ASSERT_NOT_NULL(w.n);
	const u8 ts[] = { 13, 0, 0, 0, 0, 9, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 0, 0, 0, 0, 0 };
	w.receive("10.0.0.1", IPPROTO_ICMP, ts, sizeof(ts), sizeof(ts));
	KT_ASSERT_EQ(w.replies(), 1);
	const u8 *icmp = w.last().bytes + ETH_HLEN + 20;
	KT_EXPECT_EQ(w.last().len, ETH_HLEN + 20u + 20u);
	KT_EXPECT_EQ(icmp[0], 14);
	const u8 id_seq_orig[] = { 0, 9, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD };
	KT_EXPECT_MEMEQ(icmp + 4, id_seq_orig, 8);
	/* Receive and transmit times are the same milliseconds since midnight, below a day. */
	KT_EXPECT_MEMEQ(icmp + 12, icmp + 16, 4);
	u32 ms = (u32)icmp[12] << 24 | icmp[13] << 16 | icmp[14] << 8 | icmp[15];
	KT_EXPECT_LT(ms, 86400000u);
	KT_EXPECT_EQ(csum_fold(csum_partial(icmp, 20, 0)), 0);
}

KTEST(icmp, an_error_quotes_at_most_what_fits_576_bytes)
{
	wire w;
	KT_ASSERT_NOT_NULL(w.n);
	pass(1100); /* the peer's bucket refills from the test before */
	u64 errs = init_net.ipv4.mib.icmpmsg[256 + 3];
	const u8 none[1] = {};
	/* Protocol 253 has no handler here: protocol unreachable, quoting 548 of the 1420 bytes. */
	w.receive("10.0.0.1", 253, none, 0, 1400);
	KT_ASSERT_EQ(w.replies(), 1);
	const testnic::sent &s = w.last();
	KT_EXPECT_EQ(s.len, ETH_HLEN + 576u);
	const u8 *iph = s.bytes + ETH_HLEN;
	KT_EXPECT_EQ(iph[1], 0xC0); /* internetwork control */
	KT_EXPECT_EQ(iph[20], ICMP_DEST_UNREACH);
	KT_EXPECT_EQ(iph[21], ICMP_PROT_UNREACH);
	KT_EXPECT_EQ(iph[28], 0x45); /* the quoted header */
	KT_EXPECT_EQ(iph[28 + 9], 253);
	KT_EXPECT_EQ(init_net.ipv4.mib.icmpmsg[256 + 3] - errs, 1u);
}

KTEST(icmp, what_is_not_answered)
{
	wire w;
	KT_ASSERT_NOT_NULL(w.n);
	const u8 echo[] = { 8, 0, 0, 0, 0, 1, 0, 1 };
	const u8 short_ts[] = { 13, 0, 0, 0, 0, 1, 0, 1, 1, 2, 3 };
	const u8 unknown[] = { 200, 0, 0, 0, 0, 0, 0, 0 };
	const u8 unreach[] = { 3, 3, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 28, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
			       0, 1, 0, 2, 0, 8, 0, 0 };
	struct {
		const char *what;
		const char *daddr;
		u8 protocol;
		const u8 *bytes;
		unsigned n;
		u16 frag_off;
		int in_errors;
	} cases[] = {
		{ "echo to the broadcast address", "10.0.0.255", IPPROTO_ICMP, echo, sizeof(echo), 0, 1 },
		{ "time stamp with 3 data bytes", "10.0.0.1", IPPROTO_ICMP, short_ts, sizeof(short_ts), 0, 1 },
		{ "type 200", "10.0.0.1", IPPROTO_ICMP, unknown, sizeof(unknown), 0, 1 },
		/* An error about a UDP packet from here: no ICMP goes back about it (UDP, finding no socket, counts it). */
		{ "a destination unreachable", "10.0.0.1", IPPROTO_ICMP, unreach, sizeof(unreach), 0, 1 },
		/* An unknown protocol to a broadcast: no error about it. */
		{ "protocol 253 to the broadcast address", "10.0.0.255", 253, echo, 0, 0, 0 },
	};
	for (auto &c : cases) {
		u64 errors = icmp_stat(icmp_mib::InErrors);
		w.receive(c.daddr, c.protocol, c.bytes, c.n, c.n ? c.n : 40, c.frag_off);
		KT_EXPECT_EQ(w.replies(), 0);
		KT_EXPECT_EQ((int)(icmp_stat(icmp_mib::InErrors) - errors), c.in_errors);
		if (w.replies() || (int)(icmp_stat(icmp_mib::InErrors) - errors) != c.in_errors)
			printk(KERN_INFO "case: %s\n", c.what);
	}
}

KTEST(icmp, no_error_is_sent_about_an_icmp_error)
{
	wire w;
	KT_ASSERT_NOT_NULL(w.n);
	/* A time-stamp option of length 3: a parameter problem about whatever carries it. */
	static const u8 bad_option[4] = { IPOPT_TIMESTAMP, 3, 5, 0 };
	static const struct {
		u8 protocol, type; /* type: the ICMP type byte */
		unsigned len;      /* payload bytes; 0: not even a type byte */
		bool answered;
	} cases[] = {
		{ 253, 0, 8, true },
		{ IPPROTO_ICMP, ICMP_ECHO, 8, true },
		{ IPPROTO_ICMP, ICMP_ECHOREPLY, 8, true },
		{ IPPROTO_ICMP, ICMP_TIMESTAMP, 20, true },
		{ IPPROTO_ICMP, ICMP_DEST_UNREACH, 36, false },
		{ IPPROTO_ICMP, ICMP_SOURCE_QUENCH, 36, false },
		{ IPPROTO_ICMP, ICMP_REDIRECT, 36, false },
		{ IPPROTO_ICMP, ICMP_TIME_EXCEEDED, 36, false },
		{ IPPROTO_ICMP, ICMP_PARAMETERPROB, 36, false },
		{ IPPROTO_ICMP, 19, 8, false },
		{ IPPROTO_ICMP, 200, 8, false },
		{ IPPROTO_ICMP, 0, 0, false },
	};
	/* Every error the rules allow goes out: none is held back by the rate limit. */
	int saved_limit = init_net.ipv4.sysctl_icmp_ratelimit;
	init_net.ipv4.sysctl_icmp_ratelimit = 0;
	for (auto &c : cases) {
		u8 payload[1] = { c.type };
		w.receive("10.0.0.1", c.protocol, payload, c.len ? 1 : 0, c.len, 0, bad_option, sizeof(bad_option));
		KT_EXPECT_EQ(w.replies(), c.answered ? 1 : 0);
		if (w.replies() == 1) {
			const u8 *iph = w.last().bytes + ETH_HLEN;
			KT_EXPECT_EQ(iph[9], IPPROTO_ICMP);
			KT_EXPECT_EQ(iph[20], ICMP_PARAMETERPROB);
			KT_EXPECT_EQ(iph[24], 21); /* the pointer: the option's length byte */
			KT_EXPECT_EQ(iph[28 + 9], c.protocol);
		}
		if (w.replies() != (c.answered ? 1 : 0))
			printk(KERN_INFO "case: protocol %u type %u\n", c.protocol, c.type);
	}
	init_net.ipv4.sysctl_icmp_ratelimit = saved_limit;
}

KTEST(icmp, an_inbound_policy_decides_for_messages_without_transforms)
{
	wire w;
	KT_ASSERT_NOT_NULL(w.n);
	const u8 echo[] = { 8, 0, 0, 0, 0x12, 0x34, 0x00, 0x08 };
	struct {
		u8 action;
		int replies;
	} cases[] = { { XFRM_POLICY_BLOCK, 0 }, { XFRM_POLICY_ALLOW, 1 } };
	for (auto &c : cases) {
		xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
		p->family = AF_INET;
		p->selector.family = AF_INET;
		p->selector.proto = IPPROTO_ICMP;
		p->action = c.action;
		KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_IN, p, 0), 0);
		u64 in = icmp_stat(icmp_mib::InMsgs);
		w.receive("10.0.0.1", IPPROTO_ICMP, echo, sizeof(echo), sizeof(echo));
		KT_EXPECT_EQ(w.replies(), c.replies);
		KT_EXPECT_EQ(icmp_stat(icmp_mib::InMsgs) - in, (u64)c.replies);
		xfrm_policy_delete(p, XFRM_POLICY_IN);
		xfrm_pol_put(p);
	}
}

KTEST(icmp, errors_reach_the_quoted_transport_with_their_info)
{
	wire w;
	KT_ASSERT_NOT_NULL(w.n);
	KT_ASSERT_EQ(inet_add_protocol(&proto_253, 253), 0);
	char bogus[128];
	snprintf(bogus, sizeof(bogus), "icmp: 10.0.0.2 sent an invalid ICMP type 3, code 3 error to a broadcast: 10.0.0.255 on %s\n",
		 w.n->dev->name);
	static const u8 GW[4] = { 10, 0, 0, 3 };
	const struct {
		const char *what;
		u8 type, code;
		u8 rest[4];
		u8 quoted_ihl;
		const char *quoted_daddr;
		int no_pmtu_disc, ignore_bogus;
		unsigned len; /* of the message, from its ICMP header */
		int calls;
		u32 info;
		int in_errors;
		const char *logged;
	} cases[] = {
		{ "port unreachable", 3, 3, {}, 5, "10.0.0.9", 0, 1, 36, 1, 0, 0, nullptr },
		{ "fragmentation needed, MTU 1280", 3, 4, { 0, 0, 0x05, 0x00 }, 5, "10.0.0.9", 0, 1, 36, 1, 1280, 0, nullptr },
		{ "fragmentation needed, MTU 0", 3, 4, {}, 5, "10.0.0.9", 0, 1, 36, 0, 0, 0, nullptr },
		{ "fragmentation needed without discovery", 3, 4, { 0, 0, 0x05, 0x00 }, 5, "10.0.0.9", 1, 1, 36, 1, 0, 0,
		  "icmp: 10.0.0.9: fragmentation needed and DF set\n" },
		{ "source route failed", 3, 5, {}, 5, "10.0.0.9", 0, 1, 36, 1, 0, 0, "icmp: 10.0.0.9: Source Route Failed\n" },
		{ "code 16", 3, 16, {}, 5, "10.0.0.9", 0, 1, 36, 0, 0, 0, nullptr },
		{ "source quench", 4, 0, { 1, 2, 3, 4 }, 5, "10.0.0.9", 0, 1, 36, 1, 0, 0, nullptr },
		{ "time exceeded", 11, 0, { 1, 2, 3, 4 }, 5, "10.0.0.9", 0, 1, 36, 1, 0, 0, nullptr },
		{ "parameter problem at byte 20", 12, 0, { 20, 0, 0, 0 }, 5, "10.0.0.9", 0, 1, 36, 1, 20, 0, nullptr },
		{ "redirect", 5, 1, { GW[0], GW[1], GW[2], GW[3] }, 5, "10.0.0.9", 0, 1, 36, 1, ip("10.0.0.3"), 0, nullptr },
		{ "redirect quoting 19 bytes", 5, 1, { GW[0], GW[1], GW[2], GW[3] }, 5, "10.0.0.9", 0, 1, 27, 0, 0, 1, nullptr },
		{ "quoted header length 4", 3, 3, {}, 4, "10.0.0.9", 0, 1, 36, 0, 0, 1, nullptr },
		{ "to a broadcast, accepted", 3, 3, {}, 5, "10.0.0.255", 0, 1, 36, 1, 0, 0, nullptr },
		{ "to a broadcast, refused", 3, 3, {}, 5, "10.0.0.255", 0, 0, 36, 0, 0, 0, bogus },
	};
	int saved_pmtu = sysctl_ip_no_pmtu_disc;
	for (auto &c : cases) {
		u8 m[36] = { c.type, c.code, 0, 0, c.rest[0], c.rest[1], c.rest[2], c.rest[3] };
		iphdr *q = reinterpret_cast<iphdr *>(m + 8);
		q->version = 4;
		q->ihl = c.quoted_ihl;
		q->tot_len = htons(28);
		q->ttl = 64;
		q->protocol = 253;
		q->saddr = ip("10.0.0.1");
		q->daddr = ip(c.quoted_daddr);
		sysctl_ip_no_pmtu_disc = c.no_pmtu_disc;
		init_net.ipv4.sysctl_icmp_ignore_bogus_error_responses = c.ignore_bogus;
		heard = {};
		heard.info = 0xdeadbeef;
		u64 errors = icmp_stat(icmp_mib::InErrors);
		net_ratelimit_state.printed = 0;
		u64 mark = ring_mark();
		w.receive("10.0.0.1", IPPROTO_ICMP, m, c.len, c.len);
		KT_EXPECT_EQ(heard.calls, c.calls);
		if (c.calls)
			KT_EXPECT_EQ(heard.info, c.info);
		KT_EXPECT_EQ((int)(icmp_stat(icmp_mib::InErrors) - errors), c.in_errors);
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		if (heard.calls != c.calls || (c.calls && heard.info != c.info))
			printk(KERN_INFO "case: %s\n", c.what);
	}
	sysctl_ip_no_pmtu_disc = saved_pmtu;
	init_net.ipv4.sysctl_icmp_ignore_bogus_error_responses = 1;
	inet_del_protocol(&proto_253, 253);
}

KTEST(icmp, no_error_about_a_later_fragment_a_link_level_broadcast_or_a_cut_header)
{
	wire w;
	KT_ASSERT_NOT_NULL(w.n);
	static const struct {
		const char *what;
		u16 frag_off;
		u8 pkt_type;
		unsigned len; /* bytes from the IPv4 header on */
		int sent;
	} cases[] = {
		{ "first fragment", IP_MF, PACKET_HOST, 28, 1 },
		{ "later fragment", IP_MF | 3, PACKET_HOST, 28, 0 },
		{ "last fragment", 3, PACKET_HOST, 28, 0 },
		{ "link-level broadcast", 0, PACKET_BROADCAST, 28, 0 },
		{ "link-level multicast", 0, PACKET_MULTICAST, 28, 0 },
		{ "19 bytes of header", 0, PACKET_HOST, 19, 0 },
		{ "20 bytes of header", 0, PACKET_HOST, 20, 1 },
	};
	int saved_limit = init_net.ipv4.sysctl_icmp_ratelimit;
	init_net.ipv4.sysctl_icmp_ratelimit = 0;
	for (auto &c : cases) {
		/* A packet from the peer, routed back to it as a forwarded one would be. */
		ipv4_flow_key fl4 = {};
		fl4.daddr = ip("10.0.0.2");
		rtable *rt = ip_route_output_key(&init_net, &fl4);
		KT_ASSERT_FALSE(IS_ERR(rt));
		skbuff *skb = alloc_skb(128, GFP_KERNEL);
		skb_reserve(skb, 64);
		u8 *p = skb_put(skb, c.len);
		u8 full[28] = {};
		iphdr *iph = reinterpret_cast<iphdr *>(full);
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons(28);
		iph->frag_off = htons(c.frag_off);
		iph->ttl = 64;
		iph->protocol = 253;
		iph->saddr = ip("10.0.0.2");
		iph->daddr = ip("10.0.9.9");
		memcpy(p, full, c.len);
		skb_reset_network_header(skb);
		skb->pkt_type = c.pkt_type;
		skb->dev = w.n->dev;
		skb_dst_set(skb, &rt->dst);
		int before = w.n->xmits;
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0);
		testnic::run_tx();
		KT_EXPECT_EQ(w.n->xmits - before, c.sent);
		if (w.n->xmits - before != c.sent)
			printk(KERN_INFO "case: %s\n", c.what);
		kfree_skb(skb);
	}
	init_net.ipv4.sysctl_icmp_ratelimit = saved_limit;
}
