/*
 * Cases of the o32 system-call convention shared by the hosted suite
 * (tests/arch) and the emulator's (tests/emul/image), which runs them
 * through the entry assembly itself.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/signal.h>
#include <qarno/types.h>
#include <asm/ptrace.h>

namespace syscall_cases {

/* A handler's result and what the program sees: -1133 .. -1 are errors, every other value a success. */
struct result_case {
	long result;
	u32 v0, a3;
};
inline constexpr result_case results[] = {
	{ 0, 0, 0 }, { 1, 1, 0 }, { -1, 1, 1 }, { -1133, 1133, 1 },
	{ -1134, (u32)-1134, 0 }, { 0x7fffffff, 0x7fffffff, 0 }, { (long)0x80000000, 0x80000000, 0 },
};

/*
 * Calls with a user stack pointer: a bad stack fails with EFAULT before any
 * handler runs, also for unimplemented numbers that declare five or more
 * arguments; calls with four or fewer never look at the stack. The top
 * of the user half (below 0x80000000) is mapped, nothing at 0x00100000.
 */
struct stack_case {
	u32 nr, sp, v0;
};
inline constexpr stack_case stacks[] = {
	{ 4347, 0x7fffffe0, EFAULT }, /* sys_ni_syscall (5): sp + 32 reaches the kernel half */
	{ 4308, 0x7fffffe0, EFAULT }, /* sys_ni_syscall (6) */
	{ 4337, 0x00100000, EFAULT }, /* sys_ni_syscall (6): nothing mapped there */
	{ 4021, 0xfffffff0, EFAULT }, /* sys_mount (5): sp + 32 wraps below 2 GB, sp + 16 is unmapped */
	{ 4347, 0x80001000, EFAULT }, /* kernel memory, readable: the limit test alone refuses it */
	{ 4017, 0x7fffffe0, ENOSYS }, /* sys_ni_syscall (0) */
	{ 4102, 0x00100000, EINVAL }, /* socketcall (2): call 0 is refused in the handler */
	{ 4347, 0x7fffffdc, ENOSYS }, /* sp + 32 still below 2 GB; the words are mapped */
};

/*
 * A call interrupted with code, the signal handler running or not: whether
 * the call is re-executed (the second time it returns 3), else the v0 the
 * program sees.
 */
struct restart_case {
	long code;
	bool handler_runs;
	unsigned long flags;
	bool restart;
	u32 v0;
};
inline constexpr restart_case restarts[] = {
	{ -ERESTARTSYS, true, 0, false, EINTR },
	{ -ERESTARTSYS, true, SA_RESTART, true, 3 },
	{ -ERESTARTSYS, false, 0, true, 3 },
	{ -ERESTARTNOINTR, true, 0, true, 3 },
	{ -ERESTARTNOINTR, false, 0, true, 3 },
	{ -ERESTARTNOHAND, true, SA_RESTART, false, EINTR },
	{ -ERESTARTNOHAND, false, 0, true, 3 },
	{ -ERESTART_RESTARTBLOCK, true, SA_RESTART, false, EINTR },
	{ -EINTR, false, 0, false, EINTR },
};

/*
 * What a handler declared with nargs (5-8) arguments got from a call with
 * a0-a3 = 1-4 and the words 0x5000 + i at sp + 4 i: arguments 5-8 from
 * sp + 16 ... + 28, also in the frame's words 4-5 and the r0/r1 slots, and
 * a3 kept in r26.
 */
inline void expect_stack_arguments(const long (&args)[8], const ptregs &frame, int nargs)
{
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(args[i], i + 1);
	for (int i = 4; i < nargs; i++)
		KT_EXPECT_EQ(args[i], 0x5000 + i);
	KT_EXPECT_EQ(frame.pad0[4], 0x5004u);
	if (nargs >= 6)
		KT_EXPECT_EQ(frame.pad0[5], 0x5005u);
	/* r0 is the restart marker: zero unless it carries argument 7. */
	KT_EXPECT_EQ(frame.regs[0], nargs >= 7 ? 0x5006u : 0u);
	if (nargs == 8)
		KT_EXPECT_EQ(frame.regs[1], 0x5007u);
	KT_EXPECT_EQ(frame.regs[26], 4u);
}

} // namespace syscall_cases
