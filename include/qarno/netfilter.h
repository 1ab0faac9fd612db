/*
 * Packet-filter state that buffers carry: a connection-tracking entry, its
 * reference count in its first word. The packet filter is not built yet
 * (standins/net/netfilter/core.cpp).
 */
#pragma once

struct nf_conntrack;

/* Destroys an entry whose last reference went. */
void nf_conntrack_destroy(nf_conntrack *nfct);
