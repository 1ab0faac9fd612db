/*
 * Trap handlers and branch evaluation. Frames are built by hand and the
 * handlers called as the exception entries call them. User code and data
 * live in the hosted user-memory window at USER_BASE; kernel-mode traps
 * point EPC at kernel words and run under sim::run_until_stop, since die
 * ends the task. Signals are read from the task's queues (ktsig).
 */
#include <qarno/sched.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm_types.h>
#include <qarno/module.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/branch.h>
#include <asm/cpu-info.h>
#include <asm/dsp.h>
#include <asm/mipsregs.h>
#include <asm/thread_info.h>
#include <asm/fpu.h>
#include <asm/traps.h>
#include "die_fixture.h"
#include "sim/sim.h"
#include "sim/stop.h"
#include "sim/usermem.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/exit_recorder.h"
#include "tests/ktest/signals.h"
#include "tests/ktest/exported.h"

namespace {

// Start of the 256-byte user window. The bus-error lines expected further down spell it out as
// 00400000, so moving it means changing those texts too.
constexpr unsigned long USER_BASE = 0x00400000;
// 0x10 is the user-mode bit and 0xff00 the interrupt mask. CU1 is clear, so a frame that comes
// back with ST0_CU1 set got it from the handler.
constexpr u32 USER_STATUS = 0x0000ff13;   /* user mode, EXL, IE */
// Differs from USER_STATUS by CU0 and by the cleared mode bits; handlers that ask whether the trap
// came from user mode see a kernel frame here.
constexpr u32 KERNEL_STATUS = 0x1000ff03; /* CU0, kernel mode, EXL, IE */

// The exception code sits from bit 2 upwards, so cause_of(9) is 0x24. With bd the delay-slot bit
// is added, which means EPC names the branch and the trapping word is at EPC + 4. Coprocessor
// tests OR the unit number in at CAUSEB_CE themselves.
constexpr u32 cause_of(unsigned code, bool bd = false) { return code << 2 | (bd ? CAUSEF_BD : 0); }

/* Encodings. */
constexpr u32 brk(u32 code) { return code << 6 | 0x0d; }
// The trap code goes in bits 6-15, next to the function number: teq(4, 5, 7) is 0x008501f4.
constexpr u32 teq(unsigned rs, unsigned rt, u32 code) { return rs << 21 | rt << 16 | code << 6 | 0x34; }
// Opcode 1 with 0x0c in the rt field. The low 16 bits are the operand compared with rs, so a 6 or
// 7 there is a number to compare and not a trap code.
constexpr u32 teqi(unsigned rs, u16 imm) { return 1u << 26 | rs << 21 | 0x0cu << 16 | imm; }
// The general register comes first and the hardware register second: rdhwr(3, 29), which puts the
// thread pointer in $3, is 0x7c03e83b.
constexpr u32 rdhwr(unsigned rt, unsigned rd) { return 0x1fu << 26 | rt << 16 | rd << 11 | 0x3b; }
// The cast to u16 matters for negative offsets: a sign-extended -1 would set every upper bit and
// wipe out opcode and registers. With it, itype(4, 4, 5, -1) is 0x1085ffff.
constexpr u32 itype(unsigned op, unsigned rs, unsigned rt, s16 imm) { return op << 26 | rs << 21 | rt << 16 | (u16)imm; }
// Arguments follow the assembler's order, target register then base, while the word holds the base
// in the rs field; hence the swap in the call.
constexpr u32 ll(unsigned rt, unsigned base, s16 off) { return itype(0x30, base, rt, off); }
constexpr u32 sc(unsigned rt, unsigned base, s16 off) { return itype(0x38, base, rt, off); }
// The offset counts words from the delay slot, so a branch at A with offset 3 goes to A + 4 + 12 =
// A + 16.
constexpr u32 beq(unsigned rs, unsigned rt, s16 off) { return itype(4, rs, rt, off); }
constexpr u32 bne(unsigned rs, unsigned rt, s16 off) { return itype(5, rs, rt, off); }
constexpr u32 SYNC = 0x0000000f;

/* User memory: 64 words, code at the start, data from word 32. */
alignas(8) u32 user_mem[64];
// Word 32, clear of the code at the window's start. The window ends at USER_BASE + 256, the first
// address the fault cases use as lying beyond it.
constexpr unsigned long USER_DATA = USER_BASE + 128;

/* The user setting and a fresh window for the test's length; the signal and die-chain records emptied. */
struct user_space {
	unsigned long old_limit;
	// Records what the handlers offer to the die chain: nr counts the offers and answer is what
	// the chain replies. A fresh one per user_space lets a test expect exact counts.
	die_recorder die;
	// The argument is passed on to usermem_map to make part of the window unreadable: USER_BASE
	// leaves nothing readable, USER_BASE + 8 leaves the first two words. The default lies beyond
	// the window.
	explicit user_space(unsigned long fault = ~0ul)
	{
		// Saved per object, so when two of these overlap in one test they unwind in reverse order
		// and the limit ends as it began.
		old_limit = get_addr_limit();
		set_addr_limit(USER_ADDR_LIMIT);
		usermem_reset();
		memset(user_mem, 0, sizeof(user_mem));
		usermem_map(USER_BASE, user_mem, sizeof(user_mem), fault);
		// expect_one_signal demands a count of exactly one, so a signal left over from an earlier
		// case would fail the next.
		ktsig::reset();
	}
	// Runs at the end of each loop pass where the object is declared in the body, so a case can't
	// see the window or the limit of the one before.
	~user_space()
	{
		usermem_reset();
		set_addr_limit(old_limit);
	}
};

// addr must be word-aligned and inside the window, since it becomes a plain array index: USER_DATA
// + 4 gives (128 + 4) / 4 = word 33.
u32 &user_word(unsigned long addr) { return user_mem[(addr - USER_BASE) / 4]; }

// All general registers start at 0 and BadVAddr too; a test sets what its instruction needs after
// the call.
ptregs user_frame(unsigned long epc, u32 cause)
{
	ptregs r = {};
	r.cp0_status = USER_STATUS;
	r.cp0_epc = epc;
	r.cp0_cause = cause;
	return r;
}

/* The only signal since the reset must be sig (it is taken); with code >= 0 it carried a record with that code and addr. */
void expect_one_signal(int sig, int code = -1, unsigned long addr = 0)
{
	// The count comes before the take, so an empty or overfull queue is reported as such and not
	// as a wrong signal number.
	KT_ASSERT_EQ(ktsig::pending_count(), 1);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), sig);
	KT_EXPECT_EQ(info.si_signo, sig);
	// addr is compared in this branch alone; callers may pass it along with code -1 and it goes
	// unused.
	if (code >= 0) {
		KT_EXPECT_EQ(info.si_code, code);
		KT_EXPECT_EQ((unsigned long)info.si_addr, addr);
	} else {
		KT_EXPECT_EQ(info.si_code, SI_KERNEL); /* sent with the kernel's special value, no record */
	}
}

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

} // namespace

// The break code is accepted in either half of its 20-bit field. brk(7) has 7 in the low ten bits;
// 7u << 16 lies ten bits higher, so the whole field reads 7 << 10 = 7168, and both must mean
// division by zero. Codes without a meaning of their own end as SIGTRAP.
KTEST(arch_traps, break_codes_give_their_signals)
{
	static const struct {
		u32 insn;
		int sig, code; /* code -1: sent without a record */
	} cases[] = {
		{ brk(7), SIGFPE, FPE_INTDIV },
		{ 7u << 16 | 0x0d, SIGFPE, FPE_INTDIV }, /* the code in bits 16-25 */
		{ brk(6), SIGFPE, FPE_INTOVF },
		{ 6u << 16 | 0x0d, SIGFPE, FPE_INTOVF },
		{ brk(12), SIGTRAP, -1 },
		{ brk(0), SIGTRAP, -1 },
		{ brk(514), SIGTRAP, -1 }, /* no emulated delay slot to return from */
		{ brk(1023), SIGTRAP, -1 },
	};
	for (const auto &c : cases) {
		user_space us;
		user_word(USER_BASE) = c.insn;
		ptregs regs = user_frame(USER_BASE, cause_of(9));
		do_bp(&regs);
		expect_one_signal(c.sig, c.code, USER_BASE);
		KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);
		/* Offered to the die chain first, as a trap. */
		KT_ASSERT_EQ(us.die.nr, 1);
		KT_EXPECT_EQ(us.die.offers[0].val, (int)DIE_TRAP);
		KT_EXPECT_STREQ(us.die.offers[0].str, "Break");
		// The chain is told SIGTRAP for every code, even 6 and 7, for which the task itself gets
		// SIGFPE.
		KT_EXPECT_EQ(us.die.offers[0].sig, SIGTRAP);
		KT_EXPECT_EQ(us.die.offers[0].trap, 9);
	}
}

// With the delay-slot bit set the handler has to read the word at EPC + 4. A read at EPC would
// find the beq, which holds no divide code, and SIGFPE would not come out. The address reported is
// still EPC, the branch, because execution has to resume there.
KTEST(arch_traps, break_in_delay_slot_reads_the_slot_and_reports_the_branch)
{
	user_space us;
	user_word(USER_BASE) = beq(0, 0, 4);
	user_word(USER_BASE + 4) = brk(7);
	ptregs regs = user_frame(USER_BASE, cause_of(9, true));
	do_bp(&regs);
	expect_one_signal(SIGFPE, FPE_INTDIV, USER_BASE);
}

// If the instruction can't be read there is no code to judge, so the task gets a plain SIGSEGV in
// place of SIGTRAP or SIGFPE.
KTEST(arch_traps, unreadable_break_or_trap_gives_sigsegv)
{
	user_space us(USER_BASE); /* nothing readable */
	ptregs regs = user_frame(USER_BASE, cause_of(9));
	do_bp(&regs);
	expect_one_signal(SIGSEGV);
	ktsig::reset();
	regs = user_frame(USER_BASE, cause_of(13));
	do_tr(&regs);
	expect_one_signal(SIGSEGV);
}

// Codes 515 and 516 make an extra offer with an event of their own before the ordinary trap offer.
// A stop there ends the handling with no signal and no second offer, which is how a debugger
// claims the break.
KTEST(arch_traps, debug_breaks_are_offered_and_a_stop_ends_them)
{
	static const struct {
		u32 code;
		int event;
		const char *str;
	} cases[] = { { 515, DIE_BREAK, "debug" }, { 516, DIE_SSTEPBP, "single_step" } };
	for (const auto &c : cases) {
		user_space us;
		user_word(USER_BASE) = brk(c.code);
		us.die.answer = NOTIFY_STOP;
		ptregs regs = user_frame(USER_BASE, cause_of(9));
		do_bp(&regs);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
		KT_ASSERT_EQ(us.die.nr, 1);
		KT_EXPECT_EQ(us.die.offers[0].val, c.event);
		KT_EXPECT_STREQ(us.die.offers[0].str, c.str);
		// The break code travels in err, so a listener can tell which break it was without reading
		// user memory.
		KT_EXPECT_EQ(us.die.offers[0].err, (long)c.code);
		/* Not stopped: on to the trap offer and SIGTRAP. */
		us.die.answer = NOTIFY_DONE;
		// Emptied so that the count of 2 below covers the second run alone: the debug event, then
		// the trap offer. The frame can be used again because the first run left EPC in place.
		us.die.nr = 0;
		do_bp(&regs);
		KT_EXPECT_EQ(us.die.nr, 2);
		expect_one_signal(SIGTRAP);
	}
}

// The handler is called as if the condition had already held, so the registers named in the
// instruction don't matter; what counts is the code field. Codes 6 and 7 mean the same here as for
// break.
KTEST(arch_traps, trap_instructions)
{
	static const struct {
		u32 insn;
		int sig, code;
	} cases[] = {
		{ teq(4, 5, 6), SIGFPE, FPE_INTOVF },
		{ teq(4, 5, 7), SIGFPE, FPE_INTDIV },
		{ teq(4, 5, 12), SIGTRAP, -1 },
		{ teq(4, 5, 0), SIGTRAP, -1 },
		{ teqi(4, 6), SIGTRAP, -1 }, /* immediate forms carry no code */
		{ teqi(4, 7), SIGTRAP, -1 },
	};
	for (const auto &c : cases) {
		user_space us;
		user_word(USER_BASE) = c.insn;
		ptregs regs = user_frame(USER_BASE, cause_of(13));
		do_tr(&regs);
		expect_one_signal(c.sig, c.code, USER_BASE);
		KT_ASSERT_EQ(us.die.nr, 1);
		KT_EXPECT_STREQ(us.die.offers[0].str, "Trap");
	}
}

// Three handlers share one recorder, so offers[0], [1] and [2] are the break, the reserved
// instruction and the FP exception in call order. With the chain answering stop, none of them may
// signal or move EPC.
KTEST(arch_traps, a_die_chain_stop_ends_the_handling)
{
	user_space us;
	user_word(USER_BASE) = brk(7);
	us.die.answer = NOTIFY_STOP;
	ptregs regs = user_frame(USER_BASE, cause_of(9));
	do_bp(&regs);
	regs = user_frame(USER_BASE, cause_of(10));
	do_ri(&regs);
	do_fpe(&regs, FPU_CSR_DIV_X);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);
	KT_ASSERT_EQ(us.die.nr, 3);
	KT_EXPECT_EQ(us.die.offers[1].val, (int)DIE_RI);
	KT_EXPECT_STREQ(us.die.offers[1].str, "RI Fault");
	KT_EXPECT_EQ(us.die.offers[1].sig, SIGILL);
	KT_EXPECT_EQ(us.die.offers[2].val, (int)DIE_FP);
	KT_EXPECT_STREQ(us.die.offers[2].str, "FP exception");
}

// Each emulated RDHWR must fill the target register and step EPC over the instruction. Hardware
// register 0 gives the CPU number, 1 the cache line step, 3 the counter's resolution and 29 the
// thread pointer.
KTEST(arch_traps, rdhwr_emulation)
{
	cpuinfo_mips saved = cpu_data[0];
	// Different sizes for the two caches make the answer for register 1 telling: it has to be 16,
	// the smaller of 16 and 32.
	cpu_data[0].dcache.linesz = 16;
	cpu_data[0].icache.linesz = 32;
	current_thread_info()->tp_value = 0x2aab3000;
	static const struct {
		unsigned rd;
		u32 want;
	} cases[] = { { 0, 0 }, { 1, 16 }, { 3, 2 }, { 29, 0x2aab3000 } };
	for (const auto &c : cases) {
		user_space us;
		user_word(USER_BASE) = rdhwr(2, c.rd);
		ptregs regs = user_frame(USER_BASE, cause_of(10));
		// A value none of the cases wants, so that a handler which never writes the register fails
		// even for hardware register 0, where the right answer is 0.
		regs.regs[2] = 0xdeadbeef;
		do_ri(&regs);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
		KT_EXPECT_EQ(regs.regs[2], c.want);
		KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 4);
	}

	/* The cycle counter; and resolution 1 on the 20Kc/25Kf family. */
	user_space us;
	user_word(USER_BASE) = rdhwr(3, 2);
	ptregs regs = user_frame(USER_BASE, cause_of(10));
	u32 before = read_c0_count();
	do_ri(&regs);
	u32 after = read_c0_count();
	// Unsigned differences keep this right when the counter wraps: before 0xfffffff0, read 0x10
	// and after 0x20 give 0x20 <= 0x30.
	KT_EXPECT_LE(regs.regs[3] - before, after - before);
	cpu_data[0].cputype = CPU_25KF;
	user_word(USER_BASE) = rdhwr(3, 3);
	regs = user_frame(USER_BASE, cause_of(10));
	do_ri(&regs);
	KT_EXPECT_EQ(regs.regs[3], 1u);
	// Undoes the line sizes and the processor type in one go, as the whole record was copied at
	// the start.
	cpu_data[0] = saved;
}

// A hardware register outside the emulated set is refused whole: EPC stays at the instruction,
// although the handler steps it forward for those it emulates, and the target register keeps its
// value.
KTEST(arch_traps, rdhwr_of_other_registers_is_sigill_at_the_instruction)
{
	user_space us;
	user_word(USER_BASE) = rdhwr(3, 5);
	ptregs regs = user_frame(USER_BASE, cause_of(10));
	regs.regs[3] = 0x1234;
	do_ri(&regs);
	expect_one_signal(SIGILL);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);
	KT_EXPECT_EQ(regs.regs[3], 0x1234u);
}

// tp_value is non-zero so that a write to slot 0 would show. The slot must stay 0 as on the real
// register, since the kernel uses it as a marker for system call restart.
KTEST(arch_traps, rdhwr_to_register_zero_keeps_the_restart_marker)
{
	user_space us;
	current_thread_info()->tp_value = 0x77;
	user_word(USER_BASE) = rdhwr(0, 29);
	ptregs regs = user_frame(USER_BASE, cause_of(10));
	do_ri(&regs);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_EQ(regs.regs[0], 0u);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 4);
}

// The second word has 0x10 in bits 6-10, 0x10 << 6 = 0x400, which shows that the kind of SYNC
// makes no difference to the match.
KTEST(arch_traps, sync_is_skipped_silently)
{
	static const u32 syncs[] = { SYNC, 0x0000040f /* stype 0x10 */ };
	for (u32 insn : syncs) {
		user_space us;
		user_word(USER_BASE) = insn;
		ptregs regs = user_frame(USER_BASE, cause_of(10));
		do_ri(&regs);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
		KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 4);
	}
}

// After emulating the slot the handler can't simply add 4 to EPC; it has to work out where the
// branch leads. The slot's own effect must appear as well, hence the check of $3.
KTEST(arch_traps, emulated_instruction_in_a_delay_slot_continues_at_the_branch_outcome)
{
	current_thread_info()->tp_value = 0x5555;
	static const struct {
		u32 branch;
		unsigned long want_epc;
	} cases[] = {
		{ beq(4, 5, 3), USER_BASE + 16 }, /* taken: EPC + 4 + 3 * 4 */
		{ bne(4, 5, 3), USER_BASE + 8 },  /* not taken */
		{ beq(4, 5, -1), USER_BASE },     /* taken backwards */
	};
	for (const auto &c : cases) {
		user_space us;
		user_word(USER_BASE) = c.branch;
		user_word(USER_BASE + 4) = rdhwr(3, 29);
		ptregs regs = user_frame(USER_BASE, cause_of(10, true));
		// Equal values make beq taken and bne fall through, so one setting serves all three cases.
		regs.regs[4] = regs.regs[5] = 42;
		do_ri(&regs);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
		KT_EXPECT_EQ(regs.cp0_epc, c.want_epc);
		KT_EXPECT_EQ(regs.regs[3], 0x5555u);
	}
}

// Both registers are 0, so the branch would be taken to USER_BASE + 16. If the slot's instruction
// is then refused, EPC has to be back at the branch; left at the target, the signal would point at
// code that did not trap.
KTEST(arch_traps, reserved_instruction_in_a_delay_slot_signals_at_the_branch)
{
	user_space us;
	user_word(USER_BASE) = beq(4, 5, 3);
	user_word(USER_BASE + 4) = 0x7c00003a; /* SPECIAL3, no such function */
	ptregs regs = user_frame(USER_BASE, cause_of(10, true));
	do_ri(&regs);
	expect_one_signal(SIGILL);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);

	/* An unreadable branch: the branch evaluation's SIGSEGV, and no more. */
	user_space none(USER_BASE);
	ktsig::reset();
	// The unreadable word is now the branch itself. Exactly one signal may be queued, so do_ri
	// must not add a SIGILL of its own after the branch evaluation has failed.
	regs = user_frame(USER_BASE, cause_of(10, true));
	do_ri(&regs);
	expect_one_signal(SIGSEGV);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);
}

namespace {

/* LL/SC emulation runs only on processors without them. */
struct no_llsc {
	// Member initialisers run before the constructor's body, so this holds the options from before
	// the flag is cleared.
	u32 options = cpu_data[0].options;
	no_llsc() { cpu_data[0].options &= ~MIPS_CPU_LLSC; }
	~no_llsc()
	{
		cpu_data[0].options = options;
		// The reservation is global state. One test leaves ll_task pointing at a stand-alone char,
		// so it is dropped here before anything else can take it for a task.
		ll_bit = 0;
		ll_task = nullptr;
	}
};

/* Runs one instruction at USER_BASE through do_ri with r4 = base. */
ptregs run_ri(u32 insn, unsigned long base, u32 r2 = 0)
{
	// Needs a live user_space and overwrites the word at USER_BASE, so data belongs at USER_DATA.
	// $2 is the value to store for SC and the target for LL; the frame is returned for the caller
	// to inspect.
	user_word(USER_BASE) = insn;
	ptregs regs = user_frame(USER_BASE, cause_of(10));
	regs.regs[4] = base;
	regs.regs[2] = r2;
	do_ri(&regs);
	return regs;
}

} // namespace

// The SC depends on the reservation the LL leaves in ll_bit and ll_task, so nothing may come
// between them. For SC, $2 goes in as the value 0xbeef and comes back as 1 for success.
KTEST(arch_traps, ll_sc_emulation)
{
	no_llsc cpu;
	user_space us;
	user_word(USER_DATA + 4) = 0xcafe;

	ptregs regs = run_ri(ll(2, 4, 4), USER_DATA);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_EQ(regs.regs[2], 0xcafeu);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 4);
	KT_EXPECT_EQ(ll_bit, 1u);
	KT_EXPECT_EQ(ll_task, get_current());

	regs = run_ri(sc(2, 4, 4), USER_DATA, 0xbeef);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_EQ(regs.regs[2], 1u);
	KT_EXPECT_EQ(user_word(USER_DATA + 4), 0xbeefu);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 4);
}

KTEST(arch_traps, sc_after_another_tasks_ll_fails_without_storing)
{
	no_llsc cpu;
	user_space us;
	// Serves just as an address that differs from the current task.
	static char other_task;
	user_word(USER_DATA) = 0x1111;

	// The reservation is valid but belongs to someone else, so the SC has to fail on the owner and
	// not on the bit. Failing is a normal result: $2 becomes 0 and EPC still moves on.
	ll_bit = 1;
	ll_task = reinterpret_cast<task_struct *>(&other_task);
	ptregs regs = run_ri(sc(2, 4, 0), USER_DATA, 0x2222);
	KT_EXPECT_EQ(regs.regs[2], 0u);
	KT_EXPECT_EQ(user_word(USER_DATA), 0x1111u);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 4);

	/* This task's LL over the other's reservation takes it, but invalid; a second LL makes it valid. */
	ll_task = reinterpret_cast<task_struct *>(&other_task);
	run_ri(ll(2, 4, 0), USER_DATA);
	KT_EXPECT_EQ(ll_bit, 0u);
	KT_EXPECT_EQ(ll_task, get_current());
	regs = run_ri(sc(2, 4, 0), USER_DATA, 0x3333);
	KT_EXPECT_EQ(regs.regs[2], 0u);
	KT_EXPECT_EQ(user_word(USER_DATA), 0x1111u);
	// This task now owns the reservation, so the same LL that left the bit at 0 a moment ago sets
	// it to 1. A program looping on LL/SC therefore gets through on its next round.
	run_ri(ll(2, 4, 0), USER_DATA);
	KT_EXPECT_EQ(ll_bit, 1u);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
}

// Covers misaligned addresses, the first word past the window and a kernel address. Whatever the
// cause, the instruction has no effect: $2 keeps 0x5a5a and EPC stays put.
KTEST(arch_traps, ll_sc_faults)
{
	no_llsc cpu;
	static const struct {
		u32 insn;
		unsigned long base;
		int sig;
	} cases[] = {
		{ ll(2, 4, 2), USER_DATA, SIGBUS },
		{ sc(2, 4, 1), USER_DATA, SIGBUS },
		{ ll(2, 4, 0), USER_BASE + 256, SIGSEGV }, /* beyond the window */
		{ sc(2, 4, 0), USER_BASE + 256, SIGSEGV },
		{ ll(2, 4, 0), 0x80001000, SIGSEGV },      /* kernel memory: outside the user range */
	};
	for (const auto &c : cases) {
		user_space us;
		// Without a reservation of its own an SC fails quietly with 0 and steps on, so the store
		// beyond the window would never be tried and no fault seen.
		ll_bit = 1;
		ll_task = get_current();
		ptregs regs = run_ri(c.insn, c.base, 0x5a5a);
		expect_one_signal(c.sig);
		KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);
		KT_EXPECT_EQ(regs.regs[2], 0x5a5au);
	}
}

// An LL is a user instruction, so the check of its address must not follow the current limit,
// which at this moment would admit kernel memory. $2 staying 0 shows that the word was not handed
// out.
KTEST(arch_traps, ll_of_kernel_memory_faults_even_under_the_kernel_limit)
{
	no_llsc cpu;
	user_space us;
	// Set after user_space has saved the old limit, so its destructor undoes this as well.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	static u32 secret = 0x5ec7e7;
	ptregs regs = run_ri(ll(2, 4, 0), (unsigned long)&secret);
	expect_one_signal(SIGSEGV);
	KT_EXPECT_EQ(regs.regs[2], 0u);
}

// With LL/SC in hardware a trapping LL can't be one the kernel should emulate, so it is treated as
// any other reserved instruction.
KTEST(arch_traps, ll_is_reserved_when_the_processor_has_llsc)
{
	user_space us;
	u32 options = cpu_data[0].options;
	cpu_data[0].options |= MIPS_CPU_LLSC;
	ptregs regs = run_ri(ll(2, 4, 0), USER_DATA);
	cpu_data[0].options = options;
	expect_one_signal(SIGILL);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);
}

// do_fpe takes the FP status word as an argument and reports one cause when several are set, in
// the order invalid, division, overflow, underflow, inexact. The cases pair a cause with
// lower-ranking ones to pin that order; with none set the code falls back to __SI_FAULT.
KTEST(arch_traps, overflow_and_fp_exceptions)
{
	{
		user_space us;
		ptregs regs = user_frame(USER_BASE, cause_of(12));
		do_ov(&regs);
		expect_one_signal(SIGFPE, FPE_INTOVF, USER_BASE);
	}
	static const struct {
		u32 fcr31;
		int code;
	} cases[] = {
		{ FPU_CSR_INV_X | FPU_CSR_DIV_X | FPU_CSR_INE_X, FPE_FLTINV },
		{ FPU_CSR_DIV_X | FPU_CSR_OVF_X, FPE_FLTDIV },
		{ FPU_CSR_OVF_X | FPU_CSR_UDF_X, FPE_FLTOVF },
		{ FPU_CSR_UDF_X | FPU_CSR_INE_X, FPE_FLTUND },
		{ FPU_CSR_INE_X, FPE_FLTRES },
		{ 0, __SI_FAULT },
	};
	for (const auto &c : cases) {
		user_space us;
		ptregs regs = user_frame(USER_BASE, cause_of(15));
		// The low two bits are the rounding mode; they must not change the code.
		do_fpe(&regs, c.fcr31 | 0x3);
		expect_one_signal(SIGFPE, c.code, USER_BASE);
	}
}

// The state must make a full round: from the live FPU to the context, through the emulator and
// back. The cause bits have to go on the way, because loading a status word with a cause and its
// enable both set would raise the exception again at once.
KTEST(arch_traps, unimplemented_fp_operation_goes_to_the_emulator)
{
	user_space us;
	mips_fpu_struct *ctx = current_fpu_context();
	ctx->fcr31 = FPU_CSR_ALL_X | 0x00800f83; /* causes, condition 0, enables, flags, rounding */
	// The context is loaded into the FPU and the task marked as owner, so do_fpe finds the current
	// values in the registers and must save them before emulating.
	fpu_restore_regs(ctx); /* the owner's state is in the live FPU */
	set_bit(TIF_USEDFPU, &current_thread_info()->flags);
	ptregs regs = user_frame(USER_BASE, cause_of(15));
	regs.cp0_status |= ST0_CU1;
	do_fpe(&regs, FPU_CSR_UNI_X);
	KT_EXPECT_EQ(ctx->fcr31, 0x00800f83u);
	/* The FPU is taken back after the emulation. */
	KT_EXPECT_TRUE(test_bit(TIF_USEDFPU, &current_thread_info()->flags));
	KT_EXPECT_TRUE(regs.cp0_status & ST0_CU1);
	/* The emulator stepped over the word at EPC, a NOP. */
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 4);
	// Ownership is per-thread state that outlives the test; left set, later tests would start with
	// a task that seems to hold the FPU.
	clear_bit(TIF_USEDFPU, &current_thread_info()->flags);
}

// The user window covers just the code at USER_BASE, so each load below faults. Which code the
// signal carries then depends on the address space: an address inside the mapping gives
// SEGV_ACCERR, one outside it SEGV_MAPERR.
KTEST(arch_traps, emulator_faults_become_signals_with_their_codes)
{
	/* One mapping, [0x00500000, 0x00600000); find_vma also returns it for addresses below it. */
	static vm_area_struct vma = {};
	static mm_struct mm = {};
	init_rwsem(&mm.mmap_sem);
	vma.vm_start = 0x00500000;
	vma.vm_end = 0x00600000;
	insert_vm_struct(&mm, &vma);
	mm_struct *saved_mm = get_current()->mm;
	get_current()->mm = &mm;
	// The base register field holds 8, which is t0; the loop therefore puts the address in
	// regs[8].
	constexpr u32 LWC1_F0_T0 = 0xc5000000;	   /* lwc1 $f0, 0(t0) */
	constexpr u32 CTC1_T0_31 = 0x44c8f800;	   /* ctc1 t0, $31 */
	constexpr u32 MOV_S_F0_F2 = 0x46001006;	   /* mov.s $f0, $f2 */
	// 0x00600000 is vm_end, which is exclusive, so it counts as unmapped. The four bytes at
	// 0x7ffffffe would end at 0x80000002, beyond the user range, and give SIGBUS instead.
	// 0x00010800 sets bit 16, a cause, with its enable, bit 11.
	static const struct {
		u32 insn, t0;
		int sig;
		unsigned long addr;
		int code; /* -1: sent plainly */
	} cases[] = {
		{ LWC1_F0_T0, 0x00500010, SIGSEGV, 0x00500010, SEGV_ACCERR },
		{ LWC1_F0_T0, 0x00300000, SIGSEGV, 0x00300000, SEGV_MAPERR }, /* in the hole below the mapping */
		{ LWC1_F0_T0, 0x00600000, SIGSEGV, 0x00600000, SEGV_MAPERR },
		{ LWC1_F0_T0, 0x7ffffffe, SIGBUS, 0x7ffffffe, BUS_ADRERR },
		{ CTC1_T0_31, 0x00010800, SIGFPE, 0, -1 }, /* cause V with enable V */
	};
	for (const auto &c : cases) {
		user_space us;
		user_word(USER_BASE) = c.insn;
		ptregs regs = user_frame(USER_BASE, cause_of(15));
		regs.regs[8] = c.t0;
		do_fpe(&regs, FPU_CSR_UNI_X);
		expect_one_signal(c.sig, c.code, c.addr);
		KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);
	}
	/* Nothing to report: no signal. */
	user_space us;
	user_word(USER_BASE) = MOV_S_F0_F2;
	ptregs regs = user_frame(USER_BASE, cause_of(15));
	do_fpe(&regs, FPU_CSR_UNI_X);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 4);

	// The ctc1 case writes a cause with its enable into the context, so the word is cleared before
	// later tests load or read it.
	current_fpu_context()->fcr31 = 0;
	get_current()->mm = saved_mm;
	clear_bit(TIF_USEDFPU, &current_thread_info()->flags);
	// Goes together with clearing TIF_USEDFPU: flag and status bit must agree on whether the task
	// has the FPU.
	write_c0_status(read_c0_status() & ~ST0_CU1);
}

// BadVAddr is set to a misaligned user address, yet the signal is sent plainly and doesn't carry
// it. EPC stays at the access.
KTEST(arch_traps, address_errors_from_user_mode_are_sigbus)
{
	/* A task without TIF_FIXADE: a plain SIGBUS (SI_KERNEL, no address record). */
	user_space us;
	clear_bit(TIF_FIXADE, &current_thread_info()->flags);
	ptregs regs = user_frame(USER_BASE, cause_of(4));
	regs.cp0_badvaddr = USER_DATA + 1;
	do_ade(&regs);
	expect_one_signal(SIGBUS);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);
}

// The unit number in the cause picks the path: 0, 1 and 3 are tried here, with and without the FPU
// option. The steps build on each other, in the word left at USER_BASE and in whether the task has
// used the FPU.
KTEST(arch_traps, coprocessor_unusable)
{
	user_space us;
	u32 options = cpu_data[0].options;

	/* CP0 instruction in user mode: the RDHWR emulation, but no SYNC. */
	user_word(USER_BASE) = rdhwr(2, 3);
	ptregs regs = user_frame(USER_BASE, cause_of(11));
	do_cpu(&regs);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_EQ(regs.regs[2], 2u);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 4);
	// do_ri skips this same word; coming through the coprocessor exception it is refused.
	user_word(USER_BASE) = SYNC;
	regs = user_frame(USER_BASE, cause_of(11));
	do_cpu(&regs);
	expect_one_signal(SIGILL);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);

	/* COP1X with an FPU is SIGILL. */
	ktsig::reset();
	cpu_data[0].options |= MIPS_CPU_FPU;
	regs = user_frame(USER_BASE, cause_of(11) | 3u << CAUSEB_CE);
	do_cpu(&regs);
	expect_one_signal(SIGILL);

	/* First FP instruction without an FPU: the emulator's context is reset, and the emulator runs. */
	ktsig::reset();
	cpu_data[0].options &= ~MIPS_CPU_FPU;
	// The context is reset only on a task's first FP use, so the step means something just while
	// the task has none behind it.
	KT_ASSERT_FALSE(used_math());
	// Both values differ from what a reset leaves, so the checks below prove that it took place.
	current_fpu_context()->fcr31 = 0x3;
	current_fpu_context()->fpr[5] = 0;
	regs = user_frame(USER_BASE, cause_of(11) | 1u << CAUSEB_CE);
	do_cpu(&regs);
	KT_EXPECT_TRUE(used_math());
	KT_EXPECT_EQ(current_fpu_context()->fcr31, 0u);
	// A NaN both as one double and as two singles, so arithmetic on a register never loaded yields
	// NaN and not a plausible number.
	KT_EXPECT_EQ(current_fpu_context()->fpr[5], 0x7ff800007ff80000ull);
	KT_EXPECT_FALSE(regs.cp0_status & ST0_CU1);
	// USER_BASE still holds the SYNC from above, which is no FP instruction, so the emulator
	// rejects it. The signal is thus proof that the emulator ran.
	expect_one_signal(SIGILL);

	/* With an FPU and a used context: the task takes the FPU, nothing is emulated. */
	ktsig::reset();
	// Relies on the step before having marked the context as used. The same SYNC is at EPC but no
	// signal comes, and EPC is unchanged: the instruction is meant to be retried on the real FPU.
	cpu_data[0].options |= MIPS_CPU_FPU;
	clear_bit(TIF_USEDFPU, &current_thread_info()->flags);
	regs = user_frame(USER_BASE, cause_of(11) | 1u << CAUSEB_CE);
	do_cpu(&regs);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_TRUE(regs.cp0_status & ST0_CU1);
	KT_EXPECT_TRUE(read_c0_status() & ST0_CU1);
	KT_EXPECT_TRUE(test_bit(TIF_USEDFPU, &current_thread_info()->flags));
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE);

	clear_bit(TIF_USEDFPU, &current_thread_info()->flags);
	write_c0_status(read_c0_status() & ~ST0_CU1);
	cpu_data[0].options = options;
}

namespace {

// Starts at a value other than 0, so that the 0 expected later can't be mistaken for a hook that
// never ran.
constinit unsigned long cu2_action = ~0ul;
constinit void *cu2_data;

int record_cu2(notifier_block *, unsigned long action, void *data)
{
	cu2_action = action;
	cu2_data = data;
	// Stopping the chain keeps the default block from running and sending its SIGILL.
	return NOTIFY_STOP;
}

} // namespace

KTEST(arch_traps, coprocessor_2_goes_to_its_chain)
{
	user_space us;
	// The highest priority puts this block ahead of the default one. It stays linked when the test
	// ends, so it needs static storage.
	static notifier_block nb = { record_cu2, nullptr, 0x7fffffff };
	register_cu2_notifier(&nb);
	ptregs regs = user_frame(USER_BASE, cause_of(11) | 2u << CAUSEB_CE);
	do_cpu(&regs);
	KT_EXPECT_EQ(cu2_action, 0ul);
	KT_EXPECT_EQ(cu2_data, (void *)&regs);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);

	/* The default block: SIGILL to a user program, for any action. */
	siginfo info;
	// Called directly, because the recording block now stops the chain before it gets here.
	KT_EXPECT_EQ(default_cu2_call(nullptr, 0, &regs), NOTIFY_OK);
	KT_EXPECT_EQ(ktsig::take(&info), SIGILL);
	KT_EXPECT_EQ(default_cu2_call(nullptr, 3, &regs), NOTIFY_OK);
	KT_EXPECT_EQ(ktsig::take(&info), SIGILL);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
}

/* A module adds its blocks to the die chain and the coprocessor-2 chain by the kernel's exports. */
KTEST(arch_traps, trap_chains_are_exported_to_modules)
{
	static const offered_symbol exports[] = {
		OFFERED(register_die_notifier), OFFERED(unregister_die_notifier), OFFERED(register_cu2_notifier),
		OFFERED(cu2_notifier_call_chain)
	};
	KT_EXPECT_STREQ(not_exported(exports, ARRAY_SIZE(exports)), "");
}

// Each of these gives a user program a SIGILL. The DSP case needs the DSP flag cleared, as with it
// set the same handler panics.
KTEST(arch_traps, mdmx_dsp_and_thread_exceptions)
{
	user_space us;
	ptregs regs = user_frame(USER_BASE, cause_of(22));
	do_mdmx(&regs);
	expect_one_signal(SIGILL);

	ktsig::reset();
	u32 ases = cpu_data[0].ases;
	cpu_data[0].ases &= ~MIPS_ASE_DSP;
	regs = user_frame(USER_BASE, cause_of(26));
	do_dsp(&regs);
	cpu_data[0].ases = ases;
	expect_one_signal(SIGILL);

	int level = console_loglevel;
	console_loglevel = 15; /* the subcodes are debug messages */
	static const struct {
		u32 subcode;
		const char *text;
	} cases[] = {
		{ 0, "Thread Underflow\n" },
		{ 1, "Thread Overflow\n" },
		{ 2, "Invalid YIELD Qualifier\n" },
		{ 3, "Gating Storage Exception\n" },
		{ 4, "YIELD Scheduler Exception\n" },
		{ 5, "Gating Storage Scheduler Exception\n" },
		{ 6, "*** UNKNOWN THREAD EXCEPTION 6 ***\n" },
	};
	for (const auto &c : cases) {
		ktsig::reset();
		// The subcode is kept from bit 16 upwards, so 6 is poked as 0x00068000; the bit below the
		// field must not leak into the number printed.
		sim::cp0_poke(1, 1, c.subcode << 16 | 0x8000);
		size_t mark = log_mark();
		regs = user_frame(USER_BASE, cause_of(25));
		do_mt(&regs);
		KT_EXPECT_STREQ(console_since(mark), c.text);
		expect_one_signal(SIGILL);
	}
	console_loglevel = level;
	// The kernel-mode MT case further down reads this register too, and a 0 makes its only
	// possible debug line "Thread Underflow".
	sim::cp0_poke(1, 1, 0);
}

// TIF_LOAD_WATCH tells whether the watch registers belong to the current thread. If not, the hit
// is stale and the registers are cleared silently; if so, the thread gets SIGTRAP and its
// registers are kept. The pending bit in the cause goes in both cases.
KTEST(arch_traps, watch_exception)
{
	user_space us;
	u32 status = read_c0_status();
	int pairs = cpu_data[0].watch_reg_count;
	// Two pairs, so that register 1 is among those the handler looks after.
	cpu_data[0].watch_reg_count = 2;

	/* Left by another thread: cleared, no signal, interrupts on again. */
	write_c0_watchlo(1, 0x00401000 | 2);
	write_c0_cause(read_c0_cause() | CAUSEF_WP);
	// Interrupts are switched off first so that the handler's turning them on again can be seen.
	write_c0_status(status & ~ST0_IE);
	ptregs regs = user_frame(USER_BASE, cause_of(23));
	do_watch(&regs);
	KT_EXPECT_EQ(read_c0_watchlo(1), 0u);
	KT_EXPECT_EQ(read_c0_cause() & CAUSEF_WP, 0u);
	KT_EXPECT_TRUE(read_c0_status() & ST0_IE);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);

	/* The thread's own watch: SIGTRAP, the registers kept. */
	write_c0_watchlo(1, 0x00401000 | 2);
	write_c0_cause(read_c0_cause() | CAUSEF_WP);
	set_bit(TIF_LOAD_WATCH, &current_thread_info()->flags);
	do_watch(&regs);
	clear_bit(TIF_LOAD_WATCH, &current_thread_info()->flags);
	KT_EXPECT_NE(read_c0_watchlo(1), 0u);
	KT_EXPECT_EQ(read_c0_cause() & CAUSEF_WP, 0u);
	expect_one_signal(SIGTRAP);

	write_c0_watchlo(1, 0);
	cpu_data[0].watch_reg_count = pairs;
	write_c0_status(status);
}

namespace {

// -1 is neither answer the handler can pass for is_fixup, so a 0 found later shows that the hook
// was called.
constinit int be_answer, be_is_fixup = -1;
int be_hook(ptregs *, int is_fixup)
{
	be_is_fixup = is_fixup;
	return be_answer;
}

} // namespace

// The exception code chooses between the instruction and data wording, and ra is taken from $31 of
// the frame. The report comes before the signal, and the die chain is offered the error in between
// or around it as an oops.
KTEST(arch_traps, bus_errors_from_user_mode)
{
	static const struct {
		unsigned code;
		const char *line;
	} cases[] = {
		{ 6, "Instruction bus error, epc == 00400000, ra == 0040abcd\n" },
		{ 7, "Data bus error, epc == 00400000, ra == 0040abcd\n" },
	};
	for (const auto &c : cases) {
		user_space us;
		ptregs regs = user_frame(USER_BASE, cause_of(c.code));
		regs.regs[31] = 0x0040abcd;
		size_t mark = log_mark();
		do_be(&regs);
		KT_EXPECT_STREQ(console_since(mark), c.line);
		expect_one_signal(SIGBUS);
		KT_ASSERT_EQ(us.die.nr, 1);
		KT_EXPECT_EQ(us.die.offers[0].val, (int)DIE_OOPS);
		KT_EXPECT_STREQ(us.die.offers[0].str, "bus error");
		KT_EXPECT_EQ(us.die.offers[0].sig, SIGBUS);
	}

	/* The board's hook may discard the error. */
	user_space us;
	board_be_handler = be_hook;
	// With this answer the handler must leave no trace at all, neither a console line nor a
	// signal.
	be_answer = MIPS_BE_DISCARD;
	ptregs regs = user_frame(USER_BASE, cause_of(7));
	size_t mark = log_mark();
	do_be(&regs);
	board_be_handler = nullptr;
	KT_EXPECT_EQ(be_is_fixup, 0);
	KT_EXPECT_STREQ(console_since(mark), "");
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
}

// Taken branches go to EPC + 4 + 4 * offset: offset 2 gives EPC + 12, offset -4 gives EPC - 12.
// Branches not taken continue past the slot at EPC + 8. For j the 26-bit index is shifted by two,
// 0x0123456 giving 0x0048d158. Linking branches store EPC + 8 whether taken or not, and a word
// that isn't a branch leaves EPC alone with a return of 0.
KTEST(arch_traps, compute_return_epc)
{
	// Set well into the window so that targets before and after it are user addresses too.
	constexpr unsigned long EPC = USER_BASE + 0x40;
	static const struct {
		u32 insn;
		u32 r4, r5, fcr31;
		unsigned long want_epc;
		unsigned link; /* register that must hold EPC + 8, 0 for none */
	} cases[] = {
		{ 4u << 21 | 0x08, 0x00412340, 0, 0, 0x00412340, 0 },               /* jr $4 */
		{ 4u << 21 | 31u << 11 | 0x09, 0x00412340, 0, 0, 0x00412340, 31 },  /* jalr $31, $4 */
		{ 4u << 21 | 4u << 11 | 0x09, 0x00412340, 0, 0, 0x00412340, 4 },    /* jalr $4, $4: the old $4 */
		{ 4u << 21 | 5u << 16 | 2u << 11 | 0x21, 1, 2, 0, EPC, 0 },          /* addu: not a branch */
		{ itype(1, 4, 0x00, 5), (u32)-1, 0, 0, EPC + 24, 0 },               /* bltz taken */
		{ itype(1, 4, 0x00, 5), 0, 0, 0, EPC + 8, 0 },                      /* bltz */
		{ itype(1, 4, 0x03, 5), 0, 0, 0, EPC + 24, 0 },                     /* bgezl taken */
		{ itype(1, 4, 0x10, 5), 1, 0, 0, EPC + 8, 31 },                     /* bltzal not taken links */
		{ itype(1, 4, 0x11, -4), 1, 0, 0, EPC - 12, 31 },                   /* bgezal */
		{ itype(1, 4, 0x13, 5), (u32)-1, 0, 0, EPC + 8, 31 },               /* bgezall not taken */
		{ 2u << 26 | 0x0123456, 0, 0, 0, 0x0048d158, 0 },                   /* j */
		{ 3u << 26 | 0x0123456, 0, 0, 0, 0x0048d158, 31 },                  /* jal */
		{ beq(4, 5, 2), 7, 7, 0, EPC + 12, 0 },
		{ beq(4, 5, 2), 7, 8, 0, EPC + 8, 0 },
		{ itype(0x15, 4, 5, 2), 7, 8, 0, EPC + 12, 0 },                     /* bnel */
		{ itype(6, 4, 0, 2), 0, 0, 0, EPC + 12, 0 },                        /* blez 0 */
		{ itype(7, 4, 0, 2), 0, 0, 0, EPC + 8, 0 },                         /* bgtz 0 */
		{ itype(7, 4, 0, 2), 0x80000000, 0, 0, EPC + 8, 0 },                /* signed */
		{ itype(0x11, 8, 1, 2), 0, 0, FPU_CSR_COND, EPC + 12, 0 },          /* bc1t */
		{ itype(0x11, 8, 0, 2), 0, 0, FPU_CSR_COND, EPC + 8, 0 },           /* bc1f */
		{ itype(0x11, 8, 3 << 2 | 1, 2), 0, 0, 1u << 27, EPC + 12, 0 },     /* bc1t $fcc3 */
		{ itype(0x11, 8, 3 << 2 | 3, 2), 0, 0, FPU_CSR_COND, EPC + 8, 0 },  /* bc1tl $fcc3 */
		{ itype(0x11, 0, 1, 2), 0, 0, FPU_CSR_COND, EPC, 0 },               /* mfc1: not a branch */
	};
	for (const auto &c : cases) {
		user_space us;
		user_word(EPC) = c.insn;
		// bc1 branches read their condition from here. Condition 0 is bit 23 but condition n above
		// it is bit 24 + n, so $fcc3 is bit 27 and FPU_CSR_COND alone must not satisfy it.
		current_fpu_context()->fcr31 = c.fcr31;
		ptregs regs = user_frame(EPC, cause_of(10, true));
		regs.regs[4] = c.r4;
		regs.regs[5] = c.r5;
		// A marker that no link value equals, so a branch that wrongly links is caught.
		regs.regs[31] = 0x1f1f1f1f;
		KT_EXPECT_EQ(__compute_return_epc(&regs), 0);
		KT_EXPECT_EQ(regs.cp0_epc, c.want_epc);
		if (c.link)
			KT_EXPECT_EQ(regs.regs[c.link], EPC + 8);
		else
			KT_EXPECT_EQ(regs.regs[31], 0x1f1f1f1fu);
		KT_EXPECT_EQ(regs.regs[0], 0u);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
	}
	current_fpu_context()->fcr31 = 0;
}

// The jump is taken, but the return address USER_BASE + 8 must be thrown away and not written to
// slot 0.
KTEST(arch_traps, jalr_to_register_zero_keeps_the_restart_marker)
{
	user_space us;
	user_word(USER_BASE) = 4u << 21 | 0x09; /* jalr $0, $4 */
	ptregs regs = user_frame(USER_BASE, 0);
	regs.regs[4] = 0x00420000;
	KT_EXPECT_EQ(__compute_return_epc(&regs), 0);
	KT_EXPECT_EQ(regs.cp0_epc, 0x00420000u);
	KT_EXPECT_EQ(regs.regs[0], 0u);
}

// bposge32 is taken when the position in the DSP control register is at least 32; the values sit
// on either side of that edge and at the top of the range. Taken, offset 3 leads to USER_BASE +
// 16.
KTEST(arch_traps, dsp_branch)
{
	user_space us;
	u32 ases = cpu_data[0].ases;
	user_word(USER_BASE) = itype(1, 0, 0x1c, 3); /* bposge32 */
	cpu_data[0].ases |= MIPS_ASE_DSP;
	static const u32 positions[] = { 31, 32, 63 };
	for (u32 pos : positions) {
		// Bit 14 is outside the position field. Compared unmasked, 0x401f would count as more than
		// 32 and the case for 31 would branch.
		write_dsp_control(0x4000 | pos);
		ptregs regs = user_frame(USER_BASE, 0);
		KT_EXPECT_EQ(__compute_return_epc(&regs), 0);
		KT_EXPECT_EQ(regs.cp0_epc, pos >= 32 ? USER_BASE + 16 : USER_BASE + 8);
	}
	write_dsp_control(0);

	cpu_data[0].ases &= ~MIPS_ASE_DSP;
	ptregs regs = user_frame(USER_BASE, 0);
	size_t mark = log_mark();
	KT_EXPECT_EQ(__compute_return_epc(&regs), -EFAULT);
	KT_EXPECT_STREQ(console_since(mark), "swapper: DSP branch but not DSP ASE - sending SIGBUS.\n");
	expect_one_signal(SIGBUS);
	cpu_data[0].ases = ases;
}

// Two ways to fail, each with its own signal, and in both EPC has to stay as it was. The
// misaligned address lies in the readable part, so its SIGBUS comes from the alignment and not
// from a failed read.
KTEST(arch_traps, compute_return_epc_failures)
{
	user_space us(USER_BASE + 8);
	ptregs regs = user_frame(USER_BASE + 2, 0);
	size_t mark = log_mark();
	KT_EXPECT_EQ(__compute_return_epc(&regs), -EFAULT);
	KT_EXPECT_STREQ(console_since(mark), "swapper: unaligned epc - sending SIGBUS.\n");
	expect_one_signal(SIGBUS);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 2);

	ktsig::reset();
	// USER_BASE + 8 is where the unreadable part begins.
	regs = user_frame(USER_BASE + 8, 0);
	KT_EXPECT_EQ(__compute_return_epc(&regs), -EFAULT);
	expect_one_signal(SIGSEGV);
	KT_EXPECT_EQ(regs.cp0_epc, USER_BASE + 8);
}

namespace {

/* Kernel-mode traps: EPC at kcode[1], a short kernel stack; each ends in die. */
alignas(8192) unsigned long kstack[2048];
// The trap sits at index 1, so the report's dump of the code around EPC has words of this array on
// both sides.
u32 kcode[4];

// One trap to provoke: the handler, the word at EPC, the cause, and the text the oops must open
// with.
struct kernel_trap {
	void (*call)(ptregs *);
	u32 insn;
	u32 cause;
	const char *msg;
};

// Meant to be started by sim::run_until_stop: a handler that dies doesn't come back here, and the
// caller sees STOP_HALT.
void run_kernel_trap(void *arg)
{
	const kernel_trap &t = *static_cast<const kernel_trap *>(arg);
	kcode[1] = t.insn;
	ptregs regs = {};
	regs.cp0_status = KERNEL_STATUS;
	regs.cp0_epc = (unsigned long)&kcode[1];
	regs.cp0_cause = t.cause;
	// The stack pointer is four words below the end of kstack, so a stack dump starts in memory
	// the test owns and is short.
	regs.regs[29] = (unsigned long)&kstack[2044];
	t.call(&regs);
}

} // namespace

// The codes that are signals for a user program are fatal here. Each case must stop the machine,
// print its message with the next oops number, end the task once with SIGSEGV as its exit code and
// queue no signal.
KTEST(arch_traps, kernel_mode_traps_die_with_their_message)
{
	kt_expect_taint(TAINT_DIE);
	static constexpr kernel_trap cases[] = {
		{ do_bp, brk(7), cause_of(9), "Break instruction in kernel code" },
		{ do_bp, brk(6), cause_of(9), "Break instruction in kernel code" },
		{ do_bp, brk(12), cause_of(9), "Kernel bug detected" },
		{ do_bp, brk(514), cause_of(9), "Math emu break/trap" },
		{ do_bp, brk(3), cause_of(9), "Break instruction in kernel code" },
		{ do_tr, teq(0, 0, 7), cause_of(13), "Trap instruction in kernel code" },
		{ do_tr, teqi(0, 0), cause_of(13), "Trap instruction in kernel code" },
		{ do_ri, SYNC, cause_of(10), "Reserved instruction in kernel code" },
		{ do_ov, 0, cause_of(12), "Integer overflow" },
		{ do_cpu, 0, cause_of(11) | 1u << CAUSEB_CE, "do_cpu invoked from kernel context!" },
		{ [](ptregs *r) { do_fpe(r, FPU_CSR_DIV_X); }, 0, cause_of(15), "FP exception in kernel code" },
		{ do_mt, 0, cause_of(25), "MIPS MT Thread exception in kernel" },
		{ do_be, 0, cause_of(7), "Oops" },
		{ do_ade, 0x8d090000 /* lw t1, 0(t0): address 0 faults */, cause_of(4), "Unhandled kernel unaligned access" },
		{ do_ade, 0, cause_of(4), "Unhandled kernel unaligned access or invalid instruction" },
		{ [](ptregs *r) {
			  // A fault address equal to EPC means that the fetch itself was misaligned, which has
			  // its own message; in the other cases BadVAddr stays 0.
			  r->cp0_badvaddr = r->cp0_epc;
			  do_ade(r);
		  },
		  0, cause_of(4), "Kernel unaligned instruction access" },
		{ [](ptregs *r) { default_cu2_call(nullptr, 1, r); }, 0, cause_of(5),
		  "Unhandled kernel unaligned access or invalid instruction" },
	};
	// The counter runs on from earlier oopses, so numbers are relative to it: with 4 before, the
	// first header here ends in [#5].
	int oopses = die_counter;
	for (const auto &c : cases) {
		ktsig::reset();
		int exits = nr_task_exits;
		size_t mark = log_mark();
		// The stop leaves the handler half-way, with the status register as it was then; writing
		// this back lets the next case start clean.
		u32 status = read_c0_status();
		sim::stop_reason why = sim::run_until_stop(run_kernel_trap, (void *)&c);
		write_c0_status(status);
		KT_ASSERT_EQ(why, sim::STOP_HALT);
		char head[96];
		snprintf(head, sizeof(head), "%s[#%d]:\nCpu 0\n", c.msg, ++oopses);
		const char *text = console_since(mark);
		const char *at = strstr(text, head);
		KT_EXPECT_NOT_NULL(at);
		/* Nothing but the bus-error line (or a debug line of the MT handler) comes before the report. */
		if (at && at != text)
			KT_EXPECT_TRUE(starts_with(text, "Data bus error, epc == ") ||
				       starts_with(text, "Thread Underflow\n"));
		KT_EXPECT_EQ(nr_task_exits, exits + 1);
		KT_EXPECT_EQ(last_exit_code, (long)SIGSEGV);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
	}
	KT_EXPECT_EQ(die_counter, oopses);
}

// The hook asks for a fixup, but kcode[1] has no entry in the exception table, which the hook is
// told through is_fixup 0. With nowhere to continue the handler must fall through to the oops.
KTEST(arch_traps, board_hook_asking_for_a_missing_fixup_is_fatal)
{
	kt_expect_taint(TAINT_DIE);
	board_be_handler = be_hook;
	be_answer = MIPS_BE_FIXUP;
	// An earlier test left 0 here, the very value expected below.
	be_is_fixup = -1;
	static const kernel_trap c = { do_be, 0, cause_of(7), "Oops" };
	size_t mark = log_mark();
	u32 status = read_c0_status();
	sim::stop_reason why = sim::run_until_stop(run_kernel_trap, (void *)&c);
	write_c0_status(status);
	board_be_handler = nullptr;
	KT_ASSERT_EQ(why, sim::STOP_HALT);
	KT_EXPECT_EQ(be_is_fixup, 0);
	const char *text = console_since(mark);
	KT_EXPECT_TRUE(starts_with(text, "Data bus error, epc == "));
	KT_EXPECT_NOT_NULL(strstr(text, "\nOops[#"));
}

namespace {

void run_panicking(void *arg) { reinterpret_cast<void (*)()>(arg)(); }

/* Runs fn, which must panic; the panic restarts at once. The console text since the start. */
const char *panic_text(void (*fn)())
{
	int timeout = panic_timeout;
	panic_timeout = -1;
	size_t mark = log_mark();
	// As with the kernel traps, the run is cut off inside the handler, so the status register is
	// put back by hand.
	u32 status = read_c0_status();
	sim::stop_reason why = sim::run_until_stop(run_panicking, (void *)fn);
	write_c0_status(status);
	panic_timeout = timeout;
	KT_EXPECT_NE(why, sim::STOP_NONE);
	return console_since(mark);
}

// At file scope because the functions given to panic_text are plain function pointers, and a
// lambda that captured a local frame would not convert to one.
ptregs fatal_frame;

} // namespace

// These exceptions have no handling to fall back on, so even a user-mode frame ends in a panic.
// The reserved one prints the registers first.
KTEST(arch_traps, unexpected_exceptions_panic)
{
	fatal_frame = user_frame(USER_BASE, cause_of(16));
	const char *text = panic_text([] { do_reserved(&fatal_frame); });
	KT_EXPECT_TRUE(starts_with(text, "Cpu 0\n$ 0   : 00000000"));
	KT_EXPECT_NOT_NULL(strstr(text, "Kernel panic - not syncing: Caught reserved exception 16 - should not happen.\n"));

	// With the DSP flag set the exception should not occur at all, which is why the outcome is a
	// panic here and a SIGILL where the flag is clear.
	u32 ases = cpu_data[0].ases;
	cpu_data[0].ases |= MIPS_ASE_DSP;
	text = panic_text([] { do_dsp(&fatal_frame); });
	cpu_data[0].ases = ases;
	KT_EXPECT_NOT_NULL(strstr(text, "Kernel panic - not syncing: Unexpected DSP exception\n"));
}

// EPC is four words into the window so that the code dump has readable zero words before the
// marked one. ST0_TS in the frame decides between the two wordings, and whether the TLB registers
// are printed.
KTEST(arch_traps, machine_check)
{
	user_space us;
	user_word(USER_BASE + 16) = 0x12345678;
	fatal_frame = user_frame(USER_BASE + 16, cause_of(24));
	const char *text = panic_text([] { do_mcheck(&fatal_frame); });
	KT_EXPECT_TRUE(starts_with(text, "Cpu 0\n"));
	KT_EXPECT_NULL(strstr(text, "Index\t:"));
	KT_EXPECT_NOT_NULL(strstr(text, "\nCode: 00000000  00000000  00000000 <12345678> 00000000 "));
	KT_EXPECT_NOT_NULL(strstr(text, "Kernel panic - not syncing: Caught Machine Check exception - not caused by "
					"multiple matching entries in the TLB.\n"));

	/* TLB shutdown: the TLB registers, then the TLB. */
	write_c0_index(5);
	write_c0_pagemask(0);
	write_c0_entryhi(0x00402000);
	write_c0_entrylo0(0x00001017);
	write_c0_entrylo1(0x0000105f);
	// The values above are distinct so that a register printed under the wrong name would show.
	fatal_frame.cp0_status |= ST0_TS;
	text = panic_text([] { do_mcheck(&fatal_frame); });
	KT_EXPECT_NOT_NULL(strstr(text, "Index\t: 5\nPagemask: 0\nEntryHi : 00402000\nEntryLo0: 00001017\n"
					"EntryLo1: 0000105f\n\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "Kernel panic - not syncing: Caught Machine Check exception - caused by "
					"multiple matching entries in the TLB.\n"));
}

KTEST(arch_traps, cache_error_report)
{
	sim::cp0_poke(CP0_ERROREPC, 0, 0x80012340);
	// From the top, 0xf6 is 1111 0110: data, secondary, ED, ET, then a clear bit that must not be
	// printed, EE, EB and a clear EI. The next two bits are E1 and E0, and what remains below them
	// is the index, 0x1234.
	sim::cp0_poke(CP0_CACHEERR, 0, 0xf6c01234); /* data, secondary, ED ET EE EB E1 E0 */
	sim::cp0_poke(CP0_ERRCTL, 1, 0x00400020);
	sim::cp0_poke(CP0_CACHEERR, 1, 0x00400040);
	const char *text = panic_text([] { cache_parity_error(); });
	KT_EXPECT_TRUE(starts_with(text, "Cache error exception:\n"
					 "cp0_errorepc == 80012340\n"
					 "c0_cacheerr == f6c01234\n"
					 "Decoded c0_cacheerr: secondary cache fault in data reference.\n"
					 "Error bits: ED ET EE EB E1 E0 \n"
					 "IDX: 0x00001234\n"
					 "DErrAddr0: 0x00400020\n"
					 "DErrAddr1: 0x00400040\n"
					 "Kernel panic - not syncing: Can't handle the cache error!\n"));

	// Only bit 24 is set above the index, so both descriptions switch to the other word and a
	// single error name is left.
	sim::cp0_poke(CP0_CACHEERR, 0, 0x01000004); /* primary, instruction, EI */
	text = panic_text([] { cache_parity_error(); });
	KT_EXPECT_NOT_NULL(strstr(text, "Decoded c0_cacheerr: primary cache fault in insn reference.\n"
					"Error bits: EI \nIDX: 0x00000004\nKernel panic"));
	sim::cp0_poke(CP0_CACHEERR, 0, 0);
}

// Looks each option up in the kernel's own table of boot options, so it checks the registration as
// well as the handler. The two parity options clear their flag; the others set theirs.
KTEST(arch_traps, options_set_their_flags)
{
	static const struct {
		const char *name;
		int *flag;
		int want;
	} cases[] = {
		{ "rdhwr_noopt", &rdhwr_noopt, 1 }, { "noulri", &noulri, 1 },
		{ "nol2par", &l2parity, 0 },        { "nol1par", &l1parity, 0 },
		{ "raw_show_trace", &raw_show_trace, 1 },
	};
	for (const auto &c : cases) {
		const boot_option *opt = nullptr;
		for (const boot_option *o = __setup_start; o < __setup_end; o++)
			if (!strcmp(o->text, c.name))
				opt = o;
		KT_ASSERT_NOT_NULL(opt);
		KT_EXPECT_EQ(opt->early, 0);
		// The flag is then turned to the opposite of what is wanted, since several already might
		// have the right value and the handler's effect would not be seen.
		int old = *c.flag;
		*c.flag = !c.want;
		size_t mark = log_mark();
		// These options take no value, so there is no text to pass; 1 tells the parser that the
		// option was handled.
		KT_EXPECT_EQ(opt->handler(nullptr), 1);
		KT_EXPECT_EQ(*c.flag, c.want);
		KT_EXPECT_STREQ(console_since(mark), !strcmp(c.name, "noulri") ? "Disabling ulri\n" : "");
		*c.flag = old;
	}
}
