/*
 * A program made in the test (elf_image.h) executed through the o32 entry
 * by a child of the test task, which then goes on as that program (hosted
 * build): the body runs in the child on the new program's stack, making
 * its calls through the o32 entry and its loads and stores in user mode;
 * these, and the kernel's user copies, reach its memory through its own
 * page tables and the real fault path.
 */
#pragma once

#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "sim/mmu.h"
#include "sim/syscall.h"
#include "tests/fs/elf_image.h"
#include "tests/kernel/fork_fixture.h"
#include "tests/ktest/o32_call.h"

namespace execctx {

constexpr u32 NR_EXECVE = 4011;

/* The started program: its stack, and the result of its last call (made at the start of its text). */
struct program {
	u32 sp;
	bool failed; /* the call's error flag (a3) */
	u32 v0;
	/* A call from the program; the fifth and sixth arguments go on its stack, 32 bytes below sp. */
	u32 call(u32 nr, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 a4 = 0, u32 a5 = 0)
	{
		if (user_write_value(a4, reinterpret_cast<u32 *>(sp - 16)) ||
		    user_write_value(a5, reinterpret_cast<u32 *>(sp - 12))) {
			failed = true;
			return v0 = EFAULT;
		}
		sim::syscall_result r = o32_call(nr, a0, a1, a2, a3, sp - 32);
		failed = r.after.r.gpr[7];
		return v0 = r.after.r.gpr[2];
	}
};

/*
 * A load or store of one word by the program in user mode: false when it
 * faulted (the fault's signal then stays queued for the caller to take;
 * set notify_resume_hook to keep_signals_queued first).
 */
inline bool user_access(u32 addr, u32 *value, bool write)
{
	sim::mmu_access a = {};
	a.addr = addr;
	a.len = 4;
	a.write = write;
	a.mode = sim::MMU_USER;
	a.epc = sim::USER_PC;
	if (sim::mmu_translate(&a) != sim::MMU_DONE)
		return false;
	u32 *w = static_cast<u32 *>(a.host);
	if (write)
		*w = *value;
	else
		*value = *w;
	return true;
}

using body_fn = void (*)(program &);

namespace detail {
struct run_args {
	const char *name;
	body_fn body;
	int exec_error; /* the execve's error, 0 when the program started */
};

inline int child(void *arg)
{
	run_args *r = static_cast<run_args *>(arg);
	get_current()->personality |= ADDR_NO_RANDOMIZE;
	forkt::user_caller u;
	/* The name at +0x40, argv at +0xc0 (its one entry the name), envp its NULL. */
	strcpy(reinterpret_cast<char *>(u.word(forkt::USER_BASE + 0x40)), r->name);
	*u.word(forkt::USER_BASE + 0xc0) = forkt::USER_BASE + 0x40;
	u32 regs[32] = {};
	regs[2] = NR_EXECVE;
	regs[4] = forkt::USER_BASE + 0x40;
	regs[5] = forkt::USER_BASE + 0xc0;
	regs[6] = forkt::USER_BASE + 0xc4;
	sim::syscall_result s = sim::syscall_from_user(regs);
	if (s.after.r.gpr[7]) {
		r->exec_error = (int)s.after.r.gpr[2];
		do_exit(0);
	}
	program p = { s.after.r.gpr[29], false, 0 };
	r->body(p);
	do_exit(0);
}
} // namespace detail

/* 12 KB: no stack has room for it. */
inline constinit execfx::image made_image;

/*
 * Writes the made image (elf_image.h) to name, executes it in a new child
 * of the caller and runs body as it: the child's number, or the error;
 * the child's wait status in *status when given.
 */
inline int run_as_program(const char *name, body_fn body, int *status = nullptr)
{
	execfx::mkdir("/e");
	made_image.make();
	if (int err = made_image.put(name))
		return err;
	detail::run_args r = { name, body, 0 };
	long pid = kernel_thread(detail::child, &r, SIGCHLD);
	if (pid <= 0)
		return (int)pid;
	int st = 0;
	sys_wait4((int)pid, &st, 0, nullptr);
	if (status)
		*status = st;
	return r.exec_error ? -r.exec_error : (int)pid;
}

/*
 * As run_as_program, without waiting: the child's number, the program
 * started once the caller lets the child run. r must outlive the start.
 */
inline int start_program(detail::run_args *r)
{
	execfx::mkdir("/e");
	made_image.make();
	if (int err = made_image.put(r->name))
		return err;
	long pid = kernel_thread(detail::child, r, SIGCHLD);
	return (int)pid;
}

} // namespace execctx
