/*
 * Workqueue workers for the tests of work queued by kernel threads under
 * the real scheduler (sleep_fixture.h). Workers are kernel threads, which
 * need process numbers (start-up does not set them up yet), and the
 * fixture's threads have no number of their own to create a thread from:
 * the test body starts the first worker, through a queueing of its own.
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
	if (!init_pid_ns.pidmap[0].page)
		pidmap_init();
	static work_struct nop;
	INIT_WORK(&nop, [](work_struct *) {});
	queue_work(system_wq, &nop);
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
