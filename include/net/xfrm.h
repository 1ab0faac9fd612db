/*
 * The IPsec framework: states and their registries, policies, bundles
 * and the input and output paths. Each section below is one area's.
 */
#pragma once

struct sec_path;
struct sock;
struct xfrm_policy;

/* Releases the states of a path whose last reference went, and frees it. */
void __secpath_destroy(sec_path *sp);

constexpr int XFRM_POLICY_IN = 0, XFRM_POLICY_OUT = 1, XFRM_POLICY_FWD = 2, XFRM_POLICY_MAX = 3;

struct skbuff;
/* Whether an IPv4 packet (of sk, or none) passes the policies of direction dir: 1 or 0. */
int xfrm4_policy_check(sock *sk, int dir, skbuff *skb);

/* Copies the parent's policies (already in sk, a fresh clone) into sk's own; 0 or -ENOMEM. */
int __xfrm_sk_clone_policy(sock *sk);
/* Unlinks a policy of direction dir and drops its reference; 0 or -ENOENT. */
int xfrm_policy_delete(xfrm_policy *pol, int dir);
/* ESP in UDP (UDP_ENCAP 1 and 2): 0 when it took the packet, positive to let UDP deliver it, -P to deliver it as protocol P. */
int xfrm4_udp_encap_rcv(sock *sk, skbuff *skb);
/* A policy a socket sets for itself (IP_IPSEC_POLICY, IP_XFRM_POLICY). */
int xfrm_user_policy(sock *sk, int optname, unsigned char *optval, int optlen);

/* ---- States, key managers, transform registries, anti-replay ---- */

/* ---- Policies, the input policy check and forwarding ---- */

/* ---- Bundles, output lookup, IPv4 glue, input and output paths ---- */
