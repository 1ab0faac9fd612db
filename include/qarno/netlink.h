/*
 * Netlink kernel sockets, as the kernel's own senders use them: creation
 * per protocol, the listener test and the filtered broadcast. Netlink is
 * not built yet (standins/net/netlink/af_netlink.cpp).
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/skbuff.h>
#include <qarno/types.h>

struct module;
struct net;
struct sock;

constexpr int NETLINK_KOBJECT_UEVENT = 15;
/* Members of the groups may be unprivileged sockets. */
constexpr unsigned NL_CFG_F_NONROOT_RECV = 1;

/* Netlink's part of a buffer's control area. */
struct netlink_skb_cb {
	u32 pid, uid, gid; /* the sender's credentials */
	u32 portid;        /* the sender's port */
	u32 dst_group;     /* 0 for unicast */
	sock *sk;          /* the sending socket, for a kernel socket's input */
};
static_assert(sizeof(netlink_skb_cb) <= sizeof(skbuff::cb));

inline netlink_skb_cb *NETLINK_CB(skbuff *skb) { return reinterpret_cast<netlink_skb_cb *>(skb->cb); }

struct netlink_kernel_cfg {
	unsigned int groups;
	unsigned int flags;
	void (*input)(skbuff *skb); /* may be null: the socket receives nothing */
};

/* The kernel side of protocol unit in net, or null. */
sock *__netlink_kernel_create(net *net, int unit, module *module, netlink_kernel_cfg *cfg);
void netlink_kernel_release(sock *sk);
/* Non-zero when a socket is subscribed to group. */
int netlink_has_listeners(sock *sk, unsigned int group);
/*
 * A copy of skb (consumed) to every socket of group for which filter
 * returns 0; 0, -ESRCH when nobody received it, -ENOBUFS when a queue was
 * full. The caller sets skb's destination group first.
 */
int netlink_broadcast_filtered(sock *ssk, skbuff *skb, u32 portid, u32 group, gfp_t allocation,
			       int (*filter)(sock *dsk, skbuff *skb, void *data), void *filter_data);
