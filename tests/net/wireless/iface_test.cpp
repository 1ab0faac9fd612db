/* Interface combinations, type changes, beacon intervals and key checks. */
#include <qarno/slab.h>
#include "tests/net/wireless/registry_fixture.h"

using namespace wlt;

namespace {

// Each entry is a maximum count and a bit mask of the interface types that share it, so here one
// station and one AP have separate allowances.
const iface_limit sta_ap[] = { { 1, 1 << VO80211_IFTYPE_STATION }, { 1, 1 << VO80211_IFTYPE_AP } };
// In order: the limits, one channel at a time, at most two interfaces, two entries in sta_ap, no
// beacon interval matching, and no radar widths. The tests below rely on the single channel and on
// the final 0.
const iface_combination one_channel = { sta_ap, 1, 2, 2, false, 0 };

// Asks whether one more interface of this type could run beside those already up, and returns 0 or
// a negative error. Nothing is created or started, so calls can follow one another without
// affecting later answers.
int can_use(radio &r, u32 type, ieee80211_channel *ch, chan_mode mode, u8 radar = 0)
{
	// The rtnl lock is taken outside devlist_mtx and the two are released in reverse; keep that
	// order in new helpers.
	rtnl_lock();
	mutex_lock(&r.rdev()->devlist_mtx);
	// The null interface means the request stands for a new one, so every running interface counts
	// against it, including one of the same type.
	int err = cfg80211_can_use_iftype_chan(r.rdev(), nullptr, type, ch, mode, radar);
	mutex_unlock(&r.rdev()->devlist_mtx);
	rtnl_unlock();
	return err;
}

/* A station associated to a BSS on chan, as the SME leaves it. */
struct associated {
	wireless_dev *wdev;
	cfg80211_internal_bss *bss;
	associated(wireless_dev *w, ieee80211_channel *chan) : wdev(w)
	{
		// Zeroed, so every field except the channel set below reads as 0. This entry is built by
		// hand and belongs to this object, which frees it itself.
		bss = static_cast<cfg80211_internal_bss *>(kmalloc(sizeof(*bss), GFP_KERNEL | __GFP_ZERO));
		bss->pub.channel = chan;
		wdev->current_bss = bss;
	}
	~associated()
	{
		// The pointer is cleared before the memory goes, because the interface outlives this
		// object: it is declared first and so destroyed last.
		wdev->current_bss = nullptr;
		kfree(bss);
	}
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, wireless_iface, a_station_and_an_ap_share_only_the_stations_channel)
{
	irqs_on on;
	radio r;
	r.w->iface_combinations = &one_channel;
	r.w->n_iface_combinations = 1;
	KT_ASSERT_EQ(r.reg(), 0);
	wlan s(r, VO80211_IFTYPE_STATION);
	KT_ASSERT_EQ(s.up(), 0);
	associated a(s.wdev, &r.ch2[0]);
	// The station holds ch2[0], so ch2[5] would be a second channel where one_channel allows one.
	// On the next line the same channel is shared and the count stays at 1.
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_AP, &r.ch2[5], CHAN_MODE_SHARED), -EBUSY);
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_AP, &r.ch2[0], CHAN_MODE_SHARED), 0);
	// An exclusive user shares with nobody, so it counts as a channel of its own: 1 + 1 exceeds 1.
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_AP, nullptr, CHAN_MODE_EXCLUSIVE), -EBUSY);
	/* A second station exceeds the station limit; an ad-hoc interface is in no limit. */
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_STATION, &r.ch2[0], CHAN_MODE_SHARED), -EBUSY);
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_ADHOC, nullptr, CHAN_MODE_UNDEFINED), -EBUSY);
	/* Alone, anything goes; type 0 and 11 never. */
	s.down();
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_ADHOC, nullptr, CHAN_MODE_UNDEFINED), 0);
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_UNSPECIFIED, nullptr, CHAN_MODE_UNDEFINED), -EINVAL);
	KT_EXPECT_EQ(can_use(r, 11, nullptr, CHAN_MODE_UNDEFINED), -EINVAL);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_iface, software_types_never_count_and_radar_needs_widths)
{
	kt_expect_warning("cfg80211_can_use_iftype_chan");
	irqs_on on;
	radio r;
	r.w->iface_combinations = &one_channel;
	r.w->n_iface_combinations = 1;
	// Monitors become software types here; one_channel has no limit entry for them.
	r.w->software_iftypes = 1 << VO80211_IFTYPE_MONITOR;
	KT_ASSERT_EQ(r.reg(), 0);
	wlan m1(r, VO80211_IFTYPE_MONITOR), m2(r, VO80211_IFTYPE_MONITOR), s(r, VO80211_IFTYPE_STATION);
	KT_ASSERT_EQ(m1.up(), 0);
	KT_ASSERT_EQ(m2.up(), 0);
	KT_ASSERT_EQ(s.up(), 0);
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_MONITOR, nullptr, CHAN_MODE_UNDEFINED), 0);
	// Station plus AP makes 2, exactly the maximum. Counting the two running monitors would make 4
	// and give -EBUSY.
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_AP, nullptr, CHAN_MODE_UNDEFINED), 0);
	// Software types pass without a combination, but not when they ask for radar detection.
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_MONITOR, nullptr, CHAN_MODE_UNDEFINED, 1), -EINVAL);
	/* 5260 is a radar channel: an AP there needs a radar width, and then a combination with it. */
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_AP, &r.ch5[4], CHAN_MODE_SHARED), -EINVAL);
	// Width 1 satisfies the channel's demand, but one_channel offers no radar widths, so the error
	// changes from -EINVAL to -EBUSY. The next line passes 3, which has two width bits set, and is
	// refused as a bad argument.
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_AP, &r.ch5[4], CHAN_MODE_SHARED, 1), -EBUSY);
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_AP, &r.ch5[4], CHAN_MODE_SHARED, 3), -EINVAL);
	/* A station on a radar channel does not detect radar. */
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_STATION, &r.ch5[4], CHAN_MODE_SHARED), -EBUSY);
	s.down();
	// With the first station down the same request passes, which shows that the -EBUSY above came
	// from the station limit and not from the radar flag.
	KT_EXPECT_EQ(can_use(r, VO80211_IFTYPE_STATION, &r.ch5[4], CHAN_MODE_SHARED), 0);
	m1.down();
	m2.down();
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_iface, a_type_change_of_a_running_interface_is_checked_and_counted)
{
	irqs_on on;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	wlan s(r, VO80211_IFTYPE_STATION);
	// Clears what setup recorded, so the call counts below cover only this test's type changes.
	rec = recorder{};
	/* Down: only the driver. */
	mutex_lock(&r.rdev()->mtx);
	KT_EXPECT_EQ(cfg80211_change_iface(r.rdev(), s.dev, VO80211_IFTYPE_AP, nullptr, nullptr), 0);
	mutex_unlock(&r.rdev()->mtx);
	KT_EXPECT_EQ(rec.change_iface_calls, 1);
	KT_EXPECT_EQ(s.dev->priv_flags & 0x800, 0u);
	KT_ASSERT_EQ(s.up(), 0);
	KT_EXPECT_EQ(r.rdev()->num_running_ifaces, 1);
	rtnl_lock();
	mutex_lock(&r.rdev()->mtx);
	// The interface is up, so the change must also move it between the running counts: monitors go
	// from 0 to 1 here and back to 0 with the change to ad-hoc, while the total stays 1.
	KT_EXPECT_EQ(cfg80211_change_iface(r.rdev(), s.dev, VO80211_IFTYPE_MONITOR, nullptr, nullptr), 0);
	KT_EXPECT_EQ(r.rdev()->num_running_monitor_ifaces, 1);
	KT_EXPECT_EQ(cfg80211_change_iface(r.rdev(), s.dev, VO80211_IFTYPE_ADHOC, nullptr, nullptr), 0);
	KT_EXPECT_EQ(r.rdev()->num_running_monitor_ifaces, 0);
	KT_EXPECT_EQ(r.rdev()->num_running_ifaces, 1);
	KT_EXPECT_EQ(s.dev->priv_flags & 0x800, 0x800u);
	/* Refusals: a type the device lacks, a P2P device, a bridge port becoming a station. */
	KT_EXPECT_EQ(cfg80211_change_iface(r.rdev(), s.dev, VO80211_IFTYPE_MESH_POINT, nullptr, nullptr), -EOPNOTSUPP);
	KT_EXPECT_EQ(cfg80211_change_iface(r.rdev(), s.dev, VO80211_IFTYPE_P2P_DEVICE, nullptr, nullptr), -EOPNOTSUPP);
	// Sets the bridge port mark by hand, with no bridge behind it; it is taken off again before
	// the interface is brought down.
	s.dev->priv_flags |= 0x4000;
	KT_EXPECT_EQ(cfg80211_change_iface(r.rdev(), s.dev, VO80211_IFTYPE_STATION, nullptr, nullptr), -EBUSY);
	s.dev->priv_flags &= ~0x4000u;
	mutex_unlock(&r.rdev()->mtx);
	rtnl_unlock();
	// Three changes succeeded: to AP, monitor and ad-hoc. The three refusals never reached the
	// driver.
	KT_EXPECT_EQ(rec.change_iface_calls, 3);
	s.down();
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_iface, beacon_intervals_must_agree)
{
	irqs_on on;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	wlan a(r, VO80211_IFTYPE_AP), b(r, VO80211_IFTYPE_AP);
	KT_EXPECT_EQ(cfg80211_validate_beacon_int(r.rdev(), 0), -EINVAL);
	// Neither AP has an interval yet, so there is nothing to agree with and 100 is accepted.
	KT_EXPECT_EQ(cfg80211_validate_beacon_int(r.rdev(), 100), 0);
	// Written directly to make this AP look as if it were beaconing; from here 100 matches and 200
	// conflicts.
	a.wdev->beacon_interval = 100;
	KT_EXPECT_EQ(cfg80211_validate_beacon_int(r.rdev(), 100), 0);
	KT_EXPECT_EQ(cfg80211_validate_beacon_int(r.rdev(), 200), -EINVAL);
	a.wdev->beacon_interval = 0;
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_iface, key_settings_are_checked_against_the_cipher_and_index)
{
	irqs_on on;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	// 32 bytes cover the longest key in the table, the TKIP one; shorter rows use the start of the
	// same array.
	static const u8 key[32] = {}, seq6[6] = {};
	static const u8 peer[6] = { 2, 0, 0, 0, 0, 1 };
	// Most refused rows differ in one respect from an accepted one. For example, CCMP with a peer
	// passes as a pairwise key at index 0 but not at index 1, and 13 key bytes suit WEP104 but not
	// WEP40.
	struct row {
		u32 cipher;
		int key_len, seq_len;
		int idx;
		bool pairwise;
		// No row combines a peer with a group key, since that case depends on a device flag and
		// has its own test below.
		bool with_peer;
		int want;
	} rows[] = {
		{ WLAN_CIPHER_SUITE_CCMP, 16, 0, 1, false, false, 0 },
		{ WLAN_CIPHER_SUITE_CCMP, 16, 0, 1, true, true, -EINVAL },
		{ WLAN_CIPHER_SUITE_CCMP, 16, 0, 0, true, true, 0 },
		{ WLAN_CIPHER_SUITE_TKIP, 32, 6, 0, true, true, 0 },
		{ WLAN_CIPHER_SUITE_WEP104, 13, 6, 2, false, false, -EINVAL },
		{ WLAN_CIPHER_SUITE_WEP104, 13, 0, 2, false, false, 0 },
		{ WLAN_CIPHER_SUITE_WEP40, 13, 0, 0, false, false, -EINVAL },
		{ WLAN_CIPHER_SUITE_CCMP, 16, 8, 0, false, false, -EINVAL },
		{ WLAN_CIPHER_SUITE_AES_CMAC, 16, 6, 4, false, false, 0 },
		{ WLAN_CIPHER_SUITE_CCMP, 16, 0, 6, false, false, -EINVAL },
		{ WLAN_CIPHER_SUITE_CCMP, 16, 0, 0, true, false, -EINVAL },
		{ 0x000fac08, 7, 0, 0, false, false, -EINVAL }, /* unknown to the core and not listed */
	};
	for (const row &c : rows) {
		// A zero seq_len goes with a null sequence pointer. The row with length 8 still points at
		// the 6-byte array, and expects to be refused.
		key_params p = { key, c.seq_len ? seq6 : nullptr, c.key_len, c.seq_len, c.cipher };
		int got = cfg80211_validate_key_settings(r.rdev(), &p, c.idx, c.pairwise, c.with_peer ? peer : nullptr);
		// Names the failing row, as the expectation below is the same line for all of them.
		if (got != c.want)
			printk("row: cipher %x idx %d pairwise %d\n", c.cipher, c.idx, c.pairwise);
		KT_EXPECT_EQ(got, c.want);
	}
}

/* Fault 7: keys bound to a peer address need the flag only when they are group keys. */
KTEST_AT(KT_STAGE_MOUNTS, wireless_iface, fault7_a_pairwise_key_with_its_peer_needs_no_peer_group_flag)
{
	irqs_on on;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	// The refusal below means something only if the device starts without this flag.
	KT_ASSERT_FALSE(r.w->flags & WIPHY_FLAG_IBSS_RSN);
	static const u8 key[16] = {};
	static const u8 peer[6] = { 2, 0, 0, 0, 0, 1 };
	key_params p = { key, nullptr, 16, 0, WLAN_CIPHER_SUITE_CCMP };
	KT_EXPECT_EQ(cfg80211_validate_key_settings(r.rdev(), &p, 0, true, peer), 0);
	// Same key and peer as above, but as a group key at index 1. Once the flag is set, identical
	// arguments pass, so the missing flag was the only reason for the refusal.
	KT_EXPECT_EQ(cfg80211_validate_key_settings(r.rdev(), &p, 1, false, peer), -EINVAL);
	r.w->flags |= WIPHY_FLAG_IBSS_RSN;
	KT_EXPECT_EQ(cfg80211_validate_key_settings(r.rdev(), &p, 1, false, peer), 0);
}
