/*
 * Clock sources: free-running counters that timekeeping reads. The
 * provider fills the record; registration (a stand-in until the
 * timekeeping layer exists, kernel/standins-core.cpp) computes the
 * conversion to nanoseconds.
 */
#pragma once

#include <qarno/types.h>

typedef u64 cycle_t;

constexpr u32 CLOCK_SOURCE_IS_CONTINUOUS = 0x01;
constexpr u32 CLOCK_SOURCE_VALID_FOR_HRES = 0x20;

constexpr u64 CLOCKSOURCE_MASK(unsigned bits) { return bits < 64 ? (1ull << bits) - 1 : ~0ull; }

struct clocksource {
	/* The current count; any context. */
	cycle_t (*read)(clocksource *cs);
	cycle_t mask; /* differences are taken modulo mask + 1 */
	u32 mult;     /* cycles to ns: ns = (cycles * mult) >> shift */
	u32 shift;
	const char *name;
	int rating;
	u32 flags; /* CLOCK_SOURCE_* */
};

/* Registers cs counting at scale * freq Hz; 0. */
int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq);

/*
 * Conversion factors from a frequency "from" to "to" (Hz) for spans up to
 * maxsec seconds: x * *mult >> *shift converts without overflowing 64 bits.
 */
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
