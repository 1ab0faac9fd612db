/*
 * System calls from real user mode on the emulated processor: the user
 * program (user_mode.h) makes its calls through the general vector and
 * handle_sys and stores each v0 and a3 in its page. Handlers with a known
 * behaviour take the place of table entries for a test's length.
 */
#include <qarno/errno.h>
#include <qarno/mm_types.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include <asm/uasm.h>
#include "tests/ktest/syscall_cases.h"
#include "tests/ktest/notify_resume_hook.h"
#include "tests/ktest/tracer.h"
#include "user_mode.h"

extern unsigned long kernelsp;

namespace {

constexpr u32 RESULTS = 0x800; /* page offset of the program's result words */
constexpr unsigned v0 = 2, a0 = 4, a1 = 5, a2 = 6, a3 = 7, s7 = 23, sp = 29, fp = 30;

/* One call of the program: its registers, SYSCALL, then v0 and a3 into result slot n. */
void emit_call(u32 **p, int n, u32 nr, const u32 (&args)[4], u32 sp_value = USER_SP)
{
	emit_syscall(p, RESULTS + 8 * n, nr, args, sp_value);
}

/*
 * A program that sets fp to its page and s7 to a value the calls must keep;
 * the words 0x5000 + i at USER_SP + 4 i.
 */
u32 *program_start(u32 **p)
{
	memset(user_page, 0, sizeof(user_page));
	for (u32 i = 0; i < 8; i++)
		user_page[(USER_SP - USER_VA) / 4 + i] = 0x5000 + i;
	*p = user_page;
	li(p, fp, USER_VA);
	li(p, s7, 0x13572468);
	return user_page;
}

u32 result(int n, int word) { return user_page[(RESULTS + 8 * n + 4 * word) / 4]; }

ptregs *user_frame() { return reinterpret_cast<ptregs *>(kernelsp - PT_SIZE); }
/* The frame run_user builds, which a tracer sees while the program is stopped. */
ptregs *program_frame() { return reinterpret_cast<ptregs *>(reinterpret_cast<char *>(user_thread()) + THREAD_SIZE - 32) - 1; }

/*
 * Entry nr of the call table replaced for the object's lifetime: the table
 * is read-only data, but nothing protects the kernel segment.
 */
struct table_patch {
	volatile sys_call_entry *e;
	syscall_fn handler;
	s32 stackargs;
	table_patch(u32 nr, syscall_fn fn, int nargs)
		: e(const_cast<sys_call_entry *>(&sys_call_table[nr - NR_O32_BASE])), handler(e->handler),
		  stackargs(e->stackargs)
	{
		e->handler = fn;
		e->stackargs = (nargs - 5) * 4;
	}
	~table_patch()
	{
		e->handler = handler;
		e->stackargs = stackargs;
	}
};

/* What each call of the recording handler was given, and its frame as it found it. */
struct record {
	long args[8];
	ptregs frame;
};
record recs[8];
int ncalls;
long answers[8];   /* the result of each call */
bool see_the_exit; /* have the return path call do_notify_resume after each call */

long recording_handler(long x0, long x1, long x2, long x3, long x4, long x5, long x6, long x7)
{
	int n = ncalls++;
	if (n >= 8)
		return -EINVAL;
	recs[n] = { { x0, x1, x2, x3, x4, x5, x6, x7 }, *user_frame() };
	if (see_the_exit)
		current_thread_info()->flags |= _TIF_NOTIFY_RESUME;
	return answers[n];
}

/* The frame on the way back to user mode, after the result convention. */
struct exit_look {
	u32 v0, a3, r0;
};
exit_look exits[8];
int nexits;

void look_at_the_exit(ptregs *regs, u32)
{
	if (nexits < 8)
		exits[nexits] = { regs->regs[2], regs->regs[7], regs->regs[0] };
	nexits++;
	current_thread_info()->flags &= ~(_TIF_NOTIFY_RESUME | _TIF_SIGPENDING);
}

/* A fresh record, and the hooks and tracing state back as they were when the test ends. */
struct fixture {
	fixture()
	{
		memset(recs, 0, sizeof(recs));
		memset(answers, 0, sizeof(answers));
		ncalls = nexits = 0;
		see_the_exit = false;
	}
	~fixture()
	{
		see_the_exit = false;
		notify_resume_hook = nullptr;
	}
};

} // namespace

/*
 * Out-of-range numbers, the indirect call of itself, calls refused in
 * their handlers with and without stack arguments, unimplemented numbers
 * and a bad user stack: each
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
		{ 4184, 41, 0, USER_SP, EAFNOSUPPORT }, /* socketpair, four arguments: no family 41 */
		{ 4335, 0, 0, USER_SP, EFAULT },        /* recvmmsg, five: the stack is good, its 0x5004 no time-out */
		{ 4347, 0, 0, 0x7fffffe0, EFAULT }, /* sys_ni_syscall (5), sp + 32 in the kernel half */
		{ 4017, 0, 0, 0x7fffffe0, ENOSYS }, /* sys_ni_syscall (0) never reads the stack */
	};
	int n = 0;
	for (auto &c : calls)
		emit_call(&p, n++, c.nr, { c.a0, 0, 0, c.a3 }, c.sp);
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

/*
 * The tracer sees each entry and exit. At the first exit it makes the
 * call look interrupted (a restart code, a signal pending); signal
 * delivery then restarts it as for a signal without a handler.
 */
int tracer(int)
{
	ptregs *regs = kttrace::tracee_frame;
	if (nstops < 6)
		stops[nstops] = { regs->regs[2], regs->regs[7], regs->regs[0], regs->regs[26], regs->pad0[4],
				  regs->cp0_epc };
	if (nstops++ == 1) {
		regs->regs[2] = ERESTARTNOINTR;
		task_thread_info(kttrace::tracee)->flags |= _TIF_SIGPENDING;
	}
	return 0;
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
	emit_call(&p, 0, 4335, { 7, 0, 0, 0x66 });
	*p++ = BREAK;
	u32 syscall_va = USER_VA + 4 * (u32)(p - start) - 16;

	nstops = nrestarts = 0;
	notify_resume_hook = deliver;
	bool ran;
	{
		kttrace::traced t(PT_PTRACED, tracer, program_frame());
		ran = run_user(_TIF_SYSCALL_TRACE);
	}
	notify_resume_hook = nullptr;
	KT_ASSERT_TRUE(ran);

	KT_ASSERT_EQ(nstops, 4);
	KT_EXPECT_EQ(nrestarts, 1);
	/* First entry: the number, the a3 kept for restarting, argument 5, EPC past the SYSCALL. */
	KT_EXPECT_EQ(stops[0].v0, 4335u);
	KT_EXPECT_EQ(stops[0].r26, 0x66u);
	KT_EXPECT_EQ(stops[0].arg5, 0xa5a5a5a5u);
	KT_EXPECT_EQ(stops[0].epc, syscall_va + 4);
	KT_EXPECT_EQ(stops[0].r0, 0u);
	/* First exit: the error convention and the marker (the time-out pointer is in the kernel half). */
	KT_EXPECT_EQ(stops[1].v0, (u32)EFAULT);
	KT_EXPECT_EQ(stops[1].a3, 1u);
	KT_EXPECT_EQ(stops[1].r0, 4335u);
	/* The SYSCALL again, with the number and the first a3. */
	KT_EXPECT_EQ(stops[2].v0, 4335u);
	KT_EXPECT_EQ(stops[2].a3, 0x66u);
	KT_EXPECT_EQ(stops[2].r26, 0x66u);
	KT_EXPECT_EQ(stops[2].epc, syscall_va + 4);
	KT_EXPECT_EQ(stops[3].r0, 4335u);
	/* The program sees the second call's result and goes on. */
	KT_EXPECT_EQ(result(0, 0), (u32)EFAULT);
	KT_EXPECT_EQ(result(0, 1), 1u);
	KT_EXPECT_EQ(ktest_user_regs[USER_EPC], syscall_va + 12);
}

/*
 * The result convention at its edges: -1133 .. -1 come back as the
 * positive number with a3 = 1 and leave the call number as the restart
 * marker; 0, -1134 and every other value are successes with a3 = 0 and
 * no marker.
 */
KTEST(emul_syscall, results_from_minus_1133_to_minus_1_are_errors)
{
	fixture f;
	table_patch t(4017, recording_handler, 0);
	u32 *p;
	program_start(&p);
	int n = 0;
	for (auto &c : syscall_cases::results) {
		answers[n] = c.result;
		emit_call(&p, n++, 4017, { 0, 0, 0, 0x77 });
	}
	*p++ = BREAK;
	see_the_exit = true;
	notify_resume_hook = look_at_the_exit;
	KT_ASSERT_TRUE(run_user(0));
	KT_ASSERT_EQ(ncalls, n);
	KT_ASSERT_EQ(nexits, n);
	for (int i = 0; i < n; i++) {
		const auto &c = syscall_cases::results[i];
		KT_EXPECT_EQ(result(i, 0), c.v0);
		KT_EXPECT_EQ(result(i, 1), c.a3);
		KT_EXPECT_EQ(exits[i].r0, c.a3 ? 4017u : 0u);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %ld\n", c.result);
			return;
		}
	}
}

/*
 * Arguments 5-8 come from the user stack, as many as the entry declares,
 * into the handler and the frame.
 */
KTEST(emul_syscall, stack_arguments_reach_the_handler_and_the_frame)
{
	fixture f;
	static const u32 nrs[] = { 4017, 4018, 4028, 4031 }; /* 5, 6, 7 and 8 arguments */
	table_patch t5(nrs[0], recording_handler, 5), t6(nrs[1], recording_handler, 6);
	table_patch t7(nrs[2], recording_handler, 7), t8(nrs[3], recording_handler, 8);
	u32 *p;
	program_start(&p);
	for (int i = 0; i < 4; i++)
		emit_call(&p, i, nrs[i], { 1, 2, 3, 4 });
	*p++ = BREAK;
	KT_ASSERT_TRUE(run_user(0));
	KT_ASSERT_EQ(ncalls, 4);
	for (int i = 0; i < 4; i++) {
		int nargs = 5 + i;
		syscall_cases::expect_stack_arguments(recs[i].args, recs[i].frame, nargs);
		KT_EXPECT_EQ(result(i, 1), 0u);
		if (ktest_current.failed) {
			printk(KERN_ERR "  with %d arguments\n", nargs);
			return;
		}
	}
}

/*
 * A misaligned user stack: the entry's loads of arguments 5-8 raise
 * address errors in kernel mode, which are emulated, so the arguments
 * arrive from the misaligned words; on an unmapped misaligned stack the
 * emulated load faults and the call fails with EFAULT through its fix-up.
 */
KTEST(emul_syscall, misaligned_stack_arguments_arrive_or_fail_with_efault)
{
	fixture f;
	table_patch t8(4031, recording_handler, 8);
	u32 *p;
	program_start(&p);
	u8 *stack = reinterpret_cast<u8 *>(user_page) + (USER_SP - USER_VA);
	for (int j = 0; j < 48; j++)
		stack[j] = (u8)(0x10 + j);
	emit_call(&p, 0, 4031, { 1, 2, 3, 4 }, USER_SP + 1);
	emit_call(&p, 1, 4031, { 1, 2, 3, 4 }, USER_SP + 2);
	emit_call(&p, 2, 4031, { 1, 2, 3, 4 }, 0x00100001);
	*p++ = BREAK;
	KT_ASSERT_TRUE(run_user(0));
	KT_ASSERT_EQ(ncalls, 2);
	for (int c = 0; c < 2; c++) {
		for (int k = 0; k < 4; k++) {
			u32 b = 0x10 + 1 + c + 16 + 4 * k;
			KT_EXPECT_EQ((u32)recs[c].args[4 + k], b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24);
		}
		KT_EXPECT_EQ(result(c, 1), 0u);
	}
	KT_EXPECT_EQ(result(2, 0), (u32)EFAULT);
	KT_EXPECT_EQ(result(2, 1), 1u);
}

/* Only the words the entry declares are loaded: a stack that ends after argument 5 suits five arguments. */
KTEST(emul_syscall, only_declared_stack_words_are_loaded)
{
	fixture f;
	table_patch t5(4017, recording_handler, 5), t6(4018, recording_handler, 6);
	u32 *p;
	program_start(&p);
	user_page[1023] = 0xabcd0005;
	answers[0] = 9;
	emit_call(&p, 0, 4017, { 0, 0, 0, 0 }, USER_END - 20);
	emit_call(&p, 1, 4018, { 0, 0, 0, 0 }, USER_END - 20);
	*p++ = BREAK;
	KT_ASSERT_TRUE(run_user(0));
	KT_EXPECT_EQ(ncalls, 1);
	KT_EXPECT_EQ(recs[0].args[4], (long)0xabcd0005);
	KT_EXPECT_EQ(result(0, 0), 9u);
	KT_EXPECT_EQ(result(0, 1), 0u);
	KT_EXPECT_EQ(result(1, 0), (u32)EFAULT);
	KT_EXPECT_EQ(result(1, 1), 1u);
}

namespace {

exit_look last_stop;
u32 last_stop_r26;

/* Traced calls stop on the way out: the last stop of a call shows its frame after the convention. */
int note_the_stop(int)
{
	ptregs *regs = kttrace::tracee_frame;
	last_stop = { regs->regs[2], regs->regs[7], regs->regs[0] };
	last_stop_r26 = regs->regs[26];
	return 0;
}

} // namespace

/*
 * A bad user stack fails with EFAULT and no restart marker before any
 * handler runs; calls that take four arguments or fewer never look at it.
 * Either way the tracer finds a3 as passed in the r26 slot.
 */
KTEST(emul_syscall, bad_stack_is_efault_even_for_unimplemented_numbers)
{
	fixture f;
	user_mapping top(0x7ffff000);
	kttrace::traced t(PT_PTRACED, note_the_stop, program_frame());
	u32 a3_value = 0x3300;
	for (auto &c : syscall_cases::stacks) {
		u32 *p;
		program_start(&p);
		emit_call(&p, 0, c.nr, { 0, 0, 0, ++a3_value }, c.sp);
		*p++ = BREAK;
		last_stop = { 0, 0, 0xdead };
		KT_EXPECT_TRUE(run_user(_TIF_SYSCALL_TRACE));
		KT_EXPECT_EQ(result(0, 0), c.v0);
		KT_EXPECT_EQ(result(0, 1), 1u);
		KT_EXPECT_EQ(last_stop.v0, c.v0);
		KT_EXPECT_EQ(last_stop.r0, c.v0 == EFAULT ? 0u : c.nr);
		KT_EXPECT_EQ(last_stop_r26, a3_value);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %u sp %08x\n", c.nr, c.sp);
			return;
		}
	}
}

/*
 * The indirect call shifts every argument down one place, in the frame
 * too (a3 also into r26), and its target's result takes the convention;
 * itself and out-of-range targets fail with ENOSYS without a call.
 */
KTEST(emul_syscall, sys_syscall_shifts_arguments_and_does_not_recurse)
{
	fixture f;
	table_patch t(4017, recording_handler, 0);
	u32 *p;
	program_start(&p);
	answers[0] = 7;
	answers[1] = -1133;
	emit_call(&p, 0, 4000, { 4017, 11, 12, 13 });
	emit_call(&p, 1, 4000, { 4017, 11, 12, 13 });
	static const u32 targets[] = { 4000, 4349, 3999 };
	for (int i = 0; i < 3; i++)
		emit_call(&p, 2 + i, 4000, { targets[i], 11, 12, 13 });
	*p++ = BREAK;
	KT_ASSERT_TRUE(run_user(0));
	KT_ASSERT_EQ(ncalls, 2);
	const long want[8] = { 11, 12, 13, 0x5004, 0x5005, 0x5006, 0x5007, 0x5007 };
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(recs[0].args[i], want[i]);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(recs[0].frame.regs[a0 + i], (u32)want[i]);
	KT_EXPECT_EQ(recs[0].frame.regs[26], 0x5004u);
	KT_EXPECT_EQ(result(0, 0), 7u);
	KT_EXPECT_EQ(result(0, 1), 0u);
	KT_EXPECT_EQ(result(1, 0), 1133u);
	KT_EXPECT_EQ(result(1, 1), 1u);
	for (int i = 2; i < 5; i++) {
		KT_EXPECT_EQ(result(i, 0), (u32)ENOSYS);
		KT_EXPECT_EQ(result(i, 1), 1u);
	}
}

namespace {

/* Signal delivery's part, as do_signal will do it: a signal with or without a handler. */
struct delivery {
	bool handler_runs;
	unsigned long sa_flags;
	int calls;
	u32 r0_after;
};
delivery deliver_as;

void deliver_once(ptregs *regs, u32)
{
	deliver_as.calls++;
	syscall_restart(regs, deliver_as.handler_runs, deliver_as.sa_flags);
	deliver_as.r0_after = regs->regs[0];
	current_thread_info()->flags &= ~_TIF_SIGPENDING;
}

/* Interrupted on its first entry: returns the code with a signal pending; 3 the second time. */
long interrupted_handler(long x0, long x1, long x2, long x3, long x4, long x5, long x6, long x7)
{
	if (ncalls == 0)
		current_thread_info()->flags |= _TIF_SIGPENDING;
	recording_handler(x0, x1, x2, x3, x4, x5, x6, x7);
	return ncalls == 1 ? answers[0] : 3;
}

/* One interrupted read(5, 6, 7) with a3 = 0x1234; the BREAK's address. */
u32 run_interrupted(u32 nr, const delivery &d)
{
	u32 *p;
	u32 *start = program_start(&p);
	emit_call(&p, 0, nr, { 5, 6, 7, 0x1234 });
	*p++ = BREAK;
	deliver_as = d;
	notify_resume_hook = deliver_once;
	run_user(0);
	return USER_VA + 4 * (u32)(p - 1 - start);
}

long restarted_calls;
long restart_syscall_handler(long, long, long, long a3, long, long, long, long)
{
	restarted_calls++;
	return a3 == 0x1234 ? 3 : -EINVAL;
}

long returns_512(long, long, long, long, long, long, long, long)
{
	current_thread_info()->flags |= _TIF_SIGPENDING;
	return ERESTARTSYS;
}

} // namespace

/*
 * The restart rules: a restart re-executes the SYSCALL with the number
 * and the a3 the program first passed, although the error path had set
 * a3 to 1; otherwise the program sees EINTR. Either way the marker is
 * cleared.
 */
KTEST(emul_syscall, restart_rules)
{
	for (auto &c : syscall_cases::restarts) {
		fixture f;
		table_patch t(4003, interrupted_handler, 3);
		answers[0] = c.code;
		u32 brk = run_interrupted(4003, { c.handler_runs, c.flags, 0, 0xdead });
		KT_EXPECT_EQ(ktest_user_regs[USER_EPC], brk);
		KT_EXPECT_EQ(deliver_as.calls, 1);
		KT_EXPECT_EQ(deliver_as.r0_after, 0u);
		KT_EXPECT_EQ(ncalls, c.restart ? 2 : 1);
		if (c.restart)
			KT_EXPECT_EQ(recs[1].args[3], 0x1234); /* the first a3, not the error flag */
		KT_EXPECT_EQ(result(0, 0), c.v0);
		KT_EXPECT_EQ(result(0, 1), c.restart ? 0u : 1u);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %ld handler %d\n", c.code, c.handler_runs);
			return;
		}
	}

	/* Through the restart block: the SYSCALL runs again as sys_restart_syscall, with the first a3. */
	{
		fixture f;
		table_patch t(4003, interrupted_handler, 3), r(NR_O32_RESTART, restart_syscall_handler, 0);
		answers[0] = -ERESTART_RESTARTBLOCK;
		restarted_calls = 0;
		run_interrupted(4003, { false, 0, 0, 0xdead });
		KT_EXPECT_EQ(ncalls, 1);
		KT_EXPECT_EQ(restarted_calls, 1);
		KT_EXPECT_EQ(result(0, 0), 3u);
		KT_EXPECT_EQ(result(0, 1), 0u);
	}

	/* Argument 7 lives in the marker's slot: a success equal to a restart code is never restarted. */
	fixture f;
	table_patch t(4254, returns_512, 7);
	run_interrupted(4254, { false, 0, 0, 0xdead });
	KT_EXPECT_EQ(deliver_as.calls, 1);
	KT_EXPECT_EQ(result(0, 0), (u32)ERESTARTSYS);
	KT_EXPECT_EQ(result(0, 1), 0u);
}

namespace {

constexpr u32 HANDLER_OFF = 0x600, TRAMPOLINE_OFF = 0x700;
int interruptions;

/* The first run queues SIGUSR1 and is interrupted; the second completes with 3. */
long interrupted_by_a_signal(long, long, long, long, long, long, long, long)
{
	if (interruptions++)
		return 3;
	do_send_sig_info(SIGUSR1, SEND_SIG_PRIV, get_current(), false);
	return -ERESTARTSYS;
}

} // namespace

/*
 * A signal with a handler, from real user mode: the interrupted call
 * enters the handler on a real-time frame, the handler returns through
 * the trampoline's rt_sigreturn, and the call runs again (SA_RESTART)
 * with the program's registers as they were.
 */
KTEST(emul_syscall, a_signal_handler_runs_and_returns_through_its_frame)
{
	fixture f;
	table_patch patch(4003, interrupted_by_a_signal, 3);
	interruptions = 0;
	u32 *p;
	program_start(&p);
	li(&p, 16, 0);
	emit_call(&p, 0, 4003, { 5, 6, 7, 0x1234 });
	uasm_i_sw(&p, s7, RESULTS + 0x40, fp);
	*p++ = BREAK;
	/* The handler: changes s0 and s7, keeps its a0, sp and a1, returns to ra. */
	p = user_page + HANDLER_OFF / 4;
	uasm_i_addiu(&p, 16, 16, 1);
	uasm_i_sw(&p, a0, RESULTS + 0x44, fp);
	uasm_i_sw(&p, sp, RESULTS + 0x48, fp);
	uasm_i_sw(&p, a1, RESULTS + 0x4c, fp);
	li(&p, s7, 0x77); /* a callee-saved register the restore puts back */
	uasm_i_jr(&p, 31);
	uasm_i_nop(&p);
	/* The signal-return page's rt trampoline, at the address the task's vDSO record gives. */
	user_page[TRAMPOLINE_OFF / 4] = 0x24021061;
	user_page[TRAMPOLINE_OFF / 4 + 1] = 0x0000000c;

	task_struct *me = get_current();
	k_sigaction saved = me->sighand->action[SIGUSR1 - 1];
	me->sighand->action[SIGUSR1 - 1] = { SA_SIGINFO | SA_RESTART, USER_VA + HANDLER_OFF, {} };
	mm_struct mm = {};
	init_rwsem(&mm.mmap_sem);
	mm.context.vdso = USER_VA + TRAMPOLINE_OFF - 8;
	mm_struct *old_mm = me->mm;
	me->mm = &mm;
	/* The program runs on a thread record of its own (user_mode.h): the task's flags are read there. */
	void *old_stack = me->stack;
	me->stack = user_thread();
	bool ran = run_user(0);
	me->stack = old_stack;
	me->mm = old_mm;
	me->sighand->action[SIGUSR1 - 1] = saved;
	KT_ASSERT_TRUE(ran);
	KT_EXPECT_EQ(interruptions, 2);
	KT_EXPECT_EQ(ktest_user_regs[16], 0u);                         /* the handler's s0 is undone */
	KT_EXPECT_EQ(user_page[(RESULTS + 0x44) / 4], (u32)SIGUSR1);
	const u32 frame = (USER_SP - 32 - 784) & ~7u;
	KT_EXPECT_EQ(user_page[(RESULTS + 0x48) / 4], frame);
	KT_EXPECT_EQ(user_page[(RESULTS + 0x4c) / 4], frame + 24);    /* a1: the siginfo */
	KT_EXPECT_EQ(result(0, 0), 3u);                                /* the call ran again */
	KT_EXPECT_EQ(result(0, 1), 0u);
	KT_EXPECT_EQ(user_page[(RESULTS + 0x40) / 4], 0x13572468u);   /* s7 as before the signal */
	KT_EXPECT_EQ(ktest_user_regs[sp], USER_SP);
	KT_EXPECT_FALSE(sigismember(&me->blocked, SIGUSR1));
}
