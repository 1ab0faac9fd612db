/*
 * System calls from real user mode on the emulated processor: the user
 * program (user_mode.h) makes its calls through the general vector and
 * handle_sys and stores each v0 and a3 in its page.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include <asm/uasm.h>
#include "../../standins/arch/mips/cpu/signal.h"
#include "../../standins/kernel/ptrace.h"
#include "user_mode.h"

extern unsigned long kernelsp;

namespace {

constexpr u32 RESULTS = 0x800; /* page offset of the program's result words */
constexpr unsigned v0 = 2, a0 = 4, a3 = 7, s7 = 23, sp = 29, fp = 30;

/* One call of the program: its registers, SYSCALL, then v0 and a3 into result slot n. */
void emit_call(u32 **p, int n, u32 nr, u32 a0_value, u32 a3_value, u32 sp_value)
{
	li(p, sp, sp_value);
	li(p, a0, a0_value);
	li(p, a3, a3_value);
	li(p, v0, nr);
	uasm_i_syscall(p, 0);
	uasm_i_sw(p, v0, RESULTS + 8 * n, fp);
	uasm_i_sw(p, a3, RESULTS + 8 * n + 4, fp);
}

u32 *program_start(u32 **p)
{
	memset(user_page, 0, sizeof(user_page));
	*p = user_page;
	li(p, fp, USER_VA);
	li(p, s7, 0x13572468);
	return user_page;
}

u32 result(int n, int word) { return user_page[(RESULTS + 8 * n + 4 * word) / 4]; }

} // namespace

/*
 * Out-of-range numbers, the indirect call of itself, unimplemented
 * numbers with and without stack arguments, and a bad user stack: each
 * returns its error in v0 with a3 = 1, execution continues after the
 * SYSCALL, and the registers the kernel does not return are kept.
 */
KTEST(emul_syscall, user_calls_return_errors_in_v0_and_a3)
{
	u32 *p;
	u32 *start = program_start(&p);
	struct { u32 nr, a0, a3, sp, v0; } calls[] = {
		{ 4349, 0, 0x55, USER_SP, ENOSYS },
		{ 3999, 0, 0x55, USER_SP, ENOSYS },
		{ 4000, 4000, 0, USER_SP, ENOSYS }, /* sys_syscall does not call itself */
		{ 4348, 0, 0, USER_SP, ENOSYS },    /* a stand-in, three arguments */
		{ 4021, 0, 0, USER_SP, ENOSYS },    /* a stand-in, five: the stack is good */
		{ 4347, 0, 0, 0x7fffffe0, EFAULT }, /* sys_ni_syscall (5), sp + 32 in the kernel half */
		{ 4017, 0, 0, 0x7fffffe0, ENOSYS }, /* sys_ni_syscall (0) never reads the stack */
	};
	int n = 0;
	for (auto &c : calls)
		emit_call(&p, n++, c.nr, c.a0, c.a3, c.sp);
	*p++ = BREAK;

	KT_ASSERT_TRUE(run_user(0));
	KT_EXPECT_EQ(ktest_user_regs[USER_EPC], (u32)(USER_VA + 4 * (p - 1 - start)));
	for (int i = 0; i < n; i++) {
		KT_EXPECT_EQ(result(i, 0), calls[i].v0);
		KT_EXPECT_EQ(result(i, 1), 1u);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in call %d (%u)\n", i, calls[i].nr);
			return;
		}
	}
	KT_EXPECT_EQ(ktest_user_regs[s7], 0x13572468u);
	KT_EXPECT_EQ(ktest_user_regs[fp], USER_VA);
}

namespace {

/* What each stop of the tracer found in the frame. */
struct stop {
	u32 v0, a3, r0, r26, arg5, epc;
};
stop stops[6];
int nstops, nrestarts;

ptregs *user_frame() { return reinterpret_cast<ptregs *>(kernelsp - PT_SIZE); }

/*
 * The tracer sees each entry and exit. At the first exit it makes the
 * call look interrupted (a restart code, a signal pending); signal
 * delivery then restarts it as for a signal without a handler.
 */
void tracer(int)
{
	ptregs *regs = user_frame();
	if (nstops < 6)
		stops[nstops] = { regs->regs[2], regs->regs[7], regs->regs[0], regs->regs[26], regs->pad0[4],
				  regs->cp0_epc };
	if (nstops++ == 1) {
		regs->regs[2] = ERESTARTNOINTR;
		current_thread_info()->flags |= _TIF_SIGPENDING;
	}
}

void deliver(ptregs *regs, u32)
{
	nrestarts++;
	syscall_restart(regs, false, 0);
	current_thread_info()->flags &= ~_TIF_SIGPENDING;
}

} // namespace

/*
 * A failed call keeps its number as the restart marker and its a3 in the
 * r26 slot; a restart re-executes the SYSCALL with both, although the
 * error path had set a3 to 1. Argument 5 reaches the frame from sp + 16.
 */
KTEST(emul_syscall, restart_reexecutes_with_the_first_a3)
{
	u32 *p;
	u32 *start = program_start(&p);
	user_page[(USER_SP - USER_VA + 16) / 4] = 0xa5a5a5a5;
	emit_call(&p, 0, 4021, 7, 0x66, USER_SP);
	*p++ = BREAK;
	u32 syscall_va = USER_VA + 4 * (u32)(p - start) - 16;

	nstops = nrestarts = 0;
	current_ptrace() = PT_PTRACED;
	standin_ptrace_notify_hook = tracer;
	standin_notify_resume_hook = deliver;
	bool ran = run_user(_TIF_SYSCALL_TRACE);
	standin_ptrace_notify_hook = nullptr;
	standin_notify_resume_hook = nullptr;
	current_ptrace() = 0;
	KT_ASSERT_TRUE(ran);

	KT_ASSERT_EQ(nstops, 4);
	KT_EXPECT_EQ(nrestarts, 1);
	/* First entry: the number, the a3 kept for restarting, argument 5, EPC past the SYSCALL. */
	KT_EXPECT_EQ(stops[0].v0, 4021u);
	KT_EXPECT_EQ(stops[0].r26, 0x66u);
	KT_EXPECT_EQ(stops[0].arg5, 0xa5a5a5a5u);
	KT_EXPECT_EQ(stops[0].epc, syscall_va + 4);
	KT_EXPECT_EQ(stops[0].r0, 0u);
	/* First exit: the error convention and the marker. */
	KT_EXPECT_EQ(stops[1].v0, (u32)ENOSYS);
	KT_EXPECT_EQ(stops[1].a3, 1u);
	KT_EXPECT_EQ(stops[1].r0, 4021u);
	/* The SYSCALL again, with the number and the first a3. */
	KT_EXPECT_EQ(stops[2].v0, 4021u);
	KT_EXPECT_EQ(stops[2].a3, 0x66u);
	KT_EXPECT_EQ(stops[2].r26, 0x66u);
	KT_EXPECT_EQ(stops[2].epc, syscall_va + 4);
	KT_EXPECT_EQ(stops[3].r0, 4021u);
	/* The program sees the second call's result and goes on. */
	KT_EXPECT_EQ(result(0, 0), (u32)ENOSYS);
	KT_EXPECT_EQ(result(0, 1), 1u);
	KT_EXPECT_EQ(ktest_user_regs[USER_EPC], syscall_va + 12);
}
