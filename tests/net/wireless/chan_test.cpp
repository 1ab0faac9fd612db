/* Channel definitions: validity, compatibility, usability, radar, DFS marking, the monitor channel. */
#include "tests/net/wireless/registry_fixture.h"

using namespace wlt;

namespace {

// Builds a definition field by field with no check, so the tests can write ones that cannot exist,
// such as 40 MHz around 5200 for control channel 5180. Frequencies are in MHz, and c2 stays 0 for
// widths that have no second segment.
chan_def def(ieee80211_channel *ch, u32 width, u32 c1, u32 c2 = 0) { return chan_def{ ch, width, c1, c2 }; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, wireless_chan, definitions_are_valid_only_with_their_centres)
{
	irqs_on on;
	radio r;
	ieee80211_channel *c36 = &r.ch5[0]; /* 5180 */
	// The rows follow from where 5180 may sit inside each width. A 40 MHz centre lies 10 MHz to
	// either side, so 5190 and 5170 pass and 5200 does not. The 80 MHz centre 5210 puts the
	// control channel 30 below it, and the 160 MHz centre 5250 puts it 70 below. For 80+80 the
	// second centre must not be 80 MHz from the first, where the halves would touch: 5290 and 5130
	// fail, 5775 passes.
	struct {
		chan_def d;
		bool valid;
	} rows[] = {
		{ def(c36, VO80211_CHAN_WIDTH_20_NOHT, 5180), true },
		{ def(c36, VO80211_CHAN_WIDTH_20, 5180, 5260), false },
		{ def(c36, VO80211_CHAN_WIDTH_40, 5190), true },
		{ def(c36, VO80211_CHAN_WIDTH_40, 5170), true },
		{ def(c36, VO80211_CHAN_WIDTH_40, 5200), false },
		{ def(c36, VO80211_CHAN_WIDTH_80, 5210), true },
		{ def(c36, VO80211_CHAN_WIDTH_80, 5200), false },
		{ def(c36, VO80211_CHAN_WIDTH_80P80, 5210, 5290), false },
		{ def(c36, VO80211_CHAN_WIDTH_80P80, 5210, 5130), false },
		{ def(c36, VO80211_CHAN_WIDTH_80P80, 5210, 5775), true },
		{ def(c36, VO80211_CHAN_WIDTH_80P80, 5210), false },
		{ def(c36, VO80211_CHAN_WIDTH_160, 5250), true },
		{ def(c36, VO80211_CHAN_WIDTH_160, 5260), false },
		{ def(nullptr, VO80211_CHAN_WIDTH_20, 5180), false },
		{ def(c36, 6, 5180), false },
	};
	for (auto &row : rows)
		KT_EXPECT_EQ(cfg80211_chandef_valid(&row.d), row.valid);

	// One object serves both calls, so the second also shows that nothing of the first remains:
	// the centre moves from 5170 back to 5180.
	chan_def made;
	cfg80211_chandef_create(&made, c36, VO80211_CHAN_HT40MINUS);
	KT_EXPECT_EQ(made.width, u32(VO80211_CHAN_WIDTH_40));
	KT_EXPECT_EQ(made.center_freq1, 5170u);
	cfg80211_chandef_create(&made, c36, VO80211_CHAN_NO_HT);
	KT_EXPECT_EQ(made.width, u32(VO80211_CHAN_WIDTH_20_NOHT));
	KT_EXPECT_EQ(made.center_freq1, 5180u);
	KT_EXPECT_EQ(made.center_freq2, 0u);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_chan, compatible_definitions_give_the_wider_one)
{
	irqs_on on;
	radio r;
	ieee80211_channel *c36 = &r.ch5[0], *c40 = &r.ch5[1];
	// All but one share control channel 5180 and differ in the range they cover: plus takes
	// 5170-5210, minus 5150-5190, w80 5170-5250, w80b 5110-5190 and w160 5170-5330. Two are
	// compatible when the wider range holds the narrower one around the same control channel.
	chan_def ht20 = def(c36, VO80211_CHAN_WIDTH_20, 5180), plus = def(c36, VO80211_CHAN_WIDTH_40, 5190),
		 minus = def(c36, VO80211_CHAN_WIDTH_40, 5170), w80 = def(c36, VO80211_CHAN_WIDTH_80, 5210),
		 w80b = def(c36, VO80211_CHAN_WIDTH_80, 5150), other = def(c40, VO80211_CHAN_WIDTH_20, 5200),
		 w160 = def(c36, VO80211_CHAN_WIDTH_160, 5250);
	// Results are compared as pointers, because the call hands back one of its two arguments and
	// not a merged copy.
	KT_EXPECT_TRUE(cfg80211_chandef_compatible(&ht20, &plus) == &plus);
	KT_EXPECT_TRUE(cfg80211_chandef_compatible(&plus, &ht20) == &plus);
	KT_EXPECT_TRUE(cfg80211_chandef_compatible(&plus, &minus) == nullptr);
	KT_EXPECT_TRUE(cfg80211_chandef_compatible(&plus, &w80) == &w80);
	KT_EXPECT_TRUE(cfg80211_chandef_compatible(&w80, &w80b) == nullptr);
	KT_EXPECT_TRUE(cfg80211_chandef_compatible(&w80, &w160) == &w160);
	KT_EXPECT_TRUE(cfg80211_chandef_compatible(&ht20, &other) == nullptr);
	// An equal definition in another object shows the tie rule: the first argument is returned.
	chan_def same = plus;
	KT_EXPECT_TRUE(cfg80211_chandef_compatible(&plus, &same) == &plus);
}

// Most steps change one flag or capability, check the refusal and put the value back. Without the
// restore, the next refusal could come from the earlier change and prove nothing.
KTEST_AT(KT_STAGE_MOUNTS, wireless_chan, usability_follows_flags_capabilities_and_dfs_state)
{
	irqs_on on;
	radio r;
	r.b5.vht_cap.cap = IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_160MHZ;
	/* Unregistered: the bands of the channels are the test's to set. */
	for (auto &c : r.ch5)
		c.band = IEEE80211_BAND_5GHZ;
	wiphy *w = r.w;
	ieee80211_channel *c36 = &r.ch5[0], *c52 = &r.ch5[4], *c64 = &r.ch5[7], *c13 = &r.ch2[12];
	chan_def d36 = def(c36, VO80211_CHAN_WIDTH_40, 5190), d52 = def(c52, VO80211_CHAN_WIDTH_20, 5260);
	KT_EXPECT_TRUE(cfg80211_chandef_usable(w, &d36, IEEE80211_CHAN_DISABLED));
	KT_EXPECT_TRUE(cfg80211_reg_can_beacon(w, &d36));
	/* 80 MHz over 36-48, 160 over 36-64 (radar in its upper half). */
	chan_def d80 = def(c36, VO80211_CHAN_WIDTH_80, 5210), d160 = def(c36, VO80211_CHAN_WIDTH_160, 5250);
	KT_EXPECT_TRUE(cfg80211_chandef_usable(w, &d80, IEEE80211_CHAN_DISABLED));
	KT_EXPECT_TRUE(cfg80211_chandef_usable(w, &d160, IEEE80211_CHAN_DISABLED));
	// Usable and fit for beaconing are separate answers: the radar channels in d160 do not make it
	// unusable, but they bar beaconing while their DFS state is not available.
	KT_EXPECT_FALSE(cfg80211_reg_can_beacon(w, &d160));
	KT_EXPECT_EQ(cfg80211_chandef_dfs_required(w, &d160), 1);
	KT_EXPECT_EQ(cfg80211_chandef_dfs_required(w, &d80), 0);
	/* 160 MHz needs the width set's value 1 (160) or 2 (160 and 80+80). */
	static const struct {
		u32 cap;
		bool usable;
	} caps[] = {
		{ 0, false },
		{ IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_160MHZ, true },
		{ IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_160_80PLUS80MHZ, true },
	};
	for (const auto &c : caps) {
		r.b5.vht_cap.cap = c.cap;
		KT_EXPECT_EQ(cfg80211_chandef_usable(w, &d160, IEEE80211_CHAN_DISABLED), c.usable);
	}
	// The loop left its last value in place, so the capability is set again for the checks that
	// follow.
	r.b5.vht_cap.cap = IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_160MHZ;
	/* A secondary channel the device lacks: 40 MHz above 64 (5340). */
	chan_def d64 = def(c64, VO80211_CHAN_WIDTH_40, 5330);
	KT_EXPECT_FALSE(cfg80211_chandef_usable(w, &d64, 0));
	chan_def d149 = def(&r.ch5[8], VO80211_CHAN_WIDTH_40, 5735);
	// The DFS query answers 1 for radar, 0 for none and a negative error when it cannot judge the
	// definition, so a plain truth test would take the error for radar.
	KT_EXPECT_EQ(cfg80211_chandef_dfs_required(w, &d149), -EINVAL);
	/* An invalid definition is refused without a warning. */
	chan_def off = def(c36, VO80211_CHAN_WIDTH_40, 5200);
	KT_EXPECT_EQ(cfg80211_chandef_dfs_required(w, &off), -EINVAL);
	/* No HT40+ on the control channel refuses a secondary above. */
	c36->flags |= IEEE80211_CHAN_NO_HT40PLUS;
	KT_EXPECT_FALSE(cfg80211_chandef_usable(w, &d36, 0));
	c36->flags &= ~IEEE80211_CHAN_NO_HT40PLUS;
	r.b5.ht_cap.cap |= IEEE80211_HT_CAP_40MHZ_INTOLERANT;
	KT_EXPECT_FALSE(cfg80211_chandef_usable(w, &d36, 0));
	r.b5.ht_cap.cap &= ~IEEE80211_HT_CAP_40MHZ_INTOLERANT;
	/* Wider than 20 MHz prohibits no-OFDM channels. */
	r.ch5[1].flags |= IEEE80211_CHAN_NO_OFDM;
	// The flag sits on the secondary channel, 5200, and the caller's mask is 0. The refusal
	// therefore shows that the whole width is examined and that the no-OFDM ban is added by the
	// call itself.
	KT_EXPECT_FALSE(cfg80211_chandef_usable(w, &d36, 0));
	r.ch5[1].flags &= ~IEEE80211_CHAN_NO_OFDM;
	/* Beaconing on radar waits for the DFS state to become available. */
	KT_EXPECT_FALSE(cfg80211_reg_can_beacon(w, &d52));
	cfg80211_set_dfs_state(w, &d52, DFS_AVAILABLE);
	KT_EXPECT_EQ(c52->dfs_state, DFS_AVAILABLE);
	KT_EXPECT_TRUE(cfg80211_reg_can_beacon(w, &d52));
	/* DFS marking touches radar channels only. */
	cfg80211_set_dfs_state(w, &d160, DFS_UNAVAILABLE);
	// The marked range runs from 5180 to 5320. Its first channel carries no radar flag and keeps
	// its state, while the last one changes.
	KT_EXPECT_EQ(c36->dfs_state, DFS_USABLE);
	KT_EXPECT_EQ(c64->dfs_state, DFS_UNAVAILABLE);
	/* HT20 on a band without HT. */
	r.b2.ht_cap.ht_supported = false;
	chan_def d13 = def(c13, VO80211_CHAN_WIDTH_20, 2472);
	KT_EXPECT_FALSE(cfg80211_chandef_usable(w, &d13, 0));
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_chan, the_monitor_channel_needs_only_monitors_running)
{
	irqs_on on;
	// The shared table is copied before one entry is replaced, so other tests keep theirs. The
	// copy is declared before the radio, which is given its address, and so outlives it.
	cfg80211_ops ops = full_ops;
	// The counter is static because the lambda must capture nothing to convert to a plain function
	// pointer.
	static int calls;
	ops.set_monitor_channel = [](wiphy *, chan_def *) {
		calls++;
		return 0;
	};
	radio r(&ops);
	r.w->software_iftypes = 1 << VO80211_IFTYPE_MONITOR;
	KT_ASSERT_EQ(r.reg(), 0);
	wlan m(r, VO80211_IFTYPE_MONITOR), s(r, VO80211_IFTYPE_STATION);
	chan_def d = def(&r.ch2[0], VO80211_CHAN_WIDTH_20_NOHT, 2412);
	rtnl_lock();
	KT_EXPECT_EQ(cfg80211_set_monitor_channel(r.rdev(), &d), -EBUSY);
	rtnl_unlock();
	KT_ASSERT_EQ(m.up(), 0);
	rtnl_lock();
	KT_EXPECT_EQ(cfg80211_set_monitor_channel(r.rdev(), &d), 0);
	rtnl_unlock();
	KT_ASSERT_EQ(s.up(), 0);
	rtnl_lock();
	KT_EXPECT_EQ(cfg80211_set_monitor_channel(r.rdev(), &d), -EBUSY);
	rtnl_unlock();
	// Of the three attempts only the middle one reached the driver; both busy answers were given
	// before the operation was called.
	KT_EXPECT_EQ(calls, 1);
	/* The channel state the combination check reads: a running AP with a beacon interval shares its channel. */
	wlan ap(r, VO80211_IFTYPE_AP);
	ieee80211_channel *ch;
	chan_mode mode;
	// This access point is never brought up, so it holds no channel and the mode stays undefined.
	cfg80211_get_chan_state(ap.wdev, &ch, &mode);
	KT_EXPECT_EQ(mode, CHAN_MODE_UNDEFINED);
	s.down();
	m.down();
}
