/*
 * Mesh points: joining and leaving a mesh, and its channel. The mesh ID
 * lives in the interface's SSID buffer; a non-zero mesh ID length means
 * the interface is in a mesh.
 */
#include "core.h"

#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/netdevice.h>
#include <qarno/string.h>

namespace {

/* A channel a mesh may pick by itself: no IBSS ban, no passive scan, not disabled, no radar. */
constexpr u32 MESH_UNUSABLE = IEEE80211_CHAN_NO_IBSS | IEEE80211_CHAN_PASSIVE_SCAN | IEEE80211_CHAN_DISABLED |
			      IEEE80211_CHAN_RADAR;

} // namespace

int __cfg80211_join_mesh(cfg80211_rdev *rdev, net_device *dev, mesh_setup *setup, const mesh_config *conf)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (wdev->iftype != VO80211_IFTYPE_MESH_POINT)
		return -EOPNOTSUPP;
	if (!(rdev->wiphy.flags & WIPHY_FLAG_MESH_AUTH) && setup->is_secure)
		return -EOPNOTSUPP;
	if (wdev->mesh_id_len)
		return -EALREADY;
	if (!setup->mesh_id_len)
		return -EINVAL;
	if (!rdev->ops->join_mesh)
		return -EOPNOTSUPP;
	if (!setup->chandef.chan) {
		setup->chandef = wdev->preset_chandef;
		if (!setup->chandef.chan) {
			for (int band = 0; band < IEEE80211_NUM_BANDS && !setup->chandef.chan; band++) {
				supported_band *sband = rdev->wiphy.bands[band];
				if (!sband)
					continue;
				for (int i = 0; i < sband->n_channels; i++) {
					ieee80211_channel *chan = &sband->channels[i];
					if (chan->flags & MESH_UNUSABLE)
						continue;
					setup->chandef.chan = chan;
					break;
				}
			}
			if (!setup->chandef.chan)
				return -EINVAL;
			setup->chandef.width = VO80211_CHAN_WIDTH_20_NOHT;
			setup->chandef.center_freq1 = setup->chandef.chan->center_freq;
		}
	}
	if (!cfg80211_reg_can_beacon(&rdev->wiphy, &setup->chandef))
		return -EINVAL;
	int err = cfg80211_can_use_iftype_chan(rdev, wdev, wdev->iftype, setup->chandef.chan, CHAN_MODE_SHARED, 0);
	if (err)
		return err;
	err = rdev->ops->join_mesh(&rdev->wiphy, dev, conf, setup);
	if (!err) {
		memcpy(wdev->ssid, setup->mesh_id, setup->mesh_id_len);
		wdev->mesh_id_len = setup->mesh_id_len;
		wdev->channel = setup->chandef.chan;
	}
	return err;
}

int cfg80211_join_mesh(cfg80211_rdev *rdev, net_device *dev, mesh_setup *setup, const mesh_config *conf)
{
	guard<mutex_held> d(&rdev->devlist_mtx);
	guard<mutex_held> w(&dev->ieee80211_ptr->mtx);
	return __cfg80211_join_mesh(rdev, dev, setup, conf);
}

int cfg80211_set_mesh_channel(cfg80211_rdev *rdev, wireless_dev *wdev, chan_def *chandef)
{
	if (rdev->ops->set_mesh_channel) {
		/* A driver that joins its own mesh when the channel is set. */
		if (chandef->width != VO80211_CHAN_WIDTH_20_NOHT)
			return -EINVAL;
		if (!netif_running(wdev->netdev))
			return -ENETDOWN;
		int err = cfg80211_can_use_iftype_chan(rdev, wdev, wdev->iftype, chandef->chan, CHAN_MODE_SHARED, 0);
		if (err)
			return err;
		err = rdev->ops->set_mesh_channel(&rdev->wiphy, wdev->netdev, chandef);
		if (!err)
			wdev->channel = chandef->chan;
		return err;
	}
	if (wdev->mesh_id_len)
		return -EBUSY;
	wdev->preset_chandef = *chandef;
	return 0;
}

int cfg80211_leave_mesh(cfg80211_rdev *rdev, net_device *dev)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	guard<mutex_held> w(&wdev->mtx);
	if (wdev->iftype != VO80211_IFTYPE_MESH_POINT || !rdev->ops->leave_mesh)
		return -EOPNOTSUPP;
	if (!wdev->mesh_id_len)
		return -ENOTCONN;
	int err = rdev->ops->leave_mesh(&rdev->wiphy, dev);
	if (!err) {
		wdev->mesh_id_len = 0;
		wdev->channel = nullptr;
	}
	return err;
}

void cfg80211_notify_new_peer_candidate(net_device *dev, const u8 *macaddr, const u8 *ie, u8 ie_len, gfp_t gfp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_MESH_POINT))
		return;
	vo80211_send_new_peer_candidate(wiphy_to_dev(wdev->wiphy), dev, macaddr, ie, ie_len, gfp);
}
