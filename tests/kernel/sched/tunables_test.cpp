/*
 * The scheduler's tunables written as /proc/sys writes them: what each
 * write leaves in the tunables and in the budget the real-time class
 * uses, the refused writes, and a lowered run time throttling a busy
 * real-time task that much sooner.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "rt_period_fixture.h"
#include "tests/kernel/sysctl_fixture.h"

using namespace schedt;
using namespace sysctlt;

namespace {

struct rt_case {
	const char *file, *text;
	int err;
	int period, runtime;      /* the tunables after */
	u64 budget;               /* the run queue's and the default bandwidth's ns */
	s64 period_ns;
};

/* Back to the boot values through the handler itself. */
void restore_rt()
{
	write_at(entry("kernel/sched_rt_period_us"), "1000000");
	write_at(entry("kernel/sched_rt_runtime_us"), "950000");
}

} // namespace

KTEST(kernel_sched_tunables, bandwidth_writes_apply_or_leave_both_values)
{
	sysctl_user u;
	constexpr u64 INF = ~0ull;
	const rt_case cases[] = {
		{ "runtime", "500000", 0, 1000000, 500000, 500000000, 1000000000 },
		{ "runtime", "0", -EBUSY, 1000000, 500000, 500000000, 1000000000 },
		{ "period", "0", -EINVAL, 1000000, 500000, 500000000, 1000000000 },
		{ "period", "x", -EINVAL, 1000000, 500000, 500000000, 1000000000 }, /* not a number */
		{ "period", "2500000", 0, 2500000, 500000, 500000000, 2500000000 },
		{ "runtime", "-1", 0, 2500000, -1, INF, 2500000000 },         /* unlimited */
		{ "runtime", "0", -EBUSY, 2500000, -1, INF, 2500000000 },
		{ "runtime", "950000", 0, 2500000, 950000, 950000000, 2500000000 },
		{ "period", "1000000", 0, 1000000, 950000, 950000000, 1000000000 },
	};
	for (const rt_case &c : cases) {
		ctl_table *t = entry(c.file[0] == 'r' ? "kernel/sched_rt_runtime_us" : "kernel/sched_rt_period_us");
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_EQ(write_at(t, c.text), c.err);
		KT_EXPECT_EQ(sysctl_sched_rt_period, c.period);
		KT_EXPECT_EQ(sysctl_sched_rt_runtime, c.runtime);
		KT_EXPECT_EQ(runqueues.rt.rt_runtime, c.budget);
		KT_EXPECT_EQ(def_rt_bandwidth.rt_runtime, c.budget);
		KT_EXPECT_EQ(ktime_to_ns(def_rt_bandwidth.rt_period), c.period_ns);
	}
	write_at(entry("kernel/sched_rt_runtime_us"), "-1");
	KT_EXPECT_STREQ(read_all(entry("kernel/sched_rt_runtime_us")), "-1\n");
	restore_rt();
	KT_EXPECT_STREQ(read_all(entry("kernel/sched_rt_runtime_us")), "950000\n");
}

KTEST(kernel_sched_tunables, round_robin_slice_in_ticks)
{
	sysctl_user u;
	ctl_table *t = entry("kernel/sched_rr_timeslice_ms");
	KT_ASSERT_NOT_NULL(t);
	/* written, kept: 0 and below give the default */
	const struct {
		const char *text;
		int err, slice;
		const char *shown;
	} cases[] = {
		{ "30", 0, 30, "30\n" }, { "0", 0, 100, "100\n" }, { "7", 0, 7, "7\n" }, { "-5", 0, 100, "100\n" },
		{ "1x", -EINVAL, 100, "100\n" }, { "250", 0, 250, "250\n" },
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(write_at(t, c.text), c.err);
		KT_EXPECT_EQ(sched_rr_timeslice, c.slice);
		KT_EXPECT_STREQ(read_all(t), c.shown);
	}
	/* a round-robin task's slice as the interval call reports it */
	task_struct *r = mk(0, SCHED_RR, 5);
	KT_EXPECT_EQ(rt_sched_class.get_rr_interval(&runqueues, r), 250u);
	write_at(t, "100");
	KT_EXPECT_EQ(sched_rr_timeslice, 100);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_tunables, a_lowered_runtime_throttles_sooner)
{
	sysctl_user u;
	start_before_period_boundary();
	rq *rq = &runqueues;
	KT_ASSERT_EQ(write_at(entry("kernel/sched_rt_runtime_us"), "300000"), 0);
	/* a refused write changes nothing */
	KT_EXPECT_EQ(write_at(entry("kernel/sched_rt_runtime_us"), "0"), -EBUSY);
	task_struct *r = mk(0, SCHED_FIFO, 10);
	queue(r);
	run(r);
	int ran = 0;
	while (!rq->rt.rt_throttled && ran < 2000) {
		tick();
		ran++;
	}
	/* 301 ticks exceed 300 ms; the period timer lifts it at the next boundary */
	KT_EXPECT_EQ(ran, 301);
	unsigned long f = local_irq_save();
	rt_sched_class.put_prev_task(rq, r);
	rq->curr = rq->idle;
	local_irq_restore(f);
	int waited = 0;
	while (rq->rt.rt_throttled && waited < 2000) {
		tick();
		waited++;
	}
	KT_EXPECT_EQ(waited, 699);
	{
		guard<irqsave> g;
		deactivate_task(rq, r, 0);
	}
	restore_rt();
	rt_throttling_reported = false;
}
