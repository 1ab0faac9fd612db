/*
 * Event cells and pools. A pool's cells come from one array; the free
 * list hands out the last cell of the array first. An event with
 * variable-length data takes one head cell plus a chain of data cells of
 * 28 bytes each from the same pool. Writers sleep on an empty pool and
 * are woken only once half of it (rounded up) is free again.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/sound/info.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

#include "seq_memory.h"

using pool_lock = irqsave;

// Strips the flag bits kept in the upper part of len, leaving the byte count.
static unsigned snd_seq_ext_len(const snd_seq_event *ev) { return ev->data.ext.len & SND_SEQ_EXT_MASK; }

// Returns 0 when the length flags agree with the event type and -EINVAL otherwise. A length with
// every mask bit set is refused, and user-pointer data is accepted for direct delivery alone.
int check_event_type_and_length(const snd_seq_event *ev)
{
	switch (ev->flags & SND_SEQ_EVENT_LENGTH_MASK) {
	case SND_SEQ_EVENT_LENGTH_FIXED:
		if (snd_seq_ev_is_variable_type(ev->type))
			return -EINVAL;
		break;
	case SND_SEQ_EVENT_LENGTH_VARIABLE:
		if (!snd_seq_ev_is_variable_type(ev->type) || snd_seq_ext_len(ev) >= SND_SEQ_EXT_MASK)
			return -EINVAL;
		break;
	case SND_SEQ_EVENT_LENGTH_VARUSR:
		if (!snd_seq_ev_is_direct(ev))
			return -EINVAL;
		break;
	default:
		break;
	}
	return 0;
}

// Feeds the data of a variable-length event to func piece by piece, whichever of three forms it
// has: user memory, one kernel block or a chain of cells. A negative return from func stops the
// walk and is passed on.
int snd_seq_dump_var_event(const snd_seq_event *event, snd_seq_dump_func_t func, void *private_data)
{
	if (!snd_seq_ev_is_variable(event))
		return -EINVAL;
	int len = snd_seq_ext_len(event);
	if (len <= 0)
		return 0;
	if (event->data.ext.len & SND_SEQ_EXT_USRPTR) {
		// User data goes through this small buffer, so func sees kernel memory: 70 bytes arrive as
		// 32, 32 and 6.
		char buf[32];
		const char *curptr = static_cast<const char *>(event->data.ext.ptr);
		while (len > 0) {
			int size = len < (int)sizeof(buf) ? len : (int)sizeof(buf);
			if (user_read_block(buf, curptr, size))
				return -EFAULT;
			int err = func(private_data, buf, size);
			if (err < 0)
				return err;
			curptr += size;
			len -= size;
		}
		return 0;
	}
	if (!(event->data.ext.len & SND_SEQ_EXT_CHAINED))
		return func(private_data, event->data.ext.ptr, len);
	// The data fills the event part of each cell; the last one may be partly used, so len ends the
	// walk as well as the chain.
	for (auto *cell = static_cast<snd_seq_event_cell *>(event->data.ext.ptr); cell && len > 0;
	     cell = cell->next) {
		int size = len < (int)sizeof(snd_seq_event) ? len : (int)sizeof(snd_seq_event);
		int err = func(private_data, &cell->event, size);
		if (err < 0)
			return err;
		len -= size;
	}
	return 0;
}

// Dump callback that appends to a buffer. bufp points to the caller's write position, which moves
// on with each piece.
static int seq_copy_in_kernel(void *bufp, void *src, int size)
{
	auto **buf = static_cast<char **>(bufp);
	memcpy(*buf, src, size);
	*buf += size;
	return 0;
}

static int seq_copy_in_user(void *bufp, void *src, int size)
{
	auto **buf = static_cast<char **>(bufp);
	if (user_write_block(*buf, src, size))
		return -EFAULT;
	*buf += size;
	return 0;
}

// Gathers the data into one buffer and returns the length rounded up to size_aligned. With 30
// bytes and an alignment of 28 that is 56; a count below 56 gives -EAGAIN before anything is
// copied.
int snd_seq_expand_var_event(const snd_seq_event *event, int count, char *buf, int in_kernel, int size_aligned)
{
	if (!snd_seq_ev_is_variable(event))
		return -EINVAL;
	int len = snd_seq_ext_len(event);
	int newlen = len;
	if (size_aligned > 0)
		newlen = (len + size_aligned - 1) / size_aligned * size_aligned;
	if (count < newlen)
		return -EAGAIN;
	if (event->data.ext.len & SND_SEQ_EXT_USRPTR) {
		// Data still in user memory is expanded into kernel buffers only.
		if (!in_kernel)
			return -EINVAL;
		if (user_read_block(buf, event->data.ext.ptr, len))
			return -EFAULT;
		return newlen;
	}
	int err = snd_seq_dump_var_event(event, in_kernel ? seq_copy_in_kernel : seq_copy_in_user, &buf);
	return err < 0 ? err : newlen;
}

/* [P] held. */
static void free_cell(snd_seq_pool *pool, snd_seq_event_cell *cell)
{
	cell->next = pool->free;
	pool->free = cell;
	pool->counter--;
}

// Gives back a head cell together with its data cells, in one stretch with interrupts off.
void snd_seq_cell_free(snd_seq_event_cell *cell)
{
	if (!cell)
		return;
	snd_seq_pool *pool = cell->pool;
	guard<pool_lock> g;
	/* Read the chain before the head goes back on the free list. */
	snd_seq_event_cell *chain = nullptr;
	if (snd_seq_ev_is_variable(&cell->event) && (cell->event.data.ext.len & SND_SEQ_EXT_CHAINED))
		chain = static_cast<snd_seq_event_cell *>(cell->event.data.ext.ptr);
	free_cell(pool, cell);
	while (chain) {
		// Saved first, as free_cell reuses next for the free list.
		snd_seq_event_cell *next = chain->next;
		free_cell(pool, chain);
		chain = next;
	}
	if (waitqueue_active(&pool->output_sleep) && snd_seq_unused_cells(pool) >= pool->room)
		wake_up(&pool->output_sleep);
}

// Takes one cell off the free list, sleeping for it unless nonblock is set. An empty pool then
// gives -EAGAIN, a closing one -ENOMEM and a signal -ERESTARTSYS.
static int snd_seq_cell_alloc(snd_seq_pool *pool, snd_seq_event_cell **cellp, int nonblock, file *)
{
	*cellp = nullptr;
	if (!pool || !pool->ptr)
		return -EINVAL;
	unsigned long flags = local_irq_save();
	int err = 0;
	while (!pool->free && !nonblock && !pool->closing) {
		DEFINE_WAIT(wait);
		// Queued as a sleeper while interrupts are still off, so a cell freed before schedule()
		// still wakes it.
		prepare_to_wait(&pool->output_sleep, &wait, TASK_INTERRUPTIBLE);
		local_irq_restore(flags);
		schedule();
		flags = local_irq_save();
		finish_wait(&pool->output_sleep, &wait);
		if (signal_pending(current)) {
			err = -ERESTARTSYS;
			break;
		}
	}
	if (!err && pool->closing)
		err = -ENOMEM;
	if (!err) {
		snd_seq_event_cell *cell = pool->free;
		if (cell) {
			pool->free = cell->next;
			pool->counter++;
			if (pool->counter > pool->max_used)
				pool->max_used = pool->counter;
			pool->event_alloc_success++;
			cell->next = nullptr;
			*cellp = cell;
		} else {
			pool->event_alloc_failures++;
			err = -EAGAIN;
		}
	}
	local_irq_restore(flags);
	return err;
}

/*
 * Sleeps until the pool has that many free cells, with the caller's mutex given up
 * meanwhile so that its own requests (removing events, resizing) can run.
 * Nothing of the event is held while asleep: a teardown meanwhile has no
 * cell of it to wait for. Returns with the mutex held again.
 */
static int wait_for_cells(snd_seq_pool *pool, int cells, mutex *mutexp)
{
	unsigned long flags = local_irq_save();
	int err = 0;
	// Leaves the loop also when the pool is torn down, closing or too small for the request, as
	// waiting would not help; the caller sorts out which it was.
	while (pool->ptr && !pool->closing && cells <= pool->total_elements && snd_seq_unused_cells(pool) < cells) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&pool->output_sleep, &wait, TASK_INTERRUPTIBLE);
		local_irq_restore(flags);
		mutex_unlock(mutexp);
		schedule();
		finish_wait(&pool->output_sleep, &wait);
		mutex_lock(mutexp);
		flags = local_irq_save();
		if (signal_pending(current)) {
			err = -ERESTARTSYS;
			break;
		}
	}
	local_irq_restore(flags);
	return err;
}

// Copies an event into cells of the pool: one head, plus data cells when its length is variable.
// On success the caller owns the head, and snd_seq_cell_free on it releases the lot.
int snd_seq_event_dup(snd_seq_pool *pool, snd_seq_event *event, snd_seq_event_cell **cellp, int nonblock, file *f,
		      mutex *mutexp)
{
	*cellp = nullptr;
	int ncells = 0;
	unsigned extlen = 0;
	if (snd_seq_ev_is_variable(event)) {
		extlen = snd_seq_ext_len(event);
		// Rounds up to whole cells: 60 bytes need (60 + 27) / 28 = 3, filled with 28, 28 and 4.
		ncells = (extlen + sizeof(snd_seq_event) - 1) / sizeof(snd_seq_event);
	}
	// Equality is refused too, because the head needs a cell of its own: a pool of 4 takes at most
	// 3 data cells.
	if (!pool || ncells >= pool->total_elements)
		return -ENOMEM;
	if (!nonblock && mutexp) {
		int err = wait_for_cells(pool, ncells + 1, mutexp);
		if (err < 0)
			return err;
		/* The pool may have been resized meanwhile. */
		if (ncells >= pool->total_elements)
			return -ENOMEM;
	}

	snd_seq_event_cell *cell;
	int err = snd_seq_cell_alloc(pool, &cell, nonblock, f);
	if (err < 0)
		return err;
	cell->event = *event;

	if (snd_seq_ev_is_variable(event)) {
		int len = extlen;
		bool is_chained = event->data.ext.len & SND_SEQ_EXT_CHAINED;
		bool is_usrptr = event->data.ext.len & SND_SEQ_EXT_USRPTR;
		auto *buf = static_cast<char *>(event->data.ext.ptr);
		auto *src = is_chained ? static_cast<snd_seq_event_cell *>(event->data.ext.ptr) : nullptr;

		// The copy is a chain whatever form the source had. Setting the flag and clearing the
		// pointer before the first data cell lets the fail path free a partly built event.
		cell->event.data.ext.len = extlen | SND_SEQ_EXT_CHAINED;
		cell->event.data.ext.ptr = nullptr;
		snd_seq_event_cell *tail = nullptr;
		while (ncells-- > 0) {
			int size = len < (int)sizeof(snd_seq_event) ? len : (int)sizeof(snd_seq_event);
			snd_seq_event_cell *tmp;
			err = snd_seq_cell_alloc(pool, &tmp, nonblock, f);
			if (err < 0)
				goto fail;
			// Linked before it is filled, so a failed user copy still finds this cell in the
			// chain.
			if (!cell->event.data.ext.ptr)
				cell->event.data.ext.ptr = tmp;
			if (tail)
				tail->next = tmp;
			tail = tmp;
			if (is_chained && src) {
				tmp->event = src->event;
				src = src->next;
			} else if (is_usrptr) {
				if (user_read_block(&tmp->event, buf, size)) {
					err = -EFAULT;
					goto fail;
				}
			} else {
				memcpy(&tmp->event, buf, size);
			}
			buf += size;
			len -= size;
		}
	}
	*cellp = cell;
	return 0;

fail:
	snd_seq_cell_free(cell);
	return err;
}

int snd_seq_pool_poll_wait(snd_seq_pool *pool, file *f, poll_table *wait)
{
	poll_wait(f, &pool->output_sleep, wait);
	return snd_seq_unused_cells(pool) >= pool->room;
}

int snd_seq_pool_init(snd_seq_pool *pool)
{
	if (!pool)
		return -EINVAL;
	// An array already in place is kept, even if pool->size has changed since.
	if (pool->ptr)
		return 0;
	auto *cells = static_cast<snd_seq_event_cell *>(vmalloc(sizeof(snd_seq_event_cell) * pool->size));
	if (!cells)
		return -ENOMEM;
	guard<pool_lock> g;
	// Tested again, as another caller may have installed an array during the allocation.
	if (pool->ptr) {
		vfree(cells);
		return 0;
	}
	pool->ptr = cells;
	pool->free = nullptr;
	for (int cell = 0; cell < pool->size; cell++) {
		snd_seq_event_cell *c = pool->ptr + cell;
		c->pool = pool;
		c->next = pool->free;
		pool->free = c;
	}
	// The wake-up threshold, half rounded up: 5 cells give 3.
	pool->room = (pool->size + 1) / 2;
	pool->max_used = 0;
	pool->total_elements = pool->size;
	return 0;
}

// Takes the cell array away once its cells are back. New allocations are refused meanwhile. On
// -EBUSY the pool goes on working with its old array.
int snd_seq_pool_done(snd_seq_pool *pool)
{
	if (!pool)
		return -EINVAL;
	{
		guard<pool_lock> g;
		pool->closing = 1;
	}
	// Sleepers in the allocation paths see closing and leave.
	wake_up_all(&pool->output_sleep);

	/* A signal does not cut this short: a closing file still gives its cells their time to come back. */
	for (int max_count = 5000; max_count > 0 && __atomic_load_n(&pool->counter, __ATOMIC_RELAXED) > 0;
	     max_count--)
		schedule_timeout_uninterruptible(1);
	snd_seq_event_cell *ptr;
	{
		guard<pool_lock> g;
		if (pool->counter > 0) {
			/* Cells still held by a reader or a queue point into the array: keep it. */
			pr_warn("snd_seq_pool_done timeout: %d cells remain\n", pool->counter);
			pool->closing = 0;
			return -EBUSY;
		}
		ptr = pool->ptr;
		pool->ptr = nullptr;
		pool->free = nullptr;
		// With no elements left, snd_seq_event_dup refuses an event of whatever size.
		pool->total_elements = 0;
	}
	vfree(ptr);
	// closing is lifted only after the array is gone, so snd_seq_pool_init can fill the pool
	// again.
	guard<pool_lock> g;
	pool->closing = 0;
	return 0;
}

// Makes the record alone, zeroed and with no cells; allocations fail with -EINVAL until
// snd_seq_pool_init has run.
snd_seq_pool *snd_seq_pool_new(int poolsize)
{
	auto *pool = static_cast<snd_seq_pool *>(kmalloc(sizeof(snd_seq_pool), GFP_KERNEL | __GFP_ZERO));
	if (!pool)
		return nullptr;
	init_waitqueue_head(&pool->output_sleep);
	pool->size = poolsize;
	return pool;
}

int snd_seq_pool_delete(snd_seq_pool **ppool)
{
	snd_seq_pool *pool = *ppool;
	*ppool = nullptr;
	if (!pool)
		return 0;
	if (snd_seq_pool_done(pool) < 0) {
		/* Its cells still come back to it: the record and array stay, and are lost. */
		guard<pool_lock> g;
		// Set again because snd_seq_pool_done lifted it on failure; no more cells are to be handed
		// out.
		pool->closing = 1;
		pool->leaked = true;
		return 0;
	}
	kfree(pool);
	return 0;
}

// Prints the counters with space as the indent; a null pool prints nothing.
void snd_seq_info_pool(snd_info_buffer *buffer, snd_seq_pool *pool, const char *space)
{
	if (!pool)
		return;
	snd_iprintf(buffer, "%sPool size          : %d\n", space, snd_seq_total_cells(pool));
	snd_iprintf(buffer, "%sCells in use       : %d\n", space, __atomic_load_n(&pool->counter, __ATOMIC_RELAXED));
	snd_iprintf(buffer, "%sPeak cells in use  : %d\n", space, pool->max_used);
	snd_iprintf(buffer, "%sAlloc success      : %d\n", space, pool->event_alloc_success);
	snd_iprintf(buffer, "%sAlloc failures     : %d\n", space, pool->event_alloc_failures);
}
