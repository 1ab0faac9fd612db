/* What the local family's files share among themselves. */
#pragma once

#include <net/af_unix.h>
#include <net/net_namespace.h>

struct ctl_table_header;
struct file_operations;

/* The family's state in one network namespace. */
struct unix_net {
	int sysctl_max_dgram_qlen;
	ctl_table_header *ctl;
};

extern int unix_net_id;
inline unix_net *unix_net_of(net *net) { return static_cast<unix_net *>(net_generic(net, unix_net_id)); }

/* For the datagram poll: links sk's relay to other's peer_wait and says whether other is full. */
bool unix_dgram_peer_wake_me(sock *sk, sock *other);

/* Signals the owner of a socket that asked for notification. */
void unix_wake_async(sock *sk, int how, int band);

int unix_sysctl_register(net *net);
void unix_sysctl_unregister(net *net);

extern const file_operations unix_seq_fops;
