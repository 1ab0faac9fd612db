/*
 * File status and the working directory from real user mode on the
 * emulated processor: the records land in user memory through the
 * board's own user copy, in the layout the C library reads.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <asm/uasm.h>
#include "user_mode.h"

namespace {

constexpr u32 NAME = 0xa00, STAT = 0xb00, STAT64 = 0xc00, CWD = 0xd00, RESULTS = 0x800;
constexpr unsigned v0 = 2, a0 = 4, a1 = 5, a3 = 7, fp = 30;

void emit_call(u32 **p, int n, u32 nr, u32 x0, u32 x1)
{
	li(p, a0, x0);
	li(p, a1, x1);
	li(p, v0, nr);
	uasm_i_syscall(p, 0);
	uasm_i_sw(p, v0, RESULTS + 8 * n, fp);
	uasm_i_sw(p, a3, RESULTS + 8 * n + 4, fp);
}

u32 word(u32 off) { return user_page[off / 4]; }

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, emul_stat, stat_stat64_and_getcwd_of_the_root)
{
	user_mapping m;
	memset(user_page, 0, sizeof(user_page));
	memset(reinterpret_cast<u8 *>(user_page) + STAT, 0xaa, 0x300);
	memcpy(reinterpret_cast<u8 *>(user_page) + NAME, "/", 2);
	u32 *p = user_page;
	li(&p, fp, USER_VA);
	emit_call(&p, 0, 4106, USER_VA + NAME, USER_VA + STAT);   /* stat */
	emit_call(&p, 1, 4213, USER_VA + NAME, USER_VA + STAT64); /* stat64 */
	emit_call(&p, 2, 4203, USER_VA + CWD, 64);                 /* getcwd */
	emit_call(&p, 3, 4213, USER_VA + NAME, USER_END - 8);      /* stat64 across the mapped end */
	*p++ = BREAK;
	KT_ASSERT_TRUE(run_user(0));

	const u32 want[][2] = { { 0, 0 }, { 0, 0 }, { 2, 0 }, { EFAULT, 1 } };
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(word(RESULTS + 8 * i), want[i][0]);
		KT_EXPECT_EQ(word(RESULTS + 8 * i + 4), want[i][1]);
	}
	KT_EXPECT_EQ(word(STAT + 20) & S_IFMT, S_IFDIR);
	KT_EXPECT_EQ(word(STAT + 4), 0u);   /* reserved */
	KT_EXPECT_EQ(word(STAT + 140), 0u); /* the last reserved word */
	KT_EXPECT_EQ(word(STAT + 144), 0xaaaaaaaau);
	KT_EXPECT_EQ(word(STAT64 + 24), word(STAT + 20));
	KT_EXPECT_EQ(word(STAT64 + 16), word(STAT + 16)); /* inode number, low word */
	KT_EXPECT_EQ(word(STAT64 + 20), 0u);
	KT_EXPECT_EQ(word(STAT64 + 88), word(STAT + 80)); /* block size */
	KT_EXPECT_EQ(word(STAT64 + 104), 0xaaaaaaaau);
	KT_EXPECT_MEMEQ(reinterpret_cast<u8 *>(user_page) + CWD, "/", 2);
}
