/*
 * The software-interrupt suites' fixture: ksoftirqd played by a kernel
 * thread of the sleep fixture, vector actions and tasklets that record
 * the order they ran in, and a fresh state for each test.
 */
#pragma once

#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/smpboot.h>
#include "tests/standins/kernel/smpboot.h"
#include "sleep_fixture.h"

namespace softirqt {

using namespace sleept;

inline thread *softirqd;
inline int softirqd_runs; /* thread-function calls */

inline long softirqd_loop(void *)
{
	smp_hotplug_thread *d = standin_percpu_thread;
	for (;;) {
		get_current()->state = TASK_INTERRUPTIBLE;
		if (d->thread_should_run(0)) {
			get_current()->state = TASK_RUNNING;
			d->thread_fn(0);
			softirqd_runs++;
		} else {
			schedule();
		}
	}
}

inline bool softirqd_woken() { return softirqd->task->state == TASK_RUNNING; }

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
	if (!softirqd) {
		standin_smpboot_answer = 0;
		spawn_ksoftirqd();
		softirqd = spawn(softirqd_loop, nullptr, false);
		*standin_percpu_thread->store = softirqd->task;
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
