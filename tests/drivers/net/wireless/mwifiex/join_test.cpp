/*
 * Association and ad-hoc cells where they decide without the firmware:
 * the association response's status mapping, a cell already joined, the
 * country element of a BSS bounded by the domain record, leaving when
 * nothing is joined, and the rates an association offers.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/drivers/net/wireless/mwifiex/cfg_rig.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

/* An associate response: header, capability, status, association id. */
struct assoc_resp {
	u8 b[64];
	assoc_resp(u16 cap, u16 status)
	{
		memset(b, 0, sizeof(b));
		mw_put_le16(b, MW_CMD_802_11_ASSOCIATE | MW_CMD_RESP_BIT);
		mw_put_le16(b + 2, 8 + 6);
		mw_put_le16(b + 8, cap);
		mw_put_le16(b + 10, status);
		mw_put_le16(b + 12, 0xc001);
	}
	host_cmd *cmd() { return reinterpret_cast<host_cmd *>(b); }
};

/* A BSS entry of the configuration core's list, referenced. */
cfg80211_bss *inform(wiphy *w, const u8 *bssid, u16 cap, const mwcfgt::ies &e)
{
	ieee80211_channel *ch = &w->bands[IEEE80211_BAND_2GHZ]->channels[5];
	return cfg80211_inform_bss(w, ch, bssid, 0, cap, 100, e.b, size_t(e.n), -4000, GFP_KERNEL);
}

} // namespace

KTEST(mwifiex_join, association_refusals_become_802_11_status_codes)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	struct row {
		u16 cap, status;
		int ret;
	} rows[] = {
		{ 0xfffc, 2, 16 }, /* the AP never answered the authentication */
		{ 0xfffc, 5, 1 },
		{ 0x0431, 13, 13 },
		{ 0x0431, 17, 17 },
	};
	for (row &c : rows) {
		assoc_resp r(c.cap, c.status);
		u32 failures = rig.adapter->dbg.num_cmd_assoc_failure;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(mwifiex_ret_802_11_associate(priv, r.cmd()), c.ret);
		KT_EXPECT_EQ(rig.adapter->dbg.num_cmd_assoc_failure, failures + 1);
		KT_EXPECT_FALSE(priv->media_connected);
		KT_EXPECT_EQ(priv->assoc_rsp_size, 6u);
		KT_EXPECT_TRUE(ring_logged_since(mark, "ASSOC_RESP: failed, status code="));
	}
}

KTEST(mwifiex_join, joining_the_cell_already_joined_sends_nothing)
{
	mwcfgt::registered r;
	KT_ASSERT_EQ(r.err, 0);
	mwifiex_private *priv = r.rig.priv[0];
	mwcfgt::iface i(priv, r.w(), VO80211_IFTYPE_ADHOC);
	static mwcfgt::ies e;
	e.n = 0;
	e.add(WLAN_EID_SSID, "cell", 4);
	const u8 bssid[ETH_ALEN] = { 0x02, 0x11, 0, 0, 0, 9 };
	memcpy(priv->curr_bss_params.bss_descriptor.ssid.ssid, "cell", 4);
	priv->curr_bss_params.bss_descriptor.ssid.ssid_len = 4;

	cfg80211_bss *bss = inform(r.w(), bssid, WLAN_CAPABILITY_IBSS, e);
	KT_ASSERT_NOT_NULL(bss);
	cfg80211_ssid ssid = {};
	memcpy(ssid.ssid, "cell", 4);
	ssid.ssid_len = 4;
	/* Every command is refused by the removed card: 0 means none was tried. */
	KT_EXPECT_EQ(mwifiex_bss_start(priv, bss, &ssid), 0);
	KT_EXPECT_EQ(mwifiex_deauthenticate(priv, nullptr), 0);
	/* Bus drivers leave the network before they remove the card. */
	static const offered_symbol calls[] = { OFFERED(mwifiex_deauthenticate) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(mwifiex_join, a_country_element_fills_at_most_the_domain_record)
{
	mwcfgt::registered r;
	KT_ASSERT_EQ(r.err, 0);
	mwifiex_private *priv = r.rig.priv[0];
	mwcfgt::iface i(priv, r.w(), VO80211_IFTYPE_STATION);
	mwifiex_adapter *a = r.rig.adapter;
	memcpy(a->country_code, "XY ", 3);

	static mwcfgt::ies e;
	u8 country[255];
	country[0] = 'D';
	country[1] = 'E';
	country[2] = ' ';
	for (int t = 0; t < 84; t++) {
		country[3 + 3 * t] = u8(1 + t);
		country[4 + 3 * t] = 1;
		country[5 + 3 * t] = 20;
	}
	e.n = 0;
	e.add(WLAN_EID_SSID, "far", 3).add(WLAN_EID_COUNTRY, country, 255);
	const u8 bssid[ETH_ALEN] = { 0x02, 0x11, 0, 0, 0, 10 };
	cfg80211_bss *bss = inform(r.w(), bssid, WLAN_CAPABILITY_ESS, e);
	KT_ASSERT_NOT_NULL(bss);
	cfg80211_ssid ssid = {};
	ssid.ssid_len = 3;
	memcpy(ssid.ssid, "far", 3);
	mwifiex_bss_start(priv, bss, &ssid);

	KT_EXPECT_MEMEQ(a->domain_reg.country_code, "DE ", 3);
	KT_EXPECT_EQ(a->domain_reg.no_of_triplet, 83);
	KT_EXPECT_EQ(a->domain_reg.triplet[82].first_channel, 83);
	KT_EXPECT_MEMEQ(a->country_code, "XY ", 3);
}

KTEST(mwifiex_join, the_rates_offered_are_the_common_ones_and_hold_a_fixed_rate)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	static mwifiex_bss_desc bss;
	static u8 cmd[MWIFIEX_SIZE_OF_CMD_BUFFER];
	const u8 bss_rates[5] = { 0x82, 0x84, 0x8b, 0x96, 0x0c }; /* 802.11b, basic, and 6 Mb/s */
	const u8 common[4] = { 0x82, 0x84, 0x8b, 0x96 };
	struct row {
		bool automatic;
		u32 fixed;
		int ret;
	} rows[] = {
		{ true, 0, 0 },
		{ false, 22, 0 },   /* 11 Mb/s: the BSS has it */
		{ false, 108, -1 }, /* 54 Mb/s: it does not */
	};
	for (const row &r : rows) {
		memset(&bss, 0, sizeof(bss));
		memcpy(bss.supported_rates, bss_rates, sizeof(bss_rates));
		bss.bss_mode = VO80211_IFTYPE_STATION;
		memset(cmd, 0, sizeof(cmd));
		/* The interface's active rates are those of its link: 1, 2, 5.5 and 11 Mb/s. */
		priv->media_connected = true;
		memset(priv->curr_bss_params.data_rates, 0, sizeof(priv->curr_bss_params.data_rates));
		memcpy(priv->curr_bss_params.data_rates, "\x02\x04\x0b\x16", 4);
		priv->curr_bss_params.num_of_rates = 4;
		priv->is_data_rate_auto = r.automatic;
		priv->data_rate = r.fixed;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(mwifiex_cmd_802_11_associate(priv, reinterpret_cast<host_cmd *>(cmd), &bss), r.ret);
		if (r.ret) {
			KT_EXPECT_TRUE(ring_logged_since(mark, "previously set fixed data rate 0x6c is not compatible with the network\n"));
			KT_EXPECT_TRUE(ring_logged_since(mark, "mwifiex_setup_rates_from_bssdesc: cannot get common rates\n"));
			continue;
		}
		/* SSID (empty), DS channel and SS parameter TLVs come first, then the rates. */
		const u8 *t = cmd + 8 + 13 + 4 + 5 + 10;
		KT_EXPECT_EQ(mw_get_le16(t), MW_TLV_RATES);
		KT_EXPECT_EQ(mw_get_le16(t + 2), 4);
		KT_EXPECT_MEMEQ(t + 4, common, 4);
		KT_EXPECT_EQ(priv->curr_bss_params.num_of_rates, 4u);
		KT_EXPECT_MEMEQ(priv->curr_bss_params.data_rates, common, 4);
	}
	priv->media_connected = false;
}
