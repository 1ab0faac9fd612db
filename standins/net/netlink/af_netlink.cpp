/*
 * Netlink, until it exists: a kernel socket is a token per protocol, no
 * user socket can listen, so nothing is ever broadcast.
 */
#include <qarno/errno.h>
#include <qarno/netlink.h>
#include <qarno/skbuff.h>

namespace {
constinit char kernel_socks[32];
}

sock *__netlink_kernel_create(net *, int unit, module *, netlink_kernel_cfg *)
{
	return reinterpret_cast<sock *>(&kernel_socks[unit & 31]);
}

void netlink_kernel_release(sock *) {}
int netlink_has_listeners(sock *, unsigned int) { return 0; }

int netlink_broadcast_filtered(sock *, skbuff *skb, u32, u32, gfp_t, int (*)(sock *, skbuff *, void *), void *)
{
	kfree_skb(skb);
	return -ESRCH;
}
