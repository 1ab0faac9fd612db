/*
 * The tick counter and conversions between ticks and other units.
 *
 * jiffies_64 counts ticks (HZ, 1000 a second) since boot, starting 300000
 * ticks before the 32-bit wrap so that wrap-around bugs show within
 * minutes. jiffies is its low word, the same storage: a 32-bit read needs
 * no lock; get_jiffies_64 reads the whole counter consistently. The tick
 * advances both inside jiffies_lock; while interrupts are off (as when a
 * test starts) the counter stands still and tests may set it.
 *
 * Every conversion is pure and callable in any context.
 */
#pragma once

#include <qarno/time.h>
#include <qarno/types.h>

struct seqcount;

constexpr unsigned long HZ = 1000;
constexpr unsigned long USER_HZ = 100; /* clock_t ticks: 10 jiffies each */
constexpr unsigned long TICK_NSEC = 1000000;
constexpr unsigned long INITIAL_JIFFIES = 0xfffb6c20ul; /* -300 * HZ */
/* The largest timeout in jiffies: "for ever" to the conversions. */
constexpr unsigned long MAX_JIFFY_OFFSET = 0x3ffffffeul;
/* Seconds from which the structured conversions give their cap. */
constexpr unsigned long MAX_SEC_IN_JIFFIES = 1073741ul;

extern volatile u64 jiffies_64;
extern volatile unsigned long jiffies;
/* The sequence count of jiffies_64: odd while the tick updates it. */
extern seqcount jiffies_lock;

u64 get_jiffies_64();

/*
 * The tick's write section of jiffies_lock, interrupts masked. Nothing
 * inside may read the clock through the lock: it would wait for its own
 * writer. printk logs there all the same (records stamped from jiffies_64
 * itself); the consoles print them when the section ends.
 */
void jiffies_write_begin();
void jiffies_write_end();

/* Compare by signed difference so that wrap-around is harmless. */
inline bool time_after(unsigned long a, unsigned long b) { return (long)(b - a) < 0; }
inline bool time_before(unsigned long a, unsigned long b) { return time_after(b, a); }
inline bool time_after_eq(unsigned long a, unsigned long b) { return (long)(a - b) >= 0; }
inline bool time_before_eq(unsigned long a, unsigned long b) { return time_after_eq(b, a); }
inline bool time_after64(u64 a, u64 b) { return (s64)(b - a) < 0; }
inline bool time_before64(u64 a, u64 b) { return time_after64(b, a); }
inline bool time_is_before_jiffies(unsigned long a) { return time_after(jiffies, a); }
inline bool time_is_after_jiffies(unsigned long a) { return time_before(jiffies, a); }

inline unsigned int jiffies_to_msecs(unsigned long j) { return j; }
inline unsigned int jiffies_to_usecs(unsigned long j) { return j * 1000; }
/* A negative count (taken as signed) is for ever: MAX_JIFFY_OFFSET. */
unsigned long msecs_to_jiffies(unsigned int m);
/* Rounded up; MAX_JIFFY_OFFSET from 4294965297 on. */
unsigned long usecs_to_jiffies(unsigned int u);
/* Both round up and cap at MAX_SEC_IN_JIFFIES seconds (taken as unsigned). */
unsigned long timespec_to_jiffies(const timespec *value);
unsigned long timeval_to_jiffies(const timeval *value);
void jiffies_to_timespec(unsigned long jiffies, timespec *value);
void jiffies_to_timeval(unsigned long jiffies, timeval *value);

/* clock_t is in USER_HZ ticks, rounded down. */
clock_t jiffies_to_clock_t(unsigned long x);
/* 0xffffffff from 429496729 on. */
unsigned long clock_t_to_jiffies(unsigned long x);
u64 jiffies_64_to_clock_t(u64 x);
u64 nsec_to_clock_t(u64 x);
u64 nsecs_to_jiffies64(u64 n);
unsigned long nsecs_to_jiffies(u64 n);
