/*
 * Routing netlink's bridge family (7): forwarding-database entries and
 * bridge-port links, handed to a device's master (the bridge it is a
 * port of) and/or to the device itself, with the notifications that
 * follow. No driver here offers these operations, so requests end at
 * the checks or at -EOPNOTSUPP; the defaults are for drivers that do.
 *
 * Everything runs with rtnl_mutex held.
 */
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/sock.h>
#include <net/neighbour.h>
#include <net/rtnetlink.h>
#include "rtnetlink_internal.h"
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/string.h>

// Requests enter through the handlers that rtnl_bridge_init registers. Adding and deleting entries
// share one worker, as do setting and deleting links; each worker resolves the device, tries the
// master's operation first and the device's own second, and drops the flag of a part that
// succeeded. The flags live in the request, so what is still set there tells the requester what
// was left undone. Dumps walk the namespace's devices under RCU and keep a running count in
// cb->args[0], from which the next buffer resumes. The ndo_dflt functions have the form of device
// operations and write the messages themselves.
constexpr int PF_BRIDGE = 7;
constexpr u8 NTF_SELF = 0x02, NTF_MASTER = 0x04;
// A table parsed up to NDA_MAX_PARSED needs six slots, 0 to 5.
constexpr int NDA_LLADDR = 2, NDA_MAX_PARSED = 5;
constexpr u16 BRIDGE_FLAGS_MASTER = 1, BRIDGE_FLAGS_SELF = 2;
constexpr int IFLA_BRIDGE_FLAGS = 0, IFLA_BRIDGE_MODE = 1;
constexpr unsigned int IFF_BRIDGE_PORT = 0x4000;

// Having a master is not enough, since a device can be enslaved to something other than a bridge.
// Without IFF_BRIDGE_PORT the answer is null and the callers carry on as if there were no master.
static net_device *bridge_master(net_device *dev)
{
	return (dev->priv_flags & IFF_BRIDGE_PORT) ? netdev_master_upper_dev_get(dev) : nullptr;
}

// Returns the positive message length, or -EMSGSIZE with the partial message removed again, so
// that a dump buffer ends after its last complete entry. Callers therefore test for a negative
// result, not for nonzero.
static int nlmsg_populate_fdb_fill(skbuff *skb, net_device *dev, const u8 *addr, u32 portid, u32 seq, int type,
				   unsigned int flags)
{
	nlmsg_header *nlh = nlmsg_put(skb, portid, seq, type, sizeof(ndmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *ndm = static_cast<ndmsg *>(nlmsg_data(nlh));
	ndm->ndm_family = PF_BRIDGE;
	ndm->ndm_pad1 = 0;
	ndm->ndm_pad2 = 0;
	ndm->ndm_flags = NTF_SELF;
	ndm->ndm_type = 0;
	ndm->ndm_ifindex = dev->ifindex;
	ndm->ndm_state = NUD_PERMANENT;
	if (nla_put(skb, NDA_LLADDR, ETH_ALEN, addr) < 0) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

/* One entry message: the header and the 6-byte address. */
static size_t rtnl_fdb_nlmsg_size() { return NLMSG_ALIGN(sizeof(ndmsg)) + nla_total_size(ETH_ALEN); }

static void rtnl_fdb_notify(net_device *dev, const u8 *addr, int type)
{
	net *ns = dev_net(dev);
	int err = -ENOBUFS;
	skbuff *skb = nlmsg_new(rtnl_fdb_nlmsg_size(), GFP_ATOMIC);
	if (skb) {
		err = nlmsg_populate_fdb_fill(skb, dev, addr, 0, 0, type, NTF_SELF);
		if (err >= 0) {
			// The buffer belongs to rtnl_notify from here on, hence the return before kfree_skb.
			rtnl_notify(skb, ns, 0, RTNLGRP_NEIGH, nullptr, GFP_ATOMIC);
			return;
		}
		kfree_skb(skb);
	}
	// Reached when no message could be built: the listeners of the group get the error on their
	// sockets and so learn that they missed a change.
	rtnl_set_sk_err(ns, RTNLGRP_NEIGH, err);
}

/* The device and address of an entry request, or the error (logged under the request's name). */
static int fdb_request(skbuff *skb, nlmsg_header *nlh, const char *what, nlattr **tb, net_device **devp,
		       const u8 **addrp)
{
	net *ns = rtnl_net_of(skb);
	// No policy is given, so the parse does not check attribute lengths; the address length is
	// tested by hand below before its bytes are read.
	int err = nlmsg_parse(nlh, sizeof(ndmsg), tb, NDA_MAX_PARSED, nullptr);
	if (err < 0)
		return err;
	const auto *ndm = static_cast<const ndmsg *>(nlmsg_data(nlh));
	if (ndm->ndm_ifindex == 0) {
		pr_info("PF_BRIDGE: %s with invalid ifindex\n", what);
		return -EINVAL;
	}
	net_device *dev = __dev_get_by_index(ns, ndm->ndm_ifindex);
	if (!dev) {
		pr_info("PF_BRIDGE: %s with unknown ifindex\n", what);
		return -ENODEV;
	}
	if (!tb[NDA_LLADDR] || nla_len(tb[NDA_LLADDR]) != ETH_ALEN) {
		pr_info("PF_BRIDGE: %s with invalid address\n", what);
		return -EINVAL;
	}
	// This points into the request itself, so the address handed back is valid only as long as the
	// request buffer.
	const u8 *addr = static_cast<const u8 *>(nla_data(tb[NDA_LLADDR]));
	// An entry stands for a single station: a group address such as 01:00:5e:00:00:01 (lowest bit
	// of the first byte set) and the all-zero address are both refused.
	if (is_multicast_ether_addr(addr) || is_zero_ether_addr(addr)) {
		pr_info("PF_BRIDGE: %s with invalid ether address\n", what);
		return -EINVAL;
	}
	*devp = dev;
	*addrp = addr;
	return 0;
}

/* The master's operation, then the device's own, as the request's flags ask. */
static int rtnl_fdb_change(skbuff *skb, nlmsg_header *nlh, bool add)
{
	nlattr *tb[NDA_MAX_PARSED + 1];
	net_device *dev;
	const u8 *addr;
	int err = fdb_request(skb, nlh, add ? "RTM_NEWNEIGH" : "RTM_DELNEIGH", tb, &dev, &addr);
	if (err)
		return err;
	// Not const, because the flags are cleared in place as the parts succeed.
	auto *ndm = static_cast<ndmsg *>(nlmsg_data(nlh));
	// The operation is taken from the device given as on, but its device argument stays dev: a
	// master is told which of its ports the entry concerns.
	auto run = [&](net_device *on) {
		const net_device_ops *ops = on->netdev_ops;
		if (add)
			return ops->ndo_fdb_add ? ops->ndo_fdb_add(ndm, reinterpret_cast<void **>(tb), dev, addr,
								   nlh->nlmsg_flags)
						: -EOPNOTSUPP;
		return ops->ndo_fdb_del ? ops->ndo_fdb_del(ndm, reinterpret_cast<void **>(tb), dev, addr) : -EOPNOTSUPP;
	};
	// This stands when neither part applies, for example NTF_MASTER on a device that is not a
	// bridge port.
	err = -EOPNOTSUPP;
	net_device *master = bridge_master(dev);
	// No flags at all means the master. With flags 0x06 and both operations present, the master
	// runs first and leaves 0x02, then the device's own part runs and leaves 0. A failing master
	// ends the request before the device is touched.
	if ((!ndm->ndm_flags || (ndm->ndm_flags & NTF_MASTER)) && master) {
		err = run(master);
		if (err)
			return err;
		ndm->ndm_flags &= (u8)~NTF_MASTER;
	}
	bool own = add ? dev->netdev_ops->ndo_fdb_add != nullptr : dev->netdev_ops->ndo_fdb_del != nullptr;
	// If the device lacks the operation, err keeps the master's result, and NTF_SELF stays set in
	// the request to show that this part was not done.
	if ((ndm->ndm_flags & NTF_SELF) && own) {
		err = run(dev);
		if (!err) {
			rtnl_fdb_notify(dev, addr, add ? RTM_NEWNEIGH : RTM_DELNEIGH);
			ndm->ndm_flags &= (u8)~NTF_SELF;
		}
	}
	return err;
}

static int rtnl_fdb_add(skbuff *skb, nlmsg_header *nlh, nlattr **) { return rtnl_fdb_change(skb, nlh, true); }

static int rtnl_fdb_del(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	return rtnl_fdb_change(skb, nlh, false);
}

/* Writes the entries of one address list from *idx on; false when one did not fit. */
static bool fdb_dump_list(skbuff *skb, netlink_callback *cb, net_device *dev, netdev_hw_addr_list *list, int *idx)
{
	netdev_hw_addr *ha;
	netdev_hw_addr_list_for_each(ha, list) {
		// Entries before the resume point are counted but not written. When one does not fit, *idx
		// is left at that entry, which makes it the first one of the next buffer.
		if (*idx >= cb->args[0] &&
		    nlmsg_populate_fdb_fill(skb, dev, ha->addr, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
					    RTM_NEWNEIGH, NTF_SELF | NLM_F_MULTI) < 0)
			return false;
		*idx += 1;
	}
	return true;
}

int ndo_dflt_fdb_dump(skbuff *skb, netlink_callback *cb, net_device *dev, int idx)
{
	guard<bh_disabled> g;
	// The multicast list is tried only if the unicast list fitted completely, which keeps the
	// numbering the same from one call to the next.
	if (fdb_dump_list(skb, cb, dev, &dev->uc, &idx))
		fdb_dump_list(skb, cb, dev, &dev->mc, &idx);
	return idx;
}

// The count runs on across all devices, through the master's and the device's own operation alike.
// With the default operation a full buffer needs no early exit: entries are of equal size, so
// later ones fail too and idx stays where it is.
static int rtnl_fdb_dump(skbuff *skb, netlink_callback *cb)
{
	net *ns = sock_net(skb->sk);
	int idx = 0;
	net_device *dev;
	rcu_read_lock();
	for_each_netdev_rcu(ns, dev) {
		net_device *master = bridge_master(dev);
		if (master && master->netdev_ops->ndo_fdb_dump)
			idx = master->netdev_ops->ndo_fdb_dump(skb, cb, dev, idx);
		if (dev->netdev_ops->ndo_fdb_dump)
			idx = dev->netdev_ops->ndo_fdb_dump(skb, cb, dev, idx);
	}
	rcu_read_unlock();
	cb->args[0] = idx;
	return (int)skb->len;
}

int ndo_dflt_bridge_getlink(skbuff *skb, u32 pid, u32 seq, net_device *dev, u16 mode)
{
	nlmsg_header *nlh = nlmsg_put(skb, pid, seq, RTM_NEWLINK, sizeof(ifinfomsg), NLM_F_MULTI);
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = static_cast<ifinfomsg *>(nlmsg_data(nlh));
	memset(ifm, 0, sizeof(*ifm));
	ifm->ifi_family = PF_BRIDGE;
	ifm->ifi_type = dev->type;
	ifm->ifi_index = dev->ifindex;
	ifm->ifi_flags = dev_get_flags(dev);
	ifm->ifi_change = 0;
	net_device *master = netdev_master_upper_dev_get(dev);
	u8 operstate = netif_running(dev) ? dev->operstate : (u8)IF_OPER_DOWN;
	// Declared here without an initializer, because C++ does not let the gotos below jump past an
	// initialized variable.
	nlattr *br_afspec;
	if (nla_put_string(skb, IFLA_IFNAME, dev->name) || nla_put_u32(skb, IFLA_MTU, dev->mtu) ||
	    nla_put_u8(skb, IFLA_OPERSTATE, operstate) || (master && nla_put_u32(skb, IFLA_MASTER, (u32)master->ifindex)) ||
	    (dev->addr_len && nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr)) ||
	    (dev->ifindex != dev->iflink && nla_put_u32(skb, IFLA_LINK, (u32)dev->iflink)))
		goto nla_put_failure;
	br_afspec = nla_nest_start(skb, IFLA_AF_SPEC);
	if (!br_afspec || nla_put_u16(skb, IFLA_BRIDGE_FLAGS, BRIDGE_FLAGS_SELF) ||
	    nla_put_u16(skb, IFLA_BRIDGE_MODE, mode))
		goto nla_put_failure;
	nla_nest_end(skb, br_afspec);
	return nlmsg_end(skb, nlh);
nla_put_failure:
	// Takes back the header and all attributes written so far, leaving earlier messages in the
	// buffer intact.
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

static int rtnl_bridge_getlink(skbuff *skb, netlink_callback *cb)
{
	net *ns = sock_net(skb->sk);
	u32 portid = NETLINK_CB(cb->skb)->portid, seq = cb->nlh->nlmsg_seq, filter_mask = 0;
	int idx = 0;
	const nlattr *ext = nlmsg_find_attr(cb->nlh, 4, IFLA_EXT_MASK);
	// A missing or too short mask counts as 0, meaning no filter.
	if (ext && nla_len(ext) >= 4)
		filter_mask = nla_get_u32(ext);
	net_device *dev;
	rcu_read_lock();
	for_each_netdev_rcu(ns, dev) {
		const net_device_ops *ops = dev->netdev_ops;
		net_device *master = netdev_master_upper_dev_get(dev);
		if (master && master->netdev_ops->ndo_bridge_getlink) {
			// A device can take up to two positions, one for its master's message and one for its
			// own. On a failed write idx is not advanced, so exactly that message is retried in
			// the next buffer.
			if (idx >= cb->args[0] &&
			    master->netdev_ops->ndo_bridge_getlink(skb, portid, seq, dev, filter_mask) < 0)
				break;
			idx++;
		}
		if (ops->ndo_bridge_getlink) {
			if (idx >= cb->args[0] && ops->ndo_bridge_getlink(skb, portid, seq, dev, filter_mask) < 0)
				break;
			idx++;
		}
	}
	rcu_read_unlock();
	cb->args[0] = idx;
	return (int)skb->len;
}

/* A link message with the bridge attributes of both its master's and its own part. */
static size_t bridge_nlmsg_size()
{
	return NLMSG_ALIGN(sizeof(ifinfomsg)) + nla_total_size(IFNAMSIZ) + nla_total_size(MAX_ADDR_LEN) +
	       nla_total_size(4) /* MASTER */ + nla_total_size(4) /* MTU */ + nla_total_size(4) /* LINK */ +
	       nla_total_size(1) /* OPERSTATE */ + nla_total_size(1) /* PROTINFO */ + nla_total_size(0) /* AF_SPEC */ +
	       nla_total_size(2) /* BRIDGE_FLAGS */ + nla_total_size(2) /* BRIDGE_MODE */;
}

// Takes the flags as the request carried them, before any were cleared: 0 or 1 reports the
// master's view, 2 the device's own, and 3 puts both into one buffer.
static int rtnl_bridge_notify(net_device *dev, u16 flags)
{
	net *ns = dev_net(dev);
	net_device *master = netdev_master_upper_dev_get(dev);
	int err = -ENOMEM;
	skbuff *skb = nlmsg_new(bridge_nlmsg_size(), GFP_ATOMIC);
	if (!skb)
		goto errout;
	if ((!flags || (flags & BRIDGE_FLAGS_MASTER)) && master && master->netdev_ops->ndo_bridge_getlink) {
		err = master->netdev_ops->ndo_bridge_getlink(skb, 0, 0, dev, 0);
		if (err < 0)
			goto errout;
	}
	if ((flags & BRIDGE_FLAGS_SELF) && dev->netdev_ops->ndo_bridge_getlink) {
		err = dev->netdev_ops->ndo_bridge_getlink(skb, 0, 0, dev, 0);
		if (err < 0)
			goto errout;
	}
	rtnl_notify(skb, ns, 0, RTNLGRP_LINK, nullptr, GFP_ATOMIC);
	return 0;
errout:
	// -EMSGSIZE means that bridge_nlmsg_size no longer covers what the operations write; the two
	// have to change together.
	WARN_ON(err == -EMSGSIZE);
	kfree_skb(skb);
	rtnl_set_sk_err(ns, RTNLGRP_LINK, err);
	return err;
}

/* Set-link and delete-link share everything but the operations. */
static int rtnl_bridge_change(skbuff *skb, nlmsg_header *nlh, bool set)
{
	net *ns = rtnl_net_of(skb);
	if (nlmsg_len(nlh) < (int)sizeof(ifinfomsg))
		return -EINVAL;
	const auto *ifm = static_cast<const ifinfomsg *>(nlmsg_data(nlh));
	if (ifm->ifi_family != PF_BRIDGE)
		return -EPFNOSUPPORT;
	net_device *dev = __dev_get_by_index(ns, ifm->ifi_index);
	if (!dev) {
		if (set)
			pr_info("PF_BRIDGE: RTM_SETLINK with unknown ifindex\n");
		return -ENODEV;
	}
	nlattr *br_flags_attr = nullptr;
	u16 flags = 0;
	if (nlattr *br_spec = nlmsg_find_attr(nlh, sizeof(ifinfomsg), IFLA_AF_SPEC)) {
		nlattr *attr;
		int rem;
		nla_for_each_nested(attr, br_spec, rem) {
			// The first flags attribute long enough for a u16 is used. Its position is remembered
			// so that the remaining flags can be written back into it.
			if (nla_type(attr) == IFLA_BRIDGE_FLAGS && nla_len(attr) >= 2) {
				br_flags_attr = attr;
				flags = nla_get_u16(attr);
				break;
			}
		}
	}
	// Kept for the notification, since flags loses its bits as the parts succeed.
	u16 oflags = flags;
	int err = 0;
	// Without flags the master is meant. With 3 the master's success leaves 2 and the device's own
	// leaves 0; if the own part fails, 2 goes back to the requester with the error. A failing
	// master returns at once, with the attribute unchanged.
	if (!flags || (flags & BRIDGE_FLAGS_MASTER)) {
		net_device *master = netdev_master_upper_dev_get(dev);
		int (*op)(net_device *, void *) = nullptr;
		if (master)
			op = set ? master->netdev_ops->ndo_bridge_setlink : master->netdev_ops->ndo_bridge_dellink;
		if (!op)
			return -EOPNOTSUPP;
		err = op(dev, nlh);
		if (err)
			return err;
		flags &= (u16)~BRIDGE_FLAGS_MASTER;
	}
	if (flags & BRIDGE_FLAGS_SELF) {
		int (*op)(net_device *, void *) = set ? dev->netdev_ops->ndo_bridge_setlink
						      : dev->netdev_ops->ndo_bridge_dellink;
		err = op ? op(dev, nlh) : -EOPNOTSUPP;
		if (!err)
			flags &= (u16)~BRIDGE_FLAGS_SELF;
	}
	/* What was not done shows in the request the acknowledgement echoes. */
	if (br_flags_attr)
		memcpy(nla_data(br_flags_attr), &flags, sizeof(flags));
	if (!err)
		err = rtnl_bridge_notify(dev, oflags);
	return err;
}

static int rtnl_bridge_setlink(skbuff *skb, nlmsg_header *nlh, nlattr **) { return rtnl_bridge_change(skb, nlh, true); }
static int rtnl_bridge_dellink(skbuff *skb, nlmsg_header *nlh, nlattr **) { return rtnl_bridge_change(skb, nlh, false); }

// The first function slot answers single requests and the second one dumps, so the two GET
// messages are served as dumps only.
void rtnl_bridge_init()
{
	rtnl_register(PF_BRIDGE, RTM_NEWNEIGH, rtnl_fdb_add, nullptr, nullptr);
	rtnl_register(PF_BRIDGE, RTM_DELNEIGH, rtnl_fdb_del, nullptr, nullptr);
	rtnl_register(PF_BRIDGE, RTM_GETNEIGH, nullptr, rtnl_fdb_dump, nullptr);
	rtnl_register(PF_BRIDGE, RTM_GETLINK, nullptr, rtnl_bridge_getlink, nullptr);
	rtnl_register(PF_BRIDGE, RTM_DELLINK, rtnl_bridge_dellink, nullptr, nullptr);
	rtnl_register(PF_BRIDGE, RTM_SETLINK, rtnl_bridge_setlink, nullptr, nullptr);
}
