#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "arch/mips/malta/count_rate.h"

using count_rate::agreed_rate;

KTEST(arch_malta_count_rate, runs_far_off_either_way_are_left_out)
{
	struct {
		const char *what;
		u32 rates[7];
		unsigned n;
		u32 agreed;
	} cases[] = {
		{ "one run", { 3333333 }, 1, 3333333 },
		{ "all alike", { 3333333, 3333333, 3333333, 3333333, 3333333 }, 5, 3333333 },
		/* 1/1024 of the median is 3255: 3336588 and 3330078 are just inside, one more off just out. */
		{ "the slack's edge", { 3336589, 3333333, 3330077, 3336588, 3333333, 3333333 }, 6, (3 * 3333333 + 3336588 + 2) / 4 },
		{ "the slack's edge below", { 3330078, 3333333, 3336589, 3333333 }, 4, (2 * 3333333 + 3330078 + 1) / 3 },
		{ "preempted at start and end", { 2680000, 3333330, 3333336, 3520000, 3333333, 3333331, 3333335 }, 7, 3333333 },
		{ "three of seven off", { 100, 3333333, 9000000, 3333333, 3333333, 4000000000u, 3333333 }, 7, 3333333 },
		/* The mean's sum needs more than 32 bits. */
		{ "near the top", { 4000000000u, 4000000002u, 4000000004u }, 3, 4000000002u },
		{ "rounded mean", { 1000000, 1000001 }, 2, 1000001 },
	};
	for (auto &c : cases) {
		u32 got = agreed_rate(c.rates, c.n);
		KT_EXPECT_EQ(got, c.agreed);
		if (got != c.agreed)
			printk("case: %s\n", c.what);
	}
}

KTEST(arch_malta_count_rate, without_a_clean_run_the_least_disturbed_one_counts)
{
	using count_rate::choice;
	using count_rate::less_disturbed;
	using count_rate::take_run;
	using count_rate::timed_run;
	/*
	 * A loaded host's emulator, as a boot logged it: most runs held 16 ms
	 * inside their last look, all alike and 40% low; two runs held a few
	 * microseconds only, the second the least of its length.
	 */
	static const timed_run loaded[] = {
		{ 98975858, 1962625, 229 + 2686129 }, { 166655631, 2644015, 161 + 925 },
		{ 97125835, 1538066, 192 + 2207449 }, { 98682411, 1943656, 198 + 2682424 },
		{ 99204214, 1966488, 197 + 2684542 }, { 166654501, 3308977, 222 + 990 },
		{ 99077561, 1958497, 230 + 2680610 },
	};
	choice c = {};
	for (const timed_run &r : loaded)
		KT_EXPECT_FALSE(take_run(&c, r, false));
	KT_EXPECT_EQ(count_rate::chosen_rate(&c), 166654501u);

	/* Clean runs decide once there is one, however disturbed the others; the fifth is enough. */
	static const timed_run clean[] = {
		{ 166666000, 3333320, 4000 }, { 166667000, 3333340, 4000 }, { 166668000, 3333360, 4000 },
		{ 166666500, 3333330, 4000 }, { 166667500, 3333350, 4000 },
	};
	c = {};
	for (unsigned i = 0; i < 4; i++) {
		KT_EXPECT_FALSE(take_run(&c, loaded[i], false));
		KT_EXPECT_FALSE(take_run(&c, clean[i], true));
	}
	KT_EXPECT_EQ(count_rate::chosen_rate(&c), 166666875u);
	KT_EXPECT_TRUE(take_run(&c, clean[4], true));
	KT_EXPECT_EQ(count_rate::chosen_rate(&c), 166667000u);

	/* The share of the run's length decides, not the spans alone; an equal share is not less. */
	KT_EXPECT_TRUE(less_disturbed({ 2, 4000, 20 }, { 1, 1000, 10 }));
	KT_EXPECT_TRUE(less_disturbed({ 1, 1000, 10 }, { 4, 100, 2 }));
	KT_EXPECT_FALSE(less_disturbed({ 3, 8000, 40 }, { 2, 4000, 20 }));
}
