/*
 * The Count rate from the rates of several timed runs. A run the
 * emulator's host held up at the wrong moment reads far off in either
 * direction, so the result is the mean of the runs within 1/1024 of the
 * median of all. The median itself always qualifies, so there is always a
 * result. When no run was clean, the one whose ends are known best is
 * taken instead: a loaded host holds the emulator in the same place again
 * and again, so that the disturbed runs agree with each other, far off.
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

/* Clean runs wanted: a loaded host breaks most runs, and leaves one clean in about 30. */
constexpr unsigned WANTED = 5;

/* A measurement's runs so far: the clean ones' rates, and the least disturbed of all. */
struct choice {
	u32 clean[WANTED];
	unsigned n_clean;
	timed_run best;
};

/* A run that was not broken, taken into the choice: whether the clean runs are now enough. */
inline bool take_run(choice *c, const timed_run &t, bool clean)
{
	if (!c->best.n || less_disturbed(t, c->best))
		c->best = t;
	if (clean)
		c->clean[c->n_clean++] = t.hz;
	return c->n_clean == WANTED;
}

/* The rate the runs taken give: the clean ones' agreed rate, else the least disturbed run's; 0 with none. */
inline u32 chosen_rate(choice *c)
{
	return c->n_clean ? agreed_rate(c->clean, c->n_clean) : c->best.hz;
}

} // namespace count_rate
