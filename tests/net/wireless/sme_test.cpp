/*
 * The connection state machine: the core's SME over a radio that only
 * authenticates and associates when asked, and the driver's reports of a
 * radio that connects by itself.
 */
#include <qarno/ktest.h>
#include "tests/ktest/log_text.h"
#include "tests/ktest/uevent_listener.h"
#include "tests/net/wireless/radio_rig.h"
#include "tests/net/wireless/wl_fixture.h"

using namespace wlradio;
using wlmt::sme_state;

namespace {

constexpr u8 AP[ETH_ALEN] = { 0x02, 0x77, 0, 0, 0, 1 };

struct sme_rig {
	wlmt::air a;
	source *ap = nullptr;
	radio *sta = nullptr;

	explicit sme_rig(u16 freq = 2412, int dwell_ms = 0)
	{
		if (!a.m)
			return;
		ap = add_source(a.m, AP, freq, "net", -5000);
		sta = a.radio(sme_kind::mlme, dwell_ms);
	}
	bool ok() { return ap && sta; }
	bool scanned() { return wlmt::wext_scan(sta) == 0 && a.quiet(); }
};

/* Keys as vo80211 caches them: a WEP-40 key at index 0, the default. */
cached_keys *wep_keys()
{
	auto *k = static_cast<cached_keys *>(kmalloc(sizeof(cached_keys), GFP_KERNEL | __GFP_ZERO));
	if (!k)
		return nullptr;
	k->params[0].cipher = WLAN_CIPHER_SUITE_WEP40;
	k->params[0].key = k->data[0];
	k->params[0].key_len = 5;
	k->def = 0;
	k->defmgmt = -1;
	return k;
}

} // namespace

KTEST(wireless_sme, connects_through_authentication_and_association)
{
	sme_rig s;
	KT_ASSERT_TRUE(s.ok());
	KT_ASSERT_TRUE(s.scanned());
	KT_ASSERT_EQ(wlmt::connect(s.sta, "net", VO80211_AUTHTYPE_OPEN_SYSTEM), 0);
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_CONNECTING));
	KT_ASSERT_TRUE(s.a.quiet());
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_CONNECTED));
	wireless_dev *wdev = s.sta->ndev->ieee80211_ptr;
	KT_ASSERT_NOT_NULL(wdev->current_bss);
	KT_EXPECT_MEMEQ(wdev->current_bss->pub.bssid, AP, ETH_ALEN);
	KT_EXPECT_EQ(wdev->current_bss->hold, 1);
	KT_EXPECT_EQ(s.ap->auths, 1);
	KT_EXPECT_EQ(s.ap->assocs, 1);
	KT_EXPECT_EQ(wlmt::connect(s.sta, "net"), -EALREADY);
	/* Disconnecting deauthenticates: the hold goes, the state is idle. */
	KT_EXPECT_EQ(wlmt::disconnect(s.sta), 0);
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_IDLE));
	KT_EXPECT_NULL(wdev->current_bss);
	KT_EXPECT_EQ(wlmt::disconnect(s.sta), -EINVAL);
}

KTEST(wireless_sme, automatic_authentication_falls_back_on_status_13)
{
	static const struct {
		bool keys;
		u16 shared_status, eap_status;
		u16 last_alg;
		int auths;
		u32 state;
	} cases[] = {
		/* Open refused: shared key with WEP keys, which the AP takes. */
		{ true, WLAN_STATUS_SUCCESS, WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG, WLAN_AUTH_SHARED_KEY, 2,
		  CFG80211_SME_CONNECTED },
		/* No keys: network EAP next, which the AP takes. */
		{ false, WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG, WLAN_STATUS_SUCCESS, WLAN_AUTH_LEAP, 2, CFG80211_SME_CONNECTED },
		/* Network EAP refused too: the attempt ends there. */
		{ false, WLAN_STATUS_SUCCESS, WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG, WLAN_AUTH_LEAP, 2, CFG80211_SME_IDLE },
	};
	for (const auto &c : cases) {
		sme_rig s;
		KT_ASSERT_TRUE(s.ok());
		s.ap->auth_status[0] = WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG;
		s.ap->auth_status[1] = c.shared_status;
		s.ap->auth_status[3] = c.eap_status;
		KT_ASSERT_TRUE(s.scanned());
		KT_ASSERT_EQ(wlmt::connect(s.sta, "net", VO80211_AUTHTYPE_AUTOMATIC, c.keys ? wep_keys() : nullptr), 0);
		KT_ASSERT_TRUE(s.a.quiet());
		KT_EXPECT_EQ(s.ap->last_auth_alg, c.last_alg);
		KT_EXPECT_EQ(s.ap->auths, c.auths);
		KT_EXPECT_EQ(sme_state(s.sta), c.state);
		if (c.state == CFG80211_SME_CONNECTED)
			KT_EXPECT_EQ(wlmt::disconnect(s.sta), 0);
	}
}

KTEST(wireless_sme, connect_during_another_scan_scans_after_it)
{
	sme_rig s(2412, 10);
	KT_ASSERT_TRUE(s.ok());
	/* A scan of channels 6 and 11: it cannot find the network on channel 1. */
	static wext_scan_req req;
	req.num_channels = 2;
	req.channel_list[0].m = 6;
	req.channel_list[1].m = 11;
	KT_ASSERT_EQ(wlmt::wext_scan(s.sta, &req), 0);
	KT_ASSERT_EQ(wlmt::connect(s.sta, "net", VO80211_AUTHTYPE_OPEN_SYSTEM), 0);
	KT_EXPECT_EQ(s.sta->scans, 1u);
	KT_ASSERT_TRUE(s.a.quiet());
	KT_EXPECT_EQ(s.sta->scans, 2u);
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_CONNECTED));
	KT_EXPECT_EQ(wlmt::disconnect(s.sta), 0);
}

KTEST(wireless_sme, disconnect_while_scanning_ends_at_once)
{
	sme_rig s(2412, 10);
	KT_ASSERT_TRUE(s.ok());
	/* The SME's own scan offers every rate of the band, a band of 32 too. */
	static supported_rate rates[32];
	s.sta->band.bitrates = rates;
	s.sta->band.n_bitrates = 32;
	KT_ASSERT_EQ(wlmt::connect(s.sta, "net", VO80211_AUTHTYPE_OPEN_SYSTEM), 0);
	KT_EXPECT_EQ(s.sta->scans, 1u);
	KT_EXPECT_EQ(s.sta->scan_rates[IEEE80211_BAND_2GHZ], 0xffffffffu);
	KT_EXPECT_EQ(wlmt::disconnect(s.sta), 0);
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_IDLE));
	KT_ASSERT_TRUE(s.a.quiet());
	/* The scan ran to its end; nothing was asked of the network. */
	KT_EXPECT_EQ(s.ap->auths, 0);
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_IDLE));
}

KTEST(wireless_sme, network_not_found_fails_the_attempt)
{
	sme_rig s(2437);
	KT_ASSERT_TRUE(s.ok());
	KT_ASSERT_EQ(wlmt::connect(s.sta, "other", VO80211_AUTHTYPE_OPEN_SYSTEM), 0);
	KT_ASSERT_TRUE(s.a.quiet());
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_IDLE));
	KT_EXPECT_EQ(s.sta->ndev->ieee80211_ptr->ssid_len, 0);
	/* An access point that does not answer: the radio's timeout ends it. */
	s.ap->mute = true;
	KT_ASSERT_EQ(wlmt::connect(s.sta, "net", VO80211_AUTHTYPE_OPEN_SYSTEM), 0);
	KT_ASSERT_TRUE(s.a.quiet());
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_IDLE));
}

KTEST(wireless_sme, rejected_reassociation_retries_once_as_plain_association)
{
	sme_rig s;
	KT_ASSERT_TRUE(s.ok());
	s.ap->assoc_status = WLAN_STATUS_UNSPECIFIED_FAILURE;
	KT_ASSERT_TRUE(s.scanned());
	KT_ASSERT_EQ(wlmt::connect(s.sta, "net", VO80211_AUTHTYPE_OPEN_SYSTEM, nullptr, AP), 0);
	KT_ASSERT_TRUE(s.a.quiet());
	KT_EXPECT_EQ(s.ap->auths, 1);
	KT_EXPECT_EQ(s.ap->assocs, 2);
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_IDLE));
}

KTEST(wireless_sme, refused_disconnect_keeps_the_attempt_with_its_keys)
{
	sme_rig s;
	KT_ASSERT_TRUE(s.ok());
	/* Open system refused: the next try is shared key, with the connect keys. */
	s.ap->auth_status[0] = WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG;
	s.ap->auth_status[1] = WLAN_STATUS_SUCCESS;
	KT_ASSERT_TRUE(s.scanned());
	cached_keys *keys = wep_keys();
	KT_ASSERT_NOT_NULL(keys);
	memcpy(keys->data[0], "wep40", 5);
	KT_ASSERT_EQ(wlmt::connect(s.sta, "net", VO80211_AUTHTYPE_AUTOMATIC, keys), 0);
	/* Refused while the first authentication is in the air: nothing of the attempt goes. */
	s.sta->deauth_error = -EIO;
	KT_EXPECT_EQ(wlmt::disconnect(s.sta), -EIO);
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_CONNECTING));
	KT_ASSERT_TRUE(s.a.quiet());
	KT_EXPECT_EQ(s.ap->last_auth_alg, u16(WLAN_AUTH_SHARED_KEY));
	KT_EXPECT_EQ(s.sta->join_key_len, 5);
	KT_EXPECT_MEMEQ(s.sta->join_key, "wep40", 5);
	KT_EXPECT_EQ(sme_state(s.sta), u32(CFG80211_SME_CONNECTED));
	KT_EXPECT_EQ(wlmt::disconnect(s.sta), 0);
}

namespace {

/* A wireless-extensions set request as the ioctl runs it (RTNL held). */
int wext_set(wlradio::radio *r, u16 cmd, wext_req_data *wrqu, const void *extra)
{
	wext_request_info info = { cmd, 0 };
	iw_handler h = cfg80211_wext_handler.standard[cmd - SIOCSIWCOMMIT];
	rtnl_lock();
	int err = h(r->ndev, &info, wrqu, const_cast<char *>(static_cast<const char *>(extra)));
	rtnl_unlock();
	return err;
}

int wext_essid(wlradio::radio *r, const char *ssid)
{
	wext_req_data wrqu = {};
	wrqu.essid.length = u16(strlen(ssid));
	wrqu.essid.flags = 1;
	return wext_set(r, SIOCSIWESSID, &wrqu, ssid);
}

int wext_encode(wlradio::radio *r, u16 flags, const char *key)
{
	wext_req_data wrqu = {};
	wrqu.encoding.length = key ? u16(strlen(key)) : 0;
	wrqu.encoding.flags = flags;
	return wext_set(r, SIOCSIWENCODE, &wrqu, key);
}

} // namespace

KTEST(wireless_sme, wext_connection_after_a_removed_key_carries_no_key)
{
	wlmt::air a;
	KT_ASSERT_NOT_NULL(a.m);
	KT_ASSERT_NOT_NULL(add_source(a.m, AP, 2412, "net", -5000));
	static constexpr u8 AP2[ETH_ALEN] = { 0x02, 0x77, 0, 0, 0, 2 };
	KT_ASSERT_NOT_NULL(add_source(a.m, AP2, 2437, "net2", -5000));
	radio *sta = a.radio(sme_kind::connect);
	KT_ASSERT_NOT_NULL(sta);
	KT_ASSERT_TRUE(wlmt::wext_scan(sta) == 0 && a.quiet());
	KT_ASSERT_EQ(wext_encode(sta, 1, "wep40"), 0);
	KT_ASSERT_EQ(wext_essid(sta, "net"), 0);
	KT_EXPECT_EQ(sta->join_key_len, 5);
	KT_EXPECT_MEMEQ(sta->join_key, "wep40", 5);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_EQ(sme_state(sta), u32(CFG80211_SME_CONNECTED));
	/* The key goes; the next network is joined without one. */
	KT_ASSERT_EQ(wext_encode(sta, 1 | IW_ENCODE_DISABLED, nullptr), 0);
	KT_ASSERT_EQ(wext_essid(sta, "net2"), 0);
	KT_EXPECT_EQ(sta->join_key_len, 0);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_EQ(sme_state(sta), u32(CFG80211_SME_CONNECTED));
	KT_EXPECT_MEMEQ(sta->bssid, AP2, ETH_ALEN);
}

namespace {

struct key_calls {
	int added[6], n_added, def;
} kc;

int failing_add_key(wiphy *, net_device *, u8 idx, bool, const u8 *, key_params *)
{
	kc.added[kc.n_added++ % 6] = idx;
	return idx == 1 ? -EIO : 0;
}
int rec_default_key(wiphy *, net_device *, u8 idx, bool, bool)
{
	kc.def = idx;
	return 0;
}
int ok_connect(wiphy *, net_device *, connect_params *) { return 0; }

} // namespace

KTEST(wireless_sme, driver_reports_connect_results)
{
	wlmt::rig r;
	KT_ASSERT_TRUE(r.ok());
	kc = {};
	kc.def = -1;
	r.ops.connect = ok_connect;
	r.ops.add_key = failing_add_key;
	r.ops.set_default_key = rec_default_key;
	static const u8 bssid[ETH_ALEN] = { 0x02, 0x33, 0, 0, 0, 1 };
	wlmt::ies e;
	e.ssid("net");
	wlmt::frame f(IEEE80211_STYPE_BEACON, bssid, e.b, e.len);
	cfg80211_put_bss(r.wiphy, cfg80211_inform_bss_frame(r.wiphy, r.ch(0), f.mgmt(), f.len, -5000, GFP_KERNEL));
	/* WEP keys at 1 and 2, the default 2: a failing key 1 does not keep key 2 back. */
	cached_keys *k = static_cast<cached_keys *>(kmalloc(sizeof(cached_keys), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(k);
	for (int i = 1; i <= 2; i++) {
		k->params[i].cipher = WLAN_CIPHER_SUITE_WEP104;
		k->params[i].key = k->data[i];
		k->params[i].key_len = 13;
	}
	k->def = 2;
	k->defmgmt = -1;
	connect_params p = {};
	p.ssid = reinterpret_cast<const u8 *>("net");
	p.ssid_len = 3;
	{
		guard<mutex_held> w(&r.wdev->mtx);
		KT_ASSERT_EQ(__cfg80211_connect(r.rdev, r.dev, &p, k, nullptr), 0);
	}
	/* The default WEP key went into the request. */
	KT_EXPECT_EQ(p.key_idx, 2);
	KT_EXPECT_EQ(p.crypto.cipher_group, WLAN_CIPHER_SUITE_WEP104);
	KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_CONNECTING);
	/* An all-zero BSSID is no BSSID: the entry is found by the SSID. */
	static const u8 zero[ETH_ALEN] = {};
	u64 mark = ring_mark();
	cfg80211_connect_result(r.dev, zero, nullptr, 0, nullptr, 0, WLAN_STATUS_SUCCESS, GFP_KERNEL);
	cfg80211_process_wdev_events(r.wdev);
	KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_CONNECTED);
	KT_ASSERT_NOT_NULL(r.wdev->current_bss);
	KT_EXPECT_MEMEQ(r.wdev->current_bss->pub.bssid, bssid, ETH_ALEN);
	KT_EXPECT_EQ(kc.n_added, 2);
	KT_EXPECT_EQ(kc.added[0], 1);
	KT_EXPECT_EQ(kc.added[1], 2);
	KT_EXPECT_EQ(kc.def, 2);
	KT_EXPECT_TRUE(ring_logged_since(mark, "failed to set key 1"));
	KT_EXPECT_NULL(r.wdev->connect_keys);
	/* The driver's disconnection report. */
	cfg80211_disconnected(r.dev, 7, nullptr, 0, GFP_KERNEL);
	cfg80211_process_wdev_events(r.wdev);
	KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_IDLE);
	KT_EXPECT_NULL(r.wdev->current_bss);
	KT_EXPECT_EQ(r.wdev->ssid_len, 0);
}

namespace {

bool last_uevent_carries(const char *var)
{
	const uevents::message &m = uevents::last();
	size_t n = strlen(var);
	for (unsigned i = 0; i + n <= m.len; i++)
		if (memcmp(m.data + i, var, n) == 0)
			return true;
	return false;
}

} // namespace

KTEST(wireless_sme, the_last_disconnection_restores_the_regulatory_settings)
{
	wlmt::air a;
	KT_ASSERT_NOT_NULL(a.m);
	add_source(a.m, AP, 2412, "net", -5000);
	radio *one = a.radio(sme_kind::mlme), *two = a.radio(sme_kind::connect);
	KT_ASSERT_NOT_NULL(one);
	KT_ASSERT_NOT_NULL(two);
	radio *both[2] = { one, two };
	for (radio *r : both) {
		KT_ASSERT_EQ(wlmt::wext_scan(r), 0);
		KT_ASSERT_TRUE(a.quiet());
		KT_ASSERT_EQ(wlmt::connect(r, "net", VO80211_AUTHTYPE_OPEN_SYSTEM), 0);
		KT_ASSERT_TRUE(a.quiet());
		KT_ASSERT_EQ(sme_state(r), u32(CFG80211_SME_CONNECTED));
	}
	uevents::listen(true);
	int before = uevents::received();
	/* Another interface is still connected: the settings stay. */
	KT_EXPECT_EQ(wlmt::disconnect(one), 0);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_EQ(uevents::received(), before);
	/* The last one: the core asks the agent for the world domain again. */
	KT_EXPECT_EQ(wlmt::disconnect(two), 0);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_GT(uevents::received(), before);
	KT_EXPECT_TRUE(last_uevent_carries("COUNTRY=00"));
	uevents::listen(false);
}
