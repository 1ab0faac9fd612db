/* The remaining time of a sleep meeting a user fault: the hosted build's user windows. */
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/ktest.h>
#include "sim/usermem.h"
#include "nanosleep_fixture.h"

using namespace nanosleept;

/*
 * The hosted model serves user copies only from kernel memory, which the
 * threads' stacks are not: the remaining time is written from the test's
 * own stack here, the sleeps themselves run in threads.
 */
KTEST(kernel_nanosleep, remaining_time_is_written_while_positive)
{
	fresh();
	static hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_set_expires_range_ns(&t, ktime_set(0, 10000000), 0);
	do_timer(2);
	KT_EXPECT_EQ(update_rmtp(&t, urem(1)), 1);
	KT_EXPECT_EQ(user_rem[1].tv_sec, 0);
	KT_EXPECT_EQ(user_rem[1].tv_nsec, 8000000);
	usermem_set_fault(USER_BASE, USER_BASE + 16);
	KT_EXPECT_EQ(update_rmtp(&t, urem(2)), -EFAULT);
	do_timer(8);
	KT_EXPECT_EQ(update_rmtp(&t, urem(3)), 0);
	KT_EXPECT_EQ(user_rem[3].tv_sec, -1);
}
