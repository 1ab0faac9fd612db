/*
 * The system client. Its announce port number is -1 until both ports
 * exist, and nothing is announced until then, so its own ports are never
 * announced.
 */
#include <qarno/errno.h>
#include <qarno/slab.h>
#include <qarno/string.h>

#include "seq_clientmgr.h"
#include "seq_queue.h"
#include "seq_system.h"

namespace {

// Both numbers are shared by the functions below, and a negative announce_port is what switches
// announcing off. It is set last in snd_seq_system_client_init and cleared before the client is
// deleted.
int sysclient = -1;
int announce_port = -1;

void setheader(snd_seq_event *ev, int client, int port)
{
	if (announce_port < 0)
		return;
	// Callers pass an uninitialised stack event, so it is zeroed here to keep stale stack bytes
	// out of what subscribers receive.
	memset(ev, 0, sizeof(*ev));
	ev->flags &= ~SND_SEQ_EVENT_LENGTH_MASK;
	ev->flags |= SND_SEQ_EVENT_LENGTH_FIXED;
	ev->source.client = sysclient;
	ev->source.port = announce_port;
	ev->dest.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
	ev->queue = SND_SEQ_QUEUE_DIRECT;
	// The payload names the client and port that changed, while the source address stays the
	// announce port.
	ev->data.addr.client = client;
	ev->data.addr.port = port;
}

int event_input_timer(snd_seq_event *ev, int, void *, int atomic, int hop)
{
	return snd_seq_control_queue(ev, atomic, hop);
}

} // namespace

// Builds the event on the stack and hands it to the subscribers of the announce port in a
// non-atomic dispatch at hop 0. Before start-up and after shutdown it returns without sending.
void snd_seq_system_broadcast(int client, int port, int type)
{
	if (announce_port < 0)
		return;
	snd_seq_event ev;
	setheader(&ev, client, port);
	ev.type = type;
	snd_seq_kernel_client_dispatch(sysclient, &ev, 0, 0);
}

// Sends the caller's event to one port instead of the subscribers. It overwrites flags, source and
// destination in place; type, queue and data must already be filled in. A return of 0 can also
// mean that nothing was sent because announcing is off.
int snd_seq_system_notify(int client, int port, snd_seq_event *ev)
{
	if (announce_port < 0)
		return 0;
	ev->flags = SND_SEQ_EVENT_LENGTH_FIXED;
	ev->source.client = sysclient;
	ev->source.port = announce_port;
	ev->dest.client = client;
	ev->dest.port = port;
	return snd_seq_kernel_client_dispatch(sysclient, ev, 0, 0);
}

int snd_seq_system_client_init()
{
	auto *port = static_cast<snd_seq_port_info *>(kmalloc(sizeof(snd_seq_port_info), GFP_KERNEL | __GFP_ZERO));
	if (!port)
		return -ENOMEM;
	snd_seq_port_callback pcallbacks;
	memset(&pcallbacks, 0, sizeof(pcallbacks));
	pcallbacks.event_input = event_input_timer;

	sysclient = snd_seq_create_kernel_client(nullptr, 0, "System");
	if (sysclient < 0) {
		kfree(port);
		return sysclient;
	}
	port->addr.client = sysclient;
	port->addr.port = SND_SEQ_PORT_SYSTEM_TIMER;
	strlcpy(port->name, "Timer", sizeof(port->name));
	port->capability = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
	port->kernel = &pcallbacks;
	port->type = 0;
	port->flags = SND_SEQ_PORT_FLG_GIVEN_PORT;
	snd_seq_kernel_client_ctl(sysclient, SND_SEQ_IOCTL_CREATE_PORT, port);

	// The same buffer describes both ports, so it is cleared to keep the Timer port's callbacks
	// and write capability out of the Announce port.
	memset(port, 0, sizeof(*port));
	port->addr.client = sysclient;
	port->addr.port = SND_SEQ_PORT_SYSTEM_ANNOUNCE;
	strlcpy(port->name, "Announce", sizeof(port->name));
	port->capability = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
	port->kernel = nullptr;
	port->type = 0;
	port->flags = SND_SEQ_PORT_FLG_GIVEN_PORT;
	snd_seq_kernel_client_ctl(sysclient, SND_SEQ_IOCTL_CREATE_PORT, port);
	announce_port = port->addr.port;
	kfree(port);
	return 0;
}

// The globals are cleared before the client is deleted, so announcements raised during the
// deletion return early instead of going out through a client that is going away. A second call
// does nothing.
void snd_seq_system_client_done()
{
	int oldsysclient = sysclient;
	if (oldsysclient >= 0) {
		sysclient = -1;
		announce_port = -1;
		snd_seq_delete_kernel_client(oldsysclient);
	}
}
