/*
 * Sequencer queues: eight numbered queues, each with a tick-ordered and a
 * real-time-ordered list of cells and a clock. Every interrupt of the
 * clock's timer advances it and dispatches the cells that are due;
 * enqueueing dispatches at once what is already due.
 *
 * Locks: [Q] queue_list_lock, interrupts masked (the table and its count);
 * [O] the queue's owner_lock (owner, locked, klocked); [K] its check_lock
 * (check_blocked, check_again); timer_mutex (sleeping) over users and the
 * timer instance's opening and closing. Order: timer_mutex before the
 * interrupt-masked locks.
 */
#pragma once

#include <qarno/mutex.h>
#include "seq_prioq.h"
#include "seq_timer.h"

struct snd_seq_queue {
	int queue;                  /* [I] its number; -1 until entered in the table */
	char name[64];
	snd_seq_prioq *tickq;
	snd_seq_prioq *timeq;
	snd_seq_timer *timer;
	int owner;                  /* [O] */
	unsigned int locked : 1;    /* [O] only the owner may control it */
	unsigned int klocked : 1;   /* [O] a control operation is running */
	unsigned int check_again : 1;   /* [K] */
	unsigned int check_blocked : 1; /* [K] */
	unsigned int flags;         /* reported in the status; 0 */
	unsigned int info_flags;    /* stored at creation, reported in the queue info */
	unsigned long clients_bitmap[(SND_SEQ_MAX_CLIENTS + 31) / 32]; /* [timer_mutex] */
	unsigned int clients;       /* [timer_mutex] bits set */
	mutex timer_mutex;
};

int snd_seq_queue_get_cur_queues();

int snd_seq_queue_alloc(int client, int locked, unsigned int flags);
int snd_seq_queue_delete(int client, int queueid);
void snd_seq_queue_client_termination(int client);
void snd_seq_queue_client_leave(int client);
int snd_seq_enqueue_event(snd_seq_event_cell *cell, int atomic, int hop);
int snd_seq_queue_check_access(int queueid, int client);
int snd_seq_queue_timer_set_tempo(int queueid, int client, snd_seq_queue_tempo *info);
int snd_seq_queue_set_owner(int queueid, int client, int locked);
int snd_seq_queue_set_locked(int queueid, int client, int locked);
int snd_seq_queue_timer_open(int queueid);
int snd_seq_queue_timer_close(int queueid);
int snd_seq_queue_use(int queueid, int client, int use);
int snd_seq_queue_is_used(int queueid, int client);
int snd_seq_control_queue(snd_seq_event *ev, int atomic, int hop);
void snd_seq_queue_client_leave_cells(int client);
void snd_seq_queue_remove_cells(int client, snd_seq_remove_events *info);

snd_seq_queue *queueptr(int queueid);
snd_seq_queue *snd_seq_queue_find_name(char *name);
void snd_seq_check_queue(snd_seq_queue *q, int atomic, int hop);

/* Start-up and exit of the queue table. */
void snd_seq_queues_delete();


/*
 * What queues call of the client manager: a due cell's dispatch (frees
 * the cell), the system client's direct delivery of queue-control
 * broadcasts.
 */
int snd_seq_dispatch_event(snd_seq_event_cell *cell, int atomic, int hop);
int snd_seq_kernel_client_dispatch(int client, snd_seq_event *ev, int atomic, int hop);
