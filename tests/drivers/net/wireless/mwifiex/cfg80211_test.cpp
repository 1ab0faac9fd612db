/*
 * The wireless device an adapter registers (bands, limits, its own
 * regulatory domain), the 802.11d domain it builds from its channels, and
 * the configuration operations' answers that come before any command:
 * interface limits, type changes, remain-on-channel cookies, requests in
 * the wrong state.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/workqueue.h>
#include "tests/drivers/net/wireless/mwifiex/cfg_rig.h"
#include "tests/ktest/log_text.h"


KTEST(mwifiex_cfg80211, the_wireless_device_describes_the_adapter)
{
	{
		mwcfgt::registered r;
		KT_ASSERT_EQ(r.err, 0);
		wiphy *w = r.w();
		KT_EXPECT_EQ(w->interface_modes, 0x030e);
		KT_EXPECT_EQ(w->max_scan_ssids, 10);
		KT_EXPECT_EQ(w->max_scan_ie_len, 256);
		KT_EXPECT_EQ(w->max_remain_on_channel_duration, 5000);
		KT_EXPECT_EQ(w->flags & 0x2a4001u, 0x2a4001u);
		KT_EXPECT_EQ(w->features & 0x46u, 0x46u);
		KT_EXPECT_EQ(w->probe_resp_offload, 7u);
		KT_EXPECT_EQ(w->bss_priv_size, 16);
		KT_EXPECT_EQ(w->n_cipher_suites, 5);
		KT_EXPECT_EQ(w->cipher_suites[4], WLAN_CIPHER_SUITE_AES_CMAC);
		KT_EXPECT_MEMEQ(w->perm_addr, r.rig.priv[0]->curr_addr, ETH_ALEN);
		KT_ASSERT_NOT_NULL(w->bands[IEEE80211_BAND_2GHZ]);
		KT_EXPECT_EQ(w->bands[IEEE80211_BAND_2GHZ]->n_channels, 14);
		KT_EXPECT_EQ(w->bands[IEEE80211_BAND_2GHZ]->channels[13].center_freq, 2484);
		KT_EXPECT_EQ(w->bands[IEEE80211_BAND_2GHZ]->n_bitrates, 12);
		/* Without A in the configured bands there is no 5 GHz band. */
		KT_EXPECT_NULL(w->bands[IEEE80211_BAND_5GHZ]);
		KT_EXPECT_EQ(w->iface_combinations->max_interfaces, 3);
		KT_EXPECT_TRUE(r.rig.adapter->wiphy == w);
	}
	{
		mwcfgt::registered r(BAND_B | BAND_G | BAND_A);
		KT_ASSERT_EQ(r.err, 0);
		supported_band *b5 = r.w()->bands[IEEE80211_BAND_5GHZ];
		KT_ASSERT_NOT_NULL(b5);
		KT_EXPECT_EQ(b5->n_channels, 31);
		KT_EXPECT_EQ(b5->channels[0].center_freq, 5040);
		KT_EXPECT_EQ(b5->channels[7].hw_value, 36);
		KT_EXPECT_EQ(b5->channels[30].center_freq, 5825);
		KT_EXPECT_EQ(b5->n_bitrates, 8);
		KT_EXPECT_EQ(b5->bitrates[0].bitrate, 60);
	}
}

KTEST(mwifiex_cfg80211, domain_triplets_follow_runs_of_channels)
{
	mwcfgt::registered r;
	KT_ASSERT_EQ(r.err, 0);
	supported_band *b = r.w()->bands[IEEE80211_BAND_2GHZ];
	for (int i = 0; i < b->n_channels; i++) {
		b->channels[i].flags &= ~IEEE80211_CHAN_DISABLED;
		b->channels[i].max_power = 17;
	}
	memcpy(r.rig.adapter->country_code, "DE ", 3);
	mwifiex_send_domain_info_cmd_fw(r.w());
	const mwifiex_802_11d_domain_reg &d = r.rig.adapter->domain_reg;
	KT_EXPECT_MEMEQ(d.country_code, "DE ", 3);
	KT_ASSERT_EQ(d.no_of_triplet, 1);
	KT_EXPECT_EQ(d.triplet[0].first_channel, 1);
	KT_EXPECT_EQ(d.triplet[0].no_of_channels, 14);
	KT_EXPECT_EQ(d.triplet[0].max_tx_power, 17);

	b->channels[11].flags |= IEEE80211_CHAN_DISABLED;
	b->channels[13].max_power = 10;
	mwifiex_send_domain_info_cmd_fw(r.w());
	KT_ASSERT_EQ(d.no_of_triplet, 3);
	KT_EXPECT_EQ(d.triplet[0].no_of_channels, 11);
	KT_EXPECT_EQ(d.triplet[1].first_channel, 13);
	KT_EXPECT_EQ(d.triplet[1].no_of_channels, 1);
	KT_EXPECT_EQ(d.triplet[2].first_channel, 14);
	KT_EXPECT_EQ(d.triplet[2].max_tx_power, 10);
}

KTEST(mwifiex_cfg80211, one_interface_of_each_kind)
{
	mwcfgt::registered r;
	KT_ASSERT_EQ(r.err, 0);
	struct row {
		u32 type;
		int slot;
		const char *text;
	} rows[] = {
		{ VO80211_IFTYPE_STATION, 0, "cannot create multiple sta/adhoc ifaces\n" },
		{ VO80211_IFTYPE_ADHOC, 0, "cannot create multiple sta/adhoc ifaces\n" },
		{ VO80211_IFTYPE_AP, 1, "Can't create multiple AP interfaces" },
		{ VO80211_IFTYPE_P2P_CLIENT, 2, "Can't create multiple P2P ifaces" },
		{ VO80211_IFTYPE_MONITOR, -1, "type not supported\n" },
	};
	for (row &c : rows) {
		if (c.slot >= 0)
			r.rig.priv[c.slot]->bss_mode = VO80211_IFTYPE_STATION;
		u64 mark = ring_mark();
		wireless_dev *wdev = mwifiex_add_virtual_intf(r.w(), "mwt%d", c.type, nullptr, nullptr);
		KT_EXPECT_EQ(PTR_ERR(wdev), -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.text));
		if (c.slot >= 0)
			KT_EXPECT_EQ(r.rig.priv[c.slot]->bss_mode, u32(VO80211_IFTYPE_STATION));
	}
}

KTEST(mwifiex_cfg80211, type_changes_without_firmware)
{
	mwcfgt::registered r;
	KT_ASSERT_EQ(r.err, 0);
	struct row {
		u32 from, to;
		int ret;
		const char *text;
	} rows[] = {
		{ VO80211_IFTYPE_AP, VO80211_IFTYPE_STATION, -EOPNOTSUPP, "changing to 2 not supported\n" },
		{ VO80211_IFTYPE_AP, VO80211_IFTYPE_UNSPECIFIED, 0, "kept type as AP\n" },
		{ VO80211_IFTYPE_AP, VO80211_IFTYPE_AP, 0, nullptr },
		{ VO80211_IFTYPE_ADHOC, VO80211_IFTYPE_UNSPECIFIED, 0, "kept type as IBSS\n" },
		{ VO80211_IFTYPE_ADHOC, VO80211_IFTYPE_AP, -EOPNOTSUPP, "changing to 3 not supported\n" },
		{ VO80211_IFTYPE_STATION, VO80211_IFTYPE_UNSPECIFIED, 0, "kept type as STA\n" },
		{ VO80211_IFTYPE_STATION, VO80211_IFTYPE_STATION, 0, nullptr },
		{ VO80211_IFTYPE_STATION, VO80211_IFTYPE_MONITOR, -EOPNOTSUPP, "changing to 6 not supported\n" },
		{ VO80211_IFTYPE_P2P_CLIENT, VO80211_IFTYPE_AP, -EOPNOTSUPP, nullptr },
		{ VO80211_IFTYPE_MONITOR, VO80211_IFTYPE_STATION, -EOPNOTSUPP, "unknown iftype: 6\n" },
	};
	for (row &c : rows) {
		mwcfgt::iface i(r.rig.priv[0], r.w(), c.from);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(mwifiex_cfg80211_ops.change_virtual_intf(r.w(), i.dev, c.to, nullptr, nullptr), c.ret);
		KT_EXPECT_EQ(i.wdev.iftype, c.from);
		if (c.text)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.text));
		else
			KT_EXPECT_FALSE(ring_logged_since(mark, "not supported"));
	}
}

KTEST(mwifiex_cfg80211, remain_on_channel_has_one_cookie)
{
	mwcfgt::registered r;
	KT_ASSERT_EQ(r.err, 0);
	mwcfgt::iface i(r.rig.priv[0], r.w(), VO80211_IFTYPE_STATION);
	ieee80211_channel *ch = &r.w()->bands[IEEE80211_BAND_2GHZ]->channels[5];
	u64 cookie = 0;

	u64 mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.remain_on_channel(r.w(), &i.wdev, nullptr, 100, &cookie), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Invalid parameter for ROC\n"));

	r.rig.priv[0]->roc_cfg.cookie = 0x1235;
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.remain_on_channel(r.w(), &i.wdev, ch, 100, &cookie), -EBUSY);
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.cancel_remain_on_channel(r.w(), &i.wdev, 0x1237), -ENOENT);
	KT_EXPECT_EQ(r.rig.priv[0]->roc_cfg.cookie, 0x1235u);
}

KTEST(mwifiex_cfg80211, requests_in_the_wrong_state)
{
	mwcfgt::registered r;
	KT_ASSERT_EQ(r.err, 0);
	mwifiex_private *priv = r.rig.priv[0];
	mwcfgt::iface i(priv, r.w(), VO80211_IFTYPE_STATION);

	bitrate_mask mask = {};
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.set_bitrate_mask(r.w(), i.dev, nullptr, &mask), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Can not set Tx data rate in disconnected state\n"));

	station_info sinfo = {};
	u8 mac[ETH_ALEN] = {};
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.get_station(r.w(), i.dev, mac, &sinfo), -ENOENT);
	priv->media_connected = true;
	memcpy(priv->cfg_bssid, "\x02\x00\x00\x00\x00\x07", ETH_ALEN);
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.get_station(r.w(), i.dev, mac, &sinfo), -ENOENT);
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.dump_station(r.w(), i.dev, 1, mac, &sinfo), -ENOENT);
	priv->media_connected = false;

	u64 cookie = 0;
	mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.mgmt_tx(r.w(), &i.wdev, nullptr, false, 0, nullptr, 0, false, false, &cookie),
		     -EFAULT);
	KT_EXPECT_TRUE(ring_logged_since(mark, "invalid buffer and length\n"));

	/* Zero antennas, or unequal ones on a one-stream adapter, are refused without a command. */
	r.rig.adapter->number_of_antenna = 2;
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.set_antenna(r.w(), 0, 1), -EOPNOTSUPP);
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.set_antenna(r.w(), 1, 2), -EOPNOTSUPP);
}

KTEST(mwifiex_cfg80211, a_wep_key_of_the_access_point_is_only_kept)
{
	mwcfgt::registered r;
	KT_ASSERT_EQ(r.err, 0);
	mwifiex_private *uap = r.rig.priv[MWIFIEX_BSS_TYPE_UAP];
	mwcfgt::iface i(uap, r.w(), VO80211_IFTYPE_AP);
	static const u8 key[5] = { 1, 2, 3, 4, 5 };
	key_params kp = {};
	kp.key = key;
	kp.key_len = 5;
	kp.cipher = WLAN_CIPHER_SUITE_WEP40;
	/* The removed card refuses every command: 0 means none was needed. */
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.add_key(r.w(), i.dev, 2, false, nullptr, &kp), 0);
	KT_EXPECT_TRUE(uap->sec_info.wep_enabled);
	KT_EXPECT_EQ(uap->wep_key[2].key_length, 5u);
	KT_EXPECT_EQ(uap->wep_key[2].key_index, 2u);
	KT_EXPECT_MEMEQ(uap->wep_key[2].key_material, key, 5);
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.set_default_key(r.w(), i.dev, 2, true, true), 0);
	KT_EXPECT_EQ(uap->wep_key_curr_index, 2);
}
