/*
 * Workqueue workers for the tests of work queued by kernel threads under
 * the real scheduler (sleep_fixture.h). Workers are kernel threads, which
 * need process numbers (start-up does not set them up yet): the test body
 * sets them up and starts the pools.
 * Work that waits for a timer is woken in a worker, not in one of the
 * fixture's threads: next_jiffy lets the tick in for one jiffy instead of
 * waiting for a thread to wake.
 */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/pid.h>
#include <qarno/workqueue.h>
#include <asm/processor.h>
#include "sleep_fixture.h"

namespace sleept {

inline void start_workers()
{
	if (!keventd_up()) {
		/* From 2 on: a worker numbered 1 would be process 1, whose end stops the machine. */
		if (!init_pid_ns.pidmap[0].page) {
			pidmap_init();
			init_pid_ns.last_pid = 1;
		}
		init_workqueues();
	}
	settle();
}

/* The tick runs, with interrupts let in, until jiffies has moved on by one; then every woken task runs. */
inline void next_jiffy()
{
	u64 j = get_jiffies_64() + 1;
	local_irq_enable();
	while (get_jiffies_64() < j)
		wait_instruction();
	local_irq_disable();
	settle();
}

} // namespace sleept
