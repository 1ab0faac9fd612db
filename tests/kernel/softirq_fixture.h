/*
 * The software-interrupt suites' fixture: the ksoftirqd thread with its
 * runs counted, vector actions and tasklets that record the order they
 * ran in, and a fresh state for each test.
 */
#pragma once

#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/smpboot.h>
#include <qarno/kthread.h>
#include <qarno/pid.h>
#include "sleep_fixture.h"

namespace softirqt {

using namespace sleept;

/*
 * ksoftirqd is the real per-processor thread; its descriptor's thread
 * function is wrapped to count the calls.
 */
inline smp_hotplug_thread *ksoftirqd_desc;
inline void (*ksoftirqd_thread_fn)(unsigned int cpu);
inline int softirqd_runs; /* thread-function calls */

inline void counting_thread_fn(unsigned int cpu)
{
	ksoftirqd_thread_fn(cpu);
	softirqd_runs++;
}

inline bool softirqd_woken() { return ksoftirqd->state == TASK_RUNNING; }

/* Vector actions record the order they ran in. */
constexpr int MAX_EVENTS = 32;
inline int events[MAX_EVENTS], nevents;

inline void record(int what)
{
	if (nevents < MAX_EVENTS)
		events[nevents] = what;
	nevents++;
}

inline void action_1(softirq_action *) { record(1); }
inline void action_3(softirq_action *) { record(3); }
inline void action_9(softirq_action *) { record(9); }

/* A fresh state: process context with interrupts enabled, nothing pending, empty tasklet lists, ksoftirqd asleep. */
inline void setup()
{
	local_irq_disable();
	set_softirq_pending(0);
	local_irq_enable();
	softirq_init();
	force_irqthreads = false;
	clear_bit(TIF_NEED_RESCHED, &current_thread_info()->flags);
	if (!ksoftirqd_desc) {
		/* Start-up's early group started ksoftirqd: count its runs. */
		ksoftirqd_desc = static_cast<smpboot_thread_data *>(kthread_data(ksoftirqd))->ht;
		ksoftirqd_thread_fn = ksoftirqd_desc->thread_fn;
		ksoftirqd_desc->thread_fn = counting_thread_fn;
	}
	settle();
	nevents = 0;
	softirqd_runs = 0;
}

inline u32 pending() { return local_softirq_pending(); }

struct tasklet_case_state {
	int runs[4];
	unsigned long data_seen;
};
inline tasklet_case_state ts;

inline void tasklet_fn(unsigned long data)
{
	ts.data_seen = data;
	ts.runs[data & 3]++;
	record((int)data);
}

} // namespace softirqt
