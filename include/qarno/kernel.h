/*
 * Formatted output into bounded buffers. None of these sleeps or allocates
 * except kvasprintf/kasprintf, so they may run in any context.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>

/*
 * Returns the length the complete output has (without the NUL), whatever
 * fits. Writes at most size bytes, the last a NUL, when size > 0; with size 0
 * buf may be NULL. A size above 0x7fffffff is refused (warning, result 0).
 */
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);

/* Returns the number of characters actually stored, without the NUL. */
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);

/* The caller guarantees room for the whole output. */
int vsprintf(char *buf, const char *fmt, va_list args) __printf(2, 0);
int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);

/* A string of exactly the output's length from __kmalloc, or NULL. */
char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);

/*
 * Writes the decimal digits of num without a NUL and returns their count;
 * returns 0 and writes nothing when they do not fit in size.
 */
int num_to_str(char *buf, int size, unsigned long long num);
