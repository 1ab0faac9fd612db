/*
 * The MIPS-specific calls through the o32 entry as a user program makes
 * them: mmap's two offset forms, the thread pointer, sysmips's commands
 * (the atomic set in both reservation forms, its result past the error
 * convention), cachectl. User memory is a window of the user-memory model.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include "sim/cache.h"
#include "sim/syscall.h"
#include "sim/usermem.h"
#include "tests/ktest/o32_call.h"
#include "tests/ktest/mmap_recorder.h"

namespace {

constexpr u32 V0 = 2, A0 = 4, A3 = 7, S0 = 16, S8 = 30, SP = 29;
constexpr unsigned long BASE = 0x10000000;
constexpr u32 USER_SP = BASE + 0x100;
constexpr u32 WORD = BASE + 0x200;
alignas(8) u32 user_mem[0x400 / 4];
u32 &word_at(u32 addr) { return user_mem[(addr - BASE) / 4]; }

struct window {
	window(unsigned long fault = ~0ul)
	{
		memset(user_mem, 0, sizeof(user_mem));
		usermem_reset();
		usermem_map(BASE, user_mem, sizeof(user_mem), fault);
		mmap_calls = 0;
		mmap_answer = 0x2aaa8000;
	}
	~window()
	{
		mmap_answer = 0;
		usermem_reset();
	}
};

struct result {
	u32 v0, a3;
};
/* A call with up to six arguments: 5 and 6 on the user stack. */
result call(u32 nr, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 a4 = 0, u32 a5 = 0)
{
	word_at(USER_SP + 16) = a4;
	word_at(USER_SP + 20) = a5;
	sim::syscall_result r = o32_call(nr, a0, a1, a2, a3, USER_SP);
	return { r.after.r.gpr[V0], r.after.r.gpr[A3] };
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, arch_mips_calls, mmap_offsets_in_bytes_and_in_pages)
{
	window w;
	static const struct {
		u32 nr, offset;
		int calls;
		u32 pgoff, v0, a3;
	} cases[] = {
		{ 4090, 4097, 0, 0, EINVAL, 1 },          /* a byte offset must be page aligned */
		{ 4090, 8192, 1, 2, 0x2aaa8000, 0 },
		{ 4090, 0xfffff000, 1, 0xfffff, 0x2aaa8000, 0 },
		{ 4210, 1, 1, 1, 0x2aaa8000, 0 },          /* mmap2: from byte 4096 */
		{ 4210, 0x80000, 1, 0x80000, 0x2aaa8000, 0 },
	};
	for (const auto &c : cases) {
		mmap_calls = 0;
		mmap_last = {};
		result r = call(c.nr, 0x1000, 0x3000, 3, 0x802, 7, c.offset);
		KT_EXPECT_EQ(r.v0, c.v0);
		KT_EXPECT_EQ(r.a3, c.a3);
		KT_EXPECT_EQ(mmap_calls, c.calls);
		if (c.calls) {
			KT_EXPECT_EQ(mmap_last.pgoff, (unsigned long)c.pgoff);
			KT_EXPECT_EQ(mmap_last.addr, 0x1000ul);
			KT_EXPECT_EQ(mmap_last.len, 0x3000ul);
			KT_EXPECT_EQ(mmap_last.prot, 3ul);
			KT_EXPECT_EQ(mmap_last.flags, 0x802ul);
			KT_EXPECT_EQ(mmap_last.fd, 7ul);
		}
	}
	/* The mapping step's error comes back as the call's. */
	mmap_answer = -EBADF;
	result r = call(4210, 0, 0x1000, 3, 0x2, 9, 0);
	KT_EXPECT_EQ(r.v0, (u32)EBADF);
	KT_EXPECT_EQ(r.a3, 1u);
}

KTEST_AT(KT_STAGE_CMDLINE, arch_mips_calls, set_thread_area_and_cachectl)
{
	window w;
	unsigned long saved = current_thread_info()->tp_value;
	result r = call(4283, 0x2aab7460);
	KT_EXPECT_EQ(r.v0, 0u);
	KT_EXPECT_EQ(r.a3, 0u);
	KT_EXPECT_EQ(current_thread_info()->tp_value, 0x2aab7460ul);
	if (cpu_has_userlocal())
		KT_EXPECT_EQ(read_c0_userlocal(), 0x2aab7460u);
	current_thread_info()->tp_value = saved;

	static const u32 ops[] = { 0, 1, 3 };
	for (u32 op : ops) {
		r = call(4148, WORD, 4, op);
		KT_EXPECT_EQ(r.v0, (u32)ENOSYS);
		KT_EXPECT_EQ(r.a3, 1u);
	}
}

KTEST_AT(KT_STAGE_CMDLINE, arch_mips_calls, sysmips_misaligned_access_flags_and_cache_flush)
{
	window w;
	unsigned long *flags = &current_thread_info()->flags;
	const unsigned long both = 1ul << TIF_FIXADE | 1ul << TIF_LOGADE;
	static const struct {
		u32 arg, v0, a3;
		unsigned long flags;
	} cases[] = {
		{ 1, 0, 0, 1ul << TIF_FIXADE }, { 3, 0, 0, both }, { 2, 0, 0, 1ul << TIF_LOGADE },
		{ 4, EINVAL, 1, 1ul << TIF_LOGADE }, /* unchanged */
		{ 0, 0, 0, 0 },
	};
	for (const auto &c : cases) {
		result r = call(4149, 7, c.arg);
		KT_EXPECT_EQ(r.v0, c.v0);
		KT_EXPECT_EQ(r.a3, c.a3);
		KT_EXPECT_EQ(*flags & both, c.flags);
	}

	sim::cache_reset();
	result r = call(4149, 3);
	KT_EXPECT_EQ(r.v0, 0u);
	KT_EXPECT_GT(sim::cache_stats().ops, 0u);
	r = call(4149, 8);
	KT_EXPECT_EQ(r.v0, (u32)EINVAL);
	KT_EXPECT_EQ(r.a3, 1u);
}

KTEST_AT(KT_STAGE_CMDLINE, arch_mips_calls, sysmips_atomic_set_returns_the_old_word_whatever_it_looks_like)
{
	const unsigned saved_options = cpu_data[0].options;
	for (int llsc = 1; llsc >= 0; llsc--) {
		window w(WORD + 8);
		if (!llsc)
			cpu_data[0].options &= ~MIPS_CPU_LLSC;
		word_at(WORD) = 0xfffffff0; /* -16 would read as EBUSY under the error convention */
		/* The callee-saved registers come back though the call leaves through the full exit. */
		u32 regs[32] = {};
		regs[V0] = 4149;
		regs[A0] = 2001;
		regs[A0 + 1] = WORD;
		regs[A0 + 2] = 0x12345678;
		regs[A3] = 0x5a5a;
		regs[SP] = USER_SP;
		for (u32 s = S0; s < 24; s++)
			regs[s] = 0x1000 + s;
		regs[S8] = 0x1000 + S8;
		sim::syscall_result r = sim::syscall_from_user(regs);
		KT_EXPECT_EQ(r.after.r.gpr[V0], 0xfffffff0u);
		KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
		KT_EXPECT_EQ(word_at(WORD), 0x12345678u);
		for (u32 s = S0; s < 24; s++)
			KT_EXPECT_EQ(r.after.r.gpr[s], 0x1000 + s);
		KT_EXPECT_EQ(r.after.r.gpr[S8], 0x1000u + S8);
		KT_EXPECT_EQ(r.frame.regs[0], 0u); /* no restart marker */

		/* The same through the indirect call. */
		word_at(WORD + 4) = 0xffffff00;
		result q = call(4000, 4149, 2001, WORD + 4, 7);
		KT_EXPECT_EQ(q.v0, 0xffffff00u);
		KT_EXPECT_EQ(q.a3, 0u);
		KT_EXPECT_EQ(word_at(WORD + 4), 7u);

		static const struct {
			u32 addr, v0;
		} bad[] = {
			{ WORD + 1, EINVAL }, { WORD + 2, EINVAL }, { 0x80000000, EINVAL },
			{ 0x7ffffffc, EINVAL }, /* the word would end at the user limit */
			{ 0x20000000, EFAULT },
			{ WORD + 8, EFAULT }, /* the window faults from here */
		};
		for (const auto &b : bad) {
			result e = call(4149, 2001, b.addr, 1);
			KT_EXPECT_EQ(e.v0, b.v0);
			KT_EXPECT_EQ(e.a3, 1u);
		}
		cpu_data[0].options = saved_options;
	}
}
