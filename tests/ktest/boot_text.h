/*
 * What the console showed during boot, up to the runner's start: the
 * simulated board's text, so a test that reads it is hosted-only.
 */
#pragma once

#include <qarno/string.h>
#include "sim/sim.h"

inline bool boot_logged(const char *text)
{
	size_t n;
	const char *log = sim::console_boot_log(&n);
	return strnstr(log, text, n) != nullptr;
}
