/* The netlink stand-in, recording: see af_netlink.h. */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/netlink.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "af_netlink.h"

#include <net/netlink.h>

// Records broadcasts in globals and delivers them to no socket. netlink_broadcast and nlmsg_notify
// both end in netlink_broadcast_filtered, which copies the message, runs the filter, counts the
// message type and frees the buffer. The message builder and the start-up call at the end work
// without these records.
constinit netlink_record netlink_last;
constinit int netlink_broadcasts;
constinit int netlink_listeners;
constinit int netlink_broadcast_result = -ESRCH;
constinit sock *netlink_receiver;
constinit int netlink_type_count[NETLINK_TYPES_KEPT];

namespace {
constinit char kernel_socks[32];
}

sock *__netlink_kernel_create(net *, int unit, module *, netlink_kernel_cfg *)
{
	// The result is a distinct non-null handle, not a real sock, so it must not be dereferenced.
	// The mask keeps the index inside the table: units 1 and 33 share a handle.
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
	// The filter's answer is recorded but changes neither the counts nor the result.
	netlink_last.filtered = filter ? filter(netlink_receiver, skb, filter_data) : 0;
	netlink_broadcasts++;
	// The length is checked before the header is read, and both reads must come before kfree_skb.
	if (skb->len >= sizeof(nlmsg_header) && nlmsg_hdr(skb)->nlmsg_type < NETLINK_TYPES_KEPT)
		netlink_type_count[nlmsg_hdr(skb)->nlmsg_type]++;
	kfree_skb(skb);
	return netlink_broadcast_result;
}

int netlink_unicast(sock *, skbuff *skb, u32, int)
{
	kfree_skb(skb);
	return -ECONNREFUSED;
}
int netlink_broadcast(sock *ssk, skbuff *skb, u32 portid, u32 group, gfp_t allocation)
{
	return netlink_broadcast_filtered(ssk, skb, portid, group, allocation, nullptr, nullptr);
}
int nlmsg_notify(sock *sk, skbuff *skb, u32 portid, unsigned int group, int, gfp_t flags)
{
	// Set before the broadcast, which reads dst_group back from the control block.
	NETLINK_CB(skb)->dst_group = group;
	netlink_broadcast(sk, skb, portid, group, flags);
	// The broadcast's result is dropped, so callers get 0 even when it is -ESRCH.
	return 0;
}
int netlink_set_err(sock *, u32, u32, int) { return 0; }
int netlink_rcv_skb(skbuff *, int (*)(skbuff *, nlmsg_header *)) { return 0; }
int __netlink_dump_start(sock *, skbuff *, const nlmsg_header *, netlink_dump_control *) { return -EOPNOTSUPP; }

#include <net/rtnetlink.h>
#include <qarno/init.h>

int netlink_proto_init()
{
	rtnetlink_init();
	return 0;
}
core_initcall(netlink_proto_init, 010);

nlmsg_header *__nlmsg_put(skbuff *skb, u32 portid, u32 seq, int type, int len, int flags)
{
	int size = nlmsg_msg_size(len);
	nlmsg_header *nlh = (nlmsg_header *)skb_put(skb, (unsigned int)NLMSG_ALIGN(size));
	nlh->nlmsg_type = (u16)type;
	nlh->nlmsg_len = (u32)size;
	nlh->nlmsg_flags = (u16)flags;
	nlh->nlmsg_pid = portid;
	nlh->nlmsg_seq = seq;
	// nlmsg_len keeps the unpadded size while the buffer grows by the aligned one. A 5-byte
	// payload after the 16-byte header gives 21, aligned to 24, so 3 padding bytes are zeroed.
	if (NLMSG_ALIGN(size) - size)
		memset((u8 *)nlmsg_data(nlh) + len, 0, (size_t)(NLMSG_ALIGN(size) - size));
	return nlh;
}
