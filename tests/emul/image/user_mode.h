/*
 * Running a user program from an image test: the program is instruction
 * words in user_page, mapped at USER_VA; it starts at USER_VA with sp at
 * USER_SP and ends with BREAK. run_user enters it through the kernel's
 * return path from a hand-built frame on a kernel stack of its own (thread
 * flags as given, the user address limit) and returns once it has broken,
 * with its registers, the BREAK's EPC, Hi, Lo and Status in
 * ktest_user_regs. All it set up is undone before it returns.
 *
 * The page after user_page's (USER_END on) is never mapped: user accesses
 * there, from the program or from the kernel, fault.
 */
#pragma once

#include <qarno/types.h>

constexpr u32 USER_VA = 0x00400000;
constexpr u32 USER_END = USER_VA + 0x1000; /* the first unmapped user address */
constexpr u32 USER_SP = USER_VA + 0xf00;
constexpr u32 BREAK = 0x0000000d;
/* ktest_user_regs slots after r0-r31. */
constexpr unsigned USER_EPC = 32, USER_HI = 33, USER_LO = 34, USER_STATUS = 35;

extern u32 user_page[1024];
extern "C" u32 ktest_user_regs[36];

/*
 * user_page at va (a page boundary in the user half) through a wired TLB
 * entry of its own, the other page of the entry's pair unmapped, for the
 * object's lifetime. The entry is global: the ASID does not matter.
 */
struct user_mapping {
	u32 wired, entryhi;
	explicit user_mapping(u32 va = USER_VA);
	~user_mapping();
};

/* The frame's thread flags; false when the program never reached its BREAK. */
bool run_user(unsigned long flags);
/* The thread record of the program's kernel stack: its TLS value is the test's to set. */
struct thread_info;
thread_info *user_thread();
/* reg = value in one or two instructions. */
void li(u32 **p, unsigned reg, u32 value);
/* A system call of the program: sp, a0-a3 and v0 set, SYSCALL, then v0 and a3 stored at fp + at. */
void emit_syscall(u32 **p, u32 at, u32 nr, const u32 (&args)[4], u32 sp_value = USER_SP);
