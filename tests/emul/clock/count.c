/*
 * The board's side of the Count hunt (./count_hunt): Count read from user
 * mode (RDHWR $2, which the kernel's HWREna lets through) for SECONDS of
 * Count's own time, its steps summed in 64 bits, against CLOCK_MONOTONIC.
 * Each sample reads Count, the clock and Count again, so the clock's
 * reading belongs somewhere between the two counts; its distance from
 * that span, as seconds of Count at the rate the clock-event device
 * converts with (/proc/timer_list), is the clock's error. Also reported:
 * the largest step of the clock against Count between two samples (a
 * wrap lost is -25.77 s), Count going back, and the longest stretch of
 * Count over which times() (the tick's jiffies) stood still.
 * Usage: count SECONDS
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/times.h>
#include <time.h>

static unsigned read_count(void)
{
	unsigned v;
	__asm__ volatile(".set push\n.set mips32r2\nrdhwr %0, $2\n.set pop" : "=r"(v));
	return v;
}

/* Count's rate from the clock-event device's conversion: ticks = ns * mult >> shift. */
static double count_hz(void)
{
	FILE *f = fopen("/proc/timer_list", "r");
	char line[256];
	unsigned long long mult = 0, shift = 0;
	int in_dev = 0;

	if (!f)
		return 0;
	while (fgets(line, sizeof(line), f)) {
		if (!strncmp(line, "Clock Event Device: MIPS", 24))
			in_dev = 1;
		else if (in_dev && sscanf(line, " mult: %llu", &mult) == 1)
			continue;
		else if (in_dev && sscanf(line, " shift: %llu", &shift) == 1)
			break;
	}
	fclose(f);
	return mult && shift ? (double)mult * 1e9 / (double)(1ull << shift) : 0;
}

static long long ns_of(const struct timespec *t) { return t->tv_sec * 1000000000ll + t->tv_nsec; }

int main(int argc, char **argv)
{
	double seconds = argc > 1 ? atof(argv[1]) : 90, hz = count_hz();
	if (hz < 1e6) {
		printf("count: no rate in /proc/timer_list\n");
		return 1;
	}
	const unsigned long long span = (unsigned long long)(seconds * hz);
	struct timespec ts;
	unsigned a = read_count(), b;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	b = read_count();
	const unsigned first = a;
	const long long m0 = ns_of(&ts);
	/* Count since the first sample's first read: at a, at b (the span the clock's reading lies in). */
	unsigned long long sum = b - a, lo0 = 0, hi0 = b - a;
	unsigned last = b, wraps = 0, back = 0;
	long long worst = 0, step = 0, prev_m = 0;
	unsigned long long worst_at = 0, step_at = 0, prev_lo = lo0, prev_hi = hi0, samples = 0;
	unsigned worst_count = 0, step_count = 0;
	clock_t jiff = times(NULL);
	unsigned long long jiff_since = 0, still = 0, still_at = 0;

	while (sum < span) {
		a = read_count();
		clock_gettime(CLOCK_MONOTONIC, &ts);
		b = read_count();
		unsigned da = a - last, db = b - a;
		if (da > 0x80000000u || db > 0x80000000u)
			back++;
		if (b < last)
			wraps++;
		unsigned long long lo = sum + da, hi = lo + db;
		sum = hi;
		last = b;
		samples++;
		long long m = ns_of(&ts) - m0;
		/* The clock's reading against Count since the first sample, both ends' uncertainty allowed. */
		double lo_ns = (double)(lo - hi0) * 1e9 / hz, hi_ns = (double)(hi - lo0) * 1e9 / hz;
		long long off = m < lo_ns ? (long long)(m - lo_ns) : m > hi_ns ? (long long)(m - hi_ns) : 0;
		if (llabs(off) > llabs(worst)) {
			worst = off;
			worst_at = lo;
			worst_count = a;
		}
		/* The clock's step since the previous sample against Count's, both spans allowed. */
		double step_lo = (double)(lo - prev_hi) * 1e9 / hz, step_hi = (double)(hi - prev_lo) * 1e9 / hz;
		long long dm = m - prev_m;
		long long d = dm < step_lo ? (long long)(dm - step_lo) : dm > step_hi ? (long long)(dm - step_hi) : 0;
		if (llabs(d) > llabs(step)) {
			step = d;
			step_at = lo;
			step_count = a;
		}
		prev_m = m;
		prev_lo = lo;
		prev_hi = hi;
		if ((samples & 63) == 0) {
			clock_t j = times(NULL);
			if (j != jiff) {
				jiff = j;
				jiff_since = sum;
			} else if (sum - jiff_since > still) {
				still = sum - jiff_since;
				still_at = jiff_since;
			}
		}
	}
	printf("count: %.1f s of Count at %.0f Hz from 0x%08x, %llu samples, Count wrapped %u times, went back %u times\n",
	       (double)sum / hz, hz, first, samples, wraps, back);
	printf("count: clock off by %lld us at most, at +%.3f s (Count 0x%08x)\n", worst / 1000, worst_at / hz,
	       worst_count);
	printf("count: largest step %lld us, at +%.3f s (Count 0x%08x)\n", step / 1000, step_at / hz, step_count);
	printf("count: jiffies still for %.3f s at most, from +%.3f s (Count 0x%08x)\n", still / hz, still_at / hz,
	       (unsigned)(first + still_at));
	printf("count: off_us=%lld step_us=%lld still_ms=%.0f back=%u\n", worst / 1000, step / 1000, still * 1e3 / hz,
	       back);
	return 0;
}
