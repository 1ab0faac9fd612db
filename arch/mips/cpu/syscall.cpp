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
#include <qarno/irqflags.h>
#include <qarno/guard.h>
#include <qarno/uaccess.h>
#include <asm/bitops.h>
#include <asm/cacheflush.h>
#include <asm/cpu-features.h>
#include <asm/mipsregs.h>
#include <asm/page.h>
#include <asm/traps.h>
#include <asm/uaccess.h>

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

long sys_mips_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, unsigned long fd,
		   unsigned long offset)
{
	if (offset & (PAGE_SIZE - 1))
		return -EINVAL;
	return sys_mmap_pgoff(addr, len, prot, flags, fd, offset >> PAGE_SHIFT);
}

/* The unit is 4096 bytes, which is the page size. */
long sys_mips_mmap2(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff)
{
	return sys_mmap_pgoff(addr, len, prot, flags, fd, pgoff);
}

long sys_set_thread_area(unsigned long addr)
{
	current_thread_info()->tp_value = addr;
	if (cpu_has_userlocal())
		write_c0_userlocal(addr);
	return 0;
}

namespace {

constexpr long MIPS_FIXADE = 7, MIPS_ATOMIC_SET = 2001, FLUSH_CACHE = 3;

/*
 * Without load-linked/store-conditional the reservation is emulated: a
 * context switch between the load and the store clears ll_bit, and the
 * exchange is made again.
 */
int mips_atomic_set(unsigned long addr, u32 n, u32 &old)
{
	u32 *uaddr = reinterpret_cast<u32 *>(addr);
	if ((addr & 3) || !user_range_ok(uaddr, 4))
		return -EINVAL;
	if (cpu_has_llsc())
		return arch_user_xchg_llsc(uaddr, n, old);
	do {
		{
			guard<irqsave> g;
			ll_bit = 1;
			ll_task = get_current();
		}
		if (user_read_value(old, uaddr) || user_write_value(n, uaddr))
			return -EFAULT;
	} while (!__atomic_load_n(&ll_bit, __ATOMIC_RELAXED));
	return 0;
}

} // namespace

extern "C" long do_sysmips(long cmd, long a1, long a2, ptregs *regs)
{
	switch (cmd) {
	case MIPS_FIXADE: {
		if ((unsigned long)a1 > 3)
			return -EINVAL;
		unsigned long *flags = &current_thread_info()->flags;
		if (a1 & 1)
			set_bit(TIF_FIXADE, flags);
		else
			clear_bit(TIF_FIXADE, flags);
		if (a1 & 2)
			set_bit(TIF_LOGADE, flags);
		else
			clear_bit(TIF_LOGADE, flags);
		return 0;
	}
	case MIPS_ATOMIC_SET: {
		u32 old;
		int err = mips_atomic_set(a1, a2, old);
		if (err)
			return err;
		regs->regs[2] = old;
		regs->regs[7] = 0;
		regs->regs[0] = 0;
		return SYSMIPS_RESULT_IN_FRAME;
	}
	case FLUSH_CACHE:
		__flush_cache_all();
		return 0;
	default:
		return -EINVAL;
	}
}

/* Nothing calls it: the stack was unusable, so the task cannot go on. */
void bad_stack() { do_exit(SIGSEGV); }
