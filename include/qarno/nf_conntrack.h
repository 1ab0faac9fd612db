/*
 * Tracked-connection entries as buffers carry them: the reference count
 * in the entry's first word. Connection tracking is not built yet
 * (standins/net/netfilter/nf_conntrack.cpp): no buffer carries one.
 */
#pragma once

struct nf_conntrack;

/* Destroys an entry whose last reference went. */
void nf_conntrack_destroy(nf_conntrack *nfct);
