/* ICMP, until it exists: the error is decided by its caller and not sent. */
#include <net/icmp.h>

void icmp_send(skbuff *, int, int, __be32) {}
