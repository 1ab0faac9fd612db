/*
 * Fragment queues: the generic manager of a family (a hash table of
 * queues with a seed renewed every interval, memory accounting per
 * namespace with high and low thresholds, eviction oldest first, an
 * expiry timer per queue) that IPv4 reassembly uses.
 *
 * Locks: fragments arrive in NET_RX; the queues' timers run in timer
 * software interrupts; process context (sysctls, namespace exit)
 * disables bottom halves around them. On this uniprocessor build that is
 * every lock the tables need.
 */
#pragma once

#include <qarno/ktime.h>
#include <qarno/list.h>
#include <qarno/timer.h>
#include <qarno/types.h>

struct skbuff;

/* Per namespace, in its IPv4 state. */
struct netns_frags {
	int nqueues;
	list_head lru_list; /* oldest first */
	int mem;	    /* [a] truesize of queued buffers plus the queue records */
	int timeout;	    /* jiffies */
	int high_thresh;
	int low_thresh;
};

/* frag_queue::last_in. */
constexpr u8 INET_FRAG_LAST_IN = 0x01, INET_FRAG_FIRST_IN = 0x02, INET_FRAG_COMPLETE = 0x04;

struct frag_queue {
	timer_list timer;
	list_head lru_list;
	hlist_node list; /* in its bucket */
	int refcnt;
	skbuff *fragments;     /* in offset order */
	skbuff *fragments_tail;
	ktime_t stamp;         /* of the last fragment, as received */
	int len;	       /* the datagram's payload length as far as known */
	int meat;	       /* payload bytes held */
	u8 last_in;
	u16 max_size;	       /* largest DF fragment */
	netns_frags *net;
};

constexpr unsigned INETFRAGS_HASHSZ = 64;
/* Queues passed in one bucket before a new one is refused. */
constexpr int INETFRAGS_MAXDEPTH = 128;

struct frag_manager {
	hlist_head hash[INETFRAGS_HASHSZ];
	u32 rnd;
	int secret_interval; /* jiffies */
	timer_list secret_timer;
	int qsize;
	unsigned (*hashfn)(frag_queue *q);
	bool (*match)(frag_queue *q, void *arg);
	void (*constructor)(frag_queue *q, void *arg);
	void (*destructor)(frag_queue *q);
	void (*skb_free)(skbuff *skb);
	void (*frag_expire)(unsigned long data);
};

void inet_frags_init(frag_manager *f);
void inet_frags_fini(frag_manager *f);
void inet_frags_init_net(netns_frags *nf);
void inet_frags_exit_net(netns_frags *nf, frag_manager *f);
void inet_frag_kill(frag_queue *q, frag_manager *f);
void inet_frag_destroy(frag_queue *q, frag_manager *f, int *work);
int inet_frag_evictor(netns_frags *nf, frag_manager *f, bool force);
/* The matching queue with a reference, a new one, null when out of memory, or ERR_PTR(-ENOBUFS). */
frag_queue *inet_frag_find(netns_frags *nf, frag_manager *f, void *key, unsigned hash);
void inet_frag_maybe_warn_overflow(frag_queue *q, const char *prefix);

inline void inet_frag_put(frag_queue *q, frag_manager *f)
{
	if (--q->refcnt == 0)
		inet_frag_destroy(q, f, nullptr);
}
