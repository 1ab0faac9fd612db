/*
 * Start of time-keeping and the delay-loop calibration, shared by the
 * boards; the hooks the time-keeping code calls for a real-time clock
 * (there is none) and the performance-counter interrupt hook.
 */
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <asm/cpu-info.h>
#include <asm/delay.h>
#include <asm/board.h>
#include <asm/processor.h>
#include <asm/time.h>

constinit unsigned int mips_hpt_frequency;

void time_init()
{
	plat_time_init();
	r4k_clockevent_init();
}

int null_perf_irq() { return 0; }
constinit perf_irq_t perf_irq = null_perf_irq;

int rtc_mips_set_time(unsigned long) { return 0; }
int rtc_mips_set_mmss(unsigned long nowtime) { return rtc_mips_set_time(nowtime); }
int update_persistent_clock(timespec now) { return rtc_mips_set_mmss(now.tv_sec); }

constinit unsigned long loops_per_jiffy = 4096;
constinit unsigned long &cpu_loops_per_jiffy = cpu_data[0].udelay_val;
constinit unsigned long lpj_fine;
constinit bool calibrate_delay_printed;

namespace {

constexpr unsigned long LPS_STEP = 4096; /* loops of the coarse search's unit */
constexpr unsigned LPS_PREC = 8;         /* the refinement stops at 1/256 of the estimate */

/* Waits for the tick to change; the new tick. */
unsigned long tick_edge()
{
	unsigned long ticks = jiffies;
	while (ticks == jiffies)
		cpu_relax();
	return jiffies;
}

unsigned long calibrate_delay_converge()
{
	/* Coarse: ever longer runs from a tick edge until one spans the next tick. */
	unsigned long ticks = tick_edge();
	unsigned long band = 0, trial = 0, total = 0;
	for (;;) {
		if (++trial == 1ul << band) {
			band++;
			trial = 0;
		}
		__delay(band * LPS_STEP);
		if (jiffies != ticks)
			break;
		total += band;
	}
	unsigned long lower = total * LPS_STEP, step0 = band * LPS_STEP;

	/* Binary refinement, each candidate timed from a tick edge. */
	for (;;) {
		unsigned long lpj = lower, step = step0, limit = lower >> LPS_PREC;
		while (step > limit) {
			ticks = tick_edge();
			unsigned long candidate = lpj + step;
			step >>= 1;
			__delay(candidate);
			if (jiffies == ticks)
				lpj = candidate;
		}
		/* Every candidate fitted: the first estimate was far too low; search higher and wider. */
		if (lpj + 2 * step != lower + 2 * step0)
			return lpj;
		lower = lpj;
		step0 <<= 2;
	}
}

} // namespace

void calibrate_delay()
{
	bool print = !calibrate_delay_printed;
	unsigned long lpj;
	if (cpu_loops_per_jiffy) {
		lpj = cpu_loops_per_jiffy;
		if (print)
			pr_info("Calibrating delay loop (skipped) already calibrated this CPU");
	} else if (preset_lpj) {
		lpj = preset_lpj;
		if (print)
			pr_info("Calibrating delay loop (skipped) preset value.. ");
	} else if (print && lpj_fine) {
		lpj = lpj_fine;
		pr_info("Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if ((lpj = calibrate_delay_is_known())) {
	} else {
		if (print)
			pr_info("Calibrating delay loop... ");
		lpj = calibrate_delay_converge();
	}
	cpu_loops_per_jiffy = lpj;
	if (print)
		pr_cont("%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100, lpj);
	loops_per_jiffy = lpj;
	calibrate_delay_printed = true;
}
