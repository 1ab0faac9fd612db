/* Program execution. */
#pragma once

/* 0 when the calling thread is to leave for user space as the program, else a negative error. */
int do_execve(const char *filename, const char *const *argv, const char *const *envp);
