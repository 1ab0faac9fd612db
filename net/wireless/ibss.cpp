/*
 * Ad-hoc (IBSS) interfaces: join and leave requests from vo80211 and the
 * wireless extensions, the driver's joined report processed through the
 * interface's event queue, and the wireless-extensions handlers of ad-hoc
 * interfaces, which keep a pending network (channel, SSID, BSSID) and
 * join it whenever all of it is known and the interface is up.
 *
 * States: idle (SSID length 0), join requested (connecting, SSID set once
 * the driver accepts), joined (connected after the driver's report).
 */
#include "core.h"
#include "wext-compat.h"

#include <net/iw_handler.h>
#include <qarno/wireless.h>

#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

bool usable_for_ibss(const ieee80211_channel *c) { return !(c->flags & (IEEE80211_CHAN_NO_IBSS | IEEE80211_CHAN_DISABLED)); }

} // namespace

void __cfg80211_ibss_joined(net_device *dev, const u8 *bssid)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_ADHOC))
		return;
	if (!wdev->ssid_len)
		return;
	cfg80211_bss *bss = cfg80211_get_bss(wdev->wiphy, nullptr, bssid, wdev->ssid, wdev->ssid_len,
					     WLAN_CAPABILITY_IBSS, WLAN_CAPABILITY_IBSS);
	if (WARN_ON(!bss))
		return;
	cfg80211_release_current_bss(wdev);
	cfg80211_hold_bss(bss_from_pub(bss));
	wdev->current_bss = bss_from_pub(bss);
	wdev->sme_state = CFG80211_SME_CONNECTED;
	cfg80211_upload_connect_keys(wdev);
	vo80211_send_ibss_bssid(wiphy_to_dev(wdev->wiphy), dev, bssid, GFP_KERNEL);
	wext_req_data wrqu = {};
	memcpy(wrqu.ap_addr.sa_data, bssid, ETH_ALEN);
	wireless_send_event(dev, SIOCGIWAP, &wrqu, nullptr);
}

void cfg80211_ibss_joined(net_device *dev, const u8 *bssid, gfp_t gfp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	auto *ev = static_cast<wdev_event *>(kmalloc(sizeof(wdev_event), gfp | __GFP_ZERO));
	if (!ev)
		return;
	ev->type = EVENT_IBSS_JOINED;
	memcpy(ev->ij.bssid, bssid, ETH_ALEN);
	{
		guard<irqsave> g;
		list_add_tail(&ev->list, &wdev->event_list);
	}
	queue_work(cfg80211_wq, &rdev->event_work);
}

int __cfg80211_join_ibss(cfg80211_rdev *rdev, net_device *dev, ibss_params *params, cached_keys *connkeys)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (wdev->ssid_len)
		return -EALREADY;
	if (!params->basic_rates) {
		/* The band's mandatory rates, as a join without its own list needs some. */
		ieee80211_band band = params->chandef.chan->band;
		supported_band *sband = rdev->wiphy.bands[band];
		u32 flag = band == IEEE80211_BAND_5GHZ ? IEEE80211_RATE_MANDATORY_A : IEEE80211_RATE_MANDATORY_B;
		for (int j = 0; j < sband->n_bitrates; j++)
			if (sband->bitrates[j].flags & flag)
				params->basic_rates |= 1u << j;
	}
	if (WARN_ON(wdev->connect_keys))
		kfree(wdev->connect_keys);
	wdev->connect_keys = connkeys;
	wdev->ibss_fixed = params->channel_fixed;
	wdev->wext.ibss.chandef = params->chandef;
	wdev->sme_state = CFG80211_SME_CONNECTING;
	int err = cfg80211_can_use_iftype_chan(rdev, wdev, wdev->iftype, params->chandef.chan,
					       params->channel_fixed ? CHAN_MODE_SHARED : CHAN_MODE_EXCLUSIVE, 0);
	if (!err)
		err = rdev->ops->join_ibss(&rdev->wiphy, dev, params);
	if (err) {
		wdev->connect_keys = nullptr;
		wdev->sme_state = CFG80211_SME_IDLE;
		return err;
	}
	memcpy(wdev->ssid, params->ssid, params->ssid_len);
	wdev->ssid_len = params->ssid_len;
	return 0;
}

int cfg80211_join_ibss(cfg80211_rdev *rdev, net_device *dev, ibss_params *params, cached_keys *connkeys)
{
	guard<mutex_held> d(&rdev->devlist_mtx);
	guard<mutex_held> w(&dev->ieee80211_ptr->mtx);
	return __cfg80211_join_ibss(rdev, dev, params, connkeys);
}

void __cfg80211_clear_ibss(net_device *dev, bool nowext)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	kfree(wdev->connect_keys);
	wdev->connect_keys = nullptr;
	/* The cell's keys go with it. */
	if (rdev->ops->del_key)
		for (int i = 0; i < 6; i++)
			rdev->ops->del_key(wdev->wiphy, dev, u8(i), false, nullptr);
	cfg80211_release_current_bss(wdev);
	wdev->sme_state = CFG80211_SME_IDLE;
	wdev->ssid_len = 0;
	if (!nowext)
		wdev->wext.ibss.ssid_len = 0;
}

void cfg80211_clear_ibss(net_device *dev, bool nowext)
{
	guard<mutex_held> w(&dev->ieee80211_ptr->mtx);
	__cfg80211_clear_ibss(dev, nowext);
}

int __cfg80211_leave_ibss(cfg80211_rdev *rdev, net_device *dev, bool nowext)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (!wdev->ssid_len)
		return -ENOLINK;
	int err = rdev->ops->leave_ibss(&rdev->wiphy, dev);
	if (err)
		return err;
	__cfg80211_clear_ibss(dev, nowext);
	return 0;
}

int cfg80211_leave_ibss(cfg80211_rdev *rdev, net_device *dev, bool nowext)
{
	guard<mutex_held> w(&dev->ieee80211_ptr->mtx);
	return __cfg80211_leave_ibss(rdev, dev, nowext);
}

int cfg80211_ibss_wext_join(cfg80211_rdev *rdev, wireless_dev *wdev)
{
	if (!wdev->wext.ibss.beacon_interval)
		wdev->wext.ibss.beacon_interval = 100;
	if (!wdev->wext.ibss.chandef.chan) {
		for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
			supported_band *sband = rdev->wiphy.bands[band];
			if (!sband)
				continue;
			for (int i = 0; i < sband->n_channels; i++) {
				ieee80211_channel *chan = &sband->channels[i];
				if (!usable_for_ibss(chan))
					continue;
				cfg80211_chandef_create(&wdev->wext.ibss.chandef, chan, VO80211_CHAN_NO_HT);
				break;
			}
			if (wdev->wext.ibss.chandef.chan)
				break;
		}
		if (!wdev->wext.ibss.chandef.chan)
			return -EINVAL;
	}
	/* Nothing to join before an SSID is given and the interface is up. */
	if (!wdev->wext.ibss.ssid_len || !netif_running(wdev->netdev))
		return 0;
	if (wdev->wext.keys) {
		wdev->wext.keys->def = wdev->wext.default_key;
		wdev->wext.keys->defmgmt = wdev->wext.default_mgmt_key;
	}
	wdev->wext.ibss.privacy = wdev->wext.default_key != -1;
	cached_keys *ck = nullptr;
	if (wdev->wext.keys) {
		ck = static_cast<cached_keys *>(kmemdup(wdev->wext.keys, sizeof(*ck), GFP_KERNEL));
		if (!ck)
			return -ENOMEM;
		for (int i = 0; i < 6; i++)
			ck->params[i].key = ck->data[i];
	}
	int err = __cfg80211_join_ibss(rdev, wdev->netdev, &wdev->wext.ibss, ck);
	if (err)
		kfree(ck);
	return err;
}

/* Wireless-extensions handlers of ad-hoc interfaces */

namespace {

/* The setters are for ad-hoc interfaces of a driver that joins cells. */
int settable(net_device *dev, cfg80211_rdev **rdevp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_ADHOC))
		return -EINVAL;
	*rdevp = wiphy_to_dev(wdev->wiphy);
	return (*rdevp)->ops->join_ibss ? 0 : -EOPNOTSUPP;
}

/* A new value takes effect on the next join: the cell joined now is left. */
int leave_for_change(cfg80211_rdev *rdev, net_device *dev)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	guard<mutex_held> w(&wdev->mtx);
	return wdev->ssid_len ? __cfg80211_leave_ibss(rdev, dev, true) : 0;
}

int join_again(cfg80211_rdev *rdev, wireless_dev *wdev)
{
	guard<mutex_held> d(&rdev->devlist_mtx);
	guard<mutex_held> w(&wdev->mtx);
	return cfg80211_ibss_wext_join(rdev, wdev);
}

} // namespace

int cfg80211_ibss_wext_siwfreq(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev;
	int err = settable(dev, &rdev);
	if (err)
		return err;
	int freq = cfg80211_wext_freq(wdev->wiphy, &wrqu->freq);
	if (freq < 0)
		return freq;
	ieee80211_channel *chan = nullptr;
	if (freq) {
		chan = ieee80211_get_channel(wdev->wiphy, freq);
		if (!chan || !usable_for_ibss(chan))
			return -EINVAL;
	}
	if (wdev->wext.ibss.chandef.chan == chan)
		return 0;
	err = leave_for_change(rdev, dev);
	if (err)
		return err;
	if (chan) {
		cfg80211_chandef_create(&wdev->wext.ibss.chandef, chan, VO80211_CHAN_NO_HT);
		wdev->wext.ibss.channel_fixed = true;
	} else {
		/* The join picks a channel. */
		wdev->wext.ibss.channel_fixed = false;
	}
	return join_again(rdev, wdev);
}

int cfg80211_ibss_wext_giwfreq(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_ADHOC))
		return -EINVAL;
	ieee80211_channel *chan = nullptr;
	{
		guard<mutex_held> w(&wdev->mtx);
		if (wdev->current_bss)
			chan = wdev->current_bss->pub.channel;
		else if (wdev->wext.ibss.chandef.chan)
			chan = wdev->wext.ibss.chandef.chan;
	}
	if (!chan)
		return -EINVAL;
	wrqu->freq.m = chan->center_freq;
	wrqu->freq.e = 6;
	return 0;
}

int cfg80211_ibss_wext_siwessid(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *ssid)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	size_t len = wrqu->essid.length;
	/* Older programs count the terminating NUL. */
	if (len > 0 && ssid[len - 1] == '\0')
		len--;
	if (len > IEEE80211_MAX_SSID_LEN)
		return -EINVAL;
	cfg80211_rdev *rdev;
	int err = settable(dev, &rdev);
	if (!err)
		err = leave_for_change(rdev, dev);
	if (err)
		return err;
	memcpy(wdev->ssid, ssid, len);
	wdev->wext.ibss.ssid = wdev->ssid;
	wdev->wext.ibss.ssid_len = u8(len);
	return join_again(rdev, wdev);
}

int cfg80211_ibss_wext_giwessid(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *ssid)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_ADHOC))
		return -EINVAL;
	wrqu->essid.flags = 0;
	guard<mutex_held> w(&wdev->mtx);
	if (wdev->ssid_len) {
		wrqu->essid.flags = 1;
		wrqu->essid.length = wdev->ssid_len;
		memcpy(ssid, wdev->ssid, wdev->ssid_len);
	} else if (wdev->wext.ibss.ssid && wdev->wext.ibss.ssid_len) {
		wrqu->essid.flags = 1;
		wrqu->essid.length = wdev->wext.ibss.ssid_len;
		memcpy(ssid, wdev->wext.ibss.ssid, wdev->wext.ibss.ssid_len);
	}
	return 0;
}

int cfg80211_ibss_wext_siwap(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev;
	int err = settable(dev, &rdev);
	if (err)
		return err;
	if (wrqu->ap_addr.sa_family != ARPHRD_ETHER)
		return -EINVAL;
	const u8 *bssid = reinterpret_cast<const u8 *>(wrqu->ap_addr.sa_data);
	/* All zeros or broadcast: any cell. */
	static constexpr u8 bcast[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	if (is_zero_ether_addr(bssid) || ether_addr_equal(bssid, bcast))
		bssid = nullptr;
	if (!bssid && !wdev->wext.ibss.bssid)
		return 0;
	if (bssid && wdev->wext.ibss.bssid && ether_addr_equal(bssid, wdev->wext.ibss.bssid))
		return 0;
	err = leave_for_change(rdev, dev);
	if (err)
		return err;
	if (bssid) {
		memcpy(wdev->wext.bssid, bssid, ETH_ALEN);
		wdev->wext.ibss.bssid = wdev->wext.bssid;
	} else {
		wdev->wext.ibss.bssid = nullptr;
	}
	return join_again(rdev, wdev);
}

int cfg80211_ibss_wext_giwap(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_ADHOC))
		return -EINVAL;
	wrqu->ap_addr.sa_family = ARPHRD_ETHER;
	guard<mutex_held> w(&wdev->mtx);
	if (wdev->current_bss)
		memcpy(wrqu->ap_addr.sa_data, wdev->current_bss->pub.bssid, ETH_ALEN);
	else if (wdev->wext.ibss.bssid)
		memcpy(wrqu->ap_addr.sa_data, wdev->wext.ibss.bssid, ETH_ALEN);
	else
		memset(wrqu->ap_addr.sa_data, 0, ETH_ALEN);
	return 0;
}
