/*
 * Interface types and what may run together: the check of the running
 * interfaces and channels against the driver's declared combinations, the
 * type change of an interface, one beacon interval for all beaconing
 * interfaces, and the check of key material handed in by vo80211 and the
 * wireless extensions.
 */
#include "core.h"

#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/netdevice.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* Beaconing or radar-relevant types, which need radar detection on a radar channel. */
constexpr u32 BEACONING_IFTYPES = 1 << VO80211_IFTYPE_ADHOC | 1 << VO80211_IFTYPE_AP | 1 << VO80211_IFTYPE_AP_VLAN |
				  1 << VO80211_IFTYPE_WDS | 1 << VO80211_IFTYPE_MESH_POINT | 1 << VO80211_IFTYPE_P2P_GO;
static_assert(BEACONING_IFTYPES == 0x2ba);

constexpr int NUM_IFTYPES = VO80211_IFTYPE_MAX + 1;
constexpr int MAX_USED_CHANNELS = 10;

/* Private flags of a net device this code reads and writes. */
constexpr unsigned int IFF_DONT_BRIDGE = 0x800, IFF_BRIDGE_PORT = 0x4000;

int cfg80211_can_use_iftype_chan(cfg80211_rdev *rdev, wireless_dev *wdev, u32 iftype, ieee80211_channel *chan,
				 chan_mode chanmode, u8 radar_detect)
{
	ASSERT_RTNL();
	if (WARN_ON(hweight32(radar_detect) > 1))
		return -EINVAL;
	if (iftype == VO80211_IFTYPE_UNSPECIFIED || iftype > VO80211_IFTYPE_MAX)
		return -EINVAL;

	bool radar_required = chan && (chan->flags & IEEE80211_CHAN_RADAR) && (BEACONING_IFTYPES & (1u << iftype));
	if (radar_required && !radar_detect)
		return -EINVAL;

	/* Software interfaces never count. */
	if (rdev->wiphy.software_iftypes & (1u << iftype)) {
		if (radar_detect)
			return -EINVAL;
		return 0;
	}

	int num[NUM_IFTYPES] = {};
	ieee80211_channel *used_channels[MAX_USED_CHANNELS] = {};
	int num_different_channels = 0, total = 1, i = 0;
	u32 used_iftypes = 1u << iftype;
	num[iftype] = 1;

	switch (chanmode) {
	case CHAN_MODE_UNDEFINED:
		break;
	case CHAN_MODE_SHARED:
		WARN_ON(!chan);
		used_channels[i++] = chan;
		num_different_channels++;
		break;
	case CHAN_MODE_EXCLUSIVE:
		num_different_channels++;
		break;
	}

	wireless_dev *wdev_iter;
	list_for_each_entry(wdev_iter, &rdev->wdev_list, list) {
		if (wdev_iter == wdev)
			continue;
		if (wdev_iter->netdev) {
			if (!netif_running(wdev_iter->netdev))
				continue;
		} else if (wdev_iter->iftype == VO80211_IFTYPE_P2P_DEVICE) {
			if (!wdev_iter->p2p_started)
				continue;
		} else {
			WARN_ON(1);
		}
		if (rdev->wiphy.software_iftypes & (1u << wdev_iter->iftype))
			continue;

		ieee80211_channel *ch;
		chan_mode ichmode;
		mutex_lock(&wdev_iter->mtx);
		cfg80211_get_chan_state(wdev_iter, &ch, &ichmode);
		mutex_unlock(&wdev_iter->mtx);

		switch (ichmode) {
		case CHAN_MODE_UNDEFINED:
			break;
		case CHAN_MODE_SHARED: {
			int j;
			for (j = 0; j < i; j++)
				if (used_channels[j] == ch)
					break;
			if (j == i) {
				if (i == MAX_USED_CHANNELS)
					return -EBUSY;
				used_channels[i++] = ch;
				num_different_channels++;
			}
			break;
		}
		case CHAN_MODE_EXCLUSIVE:
			num_different_channels++;
			break;
		}
		if (wdev_iter->iftype <= VO80211_IFTYPE_MAX)
			num[wdev_iter->iftype]++;
		total++;
		used_iftypes |= 1u << wdev_iter->iftype;
	}

	if (total == 1 && !radar_detect)
		return 0;

	for (int c = 0; c < rdev->wiphy.n_iface_combinations; c++) {
		const iface_combination *comb = &rdev->wiphy.iface_combinations[c];
		if (total > comb->max_interfaces)
			continue;
		if (num_different_channels > int(comb->num_different_channels))
			continue;
		auto *limits = static_cast<iface_limit *>(kmemdup(comb->limits, sizeof(iface_limit) * comb->n_limits,
								    GFP_KERNEL));
		if (!limits)
			return -ENOMEM;
		bool fits = true;
		u32 all_iftypes = 0;
		for (int type = 0; type < NUM_IFTYPES && fits; type++) {
			if (rdev->wiphy.software_iftypes & (1u << type))
				continue;
			for (int j = 0; j < comb->n_limits; j++) {
				all_iftypes |= limits[j].types;
				if (!(limits[j].types & (1u << type)))
					continue;
				if (limits[j].max < num[type]) {
					fits = false;
					break;
				}
				limits[j].max -= u16(num[type]);
			}
		}
		if (fits && radar_detect && (comb->radar_detect_widths & radar_detect) != radar_detect)
			fits = false;
		/* Every type in use needs a limit of this combination. */
		if (fits && (all_iftypes & used_iftypes) != used_iftypes)
			fits = false;
		kfree(limits);
		if (fits)
			return 0;
	}
	return -EBUSY;
}

int cfg80211_change_iface(cfg80211_rdev *rdev, net_device *dev, u32 ntype, u32 *flags, vif_params *params)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	u32 otype = wdev->iftype;

	if (otype == VO80211_IFTYPE_AP_VLAN)
		return -EOPNOTSUPP;
	if (ntype == VO80211_IFTYPE_P2P_DEVICE)
		return -EOPNOTSUPP;
	if (!rdev->ops->change_virtual_intf || !(rdev->wiphy.interface_modes & (1u << ntype)))
		return -EOPNOTSUPP;
	/* A bridge port may only become a type that forwards for others. */
	if ((dev->priv_flags & IFF_BRIDGE_PORT) &&
	    (ntype == VO80211_IFTYPE_ADHOC || ntype == VO80211_IFTYPE_STATION || ntype == VO80211_IFTYPE_P2P_CLIENT))
		return -EBUSY;

	if (ntype != otype && netif_running(dev)) {
		mutex_lock(&rdev->devlist_mtx);
		int err = cfg80211_can_change_interface(rdev, wdev, ntype);
		mutex_unlock(&rdev->devlist_mtx);
		if (err)
			return err;

		dev->ieee80211_ptr->use_4addr = false;
		dev->ieee80211_ptr->mesh_id_up_len = 0;
		switch (otype) {
		case VO80211_IFTYPE_AP:
			cfg80211_stop_ap(rdev, dev);
			break;
		case VO80211_IFTYPE_ADHOC:
			cfg80211_leave_ibss(rdev, dev, false);
			break;
		case VO80211_IFTYPE_STATION:
		case VO80211_IFTYPE_P2P_CLIENT:
			cfg80211_disconnect(rdev, dev, WLAN_REASON_DEAUTH_LEAVING, true);
			break;
		default:
			break;
		}
		cfg80211_process_rdev_events(rdev);
	}

	int err = rdev->ops->change_virtual_intf(&rdev->wiphy, dev, ntype, flags, params);
	WARN_ON(!err && dev->ieee80211_ptr->iftype != ntype);

	if (!err && params && params->use_4addr != -1)
		dev->ieee80211_ptr->use_4addr = params->use_4addr;

	if (!err) {
		dev->priv_flags &= ~IFF_DONT_BRIDGE;
		switch (ntype) {
		case VO80211_IFTYPE_STATION:
			if (dev->ieee80211_ptr->use_4addr)
				break;
			[[fallthrough]];
		case VO80211_IFTYPE_P2P_CLIENT:
		case VO80211_IFTYPE_ADHOC:
			dev->priv_flags |= IFF_DONT_BRIDGE;
			break;
		default:
			break;
		}
	}

	if (!err && ntype != otype && netif_running(dev)) {
		cfg80211_update_iface_num(rdev, ntype, 1);
		cfg80211_update_iface_num(rdev, otype, -1);
	}
	return err;
}

int cfg80211_validate_beacon_int(cfg80211_rdev *rdev, int beacon_int)
{
	if (!beacon_int)
		return -EINVAL;
	int res = 0;
	mutex_lock(&rdev->devlist_mtx);
	wireless_dev *wdev;
	list_for_each_entry(wdev, &rdev->wdev_list, list) {
		if (!wdev->beacon_interval)
			continue;
		if (wdev->beacon_interval != beacon_int) {
			res = -EINVAL;
			break;
		}
	}
	mutex_unlock(&rdev->devlist_mtx);
	return res;
}

bool cfg80211_supported_cipher_suite(wiphy *wiphy, u32 cipher)
{
	for (int i = 0; i < wiphy->n_cipher_suites; i++)
		if (cipher == wiphy->cipher_suites[i])
			return true;
	return false;
}

int cfg80211_validate_key_settings(cfg80211_rdev *rdev, key_params *params, int key_idx, bool pairwise,
				   const u8 *mac_addr)
{
	if (key_idx < 0 || key_idx > 5)
		return -EINVAL;
	if (pairwise && !mac_addr)
		return -EINVAL;
	/* Keys bound to a peer address, for group keys: the flag speaks of those only. */
	if (!pairwise && mac_addr && !(rdev->wiphy.flags & WIPHY_FLAG_IBSS_RSN))
		return -EINVAL;
	/* Pairwise keys of these ciphers live at index 0 only. */
	if (pairwise && key_idx &&
	    (params->cipher == WLAN_CIPHER_SUITE_TKIP || params->cipher == WLAN_CIPHER_SUITE_CCMP ||
	     params->cipher == WLAN_CIPHER_SUITE_AES_CMAC))
		return -EINVAL;

	switch (params->cipher) {
	case WLAN_CIPHER_SUITE_WEP40:
		if (params->key_len != WLAN_KEY_LEN_WEP40)
			return -EINVAL;
		break;
	case WLAN_CIPHER_SUITE_TKIP:
		if (params->key_len != WLAN_KEY_LEN_TKIP)
			return -EINVAL;
		break;
	case WLAN_CIPHER_SUITE_CCMP:
		if (params->key_len != WLAN_KEY_LEN_CCMP)
			return -EINVAL;
		break;
	case WLAN_CIPHER_SUITE_WEP104:
		if (params->key_len != WLAN_KEY_LEN_WEP104)
			return -EINVAL;
		break;
	case WLAN_CIPHER_SUITE_AES_CMAC:
		if (params->key_len != WLAN_KEY_LEN_AES_CMAC)
			return -EINVAL;
		break;
	default:
		/* Ciphers the core does not know are the driver's to check. */
		break;
	}

	if (params->seq) {
		switch (params->cipher) {
		case WLAN_CIPHER_SUITE_WEP40:
		case WLAN_CIPHER_SUITE_WEP104:
			return -EINVAL;
		case WLAN_CIPHER_SUITE_TKIP:
		case WLAN_CIPHER_SUITE_CCMP:
		case WLAN_CIPHER_SUITE_AES_CMAC:
			if (params->seq_len != 6)
				return -EINVAL;
			break;
		default:
			break;
		}
	}

	if (!cfg80211_supported_cipher_suite(&rdev->wiphy, params->cipher))
		return -EINVAL;
	return 0;
}
