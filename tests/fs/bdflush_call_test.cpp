/* bdflush through the o32 call table, as a program makes it: number 4134, two arguments. */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/ktest/o32_call.h"
#include "tests/ktest/test_cred.h"

KTEST(fs_bdflush_call, number_4134_reaches_bdflush)
{
	constexpr u32 V0 = 2, A3 = 7;
	sim::syscall_result r = o32_call(4134, 2, 0, 0, 0, 0);
	KT_EXPECT_EQ(r.after.r.gpr[V0], 0u);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	u32 saved = test_cred().cap_effective.cap[0];
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	r = o32_call(4134, 2, 0, 0, 0, 0);
	test_cred().cap_effective.cap[0] = saved;
	KT_EXPECT_EQ(r.after.r.gpr[V0], u32(EPERM));
	KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);
}
