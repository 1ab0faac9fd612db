/*
 * The o32 system-call entry with hostile registers and stacks: numbers in
 * and around the table, any argument registers, stack pointers anywhere
 * (in the user window, past it, at the top of the user range, in the
 * kernel's addresses, wrapping the address space, unaligned) over a stack
 * that faults at a random word, and handler results across the error
 * range; against a model of the entry's convention. Every entry of a copy
 * of the table records its call and keeps its declared argument count.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include "sim/syscall.h"
#include "sim/usermem.h"
#include "tests/ktest/fuzz.h"

namespace {

constexpr u32 V0 = 2, A0 = 4, A3 = 7, K0 = 26, K1 = 27, SP = 29;
constexpr unsigned long STACK_BASE = 0x7f000000;
constexpr size_t STACK_SIZE = 0x200;
alignas(8) u32 user_stack[STACK_SIZE / 4];

sys_call_entry table[NR_O32_CALLS];

struct call_record {
	int calls;
	long args[8];
	long result;
};
call_record rec;

long recording(long a0, long a1, long a2, long a3, long a4, long a5, long a6, long a7)
{
	const long a[8] = { a0, a1, a2, a3, a4, a5, a6, a7 };
	memcpy(rec.args, a, sizeof(a));
	rec.calls++;
	return rec.result;
}

/* The word of the user stack at addr (an unaligned one is emulated a byte at a time), or false when it faults. */
bool model_load(u32 addr, unsigned long fault, u32 *v)
{
	if (addr < STACK_BASE || addr + 4 > STACK_BASE + STACK_SIZE || addr + 4 > fault)
		return false;
	memcpy(v, reinterpret_cast<const u8 *>(user_stack) + (addr - STACK_BASE), 4);
	return true;
}

u32 hostile_sp(fuzz_rng &r)
{
	switch (r.below(8)) {
	case 0: return 0x7fffffe0 + 4 * r.below(8);       /* the argument area crosses into the kernel */
	case 1: return 0xffffffe0 + 4 * r.below(8);       /* wraps the address space */
	case 2: return 0x80000000 + 4 * r.below(0x1000);  /* the kernel's own memory */
	case 3: return (u32)(STACK_BASE + r.below(STACK_SIZE + 32)); /* unaligned too */
	case 4: return r.next();
	default: return (u32)(STACK_BASE + 4 * r.below(STACK_SIZE / 4 + 4) - 16);
	}
}

long hostile_result(fuzz_rng &r)
{
	static const long edges[] = { 0, 1, -1, -1133, -1134, -512, -513, -514, -516, 0x7fffffff, (long)0x80000000,
				      -4095, -89, -14 };
	return r.one_in(3) ? (long)r.next() : edges[r.below(ARRAY_SIZE(edges))];
}

/* A copy of the table whose every entry records, with its own argument count. */
void recording_table()
{
	for (unsigned i = 0; i < NR_O32_CALLS; i++)
		table[i] = { recording, sys_call_table[i].stackargs };
	sim::syscall_table = table;
	current_thread_info()->flags = 0;
}

} // namespace

/* An argument area that wraps round the top of the address space lies in the kernel's addresses. */
KTEST_AT(KT_STAGE_CMDLINE, arch_syscall_fuzz, a_stack_pointer_that_wraps_is_refused)
{
	recording_table();
	usermem_reset();
	for (u32 sp = 0xffffffe0; sp >= 0xffffffe0; sp += 4) {
		u32 regs[32] = {};
		regs[V0] = 4021; /* five arguments */
		regs[SP] = sp;
		rec = {};
		sim::syscall_result res = sim::syscall_from_user(regs);
		KT_EXPECT_EQ(res.after.r.gpr[V0], (u32)EFAULT);
		KT_EXPECT_EQ(res.after.r.gpr[A3], 1u);
		KT_EXPECT_EQ(rec.calls, 0);
		if (ktest_current.failed) {
			printk(KERN_ERR "  sp 0x%08x\n", sp);
			break;
		}
	}
	sim::syscall_table = sys_call_table;
}

KTEST_AT(KT_STAGE_CMDLINE, arch_syscall_fuzz, entries_match_the_model)
{
	recording_table();
	/* an empty handler word is refused like a number out of range */
	table[4017 - NR_O32_BASE].handler = nullptr;

	fuzz_rng r(0x73797363);
	for (int iter = 0; iter < 6000; iter++) {
		for (u32 i = 0; i < STACK_SIZE / 4; i++)
			user_stack[i] = r.next();
		unsigned long fault = r.one_in(3) ? STACK_BASE + 4 * r.below(STACK_SIZE / 4) : ~0ul;
		usermem_reset();
		usermem_map(STACK_BASE, user_stack, STACK_SIZE, fault);

		u32 regs[32];
		for (u32 &g : regs)
			g = r.next();
		regs[0] = 0;
		regs[V0] = r.one_in(4) ? r.next() : 3990 + r.below(370);
		regs[SP] = hostile_sp(r);
		rec = {};
		rec.result = hostile_result(r);

		/* the model */
		u32 idx = regs[V0] - NR_O32_BASE;
		u32 want_v0, want_a3;
		long want_args[8];
		bool called = false;
		if (idx >= NR_O32_CALLS || !table[idx].handler) {
			want_v0 = ENOSYS;
			want_a3 = 1;
		} else {
			int nargs = sys_call_nargs(table[idx]);
			bool stack_ok = true;
			for (int i = 0; i < 4; i++)
				want_args[i] = (long)regs[A0 + i];
			/* the argument area wholly in the user range, and every word needed readable */
			for (int i = 4; i < 8; i++) {
				u32 v = 0;
				u32 addr = regs[SP] + 16 + 4 * (i - 4);
				if (i < nargs && (regs[SP] >= 0x80000000u - 32 || !model_load(addr, fault, &v)))
					stack_ok = false;
				want_args[i] = (long)v;
			}
			if (nargs >= 5 && !stack_ok) {
				want_v0 = EFAULT;
				want_a3 = 1;
			} else {
				called = true;
				bool err = rec.result >= -1133 && rec.result <= -1;
				want_v0 = err ? (u32)-rec.result : (u32)rec.result;
				want_a3 = err;
			}
		}

		sim::syscall_result res = sim::syscall_from_user(regs);
		const u32 *after = res.after.r.gpr;
		FUZZ_EXPECT_TRUE(after[V0] == want_v0 && after[A3] == want_a3 && res.after.pc == sim::USER_PC + 4,
				 "v0 %u sp 0x%08x (fault at +%ld): v0 %u a3 %u, wanted %u %u\n", regs[V0], regs[SP],
				 (long)(fault - STACK_BASE), after[V0], after[A3], want_v0, want_a3);
		FUZZ_EXPECT_EQ(rec.calls, called ? 1 : 0, "v0 %u sp 0x%08x\n", regs[V0], regs[SP]);
		if (called) {
			int nargs = max(sys_call_nargs(table[idx]), 4);
			FUZZ_EXPECT_TRUE(!memcmp(rec.args, want_args, sizeof(long) * nargs), "arguments of %u, sp 0x%08x\n",
					 regs[V0], regs[SP]);
		}
		for (u32 g = 1; g < 32; g++)
			if (g != V0 && g != A3 && g != K0 && g != K1)
				FUZZ_EXPECT_EQ(after[g], regs[g], "register %u after %u, sp 0x%08x\n", g, regs[V0], regs[SP]);
	}
	usermem_reset();
	sim::syscall_table = sys_call_table;
}
