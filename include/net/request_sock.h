/*
 * What a connection protocol tells the network core of its pending
 * connection requests: their size and cache, and how to answer and free
 * them. proto_register makes the cache.
 */
#pragma once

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
