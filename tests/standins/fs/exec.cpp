/* The program-execution stand-in, recording: see exec.h. */
#include <qarno/binfmts.h>
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include "exec.h"

// A do_execve call fills this record before it raises exec_calls, and does both before it ends the
// thread or returns.
constinit exec_record exec_last;
constinit int exec_calls;
constinit int exec_result = -ENOENT;
constinit int exec_exit_code = -1;
constinit completion *exec_gate;

namespace {
// Returns the full count though only eight strings are kept: ten strings give 10, a null vector 0.
// Longer strings are cut to 63 characters.
int copy_strings(char (*to)[EXEC_STRING_LEN], const char *const *from)
{
	int n = 0;
	for (; from && from[n]; n++)
		if (n < EXEC_MAX_STRINGS)
			strlcpy(to[n], from[n], EXEC_STRING_LEN);
	return n;
}
} // namespace

int do_execve(const char *filename, const char *const *argv, const char *const *envp)
{
	if (exec_gate)
		wait_for_completion(exec_gate);
	// Cleared only after the gate opens, so the previous record stays readable during the wait.
	memset(&exec_last, 0, sizeof(exec_last));
	strlcpy(exec_last.path, filename, sizeof(exec_last.path));
	exec_last.argc = copy_strings(exec_last.argv, argv);
	exec_last.envc = copy_strings(exec_last.envp, envp);
	const cred *c = get_current()->cred;
	exec_last.bset = c->cap_bset;
	exec_last.inheritable = c->cap_inheritable;
	exec_last.nice = task_nice(get_current());
	exec_calls++;
	// do_exit does not return; code 1 becomes status 0x100.
	if (exec_exit_code >= 0)
		do_exit((exec_exit_code & 0xff) << 8);
	return exec_result;
}
