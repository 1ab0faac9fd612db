/*
 * System calls as a user program makes them: the o32 registers, a SYSCALL
 * at pc, the exception through the general vector to handle_sys, and the
 * registers the program sees after the ERET. Arguments 5-8 come from the
 * user stack through the user-memory model (sim/usermem.h): map a window
 * at the program's sp first.
 */
#pragma once

#include "exception.h"
#include <asm/syscall.h>

namespace sim {

/* The table the hosted entry reads: sys_call_table, unless a test points it at a copy of its own. */
extern const sys_call_entry *syscall_table;

constexpr u32 USER_PC = 0x00400000;

struct syscall_result {
	cpu_context after; /* registers, Status and pc after the last ERET */
	ptregs frame;      /* the last entry's frame as its return restored it */
	int entries;       /* SYSCALLs executed: each restart re-executes the instruction */
};

/*
 * The program executes the SYSCALL at pc with regs (r0 is ignored), as a
 * task with the user address limit; while it resumes at pc (a restart) it
 * executes it again, up to max_entries times in all.
 */
syscall_result syscall_from_user(const u32 regs[32], u32 pc = USER_PC, int max_entries = 1);

} // namespace sim
