/*
 * The inet peer store: one long-lived record per remote address with
 * what must outlive routes and sockets (the identification counter, the
 * fragment counter, the rate-limit bucket), in an AVL tree per family and
 * namespace (net/ipv4/inetpeer.cpp).
 *
 * Locks: lookups run under RCU and notice writers through the base's
 * sequence counter; writers hold it with software interrupts off. A
 * record whose count is -1 is being deleted and takes no references.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/list.h>
#include <qarno/rcupdate.h>
#include <qarno/seqlock.h>
#include <qarno/types.h>

struct inetpeer_addr {
	u32 a[4]; /* an IPv4 address in a[0], network order */
	u16 family;
};

struct inet_peer {
	inet_peer *avl_left, *avl_right; /* peer_fake_node for none */
	inetpeer_addr daddr;
	u32 avl_height; /* 1 for a leaf */
	u32 metrics[14]; /* the first word all ones at creation */
	u32 rate_tokens;  /* the rate bucket; the route code counts in it too */
	unsigned long rate_last; /* jiffies of its last refill */
	union {
		list_head gc_list;
		rcu_callback gc_rcu;
	};
	union { /* the counters until the record is being deleted */
		struct {
			int rid;         /* [a] fragments received */
			int ip_id_count; /* [a] the next IP identification */
		};
		rcu_callback rcu;
		inet_peer *gc_next;
	};
	u32 dtime;  /* jiffies when the last reference went */
	int refcnt; /* [a] -1: being deleted */
};
static_assert(sizeof(inet_peer) == 120 && __builtin_offsetof(inet_peer, metrics) == 32);

struct inet_peer_base {
	inet_peer *root;
	seqcount seq; /* writers: software interrupts off */
	int flush_seq; /* the family generation it was built under */
	int total;
};

void inet_initpeers();
void inet_peer_base_init(inet_peer_base *base);

/* The record with a new reference, or null (missing and not to be made, or no memory). */
inet_peer *inet_getpeer(inet_peer_base *base, const inetpeer_addr *daddr, int create);
inline inet_peer *inet_getpeer_v4(inet_peer_base *base, __be32 v4daddr, int create)
{
	inetpeer_addr daddr = {{v4daddr, 0, 0, 0}, 2};
	return inet_getpeer(base, &daddr, create);
}
/* Stamps the drop time and drops the reference; never frees. */
void inet_putpeer(inet_peer *p);
/* Whether the event may happen now: a bucket of 6 x timeout tokens refilled by the jiffy. */
bool inet_peer_xrlim_allow(inet_peer *peer, int timeout);
/* Empties the base at once; the old tree is freed when unreferenced. */
void inetpeer_invalidate_tree(inet_peer_base *base);
/* Every base of the family empties itself at its next lookup. */
void inetpeer_invalidate_family(int family);

/* The next identification of a peer, n of them taken. */
inline u16 inet_getid(inet_peer *p, int more)
{
	more++;
	return (u16)(__atomic_fetch_add(&p->ip_id_count, more, __ATOMIC_RELAXED));
}

/* Tunables (jiffies where timed). */
extern int inet_peer_threshold;
extern int inet_peer_minttl;
extern int inet_peer_maxttl;
