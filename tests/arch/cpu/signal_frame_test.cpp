/*
 * Signal frames on a user stack (the user-memory model's window): the
 * real-time and classic frames byte for byte, the handler's registers,
 * the restart rules applied on the way, and sigreturn's restore of the
 * interrupted context.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm_types.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/abi.h>
#include <asm/cpu-features.h>
#include <asm/dsp.h>
#include <asm/page.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include "sim/usermem.h"
#include "sim/syscall.h"
#include "tests/ktest/signals.h"

namespace {

constexpr unsigned long STACK = 0x7f000000, STACK_LEN = 0x2000;
constexpr u32 USP = STACK + STACK_LEN - 0x100;
constexpr unsigned long HANDLER = 0x00401000, VDSO = 0x7fff7000;
alignas(4096) u8 ustack[STACK_LEN];

template <typename T> T word_at(unsigned long uaddr, size_t off)
{
	T v;
	memcpy(&v, ustack + (uaddr - STACK) + off, sizeof(v));
	return v;
}

/* A task interrupted in read(5, ...) with ERESTARTSYS, a signal pending, a user stack, its vDSO address. */
struct interrupted {
	ptregs regs = {};
	mm_struct mm = {};
	mm_struct *old_mm;
	rlimit saved = get_current()->signal->rlim[RLIMIT_SIGPENDING];
	interrupted()
	{
		init_rwsem(&mm.mmap_sem);
		usermem_reset();
		memset(ustack, 0xee, sizeof(ustack));
		usermem_map(STACK, ustack, STACK_LEN, ~0ul);
		ktsig::reset();
		get_current()->signal->rlim[RLIMIT_SIGPENDING] = { 64, 64 };
		old_mm = get_current()->mm;
		mm.context.vdso = VDSO;
		get_current()->mm = &mm;
		for (int i = 1; i < 32; i++)
			regs.regs[i] = 0x1000 + i;
		regs.regs[29] = USP;
		regs.regs[0] = 4003;        /* the restart marker: the call's number */
		regs.regs[2] = ERESTARTSYS; /* the interrupted call's code */
		regs.regs[26] = 0x1234;     /* a3 as the program passed it */
		regs.cp0_epc = 0x00400104;  /* past the SYSCALL at 0x00400100 */
		regs.hi = 0xaaaa0001;
		regs.lo = 0xbbbb0002;
		regs.cp0_status = 0x0000ff13;
	}
	~interrupted()
	{
		get_current()->mm = old_mm;
		get_current()->signal->rlim[RLIMIT_SIGPENDING] = saved;
		ktsig::reset();
		usermem_reset();
	}
	void handle(int sig, unsigned int flags, unsigned long mask0 = 0)
	{
		get_current()->sighand->action[sig - 1] = { flags, HANDLER, { { mask0, 0, 0, 0 } } };
	}
};

} // namespace

KTEST(arch_signal_frame, rt_frame_layout_registers_and_restore)
{
	interrupted t;
	if (cpu_has_dsp()) {
		write_dsp_hi<1>(0x11);
		write_dsp_lo<1>(0x12);
		write_dsp_hi<2>(0x21);
		write_dsp_lo<2>(0x22);
		write_dsp_hi<3>(0x31);
		write_dsp_lo<3>(0x32);
		write_dsp_control(0x7f);
	}
	t.handle(SIGUSR1, SA_SIGINFO | SA_RESTART, sigmask(SIGHUP));
	task_struct *me = get_current();
	sigaddset(&me->blocked, SIGRTMIN + 1);
	siginfo sent = {};
	sent.si_signo = SIGUSR1;
	sent.si_code = SI_QUEUE;
	sent.si_pid = 321;
	sent.si_value = 0x5150;
	KT_ASSERT_EQ(do_send_sig_info(SIGUSR1, &sent, me, false), 0);
	do_signal(&t.regs);

	/* The frame: below sp - 32, 784 bytes, 8-aligned. */
	const unsigned long f = (USP - 32 - 784) & ~7ul;
	const ptregs &r = t.regs;
	KT_EXPECT_EQ(r.regs[29], (u32)f);
	KT_EXPECT_EQ(r.regs[4], (u32)SIGUSR1);
	KT_EXPECT_EQ(r.regs[5], (u32)(f + 24));
	KT_EXPECT_EQ(r.regs[6], (u32)(f + 152));
	KT_EXPECT_EQ(r.regs[31], (u32)(VDSO + 8));
	KT_EXPECT_EQ(r.cp0_epc, (u32)HANDLER);
	KT_EXPECT_EQ(r.regs[25], (u32)HANDLER);
	KT_EXPECT_EQ(r.regs[0], 0u); /* the marker is consumed */

	KT_EXPECT_EQ(word_at<int>(f, 24), SIGUSR1);
	KT_EXPECT_EQ(word_at<int>(f, 24 + 4), SI_QUEUE);
	KT_EXPECT_EQ(word_at<int>(f, 24 + 12), 321);
	KT_EXPECT_EQ(word_at<int>(f, 24 + 20), 0x5150);
	KT_EXPECT_EQ(word_at<u32>(f, 152), 0u);           /* uc_flags */
	KT_EXPECT_EQ(word_at<u32>(f, 156), 0u);           /* uc_link */
	KT_EXPECT_EQ(word_at<u32>(f, 160), 0u);           /* no alternate stack */
	KT_EXPECT_EQ(word_at<u32>(f, 164), 0u);
	KT_EXPECT_EQ(word_at<int>(f, 168), SS_DISABLE);
	KT_EXPECT_EQ(word_at<u32>(f, 172), 0xeeeeeeeeu);  /* gaps are left alone */
	const unsigned long sc = f + 176;
	/* SA_RESTART: the context resumes at the SYSCALL again, with the call's number and a3. */
	KT_EXPECT_EQ(word_at<u64>(sc, 8), 0x00400100ull);
	KT_EXPECT_EQ(word_at<u64>(sc, 16), 0ull);
	KT_EXPECT_EQ(word_at<u64>(sc, 16 + 8 * 2), 4003ull);
	KT_EXPECT_EQ(word_at<u64>(sc, 16 + 8 * 7), 0x1234ull);
	KT_EXPECT_EQ(word_at<u64>(sc, 16 + 8 * 8), 0x1008ull);
	KT_EXPECT_EQ(word_at<u64>(sc, 16 + 8 * 31), 0x101full);
	KT_EXPECT_EQ(word_at<u32>(sc, 0), 0xeeeeeeeeu);   /* regmask and status are not written */
	KT_EXPECT_EQ(word_at<u32>(sc, 540), 0u);          /* never used the FPU */
	KT_EXPECT_EQ(word_at<u32>(sc, 272), 0xeeeeeeeeu); /* so no FP state */
	KT_EXPECT_EQ(word_at<u64>(sc, 552), 0xaaaa0001ull);
	KT_EXPECT_EQ(word_at<u64>(sc, 560), 0xbbbb0002ull);
	if (cpu_has_dsp()) {
		KT_EXPECT_EQ(word_at<u32>(sc, 544), 0x3fu);
		const u32 acc[6] = { 0x11, 0x12, 0x21, 0x22, 0x31, 0x32 };
		KT_EXPECT_MEMEQ(ustack + (sc - STACK) + 568, acc, sizeof(acc));
	}
	/* The mask to restore, and the handler's own mask in force. */
	KT_EXPECT_EQ(word_at<u32>(f, 768), 0u);
	KT_EXPECT_EQ(word_at<u32>(f, 768 + 4), 1u); /* signal 33 */
	KT_EXPECT_TRUE(sigismember(&me->blocked, SIGUSR1));
	KT_EXPECT_TRUE(sigismember(&me->blocked, SIGHUP));

	/* The handler changes the saved a0; rt_sigreturn restores everything else as it was. */
	memset(ustack + (sc - STACK) + 16 + 8 * 4, 0x77, 4);
	ptregs back = {};
	back.regs[29] = f;
	do_rt_sigreturn(&back);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_EQ(back.cp0_epc, 0x00400100u);
	KT_EXPECT_EQ(back.regs[2], 4003u);
	KT_EXPECT_EQ(back.regs[4], 0x77777777u);
	KT_EXPECT_EQ(back.regs[7], 0x1234u);
	KT_EXPECT_EQ(back.regs[29], USP);
	KT_EXPECT_EQ(back.regs[31], 0x101fu);
	KT_EXPECT_EQ(back.hi, 0xaaaa0001u);
	KT_EXPECT_EQ(back.lo, 0xbbbb0002u);
	KT_EXPECT_FALSE(sigismember(&me->blocked, SIGUSR1));
	KT_EXPECT_TRUE(sigismember(&me->blocked, SIGRTMIN + 1));
	KT_EXPECT_EQ(current_thread_info()->restart_block.fn, do_no_restart_syscall);
}

KTEST(arch_signal_frame, classic_frame_and_the_restart_rules)
{
	struct { unsigned int flags; u32 epc; u32 v0; } cases[] = {
		{ 0, 0x00400104, EINTR },                 /* no SA_RESTART: the call fails with EINTR */
		{ SA_RESTART, 0x00400100, 4003 },         /* re-run */
		{ SA_RESETHAND | SA_NODEFER, 0x00400104, EINTR },
	};
	for (auto &c : cases) {
		interrupted t;
		t.handle(SIGUSR2, c.flags);
		do_send_sig_info(SIGUSR2, SEND_SIG_PRIV, get_current(), false);
		do_signal(&t.regs);
		const unsigned long f = (USP - 32 - 632) & ~7ul;
		KT_EXPECT_EQ(t.regs.regs[29], (u32)f);
		KT_EXPECT_EQ(t.regs.regs[4], (u32)SIGUSR2);
		KT_EXPECT_EQ(t.regs.regs[5], 0u);
		KT_EXPECT_EQ(t.regs.regs[6], (u32)(f + 24));
		KT_EXPECT_EQ(t.regs.regs[31], (u32)VDSO);
		KT_EXPECT_EQ(word_at<u64>(f, 24 + 8), (u64)c.epc);
		KT_EXPECT_EQ(word_at<u64>(f, 24 + 16 + 8 * 2), (u64)c.v0);
		KT_EXPECT_EQ(word_at<u32>(f, 616), 0u);
		bool resethand = c.flags & SA_RESETHAND;
		KT_EXPECT_EQ(get_current()->sighand->action[SIGUSR2 - 1].sa_handler, resethand ? SIG_DFL : HANDLER);
		KT_EXPECT_EQ(sigismember(&get_current()->blocked, SIGUSR2), !(c.flags & SA_NODEFER));
		ptregs back = {};
		back.regs[29] = f;
		do_sigreturn(&back);
		KT_EXPECT_EQ(back.cp0_epc, c.epc);
		KT_EXPECT_EQ(back.regs[2], c.v0);
		KT_EXPECT_FALSE(sigismember(&get_current()->blocked, SIGUSR2));
	}
}

KTEST(arch_signal_frame, no_handler_and_bad_stacks)
{
	{
		/* Nothing to deliver: the no-handler rules re-run the call; the saved mask comes back. */
		interrupted t;
		task_struct *me = get_current();
		sigaddset(&me->saved_sigmask, SIGHUP);
		set_bit(TIF_RESTORE_SIGMASK, &current_thread_info()->flags);
		do_signal(&t.regs);
		KT_EXPECT_EQ(t.regs.cp0_epc, 0x00400100u);
		KT_EXPECT_EQ(t.regs.regs[2], 4003u);
		KT_EXPECT_TRUE(sigismember(&me->blocked, SIGHUP));
		KT_EXPECT_FALSE(test_bit(TIF_RESTORE_SIGMASK, &current_thread_info()->flags));
		sigemptyset(&me->saved_sigmask);
	}
	{
		/* A stack the frame cannot be written to: SIGSEGV instead, the handler not run. */
		interrupted t;
		t.handle(SIGUSR1, SA_SIGINFO);
		t.handle(SIGSEGV, 0);
		t.regs.regs[29] = 0x00100000;
		do_send_sig_info(SIGUSR1, SEND_SIG_PRIV, get_current(), false);
		do_signal(&t.regs);
		KT_EXPECT_EQ(t.regs.cp0_epc, 0x00400104u);
		siginfo info;
		KT_EXPECT_EQ(ktsig::take(&info), SIGSEGV);
		/* sigreturn with a frame out of reach: SIGSEGV as well. */
		ptregs back = {};
		back.regs[29] = 0x00100000;
		do_rt_sigreturn(&back);
		KT_EXPECT_EQ(ktsig::take(&info), SIGSEGV);
	}
	{
		/* SA_ONSTACK: the frame goes on the alternate stack. */
		interrupted t;
		t.handle(SIGUSR1, SA_ONSTACK);
		get_current()->sas_ss_sp = STACK;
		get_current()->sas_ss_size = 0x1000;
		do_send_sig_info(SIGUSR1, SEND_SIG_PRIV, get_current(), false);
		do_signal(&t.regs);
		KT_EXPECT_EQ(t.regs.regs[29], (u32)((STACK + 0x1000 - 632) & ~7ul));
		get_current()->sas_ss_sp = 0;
		get_current()->sas_ss_size = 0;
	}
}

KTEST(arch_signal_frame, the_signal_return_page_holds_both_trampolines)
{
	KT_ASSERT_NOT_NULL(vdso_page);
	const u32 *w = static_cast<const u32 *>(__va((unsigned long)(vdso_page - mem_map) << PAGE_SHIFT));
	const u32 want[4] = { 0x24021017, 0x0000000c, 0x24021061, 0x0000000c };
	KT_EXPECT_MEMEQ(w, want, sizeof(want));
	bool rest_zero = true;
	for (int i = 4; i < 1024; i++)
		rest_zero &= w[i] == 0;
	KT_EXPECT_TRUE(rest_zero);
	KT_EXPECT_EQ(mips_abi.signal_return_offset, 0ul);
	KT_EXPECT_EQ(mips_abi.rt_signal_return_offset, 8ul);
}

namespace {

int handler_calls;
/* A call that a signal interrupts on its first run; 3 when run again. */
long interrupted_call(long, long, long, long, long, long, long, long)
{
	if (handler_calls++ == 0) {
		siginfo info = {};
		info.si_signo = SIGUSR1;
		info.si_code = SI_QUEUE;
		info.si_value = 99;
		do_send_sig_info(SIGUSR1, &info, get_current(), false);
		return -ERESTARTSYS;
	}
	return 3;
}

} // namespace

/*
 * Through the entry: the interrupted call returns to the handler, not to
 * the program; the frame resumes at the SYSCALL (SA_RESTART), and after
 * the restore the call runs again and returns 3. The same with the audit
 * flag, which takes the entry's traced path, and with rt_sigreturn called
 * through sys_syscall.
 */
KTEST_AT(KT_STAGE_CMDLINE, arch_signal_frame, an_interrupted_call_enters_the_handler_and_runs_again_after_it)
{
	static const struct { unsigned long flags; bool indirect; } cases[] = {
		{ 0, false }, { _TIF_SYSCALL_AUDIT, false }, { 0, true }, { _TIF_SYSCALL_AUDIT, true },
	};
	for (auto &c : cases) {
		unsigned long flags = c.flags;
		interrupted t;
		sys_call_entry table[NR_O32_CALLS];
		memcpy(table, sys_call_table, sizeof(table));
		table[4003 - NR_O32_BASE] = { interrupted_call, -8 };
		sim::syscall_table = table;
		handler_calls = 0;
		current_thread_info()->flags |= flags;
		t.handle(SIGUSR1, SA_SIGINFO | SA_RESTART);
		u32 in[32] = {};
		for (int i = 1; i < 32; i++)
			in[i] = 0x1000 + i;
		in[2] = 4003;
		in[4] = 5, in[5] = 6, in[6] = 7, in[7] = 0x1234;
		in[29] = USP;
		sim::syscall_result r = sim::syscall_from_user(in);
		const unsigned long f = (USP - 32 - 784) & ~7ul;
		KT_EXPECT_EQ(handler_calls, 1);
		KT_EXPECT_EQ(r.after.pc, (u32)HANDLER);
		KT_EXPECT_EQ(r.after.r.gpr[29], (u32)f);
		KT_EXPECT_EQ(r.after.r.gpr[31], (u32)(VDSO + 8));
		KT_EXPECT_EQ(r.after.r.gpr[4], (u32)SIGUSR1);
		KT_EXPECT_EQ(word_at<int>(f, 24 + 20), 99);              /* si_value */
		KT_EXPECT_EQ(word_at<u64>(f, 176 + 8), (u64)sim::USER_PC); /* back to the SYSCALL */
		KT_EXPECT_EQ(word_at<u64>(f, 176 + 16 + 8 * 2), 4003ull);
		KT_EXPECT_EQ(word_at<u64>(f, 176 + 16 + 8 * 7), 0x1234ull);

		/* The handler returns to the trampoline: rt_sigreturn (4193) restores the program's registers. */
		u32 regs[32];
		for (int i = 0; i < 32; i++)
			regs[i] = r.after.r.gpr[i];
		regs[2] = 4193;
		if (c.indirect)
			regs[2] = 4000, regs[4] = 4193;
		regs[29] = f;
		r = sim::syscall_from_user(regs, VDSO + 8);
		KT_EXPECT_EQ(r.after.pc, sim::USER_PC);
		KT_EXPECT_EQ(r.after.r.gpr[2], 4003u);  /* v0 and a3 as the context held them */
		KT_EXPECT_EQ(r.after.r.gpr[4], 5u);
		KT_EXPECT_EQ(r.after.r.gpr[7], 0x1234u);
		KT_EXPECT_EQ(r.after.r.gpr[29], USP);
		KT_EXPECT_EQ(r.after.r.gpr[16], 0x1010u); /* callee-saved registers too */
		KT_EXPECT_FALSE(sigismember(&get_current()->blocked, SIGUSR1));
		/* The program runs its SYSCALL again; this time the call completes. */
		for (int i = 0; i < 32; i++)
			regs[i] = r.after.r.gpr[i];
		r = sim::syscall_from_user(regs);
		KT_EXPECT_EQ(handler_calls, 2);
		KT_EXPECT_EQ(r.after.r.gpr[2], 3u);
		KT_EXPECT_EQ(r.after.pc, sim::USER_PC + 4);
		current_thread_info()->flags &= ~flags;
		sim::syscall_table = sys_call_table;
		if (ktest_current.failed) {
			printk(KERN_ERR "  with flags %lx%s\n", flags, c.indirect ? ", through sys_syscall" : "");
			return;
		}
	}
}
