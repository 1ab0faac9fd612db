/* Connection tracking, until it exists: no buffer ever carries a tracked connection. */
#include <qarno/nf_conntrack.h>

void nf_conntrack_destroy(nf_conntrack *) {}
