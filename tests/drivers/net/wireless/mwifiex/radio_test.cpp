/*
 * Radio parameters, remain-on-channel, management frames and the access
 * point as the chip's firmware receives them: thresholds clamped for the
 * station, power in whole dBm, antenna diversity, cookies, the management
 * frame's layout, and the start of a WPA2 access point.
 */
#include <qarno/errno.h>
#include "tests/drivers/net/wireless/mwifiex/chip_rig.h"
#include "tests/ktest/log_text.h"

namespace {

/* The last SNMP MIB command for object oid: its 16-bit value, or -1. */
int snmp_value(const mwsim::model *m, u32 first, u16 oid)
{
	int v = -1;
	for (u32 i = first; i < m->cmd_total; i++) {
		const mwsim::cmd_rec *c = mwsim::cmd_back(m, m->cmd_total - 1 - i);
		if (c && c->id == MW_CMD_802_11_SNMP_MIB && mw_get_le16(c->bytes + 10) == oid)
			v = mw_get_le16(c->bytes + 14);
	}
	return v;
}

} // namespace

KTEST(mwifiex_radio, station_thresholds_are_clamped_to_the_firmware_range)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	u32 first = c.m->cmd_total;
	c.w()->rts_threshold = 0xffffffff; /* off */
	c.w()->frag_threshold = 200;
	rtnl_lock();
	int err = mwifiex_cfg80211_ops.set_wiphy_params(c.w(), WIPHY_PARAM_RTS_THRESHOLD | WIPHY_PARAM_FRAG_THRESHOLD);
	rtnl_unlock();
	c.settle();
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(snmp_value(c.m, first, 5), 2347);
	KT_EXPECT_EQ(snmp_value(c.m, first, 8), 2346);
	/* The access-point interface gets the values unclamped in its BSS configuration. */
	KT_EXPECT_NOT_NULL(mwsim::last_cmd(c.m, MW_CMD_UAP_SYS_CONFIG));
}

KTEST(mwifiex_radio, fixed_power_is_whole_dbm_within_the_limits)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	rtnl_lock();
	int err = mwifiex_cfg80211_ops.set_tx_power(c.w(), nullptr, VO80211_TX_POWER_FIXED, 1550);
	rtnl_unlock();
	KT_ASSERT_EQ(err, 0);
	const mwsim::cmd_rec *t = mwsim::last_cmd(c.m, MW_CMD_TXPWR_CFG);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(mw_get_le16(t->bytes + 8), MW_ACT_SET);
	KT_EXPECT_EQ(t->bytes[12], 1); /* fixed */
	KT_EXPECT_EQ(mw_get_le16(t->bytes + 16), MW_TLV_POWER_GROUP);
	KT_EXPECT_EQ(mw_get_le16(t->bytes + 18), 32);
	for (int g = 0; g < 4; g++) {
		const u8 *grp = t->bytes + 20 + 8 * g;
		KT_EXPECT_EQ(grp[4], 15);
		KT_EXPECT_EQ(grp[5], 15);
	}
	KT_EXPECT_EQ(t->bytes[20], 3);     /* HR/DSSS */
	KT_EXPECT_EQ(t->bytes[20 + 24 + 6], 1); /* the last group is HT40 */

	u64 mark = ring_mark();
	c.sta()->max_tx_power_level = 20;
	c.sta()->min_tx_power_level = 0;
	rtnl_lock();
	err = mwifiex_cfg80211_ops.set_tx_power(c.w(), nullptr, VO80211_TX_POWER_FIXED, 2100);
	rtnl_unlock();
	KT_EXPECT_EQ(err, -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "txpower value 21 dBm is out of range (0 dBm-20 dBm)\n"));
}

KTEST(mwifiex_radio, all_antennas_of_a_one_stream_chip_mean_diversity)
{
	mwsim::config cfg;
	cfg.dev_mcs_support = 0x11;
	mwchip::chip c(cfg);
	KT_ASSERT_EQ(c.err, 0);
	KT_ASSERT_EQ(c.m->adapter->number_of_antenna, 2);
	rtnl_lock();
	int err = mwifiex_cfg80211_ops.set_antenna(c.w(), 3, 3);
	rtnl_unlock();
	KT_ASSERT_EQ(err, 0);
	const mwsim::cmd_rec *a = mwsim::last_cmd(c.m, MW_CMD_RF_ANTENNA);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(mw_get_le16(a->bytes + 8), 3); /* set both */
	KT_EXPECT_EQ(mw_get_le16(a->bytes + 10), 0xffff);
	rtnl_lock();
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.set_antenna(c.w(), 1, 2), -EOPNOTSUPP);
	rtnl_unlock();
}

KTEST(mwifiex_radio, remain_on_channel_and_its_cancel)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	ieee80211_channel *ch = &c.w()->bands[IEEE80211_BAND_2GHZ]->channels[5];
	u64 cookie = 0, second = 0;
	rtnl_lock();
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.remain_on_channel(c.w(), c.dev()->ieee80211_ptr, ch, 200, &cookie), 0);
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.remain_on_channel(c.w(), c.dev()->ieee80211_ptr, ch, 200, &second), -EBUSY);
	rtnl_unlock();
	KT_EXPECT_TRUE(cookie & 1);
	const mwsim::cmd_rec *r = mwsim::last_cmd(c.m, MW_CMD_REMAIN_ON_CHAN);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(mw_get_le16(r->bytes + 8), 1);
	KT_EXPECT_EQ(r->bytes[13], 6);       /* channel */
	KT_EXPECT_EQ(r->bytes[14], 200);     /* duration, ms */

	rtnl_lock();
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.cancel_remain_on_channel(c.w(), c.dev()->ieee80211_ptr, cookie + 2), -ENOENT);
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.cancel_remain_on_channel(c.w(), c.dev()->ieee80211_ptr, cookie), 0);
	rtnl_unlock();
	r = mwsim::last_cmd(c.m, MW_CMD_REMAIN_ON_CHAN);
	KT_EXPECT_EQ(mw_get_le16(r->bytes + 8), 4);
	KT_EXPECT_EQ(c.sta()->roc_cfg.cookie, 0u);
}

KTEST(mwifiex_radio, a_management_frame_goes_out_with_a_fourth_address)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	const u8 bssid[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0, 1, 2 };
	mwsim::add_bss(c.m, bssid, "two", 6, -50);
	KT_ASSERT_EQ(c.connect("two"), 0);
	u8 frame[24];
	memset(frame, 0, sizeof(frame));
	frame[0] = 0xd0; /* action */
	memset(frame + 4, 0x11, 6);
	u64 cookie = 0;
	rtnl_lock();
	int err = mwifiex_cfg80211_ops.mgmt_tx(c.w(), c.dev()->ieee80211_ptr, nullptr, false, 0, frame, sizeof(frame),
					       false, false, &cookie);
	rtnl_unlock();
	c.settle();
	KT_ASSERT_EQ(err, 0);
	KT_EXPECT_TRUE(cookie & 1);
	/* The firmware's frame behind the TxPD: type 0xe5, control 0, length 30, header, fourth address. */
	const mwsim::frame_rec *f = mwsim::tx_back(c.m, 0);
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(mw_get_le16(f->bytes + 6), MW_PKT_TYPE_MGMT);
	KT_EXPECT_EQ(mw_get_le16(f->bytes + 2), 4 + 4 + 2 + 24 + 6);
	KT_EXPECT_EQ(f->len, 16 + 40);
	const u8 lead[10] = { 0xe5, 0, 0, 0, 0, 0, 0, 0, 30, 0 };
	KT_EXPECT_MEMEQ(f->bytes + 16, lead, 10);
	KT_EXPECT_MEMEQ(f->bytes + 26, frame, 24);
	const u8 bc[6] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	KT_EXPECT_MEMEQ(f->bytes + 50, bc, 6);
}

KTEST(mwifiex_radio, a_wpa2_access_point_starts_with_its_security_ie_slot)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	mwifiex_private *uap = c.uap();
	KT_ASSERT_NOT_NULL(uap->netdev);
	static const u8 rsn[22] = { 0x30, 0x14, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04,
				    0x01, 0x00, 0x00, 0x0f, 0xac, 0x02, 0x00, 0x00 };
	static u8 head[64];
	memset(head, 0, sizeof(head));
	head[0] = 0x80;
	head[36] = WLAN_EID_SSID;
	head[37] = 2;
	head[38] = 'a';
	head[39] = 'p';
	head[40] = WLAN_EID_SUPP_RATES;
	head[41] = 1;
	head[42] = 0x82;
	ap_settings s = {};
	s.chandef.chan = &c.w()->bands[IEEE80211_BAND_2GHZ]->channels[5];
	s.chandef.width = VO80211_CHAN_WIDTH_20_NOHT;
	s.beacon.head = head;
	s.beacon.head_len = 43;
	s.beacon.tail = rsn;
	s.beacon.tail_len = sizeof(rsn);
	s.beacon_interval = 100;
	s.dtim_period = 2;
	s.ssid = reinterpret_cast<const u8 *>("ap");
	s.ssid_len = 2;
	s.privacy = true;
	s.crypto.wpa_versions = 2;
	s.crypto.n_ciphers_pairwise = 1;
	s.crypto.ciphers_pairwise[0] = WLAN_CIPHER_SUITE_CCMP;
	s.crypto.cipher_group = WLAN_CIPHER_SUITE_CCMP;
	s.crypto.n_akm_suites = 1;
	s.crypto.akm_suites[0] = WLAN_AKM_SUITE_PSK;
	s.inactivity_timeout = 30;
	rtnl_lock();
	int err = mwifiex_cfg80211_ops.start_ap(c.w(), uap->netdev, &s);
	rtnl_unlock();
	c.settle();
	KT_ASSERT_EQ(err, 0);
	KT_EXPECT_TRUE(c.m->uap_started);
	KT_EXPECT_TRUE(uap->bss_started);
	KT_EXPECT_EQ(uap->rsn_idx, 0);
	KT_EXPECT_EQ(uap->mgmt_ie[0].mgmt_subtype_mask.get(), 0x0122);
	KT_EXPECT_MEMEQ(c.m->uap_ssid, "ap", 2);
	KT_EXPECT_EQ(c.m->uap_channel, 6);

	/* A hidden SSID with zeroed contents is refused. */
	s.hidden_ssid = 2;
	rtnl_lock();
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.start_ap(c.w(), uap->netdev, &s), -EINVAL);
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.stop_ap(c.w(), uap->netdev), 0);
	rtnl_unlock();
	c.settle();
	KT_EXPECT_FALSE(c.m->uap_started);
	KT_EXPECT_EQ(uap->rsn_idx, 0xffff);
}
