/*
 * execve through the o32 entry, as a user program makes it: the name and
 * the vectors in user memory, the result convention, and the registers
 * the call returns with: the new program's entry and stack, or the old
 * program's next instruction and the error.
 */
#include <qarno/binfmts.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "sim/syscall.h"
#include "tests/fs/elf_image.h"
#include "tests/kernel/fork_fixture.h"

namespace {

constexpr u32 NR_EXECVE = 4011, NR_GETPID = 4020;
constinit execfx::image im;

struct seen {
	u32 pc, v0, a3, sp, argc;
	u32 s0, fp, ra, t0;
	u32 getpid; /* getpid made from the new program's entry */
};
constinit seen after;
/* argv's one entry, and argv itself, as the call passes them; 0: the good ones. */
constinit u32 bad_entry, bad_argv;

int call_execve(void *name)
{
	get_current()->personality |= ADDR_NO_RANDOMIZE;
	forkt::user_caller u;
	/* The name at +0x40, "sys" at +0x80, argv at +0xc0 (envp is its NULL). */
	strcpy(reinterpret_cast<char *>(u.word(forkt::USER_BASE + 0x40)), static_cast<const char *>(name));
	strcpy(reinterpret_cast<char *>(u.word(forkt::USER_BASE + 0x80)), "sys");
	*u.word(forkt::USER_BASE + 0xc0) = bad_entry ? bad_entry : forkt::USER_BASE + 0x80;
	u32 regs[32] = {};
	regs[2] = NR_EXECVE;
	regs[4] = forkt::USER_BASE + 0x40;
	regs[5] = bad_argv ? bad_argv : forkt::USER_BASE + 0xc0;
	regs[6] = forkt::USER_BASE + 0xc4;
	/* The old program's registers: none of them may reach the new one. */
	regs[8] = 0x08080808;
	regs[16] = 0x16161616;
	regs[30] = 0x30303030;
	regs[31] = 0x31313131;
	sim::syscall_result r = sim::syscall_from_user(regs);
	after = { r.after.pc, r.after.r.gpr[2], r.after.r.gpr[7], r.after.r.gpr[29], 0,
		  r.after.r.gpr[16], r.after.r.gpr[30], r.after.r.gpr[31], r.after.r.gpr[8] };
	if (!after.a3) {
		(void)user_read_value(after.argc, reinterpret_cast<const u32 *>(after.sp));
		u32 call[32] = {};
		call[2] = NR_GETPID;
		call[29] = after.sp;
		after.getpid = sim::syscall_from_user(call, after.pc).after.r.gpr[2];
	}
	do_exit(0);
}

long run(const char *name)
{
	after = {};
	long pid = kernel_thread(call_execve, const_cast<char *>(name), SIGCHLD);
	if (pid > 0)
		sys_wait4((int)pid, nullptr, 0, nullptr);
	return pid;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_execve_user, the_call_returns_into_the_new_program_or_with_the_error)
{
	execfx::mkdir("/e");
	im.make();
	KT_ASSERT_EQ(im.put("/e/sys"), 0);
	long pid = run("/e/sys");
	KT_EXPECT_EQ(after.a3, 0u);
	KT_EXPECT_EQ(after.v0, 0u);
	KT_EXPECT_EQ(after.pc, execfx::ENTRY);
	/* "/e/sys" and "sys" below 0x7fff7000 less 4; the tables of one argument below 16 random bytes. */
	KT_EXPECT_EQ(after.sp, 0x7fff6f40u);
	KT_EXPECT_EQ(after.argc, 1u);
	KT_EXPECT_EQ(after.t0, 0u);
	KT_EXPECT_EQ(after.s0, 0u);
	KT_EXPECT_EQ(after.fp, 0u);
	KT_EXPECT_EQ(after.ra, 0u);
	/* The started program makes its own calls. */
	KT_EXPECT_EQ(after.getpid, (u32)pid);

	static const struct {
		const char *name;
		u32 entry, argv, error;
	} failures[] = {
		{ "/e/none", 0, 0, ENOENT },
		{ "/e/sys", 0, 0x7f100000, EFAULT },  /* argv unreadable */
		{ "/e/sys", 0x7f100000, 0, EFAULT },  /* its string unreadable */
		{ "/e/sys", 0, 0x80000000, EFAULT },  /* argv in the kernel half */
	};
	for (const auto &f : failures) {
		bad_entry = f.entry;
		bad_argv = f.argv;
		run(f.name);
		KT_EXPECT_EQ(after.a3, 1u);
		KT_EXPECT_EQ(after.v0, f.error);
		KT_EXPECT_EQ(after.pc, sim::USER_PC + 4);
	}
	bad_entry = bad_argv = 0;
}
