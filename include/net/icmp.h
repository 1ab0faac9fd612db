/*
 * ICMP messages as routing and IPv4 send them. ICMP is not built yet
 * (standins/net/ipv4/icmp.cpp): nothing is sent.
 */
#pragma once

#include <qarno/types.h>

struct skbuff;

/* Types and the codes used here. */
constexpr int ICMP_DEST_UNREACH = 3, ICMP_REDIRECT = 5, ICMP_TIME_EXCEEDED = 11;
constexpr int ICMP_NET_UNREACH = 0, ICMP_HOST_UNREACH = 1, ICMP_FRAG_NEEDED = 4, ICMP_PKT_FILTERED = 13;
constexpr int ICMP_REDIR_NET = 0, ICMP_REDIR_HOST = 1, ICMP_REDIR_NETTOS = 2, ICMP_REDIR_HOSTTOS = 3;

/* An error or redirect about skb (whose network header is set); info is the gateway or MTU, network order. */
void icmp_send(skbuff *skb, int type, int code, __be32 info);
