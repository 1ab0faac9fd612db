/*
 * Made at build time by tests/vectors/ipv6-offload-vectors with scapy: IPv6
 * packets (from the IPv6 header on) to segment, with the segments scapy
 * builds for them, and trains of received TCP segments with the packet
 * they merge into.
 */
#pragma once

#include <qarno/types.h>

struct ip6_bytes {
	const u8 *p;
	unsigned len;
};

struct ipv6_gso_vector {
	const char *name;
	ip6_bytes in;       /* its transport checksum the pseudo-header sum, left to be completed */
	unsigned transport; /* offset of the transport header */
	u8 proto;
	u16 gso_size, gso_type;
	unsigned nsegs;
	const ip6_bytes *segs;
	unsigned frag_id_at; /* UDP: offset of the fragment identification, which the kernel picks; else 0 */
};

extern const ipv6_gso_vector ipv6_gso_vectors[];
extern const unsigned ipv6_gso_vectors_count;

struct ipv6_gro_vector {
	const char *name;
	unsigned nframes;
	const ip6_bytes *frames; /* full checksums, the last with PSH */
	ip6_bytes merged;        /* its TCP checksum the pseudo-header sum, as merging leaves it */
};

extern const ipv6_gro_vector ipv6_gro_vectors[];
extern const unsigned ipv6_gro_vectors_count;
