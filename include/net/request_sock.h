/*
 * What a connection protocol tells the network core of its pending
 * connection requests: their size and cache, and how to answer and free
 * them. proto_register makes the cache.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/compiler.h>
#include <qarno/slab.h>
#include <qarno/types.h>

struct kmem_cache;
struct request_sock;
struct skbuff;
struct sock;

struct request_sock_ops {
	int family;
	int obj_size;
	kmem_cache *slab;
	char *slab_name; /* made by proto_register: "request_sock_" and the protocol's name */
	int (*rtx_syn_ack)(sock *sk, request_sock *req);
	void (*send_ack)(sock *sk, skbuff *skb, request_sock *req);
	void (*send_reset)(sock *sk, skbuff *skb);
	void (*destructor)(request_sock *req);
	void (*syn_ack_timeout)(sock *sk, request_sock *req);
};

/* A pending connection: not yet through its handshake, or waiting for accept. */
struct request_sock {
	request_sock *dl_next;      /* chain of the SYN table, or the accept and reset lists */
	u16 mss;                    /* the peer's MSS clamp */
	u8 num_retrans;             /* SYN-ACKs resent */
	u8 cookie_ts : 1;           /* the SYN-ACK's options are encoded in its time stamp */
	u8 num_timeout : 7;         /* expiries so far */
	u32 window_clamp;           /* fixed when the SYN-ACK was built */
	u32 rcv_wnd;
	u32 ts_recent;              /* the peer's last time-stamp value */
	unsigned long expires;      /* jiffies */
	const request_sock_ops *rsk_ops; /* frees it: destructor, then its slab */
	sock *child;                /* null until the handshake ends, and again after accept */
	sock *listener;             /* the listener it holds a reference on (Fast Open) */
};

/* Requests a listener still has to finish, hashed into chains. */
struct syn_table {
	u8 max_qlen_log; /* chains are 1 << max_qlen_log, at least 8 */
	u8 synflood_warned; /* the flood message has been logged for this listener */
	int qlen;        /* pending requests */
	int qlen_young;  /* not yet retransmitted */
	int clock_hand;  /* where the expiry scan stands */
	u32 hash_rnd;    /* mixed into the chain hash */
	u32 nr_table_entries; /* a power of two */
	request_sock *syn_table[];
};
static_assert(sizeof(syn_table) == 24);

/* A listener's Fast Open state: requests reset before accept stay counted for a minute. */
struct fastopen_queue {
	request_sock *rskq_rst_head;
	request_sock *rskq_rst_tail;
	int qlen;
	int max_qlen;
};

/* The pending connections of a listening socket; the table pointer changes with bottom halves off. */
struct listen_queue {
	request_sock *rskq_accept_head;
	request_sock *rskq_accept_tail;
	u8 rskq_defer_accept; /* deferred-accept retries */
	syn_table *listen_opt; /* null when not listening */
	fastopen_queue *fastopenq;
};

/* Caps the SYN table's requested size; the transport may change it. */
extern int sysctl_max_syn_backlog;

/* 0, or -ENOMEM. The queue must not be listening. */
int reqsk_queue_alloc(listen_queue *queue, unsigned int nr_table_entries);
/* Frees the table only: its requests must already be gone. */
void __reqsk_queue_destroy(listen_queue *queue);
/* Takes the table away, frees every request on it, frees it. */
void reqsk_queue_destroy(listen_queue *queue);
/* Detaches a Fast Open request from its child and its listener. */
void reqsk_fastopen_remove(sock *sk, request_sock *req, bool reset);

inline void reqsk_free(request_sock *req)
{
	if (req->rsk_ops->destructor)
		req->rsk_ops->destructor(req);
	kmem_cache_free(req->rsk_ops->slab, req);
}

struct ip_options_rec;

/* A request's IPv4 part: the four-tuple and what the SYN negotiated. */
struct inet_request_sock {
	request_sock req;
	__be16 loc_port; /* network order */
	__be32 loc_addr;
	__be32 rmt_addr;
	__be16 rmt_port;
	u16 snd_wscale : 4, rcv_wscale : 4, tstamp_ok : 1, sack_ok : 1, wscale_ok : 1, ecn_ok : 1, acked : 1,
		no_srccheck : 1;
	ip_options_rec *opt; /* the SYN's options, reversed for the reply; null: none */
};

inline inet_request_sock *inet_rsk(const request_sock *req)
{
	return container_of(const_cast<request_sock *>(req), inet_request_sock, req);
}

/* A request's TCP part; the Fast Open listener is request_sock::listener. */
struct tcp_request_sock {
	inet_request_sock req;
	u32 rcv_isn;          /* the peer's initial sequence */
	u32 snt_isn;          /* ours */
	unsigned long snt_synack; /* jiffies the SYN-ACK was sent */
	u32 rcv_nxt;          /* the SYN's sequence + 1, or past the data of an accepted Fast Open SYN */
};

inline tcp_request_sock *tcp_rsk(const request_sock *req)
{
	return container_of(inet_rsk(req), tcp_request_sock, req);
}
