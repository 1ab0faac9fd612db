/*
 * The routing tables of a namespace and what reaches them from outside:
 * the route ioctls, the address and device events that keep local,
 * broadcast and prefix routes in step with the interface addresses, and
 * the questions other parts ask: a lookup over the standard tables, the
 * type of an address, whether a received packet's source is acceptable.
 */
#include "fib_lookup.h"
#include <net/arp.h>
#include <net/netlink.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <qarno/in.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/if.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/net.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

// Must be a power of two, because chains are picked with id & (FIB_TABLE_HASHSZ - 1). The dump in
// fib_netlink.cpp walks the same array with its own constant, so the two must change together.
constexpr unsigned FIB_TABLE_HASHSZ = 256;

inline hlist_head *table_hash(::net *net) { return net->ipv4.fib_table_hash; }
inline fib_table *tb_of(hlist_node *n) { return container_of(n, fib_table, tb_hlist); }


} // namespace

int fib_dev_addr_genid(::net *net) { return __atomic_load_n(&net->ipv4.dev_addr_genid, __ATOMIC_RELAXED); }

// While this is on, fib_lookup hands lookups to the rules instead of trying the three standard
// tables itself.
void fib_set_custom_rules(::net *net, bool on) { net->ipv4.fib_has_custom_rules = on; }

// Finds a table, or returns null; id 0 stands for the main table. Ids that differ by a multiple of
// 256 share a chain (300 & 255 = 44, the chain of table 44), so the full id is compared. The
// caller must keep tables from being freed, by RCU or by rtnl_mutex.
fib_table *fib_get_table(::net *net, u32 id)
{
	if (id == 0)
		id = RT_TABLE_MAIN;
	hlist_head *hash = table_hash(net);
	for (hlist_node *n = rcu_dereference(hash[id & (FIB_TABLE_HASHSZ - 1)].first); n; n = rcu_dereference(n->next))
		if (tb_of(n)->tb_id == id)
			return tb_of(n);
	return nullptr;
}

// Returns the existing table or creates it, so callers need not check first; null means the
// allocation failed. The search and the insertion are not atomic together, so callers that may
// create tables have to be serialised.
fib_table *fib_new_table(::net *net, u32 id)
{
	if (id == 0)
		id = RT_TABLE_MAIN;
	fib_table *tb = fib_get_table(net, id);
	if (tb)
		return tb;
	tb = fib_trie_table(id);
	if (!tb)
		return nullptr;
	netns_ipv4 *rn = &net->ipv4;
	// The standard tables also get direct pointers, which spare fib_lookup the hash walk. Other
	// ids are reachable through the hash alone.
	switch (id) {
	case RT_TABLE_LOCAL: rn->fib_local = tb; break;
	case RT_TABLE_MAIN: rn->fib_main = tb; break;
	case RT_TABLE_DEFAULT: rn->fib_default = tb; break;
	}
	fib_hlist_add_head_rcu(&tb->tb_hlist, &rn->fib_table_hash[id & (FIB_TABLE_HASHSZ - 1)]);
	return tb;
}

// Calls fn on each table of the namespace. The link to the next table is read after fn returns, so
// fn must not free the table it is given; fib_net_exit runs its own loop for that reason.
void fib_for_each_table(::net *net, void (*fn)(fib_table *tb, void *arg), void *arg)
{
	hlist_head *hash = table_hash(net);
	for (unsigned h = 0; h < FIB_TABLE_HASHSZ; h++)
		for (hlist_node *n = rcu_dereference(hash[h].first); n; n = rcu_dereference(n->next))
			fn(tb_of(n), arg);
}

// Tries local, main and default in that order and stops at the first match, so an address of this
// host wins over any route in the main table. An error in one table merely moves on to the next.
// The result carries no reference on its route information, so callers must finish with it under
// RCU protection.
int fib_lookup(::net *net, const ipv4_flow_key *flp, fib_result *res)
{
	netns_ipv4 *rn = &net->ipv4;
	if (rn->fib_has_custom_rules)
		return __fib_lookup(net, flp, res);
	res->fi = nullptr;
	fib_table *const tables[] = {rn->fib_local, rn->fib_main, rn->fib_default};
	for (fib_table *tb : tables)
		if (tb && fib_table_lookup(tb, flp, res, FIB_LOOKUP_NOREF) == 0)
			return 0;
	return -ENETUNREACH;
}

namespace {

// Classifies an address by fixed ranges first and then by the local table. What the local table
// does not know is taken as unicast.
unsigned __inet_dev_addr_type(::net *net, const net_device *dev, __be32 addr)
{
	if (ipv4_is_zeronet(addr) || ipv4_is_lbcast(addr))
		return RTN_BROADCAST;
	if (ipv4_is_multicast(addr))
		return RTN_MULTICAST;
	fib_table *local = net->ipv4.fib_local;
	// Before the local table has been created no address can be recognised as local or unicast.
	if (!local)
		return RTN_BROADCAST;
	unsigned ret = RTN_UNICAST;
	ipv4_flow_key fl4 = {};
	fl4.daddr = addr;
	fib_result res;
	rcu_read_lock();
	if (!fib_table_lookup(local, &fl4, &res, FIB_LOOKUP_NOREF)) {
		if (!dev || dev == res.fi->fib_nh[0].nh_dev)
			ret = res.type;
	}
	rcu_read_unlock();
	return ret;
}

} // namespace

unsigned inet_addr_type(::net *net, __be32 addr) { return __inet_dev_addr_type(net, nullptr, addr); }
unsigned inet_dev_addr_type(::net *net, const net_device *dev, __be32 addr) { return __inet_dev_addr_type(net, dev, addr); }

// Checks a source by looking up the route back to it. A negative result rejects the packet; 0
// accepts it; 1 accepts it and says that the sender is reached directly, without a gateway.
int fib_validate_source(skbuff *skb, __be32 src, __be32 dst, u8 tos, int oif, net_device *dev, in_device *idev,
			u32 *itag)
{
	// Packets that came through IPsec skip the reverse path check.
	int rpf = skb->secpath ? 0 : IN_DEV_RPFILTER(idev);
	*itag = 0;
	// With no filter, the lookup is worth its cost only if the packet would leave by the device it
	// came in on and redirects may be sent, where the answer 1 matters.
	if (!rpf && (oif != dev->ifindex || !IN_DEV_TX_REDIRECTS(idev)))
		return 0;

	::net *net = dev_net(dev);
	ipv4_flow_key fl4 = {};
	fl4.oif = 0;
	fl4.iif = oif;
	// Source and destination are swapped: the question is how this host would reach the sender.
	fl4.daddr = src;
	fl4.saddr = dst;
	fl4.tos = tos;
	fl4.scope = RT_SCOPE_UNIVERSE;
	fl4.mark = IN_DEV_SRC_VMARK(idev) ? skb->mark : 0;

	fib_result res;
	bool no_addr = idev->ifa_list == nullptr;
	if (fib_lookup(net, &fl4, &res))
		goto last_resort;
	// A broadcast or multicast address cannot be a sender. One of this host's own addresses is
	// refused too, unless accept_local is set on the device.
	if (res.type != RTN_UNICAST && (res.type != RTN_LOCAL || !IN_DEV_ACCEPT_LOCAL(idev)))
		return -EINVAL;
	// The reverse route uses the arrival device, which satisfies even the strict filter. A next
	// hop of host scope has no gateway in between, giving 1.
	if (FIB_RES_DEV(res) == dev)
		return FIB_RES_NH(res).nh_scope >= RT_SCOPE_HOST;
	// A device without addresses has no prefix routes to compare with, so the result depends on
	// the filter setting alone.
	if (no_addr)
		goto last_resort;
	// Mode 1 is strict: a route through another device is not enough.
	if (rpf == 1)
		return -EXDEV;

	// The source is reachable, only by another device, so the packet is accepted either way. The
	// second lookup, bound to the arrival device, just finds out whether the sender is also
	// directly reachable there.
	fl4.oif = dev->ifindex;
	if (fib_lookup(net, &fl4, &res) == 0 && res.type == RTN_UNICAST)
		return FIB_RES_NH(res).nh_scope >= RT_SCOPE_HOST;
	return 0;

last_resort:
	return rpf ? -EXDEV : 0;
}

// Picks the local address to use when answering a received packet. A packet sent to one unicast
// address of this host gives that address; broadcast and multicast destinations cannot serve as a
// source, so the preferred source of the route back to the sender is used, or else an address of
// the device.
__be32 fib_compute_spec_dst(skbuff *skb)
{
	net_device *dev = skb->dev;
	rtable *rt = skb_rtable(skb);
	const iphdr *ip = ip_hdr(skb);
	// The equality requires the local flag with neither of the others, since a broadcast route can
	// be marked local as well.
	if ((rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST | RTCF_LOCAL)) == RTCF_LOCAL)
		return ip->daddr;

	in_device *in_dev = __in_dev_get_rcu(dev);
	::net *net = dev_net(dev);
	int scope = RT_SCOPE_UNIVERSE;
	if (!ipv4_is_zeronet(ip->saddr)) {
		ipv4_flow_key fl4 = {};
		fl4.daddr = ip->saddr;
		fl4.tos = ip->tos & 0x1E;
		fl4.scope = scope;
		fl4.iif = 1;
		fl4.mark = in_dev && IN_DEV_SRC_VMARK(in_dev) ? skb->mark : 0;
		fib_result res;
		if (!fib_lookup(net, &fl4, &res))
			return FIB_RES_PREFSRC(net, res);
	} else
		scope = RT_SCOPE_LINK;
	return inet_select_addr(dev, ip->saddr, scope);
}

/* Route changes that follow from interface addresses. */

namespace {

// Adds or deletes one kernel-owned route derived from an interface address. Prefix routes go to
// the main table; local and broadcast routes go to the local table. Results are not passed on, so
// callers cannot tell whether the table changed.
void fib_magic(int cmd, int type, __be32 dst, int dst_len, in_ifaddr *ifa)
{
	::net *net = dev_net(ifa->ifa_dev->dev);
	fib_config cfg = {};
	cfg.fc_protocol = RTPROT_KERNEL;
	cfg.fc_type = (u8)type;
	cfg.fc_dst = dst;
	cfg.fc_dst_len = (u8)dst_len;
	// The preferred source is the local address of the ifa passed in. Callers pass the primary, so
	// routes made for a secondary carry the primary's address, and deletion has to use the same
	// one to match.
	cfg.fc_prefsrc = ifa->ifa_local;
	cfg.fc_oif = ifa->ifa_dev->dev->ifindex;
	// Appending lets an equal destination from another address stand beside an existing route
	// instead of failing as a duplicate.
	cfg.fc_nlflags = NLM_F_CREATE | NLM_F_APPEND;
	cfg.fc_nlinfo.nl_net = net;
	fib_table *tb;
	if (type == RTN_UNICAST) {
		tb = fib_new_table(net, RT_TABLE_MAIN);
		cfg.fc_scope = RT_SCOPE_LINK;
	} else {
		tb = fib_new_table(net, RT_TABLE_LOCAL);
		cfg.fc_scope = type == RTN_LOCAL ? RT_SCOPE_HOST : RT_SCOPE_LINK;
	}
	if (!tb)
		return;
	cfg.fc_table = tb->tb_id;
	if (cmd == RTM_NEWROUTE)
		fib_table_insert(tb, &cfg);
	else
		fib_table_delete(tb, &cfg);
}

void flush_one(fib_table *tb, void *arg) { *static_cast<int *>(arg) += fib_table_flush(tb); }

// Removes dead routes from all tables and drops the route cache only if at least one was removed.
void fib_flush(::net *net)
{
	int flushed = 0;
	fib_for_each_table(net, flush_one, &flushed);
	if (flushed)
		rt_cache_flush(net);
}

// Stops IPv4 routing through a device. force is handed to fib_sync_down_dev: 0 when the device
// goes down, 1 when its last address is gone, 2 when it is unregistered. The cache is flushed even
// if no route died, because cached entries may still use the device.
void fib_disable_ip(net_device *dev, int force)
{
	if (fib_sync_down_dev(dev, force))
		fib_flush(dev_net(dev));
	rt_cache_flush(dev_net(dev));
	arp_ifdown(dev);
}

} // namespace

void fib_add_ifaddr(in_ifaddr *ifa)
{
	in_device *in_dev = ifa->ifa_dev;
	net_device *dev = in_dev->dev;
	in_ifaddr *prim = ifa;
	__be32 mask = ifa->ifa_mask, addr = ifa->ifa_local, prefix = ifa->ifa_address & mask;

	// A secondary shares the prefix route of its primary, so the primary must be found; without
	// one no route is added.
	if (ifa->ifa_flags & IFA_F_SECONDARY) {
		prim = inet_ifa_byprefix(in_dev, prefix, mask);
		if (!prim) {
			pr_warning("%s: bug: prim == NULL\n", "fib_add_ifaddr");
			return;
		}
	}
	fib_magic(RTM_NEWROUTE, RTN_LOCAL, addr, 32, prim);
	// On a device that is down only the local route is made. The NETDEV_UP event calls this again
	// for each address and adds the rest.
	if (!(dev->flags & IFF_UP))
		return;
	if (ifa->ifa_broadcast && ifa->ifa_broadcast != htonl(0xFFFFFFFF))
		fib_magic(RTM_NEWROUTE, RTN_BROADCAST, ifa->ifa_broadcast, 32, prim);
	if (!ipv4_is_zeronet(prefix) && !(ifa->ifa_flags & IFA_F_SECONDARY) &&
	    (prefix != addr || ifa->ifa_prefixlen < 32)) {
		fib_magic(RTM_NEWROUTE, dev->flags & IFF_LOOPBACK ? RTN_LOCAL : RTN_UNICAST, prefix,
			  ifa->ifa_prefixlen, prim);
		// In a /31 both addresses are hosts, and a /32 has just one, so neither has network or
		// broadcast addresses.
		if (ifa->ifa_prefixlen < 31) {
			fib_magic(RTM_NEWROUTE, RTN_BROADCAST, prefix, 32, prim);
			fib_magic(RTM_NEWROUTE, RTN_BROADCAST, prefix | ~mask, 32, prim);
		}
	}
}

// Removes the routes of a deleted address, except those that remaining addresses still call for.
// The walk over the list collects a bit for each route still needed, and only routes without their
// bit are deleted. iprim, which may be null, names a primary whose subnet is left out of that
// walk.
void fib_del_ifaddr(in_ifaddr *ifa, in_ifaddr *iprim)
{
	in_device *in_dev = ifa->ifa_dev;
	net_device *dev = in_dev->dev;
	in_ifaddr *prim = ifa, *ifa1;
	__be32 brd = ifa->ifa_address | ~ifa->ifa_mask;
	__be32 any = ifa->ifa_address & ifa->ifa_mask;
	constexpr unsigned LOCAL_OK = 1, BRD_OK = 2, BRD0_OK = 4, BRD1_OK = 8;
	unsigned ok = 0;
	int subnet = 0, gone = 1, same_prefsrc = 0;

	if (ifa->ifa_flags & IFA_F_SECONDARY) {
		prim = inet_ifa_byprefix(in_dev, any, ifa->ifa_mask);
		if (!prim) {
			pr_warning("%s: bug: prim == NULL\n", "fib_del_ifaddr");
			return;
		}
		if (iprim && iprim != prim) {
			pr_warning("%s: bug: iprim != prim\n", "fib_del_ifaddr");
			return;
		}
	} else if (!ipv4_is_zeronet(any) && (any != ifa->ifa_local || ifa->ifa_prefixlen < 32)) {
		// Only a primary owns the prefix route, under the same conditions by which fib_add_ifaddr
		// made it. subnet records this for the two broadcast routes further down.
		fib_magic(RTM_DELROUTE, dev->flags & IFF_LOOPBACK ? RTN_LOCAL : RTN_UNICAST, any, ifa->ifa_prefixlen,
			  prim);
		subnet = 1;
	}

	for (ifa1 = in_dev->ifa_list; ifa1; ifa1 = ifa1->ifa_next) {
		if (ifa1 == ifa) {
			/* Promotion keeps the address itself. */
			gone = 0;
			continue;
		}
		if (iprim && ifa1->ifa_mask == iprim->ifa_mask && inet_ifa_match(ifa1->ifa_address, iprim))
			continue;
		// Routes carry their primary's address as preferred source, so another address keeps a
		// route alive only if its primary has the same local address. A secondary of another
		// subnet counts only after such a primary has been seen, which relies on primaries
		// standing before secondaries in the list.
		if (ifa1->ifa_flags & IFA_F_SECONDARY) {
			if (ifa1->ifa_mask != prim->ifa_mask || !inet_ifa_match(ifa1->ifa_address, prim)) {
				if (!same_prefsrc)
					continue;
				in_ifaddr *p1 = inet_ifa_byprefix(in_dev, ifa1->ifa_address & ifa1->ifa_mask, ifa1->ifa_mask);
				if (!p1 || p1->ifa_local != prim->ifa_local)
					continue;
			}
		} else {
			if (prim->ifa_local != ifa1->ifa_local)
				continue;
			same_prefsrc = 1;
		}
		if (ifa->ifa_local == ifa1->ifa_local)
			ok |= LOCAL_OK;
		if (ifa->ifa_broadcast == ifa1->ifa_broadcast)
			ok |= BRD_OK;
		if (brd == ifa1->ifa_broadcast)
			ok |= BRD1_OK;
		if (any == ifa1->ifa_broadcast)
			ok |= BRD0_OK;
		// A primary with a real subnet also calls for its network and broadcast addresses, even if
		// its ifa_broadcast is unset or different. These can coincide with a route about to be
		// deleted.
		if (!(ifa1->ifa_flags & IFA_F_SECONDARY) && ifa1->ifa_prefixlen < 31) {
			__be32 brd1 = ifa1->ifa_address | ~ifa1->ifa_mask;
			__be32 any1 = ifa1->ifa_address & ifa1->ifa_mask;
			if (!ipv4_is_zeronet(any1)) {
				if (ifa->ifa_broadcast == brd1 || ifa->ifa_broadcast == any1)
					ok |= BRD_OK;
				if (brd == brd1 || brd == any1)
					ok |= BRD1_OK;
				if (any == brd1 || any == any1)
					ok |= BRD0_OK;
			}
		}
	}

	if (!(ok & BRD_OK))
		fib_magic(RTM_DELROUTE, RTN_BROADCAST, ifa->ifa_broadcast, 32, prim);
	if (subnet && ifa->ifa_prefixlen < 31) {
		if (!(ok & BRD1_OK))
			fib_magic(RTM_DELROUTE, RTN_BROADCAST, brd, 32, prim);
		if (!(ok & BRD0_OK))
			fib_magic(RTM_DELROUTE, RTN_BROADCAST, any, 32, prim);
	}
	if (!(ok & LOCAL_OK)) {
		fib_magic(RTM_DELROUTE, RTN_LOCAL, ifa->ifa_local, 32, prim);
		// Routes elsewhere may still name the address as preferred source. They die only if it has
		// left this device's list and no other device holds it as local.
		if (gone && inet_addr_type(dev_net(dev), ifa->ifa_local) != RTN_LOCAL) {
			if (fib_sync_down_addr(dev_net(dev), ifa->ifa_local))
				fib_flush(dev_net(dev));
		}
	}
}

namespace {

// Lets holders of an earlier number notice that addresses or devices changed. The relaxed order
// covers the counter itself and publishes no other data.
void bump_genid(::net *net) { __atomic_add_fetch(&net->ipv4.dev_addr_genid, 1, __ATOMIC_RELAXED); }

int fib_inetaddr_event(notifier_block *, unsigned long event, void *ptr)
{
	in_ifaddr *ifa = static_cast<in_ifaddr *>(ptr);
	net_device *dev = ifa->ifa_dev->dev;
	::net *net = dev_net(dev);
	switch (event) {
	case NETDEV_UP_ADDR:
		fib_add_ifaddr(ifa);
		bump_genid(net);
		rt_cache_flush(net);
		break;
	case NETDEV_DOWN_ADDR:
		fib_del_ifaddr(ifa, nullptr);
		bump_genid(net);
		// With the last address gone the device has no IPv4 use left, and fib_disable_ip includes
		// the cache flush.
		if (!ifa->ifa_dev->ifa_list)
			fib_disable_ip(dev, 1);
		else
			rt_cache_flush(net);
		break;
	}
	return NOTIFY_DONE;
}

int fib_netdev_event(notifier_block *, unsigned long event, void *ptr)
{
	net_device *dev = static_cast<net_device *>(ptr);
	// Handled before the in_device lookup, so cleanup also runs for a device whose IPv4 state is
	// already gone.
	if (event == NETDEV_UNREGISTER) {
		fib_disable_ip(dev, 2);
		rt_flush_dev(dev);
		return NOTIFY_DONE;
	}
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return NOTIFY_DONE;
	switch (event) {
	case NETDEV_UP:
		for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next)
			fib_add_ifaddr(ifa);
		bump_genid(dev_net(dev));
		rt_cache_flush(dev_net(dev));
		break;
	case NETDEV_DOWN:
		fib_disable_ip(dev, 0);
		break;
	case NETDEV_CHANGEMTU:
	case NETDEV_CHANGE:
		rt_cache_flush(dev_net(dev));
		break;
	}
	return NOTIFY_DONE;
}

notifier_block fib_inetaddr_notifier = {.notifier_call = fib_inetaddr_event};
notifier_block fib_netdev_notifier = {.notifier_call = fib_netdev_event};


// In a sockaddr_in the address follows the two-byte port, at offset 2 of sa_data. memcpy avoids
// any assumption about alignment.
inline __be32 sk_addr(const sockaddr *sa)
{
	__be32 a;
	memcpy(&a, sa->sa_data + 2, 4);
	return a;
}

/* A mask must be contiguous (its inverse plus one shares no bit with its inverse) and cover the address. */
bool bad_mask(__be32 mask, __be32 addr)
{
	if (addr & ~mask)
		return true;
	u32 inv = ~ntohl(mask);
	return (inv & (inv + 1)) != 0;
}

// Writes one metric as a netlink attribute, a 4-byte header and a 4-byte value, and moves p past
// it. Eight bytes are already aligned, so the next one can follow directly.
void put_metric(u8 *&p, u16 type, u32 value)
{
	nlattr nla = {.nla_len = 8, .nla_type = type};
	memcpy(p, &nla, 4);
	memcpy(p + 4, &value, 4);
	p += 8;
}

// Translates the ioctl's route into the form netlink requests use, so both end in the same table
// functions. mx needs room for three metrics of 8 bytes and must live as long as cfg, which points
// into it. The caller holds rtnl_mutex for the device and address lookups.
int rtentry_to_fib_config(::net *net, int cmd, rtentry *rt, fib_config *cfg, u8 *mx)
{
	memset(cfg, 0, sizeof(*cfg));
	cfg->fc_nlinfo.nl_net = net;
	if (rt->rt_dst.sa_family != AF_INET)
		return -EAFNOSUPPORT;

	__be32 addr = sk_addr(&rt->rt_dst);
	int plen = 32;
	if (!(rt->rt_flags & RTF_HOST)) {
		__be32 mask = sk_addr(&rt->rt_genmask);
		if (rt->rt_genmask.sa_family != AF_INET) {
			// An unset family is tolerated if the mask is zero as well, which gives prefix length
			// 0, a default route.
			if (mask || rt->rt_genmask.sa_family)
				return -EAFNOSUPPORT;
		}
		if (bad_mask(mask, addr))
			return -EINVAL;
		plen = inet_mask_len(mask);
	}
	cfg->fc_dst_len = (u8)plen;
	cfg->fc_dst = addr;
	if (cmd != SIOCDELRT) {
		cfg->fc_nlflags = NLM_F_CREATE;
		cfg->fc_protocol = RTPROT_BOOT;
	}
	// The ioctl's metric is one higher than the priority, so 1 means priority 0, and 0 means that
	// none was given.
	if (rt->rt_metric)
		cfg->fc_priority = rt->rt_metric - 1;

	// A reject route drops traffic, so the device, gateway and metrics are not looked at.
	if (rt->rt_flags & RTF_REJECT) {
		cfg->fc_scope = RT_SCOPE_HOST;
		cfg->fc_type = RTN_UNREACHABLE;
		return 0;
	}
	// Stands for a scope not yet decided. A usable gateway raises it below, and an add that still
	// has it at the end gets link scope.
	cfg->fc_scope = RT_SCOPE_NOWHERE;
	cfg->fc_type = RTN_UNICAST;

	if (rt->rt_dev) {
		char devname[IFNAMSIZ];
		memset(devname, 0, sizeof(devname));
		if (user_string_copy(devname, rt->rt_dev, IFNAMSIZ - 1) < 0)
			return -EFAULT;
		devname[IFNAMSIZ - 1] = 0;
		// A name such as "eth0:1" is an address label. It is cut at the colon to find the device,
		// then restored to find the address with that label, whose local address becomes the
		// preferred source.
		char *colon = strchr(devname, ':');
		if (colon)
			*colon = 0;
		net_device *dev = __dev_get_by_name(net, devname);
		if (!dev)
			return -ENODEV;
		cfg->fc_oif = dev->ifindex;
		if (colon) {
			in_device *in_dev = __in_dev_get_rtnl(dev);
			if (!in_dev)
				return -ENODEV;
			*colon = ':';
			in_ifaddr *ifa;
			for (ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next)
				if (strcmp(ifa->ifa_label, devname) == 0)
					break;
			if (!ifa)
				return -ENODEV;
			cfg->fc_prefsrc = ifa->ifa_local;
		}
	}

	addr = sk_addr(&rt->rt_gateway);
	if (rt->rt_gateway.sa_family == AF_INET && addr) {
		cfg->fc_gw = addr;
		// The gateway must itself be a unicast address that is not ours for the route to reach
		// beyond the link.
		if ((rt->rt_flags & RTF_GATEWAY) && inet_addr_type(net, addr) == RTN_UNICAST)
			cfg->fc_scope = RT_SCOPE_UNIVERSE;
	}
	if (cmd == SIOCDELRT)
		return 0;
	if ((rt->rt_flags & RTF_GATEWAY) && !cfg->fc_gw)
		return -EINVAL;
	if (cfg->fc_scope == RT_SCOPE_NOWHERE)
		cfg->fc_scope = RT_SCOPE_LINK;

	if (rt->rt_flags & (RTF_MTU | RTF_WINDOW | RTF_IRTT)) {
		u8 *p = mx;
		// The MTU is turned into a maximum segment size by taking off 20 bytes each for the IP and
		// TCP headers: 1500 becomes 1460.
		if (rt->rt_flags & RTF_MTU)
			put_metric(p, RTAX_ADVMSS, rt->rt_mtu - 40);
		if (rt->rt_flags & RTF_WINDOW)
			put_metric(p, RTAX_WINDOW, rt->rt_window);
		if (rt->rt_flags & RTF_IRTT)
			put_metric(p, RTAX_RTT, rt->rt_irtt << 3);
		cfg->fc_mx = reinterpret_cast<const nlattr *>(mx);
		cfg->fc_mx_len = (int)(p - mx);
	}
	return 0;
}

} // namespace

int ip_rt_ioctl(::net *net, unsigned cmd, void *arg)
{
	if (cmd != SIOCADDRT && cmd != SIOCDELRT)
		return -EINVAL;
	if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	rtentry rt;
	if (user_read_block(&rt, arg, sizeof(rt)))
		return -EFAULT;

	// Held over the translation as well as the change, so the device found by name cannot go away
	// before the route is in place.
	rtnl_lock();
	fib_config cfg;
	// Three metrics of 8 bytes each, the most that the translation writes.
	u8 mx[24];
	int err = rtentry_to_fib_config(net, (int)cmd, &rt, &cfg, mx);
	if (err == 0) {
		if (cmd == SIOCDELRT) {
			// The translation leaves fc_table at 0, so both commands work on the main table.
			// Deleting does not create a missing table but reports -ESRCH.
			fib_table *tb = fib_get_table(net, cfg.fc_table);
			err = tb ? fib_table_delete(tb, &cfg) : -ESRCH;
		} else {
			fib_table *tb = fib_new_table(net, cfg.fc_table);
			err = tb ? fib_table_insert(tb, &cfg) : -ENOBUFS;
		}
	}
	rtnl_unlock();
	return err;
}

namespace {

int fib_net_init(::net *net)
{
	netns_ipv4 *rn = &net->ipv4;
	rn->fib_table_hash = static_cast<hlist_head *>(
		kmalloc(FIB_TABLE_HASHSZ * sizeof(hlist_head), GFP_KERNEL | __GFP_ZERO));
	if (!rn->fib_table_hash)
		return -ENOMEM;
	int err = fib4_rules_init(net);
	if (err < 0)
		goto fail;
	err = fib_netlink_net_init(net);
	if (err < 0)
		goto fail;
	err = fib_proc_init(net);
	if (err < 0)
		goto fail_nl;
	return 0;
fail_nl:
	fib_netlink_net_exit(net);
fail:
	kfree(rn->fib_table_hash);
	rn->fib_table_hash = nullptr;
	return err;
}

// The proc files and the netlink socket go first, so no new request through them can reach the
// tables while they are being freed.
void fib_net_exit(::net *net)
{
	fib_proc_exit(net);
	fib_netlink_net_exit(net);
	rtnl_lock();
	hlist_head *hash = table_hash(net);
	for (unsigned h = 0; h < FIB_TABLE_HASHSZ; h++) {
		hlist_node *n = hash[h].first;
		while (n) {
			// The next node is read before the table that contains the current one is freed.
			hlist_node *next = n->next;
			fib_table *tb = tb_of(n);
			hlist_del(n);
			fib_table_flush(tb);
			fib_free_table(tb);
			n = next;
		}
	}
	rtnl_unlock();
	kfree(hash);
}

pernet_operations fib_net_ops = {
	.init = fib_net_init,
	.exit = fib_net_exit,
};

} // namespace

// The notifiers come last because their handlers add routes, which needs the table hash that
// fib_net_init allocates.
void ip_fib_init()
{
	fib_netlink_init();
	fib_trie_init();
	register_pernet_subsys(&fib_net_ops);
	register_netdevice_notifier(&fib_netdev_notifier);
	register_inetaddr_notifier(&fib_inetaddr_notifier);
}
