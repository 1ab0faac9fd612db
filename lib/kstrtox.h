/* Inside the number parsers: the base detection and digit loop they share. */
#pragma once

#include <qarno/types.h>

/* Set in _parse_integer's count when the value did not fit 64 bits. */
#define KSTRTOX_OVERFLOW (1u << 31)

/*
 * Base 0 becomes 16 for "0x" and a hex digit, 8 for another leading '0',
 * else 10; with base 16 a leading "0x" is skipped. Returns where the
 * digits start.
 */
const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);

/*
 * Reads the digits of base at s into *res (wrapping) and returns their
 * count, with KSTRTOX_OVERFLOW when the value passed 2^64 - 1.
 */
unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *res);

/* The same reading at most max_chars characters. */
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *res,
				  size_t max_chars);
