/*
 * The lookup tables of connection sockets: established (by four-tuple,
 * full and TIME-WAIT socks on two chains of one bucket), bind (one bucket
 * per local port in use, listing its owners) and listening (32 buckets by
 * local port). Readers walk without locks; every change runs with bottom
 * halves off, which on this uniprocessor orders writers against reception.
 */
#pragma once

#include <net/inet_sock.h>
#include <net/inet_timewait_sock.h>
#include <net/ip.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/timewait_sock.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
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
/* Links a listener at the head of its port's listening bucket. */
void inet_listen_insert(sock *sk);
/* Links sk with its hash at the head of its chain, taking tw's place; as __inet_hash_nolisten. */
int inet_ehash_insert(sock *sk, u32 hash, inet_timewait_sock *tw);

inet_bind_bucket *inet_bind_bucket_create(kmem_cache *cachep, net *net, inet_bind_hashbucket *head, u16 snum);
void inet_bind_bucket_destroy(kmem_cache *cachep, inet_bind_bucket *tb);
void inet_bind_hash(sock *sk, inet_bind_bucket *tb, u16 snum);
/* The bucket of port on its bind chain, or null. */
inline inet_bind_bucket *inet_bind_bucket_find(const inet_bind_hashbucket *head, u16 port)
{
	for (hlist_node *n = head->chain.first; n; n = n->next)
		if (hlist_entry(n, inet_bind_bucket, node)->port == port)
			return hlist_entry(n, inet_bind_bucket, node);
	return nullptr;
}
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

/*
 * The walks both families share. match(s) tests the common head of a
 * full or TIME-WAIT sock against the tuple; score(sk) rates a listener
 * (below 0: not a candidate); tuple_hash() spreads equal listeners.
 */
template <class Match> sock *inet_ehash_find(inet_ehash_bucket *head, unsigned int slot, Match match)
{
	hlist_nulls_node *node;
	sock *sk;
	inet_timewait_sock *tw;
begin:
	hlist_nulls_for_each_entry(sk, node, &head->chain, nulls_link) {
		if (!match(sk))
			continue;
		if (!refcount_inc_not_zero(&sk->refcount))
			goto begintw; /* being freed */
		if (!match(sk)) {
			/* Its memory went to another sock meanwhile. */
			sock_put(sk);
			goto begin;
		}
		return sk;
	}
	if (get_nulls_value(node) != slot)
		goto begin;
begintw:
	hlist_nulls_for_each_entry(tw, node, &head->twchain, nulls_link) {
		if (!match(tw))
			continue;
		if (!refcount_inc_not_zero(&tw->refcount))
			return nullptr;
		if (!match(tw)) {
			inet_twsk_put(tw);
			goto begintw;
		}
		return tw_to_sk(tw);
	}
	if (get_nulls_value(node) != slot)
		goto begintw;
	return nullptr;
}

template <class Score, class TupleHash>
sock *inet_lhash_find(inet_listen_hashbucket *ilb, unsigned int slot, Score score, TupleHash tuple_hash)
{
	hlist_nulls_node *node;
	sock *sk, *result;
	int hiscore, matches, reuseport;
	u32 phash;
begin:
	result = nullptr;
	hiscore = 0;
	matches = 0;
	reuseport = 0;
	phash = 0;
	hlist_nulls_for_each_entry(sk, node, &ilb->head, nulls_link) {
		int s = score(sk);
		if (s > hiscore) {
			result = sk;
			hiscore = s;
			reuseport = sk->reuse_port;
			if (reuseport) {
				phash = tuple_hash();
				matches = 1;
			}
		} else if (s == hiscore && reuseport) {
			matches++;
			/* Equal listeners share the tuples evenly, each tuple always the same one. */
			if ((((u64)phash * (u32)matches) >> 32) == 0)
				result = sk;
			phash = phash * 1664525 + 1013904223;
		}
	}
	if (get_nulls_value(node) != slot + LISTENING_NULLS_BASE)
		goto begin;
	if (result) {
		if (!refcount_inc_not_zero(&result->refcount))
			return nullptr;
		if (score(result) < hiscore) {
			sock_put(result);
			goto begin;
		}
	}
	return result;
}

/* Whether sk's tuple with lport is free (a TIME-WAIT holder may let it go), and if so hashes sk there. */
template <class Match>
int inet_ehash_check_unique(inet_timewait_death_row *death_row, sock *sk, u16 lport, inet_timewait_sock **twp,
			    u32 hash, Match match)
{
	inet_ehash_bucket *head = inet_ehash_bucket_of(death_row->hashinfo, hash);
	hlist_nulls_node *node;
	inet_timewait_sock *tw = nullptr, *tw2;
	sock *sk2;
	int twrefcnt = 0;

	hlist_nulls_for_each_entry(tw2, node, &head->twchain, nulls_link) {
		if (!match(tw2))
			continue;
		timewait_sock_ops *ops = sk->prot->twsk_prot;
		if (ops && ops->twsk_unique && ops->twsk_unique(sk, tw_to_sk(tw2), twp)) {
			tw = tw2;
			goto unique;
		}
		return -EADDRNOTAVAIL;
	}
	hlist_nulls_for_each_entry(sk2, node, &head->chain, nulls_link) {
		if (match(sk2))
			return -EADDRNOTAVAIL;
	}
unique:
	sk->local_port = lport;
	inet_sk(sk)->inet_sport = __builtin_bswap16(lport);
	sk->hash = hash;
	WARN_ON(!hlist_nulls_unhashed(&sk->nulls_link));
	hlist_nulls_add_head(&sk->nulls_link, &head->chain);
	if (tw) {
		twrefcnt = inet_twsk_unhash(tw);
		NET_INC_STATS(sock_net(sk), ext_mib::TWRecycled);
	}
	sock_prot_inuse_add(sock_net(sk), sk->prot, 1);
	if (twrefcnt)
		inet_twsk_put(tw);
	if (twp) {
		*twp = tw;
	} else if (tw) {
		inet_twsk_deschedule(tw, death_row);
		inet_twsk_put(tw);
	}
	return 0;
}
