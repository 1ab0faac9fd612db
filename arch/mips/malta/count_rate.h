/*
 * The Count rate from the rates of several timed runs. A run the
 * emulator's host held up at the wrong moment reads far off in either
 * direction, so the result is the mean of the runs within 1/1024 of the
 * median of all. The median itself always qualifies, so there is always a
 * result. When no run was clean, the one whose ends are known best is
 * taken instead.
 */
#pragma once

#include <qarno/sort.h>
#include <qarno/types.h>

namespace count_rate {

inline int cmp_u32(const void *a, const void *b)
{
	u32 x = *(const u32 *)a, y = *(const u32 *)b;
	return x < y ? -1 : x > y;
}

/* rates[0..n), n > 0, sorted in place: the rate the runs agree on. */
inline u32 agreed_rate(u32 *rates, unsigned n)
{
	sort(rates, n, sizeof(*rates), cmp_u32, nullptr);
	u32 median = rates[n / 2], slack = median >> 10;
	u64 sum = 0;
	unsigned kept = 0;
	for (unsigned i = 0; i < n; i++) {
		u32 d = rates[i] > median ? rates[i] - median : median - rates[i];
		if (d <= slack) {
			sum += rates[i];
			kept++;
		}
	}
	return (u32)((sum + kept / 2) / kept);
}

/* A run: its rate, its length in counts, and the counts its two looks at the 8254 took. */
struct timed_run {
	u32 hz, n, spans;
};

/*
 * Whether run a's looks took less of its length than b's: a look's
 * instant is known only within its span, so that share bounds the run's
 * error.
 */
inline bool less_disturbed(const timed_run &a, const timed_run &b)
{
	return (u64)a.spans * b.n < (u64)b.spans * a.n;
}

} // namespace count_rate
