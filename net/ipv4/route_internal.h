/* What the route lookups and the per-destination exceptions share. */
#pragma once

#include <net/route.h>

struct pernet_operations;

bool rt_cache_valid(const rtable *rt);
/* Hands a route no cache holds any more to the collector after a grace period. */
void rt_free(rtable *rt);

/* Per-destination exceptions of a next hop (route_exceptions.cpp). */
fib_nh_exception *find_exception(fib_nh *nh, __be32 daddr);
/* Binds a new route to the exception of its destination: whether it took the slot. */
bool rt_bind_exception(rtable *rt, fib_nh_exception *fnhe, __be32 daddr);
void free_nh_exceptions(fib_nh *nh);

void ip_rt_update_pmtu(dst_cache_entry *dst, sock *sk, skbuff *skb, u32 mtu);
void ip_do_redirect(dst_cache_entry *dst, sock *sk, skbuff *skb);

/* Tos bit 0 of a flow key: the destination must be directly reachable. */
constexpr u8 RTO_ONLINK = 0x01;

extern int ip_rt_max_size;
extern pernet_operations sysctl_route_ops;
