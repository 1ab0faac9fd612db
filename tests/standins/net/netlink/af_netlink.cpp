/* The netlink stand-in, recording: see af_netlink.h. */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/netlink.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "af_netlink.h"

constinit netlink_record netlink_last;
constinit int netlink_broadcasts;
constinit int netlink_listeners;
constinit int netlink_broadcast_result = -ESRCH;
constinit sock *netlink_receiver;

namespace {
constinit char kernel_socks[32];
}

sock *__netlink_kernel_create(net *, int unit, module *, netlink_kernel_cfg *)
{
	return reinterpret_cast<sock *>(&kernel_socks[unit & 31]);
}

void netlink_kernel_release(sock *) {}
int netlink_has_listeners(sock *, unsigned int) { return netlink_listeners; }

int netlink_broadcast_filtered(sock *, skbuff *skb, u32 portid, u32 group, gfp_t,
			       int (*filter)(sock *, skbuff *, void *), void *filter_data)
{
	memset(&netlink_last, 0, sizeof(netlink_last));
	netlink_last.len = skb->len;
	memcpy(netlink_last.data, skb->data, min(skb->len, (unsigned int)sizeof(netlink_last.data)));
	netlink_last.portid = portid;
	netlink_last.group = group;
	netlink_last.dst_group = NETLINK_CB(skb)->dst_group;
	netlink_last.filtered = filter(netlink_receiver, skb, filter_data);
	netlink_broadcasts++;
	kfree_skb(skb);
	return netlink_broadcast_result;
}
