/*
 * Exception entries from real user mode on the emulated processor (the
 * processor has no user-local register, so RDHWR $29 traps as a reserved
 * instruction).
 */
#include <qarno/ktest.h>
#include <asm/thread_info.h>
#include "user_mode.h"

namespace {

constexpr u32 RDHWR_V1_29 = 0x7c03e83b;
constexpr u32 RDHWR_V0_29 = 0x7c02e83b;

} // namespace

/*
 * RDHWR v1, $29 is answered by the entry's fast path with the thread's TLS
 * value; RDHWR into another register goes the full way to do_ri, which
 * emulates it. Both continue at the next instruction.
 */
KTEST(emul_entry, rdhwr_reads_the_tls_value)
{
	u32 *p = user_page;
	*p++ = RDHWR_V1_29;
	*p++ = RDHWR_V0_29;
	*p++ = BREAK;
	user_thread()->tp_value = 0x2ab0c0d0;
	KT_ASSERT_TRUE(run_user(0));
	KT_EXPECT_EQ(ktest_user_regs[3], 0x2ab0c0d0u);
	KT_EXPECT_EQ(ktest_user_regs[2], 0x2ab0c0d0u);
	KT_EXPECT_EQ(ktest_user_regs[USER_EPC], USER_VA + 8);
}
