/* The process-tracing stand-in, recording: the tracer is a test's hook. */
#include <qarno/sched.h>
#include "ptrace.h"

void (*standin_ptrace_notify_hook)(int exit_code) = nullptr;

void ptrace_notify(int exit_code)
{
	if (standin_ptrace_notify_hook)
		standin_ptrace_notify_hook(exit_code);
}
