/*
 * A device's IPv4 state: its addresses, ARP parameters and the 26
 * per-device settings, with the namespace-wide "all" and "default"
 * records they combine with; the address queries routing, ARP and
 * sockets ask of them; and the chain that announces address changes.
 *
 * Locks: [R] rtnl_mutex for every change; readers walk address lists and
 * the address hash inside RCU read sections ([rcu]); [a] atomic.
 */
#pragma once

#include <net/ip_fib.h>
#include <qarno/byteorder.h>
#include <qarno/list.h>
#include <qarno/netdevice.h>
#include <qarno/notifier.h>
#include <qarno/rcupdate.h>
#include <qarno/timer.h>
#include <qarno/types.h>

struct neigh_parms;
struct net;
struct nlmsg_header;
struct ctl_table_header;
struct mc_group;

/* Settings, numbered from 1 as link attributes and netconf messages number them. */
enum {
	IPV4_DEVCONF_FORWARDING = 1,
	IPV4_DEVCONF_MC_FORWARDING,
	IPV4_DEVCONF_PROXY_ARP,
	IPV4_DEVCONF_ACCEPT_REDIRECTS,
	IPV4_DEVCONF_SECURE_REDIRECTS,
	IPV4_DEVCONF_SEND_REDIRECTS,
	IPV4_DEVCONF_SHARED_MEDIA,
	IPV4_DEVCONF_RP_FILTER,
	IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE,
	IPV4_DEVCONF_BOOTP_RELAY,
	IPV4_DEVCONF_LOG_MARTIANS,
	IPV4_DEVCONF_TAG,
	IPV4_DEVCONF_ARPFILTER,
	IPV4_DEVCONF_MEDIUM_ID,
	IPV4_DEVCONF_NOXFRM,
	IPV4_DEVCONF_NOPOLICY,
	IPV4_DEVCONF_FORCE_IGMP_VERSION,
	IPV4_DEVCONF_ARP_ANNOUNCE,
	IPV4_DEVCONF_ARP_IGNORE,
	IPV4_DEVCONF_PROMOTE_SECONDARIES,
	IPV4_DEVCONF_ARP_ACCEPT,
	IPV4_DEVCONF_ARP_NOTIFY,
	IPV4_DEVCONF_ACCEPT_LOCAL,
	IPV4_DEVCONF_SRC_VMARK,
	IPV4_DEVCONF_PROXY_ARP_PVLAN,
	IPV4_DEVCONF_ROUTE_LOCALNET,
	__IPV4_DEVCONF_MAX
};
constexpr int IPV4_DEVCONF_MAX = __IPV4_DEVCONF_MAX - 1;

struct ipv4_devconf {
	ctl_table_header *sysctl;
	int data[IPV4_DEVCONF_MAX];
	u32 state; /* bit i - 1: value i was set explicitly */
};

/* The namespace's "all" and "default" records (one namespace). */
extern ipv4_devconf ipv4_devconf_all;
extern ipv4_devconf ipv4_devconf_dflt;

struct in_device {
	net_device *dev; /* a reference is held */
	int refcnt;      /* [a] the device pointer, every address, users */
	int dead;
	struct in_ifaddr *ifa_list; /* [R][rcu] primaries by decreasing scope, then secondaries */
	mc_group *mc_list;          /* [R][rcu] groups joined, kept by IGMP */
	int mc_count;
	mc_group *mc_tomb;          /* [B] groups left, still to be reported */
	unsigned long mr_v1_seen;   /* jiffies until which a version 1 querier counts; 0: none */
	unsigned long mr_v2_seen;
	unsigned long mr_maxdelay;  /* of the last query, jiffies */
	u8 mr_qrv;                  /* robustness */
	u8 mr_gq_running;
	u8 mr_ifc_count;            /* state-change reports still to send */
	timer_list mr_gq_timer;     /* general-query answer */
	timer_list mr_ifc_timer;    /* state-change reports */
	neigh_parms *arp_parms;
	ipv4_devconf cnf;
	rcu_callback rcu_head;
};

/* Address flags. */
constexpr u8 IFA_F_SECONDARY = 0x01;
constexpr u8 IFA_F_DEPRECATED = 0x20;
constexpr u8 IFA_F_PERMANENT = 0x80;
constexpr u32 INFINITY_LIFE_TIME = 0xFFFFFFFF;

/* Scopes of addresses and routes: RT_SCOPE_* of the routing tables. */

struct in_ifaddr {
	in_ifaddr *ifa_next; /* [R][rcu] */
	hlist_node hash;     /* [R] inet_addr_lst */
	in_device *ifa_dev;  /* a reference is held */
	rcu_callback rcu_head;
	__be32 ifa_local;
	__be32 ifa_address; /* the peer on point-to-point links, else ifa_local */
	__be32 ifa_mask;
	__be32 ifa_broadcast;
	u8 ifa_scope;
	u8 ifa_flags;
	u8 ifa_prefixlen;
	char ifa_label[IFNAMSIZ];
	u32 ifa_valid_lft;     /* seconds */
	u32 ifa_preferred_lft; /* seconds */
	unsigned long ifa_cstamp; /* jiffies */
	unsigned long ifa_tstamp; /* jiffies */
};

/* Address events on inetaddr_chain. */
constexpr unsigned long NETDEV_UP_ADDR = 1;
constexpr unsigned long NETDEV_DOWN_ADDR = 2;

/* The device's IPv4 state (null: none); [rcu] or [R]. */
inline in_device *__in_dev_get_rcu(const net_device *dev) { return dev->ip_ptr; }
inline in_device *__in_dev_get_rtnl(const net_device *dev) { return dev->ip_ptr; }
/* With a reference, or null. */
in_device *in_dev_get(const net_device *dev);
void in_dev_finish_destroy(in_device *idev);
inline void in_dev_hold(in_device *idev) { __atomic_add_fetch(&idev->refcnt, 1, __ATOMIC_RELAXED); }
inline void in_dev_put(in_device *idev)
{
	if (__atomic_sub_fetch(&idev->refcnt, 1, __ATOMIC_ACQ_REL) == 0)
		in_dev_finish_destroy(idev);
}
inline void __in_dev_put(in_device *idev) { __atomic_sub_fetch(&idev->refcnt, 1, __ATOMIC_RELAXED); }

/* Settings: value i of a record, the device's, and the combinations the users form. */
inline int IPV4_DEVCONF(const ipv4_devconf &cnf, int attr) { return cnf.data[attr - 1]; }
inline int IN_DEV_CONF_GET(const in_device *idev, int attr) { return idev->cnf.data[attr - 1]; }
void ipv4_devconf_setall(in_device *idev);
inline void IN_DEV_CONF_SET(in_device *idev, int attr, int val)
{
	idev->cnf.data[attr - 1] = val;
	idev->cnf.state |= 1u << (attr - 1);
}
inline int IPV4_DEVCONF_ALL(int attr) { return ipv4_devconf_all.data[attr - 1]; }
inline bool IN_DEV_ANDCONF(const in_device *d, int attr) { return IPV4_DEVCONF_ALL(attr) && IN_DEV_CONF_GET(d, attr); }
inline bool IN_DEV_ORCONF(const in_device *d, int attr) { return IPV4_DEVCONF_ALL(attr) || IN_DEV_CONF_GET(d, attr); }
inline int IN_DEV_MAXCONF(const in_device *d, int attr)
{
	int a = IPV4_DEVCONF_ALL(attr), b = IN_DEV_CONF_GET(d, attr);
	return a > b ? a : b;
}
inline int IN_DEV_FORWARD(const in_device *d) { return IN_DEV_CONF_GET(d, IPV4_DEVCONF_FORWARDING); }
inline int IN_DEV_MFORWARD(const in_device *d) { return IN_DEV_ANDCONF(d, IPV4_DEVCONF_MC_FORWARDING); }
inline int IN_DEV_RPFILTER(const in_device *d) { return IN_DEV_MAXCONF(d, IPV4_DEVCONF_RP_FILTER); }
inline bool IN_DEV_SRC_VMARK(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_SRC_VMARK); }
inline bool IN_DEV_SOURCE_ROUTE(const in_device *d) { return IN_DEV_ANDCONF(d, IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE); }
inline bool IN_DEV_ACCEPT_LOCAL(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_ACCEPT_LOCAL); }
inline bool IN_DEV_BOOTP_RELAY(const in_device *d) { return IN_DEV_ANDCONF(d, IPV4_DEVCONF_BOOTP_RELAY); }
inline bool IN_DEV_LOG_MARTIANS(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_LOG_MARTIANS); }
inline bool IN_DEV_PROXY_ARP(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_PROXY_ARP); }
inline int IN_DEV_PROXY_ARP_PVLAN(const in_device *d) { return IN_DEV_CONF_GET(d, IPV4_DEVCONF_PROXY_ARP_PVLAN); }
inline bool IN_DEV_SHARED_MEDIA(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_SHARED_MEDIA); }
inline bool IN_DEV_TX_REDIRECTS(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_SEND_REDIRECTS); }
inline bool IN_DEV_SEC_REDIRECTS(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_SECURE_REDIRECTS); }
inline int IN_DEV_IDTAG(const in_device *d) { return IN_DEV_CONF_GET(d, IPV4_DEVCONF_TAG); }
inline int IN_DEV_MEDIUM_ID(const in_device *d) { return IN_DEV_CONF_GET(d, IPV4_DEVCONF_MEDIUM_ID); }
inline bool IN_DEV_PROMOTE_SECONDARIES(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_PROMOTE_SECONDARIES); }
inline bool IN_DEV_ROUTE_LOCALNET(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_ROUTE_LOCALNET); }
inline bool IN_DEV_RX_REDIRECTS(const in_device *d)
{
	return IN_DEV_FORWARD(d) ? IN_DEV_ANDCONF(d, IPV4_DEVCONF_ACCEPT_REDIRECTS)
				 : IN_DEV_ORCONF(d, IPV4_DEVCONF_ACCEPT_REDIRECTS);
}
inline bool IN_DEV_ARPFILTER(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_ARPFILTER); }
inline bool IN_DEV_ARP_ACCEPT(const in_device *d) { return IN_DEV_ORCONF(d, IPV4_DEVCONF_ARP_ACCEPT); }
inline int IN_DEV_ARP_ANNOUNCE(const in_device *d) { return IN_DEV_MAXCONF(d, IPV4_DEVCONF_ARP_ANNOUNCE); }
inline int IN_DEV_ARP_IGNORE(const in_device *d) { return IN_DEV_MAXCONF(d, IPV4_DEVCONF_ARP_IGNORE); }
inline int IN_DEV_ARP_NOTIFY(const in_device *d) { return IN_DEV_MAXCONF(d, IPV4_DEVCONF_ARP_NOTIFY); }

/* Address tests. */
inline bool inet_ifa_match(__be32 addr, const in_ifaddr *ifa) { return !((addr ^ ifa->ifa_address) & ifa->ifa_mask); }
/* Both in one subnet: equal masks, and either address in the other's. */
inline bool inet_ifa_same_subnet(const in_ifaddr *a, const in_ifaddr *b)
{
	return a->ifa_mask == b->ifa_mask && inet_ifa_match(a->ifa_address, b);
}
inline __be32 inet_make_mask(int logmask) { return logmask ? htonl(~((1u << (32 - logmask)) - 1)) : 0; }
inline int inet_mask_len(__be32 mask)
{
	u32 hmask = ntohl(mask);
	return hmask ? 32 - __builtin_ctz(hmask) : 0;
}

#define for_primary_ifa(in_dev) \
	for (in_ifaddr *ifa = (in_dev)->ifa_list; ifa && !(ifa->ifa_flags & IFA_F_SECONDARY); ifa = ifa->ifa_next)
#define for_ifa(in_dev) for (in_ifaddr *ifa = (in_dev)->ifa_list; ifa; ifa = ifa->ifa_next)

/* Queries. */
in_device *inetdev_by_index(net *ns, int ifindex);
net_device *__ip_dev_find(net *ns, __be32 addr, bool devref);
inline net_device *ip_dev_find(net *ns, __be32 addr) { return __ip_dev_find(ns, addr, true); }
__be32 inet_select_addr(const net_device *dev, __be32 dst, int scope);
__be32 inet_confirm_addr(in_device *in_dev, __be32 dst, __be32 local, int scope);
int inet_addr_onlink(in_device *in_dev, __be32 a, __be32 b);
in_ifaddr *inet_ifa_byprefix(in_device *in_dev, __be32 prefix, __be32 mask);

/* Address changes ([R]). */
int register_inetaddr_notifier(notifier_block *nb);
int unregister_inetaddr_notifier(notifier_block *nb);
in_ifaddr *inet_alloc_ifa();
/* 0, -EEXIST or -EINVAL; ifa is freed on failure. */
int __inet_insert_ifa(in_ifaddr *ifa, nlmsg_header *nlh, u32 portid);
int inet_insert_ifa(in_ifaddr *ifa);
void __inet_del_ifa(in_device *in_dev, in_ifaddr **ifap, int destroy, nlmsg_header *nlh, u32 portid);
void inet_del_ifa(in_device *in_dev, in_ifaddr **ifap, int destroy);
void set_ifa_lifetime(in_ifaddr *ifa, u32 valid_lft, u32 prefered_lft);
in_device *inetdev_init(net_device *dev);
void inet_free_ifa(in_ifaddr *ifa);

/* Configuration interfaces (address messages, sysctl directories). */
/* The address message of an event (RTM_NEWADDR, RTM_DELADDR) to the address group's listeners. */
void rtmsg_ifa(int event, in_ifaddr *ifa, nlmsg_header *nlh, u32 portid);
/* The device's "conf" directory under /proc/sys/net/ipv4. */
void devinet_sysctl_register(in_device *idev);
void devinet_sysctl_unregister(in_device *idev);
/* The interface address ioctls (SIOCGIFADDR ... SIOCSIFPFLAGS) with an ifreq at arg. */
int devinet_ioctl(net *ns, unsigned int cmd, void *arg);
/* Start-up of the configuration interfaces: per-namespace records, address requests, link attributes. */
void devinet_config_init();
/* The interface address ioctls (SIOCGIFADDR...) of the socket calls; arg is the user's ifreq. */
int devinet_ioctl(::net *ns, unsigned int cmd, void *arg);

/* Start-up, from route start-up. */
void devinet_init();
