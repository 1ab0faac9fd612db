/*
 * The IPv4 forwarding information base: routing tables (a level-compressed
 * trie each), the route information and next hops their routes share,
 * and the requests that add and remove routes.
 */
#pragma once

#include <net/flow.h>
#include <qarno/net.h>
#include <qarno/netlink.h>
#include <qarno/list.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>

struct net;
struct net_device;
struct in_device;
struct in_ifaddr;
struct nla_policy;
struct nlattr;
struct rtable;
struct skbuff;

/* Route types. */
enum : u8 {
	RTN_UNSPEC, RTN_UNICAST, RTN_LOCAL, RTN_BROADCAST, RTN_ANYCAST, RTN_MULTICAST,
	RTN_BLACKHOLE, RTN_UNREACHABLE, RTN_PROHIBIT, RTN_THROW, RTN_NAT, RTN_XRESOLVE,
};
constexpr int RTN_MAX = RTN_XRESOLVE;

/* Scopes: a smaller number reaches further. */
enum : u8 {
	RT_SCOPE_UNIVERSE = 0, RT_SCOPE_SITE = 200, RT_SCOPE_LINK = 253, RT_SCOPE_HOST = 254,
	RT_SCOPE_NOWHERE = 255,
};

/* Table ids. */
enum : u32 {
	RT_TABLE_UNSPEC = 0, RT_TABLE_COMPAT = 252, RT_TABLE_DEFAULT = 253, RT_TABLE_MAIN = 254,
	RT_TABLE_LOCAL = 255,
};

/* Who installed a route. */
enum : u8 { RTPROT_UNSPEC = 0, RTPROT_REDIRECT = 1, RTPROT_KERNEL = 2, RTPROT_BOOT = 3, RTPROT_STATIC = 4 };

/* Next-hop flags. */
constexpr unsigned RTNH_F_DEAD = 0x1, RTNH_F_PERVASIVE = 0x2, RTNH_F_ONLINK = 0x4;

/* Route metrics, numbered as route messages carry them. */
enum {
	RTAX_UNSPEC, RTAX_LOCK, RTAX_MTU, RTAX_WINDOW, RTAX_RTT, RTAX_RTTVAR, RTAX_SSTHRESH, RTAX_CWND,
	RTAX_ADVMSS, RTAX_REORDERING, RTAX_HOPLIMIT, RTAX_INITCWND, RTAX_FEATURES, RTAX_RTO_MIN,
	RTAX_INITRWND,
};
constexpr int RTAX_MAX = RTAX_INITRWND;

/* Route message types. */
constexpr int RTM_NEWROUTE = 24, RTM_DELROUTE = 25, RTM_GETROUTE = 26;

/* Who asked for a change, for its notification. */
struct nl_info {
	const nlmsg_header *nlh;
	::net *nl_net;
	u32 portid;
};

/* One route request, zeroed before it is filled. */
struct fib_config {
	u8 fc_dst_len;
	u8 fc_tos;
	u8 fc_protocol;
	u8 fc_scope;
	u8 fc_type;
	u32 fc_table;
	__be32 fc_dst;
	__be32 fc_gw;
	int fc_oif;
	u32 fc_flags;
	u32 fc_priority;
	__be32 fc_prefsrc;
	const nlattr *fc_mx;
	int fc_mx_len;
	const void *fc_mp;
	int fc_mp_len;
	u32 fc_flow;
	u32 fc_nlflags;
	nl_info fc_nlinfo;
};

struct fib_info;

/* What one destination learned: a path MTU, a redirected gateway. */
struct fib_nh_exception {
	fib_nh_exception *fnhe_next;
	__be32 fnhe_daddr;
	u32 fnhe_pmtu;
	__be32 fnhe_gw;
	unsigned long fnhe_expires;
	rtable *fnhe_rth;
	unsigned long fnhe_stamp;
};
static_assert(sizeof(fib_nh_exception) == 28);

constexpr int FNHE_HASH_SIZE = 2048;
constexpr int FNHE_RECLAIM_DEPTH = 5;

struct fnhe_hash_bucket {
	fib_nh_exception *chain;
};

struct fib_nh {
	net_device *nh_dev; /* a device reference while set */
	hlist_node nh_hash; /* on the device hash */
	fib_info *nh_parent;
	unsigned nh_flags;
	u8 nh_scope;
	int nh_oif;
	__be32 nh_gw;
	__be32 nh_saddr;
	int nh_saddr_genid;
	rtable **nh_pcpu_rth_output; /* one slot per processor */
	rtable *nh_rth_input;
	fnhe_hash_bucket *nh_exceptions; /* FNHE_HASH_SIZE chains, made on first use */
};

struct fib_info {
	hlist_node fib_hash;
	hlist_node fib_lhash; /* on the preferred-source hash when one is set */
	::net *fib_net;
	int fib_treeref; /* routes using it */
	int fib_clntref; /* lookups and cached results holding it; 1 for the tree */
	unsigned fib_flags;
	u8 fib_dead;
	u8 fib_protocol;
	u8 fib_scope;
	u8 fib_type;
	__be32 fib_prefsrc;
	u32 fib_priority;
	u32 *fib_metrics; /* RTAX_MAX values, or the shared zero defaults */
	int fib_nhs;
	rcu_callback rcu;
	::fib_nh fib_nh[1];
};

struct fib_alias;

/* One routing table. */
struct fib_table {
	hlist_node tb_hlist;
	u32 tb_id;
	int tb_default; /* the default route fib_select_default last chose; -1 none */
	int tb_num_default;
	void *tb_root; /* a trie node or null */
};

/* A lookup's answer. */
struct fib_result {
	u8 prefixlen;
	u8 nh_sel;
	u8 type;
	u8 scope;
	fib_info *fi;
	fib_table *table;
	list_head *fa_head;
};

/* Lookup flags. */
constexpr int FIB_LOOKUP_NOREF = 1;

/* The error and least scope of each route type. */
struct fib_prop {
	int error;
	u8 scope;
};
extern const fib_prop fib_props[RTN_MAX + 1];

inline fib_nh &FIB_RES_NH(const fib_result &res) { return res.fi->fib_nh[res.nh_sel]; }
inline net_device *FIB_RES_DEV(const fib_result &res) { return FIB_RES_NH(res).nh_dev; }
inline __be32 FIB_RES_GW(const fib_result &res) { return FIB_RES_NH(res).nh_gw; }
__be32 fib_info_update_nh_saddr(::net *net, fib_nh *nh);
/* The next hop's cached source, recomputed when the address generation moved on. */
__be32 FIB_RES_PREFSRC(::net *net, const fib_result &res);

/* The trie (fib_trie.cpp). */
fib_table *fib_trie_table(u32 id);
void fib_free_table(fib_table *tb);
int fib_table_lookup(fib_table *tb, const ipv4_flow_key *flp, fib_result *res, int fib_flags);
int fib_table_insert(fib_table *tb, fib_config *cfg);
int fib_table_delete(fib_table *tb, fib_config *cfg);
int fib_table_flush(fib_table *tb);
/* The table's routes into a dump, resuming at callback slots 2 to 5; the buffer length, or -1 when it is full. */
int fib_table_dump(fib_table *tb, skbuff *skb, netlink_callback *cb);
void fib_trie_init();
int fib_proc_init(::net *net);
void fib_proc_exit(::net *net);

/* Route information (fib_semantics.cpp). */
fib_info *fib_create_info(fib_config *cfg);
void fib_release_info(fib_info *fi);
void free_fib_info(fib_info *fi);
inline void fib_info_put(fib_info *fi)
{
	if (__atomic_sub_fetch(&fi->fib_clntref, 1, __ATOMIC_ACQ_REL) == 0)
		free_fib_info(fi);
}
int fib_nh_match(fib_config *cfg, fib_info *fi);
int fib_sync_down_dev(net_device *dev, int force);
int fib_sync_down_addr(::net *net, __be32 local);
int ip_fib_check_default(__be32 gw, net_device *dev);
void fib_select_default(fib_result *res);
/* The attribute rules of route messages. */
extern const nla_policy rtm_ipv4_policy[];
void rtmsg_fib(int event, __be32 key, fib_alias *fa, int dst_len, u32 tb_id, const nl_info *info,
	       unsigned nlm_flags);

/* The tables of a namespace (fib_frontend.cpp). */
fib_table *fib_new_table(::net *net, u32 id);
fib_table *fib_get_table(::net *net, u32 id);
int fib_lookup(::net *net, const ipv4_flow_key *flp, fib_result *res);
unsigned inet_addr_type(::net *net, __be32 addr);
unsigned inet_dev_addr_type(::net *net, const net_device *dev, __be32 addr);
int fib_validate_source(skbuff *skb, __be32 src, __be32 dst, u8 tos, int oif, net_device *dev,
			in_device *idev, u32 *itag);
__be32 fib_compute_spec_dst(skbuff *skb);

/* The route entry of the route ioctls. */
struct rtentry {
	u32 rt_pad1;
	sockaddr rt_dst;
	sockaddr rt_gateway;
	sockaddr rt_genmask;
	u16 rt_flags;
	s16 rt_pad2;
	u32 rt_pad3;
	u32 rt_pad4;
	s16 rt_metric;
	s16 rt_pad6;
	char *rt_dev;
	u32 rt_mtu;
	u32 rt_window;
	u16 rt_irtt;
	u16 rt_pad7;
};
static_assert(sizeof(rtentry) == 84 && __builtin_offsetof(rtentry, rt_flags) == 52 &&
	      __builtin_offsetof(rtentry, rt_metric) == 64 && __builtin_offsetof(rtentry, rt_dev) == 68 &&
	      __builtin_offsetof(rtentry, rt_irtt) == 80);

constexpr u16 RTF_UP = 0x1, RTF_GATEWAY = 0x2, RTF_HOST = 0x4, RTF_MTU = 0x40, RTF_WINDOW = 0x80,
	      RTF_IRTT = 0x100, RTF_REJECT = 0x200;

/* SIOCADDRT and SIOCDELRT with a user route entry. */
constexpr unsigned SIOCADDRT = 0x890B, SIOCDELRT = 0x890C;
int ip_rt_ioctl(::net *net, unsigned cmd, void *arg);
void fib_add_ifaddr(in_ifaddr *ifa);
void fib_del_ifaddr(in_ifaddr *ifa, in_ifaddr *iprim);
void ip_fib_init();
/* The lookup through policy rules, once a rule other than the defaults exists. */
int __fib_lookup(::net *net, const ipv4_flow_key *flp, fib_result *res);
/* The namespace's rules and the tables they name (local, main, default). */
int fib4_rules_init(::net *net);
void fib4_rules_exit(::net *net);
/* The namespace's address generation, compared by the next-hop source cache. */
int fib_dev_addr_genid(::net *net);
/* Set by policy rules once a rule other than the defaults exists. */
void fib_set_custom_rules(::net *net, bool on);
/* Calls fn for each table of the namespace, in hash order. */
void fib_for_each_table(::net *net, void (*fn)(fib_table *tb, void *arg), void *arg);
