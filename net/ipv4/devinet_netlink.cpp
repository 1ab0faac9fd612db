/*
 * IPv4 addresses and per-device settings over routing netlink: the
 * address messages (new, delete, dump) and their notifications, the
 * netconf messages, and the device's settings as link data inside
 * IFLA_AF_SPEC.
 */
#include <net/inetdevice.h>

#include "devinet_internal.h"

#include <net/net_namespace.h>
#include <net/rtnetlink.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/if.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>
#include <qarno/netlink.h>
#include <qarno/string.h>

namespace {

// Turns routing netlink requests into changes of a device's address list and settings, and turns
// that state back into messages. devinet_netlink_init registers the handlers. A new address is
// built by rtm_to_ifaddr, compared with those on the device, and then inserted or used to renew
// the existing one. inet_fill_ifaddr writes the address message for both dumps and notifications,
// and inet_netconf_fill_devconf does so for netconf replies and notifications. Each of these fill
// functions has a size function that must count every attribute it can write.
constexpr int AF_INET_ = 2;

// The lengths are what lets the handlers read attributes without checks of their own: a label of
// at most 15 characters leaves room for its terminator, and the cache info must hold at least a
// whole ifa_cacheinfo.
const nla_policy ifa_ipv4_policy[IFA_MAX + 1] = {
	[IFA_UNSPEC] = {},
	[IFA_ADDRESS] = { NLA_U32, 0 },
	[IFA_LOCAL] = { NLA_U32, 0 },
	[IFA_LABEL] = { NLA_STRING, IFNAMSIZ - 1 },
	[IFA_BROADCAST] = { NLA_U32, 0 },
	[IFA_ANYCAST] = {},
	[IFA_CACHEINFO] = { NLA_UNSPEC, sizeof(ifa_cacheinfo) },
	[IFA_MULTICAST] = {},
};

const nla_policy devconf_ipv4_policy[NETCONFA_MAX + 1] = {
	[NETCONFA_UNSPEC] = {},
	[NETCONFA_IFINDEX] = { NLA_UNSPEC, sizeof(int) },
	[NETCONFA_FORWARDING] = { NLA_UNSPEC, sizeof(int) },
	[NETCONFA_RP_FILTER] = { NLA_UNSPEC, sizeof(int) },
	[NETCONFA_MC_FORWARDING] = {},
};

// Only inet_validate_link_af parses with this policy; inet_set_link_af passes none.
const nla_policy inet_af_policy[IFLA_INET_MAX + 1] = {
	[IFLA_INET_UNSPEC] = {},
	[IFLA_INET_CONF] = { NLA_NESTED, 0 },
};

// An attribute added to inet_fill_ifaddr must be added here too, or rtmsg_ifa runs out of room,
// warns and sends no notification. The label counts as IFNAMSIZ bytes, which includes its
// terminator.
size_t inet_nlmsg_size()
{
	return NLMSG_ALIGN(sizeof(ifaddrmsg)) + nla_total_size(4) /* IFA_ADDRESS */ + nla_total_size(4) /* IFA_LOCAL */ +
	       nla_total_size(4) /* IFA_BROADCAST */ + nla_total_size(IFNAMSIZ) /* IFA_LABEL */ +
	       nla_total_size(sizeof(ifa_cacheinfo));
}

/* Hundredths of a second since boot, the clock starting 300 s before jiffy 0. */
u32 cstamp_delta(unsigned long cstamp)
{
	/* Wider than a word: milliseconds times 100 pass 2^32 after half a day. */
	return (u32)((u64)(cstamp - INITIAL_JIFFIES) * 100 / HZ);
}

// Returns nonzero when the attribute does not fit, so that it can end the chain of puts in
// inet_fill_ifaddr.
int put_cacheinfo(skbuff *skb, unsigned long cstamp, unsigned long tstamp, u32 preferred, u32 valid)
{
	ifa_cacheinfo ci;
	ci.cstamp = cstamp_delta(cstamp);
	ci.tstamp = cstamp_delta(tstamp);
	ci.ifa_prefered = preferred;
	ci.ifa_valid = valid;
	return nla_put(skb, IFA_CACHEINFO, sizeof(ci), &ci);
}

// Appends one whole message or nothing: on lack of room the partial message is cancelled and
// -EMSGSIZE returned, so a dump can send what it already has.
int inet_fill_ifaddr(skbuff *skb, in_ifaddr *ifa, u32 portid, u32 seq, int event, unsigned int flags)
{
	nlmsg_header *nlh = nlmsg_put(skb, portid, seq, event, sizeof(ifaddrmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	ifaddrmsg *ifm = (ifaddrmsg *)nlmsg_data(nlh);
	ifm->ifa_family = AF_INET_;
	ifm->ifa_prefixlen = ifa->ifa_prefixlen;
	ifm->ifa_flags = ifa->ifa_flags;
	ifm->ifa_scope = ifa->ifa_scope;
	ifm->ifa_index = (u32)ifa->ifa_dev->dev->ifindex;

	u32 preferred = INFINITY_LIFE_TIME, valid = INFINITY_LIFE_TIME;
	if (!(ifa->ifa_flags & IFA_F_PERMANENT)) {
		preferred = ifa->ifa_preferred_lft;
		valid = ifa->ifa_valid_lft;
		// Lifetimes are stored as seconds from ifa_tstamp and reported as what is left. With
		// preferred 100 and valid 200, after 150 seconds the message says 0 and 50. An infinite
		// lifetime is not counted down.
		if (preferred != INFINITY_LIFE_TIME) {
			u32 tval = (u32)((jiffies - ifa->ifa_tstamp) / HZ);
			preferred = preferred > tval ? preferred - tval : 0;
			if (valid != INFINITY_LIFE_TIME)
				valid = valid > tval ? valid - tval : 0;
		}
	}
	// Fields that are zero or empty are left out of the message.
	if ((ifa->ifa_address && nla_put_be32(skb, IFA_ADDRESS, ifa->ifa_address)) ||
	    (ifa->ifa_local && nla_put_be32(skb, IFA_LOCAL, ifa->ifa_local)) ||
	    (ifa->ifa_broadcast && nla_put_be32(skb, IFA_BROADCAST, ifa->ifa_broadcast)) ||
	    (ifa->ifa_label[0] && nla_put_string(skb, IFA_LABEL, ifa->ifa_label)) ||
	    put_cacheinfo(skb, ifa->ifa_cstamp, ifa->ifa_tstamp, preferred, valid)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

/* The request's address, not yet inserted, with its lifetimes; null and *err on failure. */
in_ifaddr *rtm_to_ifaddr(net *net, nlmsg_header *nlh, u32 *pvalid_lft, u32 *pprefered_lft, int *errp)
{
	nlattr *tb[IFA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(ifaddrmsg), tb, IFA_MAX, ifa_ipv4_policy);
	if (err < 0)
		goto errout;
	{
		const ifaddrmsg *ifm = (const ifaddrmsg *)nlmsg_data(nlh);
		err = -EINVAL;
		// The local address is required, and a prefix over 32 has no mask.
		if (ifm->ifa_prefixlen > 32 || !tb[IFA_LOCAL])
			goto errout;
		net_device *dev = __dev_get_by_index(net, (int)ifm->ifa_index);
		err = -ENODEV;
		if (!dev)
			goto errout;
		in_device *in_dev = __in_dev_get_rtnl(dev);
		err = -ENOBUFS;
		if (!in_dev)
			goto errout;
		// The allocation follows the lookups, so their failures have nothing to free.
		in_ifaddr *ifa = inet_alloc_ifa();
		if (!ifa)
			goto errout;
		ipv4_devconf_setall(in_dev);
		// This reference belongs to the ifa_dev pointer set below.
		in_dev_hold(in_dev);
		// Without a separate peer address, the local address also serves as the prefix address.
		if (!tb[IFA_ADDRESS])
			tb[IFA_ADDRESS] = tb[IFA_LOCAL];
		INIT_HLIST_NODE(&ifa->hash);
		ifa->ifa_prefixlen = ifm->ifa_prefixlen;
		ifa->ifa_mask = inet_make_mask(ifm->ifa_prefixlen);
		ifa->ifa_flags = ifm->ifa_flags;
		ifa->ifa_scope = ifm->ifa_scope;
		ifa->ifa_dev = in_dev;
		ifa->ifa_local = nla_get_be32(tb[IFA_LOCAL]);
		ifa->ifa_address = nla_get_be32(tb[IFA_ADDRESS]);
		if (tb[IFA_BROADCAST])
			ifa->ifa_broadcast = nla_get_be32(tb[IFA_BROADCAST]);
		if (tb[IFA_LABEL])
			nla_strlcpy(ifa->ifa_label, tb[IFA_LABEL], IFNAMSIZ);
		else
			memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
		// Without this attribute the outputs stay untouched, and the caller's infinite defaults
		// hold.
		if (tb[IFA_CACHEINFO]) {
			ifa_cacheinfo ci;
			memcpy(&ci, nla_data(tb[IFA_CACHEINFO]), sizeof(ci));
			// A valid lifetime of 0 is refused, and so is a preferred one that outlasts it, such
			// as 600 against 300. A preferred lifetime of 0 is accepted.
			if (!ci.ifa_valid || ci.ifa_prefered > ci.ifa_valid) {
				inet_free_ifa(ifa);
				err = -EINVAL;
				goto errout;
			}
			*pvalid_lft = ci.ifa_valid;
			*pprefered_lft = ci.ifa_prefered;
		}
		return ifa;
	}
errout:
	*errp = err;
	return nullptr;
}

in_ifaddr *find_matching_ifa(in_ifaddr *ifa)
{
	for (in_ifaddr *ifa1 = ifa->ifa_dev->ifa_list; ifa1; ifa1 = ifa1->ifa_next)
		if (ifa1->ifa_mask == ifa->ifa_mask && inet_ifa_match(ifa1->ifa_address, ifa) &&
		    ifa1->ifa_local == ifa->ifa_local)
			return ifa1;
	return nullptr;
}

int inet_rtm_newaddr(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	u32 valid_lft = INFINITY_LIFE_TIME, prefered_lft = INFINITY_LIFE_TIME;
	int err = 0;
	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);
	in_ifaddr *ifa = rtm_to_ifaddr(net, nlh, &valid_lft, &prefered_lft, &err);
	if (!ifa)
		return err;
	in_ifaddr *existing = find_matching_ifa(ifa);
	if (!existing) {
		set_ifa_lifetime(ifa, valid_lft, prefered_lft);
		// The insertion takes over ifa, which is not used here again.
		return __inet_insert_ifa(ifa, nlh, NETLINK_CB(skb)->portid);
	}
	// From here only the existing address counts. Just the lifetimes of the request are carried
	// over to it; its label, broadcast and scope are dropped with the new ifa.
	inet_free_ifa(ifa);
	// Renewal has to be asked for with NLM_F_REPLACE, and NLM_F_EXCL overrides that.
	if ((nlh->nlmsg_flags & NLM_F_EXCL) || !(nlh->nlmsg_flags & NLM_F_REPLACE))
		return -EEXIST;
	set_ifa_lifetime(existing, valid_lft, prefered_lft);
	// The next regular check may be up to two minutes away, which could be too late for a
	// shortened lifetime.
	devinet_lifetime_restart();
	rtmsg_ifa(RTM_NEWADDR, existing, nlh, NETLINK_CB(skb)->portid);
	inetaddr_chain_notify(NETDEV_UP_ADDR, existing);
	return 0;
}

int inet_rtm_deladdr(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	nlattr *tb[IFA_MAX + 1];
	ASSERT_RTNL_AT("net/ipv4/devinet.c", __LINE__);
	int err = nlmsg_parse(nlh, sizeof(ifaddrmsg), tb, IFA_MAX, ifa_ipv4_policy);
	if (err < 0)
		return err;
	const ifaddrmsg *ifm = (const ifaddrmsg *)nlmsg_data(nlh);
	in_device *in_dev = inetdev_by_index(net, (int)ifm->ifa_index);
	if (!in_dev)
		return -ENODEV;
	in_ifaddr *ifa;
	// An attribute that is absent matches any address, so a request with none removes the first on
	// the device. One request removes one address. ifap follows the link to ifa for __inet_del_ifa
	// to unlink.
	for (in_ifaddr **ifap = &in_dev->ifa_list; (ifa = *ifap) != nullptr; ifap = &ifa->ifa_next) {
		if (tb[IFA_LOCAL] && ifa->ifa_local != nla_get_be32(tb[IFA_LOCAL]))
			continue;
		if (tb[IFA_LABEL] && nla_strcmp(tb[IFA_LABEL], ifa->ifa_label))
			continue;
		if (tb[IFA_ADDRESS] &&
		    (ifm->ifa_prefixlen != ifa->ifa_prefixlen || !inet_ifa_match(nla_get_be32(tb[IFA_ADDRESS]), ifa)))
			continue;
		__inet_del_ifa(in_dev, ifap, 1, nlh, NETLINK_CB(skb)->portid);
		return 0;
	}
	return -EADDRNOTAVAIL;
}

// A dump spans several calls, and cb->args keeps the place: hash bucket, device within the bucket,
// address within the device. If it stopped at 5, 2, 3, the next call starts in bucket 5, passes
// over devices 0 and 1 and addresses 0 to 2, and goes on from there.
int inet_dump_ifaddr(skbuff *skb, netlink_callback *cb)
{
	net *net = rtnl_net_of(skb);
	int s_h = (int)cb->args[0];
	int s_idx = (int)cb->args[1], idx = 0;
	int s_ip_idx = (int)cb->args[2], ip_idx = 0;
	int h;

	// The saved device position holds only for the first bucket visited, so it is cleared when
	// moving on.
	for (h = s_h; h < NETDEV_HASHENTRIES; h++, s_idx = 0) {
		idx = 0;
		rcu_read_lock();
		for (hlist_node *pos = net->dev_index_head[h].first; pos; pos = pos->next) {
			net_device *dev = hlist_entry(pos, net_device, index_hlist);
			if (idx < s_idx)
				goto cont;
			// The saved address position likewise holds only for the device where the last call
			// stopped; later devices start at their first address.
			if (h > s_h || idx > s_idx)
				s_ip_idx = 0;
			{
				in_device *in_dev = __in_dev_get_rcu(dev);
				if (!in_dev)
					goto cont;
				ip_idx = 0;
				for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next, ip_idx++) {
					if (ip_idx < s_ip_idx)
						continue;
					// The address that did not fit is not counted in ip_idx, so the next call
					// begins with it.
					if (inet_fill_ifaddr(skb, ifa, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
							     RTM_NEWADDR, NLM_F_MULTI) <= 0) {
						rcu_read_unlock();
						goto done;
					}
				}
			}
		cont:
			// Devices without IPv4 are counted as well, which keeps idx equal to the position in
			// the bucket.
			idx++;
		}
		rcu_read_unlock();
	}
done:
	// After the last bucket h is NETDEV_HASHENTRIES, so a further call skips the loop and adds
	// nothing, which ends the dump.
	cb->args[0] = h;
	cb->args[1] = idx;
	cb->args[2] = ip_idx;
	return (int)skb->len;
}

// A type of -1 stands for all settings. The conditions must stay the same as in
// inet_netconf_fill_devconf, which fills the space reserved here.
int inet_netconf_msgsize_devconf(int type)
{
	int size = NLMSG_ALIGN(sizeof(netconfmsg)) + nla_total_size(4); /* NETCONFA_IFINDEX */
	if (type == -1 || type == NETCONFA_FORWARDING)
		size += nla_total_size(4);
	if (type == -1 || type == NETCONFA_RP_FILTER)
		size += nla_total_size(4);
	if (type == -1 || type == NETCONFA_MC_FORWARDING)
		size += nla_total_size(4);
	return size;
}

int inet_netconf_fill_devconf(skbuff *skb, int ifindex, const ipv4_devconf *devconf, u32 portid, u32 seq, int event,
			      unsigned int flags, int type)
{
	nlmsg_header *nlh = nlmsg_put(skb, portid, seq, event, sizeof(netconfmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	netconfmsg *ncm = (netconfmsg *)nlmsg_data(nlh);
	ncm->ncm_family = AF_INET_;
	if (nla_put_s32(skb, NETCONFA_IFINDEX, ifindex) < 0)
		goto nla_put_failure;
	if ((type == -1 || type == NETCONFA_FORWARDING) &&
	    nla_put_s32(skb, NETCONFA_FORWARDING, IPV4_DEVCONF(*devconf, IPV4_DEVCONF_FORWARDING)) < 0)
		goto nla_put_failure;
	if ((type == -1 || type == NETCONFA_RP_FILTER) &&
	    nla_put_s32(skb, NETCONFA_RP_FILTER, IPV4_DEVCONF(*devconf, IPV4_DEVCONF_RP_FILTER)) < 0)
		goto nla_put_failure;
	if ((type == -1 || type == NETCONFA_MC_FORWARDING) &&
	    nla_put_s32(skb, NETCONFA_MC_FORWARDING, IPV4_DEVCONF(*devconf, IPV4_DEVCONF_MC_FORWARDING)) < 0)
		goto nla_put_failure;
	return nlmsg_end(skb, nlh);
nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

int inet_netconf_get_devconf(skbuff *in_skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(in_skb);
	nlattr *tb[NETCONFA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(netconfmsg), tb, NETCONFA_MAX, devconf_ipv4_policy);
	if (err < 0)
		return err;
	if (!tb[NETCONFA_IFINDEX])
		return -EINVAL;

	int ifindex = nla_get_s32(tb[NETCONFA_IFINDEX]);
	ipv4_devconf *devconf;
	// Two special index values select the shared records; any other must be a device that has IPv4
	// settings.
	switch (ifindex) {
	case NETCONFA_IFINDEX_ALL:
		devconf = &ipv4_devconf_all;
		break;
	case NETCONFA_IFINDEX_DEFAULT:
		devconf = &ipv4_devconf_dflt;
		break;
	default: {
		net_device *dev = __dev_get_by_index(net, ifindex);
		in_device *in_dev = dev ? __in_dev_get_rtnl(dev) : nullptr;
		if (!in_dev)
			return -EINVAL;
		devconf = &in_dev->cnf;
		break;
	}
	}

	skbuff *skb = nlmsg_new((size_t)inet_netconf_msgsize_devconf(-1), GFP_ATOMIC);
	if (!skb)
		return -ENOBUFS;
	err = inet_netconf_fill_devconf(skb, ifindex, devconf, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq,
					RTM_NEWNETCONF, 0, -1);
	if (err < 0) {
		// -EMSGSIZE here means that the size function and the fill function disagree.
		WARN_ON_AT(err == -EMSGSIZE, "net/ipv4/devinet.c", __LINE__);
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->portid);
}

// Must agree with inet_fill_link_af: room for the whole settings array, or 0 for a device without
// IPv4, for which that function returns -ENODATA.
size_t inet_get_link_af_size(const net_device *dev)
{
	return __in_dev_get_rtnl(dev) ? nla_total_size(IPV4_DEVCONF_MAX * 4) : 0;
}

int inet_fill_link_af(skbuff *skb, const net_device *dev)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -ENODATA;
	nlattr *nla = nla_reserve(skb, IFLA_INET_CONF, IPV4_DEVCONF_MAX * 4);
	if (!nla)
		return -EMSGSIZE;
	memcpy(nla_data(nla), in_dev->cnf.data, IPV4_DEVCONF_MAX * 4);
	return 0;
}

// Checks everything before anything is changed, so that a bad entry does not leave the settings
// half applied. dev may be null, and then only the attributes are checked.
int inet_validate_link_af(const net_device *dev, const nlattr *nla)
{
	if (dev && !__in_dev_get_rtnl(dev))
		return -EAFNOSUPPORT;
	nlattr *tb[IFLA_INET_MAX + 1];
	int err = nla_parse_nested(tb, IFLA_INET_MAX, nla, inet_af_policy);
	if (err < 0)
		return err;
	if (tb[IFLA_INET_CONF]) {
		nlattr *a;
		int rem;
		nla_for_each_nested(a, tb[IFLA_INET_CONF], rem) {
			// Inside IFLA_INET_CONF the attribute type is the number of the setting, from 1 to
			// IPV4_DEVCONF_MAX, and the payload must hold the 4 bytes that inet_set_link_af reads.
			int cfgid = nla_type(a);
			if (nla_len(a) < 4)
				return -EINVAL;
			if (cfgid <= 0 || cfgid > IPV4_DEVCONF_MAX)
				return -EINVAL;
		}
	}
	return 0;
}

// Relies on inet_validate_link_af having accepted the same attributes: setting numbers and payload
// lengths are used here without another check.
int inet_set_link_af(net_device *dev, const nlattr *nla)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -EAFNOSUPPORT;
	nlattr *tb[IFLA_INET_MAX + 1];
	int err = nla_parse_nested(tb, IFLA_INET_MAX, nla, nullptr);
	if (err < 0)
		return err;
	if (tb[IFLA_INET_CONF]) {
		nlattr *a;
		int rem;
		nla_for_each_nested(a, tb[IFLA_INET_CONF], rem)
			IN_DEV_CONF_SET(in_dev, nla_type(a), (int)nla_get_u32(a));
	}
	return 0;
}

rtnl_af_ops inet_af_ops = {
	.list = {},
	.family = AF_INET_,
	.fill_link_af = inet_fill_link_af,
	.get_link_af_size = inet_get_link_af_size,
	.validate_link_af = inet_validate_link_af,
	.set_link_af = inet_set_link_af,
};

} // namespace

void rtmsg_ifa(int event, in_ifaddr *ifa, nlmsg_header *nlh, u32 portid)
{
	// A change with no request behind it is announced with sequence number 0.
	u32 seq = nlh ? nlh->nlmsg_seq : 0;
	net *net = dev_net(ifa->ifa_dev->dev);
	int err = -ENOBUFS;
	skbuff *skb = nlmsg_new(inet_nlmsg_size(), GFP_KERNEL);
	if (!skb)
		goto errout;
	err = inet_fill_ifaddr(skb, ifa, portid, seq, event, 0);
	if (err < 0) {
		/* The size was computed to fit. */
		WARN_ON_AT(err == -EMSGSIZE, "net/ipv4/devinet.c", __LINE__);
		kfree_skb(skb);
		goto errout;
	}
	// rtnl_notify takes over skb, so it is freed here only on the path where filling failed.
	rtnl_notify(skb, net, portid, RTNLGRP_IPV4_IFADDR, nlh, GFP_KERNEL);
	return;
errout:
	// Listeners of the group get the error on their sockets, which tells them that they missed an
	// event and should read the addresses again.
	rtnl_set_sk_err(net, RTNLGRP_IPV4_IFADDR, err);
}

void inet_netconf_notify_devconf(net *net, int type, int ifindex, ipv4_devconf *devconf)
{
	int err = -ENOBUFS;
	// The allocations here are atomic, unlike those in rtmsg_ifa, so this function does not sleep
	// for memory.
	skbuff *skb = nlmsg_new((size_t)inet_netconf_msgsize_devconf(type), GFP_ATOMIC);
	if (!skb)
		goto errout;
	err = inet_netconf_fill_devconf(skb, ifindex, devconf, 0, 0, RTM_NEWNETCONF, 0, type);
	if (err < 0) {
		WARN_ON_AT(err == -EMSGSIZE, "net/ipv4/devinet.c", __LINE__);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_IPV4_NETCONF, nullptr, GFP_ATOMIC);
	return;
errout:
	rtnl_set_sk_err(net, RTNLGRP_IPV4_NETCONF, err);
}

void devinet_netlink_init()
{
	rtnl_af_register(&inet_af_ops);
	// The third argument handles a single request and the fourth a dump, so addresses can only be
	// read as a dump and netconf only one record at a time.
	rtnl_register(AF_INET_, RTM_NEWADDR, inet_rtm_newaddr, nullptr, nullptr);
	rtnl_register(AF_INET_, RTM_DELADDR, inet_rtm_deladdr, nullptr, nullptr);
	rtnl_register(AF_INET_, RTM_GETADDR, nullptr, inet_dump_ifaddr, nullptr);
	rtnl_register(AF_INET_, RTM_GETNETCONF, inet_netconf_get_devconf, nullptr, nullptr);
}
