/*
 * IPv4's TCP merging entry: a segment is only merged once its sum over
 * the pseudo-header is known to be good.
 */
#include <net/ip.h>
#include <net/tcp.h>
#include <qarno/checksum.h>
#include <qarno/if_ether.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/string.h>

namespace {

constexpr unsigned IP = 20, TCP = 20, PAYLOAD = 100;
constexpr __be32 SADDR = 0x0107000a, DADDR = 0x0207000a; /* 10.0.7.1 -> 10.0.7.2, network order */

/* A received segment as merging meets it (data at the IPv4 header), its TCP sum right or off by one. */
skbuff *received(bool good_sum)
{
	unsigned len = IP + TCP + PAYLOAD;
	skbuff *skb = alloc_skb(64 + len, GFP_KERNEL);
	skb_reserve(skb, 64);
	u8 *p = skb_put(skb, len);
	memset(p, 0, len);
	iphdr *iph = reinterpret_cast<iphdr *>(p);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)len);
	iph->frag_off = htons(IP_DF);
	iph->ttl = 64;
	iph->protocol = IPPROTO_TCP;
	iph->saddr = SADDR;
	iph->daddr = DADDR;
	ip_send_check(iph);
	tcphdr *th = reinterpret_cast<tcphdr *>(p + IP);
	th->source = htons(1111);
	th->dest = htons(2222);
	th->seq = htonl(1000);
	th->doff = TCP / 4;
	th->ack = 1;
	th->window = htons(1000);
	for (unsigned i = 0; i < PAYLOAD; i++)
		p[IP + TCP + i] = (u8)i;
	th->check = csum_tcpudp_magic(SADDR, DADDR, TCP + PAYLOAD, IPPROTO_TCP, csum_partial(th, TCP + PAYLOAD, 0));
	if (!good_sum)
		th->check ^= 1;
	skb->protocol = htons(ETH_P_IP);
	skb->ip_summed = CHECKSUM_NONE;
	skb_reset_network_header(skb);
	skb->mac_header = skb->data;
	memset(NAPI_GRO_CB(skb), 0, sizeof(napi_gro_cb));
	return skb;
}

} // namespace

KTEST(tcp_ipv4_gro, only_segments_with_a_good_sum_are_merged)
{
	struct {
		bool good;
		int flush;
		unsigned summed;
	} cases[] = {
		{true, 0, CHECKSUM_UNNECESSARY},
		{false, 1, CHECKSUM_NONE},
	};
	for (auto &c : cases) {
		skbuff *list = nullptr;
		skbuff *skb = received(c.good);
		KT_EXPECT_NULL(inet_gro_receive(&list, skb));
		KT_EXPECT_EQ(NAPI_GRO_CB(skb)->flush, c.flush);
		KT_EXPECT_EQ(skb->ip_summed, c.summed);
		kfree_skb(skb);
	}
}
