/*
 * Scan commands as the chip's firmware receives them: how a scan is cut
 * into commands (channels 1, 6 and 11 alone, one channel each while
 * connected, up to 14 for a named SSID), the time limit of a command,
 * commands that stay inside the 512-byte configuration whatever the SSIDs
 * and vendor IEs, and the networks the responses put in the BSS list.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include "tests/drivers/net/wireless/mwifiex/chip_rig.h"
#include "tests/ktest/log_text.h"

namespace {

mwsim::config bg_only()
{
	mwsim::config c;
	c.fw_cap_info = 0x0300 | 0x0800; /* B, G and GN: no 5 GHz band */
	return c;
}

/* A user scan for the one SSID "x" (a filtered scan), with an empty channel list. */
mwifiex_user_scan &scan_for_x()
{
	static mwifiex_user_scan user;
	static cfg80211_ssid ssid;
	memset(&user, 0, sizeof(user));
	memset(&ssid, 0, sizeof(ssid));
	ssid.ssid_len = 1;
	ssid.ssid[0] = 'x';
	user.ssid_list = &ssid;
	user.num_ssids = 1;
	return user;
}

/* The channel sets of the scan commands since command number first, as "1|2,3|..." */
const char *cut_of(const mwsim::model *m, u32 first)
{
	static char text[256];
	const mwsim::cmd_rec *cmds[40];
	int n = mwchip::scan_cmds(m, first, cmds, 40);
	size_t at = 0;
	text[0] = 0;
	for (int i = 0; i < n; i++) {
		u8 ch[64];
		int k = mwchip::scan_channels(cmds[i], ch);
		for (int j = 0; j < k; j++)
			at += snprintf(text + at, sizeof(text) - at, "%s%d", j ? "," : i ? "|" : "", ch[j]);
	}
	return text;
}

} // namespace

KTEST(mwifiex_scan_cmd, full_scans_are_cut_around_channels_1_6_and_11)
{
	mwchip::chip c(bg_only());
	KT_ASSERT_EQ(c.err, 0);
	KT_EXPECT_NULL(c.w()->bands[IEEE80211_BAND_5GHZ]);
	u32 first = c.m->cmd_total;
	KT_ASSERT_EQ(mwifiex_request_scan(c.sta(), nullptr), 0);
	KT_EXPECT_STREQ(cut_of(c.m, first), "1|2,3,4,5|6|7,8,9,10|11|12,13,14");
	KT_EXPECT_FALSE(c.m->adapter->scan_processing);

	/* Connected: one channel a command. */
	c.sta()->media_connected = true;
	first = c.m->cmd_total;
	KT_ASSERT_EQ(mwifiex_request_scan(c.sta(), nullptr), 0);
	c.sta()->media_connected = false;
	KT_EXPECT_STREQ(cut_of(c.m, first), "1|2|3|4|5|6|7|8|9|10|11|12|13|14");
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);
}

KTEST(mwifiex_scan_cmd, a_named_ssid_is_one_filtered_command)
{
	mwchip::chip c(bg_only());
	KT_ASSERT_EQ(c.err, 0);
	cfg80211_ssid ssid = {};
	memcpy(ssid.ssid, "qarno", 5);
	ssid.ssid_len = 5;
	u32 first = c.m->cmd_total;
	KT_ASSERT_EQ(mwifiex_request_scan(c.sta(), &ssid), 0);
	const mwsim::cmd_rec *cmds[4];
	KT_ASSERT_EQ(mwchip::scan_cmds(c.m, first, cmds, 4), 1);
	u8 ch[64], modes[64];
	u16 times[64];
	KT_ASSERT_EQ(mwchip::scan_channels(cmds[0], ch, times, modes), 14);
	for (int i = 0; i < 14; i++) {
		KT_EXPECT_EQ(times[i], 30);
		KT_EXPECT_TRUE(modes[i] & MWIFIEX_DISABLE_CHAN_FILT);
	}
	/* The SSID TLV first: maximum length 0 asks for that SSID. */
	const u8 tlv[10] = { 0x12, 0x01, 6, 0, 0, 'q', 'a', 'r', 'n', 'o' };
	KT_EXPECT_MEMEQ(cmds[0]->bytes + 15, tlv, 10);
}

KTEST(mwifiex_scan_cmd, a_command_over_9000_ms_skips_the_scan)
{
	mwchip::chip c(bg_only());
	KT_ASSERT_EQ(c.err, 0);
	mwifiex_user_scan &user = scan_for_x();
	for (int i = 0; i < 14; i++) {
		user.chan_list[i].chan_number = u8(i + 1);
		user.chan_list[i].scan_type = MWIFIEX_SCAN_TYPE_PASSIVE;
		user.chan_list[i].scan_time = 700;
	}
	u32 first = c.m->cmd_total;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_scan_networks(c.sta(), &user), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "total scan time 9800ms is over limit (9000ms), scan skipped\n"));
	KT_EXPECT_FALSE(c.m->adapter->scan_processing);
	c.settle();
	const mwsim::cmd_rec *cmds[4];
	KT_EXPECT_EQ(mwchip::scan_cmds(c.m, first, cmds, 4), 0);

	/* Fourteen passive channels at their default 110 ms: 1540 ms, one command. */
	for (int i = 0; i < 14; i++)
		user.chan_list[i].scan_time = 0;
	c.sta()->adapter->scan_wait.woken = 0;
	KT_EXPECT_EQ(mwifiex_scan_networks(c.sta(), &user), 0);
	c.settle();
	KT_ASSERT_EQ(mwchip::scan_cmds(c.m, first, cmds, 4), 1);
	u8 ch[64];
	u16 times[64];
	KT_EXPECT_EQ(mwchip::scan_channels(cmds[0], ch, times), 14);
	KT_EXPECT_EQ(times[13], 110);
}

KTEST(mwifiex_scan_cmd, a_later_command_over_the_limit_discards_the_queued_ones)
{
	mwchip::chip c(bg_only());
	KT_ASSERT_EQ(c.err, 0);
	mwifiex_user_scan &user = scan_for_x();
	/* Filtered: 14 channels a command. The first command (14 x 30 ms) is queued, the second (14 x 700 ms) is not. */
	for (int i = 0; i < 28; i++) {
		user.chan_list[i].chan_number = u8(i % 14 + 1);
		user.chan_list[i].scan_type = MWIFIEX_SCAN_TYPE_ACTIVE;
		user.chan_list[i].scan_time = i < 14 ? 30 : 700;
	}
	mwifiex_adapter *adapter = c.m->adapter;
	u32 first = c.m->cmd_total;
	KT_EXPECT_EQ(mwifiex_scan_networks(c.sta(), &user), -1);
	KT_EXPECT_FALSE(adapter->scan_processing);
	KT_EXPECT_TRUE(list_empty(&adapter->scan_pending_q));
	c.settle();
	int free_slots = 0;
	list_head *pos;
	list_for_each(pos, &adapter->cmd_free_q)
		free_slots++;
	KT_EXPECT_EQ(free_slots, MWIFIEX_NUM_OF_CMD_BUFFER);

	/* The next scan sends its own command only, with its own times. */
	for (int i = 0; i < 14; i++)
		user.chan_list[i].scan_time = 50;
	user.chan_list[14].chan_number = 0;
	adapter->scan_wait.woken = 0;
	KT_EXPECT_EQ(mwifiex_scan_networks(c.sta(), &user), 0);
	c.settle();
	const mwsim::cmd_rec *cmds[4];
	KT_ASSERT_EQ(mwchip::scan_cmds(c.m, first, cmds, 4), 1);
	u8 ch[64];
	u16 times[64];
	KT_EXPECT_EQ(mwchip::scan_channels(cmds[0], ch, times), 14);
	KT_EXPECT_EQ(times[0], 50);
}

KTEST(mwifiex_scan_cmd, ten_long_ssids_and_vendor_ies_stay_inside_the_configuration)
{
	mwchip::chip c(bg_only());
	KT_ASSERT_EQ(c.err, 0);
	mwifiex_private *priv = c.sta();
	static cfg80211_ssid ssids[10];
	static mwifiex_user_scan user;
	memset(&user, 0, sizeof(user));
	for (int i = 0; i < 10; i++) {
		memset(ssids[i].ssid, 'a' + i, 32);
		ssids[i].ssid_len = 32;
	}
	user.ssid_list = ssids;
	user.num_ssids = 10;
	for (int i = 0; i < MWIFIEX_MAX_VSIE_NUM; i++) {
		priv->vs_ie[i].mask = MWIFIEX_VSIE_MASK_SCAN;
		priv->vs_ie[i].ie[0] = WLAN_EID_VENDOR_SPECIFIC;
		priv->vs_ie[i].ie[1] = 100;
	}
	u32 first = c.m->cmd_total;
	KT_EXPECT_EQ(mwifiex_scan_networks(priv, &user), 0);
	c.settle();
	const mwsim::cmd_rec *cmds[40];
	int n = mwchip::scan_cmds(c.m, first, cmds, 40);
	KT_ASSERT_GT(n, 0);
	int channels = 0;
	for (int i = 0; i < n; i++) {
		u8 ch[64];
		int k = mwchip::scan_channels(cmds[i], ch);
		KT_EXPECT_GT(k, 0);
		channels += k;
		/* Header, mode and filter, and at most the configuration's TLV buffer. */
		KT_EXPECT_LE(cmds[i]->size, 8 + 7 + MWIFIEX_SCAN_CMD_CFG_SIZE - sizeof(mwifiex_scan_cmd_cfg));
	}
	KT_EXPECT_EQ(channels, 14);
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);
	for (auto &v : priv->vs_ie)
		v.mask = MWIFIEX_VSIE_MASK_CLEAR;
}

KTEST(mwifiex_scan_cmd, responses_fill_the_bss_list)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	const u8 b1[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0, 1, 1 }, b2[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0, 1, 2 },
		 b3[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0, 1, 3 };
	mwsim::add_bss(c.m, b1, "one", 1, -40)->tsf = 0x1122334455667788ull;
	mwsim::add_bss(c.m, b2, "two", 11, -55);
	mwsim::add_bss(c.m, b3, "five", 36, -60);
	KT_ASSERT_EQ(mwifiex_request_scan(c.sta(), nullptr), 0);

	cfg80211_bss *bss = cfg80211_get_bss(c.w(), nullptr, b1, nullptr, 0, 0, 0);
	KT_ASSERT_NOT_NULL(bss);
	KT_EXPECT_EQ(bss->channel->center_freq, 2412);
	KT_EXPECT_EQ(bss->signal, -4000);
	const auto *bp = reinterpret_cast<const mwifiex_bss_priv *>(bss->priv);
	KT_EXPECT_EQ(bp->band, BAND_G);
	KT_EXPECT_EQ(bp->fw_tsf, 0x1122334455667788ull);
	cfg80211_put_bss(c.w(), bss);
	bss = cfg80211_get_bss(c.w(), nullptr, b3, nullptr, 0, 0, 0);
	KT_ASSERT_NOT_NULL(bss);
	KT_EXPECT_EQ(bss->channel->center_freq, 5180);
	KT_EXPECT_EQ(reinterpret_cast<const mwifiex_bss_priv *>(bss->priv)->band, BAND_A);
	cfg80211_put_bss(c.w(), bss);
}

KTEST(mwifiex_scan_cmd, a_scan_of_the_configuration_core_is_reported_done)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	const u8 b1[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0, 1, 1 };
	mwsim::add_bss(c.m, b1, "one", 1, -40);
	wiphy *w = c.w();
	cfg80211_rdev *rdev = wiphy_to_dev(w);
	int n = 0;
	for (int b = 0; b < IEEE80211_NUM_BANDS; b++)
		if (w->bands[b])
			for (int i = 0; i < w->bands[b]->n_channels; i++)
				n += !(w->bands[b]->channels[i].flags & IEEE80211_CHAN_DISABLED);
	auto *req = static_cast<scan_request *>(
		kmalloc(sizeof(scan_request) + sizeof(ieee80211_channel *) * n, GFP_KERNEL | __GFP_ZERO));
	int k = 0;
	for (int b = 0; b < IEEE80211_NUM_BANDS; b++)
		if (w->bands[b])
			for (int i = 0; i < w->bands[b]->n_channels; i++)
				if (!(w->bands[b]->channels[i].flags & IEEE80211_CHAN_DISABLED))
					req->channels[k++] = &w->bands[b]->channels[i];
	req->n_channels = u32(n);
	req->wdev = c.dev()->ieee80211_ptr;
	req->wiphy = w;
	req->scan_start = jiffies;
	u32 first = c.m->cmd_total;
	rtnl_lock();
	{
		guard<mutex_held> g(&rdev->sched_scan_mtx);
		rdev->scan_req = req;
		KT_EXPECT_EQ(mwifiex_cfg80211_ops.scan(w, req), 0);
		dev_hold(c.dev()); /* as vo80211 does: the report drops it */
	}
	rtnl_unlock();
	c.settle();
	flush_workqueue(cfg80211_wq);
	KT_EXPECT_NULL(rdev->scan_req);
	KT_EXPECT_NULL(c.sta()->scan_request);
	KT_EXPECT_NULL(c.sta()->user_scan_cfg);
	KT_EXPECT_FALSE(c.m->adapter->scan_processing);
	const mwsim::cmd_rec *cmds[40];
	KT_EXPECT_GT(mwchip::scan_cmds(c.m, first, cmds, 40), 6);
	cfg80211_bss *bss = cfg80211_get_bss(w, nullptr, b1, nullptr, 0, 0, 0);
	KT_EXPECT_NOT_NULL(bss);
	if (bss)
		cfg80211_put_bss(w, bss);
}

namespace {

/* A scan response written by hand: descriptions, then TLVs. */
struct scan_resp {
	u8 b[MWIFIEX_SIZE_OF_CMD_BUFFER];
	unsigned n = 8 + 3;
	u8 sets = 0;
	scan_resp() { reset(); }
	/* Empty again, in place: the board's kernel stack has no room for a second one. */
	void reset()
	{
		memset(b, 0, sizeof(b));
		n = 8 + 3;
		sets = 0;
		descs_closed = false;
	}
	/* One description: beacon size, BSSID, RSSI, time stamp, beacon period, capability, elements. */
	scan_resp &desc(u8 last, const u8 *ies, unsigned ies_len, int size_delta = 0)
	{
		u8 *d = b + n;
		mw_put_le16(d, u16(19 + ies_len + size_delta));
		const u8 bssid[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0, 9, last };
		memcpy(d + 2, bssid, ETH_ALEN);
		d[8] = 50;
		mw_put_le16(d + 17, 100);
		mw_put_le16(d + 19, WLAN_CAPABILITY_ESS);
		memcpy(d + 21, ies, ies_len);
		n += 2 + 19 + ies_len;
		sets++;
		return *this;
	}
	scan_resp &tlv(u16 type, const void *v, u16 len)
	{
		if (!descs_closed) {
			mw_put_le16(b + 8, u16(n - 11));
			descs_closed = true;
		}
		mw_put_le16(b + n, type);
		mw_put_le16(b + n + 2, len);
		memcpy(b + n + 4, v, len);
		n += 4 + len;
		return *this;
	}
	host_cmd *done(int sets_claimed = -1)
	{
		if (!descs_closed)
			mw_put_le16(b + 8, u16(n - 11));
		b[10] = u8(sets_claimed >= 0 ? sets_claimed : sets);
		mw_put_le16(b, MW_CMD_802_11_SCAN | MW_CMD_RESP_BIT);
		mw_put_le16(b + 2, u16(n));
		return reinterpret_cast<host_cmd *>(b);
	}
	bool descs_closed = false;
};

bool listed(wiphy *w, u8 last)
{
	const u8 bssid[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0, 9, last };
	cfg80211_bss *bss = cfg80211_get_bss(w, nullptr, bssid, nullptr, 0, 0, 0);
	if (bss)
		cfg80211_put_bss(w, bss);
	return bss;
}

} // namespace

KTEST(mwifiex_scan_cmd, hostile_scan_responses_are_read_within_their_bytes)
{
	mwchip::chip c;
	KT_ASSERT_EQ(c.err, 0);
	mwifiex_private *priv = c.sta();
	static const u8 ch1[] = { WLAN_EID_SSID, 1, 'a', WLAN_EID_DS_PARAMS, 1, 1 };
	static const u8 ch36[] = { WLAN_EID_SSID, 1, 'b', WLAN_EID_DS_PARAMS, 1, 36 };
	static const u8 no_ds[] = { WLAN_EID_SSID, 1, 'c' };
	static const u8 past[] = { WLAN_EID_SSID, 9, 'd', WLAN_EID_DS_PARAMS, 1, 1 };
	static scan_resp r;

	/* 65 descriptions: refused whole. */
	r.reset();
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_ret_802_11_scan(priv, r.desc(1, ch1, sizeof(ch1)).done(65)), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "SCAN_RESP: too many AP returned (65)\n"));
	KT_EXPECT_FALSE(listed(c.w(), 1));

	/* No DS element: not reported; channel 36 without the band TLV: looked up as G, dropped;
	 * a 15-byte description skipped and the next one read. */
	r.reset();
	mark = ring_mark();
	r.desc(2, no_ds, sizeof(no_ds)).desc(3, ch36, sizeof(ch36));
	{
		u8 *d = r.b + r.n;
		mw_put_le16(d, 15);
		r.n += 2 + 15;
		r.sets++;
	}
	r.desc(4, ch1, sizeof(ch1));
	KT_EXPECT_EQ(mwifiex_ret_802_11_scan(priv, r.done()), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "InterpretIE: not enough bytes left\n"));
	KT_EXPECT_FALSE(listed(c.w(), 2));
	KT_EXPECT_FALSE(listed(c.w(), 3));
	KT_EXPECT_TRUE(listed(c.w(), 4));

	/* A TSF TLV with one entry for two descriptions, a band TLV with none: nothing read past them. */
	r.reset();
	const u8 tsf[8] = { 8, 7, 6, 5, 4, 3, 2, 1 };
	r.desc(5, ch1, sizeof(ch1)).desc(6, ch36, sizeof(ch36)).tlv(MW_TLV_TSFTIMESTAMP, tsf, 8).tlv(0x012a, nullptr, 0);
	KT_EXPECT_EQ(mwifiex_ret_802_11_scan(priv, r.done()), 0);
	const u8 b5[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0, 9, 5 };
	cfg80211_bss *bss = cfg80211_get_bss(c.w(), nullptr, b5, nullptr, 0, 0, 0);
	KT_ASSERT_NOT_NULL(bss);
	KT_EXPECT_EQ(reinterpret_cast<const mwifiex_bss_priv *>(bss->priv)->fw_tsf, 0x0102030405060708ull);
	cfg80211_put_bss(c.w(), bss);
	KT_EXPECT_FALSE(listed(c.w(), 6));

	/* An element running past its description ends the response; a description larger than the rest is refused. */
	r.reset();
	mark = ring_mark();
	r.desc(7, past, sizeof(past)).desc(8, ch1, sizeof(ch1));
	KT_EXPECT_EQ(mwifiex_ret_802_11_scan(priv, r.done()), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "mwifiex_ret_802_11_scan: bytes left < IE length\n"));
	KT_EXPECT_FALSE(listed(c.w(), 7));
	KT_EXPECT_FALSE(listed(c.w(), 8));
	/* The walk for the channel stops at the DS element: one running past the description behind it is not
	 * examined there, the description is reported and the next one read; of two DS elements the first counts. */
	static const u8 ds_then_past[] = { WLAN_EID_DS_PARAMS, 1, 1, WLAN_EID_SSID, 9, 'e' };
	static const u8 two_ds[] = { WLAN_EID_DS_PARAMS, 1, 1, WLAN_EID_DS_PARAMS, 1, 36 };
	r.reset();
	mark = ring_mark();
	r.desc(10, ds_then_past, sizeof(ds_then_past)).desc(11, two_ds, sizeof(two_ds)).desc(12, ch1, sizeof(ch1));
	KT_EXPECT_EQ(mwifiex_ret_802_11_scan(priv, r.done()), 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "mwifiex_ret_802_11_scan: bytes left < IE length\n"));
	KT_EXPECT_TRUE(listed(c.w(), 10));
	KT_EXPECT_TRUE(listed(c.w(), 11));
	KT_EXPECT_TRUE(listed(c.w(), 12));
	r.reset();
	KT_EXPECT_EQ(mwifiex_ret_802_11_scan(priv, r.desc(9, ch1, sizeof(ch1), 40).done()), -1);
	KT_EXPECT_FALSE(listed(c.w(), 9));
	KT_EXPECT_FALSE(c.m->adapter->scan_processing);
}
