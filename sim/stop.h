/*
 * Catching the end of the simulated machine inside a test. The machine
 * ends when the kernel exits to the boot firmware, resets the chip or
 * waits with nothing that could wake it (a halt, the fatal trap). Normally that ends the
 * test's machine and fails the test; a test that expects it runs the code
 * under sim::run_until_stop, which returns how the machine stopped instead.
 * The stopped code's stack frames are abandoned, as on the board.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

enum stop_reason : int {
	STOP_NONE = 0,          /* fn returned */
	STOP_FIRMWARE_EXIT = 1, /* the firmware's exit service was called */
	STOP_HALT = 2,          /* a wait nothing can end */
	STOP_RESET = 3,         /* the chip's software master reset */
};

/* Runs fn(arg) once; not nested. */
stop_reason run_until_stop(void (*fn)(void *), void *arg);

/* For the machine's models: is a test waiting for the machine to stop? */
bool stop_catch_armed();
/* Ends the armed run_until_stop with why; only when stop_catch_armed(). */
__attribute__((noreturn)) void stop_catch_return(stop_reason why);

} // namespace sim
