/*
 * An in-kernel tracer of the test body: a kernel thread linked as the
 * body's tracer. The body stops for real in ptrace_stop; the thread
 * waits for each stop, hands its exit code to on_stop (which may look at
 * the body's frame through tracee_frame and returns the signal to resume
 * with) and resumes the body with PTRACE_SYSCALL.
 */
#pragma once

#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/syscalls.h>
#include <asm/ptrace.h>

namespace kttrace {

using stop_fn = int (*)(int exit_code);
inline stop_fn on_stop;
inline task_struct *tracee, *thread;
inline ptregs *tracee_frame;

[[noreturn]] inline int tracer_main(void *)
{
	int pid = task_pid_vnr(tracee);
	for (;;) {
		int status;
		if (sys_wait4(pid, &status, __WALL, nullptr) != pid)
			do_exit(0); /* untraced: nothing left to wait for */
		int sig = on_stop ? on_stop((status >> 8) & 0xffff) : 0;
		sys_ptrace(PTRACE_SYSCALL, pid, 0, (unsigned long)sig);
	}
}

/* The body is traced with the ptrace word (0: by nobody) while this lives; frame: its user frame. */
struct traced {
	traced(unsigned long ptrace, stop_fn fn, ptregs *frame)
	{
		thread = nullptr;
		if (!ptrace)
			return;
		on_stop = fn;
		tracee = get_current();
		tracee_frame = frame;
		long nr = kernel_thread(tracer_main, nullptr, SIGCHLD);
		thread = find_task_by_vpid((int)nr);
		guard<irqsave> g;
		tracee->ptrace = ptrace;
		__ptrace_link(tracee, thread);
	}
	~traced()
	{
		if (!thread)
			return;
		int nr = task_pid_vnr(thread), status;
		{
			guard<irqsave> g;
			if (tracee->ptrace)
				__ptrace_unlink(tracee);
		}
		wake_up_process(thread);
		sys_wait4(nr, &status, __WALL, nullptr);
		on_stop = nullptr;
	}
};

} // namespace kttrace
