/*
 * The C++ side of the o32 system-call entry: the unimplemented-call
 * handler, the tracer's stops on entry and exit, and the restart rules
 * that signal delivery applies to a frame whose call was interrupted.
 * The entry itself and sys_syscall are in scall32-o32.S (hosted build:
 * sim/syscall.cpp).
 */
#include <qarno/errno.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <asm/syscall.h>
#include <qarno/pipe.h>
#include <qarno/syscalls.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>

long sys_ni_syscall() { return -ENOSYS; }

namespace {

/*
 * Entry and exit share one body: only a traced task with the trace flag
 * stops. The tracer may have left a signal in the exit code for the task
 * to receive from itself once it runs again.
 */
void syscall_trace(ptregs *)
{
	if (!(current_thread_info()->flags & _TIF_SYSCALL_TRACE))
		return;
	task_struct *tsk = get_current();
	unsigned long ptrace = current_ptrace();
	if (!(ptrace & PT_PTRACED))
		return;
	ptrace_notify(SIGTRAP | ((ptrace & PT_TRACESYSGOOD) ? 0x80 : 0));
	int &code = current_exit_code();
	if (code) {
		send_sig(code, tsk, 1);
		code = 0;
	}
}

} // namespace

extern "C" void syscall_trace_enter(ptregs *regs) { syscall_trace(regs); }
extern "C" void syscall_trace_leave(ptregs *regs) { syscall_trace(regs); }

/*
 * The marker is the call number, set by the entry only when the handler
 * failed; a restart re-runs the SYSCALL instruction with the number and
 * the fourth argument the program first passed (a3 was overwritten by the
 * error flag). The marker is cleared in every case, so a frame restarts
 * at most once per entry.
 */
void syscall_restart(ptregs *regs, bool handler_runs, unsigned long sa_flags)
{
	u32 nr = regs->regs[0];
	if (!nr)
		return;
	regs->regs[0] = 0;
	u32 code = regs->regs[2];
	bool restart;
	switch (code) {
	case ERESTARTSYS:
		restart = !handler_runs || (sa_flags & SA_RESTART);
		break;
	case ERESTARTNOINTR:
		restart = true;
		break;
	case ERESTARTNOHAND:
		restart = !handler_runs;
		break;
	case ERESTART_RESTARTBLOCK:
		restart = !handler_runs;
		nr = NR_O32_RESTART;
		break;
	default:
		return;
	}
	if (!restart) {
		regs->regs[2] = EINTR;
		return;
	}
	regs->regs[2] = nr;
	regs->regs[7] = regs->regs[26];
	regs->cp0_epc -= 4;
}

/* pipe(2) answers in two registers: the read end in v0, the write end in v1. */
long sysm_pipe()
{
	int fd[2];
	int error = do_pipe_flags(fd, 0);
	if (error)
		return error;
	task_user_frame(get_current())->regs[3] = fd[1];
	return fd[0];
}
