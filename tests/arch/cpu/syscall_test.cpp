/*
 * The o32 system-call entry, entered as a user program enters it: the
 * registers, a SYSCALL at USER_PC, the exception through the general
 * vector, the registers after the ERET. Handlers with a known behaviour
 * go into a copy of the table (sim::syscall_table) at numbers whose own
 * entries are what a case needs; the user stack is the user-memory
 * model's window at USER_SP.
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include "sim/syscall.h"
#include "sim/usermem.h"
#include "tests/ktest/o32_call.h"
#include "tests/ktest/syscall_cases.h"
#include "tests/ktest/notify_resume_hook.h"
#include "tests/ktest/tracer.h"
#include "tests/ktest/signals.h"

extern unsigned long kernelsp;

namespace {

constexpr u32 V0 = 2, A0 = 4, A1 = 5, A2 = 6, A3 = 7, SP = 29;
constexpr unsigned long STACK_BASE = 0x7f000000;
constexpr u32 USER_SP = STACK_BASE + 0x100;
constexpr size_t STACK_SIZE = 0x200;
alignas(8) u32 user_stack[STACK_SIZE / 4];

/* What the last test handler was called with, and the frame as it found it. */
struct record {
	int calls;
	long args[8];
	ptregs frame;
};
record rec;
long next_result;

ptregs *user_frame() { return reinterpret_cast<ptregs *>(kernelsp - PT_SIZE); }

long recording_handler(long a0, long a1, long a2, long a3, long a4, long a5, long a6, long a7)
{
	const long a[8] = { a0, a1, a2, a3, a4, a5, a6, a7 };
	memcpy(rec.args, a, sizeof(a));
	rec.frame = *user_frame();
	rec.calls++;
	return next_result;
}

/*
 * A copy of the table the entry reads for the test's length, a user stack
 * with words 0x5000 + i at USER_SP + 4 i (the caller's argument area
 * starts at word 4), and no leftover state from an earlier test.
 */
struct fixture {
	sys_call_entry table[NR_O32_CALLS];
	explicit fixture(unsigned long stack_fault = ~0ul)
	{
		memcpy(table, sys_call_table, sizeof(table));
		sim::syscall_table = table;
		rec = {};
		next_result = 0;
		for (u32 i = 0; i < STACK_SIZE / 4; i++)
			user_stack[i] = 0x5000 + (i - (USER_SP - STACK_BASE) / 4);
		usermem_reset();
		usermem_map(STACK_BASE, user_stack, STACK_SIZE, stack_fault);
		current_thread_info()->flags = 0;
		notify_resume_hook = nullptr;
	}
	~fixture()
	{
		sim::syscall_table = sys_call_table;
		usermem_reset();
		current_thread_info()->flags = 0;
		notify_resume_hook = nullptr;
	}
	void set(u32 nr, syscall_fn fn, int nargs) { table[nr - NR_O32_BASE] = { fn, (nargs - 5) * 4 }; }
};

/* The o32 registers of a call: number, the first four arguments, the stack. */
sim::syscall_result call(u32 nr, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 sp = USER_SP,
			 int max_entries = 1)
{
	return o32_call(nr, a0, a1, a2, a3, sp, max_entries);
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, arch_syscall, table_has_every_number_with_its_argument_count)
{
	struct { u32 nr; int nargs; } cases[] = {
		{ 4000, 8 }, { 4002, 0 }, { 4003, 3 }, { 4021, 5 }, { 4090, 6 }, { 4120, 6 }, { 4254, 7 },
		{ 4305, 7 }, { 4308, 6 }, { 4337, 6 }, { 4347, 5 }, { 4348, 3 }, { 4051, 1 },
		/* Handlers that take more words than their entries declare keep the declared count. */
		{ 4011, 0 }, { 4072, 0 }, { 4129, 1 }, { 4199, 0 }, { 4206, 0 }, { 4256, 2 },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(sys_call_nargs(sys_call_table[c.nr - NR_O32_BASE]), c.nargs);

	/* The unimplemented numbers, and only they, share sys_ni_syscall's entry. */
	static const u16 ni[] = {
		4017, 4018, 4028, 4031, 4032, 4035, 4044, 4048, 4051, 4053, 4056, 4058, 4082,
		4084, 4098, 4101, 4110, 4112, 4113, 4123, 4127, 4130, 4131, 4137, 4150, 4187,
		4189, 4208, 4209, 4221, 4247, 4268, 4269, 4270, 4271, 4272, 4273, 4274, 4275,
		4276, 4277, 4279, 4287, 4308, 4311, 4318, 4333, 4336, 4337, 4339, 4340, 4347,
	};
	syscall_fn ni_fn = sys_call_table[4017 - NR_O32_BASE].handler;
	unsigned k = 0;
	for (u32 nr = NR_O32_BASE; nr < NR_O32_BASE + NR_O32_CALLS; nr++) {
		const sys_call_entry &e = sys_call_table[nr - NR_O32_BASE];
		KT_EXPECT_NOT_NULL((const void *)e.handler);
		bool is_ni = k < sizeof(ni) / sizeof(ni[0]) && ni[k] == nr;
		if (is_ni)
			k++;
		if ((e.handler == ni_fn) != is_ni)
			KT_EXPECT_EQ(nr, 0u);
	}
	KT_EXPECT_EQ(k, 52u);
}

/* Out of range fails before any handler; a number in range fails in its handler and leaves the marker. */
KTEST_AT(KT_STAGE_CMDLINE, arch_syscall, numbers_at_the_table_edges)
{
	fixture f;
	struct { u32 nr; u32 v0, a3, marker; } cases[] = {
		{ 3999, ENOSYS, 1, 0 },
		{ 4349, ENOSYS, 1, 0 },
		{ 0, ENOSYS, 1, 0 },
		{ 4102, EINVAL, 1, 4102 }, /* socketcall: call 0 is refused in the handler */
		{ 4017, ENOSYS, 1, 4017 }, /* sys_ni_syscall */
		{ 4148, ENOSYS, 1, 4148 }, /* cachectl: no operation is provided */
	};
	for (auto &c : cases) {
		sim::syscall_result r = call(c.nr, 0, 0, 0, 0x77);
		KT_EXPECT_EQ(r.after.r.gpr[V0], c.v0);
		KT_EXPECT_EQ(r.after.r.gpr[A3], c.a3);
		KT_EXPECT_EQ(r.after.pc, sim::USER_PC + 4);
		KT_EXPECT_EQ(r.frame.regs[0], c.marker);
		KT_EXPECT_EQ((r.after.status & 0x1f), KSU_USER | 1u);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %u\n", c.nr);
			return;
		}
	}
	/* The first number of the table is the indirect call. */
	f.set(4017, recording_handler, 0);
	next_result = 42;
	sim::syscall_result r = call(4000, 4017);
	KT_EXPECT_EQ(rec.calls, 1);
	KT_EXPECT_EQ(r.after.r.gpr[V0], 42u);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
}

KTEST_AT(KT_STAGE_CMDLINE, arch_syscall, results_from_minus_1133_to_minus_1_are_errors)
{
	fixture f;
	f.set(4017, recording_handler, 0);
	for (auto &c : syscall_cases::results) {
		next_result = c.result;
		sim::syscall_result r = call(4017);
		KT_EXPECT_EQ(r.after.r.gpr[V0], c.v0);
		KT_EXPECT_EQ(r.after.r.gpr[A3], c.a3);
		KT_EXPECT_EQ(r.frame.regs[0], c.a3 ? 4017u : 0u);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %ld\n", c.result);
			return;
		}
	}
}

/* Arguments 5-8 come from sp + 16 ... + 28 and sit in the frame's words 4-5 and the r0/r1 slots. */
KTEST_AT(KT_STAGE_CMDLINE, arch_syscall, stack_arguments_reach_the_handler_and_the_frame)
{
	fixture f;
	for (int nargs = 5; nargs <= 8; nargs++) {
		f.set(4017, recording_handler, nargs);
		rec = {};
		call(4017, 1, 2, 3, 4);
		KT_ASSERT_EQ(rec.calls, 1);
		syscall_cases::expect_stack_arguments(rec.args, rec.frame, nargs);
		if (ktest_current.failed) {
			printk(KERN_ERR "  with %d arguments\n", nargs);
			return;
		}
	}
}

/* Only the words the entry declares are read: a stack that ends after argument 5 suits five arguments. */
KTEST_AT(KT_STAGE_CMDLINE, arch_syscall, only_declared_stack_words_are_loaded)
{
	fixture f(USER_SP + 20);
	f.set(4017, recording_handler, 5);
	sim::syscall_result r = call(4017);
	KT_EXPECT_EQ(rec.calls, 1);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);

	f.set(4017, recording_handler, 6);
	r = call(4017);
	KT_EXPECT_EQ(rec.calls, 1);
	KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)EFAULT);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);
	KT_EXPECT_EQ(r.frame.regs[0], 0u);
}

/*
 * A bad user stack fails with EFAULT before any handler runs, also for
 * unimplemented numbers that declare five or more arguments; calls with
 * four or fewer never look at the stack.
 */
KTEST_AT(KT_STAGE_CMDLINE, arch_syscall, bad_stack_is_efault_even_for_unimplemented_numbers)
{
	fixture f;
	usermem_map(0x7fffff00, user_stack, 0x100, ~0ul);
	u32 a3_value = 0x3300;
	for (auto &c : syscall_cases::stacks) {
		sim::syscall_result r = call(c.nr, 0, 0, 0, ++a3_value, c.sp);
		KT_EXPECT_EQ(r.after.r.gpr[V0], c.v0);
		KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);
		KT_EXPECT_EQ(r.frame.regs[0], c.v0 == EFAULT ? 0u : c.nr);
		KT_EXPECT_EQ(r.frame.regs[26], a3_value);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %u sp %08x\n", c.nr, c.sp);
			return;
		}
	}
}

/* The indirect call shifts every argument down one place, in the frame too; itself and out-of-range fail. */
KTEST_AT(KT_STAGE_CMDLINE, arch_syscall, sys_syscall_shifts_arguments_and_does_not_recurse)
{
	fixture f;
	f.set(4017, recording_handler, 0);
	next_result = 7;
	sim::syscall_result r = call(4000, 4017, 11, 12, 13);
	KT_ASSERT_EQ(rec.calls, 1);
	const long want[8] = { 11, 12, 13, 0x5004, 0x5005, 0x5006, 0x5007, 0x5007 };
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(rec.args[i], want[i]);
	KT_EXPECT_EQ(r.frame.regs[A0], 11u);
	KT_EXPECT_EQ(r.frame.regs[26], 0x5004u);
	KT_EXPECT_EQ(r.after.r.gpr[V0], 7u);

	static const u32 targets[] = { 4000, 4349, 3999 };
	for (u32 target : targets) {
		rec = {};
		r = call(4000, target);
		KT_EXPECT_EQ(rec.calls, 0);
		KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)ENOSYS);
		KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);
		KT_EXPECT_EQ(r.frame.regs[0], 4000u);
	}
}

namespace {

/* Signal delivery's part, as do_signal will do it: a signal with or without a handler. */
struct delivery {
	bool handler_runs;
	unsigned long sa_flags;
	int calls;
};
delivery deliver;

void deliver_once(ptregs *regs, u32)
{
	deliver.calls++;
	syscall_restart(regs, deliver.handler_runs, deliver.sa_flags);
	current_thread_info()->flags &= ~_TIF_SIGPENDING;
}

/* Interrupted on its first entry: returns the code and leaves a signal pending. */
long interrupted_handler(long a0, long a1, long a2, long a3, long a4, long a5, long a6, long a7)
{
	if (rec.calls == 0)
		current_thread_info()->flags |= _TIF_SIGPENDING;
	recording_handler(a0, a1, a2, a3, a4, a5, a6, a7);
	return rec.calls == 1 ? next_result : 3;
}

} // namespace

/*
 * The restart rules: a restart re-executes the SYSCALL with the number
 * and the a3 the program first passed, although the error path had set
 * a3 to 1; otherwise the program sees EINTR or the code's own number.
 */
KTEST_AT(KT_STAGE_CMDLINE, arch_syscall, restart_protocol)
{
	for (auto &c : syscall_cases::restarts) {
		fixture f;
		f.set(4003, interrupted_handler, 3);
		next_result = c.code;
		deliver = { c.handler_runs, c.flags, 0 };
		notify_resume_hook = deliver_once;
		sim::syscall_result r = call(4003, 5, 6, 7, 0x1234, USER_SP, 2);
		KT_EXPECT_EQ(deliver.calls, 1);
		KT_EXPECT_EQ(r.entries, c.restart ? 2 : 1);
		KT_EXPECT_EQ(rec.calls, c.restart ? 2 : 1);
		if (c.restart)
			KT_EXPECT_EQ(rec.args[3], 0x1234); /* the first a3, not the error flag */
		KT_EXPECT_EQ(r.after.r.gpr[V0], c.v0);
		KT_EXPECT_EQ(r.after.pc, sim::USER_PC + 4);
		KT_EXPECT_EQ(r.frame.regs[0], 0u);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %ld handler %d\n", c.code, c.handler_runs);
			return;
		}
	}

	/* Restart through the restart block: the SYSCALL runs again as sys_restart_syscall. */
	fixture f;
	f.set(4003, interrupted_handler, 3);
	next_result = -ERESTART_RESTARTBLOCK;
	deliver = { false, 0, 0 };
	notify_resume_hook = deliver_once;
	sim::syscall_result r = call(4003, 5, 6, 7, 0x1234, USER_SP, 2);
	KT_EXPECT_EQ(r.entries, 2);
	KT_EXPECT_EQ(rec.calls, 1);
	KT_EXPECT_EQ(r.frame.regs[0], NR_O32_RESTART);
	KT_EXPECT_EQ(r.frame.regs[26], 0x1234u);
}

namespace {

long returns_512(long, long, long, long, long, long, long, long)
{
	current_thread_info()->flags |= _TIF_SIGPENDING;
	return ERESTARTSYS;
}

} // namespace

/*
 * Argument 7 lives in the r0 slot, the restart marker's: a seven-argument
 * call that succeeds with a value equal to a restart code must not be
 * re-executed when a signal arrives.
 */
KTEST_AT(KT_STAGE_CMDLINE, arch_syscall, success_with_argument_7_is_never_restarted)
{
	fixture f;
	f.set(4254, returns_512, 7);
	deliver = { false, 0, 0 };
	notify_resume_hook = deliver_once;
	sim::syscall_result r = call(4254, 0, 0, 0, 0, USER_SP, 2);
	KT_EXPECT_EQ(deliver.calls, 1);
	KT_EXPECT_EQ(r.entries, 1);
	KT_EXPECT_EQ(r.after.pc, sim::USER_PC + 4);
	KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)ERESTARTSYS);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
}

namespace {

int stops[4];
int nstops;
/* The tracer: records each stop; at the entry stop it rewrites a0 and leaves signal 10 to deliver. */
int tracer(int exit_code)
{
	if (nstops < 4)
		stops[nstops] = exit_code;
	if (nstops++ == 0) {
		kttrace::tracee_frame->regs[A0] = 99;
		return 10;
	}
	return 0;
}

} // namespace

KTEST(arch_syscall, a_traced_call_stops_on_entry_and_exit)
{
	struct { unsigned long ptrace; int stops; int code; } cases[] = {
		{ PT_PTRACED, 2, SIGTRAP },
		{ PT_PTRACED | PT_TRACESYSGOOD, 2, SIGTRAP | 0x80 },
		{ 0, 0, 0 }, /* the flag without a tracer */
	};
	for (auto &c : cases) {
		fixture f;
		f.set(4017, recording_handler, 5);
		current_thread_info()->flags = _TIF_SYSCALL_TRACE;
		kttrace::traced t(c.ptrace, tracer, user_frame());
		notify_resume_hook = keep_signals_queued; /* the test takes the signal itself */
		nstops = 0;
		ktsig::reset();
		next_result = 5;
		sim::syscall_result r = call(4017, 1, 2);
		KT_EXPECT_EQ(nstops, c.stops);
		if (c.stops) {
			KT_EXPECT_EQ(stops[0], c.code);
			KT_EXPECT_EQ(stops[1], c.code);
			KT_EXPECT_EQ(rec.args[0], 99);
			siginfo info;
			KT_EXPECT_EQ(ktsig::take(&info), 10);
			KT_EXPECT_EQ(info.si_code, SI_KERNEL);
			KT_EXPECT_EQ(current_exit_code(), 0);
		} else {
			KT_EXPECT_EQ(rec.args[0], 1);
		}
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
		KT_EXPECT_EQ(rec.args[1], 2);
		KT_EXPECT_EQ(rec.args[4], 0x5004); /* stack arguments are not re-read */
		KT_EXPECT_EQ(r.after.r.gpr[V0], 5u);
		KT_EXPECT_EQ(r.after.pc, sim::USER_PC + 4);
		if (ktest_current.failed) {
			printk(KERN_ERR "  with ptrace flags %lx\n", c.ptrace);
			return;
		}
	}
}

/* The identity calls as a program makes them: numbers, arguments, the error flag. */
KTEST_AT(KT_STAGE_CMDLINE, arch_syscall, identity_calls_through_the_entry)
{
	fixture f;
	const cred *boot = get_current()->cred;
	sim::syscall_result r = call(4185, 10, 20, 30); /* setresuid */
	KT_EXPECT_EQ(r.after.r.gpr[V0], 0u);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	KT_EXPECT_EQ(call(4024).after.r.gpr[V0], 10u); /* getuid */
	KT_EXPECT_EQ(call(4049).after.r.gpr[V0], 20u); /* geteuid */
	r = call(4023, 0);                             /* setuid(0): the capabilities went with uid 0 */
	KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)EPERM);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);
	r = call(4023, 0xffffffffu);
	KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)EINVAL);
	const cred *c = get_current()->cred;
	get_current()->cred = get_current()->real_cred = boot;
	put_cred(c);
	put_cred(c);
}
