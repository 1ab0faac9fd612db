/*
 * The timekeeping core: one record, read under a sequence count, written
 * with interrupts off. The tick accumulates whole intervals of the clock
 * source into the shifted nanoseconds; the readers add what the source
 * counted since.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/clockchips.h>
#include <qarno/clocksource.h>
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/jiffies.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/init.h>
#include <qarno/seqlock.h>
#include <qarno/sched.h>
#include <qarno/syscore_ops.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>

// Turns the cycles of one free-running clock source into wall, monotonic, boot-based and raw time.
// Wall and raw time are stored as running counts; monotonic time is wall time plus
// wall_to_monotonic, and boot-based time adds total_sleep_time to that. Ticks enter through
// do_timer and update_wall_time, which fold in whole intervals and steer the multiplier towards
// the rate the clock discipline asks for. Setters and clock changes first fold in the outstanding
// cycles at the old rate, then change the record in the same write section, so monotonic time does
// not jump. timekeeping_init must run first, because it binds the clock.
constinit timekeeper timekeeper_core;
constinit int timekeeping_suspended;
constinit bool persistent_clock_exist;
constinit RAW_NOTIFIER_HEAD(pvclock_gtod_chain);

namespace {

timekeeper &tk = timekeeper_core;

// Persistent clock reading taken by timekeeping_suspend, with a small correction;
// timekeeping_resume subtracts it to learn how long the machine slept.
constinit timespec timekeeping_suspend_time;
// Wall time minus persistent clock at an earlier suspend, the reference that later suspends are
// compared with.
constinit timespec old_delta;
// Limits the warning in timekeeping_adjust to one; the adjustment itself goes ahead regardless.
constinit bool mult_warned;

/* Strictly valid: what may be stored as the wall time. */
bool timespec_valid_strict(const timespec *ts) { return timespec_valid(ts) && ts->tv_sec != TIME_T_MAX; }

/* Cycles since the last accumulation; none before a clock is bound. */
u64 cycles_since_last()
{
	clocksource *clock = tk.clock;
	if (!clock)
		return 0;
	// The mask lets the subtraction survive one wrap of a narrow counter: with an 8-bit mask,
	// cycle_last 250 and a reading of 4 give (4 - 250) & 255 = 10 cycles.
	return (clock->read(clock) - clock->cycle_last) & clock->mask;
}

/* N: the nanoseconds past xtime_sec as of now. */
u64 timekeeping_get_ns() { return (cycles_since_last() * tk.mult + tk.xtime_nsec) >> tk.shift; }

// Uses the clock's own multiplier rather than tk.mult, so the discipline's steering does not reach
// raw time.
u64 timekeeping_get_ns_raw()
{
	u64 delta = cycles_since_last();
	return tk.clock ? (delta * tk.clock->mult) >> tk.clock->shift : 0;
}

void timespec_add_ns(timespec *ts, u64 ns)
{
	u32 rem;
	u64 sec = div_u64_rem(ns + (u64)ts->tv_nsec, NSEC_PER_SEC, &rem);
	ts->tv_sec = (time_t)((unsigned long)ts->tv_sec + (unsigned long)sec);
	ts->tv_nsec = rem;
}

timespec tk_xtime() { return { (time_t)tk.xtime_sec, (long)(tk.xtime_nsec >> tk.shift) }; }

void tk_set_xtime(const timespec *ts)
{
	tk.xtime_sec = (u64)ts->tv_sec;
	// Scaled by tk.shift, so the clock must already be set up when this runs.
	tk.xtime_nsec = (u64)ts->tv_nsec << tk.shift;
}

// Carries seconds without consulting second_overflow; accumulate_nsecs_to_secs is the counterpart
// that does.
void tk_normalise_xtime()
{
	u64 nsecps = (u64)NSEC_PER_SEC << tk.shift;
	while (tk.xtime_nsec >= nsecps) {
		tk.xtime_nsec -= nsecps;
		tk.xtime_sec++;
	}
}

// tv_sec may be negative but tv_nsec may not: half a second back is { -1, 500000000 }, and the
// sign extension makes the 64-bit seconds go down by one.
void tk_xtime_add(const timespec *ts)
{
	tk.xtime_sec += (u64)(s64)ts->tv_sec;
	tk.xtime_nsec += (u64)ts->tv_nsec << tk.shift;
	tk_normalise_xtime();
}

ktime_t negated(timespec ts) { return timespec_to_ktime(timespec_sub({ 0, 0 }, ts)); }

// Keeps offs_real the exact negative of wall_to_monotonic, so change both through here; the
// warning catches a pair that was altered separately. For an offset of -40 s, offs_real is 40 s.
void tk_set_wall_to_mono(timespec wtm)
{
	WARN_ON_ONCE_AT(tk.offs_real != negated(tk.wall_to_monotonic), "kernel/time/timekeeping", __LINE__);
	tk.wall_to_monotonic = wtm;
	tk.offs_real = negated(wtm);
}

void tk_set_sleep_time(timespec t)
{
	WARN_ON_ONCE_AT(tk.offs_boot != timespec_to_ktime(tk.total_sleep_time), "kernel/time/timekeeping", __LINE__);
	tk.total_sleep_time = t;
	tk.offs_boot = timespec_to_ktime(t);
}

void tk_setup_internals(clocksource *clock)
{
	clocksource *old = tk.clock;
	tk.clock = clock;
	clock->cycle_last = clock->read(clock);

	// One interval is 1000000 ns, rounded to whole cycles. With shift 8 and mult 768 (3 ns a
	// cycle) that gives 333333 cycles, or 999999 ns; the missing nanosecond stays in
	// xtime_remainder as 256 shifted units, so that the rounding is not mistaken for a clock
	// error.
	u64 ntpinterval = 1000000ull << clock->shift;
	/* A source registered without its conversion (multiplier 0) counts one cycle per interval. */
	u64 cycles = clock->mult ? div_u64(ntpinterval + clock->mult / 2, clock->mult) : 1;
	if (!cycles)
		cycles = 1;
	tk.cycle_interval = cycles;
	tk.xtime_interval = cycles * clock->mult;
	tk.xtime_remainder = (s64)(ntpinterval - tk.xtime_interval);
	tk.raw_interval = (u32)((cycles * clock->mult) >> clock->shift);

	// The stored fraction is still in the old clock's scale. Going from shift 8 to shift 10, 5 ns
	// changes from 1280 to 5120 units.
	if (old) {
		int shift_change = (int)clock->shift - (int)old->shift;
		if (shift_change < 0)
			tk.xtime_nsec >>= -shift_change;
		else
			tk.xtime_nsec <<= shift_change;
	}
	tk.shift = clock->shift;
	tk.ntp_error = 0;
	// ntp_error has 32 fractional bits, so shifted nanoseconds must move up by the difference
	// before they are added to it.
	tk.ntp_error_shift = 32 - clock->shift;
	tk.mult = clock->mult;
}

// Call it last in a write section: the notifiers receive the record as it stands. clearntp drops
// the accumulated error and the discipline's state, which mean nothing once the time was set by
// hand.
void timekeeping_update(bool clearntp)
{
	if (clearntp) {
		tk.ntp_error = 0;
		ntp_clear();
	}
	raw_notifier_call_chain(&pvclock_gtod_chain, 0, &tk);
}

// Brings the record up to the present, including the part of an interval that the tick leaves
// alone. Run it before changing the clock or the offsets, or the outstanding cycles would be
// valued at the new settings.
void timekeeping_forward_now()
{
	clocksource *clock = tk.clock;
	if (!clock)
		return;
	cycle_t now = clock->read(clock);
	u64 delta = (now - clock->cycle_last) & clock->mask;
	clock->cycle_last = now;
	tk.xtime_nsec += delta * tk.mult;
	tk_normalise_xtime();
	timespec_add_ns(&tk.raw_time, (delta * clock->mult) >> clock->shift);
}

/* Whole seconds out of xtime_nsec, each with the discipline's leap-second verdict. */
bool accumulate_nsecs_to_secs()
{
	u64 nsecps = (u64)NSEC_PER_SEC << tk.shift;
	bool clock_set = false;
	while (tk.xtime_nsec >= nsecps) {
		tk.xtime_nsec -= nsecps;
		tk.xtime_sec++;
		int leap = second_overflow((unsigned long)tk.xtime_sec);
		if (leap) {
			// The leap moves wall time and the offset in opposite directions: 100 s with offset
			// -40 s and leap -1 become 99 s and -39 s, so monotonic time stays at 60 s.
			tk.xtime_sec += (u64)(s64)leap;
			timespec wtm = tk.wall_to_monotonic;
			wtm.tv_sec -= leap;
			tk_set_wall_to_mono(wtm);
			clock_set = true;
		}
	}
	return clock_set;
}

// Takes 2^shift intervals out of offset in one step, or returns it unchanged when fewer are left.
// cycle_last advances by the same cycles, so a reader counts none of them twice.
u64 logarithmic_accumulation(u64 offset, int shift, bool *clock_set)
{
	u64 interval = tk.cycle_interval << shift;
	if (offset < interval)
		return offset;
	offset -= interval;
	tk.clock->cycle_last += interval;

	tk.xtime_nsec += tk.xtime_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs();

	u64 raw_nsecs = ((u64)tk.raw_interval << shift) + (u64)tk.raw_time.tv_nsec;
	if (raw_nsecs >= (u64)NSEC_PER_SEC) {
		u32 rem;
		u64 secs = div_u64_rem(raw_nsecs, NSEC_PER_SEC, &rem);
		tk.raw_time.tv_sec += (time_t)secs;
		raw_nsecs = rem;
	}
	tk.raw_time.tv_nsec = (long)raw_nsecs;

	// The error grows by the length the discipline wants and shrinks by the length accumulated,
	// both with 32 fractional bits; a positive error means the clock is behind.
	tk.ntp_error += (s64)(ntp_tick_length() << shift);
	tk.ntp_error -= (s64)(((u64)tk.xtime_interval + (u64)tk.xtime_remainder) << (tk.ntp_error_shift + shift));
	return offset;
}

/* A correction of more than one unit, looking ahead by the size of the error. */
s32 timekeeping_bigadjust(s64 error, s64 *interval, s64 *offset)
{
	s32 look_ahead = 0;
	s32 e2 = (s32)(tk.ntp_error >> 34);
	// Negated as unsigned, which is defined even for the most negative value.
	u32 mag = e2 < 0 ? 0u - (u32)e2 : (u32)e2;
	while (mag > 0) {
		mag >>= 2;
		look_ahead++;
	}
	// Half the difference between the wanted and the present interval length. It is left out of
	// the look-ahead scaling, so only the remaining error is spread over a longer time.
	s64 tick_error = (s64)(ntp_tick_length() >> (tk.ntp_error_shift + 1)) - (s64)(tk.xtime_interval >> 1);
	error = ((error - tick_error) >> look_ahead) + tick_error;

	s32 sign = 1;
	if (error < 0) {
		error = -error;
		*interval = -*interval;
		*offset = -*offset;
		sign = -1;
	}
	int n = 0;
	// Finds the power of two that brings the error within one interval: 5000 against 1000 halves
	// to 2500, 1250, 625, so n is 3 and the multiplier moves by 8.
	while (error > (s64)tk.cycle_interval) {
		error >>= 1;
		n++;
	}
	*interval <<= n;
	*offset <<= n;
	return sign * (1 << n);
}

// error is twice the accumulated error in shifted nanoseconds, so nothing happens until that
// exceeds half an interval's cycle count. With interval 1000, an error of 400 is ignored, 600
// moves the multiplier by one, and 5000 goes to timekeeping_bigadjust.
void timekeeping_adjust(s64 offset)
{
	s64 interval = (s64)tk.cycle_interval;
	s64 error = tk.ntp_error >> (tk.ntp_error_shift - 1);
	s32 adj;
	if (error > interval) {
		error >>= 2;
		if (error <= interval)
			adj = 1;
		else
			adj = timekeeping_bigadjust(error, &interval, &offset);
	} else if (error < -interval) {
		error >>= 2;
		if (error >= -interval) {
			adj = -1;
			interval = -interval;
			offset = -offset;
		} else {
			adj = timekeeping_bigadjust(error, &interval, &offset);
		}
	} else {
		return;
	}

	clocksource *clock = tk.clock;
	if (clock->maxadj && tk.mult + (u32)adj > clock->mult + clock->maxadj && !mult_warned) {
		mult_warned = true;
		printk(KERN_WARNING "Adjusting %s more than 11%% (%ld vs %ld)\n", clock->name,
		       (long)(tk.mult + (u32)adj), (long)(clock->mult + clock->maxadj));
	}
	tk.mult += (u32)adj;
	tk.xtime_interval += (u64)interval;
	// The offset cycles not yet accumulated are now read at the new multiplier, so their gain is
	// taken out to keep the time continuous: 50 cycles going from mult 8 to 9 gain 50 units, and
	// 50 are subtracted.
	tk.xtime_nsec -= (u64)offset;
	tk.ntp_error -= (s64)((u64)(interval - offset) << tk.ntp_error_shift);
}

// Wall time and sleep time grow while wall_to_monotonic falls by the same amount, so monotonic
// time leaves the sleep out and boot-based time includes it.
void __timekeeping_inject_sleeptime(const timespec *delta)
{
	if (!timespec_valid_strict(delta)) {
		printk(KERN_WARNING "__timekeeping_inject_sleeptime: Invalid sleep delta value!\n");
		return;
	}
	tk_xtime_add(delta);
	tk_set_wall_to_mono(timespec_sub(tk.wall_to_monotonic, *delta));
	tk_set_sleep_time(timespec_add(tk.total_sleep_time, *delta));
}

} // namespace

/* Readers. */

unsigned long get_seconds() { return (unsigned long)tk.xtime_sec; }

timespec __current_kernel_time() { return tk_xtime(); }

timespec current_kernel_time()
{
	timespec now;
	read_seqcount(&tk.seq, [&] {
			now = tk_xtime();
	});
	return now;
}

timespec get_monotonic_coarse()
{
	timespec now, mono;
	read_seqcount(&tk.seq, [&] {
			now = tk_xtime();
			mono = tk.wall_to_monotonic;
	});
	timespec ts;
	set_normalized_timespec(&ts, now.tv_sec + mono.tv_sec, (s64)now.tv_nsec + mono.tv_nsec);
	return ts;
}

// Seconds and nanoseconds must come from one read section. The nanoseconds may exceed a second
// between ticks, and timespec_add_ns carries them outside the retry loop. ts is filled in even
// when -EAGAIN reports a suspended clock.
int __getnstimeofday(timespec *ts)
{
	u64 nsecs;
	read_seqcount(&tk.seq, [&] {
			ts->tv_sec = (time_t)tk.xtime_sec;
			ts->tv_nsec = 0;
			nsecs = timekeeping_get_ns();
	});
	timespec_add_ns(ts, nsecs);
	return timekeeping_suspended ? -EAGAIN : 0;
}

void getnstimeofday(timespec *ts) { WARN_ON_AT(__getnstimeofday(ts), "kernel/time/timekeeping", __LINE__); }

void do_gettimeofday(timeval *tv)
{
	timespec now;
	getnstimeofday(&now);
	tv->tv_sec = now.tv_sec;
	tv->tv_usec = now.tv_nsec / NSEC_PER_USEC;
}

ktime_t ktime_get_real()
{
	timespec now;
	getnstimeofday(&now);
	return timespec_to_ktime(now);
}

ktime_t ktime_get()
{
	WARN_ON_AT(timekeeping_suspended, "kernel/time/timekeeping", __LINE__);
	s32 secs;
	u64 nsecs;
	read_seqcount(&tk.seq, [&] {
			secs = (s32)(tk.xtime_sec + (u64)(s64)tk.wall_to_monotonic.tv_sec);
			// The sum may pass one second and is left to ktime_add_ns: 100.7 s with offset { -41,
			// 500000000 } gives 59 s plus 1200000000 ns, or 60.2 s.
			nsecs = timekeeping_get_ns() + (u64)tk.wall_to_monotonic.tv_nsec;
	});
	return ktime_add_ns(ktime_set(secs, 0), nsecs);
}

void ktime_get_ts(timespec *ts)
{
	WARN_ON_AT(timekeeping_suspended, "kernel/time/timekeeping", __LINE__);
	timespec tomono;
	u64 nsecs;
	read_seqcount(&tk.seq, [&] {
			ts->tv_sec = (time_t)tk.xtime_sec;
			nsecs = timekeeping_get_ns();
			tomono = tk.wall_to_monotonic;
	});
	ts->tv_nsec = 0;
	timespec_add_ns(ts, nsecs);
	set_normalized_timespec(ts, ts->tv_sec + tomono.tv_sec, (s64)ts->tv_nsec + tomono.tv_nsec);
}

void get_monotonic_boottime(timespec *ts)
{
	WARN_ON_AT(timekeeping_suspended, "kernel/time/timekeeping", __LINE__);
	timespec tomono, sleep;
	u64 nsecs;
	read_seqcount(&tk.seq, [&] {
			ts->tv_sec = (time_t)tk.xtime_sec;
			nsecs = timekeeping_get_ns();
			tomono = tk.wall_to_monotonic;
			sleep = tk.total_sleep_time;
	});
	ts->tv_nsec = 0;
	timespec_add_ns(ts, nsecs);
	set_normalized_timespec(ts, ts->tv_sec + tomono.tv_sec + sleep.tv_sec,
				(s64)ts->tv_nsec + tomono.tv_nsec + sleep.tv_nsec);
}

ktime_t ktime_get_boottime()
{
	timespec ts;
	get_monotonic_boottime(&ts);
	return timespec_to_ktime(ts);
}

void getrawmonotonic(timespec *ts)
{
	u64 nsecs;
	read_seqcount(&tk.seq, [&] {
			nsecs = timekeeping_get_ns_raw();
			*ts = tk.raw_time;
	});
	timespec_add_ns(ts, nsecs);
}

ktime_t ktime_get_monotonic_offset()
{
	timespec wtom;
	read_seqcount(&tk.seq, [&] {
			wtom = tk.wall_to_monotonic;
	});
	return timespec_to_ktime(wtom);
}

void monotonic_to_bootbased(timespec *ts) { *ts = timespec_add(*ts, tk.total_sleep_time); }

void getboottime(timespec *ts)
{
	// Wall time at boot is the negated sum: offset -40 s and 5 s of sleep give 35 s.
	timespec boottime = { tk.wall_to_monotonic.tv_sec + tk.total_sleep_time.tv_sec,
			      tk.wall_to_monotonic.tv_nsec + tk.total_sleep_time.tv_nsec };
	set_normalized_timespec(ts, -boottime.tv_sec, -(s64)boottime.tv_nsec);
}

void get_xtime_and_monotonic_and_sleep_offset(timespec *xtim, timespec *wtom, timespec *sleep)
{
	read_seqcount(&tk.seq, [&] {
			*xtim = tk_xtime();
			*wtom = tk.wall_to_monotonic;
			*sleep = tk.total_sleep_time;
	});
}

// Returns monotonic time together with the offsets valid at that same instant; separate reads
// could straddle a clock change.
ktime_t ktime_get_update_offsets(ktime_t *offs_real, ktime_t *offs_boot)
{
	s32 secs;
	u64 nsecs;
	read_seqcount(&tk.seq, [&] {
			secs = (s32)tk.xtime_sec;
			nsecs = timekeeping_get_ns();
			*offs_real = tk.offs_real;
			*offs_boot = tk.offs_boot;
	});
	ktime_t now = ktime_add_ns(ktime_set(secs, 0), nsecs);
	return ktime_sub(now, *offs_real);
}

int timekeeping_valid_for_hres()
{
	int ret;
	read_seqcount(&tk.seq, [&] {
			ret = tk.clock && (tk.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES);
	});
	return ret;
}

u64 timekeeping_max_deferment()
{
	u64 ret;
	read_seqcount(&tk.seq, [&] {
			ret = tk.clock ? tk.clock->max_idle_ns : 0;
	});
	return ret;
}

/* Writers. */

int do_settimeofday(const timespec *ts)
{
	if (!timespec_valid_strict(ts))
		return -EINVAL;
	{
		guard<seqcount_write> w(&tk.seq);
		timekeeping_forward_now();
		timespec xt = tk_xtime();
		timespec delta = { ts->tv_sec - xt.tv_sec, ts->tv_nsec - xt.tv_nsec };
		// Computed from the old wall time, so it must precede tk_set_xtime. Setting 100 s to 150 s
		// moves an offset of -40 s to -90 s, and monotonic time stays at 60 s.
		tk_set_wall_to_mono(timespec_sub(tk.wall_to_monotonic, delta));
		tk_set_xtime(ts);
		timekeeping_update(true);
	}
	// Called after the write section closes, so that code reached from here can read under tk.seq.
	clock_was_set();
	return 0;
}

int timekeeping_inject_offset(const timespec *ts)
{
	// The unsigned comparison refuses negative nanoseconds too.
	if ((unsigned long)ts->tv_nsec >= (unsigned long)NSEC_PER_SEC)
		return -EINVAL;
	int ret = 0;
	{
		guard<seqcount_write> w(&tk.seq);
		timekeeping_forward_now();
		timespec tmp = timespec_add(tk_xtime(), *ts);
		if (!timespec_valid_strict(&tmp)) {
			ret = -EINVAL;
		} else {
			tk_xtime_add(ts);
			tk_set_wall_to_mono(timespec_sub(tk.wall_to_monotonic, *ts));
		}
		timekeeping_update(true);
	}
	clock_was_set();
	return ret;
}

void timekeeping_inject_sleeptime(const timespec *delta)
{
	// With a persistent clock timekeeping_resume adds the sleep itself, and a second injection
	// would count it twice.
	if (persistent_clock_exist)
		return;
	{
		guard<seqcount_write> w(&tk.seq);
		timekeeping_forward_now();
		__timekeeping_inject_sleeptime(delta);
		timekeeping_update(true);
	}
	clock_was_set();
}

int timekeeping_notify(clocksource *clock)
{
	if (tk.clock == clock)
		return 0;
	{
		guard<seqcount_write> w(&tk.seq);
		timekeeping_forward_now();
		// The new source is enabled before the old one is disabled; if that fails, the old clock
		// stays bound and the caller gets -1.
		if (!clock->enable || !clock->enable(clock)) {
			clocksource *old = tk.clock;
			tk_setup_internals(clock);
			if (old && old->disable)
				old->disable(old);
		}
		timekeeping_update(true);
	}
	tick_clock_notify();
	return tk.clock == clock ? 0 : -1;
}

void update_wall_time()
{
	bool clock_set = false;
	{
		guard<seqcount_write> w(&tk.seq);
		clocksource *clock = tk.clock;
		if (timekeeping_suspended || !clock)
			return;
		u64 offset = (clock->read(clock) - clock->cycle_last) & clock->mask;
		if (offset < tk.cycle_interval)
			return;

		// Starts near the largest power of two that fits and works down. For 10 pending intervals
		// of 1000 cycles the shift starts at 4, which is too large; shift 3 takes 8 intervals and
		// shift 1 the other 2.
		int shift = fls64(offset) - fls64(tk.cycle_interval);
		if (shift < 0)
			shift = 0;
		// Keeps ntp_tick_length() << shift below 2^63, since the result is added to a signed
		// error.
		int maxshift = 63 - fls64(ntp_tick_length());
		if (shift > maxshift)
			shift = maxshift;
		while (offset >= tk.cycle_interval) {
			offset = logarithmic_accumulation(offset, shift, &clock_set);
			if (offset < tk.cycle_interval << shift && shift > 0)
				shift--;
		}
		timekeeping_adjust((s64)offset);

		// Speeding the clock up can subtract more than the fraction holds. The second cannot be
		// taken back once second_overflow has seen it, so the fraction is held at zero and the
		// amount is noted in ntp_error.
		if ((s64)tk.xtime_nsec < 0) {
			s64 neg = -(s64)tk.xtime_nsec;
			tk.xtime_nsec = 0;
			tk.ntp_error += neg << tk.ntp_error_shift;
		}
		clock_set |= accumulate_nsecs_to_secs();
		timekeeping_update(false);
	}
	if (clock_set)
		clock_was_set_delayed();
}

// Needs an open jiffies write section, as tick_do_update_jiffies64 and xtime_update provide. ticks
// drives jiffies and the load average; wall time advances by what the clock source counted.
void do_timer(unsigned long ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	update_wall_time();
	calc_global_load(ticks);
}

void xtime_update(unsigned long ticks)
{
	guard<irqsave> g;
	jiffies_write_begin();
	do_timer(ticks);
	jiffies_write_end();
}

int pvclock_gtod_register_notifier(notifier_block *nb)
{
	guard<seqcount_write> w(&tk.seq);
	int ret = raw_notifier_chain_register(&pvclock_gtod_chain, nb);
	// Gives the new listener the current state at once; listeners already on the chain are called
	// again as well.
	raw_notifier_call_chain(&pvclock_gtod_chain, 0, &tk);
	return ret;
}

int pvclock_gtod_unregister_notifier(notifier_block *nb)
{
	guard<seqcount_write> w(&tk.seq);
	return raw_notifier_chain_unregister(&pvclock_gtod_chain, nb);
}

/* No battery-backed clock on this board: both hooks read zero unless a board overrides them. */
__weak void read_persistent_clock(timespec *ts) { *ts = { 0, 0 }; }
__weak void read_boot_clock(timespec *ts) { *ts = { 0, 0 }; }

void timekeeping_init()
{
	timespec now, boot;
	read_persistent_clock(&now);
	if (!timespec_valid_strict(&now)) {
		printk(KERN_WARNING "WARNING: Persistent clock returned invalid value!\n"
				    "         Check your CMOS/BIOS settings.\n");
		now = { 0, 0 };
	} else if (now.tv_sec || now.tv_nsec) {
		persistent_clock_exist = true;
	}
	read_boot_clock(&boot);
	if (!timespec_valid_strict(&boot)) {
		printk(KERN_WARNING "WARNING: Boot clock returned invalid value!\n"
				    "         Check your CMOS/BIOS settings.\n");
		boot = { 0, 0 };
	}

	tk.seq = {};
	ntp_init();
	guard<seqcount_write> w(&tk.seq);
	clocksource *clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);
	tk_setup_internals(clock);
	tk_set_xtime(&now);
	tk.raw_time = { 0, 0 };
	// Without a boot clock, boot is taken to be now, so monotonic time starts at zero.
	if (boot.tv_sec == 0 && boot.tv_nsec == 0)
		boot = tk_xtime();
	timespec tmp;
	set_normalized_timespec(&tmp, -boot.tv_sec, -(s64)boot.tv_nsec);
	tk_set_wall_to_mono(tmp);
	tk_set_sleep_time({ 0, 0 });
}

int timekeeping_suspend()
{
	read_persistent_clock(&timekeeping_suspend_time);
	if (timekeeping_suspend_time.tv_sec || timekeeping_suspend_time.tv_nsec)
		persistent_clock_exist = true;
	{
		guard<seqcount_write> w(&tk.seq);
		timekeeping_forward_now();
		timekeeping_suspended = 1;
		// Keeps small differences from adding up over repeated suspends: if wall time led the
		// persistent clock by 0.3 s before and by 0.8 s now, the suspend time moves on by 0.5 s. A
		// large change is taken as a clock that was set, and becomes the new reference.
		timespec delta = timespec_sub(tk_xtime(), timekeeping_suspend_time);
		timespec delta_delta = timespec_sub(delta, old_delta);
		if (delta_delta.tv_sec <= -2 || delta_delta.tv_sec >= 2)
			old_delta = delta;
		else
			timekeeping_suspend_time = timespec_add(timekeeping_suspend_time, delta_delta);
	}
	clockevents_notify(CLOCK_EVT_NOTIFY_SUSPEND, nullptr);
	clocksource_suspend();
	clockevents_suspend();
	return 0;
}

void timekeeping_resume()
{
	timespec ts;
	read_persistent_clock(&ts);
	clockevents_resume();
	clocksource_resume();
	{
		guard<seqcount_write> w(&tk.seq);
		// A persistent clock that stood still or went back adds no sleep.
		if (timespec_compare(&ts, &timekeeping_suspend_time) > 0) {
			timespec slept = timespec_sub(ts, timekeeping_suspend_time);
			__timekeeping_inject_sleeptime(&slept);
		}
		// Starts counting afresh, so cycles the source counted during the sleep are not added on
		// top of the injected time.
		if (tk.clock)
			tk.clock->cycle_last = tk.clock->read(tk.clock);
		tk.ntp_error = 0;
		timekeeping_suspended = 0;
		timekeeping_update(false);
	}
	clockevents_notify(CLOCK_EVT_NOTIFY_RESUME, nullptr);
	hrtimers_resume();
}

constinit syscore_ops timekeeping_syscore_ops = { .suspend = timekeeping_suspend, .resume = timekeeping_resume };

int timekeeping_init_ops()
{
	register_syscore_ops(&timekeeping_syscore_ops);
	return 0;
}
device_initcall(timekeeping_init_ops, 030);
