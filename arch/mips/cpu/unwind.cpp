/*
 * The kernel stack unwinder: backtraces and the wait channel of a sleeping
 * task. A frame is found by reading its function's prologue, so it needs
 * the symbol table's start and size of the function holding pc; where the
 * table has none the unwinder stops.
 */
#include <qarno/init.h>
#include <qarno/kallsyms.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

constinit mips_frame_info schedule_mfi = { nullptr, 0, 0, -1 };

namespace {

template <typename F> unsigned long addr_of(F *fn) { return reinterpret_cast<unsigned long>(fn); }

} // namespace

unsigned long unwind_known_function(unsigned long stack_page, unsigned long *sp, unsigned long pc, unsigned long *ra,
				    unsigned long ofs)
{
	if (ofs == 0) {
		/* Nothing of the function ran yet: its caller is still in ra. */
		pc = *ra;
		*ra = 0;
		return pc;
	}
	mips_frame_info info = { reinterpret_cast<void *>(pc - ofs), ofs, 0, -1 };
	int leaf = get_frame_info(&info);
	if (leaf < 0)
		return 0;
	/*
	 * The frame, and the ra slot in it, must lie on this stack and a frame
	 * must not shrink sp (code that pops first is no prologue), or a bad
	 * word would send the reader off the stack or round in a loop.
	 */
	unsigned long top = stack_page + THREAD_SIZE;
	if (info.frame_size < 0 || (*sp & 3) || *sp < stack_page || *sp + info.frame_size > top)
		return 0;
	if (!leaf && *sp + (info.pc_offset + 1) * sizeof(long) > top)
		return 0;
	if (leaf) {
		/* A leaf keeps its return address in ra; pc == ra would loop for ever. */
		pc = (pc != *ra) ? *ra : 0;
	} else {
		pc = reinterpret_cast<const unsigned long *>(*sp)[info.pc_offset];
	}
	*sp += info.frame_size;
	*ra = 0;
	return __kernel_text_address(pc) ? pc : 0;
}

unsigned long unwind_stack_by_address(unsigned long stack_page, unsigned long *sp, unsigned long pc,
				      unsigned long *ra)
{
	if (!stack_page)
		return 0;
	if (pc == addr_of(&ret_from_irq) || pc == addr_of(&ret_from_exception)) {
		/* An exception frame: the interrupted code's registers say where it was. */
		if ((*sp & 3) || *sp < stack_page || *sp + sizeof(ptregs) > stack_page + THREAD_SIZE - 32)
			return 0;
		const ptregs *regs = reinterpret_cast<const ptregs *>(*sp);
		unsigned long epc = regs->cp0_epc;
		/* The interrupted code's sp lies above its frame; one that does not would loop. */
		if (!__kernel_text_address(epc) || regs->regs[29] <= *sp)
			return 0;
		*sp = regs->regs[29];
		*ra = regs->regs[31];
		return epc;
	}

	unsigned long size, ofs;
	if (!kallsyms_lookup_size_offset(pc, &size, &ofs))
		return 0;
#ifndef __mips__
	/* The hosted kernel's code is not MIPS code: its prologues cannot be read. */
	return 0;
#endif
	return unwind_known_function(stack_page, sp, pc, ra, ofs);
}

unsigned long unwind_stack(task_struct *task, unsigned long *sp, unsigned long pc, unsigned long *ra)
{
	return unwind_stack_by_address(reinterpret_cast<unsigned long>(task->stack), sp, pc, ra);
}

unsigned long thread_saved_pc(task_struct *task)
{
	const thread_struct *t = &task->thread;
	if (t->reg31 == ret_from_fork_pc())
		return t->reg31;
	if (schedule_mfi.pc_offset < 0)
		return 0;
	return reinterpret_cast<const unsigned long *>(t->reg29)[schedule_mfi.pc_offset];
}

unsigned long get_wchan(task_struct *task)
{
	if (!task || task == get_current() || task->state == TASK_RUNNING || !task->stack)
		return 0;
	unsigned long pc = thread_saved_pc(task);
	unsigned long sp = task->thread.reg29 + schedule_mfi.frame_size;
	unsigned long ra = 0;
	while (pc && in_sched_functions(pc))
		pc = unwind_stack(task, &sp, pc, &ra);
	return pc;
}

int __init frame_info_init()
{
	unsigned long size = 0, ofs = 0;
	/*
	 * schedule jumps to __schedule, which switches: a sleeper's saved stack
	 * pointer is in __schedule's frame, whose saved ra is schedule's caller.
	 */
	schedule_mfi.func = reinterpret_cast<void *>(addr_of(&__schedule));
	/* Without the table's size, get_frame_info reads the longest prologue it allows. */
	if (kallsyms_lookup_size_offset(addr_of(&__schedule), &size, &ofs))
		schedule_mfi.func_size = size;
#ifdef __mips__
	get_frame_info(&schedule_mfi);
#else
	/* The hosted kernel's code is not MIPS code: its prologue cannot be read. */
	schedule_mfi.frame_size = 0;
	schedule_mfi.pc_offset = -1;
#endif
	if (schedule_mfi.pc_offset < 0)
		printk("Can't analyze schedule() prologue at %p\n", schedule_mfi.func);
	return 0;
}
arch_initcall(frame_info_init, 004);
