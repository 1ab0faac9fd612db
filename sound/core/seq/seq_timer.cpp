/*
 * A queue's clock. Each interrupt of the queue's sound-timer instance
 * adds resolution x ticks nanoseconds (scaled by the skew) to the real
 * time and to the tick fraction; whole ticks of the current tempo and ppq
 * move the tick position. The instance is asked for about
 * preferred_resolution interrupts a second (10 to 6250, 1000 by default).
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>

#include "seq_queue.h"
#include "seq_timer.h"

using clock_lock = irqsave;

// These can be written at run time, but snd_seq_timer_defaults is where they are read, so a change
// reaches timers set to defaults afterwards and not those already set up.
int seq_default_timer_class = SND_TIMER_CLASS_GLOBAL;
int seq_default_timer_sclass = SND_TIMER_SCLASS_NONE;
int seq_default_timer_card = -1;
int seq_default_timer_device = SND_TIMER_GLOBAL_SYSTEM;
int seq_default_timer_subdevice = 0;
int seq_default_timer_resolution = 0;
kernel_param_named("snd_seq.seq_default_timer_class", seq_default_timer_class, param_ops_int, 0644);
kernel_param_named("snd_seq.seq_default_timer_sclass", seq_default_timer_sclass, param_ops_int, 0644);
kernel_param_named("snd_seq.seq_default_timer_card", seq_default_timer_card, param_ops_int, 0644);
kernel_param_named("snd_seq.seq_default_timer_device", seq_default_timer_device, param_ops_int, 0644);
kernel_param_named("snd_seq.seq_default_timer_subdevice", seq_default_timer_subdevice, param_ops_int, 0644);
kernel_param_named("snd_seq.seq_default_timer_resolution", seq_default_timer_resolution, param_ops_int, 0644);

// In hertz; initialize_timer clamps a non-zero preferred_resolution to the first two and uses the
// third for zero.
constexpr unsigned long SEQ_MIN_FREQUENCY = 10, SEQ_MAX_FREQUENCY = 6250, SEQ_DEFAULT_FREQUENCY = 1000;

/* [C] held. */
static void snd_seq_timer_update_tick(snd_seq_timer_tick *tick, unsigned long resolution)
{
	// The remainder stays in fraction, so rounding does not build up over interrupts. With 5208333
	// ns per tick and 1 ms interrupts, the sixth interrupt brings fraction to 6000000: cur_tick
	// rises by one and 791667 ns carry over.
	if (tick->resolution > 0) {
		tick->fraction += resolution;
		tick->cur_tick += (unsigned int)(tick->fraction / tick->resolution);
		tick->fraction %= tick->resolution;
	}
}

/* [C] held. */
static void snd_seq_timer_set_tick_resolution(snd_seq_timer *tmr)
{
	// Divides by ppq, which must therefore be non-zero; snd_seq_timer_set_ppq refuses zero and
	// negative values.
	unsigned int ppq = tmr->ppq;
	// Below 1000000 the product with 1000 stays under 2^32. The default tempo of 500000 at 96 ppq
	// gives 5208333 ns per tick.
	if (tmr->tempo < 1000000) {
		tmr->tick.resolution = (tmr->tempo * 1000u) / ppq;
	} else {
		// For longer tempos, quotient and remainder are scaled separately, because tempo * 1000
		// could overflow 32 bits. A tempo of 2000000 at 96 ppq gives 20833 remainder 32, so
		// 20833000 + 333 = 20833333 ns.
		unsigned int s = tmr->tempo % ppq;
		s = (s * 1000u) / ppq;
		tmr->tick.resolution = (tmr->tempo / ppq) * 1000u + s;
	}
	// A tiny tempo with a large ppq can round down to 0, for example 1 at 2000. The floor of 1
	// keeps the division in snd_seq_timer_update_tick valid and the clock moving.
	if (!tmr->tick.resolution)
		tmr->tick.resolution = 1;
	// No time is added, but the fraction gathered under the old tempo may now hold whole ticks. A
	// fraction of 5000000 ns with a new resolution of 2000000 moves the position by two ticks and
	// leaves 1000000.
	snd_seq_timer_update_tick(&tmr->tick, 0);
}

snd_seq_timer *snd_seq_timer_new()
{
	auto *tmr = static_cast<snd_seq_timer *>(kmalloc(sizeof(snd_seq_timer), GFP_KERNEL | __GFP_ZERO));
	if (!tmr)
		return nullptr;
	snd_seq_timer_defaults(tmr);
	snd_seq_timer_reset(tmr);
	return tmr;
}

// Clears the caller's pointer before freeing, and accepts a pointer that is already null. The
// timer instance is not closed here, so snd_seq_timer_close has to come first.
void snd_seq_timer_delete(snd_seq_timer **tmr)
{
	snd_seq_timer *t = *tmr;
	*tmr = nullptr;
	if (!t)
		return;
	t->running = 0;
	snd_seq_timer_stop(t);
	snd_seq_timer_reset(t);
	kfree(t);
}

void snd_seq_timer_defaults(snd_seq_timer *tmr)
{
	guard<clock_lock> g;
	// ppq and tempo must be set before the tick resolution is computed: on a newly allocated timer
	// ppq is still zero and would be a divisor.
	tmr->ppq = 96;
	tmr->tempo = 500000;
	snd_seq_timer_set_tick_resolution(tmr);
	tmr->running = 0;
	tmr->type = SND_SEQ_TIMER_SOUND;
	tmr->timer_id.dev_class = seq_default_timer_class;
	tmr->timer_id.dev_sclass = seq_default_timer_sclass;
	tmr->timer_id.card = seq_default_timer_card;
	tmr->timer_id.device = seq_default_timer_device;
	tmr->timer_id.subdevice = seq_default_timer_subdevice;
	tmr->preferred_resolution = seq_default_timer_resolution;
	tmr->skew = tmr->skew_base = SEQ_TIMER_SKEW_BASE;
}

// Puts the position back to zero but leaves tempo, ppq, skew and the running state alone.
void snd_seq_timer_reset(snd_seq_timer *tmr)
{
	guard<clock_lock> g;
	tmr->cur_time.tv_sec = 0;
	tmr->cur_time.tv_nsec = 0;
	tmr->tick.cur_tick = 0;
	tmr->tick.fraction = 0;
}

// Timer callback, with the queue in callback_data. It returns early if the queue has no timer or
// the clock is stopped. Otherwise it advances both clocks by the elapsed nanoseconds and then has
// the queue dispatch what has become due.
void snd_seq_timer_interrupt(snd_timer_instance *timeri, unsigned long resolution, unsigned long ticks)
{
	auto *q = static_cast<snd_seq_queue *>(timeri->callback_data);
	if (!q || !q->timer)
		return;
	snd_seq_timer *tmr = q->timer;
	if (!tmr->running)
		return;
	resolution *= ticks;
	// Skew is a 16.16 fixed-point factor, applied to the high and low halves separately to keep
	// the products small. With skew 0x8000, 1000000 ns splits into 15 and 16960, giving 491520 +
	// 8480 = 500000.
	if (tmr->skew != tmr->skew_base)
		resolution = (resolution >> 16) * tmr->skew + (((resolution & 0xffff) * tmr->skew) >> 16);
	{
		guard<clock_lock> g;
		tmr->cur_time.tv_nsec += resolution;
		snd_seq_sanity_real_time(&tmr->cur_time);
		snd_seq_timer_update_tick(&tmr->tick, resolution);
		do_gettimeofday(&tmr->last_update);
	}
	// Runs after the clock has moved and the guard has been released, so cells are compared with
	// the new position.
	snd_seq_check_queue(q, 1, 0);
}

// Allowed while the clock runs: the position is kept and later interrupts use the new tick length.
int snd_seq_timer_set_tempo(snd_seq_timer *tmr, int tempo)
{
	if (!tmr || tempo <= 0)
		return -EINVAL;
	guard<clock_lock> g;
	if ((unsigned int)tempo != tmr->tempo) {
		tmr->tempo = tempo;
		snd_seq_timer_set_tick_resolution(tmr);
	}
	return 0;
}

int snd_seq_timer_set_ppq(snd_seq_timer *tmr, int ppq)
{
	if (!tmr || ppq <= 0)
		return -EINVAL;
	guard<clock_lock> g;
	// A running clock accepts its current ppq again but refuses a different one, since ppq defines
	// what a tick position means.
	if (tmr->running && ppq != tmr->ppq)
		return -EBUSY;
	tmr->ppq = ppq;
	snd_seq_timer_set_tick_resolution(tmr);
	return 0;
}

int snd_seq_timer_set_position_tick(snd_seq_timer *tmr, snd_seq_tick_time_t position)
{
	if (!tmr)
		return -EINVAL;
	guard<clock_lock> g;
	tmr->tick.cur_tick = position;
	// Dropping the fraction makes the new position start at the beginning of its tick. The real
	// time is not moved along with it.
	tmr->tick.fraction = 0;
	return 0;
}

int snd_seq_timer_set_position_time(snd_seq_timer *tmr, snd_seq_real_time position)
{
	if (!tmr)
		return -EINVAL;
	// Works on the by-value copy before the guard is taken, so cur_time is stored with tv_nsec
	// below one second.
	snd_seq_sanity_real_time(&position);
	guard<clock_lock> g;
	tmr->cur_time = position;
	return 0;
}

// Only the fixed base is accepted, because the interrupt's shift by 16 assumes it. A skew equal to
// the base means normal speed; 0x8000 means half speed.
int snd_seq_timer_set_skew(snd_seq_timer *tmr, unsigned int skew, unsigned int base)
{
	if (!tmr || base != SEQ_TIMER_SKEW_BASE)
		return -EINVAL;
	guard<clock_lock> g;
	tmr->skew = skew;
	return 0;
}

// Opens the instance without starting it. A second open while timeri is set gets -EBUSY, and
// timeri is stored only once the callback and its data are in place.
int snd_seq_timer_open(snd_seq_queue *q)
{
	snd_seq_timer *tmr = q->timer;
	if (!tmr)
		return -EINVAL;
	if (tmr->timeri)
		return -EBUSY;
	if (tmr->type != SND_SEQ_TIMER_SOUND)
		return -EINVAL;
	char str[32];
	snprintf(str, sizeof(str), "sequencer queue %i", q->queue);
	if (tmr->timer_id.dev_class != SND_TIMER_CLASS_SLAVE)
		tmr->timer_id.dev_sclass = SND_TIMER_SCLASS_SEQUENCER;
	snd_timer_instance *t;
	int err = snd_timer_open(&t, str, &tmr->timer_id, q->queue);
	// If the chosen timer cannot be opened, the global system timer is tried instead. This is
	// skipped for slave timers and when the choice already was the global system timer, where it
	// would repeat the failed attempt.
	if (err < 0 && tmr->timer_id.dev_class != SND_TIMER_CLASS_SLAVE &&
	    (tmr->timer_id.dev_class != SND_TIMER_CLASS_GLOBAL || tmr->timer_id.device != SND_TIMER_GLOBAL_SYSTEM)) {
		snd_timer_id tid = {
			.dev_class = SND_TIMER_CLASS_GLOBAL,
			.dev_sclass = SND_TIMER_SCLASS_SEQUENCER,
			.card = -1,
			.device = SND_TIMER_GLOBAL_SYSTEM,
			.subdevice = 0,
		};
		err = snd_timer_open(&t, str, &tid, q->queue);
	}
	if (err < 0) {
		pr_err("seq fatal error: cannot create timer (%i)\n", err);
		return err;
	}
	t->callback = snd_seq_timer_interrupt;
	t->callback_data = q;
	t->flags |= SND_TIMER_IFLG_AUTO;
	tmr->timeri = t;
	return 0;
}

// Clearing timeri makes later start, stop and continue calls return -EINVAL and allows a new open.
// Closing without an instance succeeds.
int snd_seq_timer_close(snd_seq_queue *q)
{
	snd_seq_timer *tmr = q->timer;
	if (!tmr)
		return -EINVAL;
	if (tmr->timeri) {
		snd_timer_stop(tmr->timeri);
		snd_timer_close(tmr->timeri);
		tmr->timeri = nullptr;
	}
	return 0;
}

int snd_seq_timer_stop(snd_seq_timer *tmr)
{
	if (!tmr->timeri)
		return -EINVAL;
	if (!tmr->running)
		return 0;
	// Cleared before the pause, so an interrupt that still arrives returns without advancing the
	// clock.
	tmr->running = 0;
	snd_timer_pause(tmr->timeri);
	return 0;
}

static int initialize_timer(snd_seq_timer *tmr)
{
	snd_timer *t = tmr->timeri->timer;
	if (!t)
		return -EINVAL;
	unsigned long freq = tmr->preferred_resolution;
	if (!freq)
		freq = SEQ_DEFAULT_FREQUENCY;
	else if (freq < SEQ_MIN_FREQUENCY)
		freq = SEQ_MIN_FREQUENCY;
	else if (freq > SEQ_MAX_FREQUENCY)
		freq = SEQ_MAX_FREQUENCY;
	tmr->ticks = 1;
	if (!(t->hw.flags & SND_TIMER_HW_SLAVE)) {
		unsigned long r = t->hw.resolution;
		if (!r && t->hw.c_resolution)
			r = t->hw.c_resolution(t);
		if (r) {
			// Here ticks becomes the number of hardware ticks that fit into one wanted interval. A
			// 100000 ns timer at 1000 Hz gives a period of 100000000, hence 10 ticks. A timer
			// slower than the wanted rate gets 1, its fastest.
			u64 period = (u64)r * freq;
			tmr->ticks = period > 1000000000ull ? 1 : (unsigned int)(1000000000ull / period);
			if (!tmr->ticks)
				tmr->ticks = 1;
		}
	}
	tmr->initialized = 1;
	return 0;
}

/* Starts the instance; fresh: the clock from zero and the interrupt rate computed first. */
static int seq_timer_run(snd_seq_timer *tmr, bool fresh)
{
	if (fresh) {
		snd_seq_timer_reset(tmr);
		if (initialize_timer(tmr) < 0)
			return -EINVAL;
	}
	snd_timer_start(tmr->timeri, tmr->ticks);
	tmr->running = 1;
	do_gettimeofday(&tmr->last_update);
	return 0;
}

// Starts from position zero: a running clock is stopped first, and the interrupt rate is worked
// out again from the current timer.
int snd_seq_timer_start(snd_seq_timer *tmr)
{
	if (!tmr->timeri)
		return -EINVAL;
	if (tmr->running)
		snd_seq_timer_stop(tmr);
	return seq_timer_run(tmr, true);
}

int snd_seq_timer_continue(snd_seq_timer *tmr)
{
	if (!tmr->timeri)
		return -EINVAL;
	if (tmr->running)
		return -EBUSY;
	// Resumes at the stored position. A clock that was never initialised has no ticks value yet,
	// so it takes the fresh path and begins at zero.
	return seq_timer_run(tmr, !tmr->initialized);
}

// Refines the time of the last interrupt with the wall-clock time elapsed since then, so reads
// between interrupts still advance. A stopped clock returns its stored time.
snd_seq_real_time snd_seq_timer_get_cur_time(snd_seq_timer *tmr)
{
	guard<clock_lock> g;
	snd_seq_real_time cur_time = tmr->cur_time;
	if (tmr->running) {
		timeval tm;
		do_gettimeofday(&tm);
		int usec = (int)(tm.tv_usec - tmr->last_update.tv_usec);
		// The microseconds wrapped past a second, so one second is borrowed. From 10 s 900000 us
		// to 11 s 100000 us, usec is -800000: 200000000 ns and 0 seconds are added.
		if (usec < 0) {
			cur_time.tv_nsec += (1000000 + usec) * 1000;
			cur_time.tv_sec += tm.tv_sec - tmr->last_update.tv_sec - 1;
		} else {
			cur_time.tv_nsec += usec * 1000;
			cur_time.tv_sec += tm.tv_sec - tmr->last_update.tv_sec;
		}
		snd_seq_sanity_real_time(&cur_time);
	}
	return cur_time;
}

// Unlike the real time, the tick is not interpolated; it is the position as last set or advanced.
snd_seq_tick_time_t snd_seq_timer_get_cur_tick(snd_seq_timer *tmr) { return tmr->tick.cur_tick; }
