/*
 * Route lookup, until it exists: a packet for a local address gets a
 * local input route on its device and every other lookup fails, as
 * no routing table holds anything to find.
 */
#include <net/inetdevice.h>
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
		return -ENETUNREACH;
	local_rt.rt_type = RTN_LOCAL;
	local_rt.rt_is_input = 1;
	local_rt.dst.dev = dev;
	skb->dst_ref = (unsigned long)&local_rt.dst | SKB_DST_NOREF;
	return 0;
}

rtable *ip_route_output_flow(::net *, ipv4_flow_key *, sock *) { return (rtable *)ERR_PTR(-ENETUNREACH); }
void ip_rt_put(rtable *) {}
void rt_cache_flush(::net *) {}
