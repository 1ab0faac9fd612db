/*
 * Socket filters, as the socket layer calls them. The filter interpreter
 * is not built yet (standins/net/core/filter.cpp): no filter can be
 * attached, so every buffer passes.
 */
#pragma once

struct skbuff;
struct sock;
struct socket_filter;

/* 0 to accept skb (possibly trimmed), -ENOMEM or -EPERM to drop it. */
int sk_filter(sock *sk, skbuff *skb);
/* A filter's size added to or taken from its sock's option memory, with a reference. */
void sk_filter_charge(sock *sk, socket_filter *fp);
void sk_filter_uncharge(sock *sk, socket_filter *fp);
