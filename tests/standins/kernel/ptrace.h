/*
 * The tracer tests give the process-tracing stand-in: run when the current
 * task stops for it (exit_code as reported).
 */
#pragma once

extern void (*standin_ptrace_notify_hook)(int exit_code);
