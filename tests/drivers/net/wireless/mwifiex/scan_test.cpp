/*
 * Scan requests and BSS descriptors: the elements of a beacon bounded by
 * the fields they fill, a BSS matched to the security settings, the scan
 * request's extra IEs taken as whole elements that fit an entry, and the
 * busy answers of the scan operation.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include "tests/drivers/net/wireless/mwifiex/cfg_rig.h"
#include "tests/ktest/log_text.h"

namespace {

/* A descriptor with a guard behind it, parsed over a copy of the elements (static: the board's stack is 8 KB). */
struct parsed {
	mwifiex_bss_desc d;
	u8 guard[64];
	u8 beacon[1024];
	int ret;
	parsed &run(mwifiex_adapter *a, const mwcfgt::ies &e)
	{
		memset(&d, 0, sizeof(d));
		memset(guard, 0xa5, sizeof(guard));
		memcpy(beacon, e.b, e.n);
		d.beacon_buf = beacon;
		d.beacon_buf_size = u32(e.n);
		ret = mwifiex_update_bss_desc_with_ie(a, &d);
		return *this;
	}
	bool guard_intact() const
	{
		for (u8 g : guard)
			if (g != 0xa5)
				return false;
		return true;
	}
};
parsed the_parse;

} // namespace

KTEST(mwifiex_scan, beacon_elements_are_bounded_by_the_fields_they_fill)
{
	using mwcfgt::ies;
	static const u8 rates8[8] = { 0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24 };
	static const u8 ext8[8] = { 0x30, 0x48, 0x60, 0x6c, 0x01, 0x02, 0x03, 0x04 };
	/* Each row builds its elements into one static buffer: the board's kernel stack is 8 KB. */
	struct row {
		const char *what;
		void (*build)(ies &e);
		int ret;
	};
	static const row rows[] = {
		{ "32-byte SSID", [](ies &e) { e.fill(WLAN_EID_SSID, 32); }, 0 },
		{ "40-byte SSID", [](ies &e) { e.fill(WLAN_EID_SSID, 40); }, -1 },
		{ "255-byte SSID", [](ies &e) { e.fill(WLAN_EID_SSID, 255); }, -1 },
		{ "8 rates and 8 extended",
		  [](ies &e) { e.add(WLAN_EID_SUPP_RATES, rates8, 8).add(WLAN_EID_EXT_SUPP_RATES, ext8, 8); }, 0 },
		{ "20 rates", [](ies &e) { e.fill(WLAN_EID_SUPP_RATES, 20); }, -1 },
		{ "empty DS element", [](ies &e) { e.fill(WLAN_EID_DS_PARAMS, 0); }, -1 },
		{ "3-byte FH element", [](ies &e) { e.fill(WLAN_EID_FH_PARAMS, 3); }, -1 },
		{ "2-byte CF element", [](ies &e) { e.fill(WLAN_EID_CF_PARAMS, 2); }, -1 },
		{ "1-byte IBSS element", [](ies &e) { e.fill(WLAN_EID_IBSS_PARAMS, 1); }, -1 },
		{ "10-byte HT capabilities", [](ies &e) { e.fill(WLAN_EID_HT_CAPABILITY, 10); }, -1 },
		{ "4-byte VHT capabilities", [](ies &e) { e.fill(WLAN_EID_VHT_CAPABILITY, 4); }, -1 },
		{ "an element past the end", [](ies &e) { e.fill(WLAN_EID_SSID, 4).raw("\x30\x20\x01\x00", 4); }, -1 },
	};
	static ies e;
	mwcfgt::rig rig;
	for (const row &r : rows) {
		e.n = 0;
		r.build(e);
		parsed &p = the_parse.run(rig.adapter, e);
		KT_EXPECT_EQ(p.ret, r.ret);
		KT_EXPECT_TRUE(p.guard_intact());
		KT_EXPECT_LE(p.d.ssid.ssid_len, 32);
		if (p.ret != r.ret || !p.guard_intact())
			printk("case: %s\n", r.what);
	}

	e.n = 0;
	rows[3].build(e);
	parsed &rates = the_parse.run(rig.adapter, e);
	const u8 want[14] = { 0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6c, 0x01, 0x02 };
	KT_EXPECT_MEMEQ(rates.d.supported_rates, want, 14);
	KT_EXPECT_MEMEQ(rates.d.data_rates, want, 14);
	u64 mark = ring_mark();
	e.n = 0;
	rows[11].build(e);
	the_parse.run(rig.adapter, e);
	KT_EXPECT_TRUE(ring_logged_since(mark, "err: InterpretIE: in processing IE, bytes left < IE length"));
}

KTEST(mwifiex_scan, wmm_element_is_kept_only_at_its_two_sizes)
{
	using mwcfgt::ies;
	mwcfgt::rig rig;
	static ies e;
	const int bodies[] = { 24, 7, 22, 30 };
	for (int body : bodies) {
		e.n = 0;
		e.vendor(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WMM, body - 4);
		parsed &p = the_parse.run(rig.adapter, e);
		bool kept = body == 24 || body == 7;
		KT_EXPECT_EQ(p.ret, 0);
		KT_EXPECT_EQ(p.d.wmm_ie.element_id, kept ? WLAN_EID_VENDOR_SPECIFIC : 0);
		if (kept)
			KT_EXPECT_EQ(p.d.wmm_ie.len, body);
		KT_EXPECT_TRUE(p.guard_intact());
	}
}

KTEST(mwifiex_scan, element_references_point_into_the_beacon_copy)
{
	using mwcfgt::ies;
	const u8 ds[1] = { 6 };
	mwcfgt::rig rig;
	static ies e;
	e.n = 0;
	e.fill(WLAN_EID_SSID, 5).add(WLAN_EID_DS_PARAMS, ds, 1).fill(WLAN_EID_RSN, 20).fill(WLAN_EID_HT_CAPABILITY, 26);
	e.vendor(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPA, 10);
	parsed &p = the_parse.run(rig.adapter, e);
	KT_ASSERT_EQ(p.ret, 0);
	KT_EXPECT_EQ(p.d.channel, 6u);
	KT_EXPECT_EQ(p.d.rsn_offset, 10);
	KT_EXPECT_TRUE(p.d.bcn_rsn_ie == p.beacon + 10);
	KT_EXPECT_EQ(p.d.ht_cap_offset, 34); /* the body, behind the header */
	KT_EXPECT_TRUE(p.d.bcn_ht_cap == p.beacon + 34);
	KT_EXPECT_EQ(p.d.wpa_offset, 60);
	KT_EXPECT_EQ(p.d.bcn_wpa_ie[0], WLAN_EID_VENDOR_SPECIFIC);
}

namespace {

/* An interface's net device, unregistered, whose private pointer is the record. */
struct netdev_of {
	net_device *dev;
	wireless_dev wdev;
	netdev_of(mwifiex_private *priv)
	{
		dev = alloc_netdev(sizeof(mwifiex_private *), "mwt%d", ether_setup);
		*static_cast<mwifiex_private **>(netdev_priv(dev)) = priv;
		memset(&wdev, 0, sizeof(wdev));
		wdev.netdev = dev;
		dev->ieee80211_ptr = &wdev;
	}
	~netdev_of()
	{
		dev->ieee80211_ptr = nullptr;
		free_netdev(dev);
	}
};

/* A scan request without channels (the flexible array stays empty). */
struct request {
	scan_request r;
};

} // namespace

KTEST(mwifiex_scan, extra_ies_are_taken_whole_and_only_when_they_fit)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	netdev_of nd(priv);
	static mwcfgt::ies e;
	e.n = 0;
	e.vendor(0x001122, 1, 6);        /* 12 bytes: taken */
	e.vendor(0x001122, 2, 251);      /* 257 bytes: longer than an entry */
	e.vendor(0x001122, 3, 0);        /* 6 bytes: taken */
	e.raw("\xdd\x28\x00\x11", 4);    /* claims 40 bytes, has 2 */
	static request req;
	memset(&req, 0, sizeof(req));
	req.r.wdev = &nd.wdev;
	req.r.ie = e.b;
	req.r.ie_len = size_t(e.n);
	rig.adapter->scan_processing = true; /* the scan itself is refused: what was taken stays */

	u64 mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_cfg80211_scan(nullptr, &req.r), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "scan failed: -16"));
	KT_EXPECT_EQ(priv->vs_ie[0].mask, MWIFIEX_VSIE_MASK_SCAN);
	KT_EXPECT_MEMEQ(priv->vs_ie[0].ie, e.b, 12);
	KT_EXPECT_EQ(priv->vs_ie[1].mask, MWIFIEX_VSIE_MASK_SCAN);
	KT_EXPECT_MEMEQ(priv->vs_ie[1].ie, e.b + 12 + 257, 6);
	KT_EXPECT_EQ(priv->vs_ie[2].mask, MWIFIEX_VSIE_MASK_CLEAR);
	KT_EXPECT_NULL(priv->user_scan_cfg);
	KT_EXPECT_NULL(priv->scan_request);

	/* The TLVs are whole elements too, and stop where the room does. */
	u8 buf[64];
	u8 *pos = buf;
	KT_EXPECT_EQ(mwifiex_cmd_append_vsie_tlv_bounded(priv, MWIFIEX_VSIE_MASK_SCAN, &pos, 20), 16);
	KT_EXPECT_EQ(pos - buf, 16);
	const u8 tlv[4] = { 0x0a, 0x01, 12, 0 };
	KT_EXPECT_MEMEQ(buf, tlv, 4);
	KT_EXPECT_MEMEQ(buf + 4, e.b, 12);
}

KTEST(mwifiex_scan, a_busy_interface_refuses_a_scan)
{
	mwcfgt::rig rig;
	mwifiex_private *priv = rig.priv[0];
	netdev_of nd(priv);
	static request req;
	memset(&req, 0, sizeof(req));
	req.r.wdev = &nd.wdev;

	/* Low priority with two frames queued: refused, nothing said. */
	req.r.flags = VO80211_SCAN_FLAG_LOW_PRIORITY;
	priv->wmm.tx_pkts_queued = 2;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_cfg80211_scan(nullptr, &req.r), -EBUSY);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Scan already"));
	KT_EXPECT_NULL(priv->user_scan_cfg);

	/* A scan already held: refused with its message. */
	priv->wmm.tx_pkts_queued = 0;
	priv->user_scan_cfg = static_cast<mwifiex_user_scan *>(kmalloc(sizeof(mwifiex_user_scan), GFP_KERNEL | __GFP_ZERO));
	mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_cfg80211_scan(nullptr, &req.r), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "cmd: Scan already in process..\n"));
}

namespace {

/* Pairwise suites: s is a list of cipher-suite types under the element's own OUI. */
void rsn(mwcfgt::ies &e, const u8 *count, const u8 *s, int n)
{
	u8 b[32] = { 1, 0, 0x00, 0x0f, 0xac, 0x02, count[0], count[1] };
	for (int i = 0; i < n; i++)
	{
		b[8 + 4 * i] = 0x00;
		b[9 + 4 * i] = 0x0f;
		b[10 + 4 * i] = 0xac;
		b[11 + 4 * i] = s[i];
	}
	e.add(WLAN_EID_RSN, b, 8 + 4 * n);
}

void wpa(mwcfgt::ies &e, u8 suite)
{
	const u8 b[16] = { 0x00, 0x50, 0xf2, 0x01, 1, 0, 0x00, 0x50, 0xf2, 0x02, 1, 0, 0x00, 0x50, 0xf2, suite };
	e.add(WLAN_EID_VENDOR_SPECIFIC, b, 16);
}

} // namespace

KTEST(mwifiex_scan, networks_are_matched_to_the_security_settings)
{
	using mwcfgt::ies;
	enum { W = 1, A = 2, A2 = 4, E = 8 }; /* WEP, WPA, WPA2, an encryption mode */
	static const u8 one[2] = { 1, 0 }, two[2] = { 2, 0 }, one_high[2] = { 1, 1 };
	static const u8 tkip[] = { 2 }, ccmp[] = { 4 }, tkip_ccmp[] = { 2, 4 }, other[] = { 5 };
	struct row {
		const char *what;
		u8 sec;
		bool privacy, adhoc_bss, adhoc_iface;
		void (*build)(ies &e);
		int ret;
		bool no_11n;
	};
	static const row rows[] = {
		{ "open", 0, false, false, false, [](ies &) {}, 0, false },
		{ "static WEP", W, true, false, false, [](ies &) {}, 0, true },
		{ "WEP set, BSS open", W, false, false, false, [](ies &) {}, -1, false },
		{ "WPA2 CCMP with HT", A2, true, false, false,
		  [](ies &e) { rsn(e, two, tkip_ccmp, 2); e.fill(WLAN_EID_HT_CAPABILITY, 26); }, 0, false },
		{ "WPA2 TKIP with HT", A2, true, false, false,
		  [](ies &e) { rsn(e, one, tkip, 1); e.fill(WLAN_EID_HT_CAPABILITY, 26); }, 0, true },
		{ "WPA2 neither with HT", A2, true, false, false,
		  [](ies &e) { rsn(e, one, other, 1); e.fill(WLAN_EID_HT_CAPABILITY, 26); }, -1, false },
		{ "WPA2 neither without HT", A2, true, false, false, [](ies &e) { rsn(e, one, other, 1); }, 0,
		  false },
		/* Only the count's low byte counts: the CCMP behind the first suite is not read. */
		{ "WPA2 count 0x0101", A2, true, false, false,
		  [](ies &e) { rsn(e, one_high, tkip_ccmp, 2); e.fill(WLAN_EID_HT_CAPABILITY, 26); }, 0, true },
		{ "WPA TKIP with HT", A, true, false, false,
		  [](ies &e) { wpa(e, 2); e.fill(WLAN_EID_HT_CAPABILITY, 26); }, 0, true },
		{ "WPA set, BSS has RSN", A, true, false, false, [](ies &e) { rsn(e, one, ccmp, 1); }, -1,
		  false },
		{ "ad-hoc AES", 0, true, true, true, [](ies &) {}, 0, false },
		{ "dynamic WEP", E, true, false, false, [](ies &) {}, 0, false },
		{ "ad-hoc BSS, station interface", 0, false, true, false, [](ies &) {}, -1, false },
	};
	mwcfgt::registered r;
	KT_ASSERT_EQ(r.err, 0);
	mwifiex_private *priv = r.rig.priv[0];
	static ies e;
	for (const row &c : rows) {
		e.n = 0;
		e.add(WLAN_EID_DS_PARAMS, "\x06", 1);
		c.build(e);
		parsed &p = the_parse.run(r.rig.adapter, e);
		KT_ASSERT_EQ(p.ret, 0);
		p.d.bss_band = BAND_G;
		p.d.privacy = c.privacy;
		p.d.bss_mode = c.adhoc_bss ? VO80211_IFTYPE_ADHOC : VO80211_IFTYPE_STATION;
		p.d.disable_11n = 0x77;
		priv->bss_mode = c.adhoc_iface ? VO80211_IFTYPE_ADHOC : VO80211_IFTYPE_STATION;
		priv->sec_info.wep_enabled = c.sec & W;
		priv->sec_info.wpa_enabled = (c.sec & A) != 0;
		priv->sec_info.wpa2_enabled = (c.sec & A2) != 0;
		priv->sec_info.encryption_mode = c.sec & E ? 0x000fac04 : 0;
		u64 mark = ring_mark();
		int ret = mwifiex_check_network_compatibility(priv, &p.d);
		KT_EXPECT_EQ(ret, c.ret);
		KT_EXPECT_EQ(ring_logged_since(mark, "Incompatible network settings\n"), c.ret != 0);
		if (!c.ret)
			KT_EXPECT_EQ(p.d.disable_11n, c.no_11n);
		if (ret != c.ret || (!c.ret && p.d.disable_11n != c.no_11n))
			printk("case: %s\n", c.what);
	}

	/* A channel the band does not have, or no descriptor: refused without the message. */
	the_parse.d.channel = 36;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_check_network_compatibility(priv, &the_parse.d), -1);
	KT_EXPECT_EQ(mwifiex_check_network_compatibility(priv, nullptr), -1);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Incompatible network settings\n"));
	priv->bss_mode = VO80211_IFTYPE_STATION;
	memset(&priv->sec_info, 0, sizeof(priv->sec_info));
}
