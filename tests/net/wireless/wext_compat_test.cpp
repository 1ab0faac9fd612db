/* The wireless-extensions handlers of core-driven devices, on a fake driver. */
#include <qarno/capability.h>
#include "tests/net/wireless/wext_cfg_fixture.h"

using namespace wcfgt;
using wextt::req;

KTEST(wext_compat, name_range_and_mode_describe_the_device)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	wext_request r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWNAME, &r), 0);
	KT_EXPECT_STREQ(r.u.name, "IEEE 802.11abgn");

	static wext_range range;
	memset(&range, 0xee, sizeof(range));
	r = s.point(&range, sizeof(range));
	KT_EXPECT_EQ(req(SIOCGIWRANGE, &r), 0);
	KT_EXPECT_EQ(r.u.data.length, 568u);
	KT_EXPECT_EQ(range.we_version_compiled, 22);
	KT_EXPECT_EQ(range.we_version_source, 21);
	KT_EXPECT_EQ(range.max_qual.qual, 70);
	KT_EXPECT_EQ(range.max_qual.level, (u8)-110);
	KT_EXPECT_EQ(range.max_qual.updated, 0x4b);
	KT_EXPECT_EQ(range.avg_qual.qual, 35);
	KT_EXPECT_EQ(range.avg_qual.level, 73);
	KT_EXPECT_EQ(range.num_encoding_sizes, 2);
	KT_EXPECT_EQ(range.encoding_size[0], 5);
	KT_EXPECT_EQ(range.encoding_size[1], 13);
	KT_EXPECT_EQ(range.enc_capa, 0xfu);
	KT_EXPECT_EQ(range.num_channels, 5u);
	KT_EXPECT_EQ(range.freq[3].i, 14);
	KT_EXPECT_EQ(range.freq[3].m, 2484);
	KT_EXPECT_EQ(range.freq[4].m, 5180);
	KT_EXPECT_EQ(range.freq[4].e, 6);
	KT_EXPECT_EQ(range.event_capa[0], 0x06200050u);
	KT_EXPECT_EQ(range.event_capa[1], 0x00000400u);
	KT_EXPECT_EQ(range.event_capa[2], 0u);
	KT_EXPECT_EQ(range.scan_capa, 1);
	KT_EXPECT_EQ(range.max_frag, 2346);
	KT_EXPECT_EQ(range.max_rts, 2347);
	KT_EXPECT_EQ(range.max_retry, 255);

	const struct {
		u32 set;
		int ret;
		u32 mode; /* read back */
	} modes[] = {
		{ IW_MODE_MONITOR, 0, IW_MODE_MONITOR }, { IW_MODE_REPEAT, 0, IW_MODE_REPEAT },
		{ IW_MODE_ADHOC, 0, IW_MODE_ADHOC },	 { IW_MODE_MASTER, -EINVAL, IW_MODE_ADHOC },
		{ IW_MODE_AUTO, -EINVAL, IW_MODE_ADHOC }, { IW_MODE_INFRA, 0, IW_MODE_INFRA },
	};
	for (auto &m : modes) {
		r = s.named();
		r.u.mode = m.set;
		KT_EXPECT_EQ(req(SIOCSIWMODE, &r), m.ret);
		r = s.named();
		KT_EXPECT_EQ(req(SIOCGIWMODE, &r), 0);
		KT_EXPECT_EQ(r.u.mode, m.mode);
	}
	int calls = rec.calls[C_IFACE];
	r = s.named();
	r.u.mode = IW_MODE_INFRA;
	KT_EXPECT_EQ(req(SIOCSIWMODE, &r), 0);
	KT_EXPECT_EQ(rec.calls[C_IFACE], calls);
}

KTEST(wext_compat, thresholds_and_retries_reach_the_driver_or_stay_as_they_were)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	const struct {
		unsigned cmd;
		s32 value;
		u8 fixed, disabled;
		int fail, ret;
		u32 frag, rts; /* after */
	} cases[] = {
		{ SIOCSIWFRAG, 257, 1, 0, 0, 0, 256, (u32)-1 },
		{ SIOCSIWFRAG, 255, 1, 0, 0, -EINVAL, 256, (u32)-1 },
		{ SIOCSIWFRAG, 1000, 1, 0, -EIO, -EIO, 256, (u32)-1 },
		{ SIOCSIWFRAG, 1000, 0, 0, 0, 0, (u32)-1, (u32)-1 },
		{ SIOCSIWRTS, 0, 1, 0, 0, 0, (u32)-1, 0 },
		{ SIOCSIWRTS, -1, 1, 0, 0, -EINVAL, (u32)-1, 0 },
		{ SIOCSIWRTS, 500, 1, 1, 0, 0, (u32)-1, (u32)-1 },
	};
	for (auto &c : cases) {
		rec.fail = c.fail;
		wext_request r = s.param(c.value, c.fixed, c.disabled, 0);
		KT_EXPECT_EQ(req(c.cmd, &r), c.ret);
		KT_EXPECT_EQ(s.w->frag_threshold, c.frag);
		KT_EXPECT_EQ(s.w->rts_threshold, c.rts);
	}
	KT_EXPECT_EQ(rec.wiphy_changed, (u32)WIPHY_PARAM_RTS_THRESHOLD);
	s.w->frag_threshold = 512;
	wext_request r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWFRAG, &r), 0);
	KT_EXPECT_EQ(r.u.frag.value, 512);
	KT_EXPECT_EQ(r.u.frag.fixed, 1);
	KT_EXPECT_EQ(r.u.frag.disabled, 0);
	r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWRTS, &r), 0);
	KT_EXPECT_EQ(r.u.rts.disabled, 1);

	const struct {
		s32 value;
		u16 flags;
		int ret;
		u8 shrt, lng;
		u32 changed;
	} retries[] = {
		{ 9, IW_RETRY_LIMIT, 0, 9, 9, WIPHY_PARAM_RETRY_SHORT | WIPHY_PARAM_RETRY_LONG },
		{ 3, IW_RETRY_LIMIT | IW_RETRY_SHORT, 0, 3, 9, WIPHY_PARAM_RETRY_SHORT },
		{ 12, IW_RETRY_LIMIT | IW_RETRY_LONG, 0, 3, 12, WIPHY_PARAM_RETRY_LONG },
		{ 5, IW_RETRY_LIFETIME, -EINVAL, 3, 12, WIPHY_PARAM_RETRY_LONG },
	};
	for (auto &c : retries) {
		r = s.param(c.value, 0, 0, c.flags);
		KT_EXPECT_EQ(req(SIOCSIWRETRY, &r), c.ret);
		KT_EXPECT_EQ(s.w->retry_short, c.shrt);
		KT_EXPECT_EQ(s.w->retry_long, c.lng);
		KT_EXPECT_EQ(rec.wiphy_changed, c.changed);
	}
	rec.fail = -EIO;
	r = s.param(1, 0, 0, IW_RETRY_LIMIT);
	KT_EXPECT_EQ(req(SIOCSIWRETRY, &r), -EIO);
	KT_EXPECT_EQ(s.w->retry_short, 3);
	KT_EXPECT_EQ(s.w->retry_long, 12);
	r = s.param(0, 0, 0, 0);
	KT_EXPECT_EQ(req(SIOCGIWRETRY, &r), 0);
	KT_EXPECT_EQ(r.u.retry.value, 3);
	KT_EXPECT_EQ(r.u.retry.flags, (u16)(IW_RETRY_LIMIT | IW_RETRY_LONG));
	r = s.param(0, 0, 0, IW_RETRY_LONG);
	KT_EXPECT_EQ(req(SIOCGIWRETRY, &r), 0);
	KT_EXPECT_EQ(r.u.retry.value, 12);
	KT_EXPECT_EQ(r.u.retry.flags, (u16)(IW_RETRY_LIMIT | IW_RETRY_LONG));
}

KTEST(wext_compat, rates_power_and_transmit_power_follow_their_flags)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	wext_request r = s.param(54000000, 1, 0, 0);
	KT_EXPECT_EQ(req(SIOCSIWRATE, &r), 0);
	KT_EXPECT_EQ(rec.mask.control[IEEE80211_BAND_2GHZ].legacy, 1u << 7);
	KT_EXPECT_EQ(rec.mask.control[IEEE80211_BAND_5GHZ].legacy, 1u << 3);
	r = s.param(53000000, 1, 0, 0);
	KT_EXPECT_EQ(req(SIOCSIWRATE, &r), -EINVAL);
	r = s.param(11000000, 0, 0, 0);
	KT_EXPECT_EQ(req(SIOCSIWRATE, &r), 0);
	KT_EXPECT_EQ(rec.mask.control[IEEE80211_BAND_2GHZ].legacy, 0x1fu);
	KT_EXPECT_EQ(rec.mask.control[IEEE80211_BAND_5GHZ].legacy, 1u);
	r = s.param(-1, 0, 0, 0);
	KT_EXPECT_EQ(req(SIOCSIWRATE, &r), 0);
	KT_EXPECT_EQ(rec.mask.control[IEEE80211_BAND_2GHZ].legacy, 0xffu);
	KT_EXPECT_EQ(rec.mask.control[IEEE80211_BAND_5GHZ].legacy, 0xfu);

	s.wdev->ps = false;
	const struct {
		s32 value;
		u8 disabled;
		u16 flags;
		int ret;
		bool ps;
		int timeout;
	} power[] = {
		{ 0, 0, IW_POWER_UNICAST_R, -EINVAL, false, -1 },
		{ 0, 0, IW_POWER_ON | IW_POWER_PERIOD, -EINVAL, false, -1 },
		{ 500000, 0, IW_POWER_ALL_R | IW_POWER_TIMEOUT, 0, true, 500 },
		{ 0, 0, IW_POWER_MODE, 0, true, 500 },
		{ 0, 1, 0, 0, false, 500 },
	};
	for (auto &p : power) {
		r = s.param(p.value, 0, p.disabled, p.flags);
		KT_EXPECT_EQ(req(SIOCSIWPOWER, &r), p.ret);
		KT_EXPECT_EQ(s.wdev->ps, p.ps);
		KT_EXPECT_EQ(s.wdev->ps_timeout, p.timeout);
	}
	r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWPOWER, &r), 0);
	KT_EXPECT_EQ(r.u.power.disabled, 1);

	const struct {
		s32 value;
		u8 fixed, disabled;
		u16 flags;
		int ret;
		u32 type;
		int mbm;
	} txp[] = {
		{ 15, 1, 0, IW_TXPOW_DBM, 0, VO80211_TX_POWER_FIXED, 1500 },
		{ 10, 0, 0, IW_TXPOW_DBM, 0, VO80211_TX_POWER_LIMITED, 1000 },
		{ -1, 0, 0, IW_TXPOW_DBM, 0, VO80211_TX_POWER_AUTOMATIC, 0 },
		{ -1, 1, 0, IW_TXPOW_DBM, -EINVAL, VO80211_TX_POWER_AUTOMATIC, 0 },
		{ 10, 1, 0, IW_TXPOW_MWATT, -EINVAL, VO80211_TX_POWER_AUTOMATIC, 0 },
		{ 10, 1, 0, IW_TXPOW_RANGE, -EINVAL, VO80211_TX_POWER_AUTOMATIC, 0 },
	};
	for (auto &t : txp) {
		r = s.param(t.value, t.fixed, t.disabled, t.flags);
		KT_EXPECT_EQ(req(SIOCSIWTXPOW, &r), t.ret);
		KT_EXPECT_EQ(rec.txp_type, t.type);
		KT_EXPECT_EQ(rec.txp_mbm, t.mbm);
	}
	/* Off is the RF-kill switch's soft block. */
	int calls = rec.calls[C_TXP];
	r = s.param(0, 0, 1, IW_TXPOW_DBM);
	KT_EXPECT_EQ(req(SIOCSIWTXPOW, &r), 0);
	KT_EXPECT_EQ(rec.calls[C_TXP], calls);
	KT_EXPECT_TRUE(rfkill_blocked(s.rdev()->rfkill));
	r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWTXPOW, &r), 0);
	KT_EXPECT_EQ(r.u.txpower.value, 17);
	KT_EXPECT_EQ(r.u.txpower.disabled, 1);
	KT_EXPECT_EQ(r.u.txpower.fixed, 1);
	r = s.param(12, 1, 0, IW_TXPOW_DBM);
	KT_EXPECT_EQ(req(SIOCSIWTXPOW, &r), 0);
	KT_EXPECT_FALSE(rfkill_blocked(s.rdev()->rfkill));
	wextt::deliver();
}

KTEST(wext_compat, authentication_parameters_map_to_the_connection_settings)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	connect_params &c = s.wdev->wext.connect;
	auto set = [&](u16 index, s32 value) {
		wext_request r = s.param(value, 0, 0, index);
		return req(SIOCSIWAUTH, &r);
	};
	const struct {
		s32 value;
		int ret;
		u32 type;
	} algs[] = {
		{ 1, 0, VO80211_AUTHTYPE_OPEN_SYSTEM }, { 2, 0, VO80211_AUTHTYPE_SHARED_KEY },
		{ 4, 0, VO80211_AUTHTYPE_NETWORK_EAP }, { 3, 0, VO80211_AUTHTYPE_AUTOMATIC },
		{ 0, -EINVAL, VO80211_AUTHTYPE_AUTOMATIC }, { 8, -EINVAL, VO80211_AUTHTYPE_AUTOMATIC },
		{ 7, 0, VO80211_AUTHTYPE_AUTOMATIC },
	};
	for (auto &a : algs) {
		KT_EXPECT_EQ(set(IW_AUTH_80211_AUTH_ALG, a.value), a.ret);
		KT_EXPECT_EQ(c.auth_type, a.type);
	}
	KT_EXPECT_EQ(set(IW_AUTH_WPA_VERSION, 8), -EINVAL);
	KT_EXPECT_EQ(set(IW_AUTH_WPA_VERSION, 3), -EINVAL);
	KT_EXPECT_EQ(set(IW_AUTH_WPA_VERSION, 6), 0);
	KT_EXPECT_EQ(c.crypto.wpa_versions, 3u);
	KT_EXPECT_EQ(set(IW_AUTH_WPA_VERSION, 1), 0);
	KT_EXPECT_EQ(c.crypto.wpa_versions, 0u);
	KT_EXPECT_EQ(set(IW_AUTH_CIPHER_PAIRWISE, 0x3e), 0);
	KT_EXPECT_EQ(c.crypto.n_ciphers_pairwise, 5);
	const u32 order[] = { WLAN_CIPHER_SUITE_WEP40, WLAN_CIPHER_SUITE_WEP104, WLAN_CIPHER_SUITE_TKIP,
			      WLAN_CIPHER_SUITE_CCMP, WLAN_CIPHER_SUITE_AES_CMAC };
	KT_EXPECT_MEMEQ(c.crypto.ciphers_pairwise, order, sizeof(order));
	KT_EXPECT_EQ(set(IW_AUTH_CIPHER_GROUP, 0x0c), 0);
	KT_EXPECT_EQ(c.crypto.cipher_group, WLAN_CIPHER_SUITE_TKIP);
	KT_EXPECT_EQ(set(IW_AUTH_CIPHER_GROUP, 0x01), 0);
	KT_EXPECT_EQ(c.crypto.cipher_group, 0u);
	KT_EXPECT_EQ(set(IW_AUTH_CIPHER_GROUP, 0x40), -EINVAL);
	KT_EXPECT_EQ(set(IW_AUTH_KEY_MGMT, 3), 0);
	KT_EXPECT_EQ(c.crypto.n_akm_suites, 2);
	KT_EXPECT_EQ(c.crypto.akm_suites[1], WLAN_AKM_SUITE_PSK);
	KT_EXPECT_EQ(set(IW_AUTH_KEY_MGMT, 4), -EINVAL);
	KT_EXPECT_EQ(set(IW_AUTH_PRIVACY_INVOKED, 1), 0);
	KT_EXPECT_TRUE(c.privacy);
	const u16 refused[] = { IW_AUTH_TKIP_COUNTERMEASURES, IW_AUTH_ROAMING_CONTROL, IW_AUTH_CIPHER_GROUP_MGMT, 13 };
	for (u16 i : refused)
		KT_EXPECT_EQ(set(i, 1), -EOPNOTSUPP);
	const u16 ignored[] = { IW_AUTH_DROP_UNENCRYPTED, IW_AUTH_WPA_ENABLED, IW_AUTH_RX_UNENCRYPTED_EAPOL, IW_AUTH_MFP };
	for (u16 i : ignored)
		KT_EXPECT_EQ(set(i, 1), 0);
	wext_request r = s.param(0, 0, 0, IW_AUTH_WPA_VERSION);
	KT_EXPECT_EQ(req(SIOCGIWAUTH, &r), -EOPNOTSUPP);
}

KTEST(wext_compat, statistics_of_a_dbm_device_give_quality_from_the_signal)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	const iw_handler_def *h = s.w->wext;
	KT_EXPECT_NULL(h->get_wireless_stats(s.dev));
	fake_bss bss(s);
	rec.sinfo.filled = STATION_INFO_SIGNAL | STATION_INFO_TX_FAILED | STATION_INFO_RX_DROP_MISC;
	rec.sinfo.signal = -30;
	rec.sinfo.tx_failed = 4;
	rec.sinfo.rx_dropped_misc = 9;
	wext_stats *st = h->get_wireless_stats(s.dev);
	KT_ASSERT_NOT_NULL(st);
	KT_EXPECT_EQ(st->qual.qual, 70);
	KT_EXPECT_EQ((s8)st->qual.level, -30);
	KT_EXPECT_EQ(st->qual.updated, IW_QUAL_LEVEL_UPDATED | IW_QUAL_QUAL_UPDATED | IW_QUAL_DBM | IW_QUAL_NOISE_INVALID);
	KT_EXPECT_EQ(st->discard.retries, 4u);
	KT_EXPECT_EQ(st->discard.misc, 9u);
	rec.sinfo.signal = -120;
	st = h->get_wireless_stats(s.dev);
	KT_EXPECT_EQ(st->qual.qual, 0);
	rec.sinfo.filled = 0;
	st = h->get_wireless_stats(s.dev);
	KT_EXPECT_EQ(st->qual.updated, IW_QUAL_LEVEL_INVALID | IW_QUAL_QUAL_INVALID | IW_QUAL_NOISE_INVALID);
	s.w->signal_type = CFG80211_SIGNAL_TYPE_UNSPEC;
	rec.sinfo.filled = STATION_INFO_SIGNAL;
	rec.sinfo.signal = 55;
	st = h->get_wireless_stats(s.dev);
	KT_EXPECT_EQ(st->qual.qual, 55);
	KT_EXPECT_EQ(st->qual.level, 55);
	rec.station_err = -ENOENT;
	KT_EXPECT_NULL(h->get_wireless_stats(s.dev));

	/* The bit rate of the link. */
	rec.station_err = 0;
	rec.sinfo.filled = 0;
	wext_request r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWRATE, &r), -EOPNOTSUPP);
	rec.sinfo.filled = STATION_INFO_TX_BITRATE;
	rec.sinfo.txrate.legacy = 540;
	r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWRATE, &r), 0);
	KT_EXPECT_EQ(r.u.bitrate.value, 54000000);
	/* 3,120 Mbit/s does not fit the request's signed 32 bits: the largest value it holds. */
	rec.sinfo.txrate = { RATE_INFO_FLAGS_VHT_MCS | RATE_INFO_FLAGS_160_MHZ_WIDTH, 9, 0, 4 };
	r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWRATE, &r), 0);
	KT_EXPECT_EQ(r.u.bitrate.value, 2147483647);
}

KTEST(wext_compat, a_wep_key_on_a_disconnected_station_is_cached_and_becomes_the_default)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	u8 key[13] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 };
	wext_request r = s.point(key, 13, 2);
	KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), 0);
	cached_keys *keys = s.wdev->wext.keys;
	KT_ASSERT_NOT_NULL(keys);
	KT_EXPECT_EQ(keys->params[1].cipher, WLAN_CIPHER_SUITE_WEP104);
	KT_EXPECT_EQ(keys->params[1].key_len, 13);
	KT_EXPECT_EQ((const void *)keys->params[1].key, (const void *)keys->data[1]);
	KT_EXPECT_MEMEQ(keys->data[1], key, 13);
	KT_EXPECT_EQ(s.wdev->wext.default_key, 1);
	KT_EXPECT_EQ(rec.calls[C_ADDKEY], 0);
	/* A second key does not take the default. */
	u8 key5[5] = { 9, 9, 9, 9, 9 };
	r = s.point(key5, 5, 4);
	KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), 0);
	KT_EXPECT_EQ(s.wdev->wext.default_key, 1);
	r = s.point(key5, 7, 3);
	KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), -EINVAL);
	r = s.point(key5, 5, 5);
	KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), -EINVAL);

	u8 got[64];
	memset(got, 0, sizeof(got));
	r = s.point(got, sizeof(got), 0);
	KT_EXPECT_EQ(req(SIOCGIWENCODE, &r), 0);
	KT_EXPECT_EQ(r.u.encoding.flags, 2u);
	KT_EXPECT_EQ(r.u.encoding.length, 13u);
	KT_EXPECT_MEMEQ(got, key, 13);
	r = s.point(got, sizeof(got), 3);
	KT_EXPECT_EQ(req(SIOCGIWENCODE, &r), 0);
	KT_EXPECT_EQ(r.u.encoding.flags, (u16)(3 | IW_ENCODE_DISABLED));
	KT_EXPECT_EQ(r.u.encoding.length, 0u);
	{
		callert::without_caps nocap(CAP_NET_ADMIN);
		r = s.point(got, sizeof(got), 0);
		KT_EXPECT_EQ(req(SIOCGIWENCODE, &r), -EPERM);
	}
	/* Length 0 only picks the transmit key; disabled removes the key. */
	r = s.point(nullptr, 0, 4);
	KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), 0);
	KT_EXPECT_EQ(s.wdev->wext.default_key, 3);
	r = s.point(nullptr, 0, 4 | IW_ENCODE_DISABLED);
	KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), 0);
	KT_EXPECT_EQ(keys->params[3].cipher, 0u);
	KT_EXPECT_EQ(s.wdev->wext.default_key, -1);
	KT_EXPECT_EQ(rec.calls[C_DELKEY], 0);

	/* Connected: the driver gets the key and the default. */
	fake_bss bss(s);
	r = s.point(key5, 5, 1);
	KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), 0);
	KT_EXPECT_EQ(rec.calls[C_ADDKEY], 1);
	KT_EXPECT_EQ(rec.key_idx, 0);
	KT_EXPECT_EQ(rec.calls[C_DEFKEY], 1);
	KT_EXPECT_EQ(s.wdev->wext.default_key, 0);
	rec.fail = -EIO;
	r = s.point(key5, 5, 3);
	KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), -EIO);
	KT_EXPECT_EQ(keys->params[2].cipher, 0u);
}

namespace {

/* An extended key request: algorithm, flag index, record flags, key length. */
long encode_ext(station &s, u16 alg, u16 index, u32 ext_flags, u16 key_len, u16 flags = 0, const u8 *addr = nullptr)
{
	static u8 buf[40 + 32];
	memset(buf, 0, sizeof(buf));
	auto *ee = reinterpret_cast<wext_encode_ext *>(buf);
	ee->alg = alg;
	ee->key_len = key_len;
	ee->ext_flags = ext_flags;
	if (addr)
		memcpy(ee->addr.sa_data, addr, 6);
	else
		memset(ee->addr.sa_data, 0xff, 6);
	memcpy(ee->rx_seq, "\x01\x02\x03\x04\x05\x06", 6);
	for (int i = 0; i < key_len; i++)
		ee->key[i] = (u8)(0x40 + i);
	wext_request r = s.point(buf, (u16)(40 + key_len), (u16)(index | flags));
	return req(SIOCSIWENCODEEXT, &r);
}

} // namespace

KTEST(wext_compat, extended_keys_choose_their_cipher_and_index)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_WEP, 2, IW_ENCODE_EXT_GROUP_KEY, 13), 0l);
	KT_EXPECT_EQ(s.wdev->wext.keys->params[1].cipher, WLAN_CIPHER_SUITE_WEP104);
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_WEP, 2, IW_ENCODE_EXT_GROUP_KEY, 7), (long)-EINVAL);
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_PMK, 2, IW_ENCODE_EXT_GROUP_KEY, 16), (long)-EOPNOTSUPP);
	/* No address and a pairwise key cannot be. */
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_CCMP, 1, 0, 16), (long)-EINVAL);
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_CCMP, 1, IW_ENCODE_EXT_GROUP_KEY, 16), 0l);
	KT_EXPECT_EQ(s.wdev->wext.keys->params[0].cipher, WLAN_CIPHER_SUITE_CCMP);
	/* An index outside 1-4 is the default key. */
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_TKIP, 0, IW_ENCODE_EXT_GROUP_KEY, 32), 0l);
	KT_EXPECT_EQ(s.wdev->wext.keys->params[1].cipher, WLAN_CIPHER_SUITE_TKIP);
	/* A management key needs a connection. */
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_AES_CMAC, 5, IW_ENCODE_EXT_GROUP_KEY, 16), (long)-ENOLINK);
	/* Removal by algorithm 0. */
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_NONE, 1, IW_ENCODE_EXT_GROUP_KEY, 0), 0l);
	KT_EXPECT_EQ(s.wdev->wext.keys->params[0].cipher, 0u);
}

KTEST(wext_compat, removing_a_key_while_connected_deletes_it_in_the_driver)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	fake_bss bss(s);
	u8 key5[5] = { 9, 8, 7, 6, 5 };
	wext_request r = s.point(key5, 5, 1);
	KT_ASSERT_EQ(req(SIOCSIWENCODE, &r), 0);
	KT_ASSERT_EQ(s.wdev->wext.default_key, 0);
	cached_keys *keys = s.wdev->wext.keys;
	/* The driver's failure keeps the key; a key it does not know is gone all the same. */
	const struct {
		int answer;
		long ret;
		u32 cipher;
		int def;
	} cases[] = {
		{ -EIO, -EIO, WLAN_CIPHER_SUITE_WEP40, 0 },
		{ -ENOENT, 0, 0, -1 },
	};
	for (auto &c : cases) {
		int calls = rec.calls[C_DELKEY];
		s.wdev->wext.connect.privacy = true;
		rec.fail = c.answer;
		r = s.point(nullptr, 0, 1 | IW_ENCODE_DISABLED);
		KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), c.ret);
		KT_EXPECT_EQ(rec.calls[C_DELKEY], calls + 1);
		KT_EXPECT_EQ(rec.key_idx, 0);
		KT_EXPECT_EQ(keys->params[0].cipher, c.cipher);
		KT_EXPECT_EQ(s.wdev->wext.default_key, c.def);
		KT_EXPECT_FALSE(s.wdev->wext.connect.privacy);
	}
	/* A group key with an address is no key to a device without IBSS-RSN: not asked, not an error,
	 * and the cached key (kept without an address) stays. */
	KT_ASSERT_EQ(encode_ext(s, IW_ENCODE_ALG_CCMP, 2, IW_ENCODE_EXT_GROUP_KEY, 16), 0l);
	static const u8 peer[6] = { 0x02, 0xcc, 0, 0, 0, 7 };
	int calls = rec.calls[C_DELKEY];
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_NONE, 2, IW_ENCODE_EXT_GROUP_KEY, 0, 0, peer), 0l);
	KT_EXPECT_EQ(rec.calls[C_DELKEY], calls);
	KT_EXPECT_EQ(keys->params[1].cipher, WLAN_CIPHER_SUITE_CCMP);
	/* With IBSS-RSN the driver is asked. */
	s.w->flags |= WIPHY_FLAG_IBSS_RSN;
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_NONE, 2, IW_ENCODE_EXT_GROUP_KEY, 0, 0, peer), 0l);
	KT_EXPECT_EQ(rec.calls[C_DELKEY], calls + 1);
	KT_EXPECT_EQ(rec.key_idx, 1);
	KT_EXPECT_EQ(keys->params[1].cipher, WLAN_CIPHER_SUITE_CCMP);
}

KTEST(wext_compat, cached_key_keeps_no_pointer_into_the_request)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_CCMP, 2, IW_ENCODE_EXT_GROUP_KEY | IW_ENCODE_EXT_RX_SEQ_VALID, 16), 0l);
	key_params &k = s.wdev->wext.keys->params[1];
	KT_EXPECT_EQ(k.cipher, WLAN_CIPHER_SUITE_CCMP);
	KT_EXPECT_EQ((const void *)k.key, (const void *)s.wdev->wext.keys->data[1]);
	/* The request's buffer is freed once the call returns: the cache may not point there. */
	KT_EXPECT_NULL(k.seq);
	KT_EXPECT_EQ(k.seq_len, 0);
	/* Connected, the driver gets the sequence with the key. */
	fake_bss bss(s);
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_CCMP, 3, IW_ENCODE_EXT_GROUP_KEY | IW_ENCODE_EXT_RX_SEQ_VALID, 16), 0l);
	KT_EXPECT_EQ(rec.key.seq_len, 6);
}

KTEST(wext_compat, aes_cmac_key_index_rule_matches_the_common_setter)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	fake_bss bss(s);
	/* Flag indexes count from 1 as for data keys: 5 and 6 are key indexes 4 and 5. */
	const struct {
		u16 flag_index;
		long ret;
		int key_idx;
	} cases[] = {
		{ 5, 0, 4 }, { 6, 0, 5 },
	};
	for (auto &c : cases) {
		int calls = rec.calls[C_ADDKEY];
		KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_AES_CMAC, c.flag_index, IW_ENCODE_EXT_GROUP_KEY | IW_ENCODE_EXT_SET_TX_KEY, 16), c.ret);
		KT_EXPECT_EQ(rec.calls[C_ADDKEY], calls + 1);
		KT_EXPECT_EQ(rec.key_idx, c.key_idx);
		KT_EXPECT_EQ(rec.mgmt_idx, c.key_idx);
		KT_EXPECT_EQ(s.wdev->wext.default_mgmt_key, c.key_idx);
	}
	/* Another flag index takes the default management key. */
	KT_EXPECT_EQ(encode_ext(s, IW_ENCODE_ALG_AES_CMAC, 1, IW_ENCODE_EXT_GROUP_KEY, 16), 0l);
	KT_EXPECT_EQ(rec.key_idx, 5);
}

KTEST(wext_compat, essid_access_point_and_frequency_are_kept_for_the_next_connection)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	u8 essid[6] = { 'h', 'o', 'm', 'e', '1', 0 };
	wext_request r = s.point(essid, 6, 1);
	KT_EXPECT_EQ(req(SIOCSIWESSID, &r), 0);
	KT_EXPECT_EQ(s.wdev->wext.connect.ssid_len, 5u);
	KT_EXPECT_MEMEQ(s.wdev->wext.ssid, "home1", 5);
	KT_EXPECT_EQ(s.wdev->wext.connect.crypto.control_port_ethertype, htons(0x888e));
	u8 got[33];
	memset(got, 0, sizeof(got));
	r = s.point(got, sizeof(got));
	KT_EXPECT_EQ(req(SIOCGIWESSID, &r), 0);
	KT_EXPECT_EQ(r.u.essid.flags, 1u);
	KT_EXPECT_STREQ((const char *)got, "home1");
	/* Flags 0: any network. */
	r = s.point(essid, 6, 0);
	KT_EXPECT_EQ(req(SIOCSIWESSID, &r), 0);
	KT_EXPECT_EQ(s.wdev->wext.connect.ssid_len, 0u);

	r = s.named();
	r.u.ap_addr.sa_family = ARPHRD_ETHER;
	memcpy(r.u.ap_addr.sa_data, "\x02\xcc\x00\x00\x00\x07", 6);
	KT_EXPECT_EQ(req(SIOCSIWAP, &r), 0);
	KT_EXPECT_EQ((const void *)s.wdev->wext.connect.bssid, (const void *)s.wdev->wext.bssid);
	KT_EXPECT_MEMEQ(s.wdev->wext.bssid, "\x02\xcc\x00\x00\x00\x07", 6);
	memset(r.u.ap_addr.sa_data, 0xff, 6);
	KT_EXPECT_EQ(req(SIOCSIWAP, &r), 0);
	KT_EXPECT_NULL(s.wdev->wext.connect.bssid);
	r.u.ap_addr.sa_family = 0;
	KT_EXPECT_EQ(req(SIOCSIWAP, &r), -EINVAL);
	r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWAP, &r), 0);
	KT_EXPECT_EQ(r.u.ap_addr.sa_family, ARPHRD_ETHER);
	KT_EXPECT_MEMEQ(r.u.ap_addr.sa_data, "\0\0\0\0\0\0", 6);

	/* A frequency: MHz, or a channel number; a disabled channel is refused. Without an SSID
	 * it is kept and only switches the channel, which a station interface cannot (busy). */
	const struct {
		s32 m;
		s16 e;
		int ret;
		u16 freq;
	} freqs[] = {
		{ 2462, 6, -EBUSY, 2462 }, { 14, 0, -EBUSY, 2484 },   { 36, 0, -EBUSY, 5180 },
		{ 5200, 6, -EINVAL, 5180 }, { 2412, 7, -EINVAL, 5180 }, { 241200, 4, -EBUSY, 2412 },
	};
	for (auto &f : freqs) {
		r = s.named();
		r.u.freq = { f.m, f.e, 0, 0 };
		KT_EXPECT_EQ(req(SIOCSIWFREQ, &r), f.ret);
		r = s.named();
		KT_EXPECT_EQ(req(SIOCGIWFREQ, &r), 0);
		KT_EXPECT_EQ(r.u.freq.m, (s32)f.freq);
		KT_EXPECT_EQ(r.u.freq.e, 6);
	}
	KT_EXPECT_EQ(rec.calls[C_MONCHAN], 0);
	/* Connected: the current BSS answers. */
	fake_bss bss(s);
	r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWFREQ, &r), 0);
	KT_EXPECT_EQ(r.u.freq.m, 2437);
	r = s.named();
	KT_EXPECT_EQ(req(SIOCGIWAP, &r), 0);
	KT_EXPECT_MEMEQ(r.u.ap_addr.sa_data, "\x02\xbb\x00\x00\x00\x01", 6);
}

KTEST(wext_compat, pmksa_mlme_and_genie_are_for_stations)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	wext_pmksa p;
	memset(&p, 0, sizeof(p));
	const struct {
		u32 cmd;
		int ret;
	} pm[] = { { IW_PMKSA_ADD, 0 }, { IW_PMKSA_REMOVE, 0 }, { IW_PMKSA_FLUSH, 0 }, { 4, -EOPNOTSUPP } };
	for (auto &c : pm) {
		p.cmd = c.cmd;
		wext_request r = s.point(&p, sizeof(p));
		KT_EXPECT_EQ(req(SIOCSIWPMKSA, &r), c.ret);
	}
	KT_EXPECT_EQ(rec.calls[C_PMKSA], 3);
	wext_mlme m;
	memset(&m, 0, sizeof(m));
	m.addr.sa_family = 0;
	wext_request r = s.point(&m, sizeof(m));
	KT_EXPECT_EQ(req(SIOCSIWMLME, &r), -EINVAL);
	m.addr.sa_family = ARPHRD_ETHER;
	m.cmd = 7;
	r = s.point(&m, sizeof(m));
	KT_EXPECT_EQ(req(SIOCSIWMLME, &r), -EOPNOTSUPP);

	u8 ie[4] = { 0xdd, 2, 0xaa, 0xbb };
	r = s.point(ie, 4);
	KT_EXPECT_EQ(req(SIOCSIWGENIE, &r), 0);
	KT_ASSERT_EQ(s.wdev->wext.ie_len, 4u);
	const u8 *stored = s.wdev->wext.ie;
	KT_EXPECT_MEMEQ(stored, ie, 4);
	r = s.point(ie, 4);
	KT_EXPECT_EQ(req(SIOCSIWGENIE, &r), 0);
	KT_EXPECT_EQ((const void *)s.wdev->wext.ie, (const void *)stored);
	r = s.point(nullptr, 0);
	KT_EXPECT_EQ(req(SIOCSIWGENIE, &r), 0);
	KT_EXPECT_NULL(s.wdev->wext.ie);

	/* Not a station. */
	rtnl_lock();
	s.wdev->iftype = VO80211_IFTYPE_MONITOR;
	rtnl_unlock();
	p.cmd = IW_PMKSA_ADD;
	r = s.point(&p, sizeof(p));
	KT_EXPECT_EQ(req(SIOCSIWPMKSA, &r), -EINVAL);
	r = s.point(ie, 4);
	KT_EXPECT_EQ(req(SIOCSIWGENIE, &r), -EOPNOTSUPP);
	r = s.point(ie, 4);
	KT_EXPECT_EQ(req(SIOCSIWENCODE, &r), -EOPNOTSUPP);
	s.wdev->iftype = VO80211_IFTYPE_STATION;
}

KTEST(wext_compat, essid_element_longer_than_an_ssid_copies_no_more_than_32_bytes)
{
	station s;
	KT_ASSERT_EQ(s.err, 0);
	fake_bss bss(s);
	auto *ies = static_cast<bss_element_set *>(kmalloc(sizeof(bss_element_set) + 42, GFP_KERNEL | __GFP_ZERO));
	ies->len = 42;
	ies->data[0] = WLAN_EID_SSID;
	ies->data[1] = 40;
	memset(ies->data + 2, 'x', 40);
	bss.bss->pub.ies = ies;
	if (!ieee80211_bss_get_ie(&bss.bss->pub, WLAN_EID_SSID)) {
		bss.bss->pub.ies = nullptr;
		kfree(ies);
		KT_SKIP_LACKING("the element lookup of the BSS table");
	}
	static u8 got[64];
	memset(got, 0xee, sizeof(got));
	wext_request r = s.point(got, 34);
	KT_EXPECT_EQ(req(SIOCGIWESSID, &r), 0);
	KT_EXPECT_EQ(r.u.essid.flags, 1u);
	KT_EXPECT_EQ(r.u.essid.length, 32u);
	KT_EXPECT_EQ(got[31], 'x');
	KT_EXPECT_EQ(got[32], 0xee);
	bss.bss->pub.ies = nullptr;
	kfree(ies);
}
