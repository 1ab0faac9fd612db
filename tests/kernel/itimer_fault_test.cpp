/* Interval-timer calls whose user record faults half-way: the hosted build's user windows. */
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/ktest.h>
#include <qarno/time.h>
#include "sim/usermem.h"
#include "itimer_fixture.h"

using namespace itimert;

KTEST(kernel_itimer, unreadable_or_unwritable_records_give_efault)
{
	fresh();
	/* The window ends 12 bytes into record 1: record 1 is half present. */
	usermem_set_fault(USER_BASE, USER_BASE + sizeof(itimerval) + 12);
	user_val[1] = itv(0, 0, 3, 0);
	KT_EXPECT_EQ(sys_setitimer(ITIMER_REAL, uval(1), nullptr), -EFAULT);
	KT_EXPECT_FALSE(hrtimer_active(&sig()->real_timer));
	KT_EXPECT_EQ(sys_getitimer(ITIMER_REAL, uval(1)), -EFAULT);

	/* The setting is made before the old value fails to go out. */
	user_val[0] = itv(0, 0, 3, 0);
	KT_EXPECT_EQ(sys_setitimer(ITIMER_REAL, uval(0), uval(1)), -EFAULT);
	KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(0, 0, 3, 0)));
	/* A bad which is reported before any copy out. */
	KT_EXPECT_EQ(sys_setitimer(5, uval(0), uval(1)), -EINVAL);
}
