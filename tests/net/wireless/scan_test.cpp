/*
 * Scans on the tests' radios: the wireless-extensions trigger (its record,
 * its channel list, a second trigger while one runs) and the result
 * stream's events, byte for byte.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/net/wireless/radio_rig.h"

using namespace wlradio;

namespace {

constexpr u8 B1[ETH_ALEN] = { 0x02, 0x42, 0, 0, 0, 1 };
constexpr u8 B6[ETH_ALEN] = { 0x02, 0x42, 0, 0, 0, 6 };

/* One radio, networks "one" on channel 1 and "six" on channel 6. */
struct scan_rig {
	wlmt::air a;
	medium *m = a.m;
	radio *r = nullptr;

	explicit scan_rig(int dwell_ms = 0)
	{
		if (!m)
			return;
		add_source(m, B1, 2412, "one", -4500);
		add_source(m, B6, 2437, "six", -7720);
		r = a.radio(sme_kind::connect, dwell_ms);
	}
	cfg80211_rdev *rdev() { return wlmt::rdev_of(r); }
	int trigger(wext_scan_req *req = nullptr, u16 flags = 0) { return wlmt::wext_scan(r, req, flags); }
	int results(char *buf, u16 size, u16 *len) { return wlmt::wext_results(r, buf, size, len); }
	bool done() { return a.quiet() && !rdev()->scan_req; }
};

} // namespace

KTEST(wireless_scan, radios_register_and_a_scan_fills_the_table)
{
	scan_rig s;
	KT_ASSERT_NOT_NULL(s.r);
	KT_EXPECT_EQ(strncmp(wiphy_name(s.r->wiphy), "phy", 3), 0);
	KT_EXPECT_EQ(strncmp(s.r->ndev->name, "wlan", 4), 0);
	KT_EXPECT_EQ(s.r->ndev->ieee80211_ptr->iftype, u32(VO80211_IFTYPE_STATION));
	KT_ASSERT_EQ(s.trigger(), 0);
	KT_ASSERT_TRUE(s.done());
	cfg80211_bss *one = cfg80211_get_bss(s.r->wiphy, nullptr, B1, reinterpret_cast<const u8 *>("one"), 3,
					     WLAN_CAPABILITY_ESS, WLAN_CAPABILITY_ESS);
	cfg80211_bss *six = cfg80211_get_bss(s.r->wiphy, nullptr, B6, nullptr, 0, 0, 0);
	KT_ASSERT_NOT_NULL(one);
	KT_ASSERT_NOT_NULL(six);
	KT_EXPECT_EQ(one->channel->center_freq, 2412);
	KT_EXPECT_EQ(six->signal, -7720);
	cfg80211_put_bss(s.r->wiphy, one);
	cfg80211_put_bss(s.r->wiphy, six);
	/* Every rate of the band is offered, a band of 32 too. */
	KT_EXPECT_EQ(s.r->scan_rates[IEEE80211_BAND_2GHZ], 0xfffu);
	static supported_rate rates[32];
	s.r->band.bitrates = rates;
	s.r->band.n_bitrates = 32;
	KT_ASSERT_EQ(s.trigger(), 0);
	KT_ASSERT_TRUE(s.done());
	KT_EXPECT_EQ(s.r->scan_rates[IEEE80211_BAND_2GHZ], 0xffffffffu);
}

KTEST(wireless_scan, a_second_trigger_is_busy_until_the_first_is_done)
{
	scan_rig s(20);
	KT_ASSERT_NOT_NULL(s.r);
	KT_ASSERT_EQ(s.trigger(), 0);
	KT_EXPECT_EQ(s.trigger(), -EBUSY);
	char buf[64];
	u16 len;
	KT_EXPECT_EQ(s.results(buf, sizeof(buf), &len), -EAGAIN);
	KT_ASSERT_TRUE(s.done());
	KT_EXPECT_EQ(s.trigger(), 0);
	KT_EXPECT_TRUE(s.done());
	KT_EXPECT_EQ(s.r->scans, 2u);
}

/* Fault: the record's channel count was taken up to 255, reading frequency records past its 32. */
KTEST(wireless_scan, fault_channel_count_above_32_refused)
{
	scan_rig s;
	KT_ASSERT_NOT_NULL(s.r);
	/* Behind the record, room that the count would have reached. */
	static struct {
		wext_scan_req req;
		wext_freq beyond[223];
	} buf;
	wext_scan_req &req = buf.req;
	static const u8 counts[] = { 33, 255 };
	for (u8 n : counts) {
		req = {};
		req.num_channels = n;
		req.channel_list[0].m = 2412;
		req.channel_list[0].e = 6;
		KT_EXPECT_EQ(s.trigger(&req), -EINVAL);
	}
	KT_EXPECT_EQ(s.r->scans, 0u);
	/* 32 is the record's own: channel 6 by number among them, the rest unknown frequencies. */
	req = {};
	req.num_channels = 32;
	for (int i = 0; i < 32; i++) {
		req.channel_list[i].m = 5000 + i;
		req.channel_list[i].e = 6;
	}
	req.channel_list[31].m = 6;
	req.channel_list[31].e = 0;
	KT_ASSERT_EQ(s.trigger(&req), 0);
	KT_ASSERT_TRUE(s.done());
	KT_EXPECT_NULL(cfg80211_get_bss(s.r->wiphy, nullptr, B1, nullptr, 0, 0, 0));
	cfg80211_bss *six = cfg80211_get_bss(s.r->wiphy, nullptr, B6, nullptr, 0, 0, 0);
	KT_EXPECT_NOT_NULL(six);
	cfg80211_put_bss(s.r->wiphy, six);
	/* No channel the device has: refused. */
	req.channel_list[31].m = 2;
	req.channel_list[31].e = 1;
	KT_EXPECT_EQ(s.trigger(&req), -EINVAL);
}

KTEST(wireless_scan, results_stream_events_per_entry)
{
	scan_rig s;
	KT_ASSERT_NOT_NULL(s.r);
	s.m->n_sources = 1; /* "one" on channel 1 alone */
	KT_ASSERT_EQ(s.trigger(), 0);
	KT_ASSERT_TRUE(s.done());
	static char buf[4096];
	u16 len;
	/* 20 bytes hold no entry. */
	KT_EXPECT_EQ(s.results(buf, 20, &len), -E2BIG);
	KT_EXPECT_EQ(len, 0);
	memset(buf, 0, sizeof(buf));
	KT_ASSERT_EQ(s.results(buf, sizeof(buf), &len), 0);
	/* The entry heard last: the probe response (the scan was active). */
	cfg80211_bss *bss = cfg80211_get_bss(s.r->wiphy, nullptr, B1, nullptr, 0, 0, 0);
	KT_ASSERT_NOT_NULL(bss);
	u64 tsf = bss->ies->tsf;
	cfg80211_put_bss(s.r->wiphy, bss);
	static const u8 head[] = {
		20, 0, 0x15, 0x8b, 1, 0, 0x02, 0x42, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, /* SIOCGIWAP */
		12, 0, 0x05, 0x8b, 1, 0, 0, 0, 0, 0, 0, 0,                               /* channel 1 */
		12, 0, 0x05, 0x8b, 0x6c, 0x09, 0, 0, 6, 0, 0, 0,                         /* 2412e6 */
		8, 0, 0x01, 0x8c, 65, u8(-45), 0, 0x4b,                                  /* quality 65, -45 dBm */
		8, 0, 0x2b, 0x8b, 0, 0, 0, 0x80,                                         /* encoding off */
		11, 0, 0x1b, 0x8b, 3, 0, 1, 0, 'o', 'n', 'e',                            /* ESSID */
		68, 0, 0x21, 0x8b,                                                       /* eight rates */
	};
	KT_ASSERT_GE(len, u16(sizeof(head)));
	KT_EXPECT_MEMEQ(buf, head, sizeof(head));
	static const s32 rates[8] = { 1000000, 2000000, 5500000, 11000000, 6000000, 9000000, 12000000, 18000000 };
	const char *p = buf + sizeof(head);
	for (s32 rate : rates) {
		s32 v;
		memcpy(&v, p, 4);
		KT_EXPECT_EQ(v, rate);
		p += 8;
	}
	/* The DS element gives no event; then the mode, the two texts and the raw elements. */
	static const u8 mode[] = { 8, 0, 0x07, 0x8b, 3, 0, 0, 0 };
	KT_EXPECT_MEMEQ(p, mode, sizeof(mode));
	p += sizeof(mode);
	char text[40];
	snprintf(text, sizeof(text), "tsf=%016llx", (unsigned long long)tsf);
	KT_EXPECT_EQ(u8(p[0]), u8(8 + 20));
	KT_EXPECT_EQ(u8(p[2]), 0x02);
	KT_EXPECT_EQ(u8(p[3]), 0x8c);
	KT_EXPECT_EQ(memcmp(p + 8, text, 20), 0);
	p += 28;
	KT_EXPECT_EQ(memcmp(p + 8, " Last beacon: ", 14), 0);
	p += u8(p[0]);
	/* SSID (5), rates (10), DS (3): 18 bytes of elements. */
	static const u8 genie[] = { 26, 0, 0x05, 0x8c, 18, 0, 0, 0, 0, 3, 'o', 'n', 'e', 1, 8 };
	KT_EXPECT_MEMEQ(p, genie, sizeof(genie));
	KT_EXPECT_EQ(int(p + 26 - buf), int(len));
}

KTEST(wireless_scan, a_directed_scan_finds_a_hidden_network)
{
	scan_rig s;
	KT_ASSERT_NOT_NULL(s.r);
	s.m->sources[1].hidden = true; /* "six" beacons an empty SSID */
	static wext_scan_req req;
	/* Passive: beacons only, the hidden network without its name. */
	req = {};
	req.scan_type = IW_SCAN_TYPE_PASSIVE;
	KT_ASSERT_EQ(s.trigger(&req), 0);
	KT_ASSERT_TRUE(s.done());
	KT_EXPECT_NULL(cfg80211_get_bss(s.r->wiphy, nullptr, B6, reinterpret_cast<const u8 *>("six"), 3, 0, 0));
	cfg80211_bss *beacon = cfg80211_get_bss(s.r->wiphy, nullptr, B6, nullptr, 0, 0, 0);
	KT_ASSERT_NOT_NULL(beacon);
	KT_EXPECT_NULL(beacon->proberesp_ies);
	/* Asked for by name, it answers; the answer joins the beacon's group. */
	req.scan_type = IW_SCAN_TYPE_ACTIVE;
	req.essid_len = 33;
	KT_EXPECT_EQ(s.trigger(&req, IW_SCAN_THIS_ESSID), -EINVAL);
	req.essid_len = 3;
	memcpy(req.essid, "six", 3);
	KT_ASSERT_EQ(s.trigger(&req, IW_SCAN_THIS_ESSID), 0);
	KT_ASSERT_TRUE(s.done());
	cfg80211_bss *named = cfg80211_get_bss(s.r->wiphy, nullptr, B6, reinterpret_cast<const u8 *>("six"), 3, 0, 0);
	KT_ASSERT_NOT_NULL(named);
	KT_EXPECT_EQ(named->hidden_beacon_bss, beacon);
	cfg80211_put_bss(s.r->wiphy, named);
	cfg80211_put_bss(s.r->wiphy, beacon);
}

namespace {

/* The events of one stream, walked by their length words. */
struct event_walk {
	const char *p, *end;
	bool next(u16 *cmd, const char **body, u16 *len)
	{
		if (end - p < 4)
			return false;
		u16 l, c;
		memcpy(&l, p, 2);
		memcpy(&c, p + 2, 2);
		if (l < 4 || l > end - p)
			return false;
		*cmd = c;
		*body = p + 4;
		*len = u16(l - 4);
		p += l;
		return true;
	}
};

} // namespace

KTEST(wireless_scan, results_of_a_mesh_entry_and_long_elements)
{
	scan_rig s;
	KT_ASSERT_NOT_NULL(s.r);
	s.m->n_sources = 0;
	/* A mesh point: mesh ID and a configuration of seven bytes; no ESS or IBSS bit. */
	static const u8 mesh_ies[] = { 114, 4, 'm', 'e', 's', 'h', 113, 7, 1, 2, 3, 4, 5, 6, 0xab };
	static const u8 MP[ETH_ALEN] = { 0x02, 0x42, 0, 0, 0, 0x77 };
	cfg80211_put_bss(s.r->wiphy, cfg80211_inform_bss(s.r->wiphy, &s.r->channels[0], MP, 0, 0, 100, mesh_ies,
							 sizeof(mesh_ies), -5000, GFP_KERNEL));
	static char buf[4096];
	u16 len;
	KT_ASSERT_EQ(s.results(buf, sizeof(buf), &len), 0);
	static const char *const texts[] = {
		"Mesh Network Path Selection Protocol ID: 0x01", "Path Selection Metric ID: 0x02",
		"Congestion Control Mode ID: 0x03", "Synchronization ID: 0x04", "Authentication ID: 0x05",
		"Formation Info: 0x06", "Capabilities: 0xAB",
	};
	event_walk w = { buf, buf + len };
	u16 cmd, blen;
	const char *body;
	int custom = 0, essids = 0;
	u32 mode = 0;
	while (w.next(&cmd, &body, &blen)) {
		if (cmd == IWEVCUSTOM && custom < 7) {
			u16 n;
			memcpy(&n, body, 2);
			KT_EXPECT_EQ(n, u16(strlen(texts[custom])));
			KT_EXPECT_EQ(memcmp(body + 4, texts[custom], n), 0);
			custom++;
		} else if (cmd == SIOCGIWESSID) {
			KT_EXPECT_EQ(memcmp(body + 4, "mesh", 4), 0);
			essids++;
		} else if (cmd == SIOCGIWMODE) {
			memcpy(&mode, body, 4);
		}
	}
	KT_EXPECT_EQ(custom, 7);
	KT_EXPECT_EQ(essids, 1);
	KT_EXPECT_EQ(mode, u32(IW_MODE_MESH));

	/* 1265 bytes of elements: raw element events cut at element boundaries below 1024 bytes. */
	{
		guard<bh_disabled> g;
		__cfg80211_bss_expire(s.rdev(), jiffies + 1);
	}
	static u8 long_ies[5 + 5 * 252];
	u8 *p = long_ies;
	*p++ = 0;
	*p++ = 3;
	memcpy(p, "big", 3);
	p += 3;
	for (int i = 0; i < 5; i++) {
		*p++ = 221;
		*p++ = 250;
		memset(p, i, 250);
		p += 250;
	}
	static const u8 BIG[ETH_ALEN] = { 0x02, 0x42, 0, 0, 0, 0x78 };
	cfg80211_put_bss(s.r->wiphy, cfg80211_inform_bss(s.r->wiphy, &s.r->channels[0], BIG, 0, WLAN_CAPABILITY_ESS, 100,
							 long_ies, sizeof(long_ies), -5000, GFP_KERNEL));
	KT_ASSERT_EQ(s.results(buf, sizeof(buf), &len), 0);
	w = { buf, buf + len };
	u16 pieces[4] = {};
	int n = 0;
	while (w.next(&cmd, &body, &blen))
		if (cmd == IWEVGENIE && n < 4)
			memcpy(&pieces[n++], body, 2);
	KT_ASSERT_EQ(n, 2);
	/* The SSID and four vendor elements (1013 bytes) stay below 1024; a fifth would not. */
	KT_EXPECT_EQ(pieces[0], 5 + 4 * 252);
	KT_EXPECT_EQ(pieces[1], 252);
}
