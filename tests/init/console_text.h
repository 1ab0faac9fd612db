/* What the console showed: during the running test, and during boot. */
#pragma once

#include <qarno/string.h>
#include "../../sim/sim.h"

/* A position in the running test's console text. */
inline size_t log_mark()
{
	size_t n;
	sim::console_capture(&n);
	return n;
}

/* Whether text was printed after mark by the running test. */
inline bool logged_since(size_t mark, const char *text)
{
	size_t n;
	const char *log = sim::console_capture(&n);
	return n > mark && strnstr(log + mark, text, n - mark) != nullptr;
}

inline bool boot_logged(const char *text)
{
	size_t n;
	const char *log = sim::console_boot_log(&n);
	return strnstr(log, text, n) != nullptr;
}
