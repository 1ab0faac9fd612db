/* A system call as a user program makes it (hosted build): number, the first four arguments, the stack pointer. */
#pragma once

#include "sim/syscall.h"

inline sim::syscall_result o32_call(u32 nr, u32 a0, u32 a1, u32 a2, u32 a3, u32 sp, int max_entries = 1)
{
	constexpr u32 V0 = 2, A0 = 4, A1 = 5, A2 = 6, A3 = 7, SP = 29;
	u32 regs[32] = {};
	regs[V0] = nr;
	regs[A0] = a0;
	regs[A1] = a1;
	regs[A2] = a2;
	regs[A3] = a3;
	regs[SP] = sp;
	return sim::syscall_from_user(regs, sim::USER_PC, max_entries);
}
