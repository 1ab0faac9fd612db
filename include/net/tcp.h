/*
 * TCP: the socket record, its segments' control block and the calls the
 * parts of TCP make of each other. Each part keeps its declarations in
 * its own section below.
 */
#pragma once

#include <qarno/types.h>

struct file;
struct net_protocol;
struct pipe_info;
struct poll_table;
struct proto;
struct sock;
struct socket;

/* The socket record, its states and the process-side calls. */

extern proto tcp_prot;
extern const net_protocol tcp_protocol;
unsigned int tcp_poll(file *file, socket *sock, poll_table *wait);
ssize_t tcp_splice_read(socket *sock, loff_t *ppos, pipe_info *pipe, size_t len, unsigned int flags);
void tcp_init();

/* Receive calls, close and teardown. */

/* Socket options and connection information. */

/* Segment building, the send loop, retransmission and timers. */

/* Offload. */

/* Connection start and control segments. */

/* Validation, the receive state machine, data queueing and ACKs. */

/* RTT and windows, congestion control and loss recovery. */

/* TCP over IPv4, passive open and listeners. */

void tcp_v4_init();
int tcp4_proc_init();
void tcp4_proc_exit();

/* Metrics. */
