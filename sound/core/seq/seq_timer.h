/*
 * A queue's clock: musical ticks from tempo and ppq, and real time, both
 * advanced by the sound-timer instance the queue opens (the system timer
 * unless set otherwise).
 *
 * Locks: [C] the clock's lock, interrupts masked.
 */
#pragma once

#include <qarno/sound/asequencer.h>
#include <qarno/sound/timer.h>
#include <qarno/time.h>

struct snd_seq_queue;

struct snd_seq_timer_tick {
	snd_seq_tick_time_t cur_tick;  /* [C] */
	unsigned long resolution;      /* [C] ns per tick, never 0 once set */
	unsigned long fraction;        /* [C] ns towards the next tick */
};

constexpr int SND_SEQ_TIMER_SOUND = 0;
constexpr unsigned SEQ_TIMER_SKEW_BASE = 0x10000;

struct snd_seq_timer {
	unsigned int running : 1;      /* [C] */
	unsigned int initialized : 1;  /* [C] */
	unsigned int tempo;            /* [C] microseconds per quarter note */
	int ppq;                       /* [C] */
	snd_seq_real_time cur_time;    /* [C] since start */
	snd_seq_timer_tick tick;
	int type;                      /* SND_SEQ_TIMER_SOUND only */
	snd_timer_id timer_id;          /* the timer to open */
	snd_timer_instance *timeri;    /* none while the queue has no users */
	unsigned int ticks;            /* timer ticks between interrupts */
	unsigned long preferred_resolution; /* Hz; 0 = 1000 */
	unsigned int skew;             /* [C] */
	unsigned int skew_base;        /* [C] */
	timeval last_update;           /* [C] wall clock of the last advance */
};

/* Module parameters of the sequencer: copied by snd_seq_timer_defaults. */
extern int seq_default_timer_class;
extern int seq_default_timer_sclass;
extern int seq_default_timer_card;
extern int seq_default_timer_device;
extern int seq_default_timer_subdevice;
extern int seq_default_timer_resolution;

snd_seq_timer *snd_seq_timer_new();
void snd_seq_timer_delete(snd_seq_timer **tmr);
void snd_seq_timer_defaults(snd_seq_timer *tmr);
void snd_seq_timer_reset(snd_seq_timer *tmr);
int snd_seq_timer_open(snd_seq_queue *q);
int snd_seq_timer_close(snd_seq_queue *q);
int snd_seq_timer_stop(snd_seq_timer *tmr);
int snd_seq_timer_start(snd_seq_timer *tmr);
int snd_seq_timer_continue(snd_seq_timer *tmr);
int snd_seq_timer_set_tempo(snd_seq_timer *tmr, int tempo);
int snd_seq_timer_set_ppq(snd_seq_timer *tmr, int ppq);
int snd_seq_timer_set_position_tick(snd_seq_timer *tmr, snd_seq_tick_time_t position);
int snd_seq_timer_set_position_time(snd_seq_timer *tmr, snd_seq_real_time position);
int snd_seq_timer_set_skew(snd_seq_timer *tmr, unsigned int skew, unsigned int base);
snd_seq_real_time snd_seq_timer_get_cur_time(snd_seq_timer *tmr);
snd_seq_tick_time_t snd_seq_timer_get_cur_tick(snd_seq_timer *tmr);

/* The timer instance's tick callback. */
void snd_seq_timer_interrupt(snd_timer_instance *timeri, unsigned long resolution, unsigned long ticks);

/* Nanoseconds past a second carried into seconds. */
inline void snd_seq_sanity_real_time(snd_seq_real_time *tm)
{
	while (tm->tv_nsec >= 1000000000) {
		tm->tv_nsec -= 1000000000;
		tm->tv_sec++;
	}
}

inline void snd_seq_inc_real_time(snd_seq_real_time *tm, const snd_seq_real_time *inc)
{
	tm->tv_sec += inc->tv_sec;
	tm->tv_nsec += inc->tv_nsec;
	snd_seq_sanity_real_time(tm);
}

