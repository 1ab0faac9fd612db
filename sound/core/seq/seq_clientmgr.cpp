/*
 * The client table and the sequencer device. A slot goes from free to
 * used at creation, to being-freed during deletion (lookups fail and the
 * number is not reused while the client's pool drains), and back to free.
 * A client's type stays none until it is fully built, so a half-built
 * client is never freed as a live one.
 *
 * Events written to the device are either delivered at once (direct),
 * or copied into the sender's output pool and handed to a queue, which
 * dispatches them here when due. Delivery goes to one destination or to
 * the subscribers of the source port; a failed queued delivery is bounced
 * to a sender that asked for it.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/hardirq.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/seq_device.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

#include "seq_clientmgr.h"
#include "seq_fifo.h"
#include "seq_memory.h"
#include "seq_ports.h"
#include "seq_queue.h"
#include "seq_system.h"
#include "seq_timer.h"

// Keeps the table of sequencer clients and carries events between them. Opening the device builds
// a user client; kernel code gets one from snd_seq_create_kernel_client, and both kinds send
// through snd_seq_client_enqueue_event. Direct events go straight to snd_seq_deliver_event, while
// others become pool cells that come back through snd_seq_dispatch_event and end in the same
// delivery code. register_mutex serialises creation and deletion, masked interrupts protect the
// table and the use counts, and a raised use count keeps a client alive while it is worked on.
// client_init_data has to run before the first client exists.
DEFINE_MUTEX(register_mutex);

/* Modules to load for global client numbers asked for; the list ends at the first negative entry. */
int seq_client_load[15] = { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };

// Declared early because it and bounce_error_event call each other. The recursion ends after one
// bounce: the error event is direct and is sent with a null client, and either is enough to stop
// another.
int snd_seq_deliver_single_event(snd_seq_client *client, snd_seq_event *event, int filter, int atomic, int hop);

namespace {

// [Q] marks data read and written with interrupts masked by guard<irqsave>; [R] marks counters
// changed under register_mutex.
snd_seq_client *clienttab[SND_SEQ_MAX_CLIENTS];   /* [Q] */
bool clienttablock[SND_SEQ_MAX_CLIENTS];          /* [Q] being freed */
int client_usage_cur;                               /* [R] */
int client_usage_peak;                              /* [R] */

// Shared by all clients, so a wake-up may concern another one; the waiter in seq_free_client1
// tests its own client's use count again.
DECLARE_WAIT_QUEUE_HEAD(client_unused_wait);

bool snd_seq_write_pool_allocated(snd_seq_client *client) { return snd_seq_total_cells(client->pool) > 0; }

// Takes no reference. Call it with interrupts masked, and raise use before unmasking if the client
// is needed afterwards, since deletion may otherwise free it.
snd_seq_client *clientptr(int clientid)
{
	if (clientid < 0 || clientid >= SND_SEQ_MAX_CLIENTS)
		return nullptr;
	return clienttab[clientid];
}

/* An interruptible wait with the client's ioctl_mutex given up meanwhile. */
template <typename Ready> int wait_unlocked(snd_seq_client *client, wait_queue_head *wq, Ready ready)
{
	// Callers must hold ioctl_mutex and get it back even when the wait was interrupted, so their
	// common unlock path stays valid. Anything read under the mutex may have changed by the time
	// this returns.
	mutex_unlock(&client->ioctl_mutex);
	int err = snd_seq_wait_until(wq, TASK_INTERRUPTIBLE, ready);
	mutex_lock(&client->ioctl_mutex);
	return err;
}

/* ---- Creation and deletion ---- */

snd_seq_client *seq_create_client1(int client_index, int poolsize)
{
	// The memory is zeroed, so the use count starts at 0 and no filter is set. The caller frees
	// the structure in the end; seq_free_client1 releases only what hangs off it.
	auto *client = static_cast<snd_seq_client *>(kmalloc(sizeof(snd_seq_client), GFP_KERNEL | __GFP_ZERO));
	if (!client)
		return nullptr;
	client->pool = snd_seq_pool_new(poolsize);
	if (!client->pool) {
		kfree(client);
		return nullptr;
	}
	client->type = SND_SEQ_CLIENT_NONE;
	INIT_LIST_HEAD(&client->ports_list_head);
	mutex_init(&client->ports_mutex);
	mutex_init(&client->ioctl_mutex);

	// The test for a free slot and its claim share one masked section, so two creators cannot take
	// the same number. A slot still marked in clienttablock counts as taken, because its former
	// owner is being torn down.
	guard<irqsave> g;
	if (client_index >= 0) {
		if (clienttab[client_index] || clienttablock[client_index])
			goto refused;
		clienttab[client_index] = client;
		client->number = client_index;
		return client;
	}
	// A negative index asks for a number from the dynamic range: the lowest free one is taken.
	// With none left, the loop falls through to the refusal.
	for (int c = SND_SEQ_DYNAMIC_CLIENTS_BEGIN; c < SND_SEQ_MAX_CLIENTS; c++) {
		if (clienttab[c] || clienttablock[c])
			continue;
		clienttab[c] = client;
		client->number = c;
		return client;
	}
refused:
	snd_seq_pool_delete(&client->pool);
	kfree(client);
	return nullptr;
}

/* Caller holds register_mutex. */
int seq_free_client1(snd_seq_client *client)
{
	if (!client)
		return 0;
	snd_seq_delete_all_ports(client);
	snd_seq_queue_client_leave(client->number);
	{
		// Marking the slot and clearing it must happen together: between the two, the number would
		// look free to a creator or merely absent to a lookup, which could then try to load a
		// module for it.
		guard<irqsave> g;
		clienttablock[client->number] = true;
		clienttab[client->number] = nullptr;
	}
	// Holders that found the client before its slot was cleared may still be using its pool. New
	// lookups fail from here on, so the count can only fall, and the pool is deleted after it
	// reaches zero.
	snd_seq_wait_until(&client_unused_wait, TASK_UNINTERRUPTIBLE, [&] { return client->use == 0; });
	snd_seq_queue_client_termination(client->number);
	if (client->pool)
		snd_seq_pool_delete(&client->pool);
	{
		guard<irqsave> g;
		// Only now may the number be handed out again, with the old client's queue entries and
		// pool dealt with.
		clienttablock[client->number] = false;
	}
	return 0;
}

// Does not free the structure: snd_seq_release and snd_seq_delete_kernel_client do that after it
// returns. The exit is announced once register_mutex has been dropped, and client->number is still
// readable then.
void seq_free_client(snd_seq_client *client)
{
	mutex_lock(&register_mutex);
	switch (client->type) {
	case SND_SEQ_CLIENT_NONE:
		pr_warn("Seq: Trying to free unused client %d\n", client->number);
		break;
	case SND_SEQ_USER_CLIENT:
	case SND_SEQ_KERNEL_CLIENT:
		seq_free_client1(client);
		client_usage_cur--;
		break;
	default:
		pr_err("Seq: Trying to free client %d with undefined type = %d\n", client->number, client->type);
	}
	mutex_unlock(&register_mutex);
	snd_seq_system_client_ev_client_exit(client->number);
}

/* ---- The device's file operations ---- */

int snd_seq_open(inode *i, file *f)
{
	int err = nonseekable_open(i, f);
	if (err < 0)
		return err;
	if (mutex_lock_interruptible(&register_mutex))
		return -ERESTARTSYS;
	snd_seq_client *client = seq_create_client1(-1, SND_SEQ_DEFAULT_EVENTS);
	if (!client) {
		mutex_unlock(&register_mutex);
		return -ENOMEM;
	}
	unsigned mode = f->f_mode & (FMODE_READ | FMODE_WRITE);
	client->accept_input = 1;
	client->accept_output = 1;
	snd_seq_user_client *user = &client->data.user;
	user->fifo = nullptr;
	user->fifo_pool_size = 0;
	if (mode & FMODE_READ) {
		user->fifo_pool_size = SND_SEQ_DEFAULT_CLIENT_EVENTS;
		user->fifo = snd_seq_fifo_new(user->fifo_pool_size);
		if (!user->fifo) {
			// The type is still none and the client has not been counted, so seq_free_client1 is
			// called directly; seq_free_client would take register_mutex a second time and refuse
			// the type.
			seq_free_client1(client);
			kfree(client);
			mutex_unlock(&register_mutex);
			return -ENOMEM;
		}
	}
	if (mode == FMODE_READ)
		client->accept_output = 0;
	else if (mode == FMODE_WRITE)
		client->accept_input = 0;
	// Counted after the last step that can fail, so the decrement in seq_free_client matches
	// exactly one increment.
	client_usage_cur++;
	if (client_usage_cur > client_usage_peak)
		client_usage_peak = client_usage_cur;
	client->type = SND_SEQ_USER_CLIENT;
	mutex_unlock(&register_mutex);

	int c = client->number;
	f->private_data = client;
	user->file = f;
	snprintf(client->name, sizeof(client->name), "Client-%d", c);
	snd_seq_system_client_ev_client_start(c);
	return 0;
}

int snd_seq_release(inode *, file *f)
{
	auto *client = static_cast<snd_seq_client *>(f->private_data);
	if (client) {
		// The order matters: seq_free_client waits until no delivery holds the client, and such a
		// delivery may be writing into the FIFO. Only then can the FIFO and the structure go.
		seq_free_client(client);
		if (client->data.user.fifo)
			snd_seq_fifo_delete(&client->data.user.fifo);
		kfree(client);
	}
	return 0;
}

ssize_t snd_seq_read(file *f, char *buf, size_t count, loff_t *)
{
	auto *client = static_cast<snd_seq_client *>(f->private_data);
	if (!(f->f_mode & FMODE_READ))
		return -ENXIO;
	if (!user_range_ok(buf, count))
		return -EFAULT;
	if (!client->accept_input)
		return -ENXIO;
	snd_seq_fifo *fifo = client->data.user.fifo;
	if (!fifo)
		return -ENXIO;

	if (__atomic_load_n(&fifo->overflow, __ATOMIC_RELAXED) > 0) {
		/* The reader has missed events: it is told once, with the FIFO emptied. */
		snd_seq_fifo_clear(fifo);
		return -ENOSPC;
	}

	/* Cells are held while their bytes go out: no resize of the FIFO meanwhile. */
	mutex_lock(&client->ioctl_mutex);
	long result = 0;
	int err = 0;
	snd_seq_event_cell *cell;
	bool nonblock = f->f_flags & O_NONBLOCK;
	while (count >= sizeof(snd_seq_event)) {
		err = snd_seq_fifo_cell_out(fifo, &cell, 1);
		// Sleeps only while nothing has been copied yet. Once one event is out, an empty FIFO ends
		// the call with a short read instead of blocking.
		if (err == -EAGAIN && !nonblock && !result) {
			err = wait_unlocked(client, &fifo->input_sleep, [&] { return snd_seq_fifo_avail(fifo) > 0; });
			if (err < 0)
				break;
			continue;
		}
		if (err < 0)
			break;
		/* What goes out carries no kernel address: neither a data chain nor a bounced event. */
		snd_seq_event out = cell->event;
		bool variable = snd_seq_ev_is_variable(&out);
		if (variable) {
			out.data.ext.len &= SND_SEQ_EXT_MASK;
			out.data.ext.ptr = nullptr;
		} else if (out.type == SND_SEQ_EVENT_KERNEL_ERROR) {
			out.data.quote.event = nullptr;
		}
		// On a failed copy the cell goes back to the FIFO, so the event is not lost and a later
		// read can fetch it.
		if (user_write_block(buf, &out, sizeof(snd_seq_event))) {
			err = -EFAULT;
			goto put_back;
		}
		count -= sizeof(snd_seq_event);
		buf += sizeof(snd_seq_event);
		if (variable) {
			/* The data follows the header, padded to whole records. */
			err = snd_seq_expand_var_event(&cell->event, count, buf, 0, sizeof(snd_seq_event));
			if (err < 0)
				goto put_back_header;
			result += err;
			count -= err;
			buf += err;
		}
		snd_seq_cell_free(cell);
		result += sizeof(snd_seq_event);
		continue;
put_back_header:
		/* The header went out but its data does not fit: take the header back too. */
		count += sizeof(snd_seq_event);
		buf -= sizeof(snd_seq_event);
put_back:
		snd_seq_fifo_cell_putback(fifo, cell);
		break;
	}
	mutex_unlock(&client->ioctl_mutex);
	if (err == -EAGAIN && result > 0)
		err = 0;
	// An error that follows delivered events is hidden behind the byte count; the next read meets
	// the cause again if it persists.
	return err < 0 && !result ? err : result;
}

ssize_t snd_seq_write(file *f, const char *buf, size_t count, loff_t *)
{
	auto *client = static_cast<snd_seq_client *>(f->private_data);
	if (!(f->f_mode & FMODE_WRITE))
		return -ENXIO;
	if (!client->accept_output || !client->pool)
		return -ENXIO;

	mutex_lock(&client->ioctl_mutex);
	int err = 0;
	// The output pool gets its cells on the first write, so a client that only reads never pays
	// for them. ioctl_mutex keeps two writers from initialising it at once.
	if (client->pool->size > 0 && !snd_seq_write_pool_allocated(client)) {
		err = snd_seq_pool_init(client->pool);
		if (err < 0) {
			mutex_unlock(&client->ioctl_mutex);
			return -ENOMEM;
		}
	}
	long written = 0;
	// This stands when count is smaller than one event: the loop does not run and the write fails
	// instead of returning 0.
	err = -EINVAL;
	while (count >= sizeof(snd_seq_event)) {
		snd_seq_event event;
		size_t len = sizeof(event);
		if (user_read_block(&event, buf, len)) {
			err = -EFAULT;
			break;
		}
		// The source client is overwritten with the writer's own number, whatever the buffer says;
		// only the source port is taken from the event.
		event.source.client = client->number;
		if (check_event_type_and_length(&event)) {
			err = -EINVAL;
			break;
		}
		// Empty events are stepped over but still count as written, so the caller's position moves
		// past them.
		if (event.type == SND_SEQ_EVENT_NONE)
			goto skip;
		if (snd_seq_ev_is_reserved(event.type)) {
			err = -EINVAL;
			break;
		}
		if (snd_seq_ev_is_variable(&event)) {
			size_t extlen = event.data.ext.len & SND_SEQ_EXT_MASK;
			// The data must lie wholly inside this write, because the pointer set below refers to
			// the caller's buffer just behind the header.
			if (extlen + len > count) {
				err = -EINVAL;
				break;
			}
			// The flag marks the pointer as a user address for the code that copies the data. The
			// step to the next event is header plus exact data length, without the padding that
			// snd_seq_read adds.
			event.data.ext.len = extlen | SND_SEQ_EXT_USRPTR;
			event.data.ext.ptr = const_cast<char *>(buf) + sizeof(snd_seq_event);
			len += extlen;
		}
		/* A full pool is waited for with the mutex given up, so the client's requests still run. */
		err = snd_seq_client_enqueue_event(client, &event, f, !(f->f_flags & O_NONBLOCK), 0, 0,
						   &client->ioctl_mutex);
		if (err < 0)
			break;
skip:
		count -= len;
		buf += len;
		written += len;
	}
	mutex_unlock(&client->ioctl_mutex);
	return written ? written : err;
}

unsigned snd_seq_poll(file *f, poll_table *wait)
{
	auto *client = static_cast<snd_seq_client *>(f->private_data);
	unsigned mask = 0;
	unsigned mode = f->f_mode & (FMODE_READ | FMODE_WRITE);
	if ((mode & FMODE_READ) && client->data.user.fifo) {
		if (snd_seq_fifo_poll_wait(client->data.user.fifo, f, wait))
			mask |= POLLIN | POLLRDNORM;
	}
	if (mode & FMODE_WRITE) {
		// A pool without cells counts as writable, since the first write is what allocates them;
		// waiting for room before that could last for ever.
		if (!snd_seq_write_pool_allocated(client) || snd_seq_pool_poll_wait(client->pool, f, wait))
			mask |= POLLOUT | POLLWRNORM;
	}
	return mask;
}

long snd_seq_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	auto *client = static_cast<snd_seq_client *>(f->private_data);
	if (!client)
		return -ENXIO;
	// The argument is a user address here, hence false; snd_seq_kernel_client_ctl makes the same
	// call with true.
	return snd_seq_do_ioctl(client, cmd, reinterpret_cast<void *>(arg), false);
}


} // namespace

const file_operations snd_seq_f_ops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = snd_seq_read,
	.write = snd_seq_write,
	.poll = snd_seq_poll,
	.unlocked_ioctl = snd_seq_ioctl,
	.open = snd_seq_open,
	.release = snd_seq_release,
};

namespace {

/* ---- Delivery ---- */

/* Re-stamps the event with the current time of the queue. */
void update_timestamp_of_queue(snd_seq_event *event, int queue, bool real_time)
{
	// If the queue does not exist, the event keeps its old stamp and queue, and delivery goes on.
	snd_seq_queue *q = queueptr(queue);
	if (!q)
		return;
	event->queue = queue;
	event->flags &= ~SND_SEQ_TIME_STAMP_MASK;
	if (real_time) {
		event->time.time = snd_seq_timer_get_cur_time(q->timer);
		event->flags |= SND_SEQ_TIME_STAMP_REAL;
	} else {
		event->time.tick = snd_seq_timer_get_cur_tick(q->timer);
		event->flags |= SND_SEQ_TIME_STAMP_TICK;
	}
}

// One bit per event type, set for types let through: type 60 is bit 4 of byte 7. Without
// SND_SEQ_FILTER_USE_EVENT the bitmap is ignored and everything passes.
bool event_filtered(const snd_seq_client *client, unsigned type)
{
	return (client->filter & SND_SEQ_FILTER_USE_EVENT) && !(client->event_filter[type / 8] & (1u << (type % 8)));
}

/* The failed destination and error back to the sender, when it asked for bounces. */
int bounce_error_event(snd_seq_client *client, snd_seq_event *event, int err, int atomic, int hop)
{
	if (!client || !(client->filter & SND_SEQ_FILTER_BOUNCE) || !client->accept_input)
		return 0;
	snd_seq_event bounce_ev;
	memset(&bounce_ev, 0, sizeof(bounce_ev));
	bounce_ev.type = SND_SEQ_EVENT_KERNEL_ERROR;
	bounce_ev.flags = SND_SEQ_EVENT_LENGTH_FIXED;
	// Direct, so a failure to deliver this event is not bounced in turn.
	bounce_ev.queue = SND_SEQ_QUEUE_DIRECT;
	bounce_ev.source.client = SND_SEQ_CLIENT_SYSTEM;
	bounce_ev.source.port = SND_SEQ_PORT_SYSTEM_ANNOUNCE;
	bounce_ev.dest.client = client->number;
	bounce_ev.dest.port = event->source.port;
	bounce_ev.data.quote.origin = event->dest;
	// Points at the caller's event, not a copy, so it is meaningful only during this delivery; a
	// receiver must not keep it.
	bounce_ev.data.quote.event = event;
	// Errors are negative here and reported positive: -ENOENT arrives as the plain ENOENT value.
	bounce_ev.data.quote.value = -err;
	int result = snd_seq_deliver_single_event(nullptr, &bounce_ev, 0, atomic, hop + 1);
	if (result < 0) {
		client->event_lost++;
		return result;
	}
	return result;
}

} // namespace

int snd_seq_deliver_single_event(snd_seq_client *client, snd_seq_event *event, int filter, int atomic, int hop)
{
	(void)filter;
	int result = -ENOENT;
	// Read before re-stamping, which overwrites event->queue. Testing later would make a direct
	// event look queued and cause a bounce.
	bool direct = snd_seq_ev_is_direct(event);
	snd_seq_client *dest = snd_seq_client_use_ptr(event->dest.client);
	snd_seq_client_port *dest_port = nullptr;
	if (!dest)
		goto out;
	// A filtered event or closed input reports the same -ENOENT as a missing client, so a queued
	// event refused here can bounce as well.
	if (!dest->accept_input || event_filtered(dest, event->type))
		goto out;
	dest_port = snd_seq_port_use_ptr(dest, event->dest.port);
	if (!dest_port)
		goto out;
	if (!(dest_port->capability & SND_SEQ_PORT_CAP_WRITE)) {
		result = -EPERM;
		goto out;
	}
	if (dest_port->timestamping)
		update_timestamp_of_queue(event, dest_port->time_queue, dest_port->time_real);

	// result is still -ENOENT here. It stays so for a client whose type is none because it is half
	// built, for a user client without a FIFO and for a port without event_input.
	switch (dest->type) {
	case SND_SEQ_USER_CLIENT:
		if (dest->data.user.fifo)
			result = snd_seq_fifo_event_in(dest->data.user.fifo, event);
		break;
	case SND_SEQ_KERNEL_CLIENT:
		if (dest_port->event_input)
			result = dest_port->event_input(event, direct, dest_port->private_data, atomic, hop);
		break;
	}
out:
	snd_seq_port_unlock(dest_port);
	if (dest)
		snd_seq_client_unlock(dest);
	// Both references are dropped before the bounce, which looks up and holds its own destination.
	// Direct senders get the error as a return value, so only queued events are bounced.
	if (result < 0 && !direct)
		result = bounce_error_event(client, event, result, atomic, hop);
	return result;
}

namespace {

int deliver_to_subscribers(snd_seq_client *client, snd_seq_event *event, int atomic, int hop)
{
	snd_seq_client_port *src_port = snd_seq_port_use_ptr(client, event->source.port);
	if (!src_port)
		return -EINVAL;
	// Delivery rewrites the destination and perhaps the stamp and queue, so the event is restored
	// after each subscriber and again at the end, when the caller may still need it.
	snd_seq_event event_saved = *event;
	snd_seq_port_subs_info *grp = &src_port->c_src;
	int result = 0, num_ev = 0;

	/* In interrupt context the list cannot be locked by the semaphore: masking keeps writers out. */
	unsigned long flags = 0;
	if (atomic)
		flags = local_irq_save();
	else
		down_read(&grp->list_mutex);
	list_head *p;
	list_for_each(p, &grp->list_head) {
		auto *subs = list_entry(p, snd_seq_subscribers, src_list);
		event->dest = subs->info.dest;
		if (subs->info.flags & SND_SEQ_PORT_SUBS_TIMESTAMP)
			update_timestamp_of_queue(event, subs->info.queue,
						  subs->info.flags & SND_SEQ_PORT_SUBS_TIME_REAL);
		result = snd_seq_deliver_single_event(client, event, 0, atomic, hop);
		// The first failure ends the walk and becomes the result. With no subscribers at all the
		// result is 0, which is not an error.
		if (result < 0)
			break;
		num_ev++;
		*event = event_saved;
	}
	if (atomic)
		local_irq_restore(flags);
	else
		up_read(&grp->list_mutex);
	*event = event_saved;
	snd_seq_port_unlock(src_port);
	return result < 0 ? result : num_ev;
}

} // namespace

int snd_seq_deliver_event(snd_seq_client *client, snd_seq_event *event, int atomic, int hop)
{
	// Kernel clients may pass an event on from event_input, handing hop along. The limit cuts off
	// a loop of ports subscribed to each other before it exhausts the stack.
	hop++;
	if (hop >= SND_SEQ_MAX_HOPS)
		return -EMLINK;
	if (event->queue == SND_SEQ_ADDRESS_SUBSCRIBERS || event->dest.client == SND_SEQ_ADDRESS_SUBSCRIBERS)
		return deliver_to_subscribers(client, event, atomic, hop);
	return snd_seq_deliver_single_event(client, event, 0, atomic, hop);
}

// Takes over the cell: on each path it is freed or queued again, so the caller must not touch it
// afterwards.
int snd_seq_dispatch_event(snd_seq_event_cell *cell, int atomic, int hop)
{
	snd_seq_client *client = snd_seq_client_use_ptr(cell->event.source.client);
	if (!client) {
		snd_seq_cell_free(cell);
		return -EINVAL;
	}
	int result;
	if (cell->event.type == SND_SEQ_EVENT_NOTE) {
		/* The note on goes now; the same cell becomes the note off, queued a duration later. */
		snd_seq_event tmpev = cell->event;
		tmpev.type = SND_SEQ_EVENT_NOTEON;
		result = snd_seq_deliver_event(client, &tmpev, atomic, hop);

		snd_seq_event *ev = &cell->event;
		ev->type = SND_SEQ_EVENT_NOTEOFF;
		ev->flags |= SND_SEQ_PRIORITY_HIGH;
		switch (ev->flags & SND_SEQ_TIME_STAMP_MASK) {
		case SND_SEQ_TIME_STAMP_TICK:
			ev->time.tick += ev->data.note.duration;
			break;
		case SND_SEQ_TIME_STAMP_REAL: {
			/* The duration is in milliseconds for real-time stamps. */
			ev->time.time.tv_nsec += 1000000 * (ev->data.note.duration % 1000);
			// The carry is taken before the nanoseconds are reduced. A stamp of 10 s and 700000000
			// ns with a duration of 2500 ms first becomes 1200000000 ns, then 13 s and 200000000
			// ns.
			ev->time.time.tv_sec += ev->data.note.duration / 1000 + ev->time.time.tv_nsec / 1000000000;
			ev->time.time.tv_nsec %= 1000000000;
			break;
		}
		}
		ev->data.note.velocity = ev->data.note.off_velocity;
		// If the note off cannot be queued, the cell is still ours and is freed. The returned
		// result remains that of the note on.
		if (snd_seq_enqueue_event(cell, atomic, hop) < 0)
			snd_seq_cell_free(cell);
	} else {
		result = snd_seq_deliver_event(client, &cell->event, atomic, hop);
		snd_seq_cell_free(cell);
	}
	snd_seq_client_unlock(client);
	return result;
}

int snd_seq_client_enqueue_event(snd_seq_client *client, snd_seq_event *event, file *f, int blocking, int atomic,
				 int hop, mutex *mutexp)
{
	// Addressing subscribers through the queue field means immediate delivery, so it is rewritten
	// as a direct event to the subscribers. With the address in dest.client the queue is kept, and
	// only the source port is checked now.
	if (event->queue == SND_SEQ_ADDRESS_SUBSCRIBERS) {
		event->dest.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
		event->queue = SND_SEQ_QUEUE_DIRECT;
	} else if (event->dest.client == SND_SEQ_ADDRESS_SUBSCRIBERS) {
		snd_seq_client_port *src_port = snd_seq_port_use_ptr(client, event->source.port);
		if (!src_port)
			return -EINVAL;
		snd_seq_port_unlock(src_port);
	}

	if (snd_seq_ev_is_direct(event)) {
		// A note needs a queue to hold its note off until the duration has passed, so it cannot be
		// sent directly.
		if (event->type == SND_SEQ_EVENT_NOTE)
			return -EINVAL;
		return snd_seq_deliver_event(client, event, atomic, hop);
	}

	if (snd_seq_queue_is_used(event->queue, client->number) <= 0)
		return -EINVAL;
	if (!snd_seq_write_pool_allocated(client))
		return -ENXIO;

	snd_seq_event_cell *cell;
	// The copy lets the event outlive the caller's buffer. Atomic callers do not wait for a free
	// cell, even when blocking was asked for.
	int err = snd_seq_event_dup(client->pool, event, &cell, !blocking || atomic, f, mutexp);
	if (err < 0)
		return err;
	err = snd_seq_enqueue_event(cell, atomic, hop);
	if (err < 0) {
		// A queue that refuses the cell has not taken ownership, so it is returned to the pool
		// here.
		snd_seq_cell_free(cell);
		return err;
	}
	return 0;
}

// Returns the client with its use count raised; each success needs a matching
// snd_seq_client_unlock, or deletion waits for ever. Outside interrupts a miss may load a module
// and then look again, so the call can sleep.
snd_seq_client *snd_seq_client_use_ptr(int clientid)
{
	if (clientid < 0 || clientid >= SND_SEQ_MAX_CLIENTS)
		return nullptr;
	{
		guard<irqsave> g;
		snd_seq_client *client = clientptr(clientid);
		if (client) {
			client->use++;
			return client;
		}
		// The number is being freed, not unknown, so loading a module for it would be pointless.
		if (clienttablock[clientid])
			return nullptr;
	}
	if (!in_interrupt()) {
		static bool client_requested[SND_SEQ_GLOBAL_CLIENTS];
		static bool card_requested[SND_CARDS];
		if (clientid < SND_SEQ_GLOBAL_CLIENTS) {
			for (int idx = 0; idx < 15; idx++) {
				if (seq_client_load[idx] < 0)
					break;
				if (seq_client_load[idx] == clientid) {
					if (!client_requested[clientid]) {
						// Set before the request, so a lookup made while the module loads does not
						// ask again. A failed load is not retried either.
						client_requested[clientid] = true;
						request_module("snd-seq-client-%i", clientid);
					}
					break;
				}
			}
		} else if (clientid < SND_SEQ_DYNAMIC_CLIENTS_BEGIN) {
			// Client numbers above the global ones are dealt out to cards in equal blocks. With 16
			// global clients and 4 per card, client 21 gives (21 - 16) / 4, card 1.
			int card = (clientid - SND_SEQ_GLOBAL_CLIENTS) / SND_SEQ_CLIENTS_PER_CARD;
			if (card < snd_ecards_limit) {
				/* The limit comes from a boot parameter and may pass the card table. */
				if (card < SND_CARDS && !card_requested[card]) {
					card_requested[card] = true;
					snd_request_card(card);
				}
				snd_seq_device_load_drivers();
			}
		}
		guard<irqsave> g;
		snd_seq_client *client = clientptr(clientid);
		if (client) {
			client->use++;
			return client;
		}
	}
	return nullptr;
}

void snd_seq_client_unlock(snd_seq_client *client)
{
	if (client)
		snd_seq_use_end(&client_unused_wait, &client->use);
}

int snd_seq_client_notify_subscription(int client, int port, const snd_seq_port_subscribe *info, int evtype)
{
	snd_seq_event event;
	memset(&event, 0, sizeof(event));
	event.type = evtype;
	event.data.connect.dest = info->dest;
	event.data.connect.sender = info->sender;
	return snd_seq_system_notify(client, port, &event);
}

void snd_seq_use_end(wait_queue_head *wq, int *use)
{
	bool last;
	{
		guard<irqsave> g;
		// Once the count is zero a waiter may free the object, so the outcome is kept in a local
		// and *use is not read again. For clients the wait queue is static and outlives them.
		last = --*use == 0;
	}
	if (last)
		wake_up_all(wq);
}

int snd_seq_client_count() { return client_usage_cur; }
int snd_seq_client_peak() { return client_usage_peak; }

/* ---- Kernel clients ---- */

int snd_seq_create_kernel_client(snd_card *card, int client_index, const char *name_fmt, ...)
{
	if (card && client_index >= SND_SEQ_CLIENTS_PER_CARD)
		return -EINVAL;
	if (!card && client_index >= SND_SEQ_GLOBAL_CLIENTS)
		return -EINVAL;
	if (mutex_lock_interruptible(&register_mutex))
		return -ERESTARTSYS;
	if (card) {
		// The inverse of the mapping in snd_seq_client_use_ptr: with 16 global clients and 4 per
		// card, index 1 on card 2 becomes 16 + 8 + 1 = 25.
		client_index += SND_SEQ_GLOBAL_CLIENTS + card->number * SND_SEQ_CLIENTS_PER_CARD;
		if (client_index >= SND_SEQ_DYNAMIC_CLIENTS_BEGIN)
			client_index = -1;
	}
	// A negative index creates nothing and ends in -EBUSY, as does a taken number. The pool size
	// is 0, so queued events from this client get -ENXIO until its pool has cells.
	snd_seq_client *client = client_index >= 0 ? seq_create_client1(client_index, 0) : nullptr;
	if (!client) {
		mutex_unlock(&register_mutex);
		return -EBUSY;
	}
	client->accept_input = 1;
	client->accept_output = 1;
	client->data.kernel.card = card;
	va_list args;
	va_start(args, name_fmt);
	vsnprintf(client->name, sizeof(client->name), name_fmt, args);
	va_end(args);
	client->type = SND_SEQ_KERNEL_CLIENT;
	client_usage_cur++;
	if (client_usage_cur > client_usage_peak)
		client_usage_peak = client_usage_cur;
	mutex_unlock(&register_mutex);
	snd_seq_system_client_ev_client_start(client->number);
	return client->number;
}

int snd_seq_delete_kernel_client(int client)
{
	snd_seq_client *ptr;
	{
		guard<irqsave> g;
		// No reference is taken: seq_free_client waits for the use count to reach zero and would
		// wait for ever on one held here.
		ptr = clientptr(client);
	}
	if (!ptr)
		return -EINVAL;
	seq_free_client(ptr);
	kfree(ptr);
	return 0;
}

namespace {

/* The checks every kernel client's event passes, then send on the client: its result, or the check's error. */
template <typename Send> int kernel_client_send(int client, snd_seq_event *ev, Send send)
{
	// Stamped before the checks, so a kernel client also sends under its own number. The reference
	// is held across send, which keeps the client and its pool alive until the event has been
	// handed over.
	ev->source.client = client;
	if (check_event_type_and_length(ev))
		return -EINVAL;
	snd_seq_client *cptr = snd_seq_client_use_ptr(client);
	if (!cptr)
		return -EINVAL;
	int result = cptr->accept_output ? send(cptr) : -EPERM;
	snd_seq_client_unlock(cptr);
	return result;
}

int kernel_client_enqueue(int client, snd_seq_event *ev, file *f, int blocking, int atomic, int hop)
{
	if (ev->type == SND_SEQ_EVENT_NONE)
		return 0;
	if (ev->type == SND_SEQ_EVENT_KERNEL_ERROR)
		return -EINVAL;
	return kernel_client_send(client, ev, [&](snd_seq_client *cptr) {
		return snd_seq_client_enqueue_event(cptr, ev, f, blocking, atomic, hop, nullptr);
	});
}

} // namespace

int snd_seq_kernel_client_enqueue(int client, snd_seq_event *ev, int atomic, int hop)
{
	return kernel_client_enqueue(client, ev, nullptr, 0, atomic, hop);
}

int snd_seq_kernel_client_enqueue_blocking(int client, snd_seq_event *ev, file *f, int atomic, int hop)
{
	return kernel_client_enqueue(client, ev, f, 1, atomic, hop);
}

int snd_seq_kernel_client_dispatch(int client, snd_seq_event *ev, int atomic, int hop)
{
	// Forcing the direct queue skips scheduling, so the event is delivered within this call and
	// its result is the delivery's own.
	ev->queue = SND_SEQ_QUEUE_DIRECT;
	return kernel_client_send(client, ev,
				  [&](snd_seq_client *cptr) { return snd_seq_deliver_event(cptr, ev, atomic, hop); });
}

int snd_seq_kernel_client_ctl(int clientid, unsigned cmd, void *arg)
{
	snd_seq_client *client;
	{
		guard<irqsave> g;
		// Looked up by hand instead of through snd_seq_client_use_ptr, so an absent client gives
		// -ENXIO without any module being loaded.
		client = clientptr(clientid);
		if (client)
			client->use++;
	}
	if (!client)
		return -ENXIO;
	long result = snd_seq_do_ioctl(client, cmd, arg, true);
	snd_seq_client_unlock(client);
	return result;
}

int snd_seq_kernel_client_write_poll(int clientid, file *f, poll_table *wait)
{
	snd_seq_client *client;
	{
		guard<irqsave> g;
		client = clientptr(clientid);
	}
	if (!client)
		return -ENXIO;
	if (!snd_seq_write_pool_allocated(client))
		return 1;
	return snd_seq_pool_poll_wait(client->pool, f, wait) ? 1 : 0;
}

/* ---- Start-up ---- */

int client_init_data()
{
	// Forgets whatever the table holds without freeing it, so it belongs ahead of the system
	// client and the device node at start-up.
	guard<irqsave> g;
	for (int c = 0; c < SND_SEQ_MAX_CLIENTS; c++) {
		clienttab[c] = nullptr;
		clienttablock[c] = false;
	}
	return 0;
}

int snd_sequencer_device_init()
{
	if (mutex_lock_interruptible(&register_mutex))
		return -ERESTARTSYS;
	int err = snd_register_device(SND_DEVICE_TYPE_SEQUENCER, nullptr, 0, &snd_seq_f_ops, nullptr, "seq");
	mutex_unlock(&register_mutex);
	return err;
}

void snd_sequencer_device_done() { snd_unregister_device(SND_DEVICE_TYPE_SEQUENCER, nullptr, 0); }
