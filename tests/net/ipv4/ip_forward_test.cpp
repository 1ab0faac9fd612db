/*
 * IPv4 forwarding between two test cards (10.0.0.1/24 and 10.1.0.1/24,
 * each peer with a permanent neighbour entry): what leaves, with its TTL
 * and checksum, and the ICMP answers of what may not.
 */
#include <net/icmp.h>
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/tcp.h>
#include <net/xfrm.h>
#include <qarno/checksum.h>
#include <qarno/if_ether.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/string.h>
#include "tests/ktest/icmp_recorder.h"
#include "tests/net/ipv4/neigh_fixture.h"

using namespace neight;

namespace {

struct router {
	testnic::irqs_on on;
	testnic::nic *a = card("fwa%d", "10.0.0.1");
	testnic::nic *b = card("fwb%d", "10.1.0.1");
	router()
	{
		permanent_neighbour(a->dev, "10.0.0.2", PEER_A);
		permanent_neighbour(b->dev, "10.1.0.2", PEER_B);
		set(1);
	}
	~router()
	{
		set(0);
		testnic::remove(b);
		testnic::remove(a);
	}
	void set(int on)
	{
		ipv4_devconf_all.data[IPV4_DEVCONF_FORWARDING - 1] = on;
		IN_DEV_CONF_SET(__in_dev_get_rtnl(a->dev), IPV4_DEVCONF_FORWARDING, on);
		IN_DEV_CONF_SET(__in_dev_get_rtnl(b->dev), IPV4_DEVCONF_FORWARDING, on);
		rt_cache_flush(&init_net);
	}
	/* A datagram of len bytes from 10.0.0.2 to 10.1.0.2 arriving on a: the frames b sent. */
	int pass_through(u8 ttl, unsigned len, u16 frag_off = 0, u8 pkt_type = PACKET_HOST)
	{
		skbuff *skb = testnic::rx_frame(a, ETH_P_IP, ETH_HLEN + len);
		iphdr *iph = reinterpret_cast<iphdr *>(skb->data);
		*iph = {};
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons((u16)len);
		iph->id = htons(99);
		iph->frag_off = htons(frag_off);
		iph->ttl = ttl;
		iph->protocol = 253;
		iph->saddr = ip("10.0.0.2");
		iph->daddr = ip("10.1.0.2");
		iph->check = csum_fold(csum_partial(iph, 20, 0));
		skb->pkt_type = pkt_type;
		int before = b->xmits;
		icmp_seen = {};
		testnic::inject(a, skb);
		testnic::run_rx();
		testnic::run_tx();
		return b->xmits - before;
	}
	/*
	 * A TCP segment of payload bytes from 10.0.0.2 to 10.1.0.2 arriving on a in checksum state summed; a
	 * partial one holds only the pseudo-header's sum, as receive offload leaves its merged segments (of
	 * gso_size bytes each when set). The frames b sent.
	 */
	int pass_tcp(u8 summed, unsigned payload, u16 gso_size = 0)
	{
		unsigned len = 40 + payload;
		skbuff *skb = testnic::rx_frame(a, ETH_P_IP, ETH_HLEN + len);
		iphdr *iph = reinterpret_cast<iphdr *>(skb->data);
		*iph = {};
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons((u16)len);
		iph->ttl = 64;
		iph->protocol = IPPROTO_TCP;
		iph->saddr = ip("10.0.0.2");
		iph->daddr = ip("10.1.0.2");
		iph->check = csum_fold(csum_partial(iph, 20, 0));
		tcphdr *th = reinterpret_cast<tcphdr *>(skb->data + 20);
		*th = {};
		th->source = htons(1000);
		th->dest = htons(2000);
		th->seq = htonl(1);
		th->doff = 5;
		th->ack = 1;
		th->window = htons(512);
		for (unsigned i = 0; i < payload; i++)
			skb->data[40 + i] = (u8)(i * 7 + 1);
		if (summed == CHECKSUM_PARTIAL) {
			th->check = (u16)~csum_tcpudp_magic(iph->saddr, iph->daddr, 20 + payload, IPPROTO_TCP, 0);
			skb->csum_start = (u16)(skb->data + 20 - skb->head);
			skb->csum_offset = __builtin_offsetof(tcphdr, check);
		} else {
			th->check = csum_tcpudp_magic(iph->saddr, iph->daddr, 20 + payload, IPPROTO_TCP,
						      csum_partial(th, 20 + payload, 0));
		}
		if (summed == CHECKSUM_COMPLETE)
			skb->csum = csum_partial(skb->data, len, 0);
		skb->ip_summed = summed;
		if (gso_size) {
			skb_shinfo(skb)->gso_size = gso_size;
			skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
			skb_shinfo(skb)->gso_segs = (u16)((payload + gso_size - 1) / gso_size);
		}
		int before = b->xmits;
		testnic::inject(a, skb);
		testnic::run_rx();
		testnic::run_tx();
		return b->xmits - before;
	}
	const testnic::sent &last_b() const { return b->log[(b->xmits - 1) % testnic::LOG]; }
};

/* The TCP checksum of a frame b sent (IPv4 without options, all of it in the snapshot) checked: 0 when it verifies. */
u16 tcp_sum(const testnic::sent &s)
{
	const u8 *iph = s.bytes + ETH_HLEN;
	u32 saddr, daddr;
	memcpy(&saddr, iph + 12, 4);
	memcpy(&daddr, iph + 16, 4);
	unsigned tcp_len = s.len - ETH_HLEN - 20;
	return csum_tcpudp_magic(saddr, daddr, tcp_len, IPPROTO_TCP, csum_partial(iph + 20, tcp_len, 0));
}

u64 stat(ip_mib m) { return init_net.ipv4.mib.ip[u8(m)]; }

} // namespace

KTEST(ip_forward, a_packet_leaves_with_one_hop_less_and_a_good_checksum)
{
	router r;
	u64 forwarded = stat(ip_mib::ForwDatagrams);
	KT_ASSERT_EQ(r.pass_through(2, 100), 1);
	const testnic::sent &s = r.last_b();
	KT_EXPECT_MEMEQ(s.bytes, PEER_B, 6);
	const u8 *iph = s.bytes + ETH_HLEN;
	KT_EXPECT_EQ(iph[8], 1);
	KT_EXPECT_EQ(csum_fold(csum_partial(iph, 20, 0)), 0);
	KT_EXPECT_EQ(stat(ip_mib::ForwDatagrams) - forwarded, 1u);
	KT_EXPECT_EQ(icmp_seen.sent, 0);
}

KTEST(ip_forward, what_may_not_pass_is_answered)
{
	router r;
	/* The last hop of TTL: time exceeded in transit. */
	u64 hdr_errors = stat(ip_mib::InHdrErrors);
	KT_EXPECT_EQ(r.pass_through(1, 100), 0);
	KT_EXPECT_EQ(icmp_seen.sent, 1);
	KT_EXPECT_EQ(icmp_seen.type, ICMP_TIME_EXCEEDED);
	KT_EXPECT_EQ(icmp_seen.code, ICMP_EXC_TTL);
	KT_EXPECT_EQ(stat(ip_mib::InHdrErrors) - hdr_errors, 1u);

	/* DF and too big for the way out: fragmentation needed with that MTU. */
	rtnl_lock();
	dev_set_mtu(r.b->dev, 1400);
	rtnl_unlock();
	rt_cache_flush(&init_net);
	u64 frag_fails = stat(ip_mib::FragFails);
	KT_EXPECT_EQ(r.pass_through(64, 1500, IP_DF), 0);
	KT_EXPECT_EQ(icmp_seen.sent, 1);
	KT_EXPECT_EQ(icmp_seen.type, ICMP_DEST_UNREACH);
	KT_EXPECT_EQ(icmp_seen.code, ICMP_FRAG_NEEDED);
	KT_EXPECT_EQ(ntohl(icmp_seen.info), 1400u);
	KT_EXPECT_EQ(stat(ip_mib::FragFails) - frag_fails, 1u);
	/* Without DF it is cut to the MTU instead. */
	KT_EXPECT_EQ(r.pass_through(64, 1500), 2);
	KT_EXPECT_EQ(icmp_seen.sent, 0);

	/* Sent to another host at link level broadcast: dropped without a word. */
	KT_EXPECT_EQ(r.pass_through(64, 100, 0, PACKET_BROADCAST), 0);
	KT_EXPECT_EQ(icmp_seen.sent, 0);
}

KTEST(ip_forward, a_forward_policy_decides_for_packets_without_transforms)
{
	router r;
	/* The forward check, then the outbound bundle: a block on the way out clears the route. */
	struct {
		int dir;
		u8 action;
		int frames;
	} cases[] = {{XFRM_POLICY_FWD, XFRM_POLICY_BLOCK, 0},
		     {XFRM_POLICY_FWD, XFRM_POLICY_ALLOW, 1},
		     {XFRM_POLICY_OUT, XFRM_POLICY_BLOCK, 0},
		     {XFRM_POLICY_OUT, XFRM_POLICY_ALLOW, 1}};
	for (auto &c : cases) {
		xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
		p->family = AF_INET;
		p->selector.family = AF_INET;
		p->action = c.action;
		KT_ASSERT_EQ(xfrm_policy_insert(c.dir, p, 0), 0);
		KT_EXPECT_EQ(r.pass_through(64, 100), c.frames);
		xfrm_policy_delete(p, c.dir);
		xfrm_pol_put(p);
	}
	KT_EXPECT_EQ(r.pass_through(64, 100), 1);
}

KTEST(ip_forward, only_a_complete_receive_checksum_is_dropped)
{
	router r;
	/* What the card's checksum state becomes on the way out, and the segment's sum on the wire. */
	struct {
		u8 summed, out;
	} cases[] = {{CHECKSUM_COMPLETE, CHECKSUM_NONE},
		     {CHECKSUM_UNNECESSARY, CHECKSUM_UNNECESSARY},
		     {CHECKSUM_PARTIAL, CHECKSUM_NONE}}; /* summed for the card, which has no checksum offload */
	for (auto &c : cases) {
		KT_ASSERT_EQ(r.pass_tcp(c.summed, 10), 1);
		KT_EXPECT_EQ(r.last_b().ip_summed, c.out);
		KT_EXPECT_EQ(tcp_sum(r.last_b()), 0);
	}
	/* A segment merged by receive offload leaves as its pieces again, each with its own sum. */
	int first = r.b->xmits;
	KT_ASSERT_EQ(r.pass_tcp(CHECKSUM_PARTIAL, 30, 10), 3);
	for (int i = first; i < first + 3; i++) {
		KT_EXPECT_EQ(r.b->log[i].len, ETH_HLEN + 50u);
		KT_EXPECT_EQ(tcp_sum(r.b->log[i]), 0);
	}
}
