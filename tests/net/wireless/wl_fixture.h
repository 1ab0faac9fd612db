/*
 * A wireless device record as the registry would make it, without the
 * registry: a zeroed cfg80211_rdev with its locks, lists and works, one
 * 2.4 GHz band (channels 1, 6 and 11, the last disabled; 1, 2, 5.5, 11 and
 * 6 Mbit/s), a driver table the test fills, and one interface on an
 * unregistered net device. The BSS table, MLME, SME and IBSS tests drive
 * the core's calls on it directly.
 */
#pragma once

#include "net/wireless/core.h"
#include "tests/net/test_nic.h"
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace wlmt {

struct iface {
	wireless_dev wdev;
};

struct rig {
	testnic::irqs_on irqs;
	cfg80211_rdev *rdev = nullptr;
	::wiphy *wiphy = nullptr;
	cfg80211_ops ops = {};
	ieee80211_channel channels[3] = {};
	supported_rate rates[5] = {};
	supported_band band = {};
	net_device *dev = nullptr;
	wireless_dev *wdev = nullptr;

	explicit rig(u32 iftype = VO80211_IFTYPE_STATION, cfg80211_signal_type signal = CFG80211_SIGNAL_TYPE_MBM)
	{
		rdev = static_cast<cfg80211_rdev *>(kmalloc(sizeof(cfg80211_rdev), GFP_KERNEL | __GFP_ZERO));
		if (!rdev)
			return;
		rdev->ops = &ops;
		mutex_init(&rdev->mtx);
		mutex_init(&rdev->devlist_mtx);
		mutex_init(&rdev->sched_scan_mtx);
		INIT_LIST_HEAD(&rdev->list);
		INIT_LIST_HEAD(&rdev->wdev_list);
		INIT_LIST_HEAD(&rdev->bss_list);
		INIT_LIST_HEAD(&rdev->beacon_registrations);
		INIT_WORK(&rdev->scan_done_wk, __cfg80211_scan_done);
		INIT_WORK(&rdev->sched_scan_results_wk, __cfg80211_sched_scan_results);
		INIT_WORK(&rdev->conn_work, cfg80211_conn_work);
		INIT_WORK(&rdev->event_work, cfg80211_event_work);
		INIT_DELAYED_WORK(&rdev->dfs_update_channels_wk, cfg80211_dfs_channels_update_work);
		wiphy = &rdev->wiphy;
		static constexpr u16 freqs[3] = { 2412, 2437, 2462 };
		for (int i = 0; i < 3; i++) {
			channels[i].band = IEEE80211_BAND_2GHZ;
			channels[i].center_freq = freqs[i];
		}
		channels[2].flags = IEEE80211_CHAN_DISABLED;
		static constexpr u16 kbits[5] = { 10, 20, 55, 110, 60 };
		for (int i = 0; i < 5; i++) {
			rates[i].bitrate = kbits[i];
			rates[i].flags = i < 4 ? IEEE80211_RATE_MANDATORY_B : IEEE80211_RATE_MANDATORY_G;
		}
		band.channels = channels;
		band.n_channels = 3;
		band.bitrates = rates;
		band.n_bitrates = 5;
		wiphy->bands[IEEE80211_BAND_2GHZ] = &band;
		wiphy->signal_type = signal;
		wiphy->perm_addr[0] = 0x02;
		wiphy->perm_addr[5] = 0x01;
		dev = alloc_netdev(sizeof(iface), "wlt%d", ether_setup);
		if (!dev)
			return;
		wdev = &static_cast<iface *>(netdev_priv(dev))->wdev;
		wdev->wiphy = wiphy;
		wdev->iftype = iftype;
		wdev->netdev = dev;
		mutex_init(&wdev->mtx);
		INIT_LIST_HEAD(&wdev->event_list);
		INIT_LIST_HEAD(&wdev->mgmt_registrations);
		wdev->wext.default_key = -1;
		wdev->wext.default_mgmt_key = -1;
		dev->ieee80211_ptr = wdev;
		memcpy(dev->dev_addr, wiphy->perm_addr, ETH_ALEN);
		list_add(&wdev->list, &rdev->wdev_list);
	}

	rig(const rig &) = delete;
	rig &operator=(const rig &) = delete;

	bool ok() const { return rdev && dev; }
	ieee80211_channel *ch(int i) { return &channels[i]; }

	/* Entries listed in the table. */
	int listed()
	{
		int n = 0;
		cfg80211_internal_bss *bss;
		list_for_each_entry(bss, &rdev->bss_list, list)
			n++;
		return n;
	}

	~rig()
	{
		if (!rdev)
			return;
		flush_work(&rdev->scan_done_wk);
		cancel_work_sync(&rdev->conn_work);
		cancel_work_sync(&rdev->event_work);
		cancel_delayed_work_sync(&rdev->dfs_update_channels_wk);
		if (wdev) {
			cfg80211_release_current_bss(wdev);
			cfg80211_mlme_purge_registrations(wdev);
		}
		/* A beacon entry goes once its members have: a pass each. */
		for (int pass = 0; pass < 3 && !list_empty(&rdev->bss_list); pass++) {
			guard<bh_disabled> g;
			__cfg80211_bss_expire(rdev, jiffies + 1);
		}
		if (dev)
			free_netdev(dev);
		kfree(rdev);
	}
};

/* A beacon or probe response as a driver hands it over. */
struct frame {
	u8 buf[512];
	size_t len;

	frame(u16 stype, const u8 *bssid, const u8 *ies, size_t ies_len, u64 tsf = 0, u16 capa = WLAN_CAPABILITY_ESS)
	{
		memset(buf, 0, sizeof(buf));
		auto *m = reinterpret_cast<ieee80211_mgmt *>(buf);
		m->frame_control = IEEE80211_FTYPE_MGMT | stype;
		memset(m->da, 0xff, ETH_ALEN);
		memcpy(m->sa, bssid, ETH_ALEN);
		memcpy(m->bssid, bssid, ETH_ALEN);
		m->u.beacon.timestamp = tsf;
		m->u.beacon.beacon_int = 100;
		m->u.beacon.capab_info = capa;
		memcpy(m->u.beacon.variable, ies, ies_len);
		len = 36 + ies_len;
	}
	ieee80211_mgmt *mgmt() { return reinterpret_cast<ieee80211_mgmt *>(buf); }
};

/* An SSID element, then the given bytes. */
struct ies {
	u8 b[256];
	size_t len = 0;
	ies &ssid(const char *s, int n = -1)
	{
		n = n < 0 ? int(strlen(s)) : n;
		b[len++] = WLAN_EID_SSID;
		b[len++] = u8(n);
		memcpy(b + len, s, n);
		len += n;
		return *this;
	}
	ies &raw(const u8 *p, size_t n)
	{
		memcpy(b + len, p, n);
		len += n;
		return *this;
	}
};

} // namespace wlmt
