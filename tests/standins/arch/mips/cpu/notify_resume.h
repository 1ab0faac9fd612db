/*
 * The hook tests give the return path's stand-in: it replaces signal
 * delivery (do_signal) and the notify-resume step.
 */
#pragma once

#include <qarno/types.h>

struct ptregs;
extern void (*standin_notify_resume_hook)(ptregs *regs, u32 thread_info_flags);
/* A hook for tests that take their signals themselves: nothing is delivered, the requests are consumed. */
void standin_keep_signals_queued(ptregs *regs, u32 thread_info_flags);
