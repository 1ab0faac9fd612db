/*
 * The one-shot tick stand-in, recording: one-shot mode is what a test
 * sets, and programming an event keeps the request and answers what the
 * test set (0, or -ETIME for a time already past; forced: 0).
 */
#include <qarno/tick.h>
#include "tick_oneshot.h"

constinit int standin_tick_oneshot;
constinit int standin_tick_program_result;
constinit ktime_t standin_tick_program_expires = KTIME_MAX;
constinit int standin_tick_program_force;
constinit int nr_tick_programs;

int tick_oneshot_mode_active() { return standin_tick_oneshot; }

int tick_program_event(ktime_t expires, int force)
{
	nr_tick_programs++;
	standin_tick_program_expires = expires;
	standin_tick_program_force = force;
	return force ? 0 : standin_tick_program_result;
}
