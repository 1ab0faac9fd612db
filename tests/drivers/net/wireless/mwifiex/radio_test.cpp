/*
 * Radio parameters, remain-on-channel, management frames and the access
 * point as the chip's firmware receives them: thresholds clamped for the
 * station, power in whole dBm, antenna diversity, cookies, the management
 * frame's layout, the start of a WPA2 access point, a P2P interface's
 * type changes, the HT and VHT capabilities announced from the
 * firmware's words and the connected station's statistics.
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
		// cmd_back counts back from the newest command, so the command number is turned round:
		// with 10 commands sent, number 7 is 2 back. The walk runs from old to new, which leaves
		// the latest match in v.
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
	// Noted before the call, so that values sent while the chip started aren't taken for the
	// result.
	u32 first = c.m->cmd_total;
	c.w()->rts_threshold = 0xffffffff; /* off */
	// Below the range, yet the firmware is expected to get 2346, the upper end, and not the
	// nearest limit. The RTS value above the range comes out as 2347.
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
	// The power is given in hundredths of a dBm: 1550 is 15.5 dBm, and the groups below must hold
	// 15, the fraction dropped.
	int err = mwifiex_cfg80211_ops.set_tx_power(c.w(), nullptr, VO80211_TX_POWER_FIXED, 1550);
	rtnl_unlock();
	KT_ASSERT_EQ(err, 0);
	const mwsim::cmd_rec *t = mwsim::last_cmd(c.m, MW_CMD_TXPWR_CFG);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(mw_get_le16(t->bytes + 8), MW_ACT_SET);
	KT_EXPECT_EQ(t->bytes[12], 1); /* fixed */
	KT_EXPECT_EQ(mw_get_le16(t->bytes + 16), MW_TLV_POWER_GROUP);
	// Four groups of 8 bytes each.
	KT_EXPECT_EQ(mw_get_le16(t->bytes + 18), 32);
	for (int g = 0; g < 4; g++) {
		const u8 *grp = t->bytes + 20 + 8 * g;
		// Both power bytes of a group hold the same value, which leaves the firmware no range to
		// choose from.
		KT_EXPECT_EQ(grp[4], 15);
		KT_EXPECT_EQ(grp[5], 15);
	}
	KT_EXPECT_EQ(t->bytes[20], 3);     /* HR/DSSS */
	KT_EXPECT_EQ(t->bytes[20 + 24 + 6], 1); /* the last group is HT40 */

	u64 mark = ring_mark();
	// Limits set by hand so that the 21 dBm asked for next lies just outside them.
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
	// One stream in each direction, while the chip still has two antennas. That pairing is what
	// makes mask 3 mean diversity and not two streams.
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
	// The value for automatic choice takes the place of mask 3.
	KT_EXPECT_EQ(mw_get_le16(a->bytes + 10), 0xffff);
	rtnl_lock();
	// Sending on one antenna and receiving on the other is refused.
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.set_antenna(c.w(), 1, 2), -EOPNOTSUPP);
	rtnl_unlock();
}

KTEST(mwifiex_radio, remain_on_channel_and_its_cancel)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	// The 2.4 GHz list starts at channel 1, so index 5 is channel 6, as the command must show
	// below.
	ieee80211_channel *ch = &c.w()->bands[IEEE80211_BAND_2GHZ]->channels[5];
	u64 cookie = 0, second = 0;
	rtnl_lock();
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.remain_on_channel(c.w(), c.dev()->ieee80211_ptr, ch, 200, &cookie), 0);
	// The first request still holds the radio, so a second one is turned away and not queued.
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.remain_on_channel(c.w(), c.dev()->ieee80211_ptr, ch, 200, &second), -EBUSY);
	rtnl_unlock();
	// An odd cookie can't be 0, which leaves 0 free to mean that no request is pending, as checked
	// at the end.
	KT_EXPECT_TRUE(cookie & 1);
	const mwsim::cmd_rec *r = mwsim::last_cmd(c.m, MW_CMD_REMAIN_ON_CHAN);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(mw_get_le16(r->bytes + 8), 1);
	KT_EXPECT_EQ(r->bytes[13], 6);       /* channel */
	KT_EXPECT_EQ(r->bytes[14], 200);     /* duration, ms */

	rtnl_lock();
	// Adding 2 keeps the cookie odd, so the refusal comes from the mismatch alone. It is tried
	// first, while there is still a request to cancel.
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.cancel_remain_on_channel(c.w(), c.dev()->ieee80211_ptr, cookie + 2), -ENOENT);
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.cancel_remain_on_channel(c.w(), c.dev()->ieee80211_ptr, cookie), 0);
	rtnl_unlock();
	// Fetched again because the cancel is a command of its own: the same id, with action 4 in
	// place of 1.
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
	// A bare 802.11 header with no body, so the lengths checked below are made up of headers
	// alone.
	u8 frame[24];
	memset(frame, 0, sizeof(frame));
	frame[0] = 0xd0; /* action */
	memset(frame + 4, 0x11, 6);
	u64 cookie = 0;
	rtnl_lock();
	// No channel and no wait time are given; the frame goes out while the station is connected.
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
	// 16 bytes of TxPD and the 40 counted above.
	KT_EXPECT_EQ(f->len, 16 + 40);
	// Length 30 is the 24-byte header plus the 6-byte fourth address; the type, control and length
	// fields in front aren't counted.
	const u8 lead[10] = { 0xe5, 0, 0, 0, 0, 0, 0, 0, 30, 0 };
	KT_EXPECT_MEMEQ(f->bytes + 16, lead, 10);
	KT_EXPECT_MEMEQ(f->bytes + 26, frame, 24);
	const u8 bc[6] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	// Offset 50 is 16 of TxPD, 10 of lead and 24 of header. The added address is broadcast.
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
	// The elements start at 36: a 24-byte header, then 12 bytes of timestamp, beacon interval and
	// capabilities.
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
	// 36 bytes in front of the elements, 4 of SSID and 3 of rates.
	s.beacon.head_len = 43;
	// The RSN element is handed over in the beacon's tail; the driver has to find it there and
	// give it an IE slot of its own.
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
	// One bit for each management subtype: 0x0122 is bits 1, 5 and 8, so the element goes into
	// association responses, probe responses and beacons.
	KT_EXPECT_EQ(uap->mgmt_ie[0].mgmt_subtype_mask.get(), 0x0122);
	KT_EXPECT_MEMEQ(c.m->uap_ssid, "ap", 2);
	KT_EXPECT_EQ(c.m->uap_channel, 6);

	/* A hidden SSID with zeroed contents is refused. */
	s.hidden_ssid = 2;
	rtnl_lock();
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.start_ap(c.w(), uap->netdev, &s), -EINVAL);
	// The refused start must leave the first access point running, so there is still one to stop.
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.stop_ap(c.w(), uap->netdev), 0);
	rtnl_unlock();
	c.settle();
	KT_EXPECT_FALSE(c.m->uap_started);
	// The slot is given back; 0xffff stands for none, as 0 is a valid index.
	KT_EXPECT_EQ(uap->rsn_idx, 0xffff);
}

namespace {

/* The P2P modes the firmware was sent from command number first on, oldest first; their count. */
int p2p_modes(const mwsim::model *m, u32 first, u16 *modes, int max)
{
	int n = 0;
	// Goes from old to new so that modes keeps the order of sending, and stops at max entries. A
	// count equal to max may therefore be short of the true number.
	for (u32 i = first; i < m->cmd_total && n < max; i++) {
		const mwsim::cmd_rec *c = mwsim::cmd_back(m, m->cmd_total - 1 - i);
		if (c && c->id == MW_CMD_P2P_MODE_CFG)
			modes[n++] = mw_get_le16(c->bytes + 10);
	}
	return n;
}

int change_type(mwchip::chip &c, net_device *dev, u32 type)
{
	rtnl_lock();
	// Returns what the operation itself reported; settle runs afterwards, with the lock released.
	int err = mwifiex_cfg80211_ops.change_virtual_intf(c.w(), dev, type, nullptr, nullptr);
	rtnl_unlock();
	c.settle();
	return err;
}

} // namespace

KTEST(mwifiex_radio, a_p2p_interface_becomes_group_owner_and_back)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	mwifiex_private *p2p = c.m->adapter->priv[MWIFIEX_BSS_TYPE_P2P];
	KT_ASSERT_NOT_NULL(p2p->netdev);
	net_device *dev = p2p->netdev;
	KT_EXPECT_EQ(dev->ieee80211_ptr->iftype, u32(VO80211_IFTYPE_STATION));
	u16 modes[8];

	// Taken anew before each change, so that p2p_modes sees the commands of that change alone.
	u32 first = c.m->cmd_total;
	KT_ASSERT_EQ(change_type(c, dev, VO80211_IFTYPE_P2P_GO), 0);
	KT_EXPECT_EQ(dev->ieee80211_ptr->iftype, u32(VO80211_IFTYPE_P2P_GO));
	// Group owner is reached in three steps: mode 0 turns P2P off, 1 makes a device, 2 makes the
	// group owner.
	KT_ASSERT_EQ(p2p_modes(c.m, first, modes, 8), 3);
	KT_EXPECT_EQ(modes[0], 0);
	KT_EXPECT_EQ(modes[1], 1);
	KT_EXPECT_EQ(modes[2], 2);
	KT_EXPECT_EQ(GET_BSS_ROLE(p2p), MWIFIEX_BSS_ROLE_UAP);
	// The driver's own mode is plain access point, while the type shown to cfg80211 stays P2P
	// group owner.
	KT_EXPECT_EQ(p2p->bss_mode, u32(VO80211_IFTYPE_AP));
	const mwsim::cmd_rec *b = mwsim::last_cmd(c.m, MW_CMD_SET_BSS_MODE);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(b->bytes[8], 2); /* access point */

	/* A refused mode command fails the change and keeps the type. */
	c.m->sw.error_cmd = MW_CMD_P2P_MODE_CFG;
	KT_EXPECT_EQ(change_type(c, dev, VO80211_IFTYPE_STATION), -EFAULT);
	KT_EXPECT_EQ(dev->ieee80211_ptr->iftype, u32(VO80211_IFTYPE_P2P_GO));
	// Cleared so that the same change, tried again, gets through and shows that the failure left
	// nothing behind.
	c.m->sw.error_cmd = 0;

	first = c.m->cmd_total;
	KT_ASSERT_EQ(change_type(c, dev, VO80211_IFTYPE_STATION), 0);
	KT_EXPECT_EQ(dev->ieee80211_ptr->iftype, u32(VO80211_IFTYPE_STATION));
	// Going back to a station needs no more than switching P2P off.
	KT_ASSERT_EQ(p2p_modes(c.m, first, modes, 8), 1);
	KT_EXPECT_EQ(modes[0], 0);
	KT_EXPECT_EQ(GET_BSS_ROLE(p2p), MWIFIEX_BSS_ROLE_STA);

	first = c.m->cmd_total;
	KT_ASSERT_EQ(change_type(c, dev, VO80211_IFTYPE_P2P_CLIENT), 0);
	KT_EXPECT_EQ(dev->ieee80211_ptr->iftype, u32(VO80211_IFTYPE_P2P_CLIENT));
	KT_ASSERT_EQ(p2p_modes(c.m, first, modes, 8), 3);
	// A client takes the same first two steps and ends in mode 3. Its role stays that of a
	// station.
	KT_EXPECT_EQ(modes[2], 3);
	KT_EXPECT_EQ(GET_BSS_ROLE(p2p), MWIFIEX_BSS_ROLE_STA);
}

KTEST(mwifiex_radio, vht_capability_from_the_firmware_word)
{
	// The second row traced: bits 9, 10 and 19 of the word land on 11, 12 and 20 of the
	// capability, giving 0x00101800. The low two bits are the MPDU length, where both 2 and 3 are
	// logged and announced as 0.
	struct row {
		u32 word, cap;
		bool logged;
	} rows[] = {
		/* MPDU length 1 stays; widths to RX STBC, TXOP power save and +HTC-VHT are copied. */
		{ 0x006001fd, 0x006001fd, false },
		/* Length 2 is not supported: 3895 is announced. Beamformer and beamformee bits move up. */
		{ 0x00080602, 0x00101800, true },
		/* Word bit 20 goes to bit 19; bits 11 and 12 of the word are not announced. */
		{ 0x00101803, 0x00080000, true },
	};
	for (row &r : rows) {
		mwsim::config cfg;
		cfg.vht_cap_info = r.word;
		// Marked before the chip is made, because the capability is set up, and the message
		// logged, while it starts.
		u64 mark = ring_mark();
		mwchip::chip c(cfg, false);
		KT_ASSERT_EQ(c.err, 0);
		const sta_vht_cap &v = c.w()->bands[IEEE80211_BAND_2GHZ]->vht_cap;
		KT_EXPECT_TRUE(v.vht_supported);
		KT_EXPECT_EQ(v.cap, r.cap);
		// Two bits for each stream: 0xfffa has 2, MCS 0 to 9, for the first two streams and 3, not
		// supported, for the other six.
		KT_EXPECT_EQ(v.vht_mcs.rx_mcs_map, 0xfffa);
		KT_EXPECT_EQ(v.vht_mcs.tx_mcs_map, 0xfffa);
		KT_EXPECT_EQ(ring_logged_since(mark, "unsupported MAX MPDU len\n"), r.logged);
	}
}

KTEST(mwifiex_radio, a_refused_ad_hoc_switch_keeps_the_station)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	net_device *dev = c.dev();

	c.m->sw.error_cmd = MW_CMD_SET_BSS_MODE;
	KT_EXPECT_EQ(change_type(c, dev, VO80211_IFTYPE_ADHOC), -EFAULT);
	KT_EXPECT_EQ(dev->ieee80211_ptr->iftype, u32(VO80211_IFTYPE_STATION));
	// The driver's mode and the type cfg80211 sees are kept apart, so a refusal has to leave both
	// as they were.
	KT_EXPECT_EQ(c.sta()->bss_mode, u32(VO80211_IFTYPE_STATION));
	c.m->sw.error_cmd = 0;

	KT_ASSERT_EQ(change_type(c, dev, VO80211_IFTYPE_ADHOC), 0);
	KT_EXPECT_EQ(dev->ieee80211_ptr->iftype, u32(VO80211_IFTYPE_ADHOC));
	KT_EXPECT_EQ(c.sta()->bss_mode, u32(VO80211_IFTYPE_ADHOC));
	const mwsim::cmd_rec *b = mwsim::last_cmd(c.m, MW_CMD_SET_BSS_MODE);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(b->bytes[8], 1); /* ad-hoc */
}

KTEST(mwifiex_radio, the_connected_station_reports_its_peer)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	const u8 bssid[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0, 1, 3 };
	mwsim::add_bss(c.m, bssid, "three", 11, -50);
	KT_ASSERT_EQ(c.connect("three"), 0);
	// Planted in the interface's counters, so that the report can be seen to come from there.
	c.sta()->stats.rx_bytes = 1000;
	c.sta()->stats.tx_packets = 7;

	station_info s = {};
	u8 mac[ETH_ALEN];
	rtnl_lock();
	int err = mwifiex_cfg80211_ops.dump_station(c.w(), c.dev(), 0, mac, &s);
	rtnl_unlock();
	KT_ASSERT_EQ(err, 0);
	KT_EXPECT_MEMEQ(mac, bssid, ETH_ALEN);
	// The whole mask is compared, so a field newly reported or dropped fails here as well.
	KT_EXPECT_EQ(s.filled, 0x23c6u | STATION_INFO_BSS_PARAM);
	// The network was added at -50, so -45 shows that the signal isn't taken from the scan result.
	KT_EXPECT_EQ(s.signal, -45); /* the firmware's average beacon RSSI */
	KT_EXPECT_EQ(s.signal_avg, -45);
	KT_EXPECT_EQ(s.rx_bytes, 1000u);
	KT_EXPECT_EQ(s.tx_packets, 7u);
	KT_EXPECT_EQ(s.txrate.flags, 0);
	KT_EXPECT_EQ(s.txrate.legacy, 120); /* 12 Mb/s, in 100 kb/s */
	KT_EXPECT_EQ(s.bss_param.beacon_interval, 100);

	/* Asked by address, the same peer; another address is no station. */
	station_info g = {};
	rtnl_lock();
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.get_station(c.w(), c.dev(), mac, &g), 0);
	// Flips the lowest bit of the last byte, 3 to 2, for an address that differs as little as
	// possible.
	mac[5] ^= 1;
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.get_station(c.w(), c.dev(), mac, &g), -ENOENT);
	rtnl_unlock();
	// Checked after the refused lookup into the same g, which must not have disturbed the first
	// answer.
	KT_EXPECT_EQ(g.filled, s.filled);
	KT_EXPECT_EQ(g.txrate.legacy, 120);
}

KTEST(mwifiex_radio, ht_capability_from_the_firmware_word)
{
	// Each expected cap holds 0x000c, SM power save disabled. The third row adds 0x0080 for TX
	// STBC and gives 0x008c.
	struct row {
		u32 word;
		u8 mcs_support;
		u16 cap;
		u8 streams;
	} rows[] = {
		/* Short GI 20 and 40, RX STBC, LDPC; two streams. */
		{ 0x0df8cc0c, 0x22, 0x016d, 2 },
		/* 20/40 MHz, greenfield, 40 MHz intolerant; one stream. */
		{ 0x20020100, 0x11, 0x401e, 1 },
		/* TX STBC alone; SM power save is always disabled. */
		{ 0x02000000, 0x11, 0x008c, 1 },
	};
	for (row &r : rows) {
		mwsim::config cfg;
		cfg.dot_11n_dev_cap = r.word;
		cfg.dev_mcs_support = r.mcs_support;
		mwchip::chip c(cfg, false);
		KT_ASSERT_EQ(c.err, 0);
		// Both bands must announce the same capability, as there is one firmware word for the two.
		for (int band = IEEE80211_BAND_2GHZ; band <= IEEE80211_BAND_5GHZ; band++) {
			supported_band *b = c.w()->bands[band];
			KT_ASSERT_NOT_NULL(b);
			const sta_ht_cap &h = b->ht_cap;
			KT_EXPECT_TRUE(h.ht_supported);
			KT_EXPECT_EQ(h.cap, r.cap);
			// Factor 3 is the largest HT aggregate, 65535 bytes; density 0 asks for no gap between
			// its frames.
			KT_EXPECT_EQ(h.ampdu_factor, 3);
			KT_EXPECT_EQ(h.ampdu_density, 0);
			// One bit for each MCS: the first byte is MCS 0 to 7, the second 8 to 15 for two
			// streams, and bit 0 of the fifth is MCS 32.
			const u8 two[5] = { 0xff, 0xff, 0, 0, 0x01 }, one[5] = { 0xff, 0, 0, 0, 0x01 };
			/* MCS 32 too: the last interface made is the P2P one, a station. */
			KT_EXPECT_MEMEQ(h.mcs.rx_mask, r.streams == 2 ? two : one, 5);
			// Bit 0 says that the transmit MCS set is defined; with the other bits clear it equals
			// the receive set.
			KT_EXPECT_EQ(h.mcs.tx_params, 1);
		}
	}
}
