/*
 * Connection sockets: what a listening or connected stream socket adds to
 * an IPv4 socket, its request queue and its port.
 */
#pragma once

struct sock;

/* A listener's request queue and port; 0 or -errno. */
int inet_csk_listen_start(sock *sk, int nr_table_entries);
