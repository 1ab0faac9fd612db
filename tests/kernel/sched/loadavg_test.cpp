/*
 * The load average on the virtual clock: the tick samples the active
 * tasks every 5001 ticks and the averages move 10 ticks later, by the
 * decay factors of 1, 5 and 15 minutes with rounding; and /proc/loadavg's
 * text with its rounding offset.
 */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "rt_period_fixture.h"
#include "tests/fs/proc/proc_fixture.h"

using namespace schedt;

namespace {

/* One decay step of the averages as the arithmetic promises it, in 32 bits. */
u32 decayed(u32 load, u32 exp, u32 tasks) { return (load * exp + tasks * 2048 * (2048 - exp) + 1024) >> 11; }
const u32 exps[3] = { 1884, 2014, 2037 };

/* A fresh start: no averages, no active tasks counted, both due times a whole interval away. */
void reset_load(u32 uninterruptible)
{
	for (unsigned long &a : avenrun)
		a = 0;
	calc_load_tasks = 0;
	runqueues.calc_load_active = 0;
	runqueues.nr_uninterruptible = uninterruptible;
	runqueues.calc_load_update = (u32)(jiffies + 5001);
	calc_load_update = jiffies + 5001;
}

bool averages_are(const u32 (&want)[3]) { return avenrun[0] == want[0] && avenrun[1] == want[1] && avenrun[2] == want[2]; }

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_loadavg, averages_after_5_and_60_seconds)
{
	/* queued tasks, uninterruptible ones, and the averages after 5 s and after 60 s */
	const struct {
		int running;
		u32 uninterruptible;
		u32 at5[3], at60[3];
	} cases[] = {
		{ 3, 0, { 492, 102, 33 }, { 3887, 1118, 384 } },
		{ 1, 2, { 492, 102, 33 }, { 3887, 1118, 384 } }, /* asleep uninterruptibly counts too */
		{ 1, 0, { 164, 34, 11 }, { 1295, 372, 129 } },
		{ 0, 0, { 0, 0, 0 }, { 0, 0, 0 } },
	};
	for (auto &c : cases) {
		start_before_period_boundary();
		for (int i = 0; i < c.running; i++)
			queue(mk(i, SCHED_NORMAL));
		reset_load(c.uninterruptible);
		/* the same figures from the constants, one decay step per 5 s */
		u32 want[3] = {};
		for (int step = 1; step <= 12; step++) {
			for (int i = 0; i < 3; i++)
				want[i] = decayed(want[i], exps[i], (u32)c.running + c.uninterruptible);
			if (step == 1)
				for (int i = 0; i < 3; i++)
					KT_EXPECT_EQ(want[i], c.at5[i]);
		}
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(want[i], c.at60[i]);

		/* sampled at tick 5001, averaged at 5011: nothing moves before */
		for (int t = 0; t < 5010; t++)
			tick();
		KT_EXPECT_EQ(avenrun[0] + avenrun[1] + avenrun[2], 0ul);
		KT_EXPECT_EQ(calc_load_tasks, (long)c.running + (long)c.uninterruptible);
		tick();
		KT_EXPECT_TRUE(averages_are(c.at5));
		/* once per interval: unchanged until the twelfth */
		int changes = 1;
		u32 last[3] = { (u32)avenrun[0], (u32)avenrun[1], (u32)avenrun[2] };
		for (int t = 5011; t < 12 * 5001 + 10; t++) {
			tick();
			if (!averages_are(last)) {
				changes++;
				for (int i = 0; i < 3; i++)
					last[i] = (u32)avenrun[i];
			}
		}
		KT_EXPECT_EQ(changes, c.running + (int)c.uninterruptible ? 12 : 1);
		KT_EXPECT_TRUE(averages_are(c.at60));
		{
			guard<irqsave> g;
			for (int i = 0; i < c.running; i++)
				deactivate_task(&runqueues, &pool[i].t, 0);
		}
	}
	reset_load(0);
}

KTEST(kernel_sched_loadavg, long_runs_settle_below_the_count_and_decay_to_residues)
{
	u64 start = jiffies_64;
	reset_load(0);
	/* each average is due 10 ticks after its interval starts */
	auto average_once = [] {
		jiffies_64 = calc_load_update + 10;
		calc_global_load(1);
	};
	calc_load_tasks = 3;
	u32 highest = 0;
	for (int i = 0; i < 20000; i++) {
		average_once();
		highest = avenrun[0] > highest ? (u32)avenrun[0] : highest;
	}
	/* from below the rounding stops short of 3 x 2048 */
	KT_EXPECT_EQ(highest, 6138u);
	const u32 busy[3] = { 6138, 6114, 6051 };
	KT_EXPECT_TRUE(averages_are(busy));
	calc_load_tasks = 0;
	for (int i = 0; i < 20000; i++)
		average_once();
	const u32 residues[3] = { 6, 30, 93 };
	KT_EXPECT_TRUE(averages_are(residues));
	/* a negative count (a sample mid-change) counts as none */
	calc_load_tasks = -2;
	average_once();
	KT_EXPECT_TRUE(averages_are(residues));
	/* no tick ran meanwhile: the clock may go back */
	jiffies_64 = start;
	reset_load(0);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_sched_loadavg, proc_loadavg_and_sysinfo_figures)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	/* 6143 is 2.99 but shows 3.00 with the rounding offset; 20 is 0.009 */
	const struct {
		unsigned long avg[3];
		const char *shown;
	} cases[] = {
		{ { 6143, 5119, 20 }, "3.00 2.50 0.01" },
		{ { 0, 10, 11 }, "0.00 0.00 0.01" },
		{ { 6, 30, 93 }, "0.00 0.01 0.05" },
		{ { 2048 * 12 + 2037, 1023, 1024 }, "12.99 0.50 0.50" },
	};
	for (auto &c : cases) {
		memcpy(avenrun, c.avg, sizeof(avenrun));
		char text[128], want[32];
		proct::read_file("/proc/loadavg", text, sizeof(text));
		/* the counts that follow are the run queue's as the read found them */
		snprintf(want, sizeof(want), "%s ", c.shown);
		text[strlen(want)] = 0;
		KT_EXPECT_STREQ(text, want);
		unsigned long sysinfo_loads[3];
		get_avenrun(sysinfo_loads, 0, 5);
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(sysinfo_loads[i], c.avg[i] << 5);
	}
	reset_load(0);
}
