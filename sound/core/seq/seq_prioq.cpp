/*
 * Priority queues of cells, one per time base of a queue: a singly
 * linked list in delivery order. In-order events are appended at the
 * tail; the others walk from the head, normal cells to after all cells of
 * their time, high-priority cells to before them.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

#include "seq_prioq.h"

using prioq_lock = irqsave;

snd_seq_prioq *snd_seq_prioq_new()
{
	return static_cast<snd_seq_prioq *>(kmalloc(sizeof(snd_seq_prioq), GFP_KERNEL | __GFP_ZERO));
}

// Clears the caller's pointer first, then drains the list one cell at a time; each cell is freed
// after cell_out has released the lock. A null list is accepted.
void snd_seq_prioq_delete(snd_seq_prioq **fifo)
{
	snd_seq_prioq *f = *fifo;
	*fifo = nullptr;
	if (!f)
		return;
	while (snd_seq_event_cell *cell = snd_seq_prioq_cell_out(f))
		snd_seq_cell_free(cell);
	kfree(f);
}

/* a is later than b; tick: compare as ticks, else as real time. */
static bool compare_timestamp(const snd_seq_event *a, const snd_seq_event *b, bool tick)
{
	if (tick)
		return a->time.tick > b->time.tick;
	return a->time.time.tv_sec > b->time.time.tv_sec ||
	       (a->time.time.tv_sec == b->time.time.tv_sec && a->time.time.tv_nsec > b->time.time.tv_nsec);
}

/* a at or after b. */
static bool compare_timestamp_ge(const snd_seq_event *a, const snd_seq_event *b, bool tick)
{
	if (tick)
		return snd_seq_compare_tick_time(&a->time.tick, &b->time.tick);
	return snd_seq_compare_real_time(&a->time.time, &b->time.time);
}

int snd_seq_prioq_cell_in(snd_seq_prioq *f, snd_seq_event_cell *cell)
{
	if (!f || !cell)
		return -EINVAL;
	bool prior = snd_seq_ev_is_prior(&cell->event);
	bool tick = snd_seq_ev_is_tick(&cell->event); /* the new cell's time base rules */
	guard<prioq_lock> g;

	// The tail holds the latest time, so an event at or after it needs no walk. A high-priority
	// cell cannot use this path, as it may have to go before cells equal to the tail.
	if (!prior && f->head && compare_timestamp_ge(&cell->event, &f->tail->event, tick)) {
		f->tail->next = cell;
		f->tail = cell;
		cell->next = nullptr;
		f->cells++;
		return 0;
	}

	snd_seq_event_cell *prev = nullptr, *cur = f->head;
	int count = 10000;
	// With cells at 10, 20, 20 and 30, a normal cell for 20 stops at 30 and lands behind both 20s;
	// a high-priority one stops at the first 20 and lands before them. Two high-priority cells of
	// one time therefore come out last in, first out.
	while (cur) {
		/* Stop before the first later cell, or, for a high-priority cell, the first equal or later one. */
		bool stop = prior ? compare_timestamp_ge(&cur->event, &cell->event, tick)
				  : compare_timestamp(&cur->event, &cell->event, tick);
		if (stop)
			break;
		prev = cur;
		cur = cur->next;
		// Bounds the time spent with interrupts masked. Nothing has been linked at this point, so
		// on -EINVAL the cell still belongs to the caller.
		if (!--count) {
			pr_err("cannot find a pointer.. infinite loop?\n");
			return -EINVAL;
		}
	}
	if (prev)
		prev->next = cell;
	cell->next = cur;
	// True when inserting before the first cell and also for an empty list, where head and cur are
	// both null; the tail test below then sets both ends to the new cell.
	if (f->head == cur)
		f->head = cell;
	if (!cur)
		f->tail = cell;
	f->cells++;
	return 0;
}

snd_seq_event_cell *snd_seq_prioq_cell_out(snd_seq_prioq *f)
{
	if (!f)
		return nullptr;
	guard<prioq_lock> g;
	snd_seq_event_cell *cell = f->head;
	if (cell) {
		f->head = cell->next;
		// The list is now empty. A tail left in place would point at a cell its new holder may
		// free.
		if (f->tail == cell)
			f->tail = nullptr;
		cell->next = nullptr;
		f->cells--;
	}
	return cell;
}

snd_seq_event_cell *snd_seq_prioq_cell_peek(snd_seq_prioq *f) { return f ? f->head : nullptr; }

int snd_seq_prioq_avail(snd_seq_prioq *f) { return f ? f->cells : 0; }

// A cell sent by or addressed to the client matches whatever its time. With timestamp set, cells
// of other clients match too unless their time is zero.
static bool prioq_match(const snd_seq_event_cell *cell, int client, int timestamp)
{
	if (cell->event.source.client == client || cell->event.dest.client == client)
		return true;
	if (!timestamp)
		return false;
	if (snd_seq_ev_is_tick(&cell->event))
		return cell->event.time.tick != 0;
	return cell->event.time.time.tv_sec || cell->event.time.time.tv_nsec;
}

/* Unlinks the cells match() takes, under the lock; they are freed after it. */
template <typename Match> static void prioq_remove_if(snd_seq_prioq *f, Match match)
{
	snd_seq_event_cell *freelist = nullptr;
	{
		guard<prioq_lock> g;
		// prev is the last cell kept. From A, B, C with A and C matching, head moves to B, B
		// becomes prev, and C's removal ends the list at B, which becomes the tail. While prev is
		// null the current cell is the head, so prev->next is not reached.
		snd_seq_event_cell *prev = nullptr, *cell = f->head;
		while (cell) {
			snd_seq_event_cell *next = cell->next;
			if (match(cell)) {
				if (f->head == cell)
					f->head = next;
				else
					prev->next = next;
				if (f->tail == cell)
					f->tail = prev;
				f->cells--;
				cell->next = freelist;
				freelist = cell;
			} else {
				prev = cell;
			}
			cell = next;
		}
	}
	while (freelist) {
		snd_seq_event_cell *next = freelist->next;
		snd_seq_cell_free(freelist);
		freelist = next;
	}
}

void snd_seq_prioq_leave(snd_seq_prioq *f, int client, int timestamp)
{
	prioq_remove_if(f, [=](const snd_seq_event_cell *cell) { return prioq_match(cell, client, timestamp); });
}

// Each mode bit adds a condition and all must hold; with none of the tested bits set every event
// matches. AFTER includes the given time and BEFORE excludes it: for time 100, an event at 100
// goes with AFTER and stays with BEFORE. Both bits together match nothing, as they share one time.
static bool prioq_remove_match(const snd_seq_remove_events *info, const snd_seq_event *ev)
{
	if (info->remove_mode & SND_SEQ_REMOVE_DEST) {
		if (ev->dest.client != info->dest.client || ev->dest.port != info->dest.port)
			return false;
	}
	if (info->remove_mode & SND_SEQ_REMOVE_DEST_CHANNEL) {
		if (!snd_seq_ev_is_channel_type(ev->type) || ev->data.note.channel != info->channel)
			return false;
	}
	bool tick = info->remove_mode & SND_SEQ_REMOVE_TIME_TICK;
	if (info->remove_mode & SND_SEQ_REMOVE_TIME_AFTER) {
		bool ge = tick ? snd_seq_compare_tick_time(&ev->time.tick, &info->time.tick)
			       : snd_seq_compare_real_time(&ev->time.time, &info->time.time);
		if (!ge)
			return false;
	}
	if (info->remove_mode & SND_SEQ_REMOVE_TIME_BEFORE) {
		bool ge = tick ? snd_seq_compare_tick_time(&ev->time.tick, &info->time.tick)
			       : snd_seq_compare_real_time(&ev->time.time, &info->time.time);
		if (ge)
			return false;
	}
	if ((info->remove_mode & SND_SEQ_REMOVE_EVENT_TYPE) && ev->type != info->type)
		return false;
	// Note-offs stay queued, so notes already sounding still get their end.
	if ((info->remove_mode & SND_SEQ_REMOVE_IGNORE_OFF) && ev->type == SND_SEQ_EVENT_NOTEOFF)
		return false;
	if ((info->remove_mode & SND_SEQ_REMOVE_TAG_MATCH) && ev->tag != info->tag)
		return false;
	return true;
}

void snd_seq_prioq_remove_events(snd_seq_prioq *f, int client, snd_seq_remove_events *info)
{
	prioq_remove_if(f, [=](const snd_seq_event_cell *cell) {
		return cell->event.source.client == client && prioq_remove_match(info, &cell->event);
	});
}
