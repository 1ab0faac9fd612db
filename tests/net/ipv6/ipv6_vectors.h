/*
 * Made at build time by tests/vectors/ipv6-vectors: IPv6 addresses and what
 * Python's ipaddress module says of them; UDP datagrams over IPv6 with
 * their checksums summed by the script.
 */
#pragma once

#include <qarno/types.h>

struct ipv6_addr_class {
	u8 addr[16];
	bool multicast, loopback, link_local, site_local, mapped, unspecified;
};

extern const ipv6_addr_class ipv6_addr_classes[];
extern const unsigned ipv6_addr_classes_count;

struct udp6_vector {
	u8 saddr[16], daddr[16];
	u16 sport, dport, payload_len;
	const char *payload;
	u16 check; /* host order */
};

extern const udp6_vector udp6_vectors[];
extern const unsigned udp6_vectors_count;
