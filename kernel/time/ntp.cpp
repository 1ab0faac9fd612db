/*
 * The clock discipline: how long the next tick is, steered by a time
 * daemon's phase offsets and frequency through adjtimex, by adjtime's
 * slewing and by leap seconds. The timekeeping core asks for the tick
 * length every tick and calls second_overflow at each new wall second,
 * both from the timer interrupt, so everything here runs with
 * interrupts off.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/timekeeping.h>
#include <qarno/timex.h>
#include <asm/time.h>

constinit unsigned long tick_usec = 10000;
constinit unsigned long tick_nsec;
constinit u64 tick_length;
constinit u64 tick_length_base;
constinit int time_state = TIME_OK;
constinit int time_status = STA_UNSYNC;
constinit s64 time_offset;
constinit long time_constant = 2;
constinit long time_maxerror = NTP_PHASE_LIMIT;
constinit long time_esterror = NTP_PHASE_LIMIT;
constinit s64 time_freq;
constinit long time_reftime;
constinit long time_adjust;
constinit long time_tai;
constinit s64 ntp_tick_adj;
constinit delayed_work sync_cmos_work;

namespace {

constexpr int NTP_INTERVAL_FREQ = 1000; /* one interval per tick */
constexpr int SHIFT_PLL = 2;
constexpr int SHIFT_FLL = 2;
constexpr long MINSEC = 256;
constexpr long MAXSEC = 2048;
constexpr long MAXERROR_GROWTH = 500; /* us per second */
constexpr long MAX_TICKADJ = 500;     /* us per second of adjtime slewing */
constexpr s64 MAX_TICKADJ_SCALED = (s64)MAX_TICKADJ << NTP_SCALE_SHIFT;
constexpr int PPM_SCALE_INV_SHIFT = 19;
constexpr s64 PPM_SCALE_INV = (1ll << (PPM_SCALE_INV_SHIFT + NTP_SCALE_SHIFT)) / PPM_SCALE + 1;
constexpr long MAXFREQ_USER = 32768000; /* 500 ppm in 2^-16 ppm */
constexpr long SYNC_PERIOD = 659;       /* s between writes to the battery-backed clock */

/* An arithmetic shift that rounds toward zero. */
s64 shift_right(s64 v, int s) { return v < 0 ? -((-v) >> s) : v >> s; }

s64 clamp_freq(s64 f) { return f > MAXFREQ_SCALED ? MAXFREQ_SCALED : f < -MAXFREQ_SCALED ? -MAXFREQ_SCALED : f; }

s64 offset_fll(s64 offset, long secs)
{
	time_status &= ~STA_MODE;
	if (secs < MINSEC || (!(time_status & STA_FLL) && secs <= MAXSEC))
		return 0;
	time_status |= STA_MODE;
	return div64_s64(offset << (NTP_SCALE_SHIFT - SHIFT_FLL), secs);
}

/* A phase offset in ns (us without STA_NANO): folded into the frequency and slewed over a second. */
void ntp_update_offset(long offset)
{
	if (!(time_status & STA_PLL))
		return;
	s64 off = offset;
	if (!(time_status & STA_NANO))
		off *= NSEC_PER_USEC;
	off = off > MAXPHASE ? MAXPHASE : off < -MAXPHASE ? -MAXPHASE : off;

	long now = (long)get_seconds();
	long secs = now - time_reftime;
	if (time_status & STA_FREQHOLD)
		secs = 0;
	time_reftime = now;

	s64 freq_adj = offset_fll(off, secs);
	if (secs > (1l << (SHIFT_PLL + 1 + time_constant)))
		secs = 1l << (SHIFT_PLL + 1 + time_constant);
	freq_adj += (off * secs) << (NTP_SCALE_SHIFT - 2 * (SHIFT_PLL + 2 + time_constant));
	time_freq = clamp_freq(freq_adj + time_freq);
	time_offset = div64_s64(off << NTP_SCALE_SHIFT, NTP_INTERVAL_FREQ);
}

/* The leap-second machine at the new wall second secs: -1, 0 or +1 to add to the clock. */
int leap_second(unsigned long secs)
{
	switch (time_state) {
	case TIME_OK:
		if (time_status & STA_INS)
			time_state = TIME_INS;
		else if (time_status & STA_DEL)
			time_state = TIME_DEL;
		return 0;
	case TIME_INS:
		if (!(time_status & STA_INS)) {
			time_state = TIME_OK;
		} else if (secs % 86400 == 0) {
			time_state = TIME_OOP;
			time_tai++;
			printk(KERN_NOTICE "Clock: inserting leap second 23:59:60 UTC\n");
			return -1;
		}
		return 0;
	case TIME_DEL:
		if (!(time_status & STA_DEL)) {
			time_state = TIME_OK;
		} else if ((secs + 1) % 86400 == 0) {
			time_state = TIME_WAIT;
			time_tai--;
			printk(KERN_NOTICE "Clock: deleting leap second 23:59:59 UTC\n");
			return 1;
		}
		return 0;
	case TIME_OOP:
		time_state = TIME_WAIT;
		return 0;
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		return 0;
	}
	return 0;
}

void adjust_status(const timex *txc)
{
	if ((time_status & STA_PLL) && !(txc->status & STA_PLL)) {
		time_state = TIME_OK;
		time_status = STA_UNSYNC;
	}
	if (!(time_status & STA_PLL) && (txc->status & STA_PLL))
		time_reftime = (long)get_seconds();
	time_status = (time_status & STA_RONLY) | (txc->status & ~STA_RONLY);
}

void apply_modes(const timex *txc)
{
	unsigned modes = txc->modes;
	if (modes & ADJ_STATUS)
		adjust_status(txc);
	if (modes & ADJ_NANO)
		time_status |= STA_NANO;
	if (modes & ADJ_MICRO)
		time_status &= ~STA_NANO;
	if (modes & ADJ_FREQUENCY)
		time_freq = clamp_freq((s64)txc->freq * PPM_SCALE);
	if (modes & ADJ_MAXERROR)
		time_maxerror = txc->maxerror;
	if (modes & ADJ_ESTERROR)
		time_esterror = txc->esterror;
	if (modes & ADJ_TIMECONST) {
		long tc = txc->constant;
		if (!(time_status & STA_NANO))
			tc += 4;
		time_constant = tc < 0 ? 0 : tc > MAXTC ? MAXTC : tc;
	}
	if ((modes & ADJ_TAI) && txc->constant > 0)
		time_tai = txc->constant;
	if (modes & ADJ_OFFSET)
		ntp_update_offset(txc->offset);
	if (modes & ADJ_TICK)
		tick_usec = (unsigned long)txc->tick;
	if (modes & (ADJ_OFFSET | ADJ_FREQUENCY | ADJ_TICK))
		ntp_update_frequency();
}

/* What the caller may ask: 0, -EINVAL or -EPERM, before anything changes. */
int check_modes(const timex *txc)
{
	if (txc->modes & ADJ_ADJTIME) {
		if (!(txc->modes & ADJ_OFFSET))
			return -EINVAL;
		if (!(txc->modes & ADJ_OFFSET_READONLY) && !capable(CAP_SYS_TIME))
			return -EPERM;
		return 0;
	}
	if (txc->modes && !capable(CAP_SYS_TIME))
		return -EPERM;
	if ((txc->modes & ADJ_TICK) && (txc->tick < 9000 || txc->tick > 11000))
		return -EINVAL;
	return 0;
}

int set_offset(const timex *txc)
{
	if (!capable(CAP_SYS_TIME))
		return -EPERM;
	timespec delta = { txc->time.tv_sec, txc->time.tv_usec };
	if (!(txc->modes & ADJ_NANO)) {
		/* A microsecond field out of range would wrap once scaled and pass the core's test. */
		if ((unsigned long)delta.tv_nsec >= (unsigned long)USEC_PER_SEC)
			return -EINVAL;
		delta.tv_nsec *= NSEC_PER_USEC;
	}
	return timekeeping_inject_offset(&delta);
}

void report(timex *txc, const timespec *ts)
{
	txc->freq = (long)shift_right((time_freq >> PPM_SCALE_INV_SHIFT) * PPM_SCALE_INV, NTP_SCALE_SHIFT);
	txc->maxerror = time_maxerror;
	txc->esterror = time_esterror;
	txc->status = time_status;
	txc->constant = time_constant;
	txc->precision = 1;
	txc->tolerance = MAXFREQ_USER;
	txc->tick = (long)tick_usec;
	txc->tai = (int)time_tai;
	txc->ppsfreq = txc->jitter = txc->stabil = txc->jitcnt = 0;
	txc->calcnt = txc->errcnt = txc->stbcnt = 0;
	txc->shift = 0;
	txc->time.tv_sec = ts->tv_sec;
	txc->time.tv_usec = ts->tv_nsec;
	if (!(time_status & STA_NANO))
		txc->time.tv_usec /= NSEC_PER_USEC;
}

int ntp_tick_adj_setup(char *str)
{
	ntp_tick_adj = (s64)simple_strtol(str, nullptr, 0) << NTP_SCALE_SHIFT;
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_setup, 046);

} // namespace

void ntp_update_frequency()
{
	u64 second_length = ((u64)(tick_usec * NSEC_PER_USEC * USER_HZ) << NTP_SCALE_SHIFT) +
			    (u64)ntp_tick_adj + (u64)time_freq;
	tick_nsec = (unsigned long)(div_u64(second_length, HZ) >> NTP_SCALE_SHIFT);
	u64 new_base = div_u64(second_length, NTP_INTERVAL_FREQ);
	/* At once, not from the next second. */
	tick_length += new_base - tick_length_base;
	tick_length_base = new_base;
}

void ntp_clear()
{
	guard<irqsave> g;
	time_adjust = 0;
	time_status |= STA_UNSYNC;
	time_maxerror = NTP_PHASE_LIMIT;
	time_esterror = NTP_PHASE_LIMIT;
	ntp_update_frequency();
	tick_length = tick_length_base;
	time_offset = 0;
}

void ntp_init()
{
	/* Once: later calls (a restart of timekeeping) must not reset a queued item. */
	if (!sync_cmos_work.work.func)
		INIT_DELAYED_WORK(&sync_cmos_work, sync_cmos_clock);
	ntp_clear();
}

u64 ntp_tick_length()
{
	guard<irqsave> g;
	return tick_length;
}

int second_overflow(unsigned long secs)
{
	guard<irqsave> g;
	int leap = leap_second(secs);

	time_maxerror += MAXERROR_GROWTH;
	if (time_maxerror > NTP_PHASE_LIMIT) {
		time_maxerror = NTP_PHASE_LIMIT;
		time_status |= STA_UNSYNC;
	}

	tick_length = tick_length_base;
	s64 delta = shift_right(time_offset, SHIFT_PLL + time_constant);
	time_offset -= delta;
	tick_length += (u64)delta;

	if (time_adjust > MAX_TICKADJ) {
		time_adjust -= MAX_TICKADJ;
		tick_length += (u64)MAX_TICKADJ_SCALED;
	} else if (time_adjust < -MAX_TICKADJ) {
		time_adjust += MAX_TICKADJ;
		tick_length -= (u64)MAX_TICKADJ_SCALED;
	} else if (time_adjust) {
		tick_length += (u64)((s64)time_adjust << NTP_SCALE_SHIFT);
		time_adjust = 0;
	}
	return leap;
}

int do_adjtimex(timex *txc)
{
	int ret = check_modes(txc);
	if (ret)
		return ret;
	if (txc->modes & ADJ_SETOFFSET) {
		ret = set_offset(txc);
		if (ret)
			return ret;
	}
	timespec ts;
	getnstimeofday(&ts);
	{
		guard<irqsave> g;
		if (txc->modes & ADJ_ADJTIME) {
			long save = time_adjust;
			if (!(txc->modes & ADJ_OFFSET_READONLY)) {
				time_adjust = txc->offset;
				ntp_update_frequency();
			}
			txc->offset = save;
		} else {
			if (txc->modes)
				apply_modes(txc);
			txc->offset = (long)shift_right(time_offset * NTP_INTERVAL_FREQ, NTP_SCALE_SHIFT);
			if (!(time_status & STA_NANO))
				txc->offset /= NSEC_PER_USEC;
		}
		ret = time_state;
		if (time_status & (STA_UNSYNC | STA_CLOCKERR))
			ret = TIME_ERROR;
		report(txc, &ts);
	}
	schedule_delayed_work(&sync_cmos_work, 0);
	return ret;
}

void sync_cmos_clock(work_item *)
{
	if (time_status & STA_UNSYNC)
		return;
	timespec now;
	getnstimeofday(&now);
	int fail = -1;
	long from_half = now.tv_nsec - NSEC_PER_SEC / 2;
	if ((unsigned long)(from_half < 0 ? -from_half : from_half) <= tick_nsec / 2) {
		timespec adjust = now;
		if (persistent_clock_is_local)
			adjust.tv_sec -= sys_tz.tz_minuteswest * 60;
		fail = update_persistent_clock(adjust);
	}
	/* Half a second minus half a tick: the next write lands on the half second. */
	timespec next = { 0, NSEC_PER_SEC / 2 - now.tv_nsec - NSEC_PER_MSEC / 2 };
	if (next.tv_nsec <= 0)
		next.tv_nsec += NSEC_PER_SEC;
	if (!fail || fail == -ENODEV)
		next.tv_sec = SYNC_PERIOD;
	if (next.tv_nsec >= NSEC_PER_SEC) {
		next.tv_sec++;
		next.tv_nsec -= NSEC_PER_SEC;
	}
	schedule_delayed_work(&sync_cmos_work, timespec_to_jiffies(&next));
}
