/*
 * The ethtool operations every wireless net device gets by default: the
 * driver information comes from the wiphy, ring and statistics requests go
 * to the driver's operations.
 */
#include "core.h"

#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/netdevice.h>
#include <qarno/string.h>
#include <qarno/utsname.h>

static void cfg80211_get_drvinfo(net_device *dev, ethtool_drvinfo *info)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	device *parent = wiphy_dev(wdev->wiphy);
	strlcpy(info->driver, parent && parent->driver ? parent->driver->name : "", sizeof(info->driver));
	strlcpy(info->version, init_uts_ns.name.release, sizeof(info->version));
	if (wdev->wiphy->fw_version[0])
		strlcpy(info->fw_version, wdev->wiphy->fw_version, sizeof(info->fw_version));
	else
		strlcpy(info->fw_version, "N/A", sizeof(info->fw_version));
	strlcpy(info->bus_info, parent ? dev_name(parent) : "", sizeof(info->bus_info));
}

static int cfg80211_get_regs_len(net_device *) { return 0; }

static void cfg80211_get_regs(net_device *dev, ethtool_regs *regs, void *)
{
	regs->version = dev->ieee80211_ptr->wiphy->hw_version;
	regs->len = 0;
}

static void cfg80211_get_ringparam(net_device *dev, ethtool_ringparam *rp)
{
	wiphy *wiphy = dev->ieee80211_ptr->wiphy;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	memset(rp, 0, sizeof(*rp));
	if (rdev->ops->get_ringparam)
		rdev->ops->get_ringparam(wiphy, &rp->tx_pending, &rp->tx_max_pending, &rp->rx_pending,
					 &rp->rx_max_pending);
}

static int cfg80211_set_ringparam(net_device *dev, ethtool_ringparam *rp)
{
	wiphy *wiphy = dev->ieee80211_ptr->wiphy;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	if (rp->rx_mini_pending != 0 || rp->rx_jumbo_pending != 0)
		return -EINVAL;
	/* The internal "not supported" never reaches a user program. */
	if (!rdev->ops->set_ringparam)
		return -EOPNOTSUPP;
	return rdev->ops->set_ringparam(wiphy, rp->tx_pending, rp->rx_pending);
}

static int cfg80211_get_sset_count(net_device *dev, int sset)
{
	wiphy *wiphy = dev->ieee80211_ptr->wiphy;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	if (rdev->ops->get_et_sset_count)
		return rdev->ops->get_et_sset_count(wiphy, dev, sset);
	return -EOPNOTSUPP;
}

static void cfg80211_get_stats(net_device *dev, ethtool_stats *stats, u64 *data)
{
	wiphy *wiphy = dev->ieee80211_ptr->wiphy;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	if (rdev->ops->get_et_stats)
		rdev->ops->get_et_stats(wiphy, dev, stats, data);
}

static void cfg80211_get_strings(net_device *dev, u32 sset, u8 *data)
{
	wiphy *wiphy = dev->ieee80211_ptr->wiphy;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	if (rdev->ops->get_et_strings)
		rdev->ops->get_et_strings(wiphy, dev, sset, data);
}

constinit const ethtool_ops cfg80211_ethtool_ops = {
	.get_drvinfo = cfg80211_get_drvinfo,
	.get_regs_len = cfg80211_get_regs_len,
	.get_regs = cfg80211_get_regs,
	.get_link = ethtool_op_get_link,
	.get_ringparam = cfg80211_get_ringparam,
	.set_ringparam = cfg80211_set_ringparam,
	.get_strings = cfg80211_get_strings,
	.get_ethtool_stats = cfg80211_get_stats,
	.get_sset_count = cfg80211_get_sset_count,
};
