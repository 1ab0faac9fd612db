/*
 * The packet-filter hook core. It is not built yet
 * (standins/net/netfilter/core.cpp): no hook exists.
 */
#pragma once

/* Start-up, from sock_init. */
void netfilter_init();

struct sock;
/* The socket options of registered ranges: -ENOPROTOOPT when no range holds optval. */
int nf_setsockopt(sock *sk, unsigned char pf, int optval, char *opt, unsigned int len);
int nf_getsockopt(sock *sk, unsigned char pf, int optval, char *opt, int *len);
