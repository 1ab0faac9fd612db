/*
 * What the recording per-processor-thread stand-in keeps: the last
 * descriptor, and its answer (0 unless a test sets it).
 */
#pragma once

struct smp_hotplug_thread;
extern smp_hotplug_thread *standin_percpu_thread;
extern int standin_smpboot_answer;
