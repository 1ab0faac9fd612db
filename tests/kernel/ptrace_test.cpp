/*
 * Process tracing between the test body (the tracer) and a child running
 * a made program (exec_user_context.h) that makes its calls through the
 * o32 entry: attach and its access rule, the stops and the tracer's wait,
 * the memory and register requests, resuming, killing and detaching.
 */
#include <qarno/binfmts.h>
#include <qarno/coredump.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include "sim/exception.h"
#include "sim/sim.h"
#include "tests/fs/exec_user_context.h"
#include "tests/kernel/settle.h"
#include "tests/kernel/signal_fixture.h"
#include "tests/ktest/test_cred.h"

using sleept::settle;

namespace {

constexpr u32 NR_EXIT = 4001, NR_GETPID = 4020, NR_PTRACE = 4026, NR_KILL = 4037, NR_PAUSE = 4029;
constexpr int STOPPED = 0x7f;

u32 program_sp;
bool quit;

/* Pauses until told to quit: each wake-up goes through signal delivery on the way out. */
void pauser(execctx::program &p)
{
	program_sp = p.sp;
	while (!quit)
		p.call(NR_PAUSE);
	p.call(NR_EXIT, 0);
}

/* Traced by its parent from the start; stops itself, then makes one call and exits with 3. */
void traceme(execctx::program &p)
{
	program_sp = p.sp;
	p.call(NR_PTRACE, PTRACE_TRACEME);
	p.call(NR_KILL, p.call(NR_GETPID), SIGSTOP);
	p.call(NR_GETPID);
	p.call(NR_EXIT, 3);
}

struct child {
	execctx::detail::run_args args;
	int pid;
	explicit child(execctx::body_fn body) : args{ "/e/traced", body, 0 }
	{
		quit = false;
		pid = execctx::start_program(&args);
		settle();
	}
	/* The status of the next stop or exit. */
	int wait(int options = __WALL)
	{
		int status = -1;
		long r = sys_wait4(pid, &status, options | WNOHANG, nullptr);
		return r == pid ? status : (int)r;
	}
	~child()
	{
		quit = true;
		sys_kill(pid, SIGKILL);
		settle();
		sys_wait4(pid, nullptr, __WALL | WNOHANG, nullptr);
	}
};

long ptrace(long request, int pid, unsigned long addr = 0, unsigned long data = 0)
{
	return sys_ptrace(request, pid, addr, data);
}

long peek(long request, int pid, unsigned long addr, u32 *word)
{
	return ptrace(request, pid, addr, (unsigned long)word);
}

/* Attaches to c and waits for the attach's stop. */
bool attach_stopped(child &c)
{
	if (ptrace(PTRACE_ATTACH, c.pid))
		return false;
	settle();
	return c.wait() == (SIGSTOP << 8 | STOPPED);
}

void drop_ptrace_cap(cred &c) { c.cap_effective.cap[CAP_SYS_PTRACE / 32] &= ~(1u << (CAP_SYS_PTRACE % 32)); }

} // namespace

KTEST(kernel_ptrace, attach_follows_the_access_rule)
{
	child c(pauser);
	KT_ASSERT_TRUE(c.pid > 0);
	struct {
		const char *what;
		u32 uid, gid;
		bool cap, dumpable;
		long err;
	} cases[] = {
		{ "same ids", 0, 0, true, true, 0 },
		{ "same ids without CAP_SYS_PTRACE", 0, 0, false, true, 0 },
		{ "another uid", 1000, 0, false, true, -EPERM },
		{ "another gid", 0, 1000, false, true, -EPERM },
		{ "another uid with CAP_SYS_PTRACE", 1000, 0, true, true, 0 },
		{ "not dumpable", 0, 0, false, false, -EPERM },
		{ "not dumpable with CAP_SYS_PTRACE", 0, 0, true, false, 0 },
	};
	task_struct *t = find_task_by_vpid(c.pid);
	KT_ASSERT_NOT_NULL(t);
	for (auto &k : cases) {
		cred saved = test_cred();
		test_cred().uid = k.uid;
		test_cred().gid = k.gid;
		if (!k.cap)
			drop_ptrace_cap(test_cred());
		set_dumpable(t->mm, k.dumpable ? 1 : 0);
		long r = ptrace(PTRACE_ATTACH, c.pid);
		test_cred() = saved;
		set_dumpable(t->mm, 1);
		KT_EXPECT_EQ(r, k.err);
		if (!r) {
			settle();
			KT_EXPECT_EQ(c.wait(), SIGSTOP << 8 | STOPPED);
			KT_EXPECT_EQ(ptrace(PTRACE_DETACH, c.pid), 0);
			settle();
			KT_EXPECT_EQ(t->state, TASK_INTERRUPTIBLE); /* back in its pause */
		}
		if (ktest_current.failed) {
			printk(KERN_ERR "  case: %s\n", k.what);
			return;
		}
	}
}

KTEST(kernel_ptrace, attach_refuses_itself_kernel_threads_and_a_second_time)
{
	child c(pauser);
	KT_EXPECT_EQ(ptrace(PTRACE_ATTACH, task_pid_vnr(get_current())), -EPERM);
	KT_EXPECT_EQ(ptrace(PTRACE_ATTACH, 2), -EPERM); /* kthreadd */
	KT_EXPECT_EQ(ptrace(PTRACE_ATTACH, 99999), -ESRCH);
	KT_ASSERT_TRUE(attach_stopped(c));
	KT_EXPECT_EQ(ptrace(PTRACE_ATTACH, c.pid), -EPERM);
	KT_EXPECT_EQ(ptrace(PTRACE_SEIZE, c.pid), -EPERM);
	KT_EXPECT_EQ(ptrace(PTRACE_DETACH, c.pid), 0);
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), -ESRCH); /* no longer ours */
}

KTEST(kernel_ptrace, requests_need_a_stopped_tracee_and_valid_arguments)
{
	child c(pauser);
	KT_ASSERT_TRUE(attach_stopped(c));
	KT_EXPECT_EQ(ptrace(PTRACE_SINGLESTEP, c.pid), -EIO);
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid, 0, 129), -EIO);
	KT_EXPECT_EQ(ptrace(PTRACE_DETACH, c.pid, 0, 129), -EIO);
	KT_EXPECT_EQ(ptrace(PTRACE_SETOPTIONS, c.pid, 0, 0x100), -EINVAL); /* outside 0x001000ff */
	KT_EXPECT_EQ(ptrace(PTRACE_INTERRUPT, c.pid), -EIO); /* not seized */
	KT_EXPECT_EQ(ptrace(0x1234, c.pid), -EIO);
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
	settle();
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), -ESRCH); /* running again */
	KT_EXPECT_EQ(ptrace(PTRACE_KILL, c.pid), 0);      /* needs no stop */
}

KTEST(kernel_ptrace, memory_words_are_read_and_written_in_the_tracee)
{
	u32 w = 0;
	{
		child c(pauser);
		KT_ASSERT_TRUE(attach_stopped(c));
		KT_EXPECT_EQ(peek(PTRACE_PEEKDATA, c.pid, program_sp, &w), 0);
		KT_EXPECT_EQ(w, 1u); /* argc */
		KT_EXPECT_EQ(ptrace(PTRACE_POKEDATA, c.pid, program_sp, 0xcafe0001), 0);
		KT_EXPECT_EQ(peek(PTRACE_PEEKTEXT, c.pid, program_sp, &w), 0);
		KT_EXPECT_EQ(w, 0xcafe0001u);
		/* The read-only text gets a private copy. */
		KT_EXPECT_EQ(peek(PTRACE_PEEKTEXT, c.pid, execfx::ENTRY, &w), 0);
		KT_EXPECT_EQ(w, 0x03020100u);
		KT_EXPECT_EQ(ptrace(PTRACE_POKETEXT, c.pid, execfx::ENTRY, 0xdeadbeef), 0);
		KT_EXPECT_EQ(peek(PTRACE_PEEKTEXT, c.pid, execfx::ENTRY, &w), 0);
		KT_EXPECT_EQ(w, 0xdeadbeefu);
		KT_EXPECT_EQ(peek(PTRACE_PEEKDATA, c.pid, 0x1000, &w), -EIO); /* nothing mapped there */
		KT_EXPECT_EQ(ptrace(PTRACE_POKEDATA, c.pid, 0x1000, 1), -EIO);
	}
	/* The file's page is untouched: a new run of it sees its own bytes. */
	int fd = (int)sys_open("/e/traced", O_RDONLY, 0);
	KT_ASSERT_TRUE(fd >= 0);
	u32 file_word = 0;
	KT_EXPECT_EQ(sys_pread64(fd, (char *)&file_word, 4, 0x100), 4);
	sys_close(fd);
	KT_EXPECT_EQ(file_word, 0x03020100u);
}

KTEST(kernel_ptrace, user_area_words_and_register_blocks)
{
	child c(pauser);
	KT_ASSERT_TRUE(attach_stopped(c));
	u32 w = 0;
	KT_EXPECT_EQ(ptrace(PTRACE_POKEUSR, c.pid, 8, 0x80000001), 0);
	KT_EXPECT_EQ(peek(PTRACE_PEEKUSR, c.pid, 8, &w), 0);
	KT_EXPECT_EQ(w, 0x80000001u);
	KT_EXPECT_EQ(peek(PTRACE_PEEKUSR, c.pid, 29, &w), 0);
	KT_EXPECT_EQ(w, program_sp - 32); /* the sp of its last call */

	u32 regs[76] = {};
	KT_EXPECT_EQ(ptrace(PTRACE_GETREGS, c.pid, 0, (unsigned long)regs), 0);
	KT_EXPECT_EQ(regs[16], 0x80000001u);
	KT_EXPECT_EQ(regs[17], 0xffffffffu); /* sign-extended */
	KT_EXPECT_EQ(regs[58], program_sp - 32);
	KT_EXPECT_EQ(regs[59], 0u);
	u32 status = regs[72], cause = regs[74];
	regs[18] = 0x1234;                  /* r9 */
	regs[64] = 0x55;                    /* Lo */
	regs[72] = ~status, regs[74] = ~cause; /* never written */
	KT_EXPECT_EQ(ptrace(PTRACE_SETREGS, c.pid, 0, (unsigned long)regs), 0);
	u32 again[76] = {};
	KT_EXPECT_EQ(ptrace(PTRACE_GETREGS, c.pid, 0, (unsigned long)again), 0);
	KT_EXPECT_EQ(again[18], 0x1234u);
	KT_EXPECT_EQ(again[64], 0x55u);
	KT_EXPECT_EQ(again[72], status);
	KT_EXPECT_EQ(again[74], cause);
	KT_EXPECT_EQ(peek(PTRACE_PEEKUSR, c.pid, 68, &w), 0); /* Lo */
	KT_EXPECT_EQ(w, 0x55u);

	/* No FP state yet: all ones; a write to f1 makes one, FCSR 0. */
	KT_EXPECT_EQ(peek(PTRACE_PEEKUSR, c.pid, 32, &w), 0);
	KT_EXPECT_EQ(w, 0xffffffffu);
	KT_EXPECT_EQ(ptrace(PTRACE_POKEUSR, c.pid, 33, 0x12345678), 0);
	u32 fp[66] = {};
	KT_EXPECT_EQ(ptrace(PTRACE_GETFPREGS, c.pid, 0, (unsigned long)fp), 0);
	KT_EXPECT_EQ(fp[0], 0xffffffffu);
	KT_EXPECT_EQ(fp[64], 0u);

	KT_EXPECT_EQ(peek(PTRACE_PEEKUSR, c.pid, 78, &w), -EIO);
	KT_EXPECT_EQ(ptrace(PTRACE_POKEUSR, c.pid, 65, 0), -EIO); /* Cause */
	KT_EXPECT_EQ(ptrace(PTRACE_POKEUSR, c.pid, 66, 0), -EIO); /* BadVAddr */
}

KTEST(kernel_ptrace, a_signal_stops_for_the_tracer_which_cancels_or_delivers_it)
{
	child c(pauser);
	KT_ASSERT_TRUE(attach_stopped(c));
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0); /* the SIGSTOP cancelled */
	settle();
	KT_EXPECT_EQ(c.wait(), 0);
	sys_kill(c.pid, SIGUSR1);
	settle();
	KT_EXPECT_EQ(c.wait(), SIGUSR1 << 8 | STOPPED);
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0); /* cancelled: it pauses on */
	settle();
	KT_EXPECT_EQ(c.wait(), 0);
	sys_kill(c.pid, SIGUSR1);
	settle();
	KT_EXPECT_EQ(c.wait(), SIGUSR1 << 8 | STOPPED);
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid, 0, SIGUSR2), 0); /* delivered instead: its default kills */
	settle();
	KT_EXPECT_EQ(c.wait(), SIGUSR2);
}

KTEST(kernel_ptrace, system_call_stops_show_the_number_and_the_result)
{
	child c(traceme);
	KT_ASSERT_EQ(c.wait(), SIGSTOP << 8 | STOPPED);
	u32 v0 = 0;
	u32 seen[3];
	for (u32 &s : seen) {
		KT_ASSERT_EQ(ptrace(PTRACE_SYSCALL, c.pid), 0);
		settle();
		KT_ASSERT_EQ(c.wait(), SIGTRAP << 8 | STOPPED);
		KT_EXPECT_EQ(peek(PTRACE_PEEKUSR, c.pid, 2, &v0), 0);
		s = v0;
	}
	/* getpid's entry and exit, exit's entry. */
	KT_EXPECT_EQ(seen[0], NR_GETPID);
	KT_EXPECT_EQ(seen[1], (u32)c.pid);
	KT_EXPECT_EQ(seen[2], NR_EXIT);
	KT_EXPECT_EQ(ptrace(PTRACE_SETOPTIONS, c.pid, 0, PTRACE_O_TRACESYSGOOD), 0);
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), 3 << 8);
}

KTEST(kernel_ptrace, kill_ends_a_stopped_tracee)
{
	child c(pauser);
	KT_ASSERT_TRUE(attach_stopped(c));
	KT_EXPECT_EQ(ptrace(PTRACE_KILL, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), SIGKILL);
}

namespace {

int tracee_pid;
long attach_request;
unsigned long attach_options;

/* Attaches, waits for the stop (seized: none to wait for), then exits with the tracee in its hands. */
[[noreturn]] int exiting_tracer(void *)
{
	if (!sys_ptrace(attach_request, tracee_pid, 0, attach_options) && attach_request == PTRACE_ATTACH)
		sys_wait4(tracee_pid, nullptr, __WALL, nullptr);
	do_exit(0);
}

} // namespace

KTEST(kernel_ptrace, the_tracers_exit_lets_the_tracee_run_on_or_kills_it)
{
	struct {
		long request;
		unsigned long options;
		int status; /* the child's wait status afterwards: 0 while it runs on */
	} cases[] = {
		{ PTRACE_ATTACH, 0, 0 },
		{ PTRACE_SEIZE, PTRACE_O_EXITKILL, SIGKILL },
	};
	for (auto &k : cases) {
		child c(pauser);
		tracee_pid = c.pid;
		attach_request = k.request;
		attach_options = k.options;
		long tracer = kernel_thread(exiting_tracer, nullptr, SIGCHLD);
		settle();
		KT_EXPECT_EQ(sys_wait4((int)tracer, nullptr, 0, nullptr), tracer);
		settle();
		task_struct *t = find_task_by_vpid(c.pid);
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_EQ(t->ptrace, 0ul);
		KT_EXPECT_TRUE(t->parent == get_current());
		KT_EXPECT_EQ(c.wait(), k.status);
		if (!k.status)
			KT_EXPECT_EQ(t->state, TASK_INTERRUPTIBLE); /* pausing again */
		if (ktest_current.failed)
			return;
	}
}

namespace {

/* Traced by its parent, runs its own file again, then exits with 5. */
void traced_exec(execctx::program &p)
{
	u32 argv = p.sp + 4, name = 0;
	user_read_value(name, reinterpret_cast<u32 *>(argv));
	p.call(NR_PTRACE, PTRACE_TRACEME);
	p.call(execctx::NR_EXECVE, name, argv, argv + 8);
	p.call(NR_EXIT, p.failed ? 9 : 5);
}

} // namespace

KTEST(kernel_ptrace, a_traced_exec_stops_with_sigtrap)
{
	child c(traced_exec);
	KT_ASSERT_EQ(c.wait(), SIGTRAP << 8 | STOPPED);
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), 5 << 8);
}

namespace {

constexpr u32 NR_PREAD64 = 4200, NR_OUTSIDE = 4999, ENOSYS_V0 = 89, EFAULT_V0 = 14;

/* Traced by its parent: a number outside the table, a call whose stack arguments cannot be read, exit 3. */
void failing_calls(execctx::program &p)
{
	p.call(NR_PTRACE, PTRACE_TRACEME);
	p.call(NR_KILL, p.call(NR_GETPID), SIGSTOP);
	p.call(NR_OUTSIDE);
	o32_call(NR_PREAD64, 0, 0, 0, 0, 0x1000); /* its fifth argument would be at 0x1010 */
	p.call(NR_EXIT, 3);
}

} // namespace

KTEST(kernel_ptrace, calls_that_fail_at_the_entry_stop_on_entry_and_on_exit)
{
	child c(failing_calls);
	KT_ASSERT_EQ(c.wait(), SIGSTOP << 8 | STOPPED);
	/* v0 and a3 at each stop: the number at entry, the error at exit. */
	struct {
		u32 v0, a3;
	} want[] = { { NR_OUTSIDE, 0 }, { ENOSYS_V0, 1 }, { NR_PREAD64, 0 }, { EFAULT_V0, 1 }, { NR_EXIT, 0 } };
	for (auto &w : want) {
		KT_ASSERT_EQ(ptrace(PTRACE_SYSCALL, c.pid), 0);
		settle();
		KT_ASSERT_EQ(c.wait(), SIGTRAP << 8 | STOPPED);
		u32 v0 = 0, a3 = 0;
		KT_EXPECT_EQ(peek(PTRACE_PEEKUSR, c.pid, 2, &v0), 0);
		KT_EXPECT_EQ(v0, w.v0);
		if (w.v0 != NR_EXIT) {
			KT_EXPECT_EQ(peek(PTRACE_PEEKUSR, c.pid, 7, &a3), 0);
			KT_EXPECT_EQ(a3, w.a3);
		}
	}
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), 3 << 8);
}

namespace {

/* The wait status of an event stop: the event above the signal. */
constexpr int event_stop(int sig) { return (sig | PTRACE_EVENT_STOP << 8) << 8 | STOPPED; }
/* A stop trap's si_code as the tracer reads it: the low 16 bits, sign-extended. */
constexpr int stop_trap_code(int sig) { return (short)(sig | PTRACE_EVENT_STOP << 8); }

long getsiginfo(int pid, siginfo *info)
{
	*info = {};
	return ptrace(PTRACE_GETSIGINFO, pid, 0, (unsigned long)info);
}

/* Seizes c and stops its group: SIGSTOP's delivery stop, then the group-stop trap. */
bool seized_and_group_stopped(child &c)
{
	if (ptrace(PTRACE_SEIZE, c.pid) || (settle(), c.wait()) != 0)
		return false;
	sys_kill(c.pid, SIGSTOP);
	settle();
	if (c.wait() != (SIGSTOP << 8 | STOPPED) || ptrace(PTRACE_CONT, c.pid, 0, SIGSTOP))
		return false;
	settle();
	return c.wait() == event_stop(SIGSTOP);
}

} // namespace

KTEST(kernel_ptrace, a_seized_group_stop_traps_listens_and_hears_sigcont)
{
	child c(pauser);
	KT_ASSERT_TRUE(seized_and_group_stopped(c));
	task_struct *t = find_task_by_vpid(c.pid);
	KT_EXPECT_EQ(t->signal->flags, SIGNAL_STOP_STOPPED);
	siginfo info;
	KT_EXPECT_EQ(getsiginfo(c.pid, &info), 0);
	KT_EXPECT_EQ(info.si_signo, SIGSTOP);
	KT_EXPECT_EQ(info.si_code, stop_trap_code(SIGSTOP));
	KT_EXPECT_EQ(info.si_pid, c.pid);

	/* Listening: stopped, yet neither reported by wait nor ready for requests. */
	KT_EXPECT_EQ(ptrace(PTRACE_LISTEN, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), 0);
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), -ESRCH);
	KT_EXPECT_EQ(t->state, TASK_TRACED);

	/* SIGCONT ends the group stop: the listener traps again, with SIGTRAP. */
	sys_kill(c.pid, SIGCONT);
	settle();
	KT_EXPECT_EQ(c.wait(), event_stop(SIGTRAP));
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), SIGCONT << 8 | STOPPED); /* then SIGCONT's own delivery stop */
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), 0);
	KT_EXPECT_EQ(t->state, TASK_INTERRUPTIBLE);
}

KTEST(kernel_ptrace, interrupt_traps_a_running_or_listening_tracee)
{
	child c(pauser);
	KT_ASSERT_EQ(ptrace(PTRACE_SEIZE, c.pid), 0);
	settle();
	KT_EXPECT_EQ(ptrace(PTRACE_LISTEN, c.pid), -ESRCH); /* running */
	KT_EXPECT_EQ(ptrace(PTRACE_INTERRUPT, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), event_stop(SIGTRAP));
	siginfo info;
	KT_EXPECT_EQ(getsiginfo(c.pid, &info), 0);
	KT_EXPECT_EQ(info.si_signo, SIGTRAP);
	KT_EXPECT_EQ(info.si_code, stop_trap_code(SIGTRAP));
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), 0);

	/* A signal's delivery stop is no stop trap: no listening there. */
	sys_kill(c.pid, SIGUSR1);
	settle();
	KT_EXPECT_EQ(c.wait(), SIGUSR1 << 8 | STOPPED);
	KT_EXPECT_EQ(ptrace(PTRACE_LISTEN, c.pid), -EIO);
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid, 0, SIGSTOP), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), event_stop(SIGSTOP));

	/* A listener interrupted traps at once, with the stop's signal while its group stays stopped. */
	KT_EXPECT_EQ(ptrace(PTRACE_LISTEN, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), 0);
	KT_EXPECT_EQ(ptrace(PTRACE_INTERRUPT, c.pid), 0);
	settle();
	KT_EXPECT_EQ(c.wait(), event_stop(SIGSTOP));
}

KTEST(kernel_ptrace, a_tracer_outside_the_parents_group_hears_of_continues_too)
{
	task_struct *me = get_current();
	struct {
		bool in_parents_group;
		int told;
	} cases[] = { { false, 1 }, { true, 0 } };
	for (auto &k : cases) {
		sigt::test_process tp;
		sigt::process &tracer = *tp;
		tracer.handle(SIGCHLD);
		tracer.t()->tgid = k.in_parents_group ? me->real_parent->tgid : 300;
		unsigned long saved_ptrace = me->ptrace;
		task_struct *saved_parent = me->parent;
		me->ptrace = PT_PTRACED;
		me->parent = tracer.t();
		me->signal->flags = SIGNAL_CLD_CONTINUED | SIGNAL_STOP_CONTINUED;
		set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
		siginfo info;
		k_sigaction ka;
		long r = get_signal_to_deliver(&info, &ka, nullptr, nullptr);
		me->ptrace = saved_ptrace;
		me->parent = saved_parent;
		me->signal->flags = 0;
		KT_EXPECT_EQ(r, 0);
		KT_EXPECT_EQ(ktsig::queue_count(&tracer.sig.shared_pending), k.told);
		if (k.told) {
			KT_ASSERT_EQ(sigt::take_from(tracer.t(), &info), SIGCHLD);
			KT_EXPECT_EQ(info.si_code, CLD_CONTINUED);
			KT_EXPECT_EQ(info.si_status, SIGCONT);
			KT_EXPECT_EQ(info.si_cpid, task_pid_nr(me));
		}
		if (ktest_current.failed)
			return;
	}
}

namespace {

constexpr u32 NR_CLONE = 4120;
bool go;
u32 clone_flags, forked;

/* Pauses until go, clones with clone_flags, then pauses until told to quit. */
void forker(execctx::program &p)
{
	while (!go)
		p.call(NR_PAUSE);
	forked = p.call(NR_CLONE, clone_flags);
	while (!quit)
		p.call(NR_PAUSE);
	p.call(NR_EXIT, 0);
}

int wait_for(int pid)
{
	int status = -1;
	long r = sys_wait4(pid, &status, __WALL | WNOHANG, nullptr);
	return r == pid ? status : (int)r;
}

constexpr int event_trap(int event) { return (SIGTRAP | event << 8) << 8 | STOPPED; }

} // namespace

KTEST(kernel_ptrace, a_creation_event_reports_the_child_which_starts_traced_and_stopped)
{
	struct {
		long request;
		unsigned long options, flags;
		int event, child_stop;
	} cases[] = {
		{ PTRACE_ATTACH, PTRACE_O_TRACEFORK, SIGCHLD, PTRACE_EVENT_FORK, SIGSTOP << 8 | STOPPED },
		{ PTRACE_SEIZE, PTRACE_O_TRACEFORK, SIGCHLD, PTRACE_EVENT_FORK, event_stop(SIGTRAP) },
		{ PTRACE_SEIZE, PTRACE_O_TRACECLONE, SIGUSR1, PTRACE_EVENT_CLONE, event_stop(SIGTRAP) },
		/* The parent reports again once the child lets go of the address space (here: dies). */
		{ PTRACE_ATTACH, PTRACE_O_TRACEVFORK | PTRACE_O_TRACEVFORKDONE, CLONE_VFORK | CLONE_VM | SIGCHLD,
		  PTRACE_EVENT_VFORK, SIGSTOP << 8 | STOPPED },
	};
	for (auto &k : cases) {
		go = false;
		forked = 0;
		clone_flags = (u32)k.flags;
		child c(forker);
		bool seize = k.request == PTRACE_SEIZE;
		KT_ASSERT_EQ(ptrace(k.request, c.pid, 0, seize ? k.options : 0), 0);
		if (!seize) {
			settle();
			KT_ASSERT_EQ(c.wait(), SIGSTOP << 8 | STOPPED);
			KT_EXPECT_EQ(ptrace(PTRACE_SETOPTIONS, c.pid, 0, k.options), 0);
		} else {
			KT_EXPECT_EQ(ptrace(PTRACE_INTERRUPT, c.pid), 0);
			settle();
			KT_ASSERT_EQ(c.wait(), event_stop(SIGTRAP));
		}
		go = true;
		KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
		settle();
		KT_ASSERT_EQ(c.wait(), event_trap(k.event));
		u32 nr = 0;
		KT_EXPECT_EQ(peek(PTRACE_GETEVENTMSG, c.pid, 0, &nr), 0);
		task_struct *t = find_task_by_vpid((int)nr);
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_EQ(t->ptrace, find_task_by_vpid(c.pid)->ptrace);
		KT_EXPECT_TRUE(t->parent == get_current());
		KT_EXPECT_EQ(wait_for((int)nr), k.child_stop);
		KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
		sys_kill((int)nr, SIGKILL);
		settle();
		KT_EXPECT_EQ(wait_for((int)nr), SIGKILL);
		if (k.event == PTRACE_EVENT_VFORK) {
			KT_EXPECT_EQ(c.wait(), event_trap(PTRACE_EVENT_VFORK_DONE));
			u32 done_nr = 0;
			KT_EXPECT_EQ(peek(PTRACE_GETEVENTMSG, c.pid, 0, &done_nr), 0);
			KT_EXPECT_EQ(done_nr, nr);
			KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
			settle();
			KT_EXPECT_EQ(c.wait(), SIGCHLD << 8 | STOPPED); /* the child's death, on the way out */
			KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
			settle();
		}
		KT_EXPECT_EQ(forked, nr);
		if (ktest_current.failed)
			return;
	}
}

namespace {

constexpr long GET_WATCH_REGS = 0xd0, SET_WATCH_REGS = 0xd1;

/* The request's block: the 32-bit style's words, then bytes it never writes. */
struct watch_block {
	u32 style, pad;
	u32 watchlo[8];
	u16 watchhi[8];
	u16 masks[8];
	u32 num_valid;
	u8 rest[112 - 76];
};

/* Traced; stopped while the tracer sets a watch, then hits it: the board sets pair 0's W hit bit and raises the exception. */
void watch_hitter(execctx::program &p)
{
	p.call(NR_PTRACE, PTRACE_TRACEME);
	p.call(NR_KILL, p.call(NR_GETPID), SIGSTOP);
	sim::cp0_poke(CP0_WATCHHI, 0, read_c0_watchhi(0) | 1);
	sim::cpu_context ctx = {};
	ctx.r.gpr[29] = p.sp - 32;
	ctx.status = (read_c0_status() & (ST0_IM | ST0_MX)) | KSU_USER | ST0_IE;
	ctx.pc = sim::USER_PC;
	sim::take_exception(ctx, { .code = EXCCODE_WATCH });
	p.call(NR_EXIT, 3);
}

bool load_watch(int pid) { return test_bit(TIF_LOAD_WATCH, &task_thread_info(find_task_by_vpid(pid))->flags); }

} // namespace

KTEST(kernel_ptrace, watch_registers_are_read_set_and_report_a_hit)
{
	child c(watch_hitter);
	KT_ASSERT_EQ(c.wait(), SIGSTOP << 8 | STOPPED);
	int n = cpu_data[0].watch_reg_use_cnt;
	KT_ASSERT_TRUE(n >= 1 && n <= 4);
	watch_block w;
	memset(&w, 0xa5, sizeof(w));
	KT_ASSERT_EQ(ptrace(GET_WATCH_REGS, c.pid, (unsigned long)&w), 0);
	KT_EXPECT_EQ(w.style, 0u);
	KT_EXPECT_EQ(w.pad, 0xa5a5a5a5u);
	KT_EXPECT_EQ(w.num_valid, (u32)n);
	for (int i = 0; i < 8; i++) {
		KT_EXPECT_EQ(w.watchlo[i], 0u);
		KT_EXPECT_EQ(w.watchhi[i], 0u);
		KT_EXPECT_EQ(w.masks[i], i < n ? cpu_data[0].watch_reg_masks[i] : 0u);
	}
	for (u8 b : w.rest)
		KT_EXPECT_EQ(b, 0xa5u);

	struct {
		u32 lo;
		u16 hi;
		long err;
	} sets[] = {
		{ 0x80001000u | 1, 0, -EINVAL },        /* a kernel address */
		{ 0x00401000u | 1, 0x1000, -EINVAL },   /* beyond the mask bits */
		{ 0x00401000u | 1, 0x0001, -EINVAL },   /* a hit bit */
		{ 0x00401000u, 0x0018, 0 },             /* nothing enabled: not loaded */
		{ 0x00401000u | 1, 0x0018, 0 },
	};
	for (auto &k : sets) {
		watch_block s = {};
		s.watchlo[0] = k.lo;
		s.watchhi[0] = k.hi;
		KT_EXPECT_EQ(ptrace(SET_WATCH_REGS, c.pid, (unsigned long)&s), k.err);
		KT_EXPECT_EQ(load_watch(c.pid), !k.err && (k.lo & 7));
	}
	KT_EXPECT_EQ(ptrace(GET_WATCH_REGS, c.pid, (unsigned long)&w), 0);
	KT_EXPECT_EQ(w.watchlo[0], 0x00401001u);
	KT_EXPECT_EQ(w.watchhi[0], 0x0018u);

	/* The hit: a SIGTRAP stop, the hit bit in the block. */
	KT_EXPECT_EQ(ptrace(PTRACE_CONT, c.pid), 0);
	settle();
	KT_ASSERT_EQ(c.wait(), SIGTRAP << 8 | STOPPED);
	KT_EXPECT_EQ(ptrace(GET_WATCH_REGS, c.pid, (unsigned long)&w), 0);
	KT_EXPECT_EQ(w.watchhi[0], 0x0019u);

	/* Without watch registers the requests fail; detaching unloads them. */
	cpu_data[0].watch_reg_use_cnt = 0;
	long get = ptrace(GET_WATCH_REGS, c.pid, (unsigned long)&w), set = ptrace(SET_WATCH_REGS, c.pid, (unsigned long)&w);
	cpu_data[0].watch_reg_use_cnt = n;
	KT_EXPECT_EQ(get, -EIO);
	KT_EXPECT_EQ(set, -EIO);
	KT_EXPECT_EQ(ptrace(PTRACE_DETACH, c.pid), 0);
	KT_EXPECT_FALSE(load_watch(c.pid));
	settle();
	KT_EXPECT_EQ(c.wait(), 3 << 8);
}

KTEST(kernel_ptrace, no_stop_for_a_tracer_that_shares_the_address_space_being_dumped)
{
	/* The tracer would be waiting in the dump for this task: stopping would leave both waiting. */
	sigt::test_process tp;
	sigt::process &tracer = *tp;
	tracer.handle(SIGCHLD);
	task_struct *me = get_current();
	mm_struct *mm = mm_alloc(), *saved_mm = me->mm;
	KT_ASSERT_NOT_NULL(mm);
	core_state dump = {};
	mm->core_state = &dump;
	tracer.t()->mm = mm;
	unsigned long saved_ptrace = me->ptrace;
	task_struct *saved_parent = me->parent;
	me->mm = mm;
	me->ptrace = PT_PTRACED;
	me->parent = tracer.t();
	ptrace_notify(SIGTRAP | PTRACE_EVENT_EXIT << 8);
	me->mm = saved_mm;
	me->ptrace = saved_ptrace;
	me->parent = saved_parent;
	mm->core_state = nullptr;
	mmput(mm);
	KT_EXPECT_EQ(me->state, TASK_RUNNING);
	KT_EXPECT_EQ(me->exit_code, 0);
	KT_EXPECT_NULL(me->last_siginfo);
	KT_EXPECT_EQ(ktsig::queue_count(&tracer.sig.shared_pending), 0); /* not told */
}

namespace {

bool tracer_may_exit;

/* Seizes the tracee, then sleeps until told to exit, leaving its tracees to exit_ptrace. */
[[noreturn]] int idle_tracer(void *)
{
	sys_ptrace(PTRACE_SEIZE, tracee_pid, 0, 0);
	while (!tracer_may_exit) {
		get_current()->state = TASK_INTERRUPTIBLE;
		schedule();
	}
	do_exit(0);
}

} // namespace

KTEST(kernel_ptrace, a_zombie_let_go_by_its_tracer_is_reported_to_its_real_parent)
{
	child c(pauser);
	tracee_pid = c.pid;
	tracer_may_exit = false;
	long tracer = kernel_thread(idle_tracer, nullptr, SIGCHLD);
	settle();
	KT_ASSERT_TRUE(find_task_by_vpid(c.pid)->ptrace & PT_SEIZED);
	get_current()->sighand->action[SIGCHLD - 1].sa_handler = sigt::HANDLER;
	sys_kill(c.pid, SIGKILL);
	settle();
	KT_EXPECT_EQ(c.wait(), 0); /* the tracer's to reap first */
	siginfo info;
	while (ktsig::take(&info)) /* its dead tracer's own notice comes later */
		;
	tracer_may_exit = true;
	wake_up_process(find_task_by_vpid((int)tracer));
	settle();
	KT_EXPECT_EQ(sys_wait4((int)tracer, nullptr, 0, nullptr), tracer);
	bool told = false;
	while (ktsig::take(&info) == SIGCHLD)
		told |= info.si_cpid == c.pid && info.si_code == CLD_KILLED && info.si_status == SIGKILL;
	ktsig::reset();
	KT_EXPECT_TRUE(told);
	KT_EXPECT_EQ(c.wait(), SIGKILL);
}

namespace {

/* Records whom each wake-up of the group's child waiters is about: pid waiters filter on it. */
const void *woken_for[8];
int woken;

int record_wake_key(wait_queue_entry *, unsigned, int, void *key)
{
	if (woken < 8)
		woken_for[woken++] = key;
	return 0;
}

} // namespace

KTEST(kernel_ptrace, a_zombie_reaped_by_its_tracers_exit_wakes_the_waiters_for_it)
{
	/* The tracer is a thread of the real parent's group, which ignores SIGCHLD: nobody keeps the zombie. */
	child c(pauser);
	tracee_pid = c.pid;
	tracer_may_exit = false;
	k_sigaction saved = get_current()->sighand->action[SIGCHLD - 1];
	long tracer = kernel_thread(idle_tracer, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	settle();
	task_struct *t = find_task_by_vpid(c.pid);
	KT_ASSERT_NOT_NULL(t);
	KT_ASSERT_TRUE(t->ptrace & PT_SEIZED);
	get_current()->sighand->action[SIGCHLD - 1].sa_handler = SIG_IGN;
	sys_kill(c.pid, SIGKILL);
	settle();
	KT_EXPECT_EQ(t->exit_state, EXIT_ZOMBIE); /* a tracee is never reaped by itself */
	wait_queue_entry w;
	init_waitqueue_func_entry(&w, record_wake_key);
	woken = 0;
	add_wait_queue(&get_current()->signal->wait_chldexit, &w);
	tracer_may_exit = true;
	wake_up_process(find_task_by_vpid((int)tracer));
	settle();
	remove_wait_queue(&get_current()->signal->wait_chldexit, &w);
	get_current()->sighand->action[SIGCHLD - 1] = saved;
	KT_EXPECT_NULL(find_task_by_vpid(c.pid)); /* released by the tracer's exit */
	bool for_it = false;
	for (int i = 0; i < woken; i++)
		for_it |= woken_for[i] == t;
	KT_EXPECT_TRUE(for_it);
}
