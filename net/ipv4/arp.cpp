/*
 * ARP: the protocol half of IPv4's neighbours. arp_tbl's constructor
 * picks for each entry how its packets go out (no resolution on devices
 * without addresses, multicast and broadcast computed, the rest
 * resolved); arp_solicit sends the requests the state machine asks for;
 * arp_process answers requests for local and proxied addresses and
 * learns from what it hears; the ioctls and /proc/net/arp show and set
 * entries by hand.
 */
#include <net/arp.h>

#include <net/dst.h>
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <qarno/in.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/if_ether.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/netfilter.h>
#include <qarno/netif.h>
#include <qarno/notifier.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/rtnetlink.h>
#include <qarno/seq_file.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

constexpr unsigned short ARPHRD_NETROM = 0, ARPHRD_AX25 = 3, ARPHRD_IEEE802 = 6,
			 ARPHRD_DLCI = 15, ARPHRD_INFINIBAND = 32, ARPHRD_FDDI = 774, ARPHRD_IPGRE = 778;
constexpr u16 AX25_P_IP = 0x00CC;


u32 arp_hash(const void *pkey, const net_device *dev, const u32 *hash_rnd)
{
	u32 key;
	memcpy(&key, pkey, 4);
	return arp_hashfn(key, dev, *hash_rnd);
}

int arp_constructor(neighbour *n);
void arp_solicit(neighbour *n, skbuff *skb);
void arp_error_report(neighbour *n, skbuff *skb);
void parp_redo(skbuff *skb);

constinit const neigh_ops arp_generic_ops = {
	.family = AF_INET,
	.solicit = arp_solicit,
	.error_report = arp_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

constinit const neigh_ops arp_hh_ops = {
	.family = AF_INET,
	.solicit = arp_solicit,
	.error_report = arp_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_resolve_output,
};

constinit const neigh_ops arp_direct_ops = {
	.family = AF_INET,
	.solicit = nullptr,
	.error_report = nullptr,
	.output = neigh_direct_output,
	.connected_output = neigh_direct_output,
};

} // namespace

constinit neigh_table arp_tbl = {
	.next = nullptr,
	.family = AF_INET,
	.entry_size = 0,
	.key_len = 4,
	.hash = arp_hash,
	.constructor = arp_constructor,
	.pconstructor = nullptr,
	.pdestructor = nullptr,
	.proxy_redo = parp_redo,
	.id = "arp_cache",
	.parms = {
		.dev = nullptr,
		.next = nullptr,
		.neigh_setup = nullptr,
		.neigh_cleanup = nullptr,
		.tbl = &arp_tbl,
		.sysctl_table = nullptr,
		.dead = 0,
		.refcnt = 0,
		.rcu_head = {},
		.base_reachable_time = 30 * HZ,
		.retrans_time = 1 * HZ,
		.gc_staletime = 60 * HZ,
		.reachable_time = 30 * HZ,
		.delay_probe_time = 5 * HZ,
		.queue_len_bytes = 64 * 1024,
		.ucast_probes = 3,
		.app_probes = 0,
		.mcast_probes = 3,
		.anycast_delay = 1 * HZ,
		.proxy_delay = (8 * HZ) / 10,
		.proxy_qlen = 64,
		.locktime = 1 * HZ,
	},
	.gc_interval = 30 * HZ,
	.gc_thresh1 = 128,
	.gc_thresh2 = 512,
	.gc_thresh3 = 1024,
	.last_flush = 0,
	.gc_work = {},
	.proxy_timer = {},
	.proxy_queue = {},
	.entries = 0,
	.last_rand = 0,
	.stats = {},
	.nht = nullptr,
	.phash_buckets = nullptr,
	.pde = nullptr,
};

neighbour *__ipv4_neigh_lookup_noref(net_device *dev, u32 key)
{
	neigh_hash_table *nht = rcu_dereference(arp_tbl.nht);
	u32 hash_val = arp_hashfn(key, dev, nht->hash_rnd[0]) >> (32 - nht->hash_shift);
	for (neighbour *n = rcu_dereference(nht->hash_buckets[hash_val]); n; n = rcu_dereference(n->next)) {
		u32 k;
		memcpy(&k, n->primary_key, 4);
		if (n->dev == dev && k == key)
			return n;
	}
	return nullptr;
}

neighbour *__ipv4_neigh_lookup(net_device *dev, u32 key)
{
	guard<bh_disabled> g;
	neighbour *n = __ipv4_neigh_lookup_noref(dev, key);
	if (n && !__atomic_load_n(&n->refcnt, __ATOMIC_RELAXED))
		return nullptr;
	if (n)
		neigh_hold(n);
	return n;
}

int arp_mc_map(__be32 addr, u8 *haddr, net_device *dev, int dir)
{
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802: {
		u32 a = ntohl(addr);
		haddr[0] = 0x01;
		haddr[1] = 0x00;
		haddr[2] = 0x5e;
		haddr[5] = (u8)(a & 0xFF);
		haddr[4] = (u8)((a >> 8) & 0xFF);
		haddr[3] = (u8)((a >> 16) & 0x7F);
		return 0;
	}
	case ARPHRD_INFINIBAND: {
		const u8 *b = dev->broadcast;
		const u8 *a = (const u8 *)&addr;
		static const u8 head[5] = { 0x00, 0xff, 0xff, 0xff, 0xff };
		memcpy(haddr, head, 5);
		haddr[5] = (u8)(0x10 | (b[5] & 0x0F));
		haddr[6] = 0x40;
		haddr[7] = 0x1b;
		haddr[8] = b[8];
		haddr[9] = b[9];
		memset(haddr + 10, 0, 6);
		haddr[16] = a[0] & 0x0F;
		haddr[17] = a[1];
		haddr[18] = a[2];
		haddr[19] = a[3];
		return 0;
	}
	case ARPHRD_IPGRE: {
		static const u8 zero[4] = {};
		if (memcmp(dev->broadcast, zero, 4))
			memcpy(haddr, dev->broadcast, 4);
		else
			memcpy(haddr, &addr, 4);
		return 0;
	}
	default:
		if (dir) {
			memcpy(haddr, dev->broadcast, dev->addr_len);
			return 0;
		}
	}
	return -EINVAL;
}

namespace {

int arp_constructor(neighbour *n)
{
	__be32 addr;
	memcpy(&addr, n->primary_key, 4);
	net_device *dev = n->dev;

	in_device *in_dev;
	{
		rcu_read_lock();
		in_dev = __in_dev_get_rcu(dev);
		if (!in_dev) {
			rcu_read_unlock();
			return -EINVAL;
		}
		n->type = (u8)inet_addr_type(dev_net(dev), addr);
		neigh_parms *parms = in_dev->arp_parms;
		neigh_parms_put(n->parms);
		n->parms = neigh_parms_clone(parms);
		rcu_read_unlock();
	}

	if (!dev->header_ops) {
		n->nud_state = NUD_NOARP;
		n->ops = &arp_direct_ops;
		n->output = neigh_direct_output;
		return 0;
	}
	if (n->type == RTN_MULTICAST) {
		n->nud_state = NUD_NOARP;
		arp_mc_map(addr, n->ha, dev, 1);
	} else if (dev->flags & (IFF_NOARP | IFF_LOOPBACK)) {
		n->nud_state = NUD_NOARP;
		memcpy(n->ha, dev->dev_addr, dev->addr_len);
	} else if (n->type == RTN_BROADCAST || (dev->flags & IFF_POINTOPOINT)) {
		n->nud_state = NUD_NOARP;
		memcpy(n->ha, dev->broadcast, dev->addr_len);
	}
	n->ops = dev->header_ops->cache ? &arp_hh_ops : &arp_generic_ops;
	n->output = (n->nud_state & NUD_VALID) ? n->ops->connected_output : n->ops->output;
	return 0;
}

void arp_error_report(neighbour *, skbuff *skb)
{
	dst_cache_entry *dst = skb_dst(skb);
	if (dst && dst->ops && dst->ops->link_failure)
		dst->ops->link_failure(skb);
	kfree_skb(skb);
}

void arp_solicit(neighbour *n, skbuff *skb)
{
	__be32 saddr = 0;
	u8 dst_ha[MAX_ADDR_LEN];
	const u8 *dst_hw = nullptr;
	net_device *dev = n->dev;
	__be32 target;
	memcpy(&target, n->primary_key, 4);
	int probes = __atomic_load_n(&n->probes, __ATOMIC_RELAXED);

	in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		return;

	__be32 skb_saddr = skb && skb->network_header ? ((const iphdr *)skb->network_header)->saddr : 0;

	switch (IN_DEV_ARP_ANNOUNCE(in_dev)) {
	default:
	case 0:
		if (skb && inet_addr_type(dev_net(dev), skb_saddr) == RTN_LOCAL)
			saddr = skb_saddr;
		break;
	case 1:
		if (!skb)
			break;
		saddr = skb_saddr;
		if (inet_addr_type(dev_net(dev), saddr) == RTN_LOCAL && inet_addr_onlink(in_dev, target, saddr))
			break;
		saddr = 0;
		break;
	case 2:
		break;
	}
	if (!saddr)
		saddr = inet_select_addr(dev, target, RT_SCOPE_LINK);

	probes -= n->parms->ucast_probes;
	if (probes < 0) {
		neigh_ha_snapshot(dst_ha, n, dev);
		dst_hw = dst_ha;
	} else {
		probes -= n->parms->app_probes;
		if (probes < 0)
			return;
	}
	arp_send(ARPOP_REQUEST, ETH_P_ARP, target, dev, saddr, dst_hw, dev->dev_addr, nullptr);
}

/* Non-zero: stay silent about tip. */
int arp_ignore(in_device *in_dev, __be32 sip, __be32 tip)
{
	int scope;
	switch (IN_DEV_ARP_IGNORE(in_dev)) {
	case 0:
		return 0;
	case 1:
		sip = 0;
		scope = RT_SCOPE_HOST;
		break;
	case 2:
		scope = RT_SCOPE_HOST;
		break;
	case 3:
		sip = 0;
		scope = RT_SCOPE_LINK;
		break;
	case 4:
	case 5:
	case 6:
	case 7:
		return 0;
	case 8:
		return 1;
	default:
		return 0;
	}
	return !inet_confirm_addr(in_dev, sip, tip, scope);
}

/* Non-zero: the answer would leave by another device (or there is no route back). */
int arp_filter(__be32 sip, __be32 tip, net_device *dev)
{
	net *ns = dev_net(dev);
	ipv4_flow_key fl4 = {};
	fl4.daddr = sip;
	fl4.saddr = tip;
	rtable *rt = ip_route_output_key(ns, &fl4);
	if (IS_ERR(rt))
		return 1;
	int flag = 0;
	if (rt->dst.dev != dev) {
		NET_INC_STATS(ns, ext_mib::ArpFilter);
		flag = 1;
	}
	ip_rt_put(rt);
	return flag;
}

/* Media test of proxying between two devices. */
bool arp_fwd_proxy(in_device *in_dev, net_device *dev, rtable *rt)
{
	if (rt->dst.dev == dev)
		return false;
	if (!IN_DEV_PROXY_ARP(in_dev))
		return false;
	int imi = IN_DEV_MEDIUM_ID(in_dev);
	if (imi == 0)
		return true;
	if (imi == -1)
		return false;
	in_device *out_dev = __in_dev_get_rcu(rt->dst.dev);
	int omi = out_dev ? IN_DEV_MEDIUM_ID(out_dev) : 0;
	return omi != imi && omi != -1;
}

bool arp_fwd_pvlan(in_device *in_dev, net_device *dev, rtable *rt, __be32 sip, __be32 tip)
{
	if (rt->dst.dev != dev)
		return false;
	if (sip == tip)
		return false;
	return IN_DEV_PROXY_ARP_PVLAN(in_dev);
}

bool arp_is_garp(__be32 sip, __be32 tip) { return sip == tip; }

int arp_process(skbuff *skb)
{
	net_device *dev = skb->dev;
	in_device *in_dev = __in_dev_get_rcu(dev);
	net *ns = dev_net(dev);
	neighbour *n;
	u16 dev_type = dev->type;
	int addr_type;

	if (!in_dev)
		goto out;

	{
		arphdr *arp = (arphdr *)skb->network_header;
		switch (dev_type) {
		default:
			if (arp->ar_pro != htons(ETH_P_IP) || htons(dev_type) != arp->ar_hrd)
				goto out;
			break;
		case ARPHRD_ETHER:
		case ARPHRD_FDDI:
		case ARPHRD_IEEE802:
			if ((arp->ar_hrd != htons(ARPHRD_ETHER) && arp->ar_hrd != htons(ARPHRD_IEEE802)) ||
			    arp->ar_pro != htons(ETH_P_IP))
				goto out;
			break;
		case ARPHRD_AX25:
			if (arp->ar_pro != htons(AX25_P_IP) || arp->ar_hrd != htons(ARPHRD_AX25))
				goto out;
			break;
		case ARPHRD_NETROM:
			if (arp->ar_pro != htons(AX25_P_IP) || arp->ar_hrd != htons(ARPHRD_NETROM))
				goto out;
			break;
		}

		if (arp->ar_op != htons(ARPOP_REPLY) && arp->ar_op != htons(ARPOP_REQUEST))
			goto out;

		u8 *arp_ptr = (u8 *)(arp + 1);
		u8 *sha = arp_ptr;
		arp_ptr += dev->addr_len;
		__be32 sip, tip;
		memcpy(&sip, arp_ptr, 4);
		arp_ptr += 4;
		arp_ptr += dev->addr_len; /* the target hardware address */
		memcpy(&tip, arp_ptr, 4);

		if (ipv4_is_multicast(tip) || (!IN_DEV_ROUTE_LOCALNET(in_dev) && ipv4_is_loopback(tip)))
			goto out;

		if (dev_type == ARPHRD_DLCI)
			sha = dev->broadcast;

		/* A duplicate-address probe: its sender has no address yet. */
		if (sip == 0) {
			if (arp->ar_op == htons(ARPOP_REQUEST) && inet_addr_type(ns, tip) == RTN_LOCAL &&
			    !arp_ignore(in_dev, sip, tip))
				arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha);
			goto out;
		}

		if (arp->ar_op == htons(ARPOP_REQUEST) && ip_route_input_noref(skb, tip, sip, 0, dev) == 0) {
			rtable *rt = skb_rtable(skb);
			addr_type = rt->rt_type;

			if (addr_type == RTN_LOCAL) {
				int dont_send = arp_ignore(in_dev, sip, tip);
				if (!dont_send && IN_DEV_ARPFILTER(in_dev))
					dont_send = arp_filter(sip, tip, dev);
				if (!dont_send) {
					n = neigh_event_ns(&arp_tbl, sha, &sip, dev);
					if (n) {
						arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha);
						neigh_release(n);
					}
				}
				goto out;
			} else if (IN_DEV_FORWARD(in_dev)) {
				if (addr_type == RTN_UNICAST &&
				    (arp_fwd_proxy(in_dev, dev, rt) || arp_fwd_pvlan(in_dev, dev, rt, sip, tip) ||
				     (rt->dst.dev != dev && pneigh_lookup(&arp_tbl, ns, &tip, dev, false)))) {
					n = neigh_event_ns(&arp_tbl, sha, &sip, dev);
					if (n)
						neigh_release(n);
					if ((NEIGH_CB(skb)->flags & LOCALLY_ENQUEUED) || skb->pkt_type == PACKET_HOST ||
					    in_dev->arp_parms->proxy_delay == 0) {
						if (!(dev->flags & IFF_NOARP))
							arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha);
					} else {
						pneigh_enqueue(&arp_tbl, in_dev->arp_parms, skb);
						return 0;
					}
					goto out;
				}
			}
		}

		/* Learning from what was heard. */
		n = __neigh_lookup(&arp_tbl, &sip, dev, false);
		if (IN_DEV_ARP_ACCEPT(in_dev)) {
			/* Unsolicited replies and gratuitous requests may create an entry. */
			if (!n && (arp->ar_op == htons(ARPOP_REPLY) ||
				   (arp->ar_op == htons(ARPOP_REQUEST) && arp_is_garp(sip, tip))) &&
			    inet_addr_type(ns, sip) == RTN_UNICAST)
				n = __neigh_lookup(&arp_tbl, &sip, dev, true);
		}
		if (n) {
			u8 state = NUD_REACHABLE;
			/* Of replies arriving back to back, the first wins. */
			bool override = time_after(jiffies, n->updated + (unsigned long)n->parms->locktime);
			if (arp->ar_op != htons(ARPOP_REPLY) || skb->pkt_type != PACKET_HOST)
				state = NUD_STALE;
			neigh_update(n, sha, state, override ? NEIGH_UPDATE_F_OVERRIDE : 0);
			neigh_release(n);
		}
	}
out:
	consume_skb(skb);
	return 0;
}

void parp_redo(skbuff *skb) { arp_process(skb); }

int arp_netdev_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = static_cast<net_device *>(ptr);
	if (event == NETDEV_CHANGEADDR) {
		neigh_changeaddr(&arp_tbl, dev);
		rt_cache_flush(dev_net(dev));
	}
	return NOTIFY_DONE;
}

notifier_block arp_netdev_notifier = { .notifier_call = arp_netdev_event, .next = nullptr, .priority = 0 };

packet_type arp_packet_type = {
	.type = htons(ETH_P_ARP),
	.dev = nullptr,
	.func = arp_rcv,
	.id_match = nullptr,
	.af_packet_priv = nullptr,
	.list = {},
};

/* ioctls */

__be32 sa_addr(const sockaddr_arp16 &sa)
{
	__be32 a;
	memcpy(&a, sa.sa_data + 2, 4);
	return a;
}

void sa_set_addr(sockaddr_arp16 &sa, __be32 a) { memcpy(sa.sa_data + 2, &a, 4); }

int arp_req_set_proxy(net *, net_device *dev, int on)
{
	if (!dev) {
		ipv4_devconf_all.data[IPV4_DEVCONF_PROXY_ARP - 1] = on;
		return 0;
	}
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -ENXIO;
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_PROXY_ARP, on);
	return 0;
}

int arp_req_set_public(net *ns, arpreq *r, net_device *dev)
{
	__be32 ip = sa_addr(r->arp_pa);
	__be32 mask = sa_addr(r->arp_netmask);

	if (mask && mask != htonl(0xFFFFFFFF))
		return -EINVAL;
	if (!dev && (r->arp_flags & ATF_COM)) {
		dev = dev_getbyhwaddr_rcu(ns, r->arp_ha.sa_family, (const char *)r->arp_ha.sa_data);
		if (!dev)
			return -ENODEV;
	}
	if (mask) {
		if (!pneigh_lookup(&arp_tbl, ns, &ip, dev, true))
			return -ENOBUFS;
		return 0;
	}
	return arp_req_set_proxy(ns, dev, 1);
}

/* The device of the on-link output route to ip. */
int arp_route_dev(net *ns, __be32 ip, net_device **devp)
{
	ipv4_flow_key fl4 = {};
	fl4.daddr = ip;
	fl4.tos = 1; /* on link */
	rtable *rt = ip_route_output_key(ns, &fl4);
	if (IS_ERR(rt))
		return (int)PTR_ERR(rt);
	*devp = rt->dst.dev;
	ip_rt_put(rt);
	return *devp ? 0 : -EINVAL;
}

int arp_req_set(net *ns, arpreq *r, net_device *dev)
{
	if (r->arp_flags & ATF_PUBL)
		return arp_req_set_public(ns, r, dev);

	__be32 ip = sa_addr(r->arp_pa);
	if (r->arp_flags & ATF_PERM)
		r->arp_flags |= ATF_COM;
	if (!dev) {
		int err = arp_route_dev(ns, ip, &dev);
		if (err)
			return err;
	}
	switch (dev->type) {
	default:
		if (r->arp_ha.sa_family != dev->type)
			return -EINVAL;
		break;
	}

	neighbour *n = __neigh_lookup_errno(&arp_tbl, &ip, dev);
	int err = (int)PTR_ERR(n);
	if (!IS_ERR(n)) {
		u8 state = NUD_STALE;
		if (r->arp_flags & ATF_PERM)
			state = NUD_PERMANENT;
		err = neigh_update(n, (r->arp_flags & ATF_COM) ? r->arp_ha.sa_data : nullptr, state,
				   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
		neigh_release(n);
	}
	return err;
}

int arp_state_to_flags(const neighbour *n)
{
	if (n->nud_state & NUD_PERMANENT)
		return ATF_PERM | ATF_COM;
	if (n->nud_state & NUD_VALID)
		return ATF_COM;
	return 0;
}

int arp_req_get(arpreq *r, net_device *dev)
{
	__be32 ip = sa_addr(r->arp_pa);
	neighbour *n = neigh_lookup(&arp_tbl, &ip, dev);
	if (!n)
		return -ENXIO;
	{
		guard<bh_disabled> g;
		neigh_ha_snapshot(r->arp_ha.sa_data, n, dev);
		r->arp_flags = arp_state_to_flags(n);
	}
	r->arp_ha.sa_family = dev->type;
	strlcpy(r->arp_dev, dev->name, sizeof(r->arp_dev));
	neigh_release(n);
	return 0;
}

int arp_invalidate(net_device *dev, __be32 ip)
{
	neighbour *n = neigh_lookup(&arp_tbl, &ip, dev);
	int err = -ENXIO;
	if (n) {
		if (n->nud_state != NUD_NOARP)
			err = neigh_update(n, nullptr, NUD_FAILED, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
		neigh_release(n);
	}
	return err;
}

int arp_req_delete_public(net *ns, arpreq *r, net_device *dev)
{
	__be32 ip = sa_addr(r->arp_pa);
	__be32 mask = sa_addr(r->arp_netmask);
	if (mask == htonl(0xFFFFFFFF))
		return pneigh_delete(&arp_tbl, ns, &ip, dev);
	if (mask)
		return -EINVAL;
	return arp_req_set_proxy(ns, dev, 0);
}

int arp_req_delete(net *ns, arpreq *r, net_device *dev)
{
	if (r->arp_flags & ATF_PUBL)
		return arp_req_delete_public(ns, r, dev);
	__be32 ip = sa_addr(r->arp_pa);
	if (!dev) {
		int err = arp_route_dev(ns, ip, &dev);
		if (err)
			return err;
	}
	return arp_invalidate(dev, ip);
}

/* /proc/net/arp */

void arp_format_neigh_entry(seq_file *seq, neighbour *n)
{
	char hbuffer[3 * 9 + 1] = {};
	static const char hex[] = "0123456789abcdef";
	net_device *dev = n->dev;
	int hatype = dev->type;
	{
		unsigned k = 0;
		read_seqcount(&n->ha_lock, [&] {
			k = 0;
			for (int j = 0; j < dev->addr_len && k < sizeof(hbuffer) - 3; j++) {
				hbuffer[k++] = hex[(n->ha[j] >> 4) & 15];
				hbuffer[k++] = hex[n->ha[j] & 15];
				hbuffer[k++] = ':';
			}
		});
		if (k)
			--k;
		hbuffer[k] = 0;
	}
	char tbuf[16];
	const u8 *a = n->primary_key;
	snprintf(tbuf, sizeof(tbuf), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
	seq_printf(seq, "%-16s 0x%-10x0x%-10x%s     *        %s\n", tbuf, hatype, arp_state_to_flags(n), hbuffer,
		   dev->name);
}

void arp_format_pneigh_entry(seq_file *seq, pneigh_entry *n)
{
	net_device *dev = n->dev;
	int hatype = dev ? dev->type : 0;
	char tbuf[16];
	const u8 *a = n->key;
	snprintf(tbuf, sizeof(tbuf), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
	seq_printf(seq, "%-16s 0x%-10x0x%-10x%s     *        %s\n", tbuf, hatype, ATF_PUBL | ATF_PERM,
		   "00:00:00:00:00:00", dev ? dev->name : "*");
}

int arp_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "IP address       HW type     Flags       HW address            Mask     Device\n");
		return 0;
	}
	neigh_seq_state *state = (neigh_seq_state *)seq->private_data;
	if (state->flags & NEIGH_SEQ_IS_PNEIGH)
		arp_format_pneigh_entry(seq, (pneigh_entry *)v);
	else
		arp_format_neigh_entry(seq, (neighbour *)v);
	return 0;
}

void *arp_seq_start(seq_file *seq, loff_t *pos) { return neigh_seq_start(seq, pos, &arp_tbl, NEIGH_SEQ_SKIP_NOARP); }

constexpr seq_operations arp_seq_ops = {
	.start = arp_seq_start,
	.stop = neigh_seq_stop,
	.next = neigh_seq_next,
	.show = arp_seq_show,
};

int arp_seq_open(inode *i, file *f) { return seq_open_net(i, f, &arp_seq_ops, sizeof(neigh_seq_state)); }

constexpr file_operations arp_seq_fops = seq_net_file_operations(arp_seq_open);

int arp_net_init(net *ns)
{
	if (!proc_create("arp", 0444, ns->proc_net, &arp_seq_fops))
		return -ENOMEM;
	return 0;
}

void arp_net_exit(net *ns) { remove_proc_entry("arp", ns->proc_net); }

pernet_operations arp_net_ops = {
	.list = {},
	.init = arp_net_init,
	.exit = arp_net_exit,
	.exit_batch = nullptr,
};

} // namespace

skbuff *arp_create(int type, int ptype, __be32 dest_ip, net_device *dev, __be32 src_ip, const unsigned char *dest_hw,
		   const unsigned char *src_hw, const unsigned char *target_hw)
{
	int hlen = (dev->hard_header_len + dev->needed_headroom) & ~(HH_DATA_MOD - 1);
	hlen += HH_DATA_MOD;
	int tlen = dev->needed_tailroom;

	skbuff *skb = alloc_skb((unsigned)(arp_hdr_len(dev) + hlen + tlen), GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, hlen);
	skb_reset_network_header(skb);
	arphdr *arp = (arphdr *)skb_put(skb, (unsigned)arp_hdr_len(dev));
	skb->dev = dev;
	skb->protocol = htons(ETH_P_ARP);
	if (!src_hw)
		src_hw = dev->dev_addr;
	if (!dest_hw)
		dest_hw = dev->broadcast;

	if (dev_hard_header(skb, dev, (unsigned short)ptype, dest_hw, src_hw, skb->len) < 0) {
		kfree_skb(skb);
		return nullptr;
	}

	switch (dev->type) {
	default:
		arp->ar_hrd = htons(dev->type);
		arp->ar_pro = htons(ETH_P_IP);
		break;
	case ARPHRD_AX25:
		arp->ar_hrd = htons(ARPHRD_AX25);
		arp->ar_pro = htons(AX25_P_IP);
		break;
	case ARPHRD_NETROM:
		arp->ar_hrd = htons(ARPHRD_NETROM);
		arp->ar_pro = htons(AX25_P_IP);
		break;
	case ARPHRD_FDDI:
		arp->ar_hrd = htons(ARPHRD_ETHER);
		arp->ar_pro = htons(ETH_P_IP);
		break;
	}
	arp->ar_hln = dev->addr_len;
	arp->ar_pln = 4;
	arp->ar_op = htons((u16)type);

	u8 *arp_ptr = (u8 *)(arp + 1);
	memcpy(arp_ptr, src_hw, dev->addr_len);
	arp_ptr += dev->addr_len;
	memcpy(arp_ptr, &src_ip, 4);
	arp_ptr += 4;
	if (target_hw)
		memcpy(arp_ptr, target_hw, dev->addr_len);
	else
		memset(arp_ptr, 0, dev->addr_len);
	arp_ptr += dev->addr_len;
	memcpy(arp_ptr, &dest_ip, 4);
	return skb;
}

void arp_xmit(skbuff *skb)
{
	NF_HOOK(NFPROTO_ARP, NF_ARP_OUT, skb, nullptr, skb->dev, dev_queue_xmit);
}

void arp_send(int type, int ptype, __be32 dest_ip, net_device *dev, __be32 src_ip, const unsigned char *dest_hw,
	      const unsigned char *src_hw, const unsigned char *target_hw)
{
	if (dev->flags & IFF_NOARP)
		return;
	skbuff *skb = arp_create(type, ptype, dest_ip, dev, src_ip, dest_hw, src_hw, target_hw);
	if (!skb)
		return;
	arp_xmit(skb);
}

int arp_rcv(skbuff *skb, net_device *dev, packet_type *, net_device *)
{
	if (dev->flags & IFF_NOARP || skb->pkt_type == PACKET_OTHERHOST || skb->pkt_type == PACKET_LOOPBACK)
		goto freeskb;
	skb = skb_share_check(skb, GFP_ATOMIC);
	if (!skb)
		return NET_RX_DROP;
	if (!pskb_may_pull(skb, (unsigned)arp_hdr_len(dev)))
		goto freeskb;
	skb_reset_network_header(skb);
	{
		const arphdr *arp = (const arphdr *)skb->network_header;
		if (arp->ar_hln != dev->addr_len || arp->ar_pln != 4)
			goto freeskb;
	}
	memset(NEIGH_CB(skb), 0, sizeof(neighbour_cb));
	return NF_HOOK(NFPROTO_ARP, NF_ARP_IN, skb, dev, nullptr, arp_process);

freeskb:
	kfree_skb(skb);
	return NET_RX_DROP;
}

int arp_find(unsigned char *haddr, skbuff *skb)
{
	net_device *dev = skb->dev;
	if (!skb_dst(skb)) {
		kfree_skb(skb);
		return 1;
	}
	__be32 paddr = rt_nexthop(skb_rtable(skb), ((const iphdr *)skb->network_header)->daddr);

	switch (inet_addr_type(dev_net(dev), paddr)) {
	case RTN_LOCAL:
		memcpy(haddr, dev->dev_addr, dev->addr_len);
		return 0;
	case RTN_MULTICAST:
		arp_mc_map(paddr, haddr, dev, 1);
		return 0;
	case RTN_BROADCAST:
		memcpy(haddr, dev->broadcast, dev->addr_len);
		return 0;
	}

	neighbour *n = __neigh_lookup(&arp_tbl, &paddr, dev, true);
	if (n) {
		n->used = jiffies;
		if ((n->nud_state & NUD_VALID) || neigh_event_send(n, skb) == 0) {
			neigh_ha_snapshot(haddr, n, dev);
			neigh_release(n);
			return 0;
		}
		neigh_release(n);
	} else {
		kfree_skb(skb);
	}
	return 1;
}

void arp_ifdown(net_device *dev) { neigh_ifdown(&arp_tbl, dev); }

int arp_ioctl(net *ns, unsigned int cmd, void *arg)
{
	arpreq r;
	net_device *dev = nullptr;

	switch (cmd) {
	case SIOCDARP:
	case SIOCSARP:
		if (!ns_capable(ns->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		[[fallthrough]];
	case SIOCGARP:
		if (user_read_block(&r, arg, sizeof(r)))
			return -EFAULT;
		break;
	default:
		return -EINVAL;
	}

	if (r.arp_pa.sa_family != AF_INET)
		return -EPFNOSUPPORT;
	if (!(r.arp_flags & ATF_PUBL) && (r.arp_flags & (ATF_NETMASK | ATF_DONTPUB)))
		return -EINVAL;
	if (!(r.arp_flags & ATF_NETMASK))
		sa_set_addr(r.arp_netmask, htonl(0xFFFFFFFFUL));

	int err;
	rtnl_lock();
	if (r.arp_dev[0]) {
		r.arp_dev[sizeof(r.arp_dev) - 1] = 0;
		err = -ENODEV;
		dev = __dev_get_by_name(ns, r.arp_dev);
		if (!dev)
			goto out;
		if (!r.arp_ha.sa_family)
			r.arp_ha.sa_family = dev->type;
		err = -EINVAL;
		if ((r.arp_flags & ATF_COM) && r.arp_ha.sa_family != dev->type)
			goto out;
	} else if (cmd == SIOCGARP) {
		err = -ENODEV;
		goto out;
	}

	switch (cmd) {
	case SIOCDARP:
		err = arp_req_delete(ns, &r, dev);
		break;
	case SIOCSARP:
		err = arp_req_set(ns, &r, dev);
		break;
	default:
		err = arp_req_get(&r, dev);
		break;
	}
out:
	rtnl_unlock();
	if (cmd == SIOCGARP && !err && user_write_block(arg, &r, sizeof(r)))
		err = -EFAULT;
	return err;
}

void arp_init()
{
	neigh_table_init(&arp_tbl);
	dev_add_pack(&arp_packet_type);
	register_pernet_subsys(&arp_net_ops);
	neigh_sysctl_register(nullptr, &arp_tbl.parms, "ipv4", nullptr);
	register_netdevice_notifier(&arp_netdev_notifier);
}
