/*
 * Process tracing: a tracer attaches to a tracee, stops it, reads and
 * writes its memory and registers and resumes it with a signal of its
 * choice. The links are the tracee's ptrace word and its parent (the
 * tracer while traced); they change with interrupts masked.
 */
#pragma once

#include <qarno/sched.h>

constexpr long PTRACE_TRACEME = 0, PTRACE_PEEKTEXT = 1, PTRACE_PEEKDATA = 2, PTRACE_PEEKUSR = 3,
	       PTRACE_POKETEXT = 4, PTRACE_POKEDATA = 5, PTRACE_POKEUSR = 6, PTRACE_CONT = 7, PTRACE_KILL = 8,
	       PTRACE_SINGLESTEP = 9, PTRACE_GETREGS = 12, PTRACE_SETREGS = 13, PTRACE_GETFPREGS = 14,
	       PTRACE_SETFPREGS = 15, PTRACE_ATTACH = 16, PTRACE_DETACH = 17, PTRACE_OLDSETOPTIONS = 21,
	       PTRACE_SYSCALL = 24, PTRACE_GET_THREAD_AREA = 25, PTRACE_SETOPTIONS = 0x4200,
	       PTRACE_GETEVENTMSG = 0x4201, PTRACE_GETSIGINFO = 0x4202, PTRACE_SETSIGINFO = 0x4203,
	       PTRACE_SEIZE = 0x4206, PTRACE_INTERRUPT = 0x4207, PTRACE_LISTEN = 0x4208;

constexpr unsigned long PTRACE_O_TRACESYSGOOD = 0x1, PTRACE_O_TRACEFORK = 0x2, PTRACE_O_TRACEVFORK = 0x4,
			PTRACE_O_TRACECLONE = 0x8, PTRACE_O_TRACEEXEC = 0x10, PTRACE_O_TRACEVFORKDONE = 0x20,
			PTRACE_O_TRACEEXIT = 0x40, PTRACE_O_EXITKILL = 0x100000, PTRACE_O_MASK = 0x001000FF;
constexpr int PTRACE_EVENT_FORK = 1, PTRACE_EVENT_VFORK = 2, PTRACE_EVENT_CLONE = 3, PTRACE_EVENT_EXEC = 4,
	      PTRACE_EVENT_VFORK_DONE = 5, PTRACE_EVENT_EXIT = 6, PTRACE_EVENT_STOP = 128;

/* The ptrace word: traced, seized, and the options shifted left by 3. */
constexpr unsigned long PT_SEIZED = 0x10000, PT_TRACE_EXEC = PTRACE_O_TRACEEXEC << 3, PT_PTRACE_CAP = 0x4, PT_OPT_FLAG_SHIFT = 3,
			PT_TRACE_EXIT = PTRACE_O_TRACEEXIT << PT_OPT_FLAG_SHIFT,
			PT_EXITKILL = PTRACE_O_EXITKILL << PT_OPT_FLAG_SHIFT;
static_assert(PT_TRACESYSGOOD == PTRACE_O_TRACESYSGOOD << PT_OPT_FLAG_SHIFT && PT_EXITKILL == 0x800000);

constexpr unsigned int PTRACE_MODE_READ = 0x1, PTRACE_MODE_ATTACH = 0x2, PTRACE_MODE_NOAUDIT = 0x4;

int __ptrace_may_access(task_struct *task, unsigned int mode);
bool ptrace_may_access(task_struct *task, unsigned int mode);
void __ptrace_link(task_struct *child, task_struct *new_parent);
void __ptrace_unlink(task_struct *child);
/* Interrupts masked, at creation: child untraced, or traced as the caller is when inherit. */
void ptrace_init_task(task_struct *child, bool inherit);
/* Interrupts masked: untraces every tracee of tracer. */
void exit_ptrace(task_struct *tracer);
long sys_ptrace(long request, long pid, unsigned long addr, unsigned long data);
int ptrace_request(task_struct *child, long request, unsigned long addr, unsigned long data);
int generic_ptrace_peekdata(task_struct *tsk, unsigned long addr, unsigned long data);
int generic_ptrace_pokedata(task_struct *tsk, unsigned long addr, unsigned long data);
int ptrace_readdata(task_struct *tsk, unsigned long src, char *dst, int len);
int ptrace_writedata(task_struct *tsk, char *src, unsigned long dst, int len);

/* The architecture's part: register requests, then ptrace_request. */
long arch_ptrace(task_struct *child, long request, unsigned long addr, unsigned long data);
/* On detach: the watch registers are no longer loaded. */
void ptrace_disable(task_struct *child);

/* Siglock held: wakes t for its signals, from a traced stop too when resume. */
void ptrace_signal_wake_up(task_struct *t, bool resume);
/* Siglock held: a seized tracee traps again to report a change of its group's stop. */
void ptrace_trap_notify(task_struct *t);

/* Exit's: tells tsk's parent of its death; true when nobody will reap it. */
bool do_notify_parent(task_struct *tsk, int sig);
