/*
 * The test programs link with do_notify_resume wrapped
 * (tests/ktest/notify_resume_hook.cpp): a test may give the return to
 * user mode a hook of its own in place of signal delivery and task works.
 */
#pragma once

#include <qarno/types.h>

struct ptregs;
extern void (*notify_resume_hook)(ptregs *regs, u32 thread_info_flags);
/* A hook for tests that take their signals themselves: nothing is delivered or run, the requests are consumed. */
void keep_signals_queued(ptregs *regs, u32 thread_info_flags);
