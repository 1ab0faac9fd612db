/*
 * Cached destinations (routes) as outgoing buffers hold them. Routing is
 * not built yet (standins/net/core/dst.cpp): no destination exists.
 */
#pragma once

struct dst_cache_entry;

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
