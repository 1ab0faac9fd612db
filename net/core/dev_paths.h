/* What the receive and transmit paths share inside the network core. */
#pragma once

#include <net/dst.h>
#include <qarno/byteorder.h>
#include <qarno/if_ether.h>
#include <qarno/netif.h>
#include <qarno/skbuff.h>
#include <qarno/timekeeping.h>

namespace dev_paths {

constexpr u16 ETH_P_8021Q = 0x8100, ETH_P_IPV6 = 0x86DD, ETH_P_FCOE = 0x8906;
constexpr unsigned int VLAN_HLEN = 4;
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

inline int atomic_inc_int(int *v) { return atomic_add_return(1, v); }

/* The current real time, when some socket asked for receive stamps. */
void net_timestamp_set(skbuff *skb);
/* Gives skb to pt with a reference of its own (all recipients but the last). */
int deliver_skb(skbuff *skb, packet_type *pt, net_device *orig_dev);

} // namespace dev_paths
