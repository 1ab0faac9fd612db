/*
 * The socket options of level SOL_IP every IPv4 socket shares, the
 * IPv4 control messages of sendmsg and recvmsg, Router Alert
 * registration and the error queue of IP_RECVERR (ip_sockglue.cpp).
 */
#pragma once

#include <net/inet_sock.h>
#include <qarno/byteorder.h>
#include <qarno/ip_sockopt.h>
#include <qarno/types.h>

struct ip_options;
struct ip_options_rec;
struct msghdr;
struct net;
struct skbuff;
struct sock;

/* Level 0 of setsockopt and getsockopt: 0 or -errno. */
int ip_setsockopt(sock *sk, int level, int optname, char *optval, unsigned int optlen);
int ip_getsockopt(sock *sk, int level, int optname, char *optval, int *optlen);

/* The level-0 control messages of a send into ipc: 0, -EINVAL or the option parser's error. */
int ip_cmsg_send(net *ns, msghdr *msg, ip_tx_params *ipc);
/* The control messages the socket asked for, about a received buffer. */
void ip_cmsg_recv(msghdr *msg, skbuff *skb);
/* Keeps the receiving interface and specific destination for IP_PKTINFO; drops the route. */
void ipv4_pktinfo_prepare(skbuff *skb);

/* Puts a raw socket on (on 1) or takes it off the Router Alert list. */
int ip_ra_control(sock *sk, unsigned char on, void (*destructor)(sock *));

/* The error queue: an ICMP error quoting one of the socket's packets, a local error, and the reader. */
void ip_icmp_error(sock *sk, skbuff *skb, int err, __be16 port, u32 info, u8 *payload);
void ip_local_error(sock *sk, int err, __be32 daddr, __be16 port, u32 info);
int ip_recv_error(sock *sk, msghdr *msg, int len);
