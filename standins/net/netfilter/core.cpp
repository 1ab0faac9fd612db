/* The packet filter, until it exists: no buffer ever carries a tracked connection. */
#include <qarno/netfilter.h>

void nf_conntrack_destroy(nf_conntrack *) {}
