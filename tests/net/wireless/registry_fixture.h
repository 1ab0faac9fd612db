/*
 * Wireless core tests' fixture: a driver whose wiphy has a 2.4 GHz band
 * (channels 1-14, 12 legacy rates, HT 20/40) and a 5 GHz band (36-64 and
 * 149-165, 52-64 radar, 8 rates, HT and VHT), whose operations count
 * their calls and answer what the test sets, and wireless net devices of
 * a chosen interface type on it. Interrupts stay on for the fixture's
 * scope, as the network core and the workqueues need them.
 */
#pragma once

#include <net/wireless.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include "net/wireless/core.h"
#include "tests/ktest/irqs_on.h"

namespace wlt {

using irqs_on = kt_irqs_on;

/* What the driver's operations saw and answer. */
struct recorder {
	int change_iface_calls = 0;
	int set_power_calls = 0;
	// The two results are handed back unchanged by their operations, so a test sets a negative
	// errno here to make the driver refuse. The default 0 is success.
	int power_result = 0;
	int ringparam_result = 0;
	u32 ring_tx = 0, ring_rx = 0;
	int suspend_calls = 0, resume_calls = 0;
	int sset_count = 5;
};
// One recorder serves all radios of the program. Nothing in this header resets it, so counts carry
// over from one radio to the next; assign a fresh recorder or compare with an earlier value.
inline recorder rec;

inline int op_change_virtual_intf(wiphy *, net_device *dev, u32 type, u32 *, vif_params *)
{
	// The operation stores the new type in the wireless_dev itself and never refuses, so a test
	// can check both the call count and iftype.
	rec.change_iface_calls++;
	dev->ieee80211_ptr->iftype = type;
	return 0;
}
inline int op_set_power_mgmt(wiphy *, net_device *, bool, int)
{
	rec.set_power_calls++;
	return rec.power_result;
}
inline int op_set_ringparam(wiphy *, u32 tx, u32 rx)
{
	rec.ring_tx = tx;
	rec.ring_rx = rx;
	return rec.ringparam_result;
}
// Four different values, so that two swapped pointers show in what the caller reports.
inline void op_get_ringparam(wiphy *, u32 *tx, u32 *tx_max, u32 *rx, u32 *rx_max)
{
	*tx = 11;
	*tx_max = 22;
	*rx = 33;
	*rx_max = 44;
}
inline int op_get_et_sset_count(wiphy *, net_device *, int) { return rec.sset_count; }
inline int op_suspend(wiphy *, cfg80211_wowlan *)
{
	rec.suspend_calls++;
	return 0;
}
inline int op_resume(wiphy *)
{
	rec.resume_calls++;
	return 0;
}

// Built at compile time. Operations not assigned here stay null, as all of them do in bare_ops.
inline constexpr cfg80211_ops full_ops = [] {
	cfg80211_ops o = {};
	o.suspend = op_suspend;
	o.resume = op_resume;
	o.change_virtual_intf = op_change_virtual_intf;
	o.set_power_mgmt = op_set_power_mgmt;
	o.set_ringparam = op_set_ringparam;
	o.get_ringparam = op_get_ringparam;
	o.get_et_sset_count = op_get_et_sset_count;
	return o;
}();

inline constexpr cfg80211_ops bare_ops = {};

// The radio constructor gives the length as a plain 5; change both together.
constexpr u32 ciphers[] = { WLAN_CIPHER_SUITE_WEP40, WLAN_CIPHER_SUITE_WEP104, WLAN_CIPHER_SUITE_TKIP,
			    WLAN_CIPHER_SUITE_CCMP, WLAN_CIPHER_SUITE_AES_CMAC };

/* One device with its own copies of the band tables (registration writes into them). */
struct radio {
	// The wiphy's bands point into these arrays, so the radio has to stay in place for as long as
	// its wiphy exists.
	ieee80211_channel ch2[14];
	ieee80211_channel ch5[11];
	supported_rate r2[12];
	supported_rate r5[8];
	supported_band b2, b5;
	wiphy *w = nullptr;
	bool registered = false;

	// Allocates the wiphy without registering it, so a test can still change bands or flags before
	// reg(). If the allocation fails, w stays null, and a test must check that before it calls
	// anything else here.
	explicit radio(const cfg80211_ops *ops = &full_ops, int priv = 16)
	{
		memset(ch2, 0, sizeof(ch2));
		memset(ch5, 0, sizeof(ch5));
		for (int i = 0; i < 14; i++) {
			ch2[i].center_freq = u16(ieee80211_channel_to_frequency(i + 1, IEEE80211_BAND_2GHZ));
			ch2[i].hw_value = u16(i + 1);
			ch2[i].max_power = 20;
		}
		// The band below repeats the count 11 in n_channels. Of these, 52, 56, 60 and 64 get the
		// radar flag.
		static const int n5[11] = { 36, 40, 44, 48, 52, 56, 60, 64, 149, 153, 157 };
		for (int i = 0; i < 11; i++) {
			ch5[i].center_freq = u16(ieee80211_channel_to_frequency(n5[i], IEEE80211_BAND_5GHZ));
			ch5[i].hw_value = u16(n5[i]);
			ch5[i].max_power = 20;
			if (n5[i] >= 52 && n5[i] <= 64)
				ch5[i].flags = IEEE80211_CHAN_RADAR;
		}
		// In units of 100 kbit/s: 55 is 5.5 Mbit/s. A rate's index is its bit in rate masks, so
		// tests rely on this order; 60 at index 4 is bit 4.
		static const u16 rates2[12] = { 10, 20, 55, 110, 60, 90, 120, 180, 240, 360, 480, 540 };
		static const u16 rates5[8] = { 60, 90, 120, 180, 240, 360, 480, 540 };
		for (int i = 0; i < 12; i++)
			r2[i] = supported_rate{ 0, rates2[i], u16(i), 0 };
		for (int i = 0; i < 8; i++)
			r5[i] = supported_rate{ 0, rates5[i], u16(i), 0 };
		memset(&b2, 0, sizeof(b2));
		memset(&b5, 0, sizeof(b5));
		b2.channels = ch2;
		b2.n_channels = 14;
		b2.bitrates = r2;
		b2.n_bitrates = 12;
		b2.ht_cap.ht_supported = true;
		b2.ht_cap.cap = IEEE80211_HT_CAP_SUP_WIDTH_20_40 | IEEE80211_HT_CAP_SGI_40 | IEEE80211_HT_CAP_SGI_20;
		b5.channels = ch5;
		b5.n_channels = 11;
		b5.bitrates = r5;
		b5.n_bitrates = 8;
		b5.ht_cap.ht_supported = true;
		b5.ht_cap.cap = IEEE80211_HT_CAP_SUP_WIDTH_20_40;
		b5.vht_cap.vht_supported = true;

		w = wiphy_new(ops, priv);
		if (!w)
			return;
		static const u8 perm[6] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
		memcpy(w->perm_addr, perm, 6);
		w->bands[IEEE80211_BAND_2GHZ] = &b2;
		w->bands[IEEE80211_BAND_5GHZ] = &b5;
		w->interface_modes = 1 << VO80211_IFTYPE_STATION | 1 << VO80211_IFTYPE_AP | 1 << VO80211_IFTYPE_ADHOC |
				     1 << VO80211_IFTYPE_MONITOR;
		w->cipher_suites = ciphers;
		w->n_cipher_suites = 5;
	}
	int reg()
	{
		int err = wiphy_register(w);
		// Remembered so that the destructor unregisters only what was registered.
		registered = !err;
		return err;
	}
	~radio()
	{
		if (!w)
			return;
		// Unregistering has to come before the free, and the flush waits for work still queued on
		// the shared workqueue.
		if (registered)
			wiphy_unregister(w);
		wiphy_free(w);
		flush_scheduled_work();
	}
	// A copy would free the same wiphy twice, and its bands would still point into the first
	// object's arrays.
	radio(const radio &) = delete;
	cfg80211_rdev *rdev() { return wiphy_to_dev(w); }
	int idx() { return wiphy_to_dev(w)->wiphy_idx; }
};

/* A wireless net device of one interface type on a radio. */
struct wlan {
	net_device *dev = nullptr;
	wireless_dev *wdev = nullptr;
	int err = 0;

	static int xmit(skbuff *skb, net_device *)
	{
		// Returning NETDEV_TX_OK means the driver has taken the buffer, so it must be freed here
		// or it leaks.
		kfree_skb(skb);
		return NETDEV_TX_OK;
	}
	static constexpr net_device_ops ops = { .ndo_start_xmit = xmit };

	wlan(radio &r, u32 iftype, const char *name = "wlan%d")
	{
		// The wireless_dev lives in the net device's private area and goes away with free_netdev;
		// after a failed registration wdev must not be used. Registration replaces the %d with a
		// free number.
		dev = alloc_netdev(sizeof(wireless_dev), name, ether_setup);
		if (!dev) {
			err = -ENOMEM;
			return;
		}
		wdev = static_cast<wireless_dev *>(netdev_priv(dev));
		memset(wdev, 0, sizeof(*wdev));
		wdev->wiphy = r.w;
		wdev->iftype = iftype;
		// Set before registration, whose notifiers may already look at the wireless part of the
		// device.
		dev->ieee80211_ptr = wdev;
		dev->netdev_ops = &ops;
		memcpy(dev->dev_addr, r.w->perm_addr, 6);
		// register_netdevice expects the caller to hold RTNL, while the destructor's
		// unregister_netdev takes it itself.
		rtnl_lock();
		err = register_netdevice(dev);
		rtnl_unlock();
		if (err) {
			free_netdev(dev);
			dev = nullptr;
		}
	}
	int up()
	{
		rtnl_lock();
		int e = dev_open(dev);
		rtnl_unlock();
		return e;
	}
	void down()
	{
		rtnl_lock();
		dev_close(dev);
		rtnl_unlock();
		// Flushed after RTNL is released: a queued work that takes RTNL could not finish while it
		// is held here.
		flush_workqueue(cfg80211_wq);
	}
	~wlan()
	{
		if (!dev)
			return;
		// The wiphy must still exist here, so declare a wlan after its radio; locals are destroyed
		// in reverse order.
		unregister_netdev(dev);
		free_netdev(dev);
		flush_workqueue(cfg80211_wq);
	}
	wlan(const wlan &) = delete;
};

} // namespace wlt
