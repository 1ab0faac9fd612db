/*
 * What the recording program-execution stand-in keeps: the latest call's
 * path, argument vector and environment (copied, the first eight of each),
 * the executing thread's credentials' bounding set and nice value, and how
 * many calls there were. exec_exit_code, when not negative, makes the
 * thread end as a program calling exit with it would; else exec_result is
 * returned. With exec_gate set, each call first waits for it.
 */
#pragma once

#include <qarno/cred.h>

struct completion;

constexpr int EXEC_MAX_STRINGS = 8, EXEC_STRING_LEN = 64;

struct exec_record {
	char path[EXEC_STRING_LEN];
	char argv[EXEC_MAX_STRINGS][EXEC_STRING_LEN];
	char envp[EXEC_MAX_STRINGS][EXEC_STRING_LEN];
	int argc, envc; /* strings before the null pointer */
	kernel_cap_t bset, inheritable;
	int nice;
};

extern exec_record exec_last;
extern int exec_calls;
extern int exec_result;
extern int exec_exit_code;
extern completion *exec_gate;
