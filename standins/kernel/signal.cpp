/*
 * Signals, until the signal layer exists: there are no signal queues, so
 * a signal sent or forced on a task is dropped and the call succeeds.
 */
#include <qarno/signal.h>

int force_sig_info(int, siginfo *, task_struct *) { return 0; }
void force_sig(int sig, task_struct *t) { force_sig_info(sig, SEND_SIG_PRIV, t); }
int send_sig(int, task_struct *, int) { return 0; }
int kill_pid_info(int, siginfo *, ::pid *) { return 0; }
