/*
 * A user client's input FIFO: delivered events wait in cells of the
 * FIFO's own pool until the client reads them.
 *
 * Locks: [F] the FIFO's lock, interrupts masked (list and count). The
 * pool is swapped only under [F]; the owning client serialises resize
 * against its own readers.
 */
#pragma once

#include "seq_memory.h"

struct snd_seq_fifo {
	snd_seq_pool *pool;         /* [F] */
	snd_seq_event_cell *head;   /* [F] */
	snd_seq_event_cell *tail;   /* [F] */
	int cells;                  /* [F] */
	wait_queue_head input_sleep;
	int overflow;               /* events that could not be stored */
};

snd_seq_fifo *snd_seq_fifo_new(int poolsize);
void snd_seq_fifo_delete(snd_seq_fifo **fifo);
void snd_seq_fifo_clear(snd_seq_fifo *f);
int snd_seq_fifo_event_in(snd_seq_fifo *f, snd_seq_event *event);
/* 0, -EAGAIN, -ERESTARTSYS. */
int snd_seq_fifo_cell_out(snd_seq_fifo *f, snd_seq_event_cell **cellp, int nonblock);
void snd_seq_fifo_cell_putback(snd_seq_fifo *f, snd_seq_event_cell *cell);
int snd_seq_fifo_poll_wait(snd_seq_fifo *f, file *file, poll_table *wait);
int snd_seq_fifo_resize(snd_seq_fifo *f, int poolsize);

inline int snd_seq_fifo_avail(snd_seq_fifo *f) { return f->cells; }
