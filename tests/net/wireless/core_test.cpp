/* Wireless device registry: registration checks, renames, the interface notifier, the class attributes, ethtool. */
#include <qarno/ethtool.h>
#include <qarno/notifier.h>
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/platform_device.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/time.h>
#include <qarno/utsname.h>
#include "net/rfkill/rfkill.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/uevent_listener.h"
#include "tests/net/wireless/registry_fixture.h"

using namespace wlt;

namespace {

// Counts the warnings logged after the mark. Take the mark right before the step under test, or
// earlier warnings are counted too.
int warnings_since(u64 mark) { return logged_times(mark, "WARNING: at"); }

// Each limit is a maximum count followed by a mask of the types that share it. Here one station
// and one access point add up to two interfaces, which is too few for a combination that promises
// three.
const iface_limit sta_ap_limits[] = { { 1, 1 << VO80211_IFTYPE_STATION }, { 1, 1 << VO80211_IFTYPE_AP } };
const iface_limit sta_limit[] = { { 2, 1 << VO80211_IFTYPE_STATION } };
// The station type appears in both masks, so it would be unclear which limit an added station uses
// up.
const iface_limit overlap_limits[] = { { 1, 1 << VO80211_IFTYPE_STATION },
				       { 1, 1 << VO80211_IFTYPE_STATION | 1 << VO80211_IFTYPE_AP } };
const iface_limit zero_limit[] = { { 0, 1 << VO80211_IFTYPE_STATION }, { 2, 1 << VO80211_IFTYPE_AP } };
const iface_limit monitor_limit[] = { { 2, 1 << VO80211_IFTYPE_MONITOR } };
const iface_limit p2p_dev_limit[] = { { 2, 1 << VO80211_IFTYPE_P2P_DEVICE } };
const iface_limit mesh_limit[] = { { 2, 1 << VO80211_IFTYPE_MESH_POINT } };

// One way to break a description. The function changes a radio that is not yet registered, and may
// fill in the combination that its caller owns; the text names the case in the log when the
// outcome is wrong.
struct reg_case {
	const char *what;
	void (*spoil)(radio &r, iface_combination *c);
};

// The first entry equals the permanent address, as registration demands of an address array. The
// two differ only in the low four bits of the last byte, which is what the mask 0x0f in the
// attribute test allows.
mac_address two_addrs[2] = { { { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 } }, { { 0x02, 0x11, 0x22, 0x33, 0x44, 0x56 } } };
mac_address other_addr[1] = { { { 0x02, 0x99, 0x22, 0x33, 0x44, 0x55 } } };
// One more than the 32 rates that a 32-bit rate mask can express.
supported_rate many_rates[33];

// Makes c the radio's only combination. The radio keeps a pointer to c and c a pointer to l, so
// both must live as long as the radio may read them. Note that the arguments put the interface
// maximum before the channel count, while the structure takes them the other way round.
void use(radio &r, iface_combination *c, const iface_limit *l, int n, u16 maxi, u32 chans, u8 radar = 0)
{
	*c = iface_combination{ l, chans, maxi, u8(n), false, radar };
	r.w->iface_combinations = c;
	r.w->n_iface_combinations = 1;
}

// Each entry should break a single rule and leave the rest of the description valid, since the
// test expects exactly one warning per case.
const reg_case refused[] = {
	{ "AP SME capabilities without the flag", [](radio &r, iface_combination *) { r.w->ap_sme_capa = 1; } },
	{ "address array of none",
	  [](radio &r, iface_combination *) {
		  r.w->addresses = two_addrs;
		  // A set pointer with a count of zero contradicts itself; having no extra addresses is
		  // expressed by leaving the pointer null.
		  r.w->n_addresses = 0;
	  } },
	{ "first address not the permanent one",
	  [](radio &r, iface_combination *) {
		  r.w->addresses = other_addr;
		  r.w->n_addresses = 1;
	  } },
	{ "ACL without AP SME", [](radio &r, iface_combination *) { r.w->max_acl_mac_addrs = 4; } },
	{ "combination of one without radar", [](radio &r, iface_combination *c) { use(r, c, sta_limit, 1, 1, 1); } },
	{ "combination of no channel", [](radio &r, iface_combination *c) { use(r, c, sta_limit, 1, 2, 0); } },
	{ "combination of 11 channels", [](radio &r, iface_combination *c) { use(r, c, sta_limit, 1, 2, 11); } },
	{ "radar on two channels", [](radio &r, iface_combination *c) { use(r, c, sta_limit, 1, 2, 2, 1); } },
	{ "combination without limits", [](radio &r, iface_combination *c) { use(r, c, sta_limit, 0, 2, 1); } },
	{ "limits that overlap", [](radio &r, iface_combination *c) { use(r, c, overlap_limits, 2, 2, 1); } },
	{ "limit of 0", [](radio &r, iface_combination *c) { use(r, c, zero_limit, 2, 2, 1); } },
	{ "limit on a software type",
	  [](radio &r, iface_combination *c) {
		  r.w->software_iftypes = 1 << VO80211_IFTYPE_MONITOR;
		  use(r, c, monitor_limit, 1, 2, 1);
	  } },
	{ "two P2P devices",
	  [](radio &r, iface_combination *c) {
		  // The type is added to the supported modes first, so that the refusal comes from the
		  // limit of two and not from a type the device lacks.
		  r.w->interface_modes |= 1 << VO80211_IFTYPE_P2P_DEVICE;
		  use(r, c, p2p_dev_limit, 1, 2, 1);
	  } },
	{ "limit on a type the device lacks", [](radio &r, iface_combination *c) { use(r, c, mesh_limit, 1, 2, 1); } },
	{ "limits below the maximum", [](radio &r, iface_combination *c) { use(r, c, sta_ap_limits, 2, 3, 1); } },
	{ "band without channels", [](radio &r, iface_combination *) { r.b5.n_channels = 0; } },
	{ "2.4 GHz band without rates", [](radio &r, iface_combination *) { r.b2.n_bitrates = 0; } },
	{ "33 rates",
	  [](radio &r, iface_combination *) {
		  r.b2.bitrates = many_rates;
		  r.b2.n_bitrates = 33;
	  } },
	{ "no band",
	  [](radio &r, iface_combination *) {
		  r.w->bands[0] = nullptr;
		  r.w->bands[1] = nullptr;
	  } },
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, the_calls_of_wireless_drivers_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(wiphy_new), OFFERED(wiphy_register), OFFERED(wiphy_unregister), OFFERED(wiphy_free),
		OFFERED(wiphy_rfkill_set_hw_state), OFFERED(wiphy_rfkill_start_polling),
		OFFERED(wiphy_rfkill_stop_polling), OFFERED(cfg80211_unregister_wdev),
	};
	// The helper returns the missing names as text, so an empty string means that all were found,
	// and a failure prints which ones were not.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, an_incomplete_operation_pair_warns_and_still_gets_a_device)
{
	kt_expect_warning("wiphy_new");
	irqs_on on;
	cfg80211_ops ops = {};
	// Connect is given without disconnect, which is the incomplete pair.
	ops.connect = [](wiphy *, net_device *, connect_params *) { return 0; };
	// The mark precedes the radio because the warning is raised while the radio is being
	// constructed.
	u64 mark = ring_mark();
	radio r(&ops);
	KT_ASSERT_NOT_NULL(r.w);
	KT_EXPECT_EQ(warnings_since(mark), 1);
	KT_EXPECT_EQ(r.w->retry_short, 7);
	KT_EXPECT_EQ(r.w->retry_long, 4);
	// All bits set means that the threshold is off: no frame is long enough to be fragmented or to
	// need RTS.
	KT_EXPECT_EQ(r.w->frag_threshold, ~0u);
	KT_EXPECT_EQ(r.w->rts_threshold, ~0u);
	KT_EXPECT_EQ(r.w->flags, WIPHY_FLAG_PS_ON_BY_DEFAULT);
	KT_EXPECT_EQ(r.w->features, WIPHY_FEATURE_SCAN_FLUSH);
	char name[16];
	snprintf(name, sizeof(name), "phy%d", r.idx());
	KT_EXPECT_STREQ(wiphy_name(r.w), name);
	KT_EXPECT_EQ(r.reg(), 0);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, registration_refuses_each_bad_description_with_a_warning)
{
	kt_expect_warning("wiphy_register");
	irqs_on on;
	for (const reg_case &c : refused) {
		// Each case gets a fresh radio, because the previous one was spoilt on purpose.
		radio r;
		KT_ASSERT_NOT_NULL(r.w);
		iface_combination comb;
		c.spoil(r, &comb);
		u64 mark = ring_mark();
		int err = r.reg();
		// The expectations below are the same lines for each case, so the name is logged to tell
		// which one failed.
		if (err != -EINVAL || warnings_since(mark) != 1)
			printk("case: %s\n", c.what);
		KT_EXPECT_EQ(err, -EINVAL);
		KT_EXPECT_EQ(warnings_since(mark), 1);
	}
	/* What registration accepts and fixes: radar widths allow one interface, modes lose bit 0. */
	radio r;
	iface_combination comb;
	// A combination of a single interface is refused in the table above, but is accepted here
	// because it names a radar width.
	use(r, &comb, sta_limit, 1, 1, 1, 1 << VO80211_CHAN_WIDTH_20);
	r.w->interface_modes |= 1;
	u64 mark = ring_mark();
	KT_ASSERT_EQ(r.reg(), 0);
	// Accepting is not silent: the description is corrected and registration succeeds, yet one
	// warning is still logged.
	KT_EXPECT_EQ(warnings_since(mark), 1);
	KT_EXPECT_EQ(r.w->interface_modes & 1, 0);
	// The fixture's channels learn their band from the list they are registered in, so a driver
	// need not fill it in.
	KT_EXPECT_EQ(r.ch2[0].band, IEEE80211_BAND_2GHZ);
	KT_EXPECT_EQ(r.ch5[0].band, IEEE80211_BAND_5GHZ);
	// The driver's own flags and power are kept apart as the originals, so that later regulatory
	// changes can start from them.
	KT_EXPECT_EQ(r.ch5[4].orig_flags, IEEE80211_CHAN_RADAR);
	KT_EXPECT_EQ(r.ch5[4].orig_mag, 0x7fffffff);
	KT_EXPECT_EQ(r.ch5[4].orig_mpwr, 20);
	/* The mandatory rates of each band. */
	KT_EXPECT_EQ(r.r2[0].flags, IEEE80211_RATE_MANDATORY_B | IEEE80211_RATE_MANDATORY_G);
	// The G-mandatory and ERP marks are decided separately: rate 2 has only the first, rate 5 only
	// the second and rate 4 both.
	KT_EXPECT_EQ(r.r2[2].flags, IEEE80211_RATE_MANDATORY_G);
	KT_EXPECT_EQ(r.r2[4].flags, IEEE80211_RATE_MANDATORY_G | IEEE80211_RATE_ERP_G);
	KT_EXPECT_EQ(r.r2[5].flags, IEEE80211_RATE_ERP_G);
	KT_EXPECT_EQ(r.r5[0].flags, IEEE80211_RATE_MANDATORY_A);
	KT_EXPECT_EQ(r.r5[1].flags, 0u);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, disable_40mhz_24ghz_strips_the_20_40_and_short_gi_40_bits)
{
	irqs_on on;
	// The switch is global to all devices, so its old value is put back. Registration has already
	// edited the capabilities by then, and the checks below read the stored result.
	bool saved = cfg80211_disable_40mhz_24ghz;
	cfg80211_disable_40mhz_24ghz = true;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	cfg80211_disable_40mhz_24ghz = saved;
	KT_EXPECT_EQ(r.b2.ht_cap.cap, IEEE80211_HT_CAP_SGI_20);
	KT_EXPECT_EQ(r.b5.ht_cap.cap, IEEE80211_HT_CAP_SUP_WIDTH_20_40);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, renames_keep_phyN_names_to_their_index)
{
	irqs_on on;
	radio a, b;
	KT_ASSERT_EQ(a.reg(), 0);
	KT_ASSERT_EQ(b.reg(), 0);
	char other[16], padded[16], own[16], fresh[16];
	// With index 3 for a, this gives phy5, which is refused because the number would belong to
	// another device. The padded form phy05 is not how an index is written and passes, as do phy3,
	// its own name, and radio3.
	snprintf(other, sizeof(other), "phy%d", a.idx() + 2);
	snprintf(padded, sizeof(padded), "phy0%d", a.idx() + 2);
	snprintf(own, sizeof(own), "phy%d", a.idx());
	snprintf(fresh, sizeof(fresh), "radio%d", a.idx());
	// The mutex is held over the whole series of renames, so no other rename or registration under
	// it can change the names between two checks.
	mutex_lock(&cfg80211_mutex);
	KT_EXPECT_EQ(cfg80211_dev_rename(a.rdev(), other), -EINVAL);
	KT_EXPECT_EQ(cfg80211_dev_rename(a.rdev(), own), 0);
	KT_EXPECT_STREQ(wiphy_name(a.w), own);
	// This name is already taken by the second radio.
	KT_EXPECT_EQ(cfg80211_dev_rename(a.rdev(), wiphy_name(b.w)), -EINVAL);
	KT_EXPECT_EQ(cfg80211_dev_rename(a.rdev(), padded), 0);
	KT_EXPECT_STREQ(wiphy_name(a.w), padded);
	KT_EXPECT_EQ(cfg80211_dev_rename(a.rdev(), fresh), 0);
	KT_EXPECT_STREQ(wiphy_name(a.w), fresh);
	mutex_unlock(&cfg80211_mutex);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, the_rfkill_switch_takes_the_new_name_of_a_renamed_device)
{
	irqs_on on;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char path[80], text[64];
	// The path uses the switch's own device name and not the radio's, so it still leads to the
	// same attribute after the rename.
	snprintf(path, sizeof(path), "/sys/class/rfkill/%s/name", dev_name(&r.rdev()->rfkill->dev));
	mutex_lock(&cfg80211_mutex);
	KT_EXPECT_EQ(cfg80211_dev_rename(r.rdev(), "tuner-radio"), 0);
	mutex_unlock(&cfg80211_mutex);
	/* The old name's memory is reused, as the next allocations would. */
	char *reuse[8];
	// A short phyN name fits in eight bytes, so these allocations are likely to land on the memory
	// just freed. A switch still pointing there would then show the filler instead of a name. A
	// failed allocation is skipped, and kfree accepts the null later.
	for (auto &p : reuse) {
		p = static_cast<char *>(kmalloc(8, GFP_KERNEL));
		if (p)
			memcpy(p, "xxxxxxx", 8);
	}
	// One byte is held back for the terminator, since the read returns a length and not a string.
	long n = sysfst::read_file(path, text, sizeof(text) - 1);
	KT_ASSERT_GE(n, 0l);
	text[n] = 0;
	KT_EXPECT_STREQ(text, "tuner-radio\n");

	uevents::listen(true);
	int sent = uevents::received();
	wiphy_rfkill_set_hw_state(r.w, true);
	// The event is sent from scheduled work, so the count is only meaningful once that work has
	// run.
	flush_scheduled_work();
	KT_EXPECT_EQ(uevents::received(), sent + 1);
	const uevents::message &ev = uevents::last();
	bool found = false;
	// The event data is a run of strings, each ended by a NUL, so each step moves past one string
	// and its terminator. Comparing whole strings keeps a longer name from matching.
	for (unsigned at = 0; at < ev.len; at += (unsigned)strlen((const char *)ev.data + at) + 1)
		found |= !strcmp((const char *)ev.data + at, "RFKILL_NAME=tuner-radio");
	KT_EXPECT_TRUE(found);
	uevents::listen(false);
	// The block is lifted, and its work finished, before the radio is torn down.
	wiphy_rfkill_set_hw_state(r.w, false);
	flush_scheduled_work();
	for (char *p : reuse)
		kfree(p);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, an_interface_registers_with_its_state_and_ethtool_operations)
{
	irqs_on on;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	u32 gen = r.rdev()->devlist_generation;
	wlan s(r, VO80211_IFTYPE_STATION), a(r, VO80211_IFTYPE_AP);
	KT_ASSERT_EQ(s.err, 0);
	KT_ASSERT_EQ(a.err, 0);
	KT_EXPECT_EQ(s.wdev->identifier, 1u);
	KT_EXPECT_EQ(a.wdev->identifier, 2u);
	KT_EXPECT_EQ(r.rdev()->devlist_generation, gen + 2);
	// New interfaces go to the head of the list, so the one created last comes first.
	KT_EXPECT_TRUE(list_first_entry(&r.rdev()->wdev_list, wireless_dev, list) == a.wdev);
	KT_EXPECT_TRUE(s.dev->ethtool_ops == &cfg80211_ethtool_ops);
	KT_EXPECT_TRUE(s.dev->features & NETIF_F_NETNS_LOCAL);
	KT_EXPECT_EQ(s.dev->priv_flags & 0x800, 0x800u);
	KT_EXPECT_EQ(a.dev->priv_flags & 0x800, 0u);
	// Key index 0 is a real key, so having no default key needs -1.
	KT_EXPECT_EQ(s.wdev->wext.default_key, -1);
	KT_EXPECT_EQ(s.wdev->wext.connect.auth_type, u32(VO80211_AUTHTYPE_AUTOMATIC));
	KT_EXPECT_TRUE(s.wdev->ps);
	KT_EXPECT_EQ(s.wdev->ps_timeout, -1);
	KT_EXPECT_STREQ(s.dev->dev.type->name, "wlan");

	/* Up: counted, power save handed to the driver; a refusal turns the flag off. */
	rec = recorder{};
	// The driver is made to refuse power save. Bringing the interface up must still succeed, with
	// only the power save flag cleared to match what the driver does.
	rec.power_result = -EIO;
	KT_ASSERT_EQ(s.up(), 0);
	KT_EXPECT_EQ(rec.set_power_calls, 1);
	KT_EXPECT_FALSE(s.wdev->ps);
	KT_EXPECT_EQ(r.rdev()->opencount, 1);
	KT_EXPECT_EQ(r.rdev()->num_running_ifaces, 1);
	s.down();
	KT_EXPECT_EQ(r.rdev()->opencount, 0);
	KT_EXPECT_EQ(r.rdev()->num_running_ifaces, 0);

	/* A second unregister notification finds the interface gone and does nothing. */
	rtnl_lock();
	call_netdevice_notifiers(NETDEV_UNREGISTER, s.dev);
	// Sampled after the first notification, which does change the generation, so that only the
	// effect of the second is measured.
	u32 after_first = r.rdev()->devlist_generation;
	call_netdevice_notifiers(NETDEV_UNREGISTER, s.dev);
	rtnl_unlock();
	KT_EXPECT_EQ(r.rdev()->devlist_generation, after_first);
	// The entry's own links are tested, not the device's list. They point to themselves only if
	// removal also reinitialised them, and that is how a later notification can tell that the
	// interface is already gone.
	KT_EXPECT_TRUE(list_empty(&s.wdev->list));
}

namespace {
int stop_ap_calls;
int op_stop_ap(wiphy *, net_device *)
{
	stop_ap_calls++;
	return 0;
}
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, an_access_point_going_down_is_stopped_in_the_driver)
{
	irqs_on on;
	static const u32 types[] = { VO80211_IFTYPE_AP, VO80211_IFTYPE_P2P_GO };
	cfg80211_ops ops = full_ops;
	ops.stop_ap = op_stop_ap;
	for (u32 type : types) {
		radio r(&ops);
		// The type must be among the supported modes before registration, or bringing the
		// interface up would be refused.
		r.w->interface_modes |= 1 << VO80211_IFTYPE_P2P_GO;
		KT_ASSERT_EQ(r.reg(), 0);
		wlan ap(r, type);
		KT_ASSERT_EQ(ap.err, 0);
		KT_ASSERT_EQ(ap.up(), 0);
		mutex_lock(&ap.wdev->mtx);
		// No network is really started. A beacon interval other than 0 is what marks an access
		// point as running, so setting it under the interface's lock gives the close something to
		// stop.
		ap.wdev->beacon_interval = 100;
		mutex_unlock(&ap.wdev->mtx);
		stop_ap_calls = 0;
		ap.down();
		if (stop_ap_calls != 1)
			printk("type %u\n", type);
		KT_EXPECT_EQ(stop_ap_calls, 1);
		KT_EXPECT_EQ(ap.wdev->beacon_interval, 0);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, bringing_up_is_refused_when_blocked_or_of_a_missing_type)
{
	irqs_on on;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	wlan mesh(r, VO80211_IFTYPE_MESH_POINT), s(r, VO80211_IFTYPE_STATION);
	KT_ASSERT_EQ(mesh.err, 0);
	// Creating an interface of an unsupported type works; the refusal comes only when it is
	// brought up.
	KT_EXPECT_EQ(mesh.up(), -EOPNOTSUPP);
	rtnl_lock();
	// The notifier is also called directly, to check the raw code it returns before the open path
	// turns that into an error number.
	int nv = call_netdevice_notifiers(NETDEV_PRE_UP, mesh.dev);
	rtnl_unlock();
	KT_EXPECT_EQ(nv, 0x807b);
	wiphy_rfkill_set_hw_state(r.w, true);
	flush_scheduled_work();
	KT_EXPECT_EQ(s.up(), -ERFKILL);
	rtnl_lock();
	nv = call_netdevice_notifiers(NETDEV_PRE_UP, s.dev);
	rtnl_unlock();
	KT_EXPECT_EQ(nv, 0x80a8);
	// No flush is needed here: the unblocked state counts at once for the next attempt to go up,
	// while closing interfaces after a block is left to queued work.
	wiphy_rfkill_set_hw_state(r.w, false);
	KT_EXPECT_EQ(s.up(), 0);
	/* Blocking closes what is up. */
	wiphy_rfkill_set_hw_state(r.w, true);
	flush_scheduled_work();
	KT_EXPECT_FALSE(netif_running(s.dev));
	wiphy_rfkill_set_hw_state(r.w, false);
	// Closing leaves cleanup on this queue, and it has to finish before the interface and radio
	// are destroyed.
	flush_workqueue(cfg80211_wq);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, a_switch_report_just_before_the_free_leaves_no_work_on_the_record)
{
	irqs_on on;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	wiphy_unregister(r.w);
	// Tells the fixture that the radio is already unregistered, so its destructor does not do it
	// again.
	r.registered = false;
	cfg80211_rdev *rdev = r.rdev();
	/*
	 * Nothing between the report and the free sleeps, so the sync is still
	 * queued as the record goes; the record's memory is read back before
	 * anything can take it again.
	 */
	wiphy_rfkill_set_hw_state(r.w, true);
	// Without work queued at this point the later check would pass for nothing, so this is
	// recorded as well. Both results are stored before any expectation runs, because reporting in
	// between could reuse the memory.
	bool queued = work_pending(&rdev->rfkill_sync);
	wiphy_free(r.w);
	r.w = nullptr;
	bool left = work_pending(&rdev->rfkill_sync);
	KT_EXPECT_TRUE(queued);
	KT_EXPECT_FALSE(left);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, class_attributes_read_byte_for_byte)
{
	irqs_on on;
	radio r, plain;
	static const u8 mask[6] = { 0, 0, 0, 0, 0, 0x0f };
	memcpy(r.w->addr_mask, mask, 6);
	r.w->addresses = two_addrs;
	r.w->n_addresses = 2;
	KT_ASSERT_EQ(r.reg(), 0);
	KT_ASSERT_EQ(plain.reg(), 0);
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char path[80], text[128], want[64];
	// The returned text is one shared buffer and lasts only until the next call. A failed read
	// puts the error number in it, so the comparison fails with the cause visible.
	auto read = [&](radio &x, const char *file) {
		snprintf(path, sizeof(path), "/sys/class/ieee80211/%s/%s", wiphy_name(x.w), file);
		long n = sysfst::read_file(path, text, sizeof(text) - 1);
		if (n < 0)
			snprintf(text, sizeof(text), "error %ld", n);
		else
			text[n] = 0;
		return (const char *)text;
	};
	snprintf(want, sizeof(want), "%d\n", r.idx());
	KT_EXPECT_STREQ(read(r, "index"), want);
	snprintf(want, sizeof(want), "%s\n", wiphy_name(r.w));
	KT_EXPECT_STREQ(read(r, "name"), want);
	KT_EXPECT_STREQ(read(r, "macaddress"), "02:11:22:33:44:55\n");
	KT_EXPECT_STREQ(read(r, "address_mask"), "00:00:00:00:00:0f\n");
	KT_EXPECT_STREQ(read(r, "addresses"), "02:11:22:33:44:55\n02:11:22:33:44:56\n");
	// This radio was given no address array, so the attribute falls back to the permanent address
	// alone.
	KT_EXPECT_STREQ(read(plain, "addresses"), "02:11:22:33:44:55\n");
	static const char *const files[] = { "index", "macaddress", "address_mask", "addresses", "name" };
	for (const char *f : files) {
		snprintf(path, sizeof(path), "/sys/class/ieee80211/%s/%s", wiphy_name(r.w), f);
		KT_EXPECT_EQ(sysfst::mode_of(path), 0444);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, suspend_reaches_only_a_registered_driver)
{
	irqs_on on;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	rec = recorder{};
	device *dev = &r.w->dev;
	/* The table ages by exactly the seconds spent asleep, read from the wall clock. */
	static const u8 cell[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 0x21 };
	// The entry comes back with a reference, which keeps it alive across the suspend and is
	// dropped after the comparison.
	cfg80211_bss *bss = cfg80211_inform_bss(r.w, &r.ch2[0], cell, 0, WLAN_CAPABILITY_ESS, 100, nullptr, 0,
						 -5000, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(bss);
	// The clock is set to a fixed time before the suspend and to 15 seconds later before the
	// resume, so the time asleep is exact however long the test takes.
	timespec now = { 1700000000, 0 };
	do_settimeofday(&now);
	KT_EXPECT_EQ(ieee80211_class.suspend(dev, pm_message_t{ PM_EVENT_SUSPEND }), 0);
	now.tv_sec += 15;
	do_settimeofday(&now);
	unsigned long before = bss_from_pub(bss)->ts;
	KT_EXPECT_EQ(ieee80211_class.resume(dev), 0);
	// Ageing moves the entry's timestamp back, so the old value minus the new one is the time
	// slept, here 15000 ms in jiffies.
	KT_EXPECT_EQ(before - bss_from_pub(bss)->ts, msecs_to_jiffies(15000));
	cfg80211_put_bss(r.w, bss);
	KT_EXPECT_EQ(rec.suspend_calls, 1);
	KT_EXPECT_EQ(rec.resume_calls, 1);
	wiphy_unregister(r.w);
	r.registered = false;
	KT_EXPECT_EQ(ieee80211_class.suspend(dev, pm_message_t{ PM_EVENT_SUSPEND }), 0);
	// The class callback still succeeds after unregistration, but the count stays at 1 because the
	// driver is no longer called.
	KT_EXPECT_EQ(rec.suspend_calls, 1);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_ethtool, driver_information_and_rings_come_from_the_wiphy_and_driver)
{
	irqs_on on;
	static device_driver drv = { .name = "wltestdrv" };
	platform_device *bus = platform_device_register_simple("wlbus", 0, nullptr, 0);
	KT_ASSERT_FALSE(IS_ERR(bus));
	// No driver is ever bound to this device. The pointer is set by hand because the reported
	// driver name is read through the radio's parent device.
	bus->dev.driver = &drv;
	radio r;
	set_wiphy_dev(r.w, &bus->dev);
	r.w->hw_version = 0x1234;
	KT_ASSERT_EQ(r.reg(), 0);
	wlan s(r, VO80211_IFTYPE_STATION);
	KT_ASSERT_EQ(s.err, 0);
	const ethtool_ops *ops = s.dev->ethtool_ops;

	ethtool_drvinfo info = {};
	ops->get_drvinfo(s.dev, &info);
	KT_EXPECT_STREQ(info.driver, "wltestdrv");
	KT_EXPECT_STREQ(info.version, init_uts_ns.name.release);
	KT_EXPECT_STREQ(info.fw_version, "N/A");
	KT_EXPECT_STREQ(info.bus_info, "wlbus.0");
	strcpy(r.w->fw_version, "fw-1.2");
	// The same call is repeated to show that the firmware version is read anew each time, and that
	// N/A appears only while it is empty.
	ops->get_drvinfo(s.dev, &info);
	KT_EXPECT_STREQ(info.fw_version, "fw-1.2");

	ethtool_regs regs = {};
	KT_EXPECT_EQ(ops->get_regs_len(s.dev), 0);
	// The register length is 0, so there is nothing to write and a null buffer will do; the
	// hardware version travels in the header.
	ops->get_regs(s.dev, &regs, nullptr);
	KT_EXPECT_EQ(regs.version, 0x1234u);
	KT_EXPECT_EQ(regs.len, 0u);

	ethtool_ringparam rp;
	// The structure is filled with ones first, so the zeros expected in the mini and jumbo fields
	// prove that they were cleared.
	memset(&rp, 0xff, sizeof(rp));
	ops->get_ringparam(s.dev, &rp);
	KT_EXPECT_EQ(rp.tx_pending, 11u);
	KT_EXPECT_EQ(rp.tx_max_pending, 22u);
	KT_EXPECT_EQ(rp.rx_pending, 33u);
	KT_EXPECT_EQ(rp.rx_max_pending, 44u);
	KT_EXPECT_EQ(rp.rx_mini_max_pending, 0u);
	KT_EXPECT_EQ(rp.rx_jumbo_pending, 0u);

	rec = recorder{};
	rp = ethtool_ringparam{};
	rp.tx_pending = 5;
	rp.rx_pending = 6;
	KT_EXPECT_EQ(ops->set_ringparam(s.dev, &rp), 0);
	KT_EXPECT_EQ(rec.ring_tx, 5u);
	KT_EXPECT_EQ(rec.ring_rx, 6u);
	// Only the plain receive and transmit rings can be set; a request for a jumbo ring is refused
	// as a whole.
	rp.rx_jumbo_pending = 1;
	KT_EXPECT_EQ(ops->set_ringparam(s.dev, &rp), -EINVAL);
	KT_EXPECT_EQ(ops->get_sset_count(s.dev, 1), 5);
	bus->dev.driver = nullptr;
}

/* Fault 9: without the driver's operation, set-ringparam answered the internal 524. */
KTEST_AT(KT_STAGE_MOUNTS, wireless_ethtool, fault9_set_ringparam_without_the_driver_operation_is_eopnotsupp)
{
	irqs_on on;
	radio r(&bare_ops);
	KT_ASSERT_EQ(r.reg(), 0);
	wlan s(r, VO80211_IFTYPE_STATION);
	KT_ASSERT_EQ(s.err, 0);
	ethtool_ringparam rp = {};
	rp.tx_pending = 5;
	KT_EXPECT_EQ(s.dev->ethtool_ops->set_ringparam(s.dev, &rp), -EOPNOTSUPP);
	KT_EXPECT_EQ(s.dev->ethtool_ops->get_sset_count(s.dev, 1), -EOPNOTSUPP);
	/* And the statistics calls are simply not made. */
	u8 strings[4] = { 1, 2, 3, 4 };
	s.dev->ethtool_ops->get_strings(s.dev, 1, strings);
	// The call returns nothing, so the untouched first byte is the sign that no strings were
	// written.
	KT_EXPECT_EQ(strings[0], 1);
}

namespace {

DECLARE_COMPLETION(hold_queue);
DECLARE_COMPLETION(unregistered);
bool unregister_returned;

/* Keeps the ordered "cfg80211" queue busy, so an interface's cleanup waits behind it. */
void hold_cfg80211_queue(work_item *) { wait_for_completion(&hold_queue); }
DECLARE_WORK(holder, hold_cfg80211_queue);

int unregister_thread(void *data)
{
	wiphy_unregister(static_cast<wiphy *>(data));
	// The flag is set before the completion, so the waiting test is sure to see it once it wakes.
	unregister_returned = true;
	complete(&unregistered);
	return 0;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, wireless_core, unregistering_waits_until_no_interface_is_open)
{
	irqs_on on;
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	// Placed on the heap so that the test can end its life by hand, after the radio is
	// unregistered. A local would live until the end of the test.
	wlan *s = new (kmalloc(sizeof(wlan), GFP_KERNEL)) wlan(r, VO80211_IFTYPE_STATION);
	KT_ASSERT_EQ(s->up(), 0);
	// The holder must be queued before the close. The queue runs one item at a time, so the
	// cleanup that follows cannot start until the holder is released.
	queue_work(cfg80211_wq, &holder);
	rtnl_lock();
	dev_close(s->dev);
	rtnl_unlock();
	// The interface is closed, but it still counts as open until the blocked cleanup has run.
	KT_EXPECT_EQ(r.rdev()->opencount, 1);
	/* The driver's removal of the interface waits on the same queue: unlink it from the device by hand. */
	mutex_lock(&r.rdev()->devlist_mtx);
	list_del_init(&s->wdev->list);
	mutex_unlock(&r.rdev()->devlist_mtx);

	task_struct *t = kthread_create(unregister_thread, r.w, "wlunreg");
	KT_ASSERT_FALSE(IS_ERR(t));
	wake_up_process(t);
	// Gives the thread time to reach its wait. A call that did not wait would have returned by now
	// and set the flag.
	msleep(200);
	KT_EXPECT_FALSE(unregister_returned);
	// Starts the chain: the holder ends, the cleanup lowers the open count to 0, and the
	// unregistration that waits for this returns.
	complete(&hold_queue);
	wait_for_completion(&unregistered);
	KT_EXPECT_TRUE(unregister_returned);
	KT_EXPECT_EQ(r.rdev()->opencount, 0);
	r.registered = false;
	/* The interface goes after its device; its second unregister notification finds it unlisted. */
	s->~wlan();
	kfree(s);
}
