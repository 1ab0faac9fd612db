/*
 * Formatted output into bounded buffers. None of these sleeps or allocates
 * except kvasprintf/kasprintf, so they may run in any context.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>

/*
 * Panic, oops and taint (kernel/panic.cpp). panic prints "Kernel panic -
 * not syncing: " and the message, runs panic_notifier_list and then waits:
 * panic_timeout above 0 restarts the machine after that many seconds,
 * below 0 at once, 0 never (the machine blinks for ever).
 */
__noreturn void panic(const char *fmt, ...) __printf(1, 2);
/* Loops for ever; for other processors, of which this system has none. */
__noreturn void panic_smp_self_stop();
extern int panic_timeout;
extern int panic_on_oops;  /* die panics; boot option "oops=panic" */
extern int pause_on_oops;  /* seconds an oops report holds the next one back; 0: none */
/* The blink hook: toggles a light to state, returns the milliseconds it took. Never NULL after a panic. */
extern long (*panic_blink)(int state);
struct atomic_notifier_head;
extern atomic_notifier_head panic_notifier_list; /* event 0, the message */

/* Brackets of an oops report (die): they pause, and the exit prints the end marker. */
void oops_enter();
void oops_exit();
/* False while an earlier report is being paused for. */
bool oops_may_print();
/* "---[ end trace %016llx ]---" with a new identifier each time. */
void print_oops_end_marker();

/* Taint bits: set once, never cleared; print_tainted shows them as letters. */
constexpr unsigned TAINT_PROPRIETARY_MODULE = 0;
constexpr unsigned TAINT_FORCED_MODULE = 1;
constexpr unsigned TAINT_UNSAFE_SMP = 2;
constexpr unsigned TAINT_FORCED_RMMOD = 3;
constexpr unsigned TAINT_MACHINE_CHECK = 4;
constexpr unsigned TAINT_BAD_PAGE = 5;
constexpr unsigned TAINT_USER = 6;
constexpr unsigned TAINT_DIE = 7;
constexpr unsigned TAINT_OVERRIDDEN_ACPI_TABLE = 8;
constexpr unsigned TAINT_WARN = 9;
constexpr unsigned TAINT_CRAP = 10;
constexpr unsigned TAINT_FIRMWARE_WORKAROUND = 11;
constexpr unsigned TAINT_OOT_MODULE = 12;
/* add_taint's second argument: whether lock debugging can still be trusted. */
constexpr int LOCKDEP_STILL_OK = 0;
constexpr int LOCKDEP_NOW_UNRELIABLE = 1;
/* [a] Changed only by add_taint (tests clear it to start afresh). */
extern unsigned long tainted_mask;
/* Sets bit flag (below 32; others are ignored) atomically; any context. */
void add_taint(unsigned flag, int lockdep_ok);
int test_taint(unsigned flag);
unsigned long get_taint();
/* "Not tainted", or "Tainted: " and one letter per bit 0..12; a static buffer. */
const char *print_tainted();

/*
 * Oops mode (lib/bust_spinlocks.cpp): 1 enters (oops_in_progress + 1), 0
 * leaves, unblanking the consoles and waking the log readers when the
 * last report is done. Nests.
 */
void bust_spinlocks(int yes);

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
