/*
 * The register frame of the interrupt being handled: the interrupt entry
 * keeps it in the current thread's record for the length of the dispatch.
 */
#pragma once

#include <asm/ptrace.h>
#include <asm/thread_info.h>

/* NULL when no interrupt from the hardware is being handled. */
inline ptregs *get_irq_regs() { return current_thread_info()->regs; }
