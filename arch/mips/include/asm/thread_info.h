/*
 * The low-level thread record at the base of each task's 8 KB kernel stack,
 * and the way to the current one: in the image the global-pointer register
 * holds it while the processor runs in kernel mode.
 *
 * Stand-in until the task records exist: only the fields up to addr_limit
 * and regs (restart_block lies between them in the full record), the hosted
 * build's current thread is always the boot task, and the current task's
 * bad user address is one word of its own (stand_in_cp0_baduaddr) in place
 * of the field of the task's thread record.
 */
#pragma once

/* Offsets for assembly; asserted against the record below. */
#define TI_TASK 0
#define TI_EXEC_DOMAIN 4
#define TI_FLAGS 8
#define TI_TP_VALUE 12
#define TI_CPU 16
#define TI_PRE_COUNT 20
#define TI_ADDR_LIMIT 24
#define TI_REGS 28 /* moves when restart_block arrives before it */

#define THREAD_SIZE 8192

/* Thread flag bits (bit numbers of the flags word). */
#define TIF_SIGPENDING 1       /* a signal may be pending */
#define TIF_NEED_RESCHED 2     /* reschedule before returning to user mode */
#define TIF_SYSCALL_AUDIT 3
#define TIF_NOTIFY_RESUME 5    /* task work before returning to user mode */
#define TIF_RESTORE_SIGMASK 9
#define TIF_USEDFPU 16         /* the live FPU registers are this thread's */
#define TIF_FIXADE 20          /* emulate misaligned user accesses */
#define TIF_LOGADE 21
#define TIF_LOAD_WATCH 25      /* the thread's watch registers are set */
#define TIF_SYSCALL_TRACE 31

/* Masks of the bits the return paths test (hex: the assembly uses them too). */
#define _TIF_SIGPENDING 0x00000002
#define _TIF_NEED_RESCHED 0x00000004
#define _TIF_SYSCALL_AUDIT 0x00000008
#define _TIF_NOTIFY_RESUME 0x00000020
#define _TIF_SYSCALL_TRACE 0x80000000
#define _TIF_WORK_MASK 0x00000026          /* before any return to user mode */
#define _TIF_ALLWORK_MASK 0x8000002e       /* the same plus the system-call stops */
#define _TIF_WORK_SYSCALL_ENTRY 0x80000008 /* trace and audit */
#define _TIF_WORK_SYSCALL_EXIT 0x80000008

#ifdef __ASSEMBLY__

/* reg = the current task's bad user address, stored by the fault path before it resumes at a fix-up. */
#define LOAD_BAD_UADDR(reg)                          \
	lui	reg, %hi(stand_in_cp0_baduaddr);     \
	lw	reg, %lo(stand_in_cp0_baduaddr)(reg)

#else

#include <qarno/compiler.h>

struct task_struct;
struct exec_domain;

struct thread_info {
	task_struct *task;
	::exec_domain *exec_domain;
	unsigned long flags;      /* thread flags, changed by atomic bit operations only */
	unsigned long tp_value;   /* the user thread pointer */
	u32 cpu;                  /* always 0 */
	int preempt_count;
	unsigned long addr_limit; /* user-copy limit mask: 0x80000000 user, 0 kernel */
	struct ptregs *regs;      /* frame of the innermost interrupt entry */
};
static_assert(__builtin_offsetof(thread_info, task) == TI_TASK);
static_assert(__builtin_offsetof(thread_info, exec_domain) == TI_EXEC_DOMAIN);
static_assert(__builtin_offsetof(thread_info, flags) == TI_FLAGS);
static_assert(__builtin_offsetof(thread_info, tp_value) == TI_TP_VALUE);
static_assert(__builtin_offsetof(thread_info, cpu) == TI_CPU);
static_assert(__builtin_offsetof(thread_info, preempt_count) == TI_PRE_COUNT);
static_assert(__builtin_offsetof(thread_info, addr_limit) == TI_ADDR_LIMIT);
static_assert(__builtin_offsetof(thread_info, regs) == TI_REGS);
static_assert(_TIF_SIGPENDING == 1u << TIF_SIGPENDING && _TIF_NEED_RESCHED == 1u << TIF_NEED_RESCHED &&
	      _TIF_SYSCALL_AUDIT == 1u << TIF_SYSCALL_AUDIT && _TIF_NOTIFY_RESUME == 1u << TIF_NOTIFY_RESUME &&
	      _TIF_SYSCALL_TRACE == 1u << TIF_SYSCALL_TRACE);
static_assert((_TIF_SIGPENDING | _TIF_NEED_RESCHED | _TIF_NOTIFY_RESUME) == _TIF_WORK_MASK);
static_assert((_TIF_WORK_MASK | _TIF_SYSCALL_AUDIT | _TIF_SYSCALL_TRACE) == _TIF_ALLWORK_MASK);
static_assert((_TIF_SYSCALL_AUDIT | _TIF_SYSCALL_TRACE) == _TIF_WORK_SYSCALL_ENTRY);

#ifndef __mips__
extern u8 init_thread_union[8192];
#endif

/* Valid in any kernel context. */
__always_inline thread_info *current_thread_info()
{
#ifdef __mips__
	thread_info *ti;
	asm("move %0, $28" : "=r"(ti));
	return ti;
#else
	return reinterpret_cast<thread_info *>(init_thread_union);
#endif
}

extern "C" unsigned long stand_in_cp0_baduaddr;

/* The current task's bad user address word: the fault path writes it, the copy fix-ups read it. */
__always_inline unsigned long &current_bad_uaddr() { return stand_in_cp0_baduaddr; }

/*
 * The rest of the current task's fault record (the thread record's bad
 * virtual address and error code, 1 for a write), written by the page-fault
 * path for user faults: one word each until task records exist.
 */
extern unsigned long stand_in_cp0_badvaddr, stand_in_error_code;
__always_inline unsigned long &current_fault_badvaddr() { return stand_in_cp0_badvaddr; }
__always_inline unsigned long &current_fault_error_code() { return stand_in_error_code; }

#endif /* __ASSEMBLY__ */
