/*
 * Per-processor threads: a descriptor names the thread and its work; the
 * service creates the thread for each processor (only processor 0 here),
 * stores it in the descriptor's task store, and lets it sleep until the
 * should-run test is true, then calls the thread function.
 *
 * Locks: the registry and the per-processor steps under smpboot_threads_lock.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct task_struct;

struct smp_hotplug_thread {
	task_struct **store;                        /* where the thread's task goes */
	list_head list;                             /* [L] in hotplug_threads */
	int (*thread_should_run)(unsigned int cpu); /* nonzero: call thread_fn */
	void (*thread_fn)(unsigned int cpu);
	/* Optional hooks (null: none), called in the thread but create, which its creator calls. */
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);            /* before the first run */
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	void (*pre_unpark)(unsigned int cpu);       /* by the registering task, before each unpark */
	bool selfparking;                           /* the thread parks itself */
	const char *thread_comm;                    /* name format, given the processor number */
};

/* What each thread keeps: its processor, whether it ran setup or is parked, its descriptor. */
struct smpboot_thread_data {
	unsigned int cpu;
	unsigned int status; /* HP_THREAD_NONE, _ACTIVE or _PARKED */
	smp_hotplug_thread *ht;
};
constexpr unsigned int HP_THREAD_NONE = 0, HP_THREAD_ACTIVE = 1, HP_THREAD_PARKED = 2;

/* Creates, unparks and lists the descriptor's thread: 0 or an error (nothing left behind). */
int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread);
/* Unlists the descriptor and stops its threads. */
void smpboot_unregister_percpu_thread(smp_hotplug_thread *plug_thread);
/* Processor bring-up and take-down steps; nothing calls them on one processor. */
int smpboot_create_threads(unsigned int cpu);
void smpboot_unpark_threads(unsigned int cpu);
void smpboot_park_threads(unsigned int cpu);
