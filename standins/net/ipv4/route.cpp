/*
 * Route lookup, until the routing tables exist: no destination has a
 * route, and identifications come from one counter for all.
 */
#include <net/ip.h>
#include <net/route.h>
#include <qarno/errno.h>

int ip_route_input_noref(skbuff *, __be32, __be32, u8, net_device *) { return -EINVAL; }

rtable *ip_route_output_flow(::net *, ipv4_flow_key *, sock *) { return (rtable *)ERR_PTR(-ENETUNREACH); }

void __ip_select_ident(iphdr *iph, dst_cache_entry *, int more)
{
	static u16 next_id;
	iph->id = htons(next_id);
	next_id = (u16)(next_id + more + 1);
}

int ip_rt_init() { return 0; }
