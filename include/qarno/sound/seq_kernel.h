/*
 * What the sequencer offers kernel clients (drivers in modules and the
 * sequencer's own system client): kernel clients numbered by card and
 * index, ports with callbacks, and event submission. Requests are made
 * with records in kernel memory.
 */
#pragma once

#include <qarno/sound/asequencer.h>
#include <qarno/types.h>

struct file;
struct module;
struct poll_table;
struct snd_card;

/* Port capability bits. */
constexpr unsigned SND_SEQ_PORT_CAP_READ = 1u << 0;
constexpr unsigned SND_SEQ_PORT_CAP_WRITE = 1u << 1;
constexpr unsigned SND_SEQ_PORT_CAP_SYNC_READ = 1u << 2;
constexpr unsigned SND_SEQ_PORT_CAP_SYNC_WRITE = 1u << 3;
constexpr unsigned SND_SEQ_PORT_CAP_DUPLEX = 1u << 4;
constexpr unsigned SND_SEQ_PORT_CAP_SUBS_READ = 1u << 5;
constexpr unsigned SND_SEQ_PORT_CAP_SUBS_WRITE = 1u << 6;
constexpr unsigned SND_SEQ_PORT_CAP_NO_EXPORT = 1u << 7;

/* Port types (stored and reported only). */
constexpr unsigned SND_SEQ_PORT_TYPE_SPECIFIC = 1u << 0;
constexpr unsigned SND_SEQ_PORT_TYPE_MIDI_GENERIC = 1u << 1;
constexpr unsigned SND_SEQ_PORT_TYPE_APPLICATION = 1u << 20;

/*
 * A kernel client's port callbacks, given at creation. Every slot may be
 * null (no call). subscribe/unsubscribe run for subscriptions in which the
 * port sends, use/unuse for those in which it receives: on the first and
 * the last only unless callback_all is set. event_input may run in
 * interrupt context (atomic set) and must not sleep then.
 */
struct snd_seq_port_callback {
	module *owner;                  /* pinned while the port has subscriptions */
	void *private_data;
	int (*subscribe)(void *private_data, snd_seq_port_subscribe *info);
	int (*unsubscribe)(void *private_data, snd_seq_port_subscribe *info);
	int (*use)(void *private_data, snd_seq_port_subscribe *info);
	int (*unuse)(void *private_data, snd_seq_port_subscribe *info);
	int (*event_input)(snd_seq_event *ev, int direct, void *private_data, int atomic, int hop);
	void (*private_free)(void *private_data);
	unsigned callback_all : 1;
};

/* The client number, or -EINVAL (index), -ERESTARTSYS, -EBUSY (slot taken or memory short). */
int snd_seq_create_kernel_client(snd_card *card, int client_index, const char *name_fmt, ...) __printf(3, 4);
int snd_seq_delete_kernel_client(int client);
int snd_seq_kernel_client_enqueue(int client, snd_seq_event *ev, int atomic, int hop);
int snd_seq_kernel_client_enqueue_blocking(int client, snd_seq_event *ev, file *f, int atomic, int hop);
int snd_seq_kernel_client_dispatch(int client, snd_seq_event *ev, int atomic, int hop);
/* A sequencer request on the client's behalf, arg a kernel record; -ENXIO for no such client. */
int snd_seq_kernel_client_ctl(int client, unsigned cmd, void *arg);
int snd_seq_kernel_client_write_poll(int clientid, file *f, poll_table *wait);
int snd_seq_set_queue_tempo(int client, snd_seq_queue_tempo *tempo);

/*
 * The data of a variable-length event as a driver's event_input gets it
 * (kept in cells of the sequencer's pools, or at a user address): func is
 * called with consecutive pieces, and a negative result stops the walk.
 */
using snd_seq_dump_func_t = int (*)(void *ptr, void *buf, int count);
int snd_seq_dump_var_event(const snd_seq_event *event, snd_seq_dump_func_t func, void *private_data);
/*
 * The data copied into buf (a kernel buffer when in_kernel, else a user
 * one), its length rounded up to size_aligned when that is positive: that
 * length, -EAGAIN when count is smaller, -EINVAL for a fixed event.
 */
int snd_seq_expand_var_event(const snd_seq_event *event, int count, char *buf, int in_kernel, int size_aligned);

/* The new port's number or a negative error; name null: "Unamed port". */
int snd_seq_event_port_attach(int client, snd_seq_port_callback *pcbp, int cap, int type, int midi_channels,
			      int midi_voices, const char *portname);
int snd_seq_event_port_detach(int client, int port);
