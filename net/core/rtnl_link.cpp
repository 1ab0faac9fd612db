/*
 * Link messages: the description of a network interface that replies,
 * dumps and the core's change notifications carry, its size estimate,
 * and the requests that change, create and delete links. Changes are
 * applied in a fixed order and are not rolled back when a later step
 * fails.
 */
#include "rtnetlink_internal.h"

#include <net/net_namespace.h>
#include <net/sch_generic.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/if.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/netlink.h>
#include <qarno/pci.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Incoming link requests are parsed against this table, resolved to a device by index or name,
// checked by validate_linkmsg and then applied by do_setlink, or by rtnl_newlink_apply when a
// device may have to be created. In the other direction rtnl_fill_ifinfo writes one device's
// description for replies, dumps and notifications into a buffer sized by if_nlmsg_size, so those
// two must stay in step. Kinds (rtnl_link_ops) and address families (rtnl_af_ops) add their own
// nested parts to both directions. The handlers count on rtnl_mutex being held throughout; only
// loading a module for an unknown kind drops it, after which the request is replayed from the
// start.
const nla_policy ifla_policy[IFLA_MAX + 1] = {
	[IFLA_UNSPEC] = {},
	[IFLA_ADDRESS] = { NLA_BINARY, MAX_ADDR_LEN },
	[IFLA_BROADCAST] = { NLA_BINARY, MAX_ADDR_LEN },
	[IFLA_IFNAME] = { NLA_STRING, IFNAMSIZ - 1 },
	[IFLA_MTU] = { NLA_U32, 0 },
	[IFLA_LINK] = { NLA_U32, 0 },
	[IFLA_QDISC] = {},
	[IFLA_STATS] = {},
	[IFLA_COST] = {},
	[IFLA_PRIORITY] = {},
	[IFLA_MASTER] = { NLA_U32, 0 },
	[IFLA_WIRELESS] = {},
	[IFLA_PROTINFO] = {},
	[IFLA_TXQLEN] = { NLA_U32, 0 },
	[IFLA_MAP] = { NLA_UNSPEC, sizeof(rtnl_link_ifmap) },
	[IFLA_WEIGHT] = { NLA_U32, 0 },
	[IFLA_OPERSTATE] = { NLA_U8, 0 },
	[IFLA_LINKMODE] = { NLA_U8, 0 },
	[IFLA_LINKINFO] = { NLA_NESTED, 0 },
	[IFLA_NET_NS_PID] = { NLA_U32, 0 },
	[IFLA_IFALIAS] = { NLA_STRING, IFALIASZ - 1 },
	[IFLA_NUM_VF] = {},
	[IFLA_VFINFO_LIST] = { NLA_NESTED, 0 },
	[IFLA_STATS64] = {},
	[IFLA_VF_PORTS] = { NLA_NESTED, 0 },
	[IFLA_PORT_SELF] = { NLA_NESTED, 0 },
	[IFLA_AF_SPEC] = { NLA_NESTED, 0 },
	[IFLA_GROUP] = { NLA_U32, 0 },
	[IFLA_NET_NS_FD] = { NLA_U32, 0 },
	[IFLA_EXT_MASK] = { NLA_U32, 0 },
	[IFLA_PROMISCUITY] = { NLA_U32, 0 },
	[IFLA_NUM_TX_QUEUES] = { NLA_U32, 0 },
	[IFLA_NUM_RX_QUEUES] = { NLA_U32, 0 },
	[IFLA_CARRIER] = { NLA_U8, 0 },
};

namespace {

// The kind has no length limit here; rtnl_newlink cuts it to its own buffer when copying. The data
// nest is checked later against the policy of the kind it belongs to.
const nla_policy ifla_info_policy[IFLA_INFO_MAX + 1] = {
	[IFLA_INFO_UNSPEC] = {},
	[IFLA_INFO_KIND] = { NLA_STRING, 0 },
	[IFLA_INFO_DATA] = { NLA_NESTED, 0 },
	[IFLA_INFO_XSTATS] = {},
};

/* Port records of IFLA_VF_PORTS and IFLA_PORT_SELF. */
enum { IFLA_PORT_UNSPEC, IFLA_PORT_VF, IFLA_PORT_PROFILE, IFLA_PORT_VSI_TYPE, IFLA_PORT_INSTANCE_UUID,
       IFLA_PORT_HOST_UUID, IFLA_PORT_REQUEST, IFLA_PORT_RESPONSE, __IFLA_PORT_MAX };
// The enum ends at 8, so the highest type is 7 and tables indexed by type need 8 slots.
constexpr int IFLA_PORT_MAX = __IFLA_PORT_MAX - 1;
constexpr int IFLA_VF_PORT = 1, IFLA_VF_INFO = 1;
enum { IFLA_VF_UNSPEC, IFLA_VF_MAC, IFLA_VF_VLAN, IFLA_VF_TX_RATE, IFLA_VF_SPOOFCHK };

const nla_policy ifla_port_policy[IFLA_PORT_MAX + 1] = {
	[IFLA_PORT_UNSPEC] = {},
	[IFLA_PORT_VF] = { NLA_U32, 0 },
	[IFLA_PORT_PROFILE] = { NLA_STRING, 40 },
	[IFLA_PORT_VSI_TYPE] = { NLA_BINARY, 8 },
	[IFLA_PORT_INSTANCE_UUID] = { NLA_BINARY, 16 },
	[IFLA_PORT_HOST_UUID] = { NLA_STRING, 16 },
	[IFLA_PORT_REQUEST] = { NLA_U8, 0 },
	[IFLA_PORT_RESPONSE] = { NLA_U16, 0 },
};

/* The 23 counters in their 32-bit form. */
struct rtnl_link_stats {
	u32 v[23];
};
// 23 counters of 4 bytes. Readers of IFLA_STATS rely on this layout, so it must not change size.
static_assert(sizeof(rtnl_link_stats) == 92);

constexpr int IFLA_VF_PORTS_SIZE_NONE = 0;
/* IFLA_PORT_SELF: a nest with the six port records at their largest. */
constexpr size_t port_self_size()
{
	return nla_total_size(0) + nla_total_size(40) + nla_total_size(8) + nla_total_size(16) + nla_total_size(16) +
	       nla_total_size(1) + nla_total_size(2);
}

int rtnl_vf_ports_fill(skbuff *, net_device *) { return IFLA_VF_PORTS_SIZE_NONE; }

// Only a full buffer is reported as an error. If the driver fails for another reason, the nest is
// removed and 0 returned, so the rest of the link's description still goes out without port data.
int rtnl_port_self_fill(skbuff *skb, net_device *dev)
{
	nlattr *port_self = nla_nest_start(skb, IFLA_PORT_SELF);
	if (!port_self)
		return -EMSGSIZE;
	int err = dev->netdev_ops->ndo_get_vf_port(dev, -1 /* the device itself */, skb);
	if (err) {
		nla_nest_cancel(skb, port_self);
		return err == -EMSGSIZE ? err : 0;
	}
	nla_nest_end(skb, port_self);
	return 0;
}

int rtnl_port_fill(skbuff *skb, net_device *dev)
{
	if (!dev->netdev_ops->ndo_get_vf_port || !dev->dev.parent)
		return 0;
	int err = rtnl_port_self_fill(skb, dev);
	if (err)
		return err;
	/* No parent here has virtual functions, so there is no IFLA_VF_PORTS. */
	return rtnl_vf_ports_fill(skb, dev);
}

bool parent_is_pci(const net_device *dev) { return dev->dev.parent && dev->dev.parent->bus == &pci_bus_type; }

/* The parent's virtual functions: none on this system's buses. */
int dev_num_vf(const device *) { return 0; }

// Reads the 64-bit structure as an array, which holds only while its first 23 members are u64
// counters in the same order, starting at rx_packets. Each value keeps its low 32 bits:
// 0x100000005 becomes 5.
void copy_rtnl_link_stats(rtnl_link_stats *a, const rtnl_link_stats64 *b)
{
	const u64 *src = &b->rx_packets;
	for (int i = 0; i < 23; i++)
		a->v[i] = (u32)src[i];
}

// The caller must have checked that the device has link ops. On failure the whole IFLA_LINKINFO
// nest is taken back, and the result is -EMSGSIZE whatever error the kind's callback gave.
int rtnl_link_fill(skbuff *skb, const net_device *dev)
{
	const rtnl_link_ops *ops = dev->rtnl_link_ops;
	nlattr *linkinfo = nla_nest_start(skb, IFLA_LINKINFO);
	if (!linkinfo)
		return -EMSGSIZE;
	if (nla_put_string(skb, IFLA_INFO_KIND, ops->kind) < 0)
		goto err_cancel_link;
	if (ops->fill_xstats) {
		int err = ops->fill_xstats(skb, dev);
		if (err < 0)
			goto err_cancel_link;
	}
	if (ops->fill_info) {
		nlattr *data = nla_nest_start(skb, IFLA_INFO_DATA);
		if (!data)
			goto err_cancel_link;
		int err = ops->fill_info(skb, dev);
		if (err < 0) {
			nla_nest_cancel(skb, data);
			goto err_cancel_link;
		}
		nla_nest_end(skb, data);
	}
	nla_nest_end(skb, linkinfo);
	return 0;
err_cancel_link:
	nla_nest_cancel(skb, linkinfo);
	return -EMSGSIZE;
}

// An upper estimate for what rtnl_link_fill writes. For a kind named dummy without callbacks it is
// 8 for the nest plus 12 for the 6-byte string with its header, 20 in all. Devices without link
// ops add nothing.
size_t rtnl_link_get_size(const net_device *dev)
{
	const rtnl_link_ops *ops = dev->rtnl_link_ops;
	if (!ops)
		return 0;
	size_t size = nla_total_size(sizeof(nlattr)) + nla_total_size(strlen(ops->kind) + 1);
	if (ops->get_size)
		size += nla_total_size(sizeof(nlattr)) + ops->get_size(dev);
	if (ops->get_xstats_size)
		size += nla_total_size(ops->get_xstats_size(dev));
	return size;
}

size_t rtnl_link_get_af_size(const net_device *dev)
{
	size_t size = nla_total_size(sizeof(nlattr));
	rtnl_af_ops *af_ops;
	list_for_each_entry (af_ops, rtnl_af_ops_head(), list)
		if (af_ops->get_link_af_size)
			size += nla_total_size(sizeof(nlattr)) + af_ops->get_link_af_size(dev);
	return size;
}

// A positive index decides alone, even if a name is present as well; ifname is read only if the
// attribute exists, so callers may leave it unset otherwise. Neither one gives -EINVAL, and a
// device that is not found gives -ENODEV.
net_device *dev_of_request(net *net, const ifinfomsg *ifm, nlattr **tb, const char *ifname, int *err)
{
	net_device *dev = nullptr;
	if (ifm->ifi_index > 0)
		dev = __dev_get_by_index(net, ifm->ifi_index);
	else if (tb[IFLA_IFNAME])
		dev = __dev_get_by_name(net, ifname);
	else {
		*err = -EINVAL;
		return nullptr;
	}
	*err = dev ? 0 : -ENODEV;
	return dev;
}

// Must run before do_setlink, which copies addr_len bytes from the address attributes and calls
// the family handlers without testing for them. With a null dev the length checks are skipped,
// since the address length is not known yet.
int validate_linkmsg(net_device *dev, nlattr *tb[])
{
	if (dev) {
		if (tb[IFLA_ADDRESS] && nla_len(tb[IFLA_ADDRESS]) < dev->addr_len)
			return -EINVAL;
		if (tb[IFLA_BROADCAST] && nla_len(tb[IFLA_BROADCAST]) < dev->addr_len)
			return -EINVAL;
	}
	if (tb[IFLA_AF_SPEC]) {
		nlattr *af;
		int rem;
		nla_for_each_nested(af, tb[IFLA_AF_SPEC], rem) {
			// Inside IFLA_AF_SPEC the attribute type is the address family number, as
			// rtnl_fill_ifinfo writes it.
			const rtnl_af_ops *af_ops = rtnl_af_lookup(nla_type(af));
			if (!af_ops)
				return -EAFNOSUPPORT;
			if (!af_ops->set_link_af)
				return -EOPNOTSUPP;
			if (af_ops->validate_link_af) {
				int err = af_ops->validate_link_af(dev, af);
				if (err < 0)
					return err;
			}
		}
	}
	return 0;
}

// Only two transitions are accepted, and only from fitting states: up from dormant or unknown,
// provided the device is not held dormant, and dormant from up or unknown. Any other request
// leaves the state alone, and without a change no notification is sent.
void set_operstate(net_device *dev, unsigned char transition)
{
	unsigned char operstate = dev->operstate;
	switch (transition) {
	case IF_OPER_UP:
		if ((operstate == IF_OPER_DORMANT || operstate == IF_OPER_UNKNOWN) && !netif_dormant(dev))
			operstate = IF_OPER_UP;
		break;
	case IF_OPER_DORMANT:
		if (operstate == IF_OPER_UP || operstate == IF_OPER_UNKNOWN)
			operstate = IF_OPER_DORMANT;
		break;
	}
	if (dev->operstate != operstate) {
		local_bh_disable();
		dev->operstate = operstate;
		local_bh_enable();
		netdev_state_change(dev);
	}
}

/* IFF_PROMISC and IFF_ALLMULTI as the user set them, the rest as they are. */
unsigned int rtnl_dev_combine_flags(const net_device *dev, const ifinfomsg *ifm)
{
	unsigned int flags = ifm->ifi_flags;
	// A change mask of 0 takes ifi_flags as the complete new set. Otherwise only masked bits come
	// from the request: with device flags 0x1003, mask 0x1 and request flags 0, the result is
	// 0x1002. The two bits from gflags keep promiscuity that the kernel itself turned on from
	// being mistaken for the user's wish.
	if (ifm->ifi_change)
		flags = (flags & ifm->ifi_change) |
			(((dev->flags & ~(IFF_PROMISC | IFF_ALLMULTI)) | (dev->gflags & (IFF_PROMISC | IFF_ALLMULTI))) &
			 ~ifm->ifi_change);
	return flags;
}

/* Each record's fixed layout, read only once the record is known to hold it. */
struct ifla_vf_mac { u32 vf; u8 mac[32]; };
struct ifla_vf_vlan { u32 vf, vlan, qos; };
struct ifla_vf_tx_rate { u32 vf, rate; };
struct ifla_vf_spoofchk { u32 vf, setting; };

// Null when the attribute is shorter than the structure; a longer one is accepted and its tail
// ignored.
template <typename T> const T *vf_record(const nlattr *vf)
{
	return nla_len(vf) < (int)sizeof(T) ? nullptr : (const T *)nla_data(vf);
}

// Works through one IFLA_VF_INFO nest and stops at the first failing record; those before it stay
// applied. An empty nest is a success.
int do_setvfinfo(net_device *dev, nlattr *attr)
{
	const net_device_ops *ops = dev->netdev_ops;
	nlattr *vf;
	int rem, err = 0;
	nla_for_each_nested(vf, attr, rem) {
		switch (nla_type(vf)) {
		case IFLA_VF_MAC: {
			const ifla_vf_mac *ivm = vf_record<ifla_vf_mac>(vf);
			// The missing operation is tested first, so a driver without it answers -EOPNOTSUPP
			// even for a malformed record.
			if (!ops->ndo_set_vf_mac)
				err = -EOPNOTSUPP;
			else if (!ivm)
				err = -EINVAL;
			else
				err = ops->ndo_set_vf_mac(dev, (int)ivm->vf, const_cast<u8 *>(ivm->mac));
			break;
		}
		case IFLA_VF_VLAN: {
			const ifla_vf_vlan *ivv = vf_record<ifla_vf_vlan>(vf);
			if (!ops->ndo_set_vf_vlan)
				err = -EOPNOTSUPP;
			else if (!ivv)
				err = -EINVAL;
			else
				err = ops->ndo_set_vf_vlan(dev, (int)ivv->vf, (u16)ivv->vlan, (u8)ivv->qos);
			break;
		}
		case IFLA_VF_TX_RATE: {
			const ifla_vf_tx_rate *ivt = vf_record<ifla_vf_tx_rate>(vf);
			if (!ops->ndo_set_vf_tx_rate)
				err = -EOPNOTSUPP;
			else if (!ivt)
				err = -EINVAL;
			else
				err = ops->ndo_set_vf_tx_rate(dev, (int)ivt->vf, (int)ivt->rate);
			break;
		}
		case IFLA_VF_SPOOFCHK: {
			const ifla_vf_spoofchk *ivs = vf_record<ifla_vf_spoofchk>(vf);
			if (!ops->ndo_set_vf_spoofchk)
				err = -EOPNOTSUPP;
			else if (!ivs)
				err = -EINVAL;
			else
				err = ops->ndo_set_vf_spoofchk(dev, (int)ivs->vf, ivs->setting != 0);
			break;
		}
		default:
			err = -EINVAL;
			break;
		}
		if (err)
			break;
	}
	return err;
}

// An index of 0 only releases the device. Moving from one master to another releases it from the
// old one first, so if the new one is not found or refuses, the device is left without a master.
// Naming the current master changes nothing.
int do_set_master(net_device *dev, int ifindex)
{
	net_device *upper_dev = netdev_master_upper_dev_get(dev);
	if (upper_dev) {
		if (upper_dev->ifindex == ifindex)
			return 0;
		const net_device_ops *ops = upper_dev->netdev_ops;
		if (!ops->ndo_del_slave)
			return -EOPNOTSUPP;
		int err = ops->ndo_del_slave(upper_dev, dev);
		if (err)
			return err;
	}
	if (ifindex) {
		upper_dev = __dev_get_by_index(dev_net(dev), ifindex);
		if (!upper_dev)
			return -EINVAL;
		const net_device_ops *ops = upper_dev->netdev_ops;
		if (!ops->ndo_add_slave)
			return -EOPNOTSUPP;
		return ops->ndo_add_slave(upper_dev, dev);
	}
	return 0;
}

// Steps run in the order written, and each sees the results of those before it. modified records
// that something has taken effect, including work the caller did beforehand; it has no influence
// on the result and only decides whether a failure is logged as a half-applied change.
int do_setlink(net_device *dev, const ifinfomsg *ifm, nlattr **tb, const char *ifname, int modified)
{
	const net_device_ops *ops = dev->netdev_ops;
	int err;

	// The move comes first, so everything below happens in the new namespace: a master index, for
	// one, is looked up through dev_net(dev) after the move.
	if (tb[IFLA_NET_NS_PID] || tb[IFLA_NET_NS_FD]) {
		net *ns = rtnl_link_get_net(dev_net(dev), tb);
		if (IS_ERR(ns)) {
			err = (int)PTR_ERR(ns);
			goto errout;
		}
		// The right is needed in the target namespace too. ifname goes along so that the device
		// can be given that name there.
		err = ns_capable(ns->user_ns, CAP_NET_ADMIN) ? dev_change_net_namespace(dev, ns, ifname) : -EPERM;
		/* The lookup's reference: a moved device holds its namespace by its own. */
		put_net(ns);
		if (err)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_MAP]) {
		if (!ops->ndo_set_config) {
			err = -EOPNOTSUPP;
			goto errout;
		}
		if (!netif_device_present(dev)) {
			err = -ENODEV;
			goto errout;
		}
		rtnl_link_ifmap *u_map = (rtnl_link_ifmap *)nla_data(tb[IFLA_MAP]);
		ifmap k_map = {};
		k_map.mem_start = (unsigned long)u_map->mem_start;
		k_map.mem_end = (unsigned long)u_map->mem_end;
		k_map.base_addr = (unsigned short)u_map->base_addr;
		k_map.irq = (unsigned char)u_map->irq;
		k_map.dma = u_map->dma;
		k_map.port = u_map->port;
		err = ops->ndo_set_config(dev, &k_map);
		if (err < 0)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_ADDRESS]) {
		// The buffer must hold the family and the address, but at least a plain sockaddr. A 6-byte
		// address needs 2 + 6 = 8 and gets the full 16; a 32-byte one needs 34, more than the
		// structure itself has.
		int len = (int)sizeof(sa_family_t) + dev->addr_len;
		if (len < (int)sizeof(sockaddr))
			len = (int)sizeof(sockaddr);
		sockaddr *sa = (sockaddr *)kmalloc((size_t)len, GFP_KERNEL);
		if (!sa) {
			err = -ENOMEM;
			goto errout;
		}
		sa->sa_family = dev->type;
		// Reads addr_len bytes from the attribute, which validate_linkmsg has found to be at least
		// that long.
		memcpy(sa->sa_data, nla_data(tb[IFLA_ADDRESS]), dev->addr_len);
		err = dev_set_mac_address(dev, sa);
		kfree(sa);
		if (err)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_MTU]) {
		err = dev_set_mtu(dev, (int)nla_get_u32(tb[IFLA_MTU]));
		if (err < 0)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_GROUP]) {
		dev_set_group(dev, (int)nla_get_u32(tb[IFLA_GROUP]));
		modified = 1;
	}

	/* A new name only with an index: by name alone it names the device itself. */
	if (ifm->ifi_index > 0 && ifname[0]) {
		err = dev_change_name(dev, ifname);
		if (err < 0)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_IFALIAS]) {
		err = dev_set_alias(dev, (const char *)nla_data(tb[IFLA_IFALIAS]), (size_t)nla_len(tb[IFLA_IFALIAS]));
		if (err < 0)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_BROADCAST]) {
		// Written straight into the device, so the notifier call has to follow to tell others
		// about the new address.
		nla_memcpy(dev->broadcast, tb[IFLA_BROADCAST], dev->addr_len);
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	}

	// With both fields 0 the request does not concern flags. Without this test a zero mask would
	// mean replacing all flags by 0, which would take the interface down.
	if (ifm->ifi_flags || ifm->ifi_change) {
		err = dev_change_flags(dev, rtnl_dev_combine_flags(dev, ifm));
		if (err < 0)
			goto errout;
	}

	if (tb[IFLA_MASTER]) {
		err = do_set_master(dev, (int)nla_get_u32(tb[IFLA_MASTER]));
		if (err)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_CARRIER]) {
		err = dev_change_carrier(dev, nla_get_u8(tb[IFLA_CARRIER]) != 0);
		if (err)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_TXQLEN])
		dev->tx_queue_len = nla_get_u32(tb[IFLA_TXQLEN]);

	if (tb[IFLA_OPERSTATE])
		set_operstate(dev, nla_get_u8(tb[IFLA_OPERSTATE]));

	if (tb[IFLA_LINKMODE]) {
		local_bh_disable();
		dev->link_mode = nla_get_u8(tb[IFLA_LINKMODE]);
		local_bh_enable();
	}

	if (tb[IFLA_VFINFO_LIST]) {
		nlattr *attr;
		int rem;
		nla_for_each_nested(attr, tb[IFLA_VFINFO_LIST], rem) {
			if (nla_type(attr) != IFLA_VF_INFO) {
				err = -EINVAL;
				goto errout;
			}
			err = do_setvfinfo(dev, attr);
			if (err < 0)
				goto errout;
			modified = 1;
		}
	}
	// Gives err a defined value for a request with none of the attributes above, and drops any
	// positive result.
	err = 0;

	if (tb[IFLA_VF_PORTS]) {
		err = -EOPNOTSUPP;
		if (!ops->ndo_set_vf_port)
			goto errout;
		nlattr *attr;
		int rem;
		nla_for_each_nested(attr, tb[IFLA_VF_PORTS], rem) {
			if (nla_type(attr) != IFLA_VF_PORT)
				continue;
			nlattr *port[IFLA_PORT_MAX + 1];
			err = nla_parse_nested(port, IFLA_PORT_MAX, attr, ifla_port_policy);
			if (err < 0)
				goto errout;
			if (!port[IFLA_PORT_VF]) {
				err = -EOPNOTSUPP;
				goto errout;
			}
			int vf = (int)nla_get_u32(port[IFLA_PORT_VF]);
			// The driver receives the parsed table, whose pointers lead into the request, so both
			// last only for the duration of the call.
			err = ops->ndo_set_vf_port(dev, vf, (void **)port);
			if (err < 0)
				goto errout;
			modified = 1;
		}
	}
	// A list without port records leaves err at the -EOPNOTSUPP set above although the driver has
	// the operation; clearing it makes such a list a success.
	err = 0;

	if (tb[IFLA_PORT_SELF]) {
		nlattr *port[IFLA_PORT_MAX + 1];
		err = nla_parse_nested(port, IFLA_PORT_MAX, tb[IFLA_PORT_SELF], ifla_port_policy);
		if (err < 0)
			goto errout;
		err = -EOPNOTSUPP;
		if (ops->ndo_set_vf_port)
			err = ops->ndo_set_vf_port(dev, -1 /* the device itself */, (void **)port);
		if (err < 0)
			goto errout;
		modified = 1;
	}

	if (tb[IFLA_AF_SPEC]) {
		nlattr *af;
		int rem;
		nla_for_each_nested(af, tb[IFLA_AF_SPEC], rem) {
			const rtnl_af_ops *af_ops = rtnl_af_lookup(nla_type(af));
			// The callers have run validate_linkmsg over the same table, which refuses unknown
			// families and those without set_link_af. That is also why the call below needs no
			// test.
			BUG_ON(!af_ops);
			err = af_ops->set_link_af(dev, af);
			if (err < 0)
				goto errout;
			modified = 1;
		}
	}
	err = 0;

errout:
	if (err < 0 && modified && net_ratelimit())
		pr_warn("A link change request failed with some changes committed already. Interface %s may have been left with an inconsistent configuration, please check.\n",
			dev->name);
	return err;
}

// Stops at the first device that fails; the devices handled before it keep their changes.
int rtnl_group_changelink(net *net, int group, const ifinfomsg *ifm, nlattr **tb)
{
	net_device *dev;
	for_each_netdev(net, dev) {
		if (dev->group == group) {
			/* The request was checked without a device: each one's address length is checked here. */
			int err = validate_linkmsg(dev, tb);
			if (err < 0)
				return err;
			// The empty name rules out renaming, as one name cannot serve a whole group.
			err = do_setlink(dev, ifm, tb, "", 0);
			if (err < 0)
				return err;
		}
	}
	return 0;
}

} // namespace

// Has to cover whatever rtnl_fill_ifinfo may write for the same device and mask, so an attribute
// added there needs room here. The fixed part is 16 + 784 = 800 bytes. Too small a result makes
// rtmsg_ifinfo and rtnl_getlink warn and lose the message.
size_t if_nlmsg_size(const net_device *dev, u32 ext_filter_mask)
{
	/* The attributes every link message may carry, at their largest. */
	size_t size = NLMSG_ALIGN(sizeof(ifinfomsg)) + 784;
	if (ext_filter_mask & RTEXT_FILTER_VF) {
		size += 4;
		if (parent_is_pci(dev))
			size += 12;
	}
	if (dev->dev.parent && dev->netdev_ops && dev->netdev_ops->ndo_get_vf_port)
		size += 128;
	size += rtnl_link_get_size(dev);
	size += rtnl_link_get_af_size(dev);
	return size;
}

// Returns the positive length, or -EMSGSIZE with nothing of this message left in the buffer. In a
// dump that means the buffer is full and the device is to be tried again in the next one.
int rtnl_fill_ifinfo(skbuff *skb, net_device *dev, int type, u32 pid, u32 seq, u32 change, unsigned int flags,
		     u32 ext_filter_mask)
{
	ASSERT_RTNL();
	nlmsg_header *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ifinfomsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;

	ifinfomsg *ifm = (ifinfomsg *)nlmsg_data(nlh);
	ifm->ifi_family = 0;
	ifm->__ifi_pad = 0;
	ifm->ifi_type = dev->type;
	ifm->ifi_index = dev->ifindex;
	ifm->ifi_flags = dev_get_flags(dev);
	ifm->ifi_change = change;

	net_device *upper_dev = netdev_master_upper_dev_get(dev);
	// A device that is not running is reported as down whatever operstate holds. IFLA_LINK appears
	// only when the device sits on another one, and master, qdisc and alias only when there is
	// one.
	if (nla_put_string(skb, IFLA_IFNAME, dev->name) || nla_put_u32(skb, IFLA_TXQLEN, (u32)dev->tx_queue_len) ||
	    nla_put_u8(skb, IFLA_OPERSTATE, netif_running(dev) ? dev->operstate : (unsigned char)IF_OPER_DOWN) ||
	    nla_put_u8(skb, IFLA_LINKMODE, dev->link_mode) || nla_put_u32(skb, IFLA_MTU, dev->mtu) ||
	    nla_put_u32(skb, IFLA_GROUP, (u32)dev->group) || nla_put_u32(skb, IFLA_PROMISCUITY, dev->promiscuity) ||
	    nla_put_u32(skb, IFLA_NUM_TX_QUEUES, dev->num_tx_queues) ||
	    (dev->ifindex != dev->iflink && nla_put_u32(skb, IFLA_LINK, (u32)dev->iflink)) ||
	    (upper_dev && nla_put_u32(skb, IFLA_MASTER, (u32)upper_dev->ifindex)) ||
	    nla_put_u8(skb, IFLA_CARRIER, netif_carrier_ok(dev)) ||
	    (dev->qdisc && nla_put_string(skb, IFLA_QDISC, dev->qdisc->ops->id)) ||
	    (dev->ifalias && nla_put_string(skb, IFLA_IFALIAS, dev->ifalias)))
		goto nla_put_failure;

	{
		rtnl_link_ifmap map = {};
		map.mem_start = dev->mem_start;
		map.mem_end = dev->mem_end;
		map.base_addr = dev->base_addr;
		map.irq = (u16)dev->irq;
		map.dma = dev->dma;
		map.port = dev->if_port;
		if (nla_put(skb, IFLA_MAP, sizeof(map), &map))
			goto nla_put_failure;
	}

	if (dev->addr_len) {
		if (nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr) ||
		    nla_put(skb, IFLA_BROADCAST, dev->addr_len, dev->broadcast))
			goto nla_put_failure;
	}

	{
		/* One reading serves both forms. */
		nlattr *attr = nla_reserve(skb, IFLA_STATS, sizeof(rtnl_link_stats));
		if (!attr)
			goto nla_put_failure;
		rtnl_link_stats64 temp;
		// The counters may be gathered into temp or live elsewhere, so the returned pointer is
		// what gets copied, not temp.
		const rtnl_link_stats64 *stats = dev_get_stats(dev, &temp);
		rtnl_link_stats s32;
		copy_rtnl_link_stats(&s32, stats);
		memcpy(nla_data(attr), &s32, sizeof(s32));
		attr = nla_reserve(skb, IFLA_STATS64, sizeof(rtnl_link_stats64));
		if (!attr)
			goto nla_put_failure;
		memcpy(nla_data(attr), stats, sizeof(*stats));
	}

	if (dev->dev.parent && (ext_filter_mask & RTEXT_FILTER_VF)) {
		if (nla_put_u32(skb, IFLA_NUM_VF, (u32)dev_num_vf(dev->dev.parent)))
			goto nla_put_failure;
		/* A record per virtual function; no parent here has any, so the list is empty. */
		if (dev->netdev_ops->ndo_get_vf_config) {
			nlattr *vfinfo = nla_nest_start(skb, IFLA_VFINFO_LIST);
			if (!vfinfo)
				goto nla_put_failure;
			nla_nest_end(skb, vfinfo);
		}
	}

	if (rtnl_port_fill(skb, dev))
		goto nla_put_failure;

	if (dev->rtnl_link_ops) {
		if (rtnl_link_fill(skb, dev) < 0)
			goto nla_put_failure;
	}

	{
		nlattr *af_spec = nla_nest_start(skb, IFLA_AF_SPEC);
		if (!af_spec)
			goto nla_put_failure;
		rtnl_af_ops *af_ops;
		list_for_each_entry (af_ops, rtnl_af_ops_head(), list) {
			if (!af_ops->fill_link_af)
				continue;
			// The family number serves as the attribute type, which lets a requester send the nest
			// back in the same form to set it.
			nlattr *af = nla_nest_start(skb, af_ops->family);
			if (!af)
				goto nla_put_failure;
			int err = af_ops->fill_link_af(skb, dev);
			/* No data for this family: its nest goes, the others stay. */
			if (err == -ENODATA)
				nla_nest_cancel(skb, af);
			else if (err < 0)
				goto nla_put_failure;
			else
				nla_nest_end(skb, af);
		}
		nla_nest_end(skb, af_spec);
	}

	return nlmsg_end(skb, nlh);

nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// Announces a device to the link group as an unsolicited message, hence port and sequence 0;
// change tells listeners which flag bits changed. Nothing is returned: if the message cannot be
// built, the error is put on the listeners' sockets instead.
void rtmsg_ifinfo(int type, net_device *dev, unsigned int change)
{
	net *net = dev_net(dev);
	int err = -ENOBUFS;
	skbuff *skb = nlmsg_new(if_nlmsg_size(dev, 0), GFP_KERNEL);
	if (!skb)
		goto errout;
	err = rtnl_fill_ifinfo(skb, dev, type, 0, 0, change, 0, 0);
	if (err < 0) {
		/* The estimate is too small. */
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_LINK, nullptr, GFP_KERNEL);
	return;
errout:
	rtnl_set_sk_err(net, RTNLGRP_LINK, err);
}

// Each success returns a counted reference, the fallback to src_net included, so callers can call
// put_net without knowing which case applied. A failed lookup comes back as an error pointer. If
// both attributes are present, the process id decides.
net *rtnl_link_get_net(net *src_net, nlattr *tb[])
{
	if (tb[IFLA_NET_NS_PID])
		return get_net_ns_by_pid((int)nla_get_u32(tb[IFLA_NET_NS_PID]));
	if (tb[IFLA_NET_NS_FD])
		return get_net_ns_by_fd((int)nla_get_u32(tb[IFLA_NET_NS_FD]));
	return get_net(src_net);
}

// Builds the device but does not register it; the caller must register it or release it with
// free_netdev. Queue counts come from the request, else from the kind, else they are 1. Failure is
// an error pointer, not null.
net_device *rtnl_create_link(net *, const char *ifname, const rtnl_link_ops *ops, nlattr *tb[])
{
	unsigned int num_tx_queues = 1, num_rx_queues = 1;
	if (tb[IFLA_NUM_TX_QUEUES])
		num_tx_queues = nla_get_u32(tb[IFLA_NUM_TX_QUEUES]);
	else if (ops->get_num_tx_queues)
		num_tx_queues = ops->get_num_tx_queues();
	if (tb[IFLA_NUM_RX_QUEUES])
		num_rx_queues = nla_get_u32(tb[IFLA_NUM_RX_QUEUES]);
	else if (ops->get_num_rx_queues)
		num_rx_queues = ops->get_num_rx_queues();

	net_device *dev = alloc_netdev_mqs((int)ops->priv_size, ifname, ops->setup, num_tx_queues, num_rx_queues);
	if (!dev)
		return (net_device *)ERR_PTR(-ENOMEM);
	dev->rtnl_link_ops = ops;
	dev->rtnl_link_state = RTNL_LINK_INITIALIZING;

	// The values go straight into the fields, overriding the defaults that the kind's setup
	// function has put there.
	if (tb[IFLA_MTU])
		dev->mtu = nla_get_u32(tb[IFLA_MTU]);
	if (tb[IFLA_ADDRESS]) {
		// Copies the attribute's full length, which the policy limits to MAX_ADDR_LEN.
		memcpy(dev->dev_addr, nla_data(tb[IFLA_ADDRESS]), (size_t)nla_len(tb[IFLA_ADDRESS]));
		dev->addr_assign_type = NET_ADDR_SET;
	}
	if (tb[IFLA_BROADCAST])
		memcpy(dev->broadcast, nla_data(tb[IFLA_BROADCAST]), (size_t)nla_len(tb[IFLA_BROADCAST]));
	if (tb[IFLA_TXQLEN])
		dev->tx_queue_len = nla_get_u32(tb[IFLA_TXQLEN]);
	if (tb[IFLA_OPERSTATE])
		set_operstate(dev, nla_get_u8(tb[IFLA_OPERSTATE]));
	if (tb[IFLA_LINKMODE])
		dev->link_mode = nla_get_u8(tb[IFLA_LINKMODE]);
	if (tb[IFLA_GROUP])
		dev_set_group(dev, (int)nla_get_u32(tb[IFLA_GROUP]));
	return dev;
}

// Final step for a registered device. The flags from before are kept because the link is announced
// first, with all bits marked as changed, and only then does __dev_notify_flags report the
// difference. On an error the state stays at initializing and the caller has to unregister the
// device.
int rtnl_configure_link(net_device *dev, const ifinfomsg *ifm)
{
	unsigned int old_flags = dev->flags;
	if (ifm && (ifm->ifi_flags || ifm->ifi_change)) {
		int err = __dev_change_flags(dev, rtnl_dev_combine_flags(dev, ifm));
		if (err < 0)
			return err;
	}
	dev->rtnl_link_state = RTNL_LINK_INITIALIZED;
	rtmsg_ifinfo(RTM_NEWLINK, dev, ~0U);
	__dev_notify_flags(dev, old_flags);
	return 0;
}

int rtnl_getlink(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	nlattr *tb[IFLA_MAX + 1];
	char ifname[IFNAMSIZ];
	u32 ext_filter_mask = 0;

	int err = nlmsg_parse(nlh, sizeof(ifinfomsg), tb, IFLA_MAX, ifla_policy);
	if (err < 0)
		return err;
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
	if (tb[IFLA_EXT_MASK])
		ext_filter_mask = nla_get_u32(tb[IFLA_EXT_MASK]);

	const ifinfomsg *ifm = (const ifinfomsg *)nlmsg_data(nlh);
	net_device *dev = dev_of_request(net, ifm, tb, ifname, &err);
	if (!dev)
		return err;

	skbuff *nskb = nlmsg_new(if_nlmsg_size(dev, ext_filter_mask), GFP_KERNEL);
	if (!nskb)
		return -ENOBUFS;
	// Carries the requester's port and sequence number, by which it matches the reply to its
	// request.
	err = rtnl_fill_ifinfo(nskb, dev, RTM_NEWLINK, NETLINK_CB(skb)->portid, nlh->nlmsg_seq, 0, 0, ext_filter_mask);
	if (err < 0) {
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(nskb);
		return err;
	}
	return rtnl_unicast(nskb, net, NETLINK_CB(skb)->portid);
}

// The position is kept as a hash bucket in args[0] and an index within it in args[1]. If the third
// device of bucket 5 does not fit, 5 and 2 are stored; the next call skips two devices there and
// starts bucket 6 at 0.
int rtnl_dump_ifinfo(skbuff *skb, netlink_callback *cb)
{
	net *net = rtnl_net_of(skb);
	int s_h = (int)cb->args[0], s_idx = (int)cb->args[1];
	int h, idx = 0;
	u32 ext_filter_mask = 0;
	nlattr *tb[IFLA_MAX + 1];

	// nl_dump_check_consistent compares this between calls and marks the messages if the device
	// list changed in the meantime, so the reader knows to start over.
	cb->seq = (unsigned int)net->dev_base_seq;
	// A short or malformed request is not refused; it is dumped without a filter.
	if (cb->nlh->nlmsg_len >= (u32)nlmsg_msg_size(sizeof(ifinfomsg)) &&
	    nlmsg_parse(cb->nlh, sizeof(ifinfomsg), tb, IFLA_MAX, ifla_policy) >= 0 && tb[IFLA_EXT_MASK])
		ext_filter_mask = nla_get_u32(tb[IFLA_EXT_MASK]);

	for (h = s_h; h < NETDEV_HASHENTRIES; h++, s_idx = 0) {
		idx = 0;
		for (hlist_node *pos = net->dev_index_head[h].first; pos; pos = pos->next) {
			net_device *dev = hlist_entry(pos, net_device, index_hlist);
			if (idx < s_idx)
				goto cont;
			// Success is the message length and so above 0. The jump leaves idx at the device that
			// did not fit.
			if (rtnl_fill_ifinfo(skb, dev, RTM_NEWLINK, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, 0,
					     NLM_F_MULTI, ext_filter_mask) <= 0)
				goto out;
			nl_dump_check_consistent(cb, nlmsg_hdr(skb));
		cont:
			idx++;
		}
	}
out:
	cb->args[1] = idx;
	cb->args[0] = h;
	return (int)skb->len;
}

// Gives the buffer size for a dump. Without a filter mask the usual size will do; with one, the
// largest single message counts, as a device that does not fit into an empty buffer would stop the
// dump. Estimates of 900 and 1300 give 1300.
u16 rtnl_calcit(skbuff *skb, nlmsg_header *nlh)
{
	net *net = rtnl_net_of(skb);
	nlattr *tb[IFLA_MAX + 1];
	u32 ext_filter_mask = 0;
	u16 min_ifinfo_dump_size = 0;

	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(sizeof(ifinfomsg)) ||
	    nlmsg_parse(nlh, sizeof(ifinfomsg), tb, IFLA_MAX, ifla_policy) < 0)
		return NLMSG_GOODSIZE;
	if (tb[IFLA_EXT_MASK])
		ext_filter_mask = nla_get_u32(tb[IFLA_EXT_MASK]);
	if (!ext_filter_mask)
		return NLMSG_GOODSIZE;

	net_device *dev;
	for_each_netdev(net, dev) {
		size_t s = if_nlmsg_size(dev, ext_filter_mask);
		if (s > min_ifinfo_dump_size)
			min_ifinfo_dump_size = (u16)s;
	}
	return min_ifinfo_dump_size;
}

int rtnl_setlink(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	nlattr *tb[IFLA_MAX + 1];
	char ifname[IFNAMSIZ];

	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(sizeof(ifinfomsg)))
		return -EINVAL;
	int err = nlmsg_parse(nlh, sizeof(ifinfomsg), tb, IFLA_MAX, ifla_policy);
	if (err < 0)
		return err;
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
	else
		ifname[0] = '\0';

	const ifinfomsg *ifm = (const ifinfomsg *)nlmsg_data(nlh);
	net_device *dev = dev_of_request(net, ifm, tb, ifname, &err);
	if (!dev)
		return err;
	err = validate_linkmsg(dev, tb);
	if (err < 0)
		return err;
	return do_setlink(dev, ifm, tb, ifname, 0);
}

int rtnl_dellink(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	nlattr *tb[IFLA_MAX + 1];
	char ifname[IFNAMSIZ];

	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(sizeof(ifinfomsg)))
		return -EINVAL;
	int err = nlmsg_parse(nlh, sizeof(ifinfomsg), tb, IFLA_MAX, ifla_policy);
	if (err < 0)
		return err;
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);

	const ifinfomsg *ifm = (const ifinfomsg *)nlmsg_data(nlh);
	net_device *dev = dev_of_request(net, ifm, tb, ifname, &err);
	if (!dev)
		return err;
	const rtnl_link_ops *ops = dev->rtnl_link_ops;
	// Only devices that belong to a link kind can be deleted this way, since it is the kind that
	// knows how to take them apart.
	if (!ops)
		return -EOPNOTSUPP;
	LIST_HEAD(list_kill);
	// The kind puts the device, and any others that must go with it, on the list; the next call
	// then unregisters them in one batch.
	ops->dellink(dev, &list_kill);
	unregister_netdevice_many(&list_kill);
	return 0;
}

namespace {

/* A request for an existing device, a group, or a new device of kind ops; data is the kind's parsed table. */
int rtnl_newlink_apply(skbuff *skb, nlmsg_header *nlh, net_device *dev, nlattr **tb, nlattr **linkinfo,
		       const rtnl_link_ops *ops, nlattr **data, char *ifname, const char *kind, bool *replay)
{
	// This variable hides the type of the same name, which is why the type is written ::net
	// further down.
	net *net = rtnl_net_of(skb);
	const ifinfomsg *ifm = (const ifinfomsg *)nlmsg_data(nlh);
	int err;

	if (dev) {
		int modified = 0;
		if (nlh->nlmsg_flags & NLM_F_EXCL)
			return -EEXIST;
		if (nlh->nlmsg_flags & NLM_F_REPLACE)
			return -EOPNOTSUPP;
		// Kind-specific data is accepted only if the request names the kind the device really has;
		// without a kind in the request ops is null and the data is refused.
		if (linkinfo[IFLA_INFO_DATA]) {
			if (!ops || ops != dev->rtnl_link_ops || !ops->changelink)
				return -EOPNOTSUPP;
			err = ops->changelink(dev, tb, data);
			if (err < 0)
				return err;
			modified = 1;
		}
		// modified is 1 if changelink has already taken effect, so that a failure from here on is
		// logged as a partial change.
		return do_setlink(dev, ifm, tb, ifname, modified);
	}

	if (!(nlh->nlmsg_flags & NLM_F_CREATE)) {
		// The group attribute selects devices here: with neither an index nor a matching name, the
		// request applies to each member of that group.
		if (ifm->ifi_index == 0 && tb[IFLA_GROUP])
			return rtnl_group_changelink(net, (int)nla_get_u32(tb[IFLA_GROUP]), ifm, tb);
		return -ENODEV;
	}

	if (tb[IFLA_MAP] || tb[IFLA_MASTER] || tb[IFLA_PROTINFO])
		return -EOPNOTSUPP;

	if (!ops) {
		if (kind[0]) {
			// While the mutex is released for loading, devices and kinds may come and go, so
			// nothing looked up before can be used afterwards. If the kind is now registered,
			// *replay makes rtnl_newlink repeat the whole request; if not, the request ends with
			// -EOPNOTSUPP.
			__rtnl_unlock();
			request_module("rtnl-link-%s", kind);
			rtnl_lock();
			*replay = rtnl_link_ops_get(kind) != nullptr;
		}
		return -EOPNOTSUPP;
	}

	// For the kind dummy this yields dummy%d, a pattern whose number is filled in when the device
	// gets its final name, as in dummy0.
	if (!ifname[0])
		snprintf(ifname, IFNAMSIZ, "%s%%d", ops->kind);

	::net *dest_net = rtnl_link_get_net(net, tb);
	if (IS_ERR(dest_net))
		return (int)PTR_ERR(dest_net);

	dev = rtnl_create_link(dest_net, ifname, ops, tb);
	if (IS_ERR(dev)) {
		err = (int)PTR_ERR(dev);
	} else {
		// The index the requester wants, or 0 to have registration choose one.
		dev->ifindex = ifm->ifi_index;
		// A kind with its own newlink is responsible for registering the device; the plain
		// registration is only for kinds without it.
		if (ops->newlink)
			err = ops->newlink(net, dev, tb, data);
		else
			err = register_netdevice(dev);
		// Up to here the device counts as unregistered and is simply freed. Once registration has
		// succeeded, undoing it takes unregister_netdevice.
		if (err < 0) {
			free_netdev(dev);
		} else {
			err = rtnl_configure_link(dev, ifm);
			if (err < 0)
				unregister_netdevice(dev);
		}
	}
	put_net(dest_net);
	return err;
}

} // namespace

// Creates a link, changes an existing one or changes a group. This part parses and checks, and
// rtnl_newlink_apply decides which of the three it is. All of it sits behind the replay label, so
// a repeated pass starts with freshly parsed tables and a new device lookup.
int rtnl_newlink(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	char ifname[IFNAMSIZ];
	char kind[MODULE_NAME_LEN];
	nlattr *tb[IFLA_MAX + 1];
	nlattr *linkinfo[IFLA_INFO_MAX + 1];
	int err;

replay:
	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(sizeof(ifinfomsg)))
		return -EINVAL;
	err = nlmsg_parse(nlh, sizeof(ifinfomsg), tb, IFLA_MAX, ifla_policy);
	if (err < 0)
		return err;
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
	else
		ifname[0] = '\0';

	const ifinfomsg *ifm = (const ifinfomsg *)nlmsg_data(nlh);
	// Not finding a device is no error at this point; it may be one to create, or the request may
	// be for a group.
	net_device *dev = nullptr;
	if (ifm->ifi_index > 0)
		dev = __dev_get_by_index(net, ifm->ifi_index);
	else if (ifname[0])
		dev = __dev_get_by_name(net, ifname);

	err = validate_linkmsg(dev, tb);
	if (err < 0)
		return err;

	if (tb[IFLA_LINKINFO]) {
		err = nla_parse_nested(linkinfo, IFLA_INFO_MAX, tb[IFLA_LINKINFO], ifla_info_policy);
		if (err < 0)
			return err;
	} else {
		// The table is examined below whether or not the attribute was sent, so its slots must be
		// null.
		memset(linkinfo, 0, sizeof(linkinfo));
	}

	const rtnl_link_ops *ops = nullptr;
	if (linkinfo[IFLA_INFO_KIND]) {
		nla_strlcpy(kind, linkinfo[IFLA_INFO_KIND], sizeof(kind));
		ops = rtnl_link_ops_get(kind);
	} else {
		kind[0] = '\0';
	}

	/* The kind's own attributes, as many as it has (the table lives for this request only). */
	nlattr **data = nullptr;
	bool again = false;
	if (ops) {
		if (ops->maxtype && linkinfo[IFLA_INFO_DATA]) {
			// Types run from 0 to maxtype, so a kind with maxtype 3 needs four slots.
			data = (nlattr **)kmalloc(((size_t)ops->maxtype + 1) * sizeof(nlattr *), GFP_KERNEL);
			if (!data)
				return -ENOMEM;
			err = nla_parse_nested(data, ops->maxtype, linkinfo[IFLA_INFO_DATA], ops->policy);
			if (err < 0)
				goto out;
		}
		if (ops->validate) {
			// data is null here if the request brought no kind data or the kind defines no
			// attributes, so the callback must allow for that.
			err = ops->validate(tb, data);
			if (err < 0)
				goto out;
		}
	}
	err = rtnl_newlink_apply(skb, nlh, dev, tb, linkinfo, ops, data, ifname, kind, &again);
out:
	// Frees the table before a replay as well, since the next pass allocates its own; null is fine
	// here.
	kfree(data);
	if (again)
		goto replay;
	return err;
}
