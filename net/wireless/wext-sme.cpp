/*
 * Wireless extensions on station interfaces: the channel, SSID and access
 * point a user sets are kept with the interface and connect it whenever
 * it is up and an SSID is known; a change while connected disconnects
 * first.
 */
#include "wext-compat.h"

#include "core.h"
#include <net/ieee80211.h>
#include <qarno/byteorder.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/mutex.h>
#include <qarno/netdevice.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

// Turns user settings into connect and disconnect calls on a station interface. Each setter checks
// its input, takes the four locks through conn_locks, returns early if a busy interface already
// has the value, and otherwise disconnects, stores the value and usually ends in
// cfg80211_mgd_wext_connect. The getters take only the interface's lock and prefer the network in
// use to the stored wish.
constexpr u16 ETH_P_EAPOL = 0x888E;

/* The device's lock, its device-list lock, its scheduled-scan lock and the interface's lock. */
struct conn_locks {
	cfg80211_rdev *rdev;
	wireless_dev *wdev;
	conn_locks(cfg80211_rdev *r, wireless_dev *w) : rdev(r), wdev(w)
	{
		// The order is fixed, from the whole device down to the single interface, and the
		// destructor releases in reverse. Code that takes several of these locks must keep this
		// order or risk a deadlock.
		mutex_lock(&rdev->mtx);
		mutex_lock(&rdev->devlist_mtx);
		mutex_lock(&rdev->sched_scan_mtx);
		mutex_lock(&wdev->mtx);
	}
	~conn_locks()
	{
		mutex_unlock(&wdev->mtx);
		mutex_unlock(&rdev->sched_scan_mtx);
		mutex_unlock(&rdev->devlist_mtx);
		mutex_unlock(&rdev->mtx);
	}
	conn_locks(const conn_locks &) = delete;
};

} // namespace

// Called with the conn_locks held. An interface that is down, or has no SSID yet, gives 0: the
// settings stay stored and nothing is started.
int cfg80211_mgd_wext_connect(cfg80211_rdev *rdev, wireless_dev *wdev)
{
	if (!netif_running(wdev->netdev))
		return 0;
	wdev->wext.connect.ie = wdev->wext.ie;
	wdev->wext.connect.ie_len = wdev->wext.ie_len;
	wdev->wext.connect.bg_scan_period = -1;
	/* A static key an earlier attempt took points into that attempt's copy, long freed. */
	wdev->wext.connect.key = nullptr;
	wdev->wext.connect.key_len = 0;
	wdev->wext.connect.key_idx = 0;
	if (wdev->wext.keys) {
		wdev->wext.keys->def = wdev->wext.default_key;
		wdev->wext.keys->defmgmt = wdev->wext.default_mgmt_key;
		// A default key means the network must be an encrypted one; -1 stands for no default key.
		if (wdev->wext.default_key != -1)
			wdev->wext.connect.privacy = true;
	}
	if (!wdev->wext.connect.ssid_len)
		return 0;
	cached_keys *ck = nullptr;
	if (wdev->wext.keys) {
		// The connection gets its own copy of the keys, so the stored set remains for later
		// attempts.
		ck = static_cast<cached_keys *>(kmalloc(sizeof(cached_keys), GFP_KERNEL));
		if (!ck)
			return -ENOMEM;
		memcpy(ck, wdev->wext.keys, sizeof(cached_keys));
		// The copied key pointers still lead into the stored set; each is turned to the copy's own
		// data, so that the copy stands alone.
		for (int i = 0; i < 6; i++)
			ck->params[i].key = ck->data[i];
	}
	// Handed on only while marked valid; setting an SSID clears the mark, so a new network never
	// gets the old access point as its previous one.
	const u8 *prev_bssid = wdev->wext.prev_bssid_valid ? wdev->wext.prev_bssid : nullptr;
	int err = __cfg80211_connect(rdev, wdev->netdev, &wdev->wext.connect, ck, prev_bssid);
	// The copy is freed here only on failure; after success it belongs to the connection.
	if (err)
		kfree(ck);
	return err;
}

WEXT_HANDLER(cfg80211_mgd_wext_siwfreq)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_STATION))
		return -EINVAL;
	// Negative is an error and 0 leaves the channel open, which is stored below as a null channel.
	int freq = cfg80211_wext_freq(wdev->wiphy, &wrqu->freq);
	if (freq < 0)
		return freq;
	ieee80211_channel *chan = nullptr;
	if (freq) {
		chan = ieee80211_get_channel(wdev->wiphy, freq);
		if (!chan || (chan->flags & IEEE80211_CHAN_DISABLED))
			return -EINVAL;
	}
	conn_locks locks(rdev, wdev);
	if (wdev->sme_state != CFG80211_SME_IDLE) {
		// Asking again for the channel already set must not break a running connection.
		if (wdev->wext.connect.channel == chan)
			return 0;
		/* With an SSID it connects again at once: no event for the gap. */
		bool event = !wdev->wext.connect.ssid_len;
		if (int err = __cfg80211_disconnect(rdev, dev, WLAN_REASON_DEAUTH_LEAVING, event))
			return err;
	}
	wdev->wext.connect.channel = chan;
	// With a channel but no SSID there is nothing to connect to, so the channel is set as the
	// monitor channel instead.
	if (chan && !wdev->wext.connect.ssid_len) {
		chan_def chandef;
		cfg80211_chandef_create(&chandef, chan, VO80211_CHAN_NO_HT);
		return cfg80211_set_monitor_channel(rdev, &chandef);
	}
	return cfg80211_mgd_wext_connect(rdev, wdev);
}

WEXT_HANDLER(cfg80211_mgd_wext_giwfreq)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_STATION))
		return -EINVAL;
	ieee80211_channel *chan;
	{
		// Held just while the channel is looked up, since the current network may change under
		// another caller.
		guard<mutex_held> w(&wdev->mtx);
		chan = wdev->current_bss ? wdev->current_bss->pub.channel : wdev->wext.connect.channel;
	}
	if (!chan)
		return -EINVAL;
	// Mantissa and exponent in Hz: 2412 MHz is reported as 2412 times ten to the 6th.
	wrqu->freq.m = chan->center_freq;
	wrqu->freq.e = 6;
	return 0;
}

WEXT_HANDLER(cfg80211_mgd_wext_siwessid)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_STATION))
		return -EINVAL;
	const u8 *ssid = reinterpret_cast<const u8 *>(extra);
	size_t len = wrqu->essid.length;
	/* Flags 0: any network. */
	if (!wrqu->essid.flags)
		len = 0;
	// One trailing NUL is dropped before the length is checked, so a full 32-byte SSID is accepted
	// with or without it.
	if (len > 0 && ssid[len - 1] == '\0')
		len--;
	if (len > IEEE80211_MAX_SSID_LEN)
		return -EINVAL;
	conn_locks locks(rdev, wdev);
	if (wdev->sme_state != CFG80211_SME_IDLE) {
		// A length of 0 never counts as unchanged: it goes on to disconnect, is stored, and then
		// stops in the connect step for want of an SSID.
		if (len && wdev->wext.connect.ssid && len == wdev->wext.connect.ssid_len &&
		    !memcmp(wdev->wext.connect.ssid, ssid, len))
			return 0;
		/* A new SSID connects again at once: no event for the gap. */
		if (int err = __cfg80211_disconnect(rdev, dev, WLAN_REASON_DEAUTH_LEAVING, len == 0))
			return err;
	}
	wdev->wext.prev_bssid_valid = false;
	// Points at the interface's own storage, because the caller's buffer is freed once the request
	// ends.
	wdev->wext.connect.ssid = wdev->wext.ssid;
	memcpy(wdev->wext.ssid, ssid, len);
	wdev->wext.connect.ssid_len = len;
	wdev->wext.connect.crypto.control_port = false;
	wdev->wext.connect.crypto.control_port_ethertype = htons(ETH_P_EAPOL);
	return cfg80211_mgd_wext_connect(rdev, wdev);
}

WEXT_HANDLER(cfg80211_mgd_wext_giwessid)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_STATION))
		return -EINVAL;
	wrqu->essid.flags = 0;
	guard<mutex_held> w(&wdev->mtx);
	if (wdev->current_bss) {
		// The network's elements may be replaced at any time, so the SSID is found and copied
		// within one read-side section.
		rcu_read_lock();
		const u8 *ie = ieee80211_bss_get_ie(&wdev->current_bss->pub, WLAN_EID_SSID);
		if (ie) {
			/* The element came from the air: no more than the caller's buffer holds. */
			u8 n = ie[1] > IW_ESSID_MAX_SIZE ? IW_ESSID_MAX_SIZE : ie[1];
			// Flags 1 says that an SSID is given, 0 that there is none. An element holds its
			// number, its length and then the data, hence the offset of 2.
			wrqu->essid.flags = 1;
			wrqu->essid.length = n;
			memcpy(extra, ie + 2, n);
		}
		rcu_read_unlock();
	} else if (wdev->wext.connect.ssid && wdev->wext.connect.ssid_len) {
		wrqu->essid.flags = 1;
		wrqu->essid.length = (u16)wdev->wext.connect.ssid_len;
		memcpy(extra, wdev->wext.connect.ssid, wdev->wext.connect.ssid_len);
	}
	return 0;
}

WEXT_HANDLER(cfg80211_mgd_wext_siwap)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_STATION))
		return -EINVAL;
	if (wrqu->ap_addr.sa_family != ARPHRD_ETHER)
		return -EINVAL;
	const u8 *bssid = reinterpret_cast<const u8 *>(wrqu->ap_addr.sa_data);
	static const u8 bcast[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	/* All zeros or all ones: any access point. */
	if (is_zero_ether_addr(bssid) || ether_addr_equal(bssid, bcast))
		bssid = nullptr;
	conn_locks locks(rdev, wdev);
	if (wdev->sme_state != CFG80211_SME_IDLE) {
		// Nothing changes when any access point was allowed and still is, or when the same one is
		// named again; the connection is then left alone.
		if (!bssid && !wdev->wext.connect.bssid)
			return 0;
		if (bssid && wdev->wext.connect.bssid && ether_addr_equal(bssid, wdev->wext.connect.bssid))
			return 0;
		if (int err = __cfg80211_disconnect(rdev, dev, WLAN_REASON_DEAUTH_LEAVING, false))
			return err;
	}
	if (bssid) {
		// Copied to the interface, as the address lies in the request, which does not outlive the
		// call. A null pointer in the settings means any access point.
		memcpy(wdev->wext.bssid, bssid, ETH_ALEN);
		wdev->wext.connect.bssid = wdev->wext.bssid;
	} else {
		wdev->wext.connect.bssid = nullptr;
	}
	return cfg80211_mgd_wext_connect(rdev, wdev);
}

WEXT_HANDLER(cfg80211_mgd_wext_giwap)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_STATION))
		return -EINVAL;
	wrqu->ap_addr.sa_family = ARPHRD_ETHER;
	guard<mutex_held> w(&wdev->mtx);
	// Reports the access point in use, not the one asked for; all zeros mean not connected.
	if (wdev->current_bss)
		memcpy(wrqu->ap_addr.sa_data, wdev->current_bss->pub.bssid, ETH_ALEN);
	else
		memset(wrqu->ap_addr.sa_data, 0, ETH_ALEN);
	return 0;
}
