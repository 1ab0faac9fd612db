/*
 * vo80211 regulatory commands: the reply for the current domain, a user's
 * hint, and a whole domain from the agent with the checks that refuse it
 * before the regulatory core sees it.
 */
#include <qarno/delay.h>
#include <qarno/workqueue.h>
#include <qarno/ktest.h>
#include "tests/net/wireless/vo80211_fixture.h"

using namespace vot;

namespace {

/* "DE" with DFS region 1 and two rules. */
alignas(8) unsigned char de_buf[sizeof(ieee80211_regdomain) + 2 * sizeof(reg_rule)];
// Each call rewrites and returns the same static buffer, so there is one such domain at a time.
// Frequencies are in kHz, as the expected reply bytes further down confirm.
ieee80211_regdomain *make_de()
{
	auto *rd = reinterpret_cast<ieee80211_regdomain *>(de_buf);
	memset(de_buf, 0, sizeof(de_buf));
	rd->n_reg_rules = 2;
	rd->alpha2[0] = 'D';
	rd->alpha2[1] = 'E';
	rd->dfs_region = 1;
	rd->reg_rules[0] = { .freq_range = { 2402000, 2482000, 40000 }, .power_rule = { 300, 2000 }, .flags = 0 };
	rd->reg_rules[1] = { .freq_range = { 5170000, 5250000, 80000 }, .power_rule = { 0, 2300 }, .flags = 0x100 };
	return rd;
}

/* cfg80211_regdomain set for a scope. */
struct domain_scope {
	const ieee80211_regdomain *saved;
	// The mutex covers just the exchange of the pointer and is free again before the constructor
	// returns, so the commands sent inside the scope don't run with it held by the test. The
	// domain passed in must outlive the scope.
	explicit domain_scope(const ieee80211_regdomain *rd)
	{
		mutex_lock(&cfg80211_mutex);
		saved = cfg80211_regdomain;
		cfg80211_regdomain = rd;
		mutex_unlock(&cfg80211_mutex);
	}
	// The saved pointer goes back whatever is installed by then, so scopes must end in the reverse
	// order of their start.
	~domain_scope()
	{
		mutex_lock(&cfg80211_mutex);
		cfg80211_regdomain = saved;
		mutex_unlock(&cfg80211_mutex);
	}
	// A copy would put the saved pointer back a second time.
	domain_scope(const domain_scope &) = delete;
	domain_scope &operator=(const domain_scope &) = delete;
};

// Adds one rule nest 20 MHz wide: a start of 2402000 ends at 2422000. Without eirp the nest lacks
// one attribute, which is what the refusal test needs.
void rule(u32 start, bool eirp)
{
	nest_begin(0);
	put_u32(VO80211_REG_RULE_FLAGS, 0);
	put_u32(VO80211_REG_RULE_START_KHZ, start);
	put_u32(VO80211_REG_RULE_END_KHZ, start + 20000);
	put_u32(VO80211_REG_RULE_MAX_BANDWIDTH_KHZ, 20000);
	if (eirp)
		put_u32(VO80211_REG_RULE_MAX_EIRP, 2000);
	nest_end();
}

// Builds the request but leaves the sending to the caller. The alen argument counts the
// terminator, so "DE" with 3 is a full code and with 1 sends just the D. A negative dfs leaves the
// region attribute out.
void set_reg(client &c, const char *alpha2, size_t alen, int n_rules, bool last_has_eirp = true, int dfs = -1)
{
	c.begin(VO80211_CMD_SET_REGULATORY);
	put_attr(VO80211_ATTR_REGULATORY_ALPHA2, alpha2, alen);
	if (dfs >= 0)
		put_u8(VO80211_ATTR_DFS_REGION, (u8)dfs);
	nest_begin(VO80211_ATTR_REGULATORY_RULES);
	// The rules adjoin: rule 0 starts at 2402000, rule 1 at 2422000, and the last of 32 at
	// 3022000. Leaving out the EIRP of the last one checks that validation goes through the list
	// to its end.
	for (int i = 0; i < n_rules; i++)
		rule(2402000 + (u32)i * 20000, i != n_rules - 1 || last_has_eirp);
	nest_end();
}

} // namespace

KTEST(vo80211_reg, get_regulatory_reports_the_code_its_dfs_region_and_every_rule)
{
	client c;
	{
		// With no domain installed there is nothing to report, and a hint is put off with
		// -EINPROGRESS. The inner block ends this scope before the next one begins.
		domain_scope none(nullptr);
		c.begin(VO80211_CMD_GET_REGULATORY);
		KT_EXPECT_EQ(c.call_unprivileged(), -EINVAL);
		c.begin(VO80211_CMD_REQUEST_SET_REGULATORY);
		put_str(VO80211_ATTR_REGULATORY_ALPHA2, "DE");
		KT_EXPECT_EQ(c.call(), -EINPROGRESS);
	}
	domain_scope scope(make_de());
	c.begin(VO80211_CMD_GET_REGULATORY);
	KT_ASSERT_EQ(c.call_unprivileged(), 0);
	KT_EXPECT_EQ(c.ghdr()->cmd, VO80211_CMD_GET_REGULATORY);
	// Attributes are little-endian length, type and payload, padded to 4 bytes. The code has
	// length 7, a 4-byte header and "DE" with its NUL, and takes up 8. A rule is 4 + 6 * 8 = 52
	// bytes, so the rules nest is 4 + 2 * 52 = 108. The bytes d0 a6 24 are 2402000.
	static const unsigned char want[] = {
		7, 0, 33, 0, 'D', 'E', 0, 0, /* regulatory-alpha2 */
		5, 0, 146, 0, 1, 0, 0, 0,    /* dfs-region */
		108, 0, 34, 0,               /* regulatory-rules */
		52, 0, 0, 0, 8, 0, 1, 0, 0, 0, 0, 0, 8, 0, 2, 0, 0xd0, 0xa6, 0x24, 0, 8, 0, 3, 0, 0x50, 0xdf, 0x25, 0,
		8, 0, 4, 0, 0x40, 0x9c, 0, 0, 8, 0, 5, 0, 0x2c, 1, 0, 0, 8, 0, 6, 0, 0xd0, 7, 0, 0,
		52, 0, 1, 0, 8, 0, 1, 0, 0, 1, 0, 0, 8, 0, 2, 0, 0x50, 0xe3, 0x4e, 0, 8, 0, 3, 0, 0xd0, 0x1b, 0x50, 0,
		8, 0, 4, 0, 0x80, 0x38, 1, 0, 8, 0, 5, 0, 0, 0, 0, 0, 8, 0, 6, 0, 0xfc, 8, 0, 0,
	};
	KT_EXPECT_EQ(attrs_len(rbuf), (int)sizeof(want));
	KT_EXPECT_MEMEQ(first_attr(rbuf), want, sizeof(want));
}

KTEST(vo80211_reg, a_domain_from_the_agent_is_checked_before_the_core_gets_it)
{
	client c;
	static const struct {
		const char *what;
		int rules;
		bool eirp;
		size_t alen;
		int err;
	} cases[] = {
		{ "33 rules", 33, true, 3, -EINVAL },
		{ "a rule without its EIRP", 2, false, 3, -EINVAL },
		{ "a one-character code", 2, true, 1, -EINVAL },
	};
	for (const auto &k : cases) {
		set_reg(c, "DE", k.alen, k.rules, k.eirp);
		int err = c.call();
		if (err != k.err)
			printk("case: %s\n", k.what);
		KT_EXPECT_EQ(err, k.err);
	}
	// A code without a rules nest is refused too.
	c.begin(VO80211_CMD_SET_REGULATORY);
	put_str(VO80211_ATTR_REGULATORY_ALPHA2, "DE");
	KT_EXPECT_EQ(c.call(), -EINVAL);
	// A domain must be in place here, since without one a hint ends in -EINPROGRESS before its
	// type or its code decides the result.
	domain_scope scope(make_de());
	c.begin(VO80211_CMD_REQUEST_SET_REGULATORY);
	put_str(VO80211_ATTR_REGULATORY_ALPHA2, "DE");
	put_u32(VO80211_ATTR_USER_HINT_TYPE, 2);
	KT_EXPECT_EQ(c.call(), -EINVAL);
	c.begin(VO80211_CMD_REQUEST_SET_REGULATORY);
	put_attr(VO80211_ATTR_REGULATORY_ALPHA2, "D", 1);
	KT_EXPECT_EQ(c.call(), -EINVAL);
	c.begin(VO80211_CMD_SET_REGULATORY);
	// The request is empty as well, yet the answer is -EPERM: privilege is checked before content.
	KT_EXPECT_EQ(c.call_unprivileged(), -EPERM);
}

KTEST(vo80211_reg, the_answer_to_a_user_hint_is_installed_with_an_unknown_dfs_region_as_none)
{
	irqs_on on;
	client c;
	/* The core's own question at start-up is answered first, the way the agent would. */
	flush_scheduled_work();
	if (!reg_get_last_request()->processed) {
		set_reg(c, "00", 3, 1);
		KT_EXPECT_EQ(c.call(), 0);
	}
	c.begin(VO80211_CMD_REQUEST_SET_REGULATORY);
	put_str(VO80211_ATTR_REGULATORY_ALPHA2, "DE");
	KT_ASSERT_EQ(c.call(), 0);
	// The hint is worked on from the work queue. Waiting for it makes DE the question that is open
	// when the answer below arrives.
	flush_scheduled_work();
	// This is the largest domain accepted, as 33 rules are refused above, and it carries region 9.
	set_reg(c, "DE", 3, 32, true, 9);
	KT_EXPECT_EQ(c.call(), 0);
	c.begin(VO80211_CMD_GET_REGULATORY);
	KT_ASSERT_EQ(c.call(), 0);
	nlattr *tb[VO80211_ATTR_MAX + 1];
	parse(tb);
	KT_ASSERT_NOT_NULL(tb[VO80211_ATTR_REGULATORY_ALPHA2]);
	KT_EXPECT_MEMEQ(nla_data(tb[VO80211_ATTR_REGULATORY_ALPHA2]), "DE", 3);
	// Region 9 is not kept, so the reply leaves the attribute out, while region 1 is written in
	// the first test.
	KT_EXPECT_NULL(tb[VO80211_ATTR_DFS_REGION]);
	u16 got[40];
	KT_EXPECT_EQ(nested_order(tb[VO80211_ATTR_REGULATORY_RULES], got, 40), 32);
}
