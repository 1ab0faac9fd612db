/*
 * IPv4 routes: the destination entry every IPv4 packet travels on, the
 * lookups that make them for received packets and for flows, their
 * caching in next hops, and what a destination learns later (path MTU,
 * redirects).
 */
#pragma once

#include <net/dst.h>
#include <net/flow.h>
#include <net/ip_fib.h>
#include <qarno/list.h>
#include <qarno/types.h>

struct iphdr;
struct netlink_callback;
struct sock;

/* Route flags. */
constexpr u32 RTCF_NOTIFY = 0x00010000;
constexpr u32 RTCF_REDIRECTED = 0x00040000;
constexpr u32 RTCF_DOREDIRECT = 0x01000000;
constexpr u32 RTCF_BROADCAST = 0x10000000;
constexpr u32 RTCF_MULTICAST = 0x20000000;
constexpr u32 RTCF_LOCAL = 0x80000000;

/* Route-message flags of cached routes. */
constexpr u32 RTM_F_NOTIFY = 0x100, RTM_F_CLONED = 0x200;

/* Validity state of a route that must never be used again. */
constexpr s16 DST_OBSOLETE_KILL = -2;

struct rtable {
	dst_cache_entry dst;
	int rt_genid;
	u32 rt_flags;
	u16 rt_type;
	u8 rt_is_input;
	u8 rt_uses_gateway;
	int rt_iif;
	__be32 rt_gateway; /* 0: the packet's own destination */
	u32 rt_pmtu;	   /* 0: none; valid until dst.expires */
	list_head rt_uncached;
};

inline rtable *dst_rtable(dst_cache_entry *dst) { return reinterpret_cast<rtable *>(dst); }
inline rtable *skb_rtable(const skbuff *skb) { return dst_rtable(skb_dst(skb)); }
inline bool rt_is_input_route(const rtable *rt) { return rt->rt_is_input != 0; }
inline bool rt_is_output_route(const rtable *rt) { return rt->rt_is_input == 0; }
inline __be32 rt_nexthop(const rtable *rt, __be32 daddr) { return rt->rt_gateway ? rt->rt_gateway : daddr; }

/* Route statistics of /proc/net/stat/rt_cache, in its order. */
struct rt_cache_stat {
	unsigned in_hit, in_slow_tot, in_slow_mc, in_no_route, in_brd, in_martian_dst, in_martian_src;
	unsigned out_hit, out_slow_tot, out_slow_mc;
	unsigned gc_total, gc_ignored, gc_goal_miss, gc_dst_overflow, in_hlist_search, out_hlist_search;
};
extern rt_cache_stat rt_cache_stat;

extern dst_ops ipv4_dst_ops;

/* Lookups (route.cpp). */
int ip_route_input_noref(skbuff *skb, __be32 dst, __be32 src, u8 tos, net_device *dev);
/* The same with a reference of its own on the route. */
int ip_route_input(skbuff *skb, __be32 dst, __be32 src, u8 tos, net_device *dev);
/* ip_route_input_noref, with the FIB result the route came from (its table null when no table answered). */
int ip_route_input_res(skbuff *skb, __be32 dst, __be32 src, u8 tos, net_device *dev, fib_result *res);
/* A route with a reference, or an error pointer; fills in the key's choices. */
rtable *__ip_route_output_key(::net *net, ipv4_flow_key *flp);
/* The same, with the FIB result the route came from (its table null when no table answered). */
rtable *ip_route_output_key_res(::net *net, ipv4_flow_key *flp, fib_result *res);
rtable *ip_route_output_flow(::net *net, ipv4_flow_key *flp, sock *sk);
inline rtable *ip_route_output_key(::net *net, ipv4_flow_key *flp) { return ip_route_output_flow(net, flp, nullptr); }
void ip_rt_put(rtable *rt);
void rt_cache_flush(::net *net);
/* The dump of cached routes: routes are cached in next hops, so it lists none. */
int ip_rt_dump(skbuff *skb, netlink_callback *cb);
void rt_flush_dev(net_device *dev);
void ip_rt_multicast_event(in_device *idev);
void ip_rt_get_source(u8 *addr, skbuff *skb, rtable *rt);
dst_cache_entry *ipv4_blackhole_route(::net *net, dst_cache_entry *dst_orig);
/* The namespace's route generation. */
int rt_genid_ipv4(::net *net);
int ip_rt_init();
/* RTM_GETROUTE for one destination (route_netlink.cpp). */
void ip_rt_netlink_init();
/* The route tunables of net/ipv4/route, registered by the family's start-up. */
void ip_static_sysctl_init();

/* Path MTU, redirects, route errors, identification (route_exceptions.cpp). */
void update_or_create_fnhe(fib_nh *nh, __be32 daddr, __be32 gw, u32 pmtu, unsigned long expires);
void ipv4_update_pmtu(skbuff *skb, ::net *net, u32 mtu, int oif, u32 mark, u8 protocol, int flow_flags);
void ipv4_sk_update_pmtu(skbuff *skb, sock *sk, u32 mtu);
void ipv4_redirect(skbuff *skb, ::net *net, int oif, u32 mark, u8 protocol, int flow_flags);
void ipv4_sk_redirect(skbuff *skb, sock *sk);
void ip_rt_send_redirect(skbuff *skb);
int ip_error(skbuff *skb);
void __ip_select_ident(iphdr *iph, dst_cache_entry *dst, int more);

/* Route tunables (net/ipv4/route). */
extern int ip_rt_min_pmtu;
extern int ip_rt_mtu_expires;
extern int ip_rt_min_advmss;
extern int ip_rt_redirect_number, ip_rt_redirect_load, ip_rt_redirect_silence;
extern int ip_rt_error_cost, ip_rt_error_burst;
/* The least MTU an IPv4 route ever takes: a header and one 8-byte fragment unit fit with room. */
constexpr u32 IPV4_MIN_MTU = 68;
