/*
 * The low-level thread record at the base of each task's 8 KB kernel stack,
 * and the way to the current one: in the image the global-pointer register
 * holds it while the processor runs in kernel mode.
 *
 * Stand-in until the task records exist: only the fields up to addr_limit
 * (restart_block and regs follow them in the full record), the hosted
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
};
static_assert(__builtin_offsetof(thread_info, task) == TI_TASK);
static_assert(__builtin_offsetof(thread_info, exec_domain) == TI_EXEC_DOMAIN);
static_assert(__builtin_offsetof(thread_info, flags) == TI_FLAGS);
static_assert(__builtin_offsetof(thread_info, tp_value) == TI_TP_VALUE);
static_assert(__builtin_offsetof(thread_info, cpu) == TI_CPU);
static_assert(__builtin_offsetof(thread_info, preempt_count) == TI_PRE_COUNT);
static_assert(__builtin_offsetof(thread_info, addr_limit) == TI_ADDR_LIMIT);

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

#endif /* __ASSEMBLY__ */
