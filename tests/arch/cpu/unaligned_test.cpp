/*
 * Address errors: misaligned loads and stores emulated for tasks with
 * TIF_FIXADE and for kernel code, the signals for everything else, and
 * the board's FP and opcode emulations. Instruction words come from the
 * cross assembler (mnemonics beside them); user code and data lie in a
 * hosted user-memory window.
 */
#include <qarno/bitops.h>
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/brcmstb.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include "tests/arch/fpu-emu/user_window.h"

namespace {

constexpr unsigned long USER_BASE = 0x00400000, DATA = USER_BASE + 0x80;
constexpr u32 USER_STATUS = 0x0000ff13, KERNEL_STATUS = 0x1000ff03;
constexpr u32 CAUSE_ADEL = 4 << 2, CAUSE_ADES = 5 << 2;
constexpr unsigned t0 = 8, t1 = 9;

constexpr u32 LW_T1_0_T0 = 0x8d090000, LH_T1_0_T0 = 0x85090000, LHU_T1_0_T0 = 0x95090000;
constexpr u32 SW_T1_0_T0 = 0xad090000, SH_T1_0_T0 = 0xa5090000, LL_T1_0_T0 = 0xc1090000;
constexpr u32 SC_T1_0_T0 = 0xe1090000, LD_T1_0_T0 = 0xdd090000, BEQ_ZERO_ZERO_PLUS_0x20 = 0x10000007;
constexpr u32 LWC1_F3_1_T0 = 0xc5030001, LDC1_F2_1_T0 = 0xd5020001, SWC1_F3_1_T0 = 0xe5030001;
constexpr u32 RDHWR_T1_29 = 0x7c09e83b, MFC0_T1_15 = 0x40097800;

struct fixture {
	alignas(8) u8 mem[256];
	user_window w{ USER_BASE, mem, sizeof(mem) };
	unsigned long old_flags = current_thread_info()->flags;
	u32 old_options = cpu_data[0].options;
	explicit fixture(bool fixade = true)
	{
		if (fixade)
			set_bit(TIF_FIXADE, &current_thread_info()->flags);
		else
			clear_bit(TIF_FIXADE, &current_thread_info()->flags);
	}
	~fixture()
	{
		current_thread_info()->flags = old_flags;
		cpu_data[0].options = old_options;
	}
	void put(unsigned long addr, u32 w) { memcpy(&mem[addr - USER_BASE], &w, 4); }
	u32 get(unsigned long addr)
	{
		u32 w;
		memcpy(&w, &mem[addr - USER_BASE], 4);
		return w;
	}
	/* insn at USER_BASE (the delay slot after a branch with bd), faulting at addr. */
	ptregs fault(u32 insn, unsigned long addr, bool store = false)
	{
		put(USER_BASE, insn);
		ptregs r = {};
		r.cp0_status = USER_STATUS;
		r.cp0_epc = USER_BASE;
		r.cp0_cause = store ? CAUSE_ADES : CAUSE_ADEL;
		r.cp0_badvaddr = addr;
		r.regs[t0] = addr;
		return r;
	}
};

/* The only signal pending is sig, carrying code and addr (code -1: sent without a record). */
void expect_signal(int sig, int code = -1, unsigned long addr = 0)
{
	KT_ASSERT_EQ(ktsig::pending_count(), 1);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), sig);
	KT_EXPECT_EQ(info.si_code, code < 0 ? SI_KERNEL : code);
	if (code >= 0)
		KT_EXPECT_EQ((unsigned long)info.si_addr, addr);
}

} // namespace

KTEST(arch_unaligned, user_loads_and_stores_of_each_width)
{
	static const struct {
		u32 insn;
		unsigned long addr;
		u32 t1_in, want_t1, want_word0, want_word1; /* the words at DATA and DATA + 4 afterwards */
	} cases[] = {
		{ LW_T1_0_T0, DATA + 1, 0, 0x55443322, 0x44332211, 0x88776655 },
		{ LW_T1_0_T0, DATA + 3, 0, 0x77665544, 0x44332211, 0x88776655 },
		{ LH_T1_0_T0, DATA + 3, 0, 0x00005544, 0x44332211, 0x88776655 },
		{ LH_T1_0_T0, DATA + 7, 0x12, 0xffffff88, 0x44332211, 0x88776655 },
		{ LHU_T1_0_T0, DATA + 1, 0, 0x00003322, 0x44332211, 0x88776655 },
		{ SW_T1_0_T0, DATA + 2, 0xaabbccdd, 0xaabbccdd, 0xccdd2211, 0x8877aabb },
		{ SH_T1_0_T0, DATA + 3, 0xaabbccdd, 0xaabbccdd, 0xdd332211, 0x887766cc },
	};
	for (const auto &c : cases) {
		fixture f;
		f.put(DATA, 0x44332211);
		f.put(DATA + 4, 0x88776655);
		f.put(DATA + 8, 0xff);
		ptregs r = f.fault(c.insn, c.addr, c.insn == SW_T1_0_T0 || c.insn == SH_T1_0_T0);
		r.regs[t1] = c.t1_in;
		do_ade(&r);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
		KT_EXPECT_EQ(r.cp0_epc, USER_BASE + 4);
		KT_EXPECT_EQ((u32)r.regs[t1], c.want_t1);
		KT_EXPECT_EQ(f.get(DATA), c.want_word0);
		KT_EXPECT_EQ(f.get(DATA + 4), c.want_word1);
		if (ktest_current.failed)
			return;
	}
}

KTEST(arch_unaligned, a_load_in_a_delay_slot_continues_at_the_branch_target)
{
	fixture f;
	f.put(DATA, 0x44332211);
	f.put(DATA + 4, 0x88776655);
	ptregs r = f.fault(BEQ_ZERO_ZERO_PLUS_0x20, DATA + 1);
	f.put(USER_BASE + 4, LW_T1_0_T0);
	r.cp0_cause |= CAUSEF_BD;
	do_ade(&r);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE + 0x20);
	KT_EXPECT_EQ((u32)r.regs[t1], 0x55443322u);
}

KTEST(arch_unaligned, user_signals_and_epc_left_alone)
{
	static const struct {
		bool fixade;
		u32 insn;
		unsigned long addr;
		int sig, code;
		unsigned long at;
	} cases[] = {
		/* SIGBUS comes plainly, as from the kernel (SI_KERNEL, no address). */
		{ false, LW_T1_0_T0, DATA + 1, SIGBUS, -1, 0 }, /* not asked for */
		{ true, LL_T1_0_T0, DATA + 1, SIGBUS, -1, 0 },
		{ true, SC_T1_0_T0, DATA + 2, SIGBUS, -1, 0 },
		{ true, LD_T1_0_T0, DATA + 1, SIGILL, -1, 0 },
		{ true, LW_T1_0_T0, 0x7ffffffe, SIGBUS, -1, 0 }, /* reaches past the user range */
		{ true, LW_T1_0_T0, USER_BASE + 0x201, SIGSEGV, -1, 0 },          /* unmapped */
		{ true, LWC1_F3_1_T0, 0x7ffffffd, SIGBUS, -1, 0 },
		{ true, LWC1_F3_1_T0, USER_BASE + 0x201, SIGSEGV, -1, 0 },
	};
	for (const auto &c : cases) {
		fixture f(c.fixade);
		ptregs r = f.fault(c.insn, c.addr);
		r.regs[t1] = 0x5a5a;
		do_ade(&r);
		expect_signal(c.sig, c.code, c.at);
		KT_EXPECT_EQ(r.cp0_epc, USER_BASE);
		KT_EXPECT_EQ((u32)r.regs[t1], 0x5a5au);
		if (ktest_current.failed)
			return;
	}
	/* An instruction fetch: SIGBUS even with the flag. */
	fixture f;
	ptregs r = f.fault(LW_T1_0_T0, USER_BASE + 2);
	r.cp0_epc = USER_BASE + 2;
	do_ade(&r);
	expect_signal(SIGBUS);
}

KTEST(arch_unaligned, misaligned_fp_accesses_touch_only_their_register_half)
{
	fixture f;
	cpu_data[0].options &= ~MIPS_CPU_FPU; /* the context is the emulator's */
	mips_fpu_struct *ctx = current_fpu_context();
	f.put(DATA, 0x44332211);
	f.put(DATA + 4, 0x88776655);
	f.put(DATA + 8, 0xccbbaa99);
	ctx->fpr[2] = 0x0123456789abcdefull;
	int count = brcm_unaligned_fp_count;
	ptregs r = f.fault(LWC1_F3_1_T0, DATA + 1);
	do_ade(&r);
	KT_EXPECT_EQ(ctx->fpr[2], 0x5544332289abcdefull); /* $f3: the upper word of slot 2 */
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE + 4);
	r = f.fault(LDC1_F2_1_T0, DATA + 1);
	do_ade(&r);
	KT_EXPECT_EQ(ctx->fpr[2], 0x9988776655443322ull);
	ctx->fpr[2] = 0xdeadbeef00000000ull;
	r = f.fault(SWC1_F3_1_T0, DATA + 5, true);
	do_ade(&r);
	KT_EXPECT_EQ(f.get(DATA + 4), 0xadbeef55u);
	KT_EXPECT_EQ(f.get(DATA + 8), 0xccbbaadeu);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_EQ(brcm_unaligned_fp_count, count + 3);
}

KTEST(arch_unaligned, an_fp_load_that_faults_partway_leaves_its_register_alone)
{
	fixture f;
	cpu_data[0].options &= ~MIPS_CPU_FPU;
	mips_fpu_struct *ctx = current_fpu_context();
	memset(f.mem, 0x5a, sizeof(f.mem));
	ctx->fpr[2] = 0x0123456789abcdefull;
	ptregs r = f.fault(LDC1_F2_1_T0, USER_BASE + sizeof(f.mem) - 3); /* five bytes past the window */
	do_ade(&r);
	KT_EXPECT_EQ(ctx->fpr[2], 0x0123456789abcdefull);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE);
	expect_signal(SIGSEGV);
}

KTEST(arch_unaligned, board_opcodes_tls_pointer_and_processor_id)
{
	fixture f;
	ptregs r = {};
	current_thread_info()->tp_value = 0x7f001234;
	int count = brcm_rdhwr_count;
	KT_EXPECT_EQ(brcm_simulate_opcode(&r, RDHWR_T1_29), 0);
	KT_EXPECT_EQ((u32)r.regs[t1], 0x7f001234u);
	/* The same fields under major opcode 0x3b. */
	KT_EXPECT_EQ(brcm_simulate_opcode(&r, (RDHWR_T1_29 & 0x03ffffff) | 0x3bu << 26), 0);
	KT_EXPECT_EQ(brcm_rdhwr_count, count + 2);
	KT_EXPECT_EQ(brcm_simulate_opcode(&r, MFC0_T1_15), 0);
	KT_EXPECT_EQ((u32)r.regs[t1], (u32)read_c0_prid());
	KT_EXPECT_EQ(brcm_simulate_opcode(&r, 0x7c09e03b), -1); /* rdhwr t1, $28 */
	KT_EXPECT_EQ(brcm_simulate_opcode(&r, 0x40097000), -1); /* mfc0 t1, $14 */
}

namespace {

/* Kernel code: a misaligned access whose word lies at kcode[0], with an exception-table entry to kcode[2]. */
u32 kcode[4];
struct ex_entry {
	const u32 *insn, *fixup;
};
__used __section("__ex_table") __aligned(4) const ex_entry kcode_fixup = { &kcode[0], &kcode[2] };

} // namespace

KTEST(arch_unaligned, kernel_accesses_are_emulated_or_take_their_fixup)
{
	fixture f(false);
	alignas(4) static u8 kdata[12] = { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88 };
	kcode[0] = LW_T1_0_T0;
	ptregs r = {};
	r.cp0_status = KERNEL_STATUS;
	r.cp0_epc = (unsigned long)&kcode[0];
	r.cp0_cause = CAUSE_ADEL;
	r.cp0_badvaddr = (unsigned long)&kdata[3];
	do_ade(&r);
	KT_EXPECT_EQ((u32)r.regs[t1], 0x77665544u);
	KT_EXPECT_EQ(r.cp0_epc, (unsigned long)&kcode[1]);
	KT_EXPECT_EQ(get_addr_limit(), USER_ADDR_LIMIT); /* put back */
	/* A store to a user address that faults: on at the fix-up. */
	kcode[0] = SW_T1_0_T0;
	search_exception_tables(0); /* sorted */
	r.cp0_epc = (unsigned long)&kcode[0];
	r.cp0_cause = CAUSE_ADES;
	r.cp0_badvaddr = 0x00300001;
	do_ade(&r);
	KT_EXPECT_EQ(r.cp0_epc, (unsigned long)&kcode[2]);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
}

/* sysmips(MIPS_FIXADE) turns the emulation on and off for the calling task. */
KTEST(arch_unaligned, sysmips_switches_the_emulation)
{
	fixture f(false);
	f.put(DATA, 0x44332211);
	f.put(DATA + 4, 0x88776655);
	static const struct {
		long arg;
		bool emulated;
	} steps[] = { { 1, true }, { 0, false }, { 3, true } };
	for (const auto &s : steps) {
		ptregs frame = {};
		KT_ASSERT_EQ(do_sysmips(7, s.arg, 0, &frame), 0L);
		ptregs r = f.fault(LW_T1_0_T0, DATA + 1);
		do_ade(&r);
		if (s.emulated) {
			KT_EXPECT_EQ((u32)r.regs[t1], 0x55443322u);
			KT_EXPECT_EQ(ktsig::pending_count(), 0);
		} else {
			expect_signal(SIGBUS);
		}
	}
}
