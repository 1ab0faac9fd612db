/*
 * Connecting through the configuration core to the chip's networks: the
 * associate command's bytes, WPA2 with its RSN element and keys, the scan
 * for a network the list lacks, the shared-key retry, SSIDs refused
 * before they are copied anywhere, a refused ad-hoc start and the ad-hoc
 * cell's one key.
 */
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/sched.h>
#include "tests/drivers/net/wireless/mwifiex/chip_rig.h"
#include "tests/ktest/log_text.h"

namespace {

// The first octet 0x02 makes this a locally administered unicast address, so it is neither zero
// nor multicast.
const u8 bssid_two[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0x00, 0x01, 0x02 };

/* The TLV of type in a command from offset from on, or null; *len its length. */
const u8 *tlv_in(const mwsim::cmd_rec *c, unsigned from, u16 type, u16 *len)
{
	// A TLV here is a little-endian type, a little-endian length that leaves out these 4 header
	// bytes, and the value. An SSID TLV for "two" at offset 21 thus puts the next one at 21 + 4 +
	// 3 = 28. A zero length still advances by 4, so the walk ends. When several TLVs have the
	// type, the first is returned.
	for (unsigned p = from; p + 4 <= c->len;) {
		u16 t = mw_get_le16(c->bytes + p), l = mw_get_le16(c->bytes + p + 2);
		// A value that would run past the recorded command ends the search with null, so a
		// returned pointer has all *len bytes behind it. *len is not written on null.
		if (p + 4 + l > c->len)
			return nullptr;
		if (t == type) {
			*len = l;
			return c->bytes + p + 4;
		}
		p += 4 + l;
	}
	return nullptr;
}

// Counts the commands with this id sent since the caller read cmd_total into first. With first
// equal to cmd_total the result is 0.
int count_cmds(const mwsim::model *m, u32 first, u16 id)
{
	int n = 0;
	for (u32 i = first; i < m->cmd_total; i++) {
		// cmd_back counts backwards from the newest command, which is 0. With first 10 and
		// cmd_total 12, i = 10 asks for 1 back and i = 11 for 0 back.
		const mwsim::cmd_rec *c = mwsim::cmd_back(m, m->cmd_total - 1 - i);
		// A command for which no record is returned adds nothing to the count.
		n += c && c->id == id;
	}
	return n;
}

} // namespace

KTEST(mwifiex_connect, an_open_network_is_joined_with_the_common_rates)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	mwsim::add_bss(c.m, bssid_two, "two", 6, -50);
	KT_ASSERT_EQ(c.connect("two"), 0);
	KT_EXPECT_EQ(c.dev()->ieee80211_ptr->sme_state, u32(CFG80211_SME_CONNECTED));
	KT_EXPECT_TRUE(c.sta()->media_connected);
	KT_EXPECT_MEMEQ(c.sta()->cfg_bssid, bssid_two, ETH_ALEN);
	KT_EXPECT_EQ(c.m->assoc_bss, 0);
	KT_EXPECT_TRUE(netif_carrier_ok(c.dev()));

	const mwsim::cmd_rec *a = mwsim::last_cmd(c.m, MW_CMD_802_11_ASSOCIATE);
	KT_ASSERT_NOT_NULL(a);
	// The command has an 8-byte header, then 13 bytes of fixed fields with the BSSID first. The
	// TLVs therefore start at 8 + 13 = 21, the offset given to tlv_in below.
	KT_EXPECT_MEMEQ(a->bytes + 8, bssid_two, ETH_ALEN);
	KT_EXPECT_EQ(mw_get_le16(a->bytes + 16), 10);  /* listen interval */
	u16 len;
	const u8 *ssid = tlv_in(a, 8 + 13, MW_TLV_SSID, &len);
	KT_ASSERT_NOT_NULL(ssid);
	KT_EXPECT_EQ(len, 3);
	KT_EXPECT_MEMEQ(ssid, "two", 3);
	const u8 *ds = tlv_in(a, 8 + 13, MW_TLV_PHY_DS, &len);
	KT_ASSERT_NOT_NULL(ds);
	KT_EXPECT_EQ(ds[0], 6);
	/* The BSS's rates in the interface's order, with the BSS's basic bits. */
	const u8 rates_want[8] = { 0x82, 0x84, 0x8b, 0x0c, 0x12, 0x96, 0x18, 0x24 };
	const u8 *rates = tlv_in(a, 8 + 13, MW_TLV_RATES, &len);
	KT_ASSERT_NOT_NULL(rates);
	KT_EXPECT_EQ(len, 8);
	// The order counts as well as the set. Bit 7 marks a basic rate, and four of the eight entries
	// must carry it.
	KT_EXPECT_MEMEQ(rates, rates_want, 8);
	const u8 *auth = tlv_in(a, 8 + 13, MW_TLV_AUTH_TYPE, &len);
	KT_ASSERT_NOT_NULL(auth);
	// Open system is 0; the shared-key retry further down expects 1.
	KT_EXPECT_EQ(auth[0], 0);
	KT_EXPECT_NOT_NULL(tlv_in(a, 8 + 13, MW_TLV_TSFTIMESTAMP, &len));
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);

	/* Station statistics of the link. */
	station_info sinfo = {};
	u8 mac[ETH_ALEN];
	memcpy(mac, bssid_two, ETH_ALEN);
	// The operation is called directly here, not through the core, so the test takes the rtnl lock
	// itself.
	rtnl_lock();
	int err = mwifiex_cfg80211_ops.get_station(c.w(), c.dev(), mac, &sinfo);
	rtnl_unlock();
	KT_ASSERT_EQ(err, 0);
	// The whole mask is compared, so a field reported in addition fails the test just as a missing
	// one does.
	KT_EXPECT_EQ(sinfo.filled, 0x23c6u | STATION_INFO_BSS_PARAM);
	KT_EXPECT_EQ(sinfo.signal, -45);      /* the firmware's average beacon RSSI */
	// Legacy rates are in units of 100 kb/s: 120 * 100 kb/s = 12 Mb/s.
	KT_EXPECT_EQ(sinfo.txrate.legacy, 120); /* rate index 7: 12 Mb/s */
	KT_EXPECT_EQ(sinfo.bss_param.beacon_interval, 100);
}

KTEST(mwifiex_connect, wpa2_sends_the_rsn_element_and_blocks_scans_until_the_key)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	static const u8 rsn[22] = { 0x30, 0x14, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04,
				    0x01, 0x00, 0x00, 0x0f, 0xac, 0x02, 0x00, 0x00 };
	mwsim::bss *b = mwsim::add_bss(c.m, bssid_two, "psk", 11, -50);
	b->capability = WLAN_CAPABILITY_ESS | WLAN_CAPABILITY_PRIVACY;
	// The same element is announced by the network and handed in with the request, so that the two
	// agree on the security in use.
	memcpy(b->ies, rsn, sizeof(rsn));
	b->ies_len = sizeof(rsn);

	connect_params p = {};
	p.ssid = reinterpret_cast<const u8 *>("psk");
	p.ssid_len = 3;
	p.auth_type = VO80211_AUTHTYPE_OPEN_SYSTEM;
	p.ie = rsn;
	p.ie_len = sizeof(rsn);
	p.crypto.wpa_versions = 2;
	p.crypto.n_ciphers_pairwise = 1;
	p.crypto.ciphers_pairwise[0] = WLAN_CIPHER_SUITE_CCMP;
	p.crypto.cipher_group = WLAN_CIPHER_SUITE_CCMP;
	p.crypto.n_akm_suites = 1;
	p.crypto.akm_suites[0] = WLAN_AKM_SUITE_PSK;
	KT_ASSERT_EQ(c.connect(&p), 0);
	KT_EXPECT_EQ(c.dev()->ieee80211_ptr->sme_state, u32(CFG80211_SME_CONNECTED));
	KT_EXPECT_TRUE(c.sta()->sec_info.wpa2_enabled);

	const mwsim::cmd_rec *a = mwsim::last_cmd(c.m, MW_CMD_802_11_ASSOCIATE);
	KT_ASSERT_NOT_NULL(a);
	u16 len;
	// The element ID serves as the TLV type. The element's own two header bytes are replaced by
	// the 4-byte TLV header, so the value is 22 - 2 = 20 bytes and is compared from rsn + 2.
	const u8 *body = tlv_in(a, 8 + 13, WLAN_EID_RSN, &len);
	KT_ASSERT_NOT_NULL(body);
	KT_EXPECT_EQ(len, 20);
	KT_EXPECT_MEMEQ(body, rsn + 2, 20);

	u64 mark = ring_mark();
	// The link is already up at this point, but the keys are not yet installed, and a scan is
	// refused until they are.
	KT_EXPECT_EQ(mwifiex_request_scan(c.sta(), nullptr), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "cmd: Scan is blocked during association...\n"));

	/* The pairwise key: CCMP (AES) as the unicast key. */
	static u8 tk[16];
	memset(tk, 0x77, sizeof(tk));
	key_params kp = {};
	// kp keeps a pointer to tk, so refilling tk further down changes the key for the second
	// add_key without touching kp.
	kp.key = tk;
	kp.key_len = 16;
	kp.cipher = WLAN_CIPHER_SUITE_CCMP;
	rtnl_lock();
	int err = mwifiex_cfg80211_ops.add_key(c.w(), c.dev(), 0, true, bssid_two, &kp);
	rtnl_unlock();
	KT_ASSERT_EQ(err, 0);
	const mwsim::cmd_rec *k = mwsim::last_cmd(c.m, MW_CMD_802_11_KEY_MATERIAL);
	KT_ASSERT_NOT_NULL(k);
	// Key commands have 2 bytes of fixed fields behind the 8-byte header, so their TLVs start at
	// 10. In the value, the key type is at 0, the flags at 2, the key length at 4 and the key at
	// 6.
	const u8 *set = tlv_in(k, 10, MW_TLV_KEY_MATERIAL, &len);
	KT_ASSERT_NOT_NULL(set);
	KT_EXPECT_EQ(mw_get_le16(set), 2);          /* AES */
	KT_EXPECT_EQ(mw_get_le16(set + 2), 0x0006); /* enabled, unicast */
	KT_EXPECT_EQ(mw_get_le16(set + 4), 16);
	KT_EXPECT_MEMEQ(set + 6, tk, 16);

	/* The group key lifts the block. */
	memset(tk, 0x66, sizeof(tk));
	rtnl_lock();
	// Key index 1, not pairwise and without a peer address: this makes it the group key.
	err = mwifiex_cfg80211_ops.add_key(c.w(), c.dev(), 1, false, nullptr, &kp);
	rtnl_unlock();
	KT_ASSERT_EQ(err, 0);
	c.settle();
	KT_EXPECT_FALSE(c.sta()->scan_block);
}

KTEST(mwifiex_connect, a_network_missing_from_the_list_is_scanned_for_once)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	u32 first = c.m->cmd_total;
	u64 mark = ring_mark();
	c.connect("ghost");
	KT_EXPECT_TRUE(ring_logged_since(mark, "assoc: requested bss not found in scan results\n"));
	KT_EXPECT_EQ(c.dev()->ieee80211_ptr->sme_state, u32(CFG80211_SME_IDLE));
	// Nothing may be sent to associate with, since the scan found no such network either.
	KT_EXPECT_EQ(count_cmds(c.m, first, MW_CMD_802_11_ASSOCIATE), 0);
	const mwsim::cmd_rec *s = mwsim::last_cmd(c.m, MW_CMD_802_11_SCAN);
	KT_ASSERT_NOT_NULL(s);
	u16 len;
	const u8 *w = tlv_in(s, 15, MW_TLV_WILDCARDSSID, &len);
	KT_ASSERT_NOT_NULL(w);
	// The value has one byte in front of the SSID: 1 + 5 = 6. The name is therefore compared from
	// w + 1.
	KT_EXPECT_EQ(len, 6);
	KT_EXPECT_MEMEQ(w + 1, "ghost", 5);
	KT_EXPECT_TRUE(is_zero_ether_addr(c.sta()->cfg_bssid));
}

KTEST(mwifiex_connect, status_13_with_automatic_authentication_retries_with_shared_key)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	mwsim::bss *b = mwsim::add_bss(c.m, bssid_two, "wep", 1, -50);
	b->capability = WLAN_CAPABILITY_ESS | WLAN_CAPABILITY_PRIVACY;
	// Status 13 says that the authentication algorithm is not supported, which is the answer that
	// makes another algorithm worth trying.
	b->assoc_status = 13;
	static const u8 key[5] = { 1, 2, 3, 4, 5 };
	connect_params p = {};
	p.ssid = reinterpret_cast<const u8 *>("wep");
	p.ssid_len = 3;
	// Automatic leaves the choice of algorithm to the driver, which is what permits the second
	// attempt.
	p.auth_type = VO80211_AUTHTYPE_AUTOMATIC;
	p.crypto.n_ciphers_pairwise = 1;
	p.crypto.ciphers_pairwise[0] = WLAN_CIPHER_SUITE_WEP40;
	p.crypto.cipher_group = WLAN_CIPHER_SUITE_WEP40;
	p.key = key;
	p.key_len = 5;
	p.key_idx = 0;
	u32 first = c.m->cmd_total;
	c.connect(&p);
	// Exactly two: the first attempt and one retry. The network's status stays at 13, so a driver
	// that retried on each refusal would send more.
	KT_EXPECT_EQ(count_cmds(c.m, first, MW_CMD_802_11_ASSOCIATE), 2);
	const mwsim::cmd_rec *a = mwsim::last_cmd(c.m, MW_CMD_802_11_ASSOCIATE);
	u16 len;
	// tlv_in reads through its command pointer, so a missing record has to be caught before the
	// call.
	const u8 *auth = a ? tlv_in(a, 8 + 13, MW_TLV_AUTH_TYPE, &len) : nullptr;
	KT_ASSERT_NOT_NULL(auth);
	KT_EXPECT_EQ(auth[0], 1); /* shared key */
	// The retry does not succeed either, and the interface must end up idle instead of still
	// connecting.
	KT_EXPECT_EQ(c.dev()->ieee80211_ptr->sme_state, u32(CFG80211_SME_IDLE));
}

KTEST(mwifiex_connect, ssids_are_checked_before_they_are_copied)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	static u8 ssid[40];
	memset(ssid, 'a', sizeof(ssid));
	// An SSID has at most 32 bytes. The rows are one byte too many, an empty name, a name starting
	// with a control character (0x1f, just below the space) and a length that uses the whole
	// 40-byte buffer.
	struct row {
		size_t len;
		u8 first;
	} rows[] = { { 33, 'a' }, { 0, 'a' }, { 5, 0x1f }, { 40, 'a' } };
	for (row &r : rows) {
		// Set for each row, because the 0x1f of the third row would otherwise remain for the
		// fourth.
		ssid[0] = r.first;
		connect_params p = {};
		p.ssid = ssid;
		p.ssid_len = r.len;
		wireless_dev *wdev = c.dev()->ieee80211_ptr;
		u32 first = c.m->cmd_total;
		// Marked anew for each row, so that the message of an earlier row cannot satisfy the
		// check.
		u64 mark = ring_mark();
		/* As the core hands the request on (vo80211's policy is not relied on). */
		rtnl_lock();
		// Set by hand because the core's own connect path is bypassed; the check for idle below
		// then shows a real change of state.
		wdev->sme_state = CFG80211_SME_CONNECTING;
		// A refused SSID still returns 0. The failure reaches the core as a connect result, which
		// is handled on cfg80211_wq, hence the flush before the state is read.
		KT_EXPECT_EQ(mwifiex_cfg80211_ops.connect(c.w(), c.dev(), &p), 0);
		rtnl_unlock();
		c.settle();
		flush_workqueue(cfg80211_wq);
		KT_EXPECT_TRUE(ring_logged_since(mark, "invalid SSID - aborting\n"));
		KT_EXPECT_EQ(wdev->sme_state, u32(CFG80211_SME_IDLE));
		KT_EXPECT_EQ(count_cmds(c.m, first, MW_CMD_802_11_SCAN) + count_cmds(c.m, first, MW_CMD_802_11_ASSOCIATE), 0);
	}
}

KTEST(mwifiex_connect, no_infrastructure_connect_on_an_ad_hoc_interface)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	// Only the driver's mode is changed; the core's interface type is left alone, so the refusal
	// tested here rests on bss_mode.
	c.sta()->bss_mode = VO80211_IFTYPE_ADHOC;
	connect_params p = {};
	p.ssid = reinterpret_cast<const u8 *>("two");
	p.ssid_len = 3;
	u64 mark = ring_mark();
	rtnl_lock();
	c.dev()->ieee80211_ptr->sme_state = CFG80211_SME_CONNECTING;
	KT_EXPECT_EQ(mwifiex_cfg80211_ops.connect(c.w(), c.dev(), &p), 0);
	rtnl_unlock();
	flush_workqueue(cfg80211_wq);
	KT_EXPECT_TRUE(ring_logged_since(mark, "received infra assoc request when station is in ibss mode\n"));
	KT_EXPECT_EQ(c.dev()->ieee80211_ptr->sme_state, u32(CFG80211_SME_IDLE));
	c.sta()->bss_mode = VO80211_IFTYPE_STATION;
}

/* One key for all traffic in an ad-hoc cell: sent as the unicast key, kept, then sent as the group key. */
KTEST(mwifiex_connect, an_ad_hoc_wpa_key_goes_as_unicast_then_as_group)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	c.sta()->bss_mode = VO80211_IFTYPE_ADHOC;
	u32 first = c.m->cmd_total;
	static u8 tk[16];
	memset(tk, 0x5c, sizeof(tk));
	key_params kp = {};
	kp.cipher = WLAN_CIPHER_SUITE_CCMP;
	// The key and its length are separate arguments; kp supplies just the cipher. Key index 0 and
	// no peer address.
	KT_EXPECT_EQ(mwifiex_set_encode(c.sta(), &kp, tk, 16, 0, nullptr, 0), 0);
	c.settle();
	KT_ASSERT_EQ(count_cmds(c.m, first, MW_CMD_802_11_KEY_MATERIAL), 2);
	const u16 want_info[2] = { 0x0006, 0x0005 }; /* enabled: unicast, then group */
	for (int i = 0; i < 2; i++) {
		// i = 0 takes the older of the two newest commands and i = 1 the newest, which gives the
		// order of sending. The id check below catches another command in between.
		const mwsim::cmd_rec *k = mwsim::cmd_back(c.m, 1 - i);
		KT_ASSERT_NOT_NULL(k);
		KT_ASSERT_EQ(k->id, MW_CMD_802_11_KEY_MATERIAL);
		u16 len;
		const u8 *set = tlv_in(k, 10, MW_TLV_KEY_MATERIAL, &len);
		KT_ASSERT_NOT_NULL(set);
		KT_EXPECT_EQ(mw_get_le16(set + 2), want_info[i]);
		KT_EXPECT_MEMEQ(set + 6, tk, 16);
	}
	const mwifiex_aes_key_store &kept = c.sta()->aes_key;
	KT_EXPECT_EQ(kept.key_type_id, 1);
	// The kept flags are what 0x0006 and 0x0005 have in common: enabled (4), with neither the
	// unicast bit (2) nor the group bit (1).
	KT_EXPECT_EQ(kept.key_info, 4);
	KT_EXPECT_EQ(kept.key_len, 16);
	KT_EXPECT_MEMEQ(kept.key, tk, 16);
	c.sta()->bss_mode = VO80211_IFTYPE_STATION;
}

KTEST(mwifiex_connect, ad_hoc_bands_follow_the_basic_rates_and_the_width)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	mwifiex_adapter *a = c.m->adapter;
	// Entry 5 is channel 6 at 2437 MHz, the primary channel of all the rows.
	ieee80211_channel *ch6 = &c.w()->bands[IEEE80211_BAND_2GHZ]->channels[5];
	// Bits 0 to 3 are the 802.11b rates and bit 4 is 6 Mb/s, so 0x11 asks for both bands; no basic
	// rates also gives both. In a 40 MHz cell the centre lies 10 MHz from the primary channel:
	// 2447 is above 2437, so the secondary channel is above (offset 1), and 2427 is below it
	// (offset 3).
	struct row {
		u32 basic_rates; /* bit N: mwifiex_rates[N] */
		u32 width;
		u32 center;
		u8 bands, offset;
	} rows[] = {
		{ 0x0f, VO80211_CHAN_WIDTH_20_NOHT, 2437, BAND_B, 0 },        /* 1, 2, 5.5, 11 Mb/s */
		{ 0x11, VO80211_CHAN_WIDTH_20_NOHT, 2437, BAND_B | BAND_G, 0 }, /* 1 and 6 Mb/s */
		{ 0x10, VO80211_CHAN_WIDTH_20_NOHT, 2437, BAND_G, 0 },
		{ 0, VO80211_CHAN_WIDTH_40, 2447, BAND_B | BAND_G | BAND_GN, 1 },
		{ 0, VO80211_CHAN_WIDTH_40, 2427, BAND_B | BAND_G | BAND_GN, 3 },
	};
	c.sta()->bss_mode = VO80211_IFTYPE_ADHOC;
	// The core's interface type has to change along with the driver's mode; both are put back at
	// the end.
	c.dev()->ieee80211_ptr->iftype = VO80211_IFTYPE_ADHOC;
	for (row &r : rows) {
		ibss_params p = {};
		p.ssid = reinterpret_cast<const u8 *>("cell");
		p.ssid_len = 4;
		p.chandef.chan = ch6;
		p.chandef.width = r.width;
		p.chandef.center_freq1 = r.center;
		p.basic_rates = r.basic_rates;
		rtnl_lock();
		mwifiex_cfg80211_ops.join_ibss(c.w(), c.dev(), &p);
		rtnl_unlock();
		c.settle();
		KT_EXPECT_EQ(a->adhoc_start_band, r.bands);
		KT_EXPECT_EQ(a->sec_chan_offset, r.offset);
		// 802.11n is expected for the 40 MHz rows alone; the 20 MHz rows ask for a width without
		// HT.
		KT_EXPECT_EQ(a->adhoc_11n_enabled, r.width == VO80211_CHAN_WIDTH_40);
		KT_EXPECT_EQ(c.sta()->adhoc_channel, 6);
	}
	/* The joins' reports reach the core while the interface is still ad hoc. */
	flush_work(&wiphy_to_dev(c.w())->event_work);
	c.sta()->bss_mode = VO80211_IFTYPE_STATION;
	c.dev()->ieee80211_ptr->iftype = VO80211_IFTYPE_STATION;
}

/* A cell the firmware refuses to start is not left in the current descriptor, where it would pass for joined. */
KTEST(mwifiex_connect, a_refused_ad_hoc_start_leaves_no_cell)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	c.sta()->bss_mode = VO80211_IFTYPE_ADHOC;
	c.dev()->ieee80211_ptr->iftype = VO80211_IFTYPE_ADHOC;
	// Makes the firmware model answer the start command with an error.
	c.m->sw.error_cmd = MW_CMD_802_11_AD_HOC_START;
	ibss_params p = {};
	p.ssid = reinterpret_cast<const u8 *>("cell");
	p.ssid_len = 4;
	p.chandef.chan = &c.w()->bands[IEEE80211_BAND_2GHZ]->channels[5];
	p.chandef.width = VO80211_CHAN_WIDTH_20_NOHT;
	p.chandef.center_freq1 = 2437;
	u64 mark = ring_mark();
	rtnl_lock();
	mwifiex_cfg80211_ops.join_ibss(c.w(), c.dev(), &p);
	rtnl_unlock();
	c.settle();
	// The result of the join is not examined: the refusal shows in the log and in the state the
	// driver keeps.
	KT_EXPECT_TRUE(ring_logged_since(mark, "ADHOC_RESP: failed\n"));
	KT_EXPECT_EQ(c.sta()->curr_bss_params.bss_descriptor.ssid.ssid_len, 0);
	KT_EXPECT_EQ(c.sta()->curr_bss_params.bss_descriptor.bss_mode, 0u);
	KT_EXPECT_FALSE(c.sta()->media_connected);
	// Cleared before the interface is put back, so the error does not outlast the refused start.
	c.m->sw.error_cmd = 0;
	flush_work(&wiphy_to_dev(c.w())->event_work);
	c.sta()->bss_mode = VO80211_IFTYPE_STATION;
	c.dev()->ieee80211_ptr->iftype = VO80211_IFTYPE_STATION;
}

/* An association abandoned on a signal leaves no descriptor behind for a late answer to read. */
KTEST(mwifiex_connect, an_abandoned_association_leaves_no_descriptor)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	mwsim::add_bss(c.m, bssid_two, "two", 6, -50);
	// A first, complete connection puts the network into the core's list, where cfg80211_get_bss
	// can find it.
	KT_ASSERT_EQ(c.connect("two"), 0);
	cfg80211_bss *bss = cfg80211_get_bss(c.w(), nullptr, bssid_two, reinterpret_cast<const u8 *>("two"), 3,
					     WLAN_CAPABILITY_ESS, WLAN_CAPABILITY_ESS);
	KT_ASSERT_NOT_NULL(bss);
	KT_ASSERT_EQ(mwifiex_deauthenticate(c.sta(), nullptr), 0);
	KT_ASSERT_TRUE(c.settle());
	// Being disconnected here is what gives the last two checks their meaning.
	KT_ASSERT_FALSE(c.sta()->media_connected);
	cfg80211_ssid ssid = {};
	memcpy(ssid.ssid, "two", 3);
	ssid.ssid_len = 3;
	// With a signal pending, an interruptible wait ends at once with -ERESTARTSYS, so the start
	// gives up before its answer is in.
	set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	int ret = mwifiex_bss_start(c.sta(), bss, &ssid); /* drops the reference */
	// Cleared straight away, or later interruptible waits in this thread would be cut short too.
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	KT_EXPECT_EQ(ret, -ERESTARTSYS);
	KT_EXPECT_NULL(c.sta()->attempted_bss_desc);
	KT_ASSERT_TRUE(c.settle());
	/* An association answer all the same: nothing to take it for. */
	u8 resp[14] = {};
	// A 14-byte answer: id with the response bit, size, four zero bytes, then capability, status
	// and association ID. The status at 10 stays 0, which means success, so only the missing
	// descriptor can make the handler refuse it. The ID 0xc001 is 1 with the two top bits set, as
	// the standard sends it.
	mw_put_le16(resp, MW_CMD_802_11_ASSOCIATE | MW_CMD_RESP_BIT);
	mw_put_le16(resp + 2, sizeof(resp));
	mw_put_le16(resp + 8, WLAN_CAPABILITY_ESS);
	mw_put_le16(resp + 12, 0xc001);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_ret_802_11_associate(c.sta(), reinterpret_cast<host_cmd *>(resp)), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ASSOC_RESP: no association attempted\n"));
	KT_EXPECT_FALSE(c.sta()->media_connected);
	KT_EXPECT_FALSE(netif_carrier_ok(c.dev()));
}
