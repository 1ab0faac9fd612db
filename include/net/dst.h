/*
 * Cached destinations (routes) as outgoing buffers and sockets hold them.
 * Routing is not built yet (standins/net/core/dst.cpp): no family makes
 * one, and references are only counted.
 */
#pragma once

#include <qarno/rcupdate.h>
#include <qarno/byteorder.h>
#include <qarno/types.h>

struct dst_cache_entry;
struct neighbour;
struct net_device;
struct sock;
struct skbuff;
struct kmem_cache;
struct xfrm_state;

/* A family's operations on its entries; unset slots are null. */
struct dst_ops {
	u16 family;
	__be16 protocol; /* link-layer protocol, network order */
	unsigned int gc_thresh;
	int (*gc)(dst_ops *ops);
	/* The entry when still good for cookie, else null. */
	dst_cache_entry *(*check)(dst_cache_entry *dst, u32 cookie);
	unsigned int (*default_advmss)(const dst_cache_entry *dst);
	unsigned int (*mtu)(const dst_cache_entry *dst);
	u32 *(*cow_metrics)(dst_cache_entry *dst, unsigned long old);
	void (*destroy)(dst_cache_entry *dst);
	void (*ifdown)(dst_cache_entry *dst, net_device *dev, int how);
	dst_cache_entry *(*negative_advice)(dst_cache_entry *dst);
	void (*link_failure)(skbuff *skb);
	void (*update_pmtu)(dst_cache_entry *dst, sock *sk, skbuff *skb, u32 mtu);
	void (*redirect)(dst_cache_entry *dst, sock *sk, skbuff *skb);
	int (*local_out)(skbuff *skb);
	neighbour *(*neigh_lookup)(const dst_cache_entry *dst, skbuff *skb, const void *daddr);
	kmem_cache *kmem_cachep;
	long long entries; /* live counted entries, changed with software interrupts off */
};

/* Entry flags. */
constexpr u16 DST_HOST = 0x0001;
constexpr u16 DST_NOXFRM = 0x0002;
constexpr u16 DST_NOPOLICY = 0x0004;
constexpr u16 DST_NOHASH = 0x0008;
constexpr u16 DST_NOCACHE = 0x0010;
constexpr u16 DST_NOCOUNT = 0x0020;

/* Validity (obsolete). */
constexpr s16 DST_OBSOLETE_NONE = 0;
constexpr s16 DST_OBSOLETE_DEAD = 2;
constexpr s16 DST_OBSOLETE_FORCE_CHK = -1;

struct dst_cache_entry {
	rcu_callback rcu_head;
	dst_cache_entry *child;
	net_device *dev; /* a device reference while set */
	dst_ops *ops;
	unsigned long _metrics; /* u32[14]; bit 0: shared, read-only */
	unsigned long expires;  /* jiffies; 0: never */
	dst_cache_entry *path;
	dst_cache_entry *from;
	xfrm_state *xfrm;
	int (*input)(skbuff *skb);
	int (*output)(skbuff *skb);
	u16 flags;
	u16 pending_confirm;
	s16 error;
	s16 obsolete;
	u16 header_len;
	u16 trailer_len;
	int __refcnt; /* atomic */
	int __use;
	unsigned long lastuse;
	dst_cache_entry *next;
};

/* Takes one reference. */
dst_cache_entry *dst_clone(dst_cache_entry *dst);
/* Drops one reference; null is ignored. */
void dst_release(dst_cache_entry *dst);
/* Start-up, from net_dev_init: the cache's device notifier. */
void dst_init();

#include <qarno/skbuff.h>

/* Whether the buffer borrows its destination: good only while its sender runs. */
inline bool skb_dst_borrowed(const skbuff *skb) { return (skb->dst_ref & SKB_DST_NOREF) && skb_dst(skb); }

/* A buffer kept past its sender holds its own destination reference. */
inline void skb_dst_keep(skbuff *skb)
{
	if (skb_dst_borrowed(skb))
		skb->dst_ref = (unsigned long)dst_clone(skb_dst(skb));
}
