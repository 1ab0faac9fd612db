/*
 * vo80211 connection commands through a socket of the family: connect and
 * disconnect with what they refuse and what reaches the driver, the
 * step-by-step requests, ad-hoc joins (the beacon interval at full width),
 * the PMKSA cache and external authentication with attributes shorter
 * than what the handler reads.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/net/wireless/nlb_fixture.h"

using namespace wlnlt;

namespace {

const u8 bssid[6] = { 2, 0, 0, 0, 0, 0x42 };

// The least a connect needs: an interface and an SSID. The refusal cases add one attribute to it,
// so the error belongs to that attribute.
req connect_req(const client &c, const iface &i)
{
	req r(c.family, VO80211_CMD_CONNECT);
	r.ifindex(i).put(VO80211_ATTR_SSID, "net", 3);
	return r;
}

} // namespace

KTEST(vo80211_connect, connect_refuses_bad_settings_and_hands_the_rest_to_the_driver)
{
	// The second argument is the wiphy feature set, empty here, and the connect that asks for SAE
	// is refused.
	radio rd(0, 0);
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;

	req no_ssid(c.family, VO80211_CMD_CONNECT);
	no_ssid.ifindex(sta).put(VO80211_ATTR_SSID, "", 0);
	KT_EXPECT_EQ(c.call(no_ssid), (long)-EINVAL);
	req sae = connect_req(c, sta);
	sae.u32_(VO80211_ATTR_AUTH_TYPE, VO80211_AUTHTYPE_SAE);
	KT_EXPECT_EQ(c.call(sae), (long)-EINVAL);
	// Automatic is what the driver gets when no type is given, as the accepted connect shows, but
	// it may not be asked for by value.
	req auto5 = connect_req(c, sta);
	auto5.u32_(VO80211_ATTR_AUTH_TYPE, VO80211_AUTHTYPE_AUTOMATIC);
	KT_EXPECT_EQ(c.call(auto5), (long)-EINVAL);
	req eth = connect_req(c, sta);
	eth.u16_(VO80211_ATTR_CONTROL_PORT_ETHERTYPE, 0x1234);
	KT_EXPECT_EQ(c.call(eth), (long)-EINVAL);
	req mfp = connect_req(c, sta);
	mfp.u32_(VO80211_ATTR_USE_MFP, 2);
	KT_EXPECT_EQ(c.call(mfp), (long)-EINVAL);
	// Six pairwise ciphers are one too many. The accepted request sends the first five of the same
	// array, so the count alone makes the difference.
	static const u32 six[6] = { CIPHER_CCMP, CIPHER_CCMP, CIPHER_CCMP, CIPHER_CCMP, CIPHER_CCMP, CIPHER_CCMP };
	req many = connect_req(c, sta);
	many.put(VO80211_ATTR_PAIRWISE_CIPHERS, six, sizeof(six));
	KT_EXPECT_EQ(c.call(many), (long)-EINVAL);
	static const u32 unknown = 0x000fac06;
	req bip = connect_req(c, sta);
	bip.put(VO80211_ATTR_PAIRWISE_CIPHERS, &unknown, 4);
	KT_EXPECT_EQ(c.call(bip), (long)-EINVAL);
	// External authentication needs an owning socket to answer for it. The flag is refused alone
	// and accepted below together with SOCKET_OWNER.
	req ext = connect_req(c, sta);
	ext.flag(VO80211_ATTR_EXTERNAL_AUTH_SUPPORT);
	KT_EXPECT_EQ(c.call(ext), (long)-EINVAL);
	// All of these were stopped before the driver was called.
	KT_EXPECT_EQ(rd.rec().connect, 0);

	req ok = connect_req(c, sta);
	ok.put(VO80211_ATTR_PAIRWISE_CIPHERS, six, 5 * 4).u32_(VO80211_ATTR_GROUP_CIPHER, CIPHER_TKIP);
	ok.put(VO80211_ATTR_MAC_ADDRESS, bssid, 6).u32_(VO80211_ATTR_FREQUENCY, 2412);
	ok.flag(VO80211_ATTR_EXTERNAL_AUTH_SUPPORT).flag(VO80211_ATTR_SOCKET_OWNER);
	KT_ASSERT_EQ(c.call(ok), 0l);
	KT_EXPECT_EQ(rd.rec().connect, 1);
	KT_EXPECT_EQ(rd.rec().connect_auth_type, (u32)VO80211_AUTHTYPE_AUTOMATIC);
	KT_EXPECT_EQ(rd.rec().connect_n_pairwise, 5);
	KT_EXPECT_EQ(rd.rec().connect_flags & CONNECT_REQ_EXTERNAL_AUTH_SUPPORT, CONNECT_REQ_EXTERNAL_AUTH_SUPPORT);
	// The device remembers which socket and which interface asked for external authentication,
	// here this client's port and the station.
	KT_EXPECT_EQ(rd.rdev()->ext_auth_owner_nlportid, c.portid());
	KT_EXPECT_EQ(rd.rdev()->ext_auth_owner_wdev, sta.wdev());

	/* disconnect: reason 0 refused, 3 when none is given. */
	req zero(c.family, VO80211_CMD_DISCONNECT);
	zero.ifindex(sta).u16_(VO80211_ATTR_REASON_CODE, 0);
	KT_EXPECT_EQ(c.call(zero), (long)-EINVAL);
	KT_EXPECT_EQ(rd.rec().disconnect, 0);
	req plain(c.family, VO80211_CMD_DISCONNECT);
	plain.ifindex(sta);
	KT_EXPECT_EQ(c.call(plain), 0l);
	KT_EXPECT_EQ(rd.rec().disconnect, 1);
	KT_EXPECT_EQ(rd.rec().disconnect_reason, 3);

	/* Neither on an access point. */
	iface ap(rd, VO80211_IFTYPE_AP);
	// On an access point the basic request fails with -EOPNOTSUPP, not -EINVAL: the interface type
	// is at fault, not an attribute.
	req on_ap = connect_req(c, ap);
	KT_EXPECT_EQ(c.call(on_ap), (long)-EOPNOTSUPP);
	req dis_ap(c.family, VO80211_CMD_DISCONNECT);
	dis_ap.ifindex(ap);
	KT_EXPECT_EQ(c.call(dis_ap), (long)-EOPNOTSUPP);
}

KTEST(vo80211_connect, mlme_requests_check_their_keys_ciphers_and_reasons_before_the_driver)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	// Adds the attributes that every authenticate here shares, then sends it. Callers put the
	// attribute under test in first. The request is changed in place, so each one can be sent only
	// once.
	auto auth = [&](req &r) {
		r.ifindex(sta).put(VO80211_ATTR_MAC_ADDRESS, bssid, 6).u32_(VO80211_ATTR_AUTH_TYPE, 0);
		r.put(VO80211_ATTR_SSID, "net", 3).u32_(VO80211_ATTR_FREQUENCY, 2412);
		return c.call(r);
	};
	static const u8 key5[5] = { 1, 2, 3, 4, 5 };
	req wep104(c.family, VO80211_CMD_AUTHENTICATE);
	// A WEP104 key has 13 bytes, so 5 bytes do not fit the cipher named.
	wep104.put(VO80211_ATTR_KEY_DATA, key5, 5).u8_(VO80211_ATTR_KEY_INDEX, 0);
	wep104.u32_(VO80211_ATTR_KEY_CIPHER, CIPHER_WEP104);
	KT_EXPECT_EQ(auth(wep104), (long)-EINVAL);
	req idx5(c.family, VO80211_CMD_AUTHENTICATE);
	// The 5 bytes are right for WEP40 here, which leaves the key index as the reason to refuse;
	// WEP has indexes 0 to 3.
	idx5.put(VO80211_ATTR_KEY_DATA, key5, 5).u8_(VO80211_ATTR_KEY_INDEX, 5).u32_(VO80211_ATTR_KEY_CIPHER, CIPHER_WEP40);
	KT_EXPECT_EQ(auth(idx5), (long)-EINVAL);
	req sae(c.family, VO80211_CMD_AUTHENTICATE);
	sae.put(VO80211_ATTR_SAE_DATA, key5, 3);
	KT_EXPECT_EQ(auth(sae), (long)-EINVAL);
	// A local state change succeeds without reaching the driver, so the count below stays 0 even
	// though this call returned 0.
	req local(c.family, VO80211_CMD_AUTHENTICATE);
	local.flag(VO80211_ATTR_LOCAL_STATE_CHANGE);
	KT_EXPECT_EQ(auth(local), 0l);
	KT_EXPECT_EQ(rd.rec().auth, 0);

	// An associate names a single pairwise cipher, unlike a connect, which may offer five. Two are
	// refused even though both are known.
	static const u32 two[2] = { CIPHER_CCMP, CIPHER_TKIP };
	req assoc(c.family, VO80211_CMD_ASSOCIATE);
	assoc.ifindex(sta).put(VO80211_ATTR_MAC_ADDRESS, bssid, 6).put(VO80211_ATTR_SSID, "net", 3);
	assoc.u32_(VO80211_ATTR_FREQUENCY, 2412).put(VO80211_ATTR_PAIRWISE_CIPHERS, two, sizeof(two));
	KT_EXPECT_EQ(c.call(assoc), (long)-EINVAL);
	KT_EXPECT_EQ(rd.rec().assoc, 0);

	// Both commands refuse reason 0 and also a missing reason. A disconnect differs here: without
	// a reason it goes ahead with 3.
	static const u8 leave_cmds[] = { VO80211_CMD_DEAUTHENTICATE, VO80211_CMD_DISASSOCIATE };
	for (u8 cmd : leave_cmds) {
		req r(c.family, cmd);
		r.ifindex(sta).put(VO80211_ATTR_MAC_ADDRESS, bssid, 6).u16_(VO80211_ATTR_REASON_CODE, 0);
		KT_EXPECT_EQ(c.call(r), (long)-EINVAL);
		req missing(c.family, cmd);
		missing.ifindex(sta).put(VO80211_ATTR_MAC_ADDRESS, bssid, 6);
		KT_EXPECT_EQ(c.call(missing), (long)-EINVAL);
	}
	KT_EXPECT_EQ(rd.rec().deauth + rd.rec().disassoc, 0);
}

KTEST(vo80211_connect, fault10_join_ibss_checks_the_beacon_interval_at_full_width)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface adhoc(rd, VO80211_IFTYPE_ADHOC);
	client c;
	// The value is checked as sent: 65636 is 65536 + 100 and would pass as 100 if it were narrowed
	// first. The last row leaves the attribute out and expects the default of 100.
	static const struct {
		bool given;
		u32 interval;
		long err;
		u16 stored;
	} cases[] = {
		{ true, 0, -EINVAL, 0 },
		{ true, 10001, -EINVAL, 0 },
		{ true, 65636, -EINVAL, 0 }, /* 100 in 16 bits */
		{ true, 10000, 0, 10000 },
		{ false, 0, 0, 100 },
	};
	for (const auto &k : cases) {
		req r(c.family, VO80211_CMD_JOIN_IBSS);
		r.ifindex(adhoc).put(VO80211_ATTR_SSID, "cell", 4).u32_(VO80211_ATTR_FREQUENCY, 2412);
		if (k.given)
			r.u32_(VO80211_ATTR_BEACON_INTERVAL, k.interval);
		// Two rows are accepted, so the driver's count is compared with its value before the call
		// instead of a fixed number.
		int before = rd.rec().join_ibss;
		KT_EXPECT_EQ(c.call(r), k.err);
		if (!k.err) {
			KT_EXPECT_EQ(rd.rec().join_ibss, before + 1);
			KT_EXPECT_EQ(rd.rec().ibss_beacon_interval, k.stored);
			// Leaving lets the next row join from an idle interface.
			req leave(c.family, VO80211_CMD_LEAVE_IBSS);
			leave.ifindex(adhoc);
			KT_EXPECT_EQ(c.call(leave), 0l);
		} else {
			KT_EXPECT_EQ(rd.rec().join_ibss, before);
		}
	}
}

KTEST(vo80211_connect, pmksa_and_external_auth_refuse_attributes_shorter_than_they_read)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	static const u8 pmkid[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
	static const int lens[] = { 15, 16 };
	// One byte short is refused and the full 16 are taken, so the driver is called once for the
	// two rounds.
	for (int len : lens) {
		req r(c.family, VO80211_CMD_SET_PMKSA);
		r.ifindex(sta).put(VO80211_ATTR_MAC_ADDRESS, bssid, 6).put(VO80211_ATTR_PMKID, pmkid, len);
		KT_EXPECT_EQ(c.call(r), len == 16 ? 0l : (long)-EINVAL);
	}
	KT_EXPECT_EQ(rd.rec().set_pmksa, 1);
	KT_EXPECT_MEMEQ(rd.rec().pmkid, pmkid, 16);

	static const u8 ssid32[32] = { 's' };
	// Each refused row has one wrong length: a BSSID of 5 bytes, a status of 1 byte, or an empty
	// SSID. The last row has all three right, with the longest SSID allowed.
	static const struct {
		int ssid_len, bssid_len, status_len;
		long err;
	} cases[] = {
		{ 32, 5, 2, -EINVAL },
		{ 32, 6, 1, -EINVAL },
		{ 0, 6, 2, -EINVAL },
		{ 32, 6, 2, 0 },
	};
	for (const auto &k : cases) {
		// The two bytes of the status differ, so a value read at half width or in the wrong byte
		// order would not compare equal.
		u16 status = 0x0102;
		req r(c.family, VO80211_CMD_EXTERNAL_AUTH);
		r.ifindex(sta).put(VO80211_ATTR_SSID, ssid32, k.ssid_len).put(VO80211_ATTR_BSSID, bssid, k.bssid_len);
		r.put(VO80211_ATTR_STATUS_CODE, &status, k.status_len);
		KT_EXPECT_EQ(c.call(r), k.err);
	}
	KT_EXPECT_EQ(rd.rec().external_auth, 1);
	KT_EXPECT_EQ(rd.rec().ext_auth.ssid_len, 32);
	KT_EXPECT_MEMEQ(rd.rec().ext_auth.bssid, bssid, 6);
	KT_EXPECT_EQ(rd.rec().ext_auth.status, 0x0102);
	// The action was not sent and is reported to the driver as 0.
	KT_EXPECT_EQ(rd.rec().ext_auth.action, 0u);
}

KTEST(vo80211_connect, join_ibss_takes_ht_only_with_the_feature_and_never_with_wep)
{
	static const u8 wep[5] = { 1, 2, 3, 4, 5 };
	// Neighbouring rows show what decides. Adding the feature makes HT20 pass, adding a WEP key
	// makes it fail again, and the last row shows that the key is fine on a channel without HT.
	static const struct {
		const char *what;
		u32 features, chantype;
		bool wep_key;
		long err;
	} cases[] = {
		{ "HT20 without the HT feature", 0, VO80211_CHAN_HT20, false, -EINVAL },
		{ "HT20 with it", WIPHY_FEATURE_HT_IBSS, VO80211_CHAN_HT20, false, 0 },
		{ "a WEP key on HT20", WIPHY_FEATURE_HT_IBSS, VO80211_CHAN_HT20, true, -EINVAL },
		{ "a WEP key without HT", 0, VO80211_CHAN_NO_HT, true, 0 },
	};
	for (const auto &k : cases) {
		// The features are fixed when the radio is made, so every row gets a new one. Its counts
		// start again too, which is why join_ibss is compared with 0 or 1.
		radio rd(0, k.features);
		KT_ASSERT_EQ(rd.err, 0);
		iface adhoc(rd, VO80211_IFTYPE_ADHOC);
		client c;
		req r(c.family, VO80211_CMD_JOIN_IBSS);
		r.ifindex(adhoc).put(VO80211_ATTR_SSID, "cell", 4).u32_(VO80211_ATTR_FREQUENCY, 2412);
		r.u32_(VO80211_ATTR_CHANNEL_TYPE, k.chantype);
		if (k.wep_key) {
			// The key sits two levels down, as entry 1 of the key list, so two end() calls close
			// first the entry and then the list. The fields in between must be added while both
			// are open.
			r.flag(VO80211_ATTR_PRIVACY).nest(VO80211_ATTR_KEYS).nest(1);
			r.put(VO80211_KEY_DATA, wep, 5).u8_(VO80211_KEY_INDEX, 0).u32_(VO80211_KEY_CIPHER, CIPHER_WEP40);
			r.flag(VO80211_KEY_DEFAULT).end().end();
		}
		long err = c.call(r);
		// Prints the row's description on a mismatch, since the failed check alone does not say
		// which row it was.
		if (err != k.err)
			printk("case: %s\n", k.what);
		KT_EXPECT_EQ(err, k.err);
		KT_EXPECT_EQ(rd.rec().join_ibss, (k.err ? 0 : 1));
		if (!k.err) {
			req leave(c.family, VO80211_CMD_LEAVE_IBSS);
			leave.ifindex(adhoc);
			KT_EXPECT_EQ(c.call(leave), 0l);
		}
	}
}
