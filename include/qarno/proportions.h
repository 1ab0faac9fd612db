/*
 * Flexible proportions: each event source's share of all events, where
 * both counts halve at every new period. A source is aged lazily, when it
 * is next counted or asked, so a new period costs nothing per source.
 *
 * Locks: new periods are serialised by the caller; the increments take no
 * lock (callers counting from interrupt context mask interrupts around
 * them); fraction readers retry while a new period is being declared.
 */
#pragma once

#include <qarno/seqlock.h>
#include <qarno/types.h>

/* Shares are given to __fprop_inc_percpu_max in units of 1/1024. */
#define FPROP_FRAC_SHIFT 10
#define FPROP_FRAC_BASE (1u << FPROP_FRAC_SHIFT)

struct fprop_global {
	s64 events; /* all events, aged each period; starts at 1, never a zero denominator */
	u32 period; /* the current period */
	seqcount sequence; /* odd while a new period is being declared */
};

/* One source, small form. */
struct fprop_local_single {
	u32 events; /* valid as of period */
	u32 period; /* the global period events is aged to */
};

/* One source, the form page writeback uses: one 64-bit count on one processor. */
struct fprop_local_percpu {
	s64 events;
	u32 period;
};

int fprop_global_init(fprop_global *p);
void fprop_global_destroy(fprop_global *p);
/* periods >= 1; false (and nothing changed) if there was at most one event. */
bool fprop_new_period(fprop_global *p, int periods);

int fprop_local_init_single(fprop_local_single *pl);
void fprop_local_destroy_single(fprop_local_single *pl);
void __fprop_inc_single(fprop_global *p, fprop_local_single *pl);
void fprop_fraction_single(fprop_global *p, fprop_local_single *pl, unsigned long *numerator,
			   unsigned long *denominator);

int fprop_local_init_percpu(fprop_local_percpu *pl);
void fprop_local_destroy_percpu(fprop_local_percpu *pl);
void __fprop_inc_percpu(fprop_global *p, fprop_local_percpu *pl);
void fprop_fraction_percpu(fprop_global *p, fprop_local_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator);
/* Counts the event unless the source's share already exceeds max_frac / 1024. */
void __fprop_inc_percpu_max(fprop_global *p, fprop_local_percpu *pl, unsigned int max_frac);
