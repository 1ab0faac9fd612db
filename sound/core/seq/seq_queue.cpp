/*
 * The queue table and the queues' event lists. A queue's owner (or, on
 * an unlocked queue, anyone not racing another controller) controls it;
 * each client that uses a queue sets its bit, and the queue's timer
 * instance is open while any bit is set. Due cells are dispatched by
 * snd_seq_check_queue, from every clock interrupt and from enqueueing;
 * the check never runs twice at once and never loses a request that
 * comes while it runs.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/slab.h>
#include <qarno/string.h>

#include "seq_queue.h"

using table_lock = irqsave;
using owner_lock = irqsave;
using check_lock = irqsave;

static snd_seq_queue *queue_list[SND_SEQ_MAX_QUEUES]; /* [Q] */
static int num_queues;                                  /* [Q] */

int snd_seq_queue_get_cur_queues() { return num_queues; }

// Takes the lowest free slot, and the slot index becomes the queue's number; -1 means the table is
// full.
static int queue_list_add(snd_seq_queue *q)
{
	guard<table_lock> g;
	for (int i = 0; i < SND_SEQ_MAX_QUEUES; i++) {
		if (!queue_list[i]) {
			queue_list[i] = q;
			q->queue = i;
			num_queues++;
			return i;
		}
	}
	return -1;
}

/* Takes the queue out of the table if client owns it; its control is then locked. */
static snd_seq_queue *queue_list_remove(int id, int client)
{
	guard<table_lock> g;
	snd_seq_queue *q = queue_list[id];
	if (!q || q->owner != client)
		return nullptr;
	q->klocked = 1;
	queue_list[id] = nullptr;
	num_queues--;
	return q;
}

static void queue_free(snd_seq_queue *q)
{
	snd_seq_prioq_delete(&q->tickq);
	snd_seq_prioq_delete(&q->timeq);
	snd_seq_timer_delete(&q->timer);
	kfree(q);
}

static snd_seq_queue *queue_new(int owner, int locked)
{
	auto *q = static_cast<snd_seq_queue *>(kmalloc(sizeof(snd_seq_queue), GFP_KERNEL | __GFP_ZERO));
	if (!q)
		return nullptr;
	mutex_init(&q->timer_mutex);
	// No slot yet; queue_list_add sets the number.
	q->queue = -1;
	q->tickq = snd_seq_prioq_new();
	q->timeq = snd_seq_prioq_new();
	q->timer = snd_seq_timer_new();
	// queue_free can be given a half-built queue: the structure was zeroed, and
	// snd_seq_prioq_delete accepts a null list.
	if (!q->tickq || !q->timeq || !q->timer) {
		queue_free(q);
		return nullptr;
	}
	q->owner = owner;
	q->locked = locked ? 1 : 0;
	q->klocked = 0;
	return q;
}

static void queue_delete(snd_seq_queue *q)
{
	// The timer is stopped and closed before the lists go, since the clock interrupt checks the
	// queue and would otherwise walk freed memory.
	snd_seq_timer_stop(q->timer);
	snd_seq_timer_close(q);
	queue_free(q);
}

void snd_seq_queues_delete()
{
	for (int i = 0; i < SND_SEQ_MAX_QUEUES; i++) {
		snd_seq_queue *q;
		{
			// The slot is emptied under the lock, but the queue is destroyed outside it, so
			// interrupts are not masked while its cells are freed.
			guard<table_lock> g;
			q = queue_list[i];
			if (q) {
				queue_list[i] = nullptr;
				num_queues--;
			}
		}
		if (q)
			queue_delete(q);
	}
}

int snd_seq_queue_alloc(int client, int locked, unsigned int info_flags)
{
	snd_seq_queue *q = queue_new(client, locked);
	if (!q)
		return -ENOMEM;
	q->info_flags = info_flags;
	if (queue_list_add(q) < 0) {
		queue_delete(q);
		return -ENOMEM;
	}
	// Must follow queue_list_add, because snd_seq_queue_use finds the queue again by its number.
	// It makes the creator the first client, which sets the timer defaults and opens the timer.
	snd_seq_queue_use(q->queue, client, 1);
	return q->queue;
}

int snd_seq_queue_delete(int client, int queueid)
{
	if (queueid < 0 || queueid >= SND_SEQ_MAX_QUEUES)
		return -EINVAL;
	snd_seq_queue *q = queue_list_remove(queueid, client);
	if (!q)
		return -EINVAL;
	queue_delete(q);
	return 0;
}

snd_seq_queue *queueptr(int queueid)
{
	if (queueid < 0 || queueid >= SND_SEQ_MAX_QUEUES)
		return nullptr;
	guard<table_lock> g;
	return queue_list[queueid];
}

snd_seq_queue *snd_seq_queue_find_name(char *name)
{
	for (int i = 0; i < SND_SEQ_MAX_QUEUES; i++) {
		snd_seq_queue *q = queueptr(i);
		if (q && strncmp(q->name, name, sizeof(q->name)) == 0)
			return q;
	}
	return nullptr;
}

/* The head of a list when it is due, taken off; none otherwise. */
static snd_seq_event_cell *due_tick_cell(snd_seq_queue *q)
{
	// Peek and removal share one masked section, so the cell tested is the cell taken. The list is
	// in time order, so a head that is not due means none is: at tick 96 a cell for 96 goes out
	// and one for 97 stays.
	guard<irqsave> g;
	snd_seq_event_cell *cell = snd_seq_prioq_cell_peek(q->tickq);
	if (!cell || !snd_seq_compare_tick_time(&q->timer->tick.cur_tick, &cell->event.time.tick))
		return nullptr;
	return snd_seq_prioq_cell_out(q->tickq);
}

static snd_seq_event_cell *due_time_cell(snd_seq_queue *q)
{
	guard<irqsave> g;
	snd_seq_event_cell *cell = snd_seq_prioq_cell_peek(q->timeq);
	if (!cell || !snd_seq_compare_real_time(&q->timer->cur_time, &cell->event.time.time))
		return nullptr;
	return snd_seq_prioq_cell_out(q->timeq);
}

void snd_seq_check_queue(snd_seq_queue *q, int atomic, int hop)
{
	if (!q)
		return;
	{
		guard<check_lock> g;
		// Dispatching can enqueue to this same queue, and an interrupt can arrive during the loop;
		// both end up here. They leave check_again set and return, and the running check takes
		// another round for them.
		if (q->check_blocked) {
			q->check_again = 1;
			return;
		}
		q->check_blocked = 1;
	}
	for (;;) {
		while (snd_seq_event_cell *cell = due_tick_cell(q))
			snd_seq_dispatch_event(cell, atomic, hop);
		while (snd_seq_event_cell *cell = due_time_cell(q))
			snd_seq_dispatch_event(cell, atomic, hop);
		// check_again is tested and check_blocked cleared under one guard. A request arriving
		// between two separate steps would set check_again with nobody left to act on it.
		guard<check_lock> g;
		if (!q->check_again) {
			q->check_blocked = 0;
			return;
		}
		q->check_again = 0;
	}
}

int snd_seq_enqueue_event(snd_seq_event_cell *cell, int atomic, int hop)
{
	if (!cell)
		return -EINVAL;
	snd_seq_queue *q = queueptr(cell->event.queue);
	if (!q)
		return -EINVAL;
	snd_seq_event *ev = &cell->event;
	// Relative times are made absolute before sorting, since the lists compare absolute times: 48
	// ticks ahead at tick 100 is stored as 148. The flags are changed too, so the offset is not
	// added twice.
	if (snd_seq_ev_is_relative(ev)) {
		if (snd_seq_ev_is_real(ev)) {
			snd_seq_real_time now;
			{
				// Seconds and nanoseconds are copied with interrupts masked, so a clock interrupt
				// cannot change one between the two reads.
				guard<irqsave> g;
				now = q->timer->cur_time;
			}
			snd_seq_inc_real_time(&ev->time.time, &now);
		} else {
			ev->time.tick += q->timer->tick.cur_tick;
		}
		ev->flags &= ~SND_SEQ_TIME_MODE_MASK;
		ev->flags |= SND_SEQ_TIME_MODE_ABS;
	}
	// On failure the cell is not in any list and stays with the caller. After success it belongs
	// to the queue, and the check below may dispatch it at once, so it must not be touched again.
	int err = snd_seq_prioq_cell_in(snd_seq_ev_is_real(ev) ? q->timeq : q->tickq, cell);
	if (err < 0)
		return err;
	snd_seq_check_queue(q, atomic, hop);
	return 0;
}

// The owner passes whatever the flags say. Others need both clear: locked is the lasting setting,
// klocked the mark of a control operation or of a queue on its way out. Call with the owner lock
// held.
static bool check_access(snd_seq_queue *q, int client)
{
	return q->owner == client || (!q->locked && !q->klocked);
}

/* Grants the access and marks the queue controlled until queue_access_unlock. */
static bool queue_access_lock(snd_seq_queue *q, int client)
{
	guard<owner_lock> g;
	bool ok = check_access(q, client);
	if (ok)
		q->klocked = 1;
	return ok;
}

static void queue_access_unlock(snd_seq_queue *q)
{
	guard<owner_lock> g;
	q->klocked = 0;
}

int snd_seq_queue_check_access(int queueid, int client)
{
	snd_seq_queue *q = queueptr(queueid);
	if (!q)
		return 0;
	guard<owner_lock> g;
	return check_access(q, client);
}

int snd_seq_queue_set_owner(int queueid, int client, int locked)
{
	snd_seq_queue *q = queueptr(queueid);
	if (!q)
		return -EINVAL;
	if (!queue_access_lock(q, client))
		return -EPERM;
	// klocked is set meanwhile, so a client that is neither the old nor the new owner cannot get
	// in between the two assignments.
	q->locked = locked ? 1 : 0;
	q->owner = client;
	queue_access_unlock(q);
	return 0;
}

int snd_seq_queue_timer_open(int queueid)
{
	snd_seq_queue *queue = queueptr(queueid);
	if (!queue)
		return -EINVAL;
	int result = snd_seq_timer_open(queue);
	// A failed open may come from the timer settings, so the defaults are put back and the open is
	// tried once more; the second result is final.
	if (result < 0) {
		snd_seq_timer_defaults(queue->timer);
		result = snd_seq_timer_open(queue);
	}
	return result;
}

int snd_seq_queue_timer_close(int queueid)
{
	snd_seq_queue *queue = queueptr(queueid);
	if (!queue)
		return -EINVAL;
	snd_seq_timer_close(queue);
	return 0;
}

int snd_seq_queue_timer_set_tempo(int queueid, int client, snd_seq_queue_tempo *info)
{
	snd_seq_queue *q = queueptr(queueid);
	if (!q)
		return -EINVAL;
	if (!queue_access_lock(q, client))
		return -EPERM;
	// Stops at the first failure, and settings already applied stay: with a good tempo and a
	// refused ppq the new tempo remains. A skew_base of 0 or less leaves the skew alone.
	int result = snd_seq_timer_set_tempo(q->timer, info->tempo);
	if (result >= 0)
		result = snd_seq_timer_set_ppq(q->timer, info->ppq);
	if (result >= 0 && info->skew_base > 0)
		result = snd_seq_timer_set_skew(q->timer, info->skew_value, info->skew_base);
	queue_access_unlock(q);
	return result;
}

/* timer_mutex held. */
static void queue_use(snd_seq_queue *queue, int client, int use)
{
	bool first = false;
	if (use) {
		// The bit test keeps clients equal to the number of bits set: a client asking twice counts
		// once, and one leaving twice is subtracted once. first is true just on the step from 0 to
		// 1.
		if (!__test_and_set_bit(client, queue->clients_bitmap))
			first = ++queue->clients == 1;
	} else {
		if (__test_and_clear_bit(client, queue->clients_bitmap))
			queue->clients--;
	}
	if (queue->clients) {
		/* Only a queue coming back into use starts from the defaults; its users' settings stay. */
		if (first)
			snd_seq_timer_defaults(queue->timer);
		snd_seq_timer_open(queue);
	} else {
		snd_seq_timer_close(queue);
	}
}

int snd_seq_queue_use(int queueid, int client, int use)
{
	snd_seq_queue *queue = queueptr(queueid);
	if (!queue || client < 0 || client >= SND_SEQ_MAX_CLIENTS)
		return -EINVAL;
	// Spans the bit change and the timer open or close, so one client's last release and another's
	// first use cannot interleave and leave the timer closed on a queue in use.
	guard<mutex_held> g(&queue->timer_mutex);
	queue_use(queue, client, use);
	return 0;
}

// Has three outcomes: 1, 0, or -EINVAL for a bad queue or client, so a plain test for nonzero
// would take an error for yes.
int snd_seq_queue_is_used(int queueid, int client)
{
	snd_seq_queue *q = queueptr(queueid);
	if (!q || client < 0 || client >= SND_SEQ_MAX_CLIENTS)
		return -EINVAL;
	return test_bit(client, q->clients_bitmap) ? 1 : 0;
}

// Silences the client's own queues without removing them. klocked stays set, which shuts out other
// clients until snd_seq_queue_client_leave deletes the queues.
void snd_seq_queue_client_termination(int client)
{
	for (int i = 0; i < SND_SEQ_MAX_QUEUES; i++) {
		snd_seq_queue *q = queueptr(i);
		if (!q)
			continue;
		bool owned;
		{
			guard<owner_lock> g;
			owned = q->owner == client;
			if (owned)
				q->klocked = 1;
		}
		if (owned) {
			if (q->timer->running)
				snd_seq_timer_stop(q->timer);
			snd_seq_timer_reset(q->timer);
		}
	}
}

void snd_seq_queue_client_leave(int client)
{
	// Owned queues go first, with all their cells, so the second pass meets just queues of other
	// owners that the client was using.
	for (int i = 0; i < SND_SEQ_MAX_QUEUES; i++)
		if (snd_seq_queue *q = queue_list_remove(i, client))
			queue_delete(q);
	for (int i = 0; i < SND_SEQ_MAX_QUEUES; i++) {
		snd_seq_queue *q = queueptr(i);
		if (!q || !test_bit(client, q->clients_bitmap))
			continue;
		// With timestamp 0 just the cells naming this client go; other clients' events stay
		// queued. The use bit is dropped afterwards, which closes the timer if this was the last
		// client.
		snd_seq_prioq_leave(q->tickq, client, 0);
		snd_seq_prioq_leave(q->timeq, client, 0);
		snd_seq_queue_use(q->queue, client, 0);
	}
}

// Visits all queues without looking at the use bits, because other clients can have events for
// this client in queues it never used.
void snd_seq_queue_client_leave_cells(int client)
{
	for (int i = 0; i < SND_SEQ_MAX_QUEUES; i++) {
		snd_seq_queue *q = queueptr(i);
		if (!q)
			continue;
		snd_seq_prioq_leave(q->tickq, client, 0);
		snd_seq_prioq_leave(q->timeq, client, 0);
	}
}

void snd_seq_queue_remove_cells(int client, snd_seq_remove_events *info)
{
	for (int i = 0; i < SND_SEQ_MAX_QUEUES; i++) {
		snd_seq_queue *q = queueptr(i);
		if (!q || !test_bit(client, q->clients_bitmap))
			continue;
		// A request by destination applies to the one queue it names; otherwise all queues the
		// client uses are searched.
		if ((info->remove_mode & SND_SEQ_REMOVE_DEST) && q->queue != info->queue)
			continue;
		snd_seq_prioq_remove_events(q->tickq, client, info);
		snd_seq_prioq_remove_events(q->timeq, client, info);
	}
}

/* A copy of a control event to the subscribers of the system client's timer port. */
static void queue_broadcast_event(snd_seq_queue *q, const snd_seq_event *ev, int atomic, int hop)
{
	// Works on a copy, so the sender's event keeps its own source, destination and time. The copy
	// is stamped with the queue's current tick and appears to come from the system timer port.
	snd_seq_event sev = *ev;
	sev.flags = SND_SEQ_TIME_STAMP_TICK | SND_SEQ_TIME_MODE_ABS;
	sev.time.tick = q->timer->tick.cur_tick;
	sev.queue = q->queue;
	sev.data.queue.queue = q->queue;
	sev.source.client = SND_SEQ_CLIENT_SYSTEM;
	sev.source.port = SND_SEQ_PORT_SYSTEM_TIMER;
	sev.dest.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
	snd_seq_kernel_client_dispatch(SND_SEQ_CLIENT_SYSTEM, &sev, atomic, hop);
}

static void snd_seq_queue_process_event(snd_seq_queue *q, snd_seq_event *ev, int atomic, int hop)
{
	switch (ev->type) {
	case SND_SEQ_EVENT_START:
		// Runs before the timer starts, so leftovers of the previous run are not played in the new
		// one. The argument 1 also clears other clients' cells with a nonzero time.
		snd_seq_prioq_leave(q->tickq, ev->source.client, 1);
		snd_seq_prioq_leave(q->timeq, ev->source.client, 1);
		// The timer calls return 0 on success, and subscribers hear of a start that took effect.
		// Stop and tempo below are broadcast whatever the timer call returns.
		if (!snd_seq_timer_start(q->timer))
			queue_broadcast_event(q, ev, atomic, hop);
		break;
	case SND_SEQ_EVENT_CONTINUE:
		if (!snd_seq_timer_continue(q->timer))
			queue_broadcast_event(q, ev, atomic, hop);
		break;
	case SND_SEQ_EVENT_STOP:
		snd_seq_timer_stop(q->timer);
		queue_broadcast_event(q, ev, atomic, hop);
		break;
	case SND_SEQ_EVENT_TEMPO:
		snd_seq_timer_set_tempo(q->timer, ev->data.queue.param.value);
		queue_broadcast_event(q, ev, atomic, hop);
		break;
	case SND_SEQ_EVENT_SETPOS_TICK:
		if (!snd_seq_timer_set_position_tick(q->timer, ev->data.queue.param.time.tick))
			queue_broadcast_event(q, ev, atomic, hop);
		break;
	case SND_SEQ_EVENT_SETPOS_TIME:
		if (!snd_seq_timer_set_position_time(q->timer, ev->data.queue.param.time.time))
			queue_broadcast_event(q, ev, atomic, hop);
		break;
	case SND_SEQ_EVENT_QUEUE_SKEW:
		if (!snd_seq_timer_set_skew(q->timer, ev->data.queue.param.skew.value, ev->data.queue.param.skew.base))
			queue_broadcast_event(q, ev, atomic, hop);
		break;
	default:
		break;
	}
}

int snd_seq_control_queue(snd_seq_event *ev, int atomic, int hop)
{
	if (!ev)
		return -EINVAL;
	// The queue to control is the one named in the event's data, which can differ from ev->queue,
	// the queue the event was scheduled on.
	snd_seq_queue *q = queueptr(ev->data.queue.queue);
	if (!q)
		return -EINVAL;
	if (!queue_access_lock(q, ev->source.client))
		return -EPERM;
	snd_seq_queue_process_event(q, ev, atomic, hop);
	queue_access_unlock(q);
	return 0;
}
