/*
 * What the recording signal stand-in keeps. (Each file of tests/standins
 * takes the place of the stand-in of the same path under standins/ in the
 * test programs; the product images link the stand-in, which keeps none.)
 */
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
