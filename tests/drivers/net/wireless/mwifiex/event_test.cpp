/*
 * mwifiex events (station and micro-AP), the micro-AP's BSS configuration
 * TLVs, and the rate, channel and region tables. Event bodies are the
 * firmware's: the association event's frame length is tried beyond the
 * bytes the bus delivered.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/net/wireless/mwifiex/chip_fixture.h"
#include "tests/ktest/log_text.h"

using mwt::chip;
using mwt::cmdbuf;
using mwt::le16;

namespace {

constexpr u8 STA1[6] = { 0x02, 0x00, 0x00, 0x00, 0x00, 0x11 };
constexpr u8 STA2[6] = { 0x02, 0x00, 0x00, 0x00, 0x00, 0x22 };

mwifiex_private *as_uap(chip &c)
{
	mwifiex_private *u = c.p(1);
	u->bss_type = MWIFIEX_BSS_TYPE_UAP;
	u->bss_role = MWIFIEX_BSS_ROLE_UAP;
	u->bss_num = 0;
	return u;
}

int count_stations(mwifiex_private *p)
{
	int n = 0;
	mwifiex_sta_node *s;
	list_for_each_entry(s, &p->sta_list, list)
		n++;
	return n;
}

/* Runs the micro-AP handler on a body of body_len bytes, as the bus would hand it over. */
int uap_event_raw(mwifiex_private *p, u16 id, const u8 *body, unsigned body_len, unsigned buffer_fill)
{
	mwifiex_adapter *a = p->adapter;
	skbuff *skb = alloc_skb(4 + body_len, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	memset(skb_put(skb, 4 + body_len), 0, 4 + body_len);
	memcpy(skb->data + 4, body, body_len);
	/* What lies in the adapter's event body past the delivered bytes is stale. */
	memcpy(a->event_body, body, buffer_fill);
	a->event_cause = id;
	a->event_skb = skb;
	int ret = mwifiex_process_uap_event(p);
	a->event_skb = nullptr;
	kfree_skb(skb);
	return ret;
}

/* TLV types of a system-configuration command, in order. */
int tlv_types(const cmdbuf &b, u16 *types, int max)
{
	int n = 0;
	for (unsigned pos = 10; pos + 4 <= b.size() && n < max;) {
		types[n++] = le16(b.b + pos);
		pos += 4 + le16(b.b + pos + 2);
	}
	return n;
}
bool has_tlv(const cmdbuf &b, u16 t, const u8 **val = nullptr)
{
	for (unsigned pos = 10; pos + 4 <= b.size();) {
		if (le16(b.b + pos) == t) {
			if (val)
				*val = b.b + pos + 4;
			return true;
		}
		pos += 4 + le16(b.b + pos + 2);
	}
	return false;
}

} // namespace

KTEST(mwifiex_event, station_associations_and_departures)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_private *u = as_uap(c);
	u->ap_11n_enabled = 1;
	u->aggr_prio_tbl[5].ampdu_user = 4;
	/* HT capabilities with bit 11 (7935-byte A-MSDU): 802.11n, 8192. */
	static const u8 ht[] = { WLAN_EID_HT_CAPABILITY, 26, 0x00, 0x08 };
	u8 ies[28] = {};
	memcpy(ies, ht, sizeof(ht));
	mwsim::sta_join(c.m, STA1, ies, sizeof(ies));
	c.settle();
	mwifiex_sta_node *n = mwifiex_get_sta_entry(u, STA1);
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_EQ(n->is_11n_enabled, 1);
	KT_EXPECT_EQ(n->max_amsdu, 8192);
	KT_EXPECT_EQ(n->ampdu_sta[5], 4);
	KT_EXPECT_EQ(n->rx_seq[0], 0xffff);
	/* The same station again reuses its node; without HT capabilities it is not 802.11n. */
	u8 plain[4] = { WLAN_EID_SSID, 2, 'a', 'b' };
	mwsim::sta_join(c.m, STA1, plain, sizeof(plain));
	mwsim::sta_join(c.m, STA2, plain, sizeof(plain));
	c.settle();
	KT_EXPECT_EQ(count_stations(u), 2);
	KT_EXPECT_EQ(mwifiex_get_sta_entry(u, STA1), n);
	KT_EXPECT_EQ(n->is_11n_enabled, 0);
	KT_EXPECT_EQ(n->ampdu_sta[5], BA_STREAM_NOT_ALLOWED);
	/* Leaving removes only its own node. */
	mwsim::sta_leave(c.m, STA1);
	c.settle();
	KT_EXPECT_NULL(mwifiex_get_sta_entry(u, STA1));
	KT_EXPECT_NOT_NULL(mwifiex_get_sta_entry(u, STA2));
	/* BSS idle frees every node. */
	mwsim::event(c.m, MW_EVT_UAP_BSS_IDLE, 0, MWIFIEX_BSS_TYPE_UAP, nullptr, 0);
	c.settle();
	KT_EXPECT_EQ(count_stations(u), 0);
	KT_EXPECT_NULL(mwifiex_get_sta_entry(u, nullptr));
}

/* The association frame's length is the firmware's: the IEs end with the delivered body. */
KTEST(mwifiex_event, association_frame_longer_than_the_event)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_private *u = as_uap(c);
	u->ap_11n_enabled = 1;
	static u8 body[MAX_EVENT_SIZE];
	struct {
		u16 claimed;     /* the TLV's frame length */
		unsigned sent;   /* body bytes delivered */
		u8 want_11n;
	} rows[] = {
		{ 600, 40, 0 },  /* an HT element beyond the 40 delivered bytes is not seen */
		{ 10, 200, 0 },  /* a frame shorter than its fixed part: no IEs */
		{ 0xffff, 200, 1 },
		{ 60, 200, 1 },
	};
	for (auto &r : rows) {
		memset(body, 0, sizeof(body));
		memcpy(body + 2, STA1, 6);
		body[8] = 0x68;
		body[9] = 0x01;
		body[10] = u8(r.claimed);
		body[11] = u8(r.claimed >> 8);
		/* Frame at 12: association request; IEs at 12 + 28 = 40: HT capabilities. */
		body[40] = WLAN_EID_HT_CAPABILITY;
		body[41] = 26;
		mwifiex_del_all_sta_list(u);
		KT_EXPECT_EQ(uap_event_raw(u, MW_EVT_UAP_STA_ASSOC, body, r.sent, 200), 0);
		mwifiex_sta_node *n = mwifiex_get_sta_entry(u, STA1);
		KT_ASSERT_NOT_NULL(n);
		KT_EXPECT_EQ(n->is_11n_enabled, r.want_11n);
	}
	/* Without the frame TLV the station's 802.11n flag stays as it was. */
	mwifiex_sta_node *kept = mwifiex_get_sta_entry(u, STA1);
	KT_ASSERT_NOT_NULL(kept);
	kept->is_11n_enabled = 1;
	memset(body, 0, sizeof(body));
	memcpy(body + 2, STA1, 6);
	KT_EXPECT_EQ(uap_event_raw(u, MW_EVT_UAP_STA_ASSOC, body, 8, 200), 0);
	KT_EXPECT_EQ(mwifiex_get_sta_entry(u, STA1), kept);
	KT_EXPECT_EQ(kept->is_11n_enabled, 1);
	KT_EXPECT_EQ(kept->ampdu_sta[0], u->aggr_prio_tbl[0].ampdu_user);
	/* A body too short for the address does nothing. */
	mwifiex_del_all_sta_list(u);
	KT_EXPECT_EQ(uap_event_raw(u, MW_EVT_UAP_STA_ASSOC, body, 5, 200), 0);
	KT_EXPECT_EQ(count_stations(u), 0);
}

KTEST(mwifiex_event, station_link_events)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_private *p = c.p(0);
	mwifiex_adapter *a = c.a();
	u32 deauths = a->dbg.num_event_deauth;
	u8 reason[2] = { 7, 0 };
	mwsim::event(c.m, MW_EVT_DEAUTHENTICATED, 0, 0, reason, 2);
	c.settle();
	KT_EXPECT_EQ(a->dbg.num_event_deauth, deauths + 1);
	KT_EXPECT_EQ(p->media_connected, 0);
	/* Connected: link lost resets the connection and keeps the old BSS as the previous one. */
	static const u8 ap[6] = { 0x02, 0x51, 0, 0, 0, 9 };
	p->media_connected = 1;
	p->bss_mode = VO80211_IFTYPE_STATION;
	memcpy(p->curr_bss_params.bss_descriptor.mac_address, ap, 6);
	memcpy(p->cfg_bssid, ap, 6);
	p->sec_info.wpa2_enabled = 1;
	p->is_data_rate_auto = 0;
	a->tx_lock_flag = 1;
	mwsim::event(c.m, MW_EVT_LINK_LOST, 0, 0, reason, 2);
	c.settle();
	KT_EXPECT_EQ(p->media_connected, 0);
	KT_EXPECT_MEMEQ(p->prev_bssid, ap, 6);
	static const u8 zero[6] = {};
	KT_EXPECT_MEMEQ(p->cfg_bssid, zero, 6);
	KT_EXPECT_EQ(p->sec_info.wpa2_enabled, 0);
	KT_EXPECT_EQ(p->is_data_rate_auto, 1);
	KT_EXPECT_EQ(a->tx_lock_flag, 0);
	/* The transmit buffer size event can only lower the size. */
	u8 size[2] = { 0x00, 0x08 };
	mwsim::event(c.m, MW_EVT_AMSDU_AGGR_CTRL, 0, 0, size, 2);
	c.settle();
	KT_EXPECT_EQ(a->tx_buf_size, 2048);
	u8 big[2] = { 0x00, 0x40 };
	mwsim::event(c.m, MW_EVT_AMSDU_AGGR_CTRL, 0, 0, big, 2);
	c.settle();
	KT_EXPECT_EQ(a->tx_buf_size, a->curr_tx_buf_size);
	/* A cut-short event body is not read past: no size, no change. */
	a->tx_buf_size = 1024;
	c.m->sw.event_cut = 1;
	mwsim::event(c.m, MW_EVT_AMSDU_AGGR_CTRL, 0, 0, size, 2);
	c.settle();
	KT_EXPECT_EQ(a->tx_buf_size, 1024);
	/* RSSI low: an RSSI query goes out; its answer re-arms both thresholds. */
	p->cqm_rssi_thold = -70;
	p->cqm_rssi_hyst = 3;
	u32 before = c.m->cmd_total;
	mwsim::event(c.m, MW_EVT_RSSI_LOW, 0, 0, nullptr, 0);
	c.settle();
	KT_EXPECT_GE(c.m->cmd_total, before + 1);
	const mwsim::cmd_rec *q = mwsim::last_cmd(c.m, MW_CMD_RSSI_INFO);
	KT_EXPECT_NOT_NULL(q);
	KT_EXPECT_EQ(p->subsc_evt_rssi_state, RSSI_STATE_NONE);
	/* Beacon average -45 (the model's): low |-45 - 3| = 48, high |-70| = 70, both reported every time. */
	const u8 *sub = c.last(MW_CMD_802_11_SUBSCRIBE_EVENT);
	KT_ASSERT_NOT_NULL(sub);
	static const u8 want[] = { 2, 0, 0x11, 0, 0x04, 0x01, 2, 0, 48, 1, 0x16, 0x01, 2, 0, 70, 1 };
	KT_EXPECT_MEMEQ(sub + 8, want, sizeof(want));
}

/* The micro-AP's BSS configuration TLVs from the record. */
KTEST(mwifiex_event, uap_bss_configuration_tlvs)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_private *u = as_uap(c);
	static mwifiex_uap_bss_param cfg;
	memset(&cfg, 0, sizeof(cfg));
	mwifiex_set_sys_config_invalid_data(&cfg);
	cfg.wmm_info.qos_info = 0xff;
	cmdbuf b;
	KT_ASSERT_EQ(mwifiex_uap_prepare_cmd(u, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, UAP_BSS_PARAMS_I, &cfg, b.cmd()), 0);
	u16 types[32];
	KT_EXPECT_EQ(tlv_types(b, types, 32), 0);
	KT_EXPECT_EQ(b.size(), 10);
	/* Channel 36 on band 0 is not sent; 14 is. */
	cfg.channel = 36;
	cmdbuf b1;
	mwifiex_uap_prepare_cmd(u, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, UAP_BSS_PARAMS_I, &cfg, b1.cmd());
	KT_EXPECT_FALSE(has_tlv(b1, MW_TLV_UAP_CHAN_BAND_CONFIG));
	cfg.channel = 14;
	cmdbuf b2;
	mwifiex_uap_prepare_cmd(u, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, UAP_BSS_PARAMS_I, &cfg, b2.cmd());
	const u8 *v = nullptr;
	KT_ASSERT_TRUE(has_tlv(b2, MW_TLV_UAP_CHAN_BAND_CONFIG, &v));
	KT_EXPECT_EQ(v[0], 0);
	KT_EXPECT_EQ(v[1], 14);
	/* Bounds: beacon period 50-4000, DTIM 1-100, RTS to 2347, fragmentation 256-2346, retry to 14. */
	struct {
		u16 bcn, rts, frag;
		u8 dtim, retry;
		bool sent;
	} rows[] = { { 50, 2347, 256, 1, 14, true }, { 4000, 0, 2346, 100, 0, true }, { 49, 2348, 255, 0, 15, false },
		     { 4001, 0x7fff, 2347, 101, 0x7f, false } };
	for (auto &r : rows) {
		cfg.beacon_period = r.bcn;
		cfg.rts_threshold = r.rts;
		cfg.frag_threshold = r.frag;
		cfg.dtim_period = r.dtim;
		cfg.retry_limit = r.retry;
		cmdbuf bb;
		mwifiex_uap_prepare_cmd(u, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, UAP_BSS_PARAMS_I, &cfg, bb.cmd());
		KT_EXPECT_EQ(has_tlv(bb, MW_TLV_UAP_BEACON_PERIOD), r.sent);
		KT_EXPECT_EQ(has_tlv(bb, MW_TLV_UAP_RTS_THRESHOLD), r.sent);
		KT_EXPECT_EQ(has_tlv(bb, MW_TLV_UAP_FRAG_THRESHOLD), r.sent);
		KT_EXPECT_EQ(has_tlv(bb, MW_TLV_UAP_DTIM_PERIOD), r.sent);
		KT_EXPECT_EQ(has_tlv(bb, MW_TLV_UAP_RETRY_LIMIT), r.sent);
	}
	/* WPA2-PSK with CCMP. */
	ap_settings s = {};
	s.privacy = true;
	s.auth_type = VO80211_AUTHTYPE_OPEN_SYSTEM;
	s.crypto.wpa_versions = 2;
	s.crypto.n_akm_suites = 1;
	s.crypto.akm_suites[0] = WLAN_AKM_SUITE_PSK;
	s.crypto.n_ciphers_pairwise = 1;
	s.crypto.ciphers_pairwise[0] = WLAN_CIPHER_SUITE_CCMP;
	s.crypto.cipher_group = WLAN_CIPHER_SUITE_CCMP;
	memset(&cfg, 0, sizeof(cfg));
	mwifiex_set_sys_config_invalid_data(&cfg);
	KT_EXPECT_EQ(mwifiex_set_secure_params(u, &cfg, &s), 0);
	memcpy(cfg.wpa_cfg.passphrase, "passphrase", 10);
	cfg.wpa_cfg.length = 10;
	cmdbuf b3;
	mwifiex_uap_prepare_cmd(u, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, UAP_BSS_PARAMS_I, &cfg, b3.cmd());
	static const u8 akmp[] = { 2, 0, 3, 0 }, pwk[] = { 0x20, 0, 0x08, 0 }, gwk[] = { 0x08, 0 }, proto[] = { 0x20, 0 };
	KT_ASSERT_TRUE(has_tlv(b3, MW_TLV_UAP_AKMP, &v));
	KT_EXPECT_MEMEQ(v, akmp, 4);
	KT_ASSERT_TRUE(has_tlv(b3, MW_TLV_PWK_CIPHER, &v));
	KT_EXPECT_MEMEQ(v, pwk, 4);
	KT_ASSERT_TRUE(has_tlv(b3, MW_TLV_GWK_CIPHER, &v));
	KT_EXPECT_MEMEQ(v, gwk, 2);
	KT_ASSERT_TRUE(has_tlv(b3, MW_TLV_UAP_ENCRY_PROTOCOL, &v));
	KT_EXPECT_MEMEQ(v, proto, 2);
	KT_ASSERT_TRUE(has_tlv(b3, MW_TLV_UAP_WPA_PASSPHRASE, &v));
	KT_EXPECT_MEMEQ(v, "passphrase", 10);
	KT_ASSERT_TRUE(has_tlv(b3, MW_TLV_AUTH_TYPE, &v));
	KT_EXPECT_EQ(v[0], 0);
	/* Custom IEs: the list as one TLV; a list longer than the slot is refused. */
	static mwifiex_ie_list list;
	memset(&list, 0, sizeof(list));
	list.len = 16;
	cmdbuf b4;
	KT_EXPECT_EQ(mwifiex_uap_prepare_cmd(u, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, UAP_CUSTOM_IE_I, &list, b4.cmd()), 0);
	KT_EXPECT_EQ(b4.size(), 14 + 16);
	KT_EXPECT_EQ(le16(b4.b + 10), MW_TLV_MGMT_IE);
	list.len = 3000;
	cmdbuf b5;
	KT_EXPECT_EQ(mwifiex_uap_prepare_cmd(u, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, UAP_CUSTOM_IE_I, &list, b5.cmd()), -1);
	cmdbuf b6;
	KT_EXPECT_EQ(mwifiex_uap_prepare_cmd(u, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, 7, &list, b6.cmd()), -1);
}

/* Rates, HT and WMM from the beacon user space gave; short elements are not copied past their end. */
KTEST(mwifiex_event, uap_settings_from_the_beacon)
{
	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_private *u = as_uap(c);
	static u8 head[36 + 10], tail[64];
	memset(head, 0, sizeof(head));
	head[36] = WLAN_EID_SUPP_RATES;
	head[37] = 8;
	for (int i = 0; i < 8; i++)
		head[38 + i] = u8(0x80 | (i + 1));
	memset(tail, 0, sizeof(tail));
	tail[0] = WLAN_EID_EXT_SUPP_RATES;
	tail[1] = 8;
	for (int i = 0; i < 8; i++)
		tail[2 + i] = u8(0x10 + i);
	/* An HT element of 10 bytes and a WMM information element of 7: both shorter than the copies. */
	u8 *e = tail + 10;
	e[0] = WLAN_EID_HT_CAPABILITY;
	e[1] = 10;
	memset(e + 2, 0x77, 10);
	e += 12;
	static const u8 wmm_info[] = { WLAN_EID_VENDOR_SPECIFIC, 7, 0x00, 0x50, 0xf2, 0x02, 0x00, 0x01, 0x0f };
	memcpy(e, wmm_info, sizeof(wmm_info));
	ap_settings s = {};
	s.beacon.head = head;
	s.beacon.head_len = sizeof(head);
	s.beacon.tail = tail;
	s.beacon.tail_len = 12 + 10 + sizeof(wmm_info);
	static mwifiex_uap_bss_param cfg;
	memset(&cfg, 0, sizeof(cfg));
	mwifiex_set_uap_rates(&cfg, &s);
	static const u8 rates[14] = { 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15 };
	KT_EXPECT_MEMEQ(cfg.rates, rates, 14);
	u->ap_11n_enabled = 0;
	mwifiex_set_ht_params(u, &cfg, &s);
	KT_EXPECT_EQ(u->ap_11n_enabled, 0);
	KT_EXPECT_EQ(cfg.ht_cap.cap_info, 0x110c);
	KT_EXPECT_EQ(cfg.ht_cap.ampdu_params_info, 3);
	KT_EXPECT_EQ(cfg.ht_cap.mcs.rx_mask[0], 0);
	mwifiex_set_wmm_params(u, &cfg, &s);
	KT_EXPECT_EQ(u->wmm_enabled, 0);
	static const u8 dflt[8] = { 0x00, 0x50, 0xf2, 0x02, 0x01, 0x01, 0x00, 0x00 };
	KT_EXPECT_MEMEQ(&cfg.wmm_info, dflt, 8);
	/* Whole elements are copied. */
	static u8 tail2[2 + 26 + 2 + 24];
	tail2[0] = WLAN_EID_HT_CAPABILITY;
	tail2[1] = 26;
	memset(tail2 + 2, 0x5a, 26);
	tail2[28] = WLAN_EID_VENDOR_SPECIFIC;
	tail2[29] = 24;
	static const u8 wmm_param[] = { 0x00, 0x50, 0xf2, 0x02, 0x01, 0x01, 0x80 };
	memcpy(tail2 + 30, wmm_param, sizeof(wmm_param));
	s.beacon.tail = tail2;
	s.beacon.tail_len = sizeof(tail2);
	mwifiex_set_ht_params(u, &cfg, &s);
	KT_EXPECT_EQ(u->ap_11n_enabled, 1);
	KT_EXPECT_EQ(cfg.ht_cap.cap_info, 0x5a5a);
	mwifiex_set_wmm_params(u, &cfg, &s);
	KT_EXPECT_EQ(u->wmm_enabled, 1);
	KT_EXPECT_EQ(cfg.wmm_info.qos_info, 0x80);
	KT_EXPECT_EQ(cfg.qos_info, 0);
}

KTEST(mwifiex_event, rates_channels_and_regions)
{
	KT_EXPECT_STREQ(mwifiex_11d_code_2_region(0x31), "ES ");
	KT_EXPECT_STREQ(mwifiex_11d_code_2_region(0x41), "JP ");
	KT_EXPECT_NULL(mwifiex_11d_code_2_region(0x33));

	chip c;
	KT_ASSERT_TRUE(c.start());
	mwifiex_private *p = c.p(0);
	mwifiex_adapter *a = c.a();
	a->is_hw_11ac_capable = 0;
	a->hw_dev_mcs_support = 0x11;
	struct {
		u8 index, ht;
		u32 rate;
	} rows[] = {
		{ 32, 0x05, 13 }, { 32, 0x01, 12 }, { 7, 0x03, 270 }, { 7, 0x07, 300 }, { 7, 0x05, 144 },
		{ 7, 0x01, 130 }, { 8, 0x01, 2 },   { 11, 0x00, 96 }, { 40, 0x00, 2 },  { 4, 0x00, 0 },
	};
	for (auto &r : rows)
		KT_EXPECT_EQ(mwifiex_index_to_data_rate(p, r.index, r.ht), r.rate);
	a->hw_dev_mcs_support = 0x22;
	KT_EXPECT_EQ(mwifiex_index_to_data_rate(p, 13, 0x07), 480u);
	/* The 802.11ac layout: format, bandwidth and guard interval in the rate information. */
	a->is_hw_11ac_capable = 1;
	KT_EXPECT_EQ(mwifiex_index_to_data_rate(p, 0x19, 0x1a), 1734u); /* VHT, 80 MHz, short GI, 2 streams, MCS 9 */
	KT_EXPECT_EQ(mwifiex_index_to_data_rate(p, 0x0c, 0x1a), 867u);  /* MCS above 9 counts as 9 */
	KT_EXPECT_EQ(mwifiex_index_to_data_rate(p, 0x09, 0x02), 0u);    /* VHT 20 MHz MCS 9: none */
	KT_EXPECT_EQ(mwifiex_index_to_data_rate(p, 5, 0x05), 216u);     /* HT 40 MHz long GI */
	KT_EXPECT_EQ(mwifiex_index_to_data_rate(p, 5, 0x09), 2u);       /* HT at 80 MHz: none */
	KT_EXPECT_EQ(mwifiex_index_to_data_rate(p, 32, 0x11), 13u);
	a->is_hw_11ac_capable = 0;

	/* Rate sets by mode and bands. */
	u8 rates[16];
	p->bss_mode = VO80211_IFTYPE_STATION;
	a->config_bands = 0x09;
	KT_EXPECT_EQ(mwifiex_get_supported_rates(p, rates), 0u);
	a->config_bands = 0x03;
	KT_EXPECT_EQ(mwifiex_get_supported_rates(p, rates), 12u);
	KT_EXPECT_EQ(rates[3], 0x0c);
	p->bss_mode = VO80211_IFTYPE_ADHOC;
	a->adhoc_start_band = 0x04;
	KT_EXPECT_EQ(mwifiex_get_supported_rates(p, rates), 8u);
	KT_EXPECT_EQ(rates[0], 0x8c);
	p->media_connected = 1;
	p->curr_bss_params.num_of_rates = 20;
	memset(p->curr_bss_params.data_rates, 0x16, sizeof(p->curr_bss_params.data_rates));
	KT_EXPECT_EQ(mwifiex_get_active_data_rates(p, rates), 14u);
	p->curr_bss_params.data_rates[3] = 0;
	KT_EXPECT_EQ(mwifiex_get_active_data_rates(p, rates), 3u);
	p->media_connected = 0;

	/* Channel lookup in the device's bands: 255 takes the first enabled channel. */
	static ieee80211_channel chans[3];
	memset(chans, 0, sizeof(chans));
	chans[0] = { .band = IEEE80211_BAND_2GHZ, .center_freq = 2412, .hw_value = 1, .flags = IEEE80211_CHAN_DISABLED };
	chans[1] = { .band = IEEE80211_BAND_2GHZ, .center_freq = 2437, .hw_value = 6, .max_power = 20 };
	chans[2] = { .band = IEEE80211_BAND_2GHZ, .center_freq = 2462, .hw_value = 11, .max_power = 17 };
	static supported_band band;
	band.channels = chans;
	band.n_channels = 3;
	alignas(8) static u8 wbuf[sizeof(::wiphy)];
	memset(wbuf, 0, sizeof(wbuf));
	auto *w = reinterpret_cast<::wiphy *>(wbuf);
	w->bands[IEEE80211_BAND_2GHZ] = &band;
	::wiphy *saved = a->wiphy;
	a->wiphy = w;
	mwifiex_chan_freq_power *cfp = mwifiex_get_cfp(p, BAND_G, 255, 0);
	KT_ASSERT_NOT_NULL(cfp);
	KT_EXPECT_EQ(cfp->channel, 6);
	KT_EXPECT_EQ(cfp->freq, 2437u);
	cfp = mwifiex_get_cfp(p, BAND_G, 0, 2462);
	KT_ASSERT_NOT_NULL(cfp);
	KT_EXPECT_EQ(cfp->channel, 11);
	KT_EXPECT_EQ(cfp->max_tx_power, 17);
	u64 mark = ring_mark();
	KT_EXPECT_NULL(mwifiex_get_cfp(p, BAND_G, 1, 0)); /* disabled */
	KT_EXPECT_TRUE(ring_logged_since(mark, "mwifiex_get_cfp: cannot find cfp by band 2 & channel=1 freq=0\n"));
	KT_EXPECT_NULL(mwifiex_get_cfp(p, BAND_G, 0, 0));
	KT_EXPECT_NULL(mwifiex_get_cfp(p, BAND_A, 36, 0));
	KT_EXPECT_TRUE(ring_logged_since(mark, "mwifiex_get_cfp: cannot find cfp by band 4\n"));
	a->wiphy = saved;
}
