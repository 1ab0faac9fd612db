/*
 * The low-level thread record at the base of each task's 8 KB kernel stack,
 * and the way to the current one: in the image the global-pointer register
 * holds it while the processor runs in kernel mode, and the hosted switch
 * keeps it in sim_current_ti. The boot task's block is init_thread_union.
 *
 * Locks: flags [a] atomic bit operations; the rest is written by the task
 * itself or by its creator before it first runs.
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
#define TI_RESTART_BLOCK 32 /* 8-byte aligned: the record holds 64-bit times */
#define TI_REGS 72

/* The task record's thread.cp0_baduaddr, asserted in qarno/sched.h. */
#define TASK_THREAD_BUADDR 824

#define THREAD_SIZE 8192

/* Thread flag bits (bit numbers of the flags word). */
#define TIF_SIGPENDING 1       /* a signal may be pending */
#define TIF_NEED_RESCHED 2     /* reschedule before returning to user mode */
#define TIF_SYSCALL_AUDIT 3
#define TIF_NOTIFY_RESUME 5    /* task work before returning to user mode */
#define TIF_RESTORE_SIGMASK 9
#define TIF_USEDFPU 16         /* the live FPU registers are this thread's */
#define TIF_MEMDIE 18          /* chosen by the out-of-memory killer: may use the reserves */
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
	lw	reg, TI_TASK($28);                   \
	lw	reg, TASK_THREAD_BUADDR(reg)

#else

#include <qarno/compiler.h>
#include <asm/sim.h>

struct task_struct;
struct exec_domain;
struct pollfd;
struct timespec;

/* The record sys_restart_syscall hands to fn: the arguments of the interrupted call. */
struct restart_block {
	long (*fn)(restart_block *block); /* do_no_restart_syscall (-EINTR) by default */
	union {
		struct {
			u32 *uaddr;
			u32 val;
			u32 flags;
			u32 bitset;
			u64 time; /* absolute expiry, nanoseconds */
			u32 *uaddr2;
		} futex;
		struct {
			int clockid;
			timespec *rmtp;
			u64 expires;
		} nanosleep;
		struct {
			pollfd *ufds;
			int nfds;
			int has_timeout;
			unsigned long tv_sec;
			unsigned long tv_nsec;
		} poll;
	};
};
static_assert(sizeof(restart_block) == 40);

long do_no_restart_syscall(restart_block *block);

struct thread_info {
	task_struct *task;
	::exec_domain *exec_domain;
	unsigned long flags;      /* thread flags, changed by atomic bit operations only */
	unsigned long tp_value;   /* the user thread pointer */
	u32 cpu;                  /* always 0 */
	int preempt_count;        /* interrupt, soft-interrupt and preemption nesting */
	unsigned long addr_limit; /* user-copy limit mask: 0x80000000 user, 0 kernel */
	::restart_block restart_block;
	struct ptregs *regs;      /* frame of the innermost interrupt entry */
};
static_assert(sizeof(thread_info) == 80);
static_assert(__builtin_offsetof(thread_info, restart_block) == TI_RESTART_BLOCK);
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

/* The boot task's kernel stack block: its thread record at the base. */
union thread_union {
	thread_info info;
	unsigned long stack[THREAD_SIZE / sizeof(long)];
};
extern thread_union init_thread_union;

/* Valid in any kernel context. */
__always_inline thread_info *current_thread_info()
{
#ifdef __mips__
	thread_info *ti;
	asm("move %0, $28" : "=r"(ti));
	return ti;
#else
	return sim_current_ti;
#endif
}

/* The current task: the first word of the thread record at the base of the kernel stack. */
__always_inline task_struct *get_current() { return current_thread_info()->task; }

/*
 * The current task's fault record (asm/processor.h thread_struct): the
 * bad user address the fault path stores before it resumes at a fix-up,
 * and the bad virtual address and error code (1 for a write) of a user
 * fault. Defined in kernel/init_task.cpp, which sees the task record.
 */
unsigned long &current_bad_uaddr();
unsigned long &current_fault_badvaddr();
unsigned long &current_fault_error_code();

#endif /* __ASSEMBLY__ */
