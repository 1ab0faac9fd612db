/*
 * Clock sources: free-running counters that timekeeping reads. The
 * provider fills the record; registration computes the conversion to
 * nanoseconds, links the source into the rating-ordered list and selects
 * the source to use (the best-rated, or the one the user named).
 *
 * Locks: [M] clocksource_mutex, [T] the timekeeping core, [P] the provider
 * before registration, [C] computed at registration.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

typedef u64 cycle_t;

constexpr u32 CLOCK_SOURCE_IS_CONTINUOUS = 0x01;
constexpr u32 CLOCK_SOURCE_VALID_FOR_HRES = 0x20;

constexpr u64 CLOCKSOURCE_MASK(unsigned bits) { return bits < 64 ? (1ull << bits) - 1 : ~0ull; }

struct clocksource {
	/* [P] The current count; any context, the timer interrupt included. */
	cycle_t (*read)(clocksource *cs);
	cycle_t cycle_last; /* [T] the count at the last accumulation */
	cycle_t mask;       /* [P] differences are taken modulo mask + 1 */
	u32 mult;           /* [C] cycles to ns: ns = (cycles * mult) >> shift */
	u32 shift;
	u64 max_idle_ns; /* [C] longest tick deferment without the counter wrapping */
	u32 maxadj;      /* [C] largest multiplier change timekeeping may make: 11% of mult */
	const char *name; /* [P] shown in sysfs, matched by the override */
	list_head list;   /* [M] clocksource_list */
	int rating;       /* [M] higher is better */
	/* Optional: before the source is put in use; non-zero refuses the switch. */
	int (*enable)(clocksource *cs);
	/* Optional: when timekeeping stops using it. */
	void (*disable)(clocksource *cs);
	u32 flags; /* CLOCK_SOURCE_* */
	/* Optional: system suspend and resume, one processor, interrupts off. */
	void (*suspend)(clocksource *cs);
	void (*resume)(clocksource *cs);
};
static_assert(sizeof(clocksource) == 80 && __builtin_offsetof(clocksource, cycle_last) == 8 &&
	      __builtin_offsetof(clocksource, mult) == 24 && __builtin_offsetof(clocksource, max_idle_ns) == 32 &&
	      __builtin_offsetof(clocksource, name) == 44 && __builtin_offsetof(clocksource, list) == 48 &&
	      __builtin_offsetof(clocksource, rating) == 56 && __builtin_offsetof(clocksource, flags) == 68 &&
	      __builtin_offsetof(clocksource, resume) == 76);

/* The registered sources, highest rating first; equal ratings in registration order. [M] */
extern list_head clocksource_list;
/* The selected source; none until booting has finished. [M] */
extern clocksource *curr_clocksource;
/* The source the user asked for ("clocksource=", sysfs); empty by default. [M] */
extern char override_name[32];
/* 0 until clocksource_done_booting: selection is held back before it. */
extern int finished_booting;
struct mutex;
extern mutex clocksource_mutex;

/* "jiffies": rating 1, the 32-bit tick counter, not continuous. */
extern clocksource clocksource_jiffies;
clocksource *clocksource_default_clock();

/* Registers cs counting at scale * freq Hz (computes mult, shift, maxadj, max_idle_ns); 0. Process context. */
int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq);
/* The computation of __clocksource_register_scale alone. */
void __clocksource_updatefreq_scale(clocksource *cs, u32 scale, u32 freq);
/* Registers cs with its mult and shift already set; 0. */
int clocksource_register(clocksource *cs);
void clocksource_unregister(clocksource *cs);
/* Moves cs to its place for the new rating and selects again. */
void clocksource_change_rating(clocksource *cs, int rating);
/* The sources' suspend operations, lowest rating first; resume highest first. Interrupts off. */
void clocksource_suspend();
void clocksource_resume();
/* No clock-source watchdog in this system: nothing to touch. */
void clocksource_touch_watchdog();
/* A copy of the jiffies source, "refined-jiffies", for a tick of cycles_per_second / HZ cycles; 0. */
int register_refined_jiffies(long cycles_per_second);

/*
 * Conversion factors from a frequency "from" to "to" (Hz) for spans up to
 * maxsec seconds: x * *mult >> *shift converts without overflowing 64 bits.
 */
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);

/* The timekeeping core: changes to clock, keeping the old one when clock's enable fails. Mutex held. */
int timekeeping_notify(clocksource *clock);

/* The initialisation calls (core and fs level) and the boot options "clocksource=" and "clock=". */
int init_jiffies_clocksource();
int clocksource_done_booting();
int boot_override_clocksource(char *str);
int boot_override_clock(char *str);

/*
 * The two files of the clocksource0 directory, as text (buf: one page).
 * Show: the byte count. Store: count, or -EINVAL for a name over 31 bytes.
 */
ssize_t sysfs_show_current_clocksources(char *buf);
ssize_t sysfs_override_clocksource(const char *buf, size_t count);
ssize_t sysfs_show_available_clocksources(char *buf);

/* A driver's free-running counter converted to nanoseconds. */
struct cyclecounter {
	cycle_t (*read)(const cyclecounter *cc);
	cycle_t mask;
	u32 mult;
	u32 shift;
};
struct timecounter {
	const cyclecounter *cc;
	cycle_t cycle_last;
	u64 nsec;
};
void timecounter_init(timecounter *tc, const cyclecounter *cc, u64 start_tstamp);
/* The nanoseconds now; advances the last count. */
u64 timecounter_read(timecounter *tc);
/* The nanoseconds of a count stamp, earlier or later than the last read (within half the mask); stores nothing. */
u64 timecounter_cyc2time(const timecounter *tc, cycle_t cycle_tstamp);
