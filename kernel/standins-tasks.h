/* What the task stand-ins keep, for the tests of their callers. */
#pragma once

#include <qarno/signal.h>

/*
 * Signals forced on a task, in order; the count goes on past the table.
 * has_info: info holds the record the sender passed (else the sender gave
 * a special value, kept in special).
 */
constexpr int FORCED_SIGNAL_MAX = 16;
struct standin_forced_signal {
	int sig;
	task_struct *task;
	bool has_info;
	siginfo *special; /* SEND_SIG_NOINFO, _PRIV or _FORCED when !has_info */
	siginfo info;
};
extern standin_forced_signal forced_signals[FORCED_SIGNAL_MAX];
extern int nr_forced_signals;

/* The depth of the last __usermodehelper_disable call (0: never called). */
extern int usermodehelper_disabled;

/* do_exit calls: how many, and the last code. */
extern int nr_task_exits;
extern long last_exit_code;
/*
 * Called by do_exit, when set, after recording and before the processor
 * waits: a test on the emulated board that must survive an exit resumes
 * its own context from here (it must not return).
 */
extern void (*standin_exit_hook)(long code);


/* The tracer: run when the current task stops for it (exit_code as reported). */
extern void (*standin_ptrace_notify_hook)(int exit_code);
/* send_sig calls: how many, and the last signal. */
extern int nr_sent_signals;
extern int last_sent_signal;
/* kill_pid_info calls: how many, and the last one's arguments. */
struct standin_pid_signal {
	int sig;
	siginfo *info;
	::pid *pid;
};
extern int nr_pid_signals;
extern standin_pid_signal last_pid_signal;


/*
 * schedule calls, and a hook run at the end of each (after the request is
 * consumed): the return-path tests observe the scheduler through them.
 */

/* Core-dump settings (stand-ins until core dumps exist). */
constexpr int CORENAME_MAX_SIZE = 128;
extern char core_pattern[CORENAME_MAX_SIZE];
extern int suid_dumpable; /* set-id programs: 0 not dumped, 1 dumped, 2 dumped readable by root only */

/* The last descriptor smpboot_register_percpu_thread got, and what it answers (0 unless a test sets it). */
struct smp_hotplug_thread;
extern smp_hotplug_thread *standin_percpu_thread;
extern int standin_smpboot_answer;
