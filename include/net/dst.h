/*
 * Destination cache entries: what a route lookup gives a packet (the
 * device, the input and output continuations, the metrics) with its
 * reference count. A family's entries begin with one (IPv4's rtable) and
 * its dst_ops supplies what differs. An owner that drops an entry others
 * still hold hands it to __dst_free: it turns dead, its handlers discard,
 * and the collector (net/core/dst.cpp) destroys it once unreferenced.
 *
 * Locks: [a] atomic; the garbage list with software interrupts off; the
 * collector's busy list under its mutex.
 */
#pragma once

#include <qarno/notifier.h>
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
constexpr u16 DST_NOPEER = 0x0040;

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

static_assert(__builtin_offsetof(dst_cache_entry, child) == 8 && __builtin_offsetof(dst_cache_entry, _metrics) == 20);
static_assert(__builtin_offsetof(dst_cache_entry, input) == 40 && __builtin_offsetof(dst_cache_entry, flags) == 48);
static_assert(__builtin_offsetof(dst_cache_entry, __refcnt) == 60 && sizeof(dst_cache_entry) == 76);

/* An entry's metrics: route metrics 1..14 at index number - 1; the first is the lock bits. */
constexpr int DST_METRICS_MAX = 14;
constexpr unsigned long DST_METRICS_READ_ONLY = 1;

/* 14 zero metrics and the sentinel 0xdeadbeef, shared read-only by new entries. */
extern const u32 dst_default_metrics[DST_METRICS_MAX + 1];

inline u32 *dst_metrics_ptr(const dst_cache_entry *dst)
{
	return reinterpret_cast<u32 *>(dst->_metrics & ~DST_METRICS_READ_ONLY);
}
inline bool dst_metrics_read_only(const dst_cache_entry *dst) { return dst->_metrics & DST_METRICS_READ_ONLY; }
inline u32 dst_metric_raw(const dst_cache_entry *dst, int metric) { return dst_metrics_ptr(dst)[metric - 1]; }
inline bool dst_metric_locked(const dst_cache_entry *dst, int metric)
{
	return dst_metrics_ptr(dst)[0] & (1u << metric);
}
/* Writable metrics, copied on first write; null when that cannot be had. */
u32 *dst_metrics_write_ptr(dst_cache_entry *dst);
inline void dst_metric_set(dst_cache_entry *dst, int metric, u32 val)
{
	if (u32 *p = dst_metrics_write_ptr(dst))
		p[metric - 1] = val;
}
inline void dst_init_metrics(dst_cache_entry *dst, const u32 *src, bool read_only)
{
	dst->_metrics = reinterpret_cast<unsigned long>(src) | (read_only ? DST_METRICS_READ_ONLY : 0);
}
inline unsigned int dst_mtu(const dst_cache_entry *dst) { return dst->ops->mtu(dst); }

/*
 * A new entry (see dst_alloc's rules in net/core/dst.cpp), or null when
 * memory is short or the family's collector refused.
 */
void *dst_alloc(dst_ops *ops, net_device *dev, int initial_ref, int initial_obsolete, unsigned short flags);
/* Destroys an unreferenced entry; returns a still-referenced unhashed child for collection, else null. */
dst_cache_entry *dst_destroy(dst_cache_entry *dst);
/* The owner lets go: the entry turns dead and waits for its holders on the garbage list. */
void __dst_free(dst_cache_entry *dst);
u32 *dst_cow_metrics_generic(dst_cache_entry *dst, unsigned long old);
void __dst_destroy_metrics_generic(dst_cache_entry *dst, unsigned long old);
/* Frees the packet; the handler of new, dead and blackhole entries. */
int dst_discard(skbuff *skb);

inline void dst_hold(dst_cache_entry *dst) { __atomic_add_fetch(&dst->__refcnt, 1, __ATOMIC_RELAXED); }
/* Takes one reference. */
dst_cache_entry *dst_clone(dst_cache_entry *dst);
/* Drops one reference; null is ignored. */
void dst_release(dst_cache_entry *dst);
inline void dst_use(dst_cache_entry *dst, unsigned long now)
{
	dst_hold(dst);
	dst->__use++;
	dst->lastuse = now;
}
inline void dst_use_noref(dst_cache_entry *dst, unsigned long now)
{
	dst->__use++;
	dst->lastuse = now;
}
/* Start-up, from net_dev_init: the cache's device notifier. */
void dst_init();

/* Neighbour and redirect changes (NETEVENT_NEIGH_UPDATE), for loadable modules. */
int register_netevent_notifier(notifier_block *nb);
int unregister_netevent_notifier(notifier_block *nb);
int call_netevent_notifiers(unsigned long val, void *v);

#include <qarno/skbuff.h>

/* Whether the buffer borrows its destination: good only while its sender runs. */
inline bool skb_dst_borrowed(const skbuff *skb) { return (skb->dst_ref & SKB_DST_NOREF) && skb_dst(skb); }

/* A buffer kept past its sender holds its own destination reference. */
inline void skb_dst_keep(skbuff *skb)
{
	if (skb_dst_borrowed(skb))
		skb->dst_ref = (unsigned long)dst_clone(skb_dst(skb));
}

/* Attaches dst, whose reference the buffer takes over. */
inline void skb_dst_set(skbuff *skb, dst_cache_entry *dst) { skb->dst_ref = reinterpret_cast<unsigned long>(dst); }
/*
 * Attaches dst without a reference, good inside the caller's RCU read
 * section; an uncached entry takes a real one.
 */
void skb_dst_set_noref(skbuff *skb, dst_cache_entry *dst);
/* Drops the buffer's destination (and its reference, when it holds one). */
inline void skb_dst_drop(skbuff *skb)
{
	if (skb->dst_ref && !(skb->dst_ref & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->dst_ref = 0;
}

inline int dst_output(skbuff *skb) { return skb_dst(skb)->output(skb); }
/* MSG_CONFIRM: the neighbour of daddr on this route is confirmed reachable. */
void dst_confirm_neigh(dst_cache_entry *dst, const void *daddr);
inline int dst_input(skbuff *skb) { return skb_dst(skb)->input(skb); }
