/*
 * The register-level context switch. resume stores the running task's
 * callee-saved registers, kernel sp, ra and Status in its thread record
 * and loads the next task's; everything else lives in the frames on the
 * two kernel stacks. The FPU moves only when the task switched away owned
 * it (TIF_USEDFPU, tested and cleared by the caller): its registers go to
 * its FP context and CU1 leaves the Status of its user frame, so its next
 * FP instruction traps and takes the FPU back. Nothing is loaded into the
 * FPU here: the next task gets it on its first FP instruction.
 *
 * Called by the scheduler's switch step with interrupts disabled (the
 * run-queue lock masks them). In the image resume is switch.S; in the
 * hosted build sim/switch.cpp supplies the same routine on host stacks.
 */
#pragma once

/* thread_struct offsets for assembly; asserted below. */
#define THREAD_REG16 0
#define THREAD_REG29 32
#define THREAD_REG30 36
#define THREAD_REG31 40
#define THREAD_STATUS 44
#define THREAD_FPU 48
#define THREAD_FCR31 (THREAD_FPU + 256)

#ifndef __ASSEMBLY__

#include <qarno/bitops.h>
#include <qarno/compiler.h>
#include <asm/bitops.h>
#include <asm/cpu-features.h>
#include <asm/dsp.h>
#include <asm/mipsregs.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

static_assert(__builtin_offsetof(thread_struct, reg16) == THREAD_REG16);
static_assert(__builtin_offsetof(thread_struct, reg29) == THREAD_REG29);
static_assert(__builtin_offsetof(thread_struct, reg30) == THREAD_REG30);
static_assert(__builtin_offsetof(thread_struct, reg31) == THREAD_REG31);
static_assert(__builtin_offsetof(thread_struct, cp0_status) == THREAD_STATUS);
static_assert(__builtin_offsetof(thread_struct, fpu) == THREAD_FPU);
static_assert(__builtin_offsetof(thread_struct, fpu.fcr31) == THREAD_FCR31);

/*
 * prev, next: the two tasks' thread records; next_ti: next's thread record
 * at its stack base; prev_owned_fpu: the old TIF_USEDFPU of prev. Returns,
 * in the task switched to, the thread record of the task that switched to
 * it (which is not prev of the call it returns from).
 */
extern "C" thread_struct *resume(thread_struct *prev, thread_struct *next, thread_info *next_ti,
				 unsigned long prev_owned_fpu);

/*
 * The switch step for prev -> next (after the address space is switched):
 * stores prev's live DSP state in its record, clears the emulated LL/SC
 * reservation, hands prev's FPU ownership to resume and returns the task
 * switched away from, for finish_task_switch. A template so that this
 * header needs no complete task record.
 */
extern unsigned int ll_bit;
template <class Task> __always_inline Task *switch_to(Task *prev, Task *next)
{
	if (cpu_has_dsp())
		save_dsp(prev);
	ll_bit = 0;
	thread_info *pti = static_cast<thread_info *>(prev->stack);
	/* Interrupts are masked on the only processor: nothing else changes the flags meanwhile. */
	unsigned long owned = __test_and_clear_bit(TIF_USEDFPU, &pti->flags);
	thread_struct *last = resume(&prev->thread, &next->thread, static_cast<thread_info *>(next->stack), owned);
	return reinterpret_cast<Task *>(reinterpret_cast<char *>(last) - __builtin_offsetof(Task, thread));
}

/*
 * The processor's half of finish_task_switch, for next, which is already
 * the current task; interrupts are off. Loads next's DSP context, its TLS
 * value into UserLocal (when the processor has the register) and, with
 * TIF_LOAD_WATCH, its watch registers. Inline in the scheduler's one call.
 */
template <class Task> __always_inline void finish_arch_switch(Task *next)
{
	thread_info *ti = static_cast<thread_info *>(next->stack);
	if (cpu_has_dsp())
		restore_dsp(next);
	if (cpu_has_userlocal())
		write_c0_userlocal(ti->tp_value);
	if (test_bit(TIF_LOAD_WATCH, &ti->flags))
		mips_install_watch_registers();
}

struct ptregs;
struct task_struct;

/* Where a new task's first switch lands (the saved ra copy_thread writes). */
unsigned long ret_from_fork_pc();
unsigned long ret_from_kernel_thread_pc();
/* The task's user frame: the top of its kernel stack, below 32 bytes of argument space. */
ptregs *task_user_frame(task_struct *t);
/*
 * Sets up p's stack and saved context (p->stack, p->flags' PF_KTHREAD and
 * p->thread are read): for a kernel thread usp is the function and arg its
 * argument; for a user task the parent's user frame is copied, with usp
 * (when nonzero) the child's stack pointer. Returns 0.
 */
int copy_thread(unsigned long clone_flags, unsigned long usp, unsigned long arg, task_struct *p);
/* The program loader's last step: user mode at pc with stack sp, no FP state. */
void start_thread(ptregs *regs, unsigned long pc, unsigned long sp);
void exit_thread();
void flush_thread();
/* The board's restart, halt and power-off hooks (asm/reboot.h); each returns when the hook is unset. */
void machine_restart(char *command);
void machine_halt();
void machine_power_off();

/*
 * The core-dump general register set: 45 words; 0-5 zero, 6 r0 (zero),
 * 7-37 r1-r31 with r26 and r27 zero, then Lo, Hi, EPC, BadVAddr, Status,
 * Cause and a zero word.
 */
enum : int {
	ELF_R0 = 6,
	ELF_LO = 38,
	ELF_HI = 39,
	ELF_EPC = 40,
	ELF_BADVADDR = 41,
	ELF_STATUS = 42,
	ELF_CAUSE = 43,
	ELF_NGREG = 45,
};
void elf_dump_regs(u32 *buf, const ptregs *regs);
/* The same from the task's user frame; result 1. */
int dump_task_regs(task_struct *task, u32 *buf);
/* The 264-byte FP context as the thread keeps it (the current task's, or task's); result 1. */
int dump_fpu(ptregs *regs, void *buf);
int dump_task_fpu(task_struct *task, void *buf);

/*
 * A function's frame as its prologue shows it: func and func_size (bytes,
 * 0 when unknown) in; frame_size (bytes) and pc_offset (the word slot of
 * the saved ra, -1 when none) out. get_frame_info scans up to the first
 * jump, at most 128 instructions: 0 for a frame with a saved ra, 1 for a
 * leaf, -1 when func is empty.
 */
struct mips_frame_info {
	void *func;
	unsigned long func_size;
	int frame_size;
	int pc_offset;
};
int get_frame_info(mips_frame_info *info);

/* The frame of schedule, found by frame_info_init at start-up (pc_offset -1: not found). */
extern mips_frame_info schedule_mfi;
/*
 * The caller of pc on the stack block at stack_page, with sp and ra moved
 * to its frame, or 0 when there is none (unwind_stack: task's stack block).
 */
unsigned long unwind_stack_by_address(unsigned long stack_page, unsigned long *sp, unsigned long pc,
				      unsigned long *ra);
/* The same once the symbol table placed pc at offset ofs of its function. */
unsigned long unwind_known_function(unsigned long stack_page, unsigned long *sp, unsigned long pc, unsigned long *ra,
				    unsigned long ofs);
/* Where a switched-out task resumes in schedule's caller; 0 when unknown. */
unsigned long thread_saved_pc(task_struct *task);
/* The first caller outside the scheduler of a sleeping task; 0 when none. */
unsigned long get_wchan(task_struct *task);
int frame_info_init();
/* Non-zero for pc inside the scheduler's own functions. */
int in_sched_functions(unsigned long pc);

/* The idle loop of the boot task once the scheduler runs; never returns. */
__attribute__((noreturn)) void cpu_idle();

#endif /* __ASSEMBLY__ */
