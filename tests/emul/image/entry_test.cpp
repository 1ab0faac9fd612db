/*
 * Exception entries from real user mode on the emulated processor (the
 * processor has no user-local register, so RDHWR $29 traps as a reserved
 * instruction).
 */
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <asm/cpu-features.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include "user_mode.h"

namespace {

constexpr u32 RDHWR_V1_29 = 0x7c03e83b;
constexpr u32 RDHWR_V0_29 = 0x7c02e83b;
constexpr unsigned v1 = 3, t0 = 8, k0 = 26, k1 = 27;

/* MTHI and MTLO of t0. */
constexpr u32 MTHI_T0 = t0 << 21 | 0x11, MTLO_T0 = t0 << 21 | 0x13;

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

namespace {

/* The registers of a round trip: one set the program loads, another the kernel puts in the frame. */
struct reg_set {
	u32 r[32], hi, lo;
};

constexpr reg_set make_set(u32 mask)
{
	reg_set s = {};
	for (unsigned i = 1; i < 32; i++)
		s.r[i] = (i * 0x01010101u) ^ mask;
	s.hi = 0x600df00d ^ mask;
	s.lo = 0xbaadcafe ^ mask;
	return s;
}

constexpr reg_set LOADED = make_set(0x5a5a0000), RETURNED = make_set(0x00a5a5a5);

bool user_reg(unsigned i) { return i != 0 && i != k0 && i != k1; }

/*
 * Loads Hi, Lo and every register but r0, k0 and k1 from LOADED, then
 * traps with insn; a BREAK follows, and another.
 */
u32 trap_program(u32 insn)
{
	u32 *p = user_page;
	li(&p, t0, LOADED.hi);
	*p++ = MTHI_T0;
	li(&p, t0, LOADED.lo);
	*p++ = MTLO_T0;
	for (unsigned i = 1; i < 32; i++)
		if (user_reg(i))
			li(&p, i, LOADED.r[i]);
	u32 trap_va = USER_VA + 4 * (u32)(p - user_page);
	*p++ = insn;
	*p++ = BREAK;
	*p++ = BREAK;
	return trap_va;
}

/* The first of the user registers (32: Hi, 33: Lo) that differs from want, but except; -1 if none. */
int first_unlike(const u32 *r, u32 hi, u32 lo, const reg_set &want, unsigned except = 0)
{
	for (unsigned i = 1; i < 32; i++)
		if (user_reg(i) && i != except && r[i] != want.r[i])
			return (int)i;
	if (hi != want.hi)
		return 32;
	return lo != want.lo ? 33 : -1;
}

int first_unlike_in_program(const reg_set &want, unsigned except = 0)
{
	return first_unlike(ktest_user_regs, ktest_user_regs[USER_HI], ktest_user_regs[USER_LO], want, except);
}

/* What the trap's routine found in the frame, and the Status it left live. */
u32 trap_va;
int saved_unlike, nentries;
u32 saved_status, saved_cause, saved_epc, live_im;

/*
 * Takes the reserved-instruction trap over: checks the frame holds every
 * user register, then puts the other set in it, moves EPC past the first
 * BREAK, sets CU1 (where there is an FPU) and an interrupt mask of its
 * own in the saved Status, and another mask in the live one.
 */
int rewrite_frame(notifier_block *, unsigned long action, void *data)
{
	if (action != DIE_RI)
		return NOTIFY_DONE;
	ptregs *regs = static_cast<die_args *>(data)->regs;
	nentries++;
	saved_unlike = first_unlike(regs->regs, regs->hi, regs->lo, LOADED);
	saved_status = regs->cp0_status;
	saved_cause = regs->cp0_cause;
	saved_epc = regs->cp0_epc;

	for (unsigned i = 1; i < 32; i++)
		if (user_reg(i))
			regs->regs[i] = RETURNED.r[i];
	regs->hi = RETURNED.hi;
	regs->lo = RETURNED.lo;
	regs->cp0_epc = trap_va + 8;
	regs->cp0_status |= STATUSF_IP1 | (cpu_has_fpu() ? ST0_CU1 : 0);
	write_c0_status(read_c0_status() | STATUSF_IP0); /* a software line: never pending here */
	live_im = read_c0_status() & ST0_IM;
	return NOTIFY_STOP;
}

notifier_block rewriter = { rewrite_frame, nullptr, 0 };

} // namespace

/*
 * The fast path answers from k0 and k1 alone: every other register, Hi
 * and Lo come back as the program left them.
 */
KTEST(emul_entry, rdhwr_fast_path_keeps_every_other_register)
{
	u32 at = trap_program(RDHWR_V1_29);
	user_thread()->tp_value = 0x7e570001;
	KT_ASSERT_TRUE(run_user(0));
	KT_EXPECT_EQ(ktest_user_regs[USER_EPC], at + 4);
	KT_EXPECT_EQ(ktest_user_regs[v1], 0x7e570001u);
	KT_EXPECT_EQ(first_unlike_in_program(LOADED, v1), -1);
}

/*
 * A full save and the return through restore_all: the trap's routine
 * finds every user register, Hi, Lo, EPC and the user Status in the frame,
 * and what it writes there is what the program gets back: every register,
 * Hi, Lo, the new EPC and the saved Status, but the interrupt masks the
 * kernel has live at the return.
 */
KTEST(emul_entry, exception_return_restores_every_register_from_the_frame)
{
	trap_va = trap_program(RDHWR_V0_29);
	nentries = 0;
	KT_ASSERT_EQ(register_die_notifier(&rewriter), 0);
	bool ran = run_user(0);
	unregister_die_notifier(&rewriter);
	KT_ASSERT_TRUE(ran);
	KT_ASSERT_EQ(nentries, 1);

	KT_EXPECT_EQ(saved_unlike, -1);
	KT_EXPECT_EQ(saved_epc, trap_va);
	KT_EXPECT_EQ(saved_cause & CAUSEF_EXCCODE, (u32)EXCCODE_RI << CAUSEB_EXCCODE);
	u32 kept = ST0_CU0 | ST0_CU1 | ST0_IM | ST0_KSU | ST0_ERL | ST0_EXL | ST0_IE;
	KT_EXPECT_EQ(saved_status & kept, KSU_USER | ST0_EXL | ST0_IE);

	KT_EXPECT_EQ(ktest_user_regs[USER_EPC], trap_va + 8);
	KT_EXPECT_EQ(first_unlike_in_program(RETURNED), -1);
	u32 status = ktest_user_regs[USER_STATUS];
	KT_EXPECT_EQ(live_im, STATUSF_IP0);
	KT_EXPECT_EQ(status & (ST0_CU0 | ST0_IM | ST0_KSU | ST0_ERL | ST0_IE), live_im | KSU_USER | ST0_IE);
	KT_EXPECT_EQ(status & ST0_CU1, cpu_has_fpu() ? ST0_CU1 : 0);
}
