/*
 * Netlink: the message channel between user programs and the kernel's
 * configuration services (net/netlink/af_netlink.cpp). The message
 * header and its flags, the socket address, the kernel side of a
 * protocol (its socket, input function and groups), delivery to one
 * socket or a group, acknowledgements and dumps paced by the reader.
 * The message and attribute helpers are in <net/netlink.h>.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/skbuff.h>
#include <qarno/types.h>

struct file;
struct module;
struct mutex;
struct net;
struct notifier_block;
struct sock;

/* Protocols. */
constexpr int NETLINK_ROUTE = 0, NETLINK_USERSOCK = 2, NETLINK_SOCK_DIAG = 4, NETLINK_FIB_LOOKUP = 10,
	      NETLINK_KOBJECT_UEVENT = 15, NETLINK_GENERIC = 16;
constexpr int MAX_LINKS = 32;

/* Level of the socket options, and the options. */
constexpr int SOL_NETLINK = 270;
constexpr int NETLINK_ADD_MEMBERSHIP = 1, NETLINK_DROP_MEMBERSHIP = 2, NETLINK_PKTINFO = 3,
	      NETLINK_BROADCAST_ERROR = 4, NETLINK_NO_ENOBUFS = 5;

struct sockaddr_nl {
	u16 nl_family; /* AF_NETLINK */
	u16 nl_pad;
	u32 nl_pid;    /* port id */
	u32 nl_groups; /* bit g-1: group g, for groups 1..32 */
};
static_assert(sizeof(sockaddr_nl) == 12);

/* The header of every message, in host order; messages lie at multiples of 4. */
struct nlmsg_header {
	u32 nlmsg_len; /* header included, alignment excluded */
	u16 nlmsg_type;
	u16 nlmsg_flags;
	u32 nlmsg_seq;
	u32 nlmsg_pid; /* the sender's port id; in a reply the requester's */
};
static_assert(sizeof(nlmsg_header) == 16);

/* Control message types; services number theirs from NLMSG_MIN_TYPE. */
constexpr u16 NLMSG_NOOP = 1, NLMSG_ERROR = 2, NLMSG_DONE = 3, NLMSG_OVERRUN = 4, NLMSG_MIN_TYPE = 16;

constexpr u16 NLM_F_REQUEST = 0x1, NLM_F_MULTI = 0x2, NLM_F_ACK = 0x4, NLM_F_ECHO = 0x8, NLM_F_DUMP_INTR = 0x10;
/* Get requests. */
constexpr u16 NLM_F_ROOT = 0x100, NLM_F_MATCH = 0x200, NLM_F_ATOMIC = 0x400, NLM_F_DUMP = NLM_F_ROOT | NLM_F_MATCH;
/* New requests. */
constexpr u16 NLM_F_REPLACE = 0x100, NLM_F_EXCL = 0x200, NLM_F_CREATE = 0x400, NLM_F_APPEND = 0x800;

constexpr int NLMSG_ALIGNTO = 4;
constexpr int NLMSG_ALIGN(int len) { return (len + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1); }
constexpr int NLMSG_HDRLEN = NLMSG_ALIGN(sizeof(nlmsg_header));
constexpr int NLMSG_LENGTH(int len) { return len + NLMSG_HDRLEN; }
constexpr int NLMSG_SPACE(int len) { return NLMSG_ALIGN(NLMSG_LENGTH(len)); }

/* The payload of an NLMSG_ERROR message: 0 acknowledges, the request's header (or all of it) follows. */
struct nlmsg_error {
	int error;
	nlmsg_header msg;
};
static_assert(sizeof(nlmsg_error) == 20);

/* Netlink's part of a buffer's control area. */
struct netlink_skb_cb {
	u32 pid, uid, gid; /* the sender's credentials */
	u32 portid;        /* the sender's port */
	u32 dst_group;     /* 0 for unicast */
	sock *sk;          /* the sending socket, for a kernel socket's input */
};
static_assert(sizeof(netlink_skb_cb) <= sizeof(skbuff::cb));

inline netlink_skb_cb *NETLINK_CB(skbuff *skb) { return reinterpret_cast<netlink_skb_cb *>(skb->cb); }

/* The kernel socket's protocol flags: members and senders may be unprivileged. */
constexpr unsigned NL_CFG_F_NONROOT_RECV = 1, NL_CFG_F_NONROOT_SEND = 2;

struct netlink_kernel_cfg {
	unsigned int groups;
	unsigned int flags;
	void (*input)(skbuff *skb); /* may be null: the socket receives nothing */
	mutex *cb_mutex;            /* the protocol's dump mutex, or null for one per socket */
	void (*bind)(int group); /* told the number (from 1) of each group a socket joins */
};

/* The state of a running dump, one per socket at most. */
struct netlink_callback {
	skbuff *skb;             /* the request, held */
	const nlmsg_header *nlh; /* inside skb */
	/* Bytes put into skb (more to come), 0 (finished) or an error. */
	int (*dump)(skbuff *skb, netlink_callback *cb);
	int (*done)(netlink_callback *cb);
	void *data;
	::module *module;
	u16 family;
	u16 min_dump_alloc;
	unsigned int prev_seq, seq; /* generations: a change between passes marks NLM_F_DUMP_INTR */
	long args[6];
};

struct netlink_dump_control {
	int (*dump)(skbuff *skb, netlink_callback *cb);
	int (*done)(netlink_callback *cb);
	void *data;
	::module *module;
	u16 min_dump_alloc;
};

/* netlink_chain's event: a bound socket was released. */
constexpr unsigned long NETLINK_URELEASE = 1;
struct netlink_notify {
	::net *net;
	int portid;
	int protocol;
};

/* The kernel side of protocol unit in net, or null. */
sock *__netlink_kernel_create(net *net, int unit, module *module, netlink_kernel_cfg *cfg);
inline sock *netlink_kernel_create(net *net, int unit, netlink_kernel_cfg *cfg)
{
	return __netlink_kernel_create(net, unit, nullptr, cfg);
}
void netlink_kernel_release(sock *sk);
/* The protocol's group count (at least 32); 0 or -ENOMEM. */
int netlink_change_ngroups(sock *sk, unsigned int groups);
/* Every socket of sk's protocol leaves group. */
void netlink_clear_multicast_users(sock *sk, unsigned int group);
/* Non-zero when a socket is subscribed to group (sk a kernel socket). */
int netlink_has_listeners(sock *sk, unsigned int group);

/* Consumes skb; its length or -ECONNREFUSED, -EAGAIN, -EINTR, -ERESTARTSYS. */
int netlink_unicast(sock *ssk, skbuff *skb, u32 portid, int nonblock);
/*
 * A copy of skb (consumed) to every socket of group but portid's (and, with
 * a filter, those for which it returns 0); 0, -ESRCH when nobody received
 * it, -ENOBUFS when a subscriber asking for broadcast errors missed it.
 */
int netlink_broadcast_filtered(sock *ssk, skbuff *skb, u32 portid, u32 group, gfp_t allocation,
			       int (*filter)(sock *dsk, skbuff *skb, void *data), void *filter_data);
int netlink_broadcast(sock *ssk, skbuff *skb, u32 portid, u32 group, gfp_t allocation);
/* Broadcast to group and, with report, echo to portid; 0 or the error the requester should see. */
int nlmsg_notify(sock *sk, skbuff *skb, u32 portid, unsigned int group, int report, gfp_t flags);
/* code (negative) as every subscriber's pending error; how many refused it as ENOBUFS. */
int netlink_set_err(sock *ssk, u32 portid, u32 group, int code);

/* Runs cb over each request in skb and acknowledges as asked; a kernel socket's input calls it. */
int netlink_rcv_skb(skbuff *skb, int (*cb)(skbuff *skb, nlmsg_header *nlh));
void netlink_ack(skbuff *in_skb, nlmsg_header *nlh, int err);
/* Starts a dump on the requester: -EINTR when its first pass ran, else an error. */
int __netlink_dump_start(sock *ssk, skbuff *skb, const nlmsg_header *nlh, netlink_dump_control *control);
inline int netlink_dump_start(sock *ssk, skbuff *skb, const nlmsg_header *nlh, netlink_dump_control *control)
{
	return __netlink_dump_start(ssk, skb, nlh, control);
}

int netlink_register_notifier(notifier_block *nb);
int netlink_unregister_notifier(notifier_block *nb);

/* The pieces of unicast for other kernel code. */
sock *netlink_getsockbyfilp(file *filp);
/* 0 attached, 1 retry the lookup, or an error (skb freed). */
int netlink_attachskb(sock *sk, skbuff *skb, long *timeo, sock *ssk);
int netlink_sendskb(sock *sk, skbuff *skb);
void netlink_detachskb(sock *sk, skbuff *skb);

/* The kernel socket of protocol unit, for sockets that must name it. */
bool netlink_is_kernel(const sock *sk);
