/*
 * State changes of a registered device: up and down, the interface flags
 * with the promiscuous and all-multicast counts, the receive filter, MTU,
 * hardware address, name, alias, group, carrier, features, statistics.
 * Each runs under rtnl_lock, calls the driver and tells netdev_chain and
 * routing netlink what changed. The receive filter is programmed with
 * software interrupts disabled, since the address lists also change from
 * NET_RX.
 *
 * Open sets the running bit before the driver's open and the up flag
 * after it; close clears the running bit first, so that the transmit and
 * receive paths stop using the device before its driver stops.
 */
#include <net/sch_generic.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/rtnetlink.h>
#include <qarno/seqlock.h>
#include <qarno/slab.h>
#include <qarno/net.h>
#include <qarno/string.h>

namespace {

/* Flags that follow the hardware or the device's kind, not a user's request. */
constexpr unsigned int IFF_VOLATILE = IFF_LOOPBACK | IFF_POINTOPOINT | IFF_BROADCAST | IFF_ECHO | IFF_MASTER |
				      IFF_SLAVE | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT;
/* What a user may set directly. */
constexpr unsigned int IFF_USER_SETTABLE =
	IFF_DEBUG | IFF_NOTRAILERS | IFF_NOARP | IFF_MULTICAST | IFF_PORTSEL | IFF_AUTOMEDIA | IFF_DYNAMIC;

// The TCP segmentation kinds, which netdev_fix_features removes together when scatter-gather is
// missing.
constexpr netdev_features_t NETIF_F_ALL_TSO = NETIF_F_TSO | NETIF_F_TSO6 | NETIF_F_TSO_ECN;

// Reaches the driver only while the device is up; one that is down has its filter programmed by
// __dev_open later.
void dev_change_rx_flags(net_device *dev, int flags)
{
	const net_device_ops *ops = dev->netdev_ops;
	if ((dev->flags & IFF_UP) && ops->ndo_change_rx_flags)
		ops->ndo_change_rx_flags(dev, flags);
}

/*
 * Adds inc users of flag (IFF_PROMISC or IFF_ALLMULTI) to *count, the flag
 * staying set while any remain; -EOVERFLOW, nothing changed, when the
 * count would wrap.
 */
int count_flag_users(net_device *dev, unsigned int flag, unsigned int *count, int inc, const char *what)
{
	ASSERT_RTNL();
	// The flag is set first and taken back only when the last user leaves. From 1, an inc of -1
	// gives 0 and clears it; from 4294967295, an inc of 1 wraps to 0, so the old count is restored
	// and the flag stays for its existing users.
	dev->flags |= flag;
	*count += unsigned(inc);
	if (*count == 0) {
		if (inc < 0) {
			dev->flags &= ~flag;
		} else {
			*count -= unsigned(inc);
			printk(KERN_WARNING "%s: %s touches roof, set %s failed. %s feature of device might be broken.\n",
			       dev->name, what, what, what);
			return -EOVERFLOW;
		}
	}
	return 0;
}

// Informs the driver only when the flag itself flips, and leaves the receive filter to the caller.
// __dev_set_rx_mode depends on that, since dev_set_promiscuity would call back into it.
int __dev_set_promiscuity(net_device *dev, int inc)
{
	unsigned int old_flags = dev->flags;
	int err = count_flag_users(dev, IFF_PROMISC, &dev->promiscuity, inc, "promiscuity");
	if (err)
		return err;
	if (dev->flags != old_flags) {
		printk(KERN_INFO "device %s %s promiscuous mode\n", dev->name,
		       (dev->flags & IFF_PROMISC) ? "entered" : "left");
		dev_change_rx_flags(dev, IFF_PROMISC);
	}
	return 0;
}

// Stops all devices linked through unreg_list in three steps: every running bit is cleared, the
// batch is deactivated in one call, then each driver is stopped and its device loses IFF_UP.
// Stopping a driver before the deactivation could leave the transmit path still using it.
void __dev_close_many(list_head *head)
{
	net_device *dev;
	ASSERT_RTNL();
	list_for_each_entry(dev, head, unreg_list) {
		call_netdevice_notifiers(NETDEV_GOING_DOWN, dev);
		clear_bit(__LINK_STATE_START, &dev->state);
	}
	dev_deactivate_many(head);
	list_for_each_entry(dev, head, unreg_list) {
		const net_device_ops *ops = dev->netdev_ops;
		if (ops->ndo_stop)
			ops->ndo_stop(dev);
		dev->flags &= ~IFF_UP;
	}
}

// Removes features whose prerequisites are absent. Order matters, because a step can take away
// what a later one tests: given SG and TSO without any checksumming, SG goes first and TSO then
// falls for want of SG.
netdev_features_t netdev_fix_features(net_device *dev, netdev_features_t features)
{
	if ((features & NETIF_F_HW_CSUM) && (features & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM))) {
		netdev_warn(dev, "mixed HW and IP checksum settings.\n");
		features &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
	}
	if ((features & NETIF_F_SG) && !(features & NETIF_F_ALL_CSUM))
		features &= ~NETIF_F_SG;
	if ((features & NETIF_F_ALL_TSO) && !(features & NETIF_F_SG))
		features &= ~NETIF_F_ALL_TSO;
	/* ECN segmentation needs a plain TCP kind beside it. */
	if ((features & NETIF_F_ALL_TSO) == NETIF_F_TSO_ECN)
		features &= ~NETIF_F_TSO_ECN;
	if ((features & NETIF_F_GSO) && !(features & NETIF_F_SG))
		features &= ~NETIF_F_GSO;
	if (features & NETIF_F_UFO) {
		// UFO needs checksumming for both address families: HW_CSUM alone is enough, IP_CSUM
		// without IPV6_CSUM is not.
		bool csum = (features & NETIF_F_HW_CSUM) ||
			    (features & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM)) == (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
		if (!csum || !(features & NETIF_F_SG))
			features &= ~NETIF_F_UFO;
	}
	return features;
}

} // namespace

// Brings the device up without announcing it; dev_open and __dev_notify_flags send NETDEV_UP
// afterwards. A NETDEV_PRE_UP listener can refuse before any state has changed.
int __dev_open(net_device *dev)
{
	const net_device_ops *ops = dev->netdev_ops;
	ASSERT_RTNL();

	if (!netif_device_present(dev))
		return -ENODEV;
	int ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_PRE_UP, dev));
	if (ret)
		return ret;

	set_bit(__LINK_STATE_START, &dev->state);
	if (ops->ndo_validate_addr)
		ret = ops->ndo_validate_addr(dev);
	if (!ret && ops->ndo_open)
		ret = ops->ndo_open(dev);
	if (ret) {
		clear_bit(__LINK_STATE_START, &dev->state);
		return ret;
	}
	dev->flags |= IFF_UP;
	// __dev_set_rx_mode does nothing without IFF_UP, so this has to follow the line that sets the
	// flag.
	dev_set_rx_mode(dev);
	dev_activate(dev);
	add_device_randomness(dev->dev_addr, dev->addr_len);
	return 0;
}

int dev_open(net_device *dev)
{
	ASSERT_RTNL();
	if (dev->flags & IFF_UP)
		return 0;
	int ret = __dev_open(dev);
	if (ret < 0)
		return ret;
	rtmsg_ifinfo(RTM_NEWLINK, dev, IFF_UP | IFF_RUNNING);
	call_netdevice_notifiers(NETDEV_UP, dev);
	return ret;
}

int __dev_close(net_device *dev)
{
	LIST_HEAD(single);
	list_add(&dev->unreg_list, &single);
	__dev_close_many(&single);
	// This unlinks the list head on the stack, not the device. The device's unreg_list is left
	// pointing to itself rather than into a dead stack frame.
	list_del(&single);
	return 0;
}

// Devices already down are set aside, so they get neither a driver stop nor NETDEV_DOWN, and
// rejoin at the front afterwards. Given a, b and c with b down, a and c are closed and the list
// comes back as b, a, c.
int dev_close_many(list_head *head)
{
	LIST_HEAD(set_aside);
	net_device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, head, unreg_list) {
		if (!(dev->flags & IFF_UP))
			list_move(&dev->unreg_list, &set_aside);
	}
	__dev_close_many(head);
	list_for_each_entry(dev, head, unreg_list) {
		rtmsg_ifinfo(RTM_NEWLINK, dev, IFF_UP | IFF_RUNNING);
		call_netdevice_notifiers(NETDEV_DOWN, dev);
	}
	list_splice_init(&set_aside, head);
	return 0;
}

int dev_close(net_device *dev)
{
	ASSERT_RTNL();
	if (dev->flags & IFF_UP) {
		LIST_HEAD(single);
		list_add(&dev->unreg_list, &single);
		dev_close_many(&single);
		list_del(&single);
	}
	return 0;
}

// Builds the flags shown to users. Promiscuous and all-multicast come from gflags, the user's own
// request, so promiscuity taken only through dev_set_promiscuity does not show. The link flags are
// worked out from the current state and need a running device.
unsigned int dev_get_flags(const net_device *dev)
{
	unsigned int flags = (dev->flags & ~(IFF_PROMISC | IFF_ALLMULTI | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT)) |
			     (dev->gflags & (IFF_PROMISC | IFF_ALLMULTI));
	if (netif_running(dev)) {
		if (netif_oper_up(dev))
			flags |= IFF_RUNNING;
		if (netif_carrier_ok(dev))
			flags |= IFF_LOWER_UP;
		if (netif_dormant(dev))
			flags |= IFF_DORMANT;
	}
	return flags;
}

int __dev_change_flags(net_device *dev, unsigned int flags)
{
	unsigned int old_flags = dev->flags;
	ASSERT_RTNL();

	// IFF_UP, IFF_PROMISC and IFF_ALLMULTI keep their old values here, because open, close and the
	// user counts change them below.
	dev->flags = (flags & IFF_USER_SETTABLE) |
		     (dev->flags & (IFF_UP | IFF_VOLATILE | IFF_PROMISC | IFF_ALLMULTI));

	if ((old_flags ^ flags) & IFF_MULTICAST)
		dev_change_rx_flags(dev, IFF_MULTICAST);

	dev_set_rx_mode(dev);

	int ret = 0;
	if ((old_flags ^ flags) & IFF_UP) {
		ret = (old_flags & IFF_UP) ? __dev_close(dev) : __dev_open(dev);
		if (!ret)
			dev_set_rx_mode(dev);
	}

	// gflags remembers the user's request, so asking twice counts once: the first word with
	// IFF_PROMISC adds 1, a second one finds no difference and is skipped, and a word without it
	// adds -1.
	if ((flags ^ dev->gflags) & IFF_PROMISC) {
		int inc = (flags & IFF_PROMISC) ? 1 : -1;
		unsigned int before = dev->flags;
		dev->gflags ^= IFF_PROMISC;
		if (__dev_set_promiscuity(dev, inc) >= 0 && dev->flags != before)
			dev_set_rx_mode(dev);
	}

	if ((flags ^ dev->gflags) & IFF_ALLMULTI) {
		int inc = (flags & IFF_ALLMULTI) ? 1 : -1;
		dev->gflags ^= IFF_ALLMULTI;
		dev_set_allmulti(dev, inc);
	}
	return ret;
}

void __dev_notify_flags(net_device *dev, unsigned int old_flags)
{
	ASSERT_RTNL();
	unsigned int changes = dev->flags ^ old_flags;
	if (changes & IFF_UP)
		call_netdevice_notifiers((dev->flags & IFF_UP) ? NETDEV_UP : NETDEV_DOWN, dev);
	// On a device that stays up, a change of IFF_NOARP sends NETDEV_CHANGE, while a change of
	// IFF_PROMISC alone does not.
	if ((dev->flags & IFF_UP) && (changes & ~(IFF_UP | IFF_PROMISC | IFF_ALLMULTI | IFF_VOLATILE)))
		call_netdevice_notifiers(NETDEV_CHANGE, dev);
}

// Compares the flags before and after instead of trusting the request, so side effects are
// reported and a request that changes nothing sends no message.
int dev_change_flags(net_device *dev, unsigned int flags)
{
	unsigned int old_flags = dev->flags;
	int ret = __dev_change_flags(dev, flags);
	if (ret < 0)
		return ret;
	unsigned int changes = old_flags ^ dev->flags;
	if (changes)
		rtmsg_ifinfo(RTM_NEWLINK, dev, changes);
	__dev_notify_flags(dev, old_flags);
	return ret;
}

// inc is a number of users, negative to remove them, so each 1 needs a matching -1. The filter is
// reprogrammed only when the flag flips.
int dev_set_promiscuity(net_device *dev, int inc)
{
	unsigned int old_flags = dev->flags;
	int err = __dev_set_promiscuity(dev, inc);
	if (err < 0)
		return err;
	if (dev->flags != old_flags)
		dev_set_rx_mode(dev);
	return err;
}

int dev_set_allmulti(net_device *dev, int inc)
{
	unsigned int old_flags = dev->flags;
	int err = count_flag_users(dev, IFF_ALLMULTI, &dev->allmulti, inc, "allmulti");
	if (err)
		return err;
	if (dev->flags != old_flags) {
		dev_change_rx_flags(dev, IFF_ALLMULTI);
		dev_set_rx_mode(dev);
	}
	return 0;
}

void __dev_set_rx_mode(net_device *dev)
{
	const net_device_ops *ops = dev->netdev_ops;
	if (!(dev->flags & IFF_UP) || !netif_device_present(dev))
		return;

	// uc_promisc records that this function holds one promiscuity count. Going from 0 to 3
	// secondary addresses adds 1, further additions add nothing, and returning to 0 gives the
	// count back.
	if (!(dev->priv_flags & IFF_UNICAST_FLT)) {
		/* Secondary unicast addresses the device cannot filter need promiscuity. */
		if (netdev_uc_count(dev) > 0 && !dev->uc_promisc) {
			__dev_set_promiscuity(dev, 1);
			dev->uc_promisc = true;
		} else if (netdev_uc_count(dev) == 0 && dev->uc_promisc) {
			__dev_set_promiscuity(dev, -1);
			dev->uc_promisc = false;
		}
	}
	if (ops->ndo_set_rx_mode)
		ops->ndo_set_rx_mode(dev);
}

void dev_set_rx_mode(net_device *dev)
{
	ASSERT_RTNL();
	local_bh_disable();
	__dev_set_rx_mode(dev);
	local_bh_enable();
}

int dev_set_mtu(net_device *dev, int new_mtu)
{
	const net_device_ops *ops = dev->netdev_ops;
	ASSERT_RTNL();
	if (new_mtu == int(dev->mtu))
		return 0;
	if (new_mtu < 0)
		return -EINVAL;
	if (!netif_device_present(dev))
		return -ENODEV;
	int err = 0;
	// A driver that has this method must store dev->mtu itself; the core stores it only when there
	// is none.
	if (ops->ndo_change_mtu)
		err = ops->ndo_change_mtu(dev, new_mtu);
	else
		dev->mtu = unsigned(new_mtu);
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEMTU, dev);
	return err;
}

int dev_set_mac_address(net_device *dev, sockaddr *sa)
{
	const net_device_ops *ops = dev->netdev_ops;
	ASSERT_RTNL();
	if (!ops->ndo_set_mac_address)
		return -EOPNOTSUPP;
	if (sa->sa_family != dev->type)
		return -EINVAL;
	if (!netif_device_present(dev))
		return -ENODEV;
	int err = ops->ndo_set_mac_address(dev, sa);
	if (err)
		return err;
	dev->addr_assign_type = NET_ADDR_SET;
	call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	add_device_randomness(dev->dev_addr, dev->addr_len);
	return 0;
}

// Returns the stored length, 0 after removing the alias, or a negative error. len excludes the
// terminator, so the longest alias has IFALIASZ - 1 characters.
int dev_set_alias(net_device *dev, const char *alias, size_t len)
{
	ASSERT_RTNL();
	if (len >= IFALIASZ)
		return -EINVAL;
	if (!len) {
		kfree(dev->ifalias);
		dev->ifalias = nullptr;
		return 0;
	}
	// krealloc keeps the old block when it fails, so the previous alias survives -ENOMEM as long
	// as ifalias is assigned only after the check.
	char *text = static_cast<char *>(krealloc(dev->ifalias, len + 1, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	dev->ifalias = text;
	memcpy(text, alias, len);
	text[len] = '\0';
	return int(len);
}

void dev_set_group(net_device *dev, int new_group) { dev->group = new_group; }

int dev_change_carrier(net_device *dev, bool new_carrier)
{
	const net_device_ops *ops = dev->netdev_ops;
	ASSERT_RTNL();
	if (!ops->ndo_change_carrier)
		return -EOPNOTSUPP;
	if (!netif_device_present(dev))
		return -ENODEV;
	return ops->ndo_change_carrier(dev, new_carrier);
}

void netdev_state_change(net_device *dev)
{
	ASSERT_RTNL();
	if (dev->flags & IFF_UP) {
		call_netdevice_notifiers(NETDEV_CHANGE, dev);
		rtmsg_ifinfo(RTM_NEWLINK, dev, 0);
	}
}

void netdev_features_change(net_device *dev) { call_netdevice_notifiers(NETDEV_FEAT_CHANGE, dev); }

// Takes rtnl_lock itself, so a caller already holding it would deadlock.
void netdev_notify_peers(net_device *dev)
{
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_NOTIFY_PEERS, dev);
	rtnl_unlock();
}

int __netdev_update_features(net_device *dev)
{
	ASSERT_RTNL();
	// Bits outside hw_features keep their present state and the wanted ones are added. With
	// features A and B, hw_features B and C, and only C wanted, the result is A and C.
	netdev_features_t features = (dev->features & ~dev->hw_features) | dev->wanted_features;
	if (dev->netdev_ops->ndo_fix_features)
		features = dev->netdev_ops->ndo_fix_features(dev, features);
	features = netdev_fix_features(dev, features);

	if (dev->features == features)
		return 0;

	int err = 0;
	if (dev->netdev_ops->ndo_set_features)
		err = dev->netdev_ops->ndo_set_features(dev, features);
	if (err < 0) {
		netdev_err(dev, "set_features() failed (%d); wanted 0x%016llx, left 0x%016llx\n", err,
			   (unsigned long long)features, (unsigned long long)dev->features);
		return -1;
	}
	// A positive result from the driver leaves dev->features alone, so such a driver must have
	// stored the set itself; on 0 it is stored here.
	if (!err)
		dev->features = features;
	return 1;
}

// Any nonzero result sends the event, the -1 of a failed driver call included;
// netdev_change_features sends it even when nothing changed.
void netdev_update_features(net_device *dev)
{
	if (__netdev_update_features(dev))
		netdev_features_change(dev);
}

void netdev_change_features(net_device *dev)
{
	__netdev_update_features(dev);
	netdev_features_change(dev);
}

// Clearing the wish works only if LRO is in hw_features; otherwise __netdev_update_features
// carries the bit over, and unless the driver's fix-up drops it the warning fires.
void dev_disable_lro(net_device *dev)
{
	dev->wanted_features &= ~NETIF_F_LRO;
	netdev_update_features(dev);
	WARN_AT(dev->features & NETIF_F_LRO, "net/core/dev", 1399, "netdevice: %s\nfailed to disable LRO!\n",
		dev->name);
}

// Copies by position, widening each counter, so both structures must list the same fields in the
// same order; the assertion catches only a differing count.
void netdev_stats_to_stats64(rtnl_link_stats64 *stats64, const net_device_stats *netdev_stats)
{
	static_assert(sizeof(*stats64) / sizeof(u64) == sizeof(*netdev_stats) / sizeof(unsigned long));
	const unsigned long *src = reinterpret_cast<const unsigned long *>(netdev_stats);
	u64 *dst = reinterpret_cast<u64 *>(stats64);
	for (size_t i = 0; i < sizeof(*netdev_stats) / sizeof(unsigned long); i++)
		dst[i] = src[i];
}

rtnl_link_stats64 *dev_get_stats(net_device *dev, rtnl_link_stats64 *storage)
{
	const net_device_ops *ops = dev->netdev_ops;
	if (ops->ndo_get_stats64) {
		// Counters the driver does not fill then read as zero instead of the caller's leftovers.
		memset(storage, 0, sizeof(*storage));
		ops->ndo_get_stats64(dev, storage);
	} else if (ops->ndo_get_stats) {
		netdev_stats_to_stats64(storage, ops->ndo_get_stats(dev));
	} else {
		netdev_stats_to_stats64(storage, &dev->stats);
	}
	// Drops counted by the core are kept apart from the driver's figures and added whichever
	// source was used: 5 from the driver and 2 here give 7. The load is atomic because the receive
	// path increments the counter without rtnl_lock.
	storage->rx_dropped += unsigned(__atomic_load_n(&dev->rx_dropped, __ATOMIC_RELAXED));
	return storage;
}
