/* Process tracing, until it exists: no task has a tracer, so none stops for one. */
#include <qarno/sched.h>

void ptrace_notify(int) {}
