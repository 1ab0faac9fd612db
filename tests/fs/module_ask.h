/*
 * A call that may ask for a module, run in a kernel thread while the
 * recorded modprobe exits with a chosen code: the call's result, the
 * modprobe runs it made and the last module name asked for.
 */
#pragma once

#include "tests/fs/exec_recorder.h"
#include "tests/kernel/sleep_fixture.h"

namespace modask {

struct asked {
	long result; /* not_done when the thread has not ended */
	int runs;
	const char *last;
};

inline asked run_with_modprobe_exiting(long (*fn)(void *), int code, long not_done)
{
	exec_exit_code = code;
	int before = exec_calls;
	sleept::thread *t = sleept::spawn(fn);
	sleept::settle();
	return { t->done ? t->result : not_done, exec_calls - before, exec_last.argv[3] };
}

} // namespace modask
