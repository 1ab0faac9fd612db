/*
 * Raw IPv4 sockets: whole datagrams of one protocol, with the header the
 * system builds or the sender's own.
 */
#pragma once

#include <net/inet_sock.h>
#include <qarno/list.h>

struct skbuff;
struct sock;
struct proto;

/* One chain per protocol number. */
constexpr unsigned RAW_HTABLE_SIZE = 256;

struct raw_hashinfo {
	hlist_head ht[RAW_HTABLE_SIZE]; /* [bh] written with bottom halves off */
};
extern raw_hashinfo raw_v4_hashinfo;

/* SOL_RAW and its one option. */
constexpr int SOL_RAW = 255;
constexpr int ICMP_FILTER = 1;

struct raw_sock {
	inet_sock inet;
	u32 icmp_filter; /* bit n: ICMP type n is not delivered */
};
inline raw_sock *raw_sk(const ::sock *sk) { return container_of(inet_sk(sk), raw_sock, inet); }

extern proto raw_prot;

/* Clones of the packet to the raw sockets of its protocol; whether any matched. */
int raw_local_deliver(skbuff *skb, int protocol);
/* An ICMP error whose quoted packet is of this protocol; info in host order. */
void raw_icmp_error(skbuff *skb, int protocol, u32 info);
/* A raw socket takes the packet (Router Alert delivery); 0, or 1 when dropped. */
int raw_rcv(sock *sk, skbuff *skb);

/* /proc/net/raw of each namespace. */
int raw_proc_init();
void raw_proc_exit();
