/* Interval and mask arithmetic, the rule functions, and the operations that choose a value. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/sound/pcm.h>
#include "pcm_fixture.h"

namespace {

constexpr u32 UMAX = 0xffffffffu;

// Expected or input interval in a form short enough for tables. Trailing fields left out are
// false, so {0, 100} is the closed range 0 to 100, not restricted to whole numbers and not empty.
struct iv {
	u32 min, max;
	bool omin, omax, integer, empty;
};

// The initialiser is positional, so it depends on snd_interval declaring its members in the same
// order as iv.
snd_interval make(const iv &v) { return snd_interval{v.min, v.max, v.omin, v.omax, v.integer, v.empty}; }

// Compares the six fields one by one. The caller passes its own line because the checks sit in
// this shared helper; the printed text then tells which table row or call went wrong.
void expect_iv(const snd_interval &i, const iv &v, int line)
{
	if (i.min != v.min || i.max != v.max || i.openmin != v.omin || i.openmax != v.omax ||
	    i.integer != v.integer || i.empty != v.empty)
		printk("line %d: got [%u %u o%d%d i%d e%d], want [%u %u o%d%d i%d e%d]\n", line, i.min, i.max,
		       i.openmin, i.openmax, i.integer, i.empty, v.min, v.max, v.omin, v.omax, v.integer, v.empty);
	KT_EXPECT_EQ(i.min, v.min);
	KT_EXPECT_EQ(i.max, v.max);
	KT_EXPECT_EQ((int)i.openmin, (int)v.omin);
	KT_EXPECT_EQ((int)i.openmax, (int)v.omax);
	KT_EXPECT_EQ((int)i.integer, (int)v.integer);
	KT_EXPECT_EQ((int)i.empty, (int)v.empty);
}

// A rule that never changes anything, for the growth test, which stores rules but does not run
// them.
int no_rule(snd_pcm_hw_params_rec *, snd_pcm_hw_rule *) { return 0; }

} // namespace

KTEST(snd_pcm_params, refine_cases)
{
	// Each row refines i by v. The result is 1 when i narrowed, 0 when it stayed the same and
	// -EINVAL when nothing is left. In the second row the open minimum 10 becomes a closed 11
	// because i holds whole numbers. In the third the minimum rises to 6 above the maximum 5, and
	// those crossed bounds stay in the emptied interval.
	static constexpr struct {
		iv i, v;
		int result;
		iv want;
		int line;
	} cases[] = {
		{{0, 100}, {10, 20, true, false}, 1, {10, 20, true, false}, __LINE__},
		{{0, 100, false, false, true}, {10, 20, true, false}, 1, {11, 20, false, false, true}, __LINE__},
		{{5, 5}, {6, 8}, -EINVAL, {6, 5, false, false, false, true}, __LINE__},
		/* single and closed: whole by definition, no change reported */
		{{3, 3}, {0, 10}, 0, {3, 3, false, false, true}, __LINE__},
		/* equal bounds that open up count as a change */
		{{10, 20}, {10, 20, true, true}, 1, {10, 20, true, true}, __LINE__},
		{{0, 10}, {0, 10, false, false, true}, 1, {0, 10, false, false, true}, __LINE__},
		/* an open end at the edge of the range holds no whole number */
		{{0, 5, false, false, true}, {0, 0, false, true}, -EINVAL, {0, 0, false, true, true, true}, __LINE__},
		{{0, UMAX, false, false, true}, {UMAX, UMAX, true, false}, -EINVAL, {UMAX, UMAX, true, false, true, true},
		 __LINE__},
	};
	for (const auto &c : cases) {
		snd_interval i = make(c.i), v = make(c.v);
		KT_EXPECT_EQ(snd_interval_refine(&i, &v), c.result);
		expect_iv(i, c.want, c.line);
	}
}

KTEST(snd_pcm_params, products_and_quotients)
{
	snd_interval c;
	snd_interval a = make({0, 70000}), b = make({0, 70000});
	// 70000 x 70000 is 4900000000, more than 32 bits hold, so the upper bound saturates at UMAX
	// instead of wrapping.
	snd_interval_mul(&a, &b, &c);
	expect_iv(c, {0, UMAX}, __LINE__);

	a = make({10, 10}), b = make({3, 3});
	// 10 / 3 is no whole number, so the quotient is held as the open range between 3 and 4.
	snd_interval_div(&a, &b, &c);
	expect_iv(c, {3, 4, true, true}, __LINE__);
	b = make({0, 3});
	// A divisor that may be 0 has no largest quotient, so the maximum goes to UMAX. The minimum
	// still comes from 10 / 3 and stays open.
	snd_interval_div(&a, &b, &c);
	expect_iv(c, {3, UMAX, true, false}, __LINE__);

	/* 1024 frames at 44100 Hz: 23219.95 us */
	a = make({1024, 1024, false, false, true}), b = make({44100, 44100, false, false, true});
	snd_interval_mulkdiv(&a, 1000000, &b, &c);
	expect_iv(c, {23219, 23220, true, true}, __LINE__);
	a = make({23220, 23220}), b = make({44100, 44100});
	// The way back is not exact: 23220 x 44100 / 1000000 is 1024.002, so the result lies strictly
	// between 1024 and 1025.
	snd_interval_muldivk(&a, &b, 1000000, &c);
	expect_iv(c, {1024, 1025, true, true}, __LINE__);
	/* a quotient beyond 32 bits saturates, closed */
	a = make({UMAX, UMAX}), b = make({UMAX, UMAX});
	snd_interval_muldivk(&a, &b, 1, &c);
	expect_iv(c, {UMAX, UMAX}, __LINE__);

	/* an empty operand empties the result and leaves the rest of it alone */
	a = make({1, 2, false, false, false, true}), b = make({1, 1});
	// Preset values make it visible that the multiplication sets the empty flag and touches
	// neither the bounds nor the open minimum.
	c = make({7, 9, true});
	snd_interval_mul(&a, &b, &c);
	expect_iv(c, {7, 9, true, false, false, true}, __LINE__);
}

KTEST(snd_pcm_params, list_and_step)
{
	static constexpr u32 rates[] = {8000, 44100, 48000};
	snd_interval i = make({44100, 96000});
	// A mask of 0 means that the whole list applies. The bounds move inward to the nearest listed
	// rates, here 96000 down to 48000.
	KT_EXPECT_EQ(snd_interval_list(&i, 3, rates, 0), 1);
	expect_iv(i, {44100, 48000}, __LINE__);
	i = make({50000, 96000});
	KT_EXPECT_EQ(snd_interval_list(&i, 3, rates, 0), -EINVAL);
	KT_EXPECT_TRUE(i.empty);
	/* the mask leaves 44100 out; an open minimum at 8000 excludes it too */
	i = make({8000, 96000, true});
	KT_EXPECT_EQ(snd_interval_list(&i, 3, rates, 0b101), 1);
	expect_iv(i, {48000, 48000, false, false, true}, __LINE__);
	// An empty list allows no value at all, so the interval is refused whatever it holds.
	i = make({0, 10});
	KT_EXPECT_EQ(snd_interval_list(&i, 0, rates, 0), -EINVAL);

	pcmt::params p;
	pcmt::runtime_only rt;
	// The constraint is stored as a rule and not applied yet. The test takes rule 0 from the table
	// and calls its function directly on the parameters.
	KT_ASSERT_EQ(snd_pcm_hw_constraint_step(rt.get(), 0, SND_PCM_HW_PARAM_PERIOD_SIZE, 4), 0);
	snd_pcm_hw_rule *rule = &rt.get()->hw_constraints.rules[0];
	snd_interval *ps = hw_param_interval(p.get(), SND_PCM_HW_PARAM_PERIOD_SIZE);
	*ps = make({5, 13});
	// The minimum rounds up and the maximum down to a multiple of 4: 5 becomes 8 and 13 becomes
	// 12.
	KT_EXPECT_EQ(rule->func(p.get(), rule), 1);
	expect_iv(*ps, {8, 12}, __LINE__);
	*ps = make({4, 12, true});
	KT_EXPECT_EQ(rule->func(p.get(), rule), 1);
	expect_iv(*ps, {8, 12, true}, __LINE__);
	*ps = make({8, 12});
	// Both bounds are multiples already, so the rule reports no change.
	KT_EXPECT_EQ(rule->func(p.get(), rule), 0);
}

KTEST(snd_pcm_params, rational_rates)
{
	static constexpr snd_ratnum one{48000, 1, 1, 1};
	snd_interval i = make({0, UMAX});
	u32 num = 0, den = 0;
	// The sole divisor is 1, so even the full range collapses to 48000, and the numerator and
	// denominator that give it are returned.
	KT_EXPECT_EQ(snd_interval_ratnum(&i, 1, &one, &num, &den), 1);
	expect_iv(i, {48000, 48000, false, false, true}, __LINE__);
	KT_EXPECT_EQ(num, 48000u);
	KT_EXPECT_EQ(den, 1u);

	/* a 24.576 MHz clock divided by 512..4096 in steps of 512: 48000 is 24576000 / 512 */
	static constexpr snd_ratnum clock{24576000, 512, 4096, 512};
	i = make({44000, 50000});
	// The next divisor, 1024, would give 24000, below the range, so 512 is the one that remains.
	KT_EXPECT_EQ(snd_interval_ratnum(&i, 1, &clock, &num, &den), 1);
	expect_iv(i, {48000, 48000, false, false, true}, __LINE__);
	KT_EXPECT_EQ(den, 512u);

	static constexpr snd_ratden dens{8000, 48000, 1, 1};
	static constexpr snd_pcm_hw_ratdens list{1, &dens};
	pcmt::params p;
	pcmt::runtime_only rt;
	KT_ASSERT_EQ(snd_pcm_hw_constraint_ratdens(rt.get(), 0, SND_PCM_HW_PARAM_RATE, &list), 0);
	snd_pcm_hw_rule *rule = &rt.get()->hw_constraints.rules[0];
	*hw_param_interval(p.get(), SND_PCM_HW_PARAM_RATE) = make({100, 100000});
	// The denominator is fixed at 1, so the rule clips the range to 8000..48000. Many rates are
	// still possible, and rate_den stays 0.
	KT_EXPECT_EQ(rule->func(p.get(), rule), 1);
	expect_iv(*hw_param_interval(p.get(), SND_PCM_HW_PARAM_RATE), {8000, 48000}, __LINE__);
	KT_EXPECT_EQ(p.get()->rate_den, 0u);
}

KTEST(snd_pcm_params, masks)
{
	snd_mask m;
	snd_mask_none(&m);
	KT_EXPECT_TRUE(snd_mask_single(&m)); /* empty counts as single, value 0 */
	KT_EXPECT_EQ(snd_mask_min(&m), 0u);
	snd_mask_set(&m, 3);
	// Bit 40 lies beyond the first 32 bits, so minimum and maximum have to look past one 32-bit
	// word.
	snd_mask_set(&m, 40);
	KT_EXPECT_FALSE(snd_mask_single(&m));
	KT_EXPECT_EQ(snd_mask_min(&m), 3u);
	KT_EXPECT_EQ(snd_mask_max(&m), 40u);
	snd_mask v;
	snd_mask_none(&v);
	snd_mask_set(&v, 40);
	// Refining keeps the common bits: {3, 40} with {40} drops 3 and reports a change, the repeat
	// has nothing to drop, and an empty operand leaves nothing, which is an error.
	KT_EXPECT_EQ(snd_mask_refine(&m, &v), 1);
	KT_EXPECT_EQ(snd_mask_refine(&m, &v), 0);
	snd_mask_none(&v);
	KT_EXPECT_EQ(snd_mask_refine(&m, &v), -EINVAL);
}

KTEST(snd_pcm_params, value_first_last)
{
	pcmt::params p;
	snd_pcm_hw_params_rec *params = p.get();
	// Bits 0 to 2 are the masks and bits 8 to 19 the intervals. Parameter 5 falls in the gap and
	// 20 past the end, hence the errors below. The rate fails for another reason: it is still a
	// range, not one value.
	KT_EXPECT_EQ(params->rmask, 0xfff07u);
	KT_EXPECT_EQ(params->info, 0xffffffffu);
	KT_EXPECT_EQ(snd_pcm_hw_param_value(params, SND_PCM_HW_PARAM_RATE, nullptr), -EINVAL);
	KT_EXPECT_EQ(snd_pcm_hw_param_value(params, 5, nullptr), -EINVAL);
	KT_EXPECT_EQ(_snd_pcm_hw_param_last(params, 20), -EINVAL);

	// Both masks are cleared so that the bits checked below come from the calls that follow.
	params->rmask = params->cmask = 0;
	*hw_param_interval(params, SND_PCM_HW_PARAM_PERIODS) = make({2, 8, false, true});
	/* the last value below an open 8: 7 and a little, the direction saying so */
	KT_EXPECT_EQ(_snd_pcm_hw_param_last(params, SND_PCM_HW_PARAM_PERIODS), 1);
	expect_iv(*hw_param_interval(params, SND_PCM_HW_PARAM_PERIODS), {7, 8, true, true}, __LINE__);
	// 9 is no valid direction, so a call that left dir alone would be noticed.
	int dir = 9;
	KT_EXPECT_EQ(snd_pcm_hw_param_value(params, SND_PCM_HW_PARAM_PERIODS, &dir), 7);
	KT_EXPECT_EQ(dir, 1);
	KT_EXPECT_EQ(params->cmask, 1u << SND_PCM_HW_PARAM_PERIODS);
	KT_EXPECT_EQ(_snd_pcm_hw_param_last(params, SND_PCM_HW_PARAM_PERIODS), 0);

	_snd_pcm_hw_param_setempty(params, SND_PCM_HW_PARAM_FORMAT);
	KT_EXPECT_TRUE(snd_mask_empty(hw_param_mask(params, SND_PCM_HW_PARAM_FORMAT)));
	KT_EXPECT_EQ(params->rmask & 2, 2u);
}

/* A rule table that grows past its first sixteen rules keeps them in order. */
KTEST(snd_pcm_params, rule_table_growth)
{
	pcmt::runtime_only rt;
	snd_pcm_runtime *runtime = rt.get();
	// Seventeen rules are one more than the first allocation holds. The parameter number runs
	// through 8 to 19 and starts over, while the private data carries k, which shows the order of
	// insertion after the table has grown.
	for (int k = 0; k < 17; k++)
		KT_ASSERT_EQ(snd_pcm_hw_rule_add(runtime, 0, k % 12 + 8, no_rule, (void *)(long)k,
						 8, 9, -1),
			     0);
	KT_EXPECT_EQ(runtime->hw_constraints.rules_num, 17u);
	KT_EXPECT_EQ(runtime->hw_constraints.rules_all, 32u);
	for (int k = 0; k < 17; k++) {
		const snd_pcm_hw_rule &r = runtime->hw_constraints.rules[k];
		KT_EXPECT_EQ((long)r.private_data, (long)k);
		KT_EXPECT_EQ(r.deps[0], 8);
		KT_EXPECT_EQ(r.deps[1], 9);
		KT_EXPECT_EQ(r.deps[2], -1);
	}
	/* four dependencies do not fit beside the terminating -1 */
	KT_EXPECT_EQ(snd_pcm_hw_rule_add(runtime, 0, 8, no_rule, nullptr, 8, 9, 10, 11, -1),
		     -EINVAL);
	// The refused rule takes no slot: the count is still 17.
	KT_EXPECT_EQ(runtime->hw_constraints.rules_num, 17u);
	KT_EXPECT_EQ(snd_pcm_hw_constraint_step(runtime, 0, 8, 0), -EINVAL);
}
