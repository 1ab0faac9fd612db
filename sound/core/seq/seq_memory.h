/*
 * Sequencer event cells and pools. A pool is one preallocated array of
 * cells with a free list; an event waiting in a queue or a FIFO lives in a
 * cell of its sender's output pool or of the FIFO's pool. Variable-length
 * data is copied into further cells chained behind the event's own, so a
 * queued event never points into memory its sender owns.
 *
 * Locks: [P] the pool's lock, interrupts masked (free list, counts,
 * closing); counter is also read without it. A cell belongs to exactly one
 * holder (a priority queue, a FIFO, a reader, a data chain) or is free.
 */
#pragma once

#include <qarno/sound/asequencer.h>
#include <qarno/sound/seq_kernel.h>
#include <qarno/wait.h>

struct file;
struct mutex;
struct poll_table;
struct snd_info_buffer;
struct snd_seq_pool;

struct snd_seq_event_cell {
	snd_seq_event event;        /* or 28 bytes of a chained event's data */
	snd_seq_pool *pool;         /* [I] the pool it returns to */
	snd_seq_event_cell *next;   /* free list, queue link or data chain */
};

struct snd_seq_pool {
	snd_seq_event_cell *ptr;    /* [P] the cell array; none until initialised */
	snd_seq_event_cell *free;   /* [P] */
	int total_elements;         /* [P] cells allocated; 0 = not initialised */
	int counter;                /* [P] cells in use */
	int size;                   /* cells to allocate at initialisation */
	int room;                   /* writers wake when this many cells are free */
	int closing;                /* [P] set during teardown */
	int max_used;               /* [P] */
	int event_alloc_nopool;
	int event_alloc_failures;   /* [P] */
	int event_alloc_success;    /* [P] */
	wait_queue_head output_sleep;
	bool leaked;                /* given up with cells still held (teardown timed out) */
};

/* Cells an event takes: its own plus its data's. */
inline unsigned snd_seq_event_cells(const snd_seq_event *ev)
{
	if (!snd_seq_ev_is_variable(ev))
		return 1;
	return 1 + ((ev->data.ext.len & SND_SEQ_EXT_MASK) + 27) / 28;
}

inline int snd_seq_unused_cells(const snd_seq_pool *pool)
{
	return pool ? pool->total_elements - __atomic_load_n(&pool->counter, __ATOMIC_RELAXED) : 0;
}

inline int snd_seq_total_cells(const snd_seq_pool *pool) { return pool ? pool->total_elements : 0; }

snd_seq_pool *snd_seq_pool_new(int poolsize);
int snd_seq_pool_init(snd_seq_pool *pool);
/*
 * Tears the cell array down. Waits for cells still held elsewhere; when
 * they do not come back within 5000 ticks the array stays and the
 * result is -EBUSY: a held cell is never left pointing into freed memory.
 */
int snd_seq_pool_done(snd_seq_pool *pool);
/* Clears *pool first. A pool whose cells do not come back is kept, not freed. */
int snd_seq_pool_delete(snd_seq_pool **pool);

void snd_seq_cell_free(snd_seq_event_cell *cell);
/*
 * A blocking copy with mutexp (held by the caller) waits for room for the
 * whole event before taking any cell, with the mutex given up meanwhile.
 */
int snd_seq_event_dup(snd_seq_pool *pool, snd_seq_event *event, snd_seq_event_cell **cellp, int nonblock,
		      file *f, mutex *mutexp);
int snd_seq_pool_poll_wait(snd_seq_pool *pool, file *f, poll_table *wait);


void snd_seq_info_pool(snd_info_buffer *buffer, snd_seq_pool *pool, const char *space);

/* Type and length kind agree (every written or submitted event): 0 or -EINVAL. */
int check_event_type_and_length(const snd_seq_event *ev);
