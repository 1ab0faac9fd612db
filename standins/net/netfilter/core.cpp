/* The packet-filter hooks, until they exist: no hook is ever registered, so there is nothing to set up. */
#include <qarno/errno.h>
#include <qarno/netfilter.h>

void netfilter_init() {}
/* No range of socket options is registered. */
int nf_setsockopt(sock *, unsigned char, int, char *, unsigned int) { return -ENOPROTOOPT; }
int nf_getsockopt(sock *, unsigned char, int, char *, int *) { return -ENOPROTOOPT; }
