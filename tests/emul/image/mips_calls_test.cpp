/*
 * The MIPS-specific calls from real user mode on the emulated processor:
 * the atomic set's old word past the error convention with the
 * callee-saved registers kept, RDHWR $29 after set_thread_area, and the
 * argument checks of sysmips, mmap and cachectl.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <asm/thread_info.h>
#include <asm/uasm.h>
#include "tests/ktest/mmap_recorder.h"
#include "user_mode.h"

namespace {

constexpr u32 RESULTS = 0x800, WORD = USER_VA + 0x900;
constexpr unsigned v1 = 3, s7 = 23, fp = 30;
constexpr u32 RDHWR_V1_29 = 0x7c03e83b;

u32 result(int n, int word) { return user_page[(RESULTS + 8 * n + 4 * word) / 4]; }
u32 &user_word(u32 va) { return user_page[(va - USER_VA) / 4]; }

} // namespace

KTEST(emul_mips_calls, atomic_set_thread_pointer_and_argument_checks)
{
	memset(user_page, 0, sizeof(user_page));
	/* Arguments 5 and 6 on the stack: descriptor 3, offset 0x5005. */
	user_word(USER_SP + 16) = 3;
	user_word(USER_SP + 20) = 0x5005;
	user_word(WORD) = 0xfffffff0;
	user_mapping m;
	u32 *p = user_page;
	li(&p, fp, USER_VA);
	li(&p, s7, 0x13572468);
	static const struct {
		u32 nr, args[4], v0, a3;
	} calls[] = {
		{ 4149, { 2001, WORD, 0x12345678, 0 }, 0xfffffff0, 0 },
		{ 4149, { 2001, WORD + 1, 1, 0 }, EINVAL, 1 },
		{ 4149, { 2001, USER_END, 1, 0 }, EFAULT, 1 },
		{ 4149, { 7, 4, 0, 0 }, EINVAL, 1 },
		{ 4149, { 7, 1, 0, 0 }, 0, 0 },
		{ 4149, { 3, 0, 0, 0 }, 0, 0 },
		{ 4090, { 0, 4096, 3, 0x22 }, EINVAL, 1 }, /* byte offset 0x5005 */
		{ 4210, { 0, 4096, 3, 0x22 }, 0x2aaa8000, 0 },
		{ 4148, { WORD, 4, 3, 0 }, ENOSYS, 1 },
		{ 4283, { 0x2aab7460, 0, 0, 0 }, 0, 0 },
	};
	int n = 0;
	for (const auto &c : calls)
		emit_syscall(&p, RESULTS + 8 * n++, c.nr, c.args);
	*p++ = RDHWR_V1_29;
	*p++ = BREAK;

	mmap_calls = 0;
	mmap_answer = 0x2aaa8000;
	bool ran = run_user(0);
	mmap_answer = 0;
	KT_ASSERT_TRUE(ran);
	for (int i = 0; i < n; i++) {
		KT_EXPECT_EQ(result(i, 0), calls[i].v0);
		KT_EXPECT_EQ(result(i, 1), calls[i].a3);
	}
	KT_EXPECT_EQ(user_word(WORD), 0x12345678u);
	KT_EXPECT_EQ(ktest_user_regs[s7], 0x13572468u);
	KT_EXPECT_EQ(ktest_user_regs[v1], 0x2aab7460u);
	KT_EXPECT_EQ(mmap_calls, 1);
	KT_EXPECT_EQ(mmap_last.pgoff, 0x5005ul);
	KT_EXPECT_EQ(mmap_last.fd, 3ul);
	KT_EXPECT_TRUE(user_thread()->flags & (1ul << TIF_FIXADE));
}
