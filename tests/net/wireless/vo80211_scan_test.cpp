/*
 * vo80211 scans through a socket of the family: the requests trigger-scan
 * and start-sched-scan hand the driver, what they refuse, one pending
 * request at a time, and the survey dump.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include "tests/net/wireless/nlb_fixture.h"

using namespace wlnlt;

namespace {

/* A trigger-scan of the given frequencies (none: every channel). */
long trigger(client &c, const iface &i, const u32 *freqs = nullptr, int n = 0, u32 flags = 0)
{
	// Builds and sends the request, and returns the command's result. With n at 0 the frequency
	// nest is left out altogether, so freqs may be null. With flags at 0 that attribute is left
	// out too.
	req r(c.family, VO80211_CMD_TRIGGER_SCAN);
	r.ifindex(i);
	if (n) {
		r.nest(VO80211_ATTR_SCAN_FREQUENCIES);
		for (int k = 0; k < n; k++)
			r.u32_(k, freqs[k]);
		r.end();
	}
	if (flags)
		r.u32_(VO80211_ATTR_SCAN_FLAGS, flags);
	return c.call(r);
}

} // namespace

KTEST(vo80211_scan, trigger_scan_refuses_bad_channel_lists_and_flags_the_device_lacks)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	// One list repeats a channel, one names a disabled channel, and one adds a frequency the radio
	// doesn't have. In the last, 2412 itself is good, so a single bad entry refuses the whole
	// list.
	static const u32 twice[] = { 2412, 2412 }, disabled[] = { 2484 }, foreign[] = { 2412, 2417 };
	KT_EXPECT_EQ(trigger(c, sta, twice, 2), (long)-EINVAL);
	KT_EXPECT_EQ(trigger(c, sta, disabled, 1), (long)-EINVAL);
	KT_EXPECT_EQ(trigger(c, sta, foreign, 2), (long)-EINVAL);
	// This radio is created without scan features. The next test creates one with the flush
	// feature, and there the flush flag is accepted.
	KT_EXPECT_EQ(trigger(c, sta, nullptr, 0, VO80211_SCAN_FLAG_LOW_PRIORITY), (long)-EOPNOTSUPP);

	// The names are four bytes each, well within the length of an SSID, so it is their number that
	// is refused.
	req five(c.family, VO80211_CMD_TRIGGER_SCAN);
	five.ifindex(sta).nest(VO80211_ATTR_SCAN_SSIDS);
	for (int k = 0; k < 5; k++)
		five.put(k, "ssid", 4);
	five.end();
	KT_EXPECT_EQ(c.call(five), (long)-EINVAL);
	// The element claims 5 bytes of data but a single one follows.
	static const u8 bad_ies[] = { 0, 5, 'a' };
	req ies(c.family, VO80211_CMD_TRIGGER_SCAN);
	ies.ifindex(sta).put(VO80211_ATTR_INFORMATION_ELEMENTS, bad_ies, sizeof(bad_ies));
	KT_EXPECT_EQ(c.call(ies), (long)-EINVAL);

	// Checked once, after all the refusals: none of them reached the driver or left a pending
	// request behind.
	KT_EXPECT_EQ(rd.rec().scan, 0);
	KT_EXPECT_NULL(rd.rdev()->scan_req);
}

KTEST(vo80211_scan, trigger_scan_hands_the_driver_every_enabled_channel_and_stays_pending)
{
	radio rd(0, WIPHY_FEATURE_SCAN_FLUSH);
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	// When the driver fails to start, its error reaches the caller and the pending request must be
	// cleared. If it stayed, the next trigger would get -EBUSY instead of 0.
	rd.rec().result = -EIO;
	KT_EXPECT_EQ(trigger(c, sta), (long)-EIO);
	KT_EXPECT_NULL(rd.rdev()->scan_req);
	rd.rec().result = 0;

	KT_ASSERT_EQ(trigger(c, sta, nullptr, 0, VO80211_SCAN_FLAG_FLUSH), 0l);
	KT_EXPECT_EQ(rd.rec().scan_n_channels, 5);
	// The enabled channels of both bands in order, 2.4 GHz first. The disabled 2484 is not among
	// them.
	static const u32 want[] = { 2412, 2437, 2462, 5180, 5260 };
	KT_EXPECT_MEMEQ(rd.rec().scan_freqs, want, sizeof(want));
	KT_EXPECT_EQ(rd.rec().scan_flags, VO80211_SCAN_FLAG_FLUSH);
	// One bit stands for each rate of the band: 0xff is eight rates and 0xf is four.
	KT_EXPECT_EQ(rd.rec().scan_rates[IEEE80211_BAND_2GHZ], 0xffu);
	KT_EXPECT_EQ(rd.rec().scan_rates[IEEE80211_BAND_5GHZ], 0xfu);
	KT_EXPECT_EQ(rd.rdev()->scan_req, rd.rec().scan_req);

	// The list is valid, so the refusal comes from the scan that is still pending.
	static const u32 one[] = { 2437 };
	KT_EXPECT_EQ(trigger(c, sta, one, 1), (long)-EBUSY);
	// The two calls are the one that failed with -EIO and the one that was accepted. The busy one
	// never got to the driver.
	KT_EXPECT_EQ(rd.rec().scan, 2);
	KT_EXPECT_EQ(rd.rdev()->scan_req, rd.rec().scan_req);

}

KTEST(vo80211_scan, trigger_scan_offers_every_rate_of_a_band_of_32)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	// Exactly as many rates as the mask has bits. Computing it as (1u << n) - 1 would shift by 32,
	// which C++ leaves undefined, so this case needs its own check. The array is static and
	// outlives the radio that points to it.
	static supported_rate rates[32];
	rd.b->b5.bitrates = rates;
	rd.b->b5.n_bitrates = 32;
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	KT_ASSERT_EQ(trigger(c, sta), 0l);
	KT_EXPECT_EQ(rd.rec().scan_rates[IEEE80211_BAND_5GHZ], 0xffffffffu);
	KT_EXPECT_EQ(rd.rec().scan_rates[IEEE80211_BAND_2GHZ], 0xffu);
}

KTEST(vo80211_scan, sched_scan_takes_the_last_match_sets_threshold_and_runs_once)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	// Sends two match sets. The first has a threshold of -70, and the second has -60 or none, so
	// the value the driver receives tells which set it came from.
	auto start = [&](u32 interval, bool second_rssi) {
		req r(c.family, VO80211_CMD_START_SCHED_SCAN);
		r.ifindex(sta).u32_(VO80211_ATTR_SCHED_SCAN_INTERVAL, interval).nest(VO80211_ATTR_SCHED_SCAN_MATCH);
		r.nest(1).put(VO80211_SCHED_SCAN_MATCH_SSID, "one", 3).u32_(VO80211_SCHED_SCAN_MATCH_RSSI, (u32)-70).end();
		r.nest(2).put(VO80211_SCHED_SCAN_MATCH_SSID, "two", 3);
		if (second_rssi)
			r.u32_(VO80211_SCHED_SCAN_MATCH_RSSI, (u32)-60);
		r.end().end();
		return c.call(r);
	};
	// An interval of 0 is refused.
	KT_EXPECT_EQ(start(0, false), (long)-EINVAL);
	/* A match SSID over 32 bytes fails its member's table, and is refused all the same. */
	static const char longer[33] = {};
	req big(c.family, VO80211_CMD_START_SCHED_SCAN);
	big.ifindex(sta).u32_(VO80211_ATTR_SCHED_SCAN_INTERVAL, 1000).nest(VO80211_ATTR_SCHED_SCAN_MATCH);
	big.nest(1).put(VO80211_SCHED_SCAN_MATCH_SSID, longer, 33).end().end();
	KT_EXPECT_EQ(c.call(big), (long)-EINVAL);
	// Neither the zero interval nor the long SSID got as far as the driver.
	KT_EXPECT_EQ(rd.rec().sched_scan_start, 0);
	KT_ASSERT_EQ(start(1000, false), 0l);
	// The second set has no threshold and the driver gets -300, although the first set asked for
	// -70.
	KT_EXPECT_EQ(rd.rec().rssi_thold, -300);
	KT_EXPECT_EQ(rd.rec().n_match_sets, 2);
	KT_EXPECT_EQ(rd.rec().scan_n_channels, 5);
	KT_EXPECT_NOT_NULL(rd.rdev()->sched_scan_req);
	// A second start while one is running is refused and leaves the driver's count at 1.
	KT_EXPECT_EQ(start(1000, true), (long)-EINPROGRESS);
	KT_EXPECT_EQ(rd.rec().sched_scan_start, 1);

	req stop(c.family, VO80211_CMD_STOP_SCHED_SCAN);
	stop.ifindex(sta);
	KT_EXPECT_EQ(c.call(stop), 0l);
	KT_EXPECT_EQ(rd.rec().sched_scan_stop, 1);
	KT_EXPECT_NULL(rd.rdev()->sched_scan_req);
	// Stopping makes room for a new start. This time the second set brings -60, and that is what
	// the driver gets.
	KT_ASSERT_EQ(start(1000, true), 0l);
	KT_EXPECT_EQ(rd.rec().rssi_thold, -60);
	req stop_again(c.family, VO80211_CMD_STOP_SCHED_SCAN);
	stop_again.ifindex(sta);
	KT_EXPECT_EQ(c.call(stop_again), 0l);
}

namespace {

// What the callback keeps of up to four survey messages. The count n is also the index of the next
// free slot.
struct surveyed {
	int n;
	u32 freq[4];
	bool in_use[4];
	int noise[4];
	u64 busy[4];
	int attrs[4];
};

} // namespace

KTEST(vo80211_scan, survey_dump_skips_disabled_channels_and_writes_what_the_driver_filled)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	record &rec = rd.rec();
	// The last two values are the mask of filled fields and the noise. The mask decides which
	// attributes are written.
	rec.surveys[0] = { &rd.b->ch24[0], 100, 40, 0, 0, 0,
			   SURVEY_INFO_NOISE_DBM | SURVEY_INFO_IN_USE | SURVEY_INFO_CHANNEL_TIME |
				   SURVEY_INFO_CHANNEL_TIME_BUSY,
			   -90 };
	// The disabled channel. It sits between two enabled ones, so the dump has to step over it and
	// go on rather than end there.
	rec.surveys[1] = { &rd.b->ch24[3], 1, 1, 0, 0, 0, SURVEY_INFO_CHANNEL_TIME, 0 };
	rec.surveys[2] = { &rd.b->ch24[1], 7, 0, 0, 0, 0, SURVEY_INFO_CHANNEL_TIME, 0 };
	rec.n_surveys = 3;

	surveyed s = {};
	c.ctx = &s;
	// The lambda captures nothing and reaches the results through ctx instead.
	c.on_message = [](nlmsg_header *m, void *ctx) {
		auto *x = (surveyed *)ctx;
		// Messages past the fourth are dropped, so the arrays can't overflow.
		if (x->n >= 4)
			return;
		const nlattr *info = client::msg_attr(m, VO80211_ATTR_SURVEY_INFO);
		x->freq[x->n] = nla_get_u32(nested(info, VO80211_SURVEY_INFO_FREQUENCY));
		// In use is a flag: its presence is the value.
		x->in_use[x->n] = nested(info, VO80211_SURVEY_INFO_IN_USE);
		const nlattr *noise = nested(info, VO80211_SURVEY_INFO_NOISE);
		// The noise travels as one byte and must be read as signed: 0xa6 is 166 unsigned and -90
		// signed.
		x->noise[x->n] = noise ? (s8)nla_get_u8(noise) : 0;
		const nlattr *busy = nested(info, VO80211_SURVEY_INFO_CHANNEL_TIME_BUSY);
		x->busy[x->n] = busy ? nla_get_u64(busy) : 0;
		int rem, k = 0;
		nlattr *a;
		nla_for_each_nested(a, info, rem)
			k++;
		x->attrs[x->n] = k;
		x->n++;
	};
	req r(c.family, VO80211_CMD_GET_SURVEY, NLM_F_REQUEST | NLM_F_DUMP);
	r.ifindex(sta);
	KT_EXPECT_EQ(c.call(r), 0l);
	// The results are on this test's stack, so the callback is taken off once the dump is over.
	c.on_message = nullptr;
	KT_ASSERT_EQ(s.n, 2);
	KT_EXPECT_EQ(s.freq[0], 2412u);
	KT_EXPECT_TRUE(s.in_use[0]);
	KT_EXPECT_EQ(s.noise[0], -90);
	KT_EXPECT_EQ(s.busy[0], 40ull);
	// Frequency, noise, in-use, time and busy time make five. The second survey filled just its
	// time, which with the frequency makes two.
	KT_EXPECT_EQ(s.attrs[0], 5);
	KT_EXPECT_EQ(s.freq[1], 2437u);
	KT_EXPECT_FALSE(s.in_use[1]);
	KT_EXPECT_EQ(s.attrs[1], 2);
}
