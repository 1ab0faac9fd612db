/*
 * Per-processor threads, until kernel threads exist: no thread is created,
 * so the descriptor's task store stays as it was (ksoftirqd never runs).
 */
#include <qarno/smpboot.h>

int smpboot_register_percpu_thread(smp_hotplug_thread *) { return 0; }
