/*
 * Ping sockets: ICMP echo for programs without raw-socket rights, by the
 * groups of ping_group_range. The local port is the echo identifier.
 */
#pragma once

#include <qarno/types.h>

struct skbuff;
struct proto;

constexpr unsigned PING_HTABLE_SIZE = 64;

extern proto ping_prot;

/* Echo replies from ICMP. */
void ping_rcv(skbuff *skb);
/* ICMP errors whose quoted packet is an echo request; info in host order. */
void ping_err(skbuff *skb, u32 info);

/* The table's chains, at start-up (inet_init). */
void ping_init();
/* /proc/net/icmp of each namespace. */
int ping_proc_init();
void ping_proc_exit();
