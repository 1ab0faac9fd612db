/*
 * Directory reading from real user mode on the emulated processor: the
 * 64-bit directory records of the root land in user memory through the
 * board's own user copy, in the layout the C library reads.
 */
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include <asm/uasm.h>
#include "user_mode.h"

namespace {

constexpr u32 NAME = 0xa00, BUF = 0xb00, RESULTS = 0x800;
constexpr unsigned v0 = 2, a0 = 4, a1 = 5, a2 = 6, a3 = 7, s0 = 16, fp = 30;

/* A call on the descriptor in s0 (on_fd) or on x0; result n stored with its error flag. */
void emit_call(u32 **p, int n, u32 nr, bool on_fd, u32 x0, u32 x1, u32 x2)
{
	if (on_fd)
		uasm_i_move(p, a0, s0);
	else
		li(p, a0, x0);
	li(p, a1, x1);
	li(p, a2, x2);
	li(p, v0, nr);
	uasm_i_syscall(p, 0);
	uasm_i_sw(p, v0, RESULTS + 8 * n, fp);
	uasm_i_sw(p, a3, RESULTS + 8 * n + 4, fp);
}

const u8 *at(u32 off) { return reinterpret_cast<const u8 *>(user_page) + off; }

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, emul_readdir, getdents64_of_the_root)
{
	user_mapping m;
	memset(user_page, 0, sizeof(user_page));
	memset(reinterpret_cast<u8 *>(user_page) + BUF, 0xaa, 0x300);
	memcpy(reinterpret_cast<u8 *>(user_page) + NAME, "/", 2);
	u32 *p = user_page;
	li(&p, fp, USER_VA);
	emit_call(&p, 0, 4005, false, USER_VA + NAME, O_RDONLY | O_DIRECTORY, 0); /* open */
	uasm_i_move(&p, s0, v0);
	emit_call(&p, 1, 4219, true, 0, USER_VA + BUF, 0x200);   /* getdents64 */
	emit_call(&p, 2, 4019, true, 0, 0, 0);                     /* lseek to the start */
	emit_call(&p, 3, 4219, true, 0, USER_END - 8, 0x40);       /* a record across the mapped end */
	emit_call(&p, 4, 4006, true, 0, 0, 0);                     /* close */
	*p++ = BREAK;
	KT_ASSERT_TRUE(run_user(0));

	u32 length = user_page[(RESULTS + 8) / 4];
	KT_EXPECT_EQ(user_page[(RESULTS + 4) / 4], 0u);
	KT_EXPECT_EQ(user_page[(RESULTS + 12) / 4], 0u);
	KT_EXPECT_GE(length, 48u);
	KT_EXPECT_EQ(length % 8, 0u);
	KT_EXPECT_EQ(user_page[(RESULTS + 24) / 4], (u32)EFAULT);
	KT_EXPECT_EQ(user_page[(RESULTS + 28) / 4], 1u);
	KT_EXPECT_EQ(user_page[(RESULTS + 36) / 4], 0u);
	/* ".", then "..": 24 bytes each, the next entry's offset, the directory type. */
	const char *names[] = { ".", ".." };
	for (int n = 0; n < 2; n++) {
		const u8 *r = at(BUF + 24 * n);
		KT_EXPECT_EQ(*reinterpret_cast<const u64 *>(r + 8), (u64)(n + 1));
		KT_EXPECT_EQ(*reinterpret_cast<const u16 *>(r + 16), 24u);
		KT_EXPECT_EQ(r[18], (u8)DT_DIR);
		KT_EXPECT_STREQ(reinterpret_cast<const char *>(r + 19), names[n]);
	}
	KT_EXPECT_EQ(*at(BUF + 21), 0xaau); /* padding is not written */
	KT_EXPECT_EQ(*at(BUF + length), 0xaau);
}
