/*
 * What the kernel said: what the console showed during the running test
 * and during boot, and (log_text.h) the kernel log itself.
 */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "sim/sim.h"
#include "log_text.h"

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

/* The running test's console text after mark, as one string (the tail, if long). */
inline const char *console_since(size_t mark)
{
	static char text[16384];
	size_t n;
	const char *log = sim::console_capture(&n);
	size_t len = n > mark ? min(n - mark, sizeof(text) - 1) : 0;
	memcpy(text, log + n - len, len);
	text[len] = '\0';
	return text;
}

inline bool boot_logged(const char *text)
{
	size_t n;
	const char *log = sim::console_boot_log(&n);
	return strnstr(log, text, n) != nullptr;
}
