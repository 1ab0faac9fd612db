/*
 * IPv4 routes: the input route of a received packet and the output route
 * of a flow, cached in the next hops of the route information that
 * found them and invalidated all at once by the namespace's route
 * generation, and the destination operations the network core and the
 * protocols call on them.
 */
#include "fib_lookup.h"
#include "route_internal.h"
#include <net/arp.h>
#include <net/icmp.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/xfrm.h>
#include <qarno/in.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <net/igmp.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/random.h>
#include <qarno/seq_file.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Finds or builds the route for a packet or flow, working inside an RCU read section while it
// consults the forwarding tables. Input lookups attach their result to the packet, while output
// lookups return a route or an error pointer and write the chosen addresses and device back into
// the flow key. A new route ends up either in a slot of its next hop, where later lookups reuse
// it, or on the uncached list, where a vanishing device can still be replaced. Reuse depends on
// the generation stamped at allocation still matching that of the namespace. ip_rt_init must run
// before the first allocation, because it creates the slab cache that both sets of destination
// operations use.
struct rt_cache_stat rt_cache_stat;

namespace {

constexpr int LOOPBACK_IFINDEX = 1;
constexpr u32 IP_MAX_MTU = 0xFFF0;
constexpr u8 IPTOS_RT_MASK = 0x1C;

inline void RT_CACHE_STAT_INC(unsigned rt_cache_stat::*field) { rt_cache_stat.*field += 1; }

/* Routes no cache holds, so that a disappearing device can be taken off them. */
list_head rt_uncached_list = LIST_HEAD_INIT(rt_uncached_list);

// Bottom halves stay off while the list is changed, because routes are also built while received
// packets are handled.
void rt_add_uncached_list(rtable *rt)
{
	local_bh_disable();
	list_add_tail(&rt->rt_uncached, &rt_uncached_list);
	local_bh_enable();
}

// The stamp is compared for equality, so a single step of the namespace counter expires the routes
// made before it without visiting them.
inline bool rt_is_expired(const rtable *rt) { return rt->rt_genid != rt_genid_ipv4(dev_net(rt->dst.dev)); }

// A null result tells the holder to drop the route and look it up again. The cookie argument is
// ignored, since the generation already carries the validity.
dst_cache_entry *ipv4_dst_check(dst_cache_entry *dst, u32)
{
	if (dst->obsolete == DST_OBSOLETE_KILL || rt_is_expired(dst_rtable(dst)))
		return nullptr;
	return dst;
}

// A nonzero metric wins unchanged. Otherwise 40 bytes for the IP and TCP headers come off the
// device MTU: 1500 gives 1460. The derived value is at least ip_rt_min_advmss and at most 65495.
unsigned int ipv4_default_advmss(const dst_cache_entry *dst)
{
	unsigned advmss = dst_metric_raw(dst, RTAX_ADVMSS);
	if (!advmss) {
		int mss = (int)dst->dev->mtu - 40;
		advmss = mss > ip_rt_min_advmss ? mss : ip_rt_min_advmss;
		if (advmss > 65535 - 40)
			advmss = 65535 - 40;
	}
	return advmss;
}

// Takes the first source that gives a value: the learned path MTU while it has not expired, then
// the route metric, then the device MTU. The result is finally held between IPV4_MIN_MTU and
// 65520.
unsigned int ipv4_mtu(const dst_cache_entry *dst)
{
	const rtable *rt = reinterpret_cast<const rtable *>(dst);
	unsigned mtu = rt->rt_pmtu;
	if (!mtu || time_after_eq(jiffies, rt->dst.expires))
		mtu = dst_metric_raw(dst, RTAX_MTU);
	if (!mtu) {
		mtu = dst->dev->mtu;
		// With the MTU metric locked and a gateway in use, the device MTU is not trusted for the
		// whole path: a 1500-byte device yields 576 here.
		if (dst_metric_locked(dst, RTAX_MTU) && rt->rt_uses_gateway && mtu > 576)
			mtu = 576;
	}
	if (mtu > IP_MAX_MTU)
		mtu = IP_MAX_MTU;
	/* A smaller path MTU leaves no room for a header and one fragment unit. */
	if (mtu < IPV4_MIN_MTU)
		mtu = IPV4_MIN_MTU;
	return mtu;
}

// Metrics of these routes are shared and read-only, so a request for a writable copy is reported
// as a bug and refused.
u32 *ipv4_cow_metrics(dst_cache_entry *, unsigned long)
{
	WARN_ON_AT(1, "net/ipv4/route.c", __LINE__);
	return nullptr;
}

void ipv4_dst_destroy(dst_cache_entry *dst)
{
	rtable *rt = dst_rtable(dst);
	// A null next means the list head was never set up, and a self-linked head means the route is
	// on no list. Unlinking is done just for a route that is really on the uncached list, which
	// would otherwise keep a pointer to freed memory.
	if (rt->rt_uncached.next && !list_empty(&rt->rt_uncached)) {
		local_bh_disable();
		list_del(&rt->rt_uncached);
		local_bh_enable();
	}
}

void ipv4_dst_ifdown(dst_cache_entry *, net_device *, int) {}

// Called when a holder suspects its route. If the route is obsolete, redirected or has an expiry,
// the caller's reference is released here and null is returned, so the caller must not release it
// again. Otherwise the reference stays with the caller.
dst_cache_entry *ipv4_negative_advice(dst_cache_entry *dst)
{
	rtable *rt = dst_rtable(dst);
	if (rt && (dst->obsolete > 0 || (rt->rt_flags & RTCF_REDIRECTED) || rt->dst.expires)) {
		ip_rt_put(rt);
		return nullptr;
	}
	return dst;
}

void ipv4_link_failure(skbuff *skb)
{
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0);
	rtable *rt = skb_rtable(skb);
	if (rt) {
		// Zero in expires means no expiry, so a jiffies value of 0 is stored as 1. The time is
		// moved earlier but not later, so a route already due sooner keeps its own deadline.
		unsigned long expires = jiffies ? jiffies : 1;
		if (!rt->dst.expires || time_before(expires, rt->dst.expires))
			rt->dst.expires = expires;
	}
}

// Picks the address to resolve on the link: the route's gateway if set, else the packet's
// destination, else the address passed in. A cached on-link route has no gateway because it serves
// many destinations, which is why the packet must supply the address. A failed creation is turned
// from an error pointer into null.
neighbour *ipv4_neigh_lookup(const dst_cache_entry *dst, skbuff *skb, const void *daddr)
{
	const rtable *rt = reinterpret_cast<const rtable *>(dst);
	__be32 key;
	if (rt->rt_gateway)
		key = rt->rt_gateway;
	else if (skb)
		key = ip_hdr(skb)->daddr;
	else
		memcpy(&key, daddr, sizeof(key));
	neighbour *n = __ipv4_neigh_lookup(dst->dev, key);
	if (n)
		return n;
	n = neigh_create(&arp_tbl, &key, dst->dev);
	return IS_ERR(n) ? nullptr : n;
}

// Stands as the output handler of routes for received packets that are not to be sent on. Reaching
// it is reported and the packet is freed, with 0 returned because the packet has been consumed.
int ip_rt_bug(skbuff *skb)
{
	WARN_ON_AT(1, "net/ipv4/route.c", __LINE__);
	kfree_skb(skb);
	return 0;
}

dst_cache_entry *ipv4_blackhole_dst_check(dst_cache_entry *, u32) { return nullptr; }

unsigned int ipv4_blackhole_mtu(const dst_cache_entry *dst)
{
	unsigned mtu = dst_metric_raw(dst, RTAX_MTU);
	return mtu ? mtu : dst->dev->mtu;
}

void ipv4_rt_blackhole_update_pmtu(dst_cache_entry *, sock *, skbuff *, u32) {}
void ipv4_rt_blackhole_redirect(dst_cache_entry *, sock *, skbuff *) {}
u32 *ipv4_rt_blackhole_cow_metrics(dst_cache_entry *, unsigned long) { return nullptr; }

// Operations for the discard routes made by ipv4_blackhole_route. The check fails unconditionally,
// so holders are pushed to a new lookup, and path MTU updates and redirects are ignored.
dst_ops ipv4_dst_blackhole_ops = {
	.family = (u16)AF_INET,
	.protocol = htons(ETH_P_IP),
	.check = ipv4_blackhole_dst_check,
	.default_advmss = ipv4_default_advmss,
	.mtu = ipv4_blackhole_mtu,
	.cow_metrics = ipv4_rt_blackhole_cow_metrics,
	.update_pmtu = ipv4_rt_blackhole_update_pmtu,
	.redirect = ipv4_rt_blackhole_redirect,
	.neigh_lookup = ipv4_neigh_lookup,
};


// Allocates a route with one reference for the caller and stamps it with the current generation.
// DST_OBSOLETE_FORCE_CHK makes holders run the check operation before reuse. A route that will not
// be cached gets DST_NOCACHE at once, and rt_set_nexthop relies on that flag to decide whether to
// try the slot. The input and output handlers are left for the caller to set.
rtable *rt_dst_alloc(net_device *dev, bool nopolicy, bool noxfrm, bool will_cache)
{
	unsigned short flags = (will_cache ? 0 : DST_HOST | DST_NOCACHE) | (nopolicy ? DST_NOPOLICY : 0) |
			       (noxfrm ? DST_NOXFRM : 0);
	rtable *rt = static_cast<rtable *>(dst_alloc(&ipv4_dst_ops, dev, 1, DST_OBSOLETE_FORCE_CHK, flags));
	if (!rt)
		return nullptr;
	rt->rt_genid = rt_genid_ipv4(dev_net(dev));
	rt->rt_flags = 0;
	rt->rt_type = 0;
	rt->rt_is_input = 0;
	rt->rt_uses_gateway = 0;
	rt->rt_iif = 0;
	rt->rt_gateway = 0;
	rt->rt_pmtu = 0;
	INIT_LIST_HEAD(&rt->rt_uncached);
	return rt;
}

/* A replaced cached route goes to the collector once readers are past it. */
void rt_free_rcu(rcu_callback *head) { __dst_free(container_of(head, dst_cache_entry, rcu_head)); }

} // namespace

void rt_free(rtable *rt) { call_rcu_sched(&rt->dst.rcu_head, rt_free_rcu); }

// Accepts null, so an empty slot can be passed directly. A route that was killed or handed to the
// collector no longer has the FORCE_CHK value and is refused, as is one from an older generation.
bool rt_cache_valid(const rtable *rt)
{
	return rt && rt->dst.obsolete == DST_OBSOLETE_FORCE_CHK && !rt_is_expired(rt);
}

namespace {

// Puts the route in the input or output slot of the next hop with one compare-and-exchange. If
// another CPU changed the slot meanwhile, false is returned and the caller must treat its route as
// uncached. The release order makes the filled-in route visible before its pointer, and a
// displaced route is freed after a grace period because readers may still use it.
bool rt_cache_route(fib_nh *nh, rtable *rt)
{
	rtable **p = rt_is_input_route(rt) ? &nh->nh_rth_input : nh->nh_pcpu_rth_output;
	rtable *orig = *p;
	if (__atomic_compare_exchange_n(p, &orig, rt, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
		if (orig)
			rt_free(orig);
		return true;
	}
	return false;
}

// Fills in gateway and metrics and finds the route a home. Handlers, flags and type must be set
// before the call, since a cached route can be picked up by others as soon as it is in its slot.
void rt_set_nexthop(rtable *rt, __be32 daddr, const fib_result *res, fib_nh_exception *fnhe, fib_info *fi)
{
	// Callers pass a null fi just for routes allocated as not cached, so DST_NOCACHE is already
	// set and the list is all that is left to do.
	if (!fi) {
		rt_add_uncached_list(rt);
		return;
	}
	fib_nh *nh = &FIB_RES_NH(*res);
	bool cached = false;
	// A gateway counts only if it is itself reachable on the link; otherwise the destination is
	// addressed directly.
	if (nh->nh_gw && nh->nh_scope == RT_SCOPE_LINK) {
		rt->rt_gateway = nh->nh_gw;
		rt->rt_uses_gateway = 1;
	}
	dst_init_metrics(&rt->dst, fi->fib_metrics, true);
	if (fnhe)
		cached = rt_bind_exception(rt, fnhe, daddr);
	else if (!(rt->dst.flags & DST_NOCACHE))
		cached = rt_cache_route(nh, rt);
	if (!cached) {
		rt->dst.flags |= DST_NOCACHE;
		if (!rt->rt_gateway)
			rt->rt_gateway = daddr;
		rt_add_uncached_list(rt);
	}
}

int ip_route_input_mc(skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev, int our)
{
	in_device *in_dev = __in_dev_get_rcu(dev);
	u32 itag = 0;
	if (!in_dev)
		return -EINVAL;
	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || skb->protocol != htons(ETH_P_IP))
		return -EINVAL;
	if (ipv4_is_loopback(saddr) && !IN_DEV_ROUTE_LOCALNET(in_dev))
		return -EINVAL;
	if (ipv4_is_zeronet(saddr)) {
		if (!ipv4_is_local_multicast(daddr))
			return -EINVAL;
	} else {
		int err = fib_validate_source(skb, saddr, 0, tos, 0, dev, in_dev, &itag);
		if (err < 0)
			return err;
	}
	rtable *rth = rt_dst_alloc(dev_net(dev)->loopback_dev, IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_NOPOLICY), false,
				   false);
	if (!rth)
		return -ENOBUFS;
	rth->dst.output = ip_rt_bug;
	rth->rt_flags = RTCF_MULTICAST;
	rth->rt_type = RTN_MULTICAST;
	rth->rt_is_input = 1;
	if (our) {
		rth->dst.input = ip_local_deliver;
		rth->rt_flags |= RTCF_LOCAL;
	}
	RT_CACHE_STAT_INC(&rt_cache_stat::in_slow_mc);
	skb_dst_set(skb, &rth->dst);
	return 0;
}

// Builds the forwarding route for a unicast packet that is not for this host. Returns 0 with the
// route on the packet, or a negative error with none attached.
int __mkroute_input(skbuff *skb, const fib_result *res, in_device *in_dev, __be32 daddr, __be32 saddr, u8 tos)
{
	in_device *out_dev = __in_dev_get_rcu(FIB_RES_DEV(*res));
	u32 itag = 0;
	unsigned flags = 0;
	if (!out_dev) {
		if (net_ratelimit())
			printk(KERN_CRIT "IPv4: Bug in ip_route_input_slow(). Please report.\n");
		return -EINVAL;
	}
	int err = fib_validate_source(skb, saddr, daddr, tos, FIB_RES_NH(*res).nh_oif, in_dev->dev, in_dev, &itag);
	if (err < 0) {
		RT_CACHE_STAT_INC(&rt_cache_stat::in_martian_src);
		return err;
	}
	// The slot is shared by the packets using this next hop, so a route goes there just when
	// nothing depends on the particular source. A nonzero itag or a redirect does depend on it and
	// rules caching out.
	bool do_cache = res->fi && !itag;
	// The packet would leave by the device it came in on and the source check returned a positive
	// value, so the sender could reach the next hop directly. The flag asks the forwarding path
	// for a redirect.
	if (out_dev == in_dev && err && IN_DEV_TX_REDIRECTS(out_dev) &&
	    (IN_DEV_SHARED_MEDIA(out_dev) || inet_addr_onlink(out_dev, saddr, FIB_RES_GW(*res)))) {
		flags |= RTCF_DOREDIRECT;
		do_cache = false;
	}
	// Non-IP callers such as proxy ARP ask whether to answer for an address. Answering on the
	// device the question came from is refused unless private-VLAN proxying is on.
	if (skb->protocol != htons(ETH_P_IP) && out_dev == in_dev && IN_DEV_PROXY_ARP_PVLAN(in_dev) == 0)
		return -EINVAL;
	if (do_cache) {
		rtable *rth = FIB_RES_NH(*res).nh_rth_input;
		if (rt_cache_valid(rth)) {
			// The cached route is attached without taking a reference, which keeps the common path
			// cheap; a packet that outlives the RCU section needs skb_dst_keep.
			skb_dst_set_noref(skb, &rth->dst);
			return 0;
		}
	}
	rtable *rth = rt_dst_alloc(out_dev->dev, IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_NOPOLICY),
				   IN_DEV_CONF_GET(out_dev, IPV4_DEVCONF_NOXFRM), do_cache);
	if (!rth)
		return -ENOBUFS;
	rth->rt_flags = flags;
	rth->rt_type = res->type;
	rth->rt_is_input = 1;
	rth->dst.input = ip_forward;
	rth->dst.output = ip_output;
	rt_set_nexthop(rth, daddr, res, nullptr, res->fi);
	skb_dst_set(skb, &rth->dst);
	return 0;
}

// Screens the addresses, looks up the destination, then branches to forwarding, local or broadcast
// delivery, or an error route. An unroutable packet still gets 0 and a route, whose input handler
// is ip_error; martian addresses get a negative error and no route.
int ip_route_input_slow(skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev, fib_result &res)
{
	in_device *in_dev = __in_dev_get_rcu(dev);
	::net *net = dev_net(dev);
	ipv4_flow_key fl4 = {};
	unsigned flags = 0;
	u32 itag = 0;
	int err = -EINVAL;
	bool do_cache;
	rtable *rth;

	if (!in_dev)
		return -EINVAL;
	// Some branches reach local_input without a lookup. A null fi there keeps them away from
	// FIB_RES_NH and the next-hop slot.
	res.fi = nullptr;
	res.table = nullptr;
	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr))
		goto martian_source;
	if (ipv4_is_lbcast(daddr) || (saddr == 0 && daddr == 0))
		goto brd_input;
	if (ipv4_is_zeronet(saddr))
		goto martian_source;
	if (ipv4_is_zeronet(daddr))
		goto martian_destination;
	if (ipv4_is_loopback(daddr)) {
		if (!IN_DEV_ROUTE_LOCALNET(in_dev))
			goto martian_destination;
	} else if (ipv4_is_loopback(saddr)) {
		if (!IN_DEV_ROUTE_LOCALNET(in_dev))
			goto martian_source;
	}

	fl4.iif = dev->ifindex;
	fl4.mark = skb->mark;
	fl4.tos = tos;
	fl4.scope = RT_SCOPE_UNIVERSE;
	fl4.daddr = daddr;
	fl4.saddr = saddr;
	err = fib_lookup(net, &fl4, &res);
	if (err)
		goto no_route;
	RT_CACHE_STAT_INC(&rt_cache_stat::in_slow_tot);

	if (res.type == RTN_BROADCAST)
		goto brd_input;
	if (res.type == RTN_LOCAL) {
		// The source check for a local destination is made against the loopback index, since the
		// packet goes no further than this host.
		err = fib_validate_source(skb, saddr, daddr, tos, LOOPBACK_IFINDEX, dev, in_dev, &itag);
		if (err < 0)
			goto martian_source_keep_err;
		goto local_input;
	}
	if (!IN_DEV_FORWARD(in_dev))
		goto no_route;
	if (res.type != RTN_UNICAST)
		goto martian_destination;
	return __mkroute_input(skb, &res, in_dev, daddr, saddr, tos);

brd_input:
	if (skb->protocol != htons(ETH_P_IP))
		return -EINVAL;
	if (!ipv4_is_zeronet(saddr)) {
		err = fib_validate_source(skb, saddr, 0, tos, 0, dev, in_dev, &itag);
		if (err < 0)
			goto martian_source_keep_err;
	}
	flags |= RTCF_BROADCAST;
	res.type = RTN_BROADCAST;
	RT_CACHE_STAT_INC(&rt_cache_stat::in_brd);

// Shared by local, broadcast and unreachable results, which differ in type, flags and handlers.
// The route hangs on the loopback device, and its output handler reports a bug because such a
// packet must not be sent.
local_input:
	do_cache = false;
	if (res.fi && !itag) {
		rth = FIB_RES_NH(res).nh_rth_input;
		if (rt_cache_valid(rth)) {
			skb_dst_set_noref(skb, &rth->dst);
			return 0;
		}
		do_cache = true;
	}
	rth = rt_dst_alloc(net->loopback_dev, IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_NOPOLICY), false, do_cache);
	if (!rth)
		return -ENOBUFS;
	rth->dst.input = ip_local_deliver;
	rth->dst.output = ip_rt_bug;
	rth->rt_flags = flags | RTCF_LOCAL;
	rth->rt_type = res.type;
	rth->rt_is_input = 1;
	// dst.error holds the positive code, so a lookup failure of -ENETUNREACH is stored as
	// ENETUNREACH. RTCF_LOCAL is taken off again because the packet is not for this host.
	if (res.type == RTN_UNREACHABLE) {
		rth->dst.input = ip_error;
		rth->dst.error = (s16)-err;
		rth->rt_flags &= ~RTCF_LOCAL;
	}
	// Losing the race for the slot leaves a valid route that no cache holds, so it is marked and
	// listed like one that was never meant for caching.
	if (do_cache && !rt_cache_route(&FIB_RES_NH(res), rth)) {
		rth->dst.flags |= DST_NOCACHE;
		rt_add_uncached_list(rth);
	}
	skb_dst_set(skb, &rth->dst);
	return 0;

no_route:
	RT_CACHE_STAT_INC(&rt_cache_stat::in_no_route);
	res.type = RTN_UNREACHABLE;
	/*
	 * The error route is no route of the next hop the lookup may have
	 * found: kept in its input slot it would turn away packets that
	 * device's neighbours may forward.
	 */
	res.fi = nullptr;
	if (err == -ESRCH)
		err = -ENETUNREACH;
	goto local_input;

martian_destination:
	RT_CACHE_STAT_INC(&rt_cache_stat::in_martian_dst);
	return -EINVAL;

martian_source:
	err = -EINVAL;
martian_source_keep_err:
	RT_CACHE_STAT_INC(&rt_cache_stat::in_martian_src);
	return err;
}

rtable *__mkroute_output(const fib_result *res, const ipv4_flow_key *fl4, int orig_oif, net_device *dev_out,
			 unsigned flags)
{
	fib_info *fi = res->fi;
	fib_nh_exception *fnhe = nullptr;
	in_device *in_dev = __in_dev_get_rcu(dev_out);
	u16 type = res->type;
	rtable *rth;

	if (!in_dev)
		return (rtable *)ERR_PTR(-EINVAL);
	if (!IN_DEV_ROUTE_LOCALNET(in_dev) && ipv4_is_loopback(fl4->saddr) && !(dev_out->flags & IFF_LOOPBACK))
		return (rtable *)ERR_PTR(-EINVAL);
	if (ipv4_is_lbcast(fl4->daddr))
		type = RTN_BROADCAST;
	else if (ipv4_is_multicast(fl4->daddr))
		type = RTN_MULTICAST;
	else if (ipv4_is_zeronet(fl4->daddr))
		return (rtable *)ERR_PTR(-EINVAL);
	if (dev_out->flags & IFF_LOOPBACK)
		flags |= RTCF_LOCAL;

	bool do_cache = true;
	if (type == RTN_BROADCAST) {
		flags |= RTCF_BROADCAST | RTCF_LOCAL;
		// Dropping fi means no gateway, no route metrics and no caching for a broadcast, which
		// goes straight onto the link.
		fi = nullptr;
	} else if (type == RTN_MULTICAST) {
		flags |= RTCF_MULTICAST;
		if (ip_check_mc_rcu(in_dev, fl4->daddr, fl4->saddr, fl4->proto))
			flags |= RTCF_LOCAL;
		/* A short prefix serves multicast without its gateway. */
		if (fi && res->prefixlen < 4)
			fi = nullptr;
	}
	do_cache &= fi != nullptr;
	if (do_cache) {
		// A per-destination exception has its own slot and takes priority over the shared one. A
		// flow with FLOWI_FLAG_KNOWN_NH and no on-link gateway needs its destination recorded in
		// rt_gateway, which a shared route cannot hold, so it gets a private route.
		fib_nh *nh = &FIB_RES_NH(*res);
		rtable **prth;
		fnhe = find_exception(nh, fl4->daddr);
		if (fnhe)
			prth = &fnhe->fnhe_rth;
		else if ((fl4->flags & FLOWI_FLAG_KNOWN_NH) && !(nh->nh_gw && nh->nh_scope == RT_SCOPE_LINK)) {
			do_cache = false;
			prth = nullptr;
		} else
			prth = nh->nh_pcpu_rth_output;
		if (prth) {
			rth = rcu_dereference(*prth);
			if (rt_cache_valid(rth)) {
				// The reference must be taken before the caller leaves the RCU section, after
				// which the slot's route could be freed.
				dst_hold(&rth->dst);
				return rth;
			}
		}
	}
	rth = rt_dst_alloc(dev_out, IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_NOPOLICY),
			   IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_NOXFRM), do_cache);
	if (!rth)
		return (rtable *)ERR_PTR(-ENOBUFS);
	rth->dst.output = ip_output;
	rth->rt_flags = flags;
	rth->rt_type = type;
	rth->rt_iif = orig_oif;
	RT_CACHE_STAT_INC(&rt_cache_stat::out_slow_tot);
	if (flags & RTCF_LOCAL)
		rth->dst.input = ip_local_deliver;
	// Broadcast or multicast that this host should also receive goes through ip_mc_output on a
	// real device. On loopback the plain output already brings the packet back.
	if ((flags & (RTCF_BROADCAST | RTCF_MULTICAST)) && (flags & RTCF_LOCAL) && !(dev_out->flags & IFF_LOOPBACK)) {
		rth->dst.output = ip_mc_output;
		RT_CACHE_STAT_INC(&rt_cache_stat::out_slow_mc);
	}
	rt_set_nexthop(rth, fl4->daddr, res, fnhe, fi);
	return rth;
}

} // namespace

int rt_genid_ipv4(::net *net) { return __atomic_load_n(&net->ipv4.rt_genid, __ATOMIC_RELAXED); }

// Existing routes stay in their slots and with their holders; they fail the next validity check
// and are then replaced by new lookups.
void rt_cache_flush(::net *net) { __atomic_add_fetch(&net->ipv4.rt_genid, 1, __ATOMIC_RELAXED); }

void ip_rt_multicast_event(in_device *idev) { rt_cache_flush(dev_net(idev->dev)); }

// Moves uncached routes from the device to the namespace's loopback device, exchanging the device
// reference, so that holders do not keep the old device alive. The loopback device itself is
// skipped since it is the replacement.
void rt_flush_dev(net_device *dev)
{
	::net *net = dev_net(dev);
	if (dev == net->loopback_dev)
		return;
	local_bh_disable();
	rtable *rt;
	list_for_each_entry (rt, &rt_uncached_list, rt_uncached) {
		if (rt->dst.dev != dev)
			continue;
		rt->dst.dev = net->loopback_dev;
		dev_hold(rt->dst.dev);
		dev_put(dev);
	}
	local_bh_enable();
}

void ip_rt_put(rtable *rt)
{
	if (rt)
		dst_release(&rt->dst);
}

// Hands the routes in the next hop's slots to the collector, which frees them once their last
// holder is gone. The slots are cleared so that a route is not handed over twice.
void fib_nh_release_routes(fib_nh *nh)
{
	free_nh_exceptions(nh);
	if (nh->nh_pcpu_rth_output) {
		if (rtable *rt = *nh->nh_pcpu_rth_output)
			__dst_free(&rt->dst);
		kfree(nh->nh_pcpu_rth_output);
		nh->nh_pcpu_rth_output = nullptr;
	}
	if (rtable *rt = nh->nh_rth_input) {
		__dst_free(&rt->dst);
		nh->nh_rth_input = nullptr;
	}
}

int ip_route_input_res(skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev, fib_result *res)
{
	tos &= IPTOS_RT_MASK;
	res->fi = nullptr;
	res->table = nullptr;
	rcu_read_lock();
	// Multicast is decided by group membership, not by the unicast tables. The inner res hides the
	// parameter, so the caller's lookup result keeps its null fi and table. A group this device
	// has not joined gives -EINVAL.
	if (ipv4_is_multicast(daddr)) {
		in_device *in_dev = __in_dev_get_rcu(dev);
		int res = -EINVAL;
		if (in_dev) {
			int our = ip_check_mc_rcu(in_dev, daddr, saddr, ip_hdr(skb)->protocol);
			if (our)
				res = ip_route_input_mc(skb, daddr, saddr, tos, dev, our);
		}
		rcu_read_unlock();
		return res;
	}
	int err = ip_route_input_slow(skb, daddr, saddr, tos, dev, *res);
	rcu_read_unlock();
	return err;
}

int ip_route_input_noref(skbuff *skb, __be32 daddr, __be32 saddr, u8 tos, net_device *dev)
{
	fib_result res;
	return ip_route_input_res(skb, daddr, saddr, tos, dev, &res);
}

int ip_route_input(skbuff *skb, __be32 dst, __be32 src, u8 tos, net_device *dev)
{
	int err = ip_route_input_noref(skb, dst, src, tos, dev);
	if (!err)
		skb_dst_keep(skb);
	return err;
}

// Resolves source, destination and device in the flow key, then calls __mkroute_output. The key is
// both input and output: callers can read the chosen saddr, daddr and oif from it afterwards.
// Errors come back as error pointers, not null.
rtable *ip_route_output_key_res(::net *net, ipv4_flow_key *fl4, fib_result *resp)
{
	net_device *dev_out = nullptr;
	u8 tos = fl4->tos & IPTOS_RT_MASK;
	unsigned flags = 0;
	fib_result &res = *resp;
	rtable *rth;
	int err;
	// Saved before oif is overwritten with the chosen device; the route records what the caller
	// asked for, where 0 means no device was given.
	int orig_oif = fl4->oif;

	res.fi = nullptr;
	res.table = nullptr;
	res.type = RTN_UNSPEC;
	res.prefixlen = 0;
	fl4->iif = LOOPBACK_IFINDEX;
	// RTO_ONLINK is a bit carried in tos, so it must be read before tos is replaced by its masked
	// value.
	fl4->scope = (fl4->tos & RTO_ONLINK) ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
	fl4->tos = tos;

	rcu_read_lock();
	if (fl4->saddr) {
		rth = (rtable *)ERR_PTR(-EINVAL);
		if (ipv4_is_multicast(fl4->saddr) || ipv4_is_lbcast(fl4->saddr) || ipv4_is_zeronet(fl4->saddr))
			goto out;
		// With no device given, the source address selects the device for a multicast or broadcast
		// flow, and the table lookup is skipped.
		if (fl4->oif == 0 && (ipv4_is_multicast(fl4->daddr) || ipv4_is_lbcast(fl4->daddr))) {
			dev_out = __ip_dev_find(net, fl4->saddr, false);
			if (!dev_out)
				goto out;
			fl4->oif = dev_out->ifindex;
			goto make_route;
		}
		// A given source must be an address of this host unless the flow carries
		// FLOWI_FLAG_ANYSRC. On failure rth still holds the -EINVAL set above.
		if (!(fl4->flags & FLOWI_FLAG_ANYSRC) && !__ip_dev_find(net, fl4->saddr, false))
			goto out;
	}
	if (fl4->oif) {
		dev_out = dev_get_by_index_rcu(net, fl4->oif);
		rth = (rtable *)ERR_PTR(-ENODEV);
		if (!dev_out)
			goto out;
		if (!(dev_out->flags & IFF_UP) || !__in_dev_get_rcu(dev_out)) {
			rth = (rtable *)ERR_PTR(-ENETUNREACH);
			goto out;
		}
		if (ipv4_is_local_multicast(fl4->daddr) || ipv4_is_lbcast(fl4->daddr)) {
			if (!fl4->saddr)
				fl4->saddr = inet_select_addr(dev_out, 0, RT_SCOPE_LINK);
			goto make_route;
		}
		if (!fl4->saddr) {
			if (ipv4_is_multicast(fl4->daddr))
				fl4->saddr = inet_select_addr(dev_out, 0, fl4->scope);
			else if (!fl4->daddr)
				fl4->saddr = inet_select_addr(dev_out, 0, RT_SCOPE_HOST);
		}
	}
	if (!fl4->daddr) {
		fl4->daddr = fl4->saddr;
		if (!fl4->daddr)
			fl4->daddr = fl4->saddr = htonl(0x7f000001);
		dev_out = net->loopback_dev;
		fl4->oif = LOOPBACK_IFINDEX;
		res.type = RTN_LOCAL;
		flags |= RTCF_LOCAL;
		goto make_route;
	}
	err = fib_lookup(net, fl4, &res);
	if (err) {
		res.fi = nullptr;
		res.table = nullptr;
		/*
		 * Only a lookup that found nothing may be taken for a link or read
		 * as unreachable; a rule that refuses the flow says how.
		 */
		bool nothing = err == -ESRCH || (err == -ENETUNREACH && !net->ipv4.fib_has_custom_rules);
		if (!nothing) {
			rth = (rtable *)ERR_PTR(err);
			goto out;
		}
		if (fl4->oif) {
			/* No route: take the destination to be on the link asked for. */
			if (!fl4->saddr)
				fl4->saddr = inet_select_addr(dev_out, 0, RT_SCOPE_LINK);
			res.type = RTN_UNICAST;
			goto make_route;
		}
		rth = (rtable *)ERR_PTR(-ENETUNREACH);
		goto out;
	}
	if (res.type == RTN_LOCAL) {
		if (!fl4->saddr)
			fl4->saddr = res.fi->fib_prefsrc ? res.fi->fib_prefsrc : fl4->daddr;
		dev_out = net->loopback_dev;
		fl4->oif = dev_out->ifindex;
		flags |= RTCF_LOCAL;
		goto make_route;
	}
	// Choosing among several default routes makes sense just when the match was a default route
	// and the caller has not fixed a device.
	if (!res.prefixlen && res.table->tb_num_default > 1 && res.type == RTN_UNICAST && !fl4->oif)
		fib_select_default(&res);
	if (!fl4->saddr)
		fl4->saddr = FIB_RES_PREFSRC(net, res);
	dev_out = FIB_RES_DEV(res);
	fl4->oif = dev_out->ifindex;

make_route:
	rth = __mkroute_output(&res, fl4, orig_oif, dev_out, flags);
out:
	rcu_read_unlock();
	return rth;
}

rtable *__ip_route_output_key(::net *net, ipv4_flow_key *fl4)
{
	fib_result res;
	return ip_route_output_key_res(net, fl4, &res);
}

// A flow without a protocol skips the IPsec policy lookup. Otherwise xfrm_lookup receives the
// route and its result is returned in place of it, so callers must use the returned pointer.
rtable *ip_route_output_flow(::net *net, ipv4_flow_key *flp, sock *sk)
{
	rtable *rt = __ip_route_output_key(net, flp);
	if (IS_ERR(rt) || !flp->proto)
		return rt;
	return dst_rtable(xfrm_lookup(net, &rt->dst, flp, sk, 0));
}

// Writes the four-byte address this host would use as source for the packet. An output route takes
// it from the header; an input route repeats the lookup with the packet's addresses and falls back
// to an address of the outgoing device. The final memcpy allows an unaligned target.
void ip_rt_get_source(u8 *addr, skbuff *skb, rtable *rt)
{
	__be32 src;
	if (rt_is_output_route(rt))
		src = ip_hdr(skb)->saddr;
	else {
		const iphdr *iph = ip_hdr(skb);
		ipv4_flow_key fl4 = {};
		fl4.daddr = iph->daddr;
		fl4.saddr = iph->saddr;
		fl4.tos = iph->tos & 0x1E;
		fl4.oif = rt->dst.dev->ifindex;
		fl4.iif = skb->dev->ifindex;
		fl4.mark = skb->mark;
		fib_result res;
		::net *net = dev_net(rt->dst.dev);
		rcu_read_lock();
		if (fib_lookup(net, &fl4, &res) == 0)
			src = FIB_RES_PREFSRC(net, res);
		else
			src = inet_select_addr(rt->dst.dev, rt_nexthop(rt, iph->daddr), RT_SCOPE_UNIVERSE);
		rcu_read_unlock();
	}
	memcpy(addr, &src, 4);
}

// Makes a copy of a route that discards its packets in both directions. The caller's reference on
// the original is released even when allocation fails, in which case -ENOMEM comes back as an
// error pointer.
dst_cache_entry *ipv4_blackhole_route(::net *net, dst_cache_entry *dst_orig)
{
	rtable *ort = dst_rtable(dst_orig);
	rtable *rt = static_cast<rtable *>(dst_alloc(&ipv4_dst_blackhole_ops, nullptr, 1, DST_OBSOLETE_NONE, 0));
	if (rt) {
		dst_cache_entry *n = &rt->dst;
		n->__use = 1;
		n->input = dst_discard;
		n->output = dst_discard;
		// The allocation was made without a device, so the copied pointer needs a reference of its
		// own.
		n->dev = ort->dst.dev;
		if (n->dev)
			dev_hold(n->dev);
		rt->rt_is_input = ort->rt_is_input;
		rt->rt_iif = ort->rt_iif;
		rt->rt_pmtu = ort->rt_pmtu;
		rt->rt_genid = rt_genid_ipv4(net);
		rt->rt_flags = ort->rt_flags;
		rt->rt_type = ort->rt_type;
		rt->rt_gateway = ort->rt_gateway;
		rt->rt_uses_gateway = ort->rt_uses_gateway;
		INIT_LIST_HEAD(&rt->rt_uncached);
		dst_init_metrics(n, dst_metrics_ptr(&ort->dst), true);
		/*
		 * No cache keeps it: dead from the start, it fails the check of a
		 * socket that holds it, which then looks up again once the keys
		 * are in place, and the collector frees it after its last holder.
		 */
		__dst_free(n);
	}
	dst_release(dst_orig);
	return rt ? &rt->dst : (dst_cache_entry *)ERR_PTR(-ENOMEM);
}

// The gc_thresh is the largest unsigned value, in keeping with the absence of a gc hook: cached
// routes are retired by replacement and generation, not by their number.
dst_ops ipv4_dst_ops = {
	.family = (u16)AF_INET,
	.protocol = htons(ETH_P_IP),
	.gc_thresh = ~0u,
	.check = ipv4_dst_check,
	.default_advmss = ipv4_default_advmss,
	.mtu = ipv4_mtu,
	.cow_metrics = ipv4_cow_metrics,
	.destroy = ipv4_dst_destroy,
	.ifdown = ipv4_dst_ifdown,
	.negative_advice = ipv4_negative_advice,
	.link_failure = ipv4_link_failure,
	.update_pmtu = ip_rt_update_pmtu,
	.redirect = ip_do_redirect,
	.local_out = __ip_local_out,
	.neigh_lookup = ipv4_neigh_lookup,
};

/* /proc/net/rt_cache lists nothing; /proc/net/stat/rt_cache the counters. */

namespace {

int rt_cache_seq_show(seq_file *seq, void *)
{
	// The title is padded to 127 characters, making a fixed line of 128 bytes with the newline.
	seq_printf(seq, "%-127s\n",
		   "Iface\tDestination\tGateway \tFlags\t\tRefCnt\tUse\tMetric\tSource\t\tMTU\tWindow\tIRTT\tTOS\tHHRef\tHHUptod\tSpecDst");
	return 0;
}

int rt_cpu_seq_show(seq_file *seq, void *)
{
	const struct rt_cache_stat &st = rt_cache_stat;
	seq_puts(seq, "entries  in_hit in_slow_tot in_slow_mc in_no_route in_brd in_martian_dst in_martian_src  out_hit "
		      "out_slow_tot out_slow_mc  gc_total gc_ignored gc_goal_miss gc_dst_overflow in_hlist_search "
		      "out_hlist_search\n");
	// One row of 17 hexadecimal columns, since there is a single set of counters. The argument
	// order must follow the titles printed above; the first column comes from the destination
	// operations, the rest from rt_cache_stat.
	seq_printf(seq,
		   "%08x  %08x %08x %08x %08x %08x %08x %08x  %08x %08x %08x %08x %08x %08x %08x %08x %08x \n",
		   (unsigned)ipv4_dst_ops.entries, st.in_hit, st.in_slow_tot, st.in_slow_mc, st.in_no_route, st.in_brd,
		   st.in_martian_dst, st.in_martian_src, st.out_hit, st.out_slow_tot, st.out_slow_mc, st.gc_total,
		   st.gc_ignored, st.gc_goal_miss, st.gc_dst_overflow, st.in_hlist_search, st.out_hlist_search);
	return 0;
}

int rt_cache_seq_open(inode *i, file *f) { return single_open_net(i, f, rt_cache_seq_show); }
int rt_cpu_seq_open(inode *i, file *f) { return single_open_net(i, f, rt_cpu_seq_show); }

const file_operations rt_cache_seq_fops = single_file_operations(rt_cache_seq_open);
const file_operations rt_cpu_seq_fops = single_file_operations(rt_cpu_seq_open);

int ip_rt_do_proc_init(::net *net)
{
	if (!proc_create("rt_cache", 0444, net->proc_net, &rt_cache_seq_fops))
		return -ENOMEM;
	if (!proc_create("rt_cache", 0444, net->proc_net_stat, &rt_cpu_seq_fops)) {
		// A failure must leave nothing behind, so the first entry is removed when the second
		// cannot be made.
		remove_proc_entry("rt_cache", net->proc_net);
		return -ENOMEM;
	}
	return 0;
}

void ip_rt_do_proc_exit(::net *net)
{
	remove_proc_entry("rt_cache", net->proc_net_stat);
	remove_proc_entry("rt_cache", net->proc_net);
}

pernet_operations ip_rt_proc_ops = {.init = ip_rt_do_proc_init, .exit = ip_rt_do_proc_exit};

int rt_genid_init(::net *net)
{
	net->ipv4.rt_genid = 0;
	get_random_bytes(&net->ipv4.dev_addr_genid, sizeof(net->ipv4.dev_addr_genid));
	return 0;
}

pernet_operations rt_genid_ops = {.init = rt_genid_init};

// The peer base is initialised before it is published in the namespace, so a reader of the pointer
// does not find a half-built tree.
int ipv4_inetpeer_init(::net *net)
{
	auto *bp = static_cast<inet_peer_base *>(kmalloc(sizeof(inet_peer_base), GFP_KERNEL));
	if (!bp)
		return -ENOMEM;
	inet_peer_base_init(bp);
	net->ipv4.peers = bp;
	return 0;
}

void ipv4_inetpeer_exit(::net *net)
{
	inet_peer_base *bp = net->ipv4.peers;
	// The pointer is cleared first so that new lookups cannot find the base, then the tree is
	// emptied, and the memory is freed last.
	net->ipv4.peers = nullptr;
	inetpeer_invalidate_tree(bp);
	kfree(bp);
}

pernet_operations ipv4_inetpeer_ops = {.init = ipv4_inetpeer_init, .exit = ipv4_inetpeer_exit};

} // namespace

int ip_rt_init()
{
	// SLAB_PANIC stops the boot if the cache cannot be made, so the result needs no test. The
	// blackhole operations share the cache because both kinds of route are rtable objects.
	ipv4_dst_ops.kmem_cachep =
		kmem_cache_create("ip_dst_cache", sizeof(rtable), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	ipv4_dst_blackhole_ops.kmem_cachep = ipv4_dst_ops.kmem_cachep;
	ipv4_dst_ops.entries = 0;
	ipv4_dst_blackhole_ops.entries = 0;
	ipv4_dst_ops.gc_thresh = ~0u;
	ip_rt_max_size = 0x7FFFFFFF;

	devinet_init();
	ip_fib_init();
	// Missing proc files cost just the statistics, so the failure is logged and start-up goes on.
	if (register_pernet_subsys(&ip_rt_proc_ops))
		printk(KERN_ERR "IPv4: Unable to create route proc files\n");
	xfrm_init();
	xfrm4_init();
	ip_rt_netlink_init();
	register_pernet_subsys(&sysctl_route_ops);
	register_pernet_subsys(&rt_genid_ops);
	register_pernet_subsys(&ipv4_inetpeer_ops);
	return 0;
}
