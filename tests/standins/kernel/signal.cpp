/* The signal stand-in, recording: what is sent or forced is kept (standins.h), then dropped. */
#include <qarno/signal.h>
#include "signal.h"

// Stores the arguments of signal calls in globals and delivers nothing. force_sig goes through
// force_sig_info, so both fill the same table, while send_sig and kill_pid_info keep a count and
// the latest call.
constinit standin_forced_signal forced_signals[FORCED_SIGNAL_MAX];
constinit int nr_forced_signals;
constinit int nr_sent_signals;
constinit int last_sent_signal;
constinit int nr_pid_signals;
constinit standin_pid_signal last_pid_signal;

int force_sig_info(int sig, siginfo *info, task_struct *t)
{
	if (nr_forced_signals < FORCED_SIGNAL_MAX) {
		standin_forced_signal &f = forced_signals[nr_forced_signals];
		f = {};
		f.sig = sig;
		f.task = t;
		// The special values compare at or below SEND_SIG_FORCED, so only a pointer above it is
		// dereferenced and copied.
		f.has_info = info > SEND_SIG_FORCED;
		if (f.has_info)
			f.info = *info;
		else
			f.special = info;
	}
	nr_forced_signals++;
	return 0;
}

void force_sig(int sig, task_struct *t) { force_sig_info(sig, SEND_SIG_PRIV, t); }

int send_sig(int sig, task_struct *, int)
{
	nr_sent_signals++;
	last_sent_signal = sig;
	return 0;
}

int kill_pid_info(int sig, siginfo *info, ::pid *pid)
{
	nr_pid_signals++;
	last_pid_signal = { sig, info, pid };
	return 0;
}
