/*
 * A time-ordered list of event cells: equal times keep their order of
 * arrival, and a high-priority cell goes before the cells of its time.
 * Events written in time order are appended through the tail.
 *
 * Locks: [L] the list's lock, interrupts masked. Cells taken off a list
 * are freed after it is released.
 */
#pragma once

#include "seq_memory.h"

struct snd_seq_prioq {
	snd_seq_event_cell *head;   /* [L] */
	snd_seq_event_cell *tail;   /* [L] */
	int cells;                  /* [L] */
};

snd_seq_prioq *snd_seq_prioq_new();
void snd_seq_prioq_delete(snd_seq_prioq **fifo);
int snd_seq_prioq_cell_in(snd_seq_prioq *f, snd_seq_event_cell *cell);
snd_seq_event_cell *snd_seq_prioq_cell_out(snd_seq_prioq *f);
snd_seq_event_cell *snd_seq_prioq_cell_peek(snd_seq_prioq *f);
int snd_seq_prioq_avail(snd_seq_prioq *f);
void snd_seq_prioq_leave(snd_seq_prioq *f, int client, int timestamp);
void snd_seq_prioq_remove_events(snd_seq_prioq *f, int client, snd_seq_remove_events *info);

/* Tick (unsigned, wrapping) and real-time comparisons of the lists. */
inline bool snd_seq_compare_tick_time(const snd_seq_tick_time_t *a, const snd_seq_tick_time_t *b)
{
	return *a >= *b;
}
inline bool snd_seq_compare_real_time(const snd_seq_real_time *a, const snd_seq_real_time *b)
{
	return a->tv_sec > b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec >= b->tv_nsec);
}
