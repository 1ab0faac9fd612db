/*
 * Per-processor threads: a descriptor names the thread and its work; the
 * service creates the thread for the processor, stores it in the
 * descriptor's task store, and lets it sleep until the should-run test is
 * true, then calls the thread function. The registration is a stand-in
 * (standins/kernel/smpboot.cpp) that creates nothing yet.
 */
#pragma once

#include <qarno/types.h>

struct task_struct;

struct smp_hotplug_thread {
	task_struct **store;                        /* where the thread's task goes */
	int (*thread_should_run)(unsigned int cpu); /* nonzero: call thread_fn */
	void (*thread_fn)(unsigned int cpu);
	const char *thread_comm;                    /* name format, given the processor number */
};

/* 0 or an error. */
int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread);
