/*
 * A fake wireless driver for the wireless-extensions handlers: a
 * registered wiphy with a 2.4 GHz band (channels 1, 6, 11 and 14, rates
 * 1 to 54 Mbit/s, HT) and a 5 GHz band (channels 36 and 40, 6 and 54
 * Mbit/s), a dBm signal, the five ciphers, and recording operations;
 * one station interface "wext%d" on it, registered and down. Requests
 * go through the socket ioctl path with kernel buffers as user memory.
 */
#pragma once

#include <net/wireless.h>
#include <qarno/etherdevice.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include "net/wireless/core.h"
#include "tests/net/wireless/wext_fixture.h"

namespace wcfgt {

struct record {
	int calls[16];
	u32 wiphy_changed;
	int fail;		    /* the next recorded call's answer */
	u32 txp_type;
	int txp_mbm;
	bitrate_mask mask;
	bool ps;
	int ps_timeout;
	u8 key_idx, def_idx, mgmt_idx;
	bool key_pairwise;
	key_params key;
	station_info sinfo;	    /* what get_station answers */
	int station_err;
	u32 iftype;
	u16 monitor_freq;
};
inline record rec;

enum { C_WIPHY, C_TXP, C_GTXP, C_RATE, C_PS, C_STA, C_ADDKEY, C_DELKEY, C_DEFKEY, C_MGMTKEY, C_PMKSA, C_IFACE, C_MONCHAN };

inline int answer(int what)
{
	rec.calls[what]++;
	int f = rec.fail;
	rec.fail = 0;
	return f;
}

inline int t_set_wiphy_params(wiphy *, u32 changed)
{
	rec.wiphy_changed = changed;
	return answer(C_WIPHY);
}
inline int t_set_tx_power(wiphy *, wireless_dev *, u32 type, int mbm)
{
	rec.txp_type = type;
	rec.txp_mbm = mbm;
	return answer(C_TXP);
}
inline int t_get_tx_power(wiphy *, wireless_dev *, int *dbm)
{
	*dbm = 17;
	return answer(C_GTXP);
}
inline int t_set_bitrate_mask(wiphy *, net_device *, const u8 *, const bitrate_mask *mask)
{
	rec.mask = *mask;
	return answer(C_RATE);
}
inline int t_set_power_mgmt(wiphy *, net_device *, bool enabled, int timeout)
{
	rec.ps = enabled;
	rec.ps_timeout = timeout;
	return answer(C_PS);
}
inline int t_get_station(wiphy *, net_device *, u8 *, station_info *sinfo)
{
	*sinfo = rec.sinfo;
	rec.calls[C_STA]++;
	return rec.station_err;
}
inline int t_add_key(wiphy *, net_device *, u8 idx, bool pairwise, const u8 *, key_params *params)
{
	rec.key_idx = idx;
	rec.key_pairwise = pairwise;
	rec.key = *params;
	return answer(C_ADDKEY);
}
inline int t_del_key(wiphy *, net_device *, u8 idx, bool, const u8 *)
{
	rec.key_idx = idx;
	return answer(C_DELKEY);
}
inline int t_set_default_key(wiphy *, net_device *, u8 idx, bool, bool)
{
	rec.def_idx = idx;
	return answer(C_DEFKEY);
}
inline int t_set_default_mgmt_key(wiphy *, net_device *, u8 idx)
{
	rec.mgmt_idx = idx;
	return answer(C_MGMTKEY);
}
inline int t_set_monitor_channel(wiphy *, chan_def *chandef)
{
	rec.monitor_freq = chandef->chan->center_freq;
	return answer(C_MONCHAN);
}
inline int t_pmksa(wiphy *, net_device *, pmksa *) { return answer(C_PMKSA); }
inline int t_flush_pmksa(wiphy *, net_device *) { return answer(C_PMKSA); }
inline int t_change_virtual_intf(wiphy *, net_device *dev, u32 type, u32 *, vif_params *)
{
	rec.iftype = type;
	dev->ieee80211_ptr->iftype = type;
	return answer(C_IFACE);
}

inline constexpr cfg80211_ops ops = [] {
	cfg80211_ops o = {};
	o.change_virtual_intf = t_change_virtual_intf;
	o.add_key = t_add_key;
	o.del_key = t_del_key;
	o.set_default_key = t_set_default_key;
	o.set_default_mgmt_key = t_set_default_mgmt_key;
	o.get_station = t_get_station;
	o.set_wiphy_params = t_set_wiphy_params;
	o.set_tx_power = t_set_tx_power;
	o.get_tx_power = t_get_tx_power;
	o.set_bitrate_mask = t_set_bitrate_mask;
	o.set_pmksa = t_pmksa;
	o.del_pmksa = t_pmksa;
	o.flush_pmksa = t_flush_pmksa;
	o.set_power_mgmt = t_set_power_mgmt;
	o.set_monitor_channel = t_set_monitor_channel;
	return o;
}();

inline constexpr u32 ciphers[] = { WLAN_CIPHER_SUITE_WEP40, WLAN_CIPHER_SUITE_WEP104, WLAN_CIPHER_SUITE_TKIP,
				   WLAN_CIPHER_SUITE_CCMP, WLAN_CIPHER_SUITE_AES_CMAC };

/* Bands are the driver's and the core rewrites their flags: one copy per device. */
struct bands {
	ieee80211_channel ch2[4], ch5[2];
	supported_rate r2[8], r5[4];
	supported_band b2, b5;
	bands()
	{
		memset(this, 0, sizeof(*this));
		const u16 f2[] = { 2412, 2437, 2462, 2484 };
		for (int i = 0; i < 4; i++) {
			ch2[i].center_freq = f2[i];
			ch2[i].hw_value = (u16)i;
			ch2[i].max_power = 20;
		}
		ch5[0].center_freq = 5180;
		ch5[1].center_freq = 5200;
		ch5[1].flags = IEEE80211_CHAN_DISABLED;
		const u16 rates2[] = { 10, 20, 55, 110, 60, 120, 240, 540 };
		for (int i = 0; i < 8; i++)
			r2[i].bitrate = rates2[i];
		const u16 rates5[] = { 60, 120, 240, 540 };
		for (int i = 0; i < 4; i++)
			r5[i].bitrate = rates5[i];
		b2 = { ch2, r2, IEEE80211_BAND_2GHZ, 4, 8, {}, {} };
		b2.ht_cap.ht_supported = true;
		b5 = { ch5, r5, IEEE80211_BAND_5GHZ, 2, 4, {}, {} };
	}
};

struct station {
	ndt::irqs_on irqs;
	callert::kernel_ds ds;
	bands *b = new (kmalloc(sizeof(bands), GFP_KERNEL)) bands();
	wiphy *w = nullptr;
	net_device *dev = nullptr;
	wireless_dev *wdev = nullptr;
	int err;
	explicit station(u32 iftype = VO80211_IFTYPE_STATION)
	{
		memset(&rec, 0, sizeof(rec));
		w = wiphy_new(&ops, sizeof(wireless_dev));
		if (!w) {
			err = -ENOMEM;
			return;
		}
		static const u8 mac[6] = { 0x02, 0x00, 0x00, 0xaa, 0x00, 0x01 };
		memcpy(w->perm_addr, mac, 6);
		w->interface_modes = 1 << VO80211_IFTYPE_STATION | 1 << VO80211_IFTYPE_ADHOC |
				     1 << VO80211_IFTYPE_MONITOR | 1 << VO80211_IFTYPE_WDS;
		w->signal_type = CFG80211_SIGNAL_TYPE_MBM;
		w->cipher_suites = ciphers;
		w->n_cipher_suites = 5;
		w->max_scan_ssids = 4;
		w->bands[IEEE80211_BAND_2GHZ] = &b->b2;
		w->bands[IEEE80211_BAND_5GHZ] = &b->b5;
		if ((err = wiphy_register(w))) {
			wiphy_free(w);
			w = nullptr;
			return;
		}
		wdev = static_cast<wireless_dev *>(wiphy_priv(w));
		wdev->wiphy = w;
		wdev->iftype = iftype;
		dev = alloc_netdev(0, "wext%d", ether_setup);
		memcpy(dev->dev_addr, mac, 6);
		dev->ieee80211_ptr = wdev;
		dev->netdev_ops = &ndt::test_ops;
		if ((err = register_netdev(dev))) {
			free_netdev(dev);
			dev = nullptr;
		}
	}
	~station()
	{
		if (dev) {
			wdev->current_bss = nullptr;
			unregister_netdev(dev);
			free_netdev(dev);
		}
		if (w) {
			wiphy_unregister(w);
			wiphy_free(w);
		}
		b->~bands();
		kfree(b);
	}
	station(const station &) = delete;
	cfg80211_rdev *rdev() { return wiphy_to_dev(w); }
	wext_request named() const
	{
		wext_request r;
		memset(&r, 0, sizeof(r));
		strlcpy(r.ifr_name, dev->name, sizeof(r.ifr_name));
		return r;
	}
	wext_request point(void *buf, u16 length, u16 flags = 0) const
	{
		wext_request r = named();
		r.u.data.pointer = buf;
		r.u.data.length = length;
		r.u.data.flags = flags;
		return r;
	}
	wext_request param(s32 value, u8 fixed, u8 disabled, u16 flags) const
	{
		wext_request r = named();
		r.u.param = { value, fixed, disabled, flags };
		return r;
	}
};

/* A BSS to count as connected to (the handlers only look at its address and channel). */
struct fake_bss {
	cfg80211_internal_bss *bss =
		static_cast<cfg80211_internal_bss *>(kmalloc(sizeof(cfg80211_internal_bss) + 64, GFP_KERNEL | __GFP_ZERO));
	wireless_dev *wdev;
	fake_bss(station &s) : wdev(s.wdev)
	{
		memcpy(bss->pub.bssid, "\x02\xbb\x00\x00\x00\x01", 6);
		bss->pub.channel = &s.b->ch2[1];
		wdev->current_bss = bss;
		wdev->sme_state = CFG80211_SME_CONNECTED;
	}
	~fake_bss()
	{
		wdev->current_bss = nullptr;
		wdev->sme_state = CFG80211_SME_IDLE;
		kfree(bss);
	}
};

} // namespace wcfgt
