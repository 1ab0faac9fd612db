/* The scheduler text: what a wait channel skips. */
#include <qarno/completion.h>
#include <qarno/ktest.h>
#include <qarno/mutex.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <asm/switch_to.h>

// Passes only function addresses to in_sched_functions, calling none of them: blocking primitives
// must lie inside the range, so a sleeper's wait channel names their caller.
KTEST(kernel_sched_text, sleeping_paths_are_in_it_and_the_tick_is_not)
{
	KT_EXPECT_TRUE(in_sched_functions((unsigned long)&schedule));
	KT_EXPECT_TRUE(in_sched_functions((unsigned long)&wait_for_completion));
	KT_EXPECT_TRUE(in_sched_functions((unsigned long)&mutex_lock));
	KT_EXPECT_FALSE(in_sched_functions((unsigned long)&scheduler_tick));
	// complete wakes waiters without sleeping itself, so unlike wait_for_completion it stays
	// outside.
	KT_EXPECT_FALSE(in_sched_functions((unsigned long)&complete));
}
