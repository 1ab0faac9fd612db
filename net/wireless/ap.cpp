/*
 * Access points (types AP and P2P group owner): stopping one, and the
 * driver's reports of a channel switch and of frames from stations that
 * are not associated. An access point runs while its beacon interval is
 * non-zero (vo80211's start command sets it).
 */
#include "core.h"

#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/netdevice.h>

namespace {

bool is_ap(u32 iftype) { return iftype == VO80211_IFTYPE_AP || iftype == VO80211_IFTYPE_P2P_GO; }

} // namespace

int cfg80211_stop_ap(cfg80211_rdev *rdev, net_device *dev)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	guard<mutex_held> w(&wdev->mtx);
	if (!rdev->ops->stop_ap || !is_ap(wdev->iftype))
		return -EOPNOTSUPP;
	if (!wdev->beacon_interval)
		return -ENOENT;
	int err = rdev->ops->stop_ap(&rdev->wiphy, dev);
	if (!err) {
		wdev->beacon_interval = 0;
		wdev->channel = nullptr;
		wdev->ssid_len = 0;
	}
	return err;
}

void cfg80211_ch_switch_notify(net_device *dev, chan_def *chandef)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	guard<mutex_held> w(&wdev->mtx);
	if (WARN_ON(!is_ap(wdev->iftype)))
		return;
	wdev->channel = chandef->chan;
	vo80211_ch_switch_notify(wiphy_to_dev(wdev->wiphy), dev, chandef, GFP_KERNEL);
}

bool cfg80211_rx_spurious_frame(net_device *dev, const u8 *addr, gfp_t gfp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(!is_ap(wdev->iftype)))
		return false;
	return vo80211_unexpected_frame(dev, addr, gfp);
}

bool cfg80211_rx_unexpected_4addr_frame(net_device *dev, const u8 *addr, gfp_t gfp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(!is_ap(wdev->iftype) && wdev->iftype != VO80211_IFTYPE_AP_VLAN))
		return false;
	return vo80211_unexpected_4addr_frame(dev, addr, gfp);
}
