/*
 * Regulatory domains with a test agent: the kernel-side fixture plays the
 * agent in user space, answering the "COUNTRY=%c%c" uevent with a domain
 * from its table through set_regdom, as vo80211's set-regulatory does.
 */
/* Hosted only: the agent time-outs add up to many seconds, which the emulator would spend in real time. */
#include "sim/timers.h"
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include "tests/ktest/log_text.h"
#include "tests/ktest/uevent_listener.h"
#include "tests/net/wireless/registry_fixture.h"

using namespace wlt;

namespace {

struct rule_row {
	u32 start, end, bw, gain, eirp, flags;
};

struct domain_row {
	const char *alpha2;
	int n;
	rule_row rules[6];
};

const domain_row world_rows = { "00", 6, {
	{ 2402000, 2472000, 40000, 600, 2000, 0 },
	{ 2457000, 2482000, 40000, 600, 2000, 0x180 },
	{ 2474000, 2494000, 20000, 600, 2000, 0x181 },
	{ 5170000, 5250000, 40000, 600, 2000, 0x180 },
	{ 5735000, 5835000, 40000, 600, 2000, 0x180 },
	{ 57240000, 63720000, 2160000, 0, 0, 0 },
} };

const domain_row domains[] = {
	world_rows,
	{ "US", 3, { { 2402000, 2472000, 40000, 300, 2700, 0 },
		     { 5170000, 5250000, 80000, 300, 1700, 0 },
		     { 5735000, 5835000, 80000, 300, 3000, 0 } } },
	{ "DE", 3, { { 2400000, 2483500, 40000, 0, 2000, 0 },
		     { 5150000, 5190000, 40000, 0, 2300, 0 },
		     { 5250000, 5350000, 80000, 0, 2300, VO80211_RRF_DFS } } },
	{ "FR", 3, { { 2402000, 2482000, 40000, 0, 2000, 0 },
		     { 5170000, 5250000, 40000, 0, 2000, 0 },
		     { 5250000, 5330000, 40000, 0, 2000, VO80211_RRF_DFS } } },
};

ieee80211_regdomain *build(const domain_row &d, const char *code = nullptr)
{
	auto *rd = static_cast<ieee80211_regdomain *>(
		kmalloc(sizeof(ieee80211_regdomain) + d.n * sizeof(reg_rule), GFP_KERNEL | __GFP_ZERO));
	rd->n_reg_rules = u32(d.n);
	code = code ? code : d.alpha2;
	rd->alpha2[0] = code[0];
	rd->alpha2[1] = code[1];
	for (int i = 0; i < d.n; i++) {
		const rule_row &r = d.rules[i];
		rd->reg_rules[i] = reg_rule{ { r.start, r.end, r.bw }, { r.gain, r.eirp }, r.flags };
	}
	return rd;
}

const domain_row *lookup(const char *alpha2)
{
	for (const domain_row &d : domains)
		if (d.alpha2[0] == alpha2[0] && d.alpha2[1] == alpha2[1])
			return &d;
	return nullptr;
}

/* What vo80211's set-regulatory does with the agent's answer. */
int answer_with(ieee80211_regdomain *rd)
{
	mutex_lock(&cfg80211_mutex);
	int err = set_regdom(rd);
	mutex_unlock(&cfg80211_mutex);
	return err;
}

/* The agent: answers the country the last request waits for, if any. */
int agent_answer()
{
	flush_scheduled_work();
	const reg_request *lr = reg_get_last_request();
	if (lr->processed)
		return 1;
	const domain_row *d = lookup(lr->alpha2);
	if (!d)
		return -ENOENT;
	return answer_with(build(*d));
}

/*
 * Back to the world domain with no user setting: a restore, its core hint
 * answered, and a user country it brings back left to time out.
 */
void reset()
{
	flush_scheduled_work();
	regulatory_hint_disconnect();
	for (int i = 0; i < 8; i++) {
		flush_scheduled_work();
		const reg_request *lr = reg_get_last_request();
		if (lr->processed)
			break;
		if (lr->initiator == REGDOM_SET_BY_USER)
			msleep(3300);
		else
			agent_answer();
	}
	flush_scheduled_work();
	KT_EXPECT_TRUE(reg_get_last_request()->processed);
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], '0');
}

bool uevent_carries(const char *var)
{
	const uevents::message &m = uevents::last();
	size_t n = strlen(var);
	for (unsigned i = 0; i + n <= m.len; i++)
		if (memcmp(m.data + i, var, n) == 0)
			return true;
	return false;
}

const reg_request *last() { return reg_get_last_request(); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, start_up_asks_the_agent_for_the_world_domain_once)
{
	KT_EXPECT_EQ(logged_times(0, "cfg80211: Calling VORL to update world regulatory domain\n"), 1);
	KT_EXPECT_EQ(last()->initiator, REGDOM_SET_BY_CORE);
	KT_EXPECT_EQ(last()->alpha2[0], '0');
	KT_EXPECT_EQ(last()->alpha2[1], '0');
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], '0');
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, a_user_hint_asks_by_uevent_and_the_answer_becomes_current)
{
	irqs_on on;
	reset();
	uevents::listen(true);
	int seen = uevents::received();
	u64 mark = ring_mark();
	KT_ASSERT_EQ(regulatory_hint_user("us", VO80211_USER_REG_HINT_USER), 0);
	flush_scheduled_work();
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211: Calling VORL for country: US\n"));
	KT_EXPECT_EQ(uevents::received(), seen + 1);
	KT_EXPECT_TRUE(uevent_carries("COUNTRY=US"));
	KT_EXPECT_FALSE(last()->processed);
	KT_EXPECT_EQ(agent_answer(), 0);
	KT_EXPECT_TRUE(last()->processed);
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], 'U');
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211: Regulatory domain changed to country: US\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211:   (start_freq - end_freq @ bandwidth), (max_antenna_gain, max_eirp)\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211:   (2402000 KHz - 2472000 KHz @ 40000 KHz), (300 mBi, 2700 mBm)\n"));
	/* Once processed, nothing more is added to the device's uevents. */
	uevents::listen(false);
	/* The same country again is already set: no ask. */
	mark = ring_mark();
	regulatory_hint_user("US", VO80211_USER_REG_HINT_USER);
	flush_scheduled_work();
	KT_EXPECT_FALSE(ring_logged_since(mark, "Calling VORL"));
	reset();
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, answers_that_do_not_fit_the_request_are_refused)
{
	kt_expect_warning("set_regdom");
	irqs_on on;
	reset();
	regulatory_hint_user("FR", VO80211_USER_REG_HINT_USER);
	flush_scheduled_work();
	KT_EXPECT_EQ(answer_with(build(*lookup("DE"))), -EINVAL);
	KT_EXPECT_FALSE(last()->processed);

	/* 33 rules, and a rule wider than its range. */
	static domain_row wide = { "FR", 1, { { 5170000, 5190000, 40000, 0, 2000, 0 } } };
	u64 mark = ring_mark();
	KT_EXPECT_EQ(answer_with(build(wide)), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211: Invalid regulatory domain detected:\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211: Regulatory domain: FR\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211:   (5170000 KHz - 5190000 KHz @ 40000 KHz), (N/A, 2000 mBm)\n"));
	ieee80211_regdomain *many = static_cast<ieee80211_regdomain *>(
		kmalloc(sizeof(ieee80211_regdomain) + 33 * sizeof(reg_rule), GFP_KERNEL | __GFP_ZERO));
	many->n_reg_rules = 33;
	many->alpha2[0] = 'F';
	many->alpha2[1] = 'R';
	for (int i = 0; i < 33; i++)
		many->reg_rules[i] = reg_rule{ { 2402000, 2482000, 20000 }, { 0, 2000 }, 0 };
	KT_EXPECT_EQ(answer_with(many), -EINVAL);
	KT_EXPECT_FALSE(last()->processed);
	KT_EXPECT_EQ(agent_answer(), 0);
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], 'F');
	reset();
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, a_hint_waits_while_the_last_request_waits_for_its_answer)
{
	irqs_on on;
	reset();
	regulatory_hint_user("FR", VO80211_USER_REG_HINT_USER);
	flush_scheduled_work();
	regulatory_hint_user("DE", VO80211_USER_REG_HINT_USER);
	flush_scheduled_work();
	KT_EXPECT_EQ(last()->alpha2[0], 'F');
	KT_EXPECT_EQ(agent_answer(), 0);
	flush_scheduled_work();
	KT_EXPECT_EQ(last()->alpha2[0], 'D');
	KT_EXPECT_FALSE(last()->processed);
	KT_EXPECT_EQ(agent_answer(), 0);
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], 'D');
	reset();
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, an_unanswered_user_hint_restores_the_world_after_3142_ms)
{
	irqs_on on;
	reset();
	regulatory_hint_user("FR", VO80211_USER_REG_HINT_USER);
	flush_scheduled_work();
	unsigned long asked = jiffies;
	u64 mark = ring_mark();
	msleep(3000);
	flush_scheduled_work();
	if (long(jiffies - asked) < 3142)
		KT_EXPECT_FALSE(ring_logged_since(mark, "Calling VORL"));
	msleep(300);
	flush_scheduled_work();
	/* The user's country is dropped: only the core's world hint is asked again. */
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211: Calling VORL to update world regulatory domain\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "for country: FR"));
	KT_EXPECT_EQ(last()->initiator, REGDOM_SET_BY_CORE);
	reset();
}

/* Fault 5: the time-out was armed only after a user hint, so an unanswered core hint blocked the queue for good. */
KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, fault5_without_an_agent_a_later_user_hint_is_still_asked)
{
	irqs_on on;
	reset();
	/* The core's world hint, and nobody to answer it. */
	regulatory_hint_disconnect();
	flush_scheduled_work();
	KT_ASSERT_FALSE(last()->processed);
	KT_ASSERT_EQ(last()->initiator, REGDOM_SET_BY_CORE);
	u64 mark = ring_mark();
	regulatory_hint_user("DE", VO80211_USER_REG_HINT_USER);
	flush_scheduled_work();
	KT_EXPECT_FALSE(ring_logged_since(mark, "for country: DE"));
	msleep(3300);
	flush_scheduled_work();
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211: Calling VORL for country: DE\n"));
	KT_EXPECT_EQ(last()->alpha2[0], 'D');
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], '0');
	KT_EXPECT_EQ(agent_answer(), 0);
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], 'D');
	reset();
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, the_world_domain_sets_the_channel_flags)
{
	irqs_on on;
	reset();
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	constexpr u32 P = IEEE80211_CHAN_PASSIVE_SCAN, N = IEEE80211_CHAN_NO_IBSS, O = IEEE80211_CHAN_NO_OFDM,
		      D = IEEE80211_CHAN_DISABLED, R = IEEE80211_CHAN_RADAR;
	constexpr u32 PNO = P | N | O;
	struct {
		ieee80211_channel *ch;
		u32 mask, want;
	} rows[] = {
		{ &r.ch2[0], PNO | D, 0 },        /* 2412 */
		{ &r.ch2[10], PNO | D, 0 },       /* 2462: the first rule fits */
		{ &r.ch2[11], PNO | D, P | N },   /* 2467 */
		{ &r.ch2[12], PNO | D, P | N },   /* 2472 */
		{ &r.ch2[13], PNO | D, PNO },     /* 2484 */
		{ &r.ch5[0], PNO | D, P | N },    /* 5180 */
		{ &r.ch5[4], D | R, D | R },      /* 5260: in no rule */
		{ &r.ch5[8], PNO | D, P | N },    /* 5745 */
	};
	for (auto &row : rows)
		KT_EXPECT_EQ(row.ch->flags & row.mask, row.want);
	KT_EXPECT_EQ(r.ch2[13].max_reg_power, 20);
	KT_EXPECT_EQ(r.ch2[0].max_antenna_gain, 6);
	/* 40 MHz: 2412 has no channel below, 2484's 20 MHz rule allows none. */
	KT_EXPECT_EQ(r.ch2[0].flags & IEEE80211_CHAN_NO_HT40, IEEE80211_CHAN_NO_HT40MINUS);
	KT_EXPECT_EQ(r.ch2[13].flags & IEEE80211_CHAN_NO_HT40, IEEE80211_CHAN_NO_HT40);
	KT_EXPECT_EQ(r.ch2[4].flags & IEEE80211_CHAN_NO_HT40, 0u);

	/* A domain from the agent: US allows 5180 actively at 17 dBm and has no 2467. */
	regulatory_hint_user("US", VO80211_USER_REG_HINT_USER);
	flush_scheduled_work();
	KT_EXPECT_EQ(agent_answer(), 0);
	KT_EXPECT_EQ(r.ch5[0].flags & (P | N | D), 0u);
	KT_EXPECT_EQ(r.ch5[0].max_reg_power, 17);
	KT_EXPECT_EQ(r.ch5[0].max_power, 17);
	KT_EXPECT_EQ(r.ch2[11].flags & D, D);
	reset();
	KT_EXPECT_EQ(r.ch2[11].flags & D, 0u);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, a_user_hint_after_a_country_element_gets_the_intersection)
{
	irqs_on on;
	reset();
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	/* Country elements of length 5 and 7 are ignored. */
	static const u8 de_ie[6] = { 'D', 'E', ' ', 1, 13, 20 };
	regulatory_hint_11d(r.w, IEEE80211_BAND_2GHZ, de_ie, 5);
	regulatory_hint_11d(r.w, IEEE80211_BAND_2GHZ, de_ie, 7);
	flush_scheduled_work();
	KT_EXPECT_TRUE(last()->processed);
	KT_EXPECT_EQ(last()->initiator, REGDOM_SET_BY_CORE);
	regulatory_hint_11d(r.w, IEEE80211_BAND_2GHZ, de_ie, 6);
	flush_scheduled_work();
	KT_EXPECT_EQ(last()->initiator, REGDOM_SET_BY_COUNTRY_IE);
	KT_EXPECT_EQ(agent_answer(), 0);
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], 'D');

	u64 mark = ring_mark();
	regulatory_hint_user("FR", VO80211_USER_REG_HINT_USER);
	flush_scheduled_work();
	KT_EXPECT_TRUE(last()->intersect);
	KT_EXPECT_EQ(agent_answer(), 0);
	const ieee80211_regdomain *rd = cfg80211_regdomain;
	KT_EXPECT_EQ(rd->alpha2[0], '9');
	KT_EXPECT_EQ(rd->alpha2[1], '8');
	static const rule_row want[] = {
		{ 2402000, 2482000, 40000, 0, 2000, 0 },
		{ 5170000, 5190000, 20000, 0, 2000, 0 },
		{ 5250000, 5330000, 40000, 0, 2000, VO80211_RRF_DFS },
	};
	KT_ASSERT_EQ(rd->n_reg_rules, 3u);
	for (int i = 0; i < 3; i++) {
		const reg_rule &g = rd->reg_rules[i];
		KT_EXPECT_EQ(g.freq_range.start_freq_khz, want[i].start);
		KT_EXPECT_EQ(g.freq_range.end_freq_khz, want[i].end);
		KT_EXPECT_EQ(g.freq_range.max_bandwidth_khz, want[i].bw);
		KT_EXPECT_EQ(g.power_rule.max_eirp, want[i].eirp);
		KT_EXPECT_EQ(g.flags, want[i].flags);
	}
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211: Current regulatory domain intersected:\n"));
	/* The intersection's DFS rule marks 5260 a radar channel. */
	KT_EXPECT_TRUE(r.ch5[4].flags & IEEE80211_CHAN_RADAR);
	reset();
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, a_country_element_whose_device_went_away_is_decided_by_its_index)
{
	irqs_on on;
	reset();
	radio a;
	KT_ASSERT_EQ(a.reg(), 0);
	static const u8 de_ie[6] = { 'D', 'E', ' ', 1, 13, 20 };
	static const u8 fr_ie[6] = { 'F', 'R', 'O', 1, 13, 20 };
	{
		radio b;
		KT_ASSERT_EQ(b.reg(), 0);
		/* Both elements are queued before either is decided. */
		mutex_lock(&cfg80211_mutex);
		regulatory_hint_11d(a.w, IEEE80211_BAND_2GHZ, de_ie, 6);
		regulatory_hint_11d(b.w, IEEE80211_BAND_2GHZ, fr_ie, 6);
		mutex_unlock(&cfg80211_mutex);
		flush_scheduled_work();
		KT_ASSERT_EQ(last()->alpha2[0], 'D');
	}
	/* The answer lets b's element through, from a device that is gone: another device's country, ignored. */
	KT_EXPECT_EQ(agent_answer(), 0);
	flush_scheduled_work();
	KT_EXPECT_EQ(last()->alpha2[0], 'D');
	KT_EXPECT_TRUE(last()->processed);
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], 'D');
	reset();
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, an_answer_for_a_device_that_went_away_restores_the_settings_at_once)
{
	irqs_on on;
	reset();
	{
		radio a;
		KT_ASSERT_EQ(a.reg(), 0);
		KT_EXPECT_EQ(regulatory_hint(a.w, "US"), 0);
		flush_scheduled_work();
		KT_ASSERT_EQ(last()->initiator, REGDOM_SET_BY_DRIVER);
	}
	u64 mark = ring_mark();
	KT_EXPECT_EQ(agent_answer(), -ENODEV);
	msleep(100);
	flush_scheduled_work();
	KT_EXPECT_EQ(last()->initiator, REGDOM_SET_BY_CORE);
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211: Calling VORL to update world regulatory domain\n"));
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], '0');
	reset();
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, beacons_on_channels_12_to_14_lift_world_roaming_restrictions_once)
{
	irqs_on on;
	reset();
	radio r;
	KT_ASSERT_EQ(r.reg(), 0);
	KT_ASSERT_TRUE(r.ch2[12].flags & IEEE80211_CHAN_PASSIVE_SCAN);
	ieee80211_channel ch6 = r.ch2[5], ch13 = r.ch2[12];
	KT_EXPECT_EQ(regulatory_hint_found_beacon(r.w, &ch6, GFP_KERNEL), 0);
	KT_EXPECT_EQ(regulatory_hint_found_beacon(r.w, &ch13, GFP_KERNEL), 0);
	KT_EXPECT_EQ(regulatory_hint_found_beacon(r.w, &ch13, GFP_KERNEL), 0);
	flush_scheduled_work();
	KT_EXPECT_TRUE(r.ch2[12].beacon_found);
	KT_EXPECT_EQ(r.ch2[12].flags & (IEEE80211_CHAN_PASSIVE_SCAN | IEEE80211_CHAN_NO_IBSS), 0u);
	KT_EXPECT_FALSE(r.ch2[5].beacon_found);
	/* A device registered later gets the hint too. */
	radio late;
	KT_ASSERT_EQ(late.reg(), 0);
	KT_EXPECT_EQ(late.ch2[12].flags & IEEE80211_CHAN_PASSIVE_SCAN, 0u);
	KT_EXPECT_TRUE(late.ch2[13].flags & IEEE80211_CHAN_PASSIVE_SCAN);
	reset();
	KT_EXPECT_TRUE(r.ch2[12].flags & IEEE80211_CHAN_PASSIVE_SCAN);
}

KTEST_AT(KT_STAGE_MOUNTS, wireless_reg, a_driver_hint_gives_its_device_a_domain_of_its_own)
{
	kt_expect_warning("regulatory_hint");
	irqs_on on;
	reset();
	radio a, b;
	KT_ASSERT_EQ(a.reg(), 0);
	KT_ASSERT_EQ(b.reg(), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(regulatory_hint(a.w, "us"), 0);
	flush_scheduled_work();
	KT_EXPECT_EQ(last()->initiator, REGDOM_SET_BY_DRIVER);
	KT_EXPECT_TRUE(ring_logged_since(mark, "cfg80211: Calling VORL for country: US\n"));
	KT_EXPECT_EQ(agent_answer(), 0);
	KT_ASSERT_NOT_NULL(a.w->regd);
	KT_EXPECT_EQ(a.w->regd->alpha2[0], 'U');
	KT_EXPECT_TRUE(a.w->regd != cfg80211_regdomain);
	KT_EXPECT_EQ(cfg80211_regdomain->alpha2[0], 'U');
	/* The same country from another device is already set: a copy, and no ask. */
	mark = ring_mark();
	KT_EXPECT_EQ(regulatory_hint(b.w, "US"), 0);
	flush_scheduled_work();
	KT_EXPECT_FALSE(ring_logged_since(mark, "Calling VORL"));
	KT_EXPECT_TRUE(last()->processed);
	KT_ASSERT_NOT_NULL(b.w->regd);
	KT_EXPECT_EQ(b.w->regd->alpha2[1], 'S');
	/* A hint without a device is refused. */
	KT_EXPECT_EQ(regulatory_hint(nullptr, "US"), -EINVAL);
	reset();
}
