/*
 * Routing netlink: netlink protocol 0, through which programs read and
 * change links, addresses, routes, neighbours and per-device settings.
 * Owners register a handler per family and message type; the dispatcher
 * checks permissions, pre-parses attributes and starts dumps, all under
 * rtnl_mutex. Also the message records every owner writes, the link-kind
 * and per-family link-data registries, and the reply and notification
 * helpers.
 */
#pragma once

#include <net/netlink.h>
#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/rtnetlink.h>
#include <qarno/types.h>

struct dst_cache_entry;
struct net;
struct net_device;
struct netlink_callback;
struct nlmsg_header;
struct skbuff;

/* Message types, grouped by four: new, delete, get, set. */
enum {
	RTM_BASE = 16,
	RTM_GETLINK = 18,
	RTM_SETLINK = 19,
	RTM_GETADDR = 22,
	RTM_GETNEIGH = 30,
	RTM_NEWRULE = 32,
	RTM_DELRULE = 33,
	RTM_GETRULE = 34,
	RTM_NEWNEIGHTBL = 64,
	RTM_GETNEIGHTBL = 66,
	RTM_SETNEIGHTBL = 67,
	RTM_NEWNETCONF = 80,
	RTM_GETNETCONF = 82,
	RTM_MAX = 87,
};
constexpr int RTM_NR_MSGTYPES = RTM_MAX + 1 - RTM_BASE;
constexpr int RTM_NR_FAMILIES = RTM_NR_MSGTYPES >> 2;

/* Multicast groups of protocol 0. */
enum {
	RTNLGRP_NONE,
	RTNLGRP_LINK,
	RTNLGRP_NOTIFY,
	RTNLGRP_NEIGH,
	RTNLGRP_TC,
	RTNLGRP_IPV4_IFADDR,
	RTNLGRP_IPV4_MROUTE,
	RTNLGRP_IPV4_ROUTE,
	RTNLGRP_IPV4_RULE,
	RTNLGRP_IPV4_NETCONF = 24,
	RTNLGRP_MAX = 26,
};

/* The attribute header of the pre-parse: the layout of nlattr. */
using rtattr = nlattr;

/* Handlers: doit gets the pre-parsed attribute table (entry t - 1 for type t, or null). */
using rtnl_doit_func = int (*)(skbuff *skb, nlmsg_header *nlh, nlattr **attrs);
using rtnl_dumpit_func = int (*)(skbuff *skb, netlink_callback *cb);
using rtnl_calcit_func = u16 (*)(skbuff *skb, nlmsg_header *nlh);

int __rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit, rtnl_calcit_func calcit);
/* As above; a failure panics. */
void rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit, rtnl_calcit_func calcit);
int rtnl_unregister(int protocol, int msgtype);
void rtnl_unregister_all(int protocol);

/* The namespace of a request: its sender's. */
net *rtnl_net_of(skbuff *skb);

/* Replies and notifications from the namespace's routing socket. */
int rtnl_unicast(skbuff *skb, net *net, u32 pid);
/* Broadcast to group, echoed to pid when the request (or none) carried NLM_F_ECHO. */
void rtnl_notify(skbuff *skb, net *net, u32 pid, u32 group, nlmsg_header *nlh, gfp_t flags);
/* The group's listeners learn that a notification was lost. */
void rtnl_set_sk_err(net *net, u32 group, int error);
int rtnetlink_send(skbuff *skb, net *net, u32 pid, u32 group, int echo);

/* RTA_METRICS holding the non-zero of the 14 metrics (RTAX_MAX); 0 when empty, the buffer length, or -ENOBUFS/-EMSGSIZE. */
int rtnetlink_put_metrics(skbuff *skb, const u32 *metrics);
/* RTA_CACHEINFO of a route cache entry. */
int rtnl_put_cacheinfo(skbuff *skb, dst_cache_entry *dst, u32 id, long expires, u32 error);


/* Link kinds (none is registered in the image; modules may add some). */
struct rtnl_link_ops {
	list_head list;
	const char *kind;
	size_t priv_size;
	void (*setup)(net_device *dev);
	int maxtype;
	const nla_policy *policy;
	int (*validate)(nlattr *tb[], nlattr *data[]);
	int (*newlink)(net *src_net, net_device *dev, nlattr *tb[], nlattr *data[]);
	int (*changelink)(net_device *dev, nlattr *tb[], nlattr *data[]);
	void (*dellink)(net_device *dev, list_head *head);
	size_t (*get_size)(const net_device *dev);
	int (*fill_info)(skbuff *skb, const net_device *dev);
	size_t (*get_xstats_size)(const net_device *dev);
	int (*fill_xstats)(skbuff *skb, const net_device *dev);
	unsigned int (*get_num_tx_queues)();
	unsigned int (*get_num_rx_queues)();
};

int __rtnl_link_register(rtnl_link_ops *ops);
void __rtnl_link_unregister(rtnl_link_ops *ops);
int rtnl_link_register(rtnl_link_ops *ops);
void rtnl_link_unregister(rtnl_link_ops *ops);

/* Per-family link data, the nests of IFLA_AF_SPEC. */
struct rtnl_af_ops {
	list_head list;
	int family;
	int (*fill_link_af)(skbuff *skb, const net_device *dev);
	size_t (*get_link_af_size)(const net_device *dev);
	int (*validate_link_af)(const net_device *dev, const nlattr *attr);
	int (*set_link_af)(net_device *dev, const nlattr *attr);
};

int __rtnl_af_register(rtnl_af_ops *ops);
void __rtnl_af_unregister(rtnl_af_ops *ops);
int rtnl_af_register(rtnl_af_ops *ops);
void rtnl_af_unregister(rtnl_af_ops *ops);

/* Link messages. */
struct ifinfomsg {
	u8 ifi_family;
	u8 __ifi_pad;
	u16 ifi_type;
	s32 ifi_index;
	u32 ifi_flags;
	u32 ifi_change;
};
static_assert(sizeof(ifinfomsg) == 16);

enum {
	IFLA_UNSPEC,
	IFLA_ADDRESS,
	IFLA_BROADCAST,
	IFLA_IFNAME,
	IFLA_MTU,
	IFLA_LINK,
	IFLA_QDISC,
	IFLA_STATS,
	IFLA_COST,
	IFLA_PRIORITY,
	IFLA_MASTER,
	IFLA_WIRELESS,
	IFLA_PROTINFO,
	IFLA_TXQLEN,
	IFLA_MAP,
	IFLA_WEIGHT,
	IFLA_OPERSTATE,
	IFLA_LINKMODE,
	IFLA_LINKINFO,
	IFLA_NET_NS_PID,
	IFLA_IFALIAS,
	IFLA_NUM_VF,
	IFLA_VFINFO_LIST,
	IFLA_STATS64,
	IFLA_VF_PORTS,
	IFLA_PORT_SELF,
	IFLA_AF_SPEC,
	IFLA_GROUP,
	IFLA_NET_NS_FD,
	IFLA_EXT_MASK,
	IFLA_PROMISCUITY,
	IFLA_NUM_TX_QUEUES,
	IFLA_NUM_RX_QUEUES,
	IFLA_CARRIER,
	__IFLA_MAX
};
constexpr int IFLA_MAX = __IFLA_MAX - 1;

enum { IFLA_INFO_UNSPEC, IFLA_INFO_KIND, IFLA_INFO_DATA, IFLA_INFO_XSTATS, __IFLA_INFO_MAX };
constexpr int IFLA_INFO_MAX = __IFLA_INFO_MAX - 1;

/* Inside IFLA_AF_SPEC for AF_INET. */
enum { IFLA_INET_UNSPEC, IFLA_INET_CONF, __IFLA_INET_MAX };
constexpr int IFLA_INET_MAX = __IFLA_INET_MAX - 1;

constexpr u32 RTEXT_FILTER_VF = 1;

/* IFLA_MAP. */
struct rtnl_link_ifmap {
	u64 mem_start;
	u64 mem_end;
	u64 base_addr;
	u16 irq;
	u8 dma;
	u8 port;
};
static_assert(sizeof(rtnl_link_ifmap) == 32);

extern const nla_policy ifla_policy[IFLA_MAX + 1];

/* A link message of dev; its length or -EMSGSIZE with nothing left behind. */
int rtnl_fill_ifinfo(skbuff *skb, net_device *dev, int type, u32 pid, u32 seq, u32 change, unsigned int flags,
		     u32 ext_filter_mask);
size_t if_nlmsg_size(const net_device *dev, u32 ext_filter_mask);
net *rtnl_link_get_net(net *src_net, nlattr *tb[]);
net_device *rtnl_create_link(net *net, const char *ifname, const rtnl_link_ops *ops, nlattr *tb[]);
int rtnl_configure_link(net_device *dev, const ifinfomsg *ifm);

/* Address messages. */
struct ifaddrmsg {
	u8 ifa_family;
	u8 ifa_prefixlen;
	u8 ifa_flags;
	u8 ifa_scope;
	u32 ifa_index;
};
static_assert(sizeof(ifaddrmsg) == 8);

enum { IFA_UNSPEC, IFA_ADDRESS, IFA_LOCAL, IFA_LABEL, IFA_BROADCAST, IFA_ANYCAST, IFA_CACHEINFO, IFA_MULTICAST, __IFA_MAX };
constexpr int IFA_MAX = __IFA_MAX - 1;

struct ifa_cacheinfo {
	u32 ifa_prefered;
	u32 ifa_valid;
	u32 cstamp; /* hundredths of a second since boot */
	u32 tstamp;
};
static_assert(sizeof(ifa_cacheinfo) == 16);

/* Netconf messages. */
struct netconfmsg {
	u8 ncm_family;
};
enum { NETCONFA_UNSPEC, NETCONFA_IFINDEX, NETCONFA_FORWARDING, NETCONFA_RP_FILTER, NETCONFA_MC_FORWARDING, __NETCONFA_MAX };
constexpr int NETCONFA_MAX = __NETCONFA_MAX - 1;
constexpr int NETCONFA_IFINDEX_ALL = -1;
constexpr int NETCONFA_IFINDEX_DEFAULT = -2;

/* Route messages. */
struct rtmsg {
	u8 rtm_family;
	u8 rtm_dst_len;
	u8 rtm_src_len;
	u8 rtm_tos;
	u8 rtm_table;
	u8 rtm_protocol;
	u8 rtm_scope;
	u8 rtm_type;
	u32 rtm_flags;
};
static_assert(sizeof(rtmsg) == 12);

enum {
	RTA_UNSPEC,
	RTA_DST,
	RTA_SRC,
	RTA_IIF,
	RTA_OIF,
	RTA_GATEWAY,
	RTA_PRIORITY,
	RTA_PREFSRC,
	RTA_METRICS,
	RTA_MULTIPATH,
	RTA_PROTOINFO,
	RTA_FLOW,
	RTA_CACHEINFO,
	RTA_SESSION,
	RTA_MP_ALGO,
	RTA_TABLE,
	RTA_MARK,
	RTA_MFC_STATS,
	__RTA_MAX
};
constexpr int RTA_MAX = __RTA_MAX - 1;

struct rta_cacheinfo {
	u32 rta_clntref;
	u32 rta_lastuse;
	s32 rta_expires;
	u32 rta_error;
	u32 rta_used;
	u32 rta_id;
	u32 rta_ts;
	u32 rta_tsage;
};
static_assert(sizeof(rta_cacheinfo) == 32);

/* Neighbour messages. */
struct ndmsg {
	u8 ndm_family;
	u8 ndm_pad1;
	u16 ndm_pad2;
	s32 ndm_ifindex;
	u16 ndm_state;
	u8 ndm_flags;
	u8 ndm_type;
};
static_assert(sizeof(ndmsg) == 12);

struct ndtmsg {
	u8 ndtm_family;
	u8 ndtm_pad1;
	u16 ndtm_pad2;
};
static_assert(sizeof(ndtmsg) == 4);
