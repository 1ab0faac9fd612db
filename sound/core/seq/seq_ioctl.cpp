/*
 * The sequencer's requests. The record is copied in (from user memory, or
 * from the kernel client's own record), the handler works on that copy
 * under the client's ioctl_mutex, and the copy goes back whole when the
 * request returns data.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

#include "seq_clientmgr.h"
#include "seq_fifo.h"
#include "seq_memory.h"
#include "seq_ports.h"
#include "seq_queue.h"
#include "seq_system.h"
#include "seq_timer.h"

namespace {

// Looks at the pool's cells and not at pool->size: snd_seq_pool_new sets the size before any cell
// array exists, so the size alone says nothing about whether the pool is in use.
bool write_pool_allocated(snd_seq_client *client) { return snd_seq_total_cells(client->pool) > 0; }

/* A client looked up and released on every path out of the scope. */
struct client_ref {
	// Null when the number names no client; users test it before touching anything else.
	snd_seq_client *c;
	explicit client_ref(int number) : c(snd_seq_client_use_ptr(number)) {}
	~client_ref() { snd_seq_client_unlock(c); }
	// A copy would release the same reference twice, so copying is ruled out.
	client_ref(const client_ref &) = delete;
	client_ref &operator=(const client_ref &) = delete;
};

// The port counterpart of client_ref. Where both stand in one scope the client is declared first,
// so the port is released before the client it belongs to.
struct port_ref {
	snd_seq_client_port *p;
	port_ref(snd_seq_client *c, int number) : p(c ? snd_seq_port_use_ptr(c, number) : nullptr) {}
	// Takes over a reference the caller already holds, as from snd_seq_port_query_nearest; the
	// destructor gives it back.
	explicit port_ref(snd_seq_client_port *port) : p(port) {}
	~port_ref() { snd_seq_port_unlock(p); }
	port_ref(const port_ref &) = delete;
	port_ref &operator=(const port_ref &) = delete;
};

int snd_seq_ioctl_system_info(snd_seq_client *, void *arg)
{
	auto *info = static_cast<snd_seq_system_info *>(arg);
	// This request copies nothing in, so the record holds stale stack bytes until it is cleared
	// here. The reply goes back whole, reserved fields included.
	memset(info, 0, sizeof(*info));
	// The first four figures are fixed limits; the two cur_ fields are counts taken at the time of
	// the call.
	info->queues = SND_SEQ_MAX_QUEUES;
	info->clients = SND_SEQ_MAX_CLIENTS;
	info->ports = 256;
	info->channels = 256;
	info->cur_clients = snd_seq_client_count();
	info->cur_queues = snd_seq_queue_get_cur_queues();
	return 0;
}

// A pure check with no reply: it succeeds when the client exists and the caller's mode fits. With
// an 8-byte long, cpu_mode 8 passes and 9 is refused.
int snd_seq_ioctl_running_mode(snd_seq_client *, void *arg)
{
	auto *info = static_cast<snd_seq_running_info *>(arg);
	client_ref cptr(info->client);
	if (!cptr.c)
		return -ENOENT;
	if (info->big_endian != 0 || info->cpu_mode > sizeof(long))
		return -EINVAL;
	return 0;
}

// Shared by the direct query and the walk over clients, so both give the same reply. The caller
// must hold a reference on cptr.
void get_client_info(snd_seq_client *cptr, snd_seq_client_info *info)
{
	info->client = cptr->number;
	info->type = cptr->type;
	strlcpy(info->name, cptr->name, sizeof(info->name));
	info->filter = cptr->filter;
	info->event_lost = cptr->event_lost;
	// 32 bytes are 256 bits, the full filter bitmap.
	memcpy(info->event_filter, cptr->event_filter, 32);
	info->num_ports = cptr->num_ports;
	memset(info->reserved, 0, sizeof(info->reserved));
}

int snd_seq_ioctl_get_client_info(snd_seq_client *, void *arg)
{
	auto *info = static_cast<snd_seq_client_info *>(arg);
	client_ref cptr(info->client);
	if (!cptr.c)
		return -ENOENT;
	get_client_info(cptr.c, info);
	return 0;
}

// A client may change its own record and no other. Number and type serve as checks and are not
// settable; both are tested before the first write, so a refused request changes nothing.
int snd_seq_ioctl_set_client_info(snd_seq_client *client, void *arg)
{
	auto *info = static_cast<snd_seq_client_info *>(arg);
	if (client->number != info->client)
		return -EPERM;
	if (client->type != info->type)
		return -EINVAL;
	// An empty name means keep the present one.
	if (info->name[0])
		snd_seq_copy_name(client->name, info->name);
	client->filter = info->filter;
	client->event_lost = info->event_lost;
	memcpy(client->event_filter, info->event_filter, 32);
	return 0;
}

// Makes a port on the calling client, fills it from the request and announces it. The reply
// carries the address, so the caller learns which number was chosen.
int snd_seq_ioctl_create_port(snd_seq_client *client, void *arg)
{
	auto *info = static_cast<snd_seq_port_info *>(arg);
	if (info->addr.client != client->number)
		return -EPERM;
	/* Refused before anything is made: no port of the caller's is touched. */
	if (client->type == SND_SEQ_USER_CLIENT && info->kernel)
		return -EINVAL;
	// Without the GIVEN_PORT flag the port number in the request is ignored, and -1 is passed to
	// say that none was asked for.
	int port_idx = (info->flags & SND_SEQ_PORT_FLG_GIVEN_PORT) ? info->addr.port : -1;
	snd_seq_client_port *port = snd_seq_create_port(client, port_idx);
	if (!port)
		return -ENOMEM;
	// The record came from the kernel client's own memory here, so its callback pointers can be
	// taken over. They are set before the port is announced, so a listener that connects at once
	// finds them in place.
	if (client->type == SND_SEQ_KERNEL_CLIENT && info->kernel) {
		snd_seq_port_callback *callback = info->kernel;
		if (callback->owner)
			port->owner = callback->owner;
		port->private_data = callback->private_data;
		port->private_free = callback->private_free;
		port->callback_all = callback->callback_all;
		port->event_input = callback->event_input;
		// subscribe and unsubscribe serve the list of readers of this port, use and unuse the list
		// of writers to it.
		port->c_src.open = callback->subscribe;
		port->c_src.close = callback->unsubscribe;
		port->c_dest.open = callback->use;
		port->c_dest.close = callback->unuse;
	}
	// Replaces the requested address by the real one before the record is applied and copied back.
	info->addr = port->addr;
	snd_seq_set_port_info(port, info);
	/* The port may go as soon as it is announced: only its address is used from here. */
	snd_seq_addr addr = port->addr;
	snd_seq_system_client_ev_port_start(addr.client, addr.port);
	return 0;
}

int snd_seq_ioctl_delete_port(snd_seq_client *client, void *arg)
{
	auto *info = static_cast<snd_seq_port_info *>(arg);
	if (info->addr.client != client->number)
		return -EPERM;
	int err = snd_seq_delete_port(client, info->addr.port);
	// Announced only after the port was really deleted; a failed delete sends no event.
	if (err >= 0)
		snd_seq_system_client_ev_port_exit(client->number, info->addr.port);
	return err;
}

// Open to callers asking about other clients too. A missing client gives -ENXIO and a missing port
// -ENOENT, so the two can be told apart.
int snd_seq_ioctl_get_port_info(snd_seq_client *, void *arg)
{
	auto *info = static_cast<snd_seq_port_info *>(arg);
	client_ref cptr(info->addr.client);
	if (!cptr.c)
		return -ENXIO;
	port_ref port(cptr.c, info->addr.port);
	if (!port.p)
		return -ENOENT;
	snd_seq_get_port_info(port.p, info);
	return 0;
}

// Changes a port of the caller's own. A port number that does not exist is passed over, and the
// request still returns 0.
int snd_seq_ioctl_set_port_info(snd_seq_client *client, void *arg)
{
	auto *info = static_cast<snd_seq_port_info *>(arg);
	if (info->addr.client != client->number)
		return -EPERM;
	port_ref port(client, info->addr.port);
	if (port.p)
		snd_seq_set_port_info(port.p, info);
	return 0;
}

// True when the whole set of flags is present: a port with READ but without SUBS_READ fails a test
// for both.
bool has_caps(const snd_seq_client_port *port, unsigned flags) { return (port->capability & flags) == flags; }

// Decides whether client may join or part the two ports. A client needs no capability for its own
// end; for an end that is someone else's, the port must allow both the transfer and the
// subscription. Example: client 130 linking its own output to a port of client 14 is tested on the
// destination alone.
int check_subscription_permission(snd_seq_client *client, snd_seq_client_port *sport, snd_seq_client_port *dport,
				  const snd_seq_port_subscribe *subs)
{
	// The caller owns neither end, so it is a third party such as a patch bay. One port marked
	// NO_EXPORT is enough to refuse it.
	if (client->number != subs->sender.client && client->number != subs->dest.client) {
		if (has_caps(sport, SND_SEQ_PORT_CAP_NO_EXPORT) || has_caps(dport, SND_SEQ_PORT_CAP_NO_EXPORT))
			return -EPERM;
	}
	if (client->number != subs->sender.client &&
	    !has_caps(sport, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ))
		return -EPERM;
	if (client->number != subs->dest.client &&
	    !has_caps(dport, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE))
		return -EPERM;
	return 0;
}

// Common path of subscribe and unsubscribe. It pins both clients and then both ports, checks
// permission, changes the link and tells listeners. The references last until return, so neither
// end can be freed while the link is changed.
int subscription_request(snd_seq_client *client, const snd_seq_port_subscribe *subs, bool subscribe)
{
	// The error for an absent end differs by direction: -EINVAL when linking, -ENXIO when
	// unlinking.
	int missing = subscribe ? -EINVAL : -ENXIO;
	client_ref receiver(subs->dest.client);
	if (!receiver.c)
		return missing;
	client_ref sender(subs->sender.client);
	if (!sender.c)
		return missing;
	port_ref sport(sender.c, subs->sender.port);
	if (!sport.p)
		return missing;
	port_ref dport(receiver.c, subs->dest.port);
	if (!dport.p)
		return missing;
	int result = check_subscription_permission(client, sport.p, dport.p, subs);
	if (result < 0)
		return result;
	if (subscribe)
		result = snd_seq_port_connect(client, sender.c, sport.p, receiver.c, dport.p, subs);
	else
		result = snd_seq_port_disconnect(client, sender.c, sport.p, receiver.c, dport.p, subs);
	// Listeners hear of the change only when it took place; a refused or failed one stays silent.
	if (!result)
		snd_seq_client_notify_subscription(SND_SEQ_ADDRESS_SUBSCRIBERS, 0, subs,
						   subscribe ? SND_SEQ_EVENT_PORT_SUBSCRIBED
							     : SND_SEQ_EVENT_PORT_UNSUBSCRIBED);
	return result;
}

int snd_seq_ioctl_subscribe_port(snd_seq_client *client, void *arg)
{
	return subscription_request(client, static_cast<snd_seq_port_subscribe *>(arg), true);
}

int snd_seq_ioctl_unsubscribe_port(snd_seq_client *client, void *arg)
{
	return subscription_request(client, static_cast<snd_seq_port_subscribe *>(arg), false);
}

// The new queue belongs to the calling client. The number, lock state and owner are read back from
// the queue itself, so the reply shows what was really set.
int snd_seq_ioctl_create_queue(snd_seq_client *client, void *arg)
{
	auto *info = static_cast<snd_seq_queue_info *>(arg);
	int result = snd_seq_queue_alloc(client->number, info->locked, info->flags);
	if (result < 0)
		return result;
	// The allocation hands back a number and not a pointer, so the queue has to be looked up, and
	// that lookup is tested like the others.
	snd_seq_queue *q = queueptr(result);
	if (!q)
		return -EINVAL;
	info->queue = q->queue;
	info->locked = q->locked;
	info->owner = q->owner;
	// An unnamed queue gets a name from its number: queue 3 becomes "Queue-3". It is written to
	// the record first, so the caller sees it as well.
	if (!info->name[0])
		snprintf(info->name, sizeof(info->name), "Queue-%d", q->queue);
	snd_seq_copy_name(q->name, info->name);
	return 0;
}

int snd_seq_ioctl_delete_queue(snd_seq_client *client, void *arg)
{
	return snd_seq_queue_delete(client->number, static_cast<snd_seq_queue_info *>(arg)->queue);
}

int snd_seq_ioctl_get_queue_info(snd_seq_client *, void *arg)
{
	auto *info = static_cast<snd_seq_queue_info *>(arg);
	snd_seq_queue *q = queueptr(info->queue);
	if (!q)
		return -EINVAL;
	// The lookup must come before this, as clearing the record wipes the queue number the caller
	// passed in.
	memset(info, 0, sizeof(*info));
	info->queue = q->queue;
	info->owner = q->owner;
	info->locked = q->locked;
	strlcpy(info->name, q->name, sizeof(info->name));
	return 0;
}

// Takes or releases the lock on a queue and renames it. The caller must name itself as owner, so
// ownership cannot be handed to another client this way.
int snd_seq_ioctl_set_queue_info(snd_seq_client *client, void *arg)
{
	auto *info = static_cast<snd_seq_queue_info *>(arg);
	if (info->owner != client->number)
		return -EINVAL;
	if (!snd_seq_queue_check_access(info->queue, client->number))
		return -EPERM;
	if (snd_seq_queue_set_owner(info->queue, client->number, info->locked) < 0)
		return -EPERM;
	// Locking the queue also registers the caller as one of its users.
	if (info->locked)
		snd_seq_queue_use(info->queue, client->number, 1);
	snd_seq_queue *q = queueptr(info->queue);
	if (!q)
		return -EINVAL;
	// Ownership is looked at again on the queue itself before the name is changed.
	if (q->owner != client->number)
		return -EPERM;
	snd_seq_copy_name(q->name, info->name);
	return 0;
}

int snd_seq_ioctl_get_named_queue(snd_seq_client *, void *arg)
{
	auto *info = static_cast<snd_seq_queue_info *>(arg);
	// The name in the record may fill its 64 bytes with no terminator. The extra byte guarantees
	// one for the search.
	char name[65];
	memcpy(name, info->name, 64);
	name[64] = 0;
	snd_seq_queue *q = snd_seq_queue_find_name(name);
	if (!q)
		return -EINVAL;
	info->queue = q->queue;
	info->owner = q->owner;
	info->locked = q->locked;
	return 0;
}

int snd_seq_ioctl_get_queue_status(snd_seq_client *, void *arg)
{
	auto *status = static_cast<snd_seq_queue_status *>(arg);
	snd_seq_queue *q = queueptr(status->queue);
	if (!q)
		return -EINVAL;
	// As in the other queue queries, q is found first because this clears the number it was found
	// by.
	memset(status, 0, sizeof(*status));
	status->queue = q->queue;
	snd_seq_timer *tmr = q->timer;
	// Events waiting by tick and events waiting by real time sit in separate queues; the caller
	// gets their sum.
	status->events = snd_seq_prioq_avail(q->tickq) + snd_seq_prioq_avail(q->timeq);
	status->time = snd_seq_timer_get_cur_time(tmr);
	status->tick = tmr->tick.cur_tick;
	status->running = tmr->running;
	status->flags = q->flags;
	return 0;
}

int snd_seq_ioctl_get_queue_tempo(snd_seq_client *, void *arg)
{
	auto *tempo = static_cast<snd_seq_queue_tempo *>(arg);
	snd_seq_queue *q = queueptr(tempo->queue);
	if (!q)
		return -EINVAL;
	memset(tempo, 0, sizeof(*tempo));
	tempo->queue = q->queue;
	snd_seq_timer *tmr = q->timer;
	tempo->tempo = tmr->tempo;
	tempo->ppq = tmr->ppq;
	tempo->skew_value = tmr->skew;
	tempo->skew_base = tmr->skew_base;
	return 0;
}

// The tempo call may return a positive value for success; it is flattened to 0 here.
int snd_seq_ioctl_set_queue_tempo(snd_seq_client *client, void *arg)
{
	int result = snd_seq_set_queue_tempo(client->number, static_cast<snd_seq_queue_tempo *>(arg));
	return result < 0 ? result : 0;
}

int snd_seq_ioctl_get_queue_timer(snd_seq_client *, void *arg)
{
	auto *timer = static_cast<snd_seq_queue_timer *>(arg);
	snd_seq_queue *q = queueptr(timer->queue);
	if (!q)
		return -EINVAL;
	// Keeps the timer's type and id from being read halfway through snd_seq_ioctl_set_queue_timer,
	// which rewrites them under the same mutex. A signal during the wait ends the request.
	if (mutex_lock_interruptible(&q->timer_mutex))
		return -ERESTARTSYS;
	snd_seq_timer *tmr = q->timer;
	memset(timer, 0, sizeof(*timer));
	timer->queue = q->queue;
	timer->type = tmr->type;
	// The union describes a sound timer. For another type it stays zeroed.
	if (tmr->type == SND_SEQ_TIMER_SOUND) {
		timer->u.timer.dev_class = tmr->timer_id.dev_class;
		timer->u.timer.dev_sclass = tmr->timer_id.dev_sclass;
		timer->u.timer.card = tmr->timer_id.card;
		timer->u.timer.device = tmr->timer_id.device;
		timer->u.timer.subdevice = tmr->timer_id.subdevice;
		timer->u.timer.resolution = tmr->preferred_resolution;
	}
	mutex_unlock(&q->timer_mutex);
	return 0;
}

// Moves a queue to another sound timer by closing the old one, changing its description and
// opening the new one, all under timer_mutex. The result is that of the opening.
int snd_seq_ioctl_set_queue_timer(snd_seq_client *client, void *arg)
{
	auto *timer = static_cast<snd_seq_queue_timer *>(arg);
	if (timer->type != SND_SEQ_TIMER_SOUND)
		return -EINVAL;
	if (!snd_seq_queue_check_access(timer->queue, client->number))
		return -EPERM;
	snd_seq_queue *q = queueptr(timer->queue);
	if (!q)
		return -ENXIO;
	if (mutex_lock_interruptible(&q->timer_mutex))
		return -ERESTARTSYS;
	snd_seq_timer *tmr = q->timer;
	// The old timer is closed while its id fields still describe it; they are overwritten just
	// below.
	snd_seq_queue_timer_close(timer->queue);
	tmr->type = timer->type;
	tmr->timer_id.dev_class = timer->u.timer.dev_class;
	tmr->timer_id.dev_sclass = timer->u.timer.dev_sclass;
	tmr->timer_id.card = timer->u.timer.card;
	tmr->timer_id.device = timer->u.timer.device;
	tmr->timer_id.subdevice = timer->u.timer.subdevice;
	tmr->preferred_resolution = timer->u.timer.resolution;
	int result = snd_seq_queue_timer_open(timer->queue);
	mutex_unlock(&q->timer_mutex);
	return result;
}

int snd_seq_ioctl_get_queue_client(snd_seq_client *client, void *arg)
{
	auto *info = static_cast<snd_seq_queue_client *>(arg);
	// A negative answer means that the queue is not there; otherwise it says whether this client
	// uses it.
	int used = snd_seq_queue_is_used(info->queue, client->number);
	if (used < 0)
		return -EINVAL;
	info->used = used;
	info->client = client->number;
	return 0;
}

int snd_seq_ioctl_set_queue_client(snd_seq_client *client, void *arg)
{
	auto *info = static_cast<snd_seq_queue_client *>(arg);
	// A negative used changes nothing and turns the request into a plain query.
	if (info->used >= 0) {
		int err = snd_seq_queue_use(info->queue, client->number, info->used);
		if (err < 0)
			return err;
	}
	// The reply is read back from the queue and not echoed from the request.
	return snd_seq_ioctl_get_queue_client(client, arg);
}

int snd_seq_ioctl_get_client_pool(snd_seq_client *, void *arg)
{
	auto *info = static_cast<snd_seq_client_pool *>(arg);
	client_ref cptr(info->client);
	if (!cptr.c)
		return -ENOENT;
	snd_seq_get_client_pool_info(cptr.c, info);
	return 0;
}

// Resizes the caller's output pool, its input FIFO and its wake-up threshold. A size that is zero,
// too large or equal to the present one leaves that part alone. The steps take effect one by one,
// so an error in a later step does not undo an earlier one.
int snd_seq_ioctl_set_client_pool(snd_seq_client *client, void *arg)
{
	auto *info = static_cast<snd_seq_client_pool *>(arg);
	if (client->number != info->client)
		return -EINVAL;
	// A pool without cells is built even when the size asked for equals pool->size, since that
	// size may have been recorded with no array behind it.
	if (info->output_pool >= 1 && info->output_pool <= SND_SEQ_MAX_EVENTS &&
	    (!write_pool_allocated(client) || info->output_pool != (unsigned)client->pool->size)) {
		if (write_pool_allocated(client)) {
			// Comes first because snd_seq_pool_done waits for outstanding cells to return, and
			// cells still queued would hold it up until it gives up.
			snd_seq_queue_client_leave_cells(client->number);
			/* Refused while cells are still held somewhere: they would point into freed memory. */
			int rc = snd_seq_pool_done(client->pool);
			if (rc < 0)
				return rc;
		}
		// Set only once the old array is gone: after -EBUSY the size still matches the array that
		// was kept. snd_seq_pool_init reads it to build the new one.
		client->pool->size = info->output_pool;
		int rc = snd_seq_pool_init(client->pool);
		if (rc < 0)
			return rc;
	}
	// Kernel clients have no FIFO, and a user client may lack one too.
	if (client->type == SND_SEQ_USER_CLIENT && client->data.user.fifo && info->input_pool >= 1 &&
	    info->input_pool <= SND_SEQ_MAX_CLIENT_EVENTS &&
	    info->input_pool != (unsigned)client->data.user.fifo_pool_size) {
		int rc = snd_seq_fifo_resize(client->data.user.fifo, info->input_pool);
		if (rc < 0)
			return rc;
		// Recorded after the resize succeeded, so the figure reported later matches the FIFO.
		client->data.user.fifo_pool_size = info->input_pool;
	}
	// Must follow the rebuild, because snd_seq_pool_init resets room to half the pool. With a pool
	// of 500 and a room of 100, room is first 250 and then 100. The limit is the new size.
	if (info->output_room >= 1 && info->output_room <= (unsigned)client->pool->size)
		client->pool->room = info->output_room;
	snd_seq_get_client_pool_info(client, info);
	return 0;
}

int snd_seq_ioctl_remove_events(snd_seq_client *client, void *arg)
{
	auto *info = static_cast<snd_seq_remove_events *>(arg);
	// The two directions are separate bits, so one request can clear both. Input is dropped whole,
	// while output goes by the conditions in the record.
	if (info->remove_mode & SND_SEQ_REMOVE_INPUT) {
		if (client->type == SND_SEQ_USER_CLIENT && client->data.user.fifo)
			snd_seq_fifo_clear(client->data.user.fifo);
	}
	if (info->remove_mode & SND_SEQ_REMOVE_OUTPUT)
		snd_seq_queue_remove_cells(client->number, info);
	return 0;
}

// Looks for the link from sender to dest in the sender port's own list and returns its full
// record, including flags and queue.
int snd_seq_ioctl_get_subscription(snd_seq_client *, void *arg)
{
	auto *subs = static_cast<snd_seq_port_subscribe *>(arg);
	client_ref sender(subs->sender.client);
	if (!sender.c)
		return -EINVAL;
	port_ref sport(sender.c, subs->sender.port);
	if (!sport.p)
		return -EINVAL;
	int result = -ENOENT;
	snd_seq_port_subs_info *grp = &sport.p->c_src;
	// Held until the match has been copied, as an entry may be unlinked once the lock is dropped.
	down_read(&grp->list_mutex);
	list_head *p;
	list_for_each(p, &grp->list_head) {
		auto *s = list_entry(p, snd_seq_subscribers, src_list);
		if (s->info.dest.client == subs->dest.client && s->info.dest.port == subs->dest.port) {
			*subs = s->info;
			result = 0;
			break;
		}
	}
	up_read(&grp->list_mutex);
	return result;
}

// Returns one entry of a port's reader or writer list, chosen by index. A caller lists them by
// raising the index from 0 until -ENOENT. As an error copies nothing back, num_subs arrives only
// along with an entry.
int snd_seq_ioctl_query_subs(snd_seq_client *, void *arg)
{
	auto *subs = static_cast<snd_seq_query_subs *>(arg);
	client_ref cptr(subs->root.client);
	if (!cptr.c)
		return -ENXIO;
	port_ref port(cptr.c, subs->root.port);
	if (!port.p)
		return -ENXIO;
	snd_seq_port_subs_info *group;
	switch (subs->type) {
	case SND_SEQ_QUERY_SUBS_READ:
		group = &port.p->c_src;
		break;
	case SND_SEQ_QUERY_SUBS_WRITE:
		group = &port.p->c_dest;
		break;
	default:
		return -ENXIO;
	}
	int result = -ENOENT;
	down_read(&group->list_mutex);
	subs->num_subs = group->count;
	int i = 0;
	list_head *p;
	list_for_each(p, &group->list_head) {
		// Compares before counting, so index 0 is the first entry and index 2 the third.
		if (i++ == subs->index) {
			snd_seq_subscribers *s;
			// One subscription record hangs in two lists through two different members, so
			// list_entry must name the member of the list being walked. The address reported is
			// the far end: the destination for readers, the sender for writers.
			if (subs->type == SND_SEQ_QUERY_SUBS_READ) {
				s = list_entry(p, snd_seq_subscribers, src_list);
				subs->addr = s->info.dest;
			} else {
				s = list_entry(p, snd_seq_subscribers, dest_list);
				subs->addr = s->info.sender;
			}
			subs->flags = s->info.flags;
			subs->queue = s->info.queue;
			result = 0;
			break;
		}
	}
	up_read(&group->list_mutex);
	return result;
}

// Steps to the next client in use after the given number, skipping gaps. A caller starts with -1
// and feeds each reply back in until -ENOENT.
int snd_seq_ioctl_query_next_client(snd_seq_client *, void *arg)
{
	auto *info = static_cast<snd_seq_client_info *>(arg);
	/* Bounded before the step: the largest number must not wrap round to the first client. */
	if (info->client >= SND_SEQ_MAX_CLIENTS)
		return -ENOENT;
	// -1 starts at client 0, and 5 goes on from 6.
	int start = info->client < 0 ? 0 : info->client + 1;
	for (int c = start; c < SND_SEQ_MAX_CLIENTS; c++) {
		// Lives for one round of the loop, so an existing client is released before the next
		// number is tried.
		client_ref cptr(c);
		if (cptr.c) {
			get_client_info(cptr.c, info);
			return 0;
		}
	}
	return -ENOENT;
}

int snd_seq_ioctl_query_next_port(snd_seq_client *, void *arg)
{
	auto *info = static_cast<snd_seq_port_info *>(arg);
	client_ref cptr(info->addr.client);
	if (!cptr.c)
		return -ENXIO;
	// Moves past the port of the previous reply, which would otherwise be found again.
	info->addr.port++;
	port_ref port(snd_seq_port_query_nearest(cptr.c, info));
	if (!port.p)
		return -ENOENT;
	info->addr = port.p->addr;
	snd_seq_get_port_info(port.p, info);
	return 0;
}

// One row of the request table. cmd is the full request code, including the record size encoded in
// it; copy_in and copy_out say which way the record travels.
struct ioctl_handler {
	unsigned cmd;
	int (*func)(snd_seq_client *client, void *arg);
	bool copy_in;
	bool copy_out;
};

// Searched from the top by snd_seq_do_ioctl; the row with cmd 0 ends the search and must stay
// last.
constexpr ioctl_handler ioctl_handlers[] = {
	{ SND_SEQ_IOCTL_SYSTEM_INFO, snd_seq_ioctl_system_info, false, true },
	{ SND_SEQ_IOCTL_RUNNING_MODE, snd_seq_ioctl_running_mode, true, false },
	{ SND_SEQ_IOCTL_GET_CLIENT_INFO, snd_seq_ioctl_get_client_info, true, true },
	{ SND_SEQ_IOCTL_SET_CLIENT_INFO, snd_seq_ioctl_set_client_info, true, false },
	{ SND_SEQ_IOCTL_CREATE_PORT, snd_seq_ioctl_create_port, true, true },
	{ SND_SEQ_IOCTL_DELETE_PORT, snd_seq_ioctl_delete_port, true, false },
	{ SND_SEQ_IOCTL_GET_PORT_INFO, snd_seq_ioctl_get_port_info, true, true },
	{ SND_SEQ_IOCTL_SET_PORT_INFO, snd_seq_ioctl_set_port_info, true, false },
	{ SND_SEQ_IOCTL_SUBSCRIBE_PORT, snd_seq_ioctl_subscribe_port, true, false },
	{ SND_SEQ_IOCTL_UNSUBSCRIBE_PORT, snd_seq_ioctl_unsubscribe_port, true, false },
	{ SND_SEQ_IOCTL_CREATE_QUEUE, snd_seq_ioctl_create_queue, true, true },
	{ SND_SEQ_IOCTL_DELETE_QUEUE, snd_seq_ioctl_delete_queue, true, false },
	{ SND_SEQ_IOCTL_GET_QUEUE_INFO, snd_seq_ioctl_get_queue_info, true, true },
	{ SND_SEQ_IOCTL_SET_QUEUE_INFO, snd_seq_ioctl_set_queue_info, true, false },
	{ SND_SEQ_IOCTL_GET_NAMED_QUEUE, snd_seq_ioctl_get_named_queue, true, true },
	{ SND_SEQ_IOCTL_GET_QUEUE_STATUS, snd_seq_ioctl_get_queue_status, true, true },
	{ SND_SEQ_IOCTL_GET_QUEUE_TEMPO, snd_seq_ioctl_get_queue_tempo, true, true },
	{ SND_SEQ_IOCTL_SET_QUEUE_TEMPO, snd_seq_ioctl_set_queue_tempo, true, false },
	{ SND_SEQ_IOCTL_GET_QUEUE_TIMER, snd_seq_ioctl_get_queue_timer, true, true },
	{ SND_SEQ_IOCTL_SET_QUEUE_TIMER, snd_seq_ioctl_set_queue_timer, true, false },
	{ SND_SEQ_IOCTL_GET_QUEUE_CLIENT, snd_seq_ioctl_get_queue_client, true, true },
	{ SND_SEQ_IOCTL_SET_QUEUE_CLIENT, snd_seq_ioctl_set_queue_client, true, true },
	{ SND_SEQ_IOCTL_GET_CLIENT_POOL, snd_seq_ioctl_get_client_pool, true, true },
	{ SND_SEQ_IOCTL_SET_CLIENT_POOL, snd_seq_ioctl_set_client_pool, true, true },
	{ SND_SEQ_IOCTL_GET_SUBSCRIPTION, snd_seq_ioctl_get_subscription, true, true },
	{ SND_SEQ_IOCTL_QUERY_NEXT_CLIENT, snd_seq_ioctl_query_next_client, true, true },
	{ SND_SEQ_IOCTL_QUERY_NEXT_PORT, snd_seq_ioctl_query_next_port, true, true },
	{ SND_SEQ_IOCTL_REMOVE_EVENTS, snd_seq_ioctl_remove_events, true, false },
	{ SND_SEQ_IOCTL_QUERY_SUBS, snd_seq_ioctl_query_subs, true, true },
	{ 0, nullptr, false, false },
};

/* The largest record of the table. */
union ioctl_record {
	snd_seq_system_info system_info;
	snd_seq_running_info running_info;
	snd_seq_client_info client_info;
	snd_seq_port_info port_info;
	snd_seq_port_subscribe port_subscribe;
	snd_seq_queue_info queue_info;
	snd_seq_queue_status queue_status;
	snd_seq_queue_tempo queue_tempo;
	snd_seq_queue_timer queue_timer;
	snd_seq_queue_client queue_client;
	snd_seq_client_pool client_pool;
	snd_seq_remove_events remove_events;
	snd_seq_query_subs query_subs;
};

// Takes the record size from the 13 bits above the low 16 of the request code: 0x00bc0000 gives
// 0xbc, which is 188 bytes.
constexpr unsigned ioc_size(unsigned cmd) { return (cmd >> 16) & 0x1fff; }

// Fetches the record with a plain memcpy for a kernel caller and through the user access routine
// otherwise; whatever that routine reports as a failure becomes -EFAULT.
int copy_in(void *to, const void *arg, size_t n, bool kernel)
{
	if (kernel) {
		memcpy(to, arg, n);
		return 0;
	}
	return user_read_block(to, arg, n) ? -EFAULT : 0;
}

int copy_out(void *arg, const void *from, size_t n, bool kernel)
{
	if (kernel) {
		memcpy(arg, from, n);
		return 0;
	}
	return user_write_block(arg, from, n) ? -EFAULT : 0;
}

} // namespace

// Takes the client by number, so it can be called without a client record. Access to the queue is
// checked before its timer is touched.
int snd_seq_set_queue_tempo(int client, snd_seq_queue_tempo *tempo)
{
	if (!snd_seq_queue_check_access(tempo->queue, client))
		return -EPERM;
	return snd_seq_queue_timer_set_tempo(tempo->queue, client, tempo);
}

void snd_seq_get_client_pool_info(snd_seq_client *cptr, snd_seq_client_pool *info)
{
	memset(info, 0, sizeof(*info));
	info->client = cptr->number;
	info->output_pool = cptr->pool->size;
	info->output_room = cptr->pool->room;
	info->output_free = snd_seq_unused_cells(cptr->pool);
	if (cptr->type == SND_SEQ_USER_CLIENT) {
		info->input_pool = cptr->data.user.fifo_pool_size;
		// With no FIFO open the whole input pool counts as free; an existing FIFO gives the real
		// figure.
		info->input_free = info->input_pool;
		if (cptr->data.user.fifo)
			info->input_free = snd_seq_unused_cells(cptr->data.user.fifo->pool);
	}
}

// Entry for user and kernel callers alike; kernel says which kind of memory arg points to. It
// finds the table row, copies the record in, runs the handler under the client's mutex and copies
// the reply out.
long snd_seq_do_ioctl(snd_seq_client *client, unsigned cmd, void *arg, bool kernel)
{
	// These two return a single int and need neither the record nor the mutex, so they are
	// answered ahead of the table.
	switch (cmd) {
	case SND_SEQ_IOCTL_PVERSION:
	case SND_SEQ_IOCTL_CLIENT_ID: {
		int value = cmd == SND_SEQ_IOCTL_PVERSION ? SND_SEQ_VERSION : client->number;
		if (kernel) {
			if (!arg)
				return -EFAULT;
			*static_cast<int *>(arg) = value;
			return 0;
		}
		return user_write_value(value, static_cast<int *>(arg));
	}
	}
	if (!arg)
		return -EFAULT;
	const ioctl_handler *h = ioctl_handlers;
	// The whole code must match, so a known request with another record size is not found and ends
	// as -ENOTTY.
	while (h->cmd && h->cmd != cmd)
		h++;
	if (!h->cmd)
		return -ENOTTY;

	ioctl_record buf;
	unsigned size = ioc_size(cmd);
	// Pins the layout shared with callers: a record that outgrows the union stops the build.
	static_assert(sizeof(ioctl_record) == 188);
	if (h->copy_in && copy_in(&buf, arg, size, kernel))
		return -EFAULT;
	// Serialises the requests of one client. The copying to and from the caller stays outside it.
	mutex_lock(&client->ioctl_mutex);
	int err = h->func(client, &buf);
	mutex_unlock(&client->ioctl_mutex);
	// A failed handler leaves the caller's record as it was.
	if (err >= 0 && h->copy_out && copy_out(arg, &buf, size, kernel))
		return -EFAULT;
	return err;
}
