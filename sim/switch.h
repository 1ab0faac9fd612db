/*
 * The hosted context switch. Each task runs its C++ code on a host stack
 * of its own (outside the simulated RAM); its 8 KB kernel stack in the
 * simulated RAM keeps what the kernel keeps there (the thread record and
 * the frames). A switch saves the host's callee-saved registers on the
 * old host stack and its stack pointer in the thread record's s8 slot,
 * which the image uses for the frame pointer and the hosted build never
 * reads otherwise.
 */
#pragma once

#include <qarno/types.h>

struct task_struct;

namespace sim {

/* Host stack of each task created after boot. */
constexpr unsigned long HOST_STACK_SIZE = 128 * 1024;

/*
 * Reports a deadlock: why, every task, its state and where it waits, then
 * stops the machine (the suite, or the boot). Called by the wait
 * instruction when no interrupt can ever come, or when the tasks stalled,
 * and by cpu_relax when a busy-wait has spun with interrupts masked too long.
 */
enum deadlock_kind { DEADLOCK_NO_INTERRUPT, DEADLOCK_STALLED, DEADLOCK_MASKED_SPIN };
__attribute__((noreturn)) void report_deadlock(deadlock_kind kind = DEADLOCK_NO_INTERRUPT);

/*
 * The wait instruction's progress check, given the virtual time its wait
 * began: whether no task has run (a switch to it; the idle task and the
 * workqueue workers' housekeeping are not counted) for horizon ns of
 * waiting, while the test waits (in a suite) or some task sleeps
 * uninterruptibly. Waits with progress between them start the span afresh.
 */
bool tasks_stalled(u64 wait_start, u64 horizon);

} // namespace sim
