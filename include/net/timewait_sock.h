/*
 * What a connection protocol tells the network core of its TIME-WAIT
 * socks: their size and cache, and its checks. proto_register makes the
 * cache.
 */
#pragma once

struct kmem_cache;
struct sock;

struct timewait_sock_ops {
	kmem_cache *twsk_slab;
	char *twsk_slab_name; /* made by proto_register: "tw_sock_" and the protocol's name */
	unsigned int twsk_obj_size;
	int (*twsk_unique)(sock *sk, sock *sktw, void *twp);
	void (*twsk_destructor)(sock *sk);
};
