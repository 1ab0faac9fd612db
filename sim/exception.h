/*
 * Exceptions on the simulated processor, and the hosted build's entry and
 * return paths (the C++ equivalent of genex.S and entry.S).
 *
 * The processor's general registers belong to the code it runs outside
 * the kernel's C++: a user program, or the context an exception
 * interrupted. They live in sim::live while an exception is handled: the
 * entry saves them into the frame, the return path reloads them from it
 * and the ERET resumes them.
 *
 * Taking an exception is what the processor does: Cause, EPC (and
 * BadVAddr) are set, Status.EXL rises, and execution continues at the
 * vector, which the simulation follows by reading the vector code the
 * kernel installed: the general vector at EBase + 0x180 must be
 * except_vec3_generic (then exception_handlers[code] is entered), an
 * interrupt with Cause.IV set follows the jump the kernel wrote at
 * EBase + 0x200. An entry is host code: the handlers of this file and of
 * sim/syscall.cpp, or an address another model registered with its host
 * function (the generated TLB handlers are processor code, so the MMU
 * model registers its own). Anything else stops the machine, as would an
 * exception with BEV or EXL set (the firmware's vectors, a fault in the
 * entry code).
 */
#pragma once

#include <qarno/types.h>
#include <asm/ptrace.h>

struct task_struct;

namespace sim {

/* General registers, Hi/Lo and the FCSR of the interrupted code. */
struct cpu_regs {
	u32 gpr[32];
	u32 hi, lo;
	u32 fcr31;
};
extern cpu_regs live;

/* A context the processor runs: its registers, its Status and the address of its next instruction. */
struct cpu_context {
	cpu_regs r;
	u32 status; /* Status while the context runs: KSU user and CU0 clear for a user program */
	u32 pc;
};

struct exception_event {
	unsigned code;      /* Cause.ExcCode */
	bool branch_delay;  /* the instruction at pc sits in a branch delay slot: EPC = pc - 4, Cause.BD */
	bool set_badvaddr;  /* address errors and TLB faults */
	u32 badvaddr;
	unsigned ce;        /* Cause.CE for coprocessor-unusable */
};

/*
 * ctx raises ev at ctx.pc; returns after the ERET that ends the handling,
 * with ctx holding the registers, Status and pc the context resumes with.
 * For a user context the caller's Status is given back afterwards (with
 * the interrupt masks as the handler left them).
 */
void take_exception(cpu_context &ctx, const exception_event &ev);
/* The same for the context running on the live registers, whose resumed state stays there. */
void take_live_exception(u32 status, u32 pc, const exception_event &ev);

/*
 * Where the last BUG() was (its file and line): the report, as on the
 * processor, shows only the break. sim_bug raises the breakpoint at
 * bug_code[3], a BREAK with the bug code among no-ops, with sp, ra and gp
 * of the BUG() site and the other registers 0.
 */
struct bug_site {
	const char *file;
	int line;
};
extern bug_site last_bug;
extern const u32 bug_code[9];

/* A host function to enter when a vector leads to addr (at most 16). */
void register_hosted_entry(const void *addr, void (*fn)());

/* The frame of the last return (as restore_all/restore_partial found it) and where its ERET resumed. */
extern ptregs last_return_frame;
extern u32 last_eret_pc;

/*
 * The pieces of the entry and return paths, for the hosted system-call
 * entry and for tests; the names are the assembly labels'. Each return
 * path ends in the ERET: the context in live resumes.
 */
enum class irq_state { off, on, keep };
/* Partial save into a frame at kernelsp - PT_SIZE from user mode, else into *local (below the current stack). */
ptregs *save_some(ptregs *local);
void save_at(ptregs *regs);
void save_temp(ptregs *regs);
void save_static(ptregs *regs);
ptregs *save_all(ptregs *local);
/* Kernel mode with the interrupt state of the entry's flavour. */
void enter_kernel_mode(irq_state s);
void restore_static(const ptregs *regs);

/* What the return path calls to reschedule; tests may watch it in place of schedule. */
extern void (*return_path_schedule)();
/*
 * ret_from_exception and ret_from_irq with their frame given (the labels,
 * asm/traps.h, take it from the simulated sp as entry.S does);
 * saved_regs: the thread record's current-frame pointer the interrupt
 * entry kept.
 */
void exception_return(ptregs *regs);
void irq_return(ptregs *regs, ptregs *saved_regs);
void resume_userspace(ptregs *regs);
void syscall_exit(ptregs *regs);
void syscall_exit_partial(ptregs *regs);
void restore_all(ptregs *regs);
void restore_partial(ptregs *regs);

/* The part of handle_X after its save, for an exception whose frame is saved already. */
void handle_after_save(unsigned code, ptregs *regs);

} // namespace sim
