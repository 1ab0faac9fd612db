/* What the processor-layer stand-ins offer the tests of their callers. */
#pragma once

#include <qarno/types.h>

struct ptregs;

/* Replaces do_notify_resume's default (which clears TIF_SIGPENDING and TIF_NOTIFY_RESUME). */
extern void (*standin_notify_resume_hook)(ptregs *regs, u32 thread_info_flags);
