/*
 * Numbers outsiders must not guess but that stay the same for one
 * connection tuple within a boot: initial sequence numbers, the start of
 * the ephemeral-port search and IP identification seeds. Addresses and
 * ports are taken as the packets store them (network order). Any context;
 * before the late start-up level the key is all zero.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/types.h>

/* The boot's key; never written after start-up, never leaves the kernel. */
extern u32 net_secret[16];

u32 secure_tcp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport);
u32 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport);
u32 secure_ip_id(__be32 daddr);
u32 secure_ipv6_id(const __be32 daddr[4]);
u32 secure_tcpv6_sequence_number(const __be32 saddr[4], const __be32 daddr[4], __be16 sport, __be16 dport);
u32 secure_ipv6_port_ephemeral(const __be32 saddr[4], const __be32 daddr[4], __be16 dport);
