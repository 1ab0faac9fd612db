/*
 * The register frame every entry into the kernel saves at the top of the
 * task's kernel stack (or below the interrupted kernel sp when nested).
 */
#pragma once

/* Byte offsets, for the entry code in assembly. */
#define PT_R(n) (24 + 4 * (n))
#define PT_STATUS 152
#define PT_HI 156
#define PT_LO 160
#define PT_BVADDR 164
#define PT_CAUSE 168
#define PT_EPC 172
#define PT_SIZE 176

#ifndef __ASSEMBLY__
#include <qarno/compiler.h>
#include <qarno/types.h>
#include <asm/mipsregs.h>

struct ptregs {
	/* Outgoing argument area of the handler; for system calls words 4
	 * and 5 hold arguments 5 and 6 from the user stack. */
	u32 pad0[6];
	/* r0 is the restart marker (zero on entry); for calls with seven or
	 * eight arguments r0 and r1 hold arguments 7 and 8; r26 keeps a3 as
	 * the caller passed it; r27 is never written. */
	u32 regs[32];
	u32 cp0_status;
	u32 hi;
	u32 lo;
	u32 cp0_badvaddr; /* valid only after address-error and TLB-fault entries */
	u32 cp0_cause;
	u32 cp0_epc;
};

static_assert(sizeof(ptregs) == PT_SIZE);
static_assert(__builtin_offsetof(ptregs, regs) == PT_R(0));
static_assert(__builtin_offsetof(ptregs, cp0_status) == PT_STATUS);
static_assert(__builtin_offsetof(ptregs, hi) == PT_HI);
static_assert(__builtin_offsetof(ptregs, lo) == PT_LO);
static_assert(__builtin_offsetof(ptregs, cp0_badvaddr) == PT_BVADDR);
static_assert(__builtin_offsetof(ptregs, cp0_cause) == PT_CAUSE);
static_assert(__builtin_offsetof(ptregs, cp0_epc) == PT_EPC);

inline bool user_mode(const ptregs *regs) { return (regs->cp0_status & ST0_KSU) == KSU_USER; }

/* The frame's exception code (Cause bits 2-6): the trap number of die-chain events. */
__always_inline int trap_number(const ptregs *regs) { return (regs->cp0_cause & CAUSEF_EXCCODE) >> CAUSEB_EXCCODE; }

/* Hexadecimal digits of a register in the reports. */
constexpr int FIELD = 8;
#endif
