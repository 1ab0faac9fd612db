/*
 * TIME-WAIT socks as the network core releases them. TCP is not built
 * yet (standins/net/ipv4/inet_timewait_sock.cpp): none exists.
 */
#pragma once

struct inet_timewait_sock;

/* Drops a reference, freeing the TIME-WAIT sock with the last. */
void inet_twsk_put(inet_timewait_sock *tw);
