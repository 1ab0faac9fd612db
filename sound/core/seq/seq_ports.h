/*
 * Sequencer ports and subscriptions. A client's ports form a list sorted
 * by number; each port has two sides, the subscriptions in which it sends
 * (c_src) and those in which it receives (c_dest). A subscription record
 * is linked on both sides and freed once both ports have let it go.
 *
 * Locks: [P] the client's ports_mutex (list changes), [Q] interrupts
 * masked (the port list and subscription lists as delivery in interrupt
 * context walks them), [L] a side's list_mutex (read by delivery in
 * process context, written by connect, disconnect and port deletion;
 * sender side before destination side). A port in use by a lookup has
 * use > 0 and is not freed until that use ends.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/rwsem.h>
#include <qarno/sound/seq_kernel.h>
#include <qarno/types.h>

struct snd_seq_client;

struct snd_seq_subscribers {
	snd_seq_port_subscribe info;   /* as requested */
	list_head src_list;            /* in the sender port's c_src */
	list_head dest_list;           /* in the destination port's c_dest */
	int ref_count;                 /* [Q] one per port still holding it */
};

struct snd_seq_port_subs_info {
	::list_head list_head;         /* [L][Q] */
	unsigned count;                /* [L] subscriptions on this side */
	unsigned exclusive : 1;        /* [L] the side carries one exclusive subscription */
	rwsem list_mutex;
	int (*open)(void *private_data, snd_seq_port_subscribe *info);   /* null: none */
	int (*close)(void *private_data, snd_seq_port_subscribe *info);  /* null: none */
};

struct snd_seq_client_port {
	snd_seq_addr addr;
	module *owner;                 /* provider of the callbacks, or null */
	char name[64];
	list_head list;                /* [P][Q] in the client's ports_list_head */
	int use;                       /* [Q] lookups holding the port */
	snd_seq_port_subs_info c_src;
	snd_seq_port_subs_info c_dest;
	int (*event_input)(snd_seq_event *ev, int direct, void *private_data, int atomic, int hop);
	void (*private_free)(void *private_data);
	void *private_data;
	unsigned callback_all : 1;
	unsigned closing : 1;          /* being deleted: lookups skip it */
	unsigned timestamping : 1;
	unsigned time_real : 1;
	int time_queue;
	unsigned capability;
	unsigned type;
	int midi_channels;
	int midi_voices;
	int synth_voices;
};

/* Null when the client already has 253 ports or memory is short; number -1: the lowest free. */
snd_seq_client_port *snd_seq_create_port(snd_seq_client *client, int port_index);
/* Deletes exactly this port (created by the caller and not yet announced). */
void snd_seq_delete_port_ptr(snd_seq_client *client, snd_seq_client_port *port);
int snd_seq_delete_port(snd_seq_client *client, int port);
int snd_seq_delete_all_ports(snd_seq_client *client);
/* The first port with the number, held until snd_seq_port_unlock; null if none or closing. */
snd_seq_client_port *snd_seq_port_use_ptr(snd_seq_client *client, int num);
void snd_seq_port_unlock(snd_seq_client_port *port);
snd_seq_client_port *snd_seq_port_query_nearest(snd_seq_client *client, snd_seq_port_info *pinfo);
int snd_seq_set_port_info(snd_seq_client_port *port, const snd_seq_port_info *info);
int snd_seq_get_port_info(snd_seq_client_port *port, snd_seq_port_info *info);
int snd_seq_port_connect(snd_seq_client *caller, snd_seq_client *s, snd_seq_client_port *sp, snd_seq_client *d,
			 snd_seq_client_port *dp, const snd_seq_port_subscribe *info);
int snd_seq_port_disconnect(snd_seq_client *caller, snd_seq_client *s, snd_seq_client_port *sp,
			    snd_seq_client *d, snd_seq_client_port *dp, const snd_seq_port_subscribe *info);
snd_seq_subscribers *snd_seq_port_get_subscription(snd_seq_port_subs_info *src_grp, const snd_seq_addr *dest_addr);
