/* What the receive and transmit paths share inside the network core. */
#pragma once

#include <net/dst.h>
#include <qarno/netif.h>
#include <qarno/skbuff.h>
#include <qarno/timekeeping.h>

namespace dev_paths {

/* An EtherType as it lies in a frame and in protocol fields. */
constexpr __be16 be16(u16 host) { return __builtin_bswap16(host); }
constexpr u16 host16(__be16 net) { return __builtin_bswap16(net); }

constexpr u16 ETH_P_ALL = 0x0003, ETH_P_IP = 0x0800, ETH_P_ARP = 0x0806, ETH_P_8021Q = 0x8100,
	      ETH_P_IPV6 = 0x86DD, ETH_P_FCOE = 0x8906;
constexpr unsigned int ETH_ALEN = 6, ETH_HLEN = 14, VLAN_HLEN = 4;
constexpr u16 VLAN_TAG_PRESENT = 0x1000, VLAN_VID_MASK = 0x0fff;

inline bool is_gso(const skbuff *skb) { return skb_shinfo(skb)->gso_size != 0; }
inline bool zerocopy(const skbuff *skb) { return skb_shinfo(skb)->tx_flags & TXF_ZEROCOPY; }

/* Pages still owned by user space get private copies before anyone else reads them. */
inline int own_frags(skbuff *skb, gfp_t gfp) { return zerocopy(skb) ? skb_copy_ubufs(skb, gfp) : 0; }

inline void drop_route(skbuff *skb)
{
	if (skb->dst_ref && !(skb->dst_ref & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->dst_ref = 0;
}

/* A route borrowed without a reference takes one before the frame waits in a queue. */
inline void keep_route(skbuff *skb)
{
	if (skb->dst_ref & SKB_DST_NOREF)
		skb->dst_ref = reinterpret_cast<unsigned long>(dst_clone(skb_dst(skb)));
}

inline int atomic_inc_int(int *v) { return atomic_add_return(1, v); }

/* The current real time, when some socket asked for receive stamps. */
void net_timestamp_set(skbuff *skb);
/* Gives skb to pt with a reference of its own (all recipients but the last). */
int deliver_skb(skbuff *skb, packet_type *pt, net_device *orig_dev);

} // namespace dev_paths
