/*
 * Flow keys from a packet's headers (through VLAN tags, PPPoE sessions,
 * GRE and IP-in-IP), the receive hash that is the same for both
 * directions of a flow, and the spreading of flows over a device's
 * transmit queues.
 */
#include <net/sock.h>
#include <qarno/flow_dissector.h>
#include <qarno/init.h>
#include <qarno/jhash.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/skbuff.h>

// Walks a packet's headers to the innermost flow it can follow, hashes that flow, and picks
// transmit queues. skb_flow_dissect fills a flow_keys, from which __skb_get_rxhash derives
// skb->rxhash. Sending enters at netdev_pick_tx, which asks the driver or __netdev_pick_tx; the
// latter falls back on __skb_tx_hash. Both paths mix in hashrnd, drawn once at start-up: changing
// it later would move running flows to other hashes and queues.
constinit u32 hashrnd;

namespace {

constexpr u16 ETH_P_IP = 0x0800, ETH_P_IPV6 = 0x86dd, ETH_P_8021Q = 0x8100, ETH_P_PPP_SES = 0x8864;
constexpr u16 PPP_IP = 0x0021, PPP_IPV6 = 0x0057;
constexpr u8 IPPROTO_IPIP = 4, IPPROTO_TCP = 6, IPPROTO_UDP = 17, IPPROTO_DCCP = 33, IPPROTO_GRE = 47,
	     IPPROTO_ESP = 50, IPPROTO_AH = 51, IPPROTO_SCTP = 132, IPPROTO_UDPLITE = 136;
constexpr u16 IP_MF = 0x2000, IP_OFFSET = 0x1fff;
constexpr u16 GRE_CSUM = 0x8000, GRE_ROUTING = 0x4000, GRE_KEY = 0x2000, GRE_SEQ = 0x1000, GRE_VERSION = 0x0007;

struct iphdr {
	u8 ihl : 4, version : 4;
	u8 tos;
	__be16 tot_len, id, frag_off;
	u8 ttl, protocol;
	u16 check;
	__be32 saddr, daddr;
};
static_assert(sizeof(iphdr) == 20);

struct ipv6hdr {
	u8 priority_version, flow_lbl[3];
	__be16 payload_len;
	u8 nexthdr, hop_limit;
	__be32 saddr[4], daddr[4];
};
static_assert(sizeof(ipv6hdr) == 40);

struct vlan_hdr {
	__be16 tci, encapsulated_proto;
};

struct pppoe_ppp_hdr {
	u8 ver_type, code;
	__be16 sid, length, ppp_proto;
};
static_assert(sizeof(pppoe_ppp_hdr) == 8);

struct gre_hdr {
	__be16 flags, proto;
};

/* Where the ports lie behind the transport protocol's header start, or -1 when it has none. */
int proto_ports_offset(u8 proto)
{
	switch (proto) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
	case IPPROTO_DCCP:
	case IPPROTO_ESP:
	case IPPROTO_SCTP:
	case IPPROTO_UDPLITE:
		return 0;
	// AH has its security parameters index in the second word, ESP in the first; that index takes
	// the place of the ports.
	case IPPROTO_AH:
		return 4;
	default:
		return -1;
	}
}

// Folds an address into the 32 bits that src and dst hold, so distinct IPv6 addresses can give
// equal keys.
u32 ipv6_addr_hash(const __be32 *a) { return a[0] ^ a[1] ^ a[2] ^ a[3]; }

int initialize_hashrnd()
{
	get_random_bytes(&hashrnd, sizeof(hashrnd));
	return 0;
}
late_initcall(initialize_hashrnd, 017);

} // namespace

// Each encapsulation sets proto, moves nhoff past its header and jumps back, so an inner IP
// header's addresses overwrite the outer ones. On false, src and dst may already hold an outer
// header's values.
bool skb_flow_dissect(const skbuff *skb, flow_keys *flow)
{
	int nhoff = skb_network_offset(skb);
	__be16 proto = skb->protocol;
	u8 ip_proto;
	*flow = {};
again:
	switch (ntohs(proto)) {
	case ETH_P_IP: {
	ip:
		iphdr buf;
		const iphdr *iph = static_cast<const iphdr *>(skb_header_pointer(skb, nhoff, sizeof(buf), &buf));
		/* A header shorter than its fixed part would not move the offset on: IP-in-IP would never end. */
		if (!iph || iph->ihl < 5)
			return false;
		// Only a datagram's first fragment carries the ports, so every fragment gets protocol 0:
		// no ports are read and all of them hash alike.
		ip_proto = (iph->frag_off & htons(IP_MF | IP_OFFSET)) ? 0 : iph->protocol;
		flow->src = iph->saddr;
		flow->dst = iph->daddr;
		nhoff += iph->ihl * 4;
		break;
	}
	case ETH_P_IPV6: {
	ipv6:
		ipv6hdr buf;
		const ipv6hdr *iph = static_cast<const ipv6hdr *>(skb_header_pointer(skb, nhoff, sizeof(buf), &buf));
		if (!iph)
			return false;
		// Extension headers are not walked; ip_proto is then the number of the first one.
		ip_proto = iph->nexthdr;
		flow->src = ipv6_addr_hash(iph->saddr);
		flow->dst = ipv6_addr_hash(iph->daddr);
		nhoff += sizeof(ipv6hdr);
		break;
	}
	case ETH_P_8021Q: {
		vlan_hdr buf;
		const vlan_hdr *vlan = static_cast<const vlan_hdr *>(skb_header_pointer(skb, nhoff, sizeof(buf), &buf));
		if (!vlan)
			return false;
		proto = vlan->encapsulated_proto;
		nhoff += sizeof(vlan_hdr);
		goto again;
	}
	case ETH_P_PPP_SES: {
		pppoe_ppp_hdr buf;
		const pppoe_ppp_hdr *hdr =
			static_cast<const pppoe_ppp_hdr *>(skb_header_pointer(skb, nhoff, sizeof(buf), &buf));
		if (!hdr)
			return false;
		nhoff += sizeof(pppoe_ppp_hdr);
		switch (ntohs(hdr->ppp_proto)) {
		case PPP_IP:
			goto ip;
		case PPP_IPV6:
			goto ipv6;
		default:
			return false;
		}
	}
	default:
		return false;
	}

	switch (ip_proto) {
	case IPPROTO_GRE: {
		gre_hdr buf;
		const gre_hdr *hdr = static_cast<const gre_hdr *>(skb_header_pointer(skb, nhoff, sizeof(buf), &buf));
		if (!hdr)
			return false;
		/* Versions other than 0 and source routes are not looked into. */
		if (hdr->flags & htons(GRE_VERSION | GRE_ROUTING))
			break;
		proto = hdr->proto;
		// The fixed part is 4 bytes and each optional field present adds 4: with key and sequence
		// number the inner header starts 12 bytes on.
		nhoff += 4;
		if (hdr->flags & htons(GRE_CSUM))
			nhoff += 4;
		if (hdr->flags & htons(GRE_KEY))
			nhoff += 4;
		if (hdr->flags & htons(GRE_SEQ))
			nhoff += 4;
		goto again;
	}
	case IPPROTO_IPIP:
		proto = htons(ETH_P_IP);
		goto again;
	default:
		break;
	}

	flow->ip_proto = ip_proto;
	int poff = proto_ports_offset(ip_proto);
	if (poff >= 0) {
		__be32 buf;
		nhoff += poff;
		const __be32 *ports = static_cast<const __be32 *>(skb_header_pointer(skb, nhoff, sizeof(buf), &buf));
		if (ports)
			flow->ports = *ports;
	}
	flow->thoff = (u16)nhoff;
	return true;
}

void __skb_get_rxhash(skbuff *skb)
{
	flow_keys keys;
	if (!skb_flow_dissect(skb, &keys))
		return;
	if (keys.ports)
		skb->l4_rxhash = 1;
	/* Both directions of a flow hash alike. */
	if (keys.dst < keys.src || (keys.dst == keys.src && keys.port16[1] < keys.port16[0])) {
		// Addresses and ports swap together: a packet from 9:80 to 5:4000 becomes 5:4000 to 9:80,
		// the very keys of its reply.
		u32 a = keys.src;
		keys.src = keys.dst;
		keys.dst = a;
		u16 p = keys.port16[0];
		keys.port16[0] = keys.port16[1];
		keys.port16[1] = p;
	}
	u32 hash = jhash_3words(keys.dst, keys.src, keys.ports, hashrnd);
	// 0 is mapped to 1, so a computed hash is never 0.
	skb->rxhash = hash ? hash : 1;
}

u16 __skb_tx_hash(const net_device *dev, const skbuff *skb, unsigned int num_queues)
{
	/* A recorded receive queue is queue_mapping - 1. */
	if (skb->queue_mapping) {
		u32 hash = skb->queue_mapping - 1u;
		// Recorded queue 5 with 4 queues gives 1. num_queues must not be 0, or this never ends.
		while (hash >= num_queues)
			hash -= num_queues;
		return (u16)hash;
	}
	u16 qoffset = 0, qcount = (u16)num_queues;
	if (dev->num_tc) {
		u8 tc = dev->prio_tc_map[skb->priority & TC_BITMASK];
		qoffset = dev->tc_to_txq[tc].offset;
		qcount = dev->tc_to_txq[tc].count;
	}
	u32 hash = (skb->sk && skb->sk->hash) ? skb->sk->hash : skb->protocol;
	hash = jhash_1word(hash, hashrnd);
	// Scales the hash to 0..qcount-1 without a division: 0x80000000 with 8 queues gives 4, to
	// which the class's first queue is added.
	return (u16)(((u64)hash * qcount) >> 32) + qoffset;
}

// The socket's own queue is kept unless it is negative (unset), out of range, or the packet allows
// a switch.
u16 __netdev_pick_tx(net_device *dev, skbuff *skb)
{
	int queue_index = skb->sk ? skb->sk->tx_queue : -1;
	if (queue_index < 0 || skb->queue_switch_ok || queue_index >= (int)dev->real_num_tx_queues)
		queue_index = __skb_tx_hash(dev, skb, dev->real_num_tx_queues);
	return (u16)queue_index;
}

netdev_queue *netdev_pick_tx(net_device *dev, skbuff *skb)
{
	int queue_index = 0;
	if (dev->real_num_tx_queues != 1) {
		const net_device_ops *ops = dev->netdev_ops;
		queue_index = ops->ndo_select_queue ? ops->ndo_select_queue(dev, skb) : __netdev_pick_tx(dev, skb);
		if (unlikely(queue_index >= (int)dev->real_num_tx_queues)) {
			if (net_ratelimit())
				printk(KERN_WARNING "%s selects TX queue %d, but real number of TX queues is %d\n",
				       dev->name, queue_index, dev->real_num_tx_queues);
			queue_index = 0;
		}
	}
	// From here on queue_mapping is the transmit queue counted from 0, no longer the receive queue
	// plus 1, so the hash has to be taken before.
	skb->queue_mapping = (u16)queue_index;
	return netdev_get_tx_queue(dev, (unsigned int)queue_index);
}
