/* Receive-path suites: handlers that keep or count what they get, and handler registrations for a scope. */
#pragma once

#include <net/sock.h>
#include <qarno/byteorder.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>

namespace rxt {

constexpr u16 ETH_P_TEST = 0x88b5, ETH_P_OTHER = 0x88b6, ETH_P_ALL = 0x0003;

/* A handler that keeps what it was given, in arrival order. */
struct seen_rec {
	packet_type *pt;
	skbuff *skb;
	net_device *dev, *orig_dev;
	int refcount;
};
constexpr int SEEN = 16;
inline constinit seen_rec seen[SEEN];
inline constinit int nseen, ndelivered;

inline int keep(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev)
{
	if (nseen < SEEN)
		seen[nseen++] = {pt, skb, dev, orig_dev, skb->refcount};
	else
		kfree_skb(skb);
	return NET_RX_SUCCESS;
}

inline int count(skbuff *skb, net_device *, packet_type *, net_device *)
{
	ndelivered++;
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

inline void forget_seen()
{
	for (int i = 0; i < nseen; i++)
		kfree_skb(seen[i].skb);
	nseen = 0;
	ndelivered = 0;
}

struct pack_guard {
	packet_type *pts[4];
	int n = 0;
	void add(packet_type *pt)
	{
		rtnl_lock();
		dev_add_pack(pt);
		rtnl_unlock();
		pts[n++] = pt;
	}
	~pack_guard()
	{
		rtnl_lock();
		while (n)
			__dev_remove_pack(pts[--n]);
		rtnl_unlock();
		forget_seen();
	}
};

} // namespace rxt
