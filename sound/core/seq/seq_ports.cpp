/*
 * Ports and subscriptions. Creation inserts into the sorted list (an
 * automatic number is the lowest before the first gap; a number already
 * taken is inserted after the ports holding it, which lookups keep
 * finding). Deletion unlinks first, marks the port closing, waits until
 * no lookup holds it, then takes it off every subscription it is part of:
 * the other end is told (a user client gets an unsubscribed event) and
 * the record freed once neither port holds it.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>

#include "seq_clientmgr.h"
#include "seq_ports.h"
#include "seq_system.h"

namespace {

constexpr int MAX_PORTS_PER_CLIENT = 253;

// One wait queue serves the ports of all clients. port_delete sleeps on it and snd_seq_port_unlock
// passes it to snd_seq_use_end, so a woken sleeper must look at its own port's use again.
DECLARE_WAIT_QUEUE_HEAD(port_unused_wait);

void port_subs_info_init(snd_seq_port_subs_info *grp)
{
	INIT_LIST_HEAD(&grp->list_head);
	grp->count = 0;
	grp->exclusive = 0;
	init_rwsem(&grp->list_mutex);
	grp->open = nullptr;
	grp->close = nullptr;
}

// Runs with grp->list_mutex held for writing, which keeps count and callbacks in step. open is
// called for the first subscription, or for each one when callback_all is set: three connects with
// callback_all clear call it once, at count 1. A failing open leaves count and the module hold as
// they were.
int subscribe_port(snd_seq_client *client, snd_seq_client_port *port, snd_seq_port_subs_info *grp,
		   const snd_seq_port_subscribe *info, bool send_ack)
{
	if (!try_module_get(port->owner))
		return -EFAULT;
	grp->count++;
	int err = 0;
	if (grp->open && (port->callback_all || grp->count == 1)) {
		err = grp->open(port->private_data, const_cast<snd_seq_port_subscribe *>(info));
		if (err < 0) {
			module_put(port->owner);
			grp->count--;
			return err;
		}
	}
	if (send_ack && client->type == SND_SEQ_USER_CLIENT)
		snd_seq_client_notify_subscription(port->addr.client, port->addr.port, info,
						   SND_SEQ_EVENT_PORT_SUBSCRIBED);
	return 0;
}

// Undoes one subscribe_port. The count drops first, so with callback_all clear close runs when the
// last of three subscriptions goes, at count 0. An error from close is returned, but the count
// stays down and the module is still released. A side with count 0 gives -EINVAL and is left
// unchanged.
int unsubscribe_port(snd_seq_client *client, snd_seq_client_port *port, snd_seq_port_subs_info *grp,
		     const snd_seq_port_subscribe *info, bool send_ack)
{
	if (!grp->count)
		return -EINVAL;
	grp->count--;
	int err = 0;
	if (grp->close && (port->callback_all || grp->count == 0))
		err = grp->close(port->private_data, const_cast<snd_seq_port_subscribe *>(info));
	if (send_ack && client->type == SND_SEQ_USER_CLIENT)
		snd_seq_client_notify_subscription(port->addr.client, port->addr.port, info,
						   SND_SEQ_EVENT_PORT_UNSUBSCRIBED);
	// Comes after close has returned, since close is code the held module provides.
	module_put(port->owner);
	return err;
}

bool addr_match(const snd_seq_addr *a, const snd_seq_addr *b) { return a->client == b->client && a->port == b->port; }

// r is the request and s a standing record; they are not interchangeable. With both addresses
// equal, a request with flags 0 matches whatever flags and queue s has, while one with flags set
// needs the same flags and queue. So flags 0 finds a record made with flags 1 on queue 2, but
// flags 1 on queue 3 does not.
bool match_subs_info(const snd_seq_port_subscribe *r, const snd_seq_port_subscribe *s)
{
	if (addr_match(&r->sender, &s->sender) && addr_match(&r->dest, &s->dest)) {
		if (r->flags && r->flags == s->flags)
			return r->queue == s->queue;
		if (!r->flags)
			return true;
	}
	return false;
}

/* The other end of a subscription held for the caller, or null when it is gone. */
snd_seq_client_port *get_client_port(const snd_seq_addr *addr, snd_seq_client **cp)
{
	*cp = snd_seq_client_use_ptr(addr->client);
	if (!*cp)
		return nullptr;
	snd_seq_client_port *p = snd_seq_port_use_ptr(*cp, addr->port);
	if (!p) {
		// A null result leaves the caller nothing to release, so the client's hold must be dropped
		// here.
		snd_seq_client_unlock(*cp);
		*cp = nullptr;
	}
	return p;
}

// A record is linked through two different members, so is_src must name the side p was taken from;
// otherwise the result points beside the record.
snd_seq_subscribers *subs_of(list_head *p, bool is_src)
{
	return is_src ? list_entry(p, snd_seq_subscribers, src_list) : list_entry(p, snd_seq_subscribers, dest_list);
}

// Used when the other port can no longer be looked up, as when both ends are being deleted: the
// first end takes ref_count from 2 to 1, the second from 1 to 0, and the second frees the record.
void free_subscriber(snd_seq_subscribers *subs)
{
	bool last;
	{
		guard<irqsave> g;
		last = --subs->ref_count == 0;
	}
	if (last)
		kfree(subs);
}

/* Takes the deleted port off every subscription of one side. */
void clear_subscriber_list(snd_seq_client *client, snd_seq_client_port *port, snd_seq_port_subs_info *grp,
			   bool is_src)
{
	// Takes the head afresh each round, because the mask and list_mutex are dropped in between;
	// the round unlinks what it took, so the list shrinks until it is empty.
	for (;;) {
		snd_seq_subscribers *subs;
		{
			guard<irqsave> g;
			if (list_empty(&grp->list_head))
				return;
			subs = subs_of(grp->list_head.next, is_src);
		}
		snd_seq_client *c;
		snd_seq_client_port *aport = get_client_port(is_src ? &subs->info.dest : &subs->info.sender, &c);

		// The two sides are locked one after the other, not nested as in snd_seq_port_connect, so
		// the sender-first order does not come into play here.
		down_write(&grp->list_mutex);
		{
			guard<irqsave> g;
			list_del_init(is_src ? &subs->src_list : &subs->dest_list);
		}
		unsubscribe_port(client, port, grp, &subs->info, false);
		up_write(&grp->list_mutex);

		if (aport) {
			snd_seq_port_subs_info *agrp = is_src ? &aport->c_dest : &aport->c_src;
			down_write(&agrp->list_mutex);
			{
				guard<irqsave> g;
				list_del_init(is_src ? &subs->dest_list : &subs->src_list);
			}
			unsubscribe_port(c, aport, agrp, &subs->info, true);
			up_write(&agrp->list_mutex);
			snd_seq_port_unlock(aport);
			snd_seq_client_unlock(c);
			/* Neither end holds it now. */
			kfree(subs);
		} else {
			free_subscriber(subs);
		}
	}
}

// The port must already be off its client's list. A lookup could otherwise raise use again after
// the wait has seen 0, and would be left with freed memory. Sleeps, so it needs process context.
void port_delete(snd_seq_client *client, snd_seq_client_port *port)
{
	snd_seq_wait_until(&port_unused_wait, TASK_UNINTERRUPTIBLE, [&] { return port->use == 0; });
	clear_subscriber_list(client, port, &port->c_src, true);
	clear_subscriber_list(client, port, &port->c_dest, false);
	// Must follow the clearing of both sides, whose close callbacks are still given private_data.
	if (port->private_free)
		port->private_free(port->private_data);
	kfree(port);
}

/* Unlinks the port from its client's list: caller holds ports_mutex. */
void port_unlink(snd_seq_client *client, snd_seq_client_port *port)
{
	// One masked section covers all three changes, so a lookup finds the port either listed and
	// open or not at all.
	guard<irqsave> g;
	port->closing = 1;
	list_del(&port->list);
	client->num_ports--;
}

} // namespace

snd_seq_client_port *snd_seq_create_port(snd_seq_client *client, int port)
{
	if (!client)
		return nullptr;
	if (client->num_ports >= MAX_PORTS_PER_CLIENT) {
		pr_warn("too many ports for client %d\n", client->number);
		return nullptr;
	}
	auto *new_port = static_cast<snd_seq_client_port *>(kmalloc(sizeof(snd_seq_client_port), GFP_KERNEL | __GFP_ZERO));
	if (!new_port)
		return nullptr;
	new_port->addr.client = client->number;
	new_port->addr.port = -1;
	new_port->owner = nullptr;
	snprintf(new_port->name, sizeof(new_port->name), "port-%d", -1);
	port_subs_info_init(&new_port->c_src);
	port_subs_info_init(&new_port->c_dest);

	int num = port >= 0 ? port : 0;
	// The number is chosen and the port linked under the same mutex, so two automatic requests
	// cannot settle on one number.
	mutex_lock(&client->ports_mutex);
	{
		guard<irqsave> g;
		list_head *stop = &client->ports_list_head;
		snd_seq_client_port *p;
		// num is the candidate. With ports 0, 1 and 3, an automatic request moves num through 0, 1
		// and 2, then stops at 3 and goes in before it as port 2. A request for port 1 keeps num
		// at 1 and also stops at 3, landing behind the existing port 1.
		list_for_each_entry(p, &client->ports_list_head, list) {
			if (p->addr.port > num) {
				stop = &p->list;
				break;
			}
			if (port < 0)
				num = p->addr.port + 1;
		}
		// Links just before stop: ahead of the first higher port, or at the end when stop is still
		// the list head.
		list_add_tail(&new_port->list, stop);
		client->num_ports++;
		new_port->addr.port = num;
	}
	mutex_unlock(&client->ports_mutex);
	snprintf(new_port->name, sizeof(new_port->name), "port-%d", num);
	return new_port;
}

snd_seq_client_port *snd_seq_port_use_ptr(snd_seq_client *client, int num)
{
	if (!client)
		return nullptr;
	guard<irqsave> g;
	snd_seq_client_port *port;
	list_for_each_entry(port, &client->ports_list_head, list) {
		if (port->addr.port == num) {
			if (port->closing)
				return nullptr;
			// Raised in the masked section of the search, so the port cannot be unlinked and freed
			// between being found and being held. Each non-null result needs one
			// snd_seq_port_unlock, or port_delete keeps waiting.
			port->use++;
			return port;
		}
	}
	return nullptr;
}

void snd_seq_port_unlock(snd_seq_client_port *port)
{
	if (port)
		snd_seq_use_end(&port_unused_wait, &port->use);
}

// Finds the port with the number in pinfo or else the next higher one, held as by
// snd_seq_port_use_ptr. With ports 0, 2 and 5, asking for 3 gives port 5 and asking for 6 gives
// null.
snd_seq_client_port *snd_seq_port_query_nearest(snd_seq_client *client, snd_seq_port_info *pinfo)
{
	int num = pinfo->addr.port;
	snd_seq_client_port *found = nullptr;
	guard<irqsave> g;
	snd_seq_client_port *port;
	list_for_each_entry(port, &client->ports_list_head, list) {
		if (port->addr.port < num)
			continue;
		if (port->addr.port == num) {
			found = port;
			break;
		}
		if (!found || port->addr.port < found->addr.port)
			found = port;
	}
	if (found) {
		if (found->closing)
			return nullptr;
		found->use++;
	}
	return found;
}

int snd_seq_delete_port(snd_seq_client *client, int port)
{
	snd_seq_client_port *found = nullptr;
	mutex_lock(&client->ports_mutex);
	{
		guard<irqsave> g;
		snd_seq_client_port *p;
		list_for_each_entry(p, &client->ports_list_head, list) {
			if (p->addr.port == port) {
				found = p;
				break;
			}
		}
	}
	if (found)
		port_unlink(client, found);
	mutex_unlock(&client->ports_mutex);
	if (!found)
		return -ENOENT;
	// Done with ports_mutex released, as it sleeps until the last user lets go and calls out to
	// callbacks.
	port_delete(client, found);
	return 0;
}

// Works by pointer because ports can share a number, and snd_seq_delete_port would take the first
// port holding it. The port must still be on the client's list.
void snd_seq_delete_port_ptr(snd_seq_client *client, snd_seq_client_port *port)
{
	mutex_lock(&client->ports_mutex);
	port_unlink(client, port);
	mutex_unlock(&client->ports_mutex);
	port_delete(client, port);
}

int snd_seq_delete_all_ports(snd_seq_client *client)
{
	list_head deleted_list;
	INIT_LIST_HEAD(&deleted_list);
	mutex_lock(&client->ports_mutex);
	{
		guard<irqsave> g;
		snd_seq_client_port *p;
		list_for_each_entry(p, &client->ports_list_head, list)
			p->closing = 1;
		// Takes all ports out of reach of lookups at once. Two ports of this client subscribed to
		// each other then no longer find one another, and their record is freed through
		// free_subscriber by the second of them.
		list_splice_init(&client->ports_list_head, &deleted_list);
		client->num_ports = 0;
	}
	snd_seq_client_port *port, *tmp;
	list_for_each_entry_safe(port, tmp, &deleted_list, list) {
		list_del(&port->list);
		// Reads the address from the port, so it has to precede port_delete, which frees it.
		snd_seq_system_client_ev_port_exit(port->addr.client, port->addr.port);
		port_delete(client, port);
	}
	mutex_unlock(&client->ports_mutex);
	return 0;
}

int snd_seq_set_port_info(snd_seq_client_port *port, const snd_seq_port_info *info)
{
	if (!port || !info)
		return -EINVAL;
	// An empty name keeps the present one, such as "port-3" from creation; the fields below are
	// overwritten even with zeros.
	if (info->name[0])
		snd_seq_copy_name(port->name, info->name);
	port->capability = info->capability;
	port->type = info->type;
	port->midi_channels = info->midi_channels;
	port->midi_voices = info->midi_voices;
	port->synth_voices = info->synth_voices;
	port->timestamping = (info->flags & SND_SEQ_PORT_FLG_TIMESTAMP) ? 1 : 0;
	port->time_real = (info->flags & SND_SEQ_PORT_FLG_TIME_REAL) ? 1 : 0;
	port->time_queue = info->time_queue;
	return 0;
}

int snd_seq_get_port_info(snd_seq_client_port *port, snd_seq_port_info *info)
{
	if (!port || !info)
		return -EINVAL;
	strlcpy(info->name, port->name, sizeof(info->name));
	info->capability = port->capability;
	info->type = port->type;
	info->midi_channels = port->midi_channels;
	info->midi_voices = port->midi_voices;
	info->synth_voices = port->synth_voices;
	info->read_use = port->c_src.count;
	info->write_use = port->c_dest.count;
	info->flags = 0;
	// Without timestamping, the real-time flag is not reported and info->time_queue keeps the
	// caller's value.
	if (port->timestamping) {
		info->flags |= SND_SEQ_PORT_FLG_TIMESTAMP;
		if (port->time_real)
			info->flags |= SND_SEQ_PORT_FLG_TIME_REAL;
		info->time_queue = port->time_queue;
	}
	return 0;
}

int snd_seq_port_connect(snd_seq_client *connector, snd_seq_client *src_client, snd_seq_client_port *src_port,
			 snd_seq_client *dest_client, snd_seq_client_port *dest_port, const snd_seq_port_subscribe *info)
{
	snd_seq_port_subs_info *src = &src_port->c_src, *dest = &dest_port->c_dest;
	auto *subs = static_cast<snd_seq_subscribers *>(kmalloc(sizeof(snd_seq_subscribers), GFP_KERNEL | __GFP_ZERO));
	if (!subs)
		return -ENOMEM;
	subs->info = *info;
	subs->ref_count = 2;
	INIT_LIST_HEAD(&subs->src_list);
	INIT_LIST_HEAD(&subs->dest_list);

	// Both sides stay locked from the checks through the callbacks to the linking, so two equal
	// requests cannot both pass the checks.
	down_write(&src->list_mutex);
	down_write(&dest->list_mutex);
	bool exclusive = info->flags & SND_SEQ_PORT_SUBS_EXCLUSIVE;
	int err = -EBUSY;
	// An exclusive request needs both sides empty: one ordinary subscription on the destination is
	// enough for -EBUSY. An ordinary request fails if either side is exclusive or holds a match.
	if (exclusive) {
		if (!list_empty(&src->list_head) || !list_empty(&dest->list_head))
			goto busy;
	} else {
		if (src->exclusive || dest->exclusive)
			goto busy;
		list_head *p;
		list_for_each(p, &src->list_head)
			if (match_subs_info(info, &subs_of(p, true)->info))
				goto busy;
		list_for_each(p, &dest->list_head)
			if (match_subs_info(info, &subs_of(p, false)->info))
				goto busy;
	}
	// The last argument asks for an event when somebody other than this client makes the
	// connection; a client connecting its own port gets none for it.
	err = subscribe_port(src_client, src_port, src, info, connector->number != src_client->number);
	if (err < 0)
		goto busy;
	err = subscribe_port(dest_client, dest_port, dest, info, connector->number != dest_client->number);
	if (err < 0) {
		// The sender side has been opened already, so its count and module hold are taken back.
		// The result is not stored, and the caller gets the destination's error.
		unsubscribe_port(src_client, src_port, src, info, connector->number != src_client->number);
		goto busy;
	}
	{
		// Linked after both open callbacks have agreed, so delivery never walks onto a
		// subscription that a port refused.
		guard<irqsave> g;
		list_add_tail(&subs->src_list, &src->list_head);
		list_add_tail(&subs->dest_list, &dest->list_head);
		src->exclusive = dest->exclusive = exclusive;
	}
	up_write(&dest->list_mutex);
	up_write(&src->list_mutex);
	return 0;

busy:
	up_write(&dest->list_mutex);
	up_write(&src->list_mutex);
	kfree(subs);
	return err;
}

int snd_seq_port_disconnect(snd_seq_client *connector, snd_seq_client *src_client, snd_seq_client_port *src_port,
			    snd_seq_client *dest_client, snd_seq_client_port *dest_port,
			    const snd_seq_port_subscribe *info)
{
	snd_seq_port_subs_info *src = &src_port->c_src, *dest = &dest_port->c_dest;
	snd_seq_subscribers *subs = nullptr;
	down_write(&src->list_mutex);
	down_write(&dest->list_mutex);
	list_head *p;
	// Searching the sender's side is enough, since each record is linked on both sides.
	list_for_each(p, &src->list_head) {
		if (match_subs_info(info, &subs_of(p, true)->info)) {
			subs = subs_of(p, true);
			break;
		}
	}
	if (subs) {
		{
			// Unlinked before the close callbacks, so delivery stops finding the record first. An
			// exclusive subscription is alone on its side, so the flags can drop with it.
			guard<irqsave> g;
			list_del(&subs->src_list);
			list_del(&subs->dest_list);
			src->exclusive = dest->exclusive = 0;
		}
		unsubscribe_port(src_client, src_port, src, info, connector->number != src_client->number);
		unsubscribe_port(dest_client, dest_port, dest, info, connector->number != dest_client->number);
	}
	up_write(&dest->list_mutex);
	up_write(&src->list_mutex);
	if (!subs)
		return -ENOENT;
	kfree(subs);
	return 0;
}

// Compares the destination address alone: of several subscriptions to one port that differ in
// flags or queue, the first on the list is returned.
snd_seq_subscribers *snd_seq_port_get_subscription(snd_seq_port_subs_info *src_grp, const snd_seq_addr *dest_addr)
{
	snd_seq_subscribers *found = nullptr;
	down_read(&src_grp->list_mutex);
	list_head *p;
	list_for_each(p, &src_grp->list_head) {
		snd_seq_subscribers *s = subs_of(p, true);
		if (addr_match(&s->info.dest, dest_addr)) {
			found = s;
			break;
		}
	}
	up_read(&src_grp->list_mutex);
	return found;
}

// Creates the port through the client's control call and returns the number found in portinfo
// afterwards, or the negative error. Fields without a parameter here, such as flags and
// time_queue, go in as 0.
int snd_seq_event_port_attach(int client, snd_seq_port_callback *pcbp, int cap, int type, int midi_channels,
			      int midi_voices, const char *portname)
{
	snd_seq_port_info portinfo;
	memset(&portinfo, 0, sizeof(portinfo));
	portinfo.addr.client = client;
	strlcpy(portinfo.name, portname ? portname : "Unamed port", sizeof(portinfo.name));
	portinfo.capability = cap;
	portinfo.type = type;
	portinfo.kernel = pcbp;
	portinfo.midi_channels = midi_channels;
	portinfo.midi_voices = midi_voices;
	int ret = snd_seq_kernel_client_ctl(client, SND_SEQ_IOCTL_CREATE_PORT, &portinfo);
	return ret < 0 ? ret : portinfo.addr.port;
}

int snd_seq_event_port_detach(int client, int port)
{
	snd_seq_port_info portinfo;
	memset(&portinfo, 0, sizeof(portinfo));
	portinfo.addr.client = client;
	portinfo.addr.port = port;
	return snd_seq_kernel_client_ctl(client, SND_SEQ_IOCTL_DELETE_PORT, &portinfo);
}
