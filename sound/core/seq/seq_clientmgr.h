/*
 * Sequencer clients: a table of 192 slots (0-15 global kernel clients,
 * 16-127 four per card, 128-191 user clients by lowest free number), the
 * device's file operations, event delivery and the kernel client calls.
 *
 * Locks: [R] register_mutex (creation and deletion, counters), [Q]
 * interrupts masked (the table, use counts), [I] the client's ioctl_mutex
 * (requests, and the write and read paths while they hold cells of the
 * client's pools, so that no pool or FIFO is torn down under them).
 * Order: ioctl_mutex, then ports_mutex. A client in use by a lookup has
 * use > 0 and is not freed until that use ends.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/sound/seq_kernel.h>
#include <qarno/sched.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct file;
struct file_operations;
struct snd_card;
struct snd_seq_event_cell;
struct snd_seq_fifo;
struct snd_seq_pool;

constexpr int SND_SEQ_DYNAMIC_CLIENTS_BEGIN = 128;
constexpr int SND_SEQ_MAX_PORTS = 254;
constexpr int SND_SEQ_MAX_EVENTS = 2000;
constexpr int SND_SEQ_MAX_CLIENT_EVENTS = 2000;
constexpr int SND_SEQ_MAX_HOPS = 10;
constexpr int SND_SEQ_DEFAULT_EVENTS = 500;
constexpr int SND_SEQ_DEFAULT_CLIENT_EVENTS = 200;
constexpr int SND_SEQ_GLOBAL_CLIENTS = 16;
constexpr int SND_SEQ_CLIENTS_PER_CARD = 4;

struct snd_seq_user_client {
	::file *file;
	snd_seq_fifo *fifo;            /* null when opened write-only */
	int fifo_pool_size;
};

struct snd_seq_kernel_client {
	snd_card *card;
};

struct snd_seq_client {
	int type;                      /* SND_SEQ_*_CLIENT; none while being set up */
	unsigned accept_input : 1;
	unsigned accept_output : 1;
	char name[64];
	int number;
	unsigned filter;
	u8 event_filter[32];
	int event_lost;
	int num_ports;                 /* [P] */
	list_head ports_list_head;     /* [P][Q] sorted by number */
	mutex ports_mutex;
	mutex ioctl_mutex;
	int use;                       /* [Q] */
	snd_seq_pool *pool;            /* output pool, always present */
	union {
		snd_seq_user_client user;
		snd_seq_kernel_client kernel;
	} data;
};

extern const file_operations snd_seq_f_ops;

/* The client held until snd_seq_client_unlock, loading its module first when asked; null if none. */
snd_seq_client *snd_seq_client_use_ptr(int clientid);
void snd_seq_client_unlock(snd_seq_client *client);
/* mutexp, when given, is held by the caller and given up while a blocking copy waits for cells. */
int snd_seq_client_enqueue_event(snd_seq_client *client, snd_seq_event *event, file *f, int blocking, int atomic,
				 int hop, mutex *mutexp);
int snd_seq_deliver_event(snd_seq_client *client, snd_seq_event *event, int atomic, int hop);
int snd_seq_dispatch_event(snd_seq_event_cell *cell, int atomic, int hop);
int snd_seq_client_notify_subscription(int client, int port, const snd_seq_port_subscribe *info, int evtype);

/* Requests (seq_ioctl.cpp): arg is a kernel copy when kernel is set, else a user address. */
long snd_seq_do_ioctl(snd_seq_client *client, unsigned cmd, void *arg, bool kernel);
void snd_seq_get_client_pool_info(snd_seq_client *cptr, snd_seq_client_pool *info);

/*
 * Sleeps on wq in state until ready() holds (tested with interrupts
 * masked): 0, or -ERESTARTSYS when an interruptible wait sees a signal.
 */
template <typename Ready> int snd_seq_wait_until(wait_queue_head *wq, long state, Ready ready)
{
	DEFINE_WAIT(wait);
	int err = 0;
	for (;;) {
		prepare_to_wait(wq, &wait, state);
		bool done;
		{
			guard<irqsave> g;
			done = ready();
		}
		if (done)
			break;
		if (state == TASK_INTERRUPTIBLE && signal_pending(current)) {
			err = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(wq, &wait);
	return err;
}
/* Ends one use: the count goes down, and the waiters of wq are woken when it reaches 0. */
void snd_seq_use_end(wait_queue_head *wq, int *use);

/* Counters for the system-information request and the clients file. */
int snd_seq_client_count();
int snd_seq_client_peak();

int client_init_data();
int snd_sequencer_device_init();
void snd_sequencer_device_done();
extern mutex register_mutex;

/* A 64-character name field of a record (not always terminated) into a terminated one. */
inline void snd_seq_copy_name(char (&dst)[64], const char (&src)[64])
{
	size_t n = 0;
	while (n < 63 && src[n])
		n++;
	__builtin_memcpy(dst, src, n);
	dst[n] = 0;
}

/* Start-up and shut-down (the initialisation calls, and the tests). */
int tovra_seq_init();
void tovra_seq_exit();
int tovra_seq_device_init();
void tovra_seq_device_exit();
