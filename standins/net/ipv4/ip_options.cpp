/*
 * Header options, until they are parsed: a received header with options
 * is refused (its sender gets no parameter problem), and none is built
 * or removed on output, since no socket can set any yet.
 */
#include <net/ip.h>
#include <qarno/errno.h>

int ip_options_compile(net *, ip_options *, skbuff *) { return -EINVAL; }
int ip_options_rcv_srr(skbuff *) { return -EINVAL; }
void ip_options_build(skbuff *, ip_options *, __be32, rtable *, int) {}
void ip_options_fragment(skbuff *) {}
