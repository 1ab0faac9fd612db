/*
 * The FPU instruction emulator on hand-built frames: the instruction
 * words (assembled by the cross assembler, mnemonics beside them) lie in
 * a hosted user-memory window at USER_BASE, with data after them and a
 * stack at its end; the thread's FP context is the current task's.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include "arch/mips/fpu-emu/ieee754.h"
#include "tests/arch/fpu-emu/user_window.h"
#include "tests/ktest/console_text.h"

namespace {

constexpr unsigned long USER_BASE = 0x00400000;
constexpr unsigned long DATA = USER_BASE + 0x100, STACK_TOP = USER_BASE + 0x400;
constexpr u32 USER_STATUS = 0x0000ff13;
constexpr unsigned t0 = 8, t1 = 9, t2 = 10, t3 = 11, sp = 29;

constexpr u32 ADD_S_F0_F2_F4 = 0x46041000, MUL_D_F6_F8_F10 = 0x462a4182, ADDU_T1_T2_T3 = 0x014b4821;
constexpr u32 MTC1_T0_F1 = 0x44880800, MFC1_T1_F1 = 0x44090800, ADD_D_F4_F1_F2 = 0x46220900;
constexpr u32 CTC1_T0_31 = 0x44c8f800, CFC1_T1_31 = 0x4449f800, DIV_S_F0_F2_F4 = 0x46041003;
constexpr u32 MOVZ_S_F0_F2_T0 = 0x46081012, MADD_S_F0_F6_F2_F4 = 0x4cc41020;
constexpr u32 C_LT_S_F2_F4 = 0x4604103c, C_OLT_S_F2_F4 = 0x46041034, C_EQ_D_CC3_F2_F4 = 0x46241332;
constexpr u32 BC1T_PLUS_0x40 = 0x4501000f, BC1FL_PLUS_0x40 = 0x4502000f, B_PLUS_0x20 = 0x10000007;
constexpr u32 PREFX = 0x4d28000f, MFHC1_T0_F2 = 0x44681000, CVT_S_L_F0_F2 = 0x46a01020;
constexpr u32 LWC1_F0_0_T0 = 0xc5000000, LDC1_F2_1_T0 = 0xd5020001, SDC1_F2_0_T0 = 0xf5020000;
constexpr u32 MOVT_T1_T2_CC3 = 0x014d4801, ROUND_W_S_F0_F2 = 0x4600100c, FLOOR_W_D_F0_F2 = 0x4620100f;
constexpr u32 CVT_S_D_F0_F2 = 0x46201020, CVT_D_S_F0_F2 = 0x46001021, NMSUB_D_F0_F6_F2_F4 = 0x4cc41039;
constexpr u32 SQRT_D_F0_F2 = 0x46201004, MOV_S_F0_F2 = 0x46001006;
constexpr u32 CVT_S_S_F0_F2 = 0x46001020; /* no assembler makes it: CVT.S with format S */
constexpr u32 BREAK_514 = 0x0202000d;

/* The window, the user address limit, an FP context of known contents and empty signal queues. */
struct fixture {
	alignas(8) u32 mem[256];
	user_window w{ USER_BASE, mem, sizeof(mem) };
	fixture() { memset(current_fpu_context(), 0, sizeof(mips_fpu_struct)); }
	u32 &at(unsigned long addr) { return mem[(addr - USER_BASE) / 4]; }
	/* The words from USER_BASE on, integer instructions after them; the frame starting there. */
	template <size_t N> ptregs code(const u32 (&words)[N], u32 cause = 0)
	{
		for (unsigned long a = USER_BASE; a < DATA; a += 4)
			at(a) = ADDU_T1_T2_T3;
		for (size_t i = 0; i < N; i++)
			at(USER_BASE + 4 * i) = words[i];
		ptregs r = {};
		r.cp0_status = USER_STATUS;
		r.cp0_epc = USER_BASE;
		r.cp0_cause = cause;
		r.regs[sp] = STACK_TOP;
		return r;
	}
};

mips_fpu_struct *ctx() { return current_fpu_context(); }

int emulate(ptregs &r, void **fault = nullptr, int has_fpu = 0)
{
	void *f = nullptr;
	int sig = fpu_emulator_cop1Handler(&r, ctx(), has_fpu, &f);
	if (fault)
		*fault = f;
	return sig;
}

constexpr u32 SP_ONE = 0x3f800000, SP_TWO = 0x40000000, SP_THREE = 0x40400000;
constexpr u64 DP_ONE = 0x3ff0000000000000ull, DP_TWO = 0x4000000000000000ull, DP_THREE = 0x4008000000000000ull;

} // namespace

KTEST(arch_fpu_emu, one_trap_runs_the_forward_run_of_fp_instructions)
{
	fixture f;
	ptregs r = f.code({ ADD_S_F0_F2_F4, 0, MUL_D_F6_F8_F10, ADDU_T1_T2_T3 });
	ctx()->fpr[2] = SP_ONE;
	ctx()->fpr[4] = SP_TWO;
	ctx()->fpr[8] = DP_TWO;
	ctx()->fpr[10] = DP_THREE;
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE + 12); /* at the integer instruction, past the NOP */
	KT_EXPECT_EQ((u32)ctx()->fpr[0], SP_THREE);
	KT_EXPECT_EQ(ctx()->fpr[6], 0x4018000000000000ull); /* 6.0 */
	/* With an FPU only the one instruction is emulated. */
	r = f.code({ ADD_S_F0_F2_F4, ADD_S_F0_F2_F4 });
	KT_EXPECT_EQ(emulate(r, nullptr, 1), 0);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE + 4);
	/* A non-FP instruction at the entry is SIGILL; once past one FP instruction it just ends the run. */
	static const u32 not_emulated[] = { ADDU_T1_T2_T3, PREFX, MFHC1_T0_F2, CVT_S_L_F0_F2, CVT_S_S_F0_F2 };
	for (u32 w : not_emulated) {
		r = f.code({ w });
		KT_EXPECT_EQ(emulate(r), SIGILL);
		KT_EXPECT_EQ(r.cp0_epc, USER_BASE);
	}
}

KTEST(arch_fpu_emu, registers_follow_the_32_bit_model_and_the_fcsr_keeps_its_encoding)
{
	fixture f;
	ctx()->fpr[0] = 0x1111111122222222ull;
	ctx()->fpr[2] = DP_ONE;
	ptregs r = f.code({ MTC1_T0_F1, MFC1_T1_F1, ADD_D_F4_F1_F2 });
	r.regs[t0] = 0x3ff00000; /* with the low word 0: 1.0 as a double in slot 0 */
	ctx()->fpr[0] = 0x1111111100000000ull;
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ(ctx()->fpr[0], 0x3ff0000000000000ull); /* only the upper half changed */
	KT_EXPECT_EQ(r.regs[t1], 0x3ff00000u);
	KT_EXPECT_EQ(ctx()->fpr[4], DP_TWO); /* $f1 as a double is the pair in slot 0 */

	/* RM = 2 (toward +inf) reads back as 2 and stays 2 outside the emulation. */
	r = f.code({ CTC1_T0_31, CFC1_T1_31 });
	r.regs[t0] = 0x001c0002; /* the reserved bits 18-20 are dropped */
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ(r.regs[t1], 2u);
	KT_EXPECT_EQ(ctx()->fcr31, 2u);
	/* Rounding toward +inf while it is set: 1 + 2^-30 in single precision rounds up. */
	ctx()->fpr[2] = SP_ONE;
	ctx()->fpr[4] = 0x30800000;
	r = f.code({ ADD_S_F0_F2_F4 });
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ((u32)ctx()->fpr[0], 0x3f800001u);
	KT_EXPECT_EQ(ctx()->fcr31, 2u | 0x1004u);

	/* A written cause V with enable V: SIGFPE, the value kept. */
	r = f.code({ CTC1_T0_31 });
	r.regs[t0] = 0x00010800 | 0x00040000;
	KT_EXPECT_EQ(emulate(r), SIGFPE);
	KT_EXPECT_EQ(ctx()->fcr31, 0x00010800u);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE);
}

/* The cause and flag fields after arithmetic, and what an enabled exception does to fd and EPC. */
KTEST(arch_fpu_emu, exceptions_set_cause_and_flags_and_enabled_ones_trap)
{
	constexpr u32 Z_ENABLE = 0x400, V_ENABLE = 0x800;
	static const struct {
		const char *what;
		u32 insn, csr;
		u64 f0, f2, f4, f6;
		int sig;
		u64 want_f0;
		u32 want_csr;
	} cases[] = {
		{ "div.s by zero", DIV_S_F0_F2_F4, 0, 7, SP_ONE, 0, 0, 0, 0x7f800000, 0x8020 },
		{ "div.s by zero, Z enabled", DIV_S_F0_F2_F4, Z_ENABLE, 7, SP_ONE, 0, 0, SIGFPE, 7, Z_ENABLE | 0x8020 },
		/* The fused forms write fd before trapping. */
		{ "madd.s inf x 0", MADD_S_F0_F6_F2_F4, V_ENABLE, 7, 0x7f800000, 0, SP_ONE, SIGFPE, IEEE754SP_INDEF,
		  V_ENABLE | 0x10040 },
		{ "nmsub.d 2 x 3 - 1", NMSUB_D_F0_F6_F2_F4, 0, 7, DP_TWO, DP_THREE, DP_ONE, 0, 0xc014000000000000ull, 0 },
		/* A signalling predicate on a quiet NaN: invalid; the quiet one: nothing. */
		{ "c.lt.s NaN", C_LT_S_F2_F4, 0x00800000, 7, 0x7f800001, SP_ONE, 0, 0, 7, 0x10040 },
		{ "c.olt.s NaN", C_OLT_S_F2_F4, 0x00800000, 7, 0x7f800001, SP_ONE, 0, 0, 7, 0 },
		{ "c.eq.d cc3", C_EQ_D_CC3_F2_F4, 0, 7, DP_TWO, DP_TWO, 0, 0, 7, 0x08000000 },
		{ "round.w.s 2.5", ROUND_W_S_F0_F2, 3, 7, 0x40200000, 0, 0, 0, 2, 3 | 0x1004 },
		{ "floor.w.d -2.5", FLOOR_W_D_F0_F2, 0, 7, 0xc004000000000000ull, 0, 0, 0, (u32)-3, 0x1004 },
		{ "cvt.s.d 1/3", CVT_S_D_F0_F2, 0, 7, 0x3fd5555555555555ull, 0, 0, 0, 0x3eaaaaab, 0x1004 },
		{ "cvt.d.s of a signalling NaN", CVT_D_S_F0_F2, 0, 7, 0x7fc00000, 0, 0, 0, IEEE754DP_INDEF, 0x10040 },
		{ "sqrt.d 2", SQRT_D_F0_F2, 0, 7, DP_TWO, 0, 0, 0, 0x3ff6a09e667f3bcdull, 0x1004 },
		/* MOV leaves the cause alone but tests it. */
		{ "mov.s with an old enabled cause", MOV_S_F0_F2, Z_ENABLE | 0x8000, 7, SP_ONE, 0, 0, SIGFPE, 7,
		  Z_ENABLE | 0x8000 },
	};
	for (const auto &c : cases) {
		fixture f;
		ptregs r = f.code({ c.insn });
		ctx()->fcr31 = c.csr;
		ctx()->fpr[0] = c.f0;
		ctx()->fpr[2] = c.f2;
		ctx()->fpr[4] = c.f4;
		ctx()->fpr[6] = c.f6;
		KT_EXPECT_EQ(emulate(r), c.sig);
		KT_EXPECT_EQ(ctx()->fpr[0], c.want_f0);
		KT_EXPECT_EQ(ctx()->fcr31, c.want_csr);
		KT_EXPECT_EQ(r.cp0_epc, c.sig ? USER_BASE : USER_BASE + 4);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in %s\n", c.what);
			return;
		}
	}
}

KTEST(arch_fpu_emu, conditional_moves_clear_the_cause_only_when_they_move)
{
	fixture f;
	ptregs r = f.code({ MOVZ_S_F0_F2_T0 });
	r.regs[t0] = 1;
	ctx()->fcr31 = 0x1004;
	ctx()->fpr[2] = SP_ONE;
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ(ctx()->fpr[0], 0u);
	KT_EXPECT_EQ(ctx()->fcr31, 0x1004u);
	r = f.code({ MOVZ_S_F0_F2_T0 });
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ(ctx()->fpr[0], SP_ONE);
	KT_EXPECT_EQ(ctx()->fcr31, 0x0004u);
	/* The integer MOVT on condition code 3. */
	r = f.code({ MOVT_T1_T2_CC3 });
	r.regs[t2] = 5;
	ctx()->fcr31 = 0x08000000;
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ(r.regs[t1], 5u);
}

KTEST(arch_fpu_emu, loads_and_stores_check_and_fault_at_the_data_address)
{
	fixture f;
	/* A misaligned LDC1 moves both words (the emulator checks no alignment). */
	f.at(DATA) = 0x44332211;
	f.at(DATA + 4) = 0x88776655;
	f.at(DATA + 8) = 0xccbbaa99;
	ptregs r = f.code({ LDC1_F2_1_T0, SDC1_F2_0_T0 });
	r.regs[t0] = DATA;
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ(ctx()->fpr[2], 0x9988776655443322ull);
	KT_EXPECT_EQ(f.at(DATA), 0x55443322u);
	KT_EXPECT_EQ(f.at(DATA + 4), 0x99887766u);

	static const struct {
		unsigned long addr;
		int sig;
	} bad[] = { { 0x7ffffffe, SIGBUS }, { 0x80000000, SIGBUS }, { USER_BASE + 0x400, SIGSEGV } };
	for (const auto &c : bad) {
		r = f.code({ LWC1_F0_0_T0 });
		r.regs[t0] = c.addr;
		void *fault;
		KT_EXPECT_EQ(emulate(r, &fault), c.sig);
		KT_EXPECT_EQ((unsigned long)fault, c.addr);
		KT_EXPECT_EQ(r.cp0_epc, USER_BASE);
	}
	/* The instruction word itself out of reach. */
	r = f.code({ 0u });
	r.cp0_epc = USER_BASE + 0x400;
	void *fault;
	KT_EXPECT_EQ(emulate(r, &fault), SIGSEGV);
	KT_EXPECT_EQ((unsigned long)fault, USER_BASE + 0x400);
}

KTEST(arch_fpu_emu, delay_slots_of_integer_branches_and_of_fp_branches)
{
	fixture f;
	/* An FP load in the delay slot of a taken integer branch: done, and on at the target. */
	f.at(DATA) = SP_THREE;
	ptregs r = f.code({ B_PLUS_0x20, LWC1_F0_0_T0 }, CAUSEF_BD);
	r.regs[t0] = DATA;
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE + 0x20);
	KT_EXPECT_FALSE(r.cp0_cause & CAUSEF_BD);
	KT_EXPECT_EQ((u32)ctx()->fpr[0], SP_THREE);
	/* ... faulting: EPC stays at the branch, BD set, the slot's address reported. */
	r = f.code({ B_PLUS_0x20, LWC1_F0_0_T0 }, CAUSEF_BD);
	r.regs[t0] = 0x00300000;
	void *fault;
	KT_EXPECT_EQ(emulate(r, &fault), SIGSEGV);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE);
	KT_EXPECT_TRUE(r.cp0_cause & CAUSEF_BD);

	/* BC1T taken with an FP slot: emulated at once, on at the target. */
	ctx()->fcr31 = FPU_CSR_COND;
	r = f.code({ BC1T_PLUS_0x40, ADD_S_F0_F2_F4 });
	ctx()->fpr[2] = SP_ONE;
	ctx()->fpr[4] = SP_ONE;
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE + 0x40);
	KT_EXPECT_EQ((u32)ctx()->fpr[0], SP_TWO);
	/* ... its FP slot trapping: EPC at the slot, BD set. */
	ctx()->fcr31 = FPU_CSR_COND | 0x400;
	ctx()->fpr[4] = 0;
	r = f.code({ BC1T_PLUS_0x40, DIV_S_F0_F2_F4 });
	KT_EXPECT_EQ(emulate(r), SIGFPE);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE + 4);
	KT_EXPECT_TRUE(r.cp0_cause & CAUSEF_BD);

	/* BC1T taken with an integer slot: the trampoline below the stack pointer; its break returns to the target. */
	ctx()->fcr31 = FPU_CSR_COND;
	r = f.code({ BC1T_PLUS_0x40, ADDU_T1_T2_T3 });
	KT_EXPECT_EQ(emulate(r), 0);
	const unsigned long frame = STACK_TOP - 16;
	KT_EXPECT_EQ(r.cp0_epc, frame);
	KT_EXPECT_EQ(f.at(frame), ADDU_T1_T2_T3);
	KT_EXPECT_EQ(f.at(frame + 4), BREAK_514);
	KT_EXPECT_EQ(f.at(frame + 8), 0x0000bd36u);
	KT_EXPECT_EQ(f.at(frame + 12), (u32)(USER_BASE + 0x40));
	r.cp0_epc = frame + 4; /* the processor ran the ADDU and stopped at the break */
	KT_EXPECT_EQ(do_dsemulret(&r), 1);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE + 0x40);
	/* A break 514 of someone else's making is an ordinary break. */
	f.at(frame + 8) = 0xbd37;
	r.cp0_epc = frame + 4;
	KT_EXPECT_EQ(do_dsemulret(&r), 0);
	KT_EXPECT_EQ(r.cp0_epc, frame + 4);
	/* A stack pointer out of reach: SIGBUS. */
	r = f.code({ BC1T_PLUS_0x40, ADDU_T1_T2_T3 });
	r.regs[sp] = 0x80000008;
	KT_EXPECT_EQ(emulate(r), SIGBUS);

	/* BC1FL not taken skips its slot; a branch in a delay slot is SIGILL. */
	r = f.code({ BC1FL_PLUS_0x40, ADDU_T1_T2_T3 });
	KT_EXPECT_EQ(emulate(r), 0);
	KT_EXPECT_EQ(r.cp0_epc, USER_BASE + 8);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	r = f.code({ B_PLUS_0x20, BC1T_PLUS_0x40 }, CAUSEF_BD);
	KT_EXPECT_EQ(emulate(r), SIGILL);
}

KTEST(arch_fpu_emu, the_context_starts_as_signalling_nans_and_goes_to_signal_contexts)
{
	fixture f;
	size_t mark = log_mark();
	fpu_emulator_init_fpu();
	fpu_emulator_init_fpu();
	/* The banner comes once per boot; an earlier test may have printed it already. */
	const char *log = console_since(mark);
	const char *first = strstr(log, "Ordavex/MIPS FPU Emulator v1.5\n");
	KT_EXPECT_TRUE(!first || !strstr(first + 1, "Ordavex/MIPS FPU Emulator"));
	for (u64 v : ctx()->fpr)
		KT_EXPECT_EQ(v, 0x7ff800007ff80000ull);
	KT_EXPECT_EQ(ctx()->fcr31, 0u);

	ctx()->fpr[31] = 0x0123456789abcdefull;
	ctx()->fcr31 = 0x00800003;
	u64 *regs = (u64 *)DATA;
	u32 *csr = (u32 *)(DATA + 256);
	KT_EXPECT_EQ(fpu_emulator_save_context(regs, csr), 0);
	KT_EXPECT_EQ(f.at(DATA + 31 * 8), 0x89abcdefu);
	KT_EXPECT_EQ(f.at(DATA + 256), 0x00800003u);
	f.at(DATA + 31 * 8 + 4) = 0x76543210;
	KT_EXPECT_EQ(fpu_emulator_restore_context(regs, csr), 0);
	KT_EXPECT_EQ(ctx()->fpr[31], 0x7654321089abcdefull);
	KT_EXPECT_NE(fpu_emulator_save_context((u64 *)0x00300000, csr), 0);
}
