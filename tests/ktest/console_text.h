/*
 * What the kernel said: what the console showed during the running test,
 * and (log_text.h) the kernel log itself. Both builds; what the console
 * showed during boot is the hosted build's (boot_text.h).
 */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "log_text.h"

/* A position in the running test's console text. */
inline size_t log_mark()
{
	size_t n;
	ktest_console_text(&n);
	return n;
}

/* Whether text was printed after mark by the running test. */
inline bool logged_since(size_t mark, const char *text)
{
	size_t n;
	const char *log = ktest_console_text(&n);
	return n > mark && strnstr(log + mark, text, n - mark) != nullptr;
}

/* The running test's console text after mark, as one string (the tail, if long). */
inline const char *console_since(size_t mark)
{
	static char text[16384];
	size_t n;
	const char *log = ktest_console_text(&n);
	size_t len = n > mark ? min(n - mark, sizeof(text) - 1) : 0;
	memcpy(text, log + n - len, len);
	text[len] = '\0';
	return text;
}
