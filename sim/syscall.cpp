/*
 * The hosted o32 system-call entry: handle_sys and sys_syscall as
 * scall32-o32.S has them, step for step, on the frame and sim::live; and
 * the driver that makes a user program's call.
 */
#include "syscall.h"
#include "sim.h"
#include <qarno/binfmts.h>
#include <qarno/errno.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <asm/inst.h>
#include <asm/mipsregs.h>
#include <asm/thread_info.h>
#include <asm/abi.h>
#include <asm/traps.h>

namespace sim {

constinit const sys_call_entry *syscall_table = sys_call_table;

namespace {

/* The frame of the call in progress: sys_syscall rewrites its arguments there. */
constinit ptregs *current_frame;
/* Set by sys_sysmips when its result is in the frame: the entry takes the full exit and leaves v0 and a3. */
constinit bool result_in_frame;

/*
 * stackargs: argument 5, then as many of 8, 7, 6 as the entry needs, each
 * load covered by the exception table; stored only once all have loaded.
 */
bool stack_args(ptregs *regs, s32 stackargs)
{
	u32 usp = regs->regs[29];
	if ((usp | (usp + 32)) & current_thread_info()->addr_limit & 0x80000000u)
		return false;
	int n = stackargs / 4;
	u32 a5, a6 = 0, a7 = 0, a8 = 0;
	auto at = [usp](u32 off) { return reinterpret_cast<const void *>((uintptr_t)(usp + off)); };
	if (arch_user_load(a5, at(16)))
		return false;
	if (n >= 3 && arch_user_load(a8, at(28)))
		return false;
	if (n >= 2 && arch_user_load(a7, at(24)))
		return false;
	if (n >= 1 && arch_user_load(a6, at(20)))
		return false;
	regs->pad0[4] = a5;
	if (n >= 3)
		regs->regs[1] = a8;
	if (n >= 2)
		regs->regs[0] = a7;
	if (n >= 1)
		regs->pad0[5] = a6;
	return true;
}

/* The handler sees a0-a3 in registers and 5-8 where the frame keeps them (its stack arguments). */
long call_handler(syscall_fn fn, ptregs *regs, const u32 *a)
{
	current_frame = regs;
	return fn(a[0], a[1], a[2], a[3], regs->pad0[4], regs->pad0[5], regs->regs[0], regs->regs[1]);
}

/*
 * The result convention. A failed call leaves its number as the restart
 * marker; a call that succeeded clears the slot, which may hold argument
 * 7, so that no success value that looks like a restart code restarts it.
 */
void set_result(ptregs *regs, long r)
{
	if (result_in_frame)
		return;
	if (syscall_result_is_error(r)) {
		regs->regs[REG_A3] = 1;
		regs->regs[0] = regs->regs[REG_V0];
		regs->regs[REG_V0] = (u32)-r;
	} else {
		regs->regs[REG_A3] = 0;
		regs->regs[0] = 0;
		regs->regs[REG_V0] = (u32)r;
	}
}

/* A traced task stops on entry here too, so that each exit stop pairs with an entry stop. */
void fail(ptregs *regs, int err)
{
	bool traced = current_thread_info()->flags & _TIF_WORK_SYSCALL_ENTRY;
	if (traced) {
		save_static(regs);
		syscall_trace_enter(regs);
	}
	regs->regs[REG_V0] = err;
	regs->regs[REG_A3] = 1;
	if (traced)
		syscall_exit(regs);
	else
		syscall_exit_partial(regs);
}

/* The tracer may change arguments 1-4 while stopped; the handler and the stack arguments stay. */
void syscall_trace_entry(ptregs *regs, syscall_fn fn)
{
	save_static(regs);
	syscall_trace_enter(regs);
	restore_static(regs);
	for (unsigned r = REG_A0; r <= REG_A3; r++)
		live.gpr[r] = regs->regs[r];
	set_result(regs, call_handler(fn, regs, &live.gpr[REG_A0]));
	result_in_frame = false;
	syscall_exit(regs);
}

} // namespace
} // namespace sim

using namespace sim;

extern "C" void handle_sys()
{
	ptregs local;
	ptregs *regs = save_some(&local);
	enter_kernel_mode(irq_state::on);
	regs->cp0_epc += 4;
	u32 idx = live.gpr[REG_V0] - NR_O32_BASE;
	if (idx >= NR_O32_CALLS || !syscall_table[idx].handler) {
		fail(regs, ENOSYS);
		return;
	}
	const sys_call_entry &e = syscall_table[idx];
	regs->regs[26] = live.gpr[REG_A3];
	if (e.stackargs >= 0 && !stack_args(regs, e.stackargs)) {
		fail(regs, EFAULT);
		return;
	}
	if (current_thread_info()->flags & _TIF_WORK_SYSCALL_ENTRY) {
		syscall_trace_entry(regs, e.handler);
		return;
	}
	set_result(regs, call_handler(e.handler, regs, &live.gpr[REG_A0]));
	if (result_in_frame) {
		result_in_frame = false;
		syscall_exit(regs);
		return;
	}
	syscall_exit_partial(regs);
}

/*
 * As scall32-o32.S's: the whole frame from the user context, callee-saved
 * registers included, and the full exit without the result convention,
 * whichever path called them (the entry, its traced path, sys_syscall).
 */
extern "C" long sys_sigreturn(long, long, long, long, long, long, long, long)
{
	save_static(current_frame);
	do_sigreturn(current_frame);
	result_in_frame = true;
	return 0;
}

extern "C" long sys_rt_sigreturn(long, long, long, long, long, long, long, long)
{
	save_static(current_frame);
	do_rt_sigreturn(current_frame);
	result_in_frame = true;
	return 0;
}

/*
 * The indirect call: every argument moves down one place (the eighth
 * stays), in the frame too, so that a handler reading its arguments there
 * and a later restart see the target's.
 */
extern "C" long sys_syscall(long nr, long a1, long a2, long a3, long a4, long a5, long a6, long a7)
{
	u32 idx = (u32)nr - NR_O32_BASE;
	if (idx == 0 || idx >= NR_O32_CALLS)
		return -ENOSYS;
	ptregs *regs = current_frame;
	regs->pad0[4] = a5;
	regs->pad0[5] = a6;
	regs->regs[0] = a7;
	regs->regs[REG_A0] = a1;
	regs->regs[REG_A1] = a2;
	regs->regs[REG_A2] = a3;
	regs->regs[REG_A3] = a4;
	regs->regs[26] = a4;
	return syscall_table[idx].handler(a1, a2, a3, a4, a5, a6, a7, regs->regs[1]);
}

/* The entries of task creation: the static registers into the frame, as the board's do. */
extern "C" long __sys_fork()
{
	save_static(current_frame);
	return sys_fork();
}

extern "C" long __sys_clone(unsigned long clone_flags, unsigned long newsp, int *parent_tidptr, int tls,
			    int *child_tidptr)
{
	save_static(current_frame);
	return sys_clone(clone_flags, newsp, parent_tidptr, tls, child_tidptr);
}

extern "C" long sys_sysmips(long cmd, long a1, long a2, long, long, long, long, long)
{
	save_static(current_frame);
	long r = do_sysmips(cmd, a1, a2, current_frame);
	result_in_frame = r == SYSMIPS_RESULT_IN_FRAME;
	return r;
}

extern "C" long __sys_execve(long filename, long argv, long envp, long, long, long, long, long)
{
	long r = sys_execve(reinterpret_cast<const char *>(filename), reinterpret_cast<const char *const *>(argv),
			    reinterpret_cast<const char *const *>(envp));
	if (!r) {
		/* As scall32-o32.S's: the full exit, the frame's registers as exec left them. */
		current_frame->regs[0] = current_frame->regs[REG_V0] = current_frame->regs[REG_A3] = 0;
		result_in_frame = true;
	}
	return r;
}

namespace sim {

syscall_result syscall_from_user(const u32 regs[32], u32 pc, int max_entries)
{
	thread_info *t = current_thread_info();
	unsigned long limit = t->addr_limit;
	t->addr_limit = USER_ADDR_LIMIT;

	syscall_result res = {};
	memcpy(res.after.r.gpr, regs, sizeof(res.after.r.gpr));
	res.after.r.gpr[0] = 0;
	/* A program runs with the interrupt mask and the DSP enable the kernel set up. */
	res.after.status = (read_c0_status() & (ST0_IM | ST0_MX)) | KSU_USER | ST0_IE;
	res.after.pc = pc;
	do {
		take_exception(res.after, { .code = EXCCODE_SYS });
		res.entries++;
	} while (res.after.pc == pc && res.entries < max_entries);
	res.frame = last_return_frame;
	t->addr_limit = limit;
	return res;
}

} // namespace sim
