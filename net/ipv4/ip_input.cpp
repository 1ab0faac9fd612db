/*
 * IPv4 receive: every packet a device hands up is checked (version,
 * header length, checksum, total length) and counted, trimmed to its
 * total length, routed (local delivery, forwarding or an error route),
 * and delivered locally by protocol number after reassembly.
 */
#include <net/dst.h>
#include <net/icmp.h>
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/raw.h>
#include <net/route.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/bug.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/netfilter.h>
#include <qarno/printk.h>

// Takes a packet from the device to its protocol handler in steps joined by netfilter hooks.
// ip_rcv validates the header and passes PRE_ROUTING to ip_rcv_finish, which finds a route and
// handles options; dst_input then follows that route. For local packets ip_local_deliver
// reassembles fragments and passes LOCAL_IN to ip_local_deliver_finish, which picks the handler.
// The order matters: later steps rely on the linear header and cleared control block that ip_rcv
// leaves behind. ip_call_ra_chain stands apart and serves router-alert packets for the forwarding
// code.
int sysctl_ip_early_demux = 1;
ip_ra_chain *ip_ra_chain_head;

/* The header checksum over ihl words folds to 0. */
static bool ip_header_csum_ok(const iphdr *iph)
{
	// The sum includes the stored checksum, so an intact header gives all ones, whose complement
	// is 0. All ihl words must be linear before the call.
	return csum_fold(csum_partial(iph, iph->ihl * 4, 0)) == 0;
}

/* The policy check of local delivery (the gate skips it while no policy or transform can matter). */
static bool policy_allows(skbuff *skb) { return xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb); }

static int ip_local_deliver_finish(skbuff *skb)
{
	net *ns = dev_net(skb->dev);
	unsigned hlen = ip_hdr(skb)->ihl * 4u;
	/* The header was made linear on receive. */
	BUG_ON(hlen > skb_headlen(skb));
	skb_pull(skb, hlen);
	skb_reset_transport_header(skb);
	rcu_read_lock();
	int protocol = ip_hdr(skb)->protocol;
	// A handler may ask for another round: a return of -4 means the packet is now to be handled as
	// protocol 4. Raw sockets are offered it again under the new number.
	for (;;) {
		int raw = raw_local_deliver(skb, protocol);
		const net_protocol *ipprot = rcu_dereference(inet_protos[protocol]);
		if (ipprot) {
			if (!ipprot->no_policy) {
				if (!policy_allows(skb)) {
					kfree_skb(skb);
					break;
				}
				// The connection-tracking reference is not needed past this point and is released
				// before a socket can hold the buffer.
				nf_reset(skb);
			}
			int ret = ipprot->handler(skb);
			if (ret < 0) {
				protocol = -ret;
				continue;
			}
			IP_INC_STATS(ns, ip_mib::InDelivers);
		} else if (raw) {
			// No handler, but a raw socket took the packet, so it counts as delivered and no error
			// is sent.
			IP_INC_STATS(ns, ip_mib::InDelivers);
			consume_skb(skb);
		} else {
			// The sender hears of an unknown protocol only if policy lets the packet in; otherwise
			// it is dropped silently.
			if (policy_allows(skb)) {
				IP_INC_STATS(ns, ip_mib::InUnknownProtos);
				icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PROT_UNREACH, 0);
			}
			kfree_skb(skb);
		}
		break;
	}
	rcu_read_unlock();
	return 0;
}

int ip_local_deliver(skbuff *skb)
{
	if (ip_is_fragment(ip_hdr(skb))) {
		// Non-zero means the fragment is queued or gone, so there is nothing left to deliver.
		if (ip_defrag(skb, IP_DEFRAG_LOCAL_DELIVER))
			return 0;
	}
	return NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_IN, skb, skb->dev, nullptr, ip_local_deliver_finish);
}

/* Options of a received header: 0 to go on, else the packet was dropped. */
static int ip_rcv_options(skbuff *skb)
{
	net_device *dev = skb->dev;
	net *ns = dev_net(dev);
	// Handling options can write into the header, so it must not be shared with a clone. The
	// header pointer is taken only afterwards, as the expansion moves it.
	if (skb_header_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC)) {
		IP_INC_STATS(ns, ip_mib::InDiscards);
		return -1;
	}
	iphdr *iph = ip_hdr(skb);
	ip_options *opt = &IPCB(skb)->opt;
	// Example: ihl 7 gives 28 - 20 = 8 bytes of options.
	opt->optlen = (u8)(iph->ihl * 4 - sizeof(iphdr));
	if (ip_options_compile(ns, opt, skb)) {
		IP_INC_STATS(ns, ip_mib::InHdrErrors);
		return -1;
	}
	if (opt->srr) {
		in_device *in_dev = __in_dev_get_rcu(dev);
		if (in_dev && !IN_DEV_SOURCE_ROUTE(in_dev)) {
			if (IN_DEV_LOG_MARTIANS(in_dev) && net_ratelimit())
				pr_info("IPv4: source route option %pI4 -> %pI4\n", &iph->saddr, &iph->daddr);
			return -1;
		}
		// Works on the route already attached, so options are handled after the lookup in
		// ip_rcv_finish.
		if (ip_options_rcv_srr(skb))
			return -1;
	}
	return 0;
}

static int ip_rcv_finish(skbuff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	// A protocol may find the socket early and attach its cached route, which saves the lookup
	// below.
	if (sysctl_ip_early_demux && !skb_dst(skb)) {
		const net_protocol *ipprot = rcu_dereference(inet_protos[iph->protocol]);
		if (ipprot && ipprot->early_demux) {
			ipprot->early_demux(skb);
			iph = ip_hdr(skb); /* the head may have moved */
		}
	}
	if (!skb_dst(skb)) {
		int err = ip_route_input_noref(skb, iph->daddr, iph->saddr, iph->tos, skb->dev);
		if (err) {
			// This error is the reverse path filter's refusal, which gets a counter of its own.
			if (err == -EXDEV)
				NET_INC_STATS(dev_net(skb->dev), ext_mib::IPReversePathFilter);
			kfree_skb(skb);
			return NET_RX_DROP;
		}
	}
	if (iph->ihl > 5 && ip_rcv_options(skb)) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	// Read only now, since a source route option may have replaced the route.
	rtable *rt = skb_rtable(skb);
	if (rt->rt_type == RTN_MULTICAST)
		IP_UPD_PO_STATS(dev_net(rt->dst.dev), ip_mib::InMcastPkts, skb->len);
	else if (rt->rt_type == RTN_BROADCAST)
		IP_UPD_PO_STATS(dev_net(rt->dst.dev), ip_mib::InBcastPkts, skb->len);
	return dst_input(skb);
}

int ip_rcv(skbuff *skb, net_device *dev, packet_type *, net_device *)
{
	/* Meant for another host: the link layer took it only because it listens to all. */
	if (skb->pkt_type == PACKET_OTHERHOST) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	net *ns = dev_net(dev);
	IP_UPD_PO_STATS(ns, ip_mib::InReceives, skb->len);

	// A shared buffer is replaced by a private one, because everything below may change it. On
	// failure the old one is already released.
	skb = skb_share_check(skb, GFP_ATOMIC);
	if (!skb) {
		IP_INC_STATS(ns, ip_mib::InDiscards);
		return NET_RX_DROP;
	}
	// The cause counted at drop, unless a check below sets a more exact one.
	ip_mib fault = ip_mib::InHdrErrors;
	const iphdr *iph;
	unsigned int len;
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		goto drop;
	iph = ip_hdr(skb);
	if (iph->ihl < 5 || iph->version != 4)
		goto drop;
	if (!pskb_may_pull(skb, iph->ihl * 4u))
		goto drop;
	// The pull may have moved the head, so the pointer is read again.
	iph = ip_hdr(skb);
	if (!ip_header_csum_ok(iph))
		goto drop;
	len = ntohs(iph->tot_len);
	// Example: tot_len 1500 with only 1400 bytes present is a truncated packet, not a header
	// error.
	if (skb->len < len) {
		fault = ip_mib::InTruncatedPkts;
		goto drop;
	}
	if (len < iph->ihl * 4u)
		goto drop;
	/* Trailing link-layer bytes go; a checksum over them no longer holds. */
	if (skb->len > len) {
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
		if (pskb_trim(skb, len)) {
			fault = ip_mib::InDiscards;
			goto drop;
		}
	}
	skb->transport_header = skb->network_header + iph->ihl * 4;
	*IPCB(skb) = {};
	// Cuts any tie to a sending socket, as with looped-back packets, before the packet goes on as
	// received.
	skb_orphan(skb);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_PRE_ROUTING, skb, dev, nullptr, ip_rcv_finish);

drop:
	IP_INC_STATS(ns, fault);
	kfree_skb(skb);
	return NET_RX_DROP;
}

// Returns 1 when the buffer was consumed, by a socket or by reassembly, and 0 when the caller
// still owns it.
int ip_call_ra_chain(skbuff *skb)
{
	u8 protocol = ip_hdr(skb)->protocol;
	net_device *dev = skb->dev;
	sock *last = nullptr;
	for (ip_ra_chain *ra = rcu_dereference(ip_ra_chain_head); ra; ra = rcu_dereference(ra->next)) {
		sock *sk = ra->sk;
		if (!sk || sk->protocol != protocol || (sk->bound_ifindex && sk->bound_ifindex != dev->ifindex))
			continue;
		// Done only once a socket matches. After success the packet is whole, so later rounds skip
		// this.
		if (ip_is_fragment(ip_hdr(skb))) {
			if (ip_defrag(skb, IP_DEFRAG_CALL_RA_CHAIN))
				return 1;
		}
		// Delivery runs one match behind, so the last socket gets the original: three matches need
		// two clones. If a clone fails, that socket just misses the packet.
		if (last) {
			if (skbuff *skb2 = skb_clone(skb, GFP_ATOMIC))
				raw_rcv(last, skb2);
		}
		last = sk;
	}
	if (last) {
		raw_rcv(last, skb);
		return 1;
	}
	return 0;
}

// Counts one packet and adds len to the matching octet counter. Only the six packet counters
// listed are accepted; others end in BUG().
void IP_UPD_PO_STATS(net *ns, ip_mib packets, unsigned int len)
{
	IP_INC_STATS(ns, packets);
	ip_mib octets;
	switch (packets) {
	case ip_mib::InReceives: octets = ip_mib::InOctets; break;
	case ip_mib::OutRequests: octets = ip_mib::OutOctets; break;
	case ip_mib::InMcastPkts: octets = ip_mib::InMcastOctets; break;
	case ip_mib::OutMcastPkts: octets = ip_mib::OutMcastOctets; break;
	case ip_mib::InBcastPkts: octets = ip_mib::InBcastOctets; break;
	case ip_mib::OutBcastPkts: octets = ip_mib::OutBcastOctets; break;
	default: BUG();
	}
	IP_ADD_STATS(ns, octets, len);
}
