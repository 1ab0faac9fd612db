/*
 * Interface requests on any socket: a request record names a device,
 * queries read it under the read side of the device list, changes and
 * ethtool run under the configuration lock, and the driver's own
 * requests go to its do_ioctl slot.
 *
 * Privileges are checked before anything else happens, module loading
 * included; the record goes back to the caller only for requests that
 * answer in it, and only when they succeed.
 */
#include <net/net_namespace.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/if.h>
#include <qarno/kmod.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/rtnetlink.h>
#include <qarno/seqlock.h>
#include <qarno/interrupt.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

// Carries out interface requests by turning a request number into a required privilege and a
// route, then running one handler on a kernel copy of the caller's record. dev_ioctl makes that
// copy, consults kind_of, takes the lock the route needs and decides whether the record is written
// back. SIOCGIFCONF and SIOCGIFNAME branch off before this and do their own copying. A new request
// has to be known twice, to kind_of and to its handler's switch or is_driver_request, or it ends
// in an error.
static constinit gifconf_func_t gifconf_list[NPROTO_GIFCONF];

// Replaces whatever the family had registered; a null func empties the slot, since dev_ifconf
// skips null entries.
int register_gifconf(unsigned int family, gifconf_func_t func)
{
	if (family >= NPROTO_GIFCONF)
		return -EINVAL;
	gifconf_list[family] = func;
	return 0;
}

// Call this with neither rtnl_lock nor an RCU read section held: request_module sleeps, and a
// loading driver may take rtnl_lock to register its device.
void dev_load(net *ns, const char *name)
{
	rcu_read_lock();
	net_device *dev = dev_get_by_name_rcu(ns, name);
	rcu_read_unlock();
	// After the unlock dev serves only as a yes or no; the device may already be gone, so the
	// pointer must not be followed.
	if (dev)
		return;
	// True while nothing has been loaded. request_module returns 0 on success, so a loaded netdev-
	// alias ends the attempt, while a failed alias or a missing CAP_NET_ADMIN leads on to the bare
	// name, which needs CAP_SYS_MODULE.
	bool no_module = !ns_capable(ns->user_ns, CAP_NET_ADMIN);
	if (!no_module)
		no_module = request_module("netdev-%s", name);
	if (no_module && capable(CAP_SYS_MODULE) && !request_module("%s", name))
		printk(KERN_WARNING "Loading kernel module for a network device with CAP_SYS_MODULE (deprecated).  "
				    "Use CAP_NET_ADMIN and alias netdev-%s instead.\n",
		       name);
}

/* SIOCGIFCONF: every device's addresses of every family that lists them. */
static int dev_ifconf(net *ns, char *arg)
{
	ifconf ifc;
	if (user_read_block(&ifc, arg, sizeof(ifc)))
		return -EFAULT;
	int total = 0;
	net_device *dev;
	for_each_netdev(ns, dev) {
		for (int i = 0; i < NPROTO_GIFCONF; i++) {
			if (!gifconf_list[i])
				continue;
			// Without a buffer the results are still summed, so the caller learns the size from
			// ifc_len. With one, each lister writes behind the last: after results of 32 and 64
			// the next starts at offset 96 with ifc_len - 96 left.
			int done = ifc.ifc_buf ? gifconf_list[i](dev, ifc.ifc_buf + total, ifc.ifc_len - total)
					       : gifconf_list[i](dev, nullptr, 0);
			if (done < 0)
				return -EFAULT;
			total += done;
		}
	}
	ifc.ifc_len = total;
	return user_write_block(arg, &ifc, sizeof(ifc)) ? -EFAULT : 0;
}

/* SIOCGIFNAME: the name of the device with the index, never half renamed. */
static int dev_ifname(net *ns, ifreq *arg)
{
	ifreq ifr;
	if (user_read_block(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	int err = 0;
	// The body runs again when a rename overlapped it, so err is set afresh on every pass. The
	// copy to user space stays outside because it can fault and sleep.
	read_seqcount(&devnet_rename_seq, [&] {
		rcu_read_lock();
		net_device *dev = dev_get_by_index_rcu(ns, ifr.ifr_ifindex);
		err = dev ? 0 : -ENODEV;
		if (dev)
			strcpy(ifr.ifr_name, dev->name);
		rcu_read_unlock();
	});
	if (err)
		return err;
	return user_write_block(arg, &ifr, sizeof(ifr)) ? -EFAULT : 0;
}

/* The queries, on a read-side lookup. */
static int dev_ifsioc_locked(net *ns, ifreq *ifr, unsigned int cmd)
{
	net_device *dev = dev_get_by_name_rcu(ns, ifr->ifr_name);
	if (!dev)
		return -ENODEV;
	switch (cmd) {
	case SIOCGIFFLAGS:
		ifr->ifr_flags = (short)dev_get_flags(dev);
		return 0;
	case SIOCGIFMETRIC:
		ifr->ifr_metric = 0;
		return 0;
	case SIOCGIFMTU:
		ifr->ifr_mtu = dev->mtu;
		return 0;
	case SIOCGIFHWADDR: {
		sockaddr *sa = &ifr->ifr_hwaddr;
		// At most sizeof(sa_data) bytes are copied: with the usual 14, a 6-byte Ethernet address
		// fits whole and a 20-byte address is cut to 14.
		if (!dev->addr_len)
			memset(sa->sa_data, 0, sizeof(sa->sa_data));
		else
			memcpy(sa->sa_data, dev->dev_addr,
			       dev->addr_len < sizeof(sa->sa_data) ? dev->addr_len : sizeof(sa->sa_data));
		sa->sa_family = dev->type;
		return 0;
	}
	case SIOCGIFSLAVE:
		return -EINVAL;
	case SIOCGIFMAP:
		ifr->ifr_map.mem_start = dev->mem_start;
		ifr->ifr_map.mem_end = dev->mem_end;
		ifr->ifr_map.base_addr = dev->base_addr;
		ifr->ifr_map.irq = dev->irq;
		ifr->ifr_map.dma = dev->dma;
		ifr->ifr_map.port = dev->if_port;
		return 0;
	case SIOCGIFINDEX:
		ifr->ifr_ifindex = dev->ifindex;
		return 0;
	case SIOCGIFTXQLEN:
		ifr->ifr_qlen = dev->tx_queue_len;
		return 0;
	}
	return -EINVAL;
}

static int net_hwtstamp_validate(ifreq *ifr)
{
	hwtstamp_config cfg;
	if (user_read_block(&cfg, ifr->ifr_data, sizeof(cfg)))
		return -EFAULT;
	if (cfg.flags)
		return -EINVAL;
	// The casts let one comparison cover both ends: a tx_type of -1 becomes 4294967295 and gives
	// -ERANGE.
	if ((unsigned)cfg.tx_type > HWTSTAMP_TX_ONESTEP_SYNC || (unsigned)cfg.rx_filter > HWTSTAMP_FILTER_PTP_V2_DELAY_REQ)
		return -ERANGE;
	return 0;
}

static bool is_driver_request(unsigned int cmd)
{
	switch (cmd) {
	case SIOCBONDENSLAVE:
	case SIOCBONDRELEASE:
	case SIOCBONDSETHWADDR:
	case SIOCBONDSLAVEINFOQUERY:
	case SIOCBONDINFOQUERY:
	case SIOCBONDCHANGEACTIVE:
	case SIOCGMIIPHY:
	case SIOCGMIIREG:
	case SIOCSMIIREG:
	case SIOCSHWTSTAMP:
	case SIOCWANDEV:
	case SIOCBRADDIF:
	case SIOCBRDELIF:
		return true;
	}
	return cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15;
}

/* The changing requests and the driver's own; under rtnl_lock. */
static int dev_ifsioc(net *ns, ifreq *ifr, unsigned int cmd)
{
	net_device *dev = __dev_get_by_name(ns, ifr->ifr_name);
	if (!dev)
		return -ENODEV;
	const net_device_ops *ops = dev->netdev_ops;
	// Most cases return their result directly; leaving the switch, as SIOCSHWTSTAMP and accepted
	// driver requests do, leads on to ndo_do_ioctl.
	switch (cmd) {
	case SIOCSIFFLAGS:
		return dev_change_flags(dev, (int)ifr->ifr_flags);
	case SIOCSIFMETRIC:
		return -EOPNOTSUPP;
	case SIOCSIFMTU:
		return dev_set_mtu(dev, ifr->ifr_mtu);
	case SIOCSIFHWADDR:
		return dev_set_mac_address(dev, &ifr->ifr_hwaddr);
	case SIOCSIFHWBROADCAST:
		if (ifr->ifr_hwaddr.sa_family != dev->type)
			return -EINVAL;
		memcpy(dev->broadcast, ifr->ifr_hwaddr.sa_data,
		       dev->addr_len < sizeof(ifr->ifr_hwaddr.sa_data) ? dev->addr_len : sizeof(ifr->ifr_hwaddr.sa_data));
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
		return 0;
	case SIOCSIFMAP:
		if (!ops->ndo_set_config)
			return -EOPNOTSUPP;
		if (!netif_device_present(dev))
			return -ENODEV;
		return ops->ndo_set_config(dev, &ifr->ifr_map);
	case SIOCADDMULTI:
	case SIOCDELMULTI: {
		if (!ops->ndo_set_rx_mode || ifr->ifr_hwaddr.sa_family != AF_UNSPEC)
			return -EINVAL;
		if (!netif_device_present(dev))
			return -ENODEV;
		const unsigned char *addr = reinterpret_cast<const unsigned char *>(ifr->ifr_hwaddr.sa_data);
		// NET_RX also changes the address lists, so software interrupts stay off during the
		// update.
		local_bh_disable();
		int err = cmd == SIOCADDMULTI ? dev_mc_add_global(dev, addr) : dev_mc_del_global(dev, addr);
		local_bh_enable();
		return err;
	}
	case SIOCSIFTXQLEN:
		if (ifr->ifr_qlen < 0)
			return -EINVAL;
		dev->tx_queue_len = ifr->ifr_qlen;
		return 0;
	case SIOCSIFNAME:
		// dev_ioctl terminates only ifr_name; the new name is a second array filled by the caller
		// and needs its own terminator.
		ifr->ifr_newname[IFNAMSIZ - 1] = '\0';
		return dev_change_name(dev, ifr->ifr_newname);
	case SIOCSHWTSTAMP:
		if (int err = net_hwtstamp_validate(ifr))
			return err;
		break;
	default:
		if (!is_driver_request(cmd))
			return -EINVAL;
	}
	if (!ops->ndo_do_ioctl)
		return -EOPNOTSUPP;
	if (!netif_device_present(dev))
		return -ENODEV;
	return ops->ndo_do_ioctl(dev, ifr, cmd);
}

namespace {

// admin asks for CAP_NET_ADMIN in the user namespace that owns the network namespace, admin_global
// for the same capability in the initial one.
enum class privilege { none, admin, admin_global };
// locked and locked_copy_back run the same handler under the same lock and differ only in whether
// the record is returned; refused ends in -ENOTTY before any module is requested.
enum class route { query, locked, locked_copy_back, ethtool, refused };

struct request_kind {
	privilege priv;
	route how;
};

request_kind kind_of(unsigned int cmd)
{
	switch (cmd) {
	case SIOCGIFFLAGS:
	case SIOCGIFMETRIC:
	case SIOCGIFMTU:
	case SIOCGIFHWADDR:
	case SIOCGIFSLAVE:
	case SIOCGIFMAP:
	case SIOCGIFINDEX:
	case SIOCGIFTXQLEN:
		return { privilege::none, route::query };
	case SIOCETHTOOL:
		return { privilege::none, route::ethtool };
	case SIOCGMIIPHY:
	case SIOCGMIIREG:
	case SIOCSIFNAME:
		return { privilege::admin, route::locked_copy_back };
	case SIOCSIFMAP:
	case SIOCSIFTXQLEN:
		return { privilege::admin_global, route::locked };
	case SIOCSIFFLAGS:
	case SIOCSIFMETRIC:
	case SIOCSIFMTU:
	case SIOCSIFHWADDR:
	case SIOCSIFSLAVE:
	case SIOCADDMULTI:
	case SIOCDELMULTI:
	case SIOCSIFHWBROADCAST:
	case SIOCSMIIREG:
	case SIOCBONDENSLAVE:
	case SIOCBONDRELEASE:
	case SIOCBONDSETHWADDR:
	case SIOCBONDCHANGEACTIVE:
	case SIOCBRADDIF:
	case SIOCBRDELIF:
	case SIOCSHWTSTAMP:
		return { privilege::admin, route::locked };
	case SIOCBONDSLAVEINFOQUERY:
	case SIOCBONDINFOQUERY:
		return { privilege::none, route::locked };
	case SIOCWANDEV:
		return { privilege::none, route::locked_copy_back };
	}
	if (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15)
		return { privilege::none, route::locked_copy_back };
	return { privilege::none, route::refused };
}

} // namespace

int dev_ioctl(net *ns, unsigned int cmd, void *arg)
{
	// The argument is an ifconf here, not an ifreq, so this must precede the common copy. The lock
	// keeps the device list still during the walk.
	if (cmd == SIOCGIFCONF) {
		rtnl_lock();
		int ret = dev_ifconf(ns, static_cast<char *>(arg));
		rtnl_unlock();
		return ret;
	}
	if (cmd == SIOCGIFNAME)
		return dev_ifname(ns, static_cast<ifreq *>(arg));

	ifreq ifr;
	if (user_read_block(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	// strchr and the lookups rely on a terminator that the caller may have left out. For eth0:1
	// the lookup then uses eth0.
	ifr.ifr_name[IFNAMSIZ - 1] = '\0';
	/* An alias label names its device; the caller gets its label back. */
	char *colon = strchr(ifr.ifr_name, ':');
	if (colon)
		*colon = '\0';
	if (cmd >= SIOCIWFIRST && cmd <= SIOCIWLAST)
		return wext_handle_ioctl(ns, &ifr, cmd, arg);
	request_kind kind = kind_of(cmd);
	if (kind.how == route::refused)
		return -ENOTTY;

	if ((kind.priv == privilege::admin && !ns_capable(ns->user_ns, CAP_NET_ADMIN)) ||
	    (kind.priv == privilege::admin_global && !capable(CAP_NET_ADMIN)))
		return -EPERM;
	dev_load(ns, ifr.ifr_name);

	int ret;
	switch (kind.how) {
	case route::query:
		rcu_read_lock();
		ret = dev_ifsioc_locked(ns, &ifr, cmd);
		rcu_read_unlock();
		break;
	case route::ethtool:
		rtnl_lock();
		ret = dev_ethtool(ns, &ifr);
		rtnl_unlock();
		break;
	default:
		rtnl_lock();
		ret = dev_ifsioc(ns, &ifr, cmd);
		rtnl_unlock();
		if (kind.how == route::locked)
			return ret;
	}
	if (ret)
		return ret;
	if (colon)
		*colon = ':';
	return user_write_block(arg, &ifr, sizeof(ifr)) ? -EFAULT : 0;
}
