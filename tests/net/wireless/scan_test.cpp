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
	wlt::air a;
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
	cfg80211_rdev *rdev() { return wlt::rdev_of(r); }
	int trigger(wext_scan_req *req = nullptr) { return wlt::wext_scan(r, req); }
	int results(char *buf, u16 size, u16 *len) { return wlt::wext_results(r, buf, size, len); }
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
