/*
 * A static program built with the cross compiler (tests/emul/prog/),
 * written into the root and executed by a forked process: it runs in real
 * user mode on the emulated processor, exits, and is reaped with its
 * status.
 */
#include <qarno/binfmts.h>
#include <qarno/kmod.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "exec_prog.h"
#include "tests/fs/exec_files.h"

extern const u8 exec_prog_elf[];
extern const size_t exec_prog_elf_size;

namespace {

const char *const envp[] = { "HOME=/", nullptr };
constinit const char *const *prog_argv;
constinit int status_word;

int become_prog(void *)
{
	/* Kernel vectors, as a kernel caller passes them. */
	set_addr_limit(KERNEL_ADDR_LIMIT);
	if (do_execve(EXEC_PROG_PATH, prog_argv, envp))
		do_exit(EXEC_FAILED << 8);
	return 0; /* to user mode, as the program */
}

} // namespace

int put_exec_prog()
{
	execfx::mkdir("/e");
	return execfx::put_file(EXEC_PROG_PATH, exec_prog_elf, exec_prog_elf_size);
}

int run_exec_prog(const char *const *argv)
{
	prog_argv = argv;
	long pid = kernel_thread(become_prog, nullptr, SIGCHLD);
	if (pid <= 0)
		return (int)pid;
	status_word = -1;
	if (sys_wait4((int)pid, &status_word, 0, nullptr) != pid)
		return -1;
	return status_word;
}

KTEST_AT(KT_STAGE_MOUNTS, emul_exec, a_static_program_runs_in_user_mode_and_its_exit_status_is_reaped)
{
	KT_ASSERT_EQ(put_exec_prog(), 0);
	static const char *const argv[] = { "prog", "exit", nullptr };
	KT_EXPECT_EQ(run_exec_prog(argv), 7 << 8);
	KT_EXPECT_EQ(run_exec_prog(argv), 7 << 8);
}

/* A user-mode helper is the program, run to its exit: the caller gets its raw wait status. */
KTEST_AT(KT_STAGE_MOUNTS, emul_exec, a_user_mode_helper_runs_the_program)
{
	KT_ASSERT_EQ(put_exec_prog(), 0);
	static char *argv[] = { const_cast<char *>("prog"), const_cast<char *>("exit"), nullptr };
	static char *env[] = { nullptr };
	KT_EXPECT_EQ(call_usermodehelper(EXEC_PROG_PATH, argv, env, UMH_WAIT_PROC), 7 << 8);
}

/*
 * The program starts with every register but sp zero, whether the kernel
 * executed it or it executed itself through the o32 call with its
 * registers full of its own values.
 */
KTEST_AT(KT_STAGE_MOUNTS, emul_exec, a_program_starts_with_no_register_of_its_caller)
{
	KT_ASSERT_EQ(put_exec_prog(), 0);
	static const char *const regs[] = { "prog", "regs", nullptr };
	static const char *const again[] = { "prog", "again", nullptr };
	KT_EXPECT_EQ(run_exec_prog(regs), 8 << 8);
	KT_EXPECT_EQ(run_exec_prog(again), 8 << 8);
}

KTEST_AT(KT_STAGE_MOUNTS, emul_exec, the_program_maps_forks_and_copies_on_write)
{
	KT_ASSERT_EQ(put_exec_prog(), 0);
	static const char *const argv[] = { "prog", "full", nullptr };
	/* 43 would be the same run on the program's bss: its mmap failed. */
	KT_EXPECT_EQ(run_exec_prog(argv), 42 << 8);
}

/* A fatal signal ends the program once unblocked; the status has seven bits for it, so 128 reads as bit 7 alone. */
KTEST_AT(KT_STAGE_MOUNTS, emul_exec, a_blocked_fatal_signal_kills_once_unblocked)
{
	KT_ASSERT_EQ(put_exec_prog(), 0);
	static const char *const term[] = { "prog", "die", "15", nullptr };
	static const char *const rt_max[] = { "prog", "die", "128", nullptr };
	KT_EXPECT_EQ(run_exec_prog(term), SIGTERM);
	KT_EXPECT_EQ(run_exec_prog(rt_max), 0x80);
}
