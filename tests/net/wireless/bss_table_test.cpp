/* The BSS table: element search, reports and their channels, hidden-SSID groups, expiry and references. */
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include "tests/ktest/log_text.h"
#include "tests/net/wireless/wl_fixture.h"

using namespace wlmt;

namespace {

constexpr u8 X[ETH_ALEN] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
constexpr u8 Y[ETH_ALEN] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x66 };

cfg80211_bss *report(rig &r, u16 stype, const u8 *bssid, const ies &e, int chan = 0, u64 tsf = 0)
{
	frame f(stype, bssid, e.b, e.len, tsf);
	return cfg80211_inform_bss_frame(r.wiphy, r.ch(chan), f.mgmt(), f.len, -5000, GFP_KERNEL);
}

cfg80211_bss *beacon(rig &r, const u8 *bssid, const ies &e, u64 tsf = 0)
{
	return report(r, IEEE80211_STYPE_BEACON, bssid, e, 0, tsf);
}

cfg80211_bss *probe(rig &r, const u8 *bssid, const ies &e) { return report(r, IEEE80211_STYPE_PROBE_RESP, bssid, e); }

unsigned long refs(cfg80211_bss *pub) { return bss_from_pub(pub)->refcount; }

} // namespace

KTEST(wireless_bss, element_search_needs_the_whole_element)
{
	static const struct {
		u8 ies[8];
		int len;
		u8 eid;
		int at; /* offset found, -1 none */
	} cases[] = {
		{ { 0, 2, 'a', 'b' }, 4, 0, 0 },
		{ { 0, 3, 'a', 'b' }, 4, 0, -1 },           /* the last element runs past the end */
		{ { 1, 0 }, 2, 1, 0 },                      /* an empty element in the last two bytes */
		{ { 1, 0 }, 2, 3, -1 },                     /* two bytes of another element */
		{ { 0, 1, 'a', 3, 1, 6 }, 6, 3, 3 },
		{ { 0, 1, 'a', 3, 2, 6 }, 6, 3, -1 },
		{ { 0, 1, 'a', 3 }, 4, 3, -1 },             /* a lone id byte */
	};
	for (const auto &c : cases) {
		const u8 *got = cfg80211_find_ie(c.eid, c.ies, c.len);
		KT_EXPECT_EQ(got ? int(got - c.ies) : -1, c.at);
	}
	/* Vendor elements: a body shorter than 6 bytes is skipped, then OUI and type decide. */
	static const u8 v[] = { 221, 5, 0x00, 0x50, 0xf2, 1, 9, 221, 6, 0x00, 0x50, 0xf2, 2, 0, 0,
				221, 6, 0x00, 0x50, 0xf2, 1, 0, 7 };
	const u8 *wpa = cfg80211_find_vendor_ie(WLAN_OUI_MICROSOFT, WLAN_OUI_TYPE_MICROSOFT_WPA, v, sizeof(v));
	KT_EXPECT_EQ(wpa ? int(wpa - v) : -1, 15);
	KT_EXPECT_NULL(cfg80211_find_vendor_ie(WLAN_OUI_MICROSOFT, 4, v, sizeof(v)));
}

KTEST(wireless_bss, reports_take_the_channel_their_elements_name)
{
	kt_expect_warning("cfg80211_inform_bss_frame");
	rig r;
	KT_ASSERT_TRUE(r.ok());
	static const u8 ds6[] = { WLAN_EID_DS_PARAMS, 1, 6 }, ds11[] = { WLAN_EID_DS_PARAMS, 1, 11 },
			ds_long[] = { WLAN_EID_DS_PARAMS, 2, 11, 0 }, ds9[] = { WLAN_EID_DS_PARAMS, 1, 9 };
	ies a, b, c, d;
	a.ssid("a").raw(ds6, 3);
	b.ssid("b").raw(ds11, 3);
	c.ssid("c").raw(ds_long, 4);
	d.ssid("d").raw(ds9, 3);
	cfg80211_bss *bss = beacon(r, X, a);
	KT_ASSERT_NOT_NULL(bss);
	KT_EXPECT_EQ(bss->channel, r.ch(1));
	cfg80211_put_bss(r.wiphy, bss);
	/* Channel 11 is disabled; channel 9 is not the device's: both dropped. */
	KT_EXPECT_NULL(beacon(r, Y, b));
	KT_EXPECT_NULL(beacon(r, Y, d));
	/* A DS element of another length names nothing: the channel heard on stays. */
	bss = beacon(r, Y, c);
	KT_ASSERT_NOT_NULL(bss);
	KT_EXPECT_EQ(bss->channel, r.ch(0));
	cfg80211_put_bss(r.wiphy, bss);
	/* Frames shorter than the fixed part are refused with a warning. */
	u64 mark = ring_mark();
	frame f(IEEE80211_STYPE_BEACON, X, a.b, a.len);
	KT_EXPECT_NULL(cfg80211_inform_bss_frame(r.wiphy, r.ch(0), f.mgmt(), 35, -5000, GFP_KERNEL));
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/net/wireless/scan"));
	KT_EXPECT_EQ(r.listed(), 2);
}

KTEST(wireless_bss, unspecified_signal_must_lie_in_0_to_100)
{
	kt_expect_warning("cfg80211_inform_bss_frame");
	rig r(VO80211_IFTYPE_STATION, CFG80211_SIGNAL_TYPE_UNSPEC);
	KT_ASSERT_TRUE(r.ok());
	ies e;
	e.ssid("q");
	frame f(IEEE80211_STYPE_BEACON, X, e.b, e.len);
	KT_EXPECT_NULL(cfg80211_inform_bss_frame(r.wiphy, r.ch(0), f.mgmt(), f.len, 101, GFP_KERNEL));
	KT_EXPECT_NULL(cfg80211_inform_bss_frame(r.wiphy, r.ch(0), f.mgmt(), f.len, -1, GFP_KERNEL));
	cfg80211_bss *bss = cfg80211_inform_bss_frame(r.wiphy, r.ch(0), f.mgmt(), f.len, 100, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(bss);
	KT_EXPECT_EQ(bss->signal, 100);
	cfg80211_put_bss(r.wiphy, bss);
}

KTEST(wireless_bss, probe_response_joins_the_hidden_beacon_and_gets_its_updates)
{
	rig r;
	KT_ASSERT_TRUE(r.ok());
	ies hidden, named;
	hidden.ssid("");
	named.ssid("net");
	cfg80211_bss *b = beacon(r, X, hidden, 1);
	KT_ASSERT_NOT_NULL(b);
	cfg80211_bss *p = probe(r, X, named);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_NE(p, b);
	KT_EXPECT_EQ(p->hidden_beacon_bss, b);
	KT_EXPECT_EQ(p->beacon_ies, b->beacon_ies);
	KT_EXPECT_EQ(p->ies, p->proberesp_ies);
	/* The member and our reference on it both hold the beacon entry. */
	KT_EXPECT_EQ(refs(b), 4ul);
	/* A new beacon reaches the member. */
	cfg80211_bss *b2 = beacon(r, X, hidden, 2);
	KT_ASSERT_EQ(b2, b);
	KT_EXPECT_EQ(b->beacon_ies->tsf, 2ull);
	KT_EXPECT_EQ(p->beacon_ies, b->beacon_ies);
	KT_EXPECT_EQ(p->ies, p->proberesp_ies);
	cfg80211_put_bss(r.wiphy, b2);
	/* A beacon that names the SSID matches the member: it is not the member's own, so it is dropped. */
	u32 gen = r.rdev->bss_generation;
	KT_EXPECT_NULL(beacon(r, X, named, 3));
	KT_EXPECT_EQ(r.rdev->bss_generation, gen);
	KT_EXPECT_EQ(r.listed(), 2);
	/* The beacon entry stays while its member does. */
	cfg80211_put_bss(r.wiphy, p);
	cfg80211_put_bss(r.wiphy, b);
	{
		guard<bh_disabled> g;
		KT_EXPECT_FALSE(__cfg80211_unlink_bss(r.rdev, bss_from_pub(b)));
	}
	KT_EXPECT_EQ(r.listed(), 2);
}

KTEST(wireless_bss, zero_byte_hidden_ssid_groups_probe_responses_of_its_length)
{
	rig r;
	KT_ASSERT_TRUE(r.ok());
	ies three, four, zeros;
	three.ssid("abc");
	four.ssid("abcd");
	zeros.ssid("\0\0\0", 3);
	cfg80211_bss *p3 = probe(r, X, three), *p4 = probe(r, X, four);
	KT_ASSERT_NOT_NULL(p3);
	KT_ASSERT_NOT_NULL(p4);
	KT_EXPECT_NULL(p3->hidden_beacon_bss);
	cfg80211_bss *b = beacon(r, X, zeros);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(p3->hidden_beacon_bss, b);
	KT_EXPECT_EQ(p3->beacon_ies, b->beacon_ies);
	KT_EXPECT_NULL(p4->hidden_beacon_bss);
	KT_EXPECT_NULL(p4->beacon_ies);
	/* p3's references moved to the beacon entry too: ours, the table's, and the beacon's own two. */
	KT_EXPECT_EQ(refs(b), 4ul);
	cfg80211_put_bss(r.wiphy, p3);
	cfg80211_put_bss(r.wiphy, p4);
	cfg80211_put_bss(r.wiphy, b);
}

KTEST(wireless_bss, entries_expire_after_30_s_unless_held)
{
	rig r;
	KT_ASSERT_TRUE(r.ok());
	ies a, b;
	a.ssid("old");
	b.ssid("held");
	cfg80211_put_bss(r.wiphy, beacon(r, X, a));
	cfg80211_bss *held = beacon(r, Y, b);
	KT_ASSERT_NOT_NULL(held);
	cfg80211_hold_bss(bss_from_pub(held));
	cfg80211_bss_age(r.rdev, 29);
	cfg80211_bss *got = cfg80211_get_bss(r.wiphy, nullptr, X, nullptr, 0, 0, 0);
	KT_EXPECT_NOT_NULL(got);
	cfg80211_put_bss(r.wiphy, got);
	cfg80211_bss_age(r.rdev, 2);
	KT_EXPECT_NULL(cfg80211_get_bss(r.wiphy, nullptr, X, nullptr, 0, 0, 0));
	got = cfg80211_get_bss(r.wiphy, nullptr, Y, reinterpret_cast<const u8 *>("held"), 4, WLAN_CAPABILITY_ESS,
			       WLAN_CAPABILITY_ESS);
	KT_EXPECT_EQ(got, held);
	cfg80211_put_bss(r.wiphy, got);
	/* Expiry removes the unheld one; the held one stays listed. */
	u32 gen = r.rdev->bss_generation;
	{
		guard<bh_disabled> g;
		cfg80211_bss_expire(r.rdev);
	}
	KT_EXPECT_EQ(r.rdev->bss_generation, gen + 1);
	KT_EXPECT_EQ(r.listed(), 1);
	/* Unlinked while referenced, it lives until the last reference goes. */
	cfg80211_unhold_bss(bss_from_pub(held));
	cfg80211_unlink_bss(r.wiphy, held);
	KT_EXPECT_EQ(r.listed(), 0);
	KT_EXPECT_EQ(refs(held), 1ul);
	cfg80211_put_bss(r.wiphy, held);
}

KTEST(wireless_bss, lookup_matches_capability_channel_and_exact_ssid)
{
	rig r;
	KT_ASSERT_TRUE(r.ok());
	ies e;
	e.ssid("net");
	cfg80211_put_bss(r.wiphy, beacon(r, X, e));
	const u8 *net = reinterpret_cast<const u8 *>("net");
	struct {
		ieee80211_channel *chan;
		const u8 *ssid;
		size_t len;
		u16 mask, val;
		bool found;
	} cases[] = {
		{ nullptr, net, 3, WLAN_CAPABILITY_ESS, WLAN_CAPABILITY_ESS, true },
		{ r.ch(0), net, 3, 0, 0, true },
		{ r.ch(1), net, 3, 0, 0, false },
		{ nullptr, net, 2, 0, 0, false },
		{ nullptr, reinterpret_cast<const u8 *>("nex"), 3, 0, 0, false },
		{ nullptr, nullptr, 0, WLAN_CAPABILITY_IBSS, WLAN_CAPABILITY_IBSS, false },
		{ nullptr, nullptr, 0, WLAN_CAPABILITY_PRIVACY, 0, true },
	};
	for (auto &c : cases) {
		cfg80211_bss *got = cfg80211_get_bss(r.wiphy, c.chan, X, c.ssid, c.len, c.mask, c.val);
		KT_EXPECT_EQ(got != nullptr, c.found);
		cfg80211_put_bss(r.wiphy, got);
	}
}

namespace {

int sched_stops;
int rec_sched_scan_stop(wiphy *, net_device *)
{
	sched_stops++;
	return 0;
}

} // namespace

KTEST(wireless_bss, scheduled_scan_results_flush_and_stop)
{
	rig r;
	KT_ASSERT_TRUE(r.ok());
	sched_stops = 0;
	r.ops.sched_scan_stop = rec_sched_scan_stop;
	ies e;
	e.ssid("old");
	cfg80211_put_bss(r.wiphy, beacon(r, X, e));
	cfg80211_bss_age(r.rdev, 5);
	auto *req = static_cast<sched_scan_request *>(kmalloc(sizeof(sched_scan_request), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(req);
	req->flags = VO80211_SCAN_FLAG_FLUSH;
	req->interval = 2000;
	req->dev = r.dev;
	req->wiphy = r.wiphy;
	req->scan_start = jiffies - 1000;
	r.rdev->sched_scan_req = req;
	/* Results of a flushing scan: what is older than its round goes, and the next round starts an interval on. */
	__cfg80211_sched_scan_results(&r.rdev->sched_scan_results_wk);
	KT_EXPECT_EQ(r.listed(), 0);
	KT_EXPECT_FALSE(time_before(req->scan_start, jiffies + msecs_to_jiffies(2000) - 1));
	{
		guard<mutex_held> g(&r.rdev->sched_scan_mtx);
		KT_EXPECT_EQ(__cfg80211_stop_sched_scan(r.rdev, false), 0);
		KT_EXPECT_EQ(sched_stops, 1);
		KT_EXPECT_NULL(r.rdev->sched_scan_req);
		KT_EXPECT_EQ(__cfg80211_stop_sched_scan(r.rdev, false), -ENOENT);
	}
	KT_EXPECT_EQ(sched_stops, 1);
}
