/*
 * The start-up debug reports of asynchronous calls: the times they give
 * are compared to the microsecond with the test's own measure.
 */
#include <qarno/async.h>
#include <qarno/completion.h>
#include <qarno/init.h>
#include <qarno/ktime.h>
#include <qarno/ktest.h>
#include <qarno/workqueue.h>
#include <qarno/printk.h>
#include <qarno/start_kernel.h>
/* Exact ticks: the simulation's virtual clock, so hosted only. */
#include "sim/sim.h"
#include "tests/ktest/log_text.h"
#include "sleep_fixture.h"

using namespace sleept;

namespace {

long sync_full(void *) { async_synchronize_full(); return 0; }

} // namespace

namespace {

completion busy_gate;
void busy_call(void *, async_cookie_t)
{
	wait_for_completion(&busy_gate);
	get_current()->state = TASK_UNINTERRUPTIBLE;
	schedule_timeout(1);
}

} // namespace

KTEST(kernel_async, initcall_debug_reports_each_call_and_wait_during_boot)
{
	settle();
	KT_ASSERT_EQ(system_state, SYSTEM_BOOTING);
	init_completion(&busy_gate);
	initcall_debug = true;
	u64 mark = ring_mark();
	ktime_t start = ktime_get();
	async_cookie_t cookie = async_schedule(busy_call, nullptr);
	thread *full = spawn(sync_full);
	KT_EXPECT_FALSE(full->done);
	complete(&busy_gate);
	settle();
	next_jiffy(); /* the call's one jiffy: the only time that passes */
	initcall_debug = false;
	KT_EXPECT_TRUE(full->done);
	long long usecs = (unsigned long long)ktime_to_ns(ktime_sub(ktime_get(), start)) >> 10;
	KT_EXPECT_GT(usecs, 0ll);

	char want[96];
	snprintf(want, sizeof(want), "calling  %lli_%pF @ ", (long long)cookie, (void *)busy_call);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	snprintf(want, sizeof(want), "initcall %lli_%pF returned 0 after %lld usecs\n", (long long)cookie,
		 (void *)busy_call, usecs);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	snprintf(want, sizeof(want), "async_waiting @ %i\n", full->task->pid);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	snprintf(want, sizeof(want), "async_continuing @ %i after %lld usec\n", full->task->pid, usecs);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
}
