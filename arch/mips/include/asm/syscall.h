/*
 * The o32 system-call convention: the call table, the result convention
 * and the restart rules that signal delivery applies.
 *
 * A user program puts the number (4000-4348) in v0, arguments 1-4 in
 * a0-a3 and arguments 5-8 on its stack at sp + 16 ... sp + 28, and
 * executes SYSCALL. The entry (handle_sys: scall32-o32.S, in the hosted
 * build sim/syscall.cpp) calls the table's handler with arguments 5-8 in
 * the frame's argument area and r0/r1 slots, which are the handler's
 * incoming stack arguments. The result comes back in v0 with the error
 * flag in a3 (0 success, 1 failure: v0 the positive error number).
 */
#pragma once

#include <qarno/errno.h>

/* Macros: the assembly entry uses them too. */
#define NR_O32_BASE 4000
#define NR_O32_CALLS 349
#define NR_O32_RESTART 4253 /* sys_restart_syscall */
#define MAX_ERRNO_O32 EDQUOT /* -1133..-1 are errors */
/*
 * do_sysmips's answer that the result is already in the frame (v0 the old
 * word, a3 0): sys_sysmips then leaves through the full exit, past the
 * result convention, as the word may look like an error number.
 */
#define SYSMIPS_RESULT_IN_FRAME 1

#ifndef __ASSEMBLY__

#include <qarno/compiler.h>
#include <qarno/types.h>
#include <asm/ptrace.h>

/* Every handler is entered with eight argument words; it reads as many as it declares. */
typedef long (*syscall_fn)(long, long, long, long, long, long, long, long);

struct sys_call_entry {
	syscall_fn handler; /* never null: unimplemented numbers have sys_ni_syscall */
	s32 stackargs;      /* (n - 5) * 4 for n arguments: < 0 none on the stack, else load bytes for 6-8 */
};
static_assert(sizeof(sys_call_entry) == 8 && __builtin_offsetof(sys_call_entry, stackargs) == 4,
	      "handle_sys indexes the table by number * 8");

/* Index = number - 4000; read by handle_sys. */
extern "C" const sys_call_entry sys_call_table[NR_O32_CALLS];

/* The declared argument count of entry i (0 to 8). */
constexpr int sys_call_nargs(const sys_call_entry &e) { return e.stackargs / 4 + 5; }

/* Whether a handler's result is an error (-1133 .. -1) under the o32 convention. */
constexpr bool syscall_result_is_error(long result)
{
	return (unsigned long)result > (unsigned long)-(MAX_ERRNO_O32 + 1);
}

/*
 * What signal delivery does with a frame whose r0 slot (the restart
 * marker) is set and whose v0 holds a restart code (ERESTARTSYS,
 * ERESTARTNOINTR, ERESTARTNOHAND, ERESTART_RESTARTBLOCK): syscall_restart
 * applies the rules for a handler that will run (sa_flags its action's
 * flags; SA_RESTART 0x10000000) or for none, and clears the marker.
 */
void syscall_restart(ptregs *regs, bool handler_runs, unsigned long sa_flags);

/* The tracer's stops on entry and exit (the entry calls them when TIF_SYSCALL_TRACE or _AUDIT is set). */
extern "C" void syscall_trace_enter(ptregs *regs);
extern "C" void syscall_trace_leave(ptregs *regs);

/*
 * sysmips: the static registers into the frame (the full exit restores
 * them), then do_sysmips (commands 7, 2001, 3; others -EINVAL). The entry
 * is assembly on the board, sim/syscall.cpp in the hosted build.
 */
extern "C" long sys_sysmips(long, long, long, long, long, long, long, long);
extern "C" long do_sysmips(long cmd, long a1, long a2, ptregs *regs);

/*
 * execve, entered like any handler (sp at the frame): sys_execve, and a
 * started program leaves through the full exit with its result cleared,
 * so that it gets every register exec set in the frame and none of the
 * caller's. The entry is assembly on the board, sim/syscall.cpp in the
 * hosted build.
 */
extern "C" long __sys_execve(long, long, long, long, long, long, long, long);

/* Ends the current task with SIGSEGV, for a stack it cannot use; nothing calls it. */
void bad_stack();

/* The indirect call (number 4000) and the handler of every unimplemented number. */
extern "C" long sys_syscall(long, long, long, long, long, long, long, long);
long sys_ni_syscall();

#endif /* __ASSEMBLY__ */
