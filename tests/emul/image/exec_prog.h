/*
 * The static user program of the exec tests: put_exec_prog writes it to
 * EXEC_PROG_PATH (0 or an error); run_exec_prog executes it with argv in
 * a new child of the caller and returns the child's wait status
 * (EXEC_FAILED << 8 when the exec failed), or a negative error.
 */
#pragma once

constexpr const char *EXEC_PROG_PATH = "/e/prog";
constexpr int EXEC_FAILED = 127;

int put_exec_prog();
int run_exec_prog(const char *const *argv);
