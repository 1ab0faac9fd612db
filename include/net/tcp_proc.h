/*
 * /proc/net/tcp: a fixed-width line for every listener, pending request,
 * connection and TIME-WAIT sock of a family, per network namespace.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/proc_net.h>
#include <qarno/seq_file.h>
#include <qarno/types.h>

struct net;
struct sock;

/* What the walk is on: its kinds in walk order. */
enum tcp_seq_states {
	TCP_SEQ_STATE_LISTENING,
	TCP_SEQ_STATE_OPENREQ,
	TCP_SEQ_STATE_ESTABLISHED,
	TCP_SEQ_STATE_TIME_WAIT,
};

/* A family's file: its name, family, operations and line format. */
struct tcp_seq_afinfo {
	const char *name;
	u16 family;
	const file_operations *seq_fops;
	seq_operations seq_ops; /* show set by the family, the rest by tcp_proc_register */
};

/* One open file's walk. */
struct tcp_iter_state {
	seq_net_private p;
	u16 family;
	tcp_seq_states state;
	sock *syn_wait_sk; /* the listener whose requests are being listed */
	int bucket, offset, sbucket, num;
	u32 uid;           /* that listener's owner */
	loff_t last_pos;   /* the file position of the last line produced */
	bool bucket_held;  /* bottom halves off for the bucket being walked */
	bool syn_held;     /* and for the SYN table being walked */
};

int tcp_seq_open(inode *inode, file *file);
/* 0 or -ENOMEM. */
int tcp_proc_register(net *net, tcp_seq_afinfo *afinfo);
void tcp_proc_unregister(net *net, tcp_seq_afinfo *afinfo);
void *tcp_seq_start(seq_file *seq, loff_t *pos);
void *tcp_seq_next(seq_file *seq, void *v, loff_t *pos);
void tcp_seq_stop(seq_file *seq, void *v);
int tcp4_seq_show(seq_file *seq, void *v);
