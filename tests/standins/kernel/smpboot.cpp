/* The per-processor-thread stand-in, recording: the descriptor is kept, the answer is the test's. */
#include <qarno/smpboot.h>
#include "smpboot.h"

constinit smp_hotplug_thread *standin_percpu_thread;
constinit int standin_smpboot_answer;

int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread)
{
	standin_percpu_thread = plug_thread;
	return standin_smpboot_answer;
}
