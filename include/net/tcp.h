/*
 * TCP as the IPv4 family reaches it. TCP itself is not built yet
 * (standins/net/ipv4/tcp.cpp): no stream socket can be made.
 */
#pragma once

#include <qarno/types.h>

struct file;
struct net_protocol;
struct poll_table;
struct proto;
struct sock;
struct socket;

extern proto tcp_prot;
extern const net_protocol tcp_protocol;
unsigned int tcp_poll(file *file, socket *sock, poll_table *wait);
struct pipe_info;
ssize_t tcp_splice_read(socket *sock, loff_t *ppos, pipe_info *pipe, size_t len, unsigned int flags);
void tcp_v4_init();
void tcp_init();
int tcp4_proc_init();
void tcp4_proc_exit();
/* A listener's request queue and port; 0 or -errno. */
int inet_csk_listen_start(sock *sk, int nr_table_entries);
