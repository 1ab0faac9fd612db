/*
 * The lookup tables of connection sockets: established (by four-tuple,
 * full and TIME-WAIT socks on two chains of one bucket), bind (one bucket
 * per local port in use, listing its owners) and listening (32 buckets by
 * local port). Readers walk without locks; every change runs with bottom
 * halves off, which on this uniprocessor orders writers against reception.
 */
#pragma once

#include <net/inet_sock.h>
#include <net/sock.h>
#include <qarno/jhash.h>
#include <qarno/list.h>
#include <qarno/list_nulls.h>
#include <qarno/types.h>

struct inet_timewait_death_row;
struct inet_timewait_sock;
struct kmem_cache;
struct net;

struct inet_ehash_bucket {
	hlist_nulls_head chain;   /* full socks */
	hlist_nulls_head twchain; /* TIME-WAIT socks */
};

struct inet_bind_hashbucket {
	hlist_head chain;
};

/* A local port in use and its owners (full and TIME-WAIT socks through bind_link). */
struct inet_bind_bucket {
	u16 port;      /* host order */
	s8 fastreuse;  /* 1: all owners reuse addresses, none listens; -1: made by connect */
	s8 fastreuseport; /* 1: all owners reuse the port as fastuid; -1: made by connect */
	u32 fastuid;
	int num_owners;
	hlist_node node; /* on its bind chain */
	hlist_head owners;
};

constexpr int INET_LHTABLE_SIZE = 32;
/* The listening buckets' end markers start here, above every established bucket. */
constexpr unsigned long LISTENING_NULLS_BASE = 1ul << 29;

struct inet_listen_hashbucket {
	hlist_nulls_head head;
};

struct inet_hashinfo {
	inet_ehash_bucket *ehash;
	void *ehash_locks; /* none on a uniprocessor */
	unsigned int ehash_mask;
	unsigned int ehash_locks_mask;
	inet_bind_hashbucket *bhash;
	unsigned int bhash_size;
	kmem_cache *bind_bucket_cachep;
	inet_listen_hashbucket listening_hash[INET_LHTABLE_SIZE];
	int bsockets; /* [a] socks attached to bind buckets */
};

extern inet_hashinfo tcp_hashinfo;

inline u32 inet_ehashfn(net *, __be32 laddr, u16 lport, __be32 faddr, __be16 fport)
{
	return jhash_3words(laddr, faddr, ((u32)lport << 16) | (u32)fport, inet_ehash_secret);
}
inline u32 inet_sk_ehashfn(const sock *sk)
{
	return inet_ehashfn(nullptr, sk->local_addr, sk->local_port, sk->peer_addr, sk->peer_port);
}
inline inet_ehash_bucket *inet_ehash_bucket_of(inet_hashinfo *h, u32 hash) { return &h->ehash[hash & h->ehash_mask]; }
inline int inet_bhashfn(net *, u16 lport, unsigned int bhash_size) { return lport & (bhash_size - 1); }
inline int inet_lhashfn(net *, u16 hnum) { return hnum & (INET_LHTABLE_SIZE - 1); }
/* The four-tuple's port pair as the common socket head stores it. */
inline u32 inet_ports(__be16 peer_port, u16 local_port) { return ((u32)local_port << 16) | peer_port; }
inline u32 inet_sk_ports(const sock *sk) { return inet_ports(sk->peer_port, sk->local_port); }

/* An IPv6 socket that takes no IPv4 connections. */
bool ipv6_only_sock(const sock *sk);
/* Increments a reference count unless it is zero (the sock is being freed). */
bool sk_refcount_inc_not_zero(int *count);
/* Drops a lookup's reference on a full or TIME-WAIT sock. */
void sock_gen_put(sock *sk);

/* Sets the bound-socket count to 0 and the 32 listening end markers. */
void inet_hashinfo_init(inet_hashinfo *h);

/* Full or TIME-WAIT sock with a reference, or null. saddr/sport: the packet's source; hnum host order. */
sock *__inet_lookup_established(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport, __be32 daddr,
				u16 hnum, int dif);
sock *__inet_lookup_listener(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport, __be32 daddr,
			     u16 hnum, int dif);
/* Established, then listening; dport network order. */
inline sock *__inet_lookup(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport, __be32 daddr,
			   __be16 dport, int dif)
{
	u16 hnum = __builtin_bswap16(dport);
	sock *sk = __inet_lookup_established(net, hashinfo, saddr, sport, daddr, hnum, dif);
	return sk ? sk : __inet_lookup_listener(net, hashinfo, saddr, sport, daddr, hnum, dif);
}
sock *inet_lookup(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport,
		  int dif);

void inet_hash(sock *sk);
void inet_unhash(sock *sk);
/* Returns how many TIME-WAIT references the caller drops (tw unlinked from its chain). */
int __inet_hash_nolisten(sock *sk, inet_timewait_sock *tw);

inet_bind_bucket *inet_bind_bucket_create(kmem_cache *cachep, net *net, inet_bind_hashbucket *head, u16 snum);
void inet_bind_bucket_destroy(kmem_cache *cachep, inet_bind_bucket *tb);
void inet_bind_hash(sock *sk, inet_bind_bucket *tb, u16 snum);
void inet_put_port(sock *sk);
/* 0 or -ENOMEM. */
int __inet_inherit_port(sock *sk, sock *child);

using inet_check_established_t = int (*)(inet_timewait_death_row *death_row, sock *sk, u16 lport,
					 inet_timewait_sock **twp);
using inet_hash_fn_t = int (*)(sock *sk, inet_timewait_sock *tw);
int __inet_check_established(inet_timewait_death_row *death_row, sock *sk, u16 lport, inet_timewait_sock **twp);
int __inet_hash_connect(inet_timewait_death_row *death_row, sock *sk, u32 port_offset,
			inet_check_established_t check_established, inet_hash_fn_t hash);
/* 0 or -EADDRNOTAVAIL. */
int inet_hash_connect(inet_timewait_death_row *death_row, sock *sk);
