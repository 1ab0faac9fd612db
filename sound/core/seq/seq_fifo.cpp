/*
 * A user client's input FIFO. Delivery copies each event into the FIFO's
 * own pool without blocking (it may run from a timer interrupt); an event
 * that can never fit counts as an overflow, which the next read reports.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>

#include "seq_fifo.h"

using fifo_lock = irqsave;

snd_seq_fifo *snd_seq_fifo_new(int poolsize)
{
	auto *f = static_cast<snd_seq_fifo *>(kmalloc(sizeof(snd_seq_fifo), GFP_KERNEL | __GFP_ZERO));
	if (!f)
		return nullptr;
	f->pool = snd_seq_pool_new(poolsize);
	if (!f->pool) {
		kfree(f);
		return nullptr;
	}
	if (snd_seq_pool_init(f->pool) < 0) {
		snd_seq_pool_delete(&f->pool);
		kfree(f);
		return nullptr;
	}
	init_waitqueue_head(&f->input_sleep);
	return f;
}

/* Takes every cell off the list; the caller frees them. [F] held. */
static snd_seq_event_cell *fifo_cell_out_all(snd_seq_fifo *f)
{
	snd_seq_event_cell *cells = f->head;
	f->head = f->tail = nullptr;
	f->cells = 0;
	return cells;
}

static void free_cells(snd_seq_event_cell *cell)
{
	while (cell) {
		snd_seq_event_cell *next = cell->next;
		snd_seq_cell_free(cell);
		cell = next;
	}
}

void snd_seq_fifo_clear(snd_seq_fifo *f)
{
	__atomic_store_n(&f->overflow, 0, __ATOMIC_RELAXED);
	snd_seq_event_cell *cells;
	{
		guard<fifo_lock> g;
		cells = fifo_cell_out_all(f);
	}
	free_cells(cells);
}

void snd_seq_fifo_delete(snd_seq_fifo **fifo)
{
	snd_seq_fifo *f = *fifo;
	*fifo = nullptr;
	if (!f)
		return;
	if (f->pool) {
		snd_seq_fifo_clear(f);
		wake_up_all(&f->input_sleep);
		snd_seq_pool_delete(&f->pool);
	}
	kfree(f);
}

int snd_seq_fifo_event_in(snd_seq_fifo *f, snd_seq_event *event)
{
	if (!f)
		return -EINVAL;
	snd_seq_event_cell *cell;
	int err = snd_seq_event_dup(f->pool, event, &cell, 1, nullptr, nullptr);
	if (err < 0) {
		if (err == -ENOMEM)
			__atomic_add_fetch(&f->overflow, 1, __ATOMIC_RELAXED);
		return err;
	}
	{
		guard<fifo_lock> g;
		if (f->tail)
			f->tail->next = cell;
		f->tail = cell;
		if (!f->head)
			f->head = cell;
		cell->next = nullptr;
		f->cells++;
	}
	if (waitqueue_active(&f->input_sleep))
		wake_up(&f->input_sleep);
	return 0;
}

int snd_seq_fifo_cell_out(snd_seq_fifo *f, snd_seq_event_cell **cellp, int nonblock)
{
	*cellp = nullptr;
	if (!f)
		return -EINVAL;
	unsigned long flags = local_irq_save();
	int err = 0;
	while (!f->head) {
		if (nonblock) {
			err = -EAGAIN;
			break;
		}
		DEFINE_WAIT(wait);
		prepare_to_wait(&f->input_sleep, &wait, TASK_INTERRUPTIBLE);
		local_irq_restore(flags);
		schedule();
		flags = local_irq_save();
		finish_wait(&f->input_sleep, &wait);
		if (signal_pending(current)) {
			err = -ERESTARTSYS;
			break;
		}
	}
	if (!err) {
		snd_seq_event_cell *cell = f->head;
		f->head = cell->next;
		if (f->tail == cell)
			f->tail = nullptr;
		cell->next = nullptr;
		f->cells--;
		*cellp = cell;
	}
	local_irq_restore(flags);
	return err;
}

void snd_seq_fifo_cell_putback(snd_seq_fifo *f, snd_seq_event_cell *cell)
{
	if (!cell)
		return;
	guard<fifo_lock> g;
	cell->next = f->head;
	f->head = cell;
	if (!f->tail)
		f->tail = cell;
	f->cells++;
}

int snd_seq_fifo_poll_wait(snd_seq_fifo *f, file *file, poll_table *wait)
{
	poll_wait(file, &f->input_sleep, wait);
	return f->cells > 0;
}

int snd_seq_fifo_resize(snd_seq_fifo *f, int poolsize)
{
	if (!f || !f->pool)
		return -EINVAL;
	snd_seq_pool *newpool = snd_seq_pool_new(poolsize);
	if (!newpool)
		return -ENOMEM;
	if (snd_seq_pool_init(newpool) < 0) {
		snd_seq_pool_delete(&newpool);
		return -ENOMEM;
	}
	snd_seq_pool *oldpool;
	snd_seq_event_cell *oldhead;
	{
		guard<fifo_lock> g;
		oldpool = f->pool;
		oldhead = fifo_cell_out_all(f);
		f->pool = newpool;
	}
	free_cells(oldhead);
	snd_seq_pool_delete(&oldpool);
	return 0;
}
