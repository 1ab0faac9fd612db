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
	static mwifiex_user_scan user;
	static cfg80211_ssid ssid;
	memset(&user, 0, sizeof(user));
	memset(&ssid, 0, sizeof(ssid));
	ssid.ssid_len = 1;
	ssid.ssid[0] = 'x';
	user.ssid_list = &ssid;
	user.num_ssids = 1;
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
	c.sta()->adapter->scan_wait_q_woken = false;
	KT_EXPECT_EQ(mwifiex_scan_networks(c.sta(), &user), 0);
	c.settle();
	KT_ASSERT_EQ(mwchip::scan_cmds(c.m, first, cmds, 4), 1);
	u8 ch[64];
	u16 times[64];
	KT_EXPECT_EQ(mwchip::scan_channels(cmds[0], ch, times), 14);
	KT_EXPECT_EQ(times[13], 110);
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
