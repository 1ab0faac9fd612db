/*
 * Formatted output into bounded buffers. None of these sleeps or allocates
 * except kvasprintf/kasprintf, so they may run in any context.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>

/* Prints "Kernel panic - not syncing: " and the message, and stops. */
__noreturn void panic(const char *fmt, ...) __printf(1, 2);
/* Seconds from a panic to the restart; 0: never restart. */
extern int panic_timeout;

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

/*
 * Pointer extensions. %pK: 0 shows the pointers to everybody, 1 only to a
 * task holding CAP_SYSLOG whose real and effective ids agree, 2 to nobody.
 * Written through a sysctl; read without a lock.
 */
extern int kptr_restrict;

/* The argument of %pV: a format and its argument list, formatted in place. */
struct nested_format {
	const char *fmt;
	va_list *va;
};

/* "0123456789abcdef" */
extern const char hex_asc[];
inline char hex_asc_lo(u8 x) { return hex_asc[x & 0x0f]; }
inline char hex_asc_hi(u8 x) { return hex_asc[x >> 4]; }
/* Two small hex digits of byte, high first; returns the position after them. */
inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}

/*
 * Lenient parsers: the digits at the start of s, no white space, no '+',
 * no overflow report (the value wraps). base 0 detects 0x (hex) and 0
 * (octal). *end, when end is not NULL, receives the first unused character.
 */
unsigned long long simple_strtoull(const char *s, char **end, unsigned int base);
unsigned long simple_strtoul(const char *s, char **end, unsigned int base);
long long simple_strtoll(const char *s, char **end, unsigned int base);
long simple_strtol(const char *s, char **end, unsigned int base);

/*
 * Strict parsers: the whole of s, optionally one '+' (and '-' for the signed
 * forms) before and one newline after the digits. 0 and the value in *res,
 * or -EINVAL (no digits, anything else in s) or -ERANGE (does not fit), with
 * *res untouched.
 */
int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
int kstrtoll(const char *s, unsigned int base, long long *res);
int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
int _kstrtol(const char *s, unsigned int base, long *res);
int kstrtouint(const char *s, unsigned int base, unsigned int *res);
int kstrtoint(const char *s, unsigned int base, int *res);
int kstrtou16(const char *s, unsigned int base, u16 *res);
int kstrtos16(const char *s, unsigned int base, s16 *res);
int kstrtou8(const char *s, unsigned int base, u8 *res);
int kstrtos8(const char *s, unsigned int base, s8 *res);
inline int kstrtoul(const char *s, unsigned int base, unsigned long *res) { return _kstrtoul(s, base, res); }
inline int kstrtol(const char *s, unsigned int base, long *res) { return _kstrtol(s, base, res); }

/*
 * The strict parsers on user text: at most count bytes, cut to the room for
 * a sign, the type's digits in base 2 and a newline. -EFAULT when the bytes
 * cannot be read.
 */
int kstrtoull_from_user(const char *s, size_t count, unsigned int base, unsigned long long *res);
int kstrtoll_from_user(const char *s, size_t count, unsigned int base, long long *res);
int kstrtoul_from_user(const char *s, size_t count, unsigned int base, unsigned long *res);
int kstrtol_from_user(const char *s, size_t count, unsigned int base, long *res);
int kstrtouint_from_user(const char *s, size_t count, unsigned int base, unsigned int *res);
int kstrtoint_from_user(const char *s, size_t count, unsigned int base, int *res);
int kstrtou16_from_user(const char *s, size_t count, unsigned int base, u16 *res);
int kstrtos16_from_user(const char *s, size_t count, unsigned int base, s16 *res);
int kstrtou8_from_user(const char *s, size_t count, unsigned int base, u8 *res);
int kstrtos8_from_user(const char *s, size_t count, unsigned int base, s8 *res);

/* Returns the number of conversions that stored a value. */
int vsscanf(const char *buf, const char *fmt, va_list args) __attribute__((format(scanf, 2, 0)));
int sscanf(const char *buf, const char *fmt, ...) __attribute__((format(scanf, 2, 3)));

/* A size with an optional K, M or G suffix (powers of 1024); overflow is silent. */
unsigned long long memparse(const char *s, char **end);

/*
 * One integer of a boot option's comma list: 0 when *cursor is NULL, at the
 * end or on no number; else the number in *pint and 2 (a ',' followed and
 * was passed), 3 (a '-' follows: a range) or 1.
 */
int get_option(char **cursor, int *pint);
/*
 * The integers of a comma list, ranges a-b expanded, into ints[1..nints-1],
 * their count into ints[0]. Returns where it stopped.
 */
char *get_options(const char *str, int nints, int *ints);

/*
 * Splits str at runs of white space into a NULL-ended array of copies;
 * the word count goes to *argcp when argcp is not NULL. NULL when memory
 * is short. argv_free releases the array and its words.
 */
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);

/* The floor of the square root of x. */
unsigned long int_sqrt(unsigned long x);
