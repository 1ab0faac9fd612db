/*
 * Route lookup, until the routing tables exist: a packet for a local
 * address gets a local input route on its device, no other destination
 * has a route, and identifications come from one counter for all.
 * Route start-up starts the interface addresses.
 */
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <qarno/errno.h>

namespace {

/* The one local route, borrowed by every packet it is given to. */
constinit rtable local_rt = {};

} // namespace

int ip_route_input_noref(skbuff *skb, __be32 daddr, __be32, u8, net_device *dev)
{
	if (inet_addr_type(dev_net(dev), daddr) != RTN_LOCAL)
		return -EINVAL;
	local_rt.rt_type = RTN_LOCAL;
	local_rt.rt_is_input = 1;
	local_rt.dst.dev = dev;
	local_rt.dst.input = ip_local_deliver;
	skb->dst_ref = (unsigned long)&local_rt.dst | SKB_DST_NOREF;
	return 0;
}

rtable *ip_route_output_flow(::net *, ipv4_flow_key *, sock *) { return (rtable *)ERR_PTR(-ENETUNREACH); }
void ip_rt_put(rtable *) {}
void rt_cache_flush(::net *) {}

void __ip_select_ident(iphdr *iph, dst_cache_entry *, int more)
{
	static u16 next_id;
	iph->id = htons(next_id);
	next_id = (u16)(next_id + more + 1);
}

int ip_rt_init()
{
	devinet_init();
	return 0;
}
