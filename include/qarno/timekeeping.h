/*
 * The timekeeping core (kernel/time/timekeeping.cpp): wall, monotonic, raw
 * and boot time from the current clock source, accumulated once per tick
 * in nanoseconds shifted left by the source's shift, and steered towards
 * the tick length the clock discipline asks for.
 *
 * Locks: one sequence count (seq) covers the whole record; writers run
 * under guard<seqcount_write>, readers under read_seqcount.
 */
#pragma once

#include <qarno/ktime.h>
#include <qarno/notifier.h>
#include <qarno/seqlock.h>
#include <qarno/time.h>

struct clocksource;

struct timekeeper {
	clocksource *clock;
	u32 mult;            /* steered multiplier */
	u32 shift;           /* the source's shift */
	u64 cycle_interval;  /* cycles in one tick (1,000,000 ns) */
	u64 xtime_interval;  /* shifted ns one interval adds */
	s64 xtime_remainder; /* shifted ns lost to whole cycles */
	u32 raw_interval;    /* raw ns per interval */
	u64 xtime_sec;
	u64 xtime_nsec;      /* shifted left by shift */
	s64 ntp_error;       /* ns << 32 */
	u32 ntp_error_shift; /* 32 - shift */
	timespec wall_to_monotonic;
	ktime_t offs_real;   /* always minus wall_to_monotonic */
	timespec total_sleep_time;
	ktime_t offs_boot;   /* always total_sleep_time */
	timespec raw_time;
	seqcount seq;
};

extern timekeeper timekeeper_core;
extern int timekeeping_suspended;
extern bool persistent_clock_exist;
extern raw_notifier_head pvclock_gtod_chain;

/* Readers. */
int __getnstimeofday(timespec *ts); /* -EAGAIN while suspended */
timespec __current_kernel_time();
timespec get_monotonic_coarse();
ktime_t ktime_get_real();
void ktime_get_ts(timespec *ts);
void get_monotonic_boottime(timespec *ts);
ktime_t ktime_get_boottime();
void getrawmonotonic(timespec *ts);
ktime_t ktime_get_monotonic_offset();
void monotonic_to_bootbased(timespec *ts);
void getboottime(timespec *ts);
void get_xtime_and_monotonic_and_sleep_offset(timespec *xtim, timespec *wtom, timespec *sleep);
ktime_t ktime_get_update_offsets(ktime_t *offs_real, ktime_t *offs_boot);
int timekeeping_valid_for_hres();
u64 timekeeping_max_deferment();

/* Writers. */
int timekeeping_inject_offset(const timespec *ts);
void timekeeping_inject_sleeptime(const timespec *delta);
void do_timer(unsigned long ticks);
void xtime_update(unsigned long ticks);
/* The tick's accumulation; do_timer's body. */
void update_wall_time();
int pvclock_gtod_register_notifier(notifier_block *nb);
int pvclock_gtod_unregister_notifier(notifier_block *nb);

/* The board's persistent clock; the defaults read zero. */
void read_persistent_clock(timespec *ts);
void read_boot_clock(timespec *ts);

void timekeeping_init();
int timekeeping_suspend();
void timekeeping_resume();
/* The system-core operations with the two above, registered at the device level. */
extern struct syscore_ops timekeeping_syscore_ops;
