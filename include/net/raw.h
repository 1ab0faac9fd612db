/*
 * Raw IPv4 sockets as receive reaches them. They are not built yet
 * (standins/net/ipv4/raw.cpp): no raw socket exists.
 */
#pragma once

struct skbuff;
struct sock;

/* Clones of the packet to the raw sockets of its protocol; whether any matched. */
int raw_local_deliver(skbuff *skb, int protocol);
/* A raw socket takes the packet (Router Alert delivery). */
int raw_rcv(sock *sk, skbuff *skb);
