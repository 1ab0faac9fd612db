/*
 * An IPv4 socket: the generic sock followed by the IPv4 state. The
 * family's socket calls are not built yet; these are the fields the
 * output path reads.
 */
#pragma once

#include <net/ip.h>
#include <net/sock.h>
#include <qarno/compiler.h>

/* PMTU discovery modes (IP_MTU_DISCOVER). */
constexpr u8 IP_PMTUDISC_DONT = 0, IP_PMTUDISC_WANT = 1, IP_PMTUDISC_DO = 2, IP_PMTUDISC_PROBE = 3;

struct inet_sock {
	::sock sk;
	__be32 inet_saddr; /* put into sent packets; 0: chosen per route */
	s16 uc_ttl;        /* -1: the route's, else ip_default_ttl */
	u16 cmsg_flags;
	__be16 inet_sport;
	u16 inet_id;       /* next identification of a connected socket */
	ip_options_rec *inet_opt; /* [rcu] */
	u8 tos;
	u8 min_ttl;
	u8 mc_ttl;
	u8 pmtudisc;
	u8 recverr : 1, is_icsk : 1, freebind : 1, hdrincl : 1, mc_loop : 1, transparent : 1, mc_all : 1,
		nodefrag : 1;
	u8 rcv_tos;
	int uc_index;
	int mc_index;
	__be32 mc_addr;
	struct ip_mc_socklist *mc_list; /* [R][rcu] groups joined */
};

inline inet_sock *inet_sk(const ::sock *sk) { return container_of(const_cast<::sock *>(sk), inet_sock, sk); }
