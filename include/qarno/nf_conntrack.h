/*
 * Tracked-connection entries as buffers carry them: the reference count
 * in the entry's first word. Connection tracking itself is a module's
 * (none in the image): no buffer carries one.
 */
#pragma once

struct nf_conntrack;

/* Destroys an entry whose last reference went, through the tracking module's hook. */
void nf_conntrack_destroy(nf_conntrack *nfct);
