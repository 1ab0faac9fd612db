/*
 * Program execution and scripts, as seen by a child that executes: the
 * arguments a script's interpreter gets, the nesting limit, the search's
 * module request, the file checks and the size limits of the strings.
 * The interpreter at the end of a chain is the recording format's
 * /bin/helper, which answers -EPERM here, so that reaching it shows.
 */
#include <qarno/binfmts.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "tests/fs/exec_files.h"
#include "tests/fs/exec_recorder.h"
#include "tests/ktest/exported.h"

using execfx::exec_in_child;
using execfx::put_file;
using execfx::run;

namespace {

const char *const one_arg[] = { "zero", "one", nullptr };
const char *const env[] = { "E=1", nullptr };

void exec_up()
{
	exec_recorder_install();
	execfx::mkdir("/e");
	exec_result = -EPERM;
	exec_exit_code = -1;
}

int put_text(const char *name, const char *text, u16 mode = 0755) { return put_file(name, text, strlen(text), mode); }

int exec_of(const char *path, const char *const *argv = one_arg, const char *const *envp = env)
{
	run r = { .path = path, .argv = argv, .envp = envp };
	return exec_in_child(r).result;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_exec_script, the_first_line_names_the_interpreter_and_one_argument)
{
	exec_up();
	char cut_at_127[160], kept_at_127[160];
	/* "#!/bin/helper" and blanks to 126 characters, then X as the 127th or the 128th. */
	strcpy(kept_at_127, "#!/bin/helper");
	memset(kept_at_127 + 13, ' ', 113);
	strcpy(kept_at_127 + 126, "X\n");
	strcpy(cut_at_127, "#!/bin/helper");
	memset(cut_at_127 + 13, ' ', 114);
	strcpy(cut_at_127 + 127, "X\n");
	static const char *const none[] = { nullptr };
	const struct {
		const char *text;
		int result;
		const char *argv[5];
	} cases[] = {
		{ "#!/bin/helper -x  -e\t\nrest", -EPERM, { "/bin/helper", "-x  -e", "/e/s", "one" } },
		{ "#! \t/bin/helper \t\n", -EPERM, { "/bin/helper", "/e/s", "one" } },
		{ "#!/bin/helper", -EPERM, { "/bin/helper", "/e/s", "one" } },
		{ kept_at_127, -EPERM, { "/bin/helper", "X", "/e/s", "one" } },
		{ cut_at_127, -EPERM, { "/bin/helper", "/e/s", "one" } },
		{ "#!  \t \n", -ENOEXEC, {} },
		/* Only blanks and tabs are trimmed: the carriage return is part of the name. */
		{ "#!/bin/helper\r\n", -ENOENT, {} },
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(put_text("/e/s", c.text), 0);
		int calls = exec_calls;
		KT_EXPECT_EQ(exec_of("/e/s"), c.result);
		int argc = 0;
		while (argc < 5 && c.argv[argc])
			argc++;
		KT_EXPECT_EQ(exec_calls - calls, argc ? 1 : 0);
		if (!argc)
			continue;
		KT_EXPECT_STREQ(exec_last.path, "/e/s");
		KT_EXPECT_EQ(exec_last.argc, argc);
		for (int i = 0; i < argc; i++)
			KT_EXPECT_STREQ(exec_last.argv[i], c.argv[i]);
		KT_EXPECT_EQ(exec_last.envc, 1);
		KT_EXPECT_STREQ(exec_last.envp[0], "E=1");
	}
	/* No arguments at all: there is no argument zero to replace. */
	KT_ASSERT_EQ(put_text("/e/s", "#!/bin/helper"), 0);
	KT_EXPECT_EQ(exec_of("/e/s", none), -EPERM);
	KT_EXPECT_EQ(exec_last.argc, 2);
	KT_EXPECT_STREQ(exec_last.argv[1], "/e/s");
}

KTEST_AT(KT_STAGE_MOUNTS, fs_exec_script, chains_of_scripts_end_at_five_with_eloop)
{
	exec_up();
	/* /e/c1 runs /e/c2 ... /e/c6 runs /bin/helper. */
	char name[8], line[16];
	for (int i = 1; i <= 6; i++) {
		snprintf(name, sizeof(name), "/e/c%d", i);
		if (i == 6)
			strcpy(line, "#!/bin/helper");
		else
			snprintf(line, sizeof(line), "#!/e/c%d", i + 1);
		KT_ASSERT_EQ(put_text(name, line), 0);
	}
	KT_EXPECT_EQ(exec_of("/e/c2"), -EPERM); /* five scripts deep */
	KT_EXPECT_EQ(exec_last.argc, 7);
	static const char *const want[] = { "/bin/helper", "/e/c6", "/e/c5", "/e/c4", "/e/c3", "/e/c2", "one" };
	for (int i = 0; i < 7; i++)
		KT_EXPECT_STREQ(exec_last.argv[i], want[i]);
	int calls = exec_calls;
	KT_EXPECT_EQ(exec_of("/e/c1"), -ELOOP); /* six */
	KT_EXPECT_EQ(exec_calls, calls);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_exec_search, an_unknown_binary_asks_for_its_module_once_and_text_never)
{
	exec_up();
	KT_ASSERT_EQ(put_text("/e/text", "just text\n"), 0);
	int calls = exec_calls;
	KT_EXPECT_EQ(exec_of("/e/text"), -ENOEXEC);
	KT_EXPECT_EQ(exec_calls, calls);

	static const u8 elf64[16] = { 0x7f, 'E', 'L', 'F', 2, 1, 1 };
	KT_ASSERT_EQ(put_file("/e/bin", elf64, sizeof(elf64)), 0);
	KT_EXPECT_EQ(exec_of("/e/bin"), -ENOEXEC);
	KT_EXPECT_EQ(exec_calls, calls + 1);
	KT_EXPECT_STREQ(exec_last.path, "/sbin/modprobe");
	KT_EXPECT_STREQ(exec_last.argv[3], "binfmt-464c");
}

/* The module asked for registers its format and loads through the same steps as the built-in ones. */
KTEST(fs_exec_search, a_format_module_links_against_the_format_steps)
{
	static const offered_symbol offered[] = {
		OFFERED(__register_binfmt), OFFERED(unregister_binfmt), OFFERED(prepare_binprm),
		OFFERED(search_binary_handler), OFFERED(remove_arg_zero), OFFERED(copy_strings_kernel),
		OFFERED(bprm_change_interp), OFFERED(flush_old_exec), OFFERED(setup_new_exec),
		OFFERED(would_dump), OFFERED(setup_arg_pages), OFFERED(install_exec_creds),
		OFFERED(set_binfmt), OFFERED(open_exec), OFFERED(kernel_read),
	};
	KT_EXPECT_STREQ(not_exported(offered, ARRAY_SIZE(offered)), "");
}

KTEST_AT(KT_STAGE_MOUNTS, fs_exec_open, only_executable_regular_files_not_open_for_writing_run)
{
	exec_up();
	KT_ASSERT_EQ(put_text("/e/plain", "#!/bin/helper", 0644), 0);
	KT_EXPECT_EQ(exec_of("/e/plain"), -EACCES);
	KT_EXPECT_EQ(exec_of("/e"), -EACCES);
	KT_EXPECT_EQ(exec_of("/e/none"), -ENOENT);

	KT_ASSERT_EQ(put_text("/e/busy", "#!/bin/helper"), 0);
	file *w = filp_open("/e/busy", O_WRONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(w));
	KT_EXPECT_EQ(exec_of("/e/busy"), -ETXTBSY);
	fput(w);
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_EQ(exec_of("/e/busy"), -EPERM);
	/* The exec gave its denial of writers back. */
	w = filp_open("/e/busy", O_WRONLY, 0);
	KT_EXPECT_FALSE(IS_ERR(w));
	if (!IS_ERR(w))
		fput(w);
	task_work_run();
	flush_delayed_fput();
}

/*
 * A set-group-ID file runs under the usual permission rules; it changes
 * the effective group only when its group may execute it. The file is
 * owned by 700 and group 800; a caller has its uid as every id.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_exec_open, set_group_id_applies_only_with_group_execute)
{
	exec_up();
	static const struct {
		unsigned mode;
		u32 caller;
		int result; /* -EPERM: the recording format ran it */
		u32 egid;
	} cases[] = {
		{ 02754, 700, -EPERM, 800 },  { 02744, 700, -EPERM, 700 }, /* the owner */
		{ 02744, 800, -EACCES, 0 },   { 02754, 800, -EPERM, 800 }, /* a member of the group */
		{ 02745, 900, -EPERM, 900 },  { 02755, 900, -EPERM, 800 }, /* anyone else */
		{ 02754, 900, -EACCES, 0 },   { 02054, 700, -EACCES, 0 },
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(put_file("/e/sgid", execfx::RECORDED, sizeof(execfx::RECORDED)), 0);
		KT_ASSERT_EQ(sys_chown("/e/sgid", 700, 800), 0l);
		KT_ASSERT_EQ(sys_chmod("/e/sgid", c.mode), 0l);
		exec_last = {};
		int calls = exec_calls;
		run r = { .path = "/e/sgid", .argv = one_arg, .envp = env, .uid = c.caller };
		KT_EXPECT_EQ(exec_in_child(r).result, c.result);
		KT_EXPECT_EQ(exec_calls - calls, c.result == -EPERM ? 1 : 0);
		KT_EXPECT_EQ(exec_last.egid, c.egid);
		KT_EXPECT_EQ(exec_last.euid, c.result == -EPERM ? c.caller : 0u);
		if (ktest_current.failed) {
			printk(KERN_ERR "  mode %o, caller %u\n", c.mode, c.caller);
			break;
		}
		sys_unlink("/e/sgid");
	}
}

/*
 * A traced caller's set-user-ID exec keeps the file owner's identity only
 * when its tracer held the ptrace capability; the caller has none.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_exec_open, set_user_id_under_a_tracer_needs_the_tracers_capability)
{
	exec_up();
	static const struct {
		unsigned long ptrace;
		u32 euid;
	} cases[] = {
		{ 0, 0 },
		{ PT_PTRACED, 900 },
		{ PT_PTRACED | PT_PTRACE_CAP, 0 },
	};
	KT_ASSERT_EQ(put_file("/e/suid", execfx::RECORDED, sizeof(execfx::RECORDED)), 0);
	KT_ASSERT_EQ(sys_chown("/e/suid", 0, 0), 0l);
	KT_ASSERT_EQ(sys_chmod("/e/suid", 04755), 0l);
	for (const auto &c : cases) {
		exec_last = {};
		run r = { .path = "/e/suid", .argv = one_arg, .envp = env, .uid = 900, .ptrace = c.ptrace };
		KT_EXPECT_EQ(exec_in_child(r).result, -EPERM);
		KT_EXPECT_EQ(exec_last.euid, c.euid);
		if (ktest_current.failed) {
			printk(KERN_ERR "  ptrace %lx\n", c.ptrace);
			break;
		}
	}
	sys_unlink("/e/suid");
}

/*
 * One string may take 131072 bytes with its NUL; all of them a quarter of
 * the stack limit, but never less than 32 pages of stack.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_exec_strings, the_size_limits_of_arguments_and_environment)
{
	exec_up();
	constexpr unsigned ORDER = 6; /* 256 KB */
	char *big = reinterpret_cast<char *>(__get_free_pages(GFP_KERNEL, ORDER));
	KT_ASSERT_NOT_NULL(big);
	memset(big, 'a', 4096 << ORDER);
	const char *argv[24] = { "zero" };
	const struct {
		unsigned long rlim;
		unsigned len, strings; /* each string's length without its NUL */
		int result;
	} cases[] = {
		{ 8 << 20, 131071, 1, -EPERM },
		{ 8 << 20, 131072, 1, -E2BIG },
		{ 8 << 20, 99999, 20, -EPERM },  /* 2,000,000 bytes: within 2 MB */
		{ 8 << 20, 99999, 22, -E2BIG },  /* 2,200,000 */
		{ 256 << 10, 120000, 1, -EPERM }, /* beyond a quarter of the limit, within 32 pages */
		{ 256 << 10, 131071, 1, -E2BIG }, /* 33 pages with the name */
	};
	for (const auto &c : cases) {
		big[c.len] = '\0';
		for (unsigned i = 1; i <= c.strings; i++)
			argv[i] = big;
		argv[c.strings + 1] = nullptr;
		run r = { .path = "/bin/helper", .argv = argv, .envp = env, .stack_rlim = c.rlim };
		KT_EXPECT_EQ(exec_in_child(r).result, c.result);
		big[c.len] = 'a';
	}
	free_pages(reinterpret_cast<unsigned long>(big), ORDER);
}

/* A process left over its process limit by a set-user-ID call may not exec while it still is. */
KTEST_AT(KT_STAGE_MOUNTS, fs_exec_open, a_process_over_its_process_limit_is_refused)
{
	exec_up();
	run r = { .path = "/bin/helper", .argv = one_arg, .envp = env, .nproc_exceeded = true };
	KT_EXPECT_EQ(exec_in_child(r).result, -EAGAIN);
	KT_EXPECT_EQ(exec_of("/bin/helper"), -EPERM);
}
