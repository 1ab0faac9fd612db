/*
 * The hook tests give the return path's signal stand-in: it replaces the
 * default, which clears TIF_SIGPENDING and TIF_NOTIFY_RESUME.
 */
#pragma once

#include <qarno/types.h>

struct ptregs;
extern void (*standin_notify_resume_hook)(ptregs *regs, u32 thread_info_flags);
