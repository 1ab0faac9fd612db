/* The packet-filter hooks, until they exist: no hook is ever registered, so there is nothing to set up. */
#include <qarno/netfilter.h>

void netfilter_init() {}
