/*
 * A recording executable format for the callers of exec (user-mode
 * helpers, module requests): /bin/helper and /sbin/modprobe are files it
 * takes, and it keeps what the exec carried: the path, the first eight
 * strings of the argument vector and the environment as the new stack
 * holds them, the executing thread's bounding set and nice value, the
 * effective user and group the exec prepared, and how
 * many execs there were. exec_exit_code, when not negative, makes the
 * thread end as a program calling exit with it would; else exec_result is
 * the exec's result. With exec_gate set, each exec first waits for it.
 * Installed in the namespace's root by exec_recorder_install, from the
 * test body.
 */
#pragma once

#include <qarno/binfmts.h>
#include <qarno/completion.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs_struct.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include "tests/fs/exec_files.h"

constexpr int EXEC_MAX_STRINGS = 8, EXEC_STRING_LEN = 64;

struct exec_record {
	char path[EXEC_STRING_LEN];
	char argv[EXEC_MAX_STRINGS][EXEC_STRING_LEN];
	char envp[EXEC_MAX_STRINGS][EXEC_STRING_LEN];
	int argc, envc; /* strings before the null pointer */
	kernel_cap_t bset, inheritable;
	int nice;
	u32 euid, egid;
};

inline constinit exec_record exec_last = {};
inline constinit int exec_calls = 0;
inline constinit int exec_result = -ENOENT;
inline constinit int exec_exit_code = -1;
inline constinit completion *exec_gate = nullptr;

namespace execfx {

inline constexpr char RECORDED[4] = { 'R', 'E', 'C', '\n' };

/* The byte at addr of the new stack. */
inline char stack_byte(binprm *bprm, unsigned long addr)
{
	page *pg;
	if (get_user_pages(get_current(), bprm->mm, addr, 1, 0, 1, &pg, nullptr) != 1)
		return 0;
	char c = static_cast<char *>(page_address(pg))[addr & 0xfff];
	put_page(pg);
	return c;
}

/* n strings from *pos on, the first EXEC_MAX_STRINGS kept. */
inline void read_strings(binprm *bprm, unsigned long *pos, int n, char (*to)[EXEC_STRING_LEN])
{
	for (int i = 0; i < n; i++) {
		int k = 0;
		for (char c; (c = stack_byte(bprm, (*pos)++));)
			if (i < EXEC_MAX_STRINGS && k < EXEC_STRING_LEN - 1)
				to[i][k++] = c;
	}
}

/* The program ran and exited with code: gives back what the exec held. */
[[noreturn]] inline void exit_as_program(binprm *bprm, int code)
{
	task_struct *me = get_current();
	allow_write_access(bprm->file);
	fput(bprm->file);
	bprm->file = nullptr;
	mmput(bprm->mm);
	bprm->mm = nullptr;
	me->fs->in_exec = 0;
	mutex_unlock(&me->signal->cred_guard_mutex);
	abort_creds(bprm->cred);
	bprm->cred = nullptr;
	do_exit((code & 0xff) << 8);
}

inline int load_recorded(binprm *bprm)
{
	if (memcmp(bprm->buf, RECORDED, sizeof(RECORDED)))
		return -ENOEXEC;
	if (exec_gate)
		wait_for_completion(exec_gate);
	memset(&exec_last, 0, sizeof(exec_last));
	strlcpy(exec_last.path, bprm->filename, sizeof(exec_last.path));
	exec_last.argc = bprm->argc;
	exec_last.envc = bprm->envc;
	unsigned long pos = bprm->p;
	read_strings(bprm, &pos, bprm->argc, exec_last.argv);
	read_strings(bprm, &pos, bprm->envc, exec_last.envp);
	task_struct *me = get_current();
	exec_last.bset = me->cred->cap_bset;
	exec_last.inheritable = me->cred->cap_inheritable;
	exec_last.nice = task_nice(me);
	exec_last.euid = bprm->cred->euid;
	exec_last.egid = bprm->cred->egid;
	exec_calls++;
	if (exec_exit_code < 0)
		return exec_result;
	exit_as_program(bprm, exec_exit_code);
}

inline constinit binfmt recording_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_recorded,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

} // namespace execfx

inline void exec_recorder_install()
{
	static constinit bool installed = false;
	if (installed)
		return;
	installed = true;
	execfx::mkdir("/bin");
	execfx::mkdir("/sbin");
	execfx::put_file("/bin/helper", execfx::RECORDED, sizeof(execfx::RECORDED));
	execfx::put_file("/sbin/modprobe", execfx::RECORDED, sizeof(execfx::RECORDED));
	insert_binfmt(&execfx::recording_format);
}
