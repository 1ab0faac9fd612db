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
